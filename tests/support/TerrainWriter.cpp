#include "support/TerrainWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/MmpPicture.h"

namespace {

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
    AppendF32(bytes, heightScale);
    for (int32_t value :
         {columns, rows, layerCount, atlasSize, static_cast<int32_t>(tileKinds.size()), tileSize})
        AppendU32(bytes, static_cast<uint32_t>(value));
    AppendU16(bytes, static_cast<uint16_t>(materials.size()));
    AppendU32(bytes, static_cast<uint32_t>(animatedTiles.size()));
    for (const STerrainMapMaterial& material : materials) {
        AppendU32(bytes, material.kind);
        for (float value : {material.r, material.g, material.b, material.opacity, material.colourScale,
                            material.waveFactor})
            AppendF32(bytes, value);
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

uint16_t StoredHeight(float height, float maximumHeight) {
    return static_cast<uint16_t>(std::lround(height * 65535.0 / maximumHeight));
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

namespace {

constexpr int kSampleSectors = 4;
// The campaign's zones: the sample's bowl and lake in the middle of a wider land.
constexpr int kCampaignSectors = 6;
constexpr float kSampleHeightScale = 40.0f;
constexpr uint16_t kSampleWaterLevel = 9000;
constexpr int kSampleLayerTiles = 16; // a 256-pixel atlas of 64-pixel tiles
// The bowl's walls stop rising this far from the middle; a gentle slope goes on beyond.
constexpr int kCampaignBowlRadius = 64;
// Stored heights above which the ground shows rock, and earth; the lake's tiles show
// water up to a little above the water level.
constexpr int32_t kRockHeight = 20000, kEarthHeight = 12000, kShoreHeight = kSampleWaterLevel + 600;

// A bowl around the middle of the zone; stored heights, 6000 .. 30576.
int32_t SampleGround(int x, int y) {
    return 6000 + 3 * ((x - 64) * (x - 64) + (y - 64) * (y - 64));
}

// The same bowl round the campaign map's middle, its rim widened into a plain that climbs
// slowly towards the edges; stored heights, 6000 .. about 19700.
int32_t CampaignGround(int x, int y) {
    const int centre = 16 * kCampaignSectors;
    const int dx = x - centre, dy = y - centre, squared = dx * dx + dy * dy;
    if (squared <= kCampaignBowlRadius * kCampaignBowlRadius) return 6000 + 3 * squared;
    const float beyond = std::sqrt(static_cast<float>(squared)) - kCampaignBowlRadius;
    return 6000 + 3 * kCampaignBowlRadius * kCampaignBowlRadius + static_cast<int32_t>(20.0f * beyond);
}

CTerrainMapWriter BowlMap(int sectors) {
    CTerrainMapWriter map;
    map.heightScale = kSampleHeightScale;
    map.columns = map.rows = sectors;
    map.layerCount = 2;
    map.atlasSize = 256;
    map.tileSize = 64;
    // Kind 2: the AI map counts the lake's wet cells as water.
    STerrainMapMaterial water;
    water.kind = 2;
    water.r = 0.2f;
    water.g = 0.35f;
    water.b = 0.6f;
    water.opacity = 0.6f;
    water.colourScale = 1.2f;
    water.waveFactor = 1.0f;
    map.materials = {water};
    // Layer 0 grass and earth, layer 1 rock and four water frames, then the extra strip
    // texture's tiles (earth), so that every tile index a sector uses has its kind.
    for (int k = 0; k < 3 * kSampleLayerTiles; ++k)
        map.tileKinds.push_back(k < 8 ? 1 : k < 16 ? 2 : k < 20 ? 14 : k < 32 ? 3 : 2);
    map.animatedTiles = {{16, 4}};
    return map;
}

// One sector of a bowl whose lake lies in the middle two by two sectors, ground given
// per vertex in world units.
bool IsLakeSector(int column, int row, int sectors) {
    const int lakeFirst = sectors / 2 - 1;
    return column >= lakeFirst && column <= lakeFirst + 1 && row >= lakeFirst && row <= lakeFirst + 1;
}

CTerrainSectorWriter BowlSector(int column, int row, int sectors, int32_t (*ground)(int, int)) {
    const bool lake = IsLakeSector(column, row, sectors);
    CTerrainSectorWriter sector(lake ? 1 : 0);
    const int baseX = 32 * column, baseY = 32 * row;
    const auto stored = [ground](int x, int y) { return static_cast<uint16_t>(ground(x, y)); };
    for (int r = 0; r < 33; ++r) {
        for (int c = 0; c < 33; ++c) {
            const int x = baseX + c, y = baseY + r;
            STerrainFileVertex& vertex = sector.Vertex(0, c, r);
            vertex.height = stored(x, y);
            // Border vertices are shared with the neighbours and stay on the grid.
            if (c > 0 && c < 32 && r > 0 && r < 32) {
                vertex.dx = static_cast<int8_t>((x * 7 + y * 13) % 41 - 20);
                vertex.dy = static_cast<int8_t>((x * 11 + y * 5) % 41 - 20);
            }
            // The slope of the ground, one unit either side, in world heights per unit.
            const float toWorld = kSampleHeightScale / 65535.0f / 2.0f;
            const float gx = -toWorld * static_cast<float>(ground(x + 1, y) - ground(x - 1, y));
            const float gy = -toWorld * static_cast<float>(ground(x, y + 1) - ground(x, y - 1));
            const float length = std::sqrt(gx * gx + gy * gy + 1.0f);
            vertex.normal = CTerrainSectorWriter::PackNormal(gx / length, gy / length, 1.0f / length);
            if (lake) sector.Vertex(1, c, r).height = kSampleWaterLevel;
        }
    }
    for (int ty = 0; ty < 16; ++ty) {
        for (int tx = 0; tx < 16; ++tx) {
            const int tile = ty * 16 + tx;
            const int x = baseX + 2 * tx + 1, y = baseY + 2 * ty + 1;
            const int32_t height = ground(x, y);
            // Rock (layer 1, tiles 4..7) on the heights, earth on the slopes, grass below.
            const int32_t index = height > kRockHeight    ? kSampleLayerTiles + 4 + (x + y) % 4
                                  : height > kEarthHeight ? 8 + (x * 3 + y) % 8
                                                          : (x + 2 * y) % 8;
            sector.LowerTile(tile, index, (x + y) % 4);
            if (lake && height < kShoreHeight) sector.UpperTile(tile, 16, 0);
        }
    }
    // One strip of the extra texture along the zone's first row.
    if (row == 0) {
        for (int tx = 0; tx < 16; ++tx) sector.LowerTile(tx, 2 * kSampleLayerTiles + tx % 4);
    }
    return sector;
}

} // namespace

CTerrainMapWriter SampleZoneMap() {
    return BowlMap(kSampleSectors);
}

CTerrainSectorWriter SampleZoneSector(int column, int row) {
    return BowlSector(column, row, kSampleSectors, SampleGround);
}

CTerrainMapWriter CampaignZoneMap() {
    return BowlMap(kCampaignSectors);
}

CTerrainSectorWriter CampaignZoneSector(int column, int row) {
    return BowlSector(column, row, kCampaignSectors, CampaignGround);
}

void WriteSampleZone(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "maps");
    MakeTerrainZone("sample", SampleZoneMap(), SampleZoneSector).WriteTo(folder / "maps" / "sample.mpr");
}

std::vector<uint32_t> CampaignMinimapPicture() {
    constexpr int kSide = 256, kUnits = 32 * kCampaignSectors;
    std::vector<uint32_t> picture(size_t{kSide} * kSide);
    for (int row = 0; row < kSide; ++row)
        for (int column = 0; column < kSide; ++column) {
            const int x = column * kUnits / kSide, y = row * kUnits / kSide;
            const int32_t height = CampaignGround(x, y);
            const bool lake = IsLakeSector(x / 32, y / 32, kCampaignSectors) && height < kShoreHeight;
            uint32_t colour = lake                    ? 0xFF3060A0u
                              : height > kRockHeight  ? 0xFF8C8478u
                              : height > kEarthHeight ? 0xFF8C6C40u
                                                      : 0xFF4C8C3Cu;
            if ((column * kUnits) % (32 * kSide) < kUnits || (row * kUnits) % (32 * kSide) < kUnits)
                colour = 0xFF303030u; // the sectors' borders
            picture[size_t{kSide} * static_cast<size_t>(row) + static_cast<size_t>(column)] = colour;
        }
    return picture;
}

std::string CampaignZoneBytes() {
    // The base name stays "sample": the zones draw with the sample's layer textures.
    return MakeTerrainZone("sample", CampaignZoneMap(), CampaignZoneSector).Bytes();
}

void AddSampleZoneTextures(CResWriter& textures) {
    // Each tile of a layer texture is a flat colour with a darker frame. The terrain
    // samples tile row j at 1 − v, so it stands at picture row n − 1 − j.
    const auto layer = [](uint32_t side, uint32_t tiles,
                          const std::function<uint32_t(uint32_t, uint32_t)>& colour) {
        std::vector<uint32_t> argb(static_cast<size_t>(side) * side);
        const uint32_t tile = side / tiles;
        for (uint32_t y = 0; y < side; ++y) {
            for (uint32_t x = 0; x < side; ++x) {
                const bool frame = x % tile < 2 || y % tile < 2;
                const uint32_t c = colour(x / tile, tiles - 1 - y / tile);
                argb[static_cast<size_t>(y) * side + x] = frame ? 0xFF000000u | ((c & 0xFEFEFEu) >> 1) : c;
            }
        }
        const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat565, side, side, 4, argb);
        return std::string(picture.begin(), picture.end());
    };
    textures.Add("sample000.mmp", layer(256, 4, [](uint32_t i, uint32_t j) {
                     return 0xFF000000u | (0x30 + 0x10 * i) << 16 | (0x80 + 0x10 * j) << 8 | 0x30u;
                 }));
    textures.Add("sample001.mmp", layer(256, 4, [](uint32_t i, uint32_t j) {
                     return j == 0 ? 0xFF2050A0u + (i << 4)
                                   : 0xFF000000u | ((0x70 + 0x10 * i) * 0x010101u + (j << 3));
                 }));
    textures.Add("sampleL00.mmp",
                 layer(256, 4, [](uint32_t i, uint32_t) { return 0xFF806040u + (i << 12); }));
    // Particle sprites: a 4 × 4 grid of soft round motes of one colour, fading outwards.
    const auto motes = [](uint32_t rgb) {
        constexpr uint32_t kSide = 64, kCell = 16;
        std::vector<uint32_t> argb(kSide * kSide);
        for (uint32_t y = 0; y < kSide; ++y) {
            for (uint32_t x = 0; x < kSide; ++x) {
                const float dx = static_cast<float>(x % kCell) - 7.5f,
                            dy = static_cast<float>(y % kCell) - 7.5f;
                const float fall = std::max(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy) / 7.5f);
                argb[static_cast<size_t>(y) * kSide + x] = static_cast<uint32_t>(255.0f * fall) << 24 | rgb;
            }
        }
        const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat8888, kSide, kSide, 1, argb);
        return std::string(picture.begin(), picture.end());
    };
    textures.Add("ZoneExit.mmp", motes(0xFFE0A0));
    textures.Add("TendriSmoke.mmp", motes(0xC0B8B0));
    textures.Add("FireSmoke.mmp", motes(0xD0C8C0));
    // White, so that each effect drawn with it takes its own colour (a path's dots, its goal's ring).
    textures.Add("ShapeChange.mmp", motes(0xFFFFFF));
    // The placed objects' own textures, named by their map-object records: bark in
    // vertical grooves, planks in rows with dark seams, a torch's dark wood.
    const auto wood = [](const std::function<uint32_t(uint32_t, uint32_t)>& colour) {
        constexpr uint32_t kSide = 64;
        std::vector<uint32_t> argb(kSide * kSide);
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
                argb[static_cast<size_t>(y) * kSide + x] = 0xFF000000u | colour(x, y);
        const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat565, kSide, kSide, 1, argb);
        return std::string(picture.begin(), picture.end());
    };
    textures.Add("bark.mmp", wood([](uint32_t x, uint32_t y) {
                     return (x + y / 16) % 8 < 2 ? 0x6A4A30u : 0x9A7A5Au + ((x * 7 + y) % 5 << 16);
                 }));
    textures.Add("planks.mmp", wood([](uint32_t x, uint32_t y) {
                     return y % 16 == 0 || (x + 24 * (y / 16)) % 64 == 0 ? 0x705A40u
                                                                         : 0xC8A070u + ((x / 4) % 3 << 8);
                 }));
    textures.Add("torchwood.mmp", wood([](uint32_t x, uint32_t y) {
                     return y < 12 ? 0xF08030u : (x % 6 < 2 ? 0x6A4A30u : 0x8A6040u);
                 }));
    // A lever's yellow paint with dark rings, and a satchel's pale canvas with its seams.
    textures.Add("leverpaint.mmp",
                 wood([](uint32_t /*x*/, uint32_t y) { return y % 16 < 3 ? 0x403820u : 0xD8D020u; }));
    textures.Add("satchel.mmp", wood([](uint32_t x, uint32_t y) {
                     return x % 32 == 0 || y % 32 == 0 ? 0xA09880u : 0xF0ECE0u;
                 }));
    // The satchel's wounds, laid over its canvas as it takes blows: a dark tear across its
    // middle, longer at each of the three levels.
    for (uint32_t level = 1; level <= 3; ++level) {
        constexpr uint32_t kSide = 64;
        std::vector<uint32_t> argb(kSide * kSide, 0);
        for (uint32_t x = 32 - 8 * level; x < 32 + 8 * level; ++x)
            for (uint32_t y = 30; y < 34; ++y) argb[static_cast<size_t>(y) * kSide + x] = 0xFF302820u;
        const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormat4444, kSide, kSide, 1, argb);
        textures.Add("satchelbdw" + std::to_string(level) + ".mmp",
                     std::string(picture.begin(), picture.end()));
    }
}
