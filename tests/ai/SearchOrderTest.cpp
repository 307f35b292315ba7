// The local and the sector search against straightforward searches that keep their queue
// as plain sorted lists, on seeded maps and graphs full of equal costs: costs, back
// directions and the order of expansion must agree exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "ai/AIMap.h"
#include "ai/AIPathSearch.h"
#include "ai/LocalSearch.h"

namespace {

// Sharing the search's own marker lets unreached cells be compared directly, with no translation.
constexpr int32_t kNeverReached = CLocalSearch::kUnreached;

// Lists sorted by ascending cost; a node requeued goes in front of the nodes of equal
// cost unless it heads its list already. The least head wins, the lower list on ties.
template <size_t Lists> class CReferenceQueue {
public:
    // The new cost must be in the table before the call, since the lists hold node numbers and
    // look costs up there. With queued costs 5, 7, 7, 9, a node of cost 7 lands just before the
    // first 7. Erasing it first keeps a node from standing in its list twice.
    void Requeue(const std::vector<int32_t>& costs, int32_t node, size_t list) {
        std::vector<int32_t>& nodes = m_lists[list];
        if (!nodes.empty() && nodes.front() == node) return;
        std::erase(nodes, node);
        auto at = nodes.end();
        while (at != nodes.begin() && costs[size_t(*(at - 1))] >= costs[size_t(node)]) --at;
        nodes.insert(at, node);
    }
    void Remove(int32_t node) {
        for (std::vector<int32_t>& nodes : m_lists) std::erase(nodes, node);
    }
    // Returns −1 when the lists are empty, which the callers use as their stop signal. Only the
    // heads need comparing because each list is sorted, and the strict comparison is what lets the
    // lower list win a tie.
    int32_t Minimum(const std::vector<int32_t>& costs) const {
        int32_t found = -1, best = kNeverReached;
        for (const std::vector<int32_t>& nodes : m_lists) {
            if (!nodes.empty() && costs[size_t(nodes.front())] < best) {
                best = costs[size_t(nodes.front())];
                found = nodes.front();
            }
        }
        return found;
    }

private:
    std::array<std::vector<int32_t>, Lists> m_lists;
};

// The local search over the window the search under test placed.
class CReferenceLocalSearch {
public:
    static constexpr int32_t kSide = CLocalSearch::kSide;

