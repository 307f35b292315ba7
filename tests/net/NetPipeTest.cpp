/*
 * Tests the pipes that carry messages between the two ends of a game, the hosts that hand out
 * their server ends, and the recording and playback of received messages. QueuePairTest builds a
 * connected pair through a host; RecordingTest adds the codecs, whose windows run on from message
 * to message, so sending and expanding must happen in the same order. A recording made by the
 * client end is read back through a playback pipe and one fresh expander. The full-disk cases
 * record in a child process under a file-size limit, and the damage cases play hand-made files
 * that end too early.
 */
#include "net/NetPipe.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/LzCodec.h"
#include "net/NetHost.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

CMessageStream Message(std::vector<uint8_t> bytes) {
    return CMessageStream(bytes);
}

std::vector<uint8_t> Bytes(const CMessageStream& message) {
    return message.ToVector();
}

// A file that cannot be opened reads as an empty vector, so a test expecting no bytes also passes
// when the file was not created.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A connected queue pipe pair as a world makes it: the server end comes out of the host.
class QueuePairTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_host.Take(new CLocalNetHost);
        m_client.Assign(CLocalNetHost::CreatePipePair(m_host.Get()));
        CNetPipeList taken;
        m_host->TakeNewConnections(taken);
        ASSERT_EQ(taken.size(), 1u);
        // The list holds the server end only until this function returns, so m_server has to take
        // its own reference here.
        m_server.Assign(static_cast<CQueuePipe*>(taken.front().Get()));
    }
    void TearDown() override {
        // A pair holds each end from the other; closing lets them go.
        if (m_client) m_client->Close();
        if (m_server) m_server->Close();
    }

    COwningPtr<CLocalNetHost> m_host;
    CCountedPtr<CQueuePipe> m_client;
    CCountedPtr<CQueuePipe> m_server;
};

TEST_F(QueuePairTest, CarriesWholeMessagesBothWaysInOrder) {
    for (uint8_t i = 1; i <= 3; ++i) {
        CMessageStream down = Message({i, uint8_t(i * 2), uint8_t(i * 3)});
        EXPECT_TRUE(m_server->Send(down));
        // The upward messages are 100, 200 and 300 bytes long, so a mix-up of order or direction
        // shows in the size as well as in the content.
        CMessageStream up = Message(std::vector<uint8_t>(i * 100u, i));
        EXPECT_TRUE(m_client->Send(up));
        EXPECT_EQ(down.GetSize(), 3u) << "the sender's stream stays as it was";
    }
    EXPECT_EQ(m_client->MessageCount(), 3);
    EXPECT_EQ(m_server->MessageCount(), 3);
    for (uint8_t i = 1; i <= 3; ++i) {
        CMessageStream got;
        ASSERT_TRUE(m_client->Receive(got));
        EXPECT_EQ(Bytes(got), (std::vector<uint8_t>{i, uint8_t(i * 2), uint8_t(i * 3)}));
        EXPECT_EQ(got.GetPosition(), 0u);
        ASSERT_TRUE(m_server->Receive(got));
        EXPECT_EQ(Bytes(got), std::vector<uint8_t>(i * 100u, i));
    }
    EXPECT_FALSE(m_client->HasMessage());
}

TEST_F(QueuePairTest, EmptyMessageIsStillAMessage) {
    CMessageStream empty;
    ASSERT_TRUE(m_client->Send(empty));
    EXPECT_TRUE(m_server->HasMessage());
    // Starts with one byte in it, so the size of 0 below proves that receiving an empty message
    // replaced the old content.
    CMessageStream got = Message({9});
    EXPECT_TRUE(m_server->Receive(got));
    EXPECT_EQ(got.GetSize(), 0u);
}

TEST_F(QueuePairTest, ReceiveFromEmptyQueueLeavesStreamAlone) {
    CMessageStream got = Message({1, 2});
    EXPECT_FALSE(m_client->Receive(got));
    EXPECT_EQ(Bytes(got), (std::vector<uint8_t>{1, 2}));
}

