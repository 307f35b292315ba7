#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Math.h"

// Readers of a zone archive's terrain entries: the map description (".mp") and the
// sector entries (".SEC"). They are pure functions over the entry's bytes, shared by
// the client terrain and the server's AI map, and answer either the parsed view or
// the reason the entry is refused.

// One material record of the map (44 bytes in the file).
struct STerrainMapMaterial {
    uint32_t kind = 0; // 4: the upper vertex keeps the lower x and y and never waves
    float r = 0, g = 0, b = 0;
    float opacity = 0;
    float colourScale = 0;
    float waveFactor = 0; // the smallest wins between touching upper materials
    uint32_t kept = 0;
};

struct STerrainFileAnimatedTile {
    uint16_t tileIndex = 0; // below the tile texture count
    uint16_t frameCount = 0;
};

struct STerrainMapFile {
    static constexpr uint32_t kMagic = 0xCE4AF672u;
    static constexpr size_t kHeaderSize = 38;
    static constexpr size_t kMaterialSize = 44;
    // Positions quantise only within a 16 × 16-sector zone.
    static constexpr int32_t kMaxSectors = 16;
    // Texture numbers 0 .. 2L + 3 index per-quadrant counters of 256 entries.
    static constexpr int32_t kMaxLayerTextures = 126;
    static constexpr int32_t kMaxTilesPerRow = 128;

    float heightScale = 0;
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t layerCount = 0;
    int32_t atlasSize = 0;
    int32_t tileTextureCount = 0;
    int32_t tileSize = 0;
    std::vector<STerrainMapMaterial> materials;
    std::vector<int32_t> tileKinds; // one per tile texture index, each 0..15
    std::vector<STerrainFileAnimatedTile> animatedTiles;
};

enum class ETerrainRefusal {
    None,
    Format,  // short, wrong magic, sizes or counts that do not fit
    TooLarge // more than 16 sector columns or rows
};

template <class T> struct CTerrainParse {
    T view{};
    ETerrainRefusal refusal = ETerrainRefusal::None;
    std::string reason; // what is wrong, for the warning before the refusal
    bool Ok() const { return refusal == ETerrainRefusal::None; }
};

// The map description. Tile kinds outside 0..15 read as 15; animated tiles whose index
// is not below the tile texture count are dropped.
[[nodiscard]] CTerrainParse<STerrainMapFile> ReadTerrainMap(std::span<const uint8_t> bytes);

// One vertex of a sector entry (8 bytes).
struct STerrainFileVertex {
    int8_t dx = 0; // displacement in 1/252 units
    int8_t dy = 0;
    uint16_t height = 0;
    uint32_t normal = 0; // packed, see DecodeTerrainNormal
};

struct STerrainSectorFile {
    static constexpr uint32_t kMagic = 0xCF4BF774u;
    static constexpr size_t kHeaderSize = 5;
    static constexpr int kVertexSide = 33;
    static constexpr int kVertexCount = kVertexSide * kVertexSide;
    static constexpr int kTileSide = 16;
    static constexpr int kTileCount = kTileSide * kTileSide;
    static constexpr size_t kVertexBytes = 8;
    static constexpr size_t kLayerBytes = kVertexCount * kVertexBytes;
    static constexpr size_t kTileBytes = kTileCount * 2;
    static constexpr uint16_t kNoTile = 0xFFFF;

    // The size a sector entry with these flags must have.
    static size_t SizeForFlags(uint8_t flags);

    bool HasUpperLayer() const { return (flags & 1) != 0; }
    bool HasUpperTiles() const { return (flags & 3) != 0; }
    // layer 0 lower, 1 upper (only with an upper layer).
    STerrainFileVertex Vertex(int layer, int column, int row) const;
    uint16_t LowerTile(int index) const { return Word(lowerTiles, index); }
    uint16_t UpperTile(int index) const { return Word(upperTiles, index); }
    // The upper material of a tile, −1 where the table holds 0xFFFF or there is no table.
    int32_t UpperMaterial(int index) const;

    uint8_t flags = 0;
    std::span<const uint8_t> lowerVertices;
    std::span<const uint8_t> upperVertices; // empty without an upper layer
    std::span<const uint8_t> lowerTiles;
    std::span<const uint8_t> upperTiles;     // empty without flags bit 0 or 1
    std::span<const uint8_t> upperMaterials; // empty without an upper layer

private:
    static uint16_t Word(std::span<const uint8_t> table, int index);
};

// A sector entry, viewed in place: the spans point into the given bytes.
[[nodiscard]] CTerrainParse<STerrainSectorFile> ReadTerrainSector(std::span<const uint8_t> bytes);

// A stored height in world units: stored × height scale / 65535.
float DecodeTerrainHeight(uint16_t stored, float heightScale);
// The unit normal of a packed field: bits 0..10 (ny + 1) × 1000, bits 11..21
// (nx + 1) × 1000, bits 22..31 nz × 1000.
CVector DecodeTerrainNormal(uint32_t packed);
// The tile texture index (bits 0..13) and rotation (bits 14..15) of a tile word.
inline int32_t TerrainTileIndex(uint16_t word) {
    return word & 0x3FFF;
}
inline int32_t TerrainTileRotation(uint16_t word) {
    return word >> 14;
}

// "<base>CCCRRR.SEC": the entry of the sector in that column and row.
std::string TerrainSectorEntryName(std::string_view baseName, int32_t column, int32_t row);
// The map base name of an ".mp" entry name: the name up to its first '.'.
std::string TerrainBaseName(std::string_view mapEntryName);
