/*
 * Exercises the utility skills of units (science, stealing, taming, looting) in a simulated combat
 * world, on three levels: the effect of a skill applied directly, the choice of the spot to act
 * from, and a player's order sub-packets carried out by server ticks. The fixture fills global
 * unit and lever tables that are emptied again after each test, and its helpers place units,
 * levers and players with known values. Direct tests write the current order and apply it at once,
 * so walking and timing play no part. Order tests need a player whose server half is in the world
 * and a unit whose player or tamed motivation is already current before the first packet.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ai/Motivation.h"
#include "core/Stream.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/LeverTable.h"
#include "objects/MapObjectKinds.h"
#include "support/CombatWorld.h"
#include "support/MobWriter.h"
#include "support/ModelWriter.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"

namespace {

using Skills = std::array<uint8_t, 3>; // science, stealing, taming

// Unnamed units of the combat world with chosen utility skills, on sides of their own.
class UnitSkillsTest : public CCombatWorldTest {
protected:
    void SetUp() override {
        // The gate's model, which a lever changing its state reads.
        WriteSampleFigures(m_dir.Path());
        CCombatWorldTest::SetUp();
        FillSampleDatabasesOnce();
        // Refilled for each test, since TearDown empties the unit database.
        FillSampleUnits(GetUnitDatabase());
    }
    void TearDown() override {
        // Both tables are global and outlive the fixture. A "gate" record left behind by one test
        // would give the levers of the next one use points they do not expect.
        GetLeverTable().Clear();
        GetUnitDatabase().Clear();
        CCombatWorldTest::TearDown();
    }

    CUnit* Unit(int32_t key, float x, float y, int32_t side, Skills skills,
                int32_t kind = CMapObjectManager::kHuman) {
        CUnit* unit = AddUnit(key, x, y, side, kind);
        // With index -1 the unit has no prototype, so it brings no loot and no taming rule of its
        // own. Tests that need a prototype set one afterwards.
        unit->SetPrototypeIndex(-1);
        Server(unit).EditStats()->utilitySkills = skills;
        return unit;
    }
    // The skill of the code takes effect as at the moment of the unit's skill action.
    static void Use(CUnit* unit, int32_t code, CBaseObject* target, uint32_t tool = 0) {
        CUnitOrder& order = Server(unit).EditCurrentOrder();
        // Emptied first, so that no tool or fixed point of an earlier order is left in this one.
        // Only the current order is written and no tick runs, so the skill takes effect whatever
        // the distance between the two units.
        order.Empty();
        order.kind = CUnitOrder::kSkill;
        order.value = code;
        order.target.Assign(target);
        order.extra = tool;
        Server(unit).ApplySkill(target);
    }
    // The enemy sides are a bit mask with bit n for side n: a mask of 10 (binary 1010) is hostile
    // to sides 1 and 3. The side must be smaller than the width of the mask.
    static bool HostileTo(const CUnit* unit, int32_t side) { return (unit->GetEnemySides() >> side) & 1u; }
    CItem* Item(const char* name) {
        CItem* item = world.CreateItemByName(name);
        // ASSERT_NE cannot be used in a function that returns a value, so an unknown name records
        // a failure and null still goes back to the caller.
        EXPECT_NE(item, nullptr) << name;
        return item;
    }
    // A locked lever at the point, of the table record "gate" when there is one.
    CLeverObject* Lever(int32_t key, CVector at, std::array<int32_t, 3> lock) {
        // The cast is unchecked: it relies on the kind kLever creating a CLeverObject.
        auto* lever = static_cast<CLeverObject*>(
            world.GetMapObjectManager()->NewInstant(CMapObjectManager::kLever, key));
        lever->SetModelName("gate");
        CLeverSetup setup;
        setup.stateCount = 2;
        lever->Setup(setup);
        lever->SetPosition(at);
        lever->SetLock(lock);
        lever->SetLocked(true);
        // Registered last, so the lever enters the world with its model, position and lock already
        // in place.
        world.RegisterObject(lever);
        return lever;
    }
    // A player's unit that takes orders from the player's sub-packets.
    CUnit* PlayersUnit(int32_t key, float x, float y, Skills skills) {
        CPlayer* player = NewPlayer();
        auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
        EXPECT_NE(half, nullptr);
        // No login runs here, so the server half is put into the in-world state by hand.
        if (half) half->SetState(CPlayerServer::kInWorld);
        CUnit* unit = Unit(key, x, y, 1, skills);
        SetRate(unit, 0.4f);
        unit->SetParty(player);
        Server(unit).GetLogic().AddMotivation(new CPlayerMotivation);
        // The motivation takes over before any order comes.
        Server(unit).GetLogic().Update();
        return unit;
    }
    // Another unit of the same player, taking orders as that one does.
    CUnit* MateOf(CUnit* unit, int32_t key, float x, float y) {
        // Takes the player from the given unit instead of making a new one, so that unit must
        // already have an owner. Side 1 matches the side PlayersUnit uses.
        CUnit* mate = Unit(key, x, y, 1, {});
        SetRate(mate, 0.4f);
        mate->SetParty(unit->GetOwnerPlayer());
        Server(mate).GetLogic().AddMotivation(new CPlayerMotivation);
        Server(mate).GetLogic().Update();
        return mate;
    }
    // The unit's player sends sub-packet 54: the action of the kind on the target.
    static void SendAction(CUnit* unit, uint32_t kind, int32_t target, uint32_t parameter = 0) {
        SendGroupAction({unit}, kind, target, parameter);
    }
    // The same for several units of one player.
    static void SendGroupAction(const std::vector<CUnit*>& units, uint32_t kind, int32_t target,
                                uint32_t parameter = 0) {
        SubPackets::SKeyList keys;
        for (const CUnit* unit : units) keys.keys.push_back(unit->GetKey());
        // The first unit's owner is the sender, so the list must not be empty and its units should
        // share that player. In the packet the parameter comes before the target, the reverse of
        // this helper's arguments.
        Send(units.front()->GetOwnerPlayer(),
             SubPackets::ToServer::SActionOnTarget{keys, 0, kind, parameter, target});
    }
    // The player sends one order sub-packet, which its server half parses.
    template <class Payload> static void Send(CPlayer* player, const Payload& payload) {
        CMemoryStream message;
        SubPackets::WritePacket(message, payload);
        // The incoming buffer is static, one for all server halves, so the message has to be
        // adopted right before this player's half parses it.
        CPlayerServer::GetIncoming().Adopt(message.ToVector());
        auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
        ASSERT_NE(half, nullptr);
        EXPECT_TRUE(half->ParseMessage());
        // Whatever the half has gathered to send is dropped, as no client collects it here.
        half->GetOutgoing().Reset();
    }
    // Server ticks until the condition holds, at most the count; whether it held.
    template <class Condition> bool StepUntil(int count, Condition done) {
        // The condition is tested before each tick and once more after the loop. One that already
        // holds costs no tick, and one met by the very last tick still counts. Since a condition
        // that ends the loop early is evaluated twice in a row, it must give the same answer
        // again.
        for (int i = 0; i < count && !done(); ++i) world.StepWorld(false);
        return done();
    }
    // The offsets are x, y pairs relative to the lever and the count says how many pairs are used:
    // {2, 0, 0, -3} with count 2 offers (2, 0) and (0, -3). The record goes through the binary
    // image loader, which returns the number of records read.
    static void LeverTable(std::array<float, 4> offsets, int32_t count) {
        CLeverRecord record;
        record.name = "gate";
        record.offsets = offsets;
        record.count = count;
        record.scale = 1.0f;
        EXPECT_EQ(GetLeverTable().LoadImage(BuildLeversImage({record})), 1);
    }
};

constexpr int32_t kSteal = CUnitServer::kSkillStealing, kTame = CUnitServer::kSkillTaming,
                  kScience = CUnitServer::kSkillScience, kLoot = CUnitServer::kSkillLooting;

// Both skills compare the science values of the two units; the taming that follows
// takes the user's science as its strength.
TEST_F(UnitSkillsTest, StealingAndTamingGoAheadOnlyWhenTheUsersScienceExceedsTheTargets) {
    // The rows pin down that only science is compared, and strictly: 5 against 5 fails although
    // the thief has 50 in stealing, and 8 against 2 succeeds although the target has 50 in both
    // other skills.
    const struct {
        int32_t code;
        Skills own, target;
        bool ahead;
    } cases[] = {
        {kSteal, {10, 0, 0}, {9, 0, 0}, true},  {kSteal, {10, 0, 0}, {10, 0, 0}, false},
        {kSteal, {5, 50, 0}, {5, 0, 0}, false}, {kSteal, {8, 0, 0}, {2, 50, 50}, true},
        {kTame, {30, 0, 0}, {10, 0, 10}, true}, {kTame, {10, 0, 0}, {10, 0, 0}, false},
        {kTame, {0, 0, 50}, {0, 0, 0}, false},  {kTame, {50, 50, 5}, {50, 0, 6}, false},
        {kTame, {5, 0, 50}, {0, 0, 6}, false}, // ahead, but strength 5 does not beat taming value 6
    };
    // The keys run on over the cases because the units of earlier cases stay in the world.
    int32_t key = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "skill " << c.code << " case " << key);
        CUnit* user = Unit(key++, 20, 20, 1, c.own);
        CUnit* target = Unit(key++, 21, 20, 2, c.target);
        // Gives a successful theft something to take, so the carried count tells success (0) from
        // failure (1).
        target->AddCarriedItem(Item("gold ring"));
        Use(user, c.code, target);
        EXPECT_EQ(HostileTo(target, 1), !c.ahead) << "a failed attempt turns the target";
        if (c.code == kSteal) {
            EXPECT_EQ(target->GetCarriedItemCount(), c.ahead ? 0u : 1u);
        } else {
            EXPECT_EQ(Server(target).GetTameStage(), c.ahead ? 1 : 0);
        }
    }
}

TEST_F(UnitSkillsTest, StolenGoodsReachTheThiefsPlayerAndPlayersUnitsCannotBeRobbed) {
    CPlayer* player = NewPlayer();
    CUnit* thief = Unit(700, 20, 20, 1, {20, 0, 0});
    thief->SetParty(player);
    CUnit* victim = Unit(701, 21, 20, 2, {});
    CItem* ring = Item("gold ring");
    victim->AddCarriedItem(ring);
    Use(thief, kSteal, victim);
    EXPECT_EQ(victim->GetCarriedItemCount(), 0u);
    ASSERT_EQ(player->GetItems().GetCount(), 1u);
    // The very same item object changes hands; the test's plain pointer adds no reference to it.
    EXPECT_EQ(player->GetItems().begin()->Get(), ring);
    EXPECT_EQ(ring->GetRefCount(), 1) << "only the player holds the stolen item";

    // The hero's science of 0 would lose to the thief's 20, so it is having a player that protects
    // it, not the comparison of skills.
    CUnit* hero = Unit(702, 22, 20, 3, {});
    hero->SetParty(NewPlayer());
    hero->AddCarriedItem(Item("gold ring"));
    Use(thief, kSteal, hero);
    EXPECT_EQ(hero->GetCarriedItemCount(), 1u);
    EXPECT_EQ(player->GetItems().GetCount(), 1u);
    // Being refused is not the same as finding nothing: the thief does not get the notice for an
    // empty-handed theft.
    EXPECT_NE(Server(thief).GetLastAcknowledged(), kNoticeNothingStolen);
}

TEST_F(UnitSkillsTest, StealingFromAUnitWithNothingToGiveSendsNotice34) {
    const int32_t guard = GetUnitDatabase().FindPrototypeIndex("Guard"); // its loot: a gold ring
    // The victim carries nothing, so goods can come only from the loot of its prototype. The last
    // row shows that a thief without a player ends with the notice even against the Guard.
    const struct {
        bool thiefHasPlayer;
        int32_t prototype;
        bool notice;
    } cases[] = {{true, -1, true}, {true, guard, false}, {false, guard, true}};
    int32_t key = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.thiefHasPlayer << " " << c.prototype);
        CPlayer* player = c.thiefHasPlayer ? NewPlayer() : nullptr;
        CUnit* thief = Unit(key++, 20, 20, 1, {20, 0, 0});
        thief->SetParty(player);
        CUnit* victim = Unit(key++, 21, 20, 2, {});
        victim->SetPrototypeIndex(c.prototype);
        Use(thief, kSteal, victim);
        EXPECT_EQ(Server(thief).GetLastAcknowledged() == kNoticeNothingStolen, c.notice);
        if (player) {
            EXPECT_EQ(player->GetItems().GetCount(), c.notice ? 0u : 1u);
        }
    }
}

TEST_F(UnitSkillsTest, StrengthTwentyFiveTamesAValueTenUnitTwiceThenItResistsAndGoesWild) {
    // A step succeeds while stage · value + value is below the strength. With value 10 and
    // strength 25 the first step compares 10 and the second 20, so both pass.
    CUnit* tamer = Unit(700, 20, 20, 1, {});
    CUnit* wolf = Unit(701, 21, 20, 4, {0, 0, 10});
    CUnitServer& server = Server(wolf);
    EXPECT_EQ(server.TryTame(tamer, 25), 1);
    EXPECT_EQ(server.GetTameStage(), 1);
    // ~2u has every bit set except bit 1, the bit of the tamer's side 1.
    EXPECT_EQ(wolf->GetEnemyFilter(), ~2u) << "stage 1 stops treating the tamer's side as hostile";
    EXPECT_EQ(wolf->GetSide(), 4);
    EXPECT_EQ(server.TryTame(tamer, 25), 1);
    EXPECT_EQ(server.GetTameStage(), 2);
    EXPECT_EQ(wolf->GetSide(), 1);
    // The former side is remembered from stage 2 on, and it is what the unit returns to when it
    // goes wild below.
    EXPECT_EQ(server.GetFormerSide(), 4);
    EXPECT_EQ(server.GetTamerSide(), 1);

    // 2 · 10 + 10 is not below 25: the step fails, and as its tamer's side tried, it goes wild.
    EXPECT_EQ(server.TryTame(tamer, 25), 0);
    EXPECT_EQ(server.GetTameStage(), 0);
    EXPECT_EQ(wolf->GetSide(), 4);
    EXPECT_EQ(wolf->GetEnemyFilter(), 0xFFFFFFFFu);
    EXPECT_TRUE(HostileTo(wolf, 1));
}

TEST_F(UnitSkillsTest, AResistingUnitStaysTamedAgainstAnotherSide) {
    CUnit* tamer = Unit(700, 20, 20, 1, {});
    CUnit* stranger = Unit(701, 20, 22, 3, {});
    CUnit* wolf = Unit(702, 21, 20, 4, {0, 0, 10});
    ASSERT_EQ(Server(wolf).TryTame(tamer, 25), 1);
    // From stage 1 the step needs a strength above 1 · 10 + 10 = 20, so 5 fails. The failed try
    // comes from side 3, not from the tamer's side 1, so the stage is kept and only side 3 becomes
    // hostile.
    EXPECT_EQ(Server(wolf).TryTame(stranger, 5), 0);
    EXPECT_EQ(Server(wolf).GetTameStage(), 1);
    EXPECT_TRUE(HostileTo(wolf, 3));
    EXPECT_FALSE(HostileTo(wolf, 1));
}

TEST_F(UnitSkillsTest, TamingThroughTheSkillTellsTheTamerWhenTheTargetResists) {
    // Science 25 beats the wolf's 0, so each use gets as far as the taming and enters it with
    // strength 25. The stages therefore run as in the direct calls: 10 and 20 are below 25, 30 is
    // not.
    CUnit* tamer = Unit(700, 20, 20, 1, {25, 0, 0});
    CUnit* wolf = Unit(701, 21, 20, 4, {0, 0, 10});
    std::vector<int32_t> stages;
    for (int i = 0; i < 3; ++i) {
        Use(tamer, kTame, wolf);
        stages.push_back(Server(wolf).GetTameStage());
    }
    EXPECT_EQ(stages, (std::vector<int32_t>{1, 2, 0}));
    EXPECT_EQ(Server(tamer).GetLastAcknowledged(), kNoticeResistedTaming);
}

TEST_F(UnitSkillsTest, StageThreeJoinsThePlayerAndTamingASecondReleasesTheFirst) {
    CPlayer* player = NewPlayer();
    CUnit* tamer = Unit(700, 20, 20, 1, {});
    tamer->SetParty(player);
    CUnit* first = Unit(701, 21, 20, 4, {});
    CUnit* second = Unit(702, 22, 20, 5, {});
    CUnitLogic& logic = Server(first).GetLogic();
    // Both perception lists are filled by hand, so finding them empty after stage 3 proves that
    // joining the player cleared them.
    logic.GetPerception().GetSeen().AddTail(tamer);
    logic.GetPerception().EditCandidates().AddTail(second);
    // With a taming value of 0 each step compares 0 with 100, so three tries lead straight to
    // stage 3.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Server(first).TryTame(tamer, 100), 1);
    EXPECT_EQ(Server(first).GetTameStage(), 3);
    EXPECT_EQ(first->GetOwnerPlayer(), player);
    EXPECT_TRUE(player->HasUnit(701));
    EXPECT_NE(logic.FindMotivation(CMotivation::kTamed), nullptr);
    EXPECT_TRUE(logic.GetPerception().GetSeen().IsEmpty());
    EXPECT_TRUE(logic.GetPerception().GetCandidates().IsEmpty());
    // A fourth try does nothing more; the unit has a player now and resists.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Server(second).TryTame(tamer, 100), 1);
    EXPECT_EQ(second->GetOwnerPlayer(), player);
    EXPECT_EQ(first->GetOwnerPlayer(), nullptr);
    EXPECT_FALSE(player->HasUnit(701));
    EXPECT_EQ(Server(first).GetTameStage(), 0);
    // The first unit is released, not destroyed, so the reference to its logic is still valid
    // here.
    EXPECT_EQ(logic.FindMotivation(CMotivation::kTamed), nullptr);
    EXPECT_EQ(first->GetSide(), 4);
}

// The player lets go of the units whose parts ask to leave it (the tamed ones) and keeps
// the others.
TEST_F(UnitSkillsTest, ThePlayerReleasesItsTamedUnitsAndKeepsItsHeroes) {
    CPlayer* player = NewPlayer();
    CUnit* tamer = Unit(700, 20, 20, 1, {});
    tamer->SetParty(player);
    CUnit* wolf = Unit(701, 21, 20, 4, {});
    // All three steps are needed: the unit enters the player's party only at stage 3.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Server(wolf).TryTame(tamer, 100), 1);
    ASSERT_TRUE(player->HasUnit(701));
    player->ReleaseFlaggedUnits();
    EXPECT_FALSE(player->HasUnit(701));
    EXPECT_EQ(wolf->GetOwnerPlayer(), nullptr);
    EXPECT_TRUE(player->HasUnit(700));
    EXPECT_EQ(tamer->GetOwnerPlayer(), player);
}

TEST_F(UnitSkillsTest, AStageThreeUnitTamedAgainByItsTamersSideGoesWildAndStopsObeyingAtOnce) {
    CPlayer* player = NewPlayer();
    CUnit* tamer = Unit(700, 20, 20, 1, {});
    tamer->SetParty(player);
    CUnit* wolf = Unit(701, 21, 20, 4, {});
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Server(wolf).TryTame(tamer, 100), 1);
    CUnitLogic& logic = Server(wolf).GetLogic();
    // Lets the Tamed motivation become the current one, so that the failed try below has a running
    // motivation to end and not just a listed one.
    logic.Update();
    ASSERT_EQ(logic.GetCurrentType(), CMotivation::kTamed);

    // The arithmetic alone would let this pass, as 3 · 0 + 0 is below 100. A unit that already has
    // a player resists whatever the strength.
    EXPECT_EQ(Server(wolf).TryTame(tamer, 100), 0);
    EXPECT_EQ(Server(wolf).GetTameStage(), 0);
    // No logic update runs between the try and this check, so the try itself must have cleared the
    // current motivation.
    EXPECT_EQ(logic.GetCurrentType(), CMotivation::kNone)
        << "nothing outbids a Tamed motivation left current";
    EXPECT_EQ(logic.FindMotivation(CMotivation::kTamed), nullptr);
    EXPECT_EQ(wolf->GetOwnerPlayer(), nullptr);
    EXPECT_FALSE(player->HasUnit(701));
    EXPECT_EQ(wolf->GetSide(), 4);
    EXPECT_TRUE(HostileTo(wolf, 1));
}

// A creature tamed into a player's party takes that player's orders as a hero does.
TEST_F(UnitSkillsTest, ATamedCreatureTakesItsPlayersMoveAttackAndFollowOrders) {
    // The tamer comes from PlayersUnit because its player needs a server half that can parse the
    // orders sent below.
    CUnit* hero = PlayersUnit(700, 20, 20, {});
    CPlayer* player = hero->GetOwnerPlayer();
    CUnit* wolf = Unit(701, 24, 20, 4, {});
    SetRate(wolf, 0.4f);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Server(wolf).TryTame(hero, 100), 1);
    ASSERT_EQ(wolf->GetOwnerPlayer(), player);
    CUnitLogic& logic = Server(wolf).GetLogic();
    // The Tamed motivation must be current before the first packet, as the player motivation is
    // for a hero.
    logic.Update();
    ASSERT_EQ(logic.GetCurrentType(), CMotivation::kTamed);
    const SubPackets::SKeyList wolfOnly{{wolf->GetKey()}};

    Send(player, SubPackets::ToServer::SMoveOrder{wolfOnly, 0, {30, 26, 0}});
    ASSERT_TRUE(StepUntil(200, [&] {
        // The squared distance 0.25 means within half a unit of the goal.
        return DistanceSquaredXY(wolf->GetPosition(), {30, 26, 0}) < 0.25f;
    })) << "the wolf walks where its player sends it";

    CUnit* bandit = Unit(702, 34, 26, 5, {});
    See(wolf);
    Send(player, SubPackets::ToServer::STargetOrder{wolfOnly, 0, 6, bandit->GetKey()});
    EXPECT_EQ(logic.GetTaskState(), CUnitLogic::kTaskAttack);
    EXPECT_EQ(logic.GetTaskObject(), bandit);
    // The attack is still only pending, because no tick has run since the packet was parsed.
    EXPECT_EQ(Server(wolf).GetPendingOrder().kind, CUnitOrder::kAttack);

    Send(player, SubPackets::ToServer::SFollow{wolf->GetKey(), hero->GetKey()});
    EXPECT_EQ(logic.GetFollowTarget(), hero->GetKey());
}

TEST_F(UnitSkillsTest, LootingRemovesTheCorpseAndPaysOnlyALooterWithAPlayer) {
    int32_t key = 700;
    for (const bool withPlayer : {false, true}) {
        SCOPED_TRACE(withPlayer);
        CPlayer* player = withPlayer ? NewPlayer() : nullptr;
        CUnit* looter = Unit(key++, 20, 20, 1, {});
        looter->SetParty(player);
        // The key is kept apart because looting removes the corpse, after which its pointer must
        // not be used. The check looks the key up instead.
        const int32_t corpseKey = key++;
        CUnit* corpse = Unit(corpseKey, 21, 20, 2, {});
        corpse->AddCarriedItem(Item("gold ring"));
        corpse->SetDownFlag(true);
        Use(looter, kLoot, corpse);
        EXPECT_EQ(world.FindObject(corpseKey), nullptr);
        if (player) {
            EXPECT_EQ(player->GetItems().GetCount(), 1u);
        }
    }
}

TEST_F(UnitSkillsTest, ScienceOpensALockOfTheToolOrOfTheUsersLevel) {
    // The second number of a lock is the key number of the tool that opens it, the third the
    // science level that does. Science 50 does not help with the lock for tool 77, and level 5 is
    // enough for a lock of 5 while 4 is not. The last row shows that using a wrong tool fails even
    // with science 9, which would do without a tool.
    const struct {
        std::array<int32_t, 3> lock;
        int32_t amulet; // the tool's key number, 0 without a tool
        uint8_t science;
        bool opens;
    } cases[] = {
        {{8, 77, 0}, 77, 0, true}, {{8, 77, 0}, 76, 0, false}, {{8, 77, 0}, 0, 50, false},
        {{1, 0, 5}, 0, 5, true},   {{1, 0, 5}, 0, 4, false},   {{1, 0, 5}, 77, 9, false},
    };
    int32_t key = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << key);
        CUnit* user = Unit(key++, 20, 20, 1, {c.science, 0, 0});
        CLeverObject* lever = Lever(key++, {21, 20, 0}, c.lock);
        uint32_t tool = 0;
        if (c.amulet) {
            auto* amulet = dynamic_cast<CItemQuest*>(Item("amulet"));
            ASSERT_NE(amulet, nullptr);
            amulet->kindValue = c.amulet;
            user->AddQuickItem(amulet);
            // The order names the tool by its item key, while the lock is matched with the
            // amulet's kindValue, set to the case's number above.
            tool = static_cast<uint32_t>(amulet->GetKey());
        }
        Use(user, kScience, lever, tool);
        EXPECT_EQ(lever->IsUnlocked(), c.opens);
        EXPECT_EQ(Server(user).GetLastAcknowledged() == kNoticeScienceRefused, !c.opens);
    }
}

TEST_F(UnitSkillsTest, AScienceOrderTakesTheSpotOfTheCheapestReachablePath) {
    // Spots 2 units east and 3 units south of the lever, pushed out by the user's radius.
    LeverTable({2, 0, 0, -3}, 2);
    CLeverObject* lever = Lever(701, {30, 30, 0}, {1, 0, 0});
    std::vector<CVector> spots;
    // Before they are pushed out, the spots are (32, 30) and (30, 27). From (30, 20) they are
    // about 10.2 and 7 units away, so the second one should win.
    CUnit* user = Unit(700, 30, 20, 1, {});
    lever->GetUsePoints(spots, user->GetRadius());
    ASSERT_EQ(spots.size(), 2u);

    for (const bool science : {true, false}) {
        // A fresh order each round, so the point fixed for science cannot show up in the stealing
        // round. Stealing is accepted on the same lever but gets no fixed point.
        CUnitOrder order;
        order.kind = CUnitOrder::kSkill;
        order.value = science ? kScience : kSteal;
        order.target.Assign(lever);
        CMovePlan plan;
        ASSERT_TRUE(Server(user).ChooseSkillSpot(order, plan));
        EXPECT_EQ(order.fixedPoint, science ? 1 : 0);
        if (!science) continue;
        EXPECT_EQ(order.point.x, spots[1].x) << "the south spot is nearer";
        EXPECT_EQ(order.point.y, spots[1].y);
        // The plan counts its goal in cells of half a unit, so a goalX of 60 stands for x = 30.
        // The tolerance leaves room for rounding to a cell.
        EXPECT_NEAR(plan.goalX * 0.5f, spots[1].x, 0.2f);
        EXPECT_NEAR(plan.goalY * 0.5f, spots[1].y, 0.2f);
    }

    // From the east the other spot wins; standing on it costs nothing.
    user->SetPosition(spots[0]);
    CUnitOrder order;
    order.kind = CUnitOrder::kSkill;
    order.value = kScience;
    order.target.Assign(lever);
    CMovePlan plan;
    ASSERT_TRUE(Server(user).ChooseSkillSpot(order, plan));
    EXPECT_EQ(order.point.x, spots[0].x);
    EXPECT_EQ(order.point.y, spots[0].y);
}

TEST_F(UnitSkillsTest, AScienceOrderIsRefusedWhenNoSpotCanBeReachedAndUntouchedWhenNoneIsOffered) {
    // Both spots lie beyond the map's east edge (the map ends at 64).
    LeverTable({10, 0, 12, 0}, 2);
    // The offsets put the spots at x = 70 and x = 72 before the radius is added.
    CLeverObject* lever = Lever(701, {60, 30, 0}, {1, 0, 0});
    CUnit* user = Unit(700, 50, 30, 1, {});
    CUnitOrder order;
    order.kind = CUnitOrder::kSkill;
    order.value = kScience;
    order.target.Assign(lever);
    CMovePlan plan;
    EXPECT_FALSE(Server(user).ChooseSkillSpot(order, plan));
    EXPECT_EQ(order.fixedPoint, 0);

    // A unit offers no use points, so the same order aimed at it is accepted with its fixed point
    // still unset.
    CUnit* other = Unit(702, 52, 30, 2, {});
    order.target.Assign(other);
    EXPECT_TRUE(Server(user).ChooseSkillSpot(order, plan));
    EXPECT_EQ(order.fixedPoint, 0);
}

TEST_F(UnitSkillsTest, SubPacket54QueuesOnlyTheSkillsItsTargetTakes) {
    CUnit* actor = PlayersUnit(700, 20, 20, {});
    CUnit* human = Unit(701, 22, 20, 2, {});
    CUnit* beast = Unit(702, 20, 22, 2, {}, CMapObjectManager::kMonster);
    CUnit* corpse = Unit(703, 18, 20, 2, {});
    corpse->SetDownFlag(true);
    CUnit* mate = Unit(704, 20, 18, 1, {}, CMapObjectManager::kMonster);
    mate->SetParty(actor->GetOwnerPlayer());
    CLeverObject* lever = Lever(705, {24, 24, 0}, {1, 0, 0});
    // Taming asks the prototype, not the kind: prototype 50 is refused, a wild human is not.
    CUnit* untameable = Unit(706, 22, 22, 2, {}, CMapObjectManager::kMonster);
    untameable->SetPrototypeIndex(CUnitServer::kUntameablePrototype);
    // Kind 0 is science, 1 stealing, 2 taming and 101013 looting; 7 queues no skill. Stealing and
    // taming need a target that is not down, looting one that is. Stealing refuses the actor
    // itself, and taming refuses a unit of the actor's own party.
    const struct {
        uint32_t kind;
        CBaseObject* target;
        bool queued;
    } cases[] = {
        {0, human, true},       {0, lever, true},       {1, human, true},   {1, corpse, false},
        {1, actor, false},      {1, lever, false},      {2, beast, true},   {2, human, true},
        {2, untameable, false}, {2, mate, false},       {2, corpse, false}, {101013, corpse, true},
        {101013, human, false}, {101013, lever, false}, {7, human, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " on " << c.target->GetKey());
        // Clears the order of the case before; otherwise a refused action would find that skill
        // order still pending and look queued.
        Server(actor).Stop();
        // The tool 42 is sent with every kind, so the last check can see it dropped for all but
        // science.
        SendAction(actor, c.kind, c.target->GetKey(), 42);
        const CUnitOrder& order = Server(actor).GetPendingOrder();
        EXPECT_EQ(order.kind == CUnitOrder::kSkill, c.queued);
        if (!c.queued) continue;
        EXPECT_EQ(order.value, static_cast<int32_t>(c.kind));
        EXPECT_EQ(order.target.Get(), c.target);
        EXPECT_EQ(order.extra, c.kind == 0 ? 42u : 0u) << "only science takes the tool";
    }
}

TEST_F(UnitSkillsTest, APlayersUnitStealsAndWalksUpToLootThroughTheServerTick) {
    CUnit* thief = PlayersUnit(700, 20, 20, {20, 0, 0});
    CUnit* victim = Unit(701, 21.5f, 20, 2, {});
    victim->AddCarriedItem(Item("gold ring"));
    See(thief);
    SendAction(thief, 1, 701);
    ASSERT_TRUE(StepUntil(300, [&] { return victim->GetCarriedItemCount() == 0; }));
    EXPECT_EQ(thief->GetOwnerPlayer()->GetItems().GetCount(), 1u);

    // The body lies 6 units from where the thief started, so this time it has to walk before it
    // can act.
    CUnit* corpse = Unit(702, 20, 26, 2, {});
    corpse->AddCarriedItem(Item("gold ring"));
    corpse->SetDownFlag(true);
    SendAction(thief, 101013, 702);
    ASSERT_TRUE(StepUntil(300, [&] { return world.FindObject(702) == nullptr; }));
    // One ring from the theft and one from the body.
    EXPECT_EQ(thief->GetOwnerPlayer()->GetItems().GetCount(), 2u);
}

TEST_F(UnitSkillsTest, ABodyClickedForSeveralUnitsIsLootedByTheNearestThatCanReachIt) {
    // With the ring, a closed ring of cliffs around (40, 40) pens the nearer unit in.
    for (const bool penned : {false, true}) {
        SCOPED_TRACE(penned ? "penned" : "open");
        // The map has 128 by 128 cells of half a unit, all at height 100 unless the ring is drawn.
        std::vector<uint16_t> heights(128 * 128, 100);
        for (int32_t y = 0; y < 128 && penned; ++y)
            for (int32_t x = 0; x < 128; ++x) {
                const int32_t dx = x - 80, dy = y - 80, r2 = dx * dx + dy * dy;
                // The centre cell (80, 80) is the point (40, 40). Squared distances 36 to 64 make
                // a wall 6 to 8 cells, or 3 to 4 units, from it. The nearer unit stands inside,
                // while the body at x = 46 lies 12 cells out, beyond the wall.
                if (r2 >= 36 && r2 <= 64) heights[size_t(y * 128 + x)] = 400;
            }
        world.GetAIMap().SetCells(128, 128, heights, 10.0f);
        // The path search is built from the cells, so it has to be rebuilt whenever they change.
        world.GetAIMap().GetPathSearch().Build();
        const int32_t base = penned ? 800 : 700;
        CUnit* nearer = PlayersUnit(base, 40, 40, {});
        // The body is 6 units from the nearer unit and 6.5 from this one, so only the cliffs can
        // make this one the better choice.
        CUnit* farther = MateOf(nearer, base + 1, 52.5f, 40);
        CUnit* corpse = Unit(base + 2, 46, 40, 2, {});
        corpse->AddCarriedItem(Item("gold ring"));
        Server(corpse).SetDown(true);
        SendGroupAction({nearer, farther}, 101013, base + 2);
        CUnit* actor = penned ? farther : nearer;
        CUnit* idle = penned ? nearer : farther;
        // Checked before any tick: the looter is picked while the packet is parsed, and the other
        // unit gets no skill order at all.
        EXPECT_EQ(Server(actor).GetPendingOrder().kind, CUnitOrder::kSkill);
        EXPECT_NE(Server(idle).GetPendingOrder().kind, CUnitOrder::kSkill);
        ASSERT_TRUE(StepUntil(400, [&] { return world.FindObject(base + 2) == nullptr; }));
        EXPECT_EQ(nearer->GetOwnerPlayer()->GetItems().GetCount(), 1u);
        // Both units go before the next round, so that they cannot stand in the way on the new
        // map. The body is already gone by then.
        for (CUnit* unit : {nearer, farther}) world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitSkillsTest, ASecondLooterOfTheSameBodyWaitsForTheFirst) {
    CUnit* first = PlayersUnit(700, 20, 20, {});
    CUnit* second = MateOf(first, 701, 20.8f, 20);
    // Faces the body, which lies midway between the two, 0.4 units from each, so neither has the
    // shorter way.
    second->SetHeading(-1, 0);
    CUnit* corpse = Unit(702, 20.4f, 20, 2, {});
    corpse->AddCarriedItem(Item("gold ring"));
    Server(corpse).SetDown(true);
    See(first);
    See(second);
    SendAction(first, 101013, 702);
    SendAction(second, 101013, 702);
    int acted = 0;
    bool firstActed = false, secondActed = false;
    ASSERT_TRUE(StepUntil(300, [&] {
        // Acting is a passing state, so it is sampled at every tick and kept once seen. Looking
        // only at the end would miss it.
        firstActed = firstActed || Server(first).GetActivity() == CUnitServer::kActing;
        secondActed = secondActed || Server(second).GetActivity() == CUnitServer::kActing;
        return world.FindObject(702) == nullptr;
    }));
    acted = int(firstActed) + int(secondActed);
    EXPECT_EQ(acted, 1) << "only one of the two plays its looting";
    EXPECT_EQ(first->GetOwnerPlayer()->GetItems().GetCount(), 1u);
    // The one that waited gives its order up once the body is gone.
    for (int i = 0; i < 5; ++i) world.StepWorld(false);
    for (CUnit* unit : {first, second}) EXPECT_NE(Server(unit).GetCurrentOrder().kind, CUnitOrder::kSkill);
}

TEST_F(UnitSkillsTest, AUnitWithTheRightToolWalksToTheLeversSpotAndUnlocksIt) {
    LeverTable({2, 0, 0, -3}, 2);
    // The user's science is 0, so only the amulet with number 77 can open this lock.
    CLeverObject* lever = Lever(701, {30, 30, 0}, {8, 77, 0});
    CUnit* user = PlayersUnit(700, 30, 20, {});
    auto* amulet = dynamic_cast<CItemQuest*>(Item("amulet"));
    ASSERT_NE(amulet, nullptr);
    amulet->kindValue = 77;
    user->AddQuickItem(amulet);
    std::vector<CVector> spots;
    lever->GetUsePoints(spots, user->GetRadius());
    ASSERT_EQ(spots.size(), 2u);

    SendAction(user, 0, 701, static_cast<uint32_t>(amulet->GetKey()));
    // The spot is fixed as soon as the packet is parsed, before the unit takes a step.
    ASSERT_EQ(Server(user).GetPendingOrder().fixedPoint, 1);
    ASSERT_TRUE(StepUntil(300, [&] { return lever->IsUnlocked(); }));
    // Read right after the lever unlocks, so it shows where the unit stood when the skill took
    // effect.
    const CVector at = user->GetPosition();
    EXPECT_NEAR(at.x, spots[1].x, 0.3f);
    EXPECT_NEAR(at.y, spots[1].y, 0.3f);
}

} // namespace
