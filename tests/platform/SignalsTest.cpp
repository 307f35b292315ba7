#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/Signals.h"

using namespace platform;

namespace {

std::atomic<int> g_seenByPrevious{0};
void PreviousHandler(int signal) {
    g_seenByPrevious = signal;
}

// Sets a disposition for the life of the object and puts the one before back.
class CDisposition {
public:
    CDisposition(int signal, void (*handler)(int)) : m_signal(signal) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, &m_saved);
    }
    ~CDisposition() { ::sigaction(m_signal, &m_saved, nullptr); }
    CDisposition(const CDisposition&) = delete;
    CDisposition& operator=(const CDisposition&) = delete;

private:
    int m_signal;
    struct sigaction m_saved {};
};

void (*CurrentHandler(int signal))(int) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

} // namespace

TEST(StopSignals, EachSignalBecomesARequestAndThePreviousDispositionReturns) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        CDisposition previous(signal, &PreviousHandler);
        g_seenByPrevious = 0;
        {
            CStopSignals guard;
            ASSERT_EQ(::raise(signal), 0); // the process lives on
            EXPECT_EQ(TakeStopSignal(), signal) << SignalName(signal);
            EXPECT_EQ(TakeStopSignal(), 0); // taken once
            EXPECT_EQ(g_seenByPrevious, 0);
        }
        EXPECT_EQ(CurrentHandler(signal), &PreviousHandler) << SignalName(signal);
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_EQ(g_seenByPrevious, signal);
        EXPECT_EQ(TakeStopSignal(), 0);
    }
}

TEST(StopSignals, IgnoredSignalsStayIgnoredAndOldRequestsAreDropped) {
    {
        CStopSignals earlier;
        ASSERT_EQ(::raise(SIGTERM), 0); // never taken
    }
    CDisposition ignored(SIGINT, SIG_IGN);
    CStopSignals guard;
    EXPECT_EQ(TakeStopSignal(), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(TakeStopSignal(), 0);
    EXPECT_EQ(CurrentHandler(SIGINT), SIG_IGN);
}

// A shutdown that hangs can still be ended: the second signal acts as it would
// without the guard.
TEST(StopSignalsDeathTest, ASecondSignalEndsTheProcess) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EXIT(
            {
                CDisposition normal(signal, SIG_DFL);
                CStopSignals guard;
                ::raise(signal);
                if (TakeStopSignal() != signal) std::_Exit(3);
                ::raise(signal);
                std::_Exit(0);
            },
            testing::KilledBySignal(signal), "")
            << SignalName(signal);
    }
}

// A write to a connection whose far end is gone fails with EPIPE while the object lives
// (the display's connection, when the X server goes); the disposition before returns.
TEST(StopSignals, ABrokenConnectionIsAFailedWriteNotTheEndOfTheProcess) {
    CDisposition previous(SIGPIPE, SIG_DFL);
    {
        CStopSignals stopSignals;
        int ends[2] = {-1, -1};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        ::close(ends[1]);
        const char byte = 0;
        EXPECT_EQ(::write(ends[0], &byte, 1), -1);
        EXPECT_EQ(errno, EPIPE);
        ::close(ends[0]);
    }
    EXPECT_EQ(CurrentHandler(SIGPIPE), SIG_DFL);
}
