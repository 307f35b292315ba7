/*
 * Runs the mouse reader and the cursor on a headless window and display, with motion, buttons and
 * the animation's time fed by hand. Motion goes into a shared input object, the mouse reads it as
 * relative steps, and the cursor turns the pointer's position into a clamped place and a cut
 * rectangle. Mode 1 draws that into the back buffer, while mode 2 has the window show a pointer
 * picture. A cursor needs Init, then its pictures, then Start; Shutdown empties it again. The
 * fixtures change process-wide state, such as the visualizator's active flag, and undo it in
 * TearDown.
 */
#include "ui/MouseCursor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "app/Settings.h"
#include "audio/MoviePlayer.h"
#include "core/Fatal.h"
#include "core/ResourceArchiveManager.h"
#include "platform/Clock.h"
#include "platform/GfxDevice.h"
#include "platform/MouseInput.h"
#include "platform/MovieDecoder.h"
#include "platform/PixelPacking.h"
#include "platform/Window.h"
#include "render/DirectDraw.h"
#include "render/MmpPicture.h"
#include "render/Surface.h"
#include "render/Visualizator.h"
#include "support/ResWriter.h"
#include "support/SampleCursors.h"
#include "support/TempDir.h"

using namespace platform;

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;

// Makes the archive manager concrete for a test that just needs pictures read from archives:
// CreateInstant hands out null, so no game object can come from it.
class CTestArchives final : public CArchiveManager {
public:
    CBaseObject* CreateInstant(int32_t) override { return nullptr; }
    const char* GetClassName() const override { return "CTestArchives"; }
    int GetClassId() const override { return 0; }
};

// An archive holding the sample cursor pictures of both sets.
struct SCursorArchive {
    // The writer has to put the file on disk before AddArchive is given its path, so the order of
    // these steps matters.
    SCursorArchive() {
        CResWriter textures;
        AddSampleCursors(textures);
        textures.WriteTo(dir / "textures.res");
        archives.AddArchive((dir / "textures.res").string().c_str());
    }
    // Declared before the archive manager, so the directory exists when the constructor writes
    // into it and is destroyed after the manager that was given a file in it.
    CTempDir dir;
    CTestArchives archives;
};

// Walks one mouse through its states: no device, open, let go, without focus, released. In the
// states where it may not read, GetState answers zero motion instead of failing.
TEST(DirectInputMouse, ReadsRelativeMotionOnlyWhileAcquiredAndFocused) {
    auto input = std::make_shared<CMouseInput>();
    CDirectInputMouse mouse;
    EXPECT_FALSE(mouse.SetAcquired(true)) << "no device yet";
    // The cast picks the window overload of Init, since a bare nullptr could also mean the shared
    // input object.
    EXPECT_FALSE(mouse.Init(static_cast<CWindow*>(nullptr)));
    EXPECT_EQ(mouse.GetState().x, 0);

    input->FeedMotion(9, 9, 9, 9);
    ASSERT_TRUE(mouse.Init(input));
    EXPECT_EQ(mouse.GetState().x, 0) << "motion from before the device opened";
    // The first two numbers are the relative motion, the last two the pointer's place. Two feeds
    // before one read add up: 5 + 2 = 7 across and -3 + 1 = -2 down.
    input->FeedMotion(5, -3, 14, 6);
    input->FeedMotion(2, 1, 16, 7);
    input->FeedWheel(1);
    // Bit n of the mask is button n, so 0b0011 presses buttons 0 and 1, each reported as 0x80, and
    // leaves button 2 at 0.
    input->FeedButtons(0b0011);
    SMouseState state = mouse.GetState();
    EXPECT_EQ(state.x, 7);
    EXPECT_EQ(state.y, -2);
    EXPECT_EQ(state.z, 1);
    EXPECT_EQ(state.buttons[0], 0x80);
    EXPECT_EQ(state.buttons[1], 0x80);
    EXPECT_EQ(state.buttons[2], 0);
    // The first read took the 7 and -2 away with it, so reading again without new motion gives 0.
    for (int read = 0; read < 2; ++read) {
        state = mouse.GetState();
        EXPECT_EQ(state.x, 0) << "the state is relative, read " << read;
        EXPECT_EQ(state.y, 0);
    }

    // Let go when the window goes inactive: stale motion is not given back later.
    EXPECT_TRUE(mouse.SetAcquired(false));
    input->FeedMotion(40, 40, 56, 47);
    EXPECT_EQ(mouse.GetState().x, 0);
    EXPECT_TRUE(mouse.SetAcquired(true));
    EXPECT_EQ(mouse.GetState().x, 0);

    // The 3 units fed without focus are dropped, not kept: after focus returns the next read gives
    // 1, not 4.
    input->SetFocus(false);
    input->FeedMotion(3, 3, 59, 50);
    EXPECT_EQ(mouse.GetState().x, 0) << "no focus, no motion";
    input->SetFocus(true);
    input->FeedMotion(1, 0, 60, 50);
    EXPECT_EQ(mouse.GetState().x, 1);

    mouse.ReleaseDevice();
    EXPECT_FALSE(mouse.IsOpen());
    input->FeedMotion(1, 0, 61, 50);
    EXPECT_EQ(mouse.GetState().x, 0);
}

