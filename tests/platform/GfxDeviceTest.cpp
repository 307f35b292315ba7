#include "platform/GfxDevice.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

TEST(GfxPixelFormat, DescribesEachFormat) {
    struct SCase {
        EPixelFormat format;
        uint32_t bits, red, green, blue;
    };
    const SCase cases[] = {
        {EPixelFormat::R5G6B5, 16, 0xF800, 0x07E0, 0x001F},
        {EPixelFormat::X1R5G5B5, 16, 0x7C00, 0x03E0, 0x001F},
        {EPixelFormat::R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF},
        {EPixelFormat::X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF},
    };
    for (const SCase& c : cases) {
        const SPixelFormatInfo info = DescribePixelFormat(c.format);
        EXPECT_EQ(info.bitsPerPixel, c.bits);
        EXPECT_EQ(info.redMask, c.red);
        EXPECT_EQ(info.greenMask, c.green);
        EXPECT_EQ(info.blueMask, c.blue);
    }
    EXPECT_EQ(PixelFormatForDepth(16), EPixelFormat::R5G6B5);
    EXPECT_EQ(PixelFormatForDepth(32), EPixelFormat::X8R8G8B8);
    EXPECT_FALSE(PixelFormatForDepth(8).has_value());
    EXPECT_FALSE(PixelFormatForDepth(-1).has_value());
}

TEST(GfxSurface, RowsArePaddedToFourBytes) {
    CGfxSurface surface(3, 2, EPixelFormat::R8G8B8);
    EXPECT_EQ(surface.Pitch(), 12u);
    EXPECT_EQ(surface.Bits().size(), 24u);
    EXPECT_EQ(surface.Row(1).size(), 9u);
    EXPECT_TRUE(surface.Row(2).empty());
}

TEST(GfxSurface, PixelsOutsideAreIgnored) {
    CGfxSurface surface(4, 4, EPixelFormat::X8R8G8B8);
    surface.SetPixel(3, 3, 0x123456);
    surface.SetPixel(4, 0, 0xFFFFFF);
    surface.SetPixel(0, 4, 0xFFFFFF);
    EXPECT_EQ(surface.GetPixel(3, 3), 0x123456u);
    EXPECT_EQ(surface.GetPixel(4, 0), 0u);
    EXPECT_EQ(surface.GetPixel(100, 100), 0u);
}

TEST(GfxSurface, FillIsClippedToTheSurface) {
    CGfxSurface surface(4, 3, EPixelFormat::R5G6B5);
    surface.Fill({-5, 1, 100, 100}, 0xABCD);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(surface.GetPixel(x, y), y == 0 ? 0u : 0xABCDu) << x << "," << y;
    surface.Fill({3, 3, 1, 1}, 0x1111); // inverted: nothing
    EXPECT_EQ(surface.GetPixel(2, 2), 0xABCDu);
}

class HeadlessGfxDeviceTest : public testing::Test {
protected:
    CHeadlessGfxDevice device;
};

TEST_F(HeadlessGfxDeviceTest, RefusesBadDisplays) {
    const SDisplayDesc bad[] = {
        {800, 600, 8, 0, false, 1},   {0, 600, 16, 0, false, 1},      {800, -1, 16, 0, false, 1},
        {800, 600, 16, 0, false, -1}, {100000, 600, 16, 0, false, 1},
    };
    for (const SDisplayDesc& desc : bad) EXPECT_EQ(device.CreateDisplay(desc), kGfxErrInvalidParams);
    EXPECT_EQ(device.GetPrimarySurface(), nullptr);
    EXPECT_EQ(device.Present(), kGfxErrNoDisplay);
}

TEST_F(HeadlessGfxDeviceTest, WithoutBackBufferTheFrameIsDrawnIntoTheVisibleSurface) {
    ASSERT_EQ(device.CreateDisplay({64, 32, 16, 0, false, 0}), kGfxOk);
    EXPECT_EQ(device.GetRenderSurface(), device.GetPrimarySurface());
}

