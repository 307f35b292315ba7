#pragma once

// The system's screen saver: whether it may start while the game runs. With a display
// the answer and the change go to SDL; without one a process-wide flag stands in
// (active at start), so that the same calls work headless.
namespace platform {

bool IsScreenSaverActive();
void SetScreenSaverActive(bool active);

} // namespace platform
