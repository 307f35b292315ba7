/*
 * Draws the selected hero's equipment and spells as rows of cells and finds the item under the
 * mouse. Init lays out zones for the mouse and figures for the picture; their order matters,
 * because zones and rings are later found by index. Nothing of the hero is kept: each draw or
 * query asks the slot screen for the selected hero and reads the lists afresh, and the panels hold
 * only the index of a selected quick item or spell. Draw first places the rings, then lets the
 * base class draw the figures, then draws the items through the slot screen.
 */
#include "ui/EquipmentPanel.h"

#include <vector>

#include "figures/I3DFigure.h"
#include "game/HeroRecord.h"
#include "items/Item.h"
#include "render/Direct3DDevice.h"
#include "render/Visualizator.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/SlotScreen.h"

namespace {

constexpr float kEquipPixelsPerUnit = 100.0f;
constexpr int32_t kEquipTextureKind = 3;
constexpr const char* kEquipCellTexture = "campslots";
constexpr const char* kEquipChangeSound = "buttons\\camp\\change.wav";
constexpr float kEquipRingDepth = 3.0f;
// A smaller depth lies nearer: the ring at 3 is in front of the doll at 7, the frames at 8 and the
// grid at 16.
constexpr float kEquipFrameDepth = 8.0f, kEquipGridDepth = 16.0f, kEquipDollDepth = 7.0f;

// A hidden selection ring around a cell centre, in the ring colour, without texture.
void EquipAddRing(CInterfaceElement& element, uint32_t colour) {
    CI3DFigure* ring = element.AddShapeFigure();
    if (!ring) return;
    // The ring reaches 40 to each side of its own origin, so setting its position to a cell centre
    // leaves a margin of 10 inside the 100 wide cell.
    ring->SetBorderRing(kEquipRingDepth, kEquipPixelsPerUnit, -40, -40, 40, 40, 5, 0, 0, 256, 256);
    ring->m_texture = nullptr;
    // Splits 0xRRGGBB into parts from 0 to 1: 0xFF8000 gives 1, about 0.5 and 0.
    ring->m_colour[0] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    ring->m_colour[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    ring->m_colour[2] = static_cast<float>(colour & 0xFF) / 255.0f;
    ring->m_visible = 0;
}

// Four cell frames and the cell grid under them over [x0, x0 + 400) of a row.
void EquipAddCellRow(CInterfaceElement& element, float x0, float y0, int32_t tx, int32_t ty, int32_t cells) {
    // With x0 at 400 and four cells, the frames start at 400, 500, 600 and 700. Frames and grid
    // use the same 100 by 100 piece of the texture at tx, ty.
    for (int32_t k = 0; k < cells; ++k)
        if (CI3DFigure* frame = element.AddShapeFigure()) {
            const float x = x0 + 100.0f * static_cast<float>(k);
            frame->SetBorderRing(kEquipFrameDepth, kEquipPixelsPerUnit, x, y0, x + 100, y0 + 100, 15, tx, ty,
                                 tx + 100, ty + 100);
        }
    if (CI3DFigure* grid = element.AddShapeFigure())
        grid->SetGrid(kEquipGridDepth, kEquipPixelsPerUnit, x0, y0, x0 + 100.0f * static_cast<float>(cells),
                      y0 + 100, tx, ty, tx + 100, ty + 100, cells, 1);
}

CTexture* EquipCellTexture(CInterfaceElement& element, CTexture* given) {
    // The old textures are dropped first, so a repeated Init does not pile them up.
    element.RemoveAllTextures();
    if (given) return element.AddTextureObject(given);
    return element.AddTexture(kEquipCellTexture, kEquipTextureKind);
}

void EquipPlaceRing(CI3DFigure* ring, bool visible, float x, float y) {
    if (!ring) return;
    ring->m_visible = visible ? 1 : 0;
    // A hidden ring is not moved, so the position worked out from an index of -1 is never used.
    if (visible) ring->SetScreenPosition(x, y, kEquipRingDepth);
}

template <class TList> int32_t EquipIndexOf(const TList& list, const CItem* item) {
    // Without this test a null item would match the first empty reference in the list. The result
    // -1 stands for no selection and hides the ring.
    if (!item) return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].Get() == item) return static_cast<int32_t>(i);
    return -1;
}

} // namespace

// --- the equipment panel ---

CEquipmentPanel::CEquipmentPanel(CInterface3D* owner, CSlotScreen* screen)
    : CSlotPanel(owner, screen, kEquipment) {}

