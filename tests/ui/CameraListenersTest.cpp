// The camera and game-key listeners against the real camera, settings, key bindings,
// cursor and client world of the process.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "../world/TestDrawPart.h"
#include "../world/WorldFixture.h"
#include "app/Settings.h"
#include "core/Stream.h"
#include "game/GameFlow.h"
#include "net/PlayerClient.h"
#include "net/SubPackets.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "platform/Clock.h"
#include "platform/GfxDevice.h"
#include "platform/MouseInput.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "render/Camera.h"
#include "render/DirectDraw.h"
#include "ui/CameraListeners.h"
#include "ui/Interface3D.h"
#include "ui/KeyBindings.h"
#include "ui/MouseCursor.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

using platform::VK_CONTROL;
using platform::VK_MENU;
using platform::VK_SPACE;

// Keys (scan code, 0x100 for extended keys) bound for the tests.
constexpr int32_t kKeyUp = 0x148, kKeyDown = 0x150, kKeyLeft = 0x14B, kKeyRight = 0x14D;
constexpr int32_t kKeyZoomIn = 0x49, kKeyZoomOut = 0x51;
constexpr int32_t kKeyCamera1 = 0x3B; // then 0x3C, 0x3D, 0x3E for camera2..camera4
// Has no binding after SetUp clears the table. One test binds it to an action outside the camera's
// range to tell "unbound" from "bound to something else".
constexpr int32_t kKeyUnbound = 0x1E;
constexpr int32_t kScanCtrl = 0x1D, kScanAlt = 0x38;

// The horizontal part of the scroll velocity, so a test can compare x and y without the height.
struct SFlat {
    float x, y;
};

// The settings, key bindings and cursor as every test finds them: defaults, the camera
// keys bound, the cursor set up over a mouse the test moves, and a fresh camera as the
// client world's camera. The camera's orientation is the identity, so its wanted scroll
// velocity reads back as the scroll input.
class CListenerFixture : public ::testing::Test {
protected:
    // Settings and bindings are process-wide, so both are saved before they are overwritten and
    // TearDown can put them back for the tests that follow. The expected speeds below assume the
    // default settings unless a test changes one.
    void SetUp() override {
        m_savedSettings = GetSettings();
        GetSettings() = CSettings{};
        m_savedBindings = KeyBindings;
        KeyBindings.fill(0);
        // Pairs of scan code and action number. Actions 5 to 8 scroll, 9 and 10 zoom, and 13 to 16
        // are the four camera shortcuts, which land in slots 0 to 3.
        const std::array<std::pair<int32_t, int32_t>, 10> bindings{{{kKeyUp, 5},
                                                                    {kKeyDown, 6},
                                                                    {kKeyLeft, 7},
                                                                    {kKeyRight, 8},
                                                                    {kKeyZoomIn, 9},
                                                                    {kKeyZoomOut, 10},
                                                                    {kKeyCamera1, 13},
                                                                    {kKeyCamera1 + 1, 14},
                                                                    {kKeyCamera1 + 2, 15},
                                                                    {kKeyCamera1 + 3, 16}}};
        for (auto [key, action] : bindings)
            KeyBindings[static_cast<size_t>(key)] = static_cast<int8_t>(action);
        // The client world gets a plain pointer to a member of this fixture, so TearDown has to
        // clear it before the fixture is destroyed.
        GetWorldClient().SetCamera(&m_camera);
        StartCursor();
    }
    // Runs while the fixture's members still exist. The cursor and the client world outlive the
    // test, so they must drop their pointers to the clock, mouse, display and camera here, or the
    // next test would start with dangling ones.
    void TearDown() override {
        StopCursor();
        GetWorldClient().SetCamera(nullptr);
        KeyBindings = m_savedBindings;
        GetSettings() = m_savedSettings;
    }

    // The process's cursor on an 800 x 600 headless display, started (cursor 0), its
    // mouse fed by the test and its animation on a clock that stands still.
    void StartCursor() {
        m_window = platform::CWindow::CreateHeadless({"camera", 800, 600, false, false}, nullptr);
        m_display.Assign(new CDXDirectDraw(m_window.get(), nullptr, false, 800, 600, 16, 0, 1, true));
        // A fatal assertion returns from this helper alone. If the mouse cannot be set up, the
        // cursor is left unstarted and the test is marked as failed.
        ASSERT_TRUE(m_mouse.Init(m_input));
        CMouseCursor& cursor = GetMouseCursor();
        // The manual clock goes in before Init and Start, so the cursor's animation has no other
        // time source from its first moment on.
        cursor.SetClock(&m_clock);
        cursor.Init(m_display.Get(), 1, &m_mouse, false);
        cursor.Start();
    }
    // Undoes StartCursor from the user down to what it uses: the cursor shuts down while its
    // clock, mouse and display are still there, and these go afterwards.
    void StopCursor() {
        CMouseCursor& cursor = GetMouseCursor();
        cursor.Shutdown();
        cursor.SetClock(nullptr);
        m_mouse.ReleaseDevice();
        m_display.Release();
    }
    // The system pointer goes to (x, y) and the cursor follows at its next update.
    void PointerTo(int32_t x, int32_t y) {
        // The input wants both the relative motion and the new absolute position, so the motion is
        // worked out from where the pointer is now. Going from (300, 200) to (500, 450) feeds a
        // motion of 200, 250.
        int32_t oldX = 0, oldY = 0;
        m_input->GetPointerPosition(oldX, oldY);
        m_input->FeedMotion(x - oldX, y - oldY, x, y);
    }
    static int32_t CursorIndex() { return GetMouseCursor().GetCursorIndex(); }

