/*
 * Loads a tiled terrain map from an archive, serves its ground as square sectors that are read and
 * built on demand, and answers questions about height, surface kind, border fade and the ground
 * under a shadow. Loading a map fills the shared tables (materials, tile kinds, texture
 * coordinates) and leaves the sector grid empty. GetSector then reads a sector on first use and
 * raises it through the levels loaded, mesh and lit. The cache list owns the sectors while the
 * grid holds plain pointers to them, so both must change together. Create has to run before a map
 * is loaded, because sector building reads the vertex-to-tile table made there, and Segment
 * advances the use stamp by which sectors age.
 */
#include "render/Terrain.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "core/CrtRandom.h"
#include "core/Fatal.h"
#include "core/IsaacRandom.h"
#include "core/RefCounting.h"
#include "core/ResourceArchive.h"
#include "core/Strings.h"
#include "platform/Files.h"
#include "render/Geometry.h"
#include "render/Light.h"
#include "render/Material.h"
#include "render/ShadowProjector.h"
#include "render/TLPipeline.h"
#include "render/TextureManager.h"

namespace {

constexpr int32_t kLayerTextureKind = 11;
constexpr int32_t kLayerMaterialKind = 18;
// LocateTile turns a strip tile's index into a texture and a strip with this number. Two extra
// textures of 8 strips account for the 16 kinds that LoadMapFromArchive appends.
constexpr int kStripsPerExtraTexture = 8;
constexpr int kSurfaceKindOutside = 8;
// Bounds the cell walk in GetHeight, which might otherwise step to and fro between distorted
// cells.
constexpr int kMaxHeightSteps = 10;
// The largest float below 1: a material's opacity is held under it.
const float kMostMaterialOpacity = std::nextafter(1.0f, 0.0f);

// Rounds to the nearest integer, with ties going to the even one in the default rounding mode. The
// negated comparison also catches NaN, which ends as -1000000000, so the cast stays within
// int32_t.
int32_t NearestInt(float value) {
    if (!(std::fabs(value) < 1e9f)) return value > 0 ? 1000000000 : -1000000000;
    return static_cast<int32_t>(std::lrint(value));
}

// The start chance of an animated tile by its surface slot.
int32_t StartChance(int32_t slot) {
    if (slot == 14) return 5;
    if (slot == 15) return 9;
    return 1000;
}

} // namespace

// Sector

void CTerrainSector::ResetState() {
    // A column and row of -1 mean that the sector holds no cell. Clearing m_levelFlags is what
    // makes a reused sector go through loading and mesh building again.
    m_column = m_row = -1;
    m_hasUpper = false;
    m_tileFlag = 0;
    m_file = {};
    m_terrain = nullptr;
    m_layerCount = m_tilesPerTexture = -1;
    m_levelFlags = 0;
    m_stamp = 0;
    m_relightDelay = 0;
    // Segment does not animate a sector while its visibility is 2, so a fresh sector stays still
    // until this changes.
    m_visibility = 2;
}

// Empties the sector for reuse by another cell. Clearing the vectors keeps their storage, and
// m_positions is left alone because LoadView resizes it and writes each vertex anew.
void CTerrainSector::Clear() {
    m_records.clear();
    for (std::vector<STerrainTileList>& lists : m_quadrants) lists.clear();
    m_animated.clear();
    m_upperMaterialSet.clear();
    ResetState();
}

// Finds the sector's entry by a name built from the map's base name and the cell, parses it and
// hands the result to LoadView. A missing or refused entry is reported as a fatal error, unlike a
// refused map, which can be made to fail quietly.
int CTerrainSector::Load(CMappedResource& archive, int32_t column, int32_t row, int32_t layerCount,
                         int32_t tilesPerTexture, std::string_view baseName, CTerrain* terrain) {
    const std::string name = TerrainSectorEntryName(baseName, column, row);
    uint32_t size = 0;
    const uint8_t* bytes = archive.GetResource(name, &size);
    if (!bytes) ReportFatalError("Unable to locate resource: %s", name.c_str());
    const CTerrainParse<STerrainSectorFile> parsed = ReadTerrainSector({bytes, size});
    if (!parsed.Ok()) {
        WarningPrint("Sector entry \"%s\" is refused: %s.\n", name.c_str(), parsed.reason.c_str());
        ReportFatalError("Wrong format resource: %s", name.c_str());
    }
    return LoadView(parsed.view, column, row, layerCount, tilesPerTexture, terrain);
}

// Takes the sector to the loaded level: positions for one or two layers, without records, tile
// lists or light. The terrain's materials and vertex-to-tile table must already be filled, since
// the upper layer is placed with their help.
int CTerrainSector::LoadView(const STerrainSectorFile& file, int32_t column, int32_t row, int32_t layerCount,
                             int32_t tilesPerTexture, CTerrain* terrain) {
    // Clearing comes first because it also resets the cell, the file view and the flags assigned
    // below.
    Clear();
    m_terrain = terrain;
    m_column = column;
    m_row = row;
    m_layerCount = layerCount;
    m_tilesPerTexture = tilesPerTexture;
    m_file = file;
    m_hasUpper = file.HasUpperLayer();
    // A nonzero value lets BuildMesh list the upper tiles; BuildMesh then reduces it to 1.
    m_tileFlag = file.flags & 3;

    // An upper material the map does not list counts as none.
    const size_t materialCount = terrain->GetMaterials().size();
    for (int t = 0; t < kTileCount; ++t) {
        const int32_t material = file.UpperMaterial(t);
        m_upperMaterials[static_cast<size_t>(t)] =
            material >= 0 && static_cast<size_t>(material) < materialCount ? material : -1;
    }

    const float scale = terrain->GetHeightScale();
    const float baseX = static_cast<float>(CTerrain::kSectorSize * column);
    const float baseY = static_cast<float>(CTerrain::kSectorSize * row);
    // The lower layer takes the first kVertexCount places and the upper layer, if there is one,
    // the next kVertexCount. Adding kVertexCount to a ground index therefore gives the upper
    // vertex above it.
    m_positions.resize(static_cast<size_t>(kVertexCount * (m_hasUpper ? 2 : 1)));
    for (int r = 0; r < kVertexSide; ++r) {
        for (int c = 0; c < kVertexSide; ++c) {
            // The stored shifts are in 1/252 of a cell: a dx of 126 moves the vertex half a cell
            // along x. Ground vertices thus do not sit exactly on the grid, which is why GetHeight
            // has to search for the right cell.
            const STerrainFileVertex vertex = file.Vertex(0, c, r);
            m_positions[static_cast<size_t>(r * kVertexSide + c)] = {
                baseX + static_cast<float>(c) + static_cast<float>(vertex.dx) / 252.0f,
                baseY + static_cast<float>(r) + static_cast<float>(vertex.dy) / 252.0f,
                DecodeTerrainHeight(vertex.height, scale)};
        }
    }
    if (m_hasUpper) {
        const std::vector<CTerrain::SMaterial>& materials = terrain->GetMaterials();
        for (int r = 0; r < kVertexSide; ++r) {
            for (int c = 0; c < kVertexSide; ++c) {
                const CTerrain::SVertexTiles& tiles = terrain->GetVertexTiles(c, r);
                // Of the tiles touching this vertex, the material with the smallest wave factor
                // wins, and a tie keeps the earlier tile. With materials none, 2 and 3 and wave
                // factors 0.5 for 2 and 0.2 for 3, the vertex takes 3.
                int32_t chosen = tiles.count > 0 ? m_upperMaterials[tiles.tiles[0]] : -1;
                for (uint8_t i = 1; i < tiles.count; ++i) {
                    const int32_t material = m_upperMaterials[tiles.tiles[i]];
                    if (material < 0) continue;
                    if (chosen < 0 || materials[static_cast<size_t>(material)].waveFactor <
                                          materials[static_cast<size_t>(chosen)].waveFactor)
                        chosen = material;
                }
                const size_t index = static_cast<size_t>(r * kVertexSide + c);
                CVector& point = m_positions[static_cast<size_t>(kVertexCount) + index];
                const float gridX = baseX + static_cast<float>(c);
                const float gridY = baseY + static_cast<float>(r);
                // No touching tile has an upper material, so the vertex is parked on the grid at
                // height 0 and the file's height is not used.
                if (chosen < 0) {
                    point = {gridX, gridY, 0};
                    continue;
                }
                point.z = DecodeTerrainHeight(file.Vertex(1, c, r).height, scale);
                // Kind 4 follows the shifted x and y of the ground vertex below; the other kinds
                // keep to the regular grid.
                if (materials[static_cast<size_t>(chosen)].kind == 4) {
                    point.x = m_positions[index].x;
                    point.y = m_positions[index].y;
                } else {
                    point.x = gridX;
                    point.y = gridY;
                }
            }
        }
    }
    m_levelFlags |= kLevelLoaded;
    return 1;
}