// The counted base's Release still deletes the mouse; the device has its own release.
TEST(DirectInputMouse, TheLastReferenceClosesTheDevice) {
    // The fixture here is a bare reference count: AddRef brings the new mouse to 1, and Release
    // brings it to 0 and deletes it, so the pointer must not be used afterwards. The use count of
    // 1 on the input shows that the mouse gave up its share of it.
    auto input = std::make_shared<CMouseInput>();
    auto* mouse = new CDirectInputMouse;
    mouse->AddRef();
    ASSERT_TRUE(mouse->Init(input));
    EXPECT_EQ(mouse->Release(), 0);
    EXPECT_EQ(input.use_count(), 1);
}

// A cursor on a headless window display of 640 × 480 with one back buffer, its
// animation on a manual clock, its mouse fed by the test.
class MouseCursorTest : public testing::Test {
protected:
    // The active flag belongs to the process-wide visualizator and DrawFrame draws nothing while
    // it is off, so it is saved and switched on here. The manual clock makes the animation move by
    // Advance alone.
    void SetUp() override {
        wasActive = GetVisualizator()->IsActive();
        GetVisualizator()->SetActive(true);
        ASSERT_TRUE(mouse.Init(input));
        cursor.SetClock(&clock);
        MakeDisplay(32);
    }
    // The cursor is shut down while its display, window and mouse still exist, as the members are
    // destroyed after this.
    void TearDown() override {
        cursor.Shutdown();
        GetVisualizator()->SetActive(wasActive);
    }

    // Replaces the display with one of the given depth. The cursor goes first because its pictures
    // were made from the old display, and the driver's desktop depth is set before the new display
    // is built on it. A test that calls this must set the cursor up again.
    void MakeDisplay(uint32_t bits) {
        cursor.Shutdown();
        display.Release();
        SHeadlessDriver driver = CHeadlessGfxBackend::DefaultDriver();
        driver.desktop.bitsPerPixel = bits;
        backend.Drivers() = {driver};
        display.Assign(new CDXDirectDraw(window.get(), nullptr, false, kWidth, kHeight,
                                         static_cast<int>(bits), 0, 1, true));
    }
    // A picture made from ARGB pixels, loaded as the game loads cursor pictures.
    std::unique_ptr<CCursorImage> Image(uint32_t width, uint32_t height, int32_t hotX, int32_t hotY,
                                        const std::function<uint32_t(uint32_t, uint32_t)>& argb) {
        // The pixels are gathered row by row from the top, x running fastest, which is the order
        // the picture builder is given them in.
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) pixels.push_back(argb(x, y));
        const std::vector<uint8_t> bytes = BuildMmpPictureFromArgb(kMmpFormat8888, width, height, 1, pixels);
        auto image = std::make_unique<CCursorImage>();
        // The cursor's size is read here and is the width of one frame, so call this after Init.
        // With size 32, a picture 96 wide becomes a strip of three frames.
        image->Assign(CDXDirectDrawSurface::CreateFromPicture(display.Get(), bytes, false), hotX, hotY,
                      cursor.GetCursorSize());
        return image;
    }
    // Set up in the given mode with one plain 32 × 32 picture (and its hot spot), started.
    void StartWithSquare(int32_t mode = 1, int32_t hotX = 0, int32_t hotY = 0) {
        // The order is fixed: pictures can be added once Init has run, and a cursor can be chosen
        // once Start has run. Calling this again needs a Shutdown before it.
        cursor.Init(display.Get(), mode, &mouse, false);
        cursor.AddImage(Image(32, 32, hotX, hotY, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; }));
        cursor.Start();
    }
    // Feeds the motion that leads from the present pointer to the given place, so relative and
    // absolute values agree: from 100,100 to 300,250 the mouse gets 200,150. Places outside the
    // window are allowed, which the clamping test uses.
    void MovePointer(int32_t x, int32_t y) {
        int32_t oldX = 0, oldY = 0;
        input->GetPointerPosition(oldX, oldY);
        input->FeedMotion(x - oldX, y - oldY, x, y);
    }
    // The surface belongs to the current display, so a reference taken from here must not be kept
    // across MakeDisplay.
    CGfxSurface& Back() { return *display->GetRenderSurface()->GetSurface(); }

    // The order of these members matters, as they are built from the top and destroyed from the
    // bottom: the backend is in place before the window and display, and the cursor goes before
    // the mouse, input, clock and display it uses.
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CWindow> window = CWindow::CreateHeadless({"t", kWidth, kHeight, false, false}, nullptr);
    CRefCountedPtr<CDXDirectDraw> display;
    CManualClock clock{1000};
    std::shared_ptr<CMouseInput> input = std::make_shared<CMouseInput>();
    CDirectInputMouse mouse;
    CMouseCursor cursor;
    bool wasActive = false;
};

// The index that SetCursor returns is the one chosen before the call, which lets a caller put it
// back. -1 stands for no running set, both before Start and after Shutdown.
TEST_F(MouseCursorTest, SetCursorAnswersMinusOneUntilTheSetIsStarted) {
    EXPECT_EQ(cursor.SetCursor(3), -1) << "not set up";
    cursor.Init(display.Get(), 1, &mouse, false);
    for (int i = 0; i < 4; ++i) cursor.AddImage(Image(32, 32, 0, 0, [](uint32_t, uint32_t) { return ~0u; }));
    EXPECT_EQ(cursor.SetCursor(3), -1) << "set up, not started";
    EXPECT_EQ(cursor.GetCursorIndex(), -1);
    cursor.Start();
    // Start had chosen cursor 0, so the first change answers 0 and the next one answers 3.
    EXPECT_EQ(cursor.SetCursor(3), 0);
    EXPECT_EQ(cursor.SetCursor(1), 3) << "the wait cursor's index comes back to restore it";
    EXPECT_EQ(cursor.GetCursorIndex(), 1);
    cursor.Shutdown();
    EXPECT_EQ(cursor.SetCursor(0), -1);
    EXPECT_EQ(cursor.GetMode(), 0);
    EXPECT_FALSE(cursor.IsInitialised());
}

