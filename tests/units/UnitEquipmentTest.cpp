#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>

#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "objects/MobFile.h"
#include "support/CombatWorld.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"
#include "units/UnitStats.h"

namespace {

// Units of the combat world wearing and holding the sample's items.
class UnitEquipmentTest : public CCombatWorldTest {
protected:
    static constexpr int32_t kNamedKey = 1000000123;

    void SetUp() override {
        CCombatWorldTest::SetUp();
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        FillSampleUnits(GetUnitDatabase());
        world.SetCreateFlags(true, true);
    }
    void TearDown() override {
        CCombatWorldTest::TearDown();
        GetUnitDatabase().Clear();
        GetItemDatabase().Clear();
        GetSpellDatabase().Clear();
    }
    CItem* Make(const char* name, float durability = 50) {
        CItem* item = world.GetItemManager()->CreateItemByName(name);
        EXPECT_NE(item, nullptr) << name;
        if (!item) return nullptr;
        m_held.emplace_back(item);
        item->durability = item->maxDurability = durability;
        return item;
    }
    static void Wear(CUnit* unit, CItem* item) {
        if (CItem* replaced = unit->EquipItem(item)) replaced->Release();
    }
    // A unit of the type made as a zone's map-object record makes it, resisting nothing,
    // so that only its armour stands between a hit and its life.
    CUnit* Placed(const char* type, const CMobUnitState& state) {
        CMobUnitRecord record;
        record.key = record.number = kNamedKey;
        record.creationKey = CMapObjectManager::kHuman;
        record.modelName = "none"; // no figure to load: the rules need none
        record.position = {10, 10, 0};
        record.unitTypeName = record.prototypeName = type;
        record.state = state;
        CUnit* unit = world.GetUnit(world.CreateMapObject(record));
        EXPECT_NE(unit, nullptr) << type;
        if (!unit) return nullptr;
        for (auto& resistance : unit->GetMapObjectPart()->objectParams.resistances) resistance = {0, 0};
        Named(unit);
        return unit;
    }
    // A named unit's life follows its strength and experience: 120 for each location here.
    static CUnit* Named(CUnit* unit) {
        {
            auto stats = Server(unit).EditStats();
            stats->attributes[CUnitStats::kStrength] = {100, 100};
            stats->experience = 50;
        }
        Server(unit).RecalculateParameters(1);
        return unit;
    }
    // What a crushing hit of 10, decided as a hit, takes off the location's life.
    static float LifeTakenBy(CUnit* unit, int32_t location) {
        const float before = Server(unit).GetStats().locations[size_t(location)].life;
        CHitInfo hit = Blow(10, location);
        hit.skill = std::numeric_limits<float>::max();
        Server(unit).OnHit(hit, nullptr, nullptr);
        return before - Server(unit).GetStats().locations[size_t(location)].life;
    }
};

TEST_F(UnitEquipmentTest, ArmourLayersFollowEquipment) {
    // Crushing protection of the sample's pieces: 3 at the first location they cover, times
    // the material's crushing factor (iron 1.25, steel 1.75); the mail gives the arms none.
    constexpr float kHelmet = 3.75f, kIronMail = 3.75f, kSteelMail = 5.25f;
    struct SCase {
        const char* name;
        std::function<CUnit*()> make;
        std::array<float, kHitLocations> outer; // crushing protection of layer 2 by location
    };
    // A fresh named unit wearing the pieces (a durability of 1 for a piece named with '!').
    const auto wearing = [this](std::initializer_list<std::string> pieces) {
        CUnit* unit = Named(AddUnit(kNamedKey, 10, 10));
        for (const std::string& piece : pieces)
            Wear(unit, piece.back() == '!' ? Make(piece.substr(0, piece.size() - 1).c_str(), 1)
                                           : Make(piece.c_str()));
        return unit;
    };
    const SCase cases[] = {
        {"nothing worn", [&] { return wearing({}); }, {}},
        {"a helmet equipped", [&] { return wearing({"helmet.iron"}); }, {kHelmet}},
        {"helmet and mail",
         [&] {
             return wearing({"helmet.iron", "chain mail.iron"});
         },
         {kHelmet, kIronMail}},
        {"a mail that replaces another counts alone",
         [&] {
             return wearing({"chain mail.iron", "chain mail.steel"});
         },
         {0, kSteelMail}},
        {"the helmet taken off",
         [&] {
             CUnit* unit = wearing({"helmet.iron", "chain mail.iron"});
             if (CItem* off = unit->UnequipItem(0)) off->Release();
             return unit;
         },
         {0, kIronMail}},
        {"a helmet broken by a blow",
         [&] {
             CUnit* unit = wearing({"helmet.iron!", "chain mail.iron"});
             unit->SetParty(NewPlayer());
             // The helmet stops 3.75 of the blow and wears by the rest, which breaks it.
             EXPECT_FLOAT_EQ(LifeTakenBy(unit, 0), 10 - kHelmet);
             EXPECT_EQ(unit->GetEquippedItem(0), nullptr);
             return unit;
         },
         {0, kIronMail}},
        {"everything cleared",
         [&] {
             CUnit* unit = wearing({"helmet.iron", "chain mail.iron"});
             unit->ClearEquipment();
             return unit;
         },
         {}},
        {"the unit type's armour", [&] { return Placed("Hero", {}); }, {kHelmet}},
        {"the map record's armour",
         [&] {
             CMobUnitState state;
             state.valid = 1;
             const int32_t life = 100;
             const float speed = 1, actions = 10;
             std::memcpy(state.values.data() + 0, &life, 4);
             std::memcpy(state.values.data() + 4, &life, 4);
             std::memcpy(state.values.data() + 16, &speed, 4);
             std::memcpy(state.values.data() + 20, &actions, 4);
             state.armour = {"chain mail.iron"};
             return Placed("Guard", state);
         },
         {0, kIronMail}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CUnit* unit = c.make();
        ASSERT_NE(unit, nullptr);
        const CUnitStats& stats = Server(unit).GetStats();
        for (size_t location = 0; location < kHitLocations; ++location) {
            const CHitLocation& at = stats.locations[location];
            EXPECT_FLOAT_EQ(at.layers[2].protection[2], c.outer[location]) << "location " << location;
            EXPECT_FLOAT_EQ(at.layers[1].protection[2], 0.0f) << "location " << location;
        }
        // The same blow at the head and at the body passes what the layers there let through.
        EXPECT_FLOAT_EQ(LifeTakenBy(unit, 0), 10 - c.outer[0]);
        EXPECT_FLOAT_EQ(LifeTakenBy(unit, 1), 10 - c.outer[1]);
        world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(UnitEquipmentTest, TheWeaponBitAndTheBackstabFollowTheWeaponType) {
    struct SCase {
        const char* weapon; // none: bare hands
        int32_t naturalType;
        uint32_t bit;
        int behind;
    };
    const SCase cases[] = {
        {nullptr, 8, 0, 1},         // unarmed by nature: no weapon bit
        {nullptr, 2, 1u << 2, 1},   // a natural dagger
        {"sword.iron", 8, 1u, 1},   // type 0, whose attack time is 20
        {"bow.oak", 8, 1u << 5, 0}, // type 5, whose attack time is 0: no backstabs with it
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.weapon ? c.weapon : "bare hands");
        CUnit* attacker = AddUnit(kNamedKey, 10, 10);
        CUnit* victim = AddUnit(kNamedKey + 1, 11, 10);
        attacker->SetParty(NewPlayer());
        Server(attacker).EditStats()->naturalWeaponType = c.naturalType;
        if (c.weapon) {
            ASSERT_EQ(attacker->AddWeapon(Make(c.weapon)), 0);
            ASSERT_TRUE(Server(attacker).SelectHand(0));
        }
        EXPECT_EQ(Server(attacker).GetWeaponBit(), c.bit);
        // The victim faces away, along +x, from the attacker west of it.
        victim->SetHeading(1, 0);
        victim->ComposeWorldRotation({});
        EXPECT_EQ(attacker->IsBehind(*victim), c.behind);
        for (CUnit* unit : {attacker, victim}) world.DestroyMapObject(unit->GetKey());
    }
}

} // namespace
