#pragma once

#include <cstdint>
#include <vector>

#include "ai/ObjectGrid.h"
#include "core/Math.h"

// The AI tile map of a zone: cells of 0.5 world units, each with a 16-bit ground height.
class CAIMap {
public:
    // Cells per terrain sector side (32 world units of 0.5-unit cells).
    static constexpr int32_t kCellsPerSector = 64;

    // Reads the zone archive's "*.mp" entry and sizes the cells from its sectors;
    // false, with a warning naming the archive and the reason, when it is refused.
    bool Load(const char* mprArchivePath);
    // Empties the map.
    void Reset();
    // Replaces the cells; heights holds width × height values, row by row.
    void SetCells(int32_t width, int32_t height, std::vector<uint16_t> heights, float heightScale);
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    float GetHeightScale() const { return m_heightScale; }
    // The ground height value of a cell; 0 outside the map.
    uint16_t GetCellHeight(int32_t column, int32_t row) const;
    // The surface height at a point (the water surface where it is higher).
    float GetSurfaceHeight(float x, float y) const;
    bool IsReady() const { return m_ready; }
    // Marks the cells covered by water; one flag per cell, row by row. Any other
    // size clears the water.
    void SetWaterCells(std::vector<uint8_t> water);
    // Whether the cell under the point is water; false outside the map.
    bool IsWater(const CVector& point) const;
    // The units of the zone by grid cell; sized with the cells.
    CObjectGrid& GetObjectGrid() { return m_objectGrid; }
    CSenseSystem& GetSenseSystem() { return m_senseSystem; }

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    float m_heightScale = 1;
    std::vector<uint16_t> m_heights;
    std::vector<uint8_t> m_water;
    bool m_ready = false;
    CObjectGrid m_objectGrid;
    CSenseSystem m_senseSystem;
};
