// The quests database: "quests.qdb" images and quest files read by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ChunkArchive.h"
#include "core/ChunkFields.h"
#include "core/Stream.h"
#include "game/QuestDatabase.h"
#include "support/RegWriter.h"
#include "support/TestText.h"

namespace {

namespace cf = chunk_fields;

CQuestRecord Quest(std::string name, float exp) {
    CQuestRecord quest;
    quest.name = std::move(name);
    quest.exp = exp;
    return quest;
}

// An image of the two tables as given, with repeated names kept.
std::vector<uint8_t> Image(std::vector<CQuestRecord> quests, std::vector<CBriefingRecord> briefings) {
    // The callback runs once for each table: pass 1 writes the quests and pass 2 the briefings.
    // Nothing here looks for equal names, so repeats reach the image.
    return cf::WritePasses(1, 2, [&](CChunkArchive& archive, int pass) {
        if (pass == 1) SerializeQuestTable(archive, quests);
        if (pass == 2) SerializeBriefingTable(archive, briefings);
    });
}

// A quest file: the quest section and the outcome sections given, in file order.
CRegWriter QuestFile(const std::string& quest, const std::vector<std::string>& receiveRejectComplete) {
    CRegWriter file;
    // The number types are chosen to differ from the fields they end up in: a whole number for the
    // float exp and 2.9 for the integer zone index.
    file.Section("quest").String("name", quest).Int("exp", 150).Float("zone index", 2.9f).Int("order", 4);
    static const char* const kSections[] = {"briefing receive", "briefing reject", "briefing complete"};
    // The position in the list picks the section. An empty text leaves its section out of the
    // file, and a shorter list leaves out the later ones.
    for (size_t i = 0; i < receiveRejectComplete.size(); ++i)
        if (!receiveRejectComplete[i].empty())
            file.Section(kSections[i]).String("name", receiveRejectComplete[i]).Float("money", 25.5f);
    return file;
}

std::vector<std::string> BriefingNames(const CQuestDatabase& database) {
    std::vector<std::string> names;
    // Names come out in table order, so comparisons check the order of adding as well as the
    // contents.
    for (const CBriefingRecord& record : database.GetBriefings()) names.push_back(record.name);
    return names;
}

TEST(QuestDatabaseTest, AnImageKeepsEveryRecordAndTheLaterOfOneNameIsFound) {
    // Differs from the first bridge quest in exp and carries values in fields that quest files
    // here do not set, so a lost field would be noticed.
    CQuestRecord placed = Quest("bridge", 20);
    placed.places = {1.5f, 2.5f, 3, 4};
    placed.extraText = "kept";
    placed.extraWord = 7;
    placed.order = -3;
    CBriefingRecord outcome;
    outcome.name = "bridge_1";
    outcome.giveItems = {"rope", "lamp"};
    outcome.completeZones = {"zone9"};
    outcome.extraWord = 9;

    CQuestDatabase database;
    // Two quests share the name "bridge", with exp 10 and 20. Both stay in the table, but the
    // lookup leads to the one stored last.
    EXPECT_EQ(database.LoadImage(Image({Quest("bridge", 10), Quest("well", 5), placed}, {outcome})), 1);
    ASSERT_EQ(database.GetQuests().size(), 3u) << "both quests of one name stay";
    const CQuestRecord* found = database.FindQuest("bridge");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->exp, 20.0f) << "the later one is found";
    EXPECT_EQ(found->places, (std::vector<float>{1.5f, 2.5f, 3, 4}));
    EXPECT_EQ(found->extraText, "kept");
    EXPECT_EQ(found->extraWord, 7u);
    EXPECT_EQ(found->order, -3);
    EXPECT_EQ(database.FindQuest("Bridge"), nullptr) << "names are exact";
    const CBriefingRecord* briefing = database.FindBriefing("bridge_1");
    ASSERT_NE(briefing, nullptr);
    EXPECT_EQ(briefing->giveItems, (std::vector<std::string>{"rope", "lamp"}));
    EXPECT_EQ(briefing->completeZones, (std::vector<std::string>{"zone9"}));
    EXPECT_EQ(briefing->extraWord, 9u);

    // Loading again replaces the tables; writing gives back the same bytes.
    const std::vector<uint8_t> image = database.WriteImage();
    EXPECT_EQ(database.LoadImage(Image({Quest("other", 1)}, {})), 1);
    EXPECT_EQ(database.FindQuest("bridge"), nullptr);
    EXPECT_EQ(database.LoadImage(image), 1);
    // The saved image holds both quests of one name, so equal bytes also show that writing neither
    // drops repeats nor changes their order.
    EXPECT_EQ(database.WriteImage(), image);
}

