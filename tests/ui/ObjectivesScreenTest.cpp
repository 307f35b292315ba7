/*
 * Exercises the objectives screen from the outside: fixture helpers fill the quest, zone and text
 * data, push a screen onto a logging base screen, feed it keys and clicks, and read back its
 * state. Quest progress and closed exits are driven by variables of the local player, named
 * "q.<zone>.<quest>[.<part>]" and "z.<target zone>". The quest database and the last shown quest
 * outlive a screen, so they are cleared after each test. The manager has to be updated after a
 * push or a close before its top screen is examined. One last test reads the sample data set's
 * text and texture archives directly, with no screen.
 */
#include "ui/ObjectivesScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TestScreens.h"
#include "audio/SoundManager.h"
#include "core/ResourceArchive.h"
#include "core/Stream.h"
#include "core/VariableTable.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/QuestDatabase.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "net/SubPackets.h"
#include "render/MmpPicture.h"
#include "support/InterfaceHarness.h"
#include "support/ResWriter.h"
#include "support/SampleDataCopy.h"
#include "support/WaveWriter.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/KeyBindings.h"
#include "ui/ScrollBar.h"
#include "ui/TextManager.h"
#include "world/MapList.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// These are Windows virtual-key codes, passed as the first argument of OnKeyDown. The journal key
// is recognised by its scan code instead, which is the third argument.
constexpr int32_t kObjectivesEnter = 13;
constexpr int32_t kObjectivesEscape = 27;
constexpr int32_t kPageDown = 34;
constexpr int32_t kUp = 38;
constexpr int32_t kDown = 40;

// The sound names that tests expect from TakeSounds all come from this list, so a name changed
// here must be changed in those expectations too.
constexpr const char* kObjectiveSounds[] = {"buttons\\tutorial\\ok.wav", "buttons\\messbox\\cancel.wav",
                                            "buttons\\messbox\\ok.wav", "buttons\\objectives\\select.wav",
                                            "buttons\\objectives\\enter.wav"};

// "fen": 4 x 2 cells (128 x 64 world units) with an exit on the left edge to "gz1g",
// one that leads nowhere, one on the right edge to "gz2g" and one at the top to
// "ez1g"; "moor" in the same region, "far" in another.
CZoneInfo TestZone(const char* name, const char* ostrel) {
    // A cell is 32 units wide, so 4 x 2 cells give 128 x 64. Each area is min x, min y, max x, max
    // y, and the marker positions expected below derive from its centre: {0, 28, 8, 36} gives (4,
    // 32).
    CZoneInfo zone;
    zone.name = name;
    zone.ostrelName = ostrel;
    zone.mapsValue1 = 4;
    zone.mapsValue2 = 2;
    const struct {
        const char* target;
        std::array<float, 4> area;
    } exits[] = {{"gz1g", {0, 28, 8, 36}},
                 {"none", {40, 0, 48, 8}},
                 {"gz2g", {120, 28, 128, 36}},
                 {"ez1g", {60, 56, 68, 64}}};
    // The index of an exit in this array is what travel offers and GoToZone messages refer to.
    // "none" sits at index 1 on purpose, so that positions in the screen's exit list differ from
    // exit indices after it.
    for (const auto& exit : exits) {
        CZoneExitInfo& added = zone.exits.emplace_back();
        added.targetZone = exit.target;
        added.deployArea = added.removeArea = exit.area;
    }
    return zone;
}

// Under a "#quest" header the first line of numbers is not read as places; the second line holds x
// y pairs. The entries cover a bad token, an unpaired number, a capitalised header, a missing
// second line and a text without a final line feed.
const char* const kMapText = "#zone fen rovire game\n"
                             "#quest wolves\n"
                             "10 20 0\n"
                             "8 16 40.5 24 oops 3 7\n"
                             "#quest Bears\n"
                             "1 2 3\n"
                             "4 4\n"
                             "#quest lone\n"
                             "1 2 3\n"
                             "#quest last\n"
                             "0 0 0\n"
                             "5 6";

// The first line is a title that the description leaves out. The sub-objectives cover a started
// one, one with no variable, a header without a name, and a header with a second word after the
// name. The "den" under "#quest other" checks that reading stops at the next quest.
const char* const kWolvesText = "Wolves at the gate\n"
                                "Drive the wolves away.\n"
                                "#subobj den\n"
                                "Find the den\n"
                                "It lies north.\n"
                                "#subobj pelt\n"
                                "Bring a pelt\n"
                                "Any pelt.\n"
                                "#subobj\n"
                                "#subobj chief big\n"
                                "Kill the chief\n"
                                "The big one.\n"
                                "#quest other\n"
                                "#subobj den\n"
                                "Not this one\n";

