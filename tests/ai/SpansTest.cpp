/*
 * Checks how obstacle spans, floors and unit stamps change the cells of an AI map, and that taking
 * them out brings the cells back. A span lands in a cell's obstacle word first; from it the map
 * derives a passability code per class, at once or, between BeginPassabilityUpdate and
 * EndPassabilityUpdate, when that bracket closes. Units and buildings reach the map through its
 * object grid, whose Insert, Move and Remove write and clear presence stamps and part boxes. The
 * fixture gives each test a fresh map of 128 × 128 cells, each half a world unit wide.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ai/AIMap.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"

namespace {

// A flat map at height 100 (10 world units) with 10 height units per world unit.
class SpansTest : public testing::Test {
protected:
    void SetUp() override { map.SetCells(128, 128, std::vector<uint16_t>(128 * 128, 100), 10.0f); }
    CAIMap::SSpan Span(int32_t x, int32_t y, int32_t bottom, int32_t top, uint8_t kind = 0,
                       uint8_t grade = 0) {
        return {x, y, bottom, top, kind, grade, 0, -1};
    }
    CAIMap map;
};

TEST_F(SpansTest, TheSameSpanTwiceMakesAListAndOneRemovalPutsTheOtherBack) {
    const uint32_t empty = map.GetObstacleWord(40, 40);
    ASSERT_TRUE(map.AddSpan(Span(40, 40, 90, 130, 1, 2)));
    const uint32_t single = map.GetObstacleWord(40, 40);
    EXPECT_EQ(single, AIObstacle::SingleSpan(0, 1, 90, 130, 2));
    ASSERT_TRUE(map.AddSpan(Span(40, 40, 90, 130, 1, 2)));
    // One span fits in the word itself; a second one, even an equal one, turns the word into its
    // list form. Equal spans are not merged, so each AddSpan needs a RemoveSpan of its own.
    EXPECT_NE(map.GetObstacleWord(40, 40) & AIObstacle::kSpanList, 0u);
    int32_t spans = 0;
    map.ForEachSpan(40, 40, [&](int32_t, int32_t, int32_t, int32_t) { ++spans; });
    EXPECT_EQ(spans, 2);
    ASSERT_TRUE(map.RemoveSpan(Span(40, 40, 90, 130, 1, 2)));
    EXPECT_EQ(map.GetObstacleWord(40, 40), single);
    ASSERT_TRUE(map.RemoveSpan(Span(40, 40, 90, 130, 1, 2)));
    EXPECT_NE(map.GetObstacleWord(40, 40) & AIObstacle::kNoSpan, 0u);
    EXPECT_EQ(map.GetObstacleWord(40, 40) & AIObstacle::kKindMask, empty & AIObstacle::kKindMask);
    // The cell is empty again, so there is nothing to match and the removal fails. Cell 128 lies
    // one past the last cell, 127. A span of no height, 10 to 10, is still taken.
    EXPECT_FALSE(map.RemoveSpan(Span(40, 40, 90, 130)));
    EXPECT_FALSE(map.AddSpan(Span(128, 3, 0, 10)));
    EXPECT_TRUE(map.AddSpan(Span(3, 3, 10, 10)));

    // A failing entry rolls the list back.
    CSpanBuildList list;
    list.Append(Span(50, 50, 0, 500));
    // The entry at x = -1 makes the whole call fail. The valid entry before it must then not stay
    // behind on cell (50, 50).
    list.Append(Span(-1, 50, 0, 500));
    EXPECT_FALSE(map.ApplySpans(list, false));
    EXPECT_NE(map.GetObstacleWord(50, 50) & AIObstacle::kNoSpan, 0u);
}

TEST_F(SpansTest, ASecondSpanPastTheObjectGridIsRefusedOnMapsOfAnOddSize) {
    // 40 cells: the object grid's one cell covers 32 of them.
    map.SetCells(40, 40, std::vector<uint16_t>(40 * 40, 100), 10.0f);
    // Cell 31 is the last one the object grid covers, and 39 lies past it. The first span needs no
    // list and is taken at both; the second needs one, which can be had at 31 but not at 39.
    for (int32_t at : {31, 39}) {
        ASSERT_TRUE(map.AddSpan(Span(at, at, 0, 10))) << at;
        EXPECT_EQ(map.AddSpan(Span(at, at, 20, 30)), at == 31) << at;
    }
    int32_t spans = 0;
    map.ForEachSpan(39, 39, [&](int32_t, int32_t, int32_t, int32_t) { ++spans; });
    EXPECT_EQ(spans, 1);
}

TEST_F(SpansTest, SpansOverTheClearanceBandSetTheCellCodes) {
    // Class 3: clearance 16 units over the ground at 100.
    const struct {
        int32_t bottom, top, kind, code;
    } cases[] = {
        {100, 116, 0, 0},  // the whole band: +290
        {100, 104, 0, 0},  // a quarter: +72, cost 73
        {100, 116, 1, 1},  // +20 and speed × 0.36 (369): cost 21, step 4
        {200, 300, 0, 14}, // above the band
        {100, 116, 2, 14}, // shades sight only
        {100, 116, 3, 13}, // dangerous: the cost doubles
    };
    for (const auto& c : cases) {
        const auto span = Span(60, 60, c.bottom, c.top, uint8_t(c.kind));
        // Adding and removing the span within one round lets the cases share a cell. The 104 case
        // covers 4 of the band's 16 units, a quarter, and already gives code 0, as full cover
        // does.
        ASSERT_TRUE(map.AddSpan(span));
        EXPECT_EQ(map.ComputeCellCode(60, 60, 3, map.ClassClearance(3)), c.code) << c.bottom << " " << c.kind;
        ASSERT_TRUE(map.RemoveSpan(span));
    }
}

TEST_F(SpansTest, UpdatesRebuildOnlyWhenTheBracketCloses) {
    EXPECT_NE(map.GetClassCode(60, 60, 3), 0);
    map.BeginPassabilityUpdate();
    CSpanBuildList list;
    list.AddDisc(map, {30, 30, 0}, 0.5f);
    ASSERT_FALSE(list.Empty());
    // The disc supplies the cells, and the loop turns its entries into full obstacles: kind 0 up
    // to height 1000, far over the band from 100 to 116.
    for (auto& entry : list.Entries()) entry.kind = 0, entry.top = 1000;
    ASSERT_TRUE(map.AddSpanList(7, list));
    EXPECT_EQ(map.GetLastSpanTag(), 7);
    // The spans are stored by now, yet the class code is still the old one: inside the bracket,
    // readers get the passability from before the update.
    EXPECT_NE(map.GetClassCode(60, 60, 3), 0);
    map.EndPassabilityUpdate();
    EXPECT_EQ(map.GetClassCode(60, 60, 3), 0);
    ASSERT_TRUE(map.RemoveSpanList(list));
    EXPECT_NE(map.GetClassCode(60, 60, 3), 0);
}

TEST_F(SpansTest, ASingleSpanRebuildsItsCellAtOnceOrWhenTheUpdateCloses) {
    const CAIMap::SSpan wall = Span(60, 60, 0, 1000);
    ASSERT_TRUE(map.AddSpan(wall));
    EXPECT_EQ(map.GetClassCode(60, 60, 3), 0);
    ASSERT_TRUE(map.RemoveSpan(wall));
    EXPECT_NE(map.GetClassCode(60, 60, 3), 0);

    map.BeginPassabilityUpdate();
    ASSERT_TRUE(map.AddSpan(wall));
    EXPECT_NE(map.GetClassCode(60, 60, 3), 0);
    map.EndPassabilityUpdate();
    EXPECT_EQ(map.GetClassCode(60, 60, 3), 0);
}

TEST_F(SpansTest, FloorsRaiseTheGroundAndTheirRemovalRestoresIt) {
    map.EditCell(20, 20).flags = 5 | CAICell::kWater;
    CSpanBuildList floors;
    floors.Append(Span(20, 20, 0, 50)); // below the ground
    ASSERT_TRUE(map.ApplyFloorSpans(floors, false));
    // The height is the greater of ground and floor top: max(100, 50) stays 100, and the second
    // floor makes it 150. GetFloorTop still reports the floor's own 50.
    EXPECT_EQ(map.GetCellHeight(20, 20), 100);
    EXPECT_EQ(map.Cell(20, 20).flags, CAICell::kRaisedFloor);
    EXPECT_EQ(map.GetTileKind(20, 20), 7);
    int32_t top = 0;
    EXPECT_TRUE(map.GetFloorTop(20, 20, top));
    EXPECT_EQ(top, 50);
    CSpanBuildList high;
    high.Append(Span(20, 20, 0, 150));
    ASSERT_TRUE(map.ApplyFloorSpans(high, false));
    EXPECT_EQ(map.GetCellHeight(20, 20), 150);
    // Floors come off one by one: without the high one the height falls back to 100, and the
    // cell's own flags are due once the low one is gone too.
    ASSERT_TRUE(map.ApplyFloorSpans(high, true));
    EXPECT_EQ(map.GetCellHeight(20, 20), 100);
    ASSERT_TRUE(map.ApplyFloorSpans(floors, true));
    EXPECT_EQ(map.Cell(20, 20).flags, 5 | CAICell::kWater);
    EXPECT_EQ(map.GetTileKind(20, 20), 0);
    uint32_t record = 0;
    // With no floor left on the cell, no saved copy of it may remain.
    EXPECT_FALSE(map.GetSavedCell(20, 20, record));
}

TEST_F(SpansTest, PresenceStampsFollowRadiusDeathAndMovement) {
    const CPresenceStamp* stamp = CAIMap::GetPresenceStamp(0.5f);
    ASSERT_NE(stamp, nullptr);
    // Radii are matched to prepared stamps: 0.5 gets the one of radius 0.6, whose centre is at (8,
    // 8), while 0.2 is too thin to get one.
    EXPECT_FLOAT_EQ(stamp->radius, 0.6f);
    EXPECT_EQ(stamp->At(8, 8), 42);
    EXPECT_EQ(CAIMap::GetPresenceStamp(0.2f), nullptr);

    CUnit unit, other;
    unit.SetPosition({20.25f, 20.25f, 0}); // cell (40, 40)
    other.SetPosition({30, 30, 0});
    EXPECT_EQ(CAIMap::GetUnitPresenceLimit(other), 24);
    ASSERT_TRUE(map.GetObjectGrid().Insert(&unit));
    EXPECT_EQ(map.Cell(40, 40).presence, 42);
    EXPECT_EQ(map.Cell(42, 40).presence, 26);
    EXPECT_EQ(map.Cell(42, 41).presence, 24);
    int32_t reason = -1;
    // The limit of 24 decides: 26 on cell (42, 40) is above it and refused, 24 on (42, 41) just
    // passes. Reason 1 stands for the layer of units at rest, reason 2 further down for the moving
    // layer.
    EXPECT_FALSE(map.CanUnitStandOnCell(&other, 42, 40, &reason));
    EXPECT_EQ(reason, 1);
    EXPECT_TRUE(map.CanUnitStandOnCell(&other, 42, 41, &reason));
    EXPECT_EQ(map.FindBlockingUnit(other, {20.75f, 20.25f, 0}), &unit);

    // A unit that starts moving is put back into the moving layer.
    ASSERT_TRUE(map.GetObjectGrid().Remove(&unit));
    unit.SetSecondStateFlag(true);
    ASSERT_TRUE(map.GetObjectGrid().Insert(&unit));
    EXPECT_EQ(map.Cell(40, 40).presence, 0);
    EXPECT_EQ(map.GetPresence2(40, 40), 42);
    EXPECT_FALSE(map.CanUnitStandOnCell(&other, 42, 40, &reason));
    EXPECT_EQ(reason, 2);
    ASSERT_TRUE(map.GetObjectGrid().Remove(&unit));
    EXPECT_EQ(map.GetPresence2(40, 40), 0);

    // The unit is still flagged as moving, so it is the down flag alone that keeps its stamp out.
    unit.SetDownFlag(true);
    ASSERT_TRUE(map.GetObjectGrid().Insert(&unit));
    EXPECT_EQ(map.GetPresence2(40, 40), 0);
    ASSERT_TRUE(map.GetObjectGrid().Remove(&unit));

    // A thin unit stamps nothing but still blocks within the sum of the radii.
    unit.SetDownFlag(false);
    unit.SetBodyRadius(0.15f);
    ASSERT_TRUE(map.GetObjectGrid().Insert(&unit));
    EXPECT_EQ(map.Cell(40, 40).presence, 0);
    // The two places are about 0.35 and 1.27 away from the unit at (20.25, 20.25).
    EXPECT_EQ(map.FindBlockingUnit(other, {20.5f, 20.5f, 0}), &unit);
    EXPECT_EQ(map.FindBlockingUnit(other, {21.5f, 20.5f, 0}), nullptr);
    ASSERT_TRUE(map.GetObjectGrid().Remove(&unit));
}

// Moves within a cell keep the stamp; a change of radius, layer or life on the same
// cell restamps; a unit that thinned below any stamp takes its old one away with it.
TEST_F(SpansTest, MovesRestampOnlyWhatChanged) {
    CUnit unit;
    unit.SetPosition({20.25f, 20.25f, 0}); // cell (40, 40)
    CObjectGrid& grid = map.GetObjectGrid();
    ASSERT_TRUE(grid.Insert(&unit));
    ASSERT_TRUE(grid.Move(&unit, {20.4f, 20.1f, 0}));
    EXPECT_EQ(unit.GetPosition().x, 20.4f);
    EXPECT_EQ(map.Cell(40, 40).presence, 42);
    EXPECT_EQ(map.Cell(42, 40).presence, 26);

    unit.SetBodyRadius(1.0f);
    // The unit stays in cell (40, 40), so a comparison of cells alone would miss the new radius.
    ASSERT_TRUE(grid.Move(&unit, {20.3f, 20.3f, 0}));
    EXPECT_EQ(map.Cell(40, 40).presence, CAIMap::GetPresenceStamp(1.0f)->At(8, 8));
    unit.SetSecondStateFlag(true);
    ASSERT_TRUE(grid.Move(&unit, {20.3f, 20.35f, 0}));
    EXPECT_EQ(map.Cell(40, 40).presence, 0);
    EXPECT_EQ(map.GetPresence2(40, 40), CAIMap::GetPresenceStamp(1.0f)->At(8, 8));
    unit.SetDownFlag(true);
    ASSERT_TRUE(grid.Move(&unit, {20.3f, 20.3f, 0}));
    EXPECT_EQ(map.GetPresence2(40, 40), 0);
    unit.SetDownFlag(false);
    ASSERT_TRUE(grid.Move(&unit, {20.35f, 20.3f, 0}));
    EXPECT_EQ(map.GetPresence2(40, 40), CAIMap::GetPresenceStamp(1.0f)->At(8, 8));

    // A radius of 0.01 has no stamp, so the old one cannot be found from the current radius; the
    // grid has to know what it wrote around (40, 40).
    unit.SetBodyRadius(0.01f);
    ASSERT_TRUE(grid.Move(&unit, {30.25f, 30.25f, 0}));
    EXPECT_EQ(map.GetPresence2(40, 40), 0);
    EXPECT_EQ(map.Cell(40, 40).presence, 0);
    ASSERT_TRUE(grid.Remove(&unit));
}

// A unit taken out of the grid leaves the presence layers as its neighbour alone made
// them, whatever its radius, its cell's place within a block and its layer.
TEST_F(SpansTest, ARemovedUnitLeavesOnlyItsNeighboursStamp) {
    // Copies both layers over cells 28 to 59 in each direction, 32 × 32 × 2 = 2048 values, with
    // room around the cells 40 to 43 where the units are placed.
    const auto layers = [this] {
        std::vector<uint8_t> values;
        for (int32_t y = 28; y < 60; ++y)
            for (int32_t x = 28; x < 60; ++x)
                values.insert(values.end(), {map.Cell(x, y).presence, map.GetPresence2(x, y)});
        return values;
    };
    CUnit neighbour;
    neighbour.SetPosition({23.25f, 20.75f, 0}); // cell (46, 41), its stamp over the others
    ASSERT_TRUE(map.GetObjectGrid().Insert(&neighbour));
    const std::vector<uint8_t> alone = layers();
    for (const float radius : {0.3f, 0.5f, 1.0f, 2.5f}) {
        for (const bool moving : {false, true}) {
            for (int32_t dy = 0; dy < 4; ++dy) {
                for (int32_t dx = 0; dx < 4; ++dx) {
                    SCOPED_TRACE(testing::Message() << "radius " << radius << " moving " << moving
                                                    << " offset " << dx << ", " << dy);
                    CUnit unit;
                    unit.SetBodyRadius(radius);
                    unit.SetSecondStateFlag(moving);
                    const int32_t x = 40 + dx, y = 40 + dy;
                    unit.SetPosition({(float(x) + 0.5f) * 0.5f, (float(y) + 0.5f) * 0.5f, 0});
                    ASSERT_TRUE(map.GetObjectGrid().Insert(&unit));
                    // Without this check a unit that stamped nothing would pass the comparison
                    // after its removal.
                    EXPECT_NE(layers(), alone);
                    ASSERT_TRUE(map.GetObjectGrid().Remove(&unit));
                    EXPECT_EQ(layers(), alone);
                }
            }
        }
    }
    ASSERT_TRUE(map.GetObjectGrid().Remove(&neighbour));
}

TEST_F(SpansTest, StampsNearTheLowEdgeAreClipped) {
    CUnit unit;
    unit.SetPosition({1.0f, 0.25f, 0}); // cell (2, 0): the stamp reaches below the map
    ASSERT_TRUE(map.GetObjectGrid().Insert(&unit));
    EXPECT_EQ(map.Cell(2, 0).presence, 42);
    // Cell (0, 0) is two columns from the centre, as (42, 40) is from (40, 40) above, and gets the
    // same 26: clipping must not shift the stamp.
    EXPECT_EQ(map.Cell(0, 0).presence, 26);
    ASSERT_TRUE(map.GetObjectGrid().Remove(&unit));
    EXPECT_EQ(map.Cell(2, 0).presence, 0);
    EXPECT_EQ(map.Cell(0, 0).presence, 0);
}

TEST_F(SpansTest, PartBoxesBlockTheirCellsAfterTheUpdateCloses) {
    CTree building;
    // Placed at (20, 20), the box covers x from 19 to 21 and y from 19.5 to 20.5, which takes in
    // the cells (40, 40) and (41, 39) checked below.
    CPartBox wall;
    wall.boxMin = {-1, -0.5f, 0};
    wall.boxMax = {1, 0.5f, 3};
    CPartBox deck;
    deck.flags = 0x400;
    deck.boxMin = {-1, -1, 0};
    deck.boxMax = {1, 1, 0.5f};
    deck.offset = {6, 0, 0};
    CPartBox empty;
    empty.flags = 0x890;
    empty.boxMax = {5, 5, 5};
    building.SetPartBounds({"WALL", "BASE_DECK", "EMPTY_ROOM"}, {wall, deck, empty});
    building.SetPosition({20, 20, 0});
    map.BeginPassabilityUpdate();
    ASSERT_TRUE(map.GetObjectGrid().Insert(&building));
    EXPECT_EQ(map.GetObstacleWord(40, 40) & AIObstacle::kNoSpan, 0u);
    EXPECT_NE(map.GetClassCode(40, 40, 3), 0);
    map.EndPassabilityUpdate();
    EXPECT_EQ(map.GetClassCode(40, 40, 3), 0);
    EXPECT_EQ(map.GetClassCode(41, 39, 3), 0);
    // The offset of 6 puts the deck at x = 26, cell 52. Its top is 0.5 above the ground at 10
    // units, so 10.5 units or height 105.
    EXPECT_EQ(map.GetCellHeight(52, 40), 105); // the deck's top
    EXPECT_NE(map.GetClassCode(30, 30, 3), 0); // the skipped part leaves the rest free
    ASSERT_TRUE(map.GetObjectGrid().Remove(&building));
    EXPECT_NE(map.GetClassCode(40, 40, 3), 0);
    EXPECT_EQ(map.GetCellHeight(52, 40), 100);

    // A part asked for by name but absent from the part bounds ends the process. EXPECT_DEATH runs
    // the insertion in a child process, so the grid of this one is not touched.
    building.SetObstacleParts({"ROOF"});
    building.SetModelName("house");
    EXPECT_DEATH(map.GetObjectGrid().Insert(&building), "Bodypart \"ROOF\" for object \"house\" not found");
}

} // namespace