TEST(QuestDatabaseTest, MissingChunksReadAsZeroEmptyOrEmptyLists) {
    // A briefing record with only its name and exp; a quest record with only its name.
    CMemoryStream stream;
    {
        CChunkArchive archive;
        // The image is written chunk by chunk because the normal writer would put in the fields
        // that this test needs to be absent.
        archive.Open(stream, false, CStream::kNewestVersion);
        std::string name = "bare";
        float exp = 3;
        // The outer chunk is the quest table and the inner one its single record, with the name as
        // field 0. Two leave calls have to close them before table 2 begins.
        ASSERT_TRUE(archive.EnterChunk(1));
        ASSERT_TRUE(archive.EnterChunk(1));
        cf::Text(archive, 0, name);
        archive.LeaveChunk();
        archive.LeaveChunk();
        ASSERT_TRUE(archive.EnterChunk(2));
        ASSERT_TRUE(archive.EnterChunk(1));
        cf::Text(archive, 0, name);
        cf::F32(archive, 1, exp);
        archive.LeaveChunk();
        archive.LeaveChunk();
        // Closing hands the finished archive to the stream, so it must come before the stream's
        // bytes are taken below.
        archive.Close(stream);
    }
    CQuestDatabase database;
    EXPECT_EQ(database.LoadImage(stream.ToVector()), 1);
    const CQuestRecord* quest = database.FindQuest("bare");
    ASSERT_NE(quest, nullptr);
    // Exp was written only for the briefing, so the quest must come out with 0 while the briefing
    // keeps 3.
    EXPECT_EQ(quest->exp, 0.0f);
    EXPECT_TRUE(quest->places.empty());
    const CBriefingRecord* briefing = database.FindBriefing("bare");
    ASSERT_NE(briefing, nullptr);
    EXPECT_EQ(briefing->exp, 3.0f);
    EXPECT_TRUE(briefing->availableZones.empty());
    EXPECT_TRUE(briefing->extraText.empty());
}

TEST(QuestDatabaseTest, AQuestFileAddsItsQuestAndOutcomesAndTheFirstDefinitionWins) {
    CQuestDatabase database;
    ASSERT_TRUE(database.ReadQuestFile(TextBytes(QuestFile("bridge", {"b_1", "b_2", "b_3"}).Bytes())));
    ASSERT_EQ(database.GetQuests().size(), 1u);
    EXPECT_EQ(BriefingNames(database), (std::vector<std::string>{"b_1", "b_2", "b_3"}));
    const CQuestRecord* quest = database.FindQuest("bridge");
    ASSERT_NE(quest, nullptr);
    EXPECT_EQ(quest->exp, 150.0f) << "an integer exp reads as a float";
    // 2.9 becomes 2; rounding would give 3.
    EXPECT_EQ(quest->zoneIndex, 2) << "a float zone index is cut toward zero";
    EXPECT_EQ(quest->order, 4);
    EXPECT_EQ(database.FindBriefing("b_2")->money, 25.5f);

    // The same quest again: no new quest, but its new outcomes are added.
    CRegWriter again = QuestFile("bridge", {"b_1", "c_2", "c_3"});
    // A changed exp makes the two definitions tell apart: 150 must survive and 999 must be
    // ignored.
    again.Section("quest").Int("exp", 999);
    ASSERT_TRUE(database.ReadQuestFile(TextBytes(again.Bytes())));
    EXPECT_EQ(database.GetQuests().size(), 1u);
    EXPECT_EQ(database.FindQuest("bridge")->exp, 150.0f);
    // b_1 is already known and is skipped, while c_2 and c_3 go to the end. A known quest
    // therefore does not stop its file's outcomes from being read.
    EXPECT_EQ(BriefingNames(database), (std::vector<std::string>{"b_1", "b_2", "b_3", "c_2", "c_3"}));
}

TEST(QuestDatabaseTest, AMissingRejectSectionAddsTheEmptyNamedOutcomeOnce) {
    CQuestDatabase database;
    ASSERT_TRUE(database.ReadQuestFile(TextBytes(QuestFile("one", {"one_1", "", "one_3"}).Bytes())));
    ASSERT_TRUE(database.ReadQuestFile(TextBytes(QuestFile("two", {"two_1", "", "two_3"}).Bytes())));
    // Without a reject section the file still yields an outcome, with an empty name. The second
    // file's one counts as a repeat of that name, so there are five entries and not six.
    EXPECT_EQ(BriefingNames(database), (std::vector<std::string>{"one_1", "", "one_3", "two_1", "two_3"}));
    EXPECT_NE(database.FindBriefing(""), nullptr);
}

