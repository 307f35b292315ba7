#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/SaveChunkFile.h"
#include "game/SavedParty.h"
#include "net/FileStream.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "net/PlayerServer.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// The port a hosting machine's name is announced with in its game record.
constexpr int kHostNamePort = 8000;
// Texts of the interface's message table sent to the guests.
constexpr int kMessageZoneStarted = 8;
constexpr int kMessageZoneLeft = 9;
constexpr std::string_view kDefaultUnitName = "Bug";
constexpr std::string_view kDefaultPrototype = "Human Hero";
// The travel state of a player that arrived in the zone it asked for.
constexpr int32_t kTravelSettled = 0;
// The key of the hero name "Hero": a match's lone hero takes it.
constexpr int32_t kMatchHeroKey = 1000011214;

std::array<uint8_t, CGameFlow::kPasswordSize> PasswordBlock(std::string_view password) {
    std::array<uint8_t, CGameFlow::kPasswordSize> block{};
    // An empty view may hold no pointer at all; copying from it would be undefined.
    if (!password.empty())
        std::memcpy(block.data(), password.data(), std::min(password.size(), block.size()));
    return block;
}

// The link layer's diagnostics go to the program's debug stream, formatted only
// when that stream is wanted.
void RouteLinkLog() {
    SetLinkDiagnostics([](std::string_view line) {
        if (platform::HasDebugSink()) platform::WriteDebugText(line);
    });
}

void RaiseTravelState(int32_t state) {
    CGameClientLink* link = GetGameClientLink();
    if (CJoinPacket* join = link ? link->GetJoinPacket() : nullptr) {
        join->state = state;
        join->RaiseVersion();
    }
}

CParty& SavedNetworkParty() {
    return GetSavedPartyList().current.party;
}

} // namespace

bool CGameFlow::IsNetworkGame() const {
    return GetLiveGameClientLink() != nullptr;
}

bool CGameFlow::HostGame(std::string_view gameName, int32_t playerLimit, int32_t baseMap,
                         std::string_view password, bool privateGame, int32_t masterTag,
                         std::string* failure) {
    LoadQuestSets();
    RouteLinkLog();
    auto* server = new CGameServerLink(baseMap);
    SetGameServerLink(server);
    // Without its own port the host would log in to whatever else answers there.
    const CNetSocket& socket = server->GetSocket();
    if (!socket.IsOpen()) {
        const std::string text = "A game cannot be hosted: " + socket.GetOpenFailure() + ".";
        SetGameServerLink(nullptr);
        platform::WriteWarningText(text);
        if (failure) *failure = text;
        return false;
    }
    auto* client = new CGameClientLink;
    SetGameClientLink(client);

    const std::array<uint8_t, kPasswordSize> block = PasswordBlock(password);
    client->Connect(CNetAddress::FromOctets(127, 0, 0, 1, server->GetLocalAddress().Port()), block);
    client->GetJoinPacket()->hostRequest = 1;
    server->SetServerName(gameName);
    server->SetPlayerLimit(playerLimit);
    if (!password.empty()) server->SetPassword(password);
    // The master tag names the game at the master server, which the link registers with.
    server->SetMasterTag(static_cast<uint32_t>(masterTag));
    server->SetMasterRegistration(!privateGame);
    client->SetMapGroup(baseMap);
    MultiplayerSetUp();
    return true;
}

void CGameFlow::JoinGame() {
    RouteLinkLog();
    SetGameServerLink(nullptr);
    SetGameClientLink(new CGameClientLink);
    MultiplayerSetUp();
}

void CGameFlow::MultiplayerSetUp() {
    SelectDatabase(true);
    CParty& party = SavedNetworkParty();
    party.variables.RemoveAll();
    party.RemoveQuestItems();
    CGameClientLink* link = GetGameClientLink();
    CJoinPacket* join = link ? link->GetJoinPacket() : nullptr;
    if (!join) return;
    if (party.GetHeroCount() == 1) {
        join->name = party.GetHero(0).unitName;
        join->character = party.GetHero(0).prototypeName;
    } else {
        join->name = kDefaultUnitName;
        join->character = kDefaultPrototype;
    }
    join->state = CJoinPacket::kJoinConnected;
}

void CGameFlow::ConnectToGame(const CNetAddress& address, std::string_view password) {
    if (CGameClientLink* link = GetGameClientLink()) link->Connect(address, PasswordBlock(password));
}

void CGameFlow::DropLinks() {
    // Cleared first, so that dropping the links shows no broken-connection message.
    GetInterface3D().SetConnectionWatch(false);
    m_networkMode = 0;
    SetGameServerLink(nullptr);
    SetGameClientLink(nullptr);
}

void CGameFlow::LeaveNetworkGame() {
    DropLinks();
    SelectDatabase(false);
}

void CGameFlow::ResetClientLink() {
    SetGameClientLink(new CGameClientLink);
}

