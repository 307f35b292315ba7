/*
 * Checks the byte form of game packets with no network traffic: Encode writes a packet through a
 * cursor into a memory stream, and Decode reads bytes back into a packet and reports whether the
 * cursor held. Where the layout matters, the tests compare against bytes written out by hand.
 * Elsewhere they compare fields, or encode a second packet and compare the two byte strings. The
 * test over all registered kinds uses a link for its kind table, so making, cloning and resetting
 * packets go through the same byte comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/GamePackets.h"
#include "net/NetLink.h"

namespace {

// The result is a copy because the span owns nothing and the stream it views is local to this
// function. The write is ended before the data is taken.
std::vector<uint8_t> Encode(const CGameLinkPacket& packet) {
    CMemoryByteStream stream;
    CByteCursor cursor;
    cursor.BeginWrite(stream, 4096);
    packet.Write(cursor);
    cursor.EndWrite();
    const std::span<const uint8_t> data = stream.GetData();
    return {data.begin(), data.end()};
}

// Reads the bytes into the packet; false when the cursor failed.
bool Decode(CGameLinkPacket& packet, const std::vector<uint8_t>& bytes) {
    CByteCursor cursor;
    cursor.BeginRead(bytes);
    packet.Read(cursor);
    return !cursor.HasFailed();
}

// Text in a packet is its characters and one closing zero byte, so "Abcd" takes five bytes and an
// empty string takes one.
std::vector<uint8_t> Text(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Appends the parts in the order given, so an expected packet can be written field by field.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

} // namespace

TEST(GamePackets, JoinPacketBytesFollowTheWireOrder) {
    CJoinPacket join;
    EXPECT_EQ(join.state, CJoinPacket::kJoinNew);
    EXPECT_TRUE(join.name.empty());
    join.name = "Abcd";
    join.character = "Human Hero";
    join.state = 1;
    join.hostRequest = 1;
    // That is 5 + 11 + 4 + 1 + 4 = 25 bytes. The state is a four-byte number with its low byte
    // first, and the four 0xFF bytes are the hero key, left at its default of -1.
    const std::vector<uint8_t> expected =
        Join({Text("Abcd"), Text("Human Hero"), {0x01, 0, 0, 0}, {0x01}, {0xFF, 0xFF, 0xFF, 0xFF}});
    EXPECT_EQ(Encode(join), expected);
    CJoinPacket read;
    // Reads the handwritten bytes, not the output of Encode, so an equal mistake in writing and
    // reading cannot cancel out.
    ASSERT_TRUE(Decode(read, expected));
    EXPECT_EQ(read.name, "Abcd");
    EXPECT_EQ(read.character, "Human Hero");
    EXPECT_EQ(read.state, 1);
    EXPECT_EQ(read.hostRequest, 1);
    EXPECT_EQ(read.heroKey, -1);
}

TEST(GamePackets, EmptyStreamAndEmptyOfferEncodings) {
    CStreamPacket stream;
    // With no data, the two bytes of the size are all that is written.
    EXPECT_EQ(Encode(stream), (std::vector<uint8_t>{0, 0}));
    stream.data.Adopt({1, 2, 3});
    CStreamPacket readStream;
    // The target starts with one byte of data, so a size of zero has to clear it; an empty target
    // would pass even if the read did nothing.
    readStream.data.Adopt({9});
    ASSERT_TRUE(Decode(readStream, {0, 0}));
    EXPECT_EQ(readStream.data.GetSize(), 0u);

    CExchangeOfferPacket offer;
    offer.money = 7;
    offer.accepted = 1;
    const std::vector<uint8_t> bytes = Encode(offer);
    // Count 0, money, one accepted byte, the two versions; the two null references follow.
    const std::vector<uint8_t> expected = Join({{0, 0, 0, 0}, {7, 0, 0, 0}, {1}, {0, 0, 0, 0}, {1, 0, 0, 0}});
    // Only the first 4 + 4 + 1 + 4 + 4 = 17 bytes are compared, which leaves the form of the
    // references open.
    ASSERT_GE(bytes.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
    CExchangeOfferPacket read;
    ASSERT_TRUE(Decode(read, bytes));
    EXPECT_EQ(read.money, 7);
    EXPECT_EQ(read.accepted, 1);
    EXPECT_EQ(read.offerVersion, 1);
}

TEST(GamePackets, ServerInfoReadsBackWithItsLock) {
    CServerInfo info;
    // A new info is named "?", so reading "Keep" back later shows that the name came from the
    // bytes and not from the default.
    EXPECT_EQ(info.serverName, "?");
    EXPECT_EQ(info.mapGroup, 4);
    EXPECT_FLOAT_EQ(info.ping, 9.999f);
    info.serverName = "Keep";
    info.questTitle = "Bridge";
    info.playerCount = 3;
    info.playerLimit = 8;
    info.passwordFlag = 1;
    CServerInfo read;
    ASSERT_TRUE(Decode(read, Encode(info)));
    EXPECT_EQ(read.serverName, "Keep");
    EXPECT_EQ(read.questTitle, "Bridge");
    EXPECT_EQ(read.playerCount, 3);
    EXPECT_EQ(read.playerLimit, 8);
    EXPECT_EQ(read.passwordFlag, 1);
}

TEST(GamePackets, SlotAndFirstLogNumberStayLocal) {
    CPlayerInfoPacket info;
    info.name = "Abcd";
    // Both local fields get values other than their defaults. If either were written, the reader
    // would show 3 or 12 in place of -1 or 0.
    info.slot = 3;
    info.firstLogNumber = 12;
    info.playerNumber = 5;
    info.hostFlag = 1;
    CPlayerInfoPacket read;
    ASSERT_TRUE(Decode(read, Encode(info)));
    EXPECT_EQ(read.slot, -1);
    EXPECT_EQ(read.firstLogNumber, 0);
    EXPECT_EQ(read.playerNumber, 5);
    EXPECT_EQ(read.hostFlag, 1);
}

TEST(GamePackets, EveryKindRegisteredUnreliableAndRoundTrips) {
    CNetLink link(std::make_unique<CNetSocket>());
    RegisterGamePacketKinds(link);
    // The range has no gaps: each number from 1 to 17 must make a packet that maps back to the
    // same number.
    for (int kind = 1; kind <= 17; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(link.IsReliable(static_cast<uint8_t>(kind)));
        CCountedPtr<CGameLinkPacket> made(link.GetKinds().Make(static_cast<uint8_t>(kind)));
        ASSERT_TRUE(made);
        EXPECT_EQ(link.GetKinds().KindOf(*made.Get()), kind);
        EXPECT_EQ(made->GetVersion(), 1u);
        // Every wire field given a value the defaults do not have.
        if (auto* p = dynamic_cast<CPlayerInfoPacket*>(made.Get())) p->name = "n", p->heroKey = 4;
        if (auto* p = dynamic_cast<CLogLinePacket*>(made.Get())) p->number = 9, p->line = "l";
        if (auto* p = dynamic_cast<CZoneInfoPacket*>(made.Get())) p->zone = "z", p->title = "t";
        if (auto* p = dynamic_cast<CJoinPacket*>(made.Get())) p->character = "c", p->state = 3;
        if (auto* p = dynamic_cast<CChatPacket*>(made.Get())) p->line = "hi";
        if (auto* p = dynamic_cast<CCommandPacket*>(made.Get())) p->code = 5, p->text = "2";
        if (auto* p = dynamic_cast<CQuestOptionPacket*>(made.Get())) p->option = "q_1";
        if (auto* p = dynamic_cast<CQuestPacket*>(made.Get())) p->quest = "q";
        if (auto* p = dynamic_cast<CVariablePacket*>(made.Get()))
            p->name = "v", p->value = 1.5f, p->serial = 2;
        if (auto* p = dynamic_cast<CFileInfoPacket*>(made.Get()))
            p->chunkCount = 2, p->size = 70, p->name = "f";
        if (auto* p = dynamic_cast<CFileChunkPacket*>(made.Get())) p->index = 1, p->data[63] = 0xAB;
        if (auto* p = dynamic_cast<CPartyOrderPacket*>(made.Get())) p->code = 2, p->value = 7, p->item = "i";
        if (auto* p = dynamic_cast<CExchangeOfferPacket*>(made.Get())) p->money = 3, p->offerVersion = 4;
        if (auto* p = dynamic_cast<CStreamPacket*>(made.Get())) p->data.Adopt({1, 2, 3});
        if (auto* p = dynamic_cast<CExchangePacket*>(made.Get())) p->done = 1, p->secondOfferVersion = 6;
        // A kind that matches none of the casts above goes through the remaining checks with its
        // default values.
        const std::vector<uint8_t> bytes = Encode(*made.Get());
        CCountedPtr<CGameLinkPacket> read(link.GetKinds().Make(static_cast<uint8_t>(kind)));
        ASSERT_TRUE(Decode(*read.Get(), bytes));
        // Encoding the read packet again compares what was read without having to know the fields
        // of each kind.
        EXPECT_EQ(Encode(*read.Get()), bytes);
        CCountedPtr<CGameLinkPacket> clone(static_cast<CGameLinkPacket*>(made->Clone()));
        EXPECT_EQ(Encode(*clone.Get()), bytes);
        // The reset comes after the round trip and the clone, which need the changed values.
        // Afterwards the packet must encode like a newly made one of its kind.
        made->Reset();
        CCountedPtr<CGameLinkPacket> fresh(link.GetKinds().Make(static_cast<uint8_t>(kind)));
        EXPECT_EQ(Encode(*made.Get()), Encode(*fresh.Get()));
    }
}

TEST(GamePackets, ReadsStopAtTheDatagramsEnd) {
    struct Case {
        const char* what;
        CCountedPtr<CGameLinkPacket> packet;
        std::vector<uint8_t> bytes;
    };
    // The sizes claim more than is there: 0xFFFF is 65535 items with three bytes left, four 0xFF
    // bytes are a count of -1, and 0x10 is 16 stream bytes with two left. Each read must end with
    // a failed cursor.
    const Case cases[] = {
        {"text without its zero byte", CCountedPtr<CGameLinkPacket>(new CChatPacket), {'a', 'b'}},
        {"item count beyond the datagram",
         CCountedPtr<CGameLinkPacket>(new CExchangeOfferPacket),
         {0xFF, 0xFF, 0, 0, 1, 2, 3}},
        {"negative item count",
         CCountedPtr<CGameLinkPacket>(new CExchangeOfferPacket),
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"stream size beyond the datagram", CCountedPtr<CGameLinkPacket>(new CStreamPacket), {0x10, 0, 1, 2}},
    };
    for (const Case& c : cases) EXPECT_FALSE(Decode(*c.packet.Get(), c.bytes)) << c.what;
}
