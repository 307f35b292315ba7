/*
 * Checks how textures load picture bytes and bitmap files onto a headless device, by looking at
 * the resulting pixels, mip chain, flags, sizes and diagnostics. Make() builds a device that
 * offers just the texture formats a test names, and it has to run before a texture is loaded,
 * because the load helpers use the device it leaves in the fixture. A texture is then created,
 * given a pixel format and loaded, and its surfaces are compared as raw bytes or pixel by pixel.
 * The mipmapping setting, the graphics backend and the diagnostics output are process-wide, so the
 * fixture and the capture objects put them in place for a limited time only.
 */
#include "render/Texture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "TextureTestSupport.h"
#include "app/Settings.h"
#include "core/Fatal.h"
#include "platform/Window.h"
#include "render/Direct3DDevice.h"
#include "render/GraphicsProcessor.h"
#include "render/MmpPicture.h"
#include "render/PixelFormat.h"
#include "support/TempDir.h"

using namespace platform;

namespace {

// Keeps the low byte of each generator draw. A given seed yields the same bytes on each run, so a
// failing comparison can be repeated.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// A picture whose levels are random bytes.
std::vector<uint8_t> RandomPicture(uint32_t format, uint32_t side, uint32_t levels, uint32_t channels = 0) {
    SMmpHeader header = MakeMmpHeader(format, side, side, levels, channels);
    // Asking for the offset of level number `levels`, one past the last, gives the size of all
    // levels together. The seed depends on side and level count, so a 16-pixel picture with 1
    // level (seed 17) and a 32-pixel one with 2 (seed 34) get different data.
    return BuildMmpPicture(header, {}, RandomBytes(GetMmpLevelOffset(header, levels), side + levels));
}

// The surfaces of the chain from the given one on.
std::vector<CGfxSurface*> Chain(CDXDirectDrawSurface* surface) {
    // A null surface gives an empty vector, so a texture that failed to load shows up as a wrong
    // level count. The pointers are borrowed from the chain and are valid only while the texture
    // keeps its surfaces.
    std::vector<CGfxSurface*> levels;
    for (CGfxSurface* level = surface ? surface->GetSurface() : nullptr; level;
         level = level->FindAttached(kCapsMipMap).get())
        levels.push_back(level);
    return levels;
}

std::vector<uint8_t> SurfaceBytes(const CGfxSurface& surface) {
    std::vector<uint8_t> bytes;
    // The row count comes from the surface, not from its height in pixels, so the helper also
    // serves DXT1 levels, whose data is laid out in blocks of 4 by 4 pixels.
    for (uint32_t y = 0; y < surface.RowCount(); ++y) {
        std::span<const uint8_t> row = surface.Row(y);
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    return bytes;
}

// Member order matters here: the backend is built before the scope object that refers to it, and
// on destruction the device goes before the window, the scope and the backend.
class TextureTest : public testing::Test {
protected:
    void SetUp() override { GetSettings().mipmapping = 1; }
    void TearDown() override { GetSettings().mipmapping = m_mipmapping; }

    // Replaces the fixture's device with one whose driver lists exactly these formats. The
    // returned pointer is owned by the fixture, and the next call drops that reference.
    CDXDirect3DDevice* Make(std::vector<EPixelFormat> formats) {
        driver.textureFormats.clear();
        for (EPixelFormat format : formats) driver.textureFormats.push_back(DescribePixelFormat(format));
        // The list holds a copy of the driver, so it has to be assigned after the formats are
        // filled in and before the device is constructed.
        backend.Drivers() = {driver};
        device.Release(); // one device at a time: the shared stage blocks are process-wide
        device = CRefCountedPtr<CDXDirect3DDevice>(
            new CDXDirect3DDevice(window.get(), nullptr, false, 640, 480, 16, 0, 1, 16, 0));
        return device.Get();
    }

    // Loads the picture the way the manager does: the device's format for it, then the levels.
    int Load(CTexture& texture, const std::vector<uint8_t>& bytes, uint32_t skip = 0) {
        CMmpPicture picture;
        // The checks are EXPECT_ because gtest's ASSERT_ macros return without a value, which does
        // not compile in a function returning int.
        EXPECT_TRUE(picture.Open(bytes, "picture.mmp"));
        SPixelFormatInfo format;
        EXPECT_EQ(device->FindTextureFormat(picture.GetHeader(), format), 1);
        texture.SetPixelFormat(format);
        return texture.LoadFromPicture(device.Get(), picture, skip);
    }

    SHeadlessDriver driver = CHeadlessGfxBackend::DefaultDriver();
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CWindow> window = CWindow::CreateHeadless({"t", 640, 480, false, false}, nullptr);
    CRefCountedPtr<CDXDirect3DDevice> device;
    // Read when the fixture is constructed, which gtest does before SetUp() overwrites the
    // setting; TearDown() restores this value.
    int32_t m_mipmapping = GetSettings().mipmapping;
};

} // namespace

// Loads one DXT1 picture on two devices. With DXT1 on offer the blocks must arrive unchanged;
// without it the levels must be decoded to R5G6B5.
TEST_F(TextureTest, DxtPicturesAreDecodedWithoutTheDeviceFormatAndCopiedWithIt) {
    const std::vector<uint8_t> bytes = RandomPicture(kMmpFormatDXT1, 256, 3);
    CMmpPicture picture;
    ASSERT_TRUE(picture.Open(bytes, "dxt.mmp"));
    for (bool deviceHasDxt : {false, true}) {
        SCOPED_TRACE(deviceHasDxt);
        Make(deviceHasDxt ? std::vector{EPixelFormat::R5G6B5, EPixelFormat::DXT1}
                          : std::vector{EPixelFormat::R5G6B5, EPixelFormat::A4R4G4B4});
        CTexture texture;
        texture.Create();
        ASSERT_EQ(Load(texture, bytes), 1);
        const std::vector<CGfxSurface*> levels = Chain(texture.GetSurface());
        ASSERT_EQ(levels.size(), 3u);
        // Comparing under the mask shows that no other alpha flag is set, while flags unrelated to
        // loading or alpha are ignored.
        EXPECT_EQ(texture.GetFlags() & (CTexture::kFlagLoaded | CTexture::kAlphaFlags),
                  CTexture::kFlagLoaded | CTexture::kFlagNoAlpha);
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t side = 256 >> k;
            if (deviceHasDxt) {
                EXPECT_EQ(levels[k]->Format(), EPixelFormat::DXT1);
                const std::span<const uint8_t> level = picture.GetLevel(k);
                EXPECT_EQ(SurfaceBytes(*levels[k]), std::vector<uint8_t>(level.begin(), level.end()));
            } else {
                EXPECT_EQ(levels[k]->Format(), EPixelFormat::R5G6B5); // code 0x5650
                std::vector<uint16_t> decoded(side * side);
                // The expected pixels come from the processor's own decoder, so this checks the
                // chosen mode, the level and its dimensions, not the decoding arithmetic.
                ASSERT_TRUE(GetGraphicsProcessor().DecodeDXT(decoded, picture.GetLevel(k), kDecodeDxt1To565,
                                                             side, side));
                std::vector<uint8_t> expected;
                // Surface rows hold 16-bit pixels low byte first: 0xF800 becomes 00 F8.
                for (uint16_t pixel : decoded) {
                    expected.push_back(static_cast<uint8_t>(pixel));
                    expected.push_back(static_cast<uint8_t>(pixel >> 8));
                }
                EXPECT_EQ(SurfaceBytes(*levels[k]), expected) << k;
            }
        }
        // DXT1 takes half a byte per pixel, so 256 x 256 gives 32768 bytes, then 8192 and 2048.
        // Decoded pixels take two bytes each, four times as much in total.
        EXPECT_EQ(texture.GetLoadedSize(),
                  deviceHasDxt ? (32768u + 8192 + 2048) : 2u * (65536 + 16384 + 4096));
    }
}

