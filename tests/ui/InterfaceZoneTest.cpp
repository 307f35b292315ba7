#include "ui/InterfaceZone.h"
#include "app/PathSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "platform/Clock.h"
#include "platform/PixelPacking.h"
#include "support/InterfaceHarness.h"
#include "support/RecordingScreen.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/KeyBindings.h"
#include "ui/TextLabel.h"
#include "ui/TextManager.h"
#include "world/BaseWorld.h"

using namespace platform;

namespace {

struct SPoint {
    int32_t x, y;
};

// A zone built from a rectangle or polygon points, with an offset and an enabled flag.
struct SZoneCase {
    const char* name;
    std::optional<SRect> rect;
    std::vector<SPoint> polygon;
    SPoint offset;
    bool disable;
    std::vector<SPoint> inside;
    std::vector<SPoint> outside;
};

TEST(InterfaceZoneTest, HitTestsRectanglesPolygonsOffsetsAndDisabledZones) {
    const SZoneCase cases[] = {
        {"rectangle edges",
         SRect{0, 0, 100, 50},
         {},
         {0, 0},
         false,
         {{0, 0}, {99, 49}},
         {{100, 0}, {0, 50}, {-1, 0}}},
        {"offset", SRect{0, 0, 100, 50}, {}, {10, 0}, false, {{105, 10}, {10, 0}}, {{5, 10}, {110, 10}}},
        {"clockwise triangle",
         {},
         {{0, 0}, {100, 0}, {0, 100}},
         {0, 0},
         false,
         {{10, 10}, {0, 0}, {49, 50}},
         {{90, 90}, {60, 60}}},
        {"anticlockwise triangle",
         {},
         {{0, 0}, {0, 100}, {100, 0}},
         {0, 0},
         false,
         {},
         {{10, 10}, {1, 1}, {90, 90}}},
        {"two points stay disabled", {}, {{0, 0}, {100, 100}}, {0, 0}, false, {}, {{10, 10}, {50, 50}}},
        {"disabled rectangle", SRect{0, 0, 100, 50}, {}, {0, 0}, true, {}, {{0, 0}, {50, 25}}},
        {"disabled triangle", {}, {{0, 0}, {100, 0}, {0, 100}}, {0, 0}, true, {}, {{10, 10}}},
    };
    for (const SZoneCase& c : cases) {
        CInterfaceZone zone;
        EXPECT_FALSE(zone.HitTest(0, 0)) << c.name << ": a new zone is disabled";
        if (c.rect) {
            EXPECT_TRUE(zone.SetRect(c.rect->left, c.rect->top, c.rect->right, c.rect->bottom));
        }
        for (SPoint p : c.polygon) zone.AddPolygonPoint(p.x, p.y);
        zone.SetOffset(c.offset.x, c.offset.y);
        if (c.disable) zone.SetEnabled(false);
        for (SPoint p : c.inside) EXPECT_TRUE(zone.HitTest(p.x, p.y)) << c.name << " " << p.x << "," << p.y;
        for (SPoint p : c.outside) EXPECT_FALSE(zone.HitTest(p.x, p.y)) << c.name << " " << p.x << "," << p.y;
    }

    // The polygon's bounding rectangle grows with its points; SetRect drops the polygon
    // and Reset disables the zone but keeps the rectangle.
    CInterfaceZone zone;
    zone.AddPolygonPoint(50, 40);
    zone.AddPolygonPoint(10, 80);
    zone.AddPolygonPoint(90, 20);
    EXPECT_EQ(zone.GetRect(), (SRect{10, 20, 90, 80}));
    EXPECT_TRUE(zone.IsEnabled());
    EXPECT_FALSE(zone.IsRect());
    zone.SetRect(0, 0, 10, 10);
    EXPECT_TRUE(zone.GetPoints().empty());
    zone.Reset();
    EXPECT_FALSE(zone.HitTest(5, 5));
    EXPECT_EQ(zone.GetRect(), (SRect{0, 0, 10, 10}));
    // Far-off points do not overflow into a hit.
    CInterfaceZone huge;
    huge.AddPolygonPoint(-2000000000, -2000000000);
    huge.AddPolygonPoint(2000000000, -2000000000);
    huge.AddPolygonPoint(-2000000000, 2000000000);
    EXPECT_TRUE(huge.HitTest(0, 0));
    EXPECT_FALSE(huge.HitTest(1999999999, 1999999999));
}

// Tooltips on the headless game interface: the wait is counted by the renderer's frames.
class InterfaceTooltipTest : public testing::Test {
protected:
    void SetUp() override {
        GetSettings().toolTipTime = 0.5f;
        // Frames are drawn only while a screen is on the stack; the first one's time runs
        // from the renderer's start.
        manager.ActivateScreen(std::make_unique<CRecordingScreen>(&manager, events));
        harness.Frame(125);
        zone.SetOwner(&manager);
        zone.SetRect(0, 0, 100, 50);
    }
    // One frame of 125 ms, then the zone's hover step with the pointer at (x, y).
    int32_t Frame(int32_t x, int32_t y) {
        harness.Frame(125);
        zone.UpdateTooltip(x, y);
        return zone.GetTooltip()->GetState();
    }

