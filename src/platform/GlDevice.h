#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/GfxDevice.h"

// The graphics stand-in on a real display: an OpenGL 2.1 compatibility context on the
// SDL window. Surfaces live in memory as the headless device keeps them (that device
// does the bookkeeping); the 3D render surface is the GL back buffer, textures are
// uploaded from memory at their next use, and the primary surface is the window.
//
// GL calls stay on the thread that made the context: writes from other threads only
// change memory and are uploaded or drawn at the next call on that thread.
namespace platform {

class CGlGfxDevice3D;

class CGlGfxDevice final : public IGfxDevice {
public:
    CGlGfxDevice();
    ~CGlGfxDevice() override;
    CGlGfxDevice(const CGlGfxDevice&) = delete;
    CGlGfxDevice& operator=(const CGlGfxDevice&) = delete;

    uint32_t GetCaps(SGfxDriverCaps& caps) override;
    uint32_t EnumDisplayModes(std::vector<SDisplayMode>& modes) override;
    // Takes the GL context of the window (an SDL window made for OpenGL).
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
    // GL never loses surfaces; every texture is uploaded again at its next use.
    uint32_t RestoreAllSurfaces() override;
    uint32_t LoadTexture(CGfxSurface& destination, CGfxSurface& source) override;
    uint32_t FlipToGdiSurface() override;
    uint32_t WaitForVerticalBlank(uint32_t flags) override;
    uint32_t GetAvailableVidMem(EVideoMemory kind, uint32_t* total, uint32_t* free) override;
    // Through the SDL window's ramp; a refusal answers kGfxErrUnsupported.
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

    bool HasContext() const { return m_context != nullptr; }
    bool HasS3tc() const { return m_s3tc; }
    // The window's pixels of a rectangle of the back buffer as ARGB, rows top to bottom.
    std::vector<uint32_t> ReadBackBuffer(const SRect& rect);
    // Texture uploads so far, surfaces drawn as quads included (a restore makes every
    // texture upload again).
    uint64_t TextureUploads() const { return m_uploads; }

private:
    friend class CGlGfxDevice3D;
    struct STexture {
        uint32_t name = 0;
        std::weak_ptr<CGfxSurface> surface;
        bool dirty = true;
        // Sampling parameters last given to the texture object (GL keeps them per texture).
        std::array<int32_t, 3> sampling{};
    };

    // The texture a memory surface is drawn through by DrawSurfaceQuad.
    struct SQuadTexture {
        uint32_t name = 0;
        uint64_t generation = 0;    // the surface's write generation when last compared
        std::vector<uint8_t> bytes; // the surface's bytes at the upload (none: upload again)
        uint32_t width = 0;
        uint32_t height = 0;
        std::optional<uint32_t> key;
        uint64_t lastFrame = 0;
    };
    static constexpr uint64_t kQuadTextureFrames = 120;

    // The render surface drawn by GL: a 3D surface that is neither texture nor depth.
    bool IsScreen(const CGfxSurface& surface) const;
    bool IsPrimaryWindow(const CGfxSurface& surface) const;
    bool OnGlThread() const { return m_context && std::this_thread::get_id() == m_glThread; }
    void MarkWritten(const CGfxSurface& surface);
    // After a blit in memory: presents a frame copied to the window, or answers whether
    // GL must draw the blit onto the back buffer now (else it waits for the GL thread).
    bool AfterMemoryBlit(CGfxSurface& destination, CGfxSurface* source, const SRect& to);
    // Binds the surface's texture object, uploading its levels when written since, and
    // gives it the magnification, minification and wrap parameters when they changed.
    void BindTexture(const GfxSurfacePtr& surface, const std::array<int32_t, 3>& sampling);
    void Upload(CGfxSurface& surface, STexture& texture);
    // Draws a memory surface's rectangle onto the back buffer (colour key: those pixels
    // skipped); the surface's texture is uploaded only when it was written since.
    void DrawSurfaceQuad(const CGfxSurface& source, const SRect& sourceRect, const SRect& destinationRect,
                         std::optional<uint32_t> colourKey);
    // Draws what other threads wrote into the screen's memory.
    void FlushPendingScreen();
    void ReadScreenInto(CGfxSurface& surface, const SRect& rect);
    void Present();
    // Back to the 2D state the quads use; the 3D device applies its states again.
    void Begin2D();
    void ForgetDeletedTextures();

    std::unique_ptr<CHeadlessGfxDevice> m_memory;
    CWindow* m_window = nullptr;
    void* m_context = nullptr; // the window's SDL_GLContext
    std::thread::id m_glThread;
    bool m_s3tc = false;
    int32_t m_maxTextureSize = 2048;
    std::map<const CGfxSurface*, STexture> m_textures;
    std::map<const CGfxSurface*, SQuadTexture> m_quadTextures;
    uint64_t m_frame = 0; // presents so far
    uint32_t m_scratchTexture = 0;
    uint32_t m_whiteTexture = 0;
    std::optional<SRect> m_pendingScreen; // written from another thread or through a lock
    std::map<const CGfxSurface*, SRect> m_screenLocks;
    CGlGfxDevice3D* m_device3D = nullptr;
    uint64_t m_uploads = 0;
    // The converted pixels of the last quad upload: one buffer for every blit, rather than
    // a new allocation (a whole screen's, for a full-screen panel) each time.
    std::vector<uint32_t> m_quadPixels;
    std::optional<SGammaRamp> m_gamma;
};

// One display driver, the machine's; its devices draw through OpenGL.
class CGlGfxBackend final : public IGfxBackend {
public:
    uint32_t EnumerateDrivers(uint32_t flags, std::vector<SGfxDriverDesc>& drivers) override;
    uint32_t CreateDevice(const SGfxGuid* driver, std::unique_ptr<IGfxDevice>& device) override;
    static SHeadlessDriver Driver();
};

} // namespace platform
