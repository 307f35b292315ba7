// The camp's trade modes (spells and items) and its repair mode: what the lists accept,
// what the goods cost and what accept and cancel do with them.
#include <algorithm>

#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "ui/CampParts.h"
#include "ui/CampScreen.h"
#include "ui/Interface3D.h"
#include "ui/SlotPanel.h"

namespace {

int32_t CampListCost(const CParty* list, CCampScreen& screen, int32_t priceKind) {
    int32_t cost = 0;
    if (!list) return 0;
    for (size_t i = 0; i < list->GetItemCount(); ++i)
        if (CItem* item = list->GetItem(i)) cost += item->count * screen.GetPrice(item, priceKind);
    return cost;
}

} // namespace

int32_t CCampScreen::GetPrice(CItem* item, int32_t priceKind) {
    if (!item || priceKind < 0 || static_cast<size_t>(priceKind) >= kPriceFactors) return 0;
    const float base = item->GetPrice();
    const float worn = item->maxDurability > 0 ? 1.0f - item->durability / item->maxDurability : 0.0f;
    const float repairFactor = m_priceFactors[8];
    const bool wearable = CampIsWeaponOrArmour(*item);
    const float repair = wearable || priceKind == 8 ? base * repairFactor * worn : 0.0f;
    if (priceKind == 8) {
        if (worn == 0.0f || repairFactor == 0.0f) return 0;
        return std::max(static_cast<int32_t>(repair), 1);
    }
    const float price = base * m_priceFactors[static_cast<size_t>(priceKind)];
    return static_cast<int32_t>(wearable ? price - repair : price);
}

bool CCampScreen::CanDropOnTrade(CItem* item, int32_t /*panelKind*/) {
    switch (m_mode) {
    case kSpellTradeMode:
        return CampIsSpellGood(*item);
    case kItemTradeMode:
        return item->GetKind() != CItem::kQuest && !CampIsSpellGood(*item);
    case kRepairMode:
        return CampIsWeaponOrArmour(*item) && item->durability < item->maxDurability;
    default:
        return false;
    }
}

void CCampScreen::DropOnTrade(CItem* item, int32_t panelKind) {
    const bool spells = m_mode == kSpellTradeMode;
    CParty* stock = spells ? m_spellStock : m_itemStock;
    CInventoryPanel* stockPanel = spells ? m_spellStockPanel : m_itemStockPanel;
    CParty& buy = *m_workLists[spells ? kSpellBuyList : kItemBuyList];
    CParty& sell = *m_workLists[m_mode == kRepairMode ? kRepairList
                                : spells              ? kSpellSellList
                                                      : kItemSellList];
    const int32_t capacity = m_mode == kRepairMode ? kRepairCapacity : kTradeCapacity;
    const int32_t stockKind = spells ? CSlotPanel::kSpellStockStrip : CSlotPanel::kItemStockStrip;
    const int32_t listKind = m_mode == kRepairMode ? CSlotPanel::kRepair
                             : spells              ? CSlotPanel::kSpellTrade
                                                   : CSlotPanel::kItemTrade;
    if (panelKind == CSlotPanel::kPartyStrip) {
        if (TransferItem(item, sell, *m_party, capacity, true, false))
            m_owner->PlaySound(kCampPutOnSound, false);
    } else if (panelKind == stockKind && stock && m_mode != kRepairMode) {
        if (TransferItem(item, buy, *stock, capacity, true, false))
            m_owner->PlaySound(kCampPutOnSound, false);
    } else if (panelKind == listKind) {
        const bool bought =
            m_mode != kRepairMode && std::any_of(buy.GetItems().begin(), buy.GetItems().end(),
                                                 [item](const auto& held) { return held.Get() == item; });
        CParty& owner = bought && stock ? *stock : *m_party;
        CItem* moved = TransferItem(item, owner, bought ? buy : sell, 0, true, false);
        CInventoryPanel* panel = bought && stock ? stockPanel : m_partyPanel;
        if (moved && panel) panel->ShowItem(moved);
        m_owner->PlaySound(kCampPutOffSound, false);
    }
}

void CCampScreen::UpdateTradeAction() {
    if (m_mode == kRepairMode) {
        if (m_workLists[kRepairList]->GetItemCount() > 0) {
            m_actionKey = "camp_item_repair";
            m_acceptEnabled = m_cancelEnabled = true;
            m_cost = CampListCost(m_workLists[kRepairList].get(), *this, 8);
        }
        return;
    }
    const bool spells = m_mode == kSpellTradeMode;
    CParty* buy = m_workLists[spells ? kSpellBuyList : kItemBuyList].get();
    CParty* sell = m_workLists[spells ? kSpellSellList : kItemSellList].get();
    if (buy->GetItemCount() + sell->GetItemCount() > 0) {
        m_actionKey = spells ? "camp_spell_trade" : "camp_item_trade";
        m_acceptEnabled = m_cancelEnabled = true;
        m_cost = CampListCost(buy, *this, spells ? 0 : 4) - CampListCost(sell, *this, spells ? 1 : 5);
    }
}

void CCampScreen::AcceptTrade() {
    switch (m_mode) {
    case kSpellTradeMode:
        if (m_spellStock) MoveAll(*m_spellStock, *m_workLists[kSpellSellList], m_spellStockPanel);
        MoveAll(*m_party, *m_workLists[kSpellBuyList], m_partyPanel);
        break;
    case kItemTradeMode:
        if (m_itemStock) MoveAll(*m_itemStock, *m_workLists[kItemSellList], m_itemStockPanel);
        MoveAll(*m_party, *m_workLists[kItemBuyList], m_partyPanel);
        break;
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
}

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
}
