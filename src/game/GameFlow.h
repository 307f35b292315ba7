#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "game/Party.h"

class CCampaignState;
class CCamera;
class CInterface3D;
class CMemoryStream;
class CPlayerClient;
class CStream;
struct CNetAddress;
struct CVector;

// Changes of the game's top-level state: main menu, load, new game, zone change,
// client zone switch and network game start. Requests record one pending action
// (a later request replaces an earlier one); the main loop runs it between ticks.
// The object also enters zones, writes zone saves and saved games, picks the game
// database and carries a network game's links and travel between its zones.
class CGameFlow {
public:
    enum EAction : int32_t {
        kActionNone = 0,
        kActionMainMenu = 1,
        kActionLoadGame = 2,
        kActionNewGame = 3,
        kActionZoneChange = 4,
        kActionClientZoneSwitch = 5,
        kActionNetworkGameStart = 6,
    };
    // World modes the server world keeps.
    enum EWorldMode : int32_t {
        kModeOther = 0,
        kModeGameZone = 1,
        kModeMainMenu = 2,
        kModeBriefing = 3,
        kModeEdgeZone = 4,
        kModeEndOfGame = 8,
    };
    // Entry kinds of EnterZone besides the world modes themselves.
    static constexpr int32_t kEntryByRecord = 0;

    static constexpr std::string_view kMainMenuZone = "MainMenu";
    static constexpr std::string_view kSingleDatabase = "database.res";
    static constexpr std::string_view kNetworkDatabase = "databaseLMP.res";
    static constexpr std::string_view kNetworkExitTarget = "MPGame1";
    static constexpr std::string_view kRoundVariable = "z.MPGame1";
    static constexpr size_t kPasswordSize = 20;
    static constexpr int32_t kCursorDefault = 0;
    static constexpr int32_t kCursorWait = 3;
    // Saved-game space beyond the zone saves.
    static constexpr uint64_t kSaveSpareBytes = 1000000;

    CGameFlow();

    // Requests.
    void CloseNetworkGame();
    void RequestLoadGame(std::string_view slot, uint8_t autoplay);
    void RequestNewGame() { m_pendingAction = kActionNewGame; }
    void RequestZoneChange(std::string_view zoneName, uint32_t number);
    void RequestClientZoneSwitch(std::string_view zoneName, const CParty& party);
    void RequestNetworkGameStart(std::string_view zoneName, const CParty& party);
    int32_t GetPendingAction() const { return m_pendingAction; }
    const std::string& GetPendingName() const { return m_name; }
    uint32_t GetPendingFlag() const { return m_flag; }
    const CParty& GetPendingParty() const { return m_party; }

    // Runs the pending action once (the slot is cleared first, so a request made on
    // the way is dropped), then polls the network links.
    void RunPendingAction();
    void GoToMainMenu();
    void StartNewGame();

    // Zones. EnterZone leaves the running zone and enters the named one; an unknown
    // name is fatal, except in a network game, where it closes the game instead.
    CPlayerClient* EnterZone(std::string_view name, int32_t entryKind);
    bool OpenZone(CParty& party);
    bool SaveCurrentZone(CParty& party);
    // The name of the zone the server world runs.
    const std::string& GetZoneName() const;

    // Saved games in "saves\<slot>\". Slot names are bare names; "current" is the
    // working folder and refused.
    bool SaveGame(std::string_view slot);
    bool SaveGameAs(std::string_view slot) { return SaveGame(slot); }
    bool LoadGame(std::string_view slot);
    int LoadMissionSave(CStream& file);
    bool WriteMissionSave(std::string_view path);
    uint64_t GetCurrentSavesSize() const;
    static bool IsValidSlotName(std::string_view slot);

    // Game database: "databaseLMP.res" for network games, else "database.res".
    void SelectDatabase(bool multiplayer);
    // Empties the units, perks, spells and items databases and loads them from the
    // archive in the resources folder (a missing archive ends the program).
    static void ReloadDatabases(std::string_view archive);
    const std::string& GetLoadedDatabase() const { return m_loadedDatabase; }

