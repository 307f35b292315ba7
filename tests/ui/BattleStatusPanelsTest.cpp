// The mode selector, the clock and the top strip as the battle screen creates them, in a
// running new game of the process: two own units of the local party, the panels' sounds
// in a sound archive, their texts in a text archive; what they send is read back from the
// local player's protocol half.
#include "ui/BattleStatusPanels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "audio/SoundManager.h"
#include "core/Stream.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "net/GameClientLink.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "net/SubPackets.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "support/InterfaceHarness.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/WaveWriter.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceZone.h"
#include "ui/ObjectivesScreen.h"
#include "ui/ScrollText.h"
#include "ui/TextManager.h"
#include "world/MainLoop.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// The tests aim by angle: four gait sectors of pi/8 fill the quarter circle in the lower left
// corner, three clock sectors of pi/6 the one in the lower right.
constexpr float kStatusTestPi = std::numbers::pi_v<float>;
// These must match the names the panels ask for, since the tests compare the names found in the
// voices: click for the selector, clock for the speed sectors, sling for the sliding strip.
constexpr const char* kStatusTestSounds[] = {"buttons\\battle\\click.wav", "buttons\\battle\\clock.wav",
                                             "buttons\\battle\\sling.wav"};

// What the panels sent: gaits and AI modes as (unit, value), pause requests.
struct SStatusSends {
    // Kept in the order of sending, so a test also fixes the order of the units: ann before bob.
    std::vector<std::pair<int32_t, int32_t>> gaits;
    std::vector<std::pair<int32_t, int32_t>> modes;
    // 1 asks the server to pause, 0 to resume.
    std::vector<int32_t> pauses;
};

// Pixels of an 800 x 600 screen; the selector sits around (0, 600), the clock around (800, 600).
struct SStatusPoint {
    int32_t x, y;
};

// Each test gets a new game with ann and bob as its own units, neither selected, and calls the
// panels either directly or through the interface manager. Effects are read from three places: the
// panels' getters, the outgoing stream through ReadSends and the sound voices through TakeSounds.
// The last two empty what they read, so each call reports what happened since the one before.
class BattleStatusPanelsTest : public ::testing::Test {
protected:
    // The order matters: the texts and sounds are in place before the screen is created, and the
    // units exist before the screen is told of their selection. A failed ASSERT leaves this method
    // and keeps the test body from running.
    void SetUp() override {
        CGameFlow& flow = harness.Flow();
        harness.StartNewGame();
        ASSERT_NE(harness.Client().GetLocalPlayer(), nullptr);
        ASSERT_NE(flow.GetPlayerClientObject(), nullptr);
        // The party starts empty, so later item counts, stock texts and keys come from the test
        // alone. Removing hero 0 until none is left avoids walking a list that shrinks.
        CParty& party = Party();
        while (party.GetHeroCount() > 0) party.RemoveHero(party.GetHero(0).key);
        party.ClearItems();
        party.money = 0;
        // The hero's key is also the key of the unit created below, which ties the two together.
        const int32_t annKey = party.AddHero("ann", "", "Ann")->key;
        const int32_t bobKey = party.AddHero("bob", "", "Bob")->key;

        // The expected strings in the item and money tests depend on these texts; format_item2 is
        // the one with a count, as in "x3".
        ASSERT_TRUE(harness.AddTexts("status_texts.res", {
                                                             {"string combat_picked_up", "Picked up:"},
                                                             {"string combat_crippled", "Crippled:"},
                                                             {"string format_money", "%d gold"},
                                                             {"string format_item1", "%s %s"},
                                                             {"string format_item2", "%s %s x%d"},
                                                         }));
        harness.AddToneSounds("status_sfx.res", kStatusTestSounds);

        auto screen = std::make_unique<CBattleScreen>(&ui);
        // The raw pointer is taken before the move, after which screen is null. The manager owns
        // the screen from then on, so battle and the panels taken from it are good as long as the
        // manager keeps it.
        battle = screen.get();
        ui.ActivateScreen(std::move(screen));
        ui.Update();
        ann = MakeUnit(annKey);
        bob = MakeUnit(bobKey);
        // Both units are reported in turn, and the screen must list them in this order; the
        // expected sends rely on it.
        battle->OnUnitSelected(annKey);
        battle->OnUnitSelected(bobKey);
        ASSERT_EQ(battle->GetOwnUnits(), (std::vector<CUnit*>{ann, bob}));
        selector = battle->GetModeSelector();
        clock = battle->GetClockPanel();
        strip = battle->GetNoticePanel();
        ASSERT_TRUE(selector && clock && strip);
        // A neutral start: nobody selected, the world running, no voice busy and nothing in the
        // outgoing stream, so that what the setup itself caused does not show up in a test's first
        // reading.
        Select({});
        Client().SetPaused(false);
        TakeSounds();
        Outgoing().Reset();
    }
    // The client link and the tick length belong to the process and would reach the next test if
    // left changed. This runs even after a SetUp that failed.
    void TearDown() override {
        SetGameClientLink(nullptr);
        ui.ResetInputState();
        SetTickLength(kNormalTickLength);
    }

