/*
 * Checks how ARGB colours become surface pixels: mask decoding and conversion in CPixelFormat
 * alone, then surfaces created, loaded, locked and blitted through CDXDirectDrawSurface on a
 * headless device. The SurfaceTest fixture installs a headless backend and keeps its device at
 * hand, so a test can read recorded calls, make the next one fail or inspect raw pixels.
 * CPixelFormat also serves as the reference for the loading tests. Faults that end the process run
 * as gtest exit tests in a child process; refusals that throw are caught in place. Each surface
 * test calls MakeDisplay first, since display and device are null before it.
 */
#include "render/Surface.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "DeviceLockTestSupport.h"
#include "core/Fatal.h"
#include "platform/Window.h"
#include "render/DirectDraw.h"
#include "render/GraphicsProcessor.h"
#include "render/MmpPicture.h"
#include "render/PixelFormat.h"
#include "support/TestText.h"

using namespace platform;

namespace {

using Bytes = std::vector<uint8_t>;

// A width × height 0x8888 picture whose pixels are given row after row.
Bytes Picture8888(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb) {
    // Each pixel goes out lowest byte first, so 0xFF112233 is stored as 33 22 11 FF: blue, green,
    // red, alpha.
    Bytes data;
    for (uint32_t pixel : argb)
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(pixel >> (8 * i)));
    return BuildMmpPicture(MakeMmpHeader(kMmpFormat8888, width, height, 1), {}, data);
}

// Pixels with every channel busy, different in each row and column.
std::vector<uint32_t> Pattern(uint32_t width, uint32_t height) {
    // The products wrap modulo 2^32, which is well defined for unsigned values. Pixel (0,0) is
    // 0x13579BDF; a swapped row, column or channel changes the value, so a comparison exposes it.
    std::vector<uint32_t> argb;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            argb.push_back(0x13579BDFu ^ (x * 0x2468ACE1u) ^ (y * 0x0F1E2D3Cu));
    return argb;
}

// ReportSurfacesMade receives nothing but a text, so the device reaches it through this global.
// Set it before installing the hook, which dereferences it unchecked.
CHeadlessGfxDevice* g_reportedDevice = nullptr;

// The fatal report's hook: tells how many surfaces the device was asked for.
void ReportSurfacesMade(const char*) {
    // Written to stderr because EXPECT_EXIT matches its pattern against the child's stderr. The
    // child's call records are lost to the parent, so the count has to be printed there.
    std::fprintf(stderr, "surfaces asked for: %zu\n", g_reportedDevice->CountCalls(EGfxCall::CreateSurface));
}

// Member order matters: scopedBackend refers to backend, and display is built on window.
// Destruction runs in reverse, so the display goes first and the backend last.
class SurfaceTest : public testing::Test {
protected:
    // A window of 640 × 480 on a desktop of the given depth; frames drawn into the primary surface.
    void MakeDisplay(uint32_t desktopBits = 16, uint32_t pitchAlignment = 4) {
        // Starts from the default driver and changes just the two values that decide surface
        // layout: the desktop depth, which surfaces without a format of their own take over, and
        // the alignment that row pitches are rounded up to.
        SHeadlessDriver driver = CHeadlessGfxBackend::DefaultDriver();
        driver.desktop.bitsPerPixel = desktopBits;
        driver.pitchAlignment = pitchAlignment;
        backend.Drivers() = {driver};
        display.Assign(new CDXDirectDraw(window.get(), nullptr, false, 640, 480, 16, 0, 0, true));
        device = backend.LastDevice();
        // Drops the calls made while the display was set up, so that CountCalls and LastCall speak
        // of the test's own work. Without this an expected count of zero surfaces could not be
        // checked.
        device->ClearRecords();
    }
    CRefCountedPtr<CDXDirectDrawSurface> Offscreen(uint32_t width, uint32_t height, EPixelFormat format) {
        SSurfaceDesc desc;
        // The flags name the members that are filled in. With kDescPixelFormat set the surface
        // gets the requested format instead of the desktop's, which lets one 16-bit display test
        // several layouts.
        desc.fields = kDescCaps | kDescWidth | kDescHeight | kDescPixelFormat;
        desc.width = width;
        desc.height = height;
        desc.caps = kCapsOffscreenPlain | kCapsSystemMemory;
        desc.pixelFormat = DescribePixelFormat(format);
        return CDXDirectDrawSurface::CreateDDSurfaceFromDesc(display.Get(), desc);
    }

    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CWindow> window = CWindow::CreateHeadless({"t", 640, 480, false, false}, nullptr);
    CRefCountedPtr<CDXDirectDraw> display;
    CHeadlessGfxDevice* device = nullptr;
};

} // namespace

