/*
 * Checks the socket layer against real loopback sockets: parsing and printing of addresses,
 * broadcast and local address rules, UDP datagrams and a small TCP request and answer. Sockets
 * that talk to one another here bind to port 0 and then ask the system which port it gave, so
 * fixed port numbers cannot clash. For TCP, CAnsweringListener serves one connection on a thread
 * of its own while the test's thread drives CTcpStreamClient by polling it. Waiting loops are
 * bounded, so a lost packet or a stuck exchange shows up as a failed expectation.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace {

// Takes the port in host byte order, as Port() and ntohs give it. Port 0 is used with OpenAt to
// let the system choose a free one.
CNetAddress Loopback(uint16_t port) {
    return CNetAddress::FromOctets(127, 0, 0, 1, port);
}

// Polls until the exchange settles; waits a millisecond only when a poll moved nothing,
// at most about three seconds in all.
int PollUntilSettled(CTcpStreamClient& client) {
    // The count goes up for idle polls alone, so a long answer that keeps arriving does not use up
    // the limit.
    for (int idle = 0; idle < 3000;) {
        const int before = client.GetState();
        const size_t received = client.Incoming().size();
        const int state = client.Poll();
        if (state == CTcpStreamClient::kFailed || state == CTcpStreamClient::kFinished) return state;
        // Progress is a new state or more received bytes. Comparing the state alone would count
        // the arrival of a long answer as idling.
        if (state == before && client.Incoming().size() == received) {
            ++idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Reached after 3000 idle polls. The unsettled state goes back to the caller, whose comparison
    // with kFinished or kFailed then fails.
    return client.GetState();
}

// A TCP listener on a free loopback port; answers one request and closes.
class CAnsweringListener {
public:
    // The socket already listens when the constructor ends, so a client may connect before the
    // thread of AnswerOnce reaches accept: the connection waits in the backlog.
    CAnsweringListener() {
        m_handle = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so sin_port is 0 and bind picks a free port; getsockname below reads back which
        // one.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_handle, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::listen(m_handle, 1);
        socklen_t length = sizeof local;
        getsockname(m_handle, reinterpret_cast<sockaddr*>(&local), &length);
        m_port = ntohs(local.sin_port);
    }
    // The join comes before the close because the thread still uses m_handle in accept, and
    // destroying a joinable std::thread would end the process.
    ~CAnsweringListener() {
        if (m_thread.joinable()) m_thread.join();
        ::close(m_handle);
    }
    // Starts the thread that serves one client; a client has to connect, since the later join
    // waits for accept to return. The answer is copied into the thread, so the caller's string may
    // go away. MSG_NOSIGNAL turns a send to a client that has already hung up into an error
    // instead of a SIGPIPE.
    void AnswerOnce(std::string answer) {
        m_thread = std::thread([this, answer] {
            const int connection = ::accept(m_handle, nullptr, nullptr);
            if (connection < 0) return;
            char request[4];
            size_t got = 0;
            // TCP may deliver the four bytes in pieces, so recv repeats until they are complete.
            // Reading the request before closing also matters because closing with unread input
            // can reset the connection and lose the answer.
            while (got < sizeof request) {
                const ssize_t n = ::recv(connection, request + got, sizeof request - got, 0);
                // 0 means the client closed and a negative value an error; m_request then holds
                // just the bytes that came.
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            m_request.assign(request, got);
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        });
    }
    uint16_t Port() const { return m_port; }
    // Joining first makes the thread's write to m_request complete and visible here without a
    // lock. The joinable check lets a second call, or the destructor, follow.
    std::string Request() {
        if (m_thread.joinable()) m_thread.join();
        return m_request;
    }

private:
    int m_handle = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::string m_request;
};

} // namespace

// A typed port wins over the default, both ends of the range (1 and 65535) are accepted, and
// leading zeros are allowed: "007" is 7.
TEST(NetAddress, ParsesHostAndPortForms) {
    struct SCase {
        const char* text;
        int defaultPort;
        uint8_t octets[4];
        uint16_t port;
    } cases[] = {
        {"10.0.0.5", 8888, {10, 0, 0, 5}, 8888},        {"10.0.0.5:7000", 8888, {10, 0, 0, 5}, 7000},
        {"127.0.0.1:28004", 0, {127, 0, 0, 1}, 28004},  {"10.0.0.5:1", 8888, {10, 0, 0, 5}, 1},
        {"10.0.0.5:65535", 8888, {10, 0, 0, 5}, 65535}, {"10.0.0.5:007", 8888, {10, 0, 0, 5}, 7},
    };
    for (const SCase& c : cases) {
        // Starts from another host and port, so a match with the expected address has to come from
        // Parse.
        CNetAddress address = CNetAddress::FromOctets(9, 9, 9, 9, 9);
        address.bytes[12] = 0x55;
        ASSERT_TRUE(address.Parse(c.text, c.defaultPort)) << c.text;
        EXPECT_EQ(address,
                  CNetAddress::FromOctets(c.octets[0], c.octets[1], c.octets[2], c.octets[3], c.port))
            << c.text;
        EXPECT_EQ(address.bytes[0], 2) << "family";
    }
}

// A port that is no number of 1 to 65535, or has more text after it, is refused with
// the typed port in the reason; nothing wraps or is cut off.
TEST(NetAddress, RefusesPortsOutOfRangeAndTextAfterThePort) {
    // Cut to 16 bits, 65536 would become 0 and 73424 would become 7888, a port that looks valid.
    // The last entry does not fit a 64-bit integer either.
    const char* const cases[] = {
        "127.0.0.1:",      "127.0.0.1:0",     "127.0.0.1:-5",        "127.0.0.1:65536",
        "127.0.0.1:73424", "127.0.0.1:8888x", "127.0.0.1:8888 ",     "127.0.0.1:88 88",
        "127.0.0.1:+8888", "127.0.0.1:abc",   "127.0.0.1:8888:9999", "127.0.0.1:99999999999999999999",
    };
    for (const char* text : cases) {
        CNetAddress address;
        std::string failure;
        EXPECT_FALSE(address.Parse(text, 8888, &failure)) << text << " gave " << NetAddressToText(address);
        const std::string port = std::string(text).substr(std::string(text).find(':') + 1);
        EXPECT_NE(failure.find("\"" + port + "\" is not a number from 1 to 65535"), std::string::npos)
            << text << ": " << failure;
    }
}

// The .invalid domain is reserved and does not resolve, so the lookup fails on any properly set up
// network. An empty host before the colon is refused with a reason of its own.
TEST(NetAddress, AnUnknownHostIsToldByName) {
    CNetAddress address;
    std::string failure;
    EXPECT_FALSE(address.Parse("no-such-host.invalid:8888", 8888, &failure));
    EXPECT_NE(failure.find("\"no-such-host.invalid\" is not known"), std::string::npos) << failure;
    EXPECT_FALSE(address.Parse(":8888", 8888, &failure));
    EXPECT_NE(failure.find("no host"), std::string::npos) << failure;
}

TEST(NetAddress, TextKeepsThePort) {
    EXPECT_EQ(NetAddressToText(CNetAddress::FromOctets(192, 168, 1, 20, 8888)), "192.168.1.20:8888");
    EXPECT_EQ(NetAddressToText(CNetAddress::FromOctets(255, 0, 10, 1, 0)), "255.0.10.1:0");
    EXPECT_EQ(GamePort, 8888);
}

// Classful rules: a first octet up to 126 keeps one octet, 128 to 191 two, and 192 to 223 three,
// with the rest set to 255. Loopback, 0.x and 224 come back unchanged. The port of the result is 0
// even though the host has 8888.
TEST(NetSocket, BroadcastAddressFollowsTheAddressClass) {
    struct SCase {
        uint8_t host[4];
        uint8_t broadcast[4];
    } cases[] = {
        {{10, 1, 2, 3}, {10, 255, 255, 255}},
        {{172, 16, 5, 9}, {172, 16, 255, 255}},
        {{192, 168, 1, 20}, {192, 168, 1, 255}},
        {{127, 0, 0, 1}, {127, 0, 0, 1}},
        {{0, 1, 2, 3}, {0, 1, 2, 3}},
        {{224, 1, 2, 3}, {224, 1, 2, 3}},
        {{126, 9, 9, 9}, {126, 255, 255, 255}},
        {{191, 1, 2, 3}, {191, 1, 255, 255}},
    };
    for (const SCase& c : cases) {
        const CNetAddress host = CNetAddress::FromOctets(c.host[0], c.host[1], c.host[2], c.host[3], 8888);
        EXPECT_EQ(ClassBroadcastAddress(host),
                  CNetAddress::FromOctets(c.broadcast[0], c.broadcast[1], c.broadcast[2], c.broadcast[3], 0))
            << NetAddressToText(host);
    }
}

// The socket is never opened here: these answers depend on the broadcast list, not on a handle.
// Loopback counts as local although the list does not name it.
TEST(NetSocket, LocalAddressesShareTheBroadcastNetwork) {
    CNetSocket socket;
    socket.SetBroadcastList({CNetAddress::FromOctets(192, 168, 1, 255, 0)});
    struct SCase {
        CNetAddress address;
        bool local;
    } cases[] = {
        {CNetAddress::FromOctets(192, 168, 1, 77, 8888), true},
        {CNetAddress::FromOctets(192, 168, 2, 77, 8888), false},
        {CNetAddress::FromOctets(127, 0, 0, 1, 5), true},
        {CNetAddress::FromOctets(10, 0, 0, 1, 8888), false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(socket.IsLocalAddress(c.address), c.local) << NetAddressToText(c.address);

    socket.SetBroadcastList({CNetAddress::FromOctets(255, 255, 255, 255, 0)});
    EXPECT_TRUE(socket.IsLocalAddress(CNetAddress::FromOctets(8, 8, 8, 8, 53)));
    socket.SetBroadcastList({});
    EXPECT_FALSE(socket.IsLocalAddress(CNetAddress::FromOctets(192, 168, 1, 77, 0)));

    socket.SetBroadcastList({CNetAddress::FromOctets(10, 255, 255, 255, 0)});
    CNetAddress broadcast;
    // The index selects an entry of the list and the port argument replaces the stored 0. Index 1
    // is past the single entry and gives false.
    ASSERT_TRUE(socket.GetBroadcastAddress(0, 8888, broadcast));
    EXPECT_EQ(broadcast, CNetAddress::FromOctets(10, 255, 255, 255, 8888));
    EXPECT_FALSE(socket.GetBroadcastAddress(1, 8888, broadcast));
}

TEST(NetSocket, LoopbackDatagramsArriveWithTheirSender) {
    CNetSocket receiver, sender;
    ASSERT_TRUE(receiver.OpenAt(Loopback(0)));
    ASSERT_TRUE(sender.OpenAt(Loopback(0)));
    const CNetAddress to = receiver.GetLocalAddress();
    ASSERT_NE(to.Port(), 0);

    CNetAddress from;
    std::vector<uint8_t> datagram;
    // Receiving does not block: with nothing queued it returns false, which the loop below relies
    // on.
    EXPECT_FALSE(receiver.ReceiveFrom(from, datagram)) << "nothing waits yet";

    const std::vector<uint8_t> payload{1, 2, 3, 4, 5};
    ASSERT_TRUE(sender.SendTo(to, payload));
    ASSERT_TRUE(sender.SendTo(to, {}));
    std::vector<std::vector<uint8_t>> received;
    // Up to 2000 tries with a millisecond's sleep after an empty one. An empty datagram must
    // return true, or the count would never reach 2.
    for (int i = 0; i < 2000 && received.size() < 2; ++i) {
        if (receiver.ReceiveFrom(from, datagram)) {
            EXPECT_EQ(from, sender.GetLocalAddress());
            received.push_back(datagram);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], payload);
    EXPECT_TRUE(received[1].empty()) << "a zero-length datagram is received as an empty one";
}

// An open that fails must leave the socket closed, refuse sends and keep a reason naming the port
// and the system's error. Once the holder closes, the same object can open that port.
TEST(NetSocket, OpenFailsOnAPortAnotherSocketHolds) {
    CNetSocket holder;
    ASSERT_TRUE(holder.Open(-1)) << "no bind needed";
    ASSERT_TRUE(holder.OpenAt(CNetAddress::FromOctets(0, 0, 0, 0, 0)));
    const int port = holder.GetLocalAddress().Port();
    CNetSocket second;
    EXPECT_FALSE(second.Open(port));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_FALSE(second.SendTo(Loopback(static_cast<uint16_t>(port)), std::vector<uint8_t>{1}));
    EXPECT_EQ(second.GetOpenFailure(),
              "UDP port " + std::to_string(port) + " could not be opened: " + std::strerror(EADDRINUSE));
    holder.Close();
    EXPECT_TRUE(second.Open(port));
    EXPECT_EQ(second.GetOpenFailure(), "") << "a later success forgets the failure";

    // The game port itself: held either by this test or by another process.
    CNetSocket game;
    // Either this open gets the game port or something else already has it; both ways the next
    // open must fail.
    const bool held = game.Open(GamePort);
    CNetSocket another;
    EXPECT_FALSE(another.Open(GamePort)) << (held ? "held by this test" : "held elsewhere");
}

// An empty answer is still a finished exchange, while one byte more than kMaxAnswer is a failure.
TEST(TcpStreamClient, FinishesWhenTheServerAnswersAndCloses) {
    struct SCase {
        std::string answer;
        int state;
    } cases[] = {
        {"answer bytes", CTcpStreamClient::kFinished},
        {"", CTcpStreamClient::kFinished},
        {std::string(CTcpStreamClient::kMaxAnswer + 1, 'x'), CTcpStreamClient::kFailed},
    };
    for (const SCase& c : cases) {
        // Declared before the client and so destroyed after it: the join in its destructor runs
        // when the client is already gone.
        CAnsweringListener listener;
        listener.AnswerOnce(c.answer);
        CTcpStreamClient client(Loopback(listener.Port()));
        EXPECT_EQ(client.GetState(), CTcpStreamClient::kConnecting);
        // Filled before the first poll, with exactly the four bytes the listener waits for.
        client.Outgoing() = {'R', 'E', 'Q', '!'};
        EXPECT_EQ(PollUntilSettled(client), c.state) << c.answer.size();
        if (c.state == CTcpStreamClient::kFinished) {
            EXPECT_EQ(std::string(client.Incoming().begin(), client.Incoming().end()), c.answer);
            EXPECT_EQ(listener.Request(), "REQ!");
        }
        EXPECT_EQ(client.Poll(), c.state) << "a settled exchange stays settled";
    }
}

TEST(TcpStreamClient, FailsAgainstAClosedPort) {
    uint16_t port = 0;
    {
        // Without AnswerOnce there is no thread to join, so the destructor just closes the socket
        // and later connections to the port are refused.
        CAnsweringListener closed; // takes a free port, then gives it back
        port = closed.Port();
    }
    CTcpStreamClient client(Loopback(port));
    EXPECT_EQ(PollUntilSettled(client), CTcpStreamClient::kFailed);
}
