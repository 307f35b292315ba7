/*
 * Drives the renderer on headless devices that record the calls made to them, and checks the
 * recorded states, vertices, matrices, statistics and return values instead of pixels. A test
 * adjusts the settings or driver capabilities, creates the renderer through the fixture, draws or
 * changes state, then reads the records back. FailNext makes a coming device call answer with a
 * chosen code, which is how refusals are reached. Refusals that end the program run inside
 * EXPECT_EXIT, whose statement executes in a child process, so the parent's renderer and device
 * carry on unchanged.
 */
#include <gtest/gtest.h>

#include "RendererTestSupport.h"
#include "TextureTestSupport.h"
#include "figures/Figure.h"
#include "render/Camera.h"
#include "render/RenderManagers.h"
#include "render/TextureManager.h"
#include "world/EntryPoint.h"

using namespace platform;

namespace {

class RendererTest : public RendererFixture {};

// A texture manager on the renderer's device and a texture reference.
class RendererTextureTest : public RendererTextureFixture {
protected:
    // The reference is a member and would outlive the base class's teardown, which frees the
    // texture manager, so it lets go of its texture first.
    void TearDown() override {
        ref.Release();
        RendererTextureFixture::TearDown();
    }
    CTextureRef ref;
};

// A figure drawer that notes what it was handed.
class CNotingDrawer final : public CFigureClientSpecific {
public:
    int Draw(CDXDirect3DDevice* device, const void*, const void*, const void*, uint8_t alpha,
             SRect* rect) override {
        // The two draw methods return different numbers, 7 here and 9 for the lit one, so a test
        // can tell from the renderer's result which of them was reached and that its answer was
        // passed back.
        calls.push_back({"plain", device, alpha, rect});
        return 7;
    }
    int DrawLit(CDXDirect3DDevice* device, std::span<CLight* const>, CMaterial*, uint8_t alpha, SRect* rect,
                CTexture*, CTexture*) override {
        calls.push_back({"lit", device, alpha, rect});
        return 9;
    }
    struct SCall {
        std::string kind;
        CDXDirect3DDevice* device;
        uint8_t alpha;
        SRect* rect;
    };
    std::vector<SCall> calls;
};

// The tolerance grows with the expected value b: entries up to 1 may differ by 0.00001, an entry
// of 32 by 0.00032. Viewport matrices hold pixel sizes, for which a fixed tolerance that small
// would be too strict for floats.
bool SameMatrix(const CMatrix4& a, const CMatrix4& b) {
    for (size_t k = 0; k < 16; ++k)
        if (std::abs(a.m[k] - b.m[k]) > 1e-5f * std::max(1.0f, std::abs(b.m[k]))) return false;
    return true;
}

} // namespace

TEST_F(RendererTest, LightingSetsTheAmbientColourRoundedHalfToEven) {
    Create();
    CLight* light = lights.CreateLight(CLight::kTypeSun);
    light->SetDirectionalLight({1, 1, 1, 1}, {0, 0, -1});
    // One call sets both the sun and the ambient colour. The middle channel is 0.5 × 255 = 127.5,
    // which lies halfway and goes to the even 128, hence 0x80; the others give 0xFF and 0x00, and
    // alpha is full.
    renderer.SetLighting(light, 1.0f, 0.5f, 0.0f);
    EXPECT_EQ(renderer.GetAmbientColor(), 0xFFFF8000u);
    EXPECT_EQ(renderer.GetSunLight(), light);
    EXPECT_EQ(Device().GetAmbientColour(), 0xFFFF8000u);

    renderer.SetAmbientColor(0xFF323232u);
    // The packed colour also reaches the transform pipeline as fractions: each channel 0x32 is 50,
    // so 50/255.
    const float* ambient = Library().GetPipeline().GetAmbient();
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(ambient[k], 50.0f / 255.0f);
}

