#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Math.h"
#include "render/TerrainFiles.h"

class IWorldView;
class CLight;
class CMappedResource;
class CMaterial;
class CMaterialManager;
class CShadowProjector;
class CTerrain;
class CTexture;
class CTextureManager;
class CTransformLibrary;
class CVisualizator;
struct SColourValue;
struct SPositionBlock;

// Float to integer as the terrain converts: to the nearest (halves to even) or toward
// zero, both kept defined for values beyond any grid.
inline int32_t TerrainNearest(float value) {
    if (!(value > -1e9f && value < 1e9f)) return value > 0 ? 1000000000 : -1000000000;
    return static_cast<int32_t>(std::lrint(value));
}
inline int32_t TerrainTruncate(float value) {
    if (!(value > -1e9f && value < 1e9f)) return value > 0 ? 1000000000 : -1000000000;
    return static_cast<int32_t>(value);
}

// The part of the day an hour (0..24) falls in: "day", "evening", "night" or "morning".
const char* GetAmbientDayPart(double hour);

// An axis-aligned box given by its centre and half extents.
struct STerrainBox {
    CVector centre;
    CVector halfExtents;
};

// What the drawing and lighting keep per vertex of a sector; upper records (the water
// surface) follow the 1089 lower ones.
struct STerrainVertexRecord {
    float screenX = 0, screenY = 0, screenZ = 0, rhw = 0;
    uint8_t clipCode = 0;
    uint32_t diffuse = 0;
    uint32_t specular = 0;
    CVector worldPosition;           // upper records only
    uint16_t upperMaterial = 0xFFFF; // upper records only
    float depth = 0;                 // lower records: upper z − lower z
    CVector normal;
    std::array<float, 3> staticLight{};
    std::array<float, 3> materialColour{};
    uint8_t alpha = 0;
    // The dynamic lights within range of a lower vertex (the terrain holds them).
    std::vector<CLight*> lights;
};

// One of the 9 vertices of a drawn tile: its vertex record and texture coordinates.
struct STerrainTileEntry {
    uint32_t record = 0;
    float u = 0, v = 0;
};

// The tiles of one texture number in one quadrant: 9 entries per tile and one edge
// byte per tile (bit 0 tile row 0, bit 1 row 15, bit 2 column 0, bit 3 column 15).
struct STerrainTileList {
    std::vector<STerrainTileEntry> entries;
    std::vector<uint8_t> edges;
};

struct STerrainAnimatedTile {
    int32_t quadrant = 0;
    int32_t textureNumber = 0;
    uint32_t firstEntry = 0; // index of the tile's first entry in its list
    int32_t rotation = 0;
    int32_t position = 0; // of the tile in its texture
    int32_t frame = 0;
    int32_t frameCount = 0;
    int32_t startChance = 0;
};

// One cached 32 × 32-unit sector: the positions of its 33 × 33 vertices per layer read
// from its entry, and once its mesh is built the vertex records, the tile lists per
// quadrant and texture number, and its boxes.
class CTerrainSector {
public:
    static constexpr uint32_t kLevelLoaded = 1;
    static constexpr uint32_t kLevelMesh = 2;
    static constexpr uint32_t kLevelLit = 4;
    static constexpr int kVertexSide = STerrainSectorFile::kVertexSide;
    static constexpr int kVertexCount = STerrainSectorFile::kVertexCount;
    static constexpr int kTileCount = STerrainSectorFile::kTileCount;

    CTerrainSector() { ResetState(); }

    // Fetches and reads the sector's entry from the archive; a missing or malformed
    // entry ends through the fatal report.
    [[nodiscard]] int Load(CMappedResource& archive, int32_t column, int32_t row, int32_t layerCount,
                           int32_t tilesPerTexture, std::string_view baseName, CTerrain* terrain);
    // Reads an already checked entry; the entry's bytes must outlive the sector.
    [[nodiscard]] int LoadView(const STerrainSectorFile& file, int32_t column, int32_t row,
                               int32_t layerCount, int32_t tilesPerTexture, CTerrain* terrain);
    // Brings the sector to the requested level (2 builds the mesh, 4 also lights it)
    // and answers requested AND reached.
    uint32_t Prepare(uint32_t level, CTerrain& terrain);
    void BuildMesh();
    void ApplyLevelOffsets();
    void Clear();
    void ResetState();

