// The client link's server browser over the in-memory network under simulated time.
#include <gtest/gtest.h>

#include <memory>

#include "core/ChunkArchive.h"
#include "core/Stream.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "support/LinkNetwork.h"

namespace {

const CNetAddress kBrowserClient = CNetAddress::FromOctets(192, 168, 1, 20, 5000);

class ServerBrowserTest : public ::testing::Test {
protected:
    ServerBrowserTest() : client(new CGameClientLink(network.CreateEndpoint(kBrowserClient))) {
        // With one fixed broadcast target the requests go to known addresses; the address book
        // test empties this list.
        client->GetSocket().SetBroadcastList({CNetAddress::FromOctets(192, 168, 1, 255, 0)});
    }
    // The vector keeps the counted reference and the caller gets a plain pointer, which stays
    // valid when the vector grows because only the counted pointers move.
    CGameServerLink* AddServer(const CNetAddress& address) {
        servers.emplace_back(new CGameServerLink(2, network.CreateEndpoint(address)));
        return servers.back().Get();
    }
    void Run(float seconds, float step = 0.05f) {
        // Adding up float steps can make the loop run one pass more or less than expected, so
        // callers keep their durations well away from the limit they test.
        for (float t = 0; t < seconds; t += step) {
            network.Advance(step);
            for (auto& server : servers) server->Poll(step);
            client->Poll(step);
        }
    }
    // Answers an information request with a chosen game id.
    void InjectInfo(const CNetAddress& from, uint32_t gameId) {
        CServerInfo info;
        CMemoryByteStream stream;
        CByteCursor cursor;
        // Plays the part of a server's answer without a server, so the order of the fields written
        // here has to match what the client reads. The server info is left at its defaults.
        cursor.BeginWrite(stream, 256);
        PutCursorValue<uint8_t>(cursor, kLinkInfo);
        PutCursorValue<float>(cursor, 0);
        PutCursorValue<uint32_t>(cursor, gameId);
        info.Write(cursor);
        cursor.EndWrite();
        network.Inject(from, kBrowserClient, stream.GetData());
    }

    // Declared first and so destroyed last, after the links that hold its endpoints.
    CLinkNetwork network;
    std::vector<CCountedPtr<CGameServerLink>> servers;
    CCountedPtr<CGameClientLink> client;
};

} // namespace

TEST_F(ServerBrowserTest, ALocalServerIsListedAndLeavesTwentySecondsAfterItsLastAnswer) {
    CGameServerLink* server = AddServer(CNetAddress::FromOctets(192, 168, 1, 30, 8888));
    server->SetServerName("Keep");
    // The broadcast reaches the server only at its own address in this network.
    client->SetExtraAddress(CNetAddress::FromOctets(192, 168, 1, 30, 8888));
    client->RequestInfos();
    // A second request brings a second answer from the same server, which must still give a single
    // list entry.
    client->RequestInfos();
    Run(1);
    ASSERT_EQ(client->GetServerCount(), 1u);
    auto* info = static_cast<CServerInfo*>(client->GetServerInfo(0));
    EXPECT_EQ(info->serverName, "Keep");
    EXPECT_EQ(info->origin, CNetServerInfo::kOriginLocal);
    // 2 is the first argument AddServer passes to the server link.
    EXPECT_EQ(info->mapGroup, 2);
    EXPECT_LT(info->ping, 1.0f);
    // No request is sent after the start, so the last answer falls within the first second. The
    // entry must survive at 19 s and be gone at 21.5 s.
    Run(18);
    EXPECT_EQ(client->GetServerCount(), 1u);
    Run(2.5f);
    EXPECT_EQ(client->GetServerCount(), 0u);
}

