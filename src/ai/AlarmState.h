#pragma once

#include <cstdint>

// A unit's alarm record: how alarmed the unit is and since when. The unit server
// part keeps one, resets it with the part and ticks it with the unit; the levels
// and their rules come with the unit AI.
class CAlarmState {
public:
    void Reset() {
        m_level = 0;
        m_ticks = 0;
    }
    void Tick() { ++m_ticks; }
    int32_t GetLevel() const { return m_level; }
    void SetLevel(int32_t level) { m_level = level; }
    int32_t GetTicks() const { return m_ticks; }

private:
    int32_t m_level = 0;
    int32_t m_ticks = 0;
};
