#pragma once

#include <functional>
#include <optional>

namespace platform {

// Ends the process at once with the given exit code. The code keeps the game's
// own values (-1, 57005); Linux reports only their low 8 bits (255, 173).
[[noreturn]] void ExitProcess(int code);

// True when the program should use its headless backends: no display, or the
// environment variable ZEMBRITH_HEADLESS is set to a non-empty value other than "0".
bool IsHeadless();

// Runs the work in a child process made for it alone and returns the number it
// answers. The child does nothing but the work: it ends with _exit, so none of the
// program's endings (settings written, the end line) runs there, and a display lost
// under it ends it quietly. It goes with the caller: the caller killed, the child and
// whatever it started end too. A stop signal (SIGINT, SIGTERM, SIGHUP) taken while it
// works ends it at once and the answer is nothing; the signal stays for the caller to
// take. Nothing too when the child could not answer. Without a child to be had the
// work runs here.
std::optional<int> RunInHelperProcess(const std::function<int()>& work);

// True in a child started by RunInHelperProcess, and in what it started.
bool IsHelperProcess();

} // namespace platform
