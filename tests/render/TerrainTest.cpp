/*
 * Builds small zone archives in a temporary folder, loads them into a CTerrain and compares its
 * answers with values worked out by hand. The map and sector writers describe a zone, Load packs
 * and opens it, and later queries bring in the sectors they need through GetSector. Most of the
 * tests run without a device or texture manager, so they see pure data: records, tile lists,
 * heights and surfaces. A derived fixture adds a headless device and both managers for the tests
 * of layer textures. There the managers must be handed over before the map is loaded and must
 * outlive the terrain's use of them.
 */
#include "render/Terrain.h"
#include "app/PathSet.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "core/ResourceArchive.h"
#include "platform/Files.h"
#include "platform/GfxDevice.h"
#include "platform/Window.h"
#include "render/Material.h"
#include "render/MmpPicture.h"
#include "render/ShadowProjector.h"
#include "render/TextureManager.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"
#include "world/BaseWorld.h"

using namespace platform;

namespace {

// A map of L = 0 (no layer textures) with a height scale of 65535, so that stored
// heights are world heights.
CTerrainMapWriter PlainMap(int columns = 1, int rows = 1) {
    CTerrainMapWriter map;
    map.layerCount = 0;
    map.heightScale = 65535;
    map.columns = columns;
    map.rows = rows;
    return map;
}

// The numbers are exact in binary, so derived values can be compared for equality: the colour
// scale turns (0.5, 0.25, 1) into (1.5, 0.75, 3) before the cut at 1, and an opacity of 0.5 gives
// 1 / (1 - 0.5) = 2.
STerrainMapMaterial Material(uint32_t kind, float waveFactor) {
    STerrainMapMaterial material;
    material.kind = kind;
    material.r = 0.5f;
    material.g = 0.25f;
    material.b = 1.0f;
    material.opacity = 0.5f;
    material.colourScale = 3.0f;
    material.waveFactor = waveFactor;
    return material;
}

class TerrainTest : public testing::Test {
protected:
    void SetUp() override { terrain.Create(); }

    // Writes the zone archive and loads it.
    void Load(
        const CTerrainMapWriter& map,
        const std::function<CTerrainSectorWriter(int, int)>& sector =
            [](int, int) { return CTerrainSectorWriter(); },
        const char* region = "rovire", bool cave = false) {
        // A second call within a test overwrites the same file and replaces the loaded zone, so
        // loops over cases can share one terrain. Sector pointers taken before the call belong to
        // the earlier zone.
        MakeTerrainZone("zone", map, sector).WriteTo(Path());
        ASSERT_EQ(terrain.LoadMap(Path().c_str(), region, cave), 1);
    }
    std::string Path() const { return (dir / "zone.mpr").string(); }