    CUnit* MakeUnit(int32_t key) {
        auto* unit =
            static_cast<CUnit*>(Client().GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; on failure the null is returned as it is.
        EXPECT_NE(unit, nullptr);
        return unit;
    }
    // Exactly these own units carry the selected flag.
    void Select(std::initializer_list<CUnit*> units) {
        // Both units are cleared first, then the listed ones set, so an earlier selection never
        // lingers; the other flag bits stay as they were.
        for (CUnit* unit : {ann, bob}) unit->SetFlags(unit->GetFlags() & ~ObjectFlag::kSelected);
        for (CUnit* unit : units) unit->SetFlags(unit->GetFlags() | ObjectFlag::kSelected);
    }

    CWorldClient& Client() { return harness.Client(); }
    CParty& Party() { return *harness.Flow().GetPlayerParty(); }
    // No hero of the party in the world and nothing in the player's hands, as in the camp.
    void TakeThePartyOutOfTheZone() {
        // With no unit registered and no item in hand, the stock is taken from the party's record.
        // The loop walks a snapshot, because UnregisterUnit changes the set of units it was taken
        // from.
        CPlayer* player = Client().GetLocalPlayer();
        player->RemoveAllItems();
        for (const CObjectRef& unit : player->GetUnits().Snapshot()) player->UnregisterUnit(unit.Get());
    }
    CTextManager& Texts() { return *Client().GetTextManager(); }
    CSoundManager* Sound() { return Client().GetSoundManager(); }
    static CMessageStream& Outgoing() { return GetGameFlow().GetPlayerClientObject()->GetOutgoing(); }

    // Splits the outgoing bytes into sub-packets, each an id byte followed by its payload, and
    // sorts them by kind. A call drains all kinds together: a test that looks at the gaits alone
    // also discards the modes and pauses sent so far.
    static SStatusSends ReadSends() {
        namespace ToServer = SubPackets::ToServer;
        SStatusSends sends;
        CMemoryStream in(Outgoing().Bytes());
        while (in.GetPosition() < in.GetSize()) {
            const uint8_t id = in.ReadUInt8();
            bool ok = false;
            if (id == ToServer::SGait::kId) {
                ToServer::SGait gait;
                ok = SubPackets::ReadPayload(in, gait);
                sends.gaits.emplace_back(gait.unit, gait.gait);
            } else if (id == ToServer::SAIMode::kId) {
                ToServer::SAIMode mode;
                ok = SubPackets::ReadPayload(in, mode);
                sends.modes.emplace_back(mode.unit, mode.mode);
            } else if (id == ToServer::SPause::kId) {
                ToServer::SPause pause;
                ok = SubPackets::ReadPayload(in, pause);
                sends.pauses.push_back(pause.paused);
            } else {
                // The length of an unknown payload is not known, so the next id could not be
                // found; reading stops here and the test fails.
                ADD_FAILURE() << "unexpected sub-packet " << int{id};
                break;
            }
            if (!ok) {
                ADD_FAILURE() << "short sub-packet " << int{id};
                break;
            }
        }
        // Emptied even after a failure, so that one bad packet does not spoil the next reading.
        Outgoing().Reset();
        return sends;
    }
    // The sounds playing; every voice is stopped afterwards.
    std::vector<std::string> TakeSounds() {
        // The names come in voice order, not in order of playing. Each is copied before its voice
        // is stopped.
        std::vector<std::string> names;
        for (int i = 0; i < CSoundManager::kVoiceCount; ++i) {
            const CSoundManager::SSoundVoice& voice = Sound()->GetVoice(i);
            if (!voice.busy) continue;
            names.push_back(voice.name);
            Sound()->StopSound(voice.soundId);
        }
        return names;
    }

    // A point inside zone z of the mode selector (0 the centre, 1..4 the gait sectors)
    // and of the clock (0..2 pause, normal, fast; 3 the centre).
    static SStatusPoint ModeZonePoint(int32_t zone) {
        // Zone 0 is a fixed point near the corner. The others lie in the middle of their sector,
        // 57 pixels from the corner, with angles counted up from the bottom edge: zone 3 is at 2.5
        // * pi/8, or 56.25 degrees, which gives (32, 553).
        if (zone == 0) return {12, 588};
        const float a = (static_cast<float>(zone) - 0.5f) * kStatusTestPi / 8;
        return {static_cast<int32_t>(std::lrint(std::cos(a) * 57)),
                static_cast<int32_t>(std::lrint(600 - std::sin(a) * 57))};
    }
    static SStatusPoint ClockZonePoint(int32_t zone) {
        // The mirror image around (800, 600), but with sectors counted from 0 and the centre last.
        // Zone 1 is at 1.5 * pi/6, or 45 degrees, which gives (760, 560).
        if (zone == 3) return {788, 588};
        const float a = (static_cast<float>(zone) + 0.5f) * kStatusTestPi / 6;
        return {static_cast<int32_t>(std::lrint(800 - std::cos(a) * 57)),
                static_cast<int32_t>(std::lrint(600 - std::sin(a) * 57))};
    }
    // A click on the panel itself: press, then release at the same point.
    static void Click(CBattleStatusPanel* panel, SStatusPoint p) {
        // This bypasses the manager's choice of receiver. Both halves are needed, since the panel
        // acts on the release and ignores one without a press.
        panel->OnLButtonDown(1, p.x, p.y);
        panel->OnLButtonUp(0, p.x, p.y);
    }
    // The words the message area holds now.
    std::string AreaWords() const {
        // Every word is followed by a space, the last one too, which is why the expected strings
        // end in a blank. Layout items that are not words are skipped; the type check is what
        // makes the cast valid.
        std::string words;
        const CScrollTextLayout& layout = battle->GetMessageArea()->GetLayout();
        for (size_t i = 0; i < layout.GetItemCount(); ++i)
            if (layout.GetItem(i).type == ScrollTextItem::kWord)
                words += static_cast<const ScrollTextWordItem&>(layout.GetItem(i)).text + " ";
        return words;
    }

    // Must stay ahead of ui: members are initialised in order of declaration, and ui is bound to
    // the harness's manager.
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    CBattleScreen* battle = nullptr;
    CUnit* ann = nullptr;
    CUnit* bob = nullptr;
    CModeSelectorPanel* selector = nullptr;
    CClockPanel* clock = nullptr;
    CNoticePanel* strip = nullptr;
};

TEST_F(BattleStatusPanelsTest, ZonesCoverTheirSectorsAndNothingElse) {
    // One point from the middle of each zone, so rounding to whole pixels cannot move it into a
    // neighbour.
    for (int32_t zone = 0; zone < 5; ++zone) {
        const SStatusPoint p = ModeZonePoint(zone);
        EXPECT_EQ(selector->ZoneAt(p.x, p.y), zone) << zone;
    }
    for (int32_t zone = 0; zone < 4; ++zone) {
        const SStatusPoint p = ClockZonePoint(zone);
        EXPECT_EQ(clock->ZoneAt(p.x, p.y), zone) << zone;
    }
    // Outside the outer arc and in the ring between centre and sectors nothing is hit.
    EXPECT_EQ(selector->ZoneAt(70, 540), -1);
    // This point and the one before are 70 across and 60 up from their corners, about 92 pixels
    // away, while the next check still hits at a distance of 70.
    EXPECT_EQ(clock->ZoneAt(730, 540), -1);
    EXPECT_EQ(selector->ZoneAt(0, 600 - 70), 4) << "the top sector reaches the left edge";
    EXPECT_NE(selector->GetZone(0)->GetTooltip(), nullptr);
}

// Update shows the gait and AI mode common to the selected own units.
TEST_F(BattleStatusPanelsTest, TheSelectorShowsWhatTheSelectedUnitsShare) {
    // The selection and the units' own values are the input; gait, mode and picture are what the
    // selector must show for them.
    struct SCase {
        bool annSelected, bobSelected;
        int32_t annGait, bobGait, annMode, bobMode;
        // -1 means nobody is selected, -2 that the selected units differ; otherwise it is the
        // value they share. With gaits 1 and 3 and both selected the result is -2, with bob alone
        // it is 3.
        int32_t gait, mode;
        float picture;
    };
    const SCase cases[] = {
        {false, false, 2, 2, 1, 1, -1, -1, CModeSelectorPanel::kNoAIModePicture},
        {true, false, 2, 0, 0, 1, 2, 0, CModeSelectorPanel::kAIModeOffPicture},
        {true, true, 1, 1, 1, 1, 1, 1, CModeSelectorPanel::kAIModeOnPicture},
        {true, true, 1, 3, 0, 1, -2, -2, CModeSelectorPanel::kNoAIModePicture},
        {false, true, 1, 3, 0, 1, 3, 1, CModeSelectorPanel::kAIModeOnPicture},
    };
    for (const SCase& c : cases) {
        ann->SetRequestedGait(static_cast<uint8_t>(c.annGait));
        bob->SetRequestedGait(static_cast<uint8_t>(c.bobGait));
        ann->SetAIMode(c.annMode);
        bob->SetAIMode(c.bobMode);
        // The flags of the previous row must go first, or its selection would add to this one.
        Select({});
        if (c.annSelected) ann->SetFlags(ann->GetFlags() | ObjectFlag::kSelected);
        if (c.bobSelected) bob->SetFlags(bob->GetFlags() | ObjectFlag::kSelected);
        selector->Update();
        const std::string which = std::to_string(c.annGait) + "/" + std::to_string(c.bobGait);
        EXPECT_EQ(selector->GetShownGait(), c.gait) << which;
        // The pointer needs one gait to point at, so both -1 and -2 hide it.
        EXPECT_EQ(selector->IsPointerShown(), c.gait >= 0) << which;
        EXPECT_EQ(selector->GetShownAIMode(), c.mode) << which;
        EXPECT_EQ(selector->GetCentrePicture(), c.picture) << which;
    }
    EXPECT_EQ(ReadSends().gaits.size(), 0u) << "showing sends nothing";
}

TEST_F(BattleStatusPanelsTest, AGaitSectorSendsTheGaitForEverySelectedUnit) {
    Select({ann, bob});
    // Gait sectors count from 1 and gaits from 0, so zone 3 sends gait 2.
    Click(selector, ModeZonePoint(3));
    SStatusSends sends = ReadSends();
    EXPECT_EQ(sends.gaits,
              (std::vector<std::pair<int32_t, int32_t>>{{ann->GetKey(), 2}, {bob->GetKey(), 2}}));
    EXPECT_EQ(ann->GetRequestedGait(), 2) << "the local copy takes the gait at once";
    // No Update was called in between: the click itself refreshes what the panel shows.
    EXPECT_EQ(selector->GetShownGait(), 2);
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\battle\\click.wav"});

    // The key form: gaits 0..3 only.
    Select({bob});
    // The single entry expected below shows that 4 and -1 are dropped, not clamped to 3 or 0, and
    // the shown gait stays at 0.
    selector->SetGait(0);
    selector->SetGait(4);
    selector->SetGait(-1);
    sends = ReadSends();
    EXPECT_EQ(sends.gaits, (std::vector<std::pair<int32_t, int32_t>>{{bob->GetKey(), 0}}));
    EXPECT_EQ(selector->GetShownGait(), 0);
}

TEST_F(BattleStatusPanelsTest, AClickActsOnReleaseOnlyWhileThePanelHoldsTheCapture) {
    Select({ann});
    const SStatusPoint sector = ModeZonePoint(2);
    // Through the manager: the press goes to the screen, which offers it to the panel.
    ui.OnLButtonDown(1, sector.x, sector.y);
    EXPECT_EQ(ui.GetCaptureListener(), selector);
    // (300, 300) is far from the selector, but the capture still brings it the release, which ends
    // the capture without choosing a zone.
    ui.OnLButtonUp(0, 300, 300);
    EXPECT_EQ(ui.GetCaptureListener(), nullptr);
    EXPECT_TRUE(ReadSends().gaits.empty()) << "released away from the zones";

    // Called on the panel itself, because without a capture the manager would have no reason to
    // pass the release on; this tests the panel's own check.
    selector->OnLButtonUp(0, sector.x, sector.y);
    EXPECT_TRUE(ReadSends().gaits.empty()) << "a release without the press";

    ui.OnLButtonDown(1, sector.x, sector.y);
    ui.OnLButtonUp(0, sector.x, sector.y);
    // Zone 2 stands for gait 1.
    EXPECT_EQ(ReadSends().gaits, (std::vector<std::pair<int32_t, int32_t>>{{ann->GetKey(), 1}}));

    // A press that input reset forgot acts on nothing.
    ui.OnLButtonDown(1, sector.x, sector.y);
    // The reset takes the capture away while the button is down, so the release that follows
    // counts as one without a press, even over a valid sector.
    ui.ResetInputState();
    EXPECT_EQ(ui.GetCaptureListener(), nullptr);
    selector->OnLButtonUp(0, sector.x, sector.y);
    EXPECT_TRUE(ReadSends().gaits.empty());
}

// The toggle sends 0 to all only when all are in mode 1, else 1 to all.
TEST_F(BattleStatusPanelsTest, TheAIToggleTurnsAllOffOnlyWhenAllAreOn) {
    struct SCase {
        // When both is false only ann is selected, and bob's mode must not count: 1/0 with ann
        // alone sends 0, while 1/0 with both selected sends 1 to each.
        int32_t annMode, bobMode;
        bool both;
        int32_t sent;
    };
    for (const SCase& c : {SCase{1, 1, true, 0}, SCase{1, 0, true, 1}, SCase{0, 0, true, 1},
                           SCase{1, 0, false, 0}, SCase{0, 1, false, 1}}) {
        ann->SetAIMode(c.annMode);
        bob->SetAIMode(c.bobMode);
        if (c.both)
            Select({ann, bob});
        else
            Select({ann});
        Click(selector, ModeZonePoint(0));
        std::vector<std::pair<int32_t, int32_t>> expected{{ann->GetKey(), c.sent}};
        if (c.both) expected.emplace_back(bob->GetKey(), c.sent);
        const std::string which = std::to_string(c.annMode) + "/" + std::to_string(c.bobMode);
        EXPECT_EQ(ReadSends().modes, expected) << which;
        // The unit, the shown mode and the picture all change with the click, without waiting for
        // an answer from the server.
        EXPECT_EQ(ann->GetAIMode(), c.sent) << which;
        EXPECT_EQ(selector->GetShownAIMode(), c.sent) << which;
        EXPECT_EQ(selector->GetCentrePicture(),
                  c.sent == 1 ? CModeSelectorPanel::kAIModeOnPicture : CModeSelectorPanel::kAIModeOffPicture)
            << which;
    }
    Select({});
    selector->ToggleAIMode();
    EXPECT_TRUE(ReadSends().modes.empty());
    EXPECT_EQ(selector->GetShownAIMode(), 1) << "nobody selected counts as not all on";
}

TEST_F(BattleStatusPanelsTest, SpeedSectorsSetTheTickLengthAndResumeFirstWhenPaused) {
    // Layout takes a speed, 0 normal or 1 fast, and applies it at once: the tick length changes
    // and the speed is stored in the manager's panelValue[2].
    clock->Layout(1);
    EXPECT_EQ(GetTickLength(), kFastTickLength);
    EXPECT_EQ(ui.panelValue[2], 1);
    // Zone 1 is speed 0 and zone 2 speed 1, so the speed is the zone less one.
    Click(clock, ClockZonePoint(1));
    EXPECT_EQ(GetTickLength(), 55u);
    EXPECT_EQ(clock->GetSpeed(), 0);
    EXPECT_EQ(ui.panelValue[2], 0);
    EXPECT_TRUE(ReadSends().pauses.empty()) << "running: no pause request";
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\battle\\clock.wav"});

    // Sets the client world's own flag, which the clock consults to decide whether a resume
    // request has to go with the speed.
    Client().SetPaused(true);
    Click(clock, ClockZonePoint(2));
    EXPECT_EQ(GetTickLength(), 27u);
    EXPECT_EQ(clock->GetSpeed(), 1);
    EXPECT_EQ(ReadSends().pauses, std::vector<int32_t>{0}) << "paused: the server is asked to resume";

    // The pause sector toggles by the client world's state.
    Click(clock, ClockZonePoint(0));
    EXPECT_EQ(ReadSends().pauses, std::vector<int32_t>{0});
    Client().SetPaused(false);
    Click(clock, ClockZonePoint(0));
    EXPECT_EQ(ReadSends().pauses, std::vector<int32_t>{1});

    // The speed keys set speed and tick length without a sound.
    TakeSounds();
    clock->SetSpeed(0);
    EXPECT_EQ(GetTickLength(), 55u);
    clock->SetSpeed(1);
    EXPECT_EQ(GetTickLength(), 27u);
    EXPECT_TRUE(TakeSounds().empty());
}

TEST_F(BattleStatusPanelsTest, TheTickLengthReturnsToNormalWhenTheScreenGoes) {
    clock->SetSpeed(1);
    ASSERT_EQ(GetTickLength(), 27u);
    // The tick length is shared by the whole process and must not stay fast without a battle
    // screen. The panel pointers are not used after this.
    ui.CloseAllScreens();
    EXPECT_EQ(GetTickLength(), 55u);
}

TEST_F(BattleStatusPanelsTest, InANetworkGameTheSpeedSectorsDoNothingButPauseWorks) {
    SetGameClientLink(new CGameClientLink());
    ASSERT_TRUE(GetGameFlow().IsNetworkGame());
    // Layout has to follow the change of the link, because it is what gives the speed zones their
    // tooltips or takes them away; hence the second call once the link is gone.
    clock->Layout(0);
    EXPECT_NE(clock->GetZone(0)->GetTooltip(), nullptr);
    EXPECT_EQ(clock->GetZone(1)->GetTooltip(), nullptr);
    EXPECT_EQ(clock->GetZone(2)->GetTooltip(), nullptr);
    EXPECT_NE(clock->GetZone(3)->GetTooltip(), nullptr);
    TakeSounds();
    for (int32_t zone : {1, 2}) {
        // Zone 1 is tried while running and zone 2 while paused, so the second also shows that no
        // resume request slips out when the speed is refused.
        Client().SetPaused(zone == 2);
        const SStatusPoint p = ClockZonePoint(zone);
        clock->OnLButtonDown(1, p.x, p.y);
        clock->OnLButtonUp(0, p.x, p.y);
        EXPECT_TRUE(clock->IsHandled()) << "the click is taken";
        EXPECT_EQ(GetTickLength(), 55u) << zone;
        EXPECT_EQ(clock->GetSpeed(), 0) << zone;
    }
    EXPECT_TRUE(ReadSends().pauses.empty());
    EXPECT_TRUE(TakeSounds().empty());
    Client().SetPaused(false);
    Click(clock, ClockZonePoint(0));
    EXPECT_EQ(ReadSends().pauses, std::vector<int32_t>{1});

    SetGameClientLink(nullptr);
    clock->Layout(0);
    EXPECT_NE(clock->GetZone(1)->GetTooltip(), nullptr);
    EXPECT_NE(clock->GetZone(2)->GetTooltip(), nullptr);
}

TEST_F(BattleStatusPanelsTest, TheClockPulsesWhilePausedAndTurnsItsCogsByTheSpeed) {
    clock->Layout(0);
    Client().SetPaused(true);
    // The phase moves by one per second. At 0.25 and at 0.75 the dial is at the middle of its
    // swing, 0.7, while the pointer is hidden in the first half and shown in the second; another
    // 0.5 makes 1.25, which wraps to 0.25.
    clock->Advance(0.25f);
    EXPECT_FLOAT_EQ(clock->GetPointerAngle(), CClockPanel::kPausedPointerAngle);
    EXPECT_FALSE(clock->IsPointerShown()) << "first half of the pulse";
    EXPECT_NEAR(clock->GetDialLevel(), 0.7f, 1e-5);
    clock->Advance(0.5f);
    EXPECT_TRUE(clock->IsPointerShown());
    EXPECT_NEAR(clock->GetDialLevel(), 0.7f, 1e-5);
    EXPECT_EQ(clock->GetGearAngle(), 0.0f) << "the cogs stand while paused";
    clock->Advance(0.5f);
    EXPECT_NEAR(clock->GetPulsePhase(), 0.25f, 1e-5) << "the phase wraps";

    Client().SetPaused(false);
    clock->Advance(0.2f);
    // The cogs turn by half the elapsed time at normal speed: 0.2 s gives 0.1. At fast speed the
    // full time counts, so the next 0.2 s makes 0.3.
    EXPECT_NEAR(clock->GetGearAngle(), 0.1f, 1e-5) << "half speed at normal speed";
    EXPECT_FLOAT_EQ(clock->GetPointerAngle(), CClockPanel::kNormalPointerAngle);
    EXPECT_EQ(clock->GetDialLevel(), 1.0f);
    clock->SetSpeed(1);
    clock->Advance(0.2f);
    EXPECT_NEAR(clock->GetGearAngle(), 0.3f, 1e-5);
    EXPECT_FLOAT_EQ(clock->GetPointerAngle(), CClockPanel::kFastPointerAngle);
    clock->Advance(0.4f);
    // 0.3 + 0.4 = 0.7 is past pi/6, about 0.524, so that much is taken off and about 0.176
    // remains.
    EXPECT_NEAR(clock->GetGearAngle(), 0.7f - kStatusTestPi / 6, 1e-5) << "kept below a twelfth turn";

    EXPECT_EQ(clock->GetCentreLevel(), 1.0f);
    clock->SetObjectivesBlink(true);
    // The phase is read instead of assumed, as the steps above may have moved it. Whether it wraps
    // during the next step does not matter, because the cosine repeats with every whole phase.
    const float phase = clock->GetPulsePhase();
    clock->Advance(0.3f);
    EXPECT_NEAR(clock->GetCentreLevel(), 0.7f + 0.3f * std::cos(2 * kStatusTestPi * (phase + 0.3f)), 1e-4);

    // A frame after a long stall (an hour and more) wraps both at once.
    clock->Advance(4000000.5f);
    EXPECT_GE(clock->GetPulsePhase(), 0.0f);
    EXPECT_LT(clock->GetPulsePhase(), 1.0f);
    EXPECT_LE(clock->GetGearAngle(), kStatusTestPi / 6);
}

TEST_F(BattleStatusPanelsTest, TheCentreOpensTheObjectivesAndStopsTheBlink) {
    clock->SetObjectivesBlink(true);
    Click(clock, ClockZonePoint(3));
    EXPECT_FALSE(clock->IsObjectivesBlinking());
    EXPECT_NE(dynamic_cast<CObjectivesScreen*>(ui.GetTopScreen()), nullptr);
    // The battle screen stays open beneath the objectives.
    EXPECT_EQ(ui.GetScreenCount(), 2u);
}

TEST_F(BattleStatusPanelsTest, TheSlideEasesInAndOutOverAThirdOfASecond) {
    struct SCase {
        float progress, eased;
    };
    // The curve is 2p² up to the middle and 1 - 2(1 - p)² after it: 0.25 gives 0.125 and 0.75
    // gives 0.875.
    for (const SCase& c :
         {SCase{0, 0}, SCase{0.25f, 0.125f}, SCase{0.5f, 0.5f}, SCase{0.75f, 0.875f}, SCase{1, 1}})
        EXPECT_FLOAT_EQ(CPanelSlide::Ease(c.progress), c.eased) << c.progress;

    strip->Layout(0, false);
    strip->Advance(0.01f);
    EXPECT_FALSE(strip->IsSliding());
    EXPECT_EQ(strip->GetSlideOffset(), 0);
    // The arrow is hit at this point whether the strip is out or retracted, so the same click
    // serves for every flip below.
    const SStatusPoint arrow{400, 10};
    Click(strip, arrow);
    EXPECT_EQ(TakeSounds(), std::vector<std::string>{"buttons\\battle\\sling.wav"});
    EXPECT_TRUE(strip->IsRetracted());
    strip->Advance(0.0f);
    EXPECT_TRUE(strip->IsSliding()) << "a frame of no time does not stall the slide at its start";
    // A quarter of the 0.3 s: 0.125 of 95 pixels is 11.875, cut to 11. After 0.225 s the progress
    // is 0.75, and 0.875 * 95 = 83.125 gives 83. The step after that overshoots and stops at 95.
    strip->Advance(0.075f);
    EXPECT_EQ(strip->GetSlideOffset(), 11);
    strip->Advance(0.15f);
    EXPECT_EQ(strip->GetSlideOffset(), 83);
    strip->Advance(0.3f);
    EXPECT_EQ(strip->GetSlideOffset(), 95);
    EXPECT_FALSE(strip->IsSliding());
    EXPECT_TRUE(ui.panelOpen[1]);
    // Out of view: the message area went up with it, the tabs' zones too, the arrow stays.
    EXPECT_EQ(battle->GetMessageArea()->GetRect().top, 25 - 95);
    EXPECT_EQ(strip->ZoneAt(200, 10), -1) << "the tab zone moved up with the strip";
    // With the strip up, zone 3 answers at the top edge, where (200, 10) no longer hits anything.
    EXPECT_EQ(strip->ZoneAt(200, 2), 3);
    EXPECT_EQ(strip->ZoneAt(400, 10), 0);

    // Flipped half-way back, it continues from where it stands.
    Click(strip, arrow);
    // Half the way back is 47.5, cut to 47. The next flip starts from progress 0.5, not from an
    // end, so 0.075 s brings it to 0.75 and again to 83.
    strip->Advance(0.15f);
    EXPECT_EQ(strip->GetSlideOffset(), 47);
    Click(strip, arrow);
    strip->Advance(0.075f);
    EXPECT_EQ(strip->GetSlideOffset(), 83);
    Click(strip, arrow);
    strip->Advance(1.0f);
    EXPECT_EQ(strip->GetSlideOffset(), 0);
    EXPECT_FALSE(ui.panelOpen[1]);
    EXPECT_EQ(battle->GetMessageArea()->GetRect().top, 25);
    EXPECT_EQ(strip->ZoneAt(200, 10), 1);
}

// Page keys: retracted comes out on the page; out on the other page only switches; out
// on the same page retracts.
TEST_F(BattleStatusPanelsTest, APageKeyOnTheShownPageRetractsTheStrip) {
    struct SCase {
        int32_t page;
        bool retracted;
        int32_t key;
        int32_t pageAfter;
        // The sound flag also says whether a slide starts, since the two go together: switching
        // pages on a strip that is out does neither.
        bool retractedAfter, sound;
    };
    for (const SCase& c : {SCase{0, true, 1, 1, false, true}, SCase{1, true, 1, 1, false, true},
                           SCase{0, false, 1, 1, false, false}, SCase{1, false, 0, 0, false, false},
                           SCase{0, false, 0, 0, true, true}, SCase{1, false, 1, 1, true, true}}) {
        strip->Layout(c.page, c.retracted);
        strip->Advance(0.01f);
        // Clears the voices, so the count below belongs to the key alone.
        TakeSounds();
        strip->PageKey(c.key);
        const std::string which =
            std::to_string(c.page) + (c.retracted ? " in, key " : " out, key ") + std::to_string(c.key);
        EXPECT_EQ(strip->GetPage(), c.pageAfter) << which;
        EXPECT_EQ(strip->IsRetracted(), c.retractedAfter) << which;
        EXPECT_EQ(strip->IsSliding(), c.sound) << which;
        EXPECT_EQ(TakeSounds().size(), c.sound ? 1u : 0u) << which;
        // Longer than a whole slide, so the strip is at rest when the stored state is compared.
        strip->Advance(1.0f);
        EXPECT_EQ(ui.panelValue[1], c.pageAfter) << which;
        // panelOpen[1] is true for a strip that is retracted, not for one that is out.
        EXPECT_EQ(ui.panelOpen[1], c.retractedAfter) << which;
    }
}

TEST_F(BattleStatusPanelsTest, LinesAddedOnTheStockPageShowWhenTheMessagePageReturns) {
    strip->ClearMessages();
    strip->AddMessage("first line\n");
    EXPECT_EQ(AreaWords(), "first line ");
    strip->ShowPage(1);
    // While the stock page is up, a new line goes into the stored text but not into the area,
    // which is filled from that text when page 0 returns.
    strip->AddMessage("second line\n");
    EXPECT_EQ(strip->GetMessageText(), "first line\nsecond line\n");
    EXPECT_EQ(AreaWords().find("second"), std::string::npos);
    strip->ShowPage(0);
    EXPECT_EQ(AreaWords(), "first line second line ");
    ScrollText* area = battle->GetMessageArea();
    EXPECT_EQ(area->GetPosition(), area->GetRange()) << "the message page shows its end";

    strip->ShowPage(1);
    strip->ClearMessages();
    EXPECT_EQ(strip->GetMessageText(), "");
    strip->ShowPage(0);
    EXPECT_EQ(AreaWords(), "");
    // Replaces the whole text, and with the message page up the area follows at once.
    strip->SetMessageText("restored text\n");
    EXPECT_EQ(AreaWords(), "restored text ");
}

TEST_F(BattleStatusPanelsTest, ItemAndMoneyLinesComeFromTheTextStore) {
    // The database must be filled first, because the item is created by its name in it.
    FillSampleItems(GetItemDatabase());
    CItem* sword = Party().GetItemManager()->CreateItemByName("sword.iron");
    ASSERT_NE(sword, nullptr);
    CObjectRef hold(sword);
    std::string name;
    // The expected name comes from the same formatter the strip's text store offers, so the test
    // does not depend on how an item name is put together.
    Texts().FormatItemName(*sword, name);
    strip->ClearMessages();
    strip->AddItemLine(*sword, false);
    strip->AddItemLine(*sword, true);
    // A sum of 0 adds no line, so the four calls leave three lines.
    strip->AddMoneyLine(0);
    strip->AddMoneyLine(25);
    EXPECT_EQ(strip->GetMessageText(),
              "Picked up: " + name + "\nCrippled: " + name + "\nPicked up: 25 gold\n");
}

TEST_F(BattleStatusPanelsTest, TheStockMergesEqualItemsAndLeavesThePartyAsItWas) {
    FillSampleItems(GetItemDatabase());
    TakeThePartyOutOfTheZone();
    CParty& party = Party();
    CItemManager* items = party.GetItemManager();
    CObjectRef sword(items->CreateItemByName("sword.iron"));
    CObjectRef helmet(items->CreateItemByName("helmet.iron"));
    ASSERT_TRUE(sword.Get() && helmet.Get());
    auto* swordItem = static_cast<CItem*>(sword.Get());
    CItem* first = party.AddItem(swordItem, true, false);
    party.AddItem(static_cast<CItem*>(helmet.Get()), true, false);
    // AddItem stored a copy, so the same object can be changed and added again. The party now
    // holds three separate entries: one sword, a helmet and two swords.
    swordItem->count = 2;
    CItem* second = party.AddItem(swordItem, true, false);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(party.GetItemCount(), 3u);
    party.money = 30;

    strip->RebuildStock();
    // 1 + 2 swords; this copy only serves to format the expected line.
    swordItem->count = 3;
    std::string swords;
    std::string helmets;
    Texts().FormatItemName(*swordItem, swords);
    Texts().FormatItemName(*static_cast<CItem*>(helmet.Get()), helmets);
    EXPECT_NE(swords.find("x3"), std::string::npos) << swords;
    // The money comes first, and the merged swords stand where the first sword was, ahead of the
    // helmet.
    EXPECT_EQ(strip->GetStockText(), "30 gold\n" + swords + "\n" + helmets + "\n");
    EXPECT_EQ(first->count, 1) << "the party's items are not merged";
    EXPECT_EQ(second->count, 2);

    // Without money there is no gold line either, so an empty party gives an empty text.
    party.money = 0;
    party.ClearItems();
    strip->ShowPage(1);
    strip->RebuildStock();
    EXPECT_EQ(strip->GetStockText(), "");
    EXPECT_EQ(AreaWords(), "") << "the stock page shows the new stock";
}

// In the zone the party's items are in the player's hands: the stock lists those (the ring
// and the helmet picked up, the goods given), once each even when the party's last record
// carries copies of them, and beside them the quest items the party left out of the zone;
// not a record's copy of an item that is no longer in hand.
TEST_F(BattleStatusPanelsTest, InTheZoneTheStockListsTheItemsInThePlayersHands) {
    FillSampleItems(GetItemDatabase());
    CPlayer* player = Client().GetLocalPlayer();
    CParty& party = Party();
    CItemManager* items = party.GetItemManager();
    // Returns a reference, so it checks with EXPECT and guards the count itself; the ASSERT after
    // the calls stops the test if an item is missing.
    const auto make = [&](const char* name, int32_t count) {
        CObjectRef item(items->CreateItemByName(name));
        EXPECT_NE(item.Get(), nullptr) << name;
        if (item.Get()) static_cast<CItem*>(item.Get())->count = count;
        return item;
    };
    const CObjectRef ring = make("gold ring", 1), helmet = make("helmet.iron", 1),
                     goods = make("gold ring", 2);
    const CObjectRef amulet = make("amulet", 1), sword = make("sword.iron", 1);
    ASSERT_TRUE(ring.Get() && helmet.Get() && goods.Get() && amulet.Get() && sword.Get());
    const auto item = [](const CObjectRef& ref) { return static_cast<CItem*>(ref.Get()); };
    // The record as last sent: a copy of the ring in hand, a sword used up since, and the
    // amulet the party left out of the zone.
    TakeThePartyOutOfTheZone();
    for (const CObjectRef* recorded : {&ring, &sword, &amulet}) party.AddItem(item(*recorded), true, false);
    party.money = 400;

    struct SCase {
        const char* what;
        bool heroesInZone;
        // Points at the references above, in the order the lines must appear.
        std::vector<const CObjectRef*> listed;
    };
    // The order of the rows matters: the second registers ann and fills the hands, and nothing
    // undoes that within the loop.
    const SCase cases[] = {
        {"out of the zone: the party's record", false, {&ring, &sword, &amulet}},
        {"in the zone: the hands and the amulet", true, {&ring, &helmet, &amulet}},
    };
    for (const SCase& c : cases) {
        if (c.heroesInZone) {
            player->RegisterUnit(ann);
            // The sword is left out on purpose: it is in the record but not in hand, so the second
            // row must not list it. The goods merge with the ring, as both are gold rings.
            CBaseObject* const inHand[] = {ring.Get(), helmet.Get(), goods.Get()};
            player->AddItems(inHand, 0);
        }
        strip->RebuildStock();
        std::string expected = "400 gold\n";
        for (const CObjectRef* listed : c.listed) {
            // A clone is formatted, because the count is changed for the merged line and the ring
            // in hand must stay at one.
            CObjectRef copy(Client().CloneItem(*item(*listed)));
            ASSERT_NE(copy.Get(), nullptr);
            // The two rings in hand (one and two) are one line of three.
            item(copy)->count = listed == &ring && c.heroesInZone ? 3 : item(*listed)->count;
            std::string name;
            Texts().FormatItemName(*item(copy), name);
            expected += name + "\n";
        }
        EXPECT_EQ(strip->GetStockText(), expected) << c.what;
    }
    TakeThePartyOutOfTheZone();
    party.ClearItems();
}

// Through the game's own frames the panels update by the renderer's frame time, draw,
// and leave their state with the interface manager.
TEST_F(BattleStatusPanelsTest, TheGamesFramesDriveThePanels) {
    Select({ann});
    ann->SetRequestedGait(3);
    clock->SetSpeed(1);
    // The key of the page already shown retracts the strip, which starts the slide.
    strip->PageKey(strip->GetPage());
    ASSERT_TRUE(strip->IsSliding());
    // Three frames of 55 ms make 0.165 s, still inside the slide; the five that follow bring it to
    // 0.44 s, past its end.
    for (int frame = 0; frame < 3; ++frame) harness.Frame(55);
    EXPECT_TRUE(strip->IsSliding()) << "a slide takes 0.3 s";
    EXPECT_GT(strip->GetSlideOffset(), 0);
    for (int frame = 0; frame < 5; ++frame) harness.Frame(55);
    EXPECT_FALSE(strip->IsSliding());
    EXPECT_EQ(strip->GetSlideOffset(), CNoticePanel::kMaxOffset);
    EXPECT_TRUE(ui.panelOpen[1]);
    EXPECT_EQ(ui.panelValue[2], 1);
    // The test never calls the selector's Update; the frames do.
    EXPECT_EQ(selector->GetShownGait(), 3);
    EXPECT_GT(clock->GetGearAngle(), 0.0f);
}

} // namespace
