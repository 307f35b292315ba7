/*
 * Checks how frames and movie sets reach the screen, against a headless window and graphics
 * backend that record device calls. The fixture installs a manual clock and that backend, creates
 * the shared renderer on a 16 by 8 screen, and gives the presentation a movie player and host
 * callbacks that log into two lists. A test then sets a condition, calls the presentation, and
 * compares the log, the device's call counts, pixels or files with what it expects. Paths,
 * settings and the renderer are process-wide, so SetUp saves the first two and TearDown puts them
 * back after destroying the renderer.
 */
#include "world/FramePresentation.h"
#include "app/PathSet.h"

#include <gtest/gtest.h>

#include "app/Settings.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/GfxDevice.h"
#include "platform/Window.h"
#include "render/Visualizator.h"
#include "support/TempDir.h"
#include "ui/StatisticsPanel.h"
#include "world/BaseWorld.h"

using namespace platform;

namespace {

struct SPlayed {
    // The fields stand in the order of the movie player's arguments, because the fixture fills the
    // struct by position.
    std::string path;
    uint32_t frameTime;
    int allowSkip, stepOnKey, clearScreen, stopSounds, unused;
};

class FramePresentationTest : public testing::Test {
protected:
    void SetUp() override {
        savedPaths = GetPathSet();
        savedSettings = GetSettings();
        // The trailing separator matters: the ini path is made by plain concatenation, workPath +
        // "config\\movie.ini".
        GetPathSet().workPath = dir.Path().string() + "/";
        GetPathSet().cdRomPath = "cd\\";
        // The capture test's file size follows from these numbers: 16 x 8 pixels at two bytes give
        // 256 bytes of pixels.
        GetSettings().windowWidth = 16;
        GetSettings().windowHeight = 8;
        GetSettings().colorDepth = 16;
        GetSettings().fullScreen = 0;
        renderer = dynamic_cast<CD3DVisualizator*>(GetVisualizator());
        ASSERT_NE(renderer, nullptr);
        window = CWindow::CreateHeadless({}, nullptr);
        ASSERT_EQ(renderer->Create(window.get(), GetSettings()), 1);
        // The device exists once Create has run, so it is fetched after it and not before.
        device = backend.LastDevice();
        ASSERT_NE(device, nullptr);
        renderer->SetActive(true);
        // Drops the calls made while the renderer was being created, so a test's counts start at
        // zero.
        device->ClearRecords();

        presentation.SetMoviePlayer([this](std::string_view path, uint32_t frameTime, int allowSkip,
                                           int stepOnKey, int clearScreen, int stopSounds, int unused) {
            played.push_back(
                {std::string(path), frameTime, allowSkip, stepOnKey, clearScreen, stopSounds, unused});
            calls.push_back("movie");
            return true;
        });
        // The callbacks capture the fixture and read its flags when called, so a test can change
        // windowActive, screenReady or topScreen after SetUp.
        SFrameHost host;
        host.isWindowActive = [this] { return windowActive; };
        host.isScreenReady = [this] { return screenReady; };
        host.hasTopScreen = [this] { return topScreen; };
        host.draw = [this] {
            calls.push_back("draw");
            // A marker pixel on the render surface; finding it later on the primary surface proves
            // that the drawn picture was the one shown.
            renderer->GetDirectDraw()->GetRenderSurface()->GetSurface()->SetPixel(0, 0, 0x7777);
        };
        host.afterDraw = [this] { calls.push_back("afterDraw"); };
        host.lockCursor = [this] { calls.push_back("lock"); };
        host.drawCursor = [this] { calls.push_back("cursor"); };
        host.unlockCursor = [this] { calls.push_back("unlock"); };
        presentation.SetHost(host);
    }
    void TearDown() override {
        // Runs while the window and the scoped backend still exist, since members are destroyed
        // after TearDown.
        renderer->Destroy();
        GetPathSet() = savedPaths;
        GetSettings() = savedSettings;
    }
    void WriteMovieIni(const std::string& text) { WriteFileBytes(dir / "config" / "movie.ini", text); }
    // A window's frame reaches the screen by a blit onto the primary surface.
    size_t PresentedFrames() const { return device->CountCalls(EGfxCall::BltFast); }
    CHeadlessGfxDevice3D* Device3D() const { return device->LastDevice3D(); }