TEST_F(TextureTest, BlockPicturesWithoutADecodeModeAreNotLoaded) {
    // "DXT3" whose channels name 8888, on a device offering only 8888.
    Make({EPixelFormat::A8R8G8B8});
    CDiagnosticsCapture capture;
    CTexture texture;
    texture.Create();
    // The name is what the test later searches for in the diagnostics, proving that the message
    // identifies the texture.
    texture.SetName("glass");
    // Load() still expects the format lookup to succeed, so the refusal comes from
    // LoadFromPicture(), which returns 0 and leaves no surface behind.
    EXPECT_EQ(Load(texture, RandomPicture(kMmpFormatDXT3, 16, 1, kMmpFormat8888)), 0);
    EXPECT_FALSE(texture.IsLoaded());
    EXPECT_EQ(texture.GetSurface(), nullptr);
    EXPECT_NE(capture.Text().find("glass"), std::string::npos);
}

TEST_F(TextureTest, TrueColourPicturesAreCopiedOrConverted) {
    const std::vector<uint8_t> bytes = RandomPicture(kMmpFormat8888, 8, 1);
    CMmpPicture picture;
    ASSERT_TRUE(picture.Open(bytes, "argb.mmp"));
    const std::span<const uint8_t> level = picture.GetLevel(0);

    Make({EPixelFormat::A8R8G8B8, EPixelFormat::A4R4G4B4});
    CTexture copied;
    copied.Create();
    ASSERT_EQ(Load(copied, bytes), 1);
    EXPECT_EQ(copied.GetSurface()->GetSurface()->Format(), EPixelFormat::A8R8G8B8);
    EXPECT_EQ(SurfaceBytes(*copied.GetSurface()->GetSurface()),
              std::vector<uint8_t>(level.begin(), level.end()));

    Make({EPixelFormat::A4R4G4B4});
    CTexture converted;
    converted.Create();
    CMmpPicture same;
    ASSERT_TRUE(same.Open(bytes, "argb.mmp"));
    SPixelFormatInfo format;
    // The format is requested by its code rather than through Load(), which pins the target to
    // 4444 without relying on the choice FindTextureFormat() makes.
    ASSERT_EQ(device->GetTextureFormat(kTextureCode4444, format), 1);
    converted.SetPixelFormat(format);
    ASSERT_EQ(converted.LoadFromPicture(device.Get(), same, 0), 1);
    const CGfxSurface& surface = *converted.GetSurface()->GetSurface();
    EXPECT_EQ(surface.Format(), EPixelFormat::A4R4G4B4);
    CPixelFormat pixels;
    pixels.SetFromDDPixelFormat(&format);
    for (uint32_t i = 0; i < 64; ++i) {
        // The bytes are stored blue, green, red, alpha: 10 20 30 40 reads as 0x40302010. The alpha
        // byte is cast first because it would otherwise be shifted as a signed int, and values
        // from 0x80 up do not fit there.
        const uint32_t argb = level[i * 4] | (level[i * 4 + 1] << 8) | (level[i * 4 + 2] << 16) |
                              (static_cast<uint32_t>(level[i * 4 + 3]) << 24);
        // The index runs row by row over the 8 x 8 picture; i = 13 is x = 5, y = 1.
        EXPECT_EQ(surface.GetPixel(i % 8, i / 8), pixels.FromARGB(argb)) << i;
    }
    // 8 x 8 pixels at two bytes each.
    EXPECT_EQ(converted.GetLoadedSize(), 128u);
}

