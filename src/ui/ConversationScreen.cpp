// The base screen: construction, drawing, the per-frame steps and the input of the
// conversation screen. Topics live in ConversationTopics.cpp, briefings in
// ConversationBriefing.cpp.
#include "ui/ConversationScreen.h"

#include <charconv>
#include <memory>
#include <string>

#include "ai/UnitLogic.h"
#include "audio/MusicSystem.h"
#include "core/Strings.h"
#include "core/VariableTable.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "net/Player.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "platform/CodePage.h"
#include "render/Camera.h"
#include "render/Direct3DDevice.h"
#include "ui/CameraListeners.h"
#include "ui/EscMenuScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/KeyBindings.h"
#include "ui/MessageBox.h"
#include "ui/MouseCursor.h"
#include "ui/ObjectivesScreen.h"
#include "ui/PlayerVariables.h"
#include "ui/PlayersPanel.h"
#include "ui/SaveLoadScreen.h"
#include "ui/ScrollBar.h"
#include "ui/ScrollText.h"
#include "ui/TextManager.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

constexpr float kConvPixelsPerUnit = 100.0f;
constexpr float kConvPanelBorder = 5.0f;
constexpr float kConvBaseFog = 4.0f;
constexpr int32_t kConvKeyBackspace = 8;
constexpr int32_t kConvKeyEnter = 13;
constexpr int32_t kConvKeyEscape = 27;
constexpr int32_t kConvKeySpace = 32;
constexpr int32_t kConvCursorDefault = 0;
constexpr int32_t kConvCursorCancel = 13;
constexpr int32_t kConvCursorTalk = 14;
constexpr int32_t kConvCursorMove = 15;
// Key-binding actions the screen answers in Free mode.
constexpr int32_t kConvActionObjectives = 4;
constexpr int32_t kConvActionCameraTrack = 11;
constexpr int32_t kConvActionQuickSave = 53;
constexpr int32_t kConvActionQuickLoad = 54;
constexpr uint32_t kConvNameColour = 0xA7D7E4; // RGB(228, 215, 167) as a GDI value
constexpr const char* kConvClickSound = "buttons\\base\\click1.wav";
constexpr const char* kConvDefaultTheme = "ridov";

// Accepts null, so a figure that failed to be created needs no check at the caller. The texture
// pointer is cleared first, leaving the figure with a plain colour.
void ConvSetColour(CI3DFigure* figure, uint32_t argb) {
    if (!figure) return;
    figure->m_texture = nullptr;
    figure->SetColourArgb(argb);
}

// The string GetPlayerName returns doubles as the zone's name in the map list. The result is null
// when no zone has that name, and callers fall back or give up then.
const CZoneInfo* ConvPartyZone() {
    return GetMapList().FindByName(GetGameFlow().GetPlayerName());
}

// The zone's camera setting: a point and a value, as "x,y,value" (or blank-separated).
bool ConvReadCameraSetting(std::string_view text, CVector& point, float& value) {
    // Traced on "120,80,2.5": three passes read 120, 80 and 2.5, giving the point (120, 80, 0) and
    // the value 2.5. The outputs are written only after all three numbers are read, so a failure
    // leaves the caller's variables untouched.
    float numbers[3] = {};
    size_t count = 0;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (count < 3 && at < end) {
        while (at < end && (*at == ',' || *at == ' ' || *at == '\t')) ++at;
        // Trailing separators bring the cursor to the end here; without this test from_chars would
        // get an empty range and report an error.
        if (at == end) break;
        // from_chars skips no leading blanks and ignores the locale, so separators are stepped
        // over by hand and the decimal mark is always a point.
        auto [next, ec] = std::from_chars(at, end, numbers[count]);
        if (ec != std::errc()) return false;
        ++count;
        at = next;
    }
    // Fewer than three numbers is a failure, while text after the third number is ignored.
    if (count != 3) return false;
    point = {numbers[0], numbers[1], 0.0f};
    value = numbers[2];
    return true;
}

// Orders and speaking state are read from the server's object, which shares its key with the
// client's unit. The key is read through the pointer, so a held unit must have been looked up
// again first.
CUnit* ConvServerUnit(const CUnit* unit) {
    return unit ? GetWorldServer().GetUnit(unit->GetKey()) : nullptr;
}

