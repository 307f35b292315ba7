/*
 * Reads, checks and builds pictures made of a header, a description and a chain of pixel levels.
 * Reading runs through CMmpPicture::Open, which decodes the header, walks the levels once against
 * the entry's length and only then stores its state, so that the getters can slice the entry
 * without checking bounds again. Writing runs the other way: the builders fill a header, produce
 * each level's bytes and append everything to one vector. Both directions share the same level
 * arithmetic, which works in saturating 64-bit numbers, so sizes taken from a file cannot wrap
 * round to small ones.
 */
#include "render/MmpPicture.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "core/BoundedReader.h"
#include "core/RefCounting.h"
#include "render/GraphicsProcessor.h"

namespace {

// Stands for "too large to count". Once a size or offset reaches it, later additions keep it
// there, so it fails any comparison with a real entry length.
constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}

SMmpChannel Channel(uint32_t mask, uint32_t shift, uint32_t bits) {
    return {mask, shift, bits};
}

// The channel fields the system writes for each 16- and 32-bit code.
void SetChannels(SMmpHeader& header, uint32_t channelFormat) {
    switch (channelFormat) {
    case kMmpFormat565:
        header.red = Channel(0xF800, 11, 5);
        header.green = Channel(0x07E0, 5, 6);
        header.blue = Channel(0x001F, 0, 5);
        break;
    case kMmpFormat555:
        header.red = Channel(0x7C00, 10, 5);
        header.green = Channel(0x03E0, 5, 5);
        header.blue = Channel(0x001F, 0, 5);
        break;
    case kMmpFormat1555:
        header.alpha = Channel(0x8000, 15, 1);
        header.red = Channel(0x7C00, 10, 5);
        header.green = Channel(0x03E0, 5, 5);
        header.blue = Channel(0x001F, 0, 5);
        break;
    case kMmpFormat4444:
        header.alpha = Channel(0xF000, 12, 4);
        header.red = Channel(0x0F00, 8, 4);
        header.green = Channel(0x00F0, 4, 4);
        header.blue = Channel(0x000F, 0, 4);
        break;
    case kMmpFormat8888:
        header.alpha = Channel(0xFF000000, 24, 8);
        header.red = Channel(0x00FF0000, 16, 8);
        header.green = Channel(0x0000FF00, 8, 8);
        header.blue = Channel(0x000000FF, 0, 8);
        break;
    default:
        break; // "PNT2", "PNT3": all zero
    }
}

// Writes the low byte first by shifting, so the output doesn't depend on the byte order of the
// machine.
void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

int ConvertCodeFor(uint32_t format) {
    switch (format) {
    case kMmpFormat565:
        return kLayout565;
    case kMmpFormat555:
        return kLayout555;
    case kMmpFormat1555:
        return kLayout1555;
    case kMmpFormat4444:
        return kLayout4444;
    default:
        // Marks a format that ConvertRow isn't used for. BuildMmpPictureFromArgb tells the 16-bit
        // formats by code >= kLayout565, so this value must stay below every layout code.
        return -2;
    }
}

} // namespace

uint32_t GetMmpFormatBits(uint32_t format) {
    switch (format) {
    case kMmpFormat565:
    case kMmpFormat555:
    case kMmpFormat1555:
    case kMmpFormat4444:
        return 16;
    case kMmpFormat8888:
    case kMmpFormatPNT2:
    case kMmpFormatPNT3:
        return 32;
    // The block formats give an average: 8 bytes for 16 pixels is 4 bits each, and 16 bytes is 8
    // bits each.
    case kMmpFormatDXT1:
        return 4;
    case kMmpFormatDXT2:
    case kMmpFormatDXT3:
        return 8;
    default:
        return 0;
    }
}

bool IsMmpBlockFormat(uint32_t format) {
    return GetMmpBlockBytes(format) != 0;
}

uint32_t GetMmpBlockBytes(uint32_t format) {
    switch (format) {
    case kMmpFormatDXT1:
        return 8;
    case kMmpFormatDXT2:
    case kMmpFormatDXT3:
        return 16;
    default:
        return 0;
    }
}