// The objectives screen over a base screen in a running new game: the zones, texts,
// quests and sounds above added to the process's lists; quest variables are the
// client's local player's.
class ObjectivesScreenTest : public ::testing::Test {
protected:
    // The order matters: the local player, its variables and the client objects are reached
    // through the running game, so StartNewGame comes first. The base screen goes in last, which
    // makes a screen count of 1 mean that only the base is left.
    void SetUp() override {
        CGameFlow& flow = harness.Flow();
        harness.StartNewGame();
        ASSERT_NE(harness.Client().GetLocalPlayer(), nullptr);
        ASSERT_NE(flow.GetPlayerClientObject(), nullptr);
        // Only the variables a test sets.
        Variables().RemoveAll();

        GetMapList().AddZone(TestZone("fen", "rovire"));
        GetMapList().AddZone(TestZone("moor", "rovire"));
        GetMapList().AddZone(TestZone("far", "ridov"));

        ASSERT_TRUE(harness.AddTexts("objectives.res", {
                                                           {"map.txt", kMapText},
                                                           {"quest wolves", kWolvesText},
                                                           {"quest beta", "Beta's title\nBeta's text.\n"},
                                                           {"zone fen", "The Fen\nWet ground.\n"},
                                                           {"string obj_completed", "Done"},
                                                           {"string obj_failed", "Failed"},
                                                           {"string obj_cost_exp", "Experience:"},
                                                           {"string obj_cost_money", "Money:"},
                                                       }));

        // The tone sounds need a sound manager, and TakeSounds later dereferences it without a
        // check, so setup stops here if there is none.
        ASSERT_NE(Sound(), nullptr);
        harness.AddToneSounds("objectives_sfx.res", kObjectiveSounds);

        ui.ActivateScreen(std::make_unique<CLoggingScreen>(&ui, "base", log));
        ui.Update();
    }
    // The last shown quest is static and would otherwise decide which line the next test finds
    // selected. The quest records are shared as well and would change the sort order.
    void TearDown() override {
        GetQuestDatabase().Clear();
        CObjectivesScreen::LastShownQuest().clear();
        ui.lastQuestName.clear();
    }

    CTextManager& Texts() { return *harness.Client().GetTextManager(); }
    CSoundManager* Sound() { return harness.Client().GetSoundManager(); }
    CVariableTable& Variables() { return harness.Client().GetLocalPlayer()->GetVariables(); }
    static CMessageStream& Outgoing() { return GetGameFlow().GetPlayerClientObject()->GetOutgoing(); }

