#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/Math.h"

class CAIMap;
class CMapObject;

// A cell offset of the spiral table.
struct SSpiralOffset {
    int16_t dx = 0;
    int16_t dy = 0;
};
static_assert(sizeof(SSpiralOffset) == 4);

// The last radius asked of the spiral table and its count.
struct CSpiralCache {
    float radius = -1.0f;
    int32_t count = 0;
};

// The 441 offsets of −10..10 each way, sorted by the gap in whole cells between the
// centre cell and theirs (equal gaps keep the order dy outer, dx inner). The count
// for a radius ρ covers every offset with a gap below ρ plus the whole next ring.
std::span<const SSpiralOffset> GetSpiral(CSpiralCache* cache, float radius, int32_t& count);
// The spiral count for a radius, without a cache.
int32_t GetSpiralCount(float radius);

// One obstacle span record of a cell's list (a cell with one span keeps it in its
// obstacle word).
struct CObstacleSpan {
    int16_t top = 0;
    int16_t bottom = 0;
    uint8_t kind = 0;
    uint8_t grade = 0;
    int16_t next = -1;
};
static_assert(sizeof(CObstacleSpan) == 8);

// A square of 32 × 32 AI-map cells: its objects and units in the order they came,
// and the span records of its map cells with their free list.
class CObjectGridCell {
public:
    virtual ~CObjectGridCell() = default;

    std::vector<CMapObject*> others;
    std::vector<CMapObject*> units;
    int32_t freeSpan = -1;
    std::vector<CObstacleSpan> spans;
};

// The server world's placed objects by area, so that nearby units are found without
// scanning every object; every insertion, removal and move also updates the AI map.
class CObjectGrid {
public:
    static constexpr int32_t kCellSize = 32; // in AI-map cells
    // Span indices must fit the 16-bit links and the obstacle word.
    static constexpr int32_t kMaxSpans = 32767;

    virtual ~CObjectGrid() = default;

    // Sets the grid to (width/32, height/32) cells; cells that exist keep their content.
    void Resize(int32_t mapWidth, int32_t mapHeight, CAIMap* map);
    // Forgets every object and span record without touching the objects (they may be
    // gone); the AI map refills its obstacle words itself.
    void Clear();
    int32_t GetColumns() const { return m_width; }
    int32_t GetRows() const { return m_height; }
    int32_t GetInsertions() const { return m_insertions; }

    // The grid cell of a world point (column, row), or false outside the grid.
    bool CellOf(const CVector& point, int32_t& column, int32_t& row) const;
    bool Insert(CMapObject* object);
    bool Remove(CMapObject* object);
    bool Move(CMapObject* object, const CVector& position);
    // Inserts an object that is not in the grid, else moves it to its own position
    // when its cell changed (the world's per-tick follow-up of moved units).
    bool Follow(CMapObject* object);
    bool Contains(const CMapObject* object) const;
    // Puts a filed object last in its cell's list, where taking it out and back would.
    void MoveToBack(CMapObject* object);

    // The units strictly within the radius (world units) of the point in x and y,
    // cell by cell in spiral order.
    void GetObjectsInRadius(const CVector& point, float radius, std::vector<CMapObject*>& out);
    // The unit list of a grid cell; null outside the grid.
    const std::vector<CMapObject*>* GetUnitList(int32_t column, int32_t row) const;

    // Whether the grid has a cell for the span records of an AI-map cell: a map whose
    // size is not a whole number of grid cells has a strip along its far edges without.
    bool HoldsSpanCell(int32_t mapX, int32_t mapY) const {
        return mapX >= 0 && mapY >= 0 && mapX / kCellSize < m_width && mapY / kCellSize < m_height;
    }
    // The grid cell holding the span records of an AI-map cell (inside the grid).
    CObjectGridCell& SpanCell(int32_t mapX, int32_t mapY) {
        return m_cells[static_cast<size_t>(mapY / kCellSize * m_width + mapX / kCellSize)];
    }
    // A free record of the cell; −1 when the cell holds the most records it can.
    static int32_t AllocSpan(CObjectGridCell& cell);
    // Unlinks the first record of the list equal in every field and frees it; the
    // possibly new first index.
    static int32_t UnlinkSpan(CObjectGridCell& cell, int32_t first, int32_t bottom, int32_t top, int32_t kind,
                              int32_t grade);
    static void FreeSpan(CObjectGridCell& cell, int32_t index);

private:
    CObjectGridCell* CellAt(int32_t column, int32_t row);
    std::vector<CMapObject*>& ListOf(CObjectGridCell& cell, const CMapObject* object);

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_insertions = 0;
    std::vector<CObjectGridCell> m_cells;
    CAIMap* m_map = nullptr;
    CSpiralCache m_cache;
};