// Frames are found by dividing the strip's width by the cursor size, and time that does not fill a
// whole frame is carried over to the next update.
TEST_F(MouseCursorTest, AStripAnimatesAFrameEvery125Milliseconds) {
    cursor.Init(display.Get(), 1, &mouse, false);
    cursor.AddImage(
        Image(96, 32, 0, 0, [](uint32_t x, uint32_t) { return 0xFF000000u | (x / 32 + 1) * 0x40; }));
    cursor.Start();
    const CCursorImage& strip = *cursor.GetImage(0);
    EXPECT_EQ(strip.GetFrameCount(), 3);
    EXPECT_EQ(strip.GetFrameWidth(), 32);
    EXPECT_EQ(strip.GetFrameHeight(), 32);

    // Steps of the clock, the frame shown after the update, and the source rectangle's left.
    const struct {
        // The totals are 124, 125, 425, 499, 500 and 750 ms. Divided by 125 they give 0, 1, 3, 3,
        // 4 and 6 steps, and modulo three frames that is 0, 1, 0, 0, 1, 0. Losing the remainder at
        // 425 would leave frame 0 on show at 500.
        uint32_t advance;
        int32_t frame;
    } kSteps[] = {{124, 0}, {1, 1}, {300, 0}, {74, 0}, {1, 1}, {250, 0}};
    // 125: one frame; +300: two more, 50 ms left over, which count towards the next.
    for (const auto& step : kSteps) {
        clock.Advance(step.advance);
        cursor.UpdatePosition();
        EXPECT_EQ(strip.GetFrame(), step.frame) << "after +" << step.advance;
        // The frames lie side by side, so frame n starts 32 * n pixels from the left of the strip.
        EXPECT_EQ(cursor.GetFrameSourceRect().left, step.frame * 32);
    }
}

// A late update catches up by whole frames instead of moving one: 300 / 125 gives 2, so the source
// rectangle runs from 64 to 96.
TEST_F(MouseCursorTest, ThreeHundredMillisecondsWithoutUpdateAdvanceTwoFrames) {
    cursor.Init(display.Get(), 1, &mouse, false);
    cursor.AddImage(Image(96, 32, 0, 0, [](uint32_t, uint32_t) { return ~0u; }));
    cursor.Start();
    clock.Advance(300);
    // The pointer stands still here, so the answer true comes from the animation alone. A caller
    // can thus tell that the cursor needs drawing again.
    EXPECT_TRUE(cursor.UpdatePosition()) << "the animation moved";
    EXPECT_EQ(cursor.GetImage(0)->GetFrame(), 2);
    EXPECT_EQ(cursor.GetFrameSourceRect(), (SRect{64, 0, 96, 32}));
}

// Hot spots are given for the 32-pixel set, and a small cursor halves them: 32,16 becomes 16,8. A
// strip keeps its number of frames in both sizes, as the frame width shrinks with the picture.
TEST_F(MouseCursorTest, PicturesComeFromTheArchivesWithScaledHotSpots) {
    SCursorArchive archive;
    cursor.SetArchives(&archive.archives);
    const struct {
        bool small;
        const char* name;
        int32_t hotX, hotY;
        int32_t scaledX, scaledY, frameWidth, frames;
    } kCases[] = {
        {false, "cursor_scroll_r", 32, 16, 32, 16, 32, 1},
        {true, "sm_cursor_scroll_r", 32, 16, 16, 8, 16, 1},
        {true, "sm_cursor_scroll_d", 16, 32, 8, 16, 16, 1},
        {false, "cursor_wait", 0, 0, 0, 0, 32, 3},
        {true, "sm_cursor_wait", 0, 0, 0, 0, 16, 3},
    };
    for (const auto& c : kCases) {
        cursor.Init(display.Get(), 1, &mouse, c.small);
        cursor.LoadCursor(c.name, c.hotX, c.hotY, false);
        const CCursorImage* image = cursor.GetImage(0);
        ASSERT_NE(image, nullptr) << c.name;
        EXPECT_EQ(cursor.GetCursorSize(), c.small ? 16 : 32);
        EXPECT_EQ(image->GetHotX(), c.scaledX) << c.name;
        EXPECT_EQ(image->GetHotY(), c.scaledY) << c.name;
        EXPECT_EQ(image->GetFrameWidth(), c.frameWidth) << c.name;
        EXPECT_EQ(image->GetFrameCount(), c.frames) << c.name;
        // Empties the set, so that picture 0 of the next round is the one that round loads.
        cursor.Shutdown();
    }
    cursor.Init(display.Get(), 1, &mouse, false);
    // A picture that cannot be loaded throws, and it leaves no half-made entry in the set.
    EXPECT_THROW(cursor.LoadCursor("cursor_none", 0, 0, false), CDXException);
    EXPECT_EQ(cursor.GetImageCount(), 0);
}

