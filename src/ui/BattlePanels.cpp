#include "ui/BattlePanels.h"

#include <algorithm>

#include "game/GameFlow.h"
#include "items/Item.h"
#include "net/PlayerClient.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

CBattlePanel::CBattlePanel(CInterface3D* owner, CBattleScreen* screen, const platform::SRect& rect)
    : CInterfaceElement(owner), m_screen(screen) {
    SetRect(rect);
}

void CWeaponPanel::SetUnit(CUnit* unit) {
    if (unit != m_unit) m_current = unit ? std::max(unit->GetCurrentWeaponSlot(), 0) : 0;
    m_unit = unit;
}

int32_t CWeaponPanel::GetWeaponCount() const {
    if (!m_unit) return 0;
    int32_t count = 0;
    while (count < static_cast<int32_t>(CUnit::kWeaponSlots) &&
           m_unit->GetWeapon(static_cast<uint32_t>(count)))
        ++count;
    return count;
}

bool CWeaponPanel::ChooseWeapon(int32_t index) {
    if (!m_unit || index < 0 || index >= GetWeaponCount() || index == m_current) return false;
    m_current = index;
    m_owner->PlaySound("buttons\\battle\\weapon.wav", false);
    if (CPlayerClient* half = GetGameFlow().GetPlayerClientObject())
        half->SendWeaponChoice(m_unit, static_cast<uint8_t>(index));
    return true;
}

void CQuickItemPanel::RefreshUnit(CUnit* unit) {
    if (unit == m_unit) ++m_refreshes;
}

void CQuickItemPanel::ResetButtons() {
    for (size_t i = 0; i < m_buttons.size(); ++i) m_buttons[i] = {i < 4 ? 0.55f : 0.85f, 0xFF000000};
    m_highlighted = -1;
}

bool CQuickItemPanel::UseSlot(int32_t slot, bool /*alternative*/) {
    if (!m_unit || slot < 0 || slot >= static_cast<int32_t>(CUnit::kQuickSlots)) return false;
    CItem* item = m_unit->GetQuickItem(static_cast<uint32_t>(slot));
    if (!item) return false;
    m_highlighted = slot;
    m_screen->actionMode = CBattleScreen::kModeItemOnUnit;
    m_screen->actionIndex = slot;
    return true;
}

void CSpellPanel::ResetButtons() {
    m_buttons.fill({1.0f, 0xFF000000});
    m_highlighted = -1;
}

bool CSpellPanel::UseSlot(int32_t slot, bool /*alternative*/) {
    if (!m_unit || slot < 0 || slot >= static_cast<int32_t>(CUnit::kSpellSlots)) return false;
    if (!m_unit->GetSpell(static_cast<uint32_t>(slot))) return false;
    m_highlighted = slot;
    m_screen->actionMode = CBattleScreen::kModeSpellOnUnit;
    m_screen->actionIndex = slot;
    return true;
}

void CSkillPanel::SetUnit(CUnit* unit, bool group) {
    m_unit = unit;
    m_group = group;
}

void CSkillPanel::ResetButtons() {
    m_buttons.fill({1.0f, 0xFF000000});
    m_highlighted = -1;
}

bool CSkillPanel::PressButton(int32_t index) {
    if (!m_group || index < 0 || index >= static_cast<int32_t>(kButtonCount)) return false;
    m_highlighted = index;
    m_screen->actionMode = index == 0 ? CBattleScreen::kModeFollow : CBattleScreen::kModeScience;
    return true;
}

void CPortraitPanel::Refresh(bool ownFound) {
    ++m_refreshes;
    m_ownFound = ownFound;
}

void CPortraitPanel::SetLook(int32_t unitKey, bool selected) {
    SPortrait& portrait = m_portraits[unitKey];
    portrait.selected = selected;
    portrait.turn = selected ? kSelectedTurn : 0.0f;
}

void CPortraitPanel::StartAnimation(int32_t unitKey, int32_t state, float startTime) {
    SPortrait& portrait = m_portraits[unitKey];
    portrait.animation = state;
    portrait.animationTime = startTime;
}

void CPortraitPanel::StartSecondChannel(int32_t unitKey) {
    m_portraits[unitKey].secondChannel = 1;
}

const CPortraitPanel::SPortrait* CPortraitPanel::FindPortrait(int32_t unitKey) const {
    auto found = m_portraits.find(unitKey);
    return found == m_portraits.end() ? nullptr : &found->second;
}

void CTargetInfoPanel::Layout(int32_t tab, bool retracted) {
    m_tab = tab;
    m_retracted = retracted;
    platform::SRect rect = kRect;
    if (retracted) {
        rect.left -= kSlide;
        rect.right -= kSlide;
    }
    SetRect(rect);
}

void CTargetInfoPanel::Update() {
    m_owner->panelOpen[0] = m_retracted;
    m_owner->panelValue[0] = m_tab;
}

void CTargetInfoPanel::SetSelectedUnit(CUnit* unit, std::string_view name) {
    m_selected = unit;
    m_selectedName = name;
}

void CTargetInfoPanel::SetHoverUnit(CUnit* unit, std::string_view name) {
    m_hover = unit;
    m_hoverName = name;
}

void CTargetInfoPanel::TabKey(int32_t tab) {
    if (m_retracted) {
        m_owner->PlaySound("buttons\\battle\\sling.wav", false);
        Layout(tab, false);
    } else if (tab != m_tab) {
        m_tab = tab;
    } else {
        m_owner->PlaySound("buttons\\battle\\sling.wav", false);
        Layout(tab, true);
    }
}

void CMinimapPanel::Init(float zoom, bool retracted) {
    m_zoom = zoom;
    m_slideDirection = retracted ? 1 : -1;
    m_sliding = false;
}

void CMinimapPanel::Update() {
    m_owner->panelOpen[2] = IsRetracted();
    m_turnIndicator = std::max(0.0f, m_turnIndicator - GetFrameSeconds());
}

void CMinimapPanel::ResetHeading() {
    m_owner->PlaySound("buttons\\battle\\click.wav", false);
    if (CCamera* camera = GetWorldClient().GetCamera()) camera->SetDirectionAngle(0);
    m_turnIndicator = 0.5f;
}

void CMinimapPanel::ToggleSlide() {
    m_owner->PlaySound("buttons\\battle\\sling.wav", false);
    m_slideDirection = -m_slideDirection;
    m_sliding = true;
}
