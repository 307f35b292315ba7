// Window tests: the OpenGL device on a virtual X display with Mesa's software
// rasteriser. Each frame is read back from the window and checked at sample pixels.
#include "platform/GlDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/IsaacRandom.h"
#include "platform/Files.h"
#include "platform/GlDevice3D.h"
#include "platform/PixelPacking.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "render/Dib.h"
#include "render/GraphicsProcessor.h"
#include "render/NoiseTexture.h"
#include "support/GlWindowDevice.h"
#include "support/TempDir.h"

using namespace platform;

namespace {

constexpr uint32_t kWidth = CGlWindowDevice::kWidth;
constexpr uint32_t kHeight = CGlWindowDevice::kHeight;
// Red, green and blue are 0x20, 0x30 and 0x40, all different, so a background read back with
// swapped channels would not match. The clears and the expected values both use it.
constexpr uint32_t kBackground = 0xFF203040u;

// Draw passes this struct to the device as raw bytes under kFvfTextured, so field order and size
// are part of the contract: four floats, two packed colours and two floats, 32 bytes with no
// padding. Adding or moving a field shifts what the device reads for each vertex.
struct SStripVertex {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u, v;
};

// A rectangle as a strip: top-left, top-right, bottom-left, bottom-right.
std::vector<SStripVertex> Quad(float left, float top, float right, float bottom, uint32_t diffuse,
                               uint32_t specular = 0xFF000000u, float z = 0.5f) {
    // The corner order makes the strip's two triangles share the diagonal from top-right to
    // bottom-left. Texture coordinates run from 0 to 1 across the rectangle whatever its size, and
    // rhw 1 goes with positions given in window pixels. The default specular has alpha 255, so a
    // quad drawn with fog enabled keeps its own colour unless the caller passes a lower alpha.
    return {{left, top, z, 1, diffuse, specular, 0, 0},
            {right, top, z, 1, diffuse, specular, 1, 0},
            {left, bottom, z, 1, diffuse, specular, 0, 1},
            {right, bottom, z, 1, diffuse, specular, 1, 1}};
}

// GoogleTest builds a new fixture for each test, so render states set in one test do not carry
// into the next. SetUp leaves a scene open, and the test body has to end it.
class GlDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(setup.Start(&error)) << error;
        gl = setup.gl;
        render = setup.render;
        d3d = setup.device3D.get();
        // Culling and depth testing start off, so a later quad covers an earlier one regardless of
        // winding or z. A test that needs either switches it on itself.
        d3d->SetRenderState(kRsCullMode, kCullNone);
        d3d->SetRenderState(kRsZEnable, 0);
        // Depth is cleared to 1.0, so geometry at the default z of 0.5 passes a less-than test on
        // its first draw.
        ASSERT_EQ(d3d->Clear({}, kClearTarget | kClearZBuffer | kClearStencil, kBackground, 1.0f, 0), kGfxOk);
        ASSERT_EQ(d3d->BeginScene(), kGfxOk);
    }

    GfxSurfacePtr Texture(EPixelFormat format, uint32_t width, uint32_t height,
                          const std::vector<uint32_t>& packed) {
        GfxSurfacePtr texture = setup.Texture(format, width, height, packed);
        // ASSERT_TRUE needs a function returning void, so a failed creation is only recorded here
        // and the null pointer still goes back to the caller.
        EXPECT_TRUE(texture);
        return texture;
    }

    // A failed ASSERT in here returns from Draw alone. The calling test is marked as failed but
    // carries on with its next statement.
    void Draw(const std::vector<SStripVertex>& vertices, EPrimitive type = EPrimitive::TriangleStrip) {
        const auto bytes = std::as_bytes(std::span(vertices));
        ASSERT_EQ(d3d->DrawPrimitive(type, kFvfTextured,
                                     {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                     static_cast<uint32_t>(vertices.size()), 0),
                  kGfxOk);
    }

    // The right and bottom edges are exclusive, so this rectangle holds exactly one pixel. An
    // empty result makes at(0) throw instead of yielding a made-up colour.
    uint32_t Pixel(int32_t x, int32_t y) { return gl->ReadBackBuffer({x, y, x + 1, y + 1}).at(0); }

    // Compares blue, green and red, the low three bytes, and ignores alpha. The tolerance applies
    // to each channel separately and absorbs rounding in blending and format conversion.
    static void ExpectNear(uint32_t actual, uint32_t expected, const char* what, int tolerance = 3) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = static_cast<int>((actual >> shift) & 0xFF);
            const int e = static_cast<int>((expected >> shift) & 0xFF);
            EXPECT_LE(std::abs(a - e), tolerance)
                << what << std::hex << ": got 0x" << actual << ", expected 0x" << expected;
        }
    }

    // Members are destroyed in reverse order, so render lets go of its surface before setup is
    // torn down. The raw pointer d3d comes from an object setup holds and must not outlive it.
    CGlWindowDevice setup;
    CGlGfxDevice* gl = nullptr;
    GfxSurfacePtr render;
    IGfxDevice3D* d3d = nullptr;
};

