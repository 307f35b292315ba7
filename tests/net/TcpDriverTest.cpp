// The framed message pipe over loopback TCP connections.
#include <gtest/gtest.h>

#include <string>

#include "net/TcpDriver.h"

namespace {

// The characters become the message body byte for byte, with no terminator added, so text.size()
// is the body length that Send holds against its limit.
void SetText(CMessageStream& message, const std::string& text) {
    message.Adopt(std::vector<uint8_t>(text.begin(), text.end()));
}

std::string Text(CMessageStream& message) {
    const std::vector<uint8_t> bytes = message.ToVector();
    return {bytes.begin(), bytes.end()};
}

// Polls the server until it holds `count` clients (bounded in count).
bool AcceptClients(CTcpNetDriver& server, size_t count) {
    // Polling stops once enough clients are held and after 100 polls at the latest, so a lost
    // connection fails the test instead of hanging it.
    for (int i = 0; i < 100 && server.GetClients().size() < count; ++i) server.PollServer(50);
    // Equality is asked for, so a surplus client fails as well.
    return server.GetClients().size() == count;
}

// Receives the next message, waiting for its bytes a bounded number of times.
bool ReceiveWaiting(CTcpNetDriver& driver, CMessageStream& message, CTcpNetDriver* server = nullptr) {
    for (int i = 0; i < 100; ++i) {
        if (driver.Receive(message)) return true;
        // For an accepted driver the caller passes the server, which is polled between tries.
        // Without a server the driver waits on its own connection, and a failed wait gives up at
        // once.
        if (server)
            server->PollServer(50);
        else if (!driver.WaitForInput(50))
            return false;
    }
    // Bytes may have come in during the last wait, after the last try, so one more try follows the
    // loop.
    return driver.Receive(message);
}

class TcpDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, which is read back for the client's address.
        ASSERT_TRUE(server.Listen(0));
        ASSERT_NE(server.GetListenPort(), 0);
        client.Assign(new CTcpNetDriver);
        client->Connect("127.0.0.1:" + std::to_string(server.GetListenPort()));
        // This can succeed before the server has polled, because the system completes the TCP
        // handshake for a listening socket on its own.
        ASSERT_TRUE(client->FinishConnect());
        ASSERT_TRUE(AcceptClients(server, 1));
        // Borrowed from the server's client list, so it is good only while the server keeps that
        // client.
        accepted = server.GetClients().front().Get();
    }

    CTcpNetDriver server;
    CCountedPtr<CTcpNetDriver> client;
    CTcpNetDriver* accepted = nullptr;
};

} // namespace

TEST_F(TcpDriverTest, FramedMessagesRoundTripInBothDirections) {
    EXPECT_TRUE(client->IsOpen());
    EXPECT_TRUE(client->IsConnected());
    // A short body, the largest allowed and a single byte are all sent before any is read, so the
    // receiver has to find the frame borders itself.
    const std::string texts[] = {"hello", std::string(CNetDriver::kMaxFrameBody, 'z'), "x"};
    for (const std::string& text : texts) {
        CMessageStream message;
        SetText(message, text);
        ASSERT_TRUE(client->Send(message)) << text.size();
    }
    for (const std::string& text : texts) {
        CMessageStream received;
        ASSERT_TRUE(ReceiveWaiting(*accepted, received, &server)) << text.size();
        EXPECT_EQ(Text(received), text);
    }
    CMessageStream tooLong;
    SetText(tooLong, std::string(CNetDriver::kMaxFrameBody + 1, 'y'));
    EXPECT_FALSE(client->Send(tooLong));
    EXPECT_TRUE(client->IsOpen()) << "a refused message leaves the connection up";

    CMessageStream reply;
    SetText(reply, "reply");
    ASSERT_TRUE(accepted->Send(reply));
    CMessageStream received;
    ASSERT_TRUE(ReceiveWaiting(*client.Get(), received));
    EXPECT_EQ(Text(received), "reply");
}

TEST_F(TcpDriverTest, ClonesShareTheConnectionWhichClosesWithTheLastOfThem) {
    CCountedPtr<CTcpNetDriver> clone(client->Clone());
    client->Close();
    EXPECT_FALSE(client->IsOpen());
    CMessageStream message;
    SetText(message, "from the clone");
    ASSERT_TRUE(clone->Send(message));
    CMessageStream received;
    ASSERT_TRUE(ReceiveWaiting(*accepted, received, &server));
    EXPECT_EQ(Text(received), "from the clone");

    clone->Close();
    // The client closed earlier, so the clone was the last holder. The server drops its driver
    // while polling, after which `accepted` must not be used.
    for (int i = 0; i < 100 && !server.GetClients().empty(); ++i) server.PollServer(50);
    EXPECT_TRUE(server.GetClients().empty()) << "the other side's close ends the accepted driver";
    CMessageStream late;
    SetText(late, "late");
    EXPECT_FALSE(clone->Send(late));
}

TEST(TcpDriver, ConnectingToNoListenerFailsAndCloses) {
    uint16_t port = 0;
    {
        CTcpNetDriver closed; // takes a free port, then gives it back
        ASSERT_TRUE(closed.Listen(0));
        port = closed.GetListenPort();
    }
    // The listener was destroyed with the block above, so nothing answers on this port any more.
    const std::string targets[] = {"127.0.0.1:" + std::to_string(port), ""};
    for (const std::string& target : targets) {
        CTcpNetDriver driver;
        driver.Connect(target);
        EXPECT_FALSE(driver.FinishConnect()) << target;
        EXPECT_FALSE(driver.IsOpen()) << target;
        CMessageStream message;
        SetText(message, "nobody");
        EXPECT_FALSE(driver.Send(message)) << target;
    }
}

TEST(TcpDriver, AcceptingWithNothingWaitingDoesNothing) {
    CTcpNetDriver server;
    ASSERT_TRUE(server.Listen(0));
    EXPECT_FALSE(server.AcceptNewClient());
    server.PollServer(0);
    EXPECT_TRUE(server.GetClients().empty());
}
