/*
 * Drives the options screen the way a player does, with keys and mouse clicks sent to the
 * interface manager, and checks what reaches the settings, the sound manager, the renderer and the
 * key table. A fixture opens the screen over a logging base screen, so a close shows up both in
 * the screen count and as a child result in the log. Edits live in the screen's own rows and its
 * edited copy of the bindings until OK writes them out. Volumes, stereo and gamma also act at once
 * and have to be undone by Cancel. The value conversions are tested without a screen, and a last
 * test checks the labels in the sample data.
 */
#include "ui/OptionsScreen.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TestScreens.h"
#include "app/Settings.h"
#include "audio/SoundManager.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "render/Visualizator.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDataCopy.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"
#include "ui/KeyBindings.h"
#include "ui/MessageBox.h"
#include "ui/ScrollBar.h"
#include "ui/TextLabel.h"
#include "ui/TextManager.h"
#include "world/WorldClient.h"

namespace {

// Virtual-key codes, passed as the first argument of Key(). The scan codes further down go in the
// second argument, and only those index the key binding table.
constexpr int32_t kOptEnter = 13;
constexpr int32_t kOptEscape = 27;
constexpr int32_t kOptPageUp = 33;
constexpr int32_t kOptPageDown = 34;
constexpr int32_t kOptLeft = 37;
constexpr int32_t kOptUp = 38;
constexpr int32_t kOptRight = 39;
constexpr int32_t kOptDown = 40;

// Scan codes of keys with a record in the key table, and one without.
constexpr int32_t kScanQ = 0x10;
constexpr int32_t kScanW = 0x11;
constexpr int32_t kScanK = 0x25;
constexpr int32_t kScanF5 = 0x3F;
constexpr int32_t kScanF9 = 0x43;
constexpr int32_t kScanNoRecord = 0x56;
constexpr int32_t kScanEscape = 1;

// Action codes as KeyBindings stores them: the index is a scan code, the value an action, and 0
// means the key is unbound.
constexpr int32_t kActionQuicksave = 53;
constexpr int32_t kActionQuickload = 54;
constexpr int32_t kActionWeapon1 = 38;

// Sounds are identified by these names when TakeSounds() reads the busy voices, so the expected
// lists in the tests must use the same spelling.
constexpr const char* kOptSounds[] = {"buttons\\save\\select.wav", "buttons\\messbox\\ok.wav",
                                      "buttons\\messbox\\cancel.wav"};

// A zone's tooltip text, its lines joined again.
std::string Tip(const CInterfaceZone* zone) {
    std::string text;
    // A missing zone or tooltip gives "(none)", which keeps it apart from a tooltip that exists
    // but has no text, such as that of an empty row slot.
    if (!zone || !zone->GetTooltip()) return "(none)";
    // The line break goes in front of a line only once some text has been gathered: "Effects" and
    // "Their volume" give "Effects\nTheir volume", with no break at either end.
    for (const std::string& line : zone->GetTooltip()->GetLines()) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// Gives an empty string for a scan code without a record, so that callers can build a std::string
// from the result without meeting a null pointer.
const char* KeyName(int32_t scan) {
    const SKeyRecord* record = FindKeyRecord(scan);
    return record ? record->displayName : "";
}

// The options screen over a base screen in a running new game, with the screen's texts
// and sounds in the process's stores and the key bindings and settings given back after.
class OptionsScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.StartNewGame();
        // The set is incomplete on purpose of the checks below: the sound group has a tip but no
        // title, and the video group no tip, which exercises both fallbacks. The message for a key
        // already in use is added by the tests that need it, since each wants its own format.
        ASSERT_TRUE(harness.AddTexts("options.res", {
                                                        {"string option_off", "Off"},
                                                        {"string option_on", "On"},
                                                        {"string difficulty_hard", "Hard"},
                                                        {"string difficulty_easy", "Easy"},
                                                        {"string option_group_game", "Game"},
                                                        {"string option_volume_sfx", "Effects"},
                                                        {"string action_quicksave", "Quick save"},
                                                        {"string action_quickload", "Quick load"},
                                                        {"string key_already_mapped", "Key in use"},
                                                        {"tip option_group_sound", "Sound\nVolumes"},
                                                        {"tip option_volume_sfx", "Effects\nTheir volume"},
                                                    }));
        harness.AddToneSounds("options_sfx.res", kOptSounds);
        // The binding table belongs to the whole process, so it is saved here and put back in
        // TearDown(). Clearing it means a test sees only the bindings it sets itself.
        m_savedBindings = KeyBindings;
        KeyBindings.fill(0);
        // The base screen stays underneath for the whole test. A screen count of 1 therefore means
        // that the options screen has closed, and the base logs the result it was closed with.
        ui.ActivateScreen(std::make_unique<CLoggingScreen>(&ui, "base", log));
        ui.Update();
    }
    void TearDown() override {
        // The screens go first, so that none is still open when the binding table changes back.
        ui.CloseAllScreens();
        KeyBindings = m_savedBindings;
    }

