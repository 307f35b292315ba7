/*
 * Checks how a written item name is turned into an item. The text goes to CreateItemByName, which
 * picks a prototype from the part before the dot, a material or a taught thing from the part after
 * it, and a spell or a count from the brackets. The tests then read the finished item, or check
 * that a refused name gives null, a message and no leftover objects. Expected indices follow the
 * row order of the sample tables, so a test that edits a table calls RebuildMaps before it looks
 * up the next name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "items/Item.h"
#include "items/ItemsFixture.h"
#include "support/TestText.h"

namespace {

class CItemNamesTest : public CSampleDatabases {
protected:
    CTestManagerOwner owner;
};

// Expected results of one item name; kind 0 means no item.
struct CNameCase {
    // Passed to CreateItemByName unchanged, stray blanks and capitals included.
    const char* text;
    int32_t kind;
    // Prototype index in the upper 16 bits, material index in the lower 16. "chain mail.steel" is
    // armour row 1 and material row 2, so 0x00010002.
    uint32_t id;
    // For "material" this is the number in the brackets, read up to the first character that
    // doesn't fit: "-3x" gives -3 and "abc" gives 0. The other items here keep 1.
    int32_t count;
    // True for "wand" as well, which has a spell although its name has no brackets.
    bool spell;
};

} // namespace

TEST_F(CItemNamesTest, NamesBuildTheirItems) {
    const CNameCase cases[] = {
        {"sword.iron", CItem::kWeapon, 0x00000000, 1, false},
        {"Sword . IRON [fireball{a}]", CItem::kWeapon, 0x00000000, 1, true},
        {"  BOW.Oak  ", CItem::kWeapon, 0x00010001, 1, false},
        {"chain mail.steel.ignored", CItem::kArmor, 0x00010002, 1, false},
        {"wand", CItem::kQuick, 0x00010000, 1, true},
        {"scroll [[heal]]", CItem::kQuick, 0x00000000, 1, true},
        {"scroll [heal", CItem::kQuick, 0x00000000, 1, true},
        {"amulet", CItem::kQuest, 0x00000000, 1, false},
        {"material.iron [12]", CItem::kLoot, 0x00010000, 12, false},
        {"material.steel [[ 12 ]]", CItem::kLoot, 0x00010002, 12, false},
        {"material.oak [abc]", CItem::kLoot, 0x00010001, 0, false},
        {"material.oak [-3x]", CItem::kLoot, 0x00010001, -3, false},
        {"material.oak", CItem::kLoot, 0x00010001, 1, false},
        {"material.iron 12]", CItem::kLoot, 0x00010000, 1, false}, // "iron 12]": no material
        {"spell container [heal]", CItem::kSpell, 0x00020000, 1, true},
        // An unknown spell, or digits after anything but "material", leave no spell.
        {"sword.iron [12]", CItem::kWeapon, 0x00000000, 1, false},
        {"sword.iron [nothing { a }]", CItem::kWeapon, 0x00000000, 1, false},
        {"sword", 0, 0, 0, false},
        {"sword.", 0, 0, 0, false},
        {"sword.gold", 0, 0, 0, false},
        {"helmet", 0, 0, 0, false},
        {"axe.iron", 0, 0, 0, false},
        {"", 0, 0, 0, false},
        {"spell container", 0, 0, 0, false},
        {"spell container [nothing]", 0, 0, 0, false},
        {"sword].iron", 0, 0, 0, false}, // a lone closing bracket is part of the name
    };
    for (const CNameCase& c : cases) {
        SCOPED_TRACE(c.text);
        CItem* item = owner.items.CreateItemByName(c.text);
        if (c.kind == 0) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        // The assertion leaves the whole test on null, so the reads below never touch a missing
        // item; the remaining cases are then not run.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetKind(), c.kind);
        EXPECT_EQ(item->GetId(), c.id);
        EXPECT_EQ(item->count, c.count);
        EXPECT_EQ(item->GetSpell() != nullptr, c.spell);
        EXPECT_EQ(item->GetRefCount(), 0);
    }
    // Nothing is left half built in the constructor.
    EXPECT_EQ(owner.itemConstructor.GetItem(), nullptr);
    EXPECT_EQ(owner.itemConstructor.GetSpell(), nullptr);
    EXPECT_EQ(owner.itemConstructor.GetManager(), nullptr);
}

TEST_F(CItemNamesTest, MaterialAndSpellGoIntoTheValues) {
    auto* plain = dynamic_cast<CItemWeapon*>(owner.items.CreateItemByName("sword.steel"));
    auto* magic = dynamic_cast<CItemWeapon*>(owner.items.CreateItemByName("Sword . STEEL [fireball{a}]"));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(magic, nullptr);
    EXPECT_EQ(plain->damageMin, 6.0f); // 4 × 1.5
    // The spread is the maximum less the minimum, scaled by the material like the minimum: (10 -
    // 4) × 1.5 = 9.
    EXPECT_EQ(plain->damageSpread, 9.0f);
    EXPECT_EQ(plain->price, 55.0f); // 40 + 3 × 5
    ASSERT_NE(magic->GetSpell(), nullptr);
    EXPECT_EQ(magic->GetSpell()->GetKind(), 0u);
    EXPECT_GT(magic->GetSpell()->price, 0.0f);
    // Added as double and then narrowed to float; the exact comparison needs the same rounding as
    // the item's own price.
    EXPECT_EQ(magic->price, static_cast<float>(55.0 + magic->GetSpell()->price));
    EXPECT_EQ(magic->GetSpell()->GetRuneCount(), 1u);

    auto* container = owner.items.CreateItemByName("spell container [heal]");
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->price, static_cast<float>(10.0 + container->GetSpell()->price));
}

TEST_F(CItemNamesTest, InstructionsFindWhatTheyTeach) {
    // The 9 is a marker in the prototype itself. It shows which names leave the prototype's value
    // alone and which overwrite it.
    GetItemDatabase().Loot().Edit()[2].taughtIndex = 9; // "instruction weapon"
    GetItemDatabase().RebuildMaps();
    // The part after the dot is looked up in the table the instruction belongs to: "bow" is weapon
    // row 1, "chain mail" armour row 1, "spell container" quick item row 2. A dot followed by
    // nothing known, or by nothing at all, gives -1, while a name without a dot keeps the 9 set
    // above. Brackets don't disturb the look-up, so "sword [fireball]" still gives 0.
    const struct {
        const char* text;
        int32_t taught;
    } cases[] = {
        {"Instruction Weapon.bow", 1},
        {"instruction weapon.axe", -1},
        {"instruction weapon", 9},
        {"instruction weapon.", -1},
        {"Instruction Armor.Chain Mail", 1},
        {"instruction quick item.spell container", 2},
        {"prototype.frost", 6},
        {"prototype.nothing", -1},
        {"rune.r", 2},
        {"rune.zz", -1},
        {"instruction weapon.sword [fireball]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto* loot = dynamic_cast<CItemLoot*>(owner.items.CreateItemByName(c.text));
        ASSERT_NE(loot, nullptr);
        EXPECT_EQ(loot->taughtIndex, c.taught);
    }
    // A subtype without a table teaches index 0.
    GetItemDatabase().Loot().Edit()[6].subtype = 7;
    GetItemDatabase().RebuildMaps();
    auto* odd = dynamic_cast<CItemLoot*>(owner.items.CreateItemByName("rune.r"));
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->taughtIndex, 0);
}

TEST_F(CItemNamesTest, FailuresAreToldAndLeaveNoTrace) {
    // Both counts are taken before the first refused name, so an object left registered by any
    // failure below shows up at the end.
    const size_t registered = owner.items.GetInstanceCount();
    const size_t spells = owner.spells.GetInstanceCount();
    {
        // Each block has a capture of its own, so a message from an earlier failure can't satisfy
        // a later check.
        CDebugCapture capture;
        EXPECT_EQ(owner.items.CreateItemByName("Axe.iron"), nullptr);
        // The message quotes just the prototype part, in lower case, although the text was
        // "Axe.iron".
        EXPECT_TRUE(capture.Saw("Can't find prototype for item \"axe\".\n")) << capture.Text();
    }
    {
        CDebugCapture capture;
        EXPECT_EQ(owner.items.CreateItemByName("sword. [fireball]"), nullptr);
        EXPECT_TRUE(capture.Saw("Can't create item \"sword. [fireball]\".\nCheck shape and material names\n"))
            << capture.Text();
    }
    // Without its prototypes the spell container form gives null too.
    GetItemDatabase().QuickItems().Edit().pop_back();
    // The row just removed was the last quick item, "spell container". The name map has to be
    // rebuilt before the next look-up.
    GetItemDatabase().RebuildMaps();
    {
        CDebugCapture capture;
        EXPECT_EQ(owner.items.CreateItemByName("spell container [heal]"), nullptr);
        EXPECT_EQ(owner.items.CreateSpellContainer("heal", &owner.spells), nullptr);
        EXPECT_TRUE(capture.Saw("spell container")) << capture.Text();
    }
    // Row 1 of the loot table is "material". Later rows move down by one, which again calls for
    // new maps.
    GetItemDatabase().Loot().Edit().erase(GetItemDatabase().Loot().Edit().begin() + 1);
    GetItemDatabase().RebuildMaps();
    {
        CDebugCapture capture;
        EXPECT_EQ(owner.items.CreateItemByName("material.iron [3]"), nullptr);
        EXPECT_TRUE(capture.Saw("Can't find prototype for item \"material\".\n")) << capture.Text();
    }
    // Failed look-ups add nothing to the name maps.
    EXPECT_EQ(GetItemDatabase().FindWeaponPrototype("axe"), nullptr);
    // Every begun item and spell went back to its pool.
    EXPECT_EQ(owner.items.GetInstanceCount(), registered);
    EXPECT_EQ(owner.spells.GetInstanceCount(), spells);
}

// Without a debug sink (a plain run of the game) the refusals still reach standard
// error, naming the text that failed.
TEST_F(CItemNamesTest, FailuresReachStandardErrorInAPlainRun) {
    const struct {
        const char* text;
        const char* told;
    } cases[] = {
        {"Axe.iron", "Can't find prototype for item \"axe\".\n"},
        {"sword. [fireball]", "Can't create item \"sword. [fireball]\".\nCheck shape and material names\n"},
        {"sword.iron [nosuchspell]", "Can't begin spell construction with prototype \"nosuchspell\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The capture starts before the item is created and is read back before the check, so the
        // test's own failure text isn't swallowed.
        testing::internal::CaptureStderr();
        // Null for the first two names. The third still builds a sword, but without a spell.
        CObjectRef item(owner.items.CreateItemByName(c.text));
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
    }
}

TEST_F(CItemNamesTest, NameHeldByWeaponAndArmourBuildsTheWeapon) {
    // Puts "sword" into the armour table too, so that one name matches two tables.
    CArmorPrototype armour;
    armour.name = "sword";
    GetItemDatabase().Armor().Edit().push_back(armour);
    GetItemDatabase().RebuildMaps();
    CItem* item = owner.items.CreateItemByName("SWORD.iron");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetKind(), CItem::kWeapon);
}

TEST_F(CItemNamesTest, NameListsFollowTableOrder) {
    // The old entry must be gone after the first call: the lists replace the array's content and
    // don't append to it.
    CStringArray names{"stale"};
    EXPECT_EQ(owner.items.GetMaterialNames(names), 3);
    EXPECT_EQ(names, (CStringArray{"iron", "oak", "steel"}));
    EXPECT_EQ(owner.items.GetWeaponNames(names), 2);
    EXPECT_EQ(names, (CStringArray{"sword", "bow"}));
    EXPECT_EQ(owner.items.GetArmorNames(names), 2);
    EXPECT_EQ(names, (CStringArray{"helmet", "chain mail"}));
    EXPECT_EQ(owner.items.GetQuickItemNames(names), 3);
    EXPECT_EQ(names, (CStringArray{"scroll", "wand", "spell container"}));
    GetItemDatabase().Clear();
    // With the tables cleared, the array that still held three names must come back empty.
    EXPECT_EQ(owner.items.GetWeaponNames(names), 0);
    EXPECT_TRUE(names.empty());
}
