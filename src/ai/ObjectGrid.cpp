/*
 * Files map objects into coarse square cells, units apart from the rest, and answers radius
 * queries over them. An object's flag and stored cell say where it is listed, and Insert, Remove
 * and Move keep these, the cell lists and the map's occupancy in step. Queries walk a shared table
 * of cell offsets, sorted by gap, and stop at the count that covers the radius. Each cell also
 * owns a pool of obstacle spans, linked by index and recycled through a free list. Resize must
 * supply the dimensions and map before objects can be inserted.
 */
#include "ai/ObjectGrid.h"

#include <algorithm>
#include <cmath>

#include "ai/AIMap.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"

namespace {

constexpr int32_t kSpiralReach = 10;
// With a reach of 10 this is 21 * 21 = 441 offsets; cells further out are not visited, however
// large the radius.
constexpr int32_t kSpiralSize = (2 * kSpiralReach + 1) * (2 * kSpiralReach + 1);

// The table, its distinct gaps with the count up to each, and the halving-search tree
// over the gaps.
struct SSpiralTable {
    std::array<SSpiralOffset, kSpiralSize> offsets{};
    std::vector<float> distances;
    std::vector<int32_t> counts;
    std::vector<float> tree;
    int32_t levels = 0;

    SSpiralTable() {
        struct SEntry {
            SSpiralOffset offset;
            int32_t squared;
        };
        std::vector<SEntry> entries;
        for (int32_t dy = -kSpiralReach; dy <= kSpiralReach; ++dy) {
            for (int32_t dx = -kSpiralReach; dx <= kSpiralReach; ++dx) {
                // The gap is the least distance in whole cells between two grid cells, wherever
                // the points lie inside them. Offsets of 0 and 1 both give 0, since neighbours
                // touch; (3, 2) gives 2 and 1, so 5 squared.
                const int32_t a = std::max(std::abs(dx) - 1, 0), b = std::max(std::abs(dy) - 1, 0);
                entries.push_back({{int16_t(dx), int16_t(dy)}, a * a + b * b});
            }
        }
        // Sorting on the integer square makes equal gaps compare exactly. The stable sort keeps
        // ties in scan order, which fixes the order in which queries return units.
        std::ranges::stable_sort(entries, {}, &SEntry::squared);
        for (size_t i = 0; i < entries.size(); ++i) {
            offsets[i] = entries[i].offset;
            const bool last = i + 1 == entries.size() || entries[i + 1].squared != entries[i].squared;
            if (!last) continue;
            distances.push_back(std::sqrt(static_cast<float>(entries[i].squared)));
            // Only the last entry of a run of equal gaps is recorded, so the count takes in the
            // whole run: gap 0 ends at 9 offsets, gap 1 at 21 and gap root 2 at 25.
            counts.push_back(static_cast<int32_t>(i + 1));
        }
        // The sentinel catches a radius beyond the largest real gap and maps it to the whole
        // table.
        distances.push_back(1.0e30f);
        counts.push_back(kSpiralSize);

        // There are 51 distinct gaps, so n is 52 with the sentinel and levels becomes 6, the first
        // power of two that holds them being 64.
        const int32_t n = static_cast<int32_t>(distances.size());
        while ((1 << levels) < n) ++levels;
        tree.assign(size_t(1) << levels, 1.0e30f);
        for (int32_t i = 0; i < levels; ++i) {
            for (int32_t j = 0; j < (1 << i); ++j) {
                const int32_t first = (i == levels ? 0 : (1 << (levels - i - 1)) - 1);
                // Node j of level i takes the middle of its share of the sorted gaps; the root
                // holds number 31. Indexes past the end are clamped to the sentinel, so the
                // unfilled part of the 64 behaves as infinitely far.
                const int32_t index = std::min(first + j * (1 << (levels - i)), n - 1);
                tree[size_t((1 << i) + j)] = distances[size_t(index)];
            }
        }
    }

