/*
 * Checks the route search over sectors of 8 × 8 cells and the parts it rests on. Build derives
 * edges, representatives and regions for each class from the map's cells, Save and Load move them
 * as a byte image, and Search runs two frontiers over the edges to give a list of sectors. Most
 * tests work on the search that belongs to the fixture's map, so its size follows that map. The
 * later ones drive CSectorFrontier alone and compare CBoxCosts cell by cell with CLocalSearch on
 * rough ground.
 */
#include "ai/AIPathSearch.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/AIMap.h"
#include "core/ByteStream.h"
#include "support/AIInfoWriter.h"

namespace {

constexpr int32_t kSearchClass = 3;
constexpr float kSearchMaxHeight = 51.1f;

// The bytes are copied out because the span points into a stream that ends with this function.
std::vector<uint8_t> SaveImage(const CAIPathSearch& search) {
    CMemoryByteStream stream;
    EXPECT_TRUE(search.Save(stream));
    const std::span<const uint8_t> data = stream.GetData();
    return {data.begin(), data.end()};
}

// Hands back the result of Load unchecked, since several tests expect an image to be refused.
bool LoadImage(CAIPathSearch& search, const std::vector<uint8_t>& image) {
    CNullByteStream stream(image);
    return search.Load(stream);
}

// 2 × 1 sectors at height 10 with a wall 6 units high along cell column 40, open at
// cell rows 28..36 when there is a gap.
std::string WallZone(bool gap) {
    return MakeTerrainZone("zone", AITestMap(2, 1),
                           [gap](int column, int) {
                               CTerrainSectorWriter sector;
                               sector.Heights(0, [column, gap](int i, int j) {
                                   // The points i and j are one world unit apart, which is two
                                   // cells: i = 20 is cell column 40 and j = 14 to 18 are cell
                                   // rows 28 to 36. The wall rises 60 height units, far over the
                                   // steepest step a class can take.
                                   const bool wall = column == 0 && i == 20 && !(gap && j >= 14 && j <= 18);
                                   return StoredHeight(wall ? 16.0f : 10.0f, kSearchMaxHeight);
                               });
                               return sector;
                           })
        .Bytes();
}

class AIPathSearchTest : public testing::Test {
protected:
    void LoadZone(const std::string& zone) {
        const std::string info = SampleAIInfo().Archive().Bytes();
        std::string failure;
        // A failed ASSERT leaves only this helper, so the calling test would go on with whatever
        // map it has.
        ASSERT_TRUE(LoadAIMapFromImages(map, zone, &info, failure)) << failure;
    }
    // True for the eight surrounding sectors, but not for the same sector twice, so a path that
    // repeats a point fails.
    bool Neighbours(const SPathPoint& a, const SPathPoint& b) {
        return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && !(a.x == b.x && a.y == b.y);
    }
    // After a search, found or not, both frontiers must be inactive and every node back in its
    // starting state. Nodes left with a cost, closed or with a way back would carry over into the
    // next search.
    void ExpectClean() {
        for (int side = 0; side < 2; ++side) {
            const CSectorFrontier& frontier = search.GetFrontier(side);
            EXPECT_FALSE(frontier.IsActive());
            for (int32_t row = 0; row < search.GetHeight(); ++row)
                for (int32_t column = 0; column < search.GetWidth(); ++column) {
                    const CSectorNode& node = frontier.Node(column, row);
                    ASSERT_TRUE(node.cost == CSectorNode::kUnreached && !node.closed && node.back == 0)
                        << side << ": " << column << "," << row;
                }
        }
    }

