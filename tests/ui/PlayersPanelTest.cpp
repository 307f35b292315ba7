// The players' faces on the conversation screen of a network game: a client link the
// test fills with player records, its own record and exchange offers, and what the
// panel sends back through the link and the local player's protocol half.
#include "ui/PlayersPanel.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Stream.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "net/GameClientLink.h"
#include "net/GamePackets.h"
#include "net/PlayerClient.h"
#include "net/SubPackets.h"
#include "support/InterfaceHarness.h"
#include "ui/ConversationScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/MouseCursor.h"
#include "units/UnitDatabase.h"
#include "world/EntryPoint.h"

namespace {

namespace PanelToServer = SubPackets::ToServer;

// SetUp hands this list to AddToneSounds, so a further sound that the panel's clicks need can be
// added here as one more path.
constexpr const char* kPanelSounds[] = {"buttons\\battle\\on_off.wav"};

// A test goes through three stages: SetUp installs an empty link, the player records are
// delivered, and only then OpenScreen builds the screen, so that the panel finds the players at
// its creation. Until OpenScreen has run, screen and panel are null. The helpers use ASSERT, which
// on failure leaves just the helper and not the calling test.
class PlayersPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.StartNewGame();
        // The expected texts in the tests are these right-hand strings, so changing one here means
        // changing it there. A failed ASSERT ends SetUp and skips the test body, but TearDown
        // still runs.
        ASSERT_TRUE(harness.AddTexts("panel_texts.res", {
                                                            {"string lmp_status_zone", "zone"},
                                                            {"string lmp_status_base", "base"},
                                                            {"string lmp_status_camp", "camp"},
                                                            {"string lmp_status_connect", "joining"},
                                                            {"string lmp_exch_we_offer", "we offer"},
                                                            {"string lmp_exch_they_offer", "they offer"},
                                                        }));
        harness.AddToneSounds("panel_sfx.res", kPanelSounds);
        CUnitPrototype face;
        // The records refer to the prototype by this name through their character field. A
        // character not added here, such as "NoSuchHero", is what the tests use for a player
        // without a face.
        face.name = "PanelFace";
        face.modelName = "unhuma";
        face.skin = 3;
        face.hair = 1;
        GetUnitDatabase().AddPrototype(face);
        link = new CGameClientLink();
        SetGameClientLink(link);
    }
    void TearDown() override {
        // The link is global state, so it is taken out again before the next test installs its
        // own.
        SetGameClientLink(nullptr);
        ui.ResetInputState();
    }

    // The players (name, character, state, number) in the link's order; the one at
    // ownIndex is the local player.
    void AddPlayers(const std::vector<std::tuple<const char*, const char*, int32_t, int32_t>>& players,
                    size_t ownIndex) {
        // Records are delivered one by one in list order, and records keeps the same order, so
        // records[i] in a test is the i-th player of its list.
        for (const auto& [name, character, state, number] : players) {
            CCountedPtr<CPlayerInfoPacket> record(new CPlayerInfoPacket);
            record->name = name;
            record->character = character;
            record->state = state;
            record->playerNumber = number;
            Deliver(record.Get());
            // This second reference keeps the record alive after the loop pass, so tests can use
            // it in offers and exchanges and compare it by pointer.
            records.push_back(record);
        }
        // The own record comes last because it points at one of the players already delivered.
        // ownIndex must be below the number of players, as the subscript checks nothing.
        CCountedPtr<COwnPlayerPacket> own(new COwnPlayerPacket);
        own->player = records[ownIndex];
        Deliver(own.Get());
        ownPacket = own;
    }
    // Calls the link's creation handlers directly, with no connection involved. The kind is looked
    // up from the packet itself, so one helper serves player records, offers and exchanges; it is
    // narrowed to a byte and must therefore fit into 0 to 255.
    void Deliver(CGameLinkPacket* packet) {
        const int kind = link->GetKinds().KindOf(*packet);
        link->CallHandlers(kLinkObjectCreated, static_cast<uint8_t>(kind), packet);
    }
    // The conversation screen of the network game and its panel, built after the players.
    void OpenScreen() {
        ui.SetScreen(3);
        // The cast yields null if screen 3 is of another type, and the check then ends the helper
        // before the panel is fetched.
        screen = dynamic_cast<CConversationScreen*>(ui.GetTopScreen());
        ASSERT_NE(screen, nullptr);
        panel = screen->GetPlayersPanel();
        ASSERT_NE(panel, nullptr);
    }
    // The face of the player shown at that place.
    void ClickFace(int32_t place) { ui.OnLButtonDown(1, CPlayersPanel::kFirstFaceX - 56 * place + 28, 40); }
    // The commands the link holds for the host, as (code, text).
    std::vector<std::pair<int32_t, std::string>> SentCommands() const {
        // Collects all objects the link holds for its peer and keeps those that are commands, in
        // the order collected. Reading does not remove them, so a later call returns the earlier
        // commands again; tests compare the growing count or look at the last entry.
        std::vector<SLinkObjectRef> objects;
        link->CollectPeerObjects(objects);
        std::vector<std::pair<int32_t, std::string>> commands;
        for (const SLinkObjectRef& ref : objects)
            if (const auto* command = dynamic_cast<const CCommandPacket*>(ref.object))
                commands.emplace_back(command->code, command->text);
        return commands;
    }
    // Decodes the player client's outgoing bytes as a row of sub-packets, each an id byte followed
    // by its payload, and returns the screen mode of each withdrawal read.
    static std::vector<uint32_t> TakeWithdrawals() {
        CMessageStream& out = GetGameFlow().GetPlayerClientObject()->GetOutgoing();
        std::vector<uint32_t> modes;
        CMemoryStream in(out.Bytes());
        while (in.GetPosition() < in.GetSize()) {
            // The length of another sub-packet is not known here, so reading cannot skip it and
            // stops. Withdrawals behind it would not be counted.
            if (in.ReadUInt8() != PanelToServer::SWithdrawParty::kId) break;
            PanelToServer::SWithdrawParty withdrawal;
            if (!SubPackets::ReadPayload(in, withdrawal)) break;
            modes.push_back(withdrawal.screenMode);
        }
        // Emptying the stream, including any bytes left unread, makes the next call see only what
        // was written after this one.
        out.Reset();
        return modes;
    }

    // The harness must stay declared before ui, whose initializer calls it. Members are destroyed
    // in reverse order, so the packet references below are released while the harness still
    // exists.
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    CGameClientLink* link = nullptr;
    std::vector<CCountedPtr<CPlayerInfoPacket>> records;
    CCountedPtr<COwnPlayerPacket> ownPacket;
    CConversationScreen* screen = nullptr;
    CPlayersPanel* panel = nullptr;
};

