/*
 * Creates display surfaces, fills them from pictures and passes drawing calls on to the device.
 * The device is reached through the owner, and a wrapper lacking a device or a surface answers
 * most calls with kGfxErrNoDisplay. Device results go through Keep, which records them as the last
 * result. Creation builds an empty wrapper first, then gives it a surface and reads size and depth
 * back from the device, because LoadPicture chooses its copy path by that depth. Creating, locking
 * and blitting hold the render-device lock for the length of the device call.
 */
#include "render/Surface.h"

#include <mutex>
#include <vector>

#include "core/Fatal.h"
#include "render/DirectDraw.h"
#include "render/GraphicsProcessor.h"
#include "render/MmpPicture.h"
#include "render/PixelFormat.h"

namespace {

// Write-only is enough because LoadPicture fills the rows and reads nothing back from them.
constexpr uint32_t kPictureLockFlags =
    platform::kLockWait | platform::kLockWriteOnly | platform::kLockNoSysLock;

// Callers use the owner or device straight after their check, which relies on this not returning.
// LoadPicture ends here too, although the message speaks of CreateDDSurface.
[[noreturn]] void ReportNoOwner() {
    ReportFatalError("CDXDirectDrawSurface::CreateDDSurface.\n Can't create DDSurface - no DXDD.\n");
}

// The layout code the graphics processor converts 16-bit rows with: 5-6-5, 5-5-5 and
// 1-5-5-5 have their own; any other layout is given by its masks.
int LayoutCode(const CPixelFormat& format) {
    // Only the channel widths are compared, not their positions. A 4-4-4-4 format, for instance,
    // matches none of the three and goes by its masks.
    const uint32_t alpha = format.Alpha().bits;
    const uint32_t red = format.Red().bits;
    const uint32_t green = format.Green().bits;
    const uint32_t blue = format.Blue().bits;
    if (red == 5 && green == 6 && blue == 5 && alpha == 0) return kLayout565;
    if (red == 5 && green == 5 && blue == 5 && alpha == 0) return kLayout555;
    if (red == 5 && green == 5 && blue == 5 && alpha == 1) return kLayout1555;
    return kLayoutMasks;
}

} // namespace

// The owner may be null here: RefreshDescription then asks the surface itself for its description.
CDXDirectDrawSurface::CDXDirectDrawSurface(CDXDirectDraw* owner, platform::GfxSurfacePtr surface)
    : m_owner(owner), m_surface(std::move(surface)) {
    if (!m_surface) ReportFatalError("Creating DXDDSurface from empty DDSurface!\n");
    RefreshDescription();
}

CDXDirectDrawSurface::~CDXDirectDrawSurface() {
    // The surface reference is dropped while the owner is still set. The owner is a plain pointer
    // and is not released here.
    m_surface.reset();
    m_owner = nullptr;
}

// A result other than null also proves that m_owner is set, which LoadPicture relies on when it
// asks the owner for the graphics processor.
platform::IGfxDevice* CDXDirectDrawSurface::Device() const {
    return m_owner ? m_owner->GetDevice() : nullptr;
}

CRefCountedPtr<CDXDirectDrawSurface> CDXDirectDrawSurface::CreateDDSurface(CDXDirectDraw* owner, int width,
                                                                           int height) {
    if (!owner) ReportNoOwner();
    platform::SSurfaceDesc desc;
    // The field bits name the members of the description that are filled in. The pixel format is
    // among them and is filled below from the primary surface.
    desc.fields =
        platform::kDescCaps | platform::kDescHeight | platform::kDescWidth | platform::kDescPixelFormat;
    desc.width = static_cast<uint32_t>(width);
    desc.height = static_cast<uint32_t>(height);
    desc.caps = platform::kCapsOffscreenPlain | platform::kCapsSystemMemory;
    CDXDirectDrawSurface* primary = owner->GetPrimarySurface();
    // Without a primary surface or a device there is no format to copy, so the error code stands
    // in as the result and the fatal report below covers both cases.
    const uint32_t result = primary && owner->GetDevice()
                                ? owner->GetDevice()->GetPixelFormat(*primary->GetSurface(), desc.pixelFormat)
                                : platform::kGfxErrNoDisplay;
    if (result != platform::kGfxOk) ReportFatalD3DError(result, "Can't get pixel format from surface.\n");
    return CreateDDSurfaceFromDesc(owner, desc);
}

