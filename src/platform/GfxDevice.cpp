/*
 * Implements a DirectDraw-style device that lives in memory, together with the pixel format table
 * and the surfaces it works on. A surface is one zeroed block of rows at a fixed pitch, and blits,
 * fills, flips and texture loads are done on those bytes by the CPU. Device calls that answer a
 * result code share one shape: take a planned failure if one is queued, check the arguments and
 * the surfaces' lost and locked states, act, then log the call through Record. Surfaces belong to
 * their callers and to the surfaces they are attached to, while the device keeps only weak
 * references. The backend makes devices from driver descriptions, and GetGfxBackend picks an
 * installed backend, the OpenGL one or this one.
 */
#include "platform/GfxDevice.h"

#include "platform/GlDevice.h"
#include "platform/Process.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "platform/GlDevice.h"
#include "platform/Process.h"
#include "platform/Window.h"

namespace platform {

namespace {

// Longest side CreateSurface accepts. At 4 bytes a pixel such a row is 65536 bytes, so pitches and
// coordinates stay well inside 32 bits.
constexpr uint32_t kMaxSurfaceSide = 16384;
// Limit on the sum over all mip levels, tested before anything is allocated. An 8192 × 8192
// surface of 32 bits has exactly this many pixel bytes and is still refused, because CreateSurface
// adds 64 bytes to each row.
constexpr uint64_t kMaxSurfaceBytes = 256ull << 20;
// A primary surface asking for more back buffers than this is answered with out of video memory.
constexpr uint32_t kMaxBackBuffers = 16;

// Bytes of one block of 4 × 4 pixels. Callers test IsBlockFormat first, since a format that is not
// a block format would get 16 here as well.
uint32_t BlockBytes(EPixelFormat format) {
    return format == EPixelFormat::DXT1 ? 8 : 16;
}

// Bytes of one row of pixels, or of one row of blocks.
uint64_t RowBytes(EPixelFormat format, uint32_t width) {
    // A partly used block still takes its full size: a width of 5 gives (5 + 3) / 4 = 2 blocks, so
    // 16 bytes in DXT1 and 32 in the other block formats.
    if (IsBlockFormat(format)) return uint64_t{(width + 3) / 4} * BlockBytes(format);
    // The uncompressed formats have 16, 24 or 32 bits, so the division by 8 is exact. The product
    // is 64 bits wide so that a large width does not wrap before it is checked.
    return uint64_t{width} * (DescribePixelFormat(format).bitsPerPixel / 8);
}

// Rows as they are stored: a block surface 2 pixels high still has one row of blocks, which the
// smallest mip levels depend on.
uint32_t RowsOf(EPixelFormat format, uint32_t height) {
    return IsBlockFormat(format) ? (height + 3) / 4 : height;
}

// Refuses empty and inverted rectangles as well as those that stick out. CopyRect divides by the
// destination's width and height, so both blits must pass this test first. The right and bottom
// edges are widened to compare by value with the surface's sizes.
bool InsideSurface(const SRect& rect, const CGfxSurface& surface) {
    return rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top < rect.bottom &&
           static_cast<int64_t>(rect.right) <= surface.Width() &&
           static_cast<int64_t>(rect.bottom) <= surface.Height();
}

// The colour bits of a format (the unused X bits are not compared with a colour key).
uint32_t ColourMask(EPixelFormat format) {
    // For X1R5G5B5 the mask is 0x7FFF, so a pixel of 0x8000 matches a key of 0. Formats with alpha
    // include it, and there the alpha bits must match too.
    const SPixelFormatInfo info = DescribePixelFormat(format);
    return info.redMask | info.greenMask | info.blueMask | info.alphaMask;
}

// Copies the source rectangle onto the destination rectangle, stretching by nearest
// pixel, leaving destination pixels where the source has the colour key. Both
// rectangles lie inside their surfaces, which share one non-block format.
void CopyRect(CGfxSurface& destination, const SRect& to, const CGfxSurface& source, const SRect& from,
              std::optional<uint32_t> key) {
    // The caller has made sure that the format is not a block format, so this is a real pixel size
    // and not zero.
    const uint32_t size = source.BytesPerPixel();
    const size_t fromRow = static_cast<size_t>(from.Width()) * size;
    // A blit within one surface reads the source first, so that it sees the old pixels;
    // from another surface the rows are read where they lie, with no copy of the rectangle.
    const std::span<const uint8_t> sourceBits = source.Bits(), destinationBits = destination.Bits();
    // Addresses are compared as integers because ordering pointers into different arrays has no
    // specified result in C++.
    const auto at = [](const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); };
    // Two half-open ranges overlap when each begins before the other ends. The whole surfaces are
    // tested, not the rectangles, so a blit between distant parts of one surface also goes through
    // the copy.
    const bool shared = at(sourceBits.data()) < at(destinationBits.data() + destinationBits.size()) &&
                        at(destinationBits.data()) < at(sourceBits.data() + sourceBits.size());
    std::vector<uint8_t> copy;
    if (shared) {
        // The copy is packed, with rows fromRow bytes apart and neither pitch padding nor columns
        // outside the rectangle.
        copy.resize(fromRow * static_cast<size_t>(from.Height()));
        for (int32_t y = 0; y < from.Height(); ++y) {
            std::span<const uint8_t> row = source.Row(static_cast<uint32_t>(from.top + y));
            std::memcpy(copy.data() + y * fromRow, row.data() + static_cast<size_t>(from.left) * size,
                        fromRow);
        }
    }
    // Hides where the source is read from: y counts from the rectangle's top, and the answer
    // points at the rectangle's first pixel in that row, in the packed copy or in the surface
    // itself.
    const auto sourceRow = [&](int64_t y) {
        return shared ? copy.data() + y * fromRow
                      : source.Row(static_cast<uint32_t>(from.top + y)).data() +
                            static_cast<size_t>(from.left) * size;
    };
    const bool stretched = to.Width() != from.Width() || to.Height() != from.Height();
    // With equal sizes and no key, whole rows can be copied. memcpy does not allow overlapping
    // ranges, which is why a shared source had to be copied beforehand.
    if (!stretched && !key) {
        for (int32_t y = 0; y < to.Height(); ++y) {
            std::span<uint8_t> row = destination.Row(static_cast<uint32_t>(to.top + y));
            std::memcpy(row.data() + static_cast<size_t>(to.left) * size, sourceRow(y), fromRow);
        }
        return;
    }
    const uint32_t mask = ColourMask(source.Format());
    for (int32_t y = 0; y < to.Height(); ++y) {
        // Nearest row, rounded down: 2 source rows stretched to 5 are read as 0, 0, 0, 1, 1. As y
        // stays below the destination height, the result stays below the source height. The
        // product is made in 64 bits.
        const uint8_t* fromPixels = sourceRow(static_cast<int64_t>(y) * from.Height() / to.Height());
        std::span<uint8_t> row = destination.Row(static_cast<uint32_t>(to.top + y));
        for (int32_t x = 0; x < to.Width(); ++x) {
            const int64_t sx = static_cast<int64_t>(x) * from.Width() / to.Width();
            const uint8_t* pixel = fromPixels + sx * size;
            uint32_t value = 0;
            // Builds the value with the lowest byte first, the order in which GetPixel reads and
            // SetPixel and Fill write, so it can be compared with a key and the format's masks.
            for (uint32_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(pixel[i]) << (8 * i);
            // Both sides are masked, so unused bits set in the key do not prevent a match either.
            if (key && (value & mask) == (*key & mask)) continue;
            // The stored bytes are copied, not a masked value, so the unused bits travel with the
            // pixel.
            std::memcpy(row.data() + static_cast<size_t>(to.left + x) * size, pixel, size);
        }
    }
}

} // namespace

// The one table of format layouts: row sizes, colour keys, surface descriptions and
// FindPixelFormat all read it. Fields that a kind of format does not use keep the struct's
// defaults, and so does the whole result for a value outside the enumeration.
SPixelFormatInfo DescribePixelFormat(EPixelFormat format) {
    SPixelFormatInfo info;
    const auto rgb = [&info](uint32_t bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
        info.bitsPerPixel = bits;
        info.redMask = red;
        info.greenMask = green;
        info.blueMask = blue;
        info.alphaMask = alpha;
        // The alpha flag follows from the mask, so a format without alpha bits cannot claim to
        // have them.
        info.flags = kPixelRgb | (alpha ? kPixelAlphaPixels : 0);
    };
    // For block formats the bit count is the average per pixel: 8 bytes for 16 pixels make 4 bits,
    // 16 bytes make 8. Sizes are not worked out from it; RowBytes goes through BlockBytes instead.
    const auto block = [&info](uint32_t bits, uint32_t fourCC) {
        info.bitsPerPixel = bits;
        info.flags = kPixelFourCC;
        info.fourCC = fourCC;
    };
    const auto depth = [&info](uint32_t bits, uint32_t zDepth, uint32_t stencilDepth) {
        info.bitsPerPixel = bits;
        info.flags = kPixelZBuffer | (stencilDepth ? kPixelStencil : 0);
        info.zDepth = zDepth;
        info.stencilDepth = stencilDepth;
        // Shifting a 32-bit value by 32 is undefined, so that depth has its own case. A depth of
        // 24 gives 0x00FFFFFF.
        info.zMask = zDepth == 32 ? 0xFFFFFFFFu : (1u << zDepth) - 1;
        // The stencil lies directly above the depth bits: 8 bits over a depth of 24 give
        // 0xFF000000.
        info.stencilMask = stencilDepth ? ((1u << stencilDepth) - 1) << zDepth : 0;
    };
    switch (format) {
    case EPixelFormat::R5G6B5:
        rgb(16, 0xF800u, 0x07E0u, 0x001Fu, 0);
        break;
    case EPixelFormat::X1R5G5B5:
        rgb(16, 0x7C00u, 0x03E0u, 0x001Fu, 0);
        break;
    case EPixelFormat::R8G8B8:
        rgb(24, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0);
        break;
    case EPixelFormat::X8R8G8B8:
        rgb(32, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0);
        break;
    case EPixelFormat::A1R5G5B5:
        rgb(16, 0x7C00u, 0x03E0u, 0x001Fu, 0x8000u);
        break;
    case EPixelFormat::A4R4G4B4:
        rgb(16, 0x0F00u, 0x00F0u, 0x000Fu, 0xF000u);
        break;
    case EPixelFormat::A8R8G8B8:
        rgb(32, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFF000000u);
        break;
    case EPixelFormat::DXT1:
        block(4, MakeFourCC('D', 'X', 'T', '1'));
        break;
    case EPixelFormat::DXT2:
        block(8, MakeFourCC('D', 'X', 'T', '2'));
        break;
    case EPixelFormat::DXT3:
        block(8, MakeFourCC('D', 'X', 'T', '3'));
        break;
    case EPixelFormat::DXT4:
        block(8, MakeFourCC('D', 'X', 'T', '4'));
        break;
    case EPixelFormat::DXT5:
        block(8, MakeFourCC('D', 'X', 'T', '5'));
        break;
    case EPixelFormat::D16:
        depth(16, 16, 0);
        break;
    // 32 bits are stored but only 24 hold depth; the upper 8 belong to neither mask.
    case EPixelFormat::D24X8:
        depth(32, 24, 0);
        break;
    case EPixelFormat::D24S8:
        depth(32, 24, 8);
        break;
    }
    return info;
}

// The reverse of DescribePixelFormat: compares the description with every known format and answers
// the first that agrees. The flags decide which fields count, and the others are ignored.
std::optional<EPixelFormat> FindPixelFormat(const SPixelFormatInfo& info) {
    constexpr EPixelFormat kAll[] = {
        EPixelFormat::R5G6B5,   EPixelFormat::X1R5G5B5, EPixelFormat::R8G8B8,   EPixelFormat::X8R8G8B8,
        EPixelFormat::A1R5G5B5, EPixelFormat::A4R4G4B4, EPixelFormat::A8R8G8B8, EPixelFormat::DXT1,
        EPixelFormat::DXT2,     EPixelFormat::DXT3,     EPixelFormat::DXT4,     EPixelFormat::DXT5,
        EPixelFormat::D16,      EPixelFormat::D24X8,    EPixelFormat::D24S8,
    };
    for (EPixelFormat format : kAll) {
        const SPixelFormatInfo known = DescribePixelFormat(format);
        // The kinds are tried in a fixed order, so a description that carries several kind flags
        // is judged as a four-character code first, then as depth, then as RGB.
        if (info.flags & kPixelFourCC) {
            if ((known.flags & kPixelFourCC) && known.fourCC == info.fourCC) return format;
        } else if (info.flags & kPixelZBuffer) {
            // The stencil depth counts only when its flag is set. This tells D24X8 from D24S8,
            // which agree in bits and depth; the bit count and the masks of a depth format are not
            // compared.
            const uint32_t stencil = (info.flags & kPixelStencil) ? info.stencilDepth : 0;
            if ((known.flags & kPixelZBuffer) && known.zDepth == info.zDepth && known.stencilDepth == stencil)
                return format;
        } else if (info.flags & kPixelRgb) {
            // An alpha mask without the alpha flag is treated as none, so such a 32-bit
            // description finds X8R8G8B8 and not A8R8G8B8.
            const uint32_t alpha = (info.flags & kPixelAlphaPixels) ? info.alphaMask : 0;
            if ((known.flags & kPixelRgb) && known.bitsPerPixel == info.bitsPerPixel &&
                known.redMask == info.redMask && known.greenMask == info.greenMask &&
                known.blueMask == info.blueMask && known.alphaMask == alpha)
                return format;
        }
    }
    return std::nullopt;
}

// The display format for a colour depth, without alpha bits. Other depths, such as 8 or 15, have
// none, and the caller decides what to use then.
std::optional<EPixelFormat> PixelFormatForDepth(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 16:
        return EPixelFormat::R5G6B5;
    case 24:
        return EPixelFormat::R8G8B8;
    case 32:
        return EPixelFormat::X8R8G8B8;
    default:
        return std::nullopt;
    }
}