    // Opens the screen and returns a plain pointer to it. Ownership moves to the interface
    // manager, so the pointer must be taken before the move and must not be used once the screen
    // has closed.
    COptionsScreen* Open(bool fromEscapeMenu = false) {
        auto screen = std::make_unique<COptionsScreen>(&ui, fromEscapeMenu);
        COptionsScreen* raw = screen.get();
        ui.PushScreen(std::move(screen), true, true);
        ui.Update();
        return raw;
    }
    // The scan code matters only while the screen waits for a key to bind; for plain navigation it
    // stays 0.
    void Key(int32_t virtualKey, int32_t scan = 0) { ui.OnKeyDown(virtualKey, 1, scan); }
    // Clicks the centre of a zone's rectangle, so tests name zones and do not depend on the
    // layout. The zone must exist, as its pointer is used unchecked.
    void ClickZone(const COptionsScreen* screen, int32_t zone, bool twice = false) {
        const platform::SRect& r = screen->GetZone(static_cast<size_t>(zone))->GetRect();
        const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        ui.OnLButtonDown(1, x, y);
        ui.OnLButtonUp(0, x, y);
        if (twice) {
            // The second press of a double click arrives as a double-click message in place of
            // another button-down, the order in which Windows sends them.
            ui.OnLButtonDblClk(1, x, y);
            ui.OnLButtonUp(0, x, y);
        }
    }
    // Updates first, so that screens pushed or closed by the last input are accounted for, then
    // returns the top screen, or null when it is of another type. Tests use this to tell the
    // options screen from the message box.
    template <class T> T* Top() {
        ui.Update();
        return dynamic_cast<T*>(ui.GetTopScreen());
    }
    // Returns the names held by the busy voices, in voice order, and stops each of them. Stopping
    // makes the next call report only sounds started since, which is why tests also call this just
    // to discard earlier ones.
    std::vector<std::string> TakeSounds() {
        CSoundManager* sound = harness.Client().GetSoundManager();
        std::vector<std::string> names;
        for (int i = 0; i < CSoundManager::kVoiceCount; ++i) {
            const CSoundManager::SSoundVoice& voice = sound->GetVoice(i);
            if (!voice.busy) continue;
            names.push_back(voice.name);
            sound->StopSound(voice.soundId);
        }
        return names;
    }
    // Shows the group and selects the row slot with the row-zone click.
    void SelectRow(COptionsScreen* screen, int32_t group, int32_t slot) {
        // The group has to be shown first, because the row zones serve whichever group is on
        // screen. The slot counts empty places too, so it is a position on the screen and not the
        // number of the option. A failed ASSERT here leaves only this helper, and the calling test
        // goes on.
        ClickZone(screen, COptionsScreen::kZoneFirstGroup + group);
        ClickZone(screen, COptionsScreen::kZoneFirstRow + slot);
        ASSERT_EQ(screen->GetShownGroup(), group);
        ASSERT_EQ(screen->GetSelectedRow(), slot);
    }
    // An option's id is also its index in the option rows. The result refers to the screen's own
    // row, so it shows later changes and ends with the screen.
    const COptionsScreen::SOptionRow& Option(const COptionsScreen* screen, int32_t id) {
        return screen->GetOptionRows()[static_cast<size_t>(id)];
    }
    // Reads the process's table, which changes only on OK. Edits still pending are found through
    // GetEditedBindings().
    int32_t Bound(int32_t scan) const { return KeyBindings[static_cast<size_t>(scan)]; }

    // Declared before the harness and so destroyed after it, which keeps the log alive for as long
    // as the harness exists.
    std::vector<std::string> log;
    CInterfaceHarness harness;
    // Has to follow the harness, since members are initialised in the order of their declaration
    // and this one calls into it.
    CInterface3D& ui = harness.Manager();
    CKeyBindingArray m_savedBindings{};
};

