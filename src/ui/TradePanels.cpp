/*
 * Draws and hit-tests the trade and repair panels, each a grid of four by four item cells. Init
 * builds the zones, cell pictures, frames and text surface through shared helpers and must run
 * before the panel is drawn. Draw reads the lists afresh, draws the items between TradeClipBegin
 * and TradeClipEnd, then refreshes the count and price texts, which are rewritten only when they
 * have changed. ItemAt uses the same cell order, so a hit finds the item drawn there.
 */
#include "ui/TradePanels.h"

#include <array>
#include <span>
#include <string>

#include "figures/I3DFigure.h"
#include "game/Party.h"
#include "items/Item.h"
#include "render/Direct3DDevice.h"
#include "render/Visualizator.h"
#include "ui/CampParts.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/SlotScreen.h"

namespace {

// The panel is 400 by 400, which gives sixteen cells of 100 by 100; the constants 100, 250, 150
// and 350 in the code below depend on this.
constexpr platform::SRect kTradePanelRect{200, 100, 600, 500};
// Per row of cells: the depth of the cell picture, of its frame, and of the items in it.
// Nearer rows lie in front, so an item stands between its cell and the cell's frame.
constexpr std::array<float, 4> kTradeCellDepths{64, 32, 16, 8};
constexpr std::array<float, 4> kTradeFrameDepths{32, 16, 8, 4};
// Each value must lie between the cell and frame depths of its row: in row 0 the cell is at 64,
// the items at 48 and the frame at 32.
constexpr std::array<float, 4> kTradeItemDepths{48, 24, 12, 6};
constexpr float kTradeFrameBorder = 15;
constexpr int32_t kTradeTextFont = 1;
constexpr uint32_t kTradeTextColour = 0xA7D7E4;

// Zones 0..15 row by row; for each cell its picture and its frame, cut from the
// quadrant's texture ("<prefix>1" upper left .. "<prefix>4" lower right).
void TradeLayout(CSlotPanel& panel, const char* prefix) {
    // What an earlier Init left is removed first, so a repeated Init does not pile a second set of
    // cells on the old one.
    panel.SetRect(kTradePanelRect);
    panel.RemoveAllZones();
    panel.RemoveAllFigures();
    panel.RemoveAllTextures();
    CampPanelCellZones(panel);
    std::array<CTexture*, 4> textures{};
    for (size_t q = 0; q < textures.size(); ++q)
        textures[q] = panel.AddTexture(std::string(prefix) + std::to_string(q + 1), kCampPanelTextureKind);
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column) {
            // Each texture covers two by two cells. Example: row 3, column 1 gives 3 / 2 * 2 + 1 /
            // 2 = 2, the texture "<prefix>3" at the lower left, and the cell is cut from it at
            // (128, 128).
            CTexture* texture = textures[static_cast<size_t>(row / 2 * 2 + column / 2)];
            const int32_t tx = column % 2 == 0 ? 28 : 128, ty = row % 2 == 0 ? 28 : 128;
            const auto x = static_cast<float>(kTradePanelRect.left + 100 * column);
            const auto y = static_cast<float>(kTradePanelRect.top + 100 * row);
            const auto r = static_cast<size_t>(row);
            if (CI3DFigure* cell = panel.AddShapeFigure()) {
                cell->SetQuad(kTradeCellDepths[r], kCampPanelPixelsPerUnit, x, y, x + 100, y + 100, tx, ty,
                              tx + 100, ty + 100);
                cell->m_texture = texture;
            }
            if (CI3DFigure* frame = panel.AddShapeFigure()) {
                frame->SetBorderRing(kTradeFrameDepths[r], kCampPanelPixelsPerUnit, x, y, x + 100, y + 100,
                                     kTradeFrameBorder, tx, ty, tx + 100, ty + 100);
                frame->m_texture = texture;
            }
        }
}

// The old surface is removed here, so the caller must replace its stored pointer with the result.
// That is null without an owner, which TradeWriteTexts accepts.
CInterfaceSurface* TradeTextSurface(CSlotPanel& panel, CInterface3D* owner) {
    panel.RemoveAllSurfaces();
    if (!owner) return nullptr;
    return panel.AddSurface(CInterfaceSurface::ConstructFromRect(
        *owner, kTradePanelRect, CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent));
}

