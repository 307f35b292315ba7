/*
 * Exercises how CDib reads, refuses and writes bitmaps. Bitmaps are built in memory as byte
 * strings, damaged by cutting bytes or patching a header field, and handed to Read under a file
 * name that the error text must repeat. Read answers 1 on success and 0 on refusal. A refused name
 * is remembered for the whole process, so a test that counts message boxes needs names not used
 * before. The last test goes through a real file in a temporary folder instead.
 */
#include <gtest/gtest.h>

#include <span>

#include "TextureTestSupport.h"
#include "platform/Files.h"
#include "render/Dib.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

// Each pixel is x + y, so a pixel's value tells which row and column it came from.
std::string Grey(uint32_t width, uint32_t height) {
    return MakeBitmapFile(
        width, height, 8, [](uint32_t x, uint32_t y) { return x + y; }, 256);
}

} // namespace

TEST(Bitmap, RefusalsAnswerZeroAndNameTheFile) {
    // A row of 5 pixels takes 15 bytes, padded to 16, so the three rows hold 48 bytes.
    const std::string good = MakeBitmapFile(5, 3, 24, [](uint32_t x, uint32_t y) { return x * 0x10203 + y; });
    struct SCase {
        const char* what;
        std::string bytes;
        const char* message;
    };
    std::vector<SCase> cases;
    cases.push_back({"10-byte file", good.substr(0, 10), "read error 1"});
    std::string notBm = good;
    notBm[0] = 'X';
    cases.push_back({"not BM", notBm, "Invalid bitmap file"});
    std::string farBits = good;
    PatchU32(farBits, 10, static_cast<uint32_t>(good.size() + 1));
    cases.push_back({"bits beyond the end", farBits, "read error 1"});
    std::string shortHeader = good;
    // The pixel offset leaves 39 bytes after the 14-byte file header, one less than the 40-byte
    // info header needs.
    PatchU32(shortHeader, 10, 14 + 39);
    cases.push_back({"header of 39 bytes", shortHeader, "Invalid bitmap file"});
    // At 48 bits the rows would need 96 bytes against the 48 present, yet the invalid-file text is
    // expected: the bit count has to be judged before the image size.
    for (uint16_t bits : {0, 2, 3, 12, 48}) {
        std::string odd = good;
        PatchU16(odd, 28, bits);
        cases.push_back({"odd bit count", odd, "Invalid bitmap file"});
    }
    // Rows are padded to 4 bytes: one byte short of the last padded row is too short.
    cases.push_back({"image cut short", good.substr(0, good.size() - 1), "read error 1"});
    std::string stated = good;
    PatchU32(stated, 34, 1000);
    cases.push_back({"stated image size beyond the end", stated, "read error 1"});
    std::string tall = good;
    PatchU32(tall, 22, 0x7FFFFFFF);
    cases.push_back({"height beyond the file", tall, "read error 1"});
    std::string wide = good;
    // Row sizes must not be worked out in 32 bits: 0xFFFFFFFF * 24 + 31 would wrap to 7, giving a
    // row of 0 bytes that seems to fit.
    PatchU32(wide, 18, 0xFFFFFFFF);
    cases.push_back({"width beyond the file", wide, "read error 1"});

    for (const SCase& c : cases) {
        CDiagnosticsCapture capture;
        CDib dib;
        // The good read fills the object first, so the checks below prove that a refusal drops the
        // earlier picture.
        ASSERT_EQ(dib.Read(AsSpan(good), "good.bmp"), 1) << c.what;
        EXPECT_EQ(dib.Read(AsSpan(c.bytes), "rock.bmp"), 0) << c.what;
        EXPECT_TRUE(dib.IsEmpty()) << c.what;
        EXPECT_TRUE(dib.GetBits().empty()) << c.what;
        EXPECT_NE(capture.Text().find(c.message), std::string::npos) << c.what << ": " << capture.Text();
        EXPECT_NE(capture.Text().find("rock.bmp"), std::string::npos) << c.what;
    }
}

