/*
 * Runs three clickable panels of the battle screen: a gait and AI mode dial at the bottom left, a
 * clock with pause and speed sectors at the bottom right, and a notice strip that slides at the
 * top. Their common base turns a mouse press and release into OnZoneClicked with a zone index, so
 * the order in which Layout adds zones decides what a click does. Layout drops and rebuilds the
 * figures and zones and sets the starting state; Update then refreshes the figures from the
 * selected units, the world hour or the slide. Clicks send orders through the player client, set
 * the tick length, or swap the text in the shared message area.
 */
#include "ui/BattleStatusPanels.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

#include "core/RefCounting.h"
#include "core/TextFormat.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "items/Item.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/Unit.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/ObjectivesScreen.h"
#include "ui/ScrollText.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/MainLoop.h"
#include "world/WorldClient.h"

namespace {

constexpr float kStatusPi = std::numbers::pi_v<float>;
constexpr float kStatusPixelsPerUnit = 100.0f;
constexpr const char* kStatusClickSound = "buttons\\battle\\click.wav";
constexpr const char* kStatusClockSound = "buttons\\battle\\clock.wav";
constexpr const char* kStatusSlingSound = "buttons\\battle\\sling.wav";
constexpr const char* kStatusArrowFigure = "in25arrow";
constexpr float kStatusArrowOffsetU = 0.22265625f;
constexpr float kStatusArrowOffsetV = 0.140625f;
// Two opposite axes, so the same angle turns the opposite way. The gait and clock pointers use the
// second; the dial, the cogs and the notice arrow use the first.
const CVector kStatusTurnAxis{0, 0, 1};
const CVector kStatusClockwiseAxis{0, 0, -1};

// The picture layout of "battle00" (texture pixels of its 256 grid).
constexpr int kStatusDialU = 64, kStatusDialV = 64, kStatusDialRadius = 62;
constexpr int kStatusRimU = 192, kStatusRimV = 64, kStatusRimRadius = 62;
constexpr int kStatusModeCentreU = 40, kStatusModeCentreV = 230, kStatusCentreRadius = 16;
constexpr int kStatusClockCentreU = 220, kStatusClockCentreV = 230;
constexpr float kStatusSectorU = 130, kStatusSectorV = 206, kStatusSectorRadius = 76;
constexpr float kStatusPointerTip[2] = {240, 226};
constexpr float kStatusPointerLeft[2] = {227, 254};
constexpr float kStatusPointerRight[2] = {253, 254};

// Figure depths: smaller is nearer.
constexpr float kStatusPointerDepth = 8.0f;
// The clock stacks its figures around one corner, so these depths must keep their order: pointer,
// cogs, centre, dial, rim. The rim disc has radius 80 and the dial 65, so only the ring between
// them shows.
constexpr float kStatusCogDepth = 8.106f;
constexpr float kStatusCentreDepth = 8.15f;
constexpr float kStatusDialDepth = 8.2f;
constexpr float kStatusRimDepth = 8.3f;
constexpr float kStatusStripDepth = 8.2f;

// A polygon point of a zone at radius and angle from a corner; x mirrored for the
// right-hand corner. Truncated like every polygon point.
void StatusArcPoint(CInterfaceZone* zone, float cornerX, float cornerY, float mirror, float radius,
                    float angle) {
    // Screen y grows downwards, hence the minus before the sine. With corner (0, 600), mirror 1,
    // radius 34 and a quarter turn the point is (0, 566); with corner (800, 600), mirror -1,
    // radius 35 and angle 0 it is (765, 600).
    zone->AddPolygonPoint(static_cast<int32_t>(cornerX + mirror * std::cos(angle) * radius),
                          static_cast<int32_t>(cornerY - std::sin(angle) * radius));
}

// Sets an even grey: 1 is the full picture brightness, less is dimmer. Like the two helpers below
// it accepts null, so callers need not check whether a figure was created.
void StatusSetLevel(CI3DFigure* figure, float level) {
    if (figure) figure->m_colour[0] = figure->m_colour[1] = figure->m_colour[2] = level;
}

void StatusTurn(CI3DFigure* figure, const CVector& axis, float angle) {
    if (figure) figure->m_localOrientation = CQuaternion::AxisAngle(axis, angle);
}

void StatusPlace(CI3DFigure* figure, float x, float y, float depth) {
    if (figure) figure->SetScreenPosition(x, y, depth);
}

// The gait pointer of both dials: a small triangle whose tip is its origin, pointing
// along +x before it is turned.
void StatusBuildPointer(CI3DFigure* figure) {
    if (!figure) return;
    // The tip sits at the local origin, so StatusPlace puts the tip itself at the given spot and
    // StatusTurn swings the body around it.
    figure->SetTriangle(kStatusPointerDepth, kStatusPixelsPerUnit, 0, 0, -12, -5, -12, 5,
                        kStatusPointerTip[0], kStatusPointerTip[1], kStatusPointerLeft[0],
                        kStatusPointerLeft[1], kStatusPointerRight[0], kStatusPointerRight[1]);
}

// The arrow of the cog and strip pictures, from its figure file when there is one.
CI3DFigure* StatusArrowFigure(CInterfaceElement& element, float scale) {
    // The figure may be missing, so callers get null and must pass it only to code that checks, as
    // StatusTurn and StatusPlace do.
    CI3DFigure* arrow = element.AddFigure(kStatusArrowFigure);
    if (!arrow) return nullptr;
    arrow->m_texture = element.GetTextureCount() > 0 ? element.GetTexture(0) : nullptr;
    arrow->m_textureOffset[0] = kStatusArrowOffsetU;
    arrow->m_textureOffset[1] = kStatusArrowOffsetV;
    arrow->SetScale(scale);
    return arrow;
}

CTextManager* StatusTexts() {
    return GetGameFlow().GetTextManager();
}

// The text of a key; the key itself when the store has none.
std::string StatusTextOf(std::string_view key) {
    // The key is copied in first so that it remains as the visible text when there is no text
    // manager.
    std::string text(key);
    if (CTextManager* texts = StatusTexts()) texts->GetString(key, text);
    return text;
}

// "format_money" filled with the amount.
std::string StatusMoneyText(int64_t money) {
    return FormatChecked(StatusTextOf("format_money"), {money});
}

std::string StatusItemName(const CItem& item) {
    std::string name;
    if (CTextManager* texts = StatusTexts()) texts->FormatItemName(item, name);
    return name;
}

} // namespace

