/*
 * Tests the coding of object state into updates that carry only what changed. A slot packs one
 * block of state and keeps two images of it: image A, the baseline from a full pack, and image B,
 * the state last packed. A delta pack codes against both, so a receiver can start from the
 * creation state with one output and then follow with the other. The first tests cover single
 * slots, number formats and block lengths; the later ones run senders and receivers, ending with
 * map objects. Both sides must visit slots and fields in the same order.
 */
#include "net/DeltaCoder.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "net/GameMessage.h"
#include "objects/MapObject.h"

namespace {

// The bits and bytes of a bit stream read back in order.
struct SReadBack {
    // Bits come lowest first out of a bit byte, and a word read in between takes its own four
    // bytes, so the calls must follow the order of writing.
    CMessageStream stream;
    explicit SReadBack(const CMessageStream& bits) : stream(bits.Bytes()) {}
    bool Bit() { return stream.ReadBit(); }
    uint32_t Word() { return stream.ReadUInt32(); }
};

} // namespace

TEST(DeltaCoderTest, BlocksCodeAgainstTheImageWordByWord) {
    const std::array<uint32_t, 3> before = {1, 2, 3};
    std::array<uint32_t, 3> after = {1, 0xABCD, 3};

    CDeltaSlot slot;
    // A full pack sets both images, which gives the delta packs below something to compare with.
    slot.BeginUpdate(false);
    slot.WriteBytes(before.data(), 12);
    slot.EndUpdate();

    slot.BeginUpdate(true);
    slot.WriteBytes(before.data(), 12);
    slot.EndUpdate();
    EXPECT_EQ(slot.GetBitsB().ToVector(), std::vector<uint8_t>{1}) << "unchanged: the single bit 1";

    slot.BeginUpdate(true);
    slot.WriteBytes(after.data(), 12);
    slot.EndUpdate();
    // A changed block starts with a 0 bit; then each word has a 1 if equal, or a 0 and its new
    // value. Here that is 0, 1, 0, 0xABCD, 1. The four bits share the first byte, so the last one
    // is still read from there after the word.
    SReadBack b(slot.GetBitsB());
    EXPECT_FALSE(b.Bit());
    EXPECT_TRUE(b.Bit());
    EXPECT_FALSE(b.Bit());
    EXPECT_EQ(b.Word(), 0xABCDu);
    EXPECT_TRUE(b.Bit());
    EXPECT_EQ(slot.GetBitsB().GetSize(), 5u) << "one bit byte and the changed word";
    EXPECT_EQ(slot.GetImageA().ToVector(),
              std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(before.data()),
                                   reinterpret_cast<const uint8_t*>(before.data()) + 12))
        << "a changed pack keeps the baseline";
}

TEST(DeltaCoderTest, ShortImageTakesTheBytesAndGrowsEvenWhenKeepingTheBaseline) {
    CDeltaSlot slot;
    slot.BeginUpdate(true);
    const uint8_t two[2] = {0x34, 0x12};
    slot.WriteBytes(two, 2);
    slot.EndUpdate();
    // With empty images there is nothing to compare, so the block is a changed bit, filling one
    // byte, and then the raw bytes. Two bytes are less than a word and are not padded to four.
    EXPECT_EQ(slot.GetBitsA().ToVector(), (std::vector<uint8_t>{0, 0x34, 0x12}));
    EXPECT_EQ(slot.GetImageA().GetSize(), 2u);
    EXPECT_EQ(slot.GetImageB().GetSize(), 2u);
}

