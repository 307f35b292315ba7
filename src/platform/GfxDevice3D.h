#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/GfxDevice.h"

// The Direct3D side of the graphics stand-in. The renderer hands it only vertices it
// has transformed and lit itself (screen positions with rhw, diffuse, specular and at
// most one texture coordinate pair), so a device keeps render states, texture-stage
// states, stage textures, a viewport, a render target with its depth buffer, and draws
// triangle lists, strips and line strips. Render states, stage states and their values
// are the numbers the renderer's callers use; results are the 32-bit codes of the
// display side.
namespace platform {

// Errors of the Direct3D side.
inline constexpr uint32_t kGfxErrTextureNoSupport = 0x887602D0u;  // device without textures
inline constexpr uint32_t kGfxErrInvalidPrimitive = 0x887602E0u;  // primitive type not drawn
inline constexpr uint32_t kGfxErrInvalidVertexType = 0x887602E1u; // vertex layout not drawn
inline constexpr uint32_t kGfxErrSceneEndFailed = 0x887602FBu;
inline constexpr uint32_t kGfxErrNotInScene = kGfxErrSceneNotInScene; // drawing outside a scene
inline constexpr uint32_t kGfxErrZBufferNotPresent = 0x88760816u;     // depth clear without a depth buffer
inline constexpr uint32_t kGfxErrStencilNotPresent = 0x88760817u;     // stencil clear without stencil bits
inline constexpr uint32_t kGfxErrVertexBufferLocked = 0x8876080Eu;
inline constexpr uint32_t kGfxErrInBeginStateBlock =
    0x8876086Du; // block begun twice, or applied while recording
inline constexpr uint32_t kGfxErrNotInBeginStateBlock = 0x8876086Eu; // block ended without a begin
inline constexpr uint32_t kGfxErrInvalidStateBlock = 0x88760870u;    // no block of that handle

// Identities of the Direct3D devices a driver lists (ours; only their equality matters).
inline constexpr SGfxGuid kDevice3DSoftware{{'z', 'm', 'b', '3', 'd', 's', 'w'}};
inline constexpr SGfxGuid kDevice3DHal{{'z', 'm', 'b', '3', 'd', 'h', 'a', 'l'}};
inline constexpr SGfxGuid kDevice3DTnLHal{{'z', 'm', 'b', '3', 'd', 't', 'n', 'l'}};

// Render-depth flags of a device.
inline constexpr uint32_t kDepthBits32 = 0x100;
inline constexpr uint32_t kDepthBits24 = 0x200;
inline constexpr uint32_t kDepthBits16 = 0x400;
inline constexpr uint32_t kDepthBits8 = 0x800;
// The render-depth flag of a colour depth; 0 for depths no device renders to.
uint32_t RenderDepthFlag(uint32_t bitsPerPixel);

// Render states by number.
inline constexpr uint32_t kRsAntialias = 2;
inline constexpr uint32_t kRsTexturePerspective = 4;
inline constexpr uint32_t kRsZEnable = 7;
inline constexpr uint32_t kRsFillMode = 8;
inline constexpr uint32_t kRsShadeMode = 9;
inline constexpr uint32_t kRsZWriteEnable = 14;
inline constexpr uint32_t kRsAlphaTestEnable = 15;
inline constexpr uint32_t kRsSrcBlend = 19;
inline constexpr uint32_t kRsDestBlend = 20;
inline constexpr uint32_t kRsCullMode = 22;
inline constexpr uint32_t kRsZFunc = 23;
inline constexpr uint32_t kRsAlphaRef = 24;
inline constexpr uint32_t kRsAlphaFunc = 25;
inline constexpr uint32_t kRsDitherEnable = 26;
inline constexpr uint32_t kRsAlphaBlendEnable = 27;
inline constexpr uint32_t kRsFogEnable = 28;
inline constexpr uint32_t kRsSpecularEnable = 29;
inline constexpr uint32_t kRsFogColor = 34;
inline constexpr uint32_t kRsFogTableMode = 35;
inline constexpr uint32_t kRsFogStart = 36;
inline constexpr uint32_t kRsFogEnd = 37;
inline constexpr uint32_t kRsZBias = 47;
inline constexpr uint32_t kRsClipping = 136;
inline constexpr uint32_t kRsLighting = 137;
inline constexpr uint32_t kRsExtents = 138;
inline constexpr uint32_t kRsAmbient = 139;
inline constexpr uint32_t kRsFogVertexMode = 140;
inline constexpr uint32_t kRenderStateCount = 256;

// Values of render states.
inline constexpr uint32_t kZBufferTrue = 1;
inline constexpr uint32_t kFillPoint = 1, kFillWireframe = 2, kFillSolid = 3;
inline constexpr uint32_t kShadeFlat = 1, kShadeGouraud = 2;
inline constexpr uint32_t kCullNone = 1, kCullClockwise = 2, kCullCounterClockwise = 3;
inline constexpr uint32_t kCmpNever = 1, kCmpLess = 2, kCmpEqual = 3, kCmpLessEqual = 4, kCmpGreater = 5,
                          kCmpNotEqual = 6, kCmpGreaterEqual = 7, kCmpAlways = 8;
inline constexpr uint32_t kFogNone = 0, kFogLinear = 3;
inline constexpr uint32_t kAntialiasNone = 0, kAntialiasSortIndependent = 2;

// Blend factors.
inline constexpr uint32_t kBlendZero = 1;
inline constexpr uint32_t kBlendOne = 2;
inline constexpr uint32_t kBlendSrcColor = 3;
inline constexpr uint32_t kBlendInvSrcColor = 4;
inline constexpr uint32_t kBlendSrcAlpha = 5;
inline constexpr uint32_t kBlendInvSrcAlpha = 6;
inline constexpr uint32_t kBlendDestAlpha = 7;
inline constexpr uint32_t kBlendInvDestAlpha = 8;
inline constexpr uint32_t kBlendDestColor = 9;
inline constexpr uint32_t kBlendInvDestColor = 10;

// Texture-stage states by number.
inline constexpr uint32_t kTssColorOp = 1;
inline constexpr uint32_t kTssColorArg1 = 2;
inline constexpr uint32_t kTssColorArg2 = 3;
inline constexpr uint32_t kTssAlphaOp = 4;
inline constexpr uint32_t kTssAlphaArg1 = 5;
inline constexpr uint32_t kTssAlphaArg2 = 6;
inline constexpr uint32_t kTssTexCoordIndex = 11;
inline constexpr uint32_t kTssAddress = 12;
inline constexpr uint32_t kTssMagFilter = 16;
inline constexpr uint32_t kTssMinFilter = 17;
inline constexpr uint32_t kTssMipFilter = 18;
inline constexpr uint32_t kTssTextureTransformFlags = 24;
inline constexpr uint32_t kTtffCount2 = 2; // two texture coordinates
inline constexpr uint32_t kStageStateCount = 32;
inline constexpr uint32_t kTextureStages = 8;

// Texture-stage operations; an operation's capability bit is 1 << (operation - 1).
inline constexpr uint32_t kTopDisable = 1;
inline constexpr uint32_t kTopSelectArg1 = 2;
inline constexpr uint32_t kTopSelectArg2 = 3;
inline constexpr uint32_t kTopModulate = 4;
inline constexpr uint32_t kTopModulate2x = 5;
inline constexpr uint32_t kTopModulate4x = 6;
inline constexpr uint32_t kTopAdd = 7;
inline constexpr uint32_t kTopAddSigned = 8;
inline constexpr uint32_t kTopBlendDiffuseAlpha = 12;
inline constexpr uint32_t kTopBlendTextureAlpha = 13;
inline constexpr uint32_t kTopBlendCurrentAlpha = 16;
inline constexpr uint32_t kTopBumpEnvMap = 22;
inline constexpr uint32_t kTopBumpEnvMapLuminance = 23;
inline constexpr uint32_t kTopDotProduct3 = 24;
constexpr uint32_t TextureOpCap(uint32_t operation) {
    return operation >= 1 && operation <= 32 ? 1u << (operation - 1) : 0;
}

// Texture-stage arguments.
inline constexpr uint32_t kTaDiffuse = 0;
inline constexpr uint32_t kTaCurrent = 1;
inline constexpr uint32_t kTaTexture = 2;
inline constexpr uint32_t kTaTFactor = 3;
inline constexpr uint32_t kTaSpecular = 4;
inline constexpr uint32_t kTaComplement = 0x10;
inline constexpr uint32_t kTaAlphaReplicate = 0x20;

// Texture filters.
inline constexpr uint32_t kFilterNone = 1, kFilterPoint = 2, kFilterLinear = 3;

// Raster capability bits the renderer's callers test.
inline constexpr uint32_t kRasterFogVertex = 0x80;
inline constexpr uint32_t kRasterAntialiasSortIndependent = 0x800;
inline constexpr uint32_t kRasterWBuffer = 0x40000;

// Vertex layouts: position with rhw, diffuse, specular, and 0, 1 or 3 coordinate pairs.
inline constexpr uint32_t kFvfXyzRhw = 0x4;
inline constexpr uint32_t kFvfDiffuse = 0x40;
inline constexpr uint32_t kFvfSpecular = 0x80;
inline constexpr uint32_t kFvfTex1 = 0x100;
inline constexpr uint32_t kFvfTex3 = 0x300;
inline constexpr uint32_t kFvfColoured = kFvfXyzRhw | kFvfDiffuse | kFvfSpecular; // 0xC4, 24 bytes
inline constexpr uint32_t kFvfTextured = kFvfColoured | kFvfTex1;                 // 0x1C4, 32 bytes
inline constexpr uint32_t kFvfTextured3 = kFvfColoured | kFvfTex3;                // 0x3C4, 48 bytes
// Bytes of one vertex of a layout the devices draw, 0 for any other.
uint32_t VertexSize(uint32_t fvf);

enum class EPrimitive : uint32_t {
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 5,
    TriangleFan = 6,
};

// Clear flags.
inline constexpr uint32_t kClearTarget = 0x1;
inline constexpr uint32_t kClearZBuffer = 0x2;
inline constexpr uint32_t kClearStencil = 0x4;

// Vertex buffer capability bits.
inline constexpr uint32_t kVbWriteOnly = 0x10000;
inline constexpr uint32_t kVbDoNotClip = 0x1;
inline constexpr uint32_t kVbSystemMemory = 0x800;

// One Direct3D device a driver lists, with its capabilities.
struct SDevice3DDesc {
    SGfxGuid guid;
    std::string description;
    std::string name;
    uint32_t renderBitDepths = kDepthBits16 | kDepthBits32; // kDepthBits* flags
    uint32_t zBufferBitDepths = kDepthBits16 | kDepthBits24;
    uint32_t maxTextureWidth = 2048;
    uint32_t maxTextureHeight = 2048;
    uint32_t maxSimultaneousTextures = 2;
    uint32_t textureOpCaps = 0; // TextureOpCap bits
    uint32_t rasterCaps = 0;    // raster capability bits (triangles)
    bool mipMaps = true;        // mip-mapped textures and mip filters
    bool operator==(const SDevice3DDesc&) const = default;
};
// The texture operations our devices combine: everything up to dot products but the
// two bump-map operations (those become extra passes).
uint32_t DefaultTextureOpCaps();

struct SViewport {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    float minZ = 0;
    float maxZ = 1;
    bool operator==(const SViewport&) const = default;
};

struct SVertexBufferDesc {
    uint32_t caps = 0;
    uint32_t fvf = 0;
    uint32_t vertexCount = 0;
};

// Vertices in memory in one of the drawn layouts.
class CGfxVertexBuffer {
public:
    explicit CGfxVertexBuffer(const SVertexBufferDesc& desc, uint32_t id);
    const SVertexBufferDesc& Desc() const { return m_desc; }
    uint32_t Id() const { return m_id; }
    std::span<uint8_t> Bytes() { return m_bytes; }
    std::span<const uint8_t> Bytes() const { return m_bytes; }
    bool IsLocked() const { return m_locked; }
    void SetLocked(bool locked) { m_locked = locked; }

private:
    SVertexBufferDesc m_desc;
    uint32_t m_id;
    std::vector<uint8_t> m_bytes;
    bool m_locked = false;
};
using GfxVertexBufferPtr = std::shared_ptr<CGfxVertexBuffer>;

// One call of a Direct3D device.
enum class EGfx3DCall : uint8_t {
    GetCaps,
    EnumTextureFormats,
    SetRenderTarget,
    SetViewport,
    SetRenderState,
    GetRenderState,
    SetTextureStageState,
    GetTextureStageState,
    SetTexture,
    BeginStateBlock,
    EndStateBlock,
    ApplyStateBlock,
    DeleteStateBlock,
    Clear,
    BeginScene,
    EndScene,
    DrawPrimitive,
    DrawIndexedPrimitive,
    DrawIndexedPrimitiveVB,
};

// A recorded call with its result and arguments; draws and clears keep copies of their
// vertices, indices and rectangles, draws also the render and stage states they ran with.
//   SetRenderTarget: target Id     SetViewport: x, y, width, height
//   SetRenderState, GetRenderState: state, value      SetTexture: stage, surface Id
//   SetTextureStageState, GetTextureStageState: stage, state, value
//   EndStateBlock, ApplyStateBlock, DeleteStateBlock: handle
//   Clear: rectangle count, flags, colour, depth × 1000, stencil
//   BeginScene: target Id
//   DrawPrimitive: type, layout, vertex count, flags
//   DrawIndexedPrimitive: type, layout, vertex count, index count, flags
//   DrawIndexedPrimitiveVB: type, buffer Id, start vertex, vertex count, index count, flags
struct SGfx3DRecord {
    EGfx3DCall call;
    uint32_t result = kGfxOk;
    std::array<int64_t, 6> args{};
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    std::vector<SRect> rects;
    std::shared_ptr<const std::array<uint32_t, kRenderStateCount>> renderStates;
    std::shared_ptr<const std::array<std::array<uint32_t, kStageStateCount>, kTextureStages>> stageStates;
};

// A Direct3D device drawing into a render target.
class IGfxDevice3D {
public:
    virtual ~IGfxDevice3D() = default;

