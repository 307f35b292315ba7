// The sample zone's exit shimmer drawn through the OpenGL device into a window of a
// virtual display (Mesa's software rasteriser), and written out as a screenshot.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "effects/Particle.h"
#include "platform/GlDevice.h"
#include "render/DirectDraw.h"
#include "support/DrawnZone.h"
#include "support/ScreenCapture.h"
#include "support/XvfbDisplay.h"
#include "world/WorldClient.h"

using namespace platform;

namespace {

// One size serves the window, the read-back rectangle and the written picture, which have to
// agree.
constexpr int32_t kWidth = 640, kHeight = 480;

} // namespace

TEST(ExitShimmerOnGlTest, TheShimmerShowsInTheStartView) {
    // The display, the backend and its scope are declared before the zone, so they outlive it. The
    // last line lets the zone go while all three still stand.
    CXvfbDisplay xvfb;
    ASSERT_TRUE(xvfb.Ok()) << xvfb.Error();
    CGlGfxBackend glBackend;
    CScopedGfxBackend scopedBackend{glBackend};
    auto drawn = std::make_unique<CDrawnZone>(CDrawnZone::SOptions{.width = kWidth,
                                                                   .height = kHeight,
                                                                   .colorDepth = 32,
                                                                   .openGl = true,
                                                                   .focusCentre = true,
                                                                   .sampleContent = true});
    ASSERT_EQ(drawn->Error(), "");
    // ReadBackBuffer is called on the OpenGL device class. The checked cast gives null, and ends
    // the test, if the zone was drawn through another device.
    auto* gl = dynamic_cast<CGlGfxDevice*>(drawn->Renderer().GetDirectDraw()->GetDevice());
    ASSERT_NE(gl, nullptr);
    CWorldClient& client = drawn->Client();
    client.SetTimeOfDay(12);
    CZoneExit exit;
    exit.x1 = 58;
    exit.y1 = 84;
    exit.x2 = 70;
    exit.y2 = 92;
    exit.target = "gz1g";
    client.SetExits({exit});
    // Markers are built from the exits set just before, so the order matters. One exit with a
    // target must give exactly one marker.
    client.BuildExitMarkers();
    ASSERT_EQ(client.GetExitMarkers().size(), 1u);
    auto* shimmer = static_cast<CParticle*>(client.GetExitMarkers()[0].Get());
    ASSERT_NE(shimmer, nullptr);
    for (int step = 0; step < 40; ++step) drawn->Camera().Update(1);

    // Draws a frame, then reads it back and saves it under the given name. Failures are only
    // noted, since a lambda that returns pixels cannot hold a gtest ASSERT.
    const auto capture = [&](const char* name) {
        EXPECT_TRUE(drawn->Frame());
        std::vector<uint32_t> pixels = gl->ReadBackBuffer({0, 0, kWidth, kHeight});
        EXPECT_TRUE(WriteScreenCapture(pixels, kWidth, kHeight, drawn->Folder().Path(), name));
        return pixels;
    };
    const std::vector<uint32_t> shown = capture("exit_shimmer.bmp");
    EXPECT_EQ(shimmer->m_unseenCount, 0) << "in view";
    // The hidden flag is added to the flags already set. The second picture then shows the same
    // view without the shimmer, for comparison with the first.
    shimmer->SetFlags(shimmer->GetFlags() | CParticle::kFlagHidden);
    const std::vector<uint32_t> bare = capture("exit_shimmer_bare.bmp");
    ASSERT_EQ(shown.size(), bare.size());
    size_t changed = 0;
    // The mask drops the top byte so that only colour counts, and each differing pixel adds one.
    // More than 200 of the 307200 pixels must differ.
    for (size_t k = 0; k < shown.size(); ++k) changed += (shown[k] & 0xFFFFFF) != (bare[k] & 0xFFFFFF);
    EXPECT_GT(changed, 200u) << "the motes light up pixels over the exit";
    drawn.reset();
}
