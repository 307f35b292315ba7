#pragma once

#include <cstdint>

// The C runtime's simple generator, kept because its sequence is observable
// (manager keys, scrambled strings in map files, many game draws).
// state = state * 214013 + 2531011; the value is bits 16..30 (0..32767).
class CCrtRandom {
public:
    static constexpr int kRandMax = 32767;

    explicit CCrtRandom(uint32_t seed = 1) : m_state(seed) {}
    void Seed(uint32_t seed) { m_state = seed; }
    int Next() {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7FFF);
    }
    uint32_t State() const { return m_state; }

private:
    uint32_t m_state;
};

// The process-wide generator that stands for the runtime's `rand` and `srand`.
CCrtRandom& GlobalCrtRandom();
inline int CrtRand() {
    return GlobalCrtRandom().Next();
}
inline void CrtSrand(uint32_t seed) {
    GlobalCrtRandom().Seed(seed);
}