    // Ctrl and Alt as the manager tracks them: set by scan code, cleared by key.
    void Modifier(uint32_t virtualKey, bool down) {
        // The event goes to the owning interface and not to the listener under test, because the
        // listener takes the modifier state from its owner. The 0xC000 on the release is the pair
        // of flag bits Windows sets in a key-up message: the key was down before, and it is now
        // going up.
        const int32_t scan = virtualKey == VK_CONTROL ? kScanCtrl : kScanAlt;
        if (down)
            m_owner.OnKeyDown(virtualKey, 1, scan);
        else
            m_owner.OnKeyUp(virtualKey, 1, scan | 0xC000);
    }
    // Current speeds too, not only the wanted ones (setting a view stops every motion).
    void StopCamera() { m_camera.SetViewState(CCameraShortcut{}); }
    // Reads the wanted velocity, which shows the listener's request at once, without advancing the
    // camera by a frame.
    SFlat Scroll() const {
        return {m_camera.GetWantedScrollVelocity().x, m_camera.GetWantedScrollVelocity().y};
    }

    CSettings m_savedSettings;
    std::array<int8_t, kKeyCodeCount> m_savedBindings{};
    // Declared ahead of the scoped backend that refers to it, and ahead of the window and display
    // created under it. Members are destroyed in reverse order, so the backend goes last of these.
    platform::CHeadlessGfxBackend m_backend;
    platform::CScopedGfxBackend m_scopedBackend{m_backend};
    std::unique_ptr<platform::CWindow> m_window;
    CRefCountedPtr<CDXDirectDraw> m_display;
    // Starts at 1000 and is not advanced by the tests.
    platform::CManualClock m_clock{1000};
    // Shared with m_mouse: the test feeds motion into this object, and the cursor reads it through
    // the DirectInput mouse.
    std::shared_ptr<platform::CMouseInput> m_input = std::make_shared<platform::CMouseInput>();
    CDirectInputMouse m_mouse;
    // Holds the Ctrl and Alt state and the screen size the listener works with. Tests change both
    // here, not on the listener.
    CInterface3D m_owner;
    CCamera m_camera;
};

class CameraMouseListenerTest : public CListenerFixture {
protected:
    void Press(int32_t key) {
        // The flag is cleared before the event, so a later IsHandled tells about this one event
        // and not about an earlier one. Lift and Move do the same.
        m_listener.SetHandled(false);
        m_listener.OnKeyDown(0, 1, key);
    }
    void Lift(int32_t key) {
        m_listener.SetHandled(false);
        m_listener.OnKeyUp(0, 1, key | 0xC000);
    }
    void Move(int32_t x, int32_t y) {
        m_listener.SetHandled(false);
        m_listener.OnMouseMove(0, x, y);
    }

    // Built before SetUp puts the camera in place, so the listener has to look the camera up when
    // an event arrives. Tests can therefore take the camera away under a living listener.
    CCameraMouseListener m_listener{&m_owner};
};

TEST_F(CameraMouseListenerTest, CameraKeysWithoutModifiersScrollAndZoom) {
    struct SCase {
        int32_t key;
        float scrollX, scrollY, zoom;
    };
    // With default settings a held key asks for a speed of 0.5. Left, up and zooming in are the
    // negative directions.
    for (const SCase& c :
         {SCase{kKeyLeft, -0.5f, 0, 0}, SCase{kKeyRight, 0.5f, 0, 0}, SCase{kKeyUp, 0, -0.5f, 0},
          SCase{kKeyDown, 0, 0.5f, 0}, SCase{kKeyZoomIn, 0, 0, -0.5f}, SCase{kKeyZoomOut, 0, 0, 0.5f}}) {
        // Held keys live in the listener, so they are dropped between cases. Otherwise a key from
        // one case would add its speed to the next.
        m_listener.ResetInput();
        Press(c.key);
        EXPECT_TRUE(m_listener.IsHandled()) << c.key;
        EXPECT_FLOAT_EQ(Scroll().x, c.scrollX) << c.key;
        EXPECT_FLOAT_EQ(Scroll().y, c.scrollY) << c.key;
        EXPECT_FLOAT_EQ(m_camera.GetWantedZoomSpeed(), c.zoom) << c.key;
        EXPECT_EQ(m_camera.GetWantedRotateSpeed(), 0.0f) << c.key;
        EXPECT_EQ(m_camera.GetWantedPitchSpeed(), 0.0f) << c.key;
        Lift(c.key);
        EXPECT_TRUE(m_listener.IsHandled()) << c.key;
        EXPECT_EQ(Scroll().x, 0.0f) << c.key;
        EXPECT_EQ(Scroll().y, 0.0f) << c.key;
        EXPECT_EQ(m_camera.GetWantedZoomSpeed(), 0.0f) << c.key;
    }
}

