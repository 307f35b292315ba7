/*
 * Checks the spatial grid that an AI map keeps of its objects: which units a radius query finds
 * and in what order, and how inserting, moving and removing a unit changes the per-cell lists. The
 * fixture builds a flat map and owns the units, while the grid is handed raw pointers, so each
 * unit has to leave the grid before it is destroyed. List order is part of what is tested, since
 * queries return units in that order. The first and last tests need no map: one checks the spiral
 * of cell offsets, the other the reuse of span records.
 */
#include "ai/ObjectGrid.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ai/AIMap.h"
#include "objects/Unit.h"

namespace {

// A cell's gap is its distance from the centre cell less one cell per axis. Radius 1.2 covers gaps
// 0 (9 cells) and 1 (12 cells), and the next ring at √2 adds the 4 diagonal cells, giving 25. The
// count stops at the full 21 × 21 square, 441.
TEST(SpiralTest, CountsCoverEveryGapBelowTheRadiusAndTheNextRing) {
    const std::pair<float, int32_t> cases[] = {{-1.0f, 9}, {0.0f, 9},  {0.5f, 21},   {1.0f, 21},
                                               {1.2f, 25}, {1.5f, 37}, {2.0f, 37},   {2.1f, 45},
                                               {2.3f, 49}, {2.9f, 61}, {13.0f, 441}, {1e9f, 441}};
    for (const auto& [radius, count] : cases) EXPECT_EQ(GetSpiralCount(radius), count) << radius;

    CSpiralCache cache;
    int32_t count = 0;
    const auto spiral = GetSpiral(&cache, 0.5f, count);
    EXPECT_EQ(count, 21);
    EXPECT_EQ(cache.count, 21);
    ASSERT_EQ(spiral.size(), 441u);
    // The 3 × 3 block first, then the ring at gap 1, each in the order dy outer, dx inner.
    for (int32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(spiral[size_t(i)].dx, i % 3 - 1);
        EXPECT_EQ(spiral[size_t(i)].dy, i / 3 - 1);
    }
    EXPECT_EQ(spiral[9].dx, -1);
    EXPECT_EQ(spiral[9].dy, -2);
}

class ObjectGridTest : public testing::Test {
protected:
    // A cell is half a world unit wide, so 256 cells span 128 units, which the grid divides into 8
    // columns of 16.
    void SetUp() override { map.SetCells(256, 256, std::vector<uint16_t>(256 * 256, 100), 10.0f); }
    CUnit& AddUnit(float x, float y) {
        units.push_back(std::make_unique<CUnit>());
        units.back()->SetPosition({x, y, 0});
        EXPECT_TRUE(Grid().Insert(units.back().get()));
        return *units.back();
    }
    CObjectGrid& Grid() { return map.GetObjectGrid(); }
    // The units are destroyed before the map because they are declared after it. Without this step
    // the grid would be left with dangling pointers. The result is ignored because a test may have
    // removed a unit already.
    void TearDown() override {
        for (auto& unit : units) Grid().Remove(unit.get());
    }

