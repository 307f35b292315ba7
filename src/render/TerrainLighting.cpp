// Terrain lighting: the sun and the ambient colour with sun shadows over the height
// grid and darkening under water, and the dynamic point lights linked to the vertices
// within their range. Lights combine by channel-wise maximum, never by sum.
#include <algorithm>
#include <cmath>

#include "render/Light.h"
#include "render/Terrain.h"

namespace {

// Darkening of the ground under water per unit of squared depth and opacity term.
constexpr float kUnderWaterFactor = 1.0f / 15.0f;
// A light with this flag is gathered in the specular colour as well as counted in the final
// diffuse.
constexpr uint32_t kFlagAdditive = 0x40;

// The alpha comes from the first argument, so the order of the arguments matters for it.
SColourValue Max(const SColourValue& a, const SColourValue& b) {
    return {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b), a.a};
}

// Limited before conversion, so a bright light cannot spill into the next channel when the bytes
// are packed. 0.5 gives 127, not 128.
uint32_t UnitChannelByte(float value) {
    return static_cast<uint32_t>(TerrainTruncate(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

} // namespace

// Sector side

bool CTerrainSector::UnderWater(int column, int row, float& darkening) const {
    if (!m_hasUpper) return false;
    // Both layers use the same column and row, so the water above a ground vertex lies
    // kVertexCount records further on.
    const size_t index = static_cast<size_t>(row * kVertexSide + column);
    const STerrainVertexRecord& upper = m_records[index + static_cast<size_t>(kVertexCount)];
    if (upper.upperMaterial == 0xFFFF) return false;
    const float depth = m_records[index].depth;
    // Written as a negation so that a depth that is not a number also counts as dry.
    if (!(depth >= 0)) return false;
    const CTerrain::SMaterial& material = m_terrain->GetMaterials()[upper.upperMaterial];
    // A depth of 3 with an inverse transparency of 0.5 gives 0.5 × 9 / 15 = 0.3. The value can
    // exceed 1 in deep water, so callers limit what they derive from it to 0 and above.
    darkening = kUnderWaterFactor * material.inverseTransparency * depth * depth;
    return true;
}

// Stores the light of the sun and the ambient colour in staticLight, which LightVertexDynamic
// takes as its starting point. For the lower layer the terrain cursor must already stand on this
// vertex, because IsSunlit starts its walk there.
void CTerrainSector::LightVertexStatic(CLight* sun, CTerrain& terrain, int layer, int column, int row) {
    const size_t index = static_cast<size_t>(layer * kVertexCount + row * kVertexSide + column);
    STerrainVertexRecord& record = m_records[index];
    const std::array<float, 4>& ambient = terrain.GetAmbient();
    SColourValue a{ambient[0], ambient[1], ambient[2], 1};
    SColourValue base{record.materialColour[0], record.materialColour[1], record.materialColour[2], 1};
    float factor = 1;
    float f = 0;
    if (layer == 0 && UnderWater(column, row, f)) {
        const float keep = std::max(0.0f, 1 - f);
        a = {a.r * keep, a.g * keep, a.b * keep, 1};
        const float zs = sun ? sun->m_localPosition.z : 0;
        // The sun loses more light the steeper it stands: with f = 0.3 and a z of 0.8, 1 - 0.64 ×
        // 0.3 = 0.808 remains. Without a sun the factor stays 1.
        factor = std::max(0.0f, 1 - zs * zs * f);
        const STerrainVertexRecord& upper = m_records[index + static_cast<size_t>(kVertexCount)];
        base = Max(base, {upper.materialColour[0], upper.materialColour[1], upper.materialColour[2], 1});
    }
    // Shadows are tested for the ground layer alone, and only when the terrain flag asks for them,
    // as each test walks across the height grid.
    if (layer == 0 && (terrain.GetTerrainFlags() & CTerrain::kFlagSunShadows) &&
        terrain.IsSunlit(m_positions[index]) == 0) {
        // In shadow the sun is left out and the ambient colour is added to the material colour,
        // limited to 1: 0.3 and 0.2 give 0.5.
        record.staticLight = {std::min(1.0f, a.r + base.r), std::min(1.0f, a.g + base.g),
                              std::min(1.0f, a.b + base.b)};
        return;
    }
    const SColourValue c = sun ? sun->AddDirectional(factor, base, record.normal) : base;
    record.staticLight = {std::max(c.r, a.r), std::max(c.g, a.g), std::max(c.b, a.b)};
}

// Adds the linked point lights to the stored static light and packs the colours for drawing. Since
// staticLight is not changed, this can run again whenever a light moves, without repeating the sun
// and shadow work.
void CTerrainSector::LightVertexDynamic(CTerrain& terrain, int layer, int column, int row) {
    const size_t index = static_cast<size_t>(layer * kVertexCount + row * kVertexSide + column);
    STerrainVertexRecord& record = m_records[index];
    const CVector& point = m_positions[index];
    SColourValue d{record.staticLight[0], record.staticLight[1], record.staticLight[2], 1};
    SColourValue s{0, 0, 0, 1};
    const SColourValue base{record.materialColour[0], record.materialColour[1], record.materialColour[2], 1};
    float darkening = 0;
    const bool underWater = layer == 0 && UnderWater(column, row, darkening);
    for (CLight* light : record.lights) {
        const CVector towards = light->m_localPosition - point;
        const float distance = towards.Length();
        // A light exactly on the vertex has no direction; straight up stands in for it and avoids
        // a division by 0.
        const CVector n = distance > 0 ? towards * (1.0f / distance) : CVector{0, 0, 1};
        // The water takes its full share from a light straight above and nothing from one at the
        // vertex's own height. With a darkening of 0.3 the factors are 0.7 and 1.
        const float factor = underWater ? std::max(0.0f, 1 - darkening * n.z * n.z) : 1.0f;
        const SColourValue c = light->AddPoint(factor, base, record.normal, n, distance);
        if (light->GetFlags() & kFlagAdditive) {
            s = Max(s, c);
            m_specularFlag = true;
        } else {
            d = Max(d, c);
        }
    }
    const SColourValue lit = Max(d, s);
    record.diffuse = uint32_t{record.alpha} << 24 | UnitChannelByte(lit.r) << 16 |
                     UnitChannelByte(lit.g) << 8 | UnitChannelByte(lit.b);
    // The whole lighting pass converts floats by truncation, the border fade included.
    const uint32_t fade = static_cast<uint32_t>(std::clamp(terrain.GetBorderAlpha(point, true), 0, 255));
    // The border fade travels in the specular alpha, so it is written even when no light gives a
    // specular colour.
    record.specular = fade << 24;
    // The flag belongs to the sector and stays set for the vertices after the first additive
    // light. Those without such a light have s at 0, so nothing is added to them.
    if (m_specularFlag)
        record.specular |= UnitChannelByte(s.r) << 16 | UnitChannelByte(s.g) << 8 | UnitChannelByte(s.b);
}

// Lights the vertices of a rectangle, both ends included. With dynamicOnly the stored static light
// is reused, so a static pass must have covered these vertices before.
void CTerrainSector::Light(CLight* sun, CTerrain& terrain, bool dynamicOnly, int firstColumn, int firstRow,
                           int lastColumn, int lastRow) {
    if (!(m_levelFlags & kLevelMesh)) return;
    firstColumn = std::max(firstColumn, 0);
    firstRow = std::max(firstRow, 0);
    lastColumn = std::min(lastColumn, kVertexSide - 1);
    lastRow = std::min(lastRow, kVertexSide - 1);
    // Cleared per call, so additive lights from an earlier pass do not count; LightVertexDynamic
    // sets it again when it meets one.
    m_specularFlag = false;
    terrain.m_cursorSector = this;
    if (m_hasUpper) {
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = firstColumn; c <= lastColumn; ++c) {
                if (m_records[static_cast<size_t>(kVertexCount + r * kVertexSide + c)].upperMaterial ==
                    0xFFFF)
                    continue;
                if (!dynamicOnly) LightVertexStatic(sun, terrain, 1, c, r);
                LightVertexDynamic(terrain, 1, c, r);
            }
    }
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = firstColumn; c <= lastColumn; ++c) {
            // The cursor has to name this very vertex before the static pass, since IsSunlit takes
            // its starting sector, column and row from it.
            terrain.m_cursorSector = this;
            terrain.m_cursorColumn = c;
            terrain.m_cursorRow = r;
            if (!dynamicOnly) LightVertexStatic(sun, terrain, 0, c, r);
            LightVertexDynamic(terrain, 0, c, r);
        }
    m_levelFlags |= kLevelLit;
    // A static pass makes a waiting relight needless; a dynamic one leaves the countdown running,
    // because the sun's share is still old.
    if (!dynamicOnly) m_relightDelay = -1;
}

