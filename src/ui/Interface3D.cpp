#include "ui/Interface3D.h"

#include "platform/WindowMessages.h"

namespace {
bool g_screenReady = false;
}

int CInterface3D::Create(void* /*directDraw*/) {
    m_created = true;
    m_clearPending = false;
    m_keys = {};
    return 1;
}

void CInterface3D::Destroy() {
    m_created = false;
    m_screenId = -1;
    m_keys = {};
    SetScreenReady(false);
}

void CInterface3D::Update() {}

void CInterface3D::Draw() {
    ApplyPendingClear();
}

void CInterface3D::ApplyPendingClear() {
    if (!m_clearPending) return;
    m_clearPending = false;
    m_screenId = -1;
    m_keys = {};
    m_mouseButtons = 0;
    SetScreenReady(false);
}

void CInterface3D::OnActivate() {
    using namespace platform;
    for (uint32_t key :
         {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU})
        m_keys[key] = false;
}

void CInterface3D::OnKeyDown(uint32_t virtualKey, uint32_t /*repeat*/, int32_t /*keyData*/) {
    m_keys[virtualKey & 0xFF] = true;
}

void CInterface3D::OnKeyUp(uint32_t virtualKey, uint32_t /*repeat*/, int32_t /*keyData*/) {
    m_keys[virtualKey & 0xFF] = false;
}

void CInterface3D::OnChar(uint32_t character, uint32_t /*repeat*/, int32_t /*keyData*/) {
    m_lastChar = character;
}

void CInterface3D::MoveMouse(uint32_t keyFlags, int32_t x, int32_t y) {
    m_mouseButtons = keyFlags;
    m_mouseX = x;
    m_mouseY = y;
}

void CInterface3D::OnMouseMove(uint32_t keyFlags, int32_t x, int32_t y) {
    MoveMouse(keyFlags, x, y);
}

void CInterface3D::OnLButtonDown(uint32_t keyFlags, int32_t x, int32_t y) {
    MoveMouse(keyFlags | platform::MK_LBUTTON, x, y);
}

void CInterface3D::OnLButtonUp(uint32_t keyFlags, int32_t x, int32_t y) {
    MoveMouse(keyFlags & ~platform::MK_LBUTTON, x, y);
}

void CInterface3D::OnLButtonDblClk(uint32_t keyFlags, int32_t x, int32_t y) {
    ++m_doubleClicks;
    MoveMouse(keyFlags | platform::MK_LBUTTON, x, y);
}

void CInterface3D::OnRButtonDown(uint32_t keyFlags, int32_t x, int32_t y) {
    MoveMouse(keyFlags | platform::MK_RBUTTON, x, y);
}

void CInterface3D::OnRButtonUp(uint32_t keyFlags, int32_t x, int32_t y) {
    MoveMouse(keyFlags & ~platform::MK_RBUTTON, x, y);
}

void CInterface3D::OnRButtonDblClk(uint32_t keyFlags, int32_t x, int32_t y) {
    ++m_doubleClicks;
    MoveMouse(keyFlags | platform::MK_RBUTTON, x, y);
}

void CInterface3D::OnMouseWheel(uint32_t keyFlags, int32_t delta, int32_t x, int32_t y) {
    m_wheelTotal += delta;
    MoveMouse(keyFlags, x, y);
}

CInterface3D& GetInterface3D() {
    static CInterface3D manager;
    return manager;
}

bool IsScreenReady() {
    return g_screenReady;
}

void SetScreenReady(bool ready) {
    g_screenReady = ready;
}
