// Translucent interface figures: a figure's alpha reaches its vertices' colour, where
// the interface's blending takes it, and never the world's vertex fog.
#include <gtest/gtest.h>

#include <cstdint>

#include "RendererTestSupport.h"
#include "figures/I3DFigure.h"
#include "render/Direct3DDevice.h"

using namespace platform;

namespace {

class I3DFigureAlphaTest : public RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        BeginFrame();
        figure.Create();
        figure.SetClientPart(&part);
        figure.SetQuad(10, 100, 100, 150, 300, 450, 0, 0, 256, 256);
    }
    CFigureClientSpecific part;
    CI3DFigure figure;
};

TEST_F(I3DFigureAlphaTest, TheAlphaTintsTheColourWithoutFogAndTheFogComesBack) {
    struct SCase {
        uint32_t argb;
        uint32_t fogBefore;
        uint32_t diffuse;
        uint32_t fogWhileDrawn;
    };
    const SCase cases[] = {
        {0x80000000u, 1, 0x80000000u, 0}, // the topic list's box: black, half see-through
        {0xA0102030u, 1, 0xA0102030u, 0},
        {0x00FFFFFFu, 1, 0x00FFFFFFu, 0}, // faded out whole
        {0xFFFF8000u, 1, 0xFFFF8000u, 1}, // opaque figures keep the device's fog as it is
        {0x80000000u, 0, 0x80000000u, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.argb);
        figure.SetColourArgb(c.argb);
        Device().SetRenderState(kRsFogEnable, c.fogBefore);
        renderer.SetAmbientColor(0xFF123456u);
        device3D->ClearRecords();
        ASSERT_EQ(figure.Draw(&renderer), 1);
        const auto draws = Draws();
        ASSERT_EQ(draws.size(), 1u);
        const auto vertices = VerticesOf<STLVertex>(*draws[0]);
        ASSERT_EQ(vertices.size(), 4u);
        for (const STLVertex& vertex : vertices) {
            EXPECT_EQ(vertex.diffuse, c.diffuse);
            // Where the fog is on, the figure must not be fogged (specular alpha 255).
            if (RenderStateOf(*draws[0], kRsFogEnable)) {
                EXPECT_EQ(vertex.specular >> 24, 0xFFu);
            }
        }
        EXPECT_EQ(RenderStateOf(*draws[0], kRsFogEnable), c.fogWhileDrawn);
        uint32_t fogAfter = 99;
        Device().GetRenderState(kRsFogEnable, fogAfter);
        EXPECT_EQ(fogAfter, c.fogBefore) << "the fog comes back";
        EXPECT_EQ(renderer.GetAmbientColor(), 0xFF123456u);
    }
}

} // namespace