    CAIMap map;
    // Must stay declared after map: members are initialised in order, and this reference is taken
    // from the map.
    CAIPathSearch& search = map.GetPathSearch();
};

TEST_F(AIPathSearchTest, BuildSaveLoadSaveGiveTheSameBytes) {
    LoadZone(WallZone(true));
    EXPECT_EQ(search.GetRegion(kSearchClass, 1, 1), 0) << "no regions before a build";
    search.Build();
    const std::vector<uint8_t> built = SaveImage(search);
    // An 8-byte header, then for 8 classes and 8 × 16 sectors 19 bytes each: eight 16-bit edges,
    // one byte for the representative and a 16-bit region. That makes 8 + 1024 × 19 = 19464 bytes.
    ASSERT_EQ(built.size(), 8 + 8u * 8 * 16 * (16 + 1 + 2));

    CAIMap other;
    const std::string info = SampleAIInfo().Archive().Bytes();
    std::string failure;
    ASSERT_TRUE(LoadAIMapFromImages(other, WallZone(true), &info, failure));
    ASSERT_TRUE(LoadImage(other.GetPathSearch(), built));
    EXPECT_EQ(SaveImage(other.GetPathSearch()), built);
    // The second map was never built, so a region other than 0 can only come from the image.
    EXPECT_NE(other.GetPathSearch().GetRegion(kSearchClass, 1, 1), 0);
}

TEST_F(AIPathSearchTest, ImagesOfTheWrongSizeAreRefused) {
    map.SetCells(2048, 8, std::vector<uint16_t>(2048 * 8, 100), 10.0f);
    ASSERT_EQ(search.GetWidth(), 256);
    const std::vector<uint8_t> image = SaveImage(search);
    EXPECT_TRUE(LoadImage(search, image)) << "256 sectors across";

    std::vector<uint8_t> wide = image;
    // The width is stored low byte first, so 1 and 1 read as 1 + 256 = 257.
    wide[0] = 1, wide[1] = 1; // 257
    // Length and map are both made to fit 257 sectors, which leaves the width beyond 256 as the
    // only ground for refusing the image.
    wide.resize(8 + 8 * 257 * 19);
    CAIMap wider;
    wider.SetCells(2056, 8, std::vector<uint16_t>(2056 * 8, 100), 10.0f);
    EXPECT_FALSE(LoadImage(wider.GetPathSearch(), wide));

    std::vector<uint8_t> narrow(8 + 8 * 255 * 19, 0);
    // Width 255 and height 1, with the length that belongs to them: the image agrees with itself
    // but not with the map.
    narrow[0] = 255, narrow[4] = 1;
    EXPECT_FALSE(LoadImage(search, narrow)) << "255 sectors for a map of 256";
    std::vector<uint8_t> zero = image;
    // A width of 256 has its only set bit in the second byte, so both bytes are cleared to get 0.
    zero[0] = zero[1] = 0;
    EXPECT_FALSE(LoadImage(search, zero));
    std::vector<uint8_t> shortImage(image.begin(), image.end() - 1);
    EXPECT_FALSE(LoadImage(search, shortImage));
    // The refused images must leave the size of the search as it was.
    EXPECT_EQ(search.GetWidth(), 256);
}

TEST_F(AIPathSearchTest, LoadingForcesEdgesAtTheBorderToMinusOne) {
    map.SetCells(64, 64, std::vector<uint16_t>(64 * 64, 100), 10.0f);
    std::vector<uint8_t> image = SaveImage(search);
    // Class 0, sector (0, 0): every edge 5.
    for (int i = 0; i < 8; ++i) image[8 + 2 * size_t(i)] = 5, image[9 + 2 * size_t(i)] = 0;
    ASSERT_TRUE(LoadImage(search, image));
    // Directions 1 and 3 lead to the row above and the column to the left, so from the corner
    // sector these five leave the map. Directions 5, 6 and 7 stay inside and keep the loaded
    // value.
    for (int32_t d : {2, 3, 4, 8, 1}) EXPECT_EQ(search.GetEdge(0, 0, 0, d), -1) << d;
    for (int32_t d : {5, 6, 7}) EXPECT_EQ(search.GetEdge(0, 0, 0, d), 5) << d;
}

TEST_F(AIPathSearchTest, APathPassesTheSingleGapOfAWall) {
    LoadZone(WallZone(true));
    search.Build();
    EXPECT_EQ(search.GetRegion(kSearchClass, 1, 1), search.GetRegion(kSearchClass, 14, 1));
    CPathPointList path;
    // Start and goal are cells, here in sectors (2, 1) and (12, 1), while the points of the path
    // are sectors. Hence the limits of 3 and 11 on its ends below.
    ASSERT_TRUE(search.Search(kSearchClass, 20, 10, 100, 10, path, {}));
    ExpectClean();
    ASSERT_GE(path.Size(), 2u);
    EXPECT_LE(path.Front().x, 3);
    EXPECT_GE(path.Back().x, 11);
    bool throughGap = false;
    for (size_t i = 0; i < path.Size(); ++i) {
        if (i > 0) {
            EXPECT_TRUE(Neighbours(path[i - 1], path[i])) << i;
        }
        // Cell column 40 is in sector column 5 and cell rows 28 to 36 are in sector rows 3 and 4,
        // so a way through the gap must touch one of these sectors.
        if ((path[i].x == 4 || path[i].x == 5) && (path[i].y == 3 || path[i].y == 4)) throughGap = true;
        if (path[i].x == 5) {
            EXPECT_TRUE(path[i].y >= 2 && path[i].y <= 5) << path[i].y;
        }
    }
    EXPECT_TRUE(throughGap);

    // Without the sectors whose searches reach the gap there is no way; listing one
    // twice or one outside the grid changes nothing.
    std::vector<std::pair<int32_t, int32_t>> gap = {{5, 3}, {40, 40}};
    for (int32_t row = 2; row <= 5; ++row) gap.insert(gap.end(), {{4, row}, {5, row}});
    EXPECT_FALSE(search.Search(kSearchClass, 20, 10, 100, 10, path, gap));
    ExpectClean();
    // The same search succeeds again with an empty list, so the excluded sectors apply to one call
    // only.
    ASSERT_TRUE(search.Search(kSearchClass, 20, 10, 100, 10, path, {}));
}

TEST_F(AIPathSearchTest, TwoIslandsGetTwoRegions) {
    LoadZone(WallZone(false));
    search.Build();
    const int16_t left = search.GetRegion(kSearchClass, 1, 1), right = search.GetRegion(kSearchClass, 14, 1);
    EXPECT_NE(left, 0);
    EXPECT_NE(right, 0);
    EXPECT_NE(left, right);
    // The position is given in cells: (20, 20) lies left of the wall at column 40 and (100, 20)
    // right of it.
    EXPECT_EQ(search.FindDominantRegion(kSearchClass, 20, 20), left);
    EXPECT_EQ(search.FindDominantRegion(kSearchClass, 100, 20), right);
    CPathPointList path;
    EXPECT_FALSE(search.Search(kSearchClass, 20, 10, 100, 10, path, {}));
    ExpectClean();

    CAIGrid<uint8_t> marks;
    marks.Resize(map.GetWidth(), map.GetHeight(), 0);
    // The result tells whether the reach touches the given region, and the reached cells are
    // marked 1 if it does and 2 if it does not.
    EXPECT_TRUE(search.MarkRegionReach(kSearchClass, 20, 20, left, marks));
    EXPECT_EQ(marks.At(20, 20), 1);
    EXPECT_FALSE(search.MarkRegionReach(kSearchClass, 100, 20, left, marks));
    EXPECT_EQ(marks.At(100, 20), 2);
}

// A goal's reach marks the cells a mode 1 box search from it settles over its sector and
// the eight around it, and only those: beside the wall, in its gap, and at the corner
// and the edges of the map, where the box hangs over.
TEST_F(AIPathSearchTest, ReachMarksAreTheCellsTheBoxSearchSettles) {
    LoadZone(WallZone(true));
    search.Build();
    struct SCase {
        int32_t x, y;
    };
    // In order: open ground, inside the gap, beside the wall, the top left corner, the bottom left
    // corner, the right edge and the top edge.
    const SCase cases[] = {{17, 17}, {40, 30}, {36, 50}, {6, 6}, {3, 60}, {121, 30}, {90, 6}};
    CAIGrid<uint8_t> marks;
    marks.Resize(map.GetWidth(), map.GetHeight(), 0);
    CBoxCosts box;
    for (const SCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << c.x << "," << c.y);
        const int32_t column = c.x / CAIPathSearch::kSectorSize, row = c.y / CAIPathSearch::kSectorSize;
        const int32_t label = search.GetRegion(kSearchClass, column, row);
        // Marks of the case before would otherwise remain and count as reached cells.
        marks.Fill(0);
        const uint8_t mark = search.MarkRegionReach(kSearchClass, c.x, c.y, label, marks) ? 1 : 2;
        // The box starts one sector up and to the left of the goal's sector. For (3, 60) this is
        // (−8, 48), so it hangs over the left and the bottom edge of the map.
        const int32_t x0 = (column - 1) * CAIPathSearch::kSectorSize, y0 = (row - 1) * CAIPathSearch::kSectorSize;
        ASSERT_TRUE(box.Begin(map, kSearchClass, 1, x0, y0, c.x, c.y));
        box.Run();
        int32_t reached = 0;
        for (int32_t y = 0; y < map.GetHeight(); ++y) {
            for (int32_t x = 0; x < map.GetWidth(); ++x) {
                // Only three sectors, 24 cells, count here. The box itself is one cell wider, as
                // AStartOutsideTheBoxOrTheMapIsRefused shows, so its last row and column must stay
                // unmarked.
                const bool inBox = x >= x0 && y >= y0 && x < x0 + 24 && y < y0 + 24;
                const bool settled = inBox && box.CostAt(x, y) != CBoxCosts::kUnreached;
                ASSERT_EQ(marks.At(x, y), settled ? mark : 0) << x << "," << y;
                reached += settled ? 1 : 0;
            }
        }
        // Keeps the comparison from passing on a search that hardly left its start.
        EXPECT_GT(reached, 100);
    }
}

