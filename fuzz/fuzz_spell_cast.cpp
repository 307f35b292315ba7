// Arbitrary bytes as the saved block of a spell being cast, loaded into a small
// server world (three units at keys 5 to 7), then ticked up to 50 times.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/Stream.h"
#include "items/SpellCast.h"
#include "items/SpellDatabase.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "platform/DebugOutput.h"
#include "support/MobWriter.h"
#include "support/SampleDatabases.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

CWorldServer& MakeWorld() {
    platform::SetDebugSink([](std::string_view) {});
    PrepareServerFolder(std::filesystem::temp_directory_path() / "zembrith_fuzz_casts");
    FillSampleSpells(GetSpellDatabase());
    CWorldServer& world = GetWorldServer();
    if (!world.Create()) std::abort();
    world.SetWorldMode(1);
    world.SetZoneLoaded(1);
    world.GetAIMap().SetCells(128, 128, std::vector<uint16_t>(128 * 128, 0), 1.0f);
    int32_t key = 5;
    for (float x : {20.0f, 26.0f, 26.5f}) {
        auto* unit =
            static_cast<CUnit*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key++));
        unit->SetPosition({x, 20, 0});
        unit->CreateMapObjectPart().objectParams.life = 10;
        world.RegisterObject(unit);
    }
    return world;
}

// What one input left behind goes, so that inputs do not pile up effects.
void Tidy(CWorldServer& world) {
    for (int32_t key : world.GetEffects().SortedKeys()) world.RemoveEffect(key);
    for (int32_t key = 5; key <= 7; ++key)
        if (auto* unit = dynamic_cast<CUnit*>(world.FindObject(key))) unit->ClearTimedEffects();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CWorldServer& world = MakeWorld();
    {
        CObjectRef held(CSpellCast::New());
        auto* cast = static_cast<CSpellCast*>(held.Get());
        CMemoryStream stream(std::span<const uint8_t>(data, size));
        if (cast->LoadCast(stream, &world))
            for (int tick = 0; tick < 50 && cast->Segment() != 0; ++tick) {
            }
    }
    Tidy(world);
    return 0;
}
