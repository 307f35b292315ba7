#include "ui/MouseCursor.h"

#include "platform/Window.h"

bool CDirectInputMouse::Create(platform::CWindow* window) {
    m_window = window;
    m_acquired = false;
    return window != nullptr;
}

void CDirectInputMouse::Acquire(bool acquire) {
    m_acquired = acquire && m_window != nullptr;
}

void CDirectInputMouse::Shutdown() {
    m_acquired = false;
    m_window = nullptr;
}

void CMouseCursor::Shutdown() {
    std::lock_guard lock(m_lock);
    m_loaded = false;
    m_threaded = false;
    m_shown = false;
}

CMouseCursor& GetMouseCursor() {
    static CMouseCursor cursor;
    return cursor;
}

void LoadCursorSet(bool threaded, CDirectInputMouse* /*mouse*/, int /*reserved*/, bool screenSet) {
    CMouseCursor& cursor = GetMouseCursor();
    std::lock_guard lock(cursor.m_lock);
    cursor.m_loaded = true;
    cursor.m_threaded = threaded;
    cursor.m_screenSet = screenSet;
    cursor.m_shown = true;
}

void ReloadCursorSet(bool threaded, CDirectInputMouse* mouse, int reserved, bool screenSet) {
    GetMouseCursor().Shutdown();
    LoadCursorSet(threaded, mouse, reserved, screenSet);
}
