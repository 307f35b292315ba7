/*
 * Drives the window procedure, the input router and the main loop against a headless window and
 * checks what arrives at the interface. Input enters by three roads: posted to the window and
 * picked up by a loop pass, handed straight to RouteInput, or built as an SDL event that the
 * translator first turns into window messages. Recording listeners and elements write what they
 * get as text lines, so one comparison of strings covers content and order. The window, the quit
 * and activation flags, the paths and the interface are shared by the whole process, so the
 * fixture sets them up and takes them down around each test.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/ApplicationState.h"
#include "app/PathSet.h"
#include "platform/Clock.h"
#include "platform/SdlInput.h"
#include "platform/Window.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "ui/ConsoleStream.h"
#include "ui/InputListener.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceElement.h"
#include "ui/InterfaceScreen.h"
#include "ui/KeyBindings.h"
#include "world/BaseWorld.h"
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

// Writes every input event it gets as one line; takes the keys when asked to.
class CRecordingListener final : public CInputListener {
public:
    // The log is borrowed from the test body and is gone before TearDown destroys the interface,
    // so this class must not write to it while being destroyed.
    CRecordingListener(CInterface3D* owner, std::vector<std::string>& log)
        : CInputListener(owner), m_log(log) {}

    void OnLButtonDown(int32_t flags, int32_t x, int32_t y) override { Mouse("ldown", flags, x, y); }
    void OnLButtonUp(int32_t flags, int32_t x, int32_t y) override { Mouse("lup", flags, x, y); }
    void OnLButtonDblClk(int32_t flags, int32_t x, int32_t y) override { Mouse("ldblclk", flags, x, y); }
    void OnMouseMove(int32_t flags, int32_t x, int32_t y) override { Mouse("move", flags, x, y); }
    void OnKeyDown(int32_t key, int32_t repeat, int32_t flags) override {
        Key("keydown", key, repeat, flags);
    }
    void OnKeyUp(int32_t key, int32_t repeat, int32_t flags) override { Key("keyup", key, repeat, flags); }
    void OnChar(int32_t code, int32_t repeat, int32_t flags) override { Key("char", code, repeat, flags); }
    int32_t OnMouseWheel(int32_t flags, int32_t delta, int32_t x, int32_t y) override {
        // The wheel's flags are logged whole, unlike those of the buttons, and the distance keeps
        // its sign: a Shift wheel step of -120 at (1, 2) reads "wheel 4 -120 1 2".
        m_log.push_back("wheel " + std::to_string(flags) + " " + std::to_string(delta) + " " +
                        std::to_string(x) + " " + std::to_string(y));
        return 1;
    }

    // Public so that a test can change it between two presses. It is read after the line is
    // written, so a key that is taken still shows in the log.
    bool takeKeys = false;

private:
    void Mouse(const char* name, int32_t flags, int32_t x, int32_t y) {
        // Keeps the low byte of the flags, which has room for MK_LBUTTON (1) and MK_SHIFT (4);
        // bits above it do not show in the log.
        m_log.push_back(std::string(name) + " " + std::to_string(flags & 0xFF) + " " + std::to_string(x) +
                        " " + std::to_string(y));
    }
    // The key flags are logged as the key's code (scan code, 0x100 for extended keys).
    void Key(const char* name, int32_t code, int32_t repeat, int32_t flags) {
        // The mask drops the bits above the extended one, such as Alt and the release bit, so the
        // press and the release of a key end in the same number: scan code 0x3B reads 59 in both.
        m_log.push_back(std::string(name) + " " + std::to_string(code) + " " + std::to_string(repeat) + " " +
                        std::to_string(flags & 0x1FF));
        // Marking the key as handled is what keeps the interface from using it for its own
        // bindings, such as the tutorial hint.
        if (takeKeys) SetHandled(true);
    }
    std::vector<std::string>& m_log;
};

// A screen with a tutorial of its own.
class CRoutingScreen final : public CInterfaceScreen {
public:
    using CInterfaceScreen::CInterfaceScreen;
    void CreateScreen() override {}
    void DestroyScreen() override {}
    // The name under which the interface records that this screen's hint was asked for; the
    // tutorial key test looks it up among the pages seen.
    const char* GetTutorialName() const override { return "routing"; }
};

// An element that takes the mouse on its press and gives it back on the release, as a
// scroll bar does.
class CCapturingElement final : public CInterfaceElement {
public:
    CCapturingElement(CInterface3D* owner, std::vector<std::string>& log)
        : CInterfaceElement(owner), m_log(log) {}
    void OnLButtonDown(int32_t, int32_t x, int32_t y) override {
        Log("ldown", x, y);
        // From here on the mouse comes to this element wherever the pointer is, until the capture
        // is given back on the release.
        m_owner->SetCaptureListener(this);
        SetHandled(true);
    }
    // Logs without testing the position, so a line with a point outside the element's rectangle is
    // proof that the capture delivered it.
    void OnMouseMove(int32_t, int32_t x, int32_t y) override { Log("move", x, y); }
    void OnLButtonUp(int32_t, int32_t x, int32_t y) override {
        Log("lup", x, y);
        // Passing null ends the capture. Without it the element would go on receiving the mouse
        // after the button is up.
        m_owner->SetCaptureListener(nullptr);
    }

private:
    void Log(const char* name, int32_t x, int32_t y) {
        m_log.push_back(std::string("bar ") + name + " " + std::to_string(x) + " " + std::to_string(y));
    }
    std::vector<std::string>& m_log;
};

// Fills in both codes because both come out at the other end: F1 is logged as virtual key 112 with
// scan code 59. Fields not set here stay zero through the value initialisation.
SDL_Event KeyEvent(bool pressed, SDL_Scancode scancode, SDL_Keycode keycode, bool repeat = false) {
    SDL_Event event{};
    event.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = keycode;
    return event;
}

SDL_Event TextEvent(const char* utf8) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // Copies at most one byte less than the array holds. As the event starts zeroed, the text
    // stays terminated even when a longer string is cut.
    std::strncpy(event.text.text, utf8, sizeof(event.text.text) - 1);
    return event;
}

// The click count is what tells a double click from a press: a press with 2 clicks reaches the
// listener as "ldblclk" in place of "ldown".
SDL_Event ButtonEvent(bool pressed, uint8_t button, uint8_t clicks, int x, int y) {
    SDL_Event event{};
    event.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = button;
    event.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = clicks;
    event.button.x = x;
    event.button.y = y;
    return event;
}

// The application's main window is a headless one for each test.
class WindowProcTest : public ::testing::Test {
protected:
    void SetUp() override {
        CApplicationState& app = GetApplicationState();
        // Installing MainWindowProc here means that messages posted to the window are dispatched
        // to the code under test.
        app.mainWindow = CWindow::CreateHeadless({}, MainWindowProc);
        app.quitAllowed = true;
        // Both activation flags are cleared after the window exists, so a test starts inactive
        // whatever the creation did to them.
        app.active = false;
        app.activationChanged = false;
        // The interface reads and writes its files ("config\keyboard.ini" and the
        // like) under the work path.
        m_savedPaths = GetPathSet();
        GetPathSet().workPath = m_dir.Path().string() + "/";
        GetInterface3D().Create(nullptr);
    }
    void TearDown() override {
        // Takes down in the reverse order of SetUp: the interface goes while the window and the
        // temporary work path are still there, and the saved paths come back last.
        GetInterface3D().Destroy();
        GetApplicationState().mainWindow.reset();
        GetApplicationState().quitAllowed = true;
        GetPathSet() = m_savedPaths;
    }
    CWindow& Window() { return *GetApplicationState().mainWindow; }
    // A screen on top whose listener writes into the log.
    CRecordingListener& ShowRoutingScreen(std::vector<std::string>& log, bool withListener = true) {
        CInterface3D& ui = GetInterface3D();
        ui.ActivateScreen(std::make_unique<CRoutingScreen>(&ui));
        auto listener = std::make_unique<CRecordingListener>(&ui, log);
        // Taken before the pointer is moved away. Moving a unique_ptr leaves the object where it
        // is, so the reference stays good under its new owner.
        CRecordingListener& kept = *listener;
        if (withListener) ui.GetTopScreen()->AddListener(std::move(listener));
        // A listener that is not added to the screen is kept by the fixture, since the returned
        // reference would otherwise point at a freed object.
        m_spare = withListener ? nullptr : std::move(listener);
        return kept;
    }
    // Routes the messages an SDL event stands for.
    void Feed(const SDL_Event& event) {
        // An event may turn into no message at all, as an auto-repeat of Shift does. Routing goes
        // past the window's queue, so the interface gets the input at once, without the active
        // frame that posted input has to wait for.
        std::vector<SWindowMessage> messages;
        m_translator.Translate(event, messages);
        for (const SWindowMessage& m : messages) RouteInput(m.message, m.wParam, m.lParam);
    }
    // Whether a console line starts so: the hint goes there until its screen exists.
    static bool HasConsoleLine(const std::string& prefix) {
        for (const std::string& line : GetConsoleStream().GetLines())
            if (line.starts_with(prefix)) return true;
        return false;
    }
    // Takes the waiting messages away without handling them.
    void Drain() {
        SMessage message;
        // WM_PAINT, as in Windows, stands for an area still to be drawn rather than for a queued
        // entry, so taking it does not use it up. The loop therefore stops at it, and Validate
        // then clears the area.
        while (Window().PeekMessage(message, true) && message.message != WM_PAINT) {
        }
        Window().Validate();
    }

    CTempDir m_dir;
    CPathSet m_savedPaths;
    CManualClock m_clock;
    // Members are built from top to bottom, so the clock must stay above the scope that installs
    // it, and the targets above the loop that uses them.
    CScopedClock m_scope{m_clock};
    CActiveTargets m_targets;
    CMainLoop m_loop{m_targets};
    // One translator serves all the events of a test, so that a text event can follow the key
    // press it belongs to.
    CSdlInputTranslator m_translator;
    std::unique_ptr<CRecordingListener> m_spare;
};

TEST_F(WindowProcTest, InputReachesTheInterfaceOnlyAfterAnActiveFrame) {
    std::vector<std::string> log;
    ShowRoutingScreen(log);
    // Empties the queue so that the first pass meets the posted key and not a message left from
    // the window's creation.
    Drain();
    Window().PostMessage(WM_KEYDOWN, 'A', 1);
    // A pass handles one waiting message or, when none waits, runs a frame. This one uses up the
    // 'A' before there has been an active frame.
    EXPECT_FALSE(m_loop.RunPass(Window()));
    EXPECT_TRUE(log.empty());               // before the first frame: the window procedure
    EXPECT_FALSE(m_loop.RunPass(Window())); // a frame
    EXPECT_TRUE(m_loop.WasLastFrameActive());
    Window().PostMessage(WM_KEYDOWN, 'B', 1);
    Window().PostMessage(WM_MOUSEMOVE, 0, MakeLParam(320, 200));
    // Two messages wait, so two passes are needed. The 'A' from before the first frame is not
    // delivered late: the log starts with 66, which is 'B'.
    m_loop.RunPass(Window());
    m_loop.RunPass(Window());
    EXPECT_EQ(log, (std::vector<std::string>{"keydown 66 1 0", "move 0 320 200"}));
}

TEST_F(WindowProcTest, RouterCallsTheInterfaceEntries) {
    std::vector<std::string> log;
    ShowRoutingScreen(log);
    // Virtual key and scan code travel separately, so they need not belong to the same key here:
    // F10 sent with 0x3B is logged as 121 and 59, each passed on as it came.
    const uint32_t f1 = MakeKeyLParam(0x3B, false, false, false);
    RouteInput(WM_KEYDOWN, VK_SPACE, 1);
    RouteInput(WM_KEYUP, VK_SPACE, 1);
    RouteInput(WM_CHAR, 'x', 1);
    RouteInput(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(10, 20));
    // As 16 bits, -120 is 0xFF88 and sits in the upper half of wParam. The router has to read it
    // back as a signed value, or the listener would get 65416.
    RouteInput(WM_MOUSEWHEEL, MakeWParam(MK_SHIFT, static_cast<uint16_t>(-120)), MakeLParam(1, 2));
    // This message has no room for key flags: the whole wParam is the distance, so the expected
    // line shows flags 0 and delta 240.
    RouteInput(kDriverWheelMessage, 240, MakeLParam(3, 4));
    // System key messages arrive at the listener as plain "keydown" and "keyup", so a screen need
    // not tell the two kinds apart.
    RouteInput(WM_SYSKEYDOWN, VK_F10, f1);
    RouteInput(WM_SYSKEYUP, VK_F10, f1);
    EXPECT_EQ(log, (std::vector<std::string>{"keydown 32 1 0", "keyup 32 1 0", "char 120 1 0",
                                             "ldown 1 10 20", "wheel 4 -120 1 2", "wheel 0 240 3 4",
                                             "keydown 121 1 59", "keyup 121 1 59"}));
}

// The trace of a released F10 or Alt key says what it is, rather than two bare numbers.
TEST_F(WindowProcTest, SystemKeyReleaseTraceSaysWhatItIs) {
    std::vector<std::string> log;
    ShowRoutingScreen(log);
    // Starts once the screen is up, so that the text it holds comes from the two releases and not
    // from the set-up.
    CDebugCapture capture;
    RouteInput(WM_SYSKEYUP, VK_F10, MakeKeyLParam(0x44, true, true, false));
    RouteInput(WM_SYSKEYUP, VK_MENU, MakeKeyLParam(0x38, true, true, true));
    // VK_F10 is 121 and VK_MENU is 18. The checks stop at the "0x" of the key data, so the exact
    // bits may change without breaking the test.
    EXPECT_FALSE(capture.Saw("121:")) << capture.Text();
    EXPECT_TRUE(capture.Saw("System key released (F10, or a key with Alt): virtual key 121, key data 0x"))
        << capture.Text();
    EXPECT_TRUE(capture.Saw("virtual key 18, key data 0x")) << capture.Text();
}

// SDL events through the window's translator and the router, as the running game
// delivers them.
TEST_F(WindowProcTest, SdlEventsReachTheTopScreenAsWindowMessages) {
    std::vector<std::string> log;
    ShowRoutingScreen(log);
    Feed(KeyEvent(true, SDL_SCANCODE_F1, SDLK_F1));
    // Two UTF-8 bytes become the single character code 233. The event itself names no key; the
    // expected "char 233 1 59" shows that it carries the scan code of the F1 press before it.
    Feed(TextEvent("\xC3\xA9")); // é
    Feed(ButtonEvent(true, SDL_BUTTON_LEFT, 1, 5, 6));
    Feed(ButtonEvent(false, SDL_BUTTON_LEFT, 1, 5, 6));
    EXPECT_FALSE(GetInterface3D().IsLeftDoubleClick());
    Feed(ButtonEvent(true, SDL_BUTTON_LEFT, 2, 5, 6));
    // The double-click state lasts from the second press to its release, so it has to be read
    // between the two events.
    EXPECT_TRUE(GetInterface3D().IsLeftDoubleClick());
    Feed(ButtonEvent(false, SDL_BUTTON_LEFT, 2, 5, 6));
    EXPECT_FALSE(GetInterface3D().IsLeftDoubleClick());
    EXPECT_EQ(log, (std::vector<std::string>{"keydown 112 1 59", "char 233 1 59", "ldown 1 5 6", "lup 0 5 6",
                                             "ldblclk 1 5 6", "lup 0 5 6"}));
}

TEST_F(WindowProcTest, ModifiersAreSetByScanCodeAndClearedByTheGenericKey) {
    std::vector<std::string> log;
    ShowRoutingScreen(log);
    CInterface3D& ui = GetInterface3D();
    Feed(KeyEvent(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT));
    Feed(KeyEvent(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, true)); // auto-repeats
    Feed(KeyEvent(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, true));
    EXPECT_TRUE(ui.IsShiftDown());
    // The two auto-repeats leave no line. The left Shift comes through as the generic VK_SHIFT
    // (16), and only its scan code, 42, still says which of the two keys it was.
    EXPECT_EQ(log, (std::vector<std::string>{"keydown 16 1 42"}));
    Feed(KeyEvent(true, SDL_SCANCODE_RCTRL, SDLK_RCTRL));
    Feed(KeyEvent(true, SDL_SCANCODE_RALT, SDLK_RALT));
    // Both were pressed with the right-hand key of the pair, so this covers the side that the
    // Shift check above does not.
    EXPECT_TRUE(ui.IsCtrlDown());
    EXPECT_TRUE(ui.IsAltDown());
    // Either key of a pair releases the flag: the release is told by the generic key.
    RouteInput(WM_KEYUP, VK_CONTROL, MakeKeyLParam(0x1D, false, true, true));
    EXPECT_FALSE(ui.IsCtrlDown());
    // Alt is released through a system key message, so the flag has to be cleared on that path as
    // well as on the one for WM_KEYUP.
    RouteInput(WM_SYSKEYUP, VK_MENU, MakeKeyLParam(0x38, true, true, true));
    EXPECT_FALSE(ui.IsAltDown());
    Feed(KeyEvent(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT));
    EXPECT_FALSE(ui.IsShiftDown());
    // A screen change clears them too.
    Feed(KeyEvent(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL));
    // No release of the left Ctrl is fed, so only the screen change can have cleared the flag.
    ui.SetScreen(5);
    EXPECT_FALSE(ui.IsCtrlDown());
}

TEST_F(WindowProcTest, TheConsoleKeyTogglesTheConsoleWhichThenTakesEveryKey) {
    std::vector<std::string> log;
    ShowRoutingScreen(log);
    CInterface3D& ui = GetInterface3D();
    // The table is indexed by scan code, not by virtual key, and its entries are signed bytes,
    // hence the cast.
    KeyBindings[0x3C] = static_cast<int8_t>(kActionTutorialScript); // F2
    // The console stream outlives a single test, so old lines are removed before the check that no
    // hint was written.
    GetConsoleStream().Clear();
    Feed(KeyEvent(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE));
    Feed(TextEvent("`"));
    EXPECT_TRUE(ui.IsConsoleOpen());
    Feed(KeyEvent(true, SDL_SCANCODE_A, SDLK_a));
    Feed(TextEvent("a"));
    Feed(KeyEvent(false, SDL_SCANCODE_A, SDLK_a));
    Feed(KeyEvent(true, SDL_SCANCODE_F2, SDLK_F2));
    // The press, text and release of A all stop at the console, and so does F2: neither the
    // listener nor the key binding sees it.
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(HasConsoleLine("tutorial"));
    // The release is fed while the console is still open and reaches nobody either; the press
    // after it is what closes the console.
    Feed(KeyEvent(false, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE));
    Feed(KeyEvent(true, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE));
    Feed(TextEvent("`"));
    EXPECT_FALSE(ui.IsConsoleOpen());
    EXPECT_TRUE(log.empty()); // the console key never types
    // The bindings are shared by the whole process and the fixture does not restore them, so the
    // test empties the table itself. An ASSERT above this line could skip that and leave F2 bound
    // for later tests.
    KeyBindings = {};
}

TEST_F(WindowProcTest, TheTutorialKeyShowsTheHintOnlyWhenNobodyTookIt) {
    std::vector<std::string> log;
    CRecordingListener& listener = ShowRoutingScreen(log);
    KeyBindings[0x3C] = static_cast<int8_t>(kActionTutorialScript); // F2
    // A hint asked for records the screen's tutorial name in the list of hints seen.
    CInterface3D::TutorialPages& seen = GetInterface3D().GetTutorialPages();
    // Starts with the name absent, so that finding it afterwards can only come from the key press.
    seen.erase("routing");
    Feed(KeyEvent(true, SDL_SCANCODE_F2, SDLK_F2));
    EXPECT_EQ(seen.count("routing"), 1u);
    seen.erase("routing");
    listener.takeKeys = true;
    Feed(KeyEvent(true, SDL_SCANCODE_F2, SDLK_F2));
    // The key was the same and only the listener's answer differed, so the missing name shows that
    // a handled key does not reach the binding.
    EXPECT_EQ(seen.count("routing"), 0u);
    KeyBindings = {};
}

TEST_F(WindowProcTest, AnElementThatCapturesOnItsPressKeepsTheMouseUntilTheScreenChanges) {
    std::vector<std::string> log;
    // Leaves the recording listener out, so the log holds nothing but the element's own lines.
    ShowRoutingScreen(log, /*withListener=*/false);
    CInterface3D& ui = GetInterface3D();
    auto element = std::make_unique<CCapturingElement>(&ui, log);
    // (110, 150) lies inside this rectangle, (300, 300) and (310, 310) outside. The last two can
    // therefore reach the element only through the capture.
    element->SetRect({100, 100, 120, 200});
    ui.GetTopScreen()->AddElement(std::move(element));
    RouteInput(WM_MOUSEMOVE, 0, MakeLParam(300, 300)); // outside: nobody
    RouteInput(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(110, 150));
    RouteInput(WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(300, 300));
    RouteInput(WM_LBUTTONUP, 0, MakeLParam(310, 310));
    EXPECT_EQ(log, (std::vector<std::string>{"bar ldown 110 150", "bar move 300 300", "bar lup 310 310"}));
    EXPECT_EQ(ui.GetCaptureListener(), nullptr);
    // Presses again and sends no release, so the capture is still held when the screen changes. If
    // it stayed, the mouse would go on to an element of a screen that was left.
    RouteInput(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(110, 150));
    ASSERT_NE(ui.GetCaptureListener(), nullptr);
    ui.SetScreen(5);
    EXPECT_EQ(ui.GetCaptureListener(), nullptr);
}

