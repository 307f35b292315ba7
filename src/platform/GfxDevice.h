#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The display side of the graphics stand-in: display drivers with their capabilities,
// display modes, surfaces in memory described by a descriptor, rectangle locks, blits,
// flips, gamma and video-memory figures. Results are 32-bit codes, 0 for success, with
// the values the renderer's callers test (the fatal report names each). Flag and
// capability bits keep the values the renderer's messages and logs show (0x11 for a
// full-screen level, 0x821 for a picture lock), so a recorded call reads the same.
//
// A backend lists the drivers and makes one device per driver. The headless backend
// takes its drivers from a table, keeps surfaces in memory and records every call with
// its arguments, so the renderer is tested without a display; an OpenGL device will
// implement the same interface.
namespace platform {

class CWindow;
// The Direct3D half (GfxDevice3D.h, included at the end).
struct SDevice3DDesc;
struct SVertexBufferDesc;
class IGfxDevice3D;
class CGfxVertexBuffer;
class CHeadlessGfxDevice3D;

inline constexpr uint32_t kGfxOk = 0;
inline constexpr uint32_t kGfxErrGeneric = 0x80004005u;            // unspecified failure
inline constexpr uint32_t kGfxErrUnsupported = 0x80004001u;        // not supported
inline constexpr uint32_t kGfxErrOutOfMemory = 0x8007000Eu;        // no memory for the surface
inline constexpr uint32_t kGfxErrInvalidParams = 0x80070057u;      // bad arguments
inline constexpr uint32_t kGfxErrCannotAttach = 0x8876000Au;       // surface cannot be attached
inline constexpr uint32_t kGfxErrInvalidCaps = 0x88760064u;        // capability bits that do not fit
inline constexpr uint32_t kGfxErrInvalidMode = 0x88760078u;        // display mode not offered
inline constexpr uint32_t kGfxErrInvalidPixelFormat = 0x88760091u; // pixel format not offered
inline constexpr uint32_t kGfxErrInvalidRect = 0x88760096u;        // rectangle outside the surface
inline constexpr uint32_t kGfxErrNo3D = 0x887600AAu;               // driver without 3D
inline constexpr uint32_t kGfxErrNoCooperativeLevel = 0x887600D4u; // primary before the level was set
inline constexpr uint32_t kGfxErrNoExclusiveMode = 0x887600E1u;    // full-screen call in a window
inline constexpr uint32_t kGfxErrNotFound = 0x887600FFu;           // no such surface or driver
inline constexpr uint32_t kGfxErrNoDisplay = kGfxErrNotFound;      // no display surface made yet
inline constexpr uint32_t kGfxErrNoTextureHw = 0x8876014Au;        // driver without texture surfaces
inline constexpr uint32_t kGfxErrOutOfVideoMemory = 0x8876017Cu;   // no video memory left
inline constexpr uint32_t kGfxErrSurfaceBusy = 0x887601AEu;        // surface is locked
inline constexpr uint32_t kGfxErrSurfaceLost = 0x887601C2u;        // surface memory lost
inline constexpr uint32_t kGfxErrPrimaryExists = 0x88760234u;      // a second primary surface
inline constexpr uint32_t kGfxErrNotFlippable = 0x88760246u;       // flip of a surface outside a chain
inline constexpr uint32_t kGfxErrNotLocked = 0x88760248u;          // unlock without lock
inline constexpr uint32_t kGfxErrWrongMode = 0x8876024Bu;          // restore in another display mode
inline constexpr uint32_t kGfxErrSceneInScene = 0x887602F8u;       // scene begun twice
inline constexpr uint32_t kGfxErrSceneNotInScene = 0x887602F9u;    // scene ended without a begin

// Pixel formats a surface can hold. Block formats store 4×4 blocks (8 bytes for DXT1,
// 16 for the others); depth formats keep 16 or 24 depth bits, the last with 8 stencil bits.
enum class EPixelFormat : uint8_t {
    R5G6B5,
    X1R5G5B5,
    R8G8B8,
    X8R8G8B8,
    A1R5G5B5,
    A4R4G4B4,
    A8R8G8B8,
    DXT1,
    DXT2,
    DXT3,
    DXT4,
    DXT5,
    D16,
    D24X8,
    D24S8,
};

// Pixel format descriptor flags.
inline constexpr uint32_t kPixelAlphaPixels = 0x1; // the alpha mask is used
inline constexpr uint32_t kPixelFourCC = 0x4;      // a compressed format named by its four letters
inline constexpr uint32_t kPixelRgb = 0x40;
inline constexpr uint32_t kPixelZBuffer = 0x400;
inline constexpr uint32_t kPixelStencil = 0x4000;

// A pixel format as devices describe it: RGB masks, a four-letter code, or depth and
// stencil bits. bitsPerPixel is the storage size (4 or 8 for blocks, as MMP pictures
// count them).
struct SPixelFormatInfo {
    uint32_t bitsPerPixel = 0;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    uint32_t alphaMask = 0;
    uint32_t flags = 0;
    uint32_t fourCC = 0;
    uint32_t zDepth = 0;
    uint32_t stencilDepth = 0;
    uint32_t zMask = 0;
    uint32_t stencilMask = 0;
    bool operator==(const SPixelFormatInfo&) const = default;
};

SPixelFormatInfo DescribePixelFormat(EPixelFormat format);
// The format a descriptor names: the four-letter code, the RGB masks (alpha only with
// kPixelAlphaPixels) or the depth and stencil bits. None for anything else.
[[nodiscard]] std::optional<EPixelFormat> FindPixelFormat(const SPixelFormatInfo& info);
// The display format of a colour depth: 16 -> R5G6B5, 24 -> R8G8B8, 32 -> X8R8G8B8.
std::optional<EPixelFormat> PixelFormatForDepth(int bitsPerPixel);
bool IsBlockFormat(EPixelFormat format);
bool IsDepthFormat(EPixelFormat format);
// "DXT1" as a little-endian 32-bit value, and so on.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

struct SRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    // The part both rectangles cover; empty when they do not meet.
    SRect Intersect(const SRect& other) const {
        return {std::max(left, other.left), std::max(top, other.top), std::min(right, other.right),
                std::min(bottom, other.bottom)};
    }
    bool operator==(const SRect&) const = default;
};

