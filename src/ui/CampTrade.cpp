// The camp's trade modes (spells and items) and its repair mode: what the lists accept,
// what the goods cost and what accept and cancel do with them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/Strings.h"
#include "game/CampTrader.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemConstructor.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "ui/CampParts.h"
#include "ui/CampScreen.h"
#include "ui/InfoPanel.h"
#include "ui/Interface3D.h"
#include "ui/SlotPanel.h"

namespace {

// This number is both a price kind for GetPrice and the place in m_priceFactors of the factor that
// turns wear into a cost. The deduction for worn weapons and armour reads that same factor, so
// changing it also moves their buying and selling prices.
constexpr int32_t kTradeRepairKind = 8;
// These are the counts FillFullAssortment gives each stack. Runes and spell prototypes use the
// instruction figure too.
constexpr int32_t kTradeInstructionStack = 10, kTradeMaterialStack = 20;
// These are the subtypes of an instruction loot. LearnFromSale uses them to choose the table that
// taughtIndex points into, so the same index means different things under different subtypes.
enum : int32_t {
    kTradeTeachesWeapon = 0,
    kTradeTeachesArmor = 1,
    kTradeTeachesQuickItem = 2,
    kTradeTeachesSpellPrototype = 3,
    kTradeTeachesRune = 4
};

// Truncation toward zero of a single-precision price; values past the int range
// (only broken data makes them) stop at its ends.
int32_t TradeTruncate(float value) {
    // The tests come before the cast because converting NaN or an out-of-range float to int is
    // undefined in C++. The upper bound is 2^31 with >=, since the largest int32_t has no exact
    // float form.
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// GetPrice gives the price of one piece, so each stack counts its price times its count: 3 pieces
// at 40 and 1 at 15 make 135. The sum runs in 64 bits and is clamped at the end, so large stacks
// cannot wrap round.
int32_t TradeListCost(const CParty* list, CCampScreen& screen, int32_t priceKind) {
    int64_t cost = 0;
    if (!list) return 0;
    for (size_t i = 0; i < list->GetItemCount(); ++i)
        if (CItem* item = list->GetItem(i)) cost += int64_t{item->count} * screen.GetPrice(item, priceKind);
    return static_cast<int32_t>(
        std::clamp<int64_t>(cost, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Items are compared by address, not by content, so two pieces with equal properties are still
// told apart.
bool TradeHolds(const CParty& list, const CItem* item) {
    return std::any_of(list.GetItems().begin(), list.GetItems().end(),
                       [item](const auto& held) { return held.Get() == item; });
}

const CItemLoot* TradeAsLoot(const CItem& item) {
    return item.GetKind() == CItem::kLoot ? dynamic_cast<const CItemLoot*>(&item) : nullptr;
}

// The index as a table position; negative indices find nothing.
size_t TradeIndex(int32_t index) {
    // The largest size_t fails a test against a table's size, such as the one for runes in
    // LearnFromSale, so one upper bound check is enough there.
    return index < 0 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(index);
}

// The stock takes its own copy of the new item; the maker's hold ends here.
void TradeStock(CParty& stock, CItem* item, int32_t count) {
    // Null is accepted so that a failed build can be passed straight in.
    if (!item) return;
    CTypedRef<CItem> hold(item);
    // The count has to be set before AddItem, so that the item enters the stock with its full
    // stack.
    item->count = count;
    stock.AddItem(item, true, true);
}

// An instruction or material loot by its loot name, teaching the table position.
void TradeStockLoot(CParty& stock, const std::string& name, int32_t taught, int32_t count) {
    CItemManager* items = stock.GetItemManager();
    CItem* item = items ? items->CreateItemByName(name) : nullptr;
    if (!item) return;
    // Position 0 is a valid thing to teach, so only a negative number means "teaches nothing".
    // Materials pass -1, and their taughtIndex stays as the manager made it.
    if (taught >= 0)
        if (auto* loot = dynamic_cast<CItemLoot*>(item)) loot->taughtIndex = taught;
    TradeStock(stock, item, count);
}

// One item of the prototype in every material of its material class.
void TradeStockInEveryMaterial(CParty& stock, const CItemPrototype& prototype) {
    CItemConstructor* constructor = stock.GetItemConstructor();
    CItemManager* items = stock.GetItemManager();
    if (!constructor || !items) return;
    for (const CItemMaterial& material : GetItemDatabase().Materials().Records()) {
        // The class names are compared without regard to case, and materials of another class are
        // passed over.
        if (!EqualsNoCaseAZ(material.materialClass, prototype.materialClass)) continue;
        // The constructor is lent the stock's manager for a single build and gives it back below,
        // whether or not the build succeeds. In between the order is begin, prototype, material,
        // end.
        constructor->SetManager(items);
        constructor->BeginCreateItem(prototype.GetItemKind(), -1);
        constructor->SetPrototype(&prototype);
        constructor->SetMaterial(&material);
        CItem* item = constructor->EndCreateItem();
        // A null result means nothing was built, so the begun item is cancelled before the manager
        // is detached. TradeStock then ignores the null.
        if (!item) constructor->CancelCreateItem();
        constructor->SetManager(nullptr);
        TradeStock(stock, item, 1);
    }
}

} // namespace

// Gives the price of one piece; a null item or a kind outside the factor table costs 0. Weapons
// and armour lose their repair cost from every other kind of price. With base 200, durability 0 of
// 40, repair factor 0.25 and price factor 0.75, the price is 150 less 50, which is 100.
int32_t CCampScreen::GetPrice(CItem* item, int32_t priceKind) {
    if (!item || priceKind < 0 || static_cast<size_t>(priceKind) >= kPriceFactors) return 0;
    // Every step in single precision, as the prices were always reckoned.
    const float base = item->GetPrice();
    // An item without a maximum durability counts as unworn, which also keeps the division away
    // from zero.
    const float worn = item->maxDurability > 0 ? 1.0f - item->durability / item->maxDurability : 0.0f;
    const float repairFactor = m_priceFactors[kTradeRepairKind];
    const bool wearable = CampIsWeaponOrArmour(*item);
    const float repair = wearable || priceKind == kTradeRepairKind ? base * repairFactor * worn : 0.0f;
    if (priceKind == kTradeRepairKind) {
        // Only an unworn item or a zero repair factor makes repair free. Anything else costs at
        // least 1, so a repair reckoned at 0.4 is charged as 1 and not truncated to nothing.
        if (worn == 0.0f || repairFactor == 0.0f) return 0;
        return std::max(TradeTruncate(repair), 1);
    }
    const float price = base * m_priceFactors[static_cast<size_t>(priceKind)];
    return TradeTruncate(wearable ? price - repair : price);
}

// The mode and the item alone decide; the panel kind is ignored here and sorted out by
// DropOnTrade. The item must not be null.
bool CCampScreen::CanDropOnTrade(CItem* item, int32_t /*panelKind*/) {
    switch (m_mode) {
    case kSpellTradeMode:
        // Goods with no trader to take or give them have nowhere to go.
        return m_spellStock && CampIsSpellGood(*item);
    case kItemTradeMode:
        // Spell goods are turned away because they belong to the spell trade, and quest items
        // cannot be traded at all.
        return m_itemStock && item->GetKind() != CItem::kQuest && !CampIsSpellGood(*item);
    case kRepairMode:
        // Only a weapon or armour below its full durability is accepted, so the repair list takes
        // nothing that has no wear to mend.
        return CampIsWeaponOrArmour(*item) && item->durability < item->maxDurability;
    default:
        return false;
    }
}

// The panel the item comes from sets the direction. From the party strip it goes to the sell or
// repair list, from the stock strip to the buy list, and from the trade list back to its owner.
// Other panels move nothing, though the strips are still rebuilt.
void CCampScreen::DropOnTrade(CItem* item, int32_t panelKind) {
    const bool spells = m_mode == kSpellTradeMode;
    const bool repair = m_mode == kRepairMode;
    // In repair mode this and the buy list fall back to those of the item trade. The tests of the
    // repair flag further down keep both out of use.
    CParty* stock = spells ? m_spellStock : m_itemStock;
    CInventoryPanel* stockPanel = spells ? m_spellStockPanel : m_itemStockPanel;
    CParty& buy = *m_workLists[spells ? kSpellBuyList : kItemBuyList];
    CParty& sell = *m_workLists[repair ? kRepairList : spells ? kSpellSellList : kItemSellList];
    const int32_t capacity = repair ? kRepairCapacity : kTradeCapacity;
    const int32_t stockKind = spells ? CSlotPanel::kSpellStockStrip : CSlotPanel::kItemStockStrip;
    const int32_t listKind = repair   ? CSlotPanel::kRepair
                             : spells ? CSlotPanel::kSpellTrade
                                      : CSlotPanel::kItemTrade;
    // A full list keeps the item where it was and says no.
    const auto put = [&](CParty& list, CParty& from) {
        // A null result means the transfer was refused, and that alone picks the sound.
        const bool moved = TransferItem(item, list, from, capacity, true, false) != nullptr;
        m_owner->PlaySound(moved ? kCampPutOnSound : kCampRefuseSound, false);
    };
    if (panelKind == CSlotPanel::kPartyStrip) {
        put(sell, *m_party);
    } else if (panelKind == stockKind && stock && !repair) {
        put(buy, *stock);
    } else if (panelKind == listKind) {
        // One panel shows both the buy and the sell list, so the list that holds the item tells
        // whose it is: bought goods go back to the stock, the rest to the party. An item found in
        // neither ends the call without sound or rebuild.
        const bool bought = !repair && TradeHolds(buy, item);
        if (!bought && !TradeHolds(sell, item)) return;
        CParty& owner = bought && stock ? *stock : *m_party;
        CItem* moved = TransferItem(item, owner, bought ? buy : sell, 0, true, false);
        CInventoryPanel* panel = bought && stock ? stockPanel : m_partyPanel;
        if (moved && panel) panel->ShowItem(moved);
        m_owner->PlaySound(kCampPutOffSound, false);
    }
    RefreshTradeStrips();
}

// Writes the action key, the button flags and the cost only when a list holds something. With
// empty lists these fields keep their values, so the caller has to reset them first.
void CCampScreen::UpdateTradeAction() {
    if (m_mode == kRepairMode) {
        if (m_workLists[kRepairList]->GetItemCount() > 0) {
            m_actionKey = "camp_item_repair";
            m_acceptEnabled = m_cancelEnabled = true;
            m_cost = TradeListCost(m_workLists[kRepairList].get(), *this, kTradeRepairKind);
        }
        return;
    }
    const bool spells = m_mode == kSpellTradeMode;
    CParty* buy = m_workLists[spells ? kSpellBuyList : kItemBuyList].get();
    CParty* sell = m_workLists[spells ? kSpellSellList : kItemSellList].get();
    if (buy->GetItemCount() + sell->GetItemCount() > 0) {
        m_actionKey = spells ? "camp_spell_trade" : "camp_item_trade";
        m_acceptEnabled = m_cancelEnabled = true;
        // The cost is purchases minus sales: buying for 120 and selling for 150 gives -30, a gain
        // for the party. Kinds 0 and 1 price spell purchases and sales, 4 and 5 those of items.
        m_cost = TradeListCost(buy, *this, spells ? 0 : 4) - TradeListCost(sell, *this, spells ? 1 : 5);
    }
}

// Extends the trader's assortments with what a sold item can teach. A constructible weapon, armour
// or quick item teaches its own prototype, a spell teaches its spell prototype, and an instruction
// teaches the table entry it carries. Without a trader nothing is learnt.
void CCampScreen::LearnFromSale(const CItem& item) {
    if (!m_trader) return;
    const CItemDatabase& items = GetItemDatabase();
    const CSpellDatabase& spells = GetSpellDatabase();
    CTraderAssortment& trade = m_trader->itemAssortment;
    CTraderAssortment& magic = m_trader->spellAssortment;
    switch (item.GetKind()) {
    case CItem::kWeapon:
        if (IsConstructibleItem(item)) trade.AddWeaponPrototype(items.GetWeapon(item.GetPrototypeIndex()));
        return;
    case CItem::kArmor:
        if (IsConstructibleItem(item)) trade.AddArmorPrototype(items.GetArmor(item.GetPrototypeIndex()));
        return;
    case CItem::kQuick:
        if (IsConstructibleItem(item))
            trade.AddQuickItemPrototype(items.GetQuickItem(item.GetPrototypeIndex()));
        return;
    case CItem::kSpell:
        // The spell's prototype as the database knows it by its key name.
        if (const CSpell* spell = item.GetSpell())
            if (const CSpellPrototype* prototype = spell->GetPrototype())
                magic.AddSpellPrototype(spells.FindPrototype(prototype->keyName));
        return;
    default:
        break;
    }
    // Only kinds without a case above get this far. Loot that is not an instruction teaches
    // nothing.
    const CItemLoot* loot = TradeAsLoot(item);
    if (!loot || loot->category != CLootPrototype::kInstruction) return;
    const size_t taught = TradeIndex(loot->taughtIndex);
    switch (loot->subtype) {
    case kTradeTeachesWeapon:
        trade.AddWeaponPrototype(items.GetWeapon(taught));
        break;
    case kTradeTeachesArmor:
        trade.AddArmorPrototype(items.GetArmor(taught));
        break;
    case kTradeTeachesQuickItem:
        trade.AddQuickItemPrototype(items.GetQuickItem(taught));
        break;
    case kTradeTeachesSpellPrototype:
        magic.AddSpellPrototype(spells.GetPrototype(taught));
        break;
    // taughtIndex counts from 0 while GetRune counts from 1, so index 0 fetches rune 1. The bound
    // is tested before the 1 is added: a negative index has become the largest size_t, and adding
    // to it would wrap to 0.
    case kTradeTeachesRune:
        // Rune numbers count from 1.
        if (taught < spells.GetRunes().size()) magic.AddRune(spells.GetRune(taught + 1));
        break;
    default:
        break;
    }
}

// Completes the deal by moving the lists: sold goods to the stock, bought goods to the party,
// repaired goods back to the party. The cost is not settled here; the method neither reads nor
// changes m_cost.
void CCampScreen::AcceptTrade() {
    switch (m_mode) {
    case kSpellTradeMode: {
        CParty& sell = *m_workLists[kSpellSellList];
        for (size_t i = 0; i < sell.GetItemCount(); ++i)
            if (CItem* item = sell.GetItem(i)) {
                // Sold goods are made whole before they reach the stock, so their price there
                // carries no deduction for wear.
                item->durability = item->maxDurability;
                LearnFromSale(*item);
            }
        if (m_spellStock) MoveAll(*m_spellStock, sell, m_spellStockPanel);
        MoveAll(*m_party, *m_workLists[kSpellBuyList], m_partyPanel);
        break;
    }
    case kItemTradeMode: {
        CParty& sell = *m_workLists[kItemSellList];
        // The loop runs backwards because RemoveItem shortens the list. Removing position 2 of 5
        // leaves positions 1 and 0 where they were, so none is skipped.
        for (size_t i = sell.GetItemCount(); i-- > 0;) {
            CItem* item = sell.GetItem(i);
            if (!item) continue;
            item->durability = item->maxDurability;
            LearnFromSale(*item);
            // Plain loot is not kept: the trader takes it for good.
            const CItemLoot* loot = TradeAsLoot(*item);
            // This must stay the last use of the item in the loop, since the removal may end its
            // life.
            if (loot && loot->category == CLootPrototype::kGoods) sell.RemoveItem(item, true);
        }
        if (m_itemStock) MoveAll(*m_itemStock, sell, m_itemStockPanel);
        MoveAll(*m_party, *m_workLists[kItemBuyList], m_partyPanel);
        break;
    }
    case kRepairMode: {
        CParty& list = *m_workLists[kRepairList];
        for (size_t i = 0; i < list.GetItemCount(); ++i)
            if (CItem* item = list.GetItem(i)) item->durability = item->maxDurability;
        MoveAll(*m_party, list, m_partyPanel);
        break;
    }
    default:
        break;
    }
    RefreshTradeStrips();
}

// The mirror of AcceptTrade: goods to buy return to the stock, and goods to sell or repair return
// to the party. Durability is left alone, as only accepting restores it.
void CCampScreen::CancelTrade() {
    switch (m_mode) {
    case kSpellTradeMode:
        if (m_spellStock) MoveAll(*m_spellStock, *m_workLists[kSpellBuyList], m_spellStockPanel);
        MoveAll(*m_party, *m_workLists[kSpellSellList], m_partyPanel);
        break;
    case kItemTradeMode:
        if (m_itemStock) MoveAll(*m_itemStock, *m_workLists[kItemBuyList], m_itemStockPanel);
        MoveAll(*m_party, *m_workLists[kItemSellList], m_partyPanel);
        break;
    case kRepairMode:
        MoveAll(*m_party, *m_workLists[kRepairList], m_partyPanel);
        break;
    default:
        break;
    }
    RefreshTradeStrips();
}

void CCampScreen::RefreshTradeStrips() {
    for (CInventoryPanel* panel : {m_partyPanel, m_spellStockPanel, m_itemStockPanel})
        if (panel) panel->RebuildList();
}

void CCampScreen::OnAssortmentChanged() {
    FillFullAssortment();
}

// Replaces both stocks with goods made from every weapon, armour, rune, spell prototype and
// material record, apart from the entries skipped by name. It does nothing until the screen is
// built.
void CCampScreen::FillFullAssortment() {
    if (!m_built) return;
    // The stocks' items go away: nothing may keep pointing at them.
    SetHoveredItem(nullptr);
    if (m_rightInfo) m_rightInfo->ShowItem(nullptr);
    if (m_leftInfo) m_leftInfo->ShowItem(nullptr);
    const CItemDatabase& items = GetItemDatabase();
    if (CParty* stock = m_itemStock) {
        stock->Clear(true);
        const auto& weapons = items.Weapons().Records();
        for (size_t i = 0; i < weapons.size(); ++i) {
            // The record's position travels in the instruction, so selling it later makes
            // LearnFromSale look up that same weapon.
            TradeStockLoot(*stock, "Instruction Weapon", static_cast<int32_t>(i), kTradeInstructionStack);
            TradeStockInEveryMaterial(*stock, weapons[i]);
        }
        const auto& armour = items.Armor().Records();
        for (size_t i = 0; i < armour.size(); ++i) {
            // Skipped records still advance i, so the positions written into later instructions
            // keep matching the database.
            if (LowerAZ(armour[i].name).find("prototype") != std::string::npos) continue;
            TradeStockLoot(*stock, "Instruction Armor", static_cast<int32_t>(i), kTradeInstructionStack);
            TradeStockInEveryMaterial(*stock, armour[i]);
        }
        const auto& quick = items.QuickItems().Records();
        // Quick items enter the stock only as instructions, and only those with "wand" in their
        // name, in upper or lower case.
        for (size_t i = 0; i < quick.size(); ++i)
            if (LowerAZ(quick[i].name).find("wand") != std::string::npos)
                TradeStockLoot(*stock, "Instruction Quick Item", static_cast<int32_t>(i),
                               kTradeInstructionStack);
        for (const CItemMaterial& material : items.Materials().Records())
            TradeStockLoot(*stock, "Material." + material.name, -1, kTradeMaterialStack);
    }
    if (CParty* stock = m_spellStock) {
        stock->Clear(true);
        const CSpellDatabase& spells = GetSpellDatabase();
        // Positions are stored from 0 here; LearnFromSale adds the 1 that GetRune expects.
        for (size_t i = 0; i < spells.GetRunes().size(); ++i)
            TradeStockLoot(*stock, "Rune", static_cast<int32_t>(i), kTradeInstructionStack);
        for (size_t i = 0; i < spells.GetPrototypes().size(); ++i)
            TradeStockLoot(*stock, "Prototype", static_cast<int32_t>(i), kTradeInstructionStack);
    }
    RefreshTradeStrips();
    // The stocks have changed, so the strips are rebuilt first and the action shown is worked out
    // anew.
    UpdateAction();
}
