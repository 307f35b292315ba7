// Database choice and network games of the game flow: the links over the in-memory
// network where players must meet, real loopback sockets on a free port elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GameFlowFixture.h"
#include "core/ByteStream.h"
#include "core/LzCodec.h"
#include "game/QuestDatabase.h"
#include "game/SavedParty.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "net/GameClientLink.h"
#include "net/GameMessage.h"
#include "net/GameServerLink.h"
#include "net/NetHost.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "platform/Registry.h"
#include "platform/Socket.h"
#include "support/GameFlowZones.h"
#include "support/LinkNetwork.h"
#include "support/LinkTestObjects.h"
#include "support/SampleDatabases.h"
#include "support/TestText.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"

namespace {

constexpr float kStep = 0.02f;
const CNetAddress kServerAddress = CNetAddress::FromOctets(127, 0, 0, 1, 8888);

// A database archive with the sample tables; the network one has one more unit.
void WriteDatabase(const std::filesystem::path& path, bool network) {
    CUnitDatabase units;
    FillSampleUnits(units);
    if (network) {
        CUnitPrototype arena;
        arena.name = "Arena Hero";
        units.AddPrototype(arena);
    }
    CPerkDatabase perks;
    FillSamplePerks(perks);
    CSpellDatabase spells;
    FillSampleSpells(spells);
    CItemDatabase items;
    FillSampleItems(items);
    const auto text = [](const std::vector<uint8_t>& image) {
        return std::string(image.begin(), image.end());
    };
    CResWriter archive;
    archive.Add("units.udb", text(units.WriteImage()));
    archive.Add("perks.pdb", text(perks.WriteImage()));
    archive.Add("spells.sdb", text(spells.WriteImage()));
    archive.Add("items.idb", text(items.WriteImage()));
    archive.WriteTo(path);
}

class GameFlowNetworkTest : public CGameFlowFixture {
protected:
    void SetUp() override {
        CGameFlowFixture::SetUp();
        m_savedPort = GamePort;
        // Links that open their own socket take any free port.
        GamePort = 0;
        WriteDatabase(m_dir / "database.res", false);
        WriteDatabase(m_dir / "databaseLMP.res", true);
    }
    void TearDown() override {
        guests.clear();
        flow.ResetQuestSets();
        GetQuestDatabase().Clear();
        CGameFlowFixture::TearDown();
        flow.SelectDatabase(false);
        GetUnitDatabase().Clear();
        GetPerkDatabase().Clear();
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
        GetSavedPartyList().current.party.Clear(true);
        GamePort = m_savedPort;
    }

    // The process's links on the in-memory network: a server link and the host's own
    // client, or only a client link when `host` is false.
    CGameClientLink* MakeLinks(bool host) {
        if (host) SetGameServerLink(new CGameServerLink(0, network.CreateEndpoint(kServerAddress)));
        auto* own = new CGameClientLink(network.CreateEndpoint(CNetAddress::FromOctets(127, 0, 0, 1, 5000)));
        SetGameClientLink(own);
        own->GetJoinPacket()->hostRequest = host ? 1 : 0;
        own->GetJoinPacket()->name = "Andy";
        return own;
    }
    // The current network character, of one hero with 100 gold, written as "mp\1.mp"
    // (the file's path is returned).
    std::filesystem::path KeepCharacter(const char* heroName, const char* unitName) {
        CSavedPartyList& saved = GetSavedPartyList();
        saved.folder = (m_dir / "mp").string() + "\\";
        std::filesystem::create_directories(m_dir / "mp");
        saved.current.fileName = "1.mp";
        saved.current.party.Clear(true);
        saved.current.party.AddHero(heroName, "Guard", unitName);
        saved.current.party.money = 100;
        EXPECT_TRUE(saved.current.SaveToFile(saved.folder));
        return m_dir / "mp" / "1.mp";
    }
    CGameClientLink* AddGuest(const std::string& name) {
        auto* guest = new CGameClientLink(network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 0, 2, 6000)));
        guests.emplace_back(guest);
        guest->GetJoinPacket()->name = name;
        guest->Connect(kServerAddress, std::vector<uint8_t>(20, 0));
        return guest;
    }
    void Step() {
        network.Advance(kStep);
        if (CGameServerLink* link = GetGameServerLink()) link->Poll(kStep);
        if (CGameClientLink* link = GetGameClientLink()) link->Poll(kStep);
        for (auto& guest : guests) guest->Poll(kStep);
        for (auto& extra : extraServers) extra->Poll(kStep);
    }
    template <class Condition> bool RunUntil(Condition condition, int steps = 1000) {
        for (int i = 0; i < steps && !condition(); ++i) Step();
        return condition();
    }
    CPlayer* PlayerOfId(int32_t id) { return server.FindPlayer(id); }

    CLinkNetwork network;
    std::vector<CCountedPtr<CGameClientLink>> guests;
    std::vector<CCountedPtr<CGameServerLink>> extraServers;
    int m_savedPort = 0;
};