// The pointer is clamped to 0..640 and 0..480, both ends included, so at 640,480 the whole cursor
// lies off the screen. The rectangle starts at the pointer minus the hot spot and is then cut.
// With hot spot 16,16 at 5,5 it would span -11 to 21, is cut to 0 to 21, and its source starts at
// 11 to match.
TEST_F(MouseCursorTest, ThePointerIsClampedAndTheRectangleCutAtTheEdges) {
    const struct {
        int32_t hotX, hotY;
        int32_t pointerX, pointerY;
        int32_t x, y;
        SRect rect;
        SRect source;
    } kCases[] = {
        {0, 0, -5, 10, 0, 10, {0, 10, 32, 42}, {0, 0, 32, 32}},
        {0, 0, kWidth, kHeight, kWidth, kHeight, {}, {}},
        {0, 0, 630, 470, 630, 470, {630, 470, 640, 480}, {0, 0, 10, 10}},
        {0, 0, 700, -3, kWidth, 0, {}, {}},
        {16, 16, 5, 5, 5, 5, {0, 0, 21, 21}, {11, 11, 32, 32}},
        {32, 32, 630, 20, 630, 20, {598, 0, 630, 20}, {0, 12, 32, 32}},
    };
    for (const auto& c : kCases) {
        StartWithSquare(1, c.hotX, c.hotY);
        MovePointer(c.pointerX, c.pointerY);
        // Two updates are needed: the first takes in the new position, the second moves the
        // rectangle there.
        cursor.UpdatePosition();
        cursor.UpdatePosition();
        int32_t x = 0, y = 0;
        cursor.GetPosition(x, y);
        EXPECT_EQ(x, c.x) << c.pointerX << "," << c.pointerY;
        EXPECT_EQ(y, c.y) << c.pointerX << "," << c.pointerY;
        const SRect rect = cursor.GetCursorRect();
        // For a cursor wholly off the screen the test asks for an empty rectangle in either
        // direction, without fixing the values it holds.
        if (c.rect.Width() <= 0) {
            EXPECT_TRUE(rect.Width() <= 0 || rect.Height() <= 0) << c.pointerX << "," << c.pointerY;
        } else {
            EXPECT_EQ(rect, c.rect) << c.pointerX << "," << c.pointerY;
            EXPECT_EQ(cursor.GetFrameSourceRect(), c.source) << c.pointerX << "," << c.pointerY;
        }
        cursor.Shutdown();
    }
}

// GetPosition is up to date after one update, while the rectangle still shows the place before it.
// Code that reads both after a single update sees two different places.
TEST_F(MouseCursorTest, TheCursorFollowsThePointerOneUpdateBehind) {
    StartWithSquare();
    MovePointer(100, 100);
    cursor.UpdatePosition();
    EXPECT_TRUE(cursor.GetCursorRect().Width() > 0);
    EXPECT_EQ(cursor.GetCursorRect().left, 0) << "placed at the position before the move";
    // The answer tells whether something moved since the last update, not whether the rectangle
    // changed: this call brings it from 0,0 to 100,100 and still says false.
    EXPECT_FALSE(cursor.UpdatePosition()) << "nothing moved since";
    EXPECT_EQ(cursor.GetCursorRect(), (SRect{100, 100, 132, 132}));

    MovePointer(200, 150);
    EXPECT_TRUE(cursor.UpdatePosition());
    EXPECT_EQ(cursor.GetCursorRect(), (SRect{100, 100, 132, 132}));
    int32_t x = 0, y = 0;
    cursor.GetPosition(x, y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 150);
    EXPECT_FALSE(cursor.UpdatePosition());
    EXPECT_EQ(cursor.GetCursorRect(), (SRect{200, 150, 232, 182}));
}

// While frozen, the cursor's place is cut off from the system pointer, but the motion sum goes on
// counting. SetCursorPos then moves the cursor alone, and once unfrozen it moves the system
// pointer too.
TEST_F(MouseCursorTest, AFrozenCursorStaysAndSumsTheMotion) {
    StartWithSquare();
    MovePointer(100, 100);
    cursor.UpdatePosition();
    // Clears the 100,100 of the first move, so that the sum read below holds the frozen motion
    // only: 300 - 100 = 200 and 250 - 100 = 150.
    cursor.SetMotionSum(0, 0);

    cursor.FreezePosition(true);
    EXPECT_TRUE(cursor.IsFrozen());
    MovePointer(300, 250);
    cursor.UpdatePosition();
    int32_t x = 0, y = 0;
    cursor.GetPosition(x, y);
    EXPECT_EQ(x, 100) << "the system pointer moves nothing while frozen";
    EXPECT_EQ(y, 100);
    int32_t dx = 0, dy = 0;
    cursor.GetMotionSum(dx, dy);
    EXPECT_EQ(dx, 200) << "the drag still reads the motion";
    EXPECT_EQ(dy, 150);

    cursor.SetCursorPos(50, 60);
    int32_t pointerX = 0, pointerY = 0;
    input->GetPointerPosition(pointerX, pointerY);
    EXPECT_EQ(pointerX, 300) << "the system pointer stays";
    // The place set while frozen is read after an update, which must keep 50,60 and not fall back
    // to the pointer at 300,250.
    cursor.UpdatePosition();
    cursor.GetPosition(x, y);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);

    cursor.FreezePosition(false);
    cursor.SetCursorPos(70, 80);
    input->GetPointerPosition(pointerX, pointerY);
    EXPECT_EQ(pointerX, 70) << "unfrozen, the system pointer is moved";
    EXPECT_EQ(pointerY, 80);
    // The sum still holds the drag's 200,150, so it is cleared before checking that SetCursorPos
    // itself adds nothing.
    cursor.SetMotionSum(0, 0);
    cursor.UpdatePosition();
    cursor.GetPosition(x, y);
    EXPECT_EQ(x, 70);
    EXPECT_EQ(y, 80);
    cursor.GetMotionSum(dx, dy);
    EXPECT_EQ(dx, 0) << "moving the pointer is no motion of the mouse";
    EXPECT_EQ(dy, 0);
}

