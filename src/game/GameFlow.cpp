/*
 * Carries out the changes of the game's top-level state, such as the main menu, a load, a new game
 * or a change of zone. The request methods only note an action with its name, flag or party, and
 * RunPendingAction later takes it up. That method first makes the checks that can still refuse,
 * then tears down the running zone, picks the database and lets RunAction build the new state. The
 * noted fields are shared between the actions, so a later request overwrites them. The worlds, the
 * campaign and the databases are reached through their process-wide accessors.
 */
#include "game/GameFlow.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "core/RefCounting.h"
#include "game/Campaign.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "net/FileStream.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "ui/Interface3D.h"
#include "units/UnitDatabase.h"
#include "world/EntryPoint.h"
#include "world/MainLoop.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// The traffic recording a saved game loaded with the autoplay flag plays back.
constexpr const char* kAutoplayRecording = "autoplay.apl";

// Whether the recording opens and its first record is whole; a file that fails is
// told, and the game then runs without playback.
bool IsPlayableRecording(const char* fileName) {
    CFileStream file;
    // Only the first record is tried; a fault further on in the file is not noticed here.
    if (!file.OpenRead(fileName)) {
        WarningPrint("Can't open the recording \"%s\": %s; the game is played without it.\n", fileName,
                     std::strerror(file.GetLastError()));
        return false;
    }
    CMessageStream first;
    if (file.GetSize() != 0) file.ReadSizedStream(first);
    // An empty file is never read, so its size is tested again to give it the same message as a
    // first record that is cut short.
    if (file.GetSize() == 0 || !file.IsOk()) {
        WarningPrint("The recording \"%s\" holds no whole record; the game is played without it.\n",
                     fileName);
        return false;
    }
    return true;
}

} // namespace

CGameFlow::CGameFlow() {
    m_party.Create();
}

// The links go at once, while the main menu waits for the next RunPendingAction, which asks
// IsNetworkGame() only then to pick the database.
void CGameFlow::CloseNetworkGame() {
    DropLinks();
    m_pendingAction = kActionMainMenu;
}

void CGameFlow::RequestLoadGame(std::string_view slot, uint8_t autoplay) {
    m_pendingAction = kActionLoadGame;
    m_name = slot;
    // Reduced to 0 or 1 here; the same field carries the number of a zone change.
    m_flag = autoplay != 0 ? 1 : 0;
}

void CGameFlow::RequestZoneChange(std::string_view zoneName, uint32_t number) {
    m_pendingAction = kActionZoneChange;
    m_name = zoneName;
    m_flag = number;
}

void CGameFlow::RequestClientZoneSwitch(std::string_view zoneName, const CParty& party) {
    m_pendingAction = kActionClientZoneSwitch;
    m_name = zoneName;
    // Copied because the party is used only after the runner has unloaded the zone, when the
    // caller's object may be gone.
    m_party.CopyFrom(party);
}

void CGameFlow::RequestNetworkGameStart(std::string_view zoneName, const CParty& party) {
    m_pendingAction = kActionNetworkGameStart;
    m_name = zoneName;
    m_party.CopyFrom(party);
}

void CGameFlow::RunPendingAction() {
    // The slot is cleared first: a request the action itself makes (the trip to a
    // base map) stays for the next frame.
    const int32_t action = std::exchange(m_pendingAction, kActionNone);
    // Without an action the links are not polled here; every other way out of this method polls
    // them.
    if (action == kActionNone) return;
    // A slot with a damaged file is refused while the running game is untouched.
    if (action == kActionLoadGame && !CheckSlot(m_name)) {
        PollNetworkLinks();
        return;
    }
    // The save has to come before the unload below, as it writes the zone that is still running.
    // On failure that zone simply goes on.
    if (action == kActionZoneChange && !SaveZoneBeingLeft()) {
        StayInZone();
        PollNetworkLinks();
        return;
    }
    GetInterface3D().CloseAllScreens();
    // The old zone goes before the databases may be emptied and refilled, and the new one is
    // entered only afterwards, so no zone is running on the server while they change.
    GetWorldServer().UnloadZone();
    SelectDatabase(IsNetworkGame());
    RunAction(action);
    PollNetworkLinks();
}

bool CGameFlow::SaveZoneBeingLeft() {
    CWorldServer& server = GetWorldServer();
    const int32_t kind = server.GetGameKind();
    const int32_t mode = server.GetWorldMode();
    if (kind == 1 && (mode == kModeGameZone || mode == kModeBriefing)) {
        CCampaignState& campaign = GetCampaignState();
        CParty party;
        party.Create();
        campaign.RestorePlayerParty(party);
        // A failed save returns before the party is stored, so the player's record keeps its
        // earlier contents. RestorePlayerParty has made the selected player active, so the store
        // below goes back to the record the party came from.
        if (!SaveCurrentZone(party)) return false;
        campaign.StorePlayerParty(party);
    } else if (kind == 2 && mode == kModeGameZone) {
        // For kind 2 the save needs a party to work with, but this one is dropped afterwards and
        // the campaign is left alone. Any other pairing of kind and mode writes nothing and counts
        // as success.
        CParty party;
        party.Create();
        return SaveCurrentZone(party);
    }
    return true;
}