    // Ownership moves to the manager, so the returned pointer is valid only while the screen is
    // open. The offers are passed by pointer, and callers keep them in a local that lives as long
    // as the screen does.
    CObjectivesScreen* Push(std::string_view zone, const CObjectivesScreen::TravelOffers* offers = nullptr,
                            bool travel = false, bool zoneList = false) {
        auto screen = std::make_unique<CObjectivesScreen>(&ui);
        CObjectivesScreen* raw = screen.get();
        screen->Init(zone, offers, travel, zoneList);
        ui.PushScreen(std::move(screen), true, true);
        return raw;
    }
    // The order is given as a signed number, but the screen's sort treats it as unsigned, so -1
    // ranks as 4294967295, the largest value. A zero reward is one that the description does not
    // list.
    static void AddQuest(const std::string& name, int32_t order, float exp = 0, float money = 0) {
        CQuestRecord record;
        record.name = name;
        record.order = order;
        record.exp = exp;
        record.money = money;
        GetQuestDatabase().AddQuest(record);
    }
    // Sends scan code 0, so this helper suits keys that are recognised by their key code. A test
    // of the journal key has to call OnKeyDown with a scan code itself.
    void Key(int32_t key) { ui.OnKeyDown(key, 1, 0); }
    // Clicks the centre of the zone through the manager, the way real input arrives, so the screen
    // has to be on top. A zone of {414, 175, 444, 205} is clicked at (429, 190).
    void ClickZone(CObjectivesScreen* screen, int32_t zone) {
        const platform::SRect& r = screen->GetZone(static_cast<size_t>(zone))->GetRect();
        ui.OnLButtonDown(1, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // Updates first so that a pending push or close takes effect. The screen is compared by
    // address only and never dereferenced, which lets the caller pass a pointer to a screen that
    // has just been destroyed.
    bool IsOpen(const CObjectivesScreen* screen) {
        ui.Update();
        return ui.GetTopScreen() == screen;
    }
    // The names of the sounds playing; every voice is stopped afterwards.
    std::vector<std::string> TakeSounds() {
        // Names are gathered in voice order. Each one is copied before its voice is stopped,
        // because the reference points at the live voice. Stopping them means the next call
        // reports only sounds started since this one, so tests also call this just to discard
        // earlier sounds.
        std::vector<std::string> names;
        for (int i = 0; i < CSoundManager::kVoiceCount; ++i) {
            const CSoundManager::SSoundVoice& voice = Sound()->GetVoice(i);
            if (!voice.busy) continue;
            names.push_back(voice.name);
            Sound()->StopSound(voice.soundId);
        }
        return names;
    }

    // Members are built in this order and destroyed in reverse. The log therefore outlives the
    // harness and the base screen that was given it, and the harness exists before ui is bound to
    // its manager.
    std::vector<std::string> log;
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
};

TEST_F(ObjectivesScreenTest, ExitsLeadingSomewhereAreMarkedAndClosedByTheirZoneVariable) {
    // Only the value 1 closes an exit here: "gz2g" is closed, "ez1g" with 2 stays open, and "gz1g"
    // with no variable is open too.
    Variables().Set("z.gz2g", 1.0f);
    Variables().Set("z.ez1g", 2.0f);
    CObjectivesScreen* screen = Push("fen");
    ASSERT_TRUE(IsOpen(screen));

    const std::vector<CObjectivesScreen::ObjectivesExitEntry>& exits = screen->GetExits();
    ASSERT_EQ(exits.size(), 3u) << "the exit to \"none\" has no entry";
    EXPECT_EQ(screen->GetSelectedExit(), -1);
    struct SCase {
        int32_t exitIndex;
        bool enabled;
        float sx, sy;
        platform::SRect zone; // shifted toward the way the marker points
    };
    // One unit is 300 / 128 = 2.34375 pixels around the map centre (580, 190). Exit 0 has its
    // centre at (4, 32), so x is 580 - 60 * 2.34375 = 439.375. Its 30 pixel zone is moved 10
    // pixels left, giving a centre of 429.
    const SCase cases[] = {
        {0, true, 439.375f, 190.0f, {414, 175, 444, 205}},  // left edge
        {2, false, 720.625f, 190.0f, {715, 175, 745, 205}}, // right edge, z.gz2g = 1
        {3, true, 580.0f, 124.375f, {565, 99, 595, 129}},   // upper half
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const SCase& c = cases[i];
        EXPECT_EQ(exits[i].exitIndex, c.exitIndex) << i;
        EXPECT_EQ(exits[i].enabled, c.enabled) << i;
        EXPECT_FLOAT_EQ(exits[i].screenX, c.sx) << i;
        EXPECT_FLOAT_EQ(exits[i].screenY, c.sy) << i;
        // Zones and figures are numbered by position in the exit list, not by exit index: the
        // second entry is exit 2 but uses kZoneFirstExit + 1.
        const CInterfaceZone* zone = screen->GetZone(CObjectivesScreen::kZoneFirstExit + i);
        EXPECT_EQ(zone->GetRect(), c.zone) << i;
        CI3DFigure* marker = screen->GetExitMarker(i);
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(screen->GetFigure(CObjectivesScreen::kFigureFirstExit + i), marker) << i;
        EXPECT_FLOAT_EQ(marker->m_textureOffset[0], c.enabled ? 0.0f : CObjectivesScreen::kClosedExitOffset)
            << i;
        EXPECT_FLOAT_EQ(marker->GetScale(), screen->GetMarkerScale()) << i;
    }

    // Outside travel mode a marker cannot be chosen.
    TakeSounds();
    // The refused click has to be heard as the cancel sound alone, which is why earlier sounds
    // were discarded just before.
    ClickZone(screen, CObjectivesScreen::kZoneFirstExit);
    EXPECT_EQ(screen->GetSelectedExit(), -1);
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\messbox\\cancel.wav"});
}

TEST_F(ObjectivesScreenTest, QuestsOfTheZoneSortUnknownFirstThenByLargerOrder) {
    // "gamma" gets no record and so leads the list. The others follow by falling order:
    // 4294967295, 5, 1.
    AddQuest("alpha", 1);
    AddQuest("beta", 5);
    AddQuest("huge", -1); // the order counts unsigned
    // Three of these must stay out of the list: "zed.sub" is a part whose quest has no variable of
    // its own, "fenland" merely begins with "fen", and "bog" belongs to another zone. "delta" is
    // left out below because its value is 0.
    for (const char* name : {"q.fen.alpha", "q.fen.beta", "q.fen.gamma", "q.fen.huge", "q.fen.zed.sub",
                             "q.fenland.other", "q.moor.bog"})
        Variables().Set(name, 1.0f);
    Variables().Set("q.fen.delta", 0.0f);
    CObjectivesScreen* screen = Push("fen");
    ASSERT_TRUE(IsOpen(screen));
    EXPECT_EQ(screen->GetQuests(), (std::vector<std::string>{"gamma", "huge", "beta", "alpha"}));
    EXPECT_EQ(screen->GetSelectedQuest(), 0);
    EXPECT_EQ(CObjectivesScreen::LastShownQuest(), "gamma");
    EXPECT_EQ(screen->GetScrollBar()->GetRange(), 0);
    // The first screen must be gone before the second push, since the remembered quest is read
    // when a screen is opened.
    ui.CloseTopScreen(0);
    ui.Update();

    // The quest last described is selected again, whatever its case.
    CObjectivesScreen::LastShownQuest() = "BETA";
    screen = Push("fen");
    ASSERT_TRUE(IsOpen(screen));
    EXPECT_EQ(screen->GetSelectedQuest(), 2);
    // The remembered name is rewritten with the spelling of the list, so "BETA" becomes "beta".
    EXPECT_EQ(CObjectivesScreen::LastShownQuest(), "beta");
    EXPECT_NE(screen->GetQuestText().find("Beta's text."), std::string::npos);
}

TEST_F(ObjectivesScreenTest, QuestLinesShowTheMarkOfTheirState) {
    Variables().Set("q.fen.a_done", 3.0f);
    Variables().Set("q.fen.b_failed", 2.0f);
    Variables().Set("q.fen.c_open", 1.0f);
    Variables().Set("q.fen.d_half", 2.5f); // the integer part counts
    CObjectivesScreen* screen = Push("fen");
    ASSERT_TRUE(IsOpen(screen));
    ASSERT_EQ(screen->GetQuests().size(), 4u);
    struct SCase {
        bool shown;
        float offset;
    };
    // One entry for each visible line, so the array must have at least kQuestLines entries. Value
    // 3 shows the mark at offset 0, value 2 shows it at 0.265625, and value 1 shows none. The
    // fifth line has no quest and must hide its mark.
    const SCase marks[] = {{true, 0.0f}, {true, 0.265625f}, {false, 0}, {true, 0.265625f}, {false, 0}};
    for (int32_t k = 0; k < CObjectivesScreen::kQuestLines; ++k) {
        CI3DFigure* mark = screen->GetFixedFigure(CObjectivesScreen::kFigureFirstMark + k);
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->m_visible != 0, marks[k].shown) << k;
        if (marks[k].shown) {
            EXPECT_FLOAT_EQ(mark->m_textureOffset[0], marks[k].offset) << k;
        }
    }
    CI3DFigure* bar = screen->GetFixedFigure(CObjectivesScreen::kFigureSelectionBar);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->m_visible);
}

