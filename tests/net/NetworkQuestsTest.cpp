// Network quests, shared variables, quest-set files and party orders between a host
// (its server link and own client link) and guests over the in-memory network.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/PathSet.h"
#include "game/GameFlow.h"
#include "game/QuestDatabase.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "support/LinkTestObjects.h"
#include "support/NetGameFixture.h"
#include "support/TempDir.h"
#include "world/BaseWorld.h"

namespace {

// Byte i is (7i + 3) mod 256. As 7 is odd, the pattern repeats only after 256 bytes, so the
// 64-byte chunks of a short file differ and a swapped one would show: byte 0 is 3, byte 64 is 195,
// byte 128 is 131.
std::vector<uint8_t> Bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// Runs each test with a server link, an empty quest database and a work path of its own. The path
// set and the database are global, so both are put back on the way out.
class NetworkQuestsTest : public ::testing::Test, protected CNetGameFixture {
protected:
    void SetUp() override {
        m_savedWorkPath = GetPathSet().workPath;
        // The path is set before the server starts, so that the links made from here on work in
        // the temporary directory; the tests look for received files under its "maps" folder.
        GetPathSet().workPath = m_dir.Path().string() + "/";
        GetQuestDatabase().Clear();
        // The process's server link: the game flow names the quest from it.
        StartServer(0, EServerPlace::kProcess);
    }
    void TearDown() override {
        // The links stop first, while the database and the work path are still the test's own.
        Stop();
        GetQuestDatabase().Clear();
        GetPathSet().workPath = m_savedWorkPath;
    }

    // The host's own client comes first when there is one, then the guests in the order they are
    // held. The pointers are borrowed; the list owns nothing.
    std::vector<CGameClientLink*> Clients() {
        std::vector<CGameClientLink*> all;
        if (CGameClientLink* host = GetGameClientLink()) all.push_back(host);
        for (auto& guest : guests) all.push_back(guest.Get());
        return all;
    }
    // A client's variables ordered by serial, as "name=value".
    static std::vector<std::string> VariablesBySerial(const CGameClientLink* link) {
        // Sorting by serial puts the variables in the order the server changed them, whatever
        // order they arrived in, so comparing with a plain list checks that order too. The sort
        // moves borrowed pointers and leaves the link's own list alone. Values are cut to whole
        // numbers: 1.0 reads "g.one=1".
        std::vector<const CVariablePacket*> records;
        for (const auto& record : link->GetVariables()) records.push_back(record.Get());
        std::sort(records.begin(), records.end(), [](auto* a, auto* b) { return a->serial < b->serial; });
        std::vector<std::string> names;
        for (const CVariablePacket* record : records)
            names.push_back(record->name + "=" + std::to_string(static_cast<int>(record->value)));
        return names;
    }
    // A client's orders as "code value text" (values as floats), in any order.
    static std::multiset<std::string> Orders(const CGameClientLink* link) {
        // A multiset ignores order but keeps repeats, so an order given twice counts as two.
        std::multiset<std::string> orders;
        for (const auto& order : link->GetPartyOrders()) {
            // The order's value field holds the bits of a float, which bit_cast reads back
            // unchanged; a numeric conversion would give a huge whole number instead. A share of
            // 100.0 without an item reads "0 100 ", with the space before the empty text kept.
            const float value = std::bit_cast<float>(order->value);
            orders.insert(std::to_string(order->code) + " " + std::to_string(static_cast<int>(value)) + " " +
                          order->item);
        }
        return orders;
    }
    static std::vector<std::string> Options(const CGameClientLink* link) {
        std::vector<std::string> options;
        for (const auto& option : link->GetQuestOptions()) options.push_back(option->option);
        return options;
    }
    // Adds what the server looks up by name at a step of a quest. For a quest "A" the tests use
    // "A_1" for taking it and "A_3" for completing it; "A_2" is the option that cancels.
    static void AddBriefing(const std::string& name, float exp, float money, std::vector<std::string> items,
                            std::vector<std::string> quests) {
        CBriefingRecord briefing;
        briefing.name = name;
        briefing.exp = exp;
        briefing.money = money;
        briefing.giveItems = std::move(items);
        briefing.giveQuests = std::move(quests);
        GetQuestDatabase().AddBriefing(briefing);
    }

