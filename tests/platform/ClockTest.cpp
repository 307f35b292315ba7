/*
 * Checks the replaceable clock behind TimeGetTime, GetTickCount and Sleep. A test installs a
 * manual clock through a scoped guard, moves time by advancing or sleeping, and gets the previous
 * clock back when the guard goes out of scope.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

using namespace platform;

TEST(Clock, ManualClockWrapsAndDifferencesStayUnsigned) {
    // The start is 16 short of the 32-bit wrap, so advancing by 0x20 lands on 0x10.
    CManualClock clock(0xFFFFFFF0u);
    CScopedClock installed(clock);
    const uint32_t before = TimeGetTime();
    clock.Advance(0x20);
    const uint32_t after = TimeGetTime();
    EXPECT_EQ(after, 0x10u);
    EXPECT_EQ(after - before, 0x20u);
    EXPECT_EQ(GetTickCount(), after);
}

TEST(Clock, SleepsAdvanceAManualClockWithoutWaiting) {
    CManualClock clock(1000);
    {
        CScopedClock installed(clock);
        Sleep(50);
        Sleep(100);
        Sleep(0);
        EXPECT_EQ(TimeGetTime(), 1150u);
    }
    EXPECT_EQ(clock.SleptMilliseconds(), 150u);
    EXPECT_EQ(clock.SleepCount(), 3u);
    clock.Set(5);
    EXPECT_EQ(clock.Milliseconds(), 5u);
}

TEST(Clock, ScopedClocksNestAndRestore) {
    CManualClock outer(10);
    CManualClock inner(20);
    IClock* system = &GetClock();
    {
        CScopedClock a(outer);
        EXPECT_EQ(TimeGetTime(), 10u);
        {
            CScopedClock b(inner);
            EXPECT_EQ(TimeGetTime(), 20u);
        }
        EXPECT_EQ(TimeGetTime(), 10u);
    }
    EXPECT_EQ(&GetClock(), system);
}

TEST(Clock, SystemClockDoesNotRunBackwards) {
    CSystemClock clock;
    const uint32_t first = clock.Milliseconds();
    const uint32_t second = clock.Milliseconds();
    // A step back of 1 would give 0xFFFFFFFF, so a difference in the lower half means forward or
    // equal.
    EXPECT_LT(second - first, 0x80000000u);
}
