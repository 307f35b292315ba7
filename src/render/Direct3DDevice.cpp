/*
 * Sets up a Direct3D device on the DirectDraw display and gathers small pieces of geometry into
 * vertex buffers, so that many of them go out in one draw call. Create works in a fixed order,
 * since each step uses what the one before it made: the hardware device, its texture formats, the
 * depth buffer, the render target, the viewport and the shared state blocks. For batching,
 * CreateBatchBuffers fills a queue of spare buffers, AppendToBatch locks one and copies into it,
 * and Flush unlocks it, draws it and puts it back in the queue. The render device lock stays held
 * from the append that opens a buffer until its flush.
 */
#include "render/Direct3DDevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/Fatal.h"
#include "render/MmpPicture.h"
#include "render/PixelFormat.h"
#include "render/TransformLibrary.h"

using namespace platform;

namespace {

constexpr uint32_t kDxtPrefix = MakeFourCC('D', 'X', 'T', 0);

// The first character sits in the low byte, so the mask drops the fourth one and any code from
// "DXT1" to "DXT5" matches.
bool IsDxtCode(uint32_t code) {
    return (code & 0x00FFFFFFu) == kDxtPrefix;
}

// The code of an RGB layout by its channel bits; 0 for layouts without one.
uint32_t CodeOfBits(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
    // Alpha is not looked at here, unlike in the lines below, so 5-6-5 with alpha bits also gets
    // this code; FindTextureFormat turns that case down itself.
    if (red == 5 && green == 6 && blue == 5) return kTextureCode565;
    if (red == 5 && green == 5 && blue == 5 && alpha == 0) return kTextureCode555;
    if (red == 5 && green == 5 && blue == 5 && alpha == 1) return kTextureCode1555;
    if (red == 4 && green == 4 && blue == 4 && alpha == 4) return kTextureCode4444;
    if (red == 8 && green == 8 && blue == 8 && alpha == 8) return kTextureCode8888;
    return 0;
}

// The six stage-0 states of a shared block, in recording order.
struct SSharedBlock {
    // Where EndStateBlock stores the new handle; the destructor deletes the block through the same
    // variable and sets it to 0.
    uint32_t* handle;
    uint32_t colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
};

} // namespace

CDXVertexBuffer::CDXVertexBuffer(CDXDirect3DDevice* device, const SVertexBufferDesc& desc)
    : m_desc(desc), m_device(device) {
    const uint32_t result = device->GetDevice()->CreateVertexBuffer(desc, m_buffer);
    SetLastResult(result);
    // A good result without a buffer counts as a failure too, so a finished object has a buffer to
    // lock and draw from.
    if (result != kGfxOk || !m_buffer)
        throw CDXException::CDXExceptionWithCode(result, "Can't create vertex buffer.\n");
}

CDXDirect3DDevice::CDXDirect3DDevice(CWindow* window, const SGfxGuid* driver, bool fullScreen, int width,
                                     int height, int bitsPerPixel, int refreshRate, int backBuffers,
                                     int zDepth, int stencilDepth)
    : CDXDirectDraw(window, driver, fullScreen, width, height, bitsPerPixel, refreshRate, backBuffers, true) {
    // The base class has been constructed by now, so the display that Create asks for exists. A
    // CGameException out of Create is turned into a fatal error report here.
    try {
        Create(bitsPerPixel, zDepth, stencilDepth);
    } catch (const CGameException& error) {
        ReportFatalError("%s", error.GetText().c_str());
    }
}

