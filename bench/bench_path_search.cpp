// The two searches every path is made of.
//   Local search: set-up, run and release over a 29 × 29-cell box, in an open and in a
//   cluttered window, against a plain binary-heap Dijkstra over the same box and step
//   costs. Goal: at least 2× faster, as the median of paired batches (below).
//   Sector search: one search across a zone of 16 × 16 terrain sectors (128 × 128 graph
//   sectors), seeding both sides with local searches. Goal: at most 1% of the 55 ms tick.
//   Box costs: the two box searches of a sector path request, for following their cost.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <string>
#include <vector>

#include "FastestRuns.h"
#include "PlainPaths.h"
#include "ProcessorTime.h"
#include "ai/AIMap.h"

namespace {

constexpr int32_t kClass = 3;
constexpr int32_t kSearchesPerRun = 100;
constexpr int32_t kBox = 28;

// A 128 × 128 map; cluttered: rolling heights and blobs of blocking spans.
CAIMap& Window(bool cluttered) {
    static CAIMap maps[2];
    CAIMap& map = maps[cluttered ? 1 : 0];
    if (map.IsReady()) return map;
    std::vector<uint16_t> heights(128 * 128, 100);
    if (cluttered) {
        for (int32_t y = 0; y < 128; ++y)
            for (int32_t x = 0; x < 128; ++x)
                heights[size_t(y * 128 + x)] = uint16_t(100 + (x * 3 + y * 5) % 4);
    }
    map.SetCells(128, 128, heights, 10.0f);
    if (cluttered) {
        uint32_t seed = 12345;
        for (int32_t blob = 0; blob < 120; ++blob) {
            seed = seed * 1103515245u + 12345u;
            const int32_t bx = 40 + int32_t(seed >> 8) % 48, by = 40 + int32_t(seed >> 16) % 48;
            for (int32_t y = by; y < by + 3; ++y)
                for (int32_t x = bx; x < bx + 2; ++x)
                    map.SetObstacleWord(x, y, AIObstacle::SingleSpan(0, 0, 0, 1023));
        }
        map.SetObstacleWord(64, 64, AIObstacle::kNoSpan);
        map.RebuildPassability(0, 127, 0, 127);
    }
    return map;
}

// The baseline: Dijkstra with a binary heap, charging the same steps as the local search.
std::vector<int32_t> PlainDijkstra(const CAIMap& map, int32_t x0, int32_t y0, int32_t startX,
                                   int32_t startY) {
    constexpr int32_t side = kBox + 1;
    CMoveProfile profile;
    map.FillMoveProfile(kClass, profile);
    const uint8_t limit = CAIMap::GetClassPresenceLimit(kClass);
    std::vector<int32_t> cost(side * side, CLocalSearch::kUnreached);
    std::vector<uint8_t> done(side * side, 0);
    using Entry = std::pair<int32_t, int32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    const int32_t start = (startY - y0) * side + (startX - x0);
    cost[size_t(start)] = 0;
    queue.push({0, start});
    while (!queue.empty()) {
        const auto [c, at] = queue.top();
        queue.pop();
        if (done[size_t(at)]) continue;
        done[size_t(at)] = 1;
        const int32_t cx = x0 + at % side, cy = y0 + at / side;
        const CAICell& from = map.Cell(cx, cy);
        for (int32_t d = 1; d <= 8; ++d) {
            const int32_t nx = cx + kDirectionDx[size_t(d)], ny = cy + kDirectionDy[size_t(d)];
            if (nx < x0 || ny < y0 || nx > x0 + kBox || ny > y0 + kBox) continue;
            const int32_t step = PlainStepCost(profile, limit, from, map.Cell(nx, ny), d);
            if (step < 0) continue;
            const int32_t index = (ny - y0) * side + (nx - x0);
            if (c + step < cost[size_t(index)]) {
                cost[size_t(index)] = c + step;
                queue.push({c + step, index});
            }
        }
    }
    return cost;
}

void CheckSameCosts(bool cluttered) {
    CAIMap& map = Window(cluttered);
    CLocalSearch& search = map.GetForwardSearch();
    search.SetUpBox(kClass, 50, 50, 50 + kBox, 50 + kBox, 64, 64);
    search.Run();
    const std::vector<int32_t> plain = PlainDijkstra(map, 50, 50, 64, 64);
    for (int32_t y = 0; y <= kBox; ++y)
        for (int32_t x = 0; x <= kBox; ++x)
            if (search.CostAt(50 + x, 50 + y) != plain[size_t(y * (kBox + 1) + x)]) {
                std::fprintf(stderr, "the searches disagree at %d, %d\n", x, y);
                std::exit(1);
            }
    search.Release();
}

void LocalSearches(bool cluttered) {
    CLocalSearch& search = Window(cluttered).GetForwardSearch();
    for (int32_t i = 0; i < kSearchesPerRun; ++i) {
        search.SetUpBox(kClass, 50, 50, 50 + kBox, 50 + kBox, 60 + i % 8, 64);
        search.Run();
        benchmark::DoNotOptimize(search.CostAt(50, 50));
        search.Release();
    }
}

void Dijkstras(bool cluttered) {
    const CAIMap& map = Window(cluttered);
    for (int32_t i = 0; i < kSearchesPerRun; ++i)
        benchmark::DoNotOptimize(PlainDijkstra(map, 50, 50, 60 + i % 8, 64));
}

void LocalSearch(benchmark::State& state, bool cluttered) {
    for (auto _ : state) LocalSearches(cluttered);
}

void Dijkstra(benchmark::State& state, bool cluttered) {
    for (auto _ : state) Dijkstras(cluttered);
}

// How many times faster the local searches are: the median over pairs of batches, each
// pair a batch of both run one right after the other (in turn which first) and timed in
// processor time, so both halves of a pair meet the same load of a shared machine.
// Separate runs of each meet different loads and their ratio moves with them.
double PairedRatio(bool cluttered) {
    constexpr int32_t kPairs = 41;
    const auto timed = [](auto run) {
        const double start = ProcessCpuMs();
        run();
        return ProcessCpuMs() - start;
    };
    const auto local = [cluttered] { LocalSearches(cluttered); };
    const auto plain = [cluttered] { Dijkstras(cluttered); };
    std::vector<double> ratios;
    for (int32_t pair = 0; pair < kPairs; ++pair) {
        double localMs = 0, plainMs = 0;
        if (pair % 2 == 0) {
            localMs = timed(local);
            plainMs = timed(plain);
        } else {
            plainMs = timed(plain);
            localMs = timed(local);
        }
        if (localMs > 0) ratios.push_back(plainMs / localMs);
    }
    return Median(ratios);
}

void BM_LocalSearchOpen(benchmark::State& state) {
    LocalSearch(state, false);
}
void BM_DijkstraOpen(benchmark::State& state) {
    Dijkstra(state, false);
}
void BM_LocalSearchCluttered(benchmark::State& state) {
    LocalSearch(state, true);
}
void BM_DijkstraCluttered(benchmark::State& state) {
    Dijkstra(state, true);
}

CAIMap& Zone() {
    static CAIMap map;
    if (map.IsReady()) return map;
    LoadHillZone(map, 16, 16, 7);
    map.GetPathSearch().Build();
    return map;
}

void BM_SectorSearch(benchmark::State& state) {
    CAIPathSearch& search = Zone().GetPathSearch();
    CPathPointList path;
    int64_t found = 0;
    for (auto _ : state) found += search.Search(kClass, 40, 44, 980, 990, path, {}) ? 1 : 0;
    state.counters["found"] = double(found) / double(state.iterations());
    state.counters["sectors"] = double(path.Size());
}

// The box searches that seed the sector search and mark a goal's reach: from cells of a
// hilly zone, one run in mode 0 until nine cells spread over the box are settled and one
// full run in mode 1.
void BM_BoxCosts(benchmark::State& state) {
    const CAIMap& map = Zone();
    CBoxCosts box;
    std::array<std::pair<int32_t, int32_t>, 9> targets{};
    int64_t settled = 0;
    int32_t i = 0;
    for (auto _ : state) {
        const int32_t x0 = 200 + 8 * (i % 16), y0 = 300 + 8 * (i / 16 % 16);
        ++i;
        for (int32_t t = 0; t < 9; ++t) targets[size_t(t)] = {x0 + 4 + 8 * (t % 3), y0 + 4 + 8 * (t / 3)};
        if (box.Begin(map, kClass, 0, x0, y0, x0 + 12, y0 + 11)) box.RunUntilSettled(targets.data(), 9);
        settled += box.CostAt(x0 + 20, y0 + 20) != CBoxCosts::kUnreached;
        if (box.Begin(map, kClass, 1, x0, y0, x0 + 11, y0 + 12)) box.Run();
        settled += box.CostAt(x0 + 20, y0 + 20) != CBoxCosts::kUnreached;
    }
    benchmark::DoNotOptimize(settled);
}

} // namespace

