#pragma once

#include <cstdint>

class CInterface3D;

// The common input interface of every receiver of keyboard and mouse events: elements
// and screens have it as their second base; camera and game-key listeners are plain
// listeners. Mouse operations take the message's key flags and the point in screen
// pixels; keyboard operations the key or character, the repeat count and the high
// word of the message's lParam. A receiver that takes an event sets its handled flag;
// whoever offers an event clears it first.
class CInputListener {
public:
    explicit CInputListener(CInterface3D* owner) : m_owner(owner) {}
    virtual ~CInputListener() = default;
    CInputListener(const CInputListener&) = delete;
    CInputListener& operator=(const CInputListener&) = delete;

    // Forgets any input in progress (a drag, a held key): the receiver's screen was
    // covered or closed, or the game window became active again.
    virtual void ResetInput() {}
    virtual void OnLButtonDown(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnLButtonUp(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnMouseMove(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnRButtonDown(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnRButtonUp(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {}
    // A double click is a press unless the receiver tells them apart.
    virtual void OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) { OnLButtonDown(keyFlags, x, y); }
    virtual void OnRButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) { OnRButtonDown(keyFlags, x, y); }
    virtual void OnKeyDown(int32_t /*virtualKey*/, int32_t /*repeat*/, int32_t /*keyFlags*/) {}
    virtual void OnChar(int32_t /*character*/, int32_t /*repeat*/, int32_t /*keyFlags*/) {}
    virtual void OnKeyUp(int32_t /*virtualKey*/, int32_t /*repeat*/, int32_t /*keyFlags*/) {}
    // Nonzero when the wheel was used.
    virtual int32_t OnMouseWheel(int32_t /*keyFlags*/, int32_t /*delta*/, int32_t /*x*/, int32_t /*y*/) {
        return 0;
    }

    CInterface3D* GetOwner() const { return m_owner; }
    bool IsHandled() const { return m_handled; }
    void SetHandled(bool handled) { m_handled = handled; }

protected:
    CInterface3D* m_owner = nullptr;
    bool m_handled = false;
};