    // Lighting: relights the vertex rectangle (columns and rows 0..32) with the sun,
    // the ambient colour and the linked lights, or with the linked lights only.
    void Light(CLight* sun, CTerrain& terrain, bool dynamicOnly, int firstColumn, int firstRow,
               int lastColumn, int lastRow);
    // Keeps the smaller of the pending delay and this one; 0 drops the lighting now.
    void ScheduleRelight(int32_t delay);
    void TickRelightDelay();
    int32_t GetRelightDelay() const { return m_relightDelay; }
    bool HasSpecular() const { return m_specularFlag; }

    // Drawing: the sector's visibility and that of its quadrants against the view.
    void Classify(const CTransformLibrary& library);
    void UpdateSeams(CTerrain& terrain);
    void Transform(const CTransformLibrary& library);
    int Draw(CVisualizator& renderer, CTerrain& terrain, int32_t textureNumber);
    int32_t GetLod() const { return m_lod; }
    void SetLod(int32_t lod) { m_lod = lod; }
    bool GetLowSeam() const { return m_lowSeam; }
    bool GetHighSeam() const { return m_highSeam; }
    int32_t GetVisibility() const { return m_visibility; }
    int32_t GetQuadrantVisibility(int quadrant) const {
        return m_quadrantVisibility[static_cast<size_t>(quadrant)];
    }

    // Tile animation and water waves of one client tick.
    void Animate(CTerrain& terrain, int32_t stamp);

    int32_t GetColumn() const { return m_column; }
    int32_t GetRow() const { return m_row; }
    uint32_t GetLevelFlags() const { return m_levelFlags; }
    bool HasUpperLayer() const { return m_hasUpper; }
    bool HasUpperTiles() const { return m_tileFlag != 0; }
    // Vertex position; layer 1 is valid only with an upper layer.
    const CVector& GetPosition(int layer, int column, int row) const {
        return m_positions[static_cast<size_t>(layer * kVertexCount + row * kVertexSide + column)];
    }
    const std::vector<STerrainVertexRecord>& GetRecords() const { return m_records; }
    int32_t GetLowerTile(int tile) const { return m_tileIndices[static_cast<size_t>(tile)]; }
    int32_t GetUpperTile(int tile) const { return m_tileIndices[static_cast<size_t>(kTileCount + tile)]; }
    uint8_t GetRotation(int tile) const { return m_rotations[static_cast<size_t>(tile)]; }
    int32_t GetUpperMaterial(int tile) const { return m_upperMaterials[static_cast<size_t>(tile)]; }
    const std::vector<STerrainTileList>& GetQuadrantLists(int quadrant) const {
        return m_quadrants[static_cast<size_t>(quadrant)];
    }
    const std::vector<STerrainAnimatedTile>& GetAnimatedTiles() const { return m_animated; }
    const std::array<int32_t, 16>& GetSurfaceCounts() const { return m_surfaceCounts; }
    const STerrainBox& GetBox() const { return m_box; }
    const STerrainBox& GetQuadrantBox(int quadrant) const {
        return m_quadrantBoxes[static_cast<size_t>(quadrant)];
    }
    float GetLowestZ() const { return m_lowestZ; }
    float GetHighestZ() const { return m_highestZ; }
    const std::vector<uint16_t>& GetUpperMaterialSet() const { return m_upperMaterialSet; }
    int32_t GetStamp() const { return m_stamp; }
    void SetStamp(int32_t stamp) { m_stamp = stamp; }

private:
    friend class CTerrain;

    void LightVertexStatic(CLight* sun, CTerrain& terrain, int layer, int column, int row);
    void LightVertexDynamic(CTerrain& terrain, int layer, int column, int row);
    // Depth and opacity term of the under-water darkening, or false on dry ground.
    bool UnderWater(int column, int row, float& darkening) const;