TEST_F(GameFlowNetworkTest, ANetworkGamePlaysAtDifficultyZeroAndTheChoiceComesBack) {
    CSettings& settings = GetSettings();
    settings.difficultyLevel = 2;
    settings.spareDifficultyLevel = 2;
    ASSERT_EQ(flow.GetLoadedDatabase(), "database.res");

    MakeLinks(false);
    ASSERT_TRUE(flow.IsNetworkGame());
    flow.RequestZoneChange("mpz1g", 0);
    flow.RunPendingAction();
    EXPECT_EQ(flow.GetLoadedDatabase(), "databaseLMP.res");
    EXPECT_NE(GetUnitDatabase().FindPrototype("Arena Hero"), nullptr);
    EXPECT_EQ(settings.spareDifficultyLevel, 0) << "in effect";
    EXPECT_EQ(settings.difficultyLevel, 2) << "the player's own";

    // A second action in the same game reloads nothing and keeps the stored choice.
    CUnitPrototype marker;
    marker.name = "Marker";
    GetUnitDatabase().AddPrototype(marker);
    flow.RequestZoneChange("mpz1g", 0);
    flow.RunPendingAction();
    EXPECT_NE(GetUnitDatabase().FindPrototype("Marker"), nullptr);
    EXPECT_EQ(settings.difficultyLevel, 2);

    flow.CloseNetworkGame();
    flow.RunPendingAction();
    EXPECT_EQ(flow.GetLoadedDatabase(), "database.res");
    EXPECT_EQ(GetUnitDatabase().FindPrototype("Arena Hero"), nullptr);
    EXPECT_EQ(settings.spareDifficultyLevel, 2);

    // Exit writes the player's own choice.
    setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
    ASSERT_TRUE(SaveSettings("Software\\Flow\\Test", settings));
    CSettings read;
    ASSERT_TRUE(LoadSettings("Software\\Flow\\Test", read));
    EXPECT_EQ(read.difficultyLevel, 2);
}

TEST_F(GameFlowNetworkTest, HostingNamesTheGameCutsThePasswordAndSetsTheLogin) {
    CSavedPartyList& saved = GetSavedPartyList();
    saved.current.party.variables.Set("q.old", 1.0f);
    flow.HostGame("", 6, 2, "abcdefghijklmnopqrstuvwxy", true, 17);
    CGameServerLink* host = GetGameServerLink();
    CGameClientLink* own = GetGameClientLink();
    ASSERT_NE(host, nullptr);
    ASSERT_NE(own, nullptr);
    CCountedPtr<CGameLinkPacket> info(host->GetInfo());
    EXPECT_EQ(static_cast<CServerInfo*>(info.Get())->serverName, "Server");
    EXPECT_FALSE(host->IsMasterRegistrationOn()) << "a private game is not announced";
    EXPECT_EQ(own->GetJoinPacket()->hostRequest, 1);
    EXPECT_EQ(own->GetJoinPacket()->state, CJoinPacket::kJoinConnected);
    EXPECT_EQ(own->GetJoinPacket()->character, "Human Hero") << "no lone hero saved";
    EXPECT_EQ(own->GetJoinPacket()->name, "Bug");
    EXPECT_EQ(saved.current.party.variables.GetCount(), 0u);
    EXPECT_EQ(flow.GetLoadedDatabase(), "databaseLMP.res");
    EXPECT_EQ(flow.GetBaseMapName(), "bz3mpg");

    struct SCase {
        std::string given;
        bool admitted;
    };
    for (const SCase& c : {SCase{"abcdefghijklmnopqrst", true}, SCase{"abcdefghijklmnopqrstuvwxy", true},
                           SCase{"abcdefghijklmnopqrsX", false}}) {
        std::vector<uint8_t> login(c.given.begin(), c.given.end());
        CByteCursor cursor;
        cursor.BeginRead(login);
        uint8_t reason = 0;
        EXPECT_EQ(host->Admit(CNetAddress::FromOctets(10, 0, 0, 9, 1), cursor, reason), c.admitted)
            << c.given;
    }

    flow.LeaveNetworkGame();
    EXPECT_FALSE(flow.IsNetworkGame());
    EXPECT_EQ(flow.GetLoadedDatabase(), "database.res");
}

