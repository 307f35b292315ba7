/*
 * Tests the headless 3D device: which devices and depth formats are listed, how states, state
 * blocks, scenes, draws, vertex buffers, clears, viewports and textures are checked, and what is
 * logged. The fixture builds a display, a render target with an optional depth buffer, and then
 * the 3D device on top of them. Tests make a call, check its result code, and then read the stored
 * state, the surfaces' pixels or the call log. Draws need an open scene, and a vertex buffer has
 * to be unlocked before it can be drawn from.
 */
#include "platform/GfxDevice3D.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Window.h"

using namespace platform;

namespace {

// A display device with a 3D render target of the given format and, optionally, a depth buffer.
class GfxDevice3DTest : public testing::Test {
protected:
    // The default is a 16-bit target with a 16-bit depth buffer; tests that need other formats
    // call Make again.
    void SetUp() override { Make(EPixelFormat::R5G6B5, EPixelFormat::D16); }

    // Builds the chain in the order the calls need: the display, the target, the attached depth
    // buffer, then the device, which finds its depth buffer through the target. A second call
    // replaces display, target and device together, so pointers taken from the earlier ones must
    // not be used after it.
    void Make(EPixelFormat colour, std::optional<EPixelFormat> depth) {
        display = std::make_unique<CHeadlessGfxDevice>();
        SSurfaceDesc desc;
        desc.fields = kDescCaps | kDescWidth | kDescHeight | kDescPixelFormat;
        desc.width = 64;
        desc.height = 32;
        desc.caps = kCapsOffscreenPlain | kCaps3DDevice | kCapsVideoMemory;
        desc.pixelFormat = DescribePixelFormat(colour);
        ASSERT_EQ(display->CreateSurface(desc, target), kGfxOk);
        if (depth) {
            // The same description is reused, so the depth buffer keeps the target's 64 x 32 size;
            // only the caps and the pixel format change.
            desc.caps = kCapsZBuffer | kCapsVideoMemory;
            desc.pixelFormat = DescribePixelFormat(*depth);
            GfxSurfacePtr z;
            ASSERT_EQ(display->CreateSurface(desc, z), kGfxOk);
            ASSERT_EQ(display->AddAttachedSurface(*target, z), kGfxOk);
        }
        std::unique_ptr<IGfxDevice3D> made;
        ASSERT_EQ(display->CreateDevice3D(kDevice3DHal, target, made), kGfxOk);
        // The factory hands out the interface, but the tests need the headless class for its log
        // and state readers. The cast is unchecked and relies on the headless display creating
        // exactly this class; ownership moves with the pointer.
        device.reset(static_cast<CHeadlessGfxDevice3D*>(made.release()));
    }

    // Members are destroyed in reverse order, so the device goes first, then the target, and the
    // display last.
    std::unique_ptr<CHeadlessGfxDevice> display;
    GfxSurfacePtr target;
    std::unique_ptr<CHeadlessGfxDevice3D> device;
};

// The layout must match kFvfTextured byte for byte: 16 bytes of position, 8 of colours and 8 of
// texture coordinates, 32 in all. Without u and v it is the 24-byte layout that goes with
// kFvfColoured.
struct SVertex {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float u, v;
};

// Draw calls take raw bytes, so the vertices are copied out as they lie in memory; a quad gives
// 128 bytes.
std::vector<uint8_t> Bytes(std::span<const SVertex> vertices) {
    std::vector<uint8_t> bytes(vertices.size_bytes());
    std::memcpy(bytes.data(), vertices.data(), bytes.size());
    return bytes;
}

} // namespace