// Raises the sector towards the wanted level and returns the wanted bits it now has, or 0 if it
// did not get there. Levels are separate bits but are also compared by size, so their values must
// grow in the order loaded, mesh, lit.
uint32_t CTerrainSector::Prepare(uint32_t level, CTerrain& terrain) {
    if ((level & m_levelFlags) != 0) return level & m_levelFlags;
    if (level >= kLevelMesh && !(m_levelFlags & kLevelMesh)) BuildMesh();
    // Lighting needs the records made by BuildMesh, so the mesh bit is tested again after the step
    // above.
    if (level >= kLevelLit && (m_levelFlags & kLevelMesh) && !(m_levelFlags & kLevelLit))
        Light(terrain.GetSun(), terrain, false, 0, 0, kVertexSide - 1, kVertexSide - 1);
    return level & m_levelFlags;
}

// Turns loaded positions and the file's tiles into vertex records, per-quadrant tile lists,
// animated tiles and bounding boxes. The material levels are added last, since they need the upper
// material that each record has been given.
void CTerrainSector::BuildMesh() {
    CTerrain& terrain = *m_terrain;
    const int layers = m_hasUpper ? 2 : 1;
    const std::vector<CTerrain::SMaterial>& materials = terrain.GetMaterials();

    m_records.assign(static_cast<size_t>(kVertexCount * layers), STerrainVertexRecord{});
    // The top starts at 0 rather than at a very low value, so the box of a sector lying wholly
    // below 0 still reaches up past 0.
    m_lowestZ = 1e30f;
    m_highestZ = 0;
    for (int layer = 0; layer < layers; ++layer) {
        for (int r = 0; r < kVertexSide; ++r) {
            for (int c = 0; c < kVertexSide; ++c) {
                const size_t index = static_cast<size_t>(layer * kVertexCount + r * kVertexSide + c);
                STerrainVertexRecord& record = m_records[index];
                const CVector& point = m_positions[index];
                m_lowestZ = std::min(m_lowestZ, point.z);
                m_highestZ = std::max(m_highestZ, point.z);
                record.alpha = 255;
                // 0xFFFF marks a vertex without an upper material; the material set and
                // ApplyLevelOffsets both depend on it.
                record.upperMaterial = 0xFFFF;
                record.normal = DecodeTerrainNormal(m_file.Vertex(layer, c, r).normal);
                if (layer == 0) continue;
                const CTerrain::SVertexTiles& tiles = terrain.GetVertexTiles(c, r);
                // The first touching tile with a material gives the record its colour and opacity.
                // LoadView chooses differently, by wave factor, so a vertex between two materials
                // can take its place from one and its colour from the other.
                for (uint8_t i = 0; i < tiles.count; ++i) {
                    const int32_t material = m_upperMaterials[tiles.tiles[i]];
                    if (material < 0) continue;
                    const CTerrain::SMaterial& m = materials[static_cast<size_t>(material)];
                    record.upperMaterial = static_cast<uint16_t>(material);
                    record.alpha = m.opacityByte;
                    record.materialColour = {m.scaledR, m.scaledG, m.scaledB};
                    break;
                }
                record.worldPosition = point;
                const size_t lower = index - static_cast<size_t>(kVertexCount);
                // Depth is kept on the ground record below, as upper height minus ground height.
                // It is negative where the upper surface runs under the ground.
                m_records[lower].depth = point.z - m_positions[lower].z;
            }
        }
    }

    // A tile word packs an index and a rotation, and kNoTile becomes -1 so that later code can
    // test the sign. The indices follow the layers of the positions, with the upper tiles
    // kTileCount places after the lower ones.
    for (int t = 0; t < kTileCount; ++t) {
        const uint16_t word = m_file.LowerTile(t);
        m_rotations[static_cast<size_t>(t)] = static_cast<uint8_t>(TerrainTileRotation(word));
        m_tileIndices[static_cast<size_t>(t)] =
            word == STerrainSectorFile::kNoTile ? -1 : TerrainTileIndex(word);
        const uint16_t upper = m_file.UpperTile(t);
        // An upper tile counts when the sector's flag is set, its material is one the map lists
        // and its word names a tile; otherwise it is stored as -1.
        m_tileIndices[static_cast<size_t>(kTileCount + t)] =
            m_tileFlag != 0 && m_upperMaterials[static_cast<size_t>(t)] >= 0 &&
                    upper != STerrainSectorFile::kNoTile
                ? TerrainTileIndex(upper)
                : -1;
    }

    // Texture numbers 0 .. L + 1 for lower tiles, L + 2 .. 2L + 3 for upper tiles.
    const size_t textureNumbers = static_cast<size_t>(2 * m_layerCount + 4);
    // The lists of each quadrant are indexed directly by texture number. With 3 layer textures
    // there are 10 lists: 0 to 4 for lower tiles and 5 to 9 for upper ones.
    for (std::vector<STerrainTileList>& lists : m_quadrants) {
        lists.clear();
        lists.resize(textureNumbers);
    }
    m_animated.clear();
    m_surfaceCounts.fill(0);
    const int32_t layerTiles = m_tilesPerTexture * m_layerCount;
    for (int layer = 0; layer < 2; ++layer) {
        if (layer == 1 && m_tileFlag == 0) break;
        for (int ty = 0; ty < 16; ++ty) {
            for (int tx = 0; tx < 16; ++tx) {
                const int t = ty * 16 + tx;
                const int32_t k = m_tileIndices[static_cast<size_t>(layer * kTileCount + t)];
                if (k < 0) continue;
                const int32_t rotation =
                    TerrainTileRotation(layer == 0 ? m_file.LowerTile(t) : m_file.UpperTile(t));
                const int32_t slot = terrain.GetTileKind(k);
                // Counted before the tile is placed, so a tile for which LocateTile finds no
                // coordinates still adds to its surface kind although it gets no entries.
                ++m_surfaceCounts[static_cast<size_t>(slot)];
                int32_t textureNumber = 0;
                const CTerrain::STileCoords* coords = terrain.LocateTile(k, rotation, &textureNumber);
                if (!coords) continue;
                textureNumber += layer * (m_layerCount + 2);
                // Bit 0 is the x half and bit 1 the y half: tile (9, 3) falls in quadrant 1 and
                // tile (9, 12) in quadrant 3. The quadrant boxes below use the same numbering.
                const int quadrant = (tx >= 8 ? 1 : 0) + (ty >= 8 ? 2 : 0);
                STerrainTileList& list =
                    m_quadrants[static_cast<size_t>(quadrant)][static_cast<size_t>(textureNumber)];
                // Tiles past the layer textures are strips of the extra textures and get no
                // frames.
                const int32_t frameCount = k < layerTiles ? terrain.GetFrameCount(k) : 0;
                if (frameCount > 0) {
                    STerrainAnimatedTile animated;
                    animated.quadrant = quadrant;
                    animated.textureNumber = textureNumber;
                    // Taken before the nine entries are pushed, so it points at the tile's first
                    // one and its coordinates can be found again later.
                    animated.firstEntry = static_cast<uint32_t>(list.entries.size());
                    animated.rotation = rotation;
                    // The place within the texture limits the frames. With 16 tiles per texture,
                    // position 14 and frame 3 give 17, which lies in the next texture, so the
                    // coordinates of the first frame remain.
                    animated.position = k % m_tilesPerTexture;
                    animated.frameCount = frameCount;
                    // The starting frame is random, from 0 to frameCount - 1, and takes one number
                    // from the global generator for each animated tile.
                    animated.frame = static_cast<int32_t>(CIsaacRandom::Global().Next() %
                                                          static_cast<uint32_t>(frameCount));
                    animated.startChance = StartChance(slot);
                    m_animated.push_back(animated);
                    // A frame past the texture's last tile keeps the first frame's place.
                    if (const CTerrain::STileCoords* frame = terrain.LocateTile(k + animated.frame, rotation);
                        frame && animated.position + animated.frame < m_tilesPerTexture)
                        coords = frame;
                }
                // A tile covers two vertex steps each way, so it refers to 3 x 3 vertices and
                // neighbouring tiles share their border ones. Lower tile (2, 1) with dx 0 and dy 1
                // refers to row 3, column 4, which is 3 * 33 + 4 = 103. The v coordinate is
                // flipped here.
                for (int dy = 0; dy < 3; ++dy) {
                    for (int dx = 0; dx < 3; ++dx) {
                        const int corner = 3 * dy + dx;
                        list.entries.push_back(
                            {static_cast<uint32_t>(layer * kVertexCount + (2 * ty + dy) * kVertexSide +
                                                   2 * tx + dx),
                             coords->u[static_cast<size_t>(corner)],
                             1.0f - coords->v[static_cast<size_t>(corner)]});
                    }
                }
                // Marks the tiles on the sector's rim: 1 and 2 for the first and last row, 4 and 8
                // for the first and last column, so tile (0, 15) gets 6. There is one edge byte
                // per tile, and edge n belongs to the entries 9n to 9n + 8.
                uint8_t edge = ty == 0 ? 1 : ty == 15 ? 2 : 0;
                if (tx == 0) edge |= 4;
                if (tx == 15) edge |= 8;
                list.edges.push_back(edge);
            }
        }
    }

    // The box gets a margin of 1 below and above, so even flat ground has some thickness. Heights
    // from 2 to 10 give a middle of 6 and a half height of 5.
    const float zMiddle = (m_lowestZ - 1 + m_highestZ + 1) / 2;
    const float zHalf = (m_highestZ + 1 - (m_lowestZ - 1)) / 2;
    const float baseX = static_cast<float>(CTerrain::kSectorSize * m_column);
    const float baseY = static_cast<float>(CTerrain::kSectorSize * m_row);
    m_box = {{baseX + 16, baseY + 16, zMiddle}, {16, 16, zHalf}};
    // The quadrant boxes split the sector in x and y but share its whole height range.
    for (int q = 0; q < 4; ++q) {
        const float qx = static_cast<float>(q & 1);
        const float qy = static_cast<float>(q >> 1);
        m_quadrantBoxes[static_cast<size_t>(q)] = {{baseX + 16 * qx + 8, baseY + 16 * qy + 8, zMiddle},
                                                   {8, 8, zHalf}};
    }
    terrain.LinkLightsToSector(*this);
    m_levelFlags |= kLevelMesh;
    if (m_tileFlag != 0) m_tileFlag = 1;

    if (m_hasUpper) {
        // Collects each material present on the upper vertices once, so that the level offsets
        // need not go through the whole material table.
        m_upperMaterialSet.clear();
        for (size_t i = static_cast<size_t>(kVertexCount); i < m_records.size(); ++i) {
            const uint16_t material = m_records[i].upperMaterial;
            if (material == 0xFFFF) continue;
            const uint16_t id = material;
            if (std::find(m_upperMaterialSet.begin(), m_upperMaterialSet.end(), id) ==
                m_upperMaterialSet.end())
                m_upperMaterialSet.push_back(id);
        }
        // The heights have just come from the file without any level, so the material's full level
        // replaces whatever offset was waiting for this cell.
        std::vector<float>& offsets = terrain.GetLevelOffsets(m_column, m_row);
        for (uint16_t id : m_upperMaterialSet) {
            if (id < offsets.size()) offsets[id] = materials[id].level;
        }
        ApplyLevelOffsets();
    }
}