// Surface capability bits.
inline constexpr uint32_t kCapsBackBuffer = 0x4;
inline constexpr uint32_t kCapsComplex = 0x8;
inline constexpr uint32_t kCapsFlip = 0x10;
inline constexpr uint32_t kCapsFrontBuffer = 0x20;
inline constexpr uint32_t kCapsOffscreenPlain = 0x40;
inline constexpr uint32_t kCapsOverlay = 0x80;
inline constexpr uint32_t kCapsPrimarySurface = 0x200;
inline constexpr uint32_t kCapsSystemMemory = 0x800;
inline constexpr uint32_t kCapsTexture = 0x1000;
inline constexpr uint32_t kCaps3DDevice = 0x2000;
inline constexpr uint32_t kCapsVideoMemory = 0x4000;
inline constexpr uint32_t kCapsVisible = 0x8000;
inline constexpr uint32_t kCapsWriteOnly = 0x10000;
inline constexpr uint32_t kCapsZBuffer = 0x20000;
inline constexpr uint32_t kCapsMipMap = 0x400000;
inline constexpr uint32_t kCapsLocalVidMem = 0x10000000;
inline constexpr uint32_t kCapsNonLocalVidMem = 0x20000000;

// Second capability bits (texture management and hints); kept, not acted on.
inline constexpr uint32_t kCaps2HintDynamic = 0x4;
inline constexpr uint32_t kCaps2HintStatic = 0x8;
inline constexpr uint32_t kCaps2TextureManage = 0x10;
inline constexpr uint32_t kCaps2Opaque = 0x80;
inline constexpr uint32_t kCaps2MipMapSubLevel = 0x10000;
inline constexpr uint32_t kCaps2D3DTextureManage = 0x20000;

// Which fields of a surface descriptor are given.
inline constexpr uint32_t kDescCaps = 0x1;
inline constexpr uint32_t kDescHeight = 0x2;
inline constexpr uint32_t kDescWidth = 0x4;
inline constexpr uint32_t kDescPitch = 0x8;
inline constexpr uint32_t kDescBackBufferCount = 0x20;
inline constexpr uint32_t kDescPixelFormat = 0x1000;
inline constexpr uint32_t kDescMipMapCount = 0x20000;

struct SSurfaceDesc {
    uint32_t fields = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t pitch = 0; // bytes from one row (block row for block formats) to the next
    uint32_t backBufferCount = 0;
    uint32_t mipMapCount = 0;
    uint32_t caps = 0;
    uint32_t caps2 = 0;
    SPixelFormatInfo pixelFormat;
};

// Lock flags.
inline constexpr uint32_t kLockWait = 0x1;
inline constexpr uint32_t kLockReadOnly = 0x10;
inline constexpr uint32_t kLockWriteOnly = 0x20;
inline constexpr uint32_t kLockNoSysLock = 0x800;

