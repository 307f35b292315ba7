// The multiplayer connect screen over the interface harness: its address book file,
// hosting and joining through the game flow, the servers of an in-memory network, the
// master-server query against a fake master server on loopback.
#include "ui/ConnectScreen.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestScreens.h"
#include "app/Settings.h"
#include "core/ChunkArchive.h"
#include "core/Stream.h"
#include "game/GameFlow.h"
#include "game/SavedParty.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"
#include "net/GameClientLink.h"
#include "net/GamePackets.h"
#include "net/GameServerLink.h"
#include "net/MasterServer.h"
#include "net/NetLink.h"
#include "platform/Files.h"
#include "support/FakeMasterServer.h"
#include "support/InterfaceHarness.h"
#include "support/LinkNetwork.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/MessageBox.h"
#include "ui/ScrollBar.h"
#include "ui/TextEdit.h"
#include "ui/TextLabel.h"
#include "units/UnitDatabase.h"

namespace fs = std::filesystem;

namespace {

// Key() passes these as key codes to OnKeyDown. Text goes through Type() and OnChar instead, so a
// test types first and then confirms or leaves with one of these.
constexpr int32_t kCsEnter = 13;
constexpr int32_t kCsEscape = 27;
// Simulated seconds of one step for the network and both links. Frame() hands the interface
// harness a step of 55 beside it, so change the two together or the links and the screen run at
// different speeds.
constexpr float kCsStep = 0.055f;
// The client's place on the in-memory network. Packets that a test injects by hand use this as
// their target, so it must be the address UseNetworkLink creates its endpoint with.
const CNetAddress kCsOwnAddress = CNetAddress::FromOctets(10, 0, 0, 9, 5000);
const CNetAddress kCsServerAddress = CNetAddress::FromOctets(10, 0, 0, 1, 8888);

// An entry is an address plus the server's stored information bytes. An empty byte vector stands
// for a server whose information is not known yet.
CNetAddressBook MakeBook(uint32_t id, std::vector<CNetAddressBook::SEntry> entries) {
    CNetAddressBook book;
    book.masterTag = id;
    book.entries = std::move(entries);
    return book;
}

// The stored information of a server as the link keeps it in the book.
std::vector<uint8_t> InfoBytes(const std::string& name) {
    CServerInfo info;
    info.serverName = name;
    info.questTitle = "Quest";
    info.playerCount = 2;
    info.playerLimit = 4;
    CMemoryByteStream stream;
    CByteCursor cursor;
    cursor.BeginWrite(stream, 2048);
    info.Write(cursor);
    // The write is ended before the data is fetched, and the bytes are then copied into the
    // returned vector because the stream dies with this function.
    cursor.EndWrite();
    const auto data = stream.GetData();
    return {data.begin(), data.end()};
}

// The bytes of a chunk archive built by the project's writer, with only what the
// callback puts inside root chunk 1.
template <class Fill> std::vector<uint8_t> PartialBook(Fill fill) {
    // The callback runs only when the root chunk could be entered, and it must leave every chunk
    // it enters itself. The root chunk is left here, and the archive is closed before the bytes
    // are taken.
    CMemoryStream stream;
    CChunkArchive archive;
    archive.Open(stream, false, 1);
    if (archive.EnterChunk(1)) {
        fill(archive);
        archive.LeaveChunk();
    }
    archive.Close(stream);
    const auto bytes = stream.Bytes();
    return {bytes.begin(), bytes.end()};
}

// Each book is written, read back over a book that already holds something else, and written
// again. The cases cover a book without entries, the largest 32-bit id, entries with and without
// information, and an order of entries that is not sorted by address.
TEST(AddressBookFileTest, BooksRoundTripThroughTheChunkForm) {
    const CNetAddress a = CNetAddress::FromOctets(192, 168, 100, 200, 8888);
    const CNetAddress b = CNetAddress::FromOctets(80, 1, 2, 3, 7000);
    const CNetAddressBook books[] = {
        MakeBook(0x12345678u, {}),
        MakeBook(1, {{a, {}}}),
        MakeBook(0xFFFFFFFFu, {{a, InfoBytes("Keep")}, {b, {}}}),
        MakeBook(7, {{b, InfoBytes("First")}, {a, InfoBytes("Second")}}),
    };
    for (const CNetAddressBook& book : books) {
        SCOPED_TRACE(testing::Message()
                     << "id " << book.masterTag << ", " << book.entries.size() << " entries");
        const std::vector<uint8_t> bytes = addressbook::WriteBytes(book);
        // The target starts with id 99 and one entry so that leftovers show. For the first book,
        // which has no entries, reading must bring the count from 1 down to 0.
        CNetAddressBook read = MakeBook(99, {{b, {1}}});
        ASSERT_TRUE(addressbook::ReadBytes(bytes, read));
        EXPECT_EQ(read.masterTag, book.masterTag);
        // An assertion rather than an expectation, since the loop below indexes the read entries
        // by the size of the written book.
        ASSERT_EQ(read.entries.size(), book.entries.size());
        for (size_t i = 0; i < book.entries.size(); ++i) {
            EXPECT_EQ(read.entries[i].address, book.entries[i].address) << i;
            EXPECT_EQ(read.entries[i].info, book.entries[i].info) << i;
        }
        // Writing the read book must give the same bytes again, which also covers whatever the
        // field comparisons above do not look at.
        EXPECT_EQ(addressbook::WriteBytes(read), bytes);
    }
}

// Reading is lenient about what is absent and strict about what is malformed. An absent id reads
// as 0, absent entries as none and absent information as empty, while bytes that are no archive
// are refused with a reason.
TEST(AddressBookFileTest, MissingChunksReadAsEmptyAndDamagedBytesAreRefused) {
    const CNetAddress a = CNetAddress::FromOctets(10, 1, 1, 1, 8888);
    struct SCase {
        const char* what;
        std::vector<uint8_t> bytes;
        bool accepted;
        uint32_t id;
        size_t entries;
    };
    // The expected id and entry count also hold for the refused case, where both are 0, so a
    // refusal leaves an empty book and not the old one.
    const SCase cases[] = {
        {"no root chunk", PartialBook([](CChunkArchive&) {}), true, 0, 0},
        {"only the id", PartialBook([](CChunkArchive& archive) {
             uint32_t id = 77;
             archive.Serialize(2, id);
         }),
         true, 77, 0},
        {"an entry without its information length or bytes", PartialBook([&](CChunkArchive& archive) {
             // Two levels are entered inside the root chunk before the address is stored under 1.
             // Both are left again below, and the root itself is left by PartialBook.
             archive.EnterChunk(1);
             archive.EnterChunk(1);
             // The captured address is const, so Serialize gets a local copy to work on.
             CNetAddress address = a;
             archive.Serialize(1, address.bytes);
             archive.LeaveChunk();
             archive.LeaveChunk();
         }),
         true, 0, 1},
        {"empty file", {}, true, 0, 0},
        {"not a chunk archive", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}, false, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The book begins with id 5 and an entry that has the same address as the one in the cases
        // but carries information. A read that merged instead of replacing would therefore fail on
        // the id, the count or the information.
        CNetAddressBook book = MakeBook(5, {{a, {1, 2}}});
        std::string reason;
        EXPECT_EQ(addressbook::ReadBytes(c.bytes, book, &reason), c.accepted);
        // A reason is given exactly when the bytes are refused; accepted bytes, even an empty
        // file, leave the string empty.
        EXPECT_EQ(reason.empty(), c.accepted);
        EXPECT_EQ(book.masterTag, c.id);
        ASSERT_EQ(book.entries.size(), c.entries);
        for (const CNetAddressBook::SEntry& entry : book.entries) {
            EXPECT_EQ(entry.address, a);
            EXPECT_TRUE(entry.info.empty());
        }
    }
}

// This samples 1000 ids and stops at the first zero. The screen tests below rely on the rule when
// they expect a first visit to store a non-zero id.
TEST(AddressBookFileTest, ClientIdsAreNeverZero) {
    for (int i = 0; i < 1000; ++i) ASSERT_NE(addressbook::MakeClientId(), 0u);
}

// The connect screen over a logging base screen, in a harness whose work folder holds
// the two game databases. The link the screen makes may be swapped for one on the
// in-memory network, where a server link answers.
class ConnectScreenTest : public ::testing::Test {
protected:
    // The game port and the master server's name are process-wide, so they are saved here and put
    // back in TearDown. Port 0 lets the system pick a free port when a test hosts, so a busy game
    // port on the machine does not matter.
    void SetUp() override {
        m_savedPort = GamePort;
        GamePort = 0;
        m_savedMaster = GetSettings().masterServerName;
        WriteSampleDatabaseArchive(harness.WorkFolder() / "database.res");
        WriteSampleDatabaseArchive(harness.WorkFolder() / "databaseLMP.res");
        // The base screen lies under the screens being tested and writes the results of its child
        // screens to the log, from which ChildResults reads them.
        ui.ActivateScreen(std::make_unique<CLoggingScreen>(&ui, "base", log));
        ui.Update();
    }
    // The flow, its links and the databases outlive the fixture, so what a test put there is
    // cleared for the next one. Screens close first because the connect screen works on the links
    // that DropLinks then takes away.
    void TearDown() override {
        ui.CloseAllScreens();
        CGameFlow& flow = GetGameFlow();
        flow.DropLinks();
        flow.SelectDatabase(false);
        GetUnitDatabase().Clear();
        GetPerkDatabase().Clear();
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
        server.reset();
        GamePort = m_savedPort;
        GetSettings().masterServerName = m_savedMaster;
    }