    CTempDir dir;
    CManualClock clock{100};
    // Declared after the clock it refers to, so it is destroyed first; the scoped backend below
    // follows the same rule.
    CScopedClock scopedClock{clock};
    CPathSet savedPaths;
    CSettings savedSettings;
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    CD3DVisualizator* renderer = nullptr;
    CHeadlessGfxDevice* device = nullptr;
    std::unique_ptr<CWindow> window;
    CFramePresentation presentation;
    std::vector<SPlayed> played;
    std::vector<std::string> calls;
    bool windowActive = true;
    bool screenReady = true;
    bool topScreen = true;
};

} // namespace

TEST_F(FramePresentationTest, MovieSetsAreReadFromTheIniFile) {
    WriteMovieIni(
        "[Start]\nmovies= intro.bik , logo.bik,,end.bik \n[Empty]\nmovies=\n[Other]\nfiles=a.bik\n");
    // Joined with a backslash, while the file was written through a filesystem path; both have to
    // name the same file.
    const std::string ini = GetPathSet().workPath + "config\\movie.ini";
    struct SCase {
        std::string set;
        std::vector<std::string> movies;
    };
    // Entries are split at commas and trimmed of blanks, and a doubled comma keeps an empty entry:
    // " intro.bik , logo.bik,,end.bik " gives four. A blank value gives no entries, not one empty
    // entry. The set's name matches in either case.
    const SCase cases[] = {
        {"Start", {"intro.bik", "logo.bik", "", "end.bik"}},
        {"start", {"intro.bik", "logo.bik", "", "end.bik"}},
        {"Empty", {}},
        {"Other", {}},
        {"Missing", {}},
    };
    for (const SCase& c : cases) EXPECT_EQ(CFramePresentation::ReadMovieSet(ini, c.set), c.movies) << c.set;
    EXPECT_TRUE(CFramePresentation::ReadMovieSet(ini + ".none", "Start").empty());
}

TEST_F(FramePresentationTest, PlayMovieSetPlaysEachMovieFromTheCdRom) {
    WriteMovieIni("[Start]\nmovies=intro.bik, logo.bik\n");
    presentation.PlayMovieSet("Start", true, true, 1, 1);
    // Stops the test here on a wrong count, because the lines below index both entries.
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].path, "cd\\Movies\\intro.bik");
    EXPECT_EQ(played[1].path, "cd\\Movies\\logo.bik");
    for (const SPlayed& p : played) {
        EXPECT_EQ(p.frameTime, 0u);
        EXPECT_EQ(p.allowSkip, 1);
        EXPECT_EQ(p.stepOnKey, 0);
        EXPECT_EQ(p.clearScreen, 0);
        EXPECT_EQ(p.stopSounds, 1);
        EXPECT_EQ(p.unused, 1);
    }
    // The movie player is a stub that draws nothing, so these fills come from PlayMovieSet itself:
    // one, plus one for each of the two movies.
    EXPECT_EQ(device->CountCalls(EGfxCall::ColourFill), 3u); // first and after each movie
}

TEST_F(FramePresentationTest, EmptyOrMissingSetStillClearsOnce) {
    // No ini file has been written yet, so this covers the missing file; the second call covers a
    // set that exists but is empty.
    presentation.PlayMovieSet("Start", true, true, 0, 0);
    EXPECT_TRUE(played.empty());
    EXPECT_EQ(device->CountCalls(EGfxCall::ColourFill), 1u);
    EXPECT_EQ(renderer->GetDirectDraw()->GetLastResult(), 0u);
    WriteMovieIni("[Start]\nmovies=\n");
    presentation.PlayMovieSet("Start", false, true, 0, 0);
    // Still the one fill from the first call: with the first flag false, the second call adds
    // none.
    EXPECT_EQ(device->CountCalls(EGfxCall::ColourFill), 1u);
}

