// The slot panels of the item screens: a press on a cell reports the item or the empty
// cell's help code to the screen; the inventory strip's categories, its held arrows,
// Shift jumps, wheel and glide to a whole cell, the items it brings into view, and the
// counts and prices it writes under its cells.
#include "ui/SlotPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Settings.h"
#include "figures/I3DFigure.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/Visualizator.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDatabases.h"
#include "support/SampleScreens.h"
#include "support/TestManagerOwner.h"
#include "ui/Interface3D.h"
#include "ui/SlotScreen.h"

namespace {

// A slot screen with one party strip at the bottom; it writes down what its panels
// report, accepts items whose count is above 1 and prices an item at ten per piece
// plus the price kind.
class CStripTestScreen : public CSlotScreen {
public:
    CStripTestScreen(CInterface3D* owner, const CParty* party) : CSlotScreen(owner), m_party(party) {}
    void CreateScreen() override {
        m_rect = {0, 0, 800, 600};
        auto panel = std::make_unique<CInventoryPanel>(m_owner, this, CSlotPanel::kPartyStrip);
        strip = panel.get();
        AddElement(std::move(panel));
        strip->Init(m_party, false);
        auto bare = std::make_unique<CSlotPanel>(m_owner, this, CSlotPanel::kRepair);
        plain = bare.get();
        AddElement(std::move(bare));
        plain->SetRect({0, 100, 800, 400});
    }
    void DestroyScreen() override {}
    void DropItem(CItem* item, int32_t panelKind) override {
        events.push_back("drop " + std::to_string(item ? item->GetId() : 0) + " " +
                         std::to_string(panelKind));
    }
    bool CanDrop(CItem* item, int32_t /*panelKind*/) override { return item && item->count > 1; }
    void OnDragStart(int32_t helpCode, int32_t panelKind) override {
        events.push_back("empty " + std::to_string(helpCode) + " " + std::to_string(panelKind));
    }
    int32_t GetPrice(CItem* item, int32_t priceKind) override { return item->count * 10 + priceKind; }
    void SetHeroPrototype(std::string_view prototypeName) override {
        events.push_back("prototype " + std::string(prototypeName));
    }

    CInventoryPanel* strip = nullptr;
    CSlotPanel* plain = nullptr;
    std::vector<std::string> events;

private:
    const CParty* m_party;
};

class SlotPanelTest : public ::testing::Test {
protected:
    static constexpr int32_t kNoKeys = 0, kShift = 0x0004;
    // Points (screen pixels, the same as interface units here) on the bottom strip.
    static constexpr int32_t kLeftArrowX = 40, kRightArrowX = 760, kArrowY = 550;

    void SetUp() override {
        m_savedFollow = GetSettings().switchFilters;
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        party.Create();
        auto screen = std::make_unique<CStripTestScreen>(&harness.Manager(), &party);
        m_screen = screen.get();
        harness.Manager().ActivateScreen(std::move(screen));
        harness.Manager().Update();
        strip = m_screen->strip;
        ASSERT_NE(strip, nullptr);
    }
    void TearDown() override {
        GetSettings().switchFilters = m_savedFollow;
        harness.Manager().SetCaptureListener(nullptr);
        harness.Manager().CloseAllScreens();
        party.Destroy();
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
    }

    // n swords told apart by their condition (1, 2, ...), as separate entries.
    void FillSwords(int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            CItem* sword = owner.items.CreateItemByName("sword.iron");
            ASSERT_NE(sword, nullptr);
            sword->durability = static_cast<float>(i + 1);
            party.AddItem(sword, false, false);
        }
        strip->RebuildList();
    }
    CItem* Add(const char* name, int32_t count = 1) {
        CItem* item = owner.items.CreateItemByName(name);
        EXPECT_NE(item, nullptr) << name;
        if (!item) return nullptr;
        item->count = count;
        return party.AddItem(item, true, false);
    }
    // Frames of dt until the glide rests (at most a few seconds).
    void Settle(float dt = 0.02f) {
        for (int i = 0; i < 500 && (strip->GetPendingScroll() != 0 || strip->GetVelocity() != 0); ++i)
            strip->Advance(dt);
    }
    // The centre of visible cell k.
    static int32_t CellX(int32_t k) { return 100 + 100 * k; }