TEST_F(RendererTest, CreateSetsTheStatesStacksSunAndAmbient) {
    // Both settings have to be in place before Create, which turns them into the specular and
    // antialiasing states expected below.
    settings.specular = 1;
    settings.antialiasing = 1;
    Create();
    EXPECT_TRUE(renderer.IsCreated());
    EXPECT_FALSE(renderer.IsActive());
    // The table is the state a caller starts from. With the comparison "greater" and the reference
    // 200, only alpha of 201 and up passes the test, and blending of one and zero overwrites the
    // target.
    const std::pair<uint32_t, uint32_t> states[] = {
        {kRsZEnable, Device().GetZBufferMode()},
        {kRsZWriteEnable, 1},
        {kRsFillMode, kFillSolid},
        {kRsShadeMode, kShadeGouraud},
        {kRsAlphaBlendEnable, 1},
        {kRsAlphaTestEnable, 1},
        {kRsAlphaFunc, kCmpGreater},
        {kRsAlphaRef, 200},
        {kRsSrcBlend, kBlendOne},
        {kRsDestBlend, kBlendZero},
        {kRsCullMode, kCullClockwise},
        {kRsSpecularEnable, 1},
        {kRsAntialias, kAntialiasSortIndependent},
        {kRsFogEnable, 1},
        {kRsFogVertexMode, kFogLinear},
        {kRsFogColor, 0},
        {kRsClipping, 0},
        {kRsLighting, 0},
    };
    for (const auto& [state, value] : states) EXPECT_EQ(device3D->RenderState(state), value) << state;

    // Stack 1 (and 0) is viewport × flip × projection; stack 2 (and 5) flip × projection.
    const CCamera& camera = GetCamera();
    CMatrix4 projection, viewport, flip;
    // The aspect 1.3333334 is the window's 64 / 48 as a float.
    CTransformLibrary::MakeProjection(projection, camera.GetFieldOfView(), 1.3333334f, camera.GetNearClip(),
                                      camera.GetFarClip());
    CTransformLibrary::MakeViewportMatrix(viewport, {0, 0, kWidth, kHeight});
    CTransformLibrary::MakeFlipY(flip);
    CTransformLibrary& library = Library();
    EXPECT_TRUE(SameMatrix(*library.GetTop(6), projection));
    // The product is read from the right: a point is projected first, then flipped, then moved
    // into the viewport's pixels. Changing the order would give a different matrix.
    EXPECT_TRUE(SameMatrix(*library.GetTop(1), viewport * flip * projection));
    EXPECT_TRUE(SameMatrix(*library.GetTop(0), viewport * flip * projection));
    EXPECT_TRUE(SameMatrix(*library.GetTop(2), flip * projection));
    EXPECT_TRUE(SameMatrix(*library.GetTop(5), flip * projection));
    EXPECT_EQ(library.GetPipeline().GetViewportWidth(), kWidth);

    CLight* sun = renderer.GetSunLight();
    ASSERT_NE(sun, nullptr);
    EXPECT_EQ(sun->GetCreationKey(), '.');
    EXPECT_EQ(sun->Description().direction, (CVector{5, 5, -8}));
    // A squared range of 1e12 is a range of one million units.
    EXPECT_EQ(sun->GetSquaredRange(), 1e12f);
    EXPECT_EQ(renderer.GetAmbientColor(), 0xFF323232u);
    EXPECT_NE(renderer.GetEffects(), nullptr);

    // Destroying resets what the accessors return to null. The fixture's teardown calls Destroy
    // again afterwards, so a second call has to be harmless.
    renderer.Destroy();
    EXPECT_FALSE(renderer.IsCreated());
    EXPECT_EQ(renderer.GetSunLight(), nullptr);
    EXPECT_EQ(renderer.GetTransformLibrary(), nullptr);
}

