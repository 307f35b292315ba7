// The figure pass of a frame against the 55 ms tick: the 200 animated figures of the
// animation bench, animated, lit every frame and drawn through the client part's lit
// draw into the headless device (goal: at most 20% of the tick). Beside it 1000
// interface figure draws (goal: at most 2 ms, no allocation after the first frame).
// The baseline is a plain per-vertex CMatrix4 product over the figures' vertices.
#include <benchmark/benchmark.h>

#include "AnimatedFigures.h"
#include "BenchRenderer.h"
#include "CountedAllocations.h"
#include "FastestRuns.h"
#include "figures/I3DFigure.h"
#include "platform/GfxDevice.h"
#include "platform/GfxDevice3D.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "render/Material.h"
#include "render/Visualizator.h"

namespace {

using namespace animated_figures;

constexpr size_t kInterfaceFigures = 1000;

void BM_PlainMatrixProduct(benchmark::State& state) {
    PlainMatrixProduct(state, kFigureCount * kVertexCount);
}

// Animate, light and draw every figure once; each figure is scaled into the view and
// some cross its edges.
void BM_FigurePass(benchmark::State& state) {
    SScene scene;
    if (!scene.ready) {
        state.SkipWithError("the animated figures did not load");
        return;
    }
    SBenchRenderer bench;
    bench.renderer.BeginScene();
    std::vector<std::unique_ptr<CFigureClientSpecific>> parts;
    std::vector<CMatrix4> placements;
    uint32_t random = 5;
    for (CFigure* figure : scene.figures) {
        parts.push_back(std::make_unique<CFigureClientSpecific>());
        figure->SetClientPart(parts.back().get());
        CMatrix4 placement;
        placement.At(0, 0) = placement.At(1, 1) = placement.At(2, 2) = 0.01f;
        placement.At(0, 3) = RandomIn(random, -12, 10);
        placement.At(1, 3) = RandomIn(random, -15, 0);
        placement.At(2, 3) = RandomIn(random, 25, 60);
        placements.push_back(placement);
    }
    CMaterial material;
    material.SetDiffuse(1, 1, 1);
    material.SetLighting(1, 1, 1);
    CLight light;
    light.SetPointLight({1, 0.9f, 0.7f, 1}, {0, 5, 20});
    CLight* lights[] = {&light};
    CTransformLibrary& library = *bench.renderer.GetTransformLibrary();
    for (auto _ : state) {
        for (CAnimationSystem2* player : scene.players) {
            player->Advance(kDelta);
            player->Update();
        }
        for (size_t k = 0; k < scene.figures.size(); ++k) {
            CFigure* figure = scene.figures[k];
            figure->SetFlags(figure->GetFlags() & ~CFigure::kFlagLit);
            library.PushMatrix(placements[k], CTransformLibrary::kStackClip);
            library.PushMatrix(placements[k], CTransformLibrary::kStackScreen);
            bench.renderer.DrawFigure(figure, lights, &material, 255, nullptr, nullptr, nullptr);
            library.PopMatrix(CTransformLibrary::kStackClip);
            library.PopMatrix(CTransformLibrary::kStackScreen);
        }
        state.PauseTiming();
        bench.ClearRecords();
        state.ResumeTiming();
    }
    for (CFigure* figure : scene.figures) figure->SetClientPart(nullptr);
    bench.renderer.EndScene();
}

// 1000 interface quads, frames and discs, each with its own tint.
void BM_InterfaceFigures(benchmark::State& state) {
    SBenchRenderer bench;
    bench.renderer.BeginScene();
    std::vector<std::unique_ptr<CI3DFigure>> figures;
    std::vector<std::unique_ptr<CFigureClientSpecific>> parts;
    uint32_t random = 9;
    for (size_t k = 0; k < kInterfaceFigures; ++k) {
        figures.push_back(std::make_unique<CI3DFigure>());
        parts.push_back(std::make_unique<CFigureClientSpecific>());
        CI3DFigure& figure = *figures.back();
        figure.Create();
        figure.SetClientPart(parts.back().get());
        const float x = RandomIn(random, 0, 700), y = RandomIn(random, 0, 500);
        if (k % 3 == 0)
            figure.SetStripFrame(10, 100, x, y, x + 100, y + 80, 6, 0, 0, 256, 16);
        else if (k % 3 == 1)
            figure.SetDisc(10, 100, x + 40, y + 40, 40, 16, 128, 128, 128);
        else
            figure.SetQuad(10, 100, x, y, x + 64, y + 64, 0, 0, 256, 256);
        figure.m_colour[0] = RandomIn(random, 0, 1);
    }
    const auto frame = [&] {
        for (auto& figure : figures) figure->Draw(&bench.renderer);
    };
    frame();
    bench.ClearRecords();
    size_t allocations = 0;
    CDXDirect3DDevice& device = *bench.renderer.GetDevice();
    for (auto _ : state) {
        device.ResetStatistics();
        const size_t before = g_allocations.load(std::memory_order_relaxed);
        frame();
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        state.PauseTiming();
        bench.ClearRecords();
        state.ResumeTiming();
    }
    // The headless device copies each draw's vertices and indices into its records: two
    // allocations a draw call that are the recording device's, not the figures'.
    const double frames = static_cast<double>(state.iterations());
    state.counters["allocations"] = static_cast<double>(allocations) / frames;
    state.counters["recorder copies"] = 2.0 * device.GetStatistics().drawCalls;
    for (auto& figure : figures) figure->SetClientPart(nullptr);
    bench.renderer.EndScene();
}

} // namespace

FASTEST_OF_SEVEN(BM_PlainMatrixProduct);
FASTEST_OF_SEVEN(BM_FigurePass);
FASTEST_OF_SEVEN(BM_InterfaceFigures);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CFastestRunsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (const double ms = reporter.Time("BM_FigurePass"); ms > 0) {
        std::printf(
            "Figure pass of 200 animated figures (animated, lit, drawn): %.3f ms = %.2f%% of the 55 ms tick "
            "(goal <= 20%%; %.2f of the allowance)\n",
            ms, ms / kTickMilliseconds * 100, ms / (kTickMilliseconds * 0.20));
        if (const double plain = reporter.Time("BM_PlainMatrixProduct"); plain > 0)
            std::printf("  plain CMatrix4 product of their vertices: %.3f ms (the pass takes %.2fx that)\n",
                        plain, ms / plain);
    }
    if (const double ms = reporter.Time("BM_InterfaceFigures"); ms > 0)
        std::printf("1000 interface figure draws: %.3f ms (goal <= 2 ms; %.2f of the allowance)\n", ms,
                    ms / 2.0);
    return 0;
}
