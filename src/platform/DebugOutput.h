#pragma once

#include <functional>
#include <string_view>

namespace platform {

// The program's one diagnostics sink. Two kinds of text reach it:
// - warnings: refusals and failures a user can act on (a file refused, a
//   setting not written). They go to standard error unless a sink is set.
// - debug text: the engine's detailed trace. It is dropped unless verbose
//   diagnostics are on ("-debug" on the command line or ZEMBRITH_DEBUG=1),
//   then it goes to standard error too.
// A sink set with SetDebugSink receives both kinds instead of standard error.
// Nothing secret (passwords, login data) is ever passed here.
using DebugSink = std::function<void(std::string_view)>;
void SetDebugSink(DebugSink sink);

// True when debug text is wanted: callers skip formatting it otherwise.
bool HasDebugSink();
void WriteDebugText(std::string_view text);
void WriteWarningText(std::string_view text);

// Turns the full debug text on or off. Off by default unless ZEMBRITH_DEBUG is
// set to a value other than "0" or empty.
void SetVerboseDiagnostics(bool verbose);
bool IsVerboseDiagnostics();

} // namespace platform
