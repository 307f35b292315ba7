// The renderer and the statistics panel drawing through the OpenGL device into a
// window on a virtual display (Mesa's software rasteriser).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "RendererOnGlSupport.h"
#include "app/Settings.h"
#include "figures/I3DFigure.h"
#include "figures/ModelLoader.h"
#include "objects/MapObject.h"
#include "platform/Files.h"
#include "platform/GlDevice.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "render/Dib.h"
#include "render/Direct3DDevice.h"
#include "render/DirectDraw.h"
#include "render/Light.h"
#include "render/Material.h"
#include "render/Visualizator.h"
#include "support/ModelWriter.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"
#include "ui/Interface3D.h"
#include "ui/StatisticsPanel.h"

using namespace platform;

namespace {

class RendererOnGlTest : public RendererOnGlFixture {
protected:
    // Compares the three colour bytes separately and ignores the top byte, so alpha never decides
    // a match. A difference of 3 in a channel still passes, which leaves room for blending and
    // rounding: 0x7F7F7F accepts 0x808080 but not 0x838383.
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
    // Create leaves the blend at one and zero, which would paint the rectangle solid black; source
    // alpha blending has to be chosen here for the background to show through.
    device.SetRenderState(kRsAlphaBlendEnable, 1);
    device.SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
    device.SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
    // Create also leaves the alpha test passing only alpha above 200, so a fill of alpha 128 would
    // be dropped entirely with the test on.
    device.SetRenderState(kRsAlphaTestEnable, 0);
    // Alpha 128 of black over white leaves 255 × (1 − 128/255) = 127 in each channel, the 0x7F7F7F
    // expected in the middle of the rectangle.
    renderer.DrawRect(0, 0, 100, 100, 128, true);
    ASSERT_EQ(renderer.EndScene(), 1);
    EXPECT_TRUE(Near(Pixel(50, 50), 0x7F7F7F)) << std::hex << Pixel(50, 50);
    EXPECT_TRUE(Near(Pixel(0, 50), 0xFFFFFF)) << "the white outline";
    EXPECT_TRUE(Near(Pixel(300, 300), 0xFFFFFF)) << "the background";

