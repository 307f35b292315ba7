/*
 * Keeps a block of pixels that interface text, frames and pictures are drawn into and that is then
 * blitted onto the render surface. The pixels live in a DirectDraw surface when the display has a
 * primary one, otherwise in a plain memory surface, and while the object is not resident in the
 * byte copy m_stored. Drawing goes through a device context: a method opens one only if none is
 * open and closes only the one it opened, so a caller can hold one over many calls. An open
 * context keeps the surface locked and holds the render device lock until ReleaseDC. The size in
 * pixels stays fixed, while m_rect, in screen pixels, only says where the blit goes.
 */
#include "ui/InterfaceSurface.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "core/Fatal.h"
#include "platform/PixelPacking.h"
#include "render/DirectDraw.h"
#include "render/GraphicsProcessor.h"
#include "render/MmpPicture.h"
#include "render/TextureManager.h"
#include "render/Visualizator.h"
#include "ui/Interface3D.h"

namespace {

// Totals over all surfaces. CreateSurface and FreeSurface move the first, SetResident and the
// destructor the second; they are atomic because the getters read them without taking the render
// device lock.
std::atomic<int32_t> g_allocatedBytes{0};
std::atomic<int32_t> g_storedBytes{0};

// Dark, but not zero: 8 in a channel of 8 bits is still 1 in one of 5 bits, so a shadow pixel
// stays distinct from the 0 that a new surface is filled with.
constexpr uint32_t kShadowColour = 0x080808;
// The further flag bit the colour-keyed interface blit passes with its key; devices
// take no action on it.
constexpr uint32_t kBltKeySrcOverrideExtra = 0x100;

// Swaps red and blue and makes the colour opaque: 0x000000FF, red with the red byte lowest,
// becomes 0xFFFF0000.
uint32_t ColourRefToArgb(uint32_t colour) {
    return 0xFF000000u | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// The way back, with alpha dropped: 0xFF102030 becomes 0x00302010.
uint32_t ArgbToColourRef(uint32_t argb) {
    return ((argb & 0xFF) << 16) | (argb & 0xFF00) | ((argb >> 16) & 0xFF);
}

platform::SRect Moved(const platform::SRect& rect, int32_t dx, int32_t dy) {
    return {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

// Assembles a pixel from its bytes, lowest first, so no alignment is needed: with 2 bytes a pixel,
// x = 3 reads bytes 6 and 7. A pixel that does not fit in the row reads as 0.
uint32_t ReadPacked(std::span<const uint8_t> row, size_t x, uint32_t bytes) {
    uint32_t value = 0;
    if ((x + 1) * bytes > row.size()) return 0;
    for (uint32_t i = 0; i < bytes; ++i) value |= uint32_t{row[x * bytes + i]} << (8 * i);
    return value;
}

void WritePacked(std::span<uint8_t> row, size_t x, uint32_t bytes, uint32_t value) {
    // A pixel past the end of the row is dropped, so callers may loop over a width larger than the
    // locked row.
    if ((x + 1) * bytes > row.size()) return;
    for (uint32_t i = 0; i < bytes; ++i) row[x * bytes + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool HasMasks(const platform::SPixelFormatInfo& format, uint32_t bits, uint32_t red, uint32_t green,
              uint32_t blue) {
    return format.bitsPerPixel == bits && format.redMask == red && format.greenMask == green &&
           format.blueMask == blue;
}

// The grey level of a pixel, written to every colour channel at about a quarter of
// full brightness.
uint32_t GreyOf(const platform::SPixelFormatInfo& format, uint32_t packed) {
    if (HasMasks(format, 16, 0xF800, 0x07E0, 0x001F)) {
        // Red, green and blue weigh 2 : 4 : 1. Green has 6 bits here and its value is already
        // doubled, hence the factor 2. White gives (62 + 126 + 31) >> 4 = 13.
        const uint32_t g = (2 * ((packed >> 11) & 31) + 2 * ((packed >> 5) & 63) + (packed & 31)) >> 4;
        // One multiplication puts the level into the three fields: bit 11 for red, bit 6 for green
        // (doubled to fit its 6 bits) and bit 0 for blue. The level is at most 13, so no field
        // overflows into the next.
        return g * 0x0841;
    }
    if (HasMasks(format, 16, 0x7C00, 0x03E0, 0x001F)) {
        const uint32_t g = (2 * ((packed >> 10) & 31) + 4 * ((packed >> 5) & 31) + (packed & 31)) >> 4;
        // All fields have 5 bits here, starting at bits 10, 5 and 0. The top bit of the pixel
        // comes out as 0.
        return g * 0x0421;
    }
    if (HasMasks(format, 32, 0xFF0000, 0xFF00, 0xFF)) {
        const uint32_t g = (2 * ((packed >> 16) & 0xFF) + 4 * ((packed >> 8) & 0xFF) + (packed & 0xFF)) >> 4;
        // White gives (7 * 255) >> 4 = 111, so 0x6F6F6F; the top byte is cleared, whatever it
        // held.
        return g * 0x010101;
    }
    // Other layouts take the slower way through ARGB, and unlike the cases above this one carries
    // the pixel's alpha over.
    const uint32_t argb = platform::UnpackArgb(format, packed);
    const uint32_t g = (2 * ((argb >> 16) & 0xFF) + 4 * ((argb >> 8) & 0xFF) + (argb & 0xFF)) >> 4;
    return platform::PackArgb(format, (argb & 0xFF000000u) | g * 0x010101);
}

// The picture's first level as ARGB, or empty for formats a surface does not take.
std::vector<uint32_t> DecodePicture(const CMmpPicture& picture) {
    const SMmpHeader& header = picture.GetHeader();
    const std::span<const uint8_t> level = picture.GetLevel(0);
    const size_t count = size_t{header.width} * header.height;
    std::vector<uint32_t> pixels;
    if (header.format == kMmpFormat8888) {
        // A level shorter than its header promises is refused, since the loop below would read
        // past its end.
        if (level.size() < count * 4) return {};
        pixels.resize(count);
        for (size_t i = 0; i < count; ++i)
            pixels[i] = uint32_t{level[4 * i]} | uint32_t{level[4 * i + 1]} << 8 |
                        uint32_t{level[4 * i + 2]} << 16 | uint32_t{level[4 * i + 3]} << 24;
    } else if (header.format == kMmpFormatPNT2 || header.format == kMmpFormatPNT3) {
        // The buffer gets its full size first, because the unpacker fills existing pixels and is
        // told how many there are.
        pixels.assign(count, 0);
        GetGraphicsProcessor().UnpackPicture(pixels, level, count, header.format == kMmpFormatPNT3);
    }
    // Still empty for an unknown format or a picture without pixels; ConstructFromPicture treats
    // both as a failure.
    return pixels;
}

} // namespace

// The conversion Desaturate applies to a whole surface, offered for a single packed pixel without
// a surface or a lock.
uint32_t CInterfaceSurface::DesaturatePixel(const platform::SPixelFormatInfo& format, uint32_t packed) {
    return GreyOf(format, packed);
}

CInterfaceSurface::CInterfaceSurface(CInterface3D& owner, int32_t left, int32_t top, int32_t right,
                                     int32_t bottom, uint32_t flags, bool scale)
    : m_owner(&owner), m_flags(flags) {
    m_rect = {left, top, right, bottom};
    // With scale the rectangle is in interface units and becomes screen pixels here; without it
    // the numbers are taken as screen pixels already. The pixel size below follows from the
    // result.
    if (scale) m_rect = owner.ScaleRectToScreen(m_rect);
    // A surface has at least one pixel each way, whatever rectangle it was given.
    m_width = std::max(m_rect.Width(), 1);
    m_height = std::max(m_rect.Height(), 1);
    CreateSurface();
    // Gives the new memory a defined content before anything can blit it.
    Fill(0);
    // Set whatever flags were passed in, so a new surface starts out visible.
    m_flags |= kVisible;
}

std::unique_ptr<CInterfaceSurface>
CInterfaceSurface::ConstructFromRect(CInterface3D& owner, const platform::SRect& rect, uint32_t flags) {
    return std::make_unique<CInterfaceSurface>(owner, rect.left, rect.top, rect.right, rect.bottom, flags,
                                               true);
}

std::unique_ptr<CInterfaceSurface> CInterfaceSurface::ConstructFromPicture(CInterface3D& owner,
                                                                           std::string_view name,
                                                                           CTextureManager* textures) {
    // A caller without a texture manager gets the renderer's. With no renderer either, the lookup
    // is skipped and the missing block raises the exception below.
    if (!textures) {
        CVisualizator* renderer = GetVisualizator();
        textures = renderer ? renderer->GetTextureManager() : nullptr;
    }
    const std::string entry = std::string(name) + ".mmp";
    uint32_t size = 0;
    const uint8_t* block = textures ? textures->LookupArchiveEntry(entry.c_str(), &size) : nullptr;
    if (!block) throw CDXException("Can't load picture to surface.\n");
    std::vector<uint32_t> pixels;
    SMmpHeader header;
    {
        // The picture lives only in this scope, so it is gone before CloseFile takes back the
        // block it was opened on. The header and the decoded pixels are copies that outlive it.
        CMmpPicture picture;
        if (picture.Open({block, size}, entry)) {
            header = picture.GetHeader();
            pixels = DecodePicture(picture);
        }
    }
    // The picture is copied; the archive entry goes back at once.
    textures->CloseFile(const_cast<uint8_t*>(block));
    // Checked only after CloseFile, so that a picture that cannot be opened or decoded does not
    // leave its archive entry open.
    if (pixels.empty()) throw CDXException("Can't load picture to surface.\n");

    std::unique_ptr<CInterfaceSurface> made(new CInterfaceSurface);
    made->m_owner = &owner;
    made->m_width = static_cast<int32_t>(header.width);
    made->m_height = static_cast<int32_t>(header.height);
    // The picture keeps its own size in screen pixels and lies at the origin; no scaling takes
    // place, and MoveTo can place it later.
    made->m_rect = {0, 0, made->m_width, made->m_height};
    made->m_flags = kTransparent | kVisible;
    made->CreateSurface();
    std::lock_guard lock(platform::RenderDeviceLock());
    platform::SLockedRect locked;
    (void)made->LockPixels(locked, true); // a surface without memory locks empty: nothing is copied
    const platform::SPixelFormatInfo format = platform::DescribePixelFormat(locked.format);
    const uint32_t bytes = format.bitsPerPixel / 8;
    // Bounded by the locked height as well as the picture's: a lock that yielded nothing has no
    // rows, and the loop does not start.
    for (uint32_t y = 0; y < header.height && y < locked.height; ++y) {
        const std::span<uint8_t> row = locked.Row(y);
        for (uint32_t x = 0; x < header.width; ++x)
            WritePacked(row, x, bytes, platform::PackArgb(format, pixels[size_t{y} * header.width + x]));
    }
    made->UnlockPixels();
    return made;
}

CInterfaceSurface::~CInterfaceSurface() {
    // Must come first: the context draws into the memory FreeSurface gives up, and the render
    // device lock it holds has to be returned.
    ReleaseDC();
    FreeSurface();
    g_storedBytes -= static_cast<int32_t>(m_stored.size());
    m_stored.clear();
    m_rect = {};
}

int32_t CInterfaceSurface::GetAllocatedBytes() {
    return g_allocatedBytes.load();
}

int32_t CInterfaceSurface::GetStoredBytes() {
    return g_storedBytes.load();
}

platform::CGfxSurface* CInterfaceSurface::GetSurface() const {
    // At most one of the two is set, since CreateSurface makes one or the other and FreeSurface
    // drops both.
    return m_surface ? m_surface->GetSurface() : m_memory.get();
}

int32_t CInterfaceSurface::SurfaceBytes() const {
    const platform::CGfxSurface* surface = GetSurface();
    // Counts whole rows with their padding, so the result can exceed width times bytes per pixel
    // times height.
    return surface ? static_cast<int32_t>(surface->Pitch() * surface->RowCount()) : 0;
}

void CInterfaceSurface::CreateSurface() {
    // A second call must not replace the memory: the pixels would be lost and their bytes counted
    // twice.
    if (IsResident()) return;
    // Without an owner, a display or a primary surface the pixels go into ordinary memory. Such a
    // surface can be drawn into and read, but BlitToScreen and CopyFromRenderSurface pass it over.
    if (CDXDirectDraw* display = m_owner ? m_owner->GetDirectDraw() : nullptr;
        display && display->GetPrimarySurface())
        m_surface = CDXDirectDrawSurface::CreateDDSurface(display, m_width, m_height);
    else
        m_memory = std::make_shared<platform::CGfxSurface>(
            static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_height), platform::EPixelFormat::R5G6B5);
    g_allocatedBytes += SurfaceBytes();
}

void CInterfaceSurface::FreeSurface() {
    if (!IsResident()) return;
    // Subtracted before the release, because SurfaceBytes answers 0 once the memory is gone.
    g_allocatedBytes -= SurfaceBytes();
    m_surface.Release();
    m_memory.reset();
}

bool CInterfaceSurface::LockPixels(platform::SLockedRect& locked, bool write, const char* failure) {
    // Callers take the render device lock first. A device surface that refuses the lock is
    // reported as a fatal error with the given text; false is answered only when there is no
    // memory at all.
    if (m_surface) {
        const uint32_t flags = platform::kLockWait | (write ? 0 : platform::kLockReadOnly);
        if (const uint32_t result = m_surface->Lock(nullptr, flags, locked); result != platform::kGfxOk)
            ReportFatalD3DError(result, "%s", failure);
        return true;
    }
    if (!m_memory) return false;
    if (write) m_memory->MarkWritten();
    // Memory needs no real lock, so its block is described by hand in the same form a device lock
    // fills in.
    locked = {m_memory->Bits(), static_cast<int32_t>(m_memory->Pitch()), m_memory->Width(),
              m_memory->Height(), m_memory->Format()};
    return true;
}

void CInterfaceSurface::UnlockPixels(const char* failure) {
    // Nothing was locked for a memory surface, so there is nothing to undo.
    if (!m_surface) return;
    if (const uint32_t result = m_surface->Unlock(); result != platform::kGfxOk)
        ReportFatalD3DError(result, "%s", failure);
}

platform::CDeviceContext* CInterfaceSurface::GetDC() {
    // Calls are not counted: a second GetDC returns the same context, and the first ReleaseDC
    // closes it for everyone who holds the pointer.
    if (m_dc) return &*m_dc;
    if (!IsResident()) return nullptr;
    // Locked by hand and not with a guard, because the lock has to outlast this method until
    // ReleaseDC; the failing path below must give it back itself.
    platform::RenderDeviceLock().lock();
    platform::SLockedRect locked;
    if (!LockPixels(locked, true, "Can't get surface's DC.\n")) {
        platform::RenderDeviceLock().unlock();
        return nullptr;
    }
    m_dc.emplace(locked);
    m_dcLocked = true;
    return &*m_dc;
}

void CInterfaceSurface::ReleaseDC() {
    if (!m_dc) return;
    // Undone in the reverse order of GetDC: the context, then the surface lock, then the render
    // device lock. Without an open context the method does nothing.
    m_dc.reset();
    UnlockPixels("Can't release surface's DC.\n");
    if (m_dcLocked) {
        m_dcLocked = false;
        platform::RenderDeviceLock().unlock();
    }
}

void CInterfaceSurface::Clear() {
    // The background is also the colour key of BlitToScreen, so a cleared surface with
    // kTransparent shows nothing until something is drawn.
    Fill(m_background);
}

void CInterfaceSurface::Fill(uint32_t colour) {
    // Remembers whether the context is opened here; one the caller holds must stay open.
    const bool own = !m_dc;
    platform::CDeviceContext* dc = GetDC();
    if (!dc) return;
    dc->FillRect({0, 0, m_width, m_height}, colour);
    if (own) ReleaseDC();
}

int32_t CInterfaceSurface::DrawText(std::string_view text, const platform::SRect& rect, int32_t fontIndex,
                                    uint32_t colour, uint32_t format, bool shadow) {
    if (!IsResident() || !m_owner) return 0;
    // An empty rectangle means the whole surface in its own pixels and is not scaled. Any other is
    // in interface units, relative to the surface, and is scaled below.
    platform::SRect target{0, 0, m_width, m_height};
    if (!rect.IsEmpty()) {
        target = m_owner->ScaleRectToScreen(rect);
        target.right += 2;
        target.bottom += 2;
    }
    // The text ends at its first zero byte, as a C string would.
    if (const size_t end = text.find('\0'); end != std::string_view::npos) text = text.substr(0, end);
    const bool own = !m_dc;
    platform::CDeviceContext* dc = GetDC();
    if (!dc) return 0;
    // The former font is put back at the end, since a context held by the caller lives on. Text
    // colour and background mode are left as set here.
    const platform::CFont* previous = dc->SelectFont(m_owner->GetFont(fontIndex));
    dc->SetBkMode(platform::kBkTransparent);
    // The shadow is drawn first, one pixel right and down, so that the text covers it where they
    // overlap.
    if (shadow) {
        dc->SetTextColor(kShadowColour);
        dc->DrawText(text, Moved(target, 1, 1), format);
    }
    dc->SetTextColor(colour);
    const int32_t height = dc->DrawText(text, target, format);
    dc->SelectFont(previous);
    if (own) ReleaseDC();
    const int32_t screenHeight = m_owner->GetScreenHeight();
    // The height goes back in interface units, 600 to the screen: 32 pixels on a screen 768 high
    // give 32 * 600 / 768 = 25. The product is taken in 64 bits, and without a screen height the
    // pixels are returned as they are.
    return screenHeight > 0 ? static_cast<int32_t>(int64_t{height} * 600 / screenHeight) : height;
}

int32_t CInterfaceSurface::WrapText(std::string_view text, const platform::SRect& rect, int32_t maxLines,
                                    int32_t fontIndex, uint32_t colour, uint32_t format, bool shadow) {
    if (!IsResident() || !m_owner) return 0;
    const int32_t maxWidth = rect.Width();
    auto wider = [&](const std::string& candidate) {
        return m_owner->GetTextExtent(candidate, fontIndex).cx > maxWidth;
    };
    std::vector<std::string> lines;
    std::string line;
    std::string word;
    std::string source(text.substr(0, std::min(text.size(), text.find('\0'))));
    // The added line end flushes the last line through the same branch as the others. An empty
    // text therefore still yields one empty line.
    source.push_back('\n');
    for (char c : source) {
        if (c == ' ') {
            // The line is measured with the new word but without the space after it. With room for
            // five equal characters, "aa bb cc" gives "aa bb " and then "cc". Words are not split,
            // so one wider than the rectangle overruns it.
            if (wider(line + word)) {
                lines.push_back(line);
                line = word + ' ';
            } else {
                line += word + ' ';
            }
            word.clear();
        } else if (c == '\n') {
            if (wider(line + word)) {
                lines.push_back(line);
                lines.push_back(word);
            } else {
                lines.push_back(line + word);
            }
            line.clear();
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    const int32_t count = static_cast<int32_t>(lines.size());
    // Only the drawing is limited; the count returned covers the lines left out too. With maxLines
    // 0 the method just measures.
    const int32_t drawn = std::min(maxLines, count);
    const bool own = !m_dc;
    // One context is held for all lines, so DrawText finds it open and does not lock and unlock
    // the surface for each.
    if (drawn > 0 && GetDC()) {
        platform::SRect at = rect;
        for (int32_t i = 0; i < drawn; ++i) {
            DrawText(lines[static_cast<size_t>(i)], at, fontIndex, colour, format, shadow);
            // rect describes the first line only; its height is the distance from one line to the
            // next.
            at = Moved(at, 0, rect.Height());
        }
        if (own) ReleaseDC();
    }
    return count;
}

void CInterfaceSurface::DrawFrame(const platform::SRect& rect, uint32_t colour) {
    if (!IsResident() || !m_owner) return;
    // Chosen as in DrawText: an empty rectangle frames the whole surface, any other is scaled from
    // interface units.
    const platform::SRect frame =
        rect.IsEmpty() ? platform::SRect{0, 0, m_width, m_height} : m_owner->ScaleRectToScreen(rect);
    const bool own = !m_dc;
    platform::CDeviceContext* dc = GetDC();
    if (!dc) return;
    dc->FrameRect(frame, colour);
    if (own) ReleaseDC();
}

void CInterfaceSurface::BlitToScreen() {
    if (!IsResident() || !(m_flags & kVisible) || !m_surface || !m_owner) return;
    CDXDirectDraw* display = m_owner->GetDirectDraw();
    CDXDirectDrawSurface* render = display ? display->GetRenderSurface() : nullptr;
    if (!render || render == m_surface.Get()) return;
    platform::SRect screen{0, 0, m_owner->GetScreenWidth(), m_owner->GetScreenHeight()};
    // Clipped to the screen and to the render surface, as the two sizes may differ.
    screen = screen.Intersect({0, 0, render->GetWidth(), render->GetHeight()});
    const platform::SRect destination = m_rect.Intersect(screen);
    if (destination.IsEmpty()) return;
    // Moves the clipped rectangle into the surface's own coordinates: with m_rect {-10, 5, 90, 55}
    // the destination starts at x = 0 and the source becomes {10, 0, 100, 50}, leaving out the ten
    // columns off screen.
    platform::SRect source = Moved(destination, -m_rect.left, -m_rect.top);
    if (m_flags & kStretched) source = {0, 0, m_width, m_height};
    // SetDrawRect can make m_rect larger than the pixels there are, so the source is cut to the
    // surface.
    source = source.Intersect({0, 0, m_width, m_height});
    if (source.IsEmpty()) return;
    std::lock_guard lock(platform::RenderDeviceLock());
    if (m_flags & kTransparent) {
        const platform::SPixelFormatInfo format =
            platform::DescribePixelFormat(m_surface->GetSurface()->Format());
        // The key is compared with raw pixels, so the background has to be packed in the surface's
        // own format first.
        const uint32_t key = platform::PackArgb(format, ColourRefToArgb(m_background));
        render->Blt(&destination, m_surface.Get(), &source,
                    platform::kBltWait | platform::kBltKeySrcOverride | kBltKeySrcOverrideExtra, key);
    } else if (render->Blt(&destination, m_surface.Get(), &source,
                           platform::kBltWait | platform::kBltAsync) != platform::kGfxOk) {
        DebugPrint("Can't blit I3D surface to screen\n");
    }
}

void CInterfaceSurface::SetVisible(bool visible, bool store) {
    if (visible) {
        m_flags |= kVisible;
        // Only pixels stored earlier are brought back; a surface hidden without store is still
        // resident and needs nothing.
        if (!m_stored.empty()) SetResident(true);
    } else {
        m_flags &= ~kVisible;
        // Without store a hidden surface keeps its memory, so showing it again costs no copy.
        if (store) SetResident(false);
    }
}

void CInterfaceSurface::SetResident(bool resident) {
    if (resident) {
        if (!IsResident()) CreateSurface();
        if (m_stored.empty()) return;
        {
            std::lock_guard lock(platform::RenderDeviceLock());
            platform::SLockedRect locked;
            if (LockPixels(locked, true)) {
                // The smaller of the two sizes bounds the copy, so it runs past neither block.
                std::memcpy(locked.bits.data(), m_stored.data(),
                            std::min(m_stored.size(), locked.bits.size()));
                UnlockPixels();
            }
        }
        // Taken off while m_stored still has its size; once emptied it would subtract 0.
        g_storedBytes -= static_cast<int32_t>(m_stored.size());
        m_stored = {};
        return;
    }
    if (!IsResident()) return;
    // An open context would point into the memory given up below. A caller that holds its pointer
    // has to ask GetDC again.
    ReleaseDC();
    const size_t size = static_cast<size_t>(SurfaceBytes());
    {
        std::lock_guard lock(platform::RenderDeviceLock());
        platform::SLockedRect locked;
        // If the pixels cannot be read, the surface stays resident and does not lose them.
        if (!LockPixels(locked, false)) return;
        // The rows are kept with their pitch, so that restoring is one copy.
        m_stored.assign(locked.bits.begin(),
                        locked.bits.begin() + static_cast<ptrdiff_t>(std::min(size, locked.bits.size())));
        UnlockPixels();
    }
    g_storedBytes += static_cast<int32_t>(m_stored.size());
    // Freed only after the copy is complete and the surface is unlocked.
    FreeSurface();
}

void CInterfaceSurface::MoveTo(int32_t x, int32_t y) {
    if (!m_owner) return;
    // The point is scaled as a rectangle without extent. The size in screen pixels is carried over
    // unscaled, so repeated moves cannot change it by rounding.
    const platform::SRect point = m_owner->ScaleRectToScreen({x, y, x, y});
    m_rect = {point.left, point.top, point.left + m_rect.Width(), point.top + m_rect.Height()};
}

void CInterfaceSurface::SetDrawRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // Changes only where the surface lands. The pixels and their number stay, and with kStretched
    // the whole surface is fitted into the new rectangle.
    if (m_owner) m_rect = m_owner->ScaleRectToScreen({left, top, right, bottom});
}

uint32_t CInterfaceSurface::GetPixel(int32_t x, int32_t y) {
    // Coordinates are pixels of the surface, not interface units. Outside it the answer is 0,
    // which is also what a black pixel gives.
    if (!IsResident() || x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    // An open context already has the surface locked, so the pixel is read through it and no
    // second lock is taken.
    if (m_dc) return m_dc->GetPixel(x, y);
    std::lock_guard lock(platform::RenderDeviceLock());
    platform::SLockedRect locked;
    if (!LockPixels(locked, false)) return 0;
    const platform::SPixelFormatInfo format = platform::DescribePixelFormat(locked.format);
    const uint32_t packed =
        ReadPacked(locked.Row(static_cast<uint32_t>(y)), static_cast<size_t>(x), format.bitsPerPixel / 8);
    UnlockPixels();
    return ArgbToColourRef(platform::UnpackArgb(format, packed));
}

void CInterfaceSurface::CopyFromRenderSurface() {
    if (!m_surface || !m_owner) return;
    CDXDirectDraw* display = m_owner->GetDirectDraw();
    CDXDirectDrawSurface* render = display ? display->GetRenderSurface() : nullptr;
    if (!render || render == m_surface.Get()) return;
    const platform::SRect source = m_rect.Intersect({0, 0, render->GetWidth(), render->GetHeight()});
    if (source.IsEmpty()) return;
    // Closes an open context, because a device surface cannot be the target of a blit while it is
    // locked.
    ReleaseDC();
    std::lock_guard lock(platform::RenderDeviceLock());
    // Without a destination rectangle the blit fills the whole surface, so a source cut off at the
    // edge of the render surface is stretched to fit.
    if (m_surface->Blt(nullptr, render, &source, platform::kBltWait) != platform::kGfxOk)
        DebugPrint("Can't blit from render surface.\n");
}

std::vector<uint16_t> CInterfaceSurface::CaptureScaled(int32_t width, int32_t height) {
    if (!IsResident() || width <= 0 || height <= 0) return {};
    ReleaseDC();
    std::vector<uint16_t> captured(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Keeps the top 5, 6 and 5 bits of red, green and blue: 0xFF808080 becomes 0x8410.
    auto pack565 = [](uint32_t argb) {
        return static_cast<uint16_t>(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) |
                                     ((argb >> 3) & 0x001F));
    };
    std::lock_guard lock(platform::RenderDeviceLock());
    if (m_surface) {
        // Stretched by the device into a temporary surface, then read back.
        CRefCountedPtr<CDXDirectDrawSurface> scaled =
            CDXDirectDrawSurface::CreateDDSurface(m_surface->GetOwner(), width, height);
        if (scaled->Blt(nullptr, m_surface.Get(), nullptr, platform::kBltWait) != platform::kGfxOk)
            DebugPrint("Can't stretch blit from surface.\n");
        platform::SLockedRect locked;
        if (const uint32_t result =
                scaled->Lock(nullptr, platform::kLockWait | platform::kLockReadOnly, locked);
            result != platform::kGfxOk)
            ReportFatalD3DError(result, "Can't lock surface.\n");
        // The format is asked from the lock, since a device surface need not be 5-6-5; each pixel
        // goes through ARGB into the packed result, which has no padding between rows.
        const platform::SPixelFormatInfo format = platform::DescribePixelFormat(locked.format);
        for (uint32_t y = 0; y < static_cast<uint32_t>(height); ++y) {
            const std::span<const uint8_t> row = locked.Row(y);
            for (uint32_t x = 0; x < static_cast<uint32_t>(width); ++x)
                captured[size_t{y} * static_cast<size_t>(width) + x] =
                    pack565(platform::UnpackArgb(format, ReadPacked(row, x, format.bitsPerPixel / 8)));
        }
        if (const uint32_t result = scaled->Unlock(); result != platform::kGfxOk)
            ReportFatalD3DError(result, "Can't unlock surface.\n");
        return captured;
    }
    // A memory surface samples the nearest source pixel, as the device's stretch does.
    const platform::SPixelFormatInfo format = platform::DescribePixelFormat(m_memory->Format());
    for (int32_t y = 0; y < height; ++y) {
        // Rounded down, so the row stays below m_height: from 480 rows to 120, y = 1 reads row 4
        // and y = 119 reads row 476. The product is taken in 64 bits.
        const int64_t sy = int64_t{y} * m_height / height;
        const std::span<const uint8_t> row = std::as_const(*m_memory).Row(static_cast<uint32_t>(sy));
        for (int32_t x = 0; x < width; ++x) {
            const int64_t sx = int64_t{x} * m_width / width;
            captured[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                pack565(platform::UnpackArgb(
                    format, ReadPacked(row, static_cast<size_t>(sx), format.bitsPerPixel / 8)));
        }
    }
    return captured;
}

void CInterfaceSurface::Desaturate() {
    if (!IsResident()) return;
    // Ends any open context, so the pointer a caller holds is no longer valid afterwards.
    ReleaseDC();
    std::lock_guard lock(platform::RenderDeviceLock());
    platform::SLockedRect locked;
    if (!LockPixels(locked, true)) return;
    const platform::SPixelFormatInfo format = platform::DescribePixelFormat(locked.format);
    const uint32_t bytes = format.bitsPerPixel / 8;
    // Compressed blocks and pixels of a single byte have no separate colour fields to rewrite, so
    // such a surface stays as it is.
    if (bytes >= 2 && !platform::IsBlockFormat(locked.format)) {
        for (uint32_t y = 0; y < locked.height; ++y) {
            const std::span<uint8_t> row = locked.Row(y);
            // Converted in place and not reversible, and a second call darkens further: in 5-6-5
            // white becomes level 13, and then (26 + 52 + 13) >> 4 = 5.
            for (size_t x = 0; x < locked.width; ++x)
                WritePacked(row, x, bytes, GreyOf(format, ReadPacked(row, x, bytes)));
        }
    }
    UnlockPixels();
}
