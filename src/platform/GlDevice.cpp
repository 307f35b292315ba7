/*
 * Carries out display-surface calls on an OpenGL window by doing each one first on a headless
 * device in memory and then repeating on GL what must be seen. A surface that can be a 3D target,
 * and is neither texture nor depth buffer, stands for the one GL back buffer: blits and unlocks on
 * it become quads or clears, and copying it to the primary surface or flipping the front buffer
 * swaps the window. GL work needs the thread on which SetCooperativeLevel found the context;
 * screen writes from elsewhere leave a pending rectangle, drawn later on that thread. Textures for
 * the 3D device and for 2D quads are cached by surface address in two maps, uploaded again when
 * their surface has changed and pruned after each swap. The backend at the end describes the
 * single driver and creates the device.
 */
#include "platform/GlDevice.h"

// Must stand before the GL headers, which declare prototypes such as glActiveTexture and
// glCompressedTexImage2D only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/GlDevice3D.h"
#include "platform/PixelPacking.h"
#include "platform/Window.h"
#include "platform/X11Connection.h"

namespace platform {
namespace {

// CreateDevice accepts this identity or none at all.
constexpr SGfxGuid kGlDriver{{'z', 'm', 'b', 'g', 'l'}};

// Clamps each edge by itself, so a rectangle wholly outside collapses to zero width or height
// instead of failing. On a 640x480 surface {-10, 5, 700, 500} becomes {0, 5, 640, 480}, and {700,
// 0, 800, 10} becomes {640, 0, 640, 10}, which is empty.
SRect Clipped(const SRect& rect, uint32_t width, uint32_t height) {
    return {std::clamp(rect.left, 0, static_cast<int32_t>(width)),
            std::clamp(rect.top, 0, static_cast<int32_t>(height)),
            std::clamp(rect.right, 0, static_cast<int32_t>(width)),
            std::clamp(rect.bottom, 0, static_cast<int32_t>(height))};
}

// The ARGB pixels of a memory surface's rectangle, colour-keyed pixels made transparent,
// written over `pixels` (its memory is kept from one blit to the next). The rectangle
// lies inside the surface (callers clip it).
void ToArgb(const CGfxSurface& surface, const SRect& rect, std::optional<uint32_t> colourKey,
            std::vector<uint32_t>& pixels) {
    const CArgbUnpacker unpack(DescribePixelFormat(surface.Format()));
    const size_t size = surface.BytesPerPixel();
    // Negative sizes count as 0 here; cast directly to size_t they would ask for an enormous
    // buffer.
    pixels.resize(static_cast<size_t>(std::max(rect.Width(), 0)) *
                  static_cast<size_t>(std::max(rect.Height(), 0)));
    uint32_t* out = pixels.data();
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* pixel =
            surface.Row(static_cast<uint32_t>(y)).data() + static_cast<size_t>(rect.left) * size;
        for (int32_t x = rect.left; x < rect.right; ++x, pixel += size) {
            // The bytes are joined lowest first, so 0x1F, 0xF8 gives 0xF81F. The key is compared
            // with this packed value, in the surface's own format and before unpacking. A match
            // becomes 0, fully transparent; any other pixel gets alpha 255, whatever alpha the
            // surface held.
            uint32_t packed = 0;
            for (size_t i = 0; i < size; ++i) packed |= static_cast<uint32_t>(pixel[i]) << (8 * i);
            *out++ = colourKey && packed == *colourKey ? 0 : unpack(packed) | 0xFF000000u;
        }
    }
}

// Whether the surface's bytes are those kept at its last upload.
bool SameBytes(const CGfxSurface& surface, const std::vector<uint8_t>& kept) {
    // The sizes are compared first, so memcmp never reads past the shorter buffer.
    const std::span<const uint8_t> bits = surface.Bits();
    return bits.size() == kept.size() && std::memcmp(bits.data(), kept.data(), kept.size()) == 0;
}

// How GL takes each packed texture format, with its levels given one by one.
struct SGlFormat {
    // The surface format a row is looked up by; the next three fields are the arguments
    // glTexImage2D takes for it.
    EPixelFormat pixels;
    GLenum internal;
    GLenum format;
    GLenum type;
};

// The _REV types with GL_BGRA read a packed word with blue in its lowest bits. X1R5G5B5 and
// A1R5G5B5 share the same layout and differ only in the internal format: GL_RGB5 stores no alpha,
// so the unused top bit cannot make a texel transparent.
constexpr SGlFormat kGlFormats[] = {
    {EPixelFormat::R5G6B5, GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
    {EPixelFormat::X1R5G5B5, GL_RGB5, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV},
    {EPixelFormat::A1R5G5B5, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV},
    {EPixelFormat::A4R4G4B4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV},
    {EPixelFormat::X8R8G8B8, GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV},
    {EPixelFormat::A8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV},
    {EPixelFormat::R8G8B8, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE},
};

// Null tells Upload to try the compressed formats instead.
const SGlFormat* FindGlFormat(EPixelFormat pixels) {
    for (const SGlFormat& format : kGlFormats)
        if (format.pixels == pixels) return &format;
    return nullptr;
}

// The S3TC format of a block format GL decodes itself; 0 for the others.
GLenum CompressedFormat(EPixelFormat pixels) {
    // DXT1 takes the RGBA variant because its blocks can mark texels as transparent, which the RGB
    // variant would show as opaque black.
    switch (pixels) {
    case EPixelFormat::DXT1:
        return GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    case EPixelFormat::DXT3:
        return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    case EPixelFormat::DXT5:
        return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    default:
        return 0;
    }
}

} // namespace

// The memory device is built from the same driver description the backend lists, so its answers
// about modes and caps agree with the enumeration.
CGlGfxDevice::CGlGfxDevice() : m_memory(std::make_unique<CHeadlessGfxDevice>(CGlGfxBackend::Driver())) {}

// Off the GL thread or with the display gone no GL call can be made, so the names are then left
// undeleted.
CGlGfxDevice::~CGlGfxDevice() {
    // The context is the window's; only the texture objects are the device's.
    if (!OnGlThread() || m_window->IsDisplayLost()) return;
    for (auto& [surface, texture] : m_textures) glDeleteTextures(1, &texture.name);
    for (auto& [surface, quad] : m_quadTextures) glDeleteTextures(1, &quad.name);
    // These names are 0 if GL never started, and glDeleteTextures ignores 0.
    glDeleteTextures(1, &m_scratchTexture);
    glDeleteTextures(1, &m_whiteTexture);
}

uint32_t CGlGfxDevice::GetCaps(SGfxDriverCaps& caps) {
    return m_memory->GetCaps(caps);
}

uint32_t CGlGfxDevice::EnumDisplayModes(std::vector<SDisplayMode>& modes) {
    return m_memory->EnumDisplayModes(modes);
}

// The memory device judges the flags first. GL is set up by the first call that gets a context;
// later calls stop after the memory device's answer and keep the first window.
uint32_t CGlGfxDevice::SetCooperativeLevel(CWindow* window, uint32_t flags) {
    if (const uint32_t result = m_memory->SetCooperativeLevel(window, flags); result != kGfxOk) return result;
    if (m_context) return kGfxOk;
    SDL_Window* sdl = window ? window->GetSdlWindow() : nullptr;
    if (!sdl) {
        std::fprintf(stderr, "OpenGL needs the game's display window; the window has none.\n");
        return kGfxErrInvalidParams;
    }
    if (window->IsDisplayLost(true)) {
        // The window notices too and closes the game; until then surfaces stay in memory.
        std::fprintf(stderr, "The display went away before OpenGL could start; drawing nothing.\n");
        // m_context stays unset here, so IsScreen and IsPrimaryWindow answer false and blits end
        // in memory, although the caller sees success.
        m_window = window;
        return kGfxOk;
    }
    // The GL library does not survive a display that breaks while it starts on it.
    platform::CX11EndOnBreak endOnBreak;
    if (!window->GetGlContext() || SDL_GL_MakeCurrent(sdl, window->GetGlContext()) != 0) {
        std::fprintf(stderr, "The game window has no usable OpenGL context: %s\n", SDL_GetError());
        return kGfxErrGeneric;
    }
    // Set only once the context is current, because a set m_context is what marks GL as started
    // for the rest of the class.
    m_context = window->GetGlContext();
    m_window = window;
    // A GL context is current on one thread at a time, so this thread is remembered as the one
    // that may make GL calls.
    m_glThread = std::this_thread::get_id();
    // Swaps do not wait for the vertical blank.
    SDL_GL_SetSwapInterval(0);
    // glGetString returns null on an error, hence the test before the search.
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    m_s3tc = extensions && std::strstr(extensions, "GL_EXT_texture_compression_s3tc");
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_maxTextureSize);
    glGenTextures(1, &m_scratchTexture);
    glGenTextures(1, &m_whiteTexture);
    // One white texel bound where a stage has no texture: multiplying by it leaves a colour
    // unchanged. All its bytes are 0xFF, so the channel order does not matter.
    glBindTexture(GL_TEXTURE_2D, m_whiteTexture);
    const uint32_t white = 0xFFFFFFFFu;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &white);
    // GL's default minifying filter expects mip levels; with it this one-level texture would be
    // incomplete and not sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // A break during the first calls is found here, while it still ends the run.
    window->IsDisplayLost(true);
    return kGfxOk;
}

