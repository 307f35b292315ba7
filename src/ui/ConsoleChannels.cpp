#include "ui/ConsoleChannels.h"

#include <cstdio>

#include "ui/ConsoleStream.h"

namespace {
uint32_t g_channelMask = 0;
}

uint32_t GetConsoleChannelMask() {
    return g_channelMask;
}

void SetConsoleChannelMask(uint32_t mask) {
    g_channelMask = mask;
}

bool IsConsoleChannelOn(uint32_t channel) {
    return (g_channelMask & channel) != 0;
}

void ConsoleChannelLine(uint32_t channel, std::string_view line) {
    if (!IsConsoleChannelOn(channel)) return;
    CConsoleStream& console = GetConsoleStream();
    console.Write(line);
    console.EndLine();
}

void TraceAI(std::string_view line) {
    ConsoleChannelLine(ConsoleChannel::kAI, line);
}

std::string TraceFloat(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}
