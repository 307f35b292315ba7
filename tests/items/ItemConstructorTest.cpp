/*
 * Checks how a prototype, a material and a spell are combined into an item by CItemConstructor.
 * Its calls form a sequence: BeginCreateItem clears the settings and registers a new item, the
 * setters follow, and EndCreateItem or CancelCreateItem closes it. The Build helper runs that
 * sequence once, while the tests on states and spell limits make the calls one by one to look in
 * between. The constructor, the item manager and the spells all belong to one owner object, so
 * reference counts can be followed across them.
 */
#include <gtest/gtest.h>

#include <string>

#include "items/Item.h"
#include "items/ItemConstructor.h"
#include "items/ItemsFixture.h"

namespace {

// The sample databases with records whose numbers make the material formula plain:
// material "double" (number 3: damage ×2, protection ×0.5, unit price 10, spell
// capacity −1), weapon "blade" and armour "plate" (price 5, material amount 3).
class CItemConstructorTest : public CSampleDatabases {
protected:
    // The records are appended after the base class has filled the samples, so sample indices stay
    // as they are and "blade" becomes weapon 2, which the expected ids rely on.
    void SetUp() override {
        CSampleDatabases::SetUp();
        CItemDatabase& database = GetItemDatabase();
        CItemMaterial material;
        material.name = "double";
        material.number = 3;
        material.unitPrice = 10;
        material.weightFactor = 0.5f;
        material.magicEnergyBonus = 3;
        material.spellCapacityBonus = -1;
        material.durabilityFactor = 2;
        material.damageFactor = 2;
        material.protectionFactors.fill(0.5f);
        database.Materials().Edit().push_back(material);

        CWeaponPrototype blade;
        blade.name = "blade";
        blade.price = 5;
        blade.materialAmount = 3;
        blade.spellCapacity = 2;
        blade.magicEnergy = 10;
        blade.durability = 40;
        blade.weight = 4;
        blade.value9 = 0.25f;
        blade.range = 1.5f;
        blade.damageMin = 4;
        blade.damageSpread = 6;
        database.Weapons().Edit().push_back(blade);

        CArmorPrototype plate;
        plate.name = "plate";
        plate.price = 5;
        plate.materialAmount = 3;
        // The multiplier comes first, then the seven values, then the flags. The primary and
        // secondary sets differ in multiplier and values, so mixing them up would show.
        plate.primary = {3.0f, {4, 4, 4, 4, 4, 4, 4}, 0};
        plate.secondary = {1.0f, {2, 0, 0, 0, 0, 0, 0}, 0};
        database.Armor().Edit().push_back(plate);
        database.RebuildMaps();

        // Fetched after the last record is appended and the maps are rebuilt: the lookup goes by
        // name, and appending to a vector may move its records and leave an earlier pointer
        // dangling.
        material_ = database.FindMaterial("double");
        constructor().SetManager(&owner.items);
    }
    // Some tests leave an item begun. It is cancelled while the constructor still has its manager,
    // and both steps come before the base class takes down its databases, since the settings point
    // at their records.
    void TearDown() override {
        constructor().CancelCreateItem();
        constructor().SetManager(nullptr);
        CSampleDatabases::TearDown();
    }

    CItemConstructor& constructor() { return owner.itemConstructor; }
    CItem* Build(int32_t kind, const CItemPrototype* prototype, const CItemMaterial* material,
                 CSpell* spell) {
        // Has to precede the setters, because it resets the prototype, spell and count that an
        // earlier item left behind.
        constructor().BeginCreateItem(kind, -1);
        constructor().SetPrototype(prototype);
        constructor().SetMaterial(material);
        constructor().SetSpell(spell);
        return constructor().EndCreateItem();
    }
    // Hands out the spell without taking a reference, so the count of 1 checked later is the
    // item's alone.
    CSpell* SpellOfPrice(float price) {
        CSpell* spell = owner.spells.CreateSpell();
        spell->price = price;
        return spell;
    }

    CTestManagerOwner owner;
    const CItemMaterial* material_ = nullptr;
};

} // namespace

