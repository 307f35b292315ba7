/*
 * Checks the block format in both directions: a block is a 32-bit id, a 32-bit size that includes
 * these 8 header bytes, and a payload that may hold further blocks. For writing, WriteFile runs a
 * callback inside a root block and returns the file's bytes, which are compared with bytes put
 * together by PutU32, Block and JoinBlocks without the writer. For reading, a file is opened,
 * ReadHeader takes in the root, and a CWalker then visits the root's children. Malformed input
 * goes in through OpenBytes and has to end in a failed state with an error text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/CrtRandom.h"
#include "core/TaggedBlock.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes AsBytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Writes a file through the root block and returns its bytes.
Bytes WriteFile(const CTempDir& dir, uint32_t rootId, const std::function<void(CTaggedBlockFile&)>& body) {
    const std::string path = (dir / "blocks.mob").string();
    {
        // The inner scope destroys the file object before the bytes are read back, so nothing can
        // still sit in its write buffer.
        CTaggedBlockFile file;
        EXPECT_TRUE(file.Open(path, "w+b"));
        file.BeginBlock(rootId);
        body(file);
        file.EndBlock();
        EXPECT_FALSE(file.HasFailed()) << file.GetError();
    }
    return AsBytes(ReadFileBytes(dir / "blocks.mob"));
}

// Writes the low byte first: 20 becomes 20, 0, 0, 0.
void PutU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The size counts the header, so an empty payload gives 8 and a four-byte payload gives 12.
Bytes Block(uint32_t id, const Bytes& payload) {
    Bytes out;
    PutU32(out, id);
    PutU32(out, static_cast<uint32_t>(payload.size() + 8));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes JoinBlocks(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A walker that hands each child to a callback.
class CWalker : public CTaggedBlock {
public:
    CWalker(CTaggedBlock* parent, std::function<void(CWalker&)> handler)
        : CTaggedBlock(parent), m_handler(std::move(handler)) {}
    // The walker passes itself because it stands for the current child while the callback runs:
    // GetId and the Read methods refer to that child. The same object serves the next child
    // afterwards, so a callback must copy what it wants to keep.
    void OnBlock() override { m_handler(*this); }

private:
    std::function<void(CWalker&)> m_handler;
};

struct SRecord {
    uint8_t byteValue = 0;
    uint16_t shortValue = 0;
    int32_t intValue = 0;
    float floatValue = 0;
    CVector vector;
    CQuaternion quaternion;
    CQuaternion reordered;
    std::string text;
    std::string scrambled;
    std::vector<std::string> names;
    Bytes raw;
    // Ids in the order of the visit, including those ReadRecord has no case for.
    std::vector<uint32_t> seen;
};

// A field stores no type, so the id alone decides which Read method fits its payload.
void ReadRecord(CWalker& field, SRecord& r) {
    r.seen.push_back(field.GetId());
    switch (field.GetId()) {
    case 1:
        r.byteValue = field.ReadByte();
        break;
    case 2:
        r.shortValue = field.ReadShort();
        break;
    case 3:
        r.intValue = field.ReadInt();
        break;
    case 4:
        r.floatValue = field.ReadFloat();
        break;
    case 5:
        r.vector = field.ReadVector();
        break;
    case 6:
        r.quaternion = field.ReadQuaternion();
        break;
    case 7:
        r.reordered = field.ReadReorderedQuaternion();
        break;
    case 8:
        r.text = field.ReadString();
        break;
    case 9:
        r.scrambled = field.ReadScrambledString();
        break;
    case 10:
        field.ReadStringArray(r.names);
        break;
    case 11:
        // The field has no separate length, so what remains of its payload is the length. The
        // buffer must have that size before ReadBytes fills it.
        r.raw.resize(field.GetRemaining());
        (void)field.ReadBytes(r.raw.data(), r.raw.size()); // a short field fails the walk, which is checked
        break;
    default:
        break; // unknown: skipped by the walk
    }
}

} // namespace

// The field takes 8 + 4 = 12 bytes and the root 8 + 12 = 20. The float 1.0 is 0x3F800000, stored
// low byte first.
TEST(TaggedBlockFormat, FloatFieldBytes) {
    CTempDir dir;
    Bytes file = WriteFile(dir, 0x100, [](CTaggedBlockFile& f) { f.WriteFloatField(7, 1.0f); });
    EXPECT_EQ(file,
              JoinBlocks({Bytes{0, 1, 0, 0, 20, 0, 0, 0}, Bytes{7, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0x80, 0x3F}}));
}

TEST(TaggedBlockFormat, EmptyBlockHasSizeEight) {
    CTempDir dir;
    uint32_t parentConsumed = 0;
    Bytes file = WriteFile(dir, 9, [&](CTaggedBlockFile& f) {
        CTaggedBlock child(&f);
        // Taking the difference leaves out whatever the root had counted before the child began.
        // Ending the child must add its 8 header bytes to the parent.
        uint32_t before = f.GetConsumed();
        child.BeginBlock(0x42);
        child.EndBlock();
        parentConsumed = f.GetConsumed() - before;
    });
    EXPECT_EQ(parentConsumed, 8u);
    EXPECT_EQ(file, Block(9, Block(0x42, {})));
}

TEST(TaggedBlockFormat, ScrambledStringUsesTheRandSeed) {
    CTempDir dir;
    const uint32_t previous = GlobalCrtRandom().State();
    CrtSrand(77);
    // A separate generator with the same seed predicts the number the writer will draw, without
    // advancing the global one.
    const uint32_t seed = static_cast<uint32_t>(CCrtRandom(77).Next());
    Bytes file = WriteFile(dir, 1, [](CTaggedBlockFile& f) { f.WriteScrambledStringField(3, "Ogre"); });
    // The global generator is shared by the whole process, so its earlier state is put back for
    // other tests.
    CrtSrand(previous);

    // The published step on a 32-bit state; the key is bits 16 to 23.
    Bytes payload;
    PutU32(payload, seed);
    uint32_t state = seed;
    // The state advances before each character, so even the first one is not keyed by the bare
    // seed. The payload is 4 seed bytes plus 4 characters, with no terminator.
    for (char c : std::string("Ogre")) {
        state = state * 214013u + 2531011u;
        payload.push_back(static_cast<uint8_t>(c ^ ((state >> 16) & 0xFF)));
    }
    EXPECT_EQ(file, Block(1, Block(3, payload)));
}

TEST(TaggedBlockRead, EveryFieldFormThroughTheWalker) {
    CTempDir dir;
    // The four components differ and are exact in binary, so a swapped pair shows and plain
    // equality works.
    const CQuaternion q{0.5f, -0.5f, 0.25f, 0.75f};
    const std::vector<std::string> names = {"north", "", "gate of the old keep"};
    Bytes raw = {0, 1, 2, 250};
    WriteFile(dir, 0x31415926, [&](CTaggedBlockFile& f) {
        CTaggedBlock record(&f);
        record.BeginBlock(0xA0);
        // 200 and 0xBEEF have their top bit set, so a signed read would bring them back negative.
        record.WriteByteField(1, 200);
        record.WriteShortField(2, 0xBEEF);
        record.WriteIntField(3, -123456);
        record.WriteFloatField(4, 2.5f);
        {
            // Its inner ids 3 and 8 also occur in the record. If the walk went into this block
            // instead of over it, intValue would become 999 and the list of seen ids would grow.
            CTaggedBlock unknown(&record); // a child block nobody reads
            unknown.BeginBlock(0x99);
            unknown.WriteIntField(3, 999);
            unknown.WriteStringField(8, "hidden");
            unknown.EndBlock();
        }
        record.WriteVectorField(5, {1.0f, -2.0f, 3.5f});
        record.WriteQuaternionField(6, q);
        record.WriteReorderedQuaternionField(7, q);
        record.WriteStringField(8, "Lantern");
        record.WriteScrambledStringField(9, "secret name");
        record.WriteStringArrayField(10, names);
        record.WriteBytesField(11, raw);
        record.EndBlock();
        f.WriteIntField(12, 5); // a sibling after the record
    });

    CTaggedBlockFile file;
    ASSERT_TRUE(file.Open((dir / "blocks.mob").string(), "rb"));
    ASSERT_TRUE(file.ReadHeader());
    EXPECT_EQ(file.GetId(), 0x31415926u);
    SRecord r;
    std::vector<uint32_t> top;
    int32_t sibling = 0;
    CWalker walker(&file, [&](CWalker& block) {
        top.push_back(block.GetId());
        if (block.GetId() == 0xA0) {
            // The nested walker takes the current block as its parent and must finish before the
            // outer walk moves on to the sibling.
            CWalker fields(&block, [&](CWalker& field) { ReadRecord(field, r); });
            EXPECT_TRUE(fields.ReadBlocks());
        } else if (block.GetId() == 12) {
            sibling = block.ReadInt();
        }
    });
    EXPECT_TRUE(walker.ReadBlocks()) << file.GetError();
    EXPECT_EQ(top, (std::vector<uint32_t>{0xA0, 12}));
    EXPECT_EQ(sibling, 5);
    // Skipped blocks count as consumed too, so a complete walk ends exactly at the file size.
    EXPECT_EQ(file.GetConsumed(), file.GetSize());
    EXPECT_EQ(r.seen, (std::vector<uint32_t>{1, 2, 3, 4, 0x99, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(r.byteValue, 200);
    EXPECT_EQ(r.shortValue, 0xBEEF);
    EXPECT_EQ(r.intValue, -123456);
    EXPECT_EQ(r.floatValue, 2.5f);
    EXPECT_EQ(r.vector.x, 1.0f);
    EXPECT_EQ(r.vector.y, -2.0f);
    EXPECT_EQ(r.vector.z, 3.5f);
    for (const CQuaternion& got : {r.quaternion, r.reordered}) {
        EXPECT_EQ(got.w, q.w);
        EXPECT_EQ(got.x, q.x);
        EXPECT_EQ(got.y, q.y);
        EXPECT_EQ(got.z, q.z);
    }
    EXPECT_EQ(r.text, "Lantern");
    EXPECT_EQ(r.scrambled, "secret name");
    EXPECT_EQ(r.names, names);
    EXPECT_EQ(r.raw, raw);
    EXPECT_FALSE(file.HasFailed());
}

TEST(TaggedBlockRead, ReorderedQuaternionLayout) {
    CTempDir dir;
    Bytes file = WriteFile(dir, 1, [](CTaggedBlockFile& f) {
        f.WriteReorderedQuaternionField(2, CQuaternion{1.0f, 2.0f, 3.0f, 4.0f});
    });
    Bytes payload;
    for (float v : {2.0f, 4.0f, 1.0f, 3.0f}) { // x, z, w, y
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        PutU32(payload, bits);
    }
    EXPECT_EQ(file, Block(1, Block(2, payload)));
}

// Block 5 holds two values and only the first is read. The walk must still jump to the block's
// end: going on from the read position would take 22 as the next id and 6 as its size. Unread
// bytes in a child are no error.
TEST(TaggedBlockRead, PartlyReadChildIsSkippedToItsEnd) {
    Bytes two;
    PutU32(two, 11);
    PutU32(two, 22);
    Bytes bytes = Block(1, JoinBlocks({Block(5, two), Block(6, {7, 0, 0, 0})}));
    CTaggedBlockFile file;
    ASSERT_TRUE(file.OpenBytes(bytes));
    ASSERT_TRUE(file.ReadHeader());
    int32_t first = 0, next = 0;
    CWalker walker(&file, [&](CWalker& b) {
        if (b.GetId() == 5) first = b.ReadInt(); // the second value stays unread
        if (b.GetId() == 6) next = b.ReadInt();
    });
    EXPECT_TRUE(walker.ReadBlocks());
    EXPECT_EQ(first, 11);
    EXPECT_EQ(next, 7);
}

// Sizes are checked against the 8-byte header and the enclosing block. A child of size 4 is too
// small, and one of size 40 doesn't fit in the 12 bytes its parent has left. A root of size 15
// leaves 7 bytes, too few for another header. A string count of 0x0FFFFFFF with no data behind it
// must fail as well.
TEST(TaggedBlockMalformed, BadSizesStopTheWalkSoftly) {
    Bytes four = {1, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"child smaller than its header",
         JoinBlocks({Bytes{1, 0, 0, 0, 20, 0, 0, 0}, Bytes{2, 0, 0, 0, 4, 0, 0, 0}, Bytes{0, 0, 0, 0}})},
        {"child past its parent",
         JoinBlocks({Bytes{1, 0, 0, 0, 20, 0, 0, 0}, Bytes{2, 0, 0, 0, 40, 0, 0, 0}, four})},
        {"root past the file", JoinBlocks({Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0, 0}, Block(2, four)})},
        {"trailing bytes in the parent",
         JoinBlocks({Bytes{1, 0, 0, 0, 15, 0, 0, 0}, Bytes{9, 9, 9, 9, 9, 9, 9}})},
        {"field shorter than its value", Block(1, Block(3, {1, 2}))},
        {"string array count too large", Block(1, Block(10, {0xFF, 0xFF, 0xFF, 0x0F}))},
        {"string array element too long", Block(1, Block(10, {1, 0, 0, 0, 10, 0, 0, 0, 0x50, 0, 0, 0, 'a'}))},
        {"empty file", {}},
    };
    for (const Case& c : cases) {
        CTaggedBlockFile file;
        ASSERT_TRUE(file.OpenBytes(c.bytes)) << c.name;
        SRecord r;
        // Some inputs already fail here and others only during the walk. The checks after this
        // branch cover both ways.
        if (file.ReadHeader()) {
            CWalker walker(&file, [&](CWalker& field) { ReadRecord(field, r); });
            EXPECT_FALSE(walker.ReadBlocks()) << c.name;
        }
        EXPECT_TRUE(file.HasFailed()) << c.name;
        EXPECT_EQ(file.GetError().rfind("CTaggedBlock", 0), 0u) << c.name << ": " << file.GetError();
    }
}

TEST(TaggedBlockMalformed, MissingFileNamesThePath) {
    CTempDir dir;
    CTaggedBlockFile file;
    EXPECT_FALSE(file.Open((dir / "absent.mob").string(), "rb"));
    EXPECT_NE(file.GetError().find("absent.mob"), std::string::npos);
    EXPECT_FALSE(file.ReadHeader());
}

// Three bytes can't fill four floats. The variable starts with other values, so the test shows
// that the failed read returned w = 1 and x = 0 itself.
TEST(TaggedBlockMalformed, QuaternionFallsBackToIdentity) {
    Bytes bytes = Block(1, Block(6, {1, 2, 3}));
    CTaggedBlockFile file;
    ASSERT_TRUE(file.OpenBytes(bytes));
    ASSERT_TRUE(file.ReadHeader());
    CQuaternion q{0, 5, 5, 5};
    CWalker walker(&file, [&](CWalker& b) { q = b.ReadQuaternion(); });
    (void)walker.ReadBlocks(); // the quaternion read is checked below
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(q.x, 0.0f);
}

TEST(TaggedBlockFile, CloseReportsBytesThatNeverReachedTheDisk) {
    CTaggedBlockFile file;
    // On Linux this device opens normally but refuses writes for lack of space. Buffered output
    // may meet that error only when it is flushed, so Close has to report it.
    ASSERT_TRUE(file.Open("/dev/full", "wb"));
    file.BeginBlock(1);
    file.WriteFloatField(7, 1.0f);
    file.EndBlock();
    EXPECT_FALSE(file.Close());
}
