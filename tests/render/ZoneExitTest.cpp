/*
 * Checks loading, saving and the area test of a zone exit. A record holds five words, four floats,
 * a zero-terminated name, an entrance and one more word; from version 104 on, a flag, a word and
 * an angle follow. Load goes by the version set on the stream, while Save writes the longer layout
 * whatever that version is. The last tests turn the rectangle about its centre and hold Contains
 * against known points and against GetCorners.
 */
#include "render/ZoneExit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "core/Stream.h"

namespace {

// The five words 1..5, x1 = 1.0, y1 = 2.0, x2 = 3.0, y2 = 4.0, target "Ab",
// entrance -1, word 5 = 0x01020304.
const std::vector<uint8_t> kVersion103 = {
    0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, // words 0-2
    0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,                         // words 3-4
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40,                         // x1, y1
    0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x40,                         // x2, y2
    'A',  'b',  0x00,                                                       // target
    0xFF, 0xFF, 0xFF, 0xFF,                                                 // entrance
    0x04, 0x03, 0x02, 0x01,                                                 // word 5
};

// The version-104 tail: flag 7, word 6 = 0xAABBCCDD, angle 0.5.
const std::vector<uint8_t> kTail104 = {0x07, 0xDD, 0xCC, 0xBB, 0xAA, 0x00, 0x00, 0x00, 0x3F};

// 47 bytes and a tail of 9 make 56, which a version 104 load must consume in full.
std::vector<uint8_t> Version104() {
    std::vector<uint8_t> bytes = kVersion103;
    bytes.insert(bytes.end(), kTail104.begin(), kTail104.end());
    return bytes;
}

// The version has to be set before Load, which picks its fields by it. The stream lives only in
// this function, so its state and position are copied out for the caller.
CZoneExit LoadFrom(const std::vector<uint8_t>& bytes, int32_t version, bool& ok, size_t& position) {
    CMemoryStream stream(bytes);
    stream.SetVersion(version);
    CZoneExit exit;
    exit.Load(stream);
    ok = stream.IsOk();
    position = stream.GetPosition();
    return exit;
}

void ExpectCommonFields(const CZoneExit& exit) {
    EXPECT_EQ(exit.words, (std::array<uint32_t, 5>{1, 2, 3, 4, 5}));
    EXPECT_EQ(exit.x1, 1.0f);
    EXPECT_EQ(exit.y1, 2.0f);
    EXPECT_EQ(exit.x2, 3.0f);
    EXPECT_EQ(exit.y2, 4.0f);
    EXPECT_EQ(exit.target, "Ab");
    EXPECT_EQ(exit.entrance, -1);
    // Numbers are stored low byte first: the bytes 04 03 02 01 must read as 0x01020304.
    EXPECT_EQ(exit.word5, 0x01020304u);
}

TEST(ZoneExitTest, Version103LeavesTheNewerFieldsZero) {
    bool ok = false;
    size_t position = 0;
    const CZoneExit exit = LoadFrom(kVersion103, 103, ok, position);
    EXPECT_TRUE(ok);
    // Load has to stop after byte 47; asking for the newer fields would run past the end and clear
    // the ok flag.
    EXPECT_EQ(position, kVersion103.size());
    ExpectCommonFields(exit);
    EXPECT_EQ(exit.flag, 0);
    EXPECT_EQ(exit.word6, 0u);
    EXPECT_EQ(exit.angle, 0.0f);
}

TEST(ZoneExitTest, Version104ReadsFlagWordAndAngle) {
    const std::vector<uint8_t> bytes = Version104();
    // Versions above 104 keep its layout, up to the newest one the stream knows.
    for (int32_t version : {104, 105, CStream::kNewestVersion}) {
        SCOPED_TRACE(version);
        bool ok = false;
        size_t position = 0;
        const CZoneExit exit = LoadFrom(bytes, version, ok, position);
        EXPECT_TRUE(ok);
        EXPECT_EQ(position, bytes.size());
        ExpectCommonFields(exit);
        EXPECT_EQ(exit.flag, 7);
        EXPECT_EQ(exit.word6, 0xAABBCCDDu);
        EXPECT_EQ(exit.angle, 0.5f);
    }
}

TEST(ZoneExitTest, LoadingAgainResetsTheNewerFields) {
    CZoneExit exit;
    // Values from an earlier use must not survive a version 103 record, which has no bytes for
    // these fields.
    exit.flag = 9;
    exit.word6 = 9;
    exit.angle = 1.0f;
    CMemoryStream stream(kVersion103);
    stream.SetVersion(103);
    exit.Load(stream);
    EXPECT_EQ(exit.flag, 0);
    EXPECT_EQ(exit.word6, 0u);
    EXPECT_EQ(exit.angle, 0.0f);
}

TEST(ZoneExitTest, SavingWritesTheVersion104Layout) {
    for (int32_t version : {103, 104}) {
        SCOPED_TRACE(version);
        bool ok = false;
        size_t position = 0;
        const CZoneExit exit = LoadFrom(version == 103 ? kVersion103 : Version104(), version, ok, position);
        CMemoryStream out;
        out.SetVersion(103); // the layout does not follow the stream's version
        exit.Save(out);
        std::vector<uint8_t> expected = kVersion103;
        if (version == 103) {
            // An exit loaded from version 103 has zeros in the flag (1 byte), word 6 (4) and the
            // angle (4), so nine zero bytes are written.
            expected.insert(expected.end(), 9, 0x00);
        } else {
            expected.insert(expected.end(), kTail104.begin(), kTail104.end());
        }
        EXPECT_EQ(out.ToVector(), expected);
    }
}

TEST(ZoneExitTest, SaveAndLoadRoundTrip) {
    CZoneExit exit;
    exit.words = {10, 20, 30, 40, 50};
    exit.x1 = -5.5f;
    exit.y1 = 1.25f;
    exit.x2 = 7.0f;
    exit.y2 = 9.75f;
    exit.angle = -1.5f;
    exit.target = "none";
    exit.entrance = -3;
    exit.word5 = 0xFFFFFFFFu;
    exit.flag = 255;
    exit.word6 = 12345;
    // No version is set here, so the stream's default must also bring back the flag, word 6 and
    // the angle.
    CMemoryStream stream;
    exit.Save(stream);
    // Saving leaves the position at the end, so it has to go back to the start before Load.
    stream.Seek(0);
    CZoneExit back;
    back.Load(stream);
    EXPECT_TRUE(stream.IsOk());
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    EXPECT_EQ(back.words, exit.words);
    EXPECT_EQ(back.x1, exit.x1);
    EXPECT_EQ(back.y1, exit.y1);
    EXPECT_EQ(back.x2, exit.x2);
    EXPECT_EQ(back.y2, exit.y2);
    EXPECT_EQ(back.angle, exit.angle);
    EXPECT_EQ(back.target, exit.target);
    EXPECT_EQ(back.entrance, exit.entrance);
    EXPECT_EQ(back.word5, exit.word5);
    EXPECT_EQ(back.flag, exit.flag);
    EXPECT_EQ(back.word6, exit.word6);
}

TEST(ZoneExitTest, TargetNameIsCappedAndTheRestSkipped) {
    // The lengths step across 255 and 256 and then go far beyond. A long name comes back cut to
    // kMaxTargetLength. The entrance lies right behind the name, so a Load that stopped reading at
    // the cap would take leftover letters for it.
    for (size_t length : {size_t{254}, size_t{255}, size_t{256}, size_t{1000}}) {
        SCOPED_TRACE(length);
        CZoneExit exit;
        exit.target = std::string(length, 'z');
        exit.entrance = 42;
        CMemoryStream stream;
        exit.Save(stream);
        stream.Seek(0);
        CZoneExit back;
        back.Load(stream);
        EXPECT_TRUE(stream.IsOk());
        EXPECT_EQ(back.target, std::string(std::min(length, CZoneExit::kMaxTargetLength), 'z'));
        EXPECT_EQ(back.entrance, 42); // the fields after the name are still in step
        EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    }
}

TEST(ZoneExitTest, EveryShortStreamClearsTheOkFlag) {
    const std::vector<uint8_t> bytes = Version104();
    // Cuts the 56 bytes at each length from 0 to 55, so the end falls before or inside each field
    // in turn.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        // Starts as true, so the check below can only pass if the load itself reported the
        // failure.
        bool ok = true;
        size_t position = 0;
        LoadFrom({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)}, 104, ok, position);
        EXPECT_FALSE(ok);
        // A failed read must not leave the position past the end.
        EXPECT_LE(position, length);
    }
}