uint32_t CGlGfxDevice::SetDisplayMode(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                      uint32_t refreshRate) {
    const uint32_t result = m_memory->SetDisplayMode(width, height, bitsPerPixel, refreshRate);
    if (result == kGfxOk && m_window && m_window->GetSdlWindow()) {
        // The size is set before going fullscreen because SDL picks the real fullscreen mode from
        // the window's size.
        SDL_SetWindowSize(m_window->GetSdlWindow(), static_cast<int>(width), static_cast<int>(height));
        SDL_SetWindowFullscreen(m_window->GetSdlWindow(), SDL_WINDOW_FULLSCREEN);
    }
    return result;
}

uint32_t CGlGfxDevice::RestoreDisplayMode() {
    const uint32_t result = m_memory->RestoreDisplayMode();
    // The window leaves fullscreen only if the memory device accepted the restore.
    if (result == kGfxOk && m_window && m_window->GetSdlWindow())
        SDL_SetWindowFullscreen(m_window->GetSdlWindow(), 0);
    return result;
}

uint32_t CGlGfxDevice::CreateSurface(const SSurfaceDesc& desc, GfxSurfacePtr& surface) {
    // Only textures with an explicit pixel format are checked here; everything else goes straight
    // to the memory device. A refused texture never reaches it, so `surface` is left untouched.
    if ((desc.caps & kCapsTexture) && (desc.fields & kDescPixelFormat)) {
        // DXT2 and DXT4 are never offered (the picture processor decodes them), the others only with S3TC.
        const auto format = FindPixelFormat(desc.pixelFormat);
        if (format && (*format == EPixelFormat::DXT2 || *format == EPixelFormat::DXT4 ||
                       (IsBlockFormat(*format) && !m_s3tc)))
            return kGfxErrInvalidPixelFormat;
        // Both sides must be given and fit GL's limit, since BindTexture later uploads the surface
        // at its full size.
        if ((desc.fields & kDescWidth) && (desc.fields & kDescHeight) &&
            (desc.width > static_cast<uint32_t>(m_maxTextureSize) ||
             desc.height > static_cast<uint32_t>(m_maxTextureSize)))
            return kGfxErrInvalidParams;
    }
    return m_memory->CreateSurface(desc, surface);
}