    STerrainSectorFile m_file;
    CTerrain* m_terrain = nullptr;
    int32_t m_column = -1;
    int32_t m_row = -1;
    bool m_hasUpper = false;
    uint8_t m_tileFlag = 0;
    int32_t m_layerCount = -1;
    int32_t m_tilesPerTexture = -1;
    uint32_t m_levelFlags = 0;
    STerrainBox m_box;
    std::array<STerrainBox, 4> m_quadrantBoxes{};
    int32_t m_visibility = 2;
    std::array<int32_t, 4> m_quadrantVisibility{2, 2, 2, 2};
    float m_lowestZ = 0;
    float m_highestZ = 0;
    std::vector<uint16_t> m_upperMaterialSet;
    std::vector<CVector> m_positions;
    std::vector<STerrainVertexRecord> m_records;
    std::array<int32_t, 2 * kTileCount> m_tileIndices{};
    std::array<uint8_t, kTileCount> m_rotations{};
    std::array<int32_t, kTileCount> m_upperMaterials{};
    std::array<std::vector<STerrainTileList>, 4> m_quadrants;
    std::vector<STerrainAnimatedTile> m_animated;
    std::array<int32_t, 16> m_surfaceCounts{};
    int32_t m_stamp = 0;
    int32_t m_relightDelay = 0;
    bool m_specularFlag = false;
    int32_t m_lod = 0;
    bool m_lowSeam = false;
    bool m_highSeam = false;
    // Where this sector stands in the terrain's cache list.
    std::list<std::unique_ptr<CTerrainSector>>::iterator m_cacheEntry;
};

// The ground of the current zone: the map description of the zone archive, the grid of
// 32 × 32-unit sectors loaded on demand into a cache that recycles what has not been
// used for 240 client ticks, the layer textures, and the height, surface and border
// queries the rest of the client asks.
class CTerrain : public CPositionedObject {
public:
    static constexpr int kSectorSize = 32;
    static constexpr int32_t kStaleTicks = 240;
    // Flags word.
    static constexpr uint32_t kFlagWaterWaves = 0x1;
    static constexpr uint32_t kFlagTileAnimation = 0x2;
    static constexpr uint32_t kFlagBorderFade = 0x4;
    static constexpr uint32_t kFlagAmbientSounds = 0x8;
    static constexpr uint32_t kFlagSunShadows = 0x10;

    // In memory a map material gains what drawing and animation use of it.
    struct SMaterial {
        uint32_t kind = 0;
        float r = 0, g = 0, b = 0, opacity = 0;
        float inverseTransparency = 0; // 1 / (1 − opacity)
        uint8_t opacityByte = 0;
        float scaledR = 0, scaledG = 0, scaledB = 0;
        float waveFactor = 0;
        uint32_t kept = 0;
        float level = 0;
    };
    // u and v of the 3 × 3 vertices of a tile, rows first.
    struct STileCoords {
        std::array<float, 9> u{};
        std::array<float, 9> v{};
    };
    // The tiles of a sector's 16 × 16 grid that hold one vertex, in increasing index.
    struct SVertexTiles {
        uint8_t count = 0;
        std::array<uint8_t, 4> tiles{};
    };

    CTerrain();
    ~CTerrain() override;

    int Create() override;
    void Destroy() override;
    int Segment() override;
    const char* GetClassName() const override { return "CTerrain"; }
    int GetClassId() const override { return 11; }
    void ComposeWorldRotation(const CQuaternion& parentOrientation) override;