    // Finds the first gap not below the radius and returns the count up to it, so the answer
    // rounds outward. Radius 0.5 and radius 1 both stop at gap 1 and give 21, while 0 gives 9.
    int32_t Count(float radius) const {
        int32_t b = 1;
        // Each level appends one bit to b, 1 for the right half. After the last level the leading
        // 1 is masked off and the rest is the index of the gap.
        for (int32_t i = 0; i < levels; ++i) b = 2 * b + (tree[size_t(b)] < radius ? 1 : 0);
        const int32_t k = b & ((1 << levels) - 1);
        return counts[size_t(std::min<int32_t>(k, int32_t(counts.size()) - 1))];
    }
};

const SSpiralTable& Spiral() {
    // Built on the first call and only read afterwards; the language makes this initialisation
    // happen once even with several threads.
    static const SSpiralTable table;
    return table;
}

bool IsUnit(const CMapObject* object) {
    return object->GetClassId() == CUnit::kClassId;
}

} // namespace

int32_t GetSpiralCount(float radius) {
    return Spiral().Count(radius);
}

// The span returned is the whole table, so callers must stop at count. The cache remembers one
// radius, compared exactly, and may be null.
std::span<const SSpiralOffset> GetSpiral(CSpiralCache* cache, float radius, int32_t& count) {
    if (cache && cache->radius == radius) {
        count = cache->count;
    } else {
        count = GetSpiralCount(radius);
        if (cache) *cache = {radius, count};
    }
    return Spiral().offsets;
}

