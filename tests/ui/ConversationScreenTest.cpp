// The conversation screen over a running new game: persons of the zone made on the
// server world with name-derived keys ("dora", "ewan", "finn"), each under a screen
// rectangle the test sets; topics come from player 0's "b." variables, and what the
// screen sends is read back from the protocol halves.
#include "ui/ConversationScreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../world/TestDrawPart.h"
#include "ai/UnitLogic.h"
#include "core/Stream.h"
#include "core/VariableTable.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "net/GameClientLink.h"
#include "net/GamePackets.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/MapObjectManager.h"
#include "objects/MobFile.h"
#include "objects/Unit.h"
#include "support/InterfaceHarness.h"
#include "ui/EscMenuScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/KeyBindings.h"
#include "ui/MessageBox.h"
#include "ui/MouseCursor.h"
#include "ui/ObjectivesScreen.h"
#include "ui/PlayersPanel.h"
#include "ui/SaveLoadScreen.h"
#include "ui/ScrollBar.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

namespace ConvToClient = SubPackets::ToClient;
namespace ConvToServer = SubPackets::ToServer;

// Cursor indices the tests compare with GetMouseCursor().GetCursorIndex(): the first is expected
// over a person who offers nothing, the second over one with an open topic.
constexpr int32_t kConvCursorDefault = 0;
constexpr int32_t kConvCursorTalk = 14;
constexpr const char* kConvSounds[] = {"buttons\\base\\click1.wav", "buttons\\gameover.wav"};

// A client part hit inside one screen rectangle.
class CConvTestPart : public CTestDrawPart {
public:
    // Both hit tests give the same answer from this one rectangle, so a test decides by
    // coordinates alone whether the pointer meets the unit. The right and bottom edges are
    // outside: with kDoraRect, x = 139 hits and x = 140 misses.
    explicit CConvTestPart(const platform::SRect& rect) : m_rect(rect) {}
    int HitTestFigures(int32_t x, int32_t y) override { return Inside(x, y); }
    int HitTestPoint(int32_t x, int32_t y) override { return Inside(x, y); }

private:
    int Inside(int32_t x, int32_t y) const {
        return x >= m_rect.left && x < m_rect.right && y >= m_rect.top && y < m_rect.bottom;
    }
    platform::SRect m_rect;
};

// What the local player's protocol half wrote: exits used and parties withdrawn.
struct SConvOrders {
    // Filled by TakeOrders in the order the messages were written. A message of another kind adds
    // to other and ends the reading, so orders written behind it do not appear here.
    std::vector<ConvToServer::SUseExit> exits;
    std::vector<ConvToServer::SWithdrawParty> withdrawals;
    size_t other = 0;
};

// SetUp starts a game, makes the persons on the server, lets them reach the client and opens the
// screen over them. Tests then set variables, exits or the pick list, send input through the
// interface, and check the screen's state or the messages it wrote. Loops over cases reuse one
// screen, so each case has to undo or overwrite what the case before it left.
class ConversationScreenTest : public ::testing::Test {
protected:
    // The three rectangles do not overlap and the ground point lies outside them all, so a click
    // at a rectangle's centre meets one person and a click on the ground point meets none.
    static constexpr platform::SRect kDoraRect{100, 100, 140, 160}, kEwanRect{200, 100, 240, 160},
        kFinnRect{300, 100, 340, 160};
    static constexpr int32_t kGroundX = 500, kGroundY = 250;

    // The order matters: the party exists only after the new game, the persons take the leader's
    // model and position, and the screen opens last, when the client already knows the units it is
    // to show.
    void SetUp() override {
        harness.StartNewGame();
        CParty* party = GetGameFlow().GetPlayerParty();
        ASSERT_TRUE(party && party->GetHeroCount() > 0);
        m_leaderKey = party->GetHero(0).key;
        ASSERT_NE(Server().GetUnit(m_leaderKey), nullptr);
        // The titles end in a line feed, which the screen is expected to drop. One "briefing
        // constr" entry stands for the numbered construction topics, and there is deliberately an
        // entry for dora but none for ewan, which the name tag test relies on.
        ASSERT_TRUE(
            harness.AddTexts("conversation_texts.res", {
                                                           {"string topic_prefix", "*"},
                                                           {"briefing wolves", "Wolves at the gate\n"},
                                                           {"briefing constr", "Build the camp\n"},
                                                           {"pers dora", "Dora the Miller\n"},
                                                       }));
        harness.AddToneSounds("conversation_sfx.res", kConvSounds);

        // The persons stand three units from the leader on three different sides, so nobody shares
        // a position with another.
        const CVector at = Server().GetUnit(m_leaderKey)->GetPosition();
        m_doraKey = AddPerson("dora", {at.x + 3, at.y, at.z});
        m_ewanKey = AddPerson("ewan", {at.x, at.y + 3, at.z});
        m_finnKey = AddPerson("finn", {at.x - 3, at.y, at.z});
        // The persons are created on the server only; these rounds carry them over to the client,
        // where the screen and the hit parts look for them. The next line proves that they
        // arrived.
        for (int i = 0; i < 4; ++i) Tick();
        for (int32_t key : {m_doraKey, m_ewanKey, m_finnKey}) ASSERT_NE(Client().GetUnit(key), nullptr);
        // Variables set by the start of the game go, so the topics, quests and entered zones seen
        // by a test are the ones it sets itself.
        Variables().RemoveAll();
        // The new game's hero stands in the zone's exits; tests place their own.
        Client().SetExits({});
        GetMouseCursor().Init(nullptr, 1, nullptr, false);
        GetMouseCursor().Start();
        OpenScreen();
    }
    // Taking the link away ends the network game for tests that set one, so the next test starts
    // in a local game again. The cursor may already be shut down here, since the name tag test
    // does that itself.
    void TearDown() override {
        GetMouseCursor().Shutdown();
        SetGameClientLink(nullptr);
        ui.ResetInputState();
    }

