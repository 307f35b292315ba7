/*
 * Builds small text archives in a temporary directory, has a CMapList read zone lists from them
 * through a CTextManager, and checks the ostrels, zones and exits that result. The fixture
 * archives two main texts plus an empty entry, and tests that need damaged or well-formed input
 * write further archives of their own. Parsing carries state from line to line: exit data goes to
 * the latest exit of the latest zone, even across two files, so the order of lines in the texts
 * matters as much as their content. The last test exercises CTextManager alone, covering archive
 * order, removal and reading by words.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <string>

#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "ui/TextManager.h"
#include "world/MapList.h"

namespace {

// Angles are written in degrees in the texts and compared in radians, so 90 must arrive as kPi / 2
// and 45 as kPi / 4.
constexpr float kPi = std::numbers::pi_v<float>;

// Each oddity here backs a check below: CRLF line ends, a tab between words, a comment between a
// header and its data, an empty data line after "#view", a header without data ("#cage"), a "#res"
// line one word short, an ostrel nobody defines ("unknown") and two zone names differing only in
// case. The zone named Village must stay last, because the second text continues it. Adding or
// moving a zone shifts the indices the tests use.
const std::string kMapText = "## zone list\r\n"
                             "#ostrel north\r\n"
                             "North Lands\r\n"
                             "desc1\r\n"
                             "desc2\r\n"
                             "desc3\r\n"
                             "pic\r\n"
                             "\r\n"
                             "#zone village north game\r\n"
                             "#res\r\n"
                             "village.mpr village\r\n"
                             "#maps\r\n"
                             "3 7\r\n"
                             "village.mp village.sec\r\n"
                             "#camera\r\n"
                             "## a comment between header and data\r\n"
                             "cam1\r\n"
                             "#figure\r\n"
                             "fig_village\r\n"
                             "#weather\r\n"
                             "snow\r\n"
                             "#sky\r\n"
                             "cave\r\n"
                             "#restrict\r\n"
                             "1.5\t2.5 3.5\r\n"
                             "#cage\r\n"
                             "#exit\r\n"
                             "forest 1\r\n"
                             "#deploy\r\n"
                             "1 2 3 4 90\r\n"
                             "#passtime\r\n"
                             "12.5\r\n"
                             "#view\r\n"
                             "\r\n"
                             "#deployangle\r\n"
                             "45\r\n"
                             "#exit\r\n"
                             "cave 3\r\n"
                             "#deploy\r\n"
                             "10 20 30 40\r\n"
                             "#remove\r\n"
                             "5 6 7 8 180\r\n"
                             "\r\n"
                             "#zone forest unknown edge\r\n"
                             "#weather\r\n"
                             "rain\r\n"
                             "#res\r\n"
                             "only-one-word\r\n"
                             "#zone Village north brief\r\n";

// Its first headers continue the last zone of the first file; it ends inside an ostrel.
const std::string kLmpText = "#weather\n"
                             "tornado\n"
                             "#exit\n"
                             "village\n"
                             "#view\n"
                             "90\n"
                             "#zone lmparena north pvp\n"
                             "#ostrel south\n"
                             "only\n"
                             "two";

// Gives each test a fresh list and a text manager that already holds the three entries. Nothing is
// loaded yet, so a test picks LoadAll or a single Load itself.
class MapListTest : public testing::Test {
protected:
    // The archive has to be written before AddArchive, which returns false for a file that does
    // not exist. A failed assertion here also keeps the test body from running.
    void SetUp() override {
        CResWriter writer;
        writer.Add("map.txt", kMapText).Add("MAP-lmp.TXT", kLmpText).Add("empty.txt", "");
        writer.WriteTo(m_dir / "texts.res");
        ASSERT_TRUE(m_texts.AddArchive((m_dir / "texts.res").string()));
    }

    // Members are destroyed in reverse order, so the list and the text manager are gone before the
    // directory object is. Keep it declared first.
    CTempDir m_dir;
    CTextManager m_texts;
    CMapList m_list;
};

// Walks through the result of both texts in file order; the expected values can be read off
// kMapText and kLmpText line by line.
TEST_F(MapListTest, ReadsOstrelsZonesAndExitsOfBothFiles) {
    ASSERT_TRUE(m_list.LoadAll(m_texts));

    const auto& ostrels = m_list.GetOstrels();
    ASSERT_EQ(ostrels.size(), 2u);
    EXPECT_EQ(ostrels[0].name, "north");
    // Only the first word of each text line is kept: "North Lands" becomes "North".
    EXPECT_EQ(ostrels[0].texts, (std::array<std::string, 5>{"North", "desc1", "desc2", "desc3", "pic"}));
    // These are indices into GetZones(), gathered across both files. Zone 1, the forest, names the
    // ostrel "unknown" and so appears in no ostrel's list.
    EXPECT_EQ(ostrels[0].zones, (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(ostrels[1].name, "south");
    // The entry ends after two of the five lines, the last without a line break; the remaining
    // texts stay empty.
    EXPECT_EQ(ostrels[1].texts, (std::array<std::string, 5>{"only", "two", "", "", ""}));
    EXPECT_TRUE(ostrels[1].zones.empty());

    const auto& zones = m_list.GetZones();
    ASSERT_EQ(zones.size(), 4u);
    const CZoneInfo& village = zones[0];
    EXPECT_EQ(village.name, "village");
    EXPECT_EQ(village.ostrelName, "north");
    EXPECT_EQ(village.kind, CZoneInfo::KindGame);
    EXPECT_EQ(village.resFirst, "village.mpr");
    EXPECT_EQ(village.resSecond, "village");
    EXPECT_EQ(village.mapsValue1, 3);
    EXPECT_EQ(village.mapsValue2, 7);
    EXPECT_EQ(village.mapsFirst, "village.mp");
    EXPECT_EQ(village.mapsSecond, "village.sec");
    EXPECT_EQ(village.camera, "cam1");
    EXPECT_EQ(village.figure, "fig_village");
    EXPECT_EQ(village.weather, CZoneInfo::WeatherSnow);
    EXPECT_EQ(village.sky, CZoneInfo::SkyCave);
    EXPECT_TRUE(village.restricted);
    // Exact comparison works because 1.5, 2.5 and 3.5 have exact float representations.
    EXPECT_EQ(village.restrictValues, (std::array<float, 3>{1.5f, 2.5f, 3.5f}));
    // "#cage" takes no data line. If it took one, it would swallow the "#exit" after it and the
    // forest exit would be lost.
    EXPECT_TRUE(village.caged);

    ASSERT_EQ(village.exits.size(), 2u);
    const CZoneExitInfo& toForest = village.exits[0];
    EXPECT_EQ(toForest.targetZone, "forest");
    // Entrances count from 1 in the text and from 0 in memory: "forest 1" gives 0, and "cave 3"
    // below gives 2.
    EXPECT_EQ(toForest.targetEntrance, 0);
    EXPECT_EQ(toForest.deployArea, (std::array<float, 4>{1, 2, 3, 4}));
    // Without a "#remove" of its own, an exit uses its deploy area as the remove area too.
    EXPECT_EQ(toForest.removeArea, toForest.deployArea);
    // The angle is the optional fifth word of the area line, here the 90 after "1 2 3 4".
    EXPECT_FLOAT_EQ(toForest.angle, kPi / 2);
    EXPECT_EQ(toForest.passTime, 12.5f);
    EXPECT_EQ(toForest.viewAngle, 0.0f) << "an empty line counts as 0";
    EXPECT_TRUE(toForest.hasDeployAngle);
    EXPECT_FLOAT_EQ(toForest.deployAngle, kPi / 4);
    const CZoneExitInfo& toCave = village.exits[1];
    EXPECT_EQ(toCave.targetZone, "cave");
    EXPECT_EQ(toCave.targetEntrance, 2);
    EXPECT_EQ(toCave.deployArea, (std::array<float, 4>{10, 20, 30, 40}));
    EXPECT_EQ(toCave.removeArea, (std::array<float, 4>{5, 6, 7, 8}));
    // This "#deploy" has only four words, so the angle comes from the fifth word of "#remove", 180
    // degrees.
    EXPECT_FLOAT_EQ(toCave.angle, kPi);
    EXPECT_FALSE(toCave.hasDeployAngle);

    const CZoneInfo& forest = zones[1];
    EXPECT_EQ(forest.kind, CZoneInfo::KindEdge);
    EXPECT_EQ(forest.weather, CZoneInfo::WeatherDefault) << "unknown weather words give 1";
    EXPECT_EQ(forest.resFirst, "") << "a short data line is skipped";
    EXPECT_FALSE(forest.restricted);

    // The second file's first headers changed the first file's last zone.
    const CZoneInfo& brief = zones[2];
    EXPECT_EQ(brief.name, "Village");
    EXPECT_EQ(brief.kind, CZoneInfo::KindBrief);
    EXPECT_EQ(brief.weather, CZoneInfo::WeatherTornado);
    // The exit is created even though its data line is too short, which gives the "#view" after it
    // something to apply to.
    ASSERT_EQ(brief.exits.size(), 1u);
    EXPECT_EQ(brief.exits[0].targetZone, "") << "one word leaves the target empty";
    EXPECT_EQ(brief.exits[0].targetEntrance, 0);
    EXPECT_FLOAT_EQ(brief.exits[0].viewAngle, kPi / 2);

    EXPECT_EQ(zones[3].name, "lmparena");
    // The kind word "pvp" gives KindGame, just as "game" does for the village.
    EXPECT_EQ(zones[3].kind, CZoneInfo::KindGame);
}

// The finders return the address of the element inside the list, so comparing pointers also tells
// apart the two zones whose names are equal when case is ignored.
TEST_F(MapListTest, LooksUpByNameIgnoringCase) {
    ASSERT_TRUE(m_list.LoadAll(m_texts));
    const auto& zones = m_list.GetZones();
    EXPECT_EQ(m_list.FindByName("VILLAGE"), &zones[0]) << "the first of two equal names";
    EXPECT_EQ(m_list.FindByName("Forest"), &zones[1]);
    EXPECT_EQ(m_list.FindByName("nowhere"), nullptr);
    EXPECT_EQ(m_list.FindOstrel("SOUTH"), &m_list.GetOstrels()[1]);
    EXPECT_EQ(m_list.FindOstrel("west"), nullptr);
    EXPECT_EQ(m_list.FindByResName("Village.MPR"), &zones[0]);
    EXPECT_EQ(m_list.FindOstrelOfZone("VILLAGE"), &m_list.GetOstrels()[0]);
    EXPECT_EQ(m_list.FindOstrelOfZone("nothing"), nullptr);
}

TEST_F(MapListTest, MissingOrEmptyEntriesChangeNothing) {
    EXPECT_FALSE(m_list.Load(m_texts, "absent.txt"));
    EXPECT_FALSE(m_list.Load(m_texts, "empty.txt"));
    EXPECT_TRUE(m_list.GetZones().empty());
    ASSERT_TRUE(m_list.Load(m_texts, "map.txt"));
    EXPECT_EQ(m_list.GetZones().size(), 3u);
    CTextManager noArchives;
    EXPECT_FALSE(m_list.LoadAll(noArchives));
    EXPECT_EQ(m_list.GetZones().size(), 3u);
}

// The first "#zone" and "#ostrel" lack words, and the "#res", "#exit" and "#deploy" after them
// have no zone to belong to. Zone z therefore ends up without exits, and is the only zone.
TEST_F(MapListTest, TruncatedHeadersAreSkipped) {
    CResWriter writer;
    writer.Add(
        "cut.txt",
        "#zone onlyname\n#ostrel\n#res\nA B\n#exit\n#deploy\n1 2 3\n#zone z o game\n#ostrel x\n#deploy\n"
        "1 2 3 4");
    writer.WriteTo(m_dir / "cut.res");
    CTextManager texts;
    ASSERT_TRUE(texts.AddArchive((m_dir / "cut.res").string()));
    ASSERT_TRUE(m_list.Load(texts, "cut.txt"));
    ASSERT_EQ(m_list.GetZones().size(), 1u);
    EXPECT_EQ(m_list.GetZones()[0].name, "z");
    EXPECT_TRUE(m_list.GetZones()[0].exits.empty());
    ASSERT_EQ(m_list.GetOstrels().size(), 1u);
    // The ostrel's five lines take the rest of the entry, headers included.
    EXPECT_EQ(m_list.GetOstrels()[0].texts, (std::array<std::string, 5>{"#deploy", "1", "", "", ""}));
}

// Compares a well-formed list, which must produce no message, with one that breaks a different
// rule at nearly every header, where each message has to name the entry and the header or ostrel
// concerned.
TEST_F(MapListTest, DroppedAndPartlyReadListsAreToldWithTheirNames) {
    CResWriter writer;
    // The empty lines after "#view" and "#deployangle" count as data, and a "#deploy" without a
    // fifth word is complete, so neither gives a message.
    writer.Add("clean.txt",
               "#ostrel east\nt1\nt2\nt3\nt4\nt5\n#zone z east game\n#res\na b\n#maps\n1 2\nm s\n"
               "#restrict\n1 2 3\n#exit\nfar 1\n#deploy\n1 2 3 4\n#view\n\n#deployangle\n\n");
    // The nameless "#ostrel" must not take the five lines after it, or the header of zone z would
    // vanish. "#maps" reads two data lines and judges each separately, hence one message for "1"
    // and another for "x". "#exit" with one word still opens an exit, so "#remove" is told about
    // its own short line and not about a missing exit.
    writer.Add("broken.txt", "#weather\nsnow\n#zone lonely\n#ostrel\n#zone z east game\n#deploy\n1 2 3 4\n"
                             "#res\none\n#maps\n1\nx\n#restrict\n1 2\n#exit\nfar\n#remove\n1 2\n"
                             "#ostrel west\nA\nB");
    writer.WriteTo(m_dir / "lists.res");
    CTextManager texts;
    ASSERT_TRUE(texts.AddArchive((m_dir / "lists.res").string()));
    {
        // The inner block ends this capture before the next one starts, keeping the messages of
        // the two lists apart.
        CDebugCapture capture;
        CMapList clean;
        ASSERT_TRUE(clean.Load(texts, "clean.txt"));
        EXPECT_EQ(capture.Text(), "") << "a well-formed list is read without a word";
    }
    CDebugCapture capture;
    EXPECT_FALSE(m_list.Load(m_texts, "absent.txt"));
    EXPECT_FALSE(m_list.Load(m_texts, "empty.txt"));
    ASSERT_TRUE(m_list.Load(texts, "broken.txt"));
    const char* const told[] = {
        "Zone list \"absent.txt\" is missing or empty; no zones are read from it.",
        "Zone list \"empty.txt\" is missing or empty; no zones are read from it.",
        "Zone list \"broken.txt\": \"#weather\" before the first \"#zone\" is ignored.",
        "Zone list \"broken.txt\": header \"#zone lonely\" needs a name, an ostrel and a kind; skipped.",
        "Zone list \"broken.txt\": header \"#ostrel\" lacks the ostrel's name; skipped.",
        "Zone list \"broken.txt\": \"#deploy\" of zone \"z\" comes before its first \"#exit\"; ignored.",
        "Zone list \"broken.txt\": \"#res\" of zone \"z\" needs 2 words on its data line, found \"one\"; not "
        "read.",
        "Zone list \"broken.txt\": \"#maps\" of zone \"z\" needs 2 words on its data line, found \"1\"; not "
        "read.",
        "Zone list \"broken.txt\": \"#maps\" of zone \"z\" needs 2 words on its data line, found \"x\"; not "
        "read.",
        "Zone list \"broken.txt\": \"#restrict\" of zone \"z\" needs 3 words on its data line, found \"1 2\"",
        "Zone list \"broken.txt\": \"#exit\" of zone \"z\" needs 2 words on its data line, found \"far\"",
        "Zone list \"broken.txt\": \"#remove\" of zone \"z\" needs 4 words on its data line, found \"1 2\"",
        "Zone list \"broken.txt\": ostrel \"west\" has 2 of its 5 text lines.",
    };
    for (const char* text : told) EXPECT_TRUE(capture.Saw(text)) << text << "\n" << capture.Text();
    ASSERT_EQ(m_list.GetZones().size(), 1u);
    // The "snow" before the first zone is dropped, not saved up for the zone that follows.
    EXPECT_EQ(m_list.GetZones()[0].weather, CZoneInfo::WeatherDefault);
}

TEST(TextManager, ArchivesAreListedOnceAndMissingOnesAnswerNothing) {
    CTempDir dir;
    CResWriter writer;
    writer.Add("first", "from one");
    writer.WriteTo(dir / "one.res");
    CResWriter other;
    other.Add("FIRST", "from two").Add("second", "x");
    other.WriteTo(dir / "two.res");

    CTextManager texts;
    EXPECT_EQ(texts.GetClassId(), 42);
    EXPECT_STREQ(texts.GetClassName(), "CTextManager");
    EXPECT_FALSE(texts.AddArchive((dir / "missing.res").string()));
    EXPECT_TRUE(texts.AddArchive((dir / "one.res").string()));
    EXPECT_TRUE(texts.AddArchive((dir / "one.res").string()));
    EXPECT_TRUE(texts.AddArchive((dir / "two.res").string()));
    // Four calls leave three archives: one.res is listed once although added twice, and
    // missing.res keeps its place although AddArchive returned false for it.
    EXPECT_EQ(texts.GetArchiveCount(), 3u);

    // The archive added first answers first.
    ASSERT_TRUE(texts.OpenEntry("First"));
    CStringArray words;
    EXPECT_TRUE(texts.ReadWords(words, true));
    EXPECT_EQ(words, (CStringArray{"from", "one"}));
    // The entry has a single line, so the second read fails, and it also empties the words left
    // from the first.
    EXPECT_FALSE(texts.ReadWords(words, true));
    EXPECT_TRUE(words.empty());
    texts.RemoveArchive((dir / "one.res").string());
    // With one.res removed, the same name is now answered by two.res, whose entry is stored as
    // "FIRST"; entry names are matched without regard to case.
    ASSERT_TRUE(texts.OpenEntry("first"));
    EXPECT_TRUE(texts.ReadWords(words, false));
    EXPECT_EQ(words, (CStringArray{"from", "two"}));
    EXPECT_TRUE(texts.HasEntry("SECOND"));
    EXPECT_FALSE(texts.HasEntry("third"));
}

} // namespace
