#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/RefCounting.h"
#include "platform/GfxDevice.h"
#include "render/DirectDraw.h"
#include "render/Surface.h"

class CDXDirect3DDevice;
class CTransformLibrary;
struct SMmpHeader;

// The four texture-stage blocks every device records on stage 0, shared process-wide
// by the world drawing and the interface (0 before a device recorded them).
inline uint32_t StateBlockTextureCurrent = 0; // texture × current colour, texture alpha
inline uint32_t StateBlockTextureDiffuse = 0; // texture × diffuse colour and alpha
inline uint32_t StateBlockTextureAlpha = 0;   // texture × diffuse colour, texture alpha
inline uint32_t StateBlockDiffuseAlpha = 0;   // texture × diffuse colour, diffuse alpha

// Texture format codes, the same as the MMP picture formats.
inline constexpr uint32_t kTextureCode565 = 0x5650;
inline constexpr uint32_t kTextureCode555 = 0x5550;
inline constexpr uint32_t kTextureCode1555 = 0x5551;
inline constexpr uint32_t kTextureCode4444 = 0x4444;
inline constexpr uint32_t kTextureCode8888 = 0x8888;

// A vertex buffer of the device. Creation failures throw CDXException
// "Can't create vertex buffer.\n".
class CDXVertexBuffer : public CRefCounted {
public:
    CDXVertexBuffer(CDXDirect3DDevice* device, const platform::SVertexBufferDesc& desc);
    CDXVertexBuffer(const CDXVertexBuffer&) = delete;
    CDXVertexBuffer& operator=(const CDXVertexBuffer&) = delete;

    const platform::SVertexBufferDesc& GetDesc() const { return m_desc; }
    platform::CGfxVertexBuffer& GetBuffer() const { return *m_buffer; }
    CDXDirect3DDevice* GetDevice() const { return m_device; }

private:
    platform::SVertexBufferDesc m_desc;
    platform::GfxVertexBufferPtr m_buffer;
    CDXDirect3DDevice* m_device; // not counted
};

// Triangles gathered into one locked vertex buffer and drawn by one flush.
struct SPrimitiveBatch {
    std::list<CRefCountedPtr<CDXVertexBuffer>> spare; // ready to be locked
    CRefCountedPtr<CDXVertexBuffer> current;          // locked and being filled, or null
    std::span<uint8_t> vertexData;
    int32_t vertexCount = 0;
    std::vector<uint16_t> indices; // triangle list into the current buffer
};

// Per-frame counts; the renderer zeroes them when a scene begins.
struct SFrameStatistics {
    uint32_t vertices = 0;
    uint32_t triangles = 0;
    uint32_t drawCalls = 0;
    uint32_t textureSwitches = 0;
};

// The display device extended with its Direct3D device: the hardware rasteriser on the
// render surface, the depth buffer, the texture formats the hardware offers, the
// viewport, the four shared stage blocks, two primitive batches and the frame
// statistics. The renderer makes exactly one and owns it.
class CDXDirect3DDevice : public CDXDirectDraw {
public:
    // Makes the display (3D surfaces), then the last listed plain hardware device (a
    // device listed only with T&L does not count), the depth buffer of zDepth bits (the
    // render depth when the driver has such a format), the viewport over the view
    // rectangle and the shared blocks. Any set-up failure ends the program with its message.
    CDXDirect3DDevice(platform::CWindow* window, const platform::SGfxGuid* driver, bool fullScreen, int width,
                      int height, int bitsPerPixel, int refreshRate, int backBuffers, int zDepth,
                      int stencilDepth);
    // Deletes the shared blocks (a refusal is fatal), then releases buffers, depth
    // buffers and the device before the display.
    ~CDXDirect3DDevice() override;

    // Picks the depth format (first listed with the render depth, else with zDepth;
    // none throws CDXException "Can't find acceptable z-buffer format %d:%d.\n"),
    // makes the depth buffer, attaches it to the render surface, and makes a 1 × 1 twin.
    void ChooseZBuffer(int zDepth, int stencilDepth);
    // Reads the texture formats and files them by code; the last listed format of a code
    // wins, the best code is the largest (a DXT code beats every RGB one).
    void EnumerateTextureFormats();
    // The hardware format for a picture: its own DXT code, else the RGB code of its
    // channel bits; other formats by their code. 1 found, 0 not.
    int FindTextureFormat(const SMmpHeader& header, platform::SPixelFormatInfo& format) const;
    int GetTextureFormat(uint32_t code, platform::SPixelFormatInfo& format) const;

    // Draws what batch 1 (batch 2) holds as one indexed triangle list and recycles its
    // buffer; nothing when the batch is empty.
    void FlushBatch();
    void FlushBatch2();
    // Makes count buffers of the given size for batch 1 (layout 0x1C4) and, when asked,
    // for batch 2 (layout 0x3C4).
    void CreateBatchBuffers(int count, int verticesPerBuffer, bool secondBatch);
    // Adds vertices (in the batch's layout) and triangle indices relative to them to batch
    // 1 or 2, locking a spare buffer first when the batch is empty (the render-device lock
    // is held from then until the flush) and flushing first when they do not fit. False
    // when the batch has no buffer or the vertices exceed one buffer.
    bool AppendToBatch(int batch, std::span<const uint8_t> vertices, std::span<const uint16_t> indices);
    const SPrimitiveBatch& GetBatch(int batch) const { return batch == 2 ? m_batch2 : m_batch1; }