// The exit's target leads somewhere not yet entered: not "none" and its "z." not 1.0.
bool ConvExitOpen(const std::string& target) {
    // For the target "abc" the variable read is "z.abc"; at 1.0 the exit counts as closed, and at
    // another value as open.
    return !platform::EqualsNoCaseAZ(target, "none") && GetGameFlow().GetGameVariable("z." + target) != 1.0f;
}

} // namespace

CConversationScreen::CConversationScreen(CInterface3D* owner) : CInterfaceScreen(owner) {}

CConversationScreen::~CConversationScreen() = default;

// Creation order matters: Update shows the topic box as the first two figures and surface 0, and
// ShowNameTag takes surface 1. A figure or surface added ahead of these would shift the indices.
void CConversationScreen::CreateScreen() {
    CGameFlow& flow = GetGameFlow();
    m_playerListMode = 0;
    CMemoryStream& stream = m_owner->GetStateStream();
    // Whatever an earlier state left in the stream is thrown away, and the stream is rewound and
    // marked good for the next use.
    if (stream.GetSize() != 0) {
        stream.SetSize(0);
        stream.Seek(0);
        stream.SetOk(true);
    }
    const CZoneInfo* zone = ConvPartyZone();
    LoadPersonNames();

    AddTexture("saveload", 3);
    const auto quad = [&](float depth, float x0, float y0, float x1, float y1, uint32_t argb) {
        CI3DFigure* figure = AddShapeFigure();
        if (!figure) return;
        figure->SetQuad(depth, kConvPixelsPerUnit, x0, y0, x1, y1, 0, 0, 256, 256);
        ConvSetColour(figure, argb);
    };
    const auto panel = [&](float depth, float x0, float y0, float x1, float y1) {
        if (CI3DFigure* figure = AddShapeFigure())
            figure->SetStripFrame(depth, kConvPixelsPerUnit, x0, y0, x1, y1, kConvPanelBorder, 2, 254, 180,
                                  249);
    };
    // The topic box comes first, as half-transparent black (alpha 128 of 255) with a frame 5 units
    // outside it on each side: 200 to 600 becomes 195 to 605. The larger, darker pair behind the
    // scrolling text follows.
    quad(20, 200, 430, 600, 570, 0x80000000u);
    panel(10, 195, 425, 605, 575);
    quad(20, 155, 416, 645, 580, 0xA0000000u);
    panel(20, 150, 411, 650, 585);
    AddSurface(
        CInterfaceSurface::ConstructFromRect(*m_owner, {200, 430, 600, 570}, CInterfaceSurface::kOverlay));
    // The name tag's surface, 250 wide; ShowNameTag centres it by moving it left by half of that.
    AddSurface(CInterfaceSurface::ConstructFromRect(*m_owner, {0, 0, 250, 30}, CInterfaceSurface::kOverlay));
    // The screen takes over the element, and the raw pointer is kept only to reach it as its real
    // type.
    m_scrollBar = static_cast<CScrollBar*>(
        AddElement(std::make_unique<CScrollBar>(m_owner, 584, 440, 594, 560, 3.0f, 0, 1.0f)));
    m_text = static_cast<ScrollText*>(
        AddElement(std::make_unique<ScrollText>(m_owner, std::string_view(), 165, 426, 635, 570, 10.0f)));
    // Everything built so far starts hidden, and Update shows what the mode needs. The players
    // panel is added further down, so these loops do not touch it.
    for (size_t i = 0; i < GetFigureCount(); ++i)
        if (CI3DFigure* figure = GetFigure(i)) figure->m_visible = 0;
    for (size_t i = 0; i < GetSurfaceCount(); ++i) GetSurface(i)->SetVisible(false, false);
    for (size_t i = 0; i < GetChildCount(); ++i) GetChild(i)->SetVisible(false, false);

    m_mode = ConversationMode::Free;
    // No leader is held until OnUnitSelected reports the party's first hero.
    m_leader = nullptr;
    m_leaderKey = -1;

    // The old distance has to be read before it is overwritten, because DestroyScreen puts it
    // back.
    m_savedBorderFog = flow.GetBorderFogDistance();
    flow.SetBorderFogDistance(kConvBaseFog);

    CMusicSystem* music = GetWorldClient().GetMusic();
    if (zone) {
        if (music) music->PlayBriefing(zone->ostrelName);
        // In a caged zone the leader stays put: clicks and double clicks on the ground give no
        // move order.
        m_leaderStays = zone->caged;
    } else {
        if (music) music->PlayBriefing(kConvDefaultTheme);
        m_leaderStays = false;
    }
    flow.EnableAmbientSounds();
    flow.SetWeather(0, 0);

    AddListener(std::make_unique<CCameraMouseListener>(m_owner));

    if (CCamera* camera = GetWorldClient().GetCamera()) {
        // The free view is switched off and the briefing flag set for as long as the screen lives;
        // DestroyScreen reverses both and drops the confinement too.
        camera->SetFlags(camera->GetFlags() & ~CCamera::kFlagFreeView);
        CVector anchor;
        float value = 0.0f;
        // The camera is confined only if the zone's setting holds three readable numbers;
        // otherwise it keeps whatever confinement state it had.
        if (zone && ConvReadCameraSetting(zone->camera, anchor, value)) camera->SetConfinement(anchor, value);
        camera->SetFlags(camera->GetFlags() | CCamera::kFlagBriefing);
        // The camera follows nobody until OnUnitSelected gives it the leader as its carrier.
        camera->SetCarrierKey(-1);
    }

    m_autoBriefing = false;
    m_voice = -1;
    m_speaker = nullptr;
    m_speakerKey = -1;

    if (flow.IsNetworkGame()) {
        m_playersPanel = static_cast<CPlayersPanel*>(AddElement(std::make_unique<CPlayersPanel>(m_owner)));
        OnPlayerListChanged(1);
    } else {
        // A null panel marks a game without a network, so each use of the pointer tests it first.
        m_playersPanel = nullptr;
    }

    // The list is rebuilt from the objects the local player knows, keeping keys rather than
    // pointers so that an entry cannot dangle.
    m_persons.clear();
    if (CPlayer* local = GetWorldClient().GetLocalPlayer())
        for (const CObjectRef& object : local->GetKnownObjects().Snapshot())
            if (object.Get() && IsNameObjectId(object->GetKey())) m_persons.push_back(object->GetKey());
}

