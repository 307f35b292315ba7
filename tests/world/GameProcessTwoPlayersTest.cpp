// Two running games on one machine, each on a display of its own, played as two people
// would: both make a network character, the first hosts from the connect screen, the
// second types the host's address into its address book and joins, and a chat line
// typed on one shows on the other. From their base they then exchange an item: one
// offers, the other takes, and the item is seen gone from the one and come to the other.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "GameProcessFixture.h"
#include "core/ByteStream.h"
#include "game/SavedParty.h"
#include "net/GamePackets.h"
#include "net/GameServerLink.h"
#include "platform/Socket.h"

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
// character list, the looks page's top strip and the hero on it.
constexpr SArea kFirstRow{110, 250, 370, 274}, kMenuLines{180, 112, 310, 208}, kTopStrip{250, 10, 750, 90},
    kHeroView{300, 140, 500, 450};
// The base's faces of the players at the top right: the own rightmost, the other's left
// of it, under each where that player is and whether an exchange is offered.
constexpr SArea kOwnFace{746, 2, 798, 58}, kOtherFace{690, 2, 742, 58}, kOtherExchangeText{688, 90, 744, 105};

// The title of the connect screen's address box, "Address of the server", in the box
// title's colour, where the screen behind shows none of it.
constexpr SArea kAddressBoxTitle{300, 238, 500, 262};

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
                                const std::function<bool(const SScreenPicture&)>& shows) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            player.Drive({"mousemove", x, y, "click", "1"});
            if (shows(player.DumpScreenUntil(shot.c_str(), shows))) return true;
        }
        return false;
    };
    player.DumpScreenUntil((prefix + "_0_main_menu.bmp").c_str(), [](const SScreenPicture& p) {
        return CountPixels(p, {0, 0, 800, 480}, [](uint32_t rgb) { return rgb != 0; }) > 1000;
    });
    ASSERT_TRUE(
        clickUntil("400", "450", prefix + "_1_character_list.bmp",
                   [](const SScreenPicture& p) { return CountPixels(p, kMenuLines, IsListTextPixel) > 100; }))
        << name << ": the character list";
    // New: the looks page, framed by the slot screen's brown strips, takes the typed name.
    // Its hero stands dressed in its composed skin, not as a white stand-in.
    const auto looksShown = [](const SScreenPicture& p) {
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
    player.DumpScreenUntil((prefix + "_3_character_made.bmp").c_str(), [](const SScreenPicture& p) {
        return CountPixels(p, kFirstRow, IsListTextPixel) > 20 &&
               CountPixels(p, kMenuLines, IsListTextPixel) > 100;
    });
    player.Drive({"key", "Return"});
    // The connect screen covers the list (its rows lie elsewhere).
    const SScreenPicture connect =
        player.DumpScreenUntil((prefix + "_4_connect_screen.bmp").c_str(), [](const SScreenPicture& p) {
            return CountPixels(p, kFirstRow, IsListTextPixel) < 5;
        });
    EXPECT_LT(CountPixels(connect, kFirstRow, IsListTextPixel), 5u) << name << ": the connect screen";
}

// White text with its shadow, as the base and the exchange screen write it.
bool IsWhiteTextPixel(uint32_t rgb) {
    return Channel(rgb, 16) > 200 && Channel(rgb, 8) > 200 && Channel(rgb, 0) > 200;
}

// The zone as the base shows it: ground or water.
bool IsWorldPixel(uint32_t rgb) {
    return IsGround(rgb) || IsWater(rgb);
}

// An item in a cell of the exchange screen: the sample items' dark box (about (51, 51, 34))
// around the item's picture, where an empty cell shows the strip's brown.
bool IsItemBoxPixel(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > 35 && r < 65 && g > 35 && g < 65 && b > 20 && b < 50 && r - b > 8;
}

// The exchange screen's pale texts: the other player's state, the counts of stacks.
bool IsPaleTextPixel(uint32_t rgb) {
    return std::abs(Channel(rgb, 16) - 0xE7) <= 16 && std::abs(Channel(rgb, 8) - 0xD7) <= 16 &&
           std::abs(Channel(rgb, 0) - 0xA5) <= 16;
}

constexpr SArea kScreen{0, 0, 800, 600};
constexpr size_t kScreenSize = 800 * 600;
// The exchange screen: the other player's state, the first cell of the own offer and of
// the other player's offer, the count of the stack in the first cell of the party's
// strip, the accept button; the strip's cells lie along the bottom, 100 pixels a cell
// from x 50.
constexpr SArea kOtherStateText{0, 148, 200, 172}, kOwnOfferCell{220, 320, 280, 380},
    kOtherOfferCell{220, 120, 280, 180}, kFirstCellCount{100, 512, 150, 540};
constexpr int32_t kAcceptX = 32, kAcceptY = 470, kStripCells = 7;

SArea PartyCell(int32_t index) {
    return {60 + 100 * index, 510, 140 + 100 * index, 590};
}

// The sample spell's picture inside the box: its stone, its rim and its yellow emblem.
bool IsSpellPicturePixel(uint32_t rgb) {
    const auto near = [rgb](int32_t r, int32_t g, int32_t b, int32_t tolerance) {
        return std::abs(Channel(rgb, 16) - r) <= tolerance && std::abs(Channel(rgb, 8) - g) <= tolerance &&
               std::abs(Channel(rgb, 0) - b) <= tolerance;
    };
    return near(115, 90, 57, 8) || near(49, 33, 24, 8) || near(231, 231, 99, 16);
}

bool HoldsItem(const SScreenPicture& p, const SArea& cell) {
    return CountPixels(p, cell,
                       [](uint32_t rgb) { return IsItemBoxPixel(rgb) || IsSpellPicturePixel(rgb); }) > 1500;
}

