// Missiles, the tornado and the sight reveal on the server world: flights arrive in the
// tick their speed gives, the figure missile hits on arrival, a missile whose target
// goes ends at once, the tornado's travel and blows follow its speed and the sight
// reveal ends with its viewer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ai/SenseSystem.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "support/CombatWorld.h"
#include "support/TestUnitPart.h"

namespace {

// Keeps the hits its unit receives.
class CHitLog : public CTestUnitPart {
public:
    // The hit is copied because the pointer passed to OnHit is only known to be good during the
    // call. The attacker stays a plain pointer, meant for comparison.
    struct SHit {
        CHitInfo hit;
        CMapObject* attacker;
    };
    int OnHit(const void* hit, CMapObject* attacker, CMapObject* /*responsible*/) override {
        hits.push_back({*static_cast<const CHitInfo*>(hit), attacker});
        return 1;
    }
    std::vector<SHit> hits;
};

class EffectFlightTest : public CCombatWorldTest {
protected:
    // Creates the effect by the class id of T, so the cast holds only if T::kClassId belongs to T
    // itself. The reference put into held keeps the effect readable after it has ended or left the
    // world.
    template <class T> T* Make(const CVector& at) {
        auto* effect = static_cast<T*>(world.GetEffectManager()->NewInstant(T::kClassId));
        effect->SetPosition(at);
        held.emplace_back(effect);
        return effect;
    }
    // The returned pointer is not held by the fixture, so it may be used only as long as the unit
    // keeps the part.
    static CHitLog* LogHits(CUnit* unit) {
        auto* part = new CHitLog;
        part->Orphan();
        unit->SetSpecificPart(part);
        return part;
    }
    // Steps the effect until it ends; the number of steps, or -1 past the limit.
    static int StepsToEnd(CEffect& effect, int limit) {
        // The step that returns 0 is counted too, so an effect that ends on its first call gives
        // 1.
        for (int step = 1; step <= limit; ++step)
            if (effect.Segment() == 0) return step;
        return -1;
    }
    // The references are dropped first, so effects are let go while the world that made them still
    // stands.
    void TearDown() override {
        held.clear();
        CCombatWorldTest::TearDown();
    }

