/*
 * Builds the spell column and the skill column for the selected unit and turns clicks on their
 * buttons into the battle screen's action state. SetUnit empties a panel and adds its buttons
 * again; a button's zone and figure share one index, so both must be added in the same order. A
 * released click arrives in OnCellClicked, which arms the next world click through actionMode,
 * actionIndex and actionValue, or casts a double-clicked spell at once. The panels share one armed
 * action, so choosing in one clears the highlights of the others, and choosing the current button
 * again disarms it.
 */
#include <algorithm>
#include <cmath>

#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "net/Player.h"
#include "objects/Unit.h"
#include "ui/ActionPanels.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/TextManager.h"
#include "units/PackedUnitStats.h"
#include "units/UnitStats.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

namespace {

constexpr float kSpellPanelPi = 3.14159265f;
constexpr float kSpellPanelDepth = 40.0f;
constexpr uint32_t kSpellPanelSpecularOn = 0xFF404040u;
constexpr uint32_t kSpellPanelSpecularOff = 0xFF000000u;
// Eight buttons of 40 pixels fill the panel's height of 320 exactly, and eight pictures fill the
// two texture columns of four that AddButton uses.
constexpr int32_t kSpellPanelSlots = 8;
constexpr int32_t kSkillFollowTip = 10510;
// A flat stand-in for a missing button figure is one button wide at scale 1.
constexpr float kSpellPanelQuadScale = 1.0f / (kSpellPanelDepth * CI3DFigure::kScreenTangent * 0.0025f);

int32_t SpellPanelTruncate(float value) {
    return std::isfinite(value) ? static_cast<int32_t>(std::clamp(value, -2.0e9f, 2.0e9f)) : 0;
}

// The spell item of a unit's spell slot: its hero record's entry when the unit has
// one, else null (the slot's bare spell is then shown through a container view).
CItem* SpellPanelHeroItem(const CUnit& unit, uint32_t slot, bool& hasRecord) {
    // Null alone is ambiguous: with hasRecord true it means an empty or absent slot of the hero's
    // list, with false that the caller has to ask the unit itself.
    hasRecord = false;
    const CPlayer* owner = unit.GetOwnerPlayer();
    const CHeroRecord* hero = owner ? owner->GetParty().FindHero(unit.GetKey()) : nullptr;
    if (!hero) return nullptr;
    hasRecord = true;
    const auto& spells = hero->lists[CHeroRecord::kSpells];
    return slot < spells.size() ? spells[slot].Get() : nullptr;
}

} // namespace

// --- spells ---

CSpellPanel::CSpellPanel(CInterface3D* owner, CBattleScreen* screen) : CActionPanel(owner, screen, kRect) {
    // The order matters, as DescribeSpell reads labels by position: 0 for mana, 1 for the school,
    // and the later ones through AppendSpellValues with shift 1.
    LoadLabels({7, 18, 8, 9, 10, 11, 12, 13, 21, 22, 26, 27, 28});
}

CI3DFigure* CSpellPanel::GetButtonFigure(int32_t index) const {
    return FigureAt(index);
}

// An item without a spell gives just its name. Without a text manager the name is empty and the
// school shows as its key, and a spell without a prototype counts as school 0, so "school_0".
std::string CSpellPanel::DescribeSpell(const CItem& item) const {
    CTextManager* texts = Texts();
    std::string name, description, kindLabel;
    if (texts) texts->DescribeItem(item, name, description, kindLabel);
    std::string text = name;
    const CSpell* spell = item.GetSpell();
    if (!spell) return text;
    const CSpellPrototype* prototype = spell->GetPrototype();
    text += " \n";
    text += FormatChecked("%s %d  ", {Label(0), SpellPanelTruncate(spell->mana)});
    const std::string schoolKey = "school_" + std::to_string(prototype ? prototype->school : 0);
    std::string school = schoolKey;
    if (texts) texts->GetString(schoolKey, school);
    text += Label(1) + " " + school + " \n";
    AppendSpellValues(text, *spell, 1);
    return text;
}

// The unit is kept; SetUnit sets it before calling this.
void CSpellPanel::Clear() {
    RemoveAllFigures();
    RemoveAllZones();
    m_count = 0;
    m_current = -1;
}

