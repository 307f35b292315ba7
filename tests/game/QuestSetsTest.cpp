// Quest sets, briefing variables and the multiplayer intro of the game flow, with
// the process's worlds and links on the in-memory network.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "GameFlowFixture.h"
#include "game/QuestDatabase.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "net/Player.h"
#include "support/LinkNetwork.h"
#include "support/RecordingScreen.h"
#include "support/RegWriter.h"
#include "ui/Interface3D.h"

namespace {

namespace fs = std::filesystem;

// Passed to the network clock and to both links' Poll alike, so that all three move on by the same
// time.
constexpr float kQuestStep = 0.02f;
// The server endpoint is created at this address and the client connects to it, so both must use
// the one constant.
const CNetAddress kQuestServerAddress = CNetAddress::FromOctets(127, 0, 0, 1, 8888);

// Lists folders as well as files below the folder, by path only. The sort is needed because a
// directory iterator promises no order, and two listings are compared as whole vectors.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test writes .mq archives into the maps folder of its own directory and lets the flow find
// them there. The quest database is reached through a global getter, so it is emptied before and
// after a test; otherwise quests of one test could be found by the next.
class QuestSetsTest : public CGameFlowFixture {
protected:
    void SetUp() override {
        CGameFlowFixture::SetUp();
        flow.ResetQuestSets();
        GetQuestDatabase().Clear();
        // Held in an optional so that the recording starts after the base set-up and, in TearDown,
        // ends before the base tear-down.
        screen.emplace();
    }
    void TearDown() override {
        screen.reset();
        flow.ResetQuestSets();
        GetQuestDatabase().Clear();
        CGameFlowFixture::TearDown();
    }

    // The archive of a quest set whose zone (named as the set) lies on the map base;
    // its quest is set + "_q" with the outcomes set + "_1", "_2", "_3".
    static std::string SetArchive(const std::string& set, const std::string& mapBase,
                                  const std::map<std::string, std::string>& more = {}) {
        CRegWriter quest;
        quest.Section("quest").String("name", set + "_q").Int("exp", 10);
        quest.Section("briefing receive").String("name", set + "_1");
        quest.Section("briefing reject").String("name", set + "_2");
        quest.Section("briefing complete").String("name", set + "_3");
        CResWriter archive;
        archive.Add(set + "\\quest.reg", quest.Bytes());
        // For "smith" on "zone12" this gives the lines "#zone smith arena game", "#res" and
        // "zone12 zone12". The zone name has to equal the set name for the set to be listed, as
        // the "lost" set below shows.
        archive.Add(set + "\\map.txt",
                    "#zone " + set + " arena game\n#res\n" + mapBase + " " + mapBase + "\n");
        // Extra entries are named by kind and key, such as "briefing smith_2" or "quest smith_1",
        // with their text as the content.
        for (const auto& [name, text] : more) archive.Add(name, text);
        return archive.Bytes();
    }
    void WriteSet(const std::string& file, const std::string& bytes) {
        fs::create_directories(m_dir / "maps");
        WriteFileBytes(m_dir / "maps" / file, bytes);
    }
    CVariableTable& Variables() { return client.GetLocalPlayer()->GetVariables(); }
    // The quest events the top screen received: "key state".
    std::vector<std::string> QuestNotices() const {
        std::vector<std::string> notices;
        // "OnQuestChanged " is 15 characters long, so substr(15) leaves only the key and the
        // state, in the order received.
        for (const std::string& event : screen->Starting("OnQuestChanged "))
            notices.push_back(event.substr(15));
        return notices;
    }

