/*
 * Runs the life of the battle screen: it builds the panels, restores and saves the screen's state,
 * draws the world with the interface above it and keeps the list of own units up to date on each
 * update. CreateScreen has to run first, since Update uses the panel pointers it sets without
 * testing them. Own units live in two parallel lists, objects and keys, which are changed only
 * together so that a vanished unit can be found by its key. Saved state passes through the owner's
 * state stream: SaveScreenState fills it, and the next CreateScreen reads and empties it.
 */
#include "ui/BattleScreen.h"

#include <algorithm>
#include <memory>

#include "core/Strings.h"
#include "core/VariableTable.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "net/GameClientLink.h"
#include "net/GamePackets.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "render/Direct3DDevice.h"
#include "render/TextureManager.h"
#include "render/Visualizator.h"
#include "ui/ActionPanels.h"
#include "ui/BattlePanels.h"
#include "ui/BattleStatusPanels.h"
#include "ui/CameraListeners.h"
#include "ui/Interface3D.h"
#include "ui/MessageBox.h"
#include "ui/MinimapPanel.h"
#include "ui/MouseCursor.h"
#include "ui/PortraitPanel.h"
#include "ui/ScrollText.h"
#include "ui/TargetInfoPanel.h"
#include "ui/TextManager.h"
#include "world/EntryPoint.h"
#include "world/MainLoop.h"
#include "world/WorldClient.h"

namespace {

// Left, top, right and bottom, so the message area is 420 wide and 64 high.
constexpr platform::SRect kBattleMessageArea{190, 25, 610, 89};
constexpr float kBattleMessageDepth = 3.0f;
constexpr uint32_t kBattlePanelTextureSize = 256;

// Reads one field only while the stream still holds it whole, so that a short state
// keeps what came before and never reads past its end.
template <class T, class Read> bool BattleReadField(CStream& stream, size_t size, T& out, Read read) {
    if (BytesLeft(stream) < size) {
        // The failure stays on the stream, which is why CreateScreen sets it back to good after
        // reading.
        stream.SetOk(false);
        return false;
    }
    out = read();
    return stream.IsOk();
}

} // namespace

CBattleScreen::CBattleScreen(CInterface3D* owner) : CInterfaceScreen(owner) {}

CBattleScreen::~CBattleScreen() = default;

const std::vector<CUnit*>& CBattleScreen::GetOwnUnits() const {
    return m_ownUnits;
}

// Builds a new list on each call, in the order of the own units; later selection changes do not
// reach a list already returned.
std::vector<CUnit*> CBattleScreen::GetSelectedOwnUnits() const {
    std::vector<CUnit*> selected;
    for (CUnit* unit : m_ownUnits)
        if (IsSelected(unit)) selected.push_back(unit);
    return selected;
}

ScrollText* CBattleScreen::GetMessageArea() const {
    return m_messageArea;
}

CNoticePanel* CBattleScreen::GetNoticePanel() const {
    return m_noticePanel;
}

CClockPanel* CBattleScreen::GetClockPanel() const {
    return m_clockPanel;
}

CModeSelectorPanel* CBattleScreen::GetModeSelector() const {
    return m_modeSelector;
}

void CBattleScreen::InsertOwnUnit(size_t index, CUnit* unit) {
    // An index past the end appends. The same clamped index serves both lists, so entry i of one
    // always belongs to entry i of the other.
    index = std::min(index, m_ownUnits.size());
    m_ownUnits.insert(m_ownUnits.begin() + static_cast<std::ptrdiff_t>(index), unit);
    m_ownKeys.insert(m_ownKeys.begin() + static_cast<std::ptrdiff_t>(index), unit->GetKey());
}

void CBattleScreen::RemoveOwnUnitAt(size_t index) {
    // The index must be below the list's size, as it is not checked here.
    m_ownUnits.erase(m_ownUnits.begin() + static_cast<std::ptrdiff_t>(index));
    m_ownKeys.erase(m_ownKeys.begin() + static_cast<std::ptrdiff_t>(index));
}

