#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

// The graphics device behind the renderer: a display of a given size and depth with
// a visible surface and a surface the frame is drawn into, scenes, presentation,
// gamma and video-memory figures. Results are 32-bit codes, 0 for success, with the
// values the renderer's callers test. The headless device keeps every surface in
// memory and records each state change, so the renderer is tested without a display;
// an OpenGL device implements the same interface.
namespace platform {

inline constexpr uint32_t kGfxOk = 0;
inline constexpr uint32_t kGfxErrGeneric = 0x80004005u;       // unspecified failure
inline constexpr uint32_t kGfxErrInvalidParams = 0x80070057u; // bad arguments
inline constexpr uint32_t kGfxErrSurfaceLost = 0x887601C2u;   // surface memory lost
inline constexpr uint32_t kGfxErrNoDisplay = 0x887600FFu;     // no display made yet
inline constexpr uint32_t kGfxErrUnsupported = 0x80004001u;   // not supported

enum class EPixelFormat : uint8_t {
    R5G6B5,
    X1R5G5B5,
    R8G8B8,
    X8R8G8B8,
};

struct SPixelFormatInfo {
    uint32_t bitsPerPixel = 0;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
};

SPixelFormatInfo DescribePixelFormat(EPixelFormat format);
// The display format of a colour depth: 16 -> R5G6B5, 24 -> R8G8B8, 32 -> X8R8G8B8.
std::optional<EPixelFormat> PixelFormatForDepth(int bitsPerPixel);

struct SRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const SRect&) const = default;
};

// A picture in memory: rows top to bottom, each row padded to 4 bytes.
class CGfxSurface {
public:
    CGfxSurface(uint32_t width, uint32_t height, EPixelFormat format);

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    EPixelFormat Format() const { return m_format; }
    uint32_t BytesPerPixel() const { return DescribePixelFormat(m_format).bitsPerPixel / 8; }
    uint32_t Pitch() const { return m_pitch; }
    SRect Bounds() const { return {0, 0, static_cast<int32_t>(m_width), static_cast<int32_t>(m_height)}; }

    std::span<uint8_t> Bits() { return m_bits; }
    std::span<const uint8_t> Bits() const { return m_bits; }
    // One row's pixels without the padding; empty outside the surface.
    std::span<uint8_t> Row(uint32_t y);
    std::span<const uint8_t> Row(uint32_t y) const;

    // Packed pixel values in the surface's format; reads outside give 0, writes are dropped.
    uint32_t GetPixel(uint32_t x, uint32_t y) const;
    void SetPixel(uint32_t x, uint32_t y, uint32_t value);
    // Fills the rectangle, clipped to the surface, with a packed value.
    void Fill(const SRect& rect, uint32_t value);

    // A lost surface refuses drawing until restored (its memory was taken by the display).
    bool IsLost() const { return m_lost; }
    void SetLost(bool lost) { m_lost = lost; }

private:
    uint32_t m_width;
    uint32_t m_height;
    EPixelFormat m_format;
    uint32_t m_pitch;
    std::vector<uint8_t> m_bits;
    bool m_lost = false;
};

struct SDisplayDesc {
    int width = 800;
    int height = 600;
    int bitsPerPixel = 16;
    int refreshRate = 0;
    bool fullScreen = false;
    int backBuffers = 1; // 0: the frame is drawn into the visible surface itself
};

// 256 entries per channel, 0..65535.
struct SGammaRamp {
    std::array<uint16_t, 256> red{};
    std::array<uint16_t, 256> green{};
    std::array<uint16_t, 256> blue{};
    bool operator==(const SGammaRamp&) const = default;
};

enum class EVideoMemory : uint8_t { Video, Texture };

// One recorded state change or operation of a device.
enum class EGfxCall : uint8_t {
    CreateDisplay,
    RestoreDisplayMode,
    RestoreAllSurfaces,
    FlipToGdiSurface,
    BeginScene,
    EndScene,
    Present,
    ColourFill,
    SetGammaRamp,
    Release,
};

struct SGfxRecord {
    EGfxCall call;
    uint32_t result = kGfxOk;
    bool operator==(const SGfxRecord&) const = default;
};

class IGfxDevice {
public:
    virtual ~IGfxDevice() = default;

