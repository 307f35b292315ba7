/*
 * Runs the server and client links against an in-memory network in simulated time and checks
 * stream transfer, object replication and connection handling. Most tests use one of two fixtures.
 * The first connects two real links and steps the network and both links by the same time slice,
 * so a test waits for a condition instead of sleeping. The second gives one link a ready-made peer
 * and feeds it handmade datagrams, so exact sequences, positions and damage can be chosen. Results
 * are read from the peers, from recorded link events and from captured diagnostic lines, whose
 * exact text many tests compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "support/LinkNetwork.h"
#include "support/LinkTestObjects.h"

namespace {

const CNetAddress kServerAddress = CNetAddress::FromOctets(10, 0, 0, 1, 8888);
const CNetAddress kClientAddress = CNetAddress::FromOctets(10, 0, 0, 2, 5000);
// Half of the 0.02 s send interval that a connected pair uses, so a peer gets polled between two
// sends and two steps make one interval.
constexpr float kLinkStep = 0.01f;

// Fills the buffer from a linear congruential generator, so the same seed gives the same bytes.
// Content that changes from byte to byte makes a lost, repeated or swapped piece of a stream show
// up in a plain comparison, which constant filler would hide.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after very short
        // periods. The unsigned multiplication above wraps by definition, so overflow is harmless.
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// A client link that lists the test's objects to its server.
class CListingClientLink : public CNetClientLink {
public:
    using CNetClientLink::CNetClientLink;
    std::vector<SLinkObjectRef> listed;
    // Appends and leaves earlier entries in the list alone. The list is read afresh at each call,
    // so a test changes what the client sends just by assigning to listed between steps.
    void CollectPeerObjects(std::vector<SLinkObjectRef>& list) override {
        list.insert(list.end(), listed.begin(), listed.end());
    }
};

// A server link and a client link on one in-memory network, both on the local network.
class CLinkPair {
public:
    // Builds both links on endpoints of the same network but does not connect them; a test calls
    // Connect() or drives the handshake itself. The seed is handed to the network, so tests with
    // loss can pick their own.
    explicit CLinkPair(uint32_t seed = 1) : network(seed) {
        server.Assign(new CTestServerLink(network.CreateEndpoint(kServerAddress)));
        client.Assign(new CListingClientLink(network.CreateEndpoint(kClientAddress)));
        // The casts give both elements one type, without which the braced list could not be
        // deduced.
        for (CNetLink* link : {static_cast<CNetLink*>(server.Get()), static_cast<CNetLink*>(client.Get())}) {
            // This broadcast address is what makes the 10.x.x.x addresses count as local. The get
            // info test clears the list and then sees a login given the internet rate.
            link->GetSocket().SetBroadcastList({CNetAddress::FromOctets(10, 255, 255, 255, 0)});
            // Has to happen before objects flow: an entry of a kind the receiver has not
            // registered makes the whole update count as damaged.
            RegisterTestKinds(*link);
        }
        RecordEvents(*client.Get(), clientEvents);
    }

    // The network moves first, so datagrams that fall due in this slice are there when the links
    // poll. The same dt goes to the network, to both links and into now, which keeps all of them
    // on one time scale.
    void Step(float dt = kLinkStep) {
        network.Advance(dt);
        now += dt;
        if (server) server->Poll(dt);
        if (client) client->Poll(dt);
    }
    // Checks the condition before each step, so one that already holds costs no time. With steps
    // of 0.01 s, a limit of 2 seconds allows about 200 steps. The condition may also do work: the
    // stream test moves data in it and the stray object test raises a version, once per step.
    template <class Condition> bool RunUntil(Condition condition, float seconds) {
        for (float t = 0; t < seconds; t += kLinkStep) {
            if (condition()) return true;
            Step();
        }
        // The loop ends right after a step, so this last check lets a condition fulfilled by that
        // step still count.
        return condition();
    }
    bool Connect() {
        client->Connect(kServerAddress, std::vector<uint8_t>{'h', 'i'});
        // Waits for both ends, because the client can be active while the server still has no peer
        // in its list, and callers use ServerPeer() straight after a successful connect.
        return RunUntil([&] { return client->GetState() == CNetClientLink::kActive && ServerPeer(); }, 2);
    }
    // Returns a plain pointer to the first peer, or null when there is none. The link may drop the
    // peer during a step, so tests that expect this ask again instead of keeping the pointer.
    CNetPeer* ServerPeer() {
        auto& peers = server->GetPeers();
        return peers.empty() ? nullptr : peers.front().Get();
    }
    CNetPeer* ClientPeer() {
        auto& peers = client->GetPeers();
        return peers.empty() ? nullptr : peers.front().Get();
    }

    // Declared first and therefore destroyed last, so lines are captured during the whole life of
    // the network and the links.
    CDiagnosticLines diagnostics;
    std::vector<SLinkEvent> clientEvents; // outlives the links, whose handlers fill it
    // Must stay above the links: their endpoints are created from it, and members are destroyed in
    // reverse order, so the links go before the network does.
    CLinkNetwork network;
    CCountedPtr<CTestServerLink> server;
    CCountedPtr<CListingClientLink> client;
    // Simulated seconds since construction, the sum of every dt given to Step(). Tests subtract
    // two readings to measure a delay.
    double now = 0;
};

// Feeds data into one peer's outgoing stream, never letting it near the drop limit,
// and collects what the other side receives.
struct SStreamFlow {
    std::vector<uint8_t> data;
    // Count of bytes from data already handed to the sender; it is also the offset of the next
    // piece and does not pass data.size().
    size_t queued = 0;
    std::vector<uint8_t> received;

    // Called once per step from the run condition, so it tops up the sender and drains the
    // receiver as the links make progress.
    void Move(CNetPeer* from, CNetPeer* to) {
        // A piece is added only below 8000 bytes, so at most 7999 + 1000 = 8999 bytes wait. That
        // is far from the 32000 at which a peer is dropped, yet enough to keep each datagram full.
        while (queued < data.size() && from->GetOutgoingSize() < 8000) {
            const size_t n = std::min<size_t>(1000, data.size() - queued);
            from->AppendOutgoing(std::span<const uint8_t>(data).subspan(queued, n));
            queued += n;
        }
        // TakeIncoming adds to the end of the vector, which is how the whole stream builds up over
        // many calls. Tests that want only the new bytes clear the vector first.
        to->TakeIncoming(received);
    }
    // Compares sizes only; the test compares the contents afterwards. Using >= means that surplus
    // bytes also end the run and then fail that comparison, instead of running into the time
    // limit.
    bool Done() const { return received.size() >= data.size(); }
};

// A link with one peer at kClientAddress, fed by datagrams injected into the network.
class CLinkWithPeer {
public:
    // Skips the handshake by adding the client directly. The handlers are in place before the peer
    // exists, so nothing that happens to it goes unrecorded.
    CLinkWithPeer() {
        link.Assign(new CTestServerLink(network.CreateEndpoint(kServerAddress)));
        RegisterTestKinds(*link.Get());
        RecordEvents(*link.Get(), events);
        // 77 is the link id that the clone test reads back, and 12500 is the rate, which gives a
        // send interval of 250 / 12500 = 0.02 s.
        link->AddClient(kClientAddress, 77, 12500);
    }
    // Injects the datagram as if the client had sent it and has the link handle it before
    // returning. The poll passes zero elapsed time, so a test can deliver hundreds of datagrams
    // without moving the peer's timers.
    void Deliver(const std::vector<uint8_t>& datagram) {
        network.Inject(kClientAddress, kServerAddress, datagram);
        link->Poll(0);
    }
    CNetPeer* Peer() { return link->GetPeers().empty() ? nullptr : link->GetPeers().front().Get(); }
    // Returns null when no object with that number is known. The cast holds because the lookup is
    // limited to kTestKind, but the peer itself must still exist, as it is used unchecked.
    CTestPacket* Incoming(uint16_t number) {
        return static_cast<CTestPacket*>(Peer()->FindIncoming(kTestKind, number));
    }
    // Counts over all objects and the whole life of the fixture, so a test interested in one phase
    // takes the difference of two calls.
    int Count(int event) const {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [&](const SLinkEvent& e) { return e.event == event; }));
    }

    CDiagnosticLines diagnostics;
    // Declared before the link because the handlers installed on the link write into it until the
    // link is gone.
    std::vector<SLinkEvent> events;
    CLinkNetwork network;
    CCountedPtr<CTestServerLink> link;
};

} // namespace

TEST(LinkTransport, StreamsMoveInOrderUnderLossDuplicationAndReordering) {
    // Sequences start just below their wrap; 100 KiB also wraps the stream position.
    platform::CManualClock clock(65500);
    // Installed before the pair is built, because peers take their first sequence from the clock.
    // From 65500 only 36 numbers remain up to 65535, so the wrap comes in the first second of
    // traffic.
    platform::CScopedClock installed(clock);
    CLinkPair pair(7);
    ASSERT_TRUE(pair.Connect());
    EXPECT_EQ(pair.ServerPeer()->GetSendInterval(), 250.0f / 12500);
    // Set only after the connection stands, so the handshake runs undisturbed and a failure below
    // concerns the streams alone.
    pair.network.SetConditions({.loss = 0.2, .duplicate = 0.2, .reorder = 0.2, .delay = 0.01, .jitter = 1.0});

    SStreamFlow up, down;
    up.data = Pattern(100 * 1024, 1);
    down.data = Pattern(100 * 1024, 2);
    // At about 204 stream bytes per datagram and 0.02 s between datagrams, 100 KiB needs some 502
    // datagrams, or about 10 s without loss. The limit of 300 s leaves ample room for resends.
    const bool done = pair.RunUntil(
        [&] {
            CNetPeer* server = pair.ServerPeer();
            CNetPeer* client = pair.ClientPeer();
            // A dropped peer ends the run at once instead of using up the 300 s. The run then
            // reports success, so the separate check for both peers below is what catches this
            // case.
            if (!server || !client) return true;
            up.Move(client, server);
            down.Move(server, client);
            return up.Done() && down.Done();
        },
        300);
    ASSERT_TRUE(done);
    ASSERT_TRUE(pair.ServerPeer() && pair.ClientPeer()) << "no peer may be dropped";
    EXPECT_EQ(up.received, up.data);
    EXPECT_EQ(down.received, down.data);
    // Guards the test itself: without real drops, duplicates and late arrivals the equal streams
    // would prove little. The two diagnostic lines show that the receiver did meet repeated and
    // outdated updates.
    EXPECT_GT(pair.network.Counters().dropped, 0u);
    EXPECT_TRUE(pair.diagnostics.Has("DUPLICATE update received from 10.0.0.2:5000\n"));
    EXPECT_TRUE(pair.diagnostics.HasPrefix("SKIP too old update, dif="));
    // Loss and reordering are normal conditions and must not make any update count as incorrect.
    EXPECT_FALSE(pair.diagnostics.HasPrefix("ERROR"));
}

TEST(LinkTransport, RoundTripEstimateConvergesOnTheNetworkDelay) {
    CLinkPair pair;
    ASSERT_TRUE(pair.Connect());
    EXPECT_FLOAT_EQ(pair.ClientPeer()->GetRoundTripMean(), 5.0f) << "starts at the longest resend interval";
    pair.network.SetConditions({.delay = 0.05, .jitter = 0});
    // Ten seconds give roughly 500 samples. Each moves the estimate by 7 percent, so what is left
    // of the starting value of 5 s is far too small to matter.
    for (int i = 0; i < 1000; ++i) pair.Step();
    // Two delays, plus up to one send interval and one poll before the answer leaves.
    EXPECT_GE(pair.ClientPeer()->GetRoundTripMean(), 0.095f);
    // Two delays of 0.05 s, a send interval of 0.02 s and a poll step of 0.01 s add up to 0.13 s,
    // just under this bound.
    EXPECT_LE(pair.ClientPeer()->GetRoundTripMean(), 0.14f);
    EXPECT_GE(pair.ServerPeer()->GetRoundTripMean(), 0.095f);
    EXPECT_LE(pair.ServerPeer()->GetRoundTripMean(), 0.14f);
    // With one record every 0.02 s and an answer after at most about 0.13 s, some five to seven
    // records are in flight at a time. A growing count would mean that answered records stay
    // behind.
    EXPECT_LE(pair.ServerPeer()->GetSentRecordCount(), 10u) << "acknowledged records leave the list";
}

TEST(LinkTransport, AnIdlePeerSendsOneUpdatePerInterval) {
    CLinkPair pair;
    ASSERT_TRUE(pair.Connect());
    const uint32_t before = pair.ServerPeer()->GetUpdatesSent();
    for (int i = 0; i < 200; ++i) pair.Step(); // two seconds at 0.02 s a datagram
    // 2 s / 0.02 s = 100 updates. The tolerance of one covers where in the interval the counting
    // began and ended.
    EXPECT_NEAR(double(pair.ServerPeer()->GetUpdatesSent() - before), 100.0, 1.0);
    ASSERT_TRUE(pair.ClientPeer());
    EXPECT_LT(pair.ClientPeer()->GetSilentTime(), 0.1f) << "acknowledgements keep flowing";
}

TEST(LinkTransport, AHugeElapsedTimeBuildsNoCredit) {
    CLinkWithPeer fixture;
    CNetPeer* peer = fixture.Peer();
    peer->SetRate(500); // one datagram every half second
    ASSERT_EQ(peer->GetSendInterval(), 0.5f);

    // 1000 s would hold 2000 intervals of half a second, so the single update shows that the
    // unused time is not saved up.
    peer->Tick(1000);
    EXPECT_EQ(peer->GetUpdatesSent(), 1u) << "idle: one update, the rest of the time is dropped";
    // 10000 / 204 is a little over 49, so the 50th datagram carries the remainder and the queue
    // ends empty.
    peer->AppendOutgoing(std::vector<uint8_t>(10000, 0xAB));
    peer->Tick(1000);
    EXPECT_EQ(peer->GetUpdatesSent(), 1u + 50u) << "back to back only while data waits (10000 / 204 bytes)";
    EXPECT_EQ(peer->GetOutgoingSize(), 0u);
    peer->Tick(0.25f);
    peer->Tick(0.25f);
    // Two quarters make exactly one interval and still send nothing; the third quarter does. Had
    // any of the earlier 1000 s been carried over, an update would have gone out sooner.
    EXPECT_EQ(peer->GetUpdatesSent(), 51u);
    peer->Tick(0.25f);
    EXPECT_EQ(peer->GetUpdatesSent(), 52u);

    peer->SetRate(1);
    EXPECT_EQ(peer->GetSendInterval(), 0.5f) << "rates are clamped to 500..50000";
    // The upper clamp gives 250 / 50000 = 0.005 s, just as the lower one above gives 250 / 500 =
    // 0.5 s.
    peer->SetRate(1000000);
    EXPECT_EQ(peer->GetSendInterval(), 250.0f / 50000);
}

// Both causes end in the same place: the same TIMEOUT and REMOVE lines and one count in lost. The
// cases differ only in how the server's peer is brought to its limit.
TEST(LinkTransport, SilenceOrAFullOutgoingStreamDropsThePeer) {
    struct SCase {
        const char* name;
        bool silence;
    } cases[] = {{"60 s of silence", true}, {"32000 bytes waiting", false}};
    for (const SCase& c : cases) {
        CLinkPair pair;
        ASSERT_TRUE(pair.Connect()) << c.name;
        double lastHeard = 0;
        if (c.silence) {
            // Only traffic towards the server is lost. The server keeps sending but hears nothing,
            // so its silence timer alone decides.
            pair.network.SetConditionsTo(kServerAddress, {.loss = 1.0});
            lastHeard = pair.now;
        } else {
            // One byte under the limit must survive a poll. One step can send only a little of it,
            // so the 1000 bytes added afterwards push the queue past 32000 whatever went out.
            pair.ServerPeer()->AppendOutgoing(std::vector<uint8_t>(CNetPeer::kMaxOutgoingBytes - 1, 1));
            pair.Step();
            ASSERT_TRUE(pair.ServerPeer()) << "31999 bytes are still allowed";
            pair.ServerPeer()->AppendOutgoing(std::vector<uint8_t>(1000, 1));
        }
        // 70 s exceeds the 60 s of allowed silence, so the loop ends by the drop and not by its
        // limit; the exact moment is checked next.
        ASSERT_TRUE(pair.RunUntil([&] { return pair.ServerPeer() == nullptr; }, 70)) << c.name;
        if (c.silence) {
            EXPECT_NEAR(pair.now - lastHeard, 60.0, 0.1) << c.name;
        }
        EXPECT_TRUE(pair.diagnostics.Has("TIMEOUT client, drop 10.0.0.2:5000\n")) << c.name;
        EXPECT_TRUE(pair.diagnostics.Has("REMOVE client 10.0.0.2:5000\n")) << c.name;
        EXPECT_EQ(pair.server->lost, 1) << c.name;
    }
}

TEST(LinkTransport, SequenceZeroIsNeverSent) {
    // The two starts reach zero in different ways: 65534 runs into it by wrapping after 65535, and
    // 0 would begin with it. In both cases 1 takes its place.
    for (uint32_t start : {65534u, 0u}) {
        platform::CManualClock clock(start);
        platform::CScopedClock installed(clock);
        CLinkWithPeer fixture;
        fixture.network.SetLogging(true);
        CNetPeer* peer = fixture.Peer();
        // Calling SendUpdate directly goes round the pacing of Tick, so four datagrams leave
        // without any time passing.
        for (int i = 0; i < 4; ++i)
            (void)peer->SendUpdate(CNetPeer::kDatagramLimit); // the records kept are checked
        std::vector<uint16_t> sequences;
        // The sequence is in bytes 1 and 2 of an update, low byte first; byte 0 is the kind of
        // datagram.
        for (const std::vector<uint8_t>& datagram : fixture.network.SentTo(kClientAddress))
            sequences.push_back(static_cast<uint16_t>(datagram[1] | datagram[2] << 8));
        const std::vector<uint16_t> expected =
            start == 0 ? std::vector<uint16_t>{1, 2, 3, 4} : std::vector<uint16_t>{65534, 65535, 1, 2};
        EXPECT_EQ(sequences, expected) << start;
    }
}

TEST(LinkTransport, AcknowledgementsDeliverRecordsAcrossTheSequenceWrap) {
    platform::CManualClock clock(65530);
    platform::CScopedClock installed(clock);
    CLinkWithPeer fixture;
    CNetPeer* peer = fixture.Peer();
    for (int i = 0; i < 10; ++i)
        (void)peer->SendUpdate(
            CNetPeer::kDatagramLimit); // 65530..65535, 1..4 // the records kept are checked
    // Six records before the wrap and four after it, as zero is not used.
    ASSERT_EQ(peer->GetSentRecordCount(), 10u);
    // Acknowledge 4 with bits for 3, 2, 1 (the zero is skipped: bit for "0" stays clear), 65535.
    fixture.Deliver(MakeUpdate(100, 0, "", 0, nullptr, 4, 0b10111));
    // The last two arguments of MakeUpdate are the acknowledged sequence and a bit field for those
    // before it, where bit n stands for sequence minus 1 minus n. Sequence 4 and the four set bits
    // settle 4, 3, 2, 1 and 65535, which leaves 65530 to 65534.
    EXPECT_EQ(peer->GetSentRecordCount(), 5u);
    // The same bits again settle nothing new; the one new bit acknowledges 65530.
    fixture.Deliver(MakeUpdate(101, 0, "", 0, nullptr, 4, 0b10111 | 1u << 9));
    // Bit 9 means 4 - 1 - 9 = -6, which is 65530 modulo 65536. Settling it leaves 65531 to 65534.
    EXPECT_EQ(peer->GetSentRecordCount(), 4u);
}

TEST(LinkTransport, ALateAcknowledgementOfALostDatagramStillTimesTheRoundTrip) {
    platform::CManualClock clock(500);
    platform::CScopedClock installed(clock);
    CLinkWithPeer fixture;
    CNetPeer* peer = fixture.Peer();
    // Sequence of the injected answers. It must rise with each one, or the peer would ignore the
    // answer as a duplicate along with its acknowledgement.
    uint16_t sequence = 10;
    // Immediate answers bring the estimate, and with it the resend time-out, down.
    for (int i = 0; i < 100; ++i) {
        // Read before sending, because SendUpdate uses this number up and moves on to the next.
        const uint16_t sent = peer->GetNextSequence();
        (void)peer->SendUpdate(CNetPeer::kDatagramLimit); // the records kept are checked
        fixture.Deliver(MakeUpdate(sequence++, 0, "", 0, nullptr, sent));
    }
    // Each immediate answer is a sample near zero and keeps 93 percent of the old value: 5 s times
    // 0.93 to the power of 100 is about 0.0035 s.
    ASSERT_LT(peer->GetRoundTripMean(), 0.01f);
    const uint16_t late = peer->GetNextSequence();
    (void)peer->SendUpdate(CNetPeer::kDatagramLimit); // the records kept are checked
    // Slows the peer to one datagram per half second, so the one second that passes next yields a
    // single idle update and the record count below stays predictable.
    peer->SetRate(500);
    peer->Tick(1.0f); // beyond the resend time-out: declared lost (and one idle update sent)
    EXPECT_EQ(peer->GetSentRecordCount(), 1u)
        << "only the new update waits; the late one is in the lost list";
    const float before = peer->GetRoundTripMean();
    fixture.Deliver(MakeUpdate(sequence++, 0, "", 0, nullptr, late));
    // The late answer counts with its true age of 1 s at a weight of 7 percent, so the estimate
    // rises to roughly 0.07 s. Forgetting lost datagrams would leave it unchanged.
    EXPECT_NEAR(peer->GetRoundTripMean(), 0.93f * before + 0.07f * 1.0f, 1e-4f);
}

TEST(LinkTransport, StaleAndRepeatedUpdatesAreIgnoredWithTheirLines) {
    CLinkWithPeer fixture;
    fixture.Deliver(MakeUpdate(100, 0, "a"));
    // Each update carries its own letter, so the final string shows which ones were taken.
    fixture.Deliver(MakeUpdate(100, 0, "b"));
    EXPECT_TRUE(fixture.diagnostics.Has("DUPLICATE update received from 10.0.0.2:5000\n"));
    fixture.Deliver(MakeUpdate(200, 1, "c"));
    // 200 - 150 = 50, more than the 32 still accepted. This update and the next both claim stream
    // position 2, so the letter that ends up there tells which of them got through.
    fixture.Deliver(MakeUpdate(150, 2, "d"));
    EXPECT_TRUE(fixture.diagnostics.Has("SKIP too old update, dif=50\n"));
    fixture.Deliver(MakeUpdate(168, 2, "e")); // 32 behind is still taken
    std::vector<uint8_t> received;
    fixture.Peer()->TakeIncoming(received);
    EXPECT_EQ(std::string(received.begin(), received.end()), "ace");
}

TEST(LinkTransport, ChunksWaitForTheirGapAndStaleCopiesNeverArrive) {
    CLinkWithPeer fixture;
    CNetPeer* peer = fixture.Peer();
    // The stream starts at position 0, so bytes 0 to 3 are missing and this chunk has to wait. The
    // second copy has a new sequence, so it is not turned away as a duplicate update and really
    // tests the chunk list.
    fixture.Deliver(MakeUpdate(10, 4, "EFGH"));
    fixture.Deliver(MakeUpdate(11, 4, "EFGH"));
    EXPECT_EQ(peer->GetPendingChunkCount(), 1u) << "a pending position is not queued twice";
    // Covers the gap and the waiting bytes in one go, moving the position to 8. The waiting copy
    // must be discarded then, or it would match again once the position has wrapped round to 4.
    fixture.Deliver(MakeUpdate(12, 0, "ABCDEFGH"));
    EXPECT_EQ(peer->GetPendingChunkCount(), 0u) << "the waiting copy now lies behind and goes";
    fixture.Deliver(MakeUpdate(13, 0, "ABCD"));
    fixture.Deliver(MakeUpdate(14, 6, "GH"));
    EXPECT_EQ(peer->GetPendingChunkCount(), 0u) << "chunks behind the position are not kept";
    std::vector<uint8_t> received;
    peer->TakeIncoming(received);
    EXPECT_EQ(std::string(received.begin(), received.end()), "ABCDEFGH");

    // Positions wrap at 65536: walk up to just below the wrap, then across it to 4,
    // where a stale copy of "EFGH" would have been appended had it been kept.
    uint16_t sequence = 20;
    // Eight bytes have been received, so the stream goes on at 8.
    uint16_t position = 8;
    // 255 bytes is the most that the one-byte chunk length can state.
    const std::string block(255, 'x');
    // Stops as soon as another full block could pass the wrap: 256 blocks bring the position to 8
    // + 65280 = 65288, which leaves a tail of 248 bytes.
    while (position < 65536 - 255) {
        fixture.Deliver(MakeUpdate(sequence++, position, block));
        position = static_cast<uint16_t>(position + 255);
    }
    const std::string tail(static_cast<size_t>(65536 - position), 'y');
    // Position 0 here means the one after the wrap, 248 bytes ahead, so the chunk must be kept as
    // early and not discarded as old.
    fixture.Deliver(MakeUpdate(sequence++, 0, "aftr"));
    EXPECT_EQ(peer->GetPendingChunkCount(), 1u);
    // The tail brings the position to the wrap at 0, where the waiting "aftr" follows and moves it
    // to 4.
    fixture.Deliver(MakeUpdate(sequence++, position, tail));
    // Empty chunks at position 4 give the peer three more occasions to look through its waiting
    // list, so a leftover chunk for that position would surface here.
    for (int i = 0; i < 3; ++i) fixture.Deliver(MakeUpdate(sequence++, 4, ""));
    received.clear();
    peer->TakeIncoming(received);
    // Everything after the first 8 bytes up to the wrap, plus the four bytes beyond it: 65532 in
    // all.
    ASSERT_EQ(received.size(), size_t(65536 - 8 + 4));
    EXPECT_EQ(std::string(received.end() - 4, received.end()), "aftr");
    EXPECT_EQ(peer->GetPendingChunkCount(), 0u);
}

// A damaged update costs itself, not the peer: it is counted and the peer stays.
TEST(LinkTransport, MalformedUpdatesAreRefusedWithoutReadingPastTheirEnd) {
    // An update with no text and no entries ends in its chunk length followed by its entry count.
    // Dropping the count leaves the length as the last byte, which the chunk case below
    // overwrites.
    auto header = [](uint16_t sequence) {
        std::vector<uint8_t> bytes = MakeUpdate(sequence, 0, "");
        bytes.pop_back(); // no entry count
        return bytes;
    };
    struct SCase {
        const char* name;
        std::vector<uint8_t> datagram;
        // Tells whether the refusal counts as damage. A datagram shorter than the header has a
        // counter of its own, a removal needs no factory because it has no body, and bytes after
        // the counted entries are tolerated.
        bool damaged;
    } cases[] = {
        {"shorter than the header", {0, 5, 0, 0, 0, 0}, false},
        {"chunk past the end",
         [&] {
             // Promises ten bytes of text while a single one follows.
             auto b = header(5);
             b.back() = 10;
             b.push_back('a');
             return b;
         }(),
         true},
        {"no entry count", header(5), true},
        {"entries past the end", MakeUpdate(5, 0, "", 3), true},
        {"unregistered kind 255", MakeUpdate(5, 0, "", 1, [](CByteCursor& c) { PutEntry(c, true, 255, 1); }),
         true},
        {"kind without a factory removed",
         MakeUpdate(5, 0, "", 1, [](CByteCursor& c) { PutEntry(c, false, 9, 1); }), false},
        {"body past the end",
         [] {
             auto b = MakeUpdate(5, 0, "", 1, [](CByteCursor& c) {
                 PutEntry(c, true, kTestKind, 1);
                 PutTestBody(c, 1, "longer text");
             });
             // Cuts into the text at the end of the body, so its stated length runs past the
             // datagram.
             b.resize(b.size() - 4);
             return b;
         }(),
         true},
        {"bytes after the counted entries",
         [] {
             auto b = MakeUpdate(5, 0, "ok");
             b.push_back(0xEE);
             return b;
         }(),
         false},
        {"too many chunks waiting",
         {}, // filled below
         true},
    };
    for (SCase& c : cases) {
        CLinkWithPeer fixture;
        if (std::string(c.name) == "too many chunks waiting") {
            // The chunks lie at 2, 4, 6 and so on, one byte each. Byte 0 does not arrive, so none
            // can be delivered, and the holes between them keep every chunk separate until the
            // list is full.
            for (uint16_t i = 0; i < CNetPeer::kMaxPendingChunks; ++i)
                fixture.Deliver(
                    MakeUpdate(static_cast<uint16_t>(10 + i), static_cast<uint16_t>(2 + 2 * i), "z"));
            ASSERT_TRUE(fixture.Peer()) << "a full list is still correct";
            // Needs a sequence newer than those used to fill the list, or it would be turned away
            // as old before its chunk is looked at.
            c.datagram = MakeUpdate(9000, 5000, "z");
        }
        fixture.Deliver(c.datagram);
        EXPECT_TRUE(fixture.Peer()) << c.name;
        EXPECT_EQ(fixture.diagnostics.Has("ERROR: client 10.0.0.2:5000 sent incorrect update\n"), c.damaged)
            << c.name;
        EXPECT_EQ(fixture.link->GetDamagedUpdateCount(kClientAddress), c.damaged ? 1u : 0u) << c.name;
        EXPECT_EQ(fixture.link->lost, 0) << c.name;
        // No case may leave an object behind, including those whose entry header was still
        // readable.
        EXPECT_EQ(fixture.Count(kLinkObjectCreated), 0) << c.name;
    }
    CLinkWithPeer fixture;
    // The short datagram goes to its own counter, and an empty one is reported by a line of its
    // own.
    fixture.Deliver({0, 5, 0, 0, 0, 0});
    EXPECT_EQ(fixture.link->GetShortDatagramCount(), 1u);
    fixture.Deliver({});
    EXPECT_TRUE(fixture.diagnostics.Has("ZERO length packet received from 10.0.0.2:5000\n"));
}

// A datagram damaged in a later entry is not applied in part: no entry, no stream bytes,
// no acknowledgement, so the sender sends it all again; the whole copy then applies.
TEST(LinkTransport, AnUpdateDamagedInALaterEntryIsNeitherAppliedNorAcknowledged) {
    // Writes two entries, not three: the last PutEntry is the body of the reference packet, which
    // has the same shape as an entry header. The counts passed to MakeUpdate below depend on this.
    const auto good = [](CByteCursor& c) {
        PutEntry(c, true, kTestKind, 1);
        PutTestBody(c, 7, "first");
        PutEntry(c, true, kRefKind, 1);
        PutEntry(c, false, kTestKind, 2); // a reference to an object not yet sent
    };
    struct SCase {
        const char* name;
        std::function<void(CByteCursor&)> last; // the entry after the whole ones
        size_t cut;                             // bytes cut from the end of the datagram
    } cases[] = {
        {"last body cut short",
         [](CByteCursor& c) {
             PutEntry(c, true, kTestKind, 3);
             PutTestBody(c, 9, "third");
         },
         3},
        {"last entry of an unregistered kind", [](CByteCursor& c) { PutEntry(c, true, 200, 3); }, 0},
        {"last entry header cut short", [](CByteCursor& c) { PutEntry(c, true, kTestKind, 3); }, 2},
    };
    for (const SCase& c : cases) {
        CLinkWithPeer fixture;
        fixture.network.SetLogging(true);
        fixture.Deliver(MakeUpdate(9, 0, "ab"));
        // Polls for a full second, far beyond the send interval, so a fresh update is certain to
        // leave. Its acknowledged sequence is in bytes 3 and 4, low byte first.
        const auto lastAcknowledged = [&] {
            fixture.link->Poll(1);
            const std::vector<uint8_t>& sent = fixture.network.SentTo(kClientAddress).back();
            return uint16_t(sent[3] | sent[4] << 8);
        };
        ASSERT_EQ(lastAcknowledged(), 9) << c.name;
        const auto withLast = [&](CByteCursor& cursor) {
            good(cursor);
            c.last(cursor);
        };
        // The text goes on at position 2, right after "ab", so it would be delivered at once if
        // the stream part were applied before the entries are checked.
        std::vector<uint8_t> damaged = MakeUpdate(10, 2, "cd", 3, withLast);
        damaged.resize(damaged.size() - c.cut);
        // Adding the peer may already have recorded events, so only the difference counts.
        const size_t eventsBefore = fixture.events.size();
        fixture.Deliver(damaged);
        EXPECT_EQ(fixture.events.size(), eventsBefore) << c.name << ": no handler ran";
        EXPECT_EQ(fixture.Peer()->IncomingObjectCount(), 0u) << c.name << ": not even the referred object";
        std::vector<uint8_t> received;
        fixture.Peer()->TakeIncoming(received);
        EXPECT_EQ(std::string(received.begin(), received.end()), "ab") << c.name;
        EXPECT_EQ(lastAcknowledged(), 9) << c.name << ": the damaged datagram is not acknowledged";
        EXPECT_EQ(fixture.link->GetDamagedUpdateCount(kClientAddress), 1u) << c.name;

        // The sender's next copy is whole.
        fixture.Deliver(MakeUpdate(10, 2, "cd", 2, good));
        ASSERT_TRUE(fixture.Incoming(1)) << c.name;
        EXPECT_EQ(fixture.Incoming(1)->value, 7u) << c.name;
        auto* reference = static_cast<CRefPacket*>(fixture.Peer()->FindIncoming(kRefKind, 1));
        ASSERT_TRUE(reference) << c.name;
        // Object 2 exists only because the reference named it, which is why both sides must give
        // the same pointer.
        EXPECT_EQ(reference->target.Get(), fixture.Incoming(2)) << c.name;
        received.clear();
        fixture.Peer()->TakeIncoming(received);
        EXPECT_EQ(std::string(received.begin(), received.end()), "cd") << c.name;
        EXPECT_EQ(lastAcknowledged(), 10) << c.name;
    }
}

TEST(LinkObjects, EntriesApplyInSequenceOrder) {
    CLinkWithPeer fixture;
    // Returns a writer for one entry with its body. It captures by value, as it is called after
    // this function has returned.
    auto update = [](uint16_t number, uint32_t value) {
        return [=](CByteCursor& c) {
            PutEntry(c, true, kTestKind, number);
            PutTestBody(c, value, "v");
        };
    };
    fixture.Deliver(MakeUpdate(10, 0, "", 1, update(1, 7)));
    ASSERT_TRUE(fixture.Incoming(1));
    EXPECT_EQ(fixture.Incoming(1)->value, 7u);
    EXPECT_EQ(fixture.Count(kLinkObjectCreated), 1);

    // An older update is skipped with its body read, so the next entry still parses.
    fixture.Deliver(MakeUpdate(8, 0, "", 2, [&](CByteCursor& c) {
        update(1, 3)(c);
        update(2, 5)(c);
    }));
    EXPECT_TRUE(fixture.diagnostics.Has("SKIP update, newer version of object is already here\n"));
    EXPECT_EQ(fixture.Incoming(1)->value, 7u);
    ASSERT_TRUE(fixture.Incoming(2));
    EXPECT_EQ(fixture.Incoming(2)->value, 5u);

    fixture.Deliver(MakeUpdate(11, 0, "", 1, update(1, 8)));
    EXPECT_EQ(fixture.Incoming(1)->value, 8u);
    EXPECT_EQ(fixture.Count(kLinkObjectUpdated), 1);

    // A removal before the object was ever seen makes a later, older update skip.
    fixture.Deliver(MakeUpdate(13, 0, "", 1, [](CByteCursor& c) { PutEntry(c, false, kTestKind, 3); }));
    fixture.Deliver(MakeUpdate(12, 0, "", 1, update(3, 1)));
    EXPECT_FALSE(fixture.Incoming(3));
    // Object 1 was last changed by sequence 11, so a removal from sequence 9 is outdated and must
    // not take it away.
    fixture.Deliver(MakeUpdate(9, 0, "", 1, [](CByteCursor& c) { PutEntry(c, false, kTestKind, 1); }));
    EXPECT_TRUE(fixture.diagnostics.Has("SKIP remove, newer version of object is already here\n"));
    // Also shows that removing an object nobody had seen does not call the handler.
    EXPECT_EQ(fixture.Count(kLinkObjectRemoved), 0);

    // A reference before its object makes the object empty, without a handler.
    fixture.Deliver(MakeUpdate(14, 0, "", 1, [](CByteCursor& c) {
        PutEntry(c, true, kRefKind, 1);
        PutEntry(c, false, kTestKind, 4); // the reference: flag 0, kind, number
    }));
    auto* reference = static_cast<CRefPacket*>(fixture.Peer()->FindIncoming(kRefKind, 1));
    ASSERT_TRUE(reference && reference->target);
    EXPECT_EQ(reference->target.Get(), fixture.Incoming(4));
    EXPECT_EQ(fixture.Count(kLinkObjectCreated), 3) << "ref packet created; #4 announced later";
    fixture.Deliver(MakeUpdate(15, 0, "", 1, update(4, 44)));
    // The body fills the empty object made for the reference. Replacing it would leave the
    // reference pointing at something else.
    EXPECT_EQ(fixture.Incoming(4), reference->target.Get());
    EXPECT_EQ(fixture.Incoming(4)->value, 44u);
    EXPECT_EQ(fixture.events.back().event, kLinkObjectCreated);

    fixture.Deliver(MakeUpdate(16, 0, "", 1, [](CByteCursor& c) { PutEntry(c, false, kTestKind, 1); }));
    EXPECT_FALSE(fixture.Incoming(1));
    EXPECT_EQ(fixture.Count(kLinkObjectRemoved), 1);
    // The number comes back with a newer sequence: a new object, announced as created.
    fixture.Deliver(MakeUpdate(17, 0, "", 1, update(1, 99)));
    ASSERT_TRUE(fixture.Incoming(1));
    EXPECT_EQ(fixture.events.back().event, kLinkObjectCreated);

    // Removing the peer removes every object it sent, with the handlers told.
    const int removedBefore = fixture.Count(kLinkObjectRemoved);
    // Keeps the reference packet in memory after its peer is gone, so that its state can still be
    // read below.
    CCountedPtr<CRefPacket> held(reference);
    fixture.link->RemoveClient(fixture.link->GetPeers().begin());
    // The peer held test objects 1, 2 and 4 and one reference packet.
    EXPECT_EQ(fixture.Count(kLinkObjectRemoved) - removedBefore, 4);
    EXPECT_TRUE(held->IsDead());
    EXPECT_FALSE(reference->target) << "the reference's holder let its target go";
}

TEST(LinkObjects, ReplicateUnderLoss) {
    CLinkPair pair(3);
    ASSERT_TRUE(pair.Connect());
    pair.network.SetConditions({.loss = 0.2, .duplicate = 0.1, .reorder = 0.3, .delay = 0.01, .jitter = 0.2});
    std::vector<CCountedPtr<CTestPacket>> objects;
    for (uint32_t i = 0; i < 6; ++i) {
        objects.emplace_back(new CTestPacket);
        objects.back()->value = i;
        objects.back()->text = "object " + std::to_string(i);
        pair.server->listed.push_back({objects.back().Get(), static_cast<int>(i % 11)});
    }
    // Looks the copy up by its text, since the test does not know which number the server gave
    // each object. Texts are unique and stay fixed while values change. At most 26 objects are
    // made here, so numbers below 100 are enough.
    auto clientCopy = [&](size_t i) -> CTestPacket* {
        CNetPeer* peer = pair.ClientPeer();
        for (uint16_t n = 1; peer && n < 100; ++n) {
            auto* copy = static_cast<CTestPacket*>(peer->FindIncoming(kTestKind, n));
            if (copy && copy->text == objects[i]->text) return copy;
        }
        return nullptr;
    };
    auto allMatch = [&] {
        for (size_t i = 0; i < objects.size(); ++i) {
            const CTestPacket* copy = clientCopy(i);
            if (!copy || copy->value != objects[i]->value) return false;
        }
        return true;
    };
    ASSERT_TRUE(pair.RunUntil(allMatch, 20));
    // Changes one at a time, so that many datagrams carry one change each and some
    // of them are lost: a lost change must go out again.
    for (int round = 1; round <= 30; ++round) {
        // Walks through objects 1, 2 and 0 in turn. The other three stay as they are and must
        // still match at the end.
        const size_t i = static_cast<size_t>(round) % 3;
        objects[i]->value = 100 * static_cast<uint32_t>(round) + static_cast<uint32_t>(i);
        // Changing the value alone does not tell the link anything; the raised version marks the
        // object as changed, so it is sent again.
        objects[i]->RaiseVersion();
        // Two steps make one send interval, so the change has a chance to leave before the next
        // one is made.
        pair.Step();
        pair.Step();
    }
    ASSERT_TRUE(pair.RunUntil(allMatch, 20));
    // Objects come and go one at a time, so that some removals are lost: a lost removal
    // must go out again, and the client ends with exactly the listed objects.
    for (uint32_t k = 0; k < 20; ++k) {
        objects.emplace_back(new CTestPacket);
        objects.back()->value = 1000 + k;
        objects.back()->text = "later " + std::to_string(k);
        pair.server->listed.push_back({objects.back().Get(), static_cast<int>(k % 11)});
        pair.Step();
        pair.Step();
        // The object and its list entry go together with no step between them, so the link does
        // not see one without the other. One comes and one goes per round, so the count stays at
        // six.
        objects.erase(objects.begin());
        pair.server->listed.erase(pair.server->listed.begin());
        pair.Step();
        pair.Step();
    }
    // Matching copies alone would miss a lost removal, as a leftover copy does no harm to
    // allMatch; the equal count rules it out.
    ASSERT_TRUE(pair.RunUntil(
        [&] { return allMatch() && pair.ClientPeer()->IncomingObjectCount() == objects.size(); }, 20));
    // One more second lets delayed duplicates arrive, which must not bring back an object already
    // removed.
    for (int i = 0; i < 100; ++i) pair.Step();
    EXPECT_EQ(pair.ClientPeer()->IncomingObjectCount(), objects.size());
    int created = 0, removed = 0;
    for (const SLinkEvent& e : pair.clientEvents) {
        created += e.event == kLinkObjectCreated;
        removed += e.event == kLinkObjectRemoved;
    }
    // Up to 6 + 20 objects can be announced. One that leaves the list before any datagram carrying
    // it gets through need not be, hence the lower bound.
    EXPECT_GE(created, 20);
    // Six objects remain, so all others announced must have had exactly one removal; a repeated
    // removal event would break the sum.
    EXPECT_EQ(removed, created - static_cast<int>(objects.size())) << "each object that left is removed once";
    EXPECT_TRUE(allMatch());
}

TEST(LinkObjects, FirstNumberIsOneAndNumbersReturnOnlyAfterTheReusePeriod) {
    CLinkPair pair;
    ASSERT_TRUE(pair.Connect());
    std::map<uint16_t, double> removedAt; // number → when the client saw its removal
    // Filled on creation so that the removal handler can find the number by pointer. A later
    // object at the same address simply overwrites the entry.
    std::map<CGameLinkPacket*, uint16_t> numberOf;
    std::vector<double> reuseDelays;
    bool sawFirst = false;
    pair.client->RegisterHandler(kLinkObjectCreated, kTestKind, [&](CNetLink&, CGameLinkPacket* object) {
        for (uint16_t n = 1; n < 1000; ++n) {
            // The handler is given the object but not its number, so the number is found by
            // comparing pointers. This relies on the object being in the peer's table already when
            // the handler runs.
            if (pair.ClientPeer()->FindIncoming(kTestKind, n) != object) continue;
            numberOf[object] = n;
            if (!sawFirst) {
                EXPECT_EQ(n, 1) << "the first object of a kind gets number 1";
            }
            sawFirst = true;
            if (auto found = removedAt.find(n); found != removedAt.end()) {
                reuseDelays.push_back(pair.now - found->second);
                // Erased so that a number coming back a second time is measured from its latest
                // removal.
                removedAt.erase(found);
            }
        }
    });
    pair.client->RegisterHandler(kLinkObjectRemoved, kTestKind, [&](CNetLink&, CGameLinkPacket* object) {
        removedAt[numberOf[object]] = pair.now;
    });
    // A new object every second, listed for half a second.
    CCountedPtr<CTestPacket> current;
    // 170 objects at one per second outlast the longest expected wait of about 150 s, so at least
    // one number has to come back within the run.
    for (int second = 0; second < 170; ++second) {
        current.Assign(new CTestPacket);
        pair.server->listed = {{current.Get(), 5}};
        for (int i = 0; i < 50; ++i) pair.Step();
        pair.server->listed.clear();
        for (int i = 0; i < 50; ++i) pair.Step();
    }
    ASSERT_FALSE(reuseDelays.empty()) << "numbers come back within 150 s";
    for (double delay : reuseDelays) {
        // A number may not return before 75 s. The upper bound leaves 1.5 s of slack because a new
        // object, and with it a chance to take a free number, comes only once a second.
        EXPECT_GE(delay, 75.0);
        EXPECT_LE(delay, 151.5);
    }
}

// One unreadable entry costs its datagram; a sender that keeps sending them is dropped
// and told why, and its side of the link removes the receiver at once.
TEST(LinkObjects, AnUnregisteredKindDropsTheSenderWhenItKeepsComing) {
    CLinkPair pair;
    ASSERT_TRUE(pair.Connect());
    CCountedPtr<CStrayPacket> stray(new CStrayPacket);
    pair.server->listed = {{stray.Get(), 0}};
    // The object does not change during this second, so it goes out again only when its
    // unacknowledged datagram is taken for lost. That gives some damaged updates but stays below
    // the limit.
    for (int i = 0; i < 100; ++i) pair.Step();
    EXPECT_EQ(pair.client->GetState(), CNetClientLink::kActive);
    EXPECT_TRUE(pair.diagnostics.Has("ERROR: client 10.0.0.1:8888 sent incorrect update\n"));
    const uint32_t once = pair.client->GetDamagedUpdateCount(kServerAddress);
    EXPECT_GE(once, 1u);
    EXPECT_LT(once, uint32_t(CNetLink::kDamagedUpdateLimit));

    // A new version of the object in every step: every datagram carries it.
    ASSERT_TRUE(pair.RunUntil(
        [&] {
            // Runs before every step as part of the condition, which makes the damaged updates
            // follow each other closely enough to reach the limit within 2 s.
            stray->RaiseVersion();
            return pair.client->GetState() == CNetClientLink::kIdle;
        },
        2));
    EXPECT_TRUE(pair.diagnostics.Has("CONNECTION LOST server link is lost, entering idle\n"));
    EXPECT_EQ(pair.client->GetDisconnectReason(), kDisconnectDamagedUpdates);
    // A tenth of a second is far less than the 60 s silence limit, so only a disconnect message
    // can have removed the peer.
    ASSERT_TRUE(pair.RunUntil([&] { return pair.ServerPeer() == nullptr; }, 0.1f));
    EXPECT_EQ(pair.server->disconnected, 1) << "the dropping side's disconnect reached the server";
}

TEST(LinkObjects, DeadObjectsAndReliableKindsGoOutUntilDelivered) {
    CLinkPair pair;
    pair.server->SetReliable(kTestKind, true);
    ASSERT_TRUE(pair.Connect());
    COwningPtr<CTestPacket> owned;
    owned.Take(new CTestPacket);
    owned->value = 5;
    // A counted reference keeps the memory but not the life of the object, so IsDead() can be read
    // after the owner has let go.
    CCountedPtr<CTestPacket> listedRef(owned.Get());
    pair.server->listed = {{owned.Get(), 3}};
    ASSERT_TRUE(pair.RunUntil([&] { return pair.ClientPeer()->IncomingObjectCount() == 1; }, 2));
    // The owner lets go while the list still holds it: it dies and goes out as a removal.
    owned.Release();
    ASSERT_TRUE(listedRef->IsDead());
    ASSERT_TRUE(pair.RunUntil([&] { return pair.ClientPeer()->IncomingObjectCount() == 0; }, 2));
    // The object is now both dead and off the list. Half a second more must not produce a second
    // removal for it.
    pair.server->listed.clear();
    for (int i = 0; i < 50; ++i) pair.Step();
    EXPECT_EQ(std::count_if(pair.clientEvents.begin(), pair.clientEvents.end(),
                            [](const SLinkEvent& e) { return e.event == kLinkObjectRemoved; }),
              1);
}

TEST(LinkBase, AnOwnerLettingGoWhileOthersHoldTheLinkShutsItDown) {
    CLinkPair pair;
    ASSERT_TRUE(pair.Connect());
    COwningPtr<CNetClientLink> owner;
    // The link now has an owner besides the fixture's counted pointer. Releasing the owner shuts
    // the link down, while the counted pointer keeps it readable for the checks below.
    owner.Take(pair.client.Get());
    ASSERT_TRUE(pair.client->IsAlive());
    owner.Release(); // the fixture still holds it
    ASSERT_TRUE(pair.client);
    EXPECT_FALSE(pair.client->IsAlive());
    EXPECT_TRUE(pair.client->GetPeers().empty());
    EXPECT_EQ(pair.client->GetState(), CNetClientLink::kIdle);
    pair.Step();
    pair.Step();
    EXPECT_TRUE(pair.server->GetPeers().empty()) << "the goodbye reached the server";
    EXPECT_EQ(pair.server->disconnected, 1);
    // Taken after the goodbye has gone out, so any later datagram from either side would change
    // the count.
    const uint64_t sent = pair.network.Counters().sent;
    pair.client->Connect(kServerAddress, {});
    for (int i = 0; i < 50; ++i) pair.Step();
    EXPECT_EQ(pair.network.Counters().sent, sent) << "a dead link sends nothing more";
    EXPECT_TRUE(pair.server->GetAcceptRecords().empty());
}

namespace {

// Builds a datagram from a kind byte, the value with its low byte first and an optional tail. For
// example 0x3FC00000 becomes 00 00 C0 3F.
std::vector<uint8_t> KindWithU32(uint8_t kind, uint32_t value, std::vector<uint8_t> tail = {}) {
    std::vector<uint8_t> bytes{kind};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Answers every get info with a test packet.
class CInfoServerLink : public CTestServerLink {
public:
    using CTestServerLink::CTestServerLink;
    CGameLinkPacket* GetInfo() override {
        auto* info = new CTestPacket;
        info->value = 0xC0FFEE;
        info->text = "game";
        return info;
    }
};

} // namespace

TEST(LinkBase, DatagramsThatDoNotFitTheStateAreDroppedWithTheirLines) {
    const CNetAddress stranger = CNetAddress::FromOctets(10, 0, 0, 9, 4000);
    struct SCase {
        const char* name;
        bool connected; // the pair is connected before the datagram arrives
        CNetAddress from;
        bool toClient;
        // A function rather than ready bytes, because several datagrams need the client's link id,
        // which is read only when the pair is set up.
        std::function<std::vector<uint8_t>(CLinkPair&)> datagram;
        const char* line;
    } cases[] = {
        {"accepted from a stranger", false, stranger, true,
         [](CLinkPair& p) { return KindWithU32(kLinkAccepted, p.client->GetLinkId()); },
         "ERROR: Accepted msg received from unknown host 10.0.0.9:4000\n"},
        {"accepted with a wrong id", false, kServerAddress, true,
         [](CLinkPair& p) { return KindWithU32(kLinkAccepted, p.client->GetLinkId() + 1); },
         "ERROR: Accepted msg received with wrong linkID\n"},
        {"accepted again", true, kServerAddress, true,
         [](CLinkPair& p) { return KindWithU32(kLinkAccepted, p.client->GetLinkId()); },
         "ERROR: Accept for already started session from 10.0.0.1:8888\n"},
        {"rejected from a stranger", false, stranger, true,
         [](CLinkPair& p) { return KindWithU32(kLinkRejected, p.client->GetLinkId(), {2}); },
         "ERROR: Rejected msg received from unknown host 10.0.0.9:4000\n"},
        {"rejected with a wrong id", false, kServerAddress, true,
         [](CLinkPair& p) { return KindWithU32(kLinkRejected, p.client->GetLinkId() ^ 1, {2}); },
         "ERROR: Rejected msg received with wrong linkID from 10.0.0.1:8888\n"},
        {"rejected when active", true, kServerAddress, true,
         [](CLinkPair& p) { return KindWithU32(kLinkRejected, p.client->GetLinkId(), {2}); },
         "ERROR: Reject not during connecting from 10.0.0.1:8888\n"},
        {"update before accept", false, kServerAddress, true, [](CLinkPair&) { return MakeUpdate(9, 0, ""); },
         "ERROR: Normal update when not in active state\n"},
        {"login to a client", true, stranger, true,
         [](CLinkPair&) {
             return KindWithU32(kLinkLogin, 0, {1, 2, 3, 4, 5, 6, 7, 8});
         },
         "ERROR: Can`t handle login\n"},
        {"master datagram", true, stranger, true,
         [](CLinkPair&) { return std::vector<uint8_t>{kLinkMaster}; }, "ERROR: Can`t handle master packet\n"},
        {"update from a stranger", true, stranger, false, [](CLinkPair&) { return MakeUpdate(9, 0, ""); },
         "ERROR: Update from unknown host\n"},
        {"login during a session", true, kClientAddress, false,
         [](CLinkPair&) {
             return KindWithU32(kLinkLogin, 0, {1, 0, 0, 0, 0xD4, 0x30, 0, 0});
         },
         "ERROR: Ignoring login request for active session from 10.0.0.2:5000\n"},
    };
    for (const SCase& c : cases) {
        CLinkPair pair;
        // In the unconnected cases everything sent to the server is lost, so the client's login
        // stays unanswered and it keeps waiting while the datagram is injected.
        pair.network.SetConditionsTo(kServerAddress, {.loss = c.connected ? 0.0 : 1.0});
        if (c.connected) {
            ASSERT_TRUE(pair.Connect()) << c.name;
        } else {
            pair.client->Connect(kServerAddress, {});
            pair.Step();
        }
        // The state and peer count are noted just before the datagram arrives: a refused one may
        // leave its line but must not change either side.
        const int state = pair.client->GetState();
        const size_t serverPeers = pair.server->GetPeers().size();
        pair.network.Inject(c.from, c.toClient ? kClientAddress : kServerAddress, c.datagram(pair));
        pair.Step();
        EXPECT_TRUE(pair.diagnostics.Has(c.line)) << c.name;
        EXPECT_EQ(pair.client->GetState(), state) << c.name;
        EXPECT_EQ(pair.client->GetRejectReason(), 0) << c.name;
        EXPECT_EQ(pair.server->GetPeers().size(), serverPeers) << c.name;
    }
}

TEST(LinkBase, GetInfoIsAnsweredAndAcceptRecordsExpire) {
    CDiagnosticLines diagnostics;
    CLinkNetwork network;
    network.SetLogging(true);
    const CNetAddress asker = CNetAddress::FromOctets(10, 0, 0, 9, 4000);
    CCountedPtr<CInfoServerLink> server(new CInfoServerLink(network.CreateEndpoint(kServerAddress)));
    server->SetGameId(kGameLinkId);
    server->GetSocket().SetBroadcastList({});                                     // only 127.0.0.1 is local
    // The value is the bit pattern of a float, and the answer below has to return the same four
    // bytes.
    network.Inject(asker, kServerAddress, KindWithU32(kLinkGetInfo, 0x3FC00000)); // 1.5 s
    server->Poll(0);
    ASSERT_EQ(network.SentTo(asker).size(), 1u);
    const std::vector<uint8_t>& info = network.SentTo(asker)[0];
    // After the kind byte come the asker's four bytes unchanged. The end is the packet's own data:
    // 0xC0FFEE with its low byte first, then the text length 4 and "game".
    const std::vector<uint8_t> expected = {kLinkInfo, 0x00, 0x00, 0xC0, 0x3F, 0x01, 0x52, 0x42, 0x5A,
                                           0xEE,      0xFF, 0xC0, 0x00, 4,    'g',  'a',  'm',  'e'};
    EXPECT_EQ(info, expected);

    network.Inject(asker, kServerAddress,
                   KindWithU32(kLinkLogin, kGameLinkId, {5, 0, 0, 0, 0xD4, 0x30, 0, 0}));
    server->Poll(0);
    ASSERT_EQ(server->GetAcceptRecords().size(), 1u);
    EXPECT_EQ(server->GetAcceptRecords()[0].rate, NetInternetRate) << "10.0.0.9 is not on the local network";
    // Leaves the record one second short of its lifetime, so it must still be there; the 1.5 s
    // that follow take it half a second past the end.
    for (int i = 0; i < int(CNetServerLink::kAcceptLifetime) - 1; ++i) server->Poll(1);
    EXPECT_EQ(server->GetAcceptRecords().size(), 1u);
    server->Poll(1.5f);
    EXPECT_TRUE(server->GetAcceptRecords().empty()) << "a login never followed by an update is forgotten";
    EXPECT_TRUE(diagnostics.Has("Accept period elapsed for 10.0.0.9:4000\n"));
}

TEST(LinkTransport, APeerCloneCarriesItsStreamsAndOwnsCopiesOfItsObjects) {
    CLinkWithPeer fixture;
    fixture.Deliver(MakeUpdate(10, 0, "abc", 1, [](CByteCursor& c) {
        PutEntry(c, true, kTestKind, 1);
        PutTestBody(c, 5, "x");
    }));
    CNetPeer* peer = fixture.Peer();
    peer->AppendOutgoing(std::vector<uint8_t>{'o', 'u', 't'});
    // The clone is held by a counted pointer of its own and is not in the link's peer list, so it
    // is read directly and not polled.
    CCountedPtr<CNetPeer> copy(static_cast<CNetPeer*>(peer->Clone()));
    EXPECT_EQ(copy->GetLinkId(), 77u);
    EXPECT_EQ(copy->GetAddress(), kClientAddress);
    EXPECT_EQ(copy->GetOutgoingSize(), 3u);
    std::vector<uint8_t> received;
    copy->TakeIncoming(received);
    EXPECT_EQ(std::string(received.begin(), received.end()), "abc");
    auto* original = fixture.Incoming(1);
    auto* copied = static_cast<CTestPacket*>(copy->FindIncoming(kTestKind, 1));
    ASSERT_TRUE(original && copied);
    // A shared pointer would pass the value check too, so the addresses are compared to prove that
    // the clone has its own object.
    EXPECT_NE(copied, original);
    EXPECT_EQ(copied->value, 5u);
    // Cleared because TakeIncoming appends. Three bytes again show that draining the clone left
    // the original's stream alone.
    received.clear();
    peer->TakeIncoming(received);
    EXPECT_EQ(received.size(), 3u) << "the original keeps its own stream";
}

TEST(LinkObjects, ReferencesResolveOnBothSides) {
    CLinkPair pair;
    ASSERT_TRUE(pair.Connect());
    CCountedPtr<CTestPacket> shown(new CTestPacket);
    shown->value = 7;
    CCountedPtr<CRefPacket> pointing(new CRefPacket), empty(new CRefPacket);
    pointing->target.Assign(shown.Get());
    // The reference goes first, so the client makes the object before its data arrives.
    pair.server->listed = {{pointing.Get(), 10}, {shown.Get(), 0}, {empty.Get(), 5}};
    CNetPeer* client = pair.ClientPeer();
    ASSERT_TRUE(pair.RunUntil([&] { return client->IncomingObjectCount() == 3; }, 2));
    // Numbers are counted for each kind separately, so the only test packet has number 1 although
    // reference packets were sent as well.
    auto* copy = static_cast<CTestPacket*>(client->FindIncoming(kTestKind, 1));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->value, 7u);
    CRefPacket* pointingCopy = nullptr;
    CRefPacket* emptyCopy = nullptr;
    // The two reference packets have numbers 1 and 2 in an order the test does not assume; whether
    // the target is set tells them apart.
    for (uint16_t n = 1; n <= 2; ++n) {
        auto* ref = static_cast<CRefPacket*>(client->FindIncoming(kRefKind, n));
        ASSERT_TRUE(ref);
        (ref->target ? pointingCopy : emptyCopy) = ref;
    }
    ASSERT_TRUE(pointingCopy && emptyCopy);
    EXPECT_EQ(pointingCopy->target.Get(), copy);

    // The client refers back to the copy: the server finds its own original.
    CCountedPtr<CRefPacket> back(new CRefPacket);
    back->target.Assign(copy);
    pair.client->listed = {{back.Get(), 0}};
    CNetPeer* server = pair.ServerPeer();
    // The count of one also shows that the reference did not make the server create an empty copy
    // of its own object.
    ASSERT_TRUE(pair.RunUntil([&] { return server->IncomingObjectCount() == 1; }, 2));
    auto* backCopy = static_cast<CRefPacket*>(server->FindIncoming(kRefKind, 1));
    ASSERT_TRUE(backCopy);
    // Each side numbers the objects it sends, so the reference has to say whose object is meant.
    // The server must resolve it to the original packet and not look among the objects it
    // received.
    EXPECT_EQ(backCopy->target.Get(), shown.Get());
}
