/*
 * Checks the Direct3D device wrapper against a headless backend that records each call and can be
 * told to fail. A test edits the fixture's driver description, calls Make to build the wrapper
 * from it, and then compares the wrapper's answers with the records of the display and the 3D
 * device. Failures that end the program run as exit checks in a child process, so the fixture in
 * the parent keeps its state. The batch test also follows the render-device lock, which stays held
 * from the first append until the flush.
 */
#include "render/Direct3DDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "DeviceLockTestSupport.h"
#include "core/Fatal.h"
#include "platform/Window.h"
#include "render/MmpPicture.h"

using namespace platform;

namespace {

// A global, because the hook below is a plain function and cannot capture the fixture. It must be
// set before the hook can run.
CHeadlessGfxBackend* g_reportedBackend = nullptr;

// The fatal report's hook: tells whether a Direct3D device was asked for.
void ReportDevicesMade(const char*) {
    // Without a display device there is nothing to count, and the report prints 0 instead of
    // following a null pointer.
    CHeadlessGfxDevice* display = g_reportedBackend->LastDevice();
    std::fprintf(stderr, "3D devices asked for: %zu\n",
                 display ? display->CountCalls(EGfxCall::CreateDevice3D) : 0);
}

// Both render depths are allowed unless a test narrows them, so a case that is not about depth
// cannot fail on it.
SDevice3DDesc Device(const SGfxGuid& guid, uint32_t renderDepths = kDepthBits16 | kDepthBits32) {
    SDevice3DDesc desc;
    desc.guid = guid;
    desc.name = "device";
    desc.renderBitDepths = renderDepths;
    desc.textureOpCaps = DefaultTextureOpCaps();
    return desc;
}

SPixelFormatInfo Format(EPixelFormat format) {
    return DescribePixelFormat(format);
}

class Direct3DDeviceTest : public testing::Test {
protected:
    // A windowed 800 × 600 display on a 16-bit desktop (or full screen at the given depth).
    CRefCountedPtr<CDXDirect3DDevice> Make(int zDepth = 16, int stencil = 0, bool fullScreen = false,
                                           int bits = 16) {
        // The driver list is replaced by a copy of the driver on each call, so changes to the
        // driver field count only when made before Make.
        backend.Drivers() = {driver};
        CRefCountedPtr<CDXDirect3DDevice> made(
            new CDXDirect3DDevice(window.get(), nullptr, fullScreen, 800, 600, bits, 0, 1, zDepth, stencil));
        // Both are borrowed pointers to the newest devices. They must not be used once the wrapper
        // returned here has been released.
        display = backend.LastDevice();
        device3D = display->LastDevice3D();
        return made;
    }

    SHeadlessDriver driver = CHeadlessGfxBackend::DefaultDriver();
    // Declaration order matters here: the backend comes before its scope guard, so it is destroyed
    // after the guard that refers to it.
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CWindow> window = CWindow::CreateHeadless({"t", 800, 600, false, false}, nullptr);
    CHeadlessGfxDevice* display = nullptr;
    CHeadlessGfxDevice3D* device3D = nullptr;
};

} // namespace

