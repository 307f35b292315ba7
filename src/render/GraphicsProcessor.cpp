/*
 * Converts, blends and rasterises pixels on the CPU. Row conversion reduces a layout to a right
 * shift, a mask and a left shift per channel, runs eight pixels at a time where SSE2 is present
 * and finishes with a scalar loop that must give identical results. Compressed blocks are decoded
 * into a 4 × 4 scratch block and cropped into the destination. The triangle operations read the
 * target, texture and flat colour left by earlier setter calls; target and texture are held as
 * spans, so the caller's buffers must outlive the drawing.
 */
#include "render/GraphicsProcessor.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t kChannelPosition[4] = {24, 16, 8, 0}; // alpha, red, green, blue in A8R8G8B8

// Assembled byte by byte, so neither the alignment of the source nor the host's byte order
// matters.
uint32_t ReadLE32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Keeps the top nibble of each channel without rounding: 0x80FF4010 becomes 0x8F41.
uint16_t ToA4R4G4B4(uint32_t argb) {
    return static_cast<uint16_t>(((argb >> 16) & 0xF000) | ((argb >> 12) & 0x0F00) | ((argb >> 8) & 0x00F0) |
                                 ((argb >> 4) & 0x000F));
}

// Corners further out than this are refused by the rasteriser, which keeps every edge
// product inside 64 bits.
constexpr int32_t kMaxCornerCoordinate = 1 << 20;

} // namespace

// The mask layout starts as 565, so converting by masks is defined even before SetConversionFormat
// is called.
CGraphicsProcessor::CGraphicsProcessor() {
    m_fixedLayouts[kLayout565] = MapFromMasks(0, 0xF800, 0x07E0, 0x001F);
    m_fixedLayouts[kLayout555] = MapFromMasks(0, 0x7C00, 0x03E0, 0x001F);
    m_fixedLayouts[kLayout1555] = MapFromMasks(0x8000, 0x7C00, 0x03E0, 0x001F);
    m_fixedLayouts[kLayout4444] = MapFromMasks(0xF000, 0x0F00, 0x00F0, 0x000F);
    m_maskLayout = m_fixedLayouts[kLayout565];
}

// Example for green in 565, mask 0x07E0: shift 5 and 6 bits give a right shift of 8 + 8 − 6 = 10,
// a keep mask of 0x3F and a left shift of 5. A channel skipped in the loop keeps its zero map and
// adds nothing to the pixel.
CGraphicsProcessor::SLayoutMap CGraphicsProcessor::MapFromMasks(uint32_t alphaMask, uint32_t redMask,
                                                                uint32_t greenMask, uint32_t blueMask) {
    const uint32_t masks[4] = {alphaMask, redMask, greenMask, blueMask};
    SLayoutMap map;
    for (int c = 0; c < 4; ++c) {
        SChannelMap& channel = map.channels[c];
        // An empty mask must leave before the bit scan: its count of trailing zeros is 32, and
        // shifting a 32-bit value by 32 is undefined.
        if (masks[c] == 0) continue;
        // Shift and bit count as CPixelFormat reads them: the lowest set bit and the run
        // of set bits from there.
        const uint32_t shift = static_cast<uint32_t>(std::countr_zero(masks[c]));
        const uint32_t bits = static_cast<uint32_t>(std::countr_one(masks[c] >> shift));
        if (shift >= 16) continue; // outside a 16-bit pixel
        if (bits <= 8) {
            channel.rightShift = kChannelPosition[c] + 8 - bits;
            channel.keep = (1u << bits) - 1;
            channel.leftShift = shift;
        } else {
            // A field wider than 8 bits takes the 8 bits at its top.
            channel.rightShift = kChannelPosition[c];
            channel.keep = 0xFF;
            // The low bits of such a field stay zero: mask 0x03FF has 10 bits, so the left shift
            // is 2 and the value fills bits 2 to 9.
            channel.leftShift = shift + bits - 8;
        }
    }
    return map;
}

void CGraphicsProcessor::SetConversionFormat(int code, uint32_t alphaMask, uint32_t redMask,
                                             uint32_t greenMask, uint32_t blueMask) {
    m_conversionCode = code;
    m_maskLayout = MapFromMasks(alphaMask, redMask, greenMask, blueMask);
}

