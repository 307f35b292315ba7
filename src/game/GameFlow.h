#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Stream.h"
#include "game/Party.h"

class CCampaignState;
class CCamera;
class CHeroRecord;
class CInterface3D;
class CMemoryStream;
class CMessageStream;
class CObjectRef;
class CPlayerClient;
class CStream;
class CTextManager;
class CUnit;
class CVariablePacket;
class CVariableTable;
struct CScriptError;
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
    [[nodiscard]] bool OpenZone(CParty& party);
    // Writes the running zone to the working saves; false, with a message box naming
    // the file and the reason, when it cannot be written.
    [[nodiscard]] bool SaveCurrentZone(CParty& party);
    // The name of the zone the server world runs.
    const std::string& GetZoneName() const;
    // The entrance by which the local party had come into the zone it now sets out
    // from: a travel that does not happen puts it back.
    void NoteDeparture(uint32_t entrance) { m_departureEntrance = entrance; }

    // Saved games in "saves\<slot>\". Slot names are bare names; "current" is the
    // working folder and refused.
    // A file the slot screen keeps beside the game ("info.sav", "shot.sav"); empty
    // bytes leave it out of the slot.
    struct CSlotFile {
        std::string_view name;
        std::string bytes;
    };
    // Saves the running game with the given slot screen files inside the same swap of
    // folders (files not given are carried over from the slot). A failure's reason, as
    // the player can act on it, goes to `failure` when given.
    [[nodiscard]] bool SaveGame(std::string_view slot, std::span<const CSlotFile> files = {},
                                std::string* failure = nullptr);
    [[nodiscard]] bool SaveGameAs(std::string_view slot) { return SaveGame(slot); }
    // Finishes or undoes a swap of the slot's folders that was interrupted: a "..old"
    // folder exists only once the new folder was complete, so the new one then wins; a
    // lone "..new" folder is an unfinished write and goes.
    static void RepairSlot(std::string_view slot);
    // Repairs every slot of the saves folder left in the middle of a swap.
    static void RepairSlots();
    [[nodiscard]] bool LoadGame(std::string_view slot);
    // Reads the slot's "scenario.sav", the "mission.sav" its party's zone needs and every
    // zone save whole; a file missing, unreadable or damaged refuses the slot with a
    // message box naming the slot, the file and why (false). An invalid name passes here.
    // The zone saves read are held for the load of that slot that follows, which then
    // reads no zone save again.
    bool CheckSlot(std::string_view slot);
    // Restores the running zone from a zone save; a refusal's reason goes to `reason`.
    [[nodiscard]] int LoadMissionSave(CStream& file, std::string* reason = nullptr);
    [[nodiscard]] bool WriteMissionSave(std::string_view path, std::string* reason = nullptr);
    uint64_t GetCurrentSavesSize() const;
    static bool IsValidSlotName(std::string_view slot);

    // Game database: "databaseLMP.res" for network games, else "database.res".
    void SelectDatabase(bool multiplayer);
    // Empties the units, perks, spells and items databases and loads them from the
    // archive in the resources folder (a missing archive ends the program).
    static void ReloadDatabases(std::string_view archive);
    const std::string& GetLoadedDatabase() const { return m_loadedDatabase; }

    // Network games.
    // False, told on standard error and in the failure, when the game port cannot be
    // opened: nothing is hosted then and the client link stays as it was.
    bool HostGame(std::string_view gameName, int32_t playerLimit, int32_t baseMap, std::string_view password,
                  bool privateGame, int32_t masterTag, std::string* failure = nullptr);
    void JoinGame();
    // Common to hosting and joining: the network database and the login's hero.
    void MultiplayerSetUp();
    void ConnectToGame(const CNetAddress& address, std::string_view password);
    void DropLinks();
    void LeaveNetworkGame();
    void ResetClientLink();
    // The client world lost its connection: outside a network game the game ends; in one
    // the link to the host is replaced, unless a zone change waits to attach the next one.
    void OnClientConnectionLost();
    // The client link exists and is not shut down.
    bool IsNetworkGame() const;
    std::string GetBaseMapName() const;
    static int32_t GetIslandGroup(std::string_view mapBaseName);
    void StartMultiplayerZone(std::string_view zoneName);
    bool StartNetworkGame(std::string_view zoneName);
    void UseNetworkExit();
    // A guest on its base map whose host left for the network zone takes the same
    // way, once the host's zone record has arrived.
    void FollowHost();
    void StartNextMatch();
    void CheckMultiplayerRound();
    void SaveNetworkParty();
    void RefreshIntroScene();
    const std::string& GetMultiplayerZone() const { return m_networkZone; }
    // The network mode: kNetworkModePlaying from the start of a network game (the
    // host's zone start or a client's accepted connection) until the links go.
    static constexpr int32_t kNetworkModePlaying = 3;
    int32_t GetNetworkMode() const { return m_networkMode; }
    void SetNetworkMode(int32_t mode) { m_networkMode = mode; }
    uint8_t GetMissionFlag() const { return m_missionFlag; }
    void SetMissionFlag(uint8_t flag) { m_missionFlag = flag; }
    // How often the host announced a network zone, and how often the network party was kept.
    uint32_t GetMultiplayerZoneStarts() const { return m_multiplayerZoneStarts; }
    uint32_t GetNetworkPartySaves() const { return m_networkPartySaves; }

    // Quest sets: text archives set + ".mq" in the maps folder, each with its quests
    // (set + "\\quest.reg") and zones (set + "\\map.txt"). Names that come from the
    // network become paths only when IsBareNetworkName accepts them.
    struct SQuestSet {
        std::string name;
        std::string mapBaseName;
        int32_t islandGroup = 0;
    };
    // Letters, digits, '_', '-' and '.', never "..", not empty.
    static bool IsBareNetworkName(std::string_view name);
    // A bare name ending in ".mq".
    static bool IsMapsFileName(std::string_view name);
    std::string GetMapsFolder() const;
    // Fills the quest-set list once, from the ".mq" files in ascending name order.
    void LoadQuestSets();
    const std::vector<SQuestSet>& GetQuestSets() const { return m_questSets; }
    // One randomly chosen set per zone of the island group, avoiding the named set
    // where the zone has another.
    void ChooseQuestSets(std::vector<std::string>& out, int32_t islandGroup, std::string_view avoid);
    bool AddQuestArchive(std::string_view set);
    void LoadQuestSet(std::string_view set);
    void RemoveQuestArchives();
    const std::vector<std::string>& GetAddedArchives() const { return m_addedArchives; }
    const std::vector<std::string>& GetLoadedQuestSets() const { return m_loadedQuestSets; }
    // Files the host sends: only bare ".mq" names are looked at or written.
    bool MapsFileExists(std::string_view name) const;
    [[nodiscard]] bool WriteMapsFile(std::string_view name, std::span<const uint8_t> bytes);
    [[nodiscard]] bool WriteMapsFile(std::string_view name, CStream& stream);

    // Briefing variables "b." + speaker + "." + name ("b.elder." without a speaker).
    std::string GetBriefingSpeaker(std::string_view name) const;
    std::string GetBriefingVariableName(std::string_view name) const;
    bool SetBriefingVariable(std::string_view name);
    void ClearBriefingVariable(std::string_view name);
    void SendBriefingComplete(std::string_view name);
    void ApplyQuestVariable(const CVariablePacket& record);
    // The intro step of a multiplayer base map (only while a network game is alive).
    void StartIntroScene();
    // The name of the scene the last intro step chose ("" for none).
    const std::string& GetIntroScene() const { return m_introScene; }
    // The text of the network game's current quest; empty without one.
    std::string GetSessionQuestText() const;
    bool CompleteNetworkQuest(std::string_view quest);
    uint32_t GetHighestSequence() const { return m_highestSequence; }
    uint32_t GetNextSequence() const { return m_nextSequence; }
    void ResetQuestSequence() { m_highestSequence = m_nextSequence = 0; }
    // Forgets every quest-set list (for a fresh start).
    void ResetQuestSets();

    // The client world starts loading a zone; counted until the loading screens exist.
    void OnZoneLoading() { ++m_zoneLoads; }
    uint32_t GetZoneLoadCount() const { return m_zoneLoads; }

    // Services for screens, console and scripts: thin forwards to the two worlds.
    // The client world's picture of the frame (screens that show the world call it
    // from their Draw).
    void DrawWorld();
    CPlayerClient* GetPlayerClientObject() const;
    CParty* GetPlayerParty() const;
    std::string GetPlayerName() const;
    float GetPlayerVariable(std::string_view name) const;
    void QueryLocalVariables(std::string_view prefix, CVariableTable& out) const;
    float GetGameVariable(std::string_view name) const;
    void QueryVariables(std::string_view prefix, CVariableTable& out) const;
    void SetConstructionStep(float value);
    CTextManager* GetTextManager() const;
    const std::string& GetWorkPath() const;
    const std::string& GetCdRomPath() const;
    float GetClientTime() const;
    float GetTimeOfDay() const;
    void AdvanceGameTime(float hours);
    void SetWeather(uint8_t kind, float intensity);
    bool IsServerPaused() const;
    void SetServerPaused(bool paused);
    bool IsClientPaused() const;
    void RequestPause(uint8_t flag);
    float GetBorderFogDistance() const;
    void SetBorderFogDistance(float distance);
    CUnit* GetClientUnit(int32_t key) const;
    [[nodiscard]] bool FindExitAt(const CVector& point, int32_t* index) const;
    // True when at least one listed hero's client unit still stands and every standing
    // one is inside the exit (one that leads somewhere); the keys inside go to the list.
    [[nodiscard]] bool FindHeroesAtExits(std::span<const CHeroRecord* const> heroes, int32_t exit,
                                         std::vector<int32_t>* inside = nullptr) const;
    std::string GetExitTarget(int32_t index) const;
    void UseExit(int32_t index);
    void GoToZone(std::string_view zoneName, uint32_t entrance);
    void SendWithdrawParty(uint32_t value);
    void SendRedeployParty();
    void DisconnectLocalPlayer();
    // Display figures of the heroes in the client world (camp and party screens).
    [[nodiscard]] int CreateHeroFigures(std::span<CHeroRecord* const> heroes, int32_t wearAll);
    void RemoveClientObjects(std::span<const CHeroRecord* const> heroes);
    // Unloads the zone and replays the recording through the local player's pipe.
    void StartDemoPlayback(std::string_view recording);
    // Compiles into the server world's second script engine (flag 1) and, when that
    // worked and run is set, runs it once; the error out gets the engine's last error.
    int RunScriptText(std::string_view text, uint8_t run, CScriptError* error = nullptr);
    // A network client's map load: the server world loads the map and objects files
    // as a zone and lets go of its objects, unless it already holds those two files.
    bool EnsureServerMap(std::string_view mapFile, std::string_view objectsFile);
    // The server world's static objects of the loaded map, which the client world
    // hands to its player client.
    CMessageStream& GetServerZoneTable() const;
    void SetUnitHeight(int32_t key, float height);
    void StopAllSamples(bool music);
    void DisableAmbientSounds();
    void EnableAmbientSounds();
    // Null plays the setting "DefaultStreamingSound".
    void PlayStreamingSound(const char* name);
    static std::string GetStreamingSoundName(const char* name);
    // Camera paths: the bytes of a ".cam" path, or a file of the camera folder read
    // through the camera's loader. 1 when the path has keys and plays.
    int PlayCameraPath(std::span<const uint8_t> path);
    int PlayCameraPathFile(std::string_view fileName);
    [[nodiscard]] bool LoadCameraPath(std::span<const uint8_t> path);
    // Whether the camera plays a path (its flag 0x20).
    bool IsCameraPlaying() const;
    void StopCameraPath();
    bool PlayRecordedCamera(std::string_view fileName) { return PlayCameraPathFile(fileName) == 1; }
    void StopRecordedCamera() { StopCameraPath(); }
    bool StartCameraRecording(std::string_view fileName);
    void StopCameraRecording();
    bool IsPlaybackIdle() const;
    void StopPlayback();