// How many cells of the party's strip hold an item.
int32_t PartyItems(const SScreenPicture& p) {
    int32_t count = 0;
    for (int32_t cell = 0; cell < kStripCells; ++cell) count += HoldsItem(p, PartyCell(cell)) ? 1 : 0;
    return count;
}

bool ExchangeShown(const SScreenPicture& p) {
    return CountPixels(p, kScreen, IsWorldPixel) < kScreenSize / 20;
}

bool BaseShown(const SScreenPicture& p) {
    return CountPixels(p, kScreen, IsWorldPixel) > kScreenSize / 3 &&
           CountPixels(p, kOwnFace, IsFacePixel) > 40;
}

std::string Centre(int32_t low, int32_t high) {
    return std::to_string((low + high) / 2);
}

// One player offers an exchange by clicking the other's face in the base; the other
// sees it offered under the first one's face and in its message log, and clicks that
// face back, which opens the exchange screen on both. The dumps are kept under the
// prefixes and the step's name.
template <class First, class Second>
void OpenExchange(First& first, Second& second, const std::string& firstName, const std::string& firstPrefix,
                  const std::string& secondPrefix, const std::string& step, SScreenPicture& firstScreen,
                  SScreenPicture& secondScreen) {
    const std::string faceX = Centre(kOtherFace.left, kOtherFace.right);
    const std::string faceY = Centre(kOtherFace.top, kOtherFace.bottom);
    const auto offered = [](const SScreenPicture& p) {
        return CountPixels(p, kOtherExchangeText, IsWhiteTextPixel) > 10;
    };
    first.Drive({"mousemove", faceX, faceY, "click", "1"});
    const SScreenPicture weOffer =
        first.DumpScreenUntil((firstPrefix + "_" + step + "_offered.bmp").c_str(), offered);
    EXPECT_TRUE(offered(weOffer)) << "\"we offer\" under the other's face";
    const SScreenPicture theyOffer =
        second.DumpScreenUntil((secondPrefix + "_" + step + "_offered.bmp").c_str(), offered);
    ASSERT_TRUE(offered(theyOffer)) << "\"they offer\" under " << firstName << "'s face";
    EXPECT_TRUE(second.WaitForStderr("Log line: " + firstName + " offers an exchange."))
        << "the offer in the message log";

    second.Drive({"mousemove", faceX, faceY, "click", "1"});
    firstScreen = first.DumpScreenUntil((firstPrefix + "_" + step + "_exchange.bmp").c_str(), ExchangeShown);
    ASSERT_TRUE(ExchangeShown(firstScreen)) << "the exchange screen of " << firstPrefix;
    secondScreen =
        second.DumpScreenUntil((secondPrefix + "_" + step + "_exchange.bmp").c_str(), ExchangeShown);
    ASSERT_TRUE(ExchangeShown(secondScreen)) << "the exchange screen of " << secondPrefix;
}

// An exchange of the host's one item, driven as the two players would from the base:
// the exchange opens, the host clicks the item in its party's strip into its offer,
// which the guest sees offered, both accept and both are back in the base. Opened once
// more, the exchange screens show the item gone from the host's strip and with the
// guest's own; both leave it with Escape.
template <class Host, class Guest> void ExchangeOneItem(Host& host, Guest& guest) {
    SScreenPicture hostScreen, guestScreen;
    OpenExchange(host, guest, "Arn", "host", "guest", "8", hostScreen, guestScreen);
    if (::testing::Test::HasFatalFailure()) return;
    // A new network character keeps the spell it cannot cast yet in the party's bag.
    const int32_t hostItems = PartyItems(hostScreen), guestItems = PartyItems(guestScreen);
    ASSERT_EQ(hostItems, 1) << "the host's item in its strip";
    ASSERT_GE(guestItems, 1) << "the guest's own item in its strip";

    host.Drive({"mousemove", Centre(PartyCell(0).left, PartyCell(0).right),
                Centre(PartyCell(0).top, PartyCell(0).bottom), "click", "1"});
    const SScreenPicture hostOffers =
        host.DumpScreenUntil("host_9_item_offered.bmp", [](const SScreenPicture& p) {
            return HoldsItem(p, kOwnOfferCell) && PartyItems(p) == 0;
        });
    EXPECT_TRUE(HoldsItem(hostOffers, kOwnOfferCell)) << "the item in the host's offer";
    EXPECT_EQ(PartyItems(hostOffers), 0) << "the item left the host's strip for the offer";
    const SScreenPicture guestSees = guest.DumpScreenUntil(
        "guest_9_item_offered.bmp", [](const SScreenPicture& p) { return HoldsItem(p, kOtherOfferCell); });
    ASSERT_TRUE(HoldsItem(guestSees, kOtherOfferCell)) << "the host's item offered to the guest";
    EXPECT_FALSE(HoldsItem(guestSees, kOwnOfferCell)) << "the guest offers nothing";

    // The host accepts; the guest sees its state text change, and accepts too.
    const size_t notYet = CountPixels(guestSees, kOtherStateText, IsPaleTextPixel);
    EXPECT_GT(notYet, 20u) << "the host's state shown to the guest";
    host.Drive({"mousemove", std::to_string(kAcceptX), std::to_string(kAcceptY), "click", "1"});
    const auto hostAccepted = [notYet](const SScreenPicture& p) {
        const size_t now = CountPixels(p, kOtherStateText, IsPaleTextPixel);
        return now > 20 && now < notYet * 2 / 3;
    };
    const SScreenPicture guestSeesAccepted =
        guest.DumpScreenUntil("guest_10_host_accepted.bmp", hostAccepted);
    EXPECT_TRUE(hostAccepted(guestSeesAccepted)) << "the host's acceptance shown to the guest";
    guest.Drive({"mousemove", std::to_string(kAcceptX), std::to_string(kAcceptY), "click", "1"});
    const SScreenPicture hostBack = host.DumpScreenUntil("host_11_exchanged.bmp", BaseShown);
    ASSERT_TRUE(BaseShown(hostBack)) << "the host back in the base once both accepted";
    const SScreenPicture guestBack = guest.DumpScreenUntil("guest_11_exchanged.bmp", BaseShown);
    ASSERT_TRUE(BaseShown(guestBack)) << "the guest back in the base once both accepted";

    // The guest opens the next exchange: the item is the guest's now.
    const SScreenPicture guestBefore = guestScreen;
    OpenExchange(guest, host, "Bel", "guest", "host", "12", guestScreen, hostScreen);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(PartyItems(hostScreen), 0) << "the item left the host";
    EXPECT_FALSE(HoldsItem(hostScreen, kOwnOfferCell)) << "nothing left in the host's offer";
    // Both heroes' item is the same spell: the host's joins the guest's in its cell, whose
    // stack now shows a count.
    EXPECT_EQ(PartyItems(guestScreen), guestItems) << "the guest's strip";
    EXPECT_EQ(CountPixels(guestBefore, kFirstCellCount, IsPaleTextPixel), 0u) << "one item, no count";
    EXPECT_GT(CountPixels(guestScreen, kFirstCellCount, IsPaleTextPixel), 8u)
        << "the item arrived at the guest";

    guest.Drive({"key", "Escape"});
    EXPECT_TRUE(BaseShown(guest.DumpScreenUntil("guest_13_left.bmp", BaseShown)))
        << "the guest left the exchange";
    EXPECT_TRUE(BaseShown(host.DumpScreenUntil("host_13_left.bmp", BaseShown)))
        << "the host's exchange ended with the guest's leaving";
}