// A host whose game port another program holds hosts nothing: the refusal names the
// port and the reason, and the client link stays the one it was, logged in nowhere.
// With the port free, the own client logs in to its own server's port.
TEST_F(GameFlowNetworkTest, HostingOnAHeldPortIsRefusedAndTheOwnClientMeetsOnlyItsOwnServer) {
    CNetSocket holder;
    ASSERT_TRUE(holder.OpenAt(CNetAddress::FromOctets(0, 0, 0, 0, 0)));
    const uint16_t port = holder.GetLocalAddress().Port();
    GamePort = port;
    auto* before = new CGameClientLink(network.CreateEndpoint(CNetAddress::FromOctets(127, 0, 0, 1, 5000)));
    SetGameClientLink(before);

    std::string failure;
    {
        CDebugCapture capture;
        EXPECT_FALSE(flow.HostGame("Arena", 4, 0, "", true, 0, &failure));
        EXPECT_EQ(failure, "A game cannot be hosted: UDP port " + std::to_string(port) +
                               " could not be opened: " + std::strerror(EADDRINUSE) + ".");
        EXPECT_TRUE(capture.Saw(failure)) << capture.Text();
    }
    EXPECT_EQ(GetGameServerLink(), nullptr);
    EXPECT_EQ(GetGameClientLink(), before);
    EXPECT_NE(before->GetState(), CNetClientLink::kConnecting);

    holder.Close();
    failure.clear();
    ASSERT_TRUE(flow.HostGame("Arena", 4, 0, "", true, 0, &failure)) << failure;
    EXPECT_EQ(failure, "");
    ASSERT_NE(GetGameServerLink(), nullptr);
    EXPECT_EQ(GetGameServerLink()->GetLocalAddress().Port(), port);
    EXPECT_EQ(GetGameClientLink()->GetServerAddress(), CNetAddress::FromOctets(127, 0, 0, 1, port));
    EXPECT_EQ(GetGameClientLink()->GetState(), CNetClientLink::kConnecting);
    flow.DropLinks();
}

TEST_F(GameFlowNetworkTest, ALoneSavedHeroTravelsWithTheLogin) {
    CSavedPartyList& saved = GetSavedPartyList();
    saved.current.party.AddHero("Hero", "Guard", "Kara");
    saved.current.party.GetHero(0).unitName = "Kara";
    flow.JoinGame();
    EXPECT_EQ(GetGameServerLink(), nullptr);
    CJoinPacket* join = GetGameClientLink()->GetJoinPacket();
    EXPECT_EQ(join->name, "Kara");
    EXPECT_EQ(join->character, "Guard");
}

TEST_F(GameFlowNetworkTest, BaseMapsFollowTheHostsChoice) {
    MakeLinks(false);
    struct SCase {
        int32_t group;
        const char* map;
    };
    for (const SCase& c : {SCase{0, "bz1mpg"}, SCase{1, "bz2mpg"}, SCase{2, "bz3mpg"}, SCase{3, "bz4mpg"},
                           SCase{7, "bz1mpg"}, SCase{-1, "bz1mpg"}}) {
        GetGameClientLink()->SetMapGroup(c.group);
        EXPECT_EQ(flow.GetBaseMapName(), c.map) << c.group;
    }
    struct SGroup {
        const char* map;
        int32_t group;
    };
    for (const SGroup& c :
         {SGroup{"zone3obr", 0}, SGroup{"ZONE13", 1}, SGroup{"zone18", 2}, SGroup{"zone1", 3}, SGroup{"", 3}})
        EXPECT_EQ(CGameFlow::GetIslandGroup(c.map), c.group) << c.map;
}

TEST_F(GameFlowNetworkTest, OnlyGameZonesStartAsNetworkGamesAndEveryExitLeadsToTheMatch) {
    CZoneInfo briefing;
    briefing.name = "br1g";
    briefing.kind = CZoneInfo::KindBrief;
    GetMapList().AddZone(briefing);
    for (const char* zone : {"ez1g", "br1g", "nosuchzone"}) EXPECT_FALSE(flow.StartNetworkGame(zone)) << zone;

    ASSERT_TRUE(flow.StartNetworkGame("gz2g"));
    EXPECT_EQ(server.GetGameKind(), 2);
    EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeGameZone);
    ASSERT_NE(server.GetLinkHost(), nullptr);
    for (int32_t index = 0; index < 2; ++index) {
        std::string target;
        uint32_t entrance = 0;
        ASSERT_TRUE(server.GetExit(index, target, entrance));
        EXPECT_EQ(target, "MPGame1");
    }
}

TEST_F(GameFlowNetworkTest, NetworkKindsDropAPendingLocalConnection) {
    CLocalNetHost* local = server.GetLocalHost();
    (void)CLocalNetHost::CreatePipePair(local); // the host keeps the pending connection
    ASSERT_NE(local->GetPendingConnection(), nullptr);
    server.SetGameKind(3);
    EXPECT_EQ(local->GetPendingConnection(), nullptr);
    EXPECT_NE(server.GetLinkHost(), nullptr);
    EXPECT_EQ(server.SetGameKind(1), 3) << "the first kind stays";
}

