#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/Process.h"
#include "platform/SdlWindow.h"
#include "platform/Window.h"
#include "platform/X11Connection.h"
#include "support/XvfbDisplay.h"

using namespace platform;

namespace {

// The few Xlib calls a test makes on a connection of its own, through the library
// SDL loads.
struct SXlib {
    using OpenDisplay = void* (*)(const char*);
    using Sync = int (*)(void*, int);
    using DestroyWindow = int (*)(void*, unsigned long);

    void* library = ::dlopen("libX11.so.6", RTLD_LAZY);
    OpenDisplay open = library ? reinterpret_cast<OpenDisplay>(::dlsym(library, "XOpenDisplay")) : nullptr;
    Sync sync = library ? reinterpret_cast<Sync>(::dlsym(library, "XSync")) : nullptr;
    DestroyWindow destroyWindow =
        library ? reinterpret_cast<DestroyWindow>(::dlsym(library, "XDestroyWindow")) : nullptr;
};

bool XvfbInstalled() {
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        if (::access((folders.substr(start, end - start) + "/Xvfb").c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The cases fork the test program as it stands ("fast") while it runs no thread but this
// one, as in the entry of their own that runs only these tests: such a fork copies no lock
// another thread holds, and spares each case a fresh start of the sanitized program.
// Beside other threads (a whole run of the program) each case starts the program anew.
void ChooseDeathTestStyle() {
    size_t threads = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
         task.increment(error))
        ++threads;
    GTEST_FLAG_SET(death_test_style, threads == 1 && !error ? "fast" : "threadsafe");
}

// Stands for the game's ending: it would save the settings and tell the end line.
void TestEnding() {
    std::fputs("the run's ending ran\n", stderr);
    ExitProcess(1);
}

// What a case in a child process came to: its exit code and a line for standard error.
struct SOutcome {
    int exitCode;
    std::string text;
};

// Where the display goes away, and what the program does next.
enum class EStep {
    BeforeVideo,           // before SDL connects: no window, nothing ends
    BeforeWindow,          // SDL's connection made, then the window asked for
    WindowMadeCarryOn,     // the window's own connection, found by a probe
    WindowMadeEndOnBreak,  // the same probe while a break must end the run
    WindowMadeEndOnFault,  // the same probe while only a fault ends the run
    WindowMadeOtherThread, // the window's connection, found by another thread's call
    OtherConnection,       // a connection the window does not watch
    ProtocolError,         // no break: a request the server refuses
};

struct SCase {
    const char* name;
    EStep step;
    bool endingSet;
    int exitCode;
    const char* stderrPattern; // a regular expression
};

std::unique_ptr<CWindow> MakeGlWindow(std::string* error) {
    return CreateSdlWindow({"Zembrith", 320, 200, false, true}, nullptr, error);
}

// Runs one case on the child's display; the cases that break the connection kill
// the display first (the run's ending exits from inside Xlib).
SOutcome RunCase(const SCase& c, CXvfbDisplay& xvfb) {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    SetX11DisplayLostEnding(c.endingSet ? &TestEnding : nullptr);
    const SXlib xlib;
    std::string error;
    switch (c.step) {
    case EStep::BeforeVideo: {
        xvfb.Kill();
        // Another test running at the same time may start its own server on the
        // freed number at once: the display the game is given is one no server
        // here takes.
        setenv("DISPLAY", ":65000", 1);
        auto window = MakeGlWindow(&error);
        return {0, window ? "a window without a display" : "no window: " + error};
    }
    case EStep::BeforeWindow: {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return {0, std::string("no video: ") + SDL_GetError()};
        xvfb.Kill();
        auto window = MakeGlWindow(&error);
        return {0, window ? "carried on with a window" : "no window: " + error};
    }
    case EStep::WindowMadeCarryOn:
    case EStep::WindowMadeEndOnBreak:
    case EStep::WindowMadeEndOnFault: {
        auto window = MakeGlWindow(&error);
        if (!window) return {0, "no window: " + error};
        xvfb.Kill();
        if (c.step == EStep::WindowMadeEndOnBreak) {
            CX11EndOnBreak endOnBreak;
            window->IsDisplayLost(true);
            return {0, "carried on through a break"};
        }
        if (c.step == EStep::WindowMadeEndOnFault) {
            CX11EndOnFault endOnFault;
            if (!window->IsDisplayLost(true)) return {0, "the break went unnoticed"};
            window.release();
            return {0, "carried on through a break while faults end the run"};
        }
        if (!window->IsDisplayLost(true)) return {0, "the break went unnoticed"};
        SMessage message;
        const bool closing = window->PeekMessage(message, true) && message.message == WM_CLOSE &&
                             window->CloseCause() == CWindow::ECloseCause::DisplayLost;
        // The window is not taken down: that waits on the dead display.
        window.release();
        return {0, closing ? "carried on, closing the window" : "carried on without closing"};
    }
    case EStep::WindowMadeOtherThread: {
        auto window = MakeGlWindow(&error);
        if (!window) return {0, "no window: " + error};
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window->GetSdlWindow(), &info) || !xlib.sync) return {0, "no Xlib"};
        xvfb.Kill();
        std::thread([&] { window->IsDisplayLost(true); }).join();
        if (!window->IsDisplayLost()) return {0, "the break went unnoticed"};
        // A call that hung on the lock the other thread kept would end the child here.
        ::alarm(60);
        xlib.sync(info.info.x11.display, 0);
        window.release();
        return {0, "the main thread's call returned"};
    }
    case EStep::OtherConnection:
    case EStep::ProtocolError: {
        if (!InstallX11ErrorHandlers() || !xlib.open || !xlib.sync || !xlib.destroyWindow)
            return {0, "no Xlib"};
        void* display = xlib.open(xvfb.Display().c_str());
        if (!display) return {0, "no connection"};
        if (c.step == EStep::ProtocolError) {
            xlib.destroyWindow(display, 0x7FFFFFF);
        } else {
            xvfb.Kill();
        }
        xlib.sync(display, 0);
        return {0, "carried on"};
    }
    }
    return {0, "no such step"};
}

// The child's part: a display of its own, gone before the child ends (a server left
// running would hold the pipe the test reads the child's end from).
[[noreturn]] void RunCaseAndEnd(const SCase& c) {
    CXvfbDisplay xvfb;
    const SOutcome outcome = xvfb.Ok() ? RunCase(c, xvfb) : SOutcome{0, "no display: " + xvfb.Error()};
    xvfb.Kill();
    std::fputs((outcome.text + "\n").c_str(), stderr);
    ExitProcess(outcome.exitCode);
}

// Each place where the display can go away ends the process cleanly: through the
// run's ending (exit 1) where nothing can go on, never through Xlib's own exit
// handler, a crash or a hang; the window's own connection outside the making of the
// window and its context only marks the display lost, and the window closes.
TEST(X11ConnectionDeathTest, ABrokenDisplayEndsThroughTheRunsEnding) {
    if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    ChooseDeathTestStyle();
    const SCase cases[] = {
        {"gone before SDL connects", EStep::BeforeVideo, true, 0, "no window: "},
        {"gone between SDL's connection and the window", EStep::BeforeWindow, true, 1,
         "Lost the display :[0-9]+ \\(the connection to the X server broke\\).*\n.*the run's ending ran"},
        {"gone after the window was made", EStep::WindowMadeCarryOn, true, 0,
         "Lost the display :[0-9]+ .*closing the game.*\n.*carried on, closing the window"},
        {"gone while a break must end the run", EStep::WindowMadeEndOnBreak, true, 1,
         "Lost the display :[0-9]+ .*\n.*the run's ending ran"},
        {"gone while only a fault ends the run", EStep::WindowMadeEndOnFault, true, 0,
         "carried on through a break while faults end the run"},
        {"gone, found by another thread", EStep::WindowMadeOtherThread, true, 0,
         "the main thread's call returned"},
        {"another connection broken", EStep::OtherConnection, true, 1, "the run's ending ran"},
        {"another connection broken, no ending set", EStep::OtherConnection, false, 1,
         "Lost the display .*\n.*the settings are not saved"},
        {"a refused request", EStep::ProtocolError, true, 0,
         "refused a request \\(error 3, request 4\\.0\\); going on.*\n.*carried on"},
    };
    for (const SCase& c : cases)
        EXPECT_EXIT(RunCaseAndEnd(c), testing::ExitedWithCode(c.exitCode), c.stderrPattern) << c.name;
}

// Where a fault comes while the GL library works on the display.
enum class EFault {
    DisplayGoneInScope,      // the server hung up, Xlib has not noticed yet
    DisplayGoneBusError,     // the same, a SIGBUS
    DisplayAliveInScope,     // a crash of its own, the display answers
    DisplayGoneAfterScope,   // the making of the window is over
    NestedScopeDisplayGone,  // an inner scope ended, the outer one lives on
    DisplayGoneWhilePumping, // the window's events are read after the server went
    DisplayAliveWhilePumping,
};

struct SFaultCase {
    const char* name;
    EFault fault;
    int exitCode;
    const char* stderrPattern;
};

// The display of a fault case, ended before the child ends whichever way it ends.
CXvfbDisplay* g_faultCaseDisplay = nullptr;

// Stands for the handler that was there before: the sanitizer's, or the default crash.
void OnFaultBefore(int /*signal*/) {
    if (g_faultCaseDisplay) g_faultCaseDisplay->Kill();
    static const char kText[] = "the previous fault handler ran\n";
    (void)!::write(2, kText, sizeof(kText) - 1);
    ::_exit(42);
}

// A read that faults: a page without access, or a file mapping past the file's end.
void Fault(int signal) {
    void* page = MAP_FAILED;
    if (signal == SIGBUS) {
        std::FILE* file = std::tmpfile();
        if (file) page = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(file), 0);
    } else {
        page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    if (page == MAP_FAILED) return;
    (void)*static_cast<volatile char*>(page);
}

[[noreturn]] void RunFaultCaseAndEnd(const SFaultCase& c) {
    CXvfbDisplay xvfb;
    if (!xvfb.Ok()) {
        std::fputs(("no display: " + xvfb.Error() + "\n").c_str(), stderr);
        ExitProcess(0);
    }
    g_faultCaseDisplay = &xvfb;
    SetX11DisplayLostEnding(&TestEnding);
    struct sigaction before {};
    before.sa_handler = &OnFaultBefore;
    sigemptyset(&before.sa_mask);
    ::sigaction(SIGSEGV, &before, nullptr);
    ::sigaction(SIGBUS, &before, nullptr);
    const SXlib xlib;
    // A connection as the GL library holds it: made, then the server goes without
    // a word, and no call on it has found out yet.
    void* display = xlib.open ? xlib.open(xvfb.Display().c_str()) : nullptr;
    if (!display) {
        std::fputs("no connection\n", stderr);
        ExitProcess(0);
    }
    if (c.fault != EFault::DisplayAliveInScope && c.fault != EFault::DisplayAliveWhilePumping) xvfb.Kill();
    switch (c.fault) {
    case EFault::DisplayGoneInScope:
    case EFault::DisplayAliveInScope: {
        CX11EndOnBreak endOnBreak;
        Fault(SIGSEGV);
        break;
    }
    case EFault::DisplayGoneBusError: {
        CX11EndOnBreak endOnBreak;
        Fault(SIGBUS);
        break;
    }
    case EFault::DisplayGoneAfterScope: {
        {
            CX11EndOnBreak endOnBreak;
        }
        Fault(SIGSEGV);
        break;
    }
    case EFault::NestedScopeDisplayGone: {
        CX11EndOnBreak outer;
        { CX11EndOnBreak inner; }
        Fault(SIGSEGV);
        break;
    }
    case EFault::DisplayGoneWhilePumping:
    case EFault::DisplayAliveWhilePumping: {
        CX11EndOnFault endOnFault;
        Fault(SIGSEGV);
        break;
    }
    }
    xvfb.Kill();
    std::fputs("no fault\n", stderr);
    ExitProcess(0);
}

// The GL library may crash on a reply it never got before Xlib notices that the
// display went: while the window and its context are made, that ends the run as a
// lost display. Any other fault, and any fault outside that time, stays a crash for
// the handler that was there before.
TEST(X11ConnectionDeathTest, AFaultOnABrokenDisplayEndsThroughTheRunsEnding) {
    if (!XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
    ChooseDeathTestStyle();
    const SFaultCase cases[] = {
        {"display gone, fault while the window is made", EFault::DisplayGoneInScope, 1,
         "Lost the display :[0-9]+ \\(the connection to the X server broke\\).*\n.*the run's ending ran"},
        {"display gone, bus error while the window is made", EFault::DisplayGoneBusError, 1,
         "Lost the display :[0-9]+ .*\n.*the run's ending ran"},
        {"display answers, fault while the window is made", EFault::DisplayAliveInScope, 42,
         "the previous fault handler ran"},
        {"display gone, fault after the window was made", EFault::DisplayGoneAfterScope, 42,
         "the previous fault handler ran"},
        {"display gone, fault in an outer scope", EFault::NestedScopeDisplayGone, 1, "the run's ending ran"},
        {"display gone, fault while events are read", EFault::DisplayGoneWhilePumping, 1,
         "Lost the display :[0-9]+ .*\n.*the run's ending ran"},
        {"display answers, fault while events are read", EFault::DisplayAliveWhilePumping, 42,
         "the previous fault handler ran"},
    };
    for (const SFaultCase& c : cases)
        EXPECT_EXIT(RunFaultCaseAndEnd(c), testing::ExitedWithCode(c.exitCode), c.stderrPattern) << c.name;
}

} // namespace