uint32_t CGlGfxDevice::GetSurfaceDesc(CGfxSurface& surface, SSurfaceDesc& desc) {
    return m_memory->GetSurfaceDesc(surface, desc);
}

uint32_t CGlGfxDevice::GetPixelFormat(CGfxSurface& surface, SPixelFormatInfo& format) {
    return m_memory->GetPixelFormat(surface, format);
}

uint32_t CGlGfxDevice::GetAttachedSurface(CGfxSurface& surface, uint32_t caps, GfxSurfacePtr& attached) {
    return m_memory->GetAttachedSurface(surface, caps, attached);
}

uint32_t CGlGfxDevice::AddAttachedSurface(CGfxSurface& surface, const GfxSurfacePtr& attached) {
    return m_memory->AddAttachedSurface(surface, attached);
}

// Without a context this is false for every surface, which keeps all drawing in memory.
bool CGlGfxDevice::IsScreen(const CGfxSurface& surface) const {
    return m_context && (surface.Caps() & kCaps3DDevice) && !(surface.Caps() & (kCapsTexture | kCapsZBuffer));
}

// A primary surface that can itself be a 3D target counts as the screen instead, so no surface is
// both.
bool CGlGfxDevice::IsPrimaryWindow(const CGfxSurface& surface) const {
    return m_context && (surface.Caps() & kCapsPrimarySurface) && !IsScreen(surface);
}

// A surface without an entry needs no mark: BindTexture treats a new entry as dirty. Quad textures
// need none either, as DrawSurfaceQuad looks for changes itself.
void CGlGfxDevice::MarkWritten(const CGfxSurface& surface) {
    if (auto found = m_textures.find(&surface); found != m_textures.end()) found->second.dirty = true;
}

uint32_t CGlGfxDevice::Lock(CGfxSurface& surface, const SRect* rect, uint32_t flags, SLockedRect& locked) {
    // A lock of the back buffer reads it first, converted to the surface's depth.
    if (IsScreen(surface) && !surface.IsLocked() && OnGlThread() && !(flags & kLockWriteOnly)) {
        // Pending writes are drawn first, so that the read finds them in the frame. A surface
        // already locked is not read again, which would overwrite pixels its holder may be
        // writing.
        FlushPendingScreen();
        ReadScreenInto(surface, rect ? Clipped(*rect, surface.Width(), surface.Height()) : surface.Bounds());
    }
    const uint32_t result = m_memory->Lock(surface, rect, flags, locked);
    // Read-only locks are not remembered, so their unlock draws nothing. The rectangle is clipped
    // because Unlock uses it as both source and destination of the quad.
    if (result == kGfxOk && IsScreen(surface) && !(flags & kLockReadOnly))
        m_screenLocks[&surface] = rect ? Clipped(*rect, surface.Width(), surface.Height()) : surface.Bounds();
    return result;
}

uint32_t CGlGfxDevice::Unlock(CGfxSurface& surface) {
    // If the memory device refuses the unlock, the remembered rectangle stays for the unlock that
    // succeeds.
    const uint32_t result = m_memory->Unlock(surface);
    if (result != kGfxOk) return result;
    if (auto written = m_screenLocks.find(&surface); written != m_screenLocks.end()) {
        // What was written through the lock (a movie frame) goes back as a screen quad.
        m_pendingScreen = written->second;
        m_screenLocks.erase(written);
        // On another thread the rectangle stays pending until a later lock, blit or swap on the GL
        // thread draws it.
        if (OnGlThread()) FlushPendingScreen();
    }
    MarkWritten(surface);
    return result;
}

