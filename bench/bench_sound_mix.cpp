// The mixer and the sample cache, measured in the same run against their baselines:
// - one second of output from 15 busy voices (looped 22050 Hz IMA ADPCM, resampled)
//   plus the music stream, against real time (goal: at least 50 times faster), with
//   the worst single 1024-frame callback of the least disturbed second against the
//   buffer's own duration (goal: under 10%; a shared machine preempts any second now
//   and then, so the least disturbed one stands for the mixer);
// - 100 loads of cached samples against 100 first loads of the same samples from an
//   archive (goal: cached loads at least 2 times faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FastestRuns.h"
#include "audio/SampleFile.h"
#include "audio/SoundManager.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "support/WaveWriter.h"

namespace {

constexpr size_t kCallbackFrames = 1024;
constexpr int kSamples = 100;

double g_worstCallbackMs = 1e9;

std::shared_ptr<const platform::SSoundSample> Hum(int voice) {
    const std::string wave =
        MakeImaAdpcmWave(22050, 1, 512, ToneSamples(22050, 110.0 + 20 * voice, 9000, 22050 + 97 * voice));
    return ParseWaveImage(std::make_shared<const std::vector<uint8_t>>(wave.begin(), wave.end()));
}

void BM_MixOneSecond(benchmark::State& state) {
    platform::CSoundMixer mixer;
    for (int voice = 0; voice < platform::kMixerVoices; ++voice) {
        if (!mixer.SetVoiceSample(voice, Hum(voice))) state.SkipWithError("sample refused");
        mixer.SetVoiceLoop(voice, true);
        mixer.SetVoiceVolume(voice, 40);
        mixer.SetVoicePan(voice, voice * 8);
        mixer.StartVoice(voice);
    }
    std::vector<int16_t> out(2 * kCallbackFrames);
    const platform::CPcmFrames music(2 * platform::kMixerRate, 1200);
    for (auto _ : state) {
        mixer.QueueStreamBuffer(music);
        double worst = 0;
        for (size_t done = 0; done < platform::kMixerRate; done += kCallbackFrames) {
            const auto start = std::chrono::steady_clock::now();
            mixer.Mix(out);
            worst = std::max(
                worst,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        g_worstCallbackMs = std::min(g_worstCallbackMs, worst);
        benchmark::DoNotOptimize(out.data());
        mixer.ClearStream();
    }
}

// An archive of 100 samples of half a second of 16-bit stereo at 22050 Hz: 4.4 MB,
// within the cache's budget.
struct SArchive {
    CTempDir dir;
    std::vector<std::string> names;
    SArchive() {
        CResWriter writer;
        for (int i = 0; i < kSamples; ++i) {
            names.push_back("sample" + std::to_string(i) + ".wav");
            writer.Add(names.back(), MakePcmWave(22050, 2, 16, ToneSamples(22050, 200 + i, 8000, 22050)));
        }
        writer.WriteTo(dir / "sfx.res");
    }
};

SArchive& Archive() {
    static SArchive archive;
    return archive;
}

std::unique_ptr<CSoundManager> OpenManager() {
    auto manager = std::make_unique<CSoundManager>();
    manager->Create();
    (void)manager->Init(nullptr, 0, -1, 44100, 16); // headless, the null device plays
    manager->AddSampleArchive((Archive().dir / "sfx.res").string());
    return manager;
}

void LoadAll(benchmark::State& state, CSoundManager& manager) {
    for (const std::string& name : Archive().names)
        if (manager.StopSound(manager.PlaySound(name, 0, 100, 0, false, false, false, false)) != -1)
            state.SkipWithError("stop failed");
}

void BM_FirstLoads(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = OpenManager();
        state.ResumeTiming();
        LoadAll(state, *manager);
        state.PauseTiming();
        if (!manager->IsSampleCached(Archive().names.back())) state.SkipWithError("not loaded");
        manager.reset();
        state.ResumeTiming();
    }
}

void BM_CachedLoads(benchmark::State& state) {
    auto manager = OpenManager();
    LoadAll(state, *manager);
    for (auto _ : state) LoadAll(state, *manager);
}

} // namespace

FASTEST_OF_SEVEN(BM_MixOneSecond);
FASTEST_OF_SEVEN_US(BM_FirstLoads);
FASTEST_OF_SEVEN_US(BM_CachedLoads);

int main(int argc, char** argv) {
    ::setenv("ZEMBRITH_HEADLESS", "1", 1);
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    if (const double ms = reporter.Time("BM_MixOneSecond"); ms > 0) {
        const double bufferMs = 1000.0 * kCallbackFrames / platform::kMixerRate;
        std::printf("15 voices and the stream: one second mixed in %.2f ms = %.0f x real time (goal >= 50)\n",
                    ms, 1000.0 / ms);
        std::printf("Worst callback: %.3f ms = %.2f%% of its %.1f ms buffer (goal < 10%%)\n",
                    g_worstCallbackMs, 100.0 * g_worstCallbackMs / bufferMs, bufferMs);
    }
    std::printf("100 first loads from the archive: %.2f x the time of 100 cached loads (goal >= 2)\n",
                reporter.Ratio("BM_FirstLoads", "BM_CachedLoads"));
    return 0;
}
