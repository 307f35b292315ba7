// Loads arbitrary bytes as a saved script engine into a cleared engine on a small
// server world, then runs three ticks: a refusal must leave the engine cleared with
// the stream's ok flag down, an accepted state must run without reaching any fatal
// report, and saving it again must give bytes that load again. Afterwards a unit is
// taken out of the world (the engine forgets it) and the engine restarts and runs
// once more. The same bytes are also read as a stream from before areas were saved.
//
// The world is made afresh for every input, so that what one script does to its units
// does not carry over. Keys and numbers are small so that the float 1 that generated
// seeds pass everywhere names something real:
//   unit 1 (side 1, alive, AI class 4, an enemy of side 2, seeing unit 2),
//   unit 2 (side 1, dead and looted), units 3 and 4 (side 0, alive), lever 5 (three
//   states), tree 6; players 0 and 1 (hero unit 1 resp. 3, in danger, seeing unit 2);
//   alarm 1 raised; sides 0 and 1 allied, 1 and 2 enemies; a flat 32 x 32 map with
//   water at (5, 5).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "QuietOutput.h"
#include "core/Fatal.h"
#include "core/Stream.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "script/Script.h"
#include "support/MobWriter.h"
#include "ui/ConsoleStream.h"
#include "world/WorldServer.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void AbortOnFatal(const char* /*text*/) {
    std::abort();
}

CUnit* AddUnit(CWorldServer& world, int32_t key, float x, float y, uint8_t side, float life) {
    auto* unit = static_cast<CUnit*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
    unit->SetPosition({x, y, 0});
    unit->SetSide(side);
    CMapObjectServer& part = unit->CreateMapObjectPart();
    part.objectParams.life = life;
    part.objectParams.maxLife = 20;
    part.objectParams.mana = 5;
    part.objectParams.maxMana = 10;
    world.RegisterObject(unit);
    return unit;
}

void Populate(CWorldServer& world, std::vector<CPlayer*>& players) {
    world.SetWorldMode(1);
    world.SetZoneLoaded(1);
    CUnit* hero = AddUnit(world, 1, 2, 2, 1, 10);
    hero->SetAIClass(4);
    hero->SetEnemySides(0b100);
    hero->SetEnemyFilter(0b110);
    CUnit* dead = AddUnit(world, 2, 3, 4, 1, 0);
    dead->SetFlags(dead->GetFlags() | CMapObject::kFlagLooted);
    hero->GetLogic().GetPerceivedObjects().AddTail(dead);
    AddUnit(world, 3, 10, 10, 0, 15);
    AddUnit(world, 4, 12, 10, 0, 15);
    auto* lever =
        static_cast<CLeverObject*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kLever, 5));
    CLeverSetup gate;
    gate.stateCount = 3;
    gate.state = 2;
    lever->Setup(gate);
    world.RegisterObject(lever);
    auto* tree =
        static_cast<CMapObject*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kTree, 6));
    tree->SetPosition({6, 6, 0});
    world.RegisterObject(tree);

    for (int32_t id = 0; id < 2; ++id) {
        CPlayer* player = world.GetPlayerManager()->CreatePlayer();
        player->SetId(id);
        player->GetParty().AddHero("", "", "")->key = id == 0 ? 1 : 3;
        player->SetMoney(250);
        player->SetLootItemsCount(3);
        player->GetVariables().Set("seen", 2);
        if (auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf())) {
            half->SetDangerState(2);
            half->GetVisibleSet().Add(dead);
        }
        players.push_back(player);
    }

    world.SetGlobalAlarm(1, {7, 8, 0}, true);
    world.GetRelations().SetRelation(0, 1, 0, false);
    world.GetRelations().SetRelation(1, 2, 2, false);
    std::vector<uint8_t> water(32 * 32, 0);
    water[5 * 32 + 5] = 1;
    world.GetAIMap().SetCells(32, 32, std::vector<uint16_t>(32 * 32, 0), 1.0f);
    world.GetAIMap().SetWaterCells(water);
}

void LoadAndRun(std::span<const uint8_t> bytes, int32_t version) {
    CWorldServer world;
    if (!world.Create()) std::abort();
    std::vector<CPlayer*> players;
    Populate(world, players);
    CScript& engine = world.GetZoneScript();
    CMemoryStream stream(bytes);
    stream.SetVersion(version);
    if (!engine.Load(stream)) {
        Check(!stream.IsOk() && engine.Active == 0 && engine.Scripts.empty() &&
              engine.RunningCommands.empty());
    } else {
        CMemoryStream saved;
        engine.Save(saved);
        for (int tick = 0; tick < 3; ++tick) engine.Run();
        CScript again;
        again.SetWorld(&world);
        saved.Seek(0);
        Check(again.Load(saved));
        if (world.FindObject(4)) world.RemoveObject(4);
        engine.Restart();
        engine.Run();
    }
    GetConsoleStream().Clear();
    for (CPlayer* player : players) player->Release();
    world.Destroy();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    static const int hooked = [] {
        PrepareServerFolder(std::filesystem::temp_directory_path() / "zembrith_fuzz_script_state");
        return SetFatalErrorHook(AbortOnFatal);
    }();
    (void)hooked;
    LoadAndRun({data, size}, CStream::kNewestVersion);
    LoadAndRun({data, size}, CScript::kAreasVersion - 1);
    return 0;
}