// Blit flags (Blt), and those of the blit to a point (BltFast).
inline constexpr uint32_t kBltAsync = 0x200;
inline constexpr uint32_t kBltColourFill = 0x400;
inline constexpr uint32_t kBltKeySrc = 0x8000;          // the source surface's colour key
inline constexpr uint32_t kBltKeySrcOverride = 0x10000; // the colour key given with the blit
inline constexpr uint32_t kBltWait = 0x1000000;
inline constexpr uint32_t kBltFastSrcColourKey = 0x1;
inline constexpr uint32_t kBltFastWait = 0x10;

// Cooperative level bits.
inline constexpr uint32_t kCoopFullScreen = 0x1;
inline constexpr uint32_t kCoopNormal = 0x8;
inline constexpr uint32_t kCoopExclusive = 0x10;
inline constexpr uint32_t kCoopMultithreaded = 0x400;
inline constexpr uint32_t kCoopFpuSetup = 0x800;

// Driver enumeration flags, vertical-blank wait flags and the gamma calibrate flag.
inline constexpr uint32_t kEnumAttachedSecondaryDevices = 0x1;
inline constexpr uint32_t kEnumNonDisplayDevices = 0x4;
inline constexpr uint32_t kWaitVBlankBegin = 0x1;
inline constexpr uint32_t kGammaCalibrate = 0x1;

// What a driver can do. FourCC surfaces are never offered by our devices; the flags
// exist so that the probes asking for them are exercised.
struct SGfxDriverCaps {
    bool hardware3D = true;          // 3D rasterisation
    bool textureSurfaces = true;     // texture surfaces
    bool mipMaps = true;             // mip-map chains
    bool nonLocalVideoMemory = true; // AGP memory
    bool fourCCBlit = false;
    bool fourCCOverlay = false;
    bool overlayStretch = false;
    bool primaryGamma = true;    // gamma ramp on the primary surface
    bool calibrateGamma = false; // the ramp can be calibrated
    uint32_t videoMemory = 64u << 20;
    uint32_t textureMemory = 48u << 20;
};

struct SGfxGuid {
    std::array<uint8_t, 16> bytes{};
    bool operator==(const SGfxGuid&) const = default;
};

struct SGfxDriverDesc {
    bool primaryDisplay = false; // named by a null driver identity
    SGfxGuid guid;
    std::string name;
    std::string description;
    uint32_t monitor = 0;
};

struct SDisplayMode {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t refreshRate = 0; // 0: the driver's default
    bool operator==(const SDisplayMode&) const = default;
};

// 256 entries per channel, 0..65535.
struct SGammaRamp {
    std::array<uint16_t, 256> red{};
    std::array<uint16_t, 256> green{};
    std::array<uint16_t, 256> blue{};
    bool operator==(const SGammaRamp&) const = default;
};

enum class EVideoMemory : uint8_t { Video, Texture };

// A surface in memory: rows top to bottom (block rows for block formats), with the
// pitch its device chose. Devices hand surfaces out shared: every holder keeps one
// reference. Surfaces of a flip chain, the next mip level and an attached depth buffer
// hang off the surface they belong to.
class CGfxSurface {
public:
    // A plain system-memory surface, rows padded to 4 bytes.
    CGfxSurface(uint32_t width, uint32_t height, EPixelFormat format);
    // A device's surface: pitchAlignment 0 packs rows tightly (texture levels).
    CGfxSurface(uint32_t width, uint32_t height, EPixelFormat format, uint32_t caps, uint32_t caps2,
                uint32_t pitchAlignment, uint32_t id);

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    EPixelFormat Format() const { return m_format; }
    uint32_t BytesPerPixel() const { return DescribePixelFormat(m_format).bitsPerPixel / 8; }
    uint32_t Pitch() const { return m_pitch; }
    // Rows of memory: the height, or the block rows of a block format.
    uint32_t RowCount() const;
    SRect Bounds() const { return {0, 0, static_cast<int32_t>(m_width), static_cast<int32_t>(m_height)}; }
    uint32_t Caps() const { return m_caps; }
    uint32_t Caps2() const { return m_caps2; }
    // The device's serial number of the surface, 0 for plain surfaces.
    uint32_t Id() const { return m_id; }
    // The full description: sizes, pitch, caps, format and chain counts.
    SSurfaceDesc Describe() const;

    std::span<uint8_t> Bits() { return {m_bits.get(), m_size}; }
    std::span<const uint8_t> Bits() const { return {m_bits.get(), m_size}; }
    // One row's pixels (or one block row) without the padding; empty outside the surface.
    std::span<uint8_t> Row(uint32_t y);
    std::span<const uint8_t> Row(uint32_t y) const;

