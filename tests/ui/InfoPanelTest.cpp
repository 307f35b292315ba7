// The information panel of the item screens: the text lines it writes for a weapon,
// a spell and its durations, the attack and defence of a weapon, a hit location and a
// camp help entry; which item it keeps (an equal item changes nothing, null clears);
// and Ctrl switching an item's text to its spell through the screen's key routing.
#include "ui/InfoPanel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "platform/WindowMessages.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDatabases.h"
#include "support/TestManagerOwner.h"
#include "ui/Interface3D.h"
#include "ui/SlotScreen.h"
#include "ui/TextManager.h"
#include "units/UnitDatabase.h"
#include "units/UnitStats.h"
#include "world/WorldClient.h"

namespace {

// A slot screen holding only an information panel at (600, 100).
class CInfoTestScreen : public CSlotScreen {
public:
    explicit CInfoTestScreen(CInterface3D* owner) : CSlotScreen(owner) {}
    // The panel is handed to the element list before Init places it. The raw pointer is taken
    // while the unique_ptr still holds the panel, since the move leaves that empty.
    void CreateScreen() override {
        m_rect = {0, 0, 800, 600};
        auto panel = std::make_unique<CInfoPanel>(m_owner, this);
        info = panel.get();
        AddElement(std::move(panel));
        info->Init(600, 100);
    }
    void DestroyScreen() override {}

    // Not an owner: null until CreateScreen has run, and not to be used after the screen is gone.
    CInfoPanel* info = nullptr;
};

// Pairs of a key and its text. The first line of a text is the title and what follows is the body;
// a "#" ends the part that is shown, so "#more" never appears in the expected lines.
std::vector<std::pair<std::string, std::string>> InfoTexts() {
    std::vector<std::pair<std::string, std::string>> texts{
        {"weapon sword iron", "Long Sword\nA sharp blade."},
        {"string item_weapon", "Weapon"},
        {"matshort iron", "Ir\nIron, worked"},
        {"string damage_1", "Slash"},
        {"string damage_0", "Pierce"},
        {"string damage_2", "Crush"},
        {"string damage_3", "Fire"},
        {"string damage_4", "Frost"},
        {"string damage_5", "Shock"},
        {"string damage_6", "Unused"},
        {"spell lightning", "Lightning\nStrikes from above."},
        {"spell fireball", "Fire Ball\nBurns what it meets.#more"},
        {"string item_spell", "Spell"},
        {"string school_1", "Fire school"},
        {"string defense", "Defence"},
        {"string defense_desc", "How well the hero parries."},
        {"string attack", "Attack"},
        {"string attack_desc", "How well the hero strikes."},
        {"string hl_torso", "Torso"},
        {"string hl_torso_desc", "The body."},
        {"camphelp 22", "Party items\nEverything the party carries."},
        {"perk g3_0", "Blades\nHow to use blades."},
        {"perk strength", "Strength\nWhat the hero lifts."},
    };
    // The labels carry their own numbers, L for items and S for statistics. An expected line such
    // as "L3 41/50" thus shows which label was used as well as the value. There are 45 item
    // labels, 0 to 44, and 25 statistic labels, 0 to 24.
    for (int i = 0; i < 45; ++i)
        texts.emplace_back("string infoitem_" + std::to_string(i), "L" + std::to_string(i));
    for (int i = 0; i < 25; ++i)
        texts.emplace_back("string infoskill_" + std::to_string(i), "S" + std::to_string(i));
    return texts;
}

// Holds a live manager with one screen and its panel. Tests call the panel directly and compare
// the texts it recorded as written, not pixels.
class InfoPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        // The texts go into the store before the screen is made, so the labels are there when the
        // panel's Init runs.
        ASSERT_TRUE(harness.AddTexts("info_panel_texts.res", InfoTexts()));
        auto screen = std::make_unique<CInfoTestScreen>(&harness.Manager());
        // The manager takes over the screen, so the pointer is kept before the move. The panel's
        // pointer is read after Update, and the ASSERT stops the test if the screen was not
        // created by then.
        m_screen = screen.get();
        harness.Manager().ActivateScreen(std::move(screen));
        harness.Manager().Update();
        panel = m_screen->info;
        ASSERT_NE(panel, nullptr);
    }
    void TearDown() override {
        // Input goes first, then the screens with the panel, and the tables last, so the panel is
        // gone before the records its item came from are cleared.
        harness.Manager().ResetInputState();
        harness.Manager().CloseAllScreens();
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
    }

    // The sword of iron with values that show their truncation.
    CItemWeapon* MakeSword() {
        // The cast relies on "sword.iron" being a weapon in the sample items. The item comes from
        // the owner's item manager, and the tests do not delete it.
        auto* sword = static_cast<CItemWeapon*>(owner.items.CreateItemByName("sword.iron"));
        EXPECT_NE(sword, nullptr);
        sword->weight = 3.7f;
        sword->maxMagicEnergy = 12.9f;
        sword->spellCapacity = 2;
        sword->durability = 41.6f;
        sword->maxDurability = 50.0f;
        // The spread is added to the minimum: 4.5 and 6.2 make 10.7, and both ends are cut to
        // whole numbers, so the line reads 4-10.
        sword->damageMin = 4.5f;
        sword->damageSpread = 6.2f;
        return sword;
    }
    // Makes a fireball container whose spell has known values. The duration counts fifteenths of
    // the unit shown, so 30 is written as 2.0. An item without a spell is returned as it is, and
    // the callers check for that.
    CItem* MakeSpellContainer(uint32_t duration) {
        CItem* item = owner.items.CreateItemByName("spell container [fireball]");
        EXPECT_NE(item, nullptr);
        if (!item || !item->GetSpell()) return item;
        CSpell& spell = *item->GetSpell();
        spell.effect.duration = static_cast<int32_t>(duration);
        spell.mana = 12.7f;
        spell.requiredSkill = 4;
        spell.range = 9.9f;
        // A counter of 0 and no flags lead to the lines that show a label in place of a number,
        // "L9 L21" and "L8 L28".
        spell.counter = 0;
        spell.effect.power = 20.5f;
        spell.effect.radius = 2.0f;
        spell.flags = 0;
        spell.targets = 3;
        spell.runes = {};
        return item;
    }

    // Only the texts in the order they were written, for comparing a whole panel at once. Find
    // gives the rectangle and format of a single one.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& written : panel->GetWrittenTexts()) lines.push_back(written.text);
        return lines;
    }
    // The first text that matches exactly, or null. The pointer leads into the panel's own list,
    // so it is good only until the panel writes again.
    const CInfoPanel::SWrittenText* Find(const std::string& text) const {
        for (const auto& written : panel->GetWrittenTexts())
            if (written.text == text) return &written;
        return nullptr;
    }

    CInterfaceHarness harness;
    // Supplies the item and spell managers that make the test's items and spells.
    CTestManagerOwner owner;
    CInfoTestScreen* m_screen = nullptr;
    CInfoPanel* panel = nullptr;
};