    // Members are destroyed in reverse order, so the folder with the archive outlives the terrain
    // that reads it.
    CTempDir dir;
    CTerrain terrain;
};

TEST_F(TerrainTest, TheSmallestMapLoadsWithSixteenKindsOfFifteen) {
    CTerrainMapWriter map = PlainMap(3, 2);
    map.heightScale = 250;
    Load(map);
    EXPECT_TRUE(terrain.IsLoaded());
    EXPECT_EQ(terrain.GetBaseName(), "zone");
    EXPECT_EQ(terrain.GetTileKinds(), std::vector<int32_t>(16, 15));
    // A sector is 32 units wide, so 3 columns and 2 rows give 96 by 64.
    EXPECT_EQ(terrain.GetWidth(), 96.0f);
    EXPECT_EQ(terrain.GetDepth(), 64.0f);
    EXPECT_EQ(terrain.GetMaxHeight(), 250.0f);
    EXPECT_EQ(terrain.GetTerrainFlags(), 0xFFFFu);
    EXPECT_EQ(terrain.GetClassId(), 11);
    terrain.UnloadMap();
    EXPECT_FALSE(terrain.IsLoaded());
    EXPECT_EQ(terrain.GetColumns(), -1);
    // Even a request that may load answers null once the map is gone, instead of trying to read a
    // sector.
    EXPECT_EQ(terrain.GetSector(0, 0, 1, true), nullptr);
}

TEST_F(TerrainTest, TheRegionFollowsTheNameAndTheCaveFlag) {
    struct SCase {
        const char* region;
        bool cave;
        const char* expected;
    };
    // Names match whatever their case, a name without a region of its own and an empty one both
    // fall back to "Ridov", and the cave flag wins over the name.
    const SCase cases[] = {
        {"zozed", false, "Zozed"},  {"ZOZED", false, "Zozed"}, {"redevozov", false, "Redevozov"},
        {"rovire", false, "Ridov"}, {"", false, "Ridov"},      {"zozed", true, "Dungeon"}};
    for (const SCase& c : cases) {
        Load(
            PlainMap(), [](int, int) { return CTerrainSectorWriter(); }, c.region, c.cave);
        EXPECT_EQ(terrain.GetRegionName(), c.expected) << c.region << c.cave;
    }
}

TEST_F(TerrainTest, MaterialsGainTheirDrawingValues) {
    CTerrainMapWriter map = PlainMap();
    map.materials = {Material(4, 2.0f)};
    map.materials[0].kept = 77;
    Load(map);
    const CTerrain::SMaterial& m = terrain.GetMaterials().at(0);
    EXPECT_EQ(m.kind, 4u);
    EXPECT_EQ(m.inverseTransparency, 2.0f);
    EXPECT_EQ(m.opacityByte, 127); // 127.5 truncated
    EXPECT_EQ(m.scaledR, 1.0f);    // 1.5 held to 1
    EXPECT_EQ(m.scaledG, 0.75f);
    EXPECT_EQ(m.scaledB, 1.0f);
    EXPECT_EQ(m.waveFactor, 2.0f);
    EXPECT_EQ(m.kept, 77u);
    EXPECT_EQ(m.level, 0.0f);
}

TEST_F(TerrainTest, OpacitiesOfOneOrMoreAreHeldBelowOneWithAWarning) {
    struct SCase {
        float opacity;
        bool held;
    };
    // The drawing value is 1 / (1 - opacity), which is infinite at 1 and negative above it. NaN
    // needs its own case because it fails every ordered comparison, so a plain test for "1 or
    // more" would let it through. Negative opacities stay as they are: -0.5 gives 1 / 1.5.
    const SCase cases[] = {{0.0f, false},
                           {0.5f, false},
                           {0.999f, false},
                           {-0.5f, false},
                           {1.0f, true},
                           {1.5f, true},
                           {300.0f, true},
                           {std::numeric_limits<float>::infinity(), true},
                           {std::numeric_limits<float>::quiet_NaN(), true}};
    for (const SCase& c : cases) {
        CTerrainMapWriter map = PlainMap();
        map.materials = {Material(1, 1.0f), Material(2, 1.0f)};
        map.materials[1].opacity = c.opacity;
        // The capture surrounds this one load, so the text holds this case's warnings alone.
        // GoogleTest allows one capture of a stream at a time, so it must be fetched before the
        // next round.
        testing::internal::CaptureStderr();
        Load(map);
        const std::string warnings = testing::internal::GetCapturedStderr();
        const CTerrain::SMaterial& m = terrain.GetMaterials().at(1);
        EXPECT_LT(m.opacity, 1.0f) << c.opacity;
        EXPECT_TRUE(std::isfinite(m.inverseTransparency)) << c.opacity;
        EXPECT_GT(m.inverseTransparency, 0.0f) << c.opacity;
        EXPECT_EQ(terrain.GetMaterials().at(0).inverseTransparency, 2.0f)
            << "the other material is untouched";
        if (c.held) {
            // Passing 1e6 needs an opacity within a millionth of 1. The largest float below 1
            // gives 16777216, so holding the value just under 1 passes, while a cut at 0.99 would
            // give only about 100.
            EXPECT_GT(m.inverseTransparency, 1e6f) << c.opacity << ": the most opaque water";
            EXPECT_NE(warnings.find("Material 1 of the zone map \"" + Path() + "\""), std::string::npos)
                << warnings;
        } else {
            EXPECT_EQ(m.opacity, c.opacity);
            EXPECT_EQ(m.inverseTransparency, 1.0f / (1.0f - c.opacity));
            EXPECT_EQ(warnings.find("opacity"), std::string::npos) << warnings;
        }
    }
}

TEST_F(TerrainTest, TileRecordsAndStripsForEightTilesPerRow) {
    CTerrainMapWriter map = PlainMap();
    map.layerCount = 2;
    map.atlasSize = 256;
    map.tileSize = 32;
    // Layer textures need a texture manager; without one the map loads without them.
    Load(map);
    ASSERT_EQ(terrain.GetTilesPerRow(), 8);
    // Here e is the width of a tile in the texture, 0.125, and g is the inset from its edges, 8 /
    // 256 = 0.03125. Tile 9 is row 1, column 1 of eight, so both coordinates run 0.15625, 0.1875,
    // 0.21875.
    const float e = 1.0f / 8, g = 8.0f / (8 * 32);
    int32_t texture = -1;
    const CTerrain::STileCoords* tile = terrain.LocateTile(9, 0, &texture);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(texture, 0);
    const std::array<float, 3> across{g, e / 2, e - g};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            EXPECT_FLOAT_EQ(tile->u[3 * row + column], e + across[column]);
            EXPECT_FLOAT_EQ(tile->v[3 * row + column], e + across[row]);
        }
    }
    // Layer 1 starts at 64.
    ASSERT_NE(terrain.LocateTile(64 + 2, 0, &texture), nullptr);
    EXPECT_EQ(texture, 1);
    // n²L + 10: extra texture L + 1, strip 2; v runs over the whole texture.
    const CTerrain::STileCoords* strip = terrain.LocateTile(64 * 2 + 10, 0, &texture);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(texture, 3);
    EXPECT_FLOAT_EQ(strip->u[0], 2 * e + g);
    EXPECT_FLOAT_EQ(strip->v[0], g);
    EXPECT_FLOAT_EQ(strip->v[4], 0.5f);
    EXPECT_FLOAT_EQ(strip->v[8], 1 - g);
    // A quarter turn moves the value at (row, column) to (2 − column, row).
    const CTerrain::STileCoords* turned = terrain.LocateTile(9, 1);
    ASSERT_NE(turned, nullptr);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // The top left value at index 0 goes to index 6, the top right one at 2 goes to 0, and
            // the centre at 4 stays. Both records are read together, so asking for the turned tile
            // must leave the unturned one intact.
            EXPECT_EQ(turned->u[3 * (2 - column) + row], tile->u[3 * row + column]);
            EXPECT_EQ(turned->v[3 * (2 - column) + row], tile->v[3 * row + column]);
        }
    }
    // Past the second extra texture, or past the strips of a row, nothing is drawn.
    EXPECT_EQ(terrain.LocateTile(64 * 2 + 16, 0), nullptr);
    // Two extra textures of eight strips end at 128 + 15, so 144 is the first number outside. The
    // kind then falls back to 15 rather than being read past the table.
    EXPECT_EQ(terrain.GetTileKind(64 * 2 + 16), 15);
}

