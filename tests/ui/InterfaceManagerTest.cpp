/*
 * Checks how the interface manager keeps its stack of screens and what depends on that stack: the
 * server's pause flag, the captured background pictures, mouse capture and tooltips. Many tests
 * put logging screens on the stack, which write the steps of their life into one shared log, and
 * compare that log afterwards. Closing the top screen only leaves a request that Update carries
 * out, so a test has to update or draw a frame between asking and checking. Further tests cover
 * the saved record, the tutorial list, scaling, fonts, sounds, a lost connection, the text drawn
 * over the screen and screenshots.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "TestScreens.h"
#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "figures/FigureManager.h"
#include "game/GameFlow.h"
#include "net/GameClientLink.h"
#include "platform/Files.h"
#include "platform/WindowMessages.h"
#include "render/Camera.h"
#include "render/Dib.h"
#include "support/InterfaceHarness.h"
#include "support/TempDir.h"
#include "ui/ExchangeScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceElement.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/MainMenuScreen.h"
#include "ui/MessageBox.h"
#include "ui/StatisticsPanel.h"
#include "ui/TextLabel.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// The helpers hand each screen to the manager and return a bare pointer to it. The manager owns
// the screen, so the pointer is good only until the screen is closed; after that the log is what
// tells its fate.
class InterfaceManagerTest : public ::testing::Test {
protected:
    // The owner and the bare pointer are given out separately because the callers move the owner
    // into the manager and still need a way to reach the screen.
    CLoggingScreen* Make(std::unique_ptr<CLoggingScreen>& out, const std::string& name) {
        out = std::make_unique<CLoggingScreen>(&ui, name, log);
        return out.get();
    }
    CLoggingScreen* Activate(const std::string& name) {
        std::unique_ptr<CLoggingScreen> screen;
        CLoggingScreen* raw = Make(screen, name);
        ui.ActivateScreen(std::move(screen));
        return raw;
    }
    CLoggingScreen* Push(const std::string& name, bool grab = true, bool savePicture = true) {
        std::unique_ptr<CLoggingScreen> screen;
        CLoggingScreen* raw = Make(screen, name);
        ui.PushScreen(std::move(screen), grab, savePicture);
        return raw;
    }
    // The log from here on.
    void ClearLog() { log.clear(); }

    // The screens write into the log until the harness takes them down.
    std::vector<std::string> log;
    // Declared after the log, so it is destroyed before it: screens still on the stack write their
    // last lines while the harness goes down, and the log must outlive them. The reference below
    // needs the harness already built.
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
};

using Log = std::vector<std::string>;

TEST_F(InterfaceManagerTest, SetScreenBuildsByIdAndIgnoresIdsWithoutAScreen) {
    ui.SetScreen(2);
    auto* menu = dynamic_cast<CMainMenuScreen*>(ui.GetTopScreen());
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(IsScreenReady());
    // These ids have no screen. The manager must leave the present one alone, not empty the stack
    // first and then find nothing to build.
    for (int32_t id : {0, 6, 10, -1}) {
        ui.SetScreen(id);
        EXPECT_EQ(ui.GetTopScreen(), menu) << id;
        EXPECT_EQ(ui.GetScreenCount(), 1u) << id;
    }
    // An id with a screen replaces the menu and is not stacked over it, so the count stays 1.
    ui.SetScreen(9);
    ASSERT_EQ(ui.GetScreenCount(), 1u);
    EXPECT_NE(dynamic_cast<CExchangeScreen*>(ui.GetTopScreen()), nullptr);
}

// Enter on the main menu or another screen asks for no game by itself: the new game
// is asked for when the difficulty dialog that NewGame opens is accepted.
TEST_F(InterfaceManagerTest, EnterOnTheMainMenuAsksForNoGameUntilTheDifficultyDialog) {
    CGameFlow& flow = harness.Flow();
    ASSERT_EQ(flow.GetPendingAction(), CGameFlow::kActionNone);
    // Id 9, the exchange screen, is tried beside the main menu to show that Enter asks for no game
    // on either of them.
    for (const int32_t id : {2, 9}) {
        ui.SetScreen(id);
        ui.Update();
        ui.OnKeyDown(13, 1, 0);
        ui.Update();
        EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionNone) << id;
        EXPECT_EQ(ui.GetScreenCount(), 1u) << id;
    }
    ui.SetScreen(2);
    ui.Update();
    const SMenuRect& newGame = MenuRectTable()[0];
    // Clicks the middle of the first entry in the menu's table of rectangles. The dialog is
    // already on top when the click returns, without an update.
    ui.OnLButtonDown(0, (newGame.left + newGame.right) / 2, (newGame.top + newGame.bottom) / 2);
    ASSERT_NE(dynamic_cast<CDifficultyScreen*>(ui.GetTopScreen()), nullptr);
    ui.OnKeyDown(13, 1, 0);
    ui.Update();
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionNewGame);
    flow.RunPendingAction(); // the new game starts, leaving no request behind
}

TEST_F(InterfaceManagerTest, TwoClosesInOneFrameCloseOneScreenWithTheLastResult) {
    Activate("base");
    Push("a");
    Push("b");
    ClearLog();
    // Both calls write the same pending request, so the second result replaces the first and the
    // request still stands for a single screen. Only "b" goes, and "a" is told 2. Were each call
    // counted, "a" would close as well.
    ui.CloseTopScreen(1);
    ui.CloseTopScreen(2);
    EXPECT_EQ(ui.GetScreenCount(), 3u) << "nothing closes before the update";
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 2u);
    // The closed screen is reset, destroyed and deleted before the one below is shown and given
    // the result.
    EXPECT_EQ(log, (Log{"b reset", "b destroy", "b deleted", "a shown", "a child 2"}));
}

TEST_F(InterfaceManagerTest, ACloseAskedByOnChildClosedHappensInTheSameUpdate) {
    CLoggingScreen* base = Activate("base");
    CLoggingScreen* a = Push("a");
    Push("b");
    // Asks for another close from inside the first one. The result 5 that "b" gave becomes 105,
    // which lets the log show that the base was told the second result and not the first.
    a->onChildClosed = [this](int32_t result) { ui.CloseTopScreen(result + 100); };
    ClearLog();
    ui.CloseTopScreen(5);
    // A single Update has to go on until no close is pending: "b" closes, "a" hears 5 and asks
    // again, then "a" closes and the base hears 105.
    ui.Update();
    EXPECT_EQ(ui.GetTopScreen(), base);
    EXPECT_EQ(log, (Log{"b reset", "b destroy", "b deleted", "a shown", "a child 5", "a reset", "a destroy",
                        "a deleted", "base shown", "base child 105"}));
}

TEST_F(InterfaceManagerTest, AClosedScreenThatHeldTheMouseNoLongerReceivesIt) {
    CLoggingScreen* base = Activate("base");
    CLoggingScreen* menu = Push("menu");
    // The manager keeps a bare pointer to the capturing listener. It has to be cleared before the
    // screen below is told of the close, since the handler set next sends a mouse move at that
    // very moment.
    ui.SetCaptureListener(menu);
    // Input reaching the manager while the close goes on must not find the deleted screen.
    base->onChildClosed = [this](int32_t) { ui.OnMouseMove(0, 5, 5); };
    ui.CloseTopScreen(0);
    ui.Update();
    EXPECT_EQ(ui.GetTopScreen(), base);
    EXPECT_EQ(ui.GetCaptureListener(), nullptr);
}

TEST_F(InterfaceManagerTest, BackToOneScreenRestoresThePauseFlagAndFreesThePictures) {
    CWorldServer& server = harness.Server();
    // Both starting values are needed: a push always leaves the server paused, so the case that
    // began unpaused is the one that shows the flag being put back rather than simply left as it
    // was.
    for (const bool pausedBefore : {false, true}) {
        Activate("base");
        EXPECT_FALSE(server.IsPaused()) << "activating unpauses";
        server.SetPaused(pausedBefore);
        Push("a");
        EXPECT_TRUE(server.IsPaused()) << pausedBefore;
        EXPECT_EQ(ui.IsPausedBeforePush(), pausedBefore);
        // The second push finds the server already paused by the first. If it remembered that as
        // the earlier state, the unpaused case would end paused.
        Push("b");
        EXPECT_FALSE(ui.GetSavePicture().empty());
        ui.CloseTopScreen(0);
        ui.Update();
        EXPECT_TRUE(server.IsPaused()) << "still over the base";
        EXPECT_FALSE(ui.GetSavePicture().empty());
        // Only now does the stack return to one screen. The remembered flag goes back to the
        // server, and the picture, its state and the save picture are all cleared.
        ui.CloseTopScreen(0);
        ui.Update();
        EXPECT_EQ(server.IsPaused(), pausedBefore);
        EXPECT_TRUE(ui.GetSavePicture().empty());
        EXPECT_EQ(ui.GetPicture(), nullptr);
        EXPECT_EQ(ui.GetPictureState(), 0);
    }
}

TEST_F(InterfaceManagerTest, ActivatingReplacesTheWholeStackAndUnpauses) {
    Activate("base");
    Push("a");
    harness.Server().SetPaused(true);
    ClearLog();
    Activate("next");
    EXPECT_FALSE(harness.Server().IsPaused());
    EXPECT_EQ(ui.GetScreenCount(), 1u);
    // The old stack is taken down from the top, and wholly before the new screen is created. "base
    // shown" is missing from the log: a screen that is about to go is not brought to the front on
    // the way.
    EXPECT_EQ(log, (Log{"a reset", "a destroy", "a deleted", "base reset", "base destroy", "base deleted",
                        "next create"}));
    EXPECT_EQ(ui.GetPicture(), nullptr);
}

TEST_F(InterfaceManagerTest, AnEmptyStackClearsTheDrawingFlag) {
    struct SCase {
        const char* how;
        std::function<void(CInterface3D&)> empty;
    };
    // Three separate paths empty the stack: directly, through the request set while waiting for
    // the server, and by an ordinary close in Update. Each of them has to clear the flag that
    // Activate set, or it would still report a screen ready for drawing.
    const SCase cases[] = {
        {"close all", [](CInterface3D& manager) { manager.CloseAllScreens(); }},
        {"close request",
         [](CInterface3D& manager) {
             manager.SetWaitingForServer(true);
             manager.HandleCloseAllRequest();
         }},
        {"closing the last screen",
         [](CInterface3D& manager) {
             manager.CloseTopScreen(0);
             manager.Update();
         }},
    };
    for (const SCase& c : cases) {
        Activate("base");
        EXPECT_TRUE(IsScreenReady()) << c.how;
        c.empty(ui);
        EXPECT_EQ(ui.GetScreenCount(), 0u) << c.how;
        EXPECT_FALSE(IsScreenReady()) << c.how;
    }
}

// Entering a zone asks for the stack to be emptied; the screen the server then
// switches to replaces it, and the request is gone.
TEST_F(InterfaceManagerTest, AZoneEntryRequestsACloseThatTheNextSetScreenTakes) {
    Activate("menu");
    // Entering the zone only sets the request. The SetScreen that follows must take it away as
    // well as replace the stack, because a request left over would close the new menu at the next
    // update.
    harness.Flow().EnterZone(CGameFlow::kMainMenuZone, CGameFlow::kModeMainMenu);
    EXPECT_TRUE(ui.IsCloseAllRequested());
    ui.SetScreen(2);
    EXPECT_FALSE(ui.IsCloseAllRequested());
    ASSERT_EQ(ui.GetScreenCount(), 1u);
    EXPECT_NE(dynamic_cast<CMainMenuScreen*>(ui.GetTopScreen()), nullptr);
    EXPECT_NE(std::find(log.begin(), log.end(), "menu deleted"), log.end());
}

// A screen that leaves the zone and pushes a box in one handler is still there when
// the push returns: the frame drawn for the capture empties nothing; the next update does.
TEST_F(InterfaceManagerTest, APushDuringARequestedCloseKeepsTheScreensUntilTheUpdate) {
    Activate("battle");
    // Stands for leaving the zone: it sets the request to close everything but closes nothing
    // itself.
    ui.SetWaitingForServer(true);
    Push("box");
    EXPECT_EQ(std::find(log.begin(), log.end(), "battle deleted"), log.end());
    EXPECT_EQ(ui.GetScreenCount(), 2u);
    EXPECT_EQ(ui.GetPictureState(), 2) << "the capture was drawn";
    // The request covers what is on the stack when the update comes, so the box pushed after it
    // goes too and the count drops from 2 to 0.
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 0u);
}

// The main menu zone's screen shows the world: the client world draws inside the
// frame the interface draws.
TEST_F(InterfaceManagerTest, TheScreensOfAZoneAndOfTheMenusDrawTheWorld) {
    // Battle, main menu, conversation and view screens show the world behind them.
    const auto showsWorld = [](int32_t id) { return id == 1 || id == 2 || id == 3 || id == 7; };
    CWorldClient& client = harness.Client();
    // Id 6 is left out because it has no screen: SetScreen would keep the one before it, and the
    // row would measure the wrong screen.
    for (const int32_t id : {1, 2, 3, 4, 5, 7, 8, 9}) {
        // A draw without a camera empties the client's log of drawing steps.
        client.SetCamera(nullptr);
        client.Draw();
        // The camera has to be back before the frame is drawn, since without one the log would
        // stay empty for every id.
        client.SetCamera(&GetCamera());
        // Whatever the drawing log holds after the next frame was put there by this screen, as the
        // log was emptied just above.
        ui.SetScreen(id);
        harness.Frame();
        EXPECT_EQ(!client.GetDrawLog().empty(), showsWorld(id)) << id;
    }
    client.SetCamera(nullptr);
}

TEST_F(InterfaceManagerTest, APushWithTheSavePictureKeepsItInColourAndShowsItDarkGrey) {
    // The colour passes through 16-bit pixels with five bits of red. 0xF8 fills all five, giving
    // 0xF800 in the save picture, and full bits read back from the screen as 0xFF.
    harness.SetSceneColour(0xF80000);
    Activate("base");
    harness.Frame();
    ASSERT_EQ(harness.Pixel(10, 10), 0xFF0000u) << "the scene's colour";
    Push("menu");
    // State 2 means that a picture was captured for this push. The save picture is a reduced copy,
    // 256 by 192, whatever the screen size.
    ASSERT_EQ(ui.GetPictureState(), 2);
    const std::vector<uint16_t>& save = ui.GetSavePicture();
    ASSERT_EQ(save.size(), size_t{256} * 192);
    EXPECT_TRUE(std::all_of(save.begin(), save.end(), [](uint16_t p) { return p == 0xF800; }));

    // The live scene turns from red to blue after the capture. A grey pixel in the next frame can
    // then only come from the picture and not from the scene behind it.
    harness.SetSceneColour(0x0000F8);
    harness.Frame();
    const uint32_t grey = harness.Pixel(400, 300);
    // Equal red, green and blue make it grey. The bounds only ask for something above black and
    // below 0x40, so the exact darkening is left open.
    EXPECT_EQ(grey & 0xFF, (grey >> 8) & 0xFF) << std::hex << grey;
    EXPECT_EQ(grey & 0xFF, grey >> 16) << std::hex << grey;
    EXPECT_GT(grey, 0u);
    EXPECT_LT(grey & 0xFF, 0x40u) << "dark";
    EXPECT_EQ(harness.Pixel(799, 599), grey) << "the picture covers the screen";
}

TEST_F(InterfaceManagerTest, ATooltipIsTakenDownBeforeItsScreenIsCovered) {
    GetSettings().toolTipTime = 0.1f;
    harness.SetSceneColour(0x000000);
    // Both kinds of push capture a background, and in both the box must be gone before the
    // capture, or it would be frozen into the picture behind the menu.
    for (const bool savePicture : {true, false}) {
        SCOPED_TRACE(savePicture);
        CLoggingScreen* base = Activate("base");
        CInterfaceZone* zone = base->AddZone();
        zone->SetRect(0, 0, 400, 300);
        zone->SetTooltipText("A tip over the scene", 1, 0);
        ui.OnMouseMove(0, 100, 100);
        // Up to eight frames are given for the 0.1 second wait to run out. One more is drawn after
        // that so the box is on the screen when its pixel is read.
        for (int i = 0; i < 8 && !zone->IsTooltipShown(); ++i) harness.Frame();
        harness.Frame();
        ASSERT_TRUE(zone->IsTooltipShown());
        const platform::SRect box = zone->GetTooltip()->GetBox();
        ASSERT_NE(harness.Pixel(box.left, box.top), harness.Pixel(700, 550)) << "the box is drawn";

        Push("menu", true, savePicture);
        EXPECT_FALSE(zone->IsTooltipShown());
        EXPECT_EQ(zone->GetTooltip()->GetSurface(), nullptr);
        ASSERT_NE(ui.GetPicture(), nullptr);
        // Compares the place where the box stood with a far spot that held only the scene. Equal
        // pixels mean that the box was gone when the picture was taken.
        EXPECT_EQ(ui.GetPicture()->GetPixel(static_cast<uint32_t>(box.left), static_cast<uint32_t>(box.top)),
                  ui.GetPicture()->GetPixel(700, 550))
            << "the picture behind the menu holds no box";
        ui.CloseTopScreen(0);
        ui.Update();
        EXPECT_FALSE(zone->IsTooltipShown()) << "nor does the box come back with its screen";
    }
}

// The wait before a tooltip runs by drawn frames: after seconds under a menu, the
// pointer still rests the whole "ToolTip Time" before the box shows.
TEST_F(InterfaceManagerTest, ATooltipWaitsItsWholeTimeWhenItsScreenComesBack) {
    GetSettings().toolTipTime = 0.5f;
    CLoggingScreen* base = Activate("base");
    CInterfaceZone* zone = base->AddZone();
    zone->SetRect(0, 0, 400, 300);
    zone->SetTooltipText("A tip over the scene", 1, 0);
    // Keeps the pointer outside the zone, so no wait has begun when the menu covers the screen.
    ui.OnMouseMove(0, 600, 500);
    harness.Frame();
    harness.Frame();
    Push("menu");
    // Forty frames of 100 ms make 4 seconds under the menu, eight times the tooltip's wait. If
    // that time counted, the box would show at once after the menu closed.
    for (int i = 0; i < 40; ++i) harness.Frame(100);
    ui.CloseTopScreen(0);
    ui.OnMouseMove(0, 100, 100);
    // Nine frames of 55 ms make 495 ms, just short of the half second; the tenth makes 550. The
    // count may run to 12, which leaves room for the frame that shows the box and one more.
    const int frames = FramesUntilTooltipShows(harness, *zone, 55);
    EXPECT_TRUE(zone->IsTooltipShown());
    // 0.5 s of 55 ms frames: 10 frames to wait, then one to show.
    EXPECT_GE(frames, 10);
    EXPECT_LE(frames, 12);
}

TEST_F(InterfaceManagerTest, APushWithoutTheSavePictureStoresThePreviousPictureUntilItCloses) {
    harness.SetSceneColour(0xF80000);
    Activate("base");
    harness.Frame();
    CLoggingScreen* menu = Push("menu");
    // Kept so that the same surface can be recognised later, first as the stored picture and then
    // as the current one again.
    CInterfaceSurface* first = ui.GetPicture();
    ASSERT_NE(first, nullptr);
    // The menu paints a green square, which the hint's background then holds.
    menu->paint = {0, 0, 100, 100};
    // Full green in 16-bit pixels. It marks the menu's own drawing, which the first picture cannot
    // hold because that was taken before the menu appeared.
    menu->paintValue = 0x07E0;
    harness.Frame();
    Push("hint", true, false);
    // State 4 stands for a current picture with an earlier one stored behind it. Closing the hint
    // brings the state back to 2.
    EXPECT_EQ(ui.GetPictureState(), 4);
    EXPECT_EQ(ui.GetStoredPicture(), first);
    EXPECT_FALSE(first->IsResident()) << "the stored picture gave its surface back";
    ASSERT_NE(ui.GetPicture(), nullptr);
    const uint32_t green = ui.GetPicture()->GetPixel(50, 50);
    EXPECT_EQ(green & 0xFF00FF, 0u) << std::hex << green;
    // Green is only required to be nearly full, 0xF0 of 0xFF, while red and blue must be zero.
    EXPECT_GE(green & 0xFF00, 0xF000u) << std::hex << green;
    EXPECT_EQ(ui.GetSavePicture().size(), size_t{256} * 192) << "the save picture stays";

    ui.CloseTopScreen(0);
    ui.Update();
    EXPECT_EQ(ui.GetPicture(), first);
    // The stored picture gave up its surface while it waited, so coming back must also make it
    // resident again before it can be drawn.
    EXPECT_TRUE(first->IsResident());
    EXPECT_EQ(ui.GetStoredPicture(), nullptr);
    EXPECT_EQ(ui.GetPictureState(), 2);
    // The square is absent here: the menu painted it after this picture was captured, so the old
    // content really came back.
    EXPECT_NE(first->GetPixel(50, 50), green);
}

TEST_F(InterfaceManagerTest, TheSaveTakesTheBottomScreensState) {
    Activate("base");
    Push("top");
    // A logging screen saves its name, so the first string in the stream tells which screen was
    // asked. Although "top" covers it, "base" is the one expected.
    CMemoryStream& state = ui.GetStateStream();
    state.Reset();
    ui.SaveBaseScreenState();
    state.Seek(0);
    EXPECT_EQ(state.ReadCString(), "base");
}

// The saved record holds the fields of its version; the reader stops where the
// version's record ends.
TEST_F(InterfaceManagerTest, TheSavedRecordIsReadByItsVersion) {
    struct SCase {
        int32_t version;
        bool hasThirdValue, hasTutorial, hasPage, hasQuest;
    };
    // The rows build on each other: each version holds the fields of the row above and one group
    // more. They pick versions on either side of the changes and do not fix the exact number at
    // which a field began.
    const SCase cases[] = {
        {70, false, false, false, false}, {85, true, false, false, false}, {92, true, true, false, false},
        {94, true, true, true, false},    {95, true, true, true, true},
    };
    for (const SCase& c : cases) {
        CMemoryStream record;
        record.SetVersion(c.version);
        // The record starts with three bytes for the open panels, followed by the panel values.
        // The pattern 1, 0, 1 would show flags read in the wrong place.
        for (uint8_t open : {1, 0, 1}) record.WriteUInt8(open);
        record.WriteInt32(11);
        record.WriteInt32(-22);
        if (c.hasThirdValue) record.WriteInt32(33);
        if (c.hasTutorial) {
            // A count of 2 comes first, then two pairs of name and number. The reader must step
            // over all of them to reach "Camp", the current tutorial; if it stopped early it would
            // take "old" or "older" for the name.
            record.WriteInt32(2); // the old list, read and dropped
            record.WriteCString("old");
            record.WriteInt32(4);
            record.WriteCString("older");
            record.WriteInt32(5);
            record.WriteCString("Camp");
        }
        if (c.hasPage) record.WriteInt32(7);
        if (c.hasQuest) record.WriteCString("bridge");
        // A marker right behind the record. If the reader takes one field too many or too few, the
        // next byte read is not 0xEE.
        record.WriteUInt8(0xEE); // what follows the record
        record.Seek(0);

        // Starting values that no record holds. A field that the version lacks must keep its own,
        // as the third value stays -1 for version 70.
        ui.panelValue = {-1, -1, -1};
        ui.currentTutorial = "keep";
        ui.tutorialPage = -1;
        ui.lastQuestName = "keep";
        EXPECT_TRUE(ui.LoadState(record)) << c.version;
        EXPECT_EQ(record.ReadUInt8(), 0xEE) << c.version;
        EXPECT_EQ(ui.panelOpen, (std::array<bool, 3>{true, false, true})) << c.version;
        EXPECT_EQ(ui.panelValue, (std::array<int32_t, 3>{11, -22, c.hasThirdValue ? 33 : -1})) << c.version;
        EXPECT_EQ(ui.currentTutorial, c.hasTutorial ? "Camp" : "keep") << c.version;
        EXPECT_EQ(ui.tutorialPage, c.hasPage ? 7 : -1) << c.version;
        EXPECT_EQ(ui.lastQuestName, c.hasQuest ? "bridge" : "keep") << c.version;
    }

    CMemoryStream written;
    // The manager still holds what the last row loaded, with every field present, so the round
    // trip covers the whole record. A fresh manager must read it to the last byte and find
    // "bridge" at the end.
    ui.SaveState(written);
    written.Seek(0);
    CInterface3D other;
    ASSERT_TRUE(other.LoadState(written));
    EXPECT_EQ(written.GetPosition(), written.GetSize());
    EXPECT_EQ(other.panelValue, ui.panelValue);
    EXPECT_EQ(other.lastQuestName, "bridge");

    CMemoryStream damaged;
    damaged.SetVersion(95);
    for (int i = 0; i < 3; ++i) damaged.WriteUInt8(0);
    for (int i = 0; i < 3; ++i) damaged.WriteInt32(0);
    // The count claims 2147483647 entries and not one follows. The load has to notice the end of
    // the data and report failure.
    damaged.WriteInt32(0x7FFFFFFF); // an old list that never ends
    damaged.Seek(0);
    EXPECT_FALSE(other.LoadState(damaged));
}

// A saved game carries the interface's record and the bottom screen's state.
TEST_F(InterfaceManagerTest, SavingAndLoadingAGameCarriesTheRecord) {
    CGameFlow& flow = harness.Flow();
    harness.StartNewGame();
    ui.panelOpen = {false, true, true};
    ui.panelValue = {3, 4, 5};
    ui.currentTutorial = "Battle";
    ui.tutorialPage = 2;
    ui.lastQuestName = "gate";
    Activate("battle");
    ASSERT_TRUE(flow.SaveGame("first"));

    // Everything saved is wiped first, so the values checked afterwards can only have come from
    // the saved game.
    ui.ResetPanelStates();
    ui.currentTutorial.clear();
    ui.tutorialPage = 0;
    ui.lastQuestName.clear();
    ASSERT_TRUE(flow.LoadGame("first"));
    EXPECT_EQ(ui.panelOpen, (std::array<bool, 3>{false, true, true}));
    EXPECT_EQ(ui.panelValue, (std::array<int32_t, 3>{3, 4, 5}));
    EXPECT_EQ(ui.currentTutorial, "Battle");
    EXPECT_EQ(ui.tutorialPage, 2);
    EXPECT_EQ(ui.lastQuestName, "gate");
    // The load leaves the bottom screen's saved state in the stream. Its first string is the name
    // that the logging screen wrote when the game was saved.
    CMemoryStream& state = ui.GetStateStream();
    state.Seek(0);
    EXPECT_EQ(state.ReadCString(), "battle");
}

TEST_F(InterfaceManagerTest, TutorialListLinesAreNameAndPage) {
    struct SCase {
        const char* text;
        CInterface3D::TutorialPages pages;
    };
    // A line needs a name and a second word, so "Camp" alone is skipped. A repeated name keeps its
    // last page, which makes 3 then 5 into 5, and case separates "camp" from "Camp". The page is
    // read as far as its digits go: "-4x" gives -4, "12abc" gives 12 and "notanumber" gives 0.
    const SCase cases[] = {
        {"Camp 3\nBattle 1\nCamp 5\n", {{"Battle", 1}, {"Camp", 5}}},
        {"Camp\n  Map   2  extra\n\n", {{"Map", 2}}},
        {"camp 1\nCamp 2", {{"Camp", 2}, {"camp", 1}}},
        {"\tHint\t-4x\r\nOther 12abc\r\n", {{"Hint", -4}, {"Other", 12}}},
        {"Word notanumber\n", {{"Word", 0}}},
    };
    for (const SCase& c : cases) EXPECT_EQ(CInterface3D::ParseTutorialPages(c.text), c.pages) << c.text;
    // Lines come out in the order of the map's keys, where capitals sort before small letters: B,
    // a, b.
    EXPECT_EQ(CInterface3D::FormatTutorialPages({{"b", 2}, {"B", -1}, {"a", 0}}), "B -1\na 0\nb 2\n");
}

TEST_F(InterfaceManagerTest, TheTutorialListIsReadAtCreateAndWrittenAtDestroy) {
    const std::filesystem::path file = harness.WorkFolder() / "config" / "tutorial.ini";
    // The harness has already created the manager, and the list is read only in Create. The
    // manager goes down first, the file is written, and the next Create picks it up; writing
    // before Destroy would let the manager overwrite the file.
    ui.Destroy();
    WriteFileBytes(file, "Camp 3\nCamp 5\n");
    ui.Create(harness.Renderer().GetDevice());
    EXPECT_EQ(ui.GetTutorialPages(), (CInterface3D::TutorialPages{{"Camp", 5}}));

    // A screen's tutorial seen the first time is recorded, shown or not.
    struct CTutorialScreen : CLoggingScreen {
        using CLoggingScreen::CLoggingScreen;
        const char* GetTutorialName() const override { return "Menu"; }
    };
    ui.ActivateScreen(std::make_unique<CTutorialScreen>(&ui, "menu", log));
    // Recorded with page 0 although it is not shown, which gives the line "Menu 0". The repeated
    // "Camp" lines have become one by the time the list is written.
    ui.ShowTutorial(false);
    ui.Destroy();
    EXPECT_EQ(ReadFileBytes(file), "Camp 5\nMenu 0\n");
    // Leaves the manager created, the state in which the harness handed it over.
    ui.Create(harness.Renderer().GetDevice());
}

TEST_F(InterfaceManagerTest, ATutorialListThatCannotBeReadIsTold) {
    // A list there but unreadable would bring every hint back without a word; a missing
    // one is a first run and says nothing.
    const std::filesystem::path file = harness.WorkFolder() / "config" / "tutorial.ini";
    for (const bool unreadable : {false, true}) {
        ui.Destroy();
        // Clears the path whether it holds the list written by Destroy or the directory made on
        // the turn before.
        std::filesystem::remove_all(file);
        // A directory under the file's name is present but cannot be read as a file, which makes
        // the failure without touching any access rights.
        if (unreadable) std::filesystem::create_directories(file);
        // Only the output of Create is captured, so a message from Destroy cannot pass for the one
        // expected here.
        testing::internal::CaptureStderr();
        ui.Create(harness.Renderer().GetDevice());
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ui.GetTutorialPages().empty());
        EXPECT_EQ(told.find("could not be read from") != std::string::npos, unreadable) << told;
        if (unreadable) EXPECT_NE(told.find("tutorial.ini"), std::string::npos) << told;
    }
    ui.Destroy();
    std::filesystem::remove_all(file);
    ui.Create(harness.Renderer().GetDevice());
}

TEST_F(InterfaceManagerTest, ScalingAt1024x768) {
    CInterface3D manager;
    manager.SetScreenSize(1024, 768);
    // The factor is 1024 / 800 = 1.28 both ways, so 100 becomes 128 and 50 becomes 64. The width
    // of 128 is right minus left, with no extra pixel added.
    const platform::SRect rect = manager.ScaleRectToScreen({100, 50, 200, 150});
    EXPECT_EQ(rect, (platform::SRect{128, 64, 256, 192}));
    EXPECT_EQ(rect.Width(), 128);
    EXPECT_EQ(manager.ScaleRectToInterface({0, 0, 1023, 767}), (platform::SRect{0, 0, 799, 599}));
    struct SCase {
        int32_t x, y, interfaceX, interfaceY;
    };
    // Fractions are dropped: 1023 / 1.28 is 799.2 and gives 799, while 1 / 1.28 is 0.78 and gives
    // 0. The last screen pixel therefore stays inside the 800 by 600 interface.
    for (const SCase& c : {SCase{1023, 767, 799, 599}, SCase{512, 384, 400, 300}, SCase{1, 1, 0, 0}}) {
        int32_t x = c.x, y = c.y;
        manager.ScalePointToInterface(x, y);
        EXPECT_EQ(x, c.interfaceX) << c.x;
        EXPECT_EQ(y, c.interfaceY) << c.y;
    }
    // Going back is not exact: 799 * 1.28 is 1022.72, which gives 1022 and not the 1023 it may
    // have come from.
    int32_t x = 799, y = 599;
    manager.ScalePointToScreen(x, y);
    EXPECT_EQ(x, 1022);
    EXPECT_EQ(y, 766);
}

// The fonts follow the screen width, so a text measures about the same in interface
// units whatever the screen size.
TEST_F(InterfaceManagerTest, TextExtentsAreInInterfaceUnits) {
    const std::string text = "The gate of the northern tower";
    const platform::SSize at800 = ui.GetTextExtent(text, 2);
    ASSERT_GT(at800.cx, 100);
    const platform::CFont* font = ui.GetFont(2);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(at800.cx, font->GetTextExtent(text).cx) << "at 800 pixels a unit is a pixel";
    CInterface3D large;
    // Twice 800 by 600, so the fonts should come out about twice as large. Dividing the measured
    // text by the same factor brings it close to the first extent, within a twentieth of its
    // width.
    large.SetScreenSize(1600, 1200);
    large.Create(nullptr);
    const platform::SSize at1600 = large.GetTextExtent(text, 2);
    EXPECT_NEAR(at1600.cx, at800.cx, at800.cx / 20);
    EXPECT_NEAR(at1600.cy, at800.cy, 2);
    // Looks at the font's own pixels, without scaling. More than one and a half times the width
    // proves that a larger font was made; otherwise equal extents could come from a manager that
    // ignores the screen size.
    EXPECT_GT(large.GetFont(2)->GetTextExtent(text).cx, font->GetTextExtent(text).cx * 3 / 2);
    large.Destroy();
    // The statistics panel is shared between managers, so it is tied to the fixture's manager
    // again once the second one is gone.
    GetStatisticsPanel().Attach(&ui);
}

TEST_F(InterfaceManagerTest, InterfaceSoundsPlayOnAVoiceAtFullVolume) {
    CSoundManager* sound = harness.Client().GetSoundManager();
    ASSERT_NE(sound, nullptr);
    const int32_t id = ui.PlaySound("buttons\\test\\click.wav", false);
    ASSERT_GE(id, 0);
    // The id from PlaySound names the request, not the voice. The voice has to be looked up, and a
    // negative answer means that the sound is not playing, as after StopSound.
    const int voice = sound->GetPlayingVoice(id);
    ASSERT_GE(voice, 0);
    const CSoundManager::SSoundVoice& played = sound->GetVoice(voice);
    EXPECT_EQ(played.name, "buttons\\test\\click.wav");
    EXPECT_EQ(played.priority, 1000);
    EXPECT_EQ(played.volume, 100);
    EXPECT_EQ(played.pan, 0);
    EXPECT_FALSE(played.looped);
    ui.StopSound(id);
    EXPECT_LT(sound->GetPlayingVoice(id), 0);
    // A sound that cannot be found gives -1. StopSound takes that value too, so a caller can pass
    // on what it received without testing it.
    EXPECT_EQ(ui.PlaySound("buttons\\test\\missing.wav", true), -1);
    ui.StopSound(-1);
}

// A lost client link in a watched network game shows the disconnect box once; its OK
// closes every screen and leaves the network game for the main menu.
TEST_F(InterfaceManagerTest, ALostLinkShowsTheDisconnectBoxOnce) {
    CGameFlow& flow = harness.Flow();
    Activate("battle");
    ui.SetConnectionWatch(true);
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 1u) << "no network game, nothing to watch";
    // The presence of a client link is what makes this a network game. This one was never
    // connected, so the next update sees its connection as lost.
    SetGameClientLink(new CGameClientLink());
    ASSERT_TRUE(flow.IsNetworkGame());
    ui.Update();
    auto* box = dynamic_cast<CMessageBoxScreen*>(ui.GetTopScreen());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetTitle(), "disconnect"); // no text store: the keys themselves
    EXPECT_EQ(box->GetText(), "disconnect_msg");
    EXPECT_EQ(box->GetFlags(), CMessageBoxScreen::kOk);
    // The watch ends as the box goes up. If it stayed on, each update would find the link still
    // lost and push another box.
    EXPECT_FALSE(ui.IsConnectionWatch());
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 2u) << "the box waits for its answer";
    ui.OnKeyDown(13, 1, 0x1C); // Enter answers OK
    ui.Update();
    // The answer takes the whole stack down, "battle" included, not just the box. The way to the
    // main menu is left as a pending action for the game flow.
    EXPECT_EQ(ui.GetScreenCount(), 0u);
    EXPECT_FALSE(flow.IsNetworkGame());
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionMainMenu);
    EXPECT_NE(std::find(log.begin(), log.end(), "battle deleted"), log.end());
}

// A notice is drawn and shown at once, in green over the middle of the screen; the
// frame-rate line counts frames over windows of 400 ms.
TEST_F(InterfaceManagerTest, TheNoticeAndTheFrameRateAreDrawnOverTheScreen) {
    Activate("base");
    ui.ShowNotice("Saving the game");
    // Counts the pure green pixels in the rows from top up to, but not including, bottom. No frame
    // is drawn before the first count, so the notice must have reached the screen by itself.
    const auto greenIn = [this](int32_t top, int32_t bottom) {
        size_t green = 0;
        for (int32_t y = top; y < bottom; ++y)
            for (int32_t x = 0; x < 800; ++x) green += harness.Pixel(x, y) == 0x00FF00u;
        return green;
    };
    EXPECT_GT(greenIn(280, 320), 50u);
    EXPECT_EQ(greenIn(0, 270), 0u);
    harness.Frame();
    EXPECT_EQ(greenIn(280, 320), 0u) << "the notice went with its frame";

    ui.ShowFPS(true);
    ASSERT_NE(ui.GetFpsSurface(), nullptr);
    // Six frames of 100 ms last 600 ms, enough to complete one 400 ms window and have a rate to
    // draw in the upper right corner.
    for (int i = 0; i < 6; ++i) harness.Frame(100);
    size_t lit = 0;
    for (int32_t y = 10; y < 28; ++y)
        for (int32_t x = 730; x < 800; ++x) lit += harness.Pixel(x, y) != 0;
    EXPECT_GT(lit, 20u);
    ui.ShowFPS(false);
    EXPECT_EQ(ui.GetFpsSurface(), nullptr);
}

TEST_F(InterfaceManagerTest, FrameSecondsAreTheRenderersLastFrame) {
    Activate("base");
    // Two frames of different length show that only the last one counts: 0.07, not the sum 0.11 or
    // the average 0.055.
    harness.Frame(40);
    harness.Frame(70);
    EXPECT_FLOAT_EQ(GetFrameSeconds(), 0.07f);
}

} // namespace

TEST_F(InterfaceManagerTest, ScreenshotsGoOnAfterTheHighestShotInTheFolder) {
    CTempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    // Screenshots are written to the current folder, so the test moves into an empty one of its
    // own and returns before it reads the results.
    std::filesystem::current_path(dir.Path());
    WriteFileBytes(dir / "shot0003.bmp", "old");
    // Has a higher number but not the four digits of a shot's name. If it counted, the next shot
    // would be 13 and not 4.
    WriteFileBytes(dir / "shot12.bmp", "not a shot");
    harness.FillRenderSurface(0x00FF00);
    constexpr int32_t kScrollLock = 0x46;
    ui.OnKeyDown(platform::VK_SCROLL, 1, kScrollLock);
    // Releasing the key takes no shot. Two presses and one release must leave exactly 0004 and
    // 0005, which is why 0006 is looked for at the end.
    ui.OnKeyUp(platform::VK_SCROLL, 1, kScrollLock | 0xC000);
    ui.OnKeyDown(platform::VK_SCROLL, 1, kScrollLock);
    std::filesystem::current_path(previous);

    EXPECT_EQ(ReadFileBytes(dir / "shot0003.bmp"), "old");
    for (const char* name : {"shot0004.bmp", "shot0005.bmp"}) {
        const std::string bytes = ReadFileBytes(dir / name);
        CDib dib;
        ASSERT_EQ(dib.Read(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())), 1)
            << name;
        uint32_t width = 0, height = 0;
        dib.GetDimensions(width, height);
        EXPECT_EQ(width, 800u);
        EXPECT_EQ(height, 600u);
        // With 16 bits a pixel takes two bytes, the low one first, so the check below joins E0 and
        // 07 into 0x07E0, full green.
        EXPECT_EQ(dib.GetBitCount(), 16);
        // Bottom row first: the first pixel is the render surface's bottom-left, green.
        EXPECT_EQ(dib.GetBits()[0] | dib.GetBits()[1] << 8, 0x07E0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "shot0006.bmp"));
}