    // The base screen as the factory builds it, the leader selected and the persons
    // under their rectangles.
    void OpenScreen() {
        // Builds the screen anew, and the network tests call it a second time after setting their
        // link, because the screen chooses its players panel when it is built. Pointers to the
        // earlier screen must not be used afterwards; the member is replaced here.
        ui.SetScreen(3);
        screen = dynamic_cast<CConversationScreen*>(ui.GetTopScreen());
        ASSERT_NE(screen, nullptr);
        SetScreenReady(true);
        screen->OnUnitSelected(m_leaderKey);
        Attach(m_doraKey, kDoraRect);
        Attach(m_ewanKey, kEwanRect);
        Attach(m_finnKey, kFinnRect);
        SetPicks();
        // Opening the screen and selecting the leader may already have sent messages. Both
        // outgoing streams are emptied, so that a test reads back only what its own steps caused.
        TakeHighlights();
        Outgoing().Reset();
    }
    // Creates a human on the server under the key derived from its name. The same name in a
    // variable such as "b.dora.wolves" therefore leads to this unit. The leader's model is
    // borrowed so that no further model is needed.
    int32_t AddPerson(const char* name, const CVector& at) {
        CMobUnitRecord record;
        record.creationKey = CMapObjectManager::kHuman;
        record.key = NameToObjectId(name);
        record.modelName = Server().GetUnit(m_leaderKey)->GetModelName();
        record.position = at;
        Server().SetCreateFlags(true, true);
        return Server().CreateMapObject(record);
    }
    // The vector owns the part and the unit gets a plain pointer to it. Attaching again gives the
    // unit a new part, while the old one stays in the vector until the fixture goes.
    void Attach(int32_t key, const platform::SRect& rect) {
        CUnit* unit = Client().GetUnit(key);
        ASSERT_NE(unit, nullptr);
        CConvTestPart* part = m_parts.emplace_back(std::make_unique<CConvTestPart>(rect)).get();
        part->AddRef();
        unit->SetSpecificPart(part);
    }
    // Replaces the whole pick list with the three persons, under the same rectangles as their
    // parts. Tests that put somebody else under the pointer, or nobody, edit this list afterwards.
    void SetPicks() {
        Client().EditPickList() = {{CUnit::kClassId, m_doraKey, kDoraRect},
                                   {CUnit::kClassId, m_ewanKey, kEwanRect},
                                   {CUnit::kClassId, m_finnKey, kFinnRect}};
    }
    // The server runs first, so the client's segment can already take up what the server produced
    // in the same round.
    static void Tick() {
        Server().Segment();
        Client().Segment();
    }

    static CWorldServer& Server() { return GetWorldServer(); }
    static CWorldClient& Client() { return GetWorldClient(); }
    static CPlayer& PlayerZero() { return *Server().FindPlayer(0); }
    // The variables the screen reads: player 0's, or the local player's in a network game.
    static CVariableTable& Variables() {
        // The table is chosen at each call. Once a test has set a client link, this gives the
        // local player's table, which the RemoveAll in SetUp did not touch.
        return GetGameFlow().IsNetworkGame() ? Client().GetLocalPlayer()->GetVariables()
                                             : PlayerZero().GetVariables();
    }
    // Player 0 must exist and have a server half: both pointers are dereferenced without a check.
    static CPlayerServer& Half() { return *dynamic_cast<CPlayerServer*>(PlayerZero().GetHalf()); }
    static CMessageStream& Outgoing() { return GetGameFlow().GetPlayerClientObject()->GetOutgoing(); }