// The calls must return without effect on a cursor that has had no Init, because callers may reach
// them before the set is loaded.
TEST_F(MouseCursorTest, OperationsBeforeSetUpDoNothing) {
    cursor.Show(true);
    EXPECT_FALSE(cursor.IsShown());
    cursor.FreezePosition(true);
    EXPECT_FALSE(cursor.IsFrozen());
    cursor.Lock();
    cursor.Unlock();
    cursor.DrawFrame();
    cursor.RecaptureBackground(true);
    cursor.SetCursorPos(10, 10);
    // Starting from -1 shows that the position was really written, and 0 instead of 10 shows that
    // the system pointer was not moved.
    int32_t x = -1, y = -1;
    input->GetPointerPosition(x, y);
    EXPECT_EQ(x, 0);
    // No picture is looked up before Init, so this returns quietly, where a failed load on a
    // cursor that is set up throws.
    cursor.LoadCursor("cursor_default", 0, 0, false);
    EXPECT_EQ(cursor.GetImageCount(), 0);
}

// The back buffer filled with a pattern no picture pixel has.
uint32_t Pattern(uint32_t x, uint32_t y) {
    // The remainder plus 1 lies in 1 to 200 and fits the lowest byte. On a 16-bit surface the mask
    // removes the 0xA00000 part, but the pixel still is not 0, so untouched ground cannot pass for
    // black. The factors 7 and 13 make neighbouring pixels differ, so shifted pixels would show.
    return 0x00A00000u | ((x * 7 + y * 13) % 200 + 1);
}

// The parameter is the display's depth in bits; each test replaces the 32-bit display made by
// SetUp.
class MouseCursorDrawTest : public MouseCursorTest, public testing::WithParamInterface<uint32_t> {};

// A composed cursor keeps the frame where its picture is black, covers it elsewhere and
// touches nothing outside its rectangle; hidden, it leaves the frame alone.
TEST_P(MouseCursorDrawTest, TheCursorIsComposedIntoTheBackBuffer) {
    MakeDisplay(GetParam());
    cursor.Init(display.Get(), 1, &mouse, false);
    // A 32 × 32 picture: a white cross on black, a grey border.
    cursor.AddImage(Image(32, 32, 0, 0, [](uint32_t x, uint32_t y) -> uint32_t {
        if (x == 0 || y == 0 || x == 31 || y == 31) return 0xFF808080u;
        return x == 16 || y == 16 ? 0xFFFFFFFFu : 0xFF000000u;
    }));
    cursor.Start();
    // The expected pixels are read from the loaded picture, not from the ARGB values, because a
    // 16-bit display has already rounded them.
    const CGfxSurface& picture = *cursor.GetImage(0)->GetSurface()->GetSurface();
    const SPixelFormatInfo format = DescribePixelFormat(Back().Format());
    // Comparisons go through this mask, as bits outside the three colours carry nothing that is
    // seen.
    const uint32_t colour = format.redMask | format.greenMask | format.blueMask;
    const auto fill = [&] {
        for (uint32_t y = 0; y < Back().Height(); ++y)
            for (uint32_t x = 0; x < Back().Width(); ++x) Back().SetPixel(x, y, Pattern(x, y) & colour);
    };
    fill();
    MovePointer(300, 200);
    // One update leaves the rectangle a step behind, yet the frame below is drawn at 300,200:
    // DrawFrame brings the rectangle up to the pointer before it draws.
    cursor.UpdatePosition();
    cursor.DrawFrame();
    EXPECT_EQ(cursor.GetLastDrawnRect(), (SRect{300, 200, 332, 232}));
    // The area reaches past the cursor's 32 × 32 pixels on each side, so that a write outside the
    // rectangle is found as well.
    for (uint32_t y = 190; y < 240; ++y)
        for (uint32_t x = 290; x < 340; ++x) {
            const bool inside = x >= 300 && x < 332 && y >= 200 && y < 232;
            const uint32_t drawn = inside ? picture.GetPixel(x - 300, y - 200) : 0;
            const uint32_t expected =
                inside && (drawn & colour) != 0 ? drawn & colour : Pattern(x, y) & colour;
            // An assertion that ends the test, since one misplaced cursor could otherwise report
            // up to 2500 pixels.
            ASSERT_EQ(Back().GetPixel(x, y) & colour, expected) << x << "," << y;
        }
    EXPECT_EQ(Back().GetPixel(316, 216) & colour, colour) << "the cross is white";

    // The pattern is laid again because the frame still holds the cursor drawn above.
    fill();
    cursor.Show(false);
    cursor.DrawFrame();
    for (uint32_t y = 200; y < 232; ++y)
        for (uint32_t x = 300; x < 332; ++x)
            ASSERT_EQ(Back().GetPixel(x, y) & colour, Pattern(x, y) & colour);
    cursor.Show(true);
    // The cursor is shown again first, so the empty frame below is owed to the inactive renderer
    // and not to the hidden cursor. TearDown puts the flag back.
    GetVisualizator()->SetActive(false);
    cursor.DrawFrame();
    EXPECT_EQ(Back().GetPixel(316, 216) & colour, Pattern(316, 216) & colour) << "the renderer draws nothing";
}

INSTANTIATE_TEST_SUITE_P(Depths, MouseCursorDrawTest, testing::Values(16u, 32u));

