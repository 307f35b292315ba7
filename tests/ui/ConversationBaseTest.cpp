// The sample campaign's base "bz1g" reached as a player reaches it: a new game in
// "gz1g" leaves by the start zone's second exit; the base opens the conversation screen
// with the guard captain, whose topics its script offers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/VariableTable.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "net/Player.h"
#include "objects/Unit.h"
#include "support/InterfaceHarness.h"
#include "support/UnitDatabases.h"
#include "ui/ConversationScreen.h"
#include "ui/Interface3D.h"
#include "units/UnitDatabase.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

class ConversationBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.StartNewGame();
        // The captain is of the sample's guard type (the new game has loaded its database).
        FillSampleUnits(GetUnitDatabase());
    }
    void TearDown() override { GetUnitDatabase().Clear(); }

    static void Tick(int rounds = 6) {
        for (int i = 0; i < rounds; ++i) {
            GetWorldServer().Segment();
            GetWorldClient().Segment();
        }
    }
    // The party leaves by the exit of the running zone and the zone change runs.
    void LeaveBy(int32_t exit) {
        GetGameFlow().UseExit(exit);
        for (int i = 0; i < 10 && GetGameFlow().GetPendingAction() != CGameFlow::kActionZoneChange; ++i)
            Tick(1);
        ASSERT_EQ(GetGameFlow().GetPendingAction(), CGameFlow::kActionZoneChange);
        GetGameFlow().RunPendingAction();
        Tick();
        harness.Frame();
    }
    static CVariableTable& Variables() { return GetWorldServer().FindPlayer(0)->GetVariables(); }
    static std::string Topic(const char* name) { return std::string("b.guard_captain.") + name; }

    CInterfaceHarness harness;
};

TEST_F(ConversationBaseTest, TheStartZonesSecondExitLeadsToTheBaseWithTheCaptainAndHisTopics) {
    ASSERT_EQ(GetWorldServer().GetZoneName(), "gz1g");
    LeaveBy(1);
    EXPECT_EQ(GetWorldServer().GetZoneName(), "bz1g");
    EXPECT_EQ(GetWorldServer().GetWorldMode(), CGameFlow::kModeBriefing);
    EXPECT_EQ(harness.Manager().GetScreenId(), 3);
    auto* screen = dynamic_cast<CConversationScreen*>(harness.Manager().GetTopScreen());
    ASSERT_NE(screen, nullptr);

    const int32_t captain = NameToObjectId("guard_captain");
    ASSERT_NE(GetWorldServer().GetUnit(captain), nullptr);
    ASSERT_NE(GetWorldClient().GetUnit(captain), nullptr);
    EXPECT_EQ(screen->BuildTopicList(captain),
              (std::vector<std::string>{"sample_lake", "sample_lever_1", "constr_1"}));

    // The party arrives by the base's second exit, out of the first one, which the base
    // would take at once.
    const CParty* party = GetGameFlow().GetPlayerParty();
    ASSERT_TRUE(party && party->GetHeroCount() > 0);
    const CUnit* leader = GetWorldServer().GetUnit(party->GetHero(0).key);
    ASSERT_NE(leader, nullptr);
    const CVector at = leader->GetPosition();
    EXPECT_TRUE(at.x >= 92 && at.x <= 100 && at.y >= 50 && at.y <= 58) << at.x << ", " << at.y;
    EXPECT_LT(at.y, 61.0f) << "the captain stands north of the arrival";
}

// A topic talked about (2) stays closed when the party comes back by the base's first
// exit and the start zone's second; the others are still offered.
TEST_F(ConversationBaseTest, ComingBackOffersOnlyTheTopicsNotTalkedAbout) {
    LeaveBy(1);
    ASSERT_EQ(GetWorldServer().GetZoneName(), "bz1g");
    Variables().Set(Topic("sample_lake"), 2.0f);
    LeaveBy(0);
    ASSERT_EQ(GetWorldServer().GetZoneName(), "gz1g");
    LeaveBy(1);
    ASSERT_EQ(GetWorldServer().GetZoneName(), "bz1g");
    EXPECT_EQ(Variables().Get(Topic("sample_lake")), 2.0f);
    EXPECT_EQ(Variables().Get(Topic("sample_lever_1")), 1.0f);
    EXPECT_EQ(Variables().Get(Topic("constr_1")), 1.0f);
}

} // namespace