// A shift is the position of a mask's lowest set bit and bits is the mask's width: red of R5G6B5
// covers bits 11 to 15, giving shift 11 and 5 bits. A format without alpha reports 0 for both.
TEST(PixelFormat, DecodesMasksIntoShiftsAndBits) {
    struct SCase {
        EPixelFormat format;
        uint32_t shifts[4]; // alpha, red, green, blue
        uint32_t bits[4];
    };
    const SCase cases[] = {
        {EPixelFormat::A8R8G8B8, {24, 16, 8, 0}, {8, 8, 8, 8}},
        {EPixelFormat::R5G6B5, {0, 11, 5, 0}, {0, 5, 6, 5}},
        {EPixelFormat::A1R5G5B5, {15, 10, 5, 0}, {1, 5, 5, 5}},
        {EPixelFormat::A4R4G4B4, {12, 8, 4, 0}, {4, 4, 4, 4}},
    };
    for (const SCase& c : cases) {
        const SPixelFormatInfo info = DescribePixelFormat(c.format);
        CPixelFormat format;
        ASSERT_EQ(format.SetFromDDPixelFormat(&info), 1);
        // Kept in the order of the tables above, alpha first, so that index i names the same
        // channel in all three arrays.
        const CPixelFormat::SChannel* channels[] = {&format.Alpha(), &format.Red(), &format.Green(),
                                                    &format.Blue()};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(channels[i]->shift, c.shifts[i]) << static_cast<int>(c.format) << " channel " << i;
            EXPECT_EQ(channels[i]->bits, c.bits[i]) << static_cast<int>(c.format) << " channel " << i;
        }
    }
}

TEST(PixelFormat, RefusesWhatIsNotEightBitRgb) {
    CPixelFormat format;
    EXPECT_EQ(format.SetFromDDPixelFormat(nullptr), 0);
    {
        CDebugCapture capture;
        // DXT1 is block-compressed and has no channel masks to decode; besides the answer 0, the
        // refusal must leave a line in the debug output.
        const SPixelFormatInfo dxt = DescribePixelFormat(EPixelFormat::DXT1);
        EXPECT_EQ(format.SetFromDDPixelFormat(&dxt), 0);
        EXPECT_TRUE(capture.Saw("Format have no RGB information.\n"));
    }
    SPixelFormatInfo wide;
    wide.flags = kPixelRgb;
    wide.alphaMask = 0xC0000000;
    wide.redMask = 0x3FF00000; // ten bits
    wide.greenMask = 0x000FFC00;
    // Channels are decoded from alpha on, and a mask wider than eight bits ends the work. Alpha's
    // two bits are already stored, red is refused, and green keeps a mask of 0. A refused format
    // is therefore partly filled and must not be used.
    EXPECT_EQ(format.SetFromDDPixelFormat(&wide), 0);
    EXPECT_EQ(format.Alpha().bits, 2u); // the channel before stays filled
    EXPECT_EQ(format.Red().bits, 0u);
    EXPECT_EQ(format.Green().mask, 0u);
}