TEST_F(FramePresentationTest, PresentDrawsFlipsAndDrawsTheCursor) {
    presentation.PresentFrame(true, true);
    // The cursor is drawn last, between its lock and unlock, after the afterDraw step.
    EXPECT_EQ(calls, (std::vector<std::string>{"draw", "afterDraw", "lock", "cursor", "unlock"}));
    EXPECT_EQ(Device3D()->CountCalls(EGfx3DCall::BeginScene), 1u);
    EXPECT_EQ(Device3D()->CountCalls(EGfx3DCall::EndScene), 1u);
    EXPECT_EQ(PresentedFrames(), 1u);
    EXPECT_EQ(device->GetPrimarySurface()->GetPixel(0, 0), 0x7777u);
}

TEST_F(FramePresentationTest, AFramePostsItsRateAndCountsToTheStatisticsPanel) {
    // SetHost replaces the fixture's host as a whole. The cursor callbacks stay unset here
    // although the frame is flipped, so unset ones must be skipped.
    presentation.SetHost([this] {
        SFrameHost host;
        host.isWindowActive = [] { return true; };
        host.isScreenReady = [] { return true; };
        host.hasTopScreen = [] { return true; };
        host.draw = [this] { renderer->DrawRect(1, 1, 10, 6, 128, true); };
        return host;
    }());
    renderer->SetBackgroundColour(0xFF102030u);
    // 20 ms for the frame gives 1000 / 20 = 50, the rate expected below.
    clock.Advance(20);
    presentation.PresentFrame(true, false);
    // Begin clears to the background, the draws count, end publishes, present shows.
    const SGfx3DRecord* clear = Device3D()->LastCall(EGfx3DCall::Clear);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->args[2], 0xFF102030);
    EXPECT_EQ(Device3D()->CountCalls(EGfx3DCall::EndScene), 1u);
    EXPECT_EQ(PresentedFrames(), 1u);
    CStatisticsPanel& panel = GetStatisticsPanel();
    ASSERT_NE(panel.GetValue("FPS"), nullptr);
    EXPECT_EQ(*panel.GetValue("FPS"), "50");
    EXPECT_EQ(*panel.GetValue("num verts"), "9"); // the fill's 4 and the outline's 5
    EXPECT_EQ(*panel.GetValue("num trias"), "3");
}

TEST_F(FramePresentationTest, WithoutFlipOrAfterDraw) {
    presentation.PresentFrame(false, false);
    // With both flags false the cursor steps vanish along with the flip and afterDraw.
    EXPECT_EQ(calls, (std::vector<std::string>{"draw"}));
    EXPECT_EQ(PresentedFrames(), 0u);
}

TEST_F(FramePresentationTest, InactiveWindowOrUnreadyScreenDrawsNothing) {
    windowActive = false;
    presentation.PresentFrame(true, true);
    // Restored so that the second call is stopped by the unready screen alone.
    windowActive = true;
    screenReady = false;
    presentation.PresentFrame(true, true);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Device3D()->CountCalls(EGfx3DCall::BeginScene), 0u);
    EXPECT_EQ(PresentedFrames(), 0u);
    // These two cases return at once, unlike a missing top screen, which sleeps.
    EXPECT_EQ(clock.SleepCount(), 0u);
}

TEST_F(FramePresentationTest, InactiveRendererDrawsNothing) {
    // The host still reports an active window and a ready screen; the renderer's own state stops
    // the frame.
    renderer->SetActive(false);
    presentation.PresentFrame(true, true);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(PresentedFrames(), 0u);
}

TEST_F(FramePresentationTest, NoTopScreenSleeps50Milliseconds) {
    topScreen = false;
    presentation.PresentFrame(true, true);
    EXPECT_EQ(clock.SleepCount(), 1u);
    EXPECT_EQ(clock.SleptMilliseconds(), 50u);
    EXPECT_TRUE(calls.empty());
}

TEST_F(FramePresentationTest, WindowLostDuringDrawingSkipsTheFlip) {
    presentation.SetHost([this] {
        SFrameHost host;
        host.isWindowActive = [this] { return windowActive; };
        host.isScreenReady = [] { return true; };
        host.hasTopScreen = [] { return true; };
        // The window goes inactive in the middle of the frame, so the check before drawing passes
        // and a later one has to catch it.
        host.draw = [this] { windowActive = false; };
        host.drawCursor = [this] { calls.push_back("cursor"); };
        return host;
    }());
    presentation.PresentFrame(true, true);
    // A scene that was begun must be ended even when its picture is not shown.
    EXPECT_EQ(Device3D()->CountCalls(EGfx3DCall::EndScene), 1u);
    EXPECT_EQ(PresentedFrames(), 0u);
    EXPECT_TRUE(calls.empty());
}

