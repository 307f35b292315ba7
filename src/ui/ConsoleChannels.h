#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// The console's message channels: each typed output stream (ConsoleStream.h) reaches
// the console only while its bit is on in ConsoleFilter. All channels are off at start;
// the "filter" console command changes them.
namespace ConsoleChannel {
constexpr uint32_t kAI = 1;
constexpr uint32_t kEvent = 2;
constexpr uint32_t kGraphics = 4;
constexpr uint32_t kRPG = 8;
constexpr uint32_t kUnitCries = 16;
constexpr uint32_t kNet = 32;
} // namespace ConsoleChannel

// The filter of the typed channels, 0 at start.
extern uint32_t ConsoleFilter;

uint32_t GetConsoleChannelMask();
void SetConsoleChannelMask(uint32_t mask);
bool IsConsoleChannelOn(uint32_t channel);
// The output stream of a channel bit (ConsoleAI for kAI, ConsoleUnitAcks for
// kUnitCries...); ConsoleAny for a value that is not one of the six bits.
std::ostream& ConsoleChannelStream(uint32_t channel);
// Writes one whole line to the channel's stream when the channel is on; the line is
// not built into the stream at all otherwise.
void ConsoleChannelLine(uint32_t channel, std::string_view line);
// A line of the AI channel.
void TraceAI(std::string_view line);
// A float as the AI channel's lines print it: "%f", cut to 31 characters.
std::string TraceFloat(float value);