TEST_F(GameFlowNetworkTest, ExitsAlternateBetweenTheNetworkZoneAndTheBaseMap) {
    MakeLinks(true);
    flow.StartMultiplayerZone("mpz1g");
    EXPECT_EQ(flow.GetMultiplayerZone(), "mpz1g");
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionNone) << "the host has a player of its own";

    // The host: from the base map to the network zone is a network game start.
    flow.UseNetworkExit();
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionNetworkGameStart);
    EXPECT_EQ(flow.GetPendingName(), "mpz1g");
    EXPECT_EQ(flow.GetPendingParty().zoneName, "mpz1g");
    EXPECT_EQ(flow.GetMissionFlag(), 1);
    EXPECT_EQ(GetGameClientLink()->GetJoinPacket()->state, CJoinPacket::kJoinInZone);
    flow.RunPendingAction();
    EXPECT_EQ(server.GetZoneName(), "mpz1g");

    // Back out to the base map: asked of the server, no action.
    GetGameServerLink()->SetZone("mpz1g", "here");
    flow.UseNetworkExit();
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionNone);
    EXPECT_EQ(flow.GetMissionFlag(), 0);
    EXPECT_EQ(GetGameServerLink()->GetZone(), nullptr) << "the game record is released";
    EXPECT_EQ(GetGameClientLink()->GetJoinPacket()->state, CJoinPacket::kJoinConnected);
}

TEST_F(GameFlowNetworkTest, AGuestFollowsTheHostsZoneRecordByAClientZoneSwitch) {
    CGameClientLink* own = MakeLinks(false);
    auto* host = new CGameServerLink(0, network.CreateEndpoint(kServerAddress));
    extraServers.emplace_back(host);
    own->Connect(kServerAddress, std::vector<uint8_t>(20, 0));
    ASSERT_TRUE(RunUntil([&] { return own->GetState() == CNetClientLink::kActive; }));
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionZoneChange) << "connected: off to the base map";
    EXPECT_EQ(flow.GetPendingName(), "bz1mpg");
    flow.RunPendingAction();

    flow.SetMissionFlag(0);
    flow.UseNetworkExit();
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionNone) << "no zone record yet";
    EXPECT_EQ(flow.GetMissionFlag(), 1);

    host->SetZone("mpz1g", "the arena");
    ASSERT_TRUE(RunUntil([&] { return own->GetZone() != nullptr; }));
    flow.SetMissionFlag(0);
    flow.UseNetworkExit();
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionClientZoneSwitch);
    EXPECT_EQ(flow.GetPendingParty().zoneName, "mpz1g");
    EXPECT_EQ(flow.GetMissionFlag(), 1);
}

TEST_F(GameFlowNetworkTest, OverTheLinkTheHostsPlayerIsZeroAndAGuestsOne) {
    CGameClientLink* own = MakeLinks(true);
    own->Connect(kServerAddress, std::vector<uint8_t>(20, 0));
    ASSERT_TRUE(RunUntil([&] { return own->GetState() == CNetClientLink::kActive; }));

    // The host's character: one hero, as a new character must have.
    CParty party;
    party.Create();
    party.AddHero("Hero", "Guard", "Kara");
    flow.RequestNetworkGameStart("mpz1g", party);
    flow.RunPendingAction();
    ASSERT_EQ(server.GetGameKind(), 2);
    Tick(4);
    ASSERT_NE(PlayerOfId(0), nullptr) << "the host's own player, through the local pipe";

    CGameClientLink* guest = AddGuest("Bob");
    ASSERT_TRUE(RunUntil([&] { return guest->GetState() == CNetClientLink::kActive; }));
    guest->GetJoinPacket()->state = CJoinPacket::kJoinInZone;
    guest->GetJoinPacket()->RaiseVersion();
    CLinkNetHost guestHost;
    CNetPipe* pipe = guestHost.ConnectToPeer(guest->GetPeers().front().Get());
    // An empty game message: the guest has spoken, the server takes it as a player.
    CLzCodec compressor;
    CMessageStream hello;
    CompressGameMessage(compressor, CMemoryStream(), hello);
    EXPECT_TRUE(pipe->Send(hello));
    ASSERT_TRUE(RunUntil([&] {
        Tick(1);
        return PlayerOfId(1) != nullptr;
    }));
    EXPECT_NE(PlayerOfId(0), nullptr);
}

TEST_F(GameFlowNetworkTest, AnUnknownZoneFromTheHostClosesTheGameInsteadOfEndingTheProgram) {
    MakeLinks(false);
    flow.RequestZoneChange("nowhere", 0);
    flow.RunPendingAction();
    EXPECT_FALSE(flow.IsNetworkGame());
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionMainMenu);
    flow.RunPendingAction();
    EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeMainMenu);
}