    std::string BookPath() const {
        return platform::ResolvePath(GetGameFlow().GetWorkPath() + std::string(addressbook::kFileName));
    }
    // Gives nothing when the file cannot be loaded. The cancel test uses that to tell whether
    // leaving the screen wrote a book at all.
    std::optional<CNetAddressBook> ReadBookFile() const {
        CNetAddressBook book;
        if (!addressbook::Load(GetGameFlow().GetWorkPath(), book)) return std::nullopt;
        return book;
    }

    CMPConnectScreen* Open() {
        auto screen = std::make_unique<CMPConnectScreen>(&ui);
        // The pointer is taken before ownership moves to the interface. It may be used only while
        // the screen is still on the stack, so tests that close all screens open a new one
        // afterwards.
        CMPConnectScreen* raw = screen.get();
        ui.PushScreen(std::move(screen), true, true);
        ui.Update();
        return raw;
    }
    // Moves the screen's client link onto the in-memory network, keeping its book.
    CGameClientLink* UseNetworkLink() {
        // The book is copied, not referenced, because the link it belongs to is replaced two lines
        // further on. Without the copy the new link would lose the id and the entries the screen
        // has loaded.
        const CNetAddressBook book = GetGameClientLink()->GetAddressBook();
        // The new link goes to the process through a raw pointer and the fixture does not delete
        // it. The pointer returned to the test is for looking and polling only.
        auto* link = new CGameClientLink(network.CreateEndpoint(kCsOwnAddress));
        SetGameClientLink(link);
        link->SetAddressBook(book);
        return link;
    }
    // A server link on the network, known through the client's address book.
    CGameServerLink* StartServer(const std::string& name, std::string_view password = {}) {
        // The server gets map group 0. A test that needs another group builds the link itself, and
        // one that wants the client to find it must also put its address in the client's book.
        server = std::make_unique<CGameServerLink>(0, network.CreateEndpoint(kCsServerAddress));
        server->SetServerName(name);
        if (!password.empty()) server->SetPassword(password);
        return server.get();
    }
    // One step of the whole setup: the network moves on first, then the server handles what
    // arrived, then the client link, and last the interface, which so sees the links' newest
    // state. The server and the client link are skipped when there is none.
    void Frame() {
        network.Advance(kCsStep);
        if (server) server->Poll(kCsStep);
        if (CGameClientLink* link = GetLiveGameClientLink()) link->Poll(kCsStep);
        harness.Frame(55);
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    // Runs frames until the list shows a row of the address, with that name when one
    // is given (bounded); the row, or -1.
    int32_t WaitForRow(CMPConnectScreen* screen, const CNetAddress& address, std::string_view name = {}) {
        // The bound of 100 frames is 100 × 0.055 = 5.5 simulated seconds. The rows are fetched
        // anew in each round because a frame may rebuild the list.
        for (int i = 0; i < 100; ++i) {
            const auto& rows = screen->GetList().GetRows();
            // Row 0 is the new-server row, which stands for hosting, so the search starts at 1.
            // That is also why callers check for a result greater than 0.
            for (size_t r = 1; r < rows.size(); ++r)
                if (rows[r].address == address && (name.empty() || rows[r].name == name))
                    return static_cast<int32_t>(r);
            Frame();
        }
        return -1;
    }
    // Runs frames until the list was rebuilt once more (bounded).
    void WaitForRebuild(CMPConnectScreen* screen) {
        // The list's timer grows between rebuilds and starts again at one, so a reading below the
        // previous one means that a rebuild has happened. Running out of frames marks the test as
        // failed but does not stop it.
        float last = screen->GetList().GetTimer();
        for (int i = 0; i < 100; ++i) {
            Frame();
            const float now = screen->GetList().GetTimer();
            if (now < last) return;
            last = now;
        }
        ADD_FAILURE() << "the list was not rebuilt";
    }
    // The process's client link, made fresh when there is none.
    CGameClientLink* ClientLink() {
        // The master-query tests that open the box without a connect screen need this, since there
        // the screen has not made a link for them.
        if (!GetLiveGameClientLink()) GetGameFlow().ResetClientLink();
        return GetGameClientLink();
    }
    // The results the base screen received, in order.
    std::vector<int32_t> ChildResults() const {
        std::vector<int32_t> results;
        for (const std::string& line : log)
            if (line.rfind("base child ", 0) == 0) results.push_back(std::stoi(line.substr(11)));
        return results;
    }
    static std::string TipText(const CInterfaceZone* zone) {
        std::string text;
        // A zone without a tooltip gives "(none)", which keeps it apart from a tooltip whose text
        // is empty. The test of the hidden server controls expects the empty text.
        if (!zone || !zone->GetTooltip()) return "(none)";
        for (const std::string& line : zone->GetTooltip()->GetLines())
            text += (text.empty() ? "" : "\n") + line;
        return text;
    }
    // Clicks the middle of the zone's rectangle. For a double click the second press arrives as a
    // double-click message in place of a button-down, so the order is down, up, double click, up,
    // as Windows sends it.
    void ClickZone(CInterfaceScreen* screen, int32_t zone, bool twice = false) {
        const platform::SRect& r = screen->GetZone(static_cast<size_t>(zone))->GetRect();
        const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        ui.OnLButtonDown(1, x, y);
        ui.OnLButtonUp(0, x, y);
        if (twice) {
            ui.OnLButtonDblClk(1, x, y);
            ui.OnLButtonUp(0, x, y);
        }
    }
    void SelectRow(CMPConnectScreen* screen, int32_t row) {
        // Row zones belong to places in the visible part of the list, not to rows. With row 3
        // scrolled to the top, row 5 is clicked through the zone two after the first; the row must
        // be in view for this to work.
        ClickZone(screen, CMPConnectScreen::kZoneFirstRow + row - screen->GetList().GetFirstVisibleRow());
        // A failed assertion leaves this helper only. The calling test runs on, with the failure
        // recorded.
        ASSERT_EQ(screen->GetList().GetSelected(), row);
    }
    void Key(int32_t key) {
        ui.OnKeyDown(key, 1, 0);
        // The update lets a screen that the key opened or closed take effect before the test looks
        // at the top screen. ClickZone does not do this, so tests update or call Top() after a
        // click that may open a box.
        ui.Update();
    }
    void Type(std::string_view text) {
        // The cast keeps characters above 127 from turning into negative codes where char is
        // signed.
        for (char c : text) ui.OnChar(static_cast<uint8_t>(c), 1, 0);
    }
    // Null when the top screen is of another type, so a single check tells both that a box opened
    // and that it is the expected kind.
    template <class T> T* Top() {
        ui.Update();
        return dynamic_cast<T*>(ui.GetTopScreen());
    }

    // The order of the members matters. The log outlives the harness whose screens write to it,
    // the interface reference is taken from the harness and so must follow it, and the server is
    // destroyed before the network its endpoint came from.
    std::vector<std::string> log;
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    CLinkNetwork network{7};
    std::unique_ptr<CGameServerLink> server;

private:
    int m_savedPort = 0;
    std::string m_savedMaster;
};

// The id is made once, stored by the opening itself and then kept. The second visit has to get it
// from the file, because leaving with Esc dropped the link that held it.
TEST_F(ConnectScreenTest, TheFirstVisitWritesANonZeroIdThatTheNextVisitReadsBack) {
    ASSERT_FALSE(platform::FileExists(BookPath()));
    Open();
    const std::optional<CNetAddressBook> written = ReadBookFile();
    ASSERT_TRUE(written.has_value()) << "no " << BookPath();
    EXPECT_NE(written->masterTag, 0u);
    EXPECT_TRUE(written->entries.empty());
    ASSERT_NE(GetGameClientLink(), nullptr);
    EXPECT_EQ(GetGameClientLink()->GetAddressBook().masterTag, written->masterTag);
    Key(kCsEscape);
    ASSERT_EQ(log.back(), "base child " + std::to_string(CMPConnectScreen::kCancelled));

    Open();
    ASSERT_NE(GetGameClientLink(), nullptr);
    EXPECT_EQ(GetGameClientLink()->GetAddressBook().masterTag, written->masterTag);
    EXPECT_EQ(ReadBookFile()->masterTag, written->masterTag);
}

TEST_F(ConnectScreenTest, CancelWritesTheBookAndEscDoesNotBothDropTheLinks) {
    const CNetAddress stored = CNetAddress::FromOctets(80, 0, 0, 1, 8888);
    struct SCase {
        const char* what;
        bool cancelButton;
    };
    for (const SCase& c : {SCase{"cancel button", true}, SCase{"esc", false}}) {
        SCOPED_TRACE(c.what);
        // A known id and one known entry show that the link's book came from this file, and later
        // that the same book was written back.
        ASSERT_TRUE(addressbook::Save(GetGameFlow().GetWorkPath(), MakeBook(4321, {{stored, {}}})));
        CMPConnectScreen* screen = Open();
        ASSERT_EQ(GetGameClientLink()->GetAddressBook().masterTag, 4321u);
        ASSERT_EQ(GetGameClientLink()->GetAddressBook().entries.size(), 1u);
        // The file is deleted while the screen is open. If one exists after leaving, the leaving
        // wrote it, which should be so for the button and not for Esc.
        ASSERT_TRUE(platform::DeleteFile(BookPath()));
        log.clear();
        if (c.cancelButton)
            ClickZone(screen, CMPConnectScreen::kZoneCancel);
        else
            Key(kCsEscape);
        // Needed after the button, since a click alone does not run an update; after Esc, Key()
        // has already run one.
        ui.Update();
        EXPECT_EQ(ChildResults(), std::vector<int32_t>{CMPConnectScreen::kCancelled});
        EXPECT_EQ(GetGameClientLink(), nullptr);
        const std::optional<CNetAddressBook> book = ReadBookFile();
        EXPECT_EQ(book.has_value(), c.cancelButton);
        if (book) {
            EXPECT_EQ(book->masterTag, 4321u);
            ASSERT_EQ(book->entries.size(), 1u);
            EXPECT_EQ(book->entries[0].address, stored);
        }
    }
}

// Covers what the new-server row passes on to the hosted game. Each case opens a fresh screen, so
// it starts from the defaults: limit 6, ostrel 0 and no registration with the master server.
TEST_F(ConnectScreenTest, RowZeroHostsWithTheNameLimitOstrelAndAnnouncement) {
    struct SCase {
        const char* typed;
        // A value of -1 leaves the slider alone. The player limit is the position plus one, so
        // position 2 gives 3 players and position 0 gives 1. Position 40 is held at the slider's
        // range of 5 and gives 6.
        int32_t sliderPosition;
        int32_t ostrelZone; // -1: keep ostrel 0
        bool toggleAnnouncement;
        const char* hostedName;
        int32_t limit;
        int32_t ostrel;
        bool registers;
    };
    // An empty name is hosted as "?". Registration is off by default, so a single click on the
    // announcement zone turns it on, as the "Brand" case shows.
    const SCase cases[] = {
        {"", -1, -1, false, "?", 6, 0, false},
        {"Brand", 2, 3, true, "Brand", 3, 3, true},
        {"Ox", 0, 1, false, "Ox", 1, 1, false},
        {"Far", 40, -1, false, "Far", 6, 0, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.typed);
        CMPConnectScreen* screen = Open();
        ASSERT_TRUE(screen->GetList().IsNewServerSelected());
        ASSERT_TRUE(screen->AreServerControlsShown());
        EXPECT_EQ(screen->GetPlayerLimit(), 6);
        ASSERT_NE(screen->GetLimitSlider(), nullptr);
        EXPECT_EQ(screen->GetLimitSlider()->GetRange(), 5);
        EXPECT_EQ(screen->GetLimitSlider()->GetPosition(), 5);
        screen->GetNameEdit()->SetText(c.typed);
        if (c.sliderPosition >= 0) screen->GetLimitSlider()->SetPosition(c.sliderPosition);
        if (c.ostrelZone >= 0) ClickZone(screen, CMPConnectScreen::kZoneFirstOstrel + c.ostrelZone);
        if (c.toggleAnnouncement) ClickZone(screen, CMPConnectScreen::kZoneNoAnnounce);
        Frame();
        EXPECT_EQ(screen->GetPlayerLimit(), c.limit);
        // Taken before hosting, so that the book file can be compared with the id the client had
        // at that moment.
        const uint32_t id = GetGameClientLink()->GetAddressBook().masterTag;
        ClickZone(screen, CMPConnectScreen::kZoneAction);
        CGameServerLink* host = GetGameServerLink();
        ASSERT_NE(host, nullptr);
        // The counted pointer holds the packet for as long as the plain info pointer below is
        // used.
        CCountedPtr<CGameLinkPacket> held(host->GetInfo());
        const auto* info = static_cast<const CServerInfo*>(held.Get());
        EXPECT_EQ(info->serverName, c.hostedName);
        EXPECT_EQ(info->playerLimit, c.limit);
        EXPECT_EQ(info->passwordFlag, 0);
        EXPECT_EQ(host->GetMapGroup(), c.ostrel);
        EXPECT_EQ(host->IsMasterRegistrationOn(), c.registers);
        EXPECT_EQ(GetGameClientLink()->GetMapGroup(), c.ostrel);
        // Hosting keeps the book (with the id the host was given) and the screen.
        EXPECT_EQ(ReadBookFile()->masterTag, id);
        EXPECT_EQ(ui.GetTopScreen(), screen);
        // Closing all screens takes the base screen too, so a new one is put up before the links
        // are dropped. The next case then opens with a new client link and no server left over
        // from this one.
        ui.CloseAllScreens();
        ui.ActivateScreen(std::make_unique<CLoggingScreen>(&ui, "base", log));
        GetGameFlow().DropLinks();
    }
}

// The choice is set to 2 while row 0 is selected. A click on zone 1 with a found server selected
// must leave it at 2, and the controls come back when row 0 is selected again.
TEST_F(ConnectScreenTest, OstrelChoiceOnlyWorksWhileTheNewServerRowIsSelected) {
    CMPConnectScreen* screen = Open();
    // Nothing announces the server on this network, so its address is put in the book and the
    // client asks it from there.
    UseNetworkLink()->AddToAddressBook(kCsServerAddress);
    StartServer("Elsewhere");
    const int32_t row = WaitForRow(screen, kCsServerAddress, "Elsewhere");
    ASSERT_GT(row, 0);
    ClickZone(screen, CMPConnectScreen::kZoneFirstOstrel + 2);
    EXPECT_EQ(screen->GetChosenOstrel(), 2);
    SelectRow(screen, row);
    EXPECT_FALSE(screen->AreServerControlsShown());
    EXPECT_FALSE(screen->GetNameEdit()->IsVisible());
    EXPECT_FALSE(screen->GetNameEdit()->IsActive());
    // The tooltip is still attached but has no text while the controls are hidden; without a
    // tooltip the helper would return "(none)".
    EXPECT_EQ(TipText(screen->GetZone(CMPConnectScreen::kZoneNoAnnounce)), "");
    ClickZone(screen, CMPConnectScreen::kZoneFirstOstrel + 1);
    EXPECT_EQ(screen->GetChosenOstrel(), 2);
    SelectRow(screen, 0);
    EXPECT_TRUE(screen->AreServerControlsShown());
    EXPECT_TRUE(screen->GetNameEdit()->IsActive());
    EXPECT_EQ(TipText(screen->GetZone(CMPConnectScreen::kZoneNoAnnounce)), "tip 40612");
    EXPECT_EQ(TipText(screen->GetZone(CMPConnectScreen::kZonePassword)), "tip 40613");
}

// Goes through the password box three times on one link: left with Esc, confirmed with a wrong
// password and confirmed with the right one. The link's state shows when a login really starts.
TEST_F(ConnectScreenTest, APasswordServerJoinsOnlyAfterTheMaskedBoxsOk) {
    CMPConnectScreen* screen = Open();
    CGameClientLink* link = UseNetworkLink();
    link->AddToAddressBook(kCsServerAddress);
    StartServer("Locked", "opensesame");
    // Waiting for the name, not just the address, makes sure the server's information has arrived.
    // The row's password mark, which decides that a box opens, is checked right after.
    const int32_t row = WaitForRow(screen, kCsServerAddress, "Locked");
    ASSERT_GT(row, 0);
    ASSERT_TRUE(screen->GetList().GetRows()[static_cast<size_t>(row)].password);
    SelectRow(screen, row);

    // Cancel: nothing is tried.
    ClickZone(screen, CMPConnectScreen::kZoneAction);
    auto* box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->GetEdit(), nullptr);
    EXPECT_TRUE(box->GetEdit()->IsMasked());
    EXPECT_EQ(box->GetEdit()->GetMaxLength(), CMPConnectScreen::kMaxPasswordLength);
    EXPECT_EQ(box->GetResultId(), CMPConnectScreen::kJoinPasswordBox);
    EXPECT_EQ(box->GetTitle(), "lmp_connection_18");
    // The right password is typed before Esc, so an idle link afterwards shows that the box was
    // left without using its text.
    Type("opensesame");
    Key(kCsEscape);
    EXPECT_EQ(ui.GetTopScreen(), screen);
    EXPECT_EQ(link->GetState(), CNetClientLink::kIdle);

