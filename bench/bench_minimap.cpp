// The minimap's markers for 500 seen units and 100 lights, rebuilt as every frame does,
// against 1% of the 55 ms tick. The floor is the same lookups and corner stores done
// plainly: each key found in the object map and four corners written per marker.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "FastestRuns.h"
#include "core/BaseObject.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "net/PlayerClient.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "support/InterfaceHarness.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "ui/MinimapPanel.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"

namespace {

// Times the minimap's UpdateMarkers on a scene of 500 units and 100 lights, beside a plain loop
// that looks up their keys and writes four corners for each. main builds the scene once and shares
// it with both benchmarks through g_scene, which must be set before they run. The marker time is
// then printed as a share of 1% of the tick, and as a multiple of the plain loop.
constexpr double kTickMs = 55.0;
constexpr int kUnits = 500;
constexpr int kLights = 100;
constexpr int32_t kFirstKey = 20000;

struct SMinimapScene {
    CInterfaceHarness harness;
    // Bound from harness, so harness has to stay declared above it: members are initialised in
    // declaration order.
    CInterface3D& ui = harness.Manager();
    CMinimapPanel* minimap = nullptr;
    std::vector<int32_t> lightKeys;

    SMinimapScene() {
        harness.StartNewGame();
        CZoneInfo zone;
        zone.name = "bench_minimap";
        zone.mapsValue1 = 4;
        zone.mapsValue2 = 4;
        zone.mapsFirst = "battle00";
        GetMapList().AddZone(zone);
        // The party's zone name must match the zone just added to the map list.
        harness.Flow().GetPlayerParty()->zoneName = zone.name;
        CWorldClient& client = harness.Client();
        client.SetCamera(&GetCamera());
        GetCamera().SetTarget({64, 64, 0});
        auto screen = std::make_unique<CBattleScreen>(&ui);
        // Kept because the unique_ptr is empty once moved into the interface, while the panel is
        // still to be fetched from the screen after Update.
        CBattleScreen* battle = screen.get();
        ui.ActivateScreen(std::move(screen));
        ui.Update();
        minimap = battle->GetMinimapPanel();
        minimap->Init(2.0f, false);

        // Units and lights spread over the whole 128 x 128 map: some on the disc, some in
        // the square's corners, the rest hidden.
        std::vector<int32_t>& seen = client.GetPlayerClient()->KnownUnits();
        // Leaves the list with just the 500 keys added below, so the unit count printed by main
        // holds.
        seen.clear();
        for (int i = 0; i < kUnits; ++i) {
            const int32_t key = kFirstKey + i;
            auto* unit =
                static_cast<CUnit*>(client.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
            // 37 and 91 are odd, so each product modulo 128 runs through all 128 values before
            // repeating. Unit 1 stands at (37, 91) and unit 4 at (20, 108); unit 128 shares the
            // spot of unit 0.
            unit->m_localPosition = {static_cast<float>((i * 37) % 128), static_cast<float>((i * 91) % 128),
                                     0};
            unit->m_localOrientation = CQuaternion::AxisAngle({0, 0, 1}, static_cast<float>(i));
            seen.push_back(key);
        }
        for (int i = 0; i < kLights; ++i) {
            CLight* light = client.GetLightManager()->CreateLight(49);
            light->SetPointLight({1, 1, 1, 1},
                                 {static_cast<float>((i * 53) % 128), static_cast<float>((i * 29) % 128), 2});
        }
        // Keys come from walking the manager, not from the loop above, so the plain loop also
        // covers lights that were there before.
        CInstantIterator walk;
        for (CBaseObject* light = walk.First(client.GetLightManager()); light; light = walk.Next())
            lightKeys.push_back(light->GetKey());
    }
    // Runs while harness is still alive, as members are destroyed after this body; the client is
    // left without a pointer to the camera.
    ~SMinimapScene() { harness.Client().SetCamera(nullptr); }
};

// Benchmark functions receive only their state, so the scene reaches them through this pointer to
// main's local; it is null outside the run.
SMinimapScene* g_scene = nullptr;

void BM_MinimapMarkers(benchmark::State& state) {
    for (auto _ : state) {
        g_scene->minimap->UpdateMarkers();
        benchmark::ClobberMemory();
    }
}

void BM_PlainMarkerStores(benchmark::State& state) {
    CWorldClient& client = g_scene->harness.Client();
    CMapObjectManager* objects = client.GetMapObjectManager();
    CLightManager* lights = client.GetLightManager();
    const std::vector<int32_t>& seen = client.GetPlayerClient()->GetKnownUnits();
    std::vector<float> corners;
    for (auto _ : state) {
        // clear keeps the capacity, so once the vector has grown in the first pass, later passes
        // time lookups and stores without allocation.
        corners.clear();
        for (int32_t key : seen) {
            const auto* unit =
                static_cast<const CPositionedObject*>(dynamic_cast<CUnit*>(objects->FindInstant(key)));
            // The same point is stored four times: the cost of writing corners without working out
            // their size or rotation.
            for (int k = 0; k < 4; ++k)
                corners.insert(corners.end(), {unit->m_localPosition.x, unit->m_localPosition.y});
        }
        for (int32_t key : g_scene->lightKeys) {
            const auto* light = dynamic_cast<CLight*>(lights->FindInstant(key));
            for (int k = 0; k < 4; ++k)
                corners.insert(corners.end(), {light->m_localPosition.x, light->m_localPosition.y});
        }
        benchmark::DoNotOptimize(corners.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

FASTEST_OF_SEVEN_US(BM_MinimapMarkers);
FASTEST_OF_SEVEN_US(BM_PlainMarkerStores);

int main(int argc, char** argv) {
    SMinimapScene scene;
    g_scene = &scene;
    CFastestRunsReporter reporter;
    const bool ran = RunFastestRuns(argc, argv, reporter);
    // Cleared before the early return, so the pointer is reset on both ways out.
    g_scene = nullptr;
    if (!ran) return 1;
    const double us = reporter.Time("BM_MinimapMarkers");
    if (us > 0) {
        // 55 ms * 1000 * 0.01 = 550 us, so a time of 275 us prints as 0.500.
        const double budgetUs = kTickMs * 1000 * 0.01;
        std::printf("Minimap markers, %d units and %d lights: %.1f us = %.3f of 1%% of the %.0f ms tick "
                    "(goal <= 1)\n",
                    kUnits, kLights, us, us / budgetUs, kTickMs);
        if (const double floor = reporter.Time("BM_PlainMarkerStores"); floor > 0)
            std::printf("  against the plain lookups and corner stores: %.1f times as long\n", us / floor);
    }
    return 0;
}