// The guest: the address book takes the host's address typed in, which shows as a row
// in the book's colour; it is chosen and joined, and the guest enters the base map.
template <class Guest> void JoinByTypedAddress(Guest& guest) {
    const size_t offset = guest.Stderr().size();
    guest.Drive({"mousemove", "555", "477", "click", "1"});
    // The keys are typed once the address box shows: the ones before it went nowhere, and
    // a loaded machine made "127.0.0.1" of them "7.0.0.1".
    const auto boxShown = [](const SScreenPicture& p) {
        return CountPixels(p, kAddressBoxTitle, IsBoxTitle) > 100u;
    };
    ASSERT_TRUE(boxShown(guest.DumpScreenUntil("guest_4_address_box.bmp", boxShown))) << guest.Stderr();
    guest.Drive({"type", "127.0.0.1:" + std::to_string(kGamePort)});
    guest.Drive({"key", "Return"});
    int32_t bookRow = -1;
    guest.DumpScreenUntil("guest_5_address_added.bmp", [&](const SScreenPicture& p) {
        for (int32_t row = 1; row <= 3; ++row)
            if (CountPixels(p, ServerRow(row), IsBookTextPixel) > 50) bookRow = row;
        return bookRow > 0;
    });
    ASSERT_GT(bookRow, 0) << "the typed address in the server list";
    const SArea row = ServerRow(bookRow);
    guest.Drive({"mousemove", "200", std::to_string((row.top + row.bottom) / 2), "click", "1"});
    guest.Drive({"key", "Return"});
    ASSERT_TRUE(guest.WaitForStderr("Entered the zone bz1mpg", kStartLimit, offset)) << guest.Stderr();
}

// How often the game entered its main menu zone, as its standard error tells.
size_t MainMenuEntries(const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find("(world mode 2)"); at != std::string::npos;
         at = text.find("(world mode 2)", at + 1))
        ++count;
    return count;
}

// The escape menu's exit (its fourth stone) and the quit box's OK: the player leaves the
// network game for the main menu. A busy game may take the click or the key before the
// menu or the box is ready for it: while the game stays, the menu's exit and OK are given
// again (over the box, whose buttons lie elsewhere, the click changes nothing).
template <class Player> void LeaveThroughEscapeMenu(Player& player, const std::string& prefix) {
    const size_t menus = MainMenuEntries(player.Stderr());
    const auto left = [&] { return MainMenuEntries(player.Stderr()) > menus; };
    player.Drive({"key", "Escape"});
    player.DumpScreenUntil((prefix + "_escape_menu.bmp").c_str(), gameprocess::EscapeMenuShown);
    for (int attempt = 0; attempt < 3 && !left(); ++attempt) {
        player.Drive({"mousemove", "400", "370", "click", "1"});
        player.Drive({"key", "Return"});
        WaitUntil(left, 20);
    }
    ASSERT_TRUE(left()) << prefix << ": back on the main menu\n" << player.Stderr();
}

// A character file as the character list reads it: the hero's name and how many items
// the party holds, in its bag and in the hero's hands; nothing when it does not read.
struct SKeptCharacter {
    std::string hero;
    size_t items = 0;
};
std::optional<SKeptCharacter> ReadCharacter(const std::filesystem::path& data) {
    CSavedParty saved;
    saved.fileName = "1.mp";
    if (!saved.LoadFromFile((data / "mp").string() + "/") || saved.party.GetHeroCount() != 1)
        return std::nullopt;
    SKeptCharacter kept{saved.party.GetHero(0).heroName, saved.party.GetItemCount()};
    for (const CHeroRecord::CItemList& list : saved.party.GetHero(0).lists) kept.items += list.size();
    return kept;
}

// The main menu's character list, once it shows the character made before in its first
// row; the dump is kept under the name. A click the menu did not take (the game busy on a
// loaded machine, or still coming back to its menu) is given again.
template <class Player> bool OpenCharacterList(Player& player, const std::string& name) {
    const auto listed = [](const SScreenPicture& p) {
        return CountPixels(p, kMenuLines, IsListTextPixel) > 100 &&
               CountPixels(p, kFirstRow, IsListTextPixel) > 20;
    };
    for (int attempt = 0; attempt < 4; ++attempt) {
        player.Drive({"mousemove", "400", "450", "click", "1"});
        if (listed(player.DumpScreenUntil(name.c_str(), listed, 30))) return true;
    }
    return false;
}

