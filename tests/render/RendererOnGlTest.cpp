// The renderer and the statistics panel drawing through the OpenGL device into a
// window on a virtual display (Mesa's software rasteriser).
#include <gtest/gtest.h>

#include "RendererOnGlSupport.h"
#include "platform/GlDevice.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "render/Direct3DDevice.h"
#include "render/DirectDraw.h"
#include "render/Light.h"
#include "render/StatisticsPanel.h"
#include "render/Visualizator.h"
#include "support/XvfbDisplay.h"
#include "ui/Interface3D.h"
#include "world/Settings.h"

using namespace platform;

namespace {

class RendererOnGlTest : public RendererOnGlFixture {
protected:
    static bool Near(uint32_t actual, uint32_t expected) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>((actual >> shift) & 0xFF) -
                         static_cast<int>((expected >> shift) & 0xFF)) > 3)
                return false;
        return true;
    }
};

TEST_F(RendererOnGlTest, RectangleHalfBlackOverTheBackgroundAndGamma) {
    renderer.SetBackgroundColour(0xFFFFFFFFu);
    ASSERT_EQ(renderer.BeginScene(), 1);
    // As the interface's screens draw it: blended by source alpha, no alpha test.
    CDXDirect3DDevice& device = *renderer.GetDevice();
    device.SetRenderState(kRsAlphaBlendEnable, 1);
    device.SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
    device.SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
    device.SetRenderState(kRsAlphaTestEnable, 0);
    renderer.DrawRect(0, 0, 100, 100, 128, true);
    ASSERT_EQ(renderer.EndScene(), 1);
    EXPECT_TRUE(Near(Pixel(50, 50), 0x7F7F7F)) << std::hex << Pixel(50, 50);
    EXPECT_TRUE(Near(Pixel(0, 50), 0xFFFFFF)) << "the white outline";
    EXPECT_TRUE(Near(Pixel(300, 300), 0xFFFFFF)) << "the background";

    SGammaRamp ramp;
    const bool supported = gl->GetGammaRamp(ramp) == kGfxOk && gl->SetGammaRamp(ramp, 0) == kGfxOk;
    EXPECT_EQ(renderer.SetGamma(0.1f, 0.0f, 0.0f), supported);
    EXPECT_TRUE(renderer.RestoreSurfaces());
}

TEST_F(RendererOnGlTest, StatisticsPanelTextReachesTheWindow) {
    CInterface3D& manager = GetInterface3D();
    manager.Create(renderer.GetDirectDraw());
    CStatisticsPanel& panel = GetStatisticsPanel();
    panel.Show(true);
    panel.SetValue("FPS", "88");
    renderer.SetBackgroundColour(0xFF0000FFu);
    ASSERT_EQ(renderer.BeginScene(), 1);
    panel.Show(true); // redraws with the values the scene posted
    manager.Draw();
    ASSERT_EQ(renderer.EndScene(), 1);
    size_t bright = 0;
    for (int32_t y = 10; y < 25; ++y)
        for (int32_t x = 10; x < 290; ++x) bright += (Pixel(x, y) & 0x808080) == 0x808080;
    EXPECT_GT(bright, 30u) << "the first row's text";
    EXPECT_TRUE(Near(Pixel(280, 280), 0x000000)) << "the panel's black below its rows";
    EXPECT_TRUE(Near(Pixel(400, 400), 0x0000FF)) << "the background beside the panel";
    manager.Destroy();
}

} // namespace
