#include "platform/DebugOutput.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

namespace platform {
namespace {
std::mutex g_sinkLock;
DebugSink g_sink;
std::atomic<bool> g_hasSink{false};
} // namespace

void SetDebugSink(DebugSink sink) {
    std::lock_guard lock(g_sinkLock);
    g_sink = std::move(sink);
    g_hasSink = static_cast<bool>(g_sink);
}

bool HasDebugSink() {
    return g_hasSink;
}

void WriteDebugText(std::string_view text) {
    if (!g_hasSink) return;
    std::lock_guard lock(g_sinkLock);
    if (g_sink) g_sink(text);
}

DebugSink StderrDebugSink() {
    return [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
}

} // namespace platform