void CSpellPanel::AddButton(const CItem& item) {
    const int32_t n = m_count;
    // Moves the older buttons up one place to free the bottom cell. With two present, button 0
    // goes to top 390 and button 1 to 430, while the new one takes 470.
    for (int32_t i = 0; i < n; ++i) {
        GetZone(static_cast<size_t>(i))->SetRect(760, 470 + 40 * (i - n), 800, 510 + 40 * (i - n));
        PlaceFigure(GetButtonFigure(i), 780, static_cast<float>(490 - 40 * (n - i)), kSpellPanelDepth);
    }
    AddZone()->SetRect(760, 470, 800, 510);
    // Pictures fill the column at x 128 from the top, then the one at 192. The sixth button (n =
    // 5) gets x 192, y 64, so its offsets are 0.75 and 0.5, the latter taken at the picture's
    // lower edge.
    const int32_t x = n < 4 ? 128 : 192;
    const int32_t y = 64 * (n % 4);
    const std::string name = item.GetModelName();
    LoadCellPicture(name, 64, 64, 64, x, y);
    bool made = false;
    CI3DFigure* figure =
        AddCellFigure(name, kSpellPanelDepth, kSpellPanelQuadScale, {760, 470, 800, 510}, 64, 64,
                      static_cast<float>(x) / 256, static_cast<float>(y + 64) / 256, made);
    if (figure && made) figure->m_localOrientation = CQuaternion::AxisAngle({0, 0, 1}, kSpellPanelPi);
    PlaceFigure(figure, 780, 490, kSpellPanelDepth);
    // The count must rise first, since SetButtonHighlight ignores an index that is not below it.
    ++m_count;
    SetButtonHighlight(n, false);
}

void CSpellPanel::SetUnit(CUnit* unit) {
    // Skips the work only when the panel is already empty and stays so. The same unit given again
    // is rebuilt, which picks up changes in its spells.
    if (!unit && !m_unit && m_count == 0) return;
    m_unit = unit;
    Clear();
    if (!unit) return;
    for (uint32_t i = 0; i < kSpellPanelSlots; ++i) {
        bool hasRecord = false;
        const CItem* item = SpellPanelHeroItem(*unit, i, hasRecord);
        // A unit without a hero record holds bare spells: a container shows each.
        CItemSpell view;
        // The view is declared outside this block because item points to it until the button and
        // its tooltip are done.
        if (!hasRecord) {
            CSpell* spell = unit->GetSpell(i);
            if (!spell) continue;
            view.SetSpellKeepPrice(spell);
            item = &view;
        }
        if (!item) continue;
        // Taken before AddButton raises the count, so it names the new button's zone. Empty slots
        // add no button, so it can be lower than i.
        const int32_t index = m_count;
        AddButton(*item);
        GetZone(static_cast<size_t>(index))
            ->SetTooltipText(DescribeSpell(*item), 1, 30 + static_cast<int32_t>(i));
    }
}

// Makes the button current even when turning it off, so callers that want none current must reset
// m_current afterwards.
void CSpellPanel::SetButtonHighlight(int32_t index, bool on) {
    if (index < 0 || index >= m_count) return;
    SetLook(GetButtonFigure(index), on ? 1.4f : 1.0f, on ? kSpellPanelSpecularOn : kSpellPanelSpecularOff);
    m_current = index;
}

void CSpellPanel::ClearHighlights() {
    for (int32_t i = 0; i < m_count; ++i) SetButtonHighlight(i, false);
    // Has to follow the loop, because each SetButtonHighlight call sets m_current to its own
    // index.
    m_current = -1;
}

void CSpellPanel::EndAction() {
    EndScreenAction();
    ClearHighlights();
    if (!m_screen) return;
    if (CQuickItemPanel* quick = m_screen->GetQuickItemPanel()) quick->ClearHighlights();
    if (CSkillPanel* skills = m_screen->GetSkillPanel()) skills->ClearHighlights();
}

namespace {

// The spell the unit's spell slot carries, through its item when it has a hero record.
CSpell* SpellPanelSpellOf(const CUnit& unit, int32_t index) {
    // A hero's empty slot yields null here and does not fall back to the unit's bare spells.
    bool hasRecord = false;
    const CItem* item = SpellPanelHeroItem(unit, static_cast<uint32_t>(index), hasRecord);
    if (hasRecord) return item ? item->GetSpell() : nullptr;
    return unit.GetSpell(static_cast<uint32_t>(index));
}

} // namespace

