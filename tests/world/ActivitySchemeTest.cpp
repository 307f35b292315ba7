#include <gtest/gtest.h>

#include <string>

#include "ai/UnitBehaviour.h"
#include "ai/UnitLogic.h"
#include "support/CombatWorld.h"

namespace {

// The server world in world mode 1 without players: only units in the active set are
// stepped, and nothing near a player's unit ever wakes one. Units here have no
// motivations unless a case gives them some, so they act on direct orders alone.
class ActivitySchemeTest : public CCombatWorldTest {
protected:
    void SetUp() override {
        CCombatWorldTest::SetUp();
        // Noon: units see as far as their sight reaches.
        world.SetTimeOfDay(12);
        world.SetWorldMode(1);
    }
    void Tick(int32_t ticks = 1) {
        for (int32_t i = 0; i < ticks; ++i) world.Segment();
    }
    bool Stepped(const CUnit* unit) const { return world.IsObjectActive(unit->GetKey()); }
    // A target that a long fight does not kill.
    static void Harden(CUnit* unit) {
        CObjectParams& params = unit->GetMapObjectPart()->objectParams;
        params.life = params.maxLife = 1000000;
        auto stats = Server(unit).EditStats();
        for (CHitLocation& location : stats->locations) location.life = location.maximum = 1000000;
        stats->fixedMaxHitPoints = 1000000;
    }
    // A behaviour without motivations that keeps the unit active or not.
    static void KeepActive(CUnit* unit, bool keep) {
        CUnitBehaviour record;
        record.kind = CUnitBehaviour::kNone;
        record.flags = keep ? CUnitBehaviour::kStayActive : 0;
        Server(unit).GetLogic().SetBehaviours(&record, 1);
    }
};

TEST_F(ActivitySchemeTest, AUnitFightingAwayFromThePlayersIsSteppedUntilItsFightEnds) {
    // The target is of a side the attacker does not count as its enemy and never strikes
    // back: only the attack itself keeps the attacker awake.
    CUnit* attacker = AddUnit(10, 20, 20, 1);
    CUnit* target = AddUnit(11, 21.2f, 20, 2);
    CUnit* idle = AddUnit(12, 40, 40, 1);
    SetRate(attacker, 0.5f);
    Harden(target);
    Server(attacker).GetLogic().OrderAttack(target);
    world.ActivateObject(attacker);
    world.ActivateObject(idle);
    const float targetLife = Life(target);
    for (int32_t tick = 0; tick < 400; ++tick) {
        Tick();
        ASSERT_TRUE(Stepped(attacker)) << "tick " << tick;
        ASSERT_EQ(Server(attacker).GetCurrentOrder().kind, CUnitOrder::kAttack) << "tick " << tick;
    }
    EXPECT_FALSE(Stepped(idle)) << "a unit without a fight sleeps after its idle period";
    EXPECT_LT(Life(target), targetLife) << "the attacker struck";
    EXPECT_EQ(Life(attacker), 100.0f) << "and was never struck";
    EXPECT_FALSE(Server(attacker).GetLogic().GetSeesEnemy());

    CHitInfo fatal;
    Server(target).OnHit(fatal, nullptr, nullptr);
    ASSERT_TRUE(target->IsDead());
    int32_t awake = 0;
    while (Stepped(attacker) && awake < 1000) Tick(), ++awake;
    EXPECT_GE(awake, 1);
    EXPECT_LE(awake, 144) << "the fight is over: an idle period at most";
    Tick(300);
    EXPECT_FALSE(Stepped(attacker));
}

TEST_F(ActivitySchemeTest, AUnitHitOnceAndLeftAloneSleepsAfterTheIdlePeriod) {
    struct SCase {
        const char* name;
        void (*hit)(CUnitServer&);
    };
    const SCase cases[] = {
        {"a blow that wounds",
         [](CUnitServer& server) {
             CHitInfo blow = Blow(5);
             server.OnHit(blow, nullptr, nullptr);
         }},
        {"a blow that misses",
         [](CUnitServer& server) {
             CHitInfo blow = Blow(5);
             blow.skill = -3.4028235e38f;
             server.OnHit(blow, nullptr, nullptr);
         }},
        {"an attack it only learns of", [](CUnitServer& server) { server.GetLogic().OnAttacked(nullptr); }},
    };
    int32_t key = 10;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CUnit* unit = AddUnit(++key, 20, 20, 1);
        Tick();
        ASSERT_FALSE(Stepped(unit)) << "nothing woke it yet";
        c.hit(Server(unit));
        ASSERT_TRUE(Stepped(unit));
        const int32_t countdown = world.GetActivityCountdown(unit);
        EXPECT_GE(countdown, 128);
        EXPECT_LE(countdown, 143);
        Tick(countdown - 1);
        EXPECT_TRUE(Stepped(unit));
        Tick();
        EXPECT_FALSE(Stepped(unit));
        Tick(300);
        EXPECT_FALSE(Stepped(unit)) << "and it stays asleep";
        world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(ActivitySchemeTest, AGlobalAlarmWakesOnlyAUnitThatItsBehaviourKeepsActive) {
    CUnit* keeper = AddUnit(10, 20, 20, 1);
    CUnit* sleeper = AddUnit(11, 40, 20, 1);
    for (CUnit* unit : {keeper, sleeper}) {
        CUnitBehaviour records[2];
        records[0].kind = CUnitBehaviour::kSentry;
        records[0].point = unit->GetPosition();
        records[1].kind = CUnitBehaviour::kSentry;
        records[1].point = unit->GetPosition();
        records[1].defined = 1;
        records[1].flags = unit == keeper ? CUnitBehaviour::kStayActive : 0;
        Server(unit).GetLogic().SetBehaviours(records, 2);
    }
    Tick();
    ASSERT_FALSE(Stepped(keeper));
    ASSERT_FALSE(Stepped(sleeper));

    world.SetGlobalAlarm(1, {30, 30, 0}, false);
    EXPECT_TRUE(Stepped(keeper));
    EXPECT_FALSE(Stepped(sleeper));
    EXPECT_EQ(Server(sleeper).GetLogic().GetBehaviourIndex(), 1) << "it takes the alarm's behaviour asleep";
    Tick(300);
    EXPECT_TRUE(Stepped(keeper)) << "its behaviour keeps it awake";
    EXPECT_FALSE(Stepped(sleeper));
}

// Each of the three flags alone keeps an idle unit stepped past its idle period: a fight
// (the current order is an attack), a behaviour that stays active, and an enemy in sight.
TEST_F(ActivitySchemeTest, AnyOfTheThreeFlagsKeepsAUnitSteppedNoneLetsItSleep) {
    int32_t key = 10;
    for (int32_t flags = 0; flags < 8; ++flags) {
        const bool fighting = flags & 1, keptActive = flags & 2, seesEnemy = flags & 4;
        SCOPED_TRACE(std::string(fighting ? "fighting " : "") + (keptActive ? "kept active " : "") +
                     (seesEnemy ? "sees an enemy" : ""));
        CUnit* unit = AddUnit(++key, 20, 20, 1);
        SetRate(unit, 0.5f);
        // A target of a side that is not its enemy, beside it; an enemy ahead in sight, or
        // far beyond it.
        CUnit* target = AddUnit(++key, 21.2f, 20, 3);
        CUnit* enemy = AddUnit(++key, seesEnemy ? 24.0f : 54.0f, 22, 2);
        Harden(target);
        unit->SetEnemySides(1u << 2);
        KeepActive(unit, keptActive);
        if (fighting) Server(unit).GetLogic().OrderAttack(target);
        world.ActivateObject(unit);
        Tick(160);
        EXPECT_EQ(Server(unit).GetState().m_inCombat, fighting);
        EXPECT_EQ(Server(unit).GetLogic().GetStayActive(), keptActive);
        EXPECT_EQ(Server(unit).GetLogic().GetSeesEnemy(), seesEnemy);
        EXPECT_EQ(Stepped(unit), flags != 0);
        for (CUnit* placed : {unit, target, enemy}) world.DestroyMapObject(placed->GetKey());
    }
}

} // namespace