SMmpHeader MakeMmpHeader(uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                         uint32_t channelFormat) {
    SMmpHeader header;
    header.width = width;
    header.height = height;
    header.levels = levels;
    header.format = format;
    header.bitsPerPixel = GetMmpFormatBits(format);
    if (IsMmpBlockFormat(format)) {
        // Only block formats look at channelFormat; for the others the pixel format itself decides
        // the channels and the argument is ignored.
        if (channelFormat == 0) channelFormat = format == kMmpFormatDXT1 ? kMmpFormat565 : kMmpFormat4444;
        SetChannels(header, channelFormat);
    } else {
        SetChannels(header, format);
    }
    return header;
}

uint32_t GetMmpLevelCount(const SMmpHeader& header) {
    uint32_t count = 0;
    // The count < 32 test must come before the shifts, since shifting a 32-bit value by 32 is
    // undefined. A 256×64 picture asking for 10 levels gets 7: level 6 is 4×1, and level 7 would
    // have height 0.
    while (count < header.levels && count < 32 && (header.width >> count) != 0 &&
           (header.height >> count) != 0)
        ++count;
    return count;
}

uint32_t GetMmpLevelWidth(const SMmpHeader& header, uint32_t level) {
    return level < 32 ? header.width >> level : 0;
}

uint32_t GetMmpLevelHeight(const SMmpHeader& header, uint32_t level) {
    return level < 32 ? header.height >> level : 0;
}

// Block formats round each side up to whole blocks and take no notice of bitsPerPixel: a 10×6
// "DXT1" level is 3 × 2 blocks of 8 bytes, 48 in all. Other formats multiply out the bits first:
// 5×3 at 16 bits is 240 bits, or 30 bytes.
uint64_t GetMmpLevelSize(const SMmpHeader& header, uint32_t level) {
    const uint64_t width = GetMmpLevelWidth(header, level), height = GetMmpLevelHeight(header, level);
    if (const uint32_t blockBytes = GetMmpBlockBytes(header.format))
        return SaturatingMul(SaturatingMul((width + 3) / 4, (height + 3) / 4), blockBytes);
    const uint64_t bits = SaturatingMul(SaturatingMul(width, height), header.bitsPerPixel);
    // The saturated mark has to be passed on before the division, which would otherwise turn it
    // into an ordinary-looking number.
    return bits == kSaturated ? kSaturated : bits / 8;
}

uint64_t GetMmpLevelOffset(const SMmpHeader& header, uint32_t level) {
    uint64_t offset = 0;
    for (uint32_t k = 0; k < level && k < 32; ++k) offset = SaturatingAdd(offset, GetMmpLevelSize(header, k));
    return offset;
}

// The order of the reads is the file layout: 19 values of 4 bytes make the 76. The fields are
// overwritten even when the answer is false, so a caller must not use them then.
bool ReadMmpHeader(std::span<const uint8_t> bytes, SMmpHeader& header) {
    CBoundedReader reader(bytes);
    header.magic = reader.U32();
    header.width = reader.U32();
    header.height = reader.U32();
    header.levels = reader.U32();
    header.format = reader.U32();
    header.bitsPerPixel = reader.U32();
    for (SMmpChannel* channel : {&header.alpha, &header.red, &header.green, &header.blue}) {
        channel->mask = reader.U32();
        channel->shift = reader.U32();
        channel->bits = reader.U32();
    }
    header.descriptionSize = reader.U32();
    return reader.Ok();
}

// Must keep the same field order as ReadMmpHeader, or written pictures no longer read back.
void AppendMmpHeader(std::vector<uint8_t>& out, const SMmpHeader& header) {
    for (uint32_t value :
         {header.magic, header.width, header.height, header.levels, header.format, header.bitsPerPixel})
        AppendU32(out, value);
    for (const SMmpChannel* channel : {&header.alpha, &header.red, &header.green, &header.blue}) {
        AppendU32(out, channel->mask);
        AppendU32(out, channel->shift);
        AppendU32(out, channel->bits);
    }
    AppendU32(out, header.descriptionSize);
}