// Lock takes something in mode 2 alone, where the cursor has a thread of its own. In mode 1 it
// lets other threads through.
TEST_F(MouseCursorTest, OnlyTheThreadedModeTakesTheCursorLock) {
    StartWithSquare(1);
    cursor.Lock();
    // Per-frame mode: another thread's change goes through while the frame holds "the lock".
    std::async(std::launch::async, [this] { cursor.Show(false); }).get();
    EXPECT_FALSE(cursor.IsShown());
    cursor.Unlock();
    cursor.Shutdown();

    StartWithSquare(2);
    cursor.Lock();
    // The future is kept in a variable because the destructor of one from std::async waits for its
    // thread. As a temporary it would wait here for a lock that this thread holds.
    auto other = std::async(std::launch::async, [this] { cursor.Show(false); });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "threaded mode: the change waits for the lock";
    EXPECT_TRUE(cursor.IsShown());
    // Must come before get, which waits for a thread that cannot go on until the lock is free.
    cursor.Unlock();
    other.get();
    EXPECT_FALSE(cursor.IsShown());
}

// The mode can change between Lock and Unlock, so Unlock has to go by whether this lock was taken
// and not by the present mode.
TEST_F(MouseCursorTest, AnUnlockWithoutItsLockLeavesTheLockAlone) {
    StartWithSquare(1);
    cursor.Lock();
    cursor.Shutdown();
    StartWithSquare(2);
    // Taken in per-frame mode (not at all), let go in threaded mode: nothing to leave.
    cursor.Unlock();
    // The call from another thread comes back with 0, the cursor Start chose, so the stray Unlock
    // left the set usable.
    auto other = std::async(std::launch::async, [this] { return cursor.SetCursor(0); });
    EXPECT_EQ(other.get(), 0);
}

