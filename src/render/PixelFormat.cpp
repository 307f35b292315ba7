/*
 * Converts colours between A8R8G8B8 and the packed pixels of an RGB format. Each mask is reduced
 * once to a shift and a bit count, and both conversions then work from these four channel records
 * alone, so a format has to be decoded before its pixels mean anything.
 */
#include "render/PixelFormat.h"

#include <bit>
#include <utility>

#include "core/RefCounting.h"

namespace {

// Shift is the lowest set bit; bits the run of set bits from there.
CPixelFormat::SChannel Decode(uint32_t mask) {
    CPixelFormat::SChannel channel;
    channel.mask = mask;
    // An absent channel keeps shift and bits at 0; counting its zeros would give 32, which is no
    // valid shift for a 32-bit mask.
    if (mask == 0) return channel;
    channel.shift = static_cast<uint32_t>(std::countr_zero(mask));
    channel.bits = static_cast<uint32_t>(std::countr_one(mask >> channel.shift));
    return channel;
}

uint32_t ChannelFromByte(uint32_t value, const CPixelFormat::SChannel& channel) {
    if (channel.bits == 0 || channel.bits > 8) return 0;
    // With mask 0xF800 (5 bits, shift 11), 0xFF becomes 0x1F and then 0xF800; ChannelToByte turns
    // that back into 0xF8.
    return (value >> (8 - channel.bits)) << channel.shift;
}

uint32_t ChannelToByte(uint32_t pixel, const CPixelFormat::SChannel& channel) {
    if (channel.bits == 0 || channel.bits > 8) return 0;
    return ((pixel & channel.mask) >> channel.shift) << (8 - channel.bits);
}

} // namespace

int CPixelFormat::SetFromDDPixelFormat(const platform::SPixelFormatInfo* format) {
    *this = CPixelFormat();
    if (!format) return 0;
    if (!(format->flags & platform::kPixelRgb)) {
        DebugPrint("Format have no RGB information.\n");
        return 0;
    }
    const std::pair<SChannel*, uint32_t> channels[] = {
        {&m_alpha, format->alphaMask},
        {&m_red, format->redMask},
        {&m_green, format->greenMask},
        {&m_blue, format->blueMask},
    };
    for (const auto& [channel, mask] : channels) {
        const SChannel decoded = Decode(mask);
        // The width is tested before the store, so the refused channel and those after it keep the
        // zeros of the reset.
        if (decoded.bits > 8) return 0;
        *channel = decoded;
    }
    return 1;
}

uint32_t CPixelFormat::FromARGB(uint32_t argb) const {
    return ChannelFromByte(argb >> 24, m_alpha) | ChannelFromByte((argb >> 16) & 0xFF, m_red) |
           ChannelFromByte((argb >> 8) & 0xFF, m_green) | ChannelFromByte(argb & 0xFF, m_blue);
}

uint32_t CPixelFormat::ToARGB(uint32_t pixel) const {
    return ChannelToByte(pixel, m_alpha) << 24 | ChannelToByte(pixel, m_red) << 16 |
           ChannelToByte(pixel, m_green) << 8 | ChannelToByte(pixel, m_blue);
}