// The earlier date wins: with 5 ticks pending, a delay of 3 replaces it and a delay of 8 is
// ignored. A delay of 0 or less drops the lit level at once.
void CTerrainSector::ScheduleRelight(int32_t delay) {
    if (m_relightDelay < 0 || delay < m_relightDelay) m_relightDelay = delay;
    if (m_relightDelay <= 0) {
        m_relightDelay = -1;
        m_levelFlags &= ~kLevelLit;
    }
}

// Negative means nothing is pending. A delay of 3 runs out on the third tick, and the sector then
// loses its lit level, the level DrawRange asks for.
void CTerrainSector::TickRelightDelay() {
    if (m_relightDelay < 0) return;
    if (--m_relightDelay <= 0) {
        m_relightDelay = -1;
        m_levelFlags &= ~kLevelLit;
    }
}

// Terrain side

void CTerrain::SetSun(CLight* sun, const SColourValue& ambient) {
    m_ambient = {ambient.r, ambient.g, ambient.b, ambient.a};
    if (sun != m_sun) {
        // The new sun is referenced before the old one is released, and an unchanged sun keeps the
        // reference it has.
        if (sun) sun->AddRef();
        if (m_sun) m_sun->Release();
        m_sun = sun;
    }
    if (m_sun) {
        CVector toSun = -m_sun->Description().direction;
        // The slopes below divide by x and y, so tiny components are pushed out to ±0.01 with
        // their sign kept. A sun straight above, (0, 0, 1), becomes (0.01, 0.01, 1) before
        // normalising.
        for (float* component : {&toSun.x, &toSun.y, &toSun.z})
            if (std::fabs(*component) < 0.01f) *component = *component < 0 ? -0.01f : 0.01f;
        m_toSun = toSun.Normalized();
        // The height the ray to the sun gains per unit along x, and below along y; IsSunlit adds
        // these as it walks.
        m_sunSlopeX = m_toSun.z / m_toSun.x;
        m_sunSlopeY = m_toSun.z / m_toSun.y;
        // The two step counts give the walk both its length and its ratio of x to y moves: a
        // component of 0.6 gives 57 steps.
        m_sunStepsX = TerrainNearest(m_toSun.x * 95);
        m_sunStepsY = TerrainNearest(m_toSun.y * 95);
    }
    if (m_relightPeriod <= 0) {
        for (auto& sector : m_cache) sector->m_levelFlags &= ~CTerrainSector::kLevelLit;
        return;
    }
    std::vector<CTerrainSector*> lit;
    for (auto& sector : m_cache)
        if (sector->m_levelFlags & CTerrainSector::kLevelLit) lit.push_back(sector.get());
    // Sorted by row and column so that the relighting sweeps over the grid in order.
    std::sort(lit.begin(), lit.end(), [](const CTerrainSector* a, const CTerrainSector* b) {
        return a->m_row != b->m_row ? a->m_row < b->m_row : a->m_column < b->m_column;
    });
    // Spreads the work over the period: 9 ticks and 4 lit sectors give a step of 2 and delays 0,
    // 2, 4 and 6, the first being dropped at once. With no lit sector the quotient is not used.
    const float step = static_cast<float>(m_relightPeriod - 1) / static_cast<float>(lit.size());
    float sum = 0;
    for (CTerrainSector* sector : lit) {
        sector->ScheduleRelight(TerrainNearest(sum));
        sum += step;
    }
}

