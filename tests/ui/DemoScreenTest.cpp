#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ApplicationState.h"
#include "app/PathSet.h"
#include "app/Settings.h"
#include "audio/MoviePlayer.h"
#include "game/GameFlow.h"
#include "platform/MovieDecoder.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "render/Camera.h"
#include "support/InterfaceHarness.h"
#include "support/TempDir.h"
#include "ui/DemoScreen.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

// A movie of a few frames that are shown at once; the demo movies are these.
class CShortMovie final : public platform::IMovieDecoder {
public:
    uint32_t Width() const override { return 4; }
    uint32_t Height() const override { return 2; }
    uint32_t FrameCount() const override { return 3; }
    uint32_t CurrentFrame() const override { return m_current; }
    uint32_t LastDecodedFrame() const override { return m_decoded; }
    bool Wait() override { return false; }
    void DecodeFrame() override { m_decoded = m_current; }
    void CopyToSurface(platform::CGfxSurface& surface) override { surface.Fill(surface.Bounds(), 0); }
    void NextFrame() override { ++m_current; }
    void GotoFrame(uint32_t frame) override { m_current = frame; }
    void SetVolume(int) override {}

private:
    uint32_t m_current = 1;
    uint32_t m_decoded = 0;
};

std::string CameraPathBytes() {
    std::string bytes;
    for (int i = 0; i < 3; ++i) {
        CCameraPathRecord record;
        record.time = static_cast<float>(i * 10);
        record.position = {10.0f + static_cast<float>(i), 10.0f, 20.0f};
        uint8_t out[CCameraPathRecord::kSize];
        WriteCameraPathRecord(record, out);
        bytes.append(reinterpret_cast<const char*>(out), sizeof out);
    }
    return bytes;
}

// The demo screen in the harness, run from the harness's work folder (the recordings
// are searched in the current folder, the camera paths in "camera\" of the work
// path). Movies are short fakes whose names are kept; they take their keys from the
// harness window. Without a local player the playback is always idle, so every
// update of the screen starts the next demo.
class DemoScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(ui.WorkFolder());
        GetSettings().workPath = ui.WorkFolder().string() + "/";
        GetPathSet().cdRomPath = "cd/";
        GetSettings().video = 1;
        savedOpener = platform::SetMovieOpener([this](std::string_view path) {
            movies.emplace_back(path);
            return std::make_unique<CShortMovie>();
        });
        SMovieHost host;
        host.window = &ui.Window();
        SetMovieHost(host);
        ui.Client().SetCamera(&camera);
        // Zone loads the demos cause show no loading movie among the demos' movies.
        SetLoadingProgressSuppressed(true);
    }
    void TearDown() override {
        ui.Manager().CloseAllScreens();
        ui.Client().SetCamera(nullptr);
        SetMovieHost({});
        platform::SetMovieOpener(savedOpener);
        SetQuitAllowed(false);
        SetLoadingProgressSuppressed(false);
        std::filesystem::current_path(previousFolder);
    }

    // Recordings with a record left to play, or played out (empty).
    void WriteDemos(std::initializer_list<int> numbers, bool playedOut = false) {
        for (int n : numbers)
            WriteFileBytes(ui.WorkFolder() / ("demo" + std::to_string(n) + ".apl"), playedOut ? "" : "rec");
    }
    void WriteCameraFile(const std::string& name) {
        std::filesystem::create_directories(ui.WorkFolder() / "camera");
        WriteFileBytes(ui.WorkFolder() / "camera" / name, CameraPathBytes());
    }
    CDemoScreen* Open(bool autoplay) {
        ui.Manager().ActivateScreen(std::make_unique<CDemoScreen>(&ui.Manager(), autoplay));
        return dynamic_cast<CDemoScreen*>(ui.Manager().GetTopScreen());
    }
    std::vector<std::string> TakeMovies() { return std::exchange(movies, {}); }
    static std::string Movie(const char* name) { return std::string("cd/Movies\\") + name + ".bik"; }
    bool QuitPosted() {
        platform::SMessage message;
        for (int i = 0; i < 100; ++i)
            if (!ui.Window().GetMessage(message)) return true;
        return false;
    }

    CInterfaceHarness ui;
    CCamera camera;
    std::filesystem::path previousFolder;
    platform::MovieOpener savedOpener;
    std::vector<std::string> movies;
};

