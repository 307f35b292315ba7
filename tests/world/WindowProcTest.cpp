#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Window.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/MainLoop.h"
#include "world/WindowProc.h"

using namespace platform;

namespace {

// Frames that are always active and do nothing.
class CActiveTargets final : public IFrameTargets {
public:
    void ApplyPendingActivation() override {}
    bool IsRendererActive() override { return true; }
    void CheckConnection() override {}
    void PollNetworkLinks() override {}
    int ServerSegment() override { return 1; }
    int ClientSegment() override { return 1; }
    bool IsLoggedIn() override { return false; }
    bool HasServerData() override { return false; }
    int CountServerMessages() override { return 0; }
    bool IsClientPaused() override { return false; }
    void SetClientTickFraction(float) override {}
    void RunPendingAction() override {}
    void UpdateCamera(float) override {}
    void FollowCameraPath(float) override {}
    void UpdateInterface() override {}
    void PresentFrame() override {}
    bool IsMovieCapturing() override { return false; }
    int32_t GetMovieCapturingFps() override { return 15; }
};

// The application's main window is a headless one for each test.
class WindowProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        CApplicationState& app = GetApplicationState();
        app.mainWindow = CWindow::CreateHeadless({}, MainWindowProc);
        app.quitAllowed = true;
        app.active = false;
        app.activationChanged = false;
        GetInterface3D().Create(nullptr);
    }
    void TearDown() override {
        GetInterface3D().Destroy();
        GetApplicationState().mainWindow.reset();
        GetApplicationState().quitAllowed = true;
    }
    CWindow& Window() { return *GetApplicationState().mainWindow; }
    // Takes the waiting messages away without handling them.
    void Drain() {
        SMessage message;
        while (Window().PeekMessage(message, true) && message.message != WM_PAINT) {
        }
        Window().Validate();
    }

    CManualClock m_clock;
    CScopedClock m_scope{m_clock};
    CActiveTargets m_targets;
    CMainLoop m_loop{m_targets};
};

TEST_F(WindowProcTest, InputReachesTheInterfaceOnlyAfterAnActiveFrame) {
    Drain();
    Window().PostMessage(WM_KEYDOWN, 'A', 1);
    EXPECT_FALSE(m_loop.RunPass(Window()));
    EXPECT_FALSE(GetInterface3D().IsKeyDown('A')); // before the first frame: the window procedure
    EXPECT_FALSE(m_loop.RunPass(Window()));        // a frame
    EXPECT_TRUE(m_loop.WasLastFrameActive());
    Window().PostMessage(WM_KEYDOWN, 'B', 1);
    Window().PostMessage(WM_MOUSEMOVE, 0, MakeLParam(320, 200));
    m_loop.RunPass(Window());
    m_loop.RunPass(Window());
    EXPECT_TRUE(GetInterface3D().IsKeyDown('B'));
    EXPECT_EQ(GetInterface3D().GetMouseX(), 320);
    EXPECT_EQ(GetInterface3D().GetMouseY(), 200);
}

TEST_F(WindowProcTest, RouterCallsTheInterfaceEntries) {
    CInterface3D& ui = GetInterface3D();
    RouteInput(WM_KEYDOWN, VK_SPACE, 1);
    EXPECT_TRUE(ui.IsKeyDown(VK_SPACE));
    RouteInput(WM_KEYUP, VK_SPACE, 1);
    EXPECT_FALSE(ui.IsKeyDown(VK_SPACE));
    RouteInput(WM_CHAR, 'x', 1);
    EXPECT_EQ(ui.GetLastChar(), static_cast<uint32_t>('x'));
    RouteInput(WM_LBUTTONDOWN, 0, MakeLParam(10, 20));
    EXPECT_EQ(ui.GetMouseButtons() & MK_LBUTTON, MK_LBUTTON);
    RouteInput(WM_MOUSEWHEEL, MakeWParam(0, static_cast<uint16_t>(-120)), MakeLParam(1, 2));
    EXPECT_EQ(ui.GetWheelTotal(), -120);
    RouteInput(kDriverWheelMessage, 240, 0);
    EXPECT_EQ(ui.GetWheelTotal(), 120);
    RouteInput(WM_SYSKEYDOWN, VK_F10, 1);
    EXPECT_TRUE(ui.IsKeyDown(VK_F10));
}

