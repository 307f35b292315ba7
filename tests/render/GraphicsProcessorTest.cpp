/*
 * Checks the pixel routines of CGraphicsProcessor: conversion of 32-bit rows to 16 bits, DXT
 * decoding, packed pictures and their mip levels, and triangle filling. The expected values come
 * from slow, literal reference functions defined beside the tests or from constants worked out by
 * hand. Conversion and decoding must match their references bit for bit, while blending may differ
 * by 1 in a channel. Many buffers carry extra entries with a marker value, which must survive, so
 * that a write past the requested range is noticed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "render/GraphicsProcessor.h"

namespace {

// FromARGB as the pixel-format code defines it: every 8-bit channel keeps its top
// `bits` bits at `shift`; the channels are ORed.
struct SRefFormat {
    uint32_t mask[4]; // alpha, red, green, blue
};

// Derives each channel's position and width from its mask. Green with mask 0x07E0 has shift 5 and
// 6 bits, so 0xFF becomes 0xFF >> 2 = 63 and lands as 0x07E0. A mask must be one unbroken run of
// at most 8 bits, because 8 - bits is unsigned and would wrap.
uint16_t RefFromARGB(const SRefFormat& format, uint32_t argb) {
    const uint32_t position[4] = {24, 16, 8, 0};
    uint32_t pixel = 0;
    for (int c = 0; c < 4; ++c) {
        const uint32_t mask = format.mask[c];
        // An absent channel adds nothing. Without this test the search for the lowest set bit
        // would have no bit to stop at.
        if (mask == 0) continue;
        uint32_t shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        uint32_t bits = 0;
        while ((mask >> (shift + bits)) & 1) ++bits;
        const uint32_t channel = (argb >> position[c]) & 0xFF;
        pixel |= (channel >> (8 - bits)) << shift;
    }
    return static_cast<uint16_t>(pixel);
}

// Starts with ten fixed values at the extremes and midpoints of the channels, then continues with
// a generated sequence. The seed is constant, so a failure repeats with the same pixels.
std::vector<uint32_t> TestPixels(size_t count) {
    std::vector<uint32_t> pixels = {0x00000000, 0xFFFFFFFF, 0x80808080, 0x7F7F7F7F, 0xFF000000,
                                    0x00FF0000, 0x0000FF00, 0x000000FF, 0x01020304, 0xFEDCBA98};
    uint32_t state = 12345;
    while (pixels.size() < count) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator vary little, so higher bits are mixed into them.
        pixels.push_back(state ^ (state >> 13));
    }
    // Matters for counts below ten, where the fixed values alone are already too many.
    pixels.resize(count);
    return pixels;
}

// Writes the lowest byte first whatever the host's byte order, so 0xAARRGGBB becomes blue, green,
// red, alpha.
std::vector<uint8_t> LittleEndianBytes(const std::vector<uint32_t>& pixels) {
    std::vector<uint8_t> bytes;
    for (uint32_t p : pixels)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(p >> (8 * i)));
    return bytes;
}

struct SConvertCase {
    const char* name;
    int code;
    SRefFormat format;
};

TEST(GraphicsProcessorConvertRow, EveryCodeEqualsThePerPixelConversion) {
    const SConvertCase cases[] = {
        {"565", kLayout565, {{0, 0xF800, 0x07E0, 0x001F}}},
        {"555", kLayout555, {{0, 0x7C00, 0x03E0, 0x001F}}},
        {"1555", kLayout1555, {{0x8000, 0x7C00, 0x03E0, 0x001F}}},
        {"4444", kLayout4444, {{0xF000, 0x0F00, 0x00F0, 0x000F}}},
        {"masks 4444", kLayoutMasks, {{0xF000, 0x0F00, 0x00F0, 0x000F}}},
        {"masks B5G6R5", kLayoutMasks, {{0, 0x001F, 0x07E0, 0xF800}}},
        {"masks A2R4G5B5", kLayoutMasks, {{0xC000, 0x3C00, 0x03E0, 0x001F}}},
    };
    CGraphicsProcessor processor;
    // 37 pixels: the wide path and its tail both run.
    const std::vector<uint32_t> source = TestPixels(37);
    for (const SConvertCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The format is set before each conversion; with kLayoutMasks the code alone does not
        // describe the pixel, so the masks have to supply the layout.
        processor.SetConversionFormat(c.code, c.format.mask[0], c.format.mask[1], c.format.mask[2],
                                      c.format.mask[3]);
        // Three entries beyond the row hold 0xABCD and show whether the wide path writes past the
        // requested count.
        std::vector<uint16_t> row(source.size() + 3, 0xABCD);
        processor.ConvertRow(row, source, c.code, source.size());
        for (size_t i = 0; i < source.size(); ++i)
            ASSERT_EQ(row[i], RefFromARGB(c.format, source[i]))
                << "pixel " << i << " 0x" << std::hex << source[i];
        for (size_t i = source.size(); i < row.size(); ++i) EXPECT_EQ(row[i], 0xABCD);

        // The byte form from an unaligned start gives the same row.
        std::vector<uint8_t> bytes = LittleEndianBytes(source);
        // One extra byte in front shifts every pixel off its four-byte boundary once the span
        // skips it.
        bytes.insert(bytes.begin(), 0x55);
        std::vector<uint16_t> fromBytes(source.size());
        processor.ConvertRow(fromBytes, std::span<const uint8_t>(bytes).subspan(1), c.code, source.size());
        EXPECT_TRUE(std::equal(fromBytes.begin(), fromBytes.end(), row.begin()));
    }
}

TEST(GraphicsProcessorConvertRow, StaysInsideTheShorterBuffer) {
    CGraphicsProcessor processor;
    const std::vector<uint32_t> source = TestPixels(20);
    std::vector<uint16_t> destination(12, 0x1111);
    // The count of 1000 exceeds both buffers. The destination span of 10 is the shortest, so pixel
    // 9 is the last one converted and entry 10 keeps its marker.
    processor.ConvertRow(std::span<uint16_t>(destination).first(10), source, kLayout565, 1000);
    EXPECT_EQ(destination[9], RefFromARGB({{0, 0xF800, 0x07E0, 0x001F}}, source[9]));
    EXPECT_EQ(destination[10], 0x1111);

    // A byte source with a partial last pixel converts only the whole ones.
    const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<uint16_t> two(2, 0x2222);
    processor.ConvertRow(two, std::span<const uint8_t>(bytes), kLayout565, 2);
    EXPECT_EQ(two[0], 0xFFFF);
    EXPECT_EQ(two[1], 0x2222);
}

// ---- DXT ----

// A literal decoder of one pixel, straight from the block layout: colours 5-6-5
// widened by bit replication, thirds and halves rounded, DXT2 colour divided by alpha.
struct SRgba {
    uint32_t a, r, g, b;
};

// Finds the block that holds the pixel, then its place i inside the block, counted row by row from
// 0 to 15. Widths are rounded up to whole blocks: at width 6, pixel (5, 4) is in block 1 * 2 + 1 =
// 3, at i = 1.
SRgba RefDxtPixel(const std::vector<uint8_t>& data, int format, uint32_t width, uint32_t x, uint32_t y) {
    const uint32_t blockBytes = format == 1 ? 8 : 16;
    const uint32_t blocksWide = (width + 3) / 4;
    const size_t block = (static_cast<size_t>(y / 4) * blocksWide + x / 4) * blockBytes;
    const uint32_t i = (y % 4) * 4 + x % 4;
    // Formats 2 and 3 put eight bytes of alpha before the colours; format 1 has none.
    const size_t colourAt = block + (format == 1 ? 0 : 8);
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(data[at] | (data[at + 1] << 8)); };
    const uint32_t c0 = u16(colourAt), c1 = u16(colourAt + 2);
    const uint32_t indexBits = data[colourAt + 4] | (data[colourAt + 5] << 8) | (data[colourAt + 6] << 16) |
                               (static_cast<uint32_t>(data[colourAt + 7]) << 24);
    const uint32_t index = (indexBits >> (2 * i)) & 3;
    // Repeating the top bits at the bottom stretches the range fully: 31 becomes 248 | 7 = 255,
    // where a plain shift would stop at 248.
    auto widen = [](uint32_t c) {
        const uint32_t r = c >> 11, g = (c >> 5) & 63, b = c & 31;
        return SRgba{255, (r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
    };
    const SRgba e0 = widen(c0), e1 = widen(c1);
    SRgba colour{};
    // Only format 1 chooses its form by the order of the two colours. Equal colours fall into the
    // three-colour form, whose index 3 is transparent.
    const bool fourColours = format != 1 || c0 > c1;
    if (index == 0) colour = e0;
    if (index == 1) colour = e1;
    if (index == 2)
        colour =
            fourColours
                ? SRgba{255, (2 * e0.r + e1.r + 1) / 3, (2 * e0.g + e1.g + 1) / 3, (2 * e0.b + e1.b + 1) / 3}
                : SRgba{255, (e0.r + e1.r + 1) / 2, (e0.g + e1.g + 1) / 2, (e0.b + e1.b + 1) / 2};
    if (index == 3)
        colour = fourColours ? SRgba{255, (e0.r + 2 * e1.r + 1) / 3, (e0.g + 2 * e1.g + 1) / 3,
                                     (e0.b + 2 * e1.b + 1) / 3}
                             : SRgba{0, 0, 0, 0};
    if (format != 1) {
        // Two pixels share a byte, the even one in the low half: pixel 5 is the high nibble of
        // byte 2. Multiplying by 17 spreads 0..15 over 0..255, so 8 becomes 136.
        const uint32_t nibble = (data[block + i / 2] >> (4 * (i % 2))) & 15;
        colour.a = nibble * 17;
        if (format == 2) {
            // At zero alpha there is nothing to divide by, and the colour is defined as black.
            if (colour.a == 0) {
                colour.r = colour.g = colour.b = 0;
            } else {
                // Adding half the alpha rounds the quotient to the nearest integer. The limit is
                // needed because a stored colour may be larger than its alpha, which would give
                // more than 255.
                colour.r = std::min(255u, (colour.r * 255 + colour.a / 2) / colour.a);
                colour.g = std::min(255u, (colour.g * 255 + colour.a / 2) / colour.a);
                colour.b = std::min(255u, (colour.b * 255 + colour.a / 2) / colour.a);
            }
        }
    }
    return colour;
}

// Takes the decoder's own mode values, with 0, 1 and 2 for the three DXT1 targets and everything
// else packed as 4444. Channels are cut, not rounded. In mode 2, alpha survives as its top bit
// alone, so 128 and above count as opaque.
uint16_t RefDxtTarget(int mode, const SRgba& c) {
    switch (mode) {
    case 0:
        return static_cast<uint16_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
    case 1:
        return static_cast<uint16_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3);
    case 2:
        return static_cast<uint16_t>((c.a >> 7) << 15 | (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3);
    default:
        return static_cast<uint16_t>((c.a >> 4) << 12 | (c.r >> 4) << 8 | (c.g >> 4) << 4 | c.b >> 4);
    }
}

// Writes eight bytes, lowest first: two colours, then sixteen 2-bit indices with pixel 0 in the
// lowest bits. An index byte of 0xE4 is 11 10 01 00 in binary and so gives one row the indices 0,
// 1, 2, 3.
void AppendColourBlock(std::vector<uint8_t>& out, uint16_t c0, uint16_t c1, uint32_t indices) {
    for (uint32_t v : {uint32_t{c0}, uint32_t{c1}}) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(indices >> (8 * i)));
}

// Blocks that use every index, both DXT1 colour forms and every alpha nibble.
std::vector<uint8_t> MakeBlocks(int format, size_t count) {
    const uint16_t colourPairs[][2] = {{0xF800, 0x001F}, {0x001F, 0xF800}, {0x07E0, 0x07E0},
                                       {0xFFFF, 0x0000}, {0x8410, 0x4208}, {0x1234, 0xABCD}};
    const uint32_t indexPatterns[] = {0xE4E4E4E4, 0x1B1B1B1B, 0xFFFFFFFF, 0x00000000, 0x39C6A55A, 0xAAAA5555};
    std::vector<uint8_t> out;
    for (size_t b = 0; b < count; ++b) {
        // In block 0, byte i holds 2i in its high half and 2i + 1 in its low half, so its eight
        // bytes cover all sixteen alpha values. Later blocks shift both halves by different
        // amounts, and the cast drops what overflows the high one.
        if (format != 1)
            for (int i = 0; i < 8; ++i)
                out.push_back(static_cast<uint8_t>((i * 2 + b) << 4 | (i * 2 + 1 + b * 3) % 16));
        const auto& pair = colourPairs[b % std::size(colourPairs)];
        // Stepping the patterns by five while the pairs step by one joins them in a different
        // order: block 1 takes pair 1 with pattern 5, block 2 takes pair 2 with pattern 4.
        AppendColourBlock(out, pair[0], pair[1], indexPatterns[(b * 5) % std::size(indexPatterns)]);
    }
    return out;
}

TEST(GraphicsProcessorDecodeDXT, EveryModeAndLevelSizeEqualsTheLiteralDecoder) {
    struct SMode {
        int mode;
        int format; // 1, 2 or 3
    };
    const SMode modes[] = {{kDecodeDxt1To565, 1},
                           {kDecodeDxt1To555, 1},
                           {kDecodeDxt1To1555, 1},
                           {kDecodeDxt2To4444, 2},
                           {kDecodeDxt3To4444, 3}};
    // Sizes 1x1, 2x2 and 6x6 end inside a block, so the decoder must drop the pixels beyond the
    // edge. A 6x6 level still takes four blocks of input.
    const std::array<uint32_t, 2> sizes[] = {{1, 1}, {2, 2}, {4, 4}, {8, 8}, {12, 4}, {4, 12}, {6, 6}};
    CGraphicsProcessor processor;
    for (const SMode& m : modes) {
        for (const auto& size : sizes) {
            const uint32_t width = size[0], height = size[1];
            SCOPED_TRACE(testing::Message() << "mode " << m.mode << " " << width << "x" << height);
            const size_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
            const std::vector<uint8_t> data = MakeBlocks(m.format, blocks);
            // Output rows are packed at the level's true width rather than at whole blocks. The
            // two extra entries catch a block written out in full past the end.
            std::vector<uint16_t> out(size_t{width} * height + 2, 0x5A5A);
            EXPECT_TRUE(processor.DecodeDXT(out, data, m.mode, width, height));
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    ASSERT_EQ(out[y * width + x],
                              RefDxtTarget(m.mode, RefDxtPixel(data, m.format, width, x, y)))
                        << "pixel " << x << "," << y;
            EXPECT_EQ(out[size_t{width} * height], 0x5A5A);
        }
    }
}

TEST(GraphicsProcessorDecodeDXT, KnownBlocksGiveKnownPixels) {
    CGraphicsProcessor processor;
    // Red and blue, four-colour form; indices 0, 1, 2, 3 along the first row.
    std::vector<uint8_t> block;
    // The first colour is the larger number, which selects the four-colour form. In out[2], red
    // 170 >> 3 = 21 gives 0xA800 and blue 85 >> 3 = 10 gives 0x000A.
    AppendColourBlock(block, 0xF800, 0x001F, 0xE4);
    std::vector<uint16_t> out(16);
    EXPECT_TRUE(processor.DecodeDXT(out, block, kDecodeDxt1To565, 4, 4));
    EXPECT_EQ(out[0], 0xF800);
    EXPECT_EQ(out[1], 0x001F);
    EXPECT_EQ(out[2], 0xA80A); // 2/3 red (170), 1/3 blue (85)
    EXPECT_EQ(out[3], 0x5015); // 1/3 red (85), 2/3 blue (170)
    EXPECT_EQ(out[4], 0xF800); // the rest use index 0

    // Three-colour form: index 3 is transparent, index 2 the half-way colour.
    block.clear();
    // Swapping the colours makes the first one smaller, and that alone changes the form.
    AppendColourBlock(block, 0x001F, 0xF800, 0xE4);
    EXPECT_TRUE(processor.DecodeDXT(out, block, kDecodeDxt1To1555, 4, 4));
    EXPECT_EQ(out[0], 0x801F);
    EXPECT_EQ(out[1], 0xFC00);
    EXPECT_EQ(out[2], 0xC010); // (128, 0, 128), opaque
    EXPECT_EQ(out[3], 0x0000);

    // DXT3 alpha nibbles go straight to 4444; DXT2 colour is divided by alpha.
    block.assign({0x08, 0, 0, 0, 0, 0, 0, 0});
    AppendColourBlock(block, 0x4208, 0x4208, 0); // (66, 65, 66) → 4-bit (4, 4, 4)
    EXPECT_TRUE(processor.DecodeDXT(out, block, kDecodeDxt3To4444, 4, 4));
    // Pixel 0 has alpha nibble 8 and the others 0. DXT3 keeps the colour under zero alpha, giving
    // 0x0444, while DXT2 turns the same pixel into 0x0000.
    EXPECT_EQ(out[0], 0x8444);
    EXPECT_EQ(out[1], 0x0444);
    EXPECT_TRUE(processor.DecodeDXT(out, block, kDecodeDxt2To4444, 4, 4));
    EXPECT_EQ(out[0], 0x8777); // 66 / (136 / 255) = 124 → 7
    EXPECT_EQ(out[1], 0x0000);
}

TEST(GraphicsProcessorDecodeDXT, ShortInputAndOutputAreRefusedSafely) {
    CGraphicsProcessor processor;
    // 8×4 needs two blocks; only one and a half are given.
    std::vector<uint8_t> data = MakeBlocks(1, 2);
    data.resize(12);
    std::vector<uint16_t> out(32, 0x7777);
    // The return value reports the shortage, yet the complete first block is still decoded. The
    // right half, whose block is cut short, is written as 0 instead of keeping 0x7777.
    EXPECT_FALSE(processor.DecodeDXT(out, data, kDecodeDxt1To565, 8, 4));
    EXPECT_EQ(out[0], RefDxtTarget(0, RefDxtPixel(data, 1, 8, 0, 0)));
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 4; x < 8; ++x) EXPECT_EQ(out[y * 8 + x], 0);

    // A destination smaller than width × height, or an unknown mode: nothing written.
    std::vector<uint16_t> small(15, 0x7777);
    EXPECT_FALSE(processor.DecodeDXT(small, MakeBlocks(1, 1), kDecodeDxt1To565, 4, 4));
    EXPECT_EQ(small[0], 0x7777);
    EXPECT_FALSE(processor.DecodeDXT(out, MakeBlocks(1, 2), 5, 8, 4));
    EXPECT_FALSE(processor.DecodeDXT(out, MakeBlocks(1, 2), -1, 8, 4));
    // The buffer still holds a pixel from the first call, so the two unknown modes left it alone.
    EXPECT_EQ(out[1], RefDxtTarget(0, RefDxtPixel(data, 1, 8, 1, 0)));
}

// ---- Packed pictures ----

std::vector<uint8_t> Packed(std::vector<uint32_t> pixels) {
    // The pixels are taken by value because packing works in place; the caller's picture stays
    // unchanged for comparison. The result is turned into bytes, the form that UnpackPicture
    // reads.
    CGraphicsProcessor processor;
    processor.PackPicture(pixels, pixels.size());
    return LittleEndianBytes(pixels);
}

// Straight-alpha source-over in floating point.
uint32_t RefOver(uint32_t source, uint32_t destination) {
    // Each colour is weighted by its own alpha, and the sum is divided by the resulting alpha,
    // since the result is stored unmultiplied. Red 0x80FF0000 over opaque blue has a = 128 / 255,
    // so red becomes 128, blue 127 and alpha 255. Two fully transparent pixels would divide by
    // zero, so the destination is returned.
    const double a = (source >> 24) / 255.0, da = (destination >> 24) / 255.0;
    const double outAlpha = a + da * (1 - a);
    if (outAlpha == 0) return destination;
    uint32_t result = static_cast<uint32_t>(std::lround(outAlpha * 255)) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const double s = (source >> shift) & 0xFF, d = (destination >> shift) & 0xFF;
        result |= static_cast<uint32_t>(std::lround((s * a + d * da * (1 - a)) / outAlpha)) << shift;
    }
    return result;
}

// Allows a difference of 1 in each channel, alpha included, because the reference rounds in
// floating point and need not fall on the same side.
void ExpectNear(uint32_t actual, uint32_t expected) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
        EXPECT_LE(std::abs(a - e), 1) << std::hex << "actual 0x" << actual << " expected 0x" << expected;
    }
}

TEST(GraphicsProcessorPictures, PackedPicturesComeBackOverAClearedBuffer) {
    CGraphicsProcessor processor;
    std::vector<uint32_t> picture = TestPixels(64);
    picture[3] = 0x00123456; // alpha 0: a hole, comes back as 0
    const std::vector<uint8_t> packed = Packed(picture);
    // Over zeros both modes must agree: blending onto nothing and replacing both return the exact
    // pixel, even at low alpha.
    for (bool pnt3 : {false, true}) {
        std::vector<uint32_t> out(picture.size(), 0);
        processor.UnpackPicture(out, packed, picture.size(), pnt3);
        for (size_t i = 0; i < picture.size(); ++i)
            EXPECT_EQ(out[i], (picture[i] >> 24) ? picture[i] : 0u) << "pnt3 " << pnt3 << " pixel " << i;
    }
}

TEST(GraphicsProcessorPictures, LayersCompositeOverExistingPixels) {
    struct SCase {
        uint32_t destination, source;
        bool pnt3;
        uint32_t expected;
    };
    const SCase cases[] = {
        {0xFF0000FF, 0x80FF0000, false, RefOver(0x80FF0000, 0xFF0000FF)}, // half red over opaque blue
        {0x80102030, 0x40C0B0A0, false, RefOver(0x40C0B0A0, 0x80102030)}, // both translucent
        {0x00000000, 0x40C0B0A0, false, 0x40C0B0A0},                      // over nothing: itself
        {0xFF0000FF, 0xFF00FF00, false, 0xFF00FF00},                      // opaque replaces
        {0xFF0000FF, 0x0000FF00, false, 0xFF0000FF},                      // hole keeps
        {0xFF0000FF, 0x80FF0000, true, 0x80FF0000},                       // cut-out replaces, alpha too
        {0xFF0000FF, 0x0000FF00, true, 0xFF0000FF},                       // cut-out hole keeps
    };
    CGraphicsProcessor processor;
    for (const SCase& c : cases) {
        std::vector<uint32_t> out = {c.destination};
        processor.UnpackPicture(out, Packed({c.source}), 1, c.pnt3);
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.source << " over 0x" << c.destination);
        ExpectNear(out[0], c.expected);
    }

    // Two layers in order: the second lies over the first.
    std::vector<uint32_t> buffer(2, 0xFF808080);
    processor.UnpackPicture(buffer, Packed({0xFFFF0000, 0x00000000}), 2, true);
    // The first layer left red in pixel 0 and, through its hole, the grey in pixel 1, so the
    // translucent blue now falls on two different backgrounds.
    processor.UnpackPicture(buffer, Packed({0x800000FF, 0x800000FF}), 2, false);
    ExpectNear(buffer[0], RefOver(0x800000FF, 0xFFFF0000));
    ExpectNear(buffer[1], RefOver(0x800000FF, 0xFF808080));
}

TEST(GraphicsProcessorPictures, UnpackReadsOnlyWholePixelsItIsGiven) {
    CGraphicsProcessor processor;
    const std::vector<uint8_t> packed = Packed({0xFF010203, 0xFF040506});
    std::vector<uint32_t> out(4, 0xFFEEEEEE);
    // Seven bytes hold one whole pixel; a larger pixel count changes nothing more.
    processor.UnpackPicture(out, std::span<const uint8_t>(packed).first(7), 4, false);
    EXPECT_EQ(out[0], 0xFF010203u);
    EXPECT_EQ(out[1], 0xFFEEEEEEu);
    // A destination shorter than the count bounds it too.
    processor.UnpackPicture(std::span<uint32_t>(out).subspan(2, 1), packed, 2, false);
    // The span covers entry 2 alone, so the second packed pixel has nowhere to go and entry 3
    // keeps its value.
    EXPECT_EQ(out[2], 0xFF010203u);
    EXPECT_EQ(out[3], 0xFFEEEEEEu);
}

TEST(GraphicsProcessorPictures, ReduceMipLevelAveragesEachTwoByTwo) {
    CGraphicsProcessor processor;
    // 4×4 source; each output pixel averages one quadrant. Channels that sum to
    // more than 8 bits must not carry into their neighbours.
    const std::vector<uint32_t> source = {
        0xFF000000, 0xFF000000, 0x01010101, 0x00000000, //
        0xFF000000, 0xFF000000, 0x01010101, 0x01010101, //
        0x00FFFFFF, 0x00FF00FF, 0x10203040, 0x10203040, //
        0x00FFFFFF, 0x00FF00FF, 0x10203040, 0x10203042,
    };
    std::vector<uint32_t> out(5, 0xDEADBEEF);
    // The last argument is the side of the smaller level: 2 means four output pixels from sixteen
    // source pixels. The fifth output entry is a guard.
    processor.ReduceMipLevel(std::span<uint32_t>(out).first(4), source, 2);
    EXPECT_EQ(out[0], 0xFF000000u);
    EXPECT_EQ(out[1], 0x01010101u); // (3 + 2) / 4 = 1 per channel
    EXPECT_EQ(out[2], 0x00FF80FFu); // green (255 + 0 + 255 + 0 + 2) / 4 = 128, 127.5 rounded up
    EXPECT_EQ(out[3], 0x10203041u); // blue (3·64 + 66 + 2) / 4 = 65
    EXPECT_EQ(out[4], 0xDEADBEEFu);

    // Too small a source or destination: nothing is written.
    std::vector<uint32_t> untouched(4, 7);
    // Side 2 needs sixteen source and four output pixels. Each of these two calls is a single
    // element short on one side, the closest size that must be refused.
    processor.ReduceMipLevel(untouched, std::span<const uint32_t>(source).first(15), 2);
    processor.ReduceMipLevel(std::span<uint32_t>(untouched).first(3), source, 2);
    EXPECT_EQ(untouched, std::vector<uint32_t>(4, 7));
}

// ---- Triangles ----

STriangleRecord MakeTriangle(std::array<int, 4> a, std::array<int, 4> b, std::array<int, 4> c,
                             uint32_t mode = 0) {
    // Each corner is given as x, y and then two texture coordinates. The pointer array lets one
    // loop fill the three corners in the order passed, which decides the winding.
    STriangleRecord record;
    const std::array<int, 4>* corners[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i)
        record.corners[i] = {{(*corners[i])[0], (*corners[i])[1]}, (*corners[i])[2], (*corners[i])[3]};
    record.mode = mode;
    return record;
}

// Supplies a cleared 64x64 target, stored row by row, that the processor draws into directly, so
// tests can read pixels from it right after a call.
struct GraphicsProcessorTriangle : testing::Test {
    CGraphicsProcessor processor;
    std::vector<uint16_t> target = std::vector<uint16_t>(64 * 64, 0);
    void SetUp() override { processor.SetTarget(target); }
    int Count(uint16_t value) const {
        return static_cast<int>(std::count(target.begin(), target.end(), value));
    }
    uint16_t At(int x, int y) const { return target[y * 64 + x]; }
};

TEST_F(GraphicsProcessorTriangle, FillsExactlyTheCoveredPixelsInEitherWinding) {
    processor.SetFlatColour(0xF000);
    for (bool reversed : {false, true}) {
        // Cleared for each winding; pixels left from the first pass would otherwise hide gaps in
        // the second.
        std::fill(target.begin(), target.end(), 0);
        // Right triangle of legs 10 from (5, 7): the pixels with dx + dy <= 10, edges included.
        const auto a = std::array{5, 7, 0, 0}, b = std::array{15, 7, 0, 0}, c = std::array{5, 17, 0, 0};
        processor.Triangle(reversed ? MakeTriangle(a, c, b) : MakeTriangle(a, b, c));
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool inside = x >= 5 && y >= 7 && (x - 5) + (y - 7) <= 10;
                ASSERT_EQ(At(x, y), inside ? 0xF000 : 0) << x << "," << y << " reversed " << reversed;
            }
    }
}

TEST_F(GraphicsProcessorTriangle, ClipsToTheTargetAndSkipsWhatCannotBeDrawn) {
    processor.SetFlatColour(0xF123);
    // The long edge runs along x + y = 4000, far beyond the target's last corner at 63 + 63 = 126,
    // so every pixel is covered although no corner lies inside.
    processor.Triangle(MakeTriangle({-1000, -1000, 0, 0}, {5000, -1000, 0, 0}, {-1000, 5000, 0, 0}));
    EXPECT_EQ(Count(0xF123), 64 * 64);

    std::fill(target.begin(), target.end(), 0);
    processor.Triangle(MakeTriangle({70, 0, 0, 0}, {90, 0, 0, 0}, {70, 20, 0, 0}));    // outside
    processor.Triangle(MakeTriangle({0, 0, 0, 0}, {10, 10, 0, 0}, {20, 20, 0, 0}));    // no area
    // A corner at 1 << 21 = 2097152 makes the whole triangle be skipped, whereas the 5000 used
    // above is merely clipped.
    processor.Triangle(MakeTriangle({0, 0, 0, 0}, {1 << 21, 0, 0, 0}, {0, 10, 0, 0})); // beyond range
    EXPECT_EQ(Count(0), 64 * 64);

    // No target, or one too small for its size: nothing is drawn.
    processor.SetTarget(std::span<uint16_t>(target).first(100), 64, 64);
    // On a full target this triangle would cover about half the pixels, so a count of no change
    // shows that the short buffer was rejected as a whole.
    processor.Triangle(MakeTriangle({0, 0, 0, 0}, {63, 0, 0, 0}, {0, 63, 0, 0}));
    EXPECT_EQ(Count(0), 64 * 64);
}

TEST_F(GraphicsProcessorTriangle, SamplesTheTextureAcrossTheTexelScale) {
    // 4×4 texture: texel (x, y) opaque with red 16x, green 16y; texel (3, 3) is a hole.
    std::vector<uint32_t> texture(16);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) texture[y * 4 + x] = 0xFF000000 | (x * 0x10 << 16) | (y * 0x10 << 8);
    texture[15] = 0x00FFFFFF;
    processor.SetTexture(texture, 4, 4);
    // A background other than 0 tells a skipped pixel from one painted black.
    std::fill(target.begin(), target.end(), 0x0ABC);
    // The whole target maps the whole texture: two triangles.
    processor.Triangle(MakeTriangle({0, 0, 0, 0}, {63, 0, 255, 0}, {0, 63, 0, 255}));
    processor.Triangle(MakeTriangle({63, 0, 255, 0}, {63, 63, 255, 255}, {0, 63, 0, 255}));
    // Each red and green step of 0x10 becomes one step in its 4-bit channel, so a texel's
    // coordinates can be read straight from the pixel.
    auto expected = [](uint32_t tx, uint32_t ty) {
        return static_cast<uint16_t>(0xF000 | tx << 8 | ty << 4);
    };
    EXPECT_EQ(At(0, 0), expected(0, 0));
    // Texture coordinates 0..255 span the four texels, 64 units for each. At x = 20, u is about 20
    // * 255 / 63 = 81, which is texel 1; at y = 5, v is about 20, which is texel 0.
    EXPECT_EQ(At(20, 5), expected(1, 0));
    EXPECT_EQ(At(40, 30), expected(2, 1));
    EXPECT_EQ(At(5, 62), expected(0, 3));
    EXPECT_EQ(At(62, 20), expected(3, 1));
    EXPECT_EQ(At(63, 63), 0x0ABC); // the hole leaves the pixel

    // Second form: the silhouette of opaque texels in the flat colour.
    std::fill(target.begin(), target.end(), 0);
    processor.SetFlatColour(0xF000);
    processor.TriangleFlat(MakeTriangle({0, 0, 0, 0}, {63, 0, 255, 0}, {0, 63, 0, 255}, 1));
    processor.TriangleFlat(MakeTriangle({63, 0, 255, 0}, {63, 63, 255, 255}, {0, 63, 0, 255}, 1));
    EXPECT_EQ(At(40, 30), 0xF000);
    EXPECT_EQ(At(63, 63), 0);
    // The transparent texel begins at pixel 48, where 48 * 255 / 63 is about 194, above 192. It
    // therefore removes the last 16 columns of the last 16 rows, leaving 4096 - 256 = 3840 pixels,
    // and the shared diagonal has no gap.
    EXPECT_EQ(Count(0xF000), 64 * 64 - 16 * 16);
}

} // namespace
