// The equipment and spell book panels: their cells with and without the paper doll, the
// items and help codes under the pointer, the rings of the current weapon, quick item
// and spell, the right click that chooses the current weapon, and where the items are
// drawn (quick items from the right, armour in the cell of its type).
#include "ui/EquipmentPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "figures/I3DFigure.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "support/InterfaceHarness.h"
#include "support/RecordingRenderer.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "ui/Interface3D.h"
#include "ui/SlotScreen.h"
#include "units/UnitDatabase.h"

namespace {

// A slot screen with one hero whose lists the panels show; it writes down what the
// panels report.
class CEquipTestScreen : public CSlotScreen {
public:
    // The party is borrowed, not owned: the fixture holds it and closes the screens before it
    // destroys the party.
    CEquipTestScreen(CInterface3D* owner, CParty* party) : CSlotScreen(owner), m_party(party) {}
    // Builds both panels on an 800 by 600 screen: the paper doll form of the equipment panel takes
    // the top 500 rows and the spell book the bottom 100. Each raw pointer is taken before its
    // unique_ptr is moved into AddElement, since the local is empty afterwards.
    void CreateScreen() override {
        m_rect = {0, 0, 800, 600};
        auto doll = std::make_unique<CEquipmentPanel>(m_owner, this);
        equipment = doll.get();
        AddElement(std::move(doll));
        equipment->Init(true);
        auto book = std::make_unique<CSpellBookPanel>(m_owner, this);
        spells = book.get();
        AddElement(std::move(book));
        spells->Init(false);
    }
    void DestroyScreen() override {}
    // The first hero counts as the selected one; an empty party gives null.
    CHeroRecord* GetSelectedHero() override {
        return m_party->GetHeroCount() > 0 ? &m_party->GetHero(0) : nullptr;
    }
    // Written down as "drop", the model name and the panel kind; a null item leaves the name empty
    // instead of being dereferenced.
    void DropItem(CItem* item, int32_t panelKind) override {
        events.push_back("drop " + std::string(item ? item->GetModelName() : "") + " " +
                         std::to_string(panelKind));
    }
    // Written down as "empty", the help code of the cell and the panel kind, so a press on an
    // empty weapon cell reads "empty 2 0".
    void OnDragStart(int32_t helpCode, int32_t panelKind) override {
        events.push_back("empty " + std::to_string(helpCode) + " " + std::to_string(panelKind));
    }
    void RefreshHeroWeapons() override { events.push_back("refresh weapons"); }

    // Both pointers only observe panels handed over to AddElement; they must not be used once the
    // screen has been closed.
    CEquipmentPanel* equipment = nullptr;
    CSpellBookPanel* spells = nullptr;
    // Reports in call order. Nothing here empties the list, so a test that counts reports per
    // click clears it first.
    std::vector<std::string> events;

private:
    CParty* m_party;
};

// Puts the test screen with one hero into the interface harness. Tests fill the hero's lists and
// call the panels directly; what comes back is read from the screen's events, from the hero, or
// from the draws the recorder notes.
class EquipmentPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The three databases are global and are filled before the party is created, because the
        // hero and the items are made by name from here on.
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        FillSampleUnits(GetUnitDatabase());
        party.Create();
        hero = party.AddHero("Ann", "Hero", "Ann");
        ASSERT_NE(hero, nullptr);
        auto owned = std::make_unique<CEquipTestScreen>(&harness.Manager(), &party);
        // Kept before the move below: the manager owns the screen from then on and the fixture
        // only looks at it.
        screen = owned.get();
        harness.Manager().ActivateScreen(std::move(owned));
        harness.Manager().Update();
        ASSERT_NE(screen->equipment, nullptr);
        ASSERT_NE(screen->spells, nullptr);
        // Whatever the prototype gave the hero, the tests fill the lists themselves.
        hero->ReleaseItems();
        // -1 stands for no current weapon; other values are indices into the hero's weapon list.
        hero->currentWeapon = -1;