    CDiagnosticLines diagnostics;
    CTempDir m_dir;
    std::string m_savedWorkPath;
};

// A client link's handlers called directly, as its poll calls them for arrivals.
void Arrive(CGameClientLink& link, CGameLinkPacket* packet, int event = kLinkObjectCreated) {
    // The kind comes from the link's own table, so a test passes just the packet. Nothing crosses
    // the network here: the handlers have run by the time this returns, and results can be checked
    // at once, without polling.
    link.CallHandlers(event, static_cast<uint8_t>(link.GetKinds().KindOf(*packet)), packet);
}

// Size and chunk count are set independently, so a test can announce a pair that does not fit
// together, such as 65 bytes in one chunk.
CCountedPtr<CFileInfoPacket> FileInfo(const std::string& name, int32_t size, int16_t chunks) {
    CCountedPtr<CFileInfoPacket> file(new CFileInfoPacket);
    file->name = name;
    file->size = size;
    file->chunkCount = chunks;
    return file;
}

// The whole chunk is filled with one letter, so the written file shows which chunk landed where.
// The index is not checked against the file, which lets tests send -1 or one past the end.
CCountedPtr<CFileChunkPacket> Chunk(CFileInfoPacket* file, int16_t index, uint8_t fill) {
    CCountedPtr<CFileChunkPacket> chunk(new CFileChunkPacket);
    chunk->file.Assign(file);
    chunk->index = index;
    chunk->data.fill(fill);
    return chunk;
}

} // namespace

TEST_F(NetworkQuestsTest, TakingAQuestSetsItsVariablesOnEveryClientAndCancellingRemovesThem) {
    AddBriefing("A_1", 0, 0, {"amulet"}, {"g.one", "g.two"});
    CGameClientLink* host = AddHostClient();
    CGameClientLink* bob = AddGuest("Bob", 2);
    CGameClientLink* cleo = AddGuest("Cleo", 3);
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 3; }));
    // Lets the joins finish on the clients too; the wait above looks at the server's list alone.
    Settle();

    server->TakeQuest("A");
    EXPECT_EQ(server->GetCurrentQuestName(), "A");
    // The briefing's own quests get their serials first, then the two variables named after the
    // quest. The comparison is by serial, so a change in the server's order fails here.
    const std::vector<std::string> expected = {"g.one=1", "g.two=1", "q.A.A=1", "q.A.A.1=1"};
    ASSERT_TRUE(RunUntil([&] {
        return std::ranges::all_of(Clients(),
                                   [&](auto* link) { return VariablesBySerial(link) == expected; });
    }));
    std::vector<int32_t> serials;
    for (const auto& record : bob->GetVariables()) serials.push_back(record->serial);
    // Once sorted, equal serials would stand side by side, and adjacent_find returns the end only
    // when there is no such pair.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(std::adjacent_find(serials.begin(), serials.end()), serials.end())
        << "every change its own serial";
    for (CGameClientLink* link : Clients()) {
        ASSERT_NE(link->GetCurrentQuest(), nullptr);
        EXPECT_EQ(link->GetCurrentQuest()->quest, "A");
    }
    EXPECT_EQ(Options(host), (std::vector<std::string>{"A_2"})) << "the host may cancel";
    EXPECT_TRUE(Options(bob).empty()) << "only the host receives options";
    EXPECT_EQ(bob->GetBriefingNames().size(), 0u);
    EXPECT_EQ(host->GetBriefingNames(), (std::vector<std::string>{"A_2"}));
    EXPECT_EQ(Orders(host), (std::multiset<std::string>{"2 0 amulet"})) << "the host's party gets the items";
    EXPECT_TRUE(Orders(bob).empty());
    EXPECT_TRUE(
        std::ranges::any_of(bob->GetLogLines(), [](auto& l) { return l->line == "lmp_quest_taken A"; }));

    // A guest's command does nothing; the host player's cancels.
    bob->SendPlayerCommand(CGameServerLink::kCommandQuest, "A_2");
    // There is no condition to wait for when nothing should happen, so the links run long enough
    // for the command to arrive before the quest is checked.
    Settle();
    EXPECT_NE(server->GetCurrentQuest(), nullptr);
    host->SendPlayerCommand(CGameServerLink::kCommandQuest, "A_2");
    ASSERT_TRUE(RunUntil([&] { return server->GetCurrentQuest() == nullptr; }));
    // Variables and the quest record are separate packets and may go at different times, so the
    // wait asks for both on each client.
    ASSERT_TRUE(RunUntil([&] {
        return std::ranges::all_of(Clients(), [](auto* link) {
            return link->GetVariables().empty() && link->GetCurrentQuest() == nullptr;
        });
    })) << "every client sees the removals";
    EXPECT_TRUE(Options(host).empty()) << "no quest sets: nothing to take";
    EXPECT_TRUE(host->GetBriefingNames().empty());
    // The amulet order from taking the quest is still listed, since orders outlive the quest; the
    // second amulet and the "4 0 " order come from the cancel.
    EXPECT_EQ(Orders(host), (std::multiset<std::string>{"2 0 amulet", "2 0 amulet", "4 0 "}))
        << "cancelling gives the items again and takes the quest items";
    EXPECT_TRUE(
        std::ranges::any_of(cleo->GetLogLines(), [](auto& l) { return l->line == "lmp_quest_canceled A"; }));
}

