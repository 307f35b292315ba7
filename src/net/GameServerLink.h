#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

// The host link of a hosted game: its state, the leader its clients report, and the
// game-wide variables it keeps for every player.
class CGameServerLink {
public:
    // Open while the state is not negative.
    bool IsOpen() const { return m_state >= 0; }
    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }

    // The key reported by the first marked client connection, -1 when none.
    int32_t GetLeaderKey() const { return m_leaderKey; }
    void SetLeaderKey(int32_t key) { m_leaderKey = key; }

    // 0 when absent.
    float GetVariable(std::string_view name) const;
    // A non-zero value is stored with a new sequence number; 0 removes the variable.
    void SetVariable(std::string_view name, float value);
    // Stores the value only when it is greater than the stored one.
    void RaiseVariable(std::string_view name, float value);
    void DeleteVariable(std::string_view name);
    uint32_t GetSequence() const { return m_sequence; }

private:
    struct SVariable {
        float value = 0;
        uint32_t sequence = 0;
    };
    int32_t m_state = 0;
    int32_t m_leaderKey = -1;
    uint32_t m_sequence = 0;
    std::unordered_map<std::string, SVariable> m_variables;
};
