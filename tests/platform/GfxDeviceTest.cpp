/*
 * Tests the headless 2D display device together with its surfaces, pixel formats and driver
 * backend. The surface tests use the class directly and check its row layout, pixel bytes and
 * clipping. The device tests go through the fixture, which supplies a device and a window, and
 * check result codes, pixels and recorded calls. A primary surface needs a cooperative level
 * first, and changing the display mode needs exclusive full screen. The last tests cover choosing
 * a driver, replacing the global backend for a scope, and the shared render lock.
 */
#include "platform/GfxDevice.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/Window.h"

using namespace platform;

namespace {

// Without a format the pixel format flag stays clear, which asks the device to use the display's
// own format.
SSurfaceDesc OffscreenDesc(uint32_t width, uint32_t height, std::optional<EPixelFormat> format = std::nullopt,
                           uint32_t caps = kCapsOffscreenPlain) {
    SSurfaceDesc desc;
    desc.fields = kDescCaps | kDescWidth | kDescHeight;
    desc.width = width;
    desc.height = height;
    desc.caps = caps;
    if (format) {
        desc.fields |= kDescPixelFormat;
        desc.pixelFormat = DescribePixelFormat(*format);
    }
    return desc;
}

// A single level makes a plain texture with no mip caps or count; more levels need the count and
// both chain caps together.
SSurfaceDesc TextureDesc(uint32_t width, uint32_t height, EPixelFormat format, uint32_t levels) {
    SSurfaceDesc desc = OffscreenDesc(width, height, format, kCapsTexture | kCapsSystemMemory);
    if (levels > 1) {
        desc.fields |= kDescMipMapCount;
        desc.mipMapCount = levels;
        desc.caps |= kCapsMipMap | kCapsComplex;
    }
    return desc;
}

// Gives no size or format, since those come from the display mode or from the window. A count of 0
// describes a single surface that cannot flip.
SSurfaceDesc PrimaryDesc(uint32_t backBuffers) {
    SSurfaceDesc desc;
    desc.fields = kDescCaps;
    desc.caps = kCapsPrimarySurface;
    if (backBuffers) {
        desc.fields |= kDescBackBufferCount;
        desc.backBufferCount = backBuffers;
        desc.caps |= kCapsFlip | kCapsComplex;
    }
    return desc;
}

} // namespace

TEST(GfxPixelFormat, DescribesEachFormatAndFindsItBack) {
    struct SCase {
        EPixelFormat format;
        uint32_t bits, red, green, blue, alpha, flags;
    };
    // Block formats list their average bits per pixel: a DXT1 block of 4 x 4 pixels takes 8 bytes,
    // so 4 bits each. They and the depth formats have no colour masks and are told apart by other
    // fields.
    const SCase cases[] = {
        {EPixelFormat::R5G6B5, 16, 0xF800, 0x07E0, 0x001F, 0, kPixelRgb},
        {EPixelFormat::X1R5G5B5, 16, 0x7C00, 0x03E0, 0x001F, 0, kPixelRgb},
        {EPixelFormat::R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0, kPixelRgb},
        {EPixelFormat::X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0, kPixelRgb},
        {EPixelFormat::A1R5G5B5, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, kPixelRgb | kPixelAlphaPixels},
        {EPixelFormat::A4R4G4B4, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, kPixelRgb | kPixelAlphaPixels},
        {EPixelFormat::A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, kPixelRgb | kPixelAlphaPixels},
        {EPixelFormat::DXT1, 4, 0, 0, 0, 0, kPixelFourCC},
        {EPixelFormat::DXT5, 8, 0, 0, 0, 0, kPixelFourCC},
        {EPixelFormat::D16, 16, 0, 0, 0, 0, kPixelZBuffer},
        {EPixelFormat::D24X8, 32, 0, 0, 0, 0, kPixelZBuffer},
        {EPixelFormat::D24S8, 32, 0, 0, 0, 0, kPixelZBuffer | kPixelStencil},
    };
    for (const SCase& c : cases) {
        const SPixelFormatInfo info = DescribePixelFormat(c.format);
        EXPECT_EQ(info.bitsPerPixel, c.bits) << static_cast<int>(c.format);
        EXPECT_EQ(info.redMask, c.red);
        EXPECT_EQ(info.greenMask, c.green);
        EXPECT_EQ(info.blueMask, c.blue);
        EXPECT_EQ(info.alphaMask, c.alpha);
        EXPECT_EQ(info.flags, c.flags);
        // The way back must be unambiguous: X1R5G5B5 and A1R5G5B5 share their colour masks and
        // differ only in alpha.
        EXPECT_EQ(FindPixelFormat(info), c.format);
    }
    // The four characters are packed with the first in the lowest byte: 'D' is 0x44, 'X' 0x58, 'T'
    // 0x54 and '3' 0x33.
    EXPECT_EQ(DescribePixelFormat(EPixelFormat::DXT3).fourCC, 0x33545844u);
    EXPECT_EQ(DescribePixelFormat(EPixelFormat::D24S8).stencilDepth, 8u);
    EXPECT_EQ(DescribePixelFormat(EPixelFormat::D24X8).zDepth, 24u);

    // An alpha mask counts only with the alpha flag; unknown codes and layouts find nothing.
    SPixelFormatInfo x1 = DescribePixelFormat(EPixelFormat::X1R5G5B5);
    x1.alphaMask = 0x8000;
    EXPECT_EQ(FindPixelFormat(x1), EPixelFormat::X1R5G5B5);
    SPixelFormatInfo yuy2;
    yuy2.flags = kPixelFourCC;
    yuy2.fourCC = MakeFourCC('Y', 'U', 'Y', '2');
    EXPECT_FALSE(FindPixelFormat(yuy2));
    SPixelFormatInfo bgr = DescribePixelFormat(EPixelFormat::R5G6B5);
    // The size and the set of masks are unchanged, only their roles differ, so a lookup that
    // ignored the order would wrongly find R5G6B5.
    std::swap(bgr.redMask, bgr.blueMask);
    EXPECT_FALSE(FindPixelFormat(bgr));
    EXPECT_FALSE(FindPixelFormat({}));

    // 16 bits could mean several formats; a plain depth stands for R5G6B5. Depths without a format
    // here give an empty result.
    EXPECT_EQ(PixelFormatForDepth(16), EPixelFormat::R5G6B5);
    EXPECT_EQ(PixelFormatForDepth(32), EPixelFormat::X8R8G8B8);
    EXPECT_FALSE(PixelFormatForDepth(8).has_value());
    EXPECT_FALSE(PixelFormatForDepth(-1).has_value());
}