void CGameFlow::OnClientConnectionLost() {
    if (!IsNetworkGame()) {
        CloseNetworkGame();
        return;
    }
    // A zone's server closes the connection of a party it sends on to another zone: while
    // that change waits, the closed connection is no loss, and the link to the game's host
    // stays for the zone the change attaches next.
    if (m_pendingAction == kActionNone) ResetClientLink();
}

std::string CGameFlow::GetBaseMapName() const {
    CGameClientLink* link = GetGameClientLink();
    switch (link ? link->GetMapGroup() : 0) {
    case 1:
        return "bz2mpg";
    case 2:
        return "bz3mpg";
    case 3:
        return "bz4mpg";
    default:
        return "bz1mpg";
    }
}

int32_t CGameFlow::GetIslandGroup(std::string_view mapBaseName) {
    static constexpr std::string_view kGroups[][9] = {
        {"zone2", "zone3", "zone3obr", "zone4", "zone5", "zone6", "zone7", "zone8", "zone9"},
        {"zone12", "zone13"},
        {"zone17", "zone18"},
    };
    for (int32_t group = 0; group < 3; ++group)
        for (std::string_view name : kGroups[group])
            if (!name.empty() && EqualsNoCaseAZ(name, mapBaseName)) return group;
    return 3;
}

void CGameFlow::StartMultiplayerZone(std::string_view zoneName) {
    ++m_multiplayerZoneStarts;
    ClearFolder(GetPathSet().workPath + "saves\\current\\");
    m_networkZone = zoneName;
    // A host without a player of its own starts the zone at once.
    if (GetLiveGameServerLink() && !GetLiveGameClientLink() && !zoneName.empty()) StartNetworkGame(zoneName);
}

bool CGameFlow::StartNetworkGame(std::string_view zoneName) {
    GetInterface3D().SetWaitingForServer(true);
    const CZoneInfo* record = GetMapList().FindByName(zoneName);
    if (!record || record->kind != CZoneInfo::KindGame) return false;
    const std::string zone(zoneName);
    CWorldServer& server = GetWorldServer();
    server.UnloadZone();

    const std::string savePath = GetPathSet().workPath + "saves\\current\\" + zone + ".sav";
    CFileStream file;
    if (file.OpenRead(savePath)) {
        CMemoryStream payload;
        if (!ReadSaveChunkFile(payload, SaveChunk::kZoneSaveSignature, SaveChunk::kNewestVersion,
                               SaveChunk::kOldestVersion, file) ||
            !server.LoadSave(payload, nullptr))
            return false;
    } else {
        const std::string map = record->resFirst + ".mpr";
        const std::string objects = record->resSecond + ".mob";
        if (!server.NewZone(map.c_str(), objects.c_str(), zone.c_str())) return false;
        server.SetTimeOfDay(4.0f);
    }

    // Every way out of a network zone leads back to the match's base map.
    std::vector<CZoneExitRecord> exits = record->exits;
    for (CZoneExitRecord& exit : exits) exit.targetZone = kNetworkExitTarget;
    server.SetZoneExits(std::move(exits));
    server.SetZoneWeather(record->weather);
    server.SetCaveFlag(record->sky);
    server.SetWorldMode(kModeGameZone);
    server.SetGameKind(2);
    GetSettings().drawVisibleOnly = 1;
    m_networkMode = kNetworkModePlaying;

    if (CGameServerLink* link = GetLiveGameServerLink()) {
        std::array<char, 100> hostName{};
        if (::gethostname(hostName.data(), hostName.size() - 1) == 0) {
            CNetAddress address;
            const std::string text = address.Parse(hostName.data(), kHostNamePort)
                                         ? NetAddressToText(address)
                                         : std::string(hostName.data()) + ":" + std::to_string(kHostNamePort);
            link->SetZone(zone, text);
        }
        link->NotifyGuests(kMessageZoneStarted, zone);
        const std::string extra = zone + ".mob";
        // A refused file is told by the load.
        if (platform::FileExists(server.MakeMapPath(extra))) (void)server.LoadMapObjectsFile(extra.c_str());
    }
    return true;
}

void CGameFlow::UseNetworkExit() {
    CGameServerLink* server = GetLiveGameServerLink();
    if (m_missionFlag) {
        RaiseTravelState(CJoinPacket::kJoinConnected);
        GetInterface3D().SetWaitingForServer(true);
        if (CPlayerClient* half = GetWorldClient().GetPlayerClient()) half->SendGoToZone(GetBaseMapName(), 0);
        if (server) {
            if (CZoneInfoPacket* record = server->GetZone(); record && !record->IsDead()) {
                server->NotifyGuests(kMessageZoneLeft, record->zone);
                server->SetZone({}, {});
            }
        }
        m_missionFlag = 0;
        return;
    }

    // The guests follow the host into the network zone.
    if (server) server->SwitchPeersToState(CJoinPacket::kJoinFollowHost);
    CParty party;
    party.Create();
    CPlayer* player = GetWorldServer().FindPlayer(0);
    auto* half = player ? dynamic_cast<CPlayerServer*>(player->GetHalf()) : nullptr;
    if (half && half->IsInWorld()) {
        GetWorldServer().UpdateHeroRecords(*player);
        party.CopyFrom(player->GetParty());
        GetWorldServer().ClearPartyItems(*player);
    } else
        party.CopyFrom(SavedNetworkParty());
    party.zoneName = m_networkZone;
    RaiseTravelState(CJoinPacket::kJoinInZone);
    if (server) {
        RequestNetworkGameStart(m_networkZone, party);
    } else {
        CGameClientLink* client = GetGameClientLink();
        CZoneInfoPacket* record = client ? client->GetZone() : nullptr;
        if (record && !record->IsDead()) {
            party.zoneName = record->zone;
            RequestClientZoneSwitch(record->title, party);
        }
    }
    m_missionFlag = 1;
}