    // A wrong password: the login goes out after OK and the server's refusal shows.
    ClickZone(screen, CMPConnectScreen::kZoneAction);
    box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    Type("guess");
    // Typing alone sends nothing; the state changes to connecting with the Enter that follows.
    EXPECT_EQ(link->GetState(), CNetClientLink::kIdle);
    Key(kCsEnter);
    EXPECT_EQ(ui.GetTopScreen(), screen);
    EXPECT_EQ(link->GetState(), CNetClientLink::kConnecting);
    EXPECT_EQ(link->GetServerAddress(), kCsServerAddress);
    Frame();
    EXPECT_TRUE(screen->IsConnectingCaptionShown());
    // The refusal takes some frames to travel, so the loop runs until another screen lies on top,
    // with a bound in case none comes.
    for (int i = 0; i < 100 && ui.GetTopScreen() == screen; ++i) Frame();
    box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetTitle(), "lmp_wrong_password");
    EXPECT_EQ(box->GetText(), "lmp_wrong_password_msg");
    EXPECT_FALSE(screen->IsConnectingCaptionShown());
    Key(kCsEnter);
    EXPECT_EQ(ui.GetTopScreen(), screen);

    // The right one is admitted.
    ClickZone(screen, CMPConnectScreen::kZoneAction);
    ASSERT_NE(Top<CMessageBoxScreen>(), nullptr);
    Type("opensesame");
    Key(kCsEnter);
    // The links are polled by hand here instead of through Frame(), so the interface gets no frame
    // in which it could act on the admission before the state is checked.
    for (int i = 0; i < 100 && link->GetState() == CNetClientLink::kConnecting; ++i) {
        network.Advance(kCsStep);
        server->Poll(kCsStep);
        link->Poll(kCsStep);
    }
    EXPECT_EQ(link->GetState(), CNetClientLink::kActive);
    // The password stays in memory only.
    const std::optional<CNetAddressBook> book = ReadBookFile();
    ASSERT_TRUE(book.has_value());
    const std::vector<uint8_t> bytes = addressbook::WriteBytes(*book);
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin("opensesame"), std::end("opensesame") - 1),
              bytes.end());
}