// Ann is third in the link's order but local (index 2), so she is expected first, with the other
// four following in the order they were delivered.
TEST_F(PlayersPanelTest, FivePlayersStandFromTheRightTheLocalOneFirstAndTheFifthOnASecondTexture) {
    AddPlayers({{"Bob", "PanelFace", 0, 7},
                {"Cleo", "PanelFace", 1, 8},
                {"Ann", "PanelFace", 0, 3},
                {"Dan", "PanelFace", 2, 9},
                {"Eve", "PanelFace", 1, 11}},
               2);
    OpenScreen();
    ASSERT_EQ(panel->GetPlayers().size(), 5u);
    const std::vector<std::string> order = {"Ann", "Bob", "Cleo", "Dan", "Eve"};
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(panel->GetPlayers()[i]->name, order[i]);
    EXPECT_EQ(panel->GetFaceCount(), 5);
    ASSERT_EQ(panel->GetZoneCount(), 5u);
    // Each face stands 56 pixels left of the one before: 744 - 56 * k, which for the fifth face (k
    // = 4) gives 744 - 224 = 520.
    const int32_t lefts[] = {744, 688, 632, 576, 520};
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const platform::SRect& rect = panel->GetZone(k)->GetRect();
        EXPECT_EQ(rect.left, lefts[k]);
        EXPECT_EQ(rect.right, lefts[k] + 56);
        EXPECT_EQ(rect.top, 0);
        EXPECT_EQ(rect.bottom, 80);
    }
    EXPECT_EQ(panel->GetTextureCount(), 2u) << "four faces share a texture";
    // Without the face figure each face is a quad with its quarter of the texture.
    ASSERT_GE(panel->GetFigureCount(), 5u);
    // The first offset alternates between 0 and 0.5 with the column, the second is 0.5 for the
    // first pair and 1 for the next. The fifth face starts over at {0, 0.5} because it is the
    // first on its own texture. These values are exact in binary, so comparing with EXPECT_EQ is
    // sound.
    const float offsets[5][2] = {{0, 0.5f}, {0.5f, 0.5f}, {0, 1}, {0.5f, 1}, {0, 0.5f}};
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(panel->GetFigure(k)->m_textureOffset[0], offsets[k][0]);
        EXPECT_EQ(panel->GetFigure(k)->m_textureOffset[1], offsets[k][1]);
        EXPECT_EQ(panel->GetFigure(k)->m_texture, panel->GetTexture(k < 4 ? 0 : 1));
    }
}