// Undoes the game-wide settings made by CreateScreen, which would otherwise outlive the screen:
// border fog, ambient sounds and camera flags. Other camera flags are left as they are.
void CConversationScreen::DestroyScreen() {
    CGameFlow& flow = GetGameFlow();
    flow.SetBorderFogDistance(m_savedBorderFog);
    flow.StopAllSamples(true);
    flow.DisableAmbientSounds();
    if (CCamera* camera = GetWorldClient().GetCamera())
        camera->SetFlags((camera->GetFlags() | CCamera::kFlagFreeView) &
                         ~(CCamera::kFlagConfined | CCamera::kFlagBriefing));
}

bool CConversationScreen::Draw(CVisualizator* renderer) {
    GetGameFlow().DrawWorld();
    // The pointer shape and the name tag follow what moves under a still pointer.
    int32_t x = m_owner->GetPointerX(), y = m_owner->GetPointerY();
    // The owner's pointer position is only the fallback; an initialised cursor overwrites it with
    // its own.
    if (const CMouseCursor& cursor = GetMouseCursor(); cursor.IsInitialised()) cursor.GetPosition(x, y);
    OnMouseMove(0, x, y);
    // The world has filled the depth buffer by now; resetting it to the far value keeps the
    // scenery from hiding the interface figures drawn next.
    if (CDXDirect3DDevice* device = m_owner->GetDevice()) device->ClearDepth({}, 1.0f);
    return CInterfaceScreen::Draw(renderer);
}

