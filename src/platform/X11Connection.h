#pragma once

#include <string>

struct SDL_Window;
struct _XDisplay;

namespace platform {

// Keeps a broken connection to the X server from ending the process inside Xlib,
// whose default is to call exit in the middle of a frame: the static destructors
// that exit runs then wait forever on the dead connection. While a guard lives,
// a break of the window's connection only marks it lost (Xlib's later calls on it
// return at once) and the window closes the game down. A window on another video
// driver gets no guard.
class CX11ConnectionGuard {
public:
    explicit CX11ConnectionGuard(SDL_Window* window);
    ~CX11ConnectionGuard();
    CX11ConnectionGuard(const CX11ConnectionGuard&) = delete;
    CX11ConnectionGuard& operator=(const CX11ConnectionGuard&) = delete;

    bool IsInstalled() const { return m_installed; }
    // The connection broke; the display must not be used any more.
    bool IsLost() const;
    // Asks the server for a round trip, so that a connection that broke unnoticed is
    // found lost now rather than inside a call that cannot cope (GL context creation).
    void Probe();
    // The display's name (":0"), for messages.
    const std::string& DisplayName() const { return m_displayName; }

private:
    void* m_library = nullptr;
    _XDisplay* m_display = nullptr;
    void* m_previousHandler = nullptr;
    bool m_installed = false;
    std::string m_displayName;
};

} // namespace platform
