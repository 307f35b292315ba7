/*
 * Lists each object in the grid cell under its position, and finds that entry again from the
 * position the object has at the time. A listed object should therefore change cells through Move,
 * or its entry stays behind in the old cell. Points off the grid have no cell, and objects there
 * are left unlisted.
 */
#include "world/ClientGrid.h"

#include <cmath>
#include <limits>

#include "objects/MapObject.h"

namespace {

// The grid index along one axis: the coordinate rounded to the nearest integer,
// divided by the cell size as an unsigned number; none for a negative or huge value.
std::optional<uint32_t> AxisIndex(float value) {
    if (!std::isfinite(value)) return std::nullopt;
    // With the default rounding mode, 15.4 becomes 15 and falls in cell 0, while 15.6 becomes 16
    // and falls in cell 1; -0.4 still counts as 0.
    const long long rounded = std::llrint(value);
    if (rounded < 0 || rounded > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(rounded) / 16u;
}

} // namespace

void CClientObjectGrid::Resize(uint32_t columns, uint32_t rows) {
    // Without this, resize would keep old lists under indices that mean other cells in the new
    // size.
    m_cells.clear();
    m_columns = columns;
    m_rows = rows;
    m_cells.resize(static_cast<size_t>(columns) * rows);
}

void CClientObjectGrid::Clear() {
    for (CCell& cell : m_cells) cell.clear();
}

std::optional<CClientObjectGrid::CCellIndex> CClientObjectGrid::CellOf(float x, float y) const {
    const auto column = AxisIndex(x);
    const auto row = AxisIndex(y);
    if (!column || !row || *column >= m_columns || *row >= m_rows) return std::nullopt;
    return CCellIndex{*column, *row};
}

CClientObjectGrid::CCell* CClientObjectGrid::GetCell(CCellIndex index) {
    if (index.column >= m_columns || index.row >= m_rows) return nullptr;
    return &m_cells[static_cast<size_t>(index.row) * m_columns + index.column];
}

CClientObjectGrid::CCell* CClientObjectGrid::GetCellAt(float x, float y) {
    const auto index = CellOf(x, y);
    return index ? GetCell(*index) : nullptr;
}

void CClientObjectGrid::RemoveFromCell(CObject3D* object) {
    const CVector& position = object->GetPosition();
    CCell* cell = GetCellAt(position.x, position.y);
    if (!cell) return;
    // The temporary reference keeps the object alive while its entries go.
    object->AddRef();
    cell->remove_if([object](const CObjectRef& entry) { return entry.Get() == object; });
    object->Release();
}

void CClientObjectGrid::Enter(CObject3D* object) {
    const CVector& position = object->GetPosition();
    CCell* cell = GetCellAt(position.x, position.y);
    if (!cell) return;
    // Entering twice leaves one entry, but only this cell is searched.
    cell->remove_if([object](const CObjectRef& entry) { return entry.Get() == object; });
    cell->emplace_back(object);
}

void CClientObjectGrid::Move(CObject3D* object, const CVector& position) {
    const CVector& old = object->GetPosition();
    const auto from = CellOf(old.x, old.y);
    const auto to = CellOf(position.x, position.y);
    // Also true when both points are off the grid; the lists stay untouched, so an unlisted object
    // is not added here.
    if (from == to) {
        object->SetPosition(position);
        return;
    }
    // The cell's reference may be the last one, so this one carries the object from the old list
    // to the new.
    object->AddRef();
    // Must come before SetPosition, because RemoveFromCell looks in the cell under the current
    // position.
    if (from) RemoveFromCell(object);
    object->SetPosition(position);
    if (to) GetCell(*to)->emplace_back(object);
    object->Release();
}

size_t CClientObjectGrid::CountEntries(const CObject3D* object) const {
    size_t count = 0;
    for (const CCell& cell : m_cells) {
        for (const CObjectRef& entry : cell) count += entry.Get() == object;
    }
    return count;
}