// Searches from a cell are kept between calls; a change of the terrain must show in the
// next search from the same cell, whether a cell is edited or the map rebuilt.
TEST_F(AIPathSearchTest, SearchesFromACellSeeTheTerrainChangedSince) {
    LoadZone(WallZone(false));
    search.Build();
    const int16_t left = search.GetRegion(kSearchClass, 1, 1);
    CAIGrid<uint8_t> marks;
    marks.Resize(map.GetWidth(), map.GetHeight(), 0);
    // These first calls make the searches from (17, 17) that may be kept. Without them the changed
    // ground would simply be searched for the first time.
    ASSERT_EQ(search.FindDominantRegion(kSearchClass, 17, 17), left);
    ASSERT_TRUE(search.MarkRegionReach(kSearchClass, 17, 17, left, marks));
    ASSERT_EQ(marks.At(19, 17), 1);

    // Walled in: only the cell itself and the walls around it are reached.
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
            if (dx || dy) map.EditCell(17 + dx, 17 + dy).classCodes = 0;
    marks.Fill(0);
    // No region can be reached from the enclosed cell, which gives 0. The regions themselves were
    // not built anew, so the change is seen through the cells alone.
    EXPECT_EQ(search.FindDominantRegion(kSearchClass, 17, 17), 0);
    EXPECT_FALSE(search.MarkRegionReach(kSearchClass, 17, 17, left, marks));
    EXPECT_EQ(marks.At(17, 17), 2);
    EXPECT_EQ(marks.At(19, 17), 0);

    // The rebuild works the codes out from heights and obstacles again and so removes the zeros
    // written by hand. The old region number is valid again because the sector data never changed.
    map.RebuildPassability(0, map.GetWidth() - 1, 0, map.GetHeight() - 1);
    marks.Fill(0);
    EXPECT_EQ(search.FindDominantRegion(kSearchClass, 17, 17), left);
    EXPECT_TRUE(search.MarkRegionReach(kSearchClass, 17, 17, left, marks));
    EXPECT_EQ(marks.At(19, 17), 1);
}

