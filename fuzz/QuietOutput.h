#pragma once

#include <string_view>

#include "platform/DebugOutput.h"
#include "platform/Dialog.h"

// Keeps a fuzz run's output to libFuzzer's own: damaged input is the normal case here,
// so the engine's warnings, debug text and message boxes (answered with their default
// button) are dropped. The readers themselves behave as they always do.
inline void QuietEngineOutput() {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        platform::SetVerboseDiagnostics(false);
        platform::SetMessageBoxBackend([](std::string_view, std::string_view, unsigned style) {
            return platform::DefaultAnswer(style);
        });
        return true;
    }();
    (void)quiet;
}
