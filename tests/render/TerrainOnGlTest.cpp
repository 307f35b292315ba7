// The sample zone's ground and water drawn by the renderer through the OpenGL device
// into a window on a virtual display (Mesa's software rasteriser), and written out as
// a screenshot.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "CameraTestSupport.h"
#include "RendererOnGlSupport.h"
#include "app/PathSet.h"
#include "app/Settings.h"
#include "core/BaseObject.h"
#include "platform/GlDevice.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "render/DirectDraw.h"
#include "render/Light.h"
#include "render/Material.h"
#include "render/Surface.h"
#include "render/Terrain.h"
#include "render/TextureManager.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "support/ScreenCapture.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"
#include "support/XvfbDisplay.h"
#include "world/BaseWorld.h"

using namespace platform;

namespace {

// Draws real frames and judges them by single pixels. SetUp builds a complete scene, DrawFrame
// renders it, and FindOnScreen picks zone points whose pixels can be compared. The camera stays
// still between frames, so one pixel position stands for the same zone point before and after a
// change.
class TerrainOnGlTest : public RendererOnGlFixture {
protected:
    void SetUp() override {
        // The path set is global state, so it is kept here and put back in TearDown; otherwise
        // later tests in the process would look for resources in this test's temporary folder.
        m_savedPaths = GetPathSet();
        GetPathSet().workPath = dir.Path().string() + "/";
        GetPathSet().resourcesPath = dir.Path().string() + "/res/";
        ASSERT_TRUE(CreateDirectory(GetPathSet().workPath + "textures"));
        ASSERT_TRUE(CreateDirectory(GetPathSet().resourcesPath));
        CResWriter archive;
        AddSampleZoneTextures(archive);
        archive.WriteTo(dir / "res" / "textures.res");
        WriteSampleZone(dir.Path());

        textures = std::make_unique<CTextureManager>();
        textures->AddRef();
        textures->Create();
        materials = std::make_unique<CMaterialManager>();
        materials->AddRef();
        materials->Create();
        StartRenderer(textures.get());
        // A fatal assertion inside a helper returns from that helper alone, so SetUp has to ask
        // for the failure itself before it uses the renderer's device.
        if (HasFatalFailure()) return;
        textures->SetDevice(renderer.GetDevice());

        terrain.Create();
        terrain.SetResourceManagers(textures.get(), materials.get());
        ASSERT_EQ(terrain.LoadMap((dir / "maps" / "sample.mpr").string().c_str(), "rovire", false), 1);
        sun.AddRef();
        sun.SetDirectionalLight({1, 0.95f, 0.85f, 1}, CVector{0.5f, 0.5f, -0.7071f}.Normalized());
        terrain.SetSun(&sun, {0.35f, 0.35f, 0.4f, 1});

        // The camera with its default settings over the zone, looking at the lake shore.
        camera.world.width = terrain.GetWidth();
        // The camera's limits and its height callback come from the terrain, so this has to follow
        // LoadMap. The callback reads the terrain at the time of the call, not a copy of its
        // heights.
        camera.world.depth = terrain.GetDepth();
        camera.world.height = [this](float x, float y) { return terrain.GetHeight(x, y, 0); };
        camera.camera.SetTarget({64, 36, terrain.GetHeight(64, 36, 0)});
        for (int step = 0; step < 40; ++step) camera.camera.Update(1);
    }
    void TearDown() override {
        // The terrain goes first, while the managers it was given still exist. The renderer and
        // the texture manager then drop their links before the managers are deleted. GoogleTest
        // runs TearDown after a failed SetUp too, hence the test for a null texture manager.
        terrain.Destroy();
        renderer.Destroy();
        renderer.SetManagers(nullptr, nullptr);
        if (textures) textures->SetDevice(nullptr);
        materials.reset();
        textures.reset();
        screen.Stop();
        GetPathSet() = m_savedPaths;
    }

