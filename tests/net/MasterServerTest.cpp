// Registration with the master server and the list it answers, against a fake master
// server on loopback sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "app/Settings.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "net/MasterServer.h"
#include "support/FakeMasterServer.h"
#include "support/LinkNetwork.h"
#include "support/TestText.h"

namespace {

// Checks the game record's byte layout, the host's timed registrations and the client's reading of
// the server list. The fixture points the process-wide master server name at a fake master server
// and restores the old name afterwards. Registration tests make a host, switch registration on,
// poll it in fixed frames with RunHost and inspect the records the fake received. List tests fill
// a fake with entries made by Game, then either fetch them with a real query or hand the answer's
// bytes straight to ReadMasterList.
const CNetAddress kClient = CNetAddress::FromOctets(192, 168, 1, 20, 5000);

std::vector<uint8_t> RecordBytes(const SMasterGameRecord& record) {
    CMemoryByteStream stream;
    record.Write(stream);
    return {stream.GetData().begin(), stream.GetData().end()};
}

class MasterServerTest : public ::testing::Test {
protected:
    // The old name is saved in the initialiser list, before the body overwrites it. The fake
    // server is declared earlier than m_savedName, so it is already built when its name is asked
    // for.
    MasterServerTest() : m_savedName(GetSettings().masterServerName) {
        GetSettings().masterServerName = master.Name();
    }
    ~MasterServerTest() override { GetSettings().masterServerName = m_savedName; }

    // A host whose link socket is an ephemeral loopback port.
    CGameServerLink* MakeHost() {
        auto socket = std::make_unique<CNetSocket>();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_TRUE(socket->OpenAt(CNetAddress::FromOctets(127, 0, 0, 1, 0)));
        // Assign replaces the host of an earlier call, so a loop can start each case with a new
        // one. The 2 comes back as mapGroup in the records sent.
        host.Assign(new CGameServerLink(2, std::move(socket)));
        host->SetServerName("Keep5");
        // Four different bytes make the byte order visible: the record starts 04 03 02 01.
        host->SetMasterTag(0x01020304);
        return host.Get();
    }
    // Polls the host in frames and the master server after each; the frames (1-based)
    // after which registrations arrived.
    std::vector<int> RunHost(int frames, float frame = 0.5f) {
        std::vector<int> arrivals;
        for (int i = 1; i <= frames; ++i) {
            host->Poll(frame);
            // Adds one entry per registration, so two arriving after the same frame would list
            // that frame twice.
            for (size_t n = master.PollRegistrations(); n > 0; --n) arrivals.push_back(i);
        }
        return arrivals;
    }

    // Declared before host and therefore destroyed after it.
    CFakeMasterServer master;
    CCountedPtr<CGameServerLink> host;

private:
    std::string m_savedName;
};

// Fills the fields that callers do not choose with fixed values, which the tests compare
// literally: limit 8, password flag 1, map group 3 and the game id.
SMasterGameRecord Game(std::string name, std::string quest, uint8_t players) {
    SMasterGameRecord record;
    record.masterTag = 9;
    record.masterId = 10;
    record.serverName = std::move(name);
    record.questTitle = std::move(quest);
    record.playerCount = players;
    record.playerLimit = 8;
    record.passwordFlag = 1;
    record.mapGroup = 3;
    record.gameId = 0x11223344;
    return record;
}

} // namespace

