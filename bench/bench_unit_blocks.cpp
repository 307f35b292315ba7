// The replicated state of 200 walking units: the bytes of the changed blocks each
// tick against the bytes of their full images (goal: at most 10%), and the time of
// the changed packs against the full packs.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "FastestRuns.h"
#include "WalkingUnits.h"

namespace {

double g_changedBytes = 0, g_fullBytes = 0;

void BM_ChangedBlocks200Units(benchmark::State& state) {
    CWalkingUnits units(200);
    size_t bytes = 0, ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        units.OrderIdle();
        units.Step();
        state.ResumeTiming();
        size_t tick = 0;
        // As the world does: only objects marked changed are packed and sent.
        for (CUnit* unit : units.Units()) {
            if (!(unit->GetFlags() & CMapObject::kFlagChanged)) continue;
            unit->PackChangedState();
            tick += unit->GetReplication().GetOutput2().GetSize();
        }
        bytes += tick;
        ++ticks;
    }
    g_changedBytes = ticks ? static_cast<double>(bytes) / static_cast<double>(ticks) : 0.0;
}

void BM_FullImages200Units(benchmark::State& state) {
    CWalkingUnits units(200);
    for (int i = 0; i < 20; ++i) {
        units.OrderIdle();
        units.Step();
    }
    size_t bytes = 0, rounds = 0;
    for (auto _ : state) {
        size_t all = 0;
        for (CUnit* unit : units.Units()) {
            for (int32_t block = 0; block < CUnit::kUnitStateBlocks; ++block) unit->MarkChanged(block);
            unit->PackChangedState();
            all += unit->GetReplication().GetOutput2().GetSize();
        }
        bytes += all;
        ++rounds;
    }
    g_fullBytes = rounds ? static_cast<double>(bytes) / static_cast<double>(rounds) : 0.0;
}

} // namespace

FASTEST_OF_SEVEN_US(BM_ChangedBlocks200Units);
FASTEST_OF_SEVEN_US(BM_FullImages200Units);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    if (g_fullBytes > 0)
        std::printf(
            "200 walking units: %.0f changed-block bytes a tick against %.0f full-image bytes: %.1f%% "
            "(goal <= 10%%)\n",
            g_changedBytes, g_fullBytes, g_changedBytes / g_fullBytes * 100);
    std::printf("Changed packs against full packs: %.2f x\n",
                reporter.Ratio("BM_ChangedBlocks200Units", "BM_FullImages200Units"));
    return 0;
}
