// The camp drawn by the OpenGL device into a window of a virtual display (Mesa's
// software rasteriser), reached through the game flow on the sample data set, read back
// from the frame and kept as a screenshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "game/GameFlow.h"
#include "support/SampleGameOnGlTest.h"
#include "ui/CampScreen.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/FramePresentation.h"

namespace {

class CampScreenOnGlTest : public CSampleGameOnGlTest {
protected:
    void SetUp() override {
        CSampleGameOnGlTest::SetUp();
        if (!Ready()) return;
        // The party, settled in the zone, is withdrawn. The frames up to the camp go undrawn
        // (a drawn one takes about half a second); the five after it are drawn.
        GetGameFlow().SendWithdrawParty(5);
        for (int frame = 0; frame < 80 && !camp; ++frame) {
            game->Tick();
            if (GetInterface3D().GetScreenId() == 5)
                camp = dynamic_cast<CCampScreen*>(GetInterface3D().GetBottomScreen());
        }
        ASSERT_NE(camp, nullptr) << "screen 5 did not come: screen " << GetInterface3D().GetScreenId();
        ASSERT_TRUE(camp->IsBuilt());
        for (int frame = 0; frame < 5; ++frame) game->Frame();
    }

    // Pixels of the rectangle within 40 of the colour in every channel.
    static size_t CountNear(const std::vector<uint32_t>& frame, const platform::SRect& rect,
                            uint32_t colour) {
        size_t n = 0;
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x)
                n += Difference(frame[static_cast<size_t>(y * kFrameWidth + x)], colour) < 40;
        return n;
    }

    CCampScreen* camp = nullptr;
};

// The equipment mode: the lit button of mode 0, the dimmed ones of mode 1 and of leaving,
// the party's strip of cells at the bottom, the paper doll's body in the middle and the
// slot view's cells in the side column, the hero's model in its skin rather than flat
// white; no accept button without a trader.
TEST_F(CampScreenOnGlTest, TheCampFrameShowsItsButtonsStripAndPaperDoll) {
    ASSERT_EQ(camp->GetMode(), CCampScreen::kWeaponsMode);
    const std::vector<uint32_t> frame = Screen("camp_frame.bmp");
    ASSERT_EQ(frame.size(), static_cast<size_t>(kFrameWidth * kFrameHeight));

    const struct {
        const char* part;
        platform::SRect rect;
        uint32_t colour;
        size_t least;
    } shown[] = {
        {"weapons mode button", {623, 433, 657, 457}, 0xB08850u, 300},
        {"skills mode button, dimmed", {623, 463, 657, 487}, 0x343C60u, 300},
        {"party strip cells", {50, 500, 750, 600}, 0x8A7552u, 5000},
        {"paper doll body", {340, 210, 460, 360}, 0x5C5040u, 2000},
        {"leave button, dimmed", {743, 463, 777, 487}, 0x773B33u, 300},
        {"slot view cells, left column", {25, 432, 175, 468}, 0x335555u, 2700},
        {"hero's tunic", {352, 190, 448, 290}, 0xA0502Cu, 1800},
    };
    for (const auto& part : shown)
        EXPECT_GE(CountNear(frame, part.rect, part.colour), part.least) << part.part;
    EXPECT_LT(CountNear(frame, {340, 120, 460, 460}, 0xFFFFFFu), 200u) << "the hero's model drawn flat white";
    EXPECT_LT(CountNear(frame, {12, 450, 52, 490}, 0x50B050u), 20u)
        << "the accept button shows without a trader";
}

} // namespace
