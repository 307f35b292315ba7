// Terrain drawing: the sectors of the view square, sector by sector and texture by
// texture, with three levels of detail chosen by distance, seams where a neighbour is
// one level coarser, culling per sector and quadrant and clipping only where a
// quadrant crosses the view.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/Terrain.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"

namespace {

using STriangle = std::array<uint8_t, 3>;

// The tile entries each level takes, and the triangles over them.
constexpr std::array<uint8_t, 9> kTakenLevel0{0, 1, 2, 3, 4, 5, 6, 7, 8};
// Level 1 keeps columns 0 and 2 of the 3 × 3 entries in all three rows, matching Transform's
// column step of 2. Taking another entry here would read a record that Transform did not refresh
// at this level.
constexpr std::array<uint8_t, 6> kTakenLevel1{0, 2, 3, 5, 6, 8};
constexpr std::array<uint8_t, 4> kTakenLevel2{0, 2, 6, 8};

// Corners are positions in the level's taken list, not entry numbers, because Draw adds them to
// the tile's first vertex. At level 1, corner 3 therefore means entry 5.
constexpr STriangle kLevel0[] = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4},
                                 {3, 4, 7}, {3, 7, 6}, {4, 5, 8}, {4, 8, 7}};
// Corner 1, the middle of the row 0 edge, is left out, so the edge runs straight from 0 to 2 as a
// level 1 neighbour draws it. Using it would open a crack wherever that vertex lies off the line.
constexpr STriangle kLevel0Low[] = {{0, 2, 4}, {0, 4, 3}, {2, 5, 4}, {3, 4, 7},
                                    {3, 7, 6}, {4, 5, 8}, {4, 8, 7}};
// Here corner 7 is left out, which makes 6 to 8 one straight edge along row 15.
constexpr STriangle kLevel0High[] = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4},
                                     {3, 4, 6}, {4, 8, 6}, {4, 5, 8}};
constexpr STriangle kLevel1[] = {{0, 1, 3}, {0, 3, 2}, {2, 3, 5}, {2, 5, 4}};
// Corner 2 is entry 3, the middle of the column 0 edge. It is left out because a level 2 neighbour
// steps over the odd rows.
constexpr STriangle kLevel1Low[] = {{0, 1, 3}, {0, 3, 4}, {3, 5, 4}};
// Corner 3, entry 5, is left out in the same way on the column 15 edge.
constexpr STriangle kLevel1High[] = {{0, 1, 2}, {1, 5, 2}, {2, 5, 4}};
constexpr STriangle kLevel2[] = {{0, 1, 3}, {0, 3, 2}};

// The bits combine for corner tiles: row 0 with column 15 gives 1 + 8 = 9. Level 0 tests the row
// bits and level 1 the column bits.
constexpr uint8_t kEdgeRow0 = 1, kEdgeRow15 = 2, kEdgeColumn0 = 4, kEdgeColumn15 = 8;

std::span<const uint8_t> TakenEntries(int32_t lod) {
    if (lod == 0) return kTakenLevel0;
    if (lod == 1) return kTakenLevel1;
    return kTakenLevel2;
}

// The triangles of one tile at the level with the sector's seam flags.
std::span<const STriangle> TileTriangles(int32_t lod, uint8_t edge, bool lowSeam, bool highSeam) {
    if (lod == 0) {
        if (lowSeam && (edge & kEdgeRow0)) return kLevel0Low;
        if (highSeam && (edge & kEdgeRow15)) return kLevel0High;
        return kLevel0;
    }
    if (lod == 1) {
        if (lowSeam && (edge & kEdgeColumn0)) return kLevel1Low;
        if (highSeam && (edge & kEdgeColumn15)) return kLevel1High;
        return kLevel1;
    }
    return kLevel2;
}

// The radius is half the box diagonal, so the sphere encloses the box: half extents 3, 4 and 12
// give 13.
CBoundingRecord BoxRecord(const STerrainBox& box) {
    CBoundingRecord record;
    record.flags = CBoundingRecord::kBox;
    record.centre = box.centre;
    // The box corners are offsets from the centre.
    record.boxMinimum = -box.halfExtents;
    record.boxMaximum = box.halfExtents;
    record.radius = box.halfExtents.Length();
    return record;
}

// 0 means wholly in view, 1 crossing its border and 2 out of view. An answer outside that range,
// such as -1, becomes 2, so the box is skipped instead of being drawn unclipped.
int32_t Visibility(int answer) {
    return answer < 0 || answer > 2 ? 2 : answer;
}

