// The camp reached through the real game flow on the sample data set: the party is
// withdrawn to the camp from the start zone and redeployed into it again.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "app/Settings.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "objects/Unit.h"
#include "support/SampleGameWindow.h"
#include "ui/BattleScreen.h"
#include "ui/CampHeroes.h"
#include "ui/CampScreen.h"
#include "ui/ConstructionPanels.h"
#include "ui/HeroPanels.h"
#include "ui/Interface3D.h"
#include "ui/TradePanels.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

constexpr int32_t kFlowEscapeKey = 27, kFlowEscapeScan = 0x01;
constexpr int kFlowMaxFrames = 80;

// Frames until the interface shows the screen id with a screen of that type at the bottom.
template <class Screen> Screen* FrameUntilScreen(CSampleGameWindow& game, int32_t id) {
    for (int frame = 0; frame < kFlowMaxFrames; ++frame) {
        game.Frame();
        if (GetInterface3D().GetScreenId() != id) continue;
        if (auto* screen = dynamic_cast<Screen*>(GetInterface3D().GetBottomScreen())) return screen;
    }
    return nullptr;
}

TEST(CampFlowTest, WithdrawingToTheCampShowsThePartyAndEscapeRedeploysIt) {
    CSampleGameWindow game(false);
    if (game.ToolMissing()) GTEST_SKIP() << game.Error();
    ASSERT_EQ(game.Error(), "");
    GetSettings().showTutorial = 0;
    ASSERT_TRUE(game.StartNewGame()) << "the battle screen was not set";
    ASSERT_EQ(GetWorldServer().GetZoneName(), "gz1g");
    // The party settles in the zone (its record reaches the client) before it is withdrawn.
    CParty* party = GetGameFlow().GetPlayerParty();
    for (int frame = 0; frame < 10 || (frame < kFlowMaxFrames && party && party->GetHeroCount() == 0); ++frame) {
        game.Frame();
        party = GetGameFlow().GetPlayerParty();
    }
    ASSERT_NE(party, nullptr);
    ASSERT_GT(party->GetHeroCount(), 0u);
    const std::string firstHero = party->GetHero(0).heroName;

    GetGameFlow().SendWithdrawParty(5);
    CCampScreen* camp = FrameUntilScreen<CCampScreen>(game, 5);
    ASSERT_NE(camp, nullptr) << "screen 5 did not come: screen " << GetInterface3D().GetScreenId();
    ASSERT_TRUE(camp->IsBuilt()) << "the camp built nothing for the party";
    EXPECT_FALSE(camp->HasLeft());
    // No trader in the start zone: the camp opens on the heroes' equipment.
    EXPECT_EQ(camp->GetMode(), CCampScreen::kWeaponsMode);

    CParty* campParty = GetGameFlow().GetPlayerParty();
    ASSERT_NE(campParty, nullptr);
    ASSERT_NE(camp->GetHeroes(), nullptr);
    EXPECT_EQ(camp->GetHeroes()->GetModelCount(), campParty->GetHeroCount());
    ASSERT_NE(camp->GetSelectedHero(), nullptr);
    EXPECT_EQ(camp->GetSelectedHero()->heroName, firstHero);
    CUnit* model = camp->GetHeroModel(0);
    ASSERT_NE(model, nullptr) << "the first hero has no model in the client world";
    EXPECT_EQ(model->GetKey(), camp->GetSelectedHero()->key + CCampHeroes::kModelKeyOffset);
    EXPECT_EQ(GetWorldClient().GetUnit(model->GetKey()), model);
    EXPECT_EQ(camp->GetStatsPanel()->GetHeroName().empty(), false);
    for (int frame = 0; frame < 5; ++frame) game.Frame();
    ASSERT_EQ(GetInterface3D().GetBottomScreen(), camp) << "the camp went away on its own";

    GetInterface3D().OnKeyDown(kFlowEscapeKey, 1, kFlowEscapeScan);
    EXPECT_TRUE(camp->HasLeft());
    CBattleScreen* battle = FrameUntilScreen<CBattleScreen>(game, 1);
    ASSERT_NE(battle, nullptr) << "screen 1 did not come back: screen " << GetInterface3D().GetScreenId();
    EXPECT_EQ(GetWorldServer().GetZoneName(), "gz1g");
    // The camp's models left the client world; the hero stands in the zone again.
    const CParty* back = GetGameFlow().GetPlayerParty();
    ASSERT_NE(back, nullptr);
    ASSERT_GT(back->GetHeroCount(), 0u);
    EXPECT_EQ(GetWorldClient().GetUnit(back->GetHero(0).key + CCampHeroes::kModelKeyOffset), nullptr);
    for (int frame = 0; frame < 10 && !GetWorldClient().GetUnit(back->GetHero(0).key); ++frame) game.Frame();
    EXPECT_NE(GetWorldClient().GetUnit(back->GetHero(0).key), nullptr) << "the hero was not redeployed";
}

} // namespace