TEST_F(CameraMouseListenerTest, CtrlOrAltTurnTheCameraInsteadAndAPressPitchesFaster) {
    for (uint32_t modifier : {VK_CONTROL, VK_MENU}) {
        m_listener.ResetInput();
        Modifier(modifier, true);
        Press(kKeyLeft);
        // The left key keeps its sign and size but now feeds the rotation, and the scroll stays at
        // zero.
        EXPECT_FLOAT_EQ(m_camera.GetWantedRotateSpeed(), -0.5f) << modifier;
        EXPECT_EQ(Scroll().x, 0.0f) << modifier;
        EXPECT_EQ(Scroll().y, 0.0f) << modifier;
        Press(kKeyUp);
        // Up gives a positive pitch here, although the same key scrolls towards negative y.
        EXPECT_FLOAT_EQ(m_camera.GetWantedPitchSpeed(), 25.0f) << "0.5 x 1.0 x 50";
        EXPECT_FLOAT_EQ(m_camera.GetWantedRotateSpeed(), -0.5f) << "the left key is still held";
        // Any camera key going up applies the held keys at the slower pitch.
        Lift(kKeyLeft);
        // The up key is still held, so its pitch drops from 25 to 0.5 and does not stop: the
        // factor of 50 belongs to a press, not to a release.
        EXPECT_FLOAT_EQ(m_camera.GetWantedPitchSpeed(), 0.5f) << modifier;
        EXPECT_EQ(m_camera.GetWantedRotateSpeed(), 0.0f) << modifier;
        Modifier(modifier, false);
        // The up key was not lifted in between. This press makes the listener apply its held keys
        // again, now without the modifier, so the pitch falls to zero and the scroll takes over.
        Press(kKeyUp);
        EXPECT_FLOAT_EQ(Scroll().y, -0.5f) << "without the modifier the same key scrolls";
        EXPECT_EQ(m_camera.GetWantedPitchSpeed(), 0.0f);
    }
}

TEST_F(CameraMouseListenerTest, TheLastKeyOfAPairWinsAndReleasingEitherStopsIt) {
    Press(kKeyLeft);
    Press(kKeyRight);
    EXPECT_FLOAT_EQ(Scroll().x, 0.5f);
    Press(kKeyDown);
    EXPECT_FLOAT_EQ(Scroll().y, 0.5f);
    // Left and right share one value, not one flag per key. The press of right overwrote left, and
    // lifting left sets the shared value to zero even though right is still down. The vertical
    // pair is separate and goes on.
    Lift(kKeyLeft);
    EXPECT_EQ(Scroll().x, 0.0f) << "the right key is held, but the pair is released";
    EXPECT_FLOAT_EQ(Scroll().y, 0.5f);
    // An auto-repeat of a held key repeats the press.
    m_listener.OnKeyDown(0, 1, kKeyDown | 0x4000);
    EXPECT_FLOAT_EQ(Scroll().y, 0.5f);
    // The stored direction is +1 for up and -1 for down, the opposite sign of the scroll: -1 here
    // comes out as a scroll of +0.5.
    EXPECT_EQ(m_listener.GetVertical(), -1.0f);
}

TEST_F(CameraMouseListenerTest, ShortcutKeysStoreWithAModifierAndRestoreWithout) {
    struct SCase {
        int32_t key;
        uint32_t modifier;
        size_t slot;
    };
    for (const SCase& c : {SCase{kKeyCamera1, VK_CONTROL, 0}, SCase{kKeyCamera1 + 1, VK_CONTROL, 1},
                           SCase{kKeyCamera1 + 2, VK_MENU, 2}, SCase{kKeyCamera1 + 3, VK_MENU, 3}}) {
        // A different distance per slot, 40 to 43, so that storing to or restoring from the wrong
        // slot shows up.
        const float distance = 40.0f + static_cast<float>(c.slot);
        m_camera.SetDistance(distance);
        m_camera.SetPitch(0.5f);
        Modifier(c.modifier, true);
        Press(c.key);
        // The modifier has to be up again before the second press of the key, or that press would
        // store the view once more and not restore it.
        Modifier(c.modifier, false);
        EXPECT_TRUE(m_listener.IsHandled()) << c.key;
        EXPECT_EQ(m_camera.GetShortcut(c.slot).distance, distance) << c.key;
        EXPECT_EQ(m_camera.GetShortcut(c.slot).pitch, 0.5f) << c.key;

        // Moves the camera away from the stored view, so the checks below can pass only if the key
        // press brings the view back.
        m_camera.SetDistance(12);
        m_camera.SetPitch(0.9f);
        Press(c.key);
        EXPECT_TRUE(m_listener.IsHandled()) << c.key;
        EXPECT_EQ(m_camera.GetDistance(), distance) << c.key;
        EXPECT_EQ(m_camera.GetPitch(), 0.5f) << c.key;
        // Releasing a shortcut key is nobody's business.
        Lift(c.key);
        EXPECT_FALSE(m_listener.IsHandled()) << c.key;
    }
}