TEST(GfxSurface, RowsArePaddedToFourBytes) {
    // Three pixels of 3 bytes are 9, padded to 12 per row. Row gives only the 9 bytes that hold
    // pixels, and an empty span for a row past the end.
    CGfxSurface surface(3, 2, EPixelFormat::R8G8B8);
    EXPECT_EQ(surface.Pitch(), 12u);
    EXPECT_EQ(surface.Bits().size(), 24u);
    EXPECT_EQ(surface.Row(1).size(), 9u);
    EXPECT_TRUE(surface.Row(2).empty());
}

TEST(GfxSurface, PixelsOutsideAreIgnored) {
    CGfxSurface surface(4, 4, EPixelFormat::X8R8G8B8);
    // (3, 3) is the last valid pixel. One step further in either direction is dropped on writing
    // and reads as 0.
    surface.SetPixel(3, 3, 0x123456);
    surface.SetPixel(4, 0, 0xFFFFFF);
    surface.SetPixel(0, 4, 0xFFFFFF);
    EXPECT_EQ(surface.GetPixel(3, 3), 0x123456u);
    EXPECT_EQ(surface.GetPixel(4, 0), 0u);
    EXPECT_EQ(surface.GetPixel(100, 100), 0u);
}

// A pixel takes its format's bytes, lowest byte first, at its place in its row; the
// value's bits above the format's width are dropped, and no neighbour changes.
TEST(GfxSurface, PixelsTakeTheirFormatsBytesLowestFirst) {
    const EPixelFormat formats[] = {EPixelFormat::R5G6B5,   EPixelFormat::X1R5G5B5, EPixelFormat::R8G8B8,
                                    EPixelFormat::X8R8G8B8, EPixelFormat::A1R5G5B5, EPixelFormat::A4R4G4B4,
                                    EPixelFormat::A8R8G8B8, EPixelFormat::D16,      EPixelFormat::D24X8,
                                    EPixelFormat::D24S8};
    // Its four bytes all differ, so a wrong byte order or a lost byte changes the result.
    constexpr uint32_t kValue = 0x89ABCDEF;
    for (const EPixelFormat format : formats) {
        const uint32_t size = DescribePixelFormat(format).bitsPerPixel / 8;
        CGfxSurface surface(3, 3, format);
        // The generation must change with a write, so that a holder of older contents can tell
        // they are stale.
        const uint64_t before = surface.WriteGeneration();
        surface.SetPixel(1, 1, kValue);
        EXPECT_NE(surface.WriteGeneration(), before) << static_cast<int>(format);
        std::vector<uint8_t> expected(surface.Bits().size(), 0);
        // The pixel (1, 1) starts one pitch and one pixel into the bits. For R8G8B8 that is 12 + 3
        // = 15, so bytes 15 to 17 hold EF, CD and AB, and all others stay 0.
        for (uint32_t i = 0; i < size; ++i)
            expected[surface.Pitch() + size + i] = static_cast<uint8_t>(kValue >> (8 * i));
        const std::span<const uint8_t> bits = surface.Bits();
        EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.end()), expected) << static_cast<int>(format);
        // Keeps the low bytes of the value: 0xCDEF for 16 bits and 0xABCDEF for 24. Four bytes are
        // handled apart, because shifting a 32-bit one by 32 is undefined.
        const uint32_t kept = size == 4 ? kValue : kValue & ((1u << (8 * size)) - 1);
        EXPECT_EQ(surface.GetPixel(1, 1), kept) << static_cast<int>(format);
        EXPECT_EQ(surface.GetPixel(0, 1), 0u) << static_cast<int>(format);
        EXPECT_EQ(surface.GetPixel(2, 1), 0u) << static_cast<int>(format);
        EXPECT_EQ(surface.GetPixel(1, 0), 0u) << static_cast<int>(format);
        EXPECT_EQ(surface.GetPixel(1, 2), 0u) << static_cast<int>(format);
    }
}

TEST(GfxSurface, FillIsClippedToTheSurface) {
    CGfxSurface surface(4, 3, EPixelFormat::R5G6B5);
    // Clipping cuts this to columns 0 to 3 and rows 1 and 2, so only row 0 keeps its zeros.
    surface.Fill({-5, 1, 100, 100}, 0xABCD);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(surface.GetPixel(x, y), y == 0 ? 0u : 0xABCDu) << x << "," << y;
    surface.Fill({3, 3, 1, 1}, 0x1111); // inverted: nothing
    EXPECT_EQ(surface.GetPixel(2, 2), 0xABCDu);
}

TEST(GfxSurface, BlockFormatsStoreRowsOfBlocks) {
    // Sizes are rounded up to whole blocks: 10 x 6 pixels take 3 x 2 blocks of 8 bytes, so a row
    // is 24 bytes and there are 2 rows, not 6.
    CGfxSurface dxt1(10, 6, EPixelFormat::DXT1, kCapsTexture, 0, 0, 1);
    EXPECT_EQ(dxt1.Pitch(), 3u * 8);
    EXPECT_EQ(dxt1.RowCount(), 2u);
    EXPECT_EQ(dxt1.Bits().size(), 48u);
    CGfxSurface dxt3(4, 4, EPixelFormat::DXT3, kCapsTexture, 0, 0, 2);
    EXPECT_EQ(dxt3.Pitch(), 16u);
    dxt3.SetPixel(0, 0, 5); // pixels of blocks are not addressed one by one
    EXPECT_EQ(dxt3.GetPixel(0, 0), 0u);
}

