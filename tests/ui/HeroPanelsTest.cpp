// The camp's hero statistics column and skills panel: the hero arrows, the new
// hero's attribute buttons with their held repeat, the skill and perk lists with
// their costs, spending experience, and the camp's accept and cancel of it.
#include "ui/HeroPanels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "figures/I3DFigure.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "net/Player.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "ui/CampParts.h"
#include "ui/CampScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "units/UnitDatabase.h"
#include "world/WorldClient.h"

namespace {

// The virtual key code and the keyboard scan code of Esc, passed together to OnKeyDown to leave
// the camp.
constexpr int32_t kHeroEscapeKey = 27, kHeroEscapeScan = 0x01;
// Screen points of the camp: mode 1's button, accept and cancel.
constexpr int32_t kSkillsModeX = 640, kSkillsModeY = 475;
constexpr int32_t kAcceptX = 32, kAcceptY = 470, kCancelX = 168, kCancelY = 470;
// The perk group whose value raises the maximum hit points by that many percent.
constexpr size_t kVigourGroup = 16;

// The middle of a skills panel row: the skill rows from screen y 135, science at 165.
int32_t SkillRowY(int32_t row) {
    // Rows are 15 high, so adding 7 lands in the middle: row 0 gives 142 and row 2, science, gives
    // 172.
    return 135 + 15 * row + 7;
}

// Each test gets a new fixture and harness, but the databases, settings and campaign state are
// reached through global getters and outlive it. SetUp therefore fills them again and TearDown
// empties those a later test could trip over.
class HeroPanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sample tables are filled before the new game starts, so that the game and the heroes
        // added later find their units, items, spells and perks.
        FillSampleUnits(GetUnitDatabase());
        AddSampleCampaignHero(GetUnitDatabase());
        FillSampleItems(GetItemDatabase());
        FillSampleSpells(GetSpellDatabase());
        FillPerks();
        GetSettings().showTutorial = 0;
        harness.StartNewGame();
        ASSERT_NE(harness.Client().GetLocalPlayer(), nullptr);
        GetCampaignState().ResetTraders(false);
        // The new game's own heroes go, so the first hero a test adds is at index 0, the one the
        // panels open with. Removing the first until none is left avoids stepping over entries as
        // the list shrinks.
        CParty& party = Party();
        while (party.GetHeroCount() > 0) party.RemoveHero(party.GetHero(0).key);
        // A known sum, which the accept test compares with afterwards to show that buying skills
        // costs no money.
        party.money = 1000;
    }
    void TearDown() override {
        // A failed ASSERT leaves a test at once, perhaps between a press and its release. The
        // input state is reset before the screens close so that no held button or capture is
        // carried along.
        harness.Manager().ResetInputState();
        harness.Manager().CloseAllScreens();
        GetCampaignState().ResetTraders(false);
        GetItemDatabase().Clear();
        GetSpellDatabase().Clear();
        GetPerkDatabase().Clear();
    }

    // The sample perks, unavailable fillers up to the vigour group (+50 % hit points per
    // level), each level needing the one before.
    static void FillPerks() {
        // Perks are found by position, three records to a group: group 16 takes records 48 to 50.
        // The fillers only push the vigour levels to that place, so the loop must start right
        // behind the sample groups and skip none.
        CPerkDatabase& perks = GetPerkDatabase();
        FillSamplePerks(perks);
        auto& records = perks.EditPerks();
        for (size_t group = records.size() / 3; group <= kVigourGroup; ++group) {
            const bool vigour = group == kVigourGroup;
            const std::string base = vigour ? "Vigour" : "Filler" + std::to_string(group);
            // The first level asks for "none"; after that each record names the one pushed before
            // it, so "Vigour 2" needs "Vigour 1". The chain starts anew with each group.
            std::string previous = "none";
            for (int level = 1; level <= 3; ++level) {
                CPerkRecord perk;
                perk.name = base + " " + std::to_string(level);
                perk.firstText = perk.name;
                perk.prerequisite = previous;
                // A number of its own for each group, 116 for vigour, so that the added groups do
                // not exclude one another.
                perk.exclusionGroup = 100 + static_cast<int32_t>(group);
                perk.costLevel = level;
                perk.value = vigour ? 50 : 0;
                perk.enabled = vigour ? 1 : 0;
                records.push_back(perk);
                previous = perk.name;
            }
        }
    }

    CParty& Party() { return harness.Client().GetLocalPlayer()->GetParty(); }
    // Returns the party's own record, not a copy, so a test can change the hero through it and
    // later read what the panels did to it. The cleared skills and perks give every test the same
    // start, whatever the unit template holds.
    CHeroRecord& AddHero(const char* name) {
        CHeroRecord* hero = Party().AddHero(name, "Human Hero", name);
        EXPECT_NE(hero, nullptr);
        // Experience enough for hit points and purchases.
        hero->stats.experience = 20000;
        // With nothing spent or pending, the whole 20000 is free experience, the amount the
        // spending test begins with.
        hero->stats.spentExperience = 0;
        hero->stats.pendingExperience = 0;
        // No skills and no perks from the template.
        hero->stats.skills.fill(0);
        hero->stats.utilitySkills.fill(0);
        hero->stats.perks.fill(0);
        return *hero;
    }
    // Opens screen 5 and checks that it is the camp. The result is null when it is not, and an
    // EXPECT does not stop the caller, so tests assert on it. Heroes should be added before this
    // call, and the pointer must not be used once the screens are closed.
    CCampScreen* OpenCamp() {
        harness.Client().GetLocalPlayer()->GetVariables().Set("constr.current", 0.0f);
        harness.Manager().SetScreen(5);
        auto* camp = dynamic_cast<CCampScreen*>(harness.Manager().GetBottomScreen());
        EXPECT_NE(camp, nullptr);
        return camp;
    }
    // Reaches the skills panel as a player does, through the camp's mode button, and confirms the
    // mode. The hero's skills and perks are set before this so that the panel's lists are written
    // from them.
    CCampScreen* OpenSkills() {
        CCampScreen* camp = OpenCamp();
        if (camp) Click(kSkillsModeX, kSkillsModeY);
        EXPECT_TRUE(camp && camp->GetMode() == CCampScreen::kSkillsMode);
        return camp;
    }
    // Leaves the button down. The tests of the held repeat call Press and Release apart and let
    // time pass between them with Advance; Click does both with no time between.
    void Press(int32_t x, int32_t y) {
        harness.Manager().OnMouseMove(0, x, y);
        harness.Manager().OnLButtonDown(1, x, y);
    }
    void Release(int32_t x, int32_t y) { harness.Manager().OnLButtonUp(0, x, y); }
    void Click(int32_t x, int32_t y) {
        Press(x, y);
        Release(x, y);
    }
    // Remaining hit points over the maximum: 1 for an unhurt hero, less for a wounded one. The
    // maximum must be above 0, which the test using this asserts first.
    static float HitPointShare(const CUnitStats& stats) {
        const float maximum = stats.ComputeMaxHitPoints();
        return stats.GetRemainingHitPoints(maximum) / maximum;
    }
    // The texts the skills panel wrote right-aligned over the whole width of a row
    // starting at top (its cost column).
    static std::vector<std::string> CostsOnRow(const CSkillsPanel& panel, int32_t left, int32_t top) {
        // A row is 165 wide, so one starting at 15 ends at 180. A row's name can have the same
        // rectangle as its cost; only the format tells them apart, and texts of format 0 are
        // passed over.
        std::vector<std::string> costs;
        for (const auto& written : panel.GetWrittenTexts())
            if (written.rect.left == left && written.rect.top == top && written.rect.right == left + 165 &&
                written.format != 0)
                costs.push_back(written.text);
        return costs;
    }

    CInterfaceHarness harness;
};