TEST_F(ConnectScreenTest, TheServerPasswordBoxIsMaskedAndSetsCheckBoxB) {
    CMPConnectScreen* screen = Open();
    struct SCase {
        const char* typed;
        int32_t key;
        bool set;
    };
    // Enter with text sets a password, Enter with an empty box sets none, and Esc throws the typed
    // text away.
    const SCase cases[] = {{"hidden", kCsEnter, true}, {"", kCsEnter, false}, {"other", kCsEscape, false}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.typed);
        // The click opens the box only while no password is set. The case that sets one clears it
        // again at its end, so the next pass finds the box and not a removal.
        ClickZone(screen, CMPConnectScreen::kZonePassword);
        auto* box = Top<CMessageBoxScreen>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetResultId(), CMPConnectScreen::kPasswordBox);
        ASSERT_NE(box->GetEdit(), nullptr);
        EXPECT_TRUE(box->GetEdit()->IsMasked());
        EXPECT_EQ(box->GetEdit()->GetMaxLength(), 20);
        Type(c.typed);
        Key(c.key);
        EXPECT_EQ(ui.GetTopScreen(), screen);
        EXPECT_EQ(screen->HasPassword(), c.set);
        if (c.set) {
            EXPECT_EQ(screen->GetPassword(), c.typed);
            // A set password is cleared by the next click, without a box.
            ClickZone(screen, CMPConnectScreen::kZonePassword);
            EXPECT_FALSE(screen->HasPassword());
            EXPECT_EQ(Top<CMPConnectScreen>(), screen);
        }
    }
}