void CBattleScreen::ClearOwnUnits() {
    m_ownUnits.clear();
    m_ownKeys.clear();
}

void CBattleScreen::DropVanishedUnits() {
    // A unit the client world let go of without a notice leaves the list: its key no
    // longer names the same object.
    CWorldClient& world = GetWorldClient();
    // Runs from the back so that an erase shifts only entries already visited. Pointers are
    // compared but not followed, because the object behind one may be gone.
    for (size_t i = m_ownUnits.size(); i-- > 0;)
        if (world.GetUnit(m_ownKeys[i]) != m_ownUnits[i]) RemoveOwnUnitAt(i);
}

bool CBattleScreen::IsSelected(const CMapObject* object) {
    return object && (object->GetFlags() & ObjectFlag::kSelected) != 0;
}

bool CBattleScreen::IsOwnUnit(const CUnit* unit) const {
    return OwnIndex(unit) >= 0;
}

int32_t CBattleScreen::OwnIndex(const CUnit* unit) const {
    if (!unit) return -1;
    // A linear search by address. Null and units that are not in the list both give -1, which
    // IsOwnUnit relies on.
    auto found = std::find(m_ownUnits.begin(), m_ownUnits.end(), unit);
    return found == m_ownUnits.end() ? -1 : static_cast<int32_t>(found - m_ownUnits.begin());
}

int32_t CBattleScreen::GetCalledShot() const {
    // The lowest held index wins: with keys 2 and 4 down the result is 2. With none down it is 6,
    // one past the last valid index.
    for (size_t i = 0; i < m_calledShotKeys.size(); ++i)
        if (m_calledShotKeys[i]) return static_cast<int32_t>(i);
    return kNoCalledShot;
}

// The pointers lead into the party's own records and are not copies, so callers should use them at
// once and not store them. Without a party the list is empty.
std::vector<const CHeroRecord*> CBattleScreen::PartyHeroes() const {
    std::vector<const CHeroRecord*> heroes;
    if (const CParty* party = GetGameFlow().GetPlayerParty()) {
        heroes.reserve(party->GetHeroCount());
        for (size_t i = 0; i < party->GetHeroCount(); ++i) heroes.push_back(&party->GetHero(i));
    }
    return heroes;
}

// The order of the reads must match WriteScreenState. A version below 71 ends after the pause
// byte, 71 to 97 end after the notice text, and 98 or later has the exit fields as well. Fields a
// version lacks keep the defaults of the state passed in.
bool CBattleScreen::ReadScreenState(CStream& stream, SBattleScreenState& state) {
    const int32_t version = stream.GetVersion();
    uint32_t count = 0;
    if (!BattleReadField(stream, 4, count, [&] { return stream.ReadUInt32(); })) return false;
    // Nothing is reserved from the count, so one that is too large simply stops at the first
    // missing key. A count of 3 followed by 8 bytes stores two keys and returns false.
    for (uint32_t i = 0; i < count; ++i) {
        int32_t key = 0;
        if (!BattleReadField(stream, 4, key, [&] { return stream.ReadInt32(); })) return false;
        state.selectedKeys.push_back(key);
    }
    if (!BattleReadField(stream, 4, state.minimapZoom, [&] { return stream.ReadFloat(); })) return false;
    if (!BattleReadField(stream, 1, state.paused, [&] { return stream.ReadUInt8(); })) return false;
    if (version < kStateMoneyVersion) return true;
    if (!BattleReadField(stream, 4, state.money, [&] { return stream.ReadUInt32(); })) return false;
    // The notice text ends at its zero byte; one cut short ends the state.
    std::string notice;
    bool terminated = false;
    while (BytesLeft(stream) > 0) {
        const char c = static_cast<char>(stream.ReadUInt8());
        if (c == '\0') {
            terminated = true;
            break;
        }
        notice.push_back(c);
    }
    state.noticeText = std::move(notice);
    if (!terminated) {
        stream.SetOk(false);
        return false;
    }
    if (version < kStateExitVersion) return true;
    if (!BattleReadField(stream, 1, state.exitPending, [&] { return stream.ReadUInt8(); })) return false;
    return BattleReadField(stream, 4, state.exitIndex, [&] { return stream.ReadInt32(); });
}

