/*
 * Routes each screen saver query or change by whether SDL's video subsystem is up at that moment.
 */
#include "platform/ScreenSaver.h"

#include <SDL.h>

namespace platform {
namespace {
bool g_screenSaverActive = true;
} // namespace

bool IsScreenSaverActive() {
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return SDL_IsScreenSaverEnabled() == SDL_TRUE;
    return g_screenSaverActive;
}

void SetScreenSaverActive(bool active) {
    // Stored even when SDL takes the change, so the flag still answers after video shuts down.
    g_screenSaverActive = active;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    if (active)
        SDL_EnableScreenSaver();
    else
        SDL_DisableScreenSaver();
}

} // namespace platform