// Needs no fixture: the conversions take a CSettings and touch neither the screen nor the
// process's settings.
TEST(OptionsValuesTest, SettingsReadIntoRowValuesTruncatingTowardZero) {
    struct SCase {
        const char* what;
        std::function<void(CSettings&)> set;
        int32_t id;
        int32_t value;
    };
    // Worked values: the tooltip time counts steps of 0.25 s, so 0.6 is 2.4 steps and shows 2. A
    // scroll power is multiplied by 50, so 0.559 gives 27.95 and shows 27. Brightness, contrast
    // and gamma run from -1 to 1 and show as (value + 1) * 50, so 0.33 gives 66.5 and shows 66. A
    // gamma of -1.01 gives -0.5, which truncates to 0 where rounding down would give -1.
    const SCase cases[] = {
        {"tooltip 0.6 s shows step 2", [](CSettings& s) { s.toolTipTime = 0.6f; }, 20, 2},
        {"tooltip 0.75 s shows step 3", [](CSettings& s) { s.toolTipTime = 0.75f; }, 20, 3},
        {"flip -1.0 shows on", [](CSettings& s) { s.cameraFlipXFactor = -1.0f; }, 22, 1},
        {"flip 1.0 shows off", [](CSettings& s) { s.cameraFlipYFactor = 1.0f; }, 23, 0},
        {"any flip but 1.0 shows on", [](CSettings& s) { s.cameraFlipYFactor = 0.5f; }, 23, 1},
        {"keyboard power", [](CSettings& s) { s.cameraScrollPowerKeyboard = 0.559f; }, 3, 27},
        {"mouse power", [](CSettings& s) { s.cameraScrollPowerMouse = 1.5f; }, 4, 75},
        {"frame selection area in tens", [](CSettings& s) { s.cameraFrameSelectionArea = 39; }, 6, 3},
        {"brightness -1 is 0", [](CSettings& s) { s.brightness = -1.0f; }, 14, 0},
        {"contrast 0 is 50", [](CSettings& s) { s.contrast = 0.0f; }, 15, 50},
        {"gamma 0.33 is 66", [](CSettings& s) { s.gamma = 0.33f; }, 16, 66},
        {"a ramp below -1 truncates toward zero", [](CSettings& s) { s.gamma = -1.01f; }, 16, 0},
        {"difficulty in effect, not the stored one",
         [](CSettings& s) {
             // The two levels are set apart so that the result tells which one was read: 1 can
             // only come from spareDifficultyLevel.
             s.spareDifficultyLevel = 1;
             s.difficultyLevel = 0;
         },
         25, 1},
        {"effects volume", [](CSettings& s) { s.effectsVolume = 37; }, 0, 37},
        {"flora shadow", [](CSettings& s) { s.floraShadow = 1; }, 9, 1},
        {"blood marks", [](CSettings& s) { s.bloodprints = 0; }, 10, 0},
    };
    for (const SCase& c : cases) {
        // Fresh settings for each case keep one case's change from reaching the next.
        CSettings settings;
        c.set(settings);
        EXPECT_EQ(COptionsScreen::ReadOptionValue(c.id, settings), c.value) << c.what;
    }

    // The difficulty is written to both levels outside a network game only.
    CSettings settings;
    // With the last argument true, as in a network game, the write is dropped and both levels keep
    // their 0. The same call with false then sets both to 1.
    COptionsScreen::WriteOptionValue(COptionsScreen::kDifficulty, 1, settings, true);
    EXPECT_EQ(settings.difficultyLevel, 0);
    EXPECT_EQ(settings.spareDifficultyLevel, 0);
    COptionsScreen::WriteOptionValue(COptionsScreen::kDifficulty, 1, settings, false);
    EXPECT_EQ(settings.difficultyLevel, 1);
    EXPECT_EQ(settings.spareDifficultyLevel, 1);
}

// Walks through a sample of slots in several groups and checks what each holds, then which
// controls are visible, the tips, the tab colours and the place of the selection bar.
TEST_F(OptionsScreenTest, GroupsPlaceTheirOptionAndActionRows) {
    COptionsScreen* screen = Open();
    ASSERT_EQ(Top<COptionsScreen>(), screen);
    EXPECT_EQ(screen->GetShownGroup(), 0);
    EXPECT_EQ(screen->GetSelectedRow(), 0);
    EXPECT_STREQ(screen->GetTutorialName(), "options");
    EXPECT_EQ(screen->GetGroupTitles()[3], "Game");
    EXPECT_EQ(screen->GetGroupTitles()[1], "option_group_sound") << "a missing text shows its key";
    EXPECT_EQ(Tip(screen->GetZone(COptionsScreen::kZoneFirstGroup + 1)), "Sound\nVolumes");
    EXPECT_EQ(Tip(screen->GetZone(COptionsScreen::kZoneFirstGroup + 0)), "tip option_group_video")
        << "a missing tip shows the entry's name";

    // What a slot is expected to hold: an option id, or the code of a key action, with -1 for the
    // one that is absent. Both at -1 mean an empty slot, a gap between blocks of rows.
    struct SCase {
        int32_t group;
        int32_t slot;
        int32_t option;
        int32_t action;
    };
    const SCase cases[] = {
        {0, 0, 7, -1},
        {0, 3, -1, -1},
        {0, 8, 17, -1},
        {0, 12, 16, -1},
        {1, 0, 0, -1},
        {1, 4, 24, -1},
        {2, 4, 20, -1},
        {3, 0, 25, -1},
        {3, 8, -1, kActionQuicksave},
        {3, 9, -1, kActionQuickload},
        {3, 11, 19, -1},
        {10, 10, -1, 59},
        {10, 11, 18, -1},
        {4, 3, -1, -1},
        {9, 5, -1, 22},
    };
    for (const SCase& c : cases) {
        ClickZone(screen, COptionsScreen::kZoneFirstGroup + c.group);
        ASSERT_EQ(screen->GetShownGroup(), c.group);
        const COptionsScreen::SRowSlot& slot = screen->GetRowSlot(c.slot);
        EXPECT_EQ(slot.option, c.option) << c.group << " " << c.slot;
        // A slot stores an index into the action rows. It is turned into the action's code here,
        // so the table above does not depend on the order of those rows.
        const int32_t action =
            slot.action >= 0 ? screen->GetActionRows()[static_cast<size_t>(slot.action)].action->code : -1;
        EXPECT_EQ(action, c.action) << c.group << " " << c.slot;
    }

    // Only the shown group's controls take part; the row zones carry the rows' tips.
    ClickZone(screen, COptionsScreen::kZoneFirstGroup + 1);
    // Options 0 and 24 sit in slots 0 and 4 of group 1, the group just clicked. Option 7 belongs
    // to group 0 and has to be hidden now, although its control still exists.
    EXPECT_TRUE(Option(screen, 0).slider->IsVisible());
    EXPECT_TRUE(Option(screen, 24).selector->IsVisible());
    EXPECT_FALSE(Option(screen, 7).selector->IsVisible());
    EXPECT_FALSE(Option(screen, 14).slider->IsVisible());
    EXPECT_EQ(Tip(screen->GetZone(COptionsScreen::kZoneFirstRow + 0)), "Effects\nTheir volume");
    EXPECT_EQ(Tip(screen->GetZone(COptionsScreen::kZoneFirstRow + 1)), "tip option_volume_stream");
    EXPECT_EQ(Tip(screen->GetZone(COptionsScreen::kZoneFirstRow + 3)), "") << "an empty slot has no tip";
    // The shown group's tab in full colour, the others dimmed; the bar on the selected row.
    EXPECT_FLOAT_EQ(screen->GetTab(1)->m_colour[0], 1.0f);
    EXPECT_FLOAT_EQ(screen->GetTab(0)->m_colour[0], 0.5f);
    Key(kOptDown);
    EXPECT_EQ(screen->GetSelectedRow(), 1);
    float x = 0, y = 0, depth = 0;
    // Read after Down has moved the selection to slot 1, hence the expected y of 168 + 24 = 192.
    screen->GetSelectionBar()->GetScreenPosition(&x, &y, &depth);
    EXPECT_NEAR(x, 470.0f, 0.01f);
    EXPECT_NEAR(y, 168.0f + 24, 0.01f);
    EXPECT_NEAR(depth, 3.0f, 1e-5f);
}