// Each test gets a new device with no cooperative level, mode or records, and a window of 320 x
// 200 that stands for the application's window.
class HeadlessGfxDeviceTest : public testing::Test {
protected:
    // A full-screen display of 800 × 600 at the given depth, with its flip chain.
    GfxSurfacePtr MakeFullScreen(uint32_t bits, uint32_t backBuffers) {
        // The order matters: SetDisplayMode is refused before the exclusive level is set, and the
        // primary surface takes its size and format from the mode.
        EXPECT_EQ(device.SetCooperativeLevel(window.get(), kCoopFullScreen | kCoopExclusive), kGfxOk);
        EXPECT_EQ(device.SetDisplayMode(800, 600, bits, 0), kGfxOk);
        GfxSurfacePtr primary;
        EXPECT_EQ(device.CreateSurface(PrimaryDesc(backBuffers), primary), kGfxOk);
        return primary;
    }
    // Expects success but does not stop the test, since fatal assertions cannot be used in a
    // function that returns a value. After a failure the result may be null.
    GfxSurfacePtr Make(const SSurfaceDesc& desc) {
        GfxSurfacePtr surface;
        EXPECT_EQ(device.CreateSurface(desc, surface), kGfxOk);
        return surface;
    }

    CHeadlessGfxDevice device;
    std::unique_ptr<CWindow> window = CWindow::CreateHeadless({"t", 320, 200, false, false}, nullptr);
};

TEST_F(HeadlessGfxDeviceTest, RefusesSurfacesItCannotMake) {
    struct SCase {
        const char* what;
        SSurfaceDesc desc;
        uint32_t result;
    };
    // The caps value stays filled in; clearing the flag alone must make the device treat it as not
    // given.
    SSurfaceDesc noCaps = OffscreenDesc(8, 8);
    noCaps.fields &= ~kDescCaps;
    SSurfaceDesc noWidth = OffscreenDesc(8, 8);
    noWidth.fields &= ~kDescWidth;
    SSurfaceDesc yuy2 = OffscreenDesc(8, 8);
    yuy2.fields |= kDescPixelFormat;
    yuy2.pixelFormat.flags = kPixelFourCC;
    yuy2.pixelFormat.fourCC = MakeFourCC('Y', 'U', 'Y', '2');
    // An 8 x 8 texture has levels of 8, 4, 2 and 1 pixels, so a fifth has no size left.
    SSurfaceDesc tooManyLevels = TextureDesc(8, 8, EPixelFormat::R5G6B5, 5);
    // The last case relies on nothing having set a cooperative level yet, so these cases must run
    // before the level is set below.
    const SCase cases[] = {
        {"no caps", noCaps, kGfxErrInvalidParams},
        {"no width", noWidth, kGfxErrInvalidParams},
        {"empty", OffscreenDesc(0, 8), kGfxErrInvalidParams},
        {"too wide", OffscreenDesc(100000, 8), kGfxErrInvalidParams},
        {"FourCC", yuy2, kGfxErrInvalidPixelFormat},
        {"depth without depth caps", OffscreenDesc(8, 8, EPixelFormat::D16), kGfxErrInvalidPixelFormat},
        {"depth caps without depth", OffscreenDesc(8, 8, EPixelFormat::R5G6B5, kCapsZBuffer),
         kGfxErrInvalidPixelFormat},
        {"off-screen blocks", OffscreenDesc(8, 8, EPixelFormat::DXT1), kGfxErrInvalidPixelFormat},
        {"both memories", OffscreenDesc(8, 8, std::nullopt, kCapsVideoMemory | kCapsSystemMemory),
         kGfxErrInvalidCaps},
        {"levels below one pixel", tooManyLevels, kGfxErrInvalidParams},
        {"primary before the level", PrimaryDesc(0), kGfxErrNoCooperativeLevel},
    };
    for (const SCase& c : cases) {
        GfxSurfacePtr surface;
        EXPECT_EQ(device.CreateSurface(c.desc, surface), c.result) << c.what;
        EXPECT_FALSE(surface) << c.what;
    }
    // Refused requests must not leave half-made surfaces behind.
    EXPECT_EQ(device.LiveSurfaces(), 0u);

    // A window cannot flip, and there is one primary surface at a time.
    ASSERT_EQ(device.SetCooperativeLevel(window.get(), kCoopNormal), kGfxOk);
    GfxSurfacePtr primary;
    // A back buffer can only be had in exclusive mode, so the flip chain is refused under the
    // normal level.
    EXPECT_EQ(device.CreateSurface(PrimaryDesc(1), primary), kGfxErrNoExclusiveMode);
    primary = Make(PrimaryDesc(0));
    GfxSurfacePtr second;
    EXPECT_EQ(device.CreateSurface(PrimaryDesc(0), second), kGfxErrPrimaryExists);
    // The device allows another primary once the last reference to the first one is gone.
    primary.reset();
    EXPECT_TRUE(Make(PrimaryDesc(0)));
}

TEST_F(HeadlessGfxDeviceTest, DriversWithoutThreeDOrTexturesRefuseSuchSurfaces) {
    // Switches off both abilities in a copy of the default driver. The two requests then fail with
    // different codes, so a caller can tell which ability is lacking.
    SHeadlessDriver driver = CHeadlessGfxBackend::DefaultDriver();
    driver.caps.hardware3D = false;
    driver.caps.textureSurfaces = false;
    CHeadlessGfxDevice plain(driver);
    GfxSurfacePtr surface;
    EXPECT_EQ(
        plain.CreateSurface(OffscreenDesc(8, 8, std::nullopt, kCapsOffscreenPlain | kCaps3DDevice), surface),
        kGfxErrNo3D);
    EXPECT_EQ(plain.CreateSurface(TextureDesc(8, 8, EPixelFormat::R5G6B5, 1), surface), kGfxErrNoTextureHw);
}