TEST_F(WindowProcTest, TheChatLineTakesKeysOnlyInANetworkGame) {
    std::vector<std::string> log;
    ShowRoutingScreen(log);
    // An open chat line is not enough to take keys: with no network game the press of A still goes
    // to the screen, as virtual key 65 with scan code 30.
    GetInterface3D().OpenChatInput();
    Feed(KeyEvent(true, SDL_SCANCODE_A, SDLK_a));
    EXPECT_EQ(log, (std::vector<std::string>{"keydown 65 1 30"})); // no network game: the screen
    GetInterface3D().CloseChatInput();
}

TEST_F(WindowProcTest, AltF4QuitsOnlyWhileQuittingIsAllowed) {
    Drain();
    SetQuitAllowed(false);
    // Alt is told by a bit in lParam, not by an earlier key press. The answer 1 marks the message
    // as dealt with although nothing is quit.
    EXPECT_EQ(RouteInput(WM_SYSKEYDOWN, VK_F4, static_cast<LPARAM>(kKeyAltBit)), 1);
    SMessage message;
    // The queue may still offer another message, such as a paint, so the check rules out WM_QUIT
    // and not every message.
    EXPECT_FALSE(Window().PeekMessage(message, false) && message.message == WM_QUIT);
    EXPECT_FALSE(Window().IsDestroyed());
    SetQuitAllowed(true);
    RouteInput(WM_SYSKEYDOWN, VK_F4, static_cast<LPARAM>(kKeyAltBit));
    // Looks without removing, so the quit message is still there for Run, which returns its exit
    // code 0.
    ASSERT_TRUE(Window().PeekMessage(message, false));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(m_loop.Run(Window()), 0);
}

