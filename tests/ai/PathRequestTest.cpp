#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <tuple>
#include <vector>

#include "ai/AIMap.h"
#include "ai/MoveCommand.h"
#include "objects/Unit.h"

namespace {

// A flat map of 128 × 128 cells at height 100, 10 height units per world unit: room
// for the far goals and several sectors of the path graph between them.
class PathRequestTest : public testing::Test {
protected:
    void SetUp() override { Build(std::vector<uint16_t>(128 * 128, 100)); }
    void Build(std::vector<uint16_t> heights) {
        map.SetCells(128, 128, std::move(heights), 10.0f);
        map.GetPathSearch().Build();
        unit.SetPosition({20.25f, 20.25f, 0}); // cell (40, 40)
        ASSERT_TRUE(map.GetObjectGrid().Insert(&unit));
    }
    void TearDown() override { map.GetObjectGrid().Remove(&unit); }
    void Wall(int32_t x, int32_t y0, int32_t y1) {
        CSpanBuildList wall;
        for (int32_t y = y0; y <= y1; ++y) wall.Append({x, y, 0, 1000, 0, 0, 0, -1});
        ASSERT_TRUE(map.AddSpanList(1, wall));
    }
    static CVector Centre(int32_t x, int32_t y) { return {(x + 0.5f) * 0.5f, (y + 0.5f) * 0.5f, 0}; }
    // Every step of the plan's command and pending points joins neighbours.
    static bool Connected(const CMovePlan& plan) {
        CPathPointList all = plan.command.points;
        all.AppendList(plan.pending);
        all.DropRepeats();
        return all.IsConnected();
    }