TEST(DeltaCoderTest, QuantisersRoundHalfToEvenAndWrap) {
    struct SCase {
        uint16_t (*quantise)(float);
        float value;
        uint16_t expected;
    };
    // The end values give the ranges, such as -16 to 528 for x and y, each spread over 0 to 65535.
    // Zero in x lies at 16 / 544 * 65535 = 1927.5 and goes to the even 1928. Values past the range
    // are not clamped: 600 gives 74208.75, rounded to 74209, of which the low 16 bits remain.
    const SCase cases[] = {
        {QuantisePositionXY, -16.0f, 0},
        {QuantisePositionXY, 528.0f, 65535},
        {QuantisePositionXY, 0.0f, 1928},
        {QuantisePositionZ, -32.0f, 0},
        {QuantisePositionZ, 160.0f, 65535},
        {QuantisePoint2D, -32.0f, 0},
        {QuantisePoint2D, 1056.0f, 65535},
        {QuantisePositionXY, 600.0f, 74209 - 65536},
        {QuantisePositionXY, std::numeric_limits<float>::infinity(), 0},
    };
    for (const SCase& c : cases) EXPECT_EQ(c.quantise(c.value), c.expected) << c.value;
    EXPECT_EQ(QuantiseRanged(0.5f, 0.0f, 1.0f), 32768) << "32767.5 rounds to even";
    // The tolerances are a little over half a step, the largest rounding error. For x and y a step
    // is 544 / 65535, about 0.0083, so half of it is about 0.0042.
    EXPECT_NEAR(ExpandPositionXY(QuantisePositionXY(100.3f)), 100.3f, 0.005f);
    EXPECT_NEAR(ExpandPositionZ(QuantisePositionZ(-3.7f)), -3.7f, 0.002f);
    EXPECT_NEAR(ExpandRanged(QuantiseRanged(2.5f, -10.0f, 10.0f), -10.0f, 10.0f), 2.5f, 0.0002f);
}

TEST(DeltaCoderTest, HalfFloatsKeepEightMantissaBitsAndSaturate) {
    const float justBelowTwo = std::nextafter(2.0f, 0.0f);
    // Exponent 64 with all mantissa bits set. Rounding up would carry from 0x7FFF to 0x8000, which
    // is the sign bit with a zero value, so the result has to stop at 0x7FFF.
    const float carryAtTop = std::bit_cast<float>(uint32_t{191} << 23 | 0x7FFFFF);
    const float largestFinite = std::numeric_limits<float>::max();
    struct SCase {
        float value;
        uint16_t half;
    };
    // The layout is a sign bit, seven exponent bits with a bias of 63 and eight mantissa bits: 1.5
    // has exponent 0x3F and mantissa 0x80, hence 0x3F80. Just below 2 the rounding carries into
    // the exponent and gives 0x4000. Exponent 64 is the last that fits, and NaN ends at 0x7FFF
    // like positive infinity.
    const SCase cases[] = {
        {1.0f, 0x3F00},
        {-2.0f, 0xC000},
        {0.0f, 0x0000},
        {justBelowTwo, 0x4000},
        {1.5f, 0x3F80},
        {carryAtTop, 0x7FFF},
        {-carryAtTop, 0xFFFF},
        {0x1p64f, 0x7F00},
        {0x1p65f, 0x7FFF},
        {-0x1p65f, 0xFFFF},
        {0x1.8p70f, 0x7FFF},
        {0x1p100f, 0x7FFF},
        {largestFinite, 0x7FFF},
        {-largestFinite, 0xFFFF},
        {std::numeric_limits<float>::infinity(), 0x7FFF},
        {-std::numeric_limits<float>::infinity(), 0xFFFF},
        {std::numeric_limits<float>::quiet_NaN(), 0x7FFF},
    };
    for (const SCase& c : cases) EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
    EXPECT_EQ(HalfToFloat(0x3F80), 1.5f);
    EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
    EXPECT_EQ(HalfToFloat(0), 0.0f);
}

