// Path requests and what moving units ask of the AI map every tick.
//   FindPath: 200 fixed pairs 100–400 cells apart on a seeded 512 × 512-cell map with
//   hills and walls, against a plain A* over the same cells, class codes, step costs
//   and slope factors (binary heap, octile heuristic). Goal: at least 20× faster, mean
//   path length within 3% of A*'s. Short pairs (10–30 cells) and unreachable goals (a
//   walled-in box) are reported apart.
//   A lever's passability rebuild (3 × 3 graph sectors, the sector graph rebuilt with
//   it). Goal: at most 25% of the 55 ms tick.
//   GetObjectsInRadius among 500 units against a linear scan. Goal: at least 10×.
//   Evaluate of 1000 moving units' commands. Goal: at most 1% of the 55 ms tick.
// Path requests share scratch space: everything here runs on the main thread.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <queue>
#include <string>
#include <vector>

#include "FastestRuns.h"
#include "PlainPaths.h"
#include "ai/AIMap.h"
#include "ai/MoveCommand.h"
#include "ai/UnitMover.h"
#include "objects/Unit.h"

namespace {

// Start and goal of one request in map cells, not world units. Both searches take the same pairs,
// so their times and path lengths compare like with like.
struct SPair {
    int32_t sx, sy, gx, gy;
};

// A linear congruential step modulo 2^32. The low 8 bits are dropped because they repeat with
// short periods, which leaves 24 bits. The seed advances in place, so adding or removing a draw
// changes every later value drawn from that seed.
uint32_t NextRandom(uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

// Cells are half a world unit wide: cell 10 has its centre at 10.5 * 0.5 = 5.25.
CVector Centre(int32_t x, int32_t y) {
    return {(x + 0.5f) * 0.5f, (y + 0.5f) * 0.5f, 0};
}

// Tells only straight from diagonal, so the points must be neighbouring cells. Two equal points
// would count as a full step of 1, which is why repeats have to go before lengths are summed.
float StepLength(const SPathPoint& a, const SPathPoint& b) {
    return a.x != b.x && a.y != b.y ? 1.41421356f : 1.0f;
}

// The hill zone of 8 × 8 terrain sectors, crossed by walls with gaps, and a walled-in box.
CAIMap& Map() {
    // Built on the first call and shared by everything that asks for it afterwards, so a change
    // made through one caller is seen by the rest.
    static CAIMap map;
    if (map.IsReady()) return map;
    LoadHillZone(map, 8, 8, 11);
    CSpanBuildList walls;
    // Bounds are inclusive: one span is appended for each cell of the rectangle.
    const auto wall = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) walls.Append({x, y, 0, 4000, 0, 0, 0, -1});
    };
    // Columns at x = 64, 160, 256, 352 and 448, each open only at y 201 to 229.
    for (int32_t x = 64; x < 512; x += 96) {
        wall(x, 0, x, 200);
        wall(x, 230, x, 511);
    }
    // Rows at y = 128, 256 and 384, each open only at x 301 to 339. No gap of a row meets a
    // column, and no gap of a column meets a row.
    for (int32_t y = 128; y < 512; y += 128) wall(0, y, 300, y), wall(340, y, 511, y);
    // The four sides of a closed ring from 450 to 470 in both axes. Its inside is 451 to 469.
    wall(450, 450, 470, 450), wall(450, 470, 470, 470), wall(450, 450, 450, 470), wall(470, 450, 470, 470);
    // Without its walls the map would give timings of a different problem, so the run ends here.
    if (!map.AddSpanList(1, walls)) {
        std::fprintf(stderr, "the bench walls do not fit\n");
        std::exit(1);
    }
    // Comes after the walls, so that the search is built over cells that already hold them.
    map.GetPathSearch().Build();
    return map;
}

CUnit& Walker() {
    static CUnit unit;
    // The initialiser of a static runs once, so the unit enters the grid a single time however
    // often this is called. Its position is set first, since the grid is to place it by that.
    static bool inserted = [] {
        unit.SetPosition(Centre(10, 10));
        return Map().GetObjectGrid().Insert(&unit);
    }();
    (void)inserted;
    return unit;
}