// Writes the newest layout whatever the stream's version, with no padding. Two selected keys and a
// two-letter notice with its zero byte take 4 + 8 + 4 + 1 + 4 + 3 + 1 + 4 = 29 bytes. A new field
// belongs at the end, behind a version test of its own in ReadScreenState.
void CBattleScreen::WriteScreenState(CStream& stream, const SBattleScreenState& state) {
    stream.WriteUInt32(static_cast<uint32_t>(state.selectedKeys.size()));
    for (int32_t key : state.selectedKeys) stream.WriteInt32(key);
    stream.WriteFloat(state.minimapZoom);
    stream.WriteUInt8(state.paused);
    stream.WriteUInt32(state.money);
    stream.WriteCString(state.noticeText);
    stream.WriteUInt8(state.exitPending);
    stream.WriteInt32(state.exitIndex);
}

void CBattleScreen::SaveScreenState() {
    SBattleScreenState state;
    for (CUnit* unit : m_ownUnits)
        if (IsSelected(unit)) state.selectedKeys.push_back(unit->GetKey());
    // The restored values stand in while the panels do not exist yet, so a save made that early
    // keeps the zoom and notice it was loaded with.
    state.minimapZoom = m_minimapPanel ? m_minimapPanel->GetZoom() : m_restoredZoom;
    state.paused = m_owner->IsPausedBeforePush() ? 1 : 0;
    if (const CParty* party = GetGameFlow().GetPlayerParty()) state.money = party->money;
    state.noticeText = m_noticePanel ? m_noticePanel->GetMessageText() : m_restoredNotice;
    state.exitPending = m_exitPending ? 1 : 0;
    state.exitIndex = m_exitIndex;
    WriteScreenState(m_owner->GetStateStream(), state);
}

