#include <gtest/gtest.h>

#include <vector>

#include "effects/Effect.h"
#include "support/CombatWorld.h"
#include "units/UnitDatabase.h"

namespace {

// Units that take their orders through the real server tick.
class UnitActionCycleTest : public CCombatWorldTest {
protected:
    void TearDown() override {
        GetUnitDatabase().Clear();
        CCombatWorldTest::TearDown();
    }
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) world.StepWorld(false);
    }
    int32_t Now() { return world.GetTickCounter(); }
    // Ticks until the unit is in the acting activity (or the bound runs out).
    bool TickUntilActing(CUnit* unit, int bound = 60) {
        for (int i = 0; i < bound; ++i) {
            if (Server(unit).GetActivity() == CUnitServer::kActing) return true;
            Tick();
        }
        return false;
    }
    // Ticks until the planned action's moment has passed.
    void TickThroughMoment(CUnit* unit) {
        const int32_t moment = Server(unit).GetPlannedAction().momentTick;
        while (Now() <= moment) Tick();
    }
};

TEST_F(UnitActionCycleTest, AnAttackOnALocationCrippledMidFightGoesOnAtAnyLocation) {
    for (bool crippled : {false, true}) {
        SCOPED_TRACE(crippled ? "crippled" : "healthy");
        CUnit* attacker = AddUnit(crippled ? 10 : 20, 10, 10, 1);
        CUnit* target = AddUnit(crippled ? 11 : 21, 11.2f, 10, 2);
        Server(attacker).Attack(target, 0, false, kNoticeAttackConfirmed);
        ASSERT_TRUE(TickUntilActing(attacker));
        EXPECT_EQ(Server(attacker).GetCurrentOrder().value, 0);
        if (crippled) Server(target).EditStats()->locations[0].state = CHitLocation::kCrippled;
        TickThroughMoment(attacker);
        EXPECT_EQ(Server(attacker).GetCurrentOrder().kind, CUnitOrder::kAttack);
        EXPECT_EQ(Server(attacker).GetCurrentOrder().value, crippled ? 6 : 0);
        for (CUnit* unit : {attacker, target}) world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitActionCycleTest, ABlowTenTicksAwayIsAwaitedInTheIdlePoseWhenTheTargetIsInReach) {
    struct SCase {
        const char* name;
        float targetX;
        int32_t activity;
    };
    const SCase cases[] = {
        {"in reach", 11.2f, CUnitServer::kIdle},
        {"out of reach", 16, CUnitServer::kFollowing},
    };
    int32_t key = 10;
    for (const SCase& c : cases) {
        CUnit* attacker = AddUnit(++key, 10, 10, 1);
        CUnit* target = AddUnit(++key, c.targetX, 10, 2);
        SetRate(attacker, 0.4f);
        Server(attacker).SetNextAttackTick(Now() + 11);
        Server(attacker).Attack(target, 6, false, kNoticeAttackConfirmed);
        Tick();
        EXPECT_EQ(Server(attacker).GetNextAttackTick() - Now(), 10) << c.name;
        EXPECT_EQ(Server(attacker).GetActivity(), c.activity) << c.name;
        for (CUnit* unit : {attacker, target}) world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitActionCycleTest, AScrollThatCannotPayAtTheMomentFizzlesAndEndsTheOrder) {
    for (bool drained : {false, true}) {
        SCOPED_TRACE(drained ? "drained" : "charged");
        CUnit* caster = AddUnit(drained ? 10 : 20, 10, 10, 1);
        CItem* scroll = NewItem(CItem::kQuick, NewSpell(3, 0, 5, 0), 10);
        scroll->GetSpell()->range = 10;
        ASSERT_EQ(caster->AddQuickItem(scroll), 0);
        Server(caster).CastSpellAt(int32_t(0x80000000u), {14, 10, 0}, 0);
        ASSERT_TRUE(TickUntilActing(caster));
        if (drained) scroll->magicEnergy = 4;
        const float before = scroll->magicEnergy;
        TickThroughMoment(caster);
        EXPECT_EQ(scroll->magicEnergy, drained ? before : before - 5);
        EXPECT_NE(Server(caster).GetCurrentOrder().kind, CUnitOrder::kCastAtPoint);
        world.DestroyMapObject(caster->GetKey());
    }
}

TEST_F(UnitActionCycleTest, ACasterWhoseModelShowsGlowsGlowsInItsSchoolUntilTheMoment) {
    CUnitModelRecord glowing;
    glowing.name = "glowing";
    glowing.spellVisual = 1;
    CUnitModelRecord plain;
    plain.name = "plain";
    GetUnitDatabase().AddModel(glowing);
    GetUnitDatabase().AddModel(plain);
    for (const char* model : {"glowing", "plain"}) {
        CUnitPrototype prototype;
        prototype.name = model;
        prototype.modelName = model;
        GetUnitDatabase().AddPrototype(prototype);
    }
    GetUnitDatabase().ResolveIndices();
    struct SCase {
        const char* model;
        uint32_t spellKind;
        int32_t particle; // 0 no glow
    };
    const SCase cases[] = {
        {"glowing", 40, 8232},
        {"glowing", 41, 8231},
        {"glowing", 3, 8203}, // a kind without a school here
        {"plain", 40, 0},
    };
    int32_t key = 10;
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.spellKind);
        CUnit* caster = AddUnit(++key, 10, 10, 1);
        caster->SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex(c.model));
        CSpell* spell = NewSpell(c.spellKind, 0, 1, 0);
        spell->range = 10;
        ASSERT_EQ(caster->AddSpell(spell), 0);
        Server(caster).CastSpellAt(0, {14, 10, 0}, 0);
        ASSERT_TRUE(TickUntilActing(caster));
        while (Now() <= Server(caster).GetPlannedAction().startTick) Tick();
        const auto* glow = dynamic_cast<const CEffectParticle*>(Server(caster).GetAttachedEffect());
        EXPECT_EQ(glow ? glow->m_kind : 0, c.particle);
        if (glow) {
            EXPECT_EQ(glow->GetCarrierId(), caster->GetKey());
            EXPECT_EQ(glow->GetScale(), 1.0f);
            ASSERT_NE(world.GetEffects().Find(glow->GetKey()), nullptr);
        }
        const int32_t glowKey = glow ? glow->GetKey() : -1;
        TickThroughMoment(caster);
        EXPECT_EQ(Server(caster).GetAttachedEffect(), nullptr);
        if (glowKey >= 0) {
            EXPECT_EQ(world.GetEffects().Find(glowKey), nullptr);
        }
        world.DestroyMapObject(caster->GetKey());
    }
}

} // namespace