    virtual uint32_t GetCaps(SDevice3DDesc& caps) = 0;
    virtual uint32_t EnumTextureFormats(std::vector<SPixelFormatInfo>& formats) = 0;
    // The target must be a 3D surface; its attached depth buffer (if any) is used.
    virtual uint32_t SetRenderTarget(const GfxSurfacePtr& target, uint32_t flags) = 0;
    // Inside the render target.
    virtual uint32_t SetViewport(const SViewport& viewport) = 0;
    virtual uint32_t GetViewport(SViewport& viewport) = 0;

    // States by number. While a state block is recorded, a set is only recorded.
    virtual uint32_t SetRenderState(uint32_t state, uint32_t value) = 0;
    virtual uint32_t GetRenderState(uint32_t state, uint32_t& value) = 0;
    virtual uint32_t SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value) = 0;
    virtual uint32_t GetTextureStageState(uint32_t stage, uint32_t state, uint32_t& value) = 0;
    // Stages 0 to 7; null unbinds.
    virtual uint32_t SetTexture(uint32_t stage, const GfxSurfacePtr& texture) = 0;

    // Recording starts with BeginStateBlock and ends with EndStateBlock, which hands out
    // a handle (never 0). Applying replays the recorded sets in order.
    virtual uint32_t BeginStateBlock() = 0;
    virtual uint32_t EndStateBlock(uint32_t& handle) = 0;
    virtual uint32_t ApplyStateBlock(uint32_t handle) = 0;
    virtual uint32_t DeleteStateBlock(uint32_t handle) = 0;

