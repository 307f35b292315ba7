#include "ui/CampParts.h"

#include <array>

#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "items/Item.h"
#include "ui/InterfaceElement.h"
#include "ui/InterfaceZone.h"
#include "ui/SlotPanel.h"
#include "ui/SlotScreen.h"
#include "ui/SlotView.h"
#include "ui/TextManager.h"

std::string CampText(std::string_view key) {
    std::string text;
    CTextManager* texts = GetGameFlow().GetTextManager();
    if (texts && texts->GetString(key, text)) return text;
    return std::string(key);
}

void CampPanelQuadrants(CSlotPanel& panel, const char* prefix) {
    static constexpr std::array<std::array<float, 2>, 4> kCorners{
        {{200, 100}, {400, 100}, {200, 300}, {400, 300}}};
    for (size_t i = 0; i < kCorners.size(); ++i) {
        CTexture* texture =
            panel.AddTexture(std::string(prefix) + std::to_string(i + 1), kCampPanelTextureKind);
        CI3DFigure* quad = panel.AddShapeFigure();
        if (!quad) continue;
        const float x = kCorners[i][0], y = kCorners[i][1];
        quad->SetQuad(7.0f, kCampPanelPixelsPerUnit, x, y, x + 200, y + 200, 28, 28, 228, 228);
        quad->m_texture = texture;
    }
}

void CampPanelCellZones(CSlotPanel& panel) {
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column)
            panel.AddZone()->SetRect(200 + 100 * column, 100 + 100 * row, 300 + 100 * column,
                                     200 + 100 * row);
}

CItem* CampPanelListItem(const CParty* list, size_t index) {
    return list && index < list->GetItemCount() ? list->GetItem(index) : nullptr;
}

void CampPanelDraw(CSlotScreen* screen, CVisualizator* renderer, CItem* item, float x, float y, float depth,
                   int32_t kind) {
    if (!screen || !item) return;
    CSlotScreen::SItemDraw draw;
    draw.item = item;
    draw.x = x;
    draw.y = y;
    draw.depth = depth;
    draw.size = 100.0f;
    draw.panelKind = kind;
    screen->DrawItem(renderer, draw);
}

void CampColour(CI3DFigure* figure, float level) {
    if (figure) figure->m_colour[0] = figure->m_colour[1] = figure->m_colour[2] = level;
}

void CampShow(CInterfaceElement* panel, bool shown) {
    if (panel) panel->SetVisible(shown, true);
}

bool CampIsMarkedNew(const CItem& item) {
    const CItemViewState* state = CItemViewState::Of(item);
    return state && state->newMark != 0;
}

bool CampIsWeaponOrArmour(const CItem& item) {
    return item.GetKind() == CItem::kWeapon || item.GetKind() == CItem::kArmor;
}

bool CampIsSpellGood(const CItem& item) {
    return CSlotScreen::IsSpellContainerItem(item) || CSlotScreen::IsSpellPrototypeItem(item) ||
           CSlotScreen::IsRuneItem(item);
}
