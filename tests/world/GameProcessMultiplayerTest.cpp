// The running game's way into a network game: the main menu's Multiplayer zone opens
// the character list, where a character is made with the mouse and the keyboard, lands
// in the data folder's "mp\" and is taken on to the connect screen; a single-player game
// played after the list was left never writes over it. A character redressed
// in the camp comes back to the list and keeps what it was given over a restart; hosting
// while another program holds the game port is refused and the connect screen stays.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "GameProcessFixture.h"

namespace {

using namespace gameprocess;

size_t AreaOf(const SArea& a) {
    return static_cast<size_t>((a.right - a.left) * (a.bottom - a.top));
}

double Brightness(const SScreenPicture& picture, const SArea& area) {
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

// The list's box, translucent dark over the scene, its first row and its menu lines.
constexpr SArea kListBox{100, 240, 390, 500}, kFirstRow{110, 250, 370, 274}, kMenuLines{180, 112, 310, 208};

// An item in a cell: the sample items' dark box (about (51, 51, 34)).
bool IsMpItemBoxPixel(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > 35 && r < 65 && g > 35 && g < 65 && b > 20 && b < 50 && r - b > 8;
}
bool MpHoldsItem(const SScreenPicture& picture, const SArea& cell) {
    return CountPixels(picture, cell, IsMpItemBoxPixel) > 1500;
}

// The hero's first weapon cell in the camp's top strip; the party's strip along the bottom.
constexpr SArea kMpFirstWeaponCell{10, 10, 90, 90}, kMpPartyStrip{50, 500, 750, 600};

// The camp's strips of cells (about (102, 85, 68)), which the character list does not have.
bool IsMpStripCellPixel(uint32_t rgb) {
    return std::abs(Channel(rgb, 16) - 0x66) <= 20 && std::abs(Channel(rgb, 8) - 0x55) <= 20 &&
           std::abs(Channel(rgb, 0) - 0x44) <= 20;
}
bool MpCampShown(const SScreenPicture& picture) {
    return CountPixels(picture, kMpPartyStrip, IsMpStripCellPixel) > AreaOf(kMpPartyStrip) / 4;
}

// How many cells of the party's strip hold an item.
int32_t MpPartyItems(const SScreenPicture& picture) {
    int32_t count = 0;
    for (int32_t x = kMpPartyStrip.left; x < kMpPartyStrip.right; x += 100)
        count += MpHoldsItem(picture, {x + 10, 510, x + 90, 590}) ? 1 : 0;
    return count;
}

// A message box's text in its pale colour (a Windows colour value: red in the low byte).
bool IsMpBoxTextPixel(uint32_t rgb) {
    constexpr uint32_t kText = 0xA7D7E4;
    return std::abs(Channel(rgb, 16) - Channel(kText, 0)) <= 24 &&
           std::abs(Channel(rgb, 8) - Channel(kText, 8)) <= 24 &&
           std::abs(Channel(rgb, 0) - Channel(kText, 16)) <= 24;
}

// The game on its way to a network game: the menu, the character list, a new character.
class GameProcessMultiplayerTest : public GameProcessTest {
protected:
    // The main menu once it shows; its picture is the measure of the list's dark box.
    SScreenPicture ShowMenu(const std::string& prefix) {
        const SScreenPicture menu =
            DumpScreenUntil((prefix + "_1_main_menu.bmp").c_str(), [](const SScreenPicture& p) {
                return CountPixels(p, {0, 0, 800, 480}, [](uint32_t rgb) { return rgb != 0; }) > 1000;
            });
        EXPECT_FALSE(menu.pixels.empty()) << "not a 32-bit dump";
        return menu;
    }

    // Multiplayer, (400, 450) in the sample menus: the list's menu lines over its dark box;
    // whether its first row holds a character.
    void OpenCharacterList(const SScreenPicture& menu, const std::string& prefix, bool listed) {
        Drive({"mousemove", "400", "450", "click", "1"});
        const auto shown = [&](const SScreenPicture& p) {
            return CountPixels(p, kMenuLines, IsListTextPixel) > 100 &&
                   Brightness(p, kListBox) < Brightness(menu, kListBox) * 0.85 &&
                   (CountPixels(p, kFirstRow, IsListTextPixel) > 20) == listed;
        };
        const SScreenPicture list = DumpScreenUntil((prefix + "_2_character_list.bmp").c_str(), shown);
        EXPECT_GT(CountPixels(list, kMenuLines, IsListTextPixel), 100u) << "the four menu lines";
        EXPECT_LT(Brightness(list, kListBox), Brightness(menu, kListBox) * 0.85) << "the list's dark box";
        if (listed)
            EXPECT_GT(CountPixels(list, kFirstRow, IsListTextPixel), 20u) << "the character in the first row";
        else
            EXPECT_LT(CountPixels(list, kFirstRow, IsListTextPixel), 10u) << "no character yet";
    }

    // New, a typed name, Next and Accept: the character's file is made and the list
    // shows it in its first row.
    void MakeCharacter(const std::string& name, const std::string& prefix) {
        Drive({"mousemove", "245", "124", "click", "1"});
        Drive({"type", name});
        Drive({"key", "Return"});
        Drive({"key", "Return"});
        for (int attempt = 0; attempt < 80 && !std::filesystem::exists(Made()); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(std::filesystem::exists(Made())) << Stderr();
        // Back on the list: its four menu lines show again (the looks page has a voice row
        // where the list's first row is).
        const SScreenPicture listed = DumpScreenUntil((prefix + "_3_character_made.bmp").c_str(), ListShown);
        EXPECT_GT(CountPixels(listed, kMenuLines, IsListTextPixel), 100u) << "the list's menu lines";
        EXPECT_GT(CountPixels(listed, kFirstRow, IsListTextPixel), 20u)
            << "the new character's name in the first row";
    }

    // Return plays with the character: the connect screen comes over the list.
    SScreenPicture OpenConnectScreen(const std::string& prefix) {
        Drive({"key", "Return"});
        const SScreenPicture connect =
            DumpScreenUntil((prefix + "_4_connect_screen.bmp").c_str(), ConnectShown);
        EXPECT_TRUE(ConnectShown(connect)) << "the list is covered";
        return connect;
    }

    static bool ListShown(const SScreenPicture& p) {
        return CountPixels(p, kFirstRow, IsListTextPixel) > 20 &&
               CountPixels(p, kMenuLines, IsListTextPixel) > 100;
    }
    static bool ConnectShown(const SScreenPicture& p) {
        return CountPixels(p, kFirstRow, IsListTextPixel) < 5;
    }

    std::filesystem::path Made() const { return Data() / "mp" / "1.mp"; }
};

TEST_F(GameProcessMultiplayerTest, MultiplayerOpensTheCharacterListAndMakesACharacter) {
    if (!StartOnDisplay()) return;
    const SScreenPicture menu = ShowMenu("mp");
    ASSERT_FALSE(menu.pixels.empty());
    OpenCharacterList(menu, "mp", false);
    MakeCharacter("Arn", "mp");
    if (HasFatalFailure()) return;

    OpenConnectScreen("mp");

    // Esc leaves the connect screen, then the list; the character stays.
    Drive({"key", "Escape"});
    const SScreenPicture again =
        DumpScreenUntil("mp_5_character_list_again.bmp", [&](const SScreenPicture& p) {
            return CountPixels(p, kFirstRow, IsListTextPixel) > 20;
        });
    EXPECT_GT(CountPixels(again, kFirstRow, IsListTextPixel), 20u) << "back on the list";
    Drive({"key", "Escape"});
    const SScreenPicture back = DumpScreenUntil("mp_6_main_menu_again.bmp", [&](const SScreenPicture& p) {
        return Brightness(p, kListBox) > Brightness(menu, kListBox) * 0.9;
    });
    EXPECT_GT(Brightness(back, kListBox), Brightness(menu, kListBox) * 0.9) << "the list is gone";
    EXPECT_TRUE(std::filesystem::exists(Made()));
    EndOnDisplay();
}

// A character made and the list left, a single-player game started and played through a
// fight, the game ended: the single-player hero, named as every hero is, never becomes the
// network character, whose file stays byte for byte as it was made.
TEST_F(GameProcessMultiplayerTest, ANetworkCharacterOutlivesASinglePlayerGame) {
    if (!StartOnDisplay()) return;
    const SScreenPicture menu = ShowMenu("outlives");
    ASSERT_FALSE(menu.pixels.empty());
    OpenCharacterList(menu, "outlives", false);
    MakeCharacter("Arn", "outlives");
    if (HasFatalFailure()) return;

    // The list writes its characters as it goes: the file as it left them is the measure.
    Drive({"key", "Escape"});
    const SScreenPicture back =
        DumpScreenUntil("outlives_4_main_menu_again.bmp", [&](const SScreenPicture& p) {
            return Brightness(p, kListBox) > Brightness(menu, kListBox) * 0.9;
        });
    ASSERT_GT(Brightness(back, kListBox), Brightness(menu, kListBox) * 0.9) << "the list is gone";
    const std::string made = ReadFileBytes(Made());
    if (!StartNewGame("outlives")) return;
    // The hero goes for the start zone's bandit until he falls.
    Console({"@Attack(GetLeader(), GetObject(300))"});
    bool fallen = false;
    for (int probe = 0; probe < 40 && !fallen; ++probe) fallen = Ask("IsDead(GetObject(300))") == "1";
    EXPECT_TRUE(fallen) << "the bandit still stands\n" << Stderr();
    EndOnDisplay();
    EXPECT_EQ(ReadFileBytes(Made()), made) << "the network character's file was written over";
}

// Redress opens the camp over the list. The hero's weapon taken off there goes to the
// party's strip; leaving the camp comes back to the list, not to an empty interface, and
// the character's file is written. After a restart the camp shows the character as it
// was left: no weapon on the hero, the weapon in the party's strip.
TEST_F(GameProcessMultiplayerTest, ARedressedCharacterComesBackToTheListAndKeepsItsEquipmentOverARestart) {
    if (!StartOnDisplay()) return;
    const SScreenPicture menu = ShowMenu("redress");
    ASSERT_FALSE(menu.pixels.empty());
    OpenCharacterList(menu, "redress", false);
    MakeCharacter("Arn", "redress");
    if (HasFatalFailure()) return;
    const std::string made = ReadFileBytes(Made());

    // Redress, the fourth menu line: the camp on its weapons mode, the weapon on the hero.
    Drive({"mousemove", "245", "196", "click", "1"});
    const SScreenPicture dressed = DumpScreenUntil("redress_4_camp.bmp", [](const SScreenPicture& p) {
        return MpCampShown(p) && MpHoldsItem(p, kMpFirstWeaponCell);
    });
    ASSERT_TRUE(MpCampShown(dressed)) << "the camp over the list";
    ASSERT_TRUE(MpHoldsItem(dressed, kMpFirstWeaponCell)) << "the hero's weapon";
    const int32_t bagged = MpPartyItems(dressed);

    Drive({"mousemove", "50", "50", "click", "1"});
    Drive({"mousemove", "700", "415"});
    const SScreenPicture undressed =
        DumpScreenUntil("redress_5_weapon_off.bmp", [&](const SScreenPicture& p) {
            return !MpHoldsItem(p, kMpFirstWeaponCell) && MpPartyItems(p) > bagged;
        });
    ASSERT_FALSE(MpHoldsItem(undressed, kMpFirstWeaponCell)) << "the weapon taken off";
    EXPECT_GT(MpPartyItems(undressed), bagged) << "the weapon in the party's strip";

    Drive({"key", "Escape"});
    const auto listAgain = [](const SScreenPicture& p) { return ListShown(p) && !MpCampShown(p); };
    const SScreenPicture back = DumpScreenUntil("redress_6_list_again.bmp", listAgain);
    ASSERT_TRUE(listAgain(back)) << "leaving the camp shows the list again" << Stderr();
    EXPECT_NE(ReadFileBytes(Made()), made) << "the redressed character is not written";
    EndOnDisplay();

    if (!StartOnDisplay()) return;
    ASSERT_FALSE(ShowMenu("restart").pixels.empty());
    OpenCharacterList(menu, "restart", true);
    Drive({"mousemove", "245", "196", "click", "1"});
    const SScreenPicture again = DumpScreenUntil("restart_3_camp.bmp", [&](const SScreenPicture& p) {
        return MpCampShown(p) && MpPartyItems(p) > bagged;
    });
    ASSERT_TRUE(MpCampShown(again)) << "the camp after the restart";
    EXPECT_FALSE(MpHoldsItem(again, kMpFirstWeaponCell)) << "the weapon is back on the hero";
    EXPECT_EQ(MpPartyItems(again), MpPartyItems(undressed)) << "the party's strip as it was left";
    Drive({"key", "Escape"});
    EXPECT_TRUE(listAgain(DumpScreenUntil("restart_4_list_again.bmp", listAgain)));
    EndOnDisplay();
}

// Another program holds the game port (in the test's network): hosting is refused with
// a message box naming the port and the reason, on standard error too, and the connect
// screen stays, logged in to nothing.
TEST_F(GameProcessMultiplayerTest, HostingWhileAnotherProgramHoldsTheGamePortIsRefused) {
    // The other program: a socket bound to the port, closed with the test.
    struct SHolder {
        int handle = -1;
        ~SHolder() {
            if (handle >= 0) ::close(handle);
        }
    } holder;
    int bindError = 0;
    m_network.Run([&] {
        holder.handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(8888);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (holder.handle < 0 ||
            ::bind(holder.handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            bindError = errno;
    });
    // Where the test could not have a network of its own, a port already held elsewhere
    // serves as well.
    ASSERT_TRUE(bindError == 0 || bindError == EADDRINUSE) << std::strerror(bindError);

    if (!StartOnDisplay()) return;
    const SScreenPicture menu = ShowMenu("busy");
    OpenCharacterList(menu, "busy", false);
    MakeCharacter("Arn", "busy");
    if (HasFatalFailure()) return;
    // The connect screen's own labels share the box text's colour: the box is told by the
    // text it adds to them.
    constexpr SArea kBoxMiddle{200, 200, 600, 400};
    const size_t labels = CountPixels(OpenConnectScreen("busy"), kBoxMiddle, IsMpBoxTextPixel);

    // Return on the new-server row hosts.
    Drive({"key", "Return"});
    const std::string refusal = "A game cannot be hosted: UDP port 8888 could not be opened: " +
                                std::string(std::strerror(EADDRINUSE)) + ".";
    EXPECT_TRUE(WaitForStderr(refusal, std::chrono::seconds(60))) << Stderr();
    const SScreenPicture box = DumpScreenUntil("busy_5_refused.bmp", [&](const SScreenPicture& p) {
        return CountPixels(p, kBoxMiddle, IsMpBoxTextPixel) > labels + 500;
    });
    EXPECT_GT(CountPixels(box, kBoxMiddle, IsMpBoxTextPixel), labels + 500) << "the box's text";

    // OK closes the box: the connect screen is still there, and Escape leaves it for the list.
    Drive({"key", "Return"});
    const SScreenPicture stays =
        DumpScreenUntil("busy_6_connect_screen_stays.bmp", [&](const SScreenPicture& p) {
            return CountPixels(p, kBoxMiddle, IsMpBoxTextPixel) < labels + 100;
        });
    EXPECT_TRUE(ConnectShown(stays)) << "the connect screen";
    Drive({"key", "Escape"});
    EXPECT_TRUE(ListShown(DumpScreenUntil("busy_7_character_list.bmp", ListShown))) << "the list under it";
    const std::string errors = Stderr();
    EXPECT_EQ(errors.find("Entered the zone bz1mpg"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("ADD client"), std::string::npos) << errors;
    EndOnDisplay();
}

} // namespace