// Plain A* from start to goal: the geometric length of its path in cells, or −1.
float PlainAStar(const CAIMap& map, const CUnit& unit, const SPair& pair) {
    const int32_t width = map.GetWidth(), height = map.GetHeight();
    // The class indexes per-class tables, so it is brought into their range. Open clamps in the
    // same way, and so both judge a cell by the same class.
    const int32_t movementClass = std::clamp(unit.GetGridClass(), 0, CAIMap::kClasses - 1);
    CMoveProfile profile;
    map.FillMoveProfile(movementClass, profile);
    const uint8_t limit = CAIMap::GetUnitPresenceLimit(unit);
    // The cheapest step any cell charges keeps the octile heuristic admissible.
    int32_t cheapestTerrain = 1 << 30, cheapestSlope = 1 << 30;
    // Codes without a positive cost are left out: a zero would win the minimum and flatten the
    // heuristic to almost nothing.
    for (int32_t code = 0; code < 16; ++code)
        if (profile.terrain[code] > 0) cheapestTerrain = std::min(cheapestTerrain, profile.terrain[code]);
    for (int32_t delta = -511; delta <= 511; ++delta)
        if (const int32_t s = SlopeFactor(profile.slope, delta); s > 0) cheapestSlope = std::min(cheapestSlope, s);
    // Factors are fixed point with 1024 as one: terrain 1024 with slope 512 gives 512. The floor
    // of 1 keeps the heuristic from becoming zero when the product rounds down.
    const int64_t unitCost = std::max<int64_t>(1, (int64_t{cheapestTerrain} * cheapestSlope) >> 10);
    const auto heuristic = [&](int32_t x, int32_t y) {
        const int32_t dx = std::abs(x - pair.gx), dy = std::abs(y - pair.gy);
        // A straight step weighs 1024 and a diagonal one 1024 + 424 = 1448, about 1.414 times as
        // much. For dx 30 and dy 10 that is 30720 + 4240 = 34960, then scaled by the cheapest
        // step.
        return int32_t((unitCost * (1024 * std::max(dx, dy) + 424 * std::min(dx, dy))) >> 10);
    };
    std::vector<int32_t> cost(size_t(width) * size_t(height), CLocalSearch::kUnreached);
    // The start keeps −1 as its parent, which is what ends the walk back from the goal.
    std::vector<int32_t> parent(cost.size(), -1);
    using Entry = std::pair<int32_t, int32_t>;
    // Ordered by the smallest estimated total first; equal totals go by the lower cell index, so
    // the result is repeatable.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    const int32_t start = pair.sy * width + pair.sx, goal = pair.gy * width + pair.gx;
    cost[size_t(start)] = 0;
    queue.push({heuristic(pair.sx, pair.sy), start});
    while (!queue.empty()) {
        const auto [f, at] = queue.top();
        queue.pop();
        const int32_t cx = at % width, cy = at / width;
        // The queue cannot lower an entry, so an improved cell is pushed again and its old entry
        // stays. Taking the heuristic off gives the cost at the time of the push: an entry pushed
        // at 5000 is skipped once the cell stands at 4000.
        if (f - heuristic(cx, cy) > cost[size_t(at)]) continue;
        // The search stops when the goal is taken from the queue, not when it is first reached,
        // because a cheaper way may still be waiting.
        if (at == goal) break;
        const CAICell& from = map.Cell(cx, cy);
        for (int32_t d = 1; d <= 8; ++d) {
            const int32_t nx = cx + kDirectionDx[size_t(d)], ny = cy + kDirectionDy[size_t(d)];
            if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
            const int32_t step = PlainStepCost(profile, limit, from, map.Cell(nx, ny), d);
            // A negative cost marks a step that cannot be taken.
            if (step < 0) continue;
            const int32_t index = ny * width + nx;
            // Only a strict gain counts, so equal routes are not queued twice. The sum starts from
            // a real cost, never from kUnreached, since a cell is queued only after its cost is
            // set.
            if (cost[size_t(at)] + step < cost[size_t(index)]) {
                cost[size_t(index)] = cost[size_t(at)] + step;
                parent[size_t(index)] = at;
                queue.push({cost[size_t(index)] + heuristic(nx, ny), index});
            }
        }
    }
    if (cost[size_t(goal)] == CLocalSearch::kUnreached) return -1;
    float length = 0;
    // Adds up geometric length, not step cost, so that the figure can be set against
    // RequestedPath. A start that is also the goal gives 0.
    for (int32_t at = goal; parent[size_t(at)] >= 0; at = parent[size_t(at)]) {
        const int32_t from = parent[size_t(at)];
        length += (at % width != from % width && at / width != from / width) ? 1.41421356f : 1.0f;
    }
    return length;
}