// At its next start the player finds its character in the list, whole: the same hero
// with the items it had before it left.
template <class Player>
void ExpectCharacterKept(Player& player, const std::filesystem::path& data, const SKeptCharacter& before,
                         const std::string& prefix) {
    const std::optional<SKeptCharacter> after = ReadCharacter(data);
    ASSERT_TRUE(after) << prefix << ": the character file reads, with one hero";
    EXPECT_EQ(after->hero, before.hero) << prefix;
    EXPECT_EQ(after->items, before.items) << prefix << ": the items kept";
    player.DumpScreenUntil((prefix + "_restarted.bmp").c_str(), [](const SScreenPicture& p) {
        return CountPixels(p, {0, 0, 800, 480}, [](uint32_t rgb) { return rgb != 0; }) > 1000;
    });
    EXPECT_TRUE(OpenCharacterList(player, prefix + "_character_listed.bmp"))
        << prefix << ": the character in the list";
    EXPECT_EQ(player.Stderr().find("not listed"), std::string::npos) << player.Stderr();
    // Closing the list writes it back: the character stays.
    player.Drive({"key", "Escape"});
    player.DumpScreenUntil((prefix + "_list_closed.bmp").c_str(), [](const SScreenPicture& p) {
        return CountPixels(p, kMenuLines, IsListTextPixel) < 20;
    });
    const std::optional<SKeptCharacter> closed = ReadCharacter(data);
    ASSERT_TRUE(closed) << prefix << ": the character file after the list closed";
    EXPECT_EQ(closed->items, before.items) << prefix;
}

// The connect screen: it covers the character list, whose rows lie elsewhere.
bool ConnectScreenShown(const SScreenPicture& p) {
    return CountPixels(p, kFirstRow, IsListTextPixel) < 5;
}

// From the main menu to the connect screen with the character made before: Return on the
// character list takes the character in it. The dumps are kept under the prefix.
template <class Player> void ConnectWithCharacter(Player& player, const std::string& prefix) {
    // The main menu shows its version text once it is back.
    constexpr platform::SRect kVersion = CMainMenuScreen::kVersionRect;
    const auto menu = [&](const SScreenPicture& p) {
        return CountPixels(p, {kVersion.left, kVersion.top, kVersion.right, kVersion.bottom},
                           IsVersionTextPixel) >= 50;
    };
    ASSERT_TRUE(menu(player.DumpScreenUntil((prefix + "_main_menu.bmp").c_str(), menu)))
        << prefix << ": the main menu";
    ASSERT_TRUE(OpenCharacterList(player, prefix + "_character_list.bmp"))
        << prefix << ": the character list";
    player.Drive({"key", "Return"});
    EXPECT_TRUE(ConnectScreenShown(
        player.DumpScreenUntil((prefix + "_connect_screen.bmp").c_str(), ConnectScreenShown)))
        << prefix << ": the connect screen";
}

// Two games side by side, the host's and the guest's, each on a display of its own, in a
// network of their own. The pair starts once and the tests share it: each brings the
// games from where the last test left them to where it starts (both characters made, the
// host hosting, the guest on its connect screen or joined) and tells where it leaves them.
// After a test that failed or did not tell, the games end and the next test starts a new
// pair.
class GameProcessTwoPlayersTest : public ::testing::Test {
protected:
    // Where a game of the pair stands.
    enum class EAt { Nowhere, MainMenu, ConnectScreen, Base };
    struct SPair {
        // First made, last gone: every child of the games joins it.
        CNetworkNamespace network;
        CGameOnDisplay host, guest;
        EAt hostAt = EAt::Nowhere, guestAt = EAt::Nowhere;
    };
    static std::unique_ptr<SPair>& Pair() {
        static std::unique_ptr<SPair> pair;
        return pair;
    }
    static void SetUpTestSuite() { Pair() = std::make_unique<SPair>(); }
    static void TearDownTestSuite() {
        EndPair();
        Pair().reset();
    }
    // Both games end at once, cleanly.
    static void EndPair() {
        Pair()->host.Stop();
        Pair()->guest.Stop();
        Pair()->host.End();
        Pair()->guest.End();
    }

    void SetUp() override {
        if (!std::filesystem::exists(m_game) || !std::filesystem::exists(m_tool))
            GTEST_SKIP() << "the game and the sample data tool are not built";
        host.Mark();
        guest.Mark();
    }
    void TearDown() override {
        host.ExpectNoSanitizerReportYet();
        guest.ExpectNoSanitizerReportYet();
        host.KeepScreensOfFailure("_host");
        guest.KeepScreensOfFailure("_guest");
        if (m_left && !HasFailure()) {
            Pair()->hostAt = m_left->first;
            Pair()->guestAt = m_left->second;
            return;
        }
        EndPair();
        Pair().reset();
        Pair() = std::make_unique<SPair>();
    }

    // The end of a test that passed: where it leaves the host's and the guest's game.
    void LeaveAt(EAt hostAt, EAt guestAt) { m_left = {hostAt, guestAt}; }