// A bitmap that cannot be read is shown in a box as well, with the reader's text and the
// file: once per file, however often it is read again.
TEST(Bitmap, ARefusedFileIsShownInABoxOnce) {
    const std::string good = MakeBitmapFile(4, 2, 24, [](uint32_t x, uint32_t) { return x; });
    std::string notBm = good;
    notBm[0] = 'X';
    struct SCase {
        const char* name;
        std::string bytes;
        const char* box;
    };
    // Names of their own in each run: a file shown once stays shown for the whole process.
    static int runs = 0;
    const std::string run = std::to_string(++runs);
    const SCase cases[] = {
        {"short", good.substr(0, 10), "read error 1"},
        {"notbm", notBm, "Invalid bitmap file"},
        {"cut", good.substr(0, good.size() - 1), "read error 1"},
    };
    CMessageBoxCapture boxes;
    for (const SCase& c : cases) {
        const std::string name = std::string(c.name) + run + ".bmp";
        // Boxes of the previous case would otherwise count in the exact comparison below.
        boxes.Clear();
        CDiagnosticsCapture capture;
        CDib dib;
        ASSERT_EQ(dib.Read(AsSpan(good), "good.bmp"), 1) << c.name;
        for (int again = 0; again < 3; ++again) EXPECT_EQ(dib.Read(AsSpan(c.bytes), name), 0) << c.name;
        // Comparing the whole list shows that three refusals gave one box and the good read gave
        // none.
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{std::string(c.box) + "\n" + name}) << c.name;
    }
}

TEST(Bitmap, GreyBitmapHasItsPaletteAndColourCount) {
    CDib dib;
    ASSERT_EQ(dib.Read(AsSpan(Grey(6, 2)), "a_rock.bmp"), 1);
    EXPECT_EQ(dib.GetBitCount(), 8);
    EXPECT_EQ(dib.GetColourCount(), 256u);
    ASSERT_EQ(dib.GetPalette().size(), 256u);
    EXPECT_EQ(dib.GetPalette()[0], 0u);
    EXPECT_EQ(dib.GetPalette()[0x80], 0x808080u);
    EXPECT_EQ(dib.GetPalette()[255], 0xFFFFFFu);
    // Rows keep their padding (6 -> 8 bytes) and the file's order.
    ASSERT_EQ(dib.GetBits().size(), 16u);
    // Row 1 starts at byte 8, and its pixel at x = 5 holds 5 + 1 = 6; with the rows flipped this
    // byte would be 5.
    EXPECT_EQ(dib.GetBits()[8 + 5], 6);

    // The colours-used count wins when it is given.
    const std::string sixteen = MakeBitmapFile(
        4, 1, 8, [](uint32_t x, uint32_t) { return x; }, 16, 16);
    ASSERT_EQ(dib.Read(AsSpan(sixteen), "sixteen.bmp"), 1);
    EXPECT_EQ(dib.GetColourCount(), 16u);
    EXPECT_EQ(dib.GetPalette().size(), 16u);

    // A colour table that does not fit its header block gives what the block holds.
    std::string lying = sixteen;
    // The header now claims 300 colours while the block has room for 16, and the read still
    // succeeds.
    PatchU32(lying, 46, 300);
    ASSERT_EQ(dib.Read(AsSpan(lying), "lying.bmp"), 1);
    EXPECT_EQ(dib.GetPalette().size(), 16u);
}

TEST(Bitmap, WrittenBitmapsReadBackFromTheirFile) {
    CTempDir dir;
    CDib written(3, 2, 24, 0, 0, 0);
    std::span<uint8_t> bits = written.AllocateBits();
    // For 24 bytes, two padded rows of 12, the values run up to 161 without wrapping, so a shifted
    // or swapped byte shows.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(i * 7);
    const std::string path = (dir / "shot.bmp").string();
    {
        // The writing file object ends with this block, before the same path is opened for
        // reading.
        platform::CFile file;
        ASSERT_TRUE(file.Open(path, platform::EFileMode::Create));
        ASSERT_EQ(written.Write(file), 1);
    }
    platform::CFile file;
    ASSERT_TRUE(file.Open(path, platform::EFileMode::Read));
    CDib read;
    ASSERT_EQ(read.Read(file, path), 1);
    EXPECT_TRUE(std::ranges::equal(read.GetHeader(), written.GetHeader()));
    EXPECT_TRUE(std::ranges::equal(read.GetBits(), written.GetBits()));
    EXPECT_EQ(read.GetColourCount(), 0u);
    uint32_t width = 0, height = 0;
    read.GetDimensions(width, height);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
}
