#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/IsaacRandom.h"

// Seeds the process-wide generator with material derived from one number, so that a
// test's draws are the same on every run.
inline void SeedGlobalRandom(uint32_t seed) {
    std::array<uint32_t, CIsaacRandom::kSize> material{};
    for (size_t i = 0; i < material.size(); ++i) material[i] = seed * 2654435761u + static_cast<uint32_t>(i);
    CIsaacRandom::Global().Clear();
    CIsaacRandom::Global().SeedWithResults(material);
}