    // The outermost ring of the window stays closed to the search. Expanding an interior cell can
    // therefore index its eight neighbours without bounds checks.
    CReferenceLocalSearch(const CAIMap& map, int32_t movementClass, uint8_t mode, int32_t originX,
                          int32_t originY)
        : m_map(map), m_mode(mode), m_originX(originX), m_originY(originY),
          m_limit(CAIMap::GetClassPresenceLimit(movementClass)) {
        map.FillMoveProfile(movementClass, m_profile);
        for (int32_t y = 1; y < kSide - 1; ++y)
            for (int32_t x = 1; x < kSide - 1; ++x) m_inside[size_t(y * kSide + x)] = 1;
    }
    // Fences off what lies right of and below a box of the given size.
    void Fence(int32_t width, int32_t height) {
        // The box is taken to start at window cell (1, 1) and to include both ends. A width of 5
        // fills columns 1 to 6, and column 7 is the fence. One line is enough, as a step never
        // spans more than one cell. Both sizes plus 2 must stay below kSide, or the writes hit the
        // wrong cells.
        for (int32_t i = 0; i < kSide; ++i) {
            m_inside[size_t((height + 2) * kSide + i)] = 0;
            m_inside[size_t(i * kSide + width + 2)] = 0;
        }
    }
    // Runs from the start until the target cell is the minimum (−1: until the queue is
    // empty); true when it came up.
    bool Run(int32_t startX, int32_t startY, int32_t targetX = -1, int32_t targetY = -1) {
        int32_t current = Index(startX, startY);
        m_costs[size_t(current)] = 0;
        // The start never enters the queue, so it is closed here. If it is also the target, the
        // loop does not run, and CostAt must still report 0.
        m_closed[size_t(current)] = 1;
        const int32_t target = targetX < 0 ? -1 : Index(targetX, targetY);
        // The target is neither expanded nor removed from the queue when it comes up. It therefore
        // stays open, CostAt still gives it as unreached, and a later slide can queue it again.
        while (current >= 0 && current != target) {
            m_closed[size_t(current)] = 1;
            m_queue.Remove(current);
            Expand(current);
            current = m_queue.Minimum(m_costs);
        }
        return current >= 0;
    }
    // Runs on from the queue as it stands.
    bool RunUntil(int32_t targetX, int32_t targetY) {
        const int32_t target = Index(targetX, targetY);
        for (int32_t current = m_queue.Minimum(m_costs); current >= 0; current = m_queue.Minimum(m_costs)) {
            if (current == target) return true;
            m_closed[size_t(current)] = 1;
            m_queue.Remove(current);
            Expand(current);
        }
        return false;
    }
    // Moves the window, keeping the interior cells both windows hold, and queues again
    // as a slide does.
    void Slide(int32_t originX, int32_t originY, bool keepBelowBorder) {
        const int32_t shiftX = originX - m_originX, shiftY = originY - m_originY;
        // The move reads old cells while writing new ones in the same arrays, so it needs copies.
        // Otherwise a cell could be overwritten before it is carried over.
        const auto costs = m_costs;
        const auto backs = m_backs;
        const auto closed = m_closed;
        const auto inside = m_inside;
        m_originX = originX, m_originY = originY;
        // Lists are chosen by window column, which changes for a map cell when the window moves.
        // With a shift of 3, column 5 in list 1 becomes column 2 in list 2, so the queue is
        // rebuilt from nothing.
        m_queue = CReferenceQueue<4>();
        int32_t border = kNeverReached;
        const auto interior = [](int32_t i) { return i >= 1 && i <= kSide - 2; };
        for (int32_t y = 0; y < kSide; ++y) {
            for (int32_t x = 0; x < kSide; ++x) {
                const size_t at = size_t(y * kSide + x);
                const int32_t ox = x + shiftX, oy = y + shiftY;
                const bool carried = interior(x) && interior(y) && interior(ox) && interior(oy);
                // For a cell that is not carried this index can be meaningless, even wrapped from
                // a negative number; the selections below read it only when the cell is carried.
                const size_t from = size_t(oy * kSide + ox);
                m_costs[at] = carried ? costs[from] : kNeverReached;
                m_backs[at] = carried ? backs[from] : 0;
                m_closed[at] = carried ? closed[from] : 0;
                m_inside[at] = carried ? inside[from] : (interior(x) && interior(y) ? 1 : 0);
                // Finds the least cost on the old window's interior edge, among the carried cells.
                // A cheaper route through newly uncovered cells has to leave across that edge, so
                // costs below this value cannot improve.
                if (carried && (ox == 1 || oy == 1 || ox == kSide - 2 || oy == kSide - 2))
                    border = std::min(border, m_costs[at]);
            }
        }
        // A second pass is needed because the border cost is known only once the whole window has
        // been moved. The scan order matters too: of two cells with equal cost in one list, the
        // one queued later ends up in front.
        for (int32_t y = 1; y < kSide - 1; ++y) {
            for (int32_t x = 1; x < kSide - 1; ++x) {
                const size_t at = size_t(y * kSide + x);
                if (!m_inside[at] || m_costs[at] == kNeverReached) continue;
                // The cost alone decides here, whatever the flag was before. With a border cost of
                // 5000, a cell at 4999 is closed and one at 5000 is queued again. If no carried
                // edge cell was reached, every reached cell is closed.
                if (keepBelowBorder) m_closed[at] = m_costs[at] < border ? 1 : 0;
                if (!m_closed[at]) m_queue.Requeue(m_costs, int32_t(at), size_t(x % 4));
            }
        }
    }
    // A queued cell has a cost that may still fall, so it is reported as unreached until it is
    // closed. BackAt makes no such distinction.
    int32_t CostAt(int32_t x, int32_t y) const {
        const size_t index = size_t(Index(x, y));
        return m_closed[index] ? m_costs[index] : kNeverReached;
    }
    int32_t BackAt(int32_t x, int32_t y) const { return m_backs[size_t(Index(x, y))]; }

private:
    int32_t Index(int32_t x, int32_t y) const { return (y - m_originY) * kSide + (x - m_originX); }