TEST_F(TerrainTest, AnArchiveThatCannotBeOpenedAnswersZero) {
    // A file that is missing or is no archive is an ordinary failure the caller can handle: the
    // answer is 0 and nothing stays loaded. An archive that opens but holds a malformed zone ends
    // the program instead, as the next test shows.
    EXPECT_EQ(terrain.LoadMap((dir / "missing.mpr").string().c_str(), "", false), 0);
    WriteFileBytes(dir / "broken.mpr", "not an archive");
    EXPECT_EQ(terrain.LoadMap((dir / "broken.mpr").string().c_str(), "", false), 0);
    EXPECT_FALSE(terrain.IsLoaded());
}

TEST_F(TerrainTest, MalformedZonesEndThroughTheFatalReport) {
    struct SCase {
        const char* what;
        CResWriter archive;
        const char* message;
    };
    CTerrainMapWriter large = PlainMap(17, 16);
    std::string shortMap = PlainMap().Bytes();
    shortMap.pop_back();
    std::string badSector = CTerrainSectorWriter(1).Bytes();
    badSector.pop_back();
    const SCase cases[] = {
        {"no map entry", CResWriter().Add("zone000000.SEC", CTerrainSectorWriter().Bytes()),
         "Wrong file format: .*zone.mpr"},
        {"short map", CResWriter().Add("zone.mp", shortMap), "Wrong file format: .*zone.mpr"},
        {"17 x 16 sectors", CResWriter().Add("zone.mp", large.Bytes()),
         "Zone map \".*zone.mpr\" is larger than 16 x 16 sectors"},
        {"missing sector", CResWriter().Add("zone.mp", PlainMap().Bytes()),
         "Unable to locate resource: zone000000.SEC"},
        {"sector one byte short",
         CResWriter().Add("zone.mp", PlainMap().Bytes()).Add("zone000000.SEC", badSector),
         "Wrong format resource: zone000000.SEC"},
    };
    for (const SCase& c : cases) {
        c.archive.WriteTo(Path());
        // The statement runs in a child process, so the exit leaves this process and its terrain
        // alive for the next case. The expected message is a regular expression, in which ".*"
        // stands for the temporary folder's path.
        EXPECT_EXIT(
            {
                (void)terrain.LoadMap(Path().c_str(), "", false); // the load ends the program
                terrain.GetHeight(5, 5, 0);
            },
            testing::ExitedWithCode(255), c.message)
            << c.what;
    }
}

TEST_F(TerrainTest, SectorsLoadOnlyWhenAllowedAndStaleOnesAreRecycled) {
    Load(PlainMap(2, 1));
    // The last argument says whether the sector may be read from the archive. Without it, only a
    // sector already in the cache is found, so this also shows that LoadMap leaves sector (0, 0)
    // unread.
    EXPECT_EQ(terrain.GetSector(0, 0, 1, false), nullptr);
    EXPECT_EQ(terrain.GetSector(2, 0, 1, true), nullptr);
    EXPECT_EQ(terrain.GetSector(-1, 0, 1, true), nullptr);
    ASSERT_NE(terrain.GetSector(0, 0, 1, true), nullptr);
    EXPECT_NE(terrain.GetSector(0, 0, 1, false), nullptr);
    // Level 2 is built only on a request that may load.
    EXPECT_EQ(terrain.GetSector(0, 0, 2, false), nullptr);
    EXPECT_NE(terrain.GetSector(0, 0, 2, true), nullptr);

    // These stamps lie on the two sides of the age limit. At 1000 a sector last used at 760 is 240
    // ticks old and stays; one used at 759 is 241 old and is dropped when the other sector loads.
    for (int32_t stamp : {760, 759}) {
        Load(PlainMap(2, 1));
        terrain.SetUseStamp(stamp);
        ASSERT_NE(terrain.GetSector(0, 0, 1, true), nullptr);
        terrain.SetUseStamp(1000);
        ASSERT_NE(terrain.GetSector(1, 0, 1, true), nullptr);
        const bool kept = stamp == 760;
        EXPECT_EQ(terrain.GetCachedSectorCount(), kept ? 2u : 1u) << stamp;
        EXPECT_EQ(terrain.GetSector(0, 0, 1, false) != nullptr, kept) << stamp;
    }
    // Segment counts client ticks; a use refreshes the stamp.
    const int32_t before = terrain.GetUseStamp();
    EXPECT_EQ(terrain.Segment(), 1);
    EXPECT_EQ(terrain.GetUseStamp(), before + 1);
    // Asking for a cached sector counts as a use and gives it the current stamp, which is what
    // keeps sectors in view from being recycled.
    EXPECT_EQ(terrain.GetSector(1, 0, 1, true)->GetStamp(), before + 1);
}