// A path request from the pair's start: the length of the whole path in cells, or −1
// when the request failed or ends elsewhere (an unreachable goal moves to the nearest
// reachable cell).
float RequestedPath(CAIMap& map, CUnit& unit, const SPair& pair) {
    // The request starts from where the unit stands, so the shared unit is moved first, through
    // the grid to keep its entry in step. This move is part of the timed work.
    map.GetObjectGrid().Move(&unit, Centre(pair.sx, pair.sy));
    CMovePlan plan;
    if (!map.FindPath(unit, Centre(pair.gx, pair.gy), plan, 1000000.0f, 0) || plan.failed) return -1;
    // The plan holds the path in two parts, the points already in the command and those still
    // pending. They are joined, and repeated points dropped, before measuring.
    CPathPointList all = plan.command.points;
    all.AppendList(plan.pending);
    all.DropRepeats();
    // The last point must be the goal cell itself; a path to a substitute goal would otherwise
    // pass as a short success.
    if (all.Empty() || all.Back().x != pair.gx || all.Back().y != pair.gy) return -1;
    float length = 0;
    for (size_t i = 1; i < all.Size(); ++i) length += StepLength(all[i - 1], all[i]);
    return length;
}

// Class code 0 means closed to the walker's class.
bool Open(const CAIMap& map, int32_t x, int32_t y) {
    return map.GetClassCode(x, y, std::clamp(Walker().GetGridClass(), 0, CAIMap::kClasses - 1)) != 0;
}

// Fixed pairs between open cells, apart by the octile distance range and reachable,
// or with the goal in the walled-in box.
std::vector<SPair> Pairs(uint32_t seed, int32_t nearest, int32_t farthest, bool intoTheBox) {
    CAIMap& map = Map();
    std::vector<SPair> pairs;
    // Draws and rejects until 200 pairs pass, so the distance range and the map must leave enough
    // valid pairs or the loop does not end.
    while (pairs.size() < 200) {
        // Starts fall in 6 to 505, the same margin the goals are held to below.
        SPair p{int32_t(NextRandom(seed) % 500) + 6, int32_t(NextRandom(seed) % 500) + 6, 0, 0};
        if (intoTheBox) {
            // Goals fall in 452 to 468, which leaves one cell free between them and the box walls.
            p.gx = 452 + int32_t(NextRandom(seed) % 17), p.gy = 452 + int32_t(NextRandom(seed) % 17);
        } else {
            // The offset runs from −farthest to +farthest: with 30 it is a value of 0 to 60 less
            // 30. It may leave the map, so the bounds test has to come before any cell is read.
            p.gx = p.sx + int32_t(NextRandom(seed) % uint32_t(2 * farthest + 1)) - farthest;
            p.gy = p.sy + int32_t(NextRandom(seed) % uint32_t(2 * farthest + 1)) - farthest;
        }
        const int32_t dx = std::abs(p.gx - p.sx), dy = std::abs(p.gy - p.sy);
        // Octile distance in whole cells, with 0.41 for the extra length of a diagonal step. An
        // offset of 30 by 10 gives 30 + 4 = 34, too far for the short set although neither axis
        // exceeds 30.
        const int32_t octile = std::max(dx, dy) + (std::min(dx, dy) * 41) / 100;
        if (p.gx < 6 || p.gy < 6 || p.gx > 505 || p.gy > 505 || octile < nearest || octile > farthest) continue;
        // This cheap test runs before the full A* below, which is costly on a map of this size.
        if (!Open(map, p.sx, p.sy) || !Open(map, p.gx, p.gy)) continue;
        // Reachable pairs for the timed sets: the hills cut off some cells.
        if (intoTheBox || PlainAStar(map, Walker(), p) >= 0) pairs.push_back(p);
    }
    return pairs;
}