// Goes through parties of one, two and three heroes. The arrows consist of a figure to see and a
// zone to click, and both have to follow the same rule, as does the tooltip.
TEST_F(HeroPanelsTest, HeroArrowsShowWithTooltipsOnlyForTwoHeroesOrMore) {
    for (int heroes : {1, 2, 3}) {
        // The party of the pass before is emptied first, so the count is exactly the one under
        // test and the names Hero0, Hero1 and so on are free again.
        SCOPED_TRACE(std::to_string(heroes) + " heroes");
        while (Party().GetHeroCount() > 0) Party().RemoveHero(Party().GetHero(0).key);
        for (int i = 0; i < heroes; ++i) AddHero(("Hero" + std::to_string(i)).c_str());
        CCampScreen* camp = OpenCamp();
        ASSERT_NE(camp, nullptr);
        CHeroStatsPanel* stats = camp->GetStatsPanel();
        const bool shown = heroes >= 2;
        EXPECT_EQ(stats->AreArrowsShown(), shown);
        for (size_t quad : {CHeroStatsPanel::kNextArrow, CHeroStatsPanel::kPreviousArrow})
            EXPECT_EQ(stats->GetFigure(quad)->m_visible, shown ? 1 : 0);
        for (size_t zone : {0u, 1u}) {
            EXPECT_EQ(stats->GetZone(zone)->IsEnabled(), shown);
            EXPECT_EQ(stats->GetZone(zone)->GetTooltip() != nullptr, shown) << "zone " << zone;
        }
        // The next arrow moves the selection only where it shows.
        Click(185, 135);
        // One click on the next arrow moves from hero 0 to hero 1, with three heroes as well as
        // with two. With one hero the same click hits a disabled zone and the index stays 0.
        EXPECT_EQ(stats->GetHeroIndex(), shown ? 1 : 0);
        harness.Manager().CloseAllScreens();
    }
}

