/*
 * Exercises an in-memory byte stream through its public calls, comparing the exact bytes written
 * as well as the values read back. Small helpers build expected byte images by hand, so a format
 * check does not depend on the stream's own writer. The cases go from plain reads, writes and
 * resizing to headers, length-prefixed blocks, bit flags packed among data bytes, run-length
 * differences between two streams, and keyed records. The record tests share a fixture that holds
 * three well-formed records, and the damaged-record test also watches allocation sizes through
 * sanitizer hooks, which share two atomics with the function that runs the measured body.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Stream.h"

// The address sanitizer's allocation hooks (its public interface; the header is not always
// installed). The test sources themselves compile without the sanitizer, so whether its
// run-time is there is asked of the linker: the weak symbol is null without it.
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*onMalloc)(const volatile void*, size_t), void (*onFree)(const volatile void*));

namespace {

using Bytes = std::vector<uint8_t>;

// Shifts the low byte out first, so 0x12345678 becomes 78 56 34 12 whatever the byte order of the
// host.
Bytes Le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Text(std::string_view text) {
    return {text.begin(), text.end()};
}

// The length field counts its own eight header bytes as well as the payload, so a payload of "abc"
// is stored with length 11 and an empty one with length 8.
Bytes Record(uint32_t key, const Bytes& payload) {
    return Concat({Le32(key), Le32(static_cast<uint32_t>(payload.size() + 8)), payload});
}

// The step of 7 shares no factor with 256, so the values repeat only after 256 bytes, and data
// shifted by a few bytes compares unequal. Pattern(3, 1) gives 1, 8, 15.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

TEST(MemoryStream, ConstructionState) {
    CMemoryStream stream;
    EXPECT_TRUE(stream.IsOk());
    EXPECT_EQ(stream.GetVersion(), 2000000000);
    EXPECT_EQ(stream.GetSize(), 0u);
    EXPECT_EQ(stream.GetPosition(), 0u);
    EXPECT_EQ(stream.GetCapacity(), 0u);
}

TEST(MemoryStream, TypedFieldsAreLittleEndian) {
    CMemoryStream stream;
    stream.WriteUInt8(0xAB);
    stream.WriteInt16(-2);
    stream.WriteUInt32(0x12345678);
    stream.WriteFloat(1.0f);
    stream.WriteCString("hi");
    // In the expected bytes, -2 appears as FE FF and 1.0f, whose bits are 0x3F800000, as 00 00 80
    // 3F. The string is followed by its terminating zero, with no length before it.
    EXPECT_EQ(stream.ToVector(),
              (Bytes{0xAB, 0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12, 0, 0, 0x80, 0x3F, 'h', 'i', 0}));
    stream.Seek(0);
    EXPECT_EQ(stream.ReadUInt8(), 0xAB);
    EXPECT_EQ(stream.ReadInt16(), -2);
    EXPECT_EQ(stream.ReadUInt32(), 0x12345678u);
    EXPECT_EQ(stream.ReadFloat(), 1.0f);
    EXPECT_EQ(stream.ReadCString(), "hi");
    EXPECT_TRUE(stream.IsOk());
}

TEST(MemoryStream, WriteGrowsGeometricallyAndOverwritesInPlace) {
    CMemoryStream stream;
    stream.Write("abcd", 4);
    EXPECT_EQ(stream.GetCapacity(), 8u);
    stream.Write("efghi", 5);
    EXPECT_EQ(stream.GetCapacity(), 26u);
    stream.Seek(2);
    // Overwriting bytes 2 and 3 of nine must neither cut the stream off at the new position nor
    // extend it, so the size stays 9.
    stream.Write("XY", 2);
    EXPECT_EQ(stream.GetSize(), 9u);
    EXPECT_EQ(stream.ToVector(), Text("abXYefghi"));
}

TEST(MemoryStream, ShortReadZeroFillsAndClearsOk) {
    CMemoryStream stream(Bytes{1, 2, 3, 4, 5});
    stream.Seek(2);
    uint8_t buffer[8];
    // The buffer starts as 0xEE so that the five trailing zeros can only come from Read. From
    // offset 2 of five bytes it delivers 3, 4 and 5, returns 3, and clears the rest of the
    // request.
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(stream.Read(buffer, 8), 3u);
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{3, 4, 5, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(stream.IsOk());
    EXPECT_EQ(stream.GetPosition(), 5u);

    // A later full read does not set the flag again; only Reset does.
    stream.Seek(0);
    EXPECT_EQ(stream.ReadUInt8(), 1);
    EXPECT_FALSE(stream.IsOk());
    stream.Reset();
    EXPECT_TRUE(stream.IsOk());
    EXPECT_EQ(stream.GetSize(), 0u);
}

TEST(MemoryStream, ReadsPastTheEndGiveZeros) {
    CMemoryStream stream(Bytes{0x11, 0x22});
    // Seeking beyond the end is allowed and keeps the requested position. The read then delivers
    // nothing and leaves the position at 10 instead of pulling it back to the size.
    stream.Seek(10);
    uint8_t buffer[4] = {9, 9, 9, 9};
    EXPECT_EQ(stream.Read(buffer, 4), 0u);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(stream.GetPosition(), 10u);

    CMemoryStream partial(Bytes{0x11, 0x22});
    // Only the two low bytes exist. The zero fill supplies the upper half, so the value is
    // 0x00002211, and the ok flag is what tells a caller that it was incomplete.
    EXPECT_EQ(partial.ReadUInt32(), 0x2211u);
    EXPECT_FALSE(partial.IsOk());
}

TEST(MemoryStream, SetSizeKeepsContentsAndAllocateDiscardsThem) {
    CMemoryStream stream(Text("abc"));
    stream.SetSize(100);
    // Growing reserves half as much again plus 16 bytes, so 100 gives 166. The later shrink to 2
    // keeps that capacity, whereas Allocate(500) reserves exactly what was asked for.
    EXPECT_EQ(stream.GetCapacity(), 100u + 50u + 16u);
    EXPECT_EQ(stream.GetSize(), 100u);
    EXPECT_EQ(stream.GetPosition(), 0u);
    // The string can end after "abc" only if the byte at offset 3 is zero, so this also checks the
    // first byte that SetSize added.
    EXPECT_EQ(stream.ReadCString(), "abc");
    stream.SetSize(2);
    EXPECT_EQ(stream.GetCapacity(), 166u);
    EXPECT_EQ(stream.ToVector(), Text("ab"));

    stream.Allocate(500);
    EXPECT_EQ(stream.GetCapacity(), 500u);
    EXPECT_EQ(stream.GetSize(), 500u);
    EXPECT_EQ(stream.GetPosition(), 0u);
}

TEST(MemoryStream, CopyFromTakesTheWholeOtherStream) {
    const Bytes data = Pattern(3000, 1);
    CMemoryStream source(data);
    // The source is left in the middle on purpose: both copies below must still deliver all 3000
    // bytes, not just those after offset 1234.
    source.Seek(1234);
    CMemoryStream target(Text("old contents"));
    target.CopyFrom(source);
    EXPECT_EQ(target.ToVector(), data);
    EXPECT_EQ(target.GetPosition(), 0u);

    // The generic copy appends in pieces at the current position and sets the modes.
    CMemoryStream appended(Text("xy"));
    appended.Seek(2);
    // The qualified name calls the base class version even though CMemoryStream has its own
    // CopyFrom. Unlike that one, it keeps "xy" and adds the data after it, which is why the
    // Seek(2) above matters.
    appended.CStream::CopyFrom(source);
    EXPECT_EQ(appended.ToVector(), Concat({Text("xy"), data}));
    EXPECT_EQ(source.GetMode(), 1);
    EXPECT_EQ(appended.GetMode(), 0);
}

TEST(MemoryStream, CStringReading) {
    CMemoryStream stream(Concat({Text("hello"), Bytes{0}, Text("world"), Bytes{0}, Text("tail")}));
    EXPECT_EQ(stream.ReadCString(), "hello");
    std::string second;
    stream.ReadCStringTo(second);
    EXPECT_EQ(second, "world");
    EXPECT_EQ(stream.ReadCString(), "tail") << "the end of the stream ends the string";
    EXPECT_EQ(stream.ReadCString(), "");
}

// The size n includes the terminating zero, and a call consumes at most n bytes, stopping early
// after a zero. With n = 4, "abcdef" keeps "abc" but the position becomes 4, because the fourth
// byte is consumed and dropped. "ab" with its zero stops at 3, and n = 1 yields an empty string
// yet still consumes one byte.
TEST(MemoryStream, ReadStringKeepsAtMostNMinusOneCharacters) {
    struct Case {
        Bytes input;
        size_t n;
        std::string kept;
        size_t position;
    } cases[] = {
        {Concat({Text("abcdef"), Bytes{0}}), 4, "abc", 4},
        {Concat({Text("ab"), Bytes{0}, Text("x")}), 4, "ab", 3},
        {Concat({Text("abc"), Bytes{0}}), 4, "abc", 4},
        {Concat({Text("abcd"), Bytes{0}}), 4, "abc", 4},
        {Text("xy"), 8, "xy", 2},
        {Concat({Text("xy"), Bytes{0}}), 1, "", 1},
        {Bytes{0, 'z'}, 4, "", 1},
    };
    for (const Case& c : cases) {
        CMemoryStream stream(c.input);
        // Four extra '#' bytes follow the n usable ones, so a write of the terminator at index n
        // would show up in the last check of the loop.
        std::vector<char> buffer(c.n + 4, '#');
        stream.ReadString(buffer.data(), c.n);
        EXPECT_STREQ(buffer.data(), c.kept.c_str()) << c.kept << " n=" << c.n;
        EXPECT_EQ(stream.GetPosition(), c.position) << c.kept << " n=" << c.n;
        EXPECT_EQ(buffer[c.n], '#') << "nothing written past the buffer";
    }
    CMemoryStream rest(Concat({Text("abcdef"), Bytes{0}}));
    char buffer[4];
    // The 'd' is lost between the two reads: it is consumed as the fourth byte but not stored, so
    // the next string starts at 'e'.
    rest.ReadString(buffer, 4);
    EXPECT_EQ(rest.ReadCString(), "ef");
}

TEST(StreamHeader, WriteHeaderBytesAndVersion) {
    CMemoryStream stream;
    stream.WriteHeader(0x4B4C4D4E, 7);
    EXPECT_EQ(stream.ToVector(), Concat({Le32(0x4B4C4D4E), Le32(7)}));
    EXPECT_EQ(stream.GetVersion(), 7);
}

// ReadHeader takes the highest version before the lowest, and both limits are inclusive: 10 and 1
// pass, 11 and 0 fail. A wrong magic stops the read after four bytes, while a rejected version has
// already been consumed, leaving the position at 8.
TEST(StreamHeader, ReadHeaderAcceptsOnlyTheMagicAndTheVersionRange) {
    constexpr uint32_t kMagic = 0x31524448;
    struct Case {
        uint32_t magic;
        int32_t version;
        bool accepted;
        size_t position;
    } cases[] = {
        {kMagic, 5, true, 8},  {kMagic, 10, true, 8},  {kMagic, 1, true, 8},      {kMagic, 11, false, 8},
        {kMagic, 0, false, 8}, {kMagic, -1, false, 8}, {kMagic + 1, 5, false, 4},
    };
    for (const Case& c : cases) {
        CMemoryStream stream(Concat({Le32(c.magic), Le32(static_cast<uint32_t>(c.version))}));
        // 42 lies outside the accepted range, so finding it afterwards shows that a rejected
        // header leaves the stream's version untouched.
        stream.SetVersion(42);
        EXPECT_EQ(stream.ReadHeader(kMagic, 10, 1), c.accepted) << c.magic << " v" << c.version;
        EXPECT_EQ(stream.GetVersion(), c.accepted ? c.version : 42) << c.magic << " v" << c.version;
        EXPECT_EQ(stream.GetPosition(), c.position);
    }
    CMemoryStream empty;
    EXPECT_FALSE(empty.ReadHeader(0x1234, 10, 0));
    EXPECT_FALSE(empty.IsOk());
}

// The prefix stores twice the length, and its low bit selects the width: clear for two bytes, set
// for four. 30000 becomes 60000, or 60 EA; 30001 becomes 60003, or 63 EA 00 00. Lengths 30000 and
// 30001 are the two sides of the switch.
TEST(SizedStream, PrefixSizeDependsOnTheLength) {
    struct Case {
        size_t n;
        Bytes prefix;
    } cases[] = {
        {0, {0, 0}},
        {1, {2, 0}},
        {30000, {0x60, 0xEA}},
        {30001, {0x63, 0xEA, 0x00, 0x00}},
        {100000, {0x41, 0x0D, 0x03, 0x00}},
    };
    for (const Case& c : cases) {
        const Bytes data = Pattern(c.n, 3);
        CMemoryStream source(data);
        CMemoryStream outer;
        // One marker byte on each side of the block puts the prefix at offset 1 and shows, when
        // 0xA5 is read back, that ReadSizedStream consumed neither too little nor too much. They
        // account for the 2 in the size check.
        outer.WriteUInt8(0x5A);
        outer.WriteSizedStream(source);
        outer.WriteUInt8(0xA5);
        ASSERT_EQ(outer.GetSize(), 2 + c.prefix.size() + c.n) << c.n;
        Bytes written = outer.ToVector();
        EXPECT_EQ(Bytes(written.begin() + 1, written.begin() + 1 + c.prefix.size()), c.prefix) << c.n;

        outer.Seek(1);
        CMemoryStream target(Text("stale"));
        outer.ReadSizedStream(target);
        EXPECT_EQ(target.ToVector(), data) << c.n;
        EXPECT_EQ(target.GetPosition(), c.n) << "the target is left at its end";
        EXPECT_EQ(outer.ReadUInt8(), 0xA5) << c.n;
        EXPECT_TRUE(outer.IsOk());
    }
}

TEST(SizedStream, TruncatedContentsClearOk) {
    // The prefix 20 has a clear low bit and so announces ten bytes, of which only three exist. The
    // target gets those three without padding, and the failure shows on the outer stream.
    CMemoryStream outer(Concat({Bytes{20, 0}, Text("abc")}));
    CMemoryStream target;
    outer.ReadSizedStream(target);
    EXPECT_EQ(target.ToVector(), Text("abc"));
    EXPECT_FALSE(outer.IsOk());

    // A huge size read from damaged data only moves what is there.
    CMemoryStream damaged(Concat({Le32(0xFFFFFFFF), Text("xyz")}));
    // All bits set selects the four-byte prefix and a length of 0x7FFFFFFF. The target still holds
    // "abc" from the call above, so the result also shows that old contents are replaced.
    damaged.ReadSizedStream(target);
    EXPECT_EQ(target.ToVector(), Text("xyz"));
    EXPECT_FALSE(damaged.IsOk());
}

TEST(BitFlags, FlagBytesStandWhereTheirFirstBitWasWritten) {
    // Ten bits with data bytes between them: bits 0..7 go to the byte at offset 0,
    // bits 8..9 to the byte placed where the ninth bit was written.
    const bool bits[10] = {true, false, true, true, false, false, true, true, true, false};
    // Each pair means "after bit i, handle this data byte". Bits 7 and 8 both carry one, so the
    // list covers the last bit of the full flag byte and the first bit of the next.
    const std::vector<std::pair<size_t, uint8_t>> dataAfterBit = {
        {0, 0x11}, {3, 0x22}, {7, 0x33}, {8, 0x44}, {9, 0x55}};
    // Runs one fixed sequence of bits and data bytes for both writing and reading. The two must
    // match step by step, since a flag byte is found only by reaching its first bit at the same
    // position where it was written.
    auto play = [&](CMemoryStream& stream, auto onBit, auto onData) {
        size_t next = 0;
        for (size_t i = 0; i < 10; ++i) {
            onBit(stream, bits[i]);
            while (next < dataAfterBit.size() && dataAfterBit[next].first == i)
                onData(stream, dataAfterBit[next++].second);
        }
    };

    CMemoryStream stream;
    play(
        stream, [](CMemoryStream& s, bool bit) { s.WriteBit(bit); },
        [](CMemoryStream& s, uint8_t value) { s.WriteUInt8(value); });
    // Bits fill a byte from the lowest upwards: bits 0, 2, 3, 6 and 7 give 1 + 4 + 8 + 64 + 128 =
    // 0xCD. The ninth bit opens the 0x01 byte, which therefore stands before 0x44.
    EXPECT_EQ(stream.ToVector(), (Bytes{0xCD, 0x11, 0x22, 0x33, 0x01, 0x44, 0x55}));

    stream.Seek(0);
    size_t bitIndex = 0;
    play(
        stream,
        [&](CMemoryStream& s, bool bit) {
            EXPECT_EQ(s.ReadBit(), bit) << "bit " << bitIndex;
            ++bitIndex;
        },
        [](CMemoryStream& s, uint8_t value) { EXPECT_EQ(s.ReadUInt8(), value); });
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    EXPECT_TRUE(stream.IsOk());
}

TEST(BitFlags, SeekAndEndBitsCloseTheOpenFlagByte) {
    CMemoryStream stream;
    stream.WriteBit(true);
    stream.EndBits();
    stream.WriteBit(true);
    stream.WriteBit(true);
    // This seek goes to the current end, yet it still closes the open flag byte. The next two
    // bits, false then true, form a new byte 0x02 instead of joining the 0x03.
    stream.Seek(stream.GetSize());
    stream.WriteBit(false);
    stream.WriteBit(true);
    EXPECT_EQ(stream.ToVector(), (Bytes{0x01, 0x03, 0x02}));
}

TEST(BitFlags, GrowingSetSizeKeepsTheFlagByte) {
    CMemoryStream stream;
    stream.WriteBit(true);
    stream.WriteBit(true);
    stream.SetSize(5000);
    // No Seek comes first: the read depends on SetSize having left the position at 0, and on the
    // two bits having survived the growth.
    EXPECT_EQ(stream.ReadUInt8(), 0x03);
}

// A difference alternates a count of equal bytes, a count of changed bytes and the new values of
// those bytes. Counts are single bytes, so longer runs are split with a zero count of the other
// kind: 600 equal bytes become 255, 0, 255, 0, 90, 0. When a change reaches the end, one zero
// equal count closes the data, as in 3, 1, 0x5A, 0.
struct DifferenceCase {
    const char* name;
    Bytes base;
    Bytes changed;
    Bytes difference; // empty: only the round trip is checked
};

// XOR with a nonzero constant guarantees that each byte in the range really differs from its old
// value. The vector is taken by value, so the caller's base stays intact; from + count must not
// exceed its size.
Bytes WithChanges(Bytes bytes, size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] ^ 0x5A);
    return bytes;
}

std::vector<DifferenceCase> DifferenceCases() {
    const Bytes zeros10(10, 0);
    const Bytes base = Pattern(2000, 9);
    Bytes allChanged(300, 0xFF);
    // The changed runs lie around the limit of a one-byte count: 600 needs three pieces, 255 fits
    // exactly and 256 spills over by one. The equal gaps vary too, from 39 bytes up to 443 between
    // offsets 1556 and 1998.
    Bytes changedRuns = WithChanges(WithChanges(WithChanges(base, 0, 1), 40, 600), 1000, 255);
    changedRuns = WithChanges(changedRuns, 1300, 256);
    changedRuns = WithChanges(changedRuns, 1999, 1);
    return {
        {"600 equal bytes", Bytes(600, 7), Bytes(600, 7), {255, 0, 255, 0, 90, 0}},
        {"first byte changed", zeros10, WithChanges(zeros10, 0, 1), {0, 1, 0x5A, 9, 0}},
        {"last byte changed", Bytes(4, 0), WithChanges(Bytes(4, 0), 3, 1), {3, 1, 0x5A, 0}},
        {"300 changed bytes", Bytes(300, 0), allChanged,
         Concat({{0, 255}, Bytes(255, 0xFF), {0, 45}, Bytes(45, 0xFF), {0}})},
        {"empty streams", {}, {}, {0, 0}},
        {"equal run of exactly 255", Bytes(256, 1), WithChanges(Bytes(256, 1), 255, 1), {255, 1, 0x5B, 0}},
        {"mixed runs longer than 255", base, changedRuns, {}},
        {"every other byte changed",
         Bytes(700, 0),
         [] {
             // Setting the odd bytes makes each run one byte long, the shortest runs possible, and
             // ends the data on a changed byte.
             Bytes b(700, 0);
             for (size_t i = 1; i < b.size(); i += 2) b[i] = 1;
             return b;
         }(),
         {}},
    };
}

TEST(StreamDifference, WritesRunsAndAppliesBackToTheChangedStream) {
    for (const DifferenceCase& c : DifferenceCases()) {
        CMemoryStream base(c.base), changed(c.changed), difference;
        difference.WriteDifference(base, changed);
        if (!c.difference.empty()) {
            EXPECT_EQ(difference.ToVector(), c.difference) << c.name;
        }

        CMemoryStream result;
        // The writer has just filled this stream, so it must be rewound before ApplyDifference
        // reads it from the current position.
        difference.Seek(0);
        result.ApplyDifference(base, difference);
        EXPECT_EQ(result.ToVector(), c.changed) << c.name;
    }
}

TEST(StreamDifference, DifferentSizesWriteNothing) {
    CMemoryStream base(Bytes(10, 0)), changed(Bytes(11, 0)), difference;
    difference.WriteDifference(base, changed);
    EXPECT_EQ(difference.GetSize(), 0u);
}

TEST(StreamDifference, TruncatedDifferenceStopsQuietly) {
    const Bytes base = Pattern(900, 4);
    const Bytes changed = WithChanges(WithChanges(base, 10, 300), 500, 20);
    CMemoryStream baseStream(base), changedStream(changed), full;
    full.WriteDifference(baseStream, changedStream);
    const Bytes difference = full.ToVector();
    // Tries each proper prefix, the empty one included, so the data ends at a count, between two
    // counts and within the changed bytes.
    for (size_t cut = 0; cut < difference.size(); ++cut) {
        CMemoryStream truncated(std::span<const uint8_t>(difference).first(cut));
        CMemoryStream result;
        result.ApplyDifference(baseStream, truncated);
        EXPECT_LE(result.GetSize(), changed.size()) << cut;
        Bytes got = result.ToVector();
        // Compares only as many bytes as the result has, so stopping early is accepted but a wrong
        // or invented byte is not.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), changed.begin()))
            << "a prefix of the result, cut " << cut;
    }
}

std::atomic<size_t> largestAllocation{0};
std::atomic<bool> recordingAllocations{false};

void RecordAllocation(const volatile void*, size_t size) {
    if (!recordingAllocations) return;
    size_t seen = largestAllocation.load();
    // A failed exchange reloads seen with the current maximum, so the loop ends either when this
    // size is stored or when another thread has recorded one at least as large.
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
}
void IgnoreFree(const volatile void*) {}

// The largest single allocation made while running the body, or 0 when it cannot be seen.
size_t LargestAllocationDuring(const std::function<void()>& body) {
    // The null test must come first, because calling the weak symbol without the sanitizer would
    // jump to address zero. Being static, the result is computed once and the hooks are not
    // installed again on later calls; the recording flag switches their effect on and off.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(RecordAllocation, IgnoreFree) != 0;
    largestAllocation = 0;
    recordingAllocations = installed;
    body();
    recordingAllocations = false;
    return largestAllocation;
}

// The three records take 11, 8 and 13 bytes, the middle one with an empty payload. file must stay
// declared before stream, because members are initialized in declaration order and stream is built
// from it.
class KeyedRecords : public testing::Test {
protected:
    KeyedRecords()
        : file(Concat({Record(1, Text("abc")), Record(2, {}), Record(3, Text("hello"))})), stream(file) {}

    Bytes file;
    CMemoryStream stream;
};

TEST_F(KeyedRecords, WriteRecordLayout) {
    CMemoryStream out, payload(Text("abc"));
    // With the payload positioned at its end, the expected "abc" shows that WriteRecord takes the
    // whole stream, not the rest of it.
    payload.Seek(3);
    out.WriteRecord(0x41424344, payload);
    EXPECT_EQ(out.ToVector(), Concat({Le32(0x41424344), Le32(11), Text("abc")}));
}

TEST_F(KeyedRecords, FindRecordReturnsThePayload) {
    struct Case {
        int32_t key;
        bool found;
        Bytes payload;
    } cases[] = {{3, true, Text("hello")}, {1, true, Text("abc")}, {2, true, {}}, {9, false, {}}};
    // Key 3 is looked up before key 1, so each search has to start from the beginning again. For
    // the missing key 9 the record must come back empty, without the "stale" text.
    for (const Case& c : cases) {
        CMemoryStream record(Text("stale"));
        stream.SetMode(0);
        EXPECT_EQ(stream.FindRecord(c.key, record), c.found) << c.key;
        EXPECT_EQ(record.ToVector(), c.payload) << c.key;
        EXPECT_EQ(record.GetPosition(), 0u);
        EXPECT_EQ(stream.GetMode(), 1);
    }
}

TEST_F(KeyedRecords, ReadRecordWalksTheRecords) {
    CMemoryStream record;
    int32_t key = 0;
    std::vector<int32_t> keys;
    while (stream.ReadRecord(key, record)) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(KeyedRecords, ReplaceRecordRewritesOrAppends) {
    CMemoryStream replacement(Text("XY"));
    CMemoryStream output;
    // The new payload is longer than the old one, so the third record moves by two bytes. Order is
    // kept, and the result goes to output; the second call below still finds the original records
    // in stream.
    stream.ReplaceRecord(2, replacement, output);
    EXPECT_EQ(output.ToVector(),
              Concat({Record(1, Text("abc")), Record(2, Text("XY")), Record(3, Text("hello"))}));

    CMemoryStream appended;
    stream.ReplaceRecord(7, replacement, appended);
    EXPECT_EQ(appended.ToVector(), Concat({file, Record(7, Text("XY"))}));
}

// A valid length is at least 8, since it includes the header; 7 would mean a payload of -1 bytes.
// Each tail with a complete key uses key 4, which the search reaches only after walking over the
// three good records.
TEST_F(KeyedRecords, DamagedLengthsAreRejected) {
    struct Case {
        const char* name;
        Bytes tail;
    } cases[] = {
        {"length 0", Concat({Le32(4), Le32(0)})},
        {"length 7", Concat({Le32(4), Le32(7), Text("abcdefgh")})},
        {"payload cut short", Concat({Le32(4), Le32(20), Text("abc")})},
        {"length near 4 GiB", Concat({Le32(4), Le32(0xFFFFFFF0), Text("abc")})},
        {"key cut short", Bytes{4, 0}},
    };
    // Under the address sanitizer the allocation hooks must see a large allocation.
    if (__sanitizer_install_malloc_and_free_hooks) {
        // Allocates 2 MiB on purpose to prove that the hooks report sizes. Otherwise the upper
        // bound checked in the loop below would hold even if nothing were being recorded.
        size_t seen = LargestAllocationDuring([] { Bytes(size_t{2} << 20).swap(*std::make_unique<Bytes>()); });
        EXPECT_GE(seen, size_t{2} << 20);
    }
    for (const Case& c : cases) {
        CMemoryStream damaged(Concat({file, c.tail}));
        CMemoryStream record;
        bool found = true;
        size_t largest = LargestAllocationDuring([&] { found = damaged.FindRecord(4, record); });
        EXPECT_FALSE(found) << c.name;
        EXPECT_EQ(record.GetSize(), 0u) << c.name;
        // The length has to be checked against the remaining bytes before a buffer is sized from
        // it: 0xFFFFFFF0 would otherwise request almost 4 GiB. Where the hooks are not available
        // the measured value is 0.
        EXPECT_LT(largest, size_t{1} << 20) << c.name;
        // Records before the damage are still found.
        EXPECT_TRUE(damaged.FindRecord(3, record)) << c.name;
        EXPECT_EQ(record.ToVector(), Text("hello"));
    }
}

} // namespace

TEST(MemoryStreamEdges, WriteAfterSeekingPastTheEndFillsTheGapWithZeros) {
    CMemoryStream stream;
    stream.WriteUInt8(0xAA);
    stream.Seek(100);
    stream.WriteUInt32(0x11223344);
    // The seek alone adds nothing; the write extends the stream to 100 + 4 bytes. Asserting here
    // stops the test before the indexing below could run past a shorter stream.
    ASSERT_EQ(stream.GetSize(), 104u);
    auto bytes = stream.Bytes();
    EXPECT_EQ(bytes[0], 0xAA);
    for (size_t i = 1; i < 100; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[100], 0x44);
}

TEST(MemoryStreamEdges, WritingBitsAfterReadingBitsOpensAFreshFlagByte) {
    CMemoryStream stream;
    stream.WriteUInt8(0x05);
    stream.Seek(0);
    EXPECT_TRUE(stream.ReadBit());
    // The flag byte 0x05 is still open for reading with one bit used. Writing must not continue in
    // it, which would turn it into 0x07, but start a new byte at offset 1.
    stream.WriteBit(true);
    stream.EndBits();
    EXPECT_EQ(stream.ToVector(), (std::vector<uint8_t>{0x05, 0x01}));
}
