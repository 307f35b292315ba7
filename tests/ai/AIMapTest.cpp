/*
 * Checks how an AI map is built and kept. Zone and tile archives are made in memory and loaded
 * through LoadAIMapFromImages, then heights, tile kinds, water depths and the passability code of
 * each movement class are compared with worked values. The tests of slopes, spans and footprints
 * skip the archives and fill the cells with SetCells. There a changed obstacle word shows in the
 * stored codes only after RebuildPassability has run over the area. A code of 0 means the class
 * cannot enter the cell. The reuse switch and the settings are global, so the tests that touch
 * them set them back.
 */
#include "ai/AIMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "support/AIInfoWriter.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"

namespace {

constexpr float kMaxHeight = 51.1f; // 10 height units per world unit

// A sector at ground height 10 (100 units) on tile texture 0.
CTerrainSectorWriter FlatSector(uint8_t flags = 0) {
    CTerrainSectorWriter sector(flags);
    // Layer 0 is the ground. StoredHeight must get the same maximum height as the zone map uses,
    // or the cells would not come out at 100 units.
    sector.Heights(0, StoredHeight(10.0f, kMaxHeight));
    return sector;
}

// Holds one map and the last failure text, and gtest makes a new pair for each test, so no loaded
// state passes from one test to the next.
class AIMapTest : public testing::Test {
protected:
    // Both archives are turned into byte strings and loaded without touching the disk. The tile
    // archive goes in by pointer because a null pointer stands for a missing aiinfo.res, a case
    // that EachLoadingFailureGivesItsText uses.
    bool Load(const CResWriter& zone, const CAIInfoWriter& info = SampleAIInfo()) {
        const std::string infoImage = info.Archive().Bytes();
        return LoadAIMapFromImages(map, zone.Bytes(), &infoImage, failure);
    }
    // The callback is handed the column and row of each sector, so a test can shape sectors
    // differently; one sector becomes 64 × 64 cells.
    bool LoadSectors(int columns, int rows, const std::function<CTerrainSectorWriter(int, int)>& sector,
                     const CAIInfoWriter& info = SampleAIInfo()) {
        return Load(MakeTerrainZone("zone", AITestMap(columns, rows), sector), info);
    }