TEST_F(FramePresentationTest, CaptureWritesNumberedBitmaps) {
    EXPECT_EQ(presentation.GetCaptureFolder(), ".\\capture\\");
    EXPECT_EQ(presentation.CaptureFileName(7), ".\\capture\\shot0007.bmp");
    // Four digits are a minimum width: 7 is padded to 0007, while 12345 keeps its five digits.
    EXPECT_EQ(presentation.CaptureFileName(12345), ".\\capture\\shot12345.bmp");
    presentation.SetCaptureFolder(dir.Path().string() + "/frames\\");
    // The folder has to exist beforehand; capturing into a missing one ends the process, as a
    // later test shows.
    ASSERT_TRUE(CreateDirectory(dir.Path().string() + "/frames"));
    presentation.SetMovieCapture(true);
    // Each frame is read through a lock of the render surface before it is shown.
    std::vector<EGfxCall> order;
    device->SetCallObserver([&order](const SGfxRecord& record) {
        if (record.call == EGfxCall::Lock || record.call == EGfxCall::BltFast ||
            record.call == EGfxCall::Flip)
            order.push_back(record.call);
    });
    presentation.PresentFrame(true, true);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), EGfxCall::Lock);
    EXPECT_NE(order.back(), EGfxCall::Lock);
    // Detached before the second frame, so the order list holds the first frame's calls alone.
    device->SetCallObserver(nullptr);
    presentation.PresentFrame(true, true);
    // Numbering starts at 0, so two frames leave shot0000 and shot0001.
    EXPECT_EQ(presentation.GetCaptureFrameCount(), 2);
    const std::string first = ReadFileBytes(dir / "frames" / "shot0000.bmp");
    // 66 bytes ahead of the pixels plus 256 of pixels, 322 in all. A row is 32 bytes, already a
    // multiple of four, so the bitmap needs no row padding.
    EXPECT_EQ(first.size(), 14u + 52 + 16 * 8 * 2);
    EXPECT_EQ(first.substr(0, 2), "BM");
    EXPECT_TRUE(FileExists((dir / "frames" / "shot0001.bmp").string()));
}

TEST_F(FramePresentationTest, CaptureOnlyWhenFlipping) {
    presentation.SetCaptureFolder(dir.Path().string() + "/");
    presentation.SetMovieCapture(true);
    presentation.PresentFrame(false, true);
    EXPECT_EQ(presentation.GetCaptureFrameCount(), 0);
}

TEST_F(FramePresentationTest, CaptureFileThatCannotBeCreatedIsFatal) {
    presentation.SetCaptureFolder(dir.Path().string() + "/no/such/folder/");
    presentation.SetMovieCapture(true);
    // The statement runs in a child process, so its exit does not end the test run; the text is a
    // pattern matched against the child's stderr.
    EXPECT_EXIT(presentation.PresentFrame(true, true), testing::ExitedWithCode(255),
                "Can't open file .*shot0000.bmp\" to write movie frame");
}

TEST_F(FramePresentationTest, FailedFlipIsFatal) {
    // Armed before the child process starts; BltFast is the call that shows a windowed frame, so
    // the failure hits the flip.
    device->FailNext(EGfxCall::BltFast, 0x887601AEu);
    EXPECT_EXIT(presentation.PresentFrame(true, true), testing::ExitedWithCode(255),
                "Can't flip render surface");
}

// Uses no fixture, so the shared instance has neither a host nor a movie player set by this test.
TEST(FramePresentation, ProcessWideFunctionsUseTheOneInstance) {
    EXPECT_EQ(&GetFramePresentation(), &GetFramePresentation());
    EXPECT_FALSE(GetFramePresentation().IsMovieCapturing());
    // Without a host the window counts as inactive: nothing happens.
    PresentFrame(true, true);
}