TEST_F(ObjectivesScreenTest, SixQuestsScrollTheListByOneLine) {
    for (const char* name : {"q.fen.q1", "q.fen.q2", "q.fen.q3", "q.fen.q4", "q.fen.q5", "q.fen.q6"})
        Variables().Set(name, 1.0f);
    CObjectivesScreen* screen = Push("fen");
    ASSERT_TRUE(IsOpen(screen));
    // The range is the number of quests that do not fit: 6 quests less 5 visible lines leave 1.
    EXPECT_EQ(screen->GetScrollBar()->GetRange(), 1);
    struct SStep {
        int32_t key;
        int32_t selected, first;
    };
    // The list scrolls only when the selection would leave the five visible lines. Going down,
    // quest 5 moves the first line to 1; going up, it stays at 1 until quest 0 is selected. A
    // further Down at the end changes nothing, and Page Down goes from 0 straight to 5.
    const SStep steps[] = {{kDown, 1, 0}, {kDown, 2, 0}, {kDown, 3, 0}, {kDown, 4, 0},
                           {kDown, 5, 1}, {kDown, 5, 1}, {kUp, 4, 1},   {kUp, 3, 1},
                           {kUp, 2, 1},   {kUp, 1, 1},   {kUp, 0, 0},   {kPageDown, 5, 1}};
    for (const SStep& step : steps) {
        Key(step.key);
        EXPECT_EQ(screen->GetSelectedQuest(), step.selected) << step.key;
        EXPECT_EQ(screen->GetFirstQuestLine(), step.first) << step.key;
        EXPECT_EQ(screen->GetScrollBar()->GetPosition(), step.first) << step.key;
    }
    EXPECT_EQ(screen->GetQuests()[5], "q6");
    EXPECT_EQ(CObjectivesScreen::LastShownQuest(), "q6");

    // A click on the first visible line picks the quest shown there.
    ClickZone(screen, CObjectivesScreen::kZoneFirstQuestLine);
    // With the first line at 1, the top row shows quest 1, so the click has to add the scroll
    // offset to the row.
    EXPECT_EQ(screen->GetSelectedQuest(), 1);
    // The scroll bar moved by hand moves the list.
    screen->GetScrollBar()->SetPosition(0);
    ui.Update();
    EXPECT_EQ(screen->GetFirstQuestLine(), 0);
}

