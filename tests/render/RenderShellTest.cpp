/*
 * Checks the parts around the renderer: bitmap capture, gamma ramps, the display and its Direct3D
 * device, the statistics panel and the deletion of composed textures. The renderer tests share a
 * fixture that puts a headless graphics backend and a manual clock in place, so failures, lost
 * surfaces and frame times can be set by hand. Settings and driver lists must be changed before
 * Create, which reads them to choose the driver, mode and depth format. Drawing then needs
 * SetActive(true), and a frame runs from BeginScene to EndScene. Cases that end the program run as
 * death tests.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/Settings.h"
#include "core/Fatal.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/Window.h"
#include "render/Dib.h"
#include "render/Direct3DDevice.h"
#include "render/DirectDraw.h"
#include "render/TextureFiles.h"
#include "render/Visualizator.h"
#include "support/TempDir.h"
#include "ui/StatisticsPanel.h"

using namespace platform;

namespace {

// Reads four bytes, lowest first, so 42 00 00 00 gives 66. Each char goes through uint8_t because
// a signed 0xF8 would otherwise extend its sign over the higher bytes. The top byte is widened to
// uint32_t before the shift, which keeps it out of the sign bit of an int.
uint32_t U32(const std::string& bytes, size_t offset) {
    return static_cast<uint8_t>(bytes[offset]) | (static_cast<uint8_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint8_t>(bytes[offset + 2]) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 3])) << 24);
}

// Returns the file's bytes as read back from disk, after the file is closed. It uses EXPECT
// because the ASSERT macros return without a value and so compile only in void functions.
std::string WriteDib(const CDib& dib, const CTempDir& dir) {
    const std::string path = (dir / "out.bmp").string();
    CFile file;
    EXPECT_TRUE(file.Open(path, EFileMode::Create));
    EXPECT_EQ(dib.Write(file), 1);
    file.Close();
    return ReadFileBytes(path);
}

} // namespace

TEST(Dib, SixteenBitCaptureHasMasksAfterTheHeader) {
    CTempDir dir;
    CGfxSurface surface(800, 600, EPixelFormat::R5G6B5);
    auto dib = CDib::CreateFromWholeSurface(surface);
    ASSERT_TRUE(dib);
    const std::string bytes = WriteDib(*dib, dir);
    // File header 14, info header 40, three masks of 4 bytes each, then 800 x 600 pixels of 2
    // bytes.
    ASSERT_EQ(bytes.size(), 14u + 40 + 12 + 960000);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(U32(bytes, 2), bytes.size());
    // The pixels start after the masks, at 14 + 40 + 12 = 66, while the header size at offset 14
    // stays 40 and leaves the masks out.
    EXPECT_EQ(U32(bytes, 10), 66u);
    EXPECT_EQ(U32(bytes, 14), 40u);
    EXPECT_EQ(U32(bytes, 18), 800u);
    EXPECT_EQ(U32(bytes, 22), 600u);
    EXPECT_EQ(U32(bytes, 30), CDib::kCompressionBitFields);
    EXPECT_EQ(U32(bytes, 54), 0xF800u);
    EXPECT_EQ(U32(bytes, 58), 0x07E0u);
    EXPECT_EQ(U32(bytes, 62), 0x001Fu);
}

TEST(Dib, TwentyFourBitCaptureIsBottomUpWithPaddedRows) {
    CTempDir dir;
    CGfxSurface surface(3, 2, EPixelFormat::R8G8B8);
    surface.SetPixel(0, 0, 0x112233); // top-left
    surface.SetPixel(2, 1, 0x445566); // bottom-right
    auto dib = CDib::CreateFromWholeSurface(surface);
    ASSERT_TRUE(dib);
    const std::string bytes = WriteDib(*dib, dir);
    // Three pixels take 9 bytes, and each row is padded to a multiple of four, so 12.
    ASSERT_EQ(bytes.size(), 54u + 2 * 12);
    EXPECT_EQ(U32(bytes, 10), 54u);
    EXPECT_EQ(U32(bytes, 30), CDib::kCompressionRgb);
    // First stored row is the bottom one; its last pixel is at bytes 6..8.
    EXPECT_EQ(static_cast<uint8_t>(bytes[54 + 6]), 0x66);
    EXPECT_EQ(static_cast<uint8_t>(bytes[54 + 8]), 0x44);
    // The top row comes second, 12 bytes on, and begins with the blue of 0x112233.
    EXPECT_EQ(static_cast<uint8_t>(bytes[54 + 12]), 0x33);
    EXPECT_EQ(static_cast<uint8_t>(bytes[54 + 14]), 0x11);
}

TEST(Dib, RectanglesAreClippedToTheSurface) {
    CGfxSurface surface(10, 10, EPixelFormat::X8R8G8B8);
    surface.SetPixel(9, 9, 0xABCDEF);
    // Right and bottom are cut from 50 to 10, which leaves columns and rows 8 and 9.
    auto dib = CDib::CreateFromSurface(surface, {8, 8, 50, 50});
    ASSERT_TRUE(dib);
    uint32_t width = 0, height = 0;
    dib->GetDimensions(width, height);
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(height, 2u);
    // Rows are stored bottom first, so pixel (9, 9) is the second of the first stored row, at byte
    // 4.
    EXPECT_EQ(U32(std::string(dib->GetBits().begin(), dib->GetBits().end()), 4), 0xABCDEFu);
    // A rectangle that starts at the right edge, or one of zero width, leaves nothing to capture
    // and gives no bitmap.
    EXPECT_FALSE(CDib::CreateFromSurface(surface, {10, 0, 20, 5}));
    EXPECT_FALSE(CDib::CreateFromSurface(surface, {5, 5, 5, 9}));
}

TEST(Dib, WriteWithoutBitsWritesAZeroImage) {
    CTempDir dir;
    CDib dib(4, 2, 32, 0xFF0000, 0xFF00, 0xFF);
    const std::string bytes = WriteDib(dib, dir);
    // The masks are written for 32 bits as well, so the header part is 40 + 12 = 52; the image is
    // 4 x 2 pixels of 4 bytes.
    EXPECT_EQ(bytes.size(), 14u + 52 + 32);
}

TEST(GammaRamp, NeutralSettingsGiveTheIdentity) {
    const SGammaRamp ramp = ComputeGammaRamp(0, 0, 0);
    for (int i = 0; i < 256; ++i) {
        // The 8-bit level sits in the high byte, so the top entry is 255 x 256 = 65280 and not
        // 65535.
        EXPECT_EQ(ramp.red[i], i * 256) << i;
        EXPECT_EQ(ramp.blue[i], ramp.red[i]);
    }
}

TEST(GammaRamp, FullContrastClipsTheOuterThirds) {
    const SGammaRamp ramp = ComputeGammaRamp(0, 1, 0);
    // The limits fit a slope of three about the middle, 127.5: 85 gives 0 and 170 gives 255, so
    // only the levels between them keep a gradation.
    for (int i = 0; i <= 85; ++i) EXPECT_EQ(ramp.green[i], 0) << i;
    for (int i = 170; i < 256; ++i) EXPECT_EQ(ramp.green[i], 65280) << i;
    EXPECT_GT(ramp.green[128], 0);
    EXPECT_LT(ramp.green[128], 65280);
}

TEST(GammaRamp, ValuesAreClamped) {
    EXPECT_EQ(ComputeGammaRamp(5, 0, 0), ComputeGammaRamp(1, 0, 0));
    const SGammaRamp bright = ComputeGammaRamp(1, 0, 0);
    // Half of the full range is 127.5 x 256 = 32640. The same shift would take the last entry past
    // 65280, so it is held there.
    EXPECT_EQ(bright.red[0], 32640); // shifted by half
    EXPECT_EQ(bright.red[255], 65280);
    const SGammaRamp curved = ComputeGammaRamp(0, 0, 1);
    EXPECT_GT(curved.red[64], 64 * 256); // a brighter curve
}

// Holds what a renderer needs, but leaves Create to the test so that settings and drivers can be
// changed first. Members are destroyed in reverse order, so the renderer goes while the backend it
// drew through still exists.
class VisualizatorTest : public testing::Test {
protected:
    void SetUp() override {
        settings.windowWidth = 64;
        settings.windowHeight = 48;
        settings.colorDepth = 16;
        settings.fullScreen = 0;
        window = CWindow::CreateHeadless({}, nullptr);
        // The panel is shared by the whole process; without this a test could read the FPS row of
        // an earlier one.
        GetStatisticsPanel().Clear();
    }
    // Creates the renderer and takes its device.
    int Create() {
        // The device pointer is borrowed and belongs to the latest Create. It must not be used
        // after Destroy, and a second Create has to fetch it again.
        const int result = renderer.Create(window.get(), settings);
        device = backend.LastDevice();
        return result;
    }

    CManualClock clock{1000};
    CScopedClock scopedClock{clock};
    CSettings settings;
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    CD3DVisualizator renderer;
    CHeadlessGfxDevice* device = nullptr;
    std::unique_ptr<CWindow> window;
};

TEST_F(VisualizatorTest, CreateMakesTheDisplayFromTheSettings) {
    EXPECT_FALSE(renderer.HasDevice());
    // Gamma needs a display, so the call reports failure before Create.
    EXPECT_FALSE(renderer.SetGamma(0, 0, 0));
    ASSERT_EQ(Create(), 1);
    ASSERT_TRUE(renderer.HasDevice());
    ASSERT_NE(device, nullptr);
    // The mask picks out the two mode flags, since other cooperative flags may be set beside them.
    EXPECT_EQ(device->CooperativeFlags() & (kCoopNormal | kCoopFullScreen), kCoopNormal);
    EXPECT_FALSE(renderer.GetDirectDraw()->IsFullScreen());
    EXPECT_EQ(renderer.GetDirectDraw()->GetRenderSurface()->GetWidth(), 64);
    EXPECT_EQ(renderer.GetDirectDraw()->GetRenderSurface()->GetHeight(), 48);
    renderer.Destroy();
    EXPECT_FALSE(renderer.HasDevice());
    EXPECT_FALSE(renderer.IsActive());
}

TEST_F(VisualizatorTest, CreateMakesTheDirect3DDeviceWithTheDepthOfTheSettings) {
    // No depth format matches the 16-bit render surface, so the setting's 24 bits decide;
    // the first 24-bit entry is taken, stencil bits or not.
    settings.zBufferDepth = 24;
    // The list is part of the driver, so it must be in place before Create picks a format from it.
    // Its order matters, because both entries have 24 depth bits.
    backend.Drivers().front().zBufferFormats = {DescribePixelFormat(EPixelFormat::D24S8),
                                                DescribePixelFormat(EPixelFormat::D24X8)};
    ASSERT_EQ(Create(), 1);
    CDXDirect3DDevice* d3d = renderer.GetDevice();
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(d3d->GetDeviceGuid(), kDevice3DHal);
    EXPECT_EQ(d3d->GetZBuffer()->GetSurface()->Format(), EPixelFormat::D24S8); // the first 24-bit entry
    EXPECT_EQ(device->LastDevice3D(), d3d->GetDevice3D());
    renderer.Destroy();
    // Destroy lets go of the device, and the backend then reports none; the fixture's own pointer
    // is stale from here on.
    EXPECT_EQ(backend.LastDevice(), nullptr);
}

TEST_F(VisualizatorTest, FramesAreDrawnOnlyWhileActive) {
    ASSERT_EQ(Create(), 1);
    // Inactive: no scene, no clear, no frame counted.
    EXPECT_EQ(renderer.BeginScene(), 0);
    EXPECT_EQ(device->LastDevice3D()->CountCalls(EGfx3DCall::BeginScene), 0u);
    EXPECT_EQ(device->LastDevice3D()->CountCalls(EGfx3DCall::Clear), 0u);
    EXPECT_EQ(renderer.GetFrameCount(), 0u);
    renderer.SetActive(true);
    // The frame time is the clock's advance, here 40 ms, which the panel shows as 1000 / 40 = 25
    // frames per second.
    clock.Advance(40);
    ASSERT_TRUE(renderer.BeginScene());
    EXPECT_TRUE(device->LastDevice3D()->InScene());
    renderer.EndScene();
    EXPECT_FALSE(device->LastDevice3D()->InScene());
    EXPECT_EQ(renderer.GetFrameTime(), 40u);
    EXPECT_EQ(renderer.GetFrameCount(), 1u);
    // GetValue returns null for a missing row, so this must stop the test before the value is
    // dereferenced.
    ASSERT_NE(GetStatisticsPanel().GetValue("FPS"), nullptr);
    EXPECT_EQ(*GetStatisticsPanel().GetValue("FPS"), "25");
    EXPECT_EQ(*GetStatisticsPanel().GetValue("num verts"), "0");
}

TEST_F(VisualizatorTest, FrameStatistics) {
    ASSERT_EQ(Create(), 1);
    renderer.SetActive(true);
    const uint32_t steps[] = {20, 0, 1500, 30, 600};
    for (uint32_t step : steps) {
        clock.Advance(step);
        ASSERT_TRUE(renderer.BeginScene());
        renderer.EndScene();
    }
    // The frame of 0 ms is left out, or it would be the shortest for good.
    EXPECT_EQ(renderer.GetShortestFrame(), 20u);
    EXPECT_EQ(renderer.GetLongestFrame(), 600u); // 1500 counts as a stall
    // This is the mean of the first three frames, (20 + 0 + 1500) / 3 = 506 in whole numbers. The
    // zero and the stall count here although the extremes skip them, and the last two frames, 30
    // and 600, have not entered the average yet.
    EXPECT_EQ(renderer.GetAverageFrame(), 1520u / 3);
}

TEST_F(VisualizatorTest, LostSurfacesAreRestoredAtFrameBegin) {
    ASSERT_EQ(Create(), 1);
    renderer.SetActive(true);
    device->LoseSurfaces();
    EXPECT_TRUE(renderer.BeginScene());
    EXPECT_EQ(device->CountCalls(EGfxCall::RestoreAllSurfaces), 1u);
    renderer.EndScene();

    device->LoseSurfaces();
    // When the restore itself fails, BeginScene must return false and leave no scene open, since
    // the caller then has no frame to end.
    device->FailNext(EGfxCall::RestoreAllSurfaces, kGfxErrSurfaceLost);
    EXPECT_FALSE(renderer.BeginScene());
    EXPECT_FALSE(device->InScene());
}

TEST_F(VisualizatorTest, GammaRampNeedsSupport) {
    ASSERT_EQ(Create(), 1);
    EXPECT_TRUE(renderer.SetGamma(0.5f, 0, 0));
    // The device must receive the ramp computed from the same three values, while GetGamma gives
    // back the values themselves.
    EXPECT_EQ(device->GetGammaRamp(), ComputeGammaRamp(0.5f, 0, 0));
    float b = 0, c = 0, g = 0;
    renderer.GetGamma(b, c, g);
    EXPECT_EQ(b, 0.5f);
    device->SetGammaSupported(false);
    EXPECT_FALSE(renderer.SetGamma(0, 0, 0));
}

TEST_F(VisualizatorTest, PresentShowsTheFrameAndClearFillsIt) {
    ASSERT_EQ(Create(), 1);
    CDXDirectDraw* display = renderer.GetDirectDraw();
    display->GetRenderSurface()->GetSurface()->SetPixel(1, 1, 0x1234);
    EXPECT_EQ(display->Present(), 0u);
    EXPECT_EQ(display->GetPrimarySurface()->GetSurface()->GetPixel(1, 1), 0x1234u);
    EXPECT_EQ(display->ClearRenderSurface(0), 0u);
    EXPECT_EQ(display->GetRenderSurface()->GetSurface()->GetPixel(1, 1), 0u);
    // A failed blit is not fatal: Present hands the device's code back to its caller unchanged.
    device->FailNext(EGfxCall::BltFast, 0x887601AEu);
    EXPECT_EQ(display->Present(), 0x887601AEu);
}

// Follows a full-screen display through leaving its mode, failing to leave it, and coming back.
// The first restore succeeds; the second is made to fail and must throw with the device's code.
TEST_F(VisualizatorTest, FullScreenRestoreDisplayModeFailureThrows) {
    settings.fullScreen = 1;
    settings.windowWidth = 800;
    settings.windowHeight = 600;
    ASSERT_EQ(Create(), 1);
    CDXDirectDraw* display = renderer.GetDirectDraw();
    ASSERT_TRUE(display->IsFullScreen());
    display->RestoreDisplayMode();
    EXPECT_FALSE(device->IsDisplayModeSet());
    device->FailNext(EGfxCall::RestoreDisplayMode, 0x88760091u);
    try {
        display->RestoreDisplayMode();
        ADD_FAILURE() << "no exception";
    } catch (const CDXException& error) {
        EXPECT_EQ(error.GetCode(), 0x88760091u);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the text free.
        EXPECT_EQ(error.GetText().rfind("Can't restore display mode.\n", 0), 0u);
    }
    // The desktop mode took the surfaces' memory; reactivation brings mode and surfaces back.
    EXPECT_EQ(display->GetRenderSurface()->IsLost(), kGfxErrSurfaceLost);
    // The display mode has to return before the surfaces can be restored, and this one call does
    // both.
    renderer.RestoreSurfaces();
    EXPECT_TRUE(device->IsDisplayModeSet());
    EXPECT_EQ(device->CurrentMode(), (SDisplayMode{800, 600, 16, 0}));
    EXPECT_EQ(display->GetRenderSurface()->IsLost(), kGfxOk);
    renderer.SetActive(true);
    EXPECT_TRUE(renderer.BeginScene());
}

// A windowed renderer never changed the desktop mode, so the device must not be asked to restore
// it.
TEST_F(VisualizatorTest, WindowedRestoreDisplayModeDoesNothing) {
    ASSERT_EQ(Create(), 1);
    renderer.GetDirectDraw()->RestoreDisplayMode();
    EXPECT_EQ(device->CountCalls(EGfxCall::RestoreDisplayMode), 0u);
}

TEST_F(VisualizatorTest, AvailableVideoMemoryComesFromTheDevice) {
    ASSERT_EQ(Create(), 1);
    // The two numbers differ, so taking the total for the free amount would show.
    device->SetVideoMemory(12345, 678);
    uint32_t total = 0, free = 0;
    renderer.GetDirectDraw()->GetAvailableVidMem(EVideoMemory::Texture, &total, &free);
    EXPECT_EQ(free, 678u);
}

// EXPECT_EXIT runs the statement in a child process, so the fatal exit ends only the child; the
// text is matched against its standard error.
TEST_F(VisualizatorTest, CreateWithoutWindowIsFatal) {
    EXPECT_EXIT((void)renderer.Create(nullptr, settings), testing::ExitedWithCode(255),
                "No valid window handle");
}

TEST_F(VisualizatorTest, CreateWithAnUnusableDepthIsFatal) {
    settings.fullScreen = 1;
    settings.windowWidth = 800;
    settings.windowHeight = 600;
    // Only the depth is unusable here: 800 x 600 in full screen works with 16 bits in the test
    // above.
    settings.colorDepth = 8;
    EXPECT_EXIT((void)renderer.Create(window.get(), settings), testing::ExitedWithCode(255),
                "Can't set display mode");
}

TEST_F(VisualizatorTest, TheDrawingTargetSettingChoosesTheDriver) {
    SHeadlessDriver plain = CHeadlessGfxBackend::DefaultDriver();
    plain.desc.name = "plain";
    plain.caps.nonLocalVideoMemory = false;
    SHeadlessDriver agp = plain;
    // The copy gets a description and GUID of its own, so the two drivers can be told apart; they
    // differ in capability only by non-local video memory.
    agp.desc = {false, SGfxGuid{{2}}, "agp", "AGP board", 0};
    agp.caps.nonLocalVideoMemory = true;
    backend.Drivers() = {plain, agp};
    struct SCase {
        int drawingTarget;
        const char* driver;
    };
    // Values from 0 up are indexes into the driver list. With these two drivers, -1 and -2 land on
    // the one with non-local video memory and -3 on the one without.
    const SCase cases[] = {{-1, "agp"}, {0, "plain"}, {1, "agp"}, {-2, "agp"}, {-3, "plain"}};
    for (const SCase& c : cases) {
        settings.drawingTarget = c.drawingTarget;
        ASSERT_EQ(Create(), 1);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->Driver().desc.name, c.driver) << c.drawingTarget;
        renderer.Destroy();
    }
    // Two drivers have the indexes 0 and 1, so 2 is the first past the end, which is fatal and has
    // no fallback.
    settings.drawingTarget = 2;
    EXPECT_EXIT(Create(), testing::ExitedWithCode(255), "Can't find driver by index");
}

TEST_F(VisualizatorTest, GammaIsCalibratedWhenTheDriverCan) {
    backend.Drivers()[0].caps.calibrateGamma = true;
    ASSERT_EQ(Create(), 1);
    EXPECT_TRUE(renderer.SetGamma(0, 0, 0));
    // The first recorded argument holds the flags of the call; calibration is asked for only
    // through them.
    EXPECT_EQ(device->LastCall(EGfxCall::SetGammaRamp)->args[0], kGammaCalibrate);
}

TEST(StatisticsPanel, RowsBySetAndRemove) {
    CStatisticsPanel panel;
    panel.SetValue("FPS", "30");
    panel.SetValue("num verts", "10");
    // Setting a name again replaces its value in place, so two rows remain and FPS is still the
    // first.
    panel.SetValue("FPS", "31");
    ASSERT_EQ(panel.GetRows().size(), 2u);
    EXPECT_EQ(panel.GetRows().begin()->second, "31");
    EXPECT_TRUE(panel.Remove("FPS"));
    EXPECT_FALSE(panel.Remove("FPS"));
    EXPECT_EQ(panel.GetValue("FPS"), nullptr);
    EXPECT_EQ(*panel.GetValue("num verts"), "10");
}

TEST(ComposedTextures, OnlyMmpFilesInTexturesAreDeleted) {
    CTempDir dir;
    WriteFileBytes(dir / "textures" / "a.mmp", "x");
    WriteFileBytes(dir / "textures" / "B.MMP", "x");
    WriteFileBytes(dir / "textures" / "keep.bmp", "x");
    WriteFileBytes(dir / "textures" / "sub.mmp" / "inner.mmp", "x");
    WriteFileBytes(dir / "other.mmp", "x");
    const std::string work = dir.Path().string() + "/";
    // Matching ignores the case of the extension and stays in the folder itself: the directory
    // sub.mmp is neither deleted nor entered. The result counts the deleted files.
    EXPECT_EQ(DeleteComposedTextures(work), 2);
    EXPECT_FALSE(FileExists((dir / "textures" / "a.mmp").string()));
    EXPECT_FALSE(FileExists((dir / "textures" / "B.MMP").string()));
    EXPECT_TRUE(FileExists((dir / "textures" / "keep.bmp").string()));
    EXPECT_TRUE(FileExists((dir / "textures" / "sub.mmp" / "inner.mmp").string()));
    EXPECT_TRUE(FileExists((dir / "other.mmp").string()));
    // A missing folder counts as empty and is no error.
    EXPECT_EQ(DeleteComposedTextures((dir / "missing").string() + "/"), 0);
}

// A composed texture that cannot be deleted is told on standard error with its file and
// the system's reason; the others are deleted all the same.
TEST(ComposedTextures, AFileThatCannotBeDeletedIsTold) {
    CTempDir dir;
    WriteFileBytes(dir / "textures" / "a.mmp", "x");
    WriteFileBytes(dir / "textures" / "b.mmp", "x");
    const std::filesystem::path folder = dir / "textures";
    // Deleting a file needs write permission on its folder, not on the file, so the folder is made
    // read-only.
    std::filesystem::permissions(folder,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Gives the permissions back on every way out, including the skip below. Declared after the
    // temporary directory, it is destroyed first, so that directory can still remove its contents.
    struct SRestore {
        std::filesystem::path folder;
        ~SRestore() { std::filesystem::permissions(folder, std::filesystem::perms::owner_all); }
    } restore{folder};
    // Root ignores permission bits. If a file can be created here, the deletions would succeed too
    // and the test would prove nothing.
    if (std::FILE* probe = std::fopen((folder / "probe").c_str(), "w")) {
        std::fclose(probe);
        GTEST_SKIP() << "a read-only folder does not stop this user (root) from deleting";
    }
    const std::string work = dir.Path().string() + "/";
    const bool verbose = platform::IsVerboseDiagnostics();
    // The failure must be told even with verbose diagnostics off. The old setting is put back
    // afterwards because it belongs to the whole process.
    platform::SetVerboseDiagnostics(false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DeleteComposedTextures(work), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    platform::SetVerboseDiagnostics(verbose);
    for (const char* name : {"a.mmp", "b.mmp"}) {
        // The message names the file by its native path, so the backslash form is converted the
        // same way before the comparison.
        const std::string path = platform::ToNativePath(work + "textures\\" + name);
        EXPECT_NE(told.find("Can't delete file \"" + path + "\" due to " + std::to_string(EACCES)),
                  std::string::npos)
            << told;
        EXPECT_TRUE(FileExists((folder / name).string()));
    }
    EXPECT_NE(told.find(std::strerror(EACCES)), std::string::npos) << told;
}