        // The recorder is separate from the harness renderer, so it needs its own transform
        // library with a projection on the clip stack before a panel is drawn through it.
        auto* library = new CTransformLibrary;
        CMatrix4 projection;
        CTransformLibrary::MakeProjection(projection, 3.14159265f / 2, 1, 1, 101);
        library->PushMatrix(projection, CTransformLibrary::kStackClip);
        recorder.SetTransformLibrary(library);
        // The position is copied at the moment of the draw. The figure itself can be moved later,
        // so reading it after the whole panel is drawn could give another place. Figures of other
        // classes are passed over.
        recorder.figureDrawn = [this](CFigure* figure, uint8_t) {
            auto* shown = dynamic_cast<CI3DFigure*>(figure);
            if (!shown) return;
            SDrawn drawn;
            drawn.figure = shown;
            shown->GetScreenPosition(&drawn.x, &drawn.y, &drawn.depth);
            draws.push_back(drawn);
        };
    }
    // The order matters: the screen reads the hero through the party, so it closes before the
    // party is destroyed. The global databases are emptied last, so the next test does not find
    // this one's entries.
    void TearDown() override {
        harness.Manager().ResetInputState();
        harness.Manager().CloseAllScreens();
        party.Destroy();
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
        GetUnitDatabase().Clear();
    }

    // Makes an item that is on none of the hero's lists. An unknown name marks the test as failed
    // but does not stop it, so callers still have to expect null.
    CItem* Make(const std::string& name) {
        CItem* made = party.GetItemManager()->CreateItemByName(name);
        EXPECT_NE(made, nullptr) << name;
        return made;
    }
    // The hero's item on the list, made from the name.
    CItem* Give(CHeroRecord::EList list, const std::string& name) {
        // Null from Make is passed on instead of being added to the list; tests that go on to use
        // the item assert on the result.
        CItem* made = Make(name);
        return made ? hero->AddTo(list, made) : nullptr;
    }

    // One draw call: which figure, and where it stood at that moment.
    struct SDrawn {
        CI3DFigure* figure = nullptr;
        float x = 0, y = 0, depth = 0;
    };
    // Where the figure of the item's model was drawn, in draw order.
    std::vector<SDrawn> DrawsOf(const CItem* item) {
        // Draws are matched by the figure found under the model name, so two items of the same
        // model could not be told apart. If the screen has no such figure the result is empty,
        // since recorded figures are never null.
        std::vector<SDrawn> found;
        CI3DFigure* figure = screen->FindFigure(item->GetModelName());
        for (const SDrawn& drawn : draws)
            if (drawn.figure == figure) found.push_back(drawn);
        return found;
    }

    CInterfaceHarness harness;
    CParty party;
    CHeroRecord* hero = nullptr;
    CEquipTestScreen* screen = nullptr;
    CRecordingRenderer recorder;
    // Grows with every draw through the recorder until a test clears it.
    std::vector<SDrawn> draws;
};

// The strip is 800 wide with cells of 100: four weapon cells and four quick-item cells make 8
// zones, and the seven armour cells bring the paper doll to 15.
TEST_F(EquipmentPanelTest, ThePaperDollAddsTheBodyAndSevenArmourCells) {
    struct SCase {
        bool paperDoll;
        platform::SRect rect;
        size_t zones, figures;
    } const cases[] = {
        {true, {0, 0, 800, 500}, 15, 16},
        {false, {0, 0, 800, 100}, 8, 12},
    };
    for (const SCase& c : cases) {
        CEquipmentPanel& panel = *screen->equipment;
        // SetUp has already initialised this panel, so this also checks that a repeated Init
        // replaces the old layout: going from 15 zones to 8 would fail if zones piled up.
        panel.Init(c.paperDoll);
        EXPECT_EQ(panel.GetRect(), c.rect) << c.paperDoll;
        EXPECT_EQ(panel.GetZoneCount(), c.zones) << c.paperDoll;
        EXPECT_EQ(panel.GetFigureCount(), c.figures) << c.paperDoll;
        EXPECT_EQ(panel.GetPanelKind(), CSlotPanel::kEquipment);
        // Both rings start hidden.
        EXPECT_EQ(panel.GetFigure(CEquipmentPanel::kWeaponRing)->m_visible, 0);
        EXPECT_EQ(panel.GetFigure(CEquipmentPanel::kQuickRing)->m_visible, 0);
    }
    CSpellBookPanel& book = *screen->spells;
    EXPECT_EQ(book.GetRect(), (platform::SRect{0, 500, 800, 600}));
    EXPECT_EQ(book.GetZoneCount(), 8u);
    EXPECT_EQ(book.GetFigureCount(), 2u);
    // The flag moves the book from the bottom strip to the top one. In the new place x 750 falls
    // into the cell from 700 to 800, which is index 7, the last of the eight.
    book.Init(true);
    EXPECT_EQ(book.GetRect(), (platform::SRect{0, 0, 800, 100}));
    EXPECT_EQ(book.ZoneAt(750, 50), 7);
}

