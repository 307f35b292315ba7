#include "ui/CampPanels.h"

#include <algorithm>
#include <cmath>

#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/SlotScreen.h"
#include "ui/TextManager.h"

namespace {

constexpr float kCampPanelPixelsPerUnit = 100.0f;
constexpr int32_t kCampPanelTextureKind = 3;
constexpr uint32_t kCampPanelCentred = 0x01, kCampPanelRight = 0x02;
constexpr const char* kCampPanelHeroSound = "buttons\\camp\\hero.wav";

std::string CampPanelText(const std::string& key) {
    std::string text;
    CTextManager* texts = GetGameFlow().GetTextManager();
    if (texts && texts->GetString(key, text)) return text;
    return key;
}

// The label of a figure: the text of "perk <name>" when the store has it, else the name.
std::string CampPanelLabel(const std::string& name) {
    std::string text;
    CTextManager* texts = GetGameFlow().GetTextManager();
    if (texts && texts->GetString("perk " + name, text)) return text;
    return name;
}

// Four 200 x 200 quads covering (200,100)-(600,500), one texture of the set each.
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

// Sixteen 100 x 100 cell zones over (200,100)-(600,500), row by row.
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

} // namespace

// --- hero statistics ---

CHeroStatsPanel::CHeroStatsPanel(CInterface3D* owner, CSlotScreen* screen)
    : CSlotPanel(owner, screen, CSlotPanel::kEquipment) {}

void CHeroStatsPanel::Init(CTexture* sheet) {
    m_rect = {0, 100, 200, 400};
    RemoveAllZones();
    RemoveAllFigures();
    RemoveAllSurfaces();
    if (sheet && GetTextureCount() == 0) AddTextureObject(sheet);
    AddZone()->SetRect(0, 125, 30, 145);
    AddZone()->SetRect(170, 125, 200, 145);
    if (CI3DFigure* next = AddShapeFigure())
        next->SetQuad(5.0f, kCampPanelPixelsPerUnit, 176, 125, 192, 145, 2, 129, 18, 149);
    if (CI3DFigure* previous = AddShapeFigure())
        previous->SetQuad(5.0f, kCampPanelPixelsPerUnit, 8, 125, 24, 145, 18, 129, 2, 149);
    if (CI3DFigure* plate = AddShapeFigure())
        plate->SetQuad(6.0f, kCampPanelPixelsPerUnit, 14, 110, 100, 160, 231, 76, 145, 136);
    if (CI3DFigure* plate = AddShapeFigure())
        plate->SetQuad(6.0f, kCampPanelPixelsPerUnit, 100, 110, 186, 160, 145, 76, 231, 136);
    m_surface =
        m_owner
            ? AddSurface(CInterfaceSurface::ConstructFromRect(*m_owner, m_rect, CInterfaceSurface::kOverlay))
            : nullptr;
    SetMode(kSkillsLayout);
}

bool CHeroStatsPanel::AreArrowsShown() const {
    const CParty* party = GetGameFlow().GetPlayerParty();
    return party && party->GetHeroCount() >= 2;
}

void CHeroStatsPanel::SetHero(int32_t index, const std::string& name) {
    m_heroIndex = index;
    m_heroName = name;
    const bool arrows = AreArrowsShown();
    for (size_t quad : {kNextArrow, kPreviousArrow})
        if (CI3DFigure* arrow = FigureAt(static_cast<int32_t>(quad))) arrow->m_visible = arrows ? 1 : 0;
    // Hidden arrows take no press and show no tooltip.
    for (size_t zone = 0; zone < 2 && zone < GetZoneCount(); ++zone) {
        GetZone(zone)->SetEnabled(arrows);
        if (arrows) GetZone(zone)->SetTooltip(zone == kPreviousZone ? kPreviousTip : kNextTip, 1, 0);
    }
    Redraw();
}

void CHeroStatsPanel::SetMode(int32_t mode) {
    m_mode = mode;
    while (GetZoneCount() > kFirstLineZone) RemoveZoneAt(GetZoneCount() - 1);
    m_lineKeys.clear();
    const auto line = [this](int32_t y, const char* key) {
        AddZone()->SetRect(20, y, 180, y + 15);
        m_lineKeys.emplace_back(key);
    };
    if (mode == kWeaponsLayout) {
        line(180, "hl_skull");
        line(195, "hl_arms");
        line(210, "hl_torso");
        line(225, "hl_legs");
        line(270, "attack");
        line(285, "defense");
        line(300, "camp_damage");
        line(330, "Encumbrance");
        line(360, "magic_skills");
    } else {
        static constexpr std::array<const char*, 8> kFigures{"Strength",   "Dexterity",  "Intelligence",
                                                             "Health",     "Mana",       "Actions",
                                                             "Experience", "Encumbrance"};
        static constexpr std::array<int32_t, 8> kRows{165, 180, 195, 225, 240, 255, 270, 285};
        for (size_t i = 0; i < kFigures.size(); ++i) line(kRows[i], kFigures[i]);
    }
    Redraw();
}