TEST_F(ObjectivesScreenTest, TravelPicksTheFastestOfferedExitAndEnterTravelsThere) {
    // Offers are pairs of exit index and hours. Exit 1 is the cheapest at 0.5 but leads to "none",
    // and exit 3 has no offer, so the choice is between exit 0 at 5 hours and exit 2 at 3 hours.
    const CObjectivesScreen::TravelOffers offers{{0, 5.0f}, {1, 0.5f}, {2, 3.0f}};
    CObjectivesScreen* screen = Push("fen", &offers, true);
    ASSERT_TRUE(IsOpen(screen));
    EXPECT_STREQ(screen->GetTutorialName(), "quest_global_map");
    const std::vector<CObjectivesScreen::ObjectivesExitEntry>& exits = screen->GetExits();
    ASSERT_EQ(exits.size(), 3u);
    EXPECT_TRUE(exits[0].enabled);
    EXPECT_TRUE(exits[1].enabled);
    EXPECT_FALSE(exits[2].enabled) << "no offer for the exit at the top";
    EXPECT_EQ(screen->GetSelectedExit(), 1)
        << "3 hours through exit 2; the offer for the exit to none is no exit";
    // The selected marker is drawn 1.2 times larger than the others. The index is the position in
    // the list, where 1 stands for exit 2.
    EXPECT_FLOAT_EQ(screen->GetExitMarker(1)->GetScale(), screen->GetMarkerScale() * 1.2f);
    EXPECT_FLOAT_EQ(screen->GetExitMarker(2)->m_textureOffset[0], CObjectivesScreen::kClosedExitOffset);
    EXPECT_EQ(screen->GetZone(CObjectivesScreen::kZoneButton1)->GetRect(),
              (platform::SRect{163, 536, 237, 584}));

    // A closed exit cannot be chosen.
    ClickZone(screen, CObjectivesScreen::kZoneFirstExit + 2);
    EXPECT_EQ(screen->GetSelectedExit(), 1);

    // Called before the starting time is read, so whatever this call does to "gtime" is already
    // part of the value that the 3 hours are added to.
    GetGameFlow().AdvanceGameTime(0);
    CPlayer* player = harness.Server().FindPlayer(0);
    ASSERT_NE(player, nullptr);
    const float before = player->GetVariables().Get("gtime");
    // The stream is emptied so that it holds only what Enter sends; the check that the whole
    // stream was read depends on it.
    Outgoing().Reset();
    Key(kObjectivesEnter);
    EXPECT_NEAR(player->GetVariables().Get("gtime"), before + 3.0f, 1e-3);
    CMemoryStream in(Outgoing().Bytes());
    ASSERT_GT(in.GetSize(), 0u);
    EXPECT_EQ(in.ReadUInt8(), SubPackets::ToServer::SGoToZone::kId);
    SubPackets::ToServer::SGoToZone goTo;
    ASSERT_TRUE(SubPackets::ReadPayload(in, goTo));
    EXPECT_EQ(goTo.zoneName, "fen");
    // The message carries exit index 2 rather than list position 1, together with the zone being
    // left, not the one being entered.
    EXPECT_EQ(goTo.entrance, 2u);
    EXPECT_EQ(in.GetPosition(), in.GetSize()) << "nothing else is sent";
}

