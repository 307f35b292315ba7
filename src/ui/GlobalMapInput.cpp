// The global map's input: hovering, turning, dragging, travelling and the keys.
#include <cmath>
#include <numbers>

#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "ui/EscMenuScreen.h"
#include "ui/GlobalMapScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/KeyBindings.h"
#include "ui/MouseCursor.h"
#include "ui/ObjectivesScreen.h"
#include "ui/SaveLoadScreen.h"
#include "world/MapList.h"

namespace {

constexpr int32_t kGmapKeyEscape = 27;
// This and the next value are actions that GetKeyAction returns, whereas kGmapKeyEscape is
// compared with the virtual key itself.
constexpr int32_t kGmapQuickSave = 53;
constexpr int32_t kGmapQuickLoad = 54;
// Radians per interface unit of pointer motion: 300 units turn the map by one radian.
constexpr float kGmapDragTurn = 0.0033333334f;
constexpr int32_t kGmapInfoFont = 2;
constexpr uint32_t kGmapInfoColour = 0xA7D7E4;
constexpr const char* kGmapZoneSound = "buttons\\globalmap\\zone.wav";
constexpr const char* kGmapMoveSound = "buttons\\globalmap\\move.wav";
constexpr const char* kGmapTransitSound = "buttons\\globalmap\\transit.wav";
constexpr const char* kGmapOkSound = "buttons\\globalmap\\ok.wav";

float GmapWrapAngle(float angle) {
    constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
    if (!std::isfinite(angle)) return 0.0f;
    angle = std::fmod(angle, kTwoPi);
    return angle < 0 ? angle + kTwoPi : angle;
}

// The route search asks for a zone's state through the player variable "z." plus the zone's name.
// Each call builds a new route, so a search sees the variables as they are now.
CGlobalMapRoute GmapRoute() {
    return CGlobalMapRoute(GetMapList(), [](std::string_view zone) {
        return GetGameFlow().GetPlayerVariable("z." + std::string(zone));
    });
}

} // namespace

// Sets the look of every marker afresh, so the one lit before goes back to normal without being
// remembered. An index of -1 lights nothing.
void CGlobalMapScreen::HighlightMarker(int32_t index, bool isTarget) {
    int32_t zone = isTarget ? -1 : index;
    int32_t target = isTarget ? index : -1;
    // With direct travel a zone and its base light up together.
    if (m_directTravel) {
        if (zone >= 0 && zone < static_cast<int32_t>(m_zones.size()))
            target = m_zones[static_cast<size_t>(zone)].link;
        // Only a hovered target leads back to its zone; a target reached through a zone's link
        // must not replace the zone under the pointer.
        if (target >= 0 && target < static_cast<int32_t>(m_targets.size()) && isTarget)
            zone = m_targets[static_cast<size_t>(target)].zone;
    }
    for (size_t i = 0; i < m_zoneFigures.size() && i < m_zones.size(); ++i) {
        CI3DFigure* figure = m_zoneFigures[i];
        if (!figure) continue;
        const bool hovered = static_cast<int32_t>(i) == zone;
        switch (m_zones[i].state) {
        case 0:
            figure->m_texture = m_greyTexture;
            break;
        case 1:
            figure->m_texture = m_mapTexture;
            for (size_t c = 0; c < 3; ++c) figure->m_colour[c] = hovered ? m_highlight[c] : 1.0f;
            break;
        case 2:
            figure->m_texture = m_mapTexture;
            // State 2 shows at half brightness, hovered or not: a highlight component of 0.8
            // becomes 0.4.
            for (size_t c = 0; c < 3; ++c) figure->m_colour[c] = hovered ? m_highlight[c] * 0.5f : 0.5f;
            break;
        default:
            figure->m_texture = m_mapTexture;
            break;
        }
    }
    for (size_t i = 0; i < m_targetFigures.size(); ++i) {
        CI3DFigure* figure = m_targetFigures[i];
        if (!figure) continue;
        const bool hovered = static_cast<int32_t>(i) == target;
        for (size_t c = 0; c < 3; ++c) figure->m_colour[c] = hovered ? m_highlight[c] : 1.0f;
    }
}

void CGlobalMapScreen::HideInfo() {
    if (m_infoSurface) m_infoSurface->SetVisible(false, false);
    for (CI3DFigure* figure : {m_infoBacking, m_infoFrame})
        if (figure) figure->m_visible = 0;
    // With the name forgotten, coming back to the same marker plays the sound again.
    m_lastHovered.clear();
}