    // Packed pixel values in the surface's format; reads outside (and of block
    // formats) give 0, such writes are dropped.
    uint32_t GetPixel(uint32_t x, uint32_t y) const;
    void SetPixel(uint32_t x, uint32_t y, uint32_t value);
    // Fills the rectangle, clipped to the surface, with a packed value.
    void Fill(const SRect& rect, uint32_t value);

    // A number that changes whenever the pixels may have been written (locks for
    // writing, fills, blits into the surface, device contexts), unique across surfaces,
    // so that a copy kept elsewhere (a GL texture) knows when it is stale.
    uint64_t WriteGeneration() const { return m_writeGeneration; }
    void MarkWritten();

    // A lost surface refuses drawing until restored (its memory was taken by the display).
    bool IsLost() const { return m_lost; }
    void SetLost(bool lost) { m_lost = lost; }
    bool IsLocked() const { return m_locked; }
    void SetLocked(bool locked) { m_locked = locked; }
    const std::optional<uint32_t>& ColourKey() const { return m_colourKey; }
    void SetColourKey(std::optional<uint32_t> key) { m_colourKey = key; }
    uint32_t Priority() const { return m_priority; }
    void SetPriority(uint32_t priority) { m_priority = priority; }

    // Surfaces hanging off this one (back buffer, next mip level, depth buffer).
    const std::vector<std::shared_ptr<CGfxSurface>>& Attached() const { return m_attached; }
    void Attach(std::shared_ptr<CGfxSurface> surface) { m_attached.push_back(std::move(surface)); }
    // The first attached surface having all the given caps; null when none has.
    [[nodiscard]] std::shared_ptr<CGfxSurface> FindAttached(uint32_t caps) const;
    // Exchanges the memory of two surfaces of the same size and format (a flip).
    void SwapBits(CGfxSurface& other) {
        m_bits.swap(other.m_bits);
        std::swap(m_size, other.m_size);
        MarkWritten();
        other.MarkWritten();
    }

private:
    uint32_t m_width;
    uint32_t m_height;
    EPixelFormat m_format;
    uint32_t m_pitch = 0;
    // Bytes of a pixel addressed alone, 0 for block formats: single pixels are read and
    // written in loops, where a description of the format per pixel costs more than it.
    uint32_t m_pixelBytes = 0;
    uint32_t m_caps = kCapsOffscreenPlain | kCapsSystemMemory;
    uint32_t m_caps2 = 0;
    uint32_t m_id = 0;
    // The pixels, zeroed by calloc: large blocks come zeroed from the system, so that
    // a surface's pages cost nothing until they are drawn.
    struct SFreeBits {
        void operator()(uint8_t* bits) const { std::free(bits); }
    };
    std::unique_ptr<uint8_t[], SFreeBits> m_bits;
    size_t m_size = 0;
    std::vector<std::shared_ptr<CGfxSurface>> m_attached;
    std::optional<uint32_t> m_colourKey;
    uint32_t m_priority = 0;
    bool m_lost = false;
    bool m_locked = false;
    uint64_t m_writeGeneration = 0;
};

using GfxSurfacePtr = std::shared_ptr<CGfxSurface>;

// A locked rectangle: bits start at its top-left pixel and run to the end of the
// surface's memory, so that every row of the rectangle lies inside.
struct SLockedRect {
    std::span<uint8_t> bits;
    int32_t pitch = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    EPixelFormat format = EPixelFormat::R5G6B5;
    // Row r of the rectangle (a block row for block formats), width pixels long.
    std::span<uint8_t> Row(uint32_t r) const;
};

// One device call.
enum class EGfxCall : uint8_t {
    GetCaps,
    EnumDisplayModes,
    SetCooperativeLevel,
    SetDisplayMode,
    RestoreDisplayMode,
    CreateSurface,
    GetSurfaceDesc,
    GetPixelFormat,
    GetAttachedSurface,
    AddAttachedSurface,
    Lock,
    Unlock,
    Blt,
    BltFast,
    Flip,
    ColourFill,
    SetColourKey,
    SetPriority,
    IsLost,
    Restore,
    RestoreAllSurfaces,
    LoadTexture,
    FlipToGdiSurface,
    WaitForVerticalBlank,
    GetAvailableVidMem,
    SetGammaRamp,
    GetGammaRamp,
    BeginScene,
    EndScene,
    QueryDirect3D,
    EnumDevices3D,
    EnumZBufferFormats,
    CreateDevice3D,
    CreateVertexBuffer,
    LockVertexBuffer,
    UnlockVertexBuffer,
};