// Labels are fetched by number from the text store. A key the store lacks is shown as it is, so a
// missing text is visible on the panel instead of leaving a gap.
TEST_F(InfoPanelTest, LabelsComeFromTheTextStoreAndMissingOnesShowTheirKeys) {
    EXPECT_EQ(panel->GetItemLabel(0), "L0");
    EXPECT_EQ(panel->GetItemLabel(44), "L44");
    EXPECT_EQ(panel->GetStatisticLabel(24), "S24");
    ASSERT_NE(panel->GetTextSurface(), nullptr);
    // The panel is 200 wide and 300 high from the point given to Init.
    EXPECT_EQ(panel->GetRect(), (platform::SRect{600, 100, 800, 400}));

    // A panel made without its labels in the store shows the label keys.
    CInfoPanel bare(&harness.Manager(), nullptr);
    // The archive is removed by the same path it was added with, and before Init, so the second
    // panel finds none of its labels.
    harness.Client().GetTextManager()->RemoveArchive(
        (harness.WorkFolder() / "info_panel_texts.res").string());
    bare.Init(10, 20);
    EXPECT_EQ(bare.GetItemLabel(37), "infoitem_37");
    EXPECT_EQ(bare.GetStatisticLabel(3), "infoskill_3");
}

// Checks the whole text of a weapon and then the layout. Numbers are cut, not rounded: a weight of
// 3.7 is written as 3, an energy of 12.9 as 12 and a durability of 41.6 as 41.
TEST_F(InfoPanelTest, WeaponWritesItsValuesAndCarriedSpell) {
    CItemWeapon* sword = MakeSword();
    ASSERT_NE(sword, nullptr);
    ASSERT_TRUE(panel->ShowItem(sword));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Long Sword", "L37 Weapon", "L1 Ir x 3", "L0 3", "L2 12",
                                                 "L14 0/2", "L3 41/50", "L15 4-10 Slash", "L20 20", "L38 1",
                                                 "L39 0", "A sharp blade."}));
    const auto* title = Find("Long Sword");
    ASSERT_NE(title, nullptr);
    // Rectangles are relative to the panel, not to the screen: the title starts 15 from the
    // panel's left edge and 10 from its top.
    EXPECT_EQ(title->rect, (platform::SRect{15, 10, 185, 25}));
    EXPECT_EQ(title->colour, CInfoPanel::kTitleColour);
    EXPECT_EQ(title->maxLines, 2);
    // Data lines start two lines under the title, one line apart, left-aligned.
    const auto* first = Find("L37 Weapon");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->rect, (platform::SRect{15, 40, 185, 55}));
    EXPECT_EQ(first->format, CInfoPanel::kLeft);
    EXPECT_EQ(first->colour, CInfoPanel::kTextColour);
    // The body after a blank line, in at most four lines.
    const auto* body = Find("A sharp blade.");
    ASSERT_NE(body, nullptr);
    // The ten data lines start at 40 and are 15 high, which ends them at 190; the blank line puts
    // the body at 205.
    EXPECT_EQ(body->rect.top, 205);
    EXPECT_EQ(body->maxLines, 4);

    // A spell on the weapon: its required skill, and its name four lines under the body.
    CSpell* spell = owner.spells.CreateSpellFromText("lightning");
    ASSERT_NE(spell, nullptr);
    spell->requiredSkill = 7;
    sword->SetSpell(spell);
    // The sword is the same object as before, but the spell makes it differ from the copy the
    // panel kept, so it is written again.
    ASSERT_TRUE(panel->ShowItem(sword));
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 14u);
    // The required skill over the spell capacity. Without a spell the first number was 0.
    EXPECT_EQ(lines[5], "L14 7/2");
    EXPECT_EQ(lines[12], "L5 Lightning");
    EXPECT_EQ(lines[13], "L6");
    // The body keeps room for its four lines even when it fills only one: 205 and four times 15
    // make 265.
    EXPECT_EQ(Find("L5 Lightning")->rect.top, 265);
}