// Rebuilds the panel from nothing, so it can be called again to change between the plain row and
// the paper doll.
void CEquipmentPanel::Init(bool paperDoll, CTexture* cells) {
    m_paperDoll = paperDoll;
    m_panelKind = kEquipment;
    m_rect = {0, 0, 800, paperDoll ? 500 : 100};
    RemoveAllZones();
    RemoveAllFigures();
    EquipCellTexture(*this, cells);

    // Zones 0 to 7 are the cells of the row from left to right. The armour zones follow in the
    // order of kArmourCentres, and ItemAt turns their number straight into an armour type, so
    // neither order may change alone.
    for (int32_t i = 0; i < 8; ++i) AddZone()->SetRect(100 * i, 0, 100 * i + 100, 100);
    if (paperDoll)
        for (const auto& centre : kArmourCentres)
            AddZone()->SetRect(centre[0] - 50, centre[1] - 50, centre[0] + 50, centre[1] + 50);

    // The two rings are added before the other figures because PlaceRings fetches them by their
    // fixed figure index.
    EquipAddRing(*this, kRingColour);
    EquipAddRing(*this, kRingColour);
    EquipAddCellRow(*this, 0, 0, 14, 14, static_cast<int32_t>(kWeaponCells));
    EquipAddCellRow(*this, 400, 0, 142, 14, static_cast<int32_t>(kQuickCells));
    if (paperDoll) {
        static constexpr std::array<std::array<float, 2>, 4> kDollCorners{
            {{200, 100}, {400, 100}, {200, 300}, {400, 300}}};
        static constexpr std::array<const char*, 4> kDollTextures{"camp1", "camp2", "camp3", "camp4"};
        for (size_t i = 0; i < kDollCorners.size(); ++i) {
            CTexture* texture = AddTexture(kDollTextures[i], kEquipTextureKind);
            CI3DFigure* quad = AddShapeFigure();
            if (!quad) continue;
            const float x = kDollCorners[i][0], y = kDollCorners[i][1];
            // Four squares of 200 make up a picture from 200, 100 to 600, 500. Each takes the
            // texture from 28 to 228, so one texel falls on one interface pixel.
            quad->SetQuad(kEquipDollDepth, kEquipPixelsPerUnit, x, y, x + 200, y + 200, 28, 28, 228, 228);
            quad->m_texture = texture;
        }
    }
    m_selectedQuick = -1;
}

CHeroRecord* CEquipmentPanel::Hero() const {
    return m_screen ? m_screen->GetSelectedHero() : nullptr;
}

// Gives null for a missing hero, an unknown list or an index past the end, so callers may pass the
// number of an empty cell.
CItem* CEquipmentPanel::ListItem(size_t list, size_t index) const {
    CHeroRecord* hero = Hero();
    if (!hero || list >= CHeroRecord::kListCount) return nullptr;
    const auto& items = hero->lists[list];
    return index < items.size() ? items[index].Get() : nullptr;
}

void CEquipmentPanel::SetCurrentWeapon(const CItem* item) {
    // An item that is null or not among the weapons sets the current weapon to -1.
    if (CHeroRecord* hero = Hero()) hero->currentWeapon = EquipIndexOf(hero->Weapons(), item);
}

void CEquipmentPanel::SetSelectedQuickItem(const CItem* item) {
    CHeroRecord* hero = Hero();
    m_selectedQuick = hero ? EquipIndexOf(hero->QuickItems(), item) : -1;
}

// The help code is set as soon as a cell is hit, even when the cell is empty and the result is
// null; 0 means that no cell was hit.
CItem* CEquipmentPanel::ItemAt(int32_t x, int32_t y, int32_t& helpCode) {
    helpCode = 0;
    if (!IsVisible()) return nullptr;
    const int32_t zone = ZoneAt(x, y);
    if (zone < 0) return nullptr;
    if (zone < kFirstQuickZone) {
        helpCode = kWeaponHelp;
        return ListItem(CHeroRecord::kWeapons, static_cast<size_t>(zone));
    }
    if (zone < kFirstArmourZone) {
        helpCode = kQuickHelp;
        // Quick items fill their cells from the right: zone 7 is item 0 and zone 6 is item 1. Draw
        // places them the same way, with item 0 centred at 750.
        return ListItem(CHeroRecord::kQuickItems, static_cast<size_t>(7 - zone));
    }
    if (!m_paperDoll) return nullptr;
    const int32_t type = zone - kFirstArmourZone;
    helpCode = kFirstArmourHelp + type;
    CHeroRecord* hero = Hero();
    if (!hero) return nullptr;
    // Armour is found by its type and not by its place in the list; the first piece of that type
    // is taken.
    for (const auto& held : hero->Armor()) {
        auto* armour = dynamic_cast<CItemArmor*>(held.Get());
        if (armour && armour->GetArmorType() == type) return armour;
    }
    return nullptr;
}