void CTerrain::SetRelightPeriod(int32_t ticks) {
    m_relightPeriod = ticks;
    // A negative period stops the countdown. Otherwise it is only raised: 3 becomes 10 for a
    // period of 10, while 12 stays.
    if (ticks < 0)
        m_relightCountdown = -1;
    else if (m_relightCountdown < ticks)
        m_relightCountdown = ticks;
}

// Walks from the cursor's vertex over the height grid towards the sun and answers 0 as soon as the
// ground stands above the ray. The position supplies only the starting height, so it must belong
// to the cursor's vertex.
int CTerrain::IsSunlit(const CVector& position) {
    int32_t dx = m_sunStepsX, dy = m_sunStepsY;
    float zx = m_sunSlopeX, zy = m_sunSlopeY;
    int stepX = 1, stepY = 1;
    // Mirrors the walk so that the counts are positive, leaving the direction to stepX. When the
    // count was rounded to 0, the slope's sign decides instead.
    if (dx < 0 || (dx == 0 && zx < 0)) {
        dx = -dx;
        zx = -zx;
        stepX = -1;
    }
    if (dy < 0 || (dy == 0 && zy < 0)) {
        dy = -dy;
        zy = -zy;
        stepY = -1;
    }
    // A slope still negative after mirroring means the ray leads downwards, so there is nothing to
    // walk and the sun's direction gives the answer.
    if (zx < 0 || zy < 0) return m_sun && m_sun->Description().direction.z < 0 ? 1 : 0;
    CTerrainSector* sector = m_cursorSector;
    if (!sector) return 1;
    int32_t sx = sector->m_column, sy = sector->m_row;
    int c = m_cursorColumn, r = m_cursorRow;
    float h = position.z;
    int32_t e = 0;
    // Moves one vertex along an axis, continuing in the neighbouring sector past the
    // shared border; false when that sector cannot be had.
    auto move = [&](int& local, int32_t& sectorIndex, int step, bool& changed) {
        local += step;
        changed = false;
        if (local >= 0 && local <= 32) return true;
        if (local < 0) {
            // Neighbours share their border vertices: 0 here is 32 there, so one step further is
            // 31, and on the other side 33 becomes 1. Using 32 or 0 would visit the border twice.
            local = 31;
            --sectorIndex;
        } else {
            local = 1;
            ++sectorIndex;
        }
        changed = true;
        sector = GetSector(sx, sy, CTerrainSector::kLevelLoaded, true);
        return sector != nullptr;
    };
    const int32_t steps = std::max(dx, dy);
    for (int32_t i = 0; i < steps; ++i) {
        // Only higher ground shadows, so the starting vertex, at the height of the ray itself,
        // does not shadow itself.
        if (sector->GetPosition(0, c, r).z > h) return 0;
        bool changed = false;
        // e shares the moves between the axes in the ratio dx to dy. For dx = 2 and dy = 1, the
        // first pass moves in x and y (e goes 0, 2, -2) and the second in x alone (e is 0).
        if (e <= 2 * dx - dy) {
            // Where no further sector can be had, nothing is left to cast a shadow and the vertex
            // counts as sunlit.
            if (!move(c, sx, stepX, changed)) return 1;
            e += 2 * dy;
            h += zx;
            if (changed) continue;
        }
        if (e >= dx || dx <= dy) {
            if (!move(r, sy, stepY, changed)) return 1;
            e -= 2 * dx;
            h += zy;
        }
    }
    return 1;
}