// The layout codes are the indices of m_fixedLayouts, so the range test doubles as its bounds
// check.
const CGraphicsProcessor::SLayoutMap& CGraphicsProcessor::LayoutFor(int code) const {
    return code >= kLayout565 && code <= kLayout4444 ? m_fixedLayouts[code] : m_maskLayout;
}

namespace {

// A layout map regrouped as one array per field, which both the scalar and the vector loop index
// by channel.
struct SConvertKernel {
    uint32_t rightShift[4];
    uint32_t keep[4];
    uint32_t leftShift[4];

    // With the 565 map, 0xFF8040C0 gives red 16, green 16 and blue 24, packed as 0x8218; alpha has
    // a keep mask of 0 and vanishes.
    uint16_t Convert(uint32_t argb) const {
        uint32_t pixel = 0;
        for (int c = 0; c < 4; ++c) pixel |= ((argb >> rightShift[c]) & keep[c]) << leftShift[c];
        return static_cast<uint16_t>(pixel);
    }

    // Works for an arbitrary layout because the shifts are read at run time. The caller must have
    // limited count to both buffers; nothing is checked here.
    void Run(uint16_t* destination, const uint32_t* source, size_t count) const {
        size_t i = 0;
#if defined(__SSE2__)
        __m128i right[4], keepMask[4], left[4];
        for (int c = 0; c < 4; ++c) {
            // The shift instructions take one count from a register and apply it to all four
            // lanes, hence a register per channel.
            right[c] = _mm_cvtsi32_si128(static_cast<int>(rightShift[c]));
            keepMask[c] = _mm_set1_epi32(static_cast<int>(keep[c]));
            left[c] = _mm_cvtsi32_si128(static_cast<int>(leftShift[c]));
        }
        auto convert4 = [&](__m128i argb) {
            __m128i pixel = _mm_setzero_si128();
            for (int c = 0; c < 4; ++c)
                pixel = _mm_or_si128(
                    pixel, _mm_sll_epi32(_mm_and_si128(_mm_srl_epi32(argb, right[c]), keepMask[c]), left[c]));
            // Sign-extend the low 16 bits so that the signed pack keeps them as they are.
            return _mm_srai_epi32(_mm_slli_epi32(pixel, 16), 16);
        };
        // Two loads of four 32-bit pixels fill one store of eight 16-bit pixels. The unaligned
        // forms are used because a row may start at an arbitrary pixel.
        for (; i + 8 <= count; i += 8) {
            const __m128i low = convert4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
            const __m128i high = convert4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 4)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_packs_epi32(low, high));
        }
#endif
        // Takes the up to seven pixels left over, or the whole row without SSE2.
        for (; i < count; ++i) destination[i] = Convert(source[i]);
    }
};

#if defined(__SSE2__)
// The four fixed layouts with constant shifts, four pixels per step; each answers
// the 16-bit pixels in 32-bit lanes ready for the pack below.
__m128i Convert4(__m128i argb, std::integral_constant<int, kLayout565>) {
    // One multiply-add places blue and red: (blue & 0xF8) · 1 + (red & 0xF8) · 2^11 puts
    // both five-bit fields three bits above their places; green joins them there. The
    // result less 0x8000 fits the signed pack, which Pack8 undoes.
    const __m128i redBlue =
        _mm_madd_epi16(_mm_and_si128(argb, _mm_set1_epi32(0x00F800F8)), _mm_set1_epi32(0x08000001));
    // Green's top six bits move from bits 10..15 to 8..13, three above their final place like the
    // other two fields, so one shift by 3 settles them together.
    const __m128i green = _mm_srli_epi32(_mm_and_si128(argb, _mm_set1_epi32(0x0000FC00)), 2);
    // The subtraction is done before the shift, so the bias is scaled by 8 as well. Pixel 0
    // becomes −0x8000 and pixel 0xFFFF becomes 0x7FFF, the two ends of the signed 16-bit range.
    return _mm_srai_epi32(_mm_sub_epi32(_mm_or_si128(redBlue, green), _mm_set1_epi32(0x8000 << 3)), 3);
}

// The fields are built in the upper half of the lane, red from bit 26, green from 21 and blue from
// 16, and one shift brings them down. Bit 31 is masked out, so the unused bit ends as zero.
__m128i Convert4(__m128i argb, std::integral_constant<int, kLayout555>) {
    const __m128i pixel =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi32(argb, 7), _mm_set1_epi32(0x7C000000)),
                                  _mm_and_si128(_mm_slli_epi32(argb, 10), _mm_set1_epi32(0x03E00000))),
                     _mm_and_si128(_mm_slli_epi32(argb, 13), _mm_set1_epi32(0x001F0000)));
    return _mm_srai_epi32(pixel, 16);
}

