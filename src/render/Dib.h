#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/GfxDevice.h"

namespace platform {
class CFile;
}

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

    // Bytes of the image: rows of ((width × bit count + 31) / 32) × 4 bytes.
    uint32_t GetImageSize() const;
    // Bytes written after the 40-byte header: 12 (the masks) for 16 and 32 bits, else 0.
    uint32_t GetExtraHeaderSize() const { return static_cast<uint32_t>(m_header.size()) - kInfoHeaderSize; }
    std::span<const uint8_t> GetHeader() const { return m_header; }
    std::span<const uint8_t> GetBits() const { return m_bits; }

    // Writes the file header, the header block and the bits. 1, or 0 after the box
    // "write error" when the file refuses a write.
    int Write(platform::CFile& file) const;

    // A copy of the rectangle (clipped to the surface) of a 16-, 24- or 32-bit
    // surface, under the device lock; null when the rectangle is empty.
    static std::unique_ptr<CDib> CreateFromSurface(const platform::CGfxSurface& surface,
                                                   const platform::SRect& rect);
    static std::unique_ptr<CDib> CreateFromWholeSurface(const platform::CGfxSurface& surface);

private:
    std::vector<uint8_t> m_header;
    std::vector<uint8_t> m_bits;
};