// Scratch shared by all sectors; it only grows.
struct SDrawScratch {
    std::vector<STLPosition> points;
    std::vector<STLPosition> transformed;
    std::vector<uint8_t> codes;
    // Runs parallel to points: entry i is the m_records index that transformed point i is written
    // back to.
    std::vector<uint32_t> records;
    std::vector<STLVertex> vertices;
    // Runs parallel to vertices and is read by the clipper; it is not compacted with them, as
    // nothing needs the codes after clipping.
    std::vector<uint8_t> vertexCodes;
    std::vector<uint16_t> indices;
    std::vector<uint16_t> clipped;
    // Maps a vertex index after clipping to its index after compaction, with -1 for a vertex no
    // triangle uses.
    std::vector<int32_t> renumber;
};

// There is one instance for all sectors, so its contents hold only until the next quadrant is
// processed; results that must last go into m_records.
SDrawScratch& TerrainScratch() {
    static SDrawScratch scratch;
    return scratch;
}

} // namespace

// Sector side

void CTerrainSector::Classify(const CTransformLibrary& library) {
    // A sector out of view marks its four quadrants 2 without testing them. Otherwise each
    // quadrant is tested on its own, since a sector that crosses the view can have quadrants
    // wholly inside or outside it.
    m_visibility = Visibility(library.ClassifyBox(BoxRecord(m_box)));
    for (int q = 0; q < 4; ++q)
        m_quadrantVisibility[static_cast<size_t>(q)] =
            m_visibility == 2
                ? 2
                : Visibility(library.ClassifyBox(BoxRecord(m_quadrantBoxes[static_cast<size_t>(q)])));
}

// Reads the level and visibility of the neighbours, so UpdateSectorLod and Classify must have run
// for the whole view first. An absent or invisible neighbour needs no seam, and a level 2 sector
// gets none because no level is coarser.
void CTerrainSector::UpdateSeams(CTerrain& terrain) {
    m_lowSeam = m_highSeam = false;
    auto coarser = [&](int32_t column, int32_t row, int32_t level) {
        const CTerrainSector* neighbour = terrain.GetSector(column, row, kLevelLit, false);
        return neighbour && neighbour->m_lod == level && neighbour->m_visibility != 2;
    };
    // Levels 0 and 1 both keep all rows, so they match along a shared column. Along a shared row
    // level 1 has only the even columns, which is why level 0 looks at the rows above and below.
    if (m_lod == 0) {
        m_lowSeam = coarser(m_column, m_row - 1, 1);
        m_highSeam = coarser(m_column, m_row + 1, 1);
    } else if (m_lod == 1) {
        // Levels 1 and 2 share the even columns but differ in the odd rows, so here the neighbours
        // to the left and right matter.
        m_lowSeam = coarser(m_column - 1, m_row, 2);
        m_highSeam = coarser(m_column + 1, m_row, 2);
    }
}

// Transforms the vertices the current level needs and stores them in m_records, where Draw picks
// them up for each texture number. The level must therefore not change between the two calls.
void CTerrainSector::Transform(const CTransformLibrary& library) {
    SDrawScratch& scratch = TerrainScratch();
    // Per quadrant and layer this gives 17 × 17 = 289 points at level 0, 17 rows × 9 columns = 153
    // at level 1 and 9 × 9 = 81 at level 2.
    const int rowStep = m_lod == 2 ? 2 : 1;
    const int columnStep = m_lod == 0 ? 1 : 2;
    const int layers = m_hasUpper ? 2 : 1;
    for (int q = 0; q < 4; ++q) {
        if (m_quadrantVisibility[static_cast<size_t>(q)] == 2) continue;
        const int qx = q & 1, qy = q >> 1;
        scratch.records.clear();
        scratch.points.clear();
        for (int layer = 0; layer < layers; ++layer)
            for (int r = 16 * qy; r <= 16 * qy + 16; r += rowStep)
                for (int c = 16 * qx; c <= 16 * qx + 16; c += columnStep) {
                    // The lower layer's records come first and the upper layer's follow at
                    // kVertexCount. Row and column 16 belong to the quadrants on both sides, so
                    // these vertices are computed once for each visible one.
                    const uint32_t index = static_cast<uint32_t>(layer * kVertexCount + r * kVertexSide + c);
                    const CVector& p = m_positions[index];
                    scratch.records.push_back(index);
                    scratch.points.push_back({p.x, p.y, p.z, 1});
                }
        const size_t count = scratch.points.size();
        GrowTo(scratch.transformed, count);
        GrowTo(scratch.codes, count);
        const CBoundingRecord box = BoxRecord(m_quadrantBoxes[static_cast<size_t>(q)]);
        const int32_t visibility = Visibility(
            library.TransformTerrainPoints(scratch.points, scratch.transformed, scratch.codes, count, &box));
        // The answer for the points replaces the one from Classify. On 2 the records stay as they
        // were, and Draw skips the quadrant by the same value.
        m_quadrantVisibility[static_cast<size_t>(q)] = visibility;
        if (visibility == 2) continue;
        for (size_t i = 0; i < count; ++i) {
            STerrainVertexRecord& record = m_records[scratch.records[i]];
            const STLPosition& t = scratch.transformed[i];
            record.screenX = t.x;
            record.screenY = t.y;
            record.screenZ = t.z;
            record.rhw = t.w;
            // The code is forced to 0 for a quadrant wholly in view, so what the shared buffer
            // holds does not matter there.
            record.clipCode = visibility == 0 ? 0 : scratch.codes[i];
        }
    }
}