TEST_F(QueuePairTest, QueuedMessagesStayReadableAfterClose) {
    CMessageStream a = Message({1}), b = Message({2});
    EXPECT_TRUE(m_server->Send(a));
    EXPECT_TRUE(m_client->Send(b));
    // Closing one end closes both. Each end still has one message queued, so it counts as
    // connected until that message has been read, though it is no longer open and refuses to send.
    m_client->Close();

    for (CQueuePipe* end : {m_client.Get(), m_server.Get()}) {
        EXPECT_FALSE(end->IsOpen());
        EXPECT_TRUE(end->IsConnected());
        CMessageStream more = Message({3});
        EXPECT_FALSE(end->Send(more));
        CMessageStream got;
        EXPECT_TRUE(end->Receive(got));
        EXPECT_EQ(got.GetSize(), 1u);
        EXPECT_FALSE(end->IsConnected());
        EXPECT_FALSE(end->HasMessage()) << "nothing was queued after the close";
    }
    EXPECT_EQ(m_client->GetOtherEnd(), nullptr);
    EXPECT_EQ(m_server->GetOtherEnd(), nullptr);
}

TEST_F(QueuePairTest, OwnerLettingGoMarksEndDead) {
    CQueuePipe* owned = nullptr;
    // Makes owned the owner of the end, which marks it as held. Releasing the owner then marks the
    // end dead and cuts off the client, even though other references keep the object in memory.
    AssignSharedRef(owned, m_server.Get());
    EXPECT_TRUE(owned->IsHeld());
    ReleaseOwnedRef(owned);
    EXPECT_EQ(owned, nullptr);
    EXPECT_TRUE(m_server->IsDead());
    EXPECT_FALSE(m_client->IsOpen());
    CMessageStream message = Message({1});
    EXPECT_FALSE(m_client->Send(message));
    EXPECT_EQ(m_server->GetRefCount(), 2) << "the test and the client end still hold it";
}

TEST_F(QueuePairTest, CloneCopiesQueueAndSharesOtherEnd) {
    for (uint8_t i = 0; i < 3; ++i) {
        CMessageStream message = Message({i});
        EXPECT_TRUE(m_server->Send(message));
    }
    CCountedPtr<CQueuePipe> clone(m_client->Clone());
    // The clone has its own copy of the queue but the same partner. Reading all three messages
    // from the clone therefore leaves three in m_client.
    EXPECT_EQ(clone->GetOtherEnd(), m_server.Get());
    for (uint8_t i = 0; i < 3; ++i) {
        CMessageStream got;
        ASSERT_TRUE(clone->Receive(got));
        EXPECT_EQ(Bytes(got), std::vector<uint8_t>{i});
    }
    EXPECT_EQ(m_client->MessageCount(), 3);
    // TearDown closes just the two ends of the fixture, so the test closes this third one itself.
    clone->Close();
}

TEST(NetPipeTest, MessageCountFollowsHasMessageByDefault) {
    // Leaves MessageCount, Send and ReturnZero to the base class. The count there comes from
    // HasMessage, so it is 0 or 1 however much a pipe might hold.
    struct COneMessagePipe : CNetPipe {
        bool waiting = false;
        void Reset() override {}
        COneMessagePipe* Clone() const override { return new COneMessagePipe; }
        bool IsOpen() override { return true; }
        bool IsConnected() override { return true; }
        bool HasMessage() override { return waiting; }
        void Close() override {}
    };
    CCountedPtr<COneMessagePipe> pipe(new COneMessagePipe);
    EXPECT_EQ(pipe->MessageCount(), 0);
    pipe->waiting = true;
    EXPECT_EQ(pipe->MessageCount(), 1);
    CMessageStream message;
    EXPECT_TRUE(pipe->Send(message));
    EXPECT_EQ(pipe->ReturnZero(), 0);
}

