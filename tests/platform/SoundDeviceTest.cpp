/*
 * Checks the sound mixer and its devices, mostly by comparing exact output samples.
 * CNullSoundDevice mixes only when asked, so a test sets up voices, the stream or movie sound on
 * its mixer, calls Advance with a number of frames and inspects what comes back. That output is
 * interleaved stereo: frame i has its left value at 2 * i and its right value at 2 * i + 1. Other
 * tests cover the capture file, SDL's callback thread and pacing by a clock. A device has to be
 * opened before it renders anything.
 */
#include "platform/SoundDevice.h"
#include "support/SoundSamples.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/Clock.h"

using namespace platform;

namespace {

// Stereo frames of constant left and right values.
std::shared_ptr<const CPcmFrames> Constant(size_t frames, int16_t left, int16_t right) {
    // Two values go in for each frame, left first, so the vector ends up with 2 * frames entries.
    auto pcm = std::make_shared<CPcmFrames>();
    for (size_t i = 0; i < frames; ++i) {
        pcm->push_back(left);
        pcm->push_back(right);
    }
    return pcm;
}

// Gives each test a newly opened device at the mixer's 44100 Hz. A failed open in SetUp is fatal,
// so the test body does not run on a closed device.
class NullSoundDeviceTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device.Open(44100, 16)); }
    CNullSoundDevice device;
    // Refers into device, so it must stay declared after it: members are initialised in
    // declaration order.
    CSoundMixer& mixer = device.Mixer();
};

} // namespace

TEST(NullSoundDevice, OpenChecksTheFormat) {
    struct SCase {
        int rate, bits;
        bool opens;
    };
    // Two rate and width pairs open and the rest are refused; a refused Open must also leave
    // IsOpen false.
    const SCase cases[] = {{44100, 16, true}, {22050, 8, true},   {48000, 16, false},
                           {0, 16, false},    {44100, 24, false}, {-1, 16, false}};
    for (const SCase& c : cases) {
        CNullSoundDevice device;
        EXPECT_EQ(device.Open(c.rate, c.bits), c.opens) << c.rate << " " << c.bits;
        EXPECT_EQ(device.IsOpen(), c.opens);
    }
}

// Advancing a closed device gives an empty vector, not silence, and does not count the frames.
TEST(NullSoundDevice, RendersNothingWhileClosed) {
    CNullSoundDevice device;
    EXPECT_TRUE(device.Advance(10).empty());
    EXPECT_EQ(device.RenderedFrames(), 0u);
}

// Silence is real output: 8 frames are 16 zero samples, and they count as rendered.
TEST_F(NullSoundDeviceTest, SilenceWithoutVoices) {
    auto out = device.Advance(8);
    ASSERT_EQ(out.size(), 16u);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    EXPECT_EQ(device.RenderedFrames(), 8u);
}

// Five frames against two advances of four: the voice is still playing after the first and ends
// inside the second, whose remaining three frames are silent.
TEST_F(NullSoundDeviceTest, VoiceEndsExactlyAfterItsFrames) {
    ASSERT_TRUE(mixer.SetVoiceSamples(3, Constant(5, 1000, -1000)));
    mixer.StartVoice(3);
    auto out = device.Advance(4);
    EXPECT_EQ(out[0], 1000);
    EXPECT_EQ(out[1], -1000);
    EXPECT_TRUE(mixer.IsVoicePlaying(3));
    EXPECT_FALSE(mixer.HasVoiceEnded(3));
    out = device.Advance(4);
    EXPECT_EQ(out[0], 1000); // frame 5
    EXPECT_EQ(out[2], 0);    // silence after the end
    EXPECT_FALSE(mixer.IsVoicePlaying(3));
    EXPECT_TRUE(mixer.HasVoiceEnded(3));
}

// A loop wraps in the middle of a buffer without a gap. Seven frames out of a three-frame sample
// are two full passes and one frame more, so the position ends at 7 - 6 = 1.
TEST_F(NullSoundDeviceTest, LoopedVoiceWrapsAndNeverEnds) {
    auto pcm = std::make_shared<CPcmFrames>(CPcmFrames{1, 1, 2, 2, 3, 3});
    mixer.SetVoiceSamples(0, pcm);
    mixer.SetVoiceLoop(0, true);
    mixer.StartVoice(0);
    auto out = device.Advance(7);
    const int16_t expected[] = {1, 2, 3, 1, 2, 3, 1};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(out[2 * i], expected[i]) << i;
    EXPECT_TRUE(mixer.IsVoicePlaying(0));
    EXPECT_FALSE(mixer.HasVoiceEnded(0));
    EXPECT_EQ(mixer.GetVoicePosition(0), 1u);
}