    CAIMap map;
    std::vector<std::unique_ptr<CUnit>> units;
};

TEST_F(ObjectGridTest, RadiusQueriesReturnUnitsStrictlyInsideInSpiralOrder) {
    EXPECT_EQ(Grid().GetColumns(), 8);
    CUnit& centre = AddUnit(40, 40);
    CUnit& edge = AddUnit(45, 40); // exactly at the radius
    CUnit& inside = AddUnit(40, 44.9f);
    CUnit& farCell = AddUnit(40, 60); // the cell above, outside the radius
    std::vector<CMapObject*> found;
    // The list is not cleared between the two queries, so the second expectation also shows that a
    // query replaces earlier contents.
    Grid().GetObjectsInRadius({40, 40, 0}, 5.0f, found);
    EXPECT_EQ(found, (std::vector<CMapObject*>{&centre, &inside}));
    Grid().GetObjectsInRadius({40, 40, 0}, 20.5f, found);
    EXPECT_EQ(found, (std::vector<CMapObject*>{&centre, &edge, &inside, &farCell}));
    EXPECT_EQ(Grid().GetInsertions(), 4);
}

// A crowded unit asks where it could step once out of the grid without leaving it: the
// answer and its place in the list must be what taking it out and back gives.
TEST_F(ObjectGridTest, AStepAskedAsIfLiftedMatchesTakingTheUnitOut) {
    CUnit& a = AddUnit(10.25f, 10.25f);
    CUnit& b = AddUnit(10.75f, 10.25f);
    AddUnit(10.25f, 10.75f);
    b.SetSecondStateFlag(true);
    ASSERT_TRUE(Grid().Remove(&b));
    ASSERT_TRUE(Grid().Insert(&b)); // now in the moving layer
    int32_t blocked = 0, free = 0;
    for (int32_t y = 16; y <= 24; ++y) {
        for (int32_t x = 16; x <= 24; ++x) {
            // Asked while the unit is still in the grid; the answer with the unit really taken out
            // is the reference.
            const bool asked = map.CanLiftedUnitStepOnCell(a, x, y);
            ASSERT_TRUE(Grid().Remove(&a));
            EXPECT_EQ(asked, map.CanUnitStepOnCell(&a, x, y)) << x << "," << y;
            ASSERT_TRUE(Grid().Insert(&a));
            (asked ? free : blocked) += 1;
        }
    }
    // Both outcomes must occur, or the comparison above would prove little.
    EXPECT_GT(blocked, 0);
    EXPECT_GT(free, 0);

    // Taking out and back puts a unit last; so does MoveToBack.
    const std::vector<CMapObject*> order = *Grid().GetUnitList(0, 0);
    ASSERT_EQ(order.size(), 3u);
    Grid().MoveToBack(order[0]);
    EXPECT_EQ(*Grid().GetUnitList(0, 0), (std::vector<CMapObject*>{order[1], order[2], order[0]}));
    ASSERT_TRUE(Grid().Remove(order[1]));
    ASSERT_TRUE(Grid().Insert(order[1]));
    EXPECT_EQ(*Grid().GetUnitList(0, 0), (std::vector<CMapObject*>{order[2], order[0], order[1]}));
}

TEST_F(ObjectGridTest, MovesKeepOrAppendToListsAndOutsideObjectsStayOut) {
    CUnit& first = AddUnit(10, 10);
    CUnit& second = AddUnit(12, 12);
    // Both positions lie in grid cell (0, 0), so the unit keeps its place ahead of the second one.
    ASSERT_TRUE(Grid().Move(&first, {11, 11, 0}));
    EXPECT_EQ(*Grid().GetUnitList(0, 0), (std::vector<CMapObject*>{&first, &second}));
    CUnit& third = AddUnit(20, 2);
    ASSERT_TRUE(Grid().Move(&first, {21, 3, 0}));
    EXPECT_EQ(*Grid().GetUnitList(1, 0), (std::vector<CMapObject*>{&third, &first}));
    EXPECT_EQ(first.GetGridCellX(), 42); // round(41.5): ties to even
    EXPECT_EQ(*Grid().GetUnitList(0, 0), (std::vector<CMapObject*>{&second}));

    // Out of the grid: neither a move nor an insertion takes it.
    EXPECT_FALSE(Grid().Move(&first, {500, 3, 0}));
    EXPECT_FLOAT_EQ(first.GetPosition().x, 21);
    CUnit outside;
    outside.SetPosition({200, 10, 0});
    EXPECT_FALSE(Grid().Insert(&outside));
    EXPECT_EQ(outside.GetFlags() & ObjectFlag::kInObjectGrid, 0u);
    EXPECT_FALSE(Grid().Remove(&outside));

    ASSERT_TRUE(Grid().Remove(&second));
    EXPECT_EQ(second.GetGridCellX(), -1);
    EXPECT_FALSE(Grid().Remove(&second));
    EXPECT_TRUE(Grid().GetUnitList(0, 0)->empty());
}

TEST_F(ObjectGridTest, SpanRecordsComeBackThroughTheFreeList) {
    CObjectGridCell cell;
    const int32_t a = CObjectGrid::AllocSpan(cell), b = CObjectGrid::AllocSpan(cell);
    cell.spans[size_t(a)] = {10, 0, 0, 0, -1};
    cell.spans[size_t(b)] = {20, 5, 1, 2, int16_t(a)};
    // Records are chained by index, with −1 as the end. UnlinkSpan returns the head of the chain
    // afterwards: still b when nothing matches, and a once b is taken out.
    EXPECT_EQ(CObjectGrid::UnlinkSpan(cell, b, 5, 20, 1, 3), b); // grade differs: nothing
    EXPECT_EQ(CObjectGrid::UnlinkSpan(cell, b, 5, 20, 1, 2), a);
    EXPECT_EQ(CObjectGrid::AllocSpan(cell), b);
    EXPECT_EQ(cell.spans.size(), 2u);
}

} // namespace