TEST_F(GlDeviceTest, OneFrameOfStatesFormatsAndPrimitives) {
    // Half-transparent black over white.
    Draw(Quad(0, 0, 40, 40, 0xFFFFFFFFu));
    d3d->SetRenderState(kRsAlphaBlendEnable, 1);
    d3d->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
    d3d->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
    // Alpha 0x80 is 128, so white keeps 255 * (255 - 128) / 255 = 127, the 0x7F expected at (10,
    // 20). The quad covers only the left half, leaving plain white at (30, 20).
    Draw(Quad(0, 0, 20, 40, 0x80000000u));
    d3d->SetRenderState(kRsAlphaBlendEnable, 0);

    // A 2 x 2 565 picture, one texel per 20 pixels.
    GfxSurfacePtr picture = Texture(EPixelFormat::R5G6B5, 2, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF});
    d3d->SetTexture(0, picture);
    // Sampling at x 60 and 80 gives u = 10/40 = 0.25 and 30/40 = 0.75, the centres of the two
    // texel columns; y 10 and 30 do the same for the rows.
    Draw(Quad(50, 0, 90, 40, 0xFFFFFFFFu));

    // 4444 with alpha test greater than 200: alpha 0xF passes, 0xB (187) does not.
    GfxSurfacePtr keyed = Texture(EPixelFormat::A4R4G4B4, 2, 1, {0xFF00, 0xB0F0});
    d3d->SetTexture(0, keyed);
    d3d->SetRenderState(kRsAlphaTestEnable, 1);
    d3d->SetRenderState(kRsAlphaFunc, kCmpGreater);
    d3d->SetRenderState(kRsAlphaRef, 200);
    Draw(Quad(100, 0, 140, 20, 0xFFFFFFFFu));
    d3d->SetRenderState(kRsAlphaTestEnable, 0);

    // Two stages recorded as an effect's state block: the first selects its texture,
    // the second modulates by its own.
    GfxSurfacePtr orange = Texture(EPixelFormat::A8R8G8B8, 1, 1, {0xFFFF8040u});
    GfxSurfacePtr grey = Texture(EPixelFormat::A8R8G8B8, 1, 1, {0xFF808080u});
    ASSERT_EQ(d3d->BeginStateBlock(), kGfxOk);
    d3d->SetTextureStageState(0, kTssColorOp, kTopSelectArg1);
    d3d->SetTextureStageState(1, kTssColorOp, kTopModulate);
    d3d->SetTextureStageState(1, kTssColorArg1, kTaTexture);
    d3d->SetTextureStageState(1, kTssColorArg2, kTaCurrent);
    // The vertex carries a single pair of texture coordinates, so the second stage has to share
    // set 0 with the first.
    d3d->SetTextureStageState(1, kTssTexCoordIndex, 0);
    uint32_t effect = 0;
    ASSERT_EQ(d3d->EndStateBlock(effect), kGfxOk);
    // The textures are bound after recording has ended, so the block holds only stage states and
    // works with whatever textures are bound when it is applied.
    d3d->SetTexture(0, orange);
    d3d->SetTexture(1, grey);
    ASSERT_EQ(d3d->ApplyStateBlock(effect), kGfxOk);
    // Orange times grey, per channel: 255 * 128 / 255 = 128, 128 * 128 / 255 = 64 and 64 * 128 /
    // 255 = 32, which gives the expected 0x804020.
    Draw(Quad(150, 0, 190, 20, 0xFFFFFFFFu));
    // A disabled second stage ends the chain.
    d3d->SetTextureStageState(1, kTssColorOp, kTopDisable);
    Draw(Quad(150, 20, 190, 40, 0xFFFFFFFFu));
    d3d->SetTexture(1, nullptr);
    d3d->SetTexture(0, nullptr);
    // The applied block left stage 0 on select-first-argument. Modulate is put back so that the
    // untextured quads below are not drawn with the effect's setting.
    d3d->SetTextureStageState(0, kTssColorOp, kTopModulate);

    // Fog factor 0 (specular alpha 0) gives the fog colour; 255 leaves the colour.
    d3d->SetRenderState(kRsFogEnable, 1);
    d3d->SetRenderState(kRsFogColor, 0xFF00FF00u);
    Draw(Quad(200, 0, 240, 20, 0xFFFF0000u, 0x00000000u));
    Draw(Quad(200, 20, 240, 40, 0xFFFF0000u, 0xFF000000u));
    d3d->SetRenderState(kRsFogEnable, 0);

    // Specular added when state 29 is on, ignored when off.
    d3d->SetRenderState(kRsSpecularEnable, 1);
    // The sum is taken per channel: diffuse 0x400000 plus specular 0x003000 is 0x403000. With the
    // state off, the second quad stays at 0x400000.
    Draw(Quad(250, 0, 290, 20, 0xFF400000u, 0xFF003000u));
    d3d->SetRenderState(kRsSpecularEnable, 0);
    Draw(Quad(250, 20, 290, 40, 0xFF400000u, 0xFF003000u));

    // A z-biased line over a coplanar quad passes a strict depth test; unbiased it does not.
    d3d->SetRenderState(kRsZEnable, 1);
    d3d->SetRenderState(kRsZFunc, kCmpLess);
    // This quad writes depth 0.5 over the cleared 1.0. The lines that follow also lie at 0.5, and
    // 0.5 is not less than 0.5, so only the bias can bring one of them through.
    Draw(Quad(300, 0, 340, 40, 0xFF0000FFu));
    d3d->SetRenderState(kRsZBias, 2);
    Draw({{300, 10, 0.5f, 1, 0xFFFFFF00u, 0xFF000000u, 0, 0},
          {340, 10, 0.5f, 1, 0xFFFFFF00u, 0xFF000000u, 0, 0}},
         EPrimitive::LineStrip);
    d3d->SetRenderState(kRsZBias, 0);
    Draw({{300, 30, 0.5f, 1, 0xFFFFFF00u, 0xFF000000u, 0, 0},
          {340, 30, 0.5f, 1, 0xFFFFFF00u, 0xFF000000u, 0, 0}},
         EPrimitive::LineStrip);
    d3d->SetRenderState(kRsZEnable, 0);

    // Clockwise culling: (0,0) (20,0) (0,20) runs clockwise on the screen.
    d3d->SetRenderState(kRsCullMode, kCullClockwise);
    Draw({{350, 0, 0.5f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0},
          {370, 0, 0.5f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0},
          {350, 20, 0.5f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0}},
         EPrimitive::TriangleList);
    // The same shape as the triangle before it, moved right by 30 with its last two vertices
    // swapped, which reverses the winding. The samples at (354, 4) and (384, 4) lie 4 pixels in
    // from each right-angled corner, well inside the 20-pixel legs.
    Draw({{380, 0, 0.5f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0},
          {380, 20, 0.5f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0},
          {400, 0, 0.5f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0}},
         EPrimitive::TriangleList);
    d3d->SetRenderState(kRsCullMode, kCullNone);

    // A polyline at x = 10 lights column 10.
    Draw({{10, 100, 0.5f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0},
          {10, 150, 0.5f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 0}},
         EPrimitive::LineStrip);
    ASSERT_EQ(d3d->EndScene(), kGfxOk);

    ExpectNear(Pixel(700, 500), kBackground, "background");
    ExpectNear(Pixel(10, 20), 0xFF7F7F7Fu, "half black over white");
    ExpectNear(Pixel(30, 20), 0xFFFFFFFFu, "white");
    ExpectNear(Pixel(60, 10), 0xFFFF0000u, "565 red");
    ExpectNear(Pixel(80, 10), 0xFF00FF00u, "565 green");
    ExpectNear(Pixel(60, 30), 0xFF0000FFu, "565 blue");
    ExpectNear(Pixel(80, 30), 0xFFFFFFFFu, "565 white");
    ExpectNear(Pixel(110, 10), 0xFFFF0000u, "4444 texel that passes the alpha test");
    ExpectNear(Pixel(130, 10), kBackground, "4444 texel the alpha test drops");
    ExpectNear(Pixel(170, 10), 0xFF804020u, "two-stage modulate");
    ExpectNear(Pixel(170, 30), 0xFFFF8040u, "chain ended by a disabled stage");
    ExpectNear(Pixel(220, 10), 0xFF00FF00u, "fog factor 0");
    ExpectNear(Pixel(220, 30), 0xFFFF0000u, "fog factor 1");
    ExpectNear(Pixel(270, 10), 0xFF403000u, "specular added");
    ExpectNear(Pixel(270, 30), 0xFF400000u, "specular off");
    ExpectNear(Pixel(320, 10), 0xFFFFFF00u, "biased line");
    ExpectNear(Pixel(320, 30), 0xFF0000FFu, "unbiased line behind the quad");
    ExpectNear(Pixel(354, 4), kBackground, "clockwise triangle culled");
    ExpectNear(Pixel(384, 4), 0xFFFFFFFFu, "counter-clockwise triangle drawn");
    ExpectNear(Pixel(10, 120), 0xFFFFFFFFu, "column 10");
    // The neighbours on both sides are checked too, so a line that is two pixels wide or shifted
    // by one column fails.
    ExpectNear(Pixel(9, 120), kBackground, "column 9");
    ExpectNear(Pixel(11, 120), kBackground, "column 11");

    // The frame read back through a lock of the render surface, written as a screenshot.
    SLockedRect locked;
    ASSERT_EQ(gl->Lock(*render, nullptr, kLockReadOnly, locked), kGfxOk);
    const SPixelFormatInfo format = DescribePixelFormat(render->Format());
    // (60, 10) is the red texel of the 565 picture. The mask keeps alpha and the top three bits of
    // each colour channel, so the check holds even if the render surface stores few bits per
    // channel.
    EXPECT_EQ(UnpackArgb(format, render->GetPixel(60, 10)) & 0xFFE0E0E0u, 0xFFE00000u);
    ASSERT_EQ(gl->Unlock(*render), kGfxOk);
    CTempDir folder;
    const std::string path = (folder / "shot.bmp").string();
    {
        // The inner block ends the file object's lifetime before the path is read back below.
        CFile file;
        ASSERT_TRUE(file.Open(path, EFileMode::Create));
        std::unique_ptr<CDib> dib = CDib::CreateFromWholeSurface(*render);
        ASSERT_TRUE(dib);
        EXPECT_EQ(dib->Write(file), 1);
    }
    const std::string bytes = ReadFileBytes(path);
    // Two bytes per pixel is the least a 16-bit picture needs, and the headers make the file
    // strictly larger.
    ASSERT_GT(bytes.size(), size_t{kWidth} * kHeight * 2);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
}