TEST_F(TerrainTest, UpperPointsTakeTheirMaterialsPosition) {
    CTerrainMapWriter map = PlainMap();
    // Materials 0 and 1 wave equally, 2 waves less; only kind 4 keeps the lower x and y.
    map.materials = {Material(4, 1.0f), Material(0, 1.0f), Material(0, 0.5f)};
    struct SCase {
        uint16_t tile0, tile1; // materials of tiles 0 and 1, which both touch vertex (2, 2)
        bool displaced;
    };
    // Of the tiles that touch a vertex, the material with the smallest wave factor decides its
    // position, and the first tile wins a tie. So {0, 1} takes material 0 and {1, 0} takes
    // material 1, a tile of 0xFFFF does not count, and in {0, 2} the calmer material 2 wins.
    const SCase cases[] = {{0, 1, true}, {1, 0, false}, {0xFFFF, 0, true}, {0, 2, false}};
    for (const SCase& c : cases) {
        Load(map, [&c](int, int) {
            CTerrainSectorWriter sector(1);
            // Displacements are stored in steps of 1/252 unit: 126 moves x by 0.5 and -63 moves y
            // by -0.25, hence the expected (2.5, 1.75).
            sector.Heights(0, 1000).Heights(1, 3000).Displace(2, 2, 126, -63);
            sector.UpperTile(0, 1, c.tile0).UpperTile(1, 1, c.tile1);
            return sector;
        });
        CTerrainSector* sector = terrain.GetSector(0, 0, 2, true);
        ASSERT_NE(sector, nullptr);
        const CVector& upper = sector->GetPosition(1, 2, 2);
        EXPECT_EQ(upper.x, c.displaced ? 2.5f : 2.0f) << c.tile0 << " " << c.tile1;
        EXPECT_EQ(upper.y, c.displaced ? 1.75f : 2.0f) << c.tile0 << " " << c.tile1;
        EXPECT_FLOAT_EQ(upper.z, 3000.0f);
    }
    // A vertex no upper tile with a material touches stays at height 0 on the grid.
    CTerrainSector* sector = terrain.GetSector(0, 0, 2, true);
    EXPECT_EQ(sector->GetPosition(1, 10, 10), (CVector{10, 10, 0}));
    const std::vector<STerrainVertexRecord>& records = sector->GetRecords();
    // Depth is upper height minus lower height, here 0 - 1000; a negative depth thus marks a
    // vertex without water. The displaced vertex gives 3000 - 1000 = 2000.
    EXPECT_EQ(records[10 * 33 + 10].depth, -1000.0f);
    EXPECT_FLOAT_EQ(records[2 * 33 + 2].depth, 2000.0f);
    // A sector has 33 x 33 = 1089 vertices per layer. The lower layer's records come first, so an
    // upper record is found at 1089 + row * 33 + column.
    EXPECT_EQ(records[1089 + 10 * 33 + 10].upperMaterial, 0xFFFF);
    EXPECT_EQ(records[1089 + 10 * 33 + 10].alpha, 255);
    // The record takes the first listed tile with a material: tile 0's material 0.
    EXPECT_EQ(records[1089 + 2 * 33 + 2].upperMaterial, 0);
    EXPECT_EQ(records[1089 + 2 * 33 + 2].alpha, 127);
    EXPECT_EQ(records[1089 + 2 * 33 + 2].materialColour, (std::array<float, 3>{1.0f, 0.75f, 1.0f}));
    // The set names the materials in use once, without the 0xFFFF of empty tiles. Material 2 is
    // listed although the shared vertex's record names material 0.
    EXPECT_EQ(sector->GetUpperMaterialSet(), (std::vector<uint16_t>{0, 2}));
}

TEST_F(TerrainTest, TheMeshListsTilesByQuadrantAndTextureNumber) {
    CTerrainMapWriter map = PlainMap();
    map.layerCount = 1;
    map.atlasSize = 64;
    map.tileSize = 32; // n = 2, four tiles per texture, extra tiles from 4
    map.materials = {Material(0, 1)};
    map.tileKinds = {0, 1, 2, 3, 4, 5};
    map.animatedTiles = {{1, 3}};
    Load(map, [](int, int) {
        CTerrainSectorWriter sector(3);
        sector.LowerTiles(0);
        sector.LowerTile(1, 1, 2);        // animated
        sector.LowerTile(8, 5);           // extra texture 1 (L + 0), strip 1, quadrant 1
        sector.LowerTileWord(16, 0xFFFF); // not drawn
        sector.LowerTile(255, 2);         // quadrant 3
        sector.UpperTile(17, 3, 0);       // upper texture number L + 2 + 0
        sector.UpperTile(18, 3, 0xFFFF);  // no material: not drawn
        sector.Normal(0, 0, 0, 0.6f, 0.0f, 0.8f);
        return sector;
    });
    CTerrainSector* sector = terrain.GetSector(0, 0, 2, true);
    ASSERT_NE(sector, nullptr);
    // Texture numbers 0 .. 2L + 3.
    ASSERT_EQ(sector->GetQuadrantLists(0).size(), 6u);
    const std::vector<STerrainTileList>& q0 = sector->GetQuadrantLists(0);
    // Quadrant 0 has 8 x 8 tiles. Position 16, the first of row 1, is not drawn, which leaves 63.
    // The animated tile at position 1 stays in the list.
    EXPECT_EQ(q0[0].edges.size(), 64u - 1 /* 0xFFFF */ - 0);
    EXPECT_EQ(q0[3].edges.size(), 1u); // the upper tile
    EXPECT_EQ(sector->GetQuadrantLists(1)[1].edges.size(), 1u);
    EXPECT_EQ(sector->GetQuadrantLists(3)[0].edges.size(), 64u);
    // Tile 0: the corner tile of row 0 and column 0, its 9 vertices with v turned over.
    const STerrainTileList& list = q0[0];
    // Bit 1 marks a tile on the sector's row 0 edge and bit 4 one on its column 0 edge. The corner
    // tile has both, while the tile at position 2 touches row 0 only.
    EXPECT_EQ(list.edges[0], 1 | 4);
    EXPECT_EQ(list.edges[2], 1);
    const float g = 8.0f / (2 * 32);
    EXPECT_EQ(list.entries[0].record, 0u);
    // A tile spans 3 x 3 vertices of the 33-wide grid, so its centre is 33 + 1 = 34 and its last
    // vertex 2 * 33 + 2 = 68.
    EXPECT_EQ(list.entries[4].record, 34u);
    EXPECT_EQ(list.entries[8].record, 68u);
    EXPECT_FLOAT_EQ(list.entries[0].u, g);
    EXPECT_FLOAT_EQ(list.entries[0].v, 1 - g);
    // The upper tile uses upper records.
    EXPECT_EQ(q0[3].entries[0].record, 1089u + 2 * 33 + 2);
    ASSERT_EQ(sector->GetAnimatedTiles().size(), 1u);
    const STerrainAnimatedTile& animated = sector->GetAnimatedTiles()[0];
    EXPECT_EQ(animated.frameCount, 3);
    EXPECT_EQ(animated.rotation, 2);
    EXPECT_EQ(animated.position, 1);
    // The frame at which the animation starts is not fixed, so the check covers just its range.
    EXPECT_LT(animated.frame, 3);
    EXPECT_EQ(animated.startChance, 1000);
    // Surface counts: lower tiles by kind (0xFFFF skipped) plus the drawn upper tile.
    const std::array<int32_t, 16>& counts = sector->GetSurfaceCounts();
    // Of 256 lower tiles, positions 1, 8 and 255 have other kinds and 16 is skipped, which leaves
    // 252. Kind 3 comes from the upper tile at 17; the one at 18 has no material and adds nothing.
    EXPECT_EQ(counts[0], 252);
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(counts[2], 1);
    EXPECT_EQ(counts[3], 1);
    EXPECT_EQ(counts[5], 1);
    const std::vector<STerrainVertexRecord>& records = sector->GetRecords();
    EXPECT_NEAR(records[0].normal.x, 0.6f, 1e-6f);
    EXPECT_NEAR(records[0].normal.z, 0.8f, 1e-6f);
    // Boxes span the sector and its quadrants with a unit margin in z.
    EXPECT_EQ(sector->GetBox().centre, (CVector{16, 16, 0}));
    EXPECT_EQ(sector->GetBox().halfExtents, (CVector{16, 16, 1}));
    EXPECT_EQ(sector->GetQuadrantBox(3).centre, (CVector{24, 24, 0}));
}