// Decides what GL must do after a blit that memory has already made. True means the caller still
// has to draw it on the back buffer; false means it was shown by a swap, left pending for the GL
// thread, or concerns no screen surface.
bool CGlGfxDevice::AfterMemoryBlit(CGfxSurface& destination, CGfxSurface* source, const SRect& to) {
    MarkWritten(destination);
    if (IsPrimaryWindow(destination) && source && IsScreen(*source)) {
        // The frame copied to the window: shown by a swap.
        if (OnGlThread()) Present();
        return false;
    }
    if (!IsScreen(destination)) return false;
    if (!OnGlThread()) {
        // The pixels are already in the surface's memory, so keeping the rectangle is enough to
        // draw them later.
        m_pendingScreen = to;
        return false;
    }
    // Older pending writes go first, so the caller's drawing lands on top of them.
    FlushPendingScreen();
    return true;
}

uint32_t CGlGfxDevice::Blt(CGfxSurface& destination, const SRect* destinationRect, CGfxSurface* source,
                           const SRect* sourceRect, uint32_t flags, uint32_t colourKeyOrFill) {
    // A copy out of the back buffer into another surface (a captured background) reads
    // the frame first, as a lock does; a copy to the window is a swap and needs no read.
    if (source && source != &destination && IsScreen(*source) && !IsPrimaryWindow(destination) &&
        !source->IsLocked() && OnGlThread()) {
        // Frames drawn by GL are not in the surface's memory. They are fetched before the memory
        // blit below, which would otherwise copy old pixels.
        FlushPendingScreen();
        ReadScreenInto(*source, sourceRect ? Clipped(*sourceRect, source->Width(), source->Height())
                                           : source->Bounds());
    }
    const uint32_t result =
        m_memory->Blt(destination, destinationRect, source, sourceRect, flags, colourKeyOrFill);
    if (result != kGfxOk) return result;
    const SRect to = destinationRect ? *destinationRect : destination.Bounds();
    if (!AfterMemoryBlit(destination, source, to)) return result;
    if (flags & kBltColourFill) {
        const SRect r = Clipped(to, destination.Width(), destination.Height());
        // The fill value is a pixel in the destination's format, so it is unpacked before GL gets
        // it as fractions of 255.
        const uint32_t argb = UnpackArgb(DescribePixelFormat(destination.Format()), colourKeyOrFill);
        Begin2D();
        // The scissor box is what confines glClear to the rectangle. It is enabled after Begin2D,
        // which switches it off.
        glEnable(GL_SCISSOR_TEST);
        // GL counts rows from the bottom. On a surface 480 high, {10, 20, 110, 70} gives the box x
        // 10, y 480 - 70 = 410, 100 wide and 50 high.
        glScissor(r.left, static_cast<GLint>(destination.Height()) - r.bottom, r.Width(), r.Height());
        glClearColor(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                     1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    } else if (source) {
        // A key passed with the call wins over the source's own; with neither flag the quad is
        // drawn opaque.
        std::optional<uint32_t> key;
        if (flags & kBltKeySrcOverride)
            key = colourKeyOrFill;
        else if (flags & kBltKeySrc)
            key = source->ColourKey();
        DrawSurfaceQuad(*source, sourceRect ? *sourceRect : source->Bounds(), to, key);
    }
    return result;
}

uint32_t CGlGfxDevice::BltFast(CGfxSurface& destination, int32_t x, int32_t y, CGfxSurface& source,
                               const SRect* sourceRect, uint32_t flags) {
    const uint32_t result = m_memory->BltFast(destination, x, y, source, sourceRect, flags);
    if (result != kGfxOk) return result;
    const SRect from = sourceRect ? *sourceRect : source.Bounds();
    // The copy is never scaled: a 32x16 source rectangle at (10, 20) covers {10, 20, 42, 36}.
    const SRect to{x, y, x + from.Width(), y + from.Height()};
    if (!AfterMemoryBlit(destination, &source, to)) return result;
    std::optional<uint32_t> key;
    if (flags & kBltFastSrcColourKey) key = source.ColourKey();
    DrawSurfaceQuad(source, from, to, key);
    return result;
}

uint32_t CGlGfxDevice::Flip(CGfxSurface& front, CGfxSurface* target, uint32_t flags) {
    // The memory chain is left as it is: its buffers stand for the one GL back buffer.
    if (!(front.Caps() & kCapsFrontBuffer)) return m_memory->Flip(front, target, flags);
    if (OnGlThread()) Present();
    return kGfxOk;
}

// Goes through Blt so that filling a screen surface also clears that part of the GL back buffer.
uint32_t CGlGfxDevice::ColourFill(CGfxSurface& surface, const SRect& rect, uint32_t value) {
    return Blt(surface, &rect, nullptr, nullptr, kBltColourFill, value);
}

uint32_t CGlGfxDevice::SetColourKey(CGfxSurface& surface, std::optional<uint32_t> key) {
    return m_memory->SetColourKey(surface, key);
}

uint32_t CGlGfxDevice::SetPriority(CGfxSurface& surface, uint32_t priority) {
    return m_memory->SetPriority(surface, priority);
}

uint32_t CGlGfxDevice::IsLost(CGfxSurface& surface) {
    return m_memory->IsLost(surface);
}

uint32_t CGlGfxDevice::Restore(CGfxSurface& surface) {
    const uint32_t result = m_memory->Restore(surface);
    // Marked whatever the result; at worst this costs one extra upload.
    MarkWritten(surface);
    return result;
}

uint32_t CGlGfxDevice::RestoreAllSurfaces() {
    for (auto& [surface, texture] : m_textures) texture.dirty = true;
    // Empty kept bytes make DrawSurfaceQuad upload again. The texture names stay and are reused.
    for (auto& [surface, quad] : m_quadTextures) quad.bytes.clear();
    return m_memory->RestoreAllSurfaces();
}

uint32_t CGlGfxDevice::LoadTexture(CGfxSurface& destination, CGfxSurface& source) {
    const uint32_t result = m_memory->LoadTexture(destination, source);
    // The copy is made in memory only; the mark makes the next BindTexture send it to GL.
    MarkWritten(destination);
    return result;
}

uint32_t CGlGfxDevice::FlipToGdiSurface() {
    return m_memory->FlipToGdiSurface();
}

uint32_t CGlGfxDevice::WaitForVerticalBlank(uint32_t flags) {
    return m_memory->WaitForVerticalBlank(flags);
}

uint32_t CGlGfxDevice::GetAvailableVidMem(EVideoMemory kind, uint32_t* total, uint32_t* free) {
    return m_memory->GetAvailableVidMem(kind, total, free);
}

uint32_t CGlGfxDevice::SetGammaRamp(const SGammaRamp& ramp, uint32_t /*flags*/) {
    SDL_Window* window = m_window && !m_window->IsDisplayLost() ? m_window->GetSdlWindow() : nullptr;
    if (!window || SDL_SetWindowGammaRamp(window, ramp.red.data(), ramp.green.data(), ramp.blue.data()) != 0)
        return kGfxErrUnsupported;
    // Kept only once SDL has accepted it, so GetGammaRamp never reports a ramp that was refused.
    m_gamma = ramp;
    return kGfxOk;
}

uint32_t CGlGfxDevice::GetGammaRamp(SGammaRamp& ramp) {
    SDL_Window* window = m_window && !m_window->IsDisplayLost() ? m_window->GetSdlWindow() : nullptr;
    // A ramp set earlier is answered from here, even after the display is lost; the window is
    // asked only when none was set.
    if (m_gamma) {
        ramp = *m_gamma;
        return kGfxOk;
    }
    if (!window || SDL_GetWindowGammaRamp(window, ramp.red.data(), ramp.green.data(), ramp.blue.data()) != 0)
        return kGfxErrUnsupported;
    return kGfxOk;
}

uint32_t CGlGfxDevice::BeginScene(CGfxSurface& target) {
    return m_memory->BeginScene(target);
}

uint32_t CGlGfxDevice::EndScene() {
    return m_memory->EndScene();
}

uint32_t CGlGfxDevice::QueryDirect3D() {
    return m_memory->QueryDirect3D();
}

uint32_t CGlGfxDevice::EnumDevices3D(std::vector<SDevice3DDesc>& devices) {
    return m_memory->EnumDevices3D(devices);
}

uint32_t CGlGfxDevice::EnumZBufferFormats(const SGfxGuid& device, std::vector<SPixelFormatInfo>& formats) {
    return m_memory->EnumZBufferFormats(device, formats);
}

uint32_t CGlGfxDevice::CreateDevice3D(const SGfxGuid& device, const std::shared_ptr<CGfxSurface>& target,
                                      std::unique_ptr<IGfxDevice3D>& device3D) {
    // Cleared first, so the caller holds no device if a check fails.
    device3D.reset();
    std::unique_ptr<IGfxDevice3D> probe;
    // The memory device checks the identity, the target's caps and its depth.
    if (const uint32_t result = m_memory->CreateDevice3D(device, target, probe); result != kGfxOk)
        return result;
    // The probe serves only for its checks and as the starting point for the capabilities; it is
    // destroyed on return.
    SDevice3DDesc caps;
    probe->GetCaps(caps);
    caps.maxTextureWidth = caps.maxTextureHeight = static_cast<uint32_t>(m_maxTextureSize);
    // Clears the bits of operations 22 and 23, 1 << 21 and 1 << 22, so callers that test the caps
    // do not choose bump mapping as a stage operation.
    caps.textureOpCaps &= ~(TextureOpCap(kTopBumpEnvMap) | TextureOpCap(kTopBumpEnvMapLuminance));
    std::vector<SPixelFormatInfo> formats;
    for (EPixelFormat format : {EPixelFormat::R5G6B5, EPixelFormat::X1R5G5B5, EPixelFormat::A1R5G5B5,
                                EPixelFormat::A4R4G4B4, EPixelFormat::A8R8G8B8})
        formats.push_back(DescribePixelFormat(format));
    // Offered on the same condition under which CreateSurface accepts these formats.
    if (m_s3tc)
        for (EPixelFormat format : {EPixelFormat::DXT1, EPixelFormat::DXT3, EPixelFormat::DXT5})
            formats.push_back(DescribePixelFormat(format));
    auto made = std::make_unique<CGlGfxDevice3D>(*this, caps, std::move(formats));
    made->SetRenderTarget(target, 0);
    device3D = std::move(made);
    return kGfxOk;
}

uint32_t CGlGfxDevice::CreateVertexBuffer(const SVertexBufferDesc& desc,
                                          std::shared_ptr<CGfxVertexBuffer>& buffer) {
    return m_memory->CreateVertexBuffer(desc, buffer);
}

uint32_t CGlGfxDevice::LockVertexBuffer(CGfxVertexBuffer& buffer, uint32_t flags, std::span<uint8_t>& bytes) {
    return m_memory->LockVertexBuffer(buffer, flags, bytes);
}

uint32_t CGlGfxDevice::UnlockVertexBuffer(CGfxVertexBuffer& buffer) {
    return m_memory->UnlockVertexBuffer(buffer);
}

// Prepares GL for drawing in window pixels: depth, blending, fog, culling, the vertex arrays and
// both texture units are switched off. Callers enable what they need afterwards, never before.
void CGlGfxDevice::Begin2D() {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(m_window->GetSdlWindow(), &width, &height);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Passing the height as bottom and 0 as top makes y run downwards, so (0, 0) is the top left
    // corner as in surface rectangles.
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Counts down so that unit 0 is the active one when the loop ends; the client units below do
    // the same.
    for (int unit = 1; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glDisable(GL_TEXTURE_2D);
    }
    glDisable(GL_DEPTH_TEST);
    // Keeps 2D drawing out of the depth buffer.
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FOG);
    glDisable(GL_COLOR_SUM);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    glDisableClientState(GL_FOG_COORDINATE_ARRAY);
    for (int unit = 1; unit >= 0; --unit) {
        glClientActiveTexture(GL_TEXTURE0 + unit);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glColor4f(1, 1, 1, 1);
    // The calls above changed GL states without the 3D device taking part, so it must not go on
    // relying on those it applied earlier.
    if (m_device3D) m_device3D->ForgetAppliedStates();
}

void CGlGfxDevice::DrawSurfaceQuad(const CGfxSurface& source, const SRect& sourceRect,
                                   const SRect& destinationRect, std::optional<uint32_t> colourKey) {
    // ToArgb reads one whole pixel at a time, which neither compressed blocks nor depth values
    // provide.
    if (IsBlockFormat(source.Format()) || IsDepthFormat(source.Format())) return;
    const SRect from = Clipped(sourceRect, source.Width(), source.Height());
    if (from.Width() <= 0 || from.Height() <= 0 || destinationRect.Width() <= 0 ||
        destinationRect.Height() <= 0)
        return;
    Begin2D();
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    // Upload sets its own alignment and row length; the pixels here are tightly packed 32-bit
    // words.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    float s0 = 0, t0 = 0, s1 = 1, t1 = 1;
    // Screen surfaces and those too large for one GL texture go through the scratch texture, with
    // only the needed part uploaded.
    const bool cached = !IsScreen(source) && static_cast<int32_t>(source.Width()) <= m_maxTextureSize &&
                        static_cast<int32_t>(source.Height()) <= m_maxTextureSize;
    if (cached) {
        // A surface keeps its own texture, uploaded again only after it was written
        // (or is drawn with another colour key).
        SQuadTexture& quad = m_quadTextures[&source];
        if (quad.name == 0) glGenTextures(1, &quad.name);
        glBindTexture(GL_TEXTURE_2D, quad.name);
        // A surface written again with the same pixels (a panel redrawing the same text
        // every frame) keeps its texture.
        const bool stale = quad.bytes.empty() || quad.key != colourKey || quad.width != source.Width() ||
                           quad.height != source.Height() ||
                           (quad.generation != source.WriteGeneration() && !SameBytes(source, quad.bytes));
        // The first upload, another key or another size always counts as stale. The bytes are
        // compared only when the write generation has moved, so an untouched surface costs no
        // comparison.
        if (stale) {
            ToArgb(source, source.Bounds(), colourKey, m_quadPixels);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(source.Width()),
                         static_cast<GLsizei>(source.Height()), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                         m_quadPixels.data());
            // The surface's own bytes are kept, not the converted pixels, because SameBytes
            // compares against the surface.
            const std::span<const uint8_t> bits = source.Bits();
            quad.bytes.assign(bits.begin(), bits.end());
            quad.key = colourKey;
            quad.width = source.Width();
            quad.height = source.Height();
            ++m_uploads;
        }
        // Updated even when nothing was uploaded; otherwise a surface rewritten with equal bytes
        // would be compared again at every draw.
        quad.generation = source.WriteGeneration();
        quad.lastFrame = m_frame;
        const float w = static_cast<float>(source.Width()), h = static_cast<float>(source.Height());
        // The texture holds the whole surface, so the part is chosen by coordinates: columns 64 to
        // 128 of a 256 wide surface run from 0.25 to 0.5.
        s0 = static_cast<float>(from.left) / w, s1 = static_cast<float>(from.right) / w;
        t0 = static_cast<float>(from.top) / h, t1 = static_cast<float>(from.bottom) / h;
    } else {
        // Only the requested part is uploaded, so the coordinates keep their full range of 0 to 1.
        ToArgb(source, from, colourKey, m_quadPixels);
        glBindTexture(GL_TEXTURE_2D, m_scratchTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, from.Width(), from.Height(), 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     m_quadPixels.data());
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Only level 0 exists.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The texel replaces the current colour, so no tint is applied.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // ToArgb gave keyed pixels alpha 0 and the others 1, so this test drops exactly the keyed ones
    // without blending.
    if (colourKey) {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, 0.5f);
    }
    const float l = static_cast<float>(destinationRect.left), t = static_cast<float>(destinationRect.top);
    const float r = static_cast<float>(destinationRect.right), b = static_cast<float>(destinationRect.bottom);
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0);
    glVertex2f(l, t);
    glTexCoord2f(s1, t0);
    glVertex2f(r, t);
    glTexCoord2f(s1, t1);
    glVertex2f(r, b);
    glTexCoord2f(s0, t1);
    glVertex2f(l, b);
    glEnd();
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_TEXTURE_2D);
}

