#include "platform/Process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

void ExitProcess(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

bool IsHeadless() {
    const char* forced = std::getenv("ZEMBRITH_HEADLESS");
    if (forced && *forced && std::strcmp(forced, "0") != 0) return true;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(display && *display) && !(wayland && *wayland);
}

} // namespace platform