TEST(PixelFormat, ConvertsWithoutReplicatingLowBits) {
    const SPixelFormatInfo info565 = DescribePixelFormat(EPixelFormat::R5G6B5);
    CPixelFormat format;
    ASSERT_EQ(format.SetFromDDPixelFormat(&info565), 1);
    // The full 5-bit value 31 becomes 31 << 3 = 248 and the 6-bit 63 becomes 63 << 2 = 252. White
    // thus does not return as 255.
    EXPECT_EQ(format.ToARGB(0xFFFF), 0x00F8FCF8u); // red 248, green 252, blue 248, alpha 0
    // Low bits are cut, not rounded: 0x12 gives 2, 0x34 gives 13 and 0x56 gives 10, together
    // 0x11AA. The alpha of 0xFF has no place in this format and vanishes.
    EXPECT_EQ(format.FromARGB(0xFF123456), (0x12u >> 3) << 11 | (0x34u >> 2) << 5 | (0x56u >> 3));

    struct SCase {
        EPixelFormat format;
        uint32_t argb, pixel;
    };
    // A one-bit alpha is the top bit of the 8-bit value, so 0x80 sets it and 0x7F does not. In the
    // 4-bit format 0x8F, 0xC0, 0x30 and 0x7F keep their upper halves, 8, C, 3 and 7.
    const SCase cases[] = {
        {EPixelFormat::A4R4G4B4, 0x8FC0307F, 0x8C37},     {EPixelFormat::A1R5G5B5, 0x80FF0008, 0xFC01},
        {EPixelFormat::A1R5G5B5, 0x7FFF0008, 0x7C01},     {EPixelFormat::A8R8G8B8, 0x01020304, 0x01020304},
        {EPixelFormat::X8R8G8B8, 0xFF020304, 0x00020304},
    };
    for (const SCase& c : cases) {
        const SPixelFormatInfo info = DescribePixelFormat(c.format);
        ASSERT_EQ(format.SetFromDDPixelFormat(&info), 1);
        EXPECT_EQ(format.FromARGB(c.argb), c.pixel) << std::hex << c.argb;
        // Back to ARGB the kept top bits come back, the rest is zero.
        EXPECT_EQ(format.FromARGB(format.ToARGB(c.pixel)), c.pixel) << std::hex << c.argb;
    }
}

TEST_F(SurfaceTest, WrappersReadTheirSurfaceDescription) {
    MakeDisplay(32);
    CRefCountedPtr<CDXDirectDrawSurface> surface =
        CDXDirectDrawSurface::CreateDDSurface(display.Get(), 12, 5);
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->GetRefCount(), 1);
    EXPECT_EQ(surface->GetWidth(), 12);
    EXPECT_EQ(surface->GetHeight(), 5);
    EXPECT_EQ(surface->GetBitsPerPixel(), 32); // the display's depth
    EXPECT_EQ(surface->GetOwner(), display.Get());
    const SGfxRecord* made = device->LastCall(EGfxCall::CreateSurface);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->args[0], kDescCaps | kDescHeight | kDescWidth | kDescPixelFormat);
    EXPECT_EQ(made->args[1], kCapsOffscreenPlain | kCapsSystemMemory);

    // A second wrapper around the same underlying surface reads the description for itself, hence
    // the same width without a new surface being created.
    CRefCountedPtr<CDXDirectDrawSurface> again(
        new CDXDirectDrawSurface(display.Get(), surface->GetSurfacePtr()));
    EXPECT_EQ(surface->GetSurfacePtr().use_count(), 2); // one reference per wrapper
    EXPECT_EQ(again->GetWidth(), 12);

    // The armed failure is used up in the child process only. In this process it stays pending, so
    // code added below that reads a surface description here would run into it.
    device->FailNext(EGfxCall::GetSurfaceDesc, 0x887601C2u);
    EXPECT_EXIT(surface->RefreshDescription(), testing::ExitedWithCode(255),
                "Can't get surface description\\.\n \\(0x887601C2\\)");
    // The null surface is noticed before its description is read; otherwise the failure armed
    // above would be reported instead.
    EXPECT_EXIT(CDXDirectDrawSurface(display.Get(), nullptr), testing::ExitedWithCode(255),
                "Creating DXDDSurface from empty DDSurface!");
    EXPECT_EXIT((void)CDXDirectDrawSurface::CreateDDSurface(nullptr, 4, 4), testing::ExitedWithCode(255),
                "Can't create DDSurface - no DXDD");
}

