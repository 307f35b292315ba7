/*
 * Routes time readings and sleeps through one atomic clock pointer, where null stands for the
 * built-in system clock. The free functions look the pointer up anew on each call, so a newly
 * installed clock takes effect at the next reading or sleep.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {
CSystemClock g_systemClock;
std::atomic<IClock*> g_clock{nullptr};
} // namespace

uint32_t CSystemClock::Milliseconds() {
    using namespace std::chrono;
    const auto since = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(since));
}

void CSystemClock::Sleep(uint32_t milliseconds) {
    // A zero sleep only gives other threads a turn and starts no timed wait.
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void CManualClock::Sleep(uint32_t milliseconds) {
    m_now += milliseconds;
    m_slept += milliseconds;
    ++m_sleeps;
}

IClock& GetClock() {
    IClock* clock = g_clock.load();
    return clock ? *clock : g_systemClock;
}

IClock* SetClock(IClock* clock) {
    return g_clock.exchange(clock);
}

uint32_t TimeGetTime() {
    return GetClock().Milliseconds();
}

uint32_t GetTickCount() {
    return GetClock().Milliseconds();
}

void Sleep(uint32_t milliseconds) {
    GetClock().Sleep(milliseconds);
}

} // namespace platform
