/*
 * Drives the running game through its credits on a display and judges each stage by counting
 * pixels of expected colours in fixed screen areas. The colour tests and areas feed the waits,
 * which dump the screen until a picture passes, and the same counts are then checked on the
 * picture that came back. The stages must run in order, since one click opens the credits and
 * everything after it happens without further input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "GameProcessFixture.h"
#include "support/SampleCredits.h"
#include "support/TempDir.h"
#include "ui/CreditsScreen.h"
#include "ui/MainMenuScreen.h"

namespace {

using gameprocess::Channel;
using gameprocess::CountPixels;
using gameprocess::SArea;
using gameprocess::IsVersionTextPixel;

// The tolerance is inclusive and holds for each channel separately: with 24, a wanted channel of
// 100 accepts 76 to 124, and one channel outside its range rejects the pixel.
bool Near(uint32_t rgb, uint32_t wanted, int32_t tolerance) {
    for (int shift : {16, 8, 0})
        if (std::abs(Channel(rgb, shift) - Channel(wanted, shift)) > tolerance) return false;
    return true;
}

bool IsStillPageText(uint32_t rgb) {
    return Near(rgb, kSampleStillPageColour, 24);
}
bool IsScrollPageText(uint32_t rgb) {
    return Near(rgb, kSampleScrollPageColour, 24);
}
bool IsTitleText(uint32_t rgb) {
    return Channel(rgb, 16) > 200 && Channel(rgb, 8) > 200 && Channel(rgb, 0) > 200;
}
// The sample's background movie, which grows a little lighter as it runs.
bool IsMoviePixel(uint32_t rgb) {
    // The added value raises the middle of the range by 12 in green and 24 in blue. With the
    // tolerance of 32, blue may lie from 8 below the sample's colour to 56 above it, which leaves
    // room for the movie to lighten.
    return Near(rgb, kSampleCreditsMovieColour + 0x000C18u, 32);
}

constexpr SArea kTextArea{CCreditsScreen::kTextRect.left, CCreditsScreen::kTextRect.top,
                          CCreditsScreen::kTextRect.right, CCreditsScreen::kTextRect.bottom};
constexpr SArea kTitleArea{CCreditsScreen::kTitleRect.left, CCreditsScreen::kTitleRect.top,
                           CCreditsScreen::kTitleRect.right, CCreditsScreen::kTitleRect.bottom};
// The 320 x 240 movie, centred.
constexpr SArea kMovieArea{240, 180, 560, 420};
constexpr SArea kVersionArea{CMainMenuScreen::kVersionRect.left, CMainMenuScreen::kVersionRect.top,
                             CMainMenuScreen::kVersionRect.right, CMainMenuScreen::kVersionRect.bottom};

} // namespace

// The Credits zone of the sample menu, (300, 380)-(500, 420): the still page's gold
// text over the blue movie, then the scrolling page's green lines under the white
// title, then the main menu again with its version text. Movies are turned on in the
// settings, as a first sample run does.
TEST_F(GameProcessTest, TheCreditsShowTheirPagesOverTheMovieAndReturnToTheMenu) {
    // The settings file needs its directory, and both must be in place before the game starts.
    std::filesystem::create_directories(Registry().parent_path());
    WriteFileBytes(Registry(), "\n[HKEY_CURRENT_USER\\Software\\Kestrane Interactive\\Zembrith\\General "
                               "Settings]\n\"Video\"=dword:00000001\n");
    if (!StartOnDisplay()) return;
    const SScreenPicture menu = DumpScreenUntil("credits_0_main_menu.bmp", [](const SScreenPicture& p) {
        return CountPixels(p, kVersionArea, IsVersionTextPixel) >= 50;
    });
    ASSERT_FALSE(menu.pixels.empty()) << "not a 32-bit dump";

    // The middle of the Credits zone.
    Drive({"mousemove", "400", "400", "click", "1"});
    // Text and movie must show in the same picture. The movie's area holds 320 x 240 = 76800
    // pixels, so 10000 is about 13% of it.
    const SScreenPicture still = DumpScreenUntil("credits_1_still_page.bmp", [](const SScreenPicture& p) {
        return CountPixels(p, kTextArea, IsStillPageText) > 300 &&
               CountPixels(p, kMovieArea, IsMoviePixel) > 10000;
    });
    EXPECT_GT(CountPixels(still, kTextArea, IsStillPageText), 300u) << "the still page's text";
    EXPECT_GT(CountPixels(still, kMovieArea, IsMoviePixel), 10000u) << "the movie behind it";
    // A zero count relies on the two pages' colours lying further apart than the tolerance.
    EXPECT_EQ(CountPixels(still, kTextArea, IsScrollPageText), 0u) << "not yet the scrolling page";

    const SScreenPicture scroll = DumpScreenUntil("credits_2_scrolling_page.bmp", [](const SScreenPicture& p) {
        return CountPixels(p, kTextArea, IsScrollPageText) > 200 &&
               CountPixels(p, kTitleArea, IsTitleText) > 20;
    });
    EXPECT_GT(CountPixels(scroll, kTextArea, IsScrollPageText), 200u) << "the scrolling page's lines";
    EXPECT_GT(CountPixels(scroll, kTitleArea, IsTitleText), 20u) << "its title";
    EXPECT_EQ(CountPixels(scroll, kTextArea, IsStillPageText), 0u) << "the still page is gone";

    // No key or click is sent here, so the credits have to end by themselves.
    const SScreenPicture back = DumpScreenUntil("credits_3_main_menu_again.bmp", [](const SScreenPicture& p) {
        return CountPixels(p, kVersionArea, IsVersionTextPixel) >= 50;
    });
    EXPECT_GE(CountPixels(back, kVersionArea, IsVersionTextPixel), 50u) << "the main menu's version text";
    EXPECT_EQ(CountPixels(back, kTextArea, IsScrollPageText), 0u);

    EndOnDisplay();
}