TEST(ZoneExitTest, NameWithoutTerminatorClearsTheOkFlag) {
    // The 36 fixed bytes, then name characters up to the end of the stream.
    std::vector<uint8_t> bytes(kVersion103.begin(), kVersion103.begin() + 36);
    // 300 letters exceed the cap and no zero byte follows. Load meets the end of the stream and
    // clears the ok flag, yet the name keeps its first kMaxTargetLength letters.
    bytes.insert(bytes.end(), 300, 'q');
    bool ok = true;
    size_t position = 0;
    const CZoneExit exit = LoadFrom(bytes, 103, ok, position);
    EXPECT_FALSE(ok);
    EXPECT_EQ(exit.target.size(), CZoneExit::kMaxTargetLength);
}

struct SContainsCase {
    float angle;
    float px;
    float py;
    bool inside;
};

class ZoneExitContainsTest : public testing::TestWithParam<SContainsCase> {};

// The pivot is the centre (2, 1). After a quarter turn the half sides 2 and 1 change places, so
// (2, 2.9) is inside then but outside at angle 0.
TEST_P(ZoneExitContainsTest, OverTheRectangleZeroZeroToFourTwo) {
    const SContainsCase& c = GetParam();
    CZoneExit exit;
    exit.x1 = 0.0f;
    exit.y1 = 0.0f;
    exit.x2 = 4.0f;
    exit.y2 = 2.0f;
    exit.angle = c.angle;
    EXPECT_EQ(exit.Contains(c.px, c.py), c.inside) << "(" << c.px << ", " << c.py << ") at " << c.angle;
}