// Tests a range, so DXT1 to DXT5 must stay next to each other in the enumeration, with no other
// kind of format between them.
bool IsBlockFormat(EPixelFormat format) {
    return format >= EPixelFormat::DXT1 && format <= EPixelFormat::DXT5;
}

// Depends on the enumeration's order in the same way: the depth formats must stay together from
// D16 to D24S8.
bool IsDepthFormat(EPixelFormat format) {
    return format >= EPixelFormat::D16 && format <= EPixelFormat::D24S8;
}

// A surface made without a device: plain, in system memory, with id 0 and rows aligned to 4 bytes.
// A width of 3 in R5G6B5 needs 6 bytes and gets a pitch of 8.
CGfxSurface::CGfxSurface(uint32_t width, uint32_t height, EPixelFormat format)
    : CGfxSurface(width, height, format, kCapsOffscreenPlain | kCapsSystemMemory, 0, 4, 0) {}

CGfxSurface::CGfxSurface(uint32_t width, uint32_t height, EPixelFormat format, uint32_t caps, uint32_t caps2,
                         uint32_t pitchAlignment, uint32_t id)
    : m_width(width), m_height(height), m_format(format), m_caps(caps), m_caps2(caps2), m_id(id) {
    uint64_t pitch = RowBytes(format, width);
    // Rounds up to the next multiple, which need not be a power of two. An alignment of 0 or 1
    // leaves the rows packed.
    if (pitchAlignment > 1) pitch = (pitch + pitchAlignment - 1) / pitchAlignment * pitchAlignment;
    m_pitch = static_cast<uint32_t>(pitch);
    // Zero marks a block format, which has no single pixel to address; GetPixel and SetPixel test
    // for it.
    m_pixelBytes = IsBlockFormat(format) ? 0 : DescribePixelFormat(format).bitsPerPixel / 8;
    // RowCount reads the format and the height, so both must be set before this line, as the
    // initialiser list does.
    m_size = static_cast<size_t>(m_pitch) * RowCount();
    // Pixels begin as zero. At least one byte is requested because calloc may answer null for a
    // size of zero, which the next line would take for a lack of memory.
    m_bits.reset(static_cast<uint8_t*>(std::calloc(std::max<size_t>(m_size, 1), 1)));
    if (!m_bits) throw std::bad_alloc();
    MarkWritten();
}

// Gives the surface a new number from one counter shared by all surfaces. A holder of pixels
// derived from a surface can compare numbers to see whether it was written since, and two writes
// do not get the same number even on different surfaces. The counter is atomic because surfaces on
// different threads draw from it.
void CGfxSurface::MarkWritten() {
    static std::atomic<uint64_t> generations{0};
    m_writeGeneration = ++generations;
}

// Rows of pixels, or rows of blocks in a block format. Walk a surface up to this count and not up
// to its height: 64 pixels of DXT1 are 16 rows.
uint32_t CGfxSurface::RowCount() const {
    return RowsOf(m_format, m_height);
}

