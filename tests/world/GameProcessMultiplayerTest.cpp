// The running game's way into a network game: the main menu's Multiplayer zone opens
// the character list, where a character is made with the mouse and the keyboard, lands
// in the data folder's "mp\" and is taken on to the connect screen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "GameProcessFixture.h"

namespace {

using namespace gameprocess;

size_t AreaOf(const SArea& a) {
    return static_cast<size_t>((a.right - a.left) * (a.bottom - a.top));
}

double Brightness(const SXwdPicture& picture, const SArea& area) {
    uint64_t sum = 0;
    CountPixels(picture, area, [&sum](uint32_t rgb) {
        sum += static_cast<uint64_t>(Channel(rgb, 16) + Channel(rgb, 8) + Channel(rgb, 0));
        return true;
    });
    return static_cast<double>(sum) / static_cast<double>(std::max<size_t>(1, AreaOf(area)));
}

// The list's pale text (228, 215, 167) and the menu's white lines, shadowed in near black.
bool IsListTextPixel(uint32_t rgb) {
    return Channel(rgb, 16) > 190 && Channel(rgb, 8) > 180 && Channel(rgb, 0) > 130;
}

TEST_F(GameProcessTest, MultiplayerOpensTheCharacterListAndMakesACharacter) {
    if (!StartOnDisplay()) return;
    // The list's box, translucent dark over the scene, and its first row.
    constexpr SArea kListBox{100, 240, 390, 500}, kFirstRow{110, 250, 370, 274},
        kMenuLines{180, 112, 310, 208};

    const SXwdPicture menu = DumpScreenUntil("mp_1_main_menu.bmp", [](const SXwdPicture& p) {
        return CountPixels(p, {0, 0, 800, 480}, [](uint32_t rgb) { return rgb != 0; }) > 1000;
    });
    ASSERT_FALSE(menu.pixels.empty()) << "not a 32-bit dump";

    // Multiplayer, (400, 450) in the sample menus.
    Drive({"mousemove", "400", "450", "click", "1"});
    const SXwdPicture list = DumpScreenUntil("mp_2_character_list.bmp", [&](const SXwdPicture& p) {
        return CountPixels(p, kMenuLines, IsListTextPixel) > 100 &&
               Brightness(p, kListBox) < Brightness(menu, kListBox) * 0.85;
    });
    EXPECT_GT(CountPixels(list, kMenuLines, IsListTextPixel), 100u) << "the four menu lines";
    EXPECT_LT(Brightness(list, kListBox), Brightness(menu, kListBox) * 0.85) << "the list's dark box";
    EXPECT_LT(CountPixels(list, kFirstRow, IsListTextPixel), 10u) << "no character yet";

    // New, a typed name, Next and Accept.
    Drive({"mousemove", "245", "124", "click", "1"});
    Drive({"type", "Arn"});
    Drive({"key", "Return"});
    Drive({"key", "Return"});
    const std::filesystem::path made = Data() / "mp" / "1.mp";
    for (int attempt = 0; attempt < 80 && !std::filesystem::exists(made); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(std::filesystem::exists(made)) << Stderr();
    // Back on the list: its four menu lines show again (the looks page has a voice row
    // where the list's first row is).
    const SXwdPicture listed = DumpScreenUntil("mp_3_character_made.bmp", [&](const SXwdPicture& p) {
        return CountPixels(p, kFirstRow, IsListTextPixel) > 20 && CountPixels(p, kMenuLines, IsListTextPixel) > 100;
    });
    EXPECT_GT(CountPixels(listed, kMenuLines, IsListTextPixel), 100u) << "the list's menu lines";
    EXPECT_GT(CountPixels(listed, kFirstRow, IsListTextPixel), 20u)
        << "the new character's name in the first row";

    // Return plays with it: the connect screen comes over the list.
    Drive({"key", "Return"});
    const SXwdPicture connect = DumpScreenUntil("mp_4_connect_screen.bmp", [&](const SXwdPicture& p) {
        return CountPixels(p, kFirstRow, IsListTextPixel) < 5;
    });
    EXPECT_LT(CountPixels(connect, kFirstRow, IsListTextPixel), 5u) << "the list is covered";

    // Esc leaves the connect screen, then the list; the character stays.
    Drive({"key", "Escape"});
    const SXwdPicture again = DumpScreenUntil("mp_5_character_list_again.bmp", [&](const SXwdPicture& p) {
        return CountPixels(p, kFirstRow, IsListTextPixel) > 20;
    });
    EXPECT_GT(CountPixels(again, kFirstRow, IsListTextPixel), 20u) << "back on the list";
    Drive({"key", "Escape"});
    const SXwdPicture back = DumpScreenUntil("mp_6_main_menu_again.bmp", [&](const SXwdPicture& p) {
        return Brightness(p, kListBox) > Brightness(menu, kListBox) * 0.9;
    });
    EXPECT_GT(Brightness(back, kListBox), Brightness(menu, kListBox) * 0.9) << "the list is gone";
    EXPECT_TRUE(std::filesystem::exists(made));
    EndOnDisplay();
}

} // namespace
