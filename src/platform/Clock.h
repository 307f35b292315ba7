#pragma once

#include <atomic>
#include <cstdint>

// The millisecond clock behind the game's timer and tick-count readings: a 32-bit
// count that wraps after about 49.7 days, read with unsigned differences. Sleeps go
// through the same clock so that tests can swap in a manual one.
namespace platform {

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t Milliseconds() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// Milliseconds of the system's monotonic clock (time since boot), truncated to 32 bits.
class CSystemClock final : public IClock {
public:
    uint32_t Milliseconds() override;
    void Sleep(uint32_t milliseconds) override;
};

// A clock that moves only when told to. A sleep advances it by the slept time at once.
class CManualClock final : public IClock {
public:
    explicit CManualClock(uint32_t start = 0) : m_now(start) {}
    uint32_t Milliseconds() override { return m_now.load(); }
    void Sleep(uint32_t milliseconds) override;

    void Set(uint32_t now) { m_now = now; }
    void Advance(uint32_t milliseconds) { m_now += milliseconds; }
    // Sum of every sleep asked for, and their number.
    uint64_t SleptMilliseconds() const { return m_slept.load(); }
    uint32_t SleepCount() const { return m_sleeps.load(); }

private:
    std::atomic<uint32_t> m_now;
    std::atomic<uint64_t> m_slept{0};
    std::atomic<uint32_t> m_sleeps{0};
};

// The process-wide clock; the system clock unless one was installed. The installed
// clock must outlive its installation.
IClock& GetClock();
// Installs a clock (null puts the system clock back) and answers the previous one.
IClock* SetClock(IClock* clock);

// Installs a clock for the lifetime of this object.
class CScopedClock {
public:
    explicit CScopedClock(IClock& clock) : m_previous(SetClock(&clock)) {}
    ~CScopedClock() { SetClock(m_previous); }
    CScopedClock(const CScopedClock&) = delete;
    CScopedClock& operator=(const CScopedClock&) = delete;

private:
    IClock* m_previous;
};

// The multimedia timer and the tick count: both read the process-wide clock.
uint32_t TimeGetTime();
uint32_t GetTickCount();
void Sleep(uint32_t milliseconds);

} // namespace platform