// With three peers, 300 experience and 90 money come to 100 and 30 each. The item is not divided:
// the ring goes to the host's party alone.
TEST_F(NetworkQuestsTest, CompletingSharesTheRewardAmongThePeers) {
    AddBriefing("A_1", 0, 0, {}, {});
    AddBriefing("A_3", 300, 90, {"gold ring"}, {});
    CGameClientLink* host = AddHostClient();
    CGameClientLink* bob = AddGuest("Bob", 2);
    CGameClientLink* cleo = AddGuest("Cleo", 3);
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 3; }));
    server->TakeQuest("A");
    // An offer counts only for the quest being played; "B" is refused and changes nothing, so the
    // offer of "A" after it still succeeds.
    EXPECT_FALSE(server->OfferQuestCompletion("B"));
    ASSERT_TRUE(server->OfferQuestCompletion("A"));
    // The offer ends the quest but does not pay out. Name and variables stay until the host player
    // picks "A_3", which brings the reward and clears the variables.
    EXPECT_EQ(server->GetCurrentQuest(), nullptr);
    EXPECT_EQ(server->GetCurrentQuestName(), "A") << "the name stays until the completion";
    EXPECT_EQ(server->GetVariable("q.A.A"), 1.0f) << "variables stay too";
    ASSERT_TRUE(RunUntil([&] { return Options(host) == std::vector<std::string>{"A_3"}; }));

    host->SendPlayerCommand(CGameServerLink::kCommandQuest, "A_3");
    ASSERT_TRUE(RunUntil([&] { return Orders(cleo).size() == 2 && Orders(host).size() == 4; }));
    EXPECT_EQ(Orders(bob), (std::multiset<std::string>{"0 100 ", "1 30 "}));
    EXPECT_EQ(Orders(cleo), Orders(bob));
    EXPECT_EQ(Orders(host), (std::multiset<std::string>{"0 100 ", "1 30 ", "2 0 gold ring", "4 0 "}));
    EXPECT_TRUE(server->GetVariables().empty());

    // Orders stay listed for 60 seconds, then go.
    const float listed = CGameServerLink::kPartyOrderSeconds;
    // Two orders each for Bob and Cleo and four for the host make eight.
    EXPECT_EQ(server->GetPartyOrderCount(), 8u);
    // Polling the server directly passes the time in two steps: 59 seconds more leave the eight
    // orders listed, and another 2 carry them past the limit of 60.
    server->Poll(listed - 1);
    EXPECT_EQ(server->GetPartyOrderCount(), 8u);
    server->Poll(2);
    EXPECT_EQ(server->GetPartyOrderCount(), 0u);
}

