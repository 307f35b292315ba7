#pragma once

#include <cstdint>
#include <vector>

#include "ui/InputListener.h"

// Steers the client world's camera: the camera keys of the key bindings scroll, turn,
// pitch and zoom it, the right-button drag turns and pitches it (scrolls with Ctrl or
// Alt), the screen border scrolls it and the wheel zooms it. Speeds are the "Camera
// Settings" values as they stand at each event.
class CCameraMouseListener : public CInputListener {
public:
    // Action codes of the key bindings that the listener takes.
    static constexpr int32_t kActionCameraUp = 5;
    static constexpr int32_t kActionCameraDown = 6;
    static constexpr int32_t kActionCameraLeft = 7;
    static constexpr int32_t kActionCameraRight = 8;
    static constexpr int32_t kActionCameraZoomIn = 9;
    static constexpr int32_t kActionCameraZoomOut = 10;
    static constexpr int32_t kActionCamera1 = 13;
    static constexpr int32_t kActionCamera4 = 16;
    static constexpr int32_t kCursorDrag = 22;

    explicit CCameraMouseListener(CInterface3D* owner) : CInputListener(owner) {}

    void ResetInput() override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnRButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnRButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    void OnKeyUp(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    // Zooms and answers 1, but leaves the event to the screen's children too.
    int32_t OnMouseWheel(int32_t keyFlags, int32_t delta, int32_t x, int32_t y) override;

    bool IsDragging() const { return m_dragging; }
    // The held camera keys: -1, 0 or +1 each.
    float GetVertical() const { return m_vertical; }
    float GetHorizontal() const { return m_horizontal; }
    float GetZoom() const { return m_zoom; }

private:
    bool ModifierHeld() const;
    // Hands the held keys to the camera; a key that went down pitches 50 times faster.
    void ApplyKeyState(bool keyWentDown);
    void DragMove();
    void BorderMove(int32_t x, int32_t y);

    bool m_dragging = false;
    float m_vertical = 0;
    float m_horizontal = 0;
    float m_zoom = 0;
};

// The plain game control of the view screen: a left click selects the unit under the
// pointer or sends the selected units there (attack the unit under it with Ctrl), a
// right click drops the selection, Ctrl shows the attack cursor and Space pauses the
// world. It never marks an event handled, so the screen's other receivers see them all.
class CGameKeyListener : public CInputListener {
public:
    static constexpr int32_t kCursorDefault = 0;
    static constexpr int32_t kCursorAttack = 1;
    // The order value of an attack on the clicked unit.
    static constexpr uint32_t kTargetAttack = 6;

    explicit CGameKeyListener(CInterface3D* owner) : CInputListener(owner) {}

    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnRButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    void OnKeyUp(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    // The keys of the units this listener selected, in order of selection (a unit
    // clicked twice is listed twice).
    const std::vector<int32_t>& GetSelection() const { return m_selection; }

private:
    std::vector<int32_t> m_selection;
};
