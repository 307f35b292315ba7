// The interface's share of a battle frame under Mesa's software rasteriser (llvmpipe):
// a new game on the sample data set in an 800 × 600 OpenGL window, its battle screen
// drawn as the game draws it (the world, the panels inside the scene, the overlays
// after it), against the same world drawn alone in the same run. The difference, the
// cost of both interface passes, is held against 10% of the 55 ms tick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "FastestRuns.h"
#include "platform/DebugOutput.h"
#include "support/SampleGameWindow.h"
#include "ui/Interface3D.h"
#include "world/FramePresentation.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr double kShare = 0.10;

struct SBattle {
    std::unique_ptr<CSampleGameWindow> game;
    std::string error;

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
    void BattleFrame() {
        GetInterface3D().Update();
        PresentFrame(false, true);
        Finish();
    }
    void WorldFrame() {
        game->DrawWorldOnly();
        Finish();
    }
};

SBattle& Battle() {
    static SBattle battle;
    return battle;
}

void BM_BattleFrame(benchmark::State& state) {
    SBattle& battle = Battle();
    if (!battle.error.empty()) return state.SkipWithError(battle.error.c_str());
    for (auto _ : state) battle.BattleFrame();
}

void BM_WorldFrame(benchmark::State& state) {
    SBattle& battle = Battle();
    if (!battle.error.empty()) return state.SkipWithError(battle.error.c_str());
    for (auto _ : state) battle.WorldFrame();
}

} // namespace

FASTEST_OF_SEVEN(BM_BattleFrame);
FASTEST_OF_SEVEN(BM_WorldFrame);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double battle = reporter.Time("BM_BattleFrame");
    const double world = reporter.Time("BM_WorldFrame");
    if (battle > 0 && world > 0) {
        const double interface = battle - world;
        std::printf(
            "Battle frame %.2f ms, the world alone %.2f ms: the interface's two passes take %.2f ms = "
            "%.3f of 10%% of the %.0f ms tick (goal <= 1); the frame is %.2f x the world alone\n",
            battle, world, interface, interface / (kTickMs * kShare), kTickMs, battle / world);
    }
    Battle().game.reset();
    return 0;
}
