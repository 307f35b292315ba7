#pragma once

#include <cstdint>

#include "platform/GfxDevice.h"

// The decoded form of an RGB pixel format: per channel its mask, the number of bits
// and the position of the lowest bit. Every pixel converter of the renderer uses it.
class CPixelFormat {
public:
    struct SChannel {
        uint32_t mask = 0;
        uint32_t bits = 0;
        uint32_t shift = 0;
    };

    // Decodes the format's alpha, red, green and blue masks in that order. 0 for a null
    // format, a format without RGB information, or a channel wider than 8 bits (the
    // channels before it stay filled); 1 otherwise.
    int SetFromDDPixelFormat(const platform::SPixelFormatInfo* format);

    // The pixel of an A8R8G8B8 colour: each channel keeps its top bits.
    uint32_t FromARGB(uint32_t argb) const;
    // The A8R8G8B8 colour of a pixel: each channel's bits move to the top of its byte,
    // the low bits stay zero.
    uint32_t ToARGB(uint32_t pixel) const;

    const SChannel& Alpha() const { return m_alpha; }
    const SChannel& Red() const { return m_red; }
    const SChannel& Green() const { return m_green; }
    const SChannel& Blue() const { return m_blue; }

private:
    SChannel m_alpha;
    SChannel m_red;
    SChannel m_green;
    SChannel m_blue;
};