TEST_F(CameraMouseListenerTest, KeysWithoutACameraActionAreLeftAlone) {
    m_camera.SetScrollSpeed(0.25f, 0);
    KeyBindings[kKeyUnbound] = 20; // bound, but not to the camera
    // One key bound to an action that is not the camera's, one with no binding, and the left key
    // with the extra bit 0x200. The last still counts as the left key: 0x34B without that bit is
    // 0x14B.
    for (int32_t key : {kKeyUnbound, 0x1F, kKeyLeft | 0x200}) {
        Press(key);
        EXPECT_EQ(m_listener.IsHandled(), key == (kKeyLeft | 0x200)) << key;
        Lift(key);
    }
    // The third key of the loop was a real camera key and changed the scroll, so the marker speed
    // of 0.25 is set again. It must survive the press and release of a key the listener does not
    // use.
    m_listener.ResetInput();
    m_camera.SetScrollSpeed(0.25f, 0);
    Press(kKeyUnbound);
    Lift(kKeyUnbound);
    EXPECT_FALSE(m_listener.IsHandled());
    EXPECT_FLOAT_EQ(Scroll().x, 0.25f);
}

TEST_F(CameraMouseListenerTest, DraggingTurnsAndPitchesByTheMotionSinceTheLastMove) {
    struct SCase {
        const char* what;
        int32_t screenWidth, screenHeight, dx, dy;
        uint32_t modifier; // 0 for none
        float flipX, flipY;
        // The camera's pitch speed before the move: the current one, then the wanted one.
        float pitchNow, pitchWanted;
        float rotate, pitch, scrollX, scrollY;
    };
    // The expected speeds follow the motion's share of the screen. 40 of 800 and 30 of 600 are
    // both 0.05, which gives a rotation of 1.0 (times 20), a pitch of 50 (times 1000) and, with a
    // modifier, a scroll of 0.1 (times 2). A mostly sideways drag pitches only if the camera is
    // already pitching: 12 of 600 is 0.02, so 20.
    const SCase cases[] = {
        {"sideways turns only", 800, 600, 40, 0, 0, 1, 1, 0, 0, 1.0f, 0, 0, 0},
        {"flipped x turns the other way", 800, 600, 40, 0, 0, -1, 1, 0, 0, -1.0f, 0, 0, 0},
        {"mostly sideways, not pitching", 800, 600, 40, 12, 0, 1, 1, 0, 0, 1.0f, 0, 0, 0},
        {"mostly sideways, pitching", 800, 600, 40, 12, 0, 1, 1, 3, 3, 1.0f, 20.0f, 0, 0},
        {"mostly sideways, a pitch slowing down", 800, 600, 40, -12, 0, 1, 1, 3, 0, 1.0f, -20.0f, 0, 0},
        {"up and down pitches", 800, 600, 0, 30, 0, 1, 1, 0, 0, 0, 50.0f, 0, 0},
        {"flipped y", 800, 600, 0, 30, 0, 1, -1, 0, 0, 0, -50.0f, 0, 0},
        {"screen pixels become interface units", 1600, 1200, 80, 0, 0, 1, 1, 0, 0, 1.0f, 0, 0, 0},
        {"ctrl scrolls", 800, 600, 40, 30, VK_CONTROL, 1, 1, 0, 0, 0, 0, 0.1f, 0.1f},
        {"alt scrolls", 800, 600, -80, 0, VK_MENU, 1, 1, 0, 0, 0, 0, -0.2f, 0},
    };
    for (const SCase& c : cases) {
        m_listener.ResetInput();
        // ResetInput takes back the wanted speeds, but a current pitch speed of 3 left over from
        // an earlier case would make a sideways drag pitch as well.
        StopCamera();
        m_owner.SetScreenSize(c.screenWidth, c.screenHeight);
        GetSettings().cameraFlipXFactor = c.flipX;
        GetSettings().cameraFlipYFactor = c.flipY;
        // From rest, the first call fixes the current speed and the second changes just the wanted
        // one. The assertion checks this, because the "slowing down" case needs a current speed of
        // 3 with a wanted speed of 0.
        m_camera.SetPitchSpeed(c.pitchNow);
        m_camera.SetPitchSpeed(c.pitchWanted);
        ASSERT_EQ(m_camera.GetPitchSpeed(), c.pitchNow) << c.what;
        if (c.modifier) Modifier(c.modifier, true);

        m_listener.SetHandled(false);
        m_listener.OnRButtonDown(0, 300, 200);
        EXPECT_TRUE(m_listener.IsHandled()) << c.what;
        EXPECT_TRUE(m_listener.IsDragging()) << c.what;
        CMouseCursor& cursor = GetMouseCursor();
        EXPECT_TRUE(cursor.IsFrozen()) << c.what;
        // Sets the motion directly instead of moving the mouse. The move that follows reports a
        // position 10 pixels from the press, which differs from the sums used here, so the results
        // must come from the sum and not from the event's coordinates.
        cursor.SetMotionSum(c.dx, c.dy);
        Move(310, 200);
        EXPECT_TRUE(m_listener.IsHandled()) << c.what;
        EXPECT_FLOAT_EQ(m_camera.GetWantedRotateSpeed(), c.rotate) << c.what;
        EXPECT_FLOAT_EQ(m_camera.GetWantedPitchSpeed(), c.pitch) << c.what;
        EXPECT_FLOAT_EQ(Scroll().x, c.scrollX) << c.what;
        EXPECT_FLOAT_EQ(Scroll().y, c.scrollY) << c.what;
        int32_t dx = -1, dy = -1;
        // The move uses up the sum. If it stayed, the next move would count the same motion a
        // second time.
        cursor.GetMotionSum(dx, dy);
        EXPECT_EQ(dx, 0) << c.what;
        EXPECT_EQ(dy, 0) << c.what;
        EXPECT_EQ(CursorIndex(), CCameraMouseListener::kCursorDrag) << c.what;

        if (c.modifier) Modifier(c.modifier, false);
        m_listener.OnRButtonUp(0, 310, 200);
        EXPECT_FALSE(cursor.IsFrozen()) << c.what;
        EXPECT_FALSE(m_listener.IsDragging()) << c.what;
    }
}

