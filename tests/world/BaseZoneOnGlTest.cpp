// The sample campaign's base drawn by the OpenGL device into a window of a virtual display
// (Mesa's software rasteriser), reached as the party reaches it: the guard captain on the
// shore, and close by the camera in his briefing. The screenshots are kept for a look.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/VariableTable.h"
#include "figures/Figure.h"
#include "game/GameFlow.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "support/SampleGameOnGlTest.h"
#include "ui/ConversationScreen.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

class BaseZoneOnGlTest : public CSampleGameOnGlTest {
protected:
    void SetUp() override {
        CSampleGameOnGlTest::SetUp();
        if (!Ready()) return;
        // The party arrives by the base's second exit, the captain north of it.
        GetGameFlow().GoToZone("bz1g", 1);
        for (int frame = 0; frame < 200 && !conversation; ++frame) {
            game->Frame();
            if (GetInterface3D().GetScreenId() == 3)
                conversation = dynamic_cast<CConversationScreen*>(GetInterface3D().GetTopScreen());
        }
        ASSERT_NE(conversation, nullptr)
            << "screen 3 did not come: screen " << GetInterface3D().GetScreenId();
        // The frames up to the conversation are drawn (without them his face does not show
        // on the shore); of the ten after it only the last two, as the fixture settles.
        for (int frame = 0; frame < 10; ++frame) frame < 8 ? game->Tick() : game->Frame();
        captain = GetWorldClient().GetUnit(NameToObjectId("guard_captain"));
        ASSERT_NE(captain, nullptr);
    }

    // The screen rectangle of the captain's part, empty when it was not drawn.
    platform::SRect PartRect(const char* part) const {
        const CFigure* figure = captain->FindPart(part);
        if (!figure || !(figure->GetFlags() & CFigure::kFlagDrawn)) return {};
        return figure->GetScreenRect();
    }

    // The face's skin as the sun lights it: a warm tan, green and blue falling off alike
    // (the hair, the tunic and its gold trim are other shades).
    static bool IsFaceSkin(uint32_t rgb) {
        const float r = static_cast<float>(rgb >> 16 & 0xFF), g = static_cast<float>(rgb >> 8 & 0xFF),
                    b = static_cast<float>(rgb & 0xFF);
        return r > 110 && g / r > 0.58f && g / r < 0.76f && b / r > 0.46f && b / r < 0.62f;
    }
    static size_t Count(const std::vector<uint32_t>& frame, const platform::SRect& rect,
                        bool (*is)(uint32_t)) {
        size_t n = 0;
        for (int32_t y = std::max(rect.top, 0); y < std::min(rect.bottom, kFrameHeight); ++y)
            for (int32_t x = std::max(rect.left, 0); x < std::min(rect.right, kFrameWidth); ++x)
                n += is(frame[static_cast<size_t>(y * kFrameWidth + x)]);
        return n;
    }
    static int32_t Area(const platform::SRect& r) { return (r.right - r.left) * (r.bottom - r.top); }

    CConversationScreen* conversation = nullptr;
    const CUnit* captain = nullptr;
};

// A person, not a post with a plate on it: on the shore the captain faces the party with
// his face (skin under the hair, seen from before him), his arms hang either side of his
// body and his legs stand under it; in the briefing the camera comes close to him.
TEST_F(BaseZoneOnGlTest, TheGuardCaptainShowsHisFaceAndArmsOnTheShoreAndInHisBriefing) {
    const std::vector<uint32_t> shore = Screen("captain_on_the_shore.bmp");
    ASSERT_TRUE(captain->GetFlags() & ObjectFlag::kDrawn) << "the captain is not in view";
    const platform::SRect body = PartRect("bd"), head = PartRect("hd");
    ASSERT_GT(Area(body), 0) << "his body is not drawn";
    ASSERT_GT(Area(head), 0) << "his head is not drawn";
    EXPECT_LT(head.bottom, (body.top + body.bottom) / 2) << "his head sits on his shoulders";
    EXPECT_GE(Count(shore, head, IsFaceSkin), 4u) << "his face looks at the party";
    const int32_t middle = (body.left + body.right) / 2;
    for (const auto& [part, right] : {std::pair{"rh1", false}, std::pair{"lh1", true}}) {
        const platform::SRect arm = PartRect(part);
        ASSERT_GT(Area(arm), 0) << part << " is not drawn";
        // Facing the camera, his right arm is on the screen's left.
        EXPECT_TRUE(right ? arm.left > middle : arm.right < middle) << part;
        EXPECT_LT(arm.top, body.bottom) << part << " hangs from his shoulder";
    }
    for (const char* leg : {"rl1", "ll1"}) {
        const platform::SRect rect = PartRect(leg);
        ASSERT_GT(Area(rect), 0) << leg << " is not drawn";
        EXPECT_GT(rect.bottom, body.bottom) << leg << " stands under his body";
    }

    // His briefing: the camera flies close to him as he speaks, from his side of the place
    // the party's leader comes to; from any side his head is a head, not an edge.
    const int32_t farHeight = captain->GetScreenRect().bottom - captain->GetScreenRect().top;
    conversation->OnBriefing("sample_lake");
    // The flight steps undrawn, each software-rasterised frame taking about half a second;
    // the last two are drawn.
    for (int frame = 0; frame < 40; ++frame) frame < 38 ? game->Tick() : game->Frame();
    Screen("captain_in_his_briefing.bmp");
    ASSERT_EQ(conversation->GetSpeaker(), captain);
    const platform::SRect near = captain->GetScreenRect();
    EXPECT_GT(near.bottom - near.top, 3 * farHeight) << "the camera stays far";
    const platform::SRect closeHead = PartRect("hd");
    ASSERT_GT(Area(closeHead), 0) << "his head is not drawn close by";
    EXPECT_GT(10 * (closeHead.right - closeHead.left), 6 * (closeHead.bottom - closeHead.top))
        << "his head seen edge-on";
}

} // namespace
