/*
 * Checks how a hit is turned into lost life, from the damage record to the state of a body
 * location and the death of its owner. A hit goes into ApplyHit, which takes resistance or armour
 * off the damage, lowers the struck location's life, updates that location's state and writes the
 * unit's total life back to the given params. Healing, regeneration and the choice of a healthy
 * location then work on the same location array. The rules and the spell and item databases are
 * global, so the fixture fills them before each test and clears the databases after it.
 */
#include <gtest/gtest.h>

#include "ai/GameRules.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "objects/MapObject.h"
#include "support/SampleDatabases.h"
#include "support/TestManagerOwner.h"
#include "units/UnitStats.h"

namespace {

// Units with a server map-object part and a server half, unnamed or named by key.
class DamageModelTest : public ::testing::Test {
protected:
    // Units with this key count as named, which lets their armour layers protect them; the keys -1
    // and 5 used below count as unnamed.
    static constexpr int32_t kNamedKey = 1000000123;

    void SetUp() override {
        GetGameRules() = CGameRules{};
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        // The manager is a plain member, so its storage belongs to the fixture; the reference
        // taken here is not given back in TearDown.
        m_objects.AddRef();
        m_objects.CreateForWorld(&m_owner);
    }
    void TearDown() override {
        // References to units and items go first, while the manager and the databases they came
        // from still exist.
        m_held.clear();
        m_objects.Destroy();
        GetItemDatabase().Clear();
        GetSpellDatabase().Clear();
    }

    CUnit* MakeUnit(int32_t key = -1) {
        auto* unit = static_cast<CUnit*>(m_objects.NewInstant(CMapObjectManager::kHuman, key));
        m_held.emplace_back(unit);
        unit->CreateMapObjectPart();
        auto* server = new CUnitServer;
        server->Create();
        server->Orphan();
        unit->SetSpecificPart(server);
        return unit;
    }
    // The cast is unchecked, so it holds only for units from MakeUnit, which installs a
    // CUnitServer as the specific part.
    static CUnitServer& Server(CUnit* unit) { return *static_cast<CUnitServer*>(unit->GetUnitPart()); }
    // Six healthy locations of maximum 10, even weights; location 2 an arm.
    static void SetLocations(CUnitStats& stats) {
        for (size_t k = 0; k < kHitLocations; ++k) {
            CHitLocation& location = stats.locations[k];
            location.type = k == 2 ? 2 : 1;
            location.maxFactor = 1.0f;
            // The six weights add up to 1, so with a maxLife of 60 one point of location life is
            // worth exactly one hit point.
            location.weight = 1.0f / 6;
            location.state = CHitLocation::kHealthy;
            location.maximum = location.life = 10.0f;
        }
    }
    static CHitInfo Hit(int32_t location, size_t kind, float damage) {
        CHitInfo hit;
        // A default record has every fraction at 1, so they are zeroed first to put the whole
        // damage into one kind.
        hit.fractions.fill(0);
        hit.fractions[kind] = 1.0f;
        hit.totalDamage = damage;
        hit.location = location;
        return hit;
    }
    CItem* MakeItem(const char* name) {
        CItem* item = m_owner.items.CreateItemByName(name);
        EXPECT_NE(item, nullptr) << name;
        m_held.emplace_back(item);
        item->durability = item->maxDurability = 100.0f;
        return item;
    }

