// The camp's trade and repair: the price rule, what the buy, sell and repair lists take,
// when goods and money change hands, what a sale teaches the trader, the full
// assortment of the console, and the two panels that show the pending goods.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "core/RefCounting.h"
#include "figures/I3DFigure.h"
#include "game/CampTrader.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "net/Player.h"
#include "platform/GfxDevice3D.h"
#include "platform/WindowMessages.h"
#include "render/Direct3DDevice.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "ui/CampScreen.h"
#include "ui/ConsoleCommands.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/SlotPanel.h"
#include "ui/TradePanels.h"
#include "units/UnitDatabase.h"
#include "world/WorldClient.h"

namespace {

// The sounds serve as evidence of what the camp decided: put_on for a good taken into a list,
// put_off for one given back, cancel for a refusal and also for the cancel button, buy for an
// accepted deal.
constexpr const char* kPutOn = "buttons\\camp\\put_on.wav";
constexpr const char* kPutOff = "buttons\\camp\\put_off.wav";
constexpr const char* kRefused = "buttons\\messbox\\cancel.wav";
constexpr const char* kBuy = "buttons\\camp\\buy.wav";
constexpr const char* kTradeSounds[] = {
    kPutOn, kPutOff, kRefused, kBuy, "buttons\\camp\\slot.wav", "buttons\\globalmap\\transit.wav"};
using Factors = std::array<float, CCampTrader::kPriceFactors>;
// The index is the price kind. Kinds 0 to 3 are buying, selling, using as a part and taking apart
// for spells, 4 to 7 the same four for items, and 8 is repair.
constexpr Factors kStandard{1.0f, 0.5f, 0.2f, 0.1f, 1.0f, 0.5f, 0.2f, 0.1f, 0.2f, 0.0f};
constexpr int32_t kTrader = 3; // trades spells and items
constexpr int32_t kShiftScanCode = 0x2A;

// Unlike a plain camp, this one starts with a trader whose restocking is switched off and whose
// price factors are fixed, so that counts and sums in the tests can be exact.
class CampTradeTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillSampleUnits(GetUnitDatabase());
        AddSampleCampaignHero(GetUnitDatabase());
        FillSampleItems(GetItemDatabase());
        FillSampleSpells(GetSpellDatabase());
        GetSettings().showTutorial = 0;
        harness.StartNewGame();
        // The camp's sounds need data behind them, because TakeSounds reads the names from the
        // voices that are playing.
        harness.AddToneSounds("trade_sfx.res", kTradeSounds);
        ASSERT_NE(harness.Client().GetLocalPlayer(), nullptr);
        GetCampaignState().ResetTraders(false);
        CParty& party = Party();
        while (party.GetHeroCount() > 0) party.RemoveHero(party.GetHero(0).key);
        party.AddHero("Hero", "Human Hero", "Hero");
        party.money = 1000;
        // Goods brought by the new game would upset the exact counts and could take the first
        // place in the party's strip.
        party.ClearItems();
        // The stocks hold only what a test puts there.
        Trader().restock = 0;
        // The prices expected in the tests are worked out from these factors; tests that need
        // others write them before they open the camp.
        Trader().priceFactors = kStandard;
    }
    // The order matters as the screens show items of the trader and the party: they are closed
    // first, and the stocks and databases are emptied after that.
    void TearDown() override {
        harness.Manager().ResetInputState();
        harness.Manager().CloseAllScreens();
        GetCampaignState().ResetTraders(false);
        GetItemDatabase().Clear();
        GetSpellDatabase().Clear();
    }

    CParty& Party() { return harness.Client().GetLocalPlayer()->GetParty(); }
    CCampTrader& Trader() {
        CCampTrader* trader = GetCampaignState().FindTrader(kTrader).first;
        EXPECT_NE(trader, nullptr);
        return *trader;
    }
    // Goods are to be in place before this call, since the camp builds its strips from what the
    // holders have when it opens. The result is null if screen 5 is not a camp.
    CCampScreen* OpenCamp(int32_t mode) {
        harness.Client().GetLocalPlayer()->GetVariables().Set("constr.current", static_cast<float>(kTrader));
        harness.Manager().SetScreen(5);
        CInterfaceScreen* bottom = harness.Manager().GetBottomScreen();
        auto* camp = dynamic_cast<CCampScreen*>(bottom);
        EXPECT_NE(camp, nullptr) << "screen 5 is " << (bottom ? typeid(*bottom).name() : "none");
        if (!camp) return nullptr;
        EXPECT_TRUE(camp->IsBuilt());
        camp->SetMode(mode);
        EXPECT_EQ(camp->GetMode(), mode);
        // Opening the camp and changing the mode may start sounds. They are thrown away here, so a
        // test hears only what it causes itself.
        TakeSounds();
        return camp;
    }
    // A new item of the name put into the holder; its price, condition and count as given
    // (a negative price keeps the item's own).
    CItem* Put(CParty& holder, const std::string& name, float price = -1, float condition = 1.0f,
               int32_t count = 1) {
        // The piece comes from the holder's own item manager, so the trader's goods are made by
        // the trader's side and the party's by the party's.
        CItem* made = holder.GetItemManager()->CreateItemByName(name);
        EXPECT_NE(made, nullptr) << name;
        if (!made) return nullptr;
        // The reference keeps the new piece alive while it is being set up and handed over, and
        // gives it up at the end of the function.
        CTypedRef<CItem> hold(made);
        if (price >= 0) made->price = price;
        // Every piece gets 50 points of durability, rings and scrolls too, so a condition means
        // the same for all: 0.5 is 25 points.
        made->maxDurability = 50;
        made->durability = 50 * condition;
        made->count = count;
        return holder.AddItem(made, true, false);
    }
    // Pieces the holder has of what the name makes, whatever their price or condition.
    int32_t CountOf(const CParty& holder, const std::string& name) {
        // An unknown name gives -1 and not 0, so a misspelt name cannot pass as an empty holder.
        CItem* probe = Party().GetItemManager()->CreateItemByName(name);
        if (!probe) return -1;
        CTypedRef<CItem> hold(probe);
        int32_t count = 0;
        for (size_t i = 0; i < holder.GetItemCount(); ++i) {
            const CItem* item = holder.GetItem(i);
            // IsEqual is avoided here, because a price or condition set by Put would make the
            // piece differ from a fresh one.
            if (item && SameGoods(*item, *probe)) count += item->count;
        }
        return count;
    }
    // Compares what a thing is and leaves out price, durability and count. Kind and id must match
    // first; loot and spell carriers then need a closer look, as the kind and the id alone do not
    // separate them.
    static bool SameGoods(const CItem& a, const CItem& b) {
        if (a.GetKind() != b.GetKind() || a.GetId() != b.GetId()) return false;
        const auto* la = dynamic_cast<const CItemLoot*>(&a);
        const auto* lb = dynamic_cast<const CItemLoot*>(&b);
        // For loot the taught index counts as well, so an instruction for the sword and one for
        // the bow are different goods.
        if (la && lb)
            return la->category == lb->category && la->subtype == lb->subtype &&
                   la->taughtIndex == lb->taughtIndex;
        const CSpell* sa = a.GetSpell();
        const CSpell* sb = b.GetSpell();
        // Either both are without a spell or both have one of the same kind. The null test comes
        // first, so that GetKind is not called on a missing spell.
        return (sa == nullptr) == (sb == nullptr) && (!sa || sa->GetKind() == sb->GetKind());
    }
    // Gives the first match in the holder's order, or null. The item still belongs to the holder,
    // and the tests pass the pointer on to DropItem.
    CItem* Find(const CParty& holder, const std::string& name) {
        CItem* probe = Party().GetItemManager()->CreateItemByName(name);
        if (!probe) return nullptr;
        CTypedRef<CItem> hold(probe);
        for (size_t i = 0; i < holder.GetItemCount(); ++i)
            if (CItem* item = holder.GetItem(i); item && SameGoods(*item, *probe)) return item;
        return nullptr;
    }
    // Returns the names of the playing sounds in voice order and stops them, so that a second call
    // reports only what started in between. Without a sound manager the list is empty.
    std::vector<std::string> TakeSounds() {
        std::vector<std::string> names;
        CSoundManager* sound = harness.Client().GetSoundManager();
        for (int i = 0; sound && i < CSoundManager::kVoiceCount; ++i) {
            const CSoundManager::SSoundVoice& voice = sound->GetVoice(i);
            if (!voice.busy) continue;
            names.push_back(voice.name);
            // The voice is stopped after its name has been copied; a voice left busy would show up
            // again in the next check.
            sound->StopSound(voice.soundId);
        }
        return names;
    }
    void Click(int32_t x, int32_t y) {
        harness.Manager().OnMouseMove(0, x, y);
        harness.Manager().OnLButtonDown(1, x, y);
        harness.Manager().OnLButtonUp(0, x, y);
    }
    // Gives the recording device behind the renderer, whose list of calls can be searched after a
    // frame, or null if the renderer has no device or another kind.
    platform::CHeadlessGfxDevice3D* Device3D() {
        CDXDirect3DDevice* device = harness.Renderer().GetDevice();
        return device ? dynamic_cast<platform::CHeadlessGfxDevice3D*>(device->GetDevice3D()) : nullptr;
    }

    CInterfaceHarness harness;
};