TEST_F(GlDeviceTest, Dxt1ThroughS3tcMatchesItsDecodedUpload) {
    if (!gl->HasS3tc()) GTEST_SKIP() << "the GL driver offers no S3TC";
    // One 4 x 4 block in four-colour mode (red above blue), every index used.
    const std::vector<uint8_t> block = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x1B, 0x4E, 0xB1};
    SSurfaceDesc desc;
    desc.fields = kDescCaps | kDescWidth | kDescHeight | kDescPixelFormat;
    desc.width = desc.height = 4;
    desc.caps = kCapsTexture;
    desc.pixelFormat = DescribePixelFormat(EPixelFormat::DXT1);
    GfxSurfacePtr compressed;
    ASSERT_EQ(gl->CreateSurface(desc, compressed), kGfxOk);
    // A 4 x 4 DXT1 picture is a single block of 8 bytes. The first four hold the end colours,
    // little-endian: 0xF800 red, then 0x001F blue. The other four hold one row each, two bits per
    // texel from the lowest bits up: 0xE4 gives indices 0, 1, 2, 3 and 0x1B gives 3, 2, 1, 0.
    std::memcpy(compressed->Bits().data(), block.data(), block.size());
    std::vector<uint16_t> decoded(16);
    ASSERT_TRUE(GetGraphicsProcessor().DecodeDXT(decoded, block, kDecodeDxt1To565, 4, 4));
    GfxSurfacePtr plain =
        Texture(EPixelFormat::R5G6B5, 4, 4, std::vector<uint32_t>(decoded.begin(), decoded.end()));

    d3d->SetTexture(0, compressed);
    Draw(Quad(0, 0, 40, 40, 0xFFFFFFFFu));
    d3d->SetTexture(0, plain);
    // The decoded copy is drawn at the same size 100 pixels to the right, so each sample has its
    // partner at x + 100. A texel covers 10 pixels, and samples at 5, 15, 25 and 35 hit the texel
    // centres.
    Draw(Quad(100, 0, 140, 40, 0xFFFFFFFFu));
    d3d->EndScene();
    // The two end colours match exactly; the two between them went through 565 in the
    // decoded upload, a step of up to 4 per channel.
    for (int y = 5; y < 40; y += 10)
        for (int x = 5; x < 40; x += 10) ExpectNear(Pixel(x, y), Pixel(100 + x, y), "DXT1 texel", 5);
    // The loop only compares the two pictures with each other, so two equally wrong ones would
    // pass it. The first texel has index 0 and must be pure red.
    ExpectNear(Pixel(5, 5), 0xFFFF0000u, "first end colour");
}