// Answers 1 also when there was nothing to draw; 0 means a missing library or a failed draw call
// and makes DrawRange stop.
int CTerrainSector::Draw(CVisualizator& renderer, CTerrain& /*terrain*/, int32_t textureNumber) {
    if (m_visibility == 2) return 1;
    if (m_hasUpper) ApplyLevelOffsets();
    CTransformLibrary* library = renderer.GetTransformLibrary();
    if (!library) return 0;
    const CTLPipeline& pipeline = library->GetPipeline();
    SDrawScratch& scratch = TerrainScratch();
    const std::span<const uint8_t> taken = TakenEntries(m_lod);
    const bool seams = m_lowSeam || m_highSeam;
    for (int q = 0; q < 4; ++q) {
        const int32_t visibility = m_quadrantVisibility[static_cast<size_t>(q)];
        if (visibility == 2) continue;
        const std::vector<STerrainTileList>& lists = m_quadrants[static_cast<size_t>(q)];
        if (textureNumber < 0 || static_cast<size_t>(textureNumber) >= lists.size()) continue;
        const STerrainTileList& list = lists[static_cast<size_t>(textureNumber)];
        const size_t tiles = list.edges.size();
        if (tiles == 0) continue;
        // Tiles do not share vertices, since u and v belong to the tile entry. Ten tiles at level
        // 0 take 90 vertices, room for 360 with clipping, and up to 240 indices.
        size_t vertexCount = tiles * taken.size();
        // Indices have 16 bits, so more than 65536 vertices could not be addressed.
        const size_t vertexCapacity = std::min<size_t>(4 * vertexCount, 65536);
        GrowTo(scratch.vertices, vertexCapacity);
        GrowTo(scratch.vertexCodes, vertexCapacity);
        GrowTo(scratch.indices, tiles * 8 * 3);
        size_t v = 0;
        size_t indexCount = 0;
        for (size_t tile = 0; tile < tiles; ++tile) {
            const size_t first = v;
            for (uint8_t k : taken) {
                // The list stores nine entries per tile at all levels: tile 3 with k = 5 reads
                // entry 32.
                const STerrainTileEntry& entry = list.entries[9 * tile + k];
                const STerrainVertexRecord& record = m_records[entry.record];
                scratch.vertices[v] = {record.screenX, record.screenY,  record.screenZ, record.rhw,
                                       record.diffuse, record.specular, entry.u,        entry.v};
                scratch.vertexCodes[v] = record.clipCode;
                ++v;
            }
            const std::span<const STriangle> triangles =
                seams ? TileTriangles(m_lod, list.edges[tile], m_lowSeam, m_highSeam)
                      : TileTriangles(m_lod, 0, false, false);
            for (const STriangle& triangle : triangles)
                for (uint8_t corner : triangle)
                    scratch.indices[indexCount++] = static_cast<uint16_t>(first + corner);
        }
        std::span<const uint16_t> drawn(scratch.indices.data(), indexCount);
        if (visibility == 1) {
            // The clipped lists start at four times the plain ones and grow until the
            // clipper drops nothing.
            size_t indexCapacity = 4 * indexCount;
            size_t capacity = vertexCapacity;
            for (;;) {
                GrowTo(scratch.clipped, indexCapacity);
                GrowTo(scratch.vertices, capacity);
                GrowTo(scratch.vertexCodes, capacity);
                // The clipper takes the plain counts and hands back the clipped ones through the
                // same variables, so they are set anew for each attempt.
                size_t clippedVertices = vertexCount;
                size_t clippedIndices = indexCount;
                const uint32_t dropped = pipeline.ClipPolygons(
                    std::span(scratch.vertices.data(), capacity),
                    std::span(scratch.vertexCodes.data(), capacity),
                    std::span<const uint16_t>(scratch.indices.data(), indexCount),
                    std::span(scratch.clipped.data(), indexCapacity), clippedVertices, clippedIndices);
                // indexCount is still the plain count here. The loop also ends once the vertex
                // room is 65536 and the index room at least 16 times the plain list, and then what
                // the last attempt produced is drawn.
                if (dropped == 0 || (capacity >= 65536 && indexCapacity >= 16 * indexCount)) {
                    vertexCount = clippedVertices;
                    indexCount = clippedIndices;
                    break;
                }
                capacity = std::min<size_t>(2 * capacity, 65536);
                indexCapacity *= 2;
            }
            // Keep only the vertices the clipped list uses, in their order.
            GrowTo(scratch.renumber, vertexCount);
            std::fill_n(scratch.renumber.begin(), vertexCount, -1);
            // Marks the used vertices with 0; their final numbers follow in the next loop.
            for (size_t i = 0; i < indexCount; ++i) scratch.renumber[scratch.clipped[i]] = 0;
            size_t kept = 0;
            for (size_t i = 0; i < vertexCount; ++i) {
                if (scratch.renumber[i] < 0) continue;
                // Moving in place works because kept never runs ahead of i. If the list uses
                // vertices 0, 2 and 5, they become 0, 1 and 2.
                scratch.vertices[kept] = scratch.vertices[i];
                scratch.renumber[i] = static_cast<int32_t>(kept++);
            }
            for (size_t i = 0; i < indexCount; ++i)
                scratch.clipped[i] = static_cast<uint16_t>(scratch.renumber[scratch.clipped[i]]);
            vertexCount = kept;
            drawn = std::span<const uint16_t>(scratch.clipped.data(), indexCount);
        }
        if (indexCount == 0) continue;
        const std::span<STLVertex> vertices(scratch.vertices.data(), vertexCount);
        // Projection comes after clipping, which works on the unprojected positions, and after
        // compaction, so discarded vertices cost nothing.
        pipeline.Project(vertices, vertexCount);
        CDXDirect3DDevice* device = renderer.GetDevice();
        if (device) device->SetRenderState(platform::kRsSpecularEnable, 1);
        const int drawnOk = renderer.DrawTriangles(vertices, drawn);
        // Switched off before the result is tested, so a failed draw does not leave specular
        // enabled for whatever is drawn next.
        if (device) device->SetRenderState(platform::kRsSpecularEnable, 0);
        if (!drawnOk) return 0;
    }
    return 1;
}