TEST_F(HeadlessGfxDeviceTest, ModesNeedTheDisplayAndMustBeOffered) {
    std::vector<SDisplayMode> modes;
    ASSERT_EQ(device.EnumDisplayModes(modes), kGfxOk);
    // One offered mode of each depth, so that callers can find both a 16-bit and a 32-bit display.
    EXPECT_NE(std::find(modes.begin(), modes.end(), SDisplayMode{800, 600, 16, 0}), modes.end());
    EXPECT_NE(std::find(modes.begin(), modes.end(), SDisplayMode{1024, 768, 32, 0}), modes.end());

    // No level has been set so far, which is enough to refuse a mode that is on offer.
    EXPECT_EQ(device.SetDisplayMode(800, 600, 16, 0), kGfxErrNoExclusiveMode);
    EXPECT_EQ(device.SetCooperativeLevel(nullptr, kCoopFullScreen | kCoopExclusive), kGfxErrInvalidParams);
    // Full screen without the exclusive flag is not a valid combination, and neither is full
    // screen without a window.
    EXPECT_EQ(device.SetCooperativeLevel(window.get(), kCoopFullScreen), kGfxErrInvalidParams);
    ASSERT_EQ(device.SetCooperativeLevel(window.get(), kCoopFullScreen | kCoopExclusive | kCoopFpuSetup),
              kGfxOk);
    // Once the level is right, a mode must still be in the list: the first fails for its size, the
    // second for its depth. Neither leaves a mode set.
    EXPECT_EQ(device.SetDisplayMode(64, 48, 16, 0), kGfxErrInvalidMode);
    EXPECT_EQ(device.SetDisplayMode(800, 600, 8, 0), kGfxErrInvalidMode);
    EXPECT_FALSE(device.IsDisplayModeSet());
    ASSERT_EQ(device.SetDisplayMode(640, 480, 32, 75), kGfxOk);
    EXPECT_TRUE(device.IsDisplayModeSet());
    // The record has six slots; the two that this call does not use stay 0.
    EXPECT_EQ(device.LastCall(EGfxCall::SetDisplayMode)->args, (std::array<int64_t, 6>{640, 480, 32, 75}));
    // The three level flags arrive combined in the first slot.
    EXPECT_EQ(device.LastCall(EGfxCall::SetCooperativeLevel)->args[0], 0x811);

    // Taken from the mode just set, not from the window, which is 320 x 200.
    GfxSurfacePtr primary = Make(PrimaryDesc(0));
    EXPECT_EQ(primary->Width(), 640u);
    EXPECT_EQ(primary->Format(), EPixelFormat::X8R8G8B8);
    EXPECT_EQ(primary->Caps() & (kCapsPrimarySurface | kCapsVideoMemory | kCapsVisible),
              kCapsPrimarySurface | kCapsVideoMemory | kCapsVisible);
}

TEST_F(HeadlessGfxDeviceTest, AWindowsPrimarySurfaceIsTheWindowInTheDesktopFormat) {
    ASSERT_EQ(device.SetCooperativeLevel(window.get(), kCoopNormal), kGfxOk);
    GfxSurfacePtr primary = Make(PrimaryDesc(0));
    // With the normal level the primary surface follows the window's size instead of a display
    // mode.
    EXPECT_EQ(primary->Width(), 320u);
    EXPECT_EQ(primary->Height(), 200u);
    EXPECT_EQ(primary->Format(), EPixelFormat::R5G6B5); // the default desktop runs 16 bits
    GfxSurfacePtr attached;
    // A primary made without back buffers has nothing attached, so there is nothing to flip to.
    EXPECT_EQ(device.GetAttachedSurface(*primary, kCapsBackBuffer, attached), kGfxErrNotFound);
    EXPECT_EQ(device.Flip(*primary, nullptr, 0), kGfxErrNotFlippable);
    // Off-screen surfaces without a format take the display's.
    EXPECT_EQ(Make(OffscreenDesc(3, 3))->Format(), EPixelFormat::R5G6B5);
}

TEST_F(HeadlessGfxDeviceTest, FlipShowsTheBackBufferAndMovesTheChainOn) {
    // Two back buffers make a chain of three surfaces.
    GfxSurfacePtr primary = MakeFullScreen(32, 2);
    ASSERT_TRUE(primary);
    EXPECT_NE(primary->Caps() & kCapsFrontBuffer, 0u);
    EXPECT_EQ(primary->Describe().backBufferCount, 2u);
    GfxSurfacePtr back;
    ASSERT_EQ(device.GetAttachedSurface(*primary, kCapsBackBuffer, back), kGfxOk);
    EXPECT_EQ(back.use_count(), 2); // the chain's own reference and ours
    // The third surface hangs from the back buffer and not from the front. It has the flip caps
    // but not the back buffer caps, which mark only the next surface to be shown.
    GfxSurfacePtr third = back->FindAttached(kCapsFlip);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->Caps() & kCapsBackBuffer, 0u);

    // Each surface gets its own mark, so the checks can follow where the contents go.
    primary->SetPixel(0, 0, 1);
    back->SetPixel(0, 0, 2);
    third->SetPixel(0, 0, 3);
    ASSERT_EQ(device.Flip(*primary, nullptr, 0), kGfxOk);
    // Flipping moves the contents and not the surface objects: 1, 2, 3 becomes 2, 3, 1. Pointers
    // held by the caller therefore keep their place in the chain.
    EXPECT_EQ(primary->GetPixel(0, 0), 2u);
    EXPECT_EQ(back->GetPixel(0, 0), 3u);
    EXPECT_EQ(third->GetPixel(0, 0), 1u);
    // A named target swaps with the front only.
    ASSERT_EQ(device.Flip(*primary, third.get(), 0), kGfxOk);
    // Before this flip the front held 2 and the third surface 1; those two change places and the
    // back buffer is left out.
    EXPECT_EQ(primary->GetPixel(0, 0), 1u);
    EXPECT_EQ(third->GetPixel(0, 0), 2u);
    // It matches the chain in size and format, so it is refused only because it does not belong to
    // it.
    CGfxSurface stranger(800, 600, EPixelFormat::X8R8G8B8);
    EXPECT_EQ(device.Flip(*primary, &stranger, 0), kGfxErrInvalidParams);
    EXPECT_EQ(device.LastCall(EGfxCall::Flip)->args[0], primary->Id());
}