CRefCountedPtr<CDXDirectDrawSurface>
CDXDirectDrawSurface::CreateDDSurfaceFromDesc(CDXDirectDraw* owner, const platform::SSurfaceDesc& desc) {
    if (!owner) ReportNoOwner();
    // The counted pointer holds the wrapper before the surface is made, so an exception from
    // CreateFromDesc does not leak it.
    CRefCountedPtr<CDXDirectDrawSurface> wrapper(new CDXDirectDrawSurface(owner));
    wrapper->CreateFromDesc(desc);
    return wrapper;
}

void CDXDirectDrawSurface::CreateFromDesc(const platform::SSurfaceDesc& desc) {
    platform::IGfxDevice* device = Device();
    if (!device) ReportNoOwner();
    // The new surface stays in a local until it is known to be good, so a refused creation leaves
    // m_surface as it was.
    platform::GfxSurfacePtr made;
    uint32_t result;
    {
        std::lock_guard lock(platform::RenderDeviceLock());
        result = device->CreateSurface(desc, made);
    }
    Keep(result);
    // A success code without a surface counts as a failure too.
    if (result != platform::kGfxOk || !made)
        throw CDXException("Can't create DDSurface %d:%d with default BPP.\n", static_cast<int>(desc.width),
                           static_cast<int>(desc.height));
    m_surface = std::move(made);
    // Width, height and depth are taken from the surface that was made, not from the request.
    RefreshDescription();
}

CRefCountedPtr<CDXDirectDrawSurface> CDXDirectDrawSurface::CreateFromPicture(CDXDirectDraw* owner,
                                                                             std::span<const uint8_t> picture,
                                                                             bool videoMemory,
                                                                             std::string_view name) {
    CRefCountedPtr<CDXDirectDrawSurface> wrapper(new CDXDirectDrawSurface(owner));
    // LoadPicture answers 0 only when the picture cannot be opened, so this exception stands for
    // that case; its other failures end in fatal reports. A missing owner is found there as well,
    // once the picture has passed its checks.
    if (!wrapper->LoadPicture(picture, videoMemory, name))
        throw CDXException("Can't load picture to surface.\n");
    return wrapper;
}

int CDXDirectDrawSurface::RefreshDescription() {
    platform::IGfxDevice* device = Device();
    platform::SSurfaceDesc desc;
    // This starting value makes a wrapper without a surface fail below like a refused call.
    uint32_t result = platform::kGfxErrNoDisplay;
    if (m_surface) {
        // A wrapper without a device still knows its own surface.
        result = device ? device->GetSurfaceDesc(*m_surface, desc) : platform::kGfxOk;
        if (!device) desc = m_surface->Describe();
    }
    Keep(result);
    if (result != platform::kGfxOk) ReportFatalD3DError(result, "Can't get surface description.\n");
    m_width = static_cast<int32_t>(desc.width);
    m_height = static_cast<int32_t>(desc.height);
    m_bitsPerPixel = static_cast<int32_t>(desc.pixelFormat.bitsPerPixel);
    return 1;
}

