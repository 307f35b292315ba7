/*
 * Checks how a CLinkNetDriver cuts the byte stream of a CNetPeer into messages and how it frames
 * outgoing ones: a four-byte length, then the body. DriverFixture stands in for the network by
 * leaving bytes at the peer and pumping the driver, after which a test asks for whole messages.
 * The peer outlives a driver made on it, so bytes that do not yet form a frame can pass to a later
 * driver.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/NetDriver.h"
#include "net/NetHost.h"

namespace {

// The length is copied in the machine's own byte order. Frame({9}) gives five bytes: the number 1
// in four bytes, then 9.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes(4);
    const auto length = static_cast<uint32_t>(body.size());
    std::memcpy(bytes.data(), &length, 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

struct DriverFixture {
    DriverFixture() : peer(new CNetPeer(7)), driver(new CLinkNetDriver(peer.Get())) {}
    // Bytes arriving at the peer, then pumped into the driver.
    void Arrive(const std::vector<uint8_t>& bytes) {
        // Bytes still waiting are taken out and placed ahead of the new ones, so the stream keeps
        // its order.
        std::vector<uint8_t> waiting;
        peer->TakeIncoming(waiting);
        waiting.insert(waiting.end(), bytes.begin(), bytes.end());
        peer->PutBackIncoming(waiting);
        driver->Pump();
    }
    // Declared before driver, because driver's initializer already calls peer.Get().
    CCountedPtr<CNetPeer> peer;
    CCountedPtr<CLinkNetDriver> driver;
};

} // namespace

TEST(NetDriver, FramesSplitOverChunksAndJoinedInOne) {
    DriverFixture f;
    const std::vector<uint8_t> frame = Frame({1, 2, 3, 4, 5});
    // The nine bytes arrive as 3, 5 and 1. The first cut falls inside the length word, the second
    // just before the last body byte, which then shares a chunk with the second frame.
    f.Arrive({frame.begin(), frame.begin() + 3});
    EXPECT_FALSE(f.driver->HasMessage());
    f.Arrive({frame.begin() + 3, frame.end() - 1});
    EXPECT_FALSE(f.driver->HasMessage());
    std::vector<uint8_t> rest{frame.back()};
    const std::vector<uint8_t> second = Frame({9});
    rest.insert(rest.end(), second.begin(), second.end());
    f.Arrive(rest);
    EXPECT_EQ(f.driver->MessageCount(), 2);
    CMessageStream message;
    ASSERT_TRUE(f.driver->Receive(message));
    EXPECT_EQ(message.ToVector(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(f.driver->Receive(message));
    EXPECT_EQ(message.ToVector(), (std::vector<uint8_t>{9}));
    EXPECT_FALSE(f.driver->Receive(message));
}

TEST(NetDriver, LargestMessageIsSentAndOneMoreRefused) {
    DriverFixture f;
    CMessageStream message;
    message.Adopt(std::vector<uint8_t>(CNetDriver::kMaxFrameBody, 0x5A));
    EXPECT_TRUE(f.driver->Send(message));
    EXPECT_EQ(f.peer->GetOutgoingSize(), CNetDriver::kMaxFrameBody + 4);
    // One byte too many must be refused before anything is queued: the outgoing size below is
    // still that of the first frame.
    message.Adopt(std::vector<uint8_t>(CNetDriver::kMaxFrameBody + 1, 0x5A));
    EXPECT_FALSE(f.driver->Send(message));
    EXPECT_TRUE(f.driver->IsOpen()) << "a refused message keeps the connection";
    EXPECT_EQ(f.peer->GetOutgoingSize(), CNetDriver::kMaxFrameBody + 4);
}

TEST(NetDriver, LengthsOutsideTheRangeCloseTheDriver) {
    // 0 and 32765 must be refused as lengths, and so must two values that turn negative when read
    // as signed 32-bit numbers.
    for (uint32_t length : {0u, 32765u, 0x80000000u, 0xFFFFFFFFu}) {
        DriverFixture f;
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &length, 4);
        bytes.resize(16, 1);
        f.Arrive(bytes);
        EXPECT_FALSE(f.driver->HasMessage()) << length;
        EXPECT_FALSE(f.driver->IsOpen()) << length;
        EXPECT_EQ(f.driver->MessageCount(), 0) << length;
    }
}

TEST(NetDriver, ANewDriverContinuesWhereAClosedOneStopped) {
    DriverFixture f;
    const std::vector<uint8_t> frame = Frame({1, 2, 3});
    f.Arrive({frame.begin(), frame.begin() + 5});
    f.driver->Close();
    EXPECT_FALSE(f.driver->IsOpen());
    EXPECT_TRUE(f.driver->IsConnected());
    CCountedPtr<CLinkNetDriver> next(new CLinkNetDriver(f.peer.Get()));
    // Arrive pumps whatever driver the fixture holds, so the new one has to be in place before the
    // last two of the seven bytes come in.
    f.driver = next;
    f.Arrive({frame.begin() + 5, frame.end()});
    CMessageStream message;
    ASSERT_TRUE(next->Receive(message));
    EXPECT_EQ(message.ToVector(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(NetDriver, ConnectToPeerDropsEarlierMessages) {
    CCountedPtr<CNetPeer> peer(new CNetPeer(3));
    std::vector<uint8_t> bytes = Frame({1});
    const std::vector<uint8_t> half = Frame({2, 2});
    // Five of the second frame's six bytes: its length word and half its body. Only the whole
    // first frame counts as an earlier message.
    bytes.insert(bytes.end(), half.begin(), half.begin() + 5);
    peer->PutBackIncoming(bytes);
    CCountedPtr<CLinkNetHost> host(new CLinkNetHost);
    CNetPipe* pipe = host->ConnectToPeer(peer.Get());
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(host->GetDrivers().size(), 1u);
    EXPECT_TRUE(host->GetNewConnections().empty());
    EXPECT_FALSE(pipe->HasMessage());
    std::vector<uint8_t> tail(half.begin() + 5, half.end());
    peer->PutBackIncoming(tail);
    pipe->Pump();
    CMessageStream message;
    ASSERT_TRUE(pipe->Receive(message)) << "a frame that was not whole stays";
    EXPECT_EQ(message.ToVector(), (std::vector<uint8_t>{2, 2}));
}