    // Device calls made for the rest of the renderer; each keeps its result as the last result.
    uint32_t ApplyStateBlock(uint32_t handle);
    uint32_t SetRenderState(uint32_t state, uint32_t value);
    uint32_t GetRenderState(uint32_t state, uint32_t& value);
    uint32_t SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value);
    // Clears the depth (and the stencil when the depth format has one) of the
    // rectangles, none meaning the whole view, under the render-device lock.
    uint32_t ClearDepth(std::span<const platform::SRect> rects, float depth);
    // The chosen device's capabilities.
    uint32_t GetDeviceDescription(platform::SDevice3DDesc& description);

    platform::IGfxDevice3D* GetDevice3D() const { return m_device3D.get(); }
    const platform::SGfxGuid& GetDeviceGuid() const { return m_deviceGuid; }
    uint32_t GetZBufferMode() const { return m_zBufferMode; }
    const platform::SPixelFormatInfo& GetZBufferFormat() const { return m_zBufferFormat; }
    bool HasStencil() const;
    CDXDirectDrawSurface* GetZBuffer() const { return m_zBuffer.Get(); }
    CDXDirectDrawSurface* GetSmallZBuffer() const { return m_smallZBuffer.Get(); }
    const std::vector<platform::SDevice3DDesc>& GetDevices() const { return m_devices; }
    const std::vector<platform::SPixelFormatInfo>& GetZBufferFormats() const { return m_zBufferFormats; }
    const std::vector<platform::SPixelFormatInfo>& GetTextureFormats() const { return m_textureFormats; }
    uint32_t GetBestTextureFormat() const { return m_bestTextureFormat; }

    void SetTransformLibrary(CTransformLibrary* library);
    CTransformLibrary* GetTransformLibrary() const { return m_transformLibrary.Get(); }

    // The surface bound to each texture stage, as the renderer keeps it.
    CDXDirectDrawSurface* GetStageSurface(uint32_t stage) const {
        return stage < m_stageSurfaces.size() ? m_stageSurfaces[stage] : nullptr;
    }
    void SetStageSurface(uint32_t stage, CDXDirectDrawSurface* surface) {
        if (stage < m_stageSurfaces.size()) m_stageSurfaces[stage] = surface;
    }
    uint32_t GetAmbientColour() const { return m_ambientColour; }
    void SetAmbientColour(uint32_t colour) { m_ambientColour = colour; }
    bool GetPostProcess() const { return m_postProcess != 0; }
    void SetPostProcess(bool on) { m_postProcess = on ? 1 : 0; }
    const platform::SRect& GetLastMeshRect() const { return m_lastMeshRect; }
    void SetLastMeshRect(const platform::SRect& rect) { m_lastMeshRect = rect; }
    SFrameStatistics& GetStatistics() { return m_statistics; }
    const SFrameStatistics& GetStatistics() const { return m_statistics; }
    void ResetStatistics() { m_statistics = {}; }

private:
    void Create(int bitsPerPixel, int zDepth, int stencilDepth);
    void RecordSharedBlocks();
    void EnterTextureFormat(uint32_t code, const platform::SPixelFormatInfo& format);
    void Flush(SPrimitiveBatch& batch);
    void FillBatchBuffers(SPrimitiveBatch& batch, int count, int verticesPerBuffer, uint32_t fvf);
    uint32_t Keep(uint32_t result) {
        SetLastResult(result);
        return result;
    }

    std::unique_ptr<platform::IGfxDevice3D> m_device3D;
    CRefCountedPtr<CDXDirectDrawSurface> m_zBuffer;
    CRefCountedPtr<CDXDirectDrawSurface> m_smallZBuffer;
    uint32_t m_zBufferMode = platform::kZBufferTrue;
    platform::SGfxGuid m_deviceGuid;
    platform::SPixelFormatInfo m_zBufferFormat;
    CRefCountedPtr<CTransformLibrary> m_transformLibrary;
    std::vector<platform::SDevice3DDesc> m_devices;
    std::vector<platform::SPixelFormatInfo> m_zBufferFormats;
    std::vector<platform::SPixelFormatInfo> m_textureFormats;
    std::unordered_map<uint32_t, platform::SPixelFormatInfo> m_textureFormatTable;
    uint32_t m_bestTextureFormat = 0;
    SPrimitiveBatch m_batch1;
    SPrimitiveBatch m_batch2;
    std::array<CDXDirectDrawSurface*, platform::kTextureStages> m_stageSurfaces{};
    uint32_t m_ambientColour = 0xFF000000u;
    uint32_t m_postProcess = 0;
    platform::SRect m_lastMeshRect;
    SFrameStatistics m_statistics;
};