int CDXDirectDrawSurface::LoadPicture(std::span<const uint8_t> picture, bool videoMemory,
                                      std::string_view name) {
    if (picture.empty()) ReportFatalError("Can't load picture from NULL pointer.\n");
    CMmpPicture mmp;
    // The name only labels the picture, with "picture" used when the caller gives none.
    if (!mmp.Open(picture, name.empty() ? std::string_view("picture") : name)) return 0;
    const SMmpHeader& header = mmp.GetHeader();
    if (header.format != kMmpFormat8888) ReportFatalError("Can't load picture from non-8888 format.\n");
    const auto width = static_cast<int32_t>(header.width);
    const auto height = static_cast<int32_t>(header.height);

    // A surface already held is reused and must match the picture exactly, since nothing is
    // scaled. Otherwise one of the picture's size is made.
    if (m_surface) {
        if (m_width != width || m_height != height)
            ReportFatalError("Dimentions of the DD surface are differ from dimentions of the MMP file");
    } else {
        if (!Device()) ReportNoOwner();
        platform::SSurfaceDesc desc;
        // No pixel format is asked for, so the depth is not known until the surface has been read
        // back into check.
        desc.fields = platform::kDescCaps | platform::kDescHeight | platform::kDescWidth;
        desc.width = header.width;
        desc.height = header.height;
        desc.caps = platform::kCapsOffscreenPlain |
                    (videoMemory ? platform::kCapsVideoMemory : platform::kCapsSystemMemory);
        platform::GfxSurfacePtr made;
        platform::SSurfaceDesc check;
        uint32_t result;
        {
            std::lock_guard lock(platform::RenderDeviceLock());
            result = Device()->CreateSurface(desc, made);
        }
        // The description is read only from a surface that exists, and its result replaces the
        // creation's, so one test below covers both steps.
        if (result == platform::kGfxOk && made) result = Device()->GetSurfaceDesc(*made, check);
        Keep(result);
        if (result != platform::kGfxOk || !made)
            ReportFatalError("Can't create surface to load picture %d:%d:%d.\n", width, height,
                             static_cast<int>(header.bitsPerPixel));
        m_surface = std::move(made);
        m_width = static_cast<int32_t>(check.width);
        m_height = static_cast<int32_t>(check.height);
        m_bitsPerPixel = static_cast<int32_t>(check.pixelFormat.bitsPerPixel);
    }
    // The check above runs only when a surface is made; this one also covers a wrapper that came
    // with a surface but has no device.
    platform::IGfxDevice* device = Device();
    if (!device) ReportNoOwner();

    // Only the 16-bit path uses this format, to learn which bits hold each channel.
    platform::SPixelFormatInfo format;
    if (uint32_t result = Keep(device->GetPixelFormat(*m_surface, format)); result != platform::kGfxOk)
        ReportFatalD3DError(result, "Can't get pixel format from surface.\n");

    const std::span<const uint8_t> pixels = mmp.GetLevel(0);
    // Four bytes per source pixel, so a picture 64 wide has rows of 256 bytes. The loops below
    // need level 0 to hold height times this many bytes, as subspan must stay inside the span.
    const size_t sourceRow = static_cast<size_t>(width) * 4;
    {
        // The render-device lock covers the copy; the surface is unlocked after it is left.
        std::lock_guard lock(platform::RenderDeviceLock());
        platform::SLockedRect locked;
        if (uint32_t result = Keep(device->Lock(*m_surface, nullptr, kPictureLockFlags, locked));
            result != platform::kGfxOk)
            ReportFatalD3DError(result, "Can't lock surface.\n");
        switch (m_bitsPerPixel) {
        case 32:
            for (int32_t y = 0; y < height; ++y) {
                std::span<uint8_t> row = locked.Row(static_cast<uint32_t>(y));
                std::span<const uint8_t> from = pixels.subspan(static_cast<size_t>(y) * sourceRow, sourceRow);
                // The shorter of the two rows sets the length, so neither is overrun when their
                // sizes differ.
                std::copy(from.begin(),
                          from.begin() + static_cast<ptrdiff_t>(std::min(row.size(), from.size())),
                          row.begin());
            }
            break;
        case 16: {
            CPixelFormat decoded;
            decoded.SetFromDDPixelFormat(&format);
            const int code = LayoutCode(decoded);
            CGraphicsProcessor* processor = m_owner->GetGraphicsProcessor();
            // The format must be set before the first ConvertRow. The masks go along for every
            // layout, though kLayoutMasks is the one described by them alone.
            processor->SetConversionFormat(code, decoded.Alpha().mask, decoded.Red().mask,
                                           decoded.Green().mask, decoded.Blue().mask);
            // One row buffer serves the whole picture, each pass overwriting the last.
            std::vector<uint16_t> converted(static_cast<size_t>(width));
            for (int32_t y = 0; y < height; ++y) {
                processor->ConvertRow(converted,
                                      pixels.subspan(static_cast<size_t>(y) * sourceRow, sourceRow), code,
                                      converted.size());
                std::span<uint8_t> row = locked.Row(static_cast<uint32_t>(y));
                // Pixels are stored low byte first: 0xF800 is written as 00 then F8. The second
                // condition stops before a pixel whose two bytes would not both fit in the row.
                for (size_t x = 0; x < converted.size() && 2 * x + 1 < row.size(); ++x) {
                    row[2 * x] = static_cast<uint8_t>(converted[x]);
                    row[2 * x + 1] = static_cast<uint8_t>(converted[x] >> 8);
                }
            }
            break;
        }
        case 24:
            // The report does not return, so no break is needed before the default case.
            ReportFatalError("Can't load picture to 24bit surface! Only 32bit and 16bit supported\n");
        default:
            break;
        }
    }
    if (uint32_t result = Keep(device->Unlock(*m_surface)); result != platform::kGfxOk)
        ReportFatalD3DError(result, "Can't unlock surface.\n");
    return 1;
}

