// A full frame of the sample zone drawn by the client world (sky, both terrain passes,
// its objects, effects) through the OpenGL device under a virtual display with Mesa's
// software rasteriser, 800 × 600, then Present (goal: at most 27.5 ms, half of the
// 55 ms tick). The baseline in the same run is an empty frame: begin, end and Present.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <numbers>

#include "FastestRuns.h"
#include "platform/DebugOutput.h"
#include "platform/GlDevice.h"
#include "render/DirectDraw.h"
#include "support/DrawnZone.h"
#include "support/XvfbDisplay.h"

namespace {

constexpr double kTickMs = 55.0;

struct SScene {
    CXvfbDisplay xvfb;
    platform::CGlGfxBackend backend;
    platform::CScopedGfxBackend scoped{backend};
    std::unique_ptr<CDrawnZone> zone;
    std::string error;

    SScene() {
        platform::SetDebugSink([](std::string_view) {});
        if (!xvfb.Ok()) {
            error = xvfb.Error();
            return;
        }
        zone = std::make_unique<CDrawnZone>(CDrawnZone::SOptions{
            .width = 800, .height = 600, .colorDepth = 32, .openGl = true, .focusCentre = true});
        error = zone->Error();
        if (!error.empty()) return;
        zone->Client().SetTimeOfDay(12);
        // The flattest pitch the player may take shows the most of the zone and the sky.
        CCamera& camera = zone->Camera();
        camera.SetPitch(GetSettings().cameraDefaultMinPitch * std::numbers::pi_v<float> / 180);
        for (int step = 0; step < 40; ++step) camera.Update(1);
    }
    void Frame(bool full) {
        CVisualizator& renderer = zone->Renderer();
        if (full) {
            zone->Frame();
        } else {
            renderer.BeginScene();
            renderer.EndScene();
        }
        renderer.GetDirectDraw()->Present();
    }
};

SScene& Scene() {
    static SScene scene;
    return scene;
}

void BM_ZoneFrame(benchmark::State& state) {
    SScene& scene = Scene();
    if (!scene.error.empty()) return state.SkipWithError(scene.error.c_str());
    for (auto _ : state) scene.Frame(true);
}

void BM_EmptyFrame(benchmark::State& state) {
    SScene& scene = Scene();
    if (!scene.error.empty()) return state.SkipWithError(scene.error.c_str());
    for (auto _ : state) scene.Frame(false);
}

} // namespace

FASTEST_OF_SEVEN(BM_ZoneFrame);
FASTEST_OF_SEVEN(BM_EmptyFrame);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    if (const double frame = reporter.Time("BM_ZoneFrame"); frame > 0)
        std::printf("client zone frame: %.2f ms = %.1f%% of a 55 ms tick (goal <= 50%%); %.1f x an empty frame\n",
                    frame, frame / kTickMs * 100, reporter.Ratio("BM_ZoneFrame", "BM_EmptyFrame"));
    return 0;
}
