/*
 * Gives combat tests a ready server world in which units, players, spells and items are made with
 * one call each. SetUp() creates the world and its map before a test body runs, and the helpers
 * work on that one world. Spells and items are kept in m_held and players in m_players, and
 * TearDown() lets go of them before it destroys the world. AddUnit() gives its units the same
 * plain stats, which a test then adjusts with SetRate() or SetDefence().
 */
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ai/AIMap.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "items/Spell.h"
#include "items/SpellManager.h"
#include "net/Player.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "units/PackedUnitStats.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldFixture.h"
#include "world/WorldServer.h"

// The using-declaration makes TakeBounds nameable from outside, and the member pointer taken
// through it still belongs to CObject3D, so AddUnit() can call it on a plain CUnit. No object of
// this type is created.
class CBoundsAccess : public CUnit {
public:
    using CObject3D::TakeBounds;
};

// The process's server world on a flat map of 128 × 128 cells, with unnamed fighters
// of attack 50, no attack spread and no comparison value, that see 10 units ahead.
class CCombatWorldTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        ASSERT_EQ(world.Create(), 1);
        world.GetAIMap().SetCells(128, 128, std::vector<uint16_t>(128 * 128, 100), 10.0f);
        world.GetAIMap().GetPathSearch().Build();
        world.GetRelations().Reset();
    }
    void TearDown() override {
        // The references must go while the world and its managers exist; left to the member's
        // destructor, they would be dropped after Destroy().
        m_held.clear();
        for (CPlayer* player : m_players) player->Release();
        world.Destroy();
        CWorldFixture::TearDown();
    }

    CUnit* AddUnit(int32_t key, float x, float y, int32_t side = 0,
                   int32_t kind = CMapObjectManager::kHuman) {
        auto* unit = static_cast<CUnit*>(world.GetMapObjectManager()->NewInstant(kind, key));
        (unit->*&CBoundsAccess::TakeBounds)({-0.4f, -0.4f, 0}, {0.4f, 0.4f, 1.8f}, false);
        unit->UpdateRadius();
        unit->SetPosition({x, y, 0});
        unit->SetHeading(1, 0);
        unit->SetSide(side);
        CObjectParams& params = unit->CreateMapObjectPart().objectParams;
        params.life = params.maxLife = 100;
        auto stats = unit->GetServer()->EditStats();
        // Locations carry life of their own beside the unit's params.life, so both are filled with
        // 100. Equal weights favour no location.
        for (CHitLocation& location : stats->locations) {
            location.state = CHitLocation::kHealthy;
            location.life = location.maximum = 100;
            location.maxFactor = 1;
            location.weight = 1.0f / 6;
        }
        stats->fixedMaxHitPoints = 100;
        stats->naturalCombat = {1.0f, 50.0f, 0.0f, 0.0f, 0.0f};
        stats->naturalMinDamage = 5;
        stats->naturalDamage = {0, 1, 0, 0, 0, 0, 0};
        // Base and current values: recalculation after a hit starts from the bases.
        stats->perception[CUnitStats::kSight] = {10, 10};
        stats->perception[CUnitStats::kLifeSense] = {2, 2};
        stats->conspicuousness[CUnitStats::kVisibility] = {1, 1};
        stats->conspicuousness[CUnitStats::kPresence] = {1, 1};
        // The cosine of 45 degrees.
        stats->viewConeCos = 0.7071f;
        world.RegisterObject(unit);
        world.GetAIMap().GetObjectGrid().Insert(unit);
        return unit;
    }
    // Walking and turning at the rate (cells per tick) in every gait.
    static void SetRate(CUnit* unit, float rate) {
        CPackedUnitStats& stats = unit->GetPackedStats();
        stats.SetByte(CPackedUnitStats::kSpeed, 255);
        // Each gait byte is the rate × 12.75, rounded: rate 1 gives 13, and rate 20 gives 255, the
        // largest that fits. Results outside 0 to 255 would wrap in the cast.
        for (size_t i = 0; i < 4; ++i)
            stats.SetByte(CPackedUnitStats::kGaitSpeeds + i, static_cast<uint8_t>(std::lrint(rate * 12.75f)));
    }
    CPlayer* NewPlayer() {
        m_players.push_back(world.GetPlayerManager()->CreatePlayer());
        return m_players.back();
    }
    static CUnitServer& Server(CUnit* unit) { return *unit->GetServer(); }
    // Slot 3 of naturalCombat, which AddUnit() leaves at 0.
    static void SetDefence(CUnit* unit, float defence) {
        Server(unit).EditStats()->naturalCombat[3] = defence;
    }
    // Reads the unit's overall life, which AddUnit() starts at 100, and not the life of its hit
    // locations.
    static float Life(CUnit* unit) { return unit->GetMapObjectPart()->objectParams.life; }
    // A crushing blow of the attacker, undecided.
    static CHitInfo Blow(float damage, int32_t location = 1, bool called = false) {
        CHitInfo hit;
        hit.fractions = {0, 0, 1, 0, 0, 0, 0};
        hit.totalDamage = damage;
        hit.skill = 0;
        hit.location = location;
        hit.calledShot = called ? 1 : 0;
        hit.power = 1.0f;
        return hit;
    }
    void See(CUnit* unit) {
        CUnitPerception& perception = Server(unit).GetLogic().GetPerception();
        // Zeroed first so that the sight update below does not wait for a countdown still running.
        perception.SetRescanCountdown(0);
        world.GetAIMap().GetSenseSystem().UpdateSight(Server(unit), perception);
    }
    static bool Sees(CUnit* unit, CUnit* other) {
        return Server(unit).GetLogic().GetPerception().GetSeen().Contains(other);
    }
    CSpell* NewSpell(uint32_t kind, uint32_t flags, float cost, int32_t period) {
        CSpell* spell = world.GetSpellManager()->CreateSpell();
        // This reference backs the raw pointer handed to the test until TearDown().
        m_held.emplace_back(spell);
        // The kind fills the upper half of the id and the lower 16 bits stay zero: kind 3 gives
        // 0x30000.
        spell->SetId(kind << 16);
        spell->flags = flags;
        spell->mana = cost;
        spell->counter = period;
        return spell;
    }
    CItem* NewItem(int32_t kind, CSpell* spell, float charge) {
        auto* item = static_cast<CItem*>(world.GetItemManager()->NewInstant(kind));
        m_held.emplace_back(item);
        item->durability = item->maxDurability = 10;
        item->magicEnergy = charge;
        item->SetSpellKeepPrice(spell);
        return item;
    }

    CWorldServer& world = GetWorldServer();
    std::vector<CPlayer*> m_players;
    std::vector<CObjectRef> m_held;
};
