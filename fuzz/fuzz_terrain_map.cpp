// Reads arbitrary bytes as a zone map description. What the reader accepts must keep
// its promises, and must load into the terrain (from an archive made in memory) with
// tile tables that answer every index without reaching outside them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "QuietOutput.h"
#include "core/ResourceArchive.h"
#include "render/Terrain.h"
#include "render/TerrainFiles.h"
#include "support/ResWriter.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    const CTerrainParse<STerrainMapFile> parsed = ReadTerrainMap({data, size});
    if (!parsed.Ok()) {
        Check(!parsed.reason.empty());
        return 0;
    }
    const STerrainMapFile& map = parsed.view;
    Check(map.columns >= 0 && map.columns <= 16 && map.rows >= 0 && map.rows <= 16);
    Check(map.tileSize > 0 && map.tileSize <= map.atlasSize && map.layerCount <= 126);
    Check(map.tileKinds.size() == static_cast<size_t>(map.tileTextureCount));
    for (int32_t kind : map.tileKinds) Check(kind >= 0 && kind <= 15);
    for (const STerrainFileAnimatedTile& tile : map.animatedTiles)
        Check(tile.tileIndex < map.tileTextureCount);

    const std::string image =
        CResWriter().Add("fuzz.mp", std::string(reinterpret_cast<const char*>(data), size)).Bytes();
    auto archive = std::make_unique<CMappedResource>();
    if (!archive->OpenFromMemory({reinterpret_cast<const uint8_t*>(image.data()), image.size()}, "fuzz.mpr"))
        return 0;
    CTerrain terrain;
    terrain.Create();
    Check(terrain.LoadMapFromArchive(std::move(archive), "fuzz.mpr", "zozed", false) == 1);
    Check(terrain.GetTileKinds().size() == map.tileKinds.size() + 16);
    // Tile indices fill 14 bits: every one either has a record or is not drawn.
    for (int32_t index = 0; index < 0x4000; index += 1 + index / 64) {
        for (int32_t rotation = 0; rotation < 4; ++rotation) {
            int32_t texture = -1;
            if (terrain.LocateTile(index, rotation, &texture))
                Check(texture >= 0 && texture < map.layerCount + 2);
        }
        const int32_t kind = terrain.GetTileKind(index);
        Check(kind >= 0 && kind <= 15);
    }
    return 0;
}