// Weapons fill cells from the left, so the bow, index 1, is at x 150. Quick items fill from the
// right: the scroll, index 0, is at 750 and the wand at 650. Armour goes by type, whatever the
// order it was given in. Help code 0 means that no cell was hit.
TEST_F(EquipmentPanelTest, CellsAnswerTheirItemOrTheirHelpCode) {
    CItem* sword = Give(CHeroRecord::kWeapons, "sword.iron");
    CItem* bow = Give(CHeroRecord::kWeapons, "bow.oak");
    CItem* scroll = Give(CHeroRecord::kQuickItems, "scroll");
    CItem* wand = Give(CHeroRecord::kQuickItems, "wand.oak");
    CItem* helmet = Give(CHeroRecord::kArmor, "helmet.iron");
    CItem* mail = Give(CHeroRecord::kArmor, "chain mail.iron");
    ASSERT_TRUE(sword && bow && scroll && wand && helmet && mail);

    struct SCase {
        bool paperDoll;
        int32_t x, y;
        int32_t help;
        CItem* item;
    } const cases[] = {
        {true, 50, 50, 2, sword},      {true, 150, 50, 2, bow},      {true, 350, 50, 2, nullptr},
        {true, 750, 50, 3, scroll},    {true, 650, 50, 3, wand},     {true, 450, 50, 3, nullptr},
        {true, 250, 150, 4, helmet},   {true, 250, 300, 5, mail},    {true, 550, 150, 7, nullptr},
        {true, 550, 250, 10, nullptr}, {true, 400, 200, 0, nullptr}, {false, 250, 150, 0, nullptr},
        {false, 750, 50, 3, scroll},
    };
    for (const SCase& c : cases) {
        screen->equipment->Init(c.paperDoll);
        // Starts at a value that no case expects, so an ItemAt that left the code unwritten would
        // be noticed.
        int32_t help = -1;
        EXPECT_EQ(screen->equipment->ItemAt(c.x, c.y, help), c.item)
            << c.x << "," << c.y << " " << c.paperDoll;
        EXPECT_EQ(help, c.help) << c.x << "," << c.y << " " << c.paperDoll;
    }

    // A hidden panel answers nothing.
    screen->equipment->SetVisible(false, true);
    // The point lies on the sword's cell, so only the hidden state can explain the missing item;
    // the code must still be written, as 0.
    int32_t help = -1;
    EXPECT_EQ(screen->equipment->ItemAt(50, 50, help), nullptr);
    EXPECT_EQ(help, 0);
}

// The last number of each report is the panel kind, 0 for both panels here. The empty cells are
// told apart by their help codes: 2 for a weapon cell, 8 for the armour cell at 550,350 and 1 for
// a spell cell.
TEST_F(EquipmentPanelTest, APressHandsTheItemToTheDropOrTheEmptyCellsCodeToTheScreen) {
    CItem* sword = Give(CHeroRecord::kWeapons, "sword.iron");
    CItem* fireball = Give(CHeroRecord::kSpells, "spell container [fireball]");
    ASSERT_TRUE(sword && fireball);
    screen->equipment->OnLButtonDown(0, 50, 50);
    screen->equipment->OnLButtonDown(0, 150, 50);
    screen->equipment->OnLButtonDown(0, 550, 350);
    screen->spells->OnLButtonDown(0, 50, 550);
    screen->spells->OnLButtonDown(0, 750, 550);
    EXPECT_EQ(screen->events,
              (std::vector<std::string>{"drop " + sword->GetModelName() + " 0", "empty 2 0", "empty 8 0",
                                        "drop " + fireball->GetModelName() + " 0", "empty 1 0"}));
}