    // Returns −1 for a step that cannot be taken.
    int32_t StepCost(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY, int32_t base) const {
        if (!m_map.Contains(toX, toY)) return -1;
        const CAICell& from = m_map.Cell(fromX, fromY);
        const CAICell& to = m_map.Cell(toX, toY);
        // A cell over the presence limit is still open to a step from a cell with more presence,
        // which lets a search leave a crowded spot. With a limit of 20, stepping from 50 to 40 is
        // allowed, but from 40 to 40 is not.
        if (to.presence > m_limit && to.presence >= from.presence) return -1;
        // Outside mode 0 the search runs against the direction of travel: the mover would go from
        // the neighbour into the expanded cell. So the expanded cell is the one priced, and the
        // rise changes sign.
        const CAICell& priced = m_mode == 0 ? to : from;
        const int32_t rise =
            m_mode == 0 ? int32_t{to.height} - from.height : int32_t{from.height} - to.height;
        const int32_t terrain = m_profile.terrain[priced.classCodes >> m_profile.classShift & 0xF];
        const int32_t slope = SlopeFactor(m_profile.slope, rise);
        if (terrain < 0 || slope < 0) return -1;
        // Factors are fixed point with 1024 as one. Terrain 1024 and slope 1536 give 1536 for a
        // straight step and 2172 for a diagonal one. Each shift drops a fraction, so the order of
        // the operations must stay as it is for costs to match exactly.
        return int32_t((((int64_t{terrain} * slope) >> 10) * base) >> 10);
    }

    void Expand(int32_t index) {
        struct SStep {
            int32_t dx, dy, base, back;
        };
        // The order of the steps settles ties. The cells above and below share a list, so at equal
        // cost the one queued later goes in front. The last number is the direction from the new
        // cell back to the expanded one; 1448 is about 1024 · √2.
        static constexpr SStep kSteps[8] = {{-1, 1, 1448, 8}, {0, 1, 1024, 1},  {1, 1, 1448, 2},
                                            {1, 0, 1024, 3},  {-1, 0, 1024, 7}, {-1, -1, 1448, 6},
                                            {0, -1, 1024, 5}, {1, -1, 1448, 4}};
        const int32_t wx = index % kSide, wy = index / kSide;
        const int32_t cost = m_costs[size_t(index)];
        for (const SStep& step : kSteps) {
            const int32_t next = index + step.dy * kSide + step.dx;
            if (!m_inside[size_t(next)] || cost >= m_costs[size_t(next)]) continue;
            const int32_t x = m_originX + wx, y = m_originY + wy;
            const int32_t price = StepCost(x, y, x + step.dx, y + step.dy, step.base);
            // Only a strictly lower cost counts, so the first of several equally cheap ways in
            // keeps its back direction. The sum is taken in 64 bits to rule out overflow.
            if (price < 0 || int64_t{cost} + price >= m_costs[size_t(next)]) continue;
            m_costs[size_t(next)] = cost + price;
            m_backs[size_t(next)] = step.back;
            m_queue.Requeue(m_costs, next, size_t((wx + step.dx) % 4));
        }
    }