// The same zone does two things: on the new-server row it opens the address box, and on a server
// from the book it removes that server. Both changes must be in the file at once, not only after
// the screen is left.
TEST_F(ConnectScreenTest, ATypedAddressIsAddedAndRemovingABookServerDropsIt) {
    CMPConnectScreen* screen = Open();
    UseNetworkLink();
    const CNetAddress typed = CNetAddress::FromOctets(192, 168, 100, 200, 8888);
    ClickZone(screen, CMPConnectScreen::kZoneAddress);
    auto* box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetResultId(), CMPConnectScreen::kAddressBox);
    EXPECT_EQ(box->GetEdit()->GetMaxLength(), CMPConnectScreen::kMaxAddressLength);
    EXPECT_FALSE(box->GetEdit()->IsMasked());
    EXPECT_EQ(box->GetEdit()->GetText(), "");
    Type("192.168.100.200:8888");
    Key(kCsEnter);
    ASSERT_EQ(ui.GetTopScreen(), screen);
    ASSERT_EQ(GetGameClientLink()->GetAddressBook().entries.size(), 1u);
    EXPECT_EQ(GetGameClientLink()->GetAddressBook().entries[0].address, typed);
    std::optional<CNetAddressBook> book = ReadBookFile();
    ASSERT_TRUE(book.has_value());
    ASSERT_EQ(book->entries.size(), 1u);
    EXPECT_EQ(book->entries[0].address, typed);

    // No server runs at this address, so no name will arrive and the row is searched by address
    // alone. It appears all the same because the book names it.
    const int32_t row = WaitForRow(screen, typed);
    ASSERT_GT(row, 0);
    EXPECT_EQ(screen->GetList().GetRows()[static_cast<size_t>(row)].origin, CNetServerInfo::kOriginBook);
    SelectRow(screen, row);
    ClickZone(screen, CMPConnectScreen::kZoneAddress);
    EXPECT_EQ(ui.GetTopScreen(), screen) << "a book server is removed without a box";
    EXPECT_TRUE(GetGameClientLink()->GetAddressBook().entries.empty());
    book = ReadBookFile();
    ASSERT_TRUE(book.has_value());
    EXPECT_TRUE(book->entries.empty());
    // The rows shown come from the last rebuild, so the removed server may stay in them until the
    // next one. The selection must then have gone back to row 0.
    WaitForRebuild(screen);
    for (const CServerListEntry& entry : screen->GetList().GetRows()) EXPECT_NE(entry.address, typed);
    EXPECT_EQ(screen->GetList().GetSelected(), 0);
}