TEST(GfxDevice3DDriver, ListsItsDevicesFormatsAndRefusesUnfitTargets) {
    CHeadlessGfxDevice display;
    std::vector<SDevice3DDesc> devices;
    ASSERT_EQ(display.QueryDirect3D(), kGfxOk);
    ASSERT_EQ(display.EnumDevices3D(devices), kGfxOk);
    ASSERT_EQ(devices.size(), 3u);
    // The hardware device is the last in the list, which the checks below rely on when they read
    // back().
    EXPECT_EQ(devices.back().guid, kDevice3DHal);
    // Bump mapping is never offered: effects that need it fall back to passes.
    EXPECT_EQ(devices.back().textureOpCaps & TextureOpCap(kTopBumpEnvMap), 0u);
    EXPECT_EQ(devices.back().textureOpCaps & TextureOpCap(kTopBumpEnvMapLuminance), 0u);
    EXPECT_NE(devices.back().textureOpCaps & TextureOpCap(kTopBlendTextureAlpha), 0u);

    std::vector<SPixelFormatInfo> formats;
    ASSERT_EQ(display.EnumZBufferFormats(kDevice3DHal, formats), kGfxOk);
    EXPECT_EQ(formats.size(), 3u);
    // A guid that was not listed is refused here as well as in CreateDevice3D.
    EXPECT_EQ(display.EnumZBufferFormats(SGfxGuid{{9}}, formats), kGfxErrInvalidParams);

    SSurfaceDesc desc;
    desc.fields = kDescCaps | kDescWidth | kDescHeight | kDescPixelFormat;
    desc.width = desc.height = 8;
    desc.caps = kCapsOffscreenPlain;
    desc.pixelFormat = DescribePixelFormat(EPixelFormat::R5G6B5);
    GfxSurfacePtr plain;
    ASSERT_EQ(display.CreateSurface(desc, plain), kGfxOk);
    // The second surface has the 3D caps but an unfit format, while the first has a fit format but
    // no 3D caps, so each case below can fail for one reason.
    desc.caps |= kCaps3DDevice;
    desc.pixelFormat = DescribePixelFormat(EPixelFormat::R8G8B8);
    GfxSurfacePtr deep;
    ASSERT_EQ(display.CreateSurface(desc, deep), kGfxOk);

    struct SCase {
        SGfxGuid guid;
        GfxSurfacePtr target;
        uint32_t expected;
    };
    // The last case passes a target that would be refused by itself; the expected parameter error
    // shows that the guid is checked before the target.
    const SCase cases[] = {
        {kDevice3DHal, plain, kGfxErrInvalidCaps},       // not a 3D surface
        {kDevice3DHal, deep, kGfxErrInvalidPixelFormat}, // 24 bits not among the render depths
        {SGfxGuid{{7}}, plain, kGfxErrInvalidParams},    // not listed
    };
    for (const SCase& c : cases) {
        std::unique_ptr<IGfxDevice3D> made;
        EXPECT_EQ(display.CreateDevice3D(c.guid, c.target, made), c.expected);
        EXPECT_FALSE(made);
        // Refused calls are logged too, with the result they returned.
        EXPECT_EQ(display.LastCall(EGfxCall::CreateDevice3D)->result, c.expected);
    }
    // Only a successful creation becomes the last device, so after three refusals there is none.
    EXPECT_EQ(display.LastDevice3D(), nullptr);
    // The forced error applies to the next call of this kind, although the same query succeeded
    // above.
    display.FailNext(EGfxCall::QueryDirect3D, kGfxErrGeneric);
    EXPECT_EQ(display.QueryDirect3D(), kGfxErrGeneric);
}

