/*
 * Checks what a client shows and plays for a map object as its timed effects, life and quest mark
 * change. A test edits the object's effect list, then calls StateReceived, which compares the list
 * with the visuals already shown, or Segment, which runs one tick. The part reports sounds,
 * particles and lights to a recording host, and the assertions read that record. The host's lists
 * grow over a whole test, so the order of steps matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/VariableTable.h"
#include "effects/EffectManager.h"
#include "items/Spell.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectFlags.h"
#include "objects/ObjectParts.h"
#include "render/Light.h"
#include "support/RecordingClientHost.h"

namespace {

class MapObjectClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_objects.Create();
        // The part is a member of the fixture and not a heap object, so the fixture takes a
        // reference of its own; the count then cannot run out when an owner lets go.
        part.AddRef();
        part.SetHost(&host);
        Make(-1);
    }
    // A new owner of the part, under the key (-1: the manager's choice).
    void Make(int32_t key) {
        object = static_cast<CMapObject*>(m_objects.NewInstant(CMapObjectManager::kMonster, key));
        // The counted reference keeps the object alive, while `object` is a plain pointer to the
        // same one. A second Make replaces both and moves the part to the new owner.
        m_held.Assign(object);
        object->SetSpecificPart(&part);
        // The owner must be alive, because a dead one ends its effects without sounds or
        // particles.
        object->GetParams().life = 10;
        object->GetParams().maxLife = 10;
    }
    void TearDown() override {
        // The part goes first, while its owner and the host still exist; the manager goes last,
        // after the held reference is released.
        part.Destroy();
        m_held.Reset();
        m_objects.Destroy();
    }

    // Replaces the whole list and nothing more. The visuals follow only at the next StateReceived,
    // so a test can go from one state to another in a single step. Codes and strengths are cut to
    // one byte.
    void SetEffects(std::vector<std::pair<int, int>> effects, int32_t ticks = 100) {
        std::vector<CTimedEffect>& list = object->EditTimedEffects();
        list.clear();
        for (auto [code, strength] : effects) {
            CTimedEffect& effect = list.emplace_back();
            effect.code = static_cast<uint8_t>(code);
            effect.scale = static_cast<uint8_t>(strength);
            effect.duration = ticks;
        }
    }

    CRecordingClientHost host;
    CMapObjectManager m_objects;
    CObjectRef m_held;
    CMapObject* object = nullptr;
    CMapObjectClientSpecific part;
};

} // namespace

TEST_F(MapObjectClientTest, AShieldOnANewCopyShowsAtOnceWithoutItsStartSound) {
    SetEffects({{9, 8}});
    part.StateReceived(true);
    ASSERT_EQ(part.GetVisuals().size(), 1u);
    auto* particle = static_cast<CParticle*>(part.GetVisuals()[0].particle.Get());
    ASSERT_NE(particle, nullptr);
    EXPECT_EQ(particle->GetKind(), 8215);
    EXPECT_EQ(particle->GetSegmentCount(), 30) << "advanced at once";
    // The scale is the strength over 16: 8 / 16 = 0.5.
    EXPECT_FLOAT_EQ(particle->m_scale, 0.5f);
    EXPECT_EQ(particle->GetCarrier(), object);
    EXPECT_TRUE(host.Played().empty());

    // The same shield starting on an object the client had plays its start sound.
    SetEffects({});
    part.StateReceived(false);
    EXPECT_EQ(host.Played(), std::vector<std::string>{"magic\\Fireshield\\end.wav"});
    SetEffects({{10, 8}});
    part.StateReceived(false);
    EXPECT_EQ(host.Played().back(), "magic\\Lightsheild\\start.wav");
    // Begun on an object already known, the particle starts at segment 0 instead of being advanced
    // by 30.
    EXPECT_EQ(static_cast<CParticle*>(part.GetVisuals()[0].particle.Get())->GetSegmentCount(), 0);
}

TEST_F(MapObjectClientTest, SingleCodesKeepTheStrongestAndARaisedStrengthRescales) {
    SetEffects({{9, 3}, {9, 5}, {28, 1}, {28, 2}});
    part.StateReceived(true);
    // The two entries of code 9 merge into one of strength 5, while both entries of code 28 stay,
    // which makes three visuals.
    ASSERT_EQ(part.GetVisuals().size(), 3u);
    EXPECT_EQ(part.GetVisuals()[0].code, 9);
    EXPECT_EQ(part.GetVisuals()[0].strength, 5);
    EXPECT_EQ(part.GetVisuals()[1].code, 28);
    EXPECT_EQ(part.GetVisuals()[2].code, 28);

    SetEffects({{9, 3}});
    part.StateReceived(true);
    // The pointer is kept to show that a higher strength changes the existing particle's scale,
    // from 3 / 16 to 5 / 16, rather than replacing the particle.
    const CParticle* before = static_cast<CParticle*>(part.GetVisuals()[0].particle.Get());
    SetEffects({{9, 5}});
    part.StateReceived(false);
    ASSERT_EQ(part.GetVisuals().size(), 1u);
    EXPECT_EQ(part.GetVisuals()[0].particle.Get(), before) << "the particle is kept";
    EXPECT_FLOAT_EQ(before->m_scale, 5.0f / 16.0f);
    EXPECT_TRUE(host.stopped.empty());
}

TEST_F(MapObjectClientTest, ADeadOwnerEndsItsEffectsSilently) {
    SetEffects({{17, 16}, {9, 16}});
    part.StateReceived(false);
    const size_t particles = host.particles.size();
    EXPECT_EQ(particles, 2u) << "the shield and the opening one-shot";
    // Life has to reach 0 before the empty list is received, otherwise the end would bring its
    // closing sound and one-shot.
    object->GetParams().life = 0;
    SetEffects({});
    part.StateReceived(false);
    EXPECT_EQ(host.particles.size(), particles) << "no closing one-shot";
    EXPECT_EQ(host.Played(),
              (std::vector<std::string>{"magic\\Lichdom\\start.wav", "magic\\Fireshield\\start.wav"}));
    // Only the lasting shield particle needs stopping; the one-shot is not stopped by the part.
    EXPECT_EQ(host.stopped, std::vector<int32_t>{8215});
    EXPECT_TRUE(part.GetVisuals().empty());
}

TEST_F(MapObjectClientTest, FeebleMindEndsItsSequenceAndNeverStartsOneAtTheEnd) {
    const struct {
        const char* name;
        bool refusedAtStart;
        std::vector<std::string> played;
    } cases[] = {
        {"started, then stopped", false, {"magic\\FeebleMind\\start.wav", "magic\\FeebleMind\\end.wav"}},
        {"no sequence to be had at the start", true, {"magic\\FeebleMind\\end.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one host, so the sounds of the first are cleared before the second
        // runs.
        host.sounds.clear();
        host.active.clear();
        host.refuseSequences = c.refusedAtStart;
        SetEffects({{32, 4}});
        part.StateReceived(false);
        // Sequences are available again before the effect ends, so a missing one at the end cannot
        // be put down to the host's refusal.
        host.refuseSequences = false;
        SetEffects({});
        part.StateReceived(false);
        EXPECT_EQ(host.Played(), c.played);
        // The start sound may be in the record but must no longer be active; only the end sound
        // may go on playing.
        for (const auto& sound : host.sounds)
            if (std::ranges::find(host.active, sound.id) != host.active.end())
                EXPECT_EQ(sound.name, "magic\\FeebleMind\\end.wav") << "still playing after the effect ended";
    }
}

TEST_F(MapObjectClientTest, InvisibilityAndStunSetAndClearTheirFlags) {
    SetEffects({{15, 4}, {25, 4}});
    part.StateReceived(true);
    EXPECT_TRUE(object->GetFlags() & ObjectFlag::kTransparent);
    EXPECT_TRUE(object->GetFlags() & ObjectFlag::kGlowing);
    SetEffects({});
    part.StateReceived(false);
    EXPECT_FALSE(object->GetFlags() & ObjectFlag::kTransparent);
    EXPECT_FALSE(object->GetFlags() & ObjectFlag::kGlowing);
}

TEST_F(MapObjectClientTest, ANamedUnitHearsTheEndWarningOnceWhileItPlays) {
    // The warning sounds only for keys derived from names.
    SetEffects({{9, 4}}, 30);
    part.Segment();
    EXPECT_TRUE(host.Played().empty());

    // A new owner with a key made from a name takes over the part; the first one had a key chosen
    // by the manager.
    Make(NameToObjectId("Hero"));
    SetEffects({{9, 4}}, 31);
    part.Segment();
    EXPECT_TRUE(host.Played().empty()) << "31 ticks left";
    // The first tick saw 31 and lowered it to 30, so this second tick is the first one to fall
    // within the warning's limit.
    part.Segment();
    ASSERT_EQ(host.Played(), std::vector<std::string>{"magic\\end1.wav"});
    EXPECT_FLOAT_EQ(host.sounds[0].nearDistance, 8.0f);
    EXPECT_FLOAT_EQ(host.sounds[0].farDistance, 20.0f);
    part.Segment();
    EXPECT_EQ(host.Played().size(), 1u) << "still playing";
    // Once the host reports the warning as finished, the next tick may start it again.
    host.EndSound(host.sounds[0].id);
    part.Segment();
    EXPECT_EQ(host.Played().size(), 2u);
    // Four ticks have run since the effect was set to 31, and each took one off: 31 - 4 = 27.
    EXPECT_EQ(object->GetTimedEffects()[0].duration, 27);
}

TEST_F(MapObjectClientTest, QuestMarkLightIsMadeRegisteredAndLeftAloneWhileQuestManaged) {
    part.SetQuestMarkState(1);
    CLight* light = part.GetLight();
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(host.registered, std::vector<CLight*>{light});
    EXPECT_EQ(host.questLights, std::vector<CLight*>{light});
    // The mask covers the bits 0x40 to 0x400; 0x740 means that all of them are set except 0x80.
    EXPECT_EQ(light->GetFlags() & 0x7C0u, 0x740u) << "mark, made here, quest-managed";
    part.DisableLight();
    EXPECT_EQ(host.registered.size(), 1u) << "a quest-managed light is left alone";

    object->SetPosition({5, 6, 1});
    part.Segment();
    ASSERT_EQ(host.moves.size(), 1u);
    // The light follows its owner 2 units higher: 1 + 2 = 3.
    EXPECT_FLOAT_EQ(light->Description().position.z, 3.0f);

    part.SetQuestMarkState(2);
    // Leaving state 1 for state 2 drops the light and takes it off both of the host's lists, so no
    // pointer to it stays behind.
    EXPECT_EQ(part.GetLight(), nullptr);
    EXPECT_TRUE(host.registered.empty());
    EXPECT_TRUE(host.questLights.empty());
}
