/*
 * Checks the texts derived from an item or its indices: skin name, model name, text key, and the
 * parts and base model of weapons. An id holds the prototype index in its upper 16 bits and the
 * material number in the lower ones; these select the database records whose numbers and types go
 * into the names. The tests edit the global databases to reach rare types, wide numbers and
 * missing records, and the base fixture sets the databases up for each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "items/Item.h"
#include "items/ItemLooks.h"
#include "items/ItemsFixture.h"

namespace {

class CItemLooksTest : public CSampleDatabases {
protected:
    void SetUp() override {
        CSampleDatabases::SetUp();
        // A crossbow of number 7, and a scroll whose material class is "NONE".
        CWeaponPrototype crossbow = GetItemDatabase().Weapons().Records()[1];
        // A copy of weapon 1, the bow, with three fields changed; it is appended as index 2, where
        // later tests look for it.
        crossbow.name = "crossbow";
        crossbow.type = 6;
        crossbow.number = 7;
        GetItemDatabase().Weapons().Edit().push_back(crossbow);
        GetItemDatabase().QuickItems().Edit()[0].materialClass = "NONE";
        // Makes the appended crossbow known to the lookup by name, which Make uses.
        GetItemDatabase().RebuildMaps();
    }

    // The text after the dot in a name picks the material or the thing taught, and brackets hold a
    // spell. A failed EXPECT does not end the test, so null can still reach the caller.
    CItem* Make(const char* name) {
        CItem* item = owner.items.CreateItemByName(name);
        EXPECT_NE(item, nullptr) << name;
        return item;
    }

    CTestManagerOwner owner;
};

} // namespace

TEST_F(CItemLooksTest, NamesOfEachKind) {
    // For weapons and armour the model is the skin name behind "unhuma"; the other kinds have no
    // skin. An instruction shows the model and key of what it teaches, without a material part:
    // "bw_03.1" for the bow.
    const struct {
        const char* item;
        const char* skin;
        const char* model;
        const char* key;
    } cases[] = {
        {"sword.iron", "sw_03.ir.1", "unhumasw_03.ir.1", "initwesw3weapon"},
        {"bow.oak", "bw_03.ok.1", "unhumabw_03.ok.1", "initwebw3weapon"},
        {"crossbow.steel", "cb_07.st.1", "unhumacb_07.st.1", "initwecb7weapon"},
        {"chain mail.steel", "pl_03.st.1", "unhumapl_03.st.1", "initarpl3armor"},
        {"scroll [heal]", "", "qitem0003", "initqi3item"}, // "NONE" is "none"
        {"wand", "", "qitem0003.ir", "initqi3item"},       // material number 0 of the id
        {"spell container [fireball]", "", "spell0007", "initqi1item"},
        {"amulet", "", "quitem0003", "initqu3item"},
        {"gold ring", "", "litem0003", "initlitr3item"},
        {"material.steel", "", "material0002", "initlimt2item"},
        {"instruction weapon.bow", "", "bw_03.1", "initwebw3weapon"},
        {"instruction armor.chain mail", "", "pl_03.1", "initarpl3armor"},
        {"instruction quick item.wand", "", "qitem0003", "initqi3item"},
        {"prototype.fireball", "", "prototype0007", "initqi1item"},
        {"rune.r", "", "modifier0002", "initqi1item"},
        // What an instruction teaches is missing: the empty text.
        {"instruction weapon.axe", "", "", ""},
        {"instruction armor.axe", "", "", ""},
        {"prototype.nothing", "", "", "initqi1item"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        CItem* item = Make(c.item);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetSkinName(), c.skin);
        EXPECT_EQ(item->GetModelName(), c.model);
        EXPECT_EQ(item->GetTextKey(), c.key);
    }
}

TEST_F(CItemLooksTest, MissingRecords) {
    // Prototype index 64 is past every table; material 9 past the material table.
    const struct {
        // A missing record counts as number −1, and four places with the sign included give
        // "-001". Weapons and armour are left with the bare prefix, because their skin name is
        // empty.
        const char* item;
        uint32_t id;
        const char* model;
        const char* key;
    } cases[] = {
        {"sword.iron", 0x00000009, "unhuma", "initwesw3weapon"},
        {"sword.iron", 0x00400000, "unhuma", ""},
        {"helmet.iron", 0x00400000, "unhuma", ""},
        {"scroll", 0x00400000, "qitem-001", "initqi-1item"},
        {"wand", 0x00010009, "qitem0003.uq", "initqi3item"},
        {"amulet", 0x00400000, "quitem-001", "initqu-1item"},
        {"gold ring", 0x00400000, "litem-001", "initlitr-1item"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        CItem* item = Make(c.item);
        ASSERT_NE(item, nullptr);
        // The id is replaced after creation, as an item could not be made by name from a record
        // that does not exist.
        item->SetId(c.id);
        EXPECT_EQ(item->GetSkinName(), "");
        EXPECT_EQ(item->GetModelName(), c.model);
        EXPECT_EQ(item->GetTextKey(), c.key);
    }
    CItem* container = Make("spell container [heal]");
    // The container's model comes from its spell, so without one there is nothing to name.
    container->SetSpell(nullptr);
    EXPECT_EQ(container->GetModelName(), "");

    auto* rune = dynamic_cast<CItemLoot*>(Make("rune.r"));
    ASSERT_NE(rune, nullptr);
    // The index is written into the name as it is, in four digits.
    rune->taughtIndex = 12;
    EXPECT_EQ(rune->GetModelName(), "modifier0012");
    EXPECT_EQ(rune->GetTextKey(), "initqi1item");
    // The subtype decides which naming applies; 5 has none, so both texts are empty.
    rune->subtype = 5;
    EXPECT_EQ(rune->GetModelName(), "");
    EXPECT_EQ(rune->GetTextKey(), "");
}

TEST_F(CItemLooksTest, NumbersAreWrittenWithTheirFormats) {
    // Two-digit fields are a minimum width: 123 is written in full, 5 as "05". The four-digit item
    // field turns 123 into "0123".
    GetItemDatabase().Weapons().Edit()[0].number = 123;
    GetItemDatabase().QuickItems().Edit()[0].number = 123;
    GetItemDatabase().Weapons().Edit()[2].number = 5;
    GetItemDatabase().RebuildMaps();
    EXPECT_EQ(GetWeaponSkinName(0, 0), "sw_123.ir.1");
    EXPECT_EQ(Make("scroll")->GetModelName(), "qitem0123");
    CStringArray parts;
    GetWeaponModelParts(0, parts);
    EXPECT_EQ(parts, CStringArray{"rh3.sword123"});
    GetWeaponModelParts(2, parts);
    EXPECT_EQ(parts, (CStringArray{"rh3.crbow05main", "crbow05part01", "crbow05part02", "crbow05tetiva01",
                                   "crbow05tetiva02", "quiver", "arrows"}));
}

TEST_F(CItemLooksTest, WeaponModelPartsAndBaseModels) {
    // The old content shows that the list is replaced, also when the result is empty, as for index
    // 3 just past the table and for −1.
    CStringArray parts{"stale"};
    GetWeaponModelParts(0, parts);
    EXPECT_EQ(parts, CStringArray{"rh3.sword03"});
    GetWeaponModelParts(1, parts);
    EXPECT_EQ(parts, (CStringArray{"lh3.bwpartb03", "bwparta03", "bwtetivaa03", "bwtetivab03", "quiver",
                                   "arrows", "rh3.arrow00"}));
    GetWeaponModelParts(2, parts);
    EXPECT_EQ(parts.size(), 7u);
    GetWeaponModelParts(3, parts);
    EXPECT_TRUE(parts.empty());
    GetWeaponModelParts(-1, parts);
    EXPECT_TRUE(parts.empty());

    // The id form appends, and adds nothing past the table.
    CStringArray list{"head"};
    // The upper half is 0, the sword; the material 2 in the lower half makes no difference to the
    // parts.
    GetWeaponModelPartsById(0x00000002, list);
    GetWeaponModelPartsById(0x00050000, list);
    EXPECT_EQ(list, (CStringArray{"head", "rh3.sword03"}));

    // Types 0 to 4 use the weapon's number in two digits, 5 and 6 have the fixed endings 00 and
    // 01, and other types share one name with the number unpadded. For a missing index the result
    // is false and the name is emptied.
    const struct {
        int32_t index;
        int32_t type;
        bool found;
        const char* name;
    } bases[] = {
        {0, 0, true, "basesword03"}, {0, 1, true, "baseaxe03"},   {0, 2, true, "basedagger03"},
        {0, 3, true, "basepike03"},  {0, 4, true, "baseclub03"},  {0, 5, true, "basearrow00"},
        {0, 6, true, "basearrow01"}, {0, 9, true, "baser_hand3"}, {0, -1, true, "baser_hand3"},
        {-1, 0, false, ""},          {3, 0, false, ""},
    };
    for (const auto& b : bases) {
        SCOPED_TRACE(b.type);
        // Changes the type of weapon 0 in place; the maps need no rebuilding, since these
        // functions go by index.
        GetItemDatabase().Weapons().Edit()[0].type = b.type;
        std::string name = "stale";
        EXPECT_EQ(GetWeaponBaseModelName(b.index, name), b.found);
        EXPECT_EQ(name, b.name);
        if (b.index == 0) {
            // The id 0x00000001 means weapon 0 with material 1, so it can be compared just in the
            // rows for index 0.
            EXPECT_EQ(GetWeaponLaunchNodeName(0x00000001), b.name);
        }
    }
    // An unknown type has no code, so the skin name begins with the underscore and the list of
    // parts is empty.
    GetItemDatabase().Weapons().Edit()[0].type = 9;
    EXPECT_EQ(GetWeaponSkinName(0, 0), "_03.ir.1");
    CStringArray none{"x"};
    GetWeaponModelParts(0, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(CItemLooksTest, SkinNamesFromIndices) {
    EXPECT_EQ(GetArmorSkinName(0, 1), "hl_03.ok.1");
    // The cast selects the form that takes a whole id: armour 1 with material 2. The two-argument
    // form takes index and material separately.
    EXPECT_EQ(GetArmorSkinName(uint32_t{0x00010002}), "pl_03.st.1");
    // An index past the armour or material table, or a negative one, gives the empty text.
    EXPECT_EQ(GetArmorSkinName(2, 0), "");
    EXPECT_EQ(GetArmorSkinName(0, 3), "");
    EXPECT_EQ(GetArmorSkinName(-1, 0), "");
    EXPECT_EQ(GetWeaponSkinName(1, 2), "bw_03.st.1");
    EXPECT_EQ(GetWeaponSkinName(0, -1), "");
    const CItemDatabase& database = GetItemDatabase();
    EXPECT_EQ(FormatWeaponSkinName(database.GetWeapon(0), database.GetMaterial(2)), "sw_03.st.1");
    EXPECT_EQ(FormatWeaponSkinName(database.GetWeapon(0), nullptr), "");
}