void CBattleScreen::CreateScreen() {
    CGameFlow& flow = GetGameFlow();
    m_playerListMode = 0;
    m_freshEntry = false;
    m_exitIndex = -1;
    m_exitPending = false;
    m_restoredZoom = 1.0f;
    m_restoredNotice.clear();

    CMemoryStream& stream = m_owner->GetStateStream();
    // A stream with content means there is a state to restore. An empty one means a plain entry,
    // which selects the party's first hero instead.
    if (stream.GetSize() != 0) {
        stream.Seek(0);
        SBattleScreenState state;
        if (!ReadScreenState(stream, state)) {
            WarningPrint("The saved battle screen state is cut short (%zu bytes); the screen starts afresh\n",
                         stream.GetSize());
            // Drops the fields read before the stream ran out, so a damaged save gives plain
            // defaults and not a half-restored screen.
            state = SBattleScreenState();
        }
        m_pendingSelection = state.selectedKeys;
        m_restoredZoom = state.minimapZoom;
        m_restoredNotice = state.noticeText;
        flow.SetServerPaused(state.paused != 0);
        // An older state has no exit fields, so the values reset above stay.
        if (stream.GetVersion() >= kStateExitVersion) {
            m_exitPending = state.exitPending != 0;
            m_exitIndex = state.exitIndex;
        }
        // Emptying the stream makes the state serve once; otherwise the next entry would restore
        // it again.
        stream.SetSize(0);
        stream.Seek(0);
        stream.SetOk(true);
    } else if (const CParty* party = flow.GetPlayerParty(); party && party->GetHeroCount() > 0) {
        m_pendingSelection.push_back(party->GetHero(0).key);
        m_freshEntry = true;
    }

    // Two blank textures the panels draw into (kind 32, the one-bit-alpha pixels their
    // pictures are copied as), and the picture the rest take quads from.
    CTextureManager* textures = GetWorldClient().GetTextureManager();
    // Both stay null when there is no texture manager or device. The add helper below skips null
    // textures, so the panels are still created.
    CTexture* drawn0 = nullptr;
    CTexture* drawn1 = nullptr;
    if (textures && textures->GetDevice()) {
        drawn0 =
            AddNewTexture(kBattlePanelTextureSize, kBattlePanelTextureSize, CTextureManager::kKindBlank1555);
        drawn1 =
            AddNewTexture(kBattlePanelTextureSize, kBattlePanelTextureSize, CTextureManager::kKindBlank1555);
    }
    CTexture* picture = textures && textures->GetDevice() ? AddTexture("battle00", 3) : nullptr;

    const auto add = [this](auto panel, std::initializer_list<CTexture*> panelTextures) {
        // The raw pointer is taken before the move, since AddElement takes over the panel. The
        // members set from it do not own what they point to.
        auto* raw = panel.get();
        for (CTexture* texture : panelTextures)
            if (texture) raw->AddTextureObject(texture);
        AddElement(std::move(panel));
        return raw;
    };
    // Weapon and quick item panels share the first blank texture; spell, skill and target info
    // panels share the second. A change to how one of them draws must leave its neighbours' part
    // of the texture alone.
    m_weaponPanel = add(std::make_unique<CWeaponPanel>(m_owner, this), {drawn0});
    m_quickItemPanel = add(std::make_unique<CQuickItemPanel>(m_owner, this), {drawn0});
    m_spellPanel = add(std::make_unique<CSpellPanel>(m_owner, this), {drawn1});
    m_skillPanel = add(std::make_unique<CSkillPanel>(m_owner, this), {drawn1});
    m_portraitPanel = add(std::make_unique<CPortraitPanel>(m_owner, this, flow.IsNetworkGame()), {picture});
    m_targetInfoPanel = add(std::make_unique<CTargetInfoPanel>(m_owner, this), {picture, drawn1});
    // Panel positions and open states come from the owner's slots: 0 for target info, 1 for the
    // notice panel, 2 for the minimap and the clock.
    m_targetInfoPanel->Layout(m_owner->panelValue[0], m_owner->panelOpen[0]);
    m_minimapPanel = add(std::make_unique<CMinimapPanel>(m_owner, this), {picture});
    m_minimapPanel->Init(m_restoredZoom, m_owner->panelOpen[2]);
    m_clockPanel = add(std::make_unique<CClockPanel>(m_owner, this), {picture});
    m_clockPanel->Layout(m_owner->panelValue[2]);
    m_modeSelector = add(std::make_unique<CModeSelectorPanel>(m_owner, this), {picture});
    m_modeSelector->Layout();
    auto area = std::make_unique<ScrollText>(m_owner, "", kBattleMessageArea.left, kBattleMessageArea.top,
                                             kBattleMessageArea.right, kBattleMessageArea.bottom,
                                             kBattleMessageDepth);
    area->SetAlignment(1);
    m_messageArea = area.get();
    AddElement(std::move(area));
    m_noticePanel = add(std::make_unique<CNoticePanel>(m_owner, this), {picture});
    m_noticePanel->Layout(m_owner->panelValue[1], m_owner->panelOpen[1]);
    // The restored text shows at once on the message page; the stock page is rebuilt.
    m_noticePanel->SetMessageText(m_restoredNotice);
    m_noticePanel->RebuildStock();

    AddListener(std::make_unique<CCameraMouseListener>(m_owner));

    // The camera is steered while the screen stands, as under every in-zone screen.
    if (CCamera* camera = GetWorldClient().GetCamera()) camera->SetFreeView(false);
    // A click action chosen on an earlier visit must not carry over to the first world click of
    // this one.
    actionMode = kModeCommand;
    actionIndex = -1;
    actionValue = -1;
    flow.SetWeather(0, 0);
    flow.EnableAmbientSounds();

    ClearOwnUnits();
    m_pressPending = false;
    m_boxActive = false;
    m_calledShotKeys.fill(false);
    m_questSoundLevel = 0;

    m_personNames.clear();
    if (CTextManager* texts = flow.GetTextManager()) m_personNames = ReadPersonNames(*texts);

    // With the remembered lists empty, the first network update that finds a player record sees a
    // difference and builds the unit list.
    m_netUnitKeys.clear();
    m_netOtherIds.clear();
    m_netOwnKey = -1;
}