    SGammaRamp ramp;
    // Whether the display takes gamma ramps depends on where the test runs, so it is probed by
    // writing back the ramp just read, and SetGamma has to give the same answer. The write is not
    // tried when the read fails.
    const bool supported = gl->GetGammaRamp(ramp) == kGfxOk && gl->SetGammaRamp(ramp, 0) == kGfxOk;
    EXPECT_EQ(renderer.SetGamma(0.1f, 0.0f, 0.0f), supported);
    EXPECT_TRUE(renderer.RestoreSurfaces());
}

TEST_F(RendererOnGlTest, StatisticsPanelTextReachesTheWindow) {
    CInterface3D& manager = GetInterface3D();
    manager.Create(renderer.GetDevice());
    CStatisticsPanel& panel = GetStatisticsPanel();
    panel.Show(true);
    panel.SetValue("FPS", "88");
    // Pure blue differs from both the panel's black and its light text, so a pixel shows which of
    // the three reached the window.
    renderer.SetBackgroundColour(0xFF0000FFu);
    ASSERT_EQ(renderer.BeginScene(), 1);
    panel.Show(true); // redraws with the values the scene posted
    manager.DrawOverlays();
    ASSERT_EQ(renderer.EndScene(), 1);
    // Counts pixels whose red, green and blue are all 128 or more. Blue background has no red or
    // green and black has nothing, so neither can add to the count.
    size_t bright = 0;
    for (int32_t y = 10; y < 25; ++y)
        for (int32_t x = 10; x < 290; ++x) bright += (Pixel(x, y) & 0x808080) == 0x808080;
    EXPECT_GT(bright, 30u) << "the first row's text";
    EXPECT_TRUE(Near(Pixel(280, 280), 0x0000FF)) << "the panel's black below its rows is transparent";
    EXPECT_TRUE(Near(Pixel(400, 400), 0x0000FF)) << "the background beside the panel";
    // The manager comes from a global accessor and not from the fixture, so it is destroyed here
    // while the device it was created on still exists.
    manager.Destroy();
}

// The least an owner needs to be created as an object: it only carries the model instance for the
// box figure.
struct SCrateOwner : CObject3D {
    const char* GetClassName() const override { return "SCrateOwner"; }
    int GetClassId() const override { return 0; }
};

// The back buffer as a 32-bit bottom-up bitmap file.
bool WriteCapture(const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height,
                  const std::string& path) {
    // The masks put red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, the layout of the
    // pixels read back, so whole rows can be copied unchanged.
    CDib dib(width, height, 32, 0xFF0000u, 0xFF00u, 0xFFu);
    std::span<uint8_t> bits = dib.AllocateBits();
    // Turns the rows over: with 800 × 600 pixels, row 0 lands at byte 4 × 800 × 599 and row 599 at
    // byte 0. Rows of 32-bit pixels need no padding.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(bits.data() + 4 * width * (height - 1 - y), pixels.data() + width * y, 4 * width);
    CFile file;
    return file.Open(path, EFileMode::Create) && dib.Write(file) == 1;
}

TEST_F(RendererOnGlTest, LitSampleModelAndInterfaceShapesReachTheWindow) {
    CTempDir dir;
    WriteSampleFigures(dir.Path());
    auto loader = std::make_unique<CModelLoader>(renderer.GetDevice(), dir.Path().string() + "/");
    CModelInstance* crate = loader->GetModel("crate", 0, 0, 0, false);
    // The part's record is dereferenced further down, so the test stops here if the model has no
    // such part.
    ASSERT_TRUE(crate->HasPart("Box"));

    // The crate turned to show three faces, in front of the eye on the left, lit by a
    // warm point light above and left of it.
    SCrateOwner owner;
    owner.SetModelInstance(crate);
    CFigureClientSpecific part;
    CBufferedFigure box;
    box.SetPartName("Box");
    box.SetOwner(&owner);
    box.SetClientPart(&part);
    box.GetBounds() = crate->FindPartRecord("Box")->bounds;
    box.m_localPosition = {-2.0f, 0.5f, 8};
    box.m_localOrientation = CQuaternion::Product(CQuaternion::AxisAngle({1, 0, 0}, 0.5f),
                                                  CQuaternion::AxisAngle({0, 1, 0}, 0.7f));
    // The parent lies at the origin. This has to run after the local position and orientation are
    // set and before the world values are read for the placement matrix.
    box.ComposeWorldPosition({1, 0, 0, 0}, {0, 0, 0});
    CMatrix4 placement;
    box.m_worldOrientation.ToMatrix(placement);
    // The translation goes into the fourth column beside the rotation, as the matrices multiply
    // column vectors.
    placement.At(0, 3) = box.m_worldPosition.x;
    placement.At(1, 3) = box.m_worldPosition.y;
    placement.At(2, 3) = box.m_worldPosition.z;
    CMaterial material;
    material.SetDiffuse(1, 1, 1);
    material.SetLighting(1, 1, 1);
    CLight light;
    light.SetPointLight({1.0f, 0.8f, 0.5f, 1}, {-4, -3, 4});
    // With no sun, the differences in shade between the faces have to come from the point light.
    renderer.SetSunLight(nullptr);

    renderer.SetBackgroundColour(0xFF203040u);
    ASSERT_EQ(renderer.BeginScene(), 1);
    CDXDirect3DDevice& device = *renderer.GetDevice();
    device.SetRenderState(kRsCullMode, kCullNone);
    renderer.SetTexture(0, nullptr);
    CTransformLibrary& library = *renderer.GetTransformLibrary();
    // The same placement is needed on both stacks for the draw, and both are popped afterwards so
    // that the interface shapes do not inherit it.
    library.PushMatrix(placement, CTransformLibrary::kStackClip);
    library.PushMatrix(placement, CTransformLibrary::kStackScreen);
    CLight* lights[] = {&light};
    SRect covered;
    EXPECT_EQ(renderer.DrawFigure(&box, lights, &material, 255, &covered, nullptr, nullptr), 1);
    library.PopMatrix(CTransformLibrary::kStackClip);
    library.PopMatrix(CTransformLibrary::kStackScreen);
    EXPECT_TRUE(box.GetFlags() & CFigure::kFlagDrawn);

    // Interface shapes: a red quad, a green disc inside a yellow ring, a white frame.
    std::vector<std::unique_ptr<CI3DFigure>> shapes;
    std::vector<std::unique_ptr<CFigureClientSpecific>> parts;
    // The returned reference stays valid while later shapes are added, because the vector holds
    // pointers and only those move when it grows.
    const auto shape = [&](float r, float g, float b) -> CI3DFigure& {
        shapes.push_back(std::make_unique<CI3DFigure>());
        parts.push_back(std::make_unique<CFigureClientSpecific>());
        CI3DFigure& figure = *shapes.back();
        figure.Create();
        figure.SetClientPart(parts.back().get());
        figure.m_colour[0] = r;
        figure.m_colour[1] = g;
        figure.m_colour[2] = b;
        return figure;
    };
    shape(1, 0, 0).SetQuad(10, 100, 500, 100, 700, 250, 0, 0, 256, 256);
    shape(0, 1, 0).SetDisc(10, 100, 600, 420, 80, 16, 128, 128, 128);
    shape(1, 1, 0).SetRing(10, 100, 600, 420, 110, 16, 20, 0, 0, 256, 16);
    shape(1, 1, 1).SetStripFrame(10, 100, 40, 40, 760, 560, 12, 0, 0, 256, 16);
    for (auto& figure : shapes) EXPECT_EQ(figure->Draw(&renderer), 1);
    ASSERT_EQ(renderer.EndScene(), 1);

    // Read once after the scene has ended; the checks below and the bitmap all use this one copy.
    const std::vector<uint32_t> pixels = gl->ReadBackBuffer({0, 0, 800, 600});
    ASSERT_EQ(pixels.size(), 800u * 600u);
    const auto at = [&](int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * 800 + x] & 0xFFFFFF; };
    // The quad covers exactly its screen rectangle.
    for (auto [x, y] : {std::pair{500, 100}, {699, 100}, {500, 249}, {699, 249}, {600, 175}})
        EXPECT_TRUE(Near(at(x, y), 0xFF0000)) << x << "," << y << " " << std::hex << at(x, y);
    // Right and bottom are exclusive: the quad from 500 to 700 colours column 699 but not 700, and
    // row 249 but not 250.
    for (auto [x, y] : {std::pair{499, 175}, {700, 175}, {600, 99}, {600, 250}})
        EXPECT_TRUE(Near(at(x, y), 0x203040)) << x << "," << y << " " << std::hex << at(x, y);
    EXPECT_TRUE(Near(at(600, 420), 0x00FF00)) << "the disc";
    // This point is 100 pixels from the centre, outside the disc's radius of 80 and inside the
    // ring's outer radius of 110.
    EXPECT_TRUE(Near(at(600 + 100, 420), 0xFFFF00)) << "the ring";
    EXPECT_TRUE(Near(at(45, 150), 0xFFFFFF)) << "the frame";
    EXPECT_TRUE(Near(at(39, 150), 0x203040)) << "outside the frame";
    // The crate's faces are lit differently, and none is black or the background.
    const int32_t cx = (covered.left + covered.right) / 2, cy = (covered.top + covered.bottom) / 2;
    // The crate has to stay clear of the quad and the ring, whose colours would otherwise be
    // counted among its shades.
    EXPECT_LT(covered.right, 400);
    EXPECT_FALSE(Near(at(cx, cy), 0x203040)) << std::hex << at(cx, cy);
    std::set<uint32_t> shades;
    for (int32_t y = covered.top; y < covered.bottom; y += 4)
        for (int32_t x = covered.left; x < covered.right; x += 4)
            if (!Near(at(x, y), 0x203040)) shades.insert(at(x, y));
    EXPECT_GE(shades.size(), 3u);

    // With the variable set, the bitmap is written to that directory and can be looked at after
    // the run; otherwise it goes into the test's temporary directory.
    const char* keep = std::getenv("ZEMBRITH_CAPTURE_DIR");
    const std::string path = (keep ? std::filesystem::path(keep) : dir.Path()) / "figures_capture.bmp";
    ASSERT_TRUE(WriteCapture(pixels, 800, 600, path));
    CDib reread;
    CFile file;
    ASSERT_TRUE(file.Open(path, EFileMode::Read));
    ASSERT_EQ(reread.Read(file, path), 1);
    uint32_t width = 0, height = 0;
    reread.GetDimensions(width, height);
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    // The figures hold plain pointers to their parts, so they go first. Left to scope exit, the
    // parts would be destroyed before them, being declared later.
    shapes.clear();
    parts.clear();
}

} // namespace