CBattleStatusPanel::CBattleStatusPanel(CInterface3D* owner, CBattleScreen* screen)
    : CInterfaceElement(owner), m_screen(screen) {}

// The owner keeps a plain pointer to the capturing element, so it must be cleared before this
// panel goes away.
CBattleStatusPanel::~CBattleStatusPanel() {
    ReleaseCapture();
}

void CBattleStatusPanel::ReleaseCapture() {
    // Only the panel's own capture is dropped; another element that holds it keeps it.
    if (m_owner && m_owner->GetCaptureListener() == this) m_owner->SetCaptureListener(nullptr);
}

void CBattleStatusPanel::ResetInput() {
    ReleaseCapture();
}

// A press starts a click only over a zone. Elsewhere it is left unhandled and no capture is taken,
// so the matching release is ignored too.
void CBattleStatusPanel::OnLButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (ZoneAt(x, y) < 0) return;
    SetHandled(true);
    if (m_owner) m_owner->SetCaptureListener(this);
}

void CBattleStatusPanel::OnLButtonUp(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (!m_owner || m_owner->GetCaptureListener() != this) return;
    // Capture ends before the zone's action runs, because that action may push another screen, as
    // OpenObjectives does.
    m_owner->SetCaptureListener(nullptr);
    SetHandled(true);
    // The zone under the release counts, not the one pressed: pressing on one sector and letting
    // go over another clicks the second. Letting go outside the zones cancels the click, though
    // the event still counts as handled.
    const int32_t zone = ZoneAt(x, y);
    if (zone >= 0) OnZoneClicked(zone);
}

void CBattleStatusPanel::OnMouseMove(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    if (ZoneAt(x, y) >= 0) SetHandled(true);
}

void CBattleStatusPanel::PlayPanelSound(std::string_view fileName) {
    if (m_owner) m_owner->PlaySound(fileName, false);
}

std::vector<CUnit*> CBattleStatusPanel::SelectedUnits() const {
    return m_screen ? m_screen->GetSelectedOwnUnits() : std::vector<CUnit*>{};
}

ScrollText* CBattleStatusPanel::MessageArea() const {
    return m_screen ? m_screen->GetMessageArea() : nullptr;
}

CModeSelectorPanel::CModeSelectorPanel(CInterface3D* owner, CBattleScreen* screen)
    : CBattleStatusPanel(owner, screen) {}

