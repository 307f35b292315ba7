#include "ui/HeroPanels.h"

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
        Write(CampText("infoitem_25"), {20, top, 180, top + 15}, kNameColour, 0);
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
    if (m_owner) m_owner->PlaySound(kCampHeroSound, false);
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
    m_surface->DrawText(CampText("skills"), {0, 10, 200, 25}, 0, 0xFFFFFF, 0, true);
    m_surface->DrawText(CampText("perks"), {0, 205, 200, 220}, 0, 0xFFFFFF, 0, true);
    m_surface->DrawText(CampText("perks_av"), {200, 10, 400, 25}, 0, 0xFFFFFF, 0, true);
}
