#include "ui/ConstructionPanels.h"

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

// --- construction ---

namespace {

// The first item of the list that passes the filter, and the n-th one.
template <class Filter> CItem* CampPanelFind(const CParty* list, Filter filter, size_t n = 0) {
    if (!list) return nullptr;
    for (size_t i = 0; i < list->GetItemCount(); ++i) {
        CItem* item = list->GetItem(i);
        if (item && filter(*item) && n-- == 0) return item;
    }
    return nullptr;
}

// Rune and material cells: two columns of four, x 400..600, y 100..500.
void CampPanelPartZones(CSlotPanel& panel) {
    for (int32_t k = 0; k < 8; ++k)
        panel.AddZone()->SetRect(400 + 100 * (k / 4), 100 + 100 * (k % 4), 500 + 100 * (k / 4),
                                 200 + 100 * (k % 4));
}

void CampPanelDrawParts(CSlotScreen* screen, CVisualizator* renderer, const CParty* list,
                        bool (*filter)(const CItem&), int32_t kind) {
    for (size_t k = 0; k < 8; ++k)
        CampPanelDraw(screen, renderer, CampPanelFind(list, filter, k),
                      450 + 100.0f * static_cast<float>(k / 4), 150 + 100.0f * static_cast<float>(k % 4),
                      6.0f, kind);
}

} // namespace

CSpellConstructionPanel::CSpellConstructionPanel(CInterface3D* owner, CSlotScreen* screen)
    : CSlotPanel(owner, screen, CSlotPanel::kSpellConstruction) {}

void CSpellConstructionPanel::Init(CParty* list) {
    m_list = list;
    m_rect = {200, 100, 600, 500};
    RemoveAllZones();
    RemoveAllFigures();
    AddZone()->SetRect(200, 250, 300, 350);
    AddZone()->SetRect(300, 250, 400, 350);
    CampPanelPartZones(*this);
    AddZone()->SetRect(200, 450, 400, 470);
    AddZone()->SetRect(200, 470, 400, 490);
    CampPanelQuadrants(*this, "constrspell");
}

CItem* CSpellConstructionPanel::ItemAt(int32_t x, int32_t y, int32_t& helpCode) {
    helpCode = 0;
    if (!IsVisible()) return nullptr;
    const int32_t zone = ZoneAt(x, y);
    if (zone < 0) return nullptr;
    if (zone == 0) {
        helpCode = kContainerHelp;
        return CampPanelFind(m_list, CSlotScreen::IsSpellContainerItem);
    }
    if (zone == 1) {
        helpCode = kPrototypeHelp;
        return CampPanelFind(m_list, CSlotScreen::IsSpellPrototypeItem);
    }
    if (zone <= 9) {
        helpCode = kRuneHelp;
        return CampPanelFind(m_list, CSlotScreen::IsRuneItem, static_cast<size_t>(zone - 2));
    }
    helpCode = zone == 10 ? 26 : 27;
    return nullptr;
}

bool CSpellConstructionPanel::Draw(CVisualizator* renderer) {
    CInterfaceElement::Draw(renderer);
    CampPanelDraw(m_screen, renderer, CampPanelFind(m_list, CSlotScreen::IsSpellContainerItem), 250, 300,
                  6.0f, m_panelKind);
    CampPanelDraw(m_screen, renderer, CampPanelFind(m_list, CSlotScreen::IsSpellPrototypeItem), 350, 300,
                  6.0f, m_panelKind);
    CampPanelDrawParts(m_screen, renderer, m_list, CSlotScreen::IsRuneItem, m_panelKind);
    return true;
}

CItemConstructionPanel::CItemConstructionPanel(CInterface3D* owner, CSlotScreen* screen)
    : CSlotPanel(owner, screen, CSlotPanel::kItemConstruction) {}

void CItemConstructionPanel::Init(CParty* list) {
    m_list = list;
    m_rect = {200, 100, 600, 500};
    RemoveAllZones();
    RemoveAllFigures();
    AddZone()->SetRect(200, 250, 300, 350);
    AddZone()->SetRect(300, 200, 400, 300);
    AddZone()->SetRect(300, 300, 400, 400);
    CampPanelPartZones(*this);
    CampPanelQuadrants(*this, "constritem");
}

CItem* CItemConstructionPanel::ItemAt(int32_t x, int32_t y, int32_t& helpCode) {
    helpCode = 0;
    if (!IsVisible()) return nullptr;
    const int32_t zone = ZoneAt(x, y);
    if (zone < 0) return nullptr;
    if (zone == 0) {
        helpCode = kItemHelp;
        return CampPanelFind(m_list, CSlotScreen::IsConstructibleItem);
    }
    if (zone == 1) {
        helpCode = kInstructionHelp;
        return CampPanelFind(m_list, CSlotScreen::IsInstructionItem);
    }
    if (zone == 2) {
        helpCode = kSpellHelp;
        return CampPanelFind(m_list, CSlotScreen::IsSpellContainerItem);
    }
    helpCode = kMaterialHelp;
    return CampPanelFind(m_list, CSlotScreen::IsMaterialItem, static_cast<size_t>(zone - 3));
}

bool CItemConstructionPanel::Draw(CVisualizator* renderer) {
    CInterfaceElement::Draw(renderer);
    CampPanelDraw(m_screen, renderer, CampPanelFind(m_list, CSlotScreen::IsConstructibleItem), 250, 300, 6.0f,
                  m_panelKind);
    CampPanelDraw(m_screen, renderer, CampPanelFind(m_list, CSlotScreen::IsInstructionItem), 350, 250, 6.0f,
                  m_panelKind);
    CampPanelDraw(m_screen, renderer, CampPanelFind(m_list, CSlotScreen::IsSpellContainerItem), 350, 350,
                  6.0f, m_panelKind);
    CampPanelDrawParts(m_screen, renderer, m_list, CSlotScreen::IsMaterialItem, m_panelKind);
    return true;
}
