/*
 * Follows each tested kind of spell through its life: the start phase that Cast has already run, a
 * flight for those that travel, the effect phase and the end. World ticks drive the casts, and the
 * effects, sounds and hits they leave behind are compared with the expected ones; Mark sets the
 * point from which new effects count. A countdown is acted on before it is lowered, so a countdown
 * of n reaches 0 on tick n + 1. A cast that is over stays in the world's list until the following
 * tick, which is why many tests tick once more.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SpellCastFixture.h"
#include "net/PlayerServer.h"
#include "objects/ObjectParts.h"
#include "units/UnitServer.h"

namespace {

using SpellKindTest = CSpellCastFixture;

constexpr CVector kRising{0, 0, 2}; // the sample prototypes' light range 4 over divisor 2

// The failures are not fatal, so all three coordinates get reported. The tolerance is absolute and
// applies to each coordinate by itself.
void ExpectNear(const CVector& a, const CVector& b, float tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// --- scales and the hit record ---

TEST(SpellCastScaleTest, PowerAndAreaFlattenBetweenOneAndEightTimesThePrototype) {
    CSpellPrototype base;
    base.power = 20;
    // The area is compared with that of a circle: a radius of 3.9894228 covers 50, a ratio of 1,
    // and gives 1 - 0.2 = 0.8. Twice the power or twice the area gives 2^0.33 - 0.2 = 1.057. A
    // power of 400 is 20 times the prototype, is held at 8 and gives 1.786.
    base.area = 50;
    CSpellDatabase& database = GetSpellDatabase();
    database.Clear();
    database.EditPrototypes() = {base};
    database.RebuildMaps();
    struct SCase {
        float power, radius;
        float power_scale, area_scale;
    };
    // x^0.33 - 0.2 with x clamped to 1..8.
    for (const SCase& c : {SCase{20, 3.9894228f, 0.8f, 0.8f}, SCase{40, 5.6418958f, 1.0570079f, 1.0570079f},
                           SCase{10, 1.0f, 0.8f, 0.8f}, SCase{400, 100.0f, 1.7861849f, 1.7861849f}}) {
        CSpell spell;
        spell.effect.power = c.power;
        spell.effect.radius = c.radius;
        EXPECT_NEAR(CSpellCast::PowerScale(spell), c.power_scale, 1e-5f) << c.power;
        EXPECT_NEAR(CSpellCast::AreaScale(spell), c.area_scale, 1e-4f) << c.radius;
    }
    // A ratio can't be formed with a power of 0. The result is then a plain 1, not the 0.8 at the
    // lower end of the curve.
    database.EditPrototypes()[0].power = 0;
    CSpell spell;
    spell.effect.power = 400;
    EXPECT_EQ(CSpellCast::PowerScale(spell), 1.0f) << "a prototype of no power scales nothing";
    // The database is process-wide; the fixtures that need records fill it again in their own
    // SetUp.
    database.Clear();
}

TEST(SpellCastScaleTest, TheHitRecordCarriesTheKindsDamageAndSpreadsLastingSpells) {
    FillSampleSpells(GetSpellDatabase());
    struct SCase {
        uint32_t kind;
        // The index into the fractions of the hit record that must be 1 while all others are 0.
        // With -1 all are 0, and so is the damage in spite of a power of 12.
        int damageKind; // -1: none
        int32_t overTime;
    };
    for (const SCase& c : {SCase{0, 3, 0}, SCase{3, 3, 0}, SCase{6, 3, 1}, SCase{39, 3, 1}, SCase{40, 3, 0},
                           SCase{2, 4, 0}, SCase{5, 4, 1}, SCase{8, 4, 1}, SCase{1, 5, 0}, SCase{4, 5, 0},
                           SCase{7, 5, 1}, SCase{41, 5, 0}, SCase{24, -1, 0}, SCase{12, -1, 0}}) {
        CSpell spell;
        // A spell's kind is kept in the upper 16 bits of its id.
        spell.SetId(c.kind << 16);
        spell.effect.power = 12;
        const CHitInfo hit = CSpellCast::MakeHit(spell);
        for (size_t k = 0; k < kDamageKinds; ++k)
            EXPECT_EQ(hit.fractions[k], int(k) == c.damageKind ? 1.0f : 0.0f) << c.kind << " kind " << k;
        EXPECT_EQ(hit.totalDamage, c.damageKind >= 0 ? 12.0f : 0.0f) << c.kind;
        // The reaction field is what marks damage over time. It depends on the kind: these spells
        // have no duration set, and kinds 5 to 8 and 39 are marked all the same.
        EXPECT_EQ(hit.reaction, c.overTime) << c.kind;
        EXPECT_EQ(hit.location, 6);
        EXPECT_EQ(hit.power, 1.0f);
        EXPECT_EQ(hit.skill, std::numeric_limits<float>::max()) << "a spell cannot be dodged";
        EXPECT_EQ(hit.armourFactor, 1.0f);
        EXPECT_EQ(hit.reserved, 0.0f);
        EXPECT_EQ(hit.calledShot, 0);
    }
    CSpell lasting;
    lasting.SetId(8u << 16);
    lasting.effect.power = 12;
    // A lasting spell strikes every fourth tick, so one hit carries 4/16 = 0.25 of the power, and
    // 12 becomes 3. With no duration, as in the loop above, the hit carries the whole.
    lasting.effect.duration = 16;
    const CHitInfo hit = CSpellCast::MakeHit(lasting);
    EXPECT_EQ(hit.power, 0.25f);
    EXPECT_EQ(hit.totalDamage, 3.0f) << "four ticks' share of the whole";
}

// --- missiles ---

struct SArrowKind {
    uint32_t kind;
    int32_t trail, impact;
    // Multiplied by the power scale of the spell before it is compared with the arrow's own trail
    // scale.
    float trailScale;
    int damageKind;
    const char* flight;
    const char* start;
    const char* end;
};

class ArrowKindTest : public CSpellCastFixture, public ::testing::WithParamInterface<SArrowKind> {};

TEST_P(ArrowKindTest, FliesToTheTargetAndHitsItOnArrival) {
    const SArrowKind& k = GetParam();
    CSpell* spell = Spell(k.kind);
    // Asked of the code rather than written down because it differs by kind: power 20 over a
    // prototype of 20 gives 0.8, while over a filler prototype of power 1 it is held at 8 times
    // and gives 1.786.
    const float scale = CSpellCast::PowerScale(*spell);
    CSpellCast* cast = Cast(spell, caster, target);
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseFlight);
    // The limit of the flight, not its expected length; the arrow's arrival normally ends this
    // phase first.
    EXPECT_EQ(cast->GetCountdown(), 150);
    const std::vector<CEffectArrow*> arrows = Made<CEffectArrow>();
    ASSERT_EQ(arrows.size(), 1u);
    CEffectArrow* arrow = arrows[0];
    EXPECT_EQ(cast->GetMainEffect(), arrow);
    EXPECT_EQ(arrow->GetTargetId(), target->GetKey());
    EXPECT_EQ(arrow->m_trailKind, k.trail);
    EXPECT_FLOAT_EQ(arrow->m_trailScale, k.trailScale * scale);
    EXPECT_EQ(arrow->m_soundName, k.flight);
    EXPECT_EQ(arrow->m_launcherKey, caster->GetKey());
    EXPECT_EQ(arrow->m_fromLauncher, 1);
    EXPECT_EQ(arrow->m_lightRadius, 4.0f);
    EXPECT_EQ(arrow->m_lightColour[1], 0.5f);
    ExpectNear(arrow->GetPosition(), caster->GetEyePoint());
    EXPECT_EQ(SoundsMade(), std::vector<std::string>{k.start});

    // Put halfway by hand, so that one tick shows the direction of flight without bringing the
    // arrow to the target.
    arrow->SetPosition({23, 20, 1});
    Tick();
    EXPECT_GT(arrow->GetPosition().x, 23.0f) << "the arrow flies toward the target";
    // The cast's start point travels along with the arrow.
    ExpectNear(cast->GetStart(), arrow->GetPosition());
    EXPECT_TRUE(targetHits->hits.empty()) << "nothing before the arrow arrives";

    Mark();
    // Arrival is forced, so the impact doesn't depend on how long the flight takes. The mark
    // before it keeps the arrow and the start sound out of the effects counted at the impact.
    arrow->SetArrived(true);
    Tick();
    ASSERT_EQ(targetHits->hits.size(), 1u);
    const CRecordingUnitPart::SHit& hit = targetHits->hits[0];
    EXPECT_EQ(hit.hit.fractions[size_t(k.damageKind)], 1.0f);
    EXPECT_EQ(hit.hit.totalDamage, 20.0f);
    EXPECT_EQ(hit.attacker, caster);
    EXPECT_EQ(hit.responsible, caster);
    // An arrow strikes its target alone, even with another unit three units away, closer than the
    // spell's radius of 4.
    EXPECT_TRUE(bystanderHits->hits.empty());
    EXPECT_FALSE(IsRegistered(arrow)) << "the arrow is gone at the impact";
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseEffect);
    EXPECT_EQ(cast->GetCountdown(), 34);
    const std::vector<CEffectParticle*> impacts = Made<CEffectParticle>();
    ASSERT_EQ(impacts.size(), 1u);
    EXPECT_EQ(impacts[0]->m_kind, k.impact);
    EXPECT_EQ(impacts[0]->GetCarrierId(), target->GetKey());
    EXPECT_FLOAT_EQ(impacts[0]->GetScale(), 0.7f * scale);
    EXPECT_EQ(SoundsMade(), std::vector<std::string>{k.end});
    const auto* light = dynamic_cast<CEffectPointLight*>(cast->GetLightEffect());
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->m_radius, 6.0f);
    EXPECT_EQ(light->m_lightFlags, 0x840u);
    // The impact light is wider than the one in flight, 6 against 4, and rises at half its radius
    // just as kRising is half of 4.
    ExpectNear(light->GetVelocity(), {0, 0, 3});
    ExpectNear(light->GetPosition(), {target->GetPosition().x, target->GetPosition().y,
                                      Ground(target->GetPosition()) + target->GetEyeHeight()});

    // Countdowns 34 to 0 take 35 ticks and the 36th ends the cast. Its light is still there at
    // that point and goes with the cast one tick later.
    Tick(36);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
    EXPECT_TRUE(IsRegistered(light));
    Tick();
    EXPECT_FALSE(InFlight(cast));
    EXPECT_FALSE(IsRegistered(light)) << "the cast's end removes its light";
}

// Kinds 0 and 40 differ in the trail alone. Kind 2 has a trail, impact and sounds of its own, a
// thinner trail and another kind of damage.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ArrowKindTest,
    ::testing::Values(SArrowKind{0, 8209, 8257, 1.0f, 3, "magic\\Firearrow\\circle.wav",
                                 "magic\\Firearrow\\start.wav", "magic\\Firearrow\\end.wav"},
                      SArrowKind{40, 8270, 8257, 1.0f, 3, "magic\\Firearrow\\circle.wav",
                                 "magic\\Firearrow\\start.wav", "magic\\Firearrow\\end.wav"},
                      SArrowKind{2, 8210, 8258, 0.4f, 4, "magic\\Acidray\\circle.wav",
                                 "magic\\Acidray\\start.wav", "magic\\Acidray\\end.wav"}));

// A point is no substitute for a unit to follow: the cast is over within its start phase, before
// any arrow or sound is made.
TEST_F(SpellKindTest, AnArrowWithoutATargetUnitEndsAtOnceAndMakesNothing) {
    CSpellCast* cast = Cast(Spell(0), caster, nullptr, {26, 20, 0});
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
    EXPECT_TRUE(Made<CEffectArrow>().empty());
    EXPECT_TRUE(SoundsMade().empty());
    Tick();
    EXPECT_EQ(world.GetSpellsInFlightCount(), 0u);
}

TEST_F(SpellKindTest, AnArrowWhoseTargetLeavesTheWorldEndsWithItsEffects) {
    CSpellCast* cast = Cast(Spell(0), caster, target);
    ASSERT_NE(cast, nullptr);
    // The key is kept instead of the pointer, because the arrow is expected to be gone when it is
    // looked up again.
    const int32_t arrowKey = cast->GetMainEffect()->GetKey();
    Tick();
    ASSERT_NE(world.GetEffects().Find(arrowKey), nullptr);
    world.DestroyMapObject(target->GetKey());
    // The list is empty without a tick in between: losing its target takes the cast out at once,
    // unlike losing its caster, which a cast survives.
    EXPECT_EQ(world.GetSpellsInFlightCount(), 0u);
    EXPECT_EQ(world.GetEffects().Find(arrowKey), nullptr);
}

TEST_F(SpellKindTest, AnArrowThatNeverArrivesEndsWhenItsCountdownRunsOut) {
    CSpellCast* cast = Cast(Spell(2), caster, target);
    ASSERT_NE(cast, nullptr);
    // Far enough away that its 150 ticks of flight do not bring it to the target.
    cast->GetMainEffect()->SetPosition({kTargetAt.x + 120, kTargetAt.y, 1});
    // Countdowns 150 to 0 take 151 ticks with the arrow still under way. The 152nd ends the cast
    // without a hit and the 153rd takes it off the list.
    Tick(151);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseFlight);
    Tick();
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
    Tick();
    EXPECT_FALSE(InFlight(cast));
    EXPECT_TRUE(targetHits->hits.empty());
}

// --- lightning ---

class LightningKindTest : public CSpellCastFixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(LightningKindTest, StrikesTheTargetAtOnceAndFadesWithARisingLight) {
    const uint32_t kind = GetParam();
    CSpell* spell = Spell(kind);
    CSpellCast* cast = Cast(spell, caster, target);
    ASSERT_NE(cast, nullptr);
    const auto* bolt = dynamic_cast<CEffectLightning*>(cast->GetMainEffect());
    ASSERT_NE(bolt, nullptr);
    ExpectNear(bolt->GetStart(), caster->GetEyePoint());
    const CVector& at = target->GetPosition();
    // The bolt ends above the unit's head, at 1.2 times its height over the ground, while the
    // light sits at the eye point.
    ExpectNear(bolt->GetEnd(), {at.x, at.y, Ground(at) + 1.2f * target->GetHeight()});
    EXPECT_FLOAT_EQ(bolt->GetThickness(), 5.0f * CSpellCast::PowerScale(*spell));
    EXPECT_EQ(bolt->GetStartUnitKey(), caster->GetKey());
    EXPECT_EQ(bolt->GetEndObjectKey(), target->GetKey());
    EXPECT_EQ(bolt->IsDemon(), kind == 41);
    EXPECT_EQ(SoundsMade(), std::vector<std::string>{"magic\\lightning\\start.wav"});
    ExpectNear(cast->GetLightEffect()->GetPosition(), target->GetEyePoint());
    // The hit is dealt in the start phase, before any tick. The last check of this test makes sure
    // that no later tick repeats it.
    ASSERT_EQ(targetHits->hits.size(), 1u);
    EXPECT_EQ(targetHits->hits[0].hit.fractions[5], 1.0f);
    EXPECT_EQ(cast->GetCountdown(), 7);

    Tick(7);
    EXPECT_NE(cast->GetMainEffect(), nullptr);
    // The eighth tick acts on countdown 0: the bolt goes and the light begins to rise. The cast
    // then lasts 80 more ticks and ends on the one after.
    Tick();
    EXPECT_EQ(cast->GetMainEffect(), nullptr) << "the bolt goes when the countdown reaches 0";
    ExpectNear(cast->GetLightEffect()->GetVelocity(), kRising);
    Tick(80);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseEffect);
    Tick();
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
    EXPECT_EQ(targetHits->hits.size(), 1u);
}

TEST_P(LightningKindTest, WithoutATargetTheCastEnds) {
    CSpellCast* cast = Cast(Spell(GetParam()), caster, nullptr, {26, 20, 0});
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
    EXPECT_TRUE(Made<CEffectLightning>().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, LightningKindTest, ::testing::Values(1u, 41u));

// --- Fireball ---

TEST_F(SpellKindTest, FireballFliesItsTicksThenExplodesOnTheUnitsInItsRadius) {
    CSpell* spell = Spell(3);
    const float scale = CSpellCast::PowerScale(*spell);
    CSpellCast* cast = Cast(spell, caster, target);
    ASSERT_NE(cast, nullptr);
    // Six units at 15 units per 15 ticks: six ticks of flight.
    EXPECT_EQ(cast->GetCountdown(), 4);
    EXPECT_EQ(SoundsMade(), std::vector<std::string>{"magic\\FireBall\\start.wav"}) << "a short flight";
    EXPECT_TRUE(Made<CEffectSoundSeq>().empty());
    const auto* missile = dynamic_cast<CEffectParticle*>(cast->GetMainEffect());
    ASSERT_NE(missile, nullptr);
    EXPECT_EQ(missile->m_kind, 8192);
    EXPECT_EQ(missile->m_launcherKey, caster->GetKey());
    EXPECT_FLOAT_EQ(missile->GetScale(), 0.3f * scale);
    // Velocity is counted per tick: a speed of 15 over 15 ticks moves the missile one unit east
    // each tick. The light gets the same velocity so that it stays with the missile.
    ExpectNear(missile->GetVelocity(), {1, 0, 0}, 1e-5f);
    EXPECT_FLOAT_EQ(missile->GetTarget().z, Surface(target->GetPosition()) + 1.0f);
    ExpectNear(cast->GetLightEffect()->GetVelocity(), {1, 0, 0}, 1e-5f);

    Tick(4);
    EXPECT_NE(cast->GetMainEffect(), nullptr);
    Tick();
    EXPECT_EQ(cast->GetMainEffect(), nullptr) << "the missile vanishes a tick before the explosion";
    EXPECT_TRUE(targetHits->hits.empty());
    // The missile is already gone; marking now leaves just what the explosion makes.
    Mark();
    Tick();
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseEffect);
    ASSERT_EQ(targetHits->hits.size(), 1u);
    ASSERT_EQ(bystanderHits->hits.size(), 1u) << "three units from the impact, inside the radius";
    EXPECT_EQ(bystanderHits->hits[0].hit.fractions[3], 1.0f);
    EXPECT_EQ(bystanderHits->hits[0].attacker, caster);
    EXPECT_EQ(SoundsMade(), std::vector<std::string>{"magic\\fireball\\end.wav"});
    const std::vector<CEffectParticle*> bursts = Made<CEffectParticle>();
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_EQ(bursts[0]->m_kind, 8194);
    EXPECT_EQ(bursts[0]->m_paramA, scale);
    EXPECT_EQ(bursts[0]->m_paramB, 4.0f);
    // The burst takes the larger of the two scales, so neither a wide nor a strong spell looks too
    // small.
    EXPECT_FLOAT_EQ(bursts[0]->GetScale(), std::max(CSpellCast::AreaScale(*spell), scale));
    // On exploding the cast moves its start point to the point it was aimed at.
    ExpectNear(cast->GetStart(), cast->GetAim());
    ExpectNear(cast->GetLightEffect()->GetVelocity(), {0, 0, 3});
    Tick(37);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
    Tick();
    EXPECT_FALSE(InFlight(cast));
}

// Thirty units are far enough for one sequence effect, which opens with the start sound and goes
// on with the flight sound. The six-unit shot above plays its start sound as a plain effect
// instead.
TEST_F(SpellKindTest, AFarFireballPlaysItsStartAndFlightSequence) {
    CSpellCast* cast = Cast(Spell(3), caster, nullptr, {50, 20, 0});
    ASSERT_NE(cast, nullptr);
    EXPECT_TRUE(SoundsMade().empty());
    const auto* sequence = dynamic_cast<CEffectSoundSeq*>(cast->GetSoundEffect());
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->m_openingName, "magic\\Fireball\\start.wav");
    EXPECT_EQ(sequence->m_sampleNames, std::vector<std::string>{"magic\\Fireball\\circle.wav"});
    EXPECT_EQ(sequence->m_nearDistance, 10.0f);
    EXPECT_EQ(sequence->m_farDistance, 50.0f);
    EXPECT_EQ(cast->GetCountdown(), 28);
}

TEST_F(SpellKindTest, AFireballOfNoOrOneFlightTickExplodesOnItsFirstFlightTick) {
    // These distances give flights of 0 and 1 tick, and taking two off leaves less than zero. The
    // cast must still enter the flight phase and explode on its first tick there.
    for (float distance : {0.2f, 1.0f}) {
        CSpellCast* cast = Cast(Spell(3), nullptr, nullptr, {20 + distance, 20, 0}, 0, kCasterAt);
        ASSERT_NE(cast, nullptr);
        EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseFlight);
        // Marked after the cast, so a missile made by the start phase doesn't count beside the
        // burst.
        Mark();
        Tick();
        EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseEffect) << distance;
        EXPECT_EQ(ParticleKindsMade(), std::vector<int32_t>{8194}) << distance;
    }
}

// --- InvokeLight ---

TEST_F(SpellKindTest, InvokeLightStrikesDownAndHitsTheRadiusAtOnce) {
    CSpell* spell = Spell(4);
    const float scale = CSpellCast::PowerScale(*spell);
    CSpellCast* cast = Cast(spell, caster, target);
    ASSERT_NE(cast, nullptr);
    const CVector& at = target->GetPosition();
    // The strike is anchored three units below the surface. The bolt starts 30 above that, 27 over
    // the surface, and the light 5 above it, 2 over the surface.
    const float low = Surface(at) - 3.0f;
    ExpectNear(cast->GetStart(), {at.x, at.y, low}, 1e-3f);
    const auto* bolt = dynamic_cast<CEffectLightning*>(cast->GetMainEffect());
    ASSERT_NE(bolt, nullptr);
    EXPECT_NEAR(bolt->GetStart().z, low + 30.0f, 1e-3f);
    // The first bolt's thickness follows the power scale; the second one, made on the third tick,
    // has a plain -7.
    EXPECT_FLOAT_EQ(bolt->GetThickness(), -7.0f * scale);
    EXPECT_EQ(ParticleKindsMade(), std::vector<int32_t>{8240});
    const std::vector<CEffectSound*> sounds = Made<CEffectSound>();
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0]->GetSampleName(), "magic\\InvokeLight\\start.wav");
    EXPECT_EQ(sounds[0]->m_farDistance, 1000.0f);
    EXPECT_NEAR(cast->GetLightEffect()->GetPosition().z, low + 5.0f, 1e-3f);
    ExpectNear(cast->GetLightEffect()->GetVelocity(), kRising);
    EXPECT_EQ(targetHits->hits.size(), 1u);
    EXPECT_EQ(bystanderHits->hits.size(), 1u);
    EXPECT_EQ(targetHits->hits[0].hit.fractions[5], 1.0f);

    // The countdown begins at 7: ticks one and two act on 7 and 6, by which time the first bolt is
    // gone, and tick three acts on 5. Six more ticks use up 4 to 0 and end the cast.
    Tick(2);
    EXPECT_EQ(cast->GetMainEffect(), nullptr);
    Tick();
    const auto* second = dynamic_cast<CEffectLightning*>(cast->GetMainEffect());
    ASSERT_NE(second, nullptr) << "a second bolt when the countdown is 5";
    EXPECT_EQ(second->GetThickness(), -7.0f);
    Tick(6);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
    // The second bolt is for show: it deals no further hit.
    EXPECT_EQ(targetHits->hits.size(), 1u);
}

// --- Acidcolumn ---

TEST_F(SpellKindTest, AcidcolumnHitsItsRadiusOnceAtSixteen) {
    CSpellCast* cast = Cast(Spell(5), caster, target);
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(ParticleKindsMade(), std::vector<int32_t>{8204});
    EXPECT_EQ(SoundsMade(), std::vector<std::string>{"magic\\Acidcolumn\\start.wav"});
    ExpectNear(cast->GetLightEffect()->GetVelocity(), kRising);
    // The countdown begins at 30, so fourteen ticks act on 30 to 17 and the fifteenth on 16, where
    // the one hit falls. Sixteen more use up 15 to 0 and the next ends the cast.
    Tick(14);
    EXPECT_TRUE(targetHits->hits.empty());
    Tick();
    ASSERT_EQ(targetHits->hits.size(), 1u);
    EXPECT_EQ(bystanderHits->hits.size(), 1u);
    EXPECT_EQ(targetHits->hits[0].hit.fractions[4], 1.0f);
    EXPECT_EQ(targetHits->hits[0].hit.reaction, 1) << "damage over time";
    Tick(16);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseEffect);
    Tick();
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
    EXPECT_EQ(targetHits->hits.size(), 1u);
}

// --- walls and the poison cloud ---

TEST_F(SpellKindTest, FirewallBlocksWalkingHitsAlongItselfAndLastsWhileItsLightRises) {
    const CVector centre = kTargetAt;
    // The zone may have matching spans of its own under the point, so the wall is measured as one
    // more than this count.
    const int32_t spansBefore = AreaSpans(centre);
    // Cast from the south: the wall runs east to west through the target.
    CSpell* spell = Spell(6, 20, 9);
    CSpellCast* cast = Cast(spell, nullptr, nullptr, centre, 0, {26, 14, 0});
    ASSERT_NE(cast, nullptr);
    const auto* wall = dynamic_cast<CEffectWall*>(cast->GetMainEffect());
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->m_kind, 8208);
    // The vector is the direction of casting turned a quarter to the left and stretched to the
    // radius: north (0, 1) becomes (-4, 0). It reaches from the centre to one end, so the wall is
    // eight units long.
    ExpectNear(wall->GetWallVector(), {-4, 0, 0});
    EXPECT_TRUE(cast->IsObstacleOn());
    EXPECT_EQ(AreaSpans(centre), spansBefore + 1);
    EXPECT_EQ(world.GetAIMap().GetLastSpanTag(), world.GetTickCounter());
    const auto* sequence = dynamic_cast<CEffectSoundSeq*>(cast->GetSoundEffect());
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->m_openingName, "magic\\Firewall\\start.wav");
    EXPECT_EQ(sequence->m_sampleNames, std::vector<std::string>{"magic\\Firewall\\circle.wav"});
    const auto* light = dynamic_cast<CEffectPointLight*>(cast->GetLightEffect());
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->m_radius, 8.0f);
    EXPECT_NEAR(light->GetPosition().z, Ground(centre) + 1.0f, 1e-4f);

    // Ten ticks act on countdowns 9 to 0. Hits fall on those divisible by four, so the first tick
    // deals none and the duration of 9 gives three.
    Tick(10);
    EXPECT_EQ(targetHits->hits.size(), 3u) << "at 8, 4 and 0";
    EXPECT_TRUE(bystanderHits->hits.empty()) << "three units off the wall's line";
    Mark();
    // The eleventh tick takes down wall, obstacle and sound together and plays the end sound. From
    // here on the light alone keeps the cast going, and no more hits are dealt.
    Tick();
    EXPECT_FALSE(cast->IsObstacleOn());
    EXPECT_EQ(AreaSpans(centre), spansBefore);
    EXPECT_FALSE(IsRegistered(wall));
    EXPECT_EQ(cast->GetSoundEffect(), nullptr);
    EXPECT_EQ(SoundsMade(), std::vector<std::string>{"magic\\Firewall\\end.wav"});
    ExpectNear(light->GetVelocity(), kRising);
    Tick(79);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseEffect) << "81 ticks of rising light";
    Tick();
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
    Tick();
    EXPECT_FALSE(InFlight(cast));
    EXPECT_EQ(targetHits->hits.size(), 3u);
}

TEST_F(SpellKindTest, AFirewallCastOnTheCastersOwnSpotStillStands) {
    CSpellCast* cast = Cast(Spell(6, 20, 9), nullptr, nullptr, {30, 30, 0}, 0, {30, 30, 0});
    ASSERT_NE(cast, nullptr);
    const auto* wall = dynamic_cast<CEffectWall*>(cast->GetMainEffect());
    ASSERT_NE(wall, nullptr);
    // Between two equal points there is no direction. The wall then stands as if cast toward the
    // east: (1, 0) turned a quarter to the left and stretched to 4 is (0, 4).
    ExpectNear(wall->GetWallVector(), {0, 4, 0});
    EXPECT_TRUE(cast->IsObstacleOn());
}

TEST_F(SpellKindTest, LightwallHitsAlongItsBoltAndEndsLikeTheFirewall) {
    const CVector centre = kTargetAt;
    const int32_t spansBefore = AreaSpans(centre);
    CSpellCast* cast = Cast(Spell(7, 20, 5), nullptr, nullptr, centre, 0, {26, 14, 0});
    ASSERT_NE(cast, nullptr);
    const auto* bolt = dynamic_cast<CEffectLightning*>(cast->GetMainEffect());
    ASSERT_NE(bolt, nullptr);
    EXPECT_EQ(bolt->GetThickness(), 0.0f);
    // The bolt spans the wall's full length, four units to either side of x = 26. Each end takes
    // its height from the surface below it, plus one.
    EXPECT_NEAR(bolt->GetStart().x, 30.0f, 1e-4f);
    EXPECT_NEAR(bolt->GetEnd().x, 22.0f, 1e-4f);
    EXPECT_NEAR(bolt->GetStart().z, Surface({30, 20, 0}) + 1.0f, 1e-4f);
    EXPECT_EQ(AreaSpans(centre), spansBefore + 1);
    const auto* sequence = dynamic_cast<CEffectSoundSeq*>(cast->GetSoundEffect());
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->m_openingName, "");
    EXPECT_EQ(sequence->m_sampleNames, std::vector<std::string>{"magic\\Lightwall\\circle.wav"});
    // Six ticks act on countdowns 5 to 0, so a duration of 5 gives hits at 4 and 0. The seventh
    // tick clears the bolt and the obstacle.
    Tick(6);
    ASSERT_EQ(targetHits->hits.size(), 2u) << "at 4 and 0";
    EXPECT_EQ(targetHits->hits[0].hit.fractions[5], 1.0f);
    EXPECT_TRUE(bystanderHits->hits.empty());
    Tick();
    EXPECT_EQ(AreaSpans(centre), spansBefore);
    EXPECT_EQ(cast->GetMainEffect(), nullptr);
    ExpectNear(cast->GetLightEffect()->GetVelocity(), kRising);
}

TEST_F(SpellKindTest, PoisonHitsItsRadiusEveryFourthTickNamingTheCasterOnlyFirst) {
    const int32_t spansBefore = AreaSpans(kTargetAt);
    CSpell* spell = Spell(8, 20, 8);
    CSpellCast* cast = Cast(spell, caster, target);
    ASSERT_NE(cast, nullptr);
    const auto* cloud = dynamic_cast<CEffectParticle*>(cast->GetMainEffect());
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->m_kind, 8199);
    // The cloud's scale is the spell's radius itself, not the flattened area scale; the power
    // scale travels in a parameter of its own.
    EXPECT_EQ(cloud->GetScale(), 4.0f);
    EXPECT_EQ(cloud->m_paramA, CSpellCast::PowerScale(*spell));
    EXPECT_EQ(AreaSpans(kTargetAt), spansBefore + 1);
    const auto* sequence = dynamic_cast<CEffectSoundSeq*>(cast->GetSoundEffect());
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->m_openingName, "magic\\poison\\start.wav");

    // A duration of 8 is divisible by four, so the first tick already strikes. One hit carries 4/8
    // of the power, 10 of 20, and hits at 8, 4 and 0 make three in all.
    Tick();
    ASSERT_EQ(targetHits->hits.size(), 1u);
    EXPECT_EQ(targetHits->hits[0].attacker, caster);
    EXPECT_EQ(targetHits->hits[0].hit.fractions[4], 1.0f);
    EXPECT_EQ(targetHits->hits[0].hit.power, 0.5f);
    EXPECT_EQ(targetHits->hits[0].hit.totalDamage, 10.0f);
    Tick(4);
    ASSERT_EQ(targetHits->hits.size(), 2u);
    // The attacker field is filled for the first hit alone, while the responsible unit stays the
    // caster in the later ones.
    EXPECT_EQ(targetHits->hits[1].attacker, nullptr) << "later hits name no attacker";
    EXPECT_EQ(targetHits->hits[1].responsible, caster);
    EXPECT_EQ(bystanderHits->hits.size(), 2u);
    Tick(4);
    EXPECT_EQ(targetHits->hits.size(), 3u);
    Mark();
    Tick();
    EXPECT_EQ(SoundsMade(), std::vector<std::string>{"magic\\poison\\end.wav"});
    EXPECT_EQ(AreaSpans(kTargetAt), spansBefore);
    EXPECT_EQ(cast->GetMainEffect(), nullptr);
    Tick(80);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
    EXPECT_EQ(targetHits->hits.size(), 3u);
}

TEST_F(SpellKindTest, ACastGoesOnWithoutACasterThatLeavesAndThenSparesNoOne) {
    CSpell* spell = Spell(8, 20, 8);
    // Makes the cast skip units friendly to its caster, which the other units of the fixture are.
    spell->flags = CSpell::kFlagNotFriendly;
    // Made directly: the delivery would pick the targets by the same filter.
    CObjectRef held(CSpellCast::New());
    auto* cast = static_cast<CSpellCast*>(held.Get());
    cast->Start(&world, spell, caster, kCasterAt, nullptr, kTargetAt, 0);
    // Runs the start phase before the cast joins the world's list, the state in which Cast would
    // hand it over.
    ASSERT_EQ(cast->Segment(), 1);
    world.AddSpellInFlight(cast);
    // The countdown of 8 is a striking tick, so the empty list shows the filter at work and not a
    // tick without hits.
    Tick();
    EXPECT_TRUE(targetHits->hits.empty()) << "the caster's friends are spared";
    world.DestroyMapObject(caster->GetKey());
    EXPECT_TRUE(InFlight(cast));
    EXPECT_EQ(cast->GetCaster(), nullptr);
    // The next striking tick is the one at countdown 4. With the caster gone there is no one to be
    // friendly to, so the same target is now hit, and the hit names no one as responsible.
    Tick(4);
    ASSERT_EQ(targetHits->hits.size(), 1u) << "without a caster no filter applies";
    EXPECT_EQ(targetHits->hits[0].attacker, nullptr);
    EXPECT_EQ(targetHits->hits[0].responsible, nullptr);
}

// --- timed effects and the kinds that do nothing ---

class TimedEffectKindTest : public CSpellCastFixture, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TimedEffectKindTest, TheTargetTakesTheEffectScaledAndMarkedWithTheOrigin) {
    const uint32_t kind = GetParam();
    CSpell* spell = Spell(kind, 20, 12);
    // The last argument is the extra value of the cast; it comes back as the origin of the effect
    // on the target.
    CSpellCast* cast = Cast(spell, caster, target, {}, 1);
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
    ASSERT_EQ(target->GetTimedEffects().size(), 1u);
    const CTimedEffect& effect = target->GetTimedEffects()[0];
    EXPECT_EQ(effect.code, kind);
    // Sixteen stands for a scale of one and the fraction is dropped: a scale of 0.8 gives 12.8 and
    // is stored as 12, and 1.786 gives 28. The duration is passed on without scaling.
    EXPECT_EQ(effect.scale, static_cast<uint8_t>(16.0f * CSpellCast::PowerScale(*spell)));
    EXPECT_EQ(effect.origin, 1);
    EXPECT_EQ(effect.duration, 12);
    EXPECT_TRUE(NothingMade());
    Tick();
    EXPECT_FALSE(InFlight(cast)) << "joined the list, ended on the next tick";
}

INSTANTIATE_TEST_SUITE_P(Kinds, TimedEffectKindTest,
                         ::testing::Values(9u, 13u, 17u, 19u, 25u, 26u, 29u, 32u, 34u, 37u, 38u));

TEST_F(SpellKindTest, KindsWithoutBehaviourOrPrototypeEndAtOnceWithoutEffects) {
    // These kinds do become a cast, one that is over after its start phase. The kinds in the
    // second loop leave the number of spells in flight unchanged, which Cast reports as null.
    for (uint32_t kind : {22u, 35u, 42u, 60u}) {
        Mark();
        CSpellCast* cast = Cast(Spell(kind), caster, target);
        ASSERT_NE(cast, nullptr) << kind;
        EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver) << kind;
        EXPECT_TRUE(NothingMade()) << kind;
        Tick();
        EXPECT_FALSE(InFlight(cast)) << kind;
    }
    for (uint32_t kind : {21u, 27u, 36u}) EXPECT_EQ(Cast(Spell(kind), caster, target), nullptr) << kind;
    EXPECT_TRUE(target->GetTimedEffects().empty());
}

// --- Firework ---

TEST_F(SpellKindTest, FireworkAlarmsTheUnitsAroundAsLongAsItBurns) {
    // The caster stands inside the radius and has the only full unit part.
    CSpellCast* cast = Cast(Spell(18, 20, 10), nullptr, nullptr, {21, 20, 0});
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(ParticleKindsMade(), std::vector<int32_t>{8201});
    const auto* sequence = dynamic_cast<CEffectSoundSeq*>(cast->GetSoundEffect());
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->m_openingName, "");
    EXPECT_EQ(sequence->m_sampleNames,
              (std::vector<std::string>{"magic\\Firework\\1.wav", "magic\\Firework\\2.wav",
                                        "magic\\Firework\\3.wav", "magic\\Firework\\4.wav",
                                        "magic\\Firework\\5.wav"}));
    Tick();
    EXPECT_EQ(caster->GetServer()->GetLogic().GetPerception().GetSuspicionLevel(), 275);
    Mark();
    // With the tick before, eleven have run, enough for the countdown of 10 to reach 0. By then
    // the burst is gone, the end sound has played and the light is rising.
    Tick(10);
    EXPECT_EQ(SoundsMade(), std::vector<std::string>{"magic\\Firework\\end.wav"});
    EXPECT_EQ(cast->GetMainEffect(), nullptr);
    ExpectNear(cast->GetLightEffect()->GetVelocity(), kRising);
    Tick(80);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
}

// --- Clairvoyence ---

TEST_F(SpellKindTest, ClairvoyenceShowsTheUnitsInItsRadiusToTheCastersPlayerEveryTick) {
    CPlayer* player = AddPlayer(1);
    // The units seen go to the player who is the caster's party, so the caster needs one whose
    // half is the server's.
    caster->SetParty(player);
    auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
    ASSERT_NE(half, nullptr);
    CSpellCast* cast = Cast(Spell(20, 20, 20), caster, nullptr, kTargetAt);
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(ParticleKindsMade(), std::vector<int32_t>{8216});
    EXPECT_EQ(SoundsMade(), std::vector<std::string>{"magic\\Clairvoyence\\start.wav"});
    EXPECT_EQ(dynamic_cast<CEffectPointLight*>(cast->GetLightEffect())->m_radius, 4.0f);
    Tick();
    CObjectGroup& seen = half->GetAssignedGroup();
    EXPECT_TRUE(seen.Contains(target));
    EXPECT_TRUE(seen.Contains(bystander));
    // The circle lies around the target point. The bystander is three units from it, inside the
    // radius of 4, and the caster six units, outside.
    EXPECT_FALSE(seen.Contains(caster));
    // Emptying the group by hand shows that the units are added anew on every tick and not once at
    // the start.
    seen.Clear();
    Tick();
    EXPECT_TRUE(seen.Contains(target)) << "added again after the group was emptied";
    Mark();
    Tick(8);
    const std::vector<CEffectParticle*> closing = Made<CEffectParticle>();
    ASSERT_EQ(closing.size(), 1u);
    // The closing effect has the radius with its sign turned. It appears by the tenth of the
    // cast's twenty ticks, well before the end, together with the end sound.
    EXPECT_EQ(closing[0]->GetScale(), -4.0f);
    EXPECT_EQ(SoundsMade(), std::vector<std::string>{"magic\\Clairvoyence\\end.wav"});
    Tick(11);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
}

// Without a caster there is no player to show anything to, so the cast is over after one tick in
// spite of its duration of 20.
TEST_F(SpellKindTest, ClairvoyenceWithoutACasterEndsOnItsFirstTick) {
    CSpellCast* cast = Cast(Spell(20, 20, 20), nullptr, nullptr, kTargetAt);
    ASSERT_NE(cast, nullptr);
    Tick();
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
}

// --- VisionFog ---

TEST_F(SpellKindTest, VisionFogShowsTheTargetsSightUntilItFalls) {
    CSpellCast* cast = Cast(Spell(23, 20, 30), caster, target);
    ASSERT_NE(cast, nullptr);
    const auto* fog = dynamic_cast<CEffectShowVisibility*>(cast->GetMainEffect());
    ASSERT_NE(fog, nullptr);
    // The target is the one whose sight is shown and the caster the partner it is shown to.
    EXPECT_EQ(fog->GetViewerKey(), target->GetKey());
    EXPECT_EQ(fog->GetPartnerKey(), caster->GetKey());
    const std::vector<CEffectSound*> sounds = Made<CEffectSound>();
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0]->GetSampleName(), "magic\\VisionFog\\start.wav");
    ExpectNear(sounds[0]->GetPosition(), target->GetEyePoint());
    Tick(3);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseEffect);
    // Just three of the 30 ticks have passed, so the end on the next tick comes from the target's
    // fall and not from the countdown.
    target->SetDownFlag(true);
    Tick();
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);

    EXPECT_EQ(Cast(Spell(23, 20, 30), caster, nullptr, kTargetAt)->GetPhase(), CSpellCast::kPhaseOver);
}

// --- Healing ---

TEST_F(SpellKindTest, HealingHealsTheTargetAndShowsItUnlessAnItemTopsUpAFullUnit) {
    CMapObjectServer& health = target->CreateMapObjectPart();
    health.objectParams.maxLife = 10;
    struct SCase {
        int32_t extra;
        float life;
        bool shown;
    };
    // The extra value 1 marks a cast from an item. It hides the sound and the light when the
    // unit's life is already at the maximum of 10; at life 4, or with an extra value of 0, they
    // appear.
    for (const SCase& c : {SCase{0, 10, true}, SCase{1, 4, true}, SCase{1, 10, false}}) {
        health.objectParams.life = c.life;
        targetHits->heals.clear();
        Mark();
        CSpellCast* cast = Cast(Spell(24, 7), nullptr, target, {}, c.extra);
        ASSERT_NE(cast, nullptr);
        // The heal is passed on even to a full unit. The recording part notes the value and leaves
        // the life alone, so each case keeps the life it set.
        EXPECT_EQ(targetHits->heals, std::vector<float>{7.0f});
        const std::vector<CEffectParticle*> glow = Made<CEffectParticle>();
        ASSERT_EQ(glow.size(), 1u);
        EXPECT_EQ(glow[0]->m_kind, 8198);
        EXPECT_EQ(glow[0]->GetCarrierId(), target->GetKey());
        EXPECT_EQ(SoundsMade().size(), c.shown ? 1u : 0u) << c.extra << " " << c.life;
        EXPECT_EQ(cast->GetLightEffect() != nullptr, c.shown) << c.extra << " " << c.life;
        if (c.shown) {
            const auto* light = dynamic_cast<CEffectPointLight*>(cast->GetLightEffect());
            EXPECT_EQ(light->m_radius, -4.0f);
            ExpectNear(light->GetVelocity(), kRising);
        }
        EXPECT_EQ(cast->GetCountdown(), 30);
    }
    EXPECT_EQ(Cast(Spell(24), caster, nullptr, kTargetAt)->GetPhase(), CSpellCast::kPhaseOver);
}

// --- Teleport ---

TEST_F(SpellKindTest, TeleportMovesTheCasterThirtyTicksAfterTheStart) {
    const CVector to{23, 17, 0};
    CSpellCast* cast = Cast(Spell(28, 20, 0), caster, nullptr, to);
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(ParticleKindsMade(), (std::vector<int32_t>{8217, 8217}));
    EXPECT_EQ(SoundsMade(), std::vector<std::string>{"magic\\Teleport\\start.wav"});
    // The countdown begins at 31, so the thirtieth tick acts on 2 and moves the caster. Two more
    // ticks act on 1 and 0 and the third ends the cast.
    EXPECT_EQ(cast->GetCountdown(), 31);
    Tick(29);
    EXPECT_NEAR(caster->GetPosition().x, kCasterAt.x, 0.01f);
    Tick();
    EXPECT_NEAR(caster->GetPosition().x, to.x, 0.01f);
    EXPECT_NEAR(caster->GetPosition().y, to.y, 0.01f);
    EXPECT_TRUE(caster->HasTimedEffect(28));
    EXPECT_EQ(cast->GetMainEffect(), nullptr);
    ExpectNear(cast->GetLightEffect()->GetVelocity(), kRising);
    // Sixteen is the answer for a refused move, as the next test shows, so a successful one must
    // not give it.
    EXPECT_NE(caster->GetServer()->GetLastAcknowledged(), 16);
    Tick(2);
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseEffect);
    Tick();
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
}

TEST_F(SpellKindTest, TeleportToABlockedSpotLeavesTheCasterAndAcknowledgesSixteen) {
    CSpellCast* cast = Cast(Spell(28, 20, 0), caster, nullptr, {-30, 20, 0});
    ASSERT_NE(cast, nullptr);
    Tick(30);
    EXPECT_NEAR(caster->GetPosition().x, kCasterAt.x, 0.01f);
    EXPECT_EQ(caster->GetServer()->GetLastAcknowledged(), 16);
    EXPECT_FALSE(caster->HasTimedEffect(28));
    // The effect stays in place after a refused move, while a successful one removes it on the
    // same tick.
    EXPECT_NE(cast->GetMainEffect(), nullptr);
}

// --- kind 39 ---

TEST_F(SpellKindTest, Kind39HitsEveryFourthTickAndEndsWhenItsCountRunsOut) {
    CSpellCast* cast = Cast(Spell(39, 20, 9), caster, target);
    ASSERT_NE(cast, nullptr);
    EXPECT_TRUE(NothingMade());
    EXPECT_FALSE(cast->IsObstacleOn()) << "no effect, no obstacle";
    // Countdowns 9 to 0 take ten ticks, with hits at 8, 4 and 0.
    Tick(10);
    EXPECT_EQ(targetHits->hits.size(), 3u);
    EXPECT_EQ(bystanderHits->hits.size(), 3u);
    EXPECT_EQ(targetHits->hits[0].hit.reaction, 1);
    // The cast is over on the eleventh tick. It has no light that would have to rise and so none
    // of the long fading phase that follows a firewall.
    Tick();
    EXPECT_EQ(cast->GetPhase(), CSpellCast::kPhaseOver);
    Tick();
    EXPECT_FALSE(InFlight(cast));
}

} // namespace
