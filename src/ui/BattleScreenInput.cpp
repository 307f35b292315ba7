/*
 * Turns mouse and keyboard input into selection changes and orders for the selected own units. A
 * left press that no interface element takes becomes pending, and its release either closes a
 * selection box or goes to OnWorldClick. There held modifiers are tested first and actionMode
 * after them, and the order is sent through the player client. UpdateCursor follows nearly the
 * same decisions to show beforehand what a click would do, so the two must be changed together.
 * EndActionMode resets actionMode, actionIndex and actionValue as one group.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "app/Settings.h"
#include "core/Strings.h"
#include "core/VariableTable.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/MapObject.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "platform/CodePage.h"
#include "render/Camera.h"
#include "ui/ActionPanels.h"
#include "ui/BattlePanels.h"
#include "ui/BattleScreen.h"
#include "ui/BattleStatusPanels.h"
#include "ui/ConsoleChannels.h"
#include "ui/EscMenuScreen.h"
#include "ui/Interface3D.h"
#include "ui/KeyBindings.h"
#include "ui/MinimapPanel.h"
#include "ui/MouseCursor.h"
#include "ui/ObjectivesScreen.h"
#include "ui/PortraitPanel.h"
#include "ui/SaveLoadScreen.h"
#include "ui/ScrollText.h"
#include "ui/TargetInfoPanel.h"
#include "ui/TextManager.h"
#include "units/UnitDatabase.h"
#include "world/EntryPoint.h"
#include "world/MainLoop.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

constexpr int32_t kBattleKeyEscape = 27;
constexpr int32_t kBattleKeyEnter = 13;
constexpr int32_t kBattleKeyBackspace = 8;
// OnKeyDown lets the base class see a key with this bit, but then ignores it, so a held key does
// not repeat its action.
constexpr int32_t kBattleRepeatFlag = 0x4000;
// The key-binding actions of the called-shot keys, in the order of hit locations 0..5.
constexpr std::array<int32_t, 6> kBattleCalledShotActions{17, 18, 22, 21, 20, 19};
// The console channel of the battle screen's diagnostics ("graphics").
constexpr uint32_t kBattleConsoleGraphics = 4;
// Scales the unit's Y axis in CastAtPoint, moving the aim point back by 0.1 of that axis.
constexpr float kBattleSelfCastShift = 0.1f;

// The result can be null, so the code that uses it tests it before sending an order.
CPlayerClient* BattleHalf() {
    return GetWorldClient().GetPlayerClient();
}

bool BattleNetworkGame() {
    return GetGameFlow().IsNetworkGame();
}

// The exit the ground point lies in whose target zone was not visited yet (its "z."
// variable is not 1.0) and is not "none"; -1 for none.
int32_t BattleUnvisitedExitAt(const CVector& point) {
    CGameFlow& flow = GetGameFlow();
    int32_t index = -1;
    if (!flow.FindExitAt(point, &index)) return -1;
    const std::string target = flow.GetExitTarget(index);
    if (platform::EqualsNoCaseAZ(target, "none")) return -1;
    if (flow.GetPlayerVariable("z." + target) == 1.0f) return -1;
    return index;
}

// Turns a key action into its hit location, the index in the table above: action 22 gives 2 and
// action 19 gives 5. Other actions give -1, which tells HandleKeyAction and OnKeyUp that the key
// is not a called-shot key.
int32_t BattleCalledShotOfAction(int32_t action) {
    for (size_t i = 0; i < kBattleCalledShotActions.size(); ++i)
        if (kBattleCalledShotActions[i] == action) return static_cast<int32_t>(i);
    return -1;
}

} // namespace

// A called-shot key otherwise stays held until its own OnKeyUp arrives, and a pending press until
// the button is released. Clearing them here keeps a lost release from affecting the next click.
void CBattleScreen::ResetInput() {
    m_calledShotKeys.fill(false);
    m_pressPending = false;
    m_boxActive = false;
    CInterfaceScreen::ResetInput();
}

void CBattleScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    if (m_playerListMode != 0) {
        m_portraitPanel->OnLButtonDown(keyFlags, x, y);
        return;
    }
    // With a press already pending the base class is not asked again; the new press just replaces
    // the starting point.
    if (!m_pressPending) {
        CInterfaceScreen::OnLButtonDown(keyFlags, x, y);
        if (IsHandled()) return;
    }
    m_pressPending = true;
    m_pressX = x;
    m_pressY = y;
    m_boxActive = false;
}

// Treated like a first press. OnWorldClick learns of the double click later, from
// IsLeftDoubleClick, when the button is released.
void CBattleScreen::OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) {
    if (m_playerListMode != 0) {
        m_portraitPanel->OnLButtonDblClk(keyFlags, x, y);
        return;
    }
    if (!m_pressPending) {
        CInterfaceScreen::OnLButtonDblClk(keyFlags, x, y);
        if (IsHandled()) return;
    }
    m_pressPending = true;
    m_pressX = x;
    m_pressY = y;
    m_boxActive = false;
}

void CBattleScreen::OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) {
    CMouseCursor& cursor = GetMouseCursor();
    if (m_playerListMode != 0) {
        cursor.SetCursor(kCursorCancel);
        m_portraitPanel->OnMouseMove(keyFlags, x, y);
        return;
    }
    // Set before anything else is decided, because UpdateCursor leaves the cursor alone when it
    // finds nothing special under the mouse.
    cursor.SetCursor(kCursorDefault);
    // Distance the mouse must travel from the press before a box starts; values below 1 turn box
    // selection off. With 5, moving x from 100 to 105 is still a click, and 106 starts the box.
    // Once started, the box stays active even if the mouse comes back to the starting point.
    const int32_t area = GetSettings().cameraFrameSelectionArea;
    if (m_pressPending && area >= 1 && !BattleNetworkGame()) {
        if (std::abs(x - m_pressX) > area || std::abs(y - m_pressY) > area) m_boxActive = true;
        if (m_boxActive) {
            // UpdateCursor is not reached while the box is drawn, so the hovered unit has to be
            // cleared here or it would stay on show.
            m_targetInfoPanel->SetHoverUnit(nullptr, {});
            // The corners are sorted so that dragging works in any direction: from (300, 200) to
            // (100, 250) gives 100, 200, 300, 250.
            m_boxRect = {std::min(m_pressX, x), std::min(m_pressY, y), std::max(m_pressX, x),
                         std::max(m_pressY, y)};
            return;
        }
    }
    CInterfaceScreen::OnMouseMove(keyFlags, x, y);
    if (IsHandled()) return;
    UpdateCursor(GetWorldClient().PickUnit(x, y), x, y);
}

void CBattleScreen::OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) {
    if (m_playerListMode != 0) return;
    // Without a pending press the button went down on an interface element, so the release belongs
    // to the base class.
    if (!m_pressPending) {
        CInterfaceScreen::OnLButtonUp(keyFlags, x, y);
        return;
    }
    m_pressPending = false;
    CWorldClient& world = GetWorldClient();
    if (m_boxActive && !BattleNetworkGame()) {
        std::vector<CMapObject*> inside;
        world.CollectObjectsInRect(m_boxRect, inside);
        // One mark per own unit, by index. It lets the units be selected below in own-unit order,
        // whatever order the objects were collected in.
        std::vector<bool> noted(m_ownUnits.size(), false);
        CUnit* first = nullptr;
        for (CMapObject* object : inside) {
            const int32_t index = OwnIndex(dynamic_cast<CUnit*>(object));
            if (index < 0) continue;
            noted[static_cast<size_t>(index)] = true;
            // This is the first own unit in collection order, which need not be the first in the
            // list. It is the one that speaks.
            if (!first) first = m_ownUnits[static_cast<size_t>(index)];
        }
        // A box that holds no own unit leaves the selection as it was.
        if (first) {
            world.DeselectObject(static_cast<CMapObject*>(nullptr));
            for (CUnit* unit : m_ownUnits) {
                // Runs after the deselect call because it tests IsSelected. Flag and highlight are
                // cleared together so that they keep agreeing.
                if (!IsSelected(unit) && (unit->GetFlags() & ObjectFlag::kBoxHighlighted)) {
                    unit->SetFlags(unit->GetFlags() & ~ObjectFlag::kBoxHighlighted);
                    unit->SetHighlight(false);
                }
                SetPortraitLook(unit, false);
            }
            for (size_t i = 0; i < m_ownUnits.size(); ++i) {
                if (!noted[i]) continue;
                SetPortraitLook(m_ownUnits[i], true);
                world.SelectObject(m_ownUnits[i]);
            }
            OnSay(first->GetKey(), 0, nullptr);
            // Reads IsSelected for each own unit, so it has to follow the SelectObject calls.
            StoreSelectionInHeroRecords();
        }
        RefreshSelection();
        m_boxActive = false;
        return;
    }
    m_boxActive = false;
    CUnit* unit = world.PickUnit(x, y);
    // A unit hidden from the player is treated as absent; a click on it acts on what else is there
    // and does not give it away.
    if (unit && !(unit->GetFlags() & ObjectFlag::kVisibleToPlayer)) unit = nullptr;
    OnWorldClick(unit, x, y);
}

// Decides what a click in the world means. With nothing selected, just own units react. After that
// Alt comes before called shot and Ctrl, and those come before actionMode. Modifier clicks return
// early and leave the action mode as it is.
void CBattleScreen::OnWorldClick(CUnit* unit, int32_t x, int32_t y) {
    CWorldClient& world = GetWorldClient();
    // The dead are kept apart from the living: unit may be a corpse that can be used, while living
    // is what can be attacked, followed or cast on.
    CUnit* living = unit && !unit->IsDead() ? unit : nullptr;
    const std::vector<CUnit*> selected = GetSelectedOwnUnits();
    const bool doubleClick = m_owner->IsLeftDoubleClick();
    const CVector ground = world.ScreenToGround(static_cast<float>(x), static_cast<float>(y));
    const int32_t ownIndex = OwnIndex(unit);

    // Valid just when ownIndex is not negative, since it is converted to size_t. A double click
    // moves the camera to the unit and leaves the selection alone.
    const auto clickOwn = [&] {
        m_owner->PlaySound("buttons\\battle\\on_off.wav", false);
        if (doubleClick) {
            if (CCamera* camera = world.GetCamera()) camera->SetCarrier(unit);
        } else {
            ClickUnit(static_cast<size_t>(ownIndex));
        }
    };
    if (selected.empty()) {
        if (ownIndex >= 0) clickOwn();
        return;
    }
    if (m_owner->IsAltDown()) {
        // With Alt the click is a plain move even when it hits an enemy; the unit merely supplies
        // the destination.
        MoveSelected(unit ? unit->GetPosition() : ground, false, doubleClick);
        return;
    }
    if (IsCalledShotHeld() || m_owner->IsCtrlDown()) {
        // The attack is given without asking IsEnemyOf, so these keys also force an attack on
        // units that are not hostile. A corpse or bare ground becomes an attack move.
        if (living)
            AttackWithSelected(living, doubleClick);
        else
            MoveSelected(ground, true, doubleClick);
        return;
    }

    CPlayerClient* half = BattleHalf();
    CUnit* first = selected.front();
    switch (actionMode) {
    case kModeCommand: {
        // Tested before ownership, so a dead own unit is used like any other corpse and not
        // selected.
        if (unit && unit->IsDead()) {
            UseDeadUnitWithSelected(unit, doubleClick);
        } else if (ownIndex >= 0) {
            clickOwn();
        } else if (living && m_ownUnits.front()->IsEnemyOf(*living)) {
            AttackWithSelected(living, doubleClick);
        } else if (living) {
            // A living unit that is neither own nor hostile is simply walked up to.
            MoveSelected(living->GetPosition(), false, doubleClick);
        } else if (CMapObject* object = world.PickObjectAt(x, y);
                   object && object->CanBeUsed() && !object->GetUseState() && selected.size() == 1) {
            if (half) half->SendUnitActionOnTarget(first, object, 0, static_cast<uint32_t>(-1), doubleClick);
            AcknowledgePortrait(first, 1);
        } else {
            MoveSelected(ground, false, doubleClick);
            if (IsConsoleChannelOn(kBattleConsoleGraphics))
                ConsoleChannelLine(kBattleConsoleGraphics, "Terrain Coords " + std::to_string(ground.x) +
                                                               " " + std::to_string(ground.y) + " " +
                                                               std::to_string(ground.z));
        }
        break;
    }
    case kModeSpellOnUnit:
        if (living) CastOnTarget(living, false, doubleClick);
        break;
    case kModeSpellAtPoint:
    case kModeItemAtPoint: {
        const CVector point = unit ? unit->GetPosition() : ground;
        // A point with x and y both zero counts as no target; the mode then stays on for another
        // try. UpdateCursor makes the same test.
        if (point.x != 0 || point.y != 0) CastAtPoint(point, unit, actionMode == kModeItemAtPoint);
        break;
    }
    case kModeItemOnUnit: {
        if (!living) break;
        // actionIndex is -1 when no slot is chosen. It is raised to 0 first because the conversion
        // to unsigned would turn -1 into a huge slot number.
        const CItem* item = first->GetQuickItem(static_cast<uint32_t>(std::max(actionIndex, 0)));
        // An item of type 8 is accepted just on the unit that holds it. Leaving here skips
        // CastOnTarget, so the item stays armed.
        if (item && item->GetPrototypeType() == 8 && living != first) break;
        CastOnTarget(living, true, false);
        break;
    }
    case kModeQuestItem: {
        CMapObject* target = unit ? static_cast<CMapObject*>(unit) : world.PickObjectAt(x, y);
        const CAccessRecord access{m_useFlags, m_useValue, m_useLevel};
        // A target that cannot be used, or does not accept this access record, leaves the mode on
        // so that the player can click elsewhere.
        if (!target || !target->CanBeUsed() || !target->CanApplyScience(access)) break;
        if (half)
            half->SendUnitActionOnTarget(first, target, 0, static_cast<uint32_t>(actionValue), doubleClick);
        AcknowledgePortrait(first, 1);
        EndActionMode();
        break;
    }
    case kModeFollow:
        if (!living) break;
        for (CUnit* own : selected) {
            if (half) half->SendFollow(own, living);
            OnSay(own->GetKey(), 7, nullptr);
            AcknowledgePortrait(own, 1);
        }
        EndActionMode();
        break;
    case kModeScience: {
        CMapObject* target = nullptr;
        uint32_t action = 0;
        // Units that are not own get action 1 and usable objects action 0. A click on an own unit
        // sets no target, so nothing is sent and the mode stays on.
        if (unit && ownIndex < 0) {
            target = unit;
            action = 1;
        } else if (!unit) {
            CMapObject* object = world.PickObjectAt(x, y);
            if (object && object->CanBeUsed()) target = object;
        }
        if (!target) break;
        if (half) half->SendUnitActionOnTarget(first, target, action, static_cast<uint32_t>(-1), doubleClick);
        AcknowledgePortrait(first, 1);
        EndActionMode();
        break;
    }
    default:
        break;
    }
}

// Sends one order for the whole selection. Any exit noted by an earlier move is forgotten first,
// so a new destination cancels a pending departure. The exit is noted again if the new point lies
// in one that was not visited yet.
void CBattleScreen::MoveSelected(const CVector& point, bool attackMove, bool doubleClick) {
    m_exitPending = false;
    const std::vector<CUnit*> selected = GetSelectedOwnUnits();
    if (!selected.empty()) {
        const int32_t exit = BattleUnvisitedExitAt(point);
        if (exit >= 0) {
            m_exitPending = true;
            m_exitIndex = exit;
        }
    }
    std::vector<CMapObject*> units;
    for (CUnit* unit : selected) {
        units.push_back(unit);
        AcknowledgePortrait(unit, 1);
    }
    CPlayerClient* half = BattleHalf();
    if (units.empty() || !half) return;
    if (attackMove)
        half->SendAltMoveOrder(units, point, doubleClick);
    else
        half->SendMoveOrder(units, point, doubleClick);
}

// Sends one order for all selected units, together with the called shot that is held at that
// moment.
void CBattleScreen::AttackWithSelected(CUnit* target, bool doubleClick) {
    if (!target) return;
    const int32_t calledShot = GetCalledShot();
    std::vector<CMapObject*> units;
    for (CUnit* unit : GetSelectedOwnUnits()) {
        units.push_back(unit);
        AcknowledgePortrait(unit, 1);
        // A unit speaks up when the target is more than five levels above it: level 12 against 6
        // triggers it, 11 against 6 does not.
        if (target->GetLevel() - unit->GetLevel() > 5) OnSay(unit->GetKey(), 10, nullptr);
    }
    CPlayerClient* half = BattleHalf();
    if (units.empty() || !half) return;
    half->SendTargetOrder(units, target, static_cast<uint32_t>(calledShot), doubleClick);
}

// Works like AttackWithSelected, but carries no called shot and makes no level remark.
void CBattleScreen::UseDeadUnitWithSelected(CUnit* deadUnit, bool doubleClick) {
    std::vector<CMapObject*> units;
    for (CUnit* unit : GetSelectedOwnUnits()) {
        units.push_back(unit);
        AcknowledgePortrait(unit, 1);
    }
    CPlayerClient* half = BattleHalf();
    if (units.empty() || !half) return;
    half->SendDeadTargetAction(units, deadUnit, doubleClick);
}

// Each selected unit gets its own order for the same slot number. The order is sent whatever the
// unit's check says; a check result of 0, meaning it is able to act, just decides whether the
// portrait nods. The action mode ends afterwards, even if nothing was sent.
void CBattleScreen::CastOnTarget(CMapObject* target, bool quickItem, bool doubleClick) {
    CPlayerClient* half = BattleHalf();
    const auto slot = static_cast<uint32_t>(std::max(actionIndex, 0));
    for (CUnit* unit : GetSelectedOwnUnits()) {
        if (quickItem) {
            if (half) half->SendUseItemOnObject(slot, unit, target, doubleClick);
            m_quickItemPanel->RefreshUnit(unit);
            if (unit->CanUseQuickItem(slot) == 0) AcknowledgePortrait(unit, 1);
        } else {
            if (half) half->SendCastSpellOnObject(slot, unit, target, doubleClick);
            if (unit->CanCastSpell(slot) == 0) AcknowledgePortrait(unit, 1);
        }
    }
    EndActionMode();
}

// Differs from CastOnTarget in sending a point, with 0 as the last argument in place of the double
// click.
void CBattleScreen::CastAtPoint(const CVector& point, CUnit* targetUnit, bool quickItem) {
    CPlayerClient* half = BattleHalf();
    const auto slot = static_cast<uint32_t>(std::max(actionIndex, 0));
    CVector at = point;
    for (CUnit* unit : GetSelectedOwnUnits()) {
        // A unit aiming at itself aims a little behind its own back, and so do the later ones.
        if (unit == targetUnit) at = at - unit->m_localOrientation.GetAxisY() * kBattleSelfCastShift;
        if (quickItem) {
            if (half) half->SendUseItemAtPoint(slot, unit, at, 0);
            m_quickItemPanel->RefreshUnit(unit);
            if (unit->CanUseQuickItem(slot) == 0) AcknowledgePortrait(unit, 1);
        } else {
            if (half) half->SendCastSpellAtPoint(slot, unit, at, 0);
            if (unit->CanCastSpell(slot) == 0) AcknowledgePortrait(unit, 1);
        }
    }
    EndActionMode();
}

// Changes the selection around one own unit. With units 0 and 2 selected, a plain click on 2
// leaves just 2, while a Shift click on 2 leaves just 0. An index past the end is ignored, so the
// unit keys may pass one without checking.
void CBattleScreen::ClickUnit(size_t index) {
    if (BattleNetworkGame() || index >= m_ownUnits.size()) return;
    // The wanted state is worked out in full before the world selection is touched, since
    // IsSelected no longer tells the old state after that.
    std::vector<bool> wanted(m_ownUnits.size());
    for (size_t i = 0; i < m_ownUnits.size(); ++i) wanted[i] = IsSelected(m_ownUnits[i]);
    if (m_owner->IsShiftDown()) {
        wanted[index] = !wanted[index];
    } else {
        std::fill(wanted.begin(), wanted.end(), false);
        wanted[index] = true;
    }
    CWorldClient& world = GetWorldClient();
    world.DeselectObject(static_cast<CMapObject*>(nullptr));
    for (size_t i = 0; i < m_ownUnits.size(); ++i) {
        SetPortraitLook(m_ownUnits[i], wanted[i]);
        if (wanted[i]) world.SelectObject(m_ownUnits[i]);
    }
    // A unit that was just switched off by Shift stays silent.
    if (wanted[index]) OnSay(m_ownUnits[index]->GetKey(), 0, nullptr);
    StoreSelectionInHeroRecords();
    RefreshSelection();
}

// Writes the current selection into the party of server player 0 and into the party held by the
// game flow, so both copies agree. OnUnitSelected reads the mark back when a unit joins the list.
// Call it after the selection has changed; it does nothing unless the game kind is 1.
void CBattleScreen::StoreSelectionInHeroRecords() {
    CWorldServer& server = GetWorldServer();
    if (server.GetGameKind() != 1) return;
    CPlayer* serverPlayer = server.FindPlayer(0);
    // Found by key: a hero whose unit is gone leaves no place in the own-unit list.
    for (CParty* party :
         {serverPlayer ? &serverPlayer->GetParty() : nullptr, GetGameFlow().GetPlayerParty()}) {
        if (!party) continue;
        for (CUnit* unit : m_ownUnits)
            if (CHeroRecord* hero = party->FindHero(unit->GetKey()))
                hero->selected = IsSelected(unit) ? 1 : 0;
    }
}

// Brings the panels in line with the selection. Weapon, quick item, spell and skill panels get a
// unit just when exactly one living unit is selected. Otherwise they are emptied, and the info
// panel shows the first selected unit or none. Both ways end the action mode, so an armed spell or
// item does not survive a change of selection.
void CBattleScreen::RefreshSelection() {
    const std::vector<CUnit*> selected = GetSelectedOwnUnits();
    if (selected.size() == 1 && !selected[0]->IsDead()) {
        CUnit* unit = selected[0];
        m_weaponPanel->SetUnit(unit);
        m_quickItemPanel->SetUnit(unit);
        m_spellPanel->SetUnit(unit);
        m_skillPanel->SetUnit(unit, true);
        if (m_targetInfoPanel->GetSelectedUnit() != unit) {
            std::string name;
            GetUnitName(unit, name);
            m_targetInfoPanel->SetSelectedUnit(unit, name);
        }
    } else {
        m_weaponPanel->SetUnit(nullptr);
        m_quickItemPanel->SetUnit(nullptr);
        m_spellPanel->SetUnit(nullptr);
        // The second argument tells the skill panel whether anyone is selected, which the null
        // unit alone would not show.
        m_skillPanel->SetUnit(nullptr, !selected.empty());
        CUnit* shown = selected.empty() ? nullptr : selected.front();
        std::string name;
        if (shown) GetUnitName(shown, name);
        m_targetInfoPanel->SetSelectedUnit(shown, name);
    }
    EndActionMode();
}

// The fields go back to the command mode before the panels clear their marks. The panels may still
// be missing, so each is tested.
void CBattleScreen::EndActionMode() {
    actionMode = kModeCommand;
    actionIndex = -1;
    actionValue = -1;
    if (m_quickItemPanel) m_quickItemPanel->ClearHighlights();
    if (m_spellPanel) m_spellPanel->ClearHighlights();
    if (m_skillPanel) m_skillPanel->ClearHighlights();
}

// Adds a unit to the own-unit list at its place in the party and restores its selection. An
// unknown key or a unit already listed changes nothing.
void CBattleScreen::OnUnitSelected(int32_t key) {
    if (BattleNetworkGame()) {
        if (m_noticePanel) m_noticePanel->ClearMessages();
        return;
    }
    CWorldClient& world = GetWorldClient();
    CUnit* unit = world.GetUnit(key);
    if (!unit || IsOwnUnit(unit)) return;
    // The party's order: the unit goes after the listed units of the heroes before it.
    size_t position = m_ownUnits.size();
    bool selected = false;
    bool found = false;
    size_t count = 0;
    // Counts the heroes in front of this one that are already listed. With party A, B, C and just
    // A listed, C goes in at position 1; if B joins later it also gets 1 and pushes C to 2. A unit
    // with no hero record goes to the end.
    for (const CHeroRecord* hero : PartyHeroes()) {
        if (hero->key == key) {
            position = count;
            selected = hero->selected != 0;
            found = true;
            break;
        }
        if (std::find(m_ownKeys.begin(), m_ownKeys.end(), hero->key) != m_ownKeys.end()) ++count;
    }
    if (!found) position = m_ownUnits.size();
    InsertOwnUnit(position, unit);
    // The portraits are rebuilt before the look is set below, because SetPortraitLook has to find
    // the new unit's portrait by key.
    m_portraitPanel->Rebuild(false);
    auto pending = std::find(m_pendingSelection.begin(), m_pendingSelection.end(), key);
    if (pending != m_pendingSelection.end()) {
        // A pending key overrides the hero record and is used up, so it selects the unit just
        // once.
        m_pendingSelection.erase(pending);
        selected = true;
    }
    if (selected) {
        world.SelectObject(unit);
        SetPortraitLook(unit, true);
    }
    RefreshSelection();
}

void CBattleScreen::OnUnitDeselected(int32_t key) {
    if (BattleNetworkGame()) {
        if (m_noticePanel) m_noticePanel->ClearMessages();
        return;
    }
    auto found = std::find(m_ownKeys.begin(), m_ownKeys.end(), key);
    if (found == m_ownKeys.end()) return;
    // The index found in m_ownKeys is used to remove the unit itself, so the key list and the unit
    // list must keep the same order.
    RemoveOwnUnitAt(static_cast<size_t>(found - m_ownKeys.begin()));
    m_portraitPanel->Rebuild(false);
    RefreshSelection();
}

// Tries the unit's own name, then the person names, then the text entry of its prototype. The name
// stays empty when none of them applies, and also for a null unit.
void CBattleScreen::GetUnitName(const CUnit* unit, std::string& name) const {
    name.clear();
    if (!unit) return;
    name = unit->GetName();
    if (!name.empty()) return;
    if (IsNameObjectId(unit->GetKey())) {
        auto person = m_personNames.find(unit->GetKey());
        if (person != m_personNames.end()) name = person->second;
        // For these keys the search ends here even without a match, so a person does not get the
        // name of the prototype.
        return;
    }
    const CUnitPrototype* prototype = unit->GetPrototype();
    CTextManager* texts = GetGameFlow().GetTextManager();
    if (!prototype || !texts) return;
    std::string entry = "unit " + prototype->name;
    // The replacement starts after the five characters of "unit " so that this space survives: a
    // prototype "Big Rat" gives "unit Big_Rat".
    std::replace(entry.begin() + 5, entry.end(), ' ', '_');
    if (texts->OpenEntry(entry)) {
        texts->ReadLine(name, false);
        texts->CloseEntry();
    }
}

void CBattleScreen::UpdateCursor(CUnit* unit, int32_t x, int32_t y) {
    CWorldClient& world = GetWorldClient();
    CUnit* hover =
        unit && (unit->GetFlags() & ObjectFlag::kVisibleToPlayer) && !unit->IsDead() ? unit : nullptr;
    // Done before the selection is looked at, so hover names also work with nothing selected. The
    // comparison avoids a name lookup on each mouse move over the same unit.
    if (hover != m_targetInfoPanel->GetHoverUnit()) {
        std::string name;
        GetUnitName(hover, name);
        m_targetInfoPanel->SetHoverUnit(hover, name);
    }
    const std::vector<CUnit*> selected = GetSelectedOwnUnits();
    if (selected.empty()) return;
    CUnit* first = selected.front();
    CUnit* living = unit && !unit->IsDead() ? unit : nullptr;
    const auto slot = static_cast<uint32_t>(std::max(actionIndex, 0));
    // Stays -1 when nothing special applies, and the default cursor set by OnMouseMove remains.
    int32_t index = -1;
    // A lambda, so the ground point is worked out just in the branches that need it.
    const auto ground = [&] { return world.ScreenToGround(static_cast<float>(x), static_cast<float>(y)); };
    const CAccessRecord access{m_useFlags, m_useValue, m_useLevel};
    if (m_owner->IsAltDown()) {
        int32_t exit = -1;
        // With Alt any exit shows the move cursor, while the command mode below asks for one whose
        // zone was not visited yet.
        if (GetGameFlow().FindExitAt(ground(), &exit)) index = kCursorMove;
    } else if (IsCalledShotHeld()) {
        // The called-shot cursors must be numbered in a row in the order of the hit locations:
        // location 3 shows kCursorCalledShot + 3.
        index = kCursorCalledShot + GetCalledShot();
    } else if (m_owner->IsCtrlDown()) {
        index = kCursorAttack;
    } else {
        switch (actionMode) {
        case kModeCommand:
            if (unit) {
                if (unit->IsDead())
                    index = kCursorUse;
                else if (m_ownUnits.front()->IsEnemyOf(*unit))
                    index = kCursorAttack;
            } else if (CMapObject* object = world.PickObjectAt(x, y);
                       object && object->CanBeUsed() && !object->GetUseState() && selected.size() == 1) {
                index = kCursorUse;
            } else if (BattleUnvisitedExitAt(ground()) >= 0) {
                index = kCursorMove;
            }
            break;
        case kModeSpellOnUnit:
            // Just the first selected unit is asked, although CastOnTarget then sends the order
            // for each selected unit.
            index = living && first->CanCastSpell(slot) == 0 ? kCursorCast : kCursorCannot;
            break;
        case kModeSpellAtPoint: {
            const CVector point = unit ? unit->GetPosition() : ground();
            index = (point.x != 0 || point.y != 0) && first->CanCastSpell(slot) == 0 ? kCursorCast
                                                                                     : kCursorCannot;
            break;
        }
        case kModeItemOnUnit: {
            const CItem* item = first->GetQuickItem(slot);
            // Same rule as in OnWorldClick: an item of type 8 may be aimed just at its holder.
            const bool selfOnly = item && item->GetPrototypeType() == 8;
            index = living && first->CanUseQuickItem(slot) == 0 && (!selfOnly || living == first)
                        ? kCursorCast
                        : kCursorCannot;
            break;
        }
        case kModeItemAtPoint: {
            const CVector point = unit ? unit->GetPosition() : ground();
            index = (point.x != 0 || point.y != 0) && first->CanUseQuickItem(slot) == 0 ? kCursorCast
                                                                                        : kCursorCannot;
            break;
        }
        case kModeQuestItem: {
            CMapObject* target = unit ? static_cast<CMapObject*>(unit) : world.PickObjectAt(x, y);
            index =
                target && target->CanBeUsed() && target->CanApplyScience(access) ? kCursorUse : kCursorCancel;
            break;
        }
        case kModeFollow:
            index = living ? kCursorMove : kCursorCancel;
            break;
        case kModeScience:
            if (unit) {
                // Own units are refused here, as OnWorldClick sets no target for them.
                index = IsOwnUnit(unit) ? kCursorCancel : kCursorSteal;
            } else {
                CMapObject* object = world.PickObjectAt(x, y);
                index = object && object->CanBeUsed() ? kCursorUse : kCursorCancel;
            }
            break;
        default:
            break;
        }
    }
    if (index >= 0) GetMouseCursor().SetCursor(index);
}

// While the player list is open, Escape closes it and other keys are swallowed. In a network game
// Enter and Backspace are taken before the base class sees them. The rest goes to the base class
// first and becomes a key action if it was not handled there.
void CBattleScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    if (m_playerListMode != 0) {
        if (virtualKey == kBattleKeyEscape) m_playerListMode = 0;
        return;
    }
    if (BattleNetworkGame()) {
        if (virtualKey == kBattleKeyEnter) {
            m_owner->OpenChatInput();
            m_handled = true;
            return;
        }
        if (virtualKey == kBattleKeyBackspace) {
            m_owner->ClearMessageLog();
            m_handled = true;
            return;
        }
    }
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    if (IsHandled() || (keyFlags & kBattleRepeatFlag)) return;
    if (virtualKey == kBattleKeyEscape) {
        // The first Escape just leaves the action mode; a further one, in command mode, opens the
        // menu.
        if (actionMode != kModeCommand) {
            EndActionMode();
        } else {
            m_owner->PushScreen(std::make_unique<CEscMenuScreen>(m_owner), true, true);
            m_handled = true;
        }
        return;
    }
    // The low nine bits pick the key binding. OnKeyUp uses the same mask, so that press and
    // release find the same action.
    HandleKeyAction(GetKeyAction(keyFlags & 0x1FF), keyFlags);
}

// Carries out a bound action. Actions that form a run are turned into an index by subtracting the
// first: 23 to 26 give gaits 0 to 3, and 30 to 37 give spells 0 to 7.
void CBattleScreen::HandleKeyAction(int32_t action, int32_t /*keyFlags*/) {
    CGameFlow& flow = GetGameFlow();
    CWorldClient& world = GetWorldClient();
    const bool modifier = m_owner->IsCtrlDown() || m_owner->IsAltDown();
    // A called-shot key does nothing by itself. It is marked as held until OnKeyUp, and the mark
    // changes what a click means.
    if (const int32_t shot = BattleCalledShotOfAction(action); shot >= 0) {
        m_calledShotKeys[static_cast<size_t>(shot)] = true;
        return;
    }
    switch (action) {
    case 1:
        m_owner->PlaySound("buttons\\battle\\clock.wav", false);
        flow.RequestPause(flow.IsClientPaused() ? 0 : 1);
        m_handled = true;
        break;
    case 2:
    case 3:
        // Speed cannot be changed while the game is paused or in a network game. Action 2 stands
        // for speed 0 and action 3 for speed 1, the value also kept in panelValue.
        if (flow.IsClientPaused() || BattleNetworkGame()) break;
        m_owner->PlaySound("buttons\\battle\\clock.wav", false);
        if (m_clockPanel)
            m_clockPanel->SetSpeed(action - 2);
        else
            SetTickLength(action == 3 ? kFastTickLength : kNormalTickLength);
        m_owner->panelValue[2] = action - 2;
        break;
    case 4: {
        // Ends the blinking that OnQuestChanged started.
        if (m_clockPanel) m_clockPanel->SetObjectivesBlink(false);
        m_owner->PlaySound("buttons\\battle\\click.wav", false);
        auto objectives = std::make_unique<CObjectivesScreen>(m_owner);
        objectives->Init(flow.GetPlayerName(), nullptr, false, false);
        m_owner->PushScreen(std::move(objectives), true, true);
        m_handled = true;
        break;
    }
    case 11: {
        CCamera* camera = world.GetCamera();
        const std::vector<CUnit*> selected = GetSelectedOwnUnits();
        if (camera && !selected.empty())
            camera->SetCarrier(selected.front());
        else if (camera)
            camera->SetCarrierKey(-1);
        break;
    }
    case 12:
        if (m_minimapPanel) m_minimapPanel->ResetHeading();
        break;
    case 23:
    case 24:
    case 25:
    case 26:
        if (!BattleHalf()) break;
        if (m_modeSelector) m_modeSelector->SetGait(action - 23);
        m_handled = true;
        break;
    case 27:
        if (m_modeSelector) m_modeSelector->ToggleAIMode();
        m_handled = true;
        break;
    case 28:
    case 29:
        m_skillPanel->SelectSkillByName(action == 28 ? "follow" : "science");
        break;
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
        // With Ctrl or Alt the spell is cast at once; without them it is just selected. The quick
        // item keys work the same way.
        if (modifier)
            m_spellPanel->CastSpellNow(action - 30);
        else
            m_spellPanel->SelectSpell(action - 30);
        break;
    case 38:
    case 39:
    case 40:
    case 41:
        m_weaponPanel->SelectWeapon(action - 38);
        break;
    case 42:
    case 43:
    case 44:
    case 45:
        if (modifier)
            m_quickItemPanel->UseQuickItem(action - 42);
        else
            m_quickItemPanel->SelectQuickItem(action - 42);
        break;
    case 46:
    case 47:
    case 48:
    case 49:
        m_targetInfoPanel->TabKey(action - 46);
        break;
    case 50:
    case 51:
        if (m_noticePanel) m_noticePanel->PageKey(action - 50);
        break;
    case 52:
        m_minimapPanel->ToggleSlide();
        break;
    case 53:
        (void)SaveGameByName("saveq", false); // a failed save is told by SaveGameByName
        break;
    case 54:
        // Must name the same save as the quick-save action above.
        LoadGameByName("saveq");
        break;
    case 55:
    case 56:
    case 57: {
        const auto index = static_cast<size_t>(action - 55);
        m_owner->PlaySound("buttons\\battle\\on_off.wav", false);
        ClickUnit(index);
        // The index is tested again because ClickUnit gives no sign that it refused it. In a
        // network game ClickUnit changes nothing, but the camera still moves.
        if (modifier && index < m_ownUnits.size())
            if (CCamera* camera = world.GetCamera()) camera->SetCarrier(m_ownUnits[index]);
        break;
    }
    case 58:
        // The network test is made here because SelectAllOwnUnits has none of its own.
        if (!BattleNetworkGame()) SelectAllOwnUnits();
        break;
    case 59:
        m_owner->ShowTutorialSequence(true);
        m_handled = true;
        break;
    default:
        break;
    }
}

