#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <vector>

#include "core/RefCounting.h"

class CObject3D;
struct CVector;

// The client's coarse grid of 16 × 16-unit cells, each a list of counted references
// to the objects standing in it, so that drawing visits only the cells near the camera.
class CClientObjectGrid {
public:
    static constexpr float kCellSize = 16.0f;

    struct CCellIndex {
        uint32_t column = 0;
        uint32_t row = 0;
        bool operator==(const CCellIndex&) const = default;
    };
    using CCell = std::list<CObjectRef>;

    CClientObjectGrid() { Resize(1, 1); }

    // Drops all cells and makes an empty grid of the new size.
    void Resize(uint32_t columns, uint32_t rows);
    // Empties every cell, releasing every reference, and keeps the size.
    void Clear();
    uint32_t GetColumns() const { return m_columns; }
    uint32_t GetRows() const { return m_rows; }

    // The cell of a point, or none when the point lies outside the grid.
    std::optional<CCellIndex> CellOf(float x, float y) const;
    CCell* GetCell(CCellIndex index);
    CCell* GetCellAt(float x, float y);

    // Removes every entry of the cell under the object that refers to the object.
    void RemoveFromCell(CObject3D* object);
    // Lists the object once in the cell under its position.
    void Enter(CObject3D* object);
    // Moves the object to the position and keeps the cell lists right.
    void Move(CObject3D* object, const CVector& position);
    // Number of entries for the object in all cells.
    size_t CountEntries(const CObject3D* object) const;

private:
    std::vector<CCell> m_cells;
    uint32_t m_columns = 0;
    uint32_t m_rows = 0;
};