    CTestManagerOwner m_owner;
    CMapObjectManager m_objects;
    std::vector<CObjectRef> m_held;
};

TEST_F(DamageModelTest, ResistanceTakesItsShareOffAnUnnamedUnit) {
    CUnit* unit = MakeUnit();
    CUnitStats stats;
    SetLocations(stats);
    CObjectParams params;
    params.maxLife = 60;
    params.resistances[0] = {4, 4};
    EXPECT_EQ(stats.ApplyHit(unit, params, Hit(1, 0, 10), nullptr), 1);
    EXPECT_FLOAT_EQ(stats.locations[1].life, 4.0f);
    // Total life follows from the locations: five full ones and one at 4 of 10 give 60 * 5.4 / 6 =
    // 54.
    EXPECT_FLOAT_EQ(params.life, 60.0f - 60.0f / 6 * 0.6f);
}

TEST_F(DamageModelTest, ANamedUnitsArmourAbsorbsAndTheAttackersWeaponWears) {
    CUnit* unit = MakeUnit(kNamedKey);
    CUnitStats stats;
    SetLocations(stats);
    // The two layers add up: 6 + 6 covers the 10 damage, while one alone would let 4 through.
    stats.locations[1].layers[2] = {.protection = {6}, .state = 3};
    stats.locations[1].layers[1] = {.protection = {6}, .state = 3};
    CObjectParams params;
    params.maxLife = 60;
    CItem* sword = MakeItem("sword.steel");
    EXPECT_EQ(stats.ApplyHit(unit, params, Hit(1, 0, 10), sword), 0);
    EXPECT_EQ(stats.locations[1].life, 10.0f);
    EXPECT_FLOAT_EQ(sword->durability, 90.0f);
    // Unnamed units have no layer protection at all.
    CUnit* plain = MakeUnit(5);
    EXPECT_EQ(stats.ApplyHit(plain, params, Hit(1, 0, 10), nullptr), 1);
    EXPECT_EQ(stats.locations[1].life, 0.0f);
}

TEST_F(DamageModelTest, ALethalKindCripplesAtOnceOtherwiseTheLocationIsDisabled) {
    for (bool lethal : {true, false}) {
        CUnit* unit = MakeUnit();
        CUnitStats stats;
        SetLocations(stats);
        // The mask has one bit per damage kind; bit 0 matches the kind 0 hit below.
        stats.locations[2].lethalMask = lethal ? 1u : 0u;
        CObjectParams params;
        params.maxLife = 60;
        EXPECT_EQ(stats.ApplyHit(unit, params, Hit(2, 0, 12), nullptr), 1);
        const CHitLocation& arm = stats.locations[2];
        if (lethal) {
            EXPECT_EQ(arm.life, -50.0f);
            EXPECT_EQ(arm.state, CHitLocation::kCrippled);
            EXPECT_EQ(Server(unit).GetLastAcknowledged(), 30);
            stats.Heal(60, 60);
            EXPECT_EQ(arm.state, CHitLocation::kCrippled); // only a full heal restores it
            // The arm's -50 counts as nothing rather than as a debt, leaving five locations of 10.
            EXPECT_FLOAT_EQ(stats.GetRemainingHitPoints(60), 50.0f);
        } else {
            EXPECT_EQ(arm.life, -2.0f);
            EXPECT_EQ(arm.state, CHitLocation::kDisabled);
            EXPECT_EQ(Server(unit).GetLastAcknowledged(), -1);
            // A heal of h hit points gives the arm h / 10 / (1/6) * 10 / 6 = h life.
            stats.Heal(60, 1.9995f);
            // The arm went from -2 to about -0.0005, still short of recovery; the next heal takes
            // it to about 0.0015.
            EXPECT_EQ(arm.state, CHitLocation::kDisabled);
            stats.Heal(60, 0.002f);
            EXPECT_GE(arm.life, 0.001f);
            EXPECT_EQ(arm.state, CHitLocation::kHealthy);
        }
    }
}

TEST_F(DamageModelTest, AResistedHeadHitStillMarksTheHead) {
    CUnit* unit = MakeUnit();
    CUnitStats stats;
    SetLocations(stats);
    CObjectParams params;
    params.resistances[0] = {20, 20};
    EXPECT_EQ(stats.ApplyHit(unit, params, Hit(0, 0, 10), nullptr), 0);
    // The flag is set even though 20 resistance swallows all 10 damage. Locations 7 and -1 below
    // lie outside the array and yield 0.
    EXPECT_EQ(stats.eventFlags, CUnitStats::kEventHead);
    EXPECT_EQ(stats.ApplyHit(unit, params, Hit(7, 0, 10), nullptr), 0);
    EXPECT_EQ(stats.ApplyHit(unit, params, Hit(-1, 0, 10), nullptr), 0);
}

TEST_F(DamageModelTest, TheStandardFatalHitKills) {
    CUnit* unit = MakeUnit();
    CMapObjectServer* part = unit->GetMapObjectPart();
    CUnitStats stats;
    SetLocations(stats);
    part->objectParams.maxLife = part->objectParams.life = 60;
    // Fractions 1, damage 3.4e36, armour factor 1, all locations.
    const CHitInfo fatal;
    EXPECT_EQ(fatal.ToBytes()[36], 0x0A);
    // The part's own params are passed instead of a local record, because IsDead is then asked of
    // that part.
    EXPECT_EQ(stats.ApplyHit(unit, part->objectParams, fatal, nullptr), 1);
    EXPECT_TRUE(part->IsDead());
    for (const CHitLocation& location : stats.locations) EXPECT_EQ(location.state, CHitLocation::kCrippled);
    // A plain object takes the same record through its simpler rule.
    CMapObjectServer tree;
    tree.Create();
    tree.objectParams.maxLife = tree.objectParams.life = 10;
    EXPECT_EQ(tree.ApplyHit(fatal), 1);
    // Life ends at -50 however huge the damage, the same value a crippled arm gets above.
    EXPECT_EQ(tree.objectParams.life, -50.0f);
    EXPECT_TRUE(tree.IsDead());
    EXPECT_FALSE(tree.IsDestroyed());
}

TEST_F(DamageModelTest, RegenerationRestoresEveryFifteenthCall) {
    CUnitStats stats;
    SetLocations(stats);
    stats.locations[1].life = 5;
    CObjectParams params;
    params.maxLife = 60;
    params.life = stats.GetRemainingHitPoints(60);
    params.maxMana = 10;
    params.lifeRate = params.manaRate = 0.1f;
    for (int call = 1; call <= 30; ++call) {
        if (call == 16) { // hurt again for the next round
            stats.locations[1].life = 5;
            // Location and total must agree before the next round: 60 * 5.5 / 6 = 55.
            params.life = stats.GetRemainingHitPoints(60);
        }
        const bool restored = params.Regenerate(stats, nullptr, true);
        EXPECT_EQ(restored, call % 15 == 0) << call;
    }
    EXPECT_EQ(params.mana, 0.0f); // mana skipped
    EXPECT_FLOAT_EQ(params.life, 60.0f);
}

TEST_F(DamageModelTest, RecordsKeepTheirImages) {
    CHitInfo hit = Hit(3, 5, 7.5f);
    hit.power = 2;
    hit.calledShot = 1;
    EXPECT_TRUE(hit.HasElementalDamage());
    const auto bytes = hit.ToBytes();
    const CHitInfo back = CHitInfo::FromBytes(bytes);
    // Comparing the bytes again covers every stored field without listing them.
    EXPECT_EQ(back.ToBytes(), bytes);
    EXPECT_EQ(back.location, 3);
    CObjectParams params;
    params.reserved = 0xABCD;
    params.life = 3;
    params.resistances[6] = {1, 2};
    const auto image = params.ToBytes();
    EXPECT_EQ(CObjectParams::FromBytes(image).ToBytes(), image);
    params.Clear();
    // Clear resets life but leaves the reserved value alone.
    EXPECT_EQ(params.reserved, 0xABCDu);
    EXPECT_EQ(params.life, 0.0f);
    // Names are compared exactly, spelling included.
    EXPECT_EQ(DamageKindName(3), "termical");
    EXPECT_EQ(DamageKindName(9), "mistake");
    EXPECT_EQ(HitLocationName(3), "RHand");
}

TEST_F(DamageModelTest, HealthyLocationsAreFoundThroughTheFallbacks) {
    CUnitStats stats;
    SetLocations(stats);
    stats.locations[2].state = CHitLocation::kDisabled;
    // A request for 2 falls back to 3, then to 1 once 3 is crippled as well.
    EXPECT_EQ(stats.PickHealthyHitLocation(2), 3);
    stats.locations[3].state = CHitLocation::kCrippled;
    EXPECT_EQ(stats.PickHealthyHitLocation(2), 1);
    for (CHitLocation& location : stats.locations) location.state = CHitLocation::kDisabled;
    // With no healthy location left the answer is still 1, so a returned index does not prove that
    // the location is healthy.
    EXPECT_EQ(stats.PickHealthyHitLocation(0), 1);
}

} // namespace