// The rules under test: an attribute stays within 15 and 35, the three together reach at most 75,
// and the height stays within 0 and 100 percent. Each case starts next to or away from one limit
// and presses one button.
TEST_F(HeroPanelsTest, CreationButtonsKeepAttributesWithinTheirLimits) {
    // The starts keep the limits apart. {35, 20, 15} adds up to 70, so only the 35 can stop the
    // plus; {25, 30, 20} adds up to 75 with dexterity at 30, so only the sum can. The height cases
    // have a sum of 75 to show that the height does not count towards it.
    struct Case {
        const char* name;
        std::array<float, 3> attributes;
        int32_t height; // percent
        int32_t x, y;   // the button pressed
        std::array<float, 3> after;
        int32_t heightAfter;
    };
    // Minus buttons at x 140..160, plus at 160..180; rows 165, 180, 195 and 240 (height).
    const Case cases[] = {
        {"plus raises", {20, 20, 20}, 50, 170, 172, {21, 20, 20}, 50},
        {"plus stops at 35", {35, 20, 15}, 50, 170, 172, {35, 20, 15}, 50},
        {"plus stops at a sum of 75", {25, 30, 20}, 50, 170, 187, {25, 30, 20}, 50},
        {"minus lowers", {20, 20, 20}, 50, 150, 202, {20, 20, 19}, 50},
        {"minus stops at 15", {15, 20, 20}, 50, 150, 172, {15, 20, 20}, 50},
        {"height plus", {25, 25, 25}, 50, 170, 247, {25, 25, 25}, 51},
        {"height stops at 100", {25, 25, 25}, 100, 170, 247, {25, 25, 25}, 100},
        {"height stops at 0", {25, 25, 25}, 0, 150, 247, {25, 25, 25}, 0},
    };
    CHeroRecord& hero = AddHero("Hero");
    CCampScreen* camp = OpenCamp();
    ASSERT_NE(camp, nullptr);
    CHeroStatsPanel* stats = camp->GetStatsPanel();
    // The plus and minus buttons belong to the creation layout, so the mode is set before any
    // press.
    stats->SetMode(CHeroStatsPanel::kCreationLayout);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An attribute is a pair, base at 0 and current at 1. Both start alike, and a button has
        // to move both.
        for (size_t i = 0; i < 3; ++i) hero.stats.attributes[i] = {c.attributes[i], c.attributes[i]};
        // The record keeps the height as a fraction, the panel as whole percent: 50 is stored as
        // 0.5.
        hero.bodyValues[2] = static_cast<float>(c.height) * 0.01f;
        // The record was changed behind the panel's back. Setting the hero again makes the panel
        // take up the new values, which the height check confirms before the press.
        stats->SetHero(0, "Hero");
        ASSERT_EQ(stats->GetHeightPercent(), c.height);
        Press(c.x, c.y);
        // Only a press that changed something is held.
        const bool changed = c.after != c.attributes || c.heightAfter != c.height;
        EXPECT_EQ(stats->GetHeldZone() >= 0, changed);
        Release(c.x, c.y);
        // After the release no zone is held, whether the press changed something or was refused.
        EXPECT_EQ(stats->GetHeldZone(), -1);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(hero.stats.attributes[i][0], c.after[i]) << "base " << i;
            EXPECT_EQ(hero.stats.attributes[i][1], c.after[i]) << "current " << i;
        }
        EXPECT_EQ(stats->GetHeightPercent(), c.heightAfter);
        EXPECT_FLOAT_EQ(hero.bodyValues[2], static_cast<float>(c.heightAfter) * 0.01f);
        // The points left and the glyph of a button at its limit.
        const float sum = c.after[0] + c.after[1] + c.after[2];
        // The written lines use the panel's own coordinates, 100 less than the screen's in y: the
        // strength buttons pressed at 165 are written at 65.
        const auto& lines = stats->GetWrittenLines();
        const auto points = std::find_if(lines.begin(), lines.end(), [](const auto& line) {
            return line.rect.top == 110 && line.format == kCampPanelRight;
        });
        ASSERT_NE(points, lines.end());
        // The points left are 75 less the sum. After "plus raises" the attributes are 21, 20 and
        // 20, a sum of 61, and the line reads 14.
        EXPECT_EQ(points->text, std::to_string(75 - static_cast<int32_t>(sum)));
        const auto strengthPlus = std::find_if(lines.begin(), lines.end(), [](const auto& line) {
            return line.text == "+" && line.rect.top == 65;
        });
        ASSERT_NE(strengthPlus, lines.end());
        // The plus is open only while both limits leave room. With {35, 20, 15} five points remain
        // but strength is at 35, so it is grey; with {25, 30, 20} strength has room but no points
        // remain, so it is grey too.
        const bool plusOpen = c.after[0] < 35 && sum < 75;
        EXPECT_EQ(strengthPlus->colour,
                  plusOpen ? CHeroStatsPanel::kValueColour : CHeroStatsPanel::kGreyColour);
    }
}