TEST_F(ObjectivesScreenTest, ZoneListModeLeafsThroughTheQuestZonesAndTheArrowsWrap) {
    // Only "fen" and "moor" qualify: they are known zones in the starting zone's region and have a
    // quest at value 1.
    Variables().Set("q.fen.wolves", 1.0f);
    Variables().Set("q.moor.bog", 1.0f);
    Variables().Set("q.far.away", 1.0f);  // another region
    Variables().Set("q.gz2g.old", 2.0f);  // not active
    Variables().Set("q.nowhere.x", 1.0f); // no such zone
    ui.lastQuestName = "BOG";
    CObjectivesScreen* screen = Push("fen", nullptr, false, true);
    ASSERT_TRUE(IsOpen(screen));
    EXPECT_EQ(screen->GetZoneList(), (std::vector<std::string>{"fen", "moor"}));
    // The list opens at the zone of the last quest, not at the zone passed in. "BOG" matches "bog"
    // in "moor" without regard to case.
    EXPECT_EQ(screen->GetZoneIndex(), 1);
    EXPECT_EQ(screen->GetShownZone(), "moor");
    EXPECT_EQ(screen->GetQuests(), std::vector<std::string>{"bog"});
    EXPECT_TRUE(screen->GetFixedFigure(CObjectivesScreen::kFigureLeftArrow)->m_visible);
    EXPECT_TRUE(screen->GetFixedFigure(CObjectivesScreen::kFigureRightArrow)->m_visible);

    const struct {
        int32_t zone;
        const char* shown;
    } clicks[] = {{CObjectivesScreen::kZoneRightArrow, "fen"},
                  {CObjectivesScreen::kZoneLeftArrow, "moor"},
                  {CObjectivesScreen::kZoneLeftArrow, "fen"}};
    // Starting at index 1 of 2, right wraps to 0, left wraps back to 1, and left again gives 0.
    for (const auto& click : clicks) {
        ClickZone(screen, click.zone);
        EXPECT_EQ(screen->GetShownZone(), click.shown);
        EXPECT_EQ(screen->GetExits().size(), 3u);
        // Exit and place zones are rebuilt for every zone shown. A leftover from the previous zone
        // would make this count too large.
        EXPECT_EQ(screen->GetZoneCount(),
                  CObjectivesScreen::kZoneFirstExit + 3 + screen->GetQuestPlaces().size());
    }
    EXPECT_EQ(screen->GetQuests(), std::vector<std::string>{"wolves"});
    EXPECT_TRUE(IsOpen(screen));
}

TEST_F(ObjectivesScreenTest, ZoneListModeFallsBackToTheLastQuestsZoneOrCloses) {
    struct SCase {
        const char* variable;
        float value;
        const char* lastQuest;
        bool open;
        const char* shown;
    };
    // The fallback needs a variable whose quest name equals the last quest: "old" finds "gz2g"
    // although its value is 2, while "other" matches nothing and the screen closes.
    const SCase cases[] = {
        {"q.gz2g.old", 2.0f, "old", true, "gz2g"}, // no active quest: the last quest's zone
        {"q.gz2g.old", 2.0f, "other", false, ""},  // nothing at all
        {"q.far.away", 1.0f, "", false, ""},       // another region only
    };
    for (const SCase& c : cases) {
        Variables().RemoveAll();
        Variables().Set(c.variable, c.value);
        ui.lastQuestName = c.lastQuest;
        CObjectivesScreen* screen = Push("fen", nullptr, false, true);
        EXPECT_EQ(IsOpen(screen), c.open) << c.variable << " " << c.lastQuest;
        // If the screen closed, the pointer no longer refers to a living object, so it is used
        // only when the case expects an open screen.
        if (c.open) {
            EXPECT_EQ(screen->GetShownZone(), c.shown);
            EXPECT_FALSE(screen->GetFixedFigure(CObjectivesScreen::kFigureLeftArrow)->m_visible);
            ClickZone(screen, CObjectivesScreen::kZoneRightArrow);
            EXPECT_EQ(screen->GetShownZone(), c.shown) << "one zone: the arrows do nothing";
            ui.CloseTopScreen(0);
            ui.Update();
        }
        // Only the base screen may remain, whether the screen closed itself or was closed above,
        // so the next case starts from the same state.
        EXPECT_EQ(ui.GetScreenCount(), 1u);
    }
}

