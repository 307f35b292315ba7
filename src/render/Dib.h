#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/GfxDevice.h"

namespace platform {
class CFile;
}
class CDXDirectDraw;

// A device-independent bitmap: a 40-byte bitmap header, for 16 and 32 bits the three
// colour masks after it, and the bits bottom row first with rows padded to 4 bytes.
class CDib {
public:
    static constexpr uint16_t kFileType = 0x4D42; // "BM"
    static constexpr uint32_t kFileHeaderSize = 14;
    static constexpr uint32_t kInfoHeaderSize = 40;
    static constexpr uint32_t kCompressionRgb = 0;
    static constexpr uint32_t kCompressionBitFields = 3;

    CDib() = default;
    CDib(uint32_t width, uint32_t height, uint16_t bitCount, uint32_t redMask, uint32_t greenMask,
         uint32_t blueMask);

    // Allocates the bits (image size bytes, zeroed) and answers them.
    std::span<uint8_t> AllocateBits();
    void GetDimensions(uint32_t& width, uint32_t& height) const;
    void Empty();
    bool IsEmpty() const { return m_header.empty(); }

    // Bytes of the image: the header's image size, or when that is 0 rows of
    // ((width × bit count + 31) / 32) × 4 bytes.
    uint32_t GetImageSize() const;
    uint16_t GetBitCount() const;
    // Entries of the colour table: the colours-used count, or 2 to the bit count up
    // to 8 bits, or 0.
    uint32_t GetColourCount() const;
    // The palette made from the colour table: 0x00RRGGBB per entry; empty without one.
    const std::vector<uint32_t>& GetPalette() const { return m_palette; }
    void MakePalette();
    // Bytes written after the 40-byte header: 12 (the masks) for 16 and 32 bits, else 0.
    uint32_t GetExtraHeaderSize() const { return static_cast<uint32_t>(m_header.size()) - kInfoHeaderSize; }
    std::span<const uint8_t> GetHeader() const { return m_header; }
    std::span<const uint8_t> GetBits() const { return m_bits; }

    // Reads a whole .bmp file. The offset to the bits must lie inside the file after
    // a header block of at least 40 bytes, the bit count be 1, 4, 8, 16, 24 or 32 and
    // the image (rows padded to 4 bytes) lie inside the file. A refusal is logged with
    // the name as "Invalid bitmap file" or "read error 1" and answers 0 (the bitmap is
    // then empty); 1 otherwise. The bits keep the file's row order.
    [[nodiscard]] int Read(platform::CFile& file, std::string_view name = {});
    // The same for the bytes of a file held in memory.
    [[nodiscard]] int Read(std::span<const uint8_t> bytes, std::string_view name = {});

    // Writes the file header, the header block and the bits. 1, or 0 after the box
    // "write error" when the file refuses a write.
    [[nodiscard]] int Write(platform::CFile& file) const;

    // A copy of the rectangle (clipped to the surface) of a 16-, 24- or 32-bit
    // surface, under the device lock; null when the rectangle is empty.
    [[nodiscard]] static std::unique_ptr<CDib> CreateFromSurface(const platform::CGfxSurface& surface,
                                                                 const platform::SRect& rect);
    [[nodiscard]] static std::unique_ptr<CDib> CreateFromWholeSurface(const platform::CGfxSurface& surface);
    // The whole render surface of the display as it was last drawn (a GL device reads
    // its frame back for the lock); null without a display or a readable surface.
    [[nodiscard]] static std::unique_ptr<CDib> CreateFromDisplay(CDXDirectDraw* display);

private:
    std::vector<uint8_t> m_header;
    std::vector<uint8_t> m_bits;
    std::vector<uint32_t> m_palette;
};