TEST(DeltaCoderTest, UncodedFieldsAndTheirLimits) {
    CDeltaSlot writer;
    writer.BeginUpdate(false);
    writer.WriteString("abcdefg"); // fills an 8-byte buffer but one byte
    writer.WriteString("abcdefgh");
    // A marker behind the two texts: it reads back as 7 only if the reader stepped over both of
    // them, terminators included.
    writer.WriteRawBytes("\x07", 1);
    CMemoryStream block;
    block.WriteUInt32(42);
    writer.WriteBlock(block);
    writer.EndUpdate();

    CMessageStream in(writer.GetBitsA().Bytes());
    CDeltaSlot reader;
    // The reader's images are empty, which does no harm here, since these fields are stored as
    // they are and not compared with an image.
    reader.BeginRead(true, in);
    char buffer[8];
    reader.ReadStringTo(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "abcdefg");
    reader.ReadStringTo(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "") << "a longer text is dropped";
    uint8_t raw = 0;
    reader.ReadRawBytes(&raw, 1);
    EXPECT_EQ(raw, 7) << "the longer text was consumed whole";
    CMemoryStream got;
    EXPECT_TRUE(reader.ReadBlock(got));
    EXPECT_EQ(got.ReadUInt32(), 42u);
    reader.EndUpdate();
    EXPECT_TRUE(in.IsOk());
    // The reading state belongs to the class and not to one slot, so it must be cleared when the
    // update ends.
    EXPECT_FALSE(CDeltaSlot::IsReading());
}

TEST(DeltaCoderTest, ShortBlockLengthForms) {
    struct SCase {
        size_t length;
        std::vector<uint8_t> header;
    };
    // Below 128 the header is one byte holding twice the length, so its lowest bit is 0: 127 gives
    // 254. From 128 on it is four bytes, low byte first, holding twice the length plus one: 128
    // gives 257, or 0x0101.
    const SCase cases[] = {{0, {0}}, {127, {254}}, {128, {0x01, 0x01, 0, 0}}};
    for (const SCase& c : cases) {
        CMemoryStream block(std::vector<uint8_t>(c.length, 9));
        CMemoryStream out;
        WriteMessageBlock(out, block);
        std::vector<uint8_t> bytes = out.ToVector();
        ASSERT_EQ(bytes.size(), c.header.size() + c.length);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.header.size()), c.header);
        CMemoryStream in(bytes);
        CMemoryStream got;
        EXPECT_TRUE(ReadMessageBlock(in, got));
        EXPECT_EQ(got.GetSize(), c.length);
    }
}

TEST(DeltaCoderTest, ShortBlockReaderRefusesBadLengths) {
    // The value is the raw header, twice the length plus one, and body is the number of bytes that
    // really follow, so the two can be made to disagree.
    auto withLength = [](uint32_t value, size_t body) {
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                      static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        bytes.resize(4 + body, 1);
        return bytes;
    };
    // A refused length leaves the stream readable (the handler fails); only a length
    // field cut short is a short read.
    struct SCase {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
        bool streamOk;
    };
    // 100000 bytes is the largest block taken: its header is 200001, while 200003 means 100001.
    // 0x80000001 stands for 0x40000000 bytes. The header 20 means 10 bytes, of which three are
    // there. In the last row the low bit of 0x01 asks for four header bytes, but only two exist.
    const SCase cases[] = {
        {"100000 bytes", withLength(200001, 100000), true, true},
        {"100001 bytes", withLength(200003, 100001), false, true},
        {"bit 31 set", withLength(0x80000001u, 16), false, true},
        {"short body", {20, 1, 2, 3}, false, true},
        {"length field cut short", {0x01, 0x02}, false, false},
    };
    for (const SCase& c : cases) {
        CMemoryStream in(c.bytes);
        CMemoryStream got;
        EXPECT_EQ(ReadMessageBlock(in, got), c.ok) << c.what;
        EXPECT_EQ(in.IsOk(), c.streamOk) << c.what;
        if (!c.ok) {
            EXPECT_EQ(got.GetSize(), 0u) << c.what;
        }
    }
}