    // The managers the layer textures come from; without a texture manager a map loads
    // without layer textures (nothing is drawn then).
    void SetResourceManagers(CTextureManager* textures, CMaterialManager* materials) {
        m_textureManager = textures;
        m_materialManager = materials;
    }
    void Reset();
    // 1 with the zone's map loaded; 0 when the archive cannot be opened or a layer
    // texture fails to load. A malformed map ends through the fatal report.
    [[nodiscard]] int LoadMap(const char* archivePath, const char* regionName, bool cave);
    // The same over an archive already open (kept while the map is loaded).
    [[nodiscard]] int LoadMapFromArchive(std::unique_ptr<CMappedResource> archive,
                                         std::string_view archivePath, const char* regionName, bool cave);
    void UnloadMap();
    // A map named by a network host that does not load is refused (0, with a
    // warning) instead of ending the program.
    void SetQuietLoadFailures(bool quiet) { m_quietLoadFailures = quiet; }

    // The sector of that cell at the requested level (1 loaded, 2 mesh built, 4 lit), or none.
    CTerrainSector* GetSector(int32_t column, int32_t row, uint32_t level, bool mayLoad);
    // A grid vertex (x index 0..width, y index 0..depth) of a layer, or none.
    const CVector* GetVertex(int32_t i, int32_t j, int layer);
    // The height of the layer's surface at the point; 0 when none is found.
    float GetHeight(float x, float y, int layer);
    // The ground height and how far the upper layer stands above it (0 when not above).
    void GetHeightAndDepth(float x, float y, float& height, float& depth);
    // The tile kind (0..15) under the point; 8 outside the map.
    int GetSurfaceAt(float x, float y);
    // The fade of a point near the map border, 0..255. The lighting truncates the fade
    // where every other caller rounds it to the nearest.
    int GetBorderAlpha(const CVector& point, bool truncate = false) const;
    // Gives the projector the ground triangles the projected quadrilateral can reach:
    // lanes 0, 2 and 3 of the corner block are A, C and B.
    void AddTrianglesUnder(CShadowProjector& projector, const SPositionBlock& corners);

    // The record of a tile texture index at a rotation, with its texture number, or
    // none when the index lies beyond the tables (such tiles are not drawn).
    const STileCoords* LocateTile(int32_t tileIndex, int32_t rotation,
                                  int32_t* textureNumber = nullptr) const;
    // The tile kind of a tile texture index; 15 beyond the table.
    int32_t GetTileKind(int32_t tileIndex) const;
    int32_t GetFrameCount(int32_t tileIndex) const;

    float GetWidth() const { return m_width; }
    float GetDepth() const { return m_depth; }
    // The height of a vertex whose stored height is 65535.
    float GetMaxHeight() const { return m_heightScale; }
    float GetHeightScale() const { return m_heightScale; }
    bool IsLoaded() const { return m_loaded; }
    const std::string& GetBaseName() const { return m_baseName; }
    const std::string& GetRegionName() const { return m_regionName; }
    int32_t GetColumns() const { return m_columns; }
    int32_t GetRows() const { return m_rows; }
    int32_t GetLayerCount() const { return m_layerCount; }
    int32_t GetExtraTextureCount() const { return m_extraTextureCount; }
    int32_t GetTilesPerRow() const { return m_tilesPerRow; }
    int32_t GetTilesPerTexture() const { return m_tilesPerTexture; }
    const std::vector<SMaterial>& GetMaterials() const { return m_materials; }
    const std::vector<int32_t>& GetTileKinds() const { return m_tileKinds; }
    const std::vector<CTexture*>& GetLayerTextures() const { return m_layerTextures; }
    const std::vector<CMaterial*>& GetLayerMaterials() const { return m_layerMaterials; }
    const SVertexTiles& GetVertexTiles(int column, int row) const {
        return m_vertexTiles[static_cast<size_t>(row * CTerrainSector::kVertexSide + column)];
    }
    std::vector<float>& GetLevelOffsets(int32_t column, int32_t row) {
        return m_levelOffsets[static_cast<size_t>(row * m_columns + column)];
    }
    uint32_t GetTerrainFlags() const { return m_terrainFlags; }
    void SetTerrainFlags(uint32_t flags) { m_terrainFlags = flags; }
    int32_t GetUseStamp() const { return m_useStamp; }
    void SetUseStamp(int32_t stamp) { m_useStamp = stamp; }
    size_t GetCachedSectorCount() const { return m_cache.size(); }
    CMappedResource* GetArchive() const { return m_archive.get(); }