TEST(MasterGameRecord, StringsAreSizedAsTheByteStreamWritesThem) {
    struct SCase {
        size_t nameLength;
        size_t titleLength;
        // Up to 127 characters the prefix is one byte holding twice the length: 5 gives 0x0A and
        // 127 gives 0xFE. From 128 on it is four bytes, low byte first, holding twice the length
        // plus one: 128 gives 257, or 01 01 00 00, and 200 gives 401, or 91 01 00 00.
        std::vector<uint8_t> namePrefix;
        std::vector<uint8_t> titlePrefix;
    } cases[] = {
        {5, 0, {0x0A}, {0x00}},
        {127, 200, {0xFE}, {0x91, 0x01, 0x00, 0x00}},
        {128, 256, {0x01, 0x01, 0x00, 0x00}, {0x01, 0x02, 0x00, 0x00}},
    };
    for (const SCase& c : cases) {
        SMasterGameRecord record = Game(std::string(c.nameLength, 'n'), std::string(c.titleLength, 't'), 2);
        const std::vector<uint8_t> bytes = RecordBytes(record);
        // Eight bytes of tag and id come before the strings, and eight follow them: players,
        // limit, password flag, map group and the four-byte game id. The first case is 8 + 1 + 5 +
        // 1 + 0 + 8 = 23 bytes.
        ASSERT_EQ(bytes.size(),
                  8 + c.namePrefix.size() + c.nameLength + c.titlePrefix.size() + c.titleLength + 8);
        EXPECT_TRUE(std::equal(c.namePrefix.begin(), c.namePrefix.end(), bytes.begin() + 8)) << c.nameLength;
        // The title's prefix follows directly on the name, so its place depends on the name's
        // prefix size: in the second case 8 + 1 + 127 = 136.
        const auto title =
            bytes.begin() + 8 + static_cast<std::ptrdiff_t>(c.namePrefix.size() + c.nameLength);
        EXPECT_TRUE(std::equal(c.titlePrefix.begin(), c.titlePrefix.end(), title)) << c.titleLength;
        const std::vector<uint8_t> tail(bytes.end() - 8, bytes.end());
        EXPECT_EQ(tail, (std::vector<uint8_t>{2, 8, 1, 3, 0x44, 0x33, 0x22, 0x11}));

        CNullByteStream stream{std::span<const uint8_t>(bytes)};
        SMasterGameRecord read;
        // The third case has a title of 256 characters, the longest that is still read; the next
        // test shows 257 refused in a name.
        ASSERT_TRUE(read.Read(stream)) << c.nameLength;
        EXPECT_EQ(read.serverName, record.serverName);
        EXPECT_EQ(read.questTitle, record.questTitle);
        EXPECT_EQ(read.gameId, record.gameId);
    }
}

TEST(MasterGameRecord, LongStringsAndMissingBytesAreReadErrors) {
    const std::vector<uint8_t> good = RecordBytes(Game("name", "quest", 1));
    const std::vector<uint8_t> longName = RecordBytes(Game(std::string(257, 'x'), "", 1));
    const std::vector<uint8_t> longTitle = RecordBytes(Game("", std::string(300, 'y'), 1));
    // Tries every shorter beginning of the record, from no bytes to 26 of its 27, so a cut inside
    // any field has to fail the read.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        CNullByteStream stream(std::span<const uint8_t>(good).first(cut));
        SMasterGameRecord read;
        EXPECT_FALSE(read.Read(stream)) << cut;
    }
    for (const std::vector<uint8_t>* bytes : {&longName, &longTitle}) {
        CNullByteStream stream{std::span<const uint8_t>(*bytes)};
        SMasterGameRecord read;
        EXPECT_FALSE(read.Read(stream));
    }
}

TEST_F(MasterServerTest, RegistrationsLeaveAtTheFirstFrameThenEveryTwentyAndAHalfSeconds) {
    ASSERT_TRUE(master.IsOpen());
    MakeHost()->SetPassword("secret");
    host->SetMasterRegistration(true);
    EXPECT_EQ(host->GetMasterAddress(), master.Address());
    // At half a second a frame, the 41 frames from 1 to 42 and from 42 to 83 are 20.5 seconds
    // each. The next would be due at frame 124, beyond the 90 run here.
    EXPECT_EQ(RunHost(90), (std::vector<int>{1, 42, 83}));

    const std::vector<uint8_t>& first = master.Registrations()[0];
    // The four zeros are the master id, still unassigned in the first registration. 0x0A is the
    // prefix for the five letters of the name and the last 0x00 that of an empty quest title.
    std::vector<uint8_t> expected{0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0x0A, 'K', 'e', 'e', 'p', '5', 0x00};
    // No players, limit 8, password flag 1 and map group 2.
    expected.insert(expected.end(), {0, 8, 1, 2});
    const uint32_t gameId = kGameLinkId;
    expected.insert(expected.end(), reinterpret_cast<const uint8_t*>(&gameId),
                    reinterpret_cast<const uint8_t*>(&gameId) + 4);
    EXPECT_EQ(first, expected) << "the password flag goes, never the password";

    // The answer to the first registration gave the host its id, sent ever after.
    EXPECT_EQ(host->GetMasterId(), 4242u);
    const std::vector<uint8_t>& second = master.Registrations()[1];
    uint32_t id = 0;
    // The id follows the four-byte tag, hence offset 4.
    std::memcpy(&id, second.data() + 4, 4);
    EXPECT_EQ(id, 4242u);
}