// Four frames play, the four advanced while stopped do not move the position, and the six after
// the resume complete the ten.
TEST_F(NullSoundDeviceTest, StopAndResumeKeepThePosition) {
    mixer.SetVoiceSamples(1, Constant(10, 100, 100));
    mixer.StartVoice(1);
    device.Advance(4);
    mixer.StopVoice(1);
    device.Advance(4);
    EXPECT_EQ(mixer.GetVoicePosition(1), 4u);
    mixer.ResumeVoice(1);
    device.Advance(6);
    EXPECT_TRUE(mixer.HasVoiceEnded(1));
    mixer.ResumeVoice(1); // an ended voice stays ended
    EXPECT_FALSE(mixer.IsVoicePlaying(1));
}

// At full volume a pan away from the centre lowers the opposite side and keeps the near one full.
// Pan 96 leaves the left side 127 - 96 = 31 of 63 parts: 12700 * 31 / 63 is 6249.2, cut to 6249.
TEST_F(NullSoundDeviceTest, VolumeAndPanScaleTheSides) {
    struct SCase {
        int volume, pan;
        int16_t left, right;
    };
    const SCase cases[] = {
        {127, 64, 12700, 12700},                      // centre: both sides full
        {127, 96, 6249, 12700},                       // right of centre: the left side at 31/63
        {127, 0, 12700, 0},                           // hard left
        {127, 127, 0, 12700},                         // hard right
        {0, 64, 0, 0},           {200, -5, 12700, 0}, // clamped to 127 and 0
    };
    for (const SCase& c : cases) {
        // The one-frame voice ends in each case, so it gets new samples and a new start for the
        // next.
        mixer.SetVoiceSamples(2, Constant(1, 12700, 12700));
        mixer.SetVoiceVolume(2, c.volume);
        mixer.SetVoicePan(2, c.pan);
        mixer.StartVoice(2);
        auto out = device.Advance(1);
        EXPECT_EQ(out[0], c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(out[1], c.right) << c.volume << " " << c.pan;
    }
}

// Three voices add up to 90000 and -90000. Kept to 16 bits by wrapping, the sums would turn into
// 24464 and -24464; the mixer must hold them at the limits instead.
TEST_F(NullSoundDeviceTest, MixSaturates) {
    for (int voice = 0; voice < 3; ++voice) {
        mixer.SetVoiceSamples(voice, Constant(1, 30000, -30000));
        mixer.StartVoice(voice);
    }
    auto out = device.Advance(1);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
}

// kMixerVoices is the first index past the end. Setting samples reports the bad index by returning
// false, the calls without a result do nothing, and a position query gives 0.
TEST_F(NullSoundDeviceTest, VoicesOutsideTheRangeAreIgnored) {
    EXPECT_FALSE(mixer.SetVoiceSamples(-1, Constant(1, 1, 1)));
    EXPECT_FALSE(mixer.SetVoiceSamples(kMixerVoices, Constant(1, 1, 1)));
    mixer.StartVoice(99);
    mixer.SetVoicePosition(-3, 4);
    EXPECT_FALSE(mixer.IsVoicePlaying(99));
    EXPECT_EQ(mixer.GetVoicePosition(99), 0u);
}

TEST_F(NullSoundDeviceTest, StreamBuffersPlayInOrder) {
    mixer.QueueStreamBuffer({10, 10, 20, 20});
    mixer.QueueStreamBuffer({30, 30});
    mixer.QueueStreamBuffer({5}); // less than a frame: dropped
    EXPECT_EQ(mixer.QueuedStreamBuffers(), 2u);
    // A paused stream gives silence and uses up nothing: after the pause the first frame is still
    // 10, followed by 20 and then 30 from the second buffer.
    mixer.SetStreamPaused(true);
    auto out = device.Advance(2);
    EXPECT_EQ(out[0], 0);
    mixer.SetStreamPaused(false);
    out = device.Advance(4);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[3], 20);
    EXPECT_EQ(out[5], 30);
    EXPECT_EQ(out[7], 0);
    // Buffers that have been played to the end leave the queue.
    EXPECT_EQ(mixer.QueuedStreamBuffers(), 0u);
}