// Builds the description afresh from the surface and whatever is attached to it now, so the chain
// counts follow later attachments.
SSurfaceDesc CGfxSurface::Describe() const {
    SSurfaceDesc desc;
    desc.fields = kDescCaps | kDescWidth | kDescHeight | kDescPitch | kDescPixelFormat;
    desc.width = m_width;
    desc.height = m_height;
    desc.pitch = static_cast<int32_t>(m_pitch);
    desc.caps = m_caps;
    desc.caps2 = m_caps2;
    desc.pixelFormat = DescribePixelFormat(m_format);
    if (m_caps & kCapsFrontBuffer) {
        desc.fields |= kDescBackBufferCount;
        // Walks from link to link until one has no flip surface attached. The last back buffer is
        // not linked to the front again, and this loop needs that in order to end.
        for (auto next = FindAttached(kCapsFlip); next; next = next->FindAttached(kCapsFlip))
            ++desc.backBufferCount;
    }
    if (m_caps & kCapsMipMap) {
        desc.fields |= kDescMipMapCount;
        // The count begins with the surface itself. In a chain of three, the top level answers 3,
        // the middle one 2 and the last one 1.
        desc.mipMapCount = 1;
        for (auto next = FindAttached(kCapsMipMap); next; next = next->FindAttached(kCapsMipMap))
            ++desc.mipMapCount;
    }
    return desc;
}

// Only the bytes that hold pixels, without the padding up to the pitch. A row past the end gives
// an empty span, so callers can test the result and need not know the row count.
std::span<uint8_t> CGfxSurface::Row(uint32_t y) {
    if (y >= RowCount()) return {};
    return Bits().subspan(static_cast<size_t>(y) * m_pitch, RowBytes(m_format, m_width));
}

std::span<const uint8_t> CGfxSurface::Row(uint32_t y) const {
    if (y >= RowCount()) return {};
    return Bits().subspan(static_cast<size_t>(y) * m_pitch, RowBytes(m_format, m_width));
}

// Answers 0 outside the surface and for block formats, which cannot be told from a pixel whose
// value is 0.
uint32_t CGfxSurface::GetPixel(uint32_t x, uint32_t y) const {
    const uint32_t size = m_pixelBytes;
    if (x >= m_width || y >= m_height || size == 0) return 0;
    const uint8_t* pixel = m_bits.get() + static_cast<size_t>(y) * m_pitch + static_cast<size_t>(x) * size;
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(pixel[i]) << (8 * i);
    return value;
}

// Value bits above the pixel size are dropped: in a 16-bit format only the low 16 bits are stored.
// Each pixel written takes a new write generation, and a write that is refused takes none.
void CGfxSurface::SetPixel(uint32_t x, uint32_t y, uint32_t value) {
    const uint32_t size = m_pixelBytes;
    if (x >= m_width || y >= m_height || size == 0) return;
    uint8_t* pixel = m_bits.get() + static_cast<size_t>(y) * m_pitch + static_cast<size_t>(x) * size;
    for (uint32_t i = 0; i < size; ++i) pixel[i] = static_cast<uint8_t>(value >> (8 * i));
    MarkWritten();
}

// Clips the rectangle to the surface instead of refusing it, unlike Blt, which checks its
// rectangle before coming here.
void CGfxSurface::Fill(const SRect& rect, uint32_t value) {
    const int32_t left = std::max(rect.left, 0);
    const int32_t top = std::max(rect.top, 0);
    // The edge is signed and the size unsigned, so they are compared in 64 bits; in 32 bits a
    // negative edge would turn into a huge one and escape the clipping.
    const auto right = static_cast<int32_t>(std::min<int64_t>(rect.right, m_width));
    const auto bottom = static_cast<int32_t>(std::min<int64_t>(rect.bottom, m_height));
    // Leaves before MarkWritten, so a fill that touches no pixel does not look like a write.
    if (IsBlockFormat(m_format) || left >= right || top >= bottom) return;
    // One pixel is written, doubled along the first row, and that row copied to the others:
    // clears of whole frames run at memory speed.
    const uint32_t size = BytesPerPixel();
    const size_t rowBytes = static_cast<size_t>(right - left) * size;
    uint8_t* first = m_bits.get() + static_cast<size_t>(top) * m_pitch + static_cast<size_t>(left) * size;
    for (uint32_t i = 0; i < size; ++i) first[i] = static_cast<uint8_t>(value >> (8 * i));
    // A row of 10 bytes with pixels of 2 grows from 2 to 4, 8 and 10 bytes. A step is at most what
    // is already done, so the source and target of the copy do not overlap.
    for (size_t done = size; done < rowBytes;) {
        const size_t step = std::min(done, rowBytes - done);
        std::memcpy(first + done, first, step);
        done += step;
    }
    for (int32_t y = top + 1; y < bottom; ++y)
        std::memcpy(first + static_cast<size_t>(y - top) * m_pitch, first, rowBytes);
    // One new generation for the whole fill, taken after the last byte is written.
    MarkWritten();
}

// Answers the first directly attached surface that has all the requested flags, not just one of
// them. It does not look further down; a chain is followed by asking each link in turn.
std::shared_ptr<CGfxSurface> CGfxSurface::FindAttached(uint32_t caps) const {
    for (const auto& surface : m_attached)
        if ((surface->Caps() & caps) == caps) return surface;
    return nullptr;
}

// The row counts from the top of the locked rectangle, in blocks for block formats. A row that
// does not fit gives an empty span.
std::span<uint8_t> SLockedRect::Row(uint32_t r) const {
    if (r >= RowsOf(format, height) || pitch <= 0) return {};
    // Worked out in 64 bits so that the comparison with the size of the bits is not fooled by a
    // wrapped product.
    const uint64_t offset = uint64_t{r} * static_cast<uint32_t>(pitch);
    const uint64_t length = RowBytes(format, width);
    // Only the row's own bytes must fit, not a full pitch: the span of a rectangle that starts
    // away from the left edge ends before one more pitch after its last row's start.
    if (offset + length > bits.size()) return {};
    return bits.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
}

CHeadlessGfxDevice::CHeadlessGfxDevice() : CHeadlessGfxDevice(CHeadlessGfxBackend::DefaultDriver()) {}

CHeadlessGfxDevice::CHeadlessGfxDevice(SHeadlessDriver driver) : m_driver(std::move(driver)) {
    // A driver description without a desktop width takes the default desktop as a whole, so that
    // the mode below has a size for a primary surface to use.
    if (m_driver.desktop.width == 0) m_driver.desktop = CHeadlessGfxBackend::DefaultDriver().desktop;
    m_mode = m_driver.desktop;
}

CHeadlessGfxDevice::~CHeadlessGfxDevice() {
    // Two things can be gone: the shared cell, when the device was made without a backend or the
    // backend's cell was released, and the pointer inside it, which the backend's destructor
    // clears. Forget is called only when both are there.
    if (auto backend = m_backend.lock(); backend && *backend) (*backend)->Forget(this);
}

// Appends the call to the log, tells the observer and hands the result back, so a call can log and
// return in one statement. Since erasing moves the log's entries, a pointer from LastCall should
// not be kept past the next device call.
uint32_t CHeadlessGfxDevice::Record(EGfxCall call, uint32_t result, std::initializer_list<int64_t> args) {
    // A long headless run records every frame: keep only the newer half of a full log.
    constexpr size_t kMaxRecords = 1 << 16;
    // At 65536 records the oldest 32768 go at once, so the cost of moving the rest is paid once in
    // 32768 calls and not on every one.
    if (m_records.size() >= kMaxRecords)
        m_records.erase(m_records.begin(), m_records.begin() + kMaxRecords / 2);
    SGfxRecord record{call, result, {}};
    size_t filled = 0;
    for (int64_t value : args) {
        // Arguments beyond the record's room are dropped, and places without an argument stay 0.
        if (filled == record.args.size()) break;
        record.args[filled++] = value;
    }
    m_records.push_back(record);
    if (m_observer) m_observer(record);
    return result;
}

// Takes out the oldest planned failure for this call and leaves those for other calls in place.
// Device calls ask before they check or change anything, so a planned failure leaves the device
// and the surfaces as they were.
std::optional<uint32_t> CHeadlessGfxDevice::TakeFailure(EGfxCall call) {
    auto found = std::find_if(m_failures.begin(), m_failures.end(),
                              [call](const auto& failure) { return failure.first == call; });
    if (found == m_failures.end()) return std::nullopt;
    const uint32_t code = found->second;
    m_failures.erase(found);
    return code;
}

// Each entry is used once: queueing the same call twice makes its next two uses fail, in the order
// given.
void CHeadlessGfxDevice::FailNext(EGfxCall call, uint32_t code) {
    m_failures.emplace_back(call, code);
}