// Lifts the 555 pixel back to the upper half and puts the top alpha bit at bit 31. The arithmetic
// shift then spreads that bit as the sign, so pixels with alpha 128 or more are negative lanes
// that the signed pack does not saturate.
__m128i Convert4(__m128i argb, std::integral_constant<int, kLayout1555>) {
    const __m128i alpha = _mm_and_si128(argb, _mm_set1_epi32(static_cast<int>(0x80000000)));
    return _mm_srai_epi32(
        _mm_or_si128(_mm_slli_epi32(Convert4(argb, std::integral_constant<int, kLayout555>()), 16), alpha),
        16);
}

__m128i Convert4(__m128i argb, std::integral_constant<int, kLayout4444>) {
    // The top nibble of every byte, then each odd nibble beside its even neighbour:
    // bytes 0 and 2 of a lane become the low and high byte of the pixel.
    __m128i nibbles = _mm_and_si128(_mm_srli_epi32(argb, 4), _mm_set1_epi32(0x0F0F0F0F));
    // For 0x80FF4010 the nibbles are 0x080F0401, the merge gives 0x088FF441 and the mask leaves
    // 0x008F0041, which packs to 0x8F41.
    nibbles = _mm_or_si128(nibbles, _mm_srli_epi32(nibbles, 4));
    return _mm_and_si128(nibbles, _mm_set1_epi32(0x00FF00FF));
}

__m128i Pack8(__m128i low, __m128i high, std::integral_constant<int, kLayout4444>) {
    return _mm_packus_epi16(low, high); // byte pairs of 16-bit lanes, each below 256
}

// The addition wraps modulo 2^16 and so takes the bias off again: −0x8000 returns to 0 and 0x7FFF
// to 0xFFFF.
__m128i Pack8(__m128i low, __m128i high, std::integral_constant<int, kLayout565>) {
    return _mm_add_epi16(_mm_packs_epi32(low, high), _mm_set1_epi16(static_cast<short>(0x8000)));
}

// Overload resolution prefers the two non-template forms above, which leaves this one to 555 and
// 1555.
template <int Code> __m128i Pack8(__m128i low, __m128i high, std::integral_constant<int, Code>) {
    return _mm_packs_epi32(low, high); // lanes sign-extended from 16 bits
}
#endif

// The kernel must hold the map of the same Code: it converts the pixels after the last full group,
// and a different map would show as a changed tail. Of 20 pixels, 16 go through the constant-shift
// code and 4 through the kernel.
template <int Code>
void ConvertFixed(uint16_t* destination, const uint32_t* source, size_t count, const SConvertKernel& kernel) {
    size_t i = 0;
#if defined(__SSE2__)
    const std::integral_constant<int, Code> code;
    for (; i + 8 <= count; i += 8) {
        const __m128i low = Convert4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)), code);
        const __m128i high =
            Convert4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 4)), code);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), Pack8(low, high, code));
    }
#endif
    kernel.Run(destination + i, source + i, count - i);
}

} // namespace

void CGraphicsProcessor::ConvertRow(std::span<uint16_t> destination, std::span<const uint32_t> source,
                                    int code, size_t count) const {
    // The loops below work on raw pointers, so this limit is what keeps them inside both spans.
    count = std::min({count, destination.size(), source.size()});
    const SLayoutMap& map = LayoutFor(code);
    SConvertKernel kernel;
    for (int c = 0; c < 4; ++c) {
        kernel.rightShift[c] = map.channels[c].rightShift;
        kernel.keep[c] = map.channels[c].keep;
        kernel.leftShift[c] = map.channels[c].leftShift;
    }
    // The choice affects speed, not the result: the kernel already carries the map for this code.
    // Codes outside the fixed four run on the mask layout alone.
    switch (code) {
    case kLayout565:
        return ConvertFixed<kLayout565>(destination.data(), source.data(), count, kernel);
    case kLayout555:
        return ConvertFixed<kLayout555>(destination.data(), source.data(), count, kernel);
    case kLayout1555:
        return ConvertFixed<kLayout1555>(destination.data(), source.data(), count, kernel);
    case kLayout4444:
        return ConvertFixed<kLayout4444>(destination.data(), source.data(), count, kernel);
    default:
        return kernel.Run(destination.data(), source.data(), count);
    }
}

