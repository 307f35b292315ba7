#pragma once

#include <string>

struct SDL_Window;
struct _XDisplay;

namespace platform {

// What the program does when its display goes away where it cannot carry on: it
// saves what it can (file I/O only), tells how the run ended and ends the process
// with exit code 1. It must not call into X or OpenGL, and must not return.
using X11DisplayLostEnding = void (*)();
void SetX11DisplayLostEnding(X11DisplayLostEnding ending);

// Installs the program's handlers of a broken X connection and of protocol errors
// in Xlib, for the whole process, instead of Xlib's defaults that print and call
// exit. Called before the first connection is opened, so that a display lost while
// SDL starts its video is ended by the program, not by Xlib. True when Xlib is there.
//
// A break then either ends the process through the lost-display ending, or (on the
// window's own connection outside a CX11EndOnBreak, with an Xlib that lets its
// handler return) only marks the connection lost, and the window closes the game.
bool InstallX11ErrorHandlers();

// Ends the process through the lost-display ending: the message goes to standard
// error first. Without an ending set, the settings are not saved. A helper process
// (RunInHelperProcess) ends at once and says nothing.
[[noreturn]] void EndForLostX11Display(const std::string& message);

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
    bool m_installed = false;
    std::string m_displayName;
};

// While one lives, a SIGSEGV or SIGBUS with a connection to an X server that the
// server hung up ends the run as a lost display; any other fault goes on to the
// handler that was there before (the sanitizer's, or the default crash). A break
// Xlib reports on the window's connection still only marks it lost. SDL's event
// code goes on after Xlib calls that failed on a connection that just broke and
// faults on what it never received (its focus handling reads a modifier map it did
// not get), so the window pumps its events under one. Made and ended on the main
// thread; the previous fault handlers and signal stack return when the last one ends.
class CX11EndOnFault {
public:
    CX11EndOnFault();
    ~CX11EndOnFault();
    CX11EndOnFault(const CX11EndOnFault&) = delete;
    CX11EndOnFault& operator=(const CX11EndOnFault&) = delete;
};

// While one lives, a break of any X connection ends the process at once through
// the lost-display ending. SDL and the GL library, while they make the window and
// its context, go on after Xlib calls that failed and then crash or use what they
// never received; nothing they started is worth finishing. The GL library may even
// fault on a reply it never got before Xlib notices the break: a SIGSEGV or SIGBUS
// while one lives, with a connection to an X server that the server hung up, ends
// the same way. Any other fault goes on to the handler that was there before (the
// sanitizer's, or the default crash). Made and ended on the main thread; the
// previous fault handlers and signal stack return when the last one ends.
class CX11EndOnBreak {
public:
    CX11EndOnBreak();
    ~CX11EndOnBreak();
    CX11EndOnBreak(const CX11EndOnBreak&) = delete;
    CX11EndOnBreak& operator=(const CX11EndOnBreak&) = delete;

private:
    CX11EndOnFault m_endOnFault;
};

// The display named by DISPLAY, for messages ("of the X server" when unset).
std::string X11DisplayName();
// What the user is told when the display goes away, one line.
std::string DescribeLostX11Display(const std::string& displayName);

} // namespace platform
