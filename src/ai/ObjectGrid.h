#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/Math.h"

class CBaseObject;

// The units of a zone sorted into square cells of 32 AI-map cells (16 world units),
// with a table of cell offsets ordered by distance for walks outward from a cell.
class CObjectGrid {
public:
    static constexpr int32_t kCellSize = 32; // in AI-map cells
    static constexpr float kCellWorldSize = 16.0f;
    // Reach of the offset table in cells each way.
    static constexpr int32_t kSpiralReach = 24;

    struct SOffset {
        int32_t dx;
        int32_t dy;
        // Distance from the base cell to the nearest edge of this cell, in table units
        // (two cells, 32 world units).
        float distance;
    };

    CObjectGrid();

    // Sizes the grid for an AI map of the given cells; every unit leaves it.
    void Resize(int32_t aiWidth, int32_t aiHeight);
    void Clear();
    int32_t GetColumns() const { return m_columns; }
    int32_t GetRows() const { return m_rows; }

    // The grid cell of a world point (column, row), or false outside the grid.
    bool CellOf(const CVector& point, int32_t& column, int32_t& row) const;
    // Enters the unit into the cell of its position, or moves it there.
    void Place(CBaseObject* unit, const CVector& position);
    void Remove(CBaseObject* unit);
    const std::vector<CBaseObject*>* GetCell(int32_t column, int32_t row) const;

    const std::vector<SOffset>& GetSpiral() const { return m_spiral; }
    // How many leading offsets lie within the radius (table units); the last radius
    // asked and its answer are kept.
    size_t CountWithin(float radius);
    // Appends every unit of the cells within the radius (world units) of the point
    // whose position lies within the radius.
    void GetObjectsInRadius(const CVector& point, float radius, std::vector<CBaseObject*>& out) const;

private:
    int32_t m_columns = 0;
    int32_t m_rows = 0;
    std::vector<std::vector<CBaseObject*>> m_cells;
    std::unordered_map<CBaseObject*, int32_t> m_cellOf;
    std::vector<SOffset> m_spiral;
    float m_cachedRadius = -1.0f;
    size_t m_cachedCount = 0;
};

// The footprints and sounds units leave for others to sense. Only its step is kept.
class CSenseSystem {
public:
    void Step(int32_t tick) {
        m_lastTick = tick;
        ++m_steps;
    }
    int32_t GetLastTick() const { return m_lastTick; }
    int32_t GetStepCount() const { return m_steps; }
    void Reset() { m_lastTick = 0, m_steps = 0; }

private:
    int32_t m_lastTick = 0;
    int32_t m_steps = 0;
};