void CGraphicsProcessor::ConvertRow(std::span<uint16_t> destination, std::span<const uint8_t> source,
                                    int code, size_t count) const {
    // The division drops a trailing pixel of fewer than four bytes.
    count = std::min({count, destination.size(), source.size() / 4});
    // Through an aligned stack buffer, a chunk at a time.
    uint32_t chunk[256];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, std::size(chunk));
        for (size_t i = 0; i < n; ++i) chunk[i] = ReadLE32(source.data() + 4 * (done + i));
        // The explicit span of 32-bit values selects the other overload, so this does not recurse.
        // A row of 700 pixels goes in chunks of 256, 256 and 188.
        ConvertRow(destination.subspan(done, n), std::span<const uint32_t>(chunk, n), code, n);
        done += n;
    }
}

void CGraphicsProcessor::UnpackPicture(std::span<uint32_t> destination, std::span<const uint8_t> source,
                                       size_t pixelCount, bool pnt3) const {
    const size_t count = std::min({pixelCount, destination.size(), source.size() / 4});
    for (size_t i = 0; i < count; ++i) {
        const uint32_t s = ReadLE32(source.data() + 4 * i);
        const uint32_t a = s >> 24;
        // Besides leaving the hole untouched, this guarantees a total weight of at least 255
        // below, so the division by it is defined.
        if (a == 0) continue;
        if (pnt3 || a == 255) {
            destination[i] = s;
            continue;
        }
        // Source-over with straight alpha: weights a·255 for the source and
        // dA·(255 − a) for the destination; their sum is the result alpha × 255.
        const uint32_t d = destination[i];
        // Example: source alpha 128 over an opaque pixel gives weights 32640 and 32385, total
        // 65025. The result alpha is 255, and a channel of 200 over 100 becomes 150. The total
        // cannot exceed 255 · 255, so the weighted sums fit 32 bits.
        const uint32_t sourceWeight = a * 255;
        const uint32_t destinationWeight = (d >> 24) * (255 - a);
        const uint32_t total = sourceWeight + destinationWeight;
        uint32_t result = ((total + 127) / 255) << 24;
        // Blue, green and red in turn; adding half the total before dividing rounds to nearest.
        for (uint32_t shift = 0; shift < 24; shift += 8) {
            const uint32_t sc = (s >> shift) & 0xFF;
            const uint32_t dc = (d >> shift) & 0xFF;
            result |= ((sc * sourceWeight + dc * destinationWeight + total / 2) / total) << shift;
        }
        destination[i] = result;
    }
}

// UnpackPicture skips alpha-0 pixels, so dropping their colour does not alter what is painted.
// Running it twice changes nothing more.
void CGraphicsProcessor::PackPicture(std::span<uint32_t> pixels, size_t count) const {
    count = std::min(count, pixels.size());
    for (size_t i = 0; i < count; ++i)
        if ((pixels[i] >> 24) == 0) pixels[i] = 0;
}

void CGraphicsProcessor::ReduceMipLevel(std::span<uint32_t> destination, std::span<const uint32_t> source,
                                        uint32_t newWidth) const {
    const uint64_t side = newWidth;
    // The side is widened to 64 bits so that its square cannot wrap, and the source size is
    // divided by 4 rather than the square multiplied.
    if (side == 0 || destination.size() < side * side || source.size() / 4 < side * side) return;
    const size_t sourceWidth = static_cast<size_t>(side) * 2;
    // Two channels at a time in 16-bit lanes: four 8-bit values and the rounding add
    // stay below 2^10.
    constexpr uint32_t kLanes = 0x00FF00FF, kRound = 0x00020002;
    for (size_t y = 0; y < side; ++y) {
        // Output row y reads source rows 2y and 2y + 1. Reading stays ahead of writing, so the
        // destination may start at the same pixel as the source.
        const uint32_t* top = source.data() + 2 * y * sourceWidth;
        const uint32_t* bottom = top + sourceWidth;
        uint32_t* out = destination.data() + y * side;
        for (size_t x = 0; x < side; ++x) {
            const uint32_t p0 = top[2 * x], p1 = top[2 * x + 1], p2 = bottom[2 * x], p3 = bottom[2 * x + 1];
            // The added 2 rounds the division by 4: values 1, 2, 2 and 2 sum to 7, and 9 >> 2
            // gives 2. Alpha and green are first moved down into the same lanes.
            const uint32_t redBlue = (p0 & kLanes) + (p1 & kLanes) + (p2 & kLanes) + (p3 & kLanes) + kRound;
            const uint32_t alphaGreen = ((p0 >> 8) & kLanes) + ((p1 >> 8) & kLanes) + ((p2 >> 8) & kLanes) +
                                        ((p3 >> 8) & kLanes) + kRound;
            // The shift pushes the upper lane's low bits into the lower lane; the mask removes
            // them.
            out[x] = ((redBlue >> 2) & kLanes) | (((alphaGreen >> 2) & kLanes) << 8);
        }
    }
}

