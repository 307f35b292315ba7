// Drawing objects with their figures and shadows through the client 3D part on the
// recording device: 1000 trees and 500 units in view, shadows on for every class
// (goal: at most 25% of the 55 ms tick, 13.75 ms, over the bare frame). The
// baseline in the same run is the same frame of the sample zone without them. The
// objects stand still after a first frame, so their shadow maps come from the cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>

#include "DrawnZoneScene.h"
#include "FastestRuns.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "world/WorldClient.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr int kTrees = 1000, kUnits = 500;
constexpr int32_t kFirstKey = 30000;

struct SScene : SDrawnZoneScene {
    SScene() {
        if (!Ok()) return;
        CSettings& settings = GetSettings();
        settings.shadowQuality = 2;
        settings.unitShadow = settings.floraShadow = settings.buildingShadow = 1;
        zone->Client().SetFlags(zone->Client().GetFlags() | CWorldClient::kRenderShadows);
    }
    void AddObjects() {
        CWorldClient& client = zone->Client();
        std::mt19937 random(7);
        std::uniform_real_distribution<float> offset(-10, 10);
        for (int i = 0; i < kTrees + kUnits; ++i) {
            const bool tree = i < kTrees;
            auto* object = static_cast<CMapObject*>(client.GetMapObjectManager()->NewInstant(
                tree ? CMapObjectManager::kTree : CMapObjectManager::kMonster, kFirstKey + i));
            const float x = 30 + offset(random), y = 32 + offset(random);
            object->SetPosition({x, y, client.GetGroundHeight(x, y)});
            if (tree)
                object->SetModel("crate", {"Box"}, 0);
            else
                object->SetModel("guard", {"Body", "Head"}, 0);
            client.AddObject(object);
        }
    }
    void RemoveObjects() {
        for (int i = 0; i < kTrees + kUnits; ++i) zone->Client().RemoveObject(kFirstKey + i);
    }
};

SScene& Scene() {
    static SScene scene;
    return scene;
}

void BM_FrameWithTreesAndUnits(benchmark::State& state) {
    SScene& scene = Scene();
    if (!scene.Ok()) return state.SkipWithError(scene.zone->Error().c_str());
    scene.AddObjects();
    // The first frame renders every shadow map; later ones redraw them from the cache.
    scene.Frame();
    for (auto _ : state) scene.Frame();
    scene.RemoveObjects();
}

void BM_FrameWithoutThem(benchmark::State& state) {
    SScene& scene = Scene();
    if (!scene.Ok()) return state.SkipWithError(scene.zone->Error().c_str());
    for (auto _ : state) scene.Frame();
}

} // namespace

FASTEST_OF_SEVEN(BM_FrameWithTreesAndUnits);
FASTEST_OF_SEVEN(BM_FrameWithoutThem);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double with = reporter.Time("BM_FrameWithTreesAndUnits"),
                 without = reporter.Time("BM_FrameWithoutThem");
    if (with > 0 && without > 0)
        std::printf(
            "1000 trees and 500 units with shadows: %.3f ms over the bare frame = %.2f%% of a 55 ms tick "
            "(goal <= 25%%); the frame %.2f x the bare one\n",
            with - without, (with - without) / kTickMs * 100, with / without);
    return 0;
}
