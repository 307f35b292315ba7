#pragma once

#include <signal.h>

#include <array>
#include <string>

namespace platform {

// While one of these lives, SIGINT, SIGTERM and SIGHUP ask the program to stop instead of
// ending it: the handler only records the signal, and the window's message pump
// turns the request into a close of the window, so the game ends as when its
// window is closed (settings saved). The handler resets its signal to the default,
// so a second one ends a shutdown that got stuck. A signal that was ignored when
// the object was made stays ignored; the previous dispositions return when it goes.
// SIGPIPE is ignored meanwhile: a write to a connection whose far end went (the X
// server's, when the display is lost) fails with EPIPE for its caller to report,
// instead of ending the game without a word.
class CStopSignals {
public:
    CStopSignals();
    ~CStopSignals();
    CStopSignals(const CStopSignals&) = delete;
    CStopSignals& operator=(const CStopSignals&) = delete;

private:
    struct SSaved {
        int signal = 0;
        bool installed = false;
        struct sigaction previous {};
    };
    std::array<SSaved, 3> m_saved;
    struct sigaction m_pipe {};
    bool m_pipeIgnored = false;
};

// The signal that asked to stop and was not taken yet, or 0; taking it clears it.
int TakeStopSignal();
// The same without taking it: a wait that must end early looks, the game takes it.
int PeekStopSignal();
// SIGINT, SIGTERM and SIGHUP, the signals that ask the program to stop.
sigset_t StopSignalSet();
// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
std::string SignalName(int signal);

} // namespace platform