// Moves the upper vertices of each material by the offset waiting for this cell, in both the
// positions and the records so that the two agree. Before BuildMesh has run the material set is
// empty and nothing moves.
void CTerrainSector::ApplyLevelOffsets() {
    if (!m_terrain || !m_hasUpper) return;
    std::vector<float>& offsets = m_terrain->GetLevelOffsets(m_column, m_row);
    for (uint16_t id : m_upperMaterialSet) {
        if (id >= offsets.size() || offsets[id] == 0) continue;
        const float offset = offsets[id];
        for (size_t i = static_cast<size_t>(kVertexCount); i < m_records.size(); ++i) {
            if (m_records[i].upperMaterial != id) continue;
            m_positions[i].z += offset;
            m_records[i].worldPosition.z += offset;
        }
        // The offset is used up here. A level of 1.5 lifts a vertex from 4 to 5.5 once, and
        // another call finds 0 and leaves it there.
        offsets[id] = 0;
    }
}

// Terrain

CTerrain::CTerrain() {
    Reset();
}

CTerrain::~CTerrain() {
    CTerrain::Destroy();
}

// Returns the fields to the state without a map. The texture and material lists are emptied
// without releasing their references, so a loaded map has to go through UnloadMap first, as
// Destroy does.
void CTerrain::Reset() {
    m_extraTextureCount = 0;
    m_terrainFlags = 0;
    m_layerTextures.clear();
    m_layerMaterials.clear();
    m_worldMatrix.m.fill(0);
    m_loaded = false;
    m_baseName = "none";
    m_columns = m_rows = -1;
    m_width = m_depth = 0;
    m_atlasSize = m_tileSize = m_tilesPerTexture = -1;
    m_useStamp = 1;
    for (auto& table : m_tileCoords) table.clear();
    for (auto& table : m_stripCoords) table.clear();
    m_grid.clear();
    m_relightPeriod = m_relightCountdown = -1;
    // The fourth ambient value survives a reset; the other three become 0.
    m_ambient = {0, 0, 0, m_ambient[3]};
    m_sunSlopeX = m_sunSlopeY = 0;
    m_sunStepsX = m_sunStepsY = -1;
    if (m_sun) m_sun->Release();
    m_sun = nullptr;
    m_cursorSector = nullptr;
    m_waveVector = {0, 0, 1};
    SetWaveStrength(0);
    m_forcedLod = 0;
    m_firstViewRow = 0;
    m_wavePhase = 2 * std::numbers::pi_v<float>;
    m_viewColumns.clear();
    m_ambientIds.fill(-1);
    m_ambientKinds.fill(-1);
    m_regionName = "none";
}