TEST_F(Direct3DDeviceTest, MakesTheHardwareDeviceWithDepthViewportAndSharedBlocks) {
    CRefCountedPtr<CDXDirect3DDevice> device = Make();
    ASSERT_NE(device3D, nullptr);
    EXPECT_EQ(device->GetDeviceGuid(), kDevice3DHal);
    EXPECT_EQ(display->LastCall(EGfxCall::CreateDevice3D)->args[0], 1); // the plain hardware device
    EXPECT_EQ(device->GetZBufferMode(), kZBufferTrue);
    EXPECT_EQ(device->GetAmbientColour(), 0xFF000000u);

    // The depth buffer hangs off the render surface; its 1 × 1 twin has the same format.
    CGfxSurface* render = device->GetRenderSurface()->GetSurface();
    ASSERT_NE(device->GetZBuffer(), nullptr);
    // The attached surface and the wrapper's surface must be the same object, not merely two of
    // equal format.
    EXPECT_EQ(render->FindAttached(kCapsZBuffer).get(), device->GetZBuffer()->GetSurface());
    EXPECT_EQ(device->GetZBuffer()->GetSurface()->Format(), EPixelFormat::D16);
    EXPECT_EQ(device->GetSmallZBuffer()->GetWidth(), 1);
    EXPECT_EQ(device->GetSmallZBuffer()->GetSurface()->Format(), EPixelFormat::D16);
    EXPECT_EQ(device3D->RenderTarget().get(), render);
    SViewport viewport;
    device3D->GetViewport(viewport);
    EXPECT_EQ(viewport, (SViewport{0, 0, 800, 600, 0, 1}));

    // Four blocks in order, each the six stage-0 states in column order.
    using Set = CGfxDevice3DBase::SStateSet;
    struct SBlock {
        uint32_t handle;
        std::vector<Set> sets;
    };
    const auto stage0 = [](uint32_t op, uint32_t a1, uint32_t a2, uint32_t aop, uint32_t aa1, uint32_t aa2) {
        return std::vector<Set>{{false, 0, kTssColorOp, op},    {false, 0, kTssColorArg1, a1},
                                {false, 0, kTssColorArg2, a2},  {false, 0, kTssAlphaOp, aop},
                                {false, 0, kTssAlphaArg1, aa1}, {false, 0, kTssAlphaArg2, aa2}};
    };
    const SBlock blocks[] = {
        {StateBlockTextureCurrent,
         stage0(kTopModulate, kTaTexture, kTaCurrent, kTopSelectArg1, kTaTexture, kTaCurrent)},
        {StateBlockTextureDiffuse,
         stage0(kTopModulate, kTaTexture, kTaDiffuse, kTopModulate, kTaTexture, kTaDiffuse)},
        {StateBlockTextureAlpha,
         stage0(kTopModulate, kTaTexture, kTaDiffuse, kTopSelectArg1, kTaTexture, kTaCurrent)},
        {StateBlockDiffuseAlpha,
         stage0(kTopModulate, kTaTexture, kTaDiffuse, kTopSelectArg1, kTaDiffuse, kTaCurrent)},
    };
    uint32_t previous = 0;
    // Starting from 0 also rejects a handle that was never set, since the first one must already
    // be greater than 0.
    for (const SBlock& block : blocks) {
        EXPECT_GT(block.handle, previous); // recorded in this order
        previous = block.handle;
        ASSERT_NE(device3D->StateBlock(block.handle), nullptr);
        EXPECT_EQ(*device3D->StateBlock(block.handle), block.sets);
    }
    // Exactly four recordings were begun, so the device has made no block beyond those in the
    // table.
    EXPECT_EQ(device3D->CountCalls(EGfx3DCall::BeginStateBlock), 4u);
    // Recording set nothing on the device.
    EXPECT_EQ(device3D->StageState(0, kTssColorArg2), kTaCurrent);
    // Applying the block replays its recorded states: alpha argument 1 of stage 0 becomes the
    // diffuse colour, as the last table row says.
    EXPECT_EQ(device->ApplyStateBlock(StateBlockDiffuseAlpha), kGfxOk);
    EXPECT_EQ(device3D->StageState(0, kTssAlphaArg1), kTaDiffuse);
    EXPECT_EQ(device->ApplyStateBlock(999), kGfxErrInvalidStateBlock);
    EXPECT_EQ(device->GetLastResult(), kGfxErrInvalidStateBlock); // the result is kept

    // Releasing the device deletes the shared blocks.
    device.Release();
    // The handles are shared variables and outlive the device, so its release has to set them back
    // to 0; otherwise they would name blocks of a device that is gone.
    EXPECT_EQ(StateBlockTextureCurrent, 0u);
    EXPECT_EQ(StateBlockDiffuseAlpha, 0u);
}