// Threaded mode on a window: the window system draws the pointer, from pictures the
// cursor makes of every frame of its set.
class MouseCursorThreadedTest : public MouseCursorTest {
protected:
    // Swaps the loose input for the one attached to the window and opens the mouse on it again.
    // MovePointer goes through the same member, so it feeds the new input from here on.
    void SetUp() override {
        MouseCursorTest::SetUp();
        input = CMouseInput::AttachTo(*window);
        ASSERT_TRUE(mouse.Init(input));
    }
    // The picture the window shows as its pointer, or nothing.
    std::optional<SPointerPicture> Shown() const {
        // The window names its picture by index, -1 meaning none, and the lookup turns that into
        // an empty optional.
        return window->GetPointerPicture(window->ShownPointerPicture());
    }
    // Waits, a bounded number of times, for the cursor's own thread to show a pointer
    // picture that passes the test.
    bool WaitForShown(const std::function<bool(const std::optional<SPointerPicture>&)>& test) const {
        // The cursor's thread runs in real time even though the animation's clock is manual, so
        // the test polls. 2000 tries of 5 ms allow about ten seconds, and a picture that is
        // already right returns without sleeping.
        for (int attempt = 0; attempt < 2000; ++attempt) {
            if (test(Shown())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return test(Shown());
    }
};

// The colour of frame f of a strip: a light grey step per frame, opaque.
uint32_t FrameColour(uint32_t frame) {
    // The multiplication copies one grey step into all three colours: frames 0, 1 and 2 give
    // 0x404040, 0x707070 and 0xA0A0A0. Frame 3 is the last that works, as frame 4 would reach
    // 0x100 and carry into the next byte.
    return 0xFF000000u | (0x40 + 0x30 * frame) * 0x010101u;
}

// The pointer picture of a frame holds that frame's pixels, black ones transparent,
// and the scaled hot spot; a hot spot on the right or bottom edge widens the picture
// by the pixel that holds it, so that the pointer points where the drawn cursor would.
class MouseCursorPointerTest : public MouseCursorThreadedTest,
                               public testing::WithParamInterface<uint32_t> {};

TEST_P(MouseCursorPointerTest, ThePointerPictureIsTheFrameWithItsHotSpot) {
    MakeDisplay(GetParam());
    const struct {
        int32_t hotX, hotY;
        // The expected size grows by one pixel in a direction whose hot spot is 32, because the
        // last column or row of the frame is 31.
        int32_t width, height;
    } kCases[] = {{0, 0, 32, 32}, {16, 0, 32, 32}, {32, 16, 33, 32}, {32, 32, 33, 33}, {0, 32, 32, 33}};
    // A dark frame with a light diagonal, the rest black, in a strip of two frames: the
    // second frame's diagonal runs the other way.
    const auto strip = [](uint32_t x, uint32_t y) -> uint32_t {
        // Splits the strip's x into frame and column: x = 40 is column 8 of frame 1. The differing
        // diagonals and left bars show up a picture taken from the wrong frame.
        const uint32_t frame = x / 32, column = x % 32;
        if (frame == 0 ? column == y : column == 31 - y) return FrameColour(2);
        return column < 4 ? FrameColour(frame) : 0xFF000000u;
    };
    for (const auto& c : kCases) {
        cursor.Init(display.Get(), 2, &mouse, false);
        cursor.AddImage(Image(64, 32, c.hotX, c.hotY, strip));
        cursor.Start();
        for (uint32_t frame = 0; frame < 2; ++frame) {
            const std::optional<SPointerPicture> picture =
                cursor.GetImage(0)->MakePointerPicture(int32_t(frame));
            ASSERT_TRUE(picture) << c.hotX << "," << c.hotY;
            EXPECT_EQ(picture->width, c.width) << c.hotX << "," << c.hotY;
            EXPECT_EQ(picture->height, c.height);
            EXPECT_EQ(picture->hotX, c.hotX);
            EXPECT_EQ(picture->hotY, c.hotY);
            for (int32_t y = 0; y < picture->height; ++y)
                for (int32_t x = 0; x < picture->width; ++x) {
                    // False for the added column or row, which has no pixel in the strip and must
                    // come out transparent.
                    const bool inside = x < 32 && y < 32;
                    const uint32_t drawn =
                        inside ? strip(frame * 32 + uint32_t(x), uint32_t(y)) : 0xFF000000u;
                    // The colour as the display keeps it (5-6-5 bits on a 16-bit one).
                    const CGfxSurface& surface = *cursor.GetImage(0)->GetSurface()->GetSurface();
                    const uint32_t kept =
                        inside ? 0xFF000000u |
                                     UnpackArgb(DescribePixelFormat(surface.Format()),
                                                surface.GetPixel(frame * 32 + uint32_t(x), uint32_t(y)))
                               : 0;
                    // At 32 bits the colours must survive exactly, which also checks the value
                    // that the comparison below rests on. At 16 bits rounding is allowed.
                    if (GetParam() == 32 && (drawn & 0xFFFFFFu) != 0) {
                        ASSERT_EQ(kept, drawn);
                    }
                    // Black in the source becomes 0, alpha included; other pixels keep the
                    // display's colour with full alpha.
                    const uint32_t expected = (drawn & 0xFFFFFFu) == 0 ? 0 : kept;
                    ASSERT_EQ(picture->argb[size_t(y * picture->width + x)], expected)
                        << "frame " << frame << " at " << x << "," << y;
                }
        }
        EXPECT_EQ(Shown(), cursor.GetImage(0)->MakePointerPicture(0)) << "started on frame 0 of cursor 0";
        cursor.Shutdown();
        EXPECT_EQ(window->ShownPointerPicture(), -1) << "the system pointer is back";
        EXPECT_FALSE(window->GetPointerPicture(0)) << "the pictures went with the set";
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, MouseCursorPointerTest, testing::Values(16u, 32u));

// The pointer follows the animation by the cursor's own thread, with no frame drawn,
// follows SetCursor at once, and goes while the cursor is hidden.
TEST_F(MouseCursorThreadedTest, ThePointerFollowsTheAnimationAndTheChosenCursor) {
    cursor.Init(display.Get(), 2, &mouse, false);
    cursor.AddImage(Image(96, 32, 0, 0, [](uint32_t x, uint32_t) { return FrameColour(x / 32); }));
    cursor.AddImage(Image(32, 32, 0, 0, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; }));
    cursor.Start();
    // Builds a test for WaitForShown. The frame is captured by value, as the inner function
    // outlives this call, and the first pixel is enough because each frame of the strip has a
    // single colour.
    const auto showsFrame = [](uint32_t frame) {
        return [frame](const std::optional<SPointerPicture>& shown) {
            return shown && shown->argb.front() == FrameColour(frame);
        };
    };
    EXPECT_TRUE(showsFrame(0)(Shown()));
    // 125 ms a frame; +300 ms from frame 1 passes two more.
    for (const auto& [advance, frame] : {std::pair{125u, 1u}, {300u, 0u}, {125u, 1u}}) {
        // Waiting after each step lets the thread see it before the clock moves on. In total 125,
        // 425 and 550 ms make 1, 3 and 4 steps, which modulo three are frames 1, 0 and 1.
        clock.Advance(advance);
        EXPECT_TRUE(WaitForShown(showsFrame(frame))) << "+" << advance << " ms, frame " << frame;
    }

    EXPECT_EQ(cursor.SetCursor(1), 0);
    EXPECT_EQ(Shown(), cursor.GetImage(1)->MakePointerPicture(0)) << "the chosen cursor shows at once";
    cursor.Show(false);
    EXPECT_EQ(window->ShownPointerPicture(), -1) << "hidden: no picture, the system pointer stays hidden";
    // Neither passing time nor a drawn frame may bring back a pointer that was hidden.
    clock.Advance(125);
    cursor.DrawFrame();
    EXPECT_EQ(window->ShownPointerPicture(), -1);
    cursor.Show(true);
    EXPECT_EQ(Shown(), cursor.GetImage(1)->MakePointerPicture(0));
    // The 125 ms that passed while cursor 1 was chosen do not count for cursor 0, which is still
    // on frame 1.
    EXPECT_EQ(cursor.SetCursor(0), 1);
    EXPECT_TRUE(showsFrame(1)(Shown())) << "cursor 0 comes back at the frame it was left at";
    clock.Advance(125);
    EXPECT_TRUE(WaitForShown(showsFrame(2)));
}

// Threaded mode leaves the frame alone (the window system draws the pointer); per-frame
// mode draws the cursor into the frame and shows no pointer picture.
TEST_F(MouseCursorThreadedTest, OnlyThePerFrameModeDrawsTheCursorIntoTheFrame) {
    const SPixelFormatInfo format = DescribePixelFormat(Back().Format());
    const uint32_t colour = format.redMask | format.greenMask | format.blueMask;
    for (const int32_t mode : {1, 2}) {
        StartWithSquare(mode);
        // Black ground, so that pixel 110,110, inside the cursor's rectangle from 100 to 132, has
        // colour only if the cursor was drawn.
        Back().Fill(Back().Bounds(), 0);
        MovePointer(100, 100);
        cursor.UpdatePosition();
        cursor.DrawFrame();
        EXPECT_EQ(Back().GetPixel(110, 110) & colour, mode == 1 ? colour : 0u) << "mode " << mode;
        EXPECT_EQ(window->ShownPointerPicture() >= 0, mode == 2) << "mode " << mode;
        cursor.Shutdown();
    }
}

// A frame the window system refuses is told on standard error, naming the cursor.
TEST_F(MouseCursorThreadedTest, ARefusedPointerPictureIsTold) {
    // The hot spot at -4 is accepted by AddImage; the refusal comes in Start, where the pointer
    // pictures are made. It is reported without an exception, and the window is left with no
    // picture.
    cursor.Init(display.Get(), 2, &mouse, false);
    cursor.AddImage(Image(32, 32, -4, 0, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; }));
    // Capture begins right before Start, so the text holds what Start reports, and reading it ends
    // the capture.
    testing::internal::CaptureStderr();
    cursor.Start();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("cursor 0 (frame 0) could not be made: the hot spot lies outside the picture"),
              std::string::npos)
        << told;
    EXPECT_EQ(window->ShownPointerPicture(), -1);
}

