// The unit server parts in a server tick: 1000 units walking paths (given new points
// as they arrive) against the same units standing, and against the 55 ms tick.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "FastestRuns.h"
#include "WalkingUnits.h"

namespace {

// Times one Step of 1000 units, once with idle units sent walking and once with nobody given
// orders, so that the difference is the cost of walking. The walking run also samples how many
// units are on a path, which main prints to show that the load was real.
constexpr double kTickMs = 55.0;
double g_walkingShare = 0;

void BM_Tick1000UnitsWalking(benchmark::State& state) {
    CWalkingUnits units(1000);
    size_t walking = 0, ticks = 0;
    for (auto _ : state) {
        // Giving orders and counting walkers stay off the clock; only Step is timed.
        state.PauseTiming();
        units.OrderIdle();
        state.ResumeTiming();
        units.Step();
        state.PauseTiming();
        walking += units.Walking();
        ++ticks;
        state.ResumeTiming();
    }
    // 1,900 walkers over 2 ticks give 950 a tick, a share of 0.95.
    g_walkingShare = ticks ? static_cast<double>(walking) / static_cast<double>(ticks) / 1000.0 : 0.0;
}

void BM_Tick1000UnitsStanding(benchmark::State& state) {
    CWalkingUnits units(1000);
    for (auto _ : state) units.Step();
}

} // namespace

FASTEST_OF_SEVEN(BM_Tick1000UnitsWalking);
FASTEST_OF_SEVEN(BM_Tick1000UnitsStanding);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double walking = reporter.Time("BM_Tick1000UnitsWalking");
    if (walking > 0) {
        std::printf(
            "Server tick, 1000 units walking paths (%.0f%% on a path): %.3f ms = %.2f%% of the %.0f ms "
            "tick (goal <= 5%%)\n",
            g_walkingShare * 100, walking, walking / kTickMs * 100, kTickMs);
        std::printf("Walking against standing: %.2f x\n",
                    reporter.Ratio("BM_Tick1000UnitsWalking", "BM_Tick1000UnitsStanding"));
    }
    return 0;
}