// Changes what GetCaps and GetAvailableVidMem answer. The figures are only reported; creating a
// surface does not test them or take from them.
void CHeadlessGfxDevice::SetVideoMemory(uint32_t videoFree, uint32_t textureFree) {
    m_driver.caps.videoMemory = videoFree;
    m_driver.caps.textureMemory = textureFree;
}

// Locking each weak reference keeps the surface alive during the visit. The visitor must not
// create surfaces, because MakeSurface changes the list being walked.
template <class Visit> void CHeadlessGfxDevice::ForEachSurface(Visit visit) {
    for (const auto& weak : m_surfaces)
        if (GfxSurfacePtr surface = weak.lock()) visit(*surface);
}

void CHeadlessGfxDevice::LoseVideoSurfaces() {
    ForEachSurface([](CGfxSurface& surface) {
        // Whatever is not flagged as system memory is lost, which includes managed textures that
        // name neither kind of memory.
        if (!(surface.Caps() & kCapsSystemMemory)) surface.SetLost(true);
    });
}

void CHeadlessGfxDevice::LoseSurfaces() {
    LoseVideoSurfaces();
}

// Counts failed calls as well as successful ones, but only those still in the log after older
// records were dropped.
size_t CHeadlessGfxDevice::CountCalls(EGfxCall call) const {
    return static_cast<size_t>(std::count_if(m_records.begin(), m_records.end(),
                                             [call](const SGfxRecord& r) { return r.call == call; }));
}

// Searches from the newest record backwards; null when the log holds no such call.
const SGfxRecord* CHeadlessGfxDevice::LastCall(EGfxCall call) const {
    for (auto it = m_records.rbegin(); it != m_records.rend(); ++it)
        if (it->call == call) return &*it;
    return nullptr;
}

// The device does not own the primary, so the bare pointer is good only while someone else holds
// the surface. Null once it has been released.
CGfxSurface* CHeadlessGfxDevice::GetPrimarySurface() const {
    return m_primary.lock().get();
}

// Released surfaces stay in the list as expired entries until the next MakeSurface, so the list's
// size would be too high.
size_t CHeadlessGfxDevice::LiveSurfaces() const {
    return static_cast<size_t>(std::count_if(m_surfaces.begin(), m_surfaces.end(),
                                             [](const auto& weak) { return !weak.expired(); }));
}

// A mode whose depth has no format, such as 8 bits, falls back to R5G6B5.
EPixelFormat CHeadlessGfxDevice::DisplayFormat() const {
    return PixelFormatForDepth(static_cast<int>(m_mode.bitsPerPixel)).value_or(EPixelFormat::R5G6B5);
}

// On a planned failure the caller's structure is left unwritten.
uint32_t CHeadlessGfxDevice::GetCaps(SGfxDriverCaps& caps) {
    if (auto failure = TakeFailure(EGfxCall::GetCaps)) return Record(EGfxCall::GetCaps, *failure);
    caps = m_driver.caps;
    return Record(EGfxCall::GetCaps, kGfxOk);
}

uint32_t CHeadlessGfxDevice::EnumDisplayModes(std::vector<SDisplayMode>& modes) {
    if (auto failure = TakeFailure(EGfxCall::EnumDisplayModes))
        return Record(EGfxCall::EnumDisplayModes, *failure);
    modes = m_driver.modes;
    return Record(EGfxCall::EnumDisplayModes, kGfxOk);
}

uint32_t CHeadlessGfxDevice::SetCooperativeLevel(CWindow* window, uint32_t flags) {
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::SetCooperativeLevel, result, {flags});
    };
    if (auto failure = TakeFailure(EGfxCall::SetCooperativeLevel)) return record(*failure);
    const bool fullScreen = (flags & kCoopFullScreen) != 0;
    const bool exclusive = (flags & kCoopExclusive) != 0;
    const bool normal = (flags & kCoopNormal) != 0;
    // Two combinations pass: full screen with exclusive and a window, or normal alone, for which
    // the window may be null. Comparing full screen with normal refuses both together and neither.
    // A success thus leaves non-zero flags, which MakePrimary takes as proof that a level was set.
    if (fullScreen != exclusive || fullScreen == normal || (fullScreen && !window))
        return record(kGfxErrInvalidParams);
    // The window is stored, not measured; MakePrimary reads its size later, so it must still exist
    // then.
    m_window = window;
    m_coopFlags = flags;
    return record(kGfxOk);
}

uint32_t CHeadlessGfxDevice::SetDisplayMode(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                            uint32_t refreshRate) {
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::SetDisplayMode, result, {width, height, bitsPerPixel, refreshRate});
    };
    if (auto failure = TakeFailure(EGfxCall::SetDisplayMode)) return record(*failure);
    if (!(m_coopFlags & kCoopExclusive)) return record(kGfxErrNoExclusiveMode);
    const bool offered =
        std::any_of(m_driver.modes.begin(), m_driver.modes.end(), [&](const SDisplayMode& mode) {
            // A refresh rate of 0 on either side matches any. The default driver lists its modes
            // with 0, so it accepts whatever rate is asked for.
            return mode.width == width && mode.height == height && mode.bitsPerPixel == bitsPerPixel &&
                   (refreshRate == 0 || mode.refreshRate == 0 || mode.refreshRate == refreshRate);
        });
    if (!offered) return record(kGfxErrInvalidMode);
    const SDisplayMode mode{width, height, bitsPerPixel, refreshRate};
    // Surfaces in video memory are lost only when the size or depth changes; a new refresh rate
    // alone keeps them.
    if (mode.width != m_mode.width || mode.height != m_mode.height ||
        mode.bitsPerPixel != m_mode.bitsPerPixel)
        LoseVideoSurfaces();
    m_mode = mode;
    // Remembers that there is a mode to undo. RestoreDisplayMode does nothing but answer success
    // while this is false.
    m_modeSet = true;
    return record(kGfxOk);
}

uint32_t CHeadlessGfxDevice::RestoreDisplayMode() {
    if (auto failure = TakeFailure(EGfxCall::RestoreDisplayMode))
        return Record(EGfxCall::RestoreDisplayMode, *failure);
    if (m_modeSet) {
        const SDisplayMode& desktop = m_driver.desktop;
        if (desktop.width != m_mode.width || desktop.height != m_mode.height ||
            desktop.bitsPerPixel != m_mode.bitsPerPixel)
            LoseVideoSurfaces();
        // The desktop entry is the driver's, so its refresh rate comes back with its size and
        // depth.
        m_mode = desktop;
        m_modeSet = false;
    }
    return Record(EGfxCall::RestoreDisplayMode, kGfxOk);
}

// Every surface of the device is made here, which gives it an id and enters it in the list that
// losing and restoring walk.
GfxSurfacePtr CHeadlessGfxDevice::MakeSurface(uint32_t width, uint32_t height, EPixelFormat format,
                                              uint32_t caps, uint32_t caps2) {
    // Clearing expired entries at each creation keeps the list from growing when surfaces are made
    // and released over a long run.
    std::erase_if(m_surfaces, [](const auto& weak) { return weak.expired(); });
    // Textures get packed rows; other surfaces take the driver's alignment. Code that reads a
    // locked surface therefore has to use the pitch it was given.
    const uint32_t alignment = (caps & kCapsTexture) ? 0 : m_driver.pitchAlignment;
    auto surface = std::make_shared<CGfxSurface>(width, height, format, caps, caps2, alignment, m_nextId++);
    m_surfaces.push_back(surface);
    return surface;
}