TEST(NetHostTest, PendingConnectionIsHandedOutOnce) {
    COwningPtr<CLocalNetHost> host;
    host.Take(new CLocalNetHost);
    CCountedPtr<CQueuePipe> client(CLocalNetHost::CreatePipePair(host.Get()));
    CNetPipeList first, second;
    // Taking the list moves the pending end out of the host, which leaves nothing for the second
    // call.
    host->TakeNewConnections(first);
    host->TakeNewConnections(second);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(client->GetOtherEnd(), first.front().Get());
    client->Close();
}

TEST(NetHostTest, SecondPairReplacesPendingEnd) {
    COwningPtr<CLocalNetHost> host;
    host.Take(new CLocalNetHost);
    CCountedPtr<CQueuePipe> early(CLocalNetHost::CreatePipePair(host.Get()));
    // A plain pointer without a reference of its own. It stays valid while the early client end
    // holds its partner, so it must not be used after early->Close().
    CQueuePipe* earlyServer = early->GetOtherEnd();
    CCountedPtr<CQueuePipe> late(CLocalNetHost::CreatePipePair(host.Get()));
    EXPECT_EQ(host->GetPendingConnection(), late->GetOtherEnd());
    EXPECT_EQ(earlyServer->GetRefCount(), 1) << "only its client end holds it now";
    EXPECT_TRUE(early->IsOpen());
    early->Close(); // frees the earlier server end
    late->Close();
}