bool CMmpPicture::Open(std::span<const uint8_t> entry, std::string_view name) {
    // Clearing first means that a refused entry leaves the picture closed, even if an earlier Open
    // had succeeded.
    m_open = false;
    m_entry = {};
    m_levelCount = 0;
    m_header = {};
    // The name is a string_view and may lack a closing zero, so it is printed with an explicit
    // length; the cap also keeps that length within an int.
    const int nameLength = static_cast<int>(std::min<size_t>(name.size(), 1024));
    const char* nameText = name.data();
    SMmpHeader header;
    if (!ReadMmpHeader(entry, header)) {
        WarningPrint("MMP picture \"%.*s\" refused: %zu bytes, shorter than the %u-byte header.\n",
                     nameLength, nameText, entry.size(), kMmpHeaderSize);
        return false;
    }
    if (header.magic != kMmpMagic) {
        WarningPrint("MMP picture \"%.*s\" refused: magic 0x%08X is not \"MMP\".\n", nameLength, nameText,
                     header.magic);
        return false;
    }
    if (header.width == 0 || header.height == 0) {
        WarningPrint("MMP picture \"%.*s\" refused: size %ux%u has no pixels.\n", nameLength, nameText,
                     header.width, header.height);
        return false;
    }
    if (header.levels == 0) {
        WarningPrint("MMP picture \"%.*s\" refused: level count 0.\n", nameLength, nameText);
        return false;
    }
    const uint32_t bits = GetMmpFormatBits(header.format);
    if (bits == 0) {
        WarningPrint("MMP picture \"%.*s\" refused: unknown format code 0x%08X.\n", nameLength, nameText,
                     header.format);
        return false;
    }
    if (header.bitsPerPixel != bits) {
        WarningPrint("MMP picture \"%.*s\" refused: %u bits per pixel where format 0x%08X has %u.\n",
                     nameLength, nameText, header.bitsPerPixel, header.format, bits);
        return false;
    }
    // Added in 64 bits: in 32 bits a description size of 0xFFFFFFFF would wrap to 75 and pass the
    // check below.
    const uint64_t dataStart = uint64_t{kMmpHeaderSize} + header.descriptionSize;
    if (dataStart > entry.size()) {
        WarningPrint(
            "MMP picture \"%.*s\" refused: %u description bytes run past the end of its %zu bytes.\n",
            nameLength, nameText, header.descriptionSize, entry.size());
        return false;
    }
    // At least 1 here, because zero sides and a zero level count have already been refused.
    uint32_t levelCount = GetMmpLevelCount(header);
    uint64_t levelEnd = dataStart;
    for (uint32_t k = 0; k < levelCount; ++k) {
        const uint64_t end = SaturatingAdd(levelEnd, GetMmpLevelSize(header, k));
        // Level 0 must always fit, hence k > 0. For an 8×8 "DXT1" picture with 4 levels, levels 0
        // and 1 take 32 and 8 bytes; level 2 is 2×2 and needs a block of 8, but may be stored in
        // 2. If the entry ends too early for that block, two levels are kept.
        if (end > entry.size() && k > 0 && IsMmpBlockFormat(header.format) &&
            (GetMmpLevelWidth(header, k) % 4 != 0 || GetMmpLevelHeight(header, k) % 4 != 0)) {
            // Levels not made of whole blocks may be stored with only w × h × B / 8 bytes,
            // too few for their blocks: the picture keeps the whole levels before them.
            DebugPrint(
                "MMP picture \"%.*s\": levels from %u (%ux%u) on hold no whole blocks and are left out.\n",
                nameLength, nameText, k, GetMmpLevelWidth(header, k), GetMmpLevelHeight(header, k));
            levelCount = k;
            break;
        }
        levelEnd = end;
        if (levelEnd > entry.size()) {
            WarningPrint(
                "MMP picture \"%.*s\" refused: level %u (%ux%u) runs past the end of its %zu bytes.\n",
                nameLength, nameText, k, GetMmpLevelWidth(header, k), GetMmpLevelHeight(header, k),
                entry.size());
            return false;
        }
    }
    // State is set only after every check has passed. m_header.levels still holds the file's
    // number, while m_levelCount holds the levels that can really be read.
    m_entry = entry;
    m_header = header;
    m_levelCount = levelCount;
    m_open = true;
    return true;
}