constexpr float kQuarter = std::numbers::pi_v<float> / 2.0f;

// Edges belong to the area, and at angle 0 a thousandth beyond them is already out. The turned
// points keep about a tenth or more from the edges, where rounding in the sine and cosine cannot
// change the answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneExitContainsTest,
    testing::Values(
        // Turned a quarter: the rectangle stands upright, x 1..3, y -1..3.
        SContainsCase{kQuarter, 2.0f, 2.9f, true}, SContainsCase{kQuarter, 3.5f, 1.0f, false},
        SContainsCase{kQuarter, 2.0f, -0.9f, true}, SContainsCase{kQuarter, 0.5f, 1.0f, false},
        SContainsCase{kQuarter, 2.0f, 3.1f, false},
        // Axis-aligned: corners and edge midpoints are inside, just beyond is not.
        SContainsCase{0.0f, 0.0f, 0.0f, true}, SContainsCase{0.0f, 4.0f, 2.0f, true},
        SContainsCase{0.0f, 0.0f, 2.0f, true}, SContainsCase{0.0f, 4.0f, 0.0f, true},
        SContainsCase{0.0f, 2.0f, 0.0f, true}, SContainsCase{0.0f, 4.0f, 1.0f, true},
        SContainsCase{0.0f, 2.0f, 2.0f, true}, SContainsCase{0.0f, 0.0f, 1.0f, true},
        SContainsCase{0.0f, 2.0f, 1.0f, true}, SContainsCase{0.0f, 2.0f, 2.9f, false},
        SContainsCase{0.0f, 4.001f, 1.0f, false}, SContainsCase{0.0f, 2.0f, -0.001f, false},
        SContainsCase{0.0f, -0.001f, 1.0f, false}, SContainsCase{0.0f, 2.0f, 2.001f, false}));

TEST(ZoneExitTest, CornersBoundTheAreaContainsTests) {
    for (float angle : {0.0f, 0.3f, kQuarter, 2.5f, -1.0f}) {
        SCOPED_TRACE(angle);
        CZoneExit exit;
        exit.x1 = 1.0f;
        exit.y1 = -2.0f;
        exit.x2 = 7.0f;
        exit.y2 = 2.0f;
        exit.angle = angle;
        std::array<CZoneExit::SPoint, 4> corners;
        exit.GetCorners(corners);
        // The middle of x 1 to 7 and y -2 to 2. The half sides 3 and 2 give a half diagonal of √(9
        // + 4) = √13, about 3.606, at whatever angle.
        const float cx = 4.0f;
        const float cy = 0.0f;
        for (const CZoneExit::SPoint& p : corners) {
            // Each corner is half the diagonal from the centre.
            EXPECT_NEAR(std::hypot(p.x - cx, p.y - cy), std::sqrt(13.0f), 1e-4f);
            // A little inside the corner is in the area, a little beyond is not.
            EXPECT_TRUE(exit.Contains(cx + (p.x - cx) * 0.99f, cy + (p.y - cy) * 0.99f));
            EXPECT_FALSE(exit.Contains(cx + (p.x - cx) * 1.01f, cy + (p.y - cy) * 1.01f));
        }
        // Neighbouring corners are the sides apart: 6, 4, 6, 4.
        const float sides[4] = {6.0f, 4.0f, 6.0f, 4.0f};
        // The corners must follow one another round the outline, the last joining the first. A
        // crossed order would show the diagonal, about 7.21, in place of a side.
        for (size_t i = 0; i < 4; ++i) {
            const CZoneExit::SPoint& a = corners[i];
            const CZoneExit::SPoint& b = corners[(i + 1) % 4];
            EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y), sides[i], 1e-4f) << i;
        }
    }
}

} // namespace
