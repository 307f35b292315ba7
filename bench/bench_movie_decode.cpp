// Decoding a 640 × 480 movie frame and converting it into a 32-bit surface, against
// the frame time of a 15 frames-a-second movie (66.7 ms), also with the movie's sound
// resampled into the mixer. Baseline in the same run: filling the same surface with
// one colour. Goal: a frame takes under 20% of its time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FastestRuns.h"
#include "platform/FfmpegMovie.h"
#include "platform/GfxDevice.h"
#include "platform/SoundDevice.h"
#include "support/MediaWriter.h"
#include "support/TempDir.h"

namespace {

// Times decoding a generated movie frame and copying it to a surface, with and without sound,
// beside a plain colour fill. The clips are written once, on the first call of Movie, and opened
// by name from its temporary directory. Each pass decodes, copies and then steps to the next
// frame, and a finished clip is reopened off the clock. main only prints the shares of the frame
// time; missing the goal does not change the exit code.
constexpr int kFrames = 30;

uint32_t ColourOf(int frame) {
    // Each frame gets its own colour: frame 1 is 0x243342. Up to frame 30, 0x988A7C, no channel
    // carries into the next.
    return 0x203040u + static_cast<uint32_t>(frame) * 0x040302u;
}

struct SMovie {
    CTempDir dir;
    SMovie() {
        WriteMovieFile((dir / "clip.bik").string(), 640, 480, kFrames, 15, ColourOf);
        SMovieSound sound;
        // rate * 30 / 15 gives two seconds of samples, as long as the pictures. Multiplying first
        // avoids rounding kFrames / 15 down for other frame counts.
        sound.samples = MakeTone(sound.rate, 1, 440, 8000, sound.rate * kFrames / 15);
        WriteMovieFile((dir / "talk.bik").string(), 640, 480, kFrames, 15, ColourOf, &sound);
    }
};

SMovie& Movie() {
    // Built on first use, which both benchmarks reach before their timed loops, so writing the
    // clips is not measured.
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
        // The benchmark may run more passes than the clip has frames; reopening starts it again.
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

void BM_DecodeFrameWithSound(benchmark::State& state) {
    // Declared before the movie that holds its address, so it is destroyed after it.
    platform::CSoundMixer mixer;
    // 2 * 44100 / 15 = 5880 values, a fifteenth of a second for two channels at 44100 Hz.
    std::vector<int16_t> out(2 * 44100 / 15);
    // Used for the first opening and each reopening, so a restarted clip is connected to the mixer
    // again.
    auto open = [&] {
        auto movie = platform::OpenFfmpegMovie((Movie().dir / "talk.bik").string());
        if (movie) movie->SetSoundOutput(&mixer);
        return movie;
    };
    auto movie = open();
    if (!movie) {
        state.SkipWithError("the movie does not open");
        return;
    }
    platform::CGfxSurface surface(640, 480, platform::EPixelFormat::X8R8G8B8);
    for (auto _ : state) {
        if (movie->CurrentFrame() > movie->FrameCount()) {
            state.PauseTiming();
            movie = open();
            state.ResumeTiming();
        }
        movie->DecodeFrame();
        movie->CopyToSurface(surface);
        movie->NextFrame();
        // The output plays a frame's time of it.
        mixer.Mix(out);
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
FASTEST_OF_SEVEN_IN(BM_DecodeFrameWithSound, benchmark::kMicrosecond);
FASTEST_OF_SEVEN_IN(BM_FillSurface, benchmark::kMicrosecond);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double frameUs = reporter.Time("BM_DecodeAndConvertFrame");
    // A frame lasts 1e6 / 15 = 66667 us, so the 20% goal is about 13333 us. The figures rely on
    // the microsecond unit registered above.
    std::printf("640x480 frame decoded and converted: %.0f us = %.1f%% of a 15 fps frame time (goal < 20%%); "
                "%.1f x filling the surface\n",
                frameUs, frameUs / (1e6 / 15) * 100,
                reporter.Ratio("BM_DecodeAndConvertFrame", "BM_FillSurface"));
    const double soundUs = reporter.Time("BM_DecodeFrameWithSound");
    std::printf("with its sound resampled into the mixer: %.0f us = %.1f%% of a 15 fps frame time\n", soundUs,
                soundUs / (1e6 / 15) * 100);
    return 0;
}