// Builds the display surface and its back buffers. The checks run in a fixed order, which settles
// the error code when several things are wrong. CreateSurface logs the answer.
uint32_t CHeadlessGfxDevice::MakePrimary(const SSurfaceDesc& desc, GfxSurfacePtr& surface) {
    if (m_coopFlags == 0) return kGfxErrNoCooperativeLevel;
    // One primary at a time. The reference is weak, so a new one can be made as soon as the last
    // holder lets go of the old one.
    if (!m_primary.expired()) return kGfxErrPrimaryExists;
    // Size and format come from the display mode or the window, so a description that names them
    // is refused.
    if (desc.fields & (kDescWidth | kDescHeight | kDescPixelFormat)) return kGfxErrInvalidParams;
    const bool fullScreen = (m_coopFlags & kCoopFullScreen) != 0;
    const bool flipping = (desc.caps & kCapsFlip) != 0;
    // The count is used only when its field flag is set. Without the flag it is 0, and a flipping
    // surface is then refused on the next line.
    const uint32_t backBuffers = flipping && (desc.fields & kDescBackBufferCount) ? desc.backBufferCount : 0;
    if (flipping && (!(desc.caps & kCapsComplex) || backBuffers == 0)) return kGfxErrInvalidCaps;
    if (flipping && !fullScreen) return kGfxErrNoExclusiveMode;
    if (backBuffers > kMaxBackBuffers) return kGfxErrOutOfVideoMemory;
    if ((desc.caps & kCaps3DDevice) && !m_driver.caps.hardware3D) return kGfxErrNo3D;

    uint32_t width = m_mode.width;
    uint32_t height = m_mode.height;
    // In a window the primary takes the window's size, or the mode's size if there is no window or
    // it is empty. In full screen it has the size of the mode.
    if (!fullScreen && m_window && m_window->Width() > 0 && m_window->Height() > 0) {
        width = static_cast<uint32_t>(m_window->Width());
        height = static_cast<uint32_t>(m_window->Height());
    }
    const EPixelFormat format = DisplayFormat();
    const uint32_t memory = kCapsVideoMemory | kCapsLocalVidMem;
    // The front buffer flag is given only when there are back buffers. Flip demands it, and
    // Describe uses it to decide whether to count them.
    surface =
        MakeSurface(width, height, format,
                    desc.caps | memory | kCapsVisible | (backBuffers ? kCapsFrontBuffer : 0), desc.caps2);
    CGfxSurface* previous = surface.get();
    for (uint32_t i = 0; i < backBuffers; ++i) {
        // The first back buffer alone has the back buffer flag; those behind it are found through
        // the flip flag. None is marked as primary.
        const uint32_t caps = (desc.caps & ~kCapsPrimarySurface) | memory | (i == 0 ? kCapsBackBuffer : 0);
        GfxSurfacePtr back = MakeSurface(width, height, format, caps, desc.caps2);
        // The buffers form a chain and are not all attached to the front: front, first, second.
        // Each link keeps the next alive, so the bare pointer in previous stays good after back
        // leaves its scope.
        previous->Attach(back);
        previous = back.get();
    }
    m_primary = surface;
    // Kept for Restore and RestoreAllSurfaces, which refuse a full-screen primary while the
    // display is in another mode.
    m_primaryMode = m_mode;
    return kGfxOk;
}

// Checks the whole request, works out the memory flags and the mip levels, and only then makes
// surfaces. A refusal leaves the caller's pointer empty.
uint32_t CHeadlessGfxDevice::CreateSurface(const SSurfaceDesc& desc, GfxSurfacePtr& surface) {
    surface.reset();
    const int64_t count = (desc.caps & kCapsMipMap) ? desc.mipMapCount : desc.backBufferCount;
    // Reads the surface when it is called, so the log shows the id of the one just made, or 0
    // after a refusal.
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::CreateSurface, result,
                      {desc.fields, desc.caps, desc.width, desc.height, count, surface ? surface->Id() : 0});
    };
    if (auto failure = TakeFailure(EGfxCall::CreateSurface)) return record(*failure);
    if (!(desc.fields & kDescCaps)) return record(kGfxErrInvalidParams);
    if (desc.caps & kCapsPrimarySurface) return record(MakePrimary(desc, surface));

    // Both sides must be flagged, non-zero and within the limit. The limit also keeps the size
    // sums below from overflowing.
    if ((desc.fields & (kDescWidth | kDescHeight)) != (kDescWidth | kDescHeight) || desc.width == 0 ||
        desc.height == 0 || desc.width > kMaxSurfaceSide || desc.height > kMaxSurfaceSide)
        return record(kGfxErrInvalidParams);
    uint32_t caps = desc.caps;
    EPixelFormat format = DisplayFormat();
    if (desc.fields & kDescPixelFormat) {
        const auto found = FindPixelFormat(desc.pixelFormat);
        if (!found) return record(kGfxErrInvalidPixelFormat);
        format = *found;
    } else if (caps & kCapsZBuffer) {
        // A depth buffer has to name its format, because the fallback is the display's colour
        // format.
        return record(kGfxErrInvalidPixelFormat);
    }
    // The depth flag and a depth format must come together; either one without the other is
    // refused.
    if (IsDepthFormat(format) != ((caps & kCapsZBuffer) != 0)) return record(kGfxErrInvalidPixelFormat);
    if (IsBlockFormat(format) && !(caps & kCapsTexture)) return record(kGfxErrInvalidPixelFormat);
    if ((caps & kCapsTexture) && !m_driver.caps.textureSurfaces) return record(kGfxErrNoTextureHw);
    if ((caps & kCaps3DDevice) && !m_driver.caps.hardware3D) return record(kGfxErrNo3D);
    if ((caps & kCapsVideoMemory) && (caps & kCapsSystemMemory)) return record(kGfxErrInvalidCaps);
    if ((caps & kCapsNonLocalVidMem) && !m_driver.caps.nonLocalVideoMemory) return record(kGfxErrInvalidCaps);
    // With no memory named, a surface goes to video memory unless it is a managed texture, which
    // keeps neither flag.
    if (!(caps & (kCapsVideoMemory | kCapsSystemMemory)) &&
        !(desc.caps2 & (kCaps2TextureManage | kCaps2D3DTextureManage)))
        caps |= kCapsVideoMemory;
    // Video memory counts as local unless the caller asked for non-local.
    if ((caps & kCapsVideoMemory) && !(caps & kCapsNonLocalVidMem)) caps |= kCapsLocalVidMem;

    uint32_t levels = 1;
    if (caps & kCapsMipMap) {
        if (!m_driver.caps.mipMaps || !(caps & kCapsComplex)) return record(kGfxErrInvalidCaps);
        uint32_t possible = 1;
        // Counts the levels down to 1 × 1 along the longer side: 256 × 64 halves eight times, so 9
        // levels are possible.
        for (uint32_t side = std::max(desc.width, desc.height); side > 1; side >>= 1) ++possible;
        // Without a count the chain runs all the way down. A count of 0 or one beyond the possible
        // levels is refused.
        levels = (desc.fields & kDescMipMapCount) ? desc.mipMapCount : possible;
        if (levels == 0 || levels > possible) return record(kGfxErrInvalidParams);
    } else if ((desc.fields & kDescMipMapCount) && desc.mipMapCount > 1) {
        return record(kGfxErrInvalidCaps);
    }
    uint64_t bytes = 0;
    for (uint32_t k = 0; k < levels; ++k) {
        // Each side stops at 1 while the other goes on halving: 8 × 2, 4 × 1, 2 × 1, 1 × 1.
        const uint32_t width = std::max(desc.width >> k, 1u);
        const uint32_t height = std::max(desc.height >> k, 1u);
        // The 64 bytes a row leave room for the pitch alignment, so this is an estimate and not
        // the exact size.
        bytes += (RowBytes(format, width) + 64) * RowsOf(format, height);
    }
    if (bytes > kMaxSurfaceBytes) return record(kGfxErrOutOfMemory);

    surface = MakeSurface(desc.width, desc.height, format, caps, desc.caps2);
    CGfxSurface* previous = surface.get();
    // Each level is attached to the one above it, not to the top, so walking from any level finds
    // the smaller ones. The extra flag marks the levels below the top.
    for (uint32_t k = 1; k < levels; ++k) {
        GfxSurfacePtr level = MakeSurface(std::max(desc.width >> k, 1u), std::max(desc.height >> k, 1u),
                                          format, caps, desc.caps2 | kCaps2MipMapSubLevel);
        previous->Attach(level);
        previous = level.get();
    }
    return record(kGfxOk);
}

uint32_t CHeadlessGfxDevice::GetSurfaceDesc(CGfxSurface& surface, SSurfaceDesc& desc) {
    if (auto failure = TakeFailure(EGfxCall::GetSurfaceDesc))
        return Record(EGfxCall::GetSurfaceDesc, *failure, {surface.Id()});
    desc = surface.Describe();
    return Record(EGfxCall::GetSurfaceDesc, kGfxOk, {surface.Id()});
}

uint32_t CHeadlessGfxDevice::GetPixelFormat(CGfxSurface& surface, SPixelFormatInfo& format) {
    if (auto failure = TakeFailure(EGfxCall::GetPixelFormat))
        return Record(EGfxCall::GetPixelFormat, *failure, {surface.Id()});
    format = DescribePixelFormat(surface.Format());
    return Record(EGfxCall::GetPixelFormat, kGfxOk, {surface.Id()});
}

// The answer is a shared reference, so it stays valid after the surface it was attached to is
// released.
uint32_t CHeadlessGfxDevice::GetAttachedSurface(CGfxSurface& surface, uint32_t caps,
                                                GfxSurfacePtr& attached) {
    attached.reset();
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::GetAttachedSurface, result,
                      {surface.Id(), caps, attached ? attached->Id() : 0});
    };
    if (auto failure = TakeFailure(EGfxCall::GetAttachedSurface)) return record(*failure);
    attached = surface.FindAttached(caps);
    return record(attached ? kGfxOk : kGfxErrNotFound);
}

