/*
 * Turns the raw bytes of terrain entries into checked views: a map description with its material
 * and tile tables, and sector entries with their vertex and tile tables. Both readers test length
 * and magic first, then compare the entry's exact size with what its counts or flags demand, and
 * only then read the tables. The map is copied into vectors, while a sector keeps spans into the
 * caller's bytes, which must therefore outlive it. Values in a sector stay packed until the
 * accessors and decoding functions are called.
 */
#include "render/TerrainFiles.h"

#include <cstdio>

#include "core/BoundedReader.h"

namespace {

// The view stays at its defaults in a refusal, so callers must test Ok() before using it.
template <class T> CTerrainParse<T> Refuse(ETerrainRefusal refusal, std::string reason) {
    CTerrainParse<T> result;
    result.refusal = refusal;
    result.reason = std::move(reason);
    return result;
}

} // namespace

CTerrainParse<STerrainMapFile> ReadTerrainMap(std::span<const uint8_t> bytes) {
    using Map = STerrainMapFile;
    if (bytes.size() < Map::kHeaderSize)
        return Refuse<Map>(ETerrainRefusal::Format, "shorter than its 38-byte header");
    CBoundedReader reader(bytes);
    if (reader.U32() != Map::kMagic) return Refuse<Map>(ETerrainRefusal::Format, "wrong magic");
    CTerrainParse<Map> result;
    Map& map = result.view;
    map.heightScale = reader.F32();
    map.columns = reader.I32();
    map.rows = reader.I32();
    map.layerCount = reader.I32();
    map.atlasSize = reader.I32();
    map.tileTextureCount = reader.I32();
    map.tileSize = reader.I32();
    const uint16_t materialCount = reader.U16();
    const uint32_t animatedCount = reader.U32();

    // Must come before the size calculation, where a negative tile texture count would turn into a
    // huge unsigned one.
    if (map.columns < 0 || map.rows < 0 || map.layerCount < 0 || map.atlasSize < 0 ||
        map.tileTextureCount < 0)
        return Refuse<Map>(ETerrainRefusal::Format, "a negative count");
    // Calculated in 64 bits so that large counts cannot wrap round to a matching size. Two
    // materials, ten tile textures and three animated tiles need 38 + 88 + 4 × 13 = 178 bytes.
    const uint64_t expected = Map::kHeaderSize + uint64_t{Map::kMaterialSize} * materialCount +
                              4 * (uint64_t{static_cast<uint32_t>(map.tileTextureCount)} + animatedCount);
    if (bytes.size() != expected)
        return Refuse<Map>(ETerrainRefusal::Format, "its size does not match its counts");
    // Also keeps the division below from dividing by 0. An atlas size of 0 is refused here too,
    // since no positive tile size fits it.
    if (map.tileSize <= 0 || map.tileSize > map.atlasSize)
        return Refuse<Map>(ETerrainRefusal::Format, "tile size 0 or above the atlas size");
    // Tile indices have 14 bits: a texture of more than 128 × 128 tiles could not be filled.
    if (map.atlasSize / map.tileSize > Map::kMaxTilesPerRow)
        return Refuse<Map>(ETerrainRefusal::Format, "more than 128 tiles per row of a layer texture");
    // With 126 layers the highest texture number is 2 × 126 + 3 = 255, the last of 256.
    if (map.layerCount > Map::kMaxLayerTextures)
        return Refuse<Map>(ETerrainRefusal::Format, "more than 126 layer textures");
    if (map.columns > Map::kMaxSectors || map.rows > Map::kMaxSectors)
        return Refuse<Map>(ETerrainRefusal::TooLarge, "more than 16 sector columns or rows");

    // The counts have been matched against the entry's size by now, so this allocation is bounded
    // by the bytes really present.
    map.materials.resize(materialCount);
    for (STerrainMapMaterial& material : map.materials) {
        material.kind = reader.U32();
        material.r = reader.F32();
        material.g = reader.F32();
        material.b = reader.F32();
        material.opacity = reader.F32();
        material.colourScale = reader.F32();
        material.waveFactor = reader.F32();
        material.kept = reader.U32();
        // The eight fields take 32 bytes; skipping 12 more reaches the next 44-byte record.
        reader.Skip(12);
    }
    map.tileKinds.resize(static_cast<size_t>(map.tileTextureCount));
    for (int32_t& kind : map.tileKinds) {
        kind = reader.I32();
        if (kind < 0 || kind > 15) kind = 15;
    }
    map.animatedTiles.reserve(animatedCount);
    for (uint32_t i = 0; i < animatedCount; ++i) {
        STerrainFileAnimatedTile tile;
        tile.tileIndex = reader.U16();
        tile.frameCount = reader.U16();
        // Both words are read before the test, so a dropped tile does not put the reader out of
        // step.
        if (tile.tileIndex < map.tileTextureCount) map.animatedTiles.push_back(tile);
    }
    if (!reader.Ok()) return Refuse<Map>(ETerrainRefusal::Format, "truncated");
    return result;
}