TEST_F(GfxDevice3DTest, RenderAndStageStatesAreKeptByNumber) {
    EXPECT_EQ(display->LastDevice3D(), device.get());
    // Adding the state's number gives each state its own value, so two states sharing a slot would
    // be noticed.
    for (uint32_t state :
         {kRsAntialias, kRsZEnable, kRsZWriteEnable, kRsAlphaTestEnable, kRsSrcBlend, kRsDestBlend,
          kRsCullMode, kRsAlphaRef, kRsAlphaBlendEnable, kRsFogEnable, kRsSpecularEnable}) {
        ASSERT_EQ(device->SetRenderState(state, 100 + state), kGfxOk);
        uint32_t value = 0;
        ASSERT_EQ(device->GetRenderState(state, value), kGfxOk);
        EXPECT_EQ(value, 100 + state) << state;
    }
    uint32_t value = 1;
    // Valid numbers run from 1 to kRenderStateCount - 1: the count itself and 0 are both refused.
    // Stages likewise end before kTextureStages.
    EXPECT_EQ(device->SetRenderState(kRenderStateCount, 1), kGfxErrInvalidParams);
    EXPECT_EQ(device->GetRenderState(0, value), kGfxErrInvalidParams);
    EXPECT_EQ(device->SetTextureStageState(kTextureStages, kTssColorOp, kTopAdd), kGfxErrInvalidParams);

    ASSERT_EQ(device->SetTextureStageState(1, kTssColorOp, kTopAdd), kGfxOk);
    EXPECT_EQ(device->StageState(1, kTssColorOp), kTopAdd);
    EXPECT_EQ(device->StageState(0, kTssColorOp), kTopModulate); // other stages untouched

    // An index with generation flags above bit 15 keeps them; drawing reads the low bits.
    ASSERT_EQ(device->SetTextureStageState(1, kTssTexCoordIndex, 0x30001), kGfxOk);
    ASSERT_EQ(device->GetTextureStageState(1, kTssTexCoordIndex, value), kGfxOk);
    EXPECT_EQ(value, 0x30001u);
    // 0x30001 without its high half is 1, the coordinate set that a draw would use.
    EXPECT_EQ(device->TexCoordIndex(1), 1u);

    // LastCall looks up the latest record of one kind. The arguments are logged in call order:
    // stage, state, value, with the value unmasked.
    const SGfx3DRecord* set = device->LastCall(EGfx3DCall::SetTextureStageState);
    EXPECT_EQ(set->args[0], 1);
    EXPECT_EQ(set->args[1], kTssTexCoordIndex);
    EXPECT_EQ(set->args[2], 0x30001);
}

TEST_F(GfxDevice3DTest, StateBlocksRecordWithoutApplyingAndReplayInOrder) {
    ASSERT_EQ(device->BeginStateBlock(), kGfxOk);
    EXPECT_EQ(device->BeginStateBlock(), kGfxErrInBeginStateBlock);
    ASSERT_EQ(device->SetRenderState(kRsAlphaRef, 7), kGfxOk);
    ASSERT_EQ(device->SetTextureStageState(0, kTssColorArg2, kTaDiffuse), kGfxOk);
    ASSERT_EQ(device->SetRenderState(kRsAlphaRef, 9), kGfxOk);
    // While recording, any apply is refused with the recording error, even though no block has
    // been made yet.
    EXPECT_EQ(device->ApplyStateBlock(1), kGfxErrInBeginStateBlock);
    // Recording changes nothing yet.
    EXPECT_EQ(device->RenderState(kRsAlphaRef), 0u);
    // This is the stage's value from before the recording.
    EXPECT_EQ(device->StageState(0, kTssColorArg2), kTaCurrent);
    uint32_t handle = 0;
    ASSERT_EQ(device->EndStateBlock(handle), kGfxOk);
    ASSERT_NE(handle, 0u);
    // The first field tells a render state (true) from a texture stage state (false), and the
    // stage is 0 for render states. Both sets of kRsAlphaRef are kept in call order and not
    // merged, which is why replaying ends at 9.
    const std::vector<CGfxDevice3DBase::SStateSet> expected = {
        {true, 0, kRsAlphaRef, 7}, {false, 0, kTssColorArg2, kTaDiffuse}, {true, 0, kRsAlphaRef, 9}};
    EXPECT_EQ(*device->StateBlock(handle), expected);

    ASSERT_EQ(device->ApplyStateBlock(handle), kGfxOk);
    EXPECT_EQ(device->RenderState(kRsAlphaRef), 9u); // the later set wins
    EXPECT_EQ(device->StageState(0, kTssColorArg2), kTaDiffuse);

    // Starting from 5 shows that the refused call writes 0 to the handle instead of leaving it
    // alone.
    uint32_t none = 5;
    EXPECT_EQ(device->EndStateBlock(none), kGfxErrNotInBeginStateBlock);
    EXPECT_EQ(none, 0u);
    // Deleting ends the handle's life: applying it or deleting it again gives the invalid block
    // error.
    ASSERT_EQ(device->DeleteStateBlock(handle), kGfxOk);
    EXPECT_EQ(device->ApplyStateBlock(handle), kGfxErrInvalidStateBlock);
    EXPECT_EQ(device->DeleteStateBlock(handle), kGfxErrInvalidStateBlock);

    // A refused end stops the recording; the next block starts afresh.
    ASSERT_EQ(device->BeginStateBlock(), kGfxOk);
    device->FailNext(EGfx3DCall::EndStateBlock, kGfxErrOutOfMemory);
    EXPECT_EQ(device->EndStateBlock(handle), kGfxErrOutOfMemory);
    EXPECT_FALSE(device->IsRecording());
}

