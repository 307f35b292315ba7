#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "platform/Process.h"
#include "platform/Signals.h"

using namespace platform;

namespace {

TEST(HelperProcess, TheWorkRunsInAChildAndItsAnswerComesBack) {
    EXPECT_EQ(RunInHelperProcess([] { return 42; }), 42);
    EXPECT_EQ(RunInHelperProcess([] { return IsHelperProcess() ? 1 : 0; }), 1);
    EXPECT_FALSE(IsHelperProcess());
}

// A stop signal taken by another thread of the program, while the helper works, ends the
// helper and the wait; the request stays for the program to take.
TEST(HelperProcess, AStopSignalTakenByAnotherThreadEndsTheWork) {
    CStopSignals guard;
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    std::thread signaller([&] {
        char byte = 0;
        if (::read(started[0], &byte, 1) == 1) ::raise(SIGTERM);
    });
    const std::optional<int> answer = RunInHelperProcess([&] {
        if (::write(started[1], "w", 1) != 1) return 1;
        for (;;) ::pause();
    });
    signaller.join();
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(TakeStopSignal(), SIGTERM);
    // The helper is gone: nothing but this process holds the pipe's end any more.
    ::close(started[1]);
    char byte = 0;
    EXPECT_EQ(::read(started[0], &byte, 1), 0);
    ::close(started[0]);
}

} // namespace
