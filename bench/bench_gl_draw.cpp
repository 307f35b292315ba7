// The OpenGL device under a virtual display with Mesa's software rasteriser: one frame
// of 200 draws of 100 textured triangles, changing texture, blending and alpha test
// between draws, against the 27.5 ms client frame budget (goal: at most 15 %). The
// baseline in the same run draws the same 20,000 triangles in one call with one
// texture and no state changes; the ratio is the cost of the changes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "FastestRuns.h"
#include "support/GlWindowDevice.h"

using namespace platform;

namespace {

constexpr double kFrameMilliseconds = 27.5;
constexpr uint32_t kDraws = 200;
constexpr uint32_t kTriangles = 100;

struct SVertex {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u, v;
};

CGlWindowDevice* g_setup = nullptr;
std::vector<GfxSurfacePtr> g_textures;

// Small triangles (8 pixels a side) spread over the screen: the cost measured is the
// device's per draw, not the software rasteriser's per pixel.
std::vector<SVertex> Triangles(uint32_t count, uint32_t seed) {
    std::vector<SVertex> vertices;
    uint32_t state = seed;
    for (uint32_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const float x = static_cast<float>(state % 760), y = static_cast<float>((state >> 12) % 560);
        const uint32_t colour = 0xFF000000u | (state & 0x00FFFFFFu);
        vertices.push_back({x, y, 0.5f, 1, colour, 0xFF000000u, 0, 0});
        vertices.push_back({x + 8, y, 0.5f, 1, colour, 0xFF000000u, 1, 0});
        vertices.push_back({x, y + 8, 0.5f, 1, colour, 0xFF000000u, 0, 1});
    }
    return vertices;
}

std::span<const uint8_t> Bytes(const std::vector<SVertex>& vertices) {
    return {reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(SVertex)};
}

// Ends the frame as the window would show it: the read-back waits for the rasteriser.
void FinishFrame(IGfxDevice3D& d3d) {
    d3d.EndScene();
    benchmark::DoNotOptimize(g_setup->gl->ReadBackBuffer({0, 0, 1, 1}));
}

void ChangingDraws(benchmark::State& state) {
    IGfxDevice3D& d3d = *g_setup->device3D;
    std::vector<std::vector<SVertex>> batches;
    for (uint32_t i = 0; i < kDraws; ++i) batches.push_back(Triangles(kTriangles, i + 1));
    for (auto _ : state) {
        d3d.Clear({}, kClearTarget | kClearZBuffer, 0xFF000000u, 1.0f, 0);
        d3d.BeginScene();
        for (uint32_t i = 0; i < kDraws; ++i) {
            d3d.SetTexture(0, g_textures[i % g_textures.size()]);
            d3d.SetRenderState(kRsAlphaBlendEnable, i & 1);
            d3d.SetRenderState(kRsAlphaTestEnable, (i >> 1) & 1);
            d3d.SetTextureStageState(0, kTssColorOp, i % 3 == 0 ? kTopModulate2x : kTopModulate);
            d3d.DrawPrimitive(EPrimitive::TriangleList, kFvfTextured, Bytes(batches[i]), kTriangles * 3, 0);
        }
        FinishFrame(d3d);
    }
}
FASTEST_OF_SEVEN(ChangingDraws);

void OneDrawBaseline(benchmark::State& state) {
    IGfxDevice3D& d3d = *g_setup->device3D;
    std::vector<SVertex> all;
    for (uint32_t i = 0; i < kDraws; ++i) {
        const std::vector<SVertex> batch = Triangles(kTriangles, i + 1);
        all.insert(all.end(), batch.begin(), batch.end());
    }
    d3d.SetTexture(0, g_textures[0]);
    d3d.SetRenderState(kRsAlphaBlendEnable, 0);
    d3d.SetRenderState(kRsAlphaTestEnable, 0);
    d3d.SetTextureStageState(0, kTssColorOp, kTopModulate);
    for (auto _ : state) {
        d3d.Clear({}, kClearTarget | kClearZBuffer, 0xFF000000u, 1.0f, 0);
        d3d.BeginScene();
        d3d.DrawPrimitive(EPrimitive::TriangleList, kFvfTextured, Bytes(all), kDraws * kTriangles * 3, 0);
        FinishFrame(d3d);
    }
}
FASTEST_OF_SEVEN(OneDrawBaseline);

} // namespace

int main(int argc, char** argv) {
    CGlWindowDevice setup;
    std::string error;
    if (!setup.Start(&error)) {
        std::fprintf(stderr, "No OpenGL window for the benchmark: %s\n", error.c_str());
        return 1;
    }
    g_setup = &setup;
    for (uint32_t t = 0; t < 8; ++t) {
        std::vector<uint32_t> pixels(64 * 64);
        for (uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = (i * 2654435761u + t * 977u) & 0xFFFF;
        g_textures.push_back(
            setup.Texture(t % 2 ? EPixelFormat::A4R4G4B4 : EPixelFormat::R5G6B5, 64, 64, pixels));
    }
    setup.device3D->SetRenderState(kRsCullMode, kCullNone);
    setup.device3D->SetRenderState(kRsZEnable, 0);
    setup.device3D->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
    setup.device3D->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
    setup.device3D->SetRenderState(kRsAlphaRef, 100);
    setup.device3D->SetRenderState(kRsAlphaFunc, kCmpGreater);
    CFastestRunsReporter reporter;
    const bool ran = RunFastestRuns(argc, argv, reporter);
    g_textures.clear();
    if (!ran) return 1;
    const double frame = reporter.Time("ChangingDraws");
    std::printf(
        "200 draws of 100 triangles with changes: %.3f ms = %.1f %% of the %.1f ms frame (goal <= 15 %%); "
        "%.2f x one draw of the same triangles\n",
        frame, 100.0 * frame / kFrameMilliseconds, kFrameMilliseconds,
        reporter.Ratio("ChangingDraws", "OneDrawBaseline"));
    return 0;
}
