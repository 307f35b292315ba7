#include "ai/LocalSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "ai/AIMap.h"
#include "ai/PathSmoother.h"

namespace {

constexpr int32_t kClass = 3;
constexpr int32_t kUnreached = CLocalSearch::kUnreached;

// A flat 128 × 64 map at height 100, ten units per world unit, every code 14.
class LocalSearchTest : public testing::Test {
protected:
    void SetUp() override { map.SetCells(128, 64, std::vector<uint16_t>(128 * 64, 100), 10.0f); }
    void Block(int32_t x, int32_t y) { map.EditCell(x, y).classCodes = 0; }

    CAIMap map;
    CLocalSearch& forward = map.GetForwardSearch();
    CLocalSearch& backward = map.GetBackwardSearch();
};

TEST_F(LocalSearchTest, WindowsHoldPairsUpTo31ApartAndBoxesUpTo29Wide) {
    struct SCase {
        int32_t x1, y1, x2, y2;
        bool fits;
    };
    for (const SCase& c :
         {SCase{10, 10, 41, 10, true}, SCase{10, 10, 42, 10, false}, SCase{40, 50, 40, 19, true},
          SCase{40, 50, 40, 18, false}, SCase{10, 10, 200, 10, false}, SCase{-1, 10, 5, 10, false}}) {
        EXPECT_EQ(forward.SetUpPair(kClass, c.x1, c.y1, c.x2, c.y2), c.fits)
            << c.x1 << "," << c.y1 << " " << c.x2;
        forward.Release();
    }
    EXPECT_TRUE(forward.SetUpBox(kClass, 10, 10, 38, 20, 12, 12));
    forward.Release();
    EXPECT_FALSE(forward.SetUpBox(kClass, 10, 10, 39, 20, 12, 12));
    EXPECT_FALSE(forward.SetUpBox(kClass, 10, 10, 20, 20, 21, 12)) << "start outside the box";
}

TEST_F(LocalSearchTest, CostsFollowStepsTerrainAndTheBox) {
    ASSERT_TRUE(forward.SetUpPair(kClass, 20, 20, 40, 30));
    EXPECT_EQ(forward.CostAt(20, 20), 0) << "the start is closed at set-up";
    EXPECT_EQ(forward.CostAt(21, 20), kUnreached);
    forward.Run();
    EXPECT_EQ(forward.CostAt(21, 20), 1024);
    EXPECT_EQ(forward.CostAt(21, 21), 1448);
    EXPECT_EQ(forward.CostAt(23, 21), 1448 + 2 * 1024);
    CPathPointList path;
    forward.ExtractPath(40, 30, path);
    ASSERT_EQ(path.Size(), 21u);
    EXPECT_EQ(path.Front(), (SPathPoint{20, 20, 0, 0}));
    EXPECT_EQ(path.Back(), (SPathPoint{40, 30, 0, 0}));
    for (size_t i = 1; i < path.Size(); ++i)
        EXPECT_NE(DirectionCode(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y), 0);
    forward.Release();

    // Leaving a box is not possible even where the map is open.
    ASSERT_TRUE(forward.SetUpBox(kClass, 20, 20, 25, 25, 22, 22));
    forward.Run();
    EXPECT_NE(forward.CostAt(25, 25), kUnreached);
    EXPECT_EQ(forward.CostAt(26, 25), kUnreached);
    EXPECT_EQ(forward.CostAt(19, 22), kUnreached);
    forward.Release();
    ASSERT_TRUE(forward.SetUpBox(kClass, 10, 10, 30, 30, 12, 12));
    forward.Run();
    EXPECT_NE(forward.CostAt(26, 25), kUnreached) << "a release reopens the fenced cells";
    forward.Release();
}

TEST_F(LocalSearchTest, ABackwardSearchPricesTheStepIntoTheCurrentCell) {
    Block(31, 30);
    ASSERT_TRUE(backward.SetUpPair(kClass, 30, 30, 40, 30));
    backward.Run();
    EXPECT_EQ(backward.CostAt(31, 30), 1024) << "leaving a blocked cell toward the start is allowed";
    backward.Release();
    ASSERT_TRUE(forward.SetUpPair(kClass, 30, 30, 40, 30));
    forward.Run();
    EXPECT_EQ(forward.CostAt(31, 30), kUnreached);
    forward.Release();

    // The presence test is on the neighbour in both modes.
    map.EditCell(29, 30).presence = 200;
    ASSERT_TRUE(backward.SetUpPair(kClass, 30, 30, 40, 30));
    backward.Run();
    EXPECT_EQ(backward.CostAt(29, 30), kUnreached);
    backward.Release();
}

TEST_F(LocalSearchTest, PresenceAboveTheLimitMayBeLeftTowardLess) {
    const uint8_t limit = CAIMap::GetClassPresenceLimit(kClass);
    EXPECT_EQ(limit, 26); // 16 × (2.0 − 0.4) rounded
    map.EditCell(30, 30).presence = 40;
    map.EditCell(31, 30).presence = 30;
    map.EditCell(33, 30).presence = 40;
    ASSERT_TRUE(forward.SetUpPair(kClass, 30, 30, 40, 30));
    forward.Run();
    EXPECT_EQ(forward.CostAt(31, 30), 1024) << "30 < 40";
    EXPECT_NE(forward.CostAt(32, 30), kUnreached);
    EXPECT_EQ(forward.CostAt(33, 30), kUnreached) << "every neighbour of 33 has less presence";
    forward.Release();

    forward.SetUpPair(kClass, 30, 30, 40, 30);
    forward.SavePresence(true);
    EXPECT_EQ(map.Cell(33, 30).presence, 0);
    forward.Run();
    EXPECT_EQ(forward.CostAt(33, 30), 3 * 1024);
    forward.RestorePresence();
    EXPECT_EQ(map.Cell(33, 30).presence, 40);
    forward.Release();

    forward.SetUpPair(kClass, 30, 30, 40, 30);
    forward.IgnorePresence();
    forward.Run();
    EXPECT_EQ(forward.CostAt(33, 30), 3 * 1024) << "as with the presence cleared";
    EXPECT_EQ(map.Cell(33, 30).presence, 40);
    forward.Release();
}

TEST_F(LocalSearchTest, HeightStepsBeyondTheSlopeTableAreImpassable) {
    map.EditCell(31, 30).height = 700;
    map.EditCell(29, 30).height = 101;
    ASSERT_TRUE(forward.SetUpPair(kClass, 30, 30, 40, 30));
    forward.Run();
    EXPECT_EQ(forward.CostAt(31, 30), kUnreached);
    EXPECT_EQ(forward.CostAt(29, 30), 1104);
    forward.Release();
}

TEST_F(LocalSearchTest, AReleasedButUnrunStartIsCleaned) {
    ASSERT_TRUE(forward.SetUpPair(kClass, 20, 20, 30, 20));
    forward.Release();
    ASSERT_TRUE(forward.SetUpPair(kClass, 21, 20, 30, 20));
    forward.Run();
    EXPECT_EQ(forward.CostAt(20, 20), 1024);
    forward.Release();
}

TEST_F(LocalSearchTest, SlidingKeepsTheCostsOfSharedCells) {
    ASSERT_TRUE(forward.SetUpPair(kClass, 20, 20, 45, 20));
    ASSERT_TRUE(forward.RunUntilReached(45, 20));
    EXPECT_FALSE(forward.SlideWindow(20, 20, 80, 20, true)) << "too far for one window";
    ASSERT_TRUE(forward.SlideWindow(40, 20, 60, 20, true));
    ASSERT_TRUE(forward.RunUntilReached(60, 20));
    EXPECT_EQ(forward.CostAt(60, 20), kUnreached) << "reached, not yet expanded";
    forward.Run();
    EXPECT_EQ(forward.CostAt(60, 20), 40 * 1024);
    CPathPointList path;
    forward.ExtractPath(60, 20, path);
    EXPECT_EQ(path.Back(), (SPathPoint{60, 20, 0, 0}));
    forward.Release();
}

// A forward search never enters impassable cells; a slide carries them along as
// unreached, whether the cells beyond the border's cost are re-opened or kept.
TEST_F(LocalSearchTest, ImpassableCellsStayUnreachedAcrossSlides) {
    for (const bool keepBelowBorder : {true, false}) {
        Block(25, 21);
        Block(26, 21);
        ASSERT_TRUE(forward.SetUpPair(kClass, 20, 20, 30, 20));
        forward.Run();
        EXPECT_EQ(forward.CostAt(25, 21), kUnreached);
        EXPECT_EQ(forward.CostAt(27, 21), 6 * 1024 + 1448);
        ASSERT_TRUE(forward.SlideWindow(28, 20, 40, 20, keepBelowBorder));
        forward.Run();
        for (const int32_t x : {25, 26})
            EXPECT_EQ(forward.CostAt(x, 21), kUnreached) << x << " " << keepBelowBorder;
        EXPECT_EQ(forward.CostAt(26, 22), 2 * 1448 + 4 * 1024) << keepBelowBorder;
        EXPECT_EQ(forward.CostAt(40, 20), 20 * 1024) << keepBelowBorder;
        CAIGrid<uint8_t>& directions = map.GetDirectionGrid();
        directions.Fill(0);
        forward.WriteDirections();
        EXPECT_EQ(directions.At(25, 21), 0) << keepBelowBorder;
        EXPECT_EQ(directions.At(27, 21), DirectionCode(-1, -1)) << "back across the corner of the blocked 26, 21";
        forward.Release();
    }
}

// The two sides of a pair search meet where stepping each in turn by hand first finds
// the cheapest open cell of one closed in the other: on the open map, in a window that
// reaches past the map's corner, through a gap in a wall, out of a corridor, up to a
// start walled in (no meeting), and with the backward side priced as a forward one.
TEST_F(LocalSearchTest, TwoSidesMeetWhereSteppingThemInTurnDoes) {
    struct SCase {
        const char* name;
        int32_t sx, sy, gx, gy;
        bool wall, enclosed, corridor;
        uint8_t backwardMode;
    };
    const auto byHand = [&](int32_t& x, int32_t& y) {
        for (;;) {
            forward.Step();
            backward.Step();
            if (forward.CheapestOpen(x, y) && backward.CostAt(x, y) != kUnreached) return true;
            if (backward.CheapestOpen(x, y) && forward.CostAt(x, y) != kUnreached) return true;
            int32_t ox = 0, oy = 0;
            if (!forward.CheapestOpen(ox, oy) || !backward.CheapestOpen(ox, oy)) return false;
        }
    };
    for (const SCase& c : {SCase{"open", 20, 20, 41, 33, false, false, false, 1},
                           SCase{"corner", 3, 2, 12, 9, false, false, false, 1},
                           SCase{"wall", 30, 30, 44, 31, true, false, false, 1},
                           SCase{"enclosed", 60, 30, 70, 30, false, true, false, 1},
                           SCase{"corridor", 80, 30, 104, 30, false, false, true, 1},
                           SCase{"mode 0 behind", 20, 20, 33, 27, true, false, false, 0}}) {
        SetUp();
        if (c.wall)
            for (int32_t y = 20; y < 45; ++y)
                if (y != 27) Block(37, y), Block(26, y);
        if (c.enclosed)
            for (int32_t d = -2; d <= 2; ++d)
                Block(58, 30 + d), Block(62, 30 + d), Block(60 + d, 28), Block(60 + d, 32);
        // The start's side closes cells along a corridor while the goal's spreads
        // around it: the goal's side is the one to find the meeting.
        if (c.corridor) {
            for (int32_t x = 78; x < 100; ++x) Block(x, 29), Block(x, 31);
            Block(78, 30);
        }
        backward.SetMode(c.backwardMode);
        std::array<std::tuple<bool, int32_t, int32_t>, 2> met{};
        for (size_t way = 0; way < 2; ++way) {
            ASSERT_TRUE(forward.SetUpPair(kClass, c.sx, c.sy, c.gx, c.gy)) << c.name;
            ASSERT_TRUE(backward.SetUpPair(kClass, c.gx, c.gy, c.sx, c.sy)) << c.name;
            auto& [found, x, y] = met[way];
            found = way == 0 ? byHand(x, y) : CLocalSearch::Meet(forward, backward, x, y);
            forward.Release();
            backward.Release();
        }
        backward.SetMode(1);
        EXPECT_EQ(std::get<0>(met[1]), !c.enclosed) << c.name;
        EXPECT_EQ(std::get<0>(met[1]), std::get<0>(met[0])) << c.name;
        if (std::get<0>(met[0])) EXPECT_EQ(met[1], met[0]) << c.name;
    }
}

// The order of four lists sorted by cost: least cost, then the lower list, then the
// cell queued last; a cell whose cost fell moves ahead, a removed one is gone.
TEST(LocalQueueTest, OrdersByCostThenListThenNewest) {
    CLocalQueue queue;
    struct SRequeue {
        int32_t node, cost;
        uint32_t list;
    };
    for (const SRequeue& r :
         {SRequeue{5, 100, 2}, SRequeue{6, 100, 1}, SRequeue{7, 100, 1}, SRequeue{8, 90, 3},
          SRequeue{9, 100, 1}, SRequeue{10, 100, 0}, SRequeue{5, 95, 2}, SRequeue{11, 100, 1}})
        queue.Requeue(r.node, r.cost, r.list);
    queue.Remove(7);
    std::vector<int32_t> order;
    while (!queue.Empty()) {
        order.push_back(queue.Top());
        queue.Remove(queue.Top());
    }
    EXPECT_EQ(order, (std::vector<int32_t>{8, 5, 10, 11, 9, 6}));
    EXPECT_EQ(queue.Top(), -1);
    queue.Requeue(3, 7, 0);
    queue.Clear();
    EXPECT_TRUE(queue.Empty());
    EXPECT_FALSE(queue.Queued(3));
}

// Under a long run of random queueings, cost cuts, removals and pops over a full window
// of cells, the queue's first cell is always the one an ordered set of (cost, list,
// newest first) gives. The last rounds queue as a search does, above the least cost
// taken out by a few step prices: keys mostly rise and go stale inside the rising runs
// when cut.
TEST(LocalQueueTest, FirstCellMatchesAnOrderedSetUnderRandomChanges) {
    using SKey = std::tuple<int32_t, uint32_t, int64_t, int32_t>; // cost, list, −number, cell
    CLocalQueue queue;
    std::map<int32_t, SKey> queued;
    std::set<SKey> order;
    int64_t number = 0;
    const auto take = [&](int32_t node) {
        if (const auto it = queued.find(node); it != queued.end()) {
            order.erase(it->second);
            queued.erase(it);
        }
    };
    std::mt19937 random(7);
    for (int32_t round = 0; round < 5; ++round) {
        const bool rising = round >= 3;
        int32_t floor = 0; // the cost last taken out
        // Long enough to fill the heap's last levels.
        for (int32_t step = 0; step < 5 * CLocalQueue::kCells; ++step) {
            const uint32_t action = random() % 8;
            if (action < 5) {
                const int32_t node = int32_t(random() % CLocalQueue::kCells);
                const auto it = queued.find(node);
                // A cell keeps its list and its cost never rises; costs cluster so that
                // lists and newness decide.
                const bool held = it != queued.end();
                const int32_t fresh = rising ? floor + 5 + int32_t(random() % 3) * 4 : int32_t(random() % 64);
                const int32_t cost = held ? std::max(0, std::get<0>(it->second) - int32_t(random() % 2)) : fresh;
                const uint32_t list = held ? std::get<1>(it->second) : random() % 4;
                queue.Requeue(node, cost, list);
                take(node);
                const SKey key{cost, list, -number++, node};
                queued[node] = key;
                order.insert(key);
            } else if (action < 7) {
                if (queue.Empty()) continue;
                floor = std::get<0>(queued.at(queue.Top()));
                take(queue.Top());
                queue.Pop();
            } else {
                const int32_t node = int32_t(random() % CLocalQueue::kCells);
                queue.Remove(node);
                take(node);
            }
            ASSERT_EQ(queue.Top(), order.empty() ? -1 : std::get<3>(*order.begin()))
                << "round " << round << ", step " << step;
        }
        std::vector<int32_t> left;
        queue.ForEach([&left](int32_t node) { left.push_back(node); });
        std::sort(left.begin(), left.end());
        std::vector<int32_t> held;
        for (const auto& [node, key] : queued) held.push_back(node);
        EXPECT_EQ(left, held);
        queue.Clear();
        queued.clear();
        order.clear();
        number = 0;
    }
}

// Rising keys past what the runs hold between clears: every cell queued at a rising cost,
// most taken out and queued again higher, the rest cut below the first. All come out in
// cost order, whichever of runs and heap holds them.
TEST(LocalQueueTest, RisingKeysBeyondTheRunsComeOutInOrder) {
    CLocalQueue queue;
    std::vector<int32_t> cost(CLocalQueue::kCells);
    for (int32_t node = 0; node < CLocalQueue::kCells; ++node) {
        cost[size_t(node)] = 1000 + node;
        queue.Requeue(node, cost[size_t(node)], uint32_t(node) % 4);
    }
    const int32_t taken = 1000;
    for (int32_t node = 0; node < taken; ++node) {
        ASSERT_EQ(queue.Top(), node);
        queue.Pop();
    }
    for (int32_t node = 0; node < taken; ++node) {
        cost[size_t(node)] = 5000 + node;
        queue.Requeue(node, cost[size_t(node)], uint32_t(node) % 4);
    }
    for (int32_t node = taken; node < CLocalQueue::kCells; node += 7) {
        cost[size_t(node)] = 10 + node;
        queue.Requeue(node, cost[size_t(node)], uint32_t(node) % 4);
    }
    std::vector<int32_t> order;
    std::vector<int32_t> expected(static_cast<size_t>(CLocalQueue::kCells));
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(),
                     [&cost](int32_t a, int32_t b) { return cost[size_t(a)] < cost[size_t(b)]; });
    while (!queue.Empty()) {
        order.push_back(queue.Top());
        queue.Pop();
    }
    EXPECT_EQ(order, expected);
}

