#include "platform/FfmpegMovie.h"

#include <gtest/gtest.h>

#include "platform/GfxDevice.h"
#include "platform/SoundDevice.h"
#include "support/MediaWriter.h"
#include "support/TempDir.h"

namespace {

uint32_t ColourOf(int frame) {
    return static_cast<uint32_t>(frame * 25) << 16 | static_cast<uint32_t>(255 - frame * 20) << 8 | 0x40;
}

// A 10-frame clip at 15 frames a second under a ".bik" name, opened by its content.
class FfmpegMovieTest : public testing::Test {
protected:
    void SetUp() override { WriteMovieFile((dir / "clip.bik").string(), 32, 24, 10, 15, ColourOf); }
    CTempDir dir;
};

} // namespace

TEST_F(FfmpegMovieTest, EveryFrameDecodesToItsColourInTheSurfacesFormat) {
    auto movie = platform::OpenFfmpegMovie((dir / "clip.bik").string());
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->Width(), 32u);
    EXPECT_EQ(movie->Height(), 24u);
    ASSERT_EQ(movie->FrameCount(), 10u);
    EXPECT_EQ(movie->CurrentFrame(), 1u);
    EXPECT_EQ(movie->LastDecodedFrame(), 0u);
    platform::CGfxSurface argb(40, 30, platform::EPixelFormat::X8R8G8B8);
    platform::CGfxSurface rgb565(32, 24, platform::EPixelFormat::R5G6B5);
    for (int frame = 0; frame < 10; ++frame) {
        SCOPED_TRACE(frame);
        movie->DecodeFrame();
        EXPECT_EQ(movie->LastDecodedFrame(), static_cast<uint32_t>(frame + 1));
        movie->CopyToSurface(argb);
        movie->CopyToSurface(rgb565);
        const uint32_t colour = ColourOf(frame);
        EXPECT_EQ(argb.GetPixel(5, 7) & 0xFFFFFF, colour);
        EXPECT_EQ(argb.GetPixel(31, 23) & 0xFFFFFF, colour);
        EXPECT_EQ(argb.GetPixel(35, 25), 0u) << "outside the movie: untouched";
        const uint32_t packed =
            (colour >> 19 & 0x1F) << 11 | (colour >> 10 & 0x3F) << 5 | (colour >> 3 & 0x1F);
        EXPECT_EQ(rgb565.GetPixel(3, 3), packed);
        movie->NextFrame();
    }
    // Going back decodes from the start again.
    movie->GotoFrame(3);
    movie->DecodeFrame();
    movie->CopyToSurface(argb);
    EXPECT_EQ(argb.GetPixel(0, 0) & 0xFFFFFF, ColourOf(2));
}

TEST_F(FfmpegMovieTest, MissingOrBrokenFilesDoNotOpen) {
    WriteFileBytes(dir / "broken.bik", std::string("BIKi") + std::string(200, '\x01'));
    WriteFileBytes(dir / "empty.bik", "");
    for (const char* name : {"missing.bik", "broken.bik", "empty.bik"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(platform::OpenFfmpegMovie((dir / name).string()));
    }
}

// The movie's sound, mono at 22050 Hz, reaches the mixer's movie input as stereo at the
// mixer's rate and the set volume, as far as the frames were decoded; it ends with the movie.
TEST_F(FfmpegMovieTest, TheSoundReachesTheMixerResampledAtTheSetVolume) {
    SMovieSound sound;
    sound.samples.assign(22050 * 10 / 15, 8000);
    WriteMovieFile((dir / "sound.bik").string(), 32, 24, 10, 15, ColourOf, &sound);
    platform::CNullSoundDevice device;
    ASSERT_TRUE(device.Open(44100, 16));
    platform::CSoundMixer& mixer = device.Mixer();

    auto silent = platform::OpenFfmpegMovie((dir / "sound.bik").string());
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->FrameCount(), 10u);
    for (int frame = 0; frame < 10; ++frame, silent->NextFrame()) silent->DecodeFrame();
    EXPECT_EQ(mixer.QueuedMovieFrames(), 0u) << "no output chosen: silent";

    auto movie = platform::OpenFfmpegMovie((dir / "sound.bik").string());
    ASSERT_TRUE(movie);
    movie->SetSoundOutput(&mixer);
    movie->SetVolume(16384);
    EXPECT_EQ(mixer.GetMovieVolume(), 16384);
    movie->DecodeFrame();
    movie->NextFrame();
    movie->DecodeFrame();
    const size_t early = mixer.QueuedMovieFrames();
    EXPECT_GT(early, 0u);
    EXPECT_LT(early, 44100u * 5 / 15) << "only the sound read with the first frames";
    for (int frame = 2; frame < 10; ++frame) {
        movie->NextFrame();
        movie->DecodeFrame();
    }
    // All of it once the last frame is out: two thirds of a second at the mixer's rate.
    const size_t all = mixer.QueuedMovieFrames();
    EXPECT_NEAR(static_cast<double>(all), 44100.0 * 10 / 15, 64.0);
    const auto out = device.Advance(all);
    for (size_t frame : {all / 4, all / 2, all * 3 / 4}) {
        EXPECT_NEAR(out[2 * frame], 4000, 40) << frame;
        EXPECT_NEAR(out[2 * frame + 1], 4000, 40) << frame;
    }

    // Going back starts the sound over; closing the movie ends it.
    movie->GotoFrame(2);
    movie->DecodeFrame();
    EXPECT_EQ(mixer.QueuedMovieFrames(), early);
    movie.reset();
    EXPECT_EQ(mixer.QueuedMovieFrames(), 0u);
}
