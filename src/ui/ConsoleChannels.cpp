/*
 * Lets console lines through by channel: one shared bit mask decides whether a line is written,
 * and the channel's bit then picks its stream.
 */
#include "ui/ConsoleChannels.h"

#include <cstdio>
#include <ostream>

#include "ui/ConsoleStream.h"

uint32_t ConsoleFilter = 0;

uint32_t GetConsoleChannelMask() {
    return ConsoleFilter;
}

void SetConsoleChannelMask(uint32_t mask) {
    ConsoleFilter = mask;
}

bool IsConsoleChannelOn(uint32_t channel) {
    // A mask of several bits counts as on when at least one of them is set; 0 is never on.
    return (ConsoleFilter & channel) != 0;
}

std::ostream& ConsoleChannelStream(uint32_t channel) {
    switch (channel) {
    case ConsoleChannel::kAI:
        return ConsoleAI;
    case ConsoleChannel::kEvent:
        return ConsoleEvent;
    case ConsoleChannel::kGraphics:
        return ConsoleGraphics;
    case ConsoleChannel::kRPG:
        return ConsoleRPG;
    case ConsoleChannel::kUnitCries:
        return ConsoleUnitAcks;
    case ConsoleChannel::kNet:
        return ConsoleNet;
    default:
        return ConsoleAny;
    }
}

void ConsoleChannelLine(uint32_t channel, std::string_view line) {
    if (!IsConsoleChannelOn(channel)) return;
    ConsoleChannelStream(channel) << line << std::endl;
}

void TraceAI(std::string_view line) {
    ConsoleChannelLine(ConsoleChannel::kAI, line);
}

std::string TraceFloat(float value) {
    // The largest float has 39 digits before its point, so snprintf's bound is what keeps such a
    // value inside the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}