TEST(PathSmootherTest, ShortPathsAndBlockedStartsAreLeftAlone) {
    CAIMap map;
    map.SetCells(64, 64, std::vector<uint16_t>(64 * 64, 100), 10.0f);
    CPathSmoother& smoother = map.GetSmoother();
    CPathPointList two;
    two.Append(10, 10);
    two.Append(11, 11);
    const CPathPointList before = two;
    EXPECT_EQ(smoother.Smooth(kClass, two, 1, 1.0f), 0);
    EXPECT_EQ(two, before);

    CPathPointList path;
    for (int32_t x = 20; x <= 26; ++x) path.Append(x, 20);
    const CPathPointList straight = path;
    for (int32_t d = 1; d <= 8; ++d)
        map.EditCell(20 + kDirectionDx[size_t(d)], 20 + kDirectionDy[size_t(d)]).classCodes = 0;
    EXPECT_EQ(smoother.Smooth(kClass, path, 7, 1.0f), CPathSmoother::kUnreached);
    EXPECT_EQ(path, straight);

    CPathPointList gap;
    gap.Append(30, 30);
    gap.Append(31, 30);
    gap.Append(33, 30);
    const CPathPointList gapBefore = gap;
    EXPECT_EQ(smoother.Smooth(kClass, gap, 7, 1.0f), CPathSmoother::kUnreached);
    EXPECT_EQ(gap, gapBefore) << "cells that are not neighbours are refused";
}