// Checks that Up, Down, Page Up and Page Down stop at the first and last entry and do not wrap
// round, unlike the selectors, which do.
TEST_F(OptionsScreenTest, KeysMoveBetweenRowsAndGroupsWithinTheirEnds) {
    COptionsScreen* screen = Open();
    ASSERT_EQ(Top<COptionsScreen>(), screen);
    // Discards whatever sounded while the screen opened, so that the next call sees the Page Up
    // alone.
    TakeSounds();
    Key(kOptPageUp);
    EXPECT_EQ(screen->GetShownGroup(), 0) << "Page Up on group 0 stays";
    // The select sound plays even though the group did not change.
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\save\\select.wav"});

    // Group 0 holds rows 0-2, 4-8 and 10-12: Down skips the empty slots, Up stops at the top.
    struct SStep {
        int32_t key;
        int32_t row;
    };
    // Slot 3 is empty, so Down goes from 2 to 4 and Up from 4 back to 2. The last step repeats Up
    // on row 0, which stays there.
    for (const SStep s :
         {SStep{kOptDown, 1}, SStep{kOptDown, 2}, SStep{kOptDown, 4}, SStep{kOptDown, 5}, SStep{kOptUp, 4},
          SStep{kOptUp, 2}, SStep{kOptUp, 1}, SStep{kOptUp, 0}, SStep{kOptUp, 0}}) {
        Key(s.key);
        EXPECT_EQ(screen->GetSelectedRow(), s.row) << s.key;
    }
    // Group 0 has 11 filled slots, so ten presses from row 0 already reach slot 12 and the other
    // ten must have no effect.
    for (int i = 0; i < 20; ++i) Key(kOptDown);
    EXPECT_EQ(screen->GetSelectedRow(), 12) << "the last filled slot";

    // Starts at 1 because group 0 is still shown. The loop ends on the last group, number 10,
    // where one more Page Down is tried.
    for (int32_t g = 1; g < COptionsScreen::kGroupCount; ++g) {
        Key(kOptPageDown);
        EXPECT_EQ(screen->GetShownGroup(), g);
    }
    Key(kOptPageDown);
    EXPECT_EQ(screen->GetShownGroup(), 10) << "Page Down on the last group stays";
    EXPECT_EQ(screen->GetSelectedRow(), 0) << "a shown group selects its first filled row";
    Key(kOptPageUp);
    EXPECT_EQ(screen->GetShownGroup(), 9);
}

TEST_F(OptionsScreenTest, TheTooltipTimeStepsByQuarterSeconds) {
    // Set before the screen opens, since the rows take their values from the settings at that
    // point. 0.6 lies between two steps, so it also shows that merely opening the screen does not
    // round the setting.
    GetSettings().toolTipTime = 0.6f;
    COptionsScreen* screen = Open();
    ASSERT_EQ(Top<COptionsScreen>(), screen);
    EXPECT_EQ(Option(screen, COptionsScreen::kTooltipTime).value, 2);
    EXPECT_EQ(Option(screen, COptionsScreen::kTooltipTime).slider->GetPosition(), 2) << "0.6 s shows step 2";
    // Group 2, slot 4 is the tooltip time. One press of Right takes its slider from step 2 to 3.
    SelectRow(screen, 2, 4);
    Key(kOptRight);
    ui.Update();
    EXPECT_EQ(Option(screen, COptionsScreen::kTooltipTime).value, 3);
    EXPECT_FLOAT_EQ(GetSettings().toolTipTime, 0.6f) << "nothing is written before OK";
    ClickZone(screen, COptionsScreen::kZoneOk);
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 1u);
    // The base screen logs the result its child closed with, so this checks the result code as
    // well as the closing.
    EXPECT_EQ(log.back(), "base child " + std::to_string(COptionsScreen::kClosedResult));
    // 3 steps of 0.25 s give 0.75.
    EXPECT_FLOAT_EQ(GetSettings().toolTipTime, 0.75f) << "step 3 writes 0.75";
}

