/*
 * Turns keyboard and mouse events into camera speeds and into unit orders. The camera listener
 * keeps the held keys as three axis values, which ApplyKeyState converts to speeds on each camera
 * key press or release, while a right-button drag and the screen border set speeds from mouse
 * motion. Ctrl or Alt swaps scrolling with turning and pitching, for keys and drag alike. The game
 * listener remembers selected units by key and sends them orders on later clicks. The camera is
 * fetched anew for each event and may be absent, so its users test it first.
 */
#include "ui/CameraListeners.h"

#include <cstdlib>

#include "app/Settings.h"
#include "core/Math.h"
#include "game/GameFlow.h"
#include "net/PlayerClient.h"
#include "objects/Unit.h"
#include "platform/WindowMessages.h"
#include "render/Camera.h"
#include "ui/Interface3D.h"
#include "ui/KeyBindings.h"
#include "ui/MouseCursor.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

// Motion in interface units to drag input: a full 800 or 600 units give 2.0.
constexpr float kDragScaleX = 0.0025f;
constexpr float kDragScaleY = 0.0033333334f;
// A wheel notch (120) in zoom steps.
constexpr float kWheelScale = -0.008333334f;
// A pitch key pitches this much faster on the press than while held.
constexpr float kPitchKeyBoost = 50.0f;
// With a device factor of 1, a 40 unit sideways drag gives 40 * 0.0025 * 10 = 1.0 of rotation
// speed; 3 units down give 3 * 0.00333 * 500 = 5 of pitch speed.
constexpr float kDragRotateGain = 10.0f;
constexpr float kDragPitchGain = 500.0f;

CCamera* Camera() {
    return GetWorldClient().GetCamera();
}

// The speed factors of one input device: power times speed of scrolling, rotation,
// pitch and zoom, read from the settings as they stand.
struct SSpeedFactors {
    float scroll, rotate, pitch, zoom;
};

SSpeedFactors KeyboardFactors() {
    const CSettings& s = GetSettings();
    return {s.cameraScrollPowerKeyboard * s.cameraScrollSpeed,
            s.cameraRotatePowerKeyboard * s.cameraRotateSpeed,
            s.cameraPitchPowerKeyboard * s.cameraPitchSpeed, s.cameraZoomPowerKeyboard * s.cameraZoomSpeed};
}

SSpeedFactors MouseFactors() {
    const CSettings& s = GetSettings();
    return {s.cameraScrollPowerMouse * s.cameraScrollSpeed, s.cameraRotatePowerMouse * s.cameraRotateSpeed,
            s.cameraPitchPowerMouse * s.cameraPitchSpeed, s.cameraZoomPowerMouse * s.cameraZoomSpeed};
}

// The scroll cursor of each border, by row (top, none, bottom) and column (left,
// none, right); 0 is the default cursor.
constexpr int32_t kBorderCursors[3][3] = {{12, 5, 6}, {11, 0, 7}, {10, 9, 8}};

} // namespace

bool CCameraMouseListener::ModifierHeld() const {
    return m_owner && (m_owner->IsCtrlDown() || m_owner->IsAltDown());
}

// Sets all four speeds on each call, zeroing those of the other mode, so a scroll begun without a
// modifier stops once a camera key event arrives with one held. A modifier pressed alone changes
// nothing here.
void CCameraMouseListener::ApplyKeyState(bool keyWentDown) {
    CCamera* camera = Camera();
    if (!camera) return;
    const SSpeedFactors k = KeyboardFactors();
    if (!ModifierHeld()) {
        // Up is +1 in m_vertical but the camera scrolls up with a negative second value, hence the
        // sign.
        camera->SetScrollSpeed(m_horizontal * k.scroll, -m_vertical * k.scroll);
        camera->SetRotateSpeed(0);
        camera->SetZoomSpeed(k.zoom * m_zoom);
        camera->SetPitchSpeed(0);
        return;
    }
    camera->SetScrollSpeed(0, 0);
    camera->SetRotateSpeed(k.rotate * m_horizontal);
    camera->SetZoomSpeed(k.zoom * m_zoom);
    // The boost applies on any axis key press while a pitch key is held, and the next axis key
    // release brings the plain speed back.
    camera->SetPitchSpeed(keyWentDown ? k.pitch * m_vertical * kPitchKeyBoost : k.pitch * m_vertical);
}