void CGameFlow::FollowHost() {
    // Only a guest still on its base map follows; the host went by its own exit.
    if (GetLiveGameServerLink() || m_missionFlag) return;
    CGameClientLink* client = GetLiveGameClientLink();
    const CZoneInfoPacket* record = client ? client->GetZone() : nullptr;
    if (!record || record->IsDead()) return;
    // A party called away from its camp or a trade comes back into the world first: that
    // keeps what was done there as the saved network party, which is the one that travels
    // while the heroes are out of the world.
    if (CPlayerClient* half = GetWorldClient().GetPlayerClient()) half->SendRedeploy();
    UseNetworkExit();
}

void CGameFlow::StartNextMatch() {
    CCampaignState& campaign = GetCampaignState();
    campaign.ResetMultiplayer();
    CParty& party = SavedNetworkParty();
    if (party.GetHeroCount() == 1) party.GetHero(0).key = kMatchHeroKey;
    const std::string baseMap = GetBaseMapName();
    party.zoneName = baseMap;
    party.variables.Set(kRoundVariable, 1.0f);
    campaign.StorePlayerParty(party);
    RequestZoneChange(baseMap, 0);
    m_missionFlag = 0;
    m_networkMode = kNetworkModePlaying;
    RaiseTravelState(CJoinPacket::kJoinConnected);
    GetInterface3D().SetConnectionWatch(true);
}

void CGameFlow::CheckMultiplayerRound() {
    CGameClientLink* client = GetLiveGameClientLink();
    CPlayer* player = GetWorldClient().GetLocalPlayer();
    if (!client || !player) return;
    CVariableTable& variables = player->GetParty().variables;
    bool inRound = false;
    if (!GetLiveGameServerLink()) {
        const CZoneInfoPacket* record = client->GetZone();
        inRound = record && !record->IsDead();
    } else if (m_missionFlag) {
        CPlayerManager* players = GetWorldServer().GetPlayerManager();
        inRound = !players || players->GetInstanceCount() <= 1;
    } else {
        const CQuestPacket* quest = client->GetCurrentQuest();
        inRound = quest && !quest->IsDead();
    }
    if (inRound)
        variables.Erase(kRoundVariable);
    else
        variables.Set(kRoundVariable, 1.0f);
}

void CGameFlow::SaveNetworkParty() {
    ++m_networkPartySaves;
    // Outside a network game the local party is a single-player one: its hero is no
    // network character, whatever its name.
    if (!IsNetworkGame()) return;
    CPlayer* player = GetWorldClient().GetLocalPlayer();
    if (!player) return;
    CSavedPartyList& saved = GetSavedPartyList();
    const CParty& party = player->GetParty();
    // Only the player's one hero is a character: a party emptied on leaving, or holding
    // another hero, never replaces the one kept.
    const CParty& kept = saved.current.party;
    const bool samePlayer =
        party.GetHeroCount() == 1 &&
        (kept.GetHeroCount() != 1 || party.GetHero(0).heroName == kept.GetHero(0).heroName);
    if (samePlayer) {
        saved.current.party.CopyFrom(party);
        GetCampaignState().StorePlayerParty(party);
        if (!saved.folder.empty()) (void)saved.current.SaveToFile(saved.folder); // a failed write is told
    } else if (!saved.current.fileName.empty()) {
        // A chosen character is kept as it was, and that is told; with none there is
        // nothing to tell.
        WarningPrint("Network character \"%s\" kept as it was: the party now holds %zu heroes, not the "
                     "player's one.\n",
                     platform::ToNativePath(saved.folder + saved.current.fileName).c_str(),
                     party.GetHeroCount());
    }
    // The party's arrival ends a travel into the network zone: the player is settled there,
    // which makes its hero its own on every player's zone screen.
    RefreshIntroScene();
}

void CGameFlow::RefreshIntroScene() {
    StartIntroScene();
    CGameClientLink* link = GetGameClientLink();
    CJoinPacket* join = link ? link->GetJoinPacket() : nullptr;
    if (join && join->state == CJoinPacket::kJoinInZone) RaiseTravelState(kTravelSettled);
}