// Each case changes one thing, in the item or in the tables behind it, and checks the single line
// that should answer to it.
TEST_F(InfoPanelTest, WeaponEdgeValues) {
    CItemDatabase& items = GetItemDatabase();
    // The line numbers count from the title at 0, so 6 is the condition, 7 the damage and 10 the
    // line that is the defence for a sword and the range for a bow.
    const struct {
        const char* what;
        std::function<void(CItemWeapon&)> change;
        size_t line;
        std::string expected;
    } cases[] = {
        {"broken: condition not above 0 shows 0", [](CItemWeapon& w) { w.durability = -3.5f; }, 6, "L3 0/50"},
        {"all damage values 0: no kind name", [&](CItemWeapon&) { items.Weapons().Edit()[0].damage = {}; }, 7,
         "L15 4-10 "},
        {"first damage kind that is not 0",
         [&](CItemWeapon&) { items.Weapons().Edit()[0].damage = {0, 0, 0, 2, 1, 0, 0}; }, 7, "L15 4-10 Fire"},
        {"a bow shows its range instead of defence",
         [&](CItemWeapon& w) {
             items.Weapons().Edit()[0].type = kBowType;
             w.range = 18.9f;
         },
         10, "L10 18"},
        {"material without a short name",
         [&](CItemWeapon&) { items.Materials().Edit()[0].name = "Dark Iron"; }, 2, "L1 Unknown x 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Some cases edit the shared tables, so these are filled again before each one; otherwise
        // a changed damage or type would reach the next case.
        FillSampleItems(items);
        CItemWeapon* sword = MakeSword();
        ASSERT_NE(sword, nullptr);
        c.change(*sword);
        // A change in the tables alone leaves the sword equal to the one already shown, and the
        // panel would keep its old text. Clearing it first forces a new one.
        panel->ShowItem(nullptr);
        panel->ShowItem(sword);
        const std::vector<std::string> lines = Lines();
        ASSERT_GT(lines.size(), c.line);
        EXPECT_EQ(lines[c.line], c.expected);
    }
}

// A container is described as the spell it holds, with the spell's title and body. The rows are
// then repeated for durations around the smallest one that is shown as a number.
TEST_F(InfoPanelTest, SpellContainerWritesTheSpellWithItsDuration) {
    CItem* container = MakeSpellContainer(30);
    ASSERT_NE(container, nullptr);
    ASSERT_NE(container->GetSpell(), nullptr);
    panel->ShowItem(container);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Fire Ball", "L37 Spell", "L7 12", "L14 4", "L18 Fire school", "L8 L28", "L9 L21",
                           "L10 20L26", "L11 12.6L26", "L12 2.0L27", "L13 3", "Burns what it meets."}));

    // The duration is divided by 15: 2 gives 0.13, written as 0.1, and 150 gives 10.0. For 0 and 1
    // a label takes the number's place.
    const struct {
        uint32_t duration;
        std::string line;
    } durations[] = {
        {0, "L12 L21"}, {1, "L12 L21"}, {2, "L12 0.1L27"}, {30, "L12 2.0L27"}, {150, "L12 10.0L27"}};
    for (const auto& d : durations) {
        SCOPED_TRACE(d.duration);
        // Items told apart by their spell's duration alone count as equal: clear first.
        panel->ShowItem(nullptr);
        panel->ShowItem(MakeSpellContainer(d.duration));
        const std::vector<std::string> lines = Lines();
        ASSERT_GT(lines.size(), 9u);
        EXPECT_EQ(lines[9], d.line);
    }
}

