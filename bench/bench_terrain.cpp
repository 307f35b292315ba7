// Terrain work against the client's budgets: loading and meshing the 9 sectors that
// enter the view in one step (goal: at most 10% of the 27.5 ms client frame), and
// 10,000 ground-height queries over cached sectors (goal: at most 2% of the 55 ms
// tick). Beside them run plain baselines in the same run: copying the 9 sector
// entries' bytes, and 10,000 bilinear look-ups in a float grid of the same size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FastestRuns.h"
#include "core/ResourceArchive.h"
#include "platform/DebugOutput.h"
#include "render/Terrain.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"

namespace {

constexpr double kFrameMilliseconds = 27.5;
constexpr double kTickMilliseconds = 55.0;
constexpr int kSectors = 16;
constexpr int kQueries = 10000;

// A 16 × 16-sector zone of the sample's hills with water in every sector, so that
// each sector carries both layers (the largest entries).
struct SZone {
    // Builds the test zone before anything is timed: debug output goes to a sink that discards it,
    // the zone is written as an archive into the temporary directory, and the terrain loads it
    // from there. A failed load ends the program, because none of the terrain figures would mean
    // anything without the map.
    SZone() {
        platform::SetDebugSink([](std::string_view) {});
        CTerrainMapWriter map = SampleZoneMap();
        map.columns = map.rows = kSectors;
        MakeTerrainZone("bench", map, [](int column, int row) {
            // The remainders pick one of four sample sectors, repeated over the whole zone: column
            // 5, row 4 takes sample sector (2, 1).
            CTerrainSectorWriter sector = SampleZoneSector(1 + column % 2, 1 + row % 2);
            return sector;
        }).WriteTo(dir / "bench.mpr");
        terrain.Create();
        if (!terrain.LoadMap((dir / "bench.mpr").string().c_str(), "", false)) std::abort();
    }
    // Declared before the terrain, so it is destroyed after the terrain that loaded its archive.
    CTempDir dir;
    CTerrain terrain;
};

// Built at the first call and shared by the benchmarks that call it, so cached sectors and the use
// stamp carry over from one to the next. They call it ahead of their timed loops, which keeps the
// building out of the figures.
SZone& Zone() {
    static SZone zone;
    return zone;
}

// A linear congruential step that wraps modulo 2^32. The same seed gives the same sequence, so
// runs are comparable; a seed of 5 gives 1022226848 first.
uint32_t Next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state;
}

void BM_LoadAndMeshNineSectors(benchmark::State& state) {
    CTerrain& terrain = Zone().terrain;
    // Continues from the terrain's current stamp, because the zone outlives this function and the
    // benchmark library may call it several times.
    int32_t stamp = terrain.GetUseStamp();
    int block = 0;
    for (auto _ : state) {
        // Every sector cached before is stale now and its object is reused.
        stamp += CTerrain::kStaleTicks + 1;
        terrain.SetUseStamp(stamp);
        // Walks a 5 × 5 grid of blocks, each 3 × 3 sectors, and starts over after 25. Block 7
        // gives x = 6, y = 3, which is columns 6 to 8 and rows 3 to 5. The last block starts at 12
        // and ends at sector 14, inside the 16 of the zone.
        const int x = 3 * (block % 5), y = 3 * ((block / 5) % 5);
        ++block;
        for (int r = y; r < y + 3; ++r) {
            for (int c = x; c < x + 3; ++c) benchmark::DoNotOptimize(terrain.GetSector(c, r, 2, true));
        }
    }
}

void BM_CopyNineSectorEntries(benchmark::State& state) {
    CMappedResource* archive = Zone().terrain.GetArchive();
    // Allocated once outside the loop, so that the baseline times only finding and copying the
    // entries.
    std::vector<uint8_t> copy(STerrainSectorFile::SizeForFlags(1));
    int block = 0;
    for (auto _ : state) {
        const int x = 3 * (block % 5), y = 3 * ((block / 5) % 5);
        ++block;
        for (int r = y; r < y + 3; ++r) {
            for (int c = x; c < x + 3; ++c) {
                uint32_t size = 0;
                const uint8_t* bytes = archive->GetResource(TerrainSectorEntryName("bench", c, r), &size);
                // The smaller of the two sizes bounds the copy, so an entry larger than the buffer
                // is cut short instead of overrunning it.
                std::memcpy(copy.data(), bytes, std::min<size_t>(size, copy.size()));
                // Makes the compiler treat the copied bytes as read; otherwise it could drop a
                // copy that the next one overwrites.
                benchmark::ClobberMemory();
            }
        }
    }
}