void CSpellPanel::SelectSpell(int32_t index) {
    if (index < 0 || index >= m_count) return;
    if (index == m_current) {
        PlayClick();
        EndAction();
        return;
    }
    // The old button is turned off first; after the next call m_current would already name the new
    // one.
    if (m_current >= 0) SetButtonHighlight(m_current, false);
    SetButtonHighlight(index, true);
    PlayClick();
    const CSpell* spell = m_unit ? SpellPanelSpellOf(*m_unit, index) : nullptr;
    if (!spell || !m_screen) return;
    m_screen->actionIndex = index;
    m_screen->actionValue = -1;
    // The spell's flag decides whether the next world click must pick a unit or a point on the
    // ground.
    m_screen->actionMode = (spell->flags & CSpell::kFlagCastOnUnit) ? CBattleScreen::kModeSpellOnUnit
                                                                    : CBattleScreen::kModeSpellAtPoint;
    if (CQuickItemPanel* quick = m_screen->GetQuickItemPanel()) quick->ClearHighlights();
    if (CSkillPanel* skills = m_screen->GetSkillPanel()) skills->ClearHighlights();
    SetButtonHighlight(index, true);
}

// Casts without waiting for a world click. The caster is the target unless the spell needs one, in
// which case the nearest enemy is taken; if there is none, a different sound plays and the action
// ends without a cast.
void CSpellPanel::CastSpellNow(int32_t index) {
    if (!m_unit || !m_screen || index < 0 || index >= m_count) return;
    m_screen->actionMode = CBattleScreen::kModeSpellOnUnit;
    m_screen->actionIndex = index;
    if (CQuickItemPanel* quick = m_screen->GetQuickItemPanel()) quick->ClearHighlights();
    ClearHighlights();
    if (CSkillPanel* skills = m_screen->GetSkillPanel()) skills->ClearHighlights();
    SetButtonHighlight(index, true);

    if (const CSpell* spell = SpellPanelSpellOf(*m_unit, index)) {
        CUnit* target = m_unit;
        if (spell->NeedsTarget()) target = GetWorldClient().FindNearestEnemyUnit(*m_unit);
        if (!target) {
            PlayPanelSound("buttons\\battle\\nomagic.wav");
            EndAction();
            return;
        }
        // A spell without the unit flag goes to the target's position, which is the caster's own
        // place when no target is needed.
        if (spell->flags & CSpell::kFlagCastOnUnit)
            m_screen->CastOnTarget(target, false, false);
        else
            m_screen->CastAtPoint(target->GetPosition(), m_unit, false);
    }
    PlayClick();
    EndAction();
}

void CSpellPanel::OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) {
    OnLButtonDown(keyFlags, x, y);
}

void CSpellPanel::OnCellClicked(int32_t zone) {
    // Without an owner to ask, the release counts as a single click.
    if (m_owner && m_owner->IsLeftDoubleClick())
        CastSpellNow(zone);
    else
        SelectSpell(zone);
}

bool CSpellPanel::Draw(CVisualizator* renderer) {
    return DrawWithSpecular(renderer);
}

// --- skills ---

CSkillPanel::CSkillPanel(CInterface3D* owner, CBattleScreen* screen) : CActionPanel(owner, screen, kRect) {
    BuildZones();
    LoadLabels({16});
}

// All six zones exist from the start, with tops from 470 up to 270, whether or not a button fills
// them. The base class by default answers only for the first GetCount() zones, so the spare ones
// ignore clicks.
void CSkillPanel::BuildZones() {
    RemoveAllZones();
    for (int32_t k = 0; k < static_cast<int32_t>(kZoneCount); ++k)
        AddZone()->SetRect(0, 470 - 40 * k, 40, 510 - 40 * k);
}

CI3DFigure* CSkillPanel::GetButtonFigure(int32_t index) const {
    return FigureAt(index);
}

void CSkillPanel::Clear() {
    RemoveAllFigures();
    m_values.clear();
    m_count = 0;
    m_current = -1;
    // New zones replace the old ones, so tooltips of the former unit do not linger on them.
    BuildZones();
}

// Buttons grow upward from the bottom and never move: the second (n = 1) has top 430 and centre
// 450. Pictures use the texture columns at x 0 and 64.
void CSkillPanel::AddButton(std::string_view figureName, std::string_view pictureName, int32_t value) {
    const int32_t n = m_count;
    const int32_t x = n < 4 ? 0 : 64;
    const int32_t y = 64 * (n % 4);
    LoadCellPicture(pictureName, 64, 64, 64, x, y);
    bool made = false;
    const int32_t top = 470 - 40 * n;
    CI3DFigure* figure =
        AddCellFigure(figureName, kSpellPanelDepth, kSpellPanelQuadScale, {0, top, 40, top + 40}, 64, 64,
                      static_cast<float>(x) / 256, static_cast<float>(y + 64) / 256, made);
    if (figure && made) figure->m_localOrientation = CQuaternion::AxisAngle({0, 0, 1}, kSpellPanelPi);
    PlaceFigure(figure, 20, static_cast<float>(490 - 40 * n), kSpellPanelDepth);
    // Kept parallel to the buttons, one value each, so SelectSkill can index it with any number
    // below m_count.
    m_values.push_back(value);
    ++m_count;
    SetButtonHighlight(n, false);
}