    // Makes the display and its surfaces; a second call replaces them.
    virtual uint32_t CreateDisplay(const SDisplayDesc& desc) = 0;
    virtual const SDisplayDesc& GetDisplayDesc() const = 0;
    // Null before CreateDisplay. Without back buffers both are the same surface.
    virtual CGfxSurface* GetPrimarySurface() = 0;
    virtual CGfxSurface* GetRenderSurface() = 0;

    // Puts the desktop's display mode back (full screen only).
    virtual uint32_t RestoreDisplayMode() = 0;
    // Gives lost surfaces their memory back (contents are undefined afterwards).
    virtual uint32_t RestoreAllSurfaces() = 0;
    // Makes the desktop's surface visible, so that a message box can be seen.
    virtual uint32_t FlipToGdiSurface() = 0;
    virtual uint32_t BeginScene() = 0;
    virtual uint32_t EndScene() = 0;
    // Shows the render surface.
    virtual uint32_t Present() = 0;
    virtual uint32_t ColourFill(CGfxSurface& surface, const SRect& rect, uint32_t value) = 0;
    virtual bool SupportsGammaRamp() const = 0;
    virtual uint32_t SetGammaRamp(const SGammaRamp& ramp) = 0;
    virtual uint32_t GetAvailableVidMem(EVideoMemory kind, uint32_t* total, uint32_t* free) = 0;
    // Frees the display and its surfaces.
    virtual void Release() = 0;
};

// Keeps surfaces in memory. Present copies the render surface into the visible one
// and counts the frame; every call is recorded with its result. Tests can make the
// next call of a kind fail and change the reported memory.
class CHeadlessGfxDevice final : public IGfxDevice {
public:
    uint32_t CreateDisplay(const SDisplayDesc& desc) override;
    const SDisplayDesc& GetDisplayDesc() const override { return m_desc; }
    CGfxSurface* GetPrimarySurface() override { return m_primary.get(); }
    CGfxSurface* GetRenderSurface() override { return m_back ? m_back.get() : m_primary.get(); }
    uint32_t RestoreDisplayMode() override;
    uint32_t RestoreAllSurfaces() override;
    uint32_t FlipToGdiSurface() override;
    uint32_t BeginScene() override;
    uint32_t EndScene() override;
    uint32_t Present() override;
    uint32_t ColourFill(CGfxSurface& surface, const SRect& rect, uint32_t value) override;
    bool SupportsGammaRamp() const override { return m_gammaSupported; }
    uint32_t SetGammaRamp(const SGammaRamp& ramp) override;
    uint32_t GetAvailableVidMem(EVideoMemory kind, uint32_t* total, uint32_t* free) override;
    void Release() override;

    // The calls made, oldest first (a long run keeps only the most recent ones).
    const std::vector<SGfxRecord>& Records() const { return m_records; }
    size_t CountCalls(EGfxCall call) const;
    void ClearRecords() { m_records.clear(); }
    // The next call of that kind answers the code instead of working.
    void FailNext(EGfxCall call, uint32_t code);
    void SetGammaSupported(bool supported) { m_gammaSupported = supported; }
    void SetVideoMemory(uint32_t videoFree, uint32_t textureFree);
    // Marks every surface lost, as a display change would.
    void LoseSurfaces();

    const std::optional<SGammaRamp>& GetGammaRamp() const { return m_gamma; }
    bool InScene() const { return m_inScene; }
    bool IsDisplayModeSet() const { return m_modeSet; }
    bool IsGdiSurfaceShown() const { return m_gdiShown; }
    uint64_t PresentedFrames() const { return m_presented; }

private:
    uint32_t Record(EGfxCall call, uint32_t result);
    std::optional<uint32_t> TakeFailure(EGfxCall call);

    SDisplayDesc m_desc;
    std::unique_ptr<CGfxSurface> m_primary;
    std::unique_ptr<CGfxSurface> m_back;
    std::vector<SGfxRecord> m_records;
    std::vector<std::pair<EGfxCall, uint32_t>> m_failures;
    std::optional<SGammaRamp> m_gamma;
    bool m_gammaSupported = true;
    bool m_inScene = false;
    bool m_modeSet = false;
    bool m_gdiShown = false;
    uint64_t m_presented = 0;
    uint32_t m_videoFree = 64u << 20;
    uint32_t m_textureFree = 48u << 20;
};

// The device for this machine: the headless one until an OpenGL device exists.
std::unique_ptr<IGfxDevice> CreateGfxDevice(bool headless);

// The one process-wide recursive lock that brackets device calls from any thread.
std::recursive_mutex& RenderDeviceLock();

} // namespace platform