// Prices worked by hand from the rule in single precision, truncated toward zero.
TEST_F(CampTradeTest, PriceRule) {
    // With the repair factor at zero, wear must cost nothing anywhere: neither as a repair nor as
    // a deduction when buying.
    Factors noRepair = kStandard;
    noRepair[8] = 0.0f;
    // The float 0.7 is slightly below seven tenths. Multiplied by 10 in single precision the
    // product rounds to exactly 7; in double precision it would stay just under 7 and be cut down
    // to 6.
    Factors seventy = kStandard;
    seventy[4] = 0.7f;
    struct Case {
        const char* what;
        const char* item;
        float price;
        float condition; // of 50
        const Factors* factors;
        int32_t kind;
        int32_t expected;
    };
    // A repair costs price times missing share times factor 8, and at least 1 if anything is
    // missing. For the sword at 40 with 25 of 50 points that is 40 x 0.5 x 0.2 = 4. The other
    // kinds take price times their factor and deduct the repair: buying 40 - 4 = 36, selling 20 -
    // 4 = 16, taking apart 4 - 4 = 0. Fully broken, the repair is 8, which leaves 12 on selling
    // and -4 on taking apart. Scrolls have a repair price but no deduction.
    const Case cases[] = {
        {"full weapon, spell buying", "sword.iron", 40, 50, &kStandard, 0, 40},
        {"full weapon, spell selling", "sword.iron", 40, 50, &kStandard, 1, 20},
        {"full weapon, spell part", "sword.iron", 40, 50, &kStandard, 2, 8},
        {"full weapon, spell taken apart", "sword.iron", 40, 50, &kStandard, 3, 4},
        {"full weapon, item buying", "sword.iron", 40, 50, &kStandard, 4, 40},
        {"full weapon, item part", "sword.iron", 40, 50, &kStandard, 6, 8},
        {"full weapon has nothing to repair", "sword.iron", 40, 50, &kStandard, 8, 0},
        {"worn weapon, repair", "sword.iron", 40, 25, &kStandard, 8, 4},
        {"worn weapon buys for less by its repair", "sword.iron", 40, 25, &kStandard, 0, 36},
        {"worn weapon sells for less by its repair", "sword.iron", 40, 25, &kStandard, 5, 16},
        {"worn weapon taken apart", "sword.iron", 40, 25, &kStandard, 7, 0},
        {"broken weapon, repair", "sword.iron", 40, 0, &kStandard, 8, 8},
        {"broken weapon sells", "sword.iron", 40, 0, &kStandard, 5, 12},
        {"broken weapon taken apart goes below nothing", "sword.iron", 40, 0, &kStandard, 7, -4},
        {"worn by a hair repairs for at least 1", "sword.iron", 40, 49.99f, &kStandard, 8, 1},
        {"worn by a hair buys for less, truncated", "sword.iron", 40, 49.99f, &kStandard, 4, 39},
        {"worn armour repair truncated", "helmet.iron", 25, 25, &kStandard, 8, 2},
        {"worn armour sells", "helmet.iron", 25, 25, &kStandard, 5, 10},
        {"a worn quick item keeps its price", "scroll", 15, 25, &kStandard, 4, 15},
        {"repair prices any item", "scroll", 15, 25, &kStandard, 8, 1},
        {"loot sells truncated", "gold ring", 75, 50, &kStandard, 5, 37},
        {"loot spell buying", "gold ring", 75, 50, &kStandard, 0, 75},
        {"material by the material's price", "material.iron", -1, 50, &kStandard, 1, 1},
        {"material part truncated", "material.iron", -1, 50, &kStandard, 6, 0},
        {"spell container sells", "spell container [heal]", 60, 50, &kStandard, 1, 30},
        {"without a repair factor repairs are free", "sword.iron", 40, 25, &noRepair, 8, 0},
        {"without a repair factor wear costs nothing", "sword.iron", 40, 25, &noRepair, 4, 40},
        {"single precision: 10 x 0.7 is 7", "gold ring", 10, 50, &seventy, 4, 7},
        {"single precision for a weapon too", "sword.iron", 10, 50, &seventy, 4, 7},
        {"no price kind", "sword.iron", 40, 50, &kStandard, 9, 0},
    };
    CCampScreen* camp = nullptr;
    // Remembers which table the open camp was given. Tables are compared by address, and the camp
    // is opened again only when a case uses another one.
    const Factors* open = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (open != c.factors) {
            Trader().priceFactors = *c.factors;
            camp = OpenCamp(CCampScreen::kItemTradeMode);
            open = c.factors;
        }
        ASSERT_NE(camp, nullptr);
        // The table gives the condition in durability points, Put wants a share: 49.99 of 50
        // becomes 0.9998.
        CItem* item = Put(Party(), c.item, c.price, c.condition / 50);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(camp->GetPrice(item, c.kind), c.expected);
        // The item is removed at once so that the pieces of different cases do not pile up in the
        // party.
        Party().RemoveItem(item, true);
    }
}