// Each frame hides everything and then shows what the current mode needs, so leaving a mode takes
// no clean-up: Escape in the topic list merely changes m_mode. The name tag is hidden here as well
// and returns through the OnMouseMove call in Draw while the pointer rests on a person.
void CConversationScreen::Update() {
    CInterfaceScreen::Update();
    for (size_t i = 0; i < GetFigureCount(); ++i)
        if (CI3DFigure* figure = GetFigure(i)) figure->m_visible = 0;
    for (size_t i = 0; i < GetSurfaceCount(); ++i) GetSurface(i)->SetVisible(false, false);
    if (m_scrollBar) m_scrollBar->SetVisible(false, false);
    if (m_text) m_text->SetVisible(false, false);

    // Must come before the walks, highlights and briefing steps, since they use unit pointers
    // whose objects may have gone since the last frame.
    ResolveUnits();
    UpdateWalks();

    switch (m_mode) {
    case ConversationMode::Free:
        break;
    case ConversationMode::TopicList: {
        if (GetSurfaceCount() > 0) GetSurface(0)->SetVisible(true, false);
        for (size_t i = 0; i < 2 && i < GetFigureCount(); ++i)
            if (CI3DFigure* figure = GetFigure(i)) figure->m_visible = 1;
        if (m_scrollBar) {
            m_scrollBar->SetVisible(true, false);
            int32_t position = 0;
            if (m_scrollBar->GetPositionChanged(position)) {
                // The scroll position is the index of the topic on the top line, so the list has
                // to be redrawn from there.
                m_firstTopic = position;
                DrawTopicList();
            }
        }
        break;
    }
    // Staging, Playing and Finished share this branch. Its early return means that highlights are
    // not updated and the party cannot leave through an exit while a briefing runs.
    default:
        UpdateBriefing();
        return;
    }

    UpdateHighlights();
    CheckAutomaticExit();
}

// Only the party's first hero is tested, and nothing happens without a party or with an empty one.
void CConversationScreen::CheckAutomaticExit() {
    CGameFlow& flow = GetGameFlow();
    const CParty* party = flow.GetPlayerParty();
    if (!party || party->GetHeroCount() == 0) return;
    const CHeroRecord* heroes[] = {&party->GetHero(0)};
    // Exit 0 is tried first, then the chosen one: with m_chosenExit at 2 the loop tests 0 and 2,
    // with -1 only 0. The list copies the member, so clearing it inside the loop is harmless.
    for (const int32_t exit : {0, m_chosenExit}) {
        // The sign test stands first so that -1 never reaches GetExitTarget as an index.
        if (exit < 0 || !ConvExitOpen(flow.GetExitTarget(exit)) || !flow.FindHeroesAtExits(heroes, exit))
            continue;
        // The choice is used up and the screen marked not ready before the exit is taken, so the
        // state is settled when UseExit runs.
        m_chosenExit = -1;
        SetScreenReady(false);
        flow.UseExit(exit);
        return;
    }
}

// Selections of units other than the party's first hero are ignored. Taking the leader also starts
// a briefing that waits for this zone, so the leader and camera are set before that check.
void CConversationScreen::OnUnitSelected(int32_t key) {
    const CParty* party = GetGameFlow().GetPlayerParty();
    if (!party || party->GetHeroCount() == 0 || party->GetHero(0).key != key) return;
    CWorldClient& world = GetWorldClient();
    CUnit* unit = world.GetUnit(key);
    if (!unit) return;
    m_leader = unit;
    m_leaderKey = key;
    world.SelectObject(unit);
    if (CCamera* camera = world.GetCamera()) camera->SetCarrier(unit);
    CheckBaseBriefing();
}

void CConversationScreen::OnUnitDeselected(int32_t key) {
    // By key: the unit itself may be gone already.
    if (m_leader && m_leaderKey == key) {
        m_leader = nullptr;
        m_leaderKey = -1;
    }
}

// Looks for "b.<zone>.<topic>" at 1.0: for a zone "base", "b.base.intro" starts the topic "intro".
// Name order makes the choice repeatable when several are set, and only the first is started.
void CConversationScreen::CheckBaseBriefing() {
    const CZoneInfo* zone = ConvPartyZone();
    if (!zone) return;
    for (const auto& [name, value] : QuerySortedVariables("b." + zone->name)) {
        if (value != 1.0f) continue;
        const std::vector<std::string_view> parts = SplitVariableName(name);
        if (parts.size() != 3) continue;
        // The parts are views into a name that lives only as long as the query's result, so the
        // topic is copied into the member.
        m_topicName = std::string(parts[2]);
        m_autoBriefing = true;
        StartTopic(true, true);
        return;
    }
}

void CConversationScreen::OnBriefing(std::string_view name) {
    // This event can arrive between two updates, so the held units are looked up again before the
    // briefing uses them.
    ResolveUnits();
    m_topicName = std::string(name);
    StartTopic(true, true);
}

void CConversationScreen::OnPlayerListChanged(int32_t flag) {
    if (flag && m_playersPanel && GetGameFlow().IsNetworkGame()) m_playersPanel->Refresh();
}