TEST_F(CameraMouseListenerTest, TheReleaseStopsTheCameraAndPutsThePointerWhereTheCursorWas) {
    CMouseCursor& cursor = GetMouseCursor();
    PointerTo(300, 200);
    // Brings the drawn cursor to (300, 200), the place both passes of the loop expect the pointer
    // to return to. The second pass relies on the first one leaving the cursor there.
    cursor.UpdatePosition();
    for (bool pressed : {true, false}) {
        if (pressed) {
            m_listener.OnRButtonDown(0, 300, 200);
            // The hand moves on; the drawn cursor stays.
            PointerTo(500, 450);
            cursor.UpdatePosition();
            Move(500, 450);
        } else {
            // A release with no press before it: the pointer moved, the cursor has not
            // caught up yet.
            PointerTo(650, 80);
        }
        // Sets all these motions going, so the zeros below are the work of the release and not
        // left over from before.
        m_camera.SetScrollSpeed(0.3f, 0.4f);
        m_camera.SetRotateSpeed(1);
        m_camera.SetPitchSpeed(2);
        m_listener.SetHandled(false);
        // The event says (0, 0), yet the pointer must end at (300, 200): the target is the
        // cursor's own position, not the event's.
        m_listener.OnRButtonUp(0, 0, 0);
        EXPECT_TRUE(m_listener.IsHandled()) << pressed;
        EXPECT_EQ(Scroll().x, 0.0f) << pressed;
        EXPECT_EQ(Scroll().y, 0.0f) << pressed;
        EXPECT_EQ(m_camera.GetWantedRotateSpeed(), 0.0f) << pressed;
        EXPECT_EQ(m_camera.GetWantedPitchSpeed(), 0.0f) << pressed;
        EXPECT_FALSE(cursor.IsFrozen()) << pressed;
        int32_t dx = -1, dy = -1;
        cursor.GetMotionSum(dx, dy);
        EXPECT_EQ(dx, 0) << pressed;
        EXPECT_EQ(dy, 0) << pressed;
        int32_t x = 0, y = 0;
        m_input->GetPointerPosition(x, y);
        EXPECT_EQ(x, 300) << pressed;
        EXPECT_EQ(y, 200) << pressed;
    }
}

// A position is in the strip if it is less than 5 from the left or top edge, or at 795 or beyond
// across and 595 or beyond down. So 4 and 795 scroll while 5 and 794 do not. Cursors 5 to 12 run
// clockwise from the top edge to the top left corner, and positions outside the screen count as
// the nearest border.
TEST_F(CameraMouseListenerTest, TheScreenBorderScrollsWithItsOwnCursor) {
    struct SCase {
        int32_t x, y, cursor;
        float scrollX, scrollY;
    };
    // The border strip is 5 pixels wide on an 800 x 600 screen.
    const SCase cases[] = {{0, 0, 12, -1, -1},   {4, 4, 12, -1, -1},  {400, 0, 5, 0, -1},
                           {799, 0, 6, 1, -1},   {795, 300, 7, 1, 0}, {799, 599, 8, 1, 1},
                           {400, 595, 9, 0, 1},  {0, 599, 10, -1, 1}, {4, 300, 11, -1, 0},
                           {5, 300, 0, 0, 0},    {794, 594, 0, 0, 0}, {400, 300, 0, 0, 0},
                           {-3, 300, 11, -1, 0}, {900, 700, 8, 1, 1}};
    for (const SCase& c : cases) {
        // A scroll is already under way, so a move in the middle of the screen has to set it to
        // zero and not just leave it alone.
        m_camera.SetScrollSpeed(0.7f, 0.7f);
        Move(c.x, c.y);
        EXPECT_EQ(m_listener.IsHandled(), c.cursor != 0) << c.x << "," << c.y;
        EXPECT_EQ(CursorIndex(), c.cursor) << c.x << "," << c.y;
        EXPECT_EQ(Scroll().x, c.scrollX) << c.x << "," << c.y;
        EXPECT_EQ(Scroll().y, c.scrollY) << c.x << "," << c.y;
    }

    // Held keys add their scroll to the border's, whatever the speed settings make of them.
    GetSettings().cameraScrollSpeed = 2;
    Press(kKeyLeft);
    Move(400, 0);
    EXPECT_FLOAT_EQ(Scroll().x, -1.0f) << "keys: 0.5 x 2";
    EXPECT_FLOAT_EQ(Scroll().y, -1.0f) << "border: 1 whatever the speed";
    Move(400, 300);
    EXPECT_FLOAT_EQ(Scroll().x, -1.0f) << "back inside, only the keys scroll";
    EXPECT_EQ(Scroll().y, 0.0f);
    // Changes what the held left key means without a new key event. The next move works out the
    // scroll afresh and leaves the key out, while the border's part remains.
    Modifier(VK_CONTROL, true);
    Move(400, 0);
    EXPECT_EQ(Scroll().x, 0.0f) << "with Ctrl the keys turn, so they do not scroll";
    EXPECT_EQ(Scroll().y, -1.0f);
    Modifier(VK_CONTROL, false);

    // A wider strip and a larger screen.
    m_owner.SetScreenSize(1024, 768);
    GetSettings().cameraBorderScrollArea = 20;
    Lift(kKeyLeft);
    // With a strip of 20 on a 1024 x 768 screen the right part begins at 1024 - 20 = 1004 and the
    // top part ends at 19, so this is the innermost pixel of the top right corner. One pixel
    // further in, at (1003, 20), the default cursor is back.
    Move(1004, 19);
    EXPECT_EQ(CursorIndex(), 6);
    Move(1003, 20);
    EXPECT_EQ(CursorIndex(), 0);
}