void CDXDirect3DDevice::Create(int bitsPerPixel, int zDepth, int stencilDepth) {
    IGfxDevice& display = *GetDevice();
    if (uint32_t result = Keep(display.QueryDirect3D()); result != kGfxOk)
        throw CDXException::CDXExceptionWithCode(result, "Can't create D3D object.\n");
    if (uint32_t result = Keep(display.EnumDevices3D(m_devices)); result != kGfxOk)
        throw CDXException::CDXExceptionWithCode(result, "Can't enumerate D3D devices.\n");

    // The last plain hardware device; software and T&L devices are passed over.
    const SDevice3DDesc* chosen = nullptr;
    // The search runs on after a match, which is what makes the last one win. The pointer leads
    // into m_devices, so that list must not change until the guid has been copied below.
    for (const SDevice3DDesc& device : m_devices)
        if (device.guid == kDevice3DHal) chosen = &device;
    // Starts as an error so that a machine without a plain hardware device falls into the same
    // throw as a failed creation.
    uint32_t result = kGfxErrGeneric;
    if (chosen) {
        // The render surface decides the depth when there is a primary surface; the depth asked
        // for is used otherwise. A depth for which RenderDepthFlag answers 0 skips the check below
        // and is left to CreateDevice3D.
        const int depth = GetPrimarySurface() ? GetRenderSurface()->GetBitsPerPixel() : bitsPerPixel;
        const uint32_t flag = RenderDepthFlag(static_cast<uint32_t>(depth));
        if (flag && !(chosen->renderBitDepths & flag))
            throw CDXException::CDXExceptionWithCode(
                kGfxErrInvalidPixelFormat,
                "Can't create HW IDirect3DDevice# interface - unsupported render bit depth.\n");
        result = display.CreateDevice3D(chosen->guid, GetRenderSurface()->GetSurfacePtr(), m_device3D);
    }
    Keep(result);
    if (result != kGfxOk || !m_device3D)
        throw CDXException::CDXExceptionWithCode(
            result, "Can't create HW IDirect3DDevice# interface (w/ or w/o T&L).\n");
    // Stored before the depth formats are listed, because that query is made for this guid.
    m_deviceGuid = chosen->guid;
    m_zBufferMode = kZBufferTrue;

    EnumerateTextureFormats();
    m_zBufferFormats.clear();
    if (uint32_t found = Keep(display.EnumZBufferFormats(m_deviceGuid, m_zBufferFormats)); found != kGfxOk)
        throw CDXException::CDXExceptionWithCode(found, "Can't enumerate z-buffer formats.\n");
    ChooseZBuffer(zDepth, stencilDepth);
    // The device was created before there was a depth buffer. Setting the target again, after
    // ChooseZBuffer has attached one, is what makes a device of this kind take it up.
    if (uint32_t set = Keep(m_device3D->SetRenderTarget(GetRenderSurface()->GetSurfacePtr(), 0));
        set != kGfxOk)
        throw CDXException::CDXExceptionWithCode(set,
                                                 "Can't set render surface as render target for device.\n");

    const platform::SRect& view = GetViewRect();
    // The viewport wants an origin and a size, not two corners: a view from (10, 20) to (650, 500)
    // gives 10, 20, 640, 480. Depth uses the full range from 0 to 1.
    const SViewport viewport{static_cast<uint32_t>(view.left),
                             static_cast<uint32_t>(view.top),
                             static_cast<uint32_t>(view.Width()),
                             static_cast<uint32_t>(view.Height()),
                             0.0f,
                             1.0f};
    if (uint32_t set = Keep(m_device3D->SetViewport(viewport)); set != kGfxOk)
        ReportFatalD3DError(set, "Can't set viewport.\n");

    m_stageSurfaces.fill(nullptr);
    RecordSharedBlocks();
    m_ambientColour = 0xFF000000u;
}

void CDXDirect3DDevice::RecordSharedBlocks() {
    // All four multiply the texture colour by a second colour, either the current or the diffuse
    // one. They differ mainly in alpha: the texture's alone, texture times diffuse, or the diffuse
    // alone. Where alpha is kTopSelectArg1 the second alpha argument has no effect.
    const SSharedBlock blocks[] = {
        {&StateBlockTextureCurrent, kTopModulate, kTaTexture, kTaCurrent, kTopSelectArg1, kTaTexture,
         kTaCurrent},
        {&StateBlockTextureDiffuse, kTopModulate, kTaTexture, kTaDiffuse, kTopModulate, kTaTexture,
         kTaDiffuse},
        {&StateBlockTextureAlpha, kTopModulate, kTaTexture, kTaDiffuse, kTopSelectArg1, kTaTexture,
         kTaCurrent},
        {&StateBlockDiffuseAlpha, kTopModulate, kTaTexture, kTaDiffuse, kTopSelectArg1, kTaDiffuse,
         kTaCurrent},
    };
    for (const SSharedBlock& block : blocks) {
        if (uint32_t result = Keep(m_device3D->BeginStateBlock()); result != kGfxOk)
            ReportFatalD3DError(result, "Can't begin state block.\n");
        // Between BeginStateBlock and EndStateBlock these calls are recorded into the block
        // instead of changing the device, so nothing meant to take effect at once may be put here.
        m_device3D->SetTextureStageState(0, kTssColorOp, block.colorOp);
        m_device3D->SetTextureStageState(0, kTssColorArg1, block.colorArg1);
        m_device3D->SetTextureStageState(0, kTssColorArg2, block.colorArg2);
        m_device3D->SetTextureStageState(0, kTssAlphaOp, block.alphaOp);
        m_device3D->SetTextureStageState(0, kTssAlphaArg1, block.alphaArg1);
        m_device3D->SetTextureStageState(0, kTssAlphaArg2, block.alphaArg2);
        if (uint32_t result = Keep(m_device3D->EndStateBlock(*block.handle)); result != kGfxOk)
            ReportFatalD3DError(result, "Can't end state block.\n");
    }
}