void CConversationScreen::OnEndOfGame(int32_t /*kind*/) {
    m_owner->PlaySound("buttons\\gameover.wav", false);
    // The player's answer comes back through OnChildClosed as kGameOverOk or kGameOverCancel.
    m_owner->PushScreen(
        std::make_unique<CMessageBoxScreen>(m_owner, "game_over", "game_over_msg", kGameOverBox, 3, 1), true,
        true);
}

// Confirming the game-over box leads to the load screen. Cancelling either of the two ends the
// session, so backing out of loading does not return to the lost game.
void CConversationScreen::OnChildClosed(int32_t result) {
    CGameFlow& flow = GetGameFlow();
    switch (result) {
    case kGameOverOk:
        m_owner->PushScreen(std::make_unique<CSaveLoadScreen>(m_owner, true, false), true, true);
        break;
    case kGameOverCancel:
    case kLoadCancelled:
        m_owner->SetWaitingForServer(true);
        flow.DropLinks();
        flow.CloseNetworkGame();
        break;
    default:
        break;
    }
    if (flow.IsNetworkGame()) OnPlayerListChanged(1);
}

void CConversationScreen::SaveScreenState() {
    // A lone zero is written as the state; CreateScreen reads nothing back and starts afresh.
    m_owner->GetStateStream().WriteUInt32(0);
}

// The answer comes from the server half, and a unit without one counts as busy. A queued order
// makes the person busy even while still standing.
bool CConversationScreen::IsPersonFree(const CUnit* unit) const {
    const CUnit* server = ConvServerUnit(unit);
    const CUnitServer* half = server ? server->GetServer() : nullptr;
    if (!half) return false;
    const int32_t current = half->GetCurrentOrder().kind;
    return half->GetPendingOrder().kind == CUnitOrder::kEmpty &&
           (current == CUnitOrder::kStand || current == CUnitOrder::kHold);
}

// A missing leader is caught by the null server unit, and a leader who is speaking is not moved.
void CConversationScreen::OrderLeaderTo(int32_t x, int32_t y, bool run) {
    CUnit* server = ConvServerUnit(m_leader);
    if (!server || (server->GetFlags() & ObjectFlag::kSpeaking)) return;
    CUnitLogic* logic = CUnitLogic::Of(*server);
    if (!logic) return;
    logic->OrderMoveTo(GetWorldClient().ScreenToGround(static_cast<float>(x), static_cast<float>(y)), run,
                       false);
    // Set again with each order given: a click on plain ground yields -1 and so cancels an exit
    // picked earlier.
    m_chosenExit = OpenExitAt(x, y);
}

int32_t CConversationScreen::OpenExitAt(int32_t x, int32_t y) const {
    CGameFlow& flow = GetGameFlow();
    const CVector ground = GetWorldClient().ScreenToGround(static_cast<float>(x), static_cast<float>(y));
    int32_t index = -1;
    // FindExitAt must run first because it fills the index that the target lookup uses. An exit
    // that is found but not open also gives -1.
    return flow.FindExitAt(ground, &index) && ConvExitOpen(flow.GetExitTarget(index)) ? index : -1;
}

void CConversationScreen::PlayClick() {
    m_owner->PlaySound(kConvClickSound, false);
}

void CConversationScreen::ShowNameTag(CUnit* unit, int32_t x, int32_t y) {
    const auto found = m_personNames.find(unit->GetKey());
    if (found == m_personNames.end() || GetSurfaceCount() < 2) return;
    CInterfaceSurface* tag = GetSurface(1);
    tag->Clear();
    tag->DrawText(found->second, {}, 1, kConvNameColour, 1, true);
    // Scales the local copies from screen to interface units. A pointer at (400, 300) after
    // scaling puts the tag at (275, 280), centred on it and slightly above.
    m_owner->ScalePointToInterface(x, y);
    tag->MoveTo(x - 125, y - 20);
    tag->SetVisible(true, false);
}

