#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

// The process-wide ISAAC generator (256-word state). Seeded once from the
// system's entropy source, then every draw costs a decrement and an array read.
class CIsaacRandom {
public:
    static constexpr int kSize = 256;
    // Fills the 1024 bytes of seed material; false when it could not.
    using SeedSource = std::function<bool(std::span<uint8_t>)>;

    // The generator most random decisions draw from.
    static CIsaacRandom& Global();

    // Gathers seed material from the entropy source and initialises; does nothing
    // once initialised.
    void Seed();
    // The same with a given source and the value the runtime's rand is seeded
    // with. Attempts that fail or give all-zero material are repeated.
    void Seed(const SeedSource& source, uint32_t randSeed);
    // The standard initialisation with the given results array as seed material;
    // does nothing once initialised.
    void SeedWithResults(std::span<const uint32_t, kSize> material);

    uint32_t Next() {
        if (m_remaining > 0) return m_results[static_cast<size_t>(--m_remaining)];
        Refill();
        m_remaining = kSize - 1;
        return m_results[kSize - 1];
    }
    // One round of the generator: 256 new results.
    void Refill();

    bool IsInitialised() const { return m_initialised != 0; }
    // Back to the unseeded state (for tests and a fresh start).
    void Clear();

private:
    void Initialise();

    uint32_t m_initialised = 0;
    int32_t m_remaining = 0;
    std::array<uint32_t, kSize> m_results{};
    std::array<uint32_t, kSize> m_memory{};
    uint32_t m_a = 0;
    uint32_t m_b = 0;
    uint32_t m_c = 0;
};
