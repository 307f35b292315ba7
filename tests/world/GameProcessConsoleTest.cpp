// The running game on a display of its own, driven with xdotool: the console key opens
// the console window over the menu, "console f" spreads it over the screen, and "help"
// typed after the unlock word answers with the help lines, drawn without their
// indentation; the journal's tutorial hints come up the first time it opens in a game.
#include <string>
#include <vector>

#include "GameProcessFixture.h"
#include "ui/MainMenuScreen.h"

namespace {

using gameprocess::Channel;
using gameprocess::CountPixels;
using gameprocess::SArea;

// The console's dark ground, RGB (40, 40, 40), give or take the display's rounding.
bool IsConsoleGround(uint32_t rgb) {
    for (int shift : {16, 8, 0})
        if (std::abs(Channel(rgb, shift) - 40) > 6) return false;
    return true;
}

// The console's line colour, RGB (180, 180, 180).
bool IsConsoleLine(uint32_t rgb) {
    for (int shift : {16, 8, 0})
        if (std::abs(Channel(rgb, shift) - 180) > 20) return false;
    return true;
}

// The console's text lines on a full-screen window, newest slot first: for each slot the
// leftmost x of its text, or -1 when the slot shows nothing.
std::vector<int32_t> ConsoleLineStarts(const GameProcessTest::SScreenPicture& picture) {
    std::vector<int32_t> starts;
    for (int32_t top = 600 - 46; top >= 8; top -= 15) {
        int32_t leftmost = -1;
        for (int32_t x = 8; x < 780 && leftmost < 0; ++x)
            if (CountPixels(picture, {x, top, x + 1, top + 15}, IsConsoleLine) > 0) leftmost = x;
        starts.push_back(leftmost);
    }
    return starts;
}

size_t SlotsWithText(const std::vector<int32_t>& starts) {
    size_t count = 0;
    for (int32_t start : starts) count += start >= 0;
    return count;
}

// The main menu's version text (a Windows colour value: red in the low byte).
bool IsConsoleTestVersionPixel(uint32_t rgb) {
    constexpr uint32_t kText = CMainMenuScreen::kVersionColour;
    return std::abs(Channel(rgb, 16) - Channel(kText, 0)) <= 24 &&
           std::abs(Channel(rgb, 8) - Channel(kText, 8)) <= 24 &&
           std::abs(Channel(rgb, 0) - Channel(kText, 16)) <= 24;
}

// The journal hint's panel ground, RGB (0x21, 0x1B, 0x11).
bool IsHintGround(uint32_t rgb) {
    return std::abs(Channel(rgb, 16) - 0x21) <= 6 && std::abs(Channel(rgb, 8) - 0x1B) <= 6 &&
           std::abs(Channel(rgb, 0) - 0x11) <= 6;
}

// The open book beside the first paragraph: its pages' colour.
bool IsBookPage(uint32_t rgb) {
    return Channel(rgb, 16) > 200 && Channel(rgb, 8) > 190 && Channel(rgb, 0) > 160 && Channel(rgb, 0) < 215;
}

} // namespace