// Zone 0 is the centre and zones 1 to 4 are the gait sectors from the bottom edge upwards;
// OnZoneClicked relies on this order. All shapes are quarter circles around the corner (0, 600).
void CModeSelectorPanel::Layout() {
    RemoveAllFigures();
    RemoveAllZones();
    m_rect = {0, 520, 80, 600};

    CInterfaceZone* centre = AddZone();
    centre->AddPolygonPoint(0, 600);
    // Counting down from a quarter turn to 0 walks the arc from (0, 566) to (34, 600), which makes
    // the outline clockwise on the screen. The sectors start at radius 35, just outside it.
    for (int n = 4; n >= 0; --n) StatusArcPoint(centre, 0, 600, 1, 34, static_cast<float>(n) * kStatusPi / 8);
    centre->SetTooltip(10500, 1, 27);
    for (int i = 1; i <= 4; ++i) {
        const float low = static_cast<float>(i - 1) * kStatusPi / 8;
        const float high = static_cast<float>(i) * kStatusPi / 8;
        CInterfaceZone* sector = AddZone();
        // Inner edge up, then outer edge down, again clockwise. For i = 1 the points are (35,
        // 600), (32, 586), (73, 569) and (80, 600) after truncation.
        StatusArcPoint(sector, 0, 600, 1, 35, low);
        StatusArcPoint(sector, 0, 600, 1, 35, high);
        StatusArcPoint(sector, 0, 600, 1, 80, high);
        StatusArcPoint(sector, 0, 600, 1, 80, low);
        sector->SetTooltip(10500 + i, 1, 22 + i);
    }

    m_pointer = AddShapeFigure();
    StatusBuildPointer(m_pointer);
    for (size_t i = 0; i < m_sectors.size(); ++i) {
        CI3DFigure* slice = m_sectors[i] = AddShapeFigure();
        if (!slice) continue;
        const float low = static_cast<float>(i) * kStatusPi / 8;
        const float high = static_cast<float>(i + 1) * kStatusPi / 8;
        // Each slice is one flat triangle from the corner. The texture points use the same angles
        // as the screen points, so a picture radius of 76 is stretched to 80 pixels.
        slice->SetTriangle(kStatusDialDepth, kStatusPixelsPerUnit, 0, 600, std::cos(low) * 80,
                           600 - std::sin(low) * 80, std::cos(high) * 80, 600 - std::sin(high) * 80,
                           kStatusSectorU, kStatusSectorV,
                           kStatusSectorU + std::cos(low) * kStatusSectorRadius,
                           kStatusSectorV - std::sin(low) * kStatusSectorRadius,
                           kStatusSectorU + std::cos(high) * kStatusSectorRadius,
                           kStatusSectorV - std::sin(high) * kStatusSectorRadius);
        StatusSetLevel(slice, 0.7f);
    }
    m_centre = AddShapeFigure();
    if (m_centre)
        m_centre->SetDisc(kStatusCentreDepth, kStatusPixelsPerUnit, 0, 600, 32, 16, kStatusModeCentreU,
                          kStatusModeCentreV, kStatusCentreRadius);

    // Starts with no gait and a neutral centre; this has to come after the figures are made, since
    // it changes them.
    ShowGait(-1);
    m_shownAIMode = -1;
    SetCentrePicture(kNoAIModePicture);
}

// Reads the state back from the selected units, so it replaces whatever a click displayed in
// advance. Without a player client the last display stays.
void CModeSelectorPanel::Update() {
    if (!GetGameFlow().GetPlayerClientObject()) return;
    int32_t gait = -1;
    int32_t mode = -1;
    bool first = true;
    for (CUnit* unit : SelectedUnits()) {
        const int32_t unitGait = unit->GetRequestedGait();
        const int32_t unitMode = unit->GetAIMode();
        if (first) {
            gait = unitGait;
            mode = unitMode;
            first = false;
            continue;
        }
        // -2 marks a mixed selection, while -1 means nothing is selected. Gaits 2, 2, 3 give 2, 2
        // and then -2, and a later unit with gait 2 does not bring it back.
        if (gait != unitGait) gait = -2;
        if (mode != unitMode) mode = -2;
    }
    ShowGait(gait);
    m_shownAIMode = mode;
    // Mixed and empty selections share the neutral picture; m_shownAIMode still tells them apart.
    SetCentrePicture(mode == 0 ? kAIModeOffPicture : mode == 1 ? kAIModeOnPicture : kNoAIModePicture);
}

// A negative gait, for an empty or mixed selection, matches no sector, so all four are dimmed and
// the pointer is hidden.
void CModeSelectorPanel::ShowGait(int32_t gait) {
    m_shownGait = gait;
    if (m_pointer) m_pointer->m_visible = gait >= 0 ? 1 : 0;
    for (int32_t i = 0; i < static_cast<int32_t>(m_sectors.size()); ++i) {
        if (i != gait) {
            StatusSetLevel(m_sectors[static_cast<size_t>(i)], 0.7f);
            continue;
        }
        // The middle of the sector. For gait 1 this is 3/16 of pi, or 33.75 degrees, halfway
        // between 22.5 and 45, and the tip lands near (61, 559).
        const float angle = static_cast<float>(2 * gait + 1) * kStatusPi / 16;
        StatusTurn(m_pointer, kStatusClockwiseAxis, angle);
        StatusPlace(m_pointer, std::cos(angle) * 73, 600 - std::sin(angle) * 73, kStatusPointerDepth);
        StatusSetLevel(m_sectors[static_cast<size_t>(i)], 1.0f);
    }
}