TEST(NetHostTest, PlaybackHostEmptiesCallersList) {
    CCountedPtr<CPlaybackNetHost> host(new CPlaybackNetHost);
    CNetPipeList list;
    // The list goes in with one entry to show that the host clears it instead of just adding
    // nothing.
    list.emplace_back(CreatePlaybackPipe("/nonexistent/x.apl"));
    host->TakeNewConnections(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(host->IsNetworkHost(), 0);
}

TEST(SharedObjectTest, SecondOwnerGetsAClone) {
    CLocalNetHost* first = nullptr;
    CLocalNetHost* second = nullptr;
    auto* host = new CLocalNetHost;
    AssignSharedRef(first, host);
    // The host already has an owner, so the second holder receives a clone. Both objects end up
    // with a count of 1, and each holder has to release its own.
    AssignSharedRef(second, host);
    EXPECT_EQ(first, host);
    EXPECT_NE(second, host);
    EXPECT_EQ(host->GetRefCount(), 1);
    EXPECT_EQ(second->GetRefCount(), 1);
    ReleaseOwnedRef(first);
    ReleaseOwnedRef(second);
}

TEST(SharedObjectTest, DeadOrNullObjectMakesHolderNull) {
    CCountedPtr<CLocalNetHost> keep(new CLocalNetHost);
    CLocalNetHost* owner = nullptr;
    AssignSharedRef(owner, keep.Get());
    // Keeps the address, because ReleaseOwnedRef sets owner to null. The object can still be
    // inspected through it as long as keep holds a reference.
    CLocalNetHost* dead = owner;
    ReleaseOwnedRef(owner); // keep still holds it, so it dies but stays
    EXPECT_TRUE(dead->IsDead());
    CLocalNetHost* other = nullptr;
    // An object marked dead cannot get a new owner, even while it is still in memory; the holder
    // becomes null just as it does for a null object.
    AssignSharedRef(other, keep.Get());
    EXPECT_EQ(other, nullptr);
    AssignSharedRef<CLocalNetHost>(other, nullptr);
    EXPECT_EQ(other, nullptr);
}

TEST(SharedObjectTest, ReplacingLinkHostLeavesDriversWithTheirHolders) {
    COwningPtr<CLinkNetHost> worldHost;
    worldHost.Take(new CLinkNetHost);
    CCountedPtr<CPlaybackPipe> driver(CreatePlaybackPipe("/nonexistent/x.apl"));
    worldHost->AddDriver(driver.Get());
    CNetPipeList taken;
    worldHost->TakeNewConnections(taken);
    ASSERT_EQ(taken.size(), 1u);
    // Without this reference the old host would be freed by the replacement below, and its dead
    // mark and empty driver list could not be checked.
    CCountedPtr<CLinkNetHost> stillHeld(worldHost.Get());

    // The old host drops its reference to the driver when it is replaced, which leaves the two
    // held by driver and taken.
    worldHost.Take(new CLinkNetHost);
    EXPECT_TRUE(stillHeld->IsDead());
    EXPECT_TRUE(stillHeld->GetDrivers().empty());
    EXPECT_EQ(driver->GetRefCount(), 2) << "the test and the taken list keep the driver";
    EXPECT_EQ(worldHost->IsNetworkHost(), 1);
}

// Messages as the protocol sends them: LZ blocks from one codec whose window runs on.
class RecordingTest : public QueuePairTest {
protected:
    // Every call moves m_sender's window on, so blocks must be sent in the order in which they
    // were squeezed, or the receiver's window no longer matches.
    CMessageStream Squeeze(const std::vector<uint8_t>& plain) {
        std::vector<uint8_t> block;
        m_sender.Compress(plain, block);
        return Message(block);
    }
    void SendPlain(const std::vector<uint8_t>& plain) {
        CMessageStream message = Squeeze(plain);
        ASSERT_TRUE(m_server->Send(message));
    }
    // Receives the next message and expands it as the client's protocol half does.
    void ReceiveOne() {
        CMessageStream got;
        ASSERT_TRUE(m_client->Receive(got));
        std::vector<uint8_t> plain;
        // The result is not checked, because some tests send bytes that are no block. The call is
        // still needed to keep m_receiver's window in step for a later StartRecording.
        m_receiver.Decompress(got.Bytes(), plain, CNetPipe::kMaxMessageSize);
    }
    // Expands every record of a recording through one fresh expander.
    std::vector<std::vector<uint8_t>> Replay(const std::string& path) {
        CCountedPtr<CPlaybackPipe> playback(CreatePlaybackPipe(path));
        // One expander serves the whole file, since a later block may refer back to text from an
        // earlier record.
        CLzCodec expander;
        std::vector<std::vector<uint8_t>> plains;
        while (playback->HasMessage()) {
            CMessageStream record;
            // HasMessage may promise a record that then cannot be read; stopping here keeps the
            // loop from running on without progress.
            if (!playback->Receive(record)) break;
            std::vector<uint8_t> plain;
            EXPECT_TRUE(expander.Decompress(record.Bytes(), plain, CNetPipe::kMaxMessageSize));
            plains.push_back(plain);
        }
        return plains;
    }

    CLzCodec m_sender;
    CLzCodec m_receiver;
    CTempDir m_dir;
};

TEST_F(RecordingTest, RecordingStartedMidConnectionReplaysThroughFreshExpander) {
    std::vector<std::vector<uint8_t>> plains;
    for (int i = 0; i < 6; ++i) {
        // The repeated words give the codec earlier text to refer to, so a block copied unchanged
        // from mid-connection could not be expanded by a fresh codec.
        std::string text = "update " + std::to_string(i) + " units moved units moved units moved";
        plains.emplace_back(text.begin(), text.end());
    }
    std::string path = (m_dir / "autoplay.apl").string();
    SendPlain(plains[0]);
    SendPlain(plains[1]);
    ReceiveOne();
    ReceiveOne();
    // Both earlier messages have been expanded by now, so m_receiver holds the window that the
    // next block builds on. Message 2 is skipped, and the replay starts with message 3.
    m_client->StartRecording(path, m_receiver);
    for (size_t i = 2; i < plains.size(); ++i) {
        SendPlain(plains[i]);
        ReceiveOne();
    }
    m_client->StopRecording();

    // The first message after the start is skipped.
    std::vector<std::vector<uint8_t>> replayed = Replay(path);
    EXPECT_EQ(replayed, std::vector<std::vector<uint8_t>>(plains.begin() + 3, plains.end()));
}

TEST_F(RecordingTest, RecordingFromConnectionStartKeepsReceivedBytes) {
    std::string path = (m_dir / "start.apl").string();
    m_client->StartRecording(path);
    // An empty message leaves no text in the sender's window. The next block therefore matches
    // what a fresh codec makes, and the recorded bytes equal the received ones.
    SendPlain({}); // skipped
    ReceiveOne();
    CMessageStream sent = Squeeze({'a', 'b', 'a', 'b', 'a', 'b'});
    EXPECT_TRUE(m_server->Send(sent));
    ReceiveOne();
    m_client->StopRecording();
    std::vector<uint8_t> file = ReadFile(path);
    // The length word is twice the block size, low byte first. The block is small enough for the
    // doubled size to fit in one byte, so the second is 0.
    std::vector<uint8_t> expected = {uint8_t(sent.GetSize() * 2), 0};
    for (uint8_t byte : sent.Bytes()) expected.push_back(byte);
    EXPECT_EQ(file, expected);
}

// Random bytes whose block from the given codec state is exactly `target` bytes.
std::vector<uint8_t> PlainOfBlockSize(const CLzCodec& state, size_t target) {
    // The fixed seed makes the search repeatable. The generator runs on between tries, so each
    // length is tried with new bytes.
    std::mt19937 random(12345);
    // Starts somewhat below the expected length and grows by one byte: for a target of 30000 the
    // first try has 26623 bytes. If no try hits the size, the caller gets an empty vector and must
    // check for it.
    for (size_t n = (target - 4) * 8 / 9 - 40; n < target; ++n) {
        std::vector<uint8_t> plain(n);
        for (uint8_t& byte : plain) byte = static_cast<uint8_t>(random());
        // Works on a copy, so failed tries leave the caller's codec state as it was.
        CLzCodec probe = state;
        std::vector<uint8_t> block;
        probe.Compress(plain, block);
        if (block.size() == target) return plain;
    }
    return {};
}

TEST_F(RecordingTest, LengthWordFormsAroundThirtyThousand) {
    // The recorder's codec starts fresh with the recording, so the recorded block
    // sizes are those of a fresh codec compressing the same plain messages.
    CLzCodec recorderState;
    std::vector<uint8_t> short2 = PlainOfBlockSize(recorderState, 30000);
    ASSERT_FALSE(short2.empty());
    std::vector<uint8_t> scratch;
    // Moves the state past the first message, since the size of the second block depends on the
    // window at that point. The block itself is not needed.
    recorderState.Compress(short2, scratch);
    std::vector<uint8_t> long4 = PlainOfBlockSize(recorderState, 30001);
    ASSERT_FALSE(long4.empty());

    std::string path = (m_dir / "big.apl").string();
    SendPlain({1, 2, 3});
    ReceiveOne();
    m_client->StartRecording(path, m_receiver);
    SendPlain({4, 5, 6}); // skipped
    ReceiveOne();
    SendPlain(short2);
    ReceiveOne();
    SendPlain(long4);
    ReceiveOne();
    m_client->StopRecording();

    std::vector<uint8_t> file = ReadFile(path);
    // A block of 30000 bytes has a two-byte length word and one of 30001 a four-byte word, so the
    // limit itself still belongs to the short form.
    ASSERT_EQ(file.size(), 2 + 30000 + 4 + 30001u);
    EXPECT_EQ(file[0] | file[1] << 8, 60000);
    const uint8_t* second = file.data() + 2 + 30000;
    // The long form sets the lowest bit: 30001 * 2 + 1 = 60003. The short form leaves it clear,
    // 30000 * 2 = 60000, so a reader can tell them apart from the first byte.
    EXPECT_EQ(second[0] | second[1] << 8 | second[2] << 16 | second[3] << 24, 60003);
    EXPECT_EQ(Replay(path), (std::vector<std::vector<uint8_t>>{short2, long4}));
}

TEST_F(RecordingTest, MessageThatIsNoBlockStopsRecordingQuietly) {
    std::string path = (m_dir / "bad.apl").string();
    m_client->StartRecording(path);
    SendPlain({1});
    ReceiveOne();
    // The first message after the skipped one. It cannot be expanded, so the recording ends before
    // its first record, and the valid message that follows is not written either.
    CMessageStream junk = Message({0xFF, 0xFF, 0xFF, 0x7F, 1});
    EXPECT_TRUE(m_server->Send(junk));
    ReceiveOne();
    SendPlain({2});
    ReceiveOne();
    m_client->StopRecording();
    EXPECT_TRUE(ReadFile(path).empty());
}

TEST_F(RecordingTest, UncreatableRecordingFileWritesNothing) {
    m_client->StartRecording((m_dir / "missing-folder\\x.apl").string());
    // The pipe still reports a recording although its file could not be created. Messages must
    // keep coming through, which ReceiveOne asserts.
    EXPECT_TRUE(m_client->IsRecording());
    EXPECT_FALSE(m_client->GetRecordingFile().IsOk());
    SendPlain({1});
    ReceiveOne();
    SendPlain({2});
    ReceiveOne();
    EXPECT_FALSE(std::filesystem::exists((m_dir / "missing-folder").string()));
}

TEST_F(RecordingTest, MessagesAreExpandedOnlyWhileARecordingIsOpen) {
    // A message that is no compressed block makes any expansion of it complain, so
    // silence around the recording shows that nothing was expanded there.
    const std::vector<uint8_t> junk = {0xFF, 0xFF, 0xFF, 0x7F, 1};
    std::string path = (m_dir / "window.apl").string();
    CDebugCapture capture;
    CMessageStream before = Message(junk);
    EXPECT_TRUE(m_server->Send(before));
    ReceiveOne();
    SendPlain({'a', 'b', 'a', 'b'});
    ReceiveOne();

    // Traffic has already passed, so the recorder needs m_receiver's window to expand what
    // follows, such as a block that refers back to the earlier 'ab'.
    m_client->StartRecording(path, m_receiver);
    SendPlain({'s', 'k', 'i', 'p'});
    ReceiveOne();
    SendPlain({'a', 'b', 'k', 'e', 'p', 't'});
    ReceiveOne();
    m_client->StopRecording();

    CMessageStream after = Message(junk);
    EXPECT_TRUE(m_server->Send(after));
    ReceiveOne();
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(Replay(path), (std::vector<std::vector<uint8_t>>{{'a', 'b', 'k', 'e', 'p', 't'}}));
}

TEST_F(RecordingTest, StartAfterTrafficWithoutReceiverStateRecordsNothing) {
    SendPlain({1, 2, 3, 1, 2, 3});
    ReceiveOne();
    // These stay queued, so the clone made next copies them and both pipes have three messages to
    // receive while recording.
    for (uint8_t i = 0; i < 3; ++i) SendPlain({1, 2, 3, i});
    // A clone carries on the same connection, so it knows traffic has passed too.
    CCountedPtr<CQueuePipe> clone(m_client->Clone());
    for (CQueuePipe* pipe : {m_client.Get(), clone.Get()}) {
        std::string path = (m_dir / (pipe == clone.Get() ? "clone.apl" : "late.apl")).string();
        CDebugCapture capture;
        // No codec state is passed although a message has been received. The pipe warns with the
        // path and writes no records, since it could not expand blocks that build on the earlier
        // text.
        pipe->StartRecording(path);
        EXPECT_TRUE(capture.Saw(path)) << capture.Text();
        EXPECT_TRUE(pipe->IsRecording());
        for (int i = 0; i < 3; ++i) {
            CMessageStream got;
            ASSERT_TRUE(pipe->Receive(got));
        }
        pipe->StopRecording();
        EXPECT_TRUE(ReadFile(path).empty()) << "records no fresh expander could replay";
    }
    clone->Close();
}

// Random bytes hardly compress, so the first and middle records stay much larger than the last
// one.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// A recording stopped by a file-size limit (a disk running full). The limit is
// the whole records kept, plus room for the smallest later record when a case
// asks for it, plus a few bytes: the record that meets it is cut short.
struct SFullDisk {
    const char* name;
    size_t wholeRecords; // of the first recorded message
    // With room for the small last record, its absence from the file shows that recording stopped
    // at the failure and did not just skip what failed to fit.
    bool roomForLast;
    size_t extra;
};

class RecordingFullDiskTest : public RecordingTest, public ::testing::WithParamInterface<SFullDisk> {
protected:
    // Records the skipped message and then first, middle and last in a child under
    // the limit. The child's exit code: 0 when the pipe stopped recording and said
    // why; bit 0 when it is still recording, bit 1 when the warning is missing
    // (the limit would cut the child's standard error too, so it is checked here).
    void RecordUnderLimit(const std::string& path, size_t limit) {
        // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
        // ignored, the write fails with EFBIG, the error whose text the warning must contain.
        signal(SIGXFSZ, SIG_IGN);
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_FSIZE, &size);
        CDebugCapture capture;
        m_client->StartRecording(path);
        for (const std::vector<uint8_t>* plain : {&m_skipped, &m_first, &m_middle, &m_last}) {
            SendPlain(*plain);
            ReceiveOne();
        }
        const bool stopped = !m_client->IsRecording() && !m_client->GetRecordingFile().IsOpen();
        const bool told = capture.Saw(path + ": " + std::strerror(EFBIG));
        // Leaves at once, without running destructors or exit handlers in the child; the exit code
        // is all the parent needs.
        std::_Exit((stopped ? 0 : 1) | (told ? 0 : 2));
    }

    std::vector<uint8_t> m_skipped = {0};
    std::vector<uint8_t> m_first = RandomBytes(300, 1);
    std::vector<uint8_t> m_middle = RandomBytes(3000, 2);
    std::vector<uint8_t> m_last = {7};
};

