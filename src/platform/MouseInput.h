#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

union SDL_Event;

namespace platform {

class CWindow;

// Relative motion read from the system mouse since the previous read, and the buttons
// held (bit 0 left, 1 right, 2 middle, 3 the first side button).
struct SMouseMotion {
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t wheel = 0;
    uint8_t buttons = 0;
};

// The system mouse as the game reads it: relative motion summed from the window's
// motion events (nothing while the window has no focus), the pointer's last position
// in the window, and moving the pointer. Fed by the window's SDL events, or by tests
// directly; the headless form moves only a recorded position.
class CMouseInput {
public:
    CMouseInput() = default;
    virtual ~CMouseInput();
    CMouseInput(const CMouseInput&) = delete;
    CMouseInput& operator=(const CMouseInput&) = delete;

    // The window's SDL events feed this object until Detach (or its destruction); the
    // pointer is moved in that window. A headless window feeds nothing.
    static std::shared_ptr<CMouseInput> AttachTo(CWindow& window);
    void Detach();
    // The window the input is attached to, whose pointer it is; null when detached.
    CWindow* GetWindow() const;

    // Takes one SDL event (motion, wheel, buttons, focus changes).
    void TakeEvent(const SDL_Event& event);
    // What a motion event would do: the pointer at (x, y) after moving (dx, dy).
    void FeedMotion(int32_t dx, int32_t dy, int32_t x, int32_t y);
    void FeedWheel(int32_t steps);
    void FeedButtons(uint8_t buttons);
    // Losing focus drops the motion not yet read; none is summed until it comes back.
    void SetFocus(bool focused);
    bool HasFocus() const;

    // The motion summed since the previous read (zero without focus), then cleared.
    SMouseMotion ReadMotion();
    // The last pointer position seen in the window.
    void GetPointerPosition(int32_t& x, int32_t& y) const;
    // Moves the pointer there. The motion the move itself causes is not summed: only
    // the hand on the mouse makes relative motion.
    void WarpPointer(int32_t x, int32_t y);

protected:
    // Moves the system pointer; true when the system will report the move as motion.
    // The headless form has no pointer to move.
    virtual bool NativeWarp(int32_t /*x*/, int32_t /*y*/) { return false; }

private:
    mutable std::mutex m_lock;
    CWindow* m_window = nullptr;
    bool m_focused = true;
    SMouseMotion m_pending;
    int32_t m_x = 0;
    int32_t m_y = 0;
    // The target of a warp whose own motion event has not come back yet.
    std::optional<std::pair<int32_t, int32_t>> m_warpTarget;
};

} // namespace platform