TEST_F(NetworkQuestsTest, WithoutPeersNoOrderGoesAndARaiseOfZeroLeavesNothing) {
    AddBriefing("A_3", 300, 90, {"gold ring"}, {});
    server->TakeQuest("A");
    // The quest ends as usual, but with no peer to share the reward among, not even the ring leads
    // to an order.
    server->CompleteQuest("A");
    EXPECT_EQ(server->GetPartyOrderCount(), 0u);
    EXPECT_EQ(server->GetCurrentQuest(), nullptr);

    CGameClientLink* bob = AddGuest("Bob", 2);
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 1; }));
    server->SetVariable("kept", 2);
    // The sequence is shared by the class rather than held by a link, so the test compares with a
    // value read just before instead of a fixed number.
    const int32_t before = CGameServerLink::GetSequence();
    server->RaiseVariable("missing", 0);
    EXPECT_EQ(server->FindVariable("missing"), nullptr);
    EXPECT_GT(CGameServerLink::GetSequence(), before) << "the raise took a serial";
    // A raise does not add: 2 raised by -5 stays 2 and does not become -3.
    server->RaiseVariable("kept", -5);
    EXPECT_EQ(server->GetVariable("kept"), 2.0f);
    ASSERT_TRUE(RunUntil([&] { return bob->GetVariables().size() == 1; }));
    // Gives a stray "missing" variable time to arrive before the list is compared.
    Settle();
    EXPECT_EQ(VariablesBySerial(bob), (std::vector<std::string>{"kept=2"}));
}

