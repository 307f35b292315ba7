#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/MainMenuScreen.h"

#include "GameProcessFixture.h"

using namespace gameprocess;

namespace {

// Within the tolerance of the colour in every channel.
bool CampNear(uint32_t rgb, uint32_t wanted, int32_t tolerance = 24) {
    for (int shift : {0, 8, 16})
        if (std::abs(Channel(rgb, shift) - Channel(wanted, shift)) > tolerance) return false;
    return true;
}

size_t CampAreaSize(const SArea& a) {
    return static_cast<size_t>((a.right - a.left) * (a.bottom - a.top));
}

size_t CampCount(const GameProcessTest::SScreenPicture& p, const SArea& area, uint32_t colour) {
    return CountPixels(p, area, [colour](uint32_t rgb) { return CampNear(rgb, colour); });
}

// How many pixels of the area differ between the two pictures by more than a little.
size_t CampChangedPixels(const GameProcessTest::SScreenPicture& a, const GameProcessTest::SScreenPicture& b,
                         const SArea& area) {
    size_t count = 0;
    for (int32_t y = area.top; y < area.bottom && y < a.height && y < b.height; ++y)
        for (int32_t x = area.left; x < area.right && x < a.width && x < b.width; ++x)
            count += CampNear(a.pixels[static_cast<size_t>(y * a.width + x)],
                              b.pixels[static_cast<size_t>(y * b.width + x)], 20)
                         ? 0
                         : 1;
    return count;
}

// The sample's camp pictures as the screen shows them (stored with four bits a channel):
// the slot view's background cell, a strip's cell, a mode button lit (its own face) or dimmed (half of
// it), and the hero's tunic under the camp's white light.
constexpr uint32_t kCampGridFace = 0x335555, kCampStripCell = 0x665544;
constexpr uint32_t kCampItemTradeLit = 0xCCAA66, kCampWeaponsDimmed = 0x5D4429, kCampWeaponsLit = 0xBB8855;
constexpr uint32_t kCampSkillsLit = 0x6677CC, kCampLeaveDimmed = 0x773B33;
constexpr uint32_t kCampDollBody = 0x555544;
bool IsCampTunic(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > 120 && r > g + 50 && r > b + 70;
}
bool IsCampModeWord(uint32_t rgb) {
    return Channel(rgb, 16) < 60 && Channel(rgb, 8) < 60 && Channel(rgb, 0) < 60;
}
bool IsCampWhite(uint32_t rgb) {
    return Channel(rgb, 16) > 230 && Channel(rgb, 8) > 230 && Channel(rgb, 0) > 230;
}

// Screen places: the base zone's exit north-east of the party in the start zone, the guard
// captain on the shore, his third topic (the camp); the camp's mode buttons.
constexpr int32_t kCampBaseExitX = 690, kCampBaseExitY = 205;
constexpr int32_t kCampCaptainX = 400, kCampCaptainY = 222;
constexpr int32_t kCampTopicX = 300, kCampTopicY = 500;
// Over the title box, where no zone or panel of the camp answers.
constexpr const char* kCampRestX = "700";
constexpr const char* kCampRestY = "415";
constexpr SArea kCampWeaponsButton{623, 433, 657, 457}, kCampSkillsButton{623, 463, 657, 487};
constexpr SArea kCampItemTradeButton{663, 433, 697, 457}, kCampLeaveButton{743, 463, 777, 487};
// The side columns' cells the slot view frames, below the information panels' first lines.
constexpr SArea kCampLeftColumn{25, 240, 175, 370}, kCampRightColumn{625, 260, 775, 370};
// The middle: the paper doll and the hero's model in equipment mode.
constexpr SArea kCampMiddle{200, 100, 600, 500}, kCampHero{340, 120, 460, 460};
// The first line of the right information panel, where a mode button's help shows.
constexpr SArea kCampHelpLine{605, 135, 795, 165};
// The minimap's disc a little west of the party's marker at its middle.
constexpr SArea kCampMinimapWest{672, 74, 690, 86};
// The trader's stock along the top, the party's strip along the bottom.
constexpr SArea kCampTopStrip{50, 0, 750, 100}, kCampBottomStrip{50, 500, 750, 600};

} // namespace

