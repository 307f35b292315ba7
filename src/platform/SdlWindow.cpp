#include "platform/SdlWindow.h"

#include <SDL.h>

#include "platform/CodePage.h"

namespace platform {
namespace {

class CSdlWindow final : public CWindow {
public:
    CSdlWindow(const SDesc& desc, Procedure procedure) : CWindow(desc, std::move(procedure)) {}
    ~CSdlWindow() override {
        if (m_window) SDL_DestroyWindow(m_window);
        if (m_videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool Open(const SDesc& desc, std::string* error) {
        // The game minimises itself when it loses the focus, and double clicks
        // count within the small square a desktop allows.
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "2");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            if (error) *error = SDL_GetError();
            return false;
        }
        m_videoStarted = true;
        Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
        if (desc.fullScreen) flags |= SDL_WINDOW_FULLSCREEN;
        if (desc.openGl) flags |= SDL_WINDOW_OPENGL;
        const std::string title = Cp1252ToUtf8(desc.title);
        m_window = SDL_CreateWindow(title.c_str(), 0, 0, desc.width, desc.height, flags);
        if (!m_window) {
            if (error) *error = SDL_GetError();
            return false;
        }
        m_windowId = SDL_GetWindowID(m_window);
        SDL_StartTextInput();
        return true;
    }

    bool IsHeadless() const override { return false; }
    SDL_Window* GetSdlWindow() const override { return m_window; }

protected:
    void PumpEvents(bool wait) override {
        SDL_Event event;
        if (wait) {
            if (!SDL_WaitEventTimeout(&event, 50)) return;
            Take(event);
        }
        while (SDL_PollEvent(&event)) Take(event);
    }

    void NativeShow(int command) override {
        if (!m_window) return;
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
        if (m_window) SDL_HideWindow(m_window);
    }

    void NativeRaise() override {
        if (m_window) SDL_RaiseWindow(m_window);
    }

    void NativeShowCursor(bool show) override { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }

private:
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
    bool m_videoStarted = false;
};

} // namespace

std::unique_ptr<CWindow> CreateSdlWindow(const CWindow::SDesc& desc, CWindow::Procedure procedure,
                                         std::string* error) {
    auto window = std::make_unique<CSdlWindow>(desc, std::move(procedure));
    if (!window->Open(desc, error)) return nullptr;
    return window;
}

} // namespace platform
