#include "platform/Signals.h"

#include <atomic>

namespace platform {
namespace {

// Written by the handler, so it must be lock-free to be safe there.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int signal) {
    g_stopSignal.store(signal);
}

} // namespace

CStopSignals::CStopSignals() {
    // A request left from before belongs to nobody.
    g_stopSignal.store(0);
    // SIGHUP comes when the terminal the game runs in is closed.
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (size_t i = 0; i < m_saved.size(); ++i) {
        SSaved& saved = m_saved[i];
        saved.signal = signals[i];
        if (::sigaction(saved.signal, nullptr, &saved.previous) != 0) continue;
        // An ignored signal was meant to be ignored (a background job of a script).
        if (!(saved.previous.sa_flags & SA_SIGINFO) && saved.previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = &OnStopSignal;
        sigemptyset(&action.sa_mask);
        // Restarted system calls keep blocking reads undisturbed; the reset lets a
        // second signal end the process as it would have without us.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        saved.installed = ::sigaction(saved.signal, &action, nullptr) == 0;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    m_pipeIgnored = ::sigaction(SIGPIPE, &ignore, &m_pipe) == 0;
}

CStopSignals::~CStopSignals() {
    for (SSaved& saved : m_saved) {
        if (saved.installed) ::sigaction(saved.signal, &saved.previous, nullptr);
    }
    if (m_pipeIgnored) ::sigaction(SIGPIPE, &m_pipe, nullptr);
}

int TakeStopSignal() {
    return g_stopSignal.exchange(0);
}

int PeekStopSignal() {
    return g_stopSignal.load();
}

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
    return set;
}

std::string SignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace platform