TEST_F(GameFlowNetworkTest, AClientSwitchWithoutAConnectionPreparesTheBaseMap) {
    MakeLinks(false);
    CParty party;
    party.Create();
    flow.RequestClientZoneSwitch("elsewhere", party);
    flow.RunPendingAction();
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionZoneChange) << "kept for the next frame";
    EXPECT_EQ(flow.GetPendingName(), "bz1mpg");
    EXPECT_EQ(GetSavedPartyList().current.party.variables.Get("z.MPGame1"), 1.0f);
    flow.RunPendingAction();
    EXPECT_EQ(server.GetZoneName(), "bz1mpg");

    // Without a network game the switch falls back to the main menu.
    flow.DropLinks();
    flow.RequestClientZoneSwitch("elsewhere", party);
    flow.RunPendingAction();
    EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeMainMenu);
}

TEST_F(GameFlowNetworkTest, TheRoundVariableFollowsTheLinksAndTheMission) {
    CPlayer* player = client.GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    const auto round = [&] { return player->GetParty().variables.Get("z.MPGame1"); };
    MakeLinks(false);
    flow.CheckMultiplayerRound();
    EXPECT_EQ(round(), 1.0f) << "a guest without the host's zone record";

    SetGameServerLink(new CGameServerLink(0, network.CreateEndpoint(kServerAddress)));
    flow.SetMissionFlag(1);
    flow.CheckMultiplayerRound();
    EXPECT_EQ(round(), 0.0f) << "a host alone in its mission";
    flow.SetMissionFlag(0);
    flow.CheckMultiplayerRound();
    EXPECT_EQ(round(), 1.0f) << "a host on its base map without a quest";

    CJoinPacket* join = GetGameClientLink()->GetJoinPacket();
    join->state = CJoinPacket::kJoinInZone;
    flow.RefreshIntroScene();
    EXPECT_EQ(join->state, 0) << "arrived";
    join->state = CJoinPacket::kJoinConnected;
    flow.RefreshIntroScene();
    EXPECT_EQ(join->state, CJoinPacket::kJoinConnected);
}

// The network character is written only from the player's one hero: a party emptied on
// leaving, or holding another hero, leaves the character file as it was, and says so.
TEST_F(GameFlowNetworkTest, OnlyThePlayersOneHeroReplacesTheNetworkCharacter) {
    CPlayer* player = client.GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    MakeLinks(false);
    CSavedPartyList& saved = GetSavedPartyList();
    const std::filesystem::path file = KeepCharacter("Bel", "Bel");
    struct SCase {
        const char* name;
        std::vector<const char*> heroes;
        bool replaces;
    } cases[] = {
        {"emptied on leaving", {}, false},
        {"another player's hero", {"Arn"}, false},
        {"two heroes", {"Bel", "Arn"}, false},
        {"the player's hero", {"Bel"}, true},
    };
    uint32_t money = 100;
    for (const SCase& c : cases) {
        CParty& party = player->GetParty();
        party.Clear(true);
        for (const char* hero : c.heroes) party.AddHero(hero, "Guard", hero);
        party.money = money + 1;
        const std::string before = ReadFileBytes(file);
        CDebugCapture capture;
        flow.SaveNetworkParty();
        CSavedParty reread;
        reread.fileName = "1.mp";
        ASSERT_TRUE(reread.LoadFromFile(saved.folder)) << c.name;
        ASSERT_EQ(reread.party.GetHeroCount(), 1u) << c.name;
        EXPECT_EQ(reread.party.GetHero(0).heroName, "Bel") << c.name;
        EXPECT_EQ(reread.party.money, c.replaces ? money + 1 : money) << c.name;
        EXPECT_EQ(saved.current.party.money, c.replaces ? money + 1 : money) << c.name;
        if (c.replaces) {
            money += 1;
            continue;
        }
        EXPECT_EQ(ReadFileBytes(file), before) << c.name;
        EXPECT_TRUE(capture.Saw("1.mp\" kept as it was")) << c.name << "\n" << capture.Text();
    }
    player->GetParty().Clear(true);
    saved.folder.clear();
    saved.current.fileName.clear();
}

// Every network character's hero and the single-player starting hero are all named
// "Hero": only a network game's party is the character, so a single-player game leaves
// the character and its file as they were, without a word.
TEST_F(GameFlowNetworkTest, ASinglePlayerHeroOfTheSameNameNeverReplacesTheNetworkCharacter) {
    CPlayer* player = client.GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    CSavedPartyList& saved = GetSavedPartyList();
    const std::filesystem::path file = KeepCharacter("Hero", "Arn");
    const std::string before = ReadFileBytes(file);
    CParty& party = player->GetParty();
    party.Clear(true);
    party.AddHero("Hero", "Guard", "Hero");
    party.money = 5;

    struct SCase {
        const char* name;
        bool network;
    } cases[] = {{"single player", false}, {"network game", true}};
    for (const SCase& c : cases) {
        if (c.network) MakeLinks(false);
        CDebugCapture capture;
        flow.SaveNetworkParty();
        ASSERT_EQ(saved.current.party.GetHeroCount(), 1u) << c.name;
        EXPECT_EQ(saved.current.party.GetHero(0).unitName, c.network ? "Hero" : "Arn") << c.name;
        EXPECT_EQ(saved.current.party.money, c.network ? 5u : 100u) << c.name;
        EXPECT_EQ(ReadFileBytes(file) == before, !c.network) << c.name;
        EXPECT_FALSE(capture.Saw("kept as it was")) << c.name << "\n" << capture.Text();
    }
    party.Clear(true);
    saved.folder.clear();
    saved.current.fileName.clear();
}

