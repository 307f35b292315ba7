// The graphics processor's hot paths against plain baselines in the same run:
// ConvertRow of a 1024² ARGB picture against a per-pixel FromARGB loop, and DecodeDXT
// of a 1024² DXT1 mip chain against the 55 ms game tick. The ratios are printed at
// the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "FastestRuns.h"
#include "render/GraphicsProcessor.h"
#include "render/MmpPicture.h"

namespace {

// Tied to the literal 11 in DxtChain: halving 1024 down to 1 gives 11 levels, so a new side needs
// a new level count there.
constexpr uint32_t kSide = 1024;
// In seconds because the tick_share counter works in seconds; main multiplies by 1000 to compare
// with milliseconds. A chain decoded in 5.5 ms gives a tick_share of 0.1.
constexpr double kTickSeconds = 0.055;

// The 13 words of a decoded pixel format and its FromARGB, as texture code converts
// pixel by pixel. Kept out of line like the pixel-format class's own operation.
struct SPixelFormat {
    // One reserved word and four groups of mask, bits and shift, in the order alpha, red, green,
    // blue. The constants below are filled by position, so reordering fields would silently change
    // their meaning.
    uint32_t reserved = 0;
    uint32_t alphaMask, alphaBits, alphaShift;
    uint32_t redMask, redBits, redShift;
    uint32_t greenMask, greenBits, greenShift;
    uint32_t blueMask, blueBits, blueShift;
};

// Alpha has 0 bits in this format, so Place returns 0 for it and the source's alpha is dropped.
// Red takes bits 11 to 15, green 5 to 10 and blue 0 to 4.
constexpr SPixelFormat kFormat565 = {0, 0, 0, 0, 0xF800, 5, 11, 0x07E0, 6, 5, 0x001F, 5, 0};
constexpr SPixelFormat kFormat4444 = {0, 0xF000, 4, 12, 0x0F00, 4, 8, 0x00F0, 4, 4, 0x000F, 4, 0};

// Keeps the channel's top bits by truncation, without rounding, and moves them into position: 0xFF
// with 5 bits and shift 11 becomes 0x1F, then 0xF800. The channel must fit in 8 bits and bits must
// not exceed 8, or the unsigned subtraction wraps and the shift is undefined.
uint32_t Place(uint32_t channel, uint32_t bits, uint32_t shift) {
    return bits ? (channel >> (8 - bits)) << shift : 0;
}

__attribute__((noinline)) uint32_t FromARGB(const SPixelFormat& format, uint32_t argb) {
    // Alpha needs no mask because the shift by 24 leaves just its 8 bits. For 0xFF8040C0 the 565
    // format gives 0x8000 | 0x0200 | 0x0018 = 0x8218, and 4444 gives 0xF84C. The masks in the
    // format are not consulted.
    return Place(argb >> 24, format.alphaBits, format.alphaShift) |
           Place((argb >> 16) & 0xFF, format.redBits, format.redShift) |
           Place((argb >> 8) & 0xFF, format.greenBits, format.greenShift) |
           Place(argb & 0xFF, format.blueBits, format.blueShift);
}

// Built on first use from a fixed seed and then shared, so ConvertRow and the FromARGB loop
// convert the same 1,048,576 pixels.
const std::vector<uint32_t>& Picture() {
    static const std::vector<uint32_t> picture = [] {
        std::vector<uint32_t> pixels(size_t{kSide} * kSide);
        uint32_t state = 99;
        for (uint32_t& p : pixels) {
            state = state * 1664525u + 1013904223u;
            p = state;
        }
        return pixels;
    }();
    return picture;
}

// A 1024² DXT1 picture with all 11 levels, blocks of varied colours and indices.
const std::vector<uint8_t>& DxtChain() {
    static const std::vector<uint8_t> file = [] {
        // The header decides how many bytes the loop below generates: it asks for each level's
        // size in turn and appends the levels back to back, starting with level 0.
        const SMmpHeader header = MakeMmpHeader(kMmpFormatDXT1, kSide, kSide, 11);
        std::vector<uint8_t> data;
        uint32_t state = 7;
        for (uint32_t k = 0; k < GetMmpLevelCount(header); ++k)
            for (uint64_t i = 0; i < GetMmpLevelSize(header, k); ++i) {
                state = state * 1664525u + 1013904223u;
                // Takes the top byte because the high bits of such a generator have the longest
                // period; the lowest byte would repeat after 256 steps.
                data.push_back(static_cast<uint8_t>(state >> 24));
            }
        return BuildMmpPicture(header, {}, data);
    }();
    return file;
}

// Converts the whole picture one row per call, with code choosing the target layout. The surface
// is allocated before the loop, so its allocation is not timed.
void ConvertRows(benchmark::State& state, int code) {
    const std::vector<uint32_t>& picture = Picture();
    std::vector<uint16_t> surface(picture.size());
    const CGraphicsProcessor& processor = GetGraphicsProcessor();
    for (auto _ : state) {
        // Rows are packed without padding, so row y starts y * 1024 pixels in on both sides: row 3
        // begins at 3072.
        for (uint32_t y = 0; y < kSide; ++y)
            processor.ConvertRow(std::span<uint16_t>(surface).subspan(size_t{y} * kSide, kSide),
                                 std::span<const uint32_t>(picture).subspan(size_t{y} * kSide, kSide), code,
                                 kSide);
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(picture.size()));
}

// The baseline converts the same picture into a surface of the same size, so its time per
// iteration can be divided directly by that of ConvertRows.
void FromARGBLoop(benchmark::State& state, const SPixelFormat& format) {
    const std::vector<uint32_t>& picture = Picture();
    std::vector<uint16_t> surface(picture.size());
    for (auto _ : state) {
        for (size_t i = 0; i < picture.size(); ++i)
            surface[i] = static_cast<uint16_t>(FromARGB(format, picture[i]));
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(picture.size()));
}

void BM_ConvertRow565(benchmark::State& state) {
    ConvertRows(state, kLayout565);
}
void BM_FromARGB565(benchmark::State& state) {
    FromARGBLoop(state, kFormat565);
}
void BM_ConvertRow4444(benchmark::State& state) {
    ConvertRows(state, kLayout4444);
}
void BM_FromARGB4444(benchmark::State& state) {
    FromARGBLoop(state, kFormat4444);
}

void BM_DecodeDXT1Chain(benchmark::State& state) {
    CMmpPicture picture;
    // Opening is done once, outside the timing. On failure the function leaves before touching the
    // picture's levels.
    if (!picture.Open(DxtChain(), "chain.mmp")) {
        state.SkipWithError("chain refused");
        return;
    }
    // Sized for level 0, the largest. The smaller levels fit as well, each overwriting the start
    // of the same surface.
    std::vector<uint16_t> surface(size_t{kSide} * kSide);
    const CGraphicsProcessor& processor = GetGraphicsProcessor();
    uint64_t pixels = 0;
    for (auto _ : state) {
        // Reset per iteration so that after the loop it holds the pixels of one chain: 1024² +
        // 512² + … + 1 = 1,398,101.
        pixels = 0;
        for (uint32_t k = 0; k < picture.GetLevelCount(); ++k) {
            const uint32_t width = picture.GetLevelWidth(k), height = picture.GetLevelHeight(k);
            // The levels were written whole above: the answer is always true.
            (void)processor.DecodeDXT(surface, picture.GetLevel(k), kDecodeDxt1To565, width, height);
            pixels += uint64_t{width} * height;
        }
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
    // pixels covers a single chain, so multiplying by the iteration count gives the total behind
    // the items-per-second figure.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
    // Seconds per chain over the tick length.
    state.counters["tick_share"] = benchmark::Counter(
        kTickSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

// The string names passed to the reporter in main must match these functions.
FASTEST_OF_SEVEN(BM_ConvertRow565);
FASTEST_OF_SEVEN(BM_FromARGB565);
FASTEST_OF_SEVEN(BM_ConvertRow4444);
FASTEST_OF_SEVEN(BM_FromARGB4444);
FASTEST_OF_SEVEN(BM_DecodeDXT1Chain);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CFastestRunsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Shutdown ends the library's work; the figures printed below come from the reporter, which
    // outlives it.
    benchmark::Shutdown();
    // Times are in the runs' unit (milliseconds).
    std::printf("ConvertRow 565 speed-up over per-pixel FromARGB: %.1fx (goal >= 3)\n",
                reporter.Ratio("BM_FromARGB565", "BM_ConvertRow565"));
    // The baseline is named first, so a result above 1 means ConvertRow is faster: 6 ms against
    // 1.5 ms prints 4.0x.
    std::printf("ConvertRow 4444 speed-up over per-pixel FromARGB: %.1fx (goal >= 3)\n",
                reporter.Ratio("BM_FromARGB4444", "BM_ConvertRow4444"));
    // Skipped when there is no positive time. A chain of 11 ms prints as 20.0% of the tick,
    // exactly at the goal.
    if (const double chain = reporter.Time("BM_DecodeDXT1Chain"); chain > 0)
        std::printf("DecodeDXT 1024^2 DXT1 chain: %.2f ms = %.1f%% of a 55 ms tick (goal <= 20%%)\n", chain,
                    chain / (kTickSeconds * 1000) * 100);
    return 0;
}