// A width of zero or less turns the border handling off altogether. Even a move in the middle then
// leaves the scroll speed and the cursor as they are, whereas with a strip it would reset both.
TEST_F(CameraMouseListenerTest, NoBorderStripNoBorderScrolling) {
    for (int32_t area : {0, -5}) {
        GetSettings().cameraBorderScrollArea = area;
        // Neither the default cursor nor one of the border cursors, so a change by the listener
        // would be seen.
        GetMouseCursor().SetCursor(3);
        m_camera.SetScrollSpeed(0.25f, 0);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{799, 599}, std::pair{400, 300}}) {
            Move(x, y);
            EXPECT_FALSE(m_listener.IsHandled()) << area;
            EXPECT_EQ(CursorIndex(), 3) << area;
            EXPECT_FLOAT_EQ(Scroll().x, 0.25f) << area;
        }
    }
}

TEST_F(CameraMouseListenerTest, ResetInputForgetsTheDragAndTheKeysAndStopsTheCamera) {
    Press(kKeyUp);
    Press(kKeyZoomOut);
    m_listener.OnRButtonDown(0, 10, 10);
    m_camera.SetRotateSpeed(1);
    m_listener.ResetInput();
    EXPECT_FALSE(m_listener.IsDragging());
    EXPECT_EQ(m_listener.GetVertical(), 0.0f);
    EXPECT_EQ(m_listener.GetZoom(), 0.0f);
    EXPECT_FALSE(GetMouseCursor().IsFrozen());
    EXPECT_EQ(Scroll().y, 0.0f);
    EXPECT_EQ(m_camera.GetWantedZoomSpeed(), 0.0f);
    EXPECT_EQ(m_camera.GetWantedRotateSpeed(), 0.0f);
    // A move after the reset is a border move again, not a drag.
    GetMouseCursor().SetMotionSum(40, 0);
    // Had the drag survived the reset, a motion of 40 would turn the camera at 1.0.
    Move(400, 300);
    EXPECT_EQ(m_camera.GetWantedRotateSpeed(), 0.0f);
    EXPECT_EQ(CursorIndex(), 0);
}

TEST_F(CameraMouseListenerTest, TheWheelZoomsByNotchesButLeavesTheEventToOthers) {
    struct SCase {
        int32_t delta;
        float power, steps;
    };
    // A notch is 120, and each notch towards zooming in divides the distance by 1.05, so 30
    // becomes about 28.57. The power multiplies the notches and half a notch counts as half. Only
    // the low 16 bits matter, read as a signed number: 0x10078 is 120 and 0xFF88 is -120.
    for (const SCase& c : {SCase{120, 1, -1}, SCase{-120, 1, 1}, SCase{240, 1, -2}, SCase{0x10078, 1, -1},
                           SCase{0xFF88, 1, 1}, SCase{120, 2, -2}, SCase{60, 1, -0.5f}}) {
        GetSettings().cameraZoomPowerMouse = c.power;
        // Zooming multiplies the distance, so each case starts again from 30.
        m_camera.SetDistance(30);
        m_listener.SetHandled(false);
        EXPECT_EQ(m_listener.OnMouseWheel(0, c.delta, 400, 300), 1) << c.delta;
        EXPECT_FALSE(m_listener.IsHandled()) << c.delta;
        EXPECT_NEAR(m_camera.GetDistance(), 30 * std::pow(1.05f, c.steps), 1e-4) << c.delta;
    }
}

TEST_F(CameraMouseListenerTest, WithoutACameraTheListenerStillTakesItsEvents) {
    // Takes the camera away after SetUp, then sends keys, wheel, drag, border move and reset in
    // turn, so each path meets the missing camera. The held key is still recorded, which is why
    // the last check looks at the reset value.
    GetWorldClient().SetCamera(nullptr);
    Press(kKeyLeft);
    EXPECT_TRUE(m_listener.IsHandled());
    EXPECT_EQ(m_listener.OnMouseWheel(0, 120, 0, 0), 1);
    m_listener.OnRButtonDown(0, 0, 0);
    Move(1, 1);
    m_listener.OnRButtonUp(0, 1, 1);
    Move(0, 0);
    m_listener.ResetInput();
    EXPECT_EQ(m_listener.GetHorizontal(), 0.0f);
}