TEST_F(OptionsScreenTest, FlipSettingsShowAsSelectorsAndWriteMinusOneForOn) {
    GetSettings().cameraFlipXFactor = -1.0f;
    GetSettings().cameraFlipYFactor = 1.0f;
    COptionsScreen* screen = Open();
    ASSERT_EQ(Top<COptionsScreen>(), screen);
    const COptionSelector* x = Option(screen, COptionsScreen::kReverseX).selector;
    const COptionSelector* y = Option(screen, COptionsScreen::kReverseY).selector;
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->GetSelection(), 1);
    EXPECT_EQ(x->GetItem(1), "On") << "a flip value of -1.0 shows on";
    EXPECT_EQ(y->GetSelection(), 0);
    EXPECT_EQ(y->GetItem(0), "Off");
    EXPECT_EQ(Option(screen, COptionsScreen::kDifficulty).selector->GetItem(0), "Hard");
    EXPECT_EQ(Option(screen, COptionsScreen::kDifficulty).selector->GetItem(1), "Easy");

    // Enter and a double click on the row step a selector; both wrap.
    SelectRow(screen, 2, 6);
    Key(kOptEnter);
    ClickZone(screen, COptionsScreen::kZoneFirstRow + 7, true);
    ui.Update();
    EXPECT_EQ(Option(screen, COptionsScreen::kReverseX).value, 0);
    EXPECT_EQ(Option(screen, COptionsScreen::kReverseY).value, 1);
    Key(kOptEnter);
    Key(kOptEnter);
    ui.Update();
    EXPECT_EQ(Option(screen, COptionsScreen::kReverseY).value, 1) << "two steps go round";
    ClickZone(screen, COptionsScreen::kZoneOk);
    EXPECT_FLOAT_EQ(GetSettings().cameraFlipXFactor, 1.0f);
    EXPECT_FLOAT_EQ(GetSettings().cameraFlipYFactor, -1.0f);
}

// Gives every option a new value, then checks that the settings stay untouched until OK and that
// afterwards each one holds its value.
TEST_F(OptionsScreenTest, OkWritesEveryOptionToItsSetting) {
    CSettings& s = GetSettings();
    // The difficulty case expects 1 in both levels, so both have to start at something else.
    s.spareDifficultyLevel = s.difficultyLevel = 0;
    COptionsScreen* screen = Open();
    ASSERT_EQ(Top<COptionsScreen>(), screen);

    // A value to put into the row's control, and a test of whether the settings already hold what
    // it stands for.
    struct SCase {
        int32_t id;
        int32_t value;
        std::function<bool(const CSettings&)> written;
    };
    // For settings worked out from a slider value by arithmetic, where an exact comparison could
    // fail on rounding.
    const auto near = [](float a, float b) { return std::abs(a - b) < 1e-5f; };
    // The reverse of the reading rules: 75 / 50 = 1.5 for a power, 4 * 10 = 40 for the frame
    // selection area, 75 / 50 - 1 = 0.5 for brightness and 8 * 0.25 = 2.0 s for the tooltip. One
    // power slider writes four settings: scroll, pitch, zoom and rotate.
    const SCase cases[] = {
        {0, 11, [](const CSettings& c) { return c.effectsVolume == 11; }},
        {1, 12, [](const CSettings& c) { return c.streamingVolume == 12; }},
        {2, 13, [](const CSettings& c) { return c.speechVolume == 13; }},
        {3, 75,
         [&](const CSettings& c) {
             return near(c.cameraScrollPowerKeyboard, 1.5f) && near(c.cameraPitchPowerKeyboard, 1.5f) &&
                    near(c.cameraZoomPowerKeyboard, 1.5f) && near(c.cameraRotatePowerKeyboard, 1.5f);
         }},
        {4, 25,
         [&](const CSettings& c) {
             return near(c.cameraScrollPowerMouse, 0.5f) && near(c.cameraPitchPowerMouse, 0.5f) &&
                    near(c.cameraZoomPowerMouse, 0.5f) && near(c.cameraRotatePowerMouse, 0.5f);
         }},
        {5, 9, [](const CSettings& c) { return c.cameraBorderScrollArea == 9; }},
        {6, 4, [](const CSettings& c) { return c.cameraFrameSelectionArea == 40; }},
        {7, 0, [](const CSettings& c) { return c.unitShadow == 0; }},
        {8, 1, [](const CSettings& c) { return c.buildingShadow == 1; }},
        {9, 1, [](const CSettings& c) { return c.floraShadow == 1; }},
        {10, 0, [](const CSettings& c) { return c.bloodprints == 0; }},
        {11, 0, [](const CSettings& c) { return c.footprints == 0; }},
        {12, 1, [](const CSettings& c) { return c.selectionType == 1; }},
        {13, 0, [](const CSettings& c) { return c.drawPath == 0; }},
        {14, 75, [&](const CSettings& c) { return near(c.brightness, 0.5f); }},
        {15, 25, [&](const CSettings& c) { return near(c.contrast, -0.5f); }},
        {16, 100, [&](const CSettings& c) { return near(c.gamma, 1.0f); }},
        {17, 0, [](const CSettings& c) { return c.drawFlyingHitPoints == 0; }},
        {18, 0, [](const CSettings& c) { return c.showTutorial == 0; }},
        {19, 0, [](const CSettings& c) { return c.autosave == 0; }},
        {20, 8, [](const CSettings& c) { return c.toolTipTime == 2.0f; }},
        {21, 0, [](const CSettings& c) { return c.switchFilters == 0; }},
        {22, 1, [](const CSettings& c) { return c.cameraFlipXFactor == -1.0f; }},
        {23, 1, [](const CSettings& c) { return c.cameraFlipYFactor == -1.0f; }},
        {24, 1, [](const CSettings& c) { return c.reverseStereo == 1; }},
        {25, 1, [](const CSettings& c) { return c.difficultyLevel == 1 && c.spareDifficultyLevel == 1; }},
    };
    // Makes the test fail when an option is added without a case of its own here.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(COptionsScreen::kOptionCount));
    for (const SCase& c : cases) {
        const COptionsScreen::SOptionRow& row = Option(screen, c.id);
        // Without this check a case whose value equals the starting setting would pass even if OK
        // wrote nothing.
        ASSERT_FALSE(c.written(s)) << c.id << " holds the new value already";
        // Sets the control directly and not by input. The update after the loop lets the screen
        // take the values into its rows.
        if (row.slider) row.slider->SetPosition(c.value);
        if (row.selector) row.selector->SetSelection(c.value);
    }
    ui.Update();
    for (const SCase& c : cases) EXPECT_FALSE(c.written(s)) << c.id << " written before OK";
    ClickZone(screen, COptionsScreen::kZoneOk);
    for (const SCase& c : cases) EXPECT_TRUE(c.written(s)) << c.id;
    ui.Update();
    EXPECT_EQ(log.back(), "base child " + std::to_string(COptionsScreen::kClosedResult));
}