// The search stops at the first missing number.
TEST_F(DemoScreenTest, FindsTheNumberedRecordingsUpToTheFirstGap) {
    struct SCase {
        std::vector<int> present;
        std::vector<std::string> found;
    };
    const SCase cases[] = {
        {{}, {}},
        {{1, 2}, {}},
        {{0}, {"demo0"}},
        {{0, 1, 3}, {"demo0", "demo1"}},
        {{0, 1, 2, 3}, {"demo0", "demo1", "demo2", "demo3"}},
    };
    for (const SCase& c : cases) {
        for (int n = 0; n < 4; ++n)
            std::filesystem::remove(ui.WorkFolder() / ("demo" + std::to_string(n) + ".apl"));
        for (int n : c.present) WriteDemos({n});
        EXPECT_EQ(CDemoScreen::FindDemoNames(), c.found) << c.present.size();
    }
}

// Each demo follows the movie of its index modulo 3 and the cycle runs round. While a
// recording has records left the screen stays with it; Space, or the recording played
// out, moves on.
TEST_F(DemoScreenTest, EachDemoFollowsItsMovieAndTheCycleRunsRound) {
    struct SStep {
        const char* movie;
        const char* camera;
        int32_t next;
    };
    struct SCase {
        const char* what;
        std::initializer_list<int> demos;
        bool playedOut;           // the recordings hold nothing: every update moves on
        std::vector<SStep> steps; // the first is the opening
    };
    const SCase cases[] = {
        {"four demos, moved on by Space",
         {0, 1, 2, 3},
         false,
         {{"War", "demo0.cam", 1},
          {"Magic", "demo1.cam", 2},
          {"Skarrens", "demo2.cam", 3},
          {"War", "demo3.cam", 0},
          {"War", "demo0.cam", 1}}},
        {"0, 1 and 3: only the first two, moved on as they end",
         {0, 1, 3},
         true,
         {{"War", "demo0.cam", 1}, {"Magic", "demo1.cam", 0}, {"War", "demo0.cam", 1}}},
    };
    for (const SCase& c : cases) {
        for (int n = 0; n < 4; ++n)
            std::filesystem::remove(ui.WorkFolder() / ("demo" + std::to_string(n) + ".apl"));
        WriteDemos(c.demos, c.playedOut);
        TakeMovies();
        CDemoScreen* demo = Open(false);
        ASSERT_NE(demo, nullptr) << c.what;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const SStep& step = c.steps[i];
            if (i > 0 && c.playedOut) {
                demo->Update();
            } else if (i > 0) {
                demo->Update();
                EXPECT_TRUE(TakeMovies().empty()) << c.what << ": the recording still plays";
                ui.Manager().OnKeyDown(platform::VK_SPACE, 1, 0x39);
                EXPECT_TRUE(demo->IsHandled()) << c.what;
            }
            EXPECT_EQ(TakeMovies(), std::vector<std::string>{Movie(step.movie)}) << c.what << " step " << i;
            EXPECT_EQ(demo->GetCameraFileName(), step.camera) << c.what << " step " << i;
            EXPECT_EQ(demo->GetCurrentIndex(), step.next) << c.what << " step " << i;
            EXPECT_FALSE(IsScreenReady()) << "nothing is drawn until the recording switches screens";
        }
        ui.Manager().CloseAllScreens();
        ui.Flow().RunPendingAction();
    }
}

// In a movie, Esc ends the program and Space only the movie; the demo starts either way.
TEST_F(DemoScreenTest, EscInAMovieQuitsSpaceEndsOnlyTheMovie) {
    WriteDemos({0, 1});
    struct SCase {
        uint32_t key;
        bool quits;
    };
    for (const SCase& c : {SCase{platform::VK_ESCAPE, true}, SCase{platform::VK_SPACE, false}}) {
        SetQuitAllowed(true);
        CDemoScreen* demo = Open(false);
        ASSERT_NE(demo, nullptr);
        EXPECT_EQ(TakeMovies(), std::vector<std::string>{Movie("War")});
        EXPECT_FALSE(QuitPosted()) << "a movie played to its end";
        // The key waits for the next movie, which Space starts.
        ui.Window().PostMessage(platform::WM_KEYDOWN, c.key, 0);
        ui.Manager().OnKeyDown(platform::VK_SPACE, 1, 0x39);
        EXPECT_EQ(TakeMovies(), std::vector<std::string>{Movie("Magic")});
        EXPECT_EQ(QuitPosted(), c.quits) << c.key;
        EXPECT_EQ(demo->GetCameraFileName(), "demo1.cam") << c.key;
        EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionNone) << c.key;
        ui.Manager().CloseAllScreens();
        ui.Flow().RunPendingAction();
    }
}