// Draw calls this every frame as well as on real movement, so it must stand being repeated with
// the same position.
void CConversationScreen::OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) {
    CMouseCursor& cursor = GetMouseCursor();
    // While the player list is in use the panel gets the mouse alone, and neither the base class
    // nor the world reacts.
    if (m_playerListMode != 0) {
        cursor.SetCursor(kConvCursorCancel);
        if (m_playersPanel) m_playersPanel->OnMouseMove(keyFlags, x, y);
        return;
    }
    cursor.SetCursor(kConvCursorDefault);
    CInterfaceScreen::OnMouseMove(keyFlags, x, y);

    if (m_mode == ConversationMode::TopicList) {
        const int32_t zone = ZoneAt(x, y);
        int32_t index = -1;
        if (zone >= 0 && zone < kVisibleTopics && m_firstTopic + zone < static_cast<int32_t>(m_topics.size()))
            index = m_firstTopic + zone;
        // Redrawing only on a change keeps the per-frame calls from repainting the list each time.
        if (index != m_hoverTopic) {
            m_hoverTopic = index;
            DrawTopicList();
        }
    } else if (m_mode == ConversationMode::Playing) {
        cursor.SetCursor(kConvCursorTalk);
    } else if (m_mode == ConversationMode::Finished) {
        cursor.SetCursor(kConvCursorDefault);
    }

    if (m_owner->IsRightButtonDown() || m_mode != ConversationMode::Free) return;
    CUnit* unit = GetWorldClient().PickUnitAt(x, y);
    // A dead unit is treated like bare ground, here and in the click handlers, so an exit beneath
    // it can still be reached.
    if (!unit || unit->IsDead()) {
        if (OpenExitAt(x, y) >= 0) cursor.SetCursor(kConvCursorMove);
        return;
    }
    if (GetGameFlow().IsNetworkGame() && unit == m_leader) return;
    if (!IsPersonFree(unit)) return;
    // The talk cursor appears only if the person has topics; the name tag is shown either way.
    if (!BuildTopicList(unit->GetKey()).empty()) cursor.SetCursor(kConvCursorTalk);
    ShowNameTag(unit, x, y);
}

void CConversationScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    if (m_playerListMode != 0) {
        if (m_playersPanel) m_playersPanel->OnLButtonDown(keyFlags, x, y);
        return;
    }
    // The base class sees the click first, and a click it has handled must not also order the
    // leader about or advance a briefing.
    CInterfaceScreen::OnLButtonDown(keyFlags, x, y);
    if (IsHandled()) return;
    ResolveUnits();

    switch (m_mode) {
    case ConversationMode::Free: {
        CUnit* unit = GetWorldClient().PickUnitAt(x, y);
        if (!unit || unit->IsDead()) {
            if (!m_leaderStays) OrderLeaderTo(x, y, false);
        } else if (IsPersonFree(unit)) {
            PlayClick();
            OpenTopicList(unit);
        }
        break;
    }
    case ConversationMode::TopicList: {
        const int32_t zone = ZoneAt(x, y);
        // A click beside the lines, or on a line past the last topic, leaves the list open.
        if (zone < 0 || zone >= kVisibleTopics ||
            m_firstTopic + zone >= static_cast<int32_t>(m_topics.size()))
            break;
        PlayClick();
        // The name is copied out of m_topics before the zones are removed and the topic begins.
        m_topicName = m_topics[static_cast<size_t>(m_firstTopic + zone)];
        RemoveAllZones();
        StartTopic(false, true);
        break;
    }
    case ConversationMode::Playing:
        PlayClick();
        PlayNextPhrase(false);
        break;
    case ConversationMode::Finished:
        PlayClick();
        EndBriefing();
        break;
    case ConversationMode::Staging:
        break;
    }
}

// A double click on the ground makes the leader run. Windows sends it in place of the second
// press, so the other cases are passed on as an ordinary click and quick clicking through phrases
// loses none.
void CConversationScreen::OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) {
    if (m_playerListMode != 0) return;
    CInterfaceScreen::OnLButtonDblClk(keyFlags, x, y);
    if (IsHandled()) return;
    if (m_mode == ConversationMode::Free) {
        CUnit* unit = GetWorldClient().PickUnitAt(x, y);
        if (!unit || unit->IsDead()) {
            if (!m_leaderStays) OrderLeaderTo(x, y, true);
            return;
        }
        // A person still on a staging walk ignores the double click instead of opening topics.
        for (const StagingWalk& walk : m_walks)
            if (walk.walker == unit) return;
    }
    OnLButtonDown(keyFlags, x, y);
}

// The loop ends only when PlayNextPhrase moves the mode out of Playing, so that method has to do
// so after the last phrase.
void CConversationScreen::SkipToEnd() {
    PlayClick();
    while (m_mode == ConversationMode::Playing) PlayNextPhrase(true);
}