TEST_F(OptionsScreenTest, LiveChangesShowAtOnceAndCancelUndoesThem) {
    CSettings& s = GetSettings();
    s.effectsVolume = 80;
    s.streamingVolume = 70;
    s.speechVolume = 60;
    s.brightness = 0.0f;
    s.contrast = 0.2f;
    s.gamma = -0.4f;
    s.reverseStereo = 0;
    CSoundManager* sound = harness.Client().GetSoundManager();
    ASSERT_NE(sound, nullptr);
    // Brings the sound manager in line with the settings, so that the volumes expected after
    // Cancel differ from those the sliders set.
    sound->SetSfxVolume(80);
    sound->SetStreamVolume(70);
    sound->SetSpeechVolume(60);

    // Escape and the Cancel button must undo the same things, so the whole sequence runs once for
    // each, starting again from unchanged settings.
    for (const bool viaEscape : {false, true}) {
        COptionsScreen* screen = Open();
        ASSERT_EQ(Top<COptionsScreen>(), screen);
        Option(screen, COptionsScreen::kVolumeSfx).slider->SetPosition(10);
        Option(screen, COptionsScreen::kVolumeStream).slider->SetPosition(20);
        Option(screen, COptionsScreen::kVolumeVoice).slider->SetPosition(30);
        Option(screen, COptionsScreen::kBrightness).slider->SetPosition(100);
        Option(screen, COptionsScreen::kReverseStereo).selector->SetSelection(1);
        ui.Update();
        EXPECT_EQ(sound->GetSfxVolume(), 10);
        EXPECT_EQ(sound->GetStreamVolume(), 20);
        EXPECT_EQ(sound->GetSpeechVolume(), 30);
        EXPECT_TRUE(sound->m_reverseStereo);
        float b = 0, c = 0, g = 0;
        // The renderer takes all three values together, so moving brightness sends contrast and
        // gamma from their sliders too: 0.2 shows as 60 and comes back as 60 / 50 - 1 = 0.2.
        // Brightness at 100 gives 1.0.
        harness.Renderer().GetGamma(b, c, g);
        EXPECT_FLOAT_EQ(b, 1.0f);
        EXPECT_NEAR(c, 0.2f, 1e-5f) << "the other two sliders' values";
        EXPECT_NEAR(g, -0.4f, 1e-5f);

        // Clears earlier sounds so that the cancel sound is the only one left to find.
        TakeSounds();
        if (viaEscape)
            Key(kOptEscape);
        else
            ClickZone(screen, COptionsScreen::kZoneCancel);
        EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\messbox\\cancel.wav"});
        ui.Update();
        EXPECT_EQ(ui.GetScreenCount(), 1u);
        EXPECT_EQ(log.back(), "base child " + std::to_string(COptionsScreen::kClosedResult));
        EXPECT_EQ(sound->GetSfxVolume(), 80) << viaEscape;
        EXPECT_EQ(sound->GetStreamVolume(), 70);
        EXPECT_EQ(sound->GetSpeechVolume(), 60);
        EXPECT_FALSE(sound->m_reverseStereo);
        harness.Renderer().GetGamma(b, c, g);
        EXPECT_FLOAT_EQ(b, 0.0f);
        EXPECT_FLOAT_EQ(c, 0.2f);
        EXPECT_FLOAT_EQ(g, -0.4f);
        EXPECT_EQ(s.effectsVolume, 80) << "Cancel writes nothing";
        EXPECT_EQ(s.reverseStereo, 0);
    }

    // Left and Right move the selected row's slider one step; the volume follows.
    COptionsScreen* screen = Open();
    ASSERT_EQ(Top<COptionsScreen>(), screen);
    SelectRow(screen, 1, 0);
    // From 80 the slider goes to 79, 78 and back to 79.
    Key(kOptLeft);
    Key(kOptLeft);
    Key(kOptRight);
    ui.Update();
    EXPECT_EQ(sound->GetSfxVolume(), 79);
    // Enter on a slider row does nothing.
    Key(kOptEnter);
    EXPECT_FALSE(screen->IsWaitingForKey());
    ClickZone(screen, COptionsScreen::kZoneOk);
    EXPECT_EQ(s.effectsVolume, 79);
}

