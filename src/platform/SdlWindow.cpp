#include "platform/SdlWindow.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/X11Connection.h"

// GCC names an address-sanitized build by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define ZEMBRITH_SDL_WINDOW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEMBRITH_SDL_WINDOW_ASAN 1
#endif
#endif

namespace platform {

namespace {

#if defined(ZEMBRITH_SDL_WINDOW_ASAN)
// Under the leak checker the system's GL driver stays loaded to the end: the blocks it
// keeps are then named by their library, which the suppressions name, instead of
// lying in an unloaded module that nothing can name.
void KeepGlDriverLoaded() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            if (name.ends_with("_dri.so")) static_cast<std::vector<std::string>*>(found)->emplace_back(name);
            return 0;
        },
        &drivers);
    for (const std::string& driver : drivers) dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

class CSdlWindow final : public CWindow {
public:
    CSdlWindow(const SDesc& desc, Procedure procedure) : CWindow(desc, std::move(procedure)) {}
    ~CSdlWindow() override {
        // A lost display is left alone: SDL would wait forever for the server to
        // confirm that the window went.
        if (DisplayGone()) return;
        NativeClearPointers();
        if (m_glContext) SDL_GL_DeleteContext(m_glContext);
        if (m_window) SDL_DestroyWindow(m_window);
        if (m_videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        m_connection.reset();
    }

    bool Open(const SDesc& desc, std::string* error) {
        // The game minimises itself when it loses the focus, and double clicks
        // count within the small square a desktop allows.
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "2");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        // SIGINT and SIGTERM are the game's (CStopSignals), the same for every backend.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The program's X handlers come before SDL's connection: a display lost from
        // here until the window and its context answer ends the run as a lost display
        // does, never inside Xlib's defaults or the GL library.
        InstallX11ErrorHandlers();
        CX11EndOnBreak endOnBreak;
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            if (error) *error = SDL_GetError();
            return false;
        }
        m_videoStarted = true;
        Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
        if (desc.fullScreen) flags |= SDL_WINDOW_FULLSCREEN;
        if (desc.openGl) {
            // The visual is chosen with the window, so the context's needs come first.
            flags |= SDL_WINDOW_OPENGL;
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
            SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
            SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
            SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        }
        const std::string title = Cp1252ToUtf8(desc.title);
        m_window = SDL_CreateWindow(title.c_str(), 0, 0, desc.width, desc.height, flags);
        if (!m_window) {
            if (error) *error = SDL_GetError();
            return false;
        }
        m_windowId = SDL_GetWindowID(m_window);
        m_connection = std::make_unique<CX11ConnectionGuard>(m_window);
        // The context is made with the window, while the display is known to answer;
        // a break while it is made may show only in the next round trip.
        if (desc.openGl) {
            if (m_connection) m_connection->Probe();
            m_glContext = SDL_GL_CreateContext(m_window);
            if (m_connection) m_connection->Probe();
            if (!m_glContext) {
                if (error) *error = std::string("no OpenGL 2.1 context on the window: ") + SDL_GetError();
                return false;
            }
#if defined(ZEMBRITH_SDL_WINDOW_ASAN)
            KeepGlDriverLoaded();
#endif
        }
        SDL_StartTextInput();
        // A virtual display (Xvfb) tells no rate. ZEMBRITH_REFRESH_RATE gives one: tests that run
        // games on a few cores pace them below what a software rasteriser would draw flat out.
        SDL_DisplayMode mode{};
        const char* forced = std::getenv("ZEMBRITH_REFRESH_RATE");
        const int forcedRate = forced ? std::clamp(std::atoi(forced), 0, 1000) : 0;
        const int rate = forcedRate > 0 ? forcedRate
                         : SDL_GetWindowDisplayMode(m_window, &mode) == 0 && mode.refresh_rate > 0
                             ? mode.refresh_rate
                             : kDefaultRefreshRate;
        m_refreshPeriod = static_cast<uint32_t>(1000 / rate);
        return true;
    }

    bool IsHeadless() const override {
        return false;
    }
    bool IsDisplayLost(bool probe) override {
        if (probe && m_connection && !DisplayGone()) m_connection->Probe();
        return DisplayGone();
    }
    SDL_Window* GetSdlWindow() const override {
        return m_window;
    }
    void* GetGlContext() const override {
        return m_glContext;
    }
    uint32_t RefreshPeriod() const override {
        return m_refreshPeriod;
    }

