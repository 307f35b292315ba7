/*
 * Checks the statistics panel from its stored rows to the pixels it draws. Named values go in
 * through SetValue, Attach ties the panel to an interface manager whose screen size scales its
 * rectangle, and Show creates or drops the surface. Refresh redraws a shown panel, but not until
 * more than 500 ms have passed since the last drawing. A manual clock supplies the time, so the
 * tests decide when that limit is crossed.
 */
#include "ui/StatisticsPanel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"

using namespace platform;

namespace {

class StatisticsPanelTest : public ::testing::Test {
protected:
    // At 800 x 600 one interface unit is one pixel, so the tests can use the same numbers for
    // both.
    void SetUp() override { manager.SetScreenSize(800, 600); }

    // Pixels of the panel's surface in a rectangle that are not black.
    size_t LitPixels(const SRect& rect) const {
        const CGfxSurface* surface = panel.GetSurface()->GetSurface();
        size_t lit = 0;
        // The right and bottom edges are exclusive, so rectangles that meet share no pixels.
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x)
                lit += surface->GetPixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) != 0;
        return lit;
    }

    // The order of these members matters: the clock must exist before the scoped clock that refers
    // to it, and the manager must outlive the panel attached to it.
    CManualClock clock;
    CScopedClock scopedClock{clock};
    CInterface3D manager;
    CStatisticsPanel panel;
};

TEST_F(StatisticsPanelTest, RowsSortByNameInByteOrder) {
    for (const char* name : {"num trias", "World Time", "last", "FPS", "Last Event"})
        panel.SetValue(name, "1");
    // Setting a name again replaces its value; the list below still has five rows.
    panel.SetValue("num trias", "12");
    std::vector<std::string> names;
    for (const auto& row : panel.GetRows()) names.push_back(row.first);
    // Capitals sort before small letters, which puts "World Time" ahead of "last".
    EXPECT_EQ(names, (std::vector<std::string>{"FPS", "Last Event", "World Time", "last", "num trias"}));
    EXPECT_EQ(*panel.GetValue("num trias"), "12");
    EXPECT_TRUE(panel.Remove("World Time"));
    EXPECT_FALSE(panel.Remove("World Time"));
    EXPECT_EQ(panel.GetValue("World Time"), nullptr);
}

TEST_F(StatisticsPanelTest, RectanglesAreScaledAndClamped) {
    struct SCase {
        int32_t screenWidth, screenHeight;
        SRect asked;       // interface space
        SRect pixels;      // screen pixels
        SRect surfaceRect; // back in interface space
    };
    // The minimum of 100 x 15 applies to pixels, after scaling. On the 400 x 300 screen 20 x 20
    // units become 10 x 10 pixels, are raised to 100 x 15, and read back as 200 x 30 units.
    const SCase cases[] = {
        {800, 600, {10, 10, 290, 290}, {10, 10, 290, 290}, {10, 10, 290, 290}},
        {800, 600, {10, 10, 20, 15}, {10, 10, 110, 25}, {10, 10, 110, 25}}, // 10 x 5 units: 100 x 15
        {1600, 1200, {10, 10, 290, 290}, {20, 20, 580, 580}, {10, 10, 290, 290}},
        {800, 600, {0, 0, 5000, 5000}, {0, 0, 800, 600}, {0, 0, 800, 600}}, // at most the screen
        {400, 300, {0, 0, 20, 20}, {0, 0, 100, 15}, {0, 0, 200, 30}},
    };
    for (const SCase& c : cases) {
        // The size is set before SetRect, which converts with the screen size of that moment.
        manager.SetScreenSize(c.screenWidth, c.screenHeight);
        panel.Attach(&manager);
        panel.SetRect(c.asked);
        EXPECT_EQ(panel.GetRect(), c.pixels) << c.screenWidth << " " << c.asked.right;
        EXPECT_EQ(panel.GetSurfaceRect(), c.surfaceRect) << c.screenWidth << " " << c.asked.right;
    }
}

TEST_F(StatisticsPanelTest, DefaultPanelDrawsEighteenRowsOfText) {
    panel.Attach(&manager);
    ASSERT_NE(panel.GetFont(), nullptr) << "fonts-liberation is needed for the panel's text";
    EXPECT_FALSE(panel.IsShown());
    EXPECT_EQ(panel.GetSurface(), nullptr);
    // Starting at 100 keeps the numbers at three digits, so byte order is also numeric order.
    for (int i = 0; i < 25; ++i) panel.SetValue("row " + std::to_string(100 + i), std::to_string(i));
    panel.Show(true);
    ASSERT_NE(panel.GetSurface(), nullptr);
    const CGfxSurface* surface = panel.GetSurface()->GetSurface();
    EXPECT_EQ(surface->Width(), 280u);
    EXPECT_EQ(surface->Height(), 280u);
    // 280 pixels hold 18 whole rows of 15, so seven of the 25 values are not drawn.
    EXPECT_EQ(panel.DrawnRows(), 18u);
    // Names in the left half, values in the right, one row every 15 pixels; nothing below row 18.
    EXPECT_GT(LitPixels({0, 0, 140, 15}), 20u);
    EXPECT_GT(LitPixels({140, 0, 280, 15}), 5u);
    // Row 18 starts at 17 · 15 = 255.
    EXPECT_GT(LitPixels({0, 255, 140, 270}), 20u);
    EXPECT_EQ(LitPixels({0, 272, 280, 280}), 0u);
    // The text is white over its dark shadow.
    bool white = false;
    for (uint32_t y = 0; y < 15 && !white; ++y)
        for (uint32_t x = 0; x < 140 && !white; ++x) white = surface->GetPixel(x, y) == 0xFFFF;
    EXPECT_TRUE(white);

    panel.Show(false);
    EXPECT_EQ(panel.GetSurface(), nullptr);
    panel.Release();
    EXPECT_EQ(panel.GetFont(), nullptr);
}

TEST_F(StatisticsPanelTest, ValuesRedrawAtMostTwiceASecond) {
    panel.Attach(&manager);
    panel.SetValue("FPS", "10");
    panel.Show(true);
    ASSERT_EQ(panel.RedrawCount(), 1u);
    // A copy of the bytes, since a later redraw may change the surface itself.
    const std::vector<uint8_t> before(panel.GetSurface()->GetSurface()->Bits().begin(),
                                      panel.GetSurface()->GetSurface()->Bits().end());
    for (int frame = 0; frame < 20; ++frame) {
        panel.SetValue("FPS", std::to_string(900 + frame));
        // Twenty steps of 25 ms end exactly on the limit, with a new value set at each step.
        clock.Advance(25);
        panel.Refresh();
    }
    EXPECT_EQ(panel.RedrawCount(), 1u); // 500 ms exactly is not yet more than 500
    const std::vector<uint8_t> same(panel.GetSurface()->GetSurface()->Bits().begin(),
                                    panel.GetSurface()->GetSurface()->Bits().end());
    EXPECT_EQ(same, before);
    // 501 ms have now passed, so the next Refresh draws the latest value.
    clock.Advance(1);
    panel.Refresh();
    EXPECT_EQ(panel.RedrawCount(), 2u);
    const std::vector<uint8_t> after(panel.GetSurface()->GetSurface()->Bits().begin(),
                                     panel.GetSurface()->GetSurface()->Bits().end());
    EXPECT_NE(after, before);
    // Moving a shown panel shows it again at the new size.
    panel.SetRect({0, 0, 400, 100});
    EXPECT_TRUE(panel.IsShown());
    EXPECT_EQ(panel.GetSurface()->GetSurface()->Width(), 400u);
}

} // namespace
