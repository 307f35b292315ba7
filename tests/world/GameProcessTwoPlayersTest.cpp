// Two running games on one machine, each on a display of its own, played as two people
// would: both make a network character, the first hosts from the connect screen, the
// second types the host's address into its address book and joins, and a chat line
// typed on one shows on the other.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "GameProcessFixture.h"

namespace two_players {

using namespace gameprocess;

// The list's pale text and the menu's white lines, shadowed in near black.
bool IsListTextPixel(uint32_t rgb) {
    return Channel(rgb, 16) > 190 && Channel(rgb, 8) > 180 && Channel(rgb, 0) > 130;
}

// The server list's colour of address-book servers (255, 178, 49).
bool IsBookTextPixel(uint32_t rgb) {
    return Channel(rgb, 16) > 230 && Channel(rgb, 8) > 150 && Channel(rgb, 8) < 205 && Channel(rgb, 0) < 90;
}

// The slot screens' brown strips (about (104, 88, 72)).
bool IsStripPixel(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > 80 && r < 135 && g > 65 && g < 115 && b > 50 && b < 100 && r > b + 15;
}

// The network hero's blue tunic, as its skin colours it.
bool IsTunicPixel(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return b > 110 && b > r + 60 && b > g + 30;
}

// The sample hero's face in the portraits at the bottom: warm skin over dark ground.
bool IsFacePixel(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > 80 && r > g + 12 && g > b + 12;
}

// Whether a UDP port of 127.0.0.1 is free for the host to take.
bool PortIsFree(uint16_t port) {
    const int handle = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (handle < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(handle);
    return free;
}

constexpr uint16_t kGamePort = 8888;
// The list's first row (the new server, or no character yet), the menu lines of the
// character list, the second portrait place when two players' heroes stand side by side.
constexpr SArea kFirstRow{110, 250, 370, 274}, kMenuLines{180, 112, 310, 208},
    kSecondFace{360, 515, 378, 580}, kTopStrip{250, 10, 750, 90}, kHeroView{300, 140, 500, 450};

// Rows 1..3 of the connect screen's server list, under the new-server row.
SArea ServerRow(int32_t row) {
    return {110, 132 + 24 * row, 370, 156 + 24 * row};
}

// From the main menu to the connect screen with a new character of the name; the dumps
// are kept under the prefix.
template <class Player>
void MakeCharacterAndConnect(Player& player, const std::filesystem::path& data, const std::string& name,
                             const std::string& prefix) {
    // A busy machine may take a click before the screen under it is ready for it: a
    // click is made again while its screen does not show.
    const auto clickUntil = [&](const char* x, const char* y, const std::string& shot,
                                const std::function<bool(const SXwdPicture&)>& shows) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            player.Drive({"mousemove", x, y, "click", "1"});
            if (shows(player.DumpScreenUntil(shot.c_str(), shows))) return true;
        }
        return false;
    };
    player.DumpScreenUntil((prefix + "_0_main_menu.bmp").c_str(), [](const SXwdPicture& p) {
        return CountPixels(p, {0, 0, 800, 480}, [](uint32_t rgb) { return rgb != 0; }) > 1000;
    });
    ASSERT_TRUE(
        clickUntil("400", "450", prefix + "_1_character_list.bmp",
                   [](const SXwdPicture& p) { return CountPixels(p, kMenuLines, IsListTextPixel) > 100; }))
        << name << ": the character list";
    // New: the looks page, framed by the slot screen's brown strips, takes the typed name.
    // Its hero stands dressed in its composed skin, not as a white stand-in.
    const auto looksShown = [](const SXwdPicture& p) {
        return CountPixels(p, kTopStrip, IsStripPixel) > 10000 &&
               CountPixels(p, kHeroView, IsTunicPixel) > 500;
    };
    ASSERT_TRUE(clickUntil("245", "124", prefix + "_2_looks_page.bmp", looksShown))
        << name << ": the looks page";
    player.Drive({"type", name});
    player.Drive({"key", "Return"});
    player.Drive({"key", "Return"});
    const std::filesystem::path made = data / "mp" / "1.mp";
    for (int attempt = 0; attempt < 300 && !std::filesystem::exists(made); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(std::filesystem::exists(made)) << name;
    player.DumpScreenUntil((prefix + "_3_character_made.bmp").c_str(), [](const SXwdPicture& p) {
        return CountPixels(p, kFirstRow, IsListTextPixel) > 20 &&
               CountPixels(p, kMenuLines, IsListTextPixel) > 100;
    });
    player.Drive({"key", "Return"});
    // The connect screen covers the list (its rows lie elsewhere).
    const SXwdPicture connect =
        player.DumpScreenUntil((prefix + "_4_connect_screen.bmp").c_str(), [](const SXwdPicture& p) {
            return CountPixels(p, kFirstRow, IsListTextPixel) < 5;
        });
    EXPECT_LT(CountPixels(connect, kFirstRow, IsListTextPixel), 5u) << name << ": the connect screen";
}

// The fixture's own game as a player of the walk above.
struct SFixturePlayer {
    std::function<void(const std::vector<std::string>&)> drive;
    std::function<SXwdPicture(const char*, const std::function<bool(const SXwdPicture&)>&)> dump;
    void Drive(const std::vector<std::string>& arguments) { drive(arguments); }
    SXwdPicture DumpScreenUntil(const char* name, const std::function<bool(const SXwdPicture&)>& shows) {
        return dump(name, shows);
    }
};

TEST_F(GameProcessTest, TwoPlayersHostJoinByTypedAddressAndChat) {
    if (!PortIsFree(kGamePort)) GTEST_SKIP() << "the game port is held by another program";
    // The two games start side by side.
    CGameOnDisplay guest;
    if (!guest.Launch(m_game, m_game.parent_path() / "make_sample_data")) return;
    if (!StartOnDisplay()) return;
    ASSERT_TRUE(guest.WaitUntilOpened());

    SFixturePlayer host{[this](const std::vector<std::string>& a) { Drive(a); },
                        [this](const char* n, const std::function<bool(const SXwdPicture&)>& s) {
                            return DumpScreenUntil(n, s);
                        }};
    MakeCharacterAndConnect(host, Data(), "Arn", "host");
    if (HasFatalFailure()) return;
    MakeCharacterAndConnect(guest, guest.Data(), "Bel", "guest");
    if (HasFatalFailure()) return;

    // The host: Return on the new-server row hosts, and its game starts on the base map.
    Drive({"key", "Return"});
    ASSERT_TRUE(WaitForStderr("Entered the zone bz1mpg")) << Stderr();
    const SXwdPicture hosted = DumpScreenUntil("host_5_hosting.bmp", [](const SXwdPicture& p) {
        return CountPixels(p, {0, 200, 800, 500}, IsGround) > 1000;
    });
    EXPECT_EQ(CountPixels(hosted, kSecondFace, IsFacePixel), 0u) << "the host's hero alone";

    // The guest: the address book takes the host's address typed in, which shows as a
    // row in the book's colour; it is chosen and joined.
    guest.Drive({"mousemove", "555", "477", "click", "1"});
    guest.Drive({"type", "127.0.0.1:" + std::to_string(kGamePort)});
    guest.Drive({"key", "Return"});
    int32_t bookRow = -1;
    const SXwdPicture listed = guest.DumpScreenUntil("guest_5_address_added.bmp", [&](const SXwdPicture& p) {
        for (int32_t row = 1; row <= 3; ++row)
            if (CountPixels(p, ServerRow(row), IsBookTextPixel) > 50) bookRow = row;
        return bookRow > 0;
    });
    ASSERT_GT(bookRow, 0) << "the typed address in the server list";
    EXPECT_NE(ReadFileBytes(guest.Data() / "config" / "addrbook.ini").size(), 0u);
    const SArea row = ServerRow(bookRow);
    guest.Drive({"mousemove", "200", std::to_string((row.top + row.bottom) / 2), "click", "1"});
    guest.Drive({"key", "Return"});
    ASSERT_TRUE(guest.WaitForStderr("Entered the zone bz1mpg")) << guest.Stderr();
    EXPECT_TRUE(WaitForStderr("Accepting client from 127.0.0.1")) << Stderr();
    EXPECT_NE(guest.Stderr().find("ADD client 127.0.0.1:" + std::to_string(kGamePort)), std::string::npos);

    // Each sees the other's hero beside its own in the portraits.
    const auto twoFaces = [](const SXwdPicture& p) { return CountPixels(p, kSecondFace, IsFacePixel) > 40; };
    const SXwdPicture hostSees = DumpScreenUntil("host_6_guest_joined.bmp", twoFaces);
    EXPECT_TRUE(twoFaces(hostSees)) << "the guest's hero on the host";
    const SXwdPicture guestSees = guest.DumpScreenUntil("guest_6_joined.bmp", twoFaces);
    EXPECT_TRUE(twoFaces(guestSees)) << "the host's hero on the guest";

    // A chat line each way: Return opens the chat line, Return sends it.
    guest.Drive({"key", "Return"});
    guest.Drive({"type", "hello from Bel"});
    guest.Drive({"key", "Return"});
    EXPECT_TRUE(WaitForStderr("hello from Bel", std::chrono::seconds(30))) << Stderr();
    DumpScreenUntil("host_7_chat_received.bmp", [](const SXwdPicture&) { return true; });
    Drive({"key", "Return"});
    Drive({"type", "welcome Bel"});
    Drive({"key", "Return"});
    EXPECT_TRUE(guest.WaitForStderr("welcome Bel", std::chrono::seconds(30))) << guest.Stderr();
    guest.DumpScreenUntil("guest_7_chat_received.bmp", [](const SXwdPicture&) { return true; });

    guest.End();
    EndOnDisplay();
}

} // namespace two_players