// Game keys in the process's client world: units with hit-anything parts under
// rectangles of the pick list, the local player's protocol half collecting orders.
class GameKeyListenerTest : public CWorldFixture {
protected:
    static constexpr int32_t kAnn = 11, kBob = 12;

    void SetUp() override {
        CWorldFixture::SetUp();
        client.Create();
        // Outgoing goes through this object without a check, so SetUp stops here if it is missing,
        // and the test body is then not run.
        ASSERT_NE(GetGameFlow().GetPlayerClientObject(), nullptr);
        ann = Make(kAnn, {10, 10, 0});
        bob = Make(kBob, {20, 20, 0});
        // Screen rectangles in place of a rendered frame: (120, 120) falls on the first unit,
        // (220, 120) on the second, and (400, 400) on neither, so that click goes to the ground.
        client.EditPickList() = {{CUnit::kClassId, kAnn, {100, 100, 150, 150}},
                                 {CUnit::kClassId, kBob, {200, 100, 250, 150}}};
        // Drops whatever the setup has written, so sizes and orders read later come from the
        // test's own clicks.
        Outgoing().Reset();
        server.SetPaused(false);
        // No display and no mouse: these tests look at nothing but the cursor index.
        GetMouseCursor().Init(nullptr, 1, nullptr, false);
        GetMouseCursor().Start();
    }
    // Destroys the client, and the units with it, while m_parts still holds the draw parts they
    // use.
    void TearDown() override {
        GetMouseCursor().Shutdown();
        server.SetPaused(false);
        client.Destroy();
        CWorldFixture::TearDown();
    }