// The index must be valid for the chosen list; it is not checked here. OnMouseMove calls this on
// each move over a marker, so the sound is tied to a change of name while the text is drawn again
// every time.
void CGlobalMapScreen::ShowInfo(int32_t index, bool isTarget) {
    const std::string& name =
        isTarget ? m_targets[static_cast<size_t>(index)].name : m_zones[static_cast<size_t>(index)].name;
    const std::string& title =
        isTarget ? m_targets[static_cast<size_t>(index)].title : m_zones[static_cast<size_t>(index)].title;
    if (name != m_lastHovered && m_owner) m_owner->PlaySound(kGmapZoneSound, false);
    m_lastHovered = name;
    if (!m_infoSurface) return;
    m_infoSurface->SetVisible(true, false);
    m_infoSurface->Clear();
    m_infoSurface->DrawText(title, {10, 10, 300, 50}, kGmapInfoFont, kGmapInfoColour, 0, true);
    int32_t lines = 0;
    if (!isTarget)
        for (const GlobalMapQuestEntry& quest : m_quests) {
            if (quest.zone != index) continue;
            const int32_t y = 40 + 20 * lines;
            m_infoSurface->DrawText(quest.title, {20, y, 370, y + 20}, kGmapInfoFont, kGmapInfoColour, 0,
                                    true);
            ++lines;
        }
    // The box grows by 20 for each quest line: two quests are written at y 40 and 60, and the
    // backing then ends at 115 instead of 75.
    const float bottom = static_cast<float>(20 * lines);
    if (m_infoBacking) {
        m_infoBacking->SetQuad(3, 100.0f, 400, 20, 780, 75 + bottom, 0, 0, 256, 256);
        m_infoBacking->m_visible = 1;
    }
    if (m_infoFrame) {
        m_infoFrame->SetStripFrame(2.9f, 100.0f, 395, 15, 785, 80 + bottom, 5.0f, 2, 254, 180, 249);
        m_infoFrame->m_visible = 1;
    }
}

// While dragging, motion turns the map and hovering is left alone. Otherwise the marker under the
// pointer is found in two ways: targets are screen zones of their own, and map zones are tested
// with HitZone only where no screen zone lies.
void CGlobalMapScreen::OnMouseMove(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (!m_owner) return;
    if (m_dragging) {
        CMouseCursor& cursor = GetMouseCursor();
        int32_t dx = 0, dy = 0;
        cursor.GetMotionSum(dx, dy);
        m_owner->ScalePointToInterface(dx, dy);
        // The sum is cleared once it is used, so the same motion does not turn the map twice.
        cursor.SetMotionSum(0, 0);
        m_angle = GmapWrapAngle(m_angle + static_cast<float>(dx) * kGmapDragTurn);
        return;
    }
    const int32_t zone = ZoneAt(x, y);
    if (zone >= kZoneFirstTarget + static_cast<int32_t>(m_targets.size())) return;
    int32_t index = -1;
    bool isTarget = false;
    // During a turn the index stays -1, which puts out the highlight and hides the info box.
    if (m_turn == 0) {
        if (zone >= kZoneFirstTarget) {
            index = zone - kZoneFirstTarget;
            isTarget = true;
        } else if (zone < 0) {
            int32_t ix = x, iy = y;
            m_owner->ScalePointToInterface(ix, iy);
            index = HitZone(ix, iy);
            if (index >= 0 && m_directTravel && m_zones[static_cast<size_t>(index)].link >= 0) {
                index = m_zones[static_cast<size_t>(index)].link;
                isTarget = true;
            }
        }
    }
    HighlightMarker(index, isTarget);
    // A zone in state 0 gets no info box, just as OnLButtonDown ignores a click on it.
    if (index >= 0 && (isTarget || m_zones[static_cast<size_t>(index)].state != 0))
        ShowInfo(index, isTarget);
    else
        HideInfo();
}

void CGlobalMapScreen::OnLButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (!m_owner || m_dragging) return;
    const int32_t zone = ZoneAt(x, y);
    if (zone == kZoneTurnLeft || zone == kZoneTurnRight) {
        // Only the direction is set here; it holds until OnLButtonUp, a drag or a closing child
        // screen clears it.
        m_turn = zone == kZoneTurnLeft ? -1 : 1;
        m_owner->PlaySound(kGmapMoveSound, false);
    } else if (zone == kZoneCamp) {
        if (m_noCamp == 1) return;
        m_owner->PlaySound(kGmapTransitSound, false);
        CGameFlow& flow = GetGameFlow();
        flow.SetConstructionStep(0);
        flow.SendWithdrawParty(5);
    } else if (zone >= kZoneFirstTarget) {
        m_owner->PlaySound(kGmapOkSound, false);
        TravelToTarget(zone - kZoneFirstTarget);
    } else if (zone < 0) {
        // ZoneAt takes the pointer position as it came, HitZone the one scaled to the interface,
        // so scaled copies are made.
        int32_t ix = x, iy = y;
        m_owner->ScalePointToInterface(ix, iy);
        const int32_t hit = HitZone(ix, iy);
        if (hit < 0 || m_zones[static_cast<size_t>(hit)].state == 0) return;
        m_owner->PlaySound(kGmapOkSound, false);
        if (m_directTravel && m_zones[static_cast<size_t>(hit)].link >= 0)
            TravelToTarget(m_zones[static_cast<size_t>(hit)].link);
        else
            OpenZone(hit);
    }
}