// A recorded call: its result and arguments, surfaces by their Id (0 for none).
//   SetCooperativeLevel: flags        SetDisplayMode: width, height, bits, refresh
//   CreateSurface: fields, caps, width, height, back buffers or levels, new Id
//   GetAttachedSurface: Id, caps, found Id          AddAttachedSurface: Id, attached Id
//   Lock: Id, flags, left, top, right, bottom       Unlock, IsLost, Restore, GetSurfaceDesc,
//   GetPixelFormat: Id
//   Blt: destination Id, source Id, flags, left, top, key or fill colour
//   BltFast: destination Id, x, y, source Id, flags  Flip: Id, target Id, flags
//   ColourFill: Id, value, left, top, right, bottom  SetColourKey: Id, key (-1 none)
//   SetPriority: Id, priority     LoadTexture: destination Id, source Id
//   WaitForVerticalBlank, SetGammaRamp: flags       GetAvailableVidMem: kind
//   BeginScene: target Id
//   EnumZBufferFormats: device kind     CreateDevice3D: device kind, target Id
//   CreateVertexBuffer: caps, layout, vertex count, new Id
//   LockVertexBuffer: Id, flags         UnlockVertexBuffer: Id
// (device kind: 1 hardware, 2 hardware with T&L, 3 software, 0 unknown)
struct SGfxRecord {
    EGfxCall call;
    uint32_t result = kGfxOk;
    std::array<int64_t, 6> args{};
    bool operator==(const SGfxRecord&) const = default;
};

// The device of one display driver. Surface operations take the surface they act on.
class IGfxDevice {
public:
    virtual ~IGfxDevice() = default;

    virtual uint32_t GetCaps(SGfxDriverCaps& caps) = 0;
    virtual uint32_t EnumDisplayModes(std::vector<SDisplayMode>& modes) = 0;
    // kCoopFullScreen | kCoopExclusive owns the display; kCoopNormal draws into the window.
    virtual uint32_t SetCooperativeLevel(CWindow* window, uint32_t flags) = 0;
    // Full screen only; one of the enumerated modes (refresh 0 takes any rate).
    virtual uint32_t SetDisplayMode(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                    uint32_t refreshRate) = 0;
    virtual uint32_t RestoreDisplayMode() = 0;

    // Makes the described surface (a primary surface with its flip chain, a texture with
    // its mip levels) and hands out one reference.
    virtual uint32_t CreateSurface(const SSurfaceDesc& desc, GfxSurfacePtr& surface) = 0;
    virtual uint32_t GetSurfaceDesc(CGfxSurface& surface, SSurfaceDesc& desc) = 0;
    virtual uint32_t GetPixelFormat(CGfxSurface& surface, SPixelFormatInfo& format) = 0;
    virtual uint32_t GetAttachedSurface(CGfxSurface& surface, uint32_t caps, GfxSurfacePtr& attached) = 0;
    virtual uint32_t AddAttachedSurface(CGfxSurface& surface, const GfxSurfacePtr& attached) = 0;
    // Locks a rectangle (null: the whole surface) for reading or writing.
    virtual uint32_t Lock(CGfxSurface& surface, const SRect* rect, uint32_t flags, SLockedRect& locked) = 0;
    virtual uint32_t Unlock(CGfxSurface& surface) = 0;
    // Copies the source rectangle onto the destination rectangle (null: whole surfaces),
    // stretching when the sizes differ; kBltColourFill fills with fillColour instead.
    virtual uint32_t Blt(CGfxSurface& destination, const SRect* destinationRect, CGfxSurface* source,
                         const SRect* sourceRect, uint32_t flags, uint32_t colourKeyOrFill) = 0;
    // Copies the source rectangle (null: whole) to the point, unscaled.
    virtual uint32_t BltFast(CGfxSurface& destination, int32_t x, int32_t y, CGfxSurface& source,
                             const SRect* sourceRect, uint32_t flags) = 0;
    // Shows the target (null: the next back buffer) of the front surface's flip chain.
    virtual uint32_t Flip(CGfxSurface& front, CGfxSurface* target, uint32_t flags) = 0;
    virtual uint32_t ColourFill(CGfxSurface& surface, const SRect& rect, uint32_t value) = 0;
    virtual uint32_t SetColourKey(CGfxSurface& surface, std::optional<uint32_t> key) = 0;
    virtual uint32_t SetPriority(CGfxSurface& surface, uint32_t priority) = 0;
    // kGfxOk, or kGfxErrSurfaceLost.
    virtual uint32_t IsLost(CGfxSurface& surface) = 0;
    virtual uint32_t Restore(CGfxSurface& surface) = 0;
    // Gives every lost surface its memory back (contents are undefined afterwards).
    virtual uint32_t RestoreAllSurfaces() = 0;
    // Copies a whole mip chain into a texture of the same sizes and format.
    virtual uint32_t LoadTexture(CGfxSurface& destination, CGfxSurface& source) = 0;