    const CAIMap& m_map;
    CMoveProfile m_profile;
    uint8_t m_mode;
    int32_t m_originX, m_originY;
    uint8_t m_limit;
    std::vector<int32_t> m_costs = std::vector<int32_t>(kSide * kSide, kNeverReached);
    std::vector<int32_t> m_backs = std::vector<int32_t>(kSide * kSide, 0);
    std::vector<uint8_t> m_closed = std::vector<uint8_t>(kSide * kSide, 0);
    std::vector<uint8_t> m_inside = std::vector<uint8_t>(kSide * kSide, 0);
    CReferenceQueue<4> m_queue;
};

// 96 × 96 cells: gentle heights with a few cliffs, random codes of class 3, some presence.
void MakeSeededMap(CAIMap& map, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint16_t> heights(96 * 96);
    for (uint16_t& height : heights) height = uint16_t(100 + random() % 3 + (random() % 40 == 0 ? 600 : 0));
    map.SetCells(96, 96, heights, 10.0f);
    for (int32_t y = 0; y < 96; ++y) {
        for (int32_t x = 0; x < 96; ++x) {
            CAICell& cell = map.EditCell(x, y);
            const uint32_t code = random() % 6 == 0 ? uint32_t(random() % 16) : 14u;
            // Each movement class has four bits, so class 3 starts at bit 12. The codes of the
            // other classes are kept.
            cell.classCodes = (cell.classCodes & ~(0xFu << 12)) | code << 12;
            cell.presence = random() % 12 == 0 ? uint8_t(random() % 60) : uint8_t{0};
        }
    }
}

// Compares costs and, through the extracted path, back directions. A fatal assertion in here ends
// this helper but not the test that called it.
void ExpectSameWindow(const CLocalSearch& search, const CReferenceLocalSearch& reference, const CAIMap& map,
                      uint32_t seed) {
    CPathPointList path;
    for (int32_t wy = 0; wy < CLocalSearch::kSide; ++wy) {
        for (int32_t wx = 0; wx < CLocalSearch::kSide; ++wx) {
            const int32_t x = search.GetOriginX() + wx, y = search.GetOriginY() + wy;
            ASSERT_EQ(search.CostAt(x, y), reference.CostAt(x, y))
                << "seed " << seed << " at " << x << "," << y;
            // A back direction of 0 marks the start and cells not yet reached, which have no
            // previous cell to compare.
            if (!map.Contains(x, y) || reference.BackAt(x, y) == 0) continue;
            search.ExtractPath(x, y, path);
            ASSERT_GE(path.Size(), 2u) << "seed " << seed << " at " << x << "," << y;
            // The path ends at the cell asked for, so the last point but one is the cell it was
            // reached from.
            const SPathPoint& previous = path[path.Size() - 2];
            ASSERT_EQ(DirectionCode(previous.x - x, previous.y - y), reference.BackAt(x, y))
                << "seed " << seed << " at " << x << "," << y;
        }
    }
}

TEST(SearchOrderTest, LocalSearchesMatchTheSortedListSearch) {
    constexpr int32_t kClass = 3;
    CAIMap map;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        MakeSeededMap(map, seed);
        std::mt19937 random(seed * 7919u);
        const uint8_t mode = seed % 2;
        CLocalSearch& search = mode == 0 ? map.GetForwardSearch() : map.GetBackwardSearch();
        search.SetMode(mode);

        // A pair window near an edge of the map (part of it outside), run to the end.
        const int32_t x1 = int32_t(random() % 96), y1 = int32_t(random() % 96);
        const int32_t x2 = std::clamp(x1 + int32_t(random() % 61) - 30, 0, 95);
        const int32_t y2 = std::clamp(y1 + int32_t(random() % 61) - 30, 0, 95);
        ASSERT_TRUE(search.SetUpPair(kClass, x1, y1, x2, y2));
        // Built after the set-up because the reference needs the origin the search has just
        // chosen.
        CReferenceLocalSearch pair(map, kClass, mode, search.GetOriginX(), search.GetOriginY());
        search.Run();
        pair.Run(x1, y1);
        ExpectSameWindow(search, pair, map, seed);
        search.Release();

        // A box, run until a cell far from the start comes up.
        const int32_t bx = 4 + int32_t(random() % 60), by = 4 + int32_t(random() % 60);
        // Sizes run from 5 to 28 and corners from 4 to 63, so the far corner is at most 91 and the
        // box stays on the map.
        const int32_t width = 5 + int32_t(random() % 24), height = 5 + int32_t(random() % 24);
        const int32_t sx = bx + width / 3, sy = by + height / 2;
        ASSERT_TRUE(search.SetUpBox(kClass, bx, by, bx + width, by + height, sx, sy));
        CReferenceLocalSearch box(map, kClass, mode, search.GetOriginX(), search.GetOriginY());
        box.Fence(width, height);
        const bool reached = search.RunUntilReached(bx + width, by + height);
        // When the target was not reached, −1 makes the reference empty its queue as well, and the
        // row is then ignored.
        box.Run(sx, sy, reached ? bx + width : -1, by + height);
        ExpectSameWindow(search, box, map, seed);
        search.Release();
    }
}

