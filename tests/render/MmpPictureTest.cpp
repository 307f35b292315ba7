/*
 * Checks the reader and the writer of a picture format that holds a 76-byte header, optional
 * description bytes and mip levels, largest first. The tests build files in memory, from a header
 * with raw level data or from ARGB pixels, open them, and compare what the picture hands back with
 * sizes and offsets worked out by hand. Those spans point into the file bytes, so the bytes must
 * outlive the use of an opened picture. Refusals are checked through captured debug text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/GraphicsProcessor.h"
#include "render/MmpPicture.h"
#include "support/TestText.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads four bytes with the lowest first, so 4D 4D 50 00 gives 0x504D4D. The top byte is cast
// before the shift because a shift by 24 could otherwise reach the sign bit of an int.
uint32_t U32At(const Bytes& bytes, size_t offset) {
    return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// Overwrites four bytes in place, lowest first; the file must already reach past offset + 3.
void PutU32(Bytes& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A whole picture file with level data of the sizes the header gives, each level's
// bytes set to its index.
Bytes MakeFile(const SMmpHeader& header, const Bytes& description = {}) {
    // Levels are counted by GetMmpLevelCount, not taken from the header, which may ask for more
    // than the sides allow.
    Bytes data;
    for (uint32_t k = 0; k < GetMmpLevelCount(header); ++k)
        data.insert(data.end(), GetMmpLevelSize(header, k), static_cast<uint8_t>(k));
    return BuildMmpPicture(header, description, data);
}

// Works only for a part that lies inside the file, so it also relies on the picture handing out
// views and not copies.
size_t OffsetIn(const Bytes& file, std::span<const uint8_t> part) {
    return part.data() - file.data();
}

TEST(MmpPicture, HeaderBytesFollowTheFieldTable) {
    const Bytes file = MakeFile(MakeMmpHeader(kMmpFormat1555, 256, 256, 3));
    // The 19 fields of four bytes make up the 76-byte header: magic, width, height, levels, format
    // and bits per pixel, then mask, shift and bit count for alpha, red, green and blue, and last
    // the description size. For red, 0x7C00 is 5 bits shifted up by 10.
    const uint32_t expected[19] = {0x504D4D, 256, 256,    3, 0x5551, 16,   0x8000, 15, 1, 0x7C00,
                                   10,       5,   0x03E0, 5, 5,      0x1F, 0,      5,  0};
    for (int i = 0; i < 19; ++i) EXPECT_EQ(U32At(file, 4 * i), expected[i]) << "field at " << 4 * i;
    EXPECT_EQ(file[0], 'M');
    EXPECT_EQ(file[2], 'P');
    EXPECT_EQ(file[3], 0);

    // The block formats' channels name their decode target; the packed ones are zero.
    const SMmpHeader dxt = MakeMmpHeader(kMmpFormatDXT1, 8, 8, 1, kMmpFormat555);
    // The 4 bits are those of the stored blocks, while the channels describe the 555 pixels they
    // decode to.
    EXPECT_EQ(dxt.bitsPerPixel, 4u);
    EXPECT_EQ(dxt.green.bits, 5u);
    EXPECT_EQ(dxt.alpha.bits, 0u);
    EXPECT_EQ(MakeMmpHeader(kMmpFormatDXT3, 8, 8, 1).alpha.mask, 0xF000u);
    EXPECT_EQ(MakeMmpHeader(kMmpFormat8888, 8, 8, 1).red.mask, 0x00FF0000u);
    const SMmpHeader pnt = MakeMmpHeader(kMmpFormatPNT3, 8, 8, 1);
    EXPECT_EQ(pnt.bitsPerPixel, 32u);
    EXPECT_EQ(pnt.alpha.mask | pnt.red.mask | pnt.green.mask | pnt.blue.mask, 0u);

    SMmpHeader back;
    ASSERT_TRUE(ReadMmpHeader(file, back));
    EXPECT_EQ(back.format, kMmpFormat1555);
    EXPECT_EQ(back.blue.mask, 0x1Fu);
    EXPECT_EQ(back.descriptionSize, 0u);
}

TEST(MmpPicture, LevelsOfTheWorkedExamples) {
    {
        // 256² in 0x5551, 3 levels, no description.
        const Bytes file = MakeFile(MakeMmpHeader(kMmpFormat1555, 256, 256, 3));
        CMmpPicture picture;
        ASSERT_TRUE(picture.Open(file, "a.mmp"));
        ASSERT_EQ(picture.GetLevelCount(), 3u);
        // At two bytes a pixel, level 0 takes 256 × 256 × 2 = 131072 bytes and level 1 takes
        // 32768, so level 2 starts 163840 bytes after the header.
        const size_t starts[] = {76, 76 + 131072, 76 + 163840}, sizes[] = {131072, 32768, 8192};
        for (uint32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(OffsetIn(file, picture.GetLevel(k)), starts[k]);
            EXPECT_EQ(picture.GetLevel(k).size(), sizes[k]);
            EXPECT_EQ(picture.GetLevel(k)[0], k);
        }
        EXPECT_EQ(file.size(), 76u + 131072 + 32768 + 8192);
        // An index past the last level gives an empty span.
        EXPECT_TRUE(picture.GetLevel(3).empty());
    }
    {
        // The same with 24 description bytes: they sit at 76..99 and every level moves 24 on.
        const Bytes description(24, 0xD5);
        const Bytes file = MakeFile(MakeMmpHeader(kMmpFormat1555, 256, 256, 3), description);
        CMmpPicture picture;
        ASSERT_TRUE(picture.Open(file, "b.mmp"));
        EXPECT_EQ(picture.GetHeader().descriptionSize, 24u);
        EXPECT_EQ(OffsetIn(file, picture.GetDescription()), 76u);
        EXPECT_EQ(Bytes(picture.GetDescription().begin(), picture.GetDescription().end()), description);
        EXPECT_EQ(OffsetIn(file, picture.GetLevel(0)), 100u);
        EXPECT_EQ(OffsetIn(file, picture.GetLevel(1)), 100u + 131072);
        EXPECT_EQ(OffsetIn(file, picture.GetLevel(2)), 100u + 163840);
    }
    {
        // 256² "DXT1": 32768 bytes in level 0, level 1 at 32768, level 2 at 40960; the
        // 2×2 and 1×1 levels are one whole block each.
        const SMmpHeader header = MakeMmpHeader(kMmpFormatDXT1, 256, 256, 9);
        // 64 × 64 blocks of 8 bytes. Level 1 has 32 × 32 blocks, 8192 bytes, which puts level 2 at
        // 40960.
        EXPECT_EQ(GetMmpLevelSize(header, 0), 32768u);
        EXPECT_EQ(GetMmpLevelOffset(header, 1), 32768u);
        EXPECT_EQ(GetMmpLevelOffset(header, 2), 40960u);
        EXPECT_EQ(GetMmpLevelSize(header, 6), 8u); // 4×4
        EXPECT_EQ(GetMmpLevelSize(header, 7), 8u); // 2×2
        EXPECT_EQ(GetMmpLevelSize(header, 8), 8u); // 1×1
        const Bytes file = MakeFile(header);
        CMmpPicture picture;
        ASSERT_TRUE(picture.Open(file, "c.mmp"));
        EXPECT_EQ(picture.GetLevelCount(), 9u);
        EXPECT_EQ(OffsetIn(file, picture.GetLevel(8)), file.size() - 8);
    }
}

TEST(MmpPicture, DeepLevelOffsetsAreTheSummedSizes) {
    // 1024² at 16 bits with all 11 levels: each offset is the sum of the levels before.
    const SMmpHeader header = MakeMmpHeader(kMmpFormat565, 1024, 1024, 11);
    ASSERT_EQ(GetMmpLevelCount(header), 11u);
    uint64_t sum = 0;
    for (uint32_t k = 0; k < 11; ++k) {
        const uint64_t side = 1024 >> k;
        EXPECT_EQ(GetMmpLevelSize(header, k), side * side * 2) << "level " << k;
        // The sum is kept apart from the function being tested. Level 2, for example, starts at
        // 2097152 + 524288 = 2621440.
        EXPECT_EQ(GetMmpLevelOffset(header, k), sum) << "level " << k;
        sum += side * side * 2;
    }
    const Bytes file = MakeFile(header);
    EXPECT_EQ(file.size(), 76 + sum);
    CMmpPicture picture;
    ASSERT_TRUE(picture.Open(file, "deep.mmp"));
    EXPECT_EQ(OffsetIn(file, picture.GetLevel(10)), file.size() - 2);
    EXPECT_EQ(picture.GetLevel(10)[0], 10);

    // Levels below 1×1 are dropped: 8×2 with 10 levels has 8×2 and 4×1.
    const SMmpHeader flat = MakeMmpHeader(kMmpFormat8888, 8, 2, 10);
    // After 4×1 the height would halve to 0, which ends the chain.
    EXPECT_EQ(GetMmpLevelCount(flat), 2u);
    const Bytes flatFile = MakeFile(flat);
    EXPECT_EQ(flatFile.size(), 76u + 64 + 16);
    // Opening another file with the same object replaces the picture it held.
    ASSERT_TRUE(picture.Open(flatFile, "flat.mmp"));
    EXPECT_EQ(picture.GetLevelCount(), 2u);
}

TEST(MmpPicture, EveryHeaderRefusalNamesTheEntryAndReason) {
    // Each case takes a good file, spoils it, and names a piece of the debug text that must
    // explain the refusal.
    struct SCase {
        const char* name;
        std::function<void(Bytes&)> spoil;
        const char* reason;
    };
    // The offsets written to are those of the header fields: 4 width, 8 height, 12 levels, 16
    // format, 20 bits per pixel and 72 description size. A description as long as the whole file
    // cannot fit, since it starts only after the header.
    const SCase cases[] = {
        {"short", [](Bytes& f) { f.resize(75); }, "shorter than the 76-byte header"},
        {"magic", [](Bytes& f) { f[2] = 'X'; }, "is not \"MMP\""},
        {"zero width", [](Bytes& f) { PutU32(f, 4, 0); }, "has no pixels"},
        {"zero height", [](Bytes& f) { PutU32(f, 8, 0); }, "has no pixels"},
        {"no levels", [](Bytes& f) { PutU32(f, 12, 0); }, "level count 0"},
        {"format", [](Bytes& f) { PutU32(f, 16, 0x5651); }, "unknown format code 0x00005651"},
        {"bits", [](Bytes& f) { PutU32(f, 20, 32); }, "32 bits per pixel where format 0x00005650 has 16"},
        {"description", [](Bytes& f) { PutU32(f, 72, static_cast<uint32_t>(f.size())); },
         "description bytes run past"},
        {"level 0", [](Bytes& f) { PutU32(f, 4, 64); }, "level 0 (64x8) runs past"},
        {"last level", [](Bytes& f) { f.pop_back(); }, "level 3 (1x1) runs past"},
        {"huge",
         [](Bytes& f) {
             // In 32-bit arithmetic 0xFFFFFFFF × 0xFFFFFFFF × 2 wraps round to 2 bytes, which
             // would fit. The true size is past even 64 bits, so the size check has to cope with
             // overflow.
             PutU32(f, 4, 0xFFFFFFFF);
             PutU32(f, 8, 0xFFFFFFFF);
         },
         "level 0 (4294967295x4294967295)"},
    };
    // Four levels of 128, 32, 8 and 2 bytes after the header, 246 bytes in all.
    const Bytes good = MakeFile(MakeMmpHeader(kMmpFormat565, 8, 8, 4));
    {
        CMmpPicture picture;
        CDebugCapture capture;
        ASSERT_TRUE(picture.Open(good, "good.mmp"));
        // The unspoilt file opens without a message, so each message below comes from the
        // spoiling.
        EXPECT_EQ(capture.Text(), "");
    }
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = good;
        c.spoil(file);
        CMmpPicture picture;
        CDebugCapture capture;
        EXPECT_FALSE(picture.Open(file, "spoilt.mmp"));
        // A refused picture has no levels and hands out empty spans, even where part of the file
        // was readable.
        EXPECT_FALSE(picture.IsOpen());
        EXPECT_EQ(picture.GetLevelCount(), 0u);
        EXPECT_TRUE(picture.GetLevel(0).empty());
        EXPECT_TRUE(capture.Saw("\"spoilt.mmp\" refused")) << capture.Text();
        EXPECT_TRUE(capture.Saw(c.reason)) << capture.Text();
    }

    // A DXT level counts whole blocks: a 2×2 "DXT1" picture needs 8 bytes, not 2.
    Bytes small = BuildMmpPicture(MakeMmpHeader(kMmpFormatDXT1, 2, 2, 1), {}, Bytes(2, 0));
    CMmpPicture picture;
    CDebugCapture capture;
    EXPECT_FALSE(picture.Open(small, "tiny.mmp"));
    EXPECT_TRUE(capture.Saw("level 0 (2x2) runs past"));
    // One whole block is now present, and the object that refused the file before can open it.
    small.resize(76 + 8);
    EXPECT_TRUE(picture.Open(small, "tiny.mmp"));
}

// Block levels whose sides are not whole blocks may be stored with w × h × B / 8 bytes,
// fewer than their blocks: the picture is read with the whole levels before them.
TEST(MmpPicture, BlockLevelsStoredWithoutWholeBlocksAreLeftOut) {
    struct SCase {
        const char* what;
        uint32_t format, width, height, levels;
        std::vector<uint32_t> stored; // bytes of each level as the file holds them
        uint32_t kept;                // levels read
    };
    // In the 12² case level 0 is 3 × 3 blocks of 16 bytes, 144, and is kept. The first level short
    // of its blocks ends the list, and the levels after it go too.
    const SCase cases[] = {
        // 16² "DXT1": 128, 32 and 8 bytes of whole blocks, then 2×2 in 2 bytes and 1×1 in none.
        {"square DXT1", kMmpFormatDXT1, 16, 16, 5, {128, 32, 8, 2, 0}, 3},
        // 12² "DXT3": 144 bytes, then 6×6 in 36 bytes where its four blocks need 64.
        {"DXT3 of 12", kMmpFormatDXT3, 12, 12, 3, {144, 36, 9}, 1},
        // 16×4 "DXT1": 32 bytes, then 8×2 in 8 bytes where its two blocks need 16.
        {"flat DXT1", kMmpFormatDXT1, 16, 4, 3, {32, 8, 2}, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes data;
        // Filled with k + 1 so that no level consists of zeros.
        for (size_t k = 0; k < c.stored.size(); ++k)
            data.insert(data.end(), c.stored[k], static_cast<uint8_t>(k + 1));
        const Bytes file = BuildMmpPicture(MakeMmpHeader(c.format, c.width, c.height, c.levels), {}, data);
        CMmpPicture picture;
        CDebugCapture capture;
        ASSERT_TRUE(picture.Open(file, "layout.mmp")) << capture.Text();
        // Leaving levels out is not reported as a refusal.
        EXPECT_FALSE(capture.Saw("refused")) << capture.Text();
        ASSERT_EQ(picture.GetLevelCount(), c.kept);
        size_t offset = 76;
        for (uint32_t k = 0; k < c.kept; ++k) {
            EXPECT_EQ(OffsetIn(file, picture.GetLevel(k)), offset) << "level " << k;
            EXPECT_EQ(picture.GetLevel(k).size(), c.stored[k]) << "level " << k;
            EXPECT_EQ(picture.GetLevel(k)[0], k + 1) << "level " << k;
            offset += c.stored[k];
        }
        EXPECT_TRUE(picture.GetLevel(c.kept).empty());
    }

    // Levels of whole blocks that run short, and a first level short of its blocks, are
    // still refused.
    Bytes cut = BuildMmpPicture(MakeMmpHeader(kMmpFormatDXT1, 16, 16, 3), {}, Bytes(128 + 32 + 7, 0));
    CMmpPicture picture;
    CDebugCapture capture;
    // A 4×4 level is exactly one block, so both ways of counting give 8 bytes, and 7 can only mean
    // a file cut short.
    EXPECT_FALSE(picture.Open(cut, "cut.mmp"));
    EXPECT_TRUE(capture.Saw("level 2 (4x4) runs past")) << capture.Text();
    // 6×8 pixels at 4 bits are 24 bytes, but the 2 × 2 blocks need 32. With level 0 incomplete
    // there is nothing left to show.
    const Bytes narrow = BuildMmpPicture(MakeMmpHeader(kMmpFormatDXT1, 6, 8, 1), {}, Bytes(24, 0));
    EXPECT_FALSE(picture.Open(narrow, "narrow.mmp"));
    EXPECT_TRUE(capture.Saw("level 0 (6x8) runs past")) << capture.Text();
}

TEST(MmpPicture, WriterMakesLevelsThroughTheGraphicsProcessor) {
    std::vector<uint32_t> argb(8 * 8);
    // The largest product, 63 × 0x030507, stays below 0x01000000, so it never reaches the alpha
    // byte.
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = 0xFF000000 | static_cast<uint32_t>(i * 0x030507);
    const Bytes description = {'l', 'a', 'y', 'e', 'r'};
    const Bytes file = BuildMmpPictureFromArgb(kMmpFormat4444, 8, 8, 4, argb, description);
    CMmpPicture picture;
    ASSERT_TRUE(picture.Open(file, "made.mmp"));
    ASSERT_EQ(picture.GetLevelCount(), 4u);
    EXPECT_EQ(picture.GetDescription().size(), 5u);

    CGraphicsProcessor& processor = GetGraphicsProcessor();
    // Holds the ARGB pixels of the current level. Each level is halved from the one before at full
    // depth and converted to 4444 only for the comparison, so rounding to 4 bits does not build up
    // from level to level.
    std::vector<uint32_t> level = argb;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t side = 8 >> k;
        if (k > 0) {
            std::vector<uint32_t> half(side * side);
            // The side passed is that of the new level: for k = 1 it is 4, while the source is
            // still 8×8.
            processor.ReduceMipLevel(half, level, side);
            level = half;
        }
        std::vector<uint16_t> expected(level.size());
        processor.ConvertRow(expected, level, kLayout4444, level.size());
        const auto bytes = picture.GetLevel(k);
        ASSERT_EQ(bytes.size(), expected.size() * 2);
        // The file stores each 16-bit pixel with its low byte first.
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(bytes[2 * i] | (bytes[2 * i + 1] << 8), expected[i]) << "level " << k << " pixel " << i;
    }

    // Levels of a picture that cannot be halved, and unknown formats, are not written.
    EXPECT_TRUE(BuildMmpPictureFromArgb(kMmpFormat565, 8, 4, 2, argb).empty());
    // The format can be read, but is not written from ARGB pixels; the answer is an empty file.
    EXPECT_TRUE(BuildMmpPictureFromArgb(kMmpFormatDXT1, 8, 8, 1, argb).empty());
    EXPECT_TRUE(BuildMmpPictureFromArgb(kMmpFormat565, 16, 16, 1, argb).empty()); // too few pixels
}

TEST(MmpPicture, PackedLayerPicturesUnpackWithTheirFlag) {
    // A 256² layer: unpacked as 65536 pixels, "PNT3" as a cut-out, "PNT2" blended.
    std::vector<uint32_t> argb(256 * 256);
    // Every third pixel, starting with pixel 0, has alpha 0x80 and the rest are opaque. The index
    // serves as the colour, which makes neighbouring pixels differ.
    for (size_t i = 0; i < argb.size(); ++i)
        argb[i] = (i % 3 == 0 ? 0x80000000u : 0xFF000000u) | (i & 0xFFFFFF);
    for (uint32_t format : {kMmpFormatPNT2, kMmpFormatPNT3}) {
        const Bytes file = BuildMmpPictureFromArgb(format, 256, 256, 5, argb);
        CMmpPicture picture;
        ASSERT_TRUE(picture.Open(file, "layer.mmp"));
        ASSERT_EQ(picture.GetLevelCount(), 1u); // packed pictures carry one level
        const uint32_t pixels = picture.GetHeader().width * picture.GetHeader().height;
        EXPECT_EQ(pixels, 65536u);
        const bool pnt3 = picture.GetHeader().format == kMmpFormatPNT3;
        // Opaque blue beforehand, so that blending over a pixel can be told from replacing it.
        std::vector<uint32_t> out(pixels, 0xFF0000FF);
        GetGraphicsProcessor().UnpackPicture(out, picture.GetLevel(0), pixels, pnt3);
        EXPECT_EQ(out[1], argb[1]);
        // As a cut-out the pixel is stored with its alpha of 0x80. Blended, black at 128/255
        // leaves 127/255 of the blue, which is 0x7F.
        EXPECT_EQ(out[0], pnt3 ? argb[0] : 0xFF00007Fu); // black half over blue
        // 65534 leaves remainder 2 when divided by 3, so this pixel is opaque and comes out the
        // same in both formats. It also shows that unpacking reaches the end of the layer.
        EXPECT_EQ(out[65534], argb[65534]);
    }
}

} // namespace
