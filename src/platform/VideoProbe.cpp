/*
 * Tests whether video can start by bringing SDL's video subsystem up, counting displays and taking
 * it down again. GetDirectXVersion runs that probe for the chosen backend and reports a failure as
 * text.
 */
#include "platform/VideoProbe.h"

#include <SDL.h>

#include "platform/DebugOutput.h"
#include "platform/Process.h"
#include "platform/X11Connection.h"

namespace platform {

SVideoProbe ProbeVideo(bool headless) {
    if (headless) return {kRequiredGraphicsVersion, {}};
    SVideoProbe probe;
    // A display lost while SDL starts on it ends the run, never inside Xlib's defaults.
    InstallX11ErrorHandlers();
    CX11EndOnBreak endOnBreak;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        probe.failure = std::string("Couldn't start video: ") + SDL_GetError() + "\r\n";
        return probe;
    }
    const int displays = SDL_GetNumVideoDisplays();
    if (displays < 1) {
        // The error text is copied before the subsystem is shut down, which may change it.
        probe.failure = std::string("Couldn't find a display: ") + SDL_GetError() + "\r\n";
    } else {
        probe.version = kRequiredGraphicsVersion;
    }
    // SDL counts subsystem starts, so this undoes only the start made above.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return probe;
}

uint32_t GetDirectXVersion() {
    const SVideoProbe probe = ProbeVideo(IsHeadless());
    if (!probe.failure.empty()) WriteWarningText(probe.failure);
    return probe.version;
}

} // namespace platform