TEST_F(InfoPanelTest, SpellValuesOfTargetSpellsRepeatsReachAndRunes) {
    CSpellDatabase& spells = GetSpellDatabase();
    // The prototype is changed and the maps rebuilt before the container is made, so that the
    // item's spell is built from the new value.
    spells.EditPrototypes()[0].lineOfSight = 1;
    spells.RebuildMaps();
    CItem* container = MakeSpellContainer(0);
    ASSERT_NE(container, nullptr);
    CSpell& spell = *container->GetSpell();
    spell.flags = CSpell::kFlagCastOnUnit;
    spell.counter = 2;
    // Runes by number: "a" is 1, "ff" 7; the second has no text entry.
    spell.runes = {1, 7, 0, 0, 0, 0, 0, 0};
    // A rune is listed by the third line of its text, "widening" here. One without a text becomes
    // a question mark, and the list ends with a full stop.
    ASSERT_TRUE(harness.AddTexts("info_panel_runes.res", {{"modifier a", "Area\nWide\nwidening"}}));
    panel->ShowItem(container);
    const std::vector<std::string> lines = Lines();
    // The twelve lines of a plain spell and one for the runes, which comes last.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[5], "L8 9");
    EXPECT_EQ(lines[6], "L9 2");
    EXPECT_EQ(lines[8], "L11 L22");
    EXPECT_EQ(lines[12], "L19 widening, ?.");
    const auto* runes = Find(lines[12]);
    EXPECT_EQ(runes->maxLines, 3);
    EXPECT_EQ(runes->format, CInfoPanel::kLeftWrap);
}

// ShowItem answers whether the panel changed. The panel compares values, not pointers, so hovering
// over equal items one after the other does not rewrite the text.
TEST_F(InfoPanelTest, SameItemKeepsThePanelAndNullClearsIt) {
    CItemWeapon* sword = MakeSword();
    ASSERT_NE(sword, nullptr);
    EXPECT_TRUE(panel->ShowItem(sword));
    CItem* shown = panel->GetShownItem();
    ASSERT_NE(shown, nullptr);
    // The copy has to be separate: the item itself may be changed or go away while its text is
    // still shown.
    EXPECT_NE(shown, sword) << "the panel shows a copy of its own";
    EXPECT_EQ(shown->count, 1);
    const size_t written = panel->GetWrittenTexts().size();

    // The same item, and an equal one made apart, leave the copy and its text alone.
    EXPECT_FALSE(panel->ShowItem(sword));
    // A new object with the same values. Only a comparison by value can answer false here.
    EXPECT_FALSE(panel->ShowItem(MakeSword()));
    EXPECT_EQ(panel->GetShownItem(), shown);
    EXPECT_EQ(panel->GetWrittenTexts().size(), written);

    // A different item replaces it.
    CItemWeapon* worn = MakeSword();
    // The changed durability, 10 instead of 41.6, is enough to make the swords differ. The check
    // on the shown item makes sure that the copy was replaced too.
    worn->durability = 10;
    EXPECT_TRUE(panel->ShowItem(worn));
    ASSERT_NE(panel->GetShownItem(), nullptr);
    EXPECT_EQ(panel->GetShownItem()->durability, 10);

    EXPECT_TRUE(panel->ShowItem(nullptr));
    EXPECT_EQ(panel->GetShownItem(), nullptr);
    EXPECT_TRUE(panel->GetWrittenTexts().empty());
}

// The text shows the spell only while Ctrl is held and returns to the item when it is let go. The
// first half sends the keys through the manager, the second calls the panel directly for its
// answers.
TEST_F(InfoPanelTest, CtrlSwitchesAnItemWithASpellToTheSpellAndBack) {
    CItemWeapon* sword = MakeSword();
    ASSERT_NE(sword, nullptr);
    sword->SetSpell(owner.spells.CreateSpellFromText("fireball"));
    EXPECT_FALSE(panel->KeyDown(CInfoPanel::kCtrlKey, 0)) << "nothing shown";
    panel->ShowItem(sword);
    ASSERT_EQ(Lines().front(), "Long Sword");

    CInterface3D& ui = harness.Manager();
    // 0x1D is the scan code of the Ctrl key. Nothing here calls the panel itself, so this also
    // tests that the screen passes the key on.
    ui.OnKeyDown(platform::VK_CONTROL, 1, 0x1D);
    EXPECT_EQ(Lines().front(), "Fire Ball");
    EXPECT_EQ(Lines()[1], "L37 Spell");
    ui.OnKeyUp(platform::VK_CONTROL, 1, 0x1D);
    EXPECT_EQ(Lines().front(), "Long Sword");

    // Another key does nothing; the operations answer whether they took the key.
    EXPECT_FALSE(panel->KeyDown(0x41, 0));
    // Holding a key sends further key-down messages with the was-down flag set. The panel has to
    // take those as well, so that they are not offered elsewhere.
    EXPECT_TRUE(panel->KeyDown(CInfoPanel::kCtrlKey, CInfoPanel::kKeyWasDown));
    EXPECT_TRUE(panel->KeyUp(CInfoPanel::kCtrlKey));
    EXPECT_FALSE(panel->KeyUp(0x41));
}

