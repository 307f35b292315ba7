/*
 * Stages small scenes in the server world and checks spell delivery, looting, the global alarm,
 * briefings, mercenary variables and zone exits. The tests build on CHeroFixture, which supplies
 * the world and the helpers that add players, heroes and monsters. A scene is set up through these
 * helpers, one or more world methods are called, and the outcome is read back from the world, the
 * player or the unit. The quest tests also use a shared quest database, filled before each test
 * and cleared after it. Where debug output matters, a sink collects it in a local vector and is
 * removed before that vector goes away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "HeroFixture.h"
#include "core/VariableTable.h"
#include "game/QuestDatabase.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "net/PlayerServer.h"
#include "objects/ObjectParts.h"
#include "platform/DebugOutput.h"

namespace {

using SpellDeliveryTest = CHeroFixture;
using LootTest = CHeroFixture;
using GlobalAlarmTest = CHeroFixture;
using BriefingTest = CHeroFixture;

// Flag bit read on both caster and target after a cast. The hostile spell test clears it first, so
// that a set bit comes from the cast itself.
constexpr uint32_t kProvoked = 0x80000u;

// The units stand 1, 3 and about 28 away from the target point. With a reach of 6 two of them
// qualify, so the spell's limit of three is not filled.
TEST_F(SpellDeliveryTest, AnAreaSpellTakesNoMoreTargetsThanItFinds) {
    CUnit* near = AddMonster(701, {20, 21, 0});
    CUnit* far = AddMonster(702, {23, 20, 0});
    AddMonster(703, {40, 40, 0});
    CSpell* spell = MakeSpell(0, 3, 6.0f);
    Cast(spell, nullptr, {20, 20, 0}, nullptr, {20, 20, 0});
    const std::vector<CBaseObject*> targets = CastTargets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], near) << "the candidate nearest the target point first";
    EXPECT_EQ(targets[1], far);
    const auto* first = static_cast<CSpellCast*>(world.GetSpellsInFlight()[0].Get());
    // A created unit stands where its clients see it: its point as the wire carries it.
    const CVector at = near->GetPosition();
    EXPECT_NEAR(at.x, 20, 0.01f);
    // The aim is compared exactly with the position read back from the unit, not with 20, because
    // the position is only near the value asked for.
    EXPECT_EQ(first->GetAim().x, at.x);
    EXPECT_EQ(first->GetAim().z, world.GetSurfaceHeight(at.x, at.y) + 0.3f);
}

// The two unknown monsters stand 2 and about 1.4 from the target point, inside the reach of 8, and
// the limit of 4 would admit them. Their absence from the player's visible set is what keeps them
// out.
TEST_F(SpellDeliveryTest, APlayersAreaSpellHitsOnlyWhatThePlayerKnows) {
    CPlayer* player = AddPlayer(1);
    auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
    ASSERT_NE(half, nullptr);
    CUnit* caster = AddMonster(700, {20, 20, 0});
    CUnit* known = AddMonster(701, {21, 20, 0});
    AddMonster(702, {20, 22, 0});
    AddMonster(703, {19, 19, 0});
    caster->SetParty(player);
    half->GetVisibleSet().Add(known);
    CSpell* spell = MakeSpell(0, 4, 8.0f);
    Cast(spell, caster, {}, nullptr, {20, 20, 0});
    EXPECT_EQ(CastTargets(), std::vector<CBaseObject*>{known});
}

TEST_F(SpellDeliveryTest, SomeKindsAreNotDeliveredAndCastersActOnlyInPlayZones) {
    CUnit* target = AddMonster(701, {20, 21, 0});
    for (uint32_t kind : {21u, 27u, 36u}) {
        Cast(MakeSpell(kind, 1, 0), nullptr, {20, 20, 0}, target, {});
        EXPECT_EQ(world.GetSpellsInFlightCount(), 0u) << kind;
    }
    CUnit* caster = AddMonster(700, {20, 20, 0});
    // The same mode stops the cast that has a caster and lets through the one that has none, so
    // the two casts differ in nothing but the caster.
    world.SetWorldMode(3);
    Cast(MakeSpell(0, 1, 0), caster, {}, target, {});
    EXPECT_EQ(world.GetSpellsInFlightCount(), 0u);
    Cast(MakeSpell(0, 1, 0), nullptr, {20, 20, 0}, target, {});
    EXPECT_EQ(world.GetSpellsInFlightCount(), 1u) << "a spell of no caster is always delivered";
}

TEST_F(SpellDeliveryTest, AHostileSpellMakesTheTargetsSideAnEnemyUnlessAllied) {
    const struct {
        uint32_t kind;
        bool allied;
        bool provoked;
    } cases[] = {{19, false, true}, {38, false, true}, {0, false, false}, {19, true, false}};
    // Keys run on across the rows, 700 and 701, then 702 and 703, because nothing here removes the
    // units of earlier rows.
    int32_t key = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        world.GetRelations().Reset();
        if (c.allied) world.GetRelations().SetRelation(2, 1, 0, false);
        CUnit* caster = AddMonster(key++, {20, 20, 0}, 1);
        CUnit* target = AddMonster(key++, {22, 20, 0}, 2);
        target->SetEnemySides(0);
        target->SetFlags(target->GetFlags() & ~kProvoked);
        caster->SetFlags(caster->GetFlags() & ~kProvoked);
        Cast(MakeSpell(c.kind, 1, 0), caster, {}, target, {});
        // Enemy sides form a bit mask indexed by side: the caster is on side 1, so its bit is 1 <<
        // 1 = 2.
        EXPECT_EQ((target->GetEnemySides() & 2u) != 0, c.provoked);
        EXPECT_EQ((target->GetFlags() & kProvoked) != 0, c.provoked);
        EXPECT_EQ((caster->GetFlags() & kProvoked) != 0, c.provoked);
        // The attacker does not follow the provoked column: the allied row of kind 19 still
        // expects the caster here, and only kind 0 leaves no attacker.
        EXPECT_EQ(target->GetLogic().GetAttacker(), c.kind == 0 ? nullptr : caster);
    }
}

TEST_F(LootTest, ALootRecordPaysOnceForAnyPlayer) {
    CPlayer* player = AddPlayer(1);
    CUnit* corpse = AddMonster(701, {20, 20, 0});
    corpse->SetFlags(corpse->GetFlags() | 0x20000000u);
    CItem* ring = world.CreateItemByName("gold ring");
    ASSERT_NE(ring, nullptr);
    CBaseObject* const items[] = {ring};
    world.AddLootRecord(701, player, 40, items);
    EXPECT_TRUE(world.HasLootFor(701, -1));
    EXPECT_TRUE(world.HasLootFor(701, 123456)) << "a record of no player is anyone's";
    EXPECT_FALSE(world.HasLootFor(702, -1));
    // The 99 put in beforehand must be gone afterwards, which shows that CollectLootObjects
    // replaces the contents instead of appending.
    std::vector<int32_t> holders{99};
    world.CollectLootObjects(5, holders);
    EXPECT_EQ(holders, std::vector<int32_t>{701});

    EXPECT_TRUE(world.LootObject(corpse, player));
    EXPECT_EQ(player->GetMoney(), 40);
    EXPECT_EQ(player->GetItems().GetCount(), 1u);
    EXPECT_FALSE(world.LootObject(corpse, player));
    EXPECT_EQ(player->GetMoney(), 40);
    EXPECT_FALSE(world.LootObject(corpse, nullptr));
}

TEST_F(LootTest, LootAllEmptiesAndRemovesTheDeadOnly) {
    CPlayer* player = AddPlayer(0);
    CUnit* dead = AddMonster(701, {20, 20, 0});
    CUnit* living = AddMonster(702, {22, 20, 0});
    dead->AddCarriedItem(world.CreateItemByName("gold ring"));
    living->AddCarriedItem(world.CreateItemByName("gold ring"));
    dead->SetDownFlag(true);
    world.LootAll();
    EXPECT_EQ(world.FindObject(701), nullptr);
    EXPECT_EQ(world.FindObject(702), living);
    EXPECT_EQ(living->GetCarriedItemCount(), 1u);
    EXPECT_EQ(player->GetItems().GetCount(), 1u);
    // A living member of a party is never looted.
    living->SetParty(player);
    EXPECT_FALSE(world.LootObject(living, player));
}

TEST_F(GlobalAlarmTest, ARaisedLevelStaysUntilForced) {
    CUnit* guard = AddMonster(701, {20, 20, 0});
    // The guard is deactivated first, so that the check below can tell whether the alarm woke it.
    world.DeactivateObject(701);
    world.SetTickCounter(100);
    world.SetGlobalAlarm(2, {1, 2, 0}, false);
    EXPECT_EQ(world.GetAlarm(2)->active, 1);
    EXPECT_EQ(world.GetAlarm(2)->tick, 100);
    // A unit without behaviour records takes no new behaviour, and no behaviour that
    // stays active wakes it.
    EXPECT_EQ(guard->GetLogic().GetAlarmLevel(), 0);
    EXPECT_FALSE(world.IsObjectActive(701));

    world.SetTickCounter(200);
    // Level 2 is already active, so an unforced call changes neither tick nor position: 100 and 1
    // remain. The forced call after it replaces them with 200 and 5.
    world.SetGlobalAlarm(2, {5, 6, 0}, false);
    EXPECT_EQ(world.GetAlarm(2)->tick, 100);
    EXPECT_EQ(world.GetAlarm(2)->x, 1);
    world.SetGlobalAlarm(2, {5, 6, 0}, true);
    EXPECT_EQ(world.GetAlarm(2)->tick, 200);
    EXPECT_EQ(world.GetAlarm(2)->x, 5);

    world.SetGlobalAlarm(4, {0, 0, 0}, false);
    // Forcing level 0 switches off levels 1 to 4, among them 2 and 4 raised above, while level 0
    // takes the new position into its own record.
    world.SetGlobalAlarm(0, {7, 8, 0}, true);
    for (int32_t level = 1; level < 5; ++level) EXPECT_EQ(world.GetAlarm(level)->active, 0) << level;
    EXPECT_EQ(world.GetAlarm(0)->x, 7);
    // Levels run from 0 to 4. Level 5 has no record, even after a forced call, and asking for it
    // gives null.
    world.SetGlobalAlarm(5, {}, true);
    EXPECT_EQ(world.GetAlarm(5), nullptr);
}

// Provides one quest outcome, q1, and a player who has already entered the world with a hero to
// receive it. The base SetUp has to run first, since the world and AddPlayer come from it, and the
// base TearDown runs last.
class BriefingRewardTest : public CHeroFixture {
protected:
    void SetUp() override {
        CHeroFixture::SetUp();
        CBriefingRecord outcome;
        outcome.name = "q1";
        outcome.exp = 50;
        outcome.money = 120;
        outcome.giveItems = {"gold ring"};
        outcome.giveQuests = {"raised"};
        outcome.completeQuests = {"set"};
        GetQuestDatabase().AddBriefing(outcome);
        player = AddPlayer(1);
        AddHeroes(player->GetParty(), {"Ann"});
        world.EnterPlayer(*player, nullptr, false);
        // Starts above what the quest gives, so that a plain overwrite would show as a lower
        // value.
        player->GetVariables().Set("raised", 3.0f);
    }
    void TearDown() override {
        GetQuestDatabase().Clear();
        CHeroFixture::TearDown();
    }
    float Variable(std::string_view name) const { return player->GetVariables().Get(name); }

    CPlayer* player = nullptr;
};

TEST_F(BriefingRewardTest, ThreePartsPayTheQuestAndEveryTextRunsTheScript) {
    world.CompleteBriefing(1, "b.brief.q1");
    EXPECT_EQ(player->GetMoney(), 120);
    EXPECT_EQ(player->GetItems().GetCount(), 1u);
    EXPECT_EQ(Variable("raised"), 3.0f) << "raising never lowers";
    EXPECT_EQ(Variable("set"), 2.0f);
    auto* unit = world.GetUnit(player->GetParty().GetHero(0).key);
    EXPECT_GT(static_cast<CUnitServer*>(unit->GetUnitPart())->GetStats().experience, 0.0f);

    world.CompleteBriefing(1, "brief.q1");
    EXPECT_EQ(player->GetMoney(), 120) << "two parts name no quest";
    // The text is placed between quotes in a generated script, which sets the variable of that
    // name to 2 and then calls the zone's hook. A quote inside the text would therefore end the
    // literal early.
    EXPECT_EQ(CWorldServer::MakeBriefingScript(1, "brief.q1"),
              "WorldScript( GSSetVar( 1,\"brief.q1\",2 ) #OnBriefingComplete( 1, \"brief.q1\" ) )");
}

// The briefing's variable is set whether or not the zone defines the script its end
// calls; a zone that defines it in its first text has it called. Defined in a later text,
// its name carries that text's prefix and the briefing's own text cannot call it.
TEST_F(BriefingRewardTest, TheBriefingsVariableIsSetWhetherOrNotTheZoneDefinesItsEndScript) {
    const std::string hook =
        "Script #OnBriefingComplete(p:float, n:string)(if() then(GSSetVar(p, \"hooked\", 1)))";
    const struct {
        const char* label;
        std::vector<std::string> texts;
        float hooked;
    } cases[] = {
        {"no zone script", {}, 0.0f},
        {"a zone script without it", {"GlobalVars(Heroes:group)"}, 0.0f},
        {"defined in the first text", {hook}, 1.0f},
        {"defined in a later text", {"GlobalVars(Heroes:group)", hook}, 0.0f},
    };
    for (const auto& entry : cases) {
        CScript& script = world.GetZoneScript();
        script.Clear();
        for (const std::string& text : entry.texts) ASSERT_EQ(script.CompileText(text, 1), 1) << entry.label;
        // The same player serves every row, so without this reset a value left by an earlier row
        // could be taken for this row's result.
        player->GetVariables().Set("b.brief.q1", 0.0f);
        player->GetVariables().Set("hooked", 0.0f);
        std::vector<std::string> lines;
        // The sink holds a reference to this row's vector, so it must be removed before the vector
        // goes out of scope.
        platform::SetDebugSink([&](std::string_view text) { lines.emplace_back(text); });
        world.CompleteBriefing(1, "b.brief.q1");
        platform::SetDebugSink(nullptr);
        for (int i = 0; i < 3; ++i) script.Run();
        EXPECT_EQ(Variable("b.brief.q1"), 2.0f) << entry.label;
        EXPECT_EQ(Variable("hooked"), entry.hooked) << entry.label;
        for (const std::string& line : lines) EXPECT_EQ(line.find("Script error"), std::string::npos) << line;
    }
}

TEST_F(BriefingRewardTest, ATextThatCouldLeaveTheScriptLiteralIsRefused) {
    std::vector<std::string> lines;
    platform::SetDebugSink([&](std::string_view text) { lines.emplace_back(text); });
    // The first text closes the quote and adds a second GSSetVar; the other two carry control
    // characters. The last has exactly q1 as its third part, so money staying at 0 shows that a
    // refused text pays no quest either.
    for (std::string_view text : {"b.x.q1\" ) GSSetVar( 1,\"evil\",9", "b.x.q1\n", "b.\x01.q1"}) {
        world.CompleteBriefing(1, text);
        EXPECT_EQ(player->GetMoney(), 0) << text;
    }
    platform::SetDebugSink(nullptr);
    EXPECT_EQ(Variable("evil"), 0.0f);
    EXPECT_EQ(lines.size(), 3u);
}

// One mercenary slot's variables before and after the update.
struct SMercenaryCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits or underscores.
    const char* what;
    bool inParty;
    // Leaves out the mercenary, whom inParty adds on top. It can be at most 3, the number of names
    // the test has.
    int heroes;
    float a, n8, n10;
    // N1, N2, N3, N8, N9, N10, N11, A afterwards.
    float expected[8];
};

void PrintTo(const SMercenaryCase& c, std::ostream* out) {
    *out << c.what;
}

class MercenaryTableTest : public CHeroFixture, public ::testing::WithParamInterface<SMercenaryCase> {};

// Seeds the slot's variables, updates once and compares all eight. PartyFull and OfferedAgain both
// start with A at 2 and N8 and N10 at 0; with three heroes N9 becomes 1, with one hero N3 does.
TEST_P(MercenaryTableTest, TheSlotVariablesFollowTheTable) {
    const SMercenaryCase& c = GetParam();
    CPlayer* player = AddPlayer(1);
    CParty& party = player->GetParty();
    const char* names[] = {"Ann", "Bob", "Cid"};
    for (int i = 0; i < c.heroes; ++i) AddHeroes(party, {names[i]});
    if (c.inParty) party.AddHero("merc3", "Hero", "merc3");
    world.EnterPlayer(*player, nullptr, false);
    CVariableTable& v = player->GetVariables();
    v.Set("amerc_3", c.a);
    v.Set("b.merc3.n8_3", c.n8);
    v.Set("b.merc3.n10_3", c.n10);
    for (const char* n : {"n1", "n2", "n3", "n9"}) v.Set(std::string("b.merc3.") + n + "_3", 0.5f);
    world.UpdateMercenaryVariables();
    // Kept in the order of the expected array, because the loop pairs the two by index.
    const char* names8[] = {"b.merc3.n1_3", "b.merc3.n2_3",  "b.merc3.n3_3",  "b.merc3.n8_3",
                            "b.merc3.n9_3", "b.merc3.n10_3", "b.merc3.n11_3", "amerc_3"};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(v.Get(names8[i]), c.expected[i]) << names8[i];
}

// 0.5 marks a variable the row leaves as it was.
INSTANTIATE_TEST_SUITE_P(
    Rows, MercenaryTableTest,
    ::testing::Values(SMercenaryCase{"HiredAndDismissed", true, 1, 2, 0.5f, 1, {0, 0, 0, 0, 0, 1, 0, 2}},
                      SMercenaryCase{"HiredElsewhere", true, 1, 2, 0.5f, 0, {0, 0, 0, 0, 0, 0, 0, 2}},
                      SMercenaryCase{"NotHiredDismissed", false, 1, 2, 0.5f, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
                      SMercenaryCase{"Declined", false, 1, 2, 1, 0, {0, 0, 0, 1, 0, 0, 0, 2}},
                      SMercenaryCase{"PartyFull", false, 3, 2, 0, 0, {0, 0, 0, 0, 1, 0, 0, 2}},
                      SMercenaryCase{"OfferedAgain", false, 1, 2, 0, 0, {0, 0, 1, 0, 0, 0, 0, 2}},
                      SMercenaryCase{"FirstOffer", false, 1, 1, 0, 0, {1, 0, 0, 0, 0, 0, 0, 1}},
                      SMercenaryCase{"NeverMet", false, 1, 0, 0, 0, {0.5f, 0.5f, 0.5f, 0, 0.5f, 0, 1, 0}}),
    [](const ::testing::TestParamInfo<SMercenaryCase>& info) { return std::string(info.param.what); });

TEST_F(BriefingTest, HiringBriefingsAddAndRemoveTheMercenary) {
    CPlayer* player = AddPlayer(1);
    AddHeroes(player->GetParty(), {"Ann"});
    const int32_t merc = NameToObjectId("merc3");
    // The name is matched without regard to case. N1 hires the mercenary and puts amerc_3 at 2; n2
    // below removes him again.
    world.ApplyBriefingMercenaries(*player, "B.MERC3.N1_3");
    EXPECT_NE(player->GetParty().FindHero(merc), nullptr);
    EXPECT_EQ(player->GetVariables().Get("amerc_3"), 2.0f);
    world.ApplyBriefingMercenaries(*player, "b.merc3.n2_3");
    EXPECT_EQ(player->GetParty().FindHero(merc), nullptr);
}

TEST_F(BriefingTest, ZoneExitsWithoutATargetAreDroppedAndWrongEntrancesReported) {
    std::vector<std::string> lines;
    platform::SetDebugSink([&](std::string_view text) { lines.emplace_back(text); });
    CZoneExitRecord wrong, empty, nowhere;
    wrong.targetZone = "forest";
    wrong.targetEntrance = -1;
    nowhere.targetZone = "None";
    nowhere.targetEntrance = -1;
    // Three records go in and two stay: the one left at its defaults is dropped and the others
    // keep their order. Index 1 is then the "None" exit, and 2 is past the end.
    world.SetZoneExits({wrong, empty, nowhere});
    platform::SetDebugSink(nullptr);
    ASSERT_EQ(world.GetZoneExits().size(), 2u);
    EXPECT_EQ(world.GetZoneExits()[0].entrance, -1);
    // The exit to a named zone with entrance -1 is reported although it is kept; "None" with the
    // same -1 adds no line.
    EXPECT_EQ(lines, std::vector<std::string>{"Wrong entrance number in zone exits data\n"});
    std::string zone;
    uint32_t entrance = 0;
    EXPECT_TRUE(world.GetExit(1, zone, entrance));
    EXPECT_EQ(zone, "None");
    EXPECT_FALSE(world.GetExit(2, zone, entrance));
}

} // namespace
