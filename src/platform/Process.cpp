#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/Signals.h"

namespace platform {
namespace {

std::atomic<bool> g_helper{false};

// In a helper whose caller went away: its whole process group goes, the work's own
// children too (a box a library shows from a process of its own).
void OnCallerGone(int /*signal*/) {
    ::kill(0, SIGKILL);
    ::_exit(1);
}

[[noreturn]] void RunHelper(const std::function<int()>& work, int answerEnd, pid_t caller,
                            const sigset_t& callerMask) {
    g_helper = true;
    ::setpgid(0, 0);
    struct sigaction gone {};
    gone.sa_handler = &OnCallerGone;
    sigemptyset(&gone.sa_mask);
    ::sigaction(SIGTERM, &gone, nullptr);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(SIGINT, &plain, nullptr);
    ::sigaction(SIGHUP, &plain, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The caller may have gone before the line above.
    if (::getppid() != caller) ::_exit(1);
    sigset_t mask = callerMask;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&mask, signal);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    const int answer = work();
    const bool told = ::write(answerEnd, &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
    ::_exit(told ? 0 : 1);
}

} // namespace

void ExitProcess(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

bool IsHeadless() {
    const char* forced = std::getenv("ZEMBRITH_HEADLESS");
    if (forced && *forced && std::strcmp(forced, "0") != 0) return true;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return !(display && *display) && !(wayland && *wayland);
}

bool IsHelperProcess() {
    return g_helper.load();
}

std::optional<int> RunInHelperProcess(const std::function<int()>& work) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return work();
    // The stop signals wait while the child starts, and reach the wait below only
    // inside it: one that came before is seen by the look that precedes the wait.
    const sigset_t stops = StopSignalSet();
    sigset_t callerMask;
    ::pthread_sigmask(SIG_BLOCK, &stops, &callerMask);
    // Output still buffered would be written twice, by each process.
    std::fflush(nullptr);
    const pid_t caller = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        RunHelper(work, ends[1], caller, callerMask);
    }
    ::close(ends[1]);
    if (child < 0) {
        ::close(ends[0]);
        ::pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
        return work();
    }
    ::setpgid(child, child);
    sigset_t waitMask = callerMask;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&waitMask, signal);
    std::optional<int> answer;
    // Another thread of the program may take a stop signal meant for the process and
    // leave this wait undisturbed: the flag is looked at now and then too.
    const timespec look{0, 100'000'000};
    while (PeekStopSignal() == 0) {
        pollfd entry{ends[0], POLLIN, 0};
        const int ready = ::ppoll(&entry, 1, &look, &waitMask);
        if ((ready < 0 && errno == EINTR) || ready == 0) continue;
        if (ready < 0) break;
        int value = 0;
        ssize_t got;
        do {
            got = ::read(ends[0], &value, sizeof value);
        } while (got < 0 && errno == EINTR);
        if (got == static_cast<ssize_t>(sizeof value)) answer = value;
        break;
    }
    ::close(ends[0]);
    // Nothing the child started outlives it. Its group cannot be another's yet: the
    // child stays unreaped until the wait below.
    ::kill(-child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    return answer;
}

} // namespace platform