TEST_F(HeadlessGfxDeviceTest, PresentShowsTheRenderSurface) {
    ASSERT_EQ(device.CreateDisplay({8, 8, 32, 0, true, 1}), kGfxOk);
    ASSERT_NE(device.GetRenderSurface(), device.GetPrimarySurface());
    EXPECT_TRUE(device.IsDisplayModeSet());
    device.GetRenderSurface()->SetPixel(2, 5, 0x00FF00);
    EXPECT_EQ(device.GetPrimarySurface()->GetPixel(2, 5), 0u);
    EXPECT_EQ(device.BeginScene(), kGfxOk);
    EXPECT_TRUE(device.InScene());
    EXPECT_EQ(device.EndScene(), kGfxOk);
    EXPECT_EQ(device.Present(), kGfxOk);
    EXPECT_EQ(device.GetPrimarySurface()->GetPixel(2, 5), 0x00FF00u);
    EXPECT_EQ(device.PresentedFrames(), 1u);
    const std::vector<SGfxRecord> expected = {{EGfxCall::CreateDisplay, kGfxOk},
                                              {EGfxCall::BeginScene, kGfxOk},
                                              {EGfxCall::EndScene, kGfxOk},
                                              {EGfxCall::Present, kGfxOk}};
    EXPECT_EQ(device.Records(), expected);
}

TEST_F(HeadlessGfxDeviceTest, EndSceneOutsideASceneFails) {
    ASSERT_EQ(device.CreateDisplay({8, 8, 16, 0, false, 1}), kGfxOk);
    EXPECT_NE(device.EndScene(), kGfxOk);
}

TEST_F(HeadlessGfxDeviceTest, LostSurfacesRefuseDrawingUntilRestored) {
    ASSERT_EQ(device.CreateDisplay({8, 8, 16, 0, true, 1}), kGfxOk);
    device.LoseSurfaces();
    device.RestoreDisplayMode();
    EXPECT_FALSE(device.IsDisplayModeSet());
    EXPECT_EQ(device.BeginScene(), kGfxErrSurfaceLost);
    EXPECT_EQ(device.Present(), kGfxErrSurfaceLost);
    EXPECT_EQ(device.ColourFill(*device.GetRenderSurface(), {0, 0, 8, 8}, 1), kGfxErrSurfaceLost);
    EXPECT_EQ(device.RestoreAllSurfaces(), kGfxOk);
    EXPECT_TRUE(device.IsDisplayModeSet());
    EXPECT_EQ(device.BeginScene(), kGfxOk);
}

TEST_F(HeadlessGfxDeviceTest, FailNextFailsOnlyOnce) {
    ASSERT_EQ(device.CreateDisplay({8, 8, 16, 0, false, 1}), kGfxOk);
    device.FailNext(EGfxCall::Present, 0x88760000u);
    EXPECT_EQ(device.Present(), 0x88760000u);
    EXPECT_EQ(device.Present(), kGfxOk);
    EXPECT_EQ(device.CountCalls(EGfxCall::Present), 2u);
}

TEST_F(HeadlessGfxDeviceTest, GammaAndMemory) {
    SGammaRamp ramp;
    ramp.red[1] = 7;
    EXPECT_EQ(device.SetGammaRamp(ramp), kGfxOk);
    EXPECT_EQ(device.GetGammaRamp(), ramp);
    device.SetGammaSupported(false);
    EXPECT_EQ(device.SetGammaRamp(ramp), kGfxErrUnsupported);

    device.SetVideoMemory(1000, 200);
    uint32_t total = 0, free = 0;
    device.GetAvailableVidMem(EVideoMemory::Video, &total, &free);
    EXPECT_EQ(free, 1000u);
    device.GetAvailableVidMem(EVideoMemory::Texture, nullptr, &free);
    EXPECT_EQ(free, 200u);
}

TEST(RenderDeviceLock, IsRecursiveAndShared) {
    std::recursive_mutex& lock = RenderDeviceLock();
    EXPECT_EQ(&lock, &RenderDeviceLock());
    std::lock_guard outer(lock);
    std::lock_guard inner(lock);
    bool otherGotIt = true;
    std::thread other([&] { otherGotIt = lock.try_lock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
}