    // A host with its own client link, which the host knows as a player.
    CGameClientLink* HostLinks() {
        // The server link is set before the client link connects to its address, and the join
        // packet is filled in before Connect. Nothing is polled here, so a test that needs the
        // host's answer has to step the links itself, as SetJoinState does.
        SetGameServerLink(new CGameServerLink(0, network.CreateEndpoint(kQuestServerAddress)));
        auto* own = new CGameClientLink(network.CreateEndpoint(CNetAddress::FromOctets(127, 0, 0, 1, 5000)));
        SetGameClientLink(own);
        own->GetJoinPacket()->hostRequest = 1;
        own->GetJoinPacket()->name = "Andy";
        own->Connect(kQuestServerAddress, std::vector<uint8_t>(20, 0));
        return own;
    }
    // Sets the state in the client's join packet and steps the network until the host's shared
    // player record shows the same state. It gives up after 1000 steps of 0.02, that is 20 on the
    // network's clock.
    void SetJoinState(CGameClientLink* link, int32_t state) {
        link->GetJoinPacket()->state = state;
        link->GetJoinPacket()->RaiseVersion();
        for (int i = 0; i < 1000; ++i) {
            // The record is null until the host has shared it, so it is tested before its state is
            // read.
            const CPlayerInfoPacket* own = link->GetOwnPlayerInfo();
            if (own && own->state == state) return;
            network.Advance(kQuestStep);
            // The host polls before the client, so that an answer to what has just arrived can
            // already go out in the same step.
            GetGameServerLink()->Poll(kQuestStep);
            link->Poll(kQuestStep);
        }
        // FAIL returns from this helper only; the calling test runs on after it.
        FAIL() << "the host never shared the state " << state;
    }
    static void AddRecord(CGameClientLink* link, const std::string& name, int32_t serial) {
        auto* record = new CVariablePacket;
        record->name = name;
        // The value is one above the serial, so even serial 0 gives 1. A reading of 0 therefore
        // means the variable was not set, which the tests rely on.
        record->value = static_cast<float>(serial + 1);
        record->serial = serial;
        link->AddVariable(record);
    }

