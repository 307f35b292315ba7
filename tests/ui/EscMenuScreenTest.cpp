/*
 * Drives the escape menu with simulated mouse and key input and checks what the player would
 * notice: the screen on top, the sounds started, the menu's animations and the number of screens
 * left. The fixture puts a logging base screen at the bottom of the stack, so a count of 1 means
 * back in the game and 2 means the menu alone over it. A test opens the menu, sends input, runs
 * ui.Update() and then looks at the stack. Reading the sounds also stops them, so a check sees
 * what started since the previous reading.
 */
#include "ui/EscMenuScreen.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "TestScreens.h"
#include "audio/SoundManager.h"
#include "figures/FigureManager.h"
#include "game/GameFlow.h"
#include "net/GameClientLink.h"
#include "support/InterfaceHarness.h"
#include "ui/Interface3D.h"
#include "ui/MessageBox.h"
#include "ui/OptionsScreen.h"
#include "ui/SaveLoadScreen.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kEscapeKeyCode = 27;
constexpr int32_t kEnterKeyCode = 13;
constexpr const char* kMenuSounds[] = {"buttons\\menu\\shift.wav", "buttons\\menu\\stone.wav",
                                       "buttons\\menu\\ok.wav", "buttons\\messbox\\cancel.wav",
                                       "buttons\\messbox\\ok.wav"};

// The escape menu over a base screen in a running new game, its five rectangles set
// in the menu table: SaveGame at (100, 100)-(200, 140), the others 50 units lower each.
class EscMenuScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.StartNewGame();
        harness.AddToneSounds("menu_sfx.res", kMenuSounds);
        // The table is shared beyond this fixture, so a copy is kept for TearDown to put back.
        m_savedRects = MenuRectTable();
        // Zone k spans y from 100 + 50k to 140 + 50k: zone 4 lies at 300-340. The 10 free units
        // between neighbours keep a point from matching two zones.
        for (int32_t k = 0; k < 5; ++k)
            MenuRectTable()[CEscMenuScreen::kFirstMenuRect + static_cast<size_t>(k)] = {100, 100 + 50 * k,
                                                                                        200, 140 + 50 * k};
        ui.ActivateScreen(std::make_unique<CLoggingScreen>(&ui, "base", log));
        ui.Update();
    }
    // The network test installs a client link and does not remove it itself; DropLinks here keeps
    // it from reaching the next test.
    void TearDown() override {
        MenuRectTable() = m_savedRects;
        harness.Flow().DropLinks();
        ui.CloseAllScreens();
    }

    CEscMenuScreen* Open() {
        // The pointer is taken before the move because ownership passes to the interface. It may
        // be used as long as the menu is on the stack.
        auto menu = std::make_unique<CEscMenuScreen>(&ui);
        CEscMenuScreen* raw = menu.get();
        ui.PushScreen(std::move(menu), true, true);
        ui.Update();
        return raw;
    }
    static int32_t ZoneX() { return 150; }
    // The middle of a zone's height: zone 1 gives 170, halfway between 150 and 190.
    static int32_t ZoneY(int32_t zone) { return 120 + 50 * zone; }
    // A negative zone moves the pointer to (600, 20), which is outside all five rectangles.
    void Hover(int32_t zone) { ui.OnMouseMove(0, zone < 0 ? 600 : ZoneX(), zone < 0 ? 20 : ZoneY(zone)); }
    // Sends a press and a release without a move, so the hover sound does not mix with the sound
    // of the click.
    void Click(int32_t zone) {
        ui.OnLButtonDown(1, ZoneX(), ZoneY(zone));
        ui.OnLButtonUp(0, ZoneX(), ZoneY(zone));
    }
    void Key(int32_t key) { ui.OnKeyDown(key, 1, 0); }
    // Runs the screen changes first, then returns null if the top screen is of another type, so a
    // comparison with the result checks the type as well.
    template <class T> T* Top() {
        ui.Update();
        return dynamic_cast<T*>(ui.GetTopScreen());
    }
    // Returns the names of the busy voices in voice order and stops each one, so the next call
    // does not report them again.
    std::vector<std::string> TakeSounds() {
        CSoundManager* sound = harness.Client().GetSoundManager();
        std::vector<std::string> names;
        for (int i = 0; i < CSoundManager::kVoiceCount; ++i) {
            // This refers to the manager's own voice slot, so the name is copied before StopSound
            // can change it.
            const CSoundManager::SSoundVoice& voice = sound->GetVoice(i);
            if (!voice.busy) continue;
            names.push_back(voice.name);
            sound->StopSound(voice.soundId);
        }
        return names;
    }

    // Declared before the harness and so destroyed after it, because the logging screens write
    // into this vector.
    std::vector<std::string> log;
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();

private:
    std::array<SMenuRect, 11> m_savedRects{};
};