void CGlGfxDevice::FlushPendingScreen() {
    if (!m_pendingScreen || !OnGlThread()) return;
    const SRect rect = *m_pendingScreen;
    // Taken out before drawing, so one write is drawn once; it is also dropped when there is no
    // render target to take the pixels from.
    m_pendingScreen.reset();
    // Any screen surface in memory holds what was written; the render target is the one.
    if (m_device3D && m_device3D->RenderTarget()) {
        const CGfxSurface& screen = *m_device3D->RenderTarget();
        // Source and destination are the same rectangle, so the pixels land unscaled where they
        // lie in memory.
        DrawSurfaceQuad(screen, rect, rect, std::nullopt);
    }
}

void CGlGfxDevice::ReadScreenInto(CGfxSurface& surface, const SRect& rect) {
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    // The result is empty off the GL thread, while the loop below indexes one pixel for each
    // position. Callers must therefore be on that thread and pass a rectangle clipped to the
    // surface.
    const std::vector<uint32_t> pixels = ReadBackBuffer(rect);
    const SPixelFormatInfo format = DescribePixelFormat(surface.Format());
    size_t i = 0;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
            surface.SetPixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                             PackArgb(format, pixels[i++]));
}

std::vector<uint32_t> CGlGfxDevice::ReadBackBuffer(const SRect& rect) {
    std::vector<uint32_t> pixels;
    if (!OnGlThread() || rect.Width() <= 0 || rect.Height() <= 0) return pixels;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(m_window->GetSdlWindow(), &width, &height);
    pixels.resize(static_cast<size_t>(rect.Width()) * static_cast<size_t>(rect.Height()));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);
    // The bottom edge gives GL's starting row: with a height of 480, {0, 10, 100, 30} is read from
    // row 450, 20 rows up.
    glReadPixels(rect.left, height - rect.bottom, rect.Width(), rect.Height(), GL_BGRA, GL_UNSIGNED_BYTE,
                 pixels.data());
    // GL reads the bottom row first: the rows are turned over in place.
    const auto w = static_cast<ptrdiff_t>(rect.Width());
    // Rows are swapped in pairs from the outside in; with an odd count the middle row stays where
    // it is.
    for (ptrdiff_t top = 0, bottom = rect.Height() - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(pixels.begin() + top * w, pixels.begin() + (top + 1) * w,
                         pixels.begin() + bottom * w);
    // The back buffer's alpha means nothing to a surface, so each pixel is made opaque.
    for (uint32_t& p : pixels) p |= 0xFF000000u;
    return pixels;
}