TEST_F(GlDeviceTest, NoiseFramesWrittenThroughALockReachTheWindow) {
    CIsaacRandom random;
    std::array<uint32_t, CIsaacRandom::kSize> material{};
    // Fixed seed material gives the generator the same start on every run, so a failure can be
    // repeated.
    for (uint32_t i = 0; i < material.size(); ++i) material[i] = i * 7919u + 3;
    random.SeedWithResults(material);
    CNoiseTexture noise(256, &random);
    noise.SetAlphaRamp(60, 240, 2.0f);
    noise.Init();
    GfxSurfacePtr texture = Texture(EPixelFormat::A4R4G4B4, 256, 256, {});
    d3d->SetTexture(0, texture);
    d3d->SetRenderState(kRsAlphaBlendEnable, 1);
    d3d->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
    d3d->SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
    const SPixelFormatInfo format = DescribePixelFormat(EPixelFormat::A4R4G4B4);
    for (int frame = 0; frame < 2; ++frame) {
        // The second frame is written after the texture was drawn once: it must be uploaded anew.
        SLockedRect locked;
        ASSERT_EQ(gl->Lock(*texture, nullptr, kLockWriteOnly, locked), kGfxOk);
        // The lock reports its size and pitch in bytes while the noise writes 16-bit texels, so
        // both are halved. Passing the pitch keeps rows aligned even where it is larger than the
        // width.
        noise.Update({reinterpret_cast<uint16_t*>(locked.bits.data()), locked.bits.size() / 2}, 1.5f,
                     static_cast<uint32_t>(locked.pitch / 2));
        ASSERT_EQ(gl->Unlock(*texture), kGfxOk);
        // Without this clear the second frame would blend over the first, and the expected values,
        // which mix with kBackground, would no longer hold.
        ASSERT_EQ(d3d->Clear({}, kClearTarget, kBackground, 1.0f, 0), kGfxOk);
        // Half a pixel up and left puts texel centres on pixel centres.
        Draw(Quad(-0.5f, -0.5f, 255.5f, 255.5f, 0xFFFFFFFFu));
        size_t checked = 0;
        for (uint32_t y = 3; y < 256; y += 37)
            for (uint32_t x = 5; x < 256; x += 41) {
                const uint32_t texel = UnpackArgb(format, texture->GetPixel(x, y));
                const uint32_t alpha = texel >> 24;
                uint32_t expected = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    const uint32_t under = (kBackground >> shift) & 0xFF;
                    // Repeats the source-alpha blend on the CPU for white texels. With alpha 0x88
                    // (136) over the background's red of 32, the result is (255 * 136 + 32 * 119)
                    // / 255 = 150.
                    expected |= ((255 * alpha + under * (255 - alpha)) / 255) << shift;
                }
                ExpectNear(Pixel(static_cast<int32_t>(x), static_cast<int32_t>(y)), expected, "noise pixel");
                ++checked;
            }
        // The steps give 7 rows and 7 columns, 49 samples. The check guards against a changed step
        // or size that would leave the loops nearly empty and the test passing without proof.
        EXPECT_GT(checked, 30u);
    }
    d3d->EndScene();
}