// A player called into the network zone travels (state 3) until its party arrives from
// the zone's server; the arrival settles it there (state 0, told to the host), so that the
// zone screens count its hero as the player's own. An arrival in the base changes nothing.
TEST_F(GameFlowNetworkTest, APartyArrivingFromTheZonesServerSettlesATravellingPlayer) {
    CPlayer* player = client.GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    CJoinPacket* join = MakeLinks(false)->GetJoinPacket();
    player->GetParty().AddHero("Bel", "Guard", "Bel");
    const struct {
        int32_t before, after;
    } cases[] = {{CJoinPacket::kJoinInZone, 0}, {CJoinPacket::kJoinConnected, CJoinPacket::kJoinConnected}};
    for (const auto& c : cases) {
        join->state = c.before;
        const auto version = join->GetVersion();
        flow.SaveNetworkParty();
        EXPECT_EQ(join->state, c.after) << "from " << c.before;
        EXPECT_EQ(join->GetVersion() != version, c.before != c.after) << "from " << c.before;
    }
    player->GetParty().Clear(true);
}

// A guest's one hero is known to the game by its unit once the unit stands in the guest's
// world with the party: the host tells every player that key, by which the zone screens
// take the hero as that player's own.
TEST_F(GameFlowNetworkTest, ThePlayersHeroIsKnownToTheGameByItsUnit) {
    CParty& saved = GetSavedPartyList().current.party;
    saved.Clear(true);
    saved.AddHero("Bel", "Guard", "Bel");
    CGameClientLink* own = MakeLinks(false);
    auto* host = new CGameServerLink(0, network.CreateEndpoint(kServerAddress));
    extraServers.emplace_back(host);
    own->Connect(kServerAddress, std::vector<uint8_t>(20, 0));
    ASSERT_TRUE(RunUntil([&] { return own->GetState() == CNetClientLink::kActive; }));
    EXPECT_EQ(own->GetJoinPacket()->heroKey, -1) << "no unit yet";
    flow.RunPendingAction();
    Tick();
    const CPlayer* player = client.GetLocalPlayer();
    ASSERT_TRUE(player && player->GetParty().GetHeroCount() == 1);
    const int32_t key = player->GetParty().GetHero(0).key;
    ASSERT_NE(client.GetUnit(key), nullptr) << "the hero's unit in the base";
    EXPECT_EQ(own->GetJoinPacket()->heroKey, key);
    EXPECT_TRUE(RunUntil([&] {
        const CPlayerInfoPacket* info = own->GetOwnPlayerInfo();
        return info && info->heroKey == key;
    })) << "the host tells the players";
}

// A guest called along by its host takes its party as it stands. From its camp (the heroes
// out of the world) the party comes back into the world first, so that what the player did
// there travels; from the world the party is the world's, whatever step of an update the
// guest's server half waits on.
TEST_F(GameFlowNetworkTest, AGuestCalledAlongTakesItsPartyFromItsCampOrItsWorld) {
    CParty& saved = GetSavedPartyList().current.party;
    saved.Clear(true);
    saved.AddHero("Bel", "Guard", "Bel");
    saved.money = 10;
    CGameClientLink* own = MakeLinks(false);
    auto* host = new CGameServerLink(0, network.CreateEndpoint(kServerAddress));
    extraServers.emplace_back(host);
    own->Connect(kServerAddress, std::vector<uint8_t>(20, 0));
    ASSERT_TRUE(RunUntil([&] { return own->GetState() == CNetClientLink::kActive; }));
    flow.RunPendingAction();
    Tick();
    CPlayer* local = client.GetLocalPlayer();
    CPlayer* world = server.FindPlayer(0);
    ASSERT_TRUE(local && world);
    auto* half = dynamic_cast<CPlayerServer*>(world->GetHalf());
    ASSERT_NE(half, nullptr);
    ASSERT_EQ(half->GetState(), CPlayerServer::kInWorld);
    host->SetZone("mpz1g", "the arena");
    ASSERT_TRUE(RunUntil([&] { return own->GetZone() != nullptr; }));

    constexpr uint32_t kCampScreen = 5;
    struct SCase {
        const char* what;
        std::function<void()> playerDoes;
        uint32_t money;
        int32_t stateAfter;
    };
    const SCase cases[] = {
        {"in its camp, where it spent money",
         [&] {
             client.GetPlayerClient()->SendWithdrawParty(kCampScreen);
             Tick();
             ASSERT_EQ(half->GetState(), CPlayerServer::kPartyWithdrawn);
             local->GetParty().money = 1234;
         },
         1234, CPlayerServer::kInWorld},
        {"in the world, its update sent and not yet taken",
         [&] {
             world->GetParty().money = 555;
             half->SetWaitingForReady();
         },
         555, CPlayerServer::kResendSent},
    };
    for (const SCase& c : cases) {
        flow.SetMissionFlag(0);
        c.playerDoes();
        flow.FollowHost();
        EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionClientZoneSwitch) << c.what;
        EXPECT_EQ(flow.GetPendingParty().GetHeroCount(), 1u) << c.what;
        EXPECT_EQ(flow.GetPendingParty().money, c.money) << c.what;
        Tick();
        EXPECT_EQ(half->GetState(), c.stateAfter) << c.what;
    }
}