// The three centre pictures lie in one texture, so changing the picture only shifts the horizontal
// texture offset.
void CModeSelectorPanel::SetCentrePicture(float offset) {
    m_centrePicture = offset;
    if (m_centre) m_centre->m_textureOffset[0] = offset;
}

void CModeSelectorPanel::SendGait(int32_t gait) {
    CPlayerClient* half = GetGameFlow().GetPlayerClientObject();
    if (!half) return;
    // One order per selected unit; an empty selection sends nothing.
    for (CUnit* unit : SelectedUnits()) half->SendGait(unit, static_cast<uint8_t>(gait));
}

// Does the same as a click on a sector but takes the gait itself, 0 to 3. Other values are dropped
// before any sound or order.
void CModeSelectorPanel::SetGait(int32_t gait) {
    if (!GetGameFlow().GetPlayerClientObject() || gait < 0 || gait > 3) return;
    PlayPanelSound(kStatusClickSound);
    SendGait(gait);
    ShowGait(gait);
}

void CModeSelectorPanel::ToggleAIMode() {
    PlayPanelSound(kStatusClickSound);
    const std::vector<CUnit*> units = SelectedUnits();
    // Only a selection that is wholly on is switched off. With modes 1, 0, 1 the click switches
    // every unit on, and the next one switches them all off. The empty check matters because
    // all_of is true for an empty list.
    const bool allOn = !units.empty() && std::all_of(units.begin(), units.end(),
                                                     [](CUnit* unit) { return unit->GetAIMode() == 1; });
    const int32_t mode = allOn ? 0 : 1;
    if (CPlayerClient* half = GetGameFlow().GetPlayerClientObject())
        for (CUnit* unit : units) half->SendAIMode(unit, static_cast<uint8_t>(mode));
    // Shown at once for quick feedback; the next Update takes the mode from the units again.
    m_shownAIMode = mode;
    SetCentrePicture(mode == 1 ? kAIModeOnPicture : kAIModeOffPicture);
}

int32_t CModeSelectorPanel::GetShownGait() const {
    return m_shownGait;
}

int32_t CModeSelectorPanel::GetShownAIMode() const {
    return m_shownAIMode;
}

bool CModeSelectorPanel::IsPointerShown() const {
    return m_shownGait >= 0;
}

void CModeSelectorPanel::OnZoneClicked(int32_t zone) {
    if (zone == 0) {
        ToggleAIMode();
        return;
    }
    if (zone < 1 || zone > 4 || !GetGameFlow().GetPlayerClientObject()) return;
    PlayPanelSound(kStatusClickSound);
    // Zone 0 is the centre, so zones 1 to 4 stand for gaits 0 to 3.
    SendGait(zone - 1);
    ShowGait(zone - 1);
}

CClockPanel::CClockPanel(CInterface3D* owner, CBattleScreen* screen) : CBattleStatusPanel(owner, screen) {}