uint32_t CHeadlessGfxDevice::AddAttachedSurface(CGfxSurface& surface, const GfxSurfacePtr& attached) {
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::AddAttachedSurface, result, {surface.Id(), attached ? attached->Id() : 0});
    };
    if (auto failure = TakeFailure(EGfxCall::AddAttachedSurface)) return record(*failure);
    if (!attached || attached.get() == &surface) return record(kGfxErrInvalidParams);
    // Only a depth buffer of the same size attaches, and only one.
    if (!(attached->Caps() & kCapsZBuffer) || (surface.Caps() & kCapsZBuffer) ||
        attached->Width() != surface.Width() || attached->Height() != surface.Height() ||
        surface.FindAttached(kCapsZBuffer))
        return record(kGfxErrCannotAttach);
    surface.Attach(attached);
    return record(kGfxOk);
}

// Gives direct access to a rectangle, or to the whole surface for a null one. A surface has one
// lock at a time, even for separate rectangles, and until Unlock it refuses blits, fills and
// flips.
uint32_t CHeadlessGfxDevice::Lock(CGfxSurface& surface, const SRect* rect, uint32_t flags,
                                  SLockedRect& locked) {
    // Cleared first, so a refused lock leaves no bits from an earlier one in the caller's
    // structure.
    locked = {};
    const SRect area = rect ? *rect : surface.Bounds();
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::Lock, result,
                      {surface.Id(), flags, area.left, area.top, area.right, area.bottom});
    };
    if (auto failure = TakeFailure(EGfxCall::Lock)) return record(*failure);
    if (surface.IsLost()) return record(kGfxErrSurfaceLost);
    if (surface.IsLocked()) return record(kGfxErrSurfaceBusy);
    if (!InsideSurface(area, surface)) return record(kGfxErrInvalidRect);
    const EPixelFormat format = surface.Format();
    uint64_t offset = 0;
    if (IsBlockFormat(format)) {
        // A block cannot be addressed from its middle, so the corner must lie on a multiple of 4.
        // The right and bottom edges may end inside a block, since rows and widths round up.
        if (area.left % 4 != 0 || area.top % 4 != 0) return record(kGfxErrInvalidRect);
        // For DXT1 with a pitch of 128, left 8 and top 4 give 1 × 128 + 2 × 8 = 144 bytes.
        offset = uint64_t{static_cast<uint32_t>(area.top) / 4} * surface.Pitch() +
                 uint64_t{static_cast<uint32_t>(area.left) / 4} * BlockBytes(format);
    } else {
        offset = uint64_t{static_cast<uint32_t>(area.top)} * surface.Pitch() +
                 uint64_t{static_cast<uint32_t>(area.left)} * surface.BytesPerPixel();
    }
    // The span runs from the rectangle's first byte to the end of the surface, and rows are a full
    // surface pitch apart. Bytes beyond the rectangle's width belong to its neighbours.
    locked.bits = surface.Bits().subspan(static_cast<size_t>(offset));
    locked.pitch = static_cast<int32_t>(surface.Pitch());
    locked.width = static_cast<uint32_t>(area.Width());
    locked.height = static_cast<uint32_t>(area.Height());
    locked.format = format;
    surface.SetLocked(true);
    // A lock for writing counts as a write as soon as it is granted, because Unlock does not mark
    // anything. A read-only lock leaves the generation alone, so copies made from the surface
    // still count as current.
    if (!(flags & kLockReadOnly)) surface.MarkWritten();
    return record(kGfxOk);
}

// Must pair with a successful Lock; a second call is answered with not locked. After a planned
// failure the surface is still locked.
uint32_t CHeadlessGfxDevice::Unlock(CGfxSurface& surface) {
    if (auto failure = TakeFailure(EGfxCall::Unlock))
        return Record(EGfxCall::Unlock, *failure, {surface.Id()});
    if (!surface.IsLocked()) return Record(EGfxCall::Unlock, kGfxErrNotLocked, {surface.Id()});
    surface.SetLocked(false);
    return Record(EGfxCall::Unlock, kGfxOk, {surface.Id()});
}

// Fills or copies a rectangle, stretching when the sizes differ. Rectangles are not clipped: one
// that sticks out is refused. Source and destination may be the same surface, which CopyRect
// handles.
uint32_t CHeadlessGfxDevice::Blt(CGfxSurface& destination, const SRect* destinationRect, CGfxSurface* source,
                                 const SRect* sourceRect, uint32_t flags, uint32_t colourKeyOrFill) {
    const SRect to = destinationRect ? *destinationRect : destination.Bounds();
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::Blt, result,
                      {destination.Id(), source ? source->Id() : 0, flags, to.left, to.top, colourKeyOrFill});
    };
    if (auto failure = TakeFailure(EGfxCall::Blt)) return record(*failure);
    if (!InsideSurface(to, destination)) return record(kGfxErrInvalidRect);
    if (destination.IsLost()) return record(kGfxErrSurfaceLost);
    if (destination.IsLocked()) return record(kGfxErrSurfaceBusy);
    if (IsBlockFormat(destination.Format()) || IsDepthFormat(destination.Format()))
        return record(kGfxErrUnsupported);
    // The last argument is a colour here and a colour key further down. The source is not looked
    // at for a fill, so it may be null.
    if (flags & kBltColourFill) {
        destination.Fill(to, colourKeyOrFill);
        return record(kGfxOk);
    }
    if (!source) return record(kGfxErrInvalidParams);
    const SRect from = sourceRect ? *sourceRect : source->Bounds();
    if (!InsideSurface(from, *source)) return record(kGfxErrInvalidRect);
    if (source->IsLost()) return record(kGfxErrSurfaceLost);
    if (source->IsLocked()) return record(kGfxErrSurfaceBusy);
    if (source->Format() != destination.Format()) return record(kGfxErrInvalidPixelFormat);
    // The override flag uses the key passed in, ahead of the source's own. A source without a key
    // leaves this empty, which makes a plain copy.
    std::optional<uint32_t> key;
    if (flags & kBltKeySrcOverride)
        key = colourKeyOrFill;
    else if (flags & kBltKeySrc)
        key = source->ColourKey();
    CopyRect(destination, to, *source, from, key);
    // CopyRect writes through the rows and marks nothing, so both blits mark the destination
    // themselves.
    destination.MarkWritten();
    return record(kGfxOk);
}

// A copy at its original size to the point x, y. The destination rectangle is derived from the
// source's size, so there is no stretching and no fill.
uint32_t CHeadlessGfxDevice::BltFast(CGfxSurface& destination, int32_t x, int32_t y, CGfxSurface& source,
                                     const SRect* sourceRect, uint32_t flags) {
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::BltFast, result, {destination.Id(), x, y, source.Id(), flags});
    };
    if (auto failure = TakeFailure(EGfxCall::BltFast)) return record(*failure);
    const SRect from = sourceRect ? *sourceRect : source.Bounds();
    if (!InsideSurface(from, source)) return record(kGfxErrInvalidRect);
    // The far edges are summed in 64 bits and capped: x = 2147483000 with a width of 1000 becomes
    // 2147483647 instead of a negative number, and the check below then refuses it.
    const SRect to{x, y, static_cast<int32_t>(std::min<int64_t>(int64_t{x} + from.Width(), INT32_MAX)),
                   static_cast<int32_t>(std::min<int64_t>(int64_t{y} + from.Height(), INT32_MAX))};
    if (!InsideSurface(to, destination)) return record(kGfxErrInvalidRect);
    if (destination.IsLost() || source.IsLost()) return record(kGfxErrSurfaceLost);
    if (destination.IsLocked() || source.IsLocked()) return record(kGfxErrSurfaceBusy);
    if (IsBlockFormat(source.Format()) || IsDepthFormat(source.Format())) return record(kGfxErrUnsupported);
    if (source.Format() != destination.Format()) return record(kGfxErrInvalidPixelFormat);
    std::optional<uint32_t> key;
    if (flags & kBltFastSrcColourKey) key = source.ColourKey();
    CopyRect(destination, to, source, from, key);
    destination.MarkWritten();
    return record(kGfxOk);
}