// The fixed seed gives GetHeight and the bilinear baseline the same points, so their ratio
// compares equal work.
std::vector<std::pair<float, float>> QueryPoints() {
    std::vector<std::pair<float, float>> points;
    uint32_t seed = 5;
    for (int i = 0; i < kQueries; ++i) {
        // Coordinates run from 5 to 504.999 in steps of 0.001, which keeps them off the zone's
        // edges. The first one is 1022226848 % 500000 = 226848, so 226.848 + 5 = 231.848.
        const float x = static_cast<float>(Next(seed) % 500000) / 1000.0f + 5;
        const float y = static_cast<float>(Next(seed) % 500000) / 1000.0f + 5;
        points.emplace_back(x, y);
    }
    return points;
}

void BM_TenThousandHeights(benchmark::State& state) {
    CTerrain& terrain = Zone().terrain;
    const std::vector<std::pair<float, float>> points = QueryPoints();
    for (const auto& [x, y] : points) terrain.GetHeight(x, y, 0); // every sector cached
    for (auto _ : state) {
        float sum = 0;
        for (const auto& [x, y] : points) sum += terrain.GetHeight(x, y, 0);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_TenThousandBilinearLookups(benchmark::State& state) {
    // 32 cells a sector need one more grid point than cells: 32 × 16 + 1 = 513 a side. The highest
    // cell index of a query is 504, so its right and lower neighbours are still in the grid.
    const int side = 32 * kSectors + 1;
    std::vector<float> grid(static_cast<size_t>(side) * side);
    uint32_t seed = 9;
    // Takes the upper 16 bits, as the low bits of this generator repeat after a few steps. Heights
    // lie between 0 and 65.535.
    for (float& h : grid) h = static_cast<float>(Next(seed) >> 16) / 1000.0f;
    const std::vector<std::pair<float, float>> points = QueryPoints();
    for (auto _ : state) {
        float sum = 0;
        for (const auto& [x, y] : points) {
            const int i = static_cast<int>(x), j = static_cast<int>(y);
            const float fx = x - static_cast<float>(i), fy = y - static_cast<float>(j);
            // Points at the cell's first corner; row[1] is the next point in x and row[side] the
            // next in y. With top corners 2 and 4, bottom corners 6 and 8, fx = 0.25 and fy = 0.5,
            // top is 2.5, bottom 6.5 and the height 4.5.
            const float* row = &grid[static_cast<size_t>(j) * side + static_cast<size_t>(i)];
            const float top = row[0] + (row[1] - row[0]) * fx;
            const float bottom = row[side] + (row[side + 1] - row[side]) * fx;
            sum += top + (bottom - top) * fy;
        }
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

FASTEST_OF_SEVEN(BM_LoadAndMeshNineSectors);
FASTEST_OF_SEVEN(BM_CopyNineSectorEntries);
FASTEST_OF_SEVEN(BM_TenThousandHeights);
FASTEST_OF_SEVEN(BM_TenThousandBilinearLookups);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    // A line is printed only for a positive time. The share is of the client frame: 2.75 ms would
    // be exactly 10%.
    if (const double load = reporter.Time("BM_LoadAndMeshNineSectors"); load > 0)
        std::printf("9 sectors loaded and meshed: %.3f ms = %.1f%% of a 27.5 ms frame (goal <= 10%%); "
                    "%.1f x copying their entries\n",
                    load, load / kFrameMilliseconds * 100,
                    reporter.Ratio("BM_LoadAndMeshNineSectors", "BM_CopyNineSectorEntries"));
    if (const double heights = reporter.Time("BM_TenThousandHeights"); heights > 0)
        std::printf(
            "10,000 GetHeight: %.3f ms = %.2f%% of a 55 ms tick (goal <= 2%%); %.1f x bilinear look-ups\n",
            heights, heights / kTickMilliseconds * 100,
            reporter.Ratio("BM_TenThousandHeights", "BM_TenThousandBilinearLookups"));
    return 0;
}