// Made once, on first use. The benchmarks fetch the list before their timing loop, so choosing the
// pairs is not timed.
const std::vector<SPair>& LongPairs() {
    static const std::vector<SPair> pairs = Pairs(7, 100, 400, false);
    return pairs;
}
const std::vector<SPair>& ShortPairs() {
    static const std::vector<SPair> pairs = Pairs(8, 10, 30, false);
    return pairs;
}
// The range 0 to 1000 rejects nothing: the farthest allowed pair is about 703 cells apart.
const std::vector<SPair>& BoxPairs() {
    static const std::vector<SPair> pairs = Pairs(9, 0, 1000, true);
    return pairs;
}

// One iteration runs the whole list, so a reported time covers 200 requests rather than one.
void Requests(benchmark::State& state, const std::vector<SPair>& pairs) {
    CAIMap& map = Map();
    CUnit& unit = Walker();
    for (auto _ : state)
        for (const SPair& pair : pairs) benchmark::DoNotOptimize(RequestedPath(map, unit, pair));
}

void AStars(benchmark::State& state, const std::vector<SPair>& pairs) {
    const CAIMap& map = Map();
    const CUnit& unit = Walker();
    for (auto _ : state)
        for (const SPair& pair : pairs) benchmark::DoNotOptimize(PlainAStar(map, unit, pair));
}

void BM_FindPath(benchmark::State& state) {
    Requests(state, LongPairs());
}
void BM_AStar(benchmark::State& state) {
    AStars(state, LongPairs());
}
void BM_FindPathShort(benchmark::State& state) {
    Requests(state, ShortPairs());
}
void BM_AStarShort(benchmark::State& state) {
    AStars(state, ShortPairs());
}
void BM_FindPathUnreachable(benchmark::State& state) {
    Requests(state, BoxPairs());
}
// For a start outside the box A* never takes the goal from its queue, so it works through every
// cell it can reach before it gives up.
void BM_AStarUnreachable(benchmark::State& state) {
    AStars(state, BoxPairs());
}

// A lever opening a gate: the passability of 3 × 3 graph sectors with their graph.
void BM_LeverRebuild(benchmark::State& state) {
    CAIMap& map = Map();
    // Set for the rebuilds so that the sector graph is renewed with them, and cleared afterwards
    // so that other code on the shared map does not run with it.
    map.SetSectorGraphFlag(true);
    // Cells 200 to 223 are 24 to a side, three graph sectors of 8 cells.
    for (auto _ : state) map.RebuildPassability(200, 223, 200, 223);
    map.SetSectorGraphFlag(false);
}

// 500 units spread over a flat 512 × 512-cell map, queried at fixed points.
struct SCrowd {
    SCrowd() {
        map.SetCells(512, 512, std::vector<uint16_t>(512 * 512, 100), 10.0f);
        uint32_t seed = 99;
        for (int32_t i = 0; i < 500; ++i) {
            // The grid and the list keep pointers to the units. A deque leaves its elements in
            // place as it grows at the end, where a vector could move them.
            CUnit& unit = units.emplace_back();
            // Positions run from 3 to 252.99, inside the 256 world units that 512 cells span.
            unit.SetPosition({float(NextRandom(seed) % 25000) * 0.01f + 3, float(NextRandom(seed) % 25000) * 0.01f + 3, 0});
            map.GetObjectGrid().Insert(&unit);
            all.push_back(&unit);
        }
        for (int32_t i = 0; i < 100; ++i)
            points.push_back({float(NextRandom(seed) % 250) + 3, float(NextRandom(seed) % 250) + 3, 0});
    }
    // Members are destroyed in reverse order, so the units would go before the map. They are taken
    // out of its grid while both still exist.
    ~SCrowd() {
        for (CMapObject* unit : all) map.GetObjectGrid().Remove(unit);
    }
    CAIMap map;
    std::deque<CUnit> units;
    std::vector<CMapObject*> all;
    std::vector<CVector> points;
};