// Builds the clock around the corner (800, 600). Zones 0 to 2 are the sectors and zone 3 is the
// centre, the order OnZoneClicked expects. The pointer and cogs get their places only in Advance.
void CClockPanel::Layout(int32_t speed) {
    RemoveAllFigures();
    RemoveAllZones();
    m_rect = {720, 520, 800, 600};

    m_dial = AddShapeFigure();
    if (m_dial)
        m_dial->SetDisc(kStatusDialDepth, kStatusPixelsPerUnit, 800, 600, 65, 16, kStatusDialU, kStatusDialV,
                        kStatusDialRadius);
    m_pointer = AddShapeFigure();
    StatusBuildPointer(m_pointer);
    for (CI3DFigure*& cog : m_cogs) cog = StatusArrowFigure(*this, 0.4f);
    m_centre = AddShapeFigure();
    if (m_centre)
        m_centre->SetDisc(kStatusCentreDepth, kStatusPixelsPerUnit, 800, 600, 32, 16, kStatusClockCentreU,
                          kStatusClockCentreV, kStatusCentreRadius);
    m_rim = AddShapeFigure();
    if (m_rim)
        m_rim->SetDisc(kStatusRimDepth, kStatusPixelsPerUnit, 800, 600, 80, 16, kStatusRimU, kStatusRimV,
                       kStatusRimRadius);

    // Sectors 0..2 from the right edge upwards: pause, normal, fast. Points go clockwise
    // on the screen, as the zones' hit test wants them.
    const bool network = GetGameFlow().IsNetworkGame();
    const std::array<std::pair<int32_t, int32_t>, 3> tips{{{10400, 1}, {10402, 2}, {10403, 3}}};
    for (int i = 0; i < 3; ++i) {
        const float low = static_cast<float>(i) * kStatusPi / 6;
        const float high = static_cast<float>(i + 1) * kStatusPi / 6;
        CInterfaceZone* sector = AddZone();
        // The mirrored x reverses the direction of travel, so the high angle comes first here,
        // unlike in the mode dial. For sector 0 the second and third points are (765, 600) and
        // (720, 600).
        StatusArcPoint(sector, 800, 600, -1, 35, high);
        StatusArcPoint(sector, 800, 600, -1, 35, low);
        StatusArcPoint(sector, 800, 600, -1, 80, low);
        StatusArcPoint(sector, 800, 600, -1, 80, high);
        // In a network game the two speed sectors get no tooltip, since clicking them changes
        // nothing there; pause keeps its own.
        if (i == 0 || !network)
            sector->SetTooltip(tips[static_cast<size_t>(i)].first, 1, tips[static_cast<size_t>(i)].second);
    }
    CInterfaceZone* centre = AddZone();
    centre->AddPolygonPoint(800, 600);
    for (int n = 0; n <= 3; ++n)
        StatusArcPoint(centre, 800, 600, -1, 34, static_cast<float>(n) * kStatusPi / 6);
    centre->SetTooltip(10401, 1, 4);

    // Puts the given speed into effect as well as storing it, so a rebuilt panel also sets the
    // game's tick length.
    ApplySpeed(speed);
    m_blink = false;
    m_pulsePhase = 0;
    m_gearAngle = 0;
}

// The single place where the speed changes, which keeps m_speed, the tick length and the owner's
// slot in step. 1 is fast and any other value runs at the normal tick length.
void CClockPanel::ApplySpeed(int32_t speed) {
    m_speed = speed;
    SetTickLength(speed == 1 ? kFastTickLength : kNormalTickLength);
    if (m_owner) m_owner->panelValue[2] = speed;
}

void CClockPanel::Update() {
    Advance(GetFrameSeconds());
}

void CClockPanel::Advance(float seconds) {
    if (m_owner) m_owner->panelValue[2] = m_speed;
    // Adding 24 before the remainder keeps slightly negative hours in range: -1 becomes 23, and 25
    // becomes 1.
    const float hour = static_cast<float>(std::fmod(GetWorldClient().GetHour() + 24.0, 24.0));
    // A long stall wraps at once rather than by millions of steps.
    m_pulsePhase = std::fmod(m_pulsePhase + seconds, 1.0f);
    // Swings once per second between 1.0 at phase 0 and 0.4 at phase 0.5.
    const float pulse = 0.7f + 0.3f * std::cos(2 * kStatusPi * m_pulsePhase);

    if (GetGameFlow().IsClientPaused()) {
        // The inverse of the pulse: the dial is at 0.4 when the pulse is at 1.0 and the other way
        // round, so while paused it brightens as a blinking centre dims. The pointer shows only in
        // the second half of each second.
        m_dialLevel = 1.4f - pulse;
        m_pointerAngle = kPausedPointerAngle;
        m_pointerShown = m_pulsePhase > 0.5f;
    } else {
        m_dialLevel = 1.0f;
        m_pointerAngle = m_speed == 1 ? kFastPointerAngle : kNormalPointerAngle;
        // One radian per second at fast speed, half that at normal. The paused branch leaves the
        // angle alone, so the cogs stand still.
        m_gearAngle += m_speed == 1 ? seconds : seconds / 2;
        m_pointerShown = true;
    }
    // The cogs are spaced pi/6 apart, so after that much travel each one stands where the one
    // before it began, and the jump back to 0 is not seen. The first has by then passed x = 800,
    // to about 808.
    if (m_gearAngle > kStatusPi / 6) m_gearAngle = std::fmod(m_gearAngle, kStatusPi / 6);

    StatusSetLevel(m_dial, m_dialLevel);
    if (m_pointer) {
        m_pointer->m_visible = m_pointerShown ? 1 : 0;
        StatusTurn(m_pointer, kStatusClockwiseAxis, m_pointerAngle);
        StatusPlace(m_pointer, 800 + std::cos(m_pointerAngle) * 73, 600 - std::sin(m_pointerAngle) * 73,
                    kStatusPointerDepth);
    }
    // One full turn per 24 hours, 15 degrees an hour. At hour 9 the sum is 24, a whole turn, so
    // the dial picture stands upright.
    StatusTurn(m_dial, kStatusTurnAxis, (hour + 15) * kStatusPi / 12);
    for (size_t k = 0; k < m_cogs.size(); ++k) {
        const float angle = m_gearAngle - kStatusPi / 12 - static_cast<float>(k) * kStatusPi / 6;
        StatusTurn(m_cogs[k], kStatusTurnAxis, angle);
        StatusPlace(m_cogs[k], 800 + std::sin(angle) * 30, 600 - std::cos(angle) * 30, kStatusCogDepth);
    }
    m_centreLevel = m_blink ? pulse : 1.0f;
    StatusSetLevel(m_centre, m_centreLevel);
}

