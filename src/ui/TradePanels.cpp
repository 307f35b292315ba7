#include "ui/TradePanels.h"

#include <algorithm>
#include <cmath>

#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "ui/CampParts.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/SlotScreen.h"
#include "ui/TextManager.h"

// --- trade ---

CTradePanel::CTradePanel(CInterface3D* owner, CSlotScreen* screen, int32_t panelKind)
    : CSlotPanel(owner, screen, panelKind) {}

void CTradePanel::Init(CParty* upper, CParty* lower, bool spells, bool noPrices) {
    m_upper = upper;
    m_lower = lower;
    m_spells = spells;
    m_noPrices = noPrices;
    m_upperPrice = spells ? 0 : 4;
    m_lowerPrice = spells ? 1 : 5;
    m_rect = {200, 100, 600, 500};
    RemoveAllZones();
    RemoveAllFigures();
    CampPanelCellZones(*this);
    CampPanelQuadrants(*this, "trade");
}

CItem* CTradePanel::ItemAt(int32_t x, int32_t y, int32_t& helpCode) {
    helpCode = 0;
    if (!IsVisible()) return nullptr;
    const int32_t zone = ZoneAt(x, y);
    if (zone < 0) return nullptr;
    const bool upper = static_cast<size_t>(zone) < kListCells;
    if (m_noPrices)
        helpCode = upper ? kOtherOfferHelp : kOwnOfferHelp;
    else if (m_spells)
        helpCode = upper ? kSpellBuyHelp : kSpellSellHelp;
    else
        helpCode = upper ? kItemBuyHelp : kItemSellHelp;
    return CampPanelListItem(upper ? m_upper : m_lower, static_cast<size_t>(zone) % kListCells);
}

bool CTradePanel::Draw(CVisualizator* renderer) {
    CInterfaceElement::Draw(renderer);
    for (size_t i = 0; i < kListCells; ++i) {
        const float x = 250 + 100.0f * static_cast<float>(i % 4);
        const float row = static_cast<float>(i / 4);
        CampPanelDraw(m_screen, renderer, CampPanelListItem(m_upper, i), x, 150 + 100 * row,
                      i < 4 ? 48.0f : 24.0f, m_panelKind);
        CampPanelDraw(m_screen, renderer, CampPanelListItem(m_lower, i), x, 350 + 100 * row,
                      i < 4 ? 12.0f : 6.0f, m_panelKind);
    }
    return true;
}

// --- repair ---

CRepairPanel::CRepairPanel(CInterface3D* owner, CSlotScreen* screen)
    : CSlotPanel(owner, screen, CSlotPanel::kRepair) {}

void CRepairPanel::Init(CParty* list) {
    m_list = list;
    m_rect = {200, 100, 600, 500};
    RemoveAllZones();
    RemoveAllFigures();
    CampPanelCellZones(*this);
    CampPanelQuadrants(*this, "repair");
}

CItem* CRepairPanel::ItemAt(int32_t x, int32_t y, int32_t& helpCode) {
    helpCode = 0;
    if (!IsVisible()) return nullptr;
    const int32_t zone = ZoneAt(x, y);
    if (zone < 0) return nullptr;
    helpCode = kRepairHelp;
    return CampPanelListItem(m_list, static_cast<size_t>(zone));
}

bool CRepairPanel::Draw(CVisualizator* renderer) {
    CInterfaceElement::Draw(renderer);
    for (size_t i = 0; i < kCells; ++i) {
        const float depth = 6.0f * static_cast<float>(1 << (3 - i / 4));
        CampPanelDraw(m_screen, renderer, CampPanelListItem(m_list, i),
                      250 + 100.0f * static_cast<float>(i % 4), 150 + 100.0f * static_cast<float>(i / 4),
                      depth, m_panelKind);
    }
    return true;
}