TEST_F(EquipmentPanelTest, ARightClickChoosesTheCurrentWeaponAndAlwaysAsksForARefresh) {
    Give(CHeroRecord::kWeapons, "sword.iron");
    Give(CHeroRecord::kWeapons, "bow.oak");
    // Starts on the sword, so that choosing the bow in the first case is a visible change.
    hero->currentWeapon = 0;
    struct SCase {
        int32_t x, y;
        int32_t currentAfter;
        size_t refreshes;
    } const cases[] = {
        {150, 50, 1, 1},  // the second weapon
        {350, 50, 1, 1},  // an empty weapon cell changes nothing
        {650, 50, 1, 1},  // a quick-item cell
        {250, 150, 1, 1}, // an armour cell
        {400, 200, 1, 0}, // no cell at all
        {50, 50, 0, 1},
    };
    // The cases build on each other: the first sets the weapon to 1, the next four must leave it
    // there, and the last brings it back to 0. Reordering them changes the expected values. Only
    // the reports are reset between cases.
    for (const SCase& c : cases) {
        screen->events.clear();
        screen->equipment->OnRButtonDown(0, c.x, c.y);
        EXPECT_EQ(hero->currentWeapon, c.currentAfter) << c.x << "," << c.y;
        EXPECT_EQ(screen->events.size(), c.refreshes) << c.x << "," << c.y;
    }
    // Without the paper doll the right click does nothing.
    screen->equipment->Init(false);
    screen->events.clear();
    // This is the bow's cell, which would turn the index from 0 to 1 if the click were still
    // handled.
    screen->equipment->OnRButtonDown(0, 150, 50);
    EXPECT_EQ(hero->currentWeapon, 0);
    EXPECT_TRUE(screen->events.empty());
}

TEST_F(EquipmentPanelTest, SelectionsAreIndicesOfTheHerosListsAndPlaceTheRings) {
    CItem* sword = Give(CHeroRecord::kWeapons, "sword.iron");
    CItem* bow = Give(CHeroRecord::kWeapons, "bow.oak");
    CItem* scroll = Give(CHeroRecord::kQuickItems, "scroll");
    CItem* wand = Give(CHeroRecord::kQuickItems, "wand.oak");
    CItem* heal = Give(CHeroRecord::kSpells, "spell container [heal]");
    CItem* fireball = Give(CHeroRecord::kSpells, "spell container [fireball]");
    // Made but given to no list, so it is a valid item that the hero does not hold.
    CItem* stranger = Make("sword.steel");
    ASSERT_TRUE(sword && bow && scroll && wand && heal && fireball && stranger);
    CEquipmentPanel& panel = *screen->equipment;
    CSpellBookPanel& book = *screen->spells;

    // The current weapon is stored in the hero, while the selected quick item and spell are asked
    // back from their panels.
    panel.SetCurrentWeapon(bow);
    EXPECT_EQ(hero->currentWeapon, 1);
    panel.SetSelectedQuickItem(wand);
    EXPECT_EQ(panel.GetSelectedQuickItem(), 1);
    book.SetSelectedSpell(fireball);
    EXPECT_EQ(book.GetSelectedSpell(), 1);
    // Selecting alone is not relied on to move the rings: they are placed explicitly after each
    // round of selections, and only then are visibility and position looked at.
    panel.PlaceRings();
    book.PlaceRing();
    float x = 0, y = 0, depth = 0;
    CI3DFigure* weaponRing = panel.GetFigure(CEquipmentPanel::kWeaponRing);
    CI3DFigure* quickRing = panel.GetFigure(CEquipmentPanel::kQuickRing);
    CI3DFigure* spellRing = book.GetFigure(CSpellBookPanel::kSelectionRing);
    ASSERT_EQ(weaponRing->m_visible, 1);
    weaponRing->GetScreenPosition(&x, &y, &depth);
    EXPECT_EQ(x, 150.0f);
    EXPECT_EQ(y, 50.0f);
    ASSERT_EQ(quickRing->m_visible, 1);
    quickRing->GetScreenPosition(&x, &y, &depth);
    EXPECT_EQ(x, 650.0f); // the second quick item, one cell in from the right
    ASSERT_EQ(spellRing->m_visible, 1);
    // Index 1 in the book is the second cell from the left, x 150; the strip runs from 500 to 600,
    // so its middle is y 550.
    spellRing->GetScreenPosition(&x, &y, &depth);
    EXPECT_EQ(x, 150.0f);
    EXPECT_EQ(y, 550.0f);

    // Items the hero does not hold select nothing and hide the rings.
    panel.SetCurrentWeapon(stranger);
    EXPECT_EQ(hero->currentWeapon, -1);
    panel.SetSelectedQuickItem(nullptr);
    EXPECT_EQ(panel.GetSelectedQuickItem(), -1);
    book.SetSelectedSpell(stranger);
    EXPECT_EQ(book.GetSelectedSpell(), -1);
    panel.PlaceRings();
    book.PlaceRing();
    EXPECT_EQ(weaponRing->m_visible, 0);
    EXPECT_EQ(quickRing->m_visible, 0);
    EXPECT_EQ(spellRing->m_visible, 0);
}

