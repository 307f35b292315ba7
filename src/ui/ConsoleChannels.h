#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The console's message channels: trace lines of a subsystem reach the console only
// while its bit is on. All channels are off by default.
namespace ConsoleChannel {
constexpr uint32_t kAI = 1;
constexpr uint32_t kUnitCries = 16;
} // namespace ConsoleChannel

uint32_t GetConsoleChannelMask();
void SetConsoleChannelMask(uint32_t mask);
bool IsConsoleChannelOn(uint32_t channel);
// Writes one whole line to the console when the channel is on.
void ConsoleChannelLine(uint32_t channel, std::string_view line);
// A line of the AI channel.
void TraceAI(std::string_view line);
// A float as the AI channel's lines print it: "%f", cut to 31 characters.
std::string TraceFloat(float value);
