#include "ui/ScreenFade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/GfxDevice.h"
#include "platform/GfxDevice3D.h"
#include "support/RendererWindow.h"

using namespace platform;

namespace {

// The fade drawn by a headless renderer of 64 x 48 whose Direct3D calls are recorded.
class ScreenFadeTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(window.Start(false, 64, 48, 16, nullptr, &error)) << error;
        device3D = backend.LastDevice()->LastDevice3D();
        ASSERT_NE(device3D, nullptr);
        ASSERT_EQ(window.renderer.BeginScene(), 1);
    }
    void TearDown() override {
        window.renderer.EndScene();
        window.Stop();
    }

    // Advances the clock, draws one frame of the fade and answers the alpha the layer
    // was drawn with (-1: nothing drawn).
    int Frame(uint32_t milliseconds) {
        clock.Advance(milliseconds);
        device3D->ClearRecords();
        EXPECT_TRUE(fade.Draw(&window.renderer));
        int alpha = -1;
        for (const SGfx3DRecord& record : device3D->Records()) {
            if (record.call != EGfx3DCall::DrawIndexedPrimitive && record.call != EGfx3DCall::DrawPrimitive)
                continue;
            EXPECT_EQ(alpha, -1) << "one draw per frame";
            // A black rectangle over the whole target, the depth test off while it is drawn.
            struct SVertex {
                float x, y, z, rhw;
                uint32_t diffuse, specular;
            };
            std::vector<SVertex> vertices(record.vertices.size() / sizeof(SVertex));
            std::memcpy(vertices.data(), record.vertices.data(), vertices.size() * sizeof(SVertex));
            EXPECT_EQ(vertices.size(), 4u);
            float right = 0, bottom = 0;
            for (const SVertex& v : vertices) {
                EXPECT_EQ(v.diffuse & 0x00FFFFFFu, 0u);
                EXPECT_EQ(v.diffuse >> 24, vertices[0].diffuse >> 24);
                right = std::max(right, v.x), bottom = std::max(bottom, v.y);
            }
            EXPECT_EQ(right, 64);
            EXPECT_EQ(bottom, 48);
            EXPECT_EQ((*record.renderStates)[kRsZEnable], 0u);
            alpha = static_cast<int>(vertices[0].diffuse >> 24);
        }
        uint32_t depth = 0;
        device3D->GetRenderState(kRsZEnable, depth);
        EXPECT_EQ(depth, alpha >= 0 ? 1u : depth) << "the depth test is on again";
        return alpha;
    }

    CManualClock clock{1000};
    CScopedClock scopedClock{clock};
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    CRendererWindow window;
    CHeadlessGfxDevice3D* device3D = nullptr;
    CScreenFade fade;
};

TEST_F(ScreenFadeTest, InactiveUntilStartedAndDrawsNothing) {
    EXPECT_FALSE(fade.IsActive());
    EXPECT_EQ(fade.GetAlpha(), 0);
    EXPECT_EQ(Frame(100), -1);
}

TEST_F(ScreenFadeTest, FadesRunOverTheirDurationOnTheClock) {
    struct SCase {
        int32_t duration;
        std::vector<uint32_t> steps; // milliseconds before each frame
        std::vector<int> drawn;      // alpha drawn in each frame, -1 none
        bool activeAfter;
    };
    const SCase cases[] = {
        // To black in a second: half way after 500 ms, then black and staying black.
        {1000, {0, 500, 250, 300, 5000}, {0, 127, 191, 255, 255}, true},
        // A frame of two seconds in a one-second fade ends at 255, not beyond.
        {1000, {2000, 16}, {255, 255}, true},
        // From black in half a second, then no longer drawn.
        {-500, {0, 250, 249, 2, 100}, {255, 127, 0, -1, -1}, false},
        // At once: black, and no time moves it.
        {0, {0, 1, 100000}, {255, 255, 255}, true},
    };
    for (const SCase& c : cases) {
        fade.FadeOut(c.duration);
        EXPECT_TRUE(fade.IsActive());
        std::vector<int> drawn;
        for (uint32_t step : c.steps) drawn.push_back(Frame(step));
        EXPECT_EQ(drawn, c.drawn) << c.duration;
        EXPECT_EQ(fade.IsActive(), c.activeAfter) << c.duration;
        EXPECT_FALSE(std::isnan(fade.GetAlpha())) << c.duration;
        EXPECT_LE(fade.GetAlpha(), 255) << c.duration;
    }
}

TEST_F(ScreenFadeTest, ANewFadeRestartsFromItsOwnEnd) {
    fade.FadeOut(1000);
    Frame(2000);
    fade.FadeOut(-1000);
    EXPECT_EQ(Frame(0), 255);
    EXPECT_EQ(Frame(500), 127);
    fade.FadeOut(400);
    EXPECT_EQ(Frame(0), 0);
    EXPECT_EQ(Frame(200), 127);
    // Without a renderer the fade still advances and answers true.
    clock.Advance(400);
    EXPECT_TRUE(fade.Draw(nullptr));
    EXPECT_EQ(fade.GetAlpha(), 255);
}

} // namespace