private:
    // Step 2 of the runner: the zone being left is written for a zone change; false
    // when its save could not be written (the player was told).
    [[nodiscard]] bool SaveZoneBeingLeft();
    // Undoes the start of a zone change whose save failed: the party is back in the
    // running zone, where it stood.
    void StayInZone();
    void RunAction(int32_t action);
    void EnterBaseMapAfterSwitch();
    // The zone-save filter: copies the kept zone saves between "saves\current\"
    // and a slot folder; the marks of the dropped ones become 0.
    // A zone save that exists but cannot be copied gives its reason to `failure`.
    void FilterZoneSaves(const std::string& from, const std::string& to, std::string* failure = nullptr);
    [[nodiscard]] bool WriteSlot(const std::string& folder, std::string& reason);
    [[nodiscard]] bool WriteSlotFiles(std::string_view slot, const std::string& fresh,
                                      std::span<const CSlotFile> files, std::string& reason);
    // Steps of LoadGame after "scenario.sav" was read into the payload.
    bool RestoreGame(const std::string& slotFolder, CMemoryStream& payload);

    // The files of the zone saves read by the last check, by zone name, and the slot
    // they are of: the load copies them from memory into the working saves.
    std::map<std::string, std::unique_ptr<CMemoryStream>> m_checkedZoneSaves;
    std::string m_checkedSlot;
    bool m_slotChecked = false;

    std::optional<uint32_t> m_departureEntrance;
    int32_t m_pendingAction = kActionNone;
    std::string m_name;
    CParty m_party;
    uint32_t m_flag = 0;
    std::string m_networkZone;
    int32_t m_networkMode = 0;
    uint8_t m_missionFlag = 0;
    std::string m_loadedDatabase{kSingleDatabase};
    uint32_t m_zoneLoads = 0;
    uint32_t m_multiplayerZoneStarts = 0;
    uint32_t m_networkPartySaves = 0;
    std::vector<SQuestSet> m_questSets;
    std::vector<std::string> m_addedArchives;
    std::vector<std::string> m_loadedQuestSets;
    uint32_t m_highestSequence = 0;
    uint32_t m_nextSequence = 0;
    std::string m_introScene;
};

