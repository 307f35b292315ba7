#include "ui/MessageBox.h"
#include "app/ApplicationState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestScreens.h"
#include "core/Fatal.h"
#include "platform/Dialog.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "support/InterfaceHarness.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/TextEdit.h"
#include "ui/TextLabel.h"
#include "world/EntryPoint.h"

namespace {

constexpr int32_t kEnter = 13;
constexpr int32_t kEscape = 27;

// A base screen with message boxes pushed over it; the base logs the results it gets.
class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto base = std::make_unique<CLoggingScreen>(&ui, "base", log);
        ui.ActivateScreen(std::move(base));
        log.clear();
    }
    CMessageBoxScreen* Push(std::unique_ptr<CMessageBoxScreen> box) {
        CMessageBoxScreen* raw = box.get();
        ui.PushScreen(std::move(box), true, true);
        return raw;
    }
    CMessageBoxScreen* Push(int32_t resultId, int32_t flags, std::string_view text = "a_text") {
        return Push(std::make_unique<CMessageBoxScreen>(&ui, "a_title", text, resultId, flags, 1));
    }
    // A click in the middle of a zone of the box (interface units are pixels at 800 x 600).
    void Click(CMessageBoxScreen* box, int32_t zone) {
        const platform::SRect& r = box->GetZone(static_cast<size_t>(zone))->GetRect();
        ui.OnLButtonDown(1, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        ui.Update();
    }
    void Key(int32_t key) {
        ui.OnKeyDown(key, 1, 0);
        ui.Update();
    }
    void Type(std::string_view text) {
        for (char c : text) ui.OnChar(static_cast<uint8_t>(c), 1, 0);
    }

    std::vector<std::string> log;
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
};

TEST_F(MessageBoxTest, ButtonsAndKeysAnswerWithTheResultIdAndTheButton) {
    struct SCase {
        int32_t flags;
        bool click; // a click on the zone, else the key
        int32_t zoneOrKey;
        int32_t expected;
    };
    const SCase cases[] = {
        {CMessageBoxScreen::kOk, true, CMessageBoxScreen::kOkZone, 0x10001},
        {CMessageBoxScreen::kOk, false, kEnter, 0x10001},
        {CMessageBoxScreen::kOk, false, kEscape, 0x10002}, // no Cancel button, Esc still cancels
        {CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel, true, CMessageBoxScreen::kCancelZone,
         0x10002},
        {CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel, true, CMessageBoxScreen::kOkZone, 0x10001},
        {0, true, CMessageBoxScreen::kCancelZone, 0x10002},
        {0, false, kEnter, 0x10001}, // Cancel only, Enter still confirms
    };
    for (const SCase& c : cases) {
        CMessageBoxScreen* box = Push(0x10000, c.flags);
        ui.Update();
        ASSERT_EQ(ui.GetTopScreen(), box);
        log.clear();
        if (c.click)
            Click(box, c.zoneOrKey);
        else
            Key(c.zoneOrKey);
        EXPECT_EQ(ui.GetScreenCount(), 1u) << c.flags << " " << c.zoneOrKey;
        EXPECT_EQ(log, (std::vector<std::string>{"base shown", "base child " + std::to_string(c.expected)}))
            << c.flags << " " << c.zoneOrKey;
    }
}

TEST_F(MessageBoxTest, ButtonsFollowTheFlags) {
    CMessageBoxScreen* both = Push(0x20000, CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel);
    ASSERT_EQ(both->GetZoneCount(), 2u);
    EXPECT_EQ(both->GetZone(0)->GetRect(),
              (platform::SRect{263, both->GetBottom() + 26, 337, both->GetBottom() + 74}));
    EXPECT_EQ(both->GetZone(1)->GetRect().left, 463);
    Key(kEscape);

    CMessageBoxScreen* ok = Push(0x20000, CMessageBoxScreen::kOk);
    ASSERT_EQ(ok->GetZoneCount(), 1u);
    EXPECT_EQ(ok->GetZone(0)->GetRect().left, 363);
    Key(kEscape);

    // Cancel only: an empty zone 0 that never hits, Cancel in the middle.
    CMessageBoxScreen* cancel = Push(0x20000, 0);
    ASSERT_EQ(cancel->GetZoneCount(), 2u);
    EXPECT_FALSE(cancel->GetZone(0)->IsEnabled());
    EXPECT_EQ(cancel->GetZone(1)->GetRect().left, 363);
    EXPECT_EQ(cancel->GetZone(1)->GetTooltip()->GetLines(), (std::vector<std::string>{"tip 50101"}));
}

TEST_F(MessageBoxTest, ALongTextWrapsAndTheBoxStaysCentred) {
    CMessageBoxScreen* shortBox = Push(0x30000, CMessageBoxScreen::kOk, "Short.");
    const int32_t shortHeight = shortBox->GetBottom() - shortBox->GetTop();
    EXPECT_EQ(shortBox->GetTop(), (550 - shortHeight) / 2);
    Key(kEnter);

    std::string longText;
    for (int i = 0; i < 40; ++i) longText += "wrapping words ";
    CMessageBoxScreen* longBox = Push(0x30000, CMessageBoxScreen::kOk, longText);
    const int32_t longHeight = longBox->GetBottom() - longBox->GetTop();
    const int32_t lineHeight = ui.GetTextExtent("A", 2).cy;
    EXPECT_GT(longHeight, shortHeight + 3 * lineHeight) << "the text wraps into several lines";
    EXPECT_EQ(longBox->GetTop(), (550 - longHeight) / 2);
    EXPECT_EQ(longBox->GetZone(0)->GetRect().top, longBox->GetBottom() + 26);
}

