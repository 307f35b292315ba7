#pragma once

#include <bit>
#include <cstdint>

#include "platform/GfxDevice.h"

// Conversions between 32-bit ARGB and the packed pixels of a surface's RGB format,
// through the format's masks. Formats without an alpha mask read as opaque.
namespace platform {

namespace detail {
inline uint32_t ExpandChannel(uint32_t packed, uint32_t mask) {
    if (!mask) return 0;
    const uint32_t bits = static_cast<uint32_t>(std::popcount(mask));
    const uint32_t value = (packed & mask) >> std::countr_zero(mask);
    // Repeats the top bits into the low ones, so that full scale stays 255.
    uint32_t wide = value << (8 - bits);
    for (uint32_t filled = bits; filled < 8; filled += bits) wide |= wide >> bits;
    return wide & 0xFF;
}
inline uint32_t NarrowChannel(uint32_t channel, uint32_t mask) {
    if (!mask) return 0;
    const uint32_t bits = static_cast<uint32_t>(std::popcount(mask));
    return ((channel >> (8 - bits)) << std::countr_zero(mask)) & mask;
}
} // namespace detail

inline uint32_t UnpackArgb(const SPixelFormatInfo& format, uint32_t packed) {
    const uint32_t alpha =
        (format.flags & kPixelAlphaPixels) ? detail::ExpandChannel(packed, format.alphaMask) : 0xFF;
    return (alpha << 24) | (detail::ExpandChannel(packed, format.redMask) << 16) |
           (detail::ExpandChannel(packed, format.greenMask) << 8) |
           detail::ExpandChannel(packed, format.blueMask);
}

// UnpackArgb for many pixels of one format: each mask's position and width are worked
// out once, not again for every pixel.
class CArgbUnpacker {
public:
    explicit CArgbUnpacker(const SPixelFormatInfo& format)
        : m_red(format.redMask), m_green(format.greenMask), m_blue(format.blueMask),
          m_alpha((format.flags & kPixelAlphaPixels) ? format.alphaMask : 0),
          m_opaque((format.flags & kPixelAlphaPixels) ? 0 : 0xFF000000u) {}

    uint32_t operator()(uint32_t packed) const {
        return m_opaque | m_alpha.Expand(packed) << 24 | m_red.Expand(packed) << 16 |
               m_green.Expand(packed) << 8 | m_blue.Expand(packed);
    }

private:
    struct SChannel {
        explicit SChannel(uint32_t channelMask)
            : mask(channelMask),
              shift(channelMask ? static_cast<uint32_t>(std::countr_zero(channelMask)) : 0),
              bits(static_cast<uint32_t>(std::popcount(channelMask))) {}
        uint32_t Expand(uint32_t packed) const {
            if (!mask) return 0;
            uint32_t wide = ((packed & mask) >> shift) << (8 - bits);
            for (uint32_t filled = bits; filled < 8; filled += bits) wide |= wide >> bits;
            return wide & 0xFF;
        }
        uint32_t mask, shift, bits;
    };
    SChannel m_red, m_green, m_blue, m_alpha;
    uint32_t m_opaque;
};

inline uint32_t PackArgb(const SPixelFormatInfo& format, uint32_t argb) {
    uint32_t packed = detail::NarrowChannel((argb >> 16) & 0xFF, format.redMask) |
                      detail::NarrowChannel((argb >> 8) & 0xFF, format.greenMask) |
                      detail::NarrowChannel(argb & 0xFF, format.blueMask);
    if (format.flags & kPixelAlphaPixels) packed |= detail::NarrowChannel(argb >> 24, format.alphaMask);
    return packed;
}

} // namespace platform
