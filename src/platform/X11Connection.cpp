#include "platform/X11Connection.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "platform/DebugOutput.h"
#include "platform/Process.h"

namespace platform {
namespace {

// Xlib is reached the way SDL reaches it, through the loaded library, so the
// program does not link it itself.
using IoErrorHandler = int (*)(Display*);
using IoErrorExitHandler = void (*)(Display*, void*);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
using SetIoErrorExitHandler = void (*)(Display*, IoErrorExitHandler, void*);

// Exit code of a process that lost a connection it could not survive.
constexpr int kLostConnectionExitCode = 1;

std::atomic<Display*> g_watched{nullptr};
std::atomic<bool> g_lost{false};

int OnIoError(Display* display) {
    if (display != nullptr && display == g_watched.load()) {
        g_lost = true;
        // Xlib then calls the display's exit handler, which returns.
        return 0;
    }
    // A connection without our exit handler (an old Xlib, or one SDL opened for
    // itself): Xlib would call exit and hang in the static destructors.
    WriteWarningText("Lost the connection to the X server; ending at once, the settings are not saved.\n");
    ExitProcess(kLostConnectionExitCode);
}

void OnIoErrorExit(Display* /*display*/, void* /*data*/) {}

} // namespace

CX11ConnectionGuard::CX11ConnectionGuard(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    if (!display) return;
    m_library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!m_library) return;
    auto setHandler = reinterpret_cast<SetIoErrorHandler>(::dlsym(m_library, "XSetIOErrorHandler"));
    // Xlib 1.7 and later: the exit handler may return, and the program carries on.
    auto setExitHandler =
        reinterpret_cast<SetIoErrorExitHandler>(::dlsym(m_library, "XSetIOErrorExitHandler"));
    if (!setHandler) {
        ::dlclose(m_library);
        m_library = nullptr;
        return;
    }
    if (setExitHandler) {
        setExitHandler(display, &OnIoErrorExit, nullptr);
        g_watched = display;
    }
    g_lost = false;
    m_display = display;
    m_previousHandler = reinterpret_cast<void*>(setHandler(&OnIoError));
    m_installed = true;
    const char* name = std::getenv("DISPLAY");
    m_displayName = name && *name ? name : "of the X server";
}

CX11ConnectionGuard::~CX11ConnectionGuard() {
    if (!m_library) return;
    // After a break Xlib may still report it; the handler stays for the rest of the process.
    if (m_installed && !IsLost()) {
        if (auto setHandler = reinterpret_cast<SetIoErrorHandler>(::dlsym(m_library, "XSetIOErrorHandler")))
            setHandler(reinterpret_cast<IoErrorHandler>(m_previousHandler));
        g_watched = nullptr;
    }
    ::dlclose(m_library);
}

void CX11ConnectionGuard::Probe() {
    if (!m_installed || IsLost() || !m_display) return;
    using Sync = int (*)(Display*, int);
    if (auto sync = reinterpret_cast<Sync>(::dlsym(m_library, "XSync"))) sync(m_display, 0);
}

bool CX11ConnectionGuard::IsLost() const {
    return m_installed && g_lost.load();
}

} // namespace platform
