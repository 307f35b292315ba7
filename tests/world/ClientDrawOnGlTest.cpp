// The sample zone drawn by the client world through the OpenGL device into a window
// of a virtual display (Mesa's software rasteriser), and written out as a screenshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include "app/Settings.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectFlags.h"
#include "platform/GlDevice.h"
#include "render/Camera.h"
#include "render/DirectDraw.h"
#include "render/Visualizator.h"
#include "support/DrawnZone.h"
#include "support/ScreenCapture.h"
#include "support/XvfbDisplay.h"
#include "world/WorldClient.h"

using namespace platform;

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;

class ClientDrawOnGlTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
        // The non-JIT software rasteriser: with the JIT one the leak checker
        // intermittently crashes on thread-local storage it left behind at exit.
        setenv("GALLIUM_DRIVER", "softpipe", 1);
        drawn = std::make_unique<CDrawnZone>(
            CDrawnZone::SOptions{.width = kWidth, .height = kHeight, .colorDepth = 32, .openGl = true, .focusCentre = true, .sampleContent = true});
        ASSERT_EQ(drawn->Error(), "");
        gl = dynamic_cast<CGlGfxDevice*>(drawn->Renderer().GetDirectDraw()->GetDevice());
        ASSERT_NE(gl, nullptr);
        drawn->Client().SetTimeOfDay(12);
        Settle();
    }
    void TearDown() override {
        drawn.reset();
        unsetenv("GALLIUM_DRIVER");
    }

    void Settle() {
        for (int step = 0; step < 40; ++step) drawn->Camera().Update(1);
    }
    std::vector<uint32_t> Capture(const char* name) {
        EXPECT_TRUE(drawn->Frame());
        std::vector<uint32_t> pixels = gl->ReadBackBuffer({0, 0, kWidth, kHeight});
        EXPECT_EQ(pixels.size(), static_cast<size_t>(kWidth * kHeight));
        EXPECT_TRUE(WriteScreenCapture(pixels, kWidth, kHeight, drawn->Folder().Path(), name));
        return pixels;
    }

    CXvfbDisplay xvfb;
    CGlGfxBackend glBackend;
    CScopedGfxBackend scopedBackend{glBackend};
    std::unique_ptr<CDrawnZone> drawn;
    CGlGfxDevice* gl = nullptr;
};

TEST_F(ClientDrawOnGlTest, TheSampleZoneShowsSkyAndTerrainAtNoon) {
    CWorldClient& client = drawn->Client();
    // Tilted to the flattest pitch the player may take, the horizon comes into view.
    drawn->Camera().SetPitch(GetSettings().cameraDefaultMinPitch * std::numbers::pi_v<float> / 180);
    Settle();
    const std::vector<uint32_t> pixels = Capture("client_zone.bmp");
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kWidth * kHeight));

    // Noon's sky is blue, and so is the top of the frame (the dome or the background).
    const CLightColor& sky = client.GetSkyColour();
    EXPECT_GT(sky.b, sky.r);
    const uint32_t top = pixels[static_cast<size_t>(4 * kWidth + kWidth / 2)];
    EXPECT_GT(top & 0xFF, top >> 16 & 0xFF) << std::hex << top;
    const uint32_t background = drawn->Renderer().GetBackgroundColour() & 0xFFFFFF;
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

// The first view over the zone's middle sees the trees, the building and the torch on
// the lake's far shore: each is drawn, and hiding them changes the picture.
TEST_F(ClientDrawOnGlTest, TheStartViewShowsTheSampleZonesStaticObjects) {
    std::vector<CMapObject*> statics;
    CInstantIterator iterator;
    for (CBaseObject* object = iterator.First(drawn->Client().GetMapObjectManager()); object;
         object = iterator.Next()) {
        auto* placed = dynamic_cast<CMapObject*>(object);
        const int32_t kind = placed ? placed->GetCreationKey() : 0;
        if (kind == CMapObjectManager::kTree || kind == CMapObjectManager::kBuilding ||
            kind == CMapObjectManager::kTorch)
            statics.push_back(placed);
    }
    ASSERT_GE(statics.size(), 5u) << "three trees, a building and a torch";
    const std::vector<uint32_t> shown = Capture("client_zone_start.bmp");
    for (CMapObject* object : statics) {
        EXPECT_TRUE(object->GetFlags() & ObjectFlag::kDrawn)
            << object->GetClassId() << " at " << object->GetPosition().x << ", " << object->GetPosition().y;
        object->SetFlags(object->GetFlags() | ObjectFlag::kHidden);
    }
    const std::vector<uint32_t> bare = Capture("client_zone_start_bare.bmp");
    ASSERT_EQ(shown.size(), bare.size());
    size_t changed = 0;
    for (size_t k = 0; k < shown.size(); ++k) changed += (shown[k] & 0xFFFFFF) != (bare[k] & 0xFFFFFF);
    // Each crate covers some dozens of pixels at that distance.
    EXPECT_GT(changed, 5u * 20u);
}

} // namespace

namespace {

uint32_t Brightest(uint32_t colour) {
    return std::max({colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF});
}

// At noon the start view's trees, building and torch are lit, not black; with
// shadows on for them, the ground beside them darkens.
TEST_F(ClientDrawOnGlTest, TheStaticObjectsAreLitAndCastShadowsAtNoon) {
    CWorldClient& client = drawn->Client();
    CSettings& settings = GetSettings();
    settings.shadowQuality = 0;
    client.SetFlags(client.GetFlags() & ~CWorldClient::kRenderShadows);
    const std::vector<uint32_t> plain = Capture("client_zone_unshadowed.bmp");
    std::vector<CMapObject*> statics;
    CInstantIterator iterator;
    for (CBaseObject* object = iterator.First(client.GetMapObjectManager()); object; object = iterator.Next())
        if (object->GetFlags() & ObjectFlag::kStatic) statics.push_back(static_cast<CMapObject*>(object));
    for (CMapObject* object : statics) object->SetFlags(object->GetFlags() | ObjectFlag::kHidden);
    const std::vector<uint32_t> bare = Capture("client_zone_bare.bmp");
    for (CMapObject* object : statics) object->SetFlags(object->GetFlags() & ~ObjectFlag::kHidden);
    size_t objectPixels = 0, dark = 0;
    for (size_t k = 0; k < plain.size(); ++k) {
        if ((plain[k] & 0xFFFFFF) == (bare[k] & 0xFFFFFF)) continue;
        ++objectPixels;
        dark += Brightest(plain[k]) < 48;
    }
    ASSERT_GT(objectPixels, 100u);
    EXPECT_LT(dark, objectPixels / 10) << "of " << objectPixels << " object pixels";

    settings.shadowQuality = 1;
    settings.floraShadow = settings.buildingShadow = 1;
    client.SetFlags(client.GetFlags() | CWorldClient::kRenderShadows);
    const std::vector<uint32_t> shadowed = Capture("client_zone_shadowed.bmp");
    size_t darker = 0;
    for (size_t k = 0; k < plain.size(); ++k)
        darker += Brightest(shadowed[k]) + 16 < Brightest(plain[k]);
    EXPECT_GT(darker, 50u) << "shadow pixels on the ground";
    // Half-transparent: a shadow keeps about half the ground's light, never near black.
    size_t nearBlack = 0;
    for (size_t k = 0; k < plain.size(); ++k)
        if (Brightest(shadowed[k]) + 16 < Brightest(plain[k]))
            nearBlack += Brightest(shadowed[k]) * 10 < Brightest(plain[k]) * 3;
    EXPECT_LT(nearBlack, darker / 10) << "of " << darker << " shadow pixels";
}

} // namespace