// The movie input plays what arrives, once, at its volume; the stream's pause does not stop it.
TEST_F(NullSoundDeviceTest, MovieSoundPlaysOnceAtItsVolume) {
    // 32768 is full volume, and values outside 0 to 32768 are clamped. For 16379, 20000 * 16379 /
    // 32768 is 9996.9, cut to 9996; the right side must give -9996, so rounding is towards zero,
    // which a plain right shift of the negative product would not do.
    const std::pair<int, int16_t> cases[] = {{32768, 20000}, {16379, 9996}, {0, 0}, {40000, 20000}, {-3, 0}};
    for (auto [volume, expected] : cases) {
        SCOPED_TRACE(volume);
        mixer.SetMovieVolume(volume);
        const std::vector<int16_t> sound{20000, -20000, 20000, -20000, 7}; // the odd sample is dropped
        mixer.QueueMovieSound(sound);
        EXPECT_EQ(mixer.QueuedMovieFrames(), 2u);
        mixer.SetStreamPaused(true);
        auto out = device.Advance(3);
        EXPECT_EQ(out[0], expected);
        EXPECT_EQ(out[1], -expected);
        EXPECT_EQ(out[3], -expected);
        EXPECT_EQ(out[4], 0) << "played once";
        EXPECT_EQ(mixer.QueuedMovieFrames(), 0u);
        mixer.SetStreamPaused(false);
    }
}

TEST_F(NullSoundDeviceTest, MovieSoundIsClearedAndBounded) {
    // Eight samples are four frames. One plays, and clearing drops the other three at once.
    mixer.QueueMovieSound(std::vector<int16_t>(8, 1000));
    device.Advance(1);
    mixer.ClearMovieSound();
    EXPECT_EQ(mixer.QueuedMovieFrames(), 0u);
    EXPECT_EQ(device.Advance(1)[0], 0);

    // Sound that nobody plays keeps only the newest frames, however much arrives.
    std::vector<int16_t> second(2 * kMixerRate);
    // Round n queues kMixerRate frames of the value n, so a sample tells which round it came from.
    // When 5 is the first left after round 14, rounds 0 to 4 are gone and the limit reaches back
    // into round 5.
    for (int round = 0; round < 15; ++round) {
        std::fill(second.begin(), second.end(), static_cast<int16_t>(round));
        mixer.QueueMovieSound(second);
        // Some of it plays now and then, so the buffer is also compacted on the way.
        if (round % 4 == 3) device.Advance(100);
    }
    EXPECT_EQ(mixer.QueuedMovieFrames(), CSoundMixer::kMovieSoundLimit);
    EXPECT_EQ(device.Advance(1)[0], 5) << "the oldest seconds went";
}

namespace {

// Two IMA ADPCM blocks of a mono sample at 22050 Hz: predictor 1000 and step index 0,
// then eight nibbles of 4 (one full step up each time).
std::shared_ptr<const SSoundSample> RisingAdpcm() {
    // Each block is 8 bytes: the predictor in little-endian order (0xE8, 0x03 is 0x03E8, or 1000),
    // the step index, a zero byte, then eight nibbles. The predictor is itself the first frame,
    // which makes 9 frames a block and 18 in all. The first nibble adds 7 + 7 / 8 = 7 for 1007,
    // the second 9 + 9 / 8 = 10 for 1017.
    std::vector<uint8_t> bytes;
    for (int block = 0; block < 2; ++block)
        bytes.insert(bytes.end(), {0xE8, 0x03, 0, 0, 0x44, 0x44, 0x44, 0x44});
    return MakeSample(SSoundSample::EFormat::ImaAdpcm, 1, 4, 22050, 8, 9, 18, std::move(bytes));
}

// Step sizes 7, 9, 11, 13, 16, 19, 23, 28 (index +2 each time), each adding step + step / 8.
constexpr int16_t kRising[] = {1000, 1007, 1017, 1029, 1043, 1061, 1082, 1107, 1138};

} // namespace