TEST_F(CItemConstructorTest, MaterialScalesEveryValue) {
    const CItemDatabase& database = GetItemDatabase();
    auto* blade = dynamic_cast<CItemWeapon*>(
        Build(CItem::kWeapon, database.FindWeaponPrototype("blade"), material_, nullptr));
    ASSERT_NE(blade, nullptr);
    // Factors multiply and bonuses add: damage 4 × 2 and 6 × 2, durability 40 × 2, weight 4 × 0.5,
    // magic energy 10 + 3, spell capacity 2 − 1. Range and value9 pass through unchanged.
    EXPECT_EQ(blade->damageMin, 8.0f);
    EXPECT_EQ(blade->damageSpread, 12.0f);
    EXPECT_EQ(blade->range, 1.5f);
    EXPECT_EQ(blade->price, 35.0f); // 5 + 3 × 10
    EXPECT_EQ(blade->spellCapacity, 1);
    EXPECT_EQ(blade->durability, 80.0f);
    EXPECT_EQ(blade->maxDurability, 80.0f);
    EXPECT_EQ(blade->maxMagicEnergy, 13.0f);
    EXPECT_EQ(blade->weight, 2.0f);
    EXPECT_EQ(blade->value9, 0.25f);
    EXPECT_EQ(blade->GetId(), 2u << 16 | 3u); // third weapon, material number 3
    // A finished item is registered with the manager under its key but has no references yet;
    // whoever wants to keep it must take one.
    EXPECT_EQ(blade->GetRefCount(), 0);
    EXPECT_EQ(owner.items.FindInstant(blade->GetKey()), blade);

    auto* plate = dynamic_cast<CItemArmor*>(
        Build(CItem::kArmor, database.FindArmorPrototype("plate"), material_, nullptr));
    ASSERT_NE(plate, nullptr);
    EXPECT_EQ(plate->primary[0], 6.0f); // 4 × 0.5 × 3
    // 2 × 0.5 × 1: the secondary values use their own multiplier.
    EXPECT_EQ(plate->secondary[0], 1.0f);
    EXPECT_EQ(plate->price, 35.0f);

    // Any kind given a material takes the formula: a material loot teaches the material.
    auto* loot = dynamic_cast<CItemLoot*>(
        Build(CItem::kLoot, database.FindLootPrototype("material"), material_, nullptr));
    ASSERT_NE(loot, nullptr);
    EXPECT_EQ(loot->taughtIndex, 3);
    EXPECT_EQ(loot->GetId(), 1u << 16 | 3u);
    EXPECT_EQ(loot->price, 0.0f); // material amount 0
    auto* ring = dynamic_cast<CItemLoot*>(
        Build(CItem::kLoot, database.FindLootPrototype("gold ring"), material_, nullptr));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->taughtIndex, 0); // goods keep the record's index
}

TEST_F(CItemConstructorTest, SpellsAddTheirPriceExceptOnWands) {
    const CItemDatabase& database = GetItemDatabase();
    CItem* blade = Build(CItem::kWeapon, database.FindWeaponPrototype("blade"), material_, SpellOfPrice(20));
    ASSERT_NE(blade, nullptr);
    // 35 as without a spell, plus the spell's 20.
    EXPECT_EQ(blade->price, 55.0f);
    ASSERT_NE(blade->GetSpell(), nullptr);
    EXPECT_EQ(blade->GetSpell()->GetRefCount(), 1); // the item's reference only

    // A wand takes its spell from the text in its record, so the one passed in is replaced and its
    // price of 20 is not added. Unlike a weapon, a quick item can be finished without a material.
    CItem* wand = Build(CItem::kQuick, database.FindQuickItemPrototype("wand"), nullptr, SpellOfPrice(20));
    ASSERT_NE(wand, nullptr);
    ASSERT_NE(wand->GetSpell(), nullptr);
    EXPECT_EQ(wand->GetSpell()->GetKind(), 3u); // "lightning { ff }" from its record
    EXPECT_EQ(wand->price, 50.0f);
    EXPECT_EQ(wand->count, 1);
}

