// World and party commands that need a loaded zone: placing objects on the AI map,
// units of scripts, redeploying a player's party, and a zone script that runs a
// lever and a quest over several ticks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../world/HeroFixture.h"
#include "ai/Presence.h"
#include "game/Campaign.h"
#include "game/QuestDatabase.h"
#include "net/PlayerServer.h"
#include "objects/MapObjectKinds.h"

namespace {

// Runs command lists against the zone engine of the base fixture's world, so that a test
// alternates orders and checks. Campaign state and the quest database live outside the fixture,
// hence the resets: a quest or party left behind would show up in the next test.
class ScriptZoneCommandTest : public CHeroFixture {
protected:
    void SetUp() override {
        CHeroFixture::SetUp();
        GetCampaignState().ResetSinglePlayer();
    }
    void TearDown() override {
        GetQuestDatabase().Clear();
        GetCampaignState().ResetSinglePlayer();
        CHeroFixture::TearDown();
    }
    void Compile(const std::string& text) {
        ASSERT_EQ(world.GetZoneScript().CompileText(text, 1), 1) << world.GetZoneScript().GetLastError().Text;
    }
    // Wraps the commands in one WorldScript, compiles it and runs a single tick. Commands that
    // sleep need further Run calls, so the lever and quest test compiles and steps its script
    // itself.
    void Do(const std::string& commands) {
        Compile("WorldScript(" + commands + ")");
        world.GetZoneScript().Run();
    }
    // Obstacles from the ground to far above on every cell of a square around a cell.
    void BlockCells(int32_t column, int32_t row, int32_t reach) {
        // A reach of 1 gives 3 by 3 cells. Cells are half a world unit wide: a unit at 20.25
        // stands at 20.25 / 0.5 = 40.5, the middle of cell 40, which is why the tests pair these
        // two numbers.
        CSpanBuildList spans;
        for (int32_t y = row - reach; y <= row + reach; ++y)
            for (int32_t x = column - reach; x <= column + reach; ++x)
                spans.Append({x, y, 0, 60000, 0, 0, 0, -1});
        ASSERT_TRUE(world.GetAIMap().AddSpanList(7, spans));
    }
    CMapObject* AddBarrel(int32_t key, CVector at) {
        CMobObjectRecord record = ObjectRecord(CMobRecord::kObject, CMapObjectManager::kStuff, key, at);
        record.dynamic = 1;
        return Create(record);
    }
    CLeverObject* AddLever(int32_t key, CVector at) {
        CMobLeverRecord record;
        record.creationKey = CMapObjectManager::kLever;
        record.key = key;
        record.position = at;
        record.stateCount = 3;
        // The cast gives null if the world made another kind of object, which the tests check
        // before using the lever.
        return dynamic_cast<CLeverObject*>(Create(record));
    }
};

TEST_F(ScriptZoneCommandTest, SetCPPushesABoxedInUnitToTheNearestReachablePoint) {
    CUnit* unit = AddMonster(60, {20.25f, 20.25f, 0});
    ASSERT_NE(unit, nullptr);
    CMapObject* barrel = AddBarrel(70, {10, 10, 0});
    ASSERT_NE(barrel, nullptr);
    CAIMap& map = world.GetAIMap();
    BlockCells(40, 40, 1);
    // Proves the starting point: if the unit could still leave its cell, a later push would show
    // nothing.
    ASSERT_FALSE(map.HasExitFromCell(*unit));

    // The command names only the barrel. It lands at 20.75, in row 41, right beside the unit's
    // cell, and the unit has to give way as a side effect.
    Do("SetCP(GetObject(70), 20.25, 20.75, 0)");
    EXPECT_EQ(barrel->GetPosition().x, 20.25f);
    EXPECT_EQ(barrel->GetPosition().y, 20.75f);
    const CVector at = unit->GetPosition();
    EXPECT_TRUE(at.x != 20.25f || at.y != 20.25f) << "the unit was pushed";
    EXPECT_TRUE(map.HasExitFromCell(*unit)) << at.x << ", " << at.y;
    // Cells 39 to 41 are blocked, so the nearest free centres are those of cells 38 and 42, at
    // 19.25 and 21.25. Both lie exactly 1.0 from 20.25, which gives the bound.
    EXPECT_LE(std::max(std::fabs(at.x - 20.25f), std::fabs(at.y - 20.25f)), 1.0f) << "the nearest free cells";
    EXPECT_TRUE(map.GetObjectGrid().Contains(unit));

    // A unit far from the object stays, boxed in or not.
    CUnit* far = AddMonster(61, {40.25f, 40.25f, 0});
    BlockCells(80, 80, 1);
    const CVector farAt = far->GetPosition();
    // Unit 61 is boxed in like the first one, but the barrel lands about ten units away on each
    // axis, so distance alone must spare it.
    Do("SetCP(GetObject(70), 30, 30, 0)");
    EXPECT_EQ(far->GetPosition().x, farAt.x);
    EXPECT_EQ(far->GetPosition().y, farAt.y);
}

TEST_F(ScriptZoneCommandTest, ALeverSwitchPushesABoxedInUnitNextToItsPlace) {
    CUnit* unit = AddMonster(60, {20.25f, 20.25f, 0});
    ASSERT_NE(unit, nullptr);
    CLeverObject* lever = AddLever(40, {20.5f, 20.25f, 0});
    ASSERT_NE(lever, nullptr);
    BlockCells(40, 40, 1);
    ASSERT_FALSE(world.GetAIMap().HasExitFromCell(*unit));
    // The lever stays where it is, a quarter of a unit from the unit's centre; the change of state
    // alone has to set off the push.
    Do("SwitchLeverState(GetObject(40), 1)");
    EXPECT_EQ(lever->GetState(), 1);
    const CVector at = unit->GetPosition();
    EXPECT_TRUE(world.GetAIMap().HasExitFromCell(*unit));
    EXPECT_LE(std::max(std::fabs(at.x - 20.25f), std::fabs(at.y - 20.25f)), 1.0f) << at.x << ", " << at.y;
}

TEST_F(ScriptZoneCommandTest, SetCPAndSetCPFastMoveUnitsThroughTheGrid) {
    CUnit* unit = AddMonster(60, {20.25f, 20.25f, 0});
    ASSERT_NE(unit, nullptr);
    // The unit stops where it is put (within its cell).
    Do("SetCP(GetObject(60), 25.25, 22.25, 0)");
    EXPECT_NEAR(unit->GetPosition().x, 25.25f, 0.01f);
    EXPECT_NEAR(unit->GetPosition().y, 22.25f, 0.01f);
    EXPECT_TRUE(world.GetAIMap().GetObjectGrid().Contains(unit));

    // A place off the grid leaves it where it was.
    const CVector at = unit->GetPosition();
    Do("SetCP(GetObject(60), -40, -40, 0)");
    EXPECT_EQ(unit->GetPosition().x, at.x);
    EXPECT_EQ(unit->GetPosition().y, at.y);

    Do("SetCPFast(GetObject(60), 26.25, 22.25, 0)");
    EXPECT_NEAR(unit->GetPosition().x, 26.25f, 0.01f);
    EXPECT_TRUE(world.GetAIMap().GetObjectGrid().Contains(unit));
    // Checked after the fast move because the flag must end up set, whatever the move does with it
    // on the way.
    EXPECT_TRUE(world.GetAIMap().GetSectorGraphFlag()) << "the flag is set again";
}

TEST_F(ScriptZoneCommandTest, UnitsOfScriptsComeAndGo) {
    Do("AddUnitToServer(\"Zed\", \"Hero\", \"Zed\", 20, 22, 0)");
    // The key of a scripted unit comes from its name, so the test can find it without asking the
    // script.
    CUnit* zed = world.GetUnit(NameToObjectId("Zed"));
    ASSERT_NE(zed, nullptr);
    // A unit added by a script belongs to no player, unlike the heroes of a party.
    EXPECT_EQ(zed->GetOwnerPlayer(), nullptr);
    EXPECT_NEAR(zed->GetPosition().x, 20.0f, 0.01f);
    Do("RemoveUnitFromServer(GetObjectByName(\"Zed\"))");
    EXPECT_EQ(world.GetUnit(NameToObjectId("Zed")), nullptr);

    AddBarrel(70, {10, 10, 0});
    // The same key is removed twice in one script; the repeat must end just as a single removal
    // does.
    Do("RemoveObjectFromServer(GetObject(70)) RemoveObjectFromServer(GetObject(70))");
    EXPECT_EQ(world.FindObject(70), nullptr);
}

TEST_F(ScriptZoneCommandTest, RedeployPartyPlacesTheHeroesAgain) {
    CPlayer* player = AddPlayer(1);
    AddHeroes(player->GetParty(), {"Ann"});
    // The party gets its hero before the player enters, since entering is what places the heroes
    // in the world.
    world.EnterPlayer(*player, nullptr, false);
    const int32_t key = player->GetParty().GetHero(0).key;
    ASSERT_NE(world.GetUnit(key), nullptr);
    auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
    ASSERT_NE(half, nullptr);
    // A negative countdown serves as a marker: finding it above zero afterwards shows that
    // redeploying started it anew.
    half->SetPartyResendCountdown(-5);
    player->GetParty().money = 77;

    // Only player 1 was added, so the second call names nobody and must leave the first result
    // alone.
    Do("RedeployParty(1) RedeployParty(4)");
    // Looked up again by key, because redeploying may replace the unit and a pointer from before
    // could be stale.
    CUnit* hero = world.GetUnit(key);
    ASSERT_NE(hero, nullptr) << "placed again";
    EXPECT_EQ(hero->GetOwnerPlayer(), player);
    EXPECT_EQ(player->GetParty().GetHeroCount(), 1u);
    EXPECT_EQ(half->GetViewPoint().z, -1313.0f);
    EXPECT_GT(half->GetPartyResendCountdown(), 0) << "the whole party went to the client";
    // The party went through the campaign roster.
    EXPECT_EQ(GetCampaignState().FindPartyByName("")->money, 77u);
    EXPECT_EQ(player->GetParty().money, 77u);
    player->Release();
}

TEST_F(ScriptZoneCommandTest, AZoneScriptRunsALeverAndAQuestOverSeveralTicks) {
    CQuestRecord quest;
    quest.name = "gate";
    quest.exp = 40;
    // The quest must be in the database before the script runs, as QuestComplete refers to it by
    // name only.
    GetQuestDatabase().AddQuest(quest);
    CPlayer* player = world.GetPlayerManager()->CreatePlayer();
    AddHeroes(player->GetParty(), {"Ann"});
    world.EnterPlayer(*player, nullptr, false);
    const int32_t key = player->GetParty().GetHero(0).key;
    ASSERT_NE(world.GetUnit(key), nullptr);
    CLeverObject* lever = AddLever(40, {30, 30, 0});
    ASSERT_NE(lever, nullptr);
    CMapObject* barrel = AddBarrel(70, {10, 10, 0});

    // The script keeps its place between ticks. The barrel moves in the first Run, Sleep(2) still
    // holds the lever at 0 after the second, and SleepUntil keeps the quest and the variable back
    // until the lever reads 1.
    Compile("WorldScript(\n"
            "  SetCP(GetObject(70), 12, 14, 0)\n"
            "  Sleep(2)\n"
            "  SwitchLeverStateEx(GetObject(40), -1, 1)\n"
            "  SleepUntil(IsEqual(GetLeverState(GetObject(40)), 1))\n"
            "  QuestComplete(0, \"gate\")\n"
            "  GSSetVar(0, \"gate.done\", 1)\n"
            ")");
    CScript& zone = world.GetZoneScript();
    zone.Run();
    EXPECT_EQ(barrel->GetPosition().x, 12.0f);
    EXPECT_EQ(lever->GetState(), 0);
    zone.Run();
    EXPECT_EQ(lever->GetState(), 0) << "still asleep";
    // Three more ticks cover the rest of the sleep and the wait; the checks after them do not fix
    // the exact tick of each command.
    for (int i = 0; i < 3; ++i) zone.Run();
    EXPECT_EQ(lever->GetState(), 1);
    EXPECT_EQ(player->GetVariables().Get("gate.done"), 1.0f);
    auto* part = dynamic_cast<CUnitServer*>(world.GetUnit(key)->GetUnitPart());
    ASSERT_NE(part, nullptr);
    // Experience has to rise both in the live unit and in the party's own record of the hero. Only
    // a gain is asked for, not the full 40 of the quest.
    EXPECT_GT(part->GetStats().experience, 0.0f);
    EXPECT_GT(player->GetParty().GetHero(0).stats.experience, 0.0f);
    player->Release();
}

} // namespace