    // Lighting.
    struct SLightRect {
        int32_t firstColumn = 0, firstRow = 0, lastColumn = 0, lastRow = 0; // sectors
        int32_t firstX = 0, firstY = 0, lastX = 0, lastY = 0;               // vertices 0..32
    };
    struct SRegisteredLight {
        CLight* light = nullptr;
        CVector position;
        SLightRect rect;
    };
    // The sun and the ambient colour; relighting is spread over the relight period.
    void SetSun(CLight* sun, const SColourValue& ambient);
    void SetRelightPeriod(int32_t ticks);
    int32_t GetRelightPeriod() const { return m_relightPeriod; }
    int32_t GetRelightCountdown() const { return m_relightCountdown; }
    CLight* GetSun() const { return m_sun; }
    const std::array<float, 4>& GetAmbient() const { return m_ambient; }
    // The sun-shadow test for the vertex at the lighting cursor: 1 lit, 0 in shadow.
    int IsSunlit(const CVector& position);
    void AddLight(CLight* light);
    void RemoveLight(CLight* light);
    void MoveLight(CLight* light, const CVector& offset);
    SLightRect GetLightRect(const CLight& light, const CVector* move = nullptr) const;
    const std::map<int32_t, SRegisteredLight>& GetRegisteredLights() const { return m_lights; }

    // Drawing.
    void SetViewSquare(float x, float y, float halfSize);
    int DrawGround(CVisualizator& renderer);
    int DrawWater(CVisualizator& renderer);
    int DrawAll(CVisualizator& renderer);
    int DrawRange(CVisualizator& renderer, int32_t first, int32_t last);
    int SetForcedLod(int32_t level);
    // The eye the levels of detail are measured from (the camera's position).
    void SetEye(const CVector& eye) { m_eye = eye; }
    // The distances of levels 1 and 2 ("LOD1", "LOD2").
    void SetLodDistances(float lod1, float lod2) {
        m_lod1 = lod1;
        m_lod2 = lod2;
    }
    int32_t GetFirstViewRow() const { return m_firstViewRow; }
    const std::vector<std::array<int32_t, 2>>& GetViewColumns() const { return m_viewColumns; }
    const CMatrix4& GetDrawingMatrix() const { return m_drawingMatrix; }

    // Water and tile animation.
    void SetWaveStrength(float force);
    void SetWind(const CVector& direction, float force);
    void BuildBumpTable();
    void SetMaterialLevel(int32_t material, float level);
    float GetWindForce() const { return m_waveStrength; }
    float GetWaveStrength() const { return m_waveStrength; }
    float GetWaveAmplitude() const { return m_waveAmplitude; }
    float GetWavePhase() const { return m_wavePhase; }
    float GetPhaseStep() const { return m_phaseStep; }
    const CVector& GetWaveVector() const { return m_waveVector; }
    float GetBump(int row, int column) const { return m_bump[static_cast<size_t>(row * 33 + column)]; }
    // The sine of the 512-entry table.
    float Sine(float angle) const;
    // Ambient sounds of the ground around the listener.
    void UpdateAmbientSounds();
    // Clears flags bit 3 and stops the three channels.
    void StopAmbientSounds();
    void CountAmbientSounds();
    // The world whose hour picks the one-shot sounds' part of the day.
    void SetAmbientWorld(const IWorldView* world) { m_ambientWorld = world; }
    int32_t GetAmbientSoundId(int channel) const { return m_ambientIds[static_cast<size_t>(channel)]; }
    int32_t GetAmbientKind(int channel) const { return m_ambientKinds[static_cast<size_t>(channel)]; }
    int32_t GetDaySoundCount(int kind) const { return m_daySoundCounts[static_cast<size_t>(kind)]; }

