#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/SoundDevice.h"
#include "support/SoundSamples.h"

using namespace platform;

namespace {

// A small deterministic generator for test signals.
struct SNoise {
    uint32_t state;
    // A value of about ±4096, so that a dozen sources rarely saturate the mix.
    int16_t Next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<int16_t>(static_cast<int32_t>(state >> 19) - 4096);
    }
};


// Noise as PCM bytes: 16-bit little-endian samples, or 8-bit unsigned ones.
std::vector<uint8_t> NoiseBytes(size_t count, uint32_t seed, int bits = 16) {
    SNoise noise{seed};
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; i += bits / 8) {
        const int16_t value = noise.Next();
        if (bits == 8) {
            bytes[i] = static_cast<uint8_t>(128 + value / 256);
        } else {
            bytes[i] = static_cast<uint8_t>(value & 0xFF);
            if (i + 1 < count) bytes[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
        }
    }
    return bytes;
}

// IMA ADPCM mono blocks of 64 bytes with sane headers and noisy nibbles.
std::vector<uint8_t> AdpcmBlocks(size_t blocks, uint32_t seed) {
    std::vector<uint8_t> bytes = NoiseBytes(blocks * 64, seed);
    for (size_t b = 0; b < blocks; ++b) {
        bytes[b * 64 + 2] = static_cast<uint8_t>(b * 7 % 60);
        bytes[b * 64 + 3] = 0;
    }
    return bytes;
}

uint64_t Fnv1a(std::span<const int16_t> samples, uint64_t hash = 1469598103934665603ull) {
    for (int16_t s : samples)
        for (int shift = 0; shift < 16; shift += 8) {
            hash ^= static_cast<uint8_t>(static_cast<uint16_t>(s) >> shift);
            hash *= 1099511628211ull;
        }
    return hash;
}

// Every kind of input the mixer takes at once: PCM of both widths and channel counts at
// several rates, ADPCM, loops, volumes and pans, queued stream buffers, the
// double-buffered stream halves and movie sound, mixed in uneven slices. Answers the
// hash of all output bytes and the count of saturated samples. setup runs after the
// voices are bound, before the first mix.
struct SMixed {
    uint64_t hash = 0;
    size_t saturated = 0;
    size_t samples = 0;
};
SMixed MixEverything(const std::function<void(CSoundMixer&)>& setup) {
    SMixed mixed;
    CNullSoundDevice device;
    if (!device.Open(44100, 16)) return mixed;
    CSoundMixer& mixer = device.Mixer();
    using EFormat = SSoundSample::EFormat;
    mixer.SetVoiceSample(0, MakeSample(EFormat::Pcm, 2, 16, 44100, 4, 1, 3000, NoiseBytes(12000, 1)));
    mixer.SetVoiceLoop(0, true);
    mixer.SetVoiceVolume(0, 100);
    mixer.SetVoicePan(0, 40);
    mixer.SetVoiceSample(1, MakeSample(EFormat::Pcm, 1, 8, 22050, 1, 1, 9000, NoiseBytes(9000, 2, 8)));
    mixer.SetVoicePan(1, 90);
    mixer.SetVoiceSample(2,
                         MakeSample(EFormat::ImaAdpcm, 1, 4, 11025, 64, 121, 121 * 40, AdpcmBlocks(40, 3)));
    mixer.SetVoiceLoop(2, true);
    mixer.SetVoiceVolume(2, 30);
    mixer.SetVoiceSample(7, MakeSample(EFormat::Pcm, 2, 16, 32000, 4, 1, 20000, NoiseBytes(80000, 4)));
    mixer.SetVoiceVolume(7, 50);
    mixer.SetVoicePan(7, 127);
    mixer.SetVoiceSample(14, MakeSample(EFormat::Pcm, 2, 8, 8000, 2, 1, 5000, NoiseBytes(10000, 5, 8)));
    mixer.SetVoicePan(14, 0);
    for (int voice : {0, 1, 2, 7, 14}) mixer.StartVoice(voice);
    mixer.StartVoice(1, 100);

    SNoise noise{6};
    for (int i = 0; i < 3; ++i) {
        CPcmFrames buffer(2 * 3000);
        for (int16_t& s : buffer) s = noise.Next();
        mixer.QueueStreamBuffer(std::move(buffer));
    }
    mixer.SetStreamVolume(90);
    mixer.SetStreamFormat(22050, 1, 16);
    mixer.LoadStreamHalf(0, NoiseBytes(8000, 7));
    mixer.LoadStreamHalf(1, NoiseBytes(6000, 8));
    std::vector<int16_t> movie(2 * 20000);
    for (int16_t& s : movie) s = noise.Next();
    mixer.QueueMovieSound(movie);
    mixer.SetMovieVolume(20000);
    setup(mixer);

    mixed.hash = 1469598103934665603ull;
    const size_t slices[] = {1, 333, 4096, 1000, 17, 9000, 2048, 30000, 12345, 1};
    for (int round = 0; round < 3; ++round) {
        for (size_t frames : slices) {
            const std::span<const int16_t> out = device.Advance(frames);
            mixed.hash = Fnv1a(out, mixed.hash);
            mixed.samples += out.size();
            mixed.saturated += static_cast<size_t>(
                std::ranges::count_if(out, [](int16_t s) { return s == 32767 || s == -32768; }));
        }
        // Halfway, the voices change: one stops, one moves, one restarts elsewhere.
        if (round == 0) {
            mixer.StopVoice(0);
            mixer.SetVoiceVolume(2, 60);
            mixer.SetVoicePan(2, 100);
            mixer.StartVoice(7, 4000);
        }
        if (round == 1) mixer.ResumeVoice(0);
    }
    return mixed;
}