TEST_F(HeadlessGfxDeviceTest, TexturesChainTheirLevelsWithTightRows) {
    GfxSurfacePtr texture = Make(TextureDesc(20, 8, EPixelFormat::A4R4G4B4, 3));
    // Width, height and pitch of each level. The last has 5 pixels of 2 bytes and a pitch of 10,
    // not 12: texture rows have no padding, unlike those of a plain surface.
    const uint32_t sizes[][3] = {{20, 8, 40}, {10, 4, 20}, {5, 2, 10}};
    // A raw pointer is enough, because each level is kept alive by the one above it for as long as
    // the texture is held.
    CGfxSurface* level = texture.get();
    for (const auto& size : sizes) {
        ASSERT_NE(level, nullptr);
        EXPECT_EQ(level->Width(), size[0]);
        EXPECT_EQ(level->Height(), size[1]);
        EXPECT_EQ(level->Pitch(), size[2]);
        GfxSurfacePtr next;
        // The result is ignored on purpose: after the last level nothing is found, next stays
        // null, and the check after the loop sees it.
        device.GetAttachedSurface(*level, kCapsTexture | kCapsMipMap, next);
        level = next.get();
    }
    EXPECT_EQ(level, nullptr);
    EXPECT_EQ(texture->Describe().mipMapCount, 3u);
    EXPECT_NE(texture->Caps() & kCapsSystemMemory, 0u);

    // Without a count the chain runs down to one pixel; video memory is the default.
    SSurfaceDesc full = TextureDesc(16, 4, EPixelFormat::DXT1, 1);
    // TextureDesc with one level sets no count, so these caps ask for a mip chain of unstated
    // length.
    full.caps = kCapsTexture | kCapsMipMap | kCapsComplex;
    GfxSurfacePtr blocks = Make(full);
    // The levels are 16 x 4, 8 x 2, 4 x 1, 2 x 1 and 1 x 1: each side is halved but never falls
    // below 1.
    EXPECT_EQ(blocks->Describe().mipMapCount, 5u);
    // Four blocks of 8 bytes across.
    EXPECT_EQ(blocks->Pitch(), 32u);
    EXPECT_NE(blocks->Caps() & kCapsLocalVidMem, 0u);

    // Off-screen rows follow the driver's alignment.
    SHeadlessDriver wide = CHeadlessGfxBackend::DefaultDriver();
    // Five pixels of 4 bytes are 20, rounded up to 64 for the off-screen surface. The texture of
    // the same size keeps 20, so the alignment does not apply to it.
    wide.pitchAlignment = 64;
    CHeadlessGfxDevice aligned(wide);
    GfxSurfacePtr surface;
    ASSERT_EQ(aligned.CreateSurface(OffscreenDesc(5, 2, EPixelFormat::A8R8G8B8), surface), kGfxOk);
    EXPECT_EQ(surface->Pitch(), 64u);
    ASSERT_EQ(aligned.CreateSurface(TextureDesc(5, 2, EPixelFormat::A8R8G8B8, 1), surface), kGfxOk);
    EXPECT_EQ(surface->Pitch(), 20u);
}

TEST_F(HeadlessGfxDeviceTest, LocksGiveTheRectangleAndAreExclusive) {
    GfxSurfacePtr surface = Make(OffscreenDesc(6, 4, EPixelFormat::A8R8G8B8));
    surface->SetPixel(2, 1, 0xCAFEBABE);
    SLockedRect locked;
    // Right and bottom are exclusive, so this is 3 pixels wide and 2 high.
    const SRect rect{2, 1, 5, 3};
    ASSERT_EQ(device.Lock(*surface, &rect, kLockWait | kLockReadOnly, locked), kGfxOk);
    EXPECT_EQ(locked.width, 3u);
    EXPECT_EQ(locked.height, 2u);
    // The pitch is still that of the whole surface, 6 × 4 bytes, while a row of the lock shows
    // only its own 3 × 4 bytes.
    EXPECT_EQ(locked.pitch, 24);
    EXPECT_EQ(locked.Row(0).size(), 12u);
    // The first byte of the lock belongs to pixel (2, 1), and the lowest byte of its value comes
    // first.
    EXPECT_EQ(locked.Row(0)[0], 0xBE);
    EXPECT_TRUE(locked.Row(2).empty());
    // A lock records the surface, the flags and the four edges of the rectangle.
    EXPECT_EQ(device.LastCall(EGfxCall::Lock)->args,
              (std::array<int64_t, 6>{surface->Id(), 0x11, 2, 1, 5, 3}));

    SLockedRect again;
    // A null rectangle means the whole surface. One lock at a time is allowed, and drawing is
    // refused meanwhile, although the first lock is read-only.
    EXPECT_EQ(device.Lock(*surface, nullptr, kLockWait, again), kGfxErrSurfaceBusy);
    EXPECT_EQ(device.ColourFill(*surface, surface->Bounds(), 0), kGfxErrSurfaceBusy);
    EXPECT_EQ(device.Unlock(*surface), kGfxOk);
    EXPECT_EQ(device.Unlock(*surface), kGfxErrNotLocked);

    // The right edge of 7 is beyond the width of 6. A lock is refused in that case, where a fill
    // would be clipped.
    const SRect outside{4, 2, 7, 4};
    EXPECT_EQ(device.Lock(*surface, &outside, 0, again), kGfxErrInvalidRect);
    GfxSurfacePtr blocks = Make(TextureDesc(8, 8, EPixelFormat::DXT5, 1));
    // Blocks cannot be split, so a lock on them must start on a multiple of 4; column 2 is inside
    // a block.
    const SRect unaligned{2, 0, 8, 8};
    EXPECT_EQ(device.Lock(*blocks, &unaligned, 0, again), kGfxErrInvalidRect);
    const SRect secondBlock{4, 4, 8, 8};
    ASSERT_EQ(device.Lock(*blocks, &secondBlock, kLockWriteOnly, again), kGfxOk);
    // A row of the surface has two blocks of 16 bytes. The block at (4, 4) lies one row of blocks
    // down (32 bytes) and one block across (16 more).
    EXPECT_EQ(again.bits.data(), blocks->Bits().data() + 32 + 16);
    EXPECT_EQ(again.Row(0).size(), 16u);
}

