// The handshake over real UDP sockets on ephemeral loopback ports. Link time is
// simulated (each poll passes a fixed step); loopback datagrams are readable as soon
// as they are sent, so no test waits for real time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/CrtRandom.h"
#include "platform/Clock.h"
#include "support/LinkTestObjects.h"
#include "support/TestText.h"

namespace {

// Server and client links talk to each other and move only when a test polls them, so each outcome
// is reached after a bounded number of steps. A test starts a connect, steps the pair until a
// state or peer appears, then checks link state, accept records and captured diagnostics. Where
// the exact bytes matter, a bare socket stands in for the client or the server. The time passed to
// the links is this step, so 100 steps make one simulated second.
constexpr float kLoopbackStep = 0.01f;

// A server link and a client link, each on its own loopback socket.
struct SLoopbackPair {
    SLoopbackPair() {
        auto serverSocket = LoopbackSocket();
        // The address must be read before the socket is moved into the link, as the local pointer
        // is null afterwards.
        serverAddress = serverSocket->GetLocalAddress();
        auto clientSocket = LoopbackSocket();
        clientAddress = clientSocket->GetLocalAddress();
        server.Assign(new CTestServerLink(std::move(serverSocket)));
        client.Assign(new CNetClientLink(std::move(clientSocket)));
    }
    // The server polls first: its answer can be read by the client in the same step, while what
    // the client sends waits for the next step.
    void Step() {
        if (server) server->Poll(kLoopbackStep);
        if (client) client->Poll(kLoopbackStep);
    }
    // The condition is tested before the first step and once more after the last, so it must still
    // hold when called a second time. The default of 500 steps allows 5 simulated seconds.
    template <class Condition> bool RunUntil(Condition condition, int steps = 500) {
        for (int i = 0; i < steps && !condition(); ++i) Step();
        return condition();
    }

    // Declared first and so destroyed last: the capture outlives both links, including what they
    // report while closing.
    CDiagnosticLines diagnostics;
    CNetAddress serverAddress, clientAddress;
    CCountedPtr<CTestServerLink> server;
    CCountedPtr<CNetClientLink> client;
};

// Builds a 14-byte login: the kind, three little-endian numbers at offsets 1, 5 and 9, then one
// byte of login data. A rate of 99999 (0x1869F) goes out as 9F 86 01 00.
std::vector<uint8_t> Login(uint32_t gameId, uint32_t linkId, uint32_t rate) {
    std::vector<uint8_t> bytes{kLinkLogin};
    for (uint32_t value : {gameId, linkId, rate})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    bytes.push_back('p');
    return bytes;
}

// Reads a little-endian number without a bounds check, so callers assert the datagram size first.
// Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of an int.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

} // namespace

TEST(LinkLoopback, LoginAcceptUpdateAndDisconnect) {
    SLoopbackPair pair;
    const std::string server = NetAddressToText(pair.serverAddress);
    const std::string client = NetAddressToText(pair.clientAddress);
    pair.client->Connect(pair.serverAddress, std::vector<uint8_t>{'s', 'e', 'c', 'r', 'e', 't'});
    ASSERT_TRUE(pair.RunUntil([&] { return pair.client->GetState() == CNetClientLink::kActive; }));
    EXPECT_TRUE(pair.diagnostics.Has("Accepting client from " + client + "\n"));
    EXPECT_TRUE(pair.diagnostics.Has("Start connection\n"));
    // The wait ended right after a client poll, so the server has not yet read an update and the
    // record is still pending.
    ASSERT_EQ(pair.server->GetAcceptRecords().size(), 1u);
    EXPECT_EQ(pair.server->GetAcceptRecords()[0].linkId, pair.client->GetLinkId());

    // The client's first update is what makes its peer on the server.
    ASSERT_TRUE(pair.RunUntil([&] { return !pair.server->GetPeers().empty(); }));
    EXPECT_TRUE(pair.server->GetAcceptRecords().empty());
    EXPECT_TRUE(pair.diagnostics.Has("ADD client " + client + "\n"));
    for (const std::string& line : pair.diagnostics.lines)
        EXPECT_EQ(line.find("secret"), std::string::npos) << "login data never reaches the diagnostics";

    // Taken only after the wait for the server's peer, since front() needs a list that is not
    // empty.
    CNetPeer* serverPeer = pair.server->GetPeers().front().Get();
    CNetPeer* clientPeer = pair.client->GetPeers().front().Get();
    serverPeer->AppendOutgoing(std::vector<uint8_t>{'d', 'o', 'w', 'n'});
    clientPeer->AppendOutgoing(std::vector<uint8_t>{'u', 'p'});
    std::vector<uint8_t> down, up;
    ASSERT_TRUE(pair.RunUntil([&] {
        clientPeer->TakeIncoming(down);
        serverPeer->TakeIncoming(up);
        return down.size() == 4 && up.size() == 2;
    }));

    // A destroyed client link says goodbye; the server removes the peer at its next poll.
    pair.client.Release();
    pair.server->Poll(kLoopbackStep);
    EXPECT_TRUE(pair.server->GetPeers().empty());
    EXPECT_EQ(pair.server->disconnected, 1);
    EXPECT_TRUE(pair.diagnostics.Has("REMOVE client " + client + "\n"));
}

