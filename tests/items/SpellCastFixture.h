#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "effects/Effect.h"
#include "items/ItemDatabase.h"
#include "items/Spell.h"
#include "items/SpellCast.h"
#include "items/SpellDatabase.h"
#include "platform/DebugOutput.h"
#include "support/SampleDatabases.h"
#include "support/TestUnitPart.h"
#include "units/DamageModel.h"
#include "world/HeroFixture.h"

// A unit part that keeps the hits and heals its unit receives.
class CRecordingUnitPart : public CTestUnitPart {
public:
    struct SHit {
        CHitInfo hit;
        CMapObject* attacker;
        CMapObject* responsible;
    };
    int OnHit(const void* hit, CMapObject* attacker, CMapObject* responsible) override {
        hits.push_back({*static_cast<const CHitInfo*>(hit), attacker, responsible});
        return 1;
    }
    int OnHeal(float value) override {
        heals.push_back(value);
        return 1;
    }
    std::vector<SHit> hits;
    std::vector<float> heals;
};

// The sample zone in play mode with three units: a caster, a target six units east
// of it and a bystander three units north of the target. The target and the
// bystander keep the hits they take. Spells are delivered by the world.
class CSpellCastFixture : public CHeroFixture {
protected:
    static constexpr CVector kCasterAt{20, 20, 0};
    static constexpr CVector kTargetAt{26, 20, 0};
    static constexpr CVector kBystanderAt{26, 23, 0};

    void SetUp() override {
        CHeroFixture::SetUp();
        // Other suites empty the process-wide databases: fill them again, with two
        // more kinds so that every kind the casts know has a prototype.
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        auto& prototypes = GetSpellDatabase().EditPrototypes();
        prototypes.push_back(prototypes[1]);
        prototypes.push_back(prototypes[1]);
        GetSpellDatabase().RebuildMaps();
        caster = AddMonster(700, kCasterAt);
        target = AddMonster(701, kTargetAt);
        bystander = AddMonster(702, kBystanderAt);
        ASSERT_TRUE(caster && target && bystander);
        targetHits = Record(target);
        bystanderHits = Record(bystander);
        Mark();
    }
    void TearDown() override {
        CHeroFixture::TearDown();
        FillSampleSpells(GetSpellDatabase());
        // The sample databases silence diagnostics; later suites expect them.
        platform::SetDebugSink(nullptr);
    }

    static CRecordingUnitPart* Record(CUnit* unit) {
        auto* part = new CRecordingUnitPart;
        part->Orphan();
        unit->SetSpecificPart(part);
        return part;
    }

    // A spell of the kind with the given values, of a prototype whose power is 20
    // (kinds without one of their own take filler prototypes of power 1).
    CSpell* Spell(uint32_t kind, float power = 20, int32_t duration = 0, float radius = 4) {
        CSpell* spell = MakeSpell(kind, 1, radius);
        if (!spell) return nullptr;
        spell->effect.power = power;
        spell->effect.duration = duration;
        spell->effect.code = static_cast<uint8_t>(kind);
        spell->speed = 15;
        return spell;
    }
    // Delivers the spell from the caster, or without one from the point; the cast
    // made (its start phase has run), or null.
    CSpellCast* Cast(CSpell* spell, CBaseObject* from, CBaseObject* at, CVector point = {}, int32_t extra = 0,
                     CVector fromPoint = kCasterAt) {
        const size_t before = world.GetSpellsInFlightCount();
        world.CWorldServer::CastSpell(spell, from, fromPoint, at, point, extra);
        if (world.GetSpellsInFlightCount() == before) return nullptr;
        return static_cast<CSpellCast*>(world.GetSpellsInFlight().back().Get());
    }
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) world.StepWorld(false);
    }
    bool InFlight(const CSpellCast* cast) const {
        return std::ranges::any_of(world.GetSpellsInFlight(),
                                   [cast](const CObjectRef& ref) { return ref.Get() == cast; });
    }

    // Effects made since the last mark, of exactly that class.
    void Mark() {
        m_seen.clear();
        for (int32_t key : world.GetEffects().SortedKeys()) m_seen.insert(key);
    }
    template <class T> std::vector<T*> Made() {
        std::vector<T*> made;
        for (int32_t key : world.GetEffects().SortedKeys()) {
            auto* effect = dynamic_cast<T*>(world.GetEffects().Find(key));
            if (effect && effect->GetClassId() == T::kClassId && !m_seen.count(key)) made.push_back(effect);
        }
        return made;
    }
    bool NothingMade() {
        return std::ranges::all_of(world.GetEffects().SortedKeys(),
                                   [this](int32_t key) { return m_seen.count(key) != 0; });
    }
    std::vector<std::string> SoundsMade() {
        std::vector<std::string> names;
        for (CEffectSound* sound : Made<CEffectSound>()) names.push_back(sound->GetSampleName());
        return names;
    }
    std::vector<int32_t> ParticleKindsMade() {
        std::vector<int32_t> kinds;
        for (CEffectParticle* particle : Made<CEffectParticle>()) kinds.push_back(particle->m_kind);
        for (CEffectWall* wall : Made<CEffectWall>()) kinds.push_back(wall->m_kind);
        return kinds;
    }
    bool IsRegistered(const CEffect* effect) {
        return effect && world.GetEffects().Find(effect->GetKey()) == effect;
    }
    // The dangerous spans a cast's area put into the cell under the point.
    int32_t AreaSpans(const CVector& at) {
        int32_t count = 0;
        world.GetAIMap().ForEachSpan(CAIMap::CellIndex(at.x), CAIMap::CellIndex(at.y),
                                     [&count](int32_t bottom, int32_t top, uint8_t kind, uint8_t grade) {
                                         if (bottom == 0 && top == 1 && kind == 3 && grade == 3) ++count;
                                     });
        return count;
    }
    float Ground(const CVector& at) { return world.GetGroundHeight(at.x, at.y); }
    float Surface(const CVector& at) { return world.GetSurfaceHeight(at.x, at.y); }

    CUnit* caster = nullptr;
    CUnit* target = nullptr;
    CUnit* bystander = nullptr;
    CRecordingUnitPart* targetHits = nullptr;
    CRecordingUnitPart* bystanderHits = nullptr;

private:
    std::set<int32_t> m_seen;
};