TEST_F(GlDeviceTest, GammaAndRestoredSurfaces) {
    SGammaRamp ramp;
    // The largest entry is 255 * 200 = 51000, which fits in 16 bits, so the cast loses nothing and
    // the ramp can be compared exactly after reading it back.
    for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<uint16_t>(i * 200);
    const uint32_t result = gl->SetGammaRamp(ramp, 0);
    // Either outcome is accepted, depending on the display: a ramp that was taken must read back
    // unchanged, and a refusal must come with the unsupported code.
    if (result == kGfxOk) {
        SGammaRamp back;
        ASSERT_EQ(gl->GetGammaRamp(back), kGfxOk);
        EXPECT_EQ(back, ramp);
    } else {
        EXPECT_EQ(result, kGfxErrUnsupported); // the renderer's SetGamma answers false
    }
    SGfxDriverCaps caps;
    ASSERT_EQ(gl->GetCaps(caps), kGfxOk);
    EXPECT_FALSE(caps.calibrateGamma);

    GfxSurfacePtr first = Texture(EPixelFormat::R5G6B5, 2, 2, {0xF800, 0xF800, 0xF800, 0xF800});
    GfxSurfacePtr second = Texture(EPixelFormat::R5G6B5, 2, 2, {0x001F, 0x001F, 0x001F, 0x001F});
    auto drawBoth = [&] {
        d3d->SetTexture(0, first);
        Draw(Quad(0, 0, 20, 20, 0xFFFFFFFFu));
        d3d->SetTexture(0, second);
        Draw(Quad(20, 0, 40, 20, 0xFFFFFFFFu));
    };
    drawBoth();
    // The count is taken after the first pass, so uploads made for that pass are already in it and
    // the second pass has to add none.
    const uint64_t uploads = gl->TextureUploads();
    drawBoth();
    EXPECT_EQ(gl->TextureUploads(), uploads) << "unchanged textures stay uploaded";
    ASSERT_EQ(gl->RestoreAllSurfaces(), kGfxOk);
    drawBoth();
    // Restoring makes each of the two textures upload once more when it is next drawn, hence
    // exactly two. The pixel checks below confirm that their contents came back as well.
    EXPECT_EQ(gl->TextureUploads(), uploads + 2);
    d3d->EndScene();
    ExpectNear(Pixel(10, 10), 0xFFFF0000u, "first texture after restore");
    ExpectNear(Pixel(30, 10), 0xFF0000FFu, "second texture after restore");
}