// Exchanges the pixels along the chain while the surface objects stay in place, so pointers to the
// front and back buffers keep their roles. With contents A, B, C the swaps give B, A, C and then
// B, C, A: the next picture is shown and the old one goes last.
uint32_t CHeadlessGfxDevice::Flip(CGfxSurface& front, CGfxSurface* target, uint32_t flags) {
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::Flip, result, {front.Id(), target ? target->Id() : 0, flags});
    };
    if (auto failure = TakeFailure(EGfxCall::Flip)) return record(*failure);
    if (!(front.Caps() & kCapsFrontBuffer)) return record(kGfxErrNotFlippable);
    // Bare pointers are enough, as the front is held by the caller and each link by the one before
    // it.
    std::vector<CGfxSurface*> chain{&front};
    for (auto next = front.FindAttached(kCapsFlip); next; next = next->FindAttached(kCapsFlip))
        chain.push_back(next.get());
    // The whole chain is checked before the first swap, so a refused flip does not leave it half
    // moved.
    for (CGfxSurface* surface : chain) {
        if (surface->IsLost()) return record(kGfxErrSurfaceLost);
        if (surface->IsLocked()) return record(kGfxErrSurfaceBusy);
    }
    if (target) {
        // An explicit target must be another member of this chain. Only it and the front are then
        // exchanged; the other buffers keep their contents.
        if (target == &front || std::find(chain.begin(), chain.end(), target) == chain.end())
            return record(kGfxErrInvalidParams);
        front.SwapBits(*target);
    } else {
        // Each buffer moves one place towards the front; the old front goes to the end.
        for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->SwapBits(*chain[i + 1]);
    }
    // Showing a flipped buffer ends the state that FlipToGdiSurface set.
    m_gdiShown = false;
    return record(kGfxOk);
}

// Unlike the fill in Blt, this also takes depth surfaces and clips the rectangle, so one wholly
// outside succeeds without writing.
uint32_t CHeadlessGfxDevice::ColourFill(CGfxSurface& surface, const SRect& rect, uint32_t value) {
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::ColourFill, result,
                      {surface.Id(), value, rect.left, rect.top, rect.right, rect.bottom});
    };
    if (auto failure = TakeFailure(EGfxCall::ColourFill)) return record(*failure);
    if (surface.IsLost()) return record(kGfxErrSurfaceLost);
    if (surface.IsLocked()) return record(kGfxErrSurfaceBusy);
    surface.Fill(rect, value);
    return record(kGfxOk);
}

uint32_t CHeadlessGfxDevice::SetColourKey(CGfxSurface& surface, std::optional<uint32_t> key) {
    // Logs -1 for no key. Keys are unsigned 32-bit values, so the log can tell this from
    // 0xFFFFFFFF.
    const int64_t shown = key ? int64_t{*key} : -1;
    if (auto failure = TakeFailure(EGfxCall::SetColourKey))
        return Record(EGfxCall::SetColourKey, *failure, {surface.Id(), shown});
    surface.SetColourKey(key);
    return Record(EGfxCall::SetColourKey, kGfxOk, {surface.Id(), shown});
}

// The value is only stored on the surface; nothing in the memory handling here depends on it.
uint32_t CHeadlessGfxDevice::SetPriority(CGfxSurface& surface, uint32_t priority) {
    if (auto failure = TakeFailure(EGfxCall::SetPriority))
        return Record(EGfxCall::SetPriority, *failure, {surface.Id(), priority});
    surface.SetPriority(priority);
    return Record(EGfxCall::SetPriority, kGfxOk, {surface.Id(), priority});
}

// The state is the result code itself: surface lost or success. A planned failure can therefore
// report a loss that has not happened.
uint32_t CHeadlessGfxDevice::IsLost(CGfxSurface& surface) {
    if (auto failure = TakeFailure(EGfxCall::IsLost))
        return Record(EGfxCall::IsLost, *failure, {surface.Id()});
    return Record(EGfxCall::IsLost, surface.IsLost() ? kGfxErrSurfaceLost : kGfxOk, {surface.Id()});
}

// Ends the lost state; the call succeeds on a surface that was not lost as well.
uint32_t CHeadlessGfxDevice::Restore(CGfxSurface& surface) {
    if (auto failure = TakeFailure(EGfxCall::Restore))
        return Record(EGfxCall::Restore, *failure, {surface.Id()});
    // A full-screen primary fits only the mode it was made for. In any other mode it stays lost
    // until the mode is set back or the primary is made anew.
    if (&surface == GetPrimarySurface() && (m_coopFlags & kCoopFullScreen) && !(m_mode == m_primaryMode))
        return Record(EGfxCall::Restore, kGfxErrWrongMode, {surface.Id()});
    // Only links with the flip flag follow below. An attached depth buffer without it needs its
    // own call, or RestoreAllSurfaces.
    surface.SetLost(false);
    // A flip chain comes back with its front.
    for (auto next = surface.FindAttached(kCapsFlip); next; next = next->FindAttached(kCapsFlip))
        next->SetLost(false);
    return Record(EGfxCall::Restore, kGfxOk, {surface.Id()});
}

uint32_t CHeadlessGfxDevice::RestoreAllSurfaces() {
    if (auto failure = TakeFailure(EGfxCall::RestoreAllSurfaces))
        return Record(EGfxCall::RestoreAllSurfaces, *failure);
    // The display surfaces only come back in the mode they were made for.
    if (GetPrimarySurface() && (m_coopFlags & kCoopFullScreen) && !(m_mode == m_primaryMode))
        return Record(EGfxCall::RestoreAllSurfaces, kGfxErrWrongMode);
    ForEachSurface([](CGfxSurface& surface) { surface.SetLost(false); });
    return Record(EGfxCall::RestoreAllSurfaces, kGfxOk);
}

// Copies a texture with its mip levels, level by level. Both chains must agree in size and format
// at every level they share.
uint32_t CHeadlessGfxDevice::LoadTexture(CGfxSurface& destination, CGfxSurface& source) {
    const auto record = [&](uint32_t result) {
        return Record(EGfxCall::LoadTexture, result, {destination.Id(), source.Id()});
    };
    if (auto failure = TakeFailure(EGfxCall::LoadTexture)) return record(*failure);
    // Pairs are collected and checked first and copied afterwards, so a fault in a lower level
    // leaves the destination untouched.
    std::vector<std::pair<CGfxSurface*, CGfxSurface*>> levels;
    CGfxSurface* to = &destination;
    CGfxSurface* from = &source;
    // Stops at the end of the shorter chain; further levels of a longer destination keep their old
    // pixels.
    while (to && from) {
        if (to->Width() != from->Width() || to->Height() != from->Height() || to->Format() != from->Format())
            return record(kGfxErrInvalidParams);
        if (to->IsLost() || from->IsLost()) return record(kGfxErrSurfaceLost);
        if (to->IsLocked() || from->IsLocked()) return record(kGfxErrSurfaceBusy);
        levels.emplace_back(to, from);
        to = to->FindAttached(kCapsMipMap).get();
        from = from->FindAttached(kCapsMipMap).get();
    }
    for (auto [level, picture] : levels)
        for (uint32_t y = 0; y < level->RowCount(); ++y) {
            // Copying by rows lets the two pitches differ, as they can between a texture and a
            // plain surface. Equal width and format make the two rows equally long.
            std::span<const uint8_t> row = std::as_const(*picture).Row(y);
            std::copy(row.begin(), row.end(), level->Row(y).begin());
        }
    // Each level has its own generation, so every copied level is marked.
    for (auto [level, picture] : levels) level->MarkWritten();
    return record(kGfxOk);
}

// Only sets a flag, which the next successful Flip clears; no pixels move. Without a live primary
// there is nothing to show.
uint32_t CHeadlessGfxDevice::FlipToGdiSurface() {
    if (auto failure = TakeFailure(EGfxCall::FlipToGdiSurface))
        return Record(EGfxCall::FlipToGdiSurface, *failure);
    if (!GetPrimarySurface()) return Record(EGfxCall::FlipToGdiSurface, kGfxErrNoDisplay);
    m_gdiShown = true;
    return Record(EGfxCall::FlipToGdiSurface, kGfxOk);
}

// Returns at once: there is no screen to wait for, so a loop paced by this call runs freely.
uint32_t CHeadlessGfxDevice::WaitForVerticalBlank(uint32_t flags) {
    if (auto failure = TakeFailure(EGfxCall::WaitForVerticalBlank))
        return Record(EGfxCall::WaitForVerticalBlank, *failure, {flags});
    return Record(EGfxCall::WaitForVerticalBlank, kGfxOk, {flags});
}

uint32_t CHeadlessGfxDevice::GetAvailableVidMem(EVideoMemory kind, uint32_t* total, uint32_t* free) {
    const auto shown = static_cast<int64_t>(kind);
    if (auto failure = TakeFailure(EGfxCall::GetAvailableVidMem))
        return Record(EGfxCall::GetAvailableVidMem, *failure, {shown});
    // Total and free are the same figure, since memory used by surfaces is not subtracted. Either
    // pointer may be null.
    const uint32_t value =
        kind == EVideoMemory::Texture ? m_driver.caps.textureMemory : m_driver.caps.videoMemory;
    if (total) *total = value;
    if (free) *free = value;
    return Record(EGfxCall::GetAvailableVidMem, kGfxOk, {shown});
}