TEST_F(CItemConstructorTest, StatesBetweenItems) {
    const CItemDatabase& database = GetItemDatabase();
    const CWeaponPrototype* sword = database.FindWeaponPrototype("sword");
    // The count includes the reference the constructor itself holds, which the end of this test
    // takes away and restores.
    const int32_t managerCount = owner.items.GetRefCount();

    // A weapon without material fails; the begun item goes back to the pool and the
    // settings stay.
    CSpell* spell = SpellOfPrice(20);
    constructor().BeginCreateItem(CItem::kWeapon, -1);
    constructor().SetPrototype(sword);
    constructor().SetSpell(spell);
    constructor().count = 4;
    // Taken after BeginCreateItem, so the begun item is already counted and a failed end brings
    // the number down by one.
    const size_t registered = owner.items.GetInstanceCount();
    EXPECT_EQ(constructor().EndCreateItem(), nullptr);
    EXPECT_EQ(owner.items.GetInstanceCount(), registered - 1);
    EXPECT_EQ(constructor().GetItem(), nullptr);
    EXPECT_EQ(constructor().GetPrototype(), sword);
    EXPECT_EQ(constructor().GetSpell(), spell);
    EXPECT_EQ(constructor().count, 4);
    // The constructor still holds the spell after the failure, so the same settings could be
    // completed with a material.
    EXPECT_EQ(spell->GetRefCount(), 1);

    // Beginning the next item drops the old spell (and with it the spell's last count).
    constructor().BeginCreateItem(CItem::kWeapon, -1);
    EXPECT_EQ(constructor().GetSpell(), nullptr);
    EXPECT_EQ(constructor().GetPrototype(), nullptr);
    EXPECT_EQ(constructor().count, 1);
    constructor().SetPrototype(sword);
    constructor().SetMaterial(material_);
    // Set after BeginCreateItem, which puts the count back to 1.
    constructor().count = 7;
    CItem* item = constructor().EndCreateItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->count, 7);
    // A successful end passes the count on to the item and leaves 0 behind, while prototype and
    // material stay readable until the next begin or cancel.
    EXPECT_EQ(constructor().count, 0);
    EXPECT_EQ(constructor().GetPrototype(), sword);
    EXPECT_EQ(constructor().GetMaterial(), material_);

    constructor().BeginCreateItem(CItem::kQuest, -1);
    constructor().SetPrototype(database.FindQuestItemPrototype("amulet"));
    // Cancelling clears the prototype as well, in contrast to a failed EndCreateItem, which keeps
    // it.
    constructor().CancelCreateItem();
    EXPECT_EQ(constructor().GetItem(), nullptr);
    EXPECT_EQ(constructor().GetPrototype(), nullptr);

    constructor().SetManager(nullptr);
    EXPECT_EQ(owner.items.GetRefCount(), managerCount - 1);
    constructor().SetManager(&owner.items);
    EXPECT_EQ(owner.items.GetRefCount(), managerCount);
}

TEST_F(CItemConstructorTest, PeekSpellLimits) {
    const CItemDatabase& database = GetItemDatabase();
    // Values no record yields, so that outputs left untouched by a failed call can be recognised.
    float capacity = -5, energy = -5;
    constructor().BeginCreateItem(CItem::kWeapon, -1);
    constructor().SetPrototype(database.FindWeaponPrototype("blade"));
    EXPECT_FALSE(constructor().PeekSpellLimits(capacity, energy));
    EXPECT_EQ(capacity, -5.0f);
    EXPECT_EQ(energy, -5.0f);
    // A weapon's limits depend on its material, so they become available here: capacity 2 − 1 and
    // energy 10 + 3.
    constructor().SetMaterial(material_);
    EXPECT_TRUE(constructor().PeekSpellLimits(capacity, energy));
    EXPECT_EQ(capacity, 1.0f);
    EXPECT_EQ(energy, 13.0f);

    constructor().BeginCreateItem(CItem::kQuick, -1);
    constructor().SetPrototype(database.FindQuickItemPrototype("scroll"));
    // A quick item needs no material, and its record's numbers come out unscaled.
    EXPECT_TRUE(constructor().PeekSpellLimits(capacity, energy));
    EXPECT_EQ(capacity, 2.0f);
    EXPECT_EQ(energy, 10.0f);
    // The capacity is read as unsigned: -1 gives 2^32.
    constructor().BeginCreateItem(CItem::kQuick, -1);
    CQuickItemPrototype negative;
    negative.spellCapacity = -1;
    constructor().SetPrototype(&negative);
    EXPECT_TRUE(constructor().PeekSpellLimits(capacity, energy));
    // The unsigned value is 4294967295; a float has 24 significant bits, so it rounds up to
    // 4294967296.
    EXPECT_EQ(capacity, 4294967296.0f);
}

TEST_F(CItemConstructorTest, ItemsByIndexNeedTheirRecords) {
    // Index 40 lies past the quick item table, and the result is null rather than an item without
    // a record.
    EXPECT_EQ(owner.items.CreateItemByIndex(CItem::kQuick, 40, 0), nullptr);
    EXPECT_EQ(owner.items.CreateItemByIndex(CItem::kWeapon, 2, 3)->GetId(), 2u << 16 | 3u);
    // The fourth argument becomes the item's key. The material 3 is ignored for loot, so the low
    // half of the id stays 0.
    CItem* loot = owner.items.CreateItemByIndex(CItem::kLoot, 1, 3, 5000);
    ASSERT_NE(loot, nullptr);
    EXPECT_EQ(loot->GetKey(), 5000);
    EXPECT_EQ(loot->GetId(), 1u << 16); // no material for loot by index
}