// Expected places are the cell centres. The mail stands at 250,300, in its type's cell, and at
// depth 6 where the items of the strips are at 12.
TEST_F(EquipmentPanelTest, WeaponsDrawFromTheLeftQuickItemsFromTheRightArmourInItsTypesCell) {
    CItem* sword = Give(CHeroRecord::kWeapons, "sword.iron");
    CItem* bow = Give(CHeroRecord::kWeapons, "bow.oak");
    CItem* scroll = Give(CHeroRecord::kQuickItems, "scroll");
    CItem* wand = Give(CHeroRecord::kQuickItems, "wand.oak");
    CItem* mail = Give(CHeroRecord::kArmor, "chain mail.iron");
    CItem* fireball = Give(CHeroRecord::kSpells, "spell container [fireball]");
    ASSERT_TRUE(sword && bow && scroll && wand && mail && fireball);
    // The figures are cached by the first draw; the second one is the one looked at.
    screen->equipment->Draw(&recorder);
    screen->spells->Draw(&recorder);
    // Drops what the first round recorded; otherwise each item could be found more than once and
    // the count of one below would fail.
    draws.clear();
    screen->equipment->Draw(&recorder);
    screen->spells->Draw(&recorder);

    struct SCase {
        CItem* item;
        float x, y, depth;
    } const cases[] = {
        {sword, 50, 50, 12}, {bow, 150, 50, 12},  {scroll, 750, 50, 12},
        {wand, 650, 50, 12}, {mail, 250, 300, 6}, {fireball, 50, 550, 12},
    };
    for (const SCase& c : cases) {
        const std::vector<SDrawn> found = DrawsOf(c.item);
        ASSERT_EQ(found.size(), 1u) << c.item->GetModelName();
        EXPECT_EQ(found[0].x, c.x) << c.item->GetModelName();
        EXPECT_EQ(found[0].y, c.y) << c.item->GetModelName();
        EXPECT_EQ(found[0].depth, c.depth) << c.item->GetModelName();
    }

    // Without the paper doll no armour is drawn.
    screen->equipment->Init(false);
    draws.clear();
    screen->equipment->Draw(&recorder);
    EXPECT_TRUE(DrawsOf(mail).empty());
    // The scroll is still drawn, which shows that the panel did draw and left out only the armour.
    EXPECT_EQ(DrawsOf(scroll).size(), 1u);
}