// Save, load and options open their screens over the menu; however they close
// (cancelled, saved, options done), the player returns straight to the game.
TEST_F(EscMenuScreenTest, AChildScreenClosingClosesTheMenuToo) {
    struct SCase {
        int32_t zone;
        bool saveMode;
    };
    for (const SCase c : {SCase{CEscMenuScreen::kZoneSave, true}, SCase{CEscMenuScreen::kZoneLoad, false},
                          SCase{CEscMenuScreen::kZoneOptions, false}}) {
        // Drops what the previous round left playing, so that the opening sound can be compared
        // alone.
        TakeSounds();
        CEscMenuScreen* menu = Open();
        ASSERT_EQ(ui.GetTopScreen(), menu);
        EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\menu\\shift.wav"});
        ASSERT_FALSE(menu->GetAnimations().empty());
        EXPECT_EQ(menu->GetAnimations().front(), 1) << "the opening animation";
        Click(c.zone);
        EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\menu\\ok.wav"});
        if (c.zone == CEscMenuScreen::kZoneOptions) {
            auto* options = Top<COptionsScreen>();
            ASSERT_NE(options, nullptr);
            EXPECT_TRUE(options->IsFromEscapeMenu());
            ASSERT_TRUE(options->IsSliding());
            // The limit of 40 frames turns a slide that never ends into a failed assertion instead
            // of a hanging test.
            for (int i = 0; i < 40 && options->IsSliding(); ++i) harness.Frame(55);
            ASSERT_FALSE(options->IsSliding());
        } else {
            auto* screen = Top<CSaveLoadScreen>();
            ASSERT_NE(screen, nullptr) << c.zone;
            EXPECT_EQ(screen->IsSaveMode(), c.saveMode);
            ASSERT_TRUE(screen->SlidesIn());
            Key(kEscapeKeyCode);
            EXPECT_EQ(Top<CSaveLoadScreen>(), screen) << "keys wait for the slide to end";
            for (int i = 0; i < 40 && screen->SlidesIn(); ++i) harness.Frame(55);
            ASSERT_FALSE(screen->SlidesIn());
        }
        // One Esc has to take the stack from three screens (base, menu, child) down to one.
        Key(kEscapeKeyCode);
        ui.Update();
        EXPECT_EQ(ui.GetScreenCount(), 1u) << c.zone;
        EXPECT_EQ(log.back(), "base child 0") << c.zone;
    }
}

TEST_F(EscMenuScreenTest, InANetworkGameSaveAndLoadOnlySound) {
    // Installing a link is what makes the flow report a network game.
    SetGameClientLink(new CGameClientLink());
    ASSERT_TRUE(harness.Flow().IsNetworkGame());
    CEscMenuScreen* menu = Open();
    ASSERT_EQ(ui.GetTopScreen(), menu);
    TakeSounds();
    // Hovering the two blocked zones must add no animation, so the count after opening is the
    // reference.
    const size_t opening = menu->GetAnimations().size();
    for (int32_t zone : {CEscMenuScreen::kZoneSave, CEscMenuScreen::kZoneLoad}) {
        Hover(zone);
        EXPECT_TRUE(TakeSounds().empty()) << zone;
        EXPECT_EQ(menu->GetAnimations().size(), opening) << zone;
        Click(zone);
        EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\menu\\ok.wav"});
        EXPECT_EQ(Top<CEscMenuScreen>(), menu) << "no save or load screen";
    }
    // Resume still answers to hover and click, which shows that the silence above belongs to the
    // two blocked zones and not to the whole menu.
    Hover(CEscMenuScreen::kZoneResume);
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\menu\\stone.wav"});
    EXPECT_EQ(menu->GetAnimations().back(), 5);
    Click(CEscMenuScreen::kZoneResume);
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 1u);
}

TEST_F(EscMenuScreenTest, HoverAnimatesEachNewZoneWithoutPassingThroughIdle) {
    CEscMenuScreen* menu = Open();
    ASSERT_EQ(ui.GetTopScreen(), menu);
    TakeSounds();
    Hover(CEscMenuScreen::kZoneSave);
    Hover(CEscMenuScreen::kZoneSave);
    Hover(CEscMenuScreen::kZoneLoad);
    Hover(CEscMenuScreen::kZoneOptions);
    Hover(CEscMenuScreen::kZoneExit);
    Hover(-1);
    Hover(-1);
    Hover(CEscMenuScreen::kZoneResume);
    // Trace: 1 on opening, 2 save, 3 load, 4 options, 6 exit, -1 on leaving the zones, 5 resume.
    // The repeated moves to save and to the empty area add nothing, and leaving makes no sound,
    // hence five sounds for seven animations.
    EXPECT_EQ(menu->GetAnimations(), (std::vector<int32_t>{1, 2, 3, 4, 6, -1, 5}));
    EXPECT_EQ(TakeSounds().size(), 5u) << "one stone sound per new zone";
    EXPECT_EQ(menu->GetHoveredZone(), CEscMenuScreen::kZoneResume);
}

TEST_F(EscMenuScreenTest, TheQuitBoxCancelsAloneAndItsOkLeavesForTheMainMenu) {
    CEscMenuScreen* menu = Open();
    ASSERT_EQ(ui.GetTopScreen(), menu);
    Click(CEscMenuScreen::kZoneExit);
    auto* box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetResultId(), CEscMenuScreen::kQuitBox);
    EXPECT_EQ(box->GetFlags(), CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel);
    Key(kEscapeKeyCode);
    EXPECT_EQ(Top<CEscMenuScreen>(), menu) << "Esc cancels the box only";
    EXPECT_EQ(ui.GetScreenCount(), 2u);
    EXPECT_EQ(harness.Flow().GetPendingAction(), CGameFlow::kActionNone);

    Click(CEscMenuScreen::kZoneExit);
    ASSERT_NE(Top<CMessageBoxScreen>(), nullptr);
    Key(kEnterKeyCode);
    ui.Update();
    EXPECT_EQ(harness.Flow().GetPendingAction(), CGameFlow::kActionMainMenu);

    // Esc and ResumeGame go back to the game.
    ui.CloseAllScreens();
    ui.ActivateScreen(std::make_unique<CLoggingScreen>(&ui, "base", log));
    for (bool byKey : {true, false}) {
        Open();
        // Takes the opening sound away so that the comparison below sees the closing sound alone.
        TakeSounds();
        if (byKey)
            Key(kEscapeKeyCode);
        else
            Click(CEscMenuScreen::kZoneResume);
        EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\menu\\ok.wav"});
        ui.Update();
        EXPECT_EQ(ui.GetScreenCount(), 1u) << byKey;
    }
}

} // namespace
