#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Optional sink for diagnostic text. Off by default: nothing is formatted or
// written until a sink is set.
using DebugSink = std::function<void(std::string_view)>;
void SetDebugSink(DebugSink sink);
bool HasDebugSink();
void WriteDebugText(std::string_view text);

// A sink that writes each text to stderr.
DebugSink StderrDebugSink();

} // namespace platform
