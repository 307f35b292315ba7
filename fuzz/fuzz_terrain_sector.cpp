// Reads arbitrary bytes as a sector entry of a small fixed map. What the reader accepts
// is loaded into the terrain, meshed, and asked for heights, water depths and surfaces
// over the whole sector; every answer must be a number and every tile list entry must
// name a vertex record that exists. The sector is then lit, waves and animates.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "core/ResourceArchive.h"
#include "render/Light.h"
#include "render/Terrain.h"
#include "render/TerrainFiles.h"
#include "support/TerrainWriter.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// One layer texture of four tiles and one extra strip texture, three upper materials
// (one of kind 4), kinds for tiles 0..5 and an animated tile.
std::string FuzzMap() {
    CTerrainMapWriter map;
    map.heightScale = 300;
    map.layerCount = 1;
    map.atlasSize = 64;
    map.tileSize = 32;
    STerrainMapMaterial water;
    water.opacity = 0.5f;
    water.colourScale = 1;
    water.waveFactor = 1;
    STerrainMapMaterial kept = water;
    kept.kind = 4;
    STerrainMapMaterial calm = water;
    calm.waveFactor = 0.5f;
    map.materials = {water, kept, calm};
    map.tileKinds = {0, 1, 2, 3, 14, 15};
    map.animatedTiles = {{1, 3}};
    return map.Bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CTerrainParse<STerrainSectorFile> parsed = ReadTerrainSector({data, size});
    if (!parsed.Ok()) {
        Check(!parsed.reason.empty());
        return 0;
    }
    const std::string image =
        CResWriter()
            .Add("fuzz.mp", FuzzMap())
            .Add("fuzz000000.SEC", std::string(reinterpret_cast<const char*>(data), size))
            .Bytes();
    auto archive = std::make_unique<CMappedResource>();
    Check(archive->OpenFromMemory({reinterpret_cast<const uint8_t*>(image.data()), image.size()},
                                  "fuzz.mpr") == 1);
    CTerrain terrain;
    terrain.Create();
    Check(terrain.LoadMapFromArchive(std::move(archive), "fuzz.mpr", "", false) == 1);
    const CTerrainSector* sector = terrain.GetSector(0, 0, CTerrainSector::kLevelMesh, true);
    Check(sector != nullptr);
    const size_t records = sector->GetRecords().size();
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        for (const STerrainTileList& list : sector->GetQuadrantLists(quadrant)) {
            Check(list.entries.size() == 9 * list.edges.size());
            for (const STerrainTileEntry& entry : list.entries) Check(entry.record < records);
        }
    }
    for (float y = 0.25f; y < 32; y += 1.5f) {
        for (float x = 0.1f; x < 32; x += 1.3f) {
            float height = 0, depth = 0;
            terrain.GetHeightAndDepth(x, y, height, depth);
            Check(std::isfinite(height) && std::isfinite(depth) && depth >= 0);
            const int kind = terrain.GetSurfaceAt(x, y);
            Check(kind >= 0 && kind <= 15);
        }
    }
    // Lit with sun shadows and a dynamic light, then a few ticks of waves and tiles:
    // every point stays a number.
    CLight sun;
    sun.AddRef();
    sun.SetDirectionalLight({1, 1, 1, 1}, CVector{0.5f, 0.5f, -0.7071f}.Normalized());
    terrain.SetSun(&sun, {0.2f, 0.2f, 0.2f, 1});
    CLight light;
    light.AddRef();
    light.SetKey(1);
    light.SetPointLight({1, 1, 1, 1}, {16, 16, 5});
    light.SetRange(6);
    terrain.AddLight(&light);
    CTerrainSector* lit = terrain.GetSector(0, 0, CTerrainSector::kLevelLit, true);
    Check(lit != nullptr);
    terrain.SetWind({1, 1, 0}, 1);
    terrain.SetMaterialLevel(0, 2);
    for (int32_t stamp = 3; stamp < 9; ++stamp) {
        terrain.Segment();
        lit->Animate(terrain, stamp);
    }
    lit->ApplyLevelOffsets();
    terrain.MoveLight(&light, {3, 0, 0});
    terrain.RemoveLight(&light);
    for (int layer = 0; layer < (lit->HasUpperLayer() ? 2 : 1); ++layer)
        for (int row = 0; row < 33; ++row)
            for (int column = 0; column < 33; ++column) {
                const CVector& point = lit->GetPosition(layer, column, row);
                Check(std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z));
            }
    terrain.Destroy();
    Check(sun.GetRefCount() == 1 && light.GetRefCount() == 1);
    return 0;
}