TEST_F(GlDeviceTest, ColourKeyedBlitsAndFillsReachTheBackBuffer) {
    d3d->EndScene();
    // Blits keep the render surface's format.
    const SPixelFormatInfo format = DescribePixelFormat(render->Format());
    // The key is packed in the same format as the sprite, so it equals the stored value of the
    // magenta texels exactly.
    const uint32_t key = PackArgb(format, 0xFFFF00FFu);
    CGfxSurface sprite(4, 4, render->Format());
    sprite.Fill(sprite.Bounds(), PackArgb(format, 0xFF00FF00u));
    sprite.Fill({0, 0, 2, 4}, key); // the left half is transparent
    sprite.SetColourKey(key);
    ASSERT_EQ(gl->ColourFill(*render, {0, 0, 100, 100}, PackArgb(format, 0xFFFFFFFFu)), kGfxOk);
    // An unscaled copy with the key honoured: the sprite covers pixels 10 to 13 each way. Columns
    // 10 and 11 stay white from the fill, and 12 and 13 turn green.
    ASSERT_EQ(gl->BltFast(*render, 10, 10, sprite, nullptr, kBltFastSrcColourKey), kGfxOk);
    const SRect stretched{40, 10, 80, 50};
    // No flag asks for the key here, so it is ignored although the sprite still has one set. Four
    // texels stretch over 40 pixels, 10 each: x 40 to 59 becomes magenta and 60 to 79 green.
    ASSERT_EQ(gl->Blt(*render, &stretched, &sprite, nullptr, 0, 0), kGfxOk);
    ExpectNear(Pixel(10, 10), 0xFFFFFFFFu, "keyed texel skipped");
    ExpectNear(Pixel(13, 13), 0xFF00FF00u, "unkeyed texel copied");
    ExpectNear(Pixel(45, 20), 0xFFFF00FFu, "unkeyed blit copies the key colour");
    ExpectNear(Pixel(75, 45), 0xFF00FF00u, "stretched");
    ExpectNear(Pixel(150, 150), kBackground, "outside the fill");
}

} // namespace