TEST_F(NetworkQuestsTest, AnnouncedFilesReachTheGuestsThatLackThem) {
    const std::vector<uint8_t> bytes = Bytes(130);
    CFileInfoPacket* file = server->PublishFile("a.mq", bytes);
    ASSERT_NE(file, nullptr);
    // 130 bytes in chunks of 64 make 64 + 64 + 2, so three chunks.
    EXPECT_EQ(file->chunkCount, 3);
    EXPECT_EQ(file->size, 130);
    EXPECT_EQ(server->PublishFile("a.mq", Bytes(5)), file) << "a name is announced once";
    // Written before Bob joins and with other contents than the 300 bytes announced: holding a
    // file of that name is enough for the guest not to ask, and the held one is not overwritten.
    WriteFileBytes(m_dir / "maps" / "b.mq", "held");
    ASSERT_NE(server->PublishFile("b.mq", Bytes(300)), nullptr);

    CGameClientLink* bob = AddGuest("Bob", 2);
    ASSERT_TRUE(RunUntil([&] { return std::filesystem::exists(m_dir / "maps" / "a.mq"); }));
    const std::string written = ReadFileBytes(m_dir / "maps" / "a.mq");
    EXPECT_EQ(written, std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(RunUntil([&] { return server->GetFileRequests().empty() && bob->GetChunks().empty(); }))
        << "the request goes once the file is whole, and the chunks with it";
    // The announcements outlast the transfer; just the request and the chunks go once a file is
    // whole.
    EXPECT_EQ(bob->GetFiles().size(), 2u);
    EXPECT_TRUE(bob->GetFileRequests().empty());
    EXPECT_EQ(ReadFileBytes(m_dir / "maps" / "b.mq"), "held") << "a guest holding the file asks for nothing";

    // The announced files go with the quest; the guest drops its copies.
    server->CancelQuest();
    // No quest was taken in this test, and the cancel withdraws the announcements all the same.
    ASSERT_TRUE(RunUntil([&] { return bob->GetFiles().empty(); }));
}

TEST_F(NetworkQuestsTest, TheHostRefusesFilesBeyondTheChunkIndexRange) {
    // Chunk counts and indexes are 16-bit signed, so 32767 chunks of 64 bytes, 2097088 bytes in
    // all, is the most that can be announced. One byte more would need a chunk count of 32768,
    // which does not fit.
    const size_t limit = CGameServerLink::kMaxFileChunks * CGameServerLink::kChunkBytes;
    EXPECT_EQ(server->PublishFile("big.mq", std::vector<uint8_t>(limit + 1)), nullptr);
    CFileInfoPacket* largest = server->PublishFile("large.mq", std::vector<uint8_t>(limit));
    ASSERT_NE(largest, nullptr);
    EXPECT_EQ(largest->chunkCount, 32767);
    EXPECT_EQ(largest->chunks.back()->index, 32766);
    CFileInfoPacket* empty = server->PublishFile("empty.mq", {});
    ASSERT_NE(empty, nullptr);
    // An empty file is still announced, with no chunks to send.
    EXPECT_EQ(empty->chunkCount, 0);
}

TEST_F(NetworkQuestsTest, ChunksJoinInIndexOrderOnceEachAndOnlyForAnAcceptedFile) {
    // This link never joins a server; it gets its packets from Arrive alone, so the test decides
    // their exact order.
    CGameClientLink link(network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 0, 9, 6000)));
    CCountedPtr<CFileInfoPacket> file = FileInfo("c.mq", 130, 3);
    Arrive(link, file.Get());
    // Accepting an announcement is what creates the request, and chunks count only while that
    // request stands.
    ASSERT_EQ(link.GetFileRequests().size(), 1u);
    const auto path = m_dir / "maps" / "c.mq";
    std::vector<CCountedPtr<CFileChunkPacket>> chunks;
    for (auto [index, fill] :
         std::vector<std::pair<int16_t, uint8_t>>{{2, 'c'}, {0, 'a'}, {0, 'x'}, {3, 'x'}, {-1, 'x'}}) {
        // The list keeps a reference to each chunk for the rest of the test. With three chunks the
        // valid indexes are 0 to 2, so of these five only the first two count.
        chunks.push_back(Chunk(file.Get(), index, fill));
        Arrive(link, chunks.back().Get());
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "a repeated or outside index does not count";
    EXPECT_EQ(link.GetChunks().size(), 2u);
    chunks.push_back(Chunk(file.Get(), 1, 'b'));
    Arrive(link, chunks.back().Get());
    ASSERT_TRUE(std::filesystem::exists(path));
    // The file is joined by index although chunk 2 came first, and the last chunk gives just the 2
    // bytes left of 130.
    EXPECT_EQ(ReadFileBytes(path), std::string(64, 'a') + std::string(64, 'b') + "cc");
    EXPECT_TRUE(link.GetFileRequests().empty());

    // Once whole, the file is written once: late chunks find no request.
    std::filesystem::remove(path);
    chunks.push_back(Chunk(file.Get(), 1, 'z'));
    Arrive(link, chunks.back().Get());
    EXPECT_FALSE(std::filesystem::exists(path));

    struct SCase {
        std::string name;
        int32_t size;
        int16_t chunks;
    };
    // The first six are refused for their name: a parent folder, either kind of separator, a
    // double dot, another extension, or nothing at all. The last three have a good name but
    // impossible numbers: 65 bytes need two chunks, and neither a size nor a count may be
    // negative.
    for (const SCase& c : {SCase{"../d.mq", 10, 1}, SCase{"sub/d.mq", 10, 1}, SCase{"sub\\d.mq", 10, 1},
                           SCase{"d..mq", 10, 1}, SCase{"d.txt", 10, 1}, SCase{"", 10, 1},
                           SCase{"d.mq", 65, 1}, SCase{"d.mq", -1, 1}, SCase{"d.mq", 0, -1}}) {
        CCountedPtr<CFileInfoPacket> refused = FileInfo(c.name, c.size, c.chunks);
        Arrive(link, refused.Get());
        CCountedPtr<CFileChunkPacket> chunk = Chunk(refused.Get(), 0, 'd');
        // A chunk for a refused file must not bring the file in by another way.
        Arrive(link, chunk.Get());
        EXPECT_TRUE(link.GetFileRequests().empty()) << c.name << " " << c.size;
        EXPECT_EQ(link.GetFiles().size(), 1u) << c.name << " " << c.size;
    }
    // The folder exists because c.mq was written to it earlier, and it is empty because the test
    // deleted that file, so anything found here would come from a refused announcement.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir / "maps"), {}), 0) << "nothing written";

    Arrive(link, file.Get(), kLinkObjectRemoved);
    EXPECT_TRUE(link.GetFiles().empty());
}