TEST_F(GfxDevice3DTest, DrawsAreValidatedAndLoggedWithCopiesAndStates) {
    const SVertex quad[4] = {{0, 0, 0.5f, 1, 0xFFFF0000u, 0xFF000000u, 0, 0},
                             {10, 0, 0.5f, 1, 0xFF00FF00u, 0xFF000000u, 1, 0},
                             {10, 10, 0.5f, 1, 0xFF0000FFu, 0xFF000000u, 1, 1},
                             {0, 10, 0.5f, 1, 0xFFFFFFFFu, 0xFF000000u, 0, 1}};
    // A copy that may be changed, because the test overwrites it after the draw to show that the
    // log does not refer to it.
    std::vector<uint8_t> vertices = Bytes(quad);
    // Two triangles that share the diagonal from vertex 0 to vertex 2.
    std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};

    EXPECT_EQ(device->DrawIndexedPrimitive(EPrimitive::TriangleList, kFvfTextured, vertices, 4, indices, 0),
              kGfxErrNotInScene);
    ASSERT_EQ(device->BeginScene(), kGfxOk);
    EXPECT_EQ(device->BeginScene(), kGfxErrSceneInScene);
    // Switched on for the draw and off afterwards, so the logged snapshot must show the value at
    // the time of the draw.
    ASSERT_EQ(device->SetRenderState(kRsSpecularEnable, 1), kGfxOk);
    ASSERT_EQ(device->DrawIndexedPrimitive(EPrimitive::TriangleList, kFvfTextured, vertices, 4, indices, 0),
              kGfxOk);
    // The log keeps its own copies: changing the caller's arrays and states later changes nothing.
    vertices.assign(vertices.size(), 0);
    indices.assign(indices.size(), 0);
    ASSERT_EQ(device->SetRenderState(kRsSpecularEnable, 0), kGfxOk);
    // Logged arguments are the primitive type, the vertex format, the vertex count and the index
    // count.
    const SGfx3DRecord* draw = device->LastCall(EGfx3DCall::DrawIndexedPrimitive);
    EXPECT_EQ(draw->args[0], static_cast<int64_t>(EPrimitive::TriangleList));
    EXPECT_EQ(draw->args[1], 0x1C4);
    EXPECT_EQ(draw->args[2], 4);
    EXPECT_EQ(draw->args[3], 6);
    EXPECT_EQ(draw->vertices, Bytes(quad));
    EXPECT_EQ(draw->indices, (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    ASSERT_TRUE(draw->renderStates);
    EXPECT_EQ((*draw->renderStates)[kRsSpecularEnable], 1u);

    const std::vector<uint8_t> bytes = Bytes(quad);
    const std::vector<uint16_t> outside = {0, 1, 4};
    struct SCase {
        EPrimitive type;
        uint32_t fvf;
        uint32_t count;
        std::vector<uint16_t> indices;
        uint32_t expected;
    };
    // The data holds 128 bytes. Five coloured vertices need 120 and fit, while five textured ones
    // need 160 and are refused. Index 4 is refused with a count of 4, because valid indices run
    // from 0 to 3. Fans and the vertex format 0x142 are refused whatever the data is.
    const SCase cases[] = {
        {EPrimitive::TriangleStrip, kFvfTextured, 4, {0, 1, 3, 2}, kGfxOk},
        {EPrimitive::LineStrip, kFvfColoured, 5, {0, 1, 2, 3, 4}, kGfxOk}, // 5 × 24 bytes fit in 128
        {EPrimitive::TriangleFan, kFvfTextured, 4, {0, 1, 2}, kGfxErrInvalidPrimitive},
        {EPrimitive::TriangleList, 0x142, 4, {0, 1, 2}, kGfxErrInvalidVertexType},
        {EPrimitive::TriangleList, kFvfTextured, 4, outside, kGfxErrInvalidParams},
        {EPrimitive::TriangleList, kFvfTextured, 5, {0, 1, 2}, kGfxErrInvalidParams}, // more than given
    };
    for (const SCase& c : cases)
        EXPECT_EQ(device->DrawIndexedPrimitive(c.type, c.fvf, bytes, c.count, c.indices, 0), c.expected)
            << static_cast<int>(c.type) << " " << c.fvf;
    ASSERT_EQ(device->DrawPrimitive(EPrimitive::LineStrip, kFvfColoured, bytes, 3, 0), kGfxOk);
    // Only the vertices drawn are copied: 3 × 24 = 72 of the 128 bytes passed in.
    EXPECT_EQ(device->LastCall(EGfx3DCall::DrawPrimitive)->vertices.size(), 3u * 24);
    ASSERT_EQ(device->EndScene(), kGfxOk);
    EXPECT_EQ(device->EndScene(), kGfxErrSceneNotInScene);
}

TEST_F(GfxDevice3DTest, VertexBuffersDrawOnlyWhenUnlocked) {
    GfxVertexBufferPtr buffer;
    ASSERT_EQ(display->CreateVertexBuffer({kVbWriteOnly | kVbDoNotClip, kFvfTextured, 8}, buffer), kGfxOk);
    // A vertex format that the device does not accept is refused when the buffer is created, not
    // at the first draw.
    EXPECT_EQ(display->CreateVertexBuffer({0, 0x42, 8}, buffer), kGfxErrInvalidParams);
    // Made again, so that the rest does not depend on what the refused call left in the pointer.
    ASSERT_EQ(display->CreateVertexBuffer({kVbWriteOnly | kVbDoNotClip, kFvfTextured, 8}, buffer), kGfxOk);
    std::span<uint8_t> bytes;
    ASSERT_EQ(display->LockVertexBuffer(*buffer, 0, bytes), kGfxOk);
    // Locking gives the whole buffer: 8 vertices of 32 bytes.
    ASSERT_EQ(bytes.size(), 8u * 32);
    std::span<uint8_t> again;
    EXPECT_EQ(display->LockVertexBuffer(*buffer, 0, again), kGfxErrVertexBufferLocked);
    EXPECT_TRUE(again.empty());
    // Byte 32 is the first byte of vertex 1. It is the marker looked for in the log after the
    // draw, which shows that bytes written through the lock are the ones drawn.
    bytes[32] = 0x5A; // vertex 1

    const std::vector<uint16_t> indices = {0, 1, 2};
    ASSERT_EQ(device->BeginScene(), kGfxOk);
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(EPrimitive::TriangleList, *buffer, 0, 3, indices, 0),
              kGfxErrVertexBufferLocked);
    ASSERT_EQ(display->UnlockVertexBuffer(*buffer), kGfxOk);
    EXPECT_EQ(display->UnlockVertexBuffer(*buffer), kGfxErrNotLocked);
    // Starting at vertex 6 with 3 vertices would need vertices 6 to 8, but the last one is 7.
    EXPECT_EQ(device->DrawIndexedPrimitiveVB(EPrimitive::TriangleList, *buffer, 6, 3, indices, 0),
              kGfxErrInvalidParams); // past the buffer's end
    ASSERT_EQ(device->DrawIndexedPrimitiveVB(EPrimitive::TriangleList, *buffer, 0, 3, indices, 0), kGfxOk);
    const SGfx3DRecord* draw = device->LastCall(EGfx3DCall::DrawIndexedPrimitiveVB);
    // The log names the buffer by its id and also keeps a copy of the vertices that were used.
    EXPECT_EQ(draw->args[1], buffer->Id());
    ASSERT_EQ(draw->vertices.size(), 3u * 32);
    EXPECT_EQ(draw->vertices[32], 0x5A);
}