TEST_F(ServerBrowserTest, BookEntriesStayAndUnknownAnswersAreIgnored) {
    const CNetAddress far = CNetAddress::FromOctets(80, 1, 2, 3, 8888);
    client->AddToAddressBook(far);
    ASSERT_EQ(client->GetServerCount(), 1u);
    // Both answers carry the same content and differ only in their sender: the first comes from
    // the book entry, the second from an address that was never asked.
    InjectInfo(far, kGameLinkId);
    InjectInfo(CNetAddress::FromOctets(81, 1, 2, 3, 8888), kGameLinkId);
    Run(0.5f);
    ASSERT_EQ(client->GetServerCount(), 1u);
    EXPECT_EQ(client->GetServerInfo(0)->origin, CNetServerInfo::kOriginBook);
    EXPECT_FALSE(client->GetAddressBook().entries[0].info.empty()) << "the book keeps the last answer";
    // 25 s is past the limit that removes a local server, yet the book entry stays and only its
    // ping changes, to 9.999.
    Run(25);
    ASSERT_EQ(client->GetServerCount(), 1u);
    EXPECT_FLOAT_EQ(client->GetServerInfo(0)->ping, 9.999f);
}

TEST_F(ServerBrowserTest, GameIdsDifferingInTheLowByteAreFlagged) {
    // Flipping one bit guarantees a difference whatever the id is. Bit 0 lies in the low byte, so
    // that server is listed with a mismatch; bit 8 lies above it, so the other is not listed at
    // all.
    InjectInfo(CNetAddress::FromOctets(192, 168, 1, 40, 8888), kGameLinkId ^ 0x01);
    InjectInfo(CNetAddress::FromOctets(192, 168, 1, 41, 8888), kGameLinkId ^ 0x100);
    Run(0.5f);
    ASSERT_EQ(client->GetServerCount(), 1u);
    EXPECT_EQ(client->GetServerInfo(0)->address, CNetAddress::FromOctets(192, 168, 1, 40, 8888));
    EXPECT_EQ(client->GetServerInfo(0)->versionMismatch, 1);
}

TEST_F(ServerBrowserTest, RequestsGoRoundTheBookStartingAtTheSecondEntry) {
    network.SetLogging(true);
    client->GetSocket().SetBroadcastList({});
    CNetAddressBook book;
    for (uint8_t i = 0; i < 3; ++i) book.entries.push_back({CNetAddress::FromOctets(80, 0, 0, i, 8888), {}});
    client->SetAddressBook(book);
    EXPECT_EQ(client->GetServerCount(), 3u);
    // Each call asks one book entry, and the requests go out within the call itself, since nothing
    // is polled here.
    for (int i = 0; i < 4; ++i) client->RequestInfos();
    const size_t expected[] = {1, 2, 1}; // entries 1, 2, 0, 1
    for (uint8_t i = 0; i < 3; ++i)
        EXPECT_EQ(network.SentTo(CNetAddress::FromOctets(80, 0, 0, i, 8888)).size(), expected[i]) << int(i);
}

TEST_F(ServerBrowserTest, TheAddressBookRoundTripsThroughTheChunkArchive) {
    CNetAddressBook book;
    book.masterTag = 0xC0FFEE;
    book.entries.push_back({CNetAddress::FromOctets(80, 0, 0, 1, 8888), {1, 2, 3}});
    // An entry with no stored answer and another port checks that an empty block and the port both
    // survive.
    book.entries.push_back({CNetAddress::FromOctets(80, 0, 0, 2, 7000), {}});
    CMemoryStream stream;
    {
        // The writing archive is closed and gone before the stream is rewound and opened again for
        // reading.
        CChunkArchive archive;
        archive.Open(stream, false, 1);
        book.Serialize(archive);
        archive.Close(stream);
    }
    stream.Seek(0);
    CNetAddressBook read;
    CChunkArchive archive;
    archive.Open(stream, true, 1);
    read.Serialize(archive);
    archive.Close(stream);
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.masterTag, 0xC0FFEEu);
    EXPECT_EQ(read.entries[0].address, book.entries[0].address);
    EXPECT_EQ(read.entries[0].info, book.entries[0].info);
    EXPECT_EQ(read.entries[1].address, book.entries[1].address);
    EXPECT_TRUE(read.entries[1].info.empty());
}
