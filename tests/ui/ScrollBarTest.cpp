/*
 * Tests a vertical and a horizontal scroll bar and an option selector, both by direct calls and by
 * mouse events sent through the interface manager. The direct tests build a control on the stack
 * and read its range, position, thumb or surface. The others hand the control to a screen,
 * activate it, press, move or turn the wheel at fixed points, and run frames so that held arrows
 * and wheel steps take effect. Changes are read through flags that one reading clears, so the
 * order of setters, frames and readings matters throughout.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestScreens.h"
#include "figures/I3DFigure.h"
#include "support/InterfaceHarness.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/ScrollBar.h"

namespace {

// The harness runs at 800 x 600, so screen pixels and interface units coincide.
constexpr platform::SRect kBar{100, 100, 300, 400}; // track 126..374
// The thumb is 10 wide and lies along the bar's right edge, so x 295 is the middle of the strip
// 290..300. At position 0 the thumb covers y 112..140, which leaves y 105 clear of it.
constexpr int32_t kUpX = 295, kUpY = 105;           // inside the up arrow
constexpr int32_t kDownX = 295, kDownY = 395;       // inside the down arrow
constexpr int32_t kContentX = 200, kContentY = 250;

class ScrollBarTest : public ::testing::Test {
protected:
    // A screen on the stack holding the control, so events go through the manager.
    template <class T> T& Show(std::unique_ptr<T> control) {
        auto screen = std::make_unique<CLoggingScreen>(&ui, "screen", log);
        // The reference must be taken before the move, because the pointer may not be used
        // afterwards. The control itself stays at the same address under its new owner.
        T& shown = *control;
        screen->AddElement(std::move(control));
        ui.ActivateScreen(std::move(screen));
        return shown;
    }
    CScrollBar& ShowBar(int32_t range, float speed) {
        return Show(std::make_unique<CScrollBar>(&ui, kBar.left, kBar.top, kBar.right, kBar.bottom, 10.0f,
                                                 range, speed));
    }
    // Frames of 125 ms (an exact binary fraction of a second): the renderer measures the
    // frame time from the harness's manual clock.
    void Frames(int count) {
        for (int i = 0; i < count; ++i) harness.Frame(125);
    }
    // The thumb is 28 long, so the halving is exact: edges 112 and 140 give 126, the track's
    // start.
    static int32_t ThumbCentre(const CScrollBar& bar) {
        return (bar.GetThumbRect().top + bar.GetThumbRect().bottom) / 2;
    }

    // The order matters: ui is bound from harness, so harness must be constructed first, and log
    // is declared before both so that it is destroyed after the harness whose manager takes the
    // screens.
    std::vector<std::string> log;
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
};

TEST_F(ScrollBarTest, ShrinkingTheRangeClampsThePositionAndFlagsIt) {
    CScrollBar bar(&ui, kBar.left, kBar.top, kBar.right, kBar.bottom, 10.0f, 10, 1.0f);
    int32_t position = -1;
    EXPECT_TRUE(bar.GetPositionChanged(position)) << "a new bar reports its position once";
    EXPECT_EQ(position, 0);
    bar.SetPosition(10);
    ASSERT_TRUE(bar.GetPositionChanged(position));
    EXPECT_FALSE(bar.GetPositionChanged(position)) << "reading clears the flag";
    // The position is 10 here, beyond the new range, so it drops to 5 and the flag is raised
    // without a call to SetPosition.
    bar.SetRange(5);
    EXPECT_TRUE(bar.GetPositionChanged(position));
    EXPECT_EQ(position, 5);
    EXPECT_EQ(ThumbCentre(bar), bar.GetTrackEnd()) << "the last position puts the thumb at the track's end";

    // A negative range counts as 0. The thumb's place is a proportion of the range, which has no
    // divisor at 0, so the thumb is expected at the track's start and the figures are hidden until
    // the range is positive again.
    bar.SetRange(-3);
    EXPECT_EQ(bar.GetRange(), 0);
    EXPECT_TRUE(bar.GetPositionChanged(position));
    EXPECT_EQ(position, 0);
    EXPECT_EQ(ThumbCentre(bar), bar.GetTrackStart());
    ASSERT_EQ(bar.GetFigureCount(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bar.GetFigure(i)->m_visible, 0) << "figure " << i;
    bar.SetRange(1);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bar.GetFigure(i)->m_visible, 1) << "figure " << i;
}

TEST_F(ScrollBarTest, PositionsAreClampedAndPlaceTheThumbAlongTheTrack) {
    CScrollBar bar(&ui, kBar.left, kBar.top, kBar.right, kBar.bottom, 10.0f, 10, 1.0f);
    // The centres in the table are worked out from these two ends, so the test stops here if the
    // track differs.
    ASSERT_EQ(bar.GetTrackStart(), 126);
    ASSERT_EQ(bar.GetTrackEnd(), 374);
    struct SCase {
        int32_t asked, position, centre;
    };
    const SCase cases[] = {{3, 3, 200},  // 126 + 3 * 248 / 10 = 200.4, truncated
                           {7, 7, 299},  // 299.6
                           {-5, 0, 126}, // clamped to the range
                           {99, 10, 374}};
    for (const SCase& c : cases) {
        bar.SetPosition(c.asked);
        EXPECT_EQ(bar.GetPosition(), c.position) << c.asked;
        EXPECT_EQ(ThumbCentre(bar), c.centre) << c.asked;
        EXPECT_EQ(bar.GetThumbRect().Width(), 10);
        EXPECT_EQ(bar.GetThumbRect().Height(), 28);
    }
}

TEST_F(ScrollBarTest, SettingTheSamePositionStillFlagsAChange) {
    CScrollBar bar(&ui, kBar.left, kBar.top, kBar.right, kBar.bottom, 10.0f, 10, 1.0f);
    bar.SetPosition(4);
    int32_t position = 0;
    // Clears the flag raised by the construction and the first SetPosition, so that the next
    // reading can only report the repeated call.
    bar.GetPositionChanged(position);
    const platform::SRect thumb = bar.GetThumbRect();
    bar.SetPosition(4);
    EXPECT_TRUE(bar.GetPositionChanged(position));
    EXPECT_EQ(position, 4);
    EXPECT_EQ(bar.GetThumbRect(), thumb);
}

// The arrow's hold adds 16 × speed positions a second in whole steps; the fraction
// carries to the next frame. Frames of 125 ms, so a second is eight frames.
TEST_F(ScrollBarTest, AHeldArrowScrollsSixteenTimesTheSpeedASecond) {
    struct SCase {
        float speed;
        int32_t x, y;
        int32_t start;
        std::vector<int32_t> positions; // after each frame
    };
    // Speed 1 gives 16 positions a second, or 2 a frame. Speed 0.25 gives half a position a frame,
    // so the bar moves on every second frame. Speed 2 gives 4 a frame and takes 20 down to 0 in
    // five frames.
    const SCase cases[] = {
        {1.0f, kDownX, kDownY, 0, {2, 4, 6, 8, 10, 12, 14, 16}},
        {0.25f, kDownX, kDownY, 0, {0, 1, 1, 2, 2, 3, 3, 4}},
        {1.0f, kUpX, kUpY, 20, {18, 16, 14, 12, 10, 8, 6, 4}},
        {2.0f, kUpX, kUpY, 20, {16, 12, 8, 4, 0, 0, 0, 0}}, // stops at 0
    };
    for (const SCase& c : cases) {
        CScrollBar& bar = ShowBar(100, c.speed);
        bar.SetPosition(c.start);
        Frames(2); // the renderer now measures 125 ms frames
        ui.OnLButtonDown(0, c.x, c.y);
        EXPECT_EQ(ui.GetCaptureListener(), &bar);
        std::vector<int32_t> seen;
        for (size_t i = 0; i < c.positions.size(); ++i) {
            Frames(1);
            seen.push_back(bar.GetPosition());
        }
        EXPECT_EQ(seen, c.positions) << "speed " << c.speed << " at " << c.y;
        ui.OnLButtonUp(0, c.x, c.y);
        EXPECT_EQ(ui.GetCaptureListener(), nullptr);
        // At speed 1, four more frames would move the bar by 8 if the arrow were still held.
        const int32_t released = bar.GetPosition();
        Frames(4);
        EXPECT_EQ(bar.GetPosition(), released) << "a released arrow stops";
    }
}

TEST_F(ScrollBarTest, TheWheelScrollsOverTheContentOnly) {
    struct SCase {
        int32_t delta, x, y;
        int32_t position; // from 10, after the next update
    };
    // The speed is 3, so one notch of 120 moves 3 positions and 240 moves 6. 0xFF88 is 65416,
    // which read as a signed 16-bit value is -120.
    const SCase cases[] = {
        {-120, kContentX, kContentY, 13}, // a notch toward the user: speed positions down
        {120, kContentX, kContentY, 7},
        {-240, kContentX, kContentY, 16},
        {-120, kUpX, kUpY, 10}, // over the arrows nothing happens
        {-120, kDownX, kDownY, 10},
        {0xFF88, kContentX, kContentY, 13}, // the delta is a signed 16-bit value
    };
    for (const SCase& c : cases) {
        CScrollBar& bar = ShowBar(100, 3.0f);
        bar.SetPosition(10);
        // The manager answers 1 even over the arrows, where the position stays put.
        EXPECT_EQ(ui.OnMouseWheel(0, c.delta, c.x, c.y), 1);
        EXPECT_EQ(bar.GetPosition(), 10) << "the steps wait for the update";
        harness.Frame();
        EXPECT_EQ(bar.GetPosition(), c.position) << c.delta << " at " << c.x << "," << c.y;
    }
}

TEST_F(ScrollBarTest, DraggingTheThumbFollowsThePointerOutsideTheBar) {
    CScrollBar& bar = ShowBar(10, 1.0f);
    const int32_t centre = ThumbCentre(bar);
    // The bar is at position 0, so the centre is 126 and the press lands at y 129. The distance of
    // 3 is kept for the whole drag, which stops the thumb from jumping to the pointer.
    ui.OnLButtonDown(0, 296, centre + 3); // 3 below the thumb's centre
    EXPECT_EQ(bar.GetPressState(), CScrollBar::kPressThumb);
    EXPECT_EQ(ui.GetCaptureListener(), &bar);
    struct SCase {
        int32_t x, y, position;
    };
    // (y − 3 − 126) × 10 / 248, truncated; far outside the bar the capture still holds.
    const SCase cases[] = {{296, 229, 4}, {600, 252, 4}, {600, 253, 5}, {10, 590, 10}, {10, 0, 0}};
    for (const SCase& c : cases) {
        ui.OnMouseMove(0, c.x, c.y);
        EXPECT_EQ(bar.GetPosition(), c.position) << c.y;
    }
    ui.OnLButtonUp(0, 10, 0);
    EXPECT_EQ(bar.GetPressState(), CScrollBar::kPressNone);
    // A drag still in progress would give (300 - 3 - 126) * 10 / 248, so position 6.
    ui.OnMouseMove(0, 296, 300);
    EXPECT_EQ(bar.GetPosition(), 0) << "no drag after the release";
}

TEST_F(ScrollBarTest, AHorizontalBarLiesAlongTheBottomEdge) {
    auto owned = std::make_unique<CHorizontalScrollBar>(&ui, 100, 100, 400, 200, 10.0f, 100, 1.0f);
    CHorizontalScrollBar& bar = Show(std::move(owned));
    EXPECT_EQ(bar.GetTrackStart(), 126);
    EXPECT_EQ(bar.GetTrackEnd(), 374);
    bar.SetPosition(50);
    // The centre is 126 + 50 * 248 / 100 = 250, with 14 on either side, and the thickness of 10 is
    // measured up from the bottom edge at 200.
    EXPECT_EQ(bar.GetThumbRect(), (platform::SRect{236, 190, 264, 200}));
    Frames(2);
    ui.OnLButtonDown(0, 105, 195); // the left arrow lowers the position
    Frames(1);
    EXPECT_EQ(bar.GetPosition(), 48);
    ui.OnLButtonUp(0, 105, 195);
    ui.OnLButtonDown(0, 395, 195);
    // Two frames at 2 positions each take 48 to 52; the wheel notch below then adds the speed of
    // 1.
    Frames(2);
    EXPECT_EQ(bar.GetPosition(), 52);
    ui.OnLButtonUp(0, 395, 195);
    ui.OnMouseWheel(0, -120, 395, 150); // above the bar: the content
    harness.Frame();
    EXPECT_EQ(bar.GetPosition(), 53);
}

TEST_F(ScrollBarTest, TheSelectorStepsThroughItsItemsAndWraps) {
    auto owned = std::make_unique<COptionSelector>(&ui, 300, 300, 500, 330, "Off");
    COptionSelector& selector = Show(std::move(owned));
    selector.AddItem("On");
    selector.AddItem("Auto");
    std::vector<int32_t> seen;
    int32_t selection = -1;
    // A new selector reports its first item once, as a new bar does its position. Reading it here
    // keeps that report out of the loop.
    EXPECT_TRUE(selector.GetSelectionChanged(selection));
    seen.push_back(selection);
    for (int i = 0; i < 3; ++i) {
        ui.OnLButtonDown(0, 400, 310);
        ui.OnLButtonUp(0, 400, 310);
        EXPECT_TRUE(selector.GetSelectionChanged(selection));
        EXPECT_FALSE(selector.GetSelectionChanged(selection));
        seen.push_back(selection);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2, 0}));

    // A double click arrives as a press, a release, a double click and a release.
    ui.OnLButtonDown(0, 400, 310);
    ui.OnLButtonUp(0, 400, 310);
    ui.OnLButtonDblClk(0, 400, 310);
    ui.OnLButtonUp(0, 400, 310);
    // The selection was back at 0 after the wrap, and the whole sequence moves it by one step; if
    // the double click counted as another, this would be 2.
    EXPECT_EQ(selector.GetSelection(), 1);

    // Unlike the bar, which clamps to its last position, the selector goes back to index 0 instead
    // of the last index, 2.
    selector.SetSelection(7);
    EXPECT_EQ(selector.GetSelection(), 0) << "an index past the list selects the first item";
}

TEST_F(ScrollBarTest, TheSelectorShowsTheSelectedText) {
    COptionSelector selector(&ui, 300, 300, 500, 330, "Off");
    selector.AddItem("Everything");
    ASSERT_EQ(selector.GetSurfaceCount(), 1u);
    CInterfaceSurface& surface = *selector.GetSurface(0);
    const std::vector<uint16_t> off = surface.CaptureScaled(200, 30);
    selector.SetSelection(1);
    const std::vector<uint16_t> everything = surface.CaptureScaled(200, 30);
    selector.SetSelection(0);
    // The longer text was drawn in between, so pixels left over from it would make this capture
    // differ from the first.
    EXPECT_EQ(surface.CaptureScaled(200, 30), off) << "the surface is cleared before each text";
    // These two checks keep the equality above from passing merely because nothing is ever drawn.
    EXPECT_NE(everything, off);
    EXPECT_NE(off, std::vector<uint16_t>(off.size(), 0)) << "some text is drawn";

    COptionSelector empty(&ui, 300, 300, 500, 330);
    EXPECT_EQ(empty.GetItemCount(), 1u);
    EXPECT_EQ(empty.GetItem(0), "");
}

} // namespace