// With a move, the rectangle is stretched on the side of the motion so that it covers the old and
// the new place: x 50, range 10 and a move of -5 give 35 to 60.
CTerrain::SLightRect CTerrain::GetLightRect(const CLight& light, const CVector* move) const {
    const float range = light.Description().range;
    const CVector& p = light.m_localPosition;
    float lowX = p.x - range, highX = p.x + range, lowY = p.y - range, highY = p.y + range;
    if (move) {
        (move->x < 0 ? lowX : highX) += move->x;
        (move->y < 0 ? lowY : highY) += move->y;
    }
    SLightRect rect;
    auto low = [](float value, int32_t limit, int32_t& sector, int32_t& local) {
        const int32_t end = std::clamp(TerrainTruncate(value), 0, limit);
        sector = end / kSectorSize;
        local = end % kSectorSize;
        // A vertex on a sector border exists in both sectors, so the lower end steps back to the
        // last vertex of the previous one. Otherwise the two copies would be lit differently and
        // show a seam.
        if (local == 0 && sector > 0) {
            --sector;
            local = kSectorSize;
        }
    };
    // Not limited to the grid, so loops over the rectangle must stop at the last row and column
    // themselves.
    auto high = [](float value, int32_t& sector, int32_t& local) {
        const int32_t end = TerrainTruncate(value + 0.5f);
        sector = end / kSectorSize;
        local = end % kSectorSize;
    };
    low(lowX, kSectorSize * m_columns, rect.firstColumn, rect.firstX);
    low(lowY, kSectorSize * m_rows, rect.firstRow, rect.firstY);
    high(highX, rect.lastColumn, rect.lastX);
    high(highY, rect.lastRow, rect.lastY);
    return rect;
}

