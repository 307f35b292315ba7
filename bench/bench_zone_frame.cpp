// A full zone frame through the OpenGL device under a virtual display with Mesa's
// software rasteriser, 800 × 600: both terrain passes of a 16 × 16-sector zone from a
// camera over it, 300 meshes of 600 vertices transformed, clipped and drawn, 2,000
// sprites, 20 trails and 50 interface quads, then Present (goal: at most 27.5 ms, half
// of the 55 ms tick). The sky dome needs the figure files and is left out. The baseline
// in the same run is an empty frame: begin, clear, end and Present.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "FastestRuns.h"
#include "app/Settings.h"
#include "platform/DebugOutput.h"
#include "platform/GlDevice.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "render/Direct3DDevice.h"
#include "render/DirectDraw.h"
#include "render/Light.h"
#include "render/Terrain.h"
#include "render/TrailsAndSprites.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "support/RendererWindow.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"
#include "support/XvfbDisplay.h"

namespace {

// Draws one fixed zone scene again and again and times it against a frame with nothing in it. A
// single SScene, shared by both benchmarks, holds the window, the renderer, the terrain and the
// prepared geometry. Its Frame method is the timed work, and the flag it takes decides whether
// anything is drawn between the clear and the end of the scene. If the display, the screen or the
// map cannot be had, the scene stays unready and both benchmarks skip with an error.
constexpr double kTickMilliseconds = 55.0;
constexpr int kMeshes = 300, kMeshVertices = 600, kSprites = 2000, kTrails = 20, kQuads = 50;

// The constructor gives up at the first step that fails and leaves ready false. Member order
// matters: the display and the backend are declared ahead of the screen, so they are built before
// it and outlive it, and renderer refers into screen.
struct SScene {
    SScene() {
        platform::SetDebugSink([](std::string_view) {});
        if (!xvfb.Ok()) return;
        std::string error;
        if (!screen.Start(true, 800, 600, 32, nullptr, &error)) return;

        CTerrainMapWriter map = SampleZoneMap();
        map.columns = map.rows = 16;
        // The sample sectors repeat every four: sector (5, 9) is made as sample (1, 1).
        MakeTerrainZone("bench", map, [](int column, int row) {
            return SampleZoneSector(column % 4, row % 4);
        }).WriteTo(dir / "bench.mpr");
        terrain.Create();
        if (!terrain.LoadMap((dir / "bench.mpr").string().c_str(), "", false)) return;
        sun.AddRef();
        sun.SetDirectionalLight({1, 1, 1, 1}, CVector{0.5f, 0.5f, -0.7071f}.Normalized());
        terrain.SetSun(&sun, {0.3f, 0.3f, 0.3f, 1});

        viewer.m_localPosition = {256, 200, 30};
        viewer.FaceAxisZ(CVector{0, 1, -0.6f}.Normalized());
        // Meshes: rings of triangles standing on the ground ahead of the eye.
        meshes.resize(kMeshes);
        // The meshes stand in 20 columns and 15 rows, 2 apart: mesh 45 is in column 5 of row 2,
        // centred on x 246, y 219. Its vertices step round a circle of radius 0.5 at heights from
        // 6 to 7.2.
        for (int m = 0; m < kMeshes; ++m) {
            const float cx = 236 + static_cast<float>(m % 20) * 2, cy = 215 + static_cast<float>(m / 20) * 2;
            for (int v = 0; v < kMeshVertices; ++v) {
                const float angle = static_cast<float>(v) * 0.37f;
                meshes[static_cast<size_t>(m)].push_back({cx + 0.5f * std::cos(angle),
                                                          cy + 0.5f * std::sin(angle),
                                                          6 + static_cast<float>(v % 7) * 0.2f, 1});
            }
        }
        // Rows of 50 sprites, 1 apart: sprite 120 lies at x 256, y 217.
        for (int s = 0; s < kSprites; ++s)
            sprites.push_back({236 + static_cast<float>(s % 50), 215 + static_cast<float>(s / 50), 8, 0.3f});
        looks.resize(sprites.size());
        for (int t = 0; t < kTrails; ++t)
            for (int p = 0; p < 10; ++p)
                trails[static_cast<size_t>(t)].push_back(
                    {240 + static_cast<float>(t), 220 + static_cast<float>(p), 10, 1});
        ready = true;
    }
    // Runs even after the constructor returned early; the terrain goes while the screen still
    // exists.
    ~SScene() {
        terrain.Destroy();
        screen.Stop();
    }