// Shows how a weapon's attack or defence is put together for a given unit. A crossbow has no such
// sum and gets one explaining line instead; the sword gets its parts and their total.
TEST_F(InfoPanelTest, AttackAndDefenceOfAWeapon) {
    CItemDatabase& items = GetItemDatabase();
    // The sample bow is made a crossbow in the table before the item is created from it.
    items.Weapons().Edit()[1].type = kCrossbowType;
    items.RebuildMaps();
    CItem* crossbow = owner.items.CreateItemByName("bow.oak");
    CItemWeapon* sword = MakeSword();
    ASSERT_NE(crossbow, nullptr);
    CUnitStats stats;
    // 31 less 25 gives the 6 of the first value line.
    stats.attributes[CUnitStats::kDexterity] = {31.0f, 31.0f};
    stats.skills[0] = 4;

    CInfoRequest request;
    request.kind = 5;
    request.item = crossbow;
    request.stats = &stats;
    request.key = "defense";
    // The key picks both the title and the kind of value: "defense" here and "attack" further down
    // use the same request otherwise.
    panel->ShowStatistic(request);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Defence", "L34", "How well the hero parries."}));
    EXPECT_EQ(Find("L34")->maxLines, 2);
    EXPECT_EQ(Find("How well the hero parries.")->maxLines, 9);

    // A sword: dexterity − 25, skill, perk bonus, weapon bonus (the sword's skill
    // bonus 2 plus its defence 0.5 or attack 1.5), each in the value column, and the total.
    request.item = sword;
    panel->ShowStatistic(request);
    // Value and label are separate texts on one row, the value right-aligned in its column and the
    // label set off by spaces. The weapon's bonus is 2 and 0.5, cut to 2; the parts 6, 4, 0 and
    // 2.5 make 12.5, cut to 12.
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"Defence", "6", "     L29", "4", "     L30", "0", "     L31", "2",
                                        "     L32", "12", "     L33", "How well the hero parries."}));
    const auto* value = Find("6");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->format, CInfoPanel::kRight);
    EXPECT_EQ(value->rect, (platform::SRect{5, 40, 175, 55}));
    request.key = "attack";
    panel->ShowStatistic(request);
    // For the attack the bonus is 2 and 1.5, cut to 3, and the total 13.5 is cut to 13. The other
    // parts stay the same.
    EXPECT_EQ(Lines()[7], "3");
    EXPECT_EQ(Lines()[9], "13");
}

// The protection of a location is the sum over its layers, written with one decimal for each
// damage kind.
TEST_F(InfoPanelTest, HitLocationListsSixDamageKindsOfThreeLayers) {
    CUnitStats stats;
    CHitLocation& torso = stats.locations[1];
    // Kind k gets k, k + 0.25 and k + 0.5 in the three layers, which add up to 3k + 0.75. Pierce,
    // kind 0, is 0.75 and reads 0.8; slash is 3.75 and reads 3.8. Seven kinds are filled, but the
    // panel lists the first six.
    for (size_t layer = 0; layer < torso.layers.size(); ++layer)
        for (size_t k = 0; k < 7; ++k)
            torso.layers[layer].protection[k] = static_cast<float>(k) + 0.25f * layer;
    CInfoRequest request;
    request.kind = 4;
    request.hitLocation = 1;
    request.stats = &stats;
    request.key = "hl_torso";
    panel->ShowStatistic(request);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Torso", "L25", "0.8", "     Pierce:", "3.8", "     Slash:",
                                                 "6.8", "     Crush:", "9.8", "     Fire:", "12.8",
                                                 "     Frost:", "15.8", "     Shock:", "The body."}));
    EXPECT_EQ(Find("The body.")->maxLines, 8);
    EXPECT_EQ(panel->GetShownItem(), nullptr);
}