namespace {

// A unit-like object state of three blocks: a fixed record, a position and a half vector.
struct SState {
    std::array<uint32_t, 6> record{};
    CVector position;
    CVector direction;
};

void Encode(CReplicationState& replication, const SState& state) {
    // A null slot means that the block is not part of this pack, so the same function serves full
    // and delta packs. Each slot handed out is closed with EndUpdate.
    if (CDeltaSlot* slot = replication.SelectSlot(0)) {
        slot->WriteBytes(state.record.data(), sizeof state.record);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = replication.SelectSlot(1)) {
        slot->WritePosition(state.position);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = replication.SelectSlot(2)) {
        slot->WriteHalfVector(state.direction);
        slot->EndUpdate();
    }
}

void Decode(CReplicationState& replication, SState& state) {
    // Mirrors Encode slot by slot and field by field. For a block missing from the update the slot
    // is null, and the state keeps its old value.
    if (CDeltaSlot* slot = replication.SelectSlot(0)) {
        slot->ReadBytes(state.record.data(), sizeof state.record);
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = replication.SelectSlot(1)) {
        state.position = slot->ReadPosition();
        slot->EndUpdate();
    }
    if (CDeltaSlot* slot = replication.SelectSlot(2)) {
        state.direction = slot->ReadHalfVector();
        slot->EndUpdate();
    }
}

// A receiver: made from the creation state, then fed the updates.
struct SReceiver {
    CReplicationState replication{3};
    SState state;
    explicit SReceiver(const SState& creation) : state(creation) {
        // Packing the creation state fills the images without any traffic. The sender made the
        // same full pack, so the first update finds a matching base.
        replication.BeginPack(false);
        Encode(replication, state);
        replication.BuildUpdate();
    }
    bool Apply(const CMemoryStream& update, bool useB) {
        CMessageStream in(update.Bytes());
        replication.BeginRead(useB, in);
        Decode(replication, state);
        replication.BuildUpdate();
        // The update must be used up exactly: leftover bytes would mean that reader and writer
        // disagree on the layout even though no read ran short.
        return in.IsOk() && in.GetPosition() == in.GetSize();
    }
};

} // namespace

TEST(DeltaCoderTest, ReceiversJoiningLateEndWithTheSameImages) {
    std::mt19937 random(20);
    SState server;
    server.position = {100, 200, 5};
    server.record = {1, 2, 3, 4, 5, 6};
    CReplicationState sender(3);
    sender.BeginPack(false);
    Encode(sender, server);
    sender.BuildUpdate();
    EXPECT_EQ(sender.GetOutput1().GetSize(), 0u) << "a full pack leaves the outputs empty";
    const SState creation = server;

    SReceiver early(creation);
    std::optional<SReceiver> late;
    for (int tick = 1; tick <= 100; ++tick) {
        // Some blocks change each tick, some ticks change nothing.
        uint32_t which = random() % 8;
        if (which & 1) {
            server.record[random() % 6] = random();
            sender.MarkChanged(0);
        }
        if (which & 2) {
            server.position.x += 0.5f;
            server.position.z = static_cast<float>(random() % 100);
            sender.MarkChanged(1);
        }
        if (which & 4) {
            server.direction = {std::cos(tick * 0.1f), std::sin(tick * 0.1f), 0};
            sender.MarkChanged(2);
        }
        sender.BeginPack(true);
        Encode(sender, server);
        sender.BuildUpdate();
        ASSERT_TRUE(early.Apply(sender.GetOutput2(), true)) << tick;
        // Output 1 is coded against the creation images, so it takes the late receiver from
        // creation to tick 50 in one step. Output 2 of this tick builds on tick 49, which that
        // receiver never had; it can follow output 2 from tick 51 on.
        if (tick == 50) {
            late.emplace(creation);
            ASSERT_TRUE(late->Apply(sender.GetOutput1(), false));
        } else if (late) {
            ASSERT_TRUE(late->Apply(sender.GetOutput2(), true)) << tick;
        }
    }
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(early.replication.GetSlot(n).GetImageB().ToVector(),
                  sender.GetSlot(n).GetImageB().ToVector());
        EXPECT_EQ(late->replication.GetSlot(n).GetImageB().ToVector(),
                  sender.GetSlot(n).GetImageB().ToVector());
    }
    EXPECT_EQ(early.state.record, server.record);
    EXPECT_EQ(late->state.record, server.record);
    // Both receivers expand the same 16-bit values, so they match exactly, while the server's
    // position was never rounded and needs a tolerance.
    EXPECT_EQ(late->state.position, early.state.position);
    EXPECT_NEAR(late->state.position.x, server.position.x, 0.005f);
}