    // The view matrix goes on both stacks for the zone's content and comes off before the quads.
    // Pushes and pops must match, or the stacks would grow with each frame.
    void Frame(bool full) {
        renderer.BeginScene();
        renderer.Clear();
        if (full) {
            renderer.SetView(renderer.GetDevice()->GetViewRect(), 0);
            CTransformLibrary& library = *renderer.GetTransformLibrary();
            CMatrix4 view;
            CTransformLibrary::MakeViewMatrix(view, viewer);
            library.PushMatrix(view, CTransformLibrary::kStackScreen);
            library.PushMatrix(view, CTransformLibrary::kStackClip);
            terrain.SetEye(viewer.m_localPosition);
            terrain.SetViewSquare(viewer.m_localPosition.x, viewer.m_localPosition.y, 100);
            terrain.DrawGround(renderer);
            DrawMeshes(library);
            renderer.DrawSprites(false, sprites, looks);
            for (const std::vector<STLPosition>& trail : trails) renderer.DrawTrail(trail, 0.5f, 1, 10, 0, 1);
            terrain.SetViewSquare(viewer.m_localPosition.x, viewer.m_localPosition.y, 100);
            terrain.DrawWater(renderer);
            library.PopMatrix(CTransformLibrary::kStackClip);
            library.PopMatrix(CTransformLibrary::kStackScreen);
            // The quads are 10 wide and start 15 apart; the last runs from x 745 to 755, inside
            // the window's 800.
            for (int q = 0; q < kQuads; ++q) renderer.DrawRect(10 + q * 15, 10, 20 + q * 15, 30, 128, false);
        }
        renderer.EndScene();
        renderer.GetDirectDraw()->Present();
    }
    // Takes each mesh through transform, clipping, projection and drawing in shared scratch
    // buffers. These are members, so from the second frame on the resizes need no new memory. Four
    // times the mesh's size leaves room for what clipping adds, and 2400 vertices still fit 16-bit
    // indices.
    void DrawMeshes(CTransformLibrary& library) {
        transformed.resize(kMeshVertices);
        codes.resize(kMeshVertices * 4);
        vertices.resize(kMeshVertices * 4);
        indices.resize(kMeshVertices);
        clipped.resize(kMeshVertices * 4);
        for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint16_t>(i);
        const CTLPipeline& pipeline = library.GetPipeline();
        for (const std::vector<STLPosition>& mesh : meshes) {
            const int visibility =
                library.TransformTerrainPoints(mesh, transformed, codes, mesh.size(), nullptr);
            if (visibility == 2) continue;
            // The buffer may still hold an earlier mesh's codes, and the clipper is given them
            // next, so they are cleared here.
            if (visibility == 0) std::fill_n(codes.begin(), mesh.size(), uint8_t{0});
            for (size_t i = 0; i < mesh.size(); ++i)
                vertices[i] = {transformed[i].x,
                               transformed[i].y,
                               transformed[i].z,
                               transformed[i].w,
                               0xFF808080u,
                               0xFF000000u,
                               0,
                               0};
            // Both counts go in as 600 and come back as what clipping left; the later steps must
            // use them, not the buffer sizes.
            size_t vertexCount = mesh.size(), indexCount = indices.size();
            pipeline.ClipPolygons(vertices, codes, indices, clipped, vertexCount, indexCount);
            if (indexCount == 0) continue;
            pipeline.Project(vertices, vertexCount);
            renderer.DrawTriangles(std::span(vertices.data(), vertexCount),
                                   std::span(clipped.data(), indexCount));
        }
    }

    CXvfbDisplay xvfb;
    platform::CGlGfxBackend backend;
    platform::CScopedGfxBackend scopedBackend{backend};
    CRendererWindow screen;
    CD3DVisualizator& renderer = screen.renderer;
    CTempDir dir;
    CTerrain terrain;
    CLight sun;
    CLight viewer;
    std::vector<std::vector<STLPosition>> meshes;
    std::vector<SSpriteCentre> sprites;
    std::vector<SSpriteLook> looks;
    std::array<std::vector<STLPosition>, kTrails> trails;
    std::vector<STLPosition> transformed;
    std::vector<uint8_t> codes;
    std::vector<STLVertex> vertices;
    std::vector<uint16_t> indices, clipped;
    bool ready = false;
};

// Built on the first call, which both benchmarks make ahead of their timed loop, and destroyed
// when the program exits.
SScene& Scene() {
    static SScene scene;
    return scene;
}

void BM_ZoneFrame(benchmark::State& state) {
    SScene& scene = Scene();
    if (!scene.ready) {
        state.SkipWithError("no virtual display with OpenGL");
        return;
    }
    for (auto _ : state) scene.Frame(true);
}

void BM_EmptyFrame(benchmark::State& state) {
    SScene& scene = Scene();
    if (!scene.ready) {
        state.SkipWithError("no virtual display with OpenGL");
        return;
    }
    // Uses the same window and device as the full frame, so the ratio main prints shows what the
    // content adds.
    for (auto _ : state) scene.Frame(false);
}

} // namespace

FASTEST_OF_SEVEN(BM_ZoneFrame);
FASTEST_OF_SEVEN(BM_EmptyFrame);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    // A frame of 22 ms prints as 40.0% of the tick.
    if (const double frame = reporter.Time("BM_ZoneFrame"); frame > 0)
        std::printf("zone frame: %.2f ms = %.1f%% of a 55 ms tick (goal <= 50%%); %.1f x an empty frame\n",
                    frame, frame / kTickMilliseconds * 100, reporter.Ratio("BM_ZoneFrame", "BM_EmptyFrame"));
    return 0;
}