TEST_F(WindowProcTest, DestroyEndsTheLoopOnlyWhileQuittingIsAllowed) {
    Drain();
    SetQuitAllowed(false);
    // With quitting off the procedure answers 1 and posts no quit message, so a loop would go on
    // running.
    EXPECT_EQ(MainWindowProc(&Window(), WM_DESTROY, 0, 0), 1);
    SMessage message;
    EXPECT_FALSE(Window().PeekMessage(message, false) && message.message == WM_QUIT);
    SetQuitAllowed(true);
    // The code given here travels in the quit message and comes out as the result of Run.
    EXPECT_TRUE(RequestQuit(3));
    EXPECT_EQ(m_loop.Run(Window()), 3);
}

TEST_F(WindowProcTest, SystemCommandsAndQueries) {
    struct SCase {
        uint32_t message;
        WPARAM wParam;
        LRESULT result;
    };
    // The low four bits of a system command belong to the system, so SC_MONITORPOWER comes with
    // extra bits, here 2, and has to be recognised all the same. The answer 0 means the command is
    // not passed on for default handling, which keeps the screen saver and the power saving from
    // starting.
    const SCase cases[] = {
        {WM_SYSCOMMAND, SC_SCREENSAVE, 0},
        {WM_SYSCOMMAND, SC_MONITORPOWER | 2, 0},
        {WM_SETCURSOR, 0, 1},
        {RegisterWindowMessage("QueryCancelAutoPlay"), 0, 1},
        {WM_PAINT, 0, 1},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(MainWindowProc(&Window(), c.message, c.wParam, 0), c.result) << c.message;
    // A side effect of the WM_SETCURSOR row above: handling it hides the system cursor.
    EXPECT_FALSE(Window().IsSystemCursorShown());
    // Registering the same name again gives the same message number, so this asks about the very
    // message sent in the table.
    EXPECT_TRUE(IsAutoPlayQuery(RegisterWindowMessage("QueryCancelAutoPlay")));
}

TEST_F(WindowProcTest, ActivationSetsTheFlagsAndDeactivationMinimises) {
    CApplicationState& app = GetApplicationState();
    MainWindowProc(&Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_TRUE(app.active);
    EXPECT_TRUE(app.activationChanged);
    // Reset by hand, so that the next check shows the second message setting it anew.
    app.activationChanged = false;
    // Minimised: only the flags.
    MainWindowProc(&Window(), WM_ACTIVATE, MakeWParam(WA_ACTIVE, 1), 0);
    // The high word of wParam, here 1, says that the window is minimised. That outweighs WA_ACTIVE
    // in the low word, so the application counts as inactive.
    EXPECT_FALSE(app.active);
    EXPECT_TRUE(app.activationChanged);
    EXPECT_FALSE(Window().IsMinimized());
    // Here the window was not reported as minimised, so the procedure minimises it itself.
    MainWindowProc(&Window(), WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_TRUE(Window().IsMinimized());
    // Alt+Tab's key-up deactivates as well.
    MainWindowProc(&Window(), WM_ACTIVATE, WA_ACTIVE, 0);
    // The window was made active just before, so the cleared flag can only come from this release
    // of Tab with Alt held.
    RouteInput(WM_SYSKEYUP, VK_TAB, static_cast<LPARAM>(kKeyAltBit));
    EXPECT_FALSE(app.active);
}

// Screen changes drain the queue through PumpMessages; a close asked for meanwhile
// still ends the game.
TEST_F(WindowProcTest, PumpingLeavesTheQuitMessageForTheMainLoop) {
    Drain();
    // Puts an ordinary message in front of the quit, so that pumping has something to handle
    // before it gets there.
    Window().PostMessage(WM_SETCURSOR, 0, 0);
    Window().PostQuitMessage(4);
    PumpMessages();
    SMessage message;
    ASSERT_TRUE(Window().PeekMessage(message, false));
    EXPECT_EQ(message.message, WM_QUIT);
    // Had PumpMessages swallowed the quit message, Run would have nothing to end on. The exit code
    // 4 has to survive the pumping too.
    EXPECT_EQ(m_loop.Run(Window()), 4);
}

// A close of every screen requested meanwhile is done before a message reaches the
// interface, so that no input goes to a screen that is leaving.
TEST_F(WindowProcTest, RoutingFirstEmptiesARequestedStack) {
    CInterface3D& ui = GetInterface3D();
    ui.SetScreen(2);
    ASSERT_EQ(ui.GetScreenCount(), 1u);
    // Raises the request to close the screens; the press routed next is what carries it out.
    ui.SetWaitingForServer(true);
    RouteInput(WM_LBUTTONDOWN, 0, MakeLParam(10, 20));
    // The count falls from 1 to 0 and the request is cleared, so later input does not empty a
    // newly built stack again.
    EXPECT_EQ(ui.GetScreenCount(), 0u);
    EXPECT_FALSE(ui.IsCloseAllRequested());
    EXPECT_FALSE(IsScreenReady());
}

} // namespace