    // googletest builds a new fixture object for each test, so each one starts with a network of
    // its own.
    CLinkNetwork network;
    std::optional<CScopedRecordingScreen> screen;
};

// The set is found from the part before the underscore: "smith_2" belongs to "smith". The variable
// is "b.", the speaker, "." and the briefing name. The speaker comes from a "#show" line that
// names someone other than Hero, in either case of letters; with no such line, or no text at all,
// it is "elder".
TEST_F(QuestSetsTest, BriefingVariablesTakeTheirSpeakerAndAStageBringsItsSetFirst) {
    WriteSet("smith.mq", SetArchive("smith", "zone12",
                                    {{"briefing smith_2", "#show Hero hails\n#show Kuzn speaks\n"},
                                     {"briefing lone", "Well met.\n#show Hero\n#show hero again\n"}}));
    EXPECT_EQ(flow.GetBriefingVariableName("smith_2"), "b.elder.smith_2") << "the set is not added yet";

    // Setting the variable adds the set's archive before the speaker is looked up. In the text of
    // smith_2 the Hero line is passed over and Kuzn is taken; in the other order the name would
    // have been b.elder.smith_2.
    ASSERT_TRUE(flow.SetBriefingVariable("smith_2"));
    EXPECT_EQ(Variables().Get("b.Kuzn.smith_2"), 1.0f) << "the set's texts came before the speaker";
    EXPECT_EQ(flow.GetAddedArchives().size(), 1u);
    EXPECT_EQ(flow.GetBriefingVariableName("lone"), "b.elder.lone") << "\"Hero\" lines name no speaker";
    EXPECT_EQ(flow.GetBriefingVariableName("missing"), "b.elder.missing");
    // Clearing has to arrive at the same speaker as setting did, or the 1 under b.Kuzn.smith_2
    // would stay.
    flow.ClearBriefingVariable("smith_2");
    EXPECT_EQ(Variables().Get("b.Kuzn.smith_2"), 0.0f);

    // The count is compared as well as the result, since a refused name must not leave even a
    // variable of value 0. The names cover both separators, "..", a space, a colon and the empty
    // name.
    const size_t before = Variables().GetCount();
    for (const char* name :
         {"../smith_2", "..\\smith_2", "a\\b_2", "x/y_2", "", "sm..ith_2", "b c_2", "c:x_2"}) {
        EXPECT_FALSE(flow.SetBriefingVariable(name)) << name;
    }
    EXPECT_EQ(Variables().GetCount(), before);
    EXPECT_EQ(flow.GetAddedArchives().size(), 1u);
}

// Three good sets are written in an order other than by name, so the sorted result cannot come
// from the order of writing. zone12 gives island group 1 and zone17 group 2.
TEST_F(QuestSetsTest, SetsLoadInNameOrderAndTheChoiceAvoidsTheNamedSetOnlyWhenItCan) {
    WriteSet("tanner.mq", SetArchive("tanner", "zone12"));
    WriteSet("smith.mq", SetArchive("smith", "zone12"));
    WriteSet("golem.mq", SetArchive("golem", "zone17"));
    // A set whose map entry names another zone stays out of the list.
    {
        CRegWriter quest;
        // The quest itself is well formed; only the zone name "elsewhere", which differs from the
        // set name "lost", keeps this set out.
        quest.Section("quest").String("name", "lost_q");
        CResWriter archive;
        archive.Add("lost\\quest.reg", quest.Bytes());
        archive.Add("lost\\map.txt", "#zone elsewhere arena game\n#res\nzone2 zone2\n");
        WriteSet("lost.mq", archive.Bytes());
    }
    flow.LoadQuestSets();

    std::vector<std::string> names, bases;
    std::vector<int32_t> groups;
    for (const CGameFlow::SQuestSet& set : flow.GetQuestSets()) {
        names.push_back(set.name);
        bases.push_back(set.mapBaseName);
        groups.push_back(set.islandGroup);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"golem", "smith", "tanner"}));
    EXPECT_EQ(bases, (std::vector<std::string>{"zone17", "zone12", "zone12"}));
    EXPECT_EQ(groups, (std::vector<int32_t>{2, 1, 1}));
    EXPECT_TRUE(flow.GetAddedArchives().empty()) << "the scan gives its archives back";
    // The quests and briefings stay in the database after the scan has given its archives back.
    // They are found by the names inside quest.reg, not by the set's name.
    EXPECT_NE(GetQuestDatabase().FindQuest("smith_q"), nullptr);
    EXPECT_NE(GetQuestDatabase().FindBriefing("tanner_3"), nullptr);

    flow.LoadQuestSets();
    EXPECT_EQ(flow.GetQuestSets().size(), 3u) << "filled once";

    // Group 1 holds smith and tanner, so avoiding smith must give tanner. It is repeated so that a
    // choice that varies between calls cannot pass by one lucky draw.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> chosen;
        flow.ChooseQuestSets(chosen, 1, "smith");
        EXPECT_EQ(chosen, (std::vector<std::string>{"tanner"}));
        // The vector is used again, so it is emptied for the second answer to stand alone.
        chosen.clear();
        flow.ChooseQuestSets(chosen, 2, "golem");
        EXPECT_EQ(chosen, (std::vector<std::string>{"golem"})) << "a zone's only set is taken anyway";
    }
    std::vector<std::string> none;
    // None of the listed sets has group 0, so the output stays as it was.
    flow.ChooseQuestSets(none, 0, "");
    EXPECT_TRUE(none.empty());
}