TEST_P(RecordingFullDiskTest, RecordingEndsAtLastWholeRecord) {
    // The records as the pipe's recorder makes them: a fresh codec from the first on.
    CLzCodec recorder;
    std::vector<std::vector<uint8_t>> records;
    for (const std::vector<uint8_t>* plain : {&m_first, &m_middle, &m_last}) {
        std::vector<uint8_t> block;
        recorder.Compress(*plain, block);
        CMemoryStream record;
        record.WriteSize(static_cast<uint32_t>(block.size()));
        record.WriteBytes(block);
        records.push_back(record.ToVector());
    }
    // These two checks make sure the limit falls inside the record meant to be cut. With no whole
    // record kept that is the first one, otherwise the middle one.
    ASSERT_GT(records[0].size(), records[2].size() + GetParam().extra);
    ASSERT_GT(records[1].size(), records[2].size() + GetParam().extra);
    // wholeRecords is used as a yes or no here, so the cases may hold only 0 or 1.
    std::vector<uint8_t> kept = GetParam().wholeRecords ? records[0] : std::vector<uint8_t>{};
    size_t limit = kept.size() + (GetParam().roomForLast ? records[2].size() : 0) + GetParam().extra;

    std::string path = (m_dir / "full.apl").string();
    // The limits are set in the child that this macro starts, so the parent can still write files
    // normally afterwards.
    EXPECT_EXIT(RecordUnderLimit(path, limit), ::testing::ExitedWithCode(0), "");

    // The start of the cut record must be gone from the file too, or playback would meet half a
    // record.
    EXPECT_EQ(ReadFile(path), kept) << "only whole records, none after the failed one";
    std::vector<std::vector<uint8_t>> expected;
    if (GetParam().wholeRecords) expected.push_back(m_first);
    CDebugCapture capture;
    EXPECT_EQ(Replay(path), expected);
    EXPECT_EQ(capture.Text(), "") << "playback ends at a record boundary";
}