// At 22050 Hz against 44100 Hz the 18 source frames fill 36 output frames, so 40 frames are one
// pass and two source frames of the next.
TEST_F(NullSoundDeviceTest, ALoopedAdpcmSampleRendersAtItsOwnRate) {
    ASSERT_TRUE(mixer.SetVoiceSample(0, RisingAdpcm()));
    mixer.SetVoiceLoop(0, true);
    mixer.StartVoice(0);
    auto out = device.Advance(40); // 36 frames a pass: each source frame twice
    for (size_t i = 0; i < 40; ++i) {
        // The index repeats after 9 because the second block's header starts again at 1000 with
        // step index 0.
        const int16_t expected = kRising[(i / 2) % 9];
        EXPECT_EQ(out[2 * i], expected) << i;
        EXPECT_EQ(out[2 * i + 1], expected) << i;
    }
    EXPECT_EQ(mixer.GetVoicePosition(0), 2u);
    EXPECT_EQ(mixer.GetVoiceBytePosition(0), 0u);
    // 60 frames in all, less one pass of 36, leave 24, which is source frame 12. That lies in the
    // second block, and the byte position names the block's start, 8.
    device.Advance(20);
    EXPECT_EQ(mixer.GetVoicePosition(0), 12u);
    EXPECT_EQ(mixer.GetVoiceBytePosition(0), 8u) << "the second block";
    // Byte 13 falls within the second block, bytes 8 to 15. Decoding can start only at a block
    // header, so the position becomes that block's first frame, 9.
    mixer.SetVoiceBytePosition(0, 13);
    EXPECT_EQ(mixer.GetVoicePosition(0), 9u) << "rounded down to the block";
}

TEST_F(NullSoundDeviceTest, AOneShotEndsAtItsLastFrame) {
    ASSERT_TRUE(mixer.SetVoiceSample(4, RisingAdpcm()));
    mixer.StartVoice(4);
    // One output frame short of the 36: the last source frame has been heard once, and the voice
    // must not end before its second copy has played.
    auto out = device.Advance(35);
    EXPECT_EQ(out[2 * 34], 1138);
    EXPECT_FALSE(mixer.HasVoiceEnded(4));
    out = device.Advance(1);
    EXPECT_EQ(out[0], 1138);
    EXPECT_TRUE(mixer.HasVoiceEnded(4));
    EXPECT_FALSE(mixer.IsVoicePlaying(4));
    EXPECT_EQ(mixer.GetVoicePosition(4), 18u) << "an ended voice rests at its end";
}

// Eight-bit samples are unsigned with silence at 128 and become (value - 128) * 256: 255 gives
// 32512, 0 gives -32768 and 192 gives 16384. At 11025 Hz each of the two frames lasts four output
// frames, so the ninth is silent.
TEST_F(NullSoundDeviceTest, EightBitStereoAtAQuarterOfTheRate) {
    auto sample = MakeSample(SSoundSample::EFormat::Pcm, 2, 8, 11025, 2, 1, 2, {128, 255, 0, 192});
    ASSERT_TRUE(mixer.SetVoiceSample(1, sample));
    mixer.StartVoice(1);
    auto out = device.Advance(9);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(out[2 * i], i < 4 ? 0 : -32768) << i;
        EXPECT_EQ(out[2 * i + 1], i < 4 ? 32512 : 16384) << i;
    }
    EXPECT_EQ(out[16], 0);
    EXPECT_TRUE(mixer.HasVoiceEnded(1));
}

// Each case changes one field of a sample that is otherwise playable, so the refusal must come
// from that field. Two blocks of 9 frames cannot hold 19, and 10 frames a block would need nine
// nibbles where there are eight.
TEST(SoundSample, InconsistentDescriptionsAreRefused) {
    auto good = RisingAdpcm();
    EXPECT_TRUE(good->IsPlayable());
    struct SCase {
        const char* label;
        void (*spoil)(SSoundSample&);
    } cases[] = {
        {"more frames than blocks", [](SSoundSample& s) { s.frameCount = 19; }},
        {"a block too short for its frames", [](SSoundSample& s) { s.framesPerBlock = 10; }},
        {"no rate", [](SSoundSample& s) { s.rate = 0; }},
        {"a rate beyond any device", [](SSoundSample& s) { s.rate = 2000000; }},
        {"three channels", [](SSoundSample& s) { s.channels = 3; }},
        {"PCM with an ADPCM width", [](SSoundSample& s) { s.format = SSoundSample::EFormat::Pcm; }},
    };
    CSoundMixer mixer;
    for (const SCase& c : cases) {
        // A fresh copy for each case, so that one spoilt field does not carry over to the next.
        SSoundSample spoilt = *good;
        c.spoil(spoilt);
        EXPECT_FALSE(spoilt.IsPlayable()) << c.label;
        EXPECT_FALSE(mixer.SetVoiceSample(0, std::make_shared<SSoundSample>(spoilt))) << c.label;
    }
}