    CUnit* Make(int32_t key, CVector position) {
        auto* unit =
            static_cast<CUnit*>(client.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        unit->SetPosition(position);
        CTestDrawPart* part = m_parts.emplace_back(std::make_unique<CTestDrawPart>()).get();
        // The part is owned by the unique_ptr in m_parts. The extra reference keeps the count
        // above zero when the unit lets go, so the part is not deleted twice.
        part->AddRef();
        unit->SetSpecificPart(part);
        return unit;
    }
    // The cast is right just for units from Make, which gives them a CTestDrawPart.
    static CTestDrawPart& PartOf(CUnit* unit) {
        return *static_cast<CTestDrawPart*>(unit->GetSpecificPart());
    }
    static CMessageStream& Outgoing() { return GetGameFlow().GetPlayerClientObject()->GetOutgoing(); }

    void Modifier(bool down) {
        if (down)
            m_owner.OnKeyDown(VK_CONTROL, 1, kScanCtrl);
        else
            m_owner.OnKeyUp(VK_CONTROL, 1, kScanCtrl | 0xC000);
    }
    void Click(int32_t x, int32_t y) {
        m_listener.OnLButtonDown(1, x, y);
        EXPECT_FALSE(m_listener.IsHandled());
    }
    // The orders written so far: each sub-packet must be a move or a target order.
    struct SOrders {
        std::vector<SubPackets::ToServer::SMoveOrder> moves;
        std::vector<SubPackets::ToServer::STargetOrder> targets;
    };
    // Reads the outgoing bytes as a row of sub-packets, an id byte and then its payload, in the
    // order they were written. The stream is not emptied, so a second call would return the
    // earlier orders too.
    static SOrders ReadOrders() {
        SOrders orders;
        CMemoryStream in(Outgoing().Bytes());
        while (in.GetPosition() < in.GetSize()) {
            const uint8_t id = in.ReadUInt8();
            if (id == SubPackets::ToServer::SMoveOrder::kId) {
                if (!SubPackets::ReadPayload(in, orders.moves.emplace_back()))
                    ADD_FAILURE() << "short move order";
            } else if (id == SubPackets::ToServer::STargetOrder::kId) {
                if (!SubPackets::ReadPayload(in, orders.targets.emplace_back()))
                    ADD_FAILURE() << "short target order";
            } else {
                // The length of an unknown sub-packet is not known, so the start of the next one
                // cannot be found and reading ends here.
                ADD_FAILURE() << "unexpected sub-packet " << int{id};
                break;
            }
        }
        return orders;
    }

    std::vector<std::unique_ptr<CTestDrawPart>> m_parts;
    CWorldClient& client = GetWorldClient();
    CWorldServer& server = GetWorldServer();
    CInterface3D m_owner;
    CGameKeyListener m_listener{&m_owner};
    // Plain pointers to units the client's object manager keeps. They are valid only as long as
    // the unit is in the world.
    CUnit* ann = nullptr;
    CUnit* bob = nullptr;
};

TEST_F(GameKeyListenerTest, ClicksSelectUnitsAndAGroundClickMovesEachOnItsOwn) {
    Click(120, 120);
    Click(220, 120);
    Click(120, 120);
    EXPECT_EQ(m_listener.GetSelection(), (std::vector<int32_t>{kAnn, kBob, kAnn}))
        << "a second click adds again";
    // The two lists differ on purpose: the listener's keeps the repeated key, while the client
    // world's holds each unit once, so the first unit is highlighted once.
    EXPECT_EQ(client.GetSelection(), (std::vector<int32_t>{kAnn, kBob}));
    EXPECT_EQ(PartOf(ann).highlights, 1);
    EXPECT_EQ(Outgoing().GetSize(), 0u) << "selecting sends nothing";

    Click(400, 400);
    const SOrders orders = ReadOrders();
    EXPECT_TRUE(orders.targets.empty());
    // One order per entry of the listener's list, so the unit clicked twice is ordered twice.
    ASSERT_EQ(orders.moves.size(), 3u);
    const std::vector<int32_t> order{kAnn, kBob, kAnn};
    // Before any frame there is no view: the ground point is the terrain's answer then.
    const CVector ground = client.ScreenToTerrain(400, 400);
    for (size_t i = 0; i < orders.moves.size(); ++i) {
        EXPECT_EQ(orders.moves[i].units.keys, std::vector<int32_t>{order[i]}) << i;
        EXPECT_EQ(orders.moves[i].flag, 0u) << i;
        EXPECT_EQ(orders.moves[i].target, ground) << i;
    }
}

TEST_F(GameKeyListenerTest, CtrlClickOnAUnitTargetsItAndCtrlClickOnGroundDoesNothing) {
    Click(120, 120);
    Modifier(true);
    Click(220, 120);
    // The Ctrl click gives an order to the units already selected, so the unit under the pointer
    // becomes the target and does not join them.
    EXPECT_EQ(m_listener.GetSelection(), std::vector<int32_t>{kAnn}) << "Ctrl does not select";
    Click(400, 400);
    Modifier(false);
    const SOrders orders = ReadOrders();
    EXPECT_TRUE(orders.moves.empty());
    ASSERT_EQ(orders.targets.size(), 1u);
    EXPECT_EQ(orders.targets[0].units.keys, std::vector<int32_t>{kAnn});
    EXPECT_EQ(orders.targets[0].value, 6u);
    EXPECT_EQ(orders.targets[0].flag, 0u);
    EXPECT_EQ(orders.targets[0].target, kBob);
}

TEST_F(GameKeyListenerTest, SelectedUnitsThatLeftTheWorldGetNoOrders) {
    Click(120, 120);
    Click(220, 120);
    // The last reference goes: the manager lets go of the unit.
    bob->AddRef();
    // The count goes up by one and back down, and it is this fall that makes the manager drop the
    // unit. The pointer bob must not be used after it.
    bob->Release();
    ASSERT_EQ(GetGameFlow().GetClientUnit(kBob), nullptr);
    Click(400, 400);
    const SOrders orders = ReadOrders();
    ASSERT_EQ(orders.moves.size(), 1u);
    EXPECT_EQ(orders.moves[0].units.keys, std::vector<int32_t>{kAnn});
    // The listener keeps keys, not pointers, and looks each unit up when it gives an order. A key
    // without a unit is skipped but not removed.
    EXPECT_EQ(m_listener.GetSelection().size(), 2u) << "the key stays listed";
}

TEST_F(GameKeyListenerTest, ARightClickDropsTheSelectionEverywhere) {
    Click(120, 120);
    Click(220, 120);
    m_listener.OnRButtonDown(2, 400, 400);
    EXPECT_FALSE(m_listener.IsHandled());
    // Both selections have to be emptied together: the listener's decides who gets orders, the
    // client world's who is highlighted.
    EXPECT_TRUE(m_listener.GetSelection().empty());
    EXPECT_TRUE(client.GetSelection().empty());
    EXPECT_EQ(PartOf(ann).highlights, 0);
    EXPECT_EQ(PartOf(bob).highlights, 0);
    Click(400, 400);
    EXPECT_EQ(Outgoing().GetSize(), 0u) << "nobody to order";
}

TEST_F(GameKeyListenerTest, SpaceTogglesThePauseAndCtrlShowsTheAttackCursor) {
    m_listener.OnKeyDown(VK_SPACE, 1, 0x39);
    EXPECT_TRUE(GetGameFlow().IsServerPaused());
    m_listener.OnKeyDown(VK_SPACE, 1, 0x39);
    EXPECT_FALSE(GetGameFlow().IsServerPaused());
    m_listener.OnKeyUp(VK_SPACE, 1, 0xC039);
    EXPECT_FALSE(GetGameFlow().IsServerPaused()) << "only the press toggles";

    // Sent to the listener itself and not through Modifier, because the attack cursor follows the
    // Ctrl key events the listener receives.
    m_listener.OnKeyDown(VK_CONTROL, 1, kScanCtrl);
    EXPECT_EQ(GetMouseCursor().GetCursorIndex(), CGameKeyListener::kCursorAttack);
    // Another key going up while Ctrl is held must not bring the default cursor back.
    m_listener.OnKeyUp(VK_SPACE, 1, 0xC039);
    EXPECT_EQ(GetMouseCursor().GetCursorIndex(), CGameKeyListener::kCursorAttack);
    m_listener.OnKeyUp(VK_CONTROL, 1, kScanCtrl | 0xC000);
    EXPECT_EQ(GetMouseCursor().GetCursorIndex(), CGameKeyListener::kCursorDefault);
    EXPECT_FALSE(m_listener.IsHandled());
}

} // namespace