void CObjectGrid::Resize(int32_t mapWidth, int32_t mapHeight, CAIMap* map) {
    // The division drops a strip narrower than one grid cell at the far edges, and points there
    // count as off the grid. Negative sizes become 0, which makes every lookup fail.
    m_width = std::max(mapWidth, 0) / kCellSize;
    m_height = std::max(mapHeight, 0) / kCellSize;
    m_map = map;
    m_insertions = 0;
    // Cells that survive the resize keep their lists; emptying them is the work of Clear.
    m_cells.resize(static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
}

// The objects themselves are not told: their flag and stored cell remain, which is why Contains
// looks into the list as well.
void CObjectGrid::Clear() {
    for (CObjectGridCell& cell : m_cells) {
        cell.others.clear();
        cell.units.clear();
        cell.spans.clear();
        // The free list holds indexes into spans, so it has to be emptied together with them.
        cell.freeSpan = -1;
    }
}

bool CObjectGrid::CellOf(const CVector& point, int32_t& column, int32_t& row) const {
    const int32_t x = CAIMap::CellIndex(point.x), y = CAIMap::CellIndex(point.y);
    // Truncation toward zero: cells −31..−1 still fall into grid column 0.
    column = x / kCellSize;
    row = y / kCellSize;
    return column >= 0 && row >= 0 && column < m_width && row < m_height;
}

CObjectGridCell* CObjectGrid::CellAt(int32_t column, int32_t row) {
    if (column < 0 || row < 0 || column >= m_width || row >= m_height) return nullptr;
    return &m_cells[static_cast<size_t>(row * m_width + column)];
}

std::vector<CMapObject*>& CObjectGrid::ListOf(CObjectGridCell& cell, const CMapObject* object) {
    return IsUnit(object) ? cell.units : cell.others;
}

bool CObjectGrid::Contains(const CMapObject* object) const {
    if (!(object->GetFlags() & ObjectFlag::kInObjectGrid)) return false;
    // The flag of an object that outlived a cleared grid is stale.
    const int32_t column = object->GetGridCellX() / kCellSize, row = object->GetGridCellY() / kCellSize;
    if (column < 0 || row < 0 || column >= m_width || row >= m_height) return false;
    const CObjectGridCell& cell = m_cells[static_cast<size_t>(row * m_width + column)];
    const auto& list = object->GetClassId() == CUnit::kClassId ? cell.units : cell.others;
    return std::ranges::find(list, object) != list.end();
}

bool CObjectGrid::Insert(CMapObject* object) {
    int32_t column = 0, row = 0;
    if (!object || Contains(object) || !m_map || !CellOf(object->GetPosition(), column, row)) return false;
    auto& list = ListOf(*CellAt(column, row), object);
    // Listed first and taken back if the map refuses the object, so a failed insert leaves list,
    // flag and stored cell as they were.
    list.push_back(object);
    if (!m_map->UpdateObjectOccupancy(object, false)) {
        list.pop_back();
        return false;
    }
    object->SetGridCell(CAIMap::CellIndex(object->GetPosition().x),
                        CAIMap::CellIndex(object->GetPosition().y));
    object->SetFlags(object->GetFlags() | ObjectFlag::kInObjectGrid);
    ++m_insertions;
    return true;
}

bool CObjectGrid::Remove(CMapObject* object) {
    if (!object || !m_map || !Contains(object)) return false;
    // The list is found through the stored cell, not the position, which may already have changed
    // since the object was filed.
    CObjectGridCell* cell = CellAt(object->GetGridCellX() / kCellSize, object->GetGridCellY() / kCellSize);
    if (!cell) return false;
    auto& list = ListOf(*cell, object);
    auto it = std::ranges::find(list, object);
    if (it == list.end()) return false;
    list.erase(it);
    const bool removed = m_map->UpdateObjectOccupancy(object, true);
    if (removed) {
        object->SetFlags(object->GetFlags() & ~ObjectFlag::kInObjectGrid);
        object->SetGridCell(-1, -1);
    }
    return removed;
}

void CObjectGrid::MoveToBack(CMapObject* object) {
    if (!object || !Contains(object)) return;
    auto& list =
        ListOf(*CellAt(object->GetGridCellX() / kCellSize, object->GetGridCellY() / kCellSize), object);
    const auto it = std::ranges::find(list, object);
    // Moves the object to the end and keeps the others in order: B in A, B, C, D gives A, C, D, B.
    // Contains has already ensured that the iterator is not the end.
    std::rotate(it, it + 1, list.end());
}

bool CObjectGrid::Move(CMapObject* object, const CVector& position) {
    if (!object || !m_map || !Contains(object)) return false;
    const int32_t oldColumn = object->GetGridCellX() / kCellSize, oldRow = object->GetGridCellY() / kCellSize;
    int32_t column = 0, row = 0;
    if (!CellAt(oldColumn, oldRow) || !CellOf(position, column, row)) return false;
    // A unit staying on its cell with the same stamp leaves the presence layers as they are.
    if (CUnit* unit = AsUnit(object); unit && m_map->IsPresenceUnchanged(*unit, position)) {
        object->SetPosition(position);
        return true;
    }
    // Occupancy is taken out before the position changes and put back after it. If the map refuses
    // the new place, the old position is restored and occupancy requested there again, with the
    // lists still untouched.
    if (!m_map->UpdateObjectOccupancy(object, true)) return false;
    const CVector old = object->GetPosition();
    object->SetPosition(position);
    if (!m_map->UpdateObjectOccupancy(object, false)) {
        object->SetPosition(old);
        m_map->UpdateObjectOccupancy(object, false);
        return false;
    }
    // A move within one grid cell leaves the list order alone. Otherwise the object goes to the
    // back of its new list.
    if (column != oldColumn || row != oldRow) {
        std::erase(ListOf(*CellAt(oldColumn, oldRow), object), object);
        ListOf(*CellAt(column, row), object).push_back(object);
    }
    object->SetGridCell(CAIMap::CellIndex(position.x), CAIMap::CellIndex(position.y));
    object->SetFlags(object->GetFlags() | ObjectFlag::kInObjectGrid);
    return true;
}

// Brings the grid up to date with an object whose position was set elsewhere: inserts it if
// unlisted, does nothing while its map cell is the same, and otherwise moves it. If that move
// fails the object is removed, so true means it is listed.
bool CObjectGrid::Follow(CMapObject* object) {
    if (!object) return false;
    if (!Contains(object)) return Insert(object);
    const CVector& p = object->GetPosition();
    if (CAIMap::CellIndex(p.x) == object->GetGridCellX() && CAIMap::CellIndex(p.y) == object->GetGridCellY())
        return true;
    if (Move(object, p)) return true;
    // Off the grid: the object leaves it.
    Remove(object);
    return false;
}

// Lists only units, measured in the x-y plane and strictly inside the radius, so radius 0 finds
// none. The order follows the spiral by cell gap and is not sorted by distance. The shared m_cache
// is updated here, so calls on one grid must not overlap.
void CObjectGrid::GetObjectsInRadius(const CVector& point, float radius, std::vector<CMapObject*>& out) {
    out.clear();
    int32_t count = 0;
    const auto spiral = GetSpiral(&m_cache, radius * 0.03125f, count);
    const int32_t gx = CAIMap::CellIndex(point.x) / kCellSize, gy = CAIMap::CellIndex(point.y) / kCellSize;
    for (int32_t i = 0; i < count; ++i) {
        const CObjectGridCell* cell = CellAt(gx + spiral[size_t(i)].dx, gy + spiral[size_t(i)].dy);
        // Offsets that fall off the map come back as null and are skipped, so a point near the
        // edge needs no clipping.
        if (cell) out.insert(out.end(), cell->units.begin(), cell->units.end());
    }
    // The units of all the cells are listed first, so their positions, each likely a
    // cache miss, are asked for a few units ahead across the cells. Each unit is written
    // back and kept only when inside: whether it is follows no pattern.
    constexpr size_t kAhead = 8;
    const float squared = radius * radius;
    size_t kept = 0;
    for (size_t n = 0; n < out.size(); ++n) {
        if (n + kAhead < out.size()) __builtin_prefetch(&out[n + kAhead]->GetPosition());
        CMapObject* unit = out[n];
        const CVector& p = unit->GetPosition();
        const float dx = p.x - point.x, dy = p.y - point.y;
        out[kept] = unit;
        // Since kept never passes n, the write above cannot overwrite a unit still to be read. For
        // inside, outside, inside it goes 1, 1, 2: the third unit replaces the second and the
        // resize cuts the tail.
        kept += dx * dx + dy * dy < squared ? 1 : 0;
    }
    out.resize(kept);
}

// The pointer is to the live list, which later inserts, moves and removals change; a resize can
// invalidate it. Off the grid it is null.
const std::vector<CMapObject*>* CObjectGrid::GetUnitList(int32_t column, int32_t row) const {
    if (column < 0 || row < 0 || column >= m_width || row >= m_height) return nullptr;
    return &m_cells[static_cast<size_t>(row * m_width + column)].units;
}

// Returns an index, or -1 when the cell is full. A recycled span still holds its old values, so
// the caller must fill every field, next included. Growth may move the spans, so keep indexes
// across this call, not references.
int32_t CObjectGrid::AllocSpan(CObjectGridCell& cell) {
    if (cell.freeSpan >= 0) {
        const int32_t index = cell.freeSpan;
        cell.freeSpan = cell.spans[size_t(index)].next;
        return index;
    }
    if (cell.spans.size() >= size_t(kMaxSpans)) return -1;
    if (cell.spans.size() == cell.spans.capacity())
        cell.spans.reserve(cell.spans.size() + std::clamp<size_t>(cell.spans.size() / 8, 4, 1024));
    cell.spans.emplace_back();
    return static_cast<int32_t>(cell.spans.size() - 1);
}

void CObjectGrid::FreeSpan(CObjectGridCell& cell, int32_t index) {
    // The same next field links both chains and the free list, so the span must be out of its
    // chain before it is freed.
    cell.spans[size_t(index)].next = static_cast<int16_t>(cell.freeSpan);
    cell.freeSpan = index;
}

// Removes at most one span, the first that matches on all four values, and returns the chain's
// head, which the caller must store. In 4, 7, 2 removing 4 returns 7; removing 7 links 4 to 2 and
// returns 4. Without a match, or on an empty chain, the head comes back unchanged.
int32_t CObjectGrid::UnlinkSpan(CObjectGridCell& cell, int32_t first, int32_t bottom, int32_t top,
                                int32_t kind, int32_t grade) {
    int32_t previous = -1;
    for (int32_t index = first; index >= 0; index = cell.spans[size_t(index)].next) {
        const CObstacleSpan& span = cell.spans[size_t(index)];
        if (span.top != top || span.bottom != bottom || span.kind != kind || span.grade != grade) {
            previous = index;
            continue;
        }
        // Copied before FreeSpan overwrites the field with the free-list link; read afterwards, it
        // would lead the chain into freed spans.
        const int32_t next = span.next;
        if (previous < 0)
            first = next;
        else
            cell.spans[size_t(previous)].next = static_cast<int16_t>(next);
        FreeSpan(cell, index);
        return first;
    }
    return first;
}