    std::vector<CObjectRef> held;
};

TEST_F(EffectFlightTest, AMissileArrivesInTheTickItsSpeedGivesAndLandsOnItsTarget) {
    struct Case {
        const char* what;
        int classId;
        float distance;
        int arrivalTick;
    };
    // A target 0.5 units away is reached in the first tick, but one at exactly a step's distance
    // takes 2. A remaining way equal to the step is thus still flown as an ordinary step, and the
    // landing follows in the next tick.
    const Case cases[] = {
        {"arrow, 3 units", CEffectArrow::kClassId, 3.0f, 5},
        {"arrow figure, 3 units", CEffectArrowFigure::kClassId, 3.0f, 3},
        {"arrow, within a step", CEffectArrow::kClassId, 0.5f, 1},
        {"arrow figure, exactly one step", CEffectArrowFigure::kClassId, CEffectArrowFigure::kSpeed, 2},
    };
    CUnit* target = AddUnit(20, 30, 30, 2);
    for (const Case& c : cases) {
        auto* missile = static_cast<CEffectArrowBase*>(world.GetEffectManager()->NewInstant(c.classId));
        held.emplace_back(missile);
        // The missile starts west of the target in the same row, so the distance lies wholly along
        // x. The position checks below then show that it stops on the target and does not
        // overshoot.
        missile->SetPosition({30 - c.distance, 30, 1});
        missile->SetTargetId(target->GetKey());
        EXPECT_EQ(StepsToEnd(*missile, 20), c.arrivalTick) << c.what;
        EXPECT_TRUE(missile->HasArrived()) << c.what;
        EXPECT_NEAR(missile->GetPosition().x, 30, 1e-4f) << c.what;
        EXPECT_NEAR(missile->GetPosition().y, 30, 1e-4f) << c.what;
    }
}

TEST_F(EffectFlightTest, TheFigureMissileHitsItsTargetInTheTickOfArrival) {
    CUnit* archer = AddUnit(10, 10, 10, 1);
    CUnit* target = AddUnit(11, 13, 10, 2);
    // Stands on the line between archer (x 10) and target (x 13), so a missile that struck
    // whatever it passed would hit this unit.
    CUnit* bystander = AddUnit(12, 12, 10, 2);
    CHitLog* targetHits = LogHits(target);
    CHitLog* bystanderHits = LogHits(bystander);
    auto* arrow = Make<CEffectArrowFigure>({10, 10, 1});
    CHitInfo blow = Blow(37);
    arrow->Launch(target->GetKey(), archer->GetKey(), blow);
    // The way is 3 units, which the figure missile covers in three ticks: two that return 1, then
    // the one that lands, delivers the blow and returns 0.
    EXPECT_EQ(arrow->Segment(), 1);
    EXPECT_EQ(arrow->Segment(), 1);
    EXPECT_TRUE(targetHits->hits.empty()) << "nothing before the missile arrives";
    EXPECT_EQ(arrow->Segment(), 0);
    ASSERT_EQ(targetHits->hits.size(), 1u);
    EXPECT_EQ(targetHits->hits[0].hit.totalDamage, 37.0f);
    EXPECT_EQ(targetHits->hits[0].hit.location, blow.location);
    EXPECT_EQ(targetHits->hits[0].attacker, archer);
    EXPECT_TRUE(bystanderHits->hits.empty()) << "the missile passed the bystander by";
}

TEST_F(EffectFlightTest, AMissileWhoseTargetGoesStopsAndEndsInThatTick) {
    for (int classId : {CEffectArrow::kClassId, CEffectArrowFigure::kClassId}) {
        // Key 30 is used again in the second pass, which works because the first pass has
        // destroyed its unit by then.
        CUnit* target = AddUnit(30, 40, 40, 2);
        auto* missile = static_cast<CEffectArrowBase*>(world.GetEffectManager()->NewInstant(classId));
        held.emplace_back(missile);
        // Ten units away, so the missile is still in flight after its first step when the target
        // is removed.
        missile->SetPosition({30, 40, 1});
        missile->SetTargetId(target->GetKey());
        ASSERT_EQ(missile->Segment(), 1) << classId;
        const CVector before = missile->GetPosition();
        world.DestroyMapObject(target->GetKey());
        EXPECT_EQ(missile->Segment(), 0) << classId;
        EXPECT_EQ(missile->GetPosition(), before) << classId;
        EXPECT_FALSE(missile->IsMoving()) << classId;
        // HasArrived also becomes true when a flight is broken off, so it says that the flight is
        // over and not that the target was reached.
        EXPECT_TRUE(missile->HasArrived()) << classId;
    }
}

TEST_F(EffectFlightTest, TheWorldEndsAnArrowOnArrival) {
    CUnit* target = AddUnit(40, 50, 50, 2);
    auto* arrow = Make<CEffectArrow>({47, 50, 1});
    arrow->SetTargetId(target->GetKey());
    world.AddEffect(arrow);
    const int32_t key = arrow->GetKey();
    // With 3 units to go the plain arrow needs 5 ticks, so it must still be listed after the first
    // four. The fifth step both ends it and removes it from the world's effects.
    for (int tick = 1; tick <= 4; ++tick) {
        world.StepWorld(false);
        ASSERT_NE(world.GetEffects().Find(key), nullptr) << "still flying in tick " << tick;
    }
    world.StepWorld(false);
    EXPECT_EQ(world.GetEffects().Find(key), nullptr);
    // Reading the arrow here relies on the reference in held, since the world no longer lists it.
    EXPECT_TRUE(arrow->HasArrived());
}

TEST_F(EffectFlightTest, ATornadoTravelsItsWayAndHitsPartyUnitsEveryEighthTick) {
    CUnit* hero = AddUnit(50, 14, 10, 1);
    hero->SetParty(NewPlayer());
    CUnit* wild = AddUnit(51, 14, 11, 2);
    CHitLog* heroHits = LogHits(hero);
    CHitLog* wildHits = LogHits(wild);
    auto* tornado = Make<CEffectTornado>({});
    // The way is 12 units at 0.12 a tick, which gives the 100 ticks checked next. The hero at x 14
    // stands on the path, with the partyless unit one unit beside it.
    tornado->LaunchAt({9, 10, 0}, {21, 10, 0}, 0.12f);
    EXPECT_EQ(tornado->GetTicksLeft(), 100);
    EXPECT_EQ(tornado->GetPosition(), (CVector{9, 10, 0}));
    std::vector<int32_t> hitAt;
    int runs = 0;
    int result = 1;
    // The limit of 200 keeps a tornado that never ends from hanging the test.
    while (result != 0 && runs < 200) {
        const size_t before = heroHits->hits.size();
        // Read before the step because Segment counts the ticks down; the recorded numbers are
        // those the step started with.
        const int32_t ticksLeft = tornado->GetTicksLeft();
        result = tornado->Segment();
        ++runs;
        if (heroHits->hits.size() != before) hitAt.push_back(ticksLeft);
    }
    // The countdown runs from 100 to 0 and the step at 0 is still carried out, so there are 101
    // steps and the tornado finishes one step past its goal, at 9 + 101 * 0.12 = 21.12.
    EXPECT_EQ(runs, 101);
    // Blows fall when the ticks left divide by 8. At 96 the tornado is about 4.5 from the hero and
    // reaches it; at 16 it has moved on to more than 5 away, so 24 is the last hit.
    EXPECT_EQ(hitAt, (std::vector<int32_t>{96, 88, 80, 72, 64, 56, 48, 40, 32, 24}));
    EXPECT_TRUE(wildHits->hits.empty()) << "only units of a party are hit";
    ASSERT_FALSE(heroHits->hits.empty());
    const CHitInfo& blow = heroHits->hits[0].hit;
    EXPECT_EQ(blow.fractions[6], 1.0f);
    EXPECT_EQ(blow.fractions[0], 0.0f);
    EXPECT_EQ(blow.skill, 100.0f);
    EXPECT_EQ(blow.totalDamage, 5.0f);
    EXPECT_EQ(blow.armourFactor, 1.0f);
    EXPECT_EQ(blow.location, 1);
    // The tornado is launched without an owner, so the unit hit gets no attacker; code that
    // handles hits must accept null here.
    EXPECT_EQ(heroHits->hits[0].attacker, nullptr);
    EXPECT_NEAR(tornado->GetPosition().x, 21.12f, 1e-3f) << "101 steps of 0.12";
}

TEST_F(EffectFlightTest, ATornadoSpeedIsDrawnAndEqualEndsEndAtOnce) {
    auto* tornado = Make<CEffectTornado>({});
    tornado->Launch({5, 5, 0}, {5, 5, 0});
    EXPECT_EQ(tornado->GetTicksLeft(), 0);
    EXPECT_EQ(tornado->Segment(), 0) << "it ends at its first tick";
    for (int i = 0; i < 20; ++i) {
        // Without a given speed, Launch draws one within a fifth of 0.12, from 0.096 up to but not
        // including 0.144. The way runs along x, so the x velocity is the whole speed. A speed of
        // 0.12 would give 100 / 0.12, rounded to 833 ticks. Several draws make a value outside the
        // range more likely to show.
        tornado->Launch({0, 0, 0}, {100, 0, 0});
        const float speed = tornado->GetVelocity().x;
        EXPECT_GE(speed, 0.096f);
        EXPECT_LT(speed, 0.144f);
        EXPECT_EQ(tornado->GetTicksLeft(), static_cast<int32_t>(std::lrint(100.0f / speed)));
    }
}

TEST_F(EffectFlightTest, TheSightRevealFollowsItsViewerAndEndsWithEitherUnit) {
    for (bool viewerGoes : {true, false}) {
        CUnit* viewer = AddUnit(60, 30, 30, 1);
        CUnit* partner = AddUnit(61, 33, 30, 2);
        auto* reveal = Make<CEffectShowVisibility>({});
        // The partner comes first and the viewer second; the reveal takes its position from the
        // second.
        reveal->SetUnits(partner->GetKey(), viewer->GetKey());
        ASSERT_EQ(reveal->Segment(), 1);
        EXPECT_EQ(reveal->GetPosition(), viewer->GetPosition());
        EXPECT_NE(reveal->GetFlags() & CEffect::kFlagChanged, 0u) << "every tick sends the grid";
        EXPECT_EQ(reveal->GetChangeStamp(), world.GetServerTickCount());
        EXPECT_NE(reveal->GetCells().GetOriginX(), CVisibilityMask::kEmpty) << "the viewer sees around it";
        world.DestroyMapObject((viewerGoes ? viewer : partner)->GetKey());
        EXPECT_EQ(reveal->Segment(), 0);
        // Removes the remaining unit as well, so keys 60 and 61 are free again for the second
        // pass, where the partner is the one to go first.
        world.DestroyMapObject((viewerGoes ? partner : viewer)->GetKey());
    }
}

} // namespace