// Flags 0 give 5 + 8712 + 512 = 9229 bytes, flags 2 add upper tiles for 9741, and flags 1 or 3
// give 18965 with the upper vertices and materials. Higher bits do not affect the size.
size_t STerrainSectorFile::SizeForFlags(uint8_t flags) {
    const size_t upper = flags & 1;
    const size_t upperTiles = (flags & 3) != 0 ? 1 : 0;
    return kHeaderSize + kLayerBytes * (1 + upper) + kTileBytes * (1 + upperTiles) + kTileBytes * upper;
}

// A position outside the grid, or a layer without data, yields a vertex of zeros instead of an
// error.
STerrainFileVertex STerrainSectorFile::Vertex(int layer, int column, int row) const {
    const std::span<const uint8_t> vertices = layer == 0 ? lowerVertices : upperVertices;
    const size_t index = static_cast<size_t>(row) * kVertexSide + static_cast<size_t>(column);
    STerrainFileVertex vertex;
    if (column < 0 || row < 0 || column >= kVertexSide || row >= kVertexSide ||
        (index + 1) * kVertexBytes > vertices.size())
        return vertex;
    const uint8_t* p = vertices.data() + index * kVertexBytes;
    vertex.dx = static_cast<int8_t>(p[0]);
    vertex.dy = static_cast<int8_t>(p[1]);
    vertex.height = static_cast<uint16_t>(p[2] | p[3] << 8);
    // Each byte is widened to unsigned before shifting; as an int, the top byte could be shifted
    // into the sign bit.
    vertex.normal = uint32_t{p[4]} | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24;
    return vertex;
}

// An index outside the table and a missing table read as kNoTile, the same as a stored 0xFFFF, so
// callers need one test for all three.
uint16_t STerrainSectorFile::Word(std::span<const uint8_t> table, int index) {
    if (index < 0 || static_cast<size_t>(index) * 2 + 2 > table.size()) return kNoTile;
    const size_t at = static_cast<size_t>(index) * 2;
    return static_cast<uint16_t>(table[at] | table[at + 1] << 8);
}

int32_t STerrainSectorFile::UpperMaterial(int index) const {
    const uint16_t word = Word(upperMaterials, index);
    return word == kNoTile ? -1 : word;
}

CTerrainParse<STerrainSectorFile> ReadTerrainSector(std::span<const uint8_t> bytes) {
    using Sector = STerrainSectorFile;
    if (bytes.size() < Sector::kHeaderSize)
        return Refuse<Sector>(ETerrainRefusal::Format, "shorter than its 5-byte header");
    CBoundedReader reader(bytes);
    if (reader.U32() != Sector::kMagic) return Refuse<Sector>(ETerrainRefusal::Format, "wrong magic");
    CTerrainParse<Sector> result;
    Sector& sector = result.view;
    sector.flags = reader.U8();
    if (bytes.size() != Sector::SizeForFlags(sector.flags))
        return Refuse<Sector>(ETerrainRefusal::Format, "its size does not match its flags");
    sector.lowerVertices = reader.Bytes(Sector::kLayerBytes);
    // The tables follow each other without offsets, so this order and these conditions must agree
    // with SizeForFlags; one table skipped wrongly would shift those after it.
    if (sector.HasUpperLayer()) sector.upperVertices = reader.Bytes(Sector::kLayerBytes);
    sector.lowerTiles = reader.Bytes(Sector::kTileBytes);
    if (sector.HasUpperTiles()) sector.upperTiles = reader.Bytes(Sector::kTileBytes);
    if (sector.HasUpperLayer()) sector.upperMaterials = reader.Bytes(Sector::kTileBytes);
    if (!reader.Ok()) return Refuse<Sector>(ETerrainRefusal::Format, "truncated");
    return result;
}

float DecodeTerrainHeight(uint16_t stored, float heightScale) {
    return static_cast<float>(stored) * heightScale / 65535.0f;
}

// The result is not normalised. Three fields of 1000 give (0, 0, 1), while the largest x or y
// field, 2047, gives 1.047. The z component has no sign and cannot point down.
CVector DecodeTerrainNormal(uint32_t packed) {
    const float ny = static_cast<float>(packed & 0x7FF) / 1000.0f - 1.0f;
    const float nx = static_cast<float>((packed >> 11) & 0x7FF) / 1000.0f - 1.0f;
    const float nz = static_cast<float>(packed >> 22) * 0.001f;
    return {nx, ny, nz};
}

std::string TerrainSectorEntryName(std::string_view baseName, int32_t column, int32_t row) {
    char numbers[32];
    // Pads to three digits: column 4 and row 12 give "004012". Larger numbers are not cut, and the
    // buffer has room for two full ints.
    std::snprintf(numbers, sizeof numbers, "%3.3i%3.3i", static_cast<int>(column), static_cast<int>(row));
    return std::string(baseName) + numbers + ".SEC";
}

// Without a '.', find answers npos and the whole name is kept.
std::string TerrainBaseName(std::string_view mapEntryName) {
    return std::string(mapEntryName.substr(0, mapEntryName.find('.')));
}
