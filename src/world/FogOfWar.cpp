#include "world/FogOfWar.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Floor division that keeps cells left of and below the origin in their own blocks.
int32_t FloorDiv(int32_t value, int32_t divisor) {
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

// Cell index of a coordinate, clamped so that a wild position cannot overflow it.
int32_t CellOf(float coordinate) {
    const float cell = std::floor(coordinate / CFogOfWar::kCellSize);
    return static_cast<int32_t>(std::clamp(cell, -1.0e9f, 1.0e9f));
}

} // namespace

int64_t CFogOfWar::BlockKey(int32_t blockColumn, int32_t blockRow) {
    return static_cast<int64_t>(blockRow) * (int64_t{1} << 32) + static_cast<uint32_t>(blockColumn);
}

void CFogOfWar::OpenSpan(int32_t row, int32_t first, int32_t last) {
    const int32_t blockRow = FloorDiv(row, kBlockCells);
    const auto rowInBlock = static_cast<size_t>(row - blockRow * kBlockCells);
    for (int32_t blockColumn = FloorDiv(first, kBlockCells); blockColumn <= FloorDiv(last, kBlockCells);
         ++blockColumn) {
        const int32_t base = blockColumn * kBlockCells;
        const int32_t from = std::max(first, base) - base;
        const int32_t to = std::min(last, base + kBlockCells - 1) - base;
        const uint64_t high = to == kBlockCells - 1 ? ~uint64_t{0} : (uint64_t{1} << (to + 1)) - 1;
        const uint64_t low = (uint64_t{1} << from) - 1;
        m_blocks[BlockKey(blockColumn, blockRow)][rowInBlock] |= high & ~low;
    }
}

void CFogOfWar::Reveal(float x, float y, float radius) {
    // Nothing is seen from no sight, or from a place no cell index can hold.
    if (!(radius > 0) || !(std::fabs(x) < kFarCoordinate) || !(std::fabs(y) < kFarCoordinate)) return;
    radius = std::min(radius, kMaxRadius);
    // A cell is seen when its centre lies within the radius: row by row, the span of
    // columns whose centres fall inside the circle.
    const float r2 = radius * radius;
    const int32_t firstRow = CellOf(y - radius), lastRow = CellOf(y + radius);
    for (int32_t row = firstRow; row <= lastRow; ++row) {
        const float dy = (static_cast<float>(row) + 0.5f) * kCellSize - y;
        if (dy * dy > r2) continue;
        const float half = std::sqrt(r2 - dy * dy);
        const auto first = static_cast<int32_t>(std::ceil((x - half) / kCellSize - 0.5f));
        const auto last = static_cast<int32_t>(std::floor((x + half) / kCellSize - 0.5f));
        if (first <= last) OpenSpan(row, first, last);
    }
}

bool CFogOfWar::IsRevealed(float x, float y) const {
    const int32_t column = CellOf(x), row = CellOf(y);
    const int32_t blockColumn = FloorDiv(column, kBlockCells), blockRow = FloorDiv(row, kBlockCells);
    const auto found = m_blocks.find(BlockKey(blockColumn, blockRow));
    if (found == m_blocks.end()) return false;
    const uint64_t word = found->second[static_cast<size_t>(row - blockRow * kBlockCells)];
    return (word >> (column - blockColumn * kBlockCells)) & 1;
}

size_t CFogOfWar::CountRevealed() const {
    size_t count = 0;
    for (const auto& [key, block] : m_blocks)
        for (uint64_t word : block) count += static_cast<size_t>(std::popcount(word));
    return count;
}