TEST_F(GameProcessTest, TheConsoleKeyOpensTheConsoleAndHelpAnswers) {
    if (!StartOnDisplay()) return;
    constexpr platform::SRect kVersion = CMainMenuScreen::kVersionRect;
    DumpScreenUntil("console_0_menu.bmp", [&](const SScreenPicture& p) {
        return CountPixels(p, {kVersion.left, kVersion.top, kVersion.right, kVersion.bottom},
                           IsConsoleTestVersionPixel) >= 50;
    });
    constexpr SArea kTop{0, 0, 800, 150};
    constexpr SArea kScreen{0, 0, 800, 600};
    const auto covers = [](const SScreenPicture& p, const SArea& a, size_t tenths) {
        return CountPixels(p, a, IsConsoleGround) * 10 >
               static_cast<size_t>((a.right - a.left) * (a.bottom - a.top)) * tenths;
    };

    // The console key (scan 0x29) opens the window over the top of the menu.
    Drive({"key", "grave"});
    const SScreenPicture open =
        DumpScreenUntil("console_1_open.bmp", [&](const SScreenPicture& p) { return covers(p, kTop, 8); });
    ASSERT_FALSE(open.pixels.empty());
    EXPECT_TRUE(covers(open, kTop, 8)) << "the console's ground over the top 150 rows";
    EXPECT_FALSE(covers(open, {0, 200, 800, 600}, 5)) << "the menu below it";

    // "console f": the whole screen at once.
    Drive({"type", "--delay", "40", "console f"});
    Drive({"key", "Return"});
    const SScreenPicture full = DumpScreenUntil(
        "console_2_full_screen.bmp", [&](const SScreenPicture& p) { return covers(p, kScreen, 8); });
    EXPECT_TRUE(covers(full, kScreen, 8)) << "full screen";
    const size_t before = SlotsWithText(ConsoleLineStarts(full));
    EXPECT_LE(before, 6u);

    // "help" answers with its twenty lines once the unlock word is typed.
    Drive({"type", "--delay", "40", "lanternkey"});
    Drive({"key", "Return"});
    Drive({"type", "--delay", "40", "help"});
    Drive({"key", "Return"});
    const SScreenPicture help = DumpScreenUntil("console_3_help.bmp", [&](const SScreenPicture& p) {
        return SlotsWithText(ConsoleLineStarts(p)) >= before + 20;
    });
    const std::vector<int32_t> starts = ConsoleLineStarts(help);
    EXPECT_GE(SlotsWithText(starts), before + 20) << "the help lines";
    // The indented help lines lose their leading blanks: every line starts at the margin.
    for (size_t slot = 0; slot < starts.size(); ++slot) {
        if (starts[slot] >= 0) {
            EXPECT_LT(starts[slot], 8 + 7) << "slot " << slot;
        }
    }

    // The console key closes it again and the menu shows.
    Drive({"key", "grave"});
    const SScreenPicture closed = DumpScreenUntil("console_4_closed.bmp", [&](const SScreenPicture& p) {
        return !covers(p, {0, 200, 800, 600}, 5);
    });
    EXPECT_FALSE(covers(closed, {0, 200, 800, 600}, 5));
    EndOnDisplay();
}

TEST_F(GameProcessTest, TheJournalShowsItsHintsTheFirstTimeItOpens) {
    if (!StartOnDisplay()) return;
    if (!StartNewGame("tutorial_0")) return;

    // The journal key: the journal, and over it the hints of its first page on the left.
    Drive({"key", "o"});
    constexpr SArea kFirstPanel{30, 60, 390, 200};
    constexpr SArea kBook{50, 125, 105, 180};
    const SScreenPicture first =
        DumpScreenUntil("tutorial_1_journal_hints.bmp", [&](const SScreenPicture& p) {
            return CountPixels(p, kFirstPanel, IsHintGround) > 360u * 140 / 3 &&
                   CountPixels(p, kBook, IsBookPage) > 300;
        });
    ASSERT_FALSE(first.pixels.empty());
    EXPECT_GT(CountPixels(first, kFirstPanel, IsHintGround), 360u * 140 / 3) << "the hint's panel";
    EXPECT_GT(CountPixels(first, kBook, IsBookPage), 300u) << "the picture beside the first paragraph";

    // Enter turns to the second page, on the right.
    Drive({"key", "Return"});
    constexpr SArea kSecondPanel{420, 60, 780, 200};
    const SScreenPicture second = DumpScreenUntil("tutorial_2_second_page.bmp", [&](const SScreenPicture& p) {
        return CountPixels(p, kSecondPanel, IsHintGround) > 360u * 140 / 3;
    });
    EXPECT_GT(CountPixels(second, kSecondPanel, IsHintGround), 360u * 140 / 3);
    EXPECT_LT(CountPixels(second, kFirstPanel, IsHintGround), 360u * 140 / 10);

    // Enter on the last page closes the hints; the journal stays.
    Drive({"key", "Return"});
    const SScreenPicture closed = DumpScreenUntil("tutorial_3_closed.bmp", [&](const SScreenPicture& p) {
        return CountPixels(p, kSecondPanel, IsHintGround) < 360u * 140 / 10;
    });
    EXPECT_LT(CountPixels(closed, kSecondPanel, IsHintGround), 360u * 140 / 10);
    EndOnDisplay();
    // Seen once: the tutorial list records the page it was closed on.
    EXPECT_NE(ReadFileBytes(Data() / "config" / "tutorial.ini").find("quest_mission 1"), std::string::npos);
}
