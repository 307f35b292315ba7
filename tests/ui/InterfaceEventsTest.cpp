// The manager's event, command and system-message entries: what reaches the top
// screen, what the manager keeps, and the texts of the network game's messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/Party.h"
#include "support/InterfaceHarness.h"
#include "support/RecordingScreen.h"
#include "support/ResWriter.h"
#include "ui/Interface3D.h"
#include "ui/MessageBox.h"
#include "ui/TextManager.h"
#include "world/WorldClient.h"

namespace {

using EventLines = std::vector<std::string>;

// Starts every test with one recording screen on the stack, so a delivered event can be read back
// as a line of text and the screen count begins at 1. The members are initialised in the order
// they are written: the harness has to exist before the reference to its manager is taken, and the
// manager before the recording screen is put into it.
class InterfaceEventsTest : public ::testing::Test {
protected:
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    CScopedRecordingScreen screen{ui};
};

// NameToObjectId("ab"): h = 5 * 'A' + 'B' = 391, then + 1000000000.
constexpr const char* kIdOfAb = "1000000391";

// Each row runs one command line and compares all the lines it left on the recording screen, so an
// empty list means that nothing at all was delivered.
TEST_F(InterfaceEventsTest, InterfaceCommandsReachTheTopScreen) {
    struct SCase {
        const char* command;
        EventLines events;
    };
    // The command word matches in either case, while the argument keeps its own. Runs of spaces
    // count as one separator. The word after the text names an object and becomes its id; without
    // one the id is 0, as in "say Hello". The next number tells the two forms apart: 42 for say,
    // 43 for say_block. A command that lacks its argument, an unknown word and a blank line
    // deliver nothing.
    const SCase cases[] = {
        {"say Hello", {"OnSay 0 42 Hello"}},
        {"SAY Hello", {"OnSay 0 42 Hello"}},
        {"Say   MixedCase   ab", {std::string("OnSay ") + kIdOfAb + " 42 MixedCase"}},
        {"say Text AB", {std::string("OnSay ") + kIdOfAb + " 42 Text"}}, // ids ignore case
        {"say_block Text ab", {std::string("OnSay ") + kIdOfAb + " 43 Text"}},
        {"say", {}},
        {"say_block", {}},
        {"briefing smith_1", {"OnBriefing smith_1"}},
        {"BRIEFING Smith_1 more", {"OnBriefing Smith_1"}},
        {"briefing", {}},
        {"endofgame", {"OnEndOfGame 1"}},
        {"shout Hello", {}},
        {"", {}},
        {"    ", {}},
        {"tutorial", {}},
    };
    for (const SCase& c : cases) {
        screen.Clear();
        ui.ExecuteInterfaceCommand(c.command);
        EXPECT_EQ(screen.Events(), c.events) << '"' << c.command << '"';
    }
    // The last row's bare "tutorial" must not queue an empty name, and no row may set the autosave
    // request by accident.
    EXPECT_TRUE(ui.requestedTutorials.empty());
    EXPECT_FALSE(ui.IsAutosaveRequested());
}

TEST_F(InterfaceEventsTest, TutorialCommandsQueueTheirNamesInOrder) {
    ui.ExecuteInterfaceCommand("tutorial first");
    // Only the word after the command is queued, with its case kept: "Second" goes in and "extra"
    // is ignored. The bare command that follows adds nothing, so two names remain from three
    // commands.
    ui.ExecuteInterfaceCommand("TUTORIAL Second extra");
    ui.ExecuteInterfaceCommand("tutorial");
    EXPECT_EQ(ui.requestedTutorials, (std::deque<std::string>{"first", "Second"}));
    EXPECT_TRUE(screen.Events().empty()) << "the screen takes them when it shows them";
}

// The request stays until the top screen reports the autosave done; it is asked once
// per frame.
TEST_F(InterfaceEventsTest, AnAutosaveIsAskedForEveryFrameUntilItIsDone) {
    ASSERT_NE(screen.Screen(), nullptr);
    // The recording screen now answers that the autosave is not finished, which keeps the request
    // alive from frame to frame.
    screen.Screen()->autosaveDone = false;
    ui.Update();
    EXPECT_TRUE(screen.Events().empty()) << "nothing asked before the command";
    ui.ExecuteInterfaceCommand("autosave");
    EXPECT_TRUE(ui.IsAutosaveRequested());
    for (int frame = 0; frame < 3; ++frame) harness.Frame();
    EXPECT_EQ(screen.Starting("DoAutosave").size(), 3u);
    // The screen is asked a fourth time in the next frame and now answers done. That answer clears
    // the request, so the two frames after it leave the count at 4.
    screen.Screen()->autosaveDone = true;
    harness.Frame();
    EXPECT_FALSE(ui.IsAutosaveRequested());
    harness.Frame();
    harness.Frame();
    EXPECT_EQ(screen.Starting("DoAutosave").size(), 4u) << "done: no longer asked";

    // Without a screen the request waits for one.
    ui.ExecuteInterfaceCommand("autosave");
    // With the stack empty, Update finds nobody to ask and must leave the request set instead of
    // treating it as served.
    ui.CloseAllScreens();
    ui.Update();
    EXPECT_TRUE(ui.IsAutosaveRequested());
}

TEST_F(InterfaceEventsTest, AQuestOfThreePartsReachingOneLeavesItsThirdPartAsTheLastQuestName) {
    struct SCase {
        const char* key;
        float state;
        const char* lastQuest; // "before" when nothing is stored
    };
    // The name is taken only when the state is exactly 1 and the key has at least three parts.
    // "q.smith.errand.step" has four and still gives its third, "errand"; "q..smith...errand"
    // splits into q, smith and errand. States 0, 0.5 and 2 store nothing.
    const SCase cases[] = {
        {"q.smith.errand", 1.0f, "errand"},    {"q.smith.errand.step", 1.0f, "errand"},
        {"q..smith...errand", 1.0f, "errand"}, // empty parts are dropped
        {"q.smith", 1.0f, "before"},           {"q.smith.errand", 0.5f, "before"},
        {"q.smith.errand", 0.0f, "before"},    {"q.smith.errand", 2.0f, "before"},
    };
    for (const SCase& c : cases) {
        // Put back for each row, otherwise a name stored by an earlier row could pass for the
        // result of this one.
        ui.lastQuestName = "before";
        screen.Clear();
        ui.NotifyQuestChanged(c.key, c.state);
        EXPECT_EQ(ui.lastQuestName, c.lastQuest) << c.key << " " << c.state;
        // The event reaches the screen once whether or not a name was stored. Only its start is
        // compared, so the way the state is printed after the key stays open.
        ASSERT_EQ(screen.Events().size(), 1u) << c.key;
        EXPECT_TRUE(screen.Events()[0].starts_with(std::string("OnQuestChanged ") + c.key + " "))
            << c.key;
    }
}

TEST_F(InterfaceEventsTest, NotificationsGoToTheTopScreenOnly) {
    // The three parties differ only in their money, 3, 4 and 5, so the recorded line shows whether
    // they arrive in the order partner, own, caller.
    CParty partner, own, caller;
    partner.Create();
    partner.money = 3;
    own.Create();
    own.money = 4;
    caller.Create();
    caller.money = 5;
    std::vector<std::string> upper;
    // Kept in one lambda so that both screens are sent the very same calls and can be held against
    // one list.
    const auto send = [&] {
        ui.NotifyUnitSelected(17);
        ui.NotifyUnitDeselected(18);
        ui.NotifyEndOfGame();
        ui.NotifySay(7, 3);
        ui.NotifyItemsPickedUp({}, 25, 1);
        ui.NotifyPlayerListChanged(1);
        ui.NotifyExchangeResult(partner, own, caller);
    };
    send();
    // Two lines show what the short calls fill in: NotifyEndOfGame without an argument passes 0,
    // where the "endofgame" command passes 1, and NotifySay without a text passes a null one,
    // recorded as "(null)".
    const EventLines expected{"OnUnitSelected 17",         "OnUnitDeselected 18",    "OnEndOfGame 0",
                              "OnSay 7 3 (null)",          "OnItemsPickedUp 0 25 1", "OnPlayerListChanged 1",
                              "OnExchangeResult 3 | 4 | 5"};
    EXPECT_EQ(screen.Events(), expected);

    // A screen pushed over the recording one takes them; the one below hears nothing.
    screen.Clear();
    ui.PushScreen(std::make_unique<CRecordingScreen>(&ui, upper), false, false);
    send();
    EXPECT_EQ(upper, expected);
    EXPECT_TRUE(screen.Events().empty());
}

TEST_F(InterfaceEventsTest, WithNoScreenEveryEventIsDropped) {
    ui.CloseAllScreens();
    ASSERT_EQ(ui.GetTopScreen(), nullptr);
    ui.lastQuestName = "before";
    ui.NotifyUnitSelected(1);
    ui.NotifyUnitDeselected(1);
    ui.NotifyEndOfGame();
    ui.NotifySay(1, 2);
    ui.NotifyItemsPickedUp({}, 1, 1);
    ui.NotifyPlayerListChanged(0);
    // With a screen present this key and state would store "b" as the last quest name. The name
    // staying "before" shows that the manager drops the event before it looks at the key.
    ui.NotifyQuestChanged("q.a.b", 1.0f);
    for (const char* command : {"say a b", "say_block a", "briefing b", "endofgame"})
        ui.ExecuteInterfaceCommand(command);
    EXPECT_TRUE(screen.Events().empty());
    EXPECT_EQ(ui.lastQuestName, "before") << "the quest event is dropped whole";
    EXPECT_EQ(ui.GetScreenCount(), 0u);
}

TEST_F(InterfaceEventsTest, SystemMessagesAreTheStoresTextsFilledWithTheirArgument) {
    // Only four of the message keys get a text. The other types used below have none in the store
    // and so show the fallback, which is the key followed by the argument.
    CResWriter()
        .Add("string lmp_player_connected", "%s joined the game")
        .Add("string lmp_quest_completed", "Quest %s completed")
        .Add("string lmp_zone_enabled", "%d zones open")
        .Add("string lmp_trade_canceled", "%d %d")
        .WriteTo(harness.WorkFolder() / "lmp.res");
    CTextManager* texts = harness.Client().GetTextManager();
    ASSERT_TRUE(texts->AddArchive((harness.WorkFolder() / "lmp.res").string()));
    struct SCase {
        int32_t type;
        int32_t number;
        const char* text; // the text form's argument, or null for the number form
        const char* expected;
    };
    // The type picks the key: 0 to 12 have one, while -1 and 13 lie outside and give an empty
    // string. In the number form 0 means no argument, so type 12 gives "reserved_02" alone, but
    // "reserved_02 9" with 9. A text that fits "%d" is converted, as "12" is; "Cleo" does not fit,
    // so the template comes back unfilled.
    const SCase cases[] = {
        {7, 0, nullptr, "Quest %s completed"}, // 0: the text as it stands
        {7, 5, nullptr, "Quest 5 completed"},  // a number into "%s"
        {8, 3, nullptr, "3 zones open"},
        {8, 0, "12", "12 zones open"}, // a text of digits into "%d"
        {0, 0, "Cleo", "Cleo joined the game"},
        {8, 0, "Cleo", "%d zones open"},                // no fit: the text unfilled
        {11, 4, nullptr, "%d %d"},                      // two conversions, one value
        {1, 0, "Cleo", "lmp_player_disconnected Cleo"}, // missing key: the key and the argument
        {4, 0, "Cleo", "lmp_player_lost_connection Cleo"},
        {12, 9, nullptr, "reserved_02 9"},
        {12, 0, nullptr, "reserved_02"},
        {13, 5, nullptr, ""},
        {-1, 5, nullptr, ""},
        {13, 0, "Cleo", ""},
    };
    for (const SCase& c : cases) {
        // The explicit string_view selects the overload that takes a text; a row with a null text
        // goes to the one that takes a number.
        const std::string text = c.text ? ui.GetSystemMessage(c.type, std::string_view(c.text))
                                        : ui.GetSystemMessage(c.type, c.number);
        EXPECT_EQ(text, c.expected) << c.type << " " << c.number << " " << (c.text ? c.text : "");
    }
    texts->RemoveArchive((harness.WorkFolder() / "lmp.res").string());
}

TEST_F(InterfaceEventsTest, AServerMessageShowsAnOkBoxWithItsText) {
    ui.ShowServerMessage("Version 1.0 wanted");
    auto* box = dynamic_cast<CMessageBoxScreen*>(ui.GetTopScreen());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetText(), "Version 1.0 wanted");
    EXPECT_EQ(box->GetFlags(), CMessageBoxScreen::kOk);
    EXPECT_EQ(ui.GetScreenCount(), 2u) << "over the screen that was shown";
    // Enter answers OK, but the box leaves the stack only in the Update that follows, so both
    // calls are needed before the screen below is on top again.
    ui.OnKeyDown(13, 1, 0x1C);
    ui.Update();
    EXPECT_EQ(ui.GetTopScreen(), screen.Screen()) << "OK closes it";

    // With no screen at all the box is the one screen.
    ui.CloseAllScreens();
    ui.ShowServerMessage("Server full");
    box = dynamic_cast<CMessageBoxScreen*>(ui.GetTopScreen());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetText(), "Server full");
}

} // namespace
