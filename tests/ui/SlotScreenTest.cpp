// The item screens' base: what each item filter takes, which items can be built, how
// one item or a whole party moves between parties (Shift, stacking, a full destination,
// the new mark) and what a press on a cell panel asks of its screen.
#include "ui/SlotScreen.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "platform/WindowMessages.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDatabases.h"
#include "ui/Interface3D.h"
#include "ui/SlotPanel.h"
#include "ui/SlotView.h"

namespace {

// PressShift sends this same code for the press and the release, so both events describe one key.
constexpr int32_t kShiftScanCode = 0x2A;

// A slot screen that keeps what its panels report.
class CReportingSlotScreen : public CSlotScreen {
public:
    explicit CReportingSlotScreen(CInterface3D* owner) : CSlotScreen(owner) {}
    // Only the rectangle is set and no panel or figure is built. The tests call the screen's
    // transfer methods directly, or build their own panel and hand it the screen.
    void CreateScreen() override { m_rect = {0, 0, 800, 600}; }
    void DestroyScreen() override {}
    // Nothing is moved here. The pair is kept in the order item, then panel kind, which is the
    // order the press test builds with make_pair.
    void DropItem(CItem* item, int32_t panelKind) override { drops.push_back({item, panelKind}); }
    void OnDragStart(int32_t helpCode, int32_t panelKind) override {
        dragStarts.push_back({helpCode, panelKind});
    }

    std::vector<std::pair<CItem*, int32_t>> drops;
    std::vector<std::pair<int32_t, int32_t>> dragStarts;
};

// A panel whose only cell answers what the test set.
class CFixedCellPanel : public CSlotPanel {
public:
    // The panel keeps its screen by plain pointer, so the screen has to outlive the panel. The
    // press test holds the panel as a local and the fixture holds the screen.
    CFixedCellPanel(CInterface3D* owner, CSlotScreen* screen, int32_t kind)
        : CSlotPanel(owner, screen, kind) {}
    // The position is ignored, so a press at any point hits the same cell. The help code is
    // written even when there is an item, which lets a test offer both at once and see which of
    // the two wins.
    CItem* ItemAt(int32_t, int32_t, int32_t& helpCode) override {
        helpCode = help;
        return item;
    }
    CItem* item = nullptr;
    int32_t help = 0;
};

// The spell and item databases are reached through global getters and shared by the whole process.
// SetUp fills them with the sample rows and TearDown clears them, so a test may edit rows without
// the next one seeing the change.
class SlotScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        screen = std::make_unique<CReportingSlotScreen>(&harness.Manager());
        source.Create();
        destination.Create();
    }
    void TearDown() override {
        // Drops whatever key state PressShift left behind before the screen and the parties go.
        harness.Manager().ResetInputState();
        // The screen was built on the harness's manager, so it is destroyed while that manager
        // still lives.
        screen.reset();
        // The parties go before the databases are cleared, because their items were made from
        // those rows.
        source.Destroy();
        destination.Destroy();
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
    }

    // The party's own item made from the name, with the count.
    static CItem* Put(CParty& party, const std::string& name, int32_t count = 1) {
        CItem* made = party.GetItemManager()->CreateItemByName(name);
        EXPECT_NE(made, nullptr) << name;
        if (!made) return nullptr;
        // The count is set before the item is added, so the party takes the whole stack in one
        // step.
        made->count = count;
        // The pointer that AddItem answers is passed on instead of the made one, so a test works
        // with the item the party really holds.
        return party.AddItem(made, true, false);
    }
    // Shift reaches TransferItem through the manager's key state, not as an argument, so the key
    // event has to be sent there first. Sending a release without an earlier press is fine: half
    // of the stack cases do that.
    void PressShift(bool down) {
        if (down)
            harness.Manager().OnKeyDown(platform::VK_SHIFT, 1, kShiftScanCode);
        else
            harness.Manager().OnKeyUp(platform::VK_SHIFT, 1, kShiftScanCode);
        // A failed ASSERT in a helper ends the helper, not the calling test, which then goes on
        // with the wrong key state.
        ASSERT_EQ(harness.Manager().IsShiftDown(), down);
    }

    // Members are destroyed in reverse order, so the harness and its manager outlast the screen
    // and the parties declared below it.
    CInterfaceHarness harness;
    std::unique_ptr<CReportingSlotScreen> screen;
    CParty source, destination;
};