TEST(NullSoundDevice, CapturesWhatItMixedAsAWaveFile) {
    // The process id in the name keeps test runs going on at the same time from writing to one
    // file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zembrith-capture-" + std::to_string(::getpid()) + ".wav");
    {
        // The inner block destroys the device before the file is read back. The capture path is
        // set before Open.
        CNullSoundDevice device;
        device.SetCaptureFile(path);
        ASSERT_TRUE(device.Open(44100, 16));
        device.Mixer().SetVoiceSamples(0, Constant(3, 300, -300));
        device.Mixer().StartVoice(0);
        device.Advance(2);
        device.Advance(2);
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    // A 44-byte header and four frames of two 16-bit samples, 16 bytes.
    ASSERT_EQ(bytes.size(), 44u + 16u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(36, 4), "data");
    // Joins two little-endian bytes into a sample. The low byte goes through uint8_t because a
    // signed char of 0x80 or more would spread its sign over the high byte.
    auto at = [&](size_t offset) {
        return static_cast<int16_t>(static_cast<uint8_t>(bytes[offset]) | bytes[offset + 1] << 8);
    };
    EXPECT_EQ(at(44), 300);
    EXPECT_EQ(at(46), -300);
    // 44 + 2 * 4 is the left sample of the third frame. The fourth, at 56, is silence since the
    // voice has three frames.
    EXPECT_EQ(at(52), 300) << "the third frame came from the second advance";
    EXPECT_EQ(at(56), 0);
}

// SDL's dummy driver runs the callback on its own thread without a sound card.
TEST(SdlSoundDevice, OpensMixesAndClosesUnderTheDummyDriver) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The driver variable has to be set before this first use of SDL's sound, which picks its
    // driver from the environment.
    std::vector<std::string> names;
    EXPECT_TRUE(ListSoundDevices(names));
    CSdlSoundDevice device;
    ASSERT_TRUE(device.Open(44100, 16));
    EXPECT_TRUE(device.IsOpen());
    EXPECT_GT(device.GetBufferFrames(), 0);
    device.Mixer().SetVoiceSamples(0, Constant(100, 1, 1));
    // Looping keeps the 100-frame voice going however many buffers the audio thread asks for.
    device.Mixer().SetVoiceLoop(0, true);
    device.Mixer().StartVoice(0);
    // Wait, bounded, for the audio thread to take its first buffers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The callbacks run on another thread at their own pace, so the test waits for two of them,
    // and the deadline keeps it from hanging if none come.
    while (device.GetCallbackCount() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(device.GetCallbackCount(), 2u);
    device.Close();
    EXPECT_FALSE(device.IsOpen());
    const uint64_t callbacks = device.GetCallbackCount();
    EXPECT_EQ(device.GetCallbackCount(), callbacks) << "no callback after the close";
    // 48000 Hz is refused here as it is by the null device.
    EXPECT_FALSE(device.Open(48000, 16));
    ::unsetenv("SDL_AUDIODRIVER");
}

// With pacing on, Pump renders as many frames as the clock says have passed. The manual clock
// makes those amounts exact.
TEST(NullSoundDevice, APacedDeviceMixesTheTimeThatPassed) {
    CManualClock clock(500);
    CScopedClock scoped(clock);
    CNullSoundDevice device;
    ASSERT_TRUE(device.Open(44100, 16));
    device.Pump();
    clock.Advance(100);
    device.Pump();
    EXPECT_EQ(device.RenderedFrames(), 0u) << "tests advance an unpaced device themselves";
    // The 100 ms that went by unpaced are not made up for: the first case below expects 4410
    // frames, not 8820.
    device.SetPaced(true);
    struct SCase {
        uint32_t milliseconds;
        uint64_t frames;
    } cases[] = {
        {100, 4410}, {1, 44}, {1, 44}, {8, 353}, {5000, 44100}}; // thousandths carry; a second at most
    // One millisecond is 44.1 frames. Two of them render 44 each and carry 0.2 over, so 8 ms give
    // 352.8 + 0.2 = 353. Five seconds would be 220500 frames, but one Pump stops at 44100.
    for (const SCase& c : cases) {
        // RenderedFrames is a running total, so the frames of one Pump are the difference.
        const uint64_t before = device.RenderedFrames();
        clock.Advance(c.milliseconds);
        device.Pump();
        EXPECT_EQ(device.RenderedFrames() - before, c.frames) << c.milliseconds;
    }
}