SCrowd& Crowd() {
    static SCrowd crowd;
    return crowd;
}

// In world units, so 16 cells. Both queries use it and so answer the same question.
constexpr float kQueryRadius = 8.0f;

void BM_ObjectsInRadius(benchmark::State& state) {
    SCrowd& crowd = Crowd();
    std::vector<CMapObject*> found;
    for (auto _ : state)
        for (const CVector& point : crowd.points) {
            // Clearing keeps the capacity, so once the list has grown, its allocations no longer
            // weigh on the timing.
            found.clear();
            crowd.map.GetObjectGrid().GetObjectsInRadius(point, kQueryRadius, found);
            benchmark::DoNotOptimize(found.data());
        }
}

// Compares squared distances in the plane, and a unit exactly on the radius is out. Results are
// appended, so the caller clears the list.
void LinearScan(const SCrowd& crowd, const CVector& point, std::vector<CMapObject*>& found) {
    for (CMapObject* unit : crowd.all) {
        const float dx = unit->GetPosition().x - point.x, dy = unit->GetPosition().y - point.y;
        if (dx * dx + dy * dy < kQueryRadius * kQueryRadius) found.push_back(unit);
    }
}

void BM_LinearScan(benchmark::State& state) {
    SCrowd& crowd = Crowd();
    std::vector<CMapObject*> found;
    for (auto _ : state)
        for (const CVector& point : crowd.points) {
            found.clear();
            LinearScan(crowd, point, found);
            benchmark::DoNotOptimize(found.data());
        }
}

// 1000 units each following a 32-entry path command, one tick evaluated per unit.
void BM_EvaluateMovers(benchmark::State& state) {
    std::vector<CMoveCommand> commands(1000);
    std::vector<CUnitMover> movers(1000);
    uint32_t seed = 5;
    for (size_t i = 0; i < commands.size(); ++i) {
        CMoveCommand& command = commands[i];
        // Starts lie in 50 to 449. After 32 steps x is at most 481 and y stays within 18 to 481,
        // so each path keeps inside 512 cells.
        int16_t x = int16_t(NextRandom(seed) % 400 + 50), y = int16_t(NextRandom(seed) % 400 + 50);
        command.SetStand(Centre(x, y), {1, 0, 0}, 0);
        for (int32_t step = 0; step < 32; ++step) {
            // x gains one each step while y changes by −1, 0 or 1, so successive points are
            // neighbours and never repeat.
            x = int16_t(x + 1), y = int16_t(y + int16_t(NextRandom(seed) % 3) - 1);
            command.points.Append({x, y, 512, 0});
        }
        // The end is given in cells, with 0.5 for the middle, unlike Centre, which returns world
        // units.
        command.SetPath(x + 0.5f, y + 0.5f);
        // Comes once the command is complete, since the mover begins on it as it stands.
        movers[i].Begin(command);
    }
    float tick = 0;
    CMoverState out;
    for (auto _ : state) {
        // Runs from 1 to 200, then through 0 again, so the timing covers the movement at many
        // moments instead of one.
        tick = tick >= 200 ? 0 : tick + 1;
        for (size_t i = 0; i < movers.size(); ++i) {
            movers[i].Evaluate(nullptr, commands[i], tick, out);
            benchmark::DoNotOptimize(out.x);
        }
    }
}