    // Highlights player 0's half sent since the last take, as (kind, key).
    static std::vector<std::pair<int, int32_t>> TakeHighlights() {
        std::vector<std::pair<int, int32_t>> highlights;
        CMemoryStream in(Half().GetOutgoing().Bytes());
        while (in.GetPosition() < in.GetSize()) {
            // Each message is an id byte followed by its payload. Reading stops at the first
            // message of another kind, as its length is not known here, and the Reset below then
            // discards the rest together with what was read.
            if (in.ReadUInt8() != ConvToClient::SHighlight::kId) break;
            ConvToClient::SHighlight highlight;
            if (!SubPackets::ReadPayload(in, highlight)) break;
            highlights.emplace_back(highlight.kind, highlight.object);
        }
        Half().GetOutgoing().Reset();
        return highlights;
    }
    // Parses the client's outgoing stream and empties it, so each call returns just the orders
    // written since the last one.
    static SConvOrders TakeOrders() {
        SConvOrders orders;
        CMemoryStream in(Outgoing().Bytes());
        bool ok = true;
        while (ok && in.GetPosition() < in.GetSize()) {
            switch (in.ReadUInt8()) {
            case ConvToServer::SUseExit::kId:
                // The element is added before its payload is read, so a failed read still leaves
                // an entry in the list and ends the loop.
                ok = SubPackets::ReadPayload(in, orders.exits.emplace_back());
                break;
            case ConvToServer::SWithdrawParty::kId:
                ok = SubPackets::ReadPayload(in, orders.withdrawals.emplace_back());
                break;
            default:
                ++orders.other;
                ok = false;
            }
        }
        Outgoing().Reset();
        return orders;
    }
    // The flag picks the axis: for kDoraRect the centre is (100 + 140) / 2 = 120 across and (100 +
    // 160) / 2 = 130 down.
    static int32_t Centre(const platform::SRect& r, bool y) {
        return y ? (r.top + r.bottom) / 2 : (r.left + r.right) / 2;
    }
    // Sends the press without a release; the screen is expected to act on the press.
    void Click(const platform::SRect& r) { ui.OnLButtonDown(1, Centre(r, false), Centre(r, true)); }
    void Hover(const platform::SRect& r) { ui.OnMouseMove(0, Centre(r, false), Centre(r, true)); }
    // The topic line k of the open list.
    void ClickLine(int32_t k) { ui.OnLButtonDown(1, 300, 452 + 24 * k); }
    // Sends a virtual key with scan code 0, as for Esc (27) and Enter (13). Keys that go through
    // KeyBindings need the opposite, a scan code, and are sent by their test directly.
    void Key(int32_t virtualKey) { ui.OnKeyDown(virtualKey, 1, 0); }
    // A frame of the ready screen: it leaves by the exit given (and stops drawing), or by none.
    void ExpectUpdateLeavesBy(std::optional<uint32_t> exit) {
        // An earlier case that left the zone has switched the ready flag off, so it is set again
        // before each frame. Otherwise the check that a staying screen is still ready would fail
        // for the wrong reason.
        SetScreenReady(true);
        screen->Update();
        const SConvOrders orders = TakeOrders();
        if (exit) {
            // An ASSERT in a helper returns from the helper only. That is enough to protect the
            // index below, but the calling test goes on.
            ASSERT_EQ(orders.exits.size(), 1u);
            EXPECT_EQ(orders.exits[0].exitIndex, *exit);
            EXPECT_FALSE(IsScreenReady());
        } else {
            EXPECT_TRUE(orders.exits.empty());
            EXPECT_TRUE(IsScreenReady());
        }
    }
    static int32_t Cursor() { return GetMouseCursor().GetCursorIndex(); }

    // The parts outlive the client world, which lets go of its objects last.
    std::vector<std::unique_ptr<CConvTestPart>> m_parts;
    CInterfaceHarness harness;
    // Members are initialised in the order they are declared, so harness has to stay above this
    // line. They are destroyed in the reverse order, which takes the harness away before m_parts.
    CInterface3D& ui = harness.Manager();
    CConversationScreen* screen = nullptr;
    int32_t m_leaderKey = -1, m_doraKey = -1, m_ewanKey = -1, m_finnKey = -1;
};

TEST_F(ConversationScreenTest, TheFactoryBuildsTheScreenWithTheZonesPersonsAndTheLeader) {
    EXPECT_EQ(ui.GetScreenId(), 3);
    EXPECT_EQ(screen->GetMode(), ConversationMode::Free);
    EXPECT_EQ(screen->GetLeader(), Client().GetUnit(m_leaderKey));
    // Looks for the three persons by key and does not compare the whole list, so other persons of
    // the zone may be in it too.
    for (int32_t key : {m_doraKey, m_ewanKey, m_finnKey})
        EXPECT_NE(std::find(screen->GetPersons().begin(), screen->GetPersons().end(), key),
                  screen->GetPersons().end());
    EXPECT_EQ(screen->GetPersonNames().at(m_doraKey), "Dora the Miller");
    EXPECT_EQ(screen->GetPlayersPanel(), nullptr) << "only a network game shows the players";
    EXPECT_EQ(GetGameFlow().GetBorderFogDistance(), 4.0f);
}