// A search carried along a chain of cells, window after window, as a path request's
// refinement does, with and without re-opening the cells at or beyond the border's cost.
TEST(SearchOrderTest, SlidingWindowsMatchTheSortedListSearch) {
    constexpr int32_t kClass = 3;
    CAIMap map;
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        MakeSeededMap(map, seed + 100);
        std::mt19937 random(seed * 104729u);
        CLocalSearch& search = map.GetForwardSearch();
        search.SetMode(0);
        int32_t x = 10 + int32_t(random() % 20), y = 10 + int32_t(random() % 20);
        int32_t nx = x + 6 + int32_t(random() % 6), ny = y + int32_t(random() % 9) - 4;
        ASSERT_TRUE(search.SetUpPair(kClass, x, y, nx, ny));
        CReferenceLocalSearch reference(map, kClass, 0, search.GetOriginX(), search.GetOriginY());
        ASSERT_EQ(search.RunUntilReached(nx, ny), reference.Run(x, y, nx, ny));
        for (int32_t leg = 0; leg < 5; ++leg) {
            // The next leg starts at the last goal whether or not it was reached.
            x = nx, y = ny;
            nx = std::clamp(x + 4 + int32_t(random() % 8), 0, 95);
            ny = std::clamp(y + int32_t(random() % 11) - 5, 0, 95);
            const bool keep = (seed + uint32_t(leg)) % 2 == 0;
            ASSERT_TRUE(search.SlideWindow(x, y, nx, ny, keep));
            reference.Slide(search.GetOriginX(), search.GetOriginY(), keep);
            const bool reached = search.RunUntilReached(nx, ny);
            EXPECT_EQ(reached, reference.RunUntil(nx, ny)) << "seed " << seed << " leg " << leg;
            ExpectSameWindow(search, reference, map, seed);
        }
        search.Run();
        // This target lies outside the window and its index is negative, so it matches no queued
        // cell and the reference runs until its queue is empty.
        reference.RunUntil(-1000, -1000);
        ExpectSameWindow(search, reference, map, seed);
        search.Release();
    }
}