TEST(QuestDatabaseTest, PlacesAndListsFollowTheirTextRules) {
    struct SCase {
        std::vector<std::string> places;
        std::vector<float> expected;
    };
    // A text counts only if it splits at the semicolons into exactly two parts, so "{5;6;7}",
    // "{1}" and "{1;2;}" add nothing. Braces and spaces are ignored. A part is read as far as it
    // is a number: "40x" gives 40, "-2e1" gives -20, and "abc" or an empty part gives 0.
    const SCase cases[] = {
        {{"{1;2}", "3;4", "{5;6;7}"}, {1, 2, 3, 4}},
        {{"{{ 12.5 ; 40x }}"}, {12.5f, 40}},
        {{"{;}"}, {0, 0}},
        {{"{abc;-2e1}"}, {0, -20}},
        {{"{1}", "", "{1;2;}"}, {}},
    };
    for (const SCase& c : cases) {
        CRegWriter file;
        file.Section("quest").String("name", "q").StringArray("questplaces", c.places);
        CQuestDatabase database;
        ASSERT_TRUE(database.ReadQuestFile(TextBytes(file.Bytes())));
        EXPECT_EQ(database.FindQuest("q")->places, c.expected) << c.places.front();
    }

    CRegWriter file;
    // Written as one text instead of an array, as are the given items below; both forms must lead
    // to a list.
    file.Section("quest").String("name", "q").String("questplaces", "{7;8}");
    file.Section("briefing receive")
        .String("name", "r")
        .String("give items", "sword")
        .StringArray("remove items", {"", "key", ""})
        .StringArray("available zones", {"zone2", "zone3"});
    CQuestDatabase database;
    ASSERT_TRUE(database.ReadQuestFile(TextBytes(file.Bytes())));
    EXPECT_EQ(database.FindQuest("q")->places, (std::vector<float>{7, 8}))
        << "a single text is a list of one";
    const CBriefingRecord* outcome = database.FindBriefing("r");
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->giveItems, (std::vector<std::string>{"sword"}));
    // Empty entries are dropped, so only "key" is left of the three texts.
    EXPECT_EQ(outcome->removeItems, (std::vector<std::string>{"key"}));
    EXPECT_EQ(outcome->availableZones, (std::vector<std::string>{"zone2", "zone3"}));
}

TEST(QuestDatabaseTest, BytesThatAreNoWholeRegistryChangeNothing) {
    const std::string good = QuestFile("q", {"r"}).Bytes();
    // Nothing at all, too few bytes, a wrong magic number with otherwise whole contents, and a
    // file cut in half.
    const std::vector<std::string> bad = {
        "",
        "short",
        CRegWriter(QuestFile("q", {"r"})).SetMagic(0x12345678).Bytes(),
        good.substr(0, good.size() / 2),
    };
    for (const std::string& bytes : bad) {
        CQuestDatabase database;
        EXPECT_FALSE(database.ReadQuestFile(TextBytes(bytes))) << bytes.size();
        // The half file may still hold readable sections, but a refused file must not leave part
        // of its records in the tables.
        EXPECT_TRUE(database.GetQuests().empty());
        EXPECT_TRUE(database.GetBriefings().empty());
    }
}

TEST(QuestDatabaseTest, AddingAnOutcomeKeepsTheFirstOfItsName) {
    CQuestDatabase database;
    CBriefingRecord first;
    first.name = "x";
    first.exp = 1;
    // Same name, different exp, so the value found later tells which of the two was kept.
    CBriefingRecord second = first;
    second.exp = 2;
    EXPECT_TRUE(database.AddBriefing(first));
    EXPECT_FALSE(database.AddBriefing(second));
    // Null is turned down with the same false result as a repeated name.
    EXPECT_FALSE(database.AddBriefing(nullptr));
    EXPECT_EQ(database.FindBriefing("x")->exp, 1.0f);
    // Records found by name stay right as the table grows.
    for (int i = 0; i < 200; ++i) {
        CBriefingRecord more;
        more.name = "n" + std::to_string(i);
        more.exp = static_cast<float>(i);
        database.AddBriefing(more);
    }
    // The table has grown by 200 records since "x" was added. A lookup that kept addresses from
    // before would go wrong if the records moved, so one late name and the earliest one are both
    // checked.
    EXPECT_EQ(database.FindBriefing("n150")->exp, 150.0f);
    EXPECT_EQ(database.FindBriefing("x")->exp, 1.0f);
}

} // namespace