namespace {

struct SColour {
    uint32_t r, g, b;
};

// Repeating the top bits in the freed low bits maps the full range exactly: 0 stays 0, 31 becomes
// 255 and 16 becomes 132.
SColour Expand565(uint32_t c) {
    const uint32_t r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

// Weighted mean, rounded to nearest. Weights 2 and 1 on 255 and 0 give 170, weights 1 and 2 give
// 85. The weights must not both be zero.
SColour Mix(const SColour& a, const SColour& b, uint32_t wa, uint32_t wb) {
    const uint32_t w = wa + wb;
    return {(a.r * wa + b.r * wb + w / 2) / w, (a.g * wa + b.g * wb + w / 2) / w,
            (a.b * wa + b.b * wb + w / 2) / w};
}

// The four colours of a colour block, and whether index 3 is transparent black.
// DXT2 and DXT3 blocks always use the four-colour form.
bool ColourPalette(const uint8_t* block, bool alwaysFourColours, SColour palette[4]) {
    const uint32_t c0 = block[0] | (block[1] << 8);
    const uint32_t c1 = block[2] | (block[3] << 8);
    palette[0] = Expand565(c0);
    palette[1] = Expand565(c1);
    // The order of the raw 16-bit endpoints selects the form, so they must be compared as stored.
    // Equal endpoints give the three-colour form.
    if (c0 > c1 || alwaysFourColours) {
        palette[2] = Mix(palette[0], palette[1], 2, 1);
        palette[3] = Mix(palette[0], palette[1], 1, 2);
        return false;
    }
    palette[2] = Mix(palette[0], palette[1], 1, 1);
    palette[3] = {0, 0, 0};
    return true;
}

// Channels are cut to their top bits. The first two layouts ignore alpha; 1555 keeps its top bit,
// so 127 becomes 0 and 128 becomes 1. The default serves both 4444 modes.
uint16_t Pack16(int mode, uint32_t alpha, const SColour& c) {
    switch (mode) {
    case kDecodeDxt1To565:
        return static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
    case kDecodeDxt1To555:
        return static_cast<uint16_t>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
    case kDecodeDxt1To1555:
        return static_cast<uint16_t>(((alpha >> 7) << 15) | ((c.r >> 3) << 10) | ((c.g >> 3) << 5) |
                                     (c.b >> 3));
    default:
        return static_cast<uint16_t>(((alpha >> 4) << 12) | ((c.r >> 4) << 8) | ((c.g >> 4) << 4) |
                                     (c.b >> 4));
    }
}

// Decodes one whole block into 16 pixels, row-major.
void DecodeBlock(const uint8_t* block, int mode, uint16_t out[16]) {
    SColour palette[4];
    // Relies on the DXT1 modes having the lowest numbers.
    if (mode <= kDecodeDxt1To1555) {
        const bool transparent = ColourPalette(block, false, palette);
        uint16_t colours[4];
        // Packing the palette once leaves a table lookup per pixel.
        for (int i = 0; i < 4; ++i) colours[i] = Pack16(mode, 255, palette[i]);
        // Index 3 of a three-colour block: black, and clear alpha where the layout has it.
        if (transparent) colours[3] = 0;
        const uint32_t indices = ReadLE32(block + 4);
        // Two bits per pixel, the first pixel in the lowest bits: pixel 5, second row and second
        // column, uses bits 10 and 11.
        for (int i = 0; i < 16; ++i) out[i] = colours[(indices >> (2 * i)) & 3];
        return;
    }
    // These blocks are 16 bytes: eight of alpha, then a colour block with its indices at byte 12.
    // The result is ignored because the four-colour form has no transparent index.
    ColourPalette(block + 8, true, palette);
    const uint32_t indices = ReadLE32(block + 12);
    const uint64_t alphas = ReadLE32(block) | (static_cast<uint64_t>(ReadLE32(block + 4)) << 32);
    for (int i = 0; i < 16; ++i) {
        // Multiplying by 17 spreads 0..15 over 0..255: 8 becomes 136, and Pack16's shift by 4
        // gives 8 back.
        const uint32_t alpha = static_cast<uint32_t>((alphas >> (4 * i)) & 0xF) * 17;
        SColour c = palette[(indices >> (2 * i)) & 3];
        if (mode == kDecodeDxt2To4444) {
            // DXT2 colour is premultiplied by alpha: divide it back out.
            if (alpha == 0) {
                c = {0, 0, 0};
            } else {
                // With alpha 136 a stored 68 becomes 128. A colour brighter than its alpha, such
                // as 200, would give 375 and is capped at 255.
                c.r = std::min(255u, (c.r * 255 + alpha / 2) / alpha);
                c.g = std::min(255u, (c.g * 255 + alpha / 2) / alpha);
                c.b = std::min(255u, (c.b * 255 + alpha / 2) / alpha);
            }
        }
        out[i] = Pack16(mode, alpha, c);
    }
}

} // namespace

bool CGraphicsProcessor::DecodeDXT(std::span<uint16_t> destination, std::span<const uint8_t> source, int mode,
                                   uint32_t width, uint32_t height) const {
    if (mode < kDecodeDxt1To565 || mode > kDecodeDxt3To4444) return false;
    // Multiplied in 64 bits, so large dimensions cannot wrap past the size check.
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels > destination.size()) return false;
    if (pixels == 0) return true;
    const size_t blockBytes = mode >= kDecodeDxt2To4444 ? 16 : 8;
    // Partial blocks count as whole ones: a width of 6 needs two blocks, of which the second
    // supplies two columns.
    const uint32_t blocksWide = (width + 3) / 4, blocksHigh = (height + 3) / 4;
    size_t offset = 0;
    bool whole = true;
    uint16_t block[16];
    for (uint32_t by = 0; by < blocksHigh; ++by) {
        const uint32_t rows = std::min(4u, height - 4 * by);
        for (uint32_t bx = 0; bx < blocksWide; ++bx) {
            // The offset moves on only after a whole block was available, so the subtraction
            // cannot wrap. Once a block is short the offset stays put, and the rest of the level
            // is filled with zeros too.
            if (source.size() - offset >= blockBytes) {
                DecodeBlock(source.data() + offset, mode, block);
                offset += blockBytes;
            } else {
                std::fill(std::begin(block), std::end(block), uint16_t{0});
                whole = false;
            }
            // Limiting columns and rows keeps an edge block from spilling into the next pixel row
            // or past the end.
            const uint32_t columns = std::min(4u, width - 4 * bx);
            uint16_t* out = destination.data() + static_cast<size_t>(4 * by) * width + 4 * bx;
            for (uint32_t row = 0; row < rows; ++row)
                std::memcpy(out + static_cast<size_t>(row) * width, block + 4 * row,
                            columns * sizeof(uint16_t));
        }
    }
    return whole;
}