uint32_t CDXDirectDrawSurface::Lock(const platform::SRect* rect, uint32_t flags,
                                    platform::SLockedRect& locked) {
    platform::IGfxDevice* device = Device();
    if (!device || !m_surface) return Keep(platform::kGfxErrNoDisplay);
    // The guard ends with this call and is not held until Unlock, so other threads may use the
    // device while the surface is locked.
    std::lock_guard lock(platform::RenderDeviceLock());
    return Keep(device->Lock(*m_surface, rect, flags, locked));
}

// Does not take the render-device lock itself, just as LoadPicture unlocks after leaving it.
uint32_t CDXDirectDrawSurface::Unlock() {
    platform::IGfxDevice* device = Device();
    if (!device || !m_surface) return Keep(platform::kGfxErrNoDisplay);
    return Keep(device->Unlock(*m_surface));
}

uint32_t CDXDirectDrawSurface::BltFast(int32_t x, int32_t y, CDXDirectDrawSurface& source,
                                       const platform::SRect* sourceRect, uint32_t flags) {
    platform::IGfxDevice* device = Device();
    // Both wrappers must hold a surface, but only this one needs a device, since the call goes
    // through its owner.
    if (!device || !m_surface || !source.m_surface) return Keep(platform::kGfxErrNoDisplay);
    std::lock_guard lock(platform::RenderDeviceLock());
    return Keep(device->BltFast(*m_surface, x, y, *source.m_surface, sourceRect, flags));
}

uint32_t CDXDirectDrawSurface::Blt(const platform::SRect* destinationRect, CDXDirectDrawSurface* source,
                                   const platform::SRect* sourceRect, uint32_t flags,
                                   uint32_t colourKeyOrFill) {
    platform::IGfxDevice* device = Device();
    // A null source is allowed and reaches the device as null, whereas a source wrapper that holds
    // no surface is refused.
    if (!device || !m_surface || (source && !source->m_surface)) return Keep(platform::kGfxErrNoDisplay);
    std::lock_guard lock(platform::RenderDeviceLock());
    return Keep(device->Blt(*m_surface, destinationRect, source ? source->GetSurface() : nullptr, sourceRect,
                            flags, colourKeyOrFill));
}

// An empty optional is passed on to the device as it is, not dropped here.
uint32_t CDXDirectDrawSurface::SetColourKey(std::optional<uint32_t> key) {
    platform::IGfxDevice* device = Device();
    if (!device || !m_surface) return Keep(platform::kGfxErrNoDisplay);
    return Keep(device->SetColourKey(*m_surface, key));
}

uint32_t CDXDirectDrawSurface::SetPriority(uint32_t priority) {
    platform::IGfxDevice* device = Device();
    if (!device || !m_surface) return Keep(platform::kGfxErrNoDisplay);
    return Keep(device->SetPriority(*m_surface, priority));
}

// Answers a result code, not a yes or no, so a wrapper without a device or surface gives
// kGfxErrNoDisplay. Compare with kGfxOk.
uint32_t CDXDirectDrawSurface::IsLost() {
    platform::IGfxDevice* device = Device();
    if (!device || !m_surface) return Keep(platform::kGfxErrNoDisplay);
    return Keep(device->IsLost(*m_surface));
}

// The wrapper keeps the same surface, and its stored size and depth are not read again.
uint32_t CDXDirectDrawSurface::Restore() {
    platform::IGfxDevice* device = Device();
    if (!device || !m_surface) return Keep(platform::kGfxErrNoDisplay);
    return Keep(device->Restore(*m_surface));
}

CRefCountedPtr<CDXDirectDrawSurface> CDXDirectDrawSurface::GetNextMipLevel() {
    platform::IGfxDevice* device = Device();
    // Unlike the calls above, this early return leaves the last result untouched.
    if (!device || !m_surface) return {};
    platform::GfxSurfacePtr next;
    // A refusal and a missing level both give null; the last result tells them apart.
    if (Keep(device->GetAttachedSurface(*m_surface, platform::kCapsTexture | platform::kCapsMipMap, next)) !=
            platform::kGfxOk ||
        !next)
        return {};
    // Each call makes a new wrapper with the same owner, so asking twice gives two wrappers. The
    // constructor reads the level's own size, and a refusal there is fatal.
    return CRefCountedPtr<CDXDirectDrawSurface>(new CDXDirectDrawSurface(m_owner, std::move(next)));
}