    // Clears the rectangles (none: the whole viewport) of the target, the depth and
    // the stencil bits, by the flags.
    virtual uint32_t Clear(std::span<const SRect> rects, uint32_t flags, uint32_t colour, float z,
                           uint32_t stencil) = 0;
    virtual uint32_t BeginScene() = 0;
    virtual uint32_t EndScene() = 0;

    // Draws vertices of layout 0xC4 or 0x1C4 as triangle lists, strips or line strips,
    // inside a scene.
    virtual uint32_t DrawPrimitive(EPrimitive type, uint32_t fvf, std::span<const uint8_t> vertices,
                                   uint32_t vertexCount, uint32_t flags) = 0;
    virtual uint32_t DrawIndexedPrimitive(EPrimitive type, uint32_t fvf, std::span<const uint8_t> vertices,
                                          uint32_t vertexCount, std::span<const uint16_t> indices,
                                          uint32_t flags) = 0;
    virtual uint32_t DrawIndexedPrimitiveVB(EPrimitive type, CGfxVertexBuffer& buffer, uint32_t startVertex,
                                            uint32_t vertexCount, std::span<const uint16_t> indices,
                                            uint32_t flags) = 0;
};

// What every device shares: the current render and stage states, the stage textures,
// and state blocks recorded, applied and deleted alike, so every device replays a block
// the same way. A derived device draws; it learns of each state change that takes
// effect through the two hooks.
class CGfxDevice3DBase : public IGfxDevice3D {
public:
    CGfxDevice3DBase();