// The hash of MixEverything's output as the mixer made it before it had a reverb.
constexpr uint64_t kTodaysMix = 0x3c42004b073720cbull;

} // namespace

TEST(SoundMixerGolden, TodaysMixIsKept) {
    const SMixed mixed = MixEverything([](CSoundMixer&) {});
    EXPECT_EQ(mixed.hash, kTodaysMix) << std::hex << mixed.hash;
    EXPECT_LT(mixed.saturated * 100, mixed.samples) << "a mix mostly at its limits would hide changes";
}

// The reverb adds nothing while it is off, at level 0, or fed by no voice.
TEST(SoundMixerGolden, AReverbThatHearsNothingChangesNothing) {
    const auto sendAll = [](CSoundMixer& mixer) {
        for (int voice = 0; voice < kMixerVoices; ++voice) mixer.SetVoiceReverb(voice, true);
    };
    struct SCase {
        const char* label;
        std::function<void(CSoundMixer&)> setup;
    } cases[] = {
        {"level 0 with every voice sending",
         [&](CSoundMixer& mixer) {
             mixer.SetReverb(0.0f, 1.0f, 3.0f);
             sendAll(mixer);
         }},
        {"on, but no voice sends", [](CSoundMixer& mixer) { mixer.SetReverb(0.3f, 1.0f, 3.0f); }},
        {"turned on and off again",
         [&](CSoundMixer& mixer) {
             mixer.SetReverb(0.5f, 2.0f, 0.0f);
             sendAll(mixer);
             mixer.SetReverb(0.0f, 2.0f, 0.0f);
         }},
        {"a level that is not a number",
         [&](CSoundMixer& mixer) {
             mixer.SetReverb(std::nanf(""), 1.0f, 3.0f);
             sendAll(mixer);
         }},
    };
    for (const SCase& c : cases) EXPECT_EQ(MixEverything(c.setup).hash, kTodaysMix) << c.label;
}