// Changes the speed without the sound, the unpausing or the network check that a click on a sector
// goes through.
void CClockPanel::SetSpeed(int32_t speed) {
    ApplySpeed(speed);
}

int32_t CClockPanel::GetSpeed() const {
    return m_speed;
}

void CClockPanel::SetObjectivesBlink(bool blink) {
    m_blink = blink;
}

bool CClockPanel::IsObjectivesBlinking() const {
    return m_blink;
}

void CClockPanel::OpenObjectives() {
    // Opening the objectives counts as having seen them, so the blinking stops even when there is
    // no owner to show the screen.
    m_blink = false;
    PlayPanelSound(kStatusClickSound);
    if (!m_owner) return;
    auto screen = std::make_unique<CObjectivesScreen>(m_owner);
    screen->Init(GetGameFlow().GetPlayerName(), nullptr, false, false);
    // Ownership of the new screen passes to the interface here; the local pointer is empty
    // afterwards.
    m_owner->PushScreen(std::move(screen), true, true);
}

void CClockPanel::OnZoneClicked(int32_t zone) {
    CGameFlow& flow = GetGameFlow();
    switch (zone) {
    case 0:
        PlayPanelSound(kStatusClockSound);
        // Asks for the opposite of the current pause state. Unlike the speed sectors this also
        // works in a network game.
        flow.RequestPause(flow.IsClientPaused() ? 0 : 1);
        break;
    case 1:
    case 2:
        // A network game runs at the host's speed: these only take the click.
        if (flow.IsNetworkGame()) break;
        // Choosing a speed also resumes a paused game, so the pause is lifted before zone 1 sets
        // speed 0 or zone 2 sets speed 1.
        if (flow.IsClientPaused()) flow.RequestPause(0);
        ApplySpeed(zone == 1 ? 0 : 1);
        PlayPanelSound(kStatusClockSound);
        break;
    case 3:
        OpenObjectives();
        break;
    default:
        break;
    }
}

CNoticePanel::CNoticePanel(CInterface3D* owner, CBattleScreen* screen) : CBattleStatusPanel(owner, screen) {}

// Zone 0 is the arrow, zones 1 and 2 are the page tabs and zone 3 covers the whole strip.
// ApplyOffset and OnZoneClicked both depend on that order.
void CNoticePanel::Layout(int32_t page, bool retracted) {
    RemoveAllFigures();
    RemoveAllZones();
    m_rect = {180, 0, 620, 100};
    m_slide.Reset(retracted, kMaxOffset);

    CInterfaceZone* arrow = AddZone();
    arrow->SetRect(385, 0, 415, 20);
    arrow->SetTooltip(10200, 1, 0);
    CInterfaceZone* messages = AddZone();
    messages->SetRect(185, 0, 215, 20);
    messages->SetTooltip(10201, 1, 50);
    CInterfaceZone* stock = AddZone();
    stock->SetRect(215, 0, 245, 20);
    stock->SetTooltip(10202, 1, 51);
    // This zone has no action; it makes the strip take clicks and wheel turns that would otherwise
    // go unhandled.
    AddZone()->SetRect(180, 0, 620, 100);

    const std::array<std::pair<float, uint8_t>, 2> bands{{{20, 0x50}, {0, 0xB4}}};
    for (size_t i = 0; i < bands.size(); ++i) {
        CI3DFigure* band = m_bands[i] = AddShapeFigure();
        if (!band) continue;
        band->m_texture = nullptr;
        StatusSetLevel(band, 0);
        band->m_alpha = bands[i].second;
        band->SetQuad(kStatusStripDepth, kStatusPixelsPerUnit, 180, bands[i].first, 620,
                      i == 0 ? 95.0f : 20.0f, 0, 0, 256, 256);
    }
    m_arrow = StatusArrowFigure(*this, 0.8f);
    StatusTurn(m_arrow, kStatusTurnAxis, kStatusPi);
    StatusPlace(m_arrow, 400, -52, kStatusCogDepth);
    const std::array<int, 2> iconTops{128, 150};
    for (size_t i = 0; i < m_tabs.size(); ++i) {
        CI3DFigure* tab = m_tabs[i] = AddShapeFigure();
        const float left = 185 + 30 * static_cast<float>(i);
        if (tab)
            tab->SetQuad(kStatusStripDepth - 0.1f, kStatusPixelsPerUnit, left, 0, left + 30, 20, 2,
                         iconTops[i], 32, iconTops[i] + 20);
    }
    m_frame = AddShapeFigure();
    if (m_frame)
        m_frame->SetStripFrame(kStatusStripDepth - 0.1f, kStatusPixelsPerUnit, 180, 0, 620, 95, 5, 2, 254,
                               180, 249);

    m_page = page;
    ShowPage(page);
    // The shapes were built at their fully open places, so a strip that starts retracted has to be
    // shifted now.
    ApplyOffset();
}

