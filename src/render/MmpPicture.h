#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// MMP pictures: a 76-byte little-endian header, E description bytes, then the pixel
// data of L levels, largest first, back to back.

constexpr uint32_t kMmpMagic = 0x00504D4D; // "MMP" and a zero byte
constexpr uint32_t kMmpHeaderSize = 76;

// Format codes: the 16- and 32-bit codes spell the red, green, blue and alpha bit
// counts; the others are four letters read as a little-endian value.
enum : uint32_t {
    kMmpFormat565 = 0x5650,
    kMmpFormat555 = 0x5550,
    kMmpFormat1555 = 0x5551,
    kMmpFormat4444 = 0x4444,
    kMmpFormat8888 = 0x8888,
    kMmpFormatDXT1 = 0x31545844, // "DXT1"
    kMmpFormatDXT2 = 0x32545844, // "DXT2"
    kMmpFormatDXT3 = 0x33545844, // "DXT3"
    kMmpFormatPNT2 = 0x32544E50, // "PNT2"
    kMmpFormatPNT3 = 0x33544E50, // "PNT3"
};

struct SMmpChannel {
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint32_t bits = 0;
};

// The header fields in file order.
struct SMmpHeader {
    uint32_t magic = kMmpMagic;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t levels = 0;
    uint32_t format = 0;
    uint32_t bitsPerPixel = 0;
    SMmpChannel alpha;
    SMmpChannel red;
    SMmpChannel green;
    SMmpChannel blue;
    uint32_t descriptionSize = 0;
};

// Bits per pixel B of a known format code, 0 for an unknown one.
uint32_t GetMmpFormatBits(uint32_t format);
// True for "DXT1", "DXT2" and "DXT3": levels are whole 4×4 blocks.
bool IsMmpBlockFormat(uint32_t format);
// Bytes of one 4×4 block of a block format (8 or 16), 0 for others.
uint32_t GetMmpBlockBytes(uint32_t format);

// A header with the magic, size, level count, the format's B and the channel fields the
// system writes for it. The channels of a block format name the 16-bit layout it
// decodes to: channelFormat (0x5650, 0x5550, 0x5551, 0x4444 or 0x8888), by default
// 0x5650 for "DXT1" and 0x4444 for "DXT2" and "DXT3".
SMmpHeader MakeMmpHeader(uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                         uint32_t channelFormat = 0);

// Levels that exist: the first L levels, stopping before the first that is narrower
// or lower than one pixel.
uint32_t GetMmpLevelCount(const SMmpHeader& header);
uint32_t GetMmpLevelWidth(const SMmpHeader& header, uint32_t level);
uint32_t GetMmpLevelHeight(const SMmpHeader& header, uint32_t level);
// Bytes of level k: w × h × B / 8, or whole 4×4 blocks for block formats. Saturates
// at UINT64_MAX rather than wrapping.
uint64_t GetMmpLevelSize(const SMmpHeader& header, uint32_t level);
// Byte offset of level k after the description bytes: the sum of the sizes of the
// levels before it, in 64 bits (saturating), so that deep levels of large pictures
// stay right.
uint64_t GetMmpLevelOffset(const SMmpHeader& header, uint32_t level);

// Reads the 76 header bytes as they stand, without checking them; false when fewer
// bytes are given.
[[nodiscard]] bool ReadMmpHeader(std::span<const uint8_t> bytes, SMmpHeader& header);
void AppendMmpHeader(std::vector<uint8_t>& out, const SMmpHeader& header);

// One MMP entry held in memory (a file read whole, or an archive's mapped entry),
// checked once before any pixel is touched.
class CMmpPicture {
public:
    // Checks the header and walks the levels: the magic, a width and height of at least
    // one, L >= 1, a known format with its own B, the description bytes and every
    // existing level inside the entry. A block picture whose later levels are not whole
    // blocks (a side not a multiple of 4) and do not fit keeps the levels before them:
    // such levels may be stored with w × h × B / 8 bytes. A refusal warns with the
    // entry's name and the reason and answers false. The entry's bytes must outlive the
    // picture.
    [[nodiscard]] bool Open(std::span<const uint8_t> entry, std::string_view name);

    bool IsOpen() const { return m_open; }
    const SMmpHeader& GetHeader() const { return m_header; }
    uint32_t GetLevelCount() const { return m_open ? m_levelCount : 0; }
    uint32_t GetLevelWidth(uint32_t level) const { return GetMmpLevelWidth(m_header, level); }
    uint32_t GetLevelHeight(uint32_t level) const { return GetMmpLevelHeight(m_header, level); }
    std::span<const uint8_t> GetDescription() const;
    // The pixel data of an existing level; empty for any other.
    std::span<const uint8_t> GetLevel(uint32_t level) const;

private:
    std::span<const uint8_t> m_entry;
    SMmpHeader m_header;
    uint32_t m_levelCount = 0;
    bool m_open = false;
};

// An MMP file: the header with E set to the description's length, the description
// bytes, then the level data given back to back.
std::vector<uint8_t> BuildMmpPicture(SMmpHeader header, std::span<const uint8_t> description,
                                     std::span<const uint8_t> levelData);

// An MMP file made from a width × height ARGB image through the graphics processor:
// 0x5650, 0x5550, 0x5551 and 0x4444 by ConvertRow, 0x8888 as it is, "PNT2" and "PNT3"
// in the packed form (one level). Further levels are halved by ReduceMipLevel and need
// a square power-of-two side. Answers an empty vector for other formats, for too few
// pixels, or for levels asked of a picture that cannot be halved.
std::vector<uint8_t> BuildMmpPictureFromArgb(uint32_t format, uint32_t width, uint32_t height,
                                             uint32_t levels, std::span<const uint32_t> argb,
                                             std::span<const uint8_t> description = {});
