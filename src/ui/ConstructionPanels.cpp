/*
 * Lays out, hit-tests and draws the two panels where spells and items are put together from the
 * parts in a CParty list. The place of a part is not stored: drawing, hit tests and the pulse
 * filter the list afresh, and the n-th match belongs to the n-th cell, so zones, draw centres and
 * pulse cells must keep the same order. Init supplies the list, the zones and the ring figure, so
 * it comes before drawing. Draw then advances the pulse clock, paints background and parts, and
 * finishes with the ring over the cells GetPulseCells picks. The lookups from item to database
 * record feed the requirement texts and the number of material cells to mark.
 */
#include "ui/ConstructionPanels.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "render/Direct3DDevice.h"
#include "render/Visualizator.h"
#include "ui/CampParts.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/SlotScreen.h"

// --- construction ---

namespace {

constexpr float kConstructionItemDepth = 6.0f;
constexpr float kConstructionRingDepth = 3.0f;
constexpr uint32_t kConstructionRingColour = 0x96ffffff;

// Null for an item of another kind, so the lookups below must test the result before they read
// taughtIndex or subtype.
const CItemLoot* ConstructionLoot(const CItem& item) {
    return item.GetKind() == CItem::kLoot ? dynamic_cast<const CItemLoot*>(&item) : nullptr;
}

// The first item of the list that passes the filter, and the n-th one.
template <class Filter> CItem* CampPanelFind(const CParty* list, Filter filter, size_t n = 0) {
    if (!list) return nullptr;
    for (size_t i = 0; i < list->GetItemCount(); ++i) {
        CItem* item = list->GetItem(i);
        // The order of the tests matters: n drops only for an item that passes the filter, so it
        // counts matches still to skip, not list positions. With n = 2 the third match is
        // returned; with fewer matches the loop runs out and the result is null.
        if (item && filter(*item) && n-- == 0) return item;
    }
    return nullptr;
}

// Counts matches the way CampPanelFind numbers them, so the count is also the index of the first
// empty cell.
template <class Filter> size_t CampPanelCount(const CParty* list, Filter filter) {
    size_t count = 0;
    if (list)
        for (size_t i = 0; i < list->GetItemCount(); ++i)
            if (const CItem* item = list->GetItem(i); item && filter(*item)) ++count;
    return count;
}

// Centre of rune or material cell k: two columns of four, x 400..600, y 100..500.
float CampPartX(size_t k) {
    // The integer division must happen before the cast, or cells would drift sideways within a
    // column. Cell 5 gives column 1 and row 1, centre (550, 250).
    return 450 + 100.0f * static_cast<float>(k / 4);
}
float CampPartY(size_t k) {
    return 150 + 100.0f * static_cast<float>(k % 4);
}

// Adds the eight cells in the order of CampPartX and CampPartY, so a zone's number less that of
// the first part zone is the index of the part. Cell 5 becomes (500, 200)-(600, 300), around the
// centre (550, 250).
void CampPanelPartZones(CSlotPanel& panel) {
    for (int32_t k = 0; k < 8; ++k)
        panel.AddZone()->SetRect(400 + 100 * (k / 4), 100 + 100 * (k % 4), 500 + 100 * (k / 4),
                                 200 + 100 * (k % 4));
}

// Each cell searches the list from its start for its own match, so taking a part out moves the
// later ones up a cell at the next draw. Cells past the last part pass null to CampPanelDraw.
void CampPanelDrawParts(CSlotScreen* screen, CVisualizator* renderer, const CParty* list,
                        bool (*filter)(const CItem&), int32_t kind) {
    for (size_t k = 0; k < 8; ++k)
        CampPanelDraw(screen, renderer, CampPanelFind(list, filter, k), CampPartX(k), CampPartY(k),
                      kConstructionItemDepth, kind);
}

// The ring both panels pulse with: quad 4, after the four background quads.
void CampPanelAddRing(CSlotPanel& panel) {
    // Must follow CampPanelQuadrants in Init, because Draw fetches the ring by its fixed index
    // kRingFigure.
    CI3DFigure* ring = panel.AddShapeFigure();
    if (!ring) return;
    ring->SetBorderRing(kConstructionRingDepth, kCampPanelPixelsPerUnit, -40, -40, 40, 40, 5, 0, 0, 256, 256);
    ring->m_texture = nullptr;
    ring->SetColourArgb(kConstructionRingColour);
    // Hidden at rest; CampPanelPulse shows it for its own draws and sets the colour for each cell,
    // replacing the one given here.
    ring->m_visible = 0;
}

// The ring drawn once on each cell in its colour there, and hidden again.
void CampPanelPulse(CI3DFigure* ring, CVisualizator* renderer,
                    const std::vector<SConstructionPulse::SCell>& cells) {
    // One figure serves all the cells: it is moved, recoloured and drawn once per cell. An empty
    // cell list draws nothing and leaves the ring hidden.
    if (!ring || !renderer) return;
    for (const SConstructionPulse::SCell& cell : cells) {
        ring->m_visible = 1;
        ring->SetColourArgb(cell.colour);
        ring->SetScreenPosition(cell.x, cell.y, kConstructionRingDepth);
        ring->Draw(renderer);
    }
    ring->m_visible = 0;
}

} // namespace