    // Makes the desktop's surface visible, so that a message box can be seen.
    virtual uint32_t FlipToGdiSurface() = 0;
    virtual uint32_t WaitForVerticalBlank(uint32_t flags) = 0;
    virtual uint32_t GetAvailableVidMem(EVideoMemory kind, uint32_t* total, uint32_t* free) = 0;
    virtual uint32_t SetGammaRamp(const SGammaRamp& ramp, uint32_t flags) = 0;
    virtual uint32_t GetGammaRamp(SGammaRamp& ramp) = 0;

    // Scenes drawn into a render target (the Direct3D side extends these).
    virtual uint32_t BeginScene(CGfxSurface& target) = 0;
    virtual uint32_t EndScene() = 0;

    // The Direct3D object of the display device.
    virtual uint32_t QueryDirect3D() = 0;
    // The Direct3D devices the driver offers, in its order.
    virtual uint32_t EnumDevices3D(std::vector<SDevice3DDesc>& devices) = 0;
    // The depth-buffer formats a Direct3D device can draw with.
    virtual uint32_t EnumZBufferFormats(const SGfxGuid& device, std::vector<SPixelFormatInfo>& formats) = 0;
    // A Direct3D device of the given identity drawing into the target (a 3D surface).
    virtual uint32_t CreateDevice3D(const SGfxGuid& device, const std::shared_ptr<CGfxSurface>& target,
                                    std::unique_ptr<IGfxDevice3D>& device3D) = 0;
    virtual uint32_t CreateVertexBuffer(const SVertexBufferDesc& desc,
                                        std::shared_ptr<CGfxVertexBuffer>& buffer) = 0;
    virtual uint32_t LockVertexBuffer(CGfxVertexBuffer& buffer, uint32_t flags,
                                      std::span<uint8_t>& bytes) = 0;
    virtual uint32_t UnlockVertexBuffer(CGfxVertexBuffer& buffer) = 0;
};

// Lists the display drivers and makes devices for them.
class IGfxBackend {
public:
    virtual ~IGfxBackend() = default;
    virtual uint32_t EnumerateDrivers(uint32_t flags, std::vector<SGfxDriverDesc>& drivers) = 0;
    // A null driver is the primary display driver.
    virtual uint32_t CreateDevice(const SGfxGuid* driver, std::unique_ptr<IGfxDevice>& device) = 0;
};

// The backend the renderer uses: the installed one, else the machine's (OpenGL with a
// display, the headless one without).
IGfxBackend& GetGfxBackend();
// Installs a backend (null: the machine's again); returns the previous one.
IGfxBackend* SetGfxBackend(IGfxBackend* backend);

class CScopedGfxBackend {
public:
    explicit CScopedGfxBackend(IGfxBackend& backend) : m_previous(SetGfxBackend(&backend)) {}
    ~CScopedGfxBackend() { SetGfxBackend(m_previous); }
    CScopedGfxBackend(const CScopedGfxBackend&) = delete;
    CScopedGfxBackend& operator=(const CScopedGfxBackend&) = delete;

private:
    IGfxBackend* m_previous;
};

// One driver of the headless table.
struct SHeadlessDriver {
    SGfxDriverDesc desc;
    SGfxDriverCaps caps;
    std::vector<SDisplayMode> modes;
    SDisplayMode desktop;
    uint32_t pitchAlignment = 4; // rows of non-texture surfaces start at multiples of it
    // The Direct3D side: devices in the driver's order, depth formats, texture formats.
    std::vector<SDevice3DDesc> devices3D;
    std::vector<SPixelFormatInfo> zBufferFormats;
    std::vector<SPixelFormatInfo> textureFormats;
};

class CHeadlessGfxBackend;

// Keeps surfaces in memory and records every call (a long run keeps only the newer
// calls). Tests can make the next call of a kind fail, change the reported memory,
// lose surfaces and watch calls as they are made.
class CHeadlessGfxDevice final : public IGfxDevice {
public:
    // The default driver of the headless table, or the given one.
    CHeadlessGfxDevice();
    explicit CHeadlessGfxDevice(SHeadlessDriver driver);
    ~CHeadlessGfxDevice() override;

