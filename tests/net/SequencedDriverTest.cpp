// The sequenced datagram driver over the in-memory lossy network under simulated time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/SequencedDriver.h"
#include "support/LinkNetwork.h"

namespace {

const CNetAddress kA = CNetAddress::FromOctets(10, 0, 0, 1, 4000);
const CNetAddress kB = CNetAddress::FromOctets(10, 0, 0, 2, 4000);

// Builds a raw datagram as the tests inject it: a four-byte sequence number in the machine's own
// byte order, then the payload with no further header.
std::vector<uint8_t> Datagram(uint32_t sequence, std::string_view payload) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &sequence, 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

class SequencedDriverTest : public ::testing::Test {
protected:
    SequencedDriverTest()
        : a(new CSequencedNetDriver(network.CreateEndpoint(kA), kB, &clock)),
          b(new CSequencedNetDriver(network.CreateEndpoint(kB), kA, &clock)) {}

    // The network counts in seconds and the clock in milliseconds, and both must move by the same
    // amount before the drivers pump. Because a pumps before b, an answer b sends during its pump
    // is seen by a in a later step at the earliest.
    void Step(uint32_t milliseconds = 10) {
        network.Advance(milliseconds / 1000.0);
        clock.Advance(milliseconds);
        a->Pump();
        b->Pump();
    }

    // The network and the clock must stay declared ahead of the drivers: members are initialised
    // in this order, and the constructor takes endpoints from the one and the address of the
    // other.
    CLinkNetwork network{7};
    platform::CManualClock clock{1000};
    CCountedPtr<CSequencedNetDriver> a;
    CCountedPtr<CSequencedNetDriver> b;
};

} // namespace

TEST_F(SequencedDriverTest, MessagesArriveWholeAndInOrderUnderLossDuplicatesAndReordering) {
    CLinkNetwork::SConditions conditions;
    conditions.loss = 0.3;
    conditions.duplicate = 0.2;
    conditions.reorder = 0.4;
    network.SetConditions(conditions);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 30; ++i) {
        // Some messages span several datagrams.
        std::vector<uint8_t> body(static_cast<size_t>(1 + (i * 977) % 7000));
        // Lengths run from 1 byte for i = 0 to 6840 for i = 7, then fall back to 817 for i = 8.
        // The first byte, i * 31 modulo 256, differs for all 30 messages, so a swapped pair cannot
        // compare equal.
        for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<uint8_t>(i * 31 + k);
        sent.push_back(body);
        CMessageStream message;
        message.Adopt(std::vector<uint8_t>(body));
        ASSERT_TRUE(a->Send(message));
    }
    std::vector<std::vector<uint8_t>> received;
    for (int step = 0; step < 3000 && received.size() < sent.size(); ++step) {
        Step();
        CMessageStream message;
        while (b->Receive(message)) received.push_back(message.ToVector());
    }
    ASSERT_EQ(received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(received[i], sent[i]) << i;
    // The last message can be complete at b while its acknowledgement was lost, so a gets up to 5
    // more simulated seconds to resend and clear its queue.
    for (int step = 0; step < 500 && a->GetChannel()->GetUnacknowledgedCount() > 0; ++step) Step();
    EXPECT_EQ(a->GetChannel()->GetUnacknowledgedCount(), 0u);
    EXPECT_EQ(b->GetChannel()->GetHeldCount(), 0u);
    EXPECT_TRUE(a->IsOpen());
    // Guards the test itself: without a dropped datagram the checks above would have proved
    // nothing about loss.
    EXPECT_GT(network.Counters().dropped, 0u);
}

TEST_F(SequencedDriverTest, ClosesThirtySecondsAfterAnUnacknowledgedSend) {
    CLinkNetwork::SConditions conditions;
    conditions.loss = 1.0;
    network.SetConditions(conditions);
    CMessageStream message;
    message.Adopt({1, 2, 3});
    ASSERT_TRUE(a->Send(message));
    // 2999 steps of 10 ms end at 29.99 s, and the 20 ms step below moves to 30.01 s, so the two
    // checks bracket the limit closely.
    for (int step = 0; step < 2999; ++step) Step();
    EXPECT_TRUE(a->IsOpen()) << "29.99 s after the send";
    Step(20);
    EXPECT_FALSE(a->IsOpen());
    EXPECT_FALSE(a->Send(message));
    EXPECT_FALSE(a->IsConnected());
}

TEST_F(SequencedDriverTest, TheRoundTripEstimateFollowsTheAcknowledgements) {
    CLinkNetwork::SConditions conditions;
    conditions.delay = 0.0495; // arrives just before a 10 ms step
    conditions.jitter = 0;
    network.SetConditions(conditions);
    // The initial estimate must be above 200 ms for the first 100 ms sample to replace it rather
    // than be averaged in.
    EXPECT_EQ(a->GetChannel()->GetRoundTrip(), CSequencedChannel::kInitialRoundTrip);
    CMessageStream message;
    message.Adopt({1});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(a->Send(message));
        // 20 steps are 200 ms, so each round trip completes before the next send. The message
        // reaches b at the 50 ms step, and the answer, under way for another 49.5 ms, reaches a at
        // the 100 ms step.
        for (int step = 0; step < 20; ++step) Step();
        // A sample below half the estimate replaces it; later ones are averaged in.
        EXPECT_EQ(a->GetChannel()->GetRoundTrip(), 100u) << i;
    }
    conditions.delay = 0.0395;
    network.SetConditions(conditions);
    ASSERT_TRUE(a->Send(message));
    for (int step = 0; step < 40; ++step) Step();
    // With 39.5 ms each way the sample is 40 + 40 = 80 ms, and 780 / 8 in whole numbers gives 97.
    EXPECT_EQ(a->GetChannel()->GetRoundTrip(), (7 * 100 + 80) / 8u);
}

TEST_F(SequencedDriverTest, LaterDatagramsWaitOlderAndForeignOnesAreDropped) {
    network.SetLogging(true);
    network.Inject(kA, kB, Datagram(2, "c"));
    network.Inject(kA, kB, Datagram(1, "b"));
    network.Inject(kA, kB, Datagram(1, "b"));
    network.Inject(CNetAddress::FromOctets(10, 0, 0, 9, 4000), kB, Datagram(0, "X"));
    Step(20);
    EXPECT_EQ(b->GetInputSize(), 0u) << "nothing continues the stream yet";
    EXPECT_EQ(b->GetChannel()->GetHeldCount(), 2u) << "each later datagram is held once";
    network.Inject(kA, kB, Datagram(0, "a"));
    // Sequence 1 is already held with "b", so this second version must not replace it; the result
    // is "abc" and not "aBc".
    network.Inject(kA, kB, Datagram(1, "B"));
    // In wrapping arithmetic 0xFFFFFFFF lies just before 0, so it counts as old and is not held as
    // a datagram far ahead.
    network.Inject(kA, kB, Datagram(0xFFFFFFFF, "old"));
    Step(20);
    std::vector<uint8_t> input;
    b->TakeInput(input);
    EXPECT_EQ(std::string(input.begin(), input.end()), "abc");
    EXPECT_EQ(b->GetChannel()->GetHeldCount(), 0u);
    // Every datagram from the partner is acknowledged, even ones already had.
    EXPECT_EQ(network.SentTo(kA).size(), 6u);
}