// A warning that does not end the run shows in the interface's own box over the top
// screen while the interface is up, and the frames go on under it; the system box,
// which would stop the frame loop, shows it only with no screen to show it over.
TEST_F(MessageBoxTest, WarningsShowInTheInterfacesBoxWhileItIsUp) {
    std::vector<std::string> systemBoxes;
    platform::SetMessageBoxBackend([&](std::string_view text, std::string_view, unsigned) {
        systemBoxes.emplace_back(text);
        return platform::IDOK;
    });
    const std::string text =
        "The zone could not be saved to \"/x/saves/current/gz1g.sav\": the disk is full.";
    ShowWarningBox(text);
    auto* box = dynamic_cast<CMessageBoxScreen*>(ui.GetTopScreen());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetText(), text);
    EXPECT_EQ(box->GetFlags(), CMessageBoxScreen::kOk);
    EXPECT_TRUE(systemBoxes.empty());
    for (int frame = 0; frame < 5; ++frame) harness.Frame();
    EXPECT_EQ(ui.GetTopScreen(), box) << "the box stays over the running frames";
    Key(kEnter);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "base child " + std::to_string(CInterface3D::kWarningMessageBox | 1));

    ui.CloseAllScreens();
    ASSERT_EQ(ui.GetScreenCount(), 0u);
    ShowWarningBox(text);
    EXPECT_EQ(systemBoxes, std::vector<std::string>{text});
    platform::SetMessageBoxBackend(nullptr);
}

// A warning the player has not closed yet outlives the screens it was shown over: a
// new base screen that replaces them (the party kept in its zone, the game sent to the
// main menu) shows it again on top, while other boxes go with their screens.
TEST_F(MessageBoxTest, AnUnreadWarningIsShownAgainOverTheScreenThatReplacesItsScreens) {
    const std::string first = "The zone could not be saved to \"/x/saves/current/gz1g.sav\": read-only.";
    const std::string second = "A second warning.";
    ui.ShowWarningMessage(first);
    Push(0x50000, CMessageBoxScreen::kOk, "not_a_warning");
    ui.ShowWarningMessage(second);
    ui.ActivateScreen(std::make_unique<CLoggingScreen>(&ui, "next", log));
    ASSERT_EQ(ui.GetScreenCount(), 3u);
    EXPECT_NE(dynamic_cast<CLoggingScreen*>(ui.GetBottomScreen()), nullptr);
    for (const std::string& text : {second, first}) {
        const auto* box = dynamic_cast<CMessageBoxScreen*>(ui.GetTopScreen());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetText(), text) << "the later warning stays on top";
        // Read and closed, a warning does not come back.
        Key(kEnter);
    }
    ASSERT_EQ(ui.GetScreenCount(), 1u);
    ui.ActivateScreen(std::make_unique<CLoggingScreen>(&ui, "third", log));
    EXPECT_EQ(ui.GetScreenCount(), 1u);

    // Every screen closed (the client world made anew for a zone): the next screen shows it.
    ui.ShowWarningMessage(first);
    ui.CloseAllScreens();
    ASSERT_EQ(ui.GetScreenCount(), 0u);
    ui.ActivateScreen(std::make_unique<CLoggingScreen>(&ui, "fourth", log));
    ASSERT_EQ(ui.GetScreenCount(), 2u);
    const auto* box = dynamic_cast<CMessageBoxScreen*>(ui.GetTopScreen());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetText(), first);
}

TEST_F(MessageBoxTest, AnInputBoxEditsTheCallersText) {
    std::string buffer = "Hero";
    CMessageBoxScreen* box = Push(std::make_unique<CMessageBoxScreen>(
        &ui, "name_title", &buffer, 0x40000, CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel, 1));
    ASSERT_NE(box->GetEdit(), nullptr);
    EXPECT_EQ(box->GetEdit()->GetText(), "Hero");
    EXPECT_EQ(box->GetEdit()->GetMaxLength(), CMessageBoxScreen::kDefaultInputLength);
    ui.Update();
    Type("Zed");
    EXPECT_EQ(box->GetEdit()->GetText(), "Zed");
    Key(kEscape);
    EXPECT_EQ(buffer, "Hero") << "Cancel leaves the caller's text";

    // A longer limit takes that many characters and OK hands them over.
    box = Push(std::make_unique<CMessageBoxScreen>(&ui, "name_title", &buffer, 0x40000,
                                                   CMessageBoxScreen::kOk, 1, 30));
    ui.Update();
    Type(std::string(40, 'i'));
    EXPECT_EQ(box->GetEdit()->GetText(), std::string(30, 'i'));
    Key(kEnter);
    EXPECT_EQ(buffer, std::string(30, 'i'));
    EXPECT_EQ(log.back(), "base child " + std::to_string(0x40001));
}

TEST_F(MessageBoxTest, TheQuitBoxQuitsOnOkAndCancelsOnEscape) {
    Push(CMessageBoxScreen::kQuitBox, CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel);
    ui.Update();
    Key(kEscape);
    EXPECT_EQ(log.back(), "base child " + std::to_string(CMessageBoxScreen::kQuitBox | 2));

    SetQuitAllowed(true);
    CMessageBoxScreen* box =
        Push(CMessageBoxScreen::kQuitBox, CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel);
    ui.Update();
    log.clear();
    Click(box, CMessageBoxScreen::kOkZone); // the exit movie is missing and skipped
    EXPECT_EQ(ui.GetTopScreen(), box) << "no result is delivered";
    EXPECT_TRUE(log.empty());
    platform::SMessage message;
    bool quit = false;
    for (int i = 0; i < 100 && !quit; ++i) quit = !harness.Window().GetMessage(message);
    EXPECT_TRUE(quit);
    SetQuitAllowed(false);
}

} // namespace
