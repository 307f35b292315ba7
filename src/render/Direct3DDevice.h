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
#include "render/RenderStates.h"
#include "render/Surface.h"
#include "render/TLPipeline.h"

class CDXDirect3DDevice;
class CTexture;
class CTextureManager;
class CTransformLibrary;
struct CBoundingRecord;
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

// Flags of a mesh draw.
enum : uint32_t {
    kMeshBoundingRect = 0x1,   // keep the screen rectangle the mesh covers
    kMeshClip = 0x2,           // the mesh may cross the view: clip-code transform and clipping
    kMeshConstantColour = 0x4, // fill the colour arrays from the ambient colour and alpha first
    kMeshSpecular = 0x8,       // the caller's: specular is switched on around the draw
};

// A mesh in blocks of four positions with indexed corners. The colour arrays belong to
// the caller; the constant-colour flag writes them.
struct CMeshDrawRecord {
    std::span<const SPositionBlock> positions;
    std::span<const SPositionBlock> normals; // only its block count is read
    std::span<uint32_t> diffuse;             // per colour index
    std::span<uint32_t> specular;            // per colour index
    std::span<const STexturePair> textures;  // per texture index
    std::span<const SWedge> corners;         // one per drawn vertex
    std::span<const SLightingWord> lighting; // not read here
    std::span<const uint16_t> indices;       // triangle list over the corners
    float uOffset = 0;
    float vOffset = 0;
    int32_t alpha = 255;
    uint32_t flags = 0;
};

// A mesh drawn twice: with the first surface, then the second blended over it.
struct CDrawMeshExRecord {
    CDXDirectDrawSurface* first = nullptr;
    CDXDirectDrawSurface* second = nullptr;
    CMeshDrawRecord mesh;
};

// A mesh of one colour: one texture pair per position, indices over the 4 × blocks
// positions, an optional box for the whole-object test and a depth scale.
struct CPolygonMeshRecord {
    std::span<const SPositionBlock> positions;
    std::span<const STexturePair> textures;
    std::span<const uint16_t> indices;
    uint32_t diffuse = 0;
    uint32_t specular = 0;
    const CBoundingRecord* box = nullptr;
    float zScale = 1.0f;
};

// A texture named by a string, found by that name on first use and held.
struct STextureSlot {
    std::string name;
    CTypedRef<CTexture> texture;
};

// The texture-stage effect of a model layer as its owner sets it on the device before
// drawing: blending, the effect's state blocks and one texture per stage record (the
// stages of the first pass, then one record per extra pass).
class CEffectBinding : public CRefCounted {
public:
    struct SStage {
        uint32_t texCoordIndex = 0; // above 0xFFFF: with generation flags
        STextureSlot slot;
    };
    uint8_t blend = 0;
    uint32_t srcBlend = platform::kBlendOne;
    uint32_t destBlend = platform::kBlendZero;
    CRefCountedPtr<CD3DStageEffect> effect;
    std::vector<SStage> stages;
};

// The grow-only scratch arrays of the mesh draws: transformed positions with their
// codes, assembled vertices with their corner codes, clipped indices.
struct SMeshScratch {
    std::vector<STLPosition> positions;
    std::vector<uint8_t> positionCodes;
    std::vector<STLVertex> vertices;
    std::vector<uint8_t> cornerCodes;
    std::vector<uint16_t> indices;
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
    [[nodiscard]] int FindTextureFormat(const SMmpHeader& header, platform::SPixelFormatInfo& format) const;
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
    // Adds one draw call to the frame statistics.
    void CountDraw(uint32_t vertices, uint32_t triangles) {
        m_statistics.vertices += vertices;
        m_statistics.triangles += triangles;
        m_statistics.drawCalls += 1;
    }

    // Mesh drawing. DrawMesh and DrawMeshEx answer 2 when every vertex is outside the
    // view (nothing drawn, the record untouched), else 1; DrawPolygonMesh 2 or 0.
    int DrawMesh(const CMeshDrawRecord& record);
    int DrawMeshEx(const CDrawMeshExRecord& record);
    int DrawPolygonMesh(const CPolygonMeshRecord& record);
    // Holds the binding the next mesh draws take their effect from; null also disables
    // the colour and alpha operations of stage 1.
    bool SetEffect(CEffectBinding* binding);
    CEffectBinding* GetEffect() const { return m_effect.Get(); }
    // Binds a surface (null unbinds) to a stage when it differs from the bound one,
    // flushing the first batch and counting a texture switch. 1.
    int BindStageSurface(uint32_t stage, CDXDirectDrawSurface* surface);
    int BindStageTexture(uint32_t stage, CTexture* texture);
    // A held texture binds; an empty name unbinds; else the texture manager finds the
    // texture by name and the slot holds it (none found: unbound).
    int BindStageTextureSlot(uint32_t stage, STextureSlot& slot);
    // The indexed draw every mesh goes through: the bound effect's passes, each under
    // the render-device lock, counted. 1.
    int DrawIndexed(platform::EPrimitive type, uint32_t fvf, std::span<const STLVertex> vertices,
                    std::span<const uint16_t> indices, uint32_t flags);
    // Draws with the first surface, then blends the second over it. 1.
    int DrawIndexedTwoTextures(CDXDirectDrawSurface* first, CDXDirectDrawSurface* second,
                               platform::EPrimitive type, uint32_t fvf, std::span<const STLVertex> vertices,
                               std::span<const uint16_t> indices, uint32_t flags);
    // One draw call of pre-transformed vertices (indexed when indices are given) under
    // the render-device lock, counted with the given triangles and kept as the last result.
    uint32_t DrawVertices(platform::EPrimitive type, uint32_t fvf, std::span<const uint8_t> vertices,
                          uint32_t vertexCount, std::span<const uint16_t> indices, uint32_t triangles);
    // Whole triangles; indices naming no vertex drop their triangle (copied into the
    // index scratch, valid until the next draw).
    std::span<const uint16_t> CheckedIndices(std::span<const uint16_t> indices, size_t vertexCount);
    // Where BindStageTextureSlot and effect stages look textures up (not owned).
    void SetTextureManager(CTextureManager* manager) { m_textureManager = manager; }
    CTextureManager* GetTextureManager() const { return m_textureManager; }

private:
    // Transformed positions into screen vertices by the corners (clip space when clipped).
    void AssembleCorners(const CMeshDrawRecord& record, std::span<const STLPosition> positions);
    template <class Draw> int DrawMeshWith(const CMeshDrawRecord& record, Draw&& draw);
    // Clips the assembled vertices' triangles and draws what is left, in parts when the
    // new vertices would pass 16-bit indices.
    template <class Draw>
    void ClipAndDraw(size_t cornerCount, std::span<const uint16_t> indices, bool boundingRect, float zScale,
                     bool postProcess, Draw&& draw);
    void BindEffectStage(uint32_t stage, CEffectBinding::SStage& record);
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
    CRefCountedPtr<CEffectBinding> m_effect;
    CTextureManager* m_textureManager = nullptr;
    SMeshScratch m_scratch;
};