    uint32_t SetRenderState(uint32_t state, uint32_t value) override;
    uint32_t GetRenderState(uint32_t state, uint32_t& value) override;
    uint32_t SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value) override;
    uint32_t GetTextureStageState(uint32_t stage, uint32_t state, uint32_t& value) override;
    uint32_t SetTexture(uint32_t stage, const GfxSurfacePtr& texture) override;
    uint32_t BeginStateBlock() override;
    uint32_t EndStateBlock(uint32_t& handle) override;
    uint32_t ApplyStateBlock(uint32_t handle) override;
    uint32_t DeleteStateBlock(uint32_t handle) override;

    uint32_t RenderState(uint32_t state) const {
        return state < kRenderStateCount ? m_renderStates[state] : 0;
    }
    uint32_t StageState(uint32_t stage, uint32_t state) const;
    // The coordinate pair a stage reads: the low 16 bits of its index state (the high
    // bits carry generation flags, which our vertices never need).
    uint32_t TexCoordIndex(uint32_t stage) const { return StageState(stage, kTssTexCoordIndex) & 0xFFFF; }
    const GfxSurfacePtr& StageTexture(uint32_t stage) const;
    bool IsRecording() const { return m_recording.has_value(); }
    size_t StateBlockCount() const { return m_blocks.size(); }

    // One recorded set of a state block.
    struct SStateSet {
        bool renderState = true;
        uint32_t stage = 0;
        uint32_t state = 0;
        uint32_t value = 0;
        bool operator==(const SStateSet&) const = default;
    };
    // The sets of a block in recording order, or null.
    const std::vector<SStateSet>* StateBlock(uint32_t handle) const;