// Goods and money change hands on accept only; a sale worth more than the purchase
// shows a gain and adds money.
TEST_F(CampTradeTest, GoodsAndMoneyMoveOnlyOnAccept) {
    struct Case {
        const char* what;
        int32_t mode;
        const char* bought; // from the stock, or none
        float buyPrice;
        const char* sold; // from the party, or none
        float sellPrice;
        int32_t cost; // at the price kinds of the mode
    };
    // The cost is what is bought minus half the price of what is sold, and a negative number is a
    // gain. In the spell trade the rune costs 3 and the container brings 60 x 0.5 = 30, so the
    // cost is -27. A price of -1 leaves the item the one it has by itself.
    const Case cases[] = {
        {"item trade", CCampScreen::kItemTradeMode, "sword.iron", 40, "helmet.iron", 30, 40 - 15},
        {"item selling gains", CCampScreen::kItemTradeMode, nullptr, 0, "helmet.iron", 30, -15},
        {"spell trade", CCampScreen::kSpellTradeMode, "rune.r", -1, "spell container [heal]", 60, 3 - 30},
        {"spell buying", CCampScreen::kSpellTradeMode, "prototype.frost", -1, nullptr, 0, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool spells = c.mode == CCampScreen::kSpellTradeMode;
        CParty& stock = spells ? Trader().spellStock : Trader().itemStock;
        // The trader outlives the camp, so goods from the case before would still be in the stock
        // and change the counts.
        stock.Clear(true);
        Party().money = 1000;
        CItem* offered = c.bought ? Put(stock, c.bought, c.buyPrice) : nullptr;
        CItem* owned = c.sold ? Put(Party(), c.sold, c.sellPrice) : nullptr;
        CCampScreen* camp = OpenCamp(c.mode);
        ASSERT_NE(camp, nullptr);
        // The second argument names the strip the item is taken from. It decides the list: a good
        // from the stock goes to buying, a good from the party to selling.
        if (offered)
            camp->DropItem(offered, spells ? CSlotPanel::kSpellStockStrip : CSlotPanel::kItemStockStrip);
        if (owned) camp->DropItem(owned, CSlotPanel::kPartyStrip);
        std::vector<std::string> sounds;
        // One sound is expected for each good dropped, so a case with both a purchase and a sale
        // must give two.
        if (c.bought) sounds.push_back(kPutOn);
        if (c.sold) sounds.push_back(kPutOn);
        EXPECT_EQ(TakeSounds(), sounds);

        // Pending: the lists hold the goods, the money is untouched.
        CParty* buy = camp->GetWorkList(spells ? CCampScreen::kSpellBuyList : CCampScreen::kItemBuyList);
        CParty* sell = camp->GetWorkList(spells ? CCampScreen::kSpellSellList : CCampScreen::kItemSellList);
        if (c.bought) {
            EXPECT_EQ(CountOf(*buy, c.bought), 1);
            // A pending piece lies in exactly one place. It has left its holder but does not yet
            // belong to the other side.
            EXPECT_EQ(CountOf(stock, c.bought), 0);
        }
        if (c.sold) {
            EXPECT_EQ(CountOf(*sell, c.sold), 1);
            EXPECT_EQ(CountOf(Party(), c.sold), 0);
        }
        EXPECT_EQ(camp->GetActionKey(), spells ? "camp_spell_trade" : "camp_item_trade");
        EXPECT_EQ(camp->GetPendingCost(), c.cost);
        EXPECT_TRUE(camp->IsAcceptEnabled());
        EXPECT_EQ(Party().money, 1000u);

        camp->Accept();
        // The deal as a whole gives a single sound, however many goods it moves.
        EXPECT_EQ(TakeSounds(), std::vector<std::string>{kBuy});
        // The subtraction is done in signed numbers before the cast, so a cost of -15 turns 1000
        // into 1015.
        EXPECT_EQ(Party().money, static_cast<uint32_t>(1000 - c.cost));
        EXPECT_EQ(buy->GetItemCount(), 0u);
        EXPECT_EQ(sell->GetItemCount(), 0u);
        if (c.bought) {
            EXPECT_EQ(CountOf(Party(), c.bought), 1);
            EXPECT_EQ(CountOf(stock, c.bought), 0);
        }
        if (c.sold) {
            EXPECT_EQ(CountOf(stock, c.sold), 1);
            EXPECT_EQ(CountOf(Party(), c.sold), 0);
        }
        EXPECT_EQ(camp->GetPendingCost(), 0);
        EXPECT_FALSE(camp->IsAcceptEnabled());
        for (const char* name : {c.bought, c.sold})
            if (name) {
                // After the deal the bought good is with the party and the sold one in the stock,
                // so the search tries one and then the other.
                CItem* item = Find(Party(), name);
                if (!item) item = Find(stock, name);
                ASSERT_NE(item, nullptr);
                Party().RemoveItem(item, true);
                stock.RemoveItem(item, true);
            }
    }
}

// The action box shows a gain with a plus sign: the camp's cost line equals the line
// drawn as "+15" and differs from "-15".
TEST_F(CampTradeTest, ASaleWorthMoreThanThePurchaseShowsAPlus) {
    // At a price of 30 and a selling factor of 0.5 the helmet brings 15, with nothing bought
    // against it. The pending cost is therefore -15, and the text on the screen must turn that
    // sign round.
    CItem* owned = Put(Party(), "helmet.iron", 30);
    CCampScreen* camp = OpenCamp(CCampScreen::kItemTradeMode);
    ASSERT_NE(camp, nullptr);
    camp->DropItem(owned, CSlotPanel::kPartyStrip);
    ASSERT_EQ(camp->GetPendingCost(), -15);

    CInterface3D& ui = harness.Manager();
    const platform::SRect box = ui.ScaleRectToScreen({0, 400, 200, 500});
    // The camp's action box is found by its place on the screen, as the surfaces are reached by
    // index alone. The rectangle is given in the layout's units and scaled first, so the search
    // also works at another resolution.
    CInterfaceSurface* action = nullptr;
    for (size_t i = 0; i < camp->GetSurfaceCount(); ++i)
        if (camp->GetSurface(i)->GetScreenRect() == box) action = camp->GetSurface(i);
    ASSERT_NE(action, nullptr);
    // Capturing at the surface's own size keeps the pixels unscaled, so two pictures can be
    // compared value by value.
    const int32_t width = action->GetWidth(), height = action->GetHeight();
    // The rows of the cost line, below the reach of the action line's text.
    const int32_t top = box.Height() * 52 / 100, bottom = box.Height() * 72 / 100;
    // The pixels lie row after row, so row n starts at n times the width, and the slice runs from
    // the top row up to but not including the bottom one.
    const auto costRows = [&](CInterfaceSurface& surface) {
        const std::vector<uint16_t> pixels = surface.CaptureScaled(width, height);
        return std::vector<uint16_t>(pixels.begin() + top * width, pixels.begin() + bottom * width);
    };
    // Draws a text the way the camp should have done it: same rectangle, line, colour and
    // alignment, on a cleared surface. If the camp's cost line changes its place or style, this
    // call has to change with it.
    const auto drawn = [&](const char* text) {
        auto surface = CInterfaceSurface::ConstructFromRect(ui, {0, 400, 200, 500}, 5);
        surface->Clear();
        surface->DrawText(text, {0, 50, 200, 70}, 1, 0xFFFFFF, 0x01, true);
        return costRows(*surface);
    };
    const std::vector<uint16_t> shown = costRows(*action);
    // Without this check a box with no cost line at all would fail further down with a less
    // helpful message.
    ASSERT_NE(shown, drawn("")) << "no cost line drawn";
    EXPECT_EQ(shown, drawn("+15"));
    EXPECT_NE(shown, drawn("-15"));

    camp->Accept();
    EXPECT_EQ(Party().money, 1015u);
}

// Cancel and leaving give every pending list back to its owner and move no money.
TEST_F(CampTradeTest, CancelAndLeavingReturnEveryListToItsOwner) {
    struct Case {
        const char* what;
        int32_t mode;
        bool leave;
    };
    // Both ways out are tried in each of three modes, because cancelling keeps the camp open while
    // leaving ends it, and both must empty the lists.
    const Case cases[] = {
        {"item trade, cancel", CCampScreen::kItemTradeMode, false},
        {"spell trade, cancel", CCampScreen::kSpellTradeMode, false},
        {"repair, cancel", CCampScreen::kRepairMode, false},
        {"item trade, leave", CCampScreen::kItemTradeMode, true},
        {"spell trade, leave", CCampScreen::kSpellTradeMode, true},
        {"repair, leave", CCampScreen::kRepairMode, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Trader().itemStock.Clear(true);
        Trader().spellStock.Clear(true);
        // Stacks of more than one are used so that a drop takes one piece off and the return has
        // to join it to the rest: three swords, two, then three again.
        Put(Trader().itemStock, "sword.iron", 40, 1.0f, 3);
        Put(Trader().spellStock, "rune.r", -1, 1.0f, 2);
        // The helmet is half worn because the repair list turns away anything in full condition.
        Put(Party(), "helmet.iron", 30, 0.5f, 2);
        Put(Party(), "prototype.frost", -1, 1.0f, 1);
        CCampScreen* camp = OpenCamp(c.mode);
        ASSERT_NE(camp, nullptr);
        const bool spells = c.mode == CCampScreen::kSpellTradeMode;
        CParty& stock = spells ? Trader().spellStock : Trader().itemStock;
        const char* offered = spells ? "rune.r" : "sword.iron";
        const char* owned = spells ? "prototype.frost" : "helmet.iron";
        // Counted before the drop, to be compared with the state after the goods have come back.
        const int32_t inStock = CountOf(stock, offered), inParty = CountOf(Party(), owned);
        // Repair involves no goods of the trader, so in that mode the party's piece is the only
        // one dropped.
        if (c.mode != CCampScreen::kRepairMode)
            camp->DropItem(Find(stock, offered),
                           spells ? CSlotPanel::kSpellStockStrip : CSlotPanel::kItemStockStrip);
        camp->DropItem(Find(Party(), owned), CSlotPanel::kPartyStrip);
        TakeSounds();
        ASSERT_TRUE(camp->IsCancelEnabled());
        EXPECT_EQ(CountOf(Party(), owned), inParty - 1);

        if (c.leave) {
            // Choosing the leave mode is the same as leaving. The camp object still exists
            // afterwards, so its lists can be checked.
            camp->SetMode(CCampScreen::kLeaveMode);
            EXPECT_TRUE(camp->HasLeft());
        } else {
            camp->Cancel();
            EXPECT_EQ(TakeSounds(), std::vector<std::string>{kRefused});
            EXPECT_FALSE(camp->IsCancelEnabled());
        }
        for (size_t list = 0; list < CCampScreen::kWorkListCount; ++list)
            EXPECT_EQ(camp->GetWorkList(static_cast<CCampScreen::EWorkList>(list))->GetItemCount(), 0u)
                << list;
        EXPECT_EQ(CountOf(stock, offered), inStock);
        EXPECT_EQ(CountOf(Party(), owned), inParty);
        // A return to the wrong side would also empty the lists, so it is checked that the
        // trader's good did not end up with the party.
        EXPECT_EQ(CountOf(Party(), offered), 0);
        EXPECT_EQ(Party().money, 1000u);
        // The screens go first, because the camp's strips still show the party's items that are
        // cleared next.
        harness.Manager().CloseAllScreens();
        Party().ClearItems();
    }
}

// A full list refuses another different item (which stays where it was, with the
// refusal sound) but takes another unit of an item it holds.
TEST_F(CampTradeTest, AFullListRefusesANewItemButMergesAnEqualOne) {
    struct Case {
        const char* what;
        int32_t mode;
        bool fromStock;
        int32_t capacity;
        CCampScreen::EWorkList list;
    };
    // The capacities follow from the panels. Buying and selling share sixteen cells, eight for
    // each, while the repair panel has all sixteen for its one list.
    const Case cases[] = {
        {"buy list", CCampScreen::kItemTradeMode, true, 8, CCampScreen::kItemBuyList},
        {"sell list", CCampScreen::kItemTradeMode, false, 8, CCampScreen::kItemSellList},
        {"repair list", CCampScreen::kRepairMode, false, 16, CCampScreen::kRepairList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CParty& source = c.fromStock ? Trader().itemStock : Party();
        source.ClearItems();
        // Different conditions make different items; the first comes twice.
        std::vector<CItem*> items;
        // The loop runs to the capacity inclusive and so makes one item more than fits. The
        // condition falls by 0.01 each time, from 0.5 down to 0.34 for the longest list, so no two
        // are equal and all are worn enough for repair.
        for (int32_t i = 0; i <= c.capacity; ++i)
            items.push_back(
                Put(source, "sword.iron", 40, 0.5f - 0.01f * static_cast<float>(i), i == 0 ? 2 : 1));
        CCampScreen* camp = OpenCamp(c.mode);
        ASSERT_NE(camp, nullptr);
        const int32_t kind = c.fromStock ? CSlotPanel::kItemStockStrip : CSlotPanel::kPartyStrip;
        // Item 0 is left for last so that it fills the final place, where its count can be checked
        // by index. As it comes twice, one unit goes into the list and one stays behind.
        for (int32_t i = 1; i < c.capacity; ++i) camp->DropItem(items[static_cast<size_t>(i)], kind);
        camp->DropItem(items[0], kind);
        CParty& list = *camp->GetWorkList(c.list);
        ASSERT_EQ(list.GetItemCount(), static_cast<size_t>(c.capacity));
        TakeSounds();

        CItem* last = items.back();
        camp->DropItem(last, kind);
        EXPECT_EQ(TakeSounds(), std::vector<std::string>{kRefused});
        EXPECT_EQ(list.GetItemCount(), static_cast<size_t>(c.capacity));
        // Left in the source are the second unit of item 0 and the refused item.
        EXPECT_EQ(source.GetItemCount(), 2u) << "the refused item left its place";

        // The list is just as full as for the refused item, but this unit is equal to one already
        // there and needs no cell of its own. The entry's count goes to 2 and the number of
        // entries stays.
        camp->DropItem(items[0], kind);
        EXPECT_EQ(TakeSounds(), std::vector<std::string>{kPutOn});
        EXPECT_EQ(list.GetItemCount(), static_cast<size_t>(c.capacity));
        EXPECT_EQ(list.GetItem(c.capacity - 1)->count, 2) << "the second unit did not merge";
        EXPECT_EQ(source.GetItemCount(), 1u);
        harness.Manager().CloseAllScreens();
        Party().ClearItems();
    }
}

// What each camp mode's lists take; a refused item plays the refusal sound.
TEST_F(CampTradeTest, EachModeTakesOnlyItsGoods) {
    struct Case {
        int32_t mode;
        const char* item;
        float condition;
        bool taken;
    };
    // The cases with a worn scroll and a worn ring show that wear alone is not enough for repair;
    // it has to be a weapon or armour. The sword in full condition shows the other half of the
    // rule.
    const Case cases[] = {
        {CCampScreen::kItemTradeMode, "sword.iron", 1.0f, true},
        {CCampScreen::kItemTradeMode, "gold ring", 1.0f, true},
        {CCampScreen::kItemTradeMode, "material.iron", 1.0f, true},
        {CCampScreen::kItemTradeMode, "amulet", 1.0f, false},
        {CCampScreen::kItemTradeMode, "spell container [heal]", 1.0f, false},
        {CCampScreen::kItemTradeMode, "rune.r", 1.0f, false},
        {CCampScreen::kSpellTradeMode, "spell container [heal]", 1.0f, true},
        {CCampScreen::kSpellTradeMode, "prototype.frost", 1.0f, true},
        {CCampScreen::kSpellTradeMode, "rune.r", 1.0f, true},
        {CCampScreen::kSpellTradeMode, "sword.iron", 1.0f, false},
        {CCampScreen::kSpellTradeMode, "instruction weapon.sword", 1.0f, false},
        {CCampScreen::kRepairMode, "sword.iron", 0.5f, true},
        {CCampScreen::kRepairMode, "helmet.iron", 0.99f, true},
        {CCampScreen::kRepairMode, "sword.iron", 1.0f, false},
        {CCampScreen::kRepairMode, "scroll", 0.5f, false},
        {CCampScreen::kRepairMode, "gold ring", 0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.item);
        Party().ClearItems();
        CItem* item = Put(Party(), c.item, 10, c.condition);
        ASSERT_NE(item, nullptr);
        CCampScreen* camp = OpenCamp(c.mode);
        ASSERT_NE(camp, nullptr);
        camp->DropItem(item, CSlotPanel::kPartyStrip);
        // Exactly one sound is expected, so a drop that was both taken and refused would fail as
        // well.
        EXPECT_EQ(TakeSounds(), std::vector<std::string>{c.taken ? kPutOn : kRefused});
        EXPECT_EQ(CountOf(Party(), c.item), c.taken ? 0 : 1);
        harness.Manager().CloseAllScreens();
    }
}

// A click on a pending item in the trade panel gives it back to where it came from.
TEST_F(CampTradeTest, AClickInTheTradePanelReturnsTheItem) {
    // With a single good on each side, both pending items lie in the first cell of their half,
    // which is where the clicks go.
    Trader().itemStock.Clear(true);
    Put(Trader().itemStock, "sword.iron", 40);
    Put(Party(), "helmet.iron", 30);
    CCampScreen* camp = OpenCamp(CCampScreen::kItemTradeMode);
    ASSERT_NE(camp, nullptr);
    camp->DropItem(Find(Trader().itemStock, "sword.iron"), CSlotPanel::kItemStockStrip);
    camp->DropItem(Find(Party(), "helmet.iron"), CSlotPanel::kPartyStrip);
    TakeSounds();
    // The upper rows hold the buy list, the lower rows the sell list.
    Click(250, 150);
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{kPutOff});
    EXPECT_EQ(CountOf(Trader().itemStock, "sword.iron"), 1);
    EXPECT_EQ(camp->GetWorkList(CCampScreen::kItemBuyList)->GetItemCount(), 0u);
    // The sell list begins in the third row, 200 below the first cell of the buy list. The sound
    // is checked for the first click alone.
    Click(250, 350);
    EXPECT_EQ(CountOf(Party(), "helmet.iron"), 1);
    EXPECT_EQ(camp->GetWorkList(CCampScreen::kItemSellList)->GetItemCount(), 0u);
    // With both lists empty there is no action left, so the key is empty and accept is off again.
    EXPECT_FALSE(camp->IsAcceptEnabled());
    EXPECT_EQ(camp->GetActionKey(), "");
}

// Accept stays off while the money is below the cost; the click then does nothing.
TEST_F(CampTradeTest, TooLittleMoneyKeepsAcceptOff) {
    Trader().itemStock.Clear(true);
    Put(Trader().itemStock, "sword.iron", 40);
    // One less than the sword costs, to test the edge of the rule.
    Party().money = 39;
    CCampScreen* camp = OpenCamp(CCampScreen::kItemTradeMode);
    ASSERT_NE(camp, nullptr);
    camp->DropItem(Find(Trader().itemStock, "sword.iron"), CSlotPanel::kItemStockStrip);
    EXPECT_EQ(camp->GetPendingCost(), 40);
    EXPECT_FALSE(camp->IsAcceptEnabled());
    EXPECT_TRUE(camp->IsCancelEnabled());
    // Accept is called directly and not by a click, which shows that the method itself refuses and
    // does not rely on the button being off. The goods stay pending and can still be cancelled.
    camp->Accept();
    EXPECT_EQ(Party().money, 39u);
    EXPECT_EQ(CountOf(Party(), "sword.iron"), 0);
    EXPECT_EQ(camp->GetWorkList(CCampScreen::kItemBuyList)->GetItemCount(), 1u);
}

// A sale teaches the trader: prototypes of what is sold and of what sold instructions
// teach, each once; sold plain loot vanishes instead of entering the stock.
TEST_F(CampTradeTest, WhatASaleAddsToTheAssortments) {
    const CItemDatabase& items = GetItemDatabase();
    const CSpellDatabase& spells = GetSpellDatabase();
    // The assortments store positions in the databases and not names, so the lambdas translate the
    // names used in the test into those positions.
    const auto weapon = [&](const char* name) {
        return items.Weapons().IndexOf(items.FindWeaponPrototype(name));
    };
    const auto armour = [&](const char* name) {
        return items.Armor().IndexOf(items.FindArmorPrototype(name));
    };
    const auto quick = [&](const char* name) {
        return items.QuickItems().IndexOf(items.FindQuickItemPrototype(name));
    };
    const auto prototype = [&](const char* name) { return spells.IndexOf(spells.FindPrototype(name)); };
    // Rune numbers start at 1, while the assortment stores them from 0.
    const auto rune = [&](const char* code) { return spells.NumberOf(spells.FindRune(code)) - 1; };
    CTraderAssortment& trade = Trader().itemAssortment;
    CTraderAssortment& magic = Trader().spellAssortment;
    // The sample records are not offered by this trader to begin with.
    ASSERT_TRUE(trade.GetWeaponPrototypes().empty());
    ASSERT_TRUE(magic.GetSpellPrototypes().empty());
    ASSERT_TRUE(magic.GetRunes().empty());

    // Items: two swords teach the sword once; a bow instruction the bow; the scroll is
    // not constructible; the ring goes away.
    for (const char* name : {"sword.iron", "sword.steel", "instruction weapon.bow", "helmet.iron",
                             "instruction armor.chain mail", "wand.oak", "scroll", "gold ring"})
        Put(Party(), name, 10);
    CCampScreen* camp = OpenCamp(CCampScreen::kItemTradeMode);
    ASSERT_NE(camp, nullptr);
    // Each drop takes away the first item, so the next one moves up to index 0. The bound of 8
    // ends the loop if an item is refused and stays in place.
    for (int32_t i = 0; i < 8 && Party().GetItemCount() > 0; ++i)
        camp->DropItem(Party().GetItem(0), CSlotPanel::kPartyStrip);
    // Eight different goods fill the sell list exactly; a ninth would be refused.
    ASSERT_EQ(camp->GetWorkList(CCampScreen::kItemSellList)->GetItemCount(), 8u);
    camp->Accept();
    // The bow stands before the sword although the swords were sold first, so the order here is
    // not the order of the sale.
    EXPECT_EQ(trade.GetWeaponPrototypes(), (std::vector<int32_t>{weapon("bow"), weapon("sword")}));
    EXPECT_EQ(trade.GetArmorPrototypes(), (std::vector<int32_t>{armour("chain mail"), armour("helmet")}));
    EXPECT_EQ(trade.GetQuickItemPrototypes(), std::vector<int32_t>{quick("wand")});
    // Goods sold in the item trade teach the item assortment alone.
    EXPECT_TRUE(magic.GetSpellPrototypes().empty());
    EXPECT_EQ(CountOf(Trader().itemStock, "gold ring"), 0) << "plain loot stayed";
    EXPECT_EQ(CountOf(Party(), "gold ring"), 0);
    EXPECT_EQ(CountOf(Trader().itemStock, "sword.iron"), 1);
    EXPECT_EQ(CountOf(Trader().itemStock, "scroll"), 1);
    // Half of 10 for each piece and the ring, half the taught prototype's price for the
    // instructions (bow 30, chain mail 60).
    EXPECT_EQ(Party().money, 1000u + 6 * 5 + 15 + 30) << "the ring's price is paid too";

    // Selling another sword adds nothing new.
    Put(Party(), "sword.iron", 10);
    // The camp is still open from the first deal, which also shows that a second one needs no
    // reopening.
    camp->DropItem(Party().GetItem(0), CSlotPanel::kPartyStrip);
    camp->Accept();
    EXPECT_EQ(trade.GetWeaponPrototypes(), (std::vector<int32_t>{weapon("bow"), weapon("sword")}));

    // Spells: a container teaches its spell's prototype, instructions what they teach.
    for (const char* name : {"spell container [heal]", "prototype.frost", "rune.r", "spell container [heal]"})
        Put(Party(), name, 10);
    // The spell goods are put into the party first and the mode is changed after that, as the item
    // trade would refuse them.
    camp->SetMode(CCampScreen::kSpellTradeMode);
    for (int32_t i = 0; i < 4 && Party().GetItemCount() > 0; ++i)
        camp->DropItem(Party().GetItem(0), CSlotPanel::kPartyStrip);
    // Everything must have been taken, otherwise a good missing from the assortment could simply
    // have been refused.
    ASSERT_EQ(Party().GetItemCount(), 0u);
    camp->Accept();
    // The heal container was sold twice but its prototype is listed once.
    EXPECT_EQ(magic.GetSpellPrototypes(), (std::vector<int32_t>{prototype("heal"), prototype("frost")}));
    EXPECT_EQ(magic.GetRunes(), std::vector<int32_t>{rune("r")});
    EXPECT_EQ(CountOf(Trader().spellStock, "rune.r"), 1);
}

// Repair: full condition cannot enter, a hair of wear costs 1, accept mends, and a
// trader without a repair factor mends for nothing.
TEST_F(CampTradeTest, RepairMendsForItsPrice) {
    struct Case {
        const char* what;
        float repairFactor;
        float condition;
        int32_t cost;
    };
    // Half worn costs 40 x 0.5 x 0.2 = 4. By a hair it is 40 x 0.0002 x 0.2 = 0.0016, which is
    // raised to 1. The minimum does not apply when the factor is zero: that repair costs 0.
    const Case cases[] = {
        {"half worn", 0.2f, 0.5f, 4},
        {"worn by a hair", 0.2f, 0.9998f, 1},
        {"free repair", 0.0f, 0.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Party().ClearItems();
        Party().money = 100;
        // Written before the camp is opened, so that the camp works with this factor from the
        // start.
        Trader().priceFactors[8] = c.repairFactor;
        CItem* worn = Put(Party(), "sword.iron", 40, c.condition);
        // The helmet in full condition is there to be refused, and at the end it must still be
        // with the party.
        CItem* whole = Put(Party(), "helmet.iron", 25, 1.0f);
        CCampScreen* camp = OpenCamp(CCampScreen::kRepairMode);
        ASSERT_NE(camp, nullptr);
        camp->DropItem(whole, CSlotPanel::kPartyStrip);
        EXPECT_EQ(TakeSounds(), std::vector<std::string>{kRefused});
        camp->DropItem(worn, CSlotPanel::kPartyStrip);
        CParty& list = *camp->GetWorkList(CCampScreen::kRepairList);
        ASSERT_EQ(list.GetItemCount(), 1u);
        EXPECT_EQ(camp->GetActionKey(), "camp_item_repair");
        EXPECT_EQ(camp->GetPendingCost(), c.cost);
        // Accept must be on even when the cost is 0, or a free repair could never be carried out.
        EXPECT_TRUE(camp->IsAcceptEnabled());
        camp->Accept();
        EXPECT_EQ(Party().money, static_cast<uint32_t>(100 - c.cost));
        EXPECT_EQ(list.GetItemCount(), 0u);
        // The sword is looked up again and not reached through the old pointer, since it has been
        // through the repair list and back. The search ignores the condition, which has just
        // changed.
        CItem* mended = Find(Party(), "sword.iron");
        ASSERT_NE(mended, nullptr);
        EXPECT_EQ(mended->durability, mended->maxDurability);
        EXPECT_EQ(CountOf(Party(), "helmet.iron"), 1);
        harness.Manager().CloseAllScreens();
    }
}

// The console's assortment command fills both stocks with everything the databases hold.
TEST_F(CampTradeTest, TheFullAssortmentHoldsEverything) {
    // The ring marks the old stock. The full assortment contains no ring, so finding one
    // afterwards would mean that the stock was added to and not replaced.
    Put(Trader().itemStock, "gold ring", 10);
    // The camp is opened before the command runs, because the strip of an open camp also has to
    // follow the new stock.
    CCampScreen* camp = OpenCamp(CCampScreen::kItemTradeMode);
    ASSERT_NE(camp, nullptr);
    ExecuteConsoleCommand("LanternKey");
    ExecuteConsoleCommand("give 0 assortment");
    // The console's state is not part of the harness, so it is locked again for the tests that
    // follow.
    LockConsole();

    CParty& stock = Trader().itemStock;
    EXPECT_EQ(CountOf(stock, "gold ring"), 0) << "the old stock stayed";
    struct Goods {
        const char* name;
        int32_t count;
    };
    // Instructions come ten at a time and materials twenty, while finished weapons and armour come
    // once in each material that fits them. The wand appears as an instruction alone.
    const Goods goods[] = {
        {"instruction weapon.sword", 10},
        {"sword.iron", 1},
        {"sword.steel", 1},
        {"instruction weapon.bow", 10},
        {"bow.oak", 1},
        {"instruction armor.helmet", 10},
        {"helmet.iron", 1},
        {"helmet.steel", 1},
        {"instruction armor.chain mail", 10},
        {"chain mail.iron", 1},
        {"chain mail.steel", 1},
        {"instruction quick item.wand", 10},
        {"material.iron", 20},
        {"material.oak", 20},
        {"material.steel", 20},
    };
    for (const Goods& g : goods) EXPECT_EQ(CountOf(stock, g.name), g.count) << g.name;
    // The counts above would not notice an extra entry, such as a sword made of oak. The number of
    // entries does.
    EXPECT_EQ(stock.GetItemCount(), std::size(goods)) << "more than the fitting materials";

    CParty& spellStock = Trader().spellStock;
    const CSpellDatabase& spells = GetSpellDatabase();
    // There is one entry for each rune and each prototype, and nothing besides.
    ASSERT_EQ(spellStock.GetItemCount(), spells.GetRunes().size() + spells.GetPrototypes().size());
    for (const CSpellRune& rune : spells.GetRunes())
        EXPECT_EQ(CountOf(spellStock, "rune." + std::string(rune.GetCode())), 10) << rune.name;
    for (const char* name : {"fireball", "frost", "shield", "filler1"})
        EXPECT_EQ(CountOf(spellStock, std::string("prototype.") + name), 10) << name;
    // The stock strip shows the new stock, nothing of the old.
    CInventoryPanel* strip = camp->GetItemStockPanel();
    ASSERT_NE(strip, nullptr);
    EXPECT_GT(strip->GetShownCount(), 0u);
    // Items are compared by address and not by kind. A strip that still pointed to pieces of the
    // old stock would fail even if the new stock held equal ones.
    for (size_t i = 0; i < strip->GetShownCount(); ++i) {
        const auto& held = stock.GetItems();
        EXPECT_TRUE(std::any_of(held.begin(), held.end(),
                                [&](const auto& item) { return item.Get() == strip->GetShownItem(i); }))
            << "shown item " << i;
    }
}

// The panels: cells and help codes, the counts and prices they print, and the items
// clipped to the panel through the depth buffer.
TEST_F(CampTradeTest, PanelsShowCountsPricesAndClipTheirItems) {
    Trader().itemStock.Clear(true);
    Put(Trader().itemStock, "sword.iron", 40, 1.0f, 3);
    Put(Party(), "helmet.iron", 30, 0.5f, 1);
    Put(Party(), "gold ring", 10, 1.0f, 4);
    CCampScreen* camp = OpenCamp(CCampScreen::kItemTradeMode);
    ASSERT_NE(camp, nullptr);
    CInterface3D& ui = harness.Manager();
    // With Shift held the drop takes the whole stack of three swords. The key is released before
    // the next drops, which therefore take one piece each, and the ring is dropped twice to get
    // two of its four.
    ui.OnKeyDown(platform::VK_SHIFT, 1, kShiftScanCode);
    camp->DropItem(Find(Trader().itemStock, "sword.iron"), CSlotPanel::kItemStockStrip);
    ui.OnKeyUp(platform::VK_SHIFT, 1, kShiftScanCode);
    camp->DropItem(Find(Party(), "helmet.iron"), CSlotPanel::kPartyStrip);
    camp->DropItem(Find(Party(), "gold ring"), CSlotPanel::kPartyStrip);
    camp->DropItem(Find(Party(), "gold ring"), CSlotPanel::kPartyStrip);

    CTradePanel* trade = camp->GetItemTradePanel();
    ASSERT_NE(trade, nullptr);
    // Four rows of four cells, the upper two for buying and the lower two for selling.
    EXPECT_EQ(trade->GetZoneCount(), 16u);
    // A picture and a frame per cell, row by row; nearer rows lie in front.
    ASSERT_EQ(trade->GetFigureCount(), 32u);
    // The depths halve from row to row, and a frame has half the depth of its picture. A frame
    // therefore lies in front of its own picture and level with the pictures of the next row.
    constexpr std::array<float, 4> kCellDepths{64, 32, 16, 8}, kFrameDepths{32, 16, 8, 4};
    for (size_t cell = 0; cell < 16; ++cell) {
        SCOPED_TRACE("cell " + std::to_string(cell));
        float x = 0, y = 0, depth = 0;
        // Even indices are the pictures and odd ones the frames. Cell 5, for example, is figure 10
        // and has its centre at 350, 250.
        trade->GetFigure(2 * cell)->GetScreenPosition(&x, &y, &depth);
        EXPECT_NEAR(x, 250.0f + 100.0f * static_cast<float>(cell % 4), 0.01f);
        EXPECT_NEAR(y, 150.0f + 100.0f * static_cast<float>(cell / 4), 0.01f);
        EXPECT_FLOAT_EQ(depth, kCellDepths[cell / 4]);
        trade->GetFigure(2 * cell + 1)->GetScreenPosition(&x, &y, &depth);
        EXPECT_FLOAT_EQ(depth, kFrameDepths[cell / 4]);
    }
    struct Cell {
        int32_t x, y, help;
        bool item;
    };
    // The help code depends on the half of the panel alone, so it is also given for empty cells,
    // where the item is null.
    for (const Cell& cell :
         {Cell{250, 150, CTradePanel::kItemBuyHelp, true}, Cell{350, 250, CTradePanel::kItemBuyHelp, false},
          Cell{250, 350, CTradePanel::kItemSellHelp, true}, Cell{350, 350, CTradePanel::kItemSellHelp, true},
          Cell{550, 450, CTradePanel::kItemSellHelp, false}}) {
        int32_t help = 0;
        EXPECT_EQ(trade->ItemAt(cell.x, cell.y, help) != nullptr, cell.item) << cell.x << "," << cell.y;
        EXPECT_EQ(help, cell.help);
    }

    // The earlier calls are dropped so that the search below looks at this one frame.
    Device3D()->ClearRecords();
    harness.Frame();
    // Buy list: three swords at 40; sell list: the worn helmet (15 - 3) and two rings (5).
    const std::vector<STradeCellText> expected = {
        {"3", {15, 15, 85, 35}, 0x02},     {"40", {15, 65, 85, 85}, 0x01},
        {"12", {15, 265, 85, 285}, 0x01},  {"2", {115, 215, 185, 235}, 0x02},
        {"5", {115, 265, 185, 285}, 0x01},
    };
    // The rectangles are relative to the panel, so the sell list starts at 200. Counts stand at
    // the top right of a cell and prices at the bottom. The price is for one piece: three swords
    // show 40, not 120. The single helmet has no count, and its 12 is 30 x 0.5 less the repair of
    // 3.
    EXPECT_EQ(trade->GetTexts(), expected);
    // Whole view nearest, the panel farthest, items, whole view farthest.
    const platform::SRect panel = ui.ScaleRectToScreen({200, 100, 600, 500});
    // Looks for a clear restricted to exactly the panel's rectangle. A clear of the whole view
    // does not count, as it would not set the panel apart from its surroundings.
    bool clipped = false;
    for (const platform::SGfx3DRecord& record : Device3D()->Records())
        if (record.call == platform::EGfx3DCall::Clear && record.rects.size() == 1 &&
            record.rects[0] == panel)
            clipped = true;
    EXPECT_TRUE(clipped) << "the panel was not cleared to the far depth";

    // The exchange offer shows no prices.
    CTradePanel offer(&ui, camp, CSlotPanel::kItemTrade);
    // The same two lists are shown, but without prices. Of the five texts expected above the two
    // counts remain, at indices 0 and 3.
    offer.Init(camp->GetWorkList(CCampScreen::kItemBuyList), camp->GetWorkList(CCampScreen::kItemSellList),
               false, true);
    offer.RedrawTexts();
    EXPECT_EQ(offer.GetTexts(), (std::vector<STradeCellText>{expected[0], expected[3]}));

    // The repair panel prints the repair price under its items.
    camp->Cancel();
    camp->SetMode(CCampScreen::kRepairMode);
    // The cancel before this gave the helmet back to the party, still half worn, so it can go into
    // the repair list now.
    camp->DropItem(Find(Party(), "helmet.iron"), CSlotPanel::kPartyStrip);
    CRepairPanel* repair = camp->GetRepairPanel();
    ASSERT_NE(repair, nullptr);
    EXPECT_EQ(repair->GetFigureCount(), 32u);
    int32_t help = 0;
    EXPECT_NE(repair->ItemAt(250, 150, help), nullptr);
    EXPECT_EQ(help, CRepairPanel::kRepairHelp);
    repair->RedrawTexts();
    // The price is that of the repair alone, 30 x 0.5 x 0.2 = 3, and it stands where the trade
    // panel prints its prices.
    EXPECT_EQ(repair->GetTexts(), (std::vector<STradeCellText>{{"3", {15, 65, 85, 85}, 0x01}}));
}

} // namespace

// Clicked as a player does, the pointer over each good first: a good bought from the
// trader's strip shows at once in the party's strip and no longer in the trader's; a good
// sold goes the other way, and the sale leaves the bought good with the party.
TEST_F(CampTradeTest, ABoughtGoodMovesFromTheTradersStripToThePartysAndASoldOneBack) {
    Trader().itemStock.Clear(true);
    Put(Trader().itemStock, "sword.iron", 40);
    Put(Party(), "helmet.iron", 30);
    Put(Party(), "material.iron", -1, 1.0f, 8);
    CCampScreen* camp = OpenCamp(CCampScreen::kItemTradeMode);
    ASSERT_NE(camp, nullptr);
    CItemManager& items = *Party().GetItemManager();
    // The two probes are held for the whole test, because the strips are compared with them after
    // each deal.
    CTypedRef<CItem> sword(items.CreateItemByName("sword.iron")),
        helmet(items.CreateItemByName("helmet.iron"));
    ASSERT_TRUE(sword && helmet);
    // A strip is searched by kind of good and not by address, since a piece may be a different
    // object after changing hands. A place in the strip can be empty, hence the null test.
    const auto shows = [](const CInventoryPanel* strip, const CItem& probe) {
        for (size_t i = 0; i < strip->GetShownCount(); ++i)
            if (strip->GetShownItem(i) && SameGoods(*strip->GetShownItem(i), probe)) return true;
        return false;
    };
    // The frame before the click lets the camp draw with the pointer already over the good. After
    // the click on the good comes the one on the accept button, and the second frame brings the
    // strips up to date before they are checked.
    const auto trade = [&](int32_t x, int32_t y) {
        harness.Manager().OnMouseMove(0, x, y);
        harness.Frame();
        Click(x, y);
        Click(32, 470);
        harness.Frame();
    };
    // The trader's strip runs along the top and the party's along the bottom, so this click buys
    // the sword for 40.
    trade(100, 50);
    EXPECT_EQ(Party().money, 960u);
    EXPECT_TRUE(shows(camp->GetPartyPanel(), *sword.Get()));
    EXPECT_FALSE(shows(camp->GetItemStockPanel(), *sword.Get()));
    trade(100, 550);
    // The helmet brings 15 on top of the 960 that were left. Had the click hit the sword instead,
    // the sum would be 980.
    EXPECT_EQ(Party().money, 975u);
    EXPECT_TRUE(shows(camp->GetItemStockPanel(), *helmet.Get()));
    EXPECT_FALSE(shows(camp->GetPartyPanel(), *helmet.Get()));
    // The sword is checked again after the second deal, because the sale must not carry the
    // earlier purchase back to the trader.
    EXPECT_TRUE(shows(camp->GetPartyPanel(), *sword.Get()));
    EXPECT_FALSE(shows(camp->GetItemStockPanel(), *sword.Get()));
}