// Opens the objectives of a zone with the travel times found from the current zone, keyed by the
// entrance they lead to. The caller has checked the index.
void CGlobalMapScreen::OpenZone(int32_t zone) {
    const std::string& name = m_zones[static_cast<size_t>(zone)].name;
    CGlobalMapRoute route = GmapRoute();
    (void)route.Find(m_currentZone, name); // a zone without a route offers no travel times
    auto objectives = std::make_unique<CObjectivesScreen>(m_owner);
    const CObjectivesScreen::TravelOffers offers(route.GetTimes().begin(), route.GetTimes().end());
    objectives->Init(name, &offers, true, false);
    m_owner->PushScreen(std::move(objectives), true, true);
}

// Without a route nothing happens. Going from A through B to C, with exits of 3 and 4 hours, the
// clock advances by 3, because the route leaves out the last exit's time.
void CGlobalMapScreen::TravelToTarget(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(m_targets.size())) return;
    // A copy, so the name does not depend on m_targets while the game flow changes the zone.
    const std::string name = m_targets[static_cast<size_t>(index)].name;
    CGlobalMapRoute route = GmapRoute();
    if (!route.Find(m_currentZone, name)) return;
    CGameFlow& flow = GetGameFlow();
    // A direct neighbour's -1 passes no time.
    flow.AdvanceGameTime(route.TravelTime());
    flow.GoToZone(name, 0);
}

void CGlobalMapScreen::OnLButtonUp(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {
    if (m_turn == 0) return;
    m_turn = 0;
    // The map has come to rest at another angle, so the picture that hits are tested against must
    // be drawn again.
    m_redrawHitMap = true;
}

// A drag takes the place of a button turn. The motion sum is cleared before the cursor freezes, so
// the first move counts only motion made since the press.
void CGlobalMapScreen::OnRButtonDown(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {
    if (!m_owner) return;
    m_turn = 0;
    m_dragging = true;
    m_dragStartX = m_owner->GetPointerX();
    m_dragStartY = m_owner->GetPointerY();
    m_owner->ScalePointToInterface(m_dragStartX, m_dragStartY);
    m_dragStartAngle = m_angle;
    CMouseCursor& cursor = GetMouseCursor();
    cursor.SetMotionSum(0, 0);
    cursor.FreezePosition(true);
}

// Also called when no drag is on. The position is read while the cursor may still be frozen, and
// leftover motion is dropped before it is let go.
void CGlobalMapScreen::StopDragging() {
    m_dragging = false;
    m_redrawHitMap = true;
    CMouseCursor& cursor = GetMouseCursor();
    int32_t x = 0, y = 0;
    cursor.GetPosition(x, y);
    cursor.SetMotionSum(0, 0);
    cursor.FreezePosition(false);
    // The system pointer goes on from where the cursor stood during the drag.
    cursor.SetCursorPos(x, y);
}

void CGlobalMapScreen::OnRButtonUp(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {
    StopDragging();
}

void CGlobalMapScreen::ResetInput() {
    CInterfaceScreen::ResetInput();
    StopDragging();
}

// A button may have been released while the child screen had the input, so turn and drag both end
// here. The drag must be over before OnMouseMove runs, or that call would turn the map instead of
// refreshing the highlight under the pointer.
void CGlobalMapScreen::OnChildClosed(int32_t /*result*/) {
    m_turn = 0;
    if (m_dragging) StopDragging();
    m_redrawHitMap = true;
    if (m_owner) OnMouseMove(0, m_owner->GetPointerX(), m_owner->GetPointerY());
}

void CGlobalMapScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    if (!m_owner) return;
    // Escape opens the menu even if the base class has handled the key; the bound actions below
    // wait for an unhandled one.
    if (virtualKey == kGmapKeyEscape) {
        m_owner->PushScreen(std::make_unique<CEscMenuScreen>(m_owner), true, true);
        m_handled = true;
        return;
    }
    if (IsHandled()) return;
    // In the flags of a Windows key message the low nine bits are the scan code and the
    // extended-key bit, so the lookup goes by the physical key.
    switch (GetKeyAction(keyFlags & 0x1FF)) {
    case kGmapQuickSave:
        (void)SaveGameByName("saveq", false); // a failed save is told by SaveGameByName
        break;
    case kGmapQuickLoad:
        LoadGameByName("saveq");
        break;
    default:
        break;
    }
}