const CSpellPrototype* ConstructionSpellPrototype(const CItem& item) {
    const CItemLoot* loot = ConstructionLoot(item);
    // A negative index has to be refused before the cast, which would turn it into a huge unsigned
    // number.
    if (!loot || !CSlotScreen::IsSpellPrototypeItem(item) || loot->taughtIndex < 0) return nullptr;
    return GetSpellDatabase().GetPrototype(static_cast<size_t>(loot->taughtIndex));
}

const CSpellRune* ConstructionRune(const CItem& item) {
    const CItemLoot* loot = ConstructionLoot(item);
    if (!loot || !CSlotScreen::IsRuneItem(item) || loot->taughtIndex < 0) return nullptr;
    // Rune numbers lie one above the item's index, unlike those of spell prototypes: taughtIndex 0
    // asks for rune 1.
    return GetSpellDatabase().GetRune(static_cast<size_t>(loot->taughtIndex) + 1);
}

const CItemPrototype* ConstructionItemPrototype(const CItem& item) {
    const CItemLoot* loot = ConstructionLoot(item);
    if (!loot || !CSlotScreen::IsInstructionItem(item) || loot->taughtIndex < 0) return nullptr;
    const CItemDatabase& database = GetItemDatabase();
    const auto index = static_cast<size_t>(loot->taughtIndex);
    // The subtype chooses the table and taughtIndex the row in it, so the same index means
    // different records for different subtypes.
    switch (loot->subtype) {
    case 0:
        return database.GetWeapon(index);
    case 1:
        return database.GetArmor(index);
    case 2:
        return database.GetQuickItem(index);
    default:
        return nullptr;
    }
}

const CItemMaterial* ConstructionMaterial(const CItem& item) {
    if (!CSlotScreen::IsMaterialItem(item)) return nullptr;
    return GetItemDatabase().GetMaterial(item.GetMaterialNumber());
}

SSpellParts CollectSpellParts(const CParty* list) {
    SSpellParts parts;
    if (!list) return parts;
    for (size_t i = 0; i < list->GetItemCount(); ++i) {
        const CItem* item = list->GetItem(i);
        if (!item) continue;
        if (CSlotScreen::IsSpellContainerItem(*item)) parts.container = true;
        if (const CSpellPrototype* prototype = ConstructionSpellPrototype(*item)) parts.prototype = prototype;
        if (const CSpellRune* rune = ConstructionRune(*item)) parts.runes.push_back(rune);
    }
    // Totals are made after the whole list has been read, so a rune may stand before the
    // prototype. A prototype of skill 10 with runes of 5 and 7 gives 22; without a prototype the
    // runes are summed alone, from 0.
    if (parts.prototype) {
        parts.skill = parts.prototype->skill;
        parts.mana = parts.prototype->mana;
    }
    for (const CSpellRune* rune : parts.runes) {
        parts.skill += rune->skill;
        parts.mana += rune->mana;
    }
    return parts;
}