    CTempDir dir;
    std::vector<std::string> events;
    CInterfaceHarness harness;
    CInterface3D& manager = harness.Manager();
    CInterfaceZone zone;
};

TEST_F(InterfaceTooltipTest, ShowsAfterTheWaitEvenWhenThePointerLeftEarly) {
    zone.SetTooltipText("Title\nBody", 1, 0);
    // Resting on the zone: waiting for four frames (0.5 s), shown at the fifth, then kept.
    std::vector<int32_t> states;
    for (int i = 0; i < 7; ++i) states.push_back(Frame(10, 10));
    EXPECT_EQ(states, (std::vector<int32_t>{1, 1, 1, 1, 2, 4, 4}));
    EXPECT_TRUE(zone.IsTooltipShown());
    // Leaving removes it at once.
    EXPECT_EQ(Frame(200, 200), CTextLabel::kIdle);
    EXPECT_EQ(zone.GetTooltip()->GetSurface(), nullptr);

    // Leaving while it still waits does not cancel it: it is shown once the time has
    // passed and removed at the next step.
    states.clear();
    states.push_back(Frame(10, 10));
    for (int i = 0; i < 5; ++i) states.push_back(Frame(300, 300));
    EXPECT_EQ(states, (std::vector<int32_t>{1, 1, 1, 1, 2, 0}));
    EXPECT_FALSE(zone.IsTooltipShown());

    // A tooltip time of 0 turns tooltips off.
    GetSettings().toolTipTime = 0;
    EXPECT_EQ(Frame(10, 10), CTextLabel::kIdle);
}

TEST_F(InterfaceTooltipTest, TheBoxIsMeasuredColouredAndKeptOnTheScreen) {
    zone.SetRect(0, 0, 800, 600);
    zone.SetTooltipText("  Title \nBody text\n", 1, 0);
    CTextLabel& label = *zone.GetTooltip();
    EXPECT_EQ(label.GetLines(), (std::vector<std::string>{"Title", "Body text", ""}));
    const int32_t lineHeight = manager.GetTextExtent("Body text", 0).cy;
    EXPECT_EQ(label.GetLineHeight(), lineHeight);
    EXPECT_EQ(label.GetHeight(), 3 * lineHeight + 8); // the empty last line counts
    EXPECT_EQ(label.GetWidth(), manager.GetTextExtent("Body text", 0).cx + 12);

    // Near the bottom right corner the box opens above and left of the pointer.
    for (int i = 0; i < 6; ++i) Frame(790, 590);
    ASSERT_EQ(label.GetState(), CTextLabel::kShown);
    const SRect box = label.GetBox();
    EXPECT_EQ(box.right, 800);
    EXPECT_EQ(box.bottom, 590);
    EXPECT_EQ(box.Width(), label.GetWidth());
    EXPECT_GE(box.left, 0);

    // The title line in orange, the body in beige, on dark brown inside an orange frame.
    CInterfaceSurface& surface = *label.GetSurface();
    const SPixelFormatInfo format = DescribePixelFormat(surface.GetSurface()->Format());
    auto packed = [&](uint32_t colour) {
        return PackArgb(format, 0xFF000000u | (colour & 0xFF) << 16 | (colour & 0xFF00) | colour >> 16);
    };
    auto count = [&](int32_t top, int32_t bottom, uint32_t colour) {
        size_t n = 0;
        for (int32_t y = top; y < bottom; ++y)
            for (int32_t x = 1; x + 1 < surface.GetWidth(); ++x)
                n += surface.GetSurface()->GetPixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y)) ==
                     packed(colour);
        return n;
    };
    const int32_t line = lineHeight; // 800 x 600: interface units are pixels
    EXPECT_EQ(surface.GetSurface()->GetPixel(0, 0), packed(CTextLabel::kTitleColour));
    EXPECT_GT(count(4, 4 + line, CTextLabel::kTitleColour), 10u);
    EXPECT_EQ(count(4, 4 + line, CTextLabel::kTextColour), 0u);
    EXPECT_GT(count(4 + line, 4 + 2 * line, CTextLabel::kTextColour), 10u);
    EXPECT_EQ(count(4 + line, 4 + 2 * line, CTextLabel::kTitleColour), 0u);
    EXPECT_GT(count(1, surface.GetHeight() - 1, CTextLabel::kBackgroundColour), 100u);

    // A longer text keeps the box's size.
    label.SetText("A much longer body text than before\nand more");
    EXPECT_EQ(label.GetBox(), box);
    EXPECT_EQ(surface.GetWidth(), box.Width());
}