    // The host hosting alone in its base and the guest on its connect screen, with their
    // characters "Arn" and "Bel"; false (with the test skipped or failed) otherwise. A new
    // pair starts both games at once and both make their characters at once; a guest in the
    // host's game leaves it through the escape menu, and a game on its main menu goes to its
    // connect screen.
    // With newBase, the host's hero stands where hosting put it: a host that played in its
    // base before goes back to its main menu and hosts again.
    bool HostAlone(bool newBase = false) {
        SPair& pair = *Pair();
        if (pair.hostAt == EAt::Nowhere) {
            if (!PortIsFree(kGamePort)) {
                [] { GTEST_SKIP() << "the game port is held by another program"; }();
                return false;
            }
            if (!host.Launch(m_game, m_tool) || !guest.Launch(m_game, m_tool) || !host.WaitUntilOpened() ||
                !guest.WaitUntilOpened())
                return false;
            std::thread guestMakes([this] { MakeCharacterAndConnect(guest, guest.Data(), "Bel", "guest"); });
            MakeCharacterAndConnect(host, host.Data(), "Arn", "host");
            guestMakes.join();
            if (HasFatalFailure()) return false;
            pair.hostAt = pair.guestAt = EAt::ConnectScreen;
        }
        if (pair.guestAt == EAt::Base) {
            LeaveThroughEscapeMenu(guest, "guest_leaves");
            if (HasFatalFailure()) return false;
            EXPECT_TRUE(host.WaitForStderr("Bel left the game.")) << host.Stderr();
            pair.guestAt = EAt::MainMenu;
        }
        if (newBase && pair.hostAt == EAt::Base && !m_hosted) {
            LeaveThroughEscapeMenu(host, "host_leaves");
            if (HasFatalFailure()) return false;
            pair.hostAt = EAt::MainMenu;
        }
        for (auto [player, at, prefix] : {std::tuple{&host, &pair.hostAt, "host_again"},
                                          std::tuple{&guest, &pair.guestAt, "guest_again"}}) {
            if (*at != EAt::MainMenu) continue;
            ConnectWithCharacter(*player, prefix);
            if (HasFatalFailure()) return false;
            *at = EAt::ConnectScreen;
        }
        return pair.hostAt == EAt::Base || Host();
    }

    // The host: Return on the new-server row hosts, and its game starts on the base map.
    bool Host() {
        const size_t offset = host.Stderr().size();
        host.Drive({"key", "Return"});
        const bool hosted = host.WaitForStderr("Entered the zone bz1mpg", kStartLimit, offset);
        EXPECT_TRUE(hosted) << host.Stderr();
        if (hosted) Pair()->hostAt = EAt::Base;
        m_hosted = hosted;
        return hosted;
    }

    // The guest joined in the host's base: when it is not, the host hosts alone and the
    // guest joins by its typed address.
    bool GuestJoined() {
        if (Pair()->guestAt == EAt::Base) return true;
        if (!HostAlone()) return false;
        JoinByTypedAddress(guest);
        if (HasFatalFailure()) return false;
        Pair()->guestAt = EAt::Base;
        return true;
    }

    // The guest leaves through the escape menu, which the host tells, and finds its character
    // whole at its next start; the host plays on. The dumps are kept under the prefixes of
    // the leaving and of the next start.
    void GuestLeavesAndFindsItsCharacter(const std::string& leaving, const std::string& restarted) {
        const std::optional<SKeptCharacter> before = ReadCharacter(guest.Data());
        ASSERT_TRUE(before) << "the guest's character while it plays";
        LeaveThroughEscapeMenu(guest, leaving);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(host.WaitForStderr("Bel left the game.")) << host.Stderr();
        guest.End();
        ASSERT_TRUE(guest.Restart(m_game));
        ExpectCharacterKept(guest, guest.Data(), *before, restarted);
    }

    const std::filesystem::path m_game = BuildProgram("zembrith");
    const std::filesystem::path m_tool = BuildProgram("make_sample_data");
    CGameOnDisplay& host = Pair()->host;
    CGameOnDisplay& guest = Pair()->guest;
    std::optional<std::pair<EAt, EAt>> m_left;
    // The host hosted in this test.
    bool m_hosted = false;
};

// The host's and the guest's game joined in the base, each seeing the other's face.
template <class Host, class Guest> void JoinAndMeet(Host& host, Guest& guest, const std::string& prefix) {
    JoinByTypedAddress(guest);
    if (::testing::Test::HasFatalFailure()) return;
    const auto twoFaces = [](const SScreenPicture& p) {
        return CountPixels(p, kOtherFace, IsFacePixel) > 40;
    };
    ASSERT_TRUE(twoFaces(host.DumpScreenUntil(("host_" + prefix + "_guest_joined.bmp").c_str(), twoFaces)))
        << "the guest's face on the host";
    ASSERT_TRUE(twoFaces(guest.DumpScreenUntil(("guest_" + prefix + "_joined.bmp").c_str(), twoFaces)))
        << "the host's face on the guest";
}

// The round zone's map as a game's "-debug" output tells that its own world is led onto it
// (the sample's quest set puts the round on the map base "zone2").
constexpr std::string_view kOnRoundMap = "The client world is on the map zone2.mpr";

// The zone screen of a game zone: the heroes' portraits at the bottom, where the base
// shows the world.
constexpr SArea kPortraits{360, 510, 440, 580};
bool ZoneScreenShown(const SScreenPicture& p) {
    return CountPixels(p, kPortraits, IsFacePixel) > 500;
}

// The base's elder, north of where the players stand, the first line of his topics and the
// briefing's text box.
constexpr int32_t kElderX = 400, kElderY = 222;
constexpr int32_t kFirstTopicX = 300, kFirstTopicY = 452;
constexpr SArea kFirstTopicLine{212, 440, 570, 464}, kBriefingText{165, 426, 635, 500};

// The orange of a phrase's speaker line.
bool IsSpeakerPixel(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > 220 && g > 130 && g < 210 && b < 100;
}
// The sparks that mark a zone's exit on the ground: red, or pale gold where the way leads
// somewhere new.
bool IsExitMarkerPixel(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return (r > 150 && r > g + 70 && r > b + 70) || (r > 130 && r >= g + 10 && b > 60 && r > b + 40);
}

// Where the ground shows: in the base below the players' log lines and faces, in a game
// zone between the zone screen's panels, texts and portraits, whose colours could pass for
// sparks.
constexpr SArea kBaseGround{0, 100, 800, 600}, kZoneGround{200, 170, 600, 440};