// Expects the old zone to be unloaded and the database to be chosen. The party upload is switched
// off for a loaded game and on for the two network actions.
void CGameFlow::RunAction(int32_t action) {
    CWorldServer& server = GetWorldServer();
    CWorldClient& client = GetWorldClient();
    switch (action) {
    case kActionMainMenu:
        GoToMainMenu();
        break;
    case kActionLoadGame: {
        client.AttachConnection(server.GetLocalHost());
        if (CPlayerClient* half = client.GetPlayerClient()) half->SetUploadParty(false);
        server.SetGameKind(1);
        // Two rounds of ticks complete the local login before the game is read.
        for (int round = 0; round < 2; ++round) {
            client.Segment();
            server.Segment();
        }
        const bool loaded = LoadGame(m_name);
        // The order of the tests matters: the recording is opened, and a warning printed, only
        // after a successful load that asked for autoplay.
        if (loaded && m_flag != 0 && IsPlayableRecording(kAutoplayRecording)) {
            client.AttachPlayback(kAutoplayRecording);
            if (CPlayerClient* half = client.GetPlayerClient()) half->SetPlayback(true);
            server.SetPlayback(true);
        }
        break;
    }
    case kActionNewGame:
        StartNewGame();
        break;
    case kActionZoneChange:
        EnterZone(m_name, kEntryByRecord);
        break;
    case kActionClientZoneSwitch:
        if (CPlayer* player = client.GetLocalPlayer()) player->SetParty(m_party);
        server.UnloadZone();
        EnterBaseMapAfterSwitch();
        // Looked up after the base map was entered, so this is whichever client half exists by
        // then.
        if (CPlayerClient* half = client.GetPlayerClient()) half->SetUploadParty(true);
        break;
    case kActionNetworkGameStart:
        StartNetworkGame(m_name);
        if (CPlayer* player = client.GetLocalPlayer()) player->SetParty(m_party);
        client.AttachConnection(server.GetLocalHost());
        if (CPlayerClient* half = client.GetPlayerClient()) half->SetUploadParty(true);
        break;
    default:
        break;
    }
}

// Tries three ways in turn: attach to the network link, else start the next match while the
// network game is alive, else fall back to the main menu.
void CGameFlow::EnterBaseMapAfterSwitch() {
    if (GetWorldClient().AttachNetwork()) return;
    if (IsNetworkGame())
        StartNextMatch();
    else
        GoToMainMenu();
}

void CGameFlow::GoToMainMenu() {
    GetInterface3D().SetWaitingForServer(true);
    EnterZone(kMainMenuZone, kModeMainMenu);
}

void CGameFlow::StartNewGame() {
    ExecuteConsoleCommand("exec autoexec.cfg");
    GetInterface3D().SetWaitingForServer(true);
    CCampaignState& campaign = GetCampaignState();
    campaign.ResetSinglePlayer();
    // Empties the working saves so that zones of an earlier game are not found again in the new
    // one. This must happen before the first zone is entered.
    ClearFolder(GetPathSet().workPath + "saves\\current\\");
    CParty party;
    party.Create();
    // Takes the party that ResetSinglePlayer has just built. Its zone name, "gz1g", is the zone
    // entered next, and the call also makes its player the active one.
    campaign.RestorePlayerParty(party);
    EnterZone(party.zoneName, kEntryByRecord);
}

void CGameFlow::SelectDatabase(bool multiplayer) {
    const std::string_view wanted = multiplayer ? kNetworkDatabase : kSingleDatabase;
    // The name starts as the single-player archive, so a first call for a single-player game loads
    // nothing and relies on ReloadDatabases having been called before. Moving between zones of the
    // same kind of game costs no reload either.
    if (m_loadedDatabase == wanted) return;
    m_loadedDatabase = wanted;
    ReloadDatabases(wanted);

    // A network game is played at difficulty 0; the player's own choice comes back after it.
    CSettings& settings = GetSettings();
    if (multiplayer) {
        settings.difficultyLevel = settings.spareDifficultyLevel;
        settings.spareDifficultyLevel = 0;
    } else {
        settings.spareDifficultyLevel = settings.difficultyLevel;
    }
}

void CGameFlow::ReloadDatabases(std::string_view archive) {
    const std::string& resources = GetPathSet().resourcesPath;
    CUnitDatabase& units = GetUnitDatabase();
    // Each database is emptied before its load, so that no records of the previous archive remain
    // beside the new ones.
    units.Clear();
    // A missing database ends the program; a damaged one is told by its reader, which keeps what it read.
    (void)units.Load(resources, archive);
    // Comes after the units are loaded, since the sample files are counted against them; without a
    // sound manager the count is skipped.
    if (CSoundManager* sound = GetWorldClient().GetSoundManager()) {
        std::vector<std::string> files;
        sound->ListSampleFiles(files, "*.wav");
        units.CountSoundFiles(std::move(files));
    }
    GetPerkDatabase().Clear();
    (void)GetPerkDatabase().Load(resources, archive);
    GetSpellDatabase().Clear();
    (void)GetSpellDatabase().Load(resources, archive);
    GetItemDatabase().Clear();
    (void)GetItemDatabase().Load(resources, archive);
}

// The reference is to the server world's own string, so copy the name if it is needed beyond the
// next zone change.
const std::string& CGameFlow::GetZoneName() const {
    return GetWorldServer().GetZoneName();
}

// Built on the first call, which is also when the party for pending requests is created.
CGameFlow& GetGameFlow() {
    static CGameFlow flow;
    return flow;
}