    // Network games.
    void HostGame(std::string_view gameName, int32_t playerLimit, int32_t baseMap, std::string_view password,
                  bool privateGame, int32_t gameId);
    void JoinGame();
    // Common to hosting and joining: the network database and the login's hero.
    void MultiplayerSetUp();
    void ConnectToGame(const CNetAddress& address, std::string_view password);
    void DropLinks();
    void LeaveNetworkGame();
    void ResetClientLink();
    // The client link exists and is not shut down.
    bool IsNetworkGame() const;
    std::string GetBaseMapName() const;
    static int32_t GetIslandGroup(std::string_view mapBaseName);
    void StartMultiplayerZone(std::string_view zoneName);
    bool StartNetworkGame(std::string_view zoneName);
    void UseNetworkExit();
    void StartNextMatch();
    void CheckMultiplayerRound();
    void SaveNetworkParty();
    void RefreshIntroScene();
    const std::string& GetMultiplayerZone() const { return m_networkZone; }
    uint8_t GetMissionFlag() const { return m_missionFlag; }
    void SetMissionFlag(uint8_t flag) { m_missionFlag = flag; }
    // How often the host announced a network zone, and how often the network party was kept.
    uint32_t GetMultiplayerZoneStarts() const { return m_multiplayerZoneStarts; }
    uint32_t GetNetworkPartySaves() const { return m_networkPartySaves; }

    // The title of the session's quest shown in server lists; empty until quests travel.
    std::string GetSessionQuestText() const { return {}; }
    // The intro scene and the quest sets come with the network quests.
    void StartIntroScene() {}
    void LoadQuestSets() {}
    // The client world starts loading a zone; counted until the loading screens exist.
    void OnZoneLoading() { ++m_zoneLoads; }
    uint32_t GetZoneLoadCount() const { return m_zoneLoads; }
    // Whether the camera plays a recorded path (the camera's flag 0x20).
    bool IsCameraPlaying() const { return (m_cameraFlags & kCameraPlaying) != 0; }
    void SetCameraFlags(uint32_t flags) { m_cameraFlags = flags; }
    static constexpr uint32_t kCameraPlaying = 0x20;

private:
    // Step 2 of the runner: the zone being left is written for a zone change.
    void SaveZoneBeingLeft();
    void RunAction(int32_t action);
    void EnterBaseMapAfterSwitch();
    // The zone-save filter: copies the kept zone saves between "saves\current\"
    // and a slot folder; the marks of the dropped ones become 0.
    void FilterZoneSaves(const std::string& from, const std::string& to);
    bool WriteSlot(const std::string& folder);
    // Steps of LoadGame after "scenario.sav" was read into the payload.
    bool RestoreGame(const std::string& slotFolder, CMemoryStream& payload);

    int32_t m_pendingAction = kActionNone;
    std::string m_name;
    CParty m_party;
    uint32_t m_flag = 0;
    std::string m_networkZone;
    uint8_t m_missionFlag = 0;
    std::string m_loadedDatabase{kSingleDatabase};
    uint32_t m_cameraFlags = 0;
    uint32_t m_zoneLoads = 0;
    uint32_t m_multiplayerZoneStarts = 0;
    uint32_t m_networkPartySaves = 0;
};

// The one game flow of the process.
CGameFlow& GetGameFlow();

// Creates the folder (path ending in a backslash) when missing and deletes every
// file in it; sub-folders stay.
void ClearFolder(std::string_view folder);

// Missed-time replay on re-entering a saved zone: 100 steps per hour away, at most
// 1000, none below one.
int32_t CountReplaySteps(float gameTime, float savedTime);

// The "scenario.sav" payload: campaign state, from version 71 the interface's state
// and its sized state stream, from version 82 the camera. Reading takes the
// payload's version; false on a damaged or short payload.
void WriteScenarioPayload(CStream& payload, const CCampaignState& campaign, CInterface3D& ui,
                          CCamera& camera);
bool ReadScenarioPayload(CStream& payload, CCampaignState& campaign, CInterface3D& ui, CCamera& camera);

// A lightning strike of the weather from the sky point to the ground point: its
// light, sound and bolt come with the game flow's lightning script.
void CreateLightningStrike(const CVector& skyPoint, const CVector& groundPoint);
