#include "platform/FfmpegMovie.h"

#include <gtest/gtest.h>

#include "platform/GfxDevice.h"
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