TEST_F(TerrainTest, FlagTwoSectorsKeepNoUpperTiles) {
    CTerrainMapWriter map = PlainMap();
    map.materials = {Material(0, 1)};
    Load(map, [](int, int) {
        CTerrainSectorWriter sector(2);
        sector.UpperTile(0, 3, 0); // no material table is written for flags 2
        return sector;
    });
    CTerrainSector* sector = terrain.GetSector(0, 0, 2, true);
    ASSERT_NE(sector, nullptr);
    EXPECT_FALSE(sector->HasUpperLayer());
    EXPECT_EQ(sector->GetUpperTile(0), -1);
    for (const STerrainTileList& list : sector->GetQuadrantLists(0)) {
        // Numbers from 1089 on are upper records, so this shows that the tile written above put no
        // water into the mesh.
        for (const STerrainTileEntry& entry : list.entries) EXPECT_LT(entry.record, 1089u);
    }
    EXPECT_EQ(terrain.GetHeight(1, 1, 1), 0.0f);
}

TEST_F(TerrainTest, FlatGroundAnswersItsHeightEverywhere) {
    Load(PlainMap(2, 2), [](int, int) { return CTerrainSectorWriter().Heights(0, 42); });
    // The points include sector borders and the middle, where the cell's corners come from
    // different sectors. At 63.4 the nearest vertex is 63, which still has a cell beyond it.
    const float points[][2] = {{0, 0}, {0.3f, 0.7f}, {31.5f, 32}, {32, 32}, {47.2f, 12.9f}, {63.4f, 63.4f}};
    for (const auto& p : points)
        EXPECT_FLOAT_EQ(terrain.GetHeight(p[0], p[1], 0), 42.0f) << p[0] << "," << p[1];
    // A point nearest the last vertex has no cell beyond it (callers clamp first).
    EXPECT_EQ(terrain.GetHeight(63.6f, 5, 0), 0.0f);
    EXPECT_EQ(terrain.GetHeight(70, 5, 0), 0.0f);
    EXPECT_EQ(terrain.GetHeight(5, 5, 1), 0.0f); // no upper layer
    // Starting from -1 shows that both results are written, the depth too when there is no water.
    float height = -1, depth = -1;
    terrain.GetHeightAndDepth(5, 5, height, depth);
    EXPECT_EQ(height, 42.0f);
    EXPECT_EQ(depth, 0.0f);
}

TEST_F(TerrainTest, ASectorBorderIsReadFromTheLowerIndexSector) {
    // Each sector stands at its own height, so the shared border shows whose vertices count.
    Load(PlainMap(2, 2), [](int column, int row) {
        return CTerrainSectorWriter().Heights(0, static_cast<uint16_t>(100 + 10 * column + 100 * row));
    });
    // Vertex column 32 exists in both neighbours. It is read from column 0, giving 100, and 33 is
    // the first to come from column 1, giving 110. The last vertex, 64, has no sector after it and
    // comes from sector (1, 1): 100 + 10 + 100 = 210.
    EXPECT_EQ(terrain.GetVertex(32, 5, 0)->z, 100.0f);
    EXPECT_EQ(terrain.GetVertex(33, 5, 0)->z, 110.0f);
    EXPECT_EQ(terrain.GetVertex(5, 32, 0)->z, 100.0f);
    EXPECT_EQ(terrain.GetVertex(32, 32, 0)->z, 100.0f);
    EXPECT_EQ(terrain.GetVertex(64, 64, 0)->z, 210.0f);
    EXPECT_EQ(terrain.GetVertex(65, 5, 0), nullptr);
    EXPECT_EQ(terrain.GetVertex(-1, 5, 0), nullptr);
}