TEST_F(RendererTest, FilteringAndMipmappingSettingsChooseTheStageFilters) {
    struct SCase {
        int filtering, mipmapping;
        bool driverMips;
        uint32_t minMag, mip; // 0: never set, left at the device default
        int mipmappingAfter;
    };
    // Filtering 0 gives point sampling, 1 and 2 give linear, and 3 leaves the minifying and
    // magnifying filters unset. Mipmapping switched off, or a driver without it, sets the mip
    // filter to none; the last case shows the driver overruling a setting of 1.
    const SCase cases[] = {
        {0, 1, true, kFilterPoint, kFilterPoint, 1},
        {1, 1, true, kFilterLinear, kFilterPoint, 1},
        {2, 0, true, kFilterLinear, kFilterNone, 0},
        {3, 1, true, 0, 0, 1},
        {3, 0, true, 0, kFilterNone, 0},
        {1, 1, false, kFilterLinear, kFilterNone, 0},
    };
    // The value each stage was given for the state, 0 when it was never set.
    const auto setTo = [this](uint32_t stage, uint32_t state) {
        // Later records overwrite earlier ones, so a state that was set twice counts with its last
        // value.
        uint32_t value = 0;
        for (const SGfx3DRecord& record : device3D->Records())
            if (record.call == EGfx3DCall::SetTextureStageState && record.args[0] == stage &&
                record.args[1] == state)
                value = static_cast<uint32_t>(record.args[2]);
        return value;
    };
    for (const SCase& c : cases) {
        settings.filtering = c.filtering;
        settings.mipmapping = c.mipmapping;
        // Create reads the capabilities, so the change has to come before it.
        backend.Drivers().front().caps.mipMaps = c.driverMips;
        Create();
        for (uint32_t stage = 0; stage < 2; ++stage) {
            EXPECT_EQ(setTo(stage, kTssMinFilter), c.minMag) << c.filtering << " " << stage;
            EXPECT_EQ(setTo(stage, kTssMagFilter), c.minMag) << c.filtering;
            EXPECT_EQ(setTo(stage, kTssMipFilter), c.mip) << c.filtering << c.mipmapping;
        }
        EXPECT_EQ(setTo(2, kTssMinFilter), 0u); // past the simultaneous textures
        // Create writes back to the settings: where the driver has no mipmaps, a setting of 1
        // comes back as 0.
        EXPECT_EQ(settings.mipmapping, c.mipmappingAfter);
        // Each case needs a renderer of its own. The expected zeros hold only if the records
        // looked at are those of the device made for this case.
        renderer.Destroy();
    }
}

TEST_F(RendererTest, FrameTimesCountFromCreate) {
    Create();
    // Create leaves the renderer inactive, so a test that runs frames activates it first.
    renderer.SetActive(true);
    struct SStep {
        uint32_t advance, frameTime, shortest, longest;
    };
    // Traced through: 30 sets both extremes, 0 and 1000 change neither, 20 lowers the shortest,
    // and 999 raises the longest. The frame time itself is reported in every step, including those
    // that the extremes ignore.
    const SStep steps[] = {
        {30, 30, 30, 30},     // the first frame measures from Create
        {0, 0, 30, 30},       // 0 ms never becomes the shortest
        {1000, 1000, 30, 30}, // 1000 ms never the longest
        {20, 20, 20, 30},     {999, 999, 20, 999},
    };
    for (const SStep& step : steps) {
        clock.Advance(step.advance);
        ASSERT_EQ(renderer.BeginScene(), 1);
        ASSERT_EQ(renderer.EndScene(), 1);
        EXPECT_EQ(renderer.GetFrameTime(), step.frameTime) << step.advance;
        EXPECT_EQ(renderer.GetShortestFrame(), step.shortest) << step.advance;
        EXPECT_EQ(renderer.GetLongestFrame(), step.longest) << step.advance;
    }
}