// Runs between 0 and 1 and starts at 1 for clock 0, so a freshly initialised panel begins at the
// strongest colour. A full swing takes 2 pi / 5, about 1.26 seconds.
float SConstructionPulse::Phase(float clock) {
    return (std::cos(kRate * clock) + 1.0f) / 2.0f;
}

// For t from 0 to 1 this runs from 130 to 240, so the ring never fades out entirely. The clamp
// matters only for t outside that range, where the cast to eight bits would otherwise wrap.
uint8_t SConstructionPulse::Alpha(float t) {
    return static_cast<uint8_t>(std::lrint(std::clamp(130.0f + 110.0f * t, 0.0f, 255.0f)));
}

namespace {

// Components are clamped before the conversion so that none can spill into its neighbour's byte.
// The alpha is widened to 32 unsigned bits before the shift, as a promoted int would be shifted
// into its sign bit.
uint32_t CampPulseArgb(float t, float r, float g, float b) {
    const auto component = [](float value) {
        return static_cast<uint32_t>(std::lrint(std::clamp(value, 0.0f, 255.0f)));
    };
    return static_cast<uint32_t>(SConstructionPulse::Alpha(t)) << 24 | component(r) << 16 |
           component(g) << 8 | component(b);
}

} // namespace

// t = 1 gives 0xF0A0A000. At t = 0 it is the grey 0x82505050, the same as Blue(0), so both colours
// swing out from one grey.
uint32_t SConstructionPulse::Yellow(float t) {
    return CampPulseArgb(t, 80 + 80 * t, 80 + 80 * t, 80 - 80 * t);
}

uint32_t SConstructionPulse::Blue(float t) {
    return CampPulseArgb(t, 80 - 80 * t, 80 - 80 * t, 80 + 80 * t);
}

// --- the spell construction panel ---

CSpellConstructionPanel::CSpellConstructionPanel(CInterface3D* owner, CSlotScreen* screen)
    : CSlotPanel(owner, screen, CSlotPanel::kSpellConstruction) {}

// Can be called again for another list, as the old zones, figures and surfaces are removed first.
// The list is borrowed, not owned, and must outlive its use here. The order of AddZone calls sets
// the numbers ItemAt relies on: 0 container, 1 prototype, 2 to 9 runes, 10 skill, 11 mana.
void CSpellConstructionPanel::Init(CParty* list) {
    m_list = list;
    m_rect = {200, 100, 600, 500};
    RemoveAllZones();
    RemoveAllFigures();
    RemoveAllSurfaces();
    AddZone()->SetRect(200, 250, 300, 350);
    AddZone()->SetRect(300, 250, 400, 350);
    CampPanelPartZones(*this);
    AddZone()->SetRect(200, 450, 400, 470);
    AddZone()->SetRect(200, 470, 400, 490);
    CampPanelQuadrants(*this, "constrspell");
    CampPanelAddRing(*this);
    // The surface spans both text zones, so the line drawn at its top lies over the skill zone and
    // the one 20 units lower over the mana zone.
    m_texts = m_owner ? AddSurface(CInterfaceSurface::ConstructFromRect(*m_owner, {200, 450, 400, 490},
                                                                        CInterfaceSurface::kOverlay))
                      : nullptr;
    m_labels[0] = CampText("infoitem_35");
    m_labels[1] = CampText("infoitem_36");
    // The new surface has no text yet, so the next UpdateTexts must write even if the lines equal
    // the remembered ones.
    m_written = false;
    m_clock = 0;
}

// The help code tells which cell was hit even when that cell is empty, so a null result with a
// nonzero code means an empty cell or a text line. Outside the zones, or while the panel is
// hidden, both are null and 0.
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
        // Zone 5 is the fourth rune cell and looks up match 3, the one drawn at (450, 450).
        return CampPanelFind(m_list, CSlotScreen::IsRuneItem, static_cast<size_t>(zone - 2));
    }
    helpCode = zone == 10 ? kSkillHelp : kManaHelp;
    return nullptr;
}