protected:
    // Each call's outcome, for the derived device's log.
    virtual uint32_t Note(EGfx3DCall call, uint32_t result, std::initializer_list<int64_t> args) = 0;
    virtual std::optional<uint32_t> TakeFailure(EGfx3DCall call) = 0;
    // Raised by every state or texture change that takes effect.
    uint64_t StateSerial() const { return m_stateSerial; }
    // Raised only when a render or stage state takes a different value.
    uint64_t StateValueSerial() const { return m_stateValueSerial; }
    const std::array<uint32_t, kRenderStateCount>& RenderStates() const { return m_renderStates; }
    const std::array<std::array<uint32_t, kStageStateCount>, kTextureStages>& StageStates() const {
        return m_stageStates;
    }

private:
    uint32_t Apply(const SStateSet& set);

    std::array<uint32_t, kRenderStateCount> m_renderStates{};
    std::array<std::array<uint32_t, kStageStateCount>, kTextureStages> m_stageStates{};
    std::array<GfxSurfacePtr, kTextureStages> m_textures;
    std::optional<std::vector<SStateSet>> m_recording;
    std::map<uint32_t, std::vector<SStateSet>> m_blocks;
    uint32_t m_nextBlock = 1;
    uint64_t m_stateSerial = 0;
    uint64_t m_stateValueSerial = 0;
};