// A player without a known character gets no face; each face, its tooltip, its texts,
// its clicks and its kick stay with its own player.
struct SUnknownPlayerCase {
    const char* what;
    std::vector<std::tuple<const char*, const char*, int32_t, int32_t>> players;
    // Names of the players with a face, from the right. The entries of statuses belong to the same
    // places.
    std::vector<std::string> shown;
    std::vector<std::string> statuses;
    // The number of the last shown player as text, because a command carries it as a string.
    std::string lastNumber;
};

class PlayersPanelUnknownTest : public PlayersPanelTest,
                                public ::testing::WithParamInterface<SUnknownPlayerCase> {};

// Leaving a player out shifts the places after it: with Ann unknown, Bob takes place 0 and Cleo
// place 1, although their indexes in the link are 1 and 2. The test goes through everything that
// depends on a place to show that it uses the shown players and not the link's index.
TEST_P(PlayersPanelUnknownTest, APlayerWithoutAKnownCharacterGetsNoFaceAndTheOthersKeepTheirs) {
    const SUnknownPlayerCase& c = GetParam();
    SCOPED_TRACE(c.what);
    AddPlayers(c.players, 0);
    // The capture starts before the screen opens, because the panel may already report while it is
    // built. The extra Refresh gives it a chance to repeat the message.
    testing::internal::CaptureStderr();
    OpenScreen();
    panel->Refresh();
    const std::string told = testing::internal::GetCapturedStderr();
    // The player and the hero the database lacks are named, once for all refreshes.
    for (const auto& [name, character, status, number] : c.players) {
        const std::string line = std::string("\"") + name + "\" plays the hero \"" + character + "\"";
        const size_t at = told.find(line);
        // The string_view makes this compare characters; two plain const char pointers would be
        // compared by address.
        if (std::string_view(character) != "NoSuchHero") {
            EXPECT_EQ(at, std::string::npos) << told;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << told;
        // Searching again from one character past the first hit finds a second copy of the line,
        // if there is one.
        EXPECT_EQ(told.find(line, at + 1), std::string::npos) << "told once: " << told;
    }
    std::vector<std::string> names;
    for (const auto& player : panel->GetPlayers()) names.push_back(player->name);
    EXPECT_EQ(names, c.shown);
    EXPECT_EQ(panel->GetFaceCount(), static_cast<int32_t>(c.shown.size()));
    ASSERT_EQ(panel->GetZoneCount(), c.shown.size());
    for (size_t k = 0; k < c.shown.size(); ++k)
        EXPECT_EQ(panel->GetZone(k)->GetTooltip()->GetLines(), std::vector<std::string>{c.shown[k]});
    panel->Update();
    EXPECT_EQ(panel->GetStatusTexts(), c.statuses);

    // With two faces shown this is place 1, the one that an index shifted by the missing player
    // would get wrong. Each case must show at least one player, since back() is called on the
    // list.
    const auto last = static_cast<int32_t>(c.shown.size()) - 1;
    ClickFace(last);
    ASSERT_NE(link->GetOwnOffer(), nullptr);
    EXPECT_EQ(link->GetOwnOffer()->partner->name, c.shown.back()) << "the offer goes to the face's player";
    // A second click on the same face takes the offer back, so the pick below starts without one.
    ClickFace(last);
    screen->OpenPlayerList(1);
    ClickFace(last);
    // Comparing the whole list also shows that the two offer clicks before the pick queued no
    // command.
    EXPECT_EQ(SentCommands(), (std::vector<std::pair<int32_t, std::string>>{{4, c.lastNumber}}))
        << "the kick names the face's player";
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayersPanelUnknownTest,
                         ::testing::Values(SUnknownPlayerCase{"the local player unknown",
                                                              {{"Ann", "NoSuchHero", 1, 3},
                                                               {"Bob", "PanelFace", 0, 7},
                                                               {"Cleo", "PanelFace", 2, 12}},
                                                              {"Bob", "Cleo"},
                                                              {"zone", "camp"},
                                                              "12"},
                                           SUnknownPlayerCase{"another player unknown before a known one",
                                                              {{"Ann", "PanelFace", 1, 3},
                                                               {"Bob", "NoSuchHero", 0, 7},
                                                               {"Cleo", "PanelFace", 2, 12}},
                                                              {"Ann", "Cleo"},
                                                              {"base", "camp"},
                                                              "12"}),
                         [](const ::testing::TestParamInfo<SUnknownPlayerCase>& info) {
                             // The name becomes part of the test's name, where gtest allows no
                             // spaces, so the text in what cannot serve. Names must also be
                             // unique, so a third case needs a suffix of its own.
                             return info.index == 0 ? "Local" : "Other";
                         });

TEST_F(PlayersPanelTest, WithoutTheOwnRecordThePanelStaysEmpty) {
    CCountedPtr<CPlayerInfoPacket> record(new CPlayerInfoPacket);
    // The character is a known one, so the missing face can only come from the own record not
    // being delivered.
    record->character = "PanelFace";
    Deliver(record.Get());
    OpenScreen();
    EXPECT_TRUE(panel->GetPlayers().empty());
    EXPECT_EQ(panel->GetZoneCount(), 0u);
}

TEST_F(PlayersPanelTest, EachStatusShowsItsTextAndStatusesAboveFourNone) {
    // The states run from 0 to 5, plus -1 for a value below the range. States 3 and 4 share the
    // text "joining", while 5 and -1 give an empty text but keep their place in the list.
    AddPlayers({{"Ann", "PanelFace", 0, 1},
                {"Bob", "PanelFace", 1, 2},
                {"Cleo", "PanelFace", 2, 3},
                {"Dan", "PanelFace", 3, 4},
                {"Eve", "PanelFace", 4, 5},
                {"Finn", "PanelFace", 5, 6},
                {"Gus", "PanelFace", -1, 7}},
               0);
    OpenScreen();
    panel->Update();
    EXPECT_EQ(panel->GetStatusTexts(),
              (std::vector<std::string>{"zone", "base", "camp", "joining", "joining", "", ""}));
    // Seven empty strings, one per face, since nobody has offered anything.
    EXPECT_EQ(panel->GetExchangeTexts(), std::vector<std::string>(7));
}

TEST_F(PlayersPanelTest, AClickOffersAnExchangeAnOfferBothWaysShowsTheirsAndASecondClickWithdraws) {
    AddPlayers({{"Ann", "PanelFace", 0, 3}, {"Bob", "PanelFace", 0, 7}, {"Cleo", "PanelFace", 0, 8}}, 0);
    OpenScreen();
    ClickFace(0);
    EXPECT_EQ(link->GetOwnOffer(), nullptr) << "the own face offers nothing";

    ClickFace(1);
    ASSERT_NE(link->GetOwnOffer(), nullptr);
    // Compares pointers: the offer must refer to the very record delivered for Bob, not to an
    // equal one.
    EXPECT_EQ(link->GetOwnOffer()->partner.Get(), records[1].Get());
    panel->Update();
    EXPECT_EQ(panel->GetExchangeTexts(), (std::vector<std::string>{"", "we offer", ""}));

    // Bob offers too, and Cleo.
    for (size_t from : {size_t{1}, size_t{2}}) {
        CCountedPtr<CExchangeOfferPacket> offer(new CExchangeOfferPacket);
        offer->owner = records[from];
        offer->partner = records[0];
        Deliver(offer.Get());
    }
    panel->Update();
    // Bob's place has offers in both directions and shows his, although the own offer still stands
    // until the click below. Cleo has offered without being asked and shows the same text.
    EXPECT_EQ(panel->GetExchangeTexts(), (std::vector<std::string>{"", "they offer", "they offer"}));

    ClickFace(1);
    EXPECT_EQ(link->GetOwnOffer(), nullptr) << "the second click withdraws the own offer";
    // With the offer to Bob withdrawn, a click on another face makes a new one to that player.
    ClickFace(2);
    ASSERT_NE(link->GetOwnOffer(), nullptr);
    EXPECT_EQ(link->GetOwnOffer()->partner.Get(), records[2].Get());
}

TEST_F(PlayersPanelTest, KickOrBanWithoutANamePicksThePlayerByTheNextFaceClick) {
    AddPlayers({{"Ann", "PanelFace", 0, 3}, {"Bob", "PanelFace", 0, 7}, {"Cleo", "PanelFace", 0, 12}}, 0);
    OpenScreen();
    struct SCase {
        int32_t mode;
        int32_t place;
        std::pair<int32_t, std::string> command;
    };
    // Mode 1 leads to command 4 and mode 2 to command 5, with the picked player's number as text:
    // place 2 is Cleo, hence "12". The last case picks the local player's own face, which offers
    // no exchange but can be picked.
    const SCase cases[] = {{1, 2, {4, "12"}}, {2, 1, {5, "7"}}, {1, 0, {4, "3"}}};
    size_t sent = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.mode);
        screen->OpenPlayerList(c.mode);
        // The faces end at y = 80, so this click at y = 300 misses them and the pick must stay
        // open.
        ui.OnLButtonDown(1, 100, 300);
        EXPECT_EQ(screen->GetPlayerListMode(), c.mode) << "a click beside the faces picks nothing";
        ClickFace(c.place);
        EXPECT_EQ(screen->GetPlayerListMode(), 0);
        const auto commands = SentCommands();
        // Earlier commands remain in the link, so the count grows by one per case and the newest
        // is last. ASSERT keeps back() from running on an empty list.
        ASSERT_EQ(commands.size(), ++sent);
        EXPECT_EQ(commands.back(), c.command);
        EXPECT_EQ(link->GetOwnOffer(), nullptr) << "picking offers no exchange";
    }
    screen->OpenPlayerList(1);
    // Key 27 is Esc. The face click after it is an ordinary one again, so the command count stays
    // at three.
    ui.OnKeyDown(27, 1, 0);
    EXPECT_EQ(screen->GetPlayerListMode(), 0) << "Esc ends the pick";
    ClickFace(1);
    EXPECT_EQ(SentCommands().size(), sent) << "and sends nothing";
}