// The recording's screen switch (key -1, value 13) starts the demo's camera file and
// lets the world be drawn; other values of that key do nothing.
TEST_F(DemoScreenTest, RecordedScreenSwitchStartsTheDemosCameraFile) {
    WriteDemos({0, 1});
    WriteCameraFile("demo0.cam");
    CDemoScreen* demo = Open(false);
    ASSERT_NE(demo, nullptr);
    ASSERT_FALSE(ui.Flow().IsCameraPlaying());
    ui.Manager().OnKeyDown(-1, 12, 0);
    EXPECT_FALSE(ui.Flow().IsCameraPlaying());
    EXPECT_FALSE(IsScreenReady());
    ui.Manager().OnKeyDown(-1, 13, 0);
    EXPECT_TRUE(ui.Flow().IsCameraPlaying());
    EXPECT_TRUE(IsScreenReady());
    // The next demo stops the path first.
    ui.Manager().OnKeyDown(platform::VK_SPACE, 1, 0x39);
    EXPECT_FALSE(ui.Flow().IsCameraPlaying());
    EXPECT_EQ(demo->GetCameraFileName(), "demo1.cam");
}

TEST_F(DemoScreenTest, MissingCameraFileIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WriteDemos({0});
    CDemoScreen* demo = Open(false);
    ASSERT_NE(demo, nullptr);
    EXPECT_EXIT(ui.Manager().OnKeyDown(-1, 13, 0), testing::ExitedWithCode(255),
                "Can't find camera file demo0.cam");
}

// Esc during a recording returns to the main menu, asked once: the teardown that the
// way there brings asks no second time. A teardown from elsewhere asks for the menu.
TEST_F(DemoScreenTest, EscReturnsToTheMainMenuOnce) {
    WriteDemos({0});
    ASSERT_NE(Open(false), nullptr);
    ui.Manager().OnKeyDown(platform::VK_ESCAPE, 1, 0x01);
    EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionMainMenu);
    ui.Flow().RunPendingAction();
    EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionNone);

    ASSERT_NE(Open(false), nullptr);
    ui.Manager().CloseAllScreens();
    EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionMainMenu);
    ui.Flow().RunPendingAction();
}

// Without "demo0.apl" there is nothing to show: no movie, back to the main menu.
TEST_F(DemoScreenTest, WithoutTheFirstRecordingReturnsToTheMainMenu) {
    WriteDemos({1, 2});
    CDemoScreen* demo = Open(false);
    ASSERT_NE(demo, nullptr);
    EXPECT_TRUE(demo->GetDemoNames().empty());
    EXPECT_TRUE(TakeMovies().empty());
    EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionMainMenu);
    ui.Flow().RunPendingAction();
    EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionNone);
}

// Autoplay: no movie, a free camera the player may move, "autoplay.apl" once and then
// the main menu; the screen switch plays "autoplay.cam".
TEST_F(DemoScreenTest, AutoplayPlaysItsRecordingOnceThenTheMainMenu) {
    WriteCameraFile("autoplay.cam");
    CCamera* view = ui.Client().GetCamera();
    ASSERT_NE(view, nullptr);
    view->SetFreeView(true);
    CDemoScreen* demo = Open(true);
    ASSERT_NE(demo, nullptr);
    EXPECT_TRUE(demo->IsAutoplay());
    EXPECT_TRUE(TakeMovies().empty());
    EXPECT_EQ(demo->GetListenerCount(), 1u);
    EXPECT_EQ(view->GetFlags() & CCamera::kFlagFreeView, 0u);
    EXPECT_EQ(demo->GetCurrentIndex(), 1);
    EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionNone);

    ui.Manager().OnKeyDown(-1, 13, 0);
    EXPECT_TRUE(ui.Flow().IsCameraPlaying());

    demo->Update();
    EXPECT_FALSE(ui.Flow().IsCameraPlaying());
    EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionMainMenu);
    ui.Flow().RunPendingAction();
    EXPECT_NE(view->GetFlags() & CCamera::kFlagFreeView, 0u);
    EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionNone);
}

// The two ways in hand the screen to the manager, which makes it the only one at its
// next update.
TEST_F(DemoScreenTest, FactoriesSetThePendingScreen) {
    WriteDemos({0});
    struct SCase {
        void (*start)();
        bool autoplay;
    };
    for (const SCase& c : {SCase{StartDemoScreen, false}, SCase{StartAutoplayScreen, true}}) {
        ui.Manager().SetScreen(7);
        c.start();
        EXPECT_EQ(dynamic_cast<CDemoScreen*>(ui.Manager().GetTopScreen()), nullptr);
        ui.Manager().Update();
        auto* demo = dynamic_cast<CDemoScreen*>(ui.Manager().GetTopScreen());
        ASSERT_NE(demo, nullptr);
        EXPECT_EQ(demo->IsAutoplay(), c.autoplay);
        EXPECT_EQ(ui.Manager().GetScreenCount(), 1u);
        ui.Manager().CloseAllScreens();
        ui.Flow().RunPendingAction();
    }
}

} // namespace