// Builds the tables that do not depend on a map, so they serve whichever maps are loaded
// afterwards.
int CTerrain::Create() {
    Reset();
    BuildVertexTiles();
    BuildBumpTable();
    // One full turn of the sine in 512 steps: entry 128 is 1 and entry 384 is -1.
    m_sine.resize(512);
    for (size_t i = 0; i < m_sine.size(); ++i)
        m_sine[i] = static_cast<float>(std::sin(static_cast<double>(i) * std::numbers::pi / 256));
    m_localPosition = {0, 0, 0};
    m_localOrientation = {1, 0, 0, 0};
    return 1;
}

// UnloadMap comes before Reset because it gives back the references in lists that Reset merely
// empties.
void CTerrain::Destroy() {
    UnloadMap();
    ReleaseLights();
    m_cache.clear();
    Reset();
}

// Does the work of one tick: the periodic relighting, ambient sounds, wave phase and tile
// animation. The first steps run without a map as well; the animation needs one.
int CTerrain::Segment() {
    // A countdown of 3 reaches 0 on the third call, sets the same sun and ambient light again and
    // starts over from the period. The value -1 left by Reset keeps this switched off.
    if (m_relightCountdown > 0 && --m_relightCountdown == 0) {
        m_relightCountdown = m_relightPeriod;
        const std::array<float, 4> ambient = m_ambient;
        SetSun(m_sun, {ambient[0], ambient[1], ambient[2], ambient[3]});
    }
    for (auto& sector : m_cache)
        if (sector->m_levelFlags & CTerrainSector::kLevelLit) sector->TickRelightDelay();
    if (m_terrainFlags & kFlagAmbientSounds) UpdateAmbientSounds();
    m_wavePhase += m_phaseStep;
    // GetSector compares sectors with this stamp, so it acts as the clock of the cache.
    ++m_useStamp;
    if (!m_loaded) return 1;
    // Entry i holds the first and last visible column, both included, of row m_firstViewRow + i.
    for (size_t i = 0; i < m_viewColumns.size(); ++i) {
        const int32_t row = m_firstViewRow + static_cast<int32_t>(i);
        for (int32_t column = m_viewColumns[i][0]; column <= m_viewColumns[i][1]; ++column) {
            // Passing false means that animation does not cause a sector to be read or built. The
            // look-up still renews the stamp of a cached sector, which keeps the ones in view from
            // growing stale.
            CTerrainSector* sector = GetSector(column, row, CTerrainSector::kLevelMesh, false);
            if (sector && sector->GetVisibility() != 2) sector->Animate(*this, m_useStamp);
        }
    }
    return 1;
}

// The base class works out the world position and orientation first. The matrix is then rebuilt
// from them, with the translation in its fourth row.
void CTerrain::ComposeWorldRotation(const CQuaternion& parentOrientation) {
    CPositionedObject::ComposeWorldRotation(parentOrientation);
    m_worldMatrix = CMatrix4::Identity();
    m_worldOrientation.ToMatrix(m_worldMatrix);
    m_worldMatrix.At(3, 0) = m_worldPosition.x;
    m_worldMatrix.At(3, 1) = m_worldPosition.y;
    m_worldMatrix.At(3, 2) = m_worldPosition.z;
}

// Lists, for each vertex of a sector, the tiles that touch it: one at a corner or tile centre, up
// to four where tiles meet. One table serves all sectors, as it depends just on the vertex's
// place.
void CTerrain::BuildVertexTiles() {
    m_vertexTiles.assign(static_cast<size_t>(CTerrainSector::kVertexCount), SVertexTiles{});
    for (int r = 0; r < CTerrainSector::kVertexSide; ++r) {
        for (int c = 0; c < CTerrainSector::kVertexSide; ++c) {
            SVertexTiles& list = m_vertexTiles[static_cast<size_t>(r * CTerrainSector::kVertexSide + c)];
            // Tile t spans vertices 2t to 2t + 2. Row 3 lies inside tile 1 alone, while row 4 is
            // shared by tiles 1 and 2; at rows 0 and 32 the limits keep the range within 0 to 15.
            for (int ty = std::max(0, (r - 1) / 2); ty <= std::min(15, r / 2); ++ty) {
                for (int tx = std::max(0, (c - 1) / 2); tx <= std::min(15, c / 2); ++tx) {
                    if (2 * tx <= c && c <= 2 * tx + 2 && 2 * ty <= r && r <= 2 * ty + 2)
                        list.tiles[list.count++] = static_cast<uint8_t>(ty * 16 + tx);
                }
            }
        }
    }
}

void CTerrain::DestroySectors() {
    m_cache.clear();
    // The grid's pointers lead into the cache that was just emptied, so they must be cleared with
    // it.
    std::fill(m_grid.begin(), m_grid.end(), nullptr);
}

// Drops all that belongs to the map, giving back one reference for each kept texture and material.
// Loading calls it first, and again after a failure, so it has to work on a map that is half
// loaded or absent.
void CTerrain::UnloadMap() {
    StopAmbientChannels();
    DestroySectors();
    for (CTexture* texture : m_layerTextures) texture->Release();
    for (CMaterial* material : m_layerMaterials) material->Release();
    m_layerTextures.clear();
    m_layerMaterials.clear();
    m_extraTextureCount = 0;
    m_archive.reset();
    m_grid.clear();
    m_levelOffsets.clear();
    m_columns = m_rows = -1;
    m_width = m_depth = 0;
    m_loaded = false;
    for (auto& table : m_tileCoords) table.clear();
    for (auto& table : m_stripCoords) table.clear();
}

