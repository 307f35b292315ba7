// The sample zone drawn by the client world through the OpenGL device into a window
// of a virtual display (Mesa's software rasteriser), and written out as a screenshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/GlDevice.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "render/DirectDraw.h"
#include "render/Visualizator.h"
#include "support/ClientZone.h"
#include "support/MobWriter.h"
#include "support/ModelWriter.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"
#include "world/Settings.h"
#include "world/WorldClient.h"

using namespace platform;

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;

class ClientDrawOnGlTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
        savedSettings = GetSettings();
        savedPaths = GetPathSet();
        GetSettings().windowWidth = kWidth;
        GetSettings().windowHeight = kHeight;
        GetSettings().colorDepth = 32;
        GetSettings().fullScreen = 0;
        renderer = GetVisualizator();
        CWindow::SDesc desc;
        desc.width = kWidth;
        desc.height = kHeight;
        desc.openGl = true;
        std::string error;
        window = CWindow::Create(desc, nullptr, &error);
        ASSERT_NE(window, nullptr) << error;
        window->Show(SW_SHOW);
        ASSERT_EQ(renderer->Create(window.get(), GetSettings()), 1);
        gl = dynamic_cast<CGlGfxDevice*>(renderer->GetDirectDraw()->GetDevice());
        ASSERT_NE(gl, nullptr);
        renderer->SetActive(true);

        WriteSampleFigures(dir.Path());
        WriteSampleLightTables(dir.Path());
        zone = std::make_unique<CClientZone>(dir.Path(), renderer->GetDevice());
        GetPathSet().workPath = dir.Path().string() + "/";
        CWorldClient& client = zone->Client();
        renderer->SetManagers(client.GetTextureManager(), client.GetLightManager());
        client.LoadClientResources(nullptr);
        camera.Setup(&GetSettings(), GetSettings().nearClipDistance, GetSettings().farClipDistance,
                     2 * std::numbers::pi_v<float> / 7);
        client.SetCamera(&camera);
        client.FocusCameraOnNextZone();
        ASSERT_TRUE(zone->EnsureRunning());
        client.SetTimeOfDay(12);
        // Tilted to the flattest pitch the player may take, the horizon comes into view.
        camera.SetPitch(GetSettings().cameraDefaultMinPitch * std::numbers::pi_v<float> / 180);
        for (int step = 0; step < 40; ++step) camera.Update(1);
    }
    void TearDown() override {
        if (zone) zone->Client().SetCamera(nullptr);
        renderer->SetManagers(nullptr, nullptr);
        zone.reset();
        renderer->Destroy();
        window.reset();
        GetSettings() = savedSettings;
        GetPathSet() = savedPaths;
    }
    // The frame as a 32-bit BMP file; ZEMBRITH_SCREENSHOTS names a folder that keeps
    // it for a look.
    void WriteScreenshot(const std::vector<uint32_t>& pixels, const std::string& name) {
        std::string bytes = "BM";
        auto put = [&bytes](uint32_t value, int size) {
            for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
        };
        const uint32_t size = kWidth * kHeight * 4;
        put(54 + size, 4), put(0, 4), put(54, 4);
        put(40, 4), put(kWidth, 4), put(static_cast<uint32_t>(-kHeight), 4), put(1, 2), put(32, 2);
        put(0, 4), put(size, 4), put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
        for (uint32_t pixel : pixels) put(pixel | 0xFF000000u, 4);
        const char* folder = std::getenv("ZEMBRITH_SCREENSHOTS");
        const std::string path = ((folder ? std::filesystem::path(folder) : dir.Path()) / name).string();
        CFile file;
        ASSERT_TRUE(file.Open(path, EFileMode::Create));
        EXPECT_EQ(file.Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
                  static_cast<int64_t>(bytes.size()));
    }

    CXvfbDisplay xvfb;
    CTempDir dir;
    CSettings savedSettings;
    CPathSet savedPaths;
    CGlGfxBackend glBackend;
    CScopedGfxBackend scopedBackend{glBackend};
    std::unique_ptr<CClientZone> zone;
    std::unique_ptr<CWindow> window;
    CVisualizator* renderer = nullptr;
    CGlGfxDevice* gl = nullptr;
    CCamera camera;
};

TEST_F(ClientDrawOnGlTest, TheSampleZoneShowsSkyAndTerrainAtNoon) {
    CWorldClient& client = zone->Client();
    ASSERT_EQ(renderer->BeginScene(), 1);
    client.Draw();
    ASSERT_EQ(renderer->EndScene(), 1);
    const std::vector<uint32_t> pixels = gl->ReadBackBuffer({0, 0, kWidth, kHeight});
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kWidth * kHeight));
    WriteScreenshot(pixels, "client_zone.bmp");

    // Noon's sky is blue, and so is the top of the frame (the dome or the background).
    const CLightColor& sky = client.GetSkyColour();
    EXPECT_GT(sky.b, sky.r);
    const uint32_t top = pixels[static_cast<size_t>(4 * kWidth + kWidth / 2)];
    EXPECT_GT(top & 0xFF, top >> 16 & 0xFF) << std::hex << top;
    const uint32_t background = renderer->GetBackgroundColour() & 0xFFFFFF;
    // The lower half shows the zone: no pixel there is the bare background, and the
    // colours vary (ground and water, lit by the noon sun).
    size_t bare = 0, black = 0;
    std::vector<uint32_t> seen;
    for (int32_t y = kHeight / 2; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t colour = pixels[static_cast<size_t>(y * kWidth + x)] & 0xFFFFFF;
            bare += colour == background;
            black += colour == 0;
            if (seen.size() < 64 && std::find(seen.begin(), seen.end(), colour) == seen.end())
                seen.push_back(colour);
        }
    const size_t half = static_cast<size_t>(kWidth * kHeight / 2);
    EXPECT_LT(bare, half / 10);
    EXPECT_LT(black, half / 10);
    EXPECT_GE(seen.size(), 16u);
}

} // namespace