TEST_F(HeadlessGfxDeviceTest, BlitsCopyRectanglesWithAnOptionalColourKey) {
    GfxSurfacePtr target = Make(OffscreenDesc(4, 4, EPixelFormat::R5G6B5));
    GfxSurfacePtr source = Make(OffscreenDesc(2, 2, EPixelFormat::R5G6B5));
    target->Fill(target->Bounds(), 0x1111);
    source->SetPixel(0, 0, 0xF800);
    source->SetPixel(1, 0, 0x001F); // the key colour
    source->SetPixel(0, 1, 0x07E0);
    source->SetPixel(1, 1, 0xFFFF);
    // The key belongs to the source surface, but takes effect only in copies that ask for it.
    ASSERT_EQ(device.SetColourKey(*source, 0x001F), kGfxOk);

    // The 2 x 2 source lands on columns 2 and 3 and rows 1 and 2. Its key pixel would fall on (3,
    // 1), where the old 0x1111 must remain.
    ASSERT_EQ(device.BltFast(*target, 2, 1, *source, nullptr, kBltFastSrcColourKey | kBltFastWait), kGfxOk);
    EXPECT_EQ(target->GetPixel(2, 1), 0xF800u);
    EXPECT_EQ(target->GetPixel(3, 1), 0x1111u);
    EXPECT_EQ(target->GetPixel(3, 2), 0xFFFFu);
    EXPECT_EQ(device.LastCall(EGfxCall::BltFast)->args,
              (std::array<int64_t, 6>{target->Id(), 2, 1, source->Id(), 0x11}));
    // The key is still set on the source, but without the flag its colour is copied like any
    // other.
    ASSERT_EQ(device.BltFast(*target, 0, 0, *source, nullptr, kBltFastWait), kGfxOk);
    EXPECT_EQ(target->GetPixel(1, 0), 0x001Fu);

    // Stretched to the whole target; the key given with the blit wins.
    target->Fill(target->Bounds(), 0x1111);
    // Each source pixel covers 2 x 2 target pixels. The key passed here, 0xF800, leaves the upper
    // left quarter alone, while the source's own key colour 0x001F is now copied to the upper
    // right.
    ASSERT_EQ(device.Blt(*target, nullptr, source.get(), nullptr, kBltWait | kBltKeySrcOverride, 0xF800),
              kGfxOk);
    EXPECT_EQ(target->GetPixel(0, 0), 0x1111u); // left where the key was
    EXPECT_EQ(target->GetPixel(1, 1), 0x1111u);
    EXPECT_EQ(target->GetPixel(3, 1), 0x001Fu);
    EXPECT_EQ(target->GetPixel(0, 3), 0x07E0u);
    EXPECT_EQ(target->GetPixel(3, 3), 0xFFFFu);
    const SRect fill{1, 1, 3, 3};
    // A fill needs no source; the value is already packed for the target's format.
    ASSERT_EQ(device.Blt(*target, &fill, nullptr, nullptr, kBltColourFill, 0x4321), kGfxOk);
    EXPECT_EQ(target->GetPixel(2, 2), 0x4321u);

    // Within one surface the old pixels are read.
    target->Fill(target->Bounds(), 0);
    target->SetPixel(0, 0, 7);
    target->SetPixel(1, 0, 8);
    const SRect left{0, 0, 2, 1};
    // The source covers columns 0 and 1 and the target columns 1 and 2. Copying from left to right
    // in place would overwrite the 8 before it was read and put 7 in both.
    ASSERT_EQ(device.BltFast(*target, 1, 0, *target, &left, 0), kGfxOk);
    EXPECT_EQ(target->GetPixel(1, 0), 7u);
    EXPECT_EQ(target->GetPixel(2, 0), 8u);

    GfxSurfacePtr other = Make(OffscreenDesc(2, 2, EPixelFormat::X1R5G5B5));
    // Both formats have 16 bits, but blits do not convert, so differing formats are refused.
    EXPECT_EQ(device.BltFast(*target, 0, 0, *other, nullptr, 0), kGfxErrInvalidPixelFormat);
    // A 2 x 2 source placed at (3, 3) would reach column 4 of a target 4 wide. Blits are refused
    // instead of clipped, and a source rectangle beyond the source is treated the same way.
    EXPECT_EQ(device.BltFast(*target, 3, 3, *source, nullptr, 0), kGfxErrInvalidRect);
    const SRect beyond{0, 0, 3, 2};
    EXPECT_EQ(device.Blt(*target, nullptr, source.get(), &beyond, 0, 0), kGfxErrInvalidRect);
}