TEST_F(AIPathSearchTest, StartAndGoalInOneSectorFindAPath) {
    LoadZone(WallZone(true));
    search.Build();
    CPathPointList path;
    // Both cells are in sector (2, 2); the path must still hold at least one point.
    ASSERT_TRUE(search.Search(kSearchClass, 20, 20, 22, 21, path, {}));
    EXPECT_FALSE(path.Empty());
    ExpectClean();
}

TEST_F(AIPathSearchTest, FinishedEdgesAreSymmetricAndCutAtTheBorder) {
    map.SetCells(64, 64, std::vector<uint16_t>(64 * 64, 100), 10.0f);
    search.SetEdge(0, 2, 2, 7, 100); // toward (3, 2), whose edge back stays −1
    search.SetEdge(0, 2, 2, 5, 100); // toward (2, 3), whose edge back is 50
    search.SetEdge(0, 2, 3, 1, 50);
    search.SetEdge(0, 0, 0, 3, 10);
    // Each pair of opposite edges ends up equal: 100 and 50 both become 50, and an edge whose
    // opposite is −1 becomes −1 too. Direction 3 from (0, 0) leaves the map, so it is cut whatever
    // its cost.
    search.FinishEdges();
    EXPECT_EQ(search.GetEdge(0, 2, 2, 7), -1);
    EXPECT_EQ(search.GetEdge(0, 3, 2, 3), -1);
    EXPECT_EQ(search.GetEdge(0, 2, 2, 5), 50);
    EXPECT_EQ(search.GetEdge(0, 2, 3, 1), 50);
    EXPECT_EQ(search.GetEdge(0, 0, 0, 3), -1);
}

