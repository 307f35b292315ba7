/*
 * Builds tile descriptors and terrain zones in memory for AI map tests and loads such images into
 * a map without going through the disk. The parts meet in the tile kinds: AITestMap gives texture
 * i the kind i, and SampleAIInfo describes some of those kinds. MakeAIHillZone lays a landscape
 * over such a map that depends on its arguments alone, so a seed reproduces a zone.
 */
#include "support/AIInfoWriter.h"

#include <cmath>
#include <span>

#include "ai/AIMap.h"
#include "core/ResourceArchive.h"

// Returns the section so that callers can chain further values, as SampleAIInfo does with the step
// values. The speed is written even when it is the default of -1.
CRegWriter::CSection& CAIInfoWriter::Tile(int32_t kind, std::string_view name, int32_t costMultiplier,
                                          int32_t speed) {
    return m_registry.Section(std::to_string(kind))
        .String("Name", name)
        .Int("CostMul", costMultiplier)
        .Int("Speed", speed);
}

std::string CAIInfoWriter::NormalTable() {
    // Nothing interprets the table's content; a fixed pattern keeps the file stable.
    std::string table(4096, '\0');
    // The bytes start 11, 48, 85; as 37 is odd, all 256 values occur before the pattern repeats.
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return table;
}

CResWriter CAIInfoWriter::Archive() const {
    CResWriter archive;
    archive.Add("tileDesc.reg", TileDescBytes());
    archive.Add("normal.dat", NormalTable());
    return archive;
}

CAIInfoWriter SampleAIInfo() {
    CAIInfoWriter info;
    info.Tile(0, "Plain", 1);
    info.Tile(1, "Grass", 1).Int("StepSound", 60);
    info.Tile(2, "Earth", 2).Int("StepLook", 120);
    info.Tile(3, "Water", 5, 512).Int("StepSound", 150);
    info.Tile(14, "Rock", 10).Int("StepSmell", 50);
    info.Tile(15, "Unknown", 1);
    return info;
}

CTerrainMapWriter AITestMap(int32_t columns, int32_t rows) {
    CTerrainMapWriter map;
    map.heightScale = 51.1f;
    map.columns = columns;
    map.rows = rows;
    map.layerCount = 1;
    map.atlasSize = 256;
    map.tileSize = 64;
    STerrainMapMaterial plain;
    plain.opacity = 0.5f;
    plain.colourScale = 1;
    plain.waveFactor = 1;
    STerrainMapMaterial pond = plain;
    pond.kind = 2;
    map.materials = {plain, pond};
    for (int32_t kind = 0; kind < 16; ++kind) map.tileKinds.push_back(kind);
    return map;
}

CResWriter MakeAIHillZone(std::string_view baseName, int32_t columns, int32_t rows, uint32_t seed) {
    const CTerrainMapWriter map = AITestMap(columns, rows);
    // A few round hills per sector and straight walls with gaps, placed by the seed.
    const auto random = [seed](int32_t a, int32_t b, int32_t salt) {
        // A hash instead of a running generator: a draw depends only on seed, sector and salt, not
        // on the order in which sectors are visited. Each property has its own salt, so a new one
        // needs an unused number to leave existing zones unchanged.
        uint32_t v = seed * 2654435761u ^ static_cast<uint32_t>(a) * 40503u ^
                     static_cast<uint32_t>(b) * 9973u ^ static_cast<uint32_t>(salt) * 2246822519u;
        v ^= v >> 15;
        v *= 2246822519u;
        v ^= v >> 13;
        return v;
    };
    return MakeTerrainZone(baseName, map, [&](int column, int row) {
        const bool pond = random(column, row, 7) % 4 == 0;
        CTerrainSectorWriter sector(pond ? 1 : 0);
        const int32_t hx = 4 + static_cast<int32_t>(random(column, row, 1) % 24);
        const int32_t hy = 4 + static_cast<int32_t>(random(column, row, 2) % 24);
        const int32_t wall = 2 + static_cast<int32_t>(random(column, row, 3) % 28);
        const int32_t gap = static_cast<int32_t>(random(column, row, 4) % 28) + 2;
        const bool vertical = random(column, row, 5) % 2 == 0;
        sector.Heights(0, [&](int i, int j) {
            const float d2 = static_cast<float>((i - hx) * (i - hx) + (j - hy) * (j - hy));
            // Ground lies at 10 and a hilltop at 14; with a wall on top that makes 20, well under
            // the map's maximum of 51.1.
            float height = 10.0f + 4.0f * std::exp(-d2 / 30.0f);
            const int along = vertical ? i : j, across = vertical ? j : i;
            // The gap is three points wide: a gap of 10 leaves 9, 10 and 11 open. Points 0 and 32
            // stay low too, so a wall never reaches the sector's edge.
            if (along == wall && std::abs(across - gap) > 1 && across > 0 && across < 32) height += 6.0f;
            if (pond && i >= 20 && i <= 28 && j >= 4 && j <= 12) height -= 1.0f;
            return StoredHeight(height, map.heightScale);
        });
        sector.LowerTiles(static_cast<int32_t>(random(column, row, 6) % 3));
        for (int tile = 0; tile < 256; tile += 7) sector.LowerTile(tile, 14);
        if (pond) {
            sector.Heights(1, StoredHeight(9.8f, map.heightScale));
            // A tile spans two height points and a row holds 16 tiles, so tiles 10 to 14 by 2 to 6
            // cover the hollow at points 20 to 28 by 4 to 12 with a margin. The first is 2 * 16 +
            // 10 = 42.
            for (int ty = 2; ty <= 6; ++ty)
                for (int tx = 10; tx <= 14; ++tx) sector.UpperTile(ty * 16 + tx, 3, 1);
        }
        return sector;
    });
}

bool LoadAIMapFromImages(CAIMap& map, const std::string& zoneImage, const std::string* aiInfoImage,
                         std::string& failure) {
    const auto bytes = [](const std::string& image) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    };
    CMappedResource zone;
    if (!zone.OpenFromMemory(bytes(zoneImage), "zone.mpr")) {
        failure = "the zone image is not an archive";
        return false;
    }
    CMappedResource aiInfo;
    // An image that does not open counts as none given, whereas a bad zone image ends the load
    // with a message.
    const bool haveAIInfo = aiInfoImage && aiInfo.OpenFromMemory(bytes(*aiInfoImage), "aiinfo.res");
    return map.LoadFrom(zone, "zone.mpr", haveAIInfo ? &aiInfo : nullptr, failure);
}
