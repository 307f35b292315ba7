/*
 * Builds the world the hero tests run in: the sample zone loaded in mode 1, with item and unit
 * databases filled first. Tests add players, put heroes into their parties and let the world turn
 * those records into units, which Hero looks up by the record's key. Spells made here stay
 * referenced in m_held until teardown.
 */
#pragma once

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ZoneFixture.h"
#include "items/Spell.h"
#include "items/SpellCast.h"
#include "net/Player.h"
#include "objects/Unit.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"

// The turn of a rotation about the vertical axis, in -pi..pi.
inline float Yaw(const CQuaternion& q) {
    // For a pure turn a about z, w = cos(a/2) and z = sin(a/2), so the arguments reduce to sin a
    // and cos a.
    return std::atan2(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
}

inline float Wrapped(float angle) {
    // Brings a difference of angles to its nearest equivalent around zero, so 6.2 becomes about
    // -0.083 and can be compared with 0.
    return std::remainder(angle, 2.0f * std::numbers::pi_v<float>);
}

// The sample zone in world mode 1 with the sample databases, and players with parties.
class CHeroFixture : public CZoneFixture {
protected:
    void SetUp() override {
        CZoneFixture::SetUp();
        FillSampleDatabasesOnce();
        FillSampleUnits(GetUnitDatabase());
        ASSERT_EQ(LoadSample(), 1);
        world.SetWorldMode(1);
    }
    void TearDown() override {
        // The spell references are dropped before the base class takes its own state down.
        m_held.clear();
        CZoneFixture::TearDown();
    }
    CPlayer* AddPlayer(int32_t id) {
        CPlayer* player = world.GetPlayerManager()->CreatePlayer();
        player->SetId(id);
        player->SetPendingUpdates(0);
        return player;
    }
    static void AddHeroes(CParty& party, std::initializer_list<const char*> names) {
        for (const char* name : names) party.AddHero(name, "Hero", name);
    }
    CUnit* Hero(const CParty& party, size_t index) { return world.GetUnit(party.GetHero(index).key); }
    CUnit* AddMonster(int32_t key, CVector at, uint8_t side = 0) {
        CMobUnitRecord record = UnitRecord(key, at);
        record.side = side;
        return AsUnit(Create(record));
    }
    CSpell* MakeSpell(uint32_t kind, int32_t targets, float radius) {
        CSpell* spell = world.CreateSpellByName("fireball");
        EXPECT_NE(spell, nullptr);
        if (!spell) return nullptr;
        m_held.emplace_back(spell);
        // The kind sits above the low 16 bits of the id.
        spell->SetId(kind << 16);
        spell->targets = targets;
        spell->flags = 0;
        spell->effect.radius = radius;
        return spell;
    }
    // The targets of the spells in flight.
    std::vector<CBaseObject*> CastTargets() const {
        std::vector<CBaseObject*> targets;
        for (const CObjectRef& ref : world.GetSpellsInFlight())
            targets.push_back(static_cast<CSpellCast*>(ref.Get())->GetTarget());
        return targets;
    }
    void Cast(CSpell* spell, CBaseObject* caster, CVector from, CBaseObject* target, CVector at) {
        // The qualified call runs CWorldServer's own version without virtual dispatch.
        world.CWorldServer::CastSpell(spell, caster, from, target, at, 0);
    }

    std::vector<CObjectRef> m_held;
};
