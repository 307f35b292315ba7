#include "support/TerrainWriter.h"

#include <cmath>
#include <cstring>

namespace {

void AppendFloat(std::string& bytes, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    AppendU32(bytes, bits);
}

void AppendVertices(std::string& bytes, const std::array<STerrainFileVertex, 1089>& vertices) {
    for (const STerrainFileVertex& vertex : vertices) {
        bytes.push_back(static_cast<char>(vertex.dx));
        bytes.push_back(static_cast<char>(vertex.dy));
        AppendU16(bytes, vertex.height);
        AppendU32(bytes, vertex.normal);
    }
}

void AppendWords(std::string& bytes, const std::array<uint16_t, 256>& words) {
    for (uint16_t word : words) AppendU16(bytes, word);
}

} // namespace

std::string CTerrainMapWriter::Bytes() const {
    std::string bytes;
    AppendU32(bytes, STerrainMapFile::kMagic);
    AppendFloat(bytes, heightScale);
    for (int32_t value :
         {columns, rows, layerCount, atlasSize, static_cast<int32_t>(tileKinds.size()), tileSize})
        AppendU32(bytes, static_cast<uint32_t>(value));
    AppendU16(bytes, static_cast<uint16_t>(materials.size()));
    AppendU32(bytes, static_cast<uint32_t>(animatedTiles.size()));
    for (const STerrainMapMaterial& material : materials) {
        AppendU32(bytes, material.kind);
        for (float value : {material.r, material.g, material.b, material.opacity, material.colourScale,
                            material.waveFactor})
            AppendFloat(bytes, value);
        AppendU32(bytes, material.kept);
        bytes.append(12, '\0');
    }
    for (int32_t kind : tileKinds) AppendU32(bytes, static_cast<uint32_t>(kind));
    for (const STerrainFileAnimatedTile& tile : animatedTiles) {
        AppendU16(bytes, tile.tileIndex);
        AppendU16(bytes, tile.frameCount);
    }
    return bytes;
}

CTerrainSectorWriter::CTerrainSectorWriter(uint8_t sectorFlags) : flags(sectorFlags) {
    upperMaterials.fill(STerrainSectorFile::kNoTile);
    const uint32_t up = PackNormal(0, 0, 1);
    for (STerrainFileVertex& vertex : lower) vertex.normal = up;
    for (STerrainFileVertex& vertex : upper) vertex.normal = up;
}

CTerrainSectorWriter& CTerrainSectorWriter::Heights(int layer, uint16_t height) {
    return Heights(layer, [height](int, int) { return height; });
}

CTerrainSectorWriter& CTerrainSectorWriter::Heights(int layer, const CHeightFunction& height) {
    for (int row = 0; row < 33; ++row) {
        for (int column = 0; column < 33; ++column) Vertex(layer, column, row).height = height(column, row);
    }
    return *this;
}

CTerrainSectorWriter& CTerrainSectorWriter::Displace(int column, int row, int8_t dx, int8_t dy) {
    Vertex(0, column, row).dx = dx;
    Vertex(0, column, row).dy = dy;
    return *this;
}

CTerrainSectorWriter& CTerrainSectorWriter::Normal(int layer, int column, int row, float nx, float ny,
                                                   float nz) {
    Vertex(layer, column, row).normal = PackNormal(nx, ny, nz);
    return *this;
}

CTerrainSectorWriter& CTerrainSectorWriter::LowerTiles(int32_t index, int32_t rotation) {
    lowerTiles.fill(TileWord(index, rotation));
    return *this;
}

CTerrainSectorWriter& CTerrainSectorWriter::LowerTile(int tile, int32_t index, int32_t rotation) {
    return LowerTileWord(tile, TileWord(index, rotation));
}

CTerrainSectorWriter& CTerrainSectorWriter::LowerTileWord(int tile, uint16_t word) {
    lowerTiles[static_cast<size_t>(tile)] = word;
    return *this;
}

CTerrainSectorWriter& CTerrainSectorWriter::UpperTile(int tile, int32_t index, uint16_t material,
                                                      int32_t rotation) {
    upperTiles[static_cast<size_t>(tile)] = TileWord(index, rotation);
    upperMaterials[static_cast<size_t>(tile)] = material;
    return *this;
}

std::string CTerrainSectorWriter::Bytes() const {
    std::string bytes;
    AppendU32(bytes, STerrainSectorFile::kMagic);
    bytes.push_back(static_cast<char>(flags));
    AppendVertices(bytes, lower);
    if (flags & 1) AppendVertices(bytes, upper);
    AppendWords(bytes, lowerTiles);
    if (flags & 3) AppendWords(bytes, upperTiles);
    if (flags & 1) AppendWords(bytes, upperMaterials);
    return bytes;
}

uint32_t CTerrainSectorWriter::PackNormal(float nx, float ny, float nz) {
    const auto field = [](float value) { return static_cast<uint32_t>(std::lround(value * 1000.0f)); };
    return (field(ny + 1) & 0x7FF) | (field(nx + 1) & 0x7FF) << 11 | (field(nz) & 0x3FF) << 22;
}

CResWriter MakeTerrainZone(std::string_view baseName, const CTerrainMapWriter& map,
                           const std::function<CTerrainSectorWriter(int column, int row)>& sector) {
    CResWriter archive;
    archive.Add(std::string(baseName) + ".mp", map.Bytes());
    for (int row = 0; row < map.rows; ++row) {
        for (int column = 0; column < map.columns; ++column)
            archive.Add(TerrainSectorEntryName(baseName, column, row), sector(column, row).Bytes());
    }
    return archive;
}
