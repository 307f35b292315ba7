#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct CVector;

// The game flow: one pending action (main menu, load, new game, zone change,
// network game) that the main loop runs once per frame, and the network game's
// links. The actions, saves and network games join this as the campaign grows;
// today the main menu is the only action and no network game exists.
class CGameFlow {
public:
    enum EAction : int32_t {
        kActionNone = 0,
        kActionMainMenu = 1,
    };

    // Runs the pending action once and clears it.
    void RunPendingAction();
    int32_t GetPendingAction() const { return m_pendingAction; }
    void SetPendingAction(int32_t action) { m_pendingAction = action; }
    // The action run last, and how many actions have run.
    int32_t GetLastAction() const { return m_lastAction; }
    uint32_t GetActionCount() const { return m_actionCount; }

    // A game client link exists, is alive and its connection is active.
    bool IsNetworkGame() const;
    // The host accepted the client link's connection: the join packet says so.
    void OnConnectionAccepted();
    // The host's command to start the network zone of that name; recorded until the
    // zone changes of network games exist.
    void StartMultiplayerZone(std::string_view zoneName) {
        m_multiplayerZone = zoneName;
        ++m_multiplayerZoneStarts;
    }
    const std::string& GetMultiplayerZone() const { return m_multiplayerZone; }
    uint32_t GetMultiplayerZoneStarts() const { return m_multiplayerZoneStarts; }
    // The title of the session's quest shown in server lists; empty until quests travel.
    std::string GetSessionQuestText() const { return {}; }
    // Replaces the client link with a fresh one.
    void ResetClientLink() {}
    // Releases both game links and goes back to the main menu.
    void CloseNetworkGame();
    // Keeps the local player's party as the network game's saved party. No
    // network game keeps one yet, so only the calls are counted.
    void SaveNetworkParty() { ++m_networkPartySaves; }
    uint32_t GetNetworkPartySaves() const { return m_networkPartySaves; }
    // The per-poll check of a network game's round.
    void CheckMultiplayerRound() {}
    // The current zone's name (empty for a zone started from the command line).
    const std::string& GetZoneName() const { return m_zoneName; }
    void SetZoneName(std::string_view name) { m_zoneName = name; }
    // The client world starts loading a zone; counted until the loading screens exist.
    void OnZoneLoading() { ++m_zoneLoads; }
    uint32_t GetZoneLoadCount() const { return m_zoneLoads; }
    // The server moves the party to another zone through an entrance; the zone
    // change runs as the next pending action once the campaign's zone changes exist.
    void RequestZoneChange(std::string_view zoneName, uint32_t entrance) {
        m_nextZone = zoneName;
        m_nextEntrance = entrance;
    }
    const std::string& GetRequestedZone() const { return m_nextZone; }
    uint32_t GetRequestedEntrance() const { return m_nextEntrance; }
    // Re-evaluates the network intro scene from the player's variables.
    void StartIntroScene() {}
    // Whether the camera plays a recorded path (the camera's flag 0x20).
    bool IsCameraPlaying() const { return (m_cameraFlags & kCameraPlaying) != 0; }
    void SetCameraFlags(uint32_t flags) { m_cameraFlags = flags; }
    static constexpr uint32_t kCameraPlaying = 0x20;

private:
    int32_t m_pendingAction = kActionNone;
    int32_t m_lastAction = kActionNone;
    uint32_t m_actionCount = 0;
    uint32_t m_cameraFlags = 0;
    uint32_t m_networkPartySaves = 0;
    std::string m_zoneName;
    uint32_t m_zoneLoads = 0;
    std::string m_nextZone;
    uint32_t m_nextEntrance = 0;
    std::string m_multiplayerZone;
    uint32_t m_multiplayerZoneStarts = 0;
};

// The one game flow of the process.
CGameFlow& GetGameFlow();

// A lightning strike of the weather from the sky point to the ground point: its
// light, sound and bolt come with the game flow's lightning script.
void CreateLightningStrike(const CVector& skyPoint, const CVector& groundPoint);