// The one game flow of the process.
CGameFlow& GetGameFlow();

// Creates the folder (path ending in a backslash) when missing and deletes every
// file in it; sub-folders stay.
void ClearFolder(std::string_view folder);

// Missed-time replay on re-entering a saved zone: 100 steps per hour away, at most
// 1000, none below one.
int32_t CountReplaySteps(float gameTime, float savedTime);

// The "scenario.sav" payload: campaign state, from version 71 the interface's record
// and its sized screen-state stream, from version 82 the camera. Reading takes the
// payload's version; false on a damaged or short payload.
void WriteScenarioPayload(CStream& payload, const CCampaignState& campaign, CInterface3D& ui,
                          CCamera& camera);
[[nodiscard]] bool ReadScenarioPayload(CStream& payload, CCampaignState& campaign, CInterface3D& ui,
                                       CCamera& camera);

// Lowers the held object's count by one without handing it back to its manager, and
// clears the reference (an iterator's hold on its manager is let go of this way).
void ReleaseIteratorRef(CObjectRef& reference);

// A lightning strike from the sky point to the ground point, run as a world script
// in the server world: with the first draw's two low bits not both 0 a point light,
// a lightning sound and two bolts, else only thunder.
void CreateLightningStrike(const CVector& skyPoint, const CVector& groundPoint);
// The strike's script text for the two drawn values; empty when it does not fit.
std::string MakeLightningStrikeScript(const CVector& start, const CVector& end, uint32_t first,
                                      uint32_t second);