// Covers the way of a set from received bytes to loaded quests: the file is written into the maps
// folder unchanged, is then seen there and loads like a local one. Only a plain name ending in
// .mq, with something before the ending, is taken.
TEST_F(QuestSetsTest, AReceivedSetIsStoredUnderItsBareNameAndLoads) {
    const std::string bytes = SetArchive("smith", "zone12");
    ASSERT_FALSE(flow.MapsFileExists("smith.mq"));
    ASSERT_TRUE(flow.WriteMapsFile("smith.mq",
                                   std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
    EXPECT_TRUE(flow.MapsFileExists("smith.mq"));
    EXPECT_EQ(ReadFileBytes(m_dir / "maps" / "smith.mq"), bytes);
    flow.LoadQuestSet("smith");
    EXPECT_NE(GetQuestDatabase().FindQuest("smith_q"), nullptr);
    EXPECT_EQ(flow.GetLoadedQuestSets(), (std::vector<std::string>{"smith"}));

    // Taken after the good write and from the root of the test's directory, not from maps. A name
    // such as "../evil.mq" would land one folder above maps, which this listing still covers.
    const std::vector<std::string> before = Listing(m_dir.Path());
    const uint8_t one[] = {1};
    for (const char* name : {"..\\evil.mq", "../evil.mq", "sub\\evil.mq", "sub/evil.mq", "evil.txt", ".mq",
                             "ev..il.mq", "c:evil.mq", "", "smith.mq\\..\\x.mq"}) {
        EXPECT_FALSE(flow.WriteMapsFile(name, one)) << name;
        EXPECT_FALSE(flow.MapsFileExists(name)) << name;
    }
    EXPECT_EQ(Listing(m_dir.Path()), before) << "a refused name writes nothing";
    // Loading applies the name rule too: "../smith" adds no second entry to the loaded sets.
    flow.LoadQuestSet("../smith");
    EXPECT_EQ(flow.GetLoadedQuestSets().size(), 1u);
}

// The map text is good and only the registry file is not, so the two can be told apart: the quest
// is missing from the database, while the set still counts as loaded.
TEST_F(QuestSetsTest, ADamagedQuestFileIsToldUnderItsSetArchive) {
    CResWriter archive;
    archive.Add("smith\\quest.reg", "not a registry image");
    archive.Add("smith\\map.txt", "#zone smith arena game\n#res\nzone12 zone12\n");
    WriteSet("smith.mq", archive.Bytes());
    testing::internal::CaptureStderr();
    flow.LoadQuestSet("smith");
    // This call also ends the capture, so it comes before the checks, whose own output would
    // otherwise be swallowed.
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("smith.mq"), std::string::npos) << told;
    EXPECT_NE(told.find("quest.reg"), std::string::npos) << told;
    EXPECT_EQ(GetQuestDatabase().FindQuest("smith_q"), nullptr);
    EXPECT_EQ(flow.GetLoadedQuestSets(), (std::vector<std::string>{"smith"})) << "its zones still load";
}

// The space in "old smith" makes it no bare name. The scan and the direct load both meet the name,
// yet the message may appear only once between them.
TEST_F(QuestSetsTest, ASetFileWithoutABareNameIsToldOnceAndLeftOut) {
    WriteSet("old smith.mq", SetArchive("old smith", "zone12"));
    WriteSet("tanner.mq", SetArchive("tanner", "zone12"));
    testing::internal::CaptureStderr();
    flow.LoadQuestSets();
    flow.LoadQuestSet("old smith");
    const std::string told = testing::internal::GetCapturedStderr();
    const size_t first = told.find("\"old smith\" refused");
    // This must stop the test when nothing is found: npos + 1 wraps to 0, and the next search
    // would start from the beginning.
    ASSERT_NE(first, std::string::npos) << told;
    EXPECT_EQ(told.find("\"old smith\" refused", first + 1), std::string::npos) << "told once: " << told;
    ASSERT_EQ(flow.GetQuestSets().size(), 1u);
    EXPECT_EQ(flow.GetQuestSets().front().name, "tanner");
}

// The links are made before the set loads, so that there is a server link to publish to. Two loads
// and one added archive of the same set must leave a single file in the server's list.
TEST_F(QuestSetsTest, AHostPublishesEachLoadedSetFileOnce) {
    const std::string bytes = SetArchive("smith", "zone12");
    WriteSet("smith.mq", bytes);
    HostLinks();
    flow.LoadQuestSet("smith");
    flow.LoadQuestSet("smith");
    flow.AddQuestArchive("smith");
    const auto& files = GetGameServerLink()->GetFiles();
    ASSERT_EQ(files.size(), 1u);
    const CFileInfoPacket& file = *files.front().Get();
    EXPECT_EQ(file.name, "smith.mq");
    std::string joined;
    for (const auto& chunk : file.chunks) joined.append(chunk->data.begin(), chunk->data.end());
    // The chunks are joined in list order and cut to the stated size, so bytes beyond it in the
    // last chunk would not count.
    EXPECT_EQ(joined.substr(0, static_cast<size_t>(file.size)), bytes);
}

TEST_F(QuestSetsTest, TheIntroKeepsTheConstructionStepAndSetsTheBaseMapsScene) {
    CGameClientLink* link = HostLinks();
    link->SetMapGroup(2);
    Variables().Set("constr.current", 3.0f);
    Variables().Set("stale", 5.0f);
    // The start empties the variable table, which is why "stale" reads 0, but carries
    // constr.current over. The briefing set from it is one step ahead: 3 gives constr_4.
    flow.StartIntroScene();
    EXPECT_EQ(flow.GetIntroScene(), "intro_3");
    EXPECT_EQ(Variables().Get("b.kuzn.constr_4"), 1.0f);
    EXPECT_EQ(Variables().Get("constr.current"), 3.0f);
    EXPECT_EQ(Variables().Get("stale"), 0.0f);

    // Map group 7 has no intro scene, and no construction briefing is set for it either. The 1
    // left by the first start is gone because the table is emptied again.
    link->SetMapGroup(7);
    flow.StartIntroScene();
    EXPECT_EQ(flow.GetIntroScene(), "");
    EXPECT_EQ(Variables().Get("b.kuzn.constr_4"), 0.0f);

    // The host's briefing names become variables, loading their sets.
    WriteSet("smith.mq", SetArchive("smith", "zone12", {{"briefing smith_1", "#show Smith\n"}}));
    // The second name is not a bare one; its presence in the list must not keep smith_1 from being
    // set.
    link->SetBriefingNames({"smith_1", "../bad_1"});
    flow.StartIntroScene();
    EXPECT_EQ(Variables().Get("b.Smith.smith_1"), 1.0f);
}

// Records are applied by serial, not by arrival. Serials 0 to 4 bring the next number to 5; then
// 8, 6 and 5 arrive, 5 and 6 apply, and 8 waits because 7 is absent. Once 7 comes, 7 and 8 apply
// together and the next number is 9.
TEST_F(QuestSetsTest, QuestVariablesApplyInSequenceAndAGapWaitsForItsRecord) {
    CGameClientLink* link = HostLinks();
    SetJoinState(link, 1);
    for (int32_t serial = 0; serial < 5; ++serial) AddRecord(link, "q.s" + std::to_string(serial), serial);
    flow.StartIntroScene();
    ASSERT_EQ(flow.GetNextSequence(), 5u);
    // Drops the notices of the first five records, so that the next check sees only the new ones.
    screen->Clear();

    AddRecord(link, "q.s8", 8);
    AddRecord(link, "q.s6", 6);
    AddRecord(link, "q.s5", 5);
    flow.StartIntroScene();
    EXPECT_EQ(QuestNotices(), (std::vector<std::string>{"q.s5 6.000000", "q.s6 7.000000"}));
    EXPECT_EQ(flow.GetNextSequence(), 7u);
    EXPECT_EQ(Variables().Get("q.s6"), 7.0f);
    EXPECT_EQ(Variables().Get("q.s8"), 0.0f) << "beyond the gap";
    // The start has emptied the table, so q.s0 was written again from its record, but without a
    // second notice.
    EXPECT_EQ(Variables().Get("q.s0"), 1.0f) << "applied records keep their values";

    screen->Clear();
    AddRecord(link, "q.s7", 7);
    flow.StartIntroScene();
    EXPECT_EQ(QuestNotices(), (std::vector<std::string>{"q.s7 8.000000", "q.s8 9.000000"}));
    EXPECT_EQ(flow.GetNextSequence(), 9u);
    EXPECT_EQ(Variables().Get("q.s8"), 9.0f);
}

// The first record has serial 10 while 0 is expected. One pass notes the highest number and tells
// nothing; the next stops waiting for 0 to 9 and applies 10 and 11, which makes 12 the next
// number.
TEST_F(QuestSetsTest, ALongGapIsGivenUpAndAwayFromTheBaseMapNothingApplies) {
    CGameClientLink* link = HostLinks();
    SetJoinState(link, 1);
    AddRecord(link, "q.far", 10);
    flow.StartIntroScene();
    EXPECT_TRUE(QuestNotices().empty()) << "the first pass only learns the highest number";
    AddRecord(link, "q.next", 11);
    flow.StartIntroScene();
    EXPECT_EQ(QuestNotices(), (std::vector<std::string>{"q.far 11.000000", "q.next 12.000000"}))
        << "the records up to the gap's end are caught up in order";
    EXPECT_EQ(flow.GetNextSequence(), 12u);

    screen->Clear();
    // In state 3 the value of a record is still stored, but no notice goes out and the next number
    // falls back to 0.
    SetJoinState(link, 3);
    AddRecord(link, "q.elsewhere", 12);
    flow.StartIntroScene();
    EXPECT_TRUE(QuestNotices().empty());
    EXPECT_EQ(Variables().Get("q.elsewhere"), 13.0f) << "values are still taken";
    EXPECT_EQ(flow.GetNextSequence(), 0u);
}

// The quest's text is the entry's body before its sub-objectives' sections, without the line
// ends after it: the "Quest taken" line and the server list show it on one line.
TEST_F(QuestSetsTest, TheSessionQuestTextLeavesOutTheEntrysSections) {
    struct SCase {
        const char* entry;
        const char* text;
    };
    // Only line ends after the body are cut; the one between two body lines stays. In the last
    // case the entry starts with a section, so the text is empty, which is not the same as a
    // missing entry, where the quest's name is shown.
    const SCase cases[] = {
        {"Save the smith", "Save the smith"},
        {"Save the smith\r\n", "Save the smith"},
        {"Save the smith\r\n#subobj find\r\nFind him\r\nHe hides.\r\n", "Save the smith"},
        {"Save the smith\r\nHe is held in the mill.\r\n#subobj find\r\nFind him\r\n",
         "Save the smith\r\nHe is held in the mill."},
        {"#subobj find\r\nFind him\r\n", ""},
    };
    HostLinks();
    GetGameServerLink()->SetCurrentQuest("smith_1");
    for (const SCase& c : cases) {
        // The archive of the case before is removed first, so that the text comes from the file
        // written next.
        flow.RemoveQuestArchives();
        WriteSet("smith.mq", SetArchive("smith", "zone12", {{"quest smith_1", c.entry}}));
        flow.AddQuestArchive("smith");
        EXPECT_EQ(flow.GetSessionQuestText(), c.text) << c.entry;
    }
}

TEST_F(QuestSetsTest, TheSessionQuestTextAndItsCompletionFollowTheCurrentQuest) {
    // No links exist yet at this point, so there is no quest to show and nothing to complete.
    EXPECT_EQ(flow.GetSessionQuestText(), "") << "without a network quest";
    EXPECT_FALSE(flow.CompleteNetworkQuest("smith_1"));

    WriteSet("smith.mq", SetArchive("smith", "zone12", {{"quest smith_1", "Save the smith"}}));
    HostLinks();
    CGameServerLink* server = GetGameServerLink();
    server->SetCurrentQuest("smith_1");
    EXPECT_EQ(flow.GetSessionQuestText(), "smith_1") << "no text yet: the name";
    flow.AddQuestArchive("smith");
    EXPECT_EQ(flow.GetSessionQuestText(), "Save the smith");

    // Completion needs the name of the current quest. When it matches, the current quest is
    // cleared and one option is left, named with "_3" added: smith_1 gives smith_1_3.
    EXPECT_FALSE(flow.CompleteNetworkQuest("smith_2"));
    EXPECT_NE(server->GetCurrentQuest(), nullptr) << "another name changes nothing";
    EXPECT_TRUE(flow.CompleteNetworkQuest("smith_1"));
    EXPECT_EQ(server->GetCurrentQuest(), nullptr);
    ASSERT_EQ(server->GetQuestOptions().size(), 1u);
    EXPECT_EQ(server->GetQuestOptions().front()->option, "smith_1_3");

    // Compared with the count before the call, since the link may already hold timed packets of
    // its own.
    const size_t timed = GetGameClientLink()->GetTimedPacketCount();
    flow.SendBriefingComplete("smith_3");
    EXPECT_EQ(GetGameClientLink()->GetTimedPacketCount(), timed + 1);
}

} // namespace