// Follows one action through each way a rebind can end: key refused, box cancelled, box accepted,
// free key taken, and wait broken off with Escape. The edited table and the process's table are
// checked separately.
TEST_F(OptionsScreenTest, AKeyBoundElsewhereMovesAfterTheBoxsOkAndStaysOnCancel) {
    ASSERT_TRUE(harness.AddTexts("options_box.res",
                                 {{"string key_already_mapped_msg", "%s is bound to %s. Move it?"}}));
    KeyBindings[kScanF5] = kActionQuicksave;
    KeyBindings[kScanF9] = kActionQuickload;
    COptionsScreen* screen = Open();
    ASSERT_EQ(Top<COptionsScreen>(), screen);
    ASSERT_NE(screen->FindActionRow(kActionQuicksave), nullptr);
    EXPECT_EQ(screen->FindActionRow(kActionQuicksave)->keyText, KeyName(kScanF5));
    EXPECT_EQ(screen->FindActionRow(kActionQuicksave)->label, "Quick save");

    // Quick save (group 3, row 8) takes F9 of quick load.
    SelectRow(screen, 3, 8);
    TakeSounds();
    Key(kOptEnter);
    EXPECT_TRUE(screen->IsWaitingForKey());
    EXPECT_EQ(screen->GetTutorialName(), nullptr) << "no hint while waiting";
    // A key without a record has no name to show. The screen plays the cancel sound and goes on
    // waiting, so the next key press still counts.
    Key('X', kScanNoRecord);
    EXPECT_TRUE(screen->IsWaitingForKey()) << "a key without a record is refused";
    EXPECT_EQ(TakeSounds(),
              (std::vector<std::string>{"buttons\\messbox\\ok.wav", "buttons\\messbox\\cancel.wav"}));
    // F9 belongs to quick load, so the wait ends and the box asks first. Neither table has changed
    // at this point.
    Key(120, kScanF9);
    EXPECT_FALSE(screen->IsWaitingForKey());
    auto* box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetResultId(), COptionsScreen::kKeyTakenBox);
    EXPECT_EQ(box->GetFlags(), CMessageBoxScreen::kOk | CMessageBoxScreen::kOkCancel);
    EXPECT_EQ(box->GetTitle(), "Key in use");
    EXPECT_EQ(box->GetText(), std::string(KeyName(kScanF9)) + " is bound to Quick load. Move it?");

    // This Escape goes to the box on top, not to the options screen, which is why the screen is
    // still there afterwards.
    Key(kOptEscape);
    ASSERT_EQ(Top<COptionsScreen>(), screen);
    EXPECT_EQ(screen->GetEditedBindings()[kScanF9], kActionQuickload) << "Cancel leaves the key where it was";
    EXPECT_EQ(screen->GetEditedBindings()[kScanF5], kActionQuicksave);
    EXPECT_EQ(screen->FindActionRow(kActionQuickload)->keyText, KeyName(kScanF9));

    // Cancelling the box also ended the wait, so the rebind has to be started again with Enter.
    // The row is still selected.
    Key(kOptEnter);
    Key(120, kScanF9);
    ASSERT_NE(Top<CMessageBoxScreen>(), nullptr);
    // Accepts the box. F9 moves to quick save, F5 becomes free, and quick load is left with no key
    // and an empty key text.
    Key(kOptEnter);
    ASSERT_EQ(Top<COptionsScreen>(), screen);
    EXPECT_EQ(screen->GetEditedBindings()[kScanF9], kActionQuicksave);
    EXPECT_EQ(screen->GetEditedBindings()[kScanF5], 0) << "the row's old key is unbound";
    EXPECT_EQ(screen->FindActionRow(kActionQuicksave)->keyText, KeyName(kScanF9));
    EXPECT_EQ(screen->FindActionRow(kActionQuickload)->keyText, "");
    EXPECT_EQ(Bound(kScanF9), kActionQuickload) << "the process's table waits for OK";

    // A free key is taken at once; Esc while waiting keeps the binding.
    Key(kOptEnter);
    Key('K', kScanK);
    EXPECT_EQ(Top<COptionsScreen>(), screen);
    EXPECT_EQ(screen->GetEditedBindings()[kScanK], kActionQuicksave);
    EXPECT_EQ(screen->GetEditedBindings()[kScanF9], 0);
    Key(kOptEnter);
    // While the screen waits, Escape ends the wait and is not bound itself. Without a wait the
    // same key would close the screen.
    Key(kOptEscape, kScanEscape);
    EXPECT_FALSE(screen->IsWaitingForKey());
    EXPECT_EQ(Top<COptionsScreen>(), screen) << "Esc while waiting does not close the screen";
    EXPECT_EQ(screen->GetEditedBindings()[kScanK], kActionQuicksave);

    // OK carries the edited table over to the process: K holds quick save, and F9 and F5 are both
    // unbound, so quick load ends up without a key.
    ClickZone(screen, COptionsScreen::kZoneOk);
    EXPECT_EQ(Bound(kScanK), kActionQuicksave);
    EXPECT_EQ(Bound(kScanF9), 0);
    EXPECT_EQ(Bound(kScanF5), 0);
}

