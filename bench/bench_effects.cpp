// The sight fog and the sight reveal against the 55 ms tick. The fog: a 200 × 200 mask
// whose seen cells form a disc moving a cell a tick, applied and stepped each tick
// (SetArea then Segment); goal within 5% of the tick. The reveal: the server's coding
// of one 200 × 200 grid and one viewer's decoding of it; goal within 1% of the tick,
// with the bytes sent reported. Baselines: a plain pass over the same mask's bytes
// into a flat alpha array, and a plain copy of the grid's bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FastestRuns.h"
#include "ai/SenseSystem.h"
#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "effects/VisibilityFog.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr int32_t kSide = 200;

double g_fogCells = 0;
double g_revealBytes = 0;

// The mask image of a disc filling the square, its origin moved by `shift` columns.
std::vector<uint8_t> DiscImage(int32_t shift) {
    CMemoryStream image;
    image.WriteInt32(1000 + shift);
    image.WriteInt32(1000);
    image.WriteInt32(kSide);
    image.WriteInt32(kSide);
    std::vector<uint8_t> cells(size_t(kSide) * kSide);
    const float r = kSide / 2.0f;
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            const float dx = static_cast<float>(x) + 0.5f - r, dy = static_cast<float>(y) + 0.5f - r;
            cells[size_t(y) * kSide + size_t(x)] = dx * dx + dy * dy < r * r ? 1 : 0;
        }
    image.WriteBytes(cells);
    return image.ToVector();
}

void LoadMask(CVisibilityMask& mask, std::vector<uint8_t>& image, int32_t shift) {
    const int32_t column = 1000 + shift;
    std::memcpy(image.data(), &column, 4);
    CMemoryStream in(image);
    if (!mask.Load(in)) std::abort(); // the image is built above: a refusal is a fault of the bench
}

void BM_PlainMaskPass(benchmark::State& state) {
    std::vector<uint8_t> image = DiscImage(0);
    std::vector<float> alpha(size_t(kSide) * kSide, 0);
    for (auto _ : state) {
        const uint8_t* cells = image.data() + 16;
        for (size_t i = 0; i < alpha.size(); ++i)
            alpha[i] = cells[i] ? 1.0f - (1.0f - alpha[i]) * 0.5f : alpha[i] * 0.5f;
        benchmark::DoNotOptimize(alpha.data());
    }
}

void BM_FogAreaAndStep(benchmark::State& state) {
    CVisFogManager fogs;
    fogs.Create();
    {
        CObjectRef held(fogs.NewFog());
        auto* fog = static_cast<CVisibilityFog*>(held.Get());
        std::vector<uint8_t> image = DiscImage(0);
        CVisibilityMask mask;
        int32_t shift = 0;
        // Warm up until cells leave as fast as they come.
        for (; shift < 20; ++shift) {
            LoadMask(mask, image, shift);
            fog->SetArea(mask);
            fogs.Segment();
        }
        for (auto _ : state) {
            LoadMask(mask, image, shift++);
            fog->SetArea(mask);
            fogs.Segment();
        }
        g_fogCells = static_cast<double>(fog->GetCells().size());
        state.counters["cells"] = g_fogCells;
    }
    fogs.Destroy();
}

void BM_PlainGridCopy(benchmark::State& state) {
    const std::vector<uint8_t> image = DiscImage(0);
    std::vector<uint8_t> copy(image.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), image.data(), image.size());
        benchmark::DoNotOptimize(copy.data());
    }
}

void BM_RevealCodeAndDecode(benchmark::State& state) {
    CEffectManager maker;
    CEffectShowVisibility server, viewer;
    server.SetManager(&maker);
    viewer.SetManager(&maker);
    server.Create();
    viewer.Create();
    std::vector<uint8_t> image = DiscImage(0);
    LoadMask(server.EditCells(), image, 0);
    for (auto _ : state) {
        server.Encode();
        CMessageStream in(server.GetDeltaSlot().GetBitsB().Bytes());
        if (viewer.Decode(1, in) != 1) state.SkipWithError("the viewer did not take the grid");
    }
    g_revealBytes = static_cast<double>(server.GetDeltaSlot().GetBitsB().Bytes().size());
    state.counters["bytes"] = g_revealBytes;
    server.SetManager(nullptr);
    viewer.SetManager(nullptr);
}

FASTEST_OF_SEVEN_US(BM_PlainMaskPass);
FASTEST_OF_SEVEN_US(BM_FogAreaAndStep);
FASTEST_OF_SEVEN_US(BM_PlainGridCopy);
FASTEST_OF_SEVEN_US(BM_RevealCodeAndDecode);

} // namespace

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    if (const double fog = reporter.Time("BM_FogAreaAndStep") / 1000.0; fog > 0) {
        std::printf(
            "fog SetArea and Segment, 200 x 200 mask moving a cell a tick (%.0f cells): %.3f ms = %.4f "
            "of the tick (goal <= 0.05; %.2f of the allowance)\n",
            g_fogCells, fog, fog / kTickMs, fog / (0.05 * kTickMs));
        if (const double plain = reporter.Time("BM_PlainMaskPass") / 1000.0; plain > 0)
            std::printf("  plain pass over the mask's bytes: %.3f ms (the fog takes %.1fx that)\n", plain,
                        fog / plain);
    }
    if (const double reveal = reporter.Time("BM_RevealCodeAndDecode") / 1000.0; reveal > 0) {
        std::printf(
            "reveal coding and one viewer's decoding, %.0f bytes: %.3f ms = %.4f of the tick (goal <= "
            "0.01; %.2f of the allowance)\n",
            g_revealBytes, reveal, reveal / kTickMs, reveal / (0.01 * kTickMs));
        if (const double plain = reporter.Time("BM_PlainGridCopy") / 1000.0; plain > 0)
            std::printf("  plain copy of the grid: %.4f ms (the reveal takes %.1fx that)\n", plain,
                        reveal / plain);
    }
    return 0;
}
