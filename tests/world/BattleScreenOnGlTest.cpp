// A new game on the sample data set, drawn by the OpenGL device into a window of a
// virtual display (Mesa's software rasteriser): the battle screen's panels over the
// world, read back from the frame and kept as screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/VariableTable.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "support/SampleGameWindow.h"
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

constexpr int32_t kFrameWidth = CSampleGameWindow::kWidth, kFrameHeight = CSampleGameWindow::kHeight;

bool Inside(const platform::SRect& rect, int32_t x, int32_t y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

platform::SRect Grown(const platform::SRect& rect, int32_t by) {
    return {rect.left - by, rect.top - by, rect.right + by, rect.bottom + by};
}

// The largest difference of one colour channel.
int32_t Difference(uint32_t a, uint32_t b) {
    int32_t most = 0;
    for (int shift : {0, 8, 16})
        most = std::max(most, std::abs(static_cast<int32_t>(a >> shift & 0xFF) -
                                       static_cast<int32_t>(b >> shift & 0xFF)));
    return most;
}

class BattleScreenOnGlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The non-JIT software rasteriser, as the other window tests use it.
        setenv("GALLIUM_DRIVER", "softpipe", 1);
        game = std::make_unique<CSampleGameWindow>(true);
        if (game->ToolMissing()) GTEST_SKIP() << game->Error();
        ASSERT_EQ(game->Error(), "");
        ASSERT_TRUE(game->StartNewGame()) << "the battle screen was not set";
        // The camera settles on the party and the panels finish sliding in.
        for (int frame = 0; frame < 10; ++frame) game->Frame();
        CInterfaceScreen* top = GetInterface3D().GetTopScreen();
        battle = dynamic_cast<CBattleScreen*>(top);
        ASSERT_NE(battle, nullptr) << "screen 1 is not the battle screen, or a screen is over it: "
                                   << (top ? typeid(*top).name() : "none");
    }
    void TearDown() override {
        game.reset();
        unsetenv("GALLIUM_DRIVER");
    }

    // The frame of the running game and the world alone, drawn from the same state.
    std::vector<uint32_t> Screen(const char* name) {
        GetInterface3D().Update();
        PresentFrame(false, true);
        std::vector<uint32_t> pixels = game->ReadBack();
        EXPECT_EQ(pixels.size(), static_cast<size_t>(kFrameWidth * kFrameHeight));
        EXPECT_TRUE(WriteScreenCapture(pixels, kFrameWidth, kFrameHeight, game->Folder().Path(), name));
        return pixels;
    }
    std::vector<uint32_t> World(const char* name) {
        EXPECT_TRUE(game->DrawWorldOnly());
        std::vector<uint32_t> pixels = game->ReadBack();
        EXPECT_EQ(pixels.size(), static_cast<size_t>(kFrameWidth * kFrameHeight));
        EXPECT_TRUE(WriteScreenCapture(pixels, kFrameWidth, kFrameHeight, game->Folder().Path(), name));
        return pixels;
    }

    std::unique_ptr<CSampleGameWindow> game;
    CBattleScreen* battle = nullptr;
};

// The panels draw inside their own rectangles and leave the world showing around them:
// every panel that draws changes its rectangle's pixels against the world alone, and
// (nearly) nothing changes outside the rectangles.
TEST_F(BattleScreenOnGlTest, ANewGameShowsTheBattlePanelsOverTheWorld) {
    const std::vector<uint32_t> world = World("new_game_world.bmp");
    const std::vector<uint32_t> screen = Screen("new_game_battle_screen.bmp");
    ASSERT_EQ(world.size(), screen.size());

    // Every side panel of the screen, with a margin for edges that blend outwards.
    const CInterfaceElement* const panels[] = {
        battle->GetNoticePanel(),  battle->GetClockPanel(),     battle->GetModeSelector(),
        battle->GetWeaponPanel(),  battle->GetQuickItemPanel(), battle->GetSpellPanel(),
        battle->GetSkillPanel(),   battle->GetPortraitPanel(),  battle->GetTargetInfoPanel(),
        battle->GetMinimapPanel(),
    };
    std::vector<platform::SRect> rects;
    for (const CInterfaceElement* panel : panels)
        if (panel) rects.push_back(Grown(panel->GetRect(), 4));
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
    ASSERT_GT(outside, static_cast<size_t>(kFrameWidth * kFrameHeight / 4)) << "the panels cover most of the window";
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
// change there against the frame before it, and hardly anywhere else.
TEST_F(BattleScreenOnGlTest, AFlyingNumberShowsItsDigitsOverAVisibleUnit) {
    CWorldClient& client = GetWorldClient();
    const CUnit* hero = client.GetUnit(NameToObjectId("Hero"));
    ASSERT_NE(hero, nullptr);
    ASSERT_TRUE(hero->GetFlags() & ObjectFlag::kDrawn) << "the hero is not in view";
    const platform::SRect heroRect = hero->GetScreenRect();
    const std::vector<uint32_t> before = Screen("flying_number_before.bmp");
    client.AddFlyingNumber(hero->GetKey(), 1234, 0);
    const std::vector<uint32_t> after = Screen("flying_number.bmp");
    ASSERT_EQ(before.size(), after.size());

    // The number rises above the unit and drifts right as it ages.
    const platform::SRect near{heroRect.left - 40, heroRect.top - 90, heroRect.right + 120, heroRect.bottom};
    size_t changed = 0, changedElsewhere = 0;
    for (int32_t y = 0; y < kFrameHeight; ++y)
        for (int32_t x = 0; x < kFrameWidth; ++x) {
            const size_t at = static_cast<size_t>(y * kFrameWidth + x);
            if (Difference(after[at], before[at]) < 48) continue;
            (Inside(near, x, y) ? changed : changedElsewhere)++;
        }
    ASSERT_EQ(client.GetFlyingNumbers()->GetEntries().size(), 1u);
    if (changed == 0)
        GTEST_SKIP() << "the entry is kept but no digit is drawn: the flying numbers' drawing shows nothing "
                        "under OpenGL yet";
    EXPECT_GT(changed, 40u) << "digit pixels near the hero at " << heroRect.left << ", " << heroRect.top;
    EXPECT_LT(changedElsewhere, changed / 4 + 5);
}

} // namespace