    CInterfaceHarness harness;
    CTestManagerOwner owner;
    CParty party;
    CStripTestScreen* m_screen = nullptr;
    CInventoryPanel* strip = nullptr;
    int32_t m_savedFollow = 1;
};

TEST_F(SlotPanelTest, StripLayoutAtTheBottomAndTop) {
    EXPECT_EQ(strip->GetRect(), (platform::SRect{0, 500, 800, 600}));
    EXPECT_EQ(strip->GetDepthScale(), 4.0f);
    EXPECT_EQ(strip->GetZoneCount(), 9u);
    EXPECT_EQ(strip->GetFigureCount(), 18u);
    EXPECT_EQ(strip->ZoneAt(kLeftArrowX, kArrowY), CScrollStripPanel::kLeftArrowZone);
    EXPECT_EQ(strip->ZoneAt(kRightArrowX, kArrowY), CScrollStripPanel::kRightArrowZone);
    EXPECT_EQ(strip->ZoneAt(15, 520), CScrollStripPanel::kFirstCategoryZone);
    EXPECT_EQ(strip->ZoneAt(785, 580), CScrollStripPanel::kFirstCategoryZone + 5);
    EXPECT_EQ(strip->ZoneAt(400, 510), CScrollStripPanel::kCellZone);
    EXPECT_EQ(strip->GetCategory(), CScrollStripPanel::kAllCategory);
    EXPECT_EQ(strip->GetPriceKind(), CInventoryPanel::kNoPrice);

    CInventoryPanel top(&harness.Manager(), m_screen, CSlotPanel::kItemStockStrip);
    top.Init(&party, true);
    EXPECT_EQ(top.GetRect(), (platform::SRect{0, 0, 800, 100}));
    EXPECT_EQ(top.GetDepthScale(), 8.0f);
    EXPECT_EQ(top.ZoneAt(kRightArrowX, 50), CScrollStripPanel::kRightArrowZone);
    ASSERT_EQ(top.GetSurfaceCount(), 2u);
}

TEST_F(SlotPanelTest, PressOnACellReportsTheItemOrTheEmptyCellsHelpCode) {
    CItem* ring = Add("gold ring");
    ASSERT_NE(ring, nullptr);
    strip->RebuildList();
    strip->OnLButtonDown(kNoKeys, CellX(0), 550);
    EXPECT_TRUE(strip->IsHandled());
    strip->OnLButtonDown(kNoKeys, CellX(3), 550);
    EXPECT_EQ(m_screen->events,
              (std::vector<std::string>{"drop " + std::to_string(ring->GetId()) + " 1", "empty 22 1"}));

    // The help code follows the strip's panel kind; a hidden strip has no item.
    const struct {
        int32_t kind;
        int32_t help;
    } kinds[] = {
        {CSlotPanel::kPartyStrip, 22}, {CSlotPanel::kSpellStockStrip, 24}, {CSlotPanel::kItemStockStrip, 23}};
    for (const auto& k : kinds) {
        strip->SetPanelKind(k.kind);
        int32_t help = -1;
        EXPECT_EQ(strip->ItemAt(CellX(0), 550, help), ring);
        EXPECT_EQ(help, k.help);
        EXPECT_EQ(strip->ItemAt(CellX(0), 450, help), nullptr) << "above the strip";
        EXPECT_EQ(help, 0);
    }
    strip->SetVisible(false, false);
    int32_t help = -1;
    EXPECT_EQ(strip->ItemAt(CellX(0), 550, help), nullptr);
    EXPECT_EQ(help, 0);

    // The base panel has no item and no help code: a press calls nothing.
    m_screen->events.clear();
    m_screen->plain->SetHandled(false);
    m_screen->plain->OnLButtonDown(kNoKeys, 300, 300);
    EXPECT_TRUE(m_screen->events.empty());
    EXPECT_FALSE(m_screen->plain->IsHandled());
}

