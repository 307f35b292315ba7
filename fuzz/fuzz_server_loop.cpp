// Arbitrary bytes as one plain message of client sub-packets, parsed by the server
// half of a logged-in player in a small world (units of its own and of others, a
// tree, a corpse, an exit), then one server tick builds the player's update. A
// message that starts with a login or a new character is parsed, as a client's first
// message is, by the player before its login.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "ai/Motivation.h"
#include "app/Settings.h"
#include "net/NetHost.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/MapObject.h"
#include "platform/DebugOutput.h"
#include "support/ModelWriter.h"
#include "support/RegWriter.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

// The client end of the player's pipe; what the server sends is dropped.
CCountedPtr<CNetPipe> g_client;

CWorldServer& MakeWorld() {
    platform::SetDebugSink([](std::string_view) {});
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zembrith_fuzz_server";
    std::filesystem::create_directories(folder);
    CRegWriter messages;
    messages.Section("SrvErrMsg").String("WrongClientVersion", "Version %d.%d");
    messages.WriteTo(folder / "SMessBase.reg");
    GetSettings().resourcesPath = folder.string() + "/";
    GetSettings().workPath = folder.string() + "/";
    WriteSampleMenus(folder);
    GetSettings().drawVisibleOnly = 0;
    CWorldServer& world = GetWorldServer();
    if (!world.Create()) std::abort();
    world.SetGameKind(1);
    world.SetWorldMode(1);
    world.SetZoneLoaded(1);
    world.GetAIMap().SetCells(128, 128, std::vector<uint16_t>(128 * 128, 0), 1.0f);
    CZoneExitInfo exit;
    exit.targetZone = "z02";
    world.SetZoneExits({exit});
    int32_t key = 5;
    for (float x : {5.0f, 6.0f, 20.0f}) {
        auto* unit =
            static_cast<CUnit*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key++));
        unit->SetPosition({x, 5, 0});
        unit->CreateMapObjectPart().objectParams.life = 10;
        world.RegisterObject(unit);
    }
    auto* tree = world.GetMapObjectManager()->NewInstant(CMapObjectManager::kTree, key++);
    world.RegisterObject(tree);
    // A corpse to loot, and Player motivations through which orders reach units 5 and 6.
    auto* corpse =
        static_cast<CUnit*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
    corpse->SetPosition({7, 5, 0});
    corpse->CreateMapObjectPart().objectParams.life = 10;
    corpse->SetDownFlag(true);
    world.RegisterObject(corpse);
    for (int32_t own : {5, 6})
        if (CUnit* unit = world.GetUnit(own)) unit->GetLogic().AddMotivation(new CPlayerMotivation);
    return world;
}

// The one player, made again (logged in, owning units 5 and 6) when the last input dropped it.
CPlayerServer* LoggedInHalf(CWorldServer& world) {
    CInstantIterator it;
    if (CBaseObject* first = it.First(world.GetPlayerManager())) {
        auto* player = static_cast<CPlayer*>(first);
        auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
        if (half && half->GetState() != CPlayerServer::kDisconnecting) return half;
        world.DisconnectPlayer(player);
    }
    g_client = CCountedPtr<CNetPipe>(CLocalNetHost::CreatePipePair(world.GetLocalHost()));
    world.Segment();
    CInstantIterator again;
    auto* player = static_cast<CPlayer*>(again.First(world.GetPlayerManager()));
    if (!player) std::abort();
    player->RegisterUnit(world.GetObject(5));
    player->RegisterUnit(world.GetObject(6));
    auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
    half->SetState(CPlayerServer::kInWorld);
    return half;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CWorldServer& world = MakeWorld();
    CPlayerServer* half = LoggedInHalf(world);
    const bool beforeLogin = size > 0 && (data[0] == SubPackets::ToServer::SLogin::kId ||
                                          data[0] == SubPackets::ToServer::SNewCharacter::kId);
    if (beforeLogin)
        half->SetState(CPlayerServer::kNotLoggedIn);
    else if (half->GetState() == CPlayerServer::kNotLoggedIn)
        half->SetState(CPlayerServer::kInWorld);
    CPlayerServer::GetIncoming().Adopt(std::vector<uint8_t>(data, data + size));
    if (!half->ParseMessage()) world.DisconnectPlayer(half->GetPlayer());
    world.SetPaused(false);
    world.Segment();
    while (g_client && g_client->HasMessage()) {
        CMessageStream dropped;
        g_client->Receive(dropped);
    }
    return 0;
}
