// Decoding a 640 × 480 movie frame and converting it into a 32-bit surface, against
// the frame time of a 15 frames-a-second movie (66.7 ms). Baseline in the same run:
// filling the same surface with one colour. Goal: a frame takes under 20% of its time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "FastestRuns.h"
#include "platform/FfmpegMovie.h"
#include "platform/GfxDevice.h"
#include "support/MediaWriter.h"
#include "support/TempDir.h"

namespace {

constexpr int kFrames = 30;

struct SMovie {
    CTempDir dir;
    SMovie() {
        WriteMovieFile((dir / "clip.bik").string(), 640, 480, kFrames, 15,
                       [](int frame) { return 0x203040u + static_cast<uint32_t>(frame) * 0x040302u; });
    }
};

SMovie& Movie() {
    static SMovie movie;
    return movie;
}

void BM_DecodeAndConvertFrame(benchmark::State& state) {
    auto movie = platform::OpenFfmpegMovie((Movie().dir / "clip.bik").string());
    if (!movie) {
        state.SkipWithError("the movie does not open");
        return;
    }
    platform::CGfxSurface surface(640, 480, platform::EPixelFormat::X8R8G8B8);
    for (auto _ : state) {
        if (movie->CurrentFrame() > movie->FrameCount()) {
            state.PauseTiming();
            movie = platform::OpenFfmpegMovie((Movie().dir / "clip.bik").string());
            state.ResumeTiming();
        }
        movie->DecodeFrame();
        movie->CopyToSurface(surface);
        movie->NextFrame();
    }
}

void BM_FillSurface(benchmark::State& state) {
    platform::CGfxSurface surface(640, 480, platform::EPixelFormat::X8R8G8B8);
    uint32_t colour = 0;
    for (auto _ : state) {
        surface.Fill(surface.Bounds(), ++colour);
        benchmark::DoNotOptimize(surface.Bits().data());
    }
}

} // namespace

FASTEST_OF_SEVEN_IN(BM_DecodeAndConvertFrame, benchmark::kMicrosecond);
FASTEST_OF_SEVEN_IN(BM_FillSurface, benchmark::kMicrosecond);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double frameUs = reporter.Time("BM_DecodeAndConvertFrame");
    std::printf("640x480 frame decoded and converted: %.0f us = %.1f%% of a 15 fps frame time (goal < 20%%); "
                "%.1f x filling the surface\n",
                frameUs, frameUs / (1e6 / 15) * 100,
                reporter.Ratio("BM_DecodeAndConvertFrame", "BM_FillSurface"));
    return 0;
}