// A typed address whose port is no number of 1 to 65535 or has more after it, and
// hosting while another socket holds the game port, are refused with a box that says
// why; under it the screen stays, with nothing added to the book and nothing hosted.
TEST_F(ConnectScreenTest, RefusedAddressesAndHostingShowWhyAndTheScreenStays) {
    CNetSocket holder;
    // Port 0 makes the system choose a free port, which this socket holds until the test ends.
    // Hosting on that port then fails with EADDRINUSE, whose system text the expected message
    // contains.
    ASSERT_TRUE(holder.OpenAt(CNetAddress::FromOctets(0, 0, 0, 0, 0)));
    const std::string heldPort = std::to_string(holder.GetLocalAddress().Port());
    struct SCase {
        std::string typed; // empty: host on the new-server row
        std::string why;
    };
    // Everything after the colon counts as the port and is quoted in the message. So 70000 fails
    // for being above 65535, and "8888 x" fails although it begins with a usable number.
    const SCase cases[] = {
        {"127.0.0.1:",
         "The address \"127.0.0.1:\" is not added: the port \"\" is not a number from 1 to 65535."},
        {"127.0.0.1:-5",
         "The address \"127.0.0.1:-5\" is not added: the port \"-5\" is not a number from 1 to 65535."},
        {"127.0.0.1:70000",
         "The address \"127.0.0.1:70000\" is not added: the port \"70000\" is not a number from 1 to 65535."},
        {"127.0.0.1:8888 x", "The address \"127.0.0.1:8888 x\" is not added: the port \"8888 x\" is not a "
                             "number from 1 to 65535."},
        {"", "A game cannot be hosted: UDP port " + heldPort +
                 " could not be opened: " + std::strerror(EADDRINUSE) + "."},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.typed);
        CMPConnectScreen* screen = Open();
        CGameClientLink* link = UseNetworkLink();
        if (c.typed.empty()) {
            // The held port is set just for the click that hosts and then goes back to 0, so the
            // other cases do not depend on it.
            GamePort = std::stoi(heldPort);
            ClickZone(screen, CMPConnectScreen::kZoneAction);
            GamePort = 0;
        } else {
            ClickZone(screen, CMPConnectScreen::kZoneAddress);
            Type(c.typed);
            Key(kCsEnter);
        }
        auto* box = Top<CMessageBoxScreen>();
        ASSERT_NE(box, nullptr) << "no box says why";
        EXPECT_EQ(box->GetText(), c.why);
        Key(kCsEnter);
        EXPECT_EQ(ui.GetTopScreen(), screen);
        EXPECT_TRUE(link->GetAddressBook().entries.empty());
        // A refused hosting leaves no server link behind, and the client link is still the same
        // object, so the screen can be used further.
        EXPECT_EQ(GetGameServerLink(), nullptr);
        EXPECT_EQ(GetGameClientLink(), link) << "the screen's link stays";
        ui.CloseAllScreens();
        ui.ActivateScreen(std::make_unique<CLoggingScreen>(&ui, "base", log));
        GetGameFlow().DropLinks();
    }
}

TEST_F(ConnectScreenTest, TheAddressBoxOfAFoundServerProposesItsHost) {
    CMPConnectScreen* screen = Open();
    CGameClientLink* link = UseNetworkLink();
    // A server the master list named: known, but not in the book.
    auto* listed = new CServerInfo;
    listed->address = kCsServerAddress;
    listed->serverName = "Listed";
    // No server is started in this test, so the name in the row can come only from this record.
    // The book stays empty until the box is confirmed.
    link->AddListedServer(listed);
    const int32_t row = WaitForRow(screen, kCsServerAddress, "Listed");
    ASSERT_GT(row, 0);
    EXPECT_EQ(screen->GetList().GetRows()[static_cast<size_t>(row)].origin, CNetServerInfo::kOriginListed);
    SelectRow(screen, row);
    ClickZone(screen, CMPConnectScreen::kZoneAddress);
    auto* box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    // The box proposes the host without its port. The port is added from GamePort on Enter, which
    // is why it is set to the server's own port just before.
    EXPECT_EQ(box->GetEdit()->GetText(), "10.0.0.1");
    // A host without a port takes the game port.
    GamePort = 8888;
    Key(kCsEnter);
    ASSERT_EQ(link->GetAddressBook().entries.size(), 1u);
    EXPECT_EQ(link->GetAddressBook().entries[0].address, kCsServerAddress);
}