TEST_F(MasterServerTest, TheRecordCarriesTheSessionQuestAndTheHostsLimits) {
    MakeHost()->SetPlayerLimit(5);
    // 200 characters are enough to need the four-byte length prefix checked at the end.
    const std::string quest(200, 'q');
    host->SetCurrentQuest(quest);
    SetGameServerLink(host.Get());
    host->SetMasterRegistration(true);
    RunHost(1);
    // Taken out before the first ASSERT, which would return early and leave the global link
    // pointing at this test's host.
    SetGameServerLink(nullptr);
    ASSERT_EQ(master.Registrations().size(), 1u);
    const std::vector<uint8_t>& bytes = master.Registrations()[0];
    CNullByteStream stream{std::span<const uint8_t>(bytes)};
    SMasterGameRecord record;
    ASSERT_TRUE(record.Read(stream));
    EXPECT_EQ(record.masterTag, 0x01020304u);
    EXPECT_EQ(record.questTitle, quest);
    EXPECT_EQ(record.playerCount, 0);
    EXPECT_EQ(record.playerLimit, 5);
    EXPECT_EQ(record.passwordFlag, 0);
    EXPECT_EQ(record.mapGroup, 2);
    // The title's prefix starts at 14: eight bytes of tag and id, one of name prefix and five of
    // name. Its value is 2 * 200 + 1 = 401.
    const std::vector<uint8_t> titleStart(bytes.begin() + 14, bytes.begin() + 18);
    EXPECT_EQ(titleStart, (std::vector<uint8_t>{0x91, 0x01, 0x00, 0x00}));
}

TEST_F(MasterServerTest, OnlyTheMasterServersAnswerWithTheHostsTagGivesAnId) {
    struct SCase {
        const char* name;
        void (*set)(CFakeMasterServer::SSwitches&);
        uint32_t id;
    } cases[] = {
        {"plain", [](CFakeMasterServer::SSwitches&) {}, 4242},
        {"bytes after the id", [](CFakeMasterServer::SSwitches& s) { s.longAnswer = true; }, 4242},
        {"another tag", [](CFakeMasterServer::SSwitches& s) { s.wrongTag = true; }, 0},
        {"another sender", [](CFakeMasterServer::SSwitches& s) { s.foreignSender = true; }, 0},
        {"no id", [](CFakeMasterServer::SSwitches& s) { s.shortAnswer = true; }, 0},
    };
    for (const SCase& c : cases) {
        // The fake server is shared by all cases, so the switches of the case before must be
        // cleared.
        master.switches = {};
        c.set(master.switches);
        // A new host for each case, so that an id accepted earlier cannot pass for this one's.
        MakeHost()->SetMasterRegistration(true);
        RunHost(1);
        // RunHost polls the host first and the master server second, so the answer to the first
        // frame's registration can only be read by one more poll.
        host->Poll(0.5f);
        EXPECT_EQ(host->GetMasterId(), c.id) << c.name;
    }
}

TEST_F(MasterServerTest, NoNameOrNoRegistrationSendsNothing) {
    MakeHost();
    // 50 frames are 25 seconds, longer than the 20.5 between registrations, so a late first one
    // would show as well.
    EXPECT_TRUE(RunHost(50).empty()) << "registration off";
    GetSettings().masterServerName.clear();
    host->SetMasterRegistration(true);
    EXPECT_TRUE(RunHost(50).empty()) << "empty master server name";
    EXPECT_EQ(host->GetMasterAddress(), CNetAddress{});
}