// An archive that cannot be opened gives a warning and 0, without the fatal error that RefuseMap
// may raise for bad contents.
int CTerrain::LoadMap(const char* archivePath, const char* regionName, bool cave) {
    UnloadMap();
    auto archive = std::make_unique<CMappedFileResource>();
    if (!archive->OpenResource(archivePath, false)) {
        WarningPrint("The zone map archive \"%s\" cannot be opened.\n", archivePath);
        return 0;
    }
    return LoadMapFromArchive(std::move(archive), archivePath, regionName, cave);
}

// Reports a map that cannot be used: a fatal error by default, a warning with m_quietLoadFailures
// set. The format must hold one %s for the path. Callers unload the map first, so that a quiet
// failure leaves none behind.
int CTerrain::RefuseMap(const char* format, const char* path) {
    if (!m_quietLoadFailures) ReportFatalError(format, path);
    WarningPrint(format, path);
    WarningPrint("\n");
    return 0;
}

// Reads the map header and fills the shared tables; the sectors themselves are read later by
// GetSector. Returns 1 on success and 0 on failure, with the map unloaded again.
int CTerrain::LoadMapFromArchive(std::unique_ptr<CMappedResource> archive, std::string_view archivePath,
                                 const char* regionName, bool cave) {
    // Must come before the new archive is stored, because unloading drops whatever m_archive
    // holds.
    UnloadMap();
    m_archive = std::move(archive);
    m_archivePath = std::string(archivePath);
    // The text belongs to m_archivePath, which UnloadMap leaves alone, so the messages after
    // unloading can still use it.
    const char* path = m_archivePath.c_str();

    std::vector<std::string> names;
    m_archive->ListFiles(names, "*.mp");
    if (names.empty()) {
        UnloadMap();
        WarningPrint("The zone map archive \"%s\" holds no \"*.mp\" entry.\n", path);
        return RefuseMap("Wrong file format: %s", path);
    }
    // The first matching entry names the map, and the names of its sectors and layer textures are
    // built from the same base.
    m_baseName = TerrainBaseName(names.front());
    uint32_t size = 0;
    const uint8_t* bytes = m_archive->GetResource(m_baseName + ".MP", &size);
    if (!bytes) {
        UnloadMap();
        return RefuseMap("Unable to open file \"%s\"", path);
    }
    CTerrainParse<STerrainMapFile> parsed = ReadTerrainMap({bytes, size});
    m_archive->CloseFile(bytes);
    // Tested ahead of the general failure so that a map that is too large gets its own message.
    if (parsed.refusal == ETerrainRefusal::TooLarge) {
        UnloadMap();
        return RefuseMap("Zone map \"%s\" is larger than 16 x 16 sectors", path);
    }
    if (!parsed.Ok()) {
        UnloadMap();
        WarningPrint("The zone map \"%s\" is refused: %s.\n", path, parsed.reason.c_str());
        return RefuseMap("Wrong file format: %s", path);
    }
    const STerrainMapFile& map = parsed.view;

    m_columns = map.columns;
    m_rows = map.rows;
    // One empty cell per sector, to be filled by GetSector on demand.
    m_grid.assign(static_cast<size_t>(m_columns * m_rows), nullptr);
    m_width = static_cast<float>(kSectorSize * m_columns);
    m_depth = static_cast<float>(kSectorSize * m_rows);
    m_heightScale = map.heightScale;
    m_atlasSize = map.atlasSize;
    m_layerCount = map.layerCount;
    m_tileSize = map.tileSize;
    // An atlas of 256 with tiles of 64 gives 4 tiles per row and 16 per texture. All tile indices
    // are split by this second number.
    m_tilesPerRow = m_atlasSize / m_tileSize;
    m_tilesPerTexture = m_tilesPerRow * m_tilesPerRow;

    m_materials.clear();
    for (const STerrainMapMaterial& file : map.materials) {
        SMaterial material;
        material.kind = file.kind;
        material.r = file.r;
        material.g = file.g;
        material.b = file.b;
        float opacity = file.opacity;
        // Written as a negated comparison so that NaN is held below 1 as well.
        if (!(opacity < 1.0f)) {
            // At 1 or more 1 / (1 − opacity) turns infinite or negative and the ground
            // under the water would brighten; the most opaque water darkens most.
            opacity = kMostMaterialOpacity;
            WarningPrint("Material %zu of the zone map \"%s\" has the opacity %g; it is held below 1.\n",
                         m_materials.size(), path, static_cast<double>(file.opacity));
        }
        material.opacity = opacity;
        material.inverseTransparency = 1.0f / (1.0f - opacity);
        const float opacityByte = opacity * 255.0f;
        // The fraction is cut off, so an opacity of 0.5 becomes 127. A negative opacity gives 0
        // instead of an out-of-range cast.
        material.opacityByte = opacityByte >= 0 && opacityByte < 256 ? static_cast<uint8_t>(opacityByte) : 0;
        material.scaledR = std::min(1.0f, file.r * file.colourScale);
        material.scaledG = std::min(1.0f, file.g * file.colourScale);
        material.scaledB = std::min(1.0f, file.b * file.colourScale);
        material.waveFactor = file.waveFactor;
        material.kept = file.kept;
        m_materials.push_back(material);
    }
    m_tileKinds = map.tileKinds;
    // The strips of the extra textures follow the map's own tiles and take kind 15, the same kind
    // GetTileKind returns for an index outside the table.
    m_tileKinds.insert(m_tileKinds.end(), 16, 15);
    // Tiles that the map does not list as animated keep a frame count of 0, which BuildMesh takes
    // as still.
    m_frameCounts.assign(map.tileKinds.size(), 0);
    for (const STerrainFileAnimatedTile& tile : map.animatedTiles)
        m_frameCounts[tile.tileIndex] = tile.frameCount;

    // A texture failure returns 0 without going through RefuseMap. Unloading also gives back the
    // textures that were taken before the failing one.
    if (!LoadLayerTextures(m_layerCount)) {
        UnloadMap();
        return 0;
    }
    BuildTileTables();
    m_loaded = true;
    // A cave overrides the given name. Otherwise the name is compared without regard to case, and
    // a null or unknown one becomes "Ridov".
    if (cave)
        m_regionName = "Dungeon";
    else if (EqualsNoCaseAZ(regionName ? regionName : "", "zozed"))
        m_regionName = "Zozed";
    else if (EqualsNoCaseAZ(regionName ? regionName : "", "redevozov"))
        m_regionName = "Redevozov";
    else
        m_regionName = "Ridov";
    CountAmbientSounds();
    m_terrainFlags |= 0xFFFF;
    // Each cell gets one offset per material, so this has to follow the filling of both the grid
    // and the materials.
    m_levelOffsets.assign(m_grid.size(), std::vector<float>(m_materials.size(), 0.0f));
    return 1;
}