TEST_F(SurfaceTest, ARefusedCreationThrowsWithTheDescribedSize) {
    MakeDisplay();
    // A device that refuses a surface leads to a CDXException, not to the end of the process, so
    // callers can recover. The text carries width:height from the description, here 8:4.
    device->FailNext(EGfxCall::CreateSurface, 0x8876017Cu);
    try {
        Offscreen(8, 4, EPixelFormat::A4R4G4B4);
        ADD_FAILURE() << "no exception";
    } catch (const CDXException& error) {
        EXPECT_EQ(error.GetText(), "Can't create DDSurface 8:4 with default BPP.\n");
    }
}

TEST_F(SurfaceTest, SixteenBitPicturesGoThroughTheProcessorInTheSurfaceLayout) {
    MakeDisplay();
    struct SCase {
        EPixelFormat format;
        int code;
    };
    // The code is what the processor reports after the load. A4R4G4B4 gives -1, yet its pixels
    // must match just like the others.
    const SCase cases[] = {
        {EPixelFormat::R5G6B5, 0},
        {EPixelFormat::X1R5G5B5, 1},
        {EPixelFormat::A1R5G5B5, 2},
        {EPixelFormat::A4R4G4B4, -1},
    };
    // Five 16-bit pixels take 10 bytes, which the alignment of 4 rounds up to a pitch of 12. A
    // loader that ignored the pitch would shift the second and third rows.
    const std::vector<uint32_t> argb = Pattern(5, 3);
    const Bytes picture = Picture8888(5, 3, argb);
    for (const SCase& c : cases) {
        CRefCountedPtr<CDXDirectDrawSurface> surface = Offscreen(5, 3, c.format);
        // The processor is shared and keeps its state between loads. Setting another layout first
        // ensures that the code read below comes from this load and not from the preceding case.
        GetGraphicsProcessor().SetConversionFormat(7, 0, 0, 0, 0);
        ASSERT_EQ(surface->LoadPicture(picture, false), 1);
        EXPECT_EQ(GetGraphicsProcessor().GetConversionCode(), c.code) << static_cast<int>(c.format);
        const SPixelFormatInfo info = DescribePixelFormat(c.format);
        CPixelFormat format;
        format.SetFromDDPixelFormat(&info);
        // The expected pixel comes from CPixelFormat, so the loader has to cut low bits exactly as
        // FromARGB does; dithering or rounding would fail here.
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 5; ++x)
                EXPECT_EQ(surface->GetSurface()->GetPixel(x, y), format.FromARGB(argb[y * 5 + x]))
                    << static_cast<int>(c.format) << " at " << x << "," << y;
    }
}

TEST_F(SurfaceTest, ThirtyTwoBitRowsFollowTheSurfacePitch) {
    // With an alignment of 64 a row of 5 · 4 = 20 bytes gets a pitch of 64, leaving 44 bytes that
    // belong to no pixel.
    MakeDisplay(32, 64);
    const std::vector<uint32_t> argb = Pattern(5, 3);
    CRefCountedPtr<CDXDirectDrawSurface> surface =
        CDXDirectDrawSurface::CreateFromPicture(display.Get(), Picture8888(5, 3, argb), false);
    ASSERT_TRUE(surface);
    const CGfxSurface& memory = *surface->GetSurface();
    ASSERT_EQ(memory.Pitch(), 64u);
    EXPECT_EQ(memory.Format(), EPixelFormat::X8R8G8B8);
    for (uint32_t y = 0; y < 3; ++y) {
        // The whole 32-bit value is compared although the format is X8R8G8B8: the load keeps the
        // picture's top byte instead of clearing it.
        for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(memory.GetPixel(x, y), argb[y * 5 + x]) << x << "," << y;
        // Row 1, for example, has its pixels in bytes 64 to 83 and its padding in 84 to 127. Those
        // must remain zero, which shows that no row is copied wider than the picture.
        const std::span<const uint8_t> padding = memory.Bits().subspan(y * 64 + 20, 44);
        EXPECT_TRUE(std::all_of(padding.begin(), padding.end(), [](uint8_t b) { return b == 0; })) << y;
    }
    const SGfxRecord* made = device->LastCall(EGfxCall::CreateSurface);
    // No kDescPixelFormat here, unlike CreateDDSurface: the surface follows the desktop's depth.
    EXPECT_EQ(made->args[0], kDescCaps | kDescHeight | kDescWidth);
    EXPECT_EQ(made->args[1], kCapsOffscreenPlain | kCapsSystemMemory);
    EXPECT_EQ(device->LastCall(EGfxCall::Lock)->args[1], 0x821);

    // The last argument chooses the memory: true asks for video memory, false for system memory.
    EXPECT_TRUE(CDXDirectDrawSurface::CreateFromPicture(display.Get(), Picture8888(5, 3, argb), true));
    EXPECT_EQ(device->LastCall(EGfxCall::CreateSurface)->args[1], kCapsOffscreenPlain | kCapsVideoMemory);
}