    CAIMap map;
    CUnit unit;
    CMovePlan plan;
};

TEST_F(PathRequestTest, LineOfSightFactorsByTerrainAndGrade) {
    const CVector a{15, 20, 12}, b{25, 20, 12};
    EXPECT_FLOAT_EQ(map.GetLineOfSightFactor(a, b), 1.0f);
    EXPECT_FLOAT_EQ(map.GetLineOfSightFactor(a, a), 1.0f);
    EXPECT_FLOAT_EQ(map.GetLineOfSightFactor(a, {200, 20, 12}), 0.0f);
    EXPECT_FLOAT_EQ(map.GetMaxStepOnLine(a, b), 0.0f);
    EXPECT_FLOAT_EQ(map.GetMaxStepOnLine(a, a), 1.0f);
    EXPECT_FLOAT_EQ(map.GetMaxStepOnLine(a, {200, 20, 12}), 100.0f);

    // Three cells of a grade-2 span across the line: three samples fall in them.
    for (int32_t x = 40; x < 43; ++x) ASSERT_TRUE(map.AddSpan({x, 40, 0, 1000, 2, 2, 0, -1}));
    EXPECT_NEAR(map.GetLineOfSightFactor(a, b), 0.99f * 0.99f * 0.99f, 1e-6);
    ASSERT_TRUE(map.AddSpan({45, 40, 0, 1000, 0, 0, 0, -1}));
    EXPECT_FLOAT_EQ(map.GetLineOfSightFactor(a, b), 0.0001f);

    map.EditCell(33, 40).height = 200; // a hill higher than the line, before the spans
    EXPECT_FLOAT_EQ(map.GetLineOfSightFactor(a, b), 0.0f);
    EXPECT_FLOAT_EQ(map.GetMaxStepOnLine(a, b), 10.0f);
}

TEST_F(PathRequestTest, ExitsFromAWalledInCellAndCheapCells) {
    EXPECT_TRUE(map.HasExitFromCell(unit));
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
            if (dx || dy) map.EditCell(40 + dx, 40 + dy).classCodes = 0;
    EXPECT_TRUE(map.HasExitFromCell(unit));
    map.EditCell(40, 40).classCodes = 0;
    EXPECT_FALSE(map.HasExitFromCell(unit));
    EXPECT_FALSE(map.CanStand(unit));
}

TEST_F(PathRequestTest, AGoalInTheOwnCellIsOnePointAtFullSpeed) {
    ASSERT_TRUE(map.FindPath(unit, {20.4f, 20.3f, 0}, plan, 1000000.0f, 0));
    ASSERT_EQ(plan.command.points.Size(), 1u);
    EXPECT_EQ(plan.command.points[0].speed, 512);
    EXPECT_EQ(plan.command.kind, CMoveCommand::kPath);
    EXPECT_EQ(plan.finalSegment, 1);
    EXPECT_TRUE(map.GetObjectGrid().Contains(&unit));
    // Standing on the goal already is nothing to do.
    EXPECT_FALSE(map.FindPath(unit, unit.GetPosition(), plan, 1000000.0f, 0));
    EXPECT_FALSE(map.FindPath(unit, {20000, 0, 0}, plan, 1000000.0f, 0));
    EXPECT_TRUE(map.GetObjectGrid().Contains(&unit));
}

TEST_F(PathRequestTest, AnApproachRadiusNeverKeepsTheGoalCell) {
    CVector goal = Centre(50, 40);
    ASSERT_TRUE(map.AdjustGoal(&unit, goal, 1, 1.0f));
    EXPECT_FLOAT_EQ(goal.x, 49.99f); // one cell back toward the unit, on its side facing the goal
    EXPECT_FLOAT_EQ(goal.y, 40.01f);
    goal = Centre(50, 40);
    ASSERT_TRUE(map.AdjustGoal(&unit, goal, 0, 1.0f));
    EXPECT_FLOAT_EQ(goal.x, 50.5f); // mode 0 keeps a goal the unit can take
}

TEST_F(PathRequestTest, NearAndFarGoalsAroundAWall) {
    Wall(50, 20, 60);
    map.GetPathSearch().Build();
    ASSERT_TRUE(map.FindPath(unit, Centre(60, 40), plan, 1000000.0f, 0)); // direct search
    EXPECT_TRUE(Connected(plan));
    EXPECT_TRUE(map.GetObjectGrid().Contains(&unit));
    CPathPointList all = plan.command.points;
    all.AppendList(plan.pending);
    for (const SPathPoint& point : all)
        EXPECT_FALSE(point.x == 50 && point.y >= 20 && point.y <= 60) << point.x << "," << point.y;

    plan.Reset();
    ASSERT_TRUE(map.FindPath(unit, Centre(40, 100), plan, 1000000.0f, 0)); // 60 cells: sector path
    EXPECT_EQ(plan.failed, 0);
    EXPECT_TRUE(Connected(plan));
    EXPECT_EQ(plan.command.points.Size(), 32u);
    EXPECT_EQ(plan.finalSegment, 0);
    EXPECT_EQ(plan.pending.Front(), plan.command.points.Back());
}

TEST_F(PathRequestTest, AGoalBehindAWallTheGraphDoesNotKnowGivesAFailedPartialPath) {
    // The wall cuts the map after the sector graph was built (spell areas leave it
    // alone): the path ends before the wall and is marked failed, so that it is
    // searched again once walked.
    Wall(46, 0, 127);
    ASSERT_TRUE(map.FindPath(unit, Centre(100, 40), plan, 1000000.0f, 0));
    EXPECT_LT(plan.goalX, 46.0f);
    EXPECT_EQ(plan.failed, 1);
    EXPECT_EQ(plan.retryOnce, 0);
    EXPECT_TRUE(Connected(plan));
    EXPECT_TRUE(map.GetObjectGrid().Contains(&unit));
}

TEST_F(PathRequestTest, RequestsInARowFindWhatEachFindsOnAFreshMap) {
    // Sector paths of two lengths, one around a wall, a near goal behind the wall and
    // near goals in the open between them: the lists a request leaves in the map must
    // not reach into the next request's path.
    const auto fresh = [&] {
        map.GetObjectGrid().Remove(&unit);
        Build(std::vector<uint16_t>(128 * 128, 100));
        Wall(50, 20, 60);
        map.GetPathSearch().Build();
    };
    const auto run = [&](const CVector& goal) {
        CMovePlan result;
        const bool found = map.FindPath(unit, goal, result, 1000000.0f, 0);
        CPathPointList all = result.command.points;
        all.AppendList(result.pending);
        return std::make_tuple(found, result.failed, result.goalX, result.goalY, all);
    };
    const CVector goals[] = {Centre(40, 110), Centre(44, 46),  Centre(100, 60),
                             Centre(60, 40),  Centre(40, 110), Centre(41, 41)};
    std::vector<decltype(run(goals[0]))> alone;
    for (const CVector& goal : goals) {
        fresh();
        alone.push_back(run(goal));
    }
    fresh();
    for (size_t i = 0; i < std::size(goals); ++i) {
        const auto inRow = run(goals[i]);
        EXPECT_TRUE(std::get<0>(inRow)) << i;
        EXPECT_EQ(inRow, alone[i]) << i;
    }
}

TEST_F(PathRequestTest, SeventyPendingPointsArriveAs32And32And8) {
    plan.Reset();
    for (int32_t i = 0; i < 70; ++i) plan.pending.Append(41 + i, 40);
    plan.goalX = 110.5f, plan.goalY = 40.5f;
    std::vector<size_t> sizes;
    map.FillPlanSegment(unit, plan);
    sizes.push_back(plan.command.points.Size());
    EXPECT_EQ(plan.command.points[0].speed, 512);
    while (map.ContinuePath(unit, plan)) {
        sizes.push_back(plan.command.points.Size());
        ASSERT_LT(sizes.size(), 5u);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{32, 32, 8}));
    EXPECT_EQ(plan.finalSegment, 1);
    EXPECT_EQ(plan.command.points[0].x, 41 + 62);
    EXPECT_FLOAT_EQ(plan.command.GetFloat(1), 110.5f);
}

} // namespace