// Terrain side

void CTerrain::SetViewSquare(float x, float y, float halfSize) {
    m_viewColumns.clear();
    // The ends are limited to the grid, so a square partly outside it keeps just the sectors that
    // exist.
    const int32_t firstColumn = std::max(TerrainNearest(x - halfSize - 0.5f) / kSectorSize, 0);
    const int32_t lastColumn = std::min(TerrainNearest(x + halfSize - 0.5f) / kSectorSize, m_columns - 1);
    const int32_t firstRow = std::max(TerrainNearest(y - halfSize - 0.5f) / kSectorSize, 0);
    const int32_t lastRow = std::min(TerrainNearest(y + halfSize - 0.5f) / kSectorSize, m_rows - 1);
    // m_viewColumns[i] belongs to row m_firstViewRow + i, so the two must be set together.
    m_firstViewRow = firstRow;
    if (lastColumn < firstColumn) return;
    for (int32_t row = firstRow; row <= lastRow; ++row) m_viewColumns.push_back({firstColumn, lastColumn});
}

// The forced level is the finest one allowed: 0 leaves the choice to distance, 1 rules out level 0
// and 2 puts all sectors at level 2. The return value is 2 whatever was asked for.
int CTerrain::SetForcedLod(int32_t level) {
    m_forcedLod = std::clamp(level, 0, 2);
    return 2;
}

void CTerrain::UpdateSectorLod(CTerrainSector& sector) const {
    const CVector centre{(static_cast<float>(sector.m_column) + 0.5f) * kSectorSize + m_localPosition.x,
                         (static_cast<float>(sector.m_row) + 0.5f) * kSectorSize + m_localPosition.y,
                         (sector.m_lowestZ + sector.m_highestZ) / 2 + m_localPosition.z};
    const float squared = (centre - m_eye).LengthSquared();
    // With m_lod1 = 50 and m_lod2 = 100, a distance of 30 gives level 0, 50 gives level 1 and 100
    // gives level 2. Squares are compared to save the root.
    if (squared < m_lod1 * m_lod1 && m_forcedLod == 0)
        sector.m_lod = 0;
    else if (squared >= m_lod2 * m_lod2 || m_forcedLod > 1)
        sector.m_lod = 2;
    else
        sector.m_lod = 1;
}