TEST_F(InterfaceTooltipTest, KeyNamesWidenTheBoxOnlyWhenAKeyIsBound) {
    // F7 (scan 0x41) bound to action 7, nothing bound to action 9.
    const CKeyBindingArray savedBindings = KeyBindings;
    KeyBindings.fill(0);
    KeyBindings[0x41] = 7;
    const std::string keyName = FindKeyRecord(0x41)->displayName;
    zone.SetTooltipText("Go", 1, 9); // an action without a key
    for (int i = 0; i < 6; ++i) Frame(10, 10);
    EXPECT_FALSE(zone.GetTooltip()->GetKeyName());
    EXPECT_EQ(zone.GetTooltip()->GetBox().Width(), zone.GetTooltip()->GetWidth());

    zone.SetTooltipText("Go", 1, 7);
    for (int i = 0; i < 6; ++i) Frame(10, 10);
    EXPECT_EQ(zone.GetTooltip()->GetKeyName(), keyName);
    EXPECT_EQ(zone.GetTooltip()->GetKeyWidth(), manager.GetTextExtent("Go  ( " + keyName + " )", 0).cx + 12);
    EXPECT_EQ(zone.GetTooltip()->GetBox().Width(), zone.GetTooltip()->GetKeyWidth());
    KeyBindings = savedBindings;
}

TEST_F(InterfaceTooltipTest, TooltipTextsComeFromTheTextStore) {
    CResWriter()
        .Add("tip 7", "Open the gate\nIt creaks.")
        .Add("tip 9", "Climb#section after the body\nnot shown")
        .WriteTo(dir / "texts.res");
    CTextManager texts;
    ASSERT_TRUE(texts.AddArchive((dir / "texts.res").string()));
    zone.SetTooltip(7, 1, 0, &texts);
    EXPECT_EQ(zone.GetTooltip()->GetLines(), (std::vector<std::string>{"Open the gate", "It creaks."}));
    zone.SetTooltip(9, 1, 0, &texts);
    EXPECT_EQ(zone.GetTooltip()->GetLines(), std::vector<std::string>{"Climb"}) << "a '#' ends the tip";
    zone.SetTooltip(8, 1, 0, &texts); // missing: the entry's name
    EXPECT_EQ(zone.GetTooltip()->GetLines(), (std::vector<std::string>{"tip 8"}));
    zone.SetTooltip(0, 3, 5, &texts);
    EXPECT_TRUE(zone.GetTooltip()->GetLines().empty());
    EXPECT_EQ(zone.GetTooltip()->GetTitleLines(), 1);
    EXPECT_EQ(zone.GetTooltip()->GetKeyAction(), 0);
    // A label without text never shows.
    EXPECT_EQ(Frame(10, 10), CTextLabel::kIdle);
    zone.SetTooltipLines("ignored"); // nothing is measured again for an empty label
    EXPECT_EQ(zone.GetTooltip()->GetHeight(), 0);
}

} // namespace