// Which topics a click on a person opens, by the variables set before it.
TEST_F(ConversationScreenTest, APersonOpensTheTopicsAtOneWithConstructionThenGoodbyeLast) {
    // An empty topics list means that the click opens nothing and the pointer keeps its default
    // cursor.
    struct SCase {
        const char* what;
        std::vector<std::pair<const char*, float>> variables;
        platform::SRect person;
        std::vector<std::string> topics;
    };
    // A topic counts when its variable is named "b.<person>.<topic>" and holds exactly 1.0, so
    // 0.99 and 2.0 are both out. Construction topics go behind the sorted others: plain character
    // order would put "Constr_2" before "ale", yet it is expected after "zither".
    const std::vector<SCase> cases = {
        {"topics in name order, only those at exactly 1.0",
         {{"b.dora.wolves", 1.0f}, {"b.dora.bread", 1.0f}, {"b.dora.mill", 2.0f}, {"b.dora.well", 0.99f}},
         kDoraRect,
         {"bread", "wolves", "goodbye"}},
        {"a construction topic alone", {{"b.ewan.constr_3", 1.0f}}, kEwanRect, {"constr_3", "goodbye"}},
        {"a construction topic after the others, whatever its case",
         {{"b.ewan.Constr_2", 1.0f}, {"b.ewan.zither", 1.0f}, {"b.ewan.ale", 1.0f}},
         kEwanRect,
         {"ale", "zither", "Constr_2", "goodbye"}},
        {"names of two or four parts and other persons' topics are not this person's",
         {{"b.finn", 1.0f}, {"b.finn.a.b", 1.0f}, {"b.dora.wolves", 1.0f}},
         kFinnRect,
         {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        Variables().RemoveAll();
        for (const auto& [name, value] : c.variables) Variables().Set(name, value);
        Hover(c.person);
        // The cursor is checked before the click, so pointing alone has to reveal whether the
        // person has something to say.
        EXPECT_EQ(Cursor(), c.topics.empty() ? kConvCursorDefault : kConvCursorTalk);
        Click(c.person);
        if (c.topics.empty()) {
            EXPECT_EQ(screen->GetMode(), ConversationMode::Free);
            continue;
        }
        EXPECT_EQ(screen->GetMode(), ConversationMode::TopicList);
        EXPECT_EQ(screen->GetTopics(), c.topics);
        // The list keeps five zones however few topics there are; these cases fill only two to
        // four of them.
        EXPECT_EQ(screen->GetZoneCount(), 5u);
        // Closing the list brings the screen back to free mode, where the next case's hover and
        // click can reach a person again.
        Key(27);
        EXPECT_EQ(screen->GetMode(), ConversationMode::Free) << "Esc closes the list";
    }
}

TEST_F(ConversationScreenTest, ABusyPersonOpensNothing) {
    // Dora offers a topic, so the list would open if she were idle. The pending move order is then
    // the one thing that can keep it shut, and the ASSERT below makes sure that she really has it.
    Variables().Set("b.dora.wolves", 1.0f);
    CUnitServer* dora = Server().GetUnit(m_doraKey)->GetServer();
    ASSERT_NE(dora, nullptr);
    CUnitLogic::Of(*Server().GetUnit(m_doraKey))
        ->OrderMoveTo(Server().GetUnit(m_doraKey)->GetPosition() + CVector{5, 0, 0}, false, false);
    ASSERT_NE(dora->GetPendingOrder().kind, CUnitOrder::kEmpty);
    Click(kDoraRect);
    EXPECT_EQ(screen->GetMode(), ConversationMode::Free);
}

TEST_F(ConversationScreenTest, SixOrMoreTopicsScrollByCountLessFiveAndTheBarMovesTheFirstLine) {
    // Topics offered (goodbye comes on top) and the scroll range.
    const std::vector<std::pair<int, int32_t>> cases = {{1, 0}, {4, 0}, {5, 1}, {6, 2}, {9, 5}};
    // The range is the number of lines, goodbye included, less the five visible ones, and never
    // below 0. Nine offered topics make ten lines and a range of 5; four make five lines and a
    // range of 0.
    for (const auto& [offered, range] : cases) {
        SCOPED_TRACE(offered);
        Variables().RemoveAll();
        for (int i = 0; i < offered; ++i) Variables().Set("b.dora.t" + std::to_string(i), 1.0f);
        Click(kDoraRect);
        ASSERT_EQ(screen->GetMode(), ConversationMode::TopicList);
        EXPECT_EQ(screen->GetTopics().size(), static_cast<size_t>(offered + 1));
        EXPECT_EQ(screen->GetScrollBar()->GetRange(), range);
        EXPECT_EQ(screen->GetFirstTopic(), 0);
        if (range > 0) {
            // Moving the bar does not change the list by itself here; the Update after it carries
            // the position over to the first topic. At the end of the range the fifth visible line
            // is the last topic: with nine offered, 5 + 4 = 9 is the index of goodbye among ten.
            screen->GetScrollBar()->SetPosition(range);
            screen->Update();
            EXPECT_EQ(screen->GetFirstTopic(), range);
            // The last visible line is goodbye.
            ClickLine(4);
            EXPECT_EQ(screen->GetTopicName(), "goodbye");
            EXPECT_EQ(screen->GetMode(), ConversationMode::Free);
        } else {
            // In the scrolled cases the click on goodbye has closed the list; here Esc does it, so
            // that the next click lands on Dora and not in an open list.
            Key(27);
        }
    }
}

TEST_F(ConversationScreenTest, TheHoveredLineIsTrackedAndLinesBelowTheTopicsAreDead) {
    Variables().Set("b.dora.wolves", 1.0f);
    Click(kDoraRect);
    ASSERT_EQ(screen->GetTopics().size(), 2u);
    // Lines are 24 pixels apart, so this is the second line, which holds goodbye, the last of the
    // two topics.
    ui.OnMouseMove(0, 300, 452 + 24);
    EXPECT_EQ(screen->GetHoverTopic(), 1);
    ui.OnMouseMove(0, 300, 452 + 48);
    EXPECT_EQ(screen->GetHoverTopic(), -1) << "a third line holds no topic";
    // A click on a line without a topic must neither choose one nor close the list.
    ClickLine(3);
    EXPECT_EQ(screen->GetMode(), ConversationMode::TopicList);
    EXPECT_EQ(GetGameFlow().GetTextManager() != nullptr, true);
    // Titles are found without regard to case, numbered construction topics share the entry
    // "briefing constr", and a topic without an entry has an empty title.
    EXPECT_EQ(CConversationScreen::GetTopicTitle("WOLVES"), "Wolves at the gate");
    EXPECT_EQ(CConversationScreen::GetTopicTitle("constr_7"), "Build the camp");
    EXPECT_EQ(CConversationScreen::GetTopicTitle("mill"), "");
}

TEST_F(ConversationScreenTest, AConstructionTopicWithdrawsThePartyToTheTradersCamp) {
    struct SCase {
        const char* topic;
        bool withdraws;
    };
    // Both topics are offered in the list and both clicks close it, but only constr_3 withdraws
    // the party. Its number also has to end up in "constr.current" as 3.0.
    for (const SCase& c : {SCase{"constr_3", true}, SCase{"constr_77", false}}) {
        SCOPED_TRACE(c.topic);
        Variables().RemoveAll();
        Variables().Set(std::string("b.ewan.") + c.topic, 1.0f);
        Click(kEwanRect);
        ASSERT_EQ(screen->GetTopics().front(), c.topic);
        ClickLine(0);
        EXPECT_EQ(screen->GetMode(), ConversationMode::Free);
        const SConvOrders orders = TakeOrders();
        if (c.withdraws) {
            ASSERT_EQ(orders.withdrawals.size(), 1u);
            EXPECT_EQ(orders.withdrawals[0].screenMode, 5u);
            EXPECT_EQ(PlayerZero().GetVariables().Get("constr.current"), 3.0f);
        } else {
            EXPECT_TRUE(orders.withdrawals.empty());
        }
        // Clears the waiting state between the cases, so the second click does not depend on what
        // the first order left behind.
        ui.SetWaitingForServer(false);
    }
}

// The objectives key opens the objectives only for a quest at 1.0 of a zone in the
// party's ostrel, and not while the topic list is open.
TEST_F(ConversationScreenTest, TheObjectivesKeyNeedsAnOpenQuestOfTheOstrel) {
    // KeyBindings is shared by the whole program, so the old table is put back at the end. The
    // checks in between are EXPECTs, which do not return early; an ASSERT among them could skip
    // the restoring line.
    const CKeyBindingArray saved = KeyBindings;
    constexpr int32_t kObjectivesKey = 0x18;
    // The table is indexed by scan code, which is why the key messages below carry virtual key 0
    // and this scan code.
    KeyBindings[kObjectivesKey] = 4;
    ui.OnKeyDown(0, 1, kObjectivesKey);
    EXPECT_EQ(ui.GetTopScreen(), screen) << "no quest is open";
    Variables().Set("q.nowhere.wolves", 1.0f);
    Variables().Set("q.gz1g.wolves", 2.0f);
    ui.OnKeyDown(0, 1, kObjectivesKey);
    EXPECT_EQ(ui.GetTopScreen(), screen) << "an unknown zone or a finished quest opens nothing";
    // The quest is open from here on, so only the topic list can hold the key back. After Esc the
    // same key press succeeds.
    Variables().Set("b.dora.wolves", 1.0f);
    Variables().Set("q.gz1g.wolves", 1.0f);
    Click(kDoraRect);
    ui.OnKeyDown(0, 1, kObjectivesKey);
    EXPECT_EQ(ui.GetTopScreen(), screen) << "the topic list takes no key actions";
    Key(27);
    ui.OnKeyDown(0, 1, kObjectivesKey);
    EXPECT_NE(dynamic_cast<CObjectivesScreen*>(ui.GetTopScreen()), nullptr);
    KeyBindings = saved;
}

// The base's own briefing ("b.<zone>.<topic>" at 1.0) starts when the leader is selected.
TEST_F(ConversationScreenTest, SelectingTheLeaderStartsTheZonesOpenBriefing) {
    ASSERT_TRUE(harness.AddTexts(
        "base_briefing.res",
        {{"briefing arrival", "Arrival\n#show dora\n#phrase dora\nWelcome.\n#phrase dora\nRest here.\n"}}));
    // The zone's name stands where a person's name would be, which makes this a briefing of the
    // base itself.
    Variables().Set("b.gz1g.arrival", 1.0f);
    // OpenScreen selected the leader before the variable was set. Only a new selection can start
    // the briefing, so the leader is let go first.
    screen->OnUnitDeselected(m_leaderKey);
    EXPECT_EQ(screen->GetLeader(), nullptr);
    screen->OnUnitSelected(m_doraKey);
    EXPECT_EQ(screen->GetLeader(), nullptr) << "only the party's first hero leads";
    screen->OnUnitSelected(m_leaderKey);
    EXPECT_EQ(screen->GetLeader(), Client().GetUnit(m_leaderKey));
    EXPECT_EQ(screen->GetTopicName(), "arrival");
    EXPECT_TRUE(screen->IsAutoBriefing());
    EXPECT_EQ(screen->GetMode(), ConversationMode::Playing);
}

TEST_F(ConversationScreenTest, ClosingTheScreenGivesBackTheBorderFog) {
    ui.CloseAllScreens();
    EXPECT_NE(GetGameFlow().GetBorderFogDistance(), 4.0f);
}

TEST_F(ConversationScreenTest, EscapeInFreeModeOpensTheEscapeMenu) {
    Key(27);
    EXPECT_NE(dynamic_cast<CEscMenuScreen*>(ui.GetTopScreen()), nullptr);
}

TEST_F(ConversationScreenTest, PersonsWithAnOfferedTopicAreHighlightedAndTheOthersNot) {
    Variables().Set("b.dora.wolves", 1.0f);
    Variables().Set("b.dora.bread", 1.0f);
    Variables().Set("b.ewan.constr_3", 1.0f);
    Variables().Set("b.finn.old", 2.0f);
    // The highlights are sent during Update, from the variables as they are at that moment.
    // Nothing older is in the stream, because OpenScreen emptied it.
    screen->Update();
    const std::vector<std::pair<int, int32_t>> sent = TakeHighlights();
    // Returns -1 for a person without a highlight, so a missing message fails the checks below
    // just as a wrong kind does. Kind 1 is expected for Dora, who has an ordinary topic to offer,
    // and kind 2 for the others.
    const auto kindOf = [&](int32_t key) {
        int kind = -1;
        for (const auto& [k, object] : sent)
            if (object == key) {
                EXPECT_EQ(kind, -1) << "one highlight per person and frame";
                kind = k;
            }
        return kind;
    };
    EXPECT_EQ(kindOf(m_doraKey), 1);
    EXPECT_EQ(kindOf(m_ewanKey), 2) << "a construction topic does not highlight";
    EXPECT_EQ(kindOf(m_finnKey), 2);

    Click(kDoraRect);
    screen->Update();
    EXPECT_EQ(TakeHighlights().empty(), false) << "the topic list keeps the highlights";
}

// The first hero in exit 0 leaves through it unless its target was entered or is none.
TEST_F(ConversationScreenTest, TheLeaderStandingInExitZeroLeavesForAZoneNotYetEntered) {
    struct SCase {
        const char* target;
        float entered;
        bool inside;
        bool leaves;
    };
    // Only a value of 1.0 counts as entered here: at 0.5 the leader still leaves. The target
    // "None" leads nowhere even when the leader stands inside.
    const SCase cases[] = {
        {"moor", 0.0f, true, true},  {"moor", 0.5f, true, true},   {"moor", 1.0f, true, false},
        {"None", 0.0f, true, false}, {"moor", 0.0f, false, false},
    };
    const CVector at = Client().GetUnit(m_leaderKey)->GetPosition();
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.target) + (c.inside ? " inside" : " outside"));
        std::vector<CZoneExit> exits(1);
        // The exit is a box two units wide, either centred on the leader or moved 50 units aside.
        // The leader stays put and the exit is what moves.
        const float x = c.inside ? at.x : at.x + 50;
        exits[0].x1 = x - 1;
        exits[0].y1 = at.y - 1;
        exits[0].x2 = x + 1;
        exits[0].y2 = at.y + 1;
        exits[0].target = c.target;
        Client().SetExits(exits);
        Variables().Set(std::string("z.") + c.target, c.entered);
        ExpectUpdateLeavesBy(c.leaves ? std::optional<uint32_t>(0u) : std::nullopt);
    }
}