TEST_F(GfxDevice3DTest, ClearsTargetDepthAndStencilOverRectangles) {
    // Red in 565, the whole viewport, depth to the far plane.
    ASSERT_EQ(device->Clear({}, kClearTarget | kClearZBuffer, 0xFFFF0000u, 1.0f, 0), kGfxOk);
    // The clear colour is ARGB and is packed to the target's format: full red becomes 0xF800. The
    // last pixel is read to show that an empty list of rectangles covers the whole viewport.
    EXPECT_EQ(target->GetPixel(63, 31), 0xF800u);
    EXPECT_EQ(device->DepthBuffer()->GetPixel(0, 0), 0xFFFFu);
    // Rectangles are clipped to the viewport; the rest keeps its values.
    const SRect rects[] = {{60, 30, 70, 40}, {0, 0, 1, 1}};
    // The first rectangle reaches past the 64 x 32 viewport and only its part from (60, 30) to
    // (63, 31) is cleared. The second clears the single pixel (0, 0), so (1, 1) keeps the far
    // value.
    ASSERT_EQ(device->Clear(rects, kClearZBuffer, 0, 0.0f, 0), kGfxOk);
    EXPECT_EQ(device->DepthBuffer()->GetPixel(63, 31), 0u);
    EXPECT_EQ(device->DepthBuffer()->GetPixel(0, 0), 0u);
    EXPECT_EQ(device->DepthBuffer()->GetPixel(1, 1), 0xFFFFu);
    // The log keeps both rectangles as a separate list.
    EXPECT_EQ(device->LastCall(EGfx3DCall::Clear)->rects.size(), 2u);
    // No stencil bits in a 16-bit depth buffer.
    EXPECT_EQ(device->Clear({}, kClearZBuffer | kClearStencil, 0, 1.0f, 0), kGfxErrStencilNotPresent);

    Make(EPixelFormat::X8R8G8B8, EPixelFormat::D24S8);
    ASSERT_EQ(device->Clear({}, kClearZBuffer | kClearStencil, 0, 1.0f, 3), kGfxOk);
    // The stencil takes the top 8 bits and the depth the low 24: 3 << 24 combined with 0xFFFFFF
    // gives 0x03FFFFFF. Clearing the depth alone must then leave the 3 in place.
    EXPECT_EQ(device->DepthBuffer()->GetPixel(5, 5), 0x03FFFFFFu);
    ASSERT_EQ(device->Clear({}, kClearZBuffer, 0, 0.0f, 0), kGfxOk); // stencil kept
    EXPECT_EQ(device->DepthBuffer()->GetPixel(5, 5), 0x03000000u);

    Make(EPixelFormat::R5G6B5, std::nullopt);
    EXPECT_EQ(device->Clear({}, kClearZBuffer, 0, 1.0f, 0), kGfxErrZBufferNotPresent);
    // Without a depth buffer only the clears that ask for one fail; the colour can still be
    // cleared.
    EXPECT_EQ(device->Clear({}, kClearTarget, 0xFF0000FFu, 1.0f, 0), kGfxOk);
    EXPECT_EQ(target->GetPixel(0, 0), 0x001Fu);
}

