#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/CombatWorld.h"

namespace {

// Units that pursue their targets through the real server tick.
class UnitPursuitTest : public CCombatWorldTest {
protected:
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) world.StepWorld(false);
    }
    static float Distance(CUnit* a, CUnit* b) {
        CVector d = a->GetPosition() - b->GetPosition();
        d.z = 0;
        return d.Length();
    }
};

// An ally that stops in the path of an attacker already on its way is as fast as the
// attacker but does not clear the way: the attacker steps around it to its target.
TEST_F(UnitPursuitTest, AnAttackerGoesAroundAnAllyWaitingInItsWay) {
    CUnit* target = AddUnit(30, 40.25f, 20.25f, 2);
    CUnit* attacker = AddUnit(11, 20.25f, 20.25f, 1);
    for (CUnit* unit : {target, attacker}) SetRate(unit, 0.2f);
    SetDefence(target, 1000);
    Server(attacker).Attack(target, 6, false, kNoticeAttackConfirmed);
    Tick(3);
    ASSERT_EQ(Server(attacker).GetActivity(), CUnitServer::kFollowing);
    CUnit* ally = AddUnit(10, 26.25f, 20.25f, 1);
    SetRate(ally, 0.2f);
    int held = 0;
    float aside = 0;
    bool struck = false;
    for (int i = 0; i < 300 && !struck; ++i) {
        Tick();
        held += attacker->GetMovementHoldMode() == 1;
        if (std::fabs(attacker->GetPosition().x - ally->GetPosition().x) < 0.5f)
            aside = std::max(aside, std::fabs(attacker->GetPosition().y - ally->GetPosition().y));
        struck = Server(attacker).GetActivity() == CUnitServer::kActing;
    }
    EXPECT_TRUE(struck) << "it reaches its target";
    EXPECT_GT(attacker->GetPosition().x, ally->GetPosition().x);
    EXPECT_GE(aside, 0.7f) << "it passes beside the ally";
    EXPECT_LT(held, 5) << "it does not wait for the ally to move";
    EXPECT_EQ(ally->GetPosition().x, 26.25f);
}

// An attacker waits in its idle pose for a target that comes into reach along its path,
// but walks up to a target whose path takes it nowhere (it cannot move): waiting for that
// one, neither would ever strike.
TEST_F(UnitPursuitTest, AnAttackerWaitsOnlyForATargetThatMoves) {
    struct SCase {
        const char* name;
        float targetRate;
        bool attackerWalks;
    };
    const SCase cases[] = {
        {"a target that cannot move", 0.0f, true},
        {"a target that walks toward it", 0.2f, false},
    };
    int32_t key = 10;
    float y = 20.25f;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CUnit* attacker = AddUnit(++key, 20.25f, y, 1);
        CUnit* target = AddUnit(++key, 23.25f, y, 2);
        y += 20;
        SetRate(attacker, 0.2f);
        SetRate(target, c.targetRate);
        // Every blow misses: no wound changes a rate.
        for (CUnit* unit : {attacker, target}) SetDefence(unit, 1000);
        Server(target).Attack(attacker, 6, false, kNoticeAttackConfirmed);
        Tick(3);
        ASSERT_EQ(Server(target).GetActivity(), CUnitServer::kFollowing) << "the target follows a path";
        Server(attacker).Attack(target, 6, false, kNoticeAttackConfirmed);
        const CVector start = attacker->GetPosition();
        float walked = 0;
        bool struck = false;
        for (int i = 0; i < 200 && !struck; ++i) {
            Tick();
            CVector moved = attacker->GetPosition() - start;
            moved.z = 0;
            walked = std::max(walked, moved.Length());
            struck = Server(attacker).GetActivity() == CUnitServer::kActing;
        }
        EXPECT_TRUE(struck) << "the attacker strikes";
        EXPECT_EQ(walked > 0.5f, c.attackerWalks) << "it walked " << walked;
    }
}

} // namespace
