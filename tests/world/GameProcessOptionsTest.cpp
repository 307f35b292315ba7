#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/ScreenCapture.h"
#include "ui/MainMenuScreen.h"
#include "ui/OptionsScreen.h"

#include "GameProcessFixture.h"

using namespace gameprocess;

namespace {

// A Windows colour value (red in the low byte) seen on the display, give or take the
// font's edge blending.
bool IsColourPixel(uint32_t rgb, uint32_t colour) {
    return std::abs(Channel(rgb, 16) - Channel(colour, 0)) <= 24 &&
           std::abs(Channel(rgb, 8) - Channel(colour, 8)) <= 24 &&
           std::abs(Channel(rgb, 0) - Channel(colour, 16)) <= 24;
}

bool IsVersionPixel(uint32_t rgb) {
    return IsColourPixel(rgb, CMainMenuScreen::kVersionColour);
}

bool IsOptionTextPixel(uint32_t rgb) {
    return IsColourPixel(rgb, COptionsScreen::kTextColour);
}

// The shown group's name, or the others' in grey.
bool IsGroupNamePixel(uint32_t rgb) {
    return IsOptionTextPixel(rgb) || IsColourPixel(rgb, COptionsScreen::kDimTextColour);
}

// The sample OK button's face, brown-gold (0xB08840) under the interface's light.
bool IsOkButtonPixel(uint32_t rgb) {
    return Channel(rgb, 16) > Channel(rgb, 8) + 20 && Channel(rgb, 8) > Channel(rgb, 0) + 30;
}

// The escape menu's white words, on the sign the options screen shows as its title.
bool IsSignWordPixel(uint32_t rgb) {
    return Channel(rgb, 16) > 200 && Channel(rgb, 8) > 200 && Channel(rgb, 0) > 200;
}

// The main menu's Options zone of the sample menus, (300, 330)-(500, 370), opens the
// options screen over the scene; Esc gives the menu back.
TEST_F(GameProcessTest, TheMainMenuOpensTheOptionsScreenAndEscReturns) {
    if (!StartOnDisplay()) return;
    constexpr platform::SRect kVersionRect = CMainMenuScreen::kVersionRect;
    constexpr SArea kVersionArea{kVersionRect.left, kVersionRect.top, kVersionRect.right,
                                 kVersionRect.bottom};
    // The group names (110, 160)-(240, 424) and the shown group's rows (260, 160)-(520, 500).
    constexpr SArea kGroups{110, 156, 250, 424}, kRows{250, 156, 700, 500}, kOk{213, 526, 287, 574};
    // The "Options" sign above the panel, clear of the rows.
    constexpr SArea kTitle{325, 45, 475, 85};

    const SScreenPicture menu = DumpScreenUntil("options_1_main_menu.bmp", [&](const SScreenPicture& p) {
        return CountPixels(p, kVersionArea, IsVersionPixel) >= 50;
    });
    ASSERT_FALSE(menu.pixels.empty()) << "not a 32-bit dump";
    ASSERT_GE(CountPixels(menu, kVersionArea, IsVersionPixel), 50u);
    const size_t menuGroupText = CountPixels(menu, kGroups, IsGroupNamePixel);
    const size_t menuRowText = CountPixels(menu, kRows, IsOptionTextPixel);

    Drive({"mousemove", "400", "350", "click", "1"});
    const SScreenPicture options = DumpScreenUntil("options_2_screen.bmp", [&](const SScreenPicture& p) {
        return CountPixels(p, kGroups, IsGroupNamePixel) > menuGroupText + 500 &&
               CountPixels(p, kOk, IsOkButtonPixel) > 1000;
    });
    ASSERT_FALSE(options.pixels.empty());
    EXPECT_GT(CountPixels(options, kGroups, IsGroupNamePixel), menuGroupText + 500)
        << "the eleven group names in the tabs";
    EXPECT_GT(CountPixels(options, {110, 156, 250, 180}, IsOptionTextPixel), 50u) << "the shown group's name";
    EXPECT_GT(CountPixels(options, kRows, IsOptionTextPixel), menuRowText + 1000)
        << "the first group's row labels and values";
    EXPECT_GT(CountPixels(options, kOk, IsOkButtonPixel), 1000u) << "the OK button";
    EXPECT_GT(CountPixels(options, kTitle, IsSignWordPixel), 40u) << "the Options sign above the panel";
    EXPECT_EQ(CountPixels(options, kRows, IsSignWordPixel), 0u) << "nothing white over the rows";

    Drive({"key", "Escape"});
    const SScreenPicture back = DumpScreenUntil("options_3_back_in_menu.bmp", [&](const SScreenPicture& p) {
        return CountPixels(p, kVersionArea, IsVersionPixel) >= 50 &&
               CountPixels(p, kOk, IsOkButtonPixel) < 100;
    });
    ASSERT_FALSE(back.pixels.empty());
    EXPECT_GE(CountPixels(back, kVersionArea, IsVersionPixel), 50u) << "the menu again";
    EXPECT_LT(CountPixels(back, kOk, IsOkButtonPixel), 100u) << "the options screen is gone";
    EndOnDisplay();
}

} // namespace