// Follows the depth buffer instead of the figures. With the whole buffer near, armour is hidden
// everywhere; setting the squares back to far opens them as windows, and the last clear removes
// the mask for whatever is drawn next.
TEST_F(EquipmentPanelTest, WornArmourShowsOnlyInsideTheSquaresOfTheArmourCells) {
    CDXDirect3DDevice* device = harness.Renderer().GetDevice();
    ASSERT_NE(device, nullptr);
    // The harness renderer draws on a headless device that keeps a record of its calls; the
    // recorder used by the other tests is not involved here.
    auto* recorded = dynamic_cast<platform::CHeadlessGfxDevice3D*>(device->GetDevice3D());
    ASSERT_NE(recorded, nullptr);
    // Clears in call order, and whether anything was drawn after each.
    struct SClear {
        // Empty when the clear covers the whole target.
        std::vector<platform::SRect> rects;
        int32_t depth = 0;
        bool drawnAfter = false;
    };
    // Draws the panel once and boils the device's records down to its clears. Old records are
    // dropped first, and both batches are flushed before reading, so that drawing still held back
    // shows up as device calls.
    auto clearsOfOneDraw = [&] {
        recorded->ClearRecords();
        screen->equipment->Draw(&harness.Renderer());
        device->FlushBatch();
        device->FlushBatch2();
        std::vector<SClear> clears;
        // A draw call marks only the latest clear, and one before the first clear is ignored. The
        // sequence clear, clear, draw, clear therefore gives false, true, false.
        for (const platform::SGfx3DRecord& record : recorded->Records()) {
            if (record.call == platform::EGfx3DCall::Clear)
                clears.push_back({record.rects, static_cast<int32_t>(record.args[3]), false});
            else if (!clears.empty() && (record.call == platform::EGfx3DCall::DrawPrimitive ||
                                         record.call == platform::EGfx3DCall::DrawIndexedPrimitive ||
                                         record.call == platform::EGfx3DCall::DrawIndexedPrimitiveVB))
                clears.back().drawnAfter = true;
        }
        return clears;
    };
    // Nothing worn: the depth buffer is left alone.
    Give(CHeroRecord::kWeapons, "sword.iron");
    // The sword alone must cause no clear: the masking belongs to worn armour, not to drawing the
    // panel.
    EXPECT_TRUE(clearsOfOneDraw().empty());

    ASSERT_NE(Give(CHeroRecord::kArmor, "helmet.iron"), nullptr);
    const std::vector<SClear> clears = clearsOfOneDraw();
    ASSERT_EQ(clears.size(), 3u);
    // Everything near, the seven squares far, the armour drawn, everything far again.
    EXPECT_TRUE(clears[0].rects.empty());
    EXPECT_EQ(clears[0].depth, 0);
    EXPECT_FALSE(clears[0].drawnAfter);
    EXPECT_EQ(clears[1].depth, 1000);
    EXPECT_TRUE(clears[1].drawnAfter);
    EXPECT_TRUE(clears[2].rects.empty());
    EXPECT_EQ(clears[2].depth, 1000);
    // Each square reaches 35 to either side of its cell's centre: for the helmet at 250,150 that
    // is 215 to 285 across and 115 to 185 down. The comparison depends on order, and the last
    // square, centred on y 250, comes after those at 350 and 450.
    const std::vector<std::vector<int32_t>> squares{
        {215, 115, 285, 185}, {215, 265, 285, 335}, {215, 415, 285, 485}, {515, 115, 585, 185},
        {515, 315, 585, 385}, {515, 415, 585, 485}, {515, 215, 585, 285}};
    std::vector<std::vector<int32_t>> got;
    for (const platform::SRect& rect : clears[1].rects)
        got.push_back({rect.left, rect.top, rect.right, rect.bottom});
    EXPECT_EQ(got, squares);

    // Without the paper doll the armour is not drawn and the depth is left alone.
    screen->equipment->Init(false);
    // The hero still wears the helmet, so the missing clears come from the layout and not from an
    // empty armour list.
    EXPECT_TRUE(clearsOfOneDraw().empty());
}

} // namespace