TEST_F(GfxDevice3DTest, ViewportAndStageTexturesAreChecked) {
    EXPECT_EQ(device->SetViewport({0, 0, 64, 32, 0, 1}), kGfxOk);
    // Starting at column 10 with a width of 60 would end at 70, beyond the target's 64. An empty
    // width is refused as well.
    EXPECT_EQ(device->SetViewport({10, 0, 60, 32, 0, 1}), kGfxErrInvalidParams);
    EXPECT_EQ(device->SetViewport({0, 0, 0, 32, 0, 1}), kGfxErrInvalidParams);
    SViewport viewport;
    // Refused viewports change nothing, so the accepted one is still in force.
    device->GetViewport(viewport);
    EXPECT_EQ(viewport, (SViewport{0, 0, 64, 32, 0, 1}));

    SSurfaceDesc desc;
    desc.fields = kDescCaps | kDescWidth | kDescHeight | kDescPixelFormat;
    desc.width = desc.height = 4;
    desc.caps = kCapsTexture;
    desc.pixelFormat = DescribePixelFormat(EPixelFormat::A4R4G4B4);
    GfxSurfacePtr texture;
    ASSERT_EQ(display->CreateSurface(desc, texture), kGfxOk);
    // Stages run from 0 to 7, so 7 is the last valid one and 8 is refused.
    EXPECT_EQ(device->SetTexture(7, texture), kGfxOk);
    EXPECT_EQ(device->StageTexture(7), texture);
    EXPECT_EQ(device->SetTexture(8, texture), kGfxErrInvalidParams);
    EXPECT_EQ(device->SetTexture(0, target), kGfxErrInvalidCaps); // not a texture
    // A null texture is accepted and empties the stage.
    EXPECT_EQ(device->SetTexture(7, nullptr), kGfxOk);
    EXPECT_EQ(device->StageTexture(7), nullptr);
}