uint32_t CHeadlessGfxDevice::SetGammaRamp(const SGammaRamp& ramp, uint32_t flags) {
    if (auto failure = TakeFailure(EGfxCall::SetGammaRamp))
        return Record(EGfxCall::SetGammaRamp, *failure, {flags});
    if (!m_driver.caps.primaryGamma) return Record(EGfxCall::SetGammaRamp, kGfxErrUnsupported, {flags});
    // The ramp is kept for GetGammaRamp and applied to no pixel.
    m_gamma = ramp;
    return Record(EGfxCall::SetGammaRamp, kGfxOk, {flags});
}

uint32_t CHeadlessGfxDevice::GetGammaRamp(SGammaRamp& ramp) {
    if (auto failure = TakeFailure(EGfxCall::GetGammaRamp)) return Record(EGfxCall::GetGammaRamp, *failure);
    if (!m_driver.caps.primaryGamma) return Record(EGfxCall::GetGammaRamp, kGfxErrUnsupported);
    if (m_gamma) {
        ramp = *m_gamma;
    } else {
        // Until a ramp is set the answer is the straight line. The factor 257 spreads 8 bits over
        // 16 exactly: 0 stays 0, 128 becomes 32896 and 255 becomes 65535.
        for (int i = 0; i < 256; ++i)
            ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<uint16_t>(i * 257);
    }
    return Record(EGfxCall::GetGammaRamp, kGfxOk);
}

// The scene belongs to the device and not to the target, so a second BeginScene is refused even
// for another surface until EndScene.
uint32_t CHeadlessGfxDevice::BeginScene(CGfxSurface& target) {
    if (auto failure = TakeFailure(EGfxCall::BeginScene))
        return Record(EGfxCall::BeginScene, *failure, {target.Id()});
    if (target.IsLost()) return Record(EGfxCall::BeginScene, kGfxErrSurfaceLost, {target.Id()});
    if (m_inScene) return Record(EGfxCall::BeginScene, kGfxErrSceneInScene, {target.Id()});
    m_inScene = true;
    return Record(EGfxCall::BeginScene, kGfxOk, {target.Id()});
}

uint32_t CHeadlessGfxDevice::EndScene() {
    if (auto failure = TakeFailure(EGfxCall::EndScene)) return Record(EGfxCall::EndScene, *failure);
    if (!m_inScene) return Record(EGfxCall::EndScene, kGfxErrSceneNotInScene);
    m_inScene = false;
    return Record(EGfxCall::EndScene, kGfxOk);
}

CHeadlessGfxBackend::CHeadlessGfxBackend()
    : CHeadlessGfxBackend(std::vector<SHeadlessDriver>{DefaultDriver()}) {}

// The shared cell holds the backend's address. Devices keep a weak reference to the cell, which
// lets them find out whether the backend still exists.
CHeadlessGfxBackend::CHeadlessGfxBackend(std::vector<SHeadlessDriver> drivers)
    : m_drivers(std::move(drivers)), m_self(std::make_shared<CHeadlessGfxBackend*>(this)) {}

// A device may outlive its backend; clearing the cell keeps its destructor from calling Forget on
// a destroyed object.
CHeadlessGfxBackend::~CHeadlessGfxBackend() {
    *m_self = nullptr;
}

// Describes the machine used when no drivers are given: one primary display with its modes, its 3D
// devices and the depth and texture formats it offers.
SHeadlessDriver CHeadlessGfxBackend::DefaultDriver() {
    SHeadlessDriver driver;
    driver.desc.primaryDisplay = true;
    driver.desc.name = "display";
    driver.desc.description = "Headless display";
    // Two depths with five sizes each give ten modes. Their refresh rate of 0 matches any rate in
    // SetDisplayMode.
    for (uint32_t bits : {16u, 32u})
        for (auto [width, height] :
             {std::pair{640u, 480u}, {800u, 600u}, {1024u, 768u}, {1280u, 1024u}, {1600u, 1200u}})
            driver.modes.push_back({width, height, bits, 0});
    driver.desktop = {1024, 768, 16, 0};

    const auto device3D = [](const SGfxGuid& guid, const char* description, const char* name) {
        SDevice3DDesc desc;
        desc.guid = guid;
        desc.description = description;
        desc.name = name;
        desc.textureOpCaps = DefaultTextureOpCaps();
        desc.rasterCaps = kRasterFogVertex | kRasterAntialiasSortIndependent;
        return desc;
    };
    driver.devices3D = {device3D(kDevice3DSoftware, "Software rasteriser", "RGB Emulation"),
                        device3D(kDevice3DTnLHal, "Hardware with transform and lighting", "T&L HAL"),
                        device3D(kDevice3DHal, "Hardware rasteriser", "HAL")};
    // The descriptions come from the format table, so passing one back to CreateSurface finds the
    // same format again.
    for (EPixelFormat format : {EPixelFormat::D16, EPixelFormat::D24X8, EPixelFormat::D24S8})
        driver.zBufferFormats.push_back(DescribePixelFormat(format));
    for (EPixelFormat format :
         {EPixelFormat::R5G6B5, EPixelFormat::A1R5G5B5, EPixelFormat::A4R4G4B4, EPixelFormat::A8R8G8B8,
          EPixelFormat::DXT1, EPixelFormat::DXT2, EPixelFormat::DXT3, EPixelFormat::DXT4, EPixelFormat::DXT5})
        driver.textureFormats.push_back(DescribePixelFormat(format));
    return driver;
}

uint32_t CHeadlessGfxBackend::EnumerateDrivers(uint32_t /*flags*/, std::vector<SGfxDriverDesc>& drivers) {
    drivers.clear();
    // A planned failure works once: the exchange empties it while its code is returned. The list
    // has been cleared by then, so the caller sees no drivers.
    if (m_enumerationFailure) return *std::exchange(m_enumerationFailure, std::nullopt);
    for (const SHeadlessDriver& driver : m_drivers) drivers.push_back(driver.desc);
    return kGfxOk;
}

// Makes a device for a driver and hands its ownership to the caller. On any failure the caller's
// pointer is left empty.
uint32_t CHeadlessGfxBackend::CreateDevice(const SGfxGuid* driver, std::unique_ptr<IGfxDevice>& device) {
    device.reset();
    if (m_createFailure) return *std::exchange(m_createFailure, std::nullopt);
    const auto found =
        std::find_if(m_drivers.begin(), m_drivers.end(), [driver](const SHeadlessDriver& entry) {
            // A null identifier means the primary display. An identifier matches only the other
            // drivers, so the primary is not reachable by its own.
            return driver ? !entry.desc.primaryDisplay && entry.desc.guid == *driver
                          : entry.desc.primaryDisplay;
        });
    if (found == m_drivers.end()) return kGfxErrInvalidParams;
    // The device gets its own copy of the description, so changing its video memory later does not
    // affect the backend or other devices.
    auto made = std::make_unique<CHeadlessGfxDevice>(*found);
    made->m_backend = m_self;
    // An observing pointer; the device's destructor clears it through Forget.
    m_last = made.get();
    ++m_created;
    device = std::move(made);
    return kGfxOk;
}

// Only the newest device is remembered, so the end of an older one must not clear the pointer.
void CHeadlessGfxBackend::Forget(CHeadlessGfxDevice* device) {
    if (m_last == device) m_last = nullptr;
}

namespace {

// Null means that none is installed and GetGfxBackend picks one. The pointer does not own the
// backend.
IGfxBackend* g_gfxBackend = nullptr;

} // namespace

// An installed backend comes first. The built-in ones are made at their first use and last until
// the program ends, so the OpenGL backend is not even constructed in a headless run.
IGfxBackend& GetGfxBackend() {
    if (g_gfxBackend) return *g_gfxBackend;
    // With a display the renderer draws through OpenGL; without one, into memory.
    if (!IsHeadless()) {
        static CGlGfxBackend display;
        return display;
    }
    static CHeadlessGfxBackend machine;
    return machine;
}

// Answers the previous backend so that a caller can put it back; null returns to the built-in
// choice. The installed object must live until it is replaced.
IGfxBackend* SetGfxBackend(IGfxBackend* backend) {
    return std::exchange(g_gfxBackend, backend);
}

// Recursive, so a thread that holds it can enter code that locks it again. The headless calls
// above do not take it, so threads that share a device have to hold it around their calls.
std::recursive_mutex& RenderDeviceLock() {
    static std::recursive_mutex lock;
    return lock;
}

} // namespace platform