    CAIMap map;
    std::string failure;
};

TEST_F(AIMapTest, TwoByOneSectorsGiveTheirCellsAndPointsRoundToEvenCells) {
    ASSERT_TRUE(LoadSectors(2, 1, [](int, int) { return FlatSector(); })) << failure;
    EXPECT_TRUE(map.IsReady());
    EXPECT_EQ(map.GetWidth(), 128);
    EXPECT_EQ(map.GetHeight(), 64);
    EXPECT_FLOAT_EQ(map.GetHeightScale(), 10.0f);
    EXPECT_EQ(map.GetCellHeight(50, 30), 100);
    // A search sector is 8 cells a side, so 128 × 64 cells give 16 × 8 of them.
    EXPECT_EQ(map.GetPathSearch().GetWidth(), 16);
    EXPECT_EQ(map.GetPathSearch().GetHeight(), 8);
    // There are two cells to a world unit, so 0.25, 0.75 and 1.25 are the centres of cells 0, 1
    // and 2. The value 0.5 lies exactly between cells 0 and 1 and must go to the even one, 0.
    const std::pair<float, int32_t> cases[] = {{0.1f, 0}, {0.25f, 0}, {0.75f, 1}, {0.5f, 0}, {1.25f, 2}};
    for (const auto& [v, cell] : cases) EXPECT_EQ(CAIMap::CellIndex(v), cell) << v;

    map.Reset();
    EXPECT_FALSE(map.IsReady());
    EXPECT_EQ(map.GetWidth(), 0);
    // After Reset the cell (50, 30) lies outside the map, and its code must read as 0, the same as
    // a blocked cell.
    EXPECT_EQ(map.GetClassCode(50, 30, 3), 0);
}

TEST_F(AIMapTest, StoredHeightsAreDividedBy65534) {
    // With a maximum height of 511 a cell height is stored × 511 / 65534, rounded;
    // dividing by 65535 instead puts the first two rows one unit lower.
    struct SCase {
        uint16_t stored;
        uint16_t cell;
    };
    // The first row works out as 65214 × 511 / 65534 = 508.505, rounded to 509, where a divisor of
    // 65535 gives 508.497 and so 508. The second is 391.504 against 391.498. The last two rows
    // come out the same with either divisor and pin the top of the range and a plain value.
    for (const SCase c : {SCase{65214, 509}, SCase{50209, 392}, SCase{65534, 511}, SCase{13107, 102}}) {
        SCOPED_TRACE(c.stored);
        CTerrainMapWriter zoneMap = AITestMap(1, 1);
        // With 511 as the maximum, one height unit is one world unit, so the expected cell heights
        // can be read straight off the formula.
        zoneMap.heightScale = 511.0f;
        CTerrainSectorWriter sector;
        sector.Heights(0, c.stored);
        ASSERT_TRUE(Load(MakeTerrainZone("zone", zoneMap, [&](int, int) { return sector; }))) << failure;
        EXPECT_EQ(map.GetCellHeight(20, 20), c.cell);
    }
}

TEST_F(AIMapTest, TheThreeBorderRowsAndColumnsAreBlockedForEveryClass) {
    ASSERT_TRUE(LoadSectors(2, 1, [](int, int) { return FlatSector(); })) << failure;
    for (int32_t c = 0; c < CAIMap::kClasses; ++c) {
        // The index i counts inward from each edge, so rows 0 to 2 and the last three are covered,
        // and the same for columns.
        for (int32_t i = 0; i < 3; ++i) {
            for (int32_t x = 0; x < map.GetWidth(); ++x) {
                EXPECT_EQ(map.GetClassCode(x, i, c), 0);
                EXPECT_EQ(map.GetClassCode(x, map.GetHeight() - 1 - i, c), 0);
            }
            for (int32_t y = 0; y < map.GetHeight(); ++y) {
                EXPECT_EQ(map.GetClassCode(i, y, c), 0);
                EXPECT_EQ(map.GetClassCode(map.GetWidth() - 1 - i, y, c), 0);
            }
        }
        // Cell (3, 3) is the first one inside the border. The footprint of class 7 reaches three
        // cells from there, into row 0, yet the cell stays open: the border is blocked by itself
        // and does not widen the way a wall does.
        EXPECT_EQ(map.GetClassCode(3, 3, c), 14) << c;
        // Column 64 is the first of the second sector, so this also checks that the seam between
        // two sectors stays passable.
        EXPECT_EQ(map.GetClassCode(64, 32, c), 14) << c;
    }
}

TEST_F(AIMapTest, TileDescriptorsComeFromTheirSectionsAndGiveBaseCodes) {
    CAIInfoWriter info;
    // The step values are stored in hundredths: 50 is read as 0.5 and 250 as 2.5. "StepSound" is
    // left out here to show that it falls back to 1.
    info.Tile(12, "Mud", 40).Int("StepLook", 50).Int("StepSmell", 250);
    info.Tile(5, "Sand", 2);
    // Three section names that are no tile kind: one past the last kind 15, one that is not a
    // number and one negative. None may change an entry, which the checks of kinds 7 and 0 below
    // confirm by their cost multiplier of 1.
    info.Section("16").Int("CostMul", 90);
    info.Section("x7").Int("CostMul", 90);
    info.Section("-1").Int("CostMul", 90);
    // Tiles 0..3: kinds 12, 5, 7 (no section) and 20 (past the table: kind 15).
    ASSERT_TRUE(LoadSectors(
        1, 1,
        [](int, int) {
            CTerrainSectorWriter sector = FlatSector();
            // Tiles run row by row, 16 to a row and 4 cells a side. Tiles below 128 therefore
            // cover cell rows 0 to 31, tiles 128 to 191 rows 32 to 47, and the rest rows 48 to 63.
            // The cells probed below at y = 20, 40 and 60 fall into one band each.
            for (int tile = 0; tile < 256; ++tile)
                sector.LowerTile(tile, tile < 128 ? 12 : tile < 192 ? 5 : 7);
            sector.LowerTile(255, 20);
            return sector;
        },
        info))
        << failure;

    const CTileDesc& mud = map.GetTileDesc(12);
    EXPECT_EQ(mud.name, "Mud");
    EXPECT_EQ(mud.costMultiplier, 40);
    EXPECT_EQ(mud.speed, -1);
    EXPECT_FLOAT_EQ(mud.stepLook, 0.5f);
    EXPECT_FLOAT_EQ(mud.stepSmell, 2.5f);
    EXPECT_FLOAT_EQ(mud.stepSound, 1.0f);
    const CTileDesc& none = map.GetTileDesc(7);
    EXPECT_EQ(none.costMultiplier, 1);
    EXPECT_EQ(none.speed, -1);
    EXPECT_FLOAT_EQ(none.stepLook, 1.0f);
    EXPECT_EQ(map.GetTileDesc(0).costMultiplier, 1) << "section 16 must not land anywhere";

    // "CostMul" 40: code 14 for class 0, 3 for the others; 2 gives 13.
    EXPECT_EQ(map.GetTileKind(20, 20), 12);
    EXPECT_EQ(map.GetClassCode(20, 20, 0), 14);
    for (int32_t c = 1; c < CAIMap::kClasses; ++c) EXPECT_EQ(map.GetClassCode(20, 20, c), 3) << c;
    EXPECT_EQ(map.GetTileKind(20, 40), 5);
    EXPECT_EQ(map.GetClassCode(20, 40, 3), 13);
    // Row 60 is the last one before the blocked border rows 61 to 63. Its kind 7 has no section,
    // so the default multiplier 1 gives the plain ground code.
    EXPECT_EQ(map.GetClassCode(20, 60, 3), 14);
    // Cell (62, 62) belongs to tile 255, in the corner. The kind is recorded even though the cell
    // lies in the blocked border.
    EXPECT_EQ(map.GetTileKind(62, 62), 15);
}

TEST_F(AIMapTest, WaterDepthDecidesWhichClassesMayEnter) {
    // Left half a deep pond (surface 7 units above ground: depth 63), right half a
    // shallow one (3 height units); the pond material marks the left half as water.
    ASSERT_TRUE(LoadSectors(1, 1, [](int, int) {
        CTerrainSectorWriter sector = FlatSector(1);
        // Layer 1 is the water surface. Its points are one world unit apart, so i < 16 covers cell
        // columns 0 to 31. On the left 17.0 − 10.0 is 70 height units, more than the depth field
        // holds, so 63 is kept. On the right 10.3 − 10.0 gives 3.
        sector.Heights(1, [](int i, int) { return StoredHeight(i < 16 ? 17.0f : 10.3f, kMaxHeight); });
        // Texture 3 lies over the whole sector, and only the material differs: 1 for tile columns
        // 0 to 7, which are cell columns 0 to 31, and 0 for the others. The split must match the
        // one of the heights above.
        for (int ty = 0; ty < 16; ++ty)
            for (int tx = 0; tx < 16; ++tx) sector.UpperTile(ty * 16 + tx, 3, tx < 8 ? 1 : 0);
        return sector;
    })) << failure;

    EXPECT_EQ(map.Cell(12, 30).flags & CAICell::kDepthMask, 63);
    EXPECT_TRUE(map.IsWater({6.0f, 15.0f, 0}));
    EXPECT_EQ(map.GetTileKind(12, 30), 3) << "the water surface tile gives the wet cells their kind";
    // Deep water stays open to class 0 alone; the loop below expects a code of 0 for the rest.
    EXPECT_NE(map.GetClassCode(12, 30, 0), 0);
    for (int32_t c = 1; c < CAIMap::kClasses; ++c) EXPECT_EQ(map.GetClassCode(12, 30, c), 0) << c;

    EXPECT_EQ(map.Cell(48, 30).flags & CAICell::kDepthMask, 3);
    EXPECT_FALSE(map.IsWater({24.0f, 15.0f, 0})) << "material kind 0 is no water";
    EXPECT_EQ(map.GetTileKind(48, 30), 0);
    // Class 1 is shut out by a depth of 3 even where the material is no water, so blocking goes by
    // the depth and not by IsWater.
    EXPECT_EQ(map.GetClassCode(48, 30, 1), 0);
    // Wading: depth 3 is at most half the clearance of classes 2 and 3: speed 880.
    EXPECT_EQ(map.GetClassCode(48, 30, 2), 12);
    EXPECT_EQ(map.GetClassCode(48, 30, 3), 12);
    EXPECT_FLOAT_EQ(map.GetSurfaceHeight(24.0f, 15.0f), 10.3f);
}

TEST_F(AIMapTest, SpansChangeCostAndSpeedByTheirShareOfTheClearance) {
    // Level ground at 100 units with 10 units to a world unit. With a clearance of 16, class 3
    // needs the band from 100 to 116 to be free.
    map.SetCells(32, 32, std::vector<uint16_t>(32 * 32, 100), 10.0f);
    const int32_t clearance = map.ClassClearance(3);
    ASSERT_EQ(clearance, 16);
    struct SCase {
        // bottom and top are heights on the same scale as the ground, not distances above it,
        // which is why a span from 120 to 200 misses the band.
        uint32_t kind, bottom, top;
        int32_t code;
    };
    const SCase cases[] = {
        {0, 100, 116, 0},  // the whole band: cost 291
        {0, 100, 104, 0},  // a quarter: cost 1 + 72 = 73
        {0, 120, 200, 14}, // above the band
        {1, 90, 130, 1},   // cost 21, speed 369
        {2, 100, 116, 14}, // kind 2 hinders nothing
        {3, 100, 116, 13}, // kind 3 doubles the cost
    };
    for (const SCase& c : cases) {
        // ComputeCellCode works from the obstacle word directly, so no rebuild is needed between
        // cases, and footprints of neighbouring cells play no part. Full cover by kind 0 adds 290
        // to the cost and a quarter of it adds 72. Kind 3 makes a cost of 2, which gives 13 just
        // as a tile with "CostMul" 2 does.
        map.SetObstacleWord(10, 10, AIObstacle::SingleSpan(0, c.kind, c.bottom, c.top));
        EXPECT_EQ(map.ComputeCellCode(10, 10, 3, clearance), c.code)
            << c.kind << " " << c.bottom << " " << c.top;
    }
}

TEST_F(AIMapTest, SlopeTablesAndStepLimitsFollowTheHeightScale) {
    // Maximum height 51.1: ten units per world unit.
    std::vector<uint16_t> heights(40 * 40, 100);
    for (int32_t y = 0; y < 40; ++y) {
        heights[size_t(y * 40 + 10)] = 105; // a 5-unit step: too steep for all but class 0
        heights[size_t(y * 40 + 30)] = 109; // a 9-unit step: too steep for every class
    }
    map.SetCells(40, 40, heights, 10.0f);
    const int32_t* normal = map.GetSlopeTable(false);
    const int32_t* steep = map.GetSlopeTable(true);
    // Factors are in 1024ths, so 1024 is level ground. Climbing 4 units costs nearly double (1979)
    // and going down 4 is cheaper (737); −1 means the step cannot be taken.
    EXPECT_EQ(SlopeFactor(normal, 4), 1979);
    EXPECT_EQ(SlopeFactor(normal, -4), 737);
    EXPECT_EQ(SlopeFactor(normal, 1), 1104);
    EXPECT_EQ(SlopeFactor(normal, -1), 986);
    EXPECT_EQ(SlopeFactor(normal, 0), 1024);
    EXPECT_EQ(SlopeFactor(normal, 5), -1);
    EXPECT_EQ(SlopeFactor(steep, 8), 1024);
    EXPECT_EQ(SlopeFactor(steep, 9), -1);
    EXPECT_EQ(SlopeFactor(steep, 600), -1) << "beyond the table's end";

    // L1 = 4: only class 0 keeps the 5-unit step and its neighbours; L0 = 8 blocks all.
    for (int32_t x : {9, 10, 11}) {
        // The word holds four bits for each class with class 0 lowest, so 14 means that class 0
        // has code 14 and the other seven are blocked.
        EXPECT_EQ(uint32_t(map.Cell(x, 20).classCodes), 14u) << x;
    }
    for (int32_t x : {29, 30, 31}) EXPECT_EQ(uint32_t(map.Cell(x, 20).classCodes), 0u) << x;
    // Classes 5 and 6 lose the orthogonal neighbours, class 7 two cells around.
    EXPECT_EQ(map.GetClassCode(12, 20, 5), 0);
    EXPECT_EQ(map.GetClassCode(12, 20, 4), 14);
    EXPECT_EQ(map.GetClassCode(13, 20, 7), 0);
    EXPECT_EQ(map.GetClassCode(13, 20, 5), 14);
    EXPECT_EQ(map.GetClassCode(16, 20, 7), 14);
}

TEST_F(AIMapTest, AnOpenUpdateDefersTheRebuildToItsEnd) {
    map.SetCells(32, 32, std::vector<uint16_t>(32 * 32, 100), 10.0f);
    map.BeginPassabilityUpdate();
    map.SetObstacleWord(16, 16, AIObstacle::SingleSpan(0, 0, 0, 1023));
    // The arguments are first and last column, then first and last row, all inclusive, so this
    // rebuilds the single cell (16, 16) at once although an update is open.
    map.RebuildPassability(16, 16, 16, 16);
    EXPECT_EQ(map.GetClassCode(16, 16, 3), 0) << "a direct rebuild still works";
    // Changing an obstacle word does not add to the dirty rectangle. The code therefore stays at
    // the stale 0 through EndPassabilityUpdate, until the explicit rebuild below covers the cell.
    map.SetObstacleWord(16, 16, AIObstacle::kNoSpan);
    map.EndPassabilityUpdate();
    EXPECT_EQ(map.GetClassCode(16, 16, 3), 0) << "an empty dirty rectangle rebuilds nothing";
    map.RebuildPassability(10, 20, 10, 20);
    EXPECT_EQ(map.GetClassCode(16, 16, 3), 14);
}

// A wall cell closes, for each class, the cells whose footprint holds it: the cross of 5
// for classes 0-4, the diamond of 13 for 5 and 6, the 29 cells (radius 3) for class 7.
// Rebuilding a small area that cuts through the closed cells gives the same codes.
TEST_F(AIMapTest, AWallClosesEachClassesFootprintAroundItAlsoInAPartialRebuild) {
    map.SetCells(40, 40, std::vector<uint16_t>(40 * 40, 100), 10.0f);
    map.SetObstacleWord(20, 20, AIObstacle::SingleSpan(0, 0, 0, 1023));
    map.RebuildPassability(0, 39, 0, 39);
    // The expected footprints as distances from the wall. For class 7 the square of 25 cells plus
    // the four cells exactly three steps away along the axes make 29.
    const auto closed = [](int32_t c, int32_t dx, int32_t dy) {
        const int32_t ax = std::abs(dx), ay = std::abs(dy);
        if (c <= 4) return ax + ay <= 1;
        if (c <= 6) return ax + ay <= 2;
        return std::max(ax, ay) <= 2 || (ax + ay == 3 && (ax == 0 || ay == 0));
    };
    // The packed codes after the full rebuild, in row order. The loops further down must visit the
    // cells in the same order, since they count through this list with at.
    std::vector<uint32_t> whole;
    for (int32_t y = 14; y <= 26; ++y)
        for (int32_t x = 14; x <= 26; ++x) {
            whole.push_back(uint32_t(map.Cell(x, y).classCodes));
            for (int32_t c = 0; c < CAIMap::kClasses; ++c)
                EXPECT_EQ(map.GetClassCode(x, y, c) == 0, closed(c, x - 20, y - 20))
                    << x << "," << y << " class " << c;
        }
    // None of the three rectangles holds the wall cell (20, 20) itself. A rebuild must look beyond
    // its own rectangle for walls, or a cell such as (21, 20) would open up again.
    for (const auto& [x0, x1, y0, y1] :
         {std::array{18, 19, 17, 23}, std::array{21, 25, 20, 20}, std::array{14, 26, 22, 26}}) {
        map.RebuildPassability(x0, x1, y0, y1);
        size_t at = 0;
        for (int32_t y = 14; y <= 26; ++y)
            for (int32_t x = 14; x <= 26; ++x)
                EXPECT_EQ(uint32_t(map.Cell(x, y).classCodes), whole[at++]) << x << "," << y;
    }
}

// With reuse on, a load of ground built before takes the passability that load built, the
// same as building it; ground that differs (heights, a tile kind's cost) is built anew, also
// after other loads came between.
TEST_F(AIMapTest, AReusedLoadHasTheCodesOfABuiltOneAndOtherGroundIsBuilt) {
    // Reuse is a switch of the class, not of one map. The destructor turns it off even when an
    // ASSERT leaves the test early, so later tests are not affected.
    struct SReuseOff {
        ~SReuseOff() { CAIMap::SetReuseLoadedPassability(false); }
    } reuseOff;
    CAIInfoWriter dearGround;
    dearGround.Tile(0, "Plain", 40);
    dearGround.Tile(1, "Grass", 40);
    dearGround.Tile(2, "Earth", 40);
    dearGround.Tile(3, "Water", 5, 512);
    dearGround.Tile(14, "Rock", 10);
    const CAIInfoWriter sample = SampleAIInfo();
    struct SGround {
        CResWriter zone;
        const CAIInfoWriter* info;
    };
    // The second ground differs from the first only in the argument 8 instead of 7, and the third
    // has the first one's zone with other tile costs. A match made on the zone alone would confuse
    // the first and the third.
    const SGround grounds[] = {{MakeAIHillZone("zone", 2, 2, 7), &sample},
                               {MakeAIHillZone("zone", 2, 2, 8), &sample},
                               {MakeAIHillZone("zone", 2, 2, 7), &dearGround}};
    // Each call loads into a new map, so whatever is reused has to outlive the map that built it.
    // The class codes and the direction grid are both collected, because both must match. The
    // check is an EXPECT since an ASSERT cannot be used where a value is returned.
    const auto codes = [&](const SGround& ground) {
        CAIMap loaded;
        const std::string info = ground.info->Archive().Bytes();
        EXPECT_TRUE(LoadAIMapFromImages(loaded, ground.zone.Bytes(), &info, failure)) << failure;
        std::vector<uint32_t> all;
        for (int32_t y = 0; y < loaded.GetHeight(); ++y)
            for (int32_t x = 0; x < loaded.GetWidth(); ++x) {
                all.push_back(uint32_t(loaded.Cell(x, y).classCodes));
                all.push_back(loaded.GetDirectionGrid().At(x, y));
            }
        return all;
    };
    std::vector<std::vector<uint32_t>> built;
    for (const SGround& ground : grounds) built.push_back(codes(ground));
    // If two grounds gave equal results, handing out the wrong one would go unnoticed below.
    ASSERT_NE(built[0], built[1]);
    ASSERT_NE(built[0], built[2]);

    CAIMap::SetReuseLoadedPassability(true);
    // The order covers an immediate repeat (0, 0), a return after two other grounds (0, 1, 2, 0)
    // and a repeat in the middle (1, 1).
    for (const size_t at : {0, 0, 1, 2, 0, 1, 1, 2, 0})
        EXPECT_EQ(codes(grounds[at]), built[at]) << "ground " << at;
}

TEST_F(AIMapTest, EachLoadingFailureGivesItsText) {
    CTerrainMapWriter badScale = AITestMap(1, 1);
    badScale.heightScale = 0;
    CTerrainMapWriter large = AITestMap(17, 1);
    const CTerrainMapWriter empty = AITestMap(0, 1);
    const std::string sector = FlatSector().Bytes();
    // One extra zero byte at the end: a sector must have exactly the expected size, not just
    // enough data.
    std::string longSector = sector + '\0';
    const std::string goodInfo = SampleAIInfo().Archive().Bytes();
    const std::string noTileDesc = CResWriter().Add("normal.dat", CAIInfoWriter::NormalTable()).Bytes();
    const std::string badTileDesc = CResWriter().Add("tileDesc.reg", "not a registry").Bytes();
    struct SCase {
        const char* what;
        CResWriter zone;
        const std::string* info;
        std::string text;
    };
    // This string hides the fixture's map of the same name, so the loop below has to write
    // this->map.
    const std::string map = AITestMap(1, 1).Bytes();
    // The zones for the aiinfo.res and tileDesc.reg cases have no sector entry either, so their
    // texts also fix the order of the checks: the tile data is read before the first sector.
    const SCase cases[] = {
        {"no .mp entry", CResWriter().Add("zone000000.SEC", sector), &goodInfo,
         "Unable to open file \"zone.mpr\""},
        {"bad magic", CResWriter().Add("zone.mp", "\x01\x02\x03\x04" + map.substr(4)), &goodInfo,
         "Wrong file format: zone.mpr"},
        {"maximum height 0", CResWriter().Add("zone.mp", badScale.Bytes()), &goodInfo,
         "Wrong file format: zone.mpr"},
        {"17 sectors across", CResWriter().Add("zone.mp", large.Bytes()), &goodInfo,
         "Wrong file format: zone.mpr"},
        {"no aiinfo.res", CResWriter().Add("zone.mp", map), nullptr, "Unable to read file aiinfo.res"},
        {"no tileDesc.reg", CResWriter().Add("zone.mp", map), &noTileDesc,
         "CAIMap::Load.\n Can't open file \"tileDesc.reg\" in \"aiinfo.res\""},
        {"bad tileDesc.reg", CResWriter().Add("zone.mp", map), &badTileDesc,
         "CAIMap::Load.\n Can't open aiReg \"tileDesc.reg\" of \"aiinfo.res\""},
        {"missing sector", CResWriter().Add("zone.mp", map), &goodInfo,
         "Unable to locate resource: zone000000.SEC"},
        {"sector one byte long", CResWriter().Add("zone.mp", map).Add("zone000000.SEC", longSector),
         &goodInfo, "Wrong format resource: zone000000.SEC"},
    };
    for (const SCase& c : cases) {
        // Cleared so that a text left by the case before cannot satisfy the comparison.
        failure.clear();
        EXPECT_FALSE(LoadAIMapFromImages(this->map, c.zone.Bytes(), c.info, failure)) << c.what;
        EXPECT_EQ(failure, c.text) << c.what;
        EXPECT_FALSE(this->map.IsReady()) << c.what;
    }
}

TEST_F(AIMapTest, LoadReadsTheArchiveFileAndEndsTheProgramOnAFailure) {
    CTempDir dir;
    // Runs before anything is written to the directory: a zone file that does not exist gives a
    // plain false, unlike the broken archive below, which ends the process.
    EXPECT_FALSE(map.Load((dir.Path() / "missing.mpr").string().c_str())) << "no archive: no map, no message";
    SampleAIInfo().WriteTo(dir.Path() / "aiinfo.res");
    // The settings are shared by the whole program. Only EXPECT checks stand between here and the
    // line that restores the path, and they do not leave the function when they fail.
    const std::string resources = GetSettings().resourcesPath;
    GetSettings().resourcesPath = dir.Path().string() + "/";
    MakeTerrainZone("zone", AITestMap(1, 1), [](int, int) {
        return FlatSector();
    }).WriteTo(dir.Path() / "zone.mpr");
    EXPECT_TRUE(map.Load((dir.Path() / "zone.mpr").string().c_str()));
    EXPECT_EQ(map.GetWidth(), 64);

    // The archive opens and its map entry is good, but the sector named by that map is absent.
    CResWriter().Add("zone.mp", AITestMap(1, 1).Bytes()).WriteTo(dir.Path() / "broken.mpr");
    const std::string broken = (dir.Path() / "broken.mpr").string();
    // EXPECT_EXIT runs the load in a child process, so the exit with code 255 does not end the
    // test run; the text is matched against what the child wrote to standard error.
    EXPECT_EXIT((void)map.Load(broken.c_str()), testing::ExitedWithCode(255),
                "Unable to locate resource: zone000000.SEC");
    GetSettings().resourcesPath = resources;
}

} // namespace