// Runs on the GL thread only, which callers check. Pending writes are drawn before the swap, or
// they would miss this frame; old textures are dropped after it.
void CGlGfxDevice::Present() {
    if (m_window->IsDisplayLost()) return;
    FlushPendingScreen();
    SDL_GL_SwapWindow(m_window->GetSdlWindow());
    ForgetDeletedTextures();
}

void CGlGfxDevice::ForgetDeletedTextures() {
    // Quad textures are known by address only: one not drawn for a while goes (a
    // surface drawn again later is simply uploaded again).
    ++m_frame;
    for (auto it = m_quadTextures.begin(); it != m_quadTextures.end();) {
        // A quad texture drawn in the frame just shown is one frame old here, since m_frame was
        // raised above. Each drawing renews lastFrame.
        if (m_frame - it->second.lastFrame > kQuadTextureFrames) {
            glDeleteTextures(1, &it->second.name);
            it = m_quadTextures.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_textures.begin(); it != m_textures.end();) {
        // These entries hold a weak reference, so the end of their surface is seen directly and
        // they need no age limit.
        if (it->second.surface.expired()) {
            glDeleteTextures(1, &it->second.name);
            it = m_textures.erase(it);
        } else {
            ++it;
        }
    }
}

// Binds the surface's texture on the active unit, uploading it first if needed. `sampling` holds
// the magnifying filter, the minifying filter and the wrap mode, the last used for both
// directions.
void CGlGfxDevice::BindTexture(const GfxSurfacePtr& surface, const std::array<int32_t, 3>& sampling) {
    if (!surface) {
        glBindTexture(GL_TEXTURE_2D, m_whiteTexture);
        return;
    }
    STexture& texture = m_textures[surface.get()];
    // The address alone does not identify a surface, as a new one may reuse it. An entry just made
    // holds an empty reference and so also fails this test.
    if (texture.surface.lock() != surface) {
        // A new surface, or another one at the address of a deleted one.
        texture.surface = surface;
        texture.dirty = true;
    }
    if (texture.name == 0) glGenTextures(1, &texture.name);
    glBindTexture(GL_TEXTURE_2D, texture.name);
    if (texture.dirty) {
        Upload(*surface, texture);
        // No GL filter or wrap value is 0, so the zeros differ from any real sampling and the
        // parameters below are set again.
        texture.sampling = {};
    }
    if (texture.sampling != sampling) {
        texture.sampling = sampling;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, sampling[0]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, sampling[1]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, sampling[2]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, sampling[2]);
    }
}