std::span<const uint8_t> CMmpPicture::GetDescription() const {
    if (!m_open) return {};
    return m_entry.subspan(kMmpHeaderSize, m_header.descriptionSize);
}

std::span<const uint8_t> CMmpPicture::GetLevel(uint32_t level) const {
    // Tests m_levelCount and not m_header.levels, since levels that Open left out have no bytes to
    // return.
    if (!m_open || level >= m_levelCount) return {};
    // Open has checked that every existing level lies inside the entry.
    const uint64_t start =
        uint64_t{kMmpHeaderSize} + m_header.descriptionSize + GetMmpLevelOffset(m_header, level);
    return m_entry.subspan(static_cast<size_t>(start), static_cast<size_t>(GetMmpLevelSize(m_header, level)));
}

// Takes the header by value, so setting the description size leaves the caller's copy alone. The
// level data is appended unchecked and must already match the header's format and level sizes.
std::vector<uint8_t> BuildMmpPicture(SMmpHeader header, std::span<const uint8_t> description,
                                     std::span<const uint8_t> levelData) {
    header.descriptionSize = static_cast<uint32_t>(description.size());
    std::vector<uint8_t> out;
    out.reserve(kMmpHeaderSize + description.size() + levelData.size());
    AppendMmpHeader(out, header);
    out.insert(out.end(), description.begin(), description.end());
    out.insert(out.end(), levelData.begin(), levelData.end());
    return out;
}

std::vector<uint8_t> BuildMmpPictureFromArgb(uint32_t format, uint32_t width, uint32_t height,
                                             uint32_t levels, std::span<const uint32_t> argb,
                                             std::span<const uint8_t> description) {
    const bool packed = format == kMmpFormatPNT2 || format == kMmpFormatPNT3;
    const int code = ConvertCodeFor(format);
    const bool sixteenBits = code >= kLayout565;
    if (!sixteenBits && format != kMmpFormat8888 && !packed) return {};
    // Packing overwrites the ARGB pixels that a further level would be reduced from, so packed
    // pictures stop at one.
    if (packed) levels = 1;
    SMmpHeader header = MakeMmpHeader(format, width, height, levels);
    // Cuts the loop count to levels that exist, while the header keeps the number asked for;
    // readers cut it again in the same way.
    levels = GetMmpLevelCount(header);
    const uint64_t pixels = uint64_t{width} * height;
    if (levels == 0 || argb.size() < pixels) return {};
    // Tested after the cut, so a 6×1 picture asked for 4 levels still passes: only its first level
    // exists.
    if (levels > 1 && (width != height || !std::has_single_bit(width))) return {};

    CGraphicsProcessor& processor = GetGraphicsProcessor();
    std::vector<uint8_t> data;
    // A working copy, because the loop replaces it with smaller levels and packing changes it in
    // place.
    std::vector<uint32_t> level(argb.begin(), argb.begin() + static_cast<ptrdiff_t>(pixels));
    std::vector<uint16_t> converted;
    uint32_t side = width;
    for (uint32_t k = 0; k < levels; ++k) {
        if (k > 0) {
            side /= 2;
            std::vector<uint32_t> half(size_t{side} * side);
            // Each level is reduced from the ARGB pixels of the one before, not from converted
            // pixels, so 16-bit rounding doesn't build up from level to level.
            processor.ReduceMipLevel(half, level, side);
            level = std::move(half);
        }
        if (sixteenBits) {
            // Resized on each pass, so that no pixels of the larger previous level are left to be
            // written again.
            converted.resize(level.size());
            processor.ConvertRow(converted, level, code, level.size());
            for (uint16_t pixel : converted) {
                data.push_back(static_cast<uint8_t>(pixel));
                data.push_back(static_cast<uint8_t>(pixel >> 8));
            }
        } else {
            if (packed) processor.PackPicture(level, level.size());
            for (uint32_t pixel : level)
                for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(pixel >> (8 * i)));
        }
    }
    return BuildMmpPicture(header, description, data);
}
