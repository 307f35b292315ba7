#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "render/TerrainFiles.h"
#include "support/ResWriter.h"

// Writes a zone map description (".mp"): the header, the material records, the tile
// kind table and the animated tile pairs. The tile texture count written is the number
// of tile kinds.
class CTerrainMapWriter : public STerrainMapFile {
public:
    CTerrainMapWriter() {
        heightScale = 100.0f;
        columns = rows = layerCount = 1;
        atlasSize = 256;
        tileSize = 32;
    }
    std::string Bytes() const;
};

// Writes one sector entry (".SEC"). Flags bit 0 adds the upper vertices and the upper
// material table, bit 0 or 1 the upper tiles.
class CTerrainSectorWriter {
public:
    using CHeightFunction = std::function<uint16_t(int column, int row)>;

    explicit CTerrainSectorWriter(uint8_t flags = 0);

    // Every vertex of a layer at one stored height, or at heights given per vertex.
    CTerrainSectorWriter& Heights(int layer, uint16_t height);
    CTerrainSectorWriter& Heights(int layer, const CHeightFunction& height);
    CTerrainSectorWriter& Displace(int column, int row, int8_t dx, int8_t dy);
    CTerrainSectorWriter& Normal(int layer, int column, int row, float nx, float ny, float nz);
    // Every lower tile, or one, with a texture index and rotation.
    CTerrainSectorWriter& LowerTiles(int32_t index, int32_t rotation = 0);
    CTerrainSectorWriter& LowerTile(int tile, int32_t index, int32_t rotation = 0);
    CTerrainSectorWriter& LowerTileWord(int tile, uint16_t word);
    // An upper tile with its material (0xFFFF: none).
    CTerrainSectorWriter& UpperTile(int tile, int32_t index, uint16_t material, int32_t rotation = 0);

    STerrainFileVertex& Vertex(int layer, int column, int row) {
        return (layer == 0 ? lower : upper)[static_cast<size_t>(row * 33 + column)];
    }
    std::string Bytes() const;

    // The packed normal field of a unit normal.
    static uint32_t PackNormal(float nx, float ny, float nz);
    static uint16_t TileWord(int32_t index, int32_t rotation) {
        return static_cast<uint16_t>((index & 0x3FFF) | (rotation & 3) << 14);
    }

    uint8_t flags = 0;
    std::array<STerrainFileVertex, 1089> lower{};
    std::array<STerrainFileVertex, 1089> upper{};
    std::array<uint16_t, 256> lowerTiles{};
    std::array<uint16_t, 256> upperTiles{};
    std::array<uint16_t, 256> upperMaterials{};
};

// The stored vertex height of a world height under the map's maximum height.
uint16_t StoredHeight(float height, float maximumHeight);

// A zone archive holding "<base>.mp" and one sector entry per cell of the map, each
// made by sector(column, row).
CResWriter MakeTerrainZone(std::string_view baseName, const CTerrainMapWriter& map,
                           const std::function<CTerrainSectorWriter(int column, int row)>& sector);

// The sample zone: a 4 × 4-sector bowl of hills around a lake, base name "sample",
// two layer textures and one strip texture. WriteSampleZone writes "maps/sample.mpr"
// under the folder; AddSampleZoneTextures adds the layer textures to an archive (the
// game reads them from "textures.res").
CTerrainMapWriter SampleZoneMap();
CTerrainSectorWriter SampleZoneSector(int column, int row);
void WriteSampleZone(const std::filesystem::path& folder);
// The campaign's zone map: the sample's bowl and lake in the middle of a 6 × 6-sector
// land (192 × 192 world units, the lake's middle at (96, 96)), so that a party by the
// lake sees land wherever the camera looks; as the bytes of a ".mpr" archive.
CTerrainMapWriter CampaignZoneMap();
CTerrainSectorWriter CampaignZoneSector(int column, int row);
std::string CampaignZoneBytes();
// The minimap's picture of the campaign's zone map, 256 × 256 ARGB pixels: water, grass,
// earth and rock where its tiles show them and a dark line along each sector's border;
// the first row is the map's y = 0.
std::vector<uint32_t> CampaignMinimapPicture();
void AddSampleZoneTextures(CResWriter& textures);
