/*
 * Checks what script commands do to lights, lightnings, particles and sounds. A test sends command
 * text through the compiler with Command or calls the engine's methods, then compares two views:
 * the engine's records by id, and the number of effects in the world. An effect deleted or
 * replaced in a record has to leave the world too. The tick run inside Command is the one of
 * creation, so later runs are counted from there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ScriptWorldFixture.h"
#include "effects/Effect.h"

namespace {

class ScriptEffectsTest : public CScriptWorldTest {
protected:
    void SetUp() override {
        CScriptWorldTest::SetUp();
        // Effects are created by commands; the engine needs a successful compile to run.
        Compile("WorldScript()");
    }
    // Runs the command text as a WorldScript in one tick.
    void Command(const std::string& text) {
        Compile("WorldScript(" + text + ")");
        Run();
    }
    // Counts the effects the world holds, whether or not an engine record refers to them, so a
    // leftover from a replacement shows here.
    size_t WorldEffects() const { return const_cast<CWorldServer&>(world).GetEffects().GetCount(); }
    CEffectPointLight* Light(size_t slot) { return Engine().LightSlots[slot].Object.Get(); }
};

TEST_F(ScriptEffectsTest, PointLightReplacesTheLightOfItsIdInItsSlot) {
    Command("CreatePointLight(1, 1, 2, 3, 10, 255, 0, 51)");
    CEffectPointLight* first = Light(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_worldPosition.y, 2.0f);
    // Colours come in as 0 to 255 and are kept as fractions: 51 / 255 gives 0.2.
    EXPECT_FLOAT_EQ(first->m_colour[0], 1.0f);
    EXPECT_FLOAT_EQ(first->m_colour[2], 0.2f);
    EXPECT_EQ(first->m_radius, 10.0f);
    // The new light is recognised by its radius and not by its address, because a pooled object
    // may be handed out again.
    Command("CreatePointLight(1, 0, 0, 0, 5, 0, 0, 0)");
    EXPECT_NE(Light(0), nullptr);
    EXPECT_EQ(Light(0)->m_radius, 5.0f);
    EXPECT_EQ(Light(1), nullptr);
    EXPECT_EQ(WorldEffects(), 1u);
}

TEST_F(ScriptEffectsTest, EmptySlotBeforeALightOfTheSameIdTakesTheNewLight) {
    Engine().CreatePointLight(1, {}, 5, 0, 0, 0);
    Engine().CreatePointLight(2, {}, 5, 0, 0, 0);
    Engine().DeletePointLight(1);
    EXPECT_EQ(Light(0), nullptr);
    // The search stops at the first slot that is empty or has the id. Slot 0 is empty, so the
    // light goes there although slot 1 still holds id 2; a later move reaches only slot 0.
    Engine().CreatePointLight(2, {}, 7, 0, 0, 0);
    ASSERT_NE(Light(0), nullptr);
    ASSERT_NE(Light(1), nullptr);
    EXPECT_EQ(Engine().LightSlots[0].Id, 2);
    Engine().MovePointLight(2, {4, 0, 0}, 2, 0);
    EXPECT_EQ(Engine().LightSlots[0].Moving, 1);
    EXPECT_EQ(Engine().LightSlots[1].Moving, 0);
}

TEST_F(ScriptEffectsTest, MovementTakesItsStepsAndEndsTheRunAfter) {
    Engine().CreatePointLight(3, {0, 0, 0}, 5, 0, 0, 0);
    // Four steps lead from (0, 0, 0) to (4, 8, 0). The last argument asks for removal at the end,
    // which comes in the fifth run, so the target position can still be seen after the fourth.
    Engine().MovePointLight(3, {4, 8, 0}, 4, 1);
    Run(4);
    ASSERT_NE(Light(0), nullptr);
    EXPECT_EQ(Light(0)->m_worldPosition.x, 4.0f);
    EXPECT_EQ(Light(0)->m_worldPosition.y, 8.0f);
    EXPECT_TRUE(Light(0)->GetFlags() & CEffect::kFlagChanged);
    Run();
    EXPECT_EQ(Light(0), nullptr);
    EXPECT_EQ(WorldEffects(), 0u);
}

TEST_F(ScriptEffectsTest, ZeroStepMoveMovesNothingAndRemovesAtOnce) {
    Engine().CreatePointLight(3, {1, 1, 1}, 5, 0, 0, 0);
    Engine().CreatePointLight(4, {1, 1, 1}, 5, 0, 0, 0);
    // With zero steps the position stays at 1. The last argument still counts: 1 removes light 3
    // in the same run, 0 leaves light 4 in place.
    Command("MovePointLight(3, 9, 9, 9, 0, 1) MovePointLight(4, 9, 9, 9, 0, 0)");
    EXPECT_EQ(Light(0), nullptr);
    ASSERT_NE(Light(1), nullptr);
    EXPECT_EQ(Light(1)->m_worldPosition.x, 1.0f);
    EXPECT_EQ(Engine().LightSlots[1].Moving, 0);
}

TEST_F(ScriptEffectsTest, FullLightTableRefusesANewId) {
    // Ids 0 to 255 fill the slots of the same number. A new id then finds no place, while id 255
    // is still found and replaced.
    for (int32_t id = 0; id < 256; ++id) Engine().CreatePointLight(id, {}, 1, 0, 0, 0);
    Engine().CreatePointLight(999, {}, 1, 0, 0, 0);
    EXPECT_EQ(WorldEffects(), 256u);
    for (const SLightSlot& slot : Engine().LightSlots) EXPECT_NE(slot.Id, 999);
    Engine().CreatePointLight(255, {}, 3, 0, 0, 0);
    EXPECT_EQ(Light(255)->m_radius, 3.0f);
}

TEST_F(ScriptEffectsTest, OneDeleteRemovesEveryLightningOfTheId) {
    Command("CreateLightning(5, 0, 0, 0, 2, 4, 6, 1) CreateLightning(5, 0, 0, 0, 1, 1, 1, 1)"
            " CreateLightning(6, 0, 0, 0, 1, 1, 1, 1)");
    ASSERT_EQ(Engine().Lightnings.size(), 3u);
    // The position is the middle between both ends: z runs from 0 to 6, so it is 3.
    EXPECT_EQ(Engine().Lightnings.front().Object->m_worldPosition.z, 3.0f);
    Command("DeleteLightning(5.9)");
    ASSERT_EQ(Engine().Lightnings.size(), 1u);
    EXPECT_EQ(Engine().Lightnings.front().Id, 6);
    EXPECT_EQ(WorldEffects(), 1u);
}

TEST_F(ScriptEffectsTest, LightningIdsTruncateAndParticleIdsRound) {
    // A negative id asks for an automatic one, and the sign is looked at before the fraction is
    // cut: -0.5 would become 0, yet it gets -2, the first automatic id.
    Command("CreateLightning(2.7, 0, 0, 0, 1, 1, 1, 1) CreateParticleSource(2.7, 0, 0, 0, 1, \"Fire\")"
            " CreateLightning(-0.5, 0, 0, 0, 1, 1, 1, 1)");
    EXPECT_EQ(Engine().Lightnings.front().Id, 2);
    EXPECT_EQ(Engine().Lightnings.back().Id, -2);
    EXPECT_EQ(Engine().ParticleSources.front().Id, 3);
}

TEST_F(ScriptEffectsTest, AutomaticParticleIdsCountDown) {
    // Kind names match in either case. The unknown kind uses up no id: -2 and -3 are given out, so
    // -4 is next.
    Command("CreateParticleSource(-1, 0, 0, 0, 2, \"fireball\") CreateParticleSource(-1, 0, 0, 0, 1, "
            "\"FIREBALL\")"
            " CreateParticleSource(-1, 0, 0, 0, 1, \"NoSuchKind\")");
    ASSERT_EQ(Engine().ParticleSources.size(), 2u);
    EXPECT_EQ(Engine().ParticleSources.front().Id, -2);
    EXPECT_EQ(Engine().ParticleSources.back().Id, -3);
    EXPECT_EQ(Engine().NextEffectId, -4);
    CEffectParticle* particle = Engine().ParticleSources.front().Object.Get();
    EXPECT_EQ(particle->m_kind, 8192);
    EXPECT_EQ(particle->GetScale(), 2.0f);
    Command("AttachParticleSource(-2, 77) SetParticleSourceSize(-2, 0.5) AttachParticles(-3, GetObject(99))");
    EXPECT_EQ(particle->GetCarrierId(), 77);
    EXPECT_EQ(particle->GetScale(), 0.5f);
    EXPECT_EQ(Engine().ParticleSources.back().Object->GetCarrierId(), -1);
}

TEST_F(ScriptEffectsTest, SparksLeaveInTheSixtiethRunAfterTheirCreation) {
    Command("CreateParticleSource(1, 0, 0, 0, 1, \"Sparks\") CreateParticleSource(2, 0, 0, 0, 1, \"Fire\")");
    Run(59);
    EXPECT_EQ(Engine().ParticleSources.size(), 2u);
    Run();
    ASSERT_EQ(Engine().ParticleSources.size(), 1u);
    EXPECT_EQ(Engine().ParticleSources.front().Id, 2);
    EXPECT_EQ(WorldEffects(), 1u);
}

TEST_F(ScriptEffectsTest, MovingParticleSourceWithoutAnObjectSkipsItsSteps) {
    // The record is put in by hand with no effect object. Its two steps still count down, and the
    // third run removes it.
    SParticleSource& source = Engine().ParticleSources.emplace_back();
    source.Id = 9;
    Engine().MoveParticleSource(9, {5, 5, 5}, 2, 1);
    Run(2);
    EXPECT_EQ(Engine().ParticleSources.size(), 1u);
    Run();
    EXPECT_TRUE(Engine().ParticleSources.empty());
}

TEST_F(ScriptEffectsTest, RandomizedSourceSoundsEveryPeriodNearItsPoint) {
    // Both period limits are 10 and the spread is 2, so a new sound comes every tenth tick, with x
    // within 98 to 102.
    Command("CreateRandomizedFXSource(-1, 100, 200, 3, 1, 9, 10, 10, 2, \"drip\")");
    ASSERT_EQ(Engine().SoundSources.size(), 1u);
    const SSoundSource& source = Engine().SoundSources.front();
    EXPECT_EQ(source.Id, -2);
    int respawns = 0;
    ASSERT_TRUE(source.Object);
    // Effect objects return to their manager's pool: a new sound shows by its key.
    int32_t key = source.Object->GetKey();
    for (int tick = 1; tick <= 40; ++tick) {
        Run();
        CEffectSound* current = source.Object.Get();
        if (current->GetKey() != key) {
            ++respawns;
            EXPECT_EQ(tick % 10, 0) << tick;
            key = current->GetKey();
        }
        EXPECT_LE(std::abs(current->m_worldPosition.x - 100), 2.0f);
        EXPECT_LE(std::abs(current->m_worldPosition.y - 200), 2.0f);
        EXPECT_EQ(current->m_worldPosition.z, 3.0f);
        EXPECT_EQ(current->GetSampleName(), "drip");
    }
    EXPECT_EQ(respawns, 4);
    // Each old sound leaves the world when its successor is made, so four respawns still leave one
    // effect.
    EXPECT_EQ(WorldEffects(), 1u);
}

TEST_F(ScriptEffectsTest, PeriodsTheWrongWayRoundUseTheMinimum) {
    Engine().CreateSoundSource(true, 1, {}, 1, 2, 5, 3, 0, "x");
    Run(1);
    EXPECT_EQ(Engine().SoundSources.front().Countdown, 5);
}

TEST_F(ScriptEffectsTest, FixedSourceLoopsAndKeepsZeroInUnusedFields) {
    // The periods 7 and 9 and the spread 1 are stored as 0 for a fixed source, and the name of 300
    // characters is cut to 255.
    Engine().CreateSoundSource(false, 4, {1, 2, 3}, 5, 50, 7, 9, 1, std::string(300, 'n'));
    Command("CreateFX(0, 0, 0, 1, 2, \"bang\")");
    ASSERT_EQ(Engine().SoundSources.size(), 1u);
    const SSoundSource& source = Engine().SoundSources.front();
    EXPECT_EQ(source.Randomized, 0);
    EXPECT_EQ(source.MinPeriod, 0);
    EXPECT_EQ(source.MaxPeriod, 0);
    EXPECT_EQ(source.Spread, 0.0f);
    EXPECT_EQ(source.Countdown, 0);
    EXPECT_EQ(source.SoundName.size(), 255u);
    EXPECT_EQ(source.Object->m_loop, 1);
    EXPECT_EQ(source.Object->m_farDistance, 50.0f);
    EXPECT_EQ(source.Object->GetSampleName().size(), 255u);
    // The one-shot sound belongs to the world alone.
    EXPECT_EQ(WorldEffects(), 2u);
    Command("DeleteFXSource(4)");
    EXPECT_TRUE(Engine().SoundSources.empty());
    EXPECT_EQ(WorldEffects(), 1u);
    // A pooled effect made again starts from its defaults.
    std::vector<int32_t> keys;
    // The keys are gathered first, so that nothing is removed from the container while the loop
    // walks it.
    for (const auto& [key, effect] : world.GetEffects()) keys.push_back(key);
    for (int32_t key : keys) world.RemoveObject(key);
    Command("CreateFXSource(5, 0, 0, 0, 1, 2, \"hum\")");
    EXPECT_EQ(Engine().SoundSources.front().Object->m_loop, 1);
}

TEST_F(ScriptEffectsTest, ChangeStampsCopyTheServerTickCount) {
    world.SetServerTickCount(1234);
    Command("CreateParticleSource(1, 0, 0, 0, 1, \"Fire\") SetParticleSourceSize(1, 3)");
    EXPECT_EQ(Engine().ParticleSources.front().Object->GetChangeStamp(), 1234);
}

} // namespace
