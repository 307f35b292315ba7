/*
 * Builds square stamps of values that fade with distance from a body and files them by owner in
 * blocks of 4 × 4 cells, so that one owner's share can be taken out again. Adding passes the
 * stamp's values to RaiseBlock; removing passes the maximum of the records left in a block to
 * SetBlock, so a stamp has to be removed at the position where it was added. A separate list
 * gathers obstacle cells, either merged one by one through a small hash table or filled from a
 * disc.
 */
#include "ai/Presence.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "ai/AIMap.h"

// Cells are half a world unit apart, with the centre at index (8, 8). A radius of 1 gives 48 at
// the centre, 16 four cells away along an axis and 0 from six cells on.
CPresenceStamp::CPresenceStamp(float stampRadius) : radius(stampRadius) {
    for (int32_t i = 0; i < kSide; ++i) {
        for (int32_t j = 0; j < kSide; ++j) {
            const double d = 0.5 * std::sqrt(double((i - 8) * (i - 8) + (j - 8) * (j - 8)));
            const int32_t value = RoundToInt(16.0 * (double(stampRadius) + 2.0 - d));
            values[size_t(i * kSide + j)] = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
    // An inverted range stands for a stamp without any value above 0; RemoveStamp tests for it.
    firstColumn = firstRow = kSide;
    lastColumn = lastRow = -1;
    for (int32_t row = 0; row < kSide; ++row) {
        for (int32_t column = 0; column < kSide; ++column) {
            if (At(column, row) == 0) continue;
            firstColumn = std::min(firstColumn, column), lastColumn = std::max(lastColumn, column);
            firstRow = std::min(firstRow, row), lastRow = std::max(lastRow, row);
        }
    }
}

const CPresenceStamp* GetPresenceStamp(float bodyRadius) {
    // Every stamp built stays until the program ends; the map never shrinks. It is
    // never destroyed, so worlds torn down at exit can still release their units.
    static auto& cache = *new std::map<int32_t, std::unique_ptr<CPresenceStamp>>;
    // The negated comparison makes NaN yield no stamp as well.
    if (!(bodyRadius > 0.2f)) return nullptr;
    // Radii share stamps by tenths, with one tenth added: 0.5 gives key 6 and a stamp of radius
    // 0.6.
    const int32_t key = RoundToInt(10.0 * double(std::min(bodyRadius, 1000.0f)) + 1.0);
    auto& stamp = cache[key];
    if (!stamp) stamp = std::make_unique<CPresenceStamp>(static_cast<float>(key * 0.1));
    return stamp.get();
}

// Drops the records without calling SetBlock, so cell values are not reset here. Block counts
// round up: a width of 10 needs 3 block columns.
void CPresenceLayer::Clear(int32_t width, int32_t height) {
    m_width = width;
    m_height = height;
    m_blocks.clear();
    m_blockColumns = std::max(0, (width + 3) / 4);
    m_heads.assign(size_t(m_blockColumns) * size_t(std::max(0, (height + 3) / 4)), -1);
    m_free = -1;
    m_freeCount = 0;
}

// The position is that of the stamp's first corner, not its centre, and may be negative: column −1
// gives offset 3 in block −1. The offset of up to 3 plus the stamp's side must fit the frame of
// 20.
void CPresenceLayer::AddStamp(uintptr_t owner, const CPresenceStamp& stamp, int32_t column, int32_t row) {
    // The values in a 20 × 20 frame aligned to whole blocks.
    std::array<uint8_t, 400> frame{};
    const int32_t ox = column & 3, oy = row & 3;
    for (int32_t r = 0; r < CPresenceStamp::kSide; ++r)
        for (int32_t c = 0; c < CPresenceStamp::kSide; ++c)
            frame[size_t((r + oy) * 20 + c + ox)] = stamp.At(c, r);
    const int32_t bx0 = column >> 2, by0 = row >> 2;
    for (int32_t by = 0; by < 5; ++by) {
        for (int32_t bx = 0; bx < 5; ++bx) {
            std::array<uint8_t, 16> values{};
            bool any = false;
            for (int32_t i = 0; i < 16; ++i) {
                values[size_t(i)] = frame[size_t((4 * by + i / 4) * 20 + 4 * bx + i % 4)];
                any = any || values[size_t(i)] != 0;
            }
            const int32_t blockX = bx0 + bx, blockY = by0 + by;
            // Blocks without a value get no record, which lets RemoveStamp skip them.
            if (!any || !BlockInside(blockX, blockY)) continue;
            int32_t index = m_free;
            if (index >= 0) {
                m_free = m_blocks[size_t(index)].next;
                --m_freeCount;
            } else {
                if (m_blocks.size() == m_blocks.capacity()) m_blocks.reserve(m_blocks.size() + 1024);
                m_blocks.emplace_back();
                index = static_cast<int32_t>(m_blocks.size() - 1);
            }
            // Taken only after emplace_back, which may move the records.
            SBlock& block = m_blocks[size_t(index)];
            int32_t& head = Head(blockX, blockY);
            block.values = values;
            block.owner = owner;
            block.next = head;
            head = index;
            RaiseBlock(blockX, blockY, values.data());
        }
    }
}

// Needs no stamp: searches the 5 × 5 blocks a stamp at this corner can reach and takes out all the
// owner has there.
void CPresenceLayer::RemoveStamps(uintptr_t owner, int32_t column, int32_t row) {
    RemoveFromBlocks(owner, column >> 2, (column >> 2) + 4, row >> 2, (row >> 2) + 4);
}

void CPresenceLayer::RemoveStamp(uintptr_t owner, const CPresenceStamp& stamp, int32_t column, int32_t row) {
    // A stamp cell (c, r) lies in block ((column + c) >> 2, (row + r) >> 2), as AddStamp files it.
    if (stamp.firstColumn > stamp.lastColumn) return;
    // For column 5 and used stamp columns 2..14 this visits block columns 1 to 4, where
    // RemoveStamps would visit 1 to 5.
    RemoveFromBlocks(owner, (column + stamp.firstColumn) >> 2, (column + stamp.lastColumn) >> 2,
                     (row + stamp.firstRow) >> 2, (row + stamp.lastRow) >> 2);
}

void CPresenceLayer::RemoveFromBlocks(uintptr_t owner, int32_t bx0, int32_t bx1, int32_t by0, int32_t by1) {
    for (int32_t blockY = by0; blockY <= by1; ++blockY) {
        for (int32_t blockX = bx0; blockX <= bx1; ++blockX) {
            if (!BlockInside(blockX, blockY)) continue;
            std::array<uint8_t, 16> rest{};
            bool removed = false;
            // Walking by a pointer to the link lets the first record and later ones be unlinked
            // alike.
            int32_t* link = &Head(blockX, blockY);
            while (*link >= 0) {
                SBlock& block = m_blocks[size_t(*link)];
                if (block.owner == owner) {
                    // Saved before the link is overwritten. The link pointer then stays put, as it
                    // already leads to the next record.
                    const int32_t index = *link;
                    *link = block.next;
                    block.next = m_free;
                    m_free = index;
                    ++m_freeCount;
                    removed = true;
                    continue;
                }
                for (size_t i = 0; i < 16; ++i) rest[i] = std::max(rest[i], block.values[i]);
                link = &block.next;
            }
            if (removed) SetBlock(blockX, blockY, rest.data());
        }
    }
}

// Tells what removing the owner's stamps would leave in the cell, without changing anything: with
// 48 from the owner and 16 from another the result is 16, and 0 if nobody else stamped the block.
uint8_t CPresenceLayer::ValueWithout(uintptr_t owner, int32_t column, int32_t row, uint8_t current) const {
    const int32_t blockX = column >> 2, blockY = row >> 2;
    if (!BlockInside(blockX, blockY)) return current;
    // A block the owner stamped is rewritten from the other stamps; any other keeps its cells.
    const size_t at = size_t((row & 3) * 4 + (column & 3));
    uint8_t rest = 0;
    bool stamped = false;
    for (int32_t link = Head(blockX, blockY); link >= 0; link = m_blocks[size_t(link)].next) {
        const SBlock& block = m_blocks[size_t(link)];
        if (block.owner == owner) {
            stamped = true;
        } else {
            rest = std::max(rest, block.values[at]);
        }
    }
    return stamped ? rest : current;
}

// The buckets are reset only if Find has run since the last reset.
void CSpanBuildList::Clear() {
    m_entries.clear();
    if (m_bucketsUsed) m_buckets.fill(-1);
    m_bucketsUsed = false;
}

// The returned pointer holds until the next Add, which may move the entries.
CSpanBuildList::SEntry* CSpanBuildList::Find(int32_t column, int32_t row) {
    m_bucketsUsed = true;
    for (int32_t i = m_buckets[size_t((column + row) & 15)]; i >= 0; i = m_entries[size_t(i)].next) {
        if (m_entries[size_t(i)].column == column && m_entries[size_t(i)].row == row)
            return &m_entries[size_t(i)];
    }
    return nullptr;
}

// Find must have run first, as it sets the flag without which Clear would leave stale indices in
// the buckets.
CSpanBuildList::SEntry& CSpanBuildList::Add(const SEntry& entry) {
    int32_t& head = m_buckets[size_t((entry.column + entry.row) & 15)];
    m_entries.push_back(entry);
    m_entries.back().next = head;
    head = static_cast<int32_t>(m_entries.size() - 1);
    return m_entries.back();
}

// Keeps the highest top and the lowest kind and grade of a cell. A new entry's bottom is the
// largest int, so the first MergeBottom replaces it.
void CSpanBuildList::MergeTop(int32_t column, int32_t row, int32_t top, uint8_t kind, uint8_t grade) {
    if (SEntry* entry = Find(column, row)) {
        entry->top = std::max(entry->top, top);
        entry->kind = std::min(entry->kind, kind);
        entry->grade = std::min(entry->grade, grade);
        return;
    }
    Add({column, row, 2147483647, top, kind, grade, 0, -1});
}

// An existing entry keeps its kind and grade. A new one starts with top 0, which a later MergeTop
// can only raise.
void CSpanBuildList::MergeBottom(int32_t column, int32_t row, int32_t bottom, uint8_t kind, uint8_t grade) {
    if (SEntry* entry = Find(column, row)) {
        entry->bottom = std::min(entry->bottom, bottom);
        return;
    }
    Add({column, row, bottom, 0, kind, grade, 0, -1});
}

// Replaces the list with the map cells strictly nearer than reach, measured in cells. These
// entries are not linked into the buckets, so Find does not see them.
void CSpanBuildList::AddDiscCells(const CAIMap& map, const CVector& centre, float reach, const CVector* cut,
                                  float halfWidth) {
    Clear();
    const double d = reach, cx = 2.0 * centre.x, cy = 2.0 * centre.y;
    if (!std::isfinite(d) || !std::isfinite(cx) || !std::isfinite(cy)) return;
    // Keeps the conversions to int below in range; such input leaves the list empty.
    if (std::abs(cx) + d > 1e6 || std::abs(cy) + d > 1e6) return;
    const int32_t x0 = std::max(RoundToInt(cx - d) - 1, 0);
    const int32_t x1 = std::min(RoundToInt(cx + d) + 1, map.GetWidth() - 1);
    const int32_t y0 = std::max(RoundToInt(cy - d) - 1, 0);
    const int32_t y1 = std::min(RoundToInt(cy + d) + 1, map.GetHeight() - 1);
    const double lineLength = cut ? std::sqrt(double(cut->x) * cut->x + double(cut->y) * cut->y) : 0;
    for (int32_t m = y0; m <= y1; ++m) {
        for (int32_t i = x0; i <= x1; ++i) {
            if ((cx - i) * (cx - i) + (cy - m) * (cy - m) >= d * d) continue;
            // The cross product over the line length is the signed distance from the line through
            // the centre along cut, and only one side is trimmed: with cut (1, 0) and halfWidth
            // 0.5, cells with cy − m of 2 or more are dropped. A cut of zero length keeps no cell.
            if (cut && !(lineLength > 0 &&
                         (cut->x * (cy - m) - cut->y * (cx - i)) / (lineLength * (2.0 * halfWidth + 1)) < 1))
                continue;
            m_entries.push_back({i, m, 0, 1, 3, 3, 0, -1});
        }
    }
}

// The radius in cells plus one: radius 1 keeps cells nearer than 3.
void CSpanBuildList::AddDisc(const CAIMap& map, const CVector& centre, float radius) {
    AddDiscCells(map, centre, 2.0f * radius + 1.0f, nullptr, 0);
}

// The vector's length sets the reach, and its x and y give the line of the cut.
void CSpanBuildList::AddCutDisc(const CAIMap& map, const CVector& centre, float halfWidth,
                                const CVector& vector) {
    AddDiscCells(map, centre, 2.0f * vector.Length() + 1.0f, &vector, halfWidth);
}

// The bounds are inclusive; for an empty list the arguments stay untouched.
bool CSpanBuildList::Bounds(int32_t& x0, int32_t& x1, int32_t& y0, int32_t& y1) const {
    if (m_entries.empty()) return false;
    x0 = y0 = 2147483647;
    x1 = y1 = -2147483647;
    for (const SEntry& e : m_entries) {
        x0 = std::min(x0, e.column), x1 = std::max(x1, e.column);
        y0 = std::min(y0, e.row), y1 = std::max(y1, e.row);
    }
    return true;
}