    // The client time the sideways sway of the water follows (ticks and fraction).
    void SetClientTime(float ticks) { m_clientTime = ticks; }

private:
    // The fatal report, or a warning and 0 while load failures are quiet.
    int RefuseMap(const char* format, const char* path);
    bool m_quietLoadFailures = false;
    void LinkLight(CTerrainSector& sector, CLight* light, const CVector& position, const SLightRect& rect,
                   bool remove);
    void RelightRect(const SLightRect& rect);
    void LinkLightsToSector(CTerrainSector& sector);
    void StopAmbientChannels();
    void ReleaseLights();
    void UpdateSectorLod(CTerrainSector& sector) const;
    // The corners (i, j), (i + 1, j), (i, j + 1) and (i + 1, j + 1) of a cell, each or none.
    void GetCellVertices(int32_t i, int32_t j, int layer, const CVector*& a, const CVector*& b,
                         const CVector*& c, const CVector*& d);
    [[nodiscard]] int LoadLayerTextures(int32_t count);
    void BuildTileTables();
    void BuildVertexTiles();
    void DestroySectors();

    uint32_t m_terrainFlags = 0;
    CMatrix4 m_worldMatrix{};
    std::vector<CTexture*> m_layerTextures;   // one reference each
    std::vector<CMaterial*> m_layerMaterials; // one reference each
    std::string m_baseName = "none";
    bool m_loaded = false;
    int32_t m_columns = -1;
    int32_t m_rows = -1;
    float m_width = 0;
    float m_depth = 0;
    float m_heightScale = 0;
    int32_t m_atlasSize = -1;
    int32_t m_layerCount = 0;
    int32_t m_tileSize = -1;
    int32_t m_tilesPerRow = 0;
    int32_t m_tilesPerTexture = -1;
    std::vector<SMaterial> m_materials;
    std::vector<int32_t> m_tileKinds;
    std::vector<int32_t> m_frameCounts;
    std::unique_ptr<CMappedResource> m_archive;
    std::string m_archivePath;
    std::array<std::vector<STileCoords>, 4> m_tileCoords;  // n × n per rotation
    std::array<std::vector<STileCoords>, 4> m_stripCoords; // n per rotation
    std::vector<SVertexTiles> m_vertexTiles;
    std::vector<CTerrainSector*> m_grid;
    std::list<std::unique_ptr<CTerrainSector>> m_cache; // most recently used first
    int32_t m_useStamp = 1;
    std::string m_regionName = "none";
    int32_t m_extraTextureCount = 0;
    std::vector<std::vector<float>> m_levelOffsets;
    CTextureManager* m_textureManager = nullptr;
    CMaterialManager* m_materialManager = nullptr;

    int32_t m_relightPeriod = -1;
    int32_t m_relightCountdown = -1;
    std::array<float, 4> m_ambient{};
    CVector m_toSun{0, 0, 1};
    float m_sunSlopeX = 0, m_sunSlopeY = 0;
    int32_t m_sunStepsX = -1, m_sunStepsY = -1;
    CLight* m_sun = nullptr; // one reference
    CTerrainSector* m_cursorSector = nullptr;
    int32_t m_cursorColumn = 0, m_cursorRow = 0;
    std::map<int32_t, SRegisteredLight> m_lights; // one reference each
    int32_t m_highestLightKey = 0;

    CVector m_waveVector{0, 0, 1};
    float m_waveAmplitude = 0;
    float m_waveStrength = 0;
    float m_wavePhase = 0;
    float m_phaseStep = 0;
    std::vector<float> m_bump;
    std::vector<float> m_sine;
    float m_clientTime = 0;

    CMatrix4 m_drawingMatrix{};
    int32_t m_forcedLod = 0;
    int32_t m_firstViewRow = 0;
    std::vector<std::array<int32_t, 2>> m_viewColumns;
    std::array<int32_t, 3> m_ambientIds{-1, -1, -1};
    std::array<int32_t, 3> m_ambientKinds{-1, -1, -1};
    std::array<int32_t, 16> m_daySoundCounts{-1, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1};
    const IWorldView* m_ambientWorld = nullptr;

    CVector m_eye;
    float m_lod1 = 40.0f, m_lod2 = 75.0f;

    friend class CTerrainSector;
};