// The headless Direct3D device: a depth buffer and target in memory, every call
// recorded (a long run keeps only the newer calls), draws validated and kept.
class CHeadlessGfxDevice3D final : public CGfxDevice3DBase {
public:
    CHeadlessGfxDevice3D(SDevice3DDesc caps, std::vector<SPixelFormatInfo> textureFormats);
    ~CHeadlessGfxDevice3D() override;
    CHeadlessGfxDevice3D(const CHeadlessGfxDevice3D&) = delete;
    CHeadlessGfxDevice3D& operator=(const CHeadlessGfxDevice3D&) = delete;
    // Answers this device while it lives (the display device watches its newest one).
    std::weak_ptr<CHeadlessGfxDevice3D*> Watch() const { return m_self; }

    uint32_t GetCaps(SDevice3DDesc& caps) override;
    uint32_t EnumTextureFormats(std::vector<SPixelFormatInfo>& formats) override;
    uint32_t SetRenderTarget(const GfxSurfacePtr& target, uint32_t flags) override;
    uint32_t SetViewport(const SViewport& viewport) override;
    uint32_t GetViewport(SViewport& viewport) override;
    uint32_t Clear(std::span<const SRect> rects, uint32_t flags, uint32_t colour, float z,
                   uint32_t stencil) override;
    uint32_t BeginScene() override;
    uint32_t EndScene() override;
    uint32_t DrawPrimitive(EPrimitive type, uint32_t fvf, std::span<const uint8_t> vertices,
                           uint32_t vertexCount, uint32_t flags) override;
    uint32_t DrawIndexedPrimitive(EPrimitive type, uint32_t fvf, std::span<const uint8_t> vertices,
                                  uint32_t vertexCount, std::span<const uint16_t> indices,
                                  uint32_t flags) override;
    uint32_t DrawIndexedPrimitiveVB(EPrimitive type, CGfxVertexBuffer& buffer, uint32_t startVertex,
                                    uint32_t vertexCount, std::span<const uint16_t> indices,
                                    uint32_t flags) override;

    const std::vector<SGfx3DRecord>& Records() const { return m_records; }
    size_t CountCalls(EGfx3DCall call) const;
    const SGfx3DRecord* LastCall(EGfx3DCall call) const;
    // Drops the records; their vertex and index buffers serve the next draws.
    void ClearRecords();
    void FailNext(EGfx3DCall call, uint32_t code) { m_failures.emplace_back(call, code); }
    const GfxSurfacePtr& RenderTarget() const { return m_target; }
    // The depth buffer of the render target, or null.
    GfxSurfacePtr DepthBuffer() const;
    bool InScene() const { return m_inScene; }

protected:
    uint32_t Note(EGfx3DCall call, uint32_t result, std::initializer_list<int64_t> args) override;
    std::optional<uint32_t> TakeFailure(EGfx3DCall call) override;

private:
    SGfx3DRecord& Push(SGfx3DRecord record);
    uint32_t CheckDraw(EPrimitive type, uint32_t fvf, size_t bytes, uint32_t vertexCount,
                       std::span<const uint16_t> indices) const;
    SGfx3DRecord& NoteDraw(EGfx3DCall call, uint32_t result, std::initializer_list<int64_t> args);
    // Copies a draw's vertices and indices into the record, in spare buffers when there are some.
    void KeepDrawn(SGfx3DRecord& record, std::span<const uint8_t> vertices,
                   std::span<const uint16_t> indices);
    void ClearDepth(const SRect& rect, uint32_t flags, float z, uint32_t stencil);

    SDevice3DDesc m_caps;
    std::vector<SPixelFormatInfo> m_textureFormats;
    GfxSurfacePtr m_target;
    SViewport m_viewport;
    bool m_inScene = false;
    std::shared_ptr<CHeadlessGfxDevice3D*> m_self;
    // States as the last draw saw them, shared by the draws while nothing changes.
    uint64_t m_snapshotSerial = ~uint64_t{0};
    std::shared_ptr<const std::array<uint32_t, kRenderStateCount>> m_renderSnapshot;
    std::shared_ptr<const std::array<std::array<uint32_t, kStageStateCount>, kTextureStages>> m_stageSnapshot;
    std::vector<SGfx3DRecord> m_records;
    std::vector<std::vector<uint8_t>> m_spareVertices;
    std::vector<std::vector<uint16_t>> m_spareIndices;
    std::vector<std::pair<EGfx3DCall, uint32_t>> m_failures;
};

} // namespace platform
