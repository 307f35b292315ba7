// The noise texture's Update of a 256² frame against the 27.5 ms client frame budget
// (goal: at most 2 %), beside a plain baseline in the same run: one ramp look-up per
// pixel of a single frame, the least any picture of that size costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "FastestRuns.h"
#include "core/IsaacRandom.h"
#include "render/NoiseTexture.h"

namespace {

constexpr uint32_t kSide = 256;
constexpr double kFrameMilliseconds = 27.5;

// Sixty frames a second at speed 2: one build step every few updates, as in the game.
void NoiseUpdate(benchmark::State& state) {
    CIsaacRandom random;
    std::array<uint32_t, CIsaacRandom::kSize> material{};
    for (uint32_t i = 0; i < material.size(); ++i) material[i] = i * 2654435761u + 1;
    random.SeedWithResults(material);
    CNoiseTexture noise(kSide, &random);
    noise.SetAlphaRamp(40, 240, 2.0f);
    noise.Init();
    std::vector<uint16_t> pixels(kSide * kSide);
    for (auto _ : state) {
        noise.Update(pixels, 1.0f / 60);
        benchmark::DoNotOptimize(pixels.data());
    }
}
FASTEST_OF_SEVEN(NoiseUpdate);

void RampLookupBaseline(benchmark::State& state) {
    std::vector<uint8_t> frame(kSide * kSide);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37);
    std::array<uint16_t, 256> ramp{};
    for (uint32_t i = 0; i < 256; ++i) ramp[i] = static_cast<uint16_t>(i * 16 + 0x0FFF);
    std::vector<uint16_t> pixels(kSide * kSide);
    for (auto _ : state) {
        for (size_t i = 0; i < frame.size(); ++i) pixels[i] = ramp[frame[i]];
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
FASTEST_OF_SEVEN(RampLookupBaseline);

} // namespace

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double update = reporter.Time("NoiseUpdate");
    std::printf("noise update: %.4f ms = %.2f %% of the %.1f ms frame (goal <= 2 %%); %.2f x the ramp "
                "look-up baseline\n",
                update, 100.0 * update / kFrameMilliseconds, kFrameMilliseconds,
                reporter.Ratio("NoiseUpdate", "RampLookupBaseline"));
    return 0;
}