// Exits after the first are where parties arrive: standing in one leaves only when the
// player sent the leader into it, and a later walk elsewhere or a talk forgets that.
TEST_F(ConversationScreenTest, TheLeaderSentIntoALaterExitLeavesByItOnArrival) {
    const CVector ground = Client().ScreenToGround(kGroundX, kGroundY);
    const CVector away = Client().GetUnit(m_leaderKey)->GetPosition() + CVector{50, 0, 0};
    std::vector<CZoneExit> exits(2);
    // Neither target has been entered, so both exits would let the leader through. Whether it
    // leaves by exit 1 then depends only on the orders given before.
    for (auto& [exit, at, target] : {std::tuple{&exits[0], away, "moor"}, {&exits[1], ground, "edge"}}) {
        exit->x1 = at.x - 1, exit->y1 = at.y - 1, exit->x2 = at.x + 1, exit->y2 = at.y + 1;
        exit->target = target;
    }
    Client().SetExits(exits);
    struct SCase {
        const char* name;
        std::function<void()> before;
        bool leaves;
    };
    const SCase cases[] = {
        {"arrived in it", [] {}, false},
        {"sent into it", [&] { ui.OnLButtonDown(1, kGroundX, kGroundY); }, true},
        {"sent into it, then to ground outside every exit",
         [&] {
             ui.OnLButtonDown(1, kGroundX, kGroundY);
             // Exit 1 is moved 10 units aside for the second click, so the same ground point now
             // lies outside every exit and the click counts as a walk elsewhere. The real exits
             // return afterwards, because the leader has to stand in exit 1 when the frame runs.
             std::vector<CZoneExit> moved = exits;
             moved[1].x1 += 10, moved[1].x2 += 10;
             Client().SetExits(moved);
             ui.OnLButtonDown(1, kGroundX, kGroundY);
             Client().SetExits(exits);
         },
         false},
        {"sent into it, then talking",
         [&] {
             // The walk into the exit is ordered first and the talk comes after it; opening the
             // topic list is what has to make the screen forget the exit.
             ui.OnLButtonDown(1, kGroundX, kGroundY);
             Variables().Set("b.dora.wolves", 1.0f);
             SetPicks();
             Click(kDoraRect);
             EXPECT_EQ(screen->GetMode(), ConversationMode::TopicList);
             Key(27);
             Client().EditPickList().clear();
         },
         false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The leader starts 20 units beside exit 0 and far from exit 1, so no exit holds it while
        // the orders are given. It is then set down in exit 1 directly instead of being walked
        // there over many rounds.
        Client().GetUnit(m_leaderKey)->SetPosition(away + CVector{0, 20, 0});
        c.before();
        Client().GetUnit(m_leaderKey)->SetPosition(ground);
        ExpectUpdateLeavesBy(c.leaves ? std::optional<uint32_t>(1u) : std::nullopt);
    }
}

TEST_F(ConversationScreenTest, ThePointerOverAnExitToAZoneNotYetEnteredShowsTheMoveCursor) {
    const CVector ground = Client().ScreenToGround(kGroundX, kGroundY);
    struct SCase {
        const char* target;
        float entered;
        int32_t cursor;
    };
    // The cursor follows the same rule as leaving: a zone already entered or no target gives the
    // default. "none" is written in small letters here and "None" in the test of exit 0, and both
    // count as no target.
    const SCase cases[] = {
        {"moor", 0.0f, 15}, {"moor", 1.0f, kConvCursorDefault}, {"none", 0.0f, kConvCursorDefault}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.target);
        std::vector<CZoneExit> exits(1);
        exits[0].x1 = ground.x - 1;
        exits[0].y1 = ground.y - 1;
        exits[0].x2 = ground.x + 1;
        exits[0].y2 = ground.y + 1;
        exits[0].target = c.target;
        Client().SetExits(exits);
        Variables().Set(std::string("z.") + c.target, c.entered);
        // The move is sent again for each case although the pointer stays in place, so that the
        // cursor is chosen against the exits just set.
        ui.OnMouseMove(0, kGroundX, kGroundY);
        EXPECT_EQ(Cursor(), c.cursor);
    }
}