// The repeat counts frames, not time. After a wait of 0.75 s each Advance raises by one, however
// short the frame, until a limit refuses the step; then the panel drops the hold by itself.
TEST_F(HeroPanelsTest, HeldPlusRaisesOnceWaitsThenRaisesEveryFrameUntilALimit) {
    // The first case stops at 35 with a sum of 65, the second at a sum of 75 with dexterity only
    // at 25, and the third meets both limits in the same step.
    struct Case {
        const char* name;
        std::array<float, 3> attributes;
        int32_t y;        // the plus button's row
        size_t attribute; // 3 for the height
        float last;       // where the repeat stops
    };
    const Case cases[] = {
        {"strength to 35", {20, 15, 15}, 172, 0, 35},
        {"dexterity to a sum of 75", {25, 20, 25}, 187, 1, 25},
        {"intelligence to 35 with a sum of 75", {20, 20, 20}, 202, 2, 35},
        {"height to 100", {25, 25, 25}, 247, 3, 100},
    };
    CHeroRecord& hero = AddHero("Hero");
    CCampScreen* camp = OpenCamp();
    ASSERT_NE(camp, nullptr);
    CHeroStatsPanel* stats = camp->GetStatsPanel();
    stats->SetMode(CHeroStatsPanel::kCreationLayout);
    // Reads attributes from the hero's record and the height from the panel, so that one loop can
    // check all four buttons.
    const auto value = [&](size_t attribute) {
        return attribute == 3 ? static_cast<float>(stats->GetHeightPercent())
                              : hero.stats.attributes[attribute][0];
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < 3; ++i) hero.stats.attributes[i] = {c.attributes[i], c.attributes[i]};
        // The height starts at 90: the press makes it 91, the end of the wait 92, and eight more
        // frames bring it to 100.
        hero.bodyValues[2] = 0.9f;
        stats->SetHero(0, "Hero");
        const float start = value(c.attribute);
        Press(170, c.y);
        EXPECT_EQ(value(c.attribute), start + 1) << "the press raises once";
        EXPECT_EQ(harness.Manager().GetCaptureListener(), stats);
        // 0.5 and 0.24 make 0.74 s, just short of the wait; the 0.01 that follows completes the
        // 0.75.
        stats->Advance(0.5f);
        stats->Advance(0.24f);
        EXPECT_EQ(value(c.attribute), start + 1) << "no repeat before 0.75 s";
        stats->Advance(0.01f);
        EXPECT_EQ(value(c.attribute), start + 2) << "the repeat starts at 0.75 s";
        int frames = 0;
        // The 200 frames are a guard: a hold that never ends fails the checks below instead of
        // looping for ever.
        while (stats->GetHeldZone() >= 0 && frames < 200) {
            const float before = value(c.attribute);
            stats->Advance(0.001f);
            // The frame in which the hold ends is left out, because the step may have been refused
            // there. The final value is checked after the loop.
            if (stats->GetHeldZone() >= 0) {
                EXPECT_EQ(value(c.attribute), before + 1) << "frame " << frames;
            }
            ++frames;
        }
        EXPECT_EQ(value(c.attribute), c.last);
        EXPECT_EQ(stats->GetHeldZone(), -1);
        // The capture is given back at the limit, while the mouse button is still down. The
        // release that follows must find nothing to end.
        EXPECT_EQ(harness.Manager().GetCaptureListener(), nullptr);
        Release(170, c.y);
    }
    // Letting go ends the hold before the repeat.
    for (size_t i = 0; i < 3; ++i) hero.stats.attributes[i] = {20, 20};
    Press(170, 172);
    Release(170, 172);
    EXPECT_EQ(harness.Manager().GetCaptureListener(), nullptr);
    // One second is well past the wait, so a hold still running would raise strength again. The 21
    // is the press alone.
    stats->Advance(1.0f);
    EXPECT_EQ(hero.stats.attributes[0][0], 21);
}