TEST(LinkLoopback, DestroyingTheServerEndsTheClientsSession) {
    SLoopbackPair pair;
    pair.client->Connect(pair.serverAddress, {});
    // Waits for the server's peer, not just for an active client, so that the server has a session
    // to end when it is released.
    ASSERT_TRUE(pair.RunUntil([&] { return !pair.server->GetPeers().empty(); }));
    pair.server.Release();
    pair.client->Poll(kLoopbackStep);
    EXPECT_EQ(pair.client->GetState(), CNetClientLink::kIdle);
    EXPECT_TRUE(pair.diagnostics.Has("CONNECTION LOST server link is lost, entering idle\n"));
}

TEST(LinkLoopback, RejectionKeepsItsReasonUntilTheNextConnect) {
    SLoopbackPair pair;
    pair.server->refuseWith = 3;
    pair.client->Connect(pair.serverAddress, {});
    // This works only because Connect itself enters kConnecting: the condition is tested before
    // any step. Waiting for any other state also ends the loop on a wrong acceptance, which the
    // next check then reports.
    ASSERT_TRUE(pair.RunUntil([&] { return pair.client->GetState() != CNetClientLink::kConnecting; }));
    EXPECT_EQ(pair.client->GetState(), CNetClientLink::kIdle);
    EXPECT_EQ(pair.client->GetRejectReason(), 3);
    EXPECT_TRUE(pair.server->GetAcceptRecords().empty());

    pair.server->refuseWith = 0;
    pair.client->Connect(pair.serverAddress, {});
    // Checked before any poll, so it is Connect that clears the reason and not the later
    // acceptance.
    EXPECT_EQ(pair.client->GetRejectReason(), 0);
    ASSERT_TRUE(pair.RunUntil([&] { return pair.client->GetState() == CNetClientLink::kActive; }));
}

// A refused login is told on standard error with the server and the reason, so the
// player knows whether another password or another server is needed.
TEST(LinkLoopback, ARefusalIsToldWithTheServerAndItsReason) {
    const struct {
        uint8_t reason;
        const char* text;
    } cases[] = {
        {1, "the game is full"},
        {2, "banned from the game"},
        {3, "wrong password"},
        {9, "no reason given"},
    };
    for (const auto& c : cases) {
        // A fresh pair and capture for each reason let the whole text be compared, so an extra
        // warning fails too.
        SLoopbackPair pair;
        CDebugCapture warnings;
        pair.server->refuseWith = c.reason;
        pair.client->Connect(pair.serverAddress, {});
        ASSERT_TRUE(pair.RunUntil([&] { return pair.client->GetState() != CNetClientLink::kConnecting; }));
        EXPECT_EQ(pair.client->GetRejectReason(), c.reason);
        EXPECT_EQ(warnings.Text(),
                  "Connection to " + NetAddressToText(pair.serverAddress) + " refused: " + c.text)
            << int(c.reason);
    }
}

