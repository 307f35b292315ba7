// The mixer's reverb, measured in the same run against the mixer without it: one second
// of output from 15 busy voices (looped 22050 Hz tones, resampled) in 1024-frame
// callbacks, once with every voice feeding the reverb of an underground zone (level
// 0.3, reflection time 1 s, damping 3) and once without a reverb. Reported: the time
// with the reverb as a ratio to the time without it, and as a share of real time (one
// core; goal: at most 5%).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "FastestRuns.h"
#include "platform/SoundDevice.h"

namespace {

constexpr size_t kCallbackFrames = 1024;

// A second of a mono 16-bit tone at 22050 Hz.
std::shared_ptr<const platform::SSoundSample> Tone(int voice) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    const double frequency = 110.0 + 20 * voice;
    for (int i = 0; i < 22050; ++i) {
        const auto value =
            static_cast<int16_t>(std::lrint(9000 * std::sin(6.283185307 * frequency * i / 22050)));
        bytes->push_back(static_cast<uint8_t>(value & 0xFF));
        bytes->push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
    }
    auto sample = std::make_shared<platform::SSoundSample>();
    sample->channels = 1;
    sample->bits = 16;
    sample->rate = 22050;
    sample->blockAlign = 2;
    sample->frameCount = 22050;
    sample->data = *bytes;
    sample->owner = bytes;
    return sample;
}

void MixOneSecond(benchmark::State& state, bool reverb) {
    platform::CSoundMixer mixer;
    if (reverb) mixer.SetReverb(0.3f, 1.0f, 3.0f);
    for (int voice = 0; voice < platform::kMixerVoices; ++voice) {
        if (!mixer.SetVoiceSample(voice, Tone(voice))) state.SkipWithError("sample refused");
        mixer.SetVoiceLoop(voice, true);
        mixer.SetVoiceVolume(voice, 40);
        mixer.SetVoicePan(voice, voice * 8);
        mixer.SetVoiceReverb(voice, reverb);
        mixer.StartVoice(voice);
    }
    std::vector<int16_t> out(2 * kCallbackFrames);
    for (auto _ : state) {
        for (size_t done = 0; done < platform::kMixerRate; done += kCallbackFrames) mixer.Mix(out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_MixWithoutReverb(benchmark::State& state) {
    MixOneSecond(state, false);
}

void BM_MixWithReverb(benchmark::State& state) {
    MixOneSecond(state, true);
}

} // namespace

FASTEST_OF_SEVEN(BM_MixWithoutReverb);
FASTEST_OF_SEVEN(BM_MixWithReverb);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double with = reporter.Time("BM_MixWithReverb");
    if (with > 0) {
        std::printf("15 voices with the reverb: %.2f x the time without it\n",
                    reporter.Ratio("BM_MixWithReverb", "BM_MixWithoutReverb"));
        std::printf(
            "15 voices with the reverb: one second mixed in %.2f ms = %.2f%% of one core in real time "
            "(goal <= 5%%)\n",
            with, with / 10.0);
    }
    return 0;
}