// The panel shows one thing at a time: help, a text or nothing takes the place of the item and
// drops its copy.
TEST_F(InfoPanelTest, CampHelpAndTextsReplaceTheShownItem) {
    panel->ShowItem(MakeSword());
    panel->ShowCampHelp(22);
    EXPECT_EQ(panel->GetShownItem(), nullptr);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Party items", "Everything the party carries."}));
    EXPECT_EQ(Find("Everything the party carries.")->rect.top, 70);
    EXPECT_EQ(Find("Everything the party carries.")->maxLines, 16);
    // There is no help text 99. The panel is left empty and does not keep the lines of entry 22.
    panel->ShowCampHelp(99);
    EXPECT_TRUE(Lines().empty());

    CInfoRequest text;
    // Kind 7 writes only a title and a body, found by the key. Kind -1, which a point without a
    // description gives, clears the panel.
    text.kind = 7;
    text.key = "attack";
    panel->ShowStatistic(text);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Attack", "How well the hero strikes."}));
    text.kind = -1;
    panel->ShowStatistic(text);
    EXPECT_TRUE(Lines().empty());
}

// Kind 0 is an attribute and kind 1 a skill, and the index picks the one. The key only chooses
// title and body, so one key serves all cases.
TEST_F(InfoPanelTest, AttributesAndSkillsWriteTheirValues) {
    CUnitStats stats;
    stats.attributes[CUnitStats::kStrength] = {30.0f, 30.0f};
    stats.attributes[CUnitStats::kDexterity] = {20.0f, 20.0f};
    stats.attributes[CUnitStats::kIntelligence] = {27.0f, 27.0f};
    stats.actions = 7.5f;
    stats.skills[0] = 4;
    // A percentage is four times the attribute: strength 30 gives 120%, dexterity 20 gives 80%.
    // Strength also gives 360, twelve times its value, and intelligence 27 gives 108% and, as far
    // below 100 as that is above, 92%. The 7.5 actions are cut to 7. Index 3 has no values, so
    // only title and body remain.
    const struct {
        int32_t kind, index;
        std::vector<std::string> values;
    } cases[] = {
        {0, 0, {"S0 120%", "S1 360"}}, {0, 1, {"S2 80%", "S3 7"}}, {0, 2, {"S4 108%", "S24 92%"}}, {0, 3, {}},
        {1, 0, {"S5 4", "S6 4"}},      {1, 4, {"S5 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.index);
        CInfoRequest request;
        request.kind = c.kind;
        request.index = c.index;
        request.stats = &stats;
        request.key = "strength";
        panel->ShowStatistic(request);
        // The values stand between the title and the body, whatever their number.
        std::vector<std::string> expected{"Strength"};
        expected.insert(expected.end(), c.values.begin(), c.values.end());
        expected.push_back("What the hero lifts.");
        EXPECT_EQ(Lines(), expected);
        EXPECT_EQ(Find("What the hero lifts.")->maxLines, 13);
    }
}

// A perk is described as a group: title, then name, detail and cost for each of its three levels,
// then the body. The label and form of the detail depend on the group's number, which follows from
// the place of its records.
TEST_F(InfoPanelTest, PerkGroupsWriteTheirLevelsDetailsAndCosts) {
    CPerkDatabase& perks = GetPerkDatabase();
    // The perk table is shared with other tests, so its records are put back at the end.
    const std::vector<CPerkRecord> saved = perks.EditPerks();
    // Groups 0..30, three levels each, named "g<group>_<level>", each of value 20.
    perks.EditPerks().clear();
    // Three records to a group in order, so level l of group g is record 3g + l - 1. The groups
    // start at 0 and none is left out, since the position alone decides the group.
    for (int32_t group = 0; group <= 30; ++group)
        for (int32_t level = 1; level <= 3; ++level) {
            CPerkRecord perk;
            perk.name = "g" + std::to_string(group) + "_" + std::to_string(level);
            perk.value = 20;
            perk.costLevel = level;
            perks.EditPerks().push_back(perk);
        }
    std::vector<std::pair<std::string, std::string>> names;
    for (int32_t level = 1; level <= 3; ++level)
        names.emplace_back("perk g3_" + std::to_string(level), "Blade " + std::to_string(level));
    ASSERT_TRUE(harness.AddTexts("info_panel_perks.res", names));

    CUnitStats stats;
    CInfoRequest request;
    request.kind = 3;
    // The index is the level owned, here 1, which puts the mark on the first level's line only.
    request.index = 1;
    request.stats = &stats;
    request.key = "g3_0";
    panel->ShowStatistic(request);
    // The owned mark goes into the first level's line before its name, right-aligned.
    std::vector<std::string> expected{"Blades", "S21"};
    for (int32_t level = 1; level <= 3; ++level) {
        expected.push_back("Blade " + std::to_string(level));
        expected.push_back("     S10 20");
        // Group 3 begins at record 9, so its levels are 9, 10 and 11. The cost is asked of the
        // same statistics the request points to.
        expected.push_back("     S18 " + std::to_string(stats.GetPerkCost(9 + level - 1)));
    }
    expected.push_back("How to use blades.");
    EXPECT_EQ(Lines(), expected);
    const auto* mark = Find("S21");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->format, CInfoPanel::kRight);
    // The mark and the level's name share one row; the mark is a text of its own at the right
    // edge.
    EXPECT_EQ(mark->rect.top, Find("Blade 1")->rect.top);
    // Cost lines reach 15 further right; the body takes at most six lines.
    const auto* cost = Find(expected[4]);
    ASSERT_NE(cost, nullptr);
    // Other lines end at 185; the cost lines end at 200, the width of the panel.
    EXPECT_EQ(cost->rect.right, 200);
    EXPECT_EQ(Find("How to use blades.")->maxLines, 6);

    // The detail line of each perk group.
    const struct {
        int32_t group;
        std::string detail;
    } groups[] = {{0, "     S10 20"},
                  {6, "     S10 20"},
                  {7, "     S11 20"},
                  {14, "     S11 20"},
                  {15, "     S12 60%"},
                  {16, "     S14 120%"},
                  {19, "     S17 120%"},
                  {20, "     S3 120%"},
                  {21, "     S1 120%"},
                  {22, "     S22 320%"},
                  {23, "     S23 20"},
                  {25, "     S23 20"},
                  {26, ""}};
    for (const auto& g : groups) {
        SCOPED_TRACE(g.group);
        // With no level owned there is no mark, which would shift the lines counted below.
        request.index = 0;
        request.key = "g" + std::to_string(g.group) + "_0";
        panel->ShowStatistic(request);
        const std::vector<std::string> lines = Lines();
        // Title, then per level: name, detail (when the group has one), cost.
        const size_t perLevel = g.detail.empty() ? 2 : 3;
        // Title and body, and three levels of two or three lines each: 11 lines with a detail and
        // 8 without.
        ASSERT_EQ(lines.size(), 2 + 3 * perLevel);
        if (!g.detail.empty()) {
            EXPECT_EQ(lines[2], g.detail);
        }
        EXPECT_EQ(lines[perLevel], "     S18 " + std::to_string(stats.GetPerkCost(3 * g.group)));
    }
    perks.EditPerks() = saved;
}

// One item of each kind, made by its name and compared in full. The name's form decides what is
// made, for example "rune.a" or "instruction weapon.bow", and the kind of item decides which lines
// are written.
TEST_F(InfoPanelTest, EachKindOfItemHasItsDescription) {
    ASSERT_TRUE(
        harness.AddTexts("info_panel_kinds.res", {{"material steel", "Steel Bar\nGood steel."},
                                                  {"string item_material", "Material"},
                                                  {"string mattype_metal", "Metal"},
                                                  {"string mattype_wood", "Wood"},
                                                  {"instr bow", "Bow Plans\nHow to make a bow."},
                                                  {"string item_weapon_shape", "Weapon shape"},
                                                  {"modifier a", "Area Rune\nWidens the spell."},
                                                  {"string item_modifier", "Modifier"},
                                                  {"string item_prototype", "Prototype"},
                                                  {"qitem wand oak", "Oak Wand\nCasts what it holds."},
                                                  {"questitem amulet", "Amulet of Ages"},
                                                  {"string item_quest", "Quest item"},
                                                  {"litem gold_ring", "Gold Ring\nShiny."},
                                                  {"string item_loot", "Loot"},
                                                  {"string loot_item", " Sells well."},
                                                  {"armor helmet iron", "Iron Helmet\nKeeps the head."},
                                                  {"string item_armor_upper", "Armour"},
                                                  {"string item_armor_lower", "Armour"}}));
    // Changed in the table before the wand is made, since the item is created from its record.
    GetItemDatabase().QuickItems().Edit()[1].quickType = 8;
    // A change left empty means that the item is tested as created. The amulet's text has no body,
    // so its last line is empty; the ring's body is its own text with the general loot text added,
    // whose leading space keeps the two apart.
    const struct {
        const char* name;
        std::function<void(CItem&)> change;
        std::vector<std::string> lines;
    } cases[] = {
        {"material.steel",
         {},
         {"Steel Bar", "L37 Material", "L17 Metal", "L0 1", "L2 2", "L14 1", "L3 1", "L15 1.5", "L4 2.2",
          "L24 dmg_0, dmg_1, dmg_2, dmg_3, dmg_4, dmg_5", "Good steel."}},
        {"instruction weapon.bow",
         {},
         {"Bow Plans", "L37 Weapon shape", "L1 Wood x 3", "L0 2", "L2 10", "L14 2", "L3 50", "L15 30-30 ",
          "L20 0", "L38 0", "L10 20", "How to make a bow."}},
        {"rune.a", {}, {"Area Rune", "L37 Modifier", "L7 2", "L14 1", "Widens the spell."}},
        {"prototype.fireball",
         {},
         {"Fire Ball", "L37 Prototype", "L7 10", "L14 3", "L18 Fire school", "L8 L28", "L9 1", "L10 20L26",
          "L11 8.0L26", "L12 2.0L27", "L13 1", "Burns what it meets."}},
        {"wand.oak", {}, {"Oak Wand", "L37 ", "L8 L28", "L12 L21", "Casts what it holds."}},
        {"amulet", {}, {"Amulet of Ages", "L37 Quest item", ""}},
        {"gold ring",
         [](CItem& i) { i.weight = 2.5f; },
         {"Gold Ring", "L37 Loot", "L0 2", "Shiny. Sells well."}},
        {"helmet.iron",
         [](CItem& i) {
             i.weight = 1.2f;
             i.maxMagicEnergy = 3;
             i.spellCapacity = 1;
             i.durability = 20;
             i.maxDurability = 25;
             // The last value, 3.5, is the one written after L25. The kinds listed after L24 are
             // those below it: 1, 2 and 3 are, 4, 5 and 6 are not.
             static_cast<CItemArmor&>(i).primary = {1, 2, 3, 4, 5, 6, 3.5f};
         },
         {"Iron Helmet", "L37 Armour", "L1 Ir x 3", "L0 1", "L2 3", "L14 0/1", "L3 20/25", "L25 3.5",
          "L24 dmg_0, dmg_1, dmg_2", "Keeps the head."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CItem* item = owner.items.CreateItemByName(c.name);
        ASSERT_NE(item, nullptr);
        // Calling an empty std::function would throw, so the cases without a change are skipped
        // here.
        if (c.change) c.change(*item);
        panel->ShowItem(nullptr);
        panel->ShowItem(item);
        EXPECT_EQ(Lines(), c.lines);
    }
    // A loot's text runs to seven lines; an instruction of a prototype the table lacks shows nothing.
    panel->ShowItem(owner.items.CreateItemByName("gold ring"));
    EXPECT_EQ(panel->GetWrittenTexts().back().maxLines, 7);
    CItem* unknown = owner.items.CreateItemByName("instruction weapon.nothing");
    ASSERT_NE(unknown, nullptr);
    panel->ShowItem(unknown);
    // The item itself is accepted and kept; only its description is missing, so the panel stays
    // blank.
    EXPECT_NE(panel->GetShownItem(), nullptr);
    EXPECT_TRUE(Lines().empty());
}

// A data line wider than the panel (the steel's six weak damage kinds) goes on over the
// next lines, word by word and left-aligned, and what follows moves down by as many;
// a line that fits stays one line as it is.
TEST_F(InfoPanelTest, ADataLineWiderThanThePanelGoesOnOverTheNextLines) {
    // The title and body are needed here so that the body can be found by its text. The weak
    // damage kinds have none and show their keys, which makes the line long.
    ASSERT_TRUE(harness.AddTexts("info_panel_weak.res", {{"material steel", "Steel Bar\nGood steel."}}));
    CItem* steel = owner.items.CreateItemByName("material.steel");
    ASSERT_NE(steel, nullptr);
    panel->ShowItem(steel);
    // The wrapped line is recorded as one text with all its words, not as one entry for each line
    // on the panel, so it can be found whole.
    const CInfoPanel::SWrittenText* weak = Find("L24 dmg_0, dmg_1, dmg_2, dmg_3, dmg_4, dmg_5");
    const CInfoPanel::SWrittenText* fits = Find("L4 2.2");
    const CInfoPanel::SWrittenText* body = Find("Good steel.");
    ASSERT_TRUE(weak && fits && body);
    // Makes sure that the sample line really is too wide in the font in use; otherwise the checks
    // on wrapping would prove nothing.
    ASSERT_GT(harness.Manager().GetTextExtent(weak->text, 0).cx, weak->rect.Width());
    EXPECT_EQ(weak->format, CInfoPanel::kLeftWrap);
    EXPECT_EQ(weak->maxLines, 3);
    // The rectangle is still one line high, directly under the line before it. The further lines
    // come from the line limit, not from a taller rectangle.
    EXPECT_EQ(weak->rect, (platform::SRect{15, fits->rect.top + 15, 185, fits->rect.bottom + 15}));
    EXPECT_EQ(fits->format, CInfoPanel::kLeft);
    EXPECT_EQ(fits->maxLines, 0);
    // Two lines of weak kinds, then the blank line before the description.
    EXPECT_EQ(body->rect.top, weak->rect.top + 3 * 15);
}

} // namespace