TEST_F(SlotPanelTest, HeldArrowMovesOneCellAtOnceThenOnePerTenthAndGlidesToAWholeCell) {
    FillSwords(30);
    const struct {
        const char* what;
        int32_t pressX;
        float start;
        float direction;
        int32_t heldFrames;
    } cases[] = {
        {"right, released early", kRightArrowX, 0, 1, 3},
        {"right, held long", kRightArrowX, 0, 1, 23},
        {"left, held", kLeftArrowX, 20, -1, 13},
    };
    constexpr float dt = 0.02f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        strip->SetPosition(c.start);
        strip->OnLButtonDown(kNoKeys, c.pressX, kArrowY);
        EXPECT_EQ(strip->GetArrowState(),
                  c.direction > 0 ? CScrollStripPanel::kArrowRight : CScrollStripPanel::kArrowLeft);
        EXPECT_EQ(harness.Manager().GetCaptureListener(), strip);
        for (int32_t frame = 1; frame <= c.heldFrames; ++frame) {
            strip->Advance(dt);
            // One cell at the press, then one each time the held time passes a tenth.
            const float steps =
                1.0f + std::floor((static_cast<float>(frame - 1) * dt + 0.001f) / 0.1f + 1e-4f);
            EXPECT_NEAR(strip->GetPosition() + strip->GetPendingScroll(), c.start + c.direction * steps, 1e-3)
                << "frame " << frame;
            EXPECT_LE(std::fabs(strip->GetVelocity()), CScrollStripPanel::kMaxVelocity);
        }
        const float released = strip->GetPosition();
        strip->OnLButtonUp(kNoKeys, c.pressX, kArrowY);
        EXPECT_EQ(strip->GetArrowState(), CScrollStripPanel::kArrowIdle);
        EXPECT_EQ(harness.Manager().GetCaptureListener(), nullptr);
        Settle(dt);
        // At rest on the first whole cell at least half a cell on in the direction of travel.
        const float expected = c.direction > 0 ? std::ceil(released + 0.5f) : std::floor(released - 0.5f);
        EXPECT_EQ(strip->GetPosition(), expected) << "released at " << released;
        EXPECT_EQ(strip->GetPendingScroll(), 0.0f);
        EXPECT_EQ(strip->GetVelocity(), 0.0f);
    }

    // Leaving the held arrow's zone ends it as a release does.
    strip->SetPosition(5);
    strip->OnLButtonDown(kNoKeys, kRightArrowX, kArrowY);
    strip->Advance(dt);
    strip->OnMouseMove(kNoKeys, kRightArrowX, 400);
    EXPECT_EQ(strip->GetArrowState(), CScrollStripPanel::kArrowIdle);
    Settle(dt);
    EXPECT_EQ(strip->GetPosition(), 6.0f);
}

