// One pass of the music stream's worker, measured against its own period: the pass
// hands a played half back to the output and decodes the next buffer (200 ms of a
// 44100 Hz stereo MPEG layer II file through mpg123). Baseline: mixing the same
// buffer's worth of output, in the same run. Goal: the pass takes under 5% of the
// worker's 100 ms period.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "FastestRuns.h"
#include "audio/SoundManager.h"
#include "support/MediaWriter.h"
#include "support/RegWriter.h"
#include "support/TempDir.h"

namespace {

struct SStream {
    CTempDir dir;
    CSoundManager manager;
    SStream() {
        WriteFileBytes(dir / "stream" / "tone.mp3",
                       MakeMp2(44100, 2, MakeTone(44100, 2, 330, 9000, 44100 * 10)));
        CRegWriter().WriteTo(dir / "streamsn.reg");
        manager.Create();
        manager.SetStreamWorkerEnabled(false);
        (void)manager.Init(nullptr, 0, -1, 44100, 16); // headless, the null device plays
        manager.SetStreamSource((dir / "stream").string(), (dir / "streamsn.reg").string());
        manager.PlayStream("tone.mp3", CSoundManager::kStreamSwitchNow);
        manager.RunStreamPass();
    }
    platform::CNullSoundDevice& Device() {
        return dynamic_cast<platform::CNullSoundDevice&>(*manager.GetDevice());
    }
};

void BM_WorkerPass(benchmark::State& state) {
    SStream stream;
    const size_t frames = static_cast<size_t>(stream.manager.GetStreamFramesPerBuffer());
    for (auto _ : state) {
        state.PauseTiming();
        stream.Device().Advance(frames); // frees one half
        state.ResumeTiming();
        stream.manager.RunStreamPass();
    }
    if (stream.manager.GetCurrentStreamName() != "tone.mp3") state.SkipWithError("the stream stopped");
}

void BM_MixBuffer(benchmark::State& state) {
    SStream stream;
    const size_t frames = static_cast<size_t>(stream.manager.GetStreamFramesPerBuffer());
    for (auto _ : state) {
        stream.Device().Advance(frames);
        state.PauseTiming();
        stream.manager.RunStreamPass();
        state.ResumeTiming();
    }
}

} // namespace

FASTEST_OF_SEVEN_IN(BM_WorkerPass, benchmark::kMicrosecond);
FASTEST_OF_SEVEN_IN(BM_MixBuffer, benchmark::kMicrosecond);

int main(int argc, char** argv) {
    ::setenv("ZEMBRITH_HEADLESS", "1", 1);
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double passUs = reporter.Time("BM_WorkerPass");
    std::printf(
        "Worker pass: %.0f us = %.2f%% of its 100 ms period (goal < 5%%); %.2f x mixing the same buffer\n",
        passUs, passUs / 1000.0, reporter.Ratio("BM_WorkerPass", "BM_MixBuffer"));
    return 0;
}