// Takes the layer textures 0 to count - 1, which must all be there, and then up to two optional
// extra ones. For a count of 3 the name endings are 000, 001, 002, L00 and L01.
int CTerrain::LoadLayerTextures(int32_t count) {
    // Without a texture manager the map still loads, just with no textures.
    if (!m_textureManager) return 1;
    for (int32_t index = 0; index < count + 2; ++index) {
        std::string name;
        if (index < count) {
            name = m_baseName + FormatLimitedF("%3.3i", static_cast<int>(index));
        } else {
            name = m_baseName + FormatLimitedF("L%2.2i", static_cast<int>(index - count));
            // An extra texture is there when the archives or the composed-texture folder hold it.
            const std::string file = name + ".mmp";
            // The first missing extra texture ends the loop with success, so L01 is not looked for
            // when L00 is absent.
            if (!m_textureManager->HasResource(file.c_str()) &&
                !platform::FileExists(GetPathSet().workPath + "textures\\" + file))
                return 1;
            ++m_extraTextureCount;
        }
        CTexture* texture = m_textureManager->GetTexture(kLayerTextureKind, name);
        if (!texture) return 0;
        // Taken before the texture enters the list, because UnloadMap releases one reference for
        // each texture there. The materials below follow the same rule.
        texture->AddRef();
        m_layerTextures.push_back(texture);
        if (m_materialManager) {
            if (CMaterial* material = m_materialManager->CreateMaterial(kLayerMaterialKind)) {
                material->AddRef();
                material->SetName("Wood");
                SMaterialProperties& properties = material->Properties();
                properties.diffuse = {0.3f, 0.3f, 0.3f, 1.0f};
                material->SetAmbient(0.7f, 0.7f, 0.7f);
                material->SetSpecular(0.2f, 0.2f, 0.2f);
                material->SetEmissive(0, 0, 0);
                properties.power = 5.0f;
                m_layerMaterials.push_back(material);
            }
        }
        // The texture is already listed at this point, so the caller's UnloadMap releases it if
        // loading fails.
        if (!m_textureManager->LoadTexture(texture)) {
            WarningPrint("The layer texture \"%s\" of the zone map \"%s\" cannot be loaded.\n", name.c_str(),
                         platform::ToNativePath(m_archivePath).c_str());
            return 0;
        }
    }
    return 1;
}

// Works out the texture coordinates of the nine vertices of each tile and strip in all four
// rotations, so that LocateTile can answer by look-up. It needs m_tilesPerRow and m_tileSize from
// the map header.
void CTerrain::BuildTileTables() {
    const int n = m_tilesPerRow;
    const float e = 1.0f / static_cast<float>(n);
    // The inset keeps the coordinates 8 atlas units inside the tile's edge. With 4 tiles of 64 per
    // row a tile is 0.25 wide, the inset is 0.03125, and the three values are 0.03125, 0.125 and
    // 0.21875.
    const float g = 8.0f / static_cast<float>(n * m_tileSize);
    const std::array<float, 3> across{g, e / 2, e - g};
    // A strip is one tile wide but runs the whole height of its texture, so its v values are
    // 0.03125, 0.5 and 0.96875 in the same example.
    const std::array<float, 3> strip{g, 0.5f, 1.0f - g};
    const auto make = [](const std::array<float, 3>& rowValues, const std::array<float, 3>& columnValues,
                         int rotation, float uOffset, float vOffset) {
        std::array<float, 9> u{}, v{};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                u[static_cast<size_t>(3 * row + column)] = columnValues[static_cast<size_t>(column)];
                v[static_cast<size_t>(3 * row + column)] = rowValues[static_cast<size_t>(row)];
            }
        }
        // Each quarter turn moves the value at (row, column) to (2 − column, row).
        for (int turn = 0; turn < rotation; ++turn) {
            std::array<float, 9> tu{}, tv{};
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 3; ++column) {
                    // For one turn, slot 0 goes to slot 6 and slot 2 to slot 0, while the centre,
                    // slot 4, stays where it is.
                    const size_t to = static_cast<size_t>(3 * (2 - column) + row);
                    tu[to] = u[static_cast<size_t>(3 * row + column)];
                    tv[to] = v[static_cast<size_t>(3 * row + column)];
                }
            }
            u = tu;
            v = tv;
        }
        STileCoords coords;
        for (size_t i = 0; i < 9; ++i) {
            coords.u[i] = u[i] + uOffset;
            coords.v[i] = v[i] + vOffset;
        }
        return coords;
    };
    for (int rotation = 0; rotation < 4; ++rotation) {
        std::vector<STileCoords>& tiles = m_tileCoords[static_cast<size_t>(rotation)];
        tiles.clear();
        // Rows are the outer loop, so tile j * n + i sits at column i of row j, the order in which
        // LocateTile reads the table.
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i)
                tiles.push_back(
                    make(across, across, rotation, e * static_cast<float>(i), e * static_cast<float>(j)));
        }
        std::vector<STileCoords>& strips = m_stripCoords[static_cast<size_t>(rotation)];
        strips.clear();
        for (int i = 0; i < n; ++i)
            strips.push_back(make(strip, across, rotation, e * static_cast<float>(i), 0));
    }
}

// Splits a tile index into a texture number and a pointer to its coordinates, or null where there
// is no such tile. With 3 layers of 16 tiles, tile 37 is position 5 of texture 2. Tile 57 is 9
// past the layer tiles, so it is strip 1 of texture 4. The pointer leads into the tables and holds
// until they are rebuilt or cleared.
const CTerrain::STileCoords* CTerrain::LocateTile(int32_t tileIndex, int32_t rotation,
                                                  int32_t* textureNumber) const {
    if (tileIndex < 0 || rotation < 0 || rotation > 3 || m_tilesPerTexture <= 0) return nullptr;
    // Computed in 64 bits so that the product cannot overflow.
    const int64_t layerTiles = int64_t{m_tilesPerTexture} * m_layerCount;
    if (tileIndex < layerTiles) {
        if (textureNumber) *textureNumber = tileIndex / m_tilesPerTexture;
        const std::vector<STileCoords>& tiles = m_tileCoords[static_cast<size_t>(rotation)];
        const size_t position = static_cast<size_t>(tileIndex % m_tilesPerTexture);
        return position < tiles.size() ? &tiles[position] : nullptr;
    }
    const int64_t extra = tileIndex - layerTiles;
    const int64_t texture = m_layerCount + extra / kStripsPerExtraTexture;
    const size_t strip = static_cast<size_t>(extra % kStripsPerExtraTexture);
    const std::vector<STileCoords>& strips = m_stripCoords[static_cast<size_t>(rotation)];
    // There are at most two extra textures, and each has as many strips as the atlas has tiles per
    // row.
    if (texture >= m_layerCount + 2 || strip >= strips.size()) return nullptr;
    if (textureNumber) *textureNumber = static_cast<int32_t>(texture);
    return &strips[strip];
}

// An index of -1, meaning no tile, also gives 15, so callers need not test for it.
int32_t CTerrain::GetTileKind(int32_t tileIndex) const {
    if (tileIndex < 0 || static_cast<size_t>(tileIndex) >= m_tileKinds.size()) return 15;
    return m_tileKinds[static_cast<size_t>(tileIndex)];
}

int32_t CTerrain::GetFrameCount(int32_t tileIndex) const {
    if (tileIndex < 0 || static_cast<size_t>(tileIndex) >= m_frameCounts.size()) return 0;
    return m_frameCounts[static_cast<size_t>(tileIndex)];
}