// A master server name that cannot be used is told with the setting and the reason,
// both when a hosted game would register and when the list is asked for.
TEST_F(MasterServerTest, AnUnusableNameIsToldAndNothingGoesOut) {
    // A port that is no number, one above 65535 and one left empty.
    for (const std::string name : {"127.0.0.1:x", "127.0.0.1:99999", "127.0.0.1:"}) {
        GetSettings().masterServerName = name;
        // The expected text stops at "the port", so it fits all three names whatever the rest of
        // the reason says.
        const std::string told = "Master Server Name \"" + name + "\" (Network Settings): the port";
        CDebugCapture warnings;
        MakeHost();
        host->SetMasterRegistration(true);
        EXPECT_TRUE(RunHost(50).empty()) << name;
        EXPECT_EQ(host->GetMasterAddress(), CNetAddress{}) << name;
        EXPECT_TRUE(warnings.Saw(told)) << name << ": " << warnings.Text();

        CLinkNetwork network;
        CCountedPtr<CGameClientLink> client(new CGameClientLink(network.CreateEndpoint(kClient)));
        // A capture of its own, so that the warning the host caused above cannot satisfy the check
        // on the query.
        CDebugCapture queryWarnings;
        EXPECT_FALSE(CreateMasterListQuery(*client.Get())) << name;
        EXPECT_TRUE(queryWarnings.Saw(told)) << name << ": " << queryWarnings.Text();
    }
}

TEST_F(MasterServerTest, TheListTravelsOverTcpAndItsServersAreAskedNext) {
    CLinkNetwork network;
    network.SetLogging(true);
    CCountedPtr<CGameClientLink> client(new CGameClientLink(network.CreateEndpoint(kClient)));
    client->GetSocket().SetBroadcastList({});
    CNetAddressBook book;
    book.masterTag = 0xABCD;
    client->SetAddressBook(book);
    const CNetAddress first = CNetAddress::FromOctets(80, 1, 2, 3, 8888);
    const CNetAddress second = CNetAddress::FromOctets(80, 1, 2, 4, 7777);
    master.AddListed(first, Game("First", "The Quest", 3));
    master.AddListed(second, Game("Second", "", 0));

    const std::unique_ptr<CMasterServerQuery> query = CreateMasterListQuery(*client.Get());
    ASSERT_TRUE(query);
    ASSERT_EQ(master.RunListQuery(*query), CMasterServerQuery::kFinished);
    // The request carries the tag from the client's address book, which is why the book is set
    // before the query is made.
    EXPECT_EQ(master.LastRequestTag(), 0xABCDu);
    EXPECT_FLOAT_EQ(client->GetMasterListProgress(query->Incoming()), 1.0f);
    EXPECT_EQ(client->ReadMasterList(query->Incoming()), 2u);

    ASSERT_EQ(client->GetServerCount(), 2u);
    auto* info = static_cast<CServerInfo*>(client->GetServerInfo(0));
    EXPECT_EQ(info->address, first);
    EXPECT_EQ(info->origin, CNetServerInfo::kOriginListed);
    EXPECT_EQ(info->serverName, "First");
    EXPECT_EQ(info->questTitle, "The Quest");
    EXPECT_EQ(info->playerCount, 3);
    EXPECT_EQ(info->playerLimit, 8);
    EXPECT_EQ(info->passwordFlag, 1);
    EXPECT_EQ(info->mapGroup, 3);
    EXPECT_EQ(client->GetServerInfo(1)->address, second);

    // Asking twice in a row must still send each listed server just one datagram.
    client->RequestInfos();
    client->RequestInfos();
    EXPECT_EQ(network.SentTo(first).size(), 1u);
    EXPECT_EQ(network.SentTo(second).size(), 1u);
}