// From 1000 a cost is shown in k, m or g. Below ten of a unit it has one rounded decimal: 1550
// gives 1.6k, and 9999 rounds up to 10.0k, the full five characters. From ten on the decimals are
// cut, so 999999 is 999k. A negative cost reads like the largest int32_t, 2.1g.
TEST_F(HeroPanelsTest, CostsShowInFiveCharactersAtMost) {
    struct Case {
        int32_t cost;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},          {999, "999"},         {1000, "1.0k"},      {1550, "1.6k"},
        {9999, "10.0k"},   {10000, "10k"},       {999999, "999k"},    {1000000, "1.0m"},
        {2500000, "2.5m"}, {10000000, "10m"},    {999999999, "999m"}, {1000000000, "1.0g"},
        {-1, "2.1g"},      {2147483647, "2.1g"},
    };
    for (const Case& c : cases) EXPECT_EQ(CSkillsPanel::FormatCost(c.cost), c.text) << c.cost;
}

// A row with a cost can still be raised, and one without cannot. The test compares the written
// costs, the plus signs and the result of clicking on the two finished rows.
TEST_F(HeroPanelsTest, SkillsAtTheTopAndPerksAtLevelThreeShowNoCost) {
    CHeroRecord& hero = AddHero("Hero");
    hero.stats.skills[0] = 100; // melee
    hero.stats.skills[1] = 40;  // archery
    hero.stats.perks[1] = 3;    // "Aim 3"
    hero.stats.perks[0] = 1;    // "Power 1"
    CCampScreen* camp = OpenSkills();
    ASSERT_NE(camp, nullptr);
    CSkillsPanel* skills = camp->GetSkillsPanel();

    // Positions are the panel's own, 100 less than the screen's in y: skills start at 35 and owned
    // perks at 230, which are 135 and 330 on the screen.
    struct Row {
        const char* name;
        int32_t left, top;
        bool cost;
    };
    const Row rows[] = {
        {"melee at 100", 15, 35, false},  {"archery", 15, 50, true},       {"science", 15, 65, true},
        {"owned Power 1", 15, 230, true}, {"owned Aim 3", 15, 245, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CostsOnRow(*skills, row.left, row.top).size(), row.cost ? 1u : 0u) << row.name;
    ASSERT_EQ(skills->GetOwnedPerks().size(), 2u);
    EXPECT_EQ(skills->GetOwnedPerks()[1].nextPerkName, "");
    EXPECT_EQ(skills->GetOwnedPerks()[0].nextPerkName, "Power 2");
    // Five skills below 100 and one owned perk with a next level, plus each available perk.
    EXPECT_EQ(skills->CountShownPlusQuads(), 5u + 1u + skills->GetAvailablePerks().size());

    // Neither the skill at 100 nor the perk at level 3 can be raised.
    const float spent = hero.stats.spentExperience;
    Click(300, SkillRowY(0));
    // The owned perks start at screen y 330, so this is the middle of the second row, "Aim 3".
    Click(300, 330 + 15 + 7);
    EXPECT_EQ(hero.stats.skills[0], 100);
    EXPECT_EQ(hero.stats.perks[1], 3);
    EXPECT_EQ(hero.stats.spentExperience, spent);
    EXPECT_FALSE(skills->HasPending());
}

// Backstab is skill 2, which the panel leaves out. It must not appear as a text, as a description
// or through a click on any row.
TEST_F(HeroPanelsTest, BackstabHasNoLineAndCannotBeRaised) {
    CHeroRecord& hero = AddHero("Hero");
    CCampScreen* camp = OpenSkills();
    ASSERT_NE(camp, nullptr);
    CSkillsPanel* skills = camp->GetSkillsPanel();
    for (const auto& written : skills->GetWrittenTexts()) EXPECT_NE(written.text, "Backstab");
    // Every row of the skill list, the empty one included.
    for (int32_t row = 0; row < 7; ++row) {
        CInfoRequest request;
        if (skills->DescribeAt(300, SkillRowY(row), request)) {
            EXPECT_NE(request.key, "Backstab") << row;
        }
        Click(300, SkillRowY(row));
    }
    EXPECT_EQ(hero.stats.skills[2], 0);
    for (size_t skill : {0u, 1u, 3u, 4u, 5u}) EXPECT_EQ(hero.stats.skills[skill], 1) << "skill " << skill;
    EXPECT_EQ(hero.stats.utilitySkills[CUnitStats::kScience], 1);
}

// Buying changes the hero's record at once, but it stays pending until accept or cancel. The test
// accepts a skill and then cancels a perk, to show that cancel goes back only to the last accept.
TEST_F(HeroPanelsTest, SpendingIsKeptByAcceptAndTakenBackByCancel) {
    CHeroRecord& hero = AddHero("Hero");
    CCampScreen* camp = OpenSkills();
    ASSERT_NE(camp, nullptr);
    CSkillsPanel* skills = camp->GetSkillsPanel();
    const int32_t free = skills->GetFreeExperience();
    ASSERT_EQ(free, 20000);
    // The price is asked for instead of written as a number. It must be above 0, or the checks
    // could not tell a purchase from none.
    const int32_t meleeCost = CUnitStats::GetSkillRaiseCost(0, 1);
    ASSERT_GT(meleeCost, 0);

    Click(300, SkillRowY(0));
    EXPECT_EQ(hero.stats.skills[0], 1);
    EXPECT_EQ(hero.stats.spentExperience, static_cast<float>(meleeCost));
    EXPECT_TRUE(skills->HasPending());
    EXPECT_EQ(skills->GetPendingCost(), meleeCost);
    EXPECT_EQ(skills->GetRecordFreeExperience(), free) << "the camp shows the experience before buying";
    // Two amounts are kept apart: the record's free experience waits for accept, while the panel's
    // own drops with the purchase and limits what can still be bought.
    EXPECT_EQ(skills->GetFreeExperience(), free - meleeCost);

    // Accept keeps the purchase and costs no money.
    Click(kAcceptX, kAcceptY);
    EXPECT_FALSE(skills->HasPending());
    EXPECT_EQ(hero.stats.skills[0], 1);
    EXPECT_EQ(skills->GetRecordFreeExperience(), free - meleeCost);
    EXPECT_EQ(Party().money, 1000u);

    // A perk bought from the available list, then cancelled.
    const auto& available = skills->GetAvailablePerks();
    const auto power = std::find_if(available.begin(), available.end(), [](const CSkillsPanel::SLine& line) {
        return line.perkName == "Power 1";
    });
    ASSERT_NE(power, available.end());
    // Row and cost are read before the click, since buying the perk changes the list that power
    // points into.
    const int32_t row = static_cast<int32_t>(power - available.begin());
    const int32_t perkCost = power->cost;
    Click(500, 135 + 15 * row + 7);
    EXPECT_EQ(hero.stats.perks[0], 1);
    EXPECT_EQ(skills->GetPendingCost(), perkCost);
    ASSERT_EQ(skills->GetOwnedPerks().size(), 1u);
    Click(kCancelX, kCancelY);
    EXPECT_EQ(hero.stats.perks[0], 0);
    // The accepted melee level and its experience survive the cancel; only the perk bought after
    // it goes.
    EXPECT_EQ(hero.stats.skills[0], 1);
    EXPECT_EQ(hero.stats.spentExperience, static_cast<float>(meleeCost));
    EXPECT_FALSE(skills->HasPending());
    EXPECT_TRUE(skills->GetOwnedPerks().empty());
}

// The press buys level 1, and the hold buys one more with each frame after 0.75 s. When the
// experience no longer covers the next level the hold and the capture end while the button is
// still down.
TEST_F(HeroPanelsTest, HeldSkillRaisesUntilTheExperienceRunsShort) {
    CHeroRecord& hero = AddHero("Hero");
    // Enough for exactly four levels of melee.
    hero.stats.experience = static_cast<float>(CUnitStats::GetSkillRaiseCost(0, 4));
    CCampScreen* camp = OpenSkills();
    ASSERT_NE(camp, nullptr);
    CSkillsPanel* skills = camp->GetSkillsPanel();
    Press(300, SkillRowY(0));
    EXPECT_EQ(hero.stats.skills[0], 1);
    skills->Advance(0.74f);
    EXPECT_EQ(hero.stats.skills[0], 1);
    // The first of these frames completes the 0.75 s and buys level 2, the next two buy 3 and 4.
    // The other seven show that nothing more is bought.
    for (int frame = 0; frame < 10; ++frame) skills->Advance(0.01f);
    EXPECT_EQ(hero.stats.skills[0], 4);
    EXPECT_EQ(skills->GetHeldZone(), -1);
    EXPECT_EQ(harness.Manager().GetCaptureListener(), nullptr);
    Release(300, SkillRowY(0));
}

// Taking back a perk that raised the maximum has to scale the hit points back too, or the hero
// would be healed or hurt by trying it. Both ways out of a purchase are tested on the same hero.
TEST_F(HeroPanelsTest, RevertingAHitPointPerkKeepsTheShareOfHitPoints) {
    CHeroRecord& hero = AddHero("Hero");
    // Works out the locations' values first, because the wound below is set from a location's
    // maximum.
    hero.stats.RecalculateFromBase(0);
    // A wounded hero: one location at a quarter.
    for (CHitLocation& location : hero.stats.locations)
        if (location.IsPresent()) {
            location.life = location.maximum * 0.25f;
            break;
        }
    const float share = HitPointShare(hero.stats);
    const float maximum = hero.stats.ComputeMaxHitPoints();
    // The share must be clearly below 1; with an unhurt hero the comparison at the end would hold
    // for a plain refill too.
    ASSERT_GT(maximum, 1.0f);
    ASSERT_LT(share, 0.99f);

    struct Case {
        const char* name;
        bool leave; // Esc leaves the camp (all heroes) instead of cancel
    };
    // Share and maximum were taken once before the loop, so the second pass also fails if the
    // first did not bring the hero back exactly.
    for (const Case c : {Case{"cancel", false}, Case{"leaving", true}}) {
        SCOPED_TRACE(c.name);
        CCampScreen* camp = OpenSkills();
        ASSERT_NE(camp, nullptr);
        CSkillsPanel* skills = camp->GetSkillsPanel();
        const auto& available = skills->GetAvailablePerks();
        const auto vigour =
            std::find_if(available.begin(), available.end(),
                         [](const CSkillsPanel::SLine& line) { return line.perkName == "Vigour 1"; });
        ASSERT_NE(vigour, available.end());
        Click(500, 135 + 15 * static_cast<int32_t>(vigour - available.begin()) + 7);
        ASSERT_EQ(hero.stats.perks[kVigourGroup], 1);
        // One level adds 50 percent: a maximum of 40 would become 60 and has to be 40 again after
        // the revert.
        EXPECT_NEAR(hero.stats.ComputeMaxHitPoints(), maximum * 1.5f, 0.01f);
        if (c.leave)
            harness.Manager().OnKeyDown(kHeroEscapeKey, 1, kHeroEscapeScan);
        else
            Click(kCancelX, kCancelY);
        EXPECT_EQ(hero.stats.perks[kVigourGroup], 0);
        EXPECT_NEAR(hero.stats.ComputeMaxHitPoints(), maximum, 0.01f);
        EXPECT_NEAR(HitPointShare(hero.stats), share, 1e-5f);
        harness.Manager().CloseAllScreens();
    }
}

// DescribeAt turns a screen point into the request the information panel understands. Kind 1 is a
// skill, 2 a utility skill and 3 a perk; index is the skill's number or, for a perk, the level
// owned.
TEST_F(HeroPanelsTest, LinesDescribeTheirSkillsAndPerks) {
    CHeroRecord& hero = AddHero("Hero");
    hero.stats.perks[0] = 2;
    CCampScreen* camp = OpenSkills();
    ASSERT_NE(camp, nullptr);
    CSkillsPanel* skills = camp->GetSkillsPanel();
    // A perk's key names its group with level 0, so an owned "Power 2" asks for "Power 0" with
    // index 2. A null key stands for the first available perk, whichever it is; there only the
    // final 0 is checked. Kind -1 means that nothing may be described.
    struct Case {
        int32_t x, y;
        int32_t kind, index;
        const char* key;
    };
    const Case cases[] = {
        {300, SkillRowY(0), 1, 0, "Melee"},
        {300, SkillRowY(1), 1, 1, "Archery"},
        {300, SkillRowY(2), 2, 0, "Science"},
        {300, SkillRowY(4), 1, 3, "Elemental"},
        {300, SkillRowY(6), 1, 5, "Astral"},
        {300, 337, 3, 2, "Power 0"},
        {500, 142, 3, 0, nullptr},
        {370, 325, -1, 0, nullptr}, // a scroll arrow describes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        CInfoRequest request;
        const bool described = skills->DescribeAt(c.x, c.y, request);
        EXPECT_EQ(described, c.kind >= 0);
        if (!described) continue;
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.index, c.index);
        // The request points at the hero's own statistics and does not copy them, so it is good
        // only as long as the hero is.
        EXPECT_EQ(request.stats, &hero.stats);
        if (c.key) {
            EXPECT_EQ(request.key, c.key);
        } else {
            EXPECT_EQ(request.key.back(), '0');
        }
    }
}

} // namespace