protected:
    void PumpEvents(bool wait) override {
        // A break another call met first (a buffer swap, the cursor thread) closes the
        // window before SDL reads from the dead connection.
        if (!CheckConnection()) {
            if (wait) Sleep(kWaitMilliseconds);
            return;
        }
        // Pumping sets SDL's pointer on focus changes: the cursor thread's pointer calls wait.
        std::lock_guard pointer(PointerLock());
        CX11EndOnFault endOnFault;
        SDL_Event event;
        if (wait && SDL_WaitEventTimeout(&event, kWaitMilliseconds)) Take(event);
        if (!CheckConnection()) return;
        while (SDL_PollEvent(&event)) Take(event);
        CheckConnection();
    }

    void NativeShow(int command) override {
        if (!m_window || DisplayGone()) return;
        switch (command) {
        case SW_HIDE:
            SDL_HideWindow(m_window);
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
            SDL_MinimizeWindow(m_window);
            break;
        default:
            SDL_ShowWindow(m_window);
            SDL_RestoreWindow(m_window);
            SDL_RaiseWindow(m_window);
            // Drivers without a window manager never report a focus change.
            if (SDL_GetWindowFlags(m_window) & SDL_WINDOW_INPUT_FOCUS) SetActivation(true, false);
            break;
        }
    }

    void NativeDestroy() override {
        if (m_window && !DisplayGone()) SDL_HideWindow(m_window);
    }

    void NativeShowPointer(int32_t picture, bool systemShown) override {
        if (DisplayGone()) return;
        if (picture >= 0 && static_cast<size_t>(picture) < m_pointers.size()) {
            // Shown first: SDL turning its pointer on puts up its default one until the
            // pointer has entered the window, and a cursor set while on shows at once.
            SDL_ShowCursor(SDL_ENABLE);
            SDL_SetCursor(m_pointers[static_cast<size_t>(picture)]);
            return;
        }
        SDL_SetCursor(SDL_GetDefaultCursor());
        SDL_ShowCursor(systemShown ? SDL_ENABLE : SDL_DISABLE);
    }

    bool NativeAddPointer(const SPointerPicture& picture, std::string* error) override {
        if (DisplayGone()) {
            if (error) *error = "the display is gone";
            return false;
        }
        // SDL copies the pixels into the cursor it makes.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint32_t*>(picture.argb.data()), picture.width, picture.height, 32, picture.width * 4,
            SDL_PIXELFORMAT_ARGB8888);
        SDL_Cursor* cursor = surface ? SDL_CreateColorCursor(surface, picture.hotX, picture.hotY) : nullptr;
        if (!cursor && error) *error = SDL_GetError();
        if (surface) SDL_FreeSurface(surface);
        if (!cursor) return false;
        m_pointers.push_back(cursor);
        return true;
    }

    void NativeClearPointers() override {
        if (!DisplayGone())
            for (SDL_Cursor* cursor : m_pointers) SDL_FreeCursor(cursor);
        m_pointers.clear();
    }

private:
    static constexpr uint32_t kWaitMilliseconds = 50;
    static constexpr int kDefaultRefreshRate = 60;

    // The break may come in any call on the display, not only in the pump; from then
    // on calls that wait for the server's answer would wait forever.
    bool DisplayGone() const {
        return m_displayLost || (m_connection && m_connection->IsLost());
    }

    // False once the connection to the display broke: the user is told, and the
    // window closes as if its close button had been pressed.
    bool CheckConnection() {
        if (m_displayLost) return false;
        if (!m_connection || !m_connection->IsLost()) return true;
        m_displayLost = true;
        WriteWarningText(DescribeLostX11Display(m_connection->DisplayName()));
        RequestClose(ECloseCause::DisplayLost);
        return false;
    }

    // Events of other windows are dropped; events without a window pass.
    void Take(const SDL_Event& event) {
        Uint32 windowId = 0;
        switch (event.type) {
        case SDL_WINDOWEVENT:
            windowId = event.window.windowID;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            windowId = event.key.windowID;
            break;
        case SDL_TEXTINPUT:
            windowId = event.text.windowID;
            break;
        case SDL_MOUSEMOTION:
            windowId = event.motion.windowID;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            windowId = event.button.windowID;
            break;
        case SDL_MOUSEWHEEL:
            windowId = event.wheel.windowID;
            break;
        default:
            break;
        }
        if (windowId != 0 && windowId != m_windowId) return;
        InjectEvent(event);
    }

    SDL_Window* m_window = nullptr;
    Uint32 m_windowId = 0;
    SDL_GLContext m_glContext = nullptr;
    uint32_t m_refreshPeriod = 0;
    bool m_videoStarted = false;
    bool m_displayLost = false;
    std::unique_ptr<CX11ConnectionGuard> m_connection;
    // The pointer pictures' SDL cursors, by picture id.
    std::vector<SDL_Cursor*> m_pointers;
};

} // namespace

std::unique_ptr<CWindow> CreateSdlWindow(const CWindow::SDesc& desc, CWindow::Procedure procedure,
                                         std::string* error) {
    auto window = std::make_unique<CSdlWindow>(desc, std::move(procedure));
    if (!window->Open(desc, error)) return nullptr;
    return window;
}

} // namespace platform