// The player clicks the exit's marker once it shows on the ground: the middle of its near
// right quarter, clear of heroes standing in the exit's middle. The dump is kept under the
// name.
template <class Player> void ClickExit(Player& player, const char* name, const SArea& ground) {
    const auto marked = [&ground](const SScreenPicture& p) {
        return CountPixels(p, ground, IsExitMarkerPixel) > 30;
    };
    const SScreenPicture screen = player.DumpScreenUntil(name, marked);
    ASSERT_TRUE(marked(screen)) << name << ": the exit's marker";
    // The middle of the marker's sparks right of and below the point.
    const auto middle = [&](std::pair<int64_t, int64_t> from) {
        int64_t x = 0, y = 0, count = 0;
        for (int64_t row = std::max<int64_t>(from.second, ground.top); row < ground.bottom; ++row)
            for (int64_t column = std::max<int64_t>(from.first, ground.left); column < ground.right; ++column)
                if (IsExitMarkerPixel(screen.pixels[static_cast<size_t>(row * screen.width + column)])) {
                    x += column;
                    y += row;
                    ++count;
                }
        return std::pair<int64_t, int64_t>{x / std::max<int64_t>(count, 1), y / std::max<int64_t>(count, 1)};
    };
    const auto [x, y] = middle(middle({0, 0}));
    player.Drive({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

// The host takes the round's quest from the elder in the base: his topic plays its briefing,
// which Escape skips. Taking it opens the base's exit: the host walks into it and sets out
// for the round's zone, calling the guest along, and both games are led onto the zone's
// map and show its zone screen.
template <class Host, class Guest> void TravelIntoTheRound(Host& host, Guest& guest) {
    // A busy machine may take the click before the base is ready for it: it is made again
    // while the topics do not show.
    const auto topics = [](const SScreenPicture& p) {
        return CountPixels(p, kFirstTopicLine, IsPaleTextPixel) > 30;
    };
    bool talking = false;
    for (int attempt = 0; attempt < 3 && !talking; ++attempt) {
        host.Drive({"mousemove", std::to_string(kElderX), std::to_string(kElderY), "click", "1"});
        talking = topics(host.DumpScreenUntil("host_20_elder_topics.bmp", topics));
    }
    ASSERT_TRUE(talking) << "the elder's topics\n" << host.Stderr();
    host.Drive({"mousemove", std::to_string(kFirstTopicX), std::to_string(kFirstTopicY), "click", "1"});
    const auto phrase = [](const SScreenPicture& p) {
        return CountPixels(p, kBriefingText, IsSpeakerPixel) >= 30;
    };
    ASSERT_TRUE(phrase(host.DumpScreenUntil("host_21_briefing.bmp", phrase))) << "the elder's briefing";
    // Escape skips to the end of a playing briefing and closes a finished one; the phrase's
    // time may have run out already, so a second Escape is given only while the text stays.
    const auto closed = [&phrase](const SScreenPicture& p) { return !phrase(p); };
    host.Drive({"key", "Escape"});
    if (!closed(host.DumpScreenUntil("host_21_briefing_closed.bmp", closed))) host.Drive({"key", "Escape"});
    // The walk into the exit is ordered again while the host does not set out.
    const auto hostInRound = [&] { return host.Stderr().find(kOnRoundMap) != std::string::npos; };
    for (int attempt = 0; attempt < 3 && !hostInRound(); ++attempt) {
        ClickExit(host, "host_21_base_exit.bmp", kBaseGround);
        if (::testing::Test::HasFatalFailure()) return;
        WaitUntil(hostInRound, 30);
    }
    ASSERT_TRUE(hostInRound()) << "the host in the round's zone\n" << host.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return guest.Stderr().find(kOnRoundMap) != std::string::npos; }))
        << "the guest called along\n"
        << guest.Stderr();
    EXPECT_TRUE(ZoneScreenShown(host.DumpScreenUntil("host_22_round_zone.bmp", ZoneScreenShown)))
        << "the host's zone screen";
    EXPECT_TRUE(ZoneScreenShown(guest.DumpScreenUntil("guest_22_round_zone.bmp", ZoneScreenShown)))
        << "the guest's zone screen";
}

// The base's map as a game's "-debug" output tells that its own world is led onto it.
constexpr std::string_view kOnBaseMap = "The client world is on the map bz1mpg.mpr";

// Whether the game's standard error tells that its world came back onto the base's map
// after it was on the round's.
bool BackOnTheBaseMap(const std::string& text) {
    const size_t round = text.find(kOnRoundMap);
    return round != std::string::npos && text.find(kOnBaseMap, round) != std::string::npos;
}

// The player leaves the round: it clicks the round zone's exit, where it stands, and
// confirms the box that asks whether to set out; its game is led back onto the base's map
// and shows the base. The dumps are kept under the prefix.
template <class Player> void LeaveTheRound(Player& player, const std::string& prefix) {
    bool asked = false;
    for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
        ClickExit(player, (prefix + "_round_exit.bmp").c_str(), kZoneGround);
        if (::testing::Test::HasFatalFailure()) return;
        // The box asking whether to set out greys the scene behind it.
        asked = EscapeMenuShown(
            player.DumpScreenUntil((prefix + "_leave_zone_box.bmp").c_str(), EscapeMenuShown));
    }
    ASSERT_TRUE(asked) << prefix << ": the box asking to set out\n" << player.Stderr();
    player.Drive({"key", "Return"});
    ASSERT_TRUE(WaitUntil([&] { return BackOnTheBaseMap(player.Stderr()); }))
        << prefix << ": back in the base\n"
        << player.Stderr();
    EXPECT_TRUE(BaseShown(player.DumpScreenUntil((prefix + "_back_in_base.bmp").c_str(), BaseShown)))
        << prefix << ": the base";
}

