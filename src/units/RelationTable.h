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
    // 0 allied, 1 neutral, 2 enemy: sets side a's view of side b. Sides outside
    // 0..31 are ignored.
    void SetRelation(int a, int b, int relation, bool refresh);
    // Side a's view of side b: 0 allied, 2 enemy, 1 otherwise (also outside 0..31).
    int GetRelation(int a, int b) const;

private:
    std::array<uint32_t, kSides> m_allied{};
    std::array<uint32_t, kSides> m_hostile{};
};