// Dividing the span size by the width avoids a product that could overflow. A refused size also
// drops the previous target, so later triangles do not draw into an old buffer.
void CGraphicsProcessor::SetTarget(std::span<uint16_t> pixels, int width, int height) {
    if (width <= 0 || height <= 0 ||
        pixels.size() / static_cast<size_t>(width) < static_cast<size_t>(height)) {
        m_target = {};
        m_targetWidth = m_targetHeight = 0;
        return;
    }
    m_target = pixels;
    m_targetWidth = width;
    m_targetHeight = height;
}

// Same test as for the target, but with another effect: without a texture the triangles are still
// drawn, in the flat colour.
void CGraphicsProcessor::SetTexture(std::span<const uint32_t> argb, int width, int height) {
    if (width <= 0 || height <= 0 || argb.size() / static_cast<size_t>(width) < static_cast<size_t>(height)) {
        m_texture = {};
        m_textureWidth = m_textureHeight = 0;
        return;
    }
    m_texture = argb;
    m_textureWidth = width;
    m_textureHeight = height;
}

// The record's mode is not read on this path; the caller selects the form by choosing which of the
// two operations to call.
void CGraphicsProcessor::Triangle(const STriangleRecord& record) {
    Rasterise<false>(record);
}

void CGraphicsProcessor::TriangleFlat(const STriangleRecord& record) {
    Rasterise<true>(record);
}