TEST_F(AIPathSearchTest, AnAllBlockedSectorKeepsItsCentreAndARegionOfItsOwn) {
    map.SetCells(64, 64, std::vector<uint16_t>(64 * 64, 100), 10.0f);
    for (int32_t y = 24; y < 32; ++y)
        for (int32_t x = 24; x < 32; ++x) map.SetObstacleWord(x, y, AIObstacle::SingleSpan(0, 0, 0, 1023));
    // Setting obstacle words leaves the codes alone, so the rebuild has to come before Build,
    // which would otherwise find open ground.
    map.RebuildPassability(0, 63, 0, 63);
    search.Build();
    for (int32_t c = 0; c < CAIMap::kClasses; ++c) {
        EXPECT_EQ(search.GetRepresentative(c, 3, 3), 0x33) << c;
        for (int32_t d = 1; d <= 8; ++d) EXPECT_EQ(search.GetEdge(c, 3, 3, d), -1) << c << " " << d;
        // Even a sector without any way out gets a region number other than 0, and none of its
        // eight neighbours shares it.
        const int16_t own = search.GetRegion(c, 3, 3);
        EXPECT_NE(own, 0);
        for (int32_t d = 1; d <= 8; ++d)
            EXPECT_NE(search.GetRegion(c, 3 + kDirectionDx[size_t(d)], 3 + kDirectionDy[size_t(d)]), own);
    }
}

TEST(SectorFrontierTest, EqualCostsGoToTheLowerListAndTheNewestFirst) {
    CSectorFrontier frontier;
    frontier.Reset(16, 2);
    // No edge table is given here because nothing is expanded; the next test calls ExpandMinimum
    // and passes one.
    frontier.Begin(nullptr);
    frontier.Seed(3, 0, 5);
    frontier.Seed(1, 0, 5);
    frontier.FindMinimum();
    ASSERT_NE(frontier.Current(), nullptr);
    EXPECT_EQ(frontier.Current()->column, 1) << "list 1 before list 3";
    // Column 9 falls into the same list as column 1. A seed becomes the current node only through
    // the next FindMinimum.
    frontier.Seed(9, 1, 5);
    frontier.FindMinimum();
    EXPECT_EQ(frontier.Current()->column, 9) << "the newest of equal costs heads list 1";
    frontier.Seed(11, 0, 4);
    frontier.FindMinimum();
    EXPECT_EQ(frontier.Current()->column, 11);
    frontier.Clean();
    EXPECT_EQ(frontier.Node(11, 0).cost, CSectorNode::kUnreached);
}