TEST_F(SurfaceTest, PicturesOfOtherFormatsAreRefusedBeforeAnySurface) {
    MakeDisplay();
    const std::vector<uint32_t> argb = Pattern(4, 4);
    const Bytes picture565 = BuildMmpPictureFromArgb(kMmpFormat565, 4, 4, 1, argb);
    // An empty picture would end in the NULL pointer message instead and hide the check of the
    // format.
    ASSERT_FALSE(picture565.empty());
    g_reportedDevice = device;
    SetFatalErrorHook(ReportSurfacesMade);
    EXPECT_EXIT((void)CDXDirectDrawSurface::CreateFromPicture(display.Get(), picture565, false),
                testing::ExitedWithCode(255),
                "Can't load picture from non-8888 format\\.\n.*surfaces asked for: 0");
    // The hook reads a device that belongs to this fixture's backend, so it must not stay
    // installed beyond the test.
    SetFatalErrorHook(nullptr);
    EXPECT_EXIT((void)CDXDirectDrawSurface::CreateFromPicture(display.Get(), {}, false),
                testing::ExitedWithCode(255), "Can't load picture from NULL pointer");

    // Bytes that do not hold together are told and refused; nothing is made either.
    Bytes cut = Picture8888(4, 4, argb);
    // One byte short of the 64 that 4 × 4 pixels need: the header is still valid and 8888, so the
    // format check passes and the size check has to catch it.
    cut.resize(cut.size() - 1);
    CDebugCapture capture;
    try {
        (void)CDXDirectDrawSurface::CreateFromPicture(display.Get(), cut, false,
                                                      "cut.mmp"); // throws before it answers
        ADD_FAILURE() << "no exception";
    } catch (const CDXException& error) {
        EXPECT_EQ(error.GetText(), "Can't load picture to surface.\n");
    }
    // The picture's name appears in the debug output, while the exception's text stays general.
    EXPECT_TRUE(capture.Saw("cut.mmp")) << capture.Text();
    EXPECT_EQ(device->CountCalls(EGfxCall::CreateSurface), 0u);
}

TEST_F(SurfaceTest, PicturesMustFitTheSurface) {
    MakeDisplay();
    CRefCountedPtr<CDXDirectDrawSurface> surface = Offscreen(4, 4, EPixelFormat::R5G6B5);
    // The width agrees and the height does not, so comparing widths alone would let this through.
    EXPECT_EXIT((void)surface->LoadPicture(Picture8888(4, 2, Pattern(4, 2)), false),
                testing::ExitedWithCode(255),
                "Dimentions of the DD surface are differ from dimentions of the MMP file");
    CRefCountedPtr<CDXDirectDrawSurface> deep = Offscreen(4, 4, EPixelFormat::R8G8B8);
    EXPECT_EXIT((void)deep->LoadPicture(Picture8888(4, 4, Pattern(4, 4)), false),
                testing::ExitedWithCode(255),
                "Can't load picture to 24bit surface! Only 32bit and 16bit supported");
    // Size and depth fit this time, so the load gets as far as the lock, whose error code must
    // appear in the report.
    device->FailNext(EGfxCall::Lock, 0x887601AEu);
    EXPECT_EXIT((void)surface->LoadPicture(Picture8888(4, 4, Pattern(4, 4)), false),
                testing::ExitedWithCode(255), "Can't lock surface\\.\n \\(0x887601AE\\)");
}

