// One camera update over the sample zone with 200 objects near the eye, against the
// client's frame budget (goal: at most 1% of the 27.5 ms frame). Beside it runs a
// plain baseline in the same run: the bare clearance arithmetic over the same 200
// boxes, without the camera.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "FastestRuns.h"
#include "app/Settings.h"
#include "objects/MapObject.h"
#include "platform/DebugOutput.h"
#include "render/Camera.h"
#include "render/Terrain.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"

namespace {

constexpr double kFrameMilliseconds = 27.5;
constexpr int kObjects = 200;
// Both benchmarks make this many passes per timed iteration, so their times compare directly, and
// main divides by it to get the cost of one update.
constexpr int kUpdates = 100;

// Advances the caller's state by a linear congruential step. Unsigned arithmetic wraps modulo
// 2^32, so overflow is well defined and a fixed seed gives the same boxes in every run.
uint32_t Next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state;
}

// The sample zone's terrain and 200 boxes scattered within 16 units of its centre.
class CBenchWorld : public ICameraWorld {
public:
    CBenchWorld() {
        platform::SetDebugSink([](std::string_view) {});
        WriteSampleZone(m_dir.Path());
        m_terrain.Create();
        // The files must be written before this load. A constructor has no result to return, so a
        // failed load ends the process rather than timing a camera over no terrain.
        if (!m_terrain.LoadMap((m_dir / "maps" / "sample.mpr").string().c_str(), "", false)) std::abort();
        uint32_t seed = 3;
        const float cx = m_terrain.GetWidth() / 2, cy = m_terrain.GetDepth() / 2;
        for (int i = 0; i < kObjects; ++i) {
            auto object = std::make_unique<CTree>();
            // Keys run from 1 to 200, one above the index in m_objects; FindCameraObject relies on
            // this.
            object->SetKey(i + 1);
            // The remainder is 0 to 3199, so the offset runs from -16 to 15.99 in steps of 0.01; a
            // remainder of 1600 gives 0.
            const float dx = static_cast<float>(Next(seed) % 3200) / 100 - 16;
            const float dy = static_cast<float>(Next(seed) % 3200) / 100 - 16;
            object->SetPosition({cx + dx, cy + dy, GetSurfaceHeight(cx + dx, cy + dy)});
            object->m_boxHalfExtents = {1 + static_cast<float>(Next(seed) % 300) / 100,
                                        1 + static_cast<float>(Next(seed) % 300) / 100,
                                        2 + static_cast<float>(Next(seed) % 800) / 100};
            // Raising the centre by half the height puts the bottom of the box at the object's own
            // position: a half height of 5 spans 0 to 10 above it.
            object->m_boxCentre = {0, 0, object->m_boxHalfExtents.z};
            // The plain pointer is taken before the move empties the unique_ptr; the object itself
            // stays where it is on the heap.
            m_objects.push_back(object.get());
            m_owned.push_back(std::move(object));
        }
    }
    bool HasTerrain() override { return true; }
    float GetTerrainWidth() override { return m_terrain.GetWidth(); }
    float GetTerrainDepth() override { return m_terrain.GetDepth(); }
    float GetSurfaceHeight(float x, float y) override {
        float ground = 0, depth = 0;
        m_terrain.GetHeightAndDepth(x, y, ground, depth);
        return ground + depth;
    }
    bool FindCameraObject(int32_t key, SCameraObject& out) override {
        if (key < 1 || key > kObjects) return false;
        out = ViewOf(*m_objects[static_cast<size_t>(key - 1)]);
        return true;
    }
    // Position and radius are ignored, so each query appends all 200 objects and the load does not
    // depend on where the camera has moved.
    void GetCameraObjectsNear(const CVector&, float, std::vector<SCameraObject>& out) override {
        for (const CObject3D* object : m_objects) out.push_back(ViewOf(*object));
    }
    static SCameraObject ViewOf(const CObject3D& object) {
        return {object.GetPosition(), object.m_boxCentre, object.m_boxHalfExtents,
                object.m_worldOrientation.GetAxisY()};
    }
    void SetListener(const CVector& position, const CVector&) override { m_listener = position; }
    void SetPathRecording(bool) override {}