// Each exit check runs Make in a child process that must end with code 255 and print the given
// text. The expected texts are regular expressions, hence the escaped brackets and stops.
TEST_F(Direct3DDeviceTest, DeviceChoiceFailuresEndTheProgram) {
    g_reportedBackend = &backend;
    SetFatalErrorHook(ReportDevicesMade);
    // Only software and T&L devices: no plain hardware device, the unspecified failure.
    driver.devices3D = {Device(kDevice3DSoftware), Device(kDevice3DTnLHal)};
    EXPECT_EXIT(Make(), testing::ExitedWithCode(255),
                "Can't create HW IDirect3DDevice# interface \\(w/ or w/o T&L\\)\\.\n \\(0x80004005\\)");
    // 32 bits on a device rendering only 16: refused before any device is asked for.
    driver.devices3D = {Device(kDevice3DHal, kDepthBits16)};
    // The printed count comes from the hook. A 0 there proves that the depth check (32 bits
    // wanted, only 16 offered) comes before the creation of a 3D device.
    EXPECT_EXIT(Make(16, 0, true, 32), testing::ExitedWithCode(255),
                "unsupported render bit depth\\.\n \\(0x88760091\\).*3D devices asked for: 0");
    // The chosen device has no texture formats.
    driver = CHeadlessGfxBackend::DefaultDriver();
    driver.textureFormats.clear();
    EXPECT_EXIT(Make(), testing::ExitedWithCode(255), "Choosen HW device have no texture support\\.");
    // The hook reads the backend through the global pointer, and that backend is destroyed with
    // this test, so the hook must not stay installed.
    SetFatalErrorHook(nullptr);
}

// The display has 16 bits here, so a listed D16 wins even when the setting asks for 24. Without
// D16 the setting decides, and 24 with no stencil takes D24X8 although D24S8 is listed too. A
// wanted stencil of 8 passes over both D16 and D24X8 and picks D24S8. A setting of 32:0 with only
// D24S8 matches nothing and is fatal, as is an empty list.
TEST_F(Direct3DDeviceTest, DepthFormatPrefersTheRenderDepthThenTheSetting) {
    struct SCase {
        const char* name;
        std::vector<SPixelFormatInfo> formats;
        int zDepth, stencil;
        std::optional<EPixelFormat> expected; // none: fatal
    };
    const SCase cases[] = {
        {"16 listed", {Format(EPixelFormat::D24X8), Format(EPixelFormat::D16)}, 24, 0, EPixelFormat::D16},
        {"24 instead",
         {Format(EPixelFormat::D24X8), Format(EPixelFormat::D24S8)},
         24,
         0,
         EPixelFormat::D24X8},
        {"stencil",
         {Format(EPixelFormat::D16), Format(EPixelFormat::D24X8), Format(EPixelFormat::D24S8)},
         24,
         8,
         EPixelFormat::D24S8},
        {"none", {Format(EPixelFormat::D24S8)}, 32, 0, std::nullopt},
        {"empty", {}, 24, 0, std::nullopt},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        driver.zBufferFormats = c.formats;
        if (!c.expected) {
            // The message repeats the setting, not the display depth: the case "none" must print
            // 32:0.
            const std::string message = "Can't find acceptable z-buffer format " + std::to_string(c.zDepth) +
                                        ":" + std::to_string(c.stencil) + "\\.";
            EXPECT_EXIT(Make(c.zDepth, c.stencil), testing::ExitedWithCode(255), message);
            continue;
        }
        // The wrapper lives for one pass of the loop, so the next case starts with a new display
        // and 3D device.
        CRefCountedPtr<CDXDirect3DDevice> device = Make(c.zDepth, c.stencil);
        EXPECT_EQ(device->GetZBuffer()->GetSurface()->Format(), *c.expected);
        // Depth clears take the stencil along when the format has one.
        ASSERT_EQ(device->ClearDepth({}, 1.0f), kGfxOk);
        // With a stencil of 8 both flags are expected; with 0 the stencil flag must be missing,
        // because D16 and D24X8 have no stencil bits to clear.
        const uint32_t flags = c.stencil ? kClearZBuffer | kClearStencil : kClearZBuffer;
        EXPECT_EQ(device3D->LastCall(EGfx3DCall::Clear)->args[1], flags);
        EXPECT_EQ(device->HasStencil(), c.stencil != 0);
    }
}

