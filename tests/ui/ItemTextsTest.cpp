/*
 * These tests check how the text manager turns an item into a name, a description, a kind label
 * and a formatted line such as "[Weapon] Long Sword x2". The fixture fills the process-wide spell
 * and item databases and writes kItemTexts to an archive that the text manager opens. A test first
 * creates its items under the sample names, then calls RenameRecords, and only then asks for
 * texts. That order matters because creation looks items up by the old names, while the expected
 * texts belong to the renamed records.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/TempDir.h"
#include "support/TestManagerOwner.h"
#include "ui/TextManager.h"

namespace {

// The item texts of the sample databases, with decoys under the names a wrong
// spelling of the entry name would find.
const std::vector<std::pair<std::string, std::string>> kItemTexts = {
    {"weapon long_sword iron", "Long Sword\r\n## smith's note\nA sharp blade.\r\nOf iron.\r\n#end"},
    {"weapon long sword iron", "WRONG"},
    {"string item_weapon", "Weapon"},
    {"armor helmet iron", "Iron Helmet"},
    {"armor chain_mail steel", "Steel Mail\n"},
    {"string item_armor_upper", "Upper armour"},
    {"string item_armor_lower", "Lower armour"},
    {"qitem scroll", "Healing Draught"},
    {"string item_potion", "Potion"},
    {"qitem wand oak", "Oak Wand\nCasts what it holds."},
    {"qitem spell_container iron", "Odd Container"},
    {"string item_wand", "Wand"},
    {"spell Fire Ball", "Fire Ball\nBurns."},
    {"spell fire_ball", "WRONG"},
    {"spell lightning", "Lightning\nStrikes."},
    {"string item_spell", "Spell"},
    {"questitem amulet", "Amulet of Ages"},
    {"litem gold_ring", "Gold Ring"},
    {"string item_loot", "Loot"},
    {"material steel", "Steel Bar"},
    {"string item_material", "Material"},
    {"instr bow", "Bow Plans"},
    {"string item_weapon_shape", "Weapon shape"},
    {"instr chain_mail", "Mail Plans"},
    {"string item_armor_shape_lower", "Lower shape"},
    {"instr spell_container", "Container Plans"},
    {"string item_wand_shape", "Wand shape"},
    {"string item_prototype", "Prototype"},
    {"modifier f f", "Friend Rune"},
    {"modifier f_f", "WRONG"},
    {"string item_modifier", "Modifier"},
    {"string format_item1", "[%s] %s"},
    {"string format_item2", "[%s] %s x%d"},
};

// An item of a kind none of the six item kinds has.
class COddItem : public CItem {
public:
    COddItem() : CItem(12300) {}
    const char* GetClassName() const override { return "COddItem"; }
    int GetClassId() const override { return 999; }
};

class CItemTextsTest : public ::testing::Test {
protected:
    // The databases are filled before a test body creates an item, because creation by name needs
    // their records. If the archive cannot be opened, the fatal assertion keeps the test body from
    // running, so no case is judged against an empty text manager.
    void SetUp() override {
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        CResWriter writer;
        for (const auto& [name, text] : kItemTexts) writer.Add(name, text);
        m_archive = (m_folder / "texts.res").string();
        writer.WriteTo(m_archive);
        ASSERT_TRUE(texts.AddArchive(m_archive));
    }
    // The databases are shared by the whole process, so they are emptied for the next test. This
    // runs before the fixture's members are destroyed, which means that the owner and its managers
    // still exist while the tables are cleared.
    void TearDown() override {
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
    }

    // Names the records as the texts expect, after the items were made under the
    // sample names: a prototype and a material with capitals and a blank, a spell key
    // name and a rune letter with a capital and a blank, and the types of the cases.
    static void RenameRecords() {
        CItemDatabase& items = GetItemDatabase();
        // With this name the weapon's entry becomes "weapon long_sword iron": capitals are lowered
        // and the blank turns into an underscore. The decoy "weapon long sword iron" would show up
        // as WRONG if the blank were kept.
        items.Weapons().Edit()[0].name = "Long Sword";
        items.Materials().Edit()[0].name = "Iron";
        // The armour type picks the label: type 2 gives the upper label and type 3 the lower one,
        // for the finished piece as well as for its instruction.
        items.Armor().Edit()[0].type = 2;
        items.Armor().Edit()[1].type = 3;
        // The first three quick items are the scroll, the wand and the spell container. The spell
        // text "NONE" makes the scroll a potion, type 5 gives the wand its label and a spell
        // suffix, and type 8 leaves the container without a label.
        items.QuickItems().Edit()[0].spellText = "NONE";
        items.QuickItems().Edit()[1].quickType = 5;
        items.QuickItems().Edit()[2].quickType = 8;
        // The maps are rebuilt after the last edit of the item tables, so that they are made from
        // the new names.
        items.RebuildMaps();
        CSpellDatabase& spells = GetSpellDatabase();
        // Unlike weapon and material names, a spell's key name goes into the entry name unchanged:
        // "spell Fire Ball" is found and the decoy "spell fire_ball" is not. The rune code below
        // follows the same rule, with "modifier f f" against "modifier f_f".
        spells.EditPrototypes()[0].keyName = "Fire Ball";
        spells.EditRunes()[6].SetCode("f f");
        spells.RebuildMaps();
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the text
    // manager that has opened an archive in it.
    CTempDir m_folder;
    std::string m_archive;
    CTextManager texts;
    CTestManagerOwner owner;
};

// One item and the four texts expected for it. The make function runs before the records are
// renamed, and the strings are compared afterwards.
struct SItemCase {
    const char* what;
    std::function<CItem*(CTestManagerOwner&)> make;
    std::string name;
    std::string description;
    std::string label;
    std::string formatted;
};

// Wraps creation by name, and an optional change to the new item, into a function for the case
// table. The text is kept as a bare pointer, so it must outlive the case, as string literals do.
// The change is skipped for a null item, which leaves a failed creation to the test's own
// assertion instead of dereferencing null.
std::function<CItem*(CTestManagerOwner&)> ByName(const char* text, std::function<void(CItem&)> change = {}) {
    return [text, change](CTestManagerOwner& owner) {
        CItem* item = owner.items.CreateItemByName(text);
        if (item && change) change(*item);
        return item;
    };
}

} // namespace

TEST_F(CItemTextsTest, ItemsFindTheirEntriesLabelsAndFormats) {
    // Returns a change that sets the count. The value is captured by copy because the returned
    // function runs long after this call has ended.
    const auto count = [](int32_t value) { return [value](CItem& item) { item.count = value; }; };
    const auto noSpell = [](CItem& item) { item.SetSpell(nullptr); };
    // For the sword, the first line of the entry becomes the name without its line end. The
    // description starts after it, leaves out the "##" line, keeps its CR LF endings and stops at
    // "#end". Counts of -3, 0 and 1 take format_item1, while 2 takes format_item2 and adds " x2".
    // A missing label text shows as its entry name without "string ", such as "item_quest", but a
    // missing item entry gives an empty name.
    const SItemCase cases[] = {
        {"weapon: canonical names", ByName("sword.iron"), "Long Sword", "A sharp blade.\r\nOf iron.\r\n",
         "Weapon", "[Weapon] Long Sword"},
        {"count 0", ByName("sword.iron", count(0)), "Long Sword", "A sharp blade.\r\nOf iron.\r\n", "Weapon",
         "[Weapon] Long Sword"},
        {"count -3", ByName("sword.iron", count(-3)), "Long Sword", "A sharp blade.\r\nOf iron.\r\n",
         "Weapon", "[Weapon] Long Sword"},
        {"count 2", ByName("sword.iron", count(2)), "Long Sword", "A sharp blade.\r\nOf iron.\r\n", "Weapon",
         "[Weapon] Long Sword x2"},
        {"armour type 2", ByName("helmet.iron"), "Iron Helmet", "", "Upper armour",
         "[Upper armour] Iron Helmet"},
        {"armour type 3", ByName("chain mail.steel", count(5)), "Steel Mail", "", "Lower armour",
         "[Lower armour] Steel Mail x5"},
        {"potion: spell text NONE", ByName("scroll"), "Healing Draught", "", "Potion",
         "[Potion] Healing Draught"},
        {"type 5 with a known spell", ByName("wand.oak"), "Oak Wand: Lightning", "Casts what it holds.",
         "Wand", "[Wand] Oak Wand: Lightning"},
        {"type 5 with a spell without entry",
         [](CTestManagerOwner& o) {
             CItem* item = o.items.CreateItemByName("wand.oak");
             // The wand's own spell is replaced by frost, for which kItemTexts has no "spell"
             // entry. The suffix then reads ": Unknown", whereas a wand with no spell at all gets
             // no suffix.
             if (item) item->SetSpell(o.spells.CreateSpellFromText("frost"));
             return item;
         },
         "Oak Wand: Unknown", "Casts what it holds.", "Wand", "[Wand] Oak Wand: Unknown"},
        {"type 5 without a spell", ByName("wand.oak", noSpell), "Oak Wand", "Casts what it holds.", "Wand",
         "[Wand] Oak Wand"},
        {"type 8 has no label",
         [](CTestManagerOwner& o) { return o.items.CreateItemByIndex(CItem::kQuick, 2, 1); }, "Odd Container",
         "", "", "[] Odd Container"},
        {"spell item: key name as stored", ByName("spell container [fireball]"), "Fire Ball", "Burns.",
         "Spell", "[Spell] Fire Ball"},
        {"spell item without a spell", ByName("spell container [fireball]", noSpell), "", "", "", "[] "},
        {"quest item, label text missing", ByName("amulet"), "Amulet of Ages", "", "item_quest",
         "[item_quest] Amulet of Ages"},
        {"loot", ByName("gold ring"), "Gold Ring", "", "Loot", "[Loot] Gold Ring"},
        {"material", ByName("material.steel [3]"), "Steel Bar", "", "Material", "[Material] Steel Bar x3"},
        {"weapon instruction", ByName("instruction weapon.bow"), "Bow Plans", "", "Weapon shape",
         "[Weapon shape] Bow Plans"},
        {"armour instruction of type 3", ByName("instruction armor.chain mail"), "Mail Plans", "",
         "Lower shape", "[Lower shape] Mail Plans"},
        {"armour instruction of type 2, label text missing", ByName("instruction armor.helmet"), "", "",
         "item_armor_shape_upper", "[item_armor_shape_upper] "},
        {"quick-item instruction", ByName("instruction quick item.spell container"), "Container Plans", "",
         "Wand shape", "[Wand shape] Container Plans"},
        {"spell instruction: key name as stored", ByName("prototype.fireball"), "Fire Ball", "Burns.",
         "Prototype", "[Prototype] Fire Ball"},
        {"rune: letter as stored", ByName("rune.ff"), "Friend Rune", "", "Modifier",
         "[Modifier] Friend Rune"},
        {"a kind outside the six", [](CTestManagerOwner&) { return new COddItem; }, "", "", "", "[] "},
        // Indexes outside their tables: empty name parts, the lower armour labels.
        {"armour prototype outside the table", ByName("helmet.iron", [](CItem& i) { i.SetId(0x00090000); }),
         "", "", "Lower armour", "[Lower armour] "},
        {"material outside the table", ByName("sword.iron", [](CItem& i) { i.SetId(0x00000009); }), "", "",
         "Weapon", "[Weapon] "},
        {"armour instruction outside the table", ByName("instruction armor.nothing"), "", "", "Lower shape",
         "[Lower shape] "},
        {"taught material outside the table",
         ByName("material.steel", [](CItem& i) { static_cast<CItemLoot&>(i).taughtIndex = 99; }), "", "",
         "Material", "[Material] "},
        {"rune outside the table", ByName("rune.zz"), "", "", "Modifier", "[Modifier] "},
        {"loot category outside the three",
         ByName("gold ring", [](CItem& i) { static_cast<CItemLoot&>(i).category = 7; }), "", "", "", "[] "},
        {"instruction subtype outside the five",
         ByName("rune.ff", [](CItem& i) { static_cast<CItemLoot&>(i).subtype = 5; }), "", "", "", "[] "},
    };

    // Entry i of this list belongs to cases[i], which the second loop relies on. The items are
    // made in a loop of their own because "sword.iron" and its like must be looked up before the
    // rename.
    std::vector<CItem*> items;
    std::vector<std::unique_ptr<CItem>> owned;
    for (const SItemCase& c : cases) {
        SCOPED_TRACE(c.what);
        CItem* item = c.make(owner);
        ASSERT_NE(item, nullptr);
        // Only the COddItem is made with plain new, so only it is deleted here. The others come
        // from the owner's item manager and are left to it.
        if (dynamic_cast<COddItem*>(item)) owned.emplace_back(item);
        items.push_back(item);
    }
    RenameRecords();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const SItemCase& c = cases[i];
        SCOPED_TRACE(c.what);
        // The outputs start with a text that no case expects, so a call that leaves one untouched
        // fails even where an empty string is expected.
        std::string name = "stale", description = "stale", label = "stale", formatted = "stale";
        // Both calls return true for items without any text too: the COddItem gives three empty
        // strings here and "[] " from FormatItemName. The result therefore does not tell whether
        // an entry was found.
        EXPECT_TRUE(texts.DescribeItem(*items[i], name, description, label));
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(description, c.description);
        EXPECT_EQ(label, c.label);
        EXPECT_TRUE(texts.FormatItemName(*items[i], formatted));
        EXPECT_EQ(formatted, c.formatted);
    }
}

// A missing format is replaced by its entry name, which has no conversions, so the whole result is
// "format_item1". A format that asks for too many arguments, or for a text where the count
// belongs, is returned unformatted. Too few conversions are accepted: "%s: %s" simply drops the
// count. In the last case "%-8s" pads "Weapon" to eight characters and "%03d" turns 7 into "007".
TEST_F(CItemTextsTest, FormatTextsMissingOrMismatchedStandAsTheyAre) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> formats;
        int32_t count;
        std::string expected;
    } cases[] = {
        {"no single format", {{"string format_item2", "%s %s %d"}}, 1, "format_item1"},
        {"no plural format", {{"string format_item1", "%s %s"}}, 4, "format_item2"},
        {"count where a text belongs", {{"string format_item2", "%s %s x%s"}}, 4, "%s %s x%s"},
        {"more conversions than arguments", {{"string format_item1", "%s %s %d"}}, 1, "%s %s %d"},
        {"fewer conversions than arguments", {{"string format_item2", "%s: %s"}}, 4, "Weapon: Long Sword"},
        {"width and flags", {{"string format_item2", "%-8s|%s|%03d"}}, 7, "Weapon  |Long Sword|007"},
    };
    CItem* sword = owner.items.CreateItemByName("sword.iron");
    ASSERT_NE(sword, nullptr);
    RenameRecords();
    // This archive holds the item texts without the two formats, so a format can only come from
    // the case's own archive. It is written once and used by all the cases.
    CResWriter items;
    for (const auto& [name, text] : kItemTexts)
        if (!name.starts_with("string format_")) items.Add(name, text);
    const std::string itemsPath = (m_folder / "items.res").string();
    items.WriteTo(itemsPath);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CResWriter writer;
        for (const auto& [name, text] : c.formats) writer.Add(name, text);
        // The same file is written again for each case. The text manager that had it open was
        // local to the previous pass and is gone by then.
        const std::string path = (m_folder / "formats.res").string();
        writer.WriteTo(path);
        CTextManager ordered;
        ordered.AddArchive(path);
        ordered.AddArchive(itemsPath);
        // One sword serves all the cases, and its count decides which format is looked up: 1 asks
        // for format_item1, 4 and 7 for format_item2.
        sword->count = c.count;
        std::string text;
        EXPECT_TRUE(ordered.FormatItemName(*sword, text));
        EXPECT_EQ(text, c.expected);
    }
}

// Asking for an item's texts gives up the entry that was open before, so a caller must finish
// reading an entry first. If "armor helmet iron" were still current, ReadLine would succeed and
// deliver "Iron Helmet".
TEST_F(CItemTextsTest, ItemTextsLeaveNoCurrentEntry) {
    CItem* sword = owner.items.CreateItemByName("sword.iron");
    ASSERT_NE(sword, nullptr);
    RenameRecords();
    std::string name, description, label, line;
    ASSERT_TRUE(texts.OpenEntry("armor helmet iron"));
    texts.DescribeItem(*sword, name, description, label);
    EXPECT_FALSE(texts.ReadLine(line, true));
    // The entry is opened again because DescribeItem has already closed it. Without this, the
    // check after FormatItemName would pass whatever that call did.
    ASSERT_TRUE(texts.OpenEntry("armor helmet iron"));
    texts.FormatItemName(*sword, line);
    EXPECT_EQ(line, "[Weapon] Long Sword");
    EXPECT_FALSE(texts.ReadLine(line, true));
    EXPECT_TRUE(texts.GetEntryText().empty());
}