    uint32_t GetCaps(SGfxDriverCaps& caps) override;
    uint32_t EnumDisplayModes(std::vector<SDisplayMode>& modes) override;
    uint32_t SetCooperativeLevel(CWindow* window, uint32_t flags) override;
    uint32_t SetDisplayMode(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                            uint32_t refreshRate) override;
    uint32_t RestoreDisplayMode() override;
    uint32_t CreateSurface(const SSurfaceDesc& desc, GfxSurfacePtr& surface) override;
    uint32_t GetSurfaceDesc(CGfxSurface& surface, SSurfaceDesc& desc) override;
    uint32_t GetPixelFormat(CGfxSurface& surface, SPixelFormatInfo& format) override;
    uint32_t GetAttachedSurface(CGfxSurface& surface, uint32_t caps, GfxSurfacePtr& attached) override;
    uint32_t AddAttachedSurface(CGfxSurface& surface, const GfxSurfacePtr& attached) override;
    uint32_t Lock(CGfxSurface& surface, const SRect* rect, uint32_t flags, SLockedRect& locked) override;
    uint32_t Unlock(CGfxSurface& surface) override;
    uint32_t Blt(CGfxSurface& destination, const SRect* destinationRect, CGfxSurface* source,
                 const SRect* sourceRect, uint32_t flags, uint32_t colourKeyOrFill) override;
    uint32_t BltFast(CGfxSurface& destination, int32_t x, int32_t y, CGfxSurface& source,
                     const SRect* sourceRect, uint32_t flags) override;
    uint32_t Flip(CGfxSurface& front, CGfxSurface* target, uint32_t flags) override;
    uint32_t ColourFill(CGfxSurface& surface, const SRect& rect, uint32_t value) override;
    uint32_t SetColourKey(CGfxSurface& surface, std::optional<uint32_t> key) override;
    uint32_t SetPriority(CGfxSurface& surface, uint32_t priority) override;
    uint32_t IsLost(CGfxSurface& surface) override;
    uint32_t Restore(CGfxSurface& surface) override;
    uint32_t RestoreAllSurfaces() override;
    uint32_t LoadTexture(CGfxSurface& destination, CGfxSurface& source) override;
    uint32_t FlipToGdiSurface() override;
    uint32_t WaitForVerticalBlank(uint32_t flags) override;
    uint32_t GetAvailableVidMem(EVideoMemory kind, uint32_t* total, uint32_t* free) override;
    uint32_t SetGammaRamp(const SGammaRamp& ramp, uint32_t flags) override;
    uint32_t GetGammaRamp(SGammaRamp& ramp) override;
    uint32_t BeginScene(CGfxSurface& target) override;
    uint32_t EndScene() override;
    uint32_t QueryDirect3D() override;
    uint32_t EnumDevices3D(std::vector<SDevice3DDesc>& devices) override;
    uint32_t EnumZBufferFormats(const SGfxGuid& device, std::vector<SPixelFormatInfo>& formats) override;
    uint32_t CreateDevice3D(const SGfxGuid& device, const std::shared_ptr<CGfxSurface>& target,
                            std::unique_ptr<IGfxDevice3D>& device3D) override;
    uint32_t CreateVertexBuffer(const SVertexBufferDesc& desc,
                                std::shared_ptr<CGfxVertexBuffer>& buffer) override;
    uint32_t LockVertexBuffer(CGfxVertexBuffer& buffer, uint32_t flags, std::span<uint8_t>& bytes) override;
    uint32_t UnlockVertexBuffer(CGfxVertexBuffer& buffer) override;
    // The newest Direct3D device made on this device, while it lives.
    CHeadlessGfxDevice3D* LastDevice3D() const;

    // The calls made, oldest first.
    const std::vector<SGfxRecord>& Records() const { return m_records; }
    size_t CountCalls(EGfxCall call) const;
    // The latest call of that kind, or null.
    const SGfxRecord* LastCall(EGfxCall call) const;
    void ClearRecords() { m_records.clear(); }
    // Called with each record as it is made (for tests that act in the middle of a call sequence).
    void SetCallObserver(std::function<void(const SGfxRecord&)> observer) {
        m_observer = std::move(observer);
    }
    // The next call of that kind answers the code instead of working.
    void FailNext(EGfxCall call, uint32_t code);
    void SetGammaSupported(bool supported) { m_driver.caps.primaryGamma = supported; }
    void SetVideoMemory(uint32_t videoFree, uint32_t textureFree);
    // Marks every video-memory surface lost, as a display change would.
    void LoseSurfaces();