// A right click on a filled weapon cell makes that weapon the current one. A click on any other
// cell changes no weapon, but still refreshes the screen's weapons and counts as handled.
void CEquipmentPanel::OnRButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (!IsVisible() || !m_paperDoll) return;
    const int32_t zone = ZoneAt(x, y);
    if (zone < 0) return;
    CHeroRecord* hero = Hero();
    if (hero && zone < kFirstQuickZone && static_cast<size_t>(zone) < hero->Weapons().size()) {
        if (m_owner) m_owner->PlaySound(kEquipChangeSound, false);
        hero->currentWeapon = zone;
    }
    if (m_screen) m_screen->RefreshHeroWeapons();
    SetHandled(true);
}

// Runs on every Draw, since the hero and the lists may have changed. Indices are checked against
// the present sizes, so one left over from a longer list hides its ring. Weapon 2 puts the ring at
// 250, quick item 1 at 650.
void CEquipmentPanel::PlaceRings() {
    CHeroRecord* hero = Hero();
    const int32_t w = hero ? hero->currentWeapon : -1;
    const bool weaponShown = hero && w >= 0 && static_cast<size_t>(w) < hero->Weapons().size();
    EquipPlaceRing(FigureAt(kWeaponRing), weaponShown, 100.0f * static_cast<float>(w) + 50, 50);
    const int32_t q = m_selectedQuick;
    const bool quickShown = hero && q >= 0 && static_cast<size_t>(q) < hero->QuickItems().size();
    EquipPlaceRing(FigureAt(kQuickRing), quickShown, 750 - 100.0f * static_cast<float>(q), 50);
}

bool CEquipmentPanel::Draw(CVisualizator* renderer) {
    PlaceRings();
    CInterfaceElement::Draw(renderer);
    CHeroRecord* hero = Hero();
    if (!m_screen || !hero) return true;
    CSlotScreen::SItemDraw draw;
    draw.depth = kItemDepth;
    draw.size = 100.0f;
    draw.panelKind = m_panelKind;
    draw.y = 50;
    // Both limits are needed: the list may be shorter than the row, and items beyond the last cell
    // are not drawn.
    for (size_t i = 0; i < hero->Weapons().size() && i < kWeaponCells; ++i) {
        draw.item = hero->Weapons()[i].Get();
        draw.x = 50 + 100.0f * static_cast<float>(i);
        m_screen->DrawItem(renderer, draw);
    }
    for (size_t i = 0; i < hero->QuickItems().size() && i < kQuickCells; ++i) {
        draw.item = hero->QuickItems()[i].Get();
        draw.x = 750 - 100.0f * static_cast<float>(i);
        m_screen->DrawItem(renderer, draw);
    }
    if (!m_paperDoll || hero->Armor().empty()) return true;

    // The armour shows only inside the squares of its cells: everything else is made
    // nearer than any figure in the depth buffer while it is drawn.
    CDXDirect3DDevice* device = renderer ? renderer->GetDevice() : nullptr;
    std::vector<platform::SRect> squares;
    for (const auto& centre : kArmourCentres) {
        platform::SRect square{centre[0] - kArmourClip, centre[1] - kArmourClip, centre[0] + kArmourClip,
                               centre[1] + kArmourClip};
        // The cell squares are in interface coordinates, while the depth buffer is cleared in
        // screen pixels.
        squares.push_back(m_owner ? m_owner->ScaleRectToScreen(square) : square);
    }
    if (device) {
        // What is still batched must be drawn before the depth changes, or it would be tested
        // against the new values. Then 0 shuts the whole buffer and 1 opens the armour squares
        // again.
        device->FlushBatch();
        device->FlushBatch2();
        device->ClearDepth({}, 0.0f);
        device->ClearDepth(squares, 1.0f);
    }
    draw.depth = kArmourDepth;
    for (const auto& held : hero->Armor()) {
        auto* armour = dynamic_cast<CItemArmor*>(held.Get());
        const int32_t type = armour ? armour->GetArmorType() : -1;
        // The type is used as an index into kArmourCentres, so anything outside the cells,
        // including an item that is no armour, is passed over.
        if (type < 0 || static_cast<size_t>(type) >= kArmourCells) continue;
        draw.item = armour;
        draw.x = static_cast<float>(kArmourCentres[static_cast<size_t>(type)][0]);
        draw.y = static_cast<float>(kArmourCentres[static_cast<size_t>(type)][1]);
        m_screen->DrawItem(renderer, draw);
    }
    if (device) {
        // The armour has to leave the batches while the squares still limit it; only then is the
        // whole depth buffer opened again for what is drawn next.
        device->FlushBatch();
        device->FlushBatch2();
        device->ClearDepth({}, 1.0f);
    }
    return true;
}

