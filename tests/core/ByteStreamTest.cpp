/*
 * Exercises byte streams backed by growing memory, by a caller's buffer and by a file, then a
 * cursor that interleaves flag bits with whole bytes. Values go in through WriteValue, Write or
 * WriteString, and the tests compare the raw bytes or rewind with SetPosition and read them back.
 * Running out of data does not throw: reads deliver zeros and set a failure flag that HasFailed
 * reports. The file tests also depend on when buffered bytes reach the disk, so they close or
 * destroy the writer before looking at the file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ByteStream.h"
#include "support/TempDir.h"

namespace {

std::vector<uint8_t> Contents(const CMemoryByteStream& stream) {
    auto data = stream.GetData();
    return {data.begin(), data.end()};
}

} // namespace

// The length is stored doubled, with the low bit telling the two forms apart. Up to 127 it fits
// one byte (127 * 2 = 254); from 128 on it takes four little-endian bytes holding length * 2 + 1,
// so 300 gives 601 = 0x0259, stored as 59 02 00 00.
TEST(ByteStreamString, LengthPrefixForms) {
    struct Case {
        size_t length;
        std::vector<uint8_t> prefix;
    } cases[] = {
        {0, {0}}, {1, {2}}, {127, {254}}, {128, {0x01, 0x01, 0x00, 0x00}}, {300, {0x59, 0x02, 0, 0}}};
    for (const Case& c : cases) {
        CMemoryByteStream stream;
        std::string text(c.length, 'q');
        stream.WriteString(text);
        auto bytes = Contents(stream);
        ASSERT_EQ(bytes.size(), c.prefix.size() + c.length) << c.length;
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.prefix.size()), c.prefix) << c.length;
        stream.SetPosition(0);
        std::string back;
        EXPECT_TRUE(stream.ReadString(back));
        EXPECT_EQ(back, text);
        EXPECT_FALSE(stream.HasFailed());
    }
}

TEST(ByteStreamString, OverMaximumFailsAndLeavesCharactersUnread) {
    CMemoryByteStream stream;
    stream.WriteString(std::string(300, 'z'));
    stream.SetPosition(0);
    std::string text = "old";
    // The limit is checked once the four-byte prefix is consumed, so the position stops at 4 and
    // the next byte read is the first 'z'. A caller that carries on after the failure starts in
    // the middle of the string.
    EXPECT_FALSE(stream.ReadString(text, 256));
    EXPECT_TRUE(stream.HasFailed());
    EXPECT_EQ(stream.GetPosition(), 4u);
    EXPECT_EQ(stream.ReadValue<uint8_t>(), 'z');
}

TEST(ByteStreamString, LengthBeyondDataFailsWithoutReading) {
    // Claims 0x40000000 characters but holds three.
    const uint8_t bytes[] = {0x01, 0x00, 0x00, 0x80, 'a', 'b', 'c'};
    // The prefix reads as 0x80000001: the low bit selects the four-byte form and the rest, shifted
    // down by one, is the claimed length. It has to be compared with the bytes left before the
    // string is sized, or three characters would cost a gigabyte.
    CNullByteStream stream(bytes);
    std::string text;
    EXPECT_FALSE(stream.ReadString(text));
    EXPECT_TRUE(stream.HasFailed());
    EXPECT_TRUE(text.empty());
}

TEST(ByteStreamRead, PastEndZeroFillsAndFlags) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    CNullByteStream stream(bytes);
    uint32_t first = 0;
    EXPECT_EQ(stream.Read(&first, 4), 4u);
    uint8_t out[4] = {9, 9, 9, 9};
    // One byte is left of the four requested: the return value counts just that byte, and the
    // remainder of the buffer is cleared, which the initial nines make visible. A further read
    // returns 0 and the position stays at the end.
    EXPECT_EQ(stream.Read(out, 4), 1u);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1] | out[2] | out[3], 0);
    EXPECT_TRUE(stream.HasFailed());
    EXPECT_EQ(stream.Read(out, 2), 0u);
    EXPECT_EQ(stream.GetPosition(), 5u);
}

TEST(ByteStreamMemory, GrowsAndKeepsValues) {
    CMemoryByteStream stream;
    EXPECT_EQ(stream.GetFlags(), 6u);
    for (uint32_t i = 0; i < 1000; ++i) stream.WriteValue<uint32_t>(i * 7919u);
    EXPECT_EQ(stream.GetLength(), 4000u);
    // The copy must carry the contents as well as the length. It is rewound first because the
    // reads have to start at the first value.
    CMemoryByteStream copy(stream);
    copy.SetPosition(0);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(copy.ReadValue<uint32_t>(), i * 7919u);
    EXPECT_FALSE(copy.HasFailed());
    // Reading exactly 4000 bytes leaves the flag clear; only this extra byte sets it.
    copy.ReadValue<uint8_t>();
    EXPECT_TRUE(copy.HasFailed());
}

TEST(ByteStreamMemory, SetPositionPastWindowThenWrite) {
    CMemoryByteStream stream;
    stream.WriteValue<uint8_t>(1);
    // Moving beyond the end is allowed, and the following write extends the stream: one byte at
    // offset 5000 makes 5001 bytes, with zeros in the gap.
    stream.SetPosition(5000);
    stream.WriteValue<uint8_t>(2);
    auto bytes = Contents(stream);
    ASSERT_EQ(bytes.size(), 5001u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[2500], 0);
    EXPECT_EQ(bytes[5000], 2);
}

TEST(ByteStreamNull, ReadOnlyViewRejectsWrites) {
    const uint8_t bytes[] = {1, 2, 3};
    CNullByteStream view(bytes);
    // A view built from a const array has to refuse the write and leave the array as it was, while
    // the one built from a mutable span below writes straight into the buffer.
    view.WriteValue<uint8_t>(7);
    EXPECT_TRUE(view.HasFailed());
    EXPECT_EQ(bytes[0], 1);

    uint8_t buffer[4] = {};
    CNullByteStream writable(std::span<uint8_t>(buffer), 0);
    writable.WriteValue<uint32_t>(0x04030201);
    EXPECT_FALSE(writable.HasFailed());
    EXPECT_EQ(buffer[3], 4);
    writable.WriteValue<uint8_t>(5); // no room left
    EXPECT_TRUE(writable.HasFailed());
    // The rejected fifth byte changed nothing, so the value is still readable after rewinding
    // although the stream is marked as failed.
    writable.SetPosition(0);
    EXPECT_EQ(writable.ReadValue<uint32_t>(), 0x04030201u);
}

TEST(ByteStreamFile, EmptyFileFailsOnFirstRead) {
    CTempDir dir;
    WriteFileBytes(dir / "empty.bin", "");
    CFileByteStream stream;
    // Opening an empty file succeeds, so a caller can't tell it from a filled one until a read
    // comes up short.
    ASSERT_TRUE(stream.Open((dir / "empty.bin").string(), "rb"));
    EXPECT_FALSE(stream.HasFailed());
    EXPECT_EQ(stream.ReadValue<uint8_t>(), 0);
    EXPECT_TRUE(stream.HasFailed());
}

TEST(ByteStreamFile, MissingFileFails) {
    CTempDir dir;
    CFileByteStream stream;
    EXPECT_FALSE(stream.Open((dir / "none.bin").string(), "rb"));
    EXPECT_TRUE(stream.HasFailed());
    // Reading is allowed even though Open failed, and yields zero.
    EXPECT_EQ(stream.ReadValue<uint32_t>(), 0u);
}

TEST(ByteStreamFile, WritesAcrossWindowsReadBack) {
    CTempDir dir;
    const std::string path = (dir / "data.bin").string();
    std::string expected;
    {
        // The stream lives in its own block because its destructor has to write out what is still
        // buffered. Without that, the file comparison below would miss the last bytes.
        CFileByteStream stream;
        ASSERT_TRUE(stream.Open(path, "w+b"));
        for (uint32_t i = 0; i < 3000; ++i) {
            stream.WriteValue<uint32_t>(i);
            expected.append(reinterpret_cast<const char*>(&i), 4);
        }
        std::string big(5000, 'B'); // larger than the window: goes straight to the file
        stream.Write(big.data(), big.size());
        expected += big;
        stream.WriteString("tail");
        // The prefix is 4 * 2 = 8. The hex escape ends before the 't', which is not a hex digit.
        expected += std::string("\x08tail", 5);
        EXPECT_FALSE(stream.HasFailed());
    }
    EXPECT_EQ(ReadFileBytes(path), expected);

    CFileByteStream reader;
    ASSERT_TRUE(reader.Open(path, "rb"));
    for (uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(reader.ReadValue<uint32_t>(), i);
    std::string big(5000, '\0');
    EXPECT_EQ(reader.Read(big.data(), big.size()), 5000u);
    EXPECT_EQ(big, std::string(5000, 'B'));
    std::string tail;
    EXPECT_TRUE(reader.ReadString(tail));
    EXPECT_EQ(tail, "tail");
    EXPECT_FALSE(reader.HasFailed());
    // The reads so far add up to the file's exact size, 12000 + 5000 + 5 bytes, so the flag must
    // stay clear until this one.
    EXPECT_EQ(reader.ReadValue<uint8_t>(), 0);
    EXPECT_TRUE(reader.HasFailed());
}

TEST(ByteStreamFile, PatchBehindTheCursorKeepsLaterBytes) {
    CTempDir dir;
    const std::string path = (dir / "patch.bin").string();
    {
        CFileByteStream stream;
        ASSERT_TRUE(stream.Open(path, "w+b"));
        stream.WriteValue<uint32_t>(0); // placeholder
        stream.Write("0123456789", 10);
        // Going back to fill in a size known only later must replace just the first four bytes.
        // The ten digits behind them are part of the file even though the cursor now stands before
        // them.
        stream.SetPosition(0);
        stream.WriteValue<uint32_t>(10);
        stream.SetPosition(2000); // leaves the window
        stream.WriteValue<uint8_t>(0xEE);
    }
    std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 2001u);
    // The explicit length keeps the embedded zero bytes in the string. The literal is split
    // because "\0" followed directly by "01" would be read as one octal escape.
    EXPECT_EQ(bytes.substr(0, 14), std::string("\x0a\0\0\0"
                                               "0123456789",
                                               14));
    EXPECT_EQ(bytes[1000], '\0');
    EXPECT_EQ(static_cast<uint8_t>(bytes[2000]), 0xEE);
}

TEST(ByteCursor, ControlBytesSitWhereTheirFirstBitWasWritten) {
    CMemoryByteStream stream;
    CByteCursor cursor;
    cursor.BeginWrite(stream, 64);
    // Eight literal-like flag bits with a byte each fill the first control byte
    // exactly; the ninth flag opens a new control byte after the eighth byte.
    for (int i = 0; i < 9; ++i) {
        cursor.PutBits(i & 1, 1);
        uint8_t b = static_cast<uint8_t>('a' + i);
        cursor.Write(&b, 1);
    }
    cursor.PutBits(0x1FF, 9); // spans two more control bytes
    cursor.EndWrite();
    // Bits fill a control byte from the lowest up: 0,1,0,1,0,1,0,1 gives 0xAA. The ninth flag is a
    // 0 in the second control byte, seven of the nine ones complete it to 0xFE, and the last two
    // land in a third as 0x03.
    std::vector<uint8_t> expected = {0xAA, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xFE, 'i', 0x03};
    EXPECT_EQ(Contents(stream), expected);

    CByteCursor reader;
    reader.BeginRead(expected);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(reader.GetBit(), i & 1);
        uint8_t b = 0;
        EXPECT_TRUE(reader.Read(&b, 1));
        EXPECT_EQ(b, 'a' + i);
    }
    EXPECT_EQ(reader.GetBits(9), 0x1FFu);
    EXPECT_FALSE(reader.HasFailed());
    // Eighteen of the 24 control bits are used, so six remain. Asking for eight needs another
    // control byte, and the result is 0 rather than the partial bits.
    EXPECT_EQ(reader.GetBits(8), 0u); // nothing left
    EXPECT_TRUE(reader.HasFailed());
}

TEST(ByteCursor, AttachReadIsBoundedByTheData) {
    const uint8_t bytes[] = {1, 2, 3};
    CNullByteStream stream(bytes);
    CByteCursor cursor;
    cursor.AttachRead(stream, 100);
    EXPECT_EQ(cursor.Remaining(), 3u);
    uint8_t out[4] = {7, 7, 7, 7};
    // The requested 100 bytes were cut to the three present. Unlike a stream's Read, a cursor read
    // that doesn't fit hands over nothing: out[0] becomes 0, not 1.
    EXPECT_FALSE(cursor.Read(out, 4));
    EXPECT_EQ(out[0], 0);
    EXPECT_TRUE(cursor.HasFailed());
    uint8_t two[2];
    CByteCursor again;
    again.AttachRead(stream, 2);
    EXPECT_TRUE(again.Read(two, 2));
    // End puts the stream's position behind the bytes the cursor consumed, so that reading can go
    // on from there.
    again.End();
    EXPECT_EQ(stream.GetPosition(), 2u);
}

TEST(ByteStreamFile, CloseReportsBytesThatNeverReachedTheDisk) {
    // A device that is always full takes nothing: the loss shows at the latest on close.
    CFileByteStream stream;
    ASSERT_TRUE(stream.Open("/dev/full", "wb"));
    for (uint32_t i = 0; i < 100; ++i) stream.WriteValue<uint32_t>(i);
    // These 400 bytes may sit in the buffer without a visible error, so a writer has to check the
    // result of Close to know that its data was stored.
    EXPECT_FALSE(stream.Close());

    CTempDir dir;
    CFileByteStream good;
    ASSERT_TRUE(good.Open((dir / "ok.bin").string(), "wb"));
    good.WriteValue<uint32_t>(7);
    EXPECT_TRUE(good.Close());
}