CDXDirect3DDevice::~CDXDirect3DDevice() {
    // State blocks are deleted through the device, so this comes before its reset. There is no
    // device when Create gave up before making one.
    if (m_device3D) {
        for (uint32_t* handle : {&StateBlockTextureCurrent, &StateBlockTextureDiffuse,
                                 &StateBlockTextureAlpha, &StateBlockDiffuseAlpha}) {
            if (uint32_t result = Keep(m_device3D->DeleteStateBlock(*handle)); result != kGfxOk)
                ReportFatalD3DError(result, "Can't delete state block %d.\n", static_cast<int>(*handle));
            *handle = 0;
        }
    }
    // A batch still being filled holds the render-device lock; give both back.
    for (SPrimitiveBatch* batch : {&m_batch1, &m_batch2}) {
        if (batch->current) {
            // The buffer is unlocked while the render device lock is still held, the reverse of
            // the order in AppendToBatch. Nothing is drawn, so vertices not yet flushed are
            // dropped.
            GetDevice()->UnlockVertexBuffer(batch->current->GetBuffer());
            RenderDeviceLock().unlock();
            batch->current.Release();
        }
        batch->spare.clear();
    }
    m_transformLibrary.Release();
    m_zBuffer.Release();
    m_smallZBuffer.Release();
    m_device3D.reset();
    m_effect.Release();
}

void CDXDirect3DDevice::SetTransformLibrary(CTransformLibrary* library) {
    m_transformLibrary.Assign(library);
}

// Looks for a depth format in two passes: first one as deep as the render surface's pixels, then
// one with the depth asked for. With a 32-bit surface, a request of 16:0 and a device offering
// only 16-bit depth, the first pass fails and the second succeeds. The stencil depth is the same
// in both passes, and if neither finds a match it throws.
void CDXDirect3DDevice::ChooseZBuffer(int zDepth, int stencilDepth) {
    CDXDirectDrawSurface* render = GetRenderSurface();
    SSurfaceDesc desc;
    desc.fields = kDescCaps | kDescHeight | kDescWidth | kDescPixelFormat;
    desc.caps = kCapsZBuffer | kCapsVideoMemory;
    desc.width = static_cast<uint32_t>(render->GetWidth());
    desc.height = static_cast<uint32_t>(render->GetHeight());

    SPixelFormatInfo wanted;
    wanted.flags = kPixelZBuffer | (stencilDepth != 0 ? kPixelStencil : 0);
    wanted.zDepth = static_cast<uint32_t>(render->GetBitsPerPixel());
    wanted.stencilDepth = static_cast<uint32_t>(stencilDepth);
    // Entries match on depth bits (and stencil bits when wanted); their flags are not compared.
    const auto search = [this, &wanted]() {
        for (const SPixelFormatInfo& format : m_zBufferFormats) {
            // Without a wanted stencil the second test is skipped, so a format that has stencil
            // bits can still be taken; HasStencil therefore goes by the format found, not by the
            // request.
            if ((wanted.flags & kPixelZBuffer) && format.zDepth != wanted.zDepth) continue;
            if ((wanted.flags & kPixelStencil) && format.stencilDepth != wanted.stencilDepth) continue;
            // Replaced only on a match, so after a failed pass the wanted stencil depth is still
            // there for the second one.
            wanted = format;
            return true;
        }
        return false;
    };
    if (!search()) {
        DebugPrint("Can't find render-compartible z-buffer format %d:%d\n", render->GetBitsPerPixel(),
                   stencilDepth);
        wanted.zDepth = static_cast<uint32_t>(zDepth);
        if (!search())
            throw CDXException("Can't find acceptable z-buffer format %d:%d.\n", zDepth, stencilDepth);
    }
    m_zBufferFormat = wanted;
    desc.pixelFormat = wanted;
    m_zBuffer = CDXDirectDrawSurface::CreateDDSurfaceFromDesc(this, desc);
    // The depth buffer has been given the render surface's width and height above, as the two are
    // used together once attached.
    if (uint32_t result =
            Keep(GetDevice()->AddAttachedSurface(*render->GetSurface(), m_zBuffer->GetSurfacePtr()));
        result != kGfxOk)
        throw CDXException::CDXExceptionWithCode(result, "pDXSRender->AddAttachedSurface.\n");
    // The second surface differs from the first only in its size of 1 by 1, and it is not attached
    // to the render surface here.
    desc.width = desc.height = 1;
    m_smallZBuffer = CDXDirectDrawSurface::CreateDDSurfaceFromDesc(this, desc);
}