TEST_F(MasterServerTest, FaultyListsListNothingOrStopAtTheFirstUnreadableEntry) {
    struct SCase {
        const char* name;
        void (*set)(CFakeMasterServer::SSwitches&);
        // The server names expected in the client's list, in order. It is empty where the whole
        // answer is refused; a bad entry keeps the ones before it.
        std::vector<std::string> listed;
    } cases[] = {
        {"whole", [](CFakeMasterServer::SSwitches&) {}, {"One", "Two", "Three"}},
        {"length field one more", [](CFakeMasterServer::SSwitches& s) { s.lengthSkew = 1; }, {}},
        {"length field one less", [](CFakeMasterServer::SSwitches& s) { s.lengthSkew = -1; }, {}},
        {"cut block", [](CFakeMasterServer::SSwitches& s) { s.cutBlock = true; }, {}},
        {"block over 1 MiB", [](CFakeMasterServer::SSwitches& s) { s.hugeBlock = true; }, {}},
        {"second name over 256", [](CFakeMasterServer::SSwitches& s) { s.longNameAt = 1; }, {"One"}},
        {"first name over 256", [](CFakeMasterServer::SSwitches& s) { s.longNameAt = 0; }, {}},
        {"last entry cut", [](CFakeMasterServer::SSwitches& s) { s.truncateLast = true; }, {"One", "Two"}},
        {"control characters",
         [](CFakeMasterServer::SSwitches& s) { s.controlCharacters = true; },
         {"O||ne", "T||wo", "T||hree"}},
    };
    for (const SCase& c : cases) {
        CLinkNetwork network;
        CCountedPtr<CGameClientLink> client(new CGameClientLink(network.CreateEndpoint(kClient)));
        CFakeMasterServer server;
        server.switches = {};
        c.set(server.switches);
        server.AddListed(CNetAddress::FromOctets(80, 0, 0, 1, 8888), Game("One", "", 1));
        // The tab in this title must come out as "|", which is checked as "a|b" below.
        server.AddListed(CNetAddress::FromOctets(80, 0, 0, 2, 8888), Game("Two", "a\tb", 1));
        server.AddListed(CNetAddress::FromOctets(80, 0, 0, 3, 8888), Game("Three", "", 1));
        // The bytes go straight to the client without a connection, so faults in the answer are
        // tested apart from the transfer.
        const std::vector<uint8_t> answer = server.BuildListAnswer();
        EXPECT_EQ(client->ReadMasterList(answer), c.listed.size()) << c.name;
        // ASSERT, because the loop below indexes the client's list by the expected count.
        ASSERT_EQ(client->GetServerCount(), c.listed.size()) << c.name;
        for (size_t i = 0; i < c.listed.size(); ++i)
            EXPECT_EQ(static_cast<CServerInfo*>(client->GetServerInfo(i))->serverName, c.listed[i]) << c.name;
        // The case with a bad second name lists only "One", so there is no entry 1 to look at.
        if (c.listed.size() > 1) {
            EXPECT_EQ(static_cast<CServerInfo*>(client->GetServerInfo(1))->questTitle, "a|b") << c.name;
        }
    }
}

TEST(MasterListProgress, IsTheShareOfTheAnnouncedLength) {
    struct SCase {
        uint32_t lengthField;
        size_t received;
        // Bytes received divided by the announced length: 999 of 1000 is 0.999. With fewer than
        // four bytes the length itself is incomplete and the result is 0. An announced length of 0
        // gives 8.0 for 8 bytes, as if divided by 1.
        float progress;
    } cases[] = {
        {1000, 999, 0.999f}, {1000, 3, 0.0f}, {1000, 0, 0.0f}, {0, 8, 8.0f}, {8, 8, 1.0f},
    };
    for (const SCase& c : cases) {
        std::vector<uint8_t> answer(c.received, 0);
        // Copies only as much of the length field as was received, three bytes in the second case.
        // The check keeps an empty vector's data(), which may be null, away from memcpy.
        if (c.received > 0) std::memcpy(answer.data(), &c.lengthField, std::min<size_t>(4, c.received));
        EXPECT_FLOAT_EQ(GetMasterListAnswerProgress(answer), c.progress)
            << c.lengthField << " " << c.received;
    }
    // An answer cut one byte short lists nothing.
    CLinkNetwork network;
    CCountedPtr<CGameClientLink> client(new CGameClientLink(network.CreateEndpoint(kClient)));
    std::vector<uint8_t> answer(999, 0);
    const uint32_t length = 1000;
    std::memcpy(answer.data(), &length, 4);
    EXPECT_EQ(client->ReadMasterList(answer), 0u);
    EXPECT_EQ(client->GetServerCount(), 0u);
}