// The queue keeps a ring of costs above the cheapest: costs far above it wait aside, and a
// seed below it moves the ring down; the order stays the least cost first.
TEST(SectorFrontierTest, CostsFarApartComeInOrder) {
    // Eight edges for each of the 16 × 2 sectors, all closed, so expanding a node takes it out
    // without reaching a neighbour and the order depends on the seeds alone.
    const std::vector<int16_t> noEdges(size_t(16 * 2 * 8), -1);
    CSectorFrontier frontier;
    frontier.Reset(16, 2);
    frontier.Begin(noEdges.data());
    frontier.Seed(0, 0, 2000);
    // Called after the first seed so that the ring is settled at 2000 before 100 arrives below it
    // and 9000 far above it.
    frontier.FindMinimum();
    frontier.Seed(1, 0, 2900);
    frontier.Seed(2, 0, 9000);
    frontier.Seed(3, 1, 100); // below the cheapest found, and far below the others
    frontier.FindMinimum();
    for (const int32_t column : {3, 0, 1, 2}) {
        ASSERT_NE(frontier.Current(), nullptr) << column;
        EXPECT_EQ(frontier.Current()->column, column);
        // Expanding also moves on to the next cheapest node, so the loop needs no FindMinimum, and
        // after the last node Current is null.
        frontier.ExpandMinimum();
    }
    EXPECT_EQ(frontier.Current(), nullptr);
    frontier.Clean();
}

} // namespace

namespace {

// A map of uneven ground: heights up to six units apart (some steps too steep for the
// normal slope table), one cell in ten impassable and the others of several codes per
// class, and units' presence everywhere, which box costs pass.
void RoughMap(CAIMap& map, uint32_t seed) {
    constexpr int32_t kWidth = 64, kHeight = 48;
    map.SetCells(kWidth, kHeight, std::vector<uint16_t>(kWidth * kHeight, 100), 10.0f);
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after few steps, so they are dropped.
        return seed >> 8;
    };
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            CAICell& cell = map.EditCell(x, y);
            cell.height = static_cast<uint16_t>(100 + next() % 7);
            uint32_t codes = 0;
            for (int32_t c = 0; c < CAIMap::kClasses; ++c) {
                const uint32_t roll = next() % 10;
                // A roll of 0 blocks the class, and rolls 1 to 9 give codes from 10 to 15, for
                // example 10 + 7 % 6 = 11. Each code takes four bits of the word.
                codes |= (roll < 1 ? 0u : 10u + roll % 6) << (4 * c);
            }
            cell.classCodes = codes;
            cell.presence = static_cast<uint8_t>(next() % 4 == 0 ? 255 : 0);
        }
    }
}

} // namespace

