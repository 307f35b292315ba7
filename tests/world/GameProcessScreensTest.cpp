// The running game's screens as a new player first sees them, on a display of the
// test's own and driven with xdotool: the main menu's buttons carry their light words
// without hovering and show the one pointed at, the escape menu draws its five items, the
// save screen's buttons are labelled, and the global map shows its painted zones and
// answers a click on one with the travel offer.
#include "world/GameProcessFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>

using namespace gameprocess;

namespace {

// The main menu's words: light on the slabs' dark label stone, turned grey by the zone's
// light.
bool IsMenuWord(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > 90 && g > 85 && b > 70 && std::abs(r - b) < 30;
}
// Words lighter than mid-grey: the main menu's words read light by day.
bool IsLightWord(uint32_t rgb) {
    return std::min({Channel(rgb, 16), Channel(rgb, 8), Channel(rgb, 0)}) > 140;
}
// The escape menu's white words.
bool IsWhiteWord(uint32_t rgb) {
    return Channel(rgb, 16) > 200 && Channel(rgb, 8) > 200 && Channel(rgb, 0) > 200;
}
// The interface's light cream words (Cancel's and Delete's).
bool IsCreamWord(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > 170 && g > 150 && b > 100 && r > b + 25;
}
// Dark words on a light face (OK on its gold button, the map's names).
bool IsDarkWord(uint32_t rgb) {
    return Channel(rgb, 16) < 70 && Channel(rgb, 8) < 70 && Channel(rgb, 0) < 70;
}
// The global map's information text, RGB (228, 215, 167).
bool IsMapInfoText(uint32_t rgb) {
    return Channel(rgb, 16) > 170 && Channel(rgb, 8) > 160 && Channel(rgb, 0) > 110;
}

size_t ScreensArea(const SArea& a) {
    return static_cast<size_t>((a.right - a.left) * (a.bottom - a.top));
}

// Words in the area: enough pixels of the words' colour to be letters, too few to be a
// block of that colour.
bool HoldsWords(const GameProcessTest::SScreenPicture& p, const SArea& area, bool (*word)(uint32_t)) {
    const size_t count = CountPixels(p, area, word);
    return count >= 40 && count <= ScreensArea(area) / 2;
}

// The mean row of the area's light word pixels: where a label's line stands, which the few
// faint letters of other slabs' back faces seen between the slabs hardly move.
double LightWordCentre(const GameProcessTest::SScreenPicture& p, const SArea& area) {
    double rows = 0, count = 0;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const auto inRow =
            static_cast<double>(CountPixels(p, {area.left, y, area.right, y + 1}, IsLightWord));
        rows += inRow * y;
        count += inRow;
    }
    return count > 0 ? rows / count : -1;
}

// The label faces inside the sample menus' buttons.
SArea MainMenuLabel(int32_t k) {
    return {310, 185 + 50 * k, 490, 218 + 50 * k};
}
SArea EscMenuLabel(int32_t k) {
    return {325, 205 + 50 * k, 475, 235 + 50 * k};
}
// The faces of the save screen's OK, Delete and Cancel buttons, and the travel offer's OK.
constexpr SArea kSaveOk{168, 530, 232, 570}, kSaveDelete{368, 530, 432, 570}, kSaveCancel{568, 530, 632, 570};
constexpr SArea kTravelOk{168, 540, 232, 570};
// The escape menu's sign that the save screen shows as its title, above its panels.
constexpr SArea kSaveTitle{325, 45, 475, 85};
// On the global map of the sample: the name "Lakeside" painted on the map, the tile of
// the zone "gz2g" (the one the edge zone reveals, shown in colour) and the information box's title line.
constexpr SArea kMapLakesideName{150, 200, 295, 226};
constexpr int32_t kMapHillsX = 455, kMapHillsY = 300;
constexpr SArea kMapHillsTile{372, 275, 532, 318}, kMapInfoTitle{405, 25, 700, 60};

bool IsScreensConsoleGround(uint32_t rgb) {
    for (int shift : {16, 8, 0})
        if (std::abs(Channel(rgb, shift) - 40) > 6) return false;
    return true;
}

class GameProcessScreensTest : public GameProcessTest {
protected:
};

} // namespace