// A zone's server closes the connection of a party it sends on to another zone: while that
// zone change waits, the closed connection is no loss and the link to the game's host
// stays; lost with no change waiting, the link is replaced by an unconnected one.
TEST_F(GameFlowNetworkTest, AConnectionClosedForAZoneChangeKeepsTheLinkToTheHost) {
    const CCountedPtr<CGameClientLink> first(MakeLinks(false));
    flow.OnClientConnectionLost();
    EXPECT_NE(GetGameClientLink(), first.Get()) << "lost with no zone change waiting";
    const CCountedPtr<CGameClientLink> second(GetGameClientLink());
    flow.RequestZoneChange("bz1mpg", 0);
    flow.OnClientConnectionLost();
    EXPECT_EQ(GetGameClientLink(), second.Get()) << "closed for the zone change";
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionZoneChange);
}

TEST_F(GameFlowNetworkTest, HostingAndJoiningRouteTheLinkLogToTheDebugStream) {
    struct SCase {
        const char* what;
        std::function<void()> start;
    };
    const SCase cases[] = {
        {"host", [&] { flow.HostGame("Arena", 4, 0, "", true, 0); }},
        {"join", [&] { flow.JoinGame(); }},
    };
    for (const SCase& c : cases) {
        SetLinkDiagnostics(nullptr);
        CDebugCapture capture;
        c.start();
        LinkDiagnostic("ADD client ", CNetAddress::FromOctets(127, 0, 0, 1, 9));
        EXPECT_TRUE(capture.Saw("ADD client 127.0.0.1:9\n")) << c.what << ": " << capture.Text();
        flow.DropLinks();
    }
    SetLinkDiagnostics(nullptr);
}

// On a network game's base map, which the host's own world plays as a zone of the
// single-player kind, the end of a briefing goes to the game's host: the sample's round
// quest, offered on this base map, is taken, and its set becomes the zone of the round.
TEST_F(GameFlowNetworkTest, ABriefingEndedOnTheBaseMapTakesTheHostsQuest) {
    WriteNetworkRoundQuestSet(m_dir.Path());
    flow.LoadQuestSets();
    CGameClientLink* own = MakeLinks(true);
    own->Connect(kServerAddress, std::vector<uint8_t>(20, 0));
    CGameServerLink* host = GetGameServerLink();
    ASSERT_EQ(host->GetQuestOptions().size(), 1u) << "the round's quest is offered";
    ASSERT_TRUE(RunUntil([&] { return flow.GetPendingAction() == CGameFlow::kActionZoneChange; }))
        << "the host's own connection sends it to its base map";
    flow.RunPendingAction();
    Tick();
    ASSERT_EQ(server.GetZoneName(), "bz1mpg");
    ASSERT_FALSE(server.IsNetworkGame()) << "the base map is a zone of the host's own";

    server.CompleteBriefing(0, std::string("b.elder.") + kNetworkRoundZone + "_1");
    EXPECT_TRUE(RunUntil([&] { return host->GetCurrentQuestName() == kNetworkRoundZone; }))
        << "the quest is taken";
    EXPECT_EQ(flow.GetMultiplayerZone(), kNetworkRoundZone);
}