bool CDXDirect3DDevice::HasStencil() const {
    return (m_zBufferFormat.flags & kPixelStencil) && m_zBufferFormat.stencilDepth != 0;
}

// Rebuilds the table from texture code to pixel format out of what the device lists. Formats that
// get no code stay in m_textureFormats but cannot be found through the table.
void CDXDirect3DDevice::EnumerateTextureFormats() {
    m_textureFormats.clear();
    if (uint32_t result = Keep(m_device3D->EnumTextureFormats(m_textureFormats)); result != kGfxOk) {
        if (result == kGfxErrTextureNoSupport)
            throw CDXException::CDXExceptionWithCode(result, "Choosen HW device have no texture support.\n");
        throw CDXException::CDXExceptionWithCode(result, "Can't enumerate texture formats.\n");
    }
    m_textureFormatTable.clear();
    // Stays 0 when no listed format has a code.
    m_bestTextureFormat = 0;
    for (const SPixelFormatInfo& format : m_textureFormats) {
        if (format.flags & kPixelFourCC) {
            if (IsDxtCode(format.fourCC)) {
                EnterTextureFormat(format.fourCC, format);
            } else {
                // Spells the code from its low byte up and adds a terminator so that it can be
                // printed with %s.
                const char name[5] = {static_cast<char>(format.fourCC), static_cast<char>(format.fourCC >> 8),
                                      static_cast<char>(format.fourCC >> 16),
                                      static_cast<char>(format.fourCC >> 24), 0};
                DebugPrint("Non-DXT FourCC format found: 0x%.8X = %s.\n", format.fourCC, name);
            }
        }
        if (format.flags & kPixelRgb) {
            CPixelFormat decoded;
            decoded.SetFromDDPixelFormat(&format);
            // Only the widths of the channels count, not their positions, so two layouts with the
            // same widths share one code.
            const uint32_t code = CodeOfBits(decoded.Red().bits, decoded.Green().bits, decoded.Blue().bits,
                                             decoded.Alpha().bits);
            if (code) EnterTextureFormat(code, format);
        }
    }
}

void CDXDirect3DDevice::EnterTextureFormat(uint32_t code, const SPixelFormatInfo& format) {
    // A later format with the same code replaces the earlier one. The best format is the one with
    // the largest code number, whatever the order in which the device lists them.
    m_textureFormatTable[code] = format;
    m_bestTextureFormat = std::max(m_bestTextureFormat, code);
}

// The caller's format is left untouched when the answer is 0.
int CDXDirect3DDevice::GetTextureFormat(uint32_t code, SPixelFormatInfo& format) const {
    const auto found = m_textureFormatTable.find(code);
    if (found == m_textureFormatTable.end()) return 0;
    format = found->second;
    return 1;
}