// Box costs are the local search's over the same box with presence passed: every cell's
// cost, in both modes, for both slope tables, in boxes inside the map and hanging over
// each of its edges; a search stopped at its targets has their full costs.
TEST(BoxCostsTest, CostsAreTheLocalSearchOnesOverTheBox) {
    constexpr int32_t kSide = CBoxCosts::kSide;
    struct SCase {
        int32_t x0, y0, sx, sy;
    };
    const SCase cases[] = {
        {20, 12, 30, 20}, {-8, -8, 3, 2}, {48, 30, 60, 44}, {-8, 30, 0, 47}, {40, -8, 63, 0}};
    // The searches that spread far over the rough ground (a start hemmed in, or one that
    // cannot be left in mode 1, stays near its cell).
    int32_t searches = 0, wide = 0;
    for (const uint32_t seed : {1u, 7u, 12345u}) {
        CAIMap map;
        RoughMap(map, seed);
        CLocalSearch local;
        local.Init(&map, 0);
        CBoxCosts box;
        for (const SCase& c : cases) {
            for (const int32_t movementClass : {0, 3}) {
                for (const uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
                    SCOPED_TRACE(::testing::Message() << "seed " << seed << " box " << c.x0 << "," << c.y0
                                                      << " class " << movementClass << " mode " << int(mode));
                    local.SetMode(mode);
                    // SetUpBox takes the last column and row inclusively, hence the − 1. The mode
                    // is set before it, and IgnorePresence must come before Run, or cells with
                    // presence could cost more than in the box search, which passes them.
                    ASSERT_TRUE(local.SetUpBox(movementClass, c.x0, c.y0, c.x0 + kSide - 1, c.y0 + kSide - 1,
                                               c.sx, c.sy));
                    local.IgnorePresence();
                    local.Run();
                    ASSERT_TRUE(box.Begin(map, movementClass, mode, c.x0, c.y0, c.sx, c.sy));
                    box.Run();
                    int32_t reached = 0;
                    std::vector<std::pair<int32_t, int32_t>> far;
                    std::vector<int32_t> farCosts;
                    // The loops go one cell beyond the box on each side, so both searches must
                    // also agree on what they report outside it.
                    for (int32_t y = c.y0 - 1; y <= c.y0 + kSide; ++y) {
                        for (int32_t x = c.x0 - 1; x <= c.x0 + kSide; ++x) {
                            ASSERT_EQ(box.CostAt(x, y), local.CostAt(x, y)) << x << "," << y;
                            if (local.CostAt(x, y) == CLocalSearch::kUnreached) continue;
                            ++reached;
                            // Up to nine reached cells are kept as targets for the second,
                            // shortened search.
                            if (far.size() < 9 && (x + y) % 7 == 0) {
                                far.emplace_back(x, y);
                                farCosts.push_back(local.CostAt(x, y));
                            }
                        }
                    }
                    ++searches;
                    wide += reached > 100 ? 1 : 0;
                    local.Release();
                    // Begin starts over on the same object, so costs left by the full run must not
                    // show through in the shortened one.
                    ASSERT_TRUE(box.Begin(map, movementClass, mode, c.x0, c.y0, c.sx, c.sy));
                    box.RunUntilSettled(far.data(), far.size());
                    for (size_t i = 0; i < far.size(); ++i)
                        EXPECT_EQ(box.CostAt(far[i].first, far[i].second), farCosts[i]);
                }
            }
        }
    }
    // There are 3 × 5 × 2 × 2 = 60 searches, and more than 45 of them must reach over 100 cells.
    EXPECT_GT(wide, searches * 3 / 4);
}

TEST(BoxCostsTest, AStartOutsideTheBoxOrTheMapIsRefused) {
    CAIMap map;
    RoughMap(map, 3);
    CBoxCosts box;
    // The box covers 25 cells from its first row, 10 to 34, so a start in row 34 is the last one
    // allowed and row 35 is outside.
    EXPECT_TRUE(box.Begin(map, 3, 0, 10, 10, 10, 34));
    EXPECT_FALSE(box.Begin(map, 3, 0, 10, 10, 10, 35));
    EXPECT_FALSE(box.Begin(map, 3, 0, 10, 10, 9, 10));
    // The cell (−1, 0) is inside this box, which starts at −8, so only the edge of the map rules
    // it out.
    EXPECT_FALSE(box.Begin(map, 3, 1, -8, -8, -1, 0)) << "off the map";
    // Classes run from 0 to kClasses − 1, so this is the first invalid one.
    EXPECT_FALSE(box.Begin(map, CAIMap::kClasses, 0, 10, 10, 12, 12));
}
