/*
 * Checks how a waypoint record is laid out in a stream and how it loads again. Records go through
 * Save into a CMemoryStream, whose bytes are compared with hand-written ones, or which is rewound,
 * marked with a data version, possibly shortened, and given to Load. SampleRecord and Saved supply
 * the filled record and its bytes for the round trip and truncation tests. The failure tests
 * require both a false result and a stream that is no longer ok, with the target record unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/Stream.h"
#include "core/Waypoint.h"

namespace {

// Builds waypoints with 0, 1 and 2 items, so empty and filled item lists are both covered. The
// item bytes run 40 to 59, 80 to 99 and 100 to 119, so no two are alike and a shifted or swapped
// item shows up in a comparison. distance2 is left at its default because it is not streamed.
CWaypointRecord SampleRecord() {
    CWaypointRecord record;
    record.kind = -7;
    record.vector = {1.5f, -2.0f, 3.25f};
    record.value1 = -1;
    record.flags = 0x12;
    record.distance1 = 4.5f;
    record.value2 = 0xDEADBEEF;
    record.value3 = 9;
    record.distance3 = 0.125f;
    record.value4 = 11;
    record.value5 = 80;
    record.mode = 3;
    for (int w = 0; w < 3; ++w) {
        CWaypoint waypoint;
        waypoint.position = {float(w), float(w * 2), -float(w)};
        for (int i = 0; i < w; ++i) {
            CWaypointItem item;
            for (size_t b = 0; b < item.bytes.size(); ++b)
                item.bytes[b] = static_cast<uint8_t>(w * 40 + i * 20 + b);
            waypoint.items.push_back(item);
        }
        record.waypoints.push_back(waypoint);
    }
    return record;
}

std::vector<uint8_t> Saved(const CWaypointRecord& record) {
    CMemoryStream stream;
    record.Save(stream);
    return stream.ToVector();
}

TEST(WaypointRecordTest, Defaults) {
    CWaypointRecord record;
    EXPECT_EQ(record.kind, 3);
    EXPECT_TRUE(record.waypoints.empty());
    EXPECT_EQ(record.value1, 1);
    EXPECT_EQ(record.flags, 0u);
    EXPECT_EQ(record.distance1, 10.0f);
    EXPECT_EQ(record.distance2, -1.0f);
    EXPECT_EQ(record.value2, 0u);
    EXPECT_EQ(record.value3, 0u);
    EXPECT_EQ(record.distance3, 10.0f);
    EXPECT_EQ(record.value4, 0u);
    EXPECT_EQ(record.value5, 75);
    EXPECT_EQ(record.mode, 0);
}

TEST(WaypointRecordTest, EmptyRecordBytes) {
    CWaypointRecord record;
    record.vector = {1.0f, 0.0f, 0.0f};
    // Numbers are little-endian: 10.0f is 0x41200000 and appears as 0, 0, 0x20, 0x41. The second
    // distance has no place here, as values 2 and 3 directly follow distance 1. Moving or resizing
    // a field breaks data that is already saved.
    const std::vector<uint8_t> expected = {
        3,  0, 0,    0,                            // kind
        0,  0, 0,    0,                            // waypoint count
        0,  0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, // vector
        1,  0, 0,    0,                            // value 1
        0,  0, 0,    0,                            // flags
        0,  0, 0x20, 0x41,                         // distance 1
        0,  0, 0,    0,    0, 0, 0, 0,             // values 2, 3
        0,  0, 0x20, 0x41,                         // distance 3
        0,  0, 0,    0,                            // value 4
        75, 0, 0,    0,                            // value 5
        0,  0, 0,    0,                            // mode
    };
    EXPECT_EQ(expected.size(), 56u);
    EXPECT_EQ(Saved(record), expected);
}

TEST(WaypointRecordTest, WaypointBytes) {
    CWaypoint waypoint;
    waypoint.position = {0.0f, 2.0f, 0.0f};
    waypoint.items.resize(1);
    waypoint.items[0].bytes[0] = 0xAA;
    waypoint.items[0].bytes[19] = 0xBB;
    CMemoryStream stream;
    waypoint.Save(stream);
    std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1, 0, 0, 0, 0xAA};
    // The 17 bytes so far are the position (12), the item count (4) and the item's first byte.
    // With 18 zeros and the closing 0xBB the total is 36, so an item takes exactly 20 bytes with
    // no padding.
    expected.resize(expected.size() + 18);
    expected.push_back(0xBB);
    EXPECT_EQ(stream.ToVector(), expected);

    stream.Seek(0);
    CWaypoint loaded;
    EXPECT_TRUE(loaded.Load(stream));
    EXPECT_EQ(loaded, waypoint);
}

TEST(WaypointRecordTest, EachVersionRoundTrips) {
    const CWaypointRecord record = SampleRecord();
    struct Case {
        int32_t version;
        int32_t mode; // what the loaded record holds
    };
    // flags 0x12 name bit 1 first, so old data derives mode 1.
    const Case cases[] = {{CStream::kNewestVersion, 3}, {83, 3}, {82, 1}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        CMemoryStream stream;
        record.Save(stream);
        // The mode is the last field, so cutting 4 bytes turns the saved data into the older
        // layout. The version is set only after saving, so it affects Load alone.
        if (c.version < CWaypointRecord::kModeVersion)
            stream.SetSize(stream.GetSize() - 4); // old data has no mode
        stream.Seek(0);
        stream.SetVersion(c.version);
        CWaypointRecord loaded;
        loaded.distance2 = 99.0f;
        ASSERT_TRUE(loaded.Load(stream));
        EXPECT_TRUE(stream.IsOk());
        // Ending exactly at the end shows that Load neither skips the mode in newer data nor looks
        // for it in older data.
        EXPECT_EQ(stream.GetPosition(), stream.GetSize());
        EXPECT_EQ(loaded.distance2, 99.0f); // never streamed, keeps its in-memory value
        // Levels the one field that Load leaves alone, so the whole records can be compared below.
        loaded.distance2 = record.distance2;
        CWaypointRecord expected = record;
        expected.mode = c.mode;
        EXPECT_EQ(loaded, expected);
    }
}

TEST(WaypointRecordTest, OldDataDerivesModeFromFlags) {
    struct Case {
        uint32_t flags;
        int32_t mode;
    };
    // Bits 0, 1, 2 and 4 are tested in that order and the first one set gives mode 0, 1, 2 or 3;
    // with none of them set the mode is 2. So 3 gives 0, and 0x14 (bits 2 and 4) gives 2.
    const Case cases[] = {{0, 2}, {1, 0}, {2, 1}, {3, 0}, {4, 2}, {0x10, 3}, {0x14, 2}, {0x8, 2}, {0x20, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        CWaypointRecord record;
        record.flags = c.flags;
        record.mode = 3;
        CMemoryStream stream;
        record.Save(stream);
        stream.SetSize(stream.GetSize() - 4);
        stream.Seek(0);
        stream.SetVersion(82);
        CWaypointRecord loaded;
        ASSERT_TRUE(loaded.Load(stream));
        EXPECT_EQ(loaded.mode, c.mode);
    }
}

TEST(WaypointRecordTest, TruncatedInputFailsSoftly) {
    const std::vector<uint8_t> bytes = Saved(SampleRecord());
    CWaypointRecord untouched;
    // 42 is neither the default kind (3) nor the saved one (-7), so a Load that stored the kind
    // before failing later would be noticed.
    untouched.kind = 42;
    // Tries each cut from no bytes up to one byte short, so the input ends inside every field in
    // turn. Load has to be all or nothing.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        CMemoryStream stream(std::span(bytes.data(), length));
        CWaypointRecord loaded = untouched;
        EXPECT_FALSE(loaded.Load(stream));
        EXPECT_FALSE(stream.IsOk());
        EXPECT_EQ(loaded, untouched);
    }
}

TEST(WaypointRecordTest, ImpossibleCountsFailSoftly) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The counts are signed 32-bit numbers: four 0xFF bytes are -1, a last byte of 0x7F gives
    // 2147483647, and a lone 0x80 at the end gives the lowest negative number. The item counts
    // follow one waypoint's 12 position bytes.
    const Case cases[] = {
        {"negative waypoint count", {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"huge waypoint count", {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"huge item count",
         {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"negative item count", {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.bytes;
        bytes.resize(bytes.size() + 200); // more data follows, but far too little for the count
        CMemoryStream stream(bytes);
        CWaypointRecord loaded;
        EXPECT_FALSE(loaded.Load(stream));
        EXPECT_FALSE(stream.IsOk());
        EXPECT_EQ(loaded, CWaypointRecord());
    }
}

} // namespace