// The mean path lengths of both searches over the pairs both reach.
void ComparePaths(const char* name, const std::vector<SPair>& pairs) {
    double requested = 0, plain = 0;
    int32_t both = 0, onlyAStar = 0, onlyRequest = 0;
    for (const SPair& pair : pairs) {
        const float a = PlainAStar(Map(), Walker(), pair), r = RequestedPath(Map(), Walker(), pair);
        // Only pairs that both searches reach enter the means; otherwise the two would average
        // different sets of paths. The rest are counted by which search reached them.
        if (a >= 0 && r >= 0) {
            plain += a, requested += r, ++both;
        } else if (a >= 0) {
            ++onlyAStar;
        } else if (r >= 0) {
            ++onlyRequest;
        }
    }
    // Positive when the requested paths are longer: 206 against 200 cells prints +3.00%. With no
    // common pair the figures print as 0 instead of dividing by zero.
    std::printf("%s: %d pairs reached by both, mean length %.1f against A*'s %.1f cells (%+.2f%%, goal within "
                "3%%); %d reached only by A*, %d only by the request\n",
                name, both, both ? requested / both : 0.0, both ? plain / both : 0.0,
                plain > 0 ? 100.0 * (requested - plain) / plain : 0.0, onlyAStar, onlyRequest);
}

// TEMPORARY comparison dump (not to be committed).
void DumpList(std::FILE* f, const CPathPointList& list) {
    std::fprintf(f, " n%zu", list.Size());
    for (const SPathPoint& p : list) std::fprintf(f, " %d,%d,%u,%u", p.x, p.y, p.speed, p.flags);
}
int Dump(const char* file) {
    std::FILE* f = std::fopen(file, "w");
    CAIMap& map = Map();
    CUnit& unit = Walker();
    uint32_t seed = 4242;
    std::deque<CUnit> others;
    for (int32_t i = 0; i < 300; ++i) {
        CUnit& other = others.emplace_back();
        other.SetPosition(Centre(int32_t(NextRandom(seed) % 500) + 6, int32_t(NextRandom(seed) % 500) + 6));
        map.GetObjectGrid().Insert(&other);
    }
    for (int32_t i = 0; i < 4000; ++i) {
        // Reaches of 30, 400, 120 and 8 cells take turns, mixing near and far goals.
        const int32_t reach = i % 4 == 0 ? 30 : i % 4 == 1 ? 400 : i % 4 == 2 ? 120 : 8;
        SPair p{int32_t(NextRandom(seed) % 500) + 6, int32_t(NextRandom(seed) % 500) + 6, 0, 0};
        // Goals are clamped to the map and not tested for being open, so failed and redirected
        // requests are dumped as well.
        p.gx = std::clamp(p.sx + int32_t(NextRandom(seed) % uint32_t(2 * reach + 1)) - reach, 0, 511);
        p.gy = std::clamp(p.sy + int32_t(NextRandom(seed) % uint32_t(2 * reach + 1)) - reach, 0, 511);
        const float angle = float(NextRandom(seed) % 6283) * 0.001f;
        unit.SetOrientation(CQuaternion::AxisAngle({0, 0, 1}, angle));
        map.GetObjectGrid().Move(&unit, Centre(p.sx, p.sy));
        CMovePlan plan;
        CVector goal = Centre(p.gx, p.gy);
        // Every third goal lies off its cell's centre. Half a cell is 0.25 world units, so shifts
        // of 0.2 and 0.1 stay in the same cell.
        if (i % 3 == 0) goal.x += 0.2f, goal.y -= 0.1f;
        // The last argument cycles through 0, 0.5, 1, 1.5 and 2.
        const bool ok = map.FindPath(unit, goal, plan, 1000000.0f, float(i % 5) * 0.5f);
        std::fprintf(f, "%d %d %d %d %d ok%d fail%u fin%u g%.3f,%.3f s%d", i, p.sx, p.sy, p.gx, p.gy, ok ? 1 : 0,
                     plan.failed, plan.finalSegment, plan.goalX, plan.goalY, plan.smootherResult);
        DumpList(f, plan.command.points);
        DumpList(f, plan.pending);
        std::fprintf(f, "\n");
    }
    std::vector<CMapObject*> found;
    for (int32_t i = 0; i < 4000; ++i) {
        // Runs from −2 to 257.9, a little past the map's 0 to 256 on both sides, to cover queries
        // over the edge.
        const CVector point{float(NextRandom(seed) % 2600) * 0.1f - 2, float(NextRandom(seed) % 2600) * 0.1f - 2, 0};
        const float radius = float(NextRandom(seed) % 400) * 0.1f;
        map.GetObjectGrid().GetObjectsInRadius(point, radius, found);
        std::fprintf(f, "r%d", i);
        for (CMapObject* o : found) std::fprintf(f, " %ld", o == &unit ? -1L : long(static_cast<CUnit*>(o) - &others[0] < 0 ? -2 : 0));
        // Units are written by their index, because addresses differ from run to run and would
        // make two dumps differ.
        for (CMapObject* o : found) for (size_t k = 0; k < others.size(); ++k) if (&others[k] == o) std::fprintf(f, " %zu", k);
        std::fprintf(f, "\n");
        // Every seventh query shifts a unit, and Follow is called for every second one of these:
        // at 0 and 14, not at 7. Later queries thus cover both cases.
        if (i % 7 == 0) {
            CUnit& moved = others[NextRandom(seed) % others.size()];
            moved.SetPosition({moved.GetPosition().x + 3.0f, moved.GetPosition().y + 0.7f, 0});
            if (i % 14 == 0) map.GetObjectGrid().Follow(&moved);
        }
    }
    // These units end with this function while the map lives on, so its grid must not keep
    // pointers to them.
    for (CUnit& other : others) map.GetObjectGrid().Remove(&other);
    std::fclose(f);
    return 0;
}

} // namespace

