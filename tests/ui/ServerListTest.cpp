/*
 * Checks the connect screen's server list: how a client link's found servers become rows, and how
 * the rows are sorted, selected, scrolled, laid out as texts and drawn. Tests put servers on the
 * link, call Build or let Update reach its half second, and then read what the list made of them;
 * a change to a server shows after the next build. Row 0 is the new-server row, put in front after
 * sorting. The selection is kept by address, so it follows its server through sorts and rebuilds,
 * while the first visible row is kept in step with a scroll bar where one is set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "figures/I3DFigure.h"
#include "net/GameClientLink.h"
#include "net/GamePackets.h"
#include "support/InterfaceHarness.h"
#include "support/LinkNetwork.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceElement.h"
#include "ui/InterfaceSurface.h"
#include "ui/ScrollBar.h"
#include "ui/ServerList.h"

namespace {

const CNetAddress kListClient = CNetAddress::FromOctets(192, 168, 1, 20, 5000);

// Found servers differ in the last octet alone, so a test can name one by a small number and find
// it again by address after the rows have been sorted.
CNetAddress ServerAddress(uint8_t last) {
    return CNetAddress::FromOctets(80, 0, 0, last, 8888);
}

// Tests fill this by position, as in {"Bree", origin, 3}, so the order of the fields matters. The
// ping is in seconds, and the default of 0.05 stands for 50 milliseconds in a row.
struct SServer {
    std::string name;
    int origin = CNetServerInfo::kOriginLocal;
    uint8_t players = 1;
    int32_t ostrel = 0;
    float ping = 0.05f;
};

// The client link's found servers as the connect screen sees them, on the in-memory
// network (no broadcast addresses, so only the requests the list asks for travel).
class ServerListTest : public ::testing::Test {
protected:
    ServerListTest() : client(new CGameClientLink(network.CreateEndpoint(kListClient))) {
        client->GetSocket().SetBroadcastList({});
    }

    // A found server at 80.0.0.<last>:8888.
    CServerInfo* AddServer(uint8_t last, const SServer& server) {
        // The link keeps this object, and the returned pointer lets a test change the listed
        // server later. Such a change is not seen in the rows until the list is built again.
        auto* info = new CServerInfo;
        info->address = ServerAddress(last);
        info->serverName = server.name;
        info->questTitle = "Quest of " + server.name;
        info->playerCount = server.players;
        info->playerLimit = 6;
        info->mapGroup = server.ostrel;
        client->AddListedServer(info);
        // Origin and ping are written after the server has been listed, so the test's values stand
        // whatever listing does to these two fields.
        info->origin = server.origin;
        info->ping = server.ping;
        return info;
    }
    // Servers 80.0.0.1, .2, ... named "S1", "S2", ...
    void AddServers(int count) {
        for (int i = 1; i <= count; ++i) AddServer(static_cast<uint8_t>(i), {"S" + std::to_string(i)});
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const CServerListEntry& row : list.GetRows()) names.push_back(row.name);
        return names;
    }
    // Starts at row 1, since row 0 is no found server and has the zero address. The result holds
    // until the next sort or build, and -1 means the address is not listed.
    int32_t RowOf(const CNetAddress& address) const {
        const auto& rows = list.GetRows();
        for (size_t i = 1; i < rows.size(); ++i)
            if (rows[i].address == address) return static_cast<int32_t>(i);
        return -1;
    }

    // Declared first because the client's constructor takes its endpoint from the network; it is
    // also destroyed after the client.
    CLinkNetwork network;
    CCountedPtr<CGameClientLink> client;
    CServerList list;
};

// Each text names its own index, so an expected string such as "C3 Ostrel1" shows exactly which
// entries the list picked and joined.
SServerListTexts NumberedTexts() {
    SServerListTexts texts;
    for (size_t n = 0; n < texts.connection.size(); ++n) texts.connection[n] = "C" + std::to_string(n);
    for (size_t n = 0; n < texts.ostrelNames.size(); ++n) texts.ostrelNames[n] = "Ostrel" + std::to_string(n);
    return texts;
}

// The texts laid out in the band of list row position k.
std::vector<SServerListText> RowTexts(const std::vector<SServerListText>& texts, int32_t k) {
    // Position k counts from the first visible row, not from the start of the list: k = 1 is the
    // band with top 59, whichever row stands there. The limit on the right edge keeps to the
    // columns of the list itself.
    std::vector<SServerListText> row;
    for (const SServerListText& text : texts)
        if (text.rect.top == 35 + 24 * k && text.rect.right <= 265) row.push_back(text);
    return row;
}

} // namespace

TEST_F(ServerListTest, HeaderClicksToggleEachColumnBetweenItsTwoModes) {
    struct SCase {
        int32_t mode, zone, expected;
    };
    // Zone z from 6 to 9 owns the modes 2 * (z - 6) + 1 and the one after it. A click gives the
    // first of the two, unless that is the current mode, when it gives the second: zone 8 turns
    // mode 0 into 5, 5 into 6 and 6 back into 5.
    const SCase cases[] = {
        {0, 6, 1}, {1, 6, 2}, {2, 6, 1}, {2, 7, 3}, {3, 7, 4}, {4, 7, 3}, {0, 8, 5},
        {5, 8, 6}, {6, 8, 5}, {0, 9, 7}, {7, 9, 8}, {8, 9, 7}, {8, 6, 1}, {1, 9, 7},
    };
    for (const SCase& c : cases) {
        list.SetSortMode(c.mode);
        EXPECT_TRUE(list.OnHeaderZone(c.zone, client.Get())) << c.mode << " zone " << c.zone;
        EXPECT_EQ(list.GetSortMode(), c.expected) << c.mode << " zone " << c.zone;
    }
    // A zone that is no sort header is refused and must leave the mode alone; 5 and 10 lie just
    // outside the header zones.
    for (int32_t zone : {0, 5, 10, 14}) {
        list.SetSortMode(3);
        EXPECT_FALSE(list.OnHeaderZone(zone, client.Get())) << zone;
        EXPECT_EQ(list.GetSortMode(), 3) << zone;
    }
}

TEST_F(ServerListTest, HeaderClicksResortTheRowsBelowTheNewServerRow) {
    AddServer(1, {"Bree", CNetServerInfo::kOriginLocal, 3});
    AddServer(2, {"Arn", CNetServerInfo::kOriginBook, 5});
    AddServer(3, {"Cair", CNetServerInfo::kOriginListed, 1});
    list.Build(client.Get());
    EXPECT_EQ(Names(), (std::vector<std::string>{"??", "Bree", "Arn", "Cair"})) << "mode 0 orders by origin";

    list.OnHeaderZone(6, client.Get());
    EXPECT_EQ(Names(), (std::vector<std::string>{"??", "Arn", "Bree", "Cair"}));
    list.OnHeaderZone(6, client.Get());
    EXPECT_EQ(Names(), (std::vector<std::string>{"??", "Cair", "Bree", "Arn"}));
    // Sorting by players upwards, 1, 3, 5, happens to give the order the rows already had by name
    // downwards. The rows alone would not show that the click worked, so the mode is checked as
    // well.
    list.OnHeaderZone(7, client.Get());
    EXPECT_EQ(list.GetSortMode(), 3) << "another column starts ascending";
    EXPECT_EQ(Names(), (std::vector<std::string>{"??", "Cair", "Bree", "Arn"}));
    list.OnHeaderZone(7, client.Get());
    EXPECT_EQ(Names(), (std::vector<std::string>{"??", "Arn", "Bree", "Cair"}));
    // Row 0's ping 9999 would sort it last; it is put in front after the sort.
    list.SetSortMode(7);
    list.Build(client.Get());
    EXPECT_EQ(list.GetRows().front(), CServerListEntry::NewServerRow());
}

TEST(ServerListOrderTest, EachModeComparesItsFieldSignedAndInItsDirection) {
    CServerListEntry low;
    low.name = "Arn";
    // A signed comparison puts -1 below 2; compared as an unsigned byte it would be 255 and come
    // last. Every field of low lies below the same field of high, so one pair serves all nine
    // modes.
    low.players = -1;
    low.ostrelIndex = 0;
    low.ping = 12;
    low.origin = 0;
    CServerListEntry high;
    high.name = "arn"; // lower case bytes follow upper case ones
    high.players = 2;
    high.ostrelIndex = 3;
    high.ping = 400;
    high.origin = 2;
    CServerListEntry accented = high;
    accented.name = "\xC4rn"; // a code-page byte above 127 sorts after ASCII
    for (int32_t mode = 0; mode <= 8; ++mode) {
        // Mode 0 and the odd modes sort upwards, the even modes from 2 to 8 downwards.
        const bool ascending = mode == 0 || mode % 2 == 1;
        EXPECT_EQ(ServerListLess(low, high, mode), ascending) << "mode " << mode;
        EXPECT_EQ(ServerListLess(high, low, mode), !ascending) << "mode " << mode;
        // A row must not come before itself in either direction. A sort relies on this, and a
        // downward mode made by merely negating the upward result would break it.
        EXPECT_FALSE(ServerListLess(low, low, mode)) << "mode " << mode;
    }
    // Both names go on with the same letters, so the first byte decides: 0xC4 is 196 against 97
    // for 'a'. Taken as a signed character it would be -60 and sort first.
    EXPECT_TRUE(ServerListLess(high, accented, 1));
    EXPECT_TRUE(ServerListLess(accented, high, 2));
}

TEST(ServerListEntryTest, FoundServersBecomeRowsAsTheirFieldsSay) {
    struct SCase {
        const char* what;
        int32_t mapGroup;
        uint8_t players;
        float ping;
        int32_t ostrel, signedPlayers, milliseconds;
    };
    // The two rounding cases use binary fractions, so they land exactly on a half: 0.0625 s is
    // 62.5 ms and goes to the even 62, 0.1875 s is 187.5 ms and goes to the even 188. A player
    // count of 0xFE is 254 as a byte and -2 when signed.
    const SCase cases[] = {
        {"plain", 2, 3, 0.25f, 2, 3, 250},
        {"ostrel 7 counts as 0", 7, 3, 0.25f, 0, 3, 250},
        {"negative ostrel counts as 0", -1, 3, 0.25f, 0, 3, 250},
        {"ostrel 3 is the last real one", 3, 3, 0.25f, 3, 3, 250},
        {"ostrel 4 is the new-server row's only", 4, 3, 0.25f, 0, 3, 250},
        {"players are a signed byte", 0, 0xFE, 0.25f, 0, -2, 250},
        {"half milliseconds round to even, down", 0, 1, 0.0625f, 0, 1, 62},
        {"half milliseconds round to even, up", 0, 1, 0.1875f, 0, 1, 188},
        {"the unknown ping", 0, 1, CNetServerInfo::kUnknownPing, 0, 1, 9999},
    };
    for (const SCase& c : cases) {
        CServerInfo info;
        info.address = ServerAddress(9);
        info.serverName = "Keep";
        info.questTitle = "Find the key";
        info.mapGroup = c.mapGroup;
        info.playerCount = c.players;
        // The limit is read as a signed byte like the player count: 0x85 is 133, and 133 - 256
        // gives -123.
        info.playerLimit = 0x85;
        info.passwordFlag = 1;
        info.versionMismatch = 1;
        info.origin = CNetServerInfo::kOriginListed;
        info.ping = c.ping;
        const CServerListEntry row = CServerListEntry::FromServerInfo(info);
        EXPECT_EQ(row.ostrelIndex, c.ostrel) << c.what;
        EXPECT_EQ(row.players, c.signedPlayers) << c.what;
        EXPECT_EQ(row.ping, c.milliseconds) << c.what;
        EXPECT_EQ(row.playerLimit, -123) << c.what;
        EXPECT_EQ(row.name, "Keep");
        EXPECT_EQ(row.questText, "Find the key");
        EXPECT_EQ(row.address, ServerAddress(9));
        EXPECT_TRUE(row.password);
        EXPECT_TRUE(row.wrongProtocol);
        EXPECT_EQ(row.origin, CNetServerInfo::kOriginListed);
    }
    const CServerListEntry zero = CServerListEntry::NewServerRow();
    for (uint8_t byte : zero.address.bytes) EXPECT_EQ(byte, 0) << "row 0 has no family either";
    EXPECT_EQ(zero.ostrelIndex, 4);
    // The same value as a found server with an unknown ping gets, so sorting by ping could not
    // keep this row apart from such servers.
    EXPECT_EQ(zero.ping, 9999);
    EXPECT_EQ(zero.name, "??");
    EXPECT_EQ(zero.questText, "??");
}

TEST_F(ServerListTest, AnOstrelOutsideTheFourShowsAndSortsAsTheFirst) {
    AddServer(1, {"One", CNetServerInfo::kOriginLocal, 1, 1});
    AddServer(2, {"Seven", CNetServerInfo::kOriginLocal, 1, 7});
    AddServer(3, {"Two", CNetServerInfo::kOriginLocal, 1, 2});
    // Mode 6 sorts by ostrel downwards. The 7 has become 0 by then, so the order is 2, 1, 0 and
    // Seven comes last instead of first.
    list.SetSortMode(6);
    list.Build(client.Get());
    EXPECT_EQ(Names(), (std::vector<std::string>{"??", "Two", "One", "Seven"}));
    list.OnHeaderZone(8, client.Get());
    ASSERT_EQ(list.GetSortMode(), 5);
    EXPECT_EQ(Names(), (std::vector<std::string>{"??", "Seven", "One", "Two"}));

    // Row 1 is Seven after the upward sort, so the column and the information line below are both
    // read for the server whose 7 was out of range.
    ASSERT_TRUE(list.Select(1));
    const SServerListTexts texts = NumberedTexts();
    const std::vector<SServerListText> drawn = list.LayOut(texts, {});
    const std::vector<SServerListText> row = RowTexts(drawn, 1);
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[2].text, "Ostrel0");
    EXPECT_EQ(row[2].rect.left, 170);
    const std::vector<SServerListText> info = list.LayOutInformation(texts, {});
    ASSERT_GE(info.size(), 3u);
    EXPECT_EQ(info[2].text, "C3 Ostrel0");
}

TEST_F(ServerListTest, TheSelectedServerFollowsItsRowAndFallsBackToTheNewServerRowWhenGone) {
    AddServer(1, {"Cair"});
    AddServer(2, {"Arn"});
    AddServer(3, {"Bree"});
    list.Build(client.Get());
    EXPECT_EQ(list.GetSelected(), 0) << "a first build selects the new-server row";
    // All three servers have the same origin and compare equal in mode 0, so their order is not
    // fixed and the row has to be looked up by address.
    ASSERT_TRUE(list.Select(RowOf(ServerAddress(2))));
    EXPECT_EQ(list.GetSelectedAddress(), ServerAddress(2));

    list.OnHeaderZone(6, client.Get()); // name ascending: Arn moves to row 1
    EXPECT_EQ(list.GetSelected(), 1);
    list.OnHeaderZone(6, client.Get()); // descending: row 3
    EXPECT_EQ(list.GetSelected(), 3);
    ASSERT_NE(list.GetSelectedEntry(), nullptr);
    EXPECT_EQ(list.GetSelectedEntry()->name, "Arn");

    client->RemoveFromAddressBook(ServerAddress(2));
    // The removal reaches the list with this build. The selected address is searched for among the
    // new rows, and when it is missing both the row and the remembered address go back to those of
    // the new-server row.
    list.Build(client.Get());
    EXPECT_EQ(list.GetSelected(), 0);
    EXPECT_EQ(list.GetSelectedAddress(), CServerListEntry::ZeroAddress()) << "the gone address is forgotten";
    // It is forgotten for good: the same server coming back is not reselected.
    AddServer(2, {"Arn"});
    list.Build(client.Get());
    EXPECT_EQ(list.GetSelected(), 0);

    CServerList alone;
    alone.Build(nullptr);
    ASSERT_EQ(alone.GetRowCount(), 1);
    EXPECT_EQ(alone.GetSelected(), 0) << "with no server found only row 0 is listed, selected";
}

TEST_F(ServerListTest, EqualRowsMayTakeAnyOrderButStayTogether) {
    // Four servers each with 1, 2 and 3 players, mixed so that the order of adding is not already
    // sorted.
    const uint8_t players[] = {2, 1, 3, 1, 2, 3, 1, 2, 3, 2, 1, 3};
    std::map<int32_t, std::set<CNetAddress>> byPlayers;
    for (uint8_t i = 0; i < std::size(players); ++i) {
        const auto last = static_cast<uint8_t>(i + 1);
        AddServer(last, {"Same", CNetServerInfo::kOriginLocal, players[i]});
        byPlayers[players[i]].insert(ServerAddress(last));
    }
    for (int32_t mode : {3, 4}) {
        list.SetSortMode(mode);
        list.Build(client.Get());
        ASSERT_EQ(list.GetRowCount(), 13);
        // The rows of each player count form one run; its order within is free.
        std::vector<int32_t> runs;
        std::map<int32_t, std::set<CNetAddress>> found;
        for (int32_t row = 1; row < list.GetRowCount(); ++row) {
            const CServerListEntry& entry = list.GetRows()[static_cast<size_t>(row)];
            // A count is noted only when it differs from the row before, so a run torn apart shows
            // up twice: rows with 1, 2, 1 players would give {1, 2, 1}.
            if (runs.empty() || runs.back() != entry.players) runs.push_back(entry.players);
            found[entry.players].insert(entry.address);
        }
        EXPECT_EQ(runs, (mode == 3 ? std::vector<int32_t>{1, 2, 3} : std::vector<int32_t>{3, 2, 1})) << mode;
        // Together with the row count of 13 this shows that sorting neither lost nor doubled a
        // server: twelve rows have to cover twelve different addresses.
        EXPECT_EQ(found, byPlayers) << mode;
    }
}

TEST_F(ServerListTest, OriginsGiveThreeRowColours) {
    AddServer(1, {"Local", CNetServerInfo::kOriginLocal});
    AddServer(2, {"Book", CNetServerInfo::kOriginBook});
    AddServer(3, {"Listed", CNetServerInfo::kOriginListed});
    list.Build(client.Get());
    const std::vector<SServerListText> drawn = list.LayOut(NumberedTexts(), {"Mine", 4});
    const std::map<std::string, uint32_t> expected = {
        {"Local", 0xA7D7E4}, {"Book", 0x31B3FF}, {"Listed", 0x31E3EE}, {"C7 Mine", 0xA7D7E4}};
    std::set<uint32_t> colours;
    for (int32_t k = 0; k < list.GetRowCount(); ++k) {
        const std::vector<SServerListText> row = RowTexts(drawn, k);
        ASSERT_FALSE(row.empty()) << k;
        ASSERT_TRUE(expected.contains(row.front().text)) << row.front().text;
        for (const SServerListText& text : row)
            EXPECT_EQ(text.colour, expected.at(row.front().text)) << row.front().text << ": " << text.text;
        colours.insert(row.front().colour);
    }
    EXPECT_EQ(colours.size(), 3u);
}

TEST_F(ServerListTest, RowsShowTheirColumnsAndTheSelectedServerItsInformation) {
    CServerInfo* keep = AddServer(1, {"Keep", CNetServerInfo::kOriginLocal, 2, 1, 0.0625f});
    keep->passwordFlag = 1;
    keep->address = CNetAddress::FromOctets(80, 1, 2, 3, 7000);
    list.Build(client.Get());
    ASSERT_TRUE(list.Select(1));
    const SServerListTexts texts = NumberedTexts();
    const std::vector<SServerListText> drawn = list.LayOut(texts, {});

    std::vector<std::string> headers;
    // The headers come first in the laid out texts: C12 to C15, then C10 and C11. A new text put
    // before them would shift this check.
    for (size_t i = 0; i < 6; ++i) headers.push_back(drawn[i].text);
    EXPECT_EQ(headers, (std::vector<std::string>{"C12", "C13", "C14", "C15", "C10", "C11"}));
    const std::vector<SServerListText> row = RowTexts(drawn, 1);
    ASSERT_EQ(row.size(), 4u);
    const std::string columns[] = {"Keep", "2/6", "Ostrel1", "62"};
    const int32_t lefts[] = {12, 142, 170, 220};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(row[i].text, columns[i]);
        EXPECT_EQ(row[i].rect.left, lefts[i]) << columns[i];
    }
    // Without this flag the platform's text drawing takes an '&' in a name as the mark for an
    // underlined letter and doesn't show it.
    EXPECT_EQ(row[0].format & platform::kDtNoPrefix, platform::kDtNoPrefix) << "names are drawn as typed";
    EXPECT_EQ(row[3].format & platform::kDtRight, platform::kDtRight) << "the ping is right-aligned";

    // The port 7000 is left out of the address line, and C21 is the line added for a server with a
    // password.
    const std::vector<SServerListText> info = list.LayOutInformation(texts, {});
    const std::vector<std::string> lines = {"C0 Keep",     "C1 2 / 6", "C3 Ostrel1", "C4 Quest of Keep",
                                            "C5 80.1.2.3", "C6 62",    "C21"};
    ASSERT_EQ(info.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(info[i].text, lines[i]);
        EXPECT_EQ(info[i].rect.left, 340) << lines[i];
        // Lines stand 24 apart from y 20, so the quest line, i = 3, is at 92. It is the one marked
        // as wrapped, since its text may need more than one line when drawn.
        EXPECT_EQ(info[i].rect.top, 20 + 24 * static_cast<int32_t>(i)) << lines[i];
        EXPECT_EQ(info[i].wrapped, i == 3) << lines[i];
    }

    keep->passwordFlag = 0;
    list.Build(client.Get());
    EXPECT_EQ(list.LayOutInformation(texts, {}).size(), lines.size() - 1) << "no password, no password line";
}

TEST_F(ServerListTest, TheNewServerRowCaptionsItsControls) {
    list.Build(client.Get());
    const SServerListTexts texts = NumberedTexts();
    // The row shows a single caption: its entry does hold an ostrel and a ping, 4 and 9999, but
    // neither is laid out as a column.
    const std::vector<SServerListText> row = RowTexts(list.LayOut(texts, {"Arn", 4}), 0);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0].text, "C7 Arn");

    struct SLine {
        std::string text;
        int32_t left, top;
    };
    // Interface rectangles of the connect screen's controls less the surface's (100, 100):
    // name field at y 44, slider at y 96, ostrel marks from y 138, check boxes at 246 and 270.
    const std::vector<SLine> expected = {
        {"C0", 340, 20},       {"C2 4", 340, 68},     {"C3", 340, 116},
        {"Ostrel0", 390, 140}, {"Ostrel1", 390, 164}, {"Ostrel2", 390, 188},
        {"Ostrel3", 390, 212}, {"C16", 370, 248},     {"C17", 370, 272},
    };
    const std::vector<SServerListText> info = list.LayOutInformation(texts, {"Arn", 4});
    ASSERT_EQ(info.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(info[i].text, expected[i].text);
        EXPECT_EQ(info[i].rect.left, expected[i].left) << expected[i].text;
        EXPECT_EQ(info[i].rect.top, expected[i].top) << expected[i].text;
    }
}

TEST_F(ServerListTest, TheListRebuildsEveryHalfSecondAndAsksTheSelectedServer) {
    // Logging goes on before the first request, because the counts of sent packets below include
    // that one.
    network.SetLogging(true);
    AddServer(1, {"Keep"});
    client->RequestInfos(); // the listed server's own first request
    ASSERT_EQ(network.SentTo(ServerAddress(1)).size(), 1u);
    list.Build(client.Get());
    ASSERT_TRUE(list.Select(1));

    // Frames of exact binary fractions of a second: a rebuild once the time passes 0.5.
    struct SFrame {
        float seconds;
        bool rebuilds;
        float left;
    };
    // The sums run 0.25, 0.5, 0.75: exactly half a second is not enough, and the third frame
    // rebuilds and keeps 0.25. The frame of 1.75 s brings the timer from 0.125 to 1.875, which
    // makes one rebuild, not three, and leaves 0.375.
    const SFrame frames[] = {
        {0.25f, false, 0.25f}, {0.25f, false, 0.5f},  {0.25f, true, 0.25f},  {0.125f, false, 0.375f},
        {0.25f, true, 0.125f}, {1.75f, true, 0.375f}, {0.0f, false, 0.375f},
    };
    int rebuilds = 0;
    for (const SFrame& frame : frames) {
        // A server found between rebuilds shows only after the next one.
        if (&frame == &frames[0]) AddServer(2, {"Late"});
        // A frame without a rebuild must keep this count, even though the link already knows the
        // late server.
        const int32_t before = list.GetRowCount();
        EXPECT_EQ(list.Update(frame.seconds, client.Get()), frame.rebuilds) << rebuilds;
        EXPECT_FLOAT_EQ(list.GetTimer(), frame.left) << rebuilds;
        EXPECT_EQ(list.GetRowCount(),
                  frame.rebuilds ? static_cast<int32_t>(client->GetServerCount()) + 1 : before);
        rebuilds += frame.rebuilds;
        EXPECT_EQ(list.GetSelectedAddress(), ServerAddress(1)) << "the selection survives the rebuilds";
    }
    ASSERT_EQ(rebuilds, 3);
    ASSERT_EQ(list.GetRowCount(), 3);
    // Each rebuild is one step of asking: the late server's own request first, then the
    // selected server's, queued by the second rebuild and sent by the third.
    EXPECT_EQ(network.SentTo(ServerAddress(2)).size(), 1u);
    EXPECT_EQ(network.SentTo(ServerAddress(1)).size(), 2u);

    // With the new-server row selected no server is asked beside the others.
    list.Select(0);
    // The timer stands at 0.375, so each of these frames brings it to 0.875, rebuilds and leaves
    // 0.375 again. Four rebuilds thus pass without another request to the first server.
    for (int i = 0; i < 4; ++i) list.Update(0.5f, client.Get());
    EXPECT_EQ(network.SentTo(ServerAddress(1)).size(), 2u);
}

TEST_F(ServerListTest, SixteenRowsNeedTheScrollBar) {
    CInterfaceHarness harness;
    CScrollBar bar(&harness.Manager(), 108, 132, 384, 492, 3.0f, 0, 1.0f);
    list.SetScrollBar(&bar);
    struct SCase {
        int servers, range;
    };
    // Fifteen rows fit, and the new-server row takes one of them. The range is what is left over,
    // never below 0: 14 servers fill the list exactly, 15 give 16 rows and range 1, 20 give 21
    // rows and range 6.
    const SCase cases[] = {{0, 0}, {14, 0}, {15, 1}, {20, 6}};
    int added = 0;
    for (const SCase& c : cases) {
        for (; added < c.servers; ++added) AddServer(static_cast<uint8_t>(added + 1), {"S"});
        list.Build(client.Get());
        EXPECT_EQ(list.GetRowCount(), c.servers + 1);
        EXPECT_EQ(bar.GetRange(), c.range) << c.servers << " servers";
    }
    // A rebuild keeps the bar's position and the list's first row with it; the screen's
    // next look at the bar finds it where it was.
    bar.SetPosition(3);
    int32_t position = 0;
    // This look takes the change made by SetPosition, so the one TakeScrollPosition reports
    // further down arose after it. A change is reported once, hence the false from the second
    // call.
    bar.GetPositionChanged(position);
    list.SetFirstVisibleRow(3);
    list.Build(client.Get());
    EXPECT_EQ(bar.GetPosition(), 3);
    EXPECT_EQ(list.GetFirstVisibleRow(), 3);
    EXPECT_TRUE(list.TakeScrollPosition());
    EXPECT_EQ(list.GetFirstVisibleRow(), 3);
    EXPECT_FALSE(list.TakeScrollPosition());
}

// A list of twenty servers scrolled down by its bar stays scrolled across the half-second
// rebuilds: the rows drawn, the rows the zones pick and the bar agree. When fewer servers
// answer, the list and the bar stop at the new end together.
TEST_F(ServerListTest, AScrolledListKeepsItsFirstRowAcrossTheRebuilds) {
    CInterfaceHarness harness;
    CScrollBar bar(&harness.Manager(), 108, 132, 384, 492, 3.0f, 0, 1.0f);
    list.SetScrollBar(&bar);
    AddServers(20);
    // A second link with the first seventeen of the same servers. Passing it to Update plays the
    // moment when three servers no longer answer.
    CCountedPtr<CGameClientLink> fewer(
        new CGameClientLink(network.CreateEndpoint(CNetAddress::FromOctets(192, 168, 1, 21, 5000))));
    fewer->GetSocket().SetBroadcastList({});
    for (int i = 1; i <= 17; ++i) {
        auto* info = new CServerInfo;
        info->address = ServerAddress(static_cast<uint8_t>(i));
        info->serverName = "S" + std::to_string(i);
        fewer->AddListedServer(info);
    }
    list.Build(client.Get());
    ASSERT_EQ(bar.GetRange(), 6);
    // The player drags the bar; the screen takes its position.
    bar.SetPosition(4);
    // Moving the bar does not move the list by itself; the list takes over the position in this
    // call, which the screen has to make.
    ASSERT_TRUE(list.TakeScrollPosition());
    ASSERT_EQ(list.GetFirstVisibleRow(), 4);

    struct SRebuild {
        const char* what;
        CGameClientLink* link;
        int32_t first;
    };
    // Seventeen servers make 18 rows, and 18 - 15 leaves 3 as the last possible first row, so the
    // 4 has to drop to 3 in the list and the bar alike.
    const SRebuild rebuilds[] = {
        {"twenty servers", client.Get(), 4},
        {"twenty again", client.Get(), 4},
        {"seventeen servers: the end moved up", fewer.Get(), 3},
    };
    const SServerListTexts texts = NumberedTexts();
    for (const SRebuild& r : rebuilds) {
        // Each step is just over half a second, so each call rebuilds once whatever the earlier
        // ones left on the timer.
        ASSERT_TRUE(list.Update(0.5625f, r.link)) << r.what;
        EXPECT_EQ(list.GetFirstVisibleRow(), r.first) << r.what;
        EXPECT_EQ(bar.GetPosition(), r.first) << r.what;
        EXPECT_EQ(list.RowOfZone(14), r.first) << r.what << ": the first row zone";
        const std::vector<SServerListText> top = RowTexts(list.LayOut(texts, {}), 0);
        ASSERT_FALSE(top.empty()) << r.what;
        EXPECT_EQ(top[0].text, list.GetRows()[static_cast<size_t>(r.first)].name) << r.what;
    }
}

TEST_F(ServerListTest, KeysMoveTheSelectionAndKeepItInView) {
    CInterfaceHarness harness;
    CScrollBar bar(&harness.Manager(), 108, 132, 384, 492, 3.0f, 0, 1.0f);
    list.SetScrollBar(&bar);
    AddServers(20);
    list.Build(client.Get());
    struct SStep {
        int32_t delta, selected, first;
    };
    // From row 1 a step of 15 selects 16, and the list scrolls as little as needed, 16 - 14 = 2.
    // The next would reach 31 and stops at 20. Row 19 is already in view, so the list stays at 6,
    // while row 4 lies above it and becomes the first row itself.
    const SStep steps[] = {{-1, 0, 0},  {1, 1, 0},   {15, 16, 2}, {15, 20, 6}, {-1, 19, 6},
                           {-15, 4, 4}, {-15, 0, 0}, {14, 14, 0}, {1, 15, 1}};
    for (const SStep& step : steps) {
        list.MoveSelection(step.delta);
        EXPECT_EQ(list.GetSelected(), step.selected) << step.delta;
        EXPECT_EQ(list.GetFirstVisibleRow(), step.first) << step.delta;
        EXPECT_EQ(bar.GetPosition(), step.first) << step.delta;
        EXPECT_EQ(list.GetSelectedAddress(), list.GetRows()[static_cast<size_t>(step.selected)].address);
        EXPECT_FALSE(list.TakeScrollPosition()) << "the move took the bar's change itself";
    }
    // Row zones count from the first visible row; zones past the list are no row.
    EXPECT_EQ(list.RowOfZone(14), 1);
    EXPECT_EQ(list.RowOfZone(28), 15);
    EXPECT_EQ(list.RowOfZone(13), -1);
    EXPECT_EQ(list.RowOfZone(29), -1);
    list.MoveSelection(15);
    EXPECT_EQ(list.RowOfZone(28), 20);
    CServerList shorter;
    shorter.Build(client.Get());
    // Without a bar the first row may be set past the last full page: from row 10, zone 24 is row
    // 20, the last one, and zone 25 would be row 21, which does not exist.
    shorter.SetFirstVisibleRow(10);
    EXPECT_EQ(shorter.RowOfZone(24), 20);
    EXPECT_EQ(shorter.RowOfZone(25), -1);
    // Rows run from 0 to 20. A refused selection must leave the old one in place.
    EXPECT_FALSE(shorter.Select(21));
    EXPECT_EQ(shorter.GetSelected(), 0);
}

TEST_F(ServerListTest, DrawingPlacesTheSelectionBarAndTheSortArrow) {
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    CInterfaceElement holder(&ui);
    CI3DFigure* bar = holder.AddShapeFigure();
    CI3DFigure* arrow = holder.AddShapeFigure();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(arrow, nullptr);
    CInterfaceSurface surface(ui, 100, 100, 700, 500,
                              CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent, true);
    AddServers(20);
    list.Build(client.Get());
    const SServerListTexts texts = NumberedTexts();

    list.Draw(&surface, bar, arrow, texts, {"Arn", 6});
    EXPECT_EQ(arrow->m_visible, 0) << "no arrow before a header was clicked";
    ASSERT_EQ(bar->m_visible, 1);
    float x = 0, y = 0, depth = 0;
    bar->GetScreenPosition(&x, &y, &depth);
    EXPECT_FLOAT_EQ(x, 239);
    EXPECT_FLOAT_EQ(y, 144);

    // Two modes share a column and so an arrow place, which (mode - 1) / 2 picks: modes 5 and 6
    // both give index 2, x 270.
    const float arrowX[] = {112, 242, 270, 340};
    for (int32_t mode = 1; mode <= 8; ++mode) {
        list.SetSortMode(mode);
        // Draw takes null for a part that is not wanted, here the surface and the selection bar,
        // and still places the one it was given.
        list.Draw(nullptr, nullptr, arrow, texts, {});
        EXPECT_EQ(arrow->m_visible, 1) << mode;
        arrow->GetScreenPosition(&x, &y, &depth);
        EXPECT_NEAR(x, arrowX[(mode - 1) / 2], 0.01f) << mode;
        EXPECT_NEAR(y, 116, 0.01f) << mode;
        // The arrow block's first corner is its top; odd modes show it upside down.
        ASSERT_EQ(arrow->m_textures.size(), 4u);
        EXPECT_EQ(arrow->m_textures[0].v < arrow->m_textures[1].v, mode % 2 == 1) << mode;
    }

    // From row 0 this selects row 17 and scrolls the list to 17 - 14 = 3, so the selection stands
    // at position 14, the lowest, at y 480.
    list.MoveSelection(17);
    list.Draw(nullptr, bar, nullptr, texts, {});
    bar->GetScreenPosition(&x, &y, &depth);
    EXPECT_FLOAT_EQ(y, 144 + 24 * 14) << "the last visible row";
    // Scrolling moves the view and not the selection: rows 0 to 14 are visible now, and row 17
    // stays selected without a bar.
    list.SetFirstVisibleRow(0);
    list.Draw(nullptr, bar, nullptr, texts, {});
    EXPECT_EQ(bar->m_visible, 0) << "a selection scrolled away shows no bar";

    // The rows reach the surface in their colours: a book server's orange.
    CServerInfo* book = static_cast<CServerInfo*>(client->GetServerInfo(0));
    book->origin = CNetServerInfo::kOriginBook;
    book->serverName = "MMMMMMMM"; // before every "S<n>"
    // Sorted by name, 'M' comes before 'S', which puts the book server in row 1. The first visible
    // row is still 0, so its text lies in the band starting at y 59, where the pixels are counted.
    list.SetSortMode(1);
    list.Build(client.Get());
    ASSERT_EQ(list.GetRows()[1].name, "MMMMMMMM");
    list.Draw(&surface, bar, arrow, texts, {});
    int orange = 0;
    for (int32_t py = 35 + 24; py < 56 + 24; ++py)
        for (int32_t px = 12; px < 140; ++px) {
            // The lowest byte is red. The bounds lie around the book colour 0x31B3FF, that is red
            // 0xFF, green 0xB3 and blue 0x31, with some room for smoothed edges, and they leave
            // out the colours of the other origins.
            const uint32_t pixel = surface.GetPixel(px, py);
            const uint32_t red = pixel & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel >> 16;
            orange += red > 0xE0 && green > 0x98 && green < 0xC8 && blue > 0x20 && blue < 0x48;
        }
    EXPECT_GT(orange, 20);
}

TEST_F(ServerListTest, ALongQuestTextPushesTheLinesBelowItDown) {
    CInterfaceHarness harness;
    CInterfaceSurface surface(harness.Manager(), 100, 100, 700, 500,
                              CInterfaceSurface::kVisible | CInterfaceSurface::kTransparent, true);
    CServerInfo* keep = AddServer(1, {"Keep"});
    list.Build(client.Get());
    ASSERT_TRUE(list.Select(1));
    const SServerListTexts texts = NumberedTexts();
    // Bright pixels of the information lines' band of line n (the first at y 20).
    const auto lit = [&](int32_t line) {
        int count = 0;
        for (int32_t y = 20 + 24 * line; y < 44 + 24 * line; ++y)
            for (int32_t x = 340; x < 590; ++x) count += (surface.GetPixel(x, y) & 0xFF) > 0x80;
        return count;
    };
    struct SCase {
        const char* what;
        std::string quest;
        bool pushed;
    };
    // A server without a password has six information lines, 0 to 5, with the quest at 3 and the
    // ping at 5. Band 6 therefore stays dark unless the quest text wraps and pushes the address
    // and ping lines down.
    const SCase cases[] = {
        {"one line", "Short", false},
        {"several lines", "Find the old key under the bridge and bring it back to the keeper of the gate",
         true},
    };
    for (const SCase& c : cases) {
        keep->questTitle = c.quest;
        // The quest text is copied into the row when the list is built, so a change to the server
        // needs a build before Draw. The server stays selected through it, being found again by
        // its address.
        list.Build(client.Get());
        list.Draw(&surface, nullptr, nullptr, texts, {});
        EXPECT_GT(lit(5), 0) << c.what << ": the ping line or what pushed it";
        EXPECT_EQ(lit(6) > 0, c.pushed) << c.what;
    }
}