// Moves everything that slides up by the current offset: bands, tabs, frame, message area and
// zones. The arrow is left out, because Advance gives it one of two fixed places by direction.
void CNoticePanel::ApplyOffset() {
    const int32_t offset = m_slide.offset;
    const float o = static_cast<float>(offset);
    // The coordinates are the centres of the rectangles from Layout: the band from y 20 to 95 has
    // its middle at 57.5, and x 180 to 620 gives 400. A change to a rectangle needs the same
    // change here.
    StatusPlace(m_bands[0], 400, 57.5f - o, kStatusStripDepth);
    StatusPlace(m_bands[1], 400, 10 - o, kStatusStripDepth);
    StatusPlace(m_tabs[0], 200, 10 - o, kStatusStripDepth - 0.1f);
    StatusPlace(m_tabs[1], 230, 10 - o, kStatusStripDepth - 0.1f);
    StatusPlace(m_frame, 400, 47.5f - o, kStatusStripDepth - 0.1f);
    if (ScrollText* area = MessageArea()) area->SetRect({190, 25 - offset, 610, 89 - offset});
    // Starts at 1 so that the arrow zone stays put and can still be clicked to bring back a
    // retracted strip.
    for (size_t i = 1; i < GetZoneCount(); ++i) GetZone(i)->SetOffset(0, -offset);
}

void CNoticePanel::Update() {
    Advance(GetFrameSeconds());
}

void CNoticePanel::Advance(float seconds) {
    // Figures and zones are moved only when the slide reports a step; a strip at rest costs
    // nothing but the two values passed to the owner below.
    if (m_slide.Step(seconds)) {
        ApplyOffset();
        if (m_slide.direction < 0) {
            StatusTurn(m_arrow, kStatusTurnAxis, kStatusPi);
            StatusPlace(m_arrow, 400, -52, kStatusCogDepth);
        } else {
            StatusTurn(m_arrow, kStatusTurnAxis, 0);
            StatusPlace(m_arrow, 400, 83, kStatusCogDepth);
        }
    }
    if (m_owner) {
        m_owner->panelOpen[1] = m_slide.IsRetracted();
        m_owner->panelValue[1] = m_page;
    }
}

int32_t CNoticePanel::OnMouseWheel(int32_t /*keyFlags*/, int32_t /*delta*/, int32_t x, int32_t y) {
    // The wheel is marked as handled over the strip but scrolls nothing here.
    if (ZoneAt(x, y) >= 0) SetHandled(true);
    return 1;
}

void CNoticePanel::OnZoneClicked(int32_t zone) {
    switch (zone) {
    case 0:
        PlayPanelSound(kStatusSlingSound);
        // Reverse works in mid-slide too, so a second click on the arrow turns the strip back.
        m_slide.Reverse();
        break;
    case 1:
    case 2:
        m_page = zone - 1;
        ShowPage(m_page);
        PlayPanelSound(kStatusClickSound);
        break;
    default:
        break;
    }
}

// Keyboard counterpart of the tabs. A retracted strip opens on the page, an open one switches to a
// different page, and asking for the page already shown retracts it.
void CNoticePanel::PageKey(int32_t page) {
    if (IsRetracted()) {
        m_page = page;
        ShowPage(page);
        PlayPanelSound(kStatusSlingSound);
        m_slide.Start(-1);
    } else if (page != m_page) {
        m_page = page;
        ShowPage(page);
    } else {
        PlayPanelSound(kStatusSlingSound);
        m_slide.Start(1);
    }
}

// Any page other than 1 shows the messages. The message area is one shared control, so its text is
// replaced on every switch; m_message and m_stock hold the full texts meanwhile.
void CNoticePanel::ShowPage(int32_t page) {
    m_page = page;
    for (size_t i = 0; i < m_tabs.size(); ++i)
        StatusSetLevel(m_tabs[i], static_cast<int32_t>(i) == page ? 1.0f : 0.5f);
    ScrollText* area = MessageArea();
    if (!area) return;
    if (page == 1) {
        area->SetText(m_stock);
    } else {
        area->SetText(m_message);
        // Scrolls to the end so that the newest message is in view; the stock page is not
        // scrolled.
        area->SetPosition(area->GetRange());
    }
}

