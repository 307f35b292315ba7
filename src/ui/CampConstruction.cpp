// The camp's construction modes: spells from a prototype and runes (mode 3), items
// from an instruction and material (mode 5), and taking them apart again.
#include "game/Party.h"
#include "items/Item.h"
#include "ui/CampParts.h"
#include "ui/CampScreen.h"
#include "ui/InfoPanel.h"
#include "ui/Interface3D.h"
#include "ui/SlotPanel.h"

bool CCampScreen::CanDropOnConstruction(CItem* /*item*/, int32_t /*panelKind*/) {
    // What may be built from which parts is not ruled yet: every part is taken.
    return true;
}

void CCampScreen::DropOnConstruction(CItem* item, int32_t panelKind) {
    const bool spells = m_mode == kSpellConstructionMode;
    CParty& list = *m_workLists[spells ? kSpellConstructionList : kItemConstructionList];
    CParty* stock = spells ? m_spellStock : m_itemStock;
    const int32_t stockKind = spells ? CSlotPanel::kSpellStockStrip : CSlotPanel::kItemStockStrip;
    const int32_t listKind = spells ? CSlotPanel::kSpellConstruction : CSlotPanel::kItemConstruction;
    if (panelKind == CSlotPanel::kPartyStrip) {
        if (TransferItem(item, list, *m_party, 0, false, false)) m_owner->PlaySound(kCampPutOnSound, false);
    } else if (panelKind == stockKind && stock) {
        if (TransferItem(item, list, *stock, 0, false, true)) m_owner->PlaySound(kCampPutOnSound, false);
    } else if (panelKind == listKind) {
        ReturnToOwner(list, item, spells);
        m_owner->PlaySound(kCampPutOffSound, false);
    }
}

void CCampScreen::UpdateConstructionAction() {
    // Parts can be put in and taken back; building them is not offered yet.
    const bool spells = m_mode == kSpellConstructionMode;
    const CParty* list = m_workLists[spells ? kSpellConstructionList : kItemConstructionList].get();
    m_cancelEnabled = list->GetItemCount() > 0;
    const int32_t help = kModeHelp[static_cast<size_t>(m_mode)];
    if (m_leftInfo && m_shownHelp != help) {
        m_leftInfo->ShowCampHelp(help);
        m_shownHelp = help;
    }
}

void CCampScreen::AcceptConstruction() {}

void CCampScreen::CancelConstruction() {
    if (m_mode == kSpellConstructionMode)
        ReturnAllToOwners(*m_workLists[kSpellConstructionList], true);
    else
        ReturnAllToOwners(*m_workLists[kItemConstructionList], false);
}
