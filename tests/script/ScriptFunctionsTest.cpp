/*
 * Runs script expressions against a small prepared world and checks the text they print, including
 * the answers for dead units and for ids that no object has. The fixture fills the world, one
 * player and two global groups; Evaluate wraps an expression in a WorldScript, compiles and runs
 * it, and hands back the last console line. The engine lives through a whole test, so one
 * evaluation can leave something behind for the next, as the area test shows. The last test checks
 * Random against a second generator seeded alike.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "ScriptWorldFixture.h"
#include "core/IsaacRandom.h"
#include "game/GameFlow.h"
#include "net/GameServerLink.h"
#include "support/LinkNetwork.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MobFile.h"

namespace {

// A small world: units 11 (side 1, at 0,0, 10 of 20 hit points, AI class 4) and 12
// (side 1, at 3,4, dead), lever 40 in state 2, player 0 whose only hero is unit 11,
// in danger and seeing unit 12, alarm 2 raised at (7, 8), sides 0 and 1 allied, 0
// and 2 enemies, water under (5, 5).
class ScriptFunctionTest : public CScriptWorldTest {
protected:
    void SetUp() override {
        CScriptWorldTest::SetUp();
        CUnit* hero = AddUnit(11, 0, 0, 1);
        hero->SetAIClass(4);
        // Sides are bits here: bit 2 is side 2, so IsEnemy answers 1 for side 2 and 0 for side 1.
        // Side 34 also answers 1, since it lies 32 above 2 and meets the same bit.
        hero->SetEnemySides(0b100);
        hero->SetEnemyFilter(0b110);
        CUnit* dead = AddUnit(12, 3, 4, 1, 0);
        dead->SetFlags(dead->GetFlags() | CMapObject::kFlagLooted);
        hero->GetLogic().GetPerceivedObjects().AddTail(dead);
        auto* lever = static_cast<CLeverObject*>(
            world.GetMapObjectManager()->NewInstant(CMapObjectManager::kLever, 40));
        CLeverSetup gate;
        gate.stateCount = 3;
        gate.state = 2;
        lever->Setup(gate);
        world.RegisterObject(lever);

        player = world.GetPlayerManager()->CreatePlayer();
        player->GetParty().AddHero("", "", "")->key = 11;
        player->SetMoney(250);
        player->SetLootItemsCount(3);
        player->GetVariables().Set("seen", 2);
        auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
        // A failed ASSERT leaves SetUp at once and skips the test body, but TearDown still runs.
        // The player has to exist by this point, because TearDown releases it.
        ASSERT_NE(half, nullptr);
        half->SetDangerState(2);
        half->GetVisibleSet().Add(dead);

        world.SetGlobalAlarm(2, {7, 8, 0}, true);
        // Stored relations and script answers use different numbers: relation 0 reads back from
        // GetDiplomacy as 1, relation 2 as -1, and a pair never set, such as 0 and 3, as 0.
        world.GetRelations().SetRelation(0, 1, 0, false);
        world.GetRelations().SetRelation(0, 2, 2, false);
        std::vector<uint16_t> heights(400, 0);
        std::vector<uint8_t> water(400, 0);
        // The map has 20 by 20 cells of half a unit, so cell 10 in both directions begins at
        // coordinate 5. A unit at (5.1, 5.1) stands in it, one at (0, 0) does not.
        water[10 * 20 + 10] = 1;
        world.GetAIMap().SetCells(20, 20, heights, 1.0f);
        world.GetAIMap().SetWaterCells(water);

        Compile("GlobalVars(it:object, empty:group, two:group, n:float)");
        GlobalGroup("two").Add(hero);
        GlobalGroup("two").Add(dead);
    }
    void TearDown() override {
        player->Release();
        CScriptWorldTest::TearDown();
    }
    // Evaluates the expression in a WorldScript and reads what ConsoleFloat wrote.
    std::string Evaluate(const std::string& expression) {
        // Cleared first, so that the last line read below cannot stem from an earlier expression.
        GetConsoleStream().Clear();
        // ASSERT cannot be used in a function that returns a value, so a failed compile is
        // recorded and the method goes on, answering "(none)" if nothing was printed.
        EXPECT_EQ(Engine().CompileText("WorldScript(ConsoleFloat(" + expression + "))", 1), 1)
            << Engine().GetLastError().Text;
        Engine().Run();
        return Lines().empty() ? "(none)" : Lines().back();
    }

    CPlayer* player = nullptr;
};

// Results are compared as printed text, so they must be spelt as ConsoleFloat writes them, such as
// "inf" or "1e+30".
struct SFunctionCase {
    const char* expression;
    const char* result;
};

TEST_F(ScriptFunctionTest, FunctionsAnswerWithNeutralValuesForMissingThings) {
    // Id 99 belongs to no object. It counts as looted, is neither alive nor dead, and lies 1e+30
    // away, which makes a nearness test such as IsLess(..., 7) false. Over an empty group Every is
    // 1 while Any and Sum are 0. Sum(it, two, HP(it)) is 10 + 0, as dead unit 12 adds nothing, and
    // GroupAdd(two, two) stays at 2 because a member counts once.
    const SFunctionCase cases[] = {
        {"IsEqual(2, 2)", "1"},
        {"IsLess(3, 2)", "0"},
        {"IsGreater(3, 2)", "1"},
        {"IsEqualString(\"Ab\", \"Ab\")", "1"},
        {"IsEqualString(\"Ab\", \"ab\")", "0"},
        {"Div(1, 0)", "inf"},
        {"Not(0.5)", "0"},
        {"Every(it, empty, IsEqual(1, 0))", "1"},
        {"Any(it, empty, IsEqual(1, 1))", "0"},
        {"Sum(it, empty, 1)", "0"},
        {"Sum(it, two, 2)", "4"},
        {"Sum(it, two, HP(it))", "10"},
        {"Every(it, two, IsAlive(it))", "0"},
        {"Any(it, two, IsDead(it))", "1"},
        {"Random(0)", "0"},
        {"HP(GetObject(11))", "10"},
        {"MaxHP(GetObject(11))", "20"},
        {"HP(GetObject(99))", "0"},
        {"IsDead(GetObject(12))", "1"},
        {"IsAlive(GetObject(99))", "0"},
        {"IsDead(GetObject(99))", "0"},
        {"DistanceUnitUnit(GetObject(11), GetObject(12))", "5"},
        {"DistanceUnitUnit(GetObject(11), GetObject(99))", "1e+30"},
        {"IsLess(DistanceUnitUnit(GetObject(11), GetObject(99)), 7)", "0"},
        {"DistanceUnitPoint(GetObject(12), 0, 0)", "5"},
        {"GetX(GetObject(12))", "3"},
        {"GetY(GetObject(99))", "0"},
        {"GetFutureY(GetObject(12), 10)", "4"},
        {"GetObjectID(GetObject(12))", "12"},
        {"GetObjectID(GetObjectByID(\"12ab\"))", "12"},
        {"GetObjectID(GetObjectByID(\"ab\"))", "0"},
        {"GetObjectID(GetObjectByID(\" 99999999999\"))", "0"},
        {"GetPlayer(GetObject(11))", "1"},
        {"GetAIClass(GetObject(11))", "4"},
        {"GetAIClass(GetObject(40))", "-1"},
        {"GetLeverState(GetObject(40))", "2"},
        {"GetLeverState(GetObject(11))", "0"},
        {"WasLooted(GetObject(12))", "1"},
        {"WasLooted(GetObject(11))", "0"},
        {"WasLooted(GetObject(99))", "1"},
        {"IsUnitBlocked(GetObject(99))", "0"},
        {"IsUnitVisible(GetObject(12))", "1"},
        {"IsUnitVisible(GetObject(11))", "0"},
        {"IsEnemy(GetObject(11), 2)", "1"},
        {"IsEnemy(GetObject(11), 34)", "1"},
        {"IsEnemy(GetObject(11), 1)", "0"},
        {"IsUnitInWater(GetObject(11))", "0"},
        {"UnitInSquare(GetObject(12), 0, 0, 3, 4)", "1"},
        {"IsInSquare(1, 5, 0, 0, 3, 4)", "0"},
        {"GroupSize(GetPlayerUnits(1))", "2"},
        {"GroupSize(UnitSee(GetObject(11)))", "1"},
        {"GroupSize(GroupSee(two))", "1"},
        {"GroupSize(PlayerSee(0))", "0"},
        {"GroupSize(PlayerSee(5))", "0"},
        {"GroupHas(two, GetObject(12))", "1"},
        {"GroupSize(GroupSub(two, UnitSee(GetObject(11))))", "1"},
        {"GroupSize(GroupCross(two, UnitSee(GetObject(11))))", "1"},
        {"GroupSize(GroupAdd(two, two))", "2"},
        {"GetMercsNumber(0)", "0"},
        {"GetMercsNumber(3)", "0"},
        {"GetMoney(0)", "250"},
        {"GetLootItemsCount(0)", "3"},
        {"GSGetVar(0, \"seen\")", "2"},
        {"GSGetVar(0, \"unset\")", "0"},
        {"IsPlayerInDanger(0)", "1"},
        {"IsPlayerInSafety(0)", "0"},
        {"IsPlayerInDanger(9)", "0"},
        {"HaveItem(9, 1)", "0"},
        {"GetDiplomacy(0, 1)", "1"},
        {"GetDiplomacy(0, 2)", "-1"},
        {"GetDiplomacy(0, 3)", "0"},
        {"GetDiplomacy(0, 40)", "0"},
        {"GetDiplomacy(-1, 1)", "0"},
        {"IsAlarm(2)", "1"},
        {"IsAlarm(1)", "0"},
        {"IsAlarm(5)", "0"},
        {"IsAlarm(-1)", "0"},
        {"AlarmPosX(2)", "7"},
        {"AlarmPosY(2.4)", "8"},
        {"AlarmTime(7)", "0"},
        {"IsCameraPlaying()", "0"},
        {"GetObjectID(GetLeader())", "11"},
        {"GetObjectID(GetUnitOfPlayer(0, 0))", "11"},
        {"GetObjectID(GetUnitOfPlayer(0, 1))", "0"},
        {"GetZValue(100, 100)", "0"},
    };
    for (const SFunctionCase& c : cases) EXPECT_EQ(Evaluate(c.expression), c.result) << c.expression;
}

TEST_F(ScriptFunctionTest, IsInAreaOfANewNumberCreatesAnEmptyArea) {
    EXPECT_EQ(Evaluate("IsInArea(5, 0, 0)"), "0");
    ASSERT_EQ(Engine().Areas.size(), 1u);
    EXPECT_EQ(Engine().Areas[0].Id, 5);
    EXPECT_TRUE(Engine().Areas[0].Shapes.empty());
    // Area 5 becomes a circle of radius 2 round (0, 0) plus a square from (10, 10) to (12, 12).
    // The point (1, 1) is about 1.41 from the centre and inside; (11, 12) lies on the square's
    // edge and still counts.
    Compile("WorldScript(AddRoundToArea(5, 0, 0, 2) AddRectToArea(5, 10, 10, 12, 12))");
    Run();
    EXPECT_EQ(Evaluate("IsInArea(5, 1, 1)"), "1");
    EXPECT_EQ(Evaluate("IsInArea(5.4, 11, 12)"), "1");
    // 4.5 rounds to the even 4, an area of its own.
    EXPECT_EQ(Evaluate("IsInArea(4.5, 11, 12)"), "0");
    // This point is exactly 2 from the centre: the circle leaves out its rim, unlike the square.
    EXPECT_EQ(Evaluate("IsInArea(5, 2, 0)"), "0");
}

TEST_F(ScriptFunctionTest, WaterAndLeaderFollowTheWorld) {
    static_cast<CUnit*>(world.FindObject(11))->SetPosition({5.1f, 5.1f, 0});
    EXPECT_EQ(Evaluate("IsUnitInWater(GetObject(11))"), "1");

    // With the party empty GetLeader finds nobody, until a unit with the id 1000011214 exists. A
    // server link comes before that unit for as long as the link's player is not flagged dead.
    player->GetParty().RemoveHero(11);
    EXPECT_EQ(Evaluate("GetObjectID(GetLeader())"), "0");
    AddUnit(1000011214, 0, 0);
    EXPECT_EQ(Evaluate("IsEqual(GetObjectID(GetLeader()), 1000011214)"), "1");

    CLinkNetwork network;
    CGameServerLink link(0, network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 0, 1, 8888)));
    // Unit 12 is dead in the world, yet it is the leader until the link's own shared flags say
    // dead.
    link.AddPlayer("Host", 12, true);
    world.SetServerLink(&link);
    EXPECT_EQ(Evaluate("GetObjectID(GetLeader())"), "12");
    link.SetSharedFlags(CSharedObject::kFlagDead);
    EXPECT_EQ(Evaluate("IsEqual(GetObjectID(GetLeader()), 1000011214)"), "1");
    // The link is a local object, so the world must let go of it before the test returns.
    world.SetServerLink(nullptr);
}

TEST_F(ScriptFunctionTest, RandomDrawsFromTheSeededGenerator) {
    CIsaacRandom& random = CIsaacRandom::Global();
    std::array<uint32_t, CIsaacRandom::kSize> material{};
    for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<uint32_t>(i * 2654435761u);
    // The generator is global and earlier draws may have moved it on; it has to start from the
    // same state as the fresh one below.
    random.Clear();
    random.SeedWithResults(material);
    CIsaacRandom expected;
    expected.SeedWithResults(material);
    for (int i = 0; i < 20; ++i) {
        // The factor is 1 / 4294967295, so the largest 32-bit draw gives 10 itself and the bound
        // checked below is inclusive.
        const float value =
            static_cast<float>(static_cast<double>(expected.Next()) * 10 * 2.3283064370807974e-10);
        char text[64];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
        // Each evaluation must take exactly one number from the global generator, or the two
        // sequences part from there on.
        const std::string drawn = Evaluate("Random(10)");
        EXPECT_EQ(drawn, text);
        EXPECT_LE(std::stof(drawn), 10.0f);
    }
}

} // namespace