    const SHeadlessDriver& Driver() const { return m_driver; }
    const std::optional<SGammaRamp>& GetGammaRamp() const { return m_gamma; }
    bool InScene() const { return m_inScene; }
    // A full-screen mode is set (not the desktop's).
    bool IsDisplayModeSet() const { return m_modeSet; }
    const SDisplayMode& CurrentMode() const { return m_mode; }
    uint32_t CooperativeFlags() const { return m_coopFlags; }
    bool IsGdiSurfaceShown() const { return m_gdiShown; }
    // The live primary surface, or null.
    CGfxSurface* GetPrimarySurface() const;
    // Surfaces alive now.
    size_t LiveSurfaces() const;

private:
    friend class CHeadlessGfxBackend;

    uint32_t Record(EGfxCall call, uint32_t result, std::initializer_list<int64_t> args = {});
    std::optional<uint32_t> TakeFailure(EGfxCall call);
    GfxSurfacePtr MakeSurface(uint32_t width, uint32_t height, EPixelFormat format, uint32_t caps,
                              uint32_t caps2);
    uint32_t MakePrimary(const SSurfaceDesc& desc, GfxSurfacePtr& surface);
    EPixelFormat DisplayFormat() const;
    void LoseVideoSurfaces();
    template <class Visit> void ForEachSurface(Visit visit);

    SHeadlessDriver m_driver;
    std::vector<SGfxRecord> m_records;
    std::vector<std::pair<EGfxCall, uint32_t>> m_failures;
    std::function<void(const SGfxRecord&)> m_observer;
    std::vector<std::weak_ptr<CGfxSurface>> m_surfaces;
    std::weak_ptr<CGfxSurface> m_primary;
    SDisplayMode m_primaryMode;
    CWindow* m_window = nullptr;
    uint32_t m_coopFlags = 0;
    SDisplayMode m_mode;
    std::optional<SGammaRamp> m_gamma;
    uint32_t m_nextId = 1;
    bool m_inScene = false;
    bool m_modeSet = false;
    bool m_gdiShown = false;
    std::weak_ptr<CHeadlessGfxBackend*> m_backend;
    std::weak_ptr<CHeadlessGfxDevice3D*> m_lastDevice3D;
    uint32_t m_nextBufferId = 1;
};

// Drivers from a table. The default table holds one display driver with 3D, texture
// surfaces and AGP memory, no FourCC surfaces, gamma, and 16- and 32-bit modes from
// 640 × 480 to 1600 × 1200; its desktop runs 1024 × 768 at 16 bits. It lists a software,
// a T&L and a plain hardware Direct3D device (in that order) drawing at 16 and 32 bits
// with two stages and every texture operation but bump mapping; depth formats of 16
// bits, 24 bits and 24 with 8 stencil bits; textures in 565, 1555, 4444, 8888 and DXT1
// to DXT5.
class CHeadlessGfxBackend final : public IGfxBackend {
public:
    CHeadlessGfxBackend();
    explicit CHeadlessGfxBackend(std::vector<SHeadlessDriver> drivers);
    ~CHeadlessGfxBackend() override;
    CHeadlessGfxBackend(const CHeadlessGfxBackend&) = delete;
    CHeadlessGfxBackend& operator=(const CHeadlessGfxBackend&) = delete;

    static SHeadlessDriver DefaultDriver();

    uint32_t EnumerateDrivers(uint32_t flags, std::vector<SGfxDriverDesc>& drivers) override;
    uint32_t CreateDevice(const SGfxGuid* driver, std::unique_ptr<IGfxDevice>& device) override;

    std::vector<SHeadlessDriver>& Drivers() { return m_drivers; }
    // The newest device still alive, or null.
    CHeadlessGfxDevice* LastDevice() const { return m_last; }
    size_t DevicesCreated() const { return m_created; }
    // The next enumeration or device creation answers the code.
    void FailNextEnumeration(uint32_t code) { m_enumerationFailure = code; }
    void FailNextCreate(uint32_t code) { m_createFailure = code; }

private:
    friend class CHeadlessGfxDevice;
    void Forget(CHeadlessGfxDevice* device);

    std::vector<SHeadlessDriver> m_drivers;
    std::shared_ptr<CHeadlessGfxBackend*> m_self;
    CHeadlessGfxDevice* m_last = nullptr;
    size_t m_created = 0;
    std::optional<uint32_t> m_enumerationFailure;
    std::optional<uint32_t> m_createFailure;
};

// The one process-wide recursive lock that brackets device calls from any thread.
std::recursive_mutex& RenderDeviceLock();

} // namespace platform

#include "platform/GfxDevice3D.h"
