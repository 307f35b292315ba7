/*
 * Keeps a grid of heights row by row and answers a point with the height of its cell, without
 * interpolation, or 0 outside the grid.
 */
#include "render/RenderManagers.h"

#include <cmath>

void CTerrain::Destroy() {
    m_columns = m_rows = 0;
    m_heights.clear();
}

void CTerrain::SetHeightField(uint32_t columns, uint32_t rows, std::vector<float> heights) {
    m_columns = columns;
    m_rows = rows;
    m_heights = std::move(heights);
    if (m_heights.size() != static_cast<size_t>(columns) * rows) m_heights.clear();
}

float CTerrain::GetHeight(float x, float y, int /*layer*/) const {
    // Written as negations so that NaN coordinates also return 0.
    if (m_heights.empty() || !(x >= 0) || !(y >= 0)) return 0;
    const double column = std::floor(x);
    const double row = std::floor(y);
    // Compared as doubles, before the casts to size_t.
    if (column >= m_columns || row >= m_rows) return 0;
    return m_heights[static_cast<size_t>(row) * m_columns + static_cast<size_t>(column)];
}

void CTerrain::GetSurface(float x, float y, float& ground, float& water) const {
    ground = GetHeight(x, y, 0);
    water = 0;
}
