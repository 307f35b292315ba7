#pragma once

#include <cstdint>
#include <string_view>

class CStream;
class CUnit;
class CUnitServer;

// A unit's alarm cries. Each tick the highest cry requested for the unit is voiced
// unless an ally nearby already voiced one at least as high; a voiced cry is then
// relayed to the allies near the unit for a fixed time, so a group answers a shared
// event with one voice.
class CAlarmState {
public:
    static constexpr int32_t kRelayTicks = 20;
    static constexpr size_t kSavedSize = 16;

    // The trace text that completes a voiced cry's line, and the unit notice code
    // sent with it (0 none).
    static std::string_view GetCryText(int32_t level);
    static uint32_t GetNoticeCode(int32_t level);

    void Reset() { *this = CAlarmState{}; }
    void Raise(int32_t level) {
        if (level > m_requested) m_requested = level;
    }
    // A kill by the unit: a killer outside any party that kills a party's unit cries 9;
    // a party's killer tells its own player instead (notice 48).
    static void OnKill(CUnitServer& killer, const CUnit& victim);
    // Once per server tick, before the AI controller's tick.
    void Update(CUnitServer& owner);
    int32_t GetLevel() const { return m_current; }
    int32_t GetHeardLevel() const { return m_heard; }
    int32_t GetRequestedLevel() const { return m_requested; }
    int32_t GetRelayTicks() const { return m_relayTicks; }
    // A level relayed by a nearby ally.
    void Hear(int32_t level) {
        if (level > m_heard) m_heard = level;
    }

    void Save(CStream& stream) const;
    // Reads the four fields; a short stream fails and leaves the state reset.
    [[nodiscard]] bool Load(CStream& stream);

private:
    int32_t m_heard = 0;
    int32_t m_requested = 0;
    int32_t m_current = 0;
    int32_t m_relayTicks = 0;
};
