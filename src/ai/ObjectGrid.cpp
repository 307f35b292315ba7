#include "ai/ObjectGrid.h"

#include <algorithm>
#include <cmath>

#include "core/BaseObject.h"
#include "core/Math.h"

CObjectGrid::CObjectGrid() {
    for (int32_t dy = -kSpiralReach; dy <= kSpiralReach; ++dy) {
        for (int32_t dx = -kSpiralReach; dx <= kSpiralReach; ++dx) {
            // A point of this cell can lie this close to a point of the base cell.
            const float gapX = static_cast<float>(std::max(std::abs(dx) - 1, 0));
            const float gapY = static_cast<float>(std::max(std::abs(dy) - 1, 0));
            m_spiral.push_back({dx, dy, 0.5f * std::sqrt(gapX * gapX + gapY * gapY)});
        }
    }
    std::stable_sort(m_spiral.begin(), m_spiral.end(), [](const SOffset& a, const SOffset& b) {
        if (a.distance != b.distance) return a.distance < b.distance;
        return a.dx * a.dx + a.dy * a.dy < b.dx * b.dx + b.dy * b.dy;
    });
}

void CObjectGrid::Resize(int32_t aiWidth, int32_t aiHeight) {
    Clear();
    m_columns = aiWidth > 0 ? (aiWidth + kCellSize - 1) / kCellSize : 0;
    m_rows = aiHeight > 0 ? (aiHeight + kCellSize - 1) / kCellSize : 0;
    m_cells.assign(static_cast<size_t>(m_columns) * static_cast<size_t>(m_rows), {});
}

void CObjectGrid::Clear() {
    for (auto& cell : m_cells) cell.clear();
    m_cellOf.clear();
}

bool CObjectGrid::CellOf(const CVector& point, int32_t& column, int32_t& row) const {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    const double cx = std::nearbyint(2.0 * point.x - 0.5), cy = std::nearbyint(2.0 * point.y - 0.5);
    if (cx < 0 || cy < 0) return false;
    column = static_cast<int32_t>(cx / kCellSize);
    row = static_cast<int32_t>(cy / kCellSize);
    return column < m_columns && row < m_rows;
}

void CObjectGrid::Place(CBaseObject* unit, const CVector& position) {
    int32_t column = 0, row = 0;
    const int32_t index = CellOf(position, column, row) ? row * m_columns + column : -1;
    auto it = m_cellOf.find(unit);
    if (it != m_cellOf.end()) {
        if (it->second == index) return;
        std::erase(m_cells[static_cast<size_t>(it->second)], unit);
        m_cellOf.erase(it);
    }
    if (index < 0) return;
    m_cells[static_cast<size_t>(index)].push_back(unit);
    m_cellOf.emplace(unit, index);
}

void CObjectGrid::Remove(CBaseObject* unit) {
    auto it = m_cellOf.find(unit);
    if (it == m_cellOf.end()) return;
    std::erase(m_cells[static_cast<size_t>(it->second)], unit);
    m_cellOf.erase(it);
}

const std::vector<CBaseObject*>* CObjectGrid::GetCell(int32_t column, int32_t row) const {
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows) return nullptr;
    return &m_cells[static_cast<size_t>(row * m_columns + column)];
}

size_t CObjectGrid::CountWithin(float radius) {
    if (radius == m_cachedRadius) return m_cachedCount;
    auto end = std::upper_bound(m_spiral.begin(), m_spiral.end(), radius,
                                [](float r, const SOffset& offset) { return r < offset.distance; });
    m_cachedRadius = radius;
    m_cachedCount = static_cast<size_t>(end - m_spiral.begin());
    return m_cachedCount;
}

void CObjectGrid::GetObjectsInRadius(const CVector& point, float radius,
                                     std::vector<CBaseObject*>& out) const {
    int32_t column = 0, row = 0;
    if (!CellOf(point, column, row) || !(radius >= 0)) return;
    const float tableRadius = radius / (2 * kCellWorldSize);
    const float squared = radius * radius;
    for (const SOffset& offset : m_spiral) {
        if (offset.distance > tableRadius) break;
        const auto* cell = GetCell(column + offset.dx, row + offset.dy);
        if (!cell) continue;
        for (CBaseObject* unit : *cell) {
            const CVector& p = static_cast<CPositionedObject*>(unit)->m_worldPosition;
            const float dx = p.x - point.x, dy = p.y - point.y;
            if (dx * dx + dy * dy <= squared) out.push_back(unit);
        }
    }
}