TEST_F(ConversationScreenTest, TheNameTagFollowsTheWorldUnderAStillPointer) {
    // The pointer is where the last mouse message put it (no software cursor).
    GetMouseCursor().Shutdown();
    const int32_t x = Centre(kEwanRect, false), y = Centre(kEwanRect, true);
    ui.OnMouseMove(0, x, y);
    CInterfaceSurface* tag = screen->GetSurface(1);
    harness.Frame();
    EXPECT_FALSE(tag->IsVisible()) << "ewan has no name entry";

    // Dora comes under the pointer while the mouse stays still.
    Attach(m_doraKey, kEwanRect);
    // Only Dora is listed. Ewan's part still covers the same rectangle, so he has to leave the
    // pick list for the hit to be hers.
    Client().EditPickList() = {{CUnit::kClassId, m_doraKey, kEwanRect}};
    harness.Frame();
    ASSERT_TRUE(tag->IsVisible());
    const platform::SRect rect = tag->GetScreenRect();
    // The tag is placed relative to the pointer. Over the centre of kEwanRect, at (220, 130), its
    // corner comes to (95, 110).
    EXPECT_EQ(rect.left, x - 125);
    EXPECT_EQ(rect.top, y - 20);

    Client().EditPickList().clear();
    harness.Frame();
    EXPECT_FALSE(tag->IsVisible()) << "nobody under the pointer";
}