TEST(PathSmootherTest, AZigzagComesOutStraighterAndCheaper) {
    CAIMap map;
    map.SetCells(160, 64, std::vector<uint16_t>(160 * 64, 100), 10.0f);
    CPathPointList path;
    for (int32_t i = 0; i < 100; ++i) path.Append(20 + i, 30 + (i % 2));
    const auto measure = [](const CPathPointList& p, int32_t& turns) {
        int32_t length = 0, last = 0;
        turns = 0;
        for (size_t i = 1; i < p.Size(); ++i) {
            const int32_t code = DirectionCode(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
            EXPECT_NE(code, 0);
            length += code % 2 ? 1024 : 1448;
            if (last != 0 && code != last) ++turns;
            last = code;
        }
        return length;
    };
    int32_t turnsBefore = 0, turnsAfter = 0;
    const int32_t lengthBefore = measure(path, turnsBefore);
    const int32_t cost = map.GetSmoother().Smooth(kClass, path, 7, 1.0f);
    const int32_t lengthAfter = measure(path, turnsAfter);
    EXPECT_EQ(path.Front(), (SPathPoint{20, 30, 0, 0}));
    EXPECT_EQ(path.Back(), (SPathPoint{119, 31, 0, 0}));
    EXPECT_LT(turnsAfter, turnsBefore / 10);
    EXPECT_LT(lengthAfter, lengthBefore);
    EXPECT_LT(cost, lengthBefore);
    EXPECT_GT(cost, 0);
    // Smoothed once more, the path comes back as it is at the cost it ended with.
    const CPathPointList smoothed = path;
    EXPECT_EQ(map.GetSmoother().Smooth(kClass, path, 7, 1.0f), cost);
    EXPECT_EQ(path, smoothed);
}

TEST(PathSmootherTest, TemplatesCarryTheStepCostsOfTheirTurns) {
    const std::array<CMoveTemplate, 81>& templates = BuildMoveTemplates();
    // East then south-east: the diagonal part of the east list is shared.
    EXPECT_FALSE(templates[7 * 9 + 6].shared.empty());
    const CMoveTemplate& east = templates[7 * 9 + 7];
    EXPECT_FALSE(east.incoming.empty());
    for (const CMoveTransition& t : east.incoming) {
        EXPECT_TRUE(t.stepCost == 1024 || t.stepCost == 1448 || t.stepCost == 1145 || t.stepCost == 1134 ||
                    t.stepCost == 1608 || t.stepCost == 512 || t.stepCost == 0)
            << t.stepCost;
        EXPECT_NE(DirectionCode(t.deltaX, t.deltaY), 0);
    }
    // Arrivals: the reversed heading-0 list ends every move at the cell.
    const CMoveTemplate& arrive = templates[7 * 9];
    for (const CMoveTransition& t : arrive.incoming) EXPECT_EQ(t.startX + t.deltaX, 0);
}

// The smoother reckons a move's terrain and slope once per step for every transition
// into it: that holds only while those transitions share the move's start and step.
TEST(PathSmootherTest, TransitionsIntoOneMoveShareItsCells) {
    const std::array<CMoveTemplate, 81>& templates = BuildMoveTemplates();
    for (size_t index = 0; index < templates.size(); ++index) {
        std::map<int32_t, std::array<int32_t, 4>> moves;
        for (const auto* list : {&templates[index].incoming, &templates[index].inner}) {
            for (const CMoveTransition& t : *list) {
                const std::array<int32_t, 4> cells{t.startX, t.startY, t.deltaX, t.deltaY};
                const auto [it, added] = moves.emplace(t.to, cells);
                EXPECT_EQ(it->second, cells) << "template " << index << ", move " << t.to;
                EXPECT_GE(t.to, 0);
                EXPECT_LT(t.to, 9);
                EXPECT_GE(t.extraTurns, 0);
                EXPECT_LT(t.extraTurns, 4);
            }
        }
    }
}

// Along the map's edges the moves that would leave the map are refused: the smoothed
// path stays inside, 8-connected, from the same first cell to the same last one.
TEST(PathSmootherTest, PathsAlongTheEdgesStayInsideTheMap) {
    CAIMap map;
    map.SetCells(48, 40, std::vector<uint16_t>(48 * 40, 100), 10.0f);
    // The base codes close a band along the edges; here every cell is open ground.
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 48; ++x) map.EditCell(x, y).classCodes = map.Cell(24, 20).classCodes;
    const auto zigzag = [](int32_t count, auto cell) {
        CPathPointList path;
        for (int32_t i = 0; i < count; ++i) {
            const auto [x, y] = cell(i);
            path.Append(x, y);
        }
        return path;
    };
    const CPathPointList cases[] = {
        zigzag(40, [](int32_t i) { return std::pair{4 + i, i % 2}; }),
        zigzag(40, [](int32_t i) { return std::pair{4 + i, 39 - i % 2}; }),
        zigzag(30, [](int32_t i) { return std::pair{i % 2, 5 + i}; }),
        zigzag(30, [](int32_t i) { return std::pair{47 - i % 2, 34 - i}; }),
    };
    for (const CPathPointList& original : cases) {
        CPathPointList path = original;
        const int32_t cost = map.GetSmoother().Smooth(kClass, path, 3, 0.5f);
        EXPECT_GT(cost, 0);
        EXPECT_LT(cost, CPathSmoother::kUnreached);
        EXPECT_EQ(path.Front(), original.Front());
        EXPECT_EQ(path.Back(), original.Back());
        for (size_t i = 0; i < path.Size(); ++i) {
            EXPECT_TRUE(map.Contains(path[i].x, path[i].y)) << path[i].x << "," << path[i].y;
            if (i > 0) {
                EXPECT_NE(DirectionCode(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y), 0);
            }
        }
    }
}