TEST_F(RendererTest, SixteenMillisecondFramesCloseTheWindowAtTheSixtyThird) {
    Create();
    renderer.SetActive(true);
    for (int frame = 1; frame <= 63; ++frame) {
        clock.Advance(16);
        ASSERT_EQ(renderer.BeginScene(), 1);
        renderer.EndScene();
        // The average is worked out once the window holds a full second. 62 frames make 992 ms, so
        // it is still 0; the 63rd brings 1008 ms, and 1008 / 63 = 16.
        EXPECT_EQ(renderer.GetAverageFrame(), frame < 63 ? 0u : 16u) << frame;
    }
    EXPECT_EQ(renderer.GetTotalTime(), 63u * 16);
}

TEST_F(RendererTest, GammaAnswersFalseWhenTheDeviceRefusesTheRamp) {
    Create();
    // Shows first that the display accepts a ramp, so the false below comes from the injected
    // failure.
    EXPECT_TRUE(renderer.SetGamma(0.25f, 0, 0));
    display->FailNext(EGfxCall::SetGammaRamp, 0x80004001u);
    EXPECT_FALSE(renderer.SetGamma(0.5f, 0, 0));
}

TEST_F(RendererTest, AFrameOfScreenDrawsRecordsTheirVerticesStatesAndStatistics) {
    BeginFrame();
    // Inverted rectangles, a line of a single point and a missing texture are refused with 0, and
    // nothing may reach the device.
    EXPECT_EQ(renderer.DrawRect(10, 5, 4, 20, 128, false), 0); // right < left
    EXPECT_EQ(renderer.DrawRect(10, 5, 20, 4, 128, false), 0); // bottom < top
    const SScreenPoint one[] = {{3, 4}};
    EXPECT_EQ(renderer.DrawPolyline(one, 0x123456), 0);
    EXPECT_EQ(renderer.DrawPicture(nullptr, 0, 0, 1), 0);
    EXPECT_TRUE(Draws().empty());

    // With the outline asked for, this one call makes two draws, the fill and then the line around
    // it, so the three calls give four records.
    ASSERT_EQ(renderer.DrawRect(2, 3, 12, 9, 0x80, true), 1);
    const SScreenPoint line[] = {{1, 1}, {5, 1}, {5, 7}, {9, 9}};
    ASSERT_EQ(renderer.DrawPolyline(line, 0x00123456), 1);
    STLVertex triangle[3] = {{1, 1, 0.5f, 1, 0xFFFFFFFF, 0xFF000000, 0, 0},
                             {9, 1, 0.5f, 1, 0xFFFFFFFF, 0xFF000000, 1, 0},
                             {1, 9, 0.5f, 1, 0xFFFFFFFF, 0xFF000000, 0, 1}};
    const uint16_t indices[] = {0, 1, 2};
    ASSERT_EQ(renderer.DrawTriangles(triangle, indices), 1);

    const std::vector<const SGfx3DRecord*> draws = Draws();
    ASSERT_EQ(draws.size(), 4u);
    // The fill, inset by one pixel for the outline: black at the alpha, two triangles.
    EXPECT_EQ(draws[0]->args[0], static_cast<int64_t>(EPrimitive::TriangleList));
    EXPECT_EQ(draws[0]->args[1], kFvfColoured);
    EXPECT_EQ(draws[0]->indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    const auto fill = VerticesOf<SColouredVertex>(*draws[0]);
    ASSERT_EQ(fill.size(), 4u);
    // The corners run top left, bottom left, bottom right, top right. With y growing downwards
    // that is anticlockwise, the winding which the clockwise culling set by Create keeps.
    const float corners[4][2] = {{3, 4}, {3, 8}, {11, 8}, {11, 4}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(fill[k].x, corners[k][0]);
        EXPECT_EQ(fill[k].y, corners[k][1]);
        // The alpha 0x80 sits in the top byte and the colour below it is black.
        EXPECT_EQ(fill[k].diffuse, 0x80000000u);
        EXPECT_EQ(fill[k].specular, 0xFF000000u);
    }
    EXPECT_EQ(RenderStateOf(*draws[0], kRsZBias), 0u);
    // The white outline: five corners closing the exact rectangle, flat, untextured, biased.
    EXPECT_EQ(draws[1]->args[0], static_cast<int64_t>(EPrimitive::LineStrip));
    const auto frame = VerticesOf<SColouredVertex>(*draws[1]);
    ASSERT_EQ(frame.size(), 5u);
    EXPECT_EQ(frame[0].x, 2);
    EXPECT_EQ(frame[2].y, 9);
    EXPECT_EQ(frame[4].x, frame[0].x);
    EXPECT_EQ(frame[4].y, frame[0].y);
    EXPECT_EQ(frame[1].diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(RenderStateOf(*draws[1], kRsShadeMode), kShadeFlat);
    // The outline gets a depth bias of 1 against the fill's 0, so that it wins where the two lie
    // at the same depth.
    EXPECT_EQ(RenderStateOf(*draws[1], kRsZBias), 1u);
    EXPECT_EQ(StageStateOf(*draws[1], 0, kTssColorOp), kTopDisable);
    // The polyline: opaque, untextured; states come back afterwards.
    const auto polyline = VerticesOf<SColouredVertex>(*draws[2]);
    ASSERT_EQ(polyline.size(), 4u);
    EXPECT_EQ(polyline[3].x, 9);
    EXPECT_EQ(polyline[0].diffuse, 0xFF123456u);
    EXPECT_EQ(StageStateOf(*draws[2], 0, kTssAlphaOp), kTopDisable);
    // The next draw after the polyline is used to show that flat shading and the disabled texture
    // stage did not leak into it.
    EXPECT_EQ(RenderStateOf(*draws[3], kRsShadeMode), kShadeGouraud);
    EXPECT_EQ(StageStateOf(*draws[3], 0, kTssColorOp), kTopModulate);
    EXPECT_EQ(draws[3]->args[1], kFvfTextured);
    EXPECT_EQ(device3D->RenderState(kRsZBias), 0u);

    const SFrameStatistics& statistics = Device().GetStatistics();
    EXPECT_EQ(statistics.vertices, 4u + 5 + 4 + 3);
    // A line strip adds 1 however many points it has, so the sum is 2 for the fill, 1 for the
    // outline, 1 for the polyline and 1 for the triangle.
    EXPECT_EQ(statistics.triangles, 2u + 1 + 1 + 1);
    EXPECT_EQ(statistics.drawCalls, 4u);
    // Ending the scene posts the frame's totals to the panel as text.
    renderer.EndScene();
    EXPECT_EQ(*GetStatisticsPanel().GetValue("num verts"), "16");
    EXPECT_EQ(*GetStatisticsPanel().GetValue("num trias"), "5");
}

TEST_F(RendererTest, ViewOfZeroFieldKeepsTheCamerasAndTakesTheRectanglesAspect) {
    Create();
    const CCamera& camera = GetCamera();
    struct SCase {
        float field, expected;
    };
    const SCase cases[] = {{0.0f, camera.GetFieldOfView()}, {1.2f, 1.2f}};
    for (const SCase& c : cases) {
        // The rectangle is given by its edges, so it is 110 − 10 = 100 wide and 70 − 20 = 50 high,
        // an aspect of 2. A field of 0 means the camera's own is kept.
        renderer.SetView({10, 20, 110, 70}, c.field);
        CMatrix4 projection;
        CTransformLibrary::MakeProjection(projection, c.expected, 2.0f, camera.GetNearClip(),
                                          camera.GetFarClip());
        EXPECT_TRUE(SameMatrix(*Library().GetTop(6), projection)) << c.field;
        // The view replaces the projection on the stack instead of piling up, so the depth is
        // still 1 after the second round.
        EXPECT_EQ(Library().GetDepth(6), 1u);
        EXPECT_EQ(Library().GetPipeline().GetViewportWidth(), 100);
        EXPECT_EQ(Library().GetPipeline().GetViewportHeight(), 50);
    }
}

TEST_F(RendererTest, RefusedBlendAndFogStatesAreFatal) {
    Create();
    EXPECT_EQ(renderer.SetBlendMode(kBlendSrcAlpha, kBlendOne), 1);
    EXPECT_EQ(device3D->RenderState(kRsDestBlend), kBlendOne);
    EXPECT_EXIT(
        {
            device3D->FailNext(EGfx3DCall::SetRenderState, 0x80004005u);
            renderer.SetBlendMode(kBlendSrcAlpha, kBlendOne);
        },
        testing::ExitedWithCode(255), "Can't set source alpha blend mode");
    // The answers are used up in order: the 0 lets the source blend state through, and the failure
    // then meets the destination state.
    EXPECT_EXIT(
        {
            device3D->FailNext(EGfx3DCall::SetRenderState, 0);
            device3D->FailNext(EGfx3DCall::SetRenderState, 0x80004005u);
            renderer.SetBlendMode(kBlendSrcAlpha, kBlendOne);
        },
        testing::ExitedWithCode(255), "Can't set destination alpha blend mode");
    // The message carries the refused colour in upper-case hexadecimal.
    EXPECT_EXIT(
        {
            device3D->FailNext(EGfx3DCall::SetRenderState, 0x80004005u);
            renderer.SetFogColor(0xABC);
        },
        testing::ExitedWithCode(255), "Can't set fog color 0xABC");
}

TEST_F(RendererTextureTest, TextureRefsShareTheManagersTexturesAndLoadOnlyWhatIsNotLoaded) {
    MakeManager();
    CTexture* held = textures->GetTexture(7, "stone");
    ASSERT_NE(held, nullptr);
    // A second holder keeps the texture alive after the reference moves on, so its count can still
    // be read: 2 with both holding it, 1 once the reference has taken another.
    CObjectRef owner(held);
    ref.Assign(7, "stone");
    EXPECT_EQ(ref.Get(), held);
    EXPECT_EQ(held->GetRefCount(), 2);
    ref.Assign(7, "moss"); // the earlier texture goes first
    EXPECT_EQ(held->GetRefCount(), 1);
    ASSERT_NE(ref.Get(), nullptr);
    EXPECT_EQ(ref.Get()->GetTextureName(), "moss");

    // Loaded: 1 without the manager; not loaded and nothing to load it from: 0.
    ref.Get()->SetFlags(ref.Get()->GetFlags() | CTexture::kFlagLoaded);
    // Texture references reach the manager through the global visualizator, not through the
    // fixture's renderer, so it is the global one that loses it here.
    GetVisualizator()->SetManagers(nullptr, nullptr);
    EXPECT_EQ(ref.FinalLoad(), 1);
    ref.Get()->SetFlags(ref.Get()->GetFlags() & ~CTexture::kFlagLoaded);
    EXPECT_EQ(ref.FinalLoad(), 0);
    // A reference without a texture cannot be loaded at all, and asking for it ends the program.
    CTextureRef empty;
    EXPECT_EXIT(empty.FinalLoad(), testing::ExitedWithCode(255), "Final loading data to NULL texture!");
}

// A texture an effect, print or sky names that cannot be loaded is told on standard error
// once by name, however often it is asked for; without a manager nothing is told.
TEST_F(RendererTextureTest, ATextureRefThatCannotBeLoadedIsToldOnce) {
    MakeManager();
    // A name of its own in each run: what was told once stays told for the whole process.
    static int runs = 0;
    const std::string name = "NoSuchEffectTexture" + std::to_string(++runs);
    ref.Assign(7, name);
    ASSERT_NE(ref.Get(), nullptr);
    CWarningCapture warnings;
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(ref.FinalLoad(), 0);
    const std::string& told = warnings.Text();
    const std::string line = "The texture \"" + name + "\" cannot be loaded";
    // Looks for the line once, then again from one character further on; the second search has to
    // find nothing.
    const size_t first = told.find(line);
    EXPECT_NE(first, std::string::npos) << told;
    EXPECT_EQ(told.find(line, first + 1), std::string::npos) << "told once: " << told;

    CTextureRef other;
    // A name not told before, so the silence below comes from the missing manager and not from an
    // earlier warning.
    other.Assign(7, name + "b");
    GetVisualizator()->SetManagers(nullptr, nullptr);
    CWarningCapture quiet;
    EXPECT_EQ(other.FinalLoad(), 0);
    EXPECT_EQ(quiet.Text(), "");
}

TEST_F(RendererTextureTest, PictureIsAStripOfTheTexturesSizeTimesTheScale) {
    MakeManager();
    CTexture* texture = textures->CreateBlankTexture(16, 8, CTextureManager::kKindBlank565);
    ASSERT_NE(texture, nullptr);
    renderer.SetActive(true);
    ASSERT_EQ(renderer.BeginScene(), 1);
    // Cleared after the scene has begun, so that the only draw found is the picture's.
    device3D->ClearRecords();
    ASSERT_EQ(renderer.DrawPicture(texture, 4, 6, 0.5f), 1);
    const std::vector<const SGfx3DRecord*> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->args[0], static_cast<int64_t>(EPrimitive::TriangleStrip));
    const auto quad = VerticesOf<STLVertex>(*draws[0]);
    ASSERT_EQ(quad.size(), 4u);
    // Position and texture coordinates in strip order: top left, bottom left, top right, bottom
    // right. At a scale of 0.5 the 16 × 8 texture covers 8 × 4 pixels, from (4, 6) to (12, 10).
    const float expected[4][4] = {{4, 6, 0, 0}, {4, 10, 0, 1}, {12, 6, 1, 0}, {12, 10, 1, 1}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(quad[k].x, expected[k][0]);
        EXPECT_EQ(quad[k].y, expected[k][1]);
        EXPECT_EQ(quad[k].u, expected[k][2]);
        EXPECT_EQ(quad[k].v, expected[k][3]);
        EXPECT_FLOAT_EQ(quad[k].z, 0.9f);
    }
    EXPECT_EQ(device3D->StageTexture(0), texture->GetSurface()->GetSurfacePtr());
    EXPECT_EQ(Device().GetStatistics().textureSwitches, 1u);
    // A triangle strip counts as 1 in the statistics, as line strips do.
    EXPECT_EQ(Device().GetStatistics().triangles, 1u);
    renderer.EndScene();
}

TEST_F(RendererTest, FiguresGoToTheirDrawersUnlessHidden) {
    Create();
    CNotingDrawer drawer;
    CFigure figure;
    figure.SetClientPart(&drawer);
    SRect rect;
    // The results 9 and 7 come from the drawer, which shows that the first call took the lit
    // method, the second the plain one, and that the renderer passes their answers on.
    EXPECT_EQ(renderer.DrawFigure(&figure, {}, nullptr, 128, &rect, nullptr, nullptr), 9);
    EXPECT_EQ(renderer.DrawFigureBounded(&figure, nullptr, nullptr, nullptr, 64, &rect), 7);
    ASSERT_EQ(drawer.calls.size(), 2u);
    EXPECT_EQ(drawer.calls[0].kind, "lit");
    EXPECT_EQ(drawer.calls[0].device, renderer.GetDevice());
    EXPECT_EQ(drawer.calls[1].alpha, 64);
    EXPECT_EQ(drawer.calls[1].rect, &rect);
    // A hidden figure answers 1, the same as success, without its drawer being called, so the
    // count of calls stays at 2.
    figure.SetFlags(figure.GetFlags() | CFigure::kFlagHidden);
    EXPECT_EQ(renderer.DrawFigure(&figure, {}, nullptr, 128, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(renderer.DrawFigureBounded(&figure, nullptr, nullptr, nullptr, 64, nullptr), 1);
    EXPECT_EQ(drawer.calls.size(), 2u);
    // The drawer is a local object, so the figure is detached from it before both go out of scope.
    figure.SetClientPart(nullptr);
}

TEST_F(RendererTest, RestoringSurfacesNeedsADevice) {
    // Before Create there is no device to restore, and the answer is false instead of a failure
    // that ends the program.
    EXPECT_FALSE(renderer.RestoreSurfaces());
    Create();
    display->ClearRecords();
    EXPECT_TRUE(renderer.RestoreSurfaces()); // no texture manager: nothing to reload
    EXPECT_EQ(display->CountCalls(EGfxCall::RestoreAllSurfaces), 1u);
}

TEST_F(RendererTextureTest, TextureSlotsFindTheirTextureByNameAndHoldIt) {
    MakeManager();
    CTexture* texture = textures->CreateBlankTexture(8, 8, CTextureManager::kKindBlank565);
    ASSERT_NE(texture, nullptr);
    texture->SetName("print");
    struct SCase {
        const char* name;
        bool bound;
    };
    const SCase cases[] = {{"print", true}, {"", false}, {"missing", false}};
    for (const SCase& c : cases) {
        STextureSlot slot{c.name, {}};
        // Binding answers 1 even when no texture is found. The two misses come after a hit on the
        // same stage, so a null surface shows that the stage was cleared and not just left as it
        // was.
        EXPECT_EQ(Device().BindStageTextureSlot(2, slot), 1);
        EXPECT_EQ(Device().GetStageSurface(2), c.bound ? texture->GetSurface() : nullptr) << c.name;
        EXPECT_EQ(slot.texture.Get(), c.bound ? texture : nullptr) << c.name;
    }
    // A held texture binds without a look-up.
    STextureSlot held{"other name", {}};
    held.texture.Assign(texture);
    EXPECT_EQ(Device().BindStageTextureSlot(2, held), 1);
    EXPECT_EQ(Device().GetStageSurface(2), texture->GetSurface());
    // Empties the stage while the texture still exists, since the teardown frees the texture
    // manager before it destroys the renderer.
    Device().BindStageTexture(2, nullptr);
}

TEST_F(RendererTest, ASceneLeftOpenIsEndedAndBegunAgain) {
    Create();
    renderer.SetActive(true);
    // Opened on the device directly, so the renderer does not know of it. Its own first begin is
    // then refused; it ends the open scene and begins again, which makes two begins and one end in
    // the records.
    ASSERT_EQ(device3D->BeginScene(), kGfxOk); // a scene someone left open
    device3D->ClearRecords();
    ASSERT_EQ(renderer.BeginScene(), 1);
    EXPECT_TRUE(device3D->InScene());
    EXPECT_EQ(device3D->CountCalls(EGfx3DCall::BeginScene), 2u);
    EXPECT_EQ(device3D->CountCalls(EGfx3DCall::EndScene), 1u);
    // Ending answers "end failed" harmlessly; anything else is fatal, as is a refused begin.
    device3D->FailNext(EGfx3DCall::EndScene, kGfxErrSceneEndFailed);
    EXPECT_EQ(renderer.EndScene(), 1);
    EXPECT_EXIT(
        {
            device3D->FailNext(EGfx3DCall::BeginScene, 0x80004005u);
            renderer.BeginScene();
        },
        testing::ExitedWithCode(255), "Can't begin scene");
    EXPECT_EXIT(
        {
            device3D->FailNext(EGfx3DCall::EndScene, 0x80004005u);
            renderer.EndScene();
        },
        testing::ExitedWithCode(255), "Can't end scene");
}
