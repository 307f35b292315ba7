// A frame of full rain around a camera: 6561 columns hashed into drops, transformed
// with the view and clipped into screen triangles, against the client's frame budget
// (goal: at most 4% of a 16.7 ms frame, 60 frames a second) and without a heap allocation once the
// buffers exist. The baseline in the same run is the plain per-point matrix product
// over as many points as the drops have.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "BenchRenderer.h"
#include "CountedAllocations.h"
#include "FastestRuns.h"
#include "effects/Weather.h"
#include "render/Camera.h"

namespace {

constexpr double kFrameMilliseconds = 16.7;
constexpr size_t kPoints = 3 * CWeather::kGridSide * CWeather::kGridSide;

double g_allocationsPerFrame = 0;
double g_vertices = 0;

void BM_PlainPointProduct(benchmark::State& state) {
    PlainMatrixProduct(state, kPoints);
}

void BM_RainFrame(benchmark::State& state) {
    SBenchRenderer bench;
    CTransformLibrary& library = *bench.renderer.GetTransformLibrary();
    // An eye 12 above the ground looking along y tilted 0.6 from level, with a little wind; every
    // column is hashed and transformed whether its drop is in view or not.
    CCamera eye;
    eye.m_localPosition = eye.m_worldPosition = {64, 64, 12};
    eye.m_localOrientation = eye.m_worldOrientation = CQuaternion::AxisAngle({1, 0, 0}, -1.5707963f + 0.6f);
    CMatrix4 view;
    CTransformLibrary::MakeViewMatrix(view, eye);
    library.PushMatrix(view, CTransformLibrary::kStackClip);

    CWeather weather;
    weather.CreateBuffers();
    weather.SetWind({1, 0.5f, 0}, 0.2f);
    weather.SetPrecipitation(CWeather::kRain, 0);
    weather.StepTransition(0);
    float time = 1000;
    weather.PrepareFrame(&bench.renderer, eye, time);
    size_t allocations = 0, frames = 0;
    for (auto _ : state) {
        const size_t before = g_allocations.load(std::memory_order_relaxed);
        time += 0.37f;
        benchmark::DoNotOptimize(weather.PrepareFrame(&bench.renderer, eye, time));
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        ++frames;
    }
    g_allocationsPerFrame = frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0;
    g_vertices = static_cast<double>(weather.GetVertexCount());
    state.counters["drops"] = static_cast<double>(weather.GetPointCount() / 3);
    state.counters["vertices"] = g_vertices;
    state.counters["allocations_per_frame"] = g_allocationsPerFrame;
    library.PopMatrix(CTransformLibrary::kStackClip);
}

FASTEST_OF_SEVEN_US(BM_PlainPointProduct);
FASTEST_OF_SEVEN(BM_RainFrame);

} // namespace

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double rain = reporter.Time("BM_RainFrame");
    const double plain = reporter.Time("BM_PlainPointProduct") / 1000.0;
    if (rain > 0) {
        std::printf("rain over 6561 columns (%.0f vertices drawn): %.3f ms = %.4f of the client frame "
                    "(goal <= 0.04; %.2f of the allowance); %.2f heap allocations per frame (goal 0)\n",
                    g_vertices, rain, rain / kFrameMilliseconds, rain / (0.04 * kFrameMilliseconds),
                    g_allocationsPerFrame);
        if (plain > 0)
            std::printf("  plain matrix product over %zu points: %.3f ms (the frame takes %.1fx that)\n",
                        kPoints, plain, rain / plain);
    }
    return 0;
}