TEST_F(ConversationScreenTest, TheEndOfTheGameAsksToLoadAndItsAnswersLoadOrLeave) {
    screen->OnEndOfGame(0);
    auto* box = dynamic_cast<CMessageBoxScreen*>(ui.GetTopScreen());
    ASSERT_NE(box, nullptr);
    // The box carries this id as its result, and the screen tells the answers apart by the values
    // given to OnChildClosed. The test passes those values in directly instead of pressing the
    // box's buttons.
    EXPECT_EQ(box->GetResultId(), CConversationScreen::kGameOverBox);

    screen->OnChildClosed(CConversationScreen::kGameOverOk);
    EXPECT_NE(dynamic_cast<CSaveLoadScreen*>(ui.GetTopScreen()), nullptr) << "OK loads a game";
    EXPECT_FALSE(ui.IsCloseAllRequested());
    // Refusing to load and backing out of the load screen both end in leaving the game's screens.
    for (int32_t result : {CConversationScreen::kGameOverCancel, CConversationScreen::kLoadCancelled}) {
        ui.SetWaitingForServer(false);
        screen->OnChildClosed(result);
        EXPECT_TRUE(ui.IsCloseAllRequested()) << std::hex << result;
    }
    ui.SetWaitingForServer(false);
}

// A click on the ground walks the leader there, a double click runs, unless the
// persons come to the leader in this zone.
TEST_F(ConversationScreenTest, TheGroundWalksOrRunsTheLeaderUnlessItStays) {
    // The run flag is compared only in the cases that expect a move; for the staying leader the
    // order has to be empty.
    struct SCase {
        bool doubleClick;
        bool leaderStays;
        int32_t kind;
        uint8_t run;
    };
    // The staying cases first: the leader has no order yet.
    const SCase cases[] = {{false, true, CUnitOrder::kEmpty, 0},
                           {true, true, CUnitOrder::kEmpty, 0},
                           {false, false, CUnitOrder::kMove, 0},
                           {true, false, CUnitOrder::kMove, 1}};
    CUnitServer* leader = Server().GetUnit(m_leaderKey)->GetServer();
    ASSERT_NE(leader, nullptr);
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.doubleClick ? "double" : "single") + (c.leaderStays ? " staying" : ""));
        screen->SetLeaderStays(c.leaderStays);
        if (c.doubleClick)
            ui.OnLButtonDblClk(1, kGroundX, kGroundY);
        else
            ui.OnLButtonDown(1, kGroundX, kGroundY);
        EXPECT_EQ(leader->GetPendingOrder().kind, c.kind);
        if (c.kind == CUnitOrder::kMove) {
            EXPECT_EQ(leader->GetPendingOrder().run, c.run);
            const CVector ground = Client().ScreenToGround(kGroundX, kGroundY);
            // The order's target must be the ground under the clicked pixel, within a small
            // tolerance for the float arithmetic.
            EXPECT_NEAR(leader->GetPendingOrder().point.x, ground.x, 1e-3f);
            EXPECT_NEAR(leader->GetPendingOrder().point.y, ground.y, 1e-3f);
        }
        EXPECT_EQ(screen->GetMode(), ConversationMode::Free);
    }
}