void CCameraMouseListener::OnKeyDown(int32_t /*virtualKey*/, int32_t /*repeat*/, int32_t keyFlags) {
    // The binding is found from the low nine bits of the key flags; the virtual key plays no part.
    const int32_t code = GetKeyAction(keyFlags & 0x1FF);
    switch (code) {
    case kActionCameraUp:
        // Each axis holds one value, so of two opposite keys the latest press wins, and releasing
        // either one clears the axis.
        m_vertical = 1;
        break;
    case kActionCameraDown:
        m_vertical = -1;
        break;
    case kActionCameraLeft:
        m_horizontal = -1;
        break;
    case kActionCameraRight:
        m_horizontal = 1;
        break;
    case kActionCameraZoomIn:
        m_zoom = -1;
        break;
    case kActionCameraZoomOut:
        m_zoom = 1;
        break;
    default:
        if (code >= kActionCamera1 && code <= kActionCamera4) {
            if (CCamera* camera = Camera()) {
                // Codes 13 to 16 become slots 0 to 3. With a modifier the view is stored, without
                // one it is recalled.
                const int slot = code - kActionCamera1;
                if (ModifierHeld())
                    camera->StoreShortcut(slot);
                else
                    camera->RestoreShortcut(slot);
            }
            m_handled = true;
        }
        // No axis changed, so the speeds are left as they are.
        return;
    }
    m_handled = true;
    ApplyKeyState(true);
}

void CCameraMouseListener::OnKeyUp(int32_t /*virtualKey*/, int32_t /*repeat*/, int32_t keyFlags) {
    switch (GetKeyAction(keyFlags & 0x1FF)) {
    case kActionCameraUp:
    case kActionCameraDown:
        m_vertical = 0;
        break;
    case kActionCameraLeft:
    case kActionCameraRight:
        m_horizontal = 0;
        break;
    case kActionCameraZoomIn:
    case kActionCameraZoomOut:
        m_zoom = 0;
        break;
    default:
        return;
    }
    m_handled = true;
    ApplyKeyState(false);
}