TEST_F(OptionsScreenTest, AnActionWithTwoKeysShowsAndRebindsOnlyTheLower) {
    // The higher scan code is set first, to show that the listed key depends on the scan code
    // (0x10 before 0x11) and not on the order of binding.
    KeyBindings[kScanW] = kActionWeapon1;
    KeyBindings[kScanQ] = kActionWeapon1;
    COptionsScreen* screen = Open();
    ASSERT_EQ(Top<COptionsScreen>(), screen);
    const COptionsScreen::SActionRow* row = screen->FindActionRow(kActionWeapon1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->keys, std::vector<int32_t>{kScanQ});
    EXPECT_EQ(row->keyText, KeyName(kScanQ));

    // weapon1 is group 7, row 0; a double click on its row waits for a key.
    ClickZone(screen, COptionsScreen::kZoneFirstGroup + 7);
    ClickZone(screen, COptionsScreen::kZoneFirstRow + 0, true);
    EXPECT_TRUE(screen->IsWaitingForKey());
    Key('K', kScanK);
    // The row pointer was fetched before the rebind, so this also checks that the row is updated
    // in place.
    EXPECT_EQ(row->keys, std::vector<int32_t>{kScanK});
    EXPECT_EQ(screen->GetEditedBindings()[kScanQ], 0) << "the lower key is unbound";
    EXPECT_EQ(screen->GetEditedBindings()[kScanW], kActionWeapon1)
        << "the higher one is not listed and stays";
    ClickZone(screen, COptionsScreen::kZoneCancel);
    EXPECT_EQ(Bound(kScanQ), kActionWeapon1) << "Cancel leaves the process's table alone";
}

TEST_F(OptionsScreenTest, AMessageWithABadFormatIsShownUnfilled) {
    // The message is filled with two strings, the key's name and the action's label. A %d would
    // read a string as a number, so the format has to be checked before it is used.
    ASSERT_TRUE(harness.AddTexts("options_bad.res", {{"string key_already_mapped_msg", "%d of %s"}}));
    KeyBindings[kScanF9] = kActionQuickload;
    COptionsScreen* screen = Open();
    ASSERT_EQ(Top<COptionsScreen>(), screen);
    SelectRow(screen, 3, 8);
    Key(kOptEnter);
    Key(120, kScanF9);
    auto* box = Top<CMessageBoxScreen>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetText(), "%d of %s")
        << "a format that does not fit the key and the label stays as it is";
}

// Opened from the escape menu, the screen first slides into place. Until that ends it takes no
// input and hides its text, and afterwards it behaves as usual.
TEST_F(OptionsScreenTest, FromTheEscapeMenuTheScreenSlidesInIgnoringInput) {
    COptionsScreen* screen = Open(true);
    ASSERT_EQ(Top<COptionsScreen>(), screen);
    EXPECT_TRUE(screen->IsFromEscapeMenu());
    ASSERT_TRUE(screen->IsSliding());
    // Tries both ways of cancelling. Either one would close the screen if it were not sliding.
    Key(kOptEscape);
    ClickZone(screen, COptionsScreen::kZoneCancel);
    EXPECT_EQ(Top<COptionsScreen>(), screen) << "input waits for the slide to end";
    harness.Frame(55);
    EXPECT_FALSE(screen->GetTextSurface()->IsVisible()) << "the text is hidden while sliding";
    // The limit of 40 frames turns a slide that never ends into a failed assertion instead of an
    // endless loop.
    for (int i = 0; i < 40 && screen->IsSliding(); ++i) harness.Frame(55);
    ASSERT_FALSE(screen->IsSliding());
    // One more frame after the slide, before the text is expected to be visible.
    harness.Frame(55);
    EXPECT_TRUE(screen->GetTextSurface()->IsVisible());
    EXPECT_TRUE(screen->IsFromEscapeMenu());
    Key(kOptEscape);
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 1u);
}

using OptionsSampleData = SampleDataTest;

// The sample data set labels every key action in words a player reads: each action its own
// label, none a name joined by underscores or glued to its number ("w_info1", "Select1").
TEST_F(OptionsSampleData, EveryKeyActionHasItsOwnReadableLabel) {
    // A text manager of its own, so that only the sample archive supplies labels and none from the
    // process's stores can fill a gap.
    CTextManager texts;
    ASSERT_TRUE(texts.AddArchive((SampleData() / "res" / "texts.res").string()));

    std::set<std::string> labels;
    for (const SActionRecord& action : ActionTable) {
        // Code 0 stands for no action in the binding table, so its record needs no label.
        if (action.code == 0) continue;
        std::string label;
        ASSERT_TRUE(texts.GetString(std::string("action_") + action.name, label)) << action.name;
        // insert() reports false in second when the label is already in the set, which catches two
        // actions with the same words.
        EXPECT_TRUE(labels.insert(label).second) << action.name << " shares its label \"" << label << "\"";
        EXPECT_EQ(label.find('_'), std::string::npos) << action.name << ": " << label;
        // Compares each character with the one before it, hence the start at 1. "Select1" fails at
        // index 6, where "1" follows "t", while "Select 1" passes because of the space. The casts
        // are needed because the character tests are undefined for negative char values.
        for (size_t i = 1; i < label.size(); ++i)
            EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(label[i])) &&
                         std::isalpha(static_cast<unsigned char>(label[i - 1])))
                << action.name << ": " << label;
    }
}

} // namespace