// A code that is not DXT has to be in the table itself. A DXT code is tried as it is and then
// through the channel widths in the picture's header: 4-4-4-4 falls back to kTextureCode4444, and
// 5-6-5 without alpha to kTextureCode565. The answer is 0 if the device lacks the fallback layout
// as well.
int CDXDirect3DDevice::FindTextureFormat(const SMmpHeader& header, SPixelFormatInfo& format) const {
    if (!IsDxtCode(header.format)) return GetTextureFormat(header.format, format);
    if (GetTextureFormat(header.format, format)) return 1;
    // Hardware without the block format takes the RGB layout the picture's channels name;
    // channels of 5-6-5 name that layout only without alpha bits.
    const uint32_t code = CodeOfBits(header.red.bits, header.green.bits, header.blue.bits, header.alpha.bits);
    if (code == kTextureCode565 && header.alpha.bits != 0) return 0;
    return code ? GetTextureFormat(code, format) : 0;
}

// Needs the device made by Create: m_device3D is used without a test here and in the state calls
// that follow.
uint32_t CDXDirect3DDevice::ApplyStateBlock(uint32_t handle) {
    return Keep(m_device3D->ApplyStateBlock(handle));
}

uint32_t CDXDirect3DDevice::SetRenderState(uint32_t state, uint32_t value) {
    return Keep(m_device3D->SetRenderState(state, value));
}

uint32_t CDXDirect3DDevice::GetRenderState(uint32_t state, uint32_t& value) {
    return Keep(m_device3D->GetRenderState(state, value));
}

uint32_t CDXDirect3DDevice::SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value) {
    return Keep(m_device3D->SetTextureStageState(stage, state, value));
}

uint32_t CDXDirect3DDevice::ClearDepth(std::span<const platform::SRect> rects, float depth) {
    // The stencil is cleared only if the chosen depth format has one, because Direct3D refuses to
    // clear a stencil that is not there. Colour is not among the flags, so the picture stays as it
    // is.
    const uint32_t flags = HasStencil() ? kClearZBuffer | kClearStencil : kClearZBuffer;
    std::lock_guard lock(RenderDeviceLock());
    return Keep(m_device3D->Clear(rects, flags, 0, depth, 0));
}

uint32_t CDXDirect3DDevice::GetDeviceDescription(SDevice3DDesc& description) {
    return Keep(m_device3D->GetCaps(description));
}

void CDXDirect3DDevice::FlushBatch() {
    Flush(m_batch1);
}

void CDXDirect3DDevice::FlushBatch2() {
    Flush(m_batch2);
}

// Ends the filling of the current buffer, draws it and readies the batch for the next append;
// without a current buffer it does nothing. The buffer must be unlocked before the draw, since
// Direct3D does not draw from a locked one.
void CDXDirect3DDevice::Flush(SPrimitiveBatch& batch) {
    if (!batch.current) return;
    CDXVertexBuffer& buffer = *batch.current;
    const uint32_t unlocked = GetDevice()->UnlockVertexBuffer(buffer.GetBuffer());
    buffer.SetLastResult(unlocked);
    // Locking the buffer entered the lock; the draw takes it again on its own.
    RenderDeviceLock().unlock();
    // Tested only after the lock has been given back, so that a fatal report does not leave with
    // it held.
    if (unlocked != kGfxOk) ReportFatalD3DError(unlocked, "Can't unlock vertex buffer.\n");

    const auto indexCount = static_cast<uint32_t>(batch.indices.size());
    // A batch with vertices but no indices has nothing to draw, yet its buffer still goes back to
    // the queue below.
    if (batch.vertexCount > 0 && indexCount > 0) {
        {
            std::lock_guard lock(RenderDeviceLock());
            Keep(m_device3D->DrawIndexedPrimitiveVB(EPrimitive::TriangleList, buffer.GetBuffer(), 0,
                                                    static_cast<uint32_t>(batch.vertexCount), batch.indices,
                                                    0));
        }
        m_statistics.vertices += static_cast<uint32_t>(batch.vertexCount);
        // A triangle list takes three indices for each triangle, so 30 indices count as 10.
        m_statistics.triangles += indexCount / 3;
        m_statistics.drawCalls += 1;
    }
    // Queued before current lets go, so a reference to the buffer remains throughout. It joins the
    // back while AppendToBatch takes from the front, so the buffer just drawn is the last to be
    // used again.
    batch.spare.push_back(batch.current);
    batch.current.Release();
    // The mapped memory is no longer valid after the unlock, so the span must not outlive it.
    batch.vertexData = {};
    batch.vertexCount = 0;
    batch.indices.clear();
}