TEST_F(TextureTest, SkippedLevelsAndTheMipmappingSetting) {
    Make({EPixelFormat::R5G6B5});
    const std::vector<uint8_t> bytes = RandomPicture(kMmpFormat565, 256, 3);
    CMmpPicture picture;
    ASSERT_TRUE(picture.Open(bytes, "skip.mmp"));
    for (int mipmapping : {1, 0}) {
        SCOPED_TRACE(mipmapping);
        // The setting is changed after the device exists and before the load, so the load itself
        // has to honour it.
        GetSettings().mipmapping = mipmapping;
        CTexture texture;
        texture.Create();
        ASSERT_EQ(Load(texture, bytes, 1), 1);
        EXPECT_EQ(texture.GetWidth(), 128u);
        EXPECT_EQ(texture.GetHeight(), 128u);
        const std::vector<CGfxSurface*> levels = Chain(texture.GetSurface());
        // Skipping one of the levels 256, 128 and 64 leaves two. With mipmapping off only the
        // first remaining one, 128, is kept.
        ASSERT_EQ(levels.size(), mipmapping ? 2u : 1u);
        EXPECT_EQ(levels[0]->Width(), 128u);
        const std::span<const uint8_t> level1 = picture.GetLevel(1);
        EXPECT_EQ(SurfaceBytes(*levels[0]), std::vector<uint8_t>(level1.begin(), level1.end()));
        // The managed surface carries the opaque hint only when the manager set flag 0x40.
        EXPECT_EQ(levels[0]->Caps2() & kCaps2D3DTextureManage, kCaps2D3DTextureManage);
    }
}