// Items show only inside the panel: the rest of the view is made nearer than any
// figure in the depth buffer while they are drawn.
CDXDirect3DDevice* TradeClipBegin(CInterface3D* owner, CVisualizator* renderer) {
    CDXDirect3DDevice* device = renderer ? renderer->GetDevice() : nullptr;
    if (!device) return nullptr;
    const platform::SRect panel = owner ? owner->ScaleRectToScreen(kTradePanelRect) : kTradePanelRect;
    // Figures still waiting in the batches are drawn now, while the depth buffer they were meant
    // for is intact.
    device->FlushBatch();
    device->FlushBatch2();
    // Depth 0 over the whole view blocks the items everywhere; the second clear reopens only the
    // panel's rectangle. The order matters, as the reverse would close the panel as well.
    device->ClearDepth({}, 0.0f);
    device->ClearDepth(std::span<const platform::SRect>(&panel, 1), 1.0f);
    return device;
}

void TradeClipEnd(CDXDirect3DDevice* device) {
    if (!device) return;
    // The items must leave the batches before the depth is reset, or they would be drawn without
    // the clipping.
    device->FlushBatch();
    device->FlushBatch2();
    device->ClearDepth({}, 1.0f);
}

// The count of a stack of two or more, right-aligned in the top strip of cell
// (column, row), and the price centred in its bottom strip unless there is none.
void TradeCellTexts(std::vector<STradeCellText>& texts, const CItem& item, int32_t column, int32_t row,
                    const int32_t* price) {
    // Coordinates are relative to the text surface, which starts at the panel's corner. Example:
    // column 2, row 1 puts the count in (215, 115) to (285, 135) and the price in (215, 165) to
    // (285, 185). A price of 0 is still written; only a null pointer leaves it out.
    const int32_t x = 100 * column, y = 100 * row;
    if (item.count >= 2)
        texts.push_back({std::to_string(item.count), {x + 15, y + 15, x + 85, y + 35}, kCampPanelRight});
    if (price) texts.push_back({std::to_string(*price), {x + 15, y + 65, x + 85, y + 85}, kCampPanelCentred});
}

// Writes the texts on the surface when they differ from what it shows.
void TradeWriteTexts(CInterfaceSurface* surface, std::vector<STradeCellText>& shown, bool& drawn,
                     std::vector<STradeCellText> texts) {
    // Without a surface drawn stays false, so the comparison cannot skip a later call that does
    // have one.
    if (drawn && texts == shown) return;
    shown = std::move(texts);
    drawn = surface != nullptr;
    if (!surface) return;
    surface->Clear();
    for (const STradeCellText& text : shown)
        surface->DrawText(text.text, text.rect, kTradeTextFont, kTradeTextColour, text.format, true);
}

} // namespace

// --- trade ---

CTradePanel::CTradePanel(CInterface3D* owner, CSlotScreen* screen, int32_t panelKind)
    : CSlotPanel(owner, screen, panelKind) {}

void CTradePanel::Init(CParty* upper, CParty* lower, bool spells, bool noPrices) {
    m_upper = upper;
    m_lower = lower;
    m_spells = spells;
    m_noPrices = noPrices;
    // These two values are handed to the screen's GetPrice as the price kind for the upper and
    // lower list.
    m_upperPrice = spells ? 0 : 4;
    m_lowerPrice = spells ? 1 : 5;
    TradeLayout(*this, "trade");
    m_surface = TradeTextSurface(*this, m_owner);
    m_texts.clear();
    // The new surface shows nothing yet, so the next RedrawTexts has to write even if the texts
    // are the same as before.
    m_textsDrawn = false;
}

// The help code depends on the cell alone, so it is set for an empty cell too, where the result is
// null. The noPrices choice takes precedence over spells.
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
    // The remainder turns a zone of the lower half into an index in its own list: with eight cells
    // per list, zone 10 is index 2 of the lower one.
    return CampPanelListItem(upper ? m_upper : m_lower, static_cast<size_t>(zone) % kListCells);
}