// Sends the surface and its attached mip levels to the currently bound texture, one GL level for
// each surface in the chain.
void CGlGfxDevice::Upload(CGfxSurface& surface, STexture& texture) {
    texture.dirty = false;
    ++m_uploads;
    // Rows of 16-bit or 24-bit pixels need not end on a multiple of four bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLint level = 0;
    for (CGfxSurface* current = &surface; current; ++level) {
        const GLsizei w = static_cast<GLsizei>(current->Width());
        const GLsizei h = static_cast<GLsizei>(current->Height());
        const uint32_t bytesPerPixel = current->BytesPerPixel();
        const std::span<const uint8_t> bits = static_cast<const CGfxSurface*>(current)->Bits();
        // GL wants the row length in pixels: a pitch of 1024 bytes at 2 bytes each is 512. This
        // skips padding at the end of rows wider than the image.
        if (!IsBlockFormat(current->Format()))
            glPixelStorei(GL_UNPACK_ROW_LENGTH,
                          bytesPerPixel ? static_cast<GLint>(current->Pitch() / bytesPerPixel) : 0);
        if (const SGlFormat* packed = FindGlFormat(current->Format())) {
            glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(packed->internal), w, h, 0, packed->format,
                         packed->type, bits.data());
        } else if (const GLenum compressed = CompressedFormat(current->Format()); compressed && m_s3tc) {
            // GL reads exactly this many bytes, so a level whose buffer is shorter is not
            // uploaded.
            const size_t size = size_t{current->Pitch()} * current->RowCount();
            if (size <= bits.size())
                glCompressedTexImage2D(GL_TEXTURE_2D, level, compressed, w, h, 0, static_cast<GLsizei>(size),
                                       bits.data());
        }
        // The chain ends at the surface without a further mip level; `level` then holds the number
        // of surfaces visited.
        current = current->FindAttached(kCapsMipMap).get();
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // Limits sampling to the levels present: nine levels, 256 down to 1, give a maximum of 8. With
    // GL's default limit a chain that stops early would be incomplete and not sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, std::max(level - 1, 0));
}