// A new game walks to the base, where the guard captain's camp topic opens the camp (its
// trader sells items, so it opens on the item trade). The camp frame shows its mode
// buttons (the leave button among them, dimmed), the slot view's cells in the side
// columns and the strips of goods; the equipment mode shows the hero's model dressed in
// its skin, not flat white; the skills mode changes the middle; the leave button sends
// the party back to the base zone. The screenshots are kept where ZEMBRITH_SCREENSHOTS
// names.
TEST_F(GameProcessTest, TheGuardCaptainsCampShowsItsFrameModesAndHeroAndLeavesToTheBase) {
    if (!StartOnDisplay()) return;
    if (!StartNewGame("camp_1")) return;
    constexpr SArea kScreen{0, 0, 800, 600};
    // The minimap draws the zone's own map: west of the party, where the torches lead
    // along the shore, it shows land, not the lake.
    const SScreenPicture start = DumpScreenUntil("camp_2_minimap.bmp", BattlePanelsShown);
    EXPECT_LT(CountPixels(start, kCampMinimapWest, IsWater), CampAreaSize(kCampMinimapWest) / 10)
        << "the minimap shows water west of the party";
    const auto grey = [&](const SScreenPicture& p) {
        return CountPixels(p, kScreen, IsGrey) > 800 * 600 * 6 / 10;
    };

    // To the base: the exit north-east of the party, the leave-zone box, Return.
    constexpr SArea kStrip{190, 25, 610, 89};
    Drive({"mousemove", std::to_string(kCampBaseExitX), std::to_string(kCampBaseExitY), "click", "1"});
    ASSERT_TRUE(grey(DumpScreenUntil("camp_4_leave_zone.bmp", grey))) << "the leave-zone box" << Stderr();
    Drive({"key", "Return"});
    ASSERT_TRUE(WaitForStderr("Entered the zone bz1g (world mode 3)")) << Stderr();

    // The captain's topics; the third opens the camp.
    constexpr SArea kCaptain{kCampCaptainX - 12, kCampCaptainY - 25, kCampCaptainX + 12, kCampCaptainY + 20};
    const auto world = [](const SScreenPicture& p, const SArea& area) {
        return CountPixels(p, area, [](uint32_t rgb) { return IsGround(rgb) || IsWater(rgb); });
    };
    DumpScreenUntil("camp_5_base.bmp", [&](const SScreenPicture& p) {
        return !BattlePanelsShown(p) && world(p, kStrip) > CampAreaSize(kStrip) * 9 / 10 &&
               CountPixels(p, kCaptain, [](uint32_t rgb) { return !IsGround(rgb) && !IsWater(rgb); }) > 40;
    });
    Drive({"mousemove", std::to_string(kCampCaptainX), std::to_string(kCampCaptainY)});
    Drive({"click", "1"});
    constexpr SArea kCampTopic{212, 488, 570, 512};
    const auto topicText = [](uint32_t rgb) {
        return Channel(rgb, 16) > 170 && Channel(rgb, 8) > 160 && Channel(rgb, 0) > 110;
    };
    ASSERT_GE(CountPixels(DumpScreenUntil("camp_6_topics.bmp",
                                          [&](const SScreenPicture& p) {
                                              return CountPixels(p, kCampTopic, topicText) >= 30;
                                          }),
                          kCampTopic, topicText),
              30u)
        << "the camp topic's line";
    Drive({"mousemove", std::to_string(kCampTopicX), std::to_string(kCampTopicY), "click", "1"});
    // The pointer rests on the current mode's button (the right panel tells its help
    // instead of an item), then where nothing answers, so no tooltip covers the frame. The
    // panel keeps what it shows while nothing answers under the pointer: the item the camp
    // opened under it (the topic's line lies over the party's strip) shows a title in the
    // same line as the help, and its picture over the panel's cells, until the game has
    // seen the pointer on the button. Moved on before that, the item would stay.
    const auto rest = [&](const char* x, const char* y) {
        Drive({"mousemove", x, y});
        const auto help = [&](const SScreenPicture& p) {
            return CountPixels(p, kCampHelpLine, topicText) >= 20 &&
                   CampCount(p, kCampRightColumn, kCampGridFace) > CampAreaSize(kCampRightColumn) / 2;
        };
        EXPECT_TRUE(help(DumpScreenUntil("camp_hover.bmp", help)))
            << "the help of the button under (" << x << ", " << y << ")";
        Drive({"mousemove", kCampRestX, kCampRestY});
    };
    DumpScreenUntil("camp_opening.bmp", [&](const SScreenPicture& p) {
        return CampCount(p, kCampItemTradeButton, kCampItemTradeLit) > 300;
    });
    rest("680", "445");

    // The camp on the item trade: its button lit, the others dimmed, the leave button
    // among them; the slot view's cells in the right column; both strips of goods.
    const SScreenPicture trade = DumpScreenUntil("camp_7_item_trade.bmp", [&](const SScreenPicture& p) {
        return CampCount(p, kCampItemTradeButton, kCampItemTradeLit) > 300 &&
               CampCount(p, kCampRightColumn, kCampGridFace) > CampAreaSize(kCampRightColumn) / 2;
    });
    ASSERT_FALSE(trade.pixels.empty());
    const struct {
        const char* part;
        SArea area;
        uint32_t colour;
        size_t least;
    } shown[] = {
        {"item trade button, lit", kCampItemTradeButton, kCampItemTradeLit, 300},
        {"weapons button, dimmed", kCampWeaponsButton, kCampWeaponsDimmed, 300},
        {"leave button, dimmed", kCampLeaveButton, kCampLeaveDimmed, 300},
        {"slot view cells, right column", kCampRightColumn, kCampGridFace,
         CampAreaSize(kCampRightColumn) / 2},
        {"slot view cells, left column", kCampLeftColumn, kCampGridFace, CampAreaSize(kCampLeftColumn) / 2},
    };
    for (const auto& part : shown)
        EXPECT_GE(CampCount(trade, part.area, part.colour), part.least) << part.part;
    // An empty strip shows three colours; the goods' figures and counts add more.
    EXPECT_GE(DistinctColours(trade, kCampTopStrip), 5u) << "the trader's goods along the top";
    EXPECT_GE(CampCount(trade, kCampBottomStrip, kCampStripCell), CampAreaSize(kCampBottomStrip) / 2)
        << "the party's strip of cells along the bottom";
    EXPECT_LT(world(trade, kScreen), CampAreaSize(kScreen) / 20) << "the zone shows through the camp";
    // Every good has its picture: none is a blank white square.
    EXPECT_LT(CountPixels(trade, kCampTopStrip, IsCampWhite), 500u) << "blank goods along the top";
    // The mode buttons carry their words, dark on their faces.
    for (const auto& [mode, area] : {std::pair{"item trade", kCampItemTradeButton},
                                     {"weapons", kCampWeaponsButton},
                                     {"skills", kCampSkillsButton},
                                     {"leave", kCampLeaveButton}})
        EXPECT_GE(CountPixels(trade, area, IsCampModeWord), 15u) << "the " << mode << " button's word";

    // The equipment mode: the paper doll and the hero in his skin, turned lit.
    Drive({"mousemove", "640", "445", "click", "1"});
    rest("640", "445");
    const SScreenPicture equipment = DumpScreenUntil("camp_8_equipment.bmp", [&](const SScreenPicture& p) {
        return CampCount(p, kCampWeaponsButton, kCampWeaponsLit) > 300 &&
               CountPixels(p, kCampHero, IsCampTunic) > 2000;
    });
    ASSERT_FALSE(equipment.pixels.empty());
    EXPECT_GE(CampCount(equipment, kCampWeaponsButton, kCampWeaponsLit), 300u) << "weapons button, lit";
    EXPECT_GE(CampCount(equipment, kCampMiddle, kCampDollBody), 2000u) << "the paper doll";
    EXPECT_GE(CountPixels(equipment, kCampHero, IsCampTunic), 2000u) << "the hero's tunic";
    EXPECT_LT(CountPixels(equipment, kCampHero, IsCampWhite), 200u) << "the hero drawn flat white";
    EXPECT_GE(CampCount(equipment, kCampLeaveButton, kCampLeaveDimmed), 300u) << "leave button, dimmed";
    EXPECT_GE(CampCount(equipment, kCampRightColumn, kCampGridFace), CampAreaSize(kCampRightColumn) / 2)
        << "slot view cells, right column";

    // The skills mode: its button lit, the doll and the model gone from the middle.
    Drive({"mousemove", "640", "475", "click", "1"});
    rest("640", "475");
    const SScreenPicture skills = DumpScreenUntil("camp_9_skills.bmp", [&](const SScreenPicture& p) {
        return CampCount(p, kCampSkillsButton, kCampSkillsLit) > 300 &&
               CountPixels(p, kCampHero, IsCampTunic) == 0;
    });
    ASSERT_FALSE(skills.pixels.empty());
    EXPECT_GE(CampCount(skills, kCampSkillsButton, kCampSkillsLit), 300u) << "skills button, lit";
    EXPECT_EQ(CountPixels(skills, kCampHero, IsCampTunic), 0u) << "the hero's model stays in skills mode";
    EXPECT_GT(CampChangedPixels(equipment, skills, kCampMiddle), CampAreaSize(kCampMiddle) / 4)
        << "the middle panel did not change";

    // Leave: the party is redeployed to the base, the zone shows again.
    Drive({"mousemove", "760", "475", "click", "1"});
    Drive({"mousemove", kCampRestX, kCampRestY});
    const SScreenPicture back = DumpScreenUntil("camp_10_back_in_base.bmp", [&](const SScreenPicture& p) {
        return world(p, kScreen) > CampAreaSize(kScreen) / 2;
    });
    EXPECT_GT(world(back, kScreen), CampAreaSize(kScreen) / 2) << "the party is back in the zone";
    EXPECT_EQ(CampCount(back, kCampLeaveButton, kCampLeaveDimmed), 0u) << "the camp stays";
    // The fight with the start zone's bandit found its attacks, and the camp its hero's parts.
    EXPECT_EQ(LinesHolding(Stderr(), {"has no attack animation", "Can't create object", "Can't load figure"}),
              "");

    EndOnDisplay();
}
