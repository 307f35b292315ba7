/*
 * Sends diagnostic text to the installed sink or else to standard error, one text at a time under
 * a mutex. Two atomic flags let HasDebugSink answer without taking that mutex, which keeps the
 * check cheap for callers that have nothing to write.
 */
#include "platform/DebugOutput.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace platform {
namespace {

bool VerboseFromEnvironment() {
    const char* value = std::getenv("ZEMBRITH_DEBUG");
    return value && *value && std::strcmp(value, "0") != 0;
}

std::mutex g_sinkLock;
DebugSink g_sink;
std::atomic<bool> g_hasSink{false};
std::atomic<bool> g_verbose{VerboseFromEnvironment()};

void WriteStderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stderr);
}

} // namespace

void SetDebugSink(DebugSink sink) {
    std::lock_guard lock(g_sinkLock);
    g_sink = std::move(sink);
    g_hasSink = static_cast<bool>(g_sink);
}

bool HasDebugSink() {
    return g_hasSink || g_verbose;
}

void WriteDebugText(std::string_view text) {
    if (!HasDebugSink()) return;
    // The sink runs while the lock is held, so it must not call SetDebugSink or these writers
    // itself: std::mutex is not recursive.
    std::lock_guard lock(g_sinkLock);
    if (g_sink)
        g_sink(text);
    else
        WriteStderr(text);
}

void WriteWarningText(std::string_view text) {
    std::lock_guard lock(g_sinkLock);
    if (g_sink)
        g_sink(text);
    else
        WriteStderr(text);
}

void SetVerboseDiagnostics(bool verbose) {
    g_verbose = verbose;
}

bool IsVerboseDiagnostics() {
    return g_verbose;
}

} // namespace platform