// Looks up a sector and returns it if it has reached the wanted level, otherwise null. With
// mayLoad false a missing sector is not read and an existing one is not raised. A call that loads
// may recycle stale sectors, so pointers to sectors or vertices should not be kept from tick to
// tick.
CTerrainSector* CTerrain::GetSector(int32_t column, int32_t row, uint32_t level, bool mayLoad) {
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows || !m_archive) return nullptr;
    CTerrainSector*& cell = m_grid[static_cast<size_t>(row * m_columns + column)];
    if (CTerrainSector* sector = cell) {
        // The first use in a tick moves the sector to the front of the list, so the list stays
        // ordered from the newest stamp to the oldest. Splicing keeps the stored list iterator
        // valid.
        if (sector->m_stamp < m_useStamp) {
            sector->m_stamp = m_useStamp;
            m_cache.splice(m_cache.begin(), m_cache, sector->m_cacheEntry);
        }
        if (mayLoad) sector->Prepare(level, *this);
        return (sector->m_levelFlags & level) != 0 ? sector : nullptr;
    }
    if (!mayLoad) return nullptr;

    std::unique_ptr<CTerrainSector> sector;
    const int32_t stale = m_useStamp - kStaleTicks;
    // The back holds the oldest stamp, so testing it is enough. A sector is stale once it has gone
    // unused for more than kStaleTicks ticks; the first such sector is reused for the new cell and
    // the rest are freed.
    if (!m_cache.empty() && m_cache.back()->m_stamp < stale) {
        sector = std::move(m_cache.back());
        m_cache.pop_back();
        // The old cell is worked out from the sector's own row and column, so it has to be cleared
        // before Load overwrites them.
        m_grid[static_cast<size_t>(sector->m_row * m_columns + sector->m_column)] = nullptr;
        while (!m_cache.empty() && m_cache.back()->m_stamp < stale) {
            CTerrainSector* old = m_cache.back().get();
            m_grid[static_cast<size_t>(old->m_row * m_columns + old->m_column)] = nullptr;
            m_cache.pop_back();
        }
    } else {
        sector = std::make_unique<CTerrainSector>();
    }
    if (!sector->Load(*m_archive, column, row, m_layerCount, m_tilesPerTexture, m_baseName, this))
        return nullptr;
    // Set after Load, since loading resets the stamp to 0.
    sector->m_stamp = m_useStamp;
    m_cache.push_front(std::move(sector));
    CTerrainSector* placed = m_cache.front().get();
    placed->m_cacheEntry = m_cache.begin();
    // The cell is filled before Prepare runs, so that code called while the mesh is built can
    // already find the sector through the grid.
    cell = placed;
    placed->Prepare(level, *this);
    return (placed->m_levelFlags & level) != 0 ? placed : nullptr;
}

// Returns a vertex by its place on the whole map, reading its sector if need be. The last row and
// column of vertices count as inside, so i may equal the map's width. Null means outside the map
// or a layer the sector lacks.
const CVector* CTerrain::GetVertex(int32_t i, int32_t j, int layer) {
    if (i < 0 || j < 0 || i > kSectorSize * m_columns || j > kSectorSize * m_rows) return nullptr;
    int32_t column = i / kSectorSize, localX = i % kSectorSize;
    int32_t row = j / kSectorSize, localY = j % kSectorSize;
    // Shared border vertices are read from the sector with the lower index.
    if (localX == 0 && column > 0) --column, localX = kSectorSize;
    if (localY == 0 && row > 0) --row, localY = kSectorSize;
    CTerrainSector* sector = GetSector(column, row, CTerrainSector::kLevelLoaded, true);
    if (!sector || (layer == 1 && !sector->HasUpperLayer())) return nullptr;
    return &sector->GetPosition(layer, localX, localY);
}

// Gives the corners of cell (i, j): a at (i, j), b one step along x, c one step along y and d
// across from a. Each may be null on its own at the map's border.
void CTerrain::GetCellVertices(int32_t i, int32_t j, int layer, const CVector*& a, const CVector*& b,
                               const CVector*& c, const CVector*& d) {
    // A cell inside one sector (not on its first row or column) needs one sector look-up.
    const int32_t localX = i % kSectorSize, localY = j % kSectorSize;
    // Cells on a sector's first row or column are left out because GetVertex reads their shared
    // vertices from the neighbouring sector.
    if (i > 0 && j > 0 && localX != 0 && localY != 0 && i < kSectorSize * m_columns &&
        j < kSectorSize * m_rows) {
        const CTerrainSector* sector =
            GetSector(i / kSectorSize, j / kSectorSize, CTerrainSector::kLevelLoaded, true);
        if (!sector || (layer == 1 && !sector->HasUpperLayer())) {
            a = b = c = d = nullptr;
            return;
        }
        a = &sector->GetPosition(layer, localX, localY);
        // The neighbours are reached by pointer, which relies on the positions lying row after
        // row. A local place of at most 31 leaves room for the step to 32.
        b = a + 1;
        c = a + CTerrainSector::kVertexSide;
        d = c + 1;
        return;
    }
    a = GetVertex(i, j, layer);
    b = GetVertex(i + 1, j, layer);
    c = GetVertex(i, j + 1, layer);
    d = GetVertex(i + 1, j + 1, layer);
}

// Finds the triangle under (x, y) by walking from cell to cell, then takes the height of its
// plane. The walk is needed because shifted vertices can put the point in a neighbour of the
// rounded cell. On an unshifted grid, (10.3, 5.8) starts at cell (10, 6), steps to (10, 5) and
// ends in its triangle a, d, c.
float CTerrain::GetHeight(float x, float y, int layer) {
    int32_t i0 = NearestInt(x);
    int32_t j0 = NearestInt(y);
    for (int steps = 1;; ++steps) {
        const CVector *a, *b, *c, *d;
        GetCellVertices(i0, j0, layer, a, b, c, d);
        // Outside the map, or where the layer is missing, the height is 0.
        if (!a || !d) return 0;
        if (!b && !c) return (a->z + d->z) / 2;
        if (!b) return TrianglePlaneHeight(*a, *d, x, y, *c);
        if (!c) return TrianglePlaneHeight(*a, *b, x, y, *d);
        // One of the two triangles is folded over or has no area, so the side tests below would
        // mean nothing; the mean of c and d stands in.
        if ((d->x - b->x) * (a->y - b->y) - (a->x - b->x) * (d->y - b->y) <= 0 ||
            (a->x - c->x) * (d->y - c->y) - (d->x - c->x) * (a->y - c->y) <= 0)
            return (d->z + c->z) / 2;
        // The cell is split along the line from a to d, and the sign tells the side. In a unit
        // cell the point (0.7, 0.2) gives 0.5, which is the side of b.
        const float s = (x - a->x) * (d->y - a->y) - (y - a->y) * (d->x - a->x);
        if (s > 0) {
            // Once the steps are used up, the plane of the current triangle is extended to the
            // point so that the walk ends.
            if (steps >= kMaxHeightSteps) return TrianglePlaneHeight(*a, *b, x, y, *d);
            // On the side of b, crossing the edge a-b leads to the cell before in y, and crossing
            // b-d to the next one in x.
            if ((a->y - b->y) * (b->x - x) - (a->x - b->x) * (b->y - y) > 0) {
                --j0;
            } else if ((d->y - b->y) * (b->x - x) - (d->x - b->x) * (b->y - y) < 0) {
                ++i0;
            } else {
                return TrianglePlaneHeight(*a, *b, x, y, *d);
            }
        } else {
            if (steps >= kMaxHeightSteps) return TrianglePlaneHeight(*a, *d, x, y, *c);
            // On the side of c, crossing the edge a-c leads to the cell before in x, and crossing
            // c-d to the next one in y.
            if ((a->y - c->y) * (c->x - x) - (a->x - c->x) * (c->y - y) < 0) {
                --i0;
            } else if ((d->y - c->y) * (c->x - x) - (d->x - c->x) * (c->y - y) <= 0) {
                return TrianglePlaneHeight(*a, *d, x, y, *c);
            } else {
                ++j0;
            }
        }
    }
}