// The height of the point on the plane through the mesh triangle holding it, found
// by testing every triangle of the cells around the point.
float ReferenceHeight(CTerrain& terrain, float x, float y) {
    const auto side = [](const CVector& p, const CVector& q, float px, float py) {
        return (q.x - p.x) * (py - p.y) - (q.y - p.y) * (px - p.x);
    };
    const int ci = static_cast<int>(std::floor(x)), cj = static_cast<int>(std::floor(y));
    // Displaced vertices can carry a cell's edge past the point, so the neighbouring cells are
    // searched too.
    for (int j = cj - 1; j <= cj + 1; ++j) {
        for (int i = ci - 1; i <= ci + 1; ++i) {
            const CVector a = *terrain.GetVertex(i, j, 0), b = *terrain.GetVertex(i + 1, j, 0);
            const CVector c = *terrain.GetVertex(i, j + 1, 0), d = *terrain.GetVertex(i + 1, j + 1, 0);
            for (const std::array<CVector, 3>& t :
                 {std::array<CVector, 3>{a, b, d}, std::array<CVector, 3>{a, d, c}}) {
                const float s0 = side(t[0], t[1], x, y), s1 = side(t[1], t[2], x, y),
                            s2 = side(t[2], t[0], x, y);
                // The corners run counter-clockwise, so a point inside has no negative side value.
                // Zero is accepted, since a point on a shared edge would otherwise belong to
                // neither triangle; both planes give the same height there.
                if (s0 < 0 || s1 < 0 || s2 < 0) continue;
                const CVector u = t[1] - t[0], v = t[2] - t[0];
                const CVector n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
                // The plane equation solved for z. n.z is twice the triangle's area seen from
                // above, so it is positive as long as the displaced triangle keeps its
                // orientation.
                return t[0].z - (n.x * (x - t[0].x) + n.y * (y - t[0].y)) / n.z;
            }
        }
    }
    return NAN;
}

TEST_F(TerrainTest, HeightsOnDisplacedSlopesLieOnTheContainingTriangle) {
    Load(PlainMap(), [](int, int) {
        CTerrainSectorWriter sector;
        sector.Heights(
            0, [](int c, int r) { return static_cast<uint16_t>(3 * c * c + 11 * r + (c * r) % 7 * 20); });
        uint32_t state = 12345;
        for (int r = 0; r < 33; ++r) {
            for (int c = 0; c < 33; ++c) {
                state = state * 1103515245u + 12345u;
                // The result lies between -60 and 60, at most about 0.24 of a unit. Even two
                // neighbours moved towards each other stay in order, so no triangle turns over.
                // The fixed seed gives the same slopes in each run.
                const auto dx = static_cast<int8_t>(static_cast<int>((state >> 8) % 121) - 60);
                const auto dy = static_cast<int8_t>(static_cast<int>((state >> 16) % 121) - 60);
                sector.Displace(c, r, dx, dy);
            }
        }
        return sector;
    });
    uint32_t state = 99;
    for (int n = 0; n < 100; ++n) {
        state = state * 1103515245u + 12345u;
        // Points run from 2 to 29.999, which keeps the 3 x 3 cell search of ReferenceHeight inside
        // the sector's vertices.
        const float x = 2.0f + static_cast<float>((state >> 8) % 28000) / 1000.0f;
        state = state * 1103515245u + 12345u;
        const float y = 2.0f + static_cast<float>((state >> 8) % 28000) / 1000.0f;
        const float expected = ReferenceHeight(terrain, x, y);
        ASSERT_FALSE(std::isnan(expected)) << x << "," << y;
        // The tolerance grows with the height and does not fall below 0.001, so small heights are
        // not held to an impossible precision.
        EXPECT_NEAR(terrain.GetHeight(x, y, 0), expected, 1e-3f * std::max(1.0f, std::fabs(expected)))
            << x << "," << y;
    }
}

TEST_F(TerrainTest, SurfacesComeFromTheTileUnderThePoint) {
    CTerrainMapWriter map = PlainMap();
    map.materials = {Material(0, 1)};
    map.tileKinds = {3, 6, 9};
    Load(map, [](int, int) {
        CTerrainSectorWriter sector(1);
        sector.Heights(0, 10).Heights(1, 20).LowerTiles(0);
        // Tiles are 2 units wide, so position 5 * 16 covers x from 0 to 2 and y from 10 to 12.
        sector.LowerTile(5 * 16 + 0, 1);
        sector.UpperTile(5 * 16 + 3, 2, 0); // water over tile (3, 5)
        return sector;
    });
    struct SCase {
        float x, y;
        int kind;
    };
    // The point is rounded to its nearest vertex first: -0.4 becomes 0 and is still on the map,
    // while -0.6 and 32.6 fall outside, where the answer is 8. At (7, 11) the water tile hides the
    // ground, so its kind 9 is given.
    const SCase cases[] = {{-0.6f, 10, 8}, {-0.4f, 10, 6}, {1.4f, 10.2f, 6}, {2.6f, 10, 3},
                           {7, 11, 9},     {32.6f, 3, 8},  {3, -0.7f, 8}};
    for (const SCase& c : cases) EXPECT_EQ(terrain.GetSurfaceAt(c.x, c.y), c.kind) << c.x << "," << c.y;
    float height = 0, depth = 0;
    terrain.GetHeightAndDepth(7, 11, height, depth);
    EXPECT_EQ(height, 10.0f);
    EXPECT_EQ(depth, 10.0f);
}