TEST_F(TextureTest, BitmapsLoadWithTheirGreyAlphaFile) {
    CTempDir dir;
    Make({EPixelFormat::A4R4G4B4});
    SPixelFormatInfo format;
    ASSERT_EQ(device->GetTextureFormat(kTextureCode4444, format), 1);
    // Width 5: rows are padded in the file, and read with their padding.
    WriteFileBytes(dir / "rock.bmp", MakeBitmapFile(5, 3, 24, [](uint32_t x, uint32_t y) {
                       // The channels stay within a byte: blue reaches 4 * 0x30 = 0xC0 and green 2
                       // * 0x50 = 0xA0. Blue varies with x and green with y, so swapped or shifted
                       // pixels are noticed.
                       return (x * 0x30u) | (y * 0x50u) << 8 | 0xF0u << 16;
                   }));
    const std::string rock = (dir / "rock.bmp").string();
    // Uses a new texture each time, since one that is already loaded would ignore the changed
    // files. The capture parameter is not read; it obliges the caller to have one alive during the
    // load.
    const auto load = [&](CDiagnosticsCapture& capture) {
        CTexture texture;
        texture.Create();
        texture.SetPixelFormat(format);
        EXPECT_EQ(texture.Load(device.Get(), rock), 1);
        std::vector<uint32_t> pixels;
        const CGfxSurface& surface = *texture.GetSurface()->GetSurface();
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 5; ++x) pixels.push_back(surface.GetPixel(x, y));
        EXPECT_TRUE(texture.IsLoaded());
        (void)capture;
        return pixels;
    };
    // Builds the 4444 pixels from the top four bits of each channel. For x = 2, y = 1 and alpha
    // 255, blue 0x60, green 0x50 and red 0xF0 give 0xFF56. Here y counts rows as stored in the
    // file, so the surface is expected to keep that order without flipping.
    const auto expected = [](auto alpha) {
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 5; ++x)
                pixels.push_back(((alpha(x, y) >> 4) << 12) | 0xF00u | (((y * 0x50u) >> 4) << 4) |
                                 ((x * 0x30u) >> 4));
        return pixels;
    };
    {
        CDiagnosticsCapture capture;
        // There is no a_rock.bmp yet: its absence means opaque and is not reported.
        EXPECT_EQ(load(capture), expected([](uint32_t, uint32_t) { return 255u; }));
        EXPECT_EQ(capture.Text(), "");
    }
    // The alpha file is all zero, so using it by mistake would make the pixels transparent instead
    // of opaque.
    WriteFileBytes(dir / "a_rock.bmp", MakeBitmapFile(5, 3, 24, [](uint32_t, uint32_t) { return 0u; }));
    {
        CDiagnosticsCapture capture;
        EXPECT_EQ(load(capture), expected([](uint32_t, uint32_t) { return 255u; }));
        EXPECT_NE(capture.Text().find("must be 8bit gray instead of 24"), std::string::npos)
            << capture.Text();
    }
    WriteFileBytes(dir / "a_rock.bmp",
                   MakeBitmapFile(
                       5, 3, 8, [](uint32_t x, uint32_t y) { return x * 0x20 + y * 0x30; }, 256));
    {
        CDiagnosticsCapture capture;
        // Colour table entry i is the grey i, so the stored index is the alpha itself: x = 2, y =
        // 1 gives 0x70, and the pixel becomes 0x7F56. The largest value, 0xE0, still fits in a
        // byte.
        EXPECT_EQ(load(capture), expected([](uint32_t x, uint32_t y) { return x * 0x20 + y * 0x30; }));
    }
    // An alpha file of another size leaves the texture opaque; a 16-bit bitmap is refused.
    WriteFileBytes(dir / "a_rock.bmp", MakeBitmapFile(
                                           4, 3, 8, [](uint32_t, uint32_t) { return 0u; }, 256));
    {
        CDiagnosticsCapture capture;
        EXPECT_EQ(load(capture), expected([](uint32_t, uint32_t) { return 255u; }));
        EXPECT_NE(capture.Text().find("a_rock.bmp"), std::string::npos);
    }
    WriteFileBytes(dir / "rock.bmp", MakeBitmapFile(4, 4, 16, [](uint32_t, uint32_t) { return 0u; }));
    CDiagnosticsCapture capture;
    CTexture refused;
    refused.Create();
    refused.SetPixelFormat(format);
    EXPECT_EQ(refused.Load(device.Get(), rock), 0);
    EXPECT_FALSE(refused.IsLoaded());
    // The same texture can be used again because the refused load left it unloaded; a loaded one
    // would return 1 without looking for the file.
    EXPECT_EQ(refused.Load(device.Get(), (dir / "missing.bmp").string()), 0);
}