// Without a prototype the lines are the bare labels. With one, each shows the best caster's value
// for the prototype's school and, in brackets, the value the spell needs.
void CSpellConstructionPanel::UpdateTexts() {
    const SSpellParts parts = CollectSpellParts(m_list);
    std::string lines[2] = {m_labels[0], m_labels[1]};
    if (parts.prototype) {
        int32_t skill = 0, mana = 0;
        if (m_screen) m_screen->GetBestCaster(parts.prototype->skillSchool, skill, mana);
        // Runes can raise the mana shown but not bring it below the prototype's own: 12.5 with a
        // rune of -4 sums to 8.5, yet 12 is shown after the maximum and the cut to a whole number.
        // The skill has no such floor.
        const auto needed = static_cast<int32_t>(std::trunc(std::max(parts.mana, parts.prototype->mana)));
        lines[0] = FormatChecked("%s %d (%d)", {m_labels[0], skill, parts.skill});
        lines[1] = FormatChecked("%s %d (%d)", {m_labels[1], mana, needed});
    }
    // Runs at each draw, so the surface is cleared and redrawn only when a line differs from what
    // was last written.
    if (m_written && lines[0] == m_lines[0] && lines[1] == m_lines[1]) return;
    m_lines[0] = lines[0];
    m_lines[1] = lines[1];
    m_written = true;
    if (!m_texts) return;
    m_texts->Clear();
    m_texts->DrawText(m_lines[0], {10, 0, 200, 20}, kFont, kTextColour, 0, true);
    m_texts->DrawText(m_lines[1], {10, 20, 200, 40}, kFont, kTextColour, 0, true);
}

std::vector<SConstructionPulse::SCell> CSpellConstructionPanel::GetPulseCells() const {
    std::vector<SConstructionPulse::SCell> cells;
    if (CampPanelFind(m_list, CSlotScreen::IsSpellContainerItem)) return cells;
    const float t = SConstructionPulse::Phase(m_clock);
    // With a prototype present all eight rune cells pulse, including those already filled, since a
    // spell has no fixed number of runes here.
    if (CampPanelFind(m_list, CSlotScreen::IsSpellPrototypeItem)) {
        for (size_t k = 0; k < 8; ++k)
            cells.push_back({CampPartX(k), CampPartY(k), SConstructionPulse::Blue(t)});
    } else {
        cells.push_back({250, 300, SConstructionPulse::Yellow(t)});
        cells.push_back({350, 300, SConstructionPulse::Yellow(t)});
    }
    return cells;
}

// The texts are brought up to date before the element draws, so a changed part list shows in the
// same frame. The ring comes last, after the parts it surrounds.
bool CSpellConstructionPanel::Draw(CVisualizator* renderer) {
    m_clock += GetFrameSeconds();
    UpdateTexts();
    CInterfaceElement::Draw(renderer);
    CampPanelDraw(m_screen, renderer, CampPanelFind(m_list, CSlotScreen::IsSpellContainerItem), 250, 300,
                  kConstructionItemDepth, m_panelKind);
    CampPanelDraw(m_screen, renderer, CampPanelFind(m_list, CSlotScreen::IsSpellPrototypeItem), 350, 300,
                  kConstructionItemDepth, m_panelKind);
    CampPanelDrawParts(m_screen, renderer, m_list, CSlotScreen::IsRuneItem, m_panelKind);
    CampPanelPulse(FigureAt(static_cast<int32_t>(kRingFigure)), renderer, GetPulseCells());
    return true;
}

// --- the item construction panel ---

CItemConstructionPanel::CItemConstructionPanel(CInterface3D* owner, CSlotScreen* screen)
    : CSlotPanel(owner, screen, CSlotPanel::kItemConstruction) {}

// Zone order is again what ItemAt decodes: 0 item, 1 instruction, 2 spell container, 3 to 10
// materials. The part cells therefore start at 3 here, not at 2 as in the spell panel.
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
    CampPanelAddRing(*this);
    m_clock = 0;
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
    // Zones 3 to 10 map to materials 0 to 7; a zone added before them in Init would have to change
    // this offset.
    return CampPanelFind(m_list, CSlotScreen::IsMaterialItem, static_cast<size_t>(zone - 3));
}

