// The client world's drawing on the recording device, against the 55 ms tick:
// - the object pass with 2,000 objects in view, 200 of them due for relighting
//   (goal: collecting and sorting them costs at most 5% of the tick, 2.75 ms). The
//   baseline in the same run is the same frame of the sample zone without them; the
//   difference is what the objects cost.
// - ScreenToGround at its worst, all 200 steps without settling (the ray meets the
//   front wall of a raised deck) with 300 decks (goal: at most 1% of the tick,
//   0.55 ms). The baseline in the same run is the same point over bare ground.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>

#include "DrawnZoneScene.h"
#include "FastestRuns.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectFlags.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr int kObjects = 2000, kRelit = 200, kDecks = 300;
constexpr float kScreenX = 320, kScreenY = 240;

struct SScene : SDrawnZoneScene {
    SScene() {
        if (!Ok()) return;
        // Every static object is due for relighting at every frame.
        GetSettings().shadowLightingFrequency = 0;
    }
    void AddObjects() {
        CWorldClient& client = zone->Client();
        std::mt19937 random(7);
        std::uniform_real_distribution<float> offset(-10, 10);
        for (int i = 0; i < kObjects; ++i) {
            const int32_t kind = i % 3 == 0 ? CMapObjectManager::kTree : CMapObjectManager::kLever;
            auto* object =
                static_cast<CMapObject*>(client.GetMapObjectManager()->NewInstant(kind, 20000 + i));
            const float x = 30 + offset(random), y = 32 + offset(random);
            object->SetPosition({x, y, client.GetGroundHeight(x, y)});
            if (i < kRelit) object->SetFlags(object->GetFlags() | ObjectFlag::kStatic);
            client.AddObject(object);
        }
    }
    void RemoveObjects() {
        for (int i = 0; i < kObjects; ++i) zone->Client().RemoveObject(20000 + i);
    }
    // Decks away from the ray, and one raised 10 over where the ray meets the ground,
    // its front edge 1 nearer the camera: the ray runs into its side, so the search
    // swings between deck and ground and never settles.
    void AddDecks() {
        CWorldClient& client = zone->Client();
        const CVector ground = client.ScreenToGround(kScreenX, kScreenY);
        CVector ahead = zone->Camera().m_localOrientation.GetAxisZ();
        ahead.z = 0;
        ahead = ahead.Normalized();
        CPartBox box;
        box.boxMin = {-2, -2, -1};
        box.boxMax = {2, 2, 0};
        box.radius = 3;
        for (int i = 1; i < kDecks; ++i)
            client.GetBridges().AddPartDecks(
                CClientZone::kTreeKey, box,
                {4 + static_cast<float>(i % 20) * 6, 100 + static_cast<float>(i / 20), 5}, CQuaternion{});
        const CVector wall = ground + ahead * 1;
        client.GetBridges().AddPartDecks(CClientZone::kTreeKey, box, {wall.x, wall.y, ground.z + 10},
                                         CQuaternion{});
    }
};

SScene& Scene() {
    static SScene scene;
    return scene;
}

void BM_FrameWith2000Objects(benchmark::State& state) {
    SScene& scene = Scene();
    if (!scene.Ok()) return state.SkipWithError(scene.zone->Error().c_str());
    scene.AddObjects();
    for (auto _ : state) scene.Frame();
    state.counters["relit"] = static_cast<double>(scene.zone->Client().GetScheduledRelights());
    scene.RemoveObjects();
}

void BM_FrameWithoutObjects(benchmark::State& state) {
    SScene& scene = Scene();
    if (!scene.Ok()) return state.SkipWithError(scene.zone->Error().c_str());
    for (auto _ : state) scene.Frame();
}

void BM_ScreenToGroundOverBareGround(benchmark::State& state) {
    SScene& scene = Scene();
    if (!scene.Ok()) return state.SkipWithError(scene.zone->Error().c_str());
    scene.Frame();
    scene.zone->Client().GetBridges().RemoveAll();
    for (auto _ : state) benchmark::DoNotOptimize(scene.zone->Client().ScreenToGround(kScreenX, kScreenY));
}

void BM_ScreenToGroundAgainstADeckWall(benchmark::State& state) {
    SScene& scene = Scene();
    if (!scene.Ok()) return state.SkipWithError(scene.zone->Error().c_str());
    scene.Frame();
    scene.zone->Client().GetBridges().RemoveAll();
    scene.AddDecks();
    for (auto _ : state) benchmark::DoNotOptimize(scene.zone->Client().ScreenToGround(kScreenX, kScreenY));
    scene.zone->Client().GetBridges().RemoveAll();
}

} // namespace

FASTEST_OF_SEVEN(BM_FrameWith2000Objects);
FASTEST_OF_SEVEN(BM_FrameWithoutObjects);
FASTEST_OF_SEVEN_IN(BM_ScreenToGroundOverBareGround, benchmark::kMicrosecond);
FASTEST_OF_SEVEN_IN(BM_ScreenToGroundAgainstADeckWall, benchmark::kMicrosecond);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double with = reporter.Time("BM_FrameWith2000Objects"),
                 without = reporter.Time("BM_FrameWithoutObjects");
    if (with > 0 && without > 0)
        std::printf("2000 objects, 200 to relight: %.3f ms over the bare frame = %.2f%% of a 55 ms tick "
                    "(goal <= 5%%); the frame %.2f x the bare one\n",
                    with - without, (with - without) / kTickMs * 100, with / without);
    if (const double wall = reporter.Time("BM_ScreenToGroundAgainstADeckWall"); wall > 0)
        std::printf("ScreenToGround, 200 steps, 300 decks: %.1f us = %.3f%% of a 55 ms tick (goal <= 1%%); "
                    "%.1f x over bare ground\n",
                    wall, wall / 1000 / kTickMs * 100,
                    reporter.Ratio("BM_ScreenToGroundAgainstADeckWall", "BM_ScreenToGroundOverBareGround"));
    return 0;
}
