#pragma once

#include <mutex>

#include "core/RefCounting.h"

namespace platform {
class CWindow;
}

// The system mouse: the window's relative mouse device, opened non-exclusively and
// acquired while the game is active. Reference counted; the last release closes it.
class CDirectInputMouse : public CRefObject {
public:
    ~CDirectInputMouse() override { Shutdown(); }
    bool Create(platform::CWindow* window);
    bool IsOpen() const { return m_window != nullptr; }
    void Acquire(bool acquire);
    bool IsAcquired() const { return m_acquired; }
    void Shutdown();

private:
    platform::CWindow* m_window = nullptr;
    bool m_acquired = false;
};

// The software cursor: drawn onto each frame (or by its own thread), shown and
// hidden by activation, locked while a frame takes it.
class CMouseCursor {
public:
    void Show(bool show) {
        std::lock_guard lock(m_lock);
        m_shown = show;
    }
    bool IsShown() const {
        std::lock_guard lock(m_lock);
        return m_shown;
    }
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }
    // Draws the cursor onto the frame; called between Lock and Unlock.
    void Draw() {}
    // Takes the pixels under the cursor again from the front (or back) surface after
    // something else, a movie frame, was drawn there. The cursor keeps no background
    // of its own until it draws itself.
    void RecaptureBackground(bool /*front*/) {}
    // Stops the drawing thread and frees the cursors.
    void Shutdown();
    bool IsLoaded() const { return m_loaded; }
    bool IsThreaded() const { return m_threaded; }
    // Which of the two cursor sets is loaded (true: the one for the screen target).
    bool UsesScreenSet() const { return m_screenSet; }
    // The cursor shape by index (0 default, 3 wait); kept until the cursor sets draw it.
    void SetCursor(int32_t index) { m_cursorIndex = index; }
    int32_t GetCursorIndex() const { return m_cursorIndex; }

private:
    friend void LoadCursorSet(bool threaded, CDirectInputMouse* mouse, int reserved, bool screenSet);
    mutable std::recursive_mutex m_lock;
    bool m_shown = false;
    bool m_loaded = false;
    bool m_threaded = false;
    bool m_screenSet = false;
    int32_t m_cursorIndex = 0;
};

// The one software cursor of the process.
CMouseCursor& GetMouseCursor();

// Sets the software cursor up (drawn by its own thread when threaded) and loads one
// of the two cursor sets. ReloadCursorSet shuts the cursor down first.
void LoadCursorSet(bool threaded, CDirectInputMouse* mouse, int reserved, bool screenSet);
void ReloadCursorSet(bool threaded, CDirectInputMouse* mouse, int reserved, bool screenSet);
