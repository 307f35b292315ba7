// The interface's share of a battle frame under Mesa's software rasteriser (llvmpipe):
// a new game on the sample data set in an 800 × 600 OpenGL window, its battle screen
// drawn as the game draws it (the world, the panels inside the scene, the overlays
// after it), against the same world drawn alone in the same run. The difference, the
// cost of both interface drawing passes, is held against 10% of the 55 ms tick.
//
// The two frames alternate, one pair per iteration, and each kind is reported by its
// median: on a shared machine both meet the same load, and a stalled frame moves
// neither median. The processor time of all the process's threads (the rasteriser's
// included) is reported beside it: the work done, which the machine's load moves less.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ProcessorTime.h"
#include "platform/DebugOutput.h"
#include "support/SampleGameWindow.h"
#include "ui/Interface3D.h"
#include "world/FramePresentation.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr double kShare = 0.10;
constexpr int kFramePairs = 101;

struct SBattle {
    std::unique_ptr<CSampleGameWindow> game;
    std::string error;
    std::vector<double> battleMs;
    std::vector<double> worldMs;
    std::vector<double> battleCpuMs;
    std::vector<double> worldCpuMs;

    SBattle() {
        platform::SetDebugSink([](std::string_view) {});
        game = std::make_unique<CSampleGameWindow>(true);
        error = game->Error();
        if (!error.empty()) return;
        if (!game->StartNewGame()) {
            error = "the battle screen was not set";
            return;
        }
        for (int frame = 0; frame < 10; ++frame) game->Frame();
    }
    // Reading a pixel back waits until the rasteriser has finished the frame.
    void Finish() { game->Gl()->ReadBackBuffer({0, 0, 1, 1}); }
    // Both drawing passes: the screens inside the scene (the world first), then the overlays.
    void BattleFrame() {
        PresentFrame(false, true);
        Finish();
    }
    void WorldFrame() {
        game->DrawWorldOnly();
        Finish();
    }
};

std::unique_ptr<SBattle> g_battle;

SBattle& Battle() {
    if (!g_battle) g_battle = std::make_unique<SBattle>();
    return *g_battle;
}

// The draw's wall time; its processor time is added to cpu.
template <class Draw> double MillisecondsOf(Draw draw, std::vector<double>& cpu) {
    const double cpuStart = ProcessCpuMs();
    const auto start = std::chrono::steady_clock::now();
    draw();
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    cpu.push_back(ProcessCpuMs() - cpuStart);
    return wall;
}

// Reports the battle frame's time; the world-only frame drawn just before it in each
// iteration is kept beside it.
void BM_BattleFrameAndWorldAlone(benchmark::State& state) {
    SBattle& battle = Battle();
    if (!battle.error.empty()) return state.SkipWithError(battle.error.c_str());
    battle.battleMs.clear();
    battle.worldMs.clear();
    battle.battleCpuMs.clear();
    battle.worldCpuMs.clear();
    for (auto _ : state) {
        // The interface steps as in the game between frames; only drawing is timed.
        GetInterface3D().Update();
        battle.worldMs.push_back(MillisecondsOf([&] { battle.WorldFrame(); }, battle.worldCpuMs));
        const double frame = MillisecondsOf([&] { battle.BattleFrame(); }, battle.battleCpuMs);
        battle.battleMs.push_back(frame);
        state.SetIterationTime(frame / 1000.0);
    }
    state.counters["world_alone_median_ms"] = Median(battle.worldMs);
    state.counters["battle_median_ms"] = Median(battle.battleMs);
}

} // namespace

BENCHMARK(BM_BattleFrameAndWorldAlone)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kFramePairs);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_battle && !g_battle->battleMs.empty()) {
        const SBattle& battle = *g_battle;
        const double frame = Median(battle.battleMs);
        const double world = Median(battle.worldMs);
        const double interface = frame - world;
        std::printf("Battle frame %.2f ms, the world alone %.2f ms (medians of %zu alternating frames): the "
                    "interface's two drawing passes take %.2f ms = %.3f of 10%% of the %.0f ms tick (goal <= "
                    "1); the frame is %.2f x the world alone\n",
                    frame, world, battle.battleMs.size(), interface, interface / (kTickMs * kShare), kTickMs,
                    frame / world);
        std::printf(
            "Processor time of all threads: battle frame %.2f ms, the world alone %.2f ms, the interface "
            "%.2f ms\n",
            Median(battle.battleCpuMs), Median(battle.worldCpuMs),
            Median(battle.battleCpuMs) - Median(battle.worldCpuMs));
    }
    g_battle.reset();
    return 0;
}