TEST_F(ConversationScreenTest, TheSavedStateIsOneZeroWord) {
    CMemoryStream& state = ui.GetStateStream();
    // The stream is shared by the interface and may hold earlier data, so it is emptied and
    // rewound before saving. It is rewound once more before reading, since saving leaves the
    // position behind the word.
    state.SetSize(0);
    state.Seek(0);
    screen->SaveScreenState();
    EXPECT_EQ(state.GetSize(), 4u);
    state.Seek(0);
    EXPECT_EQ(state.ReadUInt32(), 0u);
}

// In a network game topics sort by name without regard to case and Enter chats.
TEST_F(ConversationScreenTest, ANetworkGameSortsTopicsWithoutCaseAndEnterOpensTheChatLine) {
    // The link has to be set before the screen is opened: the screen that SetUp built belongs to
    // the local game and has no players panel.
    SetGameClientLink(new CGameClientLink());
    ASSERT_TRUE(GetGameFlow().IsNetworkGame());
    OpenScreen();
    EXPECT_NE(screen->GetPlayersPanel(), nullptr);
    Variables().RemoveAll();
    for (const char* topic : {"b.dora.Wolves", "b.dora.apple", "b.dora.Bread"}) Variables().Set(topic, 1.0f);
    Click(kDoraRect);
    // Plain character order would put both capitals first, as Bread, Wolves, apple. The case is
    // ignored, and goodbye stays last whatever the sorting gives.
    EXPECT_EQ(screen->GetTopics(), (std::vector<std::string>{"apple", "Bread", "Wolves", "goodbye"}));
    // The topic list is still open at this point, so Enter has to reach the chat line from there
    // as well.
    Key(13);
    EXPECT_TRUE(ui.IsChatInputOpen());
    ui.CloseChatInput();
}

// In a network game a click on another player's face offers an exchange and nothing
// more: press, release and double click give the leader no order to the ground under
// the face. The ground beside the faces still walks the leader.
TEST_F(ConversationScreenTest, AClickOnAPlayersFaceOrdersTheLeaderNowhere) {
    CGameClientLink* link = new CGameClientLink();
    SetGameClientLink(link);
    // The players' records name their character "ConvFace", and this prototype gives the name a
    // model. It is added before the screen opens and builds the faces.
    CUnitPrototype face;
    face.name = "ConvFace";
    face.modelName = "unhuma";
    GetUnitDatabase().AddPrototype(face);
    std::vector<CCountedPtr<CPlayerInfoPacket>> records;
    // Hands a packet to the link's handlers as an object just created, under the kind the link
    // itself assigns, so no connection is needed.
    const auto deliver = [link](CGameLinkPacket* packet) {
        link->CallHandlers(kLinkObjectCreated, static_cast<uint8_t>(link->GetKinds().KindOf(*packet)), packet);
    };
    for (const char* name : {"Ann", "Bob"}) {
        CCountedPtr<CPlayerInfoPacket> record(new CPlayerInfoPacket);
        record->name = name;
        record->character = "ConvFace";
        record->state = 1;
        deliver(record.Get());
        // The references keep the records alive, and their order is used below: the first is the
        // local player's own, the second is the partner expected in the offer.
        records.push_back(record);
    }
    CCountedPtr<COwnPlayerPacket> own(new COwnPlayerPacket);
    own->player = records[0];
    deliver(own.Get());
    // The screen opens after the records are delivered, so its panel already knows both players.
    OpenScreen();
    ASSERT_NE(screen->GetPlayersPanel(), nullptr);
    ASSERT_EQ(screen->GetPlayersPanel()->GetFaceCount(), 2);
    CUnitServer* leader = Server().GetUnit(m_leaderKey)->GetServer();
    ASSERT_NE(leader, nullptr);

    // The point lies half a face width to the left of kFirstFaceX. The offer checked below goes to
    // Bob, so this is the other player's face and not the local player's own.
    const int32_t faceX = CPlayersPanel::kFirstFaceX - CPlayersPanel::kFaceWidth / 2, faceY = 30;
    // The same sequence of messages that a double click with the mouse produces: press, release,
    // double click, release. The leader's order is checked after each one, so a walk slipping
    // through at the release would be noticed too.
    const std::function<void()> clicks[] = {
        [&] { ui.OnLButtonDown(1, faceX, faceY); },
        [&] { ui.OnLButtonUp(1, faceX, faceY); },
        [&] { ui.OnLButtonDblClk(1, faceX, faceY); },
        [&] { ui.OnLButtonUp(1, faceX, faceY); },
    };
    for (size_t i = 0; i < std::size(clicks); ++i) {
        SCOPED_TRACE(i);
        clicks[i]();
        EXPECT_EQ(leader->GetPendingOrder().kind, CUnitOrder::kEmpty) << "no walk under the face";
        EXPECT_EQ(screen->GetMode(), ConversationMode::Free);
        if (i == 0) {
            ASSERT_NE(link->GetOwnOffer(), nullptr) << "the press offers Bob an exchange";
            EXPECT_EQ(link->GetOwnOffer()->partner.Get(), records[1].Get());
        }
    }
    EXPECT_EQ(link->GetOwnOffer(), nullptr) << "the double click withdrew the offer";

    // The counter-check: the same leader does take a walk order from the ground, so the empty
    // orders above come from the face and not from a leader who cannot be ordered.
    ui.OnLButtonDown(1, kGroundX, kGroundY);
    EXPECT_EQ(leader->GetPendingOrder().kind, CUnitOrder::kMove) << "the ground beside the faces walks";
}

} // namespace