// Both travel back to the base. The round stays open to the host while a guest plays in
// it (the host's world is the guest's), so the guest leaves first and the host, alone in
// the round then, after it. The guest's connection was never taken as lost.
template <class Host, class Guest> void TravelBackToTheBase(Host& host, Guest& guest) {
    LeaveTheRound(guest, "guest_23");
    if (::testing::Test::HasFatalFailure()) return;
    LeaveTheRound(host, "host_24");
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(guest.Stderr().find(" lost"), std::string::npos) << guest.Stderr();
}

// Host and guest travel together from the base into the round's zone and back; the guest
// then leaves through the escape menu and finds its character whole at its next start.
// The host's hero stands where hosting put it, below the elder: the test comes first.
TEST_F(GameProcessTwoPlayersTest, TwoPlayersTravelTogetherIntoTheRoundsZoneAndBack) {
    if (!HostAlone(/*newBase=*/true)) return;
    JoinAndMeet(host, guest, "travel_6");
    if (HasFatalFailure()) return;
    TravelIntoTheRound(host, guest);
    if (HasFatalFailure()) return;
    TravelBackToTheBase(host, guest);
    if (HasFatalFailure()) return;
    GuestLeavesAndFindsItsCharacter("guest_25", "guest_26");
    if (HasFatalFailure()) return;
    LeaveAt(EAt::Base, EAt::MainMenu);
}

// The exchange wants the characters as they were made: it comes before any other test
// that could change them.
TEST_F(GameProcessTwoPlayersTest, TwoPlayersHostJoinByTypedAddressChatAndExchange) {
    if (!HostAlone()) return;
    const SScreenPicture hosted = host.DumpScreenUntil("host_5_hosting.bmp", [](const SScreenPicture& p) {
        return CountPixels(p, {0, 200, 800, 500}, IsGround) > 1000 &&
               CountPixels(p, kOwnFace, IsFacePixel) > 40;
    });
    EXPECT_EQ(CountPixels(hosted, kOtherFace, IsFacePixel), 0u) << "the host's face alone";
    EXPECT_GT(CountPixels(hosted, kOwnFace, IsFacePixel), 40u) << "the host's face";

    JoinByTypedAddress(guest);
    if (HasFatalFailure()) return;
    EXPECT_NE(ReadFileBytes(guest.Data() / "config" / "addrbook.ini").size(), 0u);
    EXPECT_TRUE(host.WaitForStderr("Accepting client from 127.0.0.1")) << host.Stderr();
    EXPECT_NE(guest.Stderr().find("ADD client 127.0.0.1:" + std::to_string(kGamePort)), std::string::npos);

    // Each sees the other's face beside its own in the players' faces at the top right.
    const auto twoFaces = [](const SScreenPicture& p) {
        return CountPixels(p, kOtherFace, IsFacePixel) > 40;
    };
    const SScreenPicture hostSees = host.DumpScreenUntil("host_6_guest_joined.bmp", twoFaces);
    EXPECT_TRUE(twoFaces(hostSees)) << "the guest's face on the host";
    const SScreenPicture guestSees = guest.DumpScreenUntil("guest_6_joined.bmp", twoFaces);
    EXPECT_TRUE(twoFaces(guestSees)) << "the host's face on the guest";

    // A chat line each way: Return opens the chat line, Return sends it.
    guest.Drive({"key", "Return"});
    guest.Drive({"type", "hello from Bel"});
    guest.Drive({"key", "Return"});
    EXPECT_TRUE(host.WaitForStderr("hello from Bel", std::chrono::seconds(30))) << host.Stderr();
    host.DumpScreenUntil("host_7_chat_received.bmp", [](const SScreenPicture&) { return true; });
    host.Drive({"key", "Return"});
    host.Drive({"type", "welcome Bel"});
    host.Drive({"key", "Return"});
    EXPECT_TRUE(guest.WaitForStderr("welcome Bel", std::chrono::seconds(30))) << guest.Stderr();
    guest.DumpScreenUntil("guest_7_chat_received.bmp", [](const SScreenPicture&) { return true; });

    ExchangeOneItem(host, guest);
    if (HasFatalFailure()) return;

    GuestLeavesAndFindsItsCharacter("guest_14", "guest_15");
    if (HasFatalFailure()) return;
    LeaveAt(EAt::Base, EAt::MainMenu);
}

// A login of the game from a socket of the test's own, as a client sends it.
std::vector<uint8_t> ForgedLogin(uint32_t linkId) {
    std::vector<uint8_t> bytes{kLinkLogin};
    for (uint32_t value : {kGameLinkId, linkId, uint32_t(12500)})
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    bytes.resize(bytes.size() + CGameServerLink::kPasswordSize, 0);
    return bytes;
}

