// The unpacker that turns a surface's pixels to ARGB in bulk: for every RGB format it
// must answer exactly what the per-pixel conversion answers, alpha and replicated low
// bits included.
#include <gtest/gtest.h>

#include "platform/PixelPacking.h"

using namespace platform;

namespace {

TEST(PixelUnpackingTest, TheBulkUnpackerMatchesUnpackArgbForEveryRgbFormat) {
    struct SCase {
        EPixelFormat format;
        std::vector<uint32_t> packed; // edge values, checked beside random ones
    };
    const SCase cases[] = {
        {EPixelFormat::R5G6B5, {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x0821}},
        {EPixelFormat::X1R5G5B5, {0x0000, 0x7FFF, 0x8000, 0x7C00, 0x03E0, 0x001F}},
        {EPixelFormat::A1R5G5B5, {0x0000, 0xFFFF, 0x8000, 0x7FFF, 0x0421}},
        {EPixelFormat::A4R4G4B4, {0x0000, 0xFFFF, 0xF000, 0x0F00, 0x00F0, 0x000F, 0x1111}},
        {EPixelFormat::R8G8B8, {0x000000, 0xFFFFFF, 0x123456}},
        {EPixelFormat::X8R8G8B8, {0x00000000, 0xFF000000, 0x00FFFFFF, 0x80402010}},
        {EPixelFormat::A8R8G8B8, {0x00000000, 0xFFFFFFFF, 0x7F000000, 0x00ABCDEF}},
    };
    uint32_t state = 7; // a plain linear congruential walk over the values
    for (const SCase& c : cases) {
        const SPixelFormatInfo format = DescribePixelFormat(c.format);
        const uint32_t storage = format.bitsPerPixel == 32 ? 0xFFFFFFFFu : (1u << format.bitsPerPixel) - 1;
        const CArgbUnpacker unpack(format);
        std::vector<uint32_t> values = c.packed;
        for (int i = 0; i < 2000; ++i) {
            state = state * 1664525u + 1013904223u;
            values.push_back(state & storage);
        }
        for (uint32_t packed : values)
            ASSERT_EQ(unpack(packed), UnpackArgb(format, packed))
                << "format " << static_cast<int>(c.format) << std::hex << ", packed 0x" << packed;
    }
}

} // namespace