// An alpha file that is not 8-bit grey is the author's to mend: it is told on standard
// error with its file and bit count, and the texture loads opaque.
TEST_F(TextureTest, AnAlphaFileOfAnotherDepthIsTold) {
    CTempDir dir;
    Make({EPixelFormat::A4R4G4B4});
    SPixelFormatInfo format;
    ASSERT_EQ(device->GetTextureFormat(kTextureCode4444, format), 1);
    WriteFileBytes(dir / "rock.bmp", MakeBitmapFile(4, 2, 24, [](uint32_t, uint32_t) { return 0x102030u; }));
    struct SCase {
        uint16_t alphaBits;
        uint32_t colourCount;
        const char* told; // null: nothing is told
    };
    const SCase cases[] = {
        {8, 256, nullptr},
        {24, 0, "must be 8bit gray instead of 24"},
        {32, 0, "must be 8bit gray instead of 32"},
        {16, 0, "must be 8bit gray instead of 16"},
    };
    for (const SCase& c : cases) {
        WriteFileBytes(dir / "a_rock.bmp",
                       MakeBitmapFile(
                           4, 2, c.alphaBits, [](uint32_t, uint32_t) { return 0x40u; }, c.colourCount));
        CTexture texture;
        texture.Create();
        texture.SetPixelFormat(format);
        // Made inside the loop so that it is destroyed before the next pass, as gtest allows only
        // one stderr capture at a time. Text() ends the capture, so it must not be called before
        // the load.
        CWarningCapture warnings;
        EXPECT_EQ(texture.Load(device.Get(), (dir / "rock.bmp").string()), 1) << c.alphaBits;
        const std::string& told = warnings.Text();
        // Alpha is the top four bits of a 4444 pixel, so a grey of 0x40 reads back as 0x4 and an
        // opaque pixel as 0xF.
        const uint32_t alpha = texture.GetSurface()->GetSurface()->GetPixel(0, 0) >> 12;
        if (!c.told) {
            EXPECT_EQ(told, "") << c.alphaBits;
            EXPECT_EQ(alpha, 0x4u) << "the grey alpha is used";
            continue;
        }
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        EXPECT_NE(told.find("a_rock.bmp"), std::string::npos) << told;
        EXPECT_EQ(alpha, 0xFu) << c.alphaBits << ": opaque";
    }
}

// A bitmap or alpha file that is there but cannot be opened is told with its file and
// the system's reason: without the bitmap nothing loads, without the alpha file the
// texture loads opaque.
TEST_F(TextureTest, ABitmapFileThatCannotBeOpenedIsTold) {
    CTempDir dir;
    Make({EPixelFormat::A4R4G4B4});
    SPixelFormatInfo format;
    ASSERT_EQ(device->GetTextureFormat(kTextureCode4444, format), 1);
    const auto write = [&dir](const char* name, uint16_t bits) {
        WriteFileBytes(dir / name,
                       MakeBitmapFile(
                           4, 2, bits, [](uint32_t, uint32_t) { return 0x40u; }, bits == 8 ? 256 : 0));
    };
    struct SCase {
        const char* closed; // the file that cannot be opened
        int loaded;
        uint32_t alpha; // of the first pixel when loaded
    };
    // With the alpha file closed the result is 0xF; had it been read, its grey of 0x40 would give
    // 0x4.
    const SCase cases[] = {{"rock.bmp", 0, 0}, {"a_rock.bmp", 1, 0xF}};
    for (const SCase& c : cases) {
        // Both files are written anew in each pass, so only the one named by the case is
        // unreadable.
        write("rock.bmp", 24);
        write("a_rock.bmp", 8);
        std::filesystem::permissions(dir / c.closed, std::filesystem::perms::none);
        if (std::FILE* probe = std::fopen((dir / c.closed).c_str(), "rb")) {
            std::fclose(probe);
            GTEST_SKIP() << "a file without permissions does not stop this user (root) from reading it";
        }
        CTexture texture;
        texture.Create();
        texture.SetPixelFormat(format);
        CWarningCapture warnings;
        EXPECT_EQ(texture.Load(device.Get(), (dir / "rock.bmp").string()), c.loaded) << c.closed;
        const std::string& told = warnings.Text();
        // The closing quote directly after the name ties the reason to this file. Searching for
        // "rock.bmp" alone would also match a message about a_rock.bmp.
        EXPECT_NE(told.find(std::string(c.closed) + "\" cannot be opened: " + std::strerror(EACCES)),
                  std::string::npos)
            << told;
        if (c.loaded)
            EXPECT_EQ(texture.GetSurface()->GetSurface()->GetPixel(0, 0) >> 12, c.alpha) << c.closed;
        // Without this the next pass could not overwrite the file closed in this one.
        std::filesystem::permissions(dir / c.closed, std::filesystem::perms::owner_all);
    }
}