// A new player reads every main menu button without hovering, and sees which one the
// pointer is on; Esc in the game draws the escape menu's five items with their words; its
// Save Game opens the save screen, whose OK, Delete and Cancel buttons carry their words.
TEST_F(GameProcessScreensTest, TheMenusAndTheSaveScreenShowTheirWords) {
    if (!StartOnDisplay()) return;
    Drive({"mousemove", "780", "20"});
    const auto mainMenu = [](const SScreenPicture& p) {
        for (int32_t k = 0; k < 6; ++k)
            if (!HoldsWords(p, MainMenuLabel(k), IsMenuWord)) return false;
        return true;
    };
    const SScreenPicture menu = DumpScreenUntil("screens_1_main_menu.bmp", mainMenu);
    for (int32_t k = 0; k < 6; ++k) {
        EXPECT_TRUE(HoldsWords(menu, MainMenuLabel(k), IsMenuWord))
            << "main menu button " << k << ": " << CountPixels(menu, MainMenuLabel(k), IsMenuWord);
        EXPECT_GE(CountPixels(menu, MainMenuLabel(k), IsLightWord), 40u)
            << "main menu button " << k << " is dim";
    }
    // Pointing at a button tips its slab back; the other slabs' words stay where they stand
    // (the camera's slow sway shifts them by a pixel or so, which changes many edge pixels).
    Drive({"mousemove", "400", "250"});
    const SScreenPicture pointed =
        DumpScreenUntil("screens_1_main_menu_pointed.bmp", [&](const SScreenPicture& p) {
            return ChangedPixels(menu, p, MainMenuLabel(1), 40) > 1500;
        });
    if (!pointed.pixels.empty()) {
        EXPECT_GT(ChangedPixels(menu, pointed, MainMenuLabel(1), 40), 1500u) << "the pointed slab";
        for (int32_t k : {3, 4, 5})
            EXPECT_LE(std::abs(LightWordCentre(pointed, MainMenuLabel(k)) -
                               LightWordCentre(menu, MainMenuLabel(k))),
                      2.0)
                << "slab " << k << " moved";
    }
    Drive({"mousemove", "780", "20"});

    if (!StartNewGame("screens")) return;
    Drive({"key", "Escape"});
    const auto escMenu = [](const SScreenPicture& p) {
        for (int32_t k = 0; k < 5; ++k)
            if (!HoldsWords(p, EscMenuLabel(k), IsWhiteWord)) return false;
        return true;
    };
    const SScreenPicture esc = DumpScreenUntil("screens_2_escape_menu.bmp", escMenu);
    for (int32_t k = 0; k < 5; ++k)
        EXPECT_TRUE(HoldsWords(esc, EscMenuLabel(k), IsWhiteWord))
            << "escape menu item " << k << ": " << CountPixels(esc, EscMenuLabel(k), IsWhiteWord);

    Drive({"mousemove", "400", "220", "click", "1"});
    const auto saveScreen = [](const SScreenPicture& p) {
        return HoldsWords(p, kSaveOk, IsDarkWord) && HoldsWords(p, kSaveDelete, IsCreamWord) &&
               HoldsWords(p, kSaveCancel, IsCreamWord) && HoldsWords(p, kSaveTitle, IsWhiteWord);
    };
    const SScreenPicture save = DumpScreenUntil("screens_3_save_screen.bmp", saveScreen);
    using SWordTest = bool (*)(uint32_t);
    for (const auto& [name, area, word] :
         {std::tuple<const char*, SArea, SWordTest>{"OK", kSaveOk, IsDarkWord},
          {"Delete", kSaveDelete, IsCreamWord},
          {"Cancel", kSaveCancel, IsCreamWord},
          {"the Save Game sign above the panels", kSaveTitle, IsWhiteWord}})
        EXPECT_TRUE(HoldsWords(save, area, word)) << name << ": " << CountPixels(save, area, word);
    EndOnDisplay();
}

// A party that reaches the edge zone sees the painted global map, on which the zone the
// edge reveals answers the pointer with its name and a click with the travel offer.
// The main menu zone keeps the local hour: at midnight, under the moon, its words still
// read light.
TEST_F(GameProcessScreensTest, AtMidnightTheMainMenuWordsStillReadLight) {
    m_moreChanges = {TimeZoneAtHour(0)};
    if (!StartOnDisplay()) return;
    Drive({"mousemove", "780", "20"});
    const SScreenPicture menu = DumpScreenUntil("screens_night_main_menu.bmp", [](const SScreenPicture& p) {
        for (int32_t k = 0; k < 6; ++k)
            if (CountPixels(p, MainMenuLabel(k), IsLightWord) < 40) return false;
        return true;
    });
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_GE(CountPixels(menu, MainMenuLabel(k), IsLightWord), 40u)
            << "main menu button " << k << " is dim";
}

TEST_F(GameProcessScreensTest, TheGlobalMapAnswersARevealedZoneWithItsTravelOffer) {
    if (!StartOnDisplay()) return;
    if (!StartNewGame("screens")) return;
    // The console takes the party to the edge zone.
    Drive({"key", "grave"});
    Drive({"type", "--delay", "40", "lanternkey"});
    Drive({"key", "Return"});
    Drive({"type", "--delay", "40", "@LeaveToZone(0, \"ez1g\", 0)"});
    Drive({"key", "Return"});
    ASSERT_TRUE(WaitForStderr("Saved saveb")) << Stderr();
    const auto consoleShown = [](const SScreenPicture& p) {
        return CountPixels(p, {0, 0, 800, 140}, IsScreensConsoleGround) > 800 * 140 / 2;
    };
    if (consoleShown(DumpScreenUntil("screens_4_edge.bmp", [](const SScreenPicture& p) {
            return CountPixels(p, kMapLakesideName, IsDarkWord) >= 40;
        })))
        Drive({"key", "grave"});
    const SScreenPicture map = DumpScreenUntil("screens_5_global_map.bmp", [&](const SScreenPicture& p) {
        return !consoleShown(p) && HoldsWords(p, kMapLakesideName, IsDarkWord);
    });
    EXPECT_TRUE(HoldsWords(map, kMapLakesideName, IsDarkWord)) << "a zone's name on the map";
    EXPECT_GT(CountPixels(map, kMapHillsTile, [](uint32_t rgb) { return !IsGrey(rgb); }),
              ScreensArea(kMapHillsTile) / 2)
        << "the open zone in colour";

    Drive({"mousemove", std::to_string(kMapHillsX), std::to_string(kMapHillsY)});
    const SScreenPicture hovered = DumpScreenUntil("screens_6_map_hover.bmp", [](const SScreenPicture& p) {
        return CountPixels(p, kMapInfoTitle, IsMapInfoText) >= 20;
    });
    EXPECT_GE(CountPixels(hovered, kMapInfoTitle, IsMapInfoText), 20u) << "the hovered zone's name";
    Drive({"click", "1"});
    const SScreenPicture offer = DumpScreenUntil("screens_7_travel_offer.bmp", [](const SScreenPicture& p) {
        return HoldsWords(p, kTravelOk, IsDarkWord);
    });
    EXPECT_TRUE(HoldsWords(offer, kTravelOk, IsDarkWord)) << "the travel offer's OK";
    EndOnDisplay();
}