// Nothing is deselected first, since each own unit ends up selected. The hero records are stored
// after the loop because they are filled from IsSelected.
void CBattleScreen::SelectAllOwnUnits() {
    m_owner->PlaySound("buttons\\battle\\on_off.wav", false);
    CWorldClient& world = GetWorldClient();
    for (CUnit* unit : m_ownUnits) {
        SetPortraitLook(unit, true);
        world.SelectObject(unit);
    }
    if (!m_ownUnits.empty()) OnSay(m_ownUnits.front()->GetKey(), 0, nullptr);
    StoreSelectionInHeroRecords();
    RefreshSelection();
}

void CBattleScreen::OnKeyUp(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    if (m_playerListMode != 0) return;
    CInterfaceScreen::OnKeyUp(virtualKey, repeat, keyFlags);
    // Done without asking IsHandled, so a key released over an interface element does not leave
    // its called shot held.
    if (const int32_t shot = BattleCalledShotOfAction(GetKeyAction(keyFlags & 0x1FF)); shot >= 0)
        m_calledShotKeys[static_cast<size_t>(shot)] = false;
}

// Offers the wheel to four panels in a fixed order, then to the base class. It reports 1 in each
// case.
int32_t CBattleScreen::OnMouseWheel(int32_t keyFlags, int32_t delta, int32_t x, int32_t y) {
    if (m_playerListMode != 0) return 1;
    const std::array<CInterfaceElement*, 4> takers{m_minimapPanel, m_targetInfoPanel, m_messageArea,
                                                   m_noticePanel};
    for (CInterfaceElement* taker : takers) {
        if (!taker) continue;
        // The flag is cleared first, or one left from an earlier event would pass for an answer to
        // this one.
        taker->SetHandled(false);
        taker->OnMouseWheel(keyFlags, delta, x, y);
        if (taker->IsHandled()) return 1;
    }
    // These panels have already declined, so they are hidden while the base class handles the
    // wheel. They have to be shown again before returning.
    for (CInterfaceElement* taker : takers)
        if (taker) taker->SetVisible(false, false);
    CInterfaceScreen::OnMouseWheel(keyFlags, delta, x, y);
    for (CInterfaceElement* taker : takers)
        if (taker) taker->SetVisible(true, false);
    return 1;
}