// Paths that come within two cells of an edge and paths that keep further off must
// smooth alike: the same path on a map grown by a closed border, shifted inside it, comes
// out the same at the same cost, whether its moves reach the edge or not.
TEST(PathSmootherTest, PathsNearTheEdgesSmoothAsOnAClosedBorder) {
    constexpr int32_t kWidth = 48, kHeight = 40, kBorder = 4;
    const auto heights = [](int32_t x, int32_t y) { return uint16_t(100 + (x * 7 + y * 13) % 5); };
    CAIMap open, bordered;
    std::vector<uint16_t> openHeights, borderedHeights;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) openHeights.push_back(heights(x, y));
    for (int32_t y = 0; y < kHeight + 2 * kBorder; ++y)
        for (int32_t x = 0; x < kWidth + 2 * kBorder; ++x)
            borderedHeights.push_back(heights(x - kBorder, y - kBorder));
    open.SetCells(kWidth, kHeight, openHeights, 10.0f);
    bordered.SetCells(kWidth + 2 * kBorder, kHeight + 2 * kBorder, borderedHeights, 10.0f);
    const uint8_t ground = open.Cell(kWidth / 2, kHeight / 2).classCodes;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) open.EditCell(x, y).classCodes = ground;
    for (int32_t y = 0; y < kHeight + 2 * kBorder; ++y)
        for (int32_t x = 0; x < kWidth + 2 * kBorder; ++x)
            bordered.EditCell(x, y).classCodes = open.Contains(x - kBorder, y - kBorder) ? ground : 0;
    struct SCase {
        int32_t firstX, firstY, stepX, stepY, sideX, sideY, count;
    };
    // A zigzag from a first cell, stepping along and one cell aside every other step.
    for (int32_t distance = 0; distance <= 3; ++distance) {
        for (const SCase& c :
             {SCase{4, distance, 1, 0, 0, 1, 40}, SCase{4, kHeight - 1 - distance, 1, 0, 0, -1, 40},
              SCase{distance, 5, 0, 1, 1, 0, 30}, SCase{kWidth - 1 - distance, 34, 0, -1, -1, 0, 30}}) {
            CPathPointList path, shifted;
            for (int32_t i = 0; i < c.count; ++i) {
                const int32_t x = c.firstX + i * c.stepX + (i % 2) * c.sideX;
                const int32_t y = c.firstY + i * c.stepY + (i % 2) * c.sideY;
                path.Append(x, y);
                shifted.Append(x + kBorder, y + kBorder);
            }
            const int32_t cost = open.GetSmoother().Smooth(kClass, path, 3, 0.5f);
            EXPECT_EQ(cost, bordered.GetSmoother().Smooth(kClass, shifted, 3, 0.5f))
                << "distance " << distance << " from " << c.firstX << "," << c.firstY;
            ASSERT_EQ(path.Size(), shifted.Size())
                << "distance " << distance << " from " << c.firstX << "," << c.firstY;
            for (size_t i = 0; i < path.Size(); ++i) {
                EXPECT_EQ(path[i].x + kBorder, shifted[i].x) << "distance " << distance << ", cell " << i;
                EXPECT_EQ(path[i].y + kBorder, shifted[i].y) << "distance " << distance << ", cell " << i;
            }
        }
    }
}

} // namespace