TEST_F(PlayersPanelTest, WhilePickingTheFacesShowTheDefaultPointerAndTheRestCancel) {
    AddPlayers({{"Ann", "PanelFace", 0, 3}, {"Bob", "PanelFace", 0, 7}}, 0);
    OpenScreen();
    // The pointer is shared by the whole program, so this test starts it itself and shuts it down
    // at the end. The checks between are EXPECTs, which let a failing test still reach Shutdown;
    // an ASSERT would return before it.
    GetMouseCursor().Init(nullptr, 1, nullptr, false);
    GetMouseCursor().Start();
    screen->OpenPlayerList(2);
    // The middle of the second face: with the first at 744 this is 744 - 56 + 28 = 716, inside
    // Bob's zone from 688 to 744.
    ui.OnMouseMove(0, CPlayersPanel::kFirstFaceX - 56 + 28, 40);
    EXPECT_EQ(GetMouseCursor().GetCursorIndex(), 0);
    ui.OnMouseMove(0, 300, 300);
    EXPECT_EQ(GetMouseCursor().GetCursorIndex(), 13);
    GetMouseCursor().Shutdown();
}

TEST_F(PlayersPanelTest, AnOpenExchangeWithdrawsThePartyEveryFrame) {
    AddPlayers({{"Ann", "PanelFace", 0, 3}, {"Bob", "PanelFace", 0, 7}}, 0);
    OpenScreen();
    // Throws away whatever opening the screen has written, so the next check sees only the output
    // of the Update between them.
    TakeWithdrawals();
    panel->Update();
    EXPECT_TRUE(TakeWithdrawals().empty());
    CCountedPtr<CExchangePacket> exchange(new CExchangePacket);
    // The local player must be one of the two sides; the check below confirms that the link took
    // this as the current exchange.
    exchange->firstPlayer = records[0];
    exchange->secondPlayer = records[1];
    Deliver(exchange.Get());
    ASSERT_NE(link->GetCurrentExchange(), nullptr);
    panel->Update();
    panel->Update();
    // Two updates give two withdrawals, so the panel repeats the message and does not send it just
    // once when the exchange opens.
    EXPECT_EQ(TakeWithdrawals(), (std::vector<uint32_t>{9, 9}));
}

} // namespace