// Fixed keys are handled before the player's bindings, and the bindings count only in Free mode,
// so a quick save or load cannot be triggered by key during a briefing.
void CConversationScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    if (m_playerListMode != 0) {
        // Escape closes the player list; the other keys are swallowed while it is open.
        if (virtualKey == kConvKeyEscape) m_playerListMode = 0;
        return;
    }
    CInterfaceScreen::OnKeyDown(virtualKey, repeat, keyFlags);
    if (IsHandled()) return;
    ResolveUnits();
    const bool network = GetGameFlow().IsNetworkGame();
    switch (virtualKey) {
    case kConvKeyBackspace:
        // Without a network there is no log to clear, so the key goes on to the binding lookup
        // below.
        if (!network) break;
        m_owner->ClearMessageLog();
        m_handled = true;
        return;
    case kConvKeyEnter:
        // In a network game Enter belongs to the chat in every mode; a briefing is then advanced
        // by Space, Escape or a click.
        if (network) {
            m_owner->OpenChatInput();
        } else if (m_mode == ConversationMode::Playing) {
            SkipToEnd();
        } else if (m_mode == ConversationMode::Finished) {
            PlayClick();
            EndBriefing();
        }
        m_handled = true;
        return;
    case kConvKeyEscape:
        switch (m_mode) {
        case ConversationMode::Free:
            m_owner->PushScreen(std::make_unique<CEscMenuScreen>(m_owner), true, true);
            break;
        case ConversationMode::TopicList:
            m_mode = ConversationMode::Free;
            break;
        case ConversationMode::Staging:
            // Cuts the walking short by starting the same topic again at once. saveHomes is false
            // because the call that began the topic already asked for the homes to be saved.
            StartTopic(true, false);
            break;
        case ConversationMode::Playing:
            SkipToEnd();
            break;
        case ConversationMode::Finished:
            PlayClick();
            EndBriefing();
            break;
        }
        m_handled = true;
        return;
    case kConvKeySpace:
        // Space moves on by one phrase, whereas Escape runs through all that remain.
        if (m_mode == ConversationMode::Playing) {
            PlayClick();
            PlayNextPhrase(false);
        } else if (m_mode == ConversationMode::Finished) {
            PlayClick();
            EndBriefing();
        } else if (m_mode == ConversationMode::Staging) {
            StartTopic(true, false);
        }
        m_handled = true;
        return;
    default:
        break;
    }
    if (m_mode != ConversationMode::Free) return;
    // The mask keeps the low nine bits, values 0 to 511, so the higher flag bits do not affect
    // which binding is found.
    switch (GetKeyAction(keyFlags & 0x1FF)) {
    case kConvActionObjectives:
        OpenObjectives();
        break;
    case kConvActionCameraTrack:
        if (m_leader)
            if (CCamera* camera = GetWorldClient().GetCamera()) camera->SetCarrier(m_leader);
        m_handled = true;
        break;
    case kConvActionQuickSave:
        (void)SaveGameByName("saveq", false); // a failed save is told by SaveGameByName
        break;
    case kConvActionQuickLoad:
        LoadGameByName("saveq");
        break;
    default:
        break;
    }
}

// The loop only decides whether there is anything to show: the first active quest that fits opens
// the screen, and the quest itself is not passed on.
void CConversationScreen::OpenObjectives() {
    const CZoneInfo* zone = ConvPartyZone();
    if (!zone) return;
    const bool network = GetGameFlow().IsNetworkGame();
    for (const auto& [name, value] : QuerySortedVariables("q.")) {
        if (value != 1.0f) continue;
        const std::vector<std::string_view> parts = SplitVariableName(name);
        if (parts.size() != 3) continue;
        const CZoneInfo* questZone = GetMapList().FindByName(parts[1]);
        if (!questZone) continue;
        // In a single-player game the quest's zone must share the current zone's ostrelName,
        // compared without case; in a network game a quest of any listed zone will do.
        if (!network && !platform::EqualsNoCaseAZ(questZone->ostrelName, zone->ostrelName)) continue;
        auto objectives = std::make_unique<CObjectivesScreen>(m_owner);
        objectives->Init(GetGameFlow().GetPlayerName(), nullptr, false, true);
        m_owner->PushScreen(std::move(objectives), true, true);
        return;
    }
}