// The host's exit from the base map calls every connected player along, over loopback
// sockets: each guest's client sees its own player in the following state and the
// network zone's record the host's game start makes.
TEST_F(GameFlowNetworkTest, TheHostsExitCallsEveryConnectedPlayerAlong) {
    auto hostSocket = LoopbackSocket();
    const CNetAddress hostAddress = hostSocket->GetLocalAddress();
    ASSERT_NE(hostAddress.Port(), 0) << "a loopback socket opens";
    SetGameServerLink(new CGameServerLink(0, std::move(hostSocket)));
    auto* own = new CGameClientLink(LoopbackSocket());
    SetGameClientLink(own);
    own->GetJoinPacket()->hostRequest = 1;
    own->GetJoinPacket()->state = CJoinPacket::kJoinConnected;
    own->Connect(hostAddress, std::vector<uint8_t>(20, 0));
    for (const char* name : {"Bob", "Cleo"}) {
        auto* guest = new CGameClientLink(LoopbackSocket());
        guests.emplace_back(guest);
        guest->GetJoinPacket()->name = name;
        guest->GetJoinPacket()->state = CJoinPacket::kJoinConnected;
        guest->Connect(hostAddress, std::vector<uint8_t>(20, 0));
    }
    ASSERT_TRUE(RunUntil([&] { return GetGameServerLink()->GetPlayers().size() == 3; }));
    flow.RunPendingAction(); // the host's own connection sent it to its base map
    ASSERT_TRUE(RunUntil([&] {
        return std::ranges::all_of(guests, [](auto& guest) {
            const CPlayerInfoPacket* info = guest->GetOwnPlayerInfo();
            return info && info->state == CJoinPacket::kJoinConnected;
        });
    }));

    flow.StartMultiplayerZone("mpz1g");
    flow.SetMissionFlag(0);
    flow.UseNetworkExit();
    for (const auto& info : GetGameServerLink()->GetPlayers())
        EXPECT_EQ(info->state, CJoinPacket::kJoinFollowHost) << info->name;
    ASSERT_EQ(flow.GetPendingAction(), CGameFlow::kActionNetworkGameStart);
    flow.RunPendingAction();
    ASSERT_EQ(server.GetZoneName(), "mpz1g");

    EXPECT_TRUE(RunUntil([&] {
        return std::ranges::all_of(guests, [](auto& guest) {
            const CPlayerInfoPacket* info = guest->GetOwnPlayerInfo();
            const CZoneInfoPacket* zone = guest->GetZone();
            return info && info->state == CJoinPacket::kJoinFollowHost && zone && zone->zone == "mpz1g";
        });
    }));
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionNone) << "the host went by its own exit";
    EXPECT_EQ(flow.GetMissionFlag(), 1);
}

// A guest on its base map follows its host over loopback sockets once the host calls
// it along and the network zone's record has arrived; the host then opens the guest's
// game connection.
TEST_F(GameFlowNetworkTest, AGuestCalledAlongFollowsTheHostIntoTheNetworkZone) {
    auto hostSocket = LoopbackSocket();
    const CNetAddress hostAddress = hostSocket->GetLocalAddress();
    ASSERT_NE(hostAddress.Port(), 0) << "a loopback socket opens";
    auto* host = new CGameServerLink(0, std::move(hostSocket));
    extraServers.emplace_back(host);
    auto* own = new CGameClientLink(LoopbackSocket());
    SetGameClientLink(own);
    own->GetJoinPacket()->name = "Bob";
    own->Connect(hostAddress, std::vector<uint8_t>(20, 0));
    ASSERT_TRUE(RunUntil([&] { return own->GetState() == CNetClientLink::kActive; }));
    ASSERT_EQ(flow.GetPendingName(), "bz1mpg");
    flow.RunPendingAction();
    ASSERT_TRUE(RunUntil([&] { return host->GetPlayers().size() == 1 && own->GetOwnPlayerInfo(); }));
    CNetPeer* guestPeer = host->GetPeers().front().Get();

    struct SCase {
        const char* what;
        std::function<void()> hostDoes;
        int32_t action;
        int32_t missionFlag;
        int32_t joinState;
    };
    const SCase cases[] = {
        {"called along before the zone is known",
         [&] { host->SwitchPeersToState(CJoinPacket::kJoinFollowHost); }, CGameFlow::kActionNone, 0,
         CJoinPacket::kJoinConnected},
        {"the zone's record arrives", [&] { host->SetZone("mpz1g", "the arena"); },
         CGameFlow::kActionClientZoneSwitch, 1, CJoinPacket::kJoinInZone},
    };
    for (const SCase& c : cases) {
        c.hostDoes();
        for (int i = 0; i < 50; ++i) Step();
        EXPECT_EQ(flow.GetPendingAction(), c.action) << c.what;
        EXPECT_EQ(flow.GetMissionFlag(), c.missionFlag) << c.what;
        EXPECT_EQ(own->GetJoinPacket()->state, c.joinState) << c.what;
    }
    EXPECT_EQ(flow.GetPendingParty().zoneName, "mpz1g");
    EXPECT_TRUE(RunUntil([&] { return host->IsPeerReady(guestPeer); }))
        << "the guest asks for its connection";
}

} // namespace
