#include "platform/SoundDevice.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Stereo frames of constant left and right values.
std::shared_ptr<const CPcmFrames> Constant(size_t frames, int16_t left, int16_t right) {
    auto pcm = std::make_shared<CPcmFrames>();
    for (size_t i = 0; i < frames; ++i) {
        pcm->push_back(left);
        pcm->push_back(right);
    }
    return pcm;
}

class NullSoundDeviceTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(device.Open(44100, 16)); }
    CNullSoundDevice device;
    CSoundMixer& mixer = device.Mixer();
};

} // namespace

TEST(NullSoundDevice, OpenChecksTheFormat) {
    struct SCase {
        int rate, bits;
        bool opens;
    };
    const SCase cases[] = {{44100, 16, true}, {22050, 8, true},   {48000, 16, false},
                           {0, 16, false},    {44100, 24, false}, {-1, 16, false}};
    for (const SCase& c : cases) {
        CNullSoundDevice device;
        EXPECT_EQ(device.Open(c.rate, c.bits), c.opens) << c.rate << " " << c.bits;
        EXPECT_EQ(device.IsOpen(), c.opens);
    }
}

TEST(NullSoundDevice, RendersNothingWhileClosed) {
    CNullSoundDevice device;
    EXPECT_TRUE(device.Advance(10).empty());
    EXPECT_EQ(device.RenderedFrames(), 0u);
}

TEST_F(NullSoundDeviceTest, SilenceWithoutVoices) {
    auto out = device.Advance(8);
    ASSERT_EQ(out.size(), 16u);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    EXPECT_EQ(device.RenderedFrames(), 8u);
}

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
        mixer.SetVoiceSamples(2, Constant(1, 12700, 12700));
        mixer.SetVoiceVolume(2, c.volume);
        mixer.SetVoicePan(2, c.pan);
        mixer.StartVoice(2);
        auto out = device.Advance(1);
        EXPECT_EQ(out[0], c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(out[1], c.right) << c.volume << " " << c.pan;
    }
}

TEST_F(NullSoundDeviceTest, MixSaturates) {
    for (int voice = 0; voice < 3; ++voice) {
        mixer.SetVoiceSamples(voice, Constant(1, 30000, -30000));
        mixer.StartVoice(voice);
    }
    auto out = device.Advance(1);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
}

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
    mixer.SetStreamPaused(true);
    auto out = device.Advance(2);
    EXPECT_EQ(out[0], 0);
    mixer.SetStreamPaused(false);
    out = device.Advance(4);
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[3], 20);
    EXPECT_EQ(out[5], 30);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(mixer.QueuedStreamBuffers(), 0u);
}
