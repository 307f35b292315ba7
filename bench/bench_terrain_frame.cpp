// Terrain drawing and lighting against the client's budgets, on the headless device:
// both terrain passes of 4 × 4, 8 × 8 and 16 × 16-sector zones under the same view
// (goal: the largest at most 25% slower than the smallest, as the work follows the
// view), lighting a whole sector with sun shadows (goal: at most 4% of the 55 ms tick)
// and moving a light across a sector border (goal: at most 1% of the tick). Beside
// them runs a plain baseline in the same run: 1089 directional lightings of a normal.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "FastestRuns.h"
#include "app/Settings.h"
#include "platform/DebugOutput.h"
#include "platform/GfxDevice.h"
#include "platform/Window.h"
#include "render/Direct3DDevice.h"
#include "render/Light.h"
#include "render/Terrain.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "support/RendererWindow.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"

namespace {

constexpr double kTickMilliseconds = 55.0;

// A renderer on a headless 800 × 600 window.
struct SRenderer {
    // Start runs in the constructor's body, when all three members exist. Without a renderer there
    // is nothing to measure, so a failure ends the program.
    SRenderer() {
        platform::SetDebugSink([](std::string_view) {});
        if (!screen.Start(false, 800, 600, 32, nullptr, nullptr)) std::abort();
    }
    platform::CHeadlessGfxBackend backend;
    // The order of these members matters: the scoped object refers to the backend above it, and
    // the window comes after both. Destruction runs the other way, so the window goes first and
    // the backend last.
    platform::CScopedGfxBackend scopedBackend{backend};
    CRendererWindow screen;
};

// One renderer serves all zone sizes, so whatever a benchmark pushes or begins on it must be
// undone before it returns.
SRenderer& Renderer() {
    static SRenderer renderer;
    return renderer;
}

// A zone of the sample's hills and lakes, lit by a low sun.
struct SZone {
    explicit SZone(int sectors) {
        CTerrainMapWriter map = SampleZoneMap();
        map.columns = map.rows = sectors;
        MakeTerrainZone("bench", map, [](int column, int row) {
            // The pattern repeats every four sectors, so the first 4 × 4 sectors are alike in
            // zones of 4, 8 and 16. The same view therefore shows the same ground there, and the
            // zones differ in what lies beyond it.
            return SampleZoneSector(column % 4, row % 4);
        }).WriteTo(dir / "bench.mpr");
        terrain.Create();
        if (!terrain.LoadMap((dir / "bench.mpr").string().c_str(), "", false)) std::abort();
        // The sun is a member and not a heap object. This reference is its own, so a user that
        // takes one and releases it does not bring the count to zero.
        sun.AddRef();
        // The horizontal part of (0.5, 0.5) is 0.7071 long, equal to the drop, so the light falls
        // at 45 degrees.
        sun.SetDirectionalLight({1, 1, 1, 1}, CVector{0.5f, 0.5f, -0.7071f}.Normalized());
        terrain.SetSun(&sun, {0.3f, 0.3f, 0.3f, 1});
    }
    CTempDir dir;
    CTerrain terrain;
    CLight sun;
};

// Both passes from the same eye over the zone's first sectors, as the camera sees them.
void DrawFrames(benchmark::State& state, int sectors) {
    // Indexed directly by the sector count, which is why it has 17 slots for sizes up to 16. A
    // zone is built at its first use and kept, so repeated calls for the same size don't write and
    // load it again.
    static std::array<std::unique_ptr<SZone>, 17> zones;
    if (!zones[static_cast<size_t>(sectors)])
        zones[static_cast<size_t>(sectors)] = std::make_unique<SZone>(sectors);
    CTerrain& terrain = zones[static_cast<size_t>(sectors)]->terrain;
    CD3DVisualizator& renderer = Renderer().screen.renderer;
    // The light is not added to the terrain; it only carries the eye's position and direction for
    // the view matrix. It looks along y, sloping down by 0.6 for each unit forward.
    CLight viewer;
    viewer.m_localPosition = {64, 20, 30};
    viewer.FaceAxisZ(CVector{0, 1, -0.6f}.Normalized());
    CMatrix4 view;
    CTransformLibrary::MakeViewMatrix(view, viewer);
    renderer.BeginScene();
    renderer.SetView(renderer.GetDevice()->GetViewRect(), 0);
    CTransformLibrary& library = *renderer.GetTransformLibrary();
    // The same view goes on both stacks once, before the timing. The pops after the loop take them
    // off in reverse order, leaving the shared library as it was.
    library.PushMatrix(view, CTransformLibrary::kStackScreen);
    library.PushMatrix(view, CTransformLibrary::kStackClip);
    terrain.SetEye(viewer.m_localPosition);
    for (auto _ : state) {
        // Setting the view square and the closing Segment call are inside the loop, so a frame's
        // time covers them as well as the two passes.
        terrain.SetViewSquare(64, 20, 100);
        terrain.DrawGround(renderer);
        terrain.DrawWater(renderer);
        terrain.Segment();
    }
    library.PopMatrix(CTransformLibrary::kStackClip);
    library.PopMatrix(CTransformLibrary::kStackScreen);
    renderer.EndScene();
}

void BM_TerrainFrame4(benchmark::State& state) {
    DrawFrames(state, 4);
}
void BM_TerrainFrame8(benchmark::State& state) {
    DrawFrames(state, 8);
}
void BM_TerrainFrame16(benchmark::State& state) {
    DrawFrames(state, 16);
}

// Separate from the zones of DrawFrames, so that flags and lights set here don't change the drawn
// 4 × 4 zone. The two lighting benchmarks share it, and what one sets on the terrain the other
// finds there.
SZone& LightingZone() {
    static SZone zone(4);
    return zone;
}

void BM_LightSectorWithSunShadows(benchmark::State& state) {
    SZone& zone = LightingZone();
    CTerrain& terrain = zone.terrain;
    terrain.SetTerrainFlags(terrain.GetTerrainFlags() | CTerrain::kFlagSunShadows);
    for (auto _ : state) {
        terrain.SetSun(&zone.sun, {0.3f, 0.3f, 0.3f, 1}); // drops the lighting of every cached sector
        // Asking for the lit level makes the terrain light this sector again after the drop above.
        // Sector (1, 1) has neighbours on all sides in the 4 × 4 zone, and it is the only one
        // requested in a pass.
        benchmark::DoNotOptimize(terrain.GetSector(1, 1, CTerrainSector::kLevelLit, true));
    }
}

void BM_MoveLightAcrossBorder(benchmark::State& state) {
    SZone& zone = LightingZone();
    CTerrain& terrain = zone.terrain;
    // Brings all 16 sectors to the lit level before the timing, so the loop doesn't include their
    // first loading and lighting.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) terrain.GetSector(c, r, CTerrainSector::kLevelLit, true);
    CLight light;
    light.AddRef();
    light.SetKey(1);
    // With 32 units a sector, the border lies at x = 64. The light moves between x = 62 and 66
    // with a range of 8, so it crosses the border each time and reaches into both sectors, while y
    // = 48 is the middle of its row.
    light.SetPointLight({1, 0.8f, 0.5f, 1}, {62, 48, 8});
    light.SetRange(8);
    terrain.AddLight(&light);
    float step = 4;
    for (auto _ : state) {
        // MoveLight gets the displacement while the light still holds its old position; the
        // position is advanced only afterwards. Swapping the two would show the terrain a light
        // that had already moved. The changing sign takes it from 62 to 66 and back, so it doesn't
        // drift however many passes run.
        terrain.MoveLight(&light, {step, 0, 0});
        light.m_localPosition.x += step;
        step = -step;
    }
    // The terrain outlives this function and was given the address of a local light, so the light
    // must be taken out before it goes out of scope.
    terrain.RemoveLight(&light);
}

// 1089 is 33 × 33, the grid points of a sector with 32 cells a side, which makes the baseline
// comparable with lighting one sector without its shadows.
void BM_DirectionalLightingOf1089Normals(benchmark::State& state) {
    CLight sun;
    sun.AddRef();
    sun.SetDirectionalLight({1, 1, 1, 1}, CVector{0.5f, 0.5f, -0.7071f}.Normalized());
    std::vector<CVector> normals(1089);
    for (size_t i = 0; i < normals.size(); ++i)
        normals[i] =
            CVector{std::sin(static_cast<float>(i)), std::cos(static_cast<float>(i)), 2}.Normalized();
    std::vector<SColourValue> out(normals.size());
    for (auto _ : state) {
        for (size_t i = 0; i < normals.size(); ++i)
            out[i] = sun.AddDirectional(1, {0.1f, 0.1f, 0.1f, 1}, normals[i]);
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

FASTEST_OF_SEVEN(BM_TerrainFrame4);
FASTEST_OF_SEVEN(BM_TerrainFrame8);
FASTEST_OF_SEVEN(BM_TerrainFrame16);
FASTEST_OF_SEVEN(BM_LightSectorWithSunShadows);
FASTEST_OF_SEVEN(BM_MoveLightAcrossBorder);
FASTEST_OF_SEVEN(BM_DirectionalLightingOf1089Normals);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    // The smallest zone is the divisor of both ratios: 1.00 means that a larger zone costs nothing
    // extra under the same view.
    if (reporter.Time("BM_TerrainFrame4") > 0)
        std::printf("terrain passes under one view: 8 x 8 zone %.2f x, 16 x 16 zone %.2f x the 4 x 4 zone "
                    "(goal <= 1.25 x)\n",
                    reporter.Ratio("BM_TerrainFrame8", "BM_TerrainFrame4"),
                    reporter.Ratio("BM_TerrainFrame16", "BM_TerrainFrame4"));
    // The share is of the 55 ms tick: 2.2 ms would be exactly 4%.
    if (const double light = reporter.Time("BM_LightSectorWithSunShadows"); light > 0)
        std::printf("a sector lit with sun shadows: %.3f ms = %.2f%% of a 55 ms tick (goal <= 4%%); "
                    "%.1f x 1089 directional lightings\n",
                    light, light / kTickMilliseconds * 100,
                    reporter.Ratio("BM_LightSectorWithSunShadows", "BM_DirectionalLightingOf1089Normals"));
    if (const double move = reporter.Time("BM_MoveLightAcrossBorder"); move > 0)
        std::printf("a light moved across a sector border: %.3f ms = %.2f%% of a 55 ms tick (goal <= 1%%); "
                    "%.1f x 1089 directional lightings\n",
                    move, move / kTickMilliseconds * 100,
                    reporter.Ratio("BM_MoveLightAcrossBorder", "BM_DirectionalLightingOf1089Normals"));
    return 0;
}