// --- the spell book panel ---

CSpellBookPanel::CSpellBookPanel(CInterface3D* owner, CSlotScreen* screen)
    : CSlotPanel(owner, screen, kEquipment) {}

// Lays out a single row at the top or bottom position. The chosen y is kept in m_top, from which
// PlaceRing and Draw take their cell centres, so zones, ring and items stay on one line.
void CSpellBookPanel::Init(bool top, CTexture* cells) {
    m_top = top ? kTopY : kBottomY;
    m_panelKind = kEquipment;
    const int32_t y = m_top;
    const auto fy = static_cast<float>(y);
    m_rect = {0, y, 800, y + 100};
    RemoveAllZones();
    RemoveAllFigures();
    EquipCellTexture(*this, cells);
    for (int32_t i = 0; i < 8; ++i) AddZone()->SetRect(100 * i, y, 100 * i + 100, y + 100);
    // Comes before the grid because PlaceRing finds it by its figure index.
    EquipAddRing(*this, CEquipmentPanel::kRingColour);
    if (CI3DFigure* grid = AddShapeFigure())
        grid->SetGrid(kEquipGridDepth, kEquipPixelsPerUnit, 0, fy, 800, fy + 100, 14, 142, 114, 242,
                      static_cast<int32_t>(kSpellCells), 1);
    m_selectedSpell = -1;
}

CHeroRecord* CSpellBookPanel::Hero() const {
    return m_screen ? m_screen->GetSelectedHero() : nullptr;
}

void CSpellBookPanel::SetSelectedSpell(const CItem* item) {
    CHeroRecord* hero = Hero();
    // A null item, one that is not in the spell list or a missing hero all give -1, which hides
    // the ring.
    m_selectedSpell = hero ? EquipIndexOf(hero->Spells(), item) : -1;
}

CItem* CSpellBookPanel::ItemAt(int32_t x, int32_t y, int32_t& helpCode) {
    helpCode = 0;
    if (!IsVisible()) return nullptr;
    const int32_t zone = ZoneAt(x, y);
    if (zone < 0) return nullptr;
    // Set before the hero is looked at, so empty cells give the spell help too.
    helpCode = kSpellHelp;
    CHeroRecord* hero = Hero();
    // Spells run from left to right, so the zone number is the index in the list, unlike the quick
    // items of the other panel.
    if (!hero || static_cast<size_t>(zone) >= hero->Spells().size()) return nullptr;
    return hero->Spells()[static_cast<size_t>(zone)].Get();
}

// The index is checked again on every Draw, so a selection that no longer fits the hero's list
// shows no ring. Spell 3 puts it at x 350.
void CSpellBookPanel::PlaceRing() {
    CHeroRecord* hero = Hero();
    const int32_t s = m_selectedSpell;
    const bool shown = hero && s >= 0 && static_cast<size_t>(s) < hero->Spells().size();
    EquipPlaceRing(FigureAt(kSelectionRing), shown, 100.0f * static_cast<float>(s) + 50,
                   static_cast<float>(m_top + 50));
}

bool CSpellBookPanel::Draw(CVisualizator* renderer) {
    // Has to come before the base class draws the figures, or the ring would lag one frame behind
    // the selection.
    PlaceRing();
    CInterfaceElement::Draw(renderer);
    CHeroRecord* hero = Hero();
    if (!m_screen || !hero) return true;
    CSlotScreen::SItemDraw draw;
    draw.depth = kItemDepth;
    draw.size = 100.0f;
    draw.panelKind = m_panelKind;
    draw.y = static_cast<float>(m_top + 50);
    for (size_t i = 0; i < hero->Spells().size() && i < kSpellCells; ++i) {
        draw.item = hero->Spells()[i].Get();
        draw.x = 100.0f * static_cast<float>(i) + 50;
        m_screen->DrawItem(renderer, draw);
    }
    return true;
}