void CHeroStatsPanel::Write(const std::string& text, const platform::SRect& rect, uint32_t colour,
                            uint32_t format) {
    m_written.push_back(text);
    if (m_surface) m_surface->DrawText(text, rect, 0, colour, format, true);
}

void CHeroStatsPanel::FigureLine(int32_t& top, const std::string& name, const std::string& value) {
    const platform::SRect rect{20, top, 180, top + 15};
    Write(CampPanelLabel(name), rect, kNameColour, 0);
    Write(value, rect, kValueColour, kCampPanelRight);
    top += 15;
}

void CHeroStatsPanel::Redraw() {
    m_written.clear();
    if (m_surface) m_surface->Clear();
    if (m_surface)
        m_surface->DrawText(m_heroName, {0, 27, 200, 43}, 1, kNameColour, kCampPanelCentred, false);
    m_written.push_back(m_heroName);
    const CHeroRecord* hero = m_screen ? m_screen->GetSelectedHero() : nullptr;
    if (!hero) return;
    const CUnitStats& stats = hero->stats;
    const auto whole = [](float value) { return FormatChecked("%d", {static_cast<int32_t>(value)}); };
    int32_t top = 65;
    const std::string load =
        FormatChecked("%d/%d", {static_cast<int32_t>(stats.load), static_cast<int32_t>(stats.carryCapacity)});
    if (m_mode == kWeaponsLayout) {
        Write(CampPanelText("infoitem_25"), {20, top, 180, top + 15}, kNameColour, 0);
        top = 230;
        FigureLine(top, "Encumbrance", load);
        return;
    }
    FigureLine(top, "Strength", whole(stats.GetStrength()));
    FigureLine(top, "Dexterity", whole(stats.GetDexterity()));
    FigureLine(top, "Intelligence", whole(stats.GetIntelligence()));
    top += 30;
    FigureLine(top, "Health", whole(stats.ComputeMaxHitPoints()));
    FigureLine(top, "Mana", whole(stats.ComputeMaxManaPoints()));
    FigureLine(top, "Actions", whole(stats.GetActions()));
    FigureLine(top, "Experience", whole(stats.experience + stats.pendingExperience));
    FigureLine(top, "Encumbrance", load);
}

bool CHeroStatsPanel::DescribeAt(int32_t x, int32_t y, CInfoRequest& request) const {
    if (!IsVisible()) return false;
    const int32_t zone = ZoneAt(x, y);
    if (zone < kFirstLineZone || static_cast<size_t>(zone - kFirstLineZone) >= m_lineKeys.size())
        return false;
    const size_t line = static_cast<size_t>(zone - kFirstLineZone);
    const CHeroRecord* hero = m_screen ? m_screen->GetSelectedHero() : nullptr;
    request = {};
    request.key = m_lineKeys[line];
    request.stats = hero ? &hero->stats : nullptr;
    if (m_mode == kWeaponsLayout) {
        static constexpr std::array<int32_t, 4> kLocations{0, 2, 1, 4};
        if (line < kLocations.size()) {
            request.kind = 4;
            request.hitLocation = kLocations[line];
        } else if (line < 6) {
            // Attack and defence describe the current weapon; without one nothing.
            const CItem* weapon = nullptr;
            if (hero && hero->currentWeapon >= 0 &&
                static_cast<size_t>(hero->currentWeapon) < hero->lists[CHeroRecord::kWeapons].size())
                weapon = hero->lists[CHeroRecord::kWeapons][static_cast<size_t>(hero->currentWeapon)].Get();
            if (!weapon) return false;
            request.kind = 5;
            request.item = weapon;
        } else if (line == 6) {
            request.kind = 7;
        } else if (line == 7) {
            request.kind = 0;
            request.index = 7;
        } else {
            request.kind = 6;
        }
        return true;
    }
    request.kind = 0;
    request.index = static_cast<int32_t>(line);
    return true;
}

void CHeroStatsPanel::OnLButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (!IsVisible() || m_mode == kCreationLayout) return;
    const int32_t zone = ZoneAt(x, y);
    if ((zone != kPreviousZone && zone != kNextZone) || !AreArrowsShown()) return;
    if (m_owner) m_owner->PlaySound(kCampPanelHeroSound, false);
    if (m_screen) {
        if (zone == kPreviousZone)
            m_screen->PreviousHero();
        else
            m_screen->NextHero();
    }
    SetHandled(true);
}

// --- skills ---

CSkillsPanel::CSkillsPanel(CInterface3D* owner, CSlotScreen* screen)
    : CSlotPanel(owner, screen, CSlotPanel::kEquipment) {}