TEST_F(TextureTest, ALoadedTextureIsLeftAsItIs) {
    CTempDir dir;
    Make({EPixelFormat::R5G6B5});
    CTexture texture;
    texture.Create();
    ASSERT_EQ(Load(texture, RandomPicture(kMmpFormat565, 16, 1)), 1);
    CDXDirectDrawSurface* surface = texture.GetSurface();
    const std::vector<uint8_t> before = SurfaceBytes(*surface->GetSurface());
    const uint32_t flags = texture.GetFlags();
    // Loading again reports success but changes nothing. The second picture differs in size, level
    // count and content, so a reload would show in the width or the bytes.
    EXPECT_EQ(Load(texture, RandomPicture(kMmpFormat565, 32, 2)), 1);
    WriteFileBytes(dir / "other.bmp", MakeBitmapFile(4, 4, 24, [](uint32_t, uint32_t) { return 0xFFu; }));
    EXPECT_EQ(texture.Load(device.Get(), (dir / "other.bmp").string()), 1);
    // The same pointer means the surface was not replaced, and the byte comparison below shows
    // that it was not written to either.
    EXPECT_EQ(texture.GetSurface(), surface);
    EXPECT_EQ(texture.GetWidth(), 16u);
    EXPECT_EQ(texture.GetFlags(), flags);
    EXPECT_EQ(SurfaceBytes(*surface->GetSurface()), before);
}

TEST_F(TextureTest, LockSurfaceHoldsTheDeviceLockUntilUnlocked) {
    Make({EPixelFormat::A4R4G4B4});
    CTexture texture;
    texture.Create();
    SLockedRect locked;
    // A texture without a surface refuses the lock by returning 0.
    EXPECT_EQ(texture.LockSurface(locked), 0);
    texture.UnlockSurface(); // without a surface: nothing
    SPixelFormatInfo format;
    ASSERT_EQ(device->GetTextureFormat(kTextureCode4444, format), 1);
    texture.SetPixelFormat(format);
    ASSERT_EQ(texture.CreateBlankSurface(device.Get(), MakeMmpHeader(kTextureCode4444, 64, 64, 1)), 1);
    // 64 x 64 pixels at two bytes each. A blank surface counts towards the size, yet the texture
    // is not loaded, because no picture has filled it.
    EXPECT_EQ(texture.GetLoadedSize(), 8192u);
    EXPECT_FALSE(texture.IsLoaded());
    ASSERT_EQ(texture.LockSurface(locked), 1);
    bool free = true;
    // The probe runs on another thread because try_lock() from the thread that holds the lock
    // proves nothing: a recursive mutex would grant it, and for a plain one the behaviour is
    // undefined.
    std::thread other([&free] {
        free = RenderDeviceLock().try_lock();
        // A successful probe has to release the lock on the thread that took it, before that
        // thread ends.
        if (free) RenderDeviceLock().unlock();
    });
    // Joining before `free` is read keeps the two threads from touching it at the same time.
    other.join();
    EXPECT_FALSE(free);
    locked.Row(0)[0] = 0xAB;
    texture.UnlockSurface();
    // The first byte of the row is the low byte of pixel (0, 0), so the write through the locked
    // pointer must be visible there after unlocking.
    EXPECT_EQ(texture.GetSurface()->GetSurface()->GetPixel(0, 0) & 0xFF, 0xABu);
    // `free` is false at this point, so it can only become true if this thread obtains the lock,
    // which shows that UnlockSurface() gave it up.
    std::thread again([&free] {
        free = RenderDeviceLock().try_lock();
        if (free) RenderDeviceLock().unlock();
    });
    again.join();
    EXPECT_TRUE(free);
}