namespace {

// Draws a range of texture numbers with the terrain's own orientation and position pushed on both
// the screen and the clip stack, so that culling and transformation agree.
int DrawWithMatrix(CTerrain& terrain, CVisualizator& renderer, int32_t first, int32_t last,
                   CMatrix4& matrix) {
    CTransformLibrary* library = renderer.GetTransformLibrary();
    if (!library) return 0;
    matrix = CMatrix4::Identity();
    terrain.m_localOrientation.ToMatrix(matrix);
    matrix.At(0, 3) = terrain.m_localPosition.x;
    matrix.At(1, 3) = terrain.m_localPosition.y;
    matrix.At(2, 3) = terrain.m_localPosition.z;
    matrix.At(3, 0) = matrix.At(3, 1) = matrix.At(3, 2) = 0;
    matrix.At(3, 3) = 1;
    const bool screen = library->PushMatrix(matrix, CTransformLibrary::kStackScreen);
    const bool clip = library->PushMatrix(matrix, CTransformLibrary::kStackClip);
    const int result = terrain.DrawRange(renderer, first, last);
    // Only a push that succeeded is popped, in reverse order, so both stacks end as they began.
    if (clip) library->PopMatrix(CTransformLibrary::kStackClip);
    if (screen) library->PopMatrix(CTransformLibrary::kStackScreen);
    return result;
}

} // namespace

// With four layers the ground takes numbers 0 to 5 and the water 6 to 11.
int CTerrain::DrawGround(CVisualizator& renderer) {
    return DrawWithMatrix(*this, renderer, 0, m_layerCount + 1, m_drawingMatrix);
}

int CTerrain::DrawWater(CVisualizator& renderer) {
    return DrawWithMatrix(*this, renderer, m_layerCount + 2, 2 * m_layerCount + 3, m_drawingMatrix);
}

// Pushes no matrix, so the terrain is drawn with the transforms already on the stacks.
int CTerrain::DrawAll(CVisualizator& renderer) {
    return DrawRange(renderer, 0, 2 * m_layerCount + 3);
}

int CTerrain::DrawRange(CVisualizator& renderer, int32_t first, int32_t last) {
    if (!m_loaded) return 0;
    CTransformLibrary* library = renderer.GetTransformLibrary();
    if (!library) return 0;
    std::vector<CTerrainSector*> visible;
    for (size_t i = 0; i < m_viewColumns.size(); ++i) {
        const int32_t row = m_firstViewRow + static_cast<int32_t>(i);
        for (int32_t column = m_viewColumns[i][0]; column <= m_viewColumns[i][1]; ++column) {
            CTerrainSector* sector = GetSector(column, row, CTerrainSector::kLevelLit, true);
            if (!sector) continue;
            UpdateSectorLod(*sector);
            sector->Classify(*library);
            if (sector->m_visibility != 2) visible.push_back(sector);
        }
    }
    // A second pass is needed because seams depend on neighbours later in the list, whose level
    // and visibility must be settled first.
    for (CTerrainSector* sector : visible) {
        sector->UpdateSeams(*this);
        sector->Transform(*library);
    }
    const int32_t textureCount = static_cast<int32_t>(m_layerTextures.size());
    // Textures form the outer loop so that a texture is set at most once per number, and not at
    // all when no visible sector uses it.
    for (int32_t number = first; number <= last; ++number) {
        bool textureSet = false;
        for (CTerrainSector* sector : visible) {
            bool used = false;
            for (int q = 0; q < 4 && !used; ++q) {
                const std::vector<STerrainTileList>& lists = sector->m_quadrants[static_cast<size_t>(q)];
                used = number >= 0 && static_cast<size_t>(number) < lists.size() &&
                       !lists[static_cast<size_t>(number)].edges.empty();
            }
            if (!used) continue;
            if (!textureSet) {
                // Ground and water numbers share the layer textures: with four layers, 7 % 6 = 1
                // is the same texture as number 1.
                const int32_t layer = number % (m_layerCount + 2);
                renderer.SetTexture(0, layer < textureCount ? m_layerTextures[static_cast<size_t>(layer)]
                                                            : nullptr);
                textureSet = true;
            }
            if (!sector->Draw(renderer, *this, number)) return 0;
        }
    }
    return 1;
}