void CSkillPanel::SetUnit(CUnit* unit, bool withFollow) {
    if (!unit && !withFollow && !m_unit && m_count == 0) return;
    m_unit = unit;
    Clear();
    // Follow is added before science, so it takes button 0, the index SelectSkillByName gives for
    // "follow".
    if (withFollow) {
        AddButton("initqi1item", "skill0011", kFollowValue);
        GetZone(static_cast<size_t>(m_count - 1))->SetTooltip(kSkillFollowTip, 1, 28);
    }
    if (!unit) return;
    AddButton("initqi1item", "skill0009", kScienceValue);
    CTextManager* texts = Texts();
    // Stays as the title when there is no text manager or the entry cannot be opened or read.
    std::string title = "Science";
    std::string body;
    if (texts) {
        std::string line;
        if (texts->OpenEntry("perk Science") && texts->ReadLine(line, false)) title = line;
        texts->CloseEntry();
        if (texts->OpenEntry("tip 10511")) {
            // The tip's first line is its title; the rest is its body.
            std::string first;
            texts->ReadLine(first, true);
            texts->ReadText(body, false);
        }
        texts->CloseEntry();
    }
    const int32_t science =
        unit->GetPackedStats().GetByte(CPackedUnitStats::kUtilitySkills + CUnitStats::kScience);
    // The tooltip runs title, label with the unit's science value, then the body, which is empty
    // if the tip was not found.
    std::string text = title + "\n" + FormatChecked("%s %d\n", {Label(0), science}) + body;
    GetZone(static_cast<size_t>(m_count - 1))->SetTooltipText(text, 1, 29);
}

void CSkillPanel::SelectSkillByName(std::string_view name) {
    SelectSkill(name == "follow" ? 0 : 1);
}

void CSkillPanel::SetButtonHighlight(int32_t index, bool on) {
    if (index < 0 || index >= m_count) return;
    SetLook(GetButtonFigure(index), on ? 1.4f : 1.0f, on ? kSpellPanelSpecularOn : kSpellPanelSpecularOff);
    m_current = index;
}

void CSkillPanel::ClearHighlights() {
    for (int32_t i = 0; i < m_count; ++i) SetButtonHighlight(i, false);
    m_current = -1;
}

void CSkillPanel::SelectSkill(int32_t index) {
    if (index < 0 || index >= m_count) return;
    CQuickItemPanel* quick = m_screen ? m_screen->GetQuickItemPanel() : nullptr;
    CSpellPanel* spells = m_screen ? m_screen->GetSpellPanel() : nullptr;
    // A second choice of the armed skill takes it back: the screen's action ends and all three
    // panels lose their highlights.
    if (index == m_current) {
        PlayClick();
        EndScreenAction();
        if (quick) quick->ClearHighlights();
        if (spells) spells->ClearHighlights();
        ClearHighlights();
        return;
    }
    if (m_current >= 0) SetButtonHighlight(m_current, false);
    SetButtonHighlight(index, true);
    PlayClick();
    if (!m_screen) return;
    const int32_t value = m_values[static_cast<size_t>(index)];
    m_screen->actionIndex = index;
    // The value picks the mode: 0 arms science, and anything else, such as the follow button's -1,
    // arms follow.
    m_screen->actionMode = value != kScienceValue ? CBattleScreen::kModeFollow : CBattleScreen::kModeScience;
    m_screen->actionValue = value;
    if (quick) quick->ClearHighlights();
    if (spells) spells->ClearHighlights();
    ClearHighlights();
    // ClearHighlights has just set m_current to -1, so the chosen button is lit again last;
    // otherwise a repeated click could not be recognised as one.
    SetButtonHighlight(index, true);
}

void CSkillPanel::OnCellClicked(int32_t zone) {
    SelectSkill(zone);
}

bool CSkillPanel::Draw(CVisualizator* renderer) {
    return DrawWithSpecular(renderer);
}