FASTEST_OF_SEVEN_US(BM_BoxCosts);
FASTEST_OF_SEVEN_US(BM_LocalSearchOpen);
FASTEST_OF_SEVEN_US(BM_DijkstraOpen);
FASTEST_OF_SEVEN_US(BM_LocalSearchCluttered);
FASTEST_OF_SEVEN_US(BM_DijkstraCluttered);
FASTEST_OF_SEVEN_US(BM_SectorSearch);

int main(int argc, char** argv) {
    CheckSameCosts(false);
    CheckSameCosts(true);
    Zone();
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    for (const bool cluttered : {false, true}) {
        const char* window = cluttered ? "cluttered" : "open";
        std::printf(
            "Local search, %s window: %.2f x faster than a binary-heap Dijkstra (goal >= 2), median of "
            "paired batches; fastest runs apart %.2f x\n",
            window, PairedRatio(cluttered),
            cluttered ? reporter.Ratio("BM_DijkstraCluttered", "BM_LocalSearchCluttered")
                      : reporter.Ratio("BM_DijkstraOpen", "BM_LocalSearchOpen"));
    }
    if (const double us = reporter.Time("BM_SectorSearch"); us > 0)
        std::printf("Sector search over 128 x 128 sectors: %.1f us, %.3f%% of the 55 ms tick (goal <= 1%%)\n",
                    us, us / 550.0);
    return 0;
}
