#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

// The ground the local player's heroes have seen in the current zone: half-unit cells,
// as the AI map counts them, kept in blocks of 64 x 64 cells made as the heroes reach
// them, so that a zone of any size costs only what was walked.
class CFogOfWar {
public:
    static constexpr float kCellSize = 0.5f;
    // Beyond any view range the packed statistics can give.
    static constexpr float kMaxRadius = 1024.0f;
    // Positions farther out than this open nothing.
    static constexpr float kFarCoordinate = 1.0e8f;

    // Opens every cell whose centre lies within the radius of (x, y).
    void Reveal(float x, float y, float radius);
    bool IsRevealed(float x, float y) const;
    size_t CountRevealed() const;
    void Clear() { m_blocks.clear(); }

private:
    static constexpr int32_t kBlockCells = 64;
    using CBlock = std::array<uint64_t, kBlockCells>; // one word per row, bit = column

    static int64_t BlockKey(int32_t blockColumn, int32_t blockRow);
    // Opens the columns first..last of one row.
    void OpenSpan(int32_t row, int32_t first, int32_t last);

    std::unordered_map<int64_t, CBlock> m_blocks;
};