TEST_F(HeadlessGfxDeviceTest, LoadCopiesAWholeMipChain) {
    GfxSurfacePtr staging = Make(TextureDesc(4, 4, EPixelFormat::R5G6B5, 3));
    SSurfaceDesc managed = TextureDesc(4, 4, EPixelFormat::R5G6B5, 3);
    // Replaces the caps from TextureDesc, which ask for system memory; a managed texture must not
    // name a memory itself.
    managed.caps = kCapsTexture | kCapsWriteOnly | kCapsMipMap | kCapsComplex;
    managed.caps2 = kCaps2D3DTextureManage;
    GfxSurfacePtr texture = Make(managed);
    EXPECT_EQ(texture->Caps() & (kCapsVideoMemory | kCapsSystemMemory), 0u); // managed: no fixed memory
    uint32_t value = 1;
    // Each level gets its own value: 1 for 4 x 4, 2 for 2 x 2 and 3 for 1 x 1. A level copied to
    // the wrong place would show.
    for (CGfxSurface* level = staging.get(); level; level = level->FindAttached(kCapsMipMap).get())
        level->Fill(level->Bounds(), value++);
    ASSERT_EQ(device.LoadTexture(*texture, *staging), kGfxOk);
    value = 1;
    for (CGfxSurface* level = texture.get(); level; level = level->FindAttached(kCapsMipMap).get()) {
        // The last pixel of a level is checked, since it is the one missed if the copy stops
        // short.
        const uint32_t last = level->Width() - 1;
        EXPECT_EQ(level->GetPixel(last, level->Height() - 1), value++) << level->Width();
    }
    // Counting from 1, a final 4 shows that three levels were visited and the loop did not end
    // early.
    EXPECT_EQ(value, 4u);
    // The top level has another size and the chain is shorter, so the copy is refused.
    GfxSurfacePtr smaller = Make(TextureDesc(2, 2, EPixelFormat::R5G6B5, 1));
    EXPECT_EQ(device.LoadTexture(*texture, *smaller), kGfxErrInvalidParams);
}

TEST_F(HeadlessGfxDeviceTest, OneDepthBufferOfTheSameSizeAttaches) {
    GfxSurfacePtr target = Make(OffscreenDesc(8, 8, std::nullopt, kCapsOffscreenPlain | kCaps3DDevice));
    GfxSurfacePtr depth = Make(OffscreenDesc(8, 8, EPixelFormat::D24S8, kCapsZBuffer | kCapsVideoMemory));
    GfxSurfacePtr small = Make(OffscreenDesc(1, 1, EPixelFormat::D24S8, kCapsZBuffer | kCapsVideoMemory));
    GfxSurfacePtr plain = Make(OffscreenDesc(8, 8));
    // Same format but the wrong size; the next one has the right size but is no depth buffer.
    EXPECT_EQ(device.AddAttachedSurface(*target, small), kGfxErrCannotAttach);
    EXPECT_EQ(device.AddAttachedSurface(*target, plain), kGfxErrCannotAttach);
    ASSERT_EQ(device.AddAttachedSurface(*target, depth), kGfxOk);
    // The target already has its depth buffer, so a second attachment is refused, even of the same
    // surface.
    EXPECT_EQ(device.AddAttachedSurface(*target, depth), kGfxErrCannotAttach);
    GfxSurfacePtr found;
    ASSERT_EQ(device.GetAttachedSurface(*target, kCapsZBuffer, found), kGfxOk);
    EXPECT_EQ(found, depth);
}

TEST_F(HeadlessGfxDeviceTest, ScenesBeginOnceAndEndOnce) {
    GfxSurfacePtr target = Make(OffscreenDesc(8, 8));
    // Ending is refused when nothing has begun. The refused second begin below leaves the first
    // scene open, so one end closes it.
    EXPECT_EQ(device.EndScene(), kGfxErrSceneNotInScene);
    EXPECT_EQ(device.BeginScene(*target), kGfxOk);
    EXPECT_TRUE(device.InScene());
    EXPECT_EQ(device.BeginScene(*target), kGfxErrSceneInScene);
    EXPECT_EQ(device.EndScene(), kGfxOk);
    EXPECT_FALSE(device.InScene());
}

TEST_F(HeadlessGfxDeviceTest, LostSurfacesRefuseDrawingUntilRestoredInTheirMode) {
    GfxSurfacePtr primary = MakeFullScreen(16, 1);
    GfxSurfacePtr back = primary->FindAttached(kCapsBackBuffer);
    // A surface in system memory for comparison: a mode change must not affect it.
    GfxSurfacePtr system = Make(OffscreenDesc(8, 8, std::nullopt, kCapsOffscreenPlain | kCapsSystemMemory));
    ASSERT_EQ(device.RestoreDisplayMode(), kGfxOk); // the desktop mode differs: video memory is lost
    EXPECT_FALSE(device.IsDisplayModeSet());
    EXPECT_EQ(device.IsLost(*back), kGfxErrSurfaceLost);
    EXPECT_EQ(device.IsLost(*system), kGfxOk);
    SLockedRect locked;
    // Each call that would touch the pixels reports the loss itself, so a caller can notice it
    // without asking IsLost first.
    EXPECT_EQ(device.BeginScene(*back), kGfxErrSurfaceLost);
    EXPECT_EQ(device.Flip(*primary, nullptr, 0), kGfxErrSurfaceLost);
    EXPECT_EQ(device.ColourFill(*back, back->Bounds(), 1), kGfxErrSurfaceLost);
    EXPECT_EQ(device.Lock(*back, nullptr, 0, locked), kGfxErrSurfaceLost);
    // Restoring needs the mode in which the surfaces were made. The display is back in the desktop
    // mode, so it is refused for one surface as well as for all.
    EXPECT_EQ(device.RestoreAllSurfaces(), kGfxErrWrongMode);
    EXPECT_EQ(device.Restore(*primary), kGfxErrWrongMode);

    ASSERT_EQ(device.SetDisplayMode(800, 600, 16, 0), kGfxOk);
    EXPECT_EQ(device.Restore(*primary), kGfxOk);
    EXPECT_EQ(device.IsLost(*back), kGfxOk); // the chain comes back with its front
    EXPECT_EQ(device.Flip(*primary, nullptr, 0), kGfxOk);

    // Here the surfaces are lost without a mode change, so restoring works at once.
    device.LoseSurfaces();
    EXPECT_EQ(device.RestoreAllSurfaces(), kGfxOk);
    EXPECT_EQ(device.BeginScene(*back), kGfxOk);
}