    // One frame: the view of the camera, then the ground and the water.
    void DrawFrame() {
        ASSERT_EQ(renderer.BeginScene(), 1);
        renderer.Clear();
        renderer.SetView(renderer.GetDevice()->GetViewRect(), 0);
        CTransformLibrary& library = *renderer.GetTransformLibrary();
        CMatrix4 view;
        CTransformLibrary::MakeViewMatrix(view, camera.camera);
        // Drawing needs the view on both stacks, one for screen positions and one for clipping.
        // The pops below undo the pushes in reverse, so the next frame starts from the same
        // stacks.
        library.PushMatrix(view, CTransformLibrary::kStackScreen);
        library.PushMatrix(view, CTransformLibrary::kStackClip);
        const CVector& eye = camera.camera.GetEye();
        terrain.SetEye(eye);
        terrain.SetViewSquare(eye.x, eye.y, 100);
        EXPECT_EQ(terrain.DrawGround(renderer), 1);
        terrain.SetViewSquare(eye.x, eye.y, 100);
        EXPECT_EQ(terrain.DrawWater(renderer), 1);
        library.PopMatrix(CTransformLibrary::kStackClip);
        library.PopMatrix(CTransformLibrary::kStackScreen);
        ASSERT_EQ(renderer.EndScene(), 1);
    }
    // Adds red, green and blue and ignores alpha, giving 0 to 765: 0xFF102030 gives 16 + 32 + 48 =
    // 96.
    static int Brightness(uint32_t colour) {
        return static_cast<int>((colour >> 16 & 0xFF) + (colour >> 8 & 0xFF) + (colour & 0xFF));
    }
    // Where the point of the zone lands on the screen.
    bool ScreenOf(const CVector& point, int32_t& x, int32_t& y) {
        CTransformLibrary& library = *renderer.GetTransformLibrary();
        CMatrix4 view;
        CTransformLibrary::MakeViewMatrix(view, camera.camera);
        library.PushMatrix(view, CTransformLibrary::kStackScreen);
        // This refers to the stack's own top matrix, so sx and sy are worked out before the pop.
        // With the view pushed, the matrix leads from zone units to pixels once the result is
        // divided by w; a w of zero or less is rejected at the end.
        const CMatrix4& m = *library.GetTop(CTransformLibrary::kStackScreen);
        const float w = m.At(3, 0) * point.x + m.At(3, 1) * point.y + m.At(3, 2) * point.z + m.At(3, 3);
        const float sx =
            (m.At(0, 0) * point.x + m.At(0, 1) * point.y + m.At(0, 2) * point.z + m.At(0, 3)) / w;
        const float sy =
            (m.At(1, 0) * point.x + m.At(1, 1) * point.y + m.At(1, 2) * point.z + m.At(1, 3)) / w;
        library.PopMatrix(CTransformLibrary::kStackScreen);
        x = static_cast<int32_t>(sx);
        y = static_cast<int32_t>(sy);
        return w > 0 && x >= 0 && x < 800 && y >= 0 && y < 600;
    }
    // A dry (or under-water) point of the zone well inside the screen, searched over
    // the grid from the middle of the zone outward.
    bool FindOnScreen(bool underWater, CVector& point, int32_t& x, int32_t& y) {
        // The rings start at (64, 36), the camera's target, where a visible point is likely, and
        // grow in steps of 2 units.
        for (float radius = 0; radius < 64; radius += 2)
            for (float angle = 0; angle < 6.28f; angle += 0.3f) {
                const float px = 64 + radius * std::cos(angle), py = 36 + radius * std::sin(angle);
                float height = 0, depth = 0;
                terrain.GetHeightAndDepth(px, py, height, depth);
                // Dry ground must rise more than 0.25 above the lake's surface at (64, 64), and a
                // water point must be at least 1 deep. Shallow places between the two suit neither
                // search, which keeps the shoreline's mixed colours out of the comparison.
                const bool dry = depth == 0 && height > terrain.GetHeight(64, 64, 1) + 0.25f;
                if (underWater ? depth < 1 : !dry) continue;
                point = {px, py, underWater ? terrain.GetHeight(px, py, 1) : height};
                // ScreenOf has to run first because it fills x and y. On failure they hold the
                // last point tried, so callers use them only after a true answer.
                if (ScreenOf(point, x, y) && x > 20 && x < 780 && y > 20 && y < 580) return true;
            }
        return false;
    }
    // The frame as a 32-bit BMP file; ZEMBRITH_SCREENSHOTS names a folder that keeps
    // it for a look.
    void WriteScreenshot(const std::string& name) {
        const std::vector<uint32_t> pixels = gl->ReadBackBuffer({0, 0, 800, 600});
        ASSERT_EQ(pixels.size(), 800u * 600u);
        EXPECT_TRUE(WriteScreenCapture(pixels, 800, 600, dir.Path(), name));
    }

    CPathSet m_savedPaths;
    CTempDir dir;
    std::unique_ptr<CTextureManager> textures;
    std::unique_ptr<CMaterialManager> materials;
    CTerrain terrain;
    CLight sun;
    CCameraFixture camera;
};

TEST_F(TerrainOnGlTest, GroundAndWaterOfTheSampleZoneAndALightMovedOverIt) {
    renderer.SetBackgroundColour(0xFF000000u);
    DrawFrame();
    WriteScreenshot("terrain.bmp");
    int32_t waterX = 0, waterY = 0, groundX = 0, groundY = 0;
    CVector water3, ground3;
    ASSERT_TRUE(FindOnScreen(true, water3, waterX, waterY));
    ASSERT_TRUE(FindOnScreen(false, ground3, groundX, groundY));
    const uint32_t water = Pixel(waterX, waterY);
    const uint32_t ground = Pixel(groundX, groundY);
    EXPECT_NE(water, 0u);
    EXPECT_NE(ground, 0u);
    EXPECT_NE(water, ground);
    // Water is blue over the lake; the ground is not.
    EXPECT_GT(water & 0xFF, water >> 16 & 0xFF);

    // A bright light moved over the ground brightens it in the next frame.
    CLight light;
    light.AddRef();
    light.SetKey(900);
    // The light starts 40 units away from the point, beyond its range of 12, so the brightening
    // checked below depends on MoveLight having taken effect.
    light.SetPointLight({1, 1, 1, 1}, ground3 + CVector{0, 40, 3});
    light.SetRange(12);
    terrain.AddLight(&light);
    const CVector target = ground3 + CVector{0, 0, 3};
    // MoveLight takes the offset, here (0, -40, 0), and the position is stored by the caller
    // afterwards. Storing it first would make the offset zero.
    terrain.MoveLight(&light, target - light.m_localPosition);
    light.m_localPosition = target;
    DrawFrame();
    WriteScreenshot("terrain_lit.bmp");
    EXPECT_GT(Brightness(Pixel(groundX, groundY)), Brightness(ground) + 30);
    // The light is a local and dies before the fixture's terrain, so it has to leave the terrain's
    // list here.
    terrain.RemoveLight(&light);
}

} // namespace