// The refusals are injected straight into the network, with no server running, so that each reason
// can be tried. One screen serves all the cases, while each gets a new client link.
TEST_F(ConnectScreenTest, RejectionsShowTheirBoxesOnce) {
    struct SCase {
        int reason; // -1: the server never answers
        const char* key;
    };
    const SCase cases[] = {{1, "lmp_server_full"},
                           {2, "lmp_you_are_banned"},
                           {3, "lmp_wrong_password"},
                           {4, "lmp_cannot_connect"},
                           {-1, "lmp_cannot_connect"}};
    CMPConnectScreen* screen = Open();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.key);
        CGameClientLink* link = UseNetworkLink();
        GetGameFlow().ConnectToGame(kCsServerAddress, "");
        // One frame passes before the refusal is injected, so that the link is already connecting
        // and the caption is up.
        Frame();
        EXPECT_TRUE(screen->IsConnectingCaptionShown());
        if (c.reason >= 0) {
            // The packet is 6 bytes: the kind, the client's link id with the low byte first, and
            // the reason. An id of 0x11223344 goes in as 44 33 22 11.
            std::vector<uint8_t> rejected{kLinkRejected};
            const uint32_t id = link->GetLinkId();
            for (int i = 0; i < 4; ++i) rejected.push_back(static_cast<uint8_t>(id >> (8 * i)));
            rejected.push_back(static_cast<uint8_t>(c.reason));
            network.Inject(kCsServerAddress, kCsOwnAddress, rejected);
        }
        // The last case gets no answer and has to wait until the link gives up. The bound is
        // therefore 200 frames, 200 × 0.055 = 11 simulated seconds, twice that of the other loops.
        for (int i = 0; i < 200 && ui.GetTopScreen() == screen; ++i) Frame();
        auto* box = Top<CMessageBoxScreen>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetTitle(), c.key);
        EXPECT_EQ(box->GetText(), std::string(c.key) + "_msg");
        EXPECT_EQ(box->GetResultId(), CMPConnectScreen::kResultBox);
        EXPECT_EQ(box->GetFlags(), CMessageBoxScreen::kOk);
        Key(kCsEnter);
        ASSERT_EQ(ui.GetTopScreen(), screen);
        // A few more frames with the link still in its failed state would bring the box up again
        // if the failure were reported in every frame.
        Frames(3);
        EXPECT_EQ(ui.GetTopScreen(), screen) << "the box shows once";
        EXPECT_FALSE(screen->IsConnectingCaptionShown());
    }
}

TEST_F(ConnectScreenTest, AServerOfAnotherProtocolShowsItsBoxAndIsNotJoined) {
    CMPConnectScreen* screen = Open();
    CGameClientLink* link = UseNetworkLink();
    link->AddToAddressBook(kCsServerAddress);
    // Flipping two bits gives an id that is sure to differ from the game's own, whatever that is.
    // The server still answers requests for information, so it is listed, but marked as another
    // protocol.
    StartServer("Old")->SetGameId(kGameLinkId ^ 0x03);
    const int32_t row = WaitForRow(screen, kCsServerAddress, "Old");
    ASSERT_GT(row, 0);
    ASSERT_TRUE(screen->GetList().GetRows()[static_cast<size_t>(row)].wrongProtocol);
    SelectRow(screen, row);
    // Enter on the screen acts on the selected row like the action button. The link stays idle, so
    // the box comes instead of a login, not after one.
    Key(kCsEnter);
    auto* box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetTitle(), "lmp_wrong_protocol");
    EXPECT_EQ(box->GetText(), "lmp_wrong_protocol_msg");
    EXPECT_EQ(link->GetState(), CNetClientLink::kIdle);
}

TEST_F(ConnectScreenTest, ADoubleClickOnAnOpenServerJoinsItAtOnceWithItsOstrel) {
    CMPConnectScreen* screen = Open();
    CGameClientLink* link = UseNetworkLink();
    link->AddToAddressBook(kCsServerAddress);
    // Built here and not by StartServer, which uses map group 0. With group 2 the last check can
    // tell that the client took the value from the server's row and did not keep a default.
    server = std::make_unique<CGameServerLink>(2, network.CreateEndpoint(kCsServerAddress));
    server->SetServerName("Open");
    const int32_t row = WaitForRow(screen, kCsServerAddress, "Open");
    ASSERT_GT(row, 0);
    // The row is used directly as the zone offset, which holds while the list is not scrolled; it
    // has few rows here.
    ClickZone(screen, CMPConnectScreen::kZoneFirstRow + row, true);
    EXPECT_EQ(ui.GetTopScreen(), screen);
    EXPECT_EQ(link->GetState(), CNetClientLink::kConnecting);
    EXPECT_EQ(link->GetServerAddress(), kCsServerAddress);
    EXPECT_EQ(link->GetMapGroup(), 2);
}

// ---- The master-server query ----

class MasterQueryScreenTest : public ConnectScreenTest {
protected:
    // Frames with the fake master server polled between them (listed games lie on
    // loopback addresses, so the information requests stay on this machine), until the connecting box
    // has gone (bounded in count; each round waits a millisecond at most).
    void RunQuery(CFakeMasterServer* master) {
        // The box counts as gone once the top screen is of another type. Up to 2000 rounds of
        // about a millisecond give a query over real sockets some two seconds.
        for (int i = 0; i < 2000 && dynamic_cast<CConnectingScreen*>(ui.GetTopScreen()); ++i) {
            if (master) master->PollList();
            ::poll(nullptr, 0, 1);
            ui.Update();
        }
    }
};