TEST_F(Direct3DDeviceTest, TextureFormatsAreFiledByCode) {
    SPixelFormatInfo alpha565 = Format(EPixelFormat::R5G6B5); // an alpha mask does not change the code
    alpha565.bitsPerPixel = 32;
    alpha565.alphaMask = 0xFF0000u;
    alpha565.flags |= kPixelAlphaPixels;
    SPixelFormatInfo later8888 = Format(EPixelFormat::A8R8G8B8);
    later8888.alphaMask = 0xFF000000u;
    later8888.blueMask = 0xFFu;
    later8888.bitsPerPixel = 32;
    later8888.fourCC = 0x1234; // marks the later of two 8888 formats
    SPixelFormatInfo yuy2;
    yuy2.flags = kPixelFourCC;
    yuy2.fourCC = MakeFourCC('Y', 'U', 'Y', '2');

    struct SCase {
        const char* name;
        std::vector<SPixelFormatInfo> formats;
        std::vector<std::pair<uint32_t, SPixelFormatInfo>> expected;
        uint32_t best;
    };
    // In the last case two 8888 formats are listed, and the one with the marker must be found
    // under their common code. DXT1 is rated best although 8888 and 4444 formats stand before and
    // after it, so list order does not decide the best one. In the second case 565 is best
    // although a 32-bit format follows it.
    const SCase cases[] = {
        {"1555 and 555",
         {Format(EPixelFormat::A1R5G5B5), Format(EPixelFormat::X1R5G5B5)},
         {{kTextureCode1555, Format(EPixelFormat::A1R5G5B5)},
          {kTextureCode555, Format(EPixelFormat::X1R5G5B5)}},
         kTextureCode1555},
        {"565 with alpha",
         {alpha565, Format(EPixelFormat::X8R8G8B8), yuy2},
         {{kTextureCode565, alpha565}},
         kTextureCode565},
        {"last wins, DXT best",
         {Format(EPixelFormat::A8R8G8B8), Format(EPixelFormat::DXT1), later8888,
          Format(EPixelFormat::A4R4G4B4)},
         {{kTextureCode8888, later8888},
          {kMmpFormatDXT1, Format(EPixelFormat::DXT1)},
          {kTextureCode4444, Format(EPixelFormat::A4R4G4B4)}},
         kMmpFormatDXT1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        driver.textureFormats = c.formats;
        CRefCountedPtr<CDXDirect3DDevice> device = Make();
        EXPECT_EQ(device->GetBestTextureFormat(), c.best);
        for (const auto& [code, format] : c.expected) {
            SPixelFormatInfo found;
            // Checked with ASSERT, since found would hold nothing worth comparing after a failed
            // lookup.
            ASSERT_EQ(device->GetTextureFormat(code, found), 1) << std::hex << code;
            EXPECT_EQ(found, format);
        }
        SPixelFormatInfo unused;
        // Code 0 finds nothing, and neither does the four-character code of YUY2, even in the case
        // where the driver lists that format.
        EXPECT_EQ(device->GetTextureFormat(0, unused), 0);
        EXPECT_EQ(device->GetTextureFormat(MakeFourCC('Y', 'U', 'Y', '2'), unused), 0);
    }
}

// A block picture whose channel fields say 5-6-5 and one alpha bit.
SMmpHeader Damaged565() {
    SMmpHeader header = MakeMmpHeader(kMmpFormatDXT3, 8, 8, 1, kMmpFormat565);
    // 0x10000 is 1 << 16, so the alpha bit lies just above the sixteen bits that 5-6-5 fills.
    header.alpha = {0x10000, 16, 1};
    return header;
}

// A format the driver lists is taken directly. A block format it lacks is replaced by the plain
// layout its channel fields describe: DXT3 with 5-6-5 channels gives R5G6B5. The replacement must
// itself be listed, so DXT3 with 8888 channels finds nothing here.
TEST_F(Direct3DDeviceTest, PicturesFindTheirFormatOrTheLayoutOfTheirChannels) {
    driver.textureFormats = {Format(EPixelFormat::A4R4G4B4), Format(EPixelFormat::DXT1),
                             Format(EPixelFormat::R5G6B5)};
    CRefCountedPtr<CDXDirect3DDevice> device = Make();
    struct SCase {
        SMmpHeader header;
        std::optional<EPixelFormat> expected;
    };
    const SCase cases[] = {
        {MakeMmpHeader(kMmpFormatDXT3, 8, 8, 1), EPixelFormat::A4R4G4B4}, // no DXT3: its 4444 channels
        {MakeMmpHeader(kMmpFormatDXT1, 8, 8, 1), EPixelFormat::DXT1},
        {MakeMmpHeader(kMmpFormatDXT3, 8, 8, 1, kMmpFormat8888), std::nullopt}, // no 8888 either
        {MakeMmpHeader(kMmpFormat565, 8, 8, 1), EPixelFormat::R5G6B5},
        {MakeMmpHeader(kMmpFormat1555, 8, 8, 1), std::nullopt}, // RGB codes are not replaced
        {MakeMmpHeader(kMmpFormatDXT3, 8, 8, 1, kMmpFormat565), EPixelFormat::R5G6B5},
        {Damaged565(), std::nullopt}, // 5-6-5 channels with an alpha bit name no layout
    };
    for (const SCase& c : cases) {
        SPixelFormatInfo found;
        EXPECT_EQ(device->FindTextureFormat(c.header, found), c.expected ? 1 : 0)
            << std::hex << c.header.format;
        // The found format is compared only on success; a failed lookup promises nothing about it.
        if (c.expected) {
            EXPECT_EQ(found, Format(*c.expected));
        }
    }
}

TEST_F(Direct3DDeviceTest, FlushDrawsTheBatchOnceAndRecyclesItsBuffer) {
    CRefCountedPtr<CDXDirect3DDevice> device = Make();
    // Three vertices of 32 bytes each. The fill value does not matter, because only counts and
    // indices are checked.
    const std::vector<uint8_t> three(3 * 32, 0x11);
    const std::vector<uint16_t> triangle = {0, 1, 2};
    EXPECT_FALSE(device->AppendToBatch(1, three, triangle)); // no buffers yet
    // A buffer takes 8 vertices here, which the later steps rely on: two appends of three fit, a
    // third does not.
    device->CreateBatchBuffers(2, 8, true);
    EXPECT_EQ(device->GetBatch(2).spare.front()->GetDesc().fvf, kFvfTextured3);
    device->FlushBatch(); // empty: nothing
    // No append has locked a buffer so far, so the empty flush must not unlock one.
    EXPECT_EQ(display->CountCalls(EGfxCall::UnlockVertexBuffer), 0u);

    // Direct3D accepts draw calls only inside a scene, and both a flush and an append to a full
    // buffer may draw.
    ASSERT_EQ(device3D->BeginScene(), kGfxOk);
    ASSERT_TRUE(device->AppendToBatch(1, three, triangle));
    ASSERT_TRUE(device->AppendToBatch(1, three, triangle)); // indices follow the vertices already there
    // Remembered now because the flush empties current; the pointer later shows that the same
    // buffer came back to the spare list.
    const CDXVertexBuffer* filled = device->GetBatch(1).current.Get();
    EXPECT_FALSE(LockIsFree()); // held from the buffer's lock to the flush
    // Reset after the appends, so the figures below come from the flush alone: 6 vertices, 2
    // triangles, 1 draw.
    device->ResetStatistics();
    device->FlushBatch();
    EXPECT_TRUE(LockIsFree());
    const SGfx3DRecord* draw = device3D->LastCall(EGfx3DCall::DrawIndexedPrimitiveVB);
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->args[0], static_cast<int64_t>(EPrimitive::TriangleList));
    // Six indices for two triangles. The second 0, 1, 2 is shifted by the three vertices already
    // in the buffer and becomes 3, 4, 5.
    EXPECT_EQ(draw->args[3], 6);
    EXPECT_EQ(draw->indices, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(device->GetStatistics().vertices, 6u);
    EXPECT_EQ(device->GetStatistics().triangles, 2u);
    EXPECT_EQ(device->GetStatistics().drawCalls, 1u);
    EXPECT_EQ(device->GetBatch(1).current.Get(), nullptr);
    EXPECT_EQ(device->GetBatch(1).spare.back().Get(), filled); // back at the end of the list
    EXPECT_EQ(device->GetBatch(1).vertexCount, 0);

    // Vertices without indices are only unlocked and recycled.
    ASSERT_TRUE(device->AppendToBatch(1, three, {}));
    device->FlushBatch();
    // Two unlocks in total, one for each flush that had vertices, while the draw count stays at
    // one.
    EXPECT_EQ(display->CountCalls(EGfxCall::UnlockVertexBuffer), 2u);
    EXPECT_EQ(device3D->CountCalls(EGfx3DCall::DrawIndexedPrimitiveVB), 1u);
    EXPECT_EQ(device->GetStatistics().drawCalls, 1u);
    EXPECT_TRUE(LockIsFree());

    // Too many vertices for one buffer are refused; a full buffer is flushed first.
    EXPECT_FALSE(device->AppendToBatch(1, std::vector<uint8_t>(9 * 32), {}));
    ASSERT_TRUE(device->AppendToBatch(1, three, triangle));
    ASSERT_TRUE(device->AppendToBatch(1, three, triangle));
    // 3 + 3 + 3 = 9 exceeds 8, so this append first draws the six waiting vertices and then starts
    // another buffer with its own three.
    ASSERT_TRUE(device->AppendToBatch(1, three, triangle));
    EXPECT_EQ(device3D->CountCalls(EGfx3DCall::DrawIndexedPrimitiveVB), 2u);
    EXPECT_EQ(device->GetBatch(1).vertexCount, 3);

    // The failure is armed inside the checked statement and so exists only in the child process.
    // In this process the buffer is still locked and can be unlocked normally.
    EXPECT_EXIT(
        {
            display->FailNext(EGfxCall::UnlockVertexBuffer, kGfxErrGeneric);
            device->FlushBatch();
        },
        testing::ExitedWithCode(255), "Can't unlock vertex buffer\\.");
    // Draws the three vertices left over and gives up the device lock before the wrapper is
    // destroyed.
    device->FlushBatch();
}

TEST_F(Direct3DDeviceTest, StatesAndDescriptionGoThroughTheDevice) {
    CRefCountedPtr<CDXDirect3DDevice> device = Make();
    // The value is read back through the wrapper below, which shows that it reached the device.
    ASSERT_EQ(device->SetRenderState(kRsAntialias, kAntialiasSortIndependent), kGfxOk);
    uint32_t value = 0;
    ASSERT_EQ(device->GetRenderState(kRsAntialias, value), kGfxOk);
    EXPECT_EQ(value, kAntialiasSortIndependent);
    // Render state 0 is refused, and the error is both returned and kept as the last result.
    EXPECT_EQ(device->SetRenderState(0, 1), kGfxErrInvalidParams);
    EXPECT_EQ(device->GetLastResult(), kGfxErrInvalidParams);
    SDevice3DDesc description;
    ASSERT_EQ(device->GetDeviceDescription(description), kGfxOk);
    EXPECT_NE(description.rasterCaps & kRasterAntialiasSortIndependent, 0u);
    const platform::SRect rects[] = {{0, 0, 10, 10}};
    ASSERT_EQ(device->ClearDepth(rects, 0.5f), kGfxOk);
    EXPECT_EQ(device3D->LastCall(EGfx3DCall::Clear)->args[0], 1);
    // The records hold integers, and the depth of 0.5 appears in thousandths as 500.
    EXPECT_EQ(device3D->LastCall(EGfx3DCall::Clear)->args[3], 500);
    // The depth buffer has 16 bits: 0.5 × 65535 = 32767.5, which rounds up to 0x8000. Pixel (5, 5)
    // lies inside the cleared 10 × 10 rectangle.
    EXPECT_EQ(device->GetZBuffer()->GetSurface()->GetPixel(5, 5), 0x8000u);
}