TEST(DeltaCoderTest, UnchangedBlockAgainstTheCreationStateCopiesTheCreationValues) {
    SState creation;
    creation.record = {9, 8, 7, 6, 5, 4};
    CReplicationState sender(3);
    sender.BeginPack(false);
    Encode(sender, creation);
    sender.BuildUpdate();
    sender.MarkChanged(0); // marked, but the values stay
    sender.BeginPack(true);
    Encode(sender, creation);
    sender.BuildUpdate();

    SReceiver receiver(creation);
    // Wiped so that the values can only come back from the receiver's image: an unchanged block
    // carries none of them, yet reading it must fill the record.
    receiver.state.record = {};
    ASSERT_TRUE(receiver.Apply(sender.GetOutput1(), false));
    EXPECT_EQ(receiver.state.record, creation.record);
}

TEST(DeltaCoderTest, ShortOrForgedUpdatesClearTheOkFlag) {
    SState creation;
    SReceiver receiver(creation);
    struct SCase {
        const char* what;
        std::vector<uint8_t> bytes;
        bool useB;
    };
    // The first two bytes are the mask of blocks, low byte first: 1 names slot 0 and 8 names slot
    // 3. Nothing follows the mask in the first row; in the second, a changed block has two bytes
    // where 24 are wanted.
    const SCase cases[] = {
        {"mask only", {1, 0}, true},
        {"changed word cut", {1, 0, 0x00, 1, 2}, true},
        // Unchanged against an image the receiver never had: a fresh slot.
        {"unchanged against nothing", {8, 0, 1}, true},
    };
    for (const SCase& c : cases) {
        // Four slots, because the last row names slot 3. No full pack came before, so an unchanged
        // bit has no image to copy from.
        CReplicationState fresh(4);
        CMessageStream in(c.bytes);
        fresh.BeginRead(c.useB, in);
        if (CDeltaSlot* slot = fresh.SelectSlot(0)) {
            uint8_t record[24];
            slot->ReadBytes(record, sizeof record);
            slot->EndUpdate();
        }
        if (CDeltaSlot* slot = fresh.SelectSlot(3)) {
            uint8_t word[4];
            slot->ReadBytes(word, sizeof word);
            slot->EndUpdate();
        }
        fresh.BuildUpdate();
        EXPECT_FALSE(in.IsOk()) << c.what;
    }
}

TEST(DeltaCoderTest, MapObjectPositionTravelsThroughItsStateBlock) {
    CMapObjectManager objects;
    objects.Create();
    auto* server = static_cast<CMapObject*>(objects.NewInstant(CMapObjectManager::kTree));
    auto* client = static_cast<CMapObject*>(objects.NewInstant(CMapObjectManager::kTree));
    server->SetPosition({10, 20, 1});
    client->SetPosition({10, 20, 1});
    server->PackFullState();
    client->PackFullState();

    // The mark only names the block. Its value is taken at the pack, so the position set after the
    // mark is the one that travels.
    server->MarkChanged(CMapObject::kPositionBlock);
    EXPECT_TRUE(server->GetFlags() & CMapObject::kFlagChanged);
    server->SetPosition({11.5f, 19, 2});
    server->PackChangedState();
    EXPECT_FALSE(server->GetFlags() & CMapObject::kFlagChanged);
    CMessageStream update(server->GetReplication().GetOutput2().Bytes());
    ASSERT_TRUE(client->ReadUpdate(update, true));
    EXPECT_NEAR(client->GetPosition().x, 11.5f, 0.005f);
    EXPECT_NEAR(client->GetPosition().z, 2.0f, 0.002f);

    // Three bytes are too few for the changed position, so the read must report failure.
    CMessageStream cut(std::span(server->GetReplication().GetOutput2().Bytes().data(), 3));
    EXPECT_FALSE(client->ReadUpdate(cut, true));
    objects.Destroy();
}