void CDXDirect3DDevice::FillBatchBuffers(SPrimitiveBatch& batch, int count, int verticesPerBuffer,
                                         uint32_t fvf) {
    // Only the spares are replaced; a buffer being filled stays in current and joins the new ones
    // at its flush.
    batch.spare.clear();
    const SVertexBufferDesc desc{kVbWriteOnly | kVbDoNotClip, fvf, static_cast<uint32_t>(verticesPerBuffer)};
    for (int i = 0; i < count; ++i) batch.spare.emplace_back(new CDXVertexBuffer(this, desc));
    // Room for ten indices per vertex, 10,000 for a buffer of 1,000 vertices, spares most regrowth
    // during appends. It is no limit, as the vector can still grow.
    batch.indices.reserve(static_cast<size_t>(verticesPerBuffer) * 10);
}

void CDXDirect3DDevice::CreateBatchBuffers(int count, int verticesPerBuffer, bool secondBatch) {
    FillBatchBuffers(m_batch1, count, verticesPerBuffer, kFvfTextured);
    // The second batch uses another vertex format. As long as it has never been given buffers,
    // AppendToBatch answers false for it.
    if (secondBatch) FillBatchBuffers(m_batch2, count, verticesPerBuffer, kFvfTextured3);
}

// Adds one piece of geometry whose indices count from its own first vertex. The checks come before
// any change, so a piece they refuse leaves the batch as it was. Any batch number other than 2
// means the first batch.
bool CDXDirect3DDevice::AppendToBatch(int batch, std::span<const uint8_t> vertices,
                                      std::span<const uint16_t> indices) {
    SPrimitiveBatch& target = batch == 2 ? m_batch2 : m_batch1;
    // The current buffer or the next spare tells the vertex format and capacity before anything is
    // locked.
    const CDXVertexBuffer* sample =
        target.current ? target.current.Get() : (target.spare.empty() ? nullptr : target.spare.front().Get());
    if (!sample) return false;
    const SVertexBufferDesc desc = sample->GetDesc();
    const uint32_t size = VertexSize(desc.fvf);
    const auto count = static_cast<uint32_t>(vertices.size() / size);
    // A piece is not split over buffers, so it has to fit an empty one, and its bytes must make
    // whole vertices: at 32 bytes each, 128 bytes are 4 vertices and 130 are refused.
    if (count == 0 || count > desc.vertexCount || vertices.size() % size != 0) return false;
    for (uint16_t index : indices)
        if (index >= count) return false;

    // With 990 vertices in a buffer for 1,000, a piece of 20 draws the 990 first and then starts a
    // new buffer, while a piece of 10 still fits.
    if (target.current && static_cast<uint32_t>(target.vertexCount) + count > desc.vertexCount) Flush(target);
    if (!target.current) {
        if (target.spare.empty()) return false;
        target.current = target.spare.front();
        target.spare.pop_front();
        // Deliberately not a scoped guard: the lock outlives this call and is given back by Flush
        // or the destructor. Other threads that need the render device wait until then.
        RenderDeviceLock().lock();
        const uint32_t result = GetDevice()->LockVertexBuffer(target.current->GetBuffer(),
                                                              kLockWait | kLockWriteOnly, target.vertexData);
        target.current->SetLastResult(result);
        if (result != kGfxOk) {
            RenderDeviceLock().unlock();
            ReportFatalD3DError(result, "Can't lock vertex buffer.\n");
        }
    }
    std::memcpy(target.vertexData.data() + static_cast<size_t>(target.vertexCount) * size, vertices.data(),
                vertices.size());
    // Shifts the indices past the vertices already in the buffer: after 8 vertices, 0, 1, 2 become
    // 8, 9, 10. The sum is stored in 16 bits, so a buffer may hold at most 65,536 vertices.
    for (uint16_t index : indices)
        target.indices.push_back(static_cast<uint16_t>(index + target.vertexCount));
    // Raised last, because the copy and the index shift above both need the count from before this
    // piece.
    target.vertexCount += static_cast<int32_t>(count);
    return true;
}