void CSkillsPanel::Init(CParty* party) {
    m_party = party;
    m_rect = {200, 100, 600, 500};
    RemoveAllSurfaces();
    m_surface =
        m_owner
            ? AddSurface(CInterfaceSurface::ConstructFromRect(*m_owner, m_rect, CInterfaceSurface::kOverlay))
            : nullptr;
    RetakeRecords();
}

CHeroRecord* CSkillsPanel::Hero(int32_t index) const {
    if (!m_party || index < 0 || static_cast<size_t>(index) >= m_party->GetHeroCount()) return nullptr;
    return &m_party->GetHero(static_cast<size_t>(index));
}

CSkillsPanel::SRecord CSkillsPanel::Take(const CHeroRecord& hero) {
    SRecord record;
    const CUnitStats& stats = hero.stats;
    record.science = stats.utilitySkills[0];
    std::copy_n(stats.skills.begin(), std::min(record.skills.size(), stats.skills.size()),
                record.skills.begin());
    std::copy_n(stats.perks.begin(), std::min(record.perks.size(), stats.perks.size()), record.perks.begin());
    record.experience = stats.experience;
    record.pendingExperience = stats.pendingExperience;
    record.spentExperience = stats.spentExperience;
    return record;
}

void CSkillsPanel::Restore(const SRecord& record, CHeroRecord& hero) {
    CUnitStats& stats = hero.stats;
    stats.utilitySkills[0] = record.science;
    std::copy_n(record.skills.begin(), std::min(record.skills.size(), stats.skills.size()),
                stats.skills.begin());
    std::copy_n(record.perks.begin(), std::min(record.perks.size(), stats.perks.size()), stats.perks.begin());
    stats.experience = record.experience;
    stats.pendingExperience = record.pendingExperience;
    stats.spentExperience = record.spentExperience;
}

void CSkillsPanel::RetakeRecords() {
    m_records.clear();
    if (!m_party) return;
    for (size_t i = 0; i < m_party->GetHeroCount(); ++i) m_records.push_back(Take(m_party->GetHero(i)));
}

void CSkillsPanel::SelectHero(int32_t index) {
    m_heroIndex = index;
    Refresh();
}

void CSkillsPanel::Apply(bool commit, bool allHeroes) {
    bool selectedChanged = false;
    for (size_t i = 0; i < m_records.size(); ++i) {
        const bool selected = static_cast<int32_t>(i) == m_heroIndex;
        if (!(allHeroes ? m_records[i].changed : selected)) continue;
        CHeroRecord* hero = Hero(static_cast<int32_t>(i));
        if (!hero) continue;
        if (selected && m_records[i].changed) selectedChanged = true;
        if (commit)
            m_records[i] = Take(*hero);
        else
            Restore(m_records[i], *hero);
        m_records[i].changed = false;
    }
    if (!allHeroes && selectedChanged) Refresh();
}

void CSkillsPanel::MarkChanged() {
    if (m_heroIndex >= 0 && static_cast<size_t>(m_heroIndex) < m_records.size())
        m_records[static_cast<size_t>(m_heroIndex)].changed = true;
}

bool CSkillsPanel::HasPending() const {
    return m_heroIndex >= 0 && static_cast<size_t>(m_heroIndex) < m_records.size() &&
           m_records[static_cast<size_t>(m_heroIndex)].changed;
}

int32_t CSkillsPanel::GetPendingCost() const {
    const CHeroRecord* hero = Hero(m_heroIndex);
    if (!hero || static_cast<size_t>(m_heroIndex) >= m_records.size()) return 0;
    return static_cast<int32_t>(hero->stats.spentExperience -
                                m_records[static_cast<size_t>(m_heroIndex)].spentExperience);
}

int32_t CSkillsPanel::GetRecordFreeExperience() const {
    if (m_heroIndex < 0 || static_cast<size_t>(m_heroIndex) >= m_records.size()) return 0;
    const SRecord& record = m_records[static_cast<size_t>(m_heroIndex)];
    return static_cast<int32_t>(record.pendingExperience + record.experience - record.spentExperience);
}

bool CSkillsPanel::DescribeAt(int32_t /*x*/, int32_t /*y*/, CInfoRequest& /*request*/) const {
    // The skill and perk lines are not laid out yet: nothing to describe.
    return false;
}

void CSkillsPanel::Refresh() {
    if (m_screen) m_screen->RefreshHeroStats();
    if (!m_surface) return;
    m_surface->Clear();
    m_surface->DrawText(CampPanelText("skills"), {0, 10, 200, 25}, 0, 0xFFFFFF, 0, true);
    m_surface->DrawText(CampPanelText("perks"), {0, 205, 200, 220}, 0, 0xFFFFFF, 0, true);
    m_surface->DrawText(CampPanelText("perks_av"), {200, 10, 400, 25}, 0, 0xFFFFFF, 0, true);
}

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