TEST_F(HeadlessGfxDeviceTest, FailNextFailsOnlyOnceAndEveryCallIsRecorded) {
    GfxSurfacePtr primary = MakeFullScreen(16, 1);
    // Drops the records of the set-up calls, so the exact list below starts with the first flip.
    device.ClearRecords();
    // The code is passed through as given; it need not be one of the named errors.
    device.FailNext(EGfxCall::Flip, 0x88760000u);
    EXPECT_EQ(device.Flip(*primary, nullptr, 0), 0x88760000u);
    EXPECT_EQ(device.Flip(*primary, nullptr, 0), kGfxOk);
    EXPECT_EQ(device.CountCalls(EGfxCall::Flip), 2u);
    device.WaitForVerticalBlank(kWaitVBlankBegin);
    device.FlipToGdiSurface();
    EXPECT_TRUE(device.IsGdiSurfaceShown());
    // The failed flip is recorded with its forced result, and reading IsGdiSurfaceShown leaves no
    // record. Slots not listed are 0.
    const std::vector<SGfxRecord> expected = {
        {EGfxCall::Flip, 0x88760000u, {primary->Id()}},
        {EGfxCall::Flip, kGfxOk, {primary->Id()}},
        {EGfxCall::WaitForVerticalBlank, kGfxOk, {kWaitVBlankBegin}},
        {EGfxCall::FlipToGdiSurface, kGfxOk, {}},
    };
    EXPECT_EQ(device.Records(), expected);

    std::vector<EGfxCall> seen;
    // The observer is called with each new record, here collecting only the kind of call.
    device.SetCallObserver([&seen](const SGfxRecord& record) { seen.push_back(record.call); });
    device.IsLost(*primary);
    EXPECT_EQ(seen, std::vector<EGfxCall>{EGfxCall::IsLost});
}

TEST_F(HeadlessGfxDeviceTest, GammaFollowsItsCapabilityAndMemoryTheTable) {
    SGammaRamp ramp;
    ASSERT_EQ(device.GetGammaRamp(ramp), kGfxOk);
    EXPECT_EQ(ramp.green[255], 65535); // the identity before any is set
    // One entry differs from the identity, so reading the table back proves that the device stored
    // it.
    ramp.red[1] = 7;
    EXPECT_EQ(device.SetGammaRamp(ramp, kGammaCalibrate), kGfxOk);
    EXPECT_EQ(device.GetGammaRamp(), ramp);
    EXPECT_EQ(device.LastCall(EGfxCall::SetGammaRamp)->args[0], 1);
    // With the ability switched off the same ramp is refused, so callers must be ready to go on
    // without gamma.
    device.SetGammaSupported(false);
    EXPECT_EQ(device.SetGammaRamp(ramp, 0), kGfxErrUnsupported);

    // Two separate amounts: the general one and the one for textures. Each is chosen by the first
    // argument of the query.
    device.SetVideoMemory(1000, 200);
    uint32_t total = 0, free = 0;
    device.GetAvailableVidMem(EVideoMemory::Video, &total, &free);
    EXPECT_EQ(free, 1000u);
    // The total may be left out by passing null.
    device.GetAvailableVidMem(EVideoMemory::Texture, nullptr, &free);
    EXPECT_EQ(free, 200u);
}

TEST(HeadlessGfxBackend, TheDefaultTableHasOneThreeDDisplayDriver) {
    CHeadlessGfxBackend backend;
    std::vector<SGfxDriverDesc> drivers;
    // Even when secondary and non-display devices are asked for, the default table yields just one
    // entry.
    ASSERT_EQ(backend.EnumerateDrivers(kEnumAttachedSecondaryDevices | kEnumNonDisplayDevices, drivers),
              kGfxOk);
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_TRUE(drivers[0].primaryDisplay);
    std::unique_ptr<IGfxDevice> device;
    // A null guid picks the default driver.
    ASSERT_EQ(backend.CreateDevice(nullptr, device), kGfxOk);
    EXPECT_EQ(backend.LastDevice(), device.get());
    SGfxDriverCaps caps;
    ASSERT_EQ(device->GetCaps(caps), kGfxOk);
    EXPECT_TRUE(caps.hardware3D && caps.textureSurfaces && caps.nonLocalVideoMemory && caps.primaryGamma);
    EXPECT_FALSE(caps.fourCCBlit || caps.fourCCOverlay || caps.calibrateGamma);
    // The backend does not own the device; once the caller destroys it, LastDevice must give null
    // and not an old pointer.
    device.reset();
    EXPECT_EQ(backend.LastDevice(), nullptr);

    const SGfxGuid unknown{{9}};
    EXPECT_EQ(backend.CreateDevice(&unknown, device), kGfxErrInvalidParams);
    backend.FailNextCreate(0x88760082u);
    EXPECT_EQ(backend.CreateDevice(nullptr, device), 0x88760082u);
    EXPECT_EQ(backend.CreateDevice(nullptr, device), kGfxOk);
    // Only successes count: the first device and the last one, not the unknown guid or the forced
    // failure.
    EXPECT_EQ(backend.DevicesCreated(), 2u);
}

TEST(HeadlessGfxBackend, ScopedInstallation) {
    IGfxBackend* machine = &GetGfxBackend();
    {
        // The backend is declared before the scope object, so it is destroyed after it and is
        // never installed once it is gone.
        CHeadlessGfxBackend backend;
        CScopedGfxBackend scoped(backend);
        EXPECT_EQ(&GetGfxBackend(), &backend);
    }
    EXPECT_EQ(&GetGfxBackend(), machine);
}

TEST(RenderDeviceLock, IsRecursiveAndShared) {
    std::recursive_mutex& lock = RenderDeviceLock();
    EXPECT_EQ(&lock, &RenderDeviceLock());
    // Locking twice on one thread would block for ever with an ordinary mutex.
    std::lock_guard outer(lock);
    std::lock_guard inner(lock);
    bool otherGotIt = true;
    // The attempt has to come from another thread, because on this one a recursive lock would
    // succeed again. The flag starts as true, so the test passes only if the thread really ran and
    // was refused. Joining before the flag is read keeps the two threads from using it at once.
    std::thread other([&] { otherGotIt = lock.try_lock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
}