FASTEST_OF_SEVEN(BM_FindPath);
FASTEST_OF_SEVEN(BM_AStar);
FASTEST_OF_SEVEN(BM_FindPathShort);
FASTEST_OF_SEVEN(BM_AStarShort);
FASTEST_OF_SEVEN(BM_FindPathUnreachable);
FASTEST_OF_SEVEN(BM_AStarUnreachable);
// Times of this group are in microseconds. Both sides of a Ratio are registered with the same
// macro, so their units agree.
FASTEST_OF_SEVEN_US(BM_LeverRebuild);
FASTEST_OF_SEVEN_US(BM_ObjectsInRadius);
FASTEST_OF_SEVEN_US(BM_LinearScan);
FASTEST_OF_SEVEN_US(BM_EvaluateMovers);

int main(int argc, char** argv) {
    // With this variable set, the program writes the dump to the file it names and ends without
    // running a benchmark.
    if (const char* file = std::getenv("ZB_DUMP")) return Dump(file);
    // The comparisons come first and build the map and all three pair lists on the way.
    ComparePaths("Long pairs", LongPairs());
    ComparePaths("Short pairs", ShortPairs());
    ComparePaths("Goals in a walled-in box", BoxPairs());
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    // The slower baseline goes first, so a result above 1 means FindPath wins.
    std::printf("FindPath, 200 pairs 100-400 cells apart: %.1f x faster than plain A* (goal >= 20)\n",
                reporter.Ratio("BM_AStar", "BM_FindPath"));
    std::printf("FindPath, 200 pairs 10-30 cells apart: %.1f x faster than plain A*\n",
                reporter.Ratio("BM_AStarShort", "BM_FindPathShort"));
    std::printf("FindPath, 200 goals in a walled-in box: %.1f x faster than plain A*\n",
                reporter.Ratio("BM_AStarUnreachable", "BM_FindPathUnreachable"));
    // 55 ms is 55,000 microseconds, so dividing by 550 gives percent: 5500 microseconds is 10%.
    std::printf("Lever rebuild of 3 x 3 graph sectors: %.1f us, %.2f%% of the 55 ms tick (goal <= 25%%)\n",
                reporter.Time("BM_LeverRebuild"), reporter.Time("BM_LeverRebuild") / 550.0);
    std::printf("GetObjectsInRadius among 500 units: %.1f x faster than a linear scan (goal >= 10)\n",
                reporter.Ratio("BM_LinearScan", "BM_ObjectsInRadius"));
    std::printf("Evaluate for 1000 moving units: %.1f us, %.3f%% of the 55 ms tick (goal <= 1%%)\n",
                reporter.Time("BM_EvaluateMovers"), reporter.Time("BM_EvaluateMovers") / 550.0);
    return 0;
}