// The movie players hide the cursor while frames go on the screen and show it again
// after, through the same host the game gives them.
class MouseCursorMovieTest : public testing::Test {
protected:
    // The settings are copied before they are changed, since the display is created from them and
    // they belong to the whole process.
    void SetUp() override {
        saved = GetSettings();
        GetSettings().video = 1;
        GetSettings().windowWidth = 64;
        GetSettings().windowHeight = 48;
        GetSettings().colorDepth = 16;
        GetSettings().fullScreen = 0;
        window = CWindow::CreateHeadless({"t", 64, 48, false, false}, nullptr);
        ASSERT_EQ(GetVisualizator()->Create(window.get(), GetSettings()), 1);
        ASSERT_TRUE(mouse.Init(std::make_shared<CMouseInput>()));
        // The archives must be set before LoadCursorSet, which reads its pictures from them.
        GetMouseCursor().SetArchives(&archive.archives);
        LoadCursorSet(false, &mouse, false, false);

        SMovieHost host;
        host.window = window.get();
        host.showCursor = [](bool show) { GetMouseCursor().Show(show); };
        // Notes whether the cursor is shown just before it is locked for a frame, so the list gets
        // one entry per frame.
        host.lockCursor = [this] {
            shownDuringFrames.push_back(GetMouseCursor().IsShown());
            GetMouseCursor().Lock();
        };
        host.unlockCursor = [] { GetMouseCursor().Unlock(); };
        host.recaptureCursor = [](bool front) { GetMouseCursor().RecaptureBackground(front); };
        SetMovieHost(host);
        // Whatever name is asked for gets a new two-frame decoder, so no movie file is needed.
        SetMovieOpener([](std::string_view) { return std::make_unique<CTwoFrames>(); });
    }
    // The host and opener go first because the lock function points to this fixture. The cursor is
    // shut down before the display is destroyed, and its archive pointer is cleared because the
    // archives are a member here.
    void TearDown() override {
        SetMovieOpener(nullptr);
        SetMovieHost({});
        GetMouseCursor().Shutdown();
        GetMouseCursor().SetArchives(nullptr);
        GetVisualizator()->Destroy();
        GetSettings() = saved;
    }

    class CTwoFrames final : public IMovieDecoder {
    public:
        uint32_t Width() const override { return 8; }
        uint32_t Height() const override { return 6; }
        uint32_t FrameCount() const override { return 2; }
        uint32_t CurrentFrame() const override { return m_current; }
        uint32_t LastDecodedFrame() const override { return m_decoded; }
        bool Wait() override { return false; }
        void DecodeFrame() override { m_decoded = m_current; }
        void CopyToSurface(CGfxSurface& surface) override { surface.Fill(surface.Bounds(), m_decoded); }
        void NextFrame() override { ++m_current; }
        void GotoFrame(uint32_t frame) override { m_current = frame; }
        void SetVolume(int) override {}

    private:
        uint32_t m_current = 1;
        uint32_t m_decoded = 0;
    };

    CManualClock clock{5000};
    CScopedClock scopedClock{clock};
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    SCursorArchive archive;
    CSettings saved;
    std::unique_ptr<CWindow> window;
    // The process-wide cursor holds this mouse until TearDown shuts it down, which happens before
    // the members are destroyed.
    CDirectInputMouse mouse;
    std::vector<bool> shownDuringFrames;
};

TEST_F(MouseCursorMovieTest, APlayedMovieHidesTheCursorAndShowsItAgain) {
    CMouseCursor& cursor = GetMouseCursor();
    ASSERT_EQ(cursor.GetImageCount(), CMouseCursor::kCursorCount);
    EXPECT_EQ(cursor.GetCursorIndex(), 0);
    EXPECT_EQ(cursor.GetMode(), 1);
    EXPECT_TRUE(cursor.IsShown());
    // The cursor's clip rectangle is that of the 64 × 48 window.
    EXPECT_EQ(cursor.GetClipRect(), (SRect{0, 0, 64, 48}));

    EXPECT_TRUE(PlayMovie("a.bik", 0, 1, 0, 0, 0, 0));
    // Two frames give two entries, both false: the cursor was hidden before the first frame and
    // stayed so until the last.
    EXPECT_EQ(shownDuringFrames, (std::vector<bool>{false, false}));
    EXPECT_TRUE(cursor.IsShown());
}

} // namespace
