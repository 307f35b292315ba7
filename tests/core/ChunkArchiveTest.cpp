/*
 * Checks an archive that stores fields as tagged, length-prefixed chunks which can nest, along
 * with a table of referenced objects. Write produces a file through the archive, while Top and
 * Join build one by hand, so the format is tested independently of the writer. A file has three
 * top-level chunks: tag 1 holds the fields, tag 0 the object table and tag 2 the object records
 * and version. On reading, Open takes in the file and its objects, and fields are then fetched by
 * tag within the current chunk. Damage never throws here: fields read as zeros and GetLastError
 * describes the problem.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ChunkArchive.h"
#include "core/Stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kNodeClass = 7101;

// A stored record that references another record of its kind.
class CNodeRecord : public CRefObject {
public:
    // Counts live instances so that a test can see when the archive creates and releases objects.
    // It is shared by the whole program, so a test that relies on it resets it first.
    static inline int s_alive = 0;
    CNodeRecord() { ++s_alive; }
    ~CNodeRecord() override { --s_alive; }

    // One method serves both directions, so tags and order can't drift apart. Only the reference
    // needs a branch, since reading returns a pointer and writing takes one. The cast holds as
    // long as tag 3 refers to an object of this class.
    void Serialize(CChunkArchive& archive) override {
        archive.Serialize(1, m_value);
        archive.SerializeStdString(2, m_name);
        if (archive.IsReading()) {
            m_next = static_cast<CNodeRecord*>(archive.ReadObjectRef(3));
        } else {
            archive.WriteObjectRef(3, m_next);
        }
    }

    int32_t m_value = 0;
    std::string m_name;
    // Holds no reference of its own: a loaded record's successor lives only as long as something
    // else, such as the archive, keeps it.
    CNodeRecord* m_next = nullptr;
};

// Deliberately has no class id, so the archive can list such an object but not create it again.
class CUnregisteredRecord : public CRefObject {};

struct SRegisterOnce {
    SRegisterOnce() {
        CChunkArchive::RegisterClass(kNodeClass, []() -> CRefObject* { return new CNodeRecord; });
    }
};
// Its constructor runs during static initialisation, so the class id is known before a test opens
// an archive.
const SRegisterOnce g_register;

// Returns the finished file: the bytes are taken after Close, because the stream is incomplete
// until then. Objects that the body references have to stay alive until this function returns.
Bytes Write(const std::function<void(CChunkArchive&)>& body, int32_t version = 3) {
    CChunkArchive archive;
    CMemoryStream stream;
    archive.Open(stream, false, version);
    body(archive);
    archive.Close(stream);
    return stream.ToVector();
}

// Builds one top-level chunk by hand.
Bytes Top(uint8_t tag, const Bytes& payload) {
    Bytes out = {tag};
    size_t n = payload.size();
    if (n < 128) {
        // Lengths below 128 take one byte holding the doubled value. Longer ones take four
        // little-endian bytes with the low bit set: 128 becomes 257, stored as 01 01 00 00.
        out.push_back(static_cast<uint8_t>(n * 2));
    } else {
        uint32_t v = static_cast<uint32_t>(n * 2 + 1);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(ChunkArchiveFormat, EmptyArchiveHasAllThreeTopChunks) {
    Bytes file = Write([](CChunkArchive&) {}, 1);
    // Field tree and object table are present but empty. The last chunk has 12 / 2 = 6 bytes: a
    // chunk with tag 2 and length 8 / 2 = 4 that holds version 1.
    EXPECT_EQ(file, (Bytes{0x01, 0x00, 0x00, 0x00, 0x02, 0x0C, 0x02, 0x08, 0x01, 0x00, 0x00, 0x00}));
}

TEST(ChunkArchiveFormat, LengthFormsAtTheBoundary) {
    struct Case {
        size_t length;
        Bytes header;
    } cases[] = {
        {0, {5, 0}}, {127, {5, 254}}, {128, {5, 0x01, 0x01, 0x00, 0x00}}, {1000, {5, 0xD1, 0x07, 0, 0}}};
    for (const Case& c : cases) {
        Bytes payload(c.length, 0xAB);
        Bytes file = Write([&](CChunkArchive& a) { a.SerializeBytes(5, payload.data(), payload.size()); });
        // The enclosing chunk counts the child's header too, so it can need the long form when the
        // child doesn't: 127 bytes plus a two-byte header make 129.
        Bytes expected = Top(1, Join({c.header, payload}));
        ASSERT_GE(file.size(), expected.size());
        // Only the start is compared, since the object table and the records follow it.
        EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(expected.size())), expected)
            << c.length;
    }
}

TEST(ChunkArchiveFormat, NestedChunksAcrossTheLengthBoundary) {
    // Children of 100 and 200 bytes inside parents on both sides of 127 bytes.
    Bytes file = Write([](CChunkArchive& a) {
        for (int depth = 0; depth < 40; ++depth) a.EnterChunk(static_cast<uint8_t>(depth));
        Bytes big(200, 'b'), small(100, 's');
        // The 200 bytes need a five-byte header and the 100 bytes a two-byte one, so the innermost
        // chunk holds 205 + 102 = 307 bytes. Each enclosing level adds five more, which makes 507
        // at the root. A parent's length is thus known only when it is left, and its header must
        // then get the right size.
        a.SerializeBytes(1, big.data(), big.size());
        a.SerializeBytes(2, small.data(), small.size());
        for (int depth = 0; depth < 40; ++depth) a.LeaveChunk();
        // Written after the last leave, so it is found again only if both sides are back at the
        // root.
        int32_t after = 77;
        a.Serialize(9, after);
    });
    CChunkArchive archive;
    CMemoryStream stream(file);
    archive.Open(stream, true, 3);
    for (int depth = 0; depth < 40; ++depth) ASSERT_TRUE(archive.EnterChunk(static_cast<uint8_t>(depth)));
    Bytes big(200), small(100);
    archive.SerializeBytes(1, big.data(), big.size());
    archive.SerializeBytes(2, small.data(), small.size());
    EXPECT_EQ(big, Bytes(200, 'b'));
    EXPECT_EQ(small, Bytes(100, 's'));
    for (int depth = 0; depth < 40; ++depth) archive.LeaveChunk();
    int32_t after = 0;
    archive.Serialize(9, after);
    EXPECT_EQ(after, 77);
    EXPECT_EQ(archive.GetLastError(), "");
}

TEST(ChunkArchiveRead, MissingFieldsReadAsZerosAndKeepTheLevel) {
    Bytes file = Write([](CChunkArchive& a) {
        a.EnterChunk(4);
        int32_t v = 5;
        a.Serialize(1, v);
        a.LeaveChunk();
    });
    CChunkArchive archive;
    CMemoryStream stream(file);
    archive.Open(stream, true, 1);
    // The version stored in the file wins over the one passed to Open.
    EXPECT_EQ(archive.GetVersion(), 3);
    // A failed enter doesn't change the level: the next call finds chunk 4 at the root without a
    // leave in between. LeaveChunk therefore belongs only to an EnterChunk that returned true.
    EXPECT_FALSE(archive.EnterChunk(8));
    ASSERT_TRUE(archive.EnterChunk(4));
    int64_t absent = -1;
    archive.Serialize(2, absent);
    EXPECT_EQ(absent, 0);
    std::string text = "x";
    archive.SerializeCString(3, text);
    EXPECT_EQ(text, "");
    int32_t v = 0;
    archive.Serialize(1, v);
    EXPECT_EQ(v, 5);
    // A chunk shorter than asked for gives its bytes, then zeros.
    int64_t wide = -1;
    // The chunk holds the four bytes 05 00 00 00 and eight are requested. The upper four must be
    // cleared, or the -1 set before would show through.
    archive.Serialize(1, wide);
    EXPECT_EQ(wide, 5);
}

TEST(ChunkArchiveRead, RepeatedTagsByIndex) {
    Bytes file = Write([](CChunkArchive& a) {
        a.EnterChunk(6);
        for (std::string s : {"one", "two", "three"}) a.SerializeCString(1, s);
        // Counting also works while writing, on the chunks stored so far at the current level.
        EXPECT_EQ(a.CountChunks(1), 3);
        a.LeaveChunk();
    });
    CChunkArchive archive;
    CMemoryStream stream(file);
    archive.Open(stream, true, 3);
    ASSERT_TRUE(archive.EnterChunk(6));
    EXPECT_EQ(archive.CountChunks(1), 3);
    std::vector<std::string> read;
    for (int i = 1; i <= 3; ++i) {
        // Picks which of several chunks with the same tag is read next; numbering starts at 1.
        archive.SetIndex(i);
        std::string s;
        archive.SerializeCString(1, s);
        read.push_back(s);
    }
    EXPECT_EQ(read, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(ChunkArchiveRead, MemoryStreamRoundTrip) {
    CMemoryStream source;
    for (uint32_t i = 0; i < 300; ++i) source.WriteUInt32(i * 3);
    Bytes file = Write([&](CChunkArchive& a) { a.SerializeMemoryStream(7, source); });
    // Storing the stream leaves it rewound, although the writes had moved its position to 1200.
    EXPECT_EQ(source.GetPosition(), 0u);
    CChunkArchive archive;
    CMemoryStream stream(file);
    archive.Open(stream, true, 3);
    CMemoryStream target;
    // The old content shows that reading replaces what the target holds instead of appending to
    // it. In the same way, a missing chunk empties its target below.
    target.WriteUInt32(99);
    archive.SerializeMemoryStream(7, target);
    EXPECT_EQ(target.ToVector(), source.ToVector());
    EXPECT_EQ(target.GetPosition(), 0u);
    CMemoryStream missing;
    missing.WriteUInt32(1);
    archive.SerializeMemoryStream(8, missing);
    EXPECT_EQ(missing.GetSize(), 0u);
}

TEST(ChunkArchiveRead, MemoryStreamShortOfItsSizeIsPaddedWithZeros) {
    struct SCase {
        const char* what;
        Bytes main;
        Bytes expected;
        bool error;
    };
    // A stored stream is a chunk with two children, its size and its data. In the first case 22 /
    // 2 = 11 bytes cover the size child (2 + 4) and the data child (2 + 3).
    const SCase cases[] = {
        // Chunk 7 { chunk 1: size 5, chunk 2: three bytes }.
        {"short data", {7, 22, 1, 8, 5, 0, 0, 0, 2, 6, 'a', 'b', 'c'}, {'a', 'b', 'c', 0, 0}, false},
        // Chunk 7 { chunk 1: size 4 } without its data chunk.
        {"no data", {7, 12, 1, 8, 4, 0, 0, 0}, {0, 0, 0, 0}, false},
        // More data than the size: the size holds.
        {"long data", {7, 22, 1, 8, 2, 0, 0, 0, 2, 6, 'a', 'b', 'c'}, {'a', 'b'}, false},
        // A size no archive can hold keeps only the bytes present.
        {"impossible size",
         {7, 22, 1, 8, 0xFF, 0xFF, 0xFF, 0x7F, 2, 6, 'a', 'b', 'c'},
         {'a', 'b', 'c'},
         true},
    };
    for (const SCase& c : cases) {
        Bytes file = Join({Top(1, c.main), Top(0, {}), Top(2, {})});
        CChunkArchive archive;
        CMemoryStream stream(file);
        archive.Open(stream, true, 3);
        CMemoryStream target;
        archive.SerializeMemoryStream(7, target);
        EXPECT_EQ(target.ToVector(), c.expected) << c.what;
        EXPECT_EQ(target.GetPosition(), 0u) << c.what;
        // Missing data is padded without an error being recorded; only a size that can't be true
        // counts as damage.
        EXPECT_EQ(archive.GetLastError() != "", c.error) << c.what;
    }
}

TEST(ChunkArchiveObjects, ReferencedTwiceStoredOnce) {
    CNodeRecord::s_alive = 0;
    Bytes file;
    {
        CNodeRecord* shared = new CNodeRecord;
        CNodeRecord* tail = new CNodeRecord;
        shared->m_value = 41;
        shared->m_name = "shared";
        shared->m_next = tail;
        tail->m_value = 42;
        tail->m_name = "tail";
        file = Write([&](CChunkArchive& a) {
            a.WriteObjectRef(1, shared);
            a.WriteObjectRef(2, shared);
            a.WriteObjectRef(3, nullptr);
        });
        // Deleted only now because the archive reaches the tail by itself through m_next, though
        // the body never mentions it. With both gone the counter is back at 0, and later counts
        // cover loaded objects alone.
        delete shared;
        delete tail;
    }
    // Table: two objects (the tail is queued behind the shared one), class ids registered.
    Bytes table = {0xBD, 0x1B, 0, 0, 1, 0, 0, 0, 0xBD, 0x1B, 0, 0, 2, 0, 0, 0};
    // References are stored as object numbers starting at 1, with 0 for null. Tags 1 and 2 both
    // hold number 1, so the shared record takes one table entry. An entry is a class id, 7101 =
    // 0x1BBD, followed by the object's number.
    Bytes mainTree = {1, 8, 1, 0, 0, 0, 2, 8, 1, 0, 0, 0, 3, 8, 0, 0, 0, 0};
    ASSERT_GE(file.size(), 2 + mainTree.size() + 2 + table.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 20), Top(1, mainTree));
    EXPECT_EQ(Bytes(file.begin() + 20, file.begin() + 38), Top(0, table));

    {
        CChunkArchive archive;
        CMemoryStream stream(file);
        archive.Open(stream, true, 3);
        // Open has already created both objects; ReadObjectRef merely looks them up.
        EXPECT_EQ(CNodeRecord::s_alive, 2);
        auto* first = static_cast<CNodeRecord*>(archive.ReadObjectRef(1));
        auto* second = static_cast<CNodeRecord*>(archive.ReadObjectRef(2));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, second);
        EXPECT_EQ(archive.ReadObjectRef(3), nullptr);
        // A missing tag reads as number 0 and so gives null, just like a stored null.
        EXPECT_EQ(archive.ReadObjectRef(4), nullptr);
        EXPECT_EQ(first->m_value, 41);
        EXPECT_EQ(first->m_name, "shared");
        ASSERT_NE(first->m_next, nullptr);
        EXPECT_EQ(first->m_next->m_name, "tail");
        EXPECT_EQ(first->m_next->m_next, nullptr);
        first->AddRef(); // kept past Close
        archive.Close(stream);
        // Close drops the archive's references: the tail is destroyed, while the first record
        // survives through the extra AddRef. Its m_next now points to a destroyed object and must
        // not be followed.
        EXPECT_EQ(CNodeRecord::s_alive, 1);
        first->Release();
    }
    EXPECT_EQ(CNodeRecord::s_alive, 0);
}

TEST(ChunkArchiveObjects, UnregisteredClassIsListedAsMinusOne) {
    CUnregisteredRecord* record = new CUnregisteredRecord;
    Bytes file = Write([&](CChunkArchive& a) { a.WriteObjectRef(1, record); });
    delete record;
    // main tree (6 bytes), then the table with class id -1.
    EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 18), (Bytes{0, 16, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}));
    CChunkArchive archive;
    CMemoryStream stream(file);
    archive.Open(stream, true, 3);
    // The reference still carries number 1, but no object can be created for class id -1, so the
    // reader gets null and has to be ready for it.
    EXPECT_EQ(archive.ReadObjectRef(1), nullptr);
}

TEST(ChunkArchiveMalformed, TruncatedChildEndsTheWalk) {
    // Root: {1: 4 bytes}, then a child claiming 100 bytes with 3 present, then {3: ...}.
    Bytes main = {1, 8, 7, 0, 0, 0, 2, 200, 'x', 'y', 'z'};
    Bytes file = Join({Top(1, main), Top(0, {}), Top(2, {})});
    CChunkArchive archive;
    CMemoryStream stream(file);
    archive.Open(stream, true, 3);
    int32_t first = 0;
    // Children in front of the damaged one remain readable, and the count below still includes
    // them.
    archive.Serialize(1, first);
    EXPECT_EQ(first, 7);
    EXPECT_FALSE(archive.EnterChunk(2));
    uint8_t buffer[3] = {1, 1, 1};
    // The buffer is cleared even though the chunk can't be used, so the caller never sees its old
    // contents.
    archive.SerializeBytes(2, buffer, 3);
    EXPECT_EQ(buffer[0] | buffer[1] | buffer[2], 0);
    EXPECT_EQ(archive.CountChunks(1), 1);
    EXPECT_NE(archive.GetLastError().find("runs past"), std::string::npos);
}

TEST(ChunkArchiveMalformed, CutHeadersAndTables) {
    // In the first case the odd byte 0x01 announces a four-byte length of which two bytes are
    // present. In the third, the table has five bytes where an entry takes eight.
    const Bytes cases[] = {
        Join({Top(1, {1, 0x01, 0x10}), Top(0, {}), Top(2, {})}),    // 4-byte length cut off
        Join({Top(1, {1}), Top(0, {}), Top(2, {})}),                // tag without a length
        Join({Top(1, {}), Top(0, {1, 0, 0, 0, 5}), Top(2, {})}),    // object table cut off
        Join({Top(1, {}), Top(0, {}), Top(2, {1, 4, 0, 6, 1, 2})}), // store record cut off
    };
    for (const Bytes& file : cases) {
        CChunkArchive archive;
        CMemoryStream stream(file);
        archive.Open(stream, true, 1);
        int32_t v = -1;
        // Starting from -1 proves that the zero comes from the archive. Close is also called after
        // the error, because a damaged file must still be closed normally.
        archive.Serialize(1, v);
        EXPECT_EQ(v, 0);
        EXPECT_NE(archive.GetLastError(), "");
        archive.Close(stream);
    }
}

TEST(ChunkArchiveMalformed, AMissingTopChunkIsTold) {
    // A writer stores all three top chunks: a file without one was cut or damaged.
    const struct {
        Bytes file;
        const char* told;
    } cases[] = {
        {Join({Top(1, {}), Top(2, {})}), "Object table missing"},
        {Join({Top(1, {}), Top(0, {})}), "Object records missing"},
        {Join({Top(0, {}), Top(2, {})}), "Data chunk missing"},
    };
    for (const auto& c : cases) {
        CChunkArchive archive;
        CMemoryStream stream(c.file);
        archive.Open(stream, true, 3);
        EXPECT_NE(archive.GetLastError().find(c.told), std::string::npos)
            << c.told << ": " << archive.GetLastError();
        archive.Close(stream);
    }
}

TEST(ChunkArchiveMalformed, OversizedTopChunksAreAbsent) {
    Bytes valid = Write([](CChunkArchive& a) {
        int32_t v = 9;
        a.Serialize(1, v);
    });
    // A first chunk over 10000000 bytes stops the walk before the real ones.
    Bytes huge = {9, 0x03, 0x2D, 0x31, 0x01};   // 10000001 * 2 + 1
    Bytes longer = {9, 0x01, 0x00, 0x10, 0x00}; // 524288 bytes claimed, far fewer present
    // Either prefix makes the reader give up before the valid chunks behind it, so their value 9
    // must not appear. The second stays below the size limit and fails only because its data isn't
    // there.
    for (const Bytes& prefix : {huge, longer}) {
        Bytes file = Join({prefix, valid});
        CChunkArchive archive;
        CMemoryStream stream(file);
        archive.Open(stream, true, 3);
        int32_t v = -1;
        archive.Serialize(1, v);
        EXPECT_EQ(v, 0);
        EXPECT_NE(archive.GetLastError(), "");
    }
    // Cross-check: the same bytes without a prefix load without an error, so the failures above
    // come from the prefix alone.
    CChunkArchive archive;
    CMemoryStream stream(valid);
    archive.Open(stream, true, 3);
    int32_t v = 0;
    archive.Serialize(1, v);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(archive.GetLastError(), "");
}

TEST(ChunkArchiveMalformed, UnbalancedLeavesStayAtTheRoot) {
    Bytes file = Write([](CChunkArchive& a) {
        // A leave at the root has no effect, so the value after it is still written at the top
        // level. The same holds for the reader below.
        a.LeaveChunk();
        int32_t v = 3;
        a.Serialize(1, v);
        a.EnterChunk(2); // never left: dropped at Close
        a.Serialize(1, v);
    });
    CChunkArchive archive;
    CMemoryStream stream(file);
    archive.Open(stream, true, 3);
    archive.LeaveChunk();
    int32_t v = 0;
    archive.Serialize(1, v);
    EXPECT_EQ(v, 3);
    // The unfinished chunk is lost together with the value inside it, so a writer has to match
    // each enter with a leave before Close.
    EXPECT_FALSE(archive.EnterChunk(2));
}
