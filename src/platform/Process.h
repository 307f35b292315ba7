#pragma once

namespace platform {

// Ends the process at once with the given exit code. The code keeps the game's
// own values (-1, 57005); Linux reports only their low 8 bits (255, 173).
[[noreturn]] void ExitProcess(int code);

// True when the program should use its headless backends: no display, or the
// environment variable ZEMBRITH_HEADLESS is set to a non-empty value other than "0".
bool IsHeadless();

} // namespace platform