TEST_F(MasterQueryScreenTest, TheListsServersAppearAsMasterServerRows) {
    CFakeMasterServer master;
    ASSERT_TRUE(master.IsOpen());
    // Points the screen's query at the fake server on this machine; TearDown puts the saved name
    // back.
    GetSettings().masterServerName = master.Name();
    SMasterGameRecord record;
    record.serverName = "Far away";
    record.questTitle = "Quest";
    record.playerCount = 1;
    record.playerLimit = 5;
    const CNetAddress far = CNetAddress::FromOctets(127, 0, 0, 77, 8888);
    const CNetAddress farther = CNetAddress::FromOctets(127, 0, 0, 78, 9000);
    master.AddListed(far, record);
    // The record is used again with only its name changed, so the two games differ in name and
    // address.
    record.serverName = "Farther";
    master.AddListed(farther, record);

    CMPConnectScreen* screen = Open();
    // The query sends the book's id as its tag, and the fake server keeps the last one it saw for
    // the comparison below.
    const uint32_t id = GetGameClientLink()->GetAddressBook().masterTag;
    ClickZone(screen, CMPConnectScreen::kZoneMaster);
    auto* box = Top<CConnectingScreen>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetResultId(), CConnectingScreen::kResultId);
    EXPECT_EQ(box->GetFlags(), CMessageBoxScreen::kOkCancel);
    EXPECT_EQ(box->GetTitle(), "lmp_connection_20");
    RunQuery(&master);
    ASSERT_EQ(ui.GetTopScreen(), screen);
    EXPECT_EQ(master.ListRequestCount(), 1u);
    EXPECT_EQ(master.LastRequestTag(), id);
    EXPECT_EQ(GetGameClientLink()->GetServerCount(), 2u);

    ASSERT_GT(WaitForRow(screen, far, "Far away"), 0);
    std::vector<std::string> names;
    for (const CServerListEntry& entry : screen->GetList().GetRows())
        if (entry.origin == CNetServerInfo::kOriginListed) names.push_back(entry.name);
    // Sorted because the order of the rows is not part of this test.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Far away", "Farther"}));
}

// The answer begins with a length field, and the bar shows the bytes received divided by it. The
// box ends with the same result in all the cases, but the servers are taken over only when the
// answer is as long as announced.
TEST_F(MasterQueryScreenTest, TheBarFollowsTheLengthPrefixAndTheBoxEndsWith0x40002) {
    struct SCase {
        const char* what;
        int skewInAnswers; // the length field gets this many answer sizes added (-1: field 0)
        float progress;    // in answer sizes; -1: the answer's size itself
        size_t listed;
    };
    const SCase cases[] = {
        {"whole answer", 0, 1.0f, 1},
        {"announced twice as long", 1, 0.5f, 0},
        {"announced length 0 counts as 1", -1, -1.0f, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeMasterServer master;
        ASSERT_TRUE(master.IsOpen());
        GetSettings().masterServerName = master.Name();
        SMasterGameRecord record;
        record.serverName = "Listed";
        master.AddListed(CNetAddress::FromOctets(127, 0, 0, 79, 8888), record);
        const auto size = static_cast<int>(master.BuildListAnswer().size());
        // With an answer of S bytes, a skew of 0 announces S and the bar reaches 1. A skew of S
        // announces 2S, so the bar stops at S / 2S = 0.5. A skew of -S announces 0, which counts
        // as 1, so the bar reads S.
        master.switches.lengthSkew = c.skewInAnswers >= 0 ? c.skewInAnswers * size : -size;

        auto box =
            std::make_unique<CConnectingScreen>(&ui, "Asking", nullptr, CreateMasterListQuery(*ClientLink()));
        CConnectingScreen* raw = box.get();
        log.clear();
        ui.PushScreen(std::move(box), true, true);
        ui.Update();
        float progress = 0;
        for (int i = 0; i < 2000 && ui.GetTopScreen() == raw; ++i) {
            master.PollList();
            ::poll(nullptr, 0, 1);
            ui.Update();
            // The progress is read only while the box is still on top, since the pointer must not
            // be used after it closes. The last value read is the one compared.
            if (ui.GetTopScreen() == raw) progress = raw->GetProgress();
        }
        EXPECT_EQ(ChildResults(), std::vector<int32_t>{CConnectingScreen::kEnded});
        EXPECT_FLOAT_EQ(progress, c.progress < 0 ? static_cast<float>(size) : c.progress);
        EXPECT_EQ(GetGameClientLink()->GetServerCount(), c.listed);
        // Drops the client link with its list of servers, so the next case counts from zero on a
        // new one.
        GetGameFlow().DropLinks();
    }
}

TEST_F(MasterQueryScreenTest, AnUnreachableMasterServerOrCancelEndsTheBoxWith0x40002) {
    std::string closedName;
    {
        // Opened just to get a name that was in use a moment ago. The scope closes it again, so a
        // connection to that name finds nothing listening.
        CFakeMasterServer gone;
        closedName = gone.Name();
    }
    struct SCase {
        const char* what;
        std::string masterName;
        bool cancel;
    };
    CFakeMasterServer silent; // never polled: it accepts nothing and answers nothing
    const SCase cases[] = {
        {"nothing listens", closedName, false},
        {"no master server named", "", false},
        {"cancelled while waiting", silent.Name(), true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        GetSettings().masterServerName = c.masterName;
        // Called for its effect: it makes sure a link exists before the query below takes a
        // reference to it.
        ClientLink();
        log.clear();
        ui.PushScreen(std::make_unique<CConnectingScreen>(&ui, "Asking", nullptr,
                                                          CreateMasterListQuery(*GetGameClientLink())),
                      true, true);
        if (c.cancel) {
            ui.Update();
            // The box must still be waiting at this point, or Esc would not be what ends it.
            ASSERT_NE(dynamic_cast<CConnectingScreen*>(ui.GetTopScreen()), nullptr);
            Key(kCsEscape);
        } else {
            RunQuery(nullptr);
        }
        ui.Update();
        // A failed connection, a missing name and a cancel all report the same single result, so
        // the screen below cannot tell them apart by it.
        EXPECT_EQ(ChildResults(), std::vector<int32_t>{CConnectingScreen::kEnded});
        EXPECT_EQ(GetGameClientLink()->GetServerCount(), 0u);
    }
}

} // namespace