TEST_F(WindowProcTest, AltF4QuitsOnlyWhileQuittingIsAllowed) {
    Drain();
    SetQuitAllowed(false);
    EXPECT_EQ(RouteInput(WM_SYSKEYDOWN, VK_F4, static_cast<LPARAM>(kKeyAltBit)), 1);
    SMessage message;
    EXPECT_FALSE(Window().PeekMessage(message, false) && message.message == WM_QUIT);
    EXPECT_FALSE(Window().IsDestroyed());
    SetQuitAllowed(true);
    RouteInput(WM_SYSKEYDOWN, VK_F4, static_cast<LPARAM>(kKeyAltBit));
    ASSERT_TRUE(Window().PeekMessage(message, false));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(m_loop.Run(Window()), 0);
}

TEST_F(WindowProcTest, DestroyEndsTheLoopOnlyWhileQuittingIsAllowed) {
    Drain();
    SetQuitAllowed(false);
    EXPECT_EQ(MainWindowProc(&Window(), WM_DESTROY, 0, 0), 1);
    SMessage message;
    EXPECT_FALSE(Window().PeekMessage(message, false) && message.message == WM_QUIT);
    SetQuitAllowed(true);
    EXPECT_TRUE(RequestQuit(3));
    EXPECT_EQ(m_loop.Run(Window()), 3);
}

TEST_F(WindowProcTest, SystemCommandsAndQueries) {
    struct SCase {
        uint32_t message;
        WPARAM wParam;
        LRESULT result;
    };
    const SCase cases[] = {
        {WM_SYSCOMMAND, SC_SCREENSAVE, 0},
        {WM_SYSCOMMAND, SC_MONITORPOWER | 2, 0},
        {WM_SETCURSOR, 0, 1},
        {RegisterWindowMessage("QueryCancelAutoPlay"), 0, 1},
        {WM_PAINT, 0, 1},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(MainWindowProc(&Window(), c.message, c.wParam, 0), c.result) << c.message;
    EXPECT_FALSE(Window().IsSystemCursorShown());
    EXPECT_TRUE(IsAutoPlayQuery(RegisterWindowMessage("QueryCancelAutoPlay")));
}

TEST_F(WindowProcTest, ActivationSetsTheFlagsAndDeactivationMinimises) {
    CApplicationState& app = GetApplicationState();
    MainWindowProc(&Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_TRUE(app.active);
    EXPECT_TRUE(app.activationChanged);
    app.activationChanged = false;
    // Minimised: only the flags.
    MainWindowProc(&Window(), WM_ACTIVATE, MakeWParam(WA_ACTIVE, 1), 0);
    EXPECT_FALSE(app.active);
    EXPECT_TRUE(app.activationChanged);
    EXPECT_FALSE(Window().IsMinimized());
    MainWindowProc(&Window(), WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_TRUE(Window().IsMinimized());
    // Alt+Tab's key-up deactivates as well.
    MainWindowProc(&Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    RouteInput(WM_SYSKEYUP, VK_TAB, static_cast<LPARAM>(kKeyAltBit));
    EXPECT_FALSE(app.active);
}

// Screen changes drain the queue through PumpMessages; a close asked for meanwhile
// still ends the game.
TEST_F(WindowProcTest, PumpingLeavesTheQuitMessageForTheMainLoop) {
    Drain();
    Window().PostMessage(WM_SETCURSOR, 0, 0);
    Window().PostQuitMessage(4);
    PumpMessages();
    SMessage message;
    ASSERT_TRUE(Window().PeekMessage(message, false));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(m_loop.Run(Window()), 4);
}

// A close of every screen requested meanwhile is done before a message reaches the
// interface, so that no input goes to a screen that is leaving.
TEST_F(WindowProcTest, RoutingFirstEmptiesARequestedStack) {
    CInterface3D& ui = GetInterface3D();
    ui.SetScreen(2);
    ASSERT_EQ(ui.GetScreenCount(), 1u);
    ui.SetWaitingForServer(true);
    RouteInput(WM_LBUTTONDOWN, 0, MakeLParam(10, 20));
    EXPECT_EQ(ui.GetScreenCount(), 0u);
    EXPECT_FALSE(ui.IsCloseAllRequested());
    EXPECT_FALSE(IsScreenReady());
}

} // namespace