bool CTradePanel::Draw(CVisualizator* renderer) {
    CInterfaceElement::Draw(renderer);
    CDXDirect3DDevice* device = TradeClipBegin(m_owner, renderer);
    for (size_t i = 0; i < kListCells; ++i) {
        // 250 is the centre of the first column. Example: i = 5 gives x = 350 and row 1, so the
        // upper item is at y = 250 with depth 24 and the lower one at y = 450 with depth 6.
        const float x = 250 + 100.0f * static_cast<float>(i % 4);
        const size_t row = i / 4;
        CampPanelDraw(m_screen, renderer, CampPanelListItem(m_upper, i), x,
                      150 + 100.0f * static_cast<float>(row), kTradeItemDepths[row], m_panelKind);
        CampPanelDraw(m_screen, renderer, CampPanelListItem(m_lower, i), x,
                      350 + 100.0f * static_cast<float>(row), kTradeItemDepths[2 + row], m_panelKind);
    }
    TradeClipEnd(device);
    RedrawTexts();
    return true;
}

void CTradePanel::RedrawTexts() {
    std::vector<STradeCellText> texts;
    const auto list = [&](const CParty* party, int32_t firstRow, int32_t priceKind) {
        for (size_t i = 0; i < kListCells; ++i) {
            CItem* item = CampPanelListItem(party, i);
            // The lists are read as having no gaps: the first cell without an item ends the texts
            // for that list.
            if (!item) break;
            int32_t price = 0;
            if (!m_noPrices && m_screen) price = m_screen->GetPrice(item, priceKind);
            TradeCellTexts(texts, *item, static_cast<int32_t>(i % 4), firstRow + static_cast<int32_t>(i / 4),
                           m_noPrices ? nullptr : &price);
        }
    };
    list(m_upper, 0, m_upperPrice);
    // The lower list starts at row 2, matching the 350 and the depth index 2 + row in Draw.
    list(m_lower, 2, m_lowerPrice);
    TradeWriteTexts(m_surface, m_texts, m_textsDrawn, std::move(texts));
}

// --- repair ---

CRepairPanel::CRepairPanel(CInterface3D* owner, CSlotScreen* screen)
    : CSlotPanel(owner, screen, CSlotPanel::kRepair) {}

void CRepairPanel::Init(CParty* list) {
    m_list = list;
    TradeLayout(*this, "repair");
    m_surface = TradeTextSurface(*this, m_owner);
    m_texts.clear();
    m_textsDrawn = false;
}

CItem* CRepairPanel::ItemAt(int32_t x, int32_t y, int32_t& helpCode) {
    helpCode = 0;
    if (!IsVisible()) return nullptr;
    const int32_t zone = ZoneAt(x, y);
    if (zone < 0) return nullptr;
    helpCode = kRepairHelp;
    // One list fills the whole grid, so the zone number is already the item's index.
    return CampPanelListItem(m_list, static_cast<size_t>(zone));
}

bool CRepairPanel::Draw(CVisualizator* renderer) {
    CInterfaceElement::Draw(renderer);
    CDXDirect3DDevice* device = TradeClipBegin(m_owner, renderer);
    // kCells must not exceed 16, as i / 4 indexes the four row depths. Example: i = 6 is drawn at
    // (450, 250) with depth 24.
    for (size_t i = 0; i < kCells; ++i)
        CampPanelDraw(m_screen, renderer, CampPanelListItem(m_list, i),
                      250 + 100.0f * static_cast<float>(i % 4), 150 + 100.0f * static_cast<float>(i / 4),
                      kTradeItemDepths[i / 4], m_panelKind);
    TradeClipEnd(device);
    RedrawTexts();
    return true;
}

void CRepairPanel::RedrawTexts() {
    std::vector<STradeCellText> texts;
    for (size_t i = 0; i < kCells; ++i) {
        CItem* item = CampPanelListItem(m_list, i);
        if (!item) break;
        // Without a screen the price is 0 and is still written, since this panel has no mode that
        // hides prices.
        const int32_t price = m_screen ? m_screen->GetPrice(item, 8) : 0;
        TradeCellTexts(texts, *item, static_cast<int32_t>(i % 4), static_cast<int32_t>(i / 4), &price);
    }
    TradeWriteTexts(m_surface, m_texts, m_textsDrawn, std::move(texts));
}