TEST_F(ObjectivesScreenTest, EscapeEnterAndTheJournalKeyCloseWithTheirSounds) {
    constexpr int32_t kJournalScan = 0x18; // bound to "obj" below
    constexpr int32_t kOtherScan = 0x19;
    // The bindings are shared by the whole process, so they are copied here and put back at the
    // end. With the table cleared, kJournalScan is the only scan code this test gives an action.
    const CKeyBindingArray saved = KeyBindings;
    KeyBindings = {};
    // Some records may have no name, and building a string_view from a null pointer is undefined,
    // so the pointer is tested first.
    for (const SActionRecord& action : ActionTable)
        if (action.name && std::string_view(action.name) == "obj")
            KeyBindings[kJournalScan] = static_cast<int8_t>(action.code);
    const CObjectivesScreen::TravelOffers offers{{0, 1.0f}};
    struct SCase {
        bool travel;
        int32_t key, scan;
        const char* sound; // null: none
        bool closes;
    };
    // Escape sounds like a cancel only in travel mode, where leaving means not travelling. The
    // journal key closes the plain screen but is ignored, without a sound, in travel mode.
    const SCase cases[] = {
        {false, kObjectivesEscape, 1, "buttons\\tutorial\\ok.wav", true},
        {true, kObjectivesEscape, 1, "buttons\\messbox\\cancel.wav", true},
        {false, kObjectivesEnter, 0x1C, "buttons\\tutorial\\ok.wav", true},
        {false, 'O', kJournalScan, "buttons\\messbox\\ok.wav", true},
        {true, 'O', kJournalScan, nullptr, false}, // the travel dialog stays
        {false, 'P', kOtherScan, nullptr, false},
    };
    for (const SCase& c : cases) {
        CObjectivesScreen* screen = Push("fen", c.travel ? &offers : nullptr, c.travel);
        ASSERT_TRUE(IsOpen(screen));
        TakeSounds();
        ui.OnKeyDown(c.key, 1, c.scan);
        // A null name has to become an empty list, because a std::string cannot be built from a
        // null pointer.
        EXPECT_EQ(TakeSounds(), c.sound ? std::vector<std::string>{c.sound} : std::vector<std::string>{})
            << c.travel << " " << c.key;
        EXPECT_EQ(IsOpen(screen), !c.closes) << c.travel << " " << c.key;
        // A case in which the screen stays open has to close it here, or it would lie under the
        // next one and spoil the screen count.
        if (!c.closes) {
            ui.CloseTopScreen(0);
            ui.Update();
        }
        EXPECT_EQ(ui.GetScreenCount(), 1u);
    }
    KeyBindings = saved;
}

TEST_F(ObjectivesScreenTest, AZoneMissingFromTheListClosesTheScreen) {
    // In the second round "fen" still has an active quest, yet the screen must close: the starting
    // zone is not in the zone list, so it gives no region to pick zones from.
    for (bool zoneList : {false, true}) {
        Variables().Set("q.fen.wolves", 1.0f);
        CObjectivesScreen* screen = Push("nowhere", nullptr, false, zoneList);
        EXPECT_FALSE(IsOpen(screen)) << zoneList;
        EXPECT_EQ(ui.GetScreenCount(), 1u) << zoneList;
    }
}

TEST_F(ObjectivesScreenTest, QuestPlacesComeFromTheLowerCasedQuestHeader) {
    using SPlace = CObjectivesScreen::SPlace;
    struct SCase {
        const char* quest;
        std::vector<SPlace> places;
    };
    // The quest name is lowered before the search, so "Wolves" finds "#quest wolves". Unknown and
    // empty names give an empty list rather than an error.
    const SCase cases[] = {
        {"Wolves", {{8, 16}, {40.5f, 24}}}, // "oops 3" and the lone 7 are left out
        {"bears", {{4, 4}}},                // the header's capitals are lowered too
        {"lone", {}},                       // no line of places
        {"last", {{5, 6}}},                 // the text ends without a line feed
        {"missing", {}},
        {"", {}},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(CObjectivesScreen::ReadQuestPlaces(Texts(), c.quest), c.places) << c.quest;
        EXPECT_TRUE(Texts().GetEntryText().empty()) << "the entry is closed";
    }

    // The screen puts a marker and a zone on each place of the described quest.
    Variables().Set("q.fen.wolves", 1.0f);
    CObjectivesScreen* screen = Push("fen");
    ASSERT_TRUE(IsOpen(screen));
    ASSERT_EQ(screen->GetQuestPlaces().size(), 2u);
    // Place zones follow the exit zones, so with three exits the first place is at kZoneFirstExit
    // + 3. That place lies at (448.75, 227.5) on screen, and its 20 pixel zone is centred on the
    // whole-number part, (448, 227).
    ASSERT_EQ(screen->GetZoneCount(), CObjectivesScreen::kZoneFirstExit + 3u + 2u);
    // (8, 16) of 128 x 64 units: 580 + (8 - 64) * 300 / 128, 190 - (16 - 32) * 300 / 128.
    EXPECT_EQ(screen->GetZone(CObjectivesScreen::kZoneFirstExit + 3)->GetRect(),
              (platform::SRect{438, 217, 458, 237}));
    CI3DFigure* marker = screen->GetPlaceMarker(0);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(screen->GetFigure(CObjectivesScreen::kFigureFirstExit + 3), marker);
    EXPECT_EQ(marker->m_colour[1], 0.0f);
}