TEST_F(NetworkQuestsTest, AWithdrawnChunkFreesItsIndexAndAnUncountedOneFreesNothing) {
    CGameClientLink link(network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 0, 9, 6000)));
    CCountedPtr<CFileInfoPacket> file = FileInfo("e.mq", 130, 3);
    Arrive(link, file.Get());
    const auto path = m_dir / "maps" / "e.mq";
    CCountedPtr<CFileChunkPacket> first = Chunk(file.Get(), 0, 'a');
    CCountedPtr<CFileChunkPacket> repeat = Chunk(file.Get(), 0, 'x');
    CCountedPtr<CFileChunkPacket> last = Chunk(file.Get(), 2, 'x');
    // Indexes 0 and 2 are now taken by the first and last chunks; the repeat of index 0 is not
    // counted.
    for (CFileChunkPacket* chunk : {first.Get(), repeat.Get(), last.Get()}) Arrive(link, chunk);
    // Withdrawing the repeat must leave index 0 taken, as another chunk holds it, while
    // withdrawing the last chunk opens index 2 again.
    Arrive(link, repeat.Get(), kLinkObjectRemoved);
    Arrive(link, last.Get(), kLinkObjectRemoved);
    EXPECT_EQ(link.GetChunks().size(), 1u) << "index 0 stays with the chunk that counted";

    CCountedPtr<CFileChunkPacket> middle = Chunk(file.Get(), 1, 'b');
    CCountedPtr<CFileChunkPacket> again = Chunk(file.Get(), 0, 'y');
    for (CFileChunkPacket* chunk : {middle.Get(), again.Get()}) Arrive(link, chunk);
    EXPECT_FALSE(std::filesystem::exists(path)) << "index 2 is free again";
    CCountedPtr<CFileChunkPacket> replacement = Chunk(file.Get(), 2, 'c');
    Arrive(link, replacement.Get());
    ASSERT_TRUE(std::filesystem::exists(path));
    // The contents show which chunks won: "a" and not the later "y" at index 0, and the
    // replacement's "c" in place of the withdrawn "x".
    EXPECT_EQ(ReadFileBytes(path), std::string(64, 'a') + std::string(64, 'b') + "cc");
}

TEST_F(NetworkQuestsTest, AFileWhoseSizeChangedAfterItsAnnouncementIsNotWritten) {
    CGameClientLink link(network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 0, 9, 6000)));
    // A host's update rewrites an accepted announcement in place.
    for (int32_t size : {-1, 3 * 64 + 1, std::numeric_limits<int32_t>::max()}) {
        // The sizes are a negative one, 193 bytes where three chunks hold at most 192, and the
        // largest 32-bit number.
        SCOPED_TRACE(size);
        CCountedPtr<CFileInfoPacket> file = FileInfo("f.mq", 130, 3);
        Arrive(link, file.Get());
        ASSERT_EQ(link.GetFileRequests().size(), 1u);
        // The link holds this same packet, so the change reaches it after the checks made on
        // arrival; the size has to be checked again when the last chunk comes in.
        file->size = size;
        std::vector<CCountedPtr<CFileChunkPacket>> chunks;
        for (int16_t index = 0; index < 3; ++index) {
            chunks.push_back(Chunk(file.Get(), index, 'f'));
            Arrive(link, chunks.back().Get());
        }
        EXPECT_FALSE(std::filesystem::exists(m_dir / "maps" / "f.mq"));
        EXPECT_TRUE(link.GetFileRequests().empty()) << "the host stops sending it";
        // Withdraws the announcement so that the next size starts afresh under the same name.
        Arrive(link, file.Get(), kLinkObjectRemoved);
    }
}