// Tests each pixel of the clipped bounding box against the three edges. Flat is a template
// parameter, so the choice of form costs nothing inside the pixel loop.
template <bool Flat> void CGraphicsProcessor::Rasterise(const STriangleRecord& record) {
    if (m_target.empty()) return;
    int64_t x[3], y[3], u[3], v[3];
    for (int i = 0; i < 3; ++i) {
        const STriangleCorner& corner = record.corners[i];
        if (corner.point.x < -kMaxCornerCoordinate || corner.point.x > kMaxCornerCoordinate ||
            corner.point.y < -kMaxCornerCoordinate || corner.point.y > kMaxCornerCoordinate)
            return;
        x[i] = corner.point.x;
        y[i] = corner.point.y;
        // Values up to 255 keep the texel index in range later, since (255 · width) >> 8 is below
        // width.
        u[i] = std::clamp(corner.u, 0, 255);
        v[i] = std::clamp(corner.v, 0, 255);
    }
    // Twice the signed area; its sign gives the winding. Zero must return, as the interpolation
    // divides by it.
    int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (area == 0) return;
    if (area < 0) {
        // Counter to the edge functions' winding: swap two corners.
        std::swap(x[1], x[2]);
        // The texel coordinates are swapped along with the points, or the texture would be
        // attached to the wrong corners.
        std::swap(y[1], y[2]);
        std::swap(u[1], u[2]);
        std::swap(v[1], v[2]);
        area = -area;
    }
    // Clips the bounding box to the target. A triangle wholly outside leaves an empty range, and
    // the loops do not run.
    const int64_t left = std::max<int64_t>(0, std::min({x[0], x[1], x[2]}));
    const int64_t right = std::min<int64_t>(m_targetWidth - 1, std::max({x[0], x[1], x[2]}));
    const int64_t top = std::max<int64_t>(0, std::min({y[0], y[1], y[2]}));
    const int64_t bottom = std::min<int64_t>(m_targetHeight - 1, std::max({y[0], y[1], y[2]}));
    const bool textured = !m_texture.empty();
    for (int64_t py = top; py <= bottom; ++py) {
        uint16_t* row = m_target.data() + py * m_targetWidth;
        for (int64_t px = left; px <= right; ++px) {
            // Barycentric weights scaled by the area; all non-negative inside or on an edge.
            const int64_t w0 = (x[2] - x[1]) * (py - y[1]) - (y[2] - y[1]) * (px - x[1]);
            const int64_t w1 = (x[0] - x[2]) * (py - y[2]) - (y[0] - y[2]) * (px - x[2]);
            const int64_t w2 = (x[1] - x[0]) * (py - y[0]) - (y[1] - y[0]) * (px - x[0]);
            // Zero passes, so a pixel on an edge shared by two triangles is written by both and
            // the later one stays.
            if (w0 < 0 || w1 < 0 || w2 < 0) continue;
            if (!textured) {
                row[px] = m_flatColour;
                continue;
            }
            // A rounded weighted mean of the corner values, so it stays within 0..255. Weights 8,
            // 4 and 4 with u of 0, 255 and 0 give 64, which is column 16 of a texture 64 wide.
            const int64_t tu = (w0 * u[0] + w1 * u[1] + w2 * u[2] + area / 2) / area;
            const int64_t tv = (w0 * v[0] + w1 * v[1] + w2 * v[2] + area / 2) / area;
            const int64_t tx = (tu * m_textureWidth) >> 8, ty = (tv * m_textureHeight) >> 8;
            const uint32_t texel = m_texture[static_cast<size_t>(ty * m_textureWidth + tx)];
            if constexpr (Flat) {
                if ((texel >> 24) >= 128) row[px] = m_flatColour;
            } else {
                // The texel replaces the pixel without blending, alpha nibble included.
                if ((texel >> 24) != 0) row[px] = ToA4R4G4B4(texel);
            }
        }
    }
}

// Built on the first call and then shared: the mask layout, target, texture and flat colour set by
// one user stay in force for the next, so set them before relying on them.
CGraphicsProcessor& GetGraphicsProcessor() {
    static CGraphicsProcessor processor;
    return processor;
}
