#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Alliances and hostilities of the 32 sides.
class CRelationTable {
public:
    static constexpr int kSides = 32;

    // Every side allied only with itself, no hostility.
    void Reset();
    uint32_t GetAlliedMask(int side) const;
    // The hostile mask of a side; −1 (all bits) outside 0..31.
    uint32_t GetHostileMask(int side) const;

private:
    std::array<uint32_t, kSides> m_allied{};
    std::array<uint32_t, kSides> m_hostile{};
};
