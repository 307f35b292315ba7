#pragma once

#include <cstdint>

#include "platform/WindowMessages.h"

namespace platform {
class CWindow;
}

// The window procedure of the game window: activation, quitting, painting, the
// cursor, system commands and the shell's AutoPlay query.
platform::LRESULT MainWindowProc(platform::CWindow* window, uint32_t message, platform::WPARAM wParam,
                                 platform::LPARAM lParam);
// Hands keyboard and mouse messages to the interface; everything else goes to
// MainWindowProc. The main loop calls it for the messages of active frames.
platform::LRESULT RouteInput(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam);
// Takes every waiting message and passes it straight to MainWindowProc; a quit
// message is left for the main loop.
void PumpMessages();
// Applies a waiting activation change to the renderer, as the main loop's frame does.
void ApplyActivationChange();
// Whether the message is the registered "QueryCancelAutoPlay" message.
bool IsAutoPlayQuery(uint32_t message);

// The custom wheel message some mouse drivers send, with the delta as its first parameter.
inline constexpr uint32_t kDriverWheelMessage = 52308;