namespace {

// The energy of each 10 ms window of what follows a one-frame click through voice 0.
struct STail {
    std::vector<double> windows;
    std::vector<int16_t> samples;
};
constexpr size_t kWindow = 441;

STail ClickTail(bool send, float level, float reflectionTime, float damping, size_t frames) {
    CNullSoundDevice device;
    EXPECT_TRUE(device.Open(44100, 16));
    CSoundMixer& mixer = device.Mixer();
    mixer.SetVoiceSamples(0, std::make_shared<CPcmFrames>(CPcmFrames{30000, 30000}));
    mixer.SetReverb(level, reflectionTime, damping);
    mixer.SetVoiceReverb(0, send);
    mixer.StartVoice(0);
    STail tail;
    const std::span<const int16_t> out = device.Advance(frames);
    tail.samples.assign(out.begin() + 2, out.end()); // after the click itself
    for (size_t at = 0; at + 2 * kWindow <= tail.samples.size(); at += 2 * kWindow) {
        double energy = 0;
        for (size_t i = at; i < at + 2 * kWindow; ++i) energy += double(tail.samples[i]) * tail.samples[i];
        tail.windows.push_back(energy);
    }
    return tail;
}

// Seconds from the loudest window to the last one within 30 dB of it, doubled: the time
// a fall by 60 dB takes.
double DecayTime(const STail& tail) {
    const auto loudest = std::ranges::max_element(tail.windows);
    size_t last = static_cast<size_t>(loudest - tail.windows.begin());
    for (size_t i = last; i < tail.windows.size(); ++i)
        if (tail.windows[i] >= *loudest * 1e-3) last = i;
    return 2.0 * double(last - static_cast<size_t>(loudest - tail.windows.begin())) * kWindow / kMixerRate;
}

} // namespace

TEST(SoundMixerReverb, AClickRingsForTheReflectionTime) {
    double shorter = 0;
    for (float time : {0.25f, 0.5f, 1.0f, 2.0f}) {
        SCOPED_TRACE(time);
        const STail tail =
            ClickTail(true, 1.0f, time, 0.0f, static_cast<size_t>((2.5f * time + 0.3f) * kMixerRate));
        const double decay = DecayTime(tail);
        EXPECT_GT(decay, 0.9 * time);
        EXPECT_LT(decay, 1.15 * time);
        EXPECT_GT(decay, shorter) << "a longer reflection time rings longer";
        shorter = decay;
        EXPECT_EQ(tail.windows.back(), 0.0) << "the tail ends in silence";
    }
}

TEST(SoundMixerReverb, LevelSendAndDampingShapeTheTail) {
    const STail full = ClickTail(true, 1.0f, 1.0f, 0.0f, kMixerRate);
    const STail dry = ClickTail(false, 1.0f, 1.0f, 0.0f, kMixerRate);
    const STail quiet = ClickTail(true, 0.25f, 1.0f, 0.0f, kMixerRate);
    const STail damped = ClickTail(true, 1.0f, 1.0f, 3.0f, kMixerRate);
    double fullEnergy = 0, quietEnergy = 0;
    for (double e : full.windows) fullEnergy += e;
    for (double e : quiet.windows) quietEnergy += e;
    EXPECT_GT(fullEnergy, 0.0);
    EXPECT_TRUE(std::ranges::all_of(dry.samples, [](int16_t s) { return s == 0; }))
        << "a voice that does not send";
    // A quarter of the level is a sixteenth of the energy.
    EXPECT_NEAR(quietEnergy / fullEnergy, 1.0 / 16, 0.01);
    // The two sides ring differently.
    EXPECT_NE(std::vector<int16_t>(full.samples.begin(), full.samples.begin() + 20000),
              std::vector<int16_t>(full.samples.begin() + 1, full.samples.begin() + 20001));
    // Damping leaves less of the high frequencies in the late tail: compare how much of a
    // window's energy lies in the differences of neighbouring samples.
    const auto brightness = [](const STail& tail) {
        double level = 0, change = 0;
        for (size_t i = 2 * 20000; i < 2 * 30000; i += 2) {
            level += double(tail.samples[i]) * tail.samples[i];
            const double d = double(tail.samples[i]) - tail.samples[i - 2];
            change += d * d;
        }
        return change / level;
    };
    EXPECT_LT(brightness(damped), 0.5 * brightness(full));
}