TEST_F(TerrainTest, BorderAlphaFadesOverTheBorderFogDistance) {
    // The settings are global, so the whole set is saved and written back at the end. The checks
    // in between do not leave the test on failure, so the restore is reached.
    const CSettings saved = GetSettings();
    GetSettings().borderFogDistance = 32;
    Load(PlainMap(4, 4));
    struct SCase {
        CVector point;
        int alpha;
    };
    // The map is 128 units wide, so 10 and 118 are equally far from opposite edges and fade alike
    // to 72. Near two edges at once, at (10, 10), the point fades out completely.
    const SCase cases[] = {{{40, 40, 0}, 255}, {{88, 88, 0}, 255}, {{64, 64, 0}, 255},
                           {{10, 64, 0}, 72},  {{10, 10, 0}, 0},   {{118, 64, 0}, 72}};
    for (const SCase& c : cases)
        EXPECT_EQ(terrain.GetBorderAlpha(c.point), c.alpha) << c.point.x << "," << c.point.y;
    terrain.SetTerrainFlags(terrain.GetTerrainFlags() & ~CTerrain::kFlagBorderFade);
    EXPECT_EQ(terrain.GetBorderAlpha({10, 10, 0}), 255);
    GetSettings() = saved;
}

TEST_F(TerrainTest, TrianglesUnderAProjectedSquareCoverIt) {
    Load(PlainMap(), [](int, int) { return CTerrainSectorWriter().Heights(0, 4); });
    // A 10 × 10 square at the ground's height from (5, 5), lit straight down.
    SPositionBlock corners;
    const CVector points[4] = {{5, 15, 4}, {15, 15, 4}, {15, 5, 4}, {5, 5, 4}};
    // A block stores four points as separate x, y and z arrays, so a point is one lane across the
    // three.
    for (int lane = 0; lane < 4; ++lane) {
        corners.x[lane] = points[lane].x;
        corners.y[lane] = points[lane].y;
        corners.z[lane] = points[lane].z;
    }
    CAlignedArray<SPositionBlock> positions;
    CAlignedArray<CShadowProjector::STexCoord> texCoords;
    CAlignedArray<uint16_t> indices;
    CShadowProjector projector;
    projector.Begin(&positions, &texCoords, &indices, corners, {0, 0, -1}, {10, 10, 14}, 10.0f);
    terrain.AddTrianglesUnder(projector, corners);
    ASSERT_GT(projector.GetIndexCount(), 0u);
    double area = 0;
    const auto position = [&positions](size_t k) {
        // Indices count points, not blocks: index 6 is lane 2 of block 1.
        const SPositionBlock& block = positions[k / 4];
        return CVector{block.x[k % 4], block.y[k % 4], block.z[k % 4]};
    };
    for (size_t i = 0; i + 2 < projector.GetIndexCount(); i += 3) {
        const CVector a = position(indices[i]), b = position(indices[i + 1]), c = position(indices[i + 2]);
        // Half the cross product is a triangle's area. The sum must be the square's 10 x 10 = 100:
        // a gap would lower it, and overlaps or parts outside the square would raise it.
        area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
        EXPECT_EQ(a.z, 4.0f);
    }
    EXPECT_NEAR(area, 100.0, 1e-3);
}

TEST_F(TerrainTest, WithOnlyTheDiagonalCornersTheHeightIsTheirMean) {
    // Sectors (0, 0) and (1, 1) have water; their neighbours across the corner do not.
    CTerrainMapWriter map = PlainMap(2, 2);
    map.materials = {Material(0, 1)};
    Load(map, [](int column, int row) {
        if (column != row) return CTerrainSectorWriter();
        CTerrainSectorWriter sector(1);
        // Tile 255 is the last of sector (0, 0) and tile 0 the first of sector (1, 1), so they
        // meet at vertex (32, 32).
        sector.Heights(1, column == 0 ? 100 : 200).UpperTile(column == 0 ? 255 : 0, 0, 0);
        return sector;
    });
    // The cell's corners (32, 32) and (33, 33) have water at 100 and 200, and the other two have
    // none. The answer is the plain mean, not a value weighted by the point's place along the
    // diagonal.
    EXPECT_EQ(terrain.GetHeight(32.4f, 32.4f, 1), 150.0f);
}