    const std::vector<CObject3D*>& Objects() const { return m_objects; }
    CVector Centre() const { return {m_terrain.GetWidth() / 2, m_terrain.GetDepth() / 2, 0}; }

private:
    CTempDir m_dir;
    CTerrain m_terrain;
    std::vector<std::unique_ptr<CTree>> m_owned;
    std::vector<CObject3D*> m_objects;
    CVector m_listener;
};

// Built on the first call and then shared, so both benchmarks work on the same boxes. Each calls
// it ahead of its loop, which keeps loading out of the timing.
CBenchWorld& World() {
    static CBenchWorld world;
    return world;
}

// A hundred updates of a camera that turns, zooms and scrolls around the centre.
void BM_HundredCameraUpdates(benchmark::State& state) {
    CBenchWorld& world = World();
    CSettings settings;
    CCamera camera;
    camera.SetWorld(&world);
    camera.Setup(&settings, 2, 100, 0.9f);
    camera.SetFreeView(false);
    camera.SetTarget(world.Centre());
    camera.SetDistance(12);
    for (auto _ : state) {
        // Scrolling is given a constant second component, so the target is put back at the centre
        // before each hundred updates.
        camera.SetTarget(world.Centre());
        for (int i = 0; i < kUpdates; ++i) {
            camera.SetRotateSpeed(0.05f);
            camera.SetScrollSpeed(i % 2 ? 0.5f : -0.5f, 0.25f);
            camera.Update(0.5f);
        }
        benchmark::DoNotOptimize(camera.GetEye());
    }
}

// The clearance arithmetic alone: the weighted top of the same 200 boxes.
void BM_HundredBareClearances(benchmark::State& state) {
    const std::vector<CObject3D*>& objects = World().Objects();
    CVector eye = World().Centre();
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < kUpdates; ++i) {
            // Moving the eye changes the input of each pass, so the compiler cannot reuse one
            // result for all of them.
            eye.x += 0.01f;
            float best = 0;
            for (const CObject3D* object : objects) {
                const CVector& at = object->GetPosition();
                const CVector& half = object->m_boxHalfExtents;
                // Distance from the eye to the edge of a circle around the box's footprint,
                // negative inside it. Half extents of 1.5 and 2 give a radius of 2.5, so an eye
                // 6.5 away has d = 4.
                const float d = std::hypot(eye.x - at.x, eye.y - at.y) - std::hypot(half.x, half.y);
                // Full weight inside the circle, falling evenly to nothing at 10 units: d = 4
                // weighs 0.6.
                const float weight = d <= 0 ? 1.0f : d > 10 ? 0.0f : 1 - 0.1f * d;
                best = std::max(best, weight * (at.z + object->m_boxCentre.z + half.z));
            }
            sum += best;
        }
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

FASTEST_OF_SEVEN(BM_HundredCameraUpdates);
FASTEST_OF_SEVEN(BM_HundredBareClearances);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    // The time covers a hundred updates: 10 ms would be 0.1 ms for one, or 0.364% of the frame.
    // Without a positive time nothing is printed.
    if (const double updates = reporter.Time("BM_HundredCameraUpdates"); updates > 0) {
        const double one = updates / kUpdates;
        std::printf(
            "one camera Update with %d objects near: %.4f ms = %.3f%% of a 27.5 ms frame (goal <= 1%%); "
            "%.2f x the bare clearance arithmetic\n",
            kObjects, one, one / kFrameMilliseconds * 100,
            reporter.Ratio("BM_HundredCameraUpdates", "BM_HundredBareClearances"));
    }
    return 0;
}