// Gives back what the screen changed outside itself: free camera, normal tick length, a movable
// pointer and silence. The own units are dropped too, as their pointers must not be kept while no
// update checks them.
void CBattleScreen::DestroyScreen() {
    if (CCamera* camera = GetWorldClient().GetCamera()) camera->SetFreeView(true);
    SetTickLength(kNormalTickLength);
    GetMouseCursor().FreezePosition(false);
    GetGameFlow().StopAllSamples(true);
    GetGameFlow().DisableAmbientSounds();
    ClearOwnUnits();
}

bool CBattleScreen::Draw(CVisualizator* renderer) {
    // The order matters: world first, then the selection box, then a depth clear so that the
    // world's depth values cannot hide the panels drawn last.
    GetGameFlow().DrawWorld();
    if (m_boxActive && renderer)
        renderer->DrawRect(m_boxRect.left, m_boxRect.top, m_boxRect.right, m_boxRect.bottom, 64, true);
    // The pointer shape follows what moves under a still pointer.
    int32_t x = m_owner->GetPointerX(), y = m_owner->GetPointerY();
    if (const CMouseCursor& cursor = GetMouseCursor(); cursor.IsInitialised()) cursor.GetPosition(x, y);
    OnMouseMove(0, x, y);
    if (CDXDirect3DDevice* device = m_owner->GetDevice()) device->ClearDepth({}, 1.0f);
    return CInterfaceScreen::Draw(renderer);
}

void CBattleScreen::Update() {
    // Must come first, because the selection test below reads flags through the unit pointers.
    DropVanishedUnits();

    const std::vector<CUnit*> selected = GetSelectedOwnUnits();
    // A lone dead selection cannot act, so the four action panels are emptied while the target
    // info panel shows the body. The name is looked up only when that panel does not show the unit
    // already.
    if (selected.size() == 1 && selected[0]->IsDead()) {
        CUnit* dead = selected[0];
        m_weaponPanel->SetUnit(nullptr);
        m_quickItemPanel->SetUnit(nullptr);
        m_spellPanel->SetUnit(nullptr);
        m_skillPanel->SetUnit(nullptr, false);
        if (m_targetInfoPanel->GetSelectedUnit() != dead) {
            std::string name;
            GetUnitName(dead, name);
            m_targetInfoPanel->SetSelectedUnit(dead, name);
        }
    }
    if (GetGameFlow().IsNetworkGame()) UpdateNetworkUnits();

    CInterfaceScreen::Update();
    // A tutorial the scripts asked for comes up over the battle.
    m_owner->ShowTutorialSequence(false);

    CheckExitArrival();
    if (m_boxActive) UpdateBoxHighlight();
    PlayQuestSound();
}