std::vector<SConstructionPulse::SCell> CItemConstructionPanel::GetPulseCells() const {
    std::vector<SConstructionPulse::SCell> cells;
    // A finished item or a spell container in the list ends the marking altogether, whatever else
    // is missing.
    if (CampPanelFind(m_list, CSlotScreen::IsConstructibleItem) ||
        CampPanelFind(m_list, CSlotScreen::IsSpellContainerItem))
        return cells;
    const float t = SConstructionPulse::Phase(m_clock);
    const CItem* instruction = CampPanelFind(m_list, CSlotScreen::IsInstructionItem);
    if (!instruction) {
        cells.push_back({250, 300, SConstructionPulse::Yellow(t)});
        cells.push_back({350, 250, SConstructionPulse::Yellow(t)});
        return cells;
    }
    const CItemPrototype* prototype = ConstructionItemPrototype(*instruction);
    // Capped at the eight cells there are. An instruction without a prototype needs 0, which
    // leaves just the spell cell pulsing.
    const size_t needed = prototype ? std::min<size_t>(prototype->materialAmount, 8) : 0;
    // Materials fill the cells from 0 without gaps, so the missing ones start at the count. With
    // an amount of 5 and 2 units present, cells 2, 3 and 4 pulse, at (450, 350), (450, 450) and
    // (550, 150); with enough units the loop does not run.
    for (size_t k = CampPanelCount(m_list, CSlotScreen::IsMaterialItem); k < needed; ++k)
        cells.push_back({CampPartX(k), CampPartY(k), SConstructionPulse::Yellow(t)});
    cells.push_back({350, 350, SConstructionPulse::Blue(t)});
    return cells;
}

bool CItemConstructionPanel::Draw(CVisualizator* renderer) {
    m_clock += GetFrameSeconds();
    CInterfaceElement::Draw(renderer);
    // The spell container and materials are drawn before the depth buffer is masked, so they are
    // not cut to a square.
    CampPanelDraw(m_screen, renderer, CampPanelFind(m_list, CSlotScreen::IsSpellContainerItem), 350, 350,
                  kConstructionItemDepth, m_panelKind);
    CampPanelDrawParts(m_screen, renderer, m_list, CSlotScreen::IsMaterialItem, m_panelKind);

    // The item and the instruction show only inside a square around their cell centres:
    // everything else is made nearer than any figure in the depth buffer while they draw.
    CItem* item = CampPanelFind(m_list, CSlotScreen::IsConstructibleItem);
    CItem* instruction = CampPanelFind(m_list, CSlotScreen::IsInstructionItem);
    if (item || instruction) {
        CDXDirect3DDevice* device = renderer ? renderer->GetDevice() : nullptr;
        std::vector<platform::SRect> squares;
        // These centres must match those of the two draws below. With kClip 35 the item's square
        // is (215, 265)-(285, 335), 70 units wide inside a cell of 100. The depth clear works on
        // the screen, hence the scaling.
        for (const auto& [x, y] : {std::pair{250, 300}, std::pair{350, 250}}) {
            const platform::SRect square{x - kClip, y - kClip, x + kClip, y + kClip};
            squares.push_back(m_owner ? m_owner->ScaleRectToScreen(square) : square);
        }
        if (device) {
            // Anything still batched must be drawn before the clear, or it would later be tested
            // against the masked depth and vanish.
            device->FlushBatch();
            device->FlushBatch2();
            // The order is essential: first the whole buffer goes to the nearest depth, then the
            // squares are reopened at the farthest. The other way round, the first clear would
            // close the squares again.
            device->ClearDepth({}, 0.0f);
            device->ClearDepth(squares, 1.0f);
        }
        CampPanelDraw(m_screen, renderer, item, 250, 300, kConstructionItemDepth, m_panelKind);
        CampPanelDraw(m_screen, renderer, instruction, 350, 250, kConstructionItemDepth, m_panelKind);
        if (device) {
            // The two items must leave the batches while the mask stands. After that the whole
            // depth is reset to the farthest value, so that the ring and whatever is drawn later
            // are not held back by the mask.
            device->FlushBatch();
            device->FlushBatch2();
            device->ClearDepth({}, 1.0f);
        }
    }
    CampPanelPulse(FigureAt(static_cast<int32_t>(kRingFigure)), renderer, GetPulseCells());
    return true;
}