// Depth is how far the upper surface stands above the ground, and not below 0: ground at 3 with
// the upper surface at 5 gives 2, and at 1 gives 0.
void CTerrain::GetHeightAndDepth(float x, float y, float& height, float& depth) {
    height = GetHeight(x, y, 0);
    const float upper = GetHeight(x, y, 1);
    depth = upper > height ? upper - height : 0;
}

// Gives the surface kind of the tile at a point. The upper tile counts where it has a material and
// its surface lies above the ground there; otherwise the lower tile does.
int CTerrain::GetSurfaceAt(float x, float y) {
    const int32_t cx = NearestInt(x);
    const int32_t cy = NearestInt(y);
    if (cx < 0 || cy < 0 || cx >= kSectorSize * m_columns || cy >= kSectorSize * m_rows)
        return kSurfaceKindOutside;
    // The mesh level is asked for because BuildMesh fills the tile indices.
    CTerrainSector* sector = GetSector(cx / kSectorSize, cy / kSectorSize, CTerrainSector::kLevelMesh, true);
    if (!sector) return kSurfaceKindOutside;
    // Tiles are two cells wide. The point (37, 70) lies in sector (1, 2) at local (5, 6), which is
    // tile 3 * 16 + 2 = 50.
    const int tile = ((cy % kSectorSize) / 2) * 16 + (cx % kSectorSize) / 2;
    if (sector->HasUpperLayer() && sector->GetUpperMaterial(tile) >= 0 &&
        GetHeight(x, y, 0) < GetHeight(x, y, 1))
        return GetTileKind(sector->GetUpperTile(tile));
    return GetTileKind(sector->GetLowerTile(tile));
}

// Returns 255 well inside the map and falls to 0 over the fog distance towards its border.
int CTerrain::GetBorderAlpha(const CVector& point, bool truncate) const {
    if (!(m_terrainFlags & kFlagBorderFade)) return 255;
    const float w = GetSettings().borderFogDistance;
    // Distances to the four sides of a rectangle set in from the map's border by the fog distance
    // plus 1; a negative one means that the point is past that side.
    const std::array<float, 4> distances{m_width - w - point.x - 1, m_depth - w - point.y - 1,
                                         point.y - w - 1, point.x - w - 1};
    float sum = 0;
    bool inside = true;
    for (float distance : distances) {
        if (distance < 0) {
            // Adding squares makes the fade round at the corners: 3 past one side and 4 past the
            // other count as 5.
            sum += distance * distance;
            inside = false;
        }
    }
    if (inside || !(w > 0)) return 255;
    const float dist = std::sqrt(sum);
    // The distance is capped at w, so the result stays within 0 to 255. With w at 20 and a
    // distance of 5 the fade is 63.75, and rounding gives 255 - 64 = 191.
    const float fade = std::min(dist, w) / w * 255.0f;
    return 255 - (truncate ? TerrainTruncate(fade) : NearestInt(fade));
}

// Hands the projector the ground triangles that a slanted quadrilateral can fall on. It slides the
// shape along the projector's direction down to the lowest ground found, widening the search until
// no lower vertex turns up. Vertices are fetched through GetVertex, so sectors may be read on the
// way.
void CTerrain::AddTrianglesUnder(CShadowProjector& projector, const SPositionBlock& corners) {
    if (!m_loaded || m_columns <= 0 || m_rows <= 0) return;
    const auto lane = [&corners](int k) { return CVector{corners.x[k], corners.y[k], corners.z[k]}; };
    CVector a = lane(0), c = lane(2), b = lane(3);
    const CVector& direction = projector.GetVerticalStep();
    float h = b.z;
    float previous = h;
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    const int32_t maxX = kSectorSize * m_columns - 1;
    const int32_t maxY = kSectorSize * m_rows - 1;
    // The lowest ground under the shifted quadrilateral only falls, so this ends.
    for (;;) {
        // The first pass shifts by nothing. If it finds ground at 6 under a start height of 10,
        // the next pass moves the corners by -4 times the direction.
        const CVector shift = direction * (h - previous);
        a = a + shift;
        b = b + shift;
        c = c + shift;
        // The fourth corner follows from the other three, which treats the shape as a
        // parallelogram.
        const CVector d = a + c - b;
        const auto clamp = [](float value, int32_t high) { return std::clamp(NearestInt(value), 0, high); };
        // One unit is added on each side because ground vertices do not sit exactly on the grid,
        // and the result is clamped to the map.
        x0 = clamp(std::min({a.x, b.x, c.x, d.x}) - 1, maxX);
        x1 = clamp(std::max({a.x, b.x, c.x, d.x}) + 1, maxX);
        y0 = clamp(std::min({a.y, b.y, c.y, d.y}) - 1, maxY);
        y1 = clamp(std::max({a.y, b.y, c.y, d.y}) + 1, maxY);
        previous = h;
        for (int32_t j = y0; j <= y1; ++j) {
            for (int32_t i = x0; i <= x1; ++i) {
                if (const CVector* v = GetVertex(i, j, 0)) h = std::min(h, v->z);
            }
        }
        if (!(h < previous)) break;
    }
    // The bounds of the last pass are inclusive vertex numbers, hence the added 1; the cells
    // between them number one fewer each way.
    const size_t xCount = static_cast<size_t>(x1 - x0 + 1);
    const size_t yCount = static_cast<size_t>(y1 - y0 + 1);
    projector.Reserve(4 * (xCount * yCount + 5 * (xCount + yCount - 1)));
    for (int32_t j = y0; j < y1; ++j) {
        for (int32_t i = x0; i < x1; ++i) {
            const CVector* v00 = GetVertex(i, j, 0);
            const CVector* v10 = GetVertex(i + 1, j, 0);
            const CVector* v11 = GetVertex(i + 1, j + 1, 0);
            const CVector* v01 = GetVertex(i, j + 1, 0);
            if (!v00 || !v10 || !v11 || !v01) continue;
            // Both triangles share the line from v00 to v11, the same split that GetHeight uses,
            // so the projected ground matches the heights it reports.
            projector.AddTriangle(*v00, *v10, *v11);
            projector.AddTriangle(*v00, *v11, *v01);
        }
    }
}
