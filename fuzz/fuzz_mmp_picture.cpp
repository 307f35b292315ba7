// Arbitrary bytes as an MMP entry: the header check and level walk, then every
// level through the graphics processor the way textures and pictures use it. The
// description bytes, when long enough, also give a triangle drawn with level 0.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/DebugOutput.h"
#include "render/GraphicsProcessor.h"
#include "render/MmpPicture.h"

namespace {

// DXT1 takes one of three modes by remainder, so choice 7 gives mode 1. Every format other than
// DXT1 and DXT2 falls through to the DXT3 mode, so the caller must have checked for a block format
// first.
int DecodeModeFor(uint32_t format, uint8_t choice) {
    if (format == kMmpFormatDXT1) return choice % 3;
    return format == kMmpFormatDXT2 ? kDecodeDxt2To4444 : kDecodeDxt3To4444;
}

// Touching the end of the whole is allowed, and an empty part must still point into the whole or
// at its end.
bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

} // namespace

// An entry that fails to open ends the run. Otherwise each level's bounds and size are checked
// before its bytes are decoded, and level 0 of an unpacked or 8888 picture is kept as the texture
// for the triangle drawn last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::span<const uint8_t> entry(data, size);
    CMmpPicture picture;
    if (!picture.Open(entry, "fuzz.mmp")) return 0;
    const SMmpHeader& header = picture.GetHeader();
    CGraphicsProcessor& processor = GetGraphicsProcessor();
    // The last byte steers the modes but stays part of the entry.
    const uint8_t choice = size ? data[size - 1] : 0;

    if (!Inside(picture.GetDescription(), entry) || picture.GetDescription().size() != header.descriptionSize)
        std::abort();
    std::vector<uint32_t> texture;
    for (uint32_t k = 0; k < picture.GetLevelCount(); ++k) {
        const std::span<const uint8_t> level = picture.GetLevel(k);
        if (!Inside(level, entry) || level.size() != GetMmpLevelSize(header, k)) std::abort();
        const uint32_t width = picture.GetLevelWidth(k), height = picture.GetLevelHeight(k);
        const size_t pixels = size_t{width} * height;
        if (IsMmpBlockFormat(header.format)) {
            std::vector<uint16_t> out(pixels);
            // Adding the level number varies the DXT1 mode from level to level; the sum wraps to a
            // byte, so choice 255 at level 1 gives mode 0.
            if (!processor.DecodeDXT(out, level, DecodeModeFor(header.format, choice + k), width, height))
                std::abort(); // a checked level holds every block
            // Any mode over the same bytes stays inside them too.
            (void)processor.DecodeDXT(out, level, (choice >> 4) % 5, width,
                                      height); // the fuzzer looks for faults only: any answer will do
        } else if (header.format == kMmpFormatPNT2 || header.format == kMmpFormatPNT3) {
            std::vector<uint32_t> out(pixels, 0xFF808080);
            processor.UnpackPicture(out, level, pixels, header.format == kMmpFormatPNT3);
            // Halving needs a square level with an even side: 8x8 has 64 pixels and reduces to 16,
            // a side of 4. A 1x1 level is skipped.
            if (width == height && width % 2 == 0) {
                std::vector<uint32_t> half(pixels / 4);
                processor.ReduceMipLevel(half, out, width / 2);
            }
            // The move comes after the reduction, which still reads these pixels.
            if (k == 0) texture = std::move(out);
        } else if (header.format == kMmpFormat8888) {
            // The picture's own channel masks as a conversion target, as a surface load would.
            processor.SetConversionFormat(kLayoutMasks, header.alpha.mask, header.red.mask, header.green.mask,
                                          header.blue.mask);
            std::vector<uint16_t> row(width);
            for (uint32_t y = 0; y < height; ++y) {
                // Pixels take four bytes, so at width 8 row 2 starts at byte 64 and spans 32.
                const std::span<const uint8_t> rowBytes =
                    level.subspan(size_t{y} * width * 4, size_t{width} * 4);
                processor.ConvertRow(row, rowBytes, kLayoutMasks, width);
                processor.ConvertRow(row, rowBytes, choice % 4, width);
            }
            if (k == 0) {
                texture.resize(pixels);
                // Bytes 11 22 33 44 (hex) become 0x44332211; the cast keeps the top byte from
                // shifting into an int's sign bit.
                for (size_t i = 0; i < pixels; ++i)
                    texture[i] = level[4 * i] | (level[4 * i + 1] << 8) | (level[4 * i + 2] << 16) |
                                 (static_cast<uint32_t>(level[4 * i + 3]) << 24);
            }
        }
    }

    const std::span<const uint8_t> description = picture.GetDescription();
    if (description.size() >= sizeof(STriangleRecord)) {
        STriangleRecord record;
        // Copied because the description bytes may not be aligned for the record.
        std::memcpy(&record, description.data(), sizeof record);
        static std::vector<uint16_t> target(64 * 64);
        processor.SetTarget(target, 64, 64);
        // Block formats leave the texture empty, so their triangle is drawn without one.
        if (!texture.empty())
            processor.SetTexture(texture, static_cast<int>(header.width), static_cast<int>(header.height));
        else
            processor.SetTexture({}, 0, 0);
        if (record.mode)
            processor.TriangleFlat(record);
        else
            processor.Triangle(record);
        // The texture vector ends with this call, so the processor is given an empty one first.
        processor.SetTexture({}, 0, 0);
    }
    return 0;
}