// Rebuilds the own units from the player records, but only when the set of players has changed,
// since this runs on every update of a network game.
void CBattleScreen::UpdateNetworkUnits() {
    CGameClientLink* link = GetGameClientLink();
    if (!link) return;
    CWorldClient& world = GetWorldClient();
    std::vector<int32_t> units, others;
    for (const auto& record : link->GetPlayers()) {
        if (!record) continue;
        // A player counts as a unit only in state 0, with a valid hero key whose unit the client
        // world already knows. Others are remembered by player number, so a player whose unit
        // appears later moves between the lists and triggers a rebuild.
        if (record->state == 0 && record->heroKey >= 0 && world.GetUnit(record->heroKey))
            units.push_back(record->heroKey);
        else
            others.push_back(record->playerNumber);
    }
    int32_t ownKey = -1;
    if (const CPlayerInfoPacket* own = link->GetOwnPlayerInfo()) ownKey = own->heroKey;
    // Sorting makes the comparison independent of the order of the records, and also fixes the
    // order of the units inserted below.
    std::sort(units.begin(), units.end());
    std::sort(others.begin(), others.end());
    if (units == m_netUnitKeys && others == m_netOtherIds) return;

    ClearOwnUnits();
    bool ownFound = false;
    for (int32_t key : units) {
        CUnit* unit = world.GetUnit(key);
        if (!unit) continue;
        if (key == ownKey) {
            world.SelectObject(unit);
            // The local player's unit goes to the front and the others follow by ascending key:
            // keys 3, 5 and 9 with own key 5 give 5, 3, 9.
            InsertOwnUnit(0, unit);
            ownFound = true;
        } else {
            InsertOwnUnit(m_ownUnits.size(), unit);
        }
    }
    m_portraitPanel->Rebuild(ownFound);
    // The camera and the selection follow the own key only when it differs from the last one, so
    // another player's joining leaves both alone.
    if (ownKey != m_netOwnKey) {
        if (CCamera* camera = world.GetCamera()) camera->SetCarrierKey(ownKey);
        RefreshSelection();
    }
    m_netUnitKeys = std::move(units);
    m_netOtherIds = std::move(others);
    m_netOwnKey = ownKey;
}

void CBattleScreen::CheckExitArrival() {
    if (!m_exitPending) return;
    const std::vector<const CHeroRecord*> heroes = PartyHeroes();
    if (!GetGameFlow().FindHeroesAtExits(heroes, m_exitIndex, nullptr)) return;
    // Cleared before the box is pushed, so that one arrival opens one box and not another on each
    // update.
    m_exitPending = false;
    m_owner->PushScreen(
        std::make_unique<CMessageBoxScreen>(m_owner, "leave_zone", "leave_zone_msg", kLeaveZoneBox, 3, 1),
        true, true);
}

void CBattleScreen::UpdateBoxHighlight() {
    std::vector<CMapObject*> inside;
    GetWorldClient().CollectObjectsInRect(m_boxRect, inside);
    // The first pass clears the highlight of every unselected own unit, even one still in the box;
    // the second sets it again for those inside. A unit that left the box thus loses it without a
    // list of earlier contents. Selected units are skipped in both passes.
    for (CUnit* unit : m_ownUnits) {
        if (IsSelected(unit) || !(unit->GetFlags() & ObjectFlag::kBoxHighlighted)) continue;
        unit->SetFlags(unit->GetFlags() & ~ObjectFlag::kBoxHighlighted);
        unit->SetHighlight(false);
    }
    for (CMapObject* object : inside) {
        // Objects that are not units become null here, and IsOwnUnit turns null away before the
        // flags are read.
        auto* unit = dynamic_cast<CUnit*>(object);
        if (!IsOwnUnit(unit) || IsSelected(unit) || (unit->GetFlags() & ObjectFlag::kBoxHighlighted))
            continue;
        unit->SetFlags(unit->GetFlags() | ObjectFlag::kBoxHighlighted);
        unit->SetHighlight(true);
    }
}

void CBattleScreen::PlayQuestSound() {
    switch (m_questSoundLevel) {
    case kQuestSoundNew:
        m_owner->PlaySound("buttons\\quest.wav", false);
        break;
    case kQuestSoundSubComplete:
        m_owner->PlaySound("buttons\\subcomplete.wav", false);
        break;
    case kQuestSoundComplete:
        m_owner->PlaySound("buttons\\complete.wav", false);
        break;
    default:
        break;
    }
    // Reset after playing, so a quest change is heard once. Level 0 matches no case and stays
    // silent.
    m_questSoundLevel = 0;
}