// Layer textures come from the texture manager: N000 .. for the L layers, then NL00
// and NL01 while they exist.
class TerrainTexturesTest : public TerrainTest {
protected:
    void SetUp() override {
        TerrainTest::SetUp();
        m_savedPaths = GetPathSet();
        GetPathSet().workPath = dir.Path().string() + "/";
        GetPathSet().resourcesPath = dir.Path().string() + "/res/";
        ASSERT_TRUE(CreateDirectory(GetPathSet().workPath + "textures"));
        ASSERT_TRUE(CreateDirectory(GetPathSet().resourcesPath));
    }
    void TearDown() override {
        // The terrain lets go of its textures and materials while their managers still exist.
        // After that the managers can be deleted and the global paths restored.
        terrain.Destroy();
        materials.reset();
        textures.reset();
        GetPathSet() = m_savedPaths;
    }
    void Start(const std::vector<std::string>& names) {
        CResWriter archive;
        for (const std::string& name : names) {
            const SMmpHeader header = MakeMmpHeader(kMmpFormat565, 16, 16, 1);
            // Two bytes per pixel in the 565 format give 512 bytes. The value is arbitrary, as the
            // tests look at names and counts, not colours.
            const std::vector<uint8_t> data(16 * 16 * 2, 0x55);
            const std::vector<uint8_t> picture = BuildMmpPicture(header, {}, data);
            archive.Add(name + ".mmp", std::string(picture.begin(), picture.end()));
        }
        Start(archive);
    }
    void Start(const CResWriter& archive) {
        archive.WriteTo(dir / "res" / "textures.res");
        // The backend must offer a driver before the device is created from it. The device then
        // goes to the texture manager, and both managers to the terrain, before a test loads a
        // map.
        backend.Drivers() = {driver};
        device = CRefCountedPtr<CDXDirect3DDevice>(
            new CDXDirect3DDevice(window.get(), nullptr, false, 640, 480, 16, 0, 1, 16, 0));
        textures = std::make_unique<CTextureManager>();
        textures->AddRef();
        textures->Create();
        textures->SetDevice(device.Get());
        materials = std::make_unique<CMaterialManager>();
        materials->AddRef();
        materials->Create();
        terrain.SetResourceManagers(textures.get(), materials.get());
    }
    int LoadLayers(int32_t layerCount) {
        CTerrainMapWriter map = PlainMap();
        map.layerCount = layerCount;
        MakeTerrainZone("zone", map, [](int, int) { return CTerrainSectorWriter(); }).WriteTo(Path());
        // The result is returned rather than asserted because one of the cases expects the load to
        // fail.
        return terrain.LoadMap(Path().c_str(), "", false);
    }

    CPathSet m_savedPaths;
    SHeadlessDriver driver = CHeadlessGfxBackend::DefaultDriver();
    CHeadlessGfxBackend backend;
    // Installed after the backend it refers to and before the window and device are made. Members
    // are built in this order and destroyed in reverse, so the backend stays in place for as long
    // as they live.
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CWindow> window = CWindow::CreateHeadless({"t", 640, 480, false, false}, nullptr);
    CRefCountedPtr<CDXDirect3DDevice> device;
    std::unique_ptr<CTextureManager> textures;
    std::unique_ptr<CMaterialManager> materials;
};

TEST_F(TerrainTexturesTest, LayerTexturesAndTheExtraStripTextures) {
    struct SCase {
        std::vector<std::string> names;
        int32_t layers;
        int loaded;
        std::vector<std::string> expected;
    };
    // A missing layer texture fails the load, but a missing strip texture merely ends the search.
    // So zoneL01 without zoneL00 is not taken, and zoneL02 is ignored.
    const std::vector<SCase> cases = {
        {{"zoneL00", "zoneL01"}, 0, 1, {"zoneL00", "zoneL01"}},
        {{"zoneL01"}, 0, 1, {}},
        {{"zone000", "zone001", "zoneL00", "zoneL02"}, 2, 1, {"zone000", "zone001", "zoneL00"}},
        {{"zone000"}, 2, 0, {}}, // zone001 cannot be loaded
    };
    for (const SCase& c : cases) {
        Start(c.names);
        ASSERT_EQ(LoadLayers(c.layers), c.loaded) << c.names.size();
        std::vector<std::string> names;
        for (CTexture* texture : terrain.GetLayerTextures()) names.push_back(texture->GetTextureName());
        EXPECT_EQ(names, c.expected);
        EXPECT_EQ(terrain.GetExtraTextureCount(),
                  c.loaded ? static_cast<int32_t>(c.expected.size()) - c.layers : 0);
        EXPECT_EQ(terrain.GetLayerMaterials().size(), c.expected.size());
        for (CMaterial* material : terrain.GetLayerMaterials()) {
            EXPECT_STREQ(material->GetName(), "Wood");
            EXPECT_EQ(material->Properties().diffuse, (SColourValue{0.3f, 0.3f, 0.3f, 1.0f}));
            EXPECT_EQ(material->Properties().power, 5.0f);
        }
        // Teardown in order of use: the terrain, then the managers, then the device. The next
        // round's Start builds new ones and hands them to the fresh terrain.
        terrain.Destroy();
        terrain.Create();
        materials.reset();
        textures.reset();
        device.Release();
    }
}

TEST_F(TerrainTexturesTest, TheSampleZoneLoadsWithItsTexturesAndLake) {
    CResWriter archive;
    AddSampleZoneTextures(archive);
    Start(archive);
    WriteSampleZone(dir.Path());
    ASSERT_EQ(terrain.LoadMap((dir / "maps" / "sample.mpr").string().c_str(), "rovire", false), 1);
    EXPECT_EQ(terrain.GetColumns(), 4);
    EXPECT_EQ(terrain.GetLayerTextures().size(), 3u);
    EXPECT_EQ(terrain.GetExtraTextureCount(), 1);
    float height = 0, depth = 0;
    terrain.GetHeightAndDepth(64, 64, height, depth);
    // Stored heights are scaled by 40 / 65535, so a bed at 6000 lies at about 3.66 and water
    // stored at 9000 stands about 1.83 above it.
    EXPECT_NEAR(height, 6000 * 40.0f / 65535, 1e-3f);
    EXPECT_NEAR(depth, (9000 - 6000) * 40.0f / 65535, 1e-3f);
    EXPECT_EQ(terrain.GetSurfaceAt(64, 64), 14);
    EXPECT_GT(terrain.GetHeight(5, 5, 0), terrain.GetHeight(40, 40, 0));
    for (int row = 0; row < 4; ++row) {
        // Asks for level 2 so that the drawing data of all 4 x 4 sectors is built too, not just
        // their heights.
        for (int column = 0; column < 4; ++column)
            EXPECT_NE(terrain.GetSector(column, row, 2, true), nullptr);
    }
}

} // namespace