// SecondLengthWordCut leaves one byte after the first record, less than a length word.
// SecondRecordCut leaves room for the last record plus one byte, so the middle record is cut
// although the last would have fitted.
INSTANTIATE_TEST_SUITE_P(Limits, RecordingFullDiskTest,
                         ::testing::Values(SFullDisk{"NoRoomForAnyRecord", 0, false, 0},
                                           SFullDisk{"FirstRecordCut", 0, true, 1},
                                           SFullDisk{"SecondLengthWordCut", 1, false, 1},
                                           SFullDisk{"SecondRecordCut", 1, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlaybackPipeTest, MissingFileHasNothingToPlay) {
    CCountedPtr<CPlaybackPipe> pipe(CreatePlaybackPipe("/nonexistent/none.apl"));
    EXPECT_FALSE(pipe->HasMessage());
    EXPECT_FALSE(pipe->IsConnected());
    EXPECT_FALSE(pipe->IsOpen());
    CMessageStream message;
    EXPECT_FALSE(pipe->Receive(message));
    // A playback pipe accepts what is sent even with nothing to play.
    EXPECT_TRUE(pipe->Send(message));
}

struct DamagedRecording {
    const char* name;
    std::vector<uint8_t> bytes;
    // How many records must play before the damage is reached.
    size_t wholeRecords;
};

class PlaybackDamageTest : public ::testing::TestWithParam<DamagedRecording> {};

TEST_P(PlaybackDamageTest, EndsCleanlyAfterWholeRecords) {
    CTempDir dir;
    std::string path = (dir / "damaged.apl").string();
    WriteFile(path, GetParam().bytes);
    CCountedPtr<CPlaybackPipe> pipe(CreatePlaybackPipe(path));
    size_t played = 0;
    // The guard ends the loop after ten rounds, so a pipe that keeps promising messages fails the
    // count below instead of hanging the test.
    for (int guard = 0; guard < 10 && pipe->HasMessage(); ++guard) {
        CMessageStream message;
        if (!pipe->Receive(message)) break;
        ++played;
    }
    EXPECT_EQ(played, GetParam().wholeRecords);
    EXPECT_FALSE(pipe->HasMessage());
    EXPECT_FALSE(pipe->IsConnected());
    CMessageStream message;
    EXPECT_FALSE(pipe->Receive(message));
}

// In RecordCutShort the word 4 announces two bytes, which are there, and the word 6 three, of
// which one is. LongFormCutInWord has a second word with its lowest bit set, so it needs four
// bytes but has three. HugeLength announces 0x7FFFFFFF bytes with three following. TwoWhole holds
// a one-byte record and an empty one, which counts as well.
INSTANTIATE_TEST_SUITE_P(
    Recordings, PlaybackDamageTest,
    ::testing::Values(DamagedRecording{"Empty", {}, 0}, DamagedRecording{"OneByte", {6}, 0},
                      DamagedRecording{"EmptyRecordThenHalfWord", {0, 0, 2}, 1},
                      DamagedRecording{"RecordCutShort", {4, 0, 1, 2, 6, 0, 1}, 1},
                      DamagedRecording{"LongFormCutInWord", {4, 0, 1, 2, 1, 0, 0}, 1},
                      DamagedRecording{"HugeLength", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, 0},
                      DamagedRecording{"TwoWhole", {2, 0, 7, 0, 0}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