TEST(LinkLoopback, ARepeatedLoginTakesTheNewLinkId) {
    SLoopbackPair pair;
    auto raw = LoopbackSocket();
    const std::string from = NetAddressToText(raw->GetLocalAddress());
    // Sends one login, polls the server once and returns its reply; an empty vector means that
    // none came.
    auto answer = [&](const std::vector<uint8_t>& login) {
        EXPECT_TRUE(raw->SendTo(pair.serverAddress, login));
        pair.server->Poll(kLoopbackStep);
        CNetAddress sender;
        std::vector<uint8_t> datagram;
        return raw->ReceiveFrom(sender, datagram) ? datagram : std::vector<uint8_t>{};
    };
    EXPECT_TRUE(answer(Login(kGameLinkId, 0x1111, 99999)).empty()) << "a foreign game id is ignored";

    // The same login is now answered, which shows that the game id alone decided the silence
    // above.
    pair.server->SetGameId(kGameLinkId);
    const std::vector<uint8_t> first = answer(Login(kGameLinkId, 0x1111, 99999));
    // One byte of kind and four of link id.
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0], kLinkAccepted);
    EXPECT_EQ(U32At(first, 1), 0x1111u);

    const std::vector<uint8_t> second = answer(Login(kGameLinkId, 0x2222, 1000));
    ASSERT_EQ(second.size(), 5u);
    EXPECT_EQ(U32At(second, 1), 0x2222u);
    EXPECT_TRUE(pair.diagnostics.Has("WARNING: LinkID mismatch from " + from + "\n"));
    EXPECT_TRUE(pair.diagnostics.Has("Reaccepting client from " + from + "\n"));
    // Both logins came from one address, so the second updates the pending record instead of
    // adding another.
    ASSERT_EQ(pair.server->GetAcceptRecords().size(), 1u);
    EXPECT_EQ(pair.server->GetAcceptRecords()[0].linkId, 0x2222u);
    EXPECT_EQ(pair.server->GetAcceptRecords()[0].rate, 1000) << "the smaller of asked and allowed";
}

TEST(LinkLoopback, AnUnansweredConnectSendsFiveLoginsAndFailsAt6Point2Seconds) {
    platform::CManualClock clock(0x12345);
    platform::CScopedClock installed(clock);
    // Seed and clock must be set before Connect, with no other draw between. The id is then 41
    // (0x29) in the high half and the low 16 bits of 0x12345 below it: 0x00292345.
    CrtSrand(1);
    CDiagnosticLines diagnostics;
    auto silent = LoopbackSocket();
    auto clientSocket = LoopbackSocket();
    CCountedPtr<CNetClientLink> client(new CNetClientLink(std::move(clientSocket)));
    client->SetGameId(kGameLinkId);
    client->Connect(silent->GetLocalAddress(), std::vector<uint8_t>{'x', 'y'});
    EXPECT_EQ(client->GetLinkId(), 41u << 16 | 0x2345u) << "the runtime's first draw, then the tick count";

    std::vector<double> loginTimes;
    double now = 0, failedAt = -1;
    for (int i = 0; i < 1000 && failedAt < 0; ++i) {
        client->Poll(kLoopbackStep);
        now += kLoopbackStep;
        CNetAddress from;
        std::vector<uint8_t> datagram;
        while (silent->ReceiveFrom(from, datagram)) {
            // 13 bytes of header plus the two bytes "xy".
            ASSERT_EQ(datagram.size(), 15u);
            EXPECT_EQ(datagram[0], kLinkLogin);
            EXPECT_EQ(U32At(datagram, 1), kGameLinkId);
            EXPECT_EQ(U32At(datagram, 5), client->GetLinkId());
            EXPECT_EQ(std::string(datagram.begin() + 13, datagram.end()), "xy");
            // The clock has already advanced, so one step is taken off: a login sent by the first
            // poll counts as time 0.
            loginTimes.push_back(now - kLoopbackStep);
        }
        if (client->GetState() == CNetClientLink::kIdle) failedAt = now;
    }
    // The waits double: 0.2, 0.4, 0.8 and 1.6 seconds between logins, then 3.2 after the fifth,
    // which gives 6.2.
    const std::vector<double> expected{0, 0.2, 0.6, 1.4, 3.0};
    ASSERT_EQ(loginTimes.size(), expected.size());
    // Each wait may end one poll late, as its timer is counted down in steps.
    for (size_t i = 0; i < expected.size(); ++i) {
        // Login i follows i waits and may be i steps late: the last one must fall between 2.999
        // and 3.041. The 0.001 absorbs rounding in the summed steps.
        EXPECT_GE(loginTimes[i], expected[i] - 0.001) << i;
        EXPECT_LE(loginTimes[i], expected[i] + double(i) * kLoopbackStep + 0.001) << i;
    }
    EXPECT_GE(failedAt, 6.2 - 0.001);
    // Five waits may each end a step late, and failedAt is taken after the step is added, hence
    // six steps.
    EXPECT_LE(failedAt, 6.2 + 6 * kLoopbackStep);
    EXPECT_TRUE(diagnostics.Has("Connection failed\n"));
}
