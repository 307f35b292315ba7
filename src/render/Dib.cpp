/*
 * Keeps a bitmap in memory, fills it from a .bmp file or a render surface, and writes it out
 * again. The header block stays in its little-endian file layout, and the dimensions, bit count
 * and sizes are decoded from it on request, so no second copy has to be kept in step. An empty
 * header block marks an empty bitmap, which the getters test before they decode. Reading checks
 * the bytes before it copies the image, while surface copies go through the masks constructor and
 * then AllocateBits, which needs the header in place to know the size.
 */
#include "render/Dib.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "core/BoundedReader.h"
#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "core/ReportOnce.h"
#include "platform/Dialog.h"
#include "platform/Files.h"
#include "render/DirectDraw.h"

namespace {

void PutU16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The top byte is widened to unsigned before the shift: as a promoted int, a value of 128 or more
// would be shifted into the sign bit.
uint32_t GetU32(const uint8_t* in) {
    return in[0] | (in[1] << 8) | (in[2] << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

uint16_t GetU16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

// A bitmap that cannot be read is told on standard error with its file and the reason,
// and shown in a box with the reader's own text and the file: once per file, since a
// texture that stays unloaded is asked for again every frame.
void ReportReadRefusal(const char* kind, std::string_view name, const char* reason) {
    // The name is a view without a promised terminator, so its length goes along as the int
    // precision that "%.*s" takes.
    const int nameLength = static_cast<int>(name.size());
    WarningPrint("%s: bitmap file \"%.*s\" %s.\n", kind, nameLength, name.data(), reason);
    // The key holds the name but not the kind, so a second refusal of the same file for another
    // reason is still printed but opens no further box.
    if (FirstReportOf("bitmap box " + std::string(name)))
        ShowMessageBox(FormatLimitedF("%s\n%.*s", kind, nameLength, name.data()),
                       platform::MB_OK | platform::MB_ICONSTOP);
}

} // namespace

CDib::CDib(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t redMask, uint32_t greenMask,
           uint32_t blueMask) {
    // Only these two depths carry masks: a 32-bit bitmap gets a block of 52 bytes with the masks
    // at 40, 44 and 48, a 24-bit one just 40. The image size at offset 20 stays 0, which makes
    // GetImageSize work it out from the dimensions.
    const bool masks = bitCount == 16 || bitCount == 32;
    m_header.assign(kInfoHeaderSize + (masks ? 12 : 0), 0);
    uint8_t* h = m_header.data();
    PutU32(h, kInfoHeaderSize);
    PutU32(h + 4, width);
    PutU32(h + 8, height);
    PutU16(h + 12, 1);
    PutU16(h + 14, bitCount);
    PutU32(h + 16, masks ? kCompressionBitFields : kCompressionRgb);
    if (masks) {
        PutU32(h + 40, redMask);
        PutU32(h + 44, greenMask);
        PutU32(h + 48, blueMask);
    }
}

void CDib::Empty() {
    m_header.clear();
    m_bits.clear();
    m_palette.clear();
}

uint16_t CDib::GetBitCount() const {
    return m_header.empty() ? 0 : GetU16(m_header.data() + 14);
}

uint32_t CDib::GetColourCount() const {
    if (m_header.empty()) return 0;
    const uint32_t used = GetU32(m_header.data() + 32);
    if (used != 0) return used;
    const uint16_t bits = GetBitCount();
    return bits <= 8 ? 1u << bits : 0;
}

void CDib::MakePalette() {
    m_palette.clear();
    const uint32_t count = GetColourCount();
    // Entries are stored blue, green, red, reserved right after the 40-byte header.
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = kInfoHeaderSize + static_cast<size_t>(i) * 4;
        // The count may come from the file, so the end of the block bounds the loop as well: a
        // block of 52 bytes that claims 256 entries gives three.
        if (at + 4 > m_header.size()) break;
        const uint8_t* entry = m_header.data() + at;
        // The fourth byte of an entry is dropped: the bytes 10 20 30 00 become 0x00302010.
        m_palette.push_back((static_cast<uint32_t>(entry[2]) << 16) | (entry[1] << 8) | entry[0]);
    }
}

int CDib::Read(platform::CFile& file, std::string_view name) {
    Empty();
    const std::optional<uint64_t> size = file.Size();
    // A bitmap texture is never near this; larger files are not held in memory.
    constexpr uint64_t kLargest = 256u << 20;
    if (!size || *size > kLargest) {
        ReportReadRefusal("read error 1", name, "cannot be read whole");
        return 0;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(*size));
    // Rewinds first, since the caller may have moved the file position, and takes a short read as
    // a failure. An empty file passes here and is refused by the overload below as shorter than
    // its file header.
    if (file.Seek(0, platform::ESeekOrigin::Begin) != 0 ||
        file.Read(bytes) != static_cast<int64_t>(bytes.size())) {
        ReportReadRefusal("read error 1", name, "cannot be read");
        return 0;
    }
    return Read(bytes, name);
}

int CDib::Read(std::span<const uint8_t> bytes, std::string_view name) {
    Empty();
    // Empties again because the later checks run when the header block is already stored, and a
    // refused bitmap must not look loaded.
    const auto refuse = [&](const char* kind, const char* reason) {
        ReportReadRefusal(kind, name, reason);
        Empty();
        return 0;
    };
    CBoundedReader reader(bytes);
    const uint16_t type = reader.U16();
    // Steps over the file size and the reserved fields, which are not checked, to reach the offset
    // of the bits at byte 10.
    reader.Skip(8);
    const uint32_t bitsOffset = reader.U32();
    if (!reader.Ok()) return refuse("read error 1", "is shorter than its file header");
    if (type != kFileType) return refuse("Invalid bitmap file", "does not start with \"BM\"");
    if (bitsOffset > bytes.size()) return refuse("read error 1", "has its bits beyond its end");
    // With at least 54 bytes before the bits, the subtraction below cannot wrap and the fixed
    // header fields, read up to offset 36, lie inside the block.
    if (bitsOffset < kFileHeaderSize + kInfoHeaderSize)
        return refuse("Invalid bitmap file", "has a header shorter than 40 bytes");
    // Everything between the file header and the bits is kept, so masks or a colour table stay in
    // the block where MakePalette looks for them.
    std::span<const uint8_t> header = reader.Bytes(bitsOffset - kFileHeaderSize);
    m_header.assign(header.begin(), header.end());
    const uint32_t width = GetU32(m_header.data() + 4);
    const auto height = static_cast<int32_t>(GetU32(m_header.data() + 8));
    const uint16_t bitCount = GetBitCount();
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return refuse("Invalid bitmap file", "has an unknown bit count");
    // A negative height marks rows stored top first; it is widened before the sign is turned, as
    // the lowest 32-bit value has no positive 32-bit counterpart.
    const uint64_t rows = height < 0 ? 0 - static_cast<int64_t>(height) : static_cast<uint64_t>(height);
    // Rounds a row up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
    // words, so 12 bytes instead of 9.
    const uint64_t rowBytes = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
    const uint64_t padded = rowBytes * rows;
    const uint32_t stated = GetU32(m_header.data() + 20);
    const uint64_t imageSize = stated != 0 ? stated : padded;
    const uint64_t available = bytes.size() - bitsOffset;
    if (padded > available || imageSize > available) return refuse("read error 1", "ends inside its image");
    m_bits.assign(bytes.begin() + bitsOffset, bytes.begin() + static_cast<ptrdiff_t>(bitsOffset + imageSize));
    MakePalette();
    return 1;
}

void CDib::GetDimensions(uint32_t& width, uint32_t& height) const {
    if (m_header.empty()) {
        width = height = 0;
        return;
    }
    width = GetU32(m_header.data() + 4);
    height = GetU32(m_header.data() + 8);
}

uint32_t CDib::GetImageSize() const {
    if (m_header.empty()) return 0;
    if (const uint32_t stated = GetU32(m_header.data() + 20); stated != 0) return stated;
    uint32_t width = 0;
    uint32_t height = 0;
    GetDimensions(width, height);
    // Width times bit count can pass 32 bits, hence the wider type.
    const uint64_t row = ((static_cast<uint64_t>(width) * GetU16(m_header.data() + 14) + 31) / 32) * 4;
    return static_cast<uint32_t>(std::min<uint64_t>(row * height, UINT32_MAX));
}

// The span points into m_bits, so it is good only until the bits are assigned or emptied again.
// Without a header the size is 0 and the span is empty.
std::span<uint8_t> CDib::AllocateBits() {
    m_bits.assign(GetImageSize(), 0);
    return m_bits;
}

int CDib::Write(platform::CFile& file) const {
    const uint32_t imageSize = GetImageSize();
    // An empty bitmap is tested apart because GetExtraHeaderSize would take 40 from 0 and wrap.
    const uint32_t extra = m_header.empty() ? 0 : GetExtraHeaderSize();
    std::array<uint8_t, kFileHeaderSize> fileHeader{};
    PutU16(fileHeader.data(), kFileType);
    PutU32(fileHeader.data() + 2, imageSize + extra + kFileHeaderSize + kInfoHeaderSize);
    // The bits start at 54 without extra header bytes and at 66 with the three masks.
    PutU32(fileHeader.data() + 10, extra + kFileHeaderSize + kInfoHeaderSize);
    // Bits not allocated yet are written as zeros, so the file always holds the whole image.
    std::vector<uint8_t> padding;
    if (m_bits.size() < imageSize) padding.assign(imageSize - m_bits.size(), 0);
    std::vector<uint8_t> header = m_header;
    // An empty bitmap still gets 40 zero bytes, so that the offset of 54 written above holds.
    if (header.empty()) header.assign(kInfoHeaderSize, 0);
    const bool written =
        file.Write(fileHeader) == static_cast<int64_t>(fileHeader.size()) &&
        file.Write(header) == static_cast<int64_t>(header.size()) &&
        file.Write(std::span(m_bits).first(std::min<size_t>(m_bits.size(), imageSize))) >= 0 &&
        file.Write(padding) == static_cast<int64_t>(padding.size());
    if (!written) {
        ShowMessageBox("write error", platform::MB_OK | platform::MB_ICONSTOP);
        return 0;
    }
    return 1;
}

std::unique_ptr<CDib> CDib::CreateFromSurface(const platform::CGfxSurface& surface,
                                              const platform::SRect& rect) {
    // Clips to the surface: a rectangle from -10 to 50 on a surface 40 wide becomes 0 to 40. One
    // wholly outside ends with right not above left and gives null.
    const int32_t left = std::max(rect.left, 0);
    const int32_t top = std::max(rect.top, 0);
    const int32_t right = static_cast<int32_t>(std::min<int64_t>(rect.right, surface.Width()));
    const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(rect.bottom, surface.Height()));
    if (right <= left || bottom <= top) return nullptr;
    const auto width = static_cast<uint32_t>(right - left);
    const auto height = static_cast<uint32_t>(bottom - top);
    const platform::SPixelFormatInfo format = platform::DescribePixelFormat(surface.Format());
    auto dib = std::make_unique<CDib>(width, height, static_cast<uint16_t>(format.bitsPerPixel),
                                      format.redMask, format.greenMask, format.blueMask);
    std::span<uint8_t> bits = dib->AllocateBits();
    const uint32_t bytesPerPixel = format.bitsPerPixel / 8;
    const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
    // The stride counts the padding that rowBytes leaves out: 3 pixels of 16 bits fill 6 bytes of
    // a stride of 8, and the other 2 keep the zeros from AllocateBits.
    const size_t stride = ((static_cast<size_t>(width) * format.bitsPerPixel + 31) / 32) * 4;
    std::lock_guard lock(platform::RenderDeviceLock());
    // The file keeps the bottom row first.
    for (uint32_t r = 0; r < height; ++r) {
        // With top 5 and height 3 the rows are taken in the order 7, 6, 5.
        std::span<const uint8_t> source = surface.Row(static_cast<uint32_t>(top) + height - 1 - r)
                                              .subspan(static_cast<size_t>(left) * bytesPerPixel, rowBytes);
        std::copy(source.begin(), source.end(), bits.begin() + static_cast<ptrdiff_t>(r * stride));
    }
    return dib;
}

std::unique_ptr<CDib> CDib::CreateFromWholeSurface(const platform::CGfxSurface& surface) {
    return CreateFromSurface(surface, surface.Bounds());
}

std::unique_ptr<CDib> CDib::CreateFromDisplay(CDXDirectDraw* display) {
    CDXDirectDrawSurface* render = display ? display->GetRenderSurface() : nullptr;
    if (!render || !render->GetSurface()) return nullptr;
    platform::SLockedRect locked;
    // The locked pointer itself goes unused, as the copy reads through the surface's Row; the lock
    // has to last until that copy is done.
    if (render->Lock(nullptr, platform::kLockReadOnly | platform::kLockWait, locked) != 0) return nullptr;
    std::unique_ptr<CDib> dib = CreateFromWholeSurface(*render->GetSurface());
    render->Unlock();
    return dib;
}