uint32_t CGlGfxBackend::EnumerateDrivers(uint32_t /*flags*/, std::vector<SGfxDriverDesc>& drivers) {
    drivers.clear();
    drivers.push_back(Driver().desc);
    return kGfxOk;
}

uint32_t CGlGfxBackend::CreateDevice(const SGfxGuid* driver, std::unique_ptr<IGfxDevice>& device) {
    // No identity means the default driver; an unknown one is refused and `device` stays as it
    // was.
    if (driver && *driver != kGlDriver) return kGfxErrInvalidParams;
    device = std::make_unique<CGlGfxDevice>();
    return kGfxOk;
}

// Starts from the headless defaults and replaces the identity and the desktop. Enumeration and the
// device constructor both use it, so it is worked out anew on each call.
SHeadlessDriver CGlGfxBackend::Driver() {
    SHeadlessDriver driver = CHeadlessGfxBackend::DefaultDriver();
    driver.desc.primaryDisplay = true;
    driver.desc.guid = kGlDriver;
    driver.desc.name = "display";
    driver.desc.description = "OpenGL display";
    driver.caps.calibrateGamma = false;
    // The desktop as SDL sees it; windows draw in its depth.
    SDL_DisplayMode desktop{};
    // SDL is asked only when its video part is running. Depths above 16 bits count as 32, so a
    // 24-bit desktop gives 32 and a 15-bit one gives 16; without an answer a 1024x768 desktop of
    // 32 bits is assumed.
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
        driver.desktop = {static_cast<uint32_t>(desktop.w), static_cast<uint32_t>(desktop.h),
                          SDL_BITSPERPIXEL(desktop.format) > 16 ? 32u : 16u, 0};
    } else {
        driver.desktop = {1024, 768, 32, 0};
    }
    return driver;
}

} // namespace platform
