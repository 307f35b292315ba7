// Animation of 200 figures against the 55 ms server tick: 25 skeletons of 25 nodes, each
// with 8 figures of 300 vertices, played from 60-key tracks with vertex frames. One tick
// advances every player, updates it and adds each figure's vertex offsets into its
// position blocks. Measured apart: the track evaluation, the hierarchy walk (which also
// hands the offsets to the figures), the offsets added into the blocks (only reachable
// through CFigure::TransformBlocks, so the point transform is included), and the whole
// tick. Goal: the whole tick at most 20% of 55 ms; the shares are printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AnimatedFigures.h"
#include "FastestRuns.h"
#include "app/Settings.h"
#include "figures/FigureManager.h"
#include "objects/MapObject.h"
#include "render/TransformLibrary.h"
#include "support/FigWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"

namespace {

using namespace animated_figures;

std::unique_ptr<SScene> g_scene;

SScene* Scene(benchmark::State& state) {
    if (!g_scene) g_scene = std::make_unique<SScene>();
    if (!g_scene->ready) {
        state.SkipWithError("the animated figures did not load");
        return nullptr;
    }
    return g_scene.get();
}

// Every node's track evaluated at the player's time.
void BM_Tracks(benchmark::State& state) {
    SScene* scene = Scene(state);
    if (!scene) return;
    float time = 0;
    for (auto _ : state) {
        time = std::fmod(time + kDelta, static_cast<float>(kKeyCount - 1));
        for (CAnimationSystem2* player : scene->players)
            for (size_t n = 0; n < kNodeCount; ++n)
                if (CAnimationTrack* track = player->GetNode(n)->m_currentTrack) track->Evaluate(time);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFigureCount));
}

// The node poses from the root down, handing each figure its pose and offsets; a new
// time makes the player dirty, and Refresh walks the hierarchy without the tracks.
void BM_Hierarchy(benchmark::State& state) {
    SScene* scene = Scene(state);
    if (!scene) return;
    for (auto _ : state) {
        for (CAnimationSystem2* player : scene->players) {
            player->Advance(kDelta);
            player->Refresh();
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFigureCount));
}

void BM_Offsets(benchmark::State& state) {
    SScene* scene = Scene(state);
    if (!scene) return;
    for (auto _ : state) scene->AddOffsets();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFigureCount));
}

// One tick: Advance, Update (tracks and hierarchy), offsets into the blocks.
void BM_WholeTick(benchmark::State& state) {
    SScene* scene = Scene(state);
    if (!scene) return;
    for (auto _ : state) {
        for (CAnimationSystem2* player : scene->players) {
            player->Advance(kDelta);
            player->Update();
        }
        scene->AddOffsets();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFigureCount));
}

} // namespace

FASTEST_OF_SEVEN(BM_Tracks);
FASTEST_OF_SEVEN(BM_Hierarchy);
FASTEST_OF_SEVEN(BM_Offsets);
FASTEST_OF_SEVEN(BM_WholeTick);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CFastestRunsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    g_scene.reset();
    const double budget = kTickMilliseconds;
    const std::pair<const char*, const char*> parts[] = {
        {"BM_Tracks", "tracks (every node's track evaluated)"},
        {"BM_Hierarchy", "hierarchy (Advance + Refresh: poses and offsets handed to the figures)"},
        {"BM_Offsets", "offsets (added into the blocks, with TransformBlocks' point transform)"},
    };
    for (const auto& [name, label] : parts)
        if (const double ms = reporter.Time(name); ms > 0)
            std::printf("  %s: %.3f ms = %.2f%% of the 55 ms tick\n", label, ms, ms / budget * 100);
    if (const double ms = reporter.Time("BM_WholeTick"); ms > 0)
        std::printf("Animation tick of 200 figures (25 skeletons x 25 nodes, 8 figures each, 300 vertices): "
                    "%.3f ms = "
                    "%.2f%% of the 55 ms tick (goal <= 20%%; %.2f of the allowance)\n",
                    ms, ms / budget * 100, ms / (budget * 0.20));
    return 0;
}
