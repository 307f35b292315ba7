// A new game on the sample data set, drawn by the OpenGL device into a window of a
// virtual display (Mesa's software rasteriser): the battle screen's panels over the
// world, read back from the frame and kept as screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/TextFormat.h"
#include "core/VariableTable.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "platform/Clock.h"
#include "render/GraphicsProcessor.h"
#include "render/MmpPicture.h"
#include "render/TextureManager.h"
#include "support/SampleGameOnGlTest.h"
#include "support/ScreenCapture.h"
#include "ui/ActionPanels.h"
#include "ui/BattlePanels.h"
#include "ui/BattleScreen.h"
#include "ui/BattleStatusPanels.h"
#include "ui/FlyingHitPoints.h"
#include "ui/Interface3D.h"
#include "ui/MinimapPanel.h"
#include "ui/PortraitPanel.h"
#include "ui/TargetInfoPanel.h"
#include "world/EntryPoint.h"
#include "world/FramePresentation.h"
#include "world/WorldClient.h"

namespace {

bool Inside(const platform::SRect& rect, int32_t x, int32_t y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

platform::SRect Grown(const platform::SRect& rect, int32_t by) {
    return {rect.left - by, rect.top - by, rect.right + by, rect.bottom + by};
}

class BattleScreenOnGlTest : public CSampleGameOnGlTest {
protected:
    // The tutorial stays on, as a new player's game starts.
    BattleScreenOnGlTest() : CSampleGameOnGlTest(true) {}
    void SetUp() override {
        CSampleGameOnGlTest::SetUp();
        if (!Ready()) return;
        CInterfaceScreen* top = GetInterface3D().GetTopScreen();
        battle = dynamic_cast<CBattleScreen*>(top);
        ASSERT_NE(battle, nullptr) << "screen 1 is not the battle screen, or a screen is over it: "
                                   << (top ? typeid(*top).name() : "none");
    }

    // The world alone, drawn from the state of the frame before.
    std::vector<uint32_t> World(const char* name) {
        EXPECT_TRUE(game->DrawWorldOnly());
        std::vector<uint32_t> pixels = game->ReadBack();
        EXPECT_EQ(pixels.size(), static_cast<size_t>(kFrameWidth * kFrameHeight));
        EXPECT_TRUE(WriteScreenCapture(pixels, kFrameWidth, kFrameHeight, game->Folder().Path(), name));
        return pixels;
    }

    // Every side panel's rectangle, with a margin for edges that blend outwards.
    std::vector<platform::SRect> PanelRects() const {
        const CInterfaceElement* const panels[] = {
            battle->GetNoticePanel(),  battle->GetClockPanel(),     battle->GetModeSelector(),
            battle->GetWeaponPanel(),  battle->GetQuickItemPanel(), battle->GetSpellPanel(),
            battle->GetSkillPanel(),   battle->GetPortraitPanel(),  battle->GetTargetInfoPanel(),
            battle->GetMinimapPanel(),
        };
        std::vector<platform::SRect> rects;
        for (const CInterfaceElement* panel : panels)
            if (panel) rects.push_back(Grown(panel->GetRect(), 4));
        return rects;
    }

    CBattleScreen* battle = nullptr;
};

// The panels draw inside their own rectangles and leave the world showing around them:
// every panel that draws changes its rectangle's pixels against the world alone, and
// (nearly) nothing changes outside the rectangles.
TEST_F(BattleScreenOnGlTest, ANewGameShowsTheBattlePanelsOverTheWorld) {
    const std::vector<uint32_t> world = World("new_game_world.bmp");
    const std::vector<uint32_t> screen = Screen("new_game_battle_screen.bmp");
    ASSERT_EQ(world.size(), screen.size());

    const std::vector<platform::SRect> rects = PanelRects();
    const auto inPanel = [&rects](int32_t x, int32_t y) {
        return std::any_of(rects.begin(), rects.end(),
                           [x, y](const platform::SRect& r) { return Inside(r, x, y); });
    };

    size_t outside = 0, outsideChanged = 0;
    platform::SRect stray{kFrameWidth, kFrameHeight, 0, 0};
    std::vector<uint32_t> worldColours;
    for (int32_t y = 0; y < kFrameHeight; ++y)
        for (int32_t x = 0; x < kFrameWidth; ++x) {
            if (inPanel(x, y)) continue;
            const size_t at = static_cast<size_t>(y * kFrameWidth + x);
            ++outside;
            if (screen[at] != world[at]) {
                ++outsideChanged;
                stray = {std::min(stray.left, x), std::min(stray.top, y), std::max(stray.right, x + 1),
                         std::max(stray.bottom, y + 1)};
            }
            if (worldColours.size() < 64 &&
                std::find(worldColours.begin(), worldColours.end(), world[at]) == worldColours.end())
                worldColours.push_back(world[at]);
        }
    ASSERT_GT(outside, static_cast<size_t>(kFrameWidth * kFrameHeight / 4))
        << "the panels cover most of the window";
    EXPECT_LT(outsideChanged, outside / 50)
        << "of " << outside << " pixels around the panels, within (" << stray.left << ", " << stray.top
        << ")-(" << stray.right << ", " << stray.bottom << ")";
    EXPECT_GE(worldColours.size(), 16u) << "the world around the panels is drawn";

    // The status panels are out from the start of a game; each draws in its own rectangle.
    for (const CInterfaceElement* panel :
         {static_cast<const CInterfaceElement*>(battle->GetNoticePanel()),
          static_cast<const CInterfaceElement*>(battle->GetClockPanel()),
          static_cast<const CInterfaceElement*>(battle->GetModeSelector())}) {
        ASSERT_NE(panel, nullptr);
        const platform::SRect rect = panel->GetRect();
        size_t changed = 0, area = 0;
        for (int32_t y = std::max(rect.top, 0); y < std::min(rect.bottom, kFrameHeight); ++y)
            for (int32_t x = std::max(rect.left, 0); x < std::min(rect.right, kFrameWidth); ++x) {
                const size_t at = static_cast<size_t>(y * kFrameWidth + x);
                ++area;
                changed += screen[at] != world[at];
            }
        EXPECT_GT(changed, area / 10) << typeid(*panel).name() << ": of " << area << " pixels";
    }
}

// A hit number added over the starting hero shows its digits next to the hero: pixels
// change there against the frame before it, and hardly anywhere else in the world (the
// panels move by themselves: the clock's cogs turn). The number drifts and ends by the
// millisecond clock, which stands still here: however long a busy machine takes over a
// frame, the number is drawn at the age it was given (a real second or three gone by,
// on the game's clock, would have taken it away).
TEST_F(BattleScreenOnGlTest, AFlyingNumberShowsItsDigitsOverAVisibleUnit) {
    CWorldClient& client = GetWorldClient();
    const CUnit* hero = client.GetUnit(NameToObjectId("Hero"));
    ASSERT_NE(hero, nullptr);
    ASSERT_TRUE(hero->GetFlags() & ObjectFlag::kDrawn) << "the hero is not in view";
    const platform::SRect heroRect = hero->GetScreenRect();
    platform::CManualClock clock(platform::TimeGetTime());
    const platform::CScopedClock still(clock);
    // Numbers the running game shows by itself (experience for a kill) are taken away,
    // so that none ages between the two frames.
    client.GetFlyingNumbers()->Clear();
    const std::vector<uint32_t> before = Screen("flying_number_before.bmp");
    client.AddFlyingNumber(hero->GetKey(), 1234, 0);
    clock.Advance(CFlyingHitPoints::kLifetime / 3);
    const std::vector<uint32_t> after = Screen("flying_number.bmp");
    ASSERT_EQ(before.size(), after.size());

    // The number rises above the unit and drifts right as it ages.
    const platform::SRect near{heroRect.left - 40, heroRect.top - 90, heroRect.right + 120, heroRect.bottom};
    const std::vector<platform::SRect> panels = PanelRects();
    size_t changed = 0, changedElsewhere = 0, red = 0;
    for (int32_t y = 0; y < kFrameHeight; ++y)
        for (int32_t x = 0; x < kFrameWidth; ++x) {
            const size_t at = static_cast<size_t>(y * kFrameWidth + x);
            if (Difference(after[at], before[at]) < 48) continue;
            if (std::any_of(panels.begin(), panels.end(),
                            [x, y](const platform::SRect& r) { return Inside(r, x, y); }))
                continue;
            const bool isNear = Inside(near, x, y);
            (isNear ? changed : changedElsewhere)++;
            // A party member's number is red: strong red over weak green and blue.
            const int32_t r = after[at] >> 16 & 0xFF, g = after[at] >> 8 & 0xFF, b = after[at] & 0xFF;
            red += isNear && r > 140 && r > g + 60 && r > b + 60;
        }
    const auto& entries = client.GetFlyingNumbers()->GetEntries();
    ASSERT_EQ(
        std::count_if(entries.begin(), entries.end(),
                      [&](const auto& entry) { return entry.key == hero->GetKey() && entry.value == 1234; }),
        1);
    EXPECT_GT(changed, 40u) << "digit pixels near the hero at " << heroRect.left << ", " << heroRect.top;
    EXPECT_GT(red, 20u) << "of " << changed << " changed pixels near the hero, few in the number's red";
    EXPECT_LT(changedElsewhere, changed / 4 + 5);
}

// The unit-information panel names the starting hero (the person name of its key) and
// shows a view of it in its window: taking the unit away darkens the window where the
// view stood.
TEST_F(BattleScreenOnGlTest, TheUnitInformationPanelNamesAndShowsTheSelectedHero) {
    CTargetInfoPanel* panel = battle->GetTargetInfoPanel();
    ASSERT_NE(panel, nullptr);
    const CUnit* hero = GetWorldClient().GetUnit(NameToObjectId("Hero"));
    ASSERT_NE(hero, nullptr);
    ASSERT_EQ(panel->GetShownUnit(), hero);
    ASSERT_FALSE(panel->IsRetracted());
    EXPECT_EQ(panel->GetSelectedName(), "Hero");
    const std::vector<uint32_t> shown = Screen("unit_information.bmp");
    EXPECT_TRUE(panel->DrewUnitView());
    const auto& written = panel->GetWrittenTexts();
    EXPECT_TRUE(std::any_of(written.begin(), written.end(),
                            [](const CTargetInfoPanel::SWrittenText& text) { return text.text == "Hero"; }));

    panel->SetSelectedUnit(nullptr, "");
    panel->SetHoverUnit(nullptr, "");
    const std::vector<uint32_t> empty = Screen("unit_information_empty.bmp");
    ASSERT_EQ(shown.size(), empty.size());
    // The window below the name and above the bars, right of the ruler.
    size_t lit = 0;
    for (int32_t y = 30; y < 185; ++y)
        for (int32_t x = 30; x < 175; ++x) {
            const size_t at = static_cast<size_t>(y * kFrameWidth + x);
            lit += Difference(shown[at], empty[at]) >= 64;
        }
    EXPECT_GT(lit, 400u) << "pixels of the hero's view in the panel's window";
}

// The slide buttons show the sample arrow figure on the arrow's patch of "battle00",
// and the spell icons of the unit-information panel and of the spell panel show their
// pictures, not the white of a missing one.
TEST_F(BattleScreenOnGlTest, SlideArrowsAndSpellIconsShowTheirPictures) {
    CTargetInfoPanel* panel = battle->GetTargetInfoPanel();
    ASSERT_NE(panel, nullptr);
    panel->ShowTab(3);
    const std::vector<uint32_t> frame = Screen("arrows_and_spells.bmp");
    const auto count = [&frame](const platform::SRect& rect, auto&& test) {
        size_t n = 0;
        for (int32_t y = std::max(rect.top, 0); y < std::min(rect.bottom, kFrameHeight); ++y)
            for (int32_t x = std::max(rect.left, 0); x < std::min(rect.right, kFrameWidth); ++x)
                n += test(frame[static_cast<size_t>(y * kFrameWidth + x)]);
        return n;
    };
    // The patch's two colours as the picture's 4-bit channels keep them.
    const auto arrowColoured = [](uint32_t pixel) {
        return Difference(pixel, 0xEECC77u) < 40 || Difference(pixel, 0xFFFFBBu) < 40;
    };
    const struct {
        const char* button;
        platform::SRect rect;
    } buttons[] = {
        {"unit information", {0, 0, 40, 40}},
        {"notices", {380, 0, 420, 35}},
        {"minimap", {765, 0, 800, 40}},
    };
    for (const auto& button : buttons)
        EXPECT_GT(count(button.rect, arrowColoured), 15u) << "the arrow of the " << button.button << " panel";

    const auto white = [](uint32_t pixel) { return Difference(pixel, 0xFFFFFFu) < 24; };
    const int32_t spell = panel->GetSpellCells()[0];
    ASSERT_NE(spell, -1) << "the hero knows no spell";
    const platform::SRect infoIcon{28, 38, 52, 62};
    EXPECT_LT(count(infoIcon, white), 24u * 24 / 4) << "the first spell icon of the unit-information panel";
    // The icon is its own picture, not another cell of the shared texture: the lower
    // half (a tooltip may hang over the upper one) is drawn in the picture's colours.
    const std::string name = FormatChecked("spell%04d.mmp", {spell});
    CTextureManager* textures = GetWorldClient().GetTextureManager();
    ASSERT_NE(textures, nullptr);
    uint32_t size = 0;
    const uint8_t* entry = textures->LookupArchiveEntry(name.c_str(), &size);
    ASSERT_NE(entry, nullptr) << name;
    CMmpPicture picture;
    ASSERT_TRUE(picture.Open({entry, size}, name));
    std::vector<uint32_t> pixels(static_cast<size_t>(picture.GetHeader().width) * picture.GetHeader().height);
    GetGraphicsProcessor().UnpackPicture(pixels, picture.GetLevel(0), pixels.size(),
                                         picture.GetHeader().format == kMmpFormatPNT3);
    textures->CloseFile(const_cast<uint8_t*>(entry));
    std::vector<uint32_t> colours;
    for (size_t k = pixels.size() / 2; k < pixels.size(); ++k)
        if (std::find(colours.begin(), colours.end(), pixels[k] & 0xFFFFFFu) == colours.end())
            colours.push_back(pixels[k] & 0xFFFFFFu);
    size_t drawn = 0, matching = 0;
    for (int32_t y = (infoIcon.top + infoIcon.bottom) / 2; y < infoIcon.bottom; ++y)
        for (int32_t x = infoIcon.left + 1; x < infoIcon.right - 1; ++x) {
            const uint32_t pixel = frame[static_cast<size_t>(y * kFrameWidth + x)];
            ++drawn;
            matching += std::any_of(colours.begin(), colours.end(),
                                    [pixel](uint32_t colour) { return Difference(pixel, colour) < 24; });
        }
    EXPECT_GT(matching, drawn * 3 / 4) << "of the icon's " << drawn << " pixels in the colours of " << name;
    const CInterfaceElement* spells = battle->GetSpellPanel();
    ASSERT_NE(spells, nullptr);
    const platform::SRect spellButton{760, 470, 800, 510};
    EXPECT_LT(count(spellButton, white), 40u * 40 / 4) << "the spell panel's first button";
}

} // namespace