// Each row makes an item by name, runs the six filters on it and compares all the answers at once,
// so a filter that takes too much fails just like one that takes too little. A row of six false
// values is a valid result: scroll, amulet and gold ring pass none of them.
TEST_F(SlotScreenTest, FiltersSortItemsByKindCategoryAndSubtype) {
    struct Case {
        const char* name;
        int32_t lootSubtype; // -1 keeps the made one
        std::array<bool, 6>
            expected; // spell prototype, rune, container, instruction, material, constructible
    };
    const Case cases[] = {
        {"sword.iron", -1, {false, false, false, false, false, true}},
        {"helmet.iron", -1, {false, false, false, false, false, true}},
        {"wand", -1, {false, false, false, false, false, true}},
        {"scroll", -1, {false, false, false, false, false, false}},
        {"spell container [heal]", -1, {false, false, true, false, false, false}},
        {"amulet", -1, {false, false, false, false, false, false}},
        {"gold ring", -1, {false, false, false, false, false, false}},
        {"material.iron", -1, {false, false, false, false, true, false}},
        {"instruction weapon.sword", -1, {false, false, false, true, false, false}},
        {"Instruction Armor.Chain Mail", -1, {false, false, false, true, false, false}},
        {"instruction quick item.wand", -1, {false, false, false, true, false, false}},
        {"prototype.frost", -1, {true, false, false, false, false, false}},
        {"rune.r", -1, {false, true, false, false, false, false}},
        // An instruction of a subtype no screen knows passes no loot filter.
        {"rune.r", 5, {false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " subtype " + std::to_string(c.lootSubtype));
        // The source is not emptied between rows. The last row asks for "rune.r" a second time,
        // and its subtype is changed only after the ordinary rune row has been checked.
        CItem* item = Put(source, c.name);
        ASSERT_NE(item, nullptr);
        // The cast to a reference throws when the item is not loot, so a subtype of 0 or more may
        // be given only for loot names.
        if (c.lootSubtype >= 0) dynamic_cast<CItemLoot&>(*item).subtype = c.lootSubtype;
        // The calls must stay in the order of the columns in Case::expected, since the arrays are
        // compared position by position.
        const std::array<bool, 6> got{
            CSlotScreen::IsSpellPrototypeItem(*item), CSlotScreen::IsRuneItem(*item),
            CSlotScreen::IsSpellContainerItem(*item), CSlotScreen::IsInstructionItem(*item),
            CSlotScreen::IsMaterialItem(*item),       CSlotScreen::IsConstructibleItem(*item)};
        EXPECT_EQ(got, c.expected);
        // Flat is not a column of its own but the union of the first three filters:
        // "prototype.frost" is flat through got[0], while "material.iron" passes only got[4] and
        // is not.
        EXPECT_EQ(CSlotScreen::IsFlatItem(*item), got[0] || got[1] || got[2]);
    }
}

// The items are made once and the database rows are edited afterwards. The changed answers show
// that IsConstructibleItem reads the row at each call and keeps nothing from the item's creation.
TEST_F(SlotScreenTest, ConstructionNeedsTheBuildableFlagAndAQuickItemsMaterial) {
    CItem* sword = Put(source, "sword.iron");
    CItem* wand = Put(source, "wand");
    CItem* scroll = Put(source, "scroll");
    ASSERT_TRUE(sword && wand && scroll);
    EXPECT_TRUE(CSlotScreen::IsConstructibleItem(*sword));
    EXPECT_TRUE(CSlotScreen::IsConstructibleItem(*wand));

    // "none" in any letter case means no material.
    for (const char* none : {"none", "NONE", "NoNe"}) {
        // Row 1 of the quick items is the wand's row in the sample data, just as row 0 of the
        // weapons is the sword's further down.
        GetItemDatabase().QuickItems().Edit()[1].materialClass = none;
        EXPECT_FALSE(CSlotScreen::IsConstructibleItem(*wand)) << none;
    }
    // A longer word that merely begins with "none" counts as a material, so the comparison covers
    // the whole word. It also makes the wand buildable again, so that the last check fails on the
    // buildable flag alone.
    GetItemDatabase().QuickItems().Edit()[1].materialClass = "nonex";
    EXPECT_TRUE(CSlotScreen::IsConstructibleItem(*wand));

    GetItemDatabase().Weapons().Edit()[0].buildable = 0;
    EXPECT_FALSE(CSlotScreen::IsConstructibleItem(*sword));
    GetItemDatabase().QuickItems().Edit()[1].buildable = 0;
    EXPECT_FALSE(CSlotScreen::IsConstructibleItem(*wand));
}

// Every row starts with 5 pieces. Without both Shift and the stackable argument one piece goes and
// 4 stay; with both the stack goes whole, and onto a waiting stack of 2 that gives 5 + 2 = 7.
TEST_F(SlotScreenTest, AStackMovesOnePieceOrWholeWithShiftWhenStackable) {
    struct Case {
        bool shift, stackable, equalWaiting;
        int32_t left, arrived, destinationEntries;
    };
    const Case cases[] = {
        {false, true, false, 4, 1, 1}, {false, true, true, 4, 3, 1}, // merged into the waiting stack of 2
        {true, true, false, 0, 5, 1},  {true, true, true, 0, 7, 1},
        {true, false, false, 4, 1, 1}, // Shift alone moves a single piece
        {false, false, true, 4, 1, 2}, // not stackable: its own entry beside the equal one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "shift " << c.shift << " stackable " << c.stackable << " waiting " << c.equalWaiting);
        source.ClearItems();
        destination.ClearItems();
        CItem* stack = Put(source, "material.iron", 5);
        if (c.equalWaiting) Put(destination, "material.iron", 2);
        PressShift(c.shift);
        // The destination comes before the source. The limit of 0 does not make the destination
        // full: rows with a waiting stack still move. The last argument asks for the new mark and
        // is off here.
        CItem* moved = screen->TransferItem(stack, destination, source, 0, c.stackable, false);
        // Shift is released before the first ASSERT, so leaving the test early does not leave the
        // key held.
        PressShift(false);
        ASSERT_NE(moved, nullptr);
        // This is the count of the destination's entry, not of the pieces moved: one piece joining
        // a stack of 2 reads 3.
        EXPECT_EQ(moved->count, c.arrived);
        EXPECT_EQ(destination.GetItemCount(), static_cast<size_t>(c.destinationEntries));
        if (c.left == 0) {
            EXPECT_EQ(source.GetItemCount(), 0u);
        } else {
            ASSERT_EQ(source.GetItemCount(), 1u);
            EXPECT_EQ(source.GetItem(0)->count, c.left);
        }
        // Nothing asked for a new mark.
        const CItemViewState* state = CItemViewState::Of(*moved);
        // An item without any view state is as good as one whose mark is 0.
        EXPECT_TRUE(!state || state->newMark == 0);
    }
}

TEST_F(SlotScreenTest, AFullDestinationTakesOnlyAnItemEqualToOneOfItsFirstCells) {
    // The order matters: the first eight names fill entries 0 to 7, and "material.iron" lands in
    // entry 8, just past the limit of 8 used below.
    const char* held[] = {"sword.iron", "bow.oak",   "helmet.iron",  "wand",         "scroll",
                          "amulet",     "gold ring", "material.oak", "material.iron"};
    for (const char* name : held) Put(destination, name);
    ASSERT_EQ(destination.GetItemCount(), 9u);

    struct Case {
        const char* name;
        bool moves;
    };
    // "material.iron" is the ninth item: outside the first eight it counts for nothing.
    for (const Case c : {Case{"material.oak", true}, Case{"sword.iron", true}, Case{"material.iron", false},
                         Case{"sword.steel", false}}) {
        SCOPED_TRACE(c.name);
        CItem* item = Put(source, c.name);
        ASSERT_NE(item, nullptr);
        // Taken after Put, so it includes the new item. A refused item stays in the source and is
        // still there in the next round.
        const size_t before = source.GetItemCount();
        CItem* moved = screen->TransferItem(item, destination, source, 8, true, true);
        EXPECT_EQ(moved != nullptr, c.moves);
        // Entries are counted, not pieces. A merge raises a stack's count and a refusal changes
        // nothing, so both leave nine.
        EXPECT_EQ(destination.GetItemCount(), 9u);
        EXPECT_EQ(source.GetItemCount(), c.moves ? before - 1 : before);
        // A merge into a full destination never marks the item new.
        if (moved) {
            EXPECT_EQ(CItemViewState::Of(*moved), nullptr);
        }
    }
    // With room left, the same item moves and is marked new.
    CItem* item = Put(source, "sword.steel");
    // Nine entries under a limit of 10 leave room for one more, so "sword.steel", refused a moment
    // ago, now gets its own entry.
    CItem* moved = screen->TransferItem(item, destination, source, 10, true, true);
    ASSERT_NE(moved, nullptr);
    ASSERT_NE(CItemViewState::Of(*moved), nullptr);
    EXPECT_EQ(CItemViewState::Of(*moved)->newMark, 1);
    EXPECT_EQ(CItemViewState::Of(*moved)->turnAngle, 0.0f);
    EXPECT_EQ(CItemViewState::Of(*moved)->turnSpeed, 0.0f);
    EXPECT_EQ(destination.GetItemCount(), 10u);
}

// TransferAllItems is static and takes no key state: whole stacks move without Shift. An empty
// source answers null.
TEST_F(SlotScreenTest, TransferAllMovesEveryStackWholeAndAnswersTheLastAdded) {
    EXPECT_EQ(CSlotScreen::TransferAllItems(destination, source), nullptr);
    Put(source, "material.iron", 3);
    Put(source, "sword.iron");
    Put(source, "material.iron", 2);
    Put(destination, "sword.iron");
    CItem* last = CSlotScreen::TransferAllItems(destination, source);
    EXPECT_EQ(source.GetItemCount(), 0u);
    ASSERT_EQ(destination.GetItemCount(), 2u);
    // Equal items merged: one sword stack of 2, one iron stack of 5, the last added.
    EXPECT_EQ(destination.GetItem(0)->count, 2);
    EXPECT_EQ(destination.GetItem(1)->count, 5);
    // The answer is the merged entry in the destination, so a caller can go on using it after the
    // source is empty. The sword joined entry 0, which was there before, and the iron opened entry
    // 1.
    EXPECT_EQ(last, destination.GetItem(1));
}

TEST_F(SlotScreenTest, APressDropsTheItemUnderItOrStartsTheEmptyCellsHelp) {
    CFixedCellPanel panel(&harness.Manager(), screen.get(), CSlotPanel::kRepair);
    CItem* item = Put(source, "sword.iron");
    struct Case {
        bool withItem;
        int32_t help;
        size_t drops, dragStarts;
    };
    // An item wins over a help code, as the second row shows with both set. The help starts only
    // for an empty cell with a code other than 0, and an empty cell with code 0 reports nothing at
    // all.
    for (const Case c :
         {Case{true, 0, 1, 0}, Case{true, 22, 1, 0}, Case{false, 23, 0, 1}, Case{false, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << "item " << c.withItem << " help " << c.help);
        screen->drops.clear();
        screen->dragStarts.clear();
        panel.item = c.withItem ? item : nullptr;
        panel.help = c.help;
        panel.OnLButtonDown(0, 10, 10);
        // ASSERT is needed for both sizes because element 0 is read right after.
        ASSERT_EQ(screen->drops.size(), c.drops);
        ASSERT_EQ(screen->dragStarts.size(), c.dragStarts);
        if (c.drops) {
            EXPECT_EQ(screen->drops[0], std::make_pair(item, int32_t{CSlotPanel::kRepair}));
        }
        if (c.dragStarts) {
            EXPECT_EQ(screen->dragStarts[0], std::make_pair(c.help, int32_t{CSlotPanel::kRepair}));
        }
    }
}

} // namespace