// The sector frontier against the same lists, on graphs whose small edges tie often; in
// the other cases long edges, far apart seeds or edges all longer than the frontier
// queue's ring of costs spread the queued costs wider than the ring.
TEST(SearchOrderTest, SectorFrontiersExpandInTheSortedListOrder) {
    constexpr int32_t kWidth = 37, kHeight = 29;
    struct SCase {
        uint32_t longEdges; // long edges are 20 + 0 .. longEdges − 1
        uint32_t seedCosts; // seed costs are 0 .. seedCosts − 1
        int32_t edgeBase;   // added to every edge
    };
    for (const SCase& test : {SCase{50, 3, 0}, SCase{3000, 5000, 0}, SCase{50, 3, 1500}})
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            std::mt19937 random(seed);
            std::vector<int16_t> edges(size_t(kWidth * kHeight * 8));
            for (int16_t& edge : edges) {
                // One draw in ten gives no edge (−1), one gives a long edge, and the rest give 0
                // to 2 above the base. In the cases with base 0, free edges let neighbours join at
                // the very cost being expanded.
                const uint32_t draw = random() % 10;
                edge = draw == 0   ? int16_t{-1}
                       : draw == 1 ? int16_t(test.edgeBase + 20 + int32_t(random() % test.longEdges))
                                   : int16_t(test.edgeBase + int32_t(draw % 3));
            }
            CSectorFrontier frontier;
            frontier.Reset(kWidth, kHeight);
            frontier.Begin(edges.data());
            std::vector<int32_t> costs(size_t(kWidth * kHeight), kNeverReached);
            std::vector<int32_t> backs(costs.size(), 0);
            CReferenceQueue<8> queue;
            for (int32_t i = 0; i < 6; ++i) {
                const int32_t column = int32_t(random() % kWidth), row = int32_t(random() % kHeight);
                frontier.Exclude(column, row);
                // Seeds and path costs are never negative, so −1 cannot be improved on and an
                // excluded node never enters the reference queue. The final comparison expects the
                // same −1 in the frontier.
                if (costs[size_t(row * kWidth + column)] == kNeverReached)
                    costs[size_t(row * kWidth + column)] = -1;
            }
            for (int32_t i = 0; i < 5; ++i) {
                const int32_t column = int32_t(random() % kWidth), row = int32_t(random() % kHeight);
                const int32_t cost = int32_t(random() % test.seedCosts);
                frontier.Seed(column, row, cost);
                const size_t index = size_t(row * kWidth + column);
                // A seed of equal cost is queued again and may move ahead of its equals, unlike an
                // equal edge during expansion, which is dropped.
                if (cost > costs[index]) continue;
                costs[index] = cost;
                queue.Requeue(costs, int32_t(index), size_t(column % 8));
            }
            // Needed once after seeding, before Current is read; from then on ExpandMinimum moves
            // the frontier to its next node.
            frontier.FindMinimum();
            for (int32_t current = queue.Minimum(costs); current >= 0; current = queue.Minimum(costs)) {
                const int32_t column = current % kWidth, row = current / kWidth;
                const CSectorNode* node = frontier.Current();
                ASSERT_NE(node, nullptr) << "seed " << seed;
                ASSERT_EQ(node->column, column) << "seed " << seed;
                ASSERT_EQ(node->row, row) << "seed " << seed;
                ASSERT_EQ(node->cost, costs[size_t(current)]) << "seed " << seed;
                frontier.ExpandMinimum();
                queue.Remove(current);
                for (int32_t direction = 1; direction <= 8; ++direction) {
                    // Each node has eight consecutive edges, and directions count from 1. Node 2
                    // in direction 3 is entry 18.
                    const int32_t edge = edges[size_t(current) * 8 + size_t(direction - 1)];
                    const int32_t c = column + kDirectionDx[size_t(direction)],
                                  r = row + kDirectionDy[size_t(direction)];
                    if (edge < 0 || c < 0 || r < 0 || c >= kWidth || r >= kHeight) continue;
                    const size_t next = size_t(r * kWidth + c);
                    if (costs[size_t(current)] + edge >= costs[next]) continue;
                    costs[next] = costs[size_t(current)] + edge;
                    backs[next] = OppositeDirection(direction);
                    queue.Requeue(costs, int32_t(next), size_t(c % 8));
                }
            }
            // The loop ends when the reference is empty, so this catches a frontier that still has
            // nodes queued.
            EXPECT_EQ(frontier.Current(), nullptr) << "seed " << seed;
            for (int32_t row = 0; row < kHeight; ++row) {
                for (int32_t column = 0; column < kWidth; ++column) {
                    const CSectorNode& node = frontier.Node(column, row);
                    ASSERT_EQ(node.cost, costs[size_t(row * kWidth + column)]) << column << "," << row;
                    ASSERT_EQ(int32_t{node.back}, backs[size_t(row * kWidth + column)])
                        << column << "," << row;
                }
            }
            frontier.Clean();
        }
}

} // namespace