// Brings the light lists of one sector's vertices in line with a light at the given position,
// adding it within range and dropping it elsewhere. The position is passed separately because
// MoveLight links for the new place before the light stands there. The lists hold plain pointers;
// the reference is kept by m_lights.
void CTerrain::LinkLight(CTerrainSector& sector, CLight* light, const CVector& position,
                         const SLightRect& rect, bool remove) {
    // The local ends apply only in the sectors at the rectangle's edge; sectors between them are
    // covered from 0 to 32.
    const int firstX = sector.m_column == rect.firstColumn ? rect.firstX : 0;
    const int firstY = sector.m_row == rect.firstRow ? rect.firstY : 0;
    const int lastX = sector.m_column == rect.lastColumn ? std::min(rect.lastX, 32) : 32;
    const int lastY = sector.m_row == rect.lastRow ? std::min(rect.lastY, 32) : 32;
    const float squaredRange = light->GetSquaredRange();
    for (int r = std::max(firstY, 0); r <= lastY; ++r)
        for (int c = std::max(firstX, 0); c <= lastX; ++c) {
            const size_t index = static_cast<size_t>(r * CTerrainSector::kVertexSide + c);
            std::vector<CLight*>& lights = sector.m_records[index].lights;
            const auto found = std::find(lights.begin(), lights.end(), light);
            if (remove || (sector.m_positions[index] - position).LengthSquared() >= squaredRange) {
                if (found != lights.end()) lights.erase(found);
            } else if (found == lights.end()) {
                lights.push_back(light);
            }
        }
}

void CTerrain::RelightRect(const SLightRect& rect) {
    // High ends may lie beyond the grid (a light of endless range); no sector is there.
    for (int32_t row = rect.firstRow; row <= std::min(rect.lastRow, m_rows - 1); ++row)
        for (int32_t column = rect.firstColumn; column <= std::min(rect.lastColumn, m_columns - 1);
             ++column) {
            // Sectors that are not lit are passed over, as the dynamic pass builds on static light
            // they may not have.
            CTerrainSector* sector = GetSector(column, row, CTerrainSector::kLevelLit, false);
            if (!sector) continue;
            sector->Light(m_sun, *this, true, column == rect.firstColumn ? rect.firstX : 0,
                          row == rect.firstRow ? rect.firstY : 0, column == rect.lastColumn ? rect.lastX : 32,
                          row == rect.lastRow ? rect.lastY : 32);
        }
}