TEST_F(SurfaceTest, ThePictureCopyHoldsTheLockWhichIsLeftBeforeTheUnlock) {
    MakeDisplay();
    CRefCountedPtr<CDXDirectDrawSurface> surface = Offscreen(4, 4, EPixelFormat::R5G6B5);
    // Pairs each lock or unlock call with whether LockIsFree answered true at the moment the
    // device received it.
    std::vector<std::pair<EGfxCall, bool>> seen;
    device->SetCallObserver([&seen](const SGfxRecord& record) {
        if (record.call == EGfxCall::Lock || record.call == EGfxCall::Unlock)
            seen.emplace_back(record.call, LockIsFree());
    });
    ASSERT_EQ(surface->LoadPicture(Picture8888(4, 4, Pattern(4, 4)), false), 1);
    // The surface is locked while the lock is held and unlocked once it has been released.
    // Comparing the whole list also fixes the order and allows just one pair per load.
    const std::vector<std::pair<EGfxCall, bool>> expected = {{EGfxCall::Lock, false},
                                                             {EGfxCall::Unlock, true}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(surface->GetSurface()->IsLocked());
}

TEST_F(SurfaceTest, BlitsAndLevelsThroughTheWrapper) {
    MakeDisplay();
    CRefCountedPtr<CDXDirectDrawSurface> target = Offscreen(4, 4, EPixelFormat::R5G6B5);
    CRefCountedPtr<CDXDirectDrawSurface> sprite = Offscreen(2, 1, EPixelFormat::R5G6B5);
    sprite->GetSurface()->SetPixel(0, 0, 0xAAAA);
    // Pixel (1,0) of the sprite was never written and is expected to be 0, which makes it the
    // transparent one under this key.
    EXPECT_EQ(sprite->SetColourKey(0), 0u);
    EXPECT_EQ(target->Blt(nullptr, nullptr, nullptr, kBltColourFill, 0x1234), 0u);
    // Two pixels from column 2 end exactly at the 4-wide target's right edge, the furthest
    // position that still fits.
    EXPECT_EQ(target->BltFast(2, 3, *sprite, nullptr, kBltFastSrcColourKey), 0u);
    EXPECT_EQ(target->GetSurface()->GetPixel(2, 3), 0xAAAAu);
    EXPECT_EQ(target->GetSurface()->GetPixel(3, 3), 0x1234u); // the key colour left it
    // From column 3 the sprite would reach column 4, outside the target. BltFast refuses such a
    // blit instead of trimming it, and the wrapper remembers the result.
    EXPECT_EQ(target->BltFast(3, 3, *sprite, nullptr, 0), kGfxErrInvalidRect);
    EXPECT_EQ(target->GetLastResult(), kGfxErrInvalidRect);

    SSurfaceDesc desc;
    desc.fields = kDescCaps | kDescWidth | kDescHeight | kDescPixelFormat | kDescMipMapCount;
    desc.width = 8;
    desc.height = 8;
    desc.mipMapCount = 3;
    desc.caps = kCapsTexture | kCapsMipMap | kCapsComplex | kCapsSystemMemory;
    desc.pixelFormat = DescribePixelFormat(EPixelFormat::A4R4G4B4);
    CRefCountedPtr<CDXDirectDrawSurface> level =
        CDXDirectDrawSurface::CreateDDSurfaceFromDesc(display.Get(), desc);
    EXPECT_EQ(level->SetPriority(100), 0u);
    EXPECT_EQ(level->GetSurface()->Priority(), 100u);
    std::vector<int32_t> widths;
    // Each step replaces the wrapper by the one for the next smaller level; after the third level
    // the answer is empty and ends the loop.
    for (; level; level = level->GetNextMipLevel()) widths.push_back(level->GetWidth());
    EXPECT_EQ(widths, (std::vector<int32_t>{8, 4, 2}));
}
