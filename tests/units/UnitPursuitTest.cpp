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

} // namespace
