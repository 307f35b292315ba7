// One frame's drawing through the renderer on the headless device, against the 27.5 ms
// client frame: 300 meshes of 600 vertices (a third crossing the view and clipped),
// 5,000 sprites (half crossing a screen edge) and 20 trails of 50 points, drawn inside a
// begun scene (goal: at most 25% of the frame). The scene's clear is left out: the
// headless device fills its target and depth buffer pixel by pixel, which a display
// device does not. The baseline is a plain per-vertex CMatrix4 product over as many
// vertices as the frame draws.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "BenchRenderer.h"
#include "FastestRuns.h"
#include "app/Settings.h"
#include "platform/GfxDevice.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "render/Visualizator.h"
#include "support/MeshBuilder.h"

namespace {

constexpr double kFrameMilliseconds = 27.5;
constexpr size_t kMeshes = 300;
constexpr size_t kMeshVertices = 600;
constexpr size_t kSprites = 5000;
constexpr size_t kTrails = 20;
constexpr size_t kTrailPoints = 50;
constexpr size_t kFrameVertices = kMeshes * kMeshVertices + 4 * kSprites + kTrails * kTrailPoints;

uint32_t NextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state;
}

float RandomIn(uint32_t& state, float low, float high) {
    return low + (high - low) * static_cast<float>(NextRandom(state) >> 8) / 16777216.0f;
}

// A ribbon-like mesh in camera space, triangles (k, k+1, k+2), drawn clipped when it
// crosses the view.
struct SBenchMesh {
    CMeshBuilder mesh;
    bool crossing = false;

    SBenchMesh(uint32_t& random, bool crosses)
        : mesh(Points(random, crosses), Triangles()), crossing(crosses) {}
    static std::vector<CVector> Points(uint32_t& random, bool crosses) {
        const float depth = RandomIn(random, 20, 80);
        // The view's half-width at that depth is about 0.43 × depth.
        const float centreX = crosses ? 0.43f * depth : RandomIn(random, -0.2f, 0.2f) * depth;
        const float centreY = RandomIn(random, -0.15f, 0.15f) * depth;
        std::vector<CVector> points;
        for (size_t k = 0; k < kMeshVertices; ++k) {
            const float angle = static_cast<float>(k) * 0.05f;
            points.push_back({centreX + std::cos(angle) * 3, centreY + std::sin(angle * 1.3f) * 3,
                              depth + std::sin(angle) * 2});
        }
        return points;
    }
    static std::vector<uint16_t> Triangles() {
        std::vector<uint16_t> indices;
        for (uint16_t k = 0; size_t{k} + 2 < kMeshVertices; ++k)
            indices.insert(indices.end(), {k, static_cast<uint16_t>(k + 1), static_cast<uint16_t>(k + 2)});
        return indices;
    }
    CMeshDrawRecord Record() {
        return mesh.Record(crossing ? kMeshClip | kMeshBoundingRect : kMeshBoundingRect);
    }
};

void BM_PlainMatrixProduct(benchmark::State& state) {
    PlainMatrixProduct(state, kFrameVertices);
}

void BM_DrawFrame(benchmark::State& state) {
    SBenchRenderer bench;
    uint32_t random = 17;
    std::vector<SBenchMesh> meshes;
    for (size_t m = 0; m < kMeshes; ++m) meshes.emplace_back(random, m % 3 == 0);
    std::vector<SSpriteCentre> centres(kSprites);
    for (size_t k = 0; k < kSprites; ++k) {
        const float depth = RandomIn(random, 10, 60);
        // Half sit on the left or right edge of the view.
        const float x = k % 2 ? (k % 4 == 1 ? -0.43f : 0.43f) * depth : RandomIn(random, -0.3f, 0.3f) * depth;
        centres[k] = {x, RandomIn(random, -0.2f, 0.2f) * depth, depth, 0.5f};
    }
    const SSpriteTextureRect rect{0, 0, 1, 1};
    const std::vector<SSpriteLook> looks(kSprites, SSpriteLook{0xFFFFFFFFu, &rect});
    std::vector<std::vector<STLPosition>> trails(kTrails);
    for (std::vector<STLPosition>& trail : trails) {
        const float depth = RandomIn(random, 10, 40);
        for (size_t k = 0; k < kTrailPoints; ++k)
            trail.push_back({-0.6f * depth + 0.025f * depth * k, std::sin(0.3f * k) * 2, depth, 1});
    }
    CD3DVisualizator& renderer = bench.renderer;
    CDXDirect3DDevice& device = *renderer.GetDevice();
    renderer.BeginScene();
    for (auto _ : state) {
        device.ResetStatistics();
        for (SBenchMesh& mesh : meshes) device.DrawMesh(mesh.Record());
        renderer.DrawSprites(true, centres, looks);
        for (const std::vector<STLPosition>& trail : trails)
            renderer.DrawTrail(trail, 0.3f, 1, 1.0f, 0, 0.25f);
    }
    state.counters["draws"] = static_cast<double>(device.GetStatistics().drawCalls);
    state.counters["triangles"] = static_cast<double>(device.GetStatistics().triangles);
    renderer.EndScene();
}

} // namespace

FASTEST_OF_SEVEN(BM_PlainMatrixProduct);
FASTEST_OF_SEVEN(BM_DrawFrame);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CFastestRunsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (const double ms = reporter.Time("BM_DrawFrame"); ms > 0) {
        std::printf("Drawing 300 meshes, 5,000 sprites and 20 trails: %.3f ms = %.2f%% of the 27.5 ms frame "
                    "(goal <= 25%%; %.2f of the allowance)\n",
                    ms, ms / kFrameMilliseconds * 100, ms / (kFrameMilliseconds * 0.25));
        if (const double plain = reporter.Time("BM_PlainMatrixProduct"); plain > 0)
            std::printf(
                "  plain CMatrix4 product of as many vertices: %.3f ms (the frame takes %.2fx that)\n", plain,
                ms / plain);
    }
    return 0;
}
