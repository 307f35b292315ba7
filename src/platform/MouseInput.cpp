/*
 * Gathers SDL mouse events into relative motion, wheel steps and a button mask that the game
 * collects with ReadMotion. AttachTo registers an observer on the window, TakeEvent sorts its
 * events into the Feed methods and SetFocus, and these add to m_pending under m_lock. Motion and
 * wheel steps count only while focused. WarpPointer leaves a target behind so that FeedMotion can
 * tell the program's own pointer move from the user's.
 */
#include "platform/MouseInput.h"

#include <SDL.h>

#include "platform/Window.h"

namespace platform {

namespace {

// SDL's button mask (left 1, middle 2, right 4, side 8) in the device's order
// (left, right, middle, side).
uint8_t ButtonsOfSdlState(uint32_t state) {
    // Left and right together arrive as 1 | 4 = 5 and leave as 1 | 2 = 3.
    uint8_t buttons = 0;
    if (state & SDL_BUTTON_LMASK) buttons |= 1;
    if (state & SDL_BUTTON_RMASK) buttons |= 2;
    if (state & SDL_BUTTON_MMASK) buttons |= 4;
    if (state & SDL_BUTTON_X1MASK) buttons |= 8;
    return buttons;
}

// Moves the pointer of an SDL window.
class CSdlMouseInput final : public CMouseInput {
public:
    explicit CSdlMouseInput(SDL_Window* window) : m_sdlWindow(window) {}

protected:
    bool NativeWarp(int32_t x, int32_t y) override {
        if (!m_sdlWindow) return false;
        SDL_WarpMouseInWindow(m_sdlWindow, x, y);
        // True makes WarpPointer expect a motion event for this move.
        return true;
    }

private:
    SDL_Window* m_sdlWindow;
};

} // namespace

CMouseInput::~CMouseInput() {
    Detach();
}

std::shared_ptr<CMouseInput> CMouseInput::AttachTo(CWindow& window) {
    std::shared_ptr<CMouseInput> input;
    if (SDL_Window* sdlWindow = window.GetSdlWindow())
        input = std::make_shared<CSdlMouseInput>(sdlWindow);
    else
        input = std::make_shared<CMouseInput>();
    input->m_window = &window;
    // The observer holds only a weak reference, so the window does not keep this object alive, and
    // an event after its end is ignored.
    std::weak_ptr<CMouseInput> weak = input;
    window.SetEventObserver([weak](const SDL_Event& event) {
        if (std::shared_ptr<CMouseInput> alive = weak.lock()) alive->TakeEvent(event);
    });
    return input;
}

void CMouseInput::Detach() {
    CWindow* window = nullptr;
    {
        std::lock_guard lock(m_lock);
        // Taking the pointer out under the lock makes a repeated Detach harmless; the window is
        // then called with the lock released.
        window = std::exchange(m_window, nullptr);
    }
    if (window) window->SetEventObserver(nullptr);
}

CWindow* CMouseInput::GetWindow() const {
    std::lock_guard lock(m_lock);
    return m_window;
}

void CMouseInput::TakeEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_MOUSEMOTION:
        FeedMotion(event.motion.xrel, event.motion.yrel, event.motion.x, event.motion.y);
        FeedButtons(ButtonsOfSdlState(event.motion.state));
        break;
    case SDL_MOUSEWHEEL:
        // A flipped wheel reports the opposite sign, so -1 becomes 1 here.
        FeedWheel(event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // FeedButtons replaces the whole mask, so the full current state is asked for, not just
        // the button that changed.
        FeedButtons(ButtonsOfSdlState(SDL_GetMouseState(nullptr, nullptr)));
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) SetFocus(true);
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) SetFocus(false);
        break;
    default:
        break;
    }
}

void CMouseInput::FeedMotion(int32_t dx, int32_t dy, int32_t x, int32_t y) {
    std::lock_guard lock(m_lock);
    m_x = x;
    m_y = y;
    // After a warp from (300, 240) to (320, 240), the event at (320, 240) is dropped with its step
    // of 20. Motion to other positions still counts and leaves the target waiting.
    if (m_warpTarget && *m_warpTarget == std::pair{x, y}) {
        // The pointer arrived where it was put: that step was not the hand's.
        m_warpTarget.reset();
        return;
    }
    if (!m_focused) return;
    m_pending.dx += dx;
    m_pending.dy += dy;
}

void CMouseInput::FeedWheel(int32_t steps) {
    std::lock_guard lock(m_lock);
    if (m_focused) m_pending.wheel += steps;
}

void CMouseInput::FeedButtons(uint8_t buttons) {
    std::lock_guard lock(m_lock);
    m_pending.buttons = buttons;
}

void CMouseInput::SetFocus(bool focused) {
    std::lock_guard lock(m_lock);
    m_focused = focused;
    // Clears the buttons too, so one held when focus went is not still reported down afterwards.
    if (!focused) m_pending = {};
}

bool CMouseInput::HasFocus() const {
    std::lock_guard lock(m_lock);
    return m_focused;
}

SMouseMotion CMouseInput::ReadMotion() {
    std::lock_guard lock(m_lock);
    if (!m_focused) return {};
    SMouseMotion motion = m_pending;
    // Steps are handed out once, while buttons stay as a state: moves of 3 and 4 read as 7, then
    // 0, with the same buttons.
    m_pending.dx = m_pending.dy = m_pending.wheel = 0;
    return motion;
}

void CMouseInput::GetPointerPosition(int32_t& x, int32_t& y) const {
    std::lock_guard lock(m_lock);
    x = m_x;
    y = m_y;
}

void CMouseInput::WarpPointer(int32_t x, int32_t y) {
    // The system's motion event of the move is queued, not yet taken: the target is
    // known before it comes.
    const bool reported = NativeWarp(x, y);
    std::lock_guard lock(m_lock);
    m_x = x;
    m_y = y;
    // Without a native move no target is set, so a later real motion to this spot is not
    // swallowed.
    if (reported) m_warpTarget = std::pair{x, y};
}

} // namespace platform