void CNoticePanel::AddMessage(std::string_view text) {
    // The log grows even while the stock page is up, so nothing is lost when the player switches
    // back. The text must bring its own line break, as the item and money lines do.
    m_message.append(text);
    if (m_page != 0) return;
    if (ScrollText* area = MessageArea()) area->AddText(text);
}

void CNoticePanel::ClearMessages() {
    m_message.clear();
    if (m_page != 0) return;
    if (ScrollText* area = MessageArea()) area->SetText({});
}

void CNoticePanel::AddItemLine(const CItem& item, bool crippled) {
    AddMessage(StatusTextOf(crippled ? "combat_crippled" : "combat_picked_up") + " " + StatusItemName(item) +
               "\n");
}

void CNoticePanel::AddMoneyLine(int32_t money) {
    // Zero and negative amounts give no line.
    if (money < 1) return;
    AddMessage(StatusTextOf("combat_picked_up") + " " + StatusMoneyText(money) + "\n");
}

// Collects the items into merged copies, writes one line for each and shows the text only if the
// stock page is open. It must be called again after the items change, as m_stock is not updated
// elsewhere.
void CNoticePanel::RebuildStock() {
    std::vector<CTypedRef<CItem>> merged;
    const auto merge = [&merged](const CItem& item) {
        auto same = std::find_if(merged.begin(), merged.end(),
                                 [&item](const CTypedRef<CItem>& copy) { return copy->IsEqual(item); });
        if (same != merged.end()) {
            (*same)->count += item.count;
            return;
        }
        // The count is summed on a clone so that the real item stays untouched. Stacks of 3 and 2
        // that IsEqual accepts as the same become one copy with count 5; an item that cannot be
        // cloned is left off the list.
        CItem* copy = GetWorldClient().CloneItem(item);
        if (!copy) return;
        copy->count = item.count;
        merged.emplace_back(copy);
    };
    const CParty* party = GetGameFlow().GetPlayerParty();
    // While the heroes stand in the zone the party's items are in the player's hands (handed
    // in on entry, picked up, given, taken away again); the party's record then holds only
    // the quest items left out of the zone, beside copies of the rest as last sent.
    const CPlayer* player = GetWorldClient().GetLocalPlayer();
    const bool inZone = player && player->GetUnits().GetCount() > 0;
    std::vector<const CItem*> held;
    // The dynamic_cast drops empty references and objects that are not items. The pointers are
    // borrowed and used only within this call.
    if (inZone)
        for (const CObjectRef& ref : player->GetItems())
            if (const auto* item = dynamic_cast<const CItem*>(ref.Get())) held.push_back(item);
    for (const CItem* item : held) merge(*item);
    if (party) {
        for (const CTypedRef<CItem>& entry : party->GetItems()) {
            const CItem* item = entry.Get();
            if (!item) continue;
            // Outside the zone the held list is empty and the whole party record is merged.
            // Inside, a sword in both places counts once, from the player's hands, while a quest
            // item found only in the record is still listed.
            const bool leftOut = item->GetKind() == CItem::kQuest &&
                                 std::none_of(held.begin(), held.end(),
                                              [item](const CItem* inHand) { return inHand->IsEqual(*item); });
            if (inZone && !leftOut) continue;
            merge(*item);
        }
    }
    m_stock.clear();
    // Money comes first, and only when there is some.
    if (party && party->money > 0) m_stock += StatusMoneyText(party->money) + "\n";
    for (const CTypedRef<CItem>& copy : merged) m_stock += StatusItemName(*copy.Get()) + "\n";
    // The clones are let go only after their names have been written into m_stock.
    for (CTypedRef<CItem>& copy : merged) copy.Release();
    if (m_page != 1) return;
    if (ScrollText* area = MessageArea()) area->SetText(m_stock);
}

int32_t CNoticePanel::GetPage() const {
    return m_page;
}

bool CNoticePanel::IsRetracted() const {
    return m_slide.IsRetracted();
}

const std::string& CNoticePanel::GetMessageText() const {
    return m_message;
}

void CNoticePanel::SetMessageText(std::string_view text) {
    m_message.assign(text);
    // ShowPage is used rather than a plain SetText so that the replaced log is also scrolled to
    // its end.
    if (m_page == 0) ShowPage(0);
}

const std::string& CNoticePanel::GetStockText() const {
    return m_stock;
}