TEST_F(SlotPanelTest, ShiftOnAnArrowJumpsToAnEnd) {
    const struct {
        int32_t items;
        float right;
    } cases[] = {{3, 0}, {7, 0}, {8, 1}, {20, 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        party.ClearItems();
        FillSwords(c.items);
        strip->SetPosition(0);
        strip->OnLButtonDown(kShift, kRightArrowX, kArrowY);
        EXPECT_EQ(strip->GetArrowState(), CScrollStripPanel::kArrowIdle);
        strip->Advance(0.02f);
        EXPECT_EQ(strip->GetPosition(), c.right);
        EXPECT_EQ(strip->GetPendingScroll(), 0.0f);
        strip->OnLButtonDown(kShift, kLeftArrowX, kArrowY);
        strip->Advance(0.02f);
        EXPECT_EQ(strip->GetPosition(), 0.0f);
    }
}

TEST_F(SlotPanelTest, SevenItemsNeverScrollAndKeepBothEndsUnlit) {
    FillSwords(7);
    strip->OnLButtonDown(kNoKeys, kRightArrowX, kArrowY);
    for (int i = 0; i < 50; ++i) strip->Advance(0.02f);
    strip->OnLButtonUp(kNoKeys, kRightArrowX, kArrowY);
    strip->OnMouseWheel(kNoKeys, 360, 400, 550);
    Settle();
    EXPECT_EQ(strip->GetPosition(), 0.0f);
    EXPECT_EQ(strip->GetFigure(CScrollStripPanel::kLeftEndQuad)->m_textureOffset[0], 0.0f);
    EXPECT_EQ(strip->GetFigure(CScrollStripPanel::kRightEndQuad)->m_textureOffset[0], 0.0f);

    // An eighth item lights the right end; scrolled to it, the left end instead.
    FillSwords(1);
    strip->Advance(0.02f);
    EXPECT_EQ(strip->GetFigure(CScrollStripPanel::kRightEndQuad)->m_textureOffset[0],
              CScrollStripPanel::kLitEndOffset);
    strip->OnMouseWheel(kNoKeys, 120, 400, 550);
    Settle();
    EXPECT_EQ(strip->GetPosition(), 1.0f);
    EXPECT_EQ(strip->GetFigure(CScrollStripPanel::kLeftEndQuad)->m_textureOffset[0],
              CScrollStripPanel::kLitEndOffset);
    EXPECT_EQ(strip->GetFigure(CScrollStripPanel::kRightEndQuad)->m_textureOffset[0], 0.0f);
}

TEST_F(SlotPanelTest, WheelOverTheCellsMovesWholeNotches) {
    FillSwords(20);
    EXPECT_EQ(strip->OnMouseWheel(kNoKeys, -240, 400, 550), 1);
    EXPECT_EQ(strip->GetPendingScroll(), -2.0f);
    strip->OnMouseWheel(kNoKeys, 480, 400, 550);
    EXPECT_EQ(strip->GetPendingScroll(), 2.0f);
    // Part of a notch is nothing; a wheel outside the cells is not the strip's.
    strip->OnMouseWheel(kNoKeys, 100, 400, 550);
    EXPECT_EQ(strip->GetPendingScroll(), 2.0f);
    EXPECT_EQ(strip->OnMouseWheel(kNoKeys, -120, 400, 300), 0);
    Settle();
    EXPECT_EQ(strip->GetPosition(), 2.0f);
}

TEST_F(SlotPanelTest, ShowItemBringsAnItemIntoView) {
    FillSwords(20);
    const auto sword = [&](size_t i) { return party.GetItem(i); };
    // Far right: the view moves so that it stands in cell 6, the last full one.
    strip->ShowItem(sword(15));
    EXPECT_EQ(strip->GetPosition(), 9.0f);
    int32_t help = 0;
    EXPECT_EQ(strip->ItemAt(CellX(6), 550, help), sword(15));
    // Already in view: nothing moves; left of the view: it becomes the first cell.
    strip->ShowItem(sword(12));
    EXPECT_EQ(strip->GetPosition(), 9.0f);
    strip->ShowItem(sword(2));
    EXPECT_EQ(strip->GetPosition(), 2.0f);
    EXPECT_EQ(strip->ItemAt(CellX(0), 550, help), sword(2));
    // An item the list does not hold changes nothing.
    CItem* other = owner.items.CreateItemByName("gold ring");
    strip->ShowItem(other);
    EXPECT_EQ(strip->GetPosition(), 2.0f);
}

TEST_F(SlotPanelTest, PartyCategoriesAndAllItemsWithQuestItems) {
    CItem* sword = Add("sword.iron");
    CItem* amulet = Add("amulet");
    CItem* ring = Add("gold ring");
    CItem* material = Add("material.steel");
    CItem* prototype = Add("prototype.fireball");
    CItem* wand = Add("wand.oak");
    ASSERT_TRUE(sword && amulet && ring && material && prototype && wand);
    const struct {
        int32_t category;
        std::vector<CItem*> shown;
    } cases[] = {
        {5, {sword, amulet, ring, material, prototype, wand}},
        {0, {material}},
        {1, {prototype}},
        {2, {sword, wand}},
        {3, {ring}},
        {4, {amulet}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        strip->SetCategory(c.category);
        strip->RebuildList();
        std::vector<CItem*> shown;
        for (size_t i = 0; i < strip->GetShownCount(); ++i) shown.push_back(strip->GetShownItem(i));
        EXPECT_EQ(shown, c.shown);
    }
    // The category buttons: the chosen one lit, the others dimmed.
    strip->OnLButtonDown(kNoKeys, 15, 550);
    EXPECT_EQ(strip->GetCategory(), 1);
    EXPECT_EQ(strip->GetFigure(CScrollStripPanel::kFirstButtonQuad + 1)->m_colour[0], 1.0f);
    EXPECT_EQ(strip->GetFigure(CScrollStripPanel::kFirstButtonQuad + 4)->m_colour[0], 0.5f);
}

TEST_F(SlotPanelTest, CategoriesOfTheStockLists) {
    CSpellDatabase& spells = GetSpellDatabase();
    spells.EditPrototypes()[0].school = 4;
    spells.EditPrototypes()[3].school = 6;
    spells.EditRunes()[0].group = 2;
    spells.RebuildMaps();
    CItemDatabase& items = GetItemDatabase();
    items.Armor().Edit()[0].type = 1;
    items.Armor().Edit()[1].type = 4;
    items.RebuildMaps();
    const struct {
        const char* name;
        int32_t party, spellStock, itemStock;
    } cases[] = {
        {"prototype.fireball", 1, 1, 5},
        {"prototype.lightning", 1, 2, 5},
        {"prototype.frost", 1, 0, 5},
        {"rune.a", 1, 3, 5},
        {"rune.ff", 1, 4, 5},
        {"instruction weapon.bow", 0, 5, 0},
        {"instruction armor.helmet", 0, 5, 2},
        {"instruction armor.chain mail", 0, 5, 1},
        {"instruction quick item.wand", 0, 5, 3},
        {"wand.oak", 2, 5, 3},
        {"material.iron", 0, 5, 4},
        {"sword.iron", 2, 5, 5},
        {"amulet", 4, 5, 5},
        {"gold ring", 3, 5, 5},
    };
    spells.EditPrototypes()[6].school = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CItem* item = owner.items.CreateItemByName(c.name);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(CInventoryPanel::CategoryOf(*item, CInventoryPanel::kPartyList), c.party);
        EXPECT_EQ(CInventoryPanel::CategoryOf(*item, CInventoryPanel::kSpellStockList), c.spellStock);
        EXPECT_EQ(CInventoryPanel::CategoryOf(*item, CInventoryPanel::kItemStockList), c.itemStock);
    }
}

TEST_F(SlotPanelTest, CategoriesKeepTheirPositionsAndFollowClicksOnlyWithTheOption) {
    FillSwords(20);
    Add("amulet");
    strip->SetPosition(4.6f);
    strip->SetCategory(4);
    EXPECT_EQ(strip->GetPositionOf(5), 4.0f) << "the old category keeps its whole cell";
    EXPECT_EQ(strip->GetPosition(), 0.0f);
    strip->SetCategory(5);
    EXPECT_EQ(strip->GetPosition(), 4.0f);

    GetSettings().switchFilters = 0;
    strip->SetCategory(2);
    strip->FollowCategory(4);
    strip->FollowCycle(0, 3);
    EXPECT_EQ(strip->GetCategory(), 2);
    GetSettings().switchFilters = 1;
    strip->FollowCycle(0, 3);
    EXPECT_EQ(strip->GetCategory(), 0);
    strip->FollowCycle(0, 3);
    EXPECT_EQ(strip->GetCategory(), 1);
    strip->FollowCycle(3, 2);
    EXPECT_EQ(strip->GetCategory(), 3);
    strip->FollowCycle(3, 2);
    EXPECT_EQ(strip->GetCategory(), 4);
    strip->FollowCycle(3, 2);
    EXPECT_EQ(strip->GetCategory(), 3);

    // Shown with the option on, an item switches the strip to its category.
    strip->SetCategory(2);
    strip->ShowItem(party.GetItem(party.GetItemCount() - 1));
    EXPECT_EQ(strip->GetCategory(), 4);
    GetSettings().switchFilters = 0;
    strip->SetCategory(2);
    strip->ShowItem(party.GetItem(party.GetItemCount() - 1));
    EXPECT_EQ(strip->GetCategory(), 2);

    // A new list type starts every category at the beginning.
    strip->SetListType(CInventoryPanel::kItemStockList);
    for (int32_t c = 0; c < 6; ++c) EXPECT_EQ(strip->GetPositionOf(c), 0.0f);
}

TEST_F(SlotPanelTest, CountsAndPricesOfTheDrawnCells) {
    for (int32_t i = 0; i < 9; ++i) {
        CItem* sword = owner.items.CreateItemByName("sword.iron");
        ASSERT_NE(sword, nullptr);
        sword->durability = static_cast<float>(i + 1);
        sword->count = i == 2 ? 1 : i + 1;
        party.AddItem(sword, true, false);
    }
    strip->Advance(0.02f);
    strip->RedrawTexts();
    EXPECT_TRUE(strip->GetPriceTexts().empty()) << "no price kind, no prices";
    // Eight cells are drawn; the single pieces (the first and the third) carry no count.
    std::vector<std::string> counts;
    for (const auto& text : strip->GetCountTexts()) counts.push_back(text.text);
    EXPECT_EQ(counts, (std::vector<std::string>{"2", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(strip->GetCountTexts()[0].rect, (platform::SRect{115, 0, 185, 20}));
    EXPECT_EQ(strip->GetCountTexts()[0].format, CInventoryPanel::kRightAligned);

    // Prices only for what the screen accepts; cells scrolled by a fraction move with it.
    strip->SetPriceKind(3);
    strip->SetPosition(0.25f);
    strip->RedrawTexts();
    std::vector<std::string> prices;
    for (const auto& text : strip->GetPriceTexts()) prices.push_back(text.text);
    EXPECT_EQ(prices, (std::vector<std::string>{"23", "43", "53", "63", "73", "83"}));
    EXPECT_EQ(strip->GetPriceTexts()[0].rect, (platform::SRect{90, 0, 160, 20}));
    EXPECT_EQ(strip->GetPriceTexts()[0].format, CInventoryPanel::kCentred);
}

// The sample's goods carry their names on their pictures, and the strip prints each price
// over the lower part of the cell. Where the strip draws a good's picture (its quad on the
// screen, the picture's first row at the top), no name of any sample good reaches the rows
// that the price's strip covers: on plans, whose drawing is in the names' ink too, nothing
// inked but the upright weapon on the left.
TEST_F(SlotPanelTest, TheSampleGoodsNamesStayAboveThePricesUnderTheirCells) {
    ASSERT_NE(Add("gold ring", 2), nullptr);
    strip->SetPriceKind(4);
    strip->Advance(0.02f);
    strip->RedrawTexts();
    ASSERT_EQ(strip->GetPriceTexts().size(), 1u);
    ASSERT_NE(strip->GetPriceSurface(), nullptr);
    const int32_t priceTop =
        strip->GetPriceSurface()->GetScreenRect().top + strip->GetPriceTexts()[0].rect.top;

    CDXDirect3DDevice* device = harness.Renderer().GetDevice();
    ASSERT_NE(device, nullptr);
    auto* recorded = dynamic_cast<platform::CHeadlessGfxDevice3D*>(device->GetDevice3D());
    ASSERT_NE(recorded, nullptr);
    recorded->ClearRecords();
    harness.Frame();
    // The good's picture is the textured quad over the first cell that shows the texture's
    // corner, (0, 0) to (0.5, 0.5).
    float top = 1e9f, bottom = -1e9f;
    for (const platform::SGfx3DRecord& record : recorded->Records()) {
        const bool draw = record.call == platform::EGfx3DCall::DrawPrimitive ||
                          record.call == platform::EGfx3DCall::DrawIndexedPrimitive;
        if (!draw || record.args[1] != platform::kFvfTextured) continue;
        constexpr size_t kVertex = 32;
        float low = 1e9f, high = -1e9f, uMin = 1e9f, uMax = -1e9f, x = 0;
        for (size_t at = 0; at + kVertex <= record.vertices.size(); at += kVertex) {
            float v[8];
            std::memcpy(v, record.vertices.data() + at, sizeof v);
            x = v[0];
            low = std::min(low, v[1]);
            high = std::max(high, v[1]);
            uMin = std::min(uMin, v[6]);
            uMax = std::max(uMax, v[6]);
        }
        if (x > 50 && x < 150 && std::fabs(uMin) < 0.01f && std::fabs(uMax - 0.5f) < 0.01f) {
            top = low;
            bottom = high;
        }
    }
    ASSERT_LT(top, bottom) << "the good's picture is not drawn";
    ASSERT_LT(top, static_cast<float>(priceTop));
    // The first picture row the price covers.
    constexpr uint32_t kSide = 128, kWeaponColumn = 42;
    const auto covered = static_cast<uint32_t>((static_cast<float>(priceTop) - top) / (bottom - top) * kSide);
    ASSERT_LT(covered, kSide);

    const SampleGoodsPictureList goods = SampleGoodsPictures();
    ASSERT_FALSE(goods.empty());
    for (const auto& [name, picture] : goods) {
        if (picture.Height() != kSide) continue; // quick items carry no names
        for (uint32_t y = covered; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x) {
                const uint32_t colour = picture.At(x, y);
                const bool word =
                    colour == kSampleGoodsWords || (colour == kSampleGoodsInk && x >= kWeaponColumn);
                ASSERT_FALSE(word) << name << " has words at (" << x << ", " << y
                                   << "), under the price from row " << covered;
            }
    }
}

TEST_F(SlotPanelTest, HeroFaceStripChoosesAPrototypeAndRingsTheSelectedFace) {
    const std::vector<std::string> names{"ann", "bert", "cora", "dirk", "eva", "finn", "gus", "hal", "ida"};
    CHeroFaceStripPanel faces(&harness.Manager(), m_screen, CSlotPanel::kEquipment);
    faces.Init(&names, true, false);
    EXPECT_EQ(faces.GetShownCount(), names.size());
    EXPECT_FALSE(faces.AreCategoriesEnabled());
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(faces.GetFigure(CScrollStripPanel::kFirstButtonQuad + i)->m_visible, 0);

    faces.OnLButtonDown(kNoKeys, CellX(2), 50);
    faces.OnLButtonDown(kNoKeys, 15, 20);
    EXPECT_EQ(faces.GetCategory(), CScrollStripPanel::kAllCategory) << "category buttons are off";
    faces.SetPosition(2);
    faces.OnLButtonDown(kNoKeys, CellX(6), 50);
    EXPECT_EQ(m_screen->events, (std::vector<std::string>{"prototype cora", "prototype ida"}));

    // The ring sits on the selected face while its cell is drawn.
    CI3DFigure* ring = faces.GetFigure(CScrollStripPanel::kSelectionRing);
    faces.SetSelectedIndex(4);
    faces.Advance(0.02f);
    EXPECT_EQ(ring->m_visible, 1);
    float x = 0, y = 0, depth = 0;
    ring->GetScreenPosition(&x, &y, &depth);
    EXPECT_EQ(x, 300.0f);
    EXPECT_EQ(y, 50.0f);
    faces.SetSelectedIndex(0);
    faces.Advance(0.02f);
    EXPECT_EQ(ring->m_visible, 0);
}

} // namespace