// Gives a sector the lights registered while it had no mesh, since AddLight links only the sectors
// it can get at mesh level.
void CTerrain::LinkLightsToSector(CTerrainSector& sector) {
    for (auto& [key, record] : m_lights) {
        const SLightRect& rect = record.rect;
        if (sector.m_column < rect.firstColumn || sector.m_column > rect.lastColumn ||
            sector.m_row < rect.firstRow || sector.m_row > rect.lastRow)
            continue;
        LinkLight(sector, record.light, record.light->m_localPosition, rect, false);
    }
}

void CTerrain::AddLight(CLight* light) {
    if (!m_loaded || !light) return;
    // Referenced before the old record is released, so registering the same light again cannot
    // destroy it in between.
    light->AddRef();
    const int32_t key = light->GetKey();
    m_highestLightKey = std::max(m_highestLightKey, key);
    SRegisteredLight& record = m_lights[key];
    // A second registration replaces the first and gives back the reference it held.
    if (record.light) record.light->Release();
    record = {light, light->m_localPosition, GetLightRect(*light)};
    const SLightRect rect = record.rect;
    for (int32_t row = rect.firstRow; row <= std::min(rect.lastRow, m_rows - 1); ++row)
        for (int32_t column = rect.firstColumn; column <= std::min(rect.lastColumn, m_columns - 1); ++column)
            if (CTerrainSector* sector = GetSector(column, row, CTerrainSector::kLevelMesh, false))
                LinkLight(*sector, light, light->m_localPosition, rect, false);
    // Follows the linking, because the relight reads the vertex lists.
    RelightRect(rect);
}

void CTerrain::RemoveLight(CLight* light) {
    if (!m_loaded || !light) return;
    const auto found = m_lights.find(light->GetKey());
    // Another light may have taken over the key; then this one holds no reference here and must
    // not be released.
    if (found == m_lights.end() || found->second.light != light) return;
    // Copied because erasing the entry destroys the record it belongs to.
    const SLightRect rect = found->second.rect;
    m_lights.erase(found);
    for (int32_t row = rect.firstRow; row <= std::min(rect.lastRow, m_rows - 1); ++row)
        for (int32_t column = rect.firstColumn; column <= std::min(rect.lastColumn, m_columns - 1); ++column)
            if (CTerrainSector* sector = GetSector(column, row, CTerrainSector::kLevelMesh, false))
                LinkLight(*sector, light, light->m_localPosition, rect, true);
    RelightRect(rect);
    // Comes last, as the loop above still asks the light for its range and the vertices point to
    // it until then.
    light->Release();
}

void CTerrain::MoveLight(CLight* light, const CVector& offset) {
    if (!m_loaded || !light) return;
    const auto found = m_lights.find(light->GetKey());
    if (found == m_lights.end() || found->second.light != light) return;
    // Covers both places, so that vertices the light leaves are unlinked and relit along with
    // those it reaches.
    const SLightRect rect = GetLightRect(*light, &offset);
    const CVector old = light->m_localPosition;
    const CVector moved = old + offset;
    for (int32_t row = rect.firstRow; row <= std::min(rect.lastRow, m_rows - 1); ++row)
        for (int32_t column = rect.firstColumn; column <= std::min(rect.lastColumn, m_columns - 1); ++column)
            if (CTerrainSector* sector = GetSector(column, row, CTerrainSector::kLevelMesh, false))
                LinkLight(*sector, light, moved, rect, false);
    // The light stands at its new place while the rectangle is relit; its owner moves
    // it for good.
    light->m_localPosition = moved;
    RelightRect(rect);
    // Must be taken before the old position is restored, or the stored rectangle would describe
    // the place the light has left.
    found->second.rect = GetLightRect(*light);
    found->second.position = moved;
    light->m_localPosition = old;
}

// Gives back the references taken by AddLight and SetSun. The lists at the vertices are not
// emptied here.
void CTerrain::ReleaseLights() {
    for (auto& [key, record] : m_lights) record.light->Release();
    m_lights.clear();
    if (m_sun) m_sun->Release();
    m_sun = nullptr;
}
