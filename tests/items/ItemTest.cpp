/*
 * Checks items once they exist: creation by index, comparison, copying, pricing, damage rolls,
 * energy regain, streaming and the readers that look values up by id. The items come from the
 * manager in the fixture, which hands them out without a reference for the caller. Most tests
 * change one item or one field and compare the result with values worked out from the sample
 * tables, where steel has the factor 1.5 and oak 0.5. Spells come from a separate manager and are
 * found again by key when an item is loaded, so that manager must still hold the spell at that
 * moment.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "core/IsaacRandom.h"
#include "core/RefCounting.h"
#include "core/Stream.h"
#include "items/Item.h"
#include "items/ItemsFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Comparing saved bytes is stricter than IsEqual, since the stream also holds the count, which
// IsEqual ignores.
Bytes Saved(CItem& item) {
    CMemoryStream stream;
    item.Save(stream);
    return stream.ToVector();
}

class CItemTest : public CSampleDatabases {
protected:
    // The check marks a failure but still returns the null, which is why the first test asserts
    // again before it reads the item.
    CItem* Make(int32_t kind, uint16_t prototype, uint16_t material = 0) {
        CItem* item = owner.items.CreateItemByIndex(kind, prototype, material);
        EXPECT_NE(item, nullptr) << kind;
        return item;
    }

    CTestManagerOwner owner;
};

} // namespace

TEST_F(CItemTest, CreateItemByIndexFillsFromThePrototype) {
    // Prototype 0 and material 2, which is steel, make up the id 0x00000002 checked below.
    CItem* sword = Make(CItem::kWeapon, 0, 2);
    ASSERT_NE(sword, nullptr);
    EXPECT_EQ(sword->GetRefCount(), 0); // no reference for the caller
    EXPECT_EQ(owner.items.FindInstant(sword->GetKey()), sword);
    EXPECT_STREQ(sword->GetClassName(), "CItemWeapon");
    EXPECT_EQ(sword->GetClassId(), 17);
    EXPECT_EQ(sword->GetId(), 0x00000002u);
    EXPECT_EQ(sword->maxDurability, 75.0f); // 50 × the steel factor 1.5
    EXPECT_EQ(sword->regenerationRate, 0.001f);
    EXPECT_EQ(static_cast<CItemWeapon*>(sword)->damageSpread, 9.0f);
    EXPECT_EQ(owner.items.CreateItemByIndex(CItem::kWeapon, 0, 9), nullptr); // no such material
    EXPECT_EQ(owner.items.CreateItemByIndex(CItem::kArmor, 0, 0xFFFF), nullptr);
    EXPECT_EQ(owner.items.CreateItemByIndex(12345, 0, 0), nullptr);
    // An out-of-range prototype is not refused here: 0xFFFF gives the first quick item with id 0,
    // whereas a bad material for the weapon and the armour above gives null.
    CItem* first = Make(CItem::kQuick, 0xFFFF);
    EXPECT_EQ(first->GetId(), 0u);

    const struct {
        int32_t kind;
        const char* className;
        int classId;
    } kinds[] = {{CItem::kArmor, "CItemArmor", 18},
                 {CItem::kQuick, "CItemQuick", 19},
                 {CItem::kLoot, "CItemLoot", 21},
                 {CItem::kSpell, "CItemSpell", 22},
                 {CItem::kQuest, "CItemQuest", 20}};
    for (const auto& k : kinds) {
        CItem* item = Make(k.kind, 0, 0);
        EXPECT_STREQ(item->GetClassName(), k.className);
        EXPECT_EQ(item->GetClassId(), k.classId);
        EXPECT_EQ(item->GetKind(), k.kind);
    }
}

TEST_F(CItemTest, IsEqualComparesValuesNotCountRateOrAttachment) {
    struct SCase {
        const char* what;
        int32_t kind;
        // Applied to just one of two items freshly made from the same prototype, so any difference
        // comes from this change alone.
        std::function<void(CItem&)> change;
        bool equal;
    };
    // The count and the regeneration rate are the two changes that must go unnoticed. The armour
    // row with -0.0f is there because 0.0f == -0.0f is true in C++, yet the items must count as
    // different, so an ordinary float comparison won't do.
    const std::vector<SCase> cases = {
        {"untouched", CItem::kWeapon, [](CItem&) {}, true},
        {"count", CItem::kWeapon, [](CItem& i) { i.count = 7; }, true},
        {"regeneration rate", CItem::kWeapon, [](CItem& i) { i.regenerationRate = 0.5f; }, true},
        {"durability", CItem::kWeapon, [](CItem& i) { i.durability -= 1; }, false},
        {"price", CItem::kWeapon, [](CItem& i) { i.price += 1; }, false},
        {"capacity", CItem::kWeapon, [](CItem& i) { i.spellCapacity += 1; }, false},
        {"id", CItem::kWeapon, [](CItem& i) { i.SetId(i.GetId() + 1); }, false},
        {"hit value", CItem::kWeapon, [](CItem& i) { static_cast<CItemWeapon&>(i).hitValue = 3; }, false},
        {"range", CItem::kWeapon, [](CItem& i) { static_cast<CItemWeapon&>(i).range = 3; }, false},
        {"armour -0.0", CItem::kArmor, [](CItem& i) { static_cast<CItemArmor&>(i).secondary[2] = -0.0f; },
         false},
        {"armour flags", CItem::kArmor, [](CItem& i) { static_cast<CItemArmor&>(i).primaryFlags = 1; },
         false},
        {"quick value", CItem::kQuick, [](CItem& i) { static_cast<CItemQuick&>(i).kindValue = 99; }, false},
        {"quest number", CItem::kQuest, [](CItem& i) { static_cast<CItemQuest&>(i).kindValue = 99; }, false},
        {"loot subtype", CItem::kLoot, [](CItem& i) { static_cast<CItemLoot&>(i).subtype = 9; }, false},
    };
    for (const SCase& c : cases) {
        CItem* a = Make(c.kind, 0, 0);
        CItem* b = Make(c.kind, 0, 0);
        c.change(*b);
        EXPECT_EQ(a->IsEqual(*b), c.equal) << c.what;
        // Asked from both sides, so the answer can't depend on which item is the left one.
        EXPECT_EQ(b->IsEqual(*a), c.equal) << c.what;
    }
    // Both are made from row 2 of the quick items and differ in kind, which is enough to make them
    // unequal.
    CItem* quick = Make(CItem::kQuick, 2);
    CItem* container = Make(CItem::kSpell, 2);
    EXPECT_FALSE(quick->IsEqual(*container));
}

TEST_F(CItemTest, IsEqualComparesSpellsByIdAndRunes) {
    CItem* a = Make(CItem::kQuick, 0);
    CItem* b = Make(CItem::kQuick, 0);
    CSpell* fire = owner.spells.CreateSpellFromText("fireball { a }");
    // Keeps the price on purpose. SetSpell would add the spell's price, and since prices are
    // compared too, the items would differ for that reason and hide what the spell comparison
    // does.
    a->SetSpellKeepPrice(fire);
    EXPECT_FALSE(a->IsEqual(*b)); // a spell against none
    // The clone is another object with the same content, so equality can't rest on the pointer.
    b->SetSpellKeepPrice(fire->Clone(&owner.spells));
    EXPECT_TRUE(a->IsEqual(*b));
    // Same spell, other rune; the next one has the same rune but another spell. Either difference
    // alone is enough.
    b->SetSpellKeepPrice(owner.spells.CreateSpellFromText("fireball { d }"));
    EXPECT_FALSE(a->IsEqual(*b));
    b->SetSpellKeepPrice(owner.spells.CreateSpellFromText("frost { a }"));
    EXPECT_FALSE(a->IsEqual(*b));
}

TEST_F(CItemTest, CopyToKeepsKindsApartAndClonesTheSpell) {
    // A second set of managers, so the test can tell which one a copied spell or item ends up in.
    CTestManagerOwner party;
    CItem* sword = Make(CItem::kWeapon, 0, 2);
    sword->SetSpell(owner.spells.CreateSpellFromText("frost { d }"));
    sword->count = 5;
    static_cast<CItemWeapon*>(sword)->hitValue = 4;
    CItem* helmet = Make(CItem::kArmor, 0, 0);
    const Bytes before = Saved(*helmet);
    // A weapon can't be copied onto armour: the call returns 0 and the helmet's bytes stay as they
    // were.
    EXPECT_EQ(sword->CopyTo(*helmet, &party.spells), 0);
    EXPECT_EQ(Saved(*helmet), before);

    // Starts as an oak bow, so the id must be taken over along with the values for the two to be
    // equal.
    CItem* target = party.items.CreateItemByIndex(CItem::kWeapon, 1, 1);
    ASSERT_NE(target, nullptr);
    target->count = 3;
    ASSERT_EQ(sword->CopyTo(*target, &party.spells), 1);
    // Neither the 5 of the source nor the 3 of the target survives; a copy is a single item.
    EXPECT_EQ(target->count, 1);
    EXPECT_TRUE(target->IsEqual(*sword));
    ASSERT_NE(target->GetSpell(), nullptr);
    EXPECT_NE(target->GetSpell(), sword->GetSpell());
    EXPECT_EQ(target->GetSpell()->GetManager(), &party.spells);
    EXPECT_EQ(static_cast<CItemWeapon*>(target)->hitValue, 4);

    // The argument decides where the spell's copy lives, not where the item does.
    CItem* clone = sword->Clone(&party.spells);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetManager(), &owner.items); // the item's own manager
    EXPECT_EQ(clone->GetSpell()->GetManager(), &party.spells);
    EXPECT_TRUE(clone->IsEqual(*sword));
}

TEST_F(CItemTest, SegmentRegainsMagicEnergy) {
    struct SCase {
        // The rate is a share of the maximum, gained per call: 100 × 0.001 adds about 0.1.
        float current, maximum, rate;
        // 1 when the energy was changed, 0 when it already stood at the maximum.
        int result;
        float after;
    };
    // From 50 the energy goes to about 50.1. From 99.95 it would pass 100 and is cut to 100. A
    // rate of zero or less fills the item at once, and a value above the maximum, 120 here, is
    // brought down to 100.
    const SCase cases[] = {
        {100, 100, 0.001f, 0, 100},    {50, 100, 0.001f, 1, 50 + 100 * 0.001f},
        {99.95f, 100, 0.001f, 1, 100}, {10, 100, 0.0f, 1, 100},
        {10, 100, -1.0f, 1, 100},      {120, 100, 0.001f, 1, 100},
    };
    for (const SCase& c : cases) {
        CItem* item = Make(CItem::kQuick, 1);
        item->magicEnergy = c.current;
        item->maxMagicEnergy = c.maximum;
        item->regenerationRate = c.rate;
        EXPECT_EQ(item->Segment(), c.result) << c.current << " " << c.rate;
        EXPECT_EQ(item->magicEnergy, c.after) << c.current << " " << c.rate;
    }
}

TEST_F(CItemTest, SetSpellMovesThePriceAndKeepPriceDoesNot) {
    CItem* item = Make(CItem::kQuick, 0);
    ASSERT_EQ(item->price, 15.0f);
    CSpell* cheap = owner.spells.CreateSpell();
    cheap->price = 30;
    CSpell* dear = owner.spells.CreateSpell();
    dear->price = 50;
    item->SetSpell(cheap);
    EXPECT_EQ(item->price, 45.0f);
    EXPECT_EQ(cheap->GetRefCount(), 1);
    // The old spell's price comes off before the new one goes on: 45 - 30 + 50 = 65.
    item->SetSpell(dear);
    EXPECT_EQ(item->price, 65.0f);
    EXPECT_EQ(cheap->GetKey(), -1); // released back to the pool
    // Takes the spell away but leaves its 50 in the price, so the item does not fall back to 15.
    item->SetSpellKeepPrice(nullptr);
    EXPECT_EQ(item->price, 65.0f);
    EXPECT_EQ(item->GetSpell(), nullptr);
}

TEST_F(CItemTest, RollDamageDrawsFromThePool) {
    auto* sword = static_cast<CItemWeapon*>(Make(CItem::kWeapon, 0, 0));
    sword->damageMin = 4;
    sword->damageSpread = 6;
    std::array<uint32_t, CIsaacRandom::kSize> material{};
    for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<uint32_t>(i * 2654435761u);
    CIsaacRandom pool;
    pool.SeedWithResults(material);
    // Copied after seeding, so the twin yields the same numbers as the pool and predicts every
    // roll.
    CIsaacRandom twin = pool;
    for (int i = 0; i < 50; ++i) {
        const double v = twin.Next();
        // The draw is divided by the largest 32-bit value, so both ends can be reached: 0 gives 4
        // and 4294967295 gives 10. The sum is done in double and narrowed once, which the exact
        // comparison relies on.
        const float expected = static_cast<float>(4.0 + v / 4294967295.0 * (10.0 - 4.0));
        const float rolled = sword->RollDamage(pool);
        EXPECT_EQ(rolled, expected);
        EXPECT_GE(rolled, 4.0f);
        EXPECT_LE(rolled, 10.0f);
    }
    sword->damageSpread = 0;
    EXPECT_EQ(sword->RollDamage(pool), 4.0f);
    // Pool and twin are still in step, which they would not be if the roll without a spread had
    // used up a number.
    EXPECT_EQ(pool.Next(), twin.Next()); // nothing drawn without a spread
}

TEST_F(CItemTest, EveryKindRoundTripsItsStream) {
    CSpell* spell = owner.spells.CreateSpellFromText("heal");
    ASSERT_NE(spell, nullptr);
    for (int32_t kind :
         {CItem::kWeapon, CItem::kArmor, CItem::kQuick, CItem::kLoot, CItem::kSpell, CItem::kQuest}) {
        CItem* item = Make(kind, 0, 0);
        // One spell is shared by all six items. The stream carries its key, so loading must find
        // this very object and not build a copy.
        item->SetSpell(spell);
        item->count = 4;
        item->magicEnergy = 3.5f;
        // Armour and loot get a value in a field of their own, so the part of the stream that
        // belongs to the kind is tested with more than prototype values.
        if (kind == CItem::kArmor) static_cast<CItemArmor*>(item)->secondary[3] = -2;
        if (kind == CItem::kLoot) static_cast<CItemLoot*>(item)->taughtIndex = 6;
        const Bytes bytes = Saved(*item);
        CItem* loaded = owner.items.CreateItemByIndex(kind, 0, 0);
        CMemoryStream in(bytes);
        loaded->Load(in);
        EXPECT_TRUE(in.IsOk());
        EXPECT_TRUE(loaded->IsEqual(*item)) << kind;
        EXPECT_EQ(loaded->GetSpell(), spell) << kind;
        // Checked apart because IsEqual passes over the count.
        EXPECT_EQ(loaded->count, 4);
        EXPECT_EQ(Saved(*loaded), bytes) << kind;
    }
}

TEST_F(CItemTest, WeaponStreamAgainstHandBuiltBytes) {
    CSpell* spell = owner.spells.CreateSpellFromText("fireball");
    Bytes bytes;
    PutU32(bytes, 0x00010002);
    // The eight floats start with the durability and end with value9.
    for (float value : {40.0f, 50.0f, 9.0f, 10.0f, 0.001f, 3.0f, 41.0f, 0.5f}) PutF32(bytes, value);
    // The spell is stored as its key in the spell manager, at byte 36: 4 bytes of id plus 8 floats
    // of 4 bytes.
    PutU32(bytes, static_cast<uint32_t>(spell->GetKey()));
    // The count, followed by the spell capacity and the hit value.
    PutU32(bytes, 2);
    PutU32(bytes, 3);
    PutU32(bytes, 5);
    // The weapon's own floats close the stream, with the range last.
    for (float value : {4.0f, 6.0f, 1.5f}) PutF32(bytes, value);

    auto* weapon = static_cast<CItemWeapon*>(Make(CItem::kWeapon, 0, 0));
    CMemoryStream in(bytes);
    weapon->Load(in);
    EXPECT_EQ(weapon->GetId(), 0x00010002u);
    EXPECT_EQ(weapon->durability, 40.0f);
    EXPECT_EQ(weapon->value9, 0.5f);
    EXPECT_EQ(weapon->GetSpell(), spell);
    EXPECT_EQ(weapon->count, 2);
    EXPECT_EQ(weapon->spellCapacity, 3);
    EXPECT_EQ(weapon->hitValue, 5);
    EXPECT_EQ(weapon->range, 1.5f);
    EXPECT_EQ(Saved(*weapon), bytes);

    // A key of no spell, or of a container of that manager, leaves the item bare.
    owner.spellConstructor.SetManager(&owner.spells);
    // Leaves a spell half built, because its container has a key in the same manager. That key is
    // valid there but doesn't belong to a spell.
    owner.spellConstructor.BeginConstructSpell(GetSpellDatabase().FindPrototype("heal"));
    const int32_t containerKey = owner.spellConstructor.GetContainer()->GetKey();
    for (int32_t key : {-1, 123456, containerKey}) {
        Bytes other = bytes;
        // Overwrites the four key bytes, lowest first: 123456 is 0x0001E240 and becomes 40 E2 01
        // 00, and -1 becomes four times FF.
        for (int i = 0; i < 4; ++i)
            other[36 + i] = static_cast<uint8_t>(static_cast<uint32_t>(key) >> (8 * i));
        CMemoryStream again(other);
        weapon->Load(again);
        EXPECT_EQ(weapon->GetSpell(), nullptr) << key;
    }
    // Takes the constructor off the manager again, the idle state in which it has no manager.
    owner.spellConstructor.SetManager(nullptr);

    // Ten bytes hold the id, one whole float and half of the next. Load returns nothing, so the
    // shortage is read from the stream.
    CMemoryStream cut(std::span<const uint8_t>(bytes.data(), 10));
    weapon->Load(cut);
    EXPECT_FALSE(cut.IsOk());
}

TEST_F(CItemTest, PrototypeReadersCheckTheirIndices) {
    auto* sword = static_cast<CItemWeapon*>(Make(CItem::kWeapon, 0, 2));
    std::array<float, 7> damage{};
    sword->GetDamage(damage);
    EXPECT_EQ(damage[1], 1.0f);
    EXPECT_EQ(sword->GetWeaponType(), 0);
    // Prototype 7 doesn't exist. The readers must notice that from the id on each call, although
    // the item was built from a valid row.
    sword->SetId(0x00070000);
    // The array still holds the sword's numbers, so the zeros below show that it is cleared and
    // not just left alone.
    sword->GetDamage(damage);
    EXPECT_EQ(damage, (std::array<float, 7>{}));
    EXPECT_EQ(sword->GetWeaponType(), -1);
    EXPECT_EQ(sword->GetPrototypeRecord(), nullptr);
    EXPECT_EQ(sword->GetPrototypeType(), 2147483647);

    struct SCase {
        uint32_t id;
        int32_t type, damageKind;
        float attack, minimum, maximum, weight;
    };
    // In order: a steel sword, an oak bow, a missing prototype, a sword of a missing material, and
    // both missing. Damage and weight are multiplied by the material's factor, so they drop to 0
    // without one: 4 × 1.5 = 6 for steel, 0 for material 9. Type, damage kind and attack come from
    // the prototype alone and stay 0, 1 and 1.5. The bow's minimum and maximum agree because it
    // has no spread.
    const SCase cases[] = {
        {0x00000002, 0, 1, 1.5f, 4 * 1.5f, 10 * 1.5f, 3 * 1.5f},
        {0x00010001, 5, 6, 0, 3 * 0.5f, 3 * 0.5f, 2 * 0.5f},
        {0x00020000, -1, 6, 0, 0, 0, 0},
        {0x00000009, 0, 1, 1.5f, 0, 0, 0},
        {0xFFFFFFFF, -1, 6, 0, 0, 0, 0},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(GetWeaponTypeById(c.id), c.type) << std::hex << c.id;
        EXPECT_EQ(GetWeaponDamageKindById(c.id), c.damageKind) << std::hex << c.id;
        EXPECT_EQ(GetWeaponAttackById(c.id), c.attack) << std::hex << c.id;
        EXPECT_EQ(GetWeaponDamageMinById(c.id), c.minimum) << std::hex << c.id;
        EXPECT_EQ(GetWeaponDamageMaxById(c.id), c.maximum) << std::hex << c.id;
        EXPECT_EQ(GetWeaponWeightById(c.id), c.weight) << std::hex << c.id;
    }
    EXPECT_EQ(GetWeaponDefenseById(0), 0.5f);
    // The order runs against the layer number, 2 - layer for 0 to 2, and an invalid layer gives 0.
    EXPECT_EQ(GetArmorLayerOrder(0), 2);
    EXPECT_EQ(GetArmorLayerOrder(1), 1);
    EXPECT_EQ(GetArmorLayerOrder(2), 0);
    EXPECT_EQ(GetArmorLayerOrder(-1), 0);

    auto* mail = static_cast<CItemArmor*>(Make(CItem::kArmor, 1, 0));
    EXPECT_EQ(mail->GetArmorType(), 1);
    EXPECT_EQ(mail->GetArmorLayer(), 2);
    // This form takes a bare id and needs no item; prototype 5 is past the end of the armour
    // table.
    EXPECT_EQ(CItemArmor::GetArmorType(0x00050000), -1);
    EXPECT_EQ(mail->primary[0], 3.0f);

    EXPECT_EQ(Make(CItem::kWeapon, 0, 0)->GetSkillBonus(1), 1);
    EXPECT_EQ(Make(CItem::kArmor, 0, 0)->GetSkillBonus(6), 3);
    // The argument is a skill number: the wand gives 3 to skill 7 and nothing to skill 8.
    EXPECT_EQ(Make(CItem::kQuick, 1)->GetSkillBonus(7), 3);
    EXPECT_EQ(Make(CItem::kQuick, 1)->GetSkillBonus(8), 0);
    EXPECT_EQ(Make(CItem::kLoot, 0)->GetSkillBonus(0), 0);
    EXPECT_EQ(mail->GetSkillBonus(0), 0);
    EXPECT_EQ(Make(CItem::kQuick, 0)->GetPrototypeType(), 5);
    EXPECT_EQ(Make(CItem::kQuick, 1)->GetPrototypeType(), 8);
    // An item of kind kSpell reports no record, although row 2 exists among the quick items.
    EXPECT_EQ(Make(CItem::kSpell, 2)->GetPrototypeRecord(), nullptr);
    EXPECT_EQ(Make(CItem::kSpell, 2)->GetPrototypeType(), 2147483647);
    EXPECT_EQ(Make(CItem::kQuest, 0)->GetPrototypeRecord(), GetItemDatabase().GetQuestItem(0));
}

TEST_F(CItemTest, LootPriceByCategoryAndSubtype) {
    struct SCase {
        int32_t category, subtype, taught;
        float price;
    };
    // -1 means no price, for an index outside the table or an unknown category or subtype. The
    // limits are tried from both sides: in category 1 index 2 has a price and 3 has none, and in
    // category 2, subtype 4, index 13 has one and 14 has none.
    const SCase cases[] = {
        {0, 0, 0, 75}, {1, 0, 2, 5},   {1, 0, 3, -1},  {1, 0, -1, -1}, {2, 0, 1, 30},
        {2, 1, 1, 60}, {2, 2, 1, 50},  {2, 3, 0, 100}, {2, 3, 40, -1}, {2, 4, 0, 5},
        {2, 4, 13, 2}, {2, 4, 14, -1}, {2, 5, 0, -1},  {3, 0, 0, -1},
    };
    for (const SCase& c : cases) {
        auto* loot = static_cast<CItemLoot*>(Make(CItem::kLoot, 0));
        // Overwrites what came from prototype 0, so the price must follow these three fields and
        // not the id.
        loot->category = c.category;
        loot->subtype = c.subtype;
        loot->taughtIndex = c.taught;
        EXPECT_EQ(loot->GetPrice(), c.price) << c.category << "/" << c.subtype << "/" << c.taught;
    }
}

TEST_F(CItemTest, ActionInfoPositionAndCollection) {
    auto* amulet = static_cast<CItemQuest*>(Make(CItem::kQuest, 0));
    EXPECT_EQ(amulet->kindValue, 12);
    // The middle number is the item's kindValue.
    EXPECT_EQ(amulet->GetActionInfo(), (std::array<int32_t, 3>{8, 12, 0}));
    CItem* sword = Make(CItem::kWeapon, 0, 0);
    EXPECT_EQ(sword->GetActionInfo(), (std::array<int32_t, 3>{0, 0, 0}));
    const CVector position = sword->GetPosition();
    EXPECT_EQ(position.x, 0.0f);
    EXPECT_EQ(position.y, 0.0f);
    EXPECT_EQ(position.z, 0.0f);

    CItem* scroll = Make(CItem::kQuick, 0);
    CSpell* spell = owner.spells.CreateSpellFromText("heal");
    scroll->SetSpell(spell);
    std::vector<CItem*> items;
    std::vector<CSpell*> spells;
    // The sword has no spell and adds just itself, null adds nothing, and the scroll adds to both
    // lists. The lists can differ in length, so an index into one doesn't fit the other.
    CollectItemWithSpell(items, spells, sword);
    CollectItemWithSpell(items, spells, nullptr);
    CollectItemWithSpell(items, spells, scroll);
    EXPECT_EQ(items, (std::vector<CItem*>{sword, scroll}));
    EXPECT_EQ(spells, (std::vector<CSpell*>{spell}));
}

TEST_F(CItemTest, SpellContainersAndNameLists) {
    CItem* item = owner.items.CreateSpellContainer("fireball { a }", &owner.spells);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetKind(), CItem::kSpell);
    // Row 2 of the quick items, "spell container", with material 0.
    EXPECT_EQ(item->GetId(), 2u << 16);
    ASSERT_NE(item->GetSpell(), nullptr);
    EXPECT_EQ(item->price, 10.0f + 105.0f);
    EXPECT_EQ(owner.items.CreateSpellContainer("nothing", &owner.spells), nullptr);

    CStringArray names;
    EXPECT_EQ(owner.items.GetMaterialNames(names), 3);
    EXPECT_EQ(names, (CStringArray{"iron", "oak", "steel"}));
    EXPECT_EQ(owner.items.GetWeaponNames(names), 2);
    EXPECT_EQ(names[1], "bow");
    EXPECT_EQ(owner.items.GetArmorNames(names), 2);
    EXPECT_EQ(owner.items.GetQuickItemNames(names), 3);
    EXPECT_EQ(names[2], "spell container");
}

TEST_F(CItemTest, AttachmentIsHeldAndLetGo) {
    struct CMarker : CRefObject {};
    auto* marker = new CMarker;
    // The test's own reference keeps the marker alive after the item lets go, so its count can
    // still be read.
    marker->AddRef();
    CItem* item = Make(CItem::kWeapon, 0, 0);
    item->AssignRef(marker);
    EXPECT_EQ(marker->GetRefCount(), 2);
    // Items are handed out with a count of 0; it has to go up to 1 first so that Release can bring
    // it back to 0 and end the item.
    item->AddRef();
    item->Release(); // back to the pool: Destroy lets go of the attachment
    EXPECT_EQ(marker->GetRefCount(), 1);
    marker->Release();
}