void CCameraMouseListener::OnRButtonDown(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {
    m_dragging = true;
    CMouseCursor& cursor = GetMouseCursor();
    // Motion gathered before the press must not count as part of the drag.
    cursor.SetMotionSum(0, 0);
    // The drawn cursor stays where it is while the mouse turns the camera.
    cursor.FreezePosition(true);
    m_handled = true;
}

void CCameraMouseListener::OnMouseMove(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (m_dragging)
        DragMove();
    else
        BorderMove(x, y);
}

void CCameraMouseListener::DragMove() {
    CMouseCursor& cursor = GetMouseCursor();
    int32_t dx = 0, dy = 0;
    // The drag reads the motion summed by the cursor rather than the event's position, since the
    // drawn cursor is frozen meanwhile.
    cursor.GetMotionSum(dx, dy);
    if (m_owner) m_owner->ScalePointToInterface(dx, dy);
    const float nx = static_cast<float>(dx) * kDragScaleX;
    const float ny = static_cast<float>(dy) * kDragScaleY;
    if (CCamera* camera = Camera()) {
        const SSpeedFactors m = MouseFactors();
        if (!ModifierHeld()) {
            const CSettings& s = GetSettings();
            camera->SetRotateSpeed(m.rotate * s.cameraFlipXFactor * nx * kDragRotateGain);
            // A mostly sideways drag only turns, unless a pitch is already running.
            if (camera->GetPitchSpeed() == 0 && camera->GetWantedPitchSpeed() == 0 &&
                std::abs(dy) <= std::abs(dx))
                camera->SetPitchSpeed(0);
            else
                camera->SetPitchSpeed(m.pitch * s.cameraFlipYFactor * ny * kDragPitchGain);
        } else {
            camera->SetScrollSpeed(nx * m.scroll, ny * m.scroll);
        }
    }
    // Emptying the sum makes each move event measure only the motion since the one before.
    cursor.SetMotionSum(0, 0);
    cursor.SetCursor(kCursorDrag);
    m_handled = true;
}

void CCameraMouseListener::BorderMove(int32_t x, int32_t y) {
    const int32_t area = GetSettings().cameraBorderScrollArea;
    // An area of zero or less turns border scrolling off, and the cursor and scroll speed stay
    // untouched.
    if (area <= 0) return;
    const int32_t width = m_owner ? m_owner->GetScreenWidth() : 800;
    const int32_t height = m_owner ? m_owner->GetScreenHeight() : 600;
    int32_t edgeX = 0, edgeY = 0;
    // With a width of 800 and an area of 5, x from 0 to 4 is the left border and x from 795 on is
    // the right one.
    if (x < area)
        edgeX = -1;
    else if (x >= width - area)
        edgeX = 1;
    if (y < area)
        edgeY = -1;
    else if (y >= height - area)
        edgeY = 1;

    // The border gives a whole -1, 0 or 1 per axis and the held keys add their scaled share: at
    // the left border, with the right key held and a scroll factor of 0.5, the sum is -0.5.
    float vx = static_cast<float>(edgeX), vy = static_cast<float>(edgeY);
    // With a modifier the same keys turn and pitch the camera, so they must not add to the scroll.
    if (!ModifierHeld()) {
        const float scroll = KeyboardFactors().scroll;
        vx += m_horizontal * scroll;
        vy += -m_vertical * scroll;
    }
    // Shifting both edges by one makes them table indices: the top right corner (-1, 1) reads row
    // 0, column 2, which is cursor 6.
    GetMouseCursor().SetCursor(kBorderCursors[edgeY + 1][edgeX + 1]);
    // Also away from the border, which ends a border scroll and leaves the keys' own.
    if (CCamera* camera = Camera()) camera->SetScrollSpeed(vx, vy);
    if (edgeX != 0 || edgeY != 0) m_handled = true;
}

void CCameraMouseListener::OnRButtonUp(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {
    m_dragging = false;
    if (CCamera* camera = Camera()) {
        camera->SetRotateSpeed(0);
        camera->SetPitchSpeed(0);
        // A drag with a modifier scrolls, so the scroll has to end here along with the turning.
        camera->SetScrollSpeed(0, 0);
    }
    CMouseCursor& cursor = GetMouseCursor();
    int32_t x = 0, y = 0;
    cursor.GetPosition(x, y);
    cursor.SetMotionSum(0, 0);
    cursor.FreezePosition(false);
    // The system pointer goes on from where the cursor was drawn during the drag.
    cursor.SetCursorPos(x, y);
    m_handled = true;
}

int32_t CCameraMouseListener::OnMouseWheel(int32_t /*keyFlags*/, int32_t delta, int32_t /*x*/,
                                           int32_t /*y*/) {
    // The low 16 bits are signed: 0xFF88 is -120, one notch back. A notch of +120 times the scale
    // is -1, the same direction as the zoom-in key.
    const auto notches = static_cast<int16_t>(delta & 0xFFFF);
    if (CCamera* camera = Camera()) camera->ZoomBy(MouseFactors().zoom * notches * kWheelScale);
    return 1;
}

// Acts as if every key and the button had been let go, so an interrupted drag cannot leave the
// cursor frozen or the camera moving.
void CCameraMouseListener::ResetInput() {
    m_dragging = false;
    m_vertical = m_horizontal = m_zoom = 0;
    CMouseCursor& cursor = GetMouseCursor();
    cursor.FreezePosition(false);
    cursor.SetMotionSum(0, 0);
    if (CCamera* camera = Camera()) camera->StopMotion();
}

// Four cases: a plain click on a unit selects it, a plain click on the ground orders a move, Ctrl
// on a unit orders an attack, and Ctrl on the ground does nothing.
void CGameKeyListener::OnLButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    CWorldClient& world = GetWorldClient();
    CUnit* unit = world.PickUnitAt(x, y);
    const bool ctrl = m_owner && m_owner->IsCtrlDown();
    if (!ctrl && unit) {
        // The key is kept instead of the pointer, so a unit that has since gone is noticed when an
        // order is sent.
        m_selection.push_back(unit->GetKey());
        world.SelectObject(unit);
        return;
    }
    if (ctrl && !unit) return;

    CGameFlow& flow = GetGameFlow();
    CPlayerClient* half = flow.GetPlayerClientObject();
    if (!half) return;
    const CVector point =
        unit ? CVector{} : world.ScreenToTerrain(static_cast<float>(x), static_cast<float>(y));
    // One order per unit; units gone from the world are skipped.
    for (int32_t key : m_selection) {
        CUnit* selected = flow.GetClientUnit(key);
        if (!selected) continue;
        CMapObject* const one[] = {selected};
        if (unit)
            half->SendTargetOrder(one, unit, kTargetAttack, 0);
        else
            half->SendMoveOrder(one, point, 0);
    }
}

void CGameKeyListener::OnRButtonDown(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {
    // Swapping with an empty vector also gives the memory back, which clear() would not do.
    std::vector<int32_t>().swap(m_selection);
    GetWorldClient().DeselectObject(static_cast<CMapObject*>(nullptr));
}

void CGameKeyListener::OnKeyDown(int32_t virtualKey, int32_t /*repeat*/, int32_t /*keyFlags*/) {
    if (virtualKey == static_cast<int32_t>(platform::VK_CONTROL)) {
        // The cursor is only a hint; whether a click attacks is decided by the Ctrl state at the
        // moment of the click.
        GetMouseCursor().SetCursor(kCursorAttack);
    } else if (virtualKey == static_cast<int32_t>(platform::VK_SPACE)) {
        CGameFlow& flow = GetGameFlow();
        flow.SetServerPaused(!flow.IsServerPaused());
    }
}

void CGameKeyListener::OnKeyUp(int32_t virtualKey, int32_t /*repeat*/, int32_t /*keyFlags*/) {
    if (virtualKey == static_cast<int32_t>(platform::VK_CONTROL)) GetMouseCursor().SetCursor(kCursorDefault);
}