TEST_F(ObjectivesScreenTest, TheDescriptionShowsTextRewardsAndStartedSubObjectives) {
    // The experience of 150.9 is shown as 150, cut rather than rounded. The money reward is 0, so
    // the text must have no "Money:" line.
    AddQuest("wolves", 1, 150.9f, 0);
    Variables().Set("q.fen.wolves", 1.0f);
    // Value 2 puts "Done" after a sub-objective and value 3 puts "Failed". "pelt" has no variable,
    // so neither its title nor its text may appear.
    Variables().Set("q.fen.wolves.den", 2.0f);
    Variables().Set("q.fen.wolves.chief", 3.0f);
    CObjectivesScreen* screen = Push("fen");
    ASSERT_TRUE(IsOpen(screen));
    // A colour change inside a text is five bytes: 7, the letter C, then red, green and blue. The
    // string is built from a list of characters, so a colour component of 0 would not cut it
    // short.
    const auto colour = [](uint8_t r, uint8_t g, uint8_t b) {
        return std::string{'\x07', 'C', static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    };
    // The spaces and line feeds belong to the expected layout and are compared exactly. The order
    // is text, rewards, then sub-objectives in the order of the text entry, each with a title, its
    // state and a description.
    const std::string expected = colour(228, 215, 167) + " Drive the wolves away.\n\n " +
                                 colour(255, 255, 255) + " Experience: 150\n " + colour(255, 179, 49) +
                                 " Find the den " + colour(116, 220, 1) + " Done\n \n " +
                                 colour(228, 215, 167) + "It lies north.\n\n \n " + colour(255, 179, 49) +
                                 " Kill the chief " + colour(255, 96, 72) + " Failed\n \n " +
                                 colour(228, 215, 167) + "The big one.\n\n \n ";
    EXPECT_EQ(screen->GetQuestText(), expected);
}

using ObjectivesSampleData = SampleDataTest;

// The sample data set gives its quest a place on the zone map, texts and the pictures.
TEST_F(ObjectivesSampleData, TheSampleQuestHasPlacesTextsAndPictures) {
    // A separate text manager holds only the sample archive, so texts from other archives cannot
    // satisfy these checks.
    CTextManager texts;
    ASSERT_TRUE(texts.AddArchive((SampleData() / "res" / "texts.res").string()));
    EXPECT_EQ(CObjectivesScreen::ReadQuestPlaces(texts, "sample_lever"),
              (std::vector<CObjectivesScreen::SPlace>{{32, 32}, {96, 88}}));
    for (const char* entry :
         {"zone sample", "quest sample_lever", "string obj_completed", "string obj_failed",
          "string obj_cost_exp", "string obj_cost_money", "tip 80100", "tip 80201"})
        EXPECT_TRUE(texts.HasEntry(entry)) << entry;
    CMapList zones;
    ASSERT_TRUE(zones.Load(texts, "map.txt"));
    const CZoneInfo* sample = zones.FindByName("sample");
    ASSERT_NE(sample, nullptr);
    // Four by four cells make 128 x 128 units, so both places of the sample quest, (32, 32) and
    // (96, 88), lie on the map.
    EXPECT_EQ(sample->mapsValue1, 4);
    EXPECT_EQ(sample->mapsValue2, 4);

    CMappedResource textures;
    ASSERT_NE(textures.OpenResource((SampleData() / "res" / "textures.res").string().c_str(), false), 0);
    for (const char* name : {"saveload.mmp", "cross.mmp"}) {
        uint32_t size = 0;
        const uint8_t* bytes = textures.GetResource(name, &size);
        ASSERT_NE(bytes, nullptr) << name;
        CMmpPicture picture;
        EXPECT_TRUE(picture.Open({bytes, size}, name));
        EXPECT_EQ(picture.GetHeader().width, 256u) << name;
        // The picture was opened on these bytes, so they are given back only after its header has
        // been read.
        textures.CloseFile(bytes);
    }
}

} // namespace