// An update datagram that reads whole and carries nothing: sequence 1, no stream bytes,
// no entries.
std::vector<uint8_t> EmptyUpdate() {
    return {kLinkUpdate, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// The host's answer to a get-info datagram: its players and their limit, as a server
// list shows them; nothing when no answer came. The question is asked again every second,
// as a server list does: a busy host's socket may have had no room for it.
std::optional<std::pair<int, int>> AskPlayerCount(CNetSocket& socket, const CNetAddress& host) {
    std::vector<uint8_t> answer;
    CNetAddress from;
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (attempt % 10 == 0)
            (void)socket.SendTo(
                host, std::vector<uint8_t>{kLinkGetInfo, 0, 0, 0, 0}); // an unanswered query is asked again
        if (socket.ReceiveFrom(from, answer) && !answer.empty() && answer[0] == kLinkInfo) {
            CByteCursor cursor;
            cursor.BeginRead(std::span<const uint8_t>(answer).subspan(1));
            GetCursorValue<float>(cursor);
            GetCursorValue<uint32_t>(cursor);
            CServerInfo info;
            info.Read(cursor);
            if (cursor.HasFailed()) return std::nullopt;
            return std::pair<int, int>{info.playerCount, info.playerLimit};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// Forged logins each followed by an update from the same address, and logins followed by
// 10,000 garbage datagrams, reach a hosted game before a real guest: they hold no place
// in it, the server list shows the host alone, and the guest joins at once.
TEST_F(GameProcessTwoPlayersTest, TwoPlayersForgedLoginsHoldNoPlace) {
    if (!HostAlone()) return;

    // The test's sockets on the games' loopback: a server list's and the forgers'.
    const CNetAddress hostAddress = CNetAddress::FromOctets(127, 0, 0, 1, kGamePort);
    CNetSocket asker;
    std::vector<std::unique_ptr<CNetSocket>> forgers;
    bool opened = true;
    Pair()->network.Run([&] {
        opened = asker.OpenAt(CNetAddress::FromOctets(127, 0, 0, 1, 0));
        for (int i = 0; i < 32 && opened; ++i) {
            forgers.push_back(std::make_unique<CNetSocket>());
            opened = forgers.back()->OpenAt(CNetAddress::FromOctets(127, 0, 0, 1, 0));
        }
    });
    ASSERT_TRUE(opened) << "loopback sockets for the test";
    const auto before = AskPlayerCount(asker, hostAddress);
    ASSERT_TRUE(before) << "the host answers a get-info";
    EXPECT_EQ(before->first, 1) << "the host alone";
    const int limit = before->second;

    // Twice the limit of login-and-update pairs, each from a port of its own on 127.0.0.1.
    ASSERT_LE(2 * limit, static_cast<int>(forgers.size()));
    forgers.resize(static_cast<size_t>(2 * limit));
    for (size_t i = 0; i < forgers.size(); ++i) {
        (void)forgers[i]->SendTo(hostAddress,
                                 ForgedLogin(0x4000u + uint32_t(i))); // a flood may fill the socket buffer
        (void)forgers[i]->SendTo(hostAddress, EmptyUpdate());
    }
    ASSERT_TRUE(host.WaitForStderr("Too many unfinished logins from 127.0.0.1")) << host.Stderr();
    const auto afterPairs = AskPlayerCount(asker, hostAddress);
    ASSERT_TRUE(afterPairs);
    RecordProperty("ghost players from forged pairs", afterPairs->first - 1);
    EXPECT_EQ(afterPairs->first, 1) << "forged pairs hold no place";

    // Garbage after logins: random datagrams of every kind from the logged-in addresses.
    uint32_t seed = 2024;
    for (int i = 0; i < 10000; ++i) {
        std::vector<uint8_t> junk(1 + i % 60);
        for (uint8_t& byte : junk) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(seed >> 16);
        }
        if (i % 1000 == 0)
            (void)forgers[0]->SendTo(
                hostAddress, ForgedLogin(0x5000u + uint32_t(i))); // a flood may fill the socket buffer
        (void)forgers[static_cast<size_t>(i) % forgers.size()]->SendTo(hostAddress, junk);
    }
    const auto afterGarbage = AskPlayerCount(asker, hostAddress);
    const std::string hostText = host.Stderr();
    ASSERT_TRUE(afterGarbage) << hostText.substr(hostText.size() > 4000 ? hostText.size() - 4000 : 0);
    RecordProperty("ghost players from 10,000 garbage datagrams", afterGarbage->first - 1);
    EXPECT_EQ(afterGarbage->first, 1) << "garbage holds no place";

    // The real guest joins at once, into a game the forgers never filled.
    const auto joinStart = std::chrono::steady_clock::now();
    JoinByTypedAddress(guest);
    if (HasFatalFailure()) return;
    Pair()->guestAt = EAt::Base;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - joinStart);
    RecordProperty("real guest's join, ms", static_cast<int>(waited.count()));
    EXPECT_EQ(guest.Stderr().find("the game is full"), std::string::npos) << guest.Stderr();
    const auto twoFaces = [](const SScreenPicture& p) {
        return CountPixels(p, kOtherFace, IsFacePixel) > 40;
    };
    EXPECT_TRUE(twoFaces(host.DumpScreenUntil("host_forged_guest_joined.bmp", twoFaces)))
        << "the guest's face";
    const auto withGuest = AskPlayerCount(asker, hostAddress);
    ASSERT_TRUE(withGuest);
    EXPECT_EQ(withGuest->first, 2) << "the host and its guest";
    LeaveAt(EAt::Base, EAt::Base);
}

// The host leaves its own game through the escape menu, which drops its guest: both find
// their characters whole at their next start. The pair ends here: the test comes last.
TEST_F(GameProcessTwoPlayersTest, TwoPlayersKeepTheirCharactersWhenTheHostLeaves) {
    if (!GuestJoined()) return;
    const auto twoFaces = [](const SScreenPicture& p) {
        return CountPixels(p, kOtherFace, IsFacePixel) > 40;
    };
    ASSERT_TRUE(twoFaces(host.DumpScreenUntil("host_left_6_guest_joined.bmp", twoFaces)))
        << "the guest's face";

    const std::optional<SKeptCharacter> hostBefore = ReadCharacter(host.Data());
    const std::optional<SKeptCharacter> guestBefore = ReadCharacter(guest.Data());
    ASSERT_TRUE(hostBefore && guestBefore) << "both characters while they play";
    LeaveThroughEscapeMenu(host, "host_left_7");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(guest.WaitForStderr("Connection to 127.0.0.1:" + std::to_string(kGamePort) + " lost"))
        << guest.Stderr();

    EndPair();
    ASSERT_TRUE(guest.Relaunch(m_game) && host.Relaunch(m_game));
    ASSERT_TRUE(guest.WaitUntilOpened() && host.WaitUntilOpened());
    ExpectCharacterKept(guest, guest.Data(), *guestBefore, "guest_dropped");
    ExpectCharacterKept(host, host.Data(), *hostBefore, "host_left");
    if (HasFatalFailure()) return;
    LeaveAt(EAt::MainMenu, EAt::MainMenu);
}

} // namespace two_players
