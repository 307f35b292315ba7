/*
 * Drives the music system tick by tick against a real sound manager on the null device and checks
 * which stream each tick or screen asks for. Themes and markers are first collected in memory;
 * Init writes them to disk, starts the sound manager and only then lets the music system read its
 * themes. From there control runs from Segment or a screen call to a stream request, which takes
 * effect when a worker pass fills the next buffer and the device plays on. The manual clock and
 * the combat state are shared by the fixture, so a test sets them before the Segment that should
 * see them.
 */
#include "audio/MusicSystem.h"
#include "app/PathSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "audio/SoundManager.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "support/FakeStreamCodec.h"
#include "support/RegWriter.h"
#include "support/TempDir.h"
#include "world/BaseWorld.h"

namespace {

// Themes from an in-test "music.reg" over a sound manager with the fake codec; the
// worker stays off unless a test lets it run, and the combat state is the test's.
class MusicSystemTest : public testing::Test {
protected:
    // The path set is global to the program, so the old resource path is kept and put back in
    // TearDown. Nothing is written to the two registry files yet, which leaves a test free to add
    // sections before it calls Init.
    void SetUp() override {
        savedResources = GetPathSet().resourcesPath;
        GetPathSet().resourcesPath = dir.Path().string() + "/";
        sound.Create();
        sound.SetStreamWorkerEnabled(false);
        sound.SetStreamCodec(std::make_unique<CFakeStreamCodec>());
        // "Common" holds only screen tracks and yields no theme. "camp" is named by a theme but
        // gets no file below, which gives the screen test a track that cannot open.
        themes.Section("Common").String("MainMenu", "menu").String("Credits", "credits");
        themes.Section("Rovire")
            .String("Briefing", "brief")
            .String("Constructor", "camp")
            .StringArray("CalmOpen", {"calm"})
            .StringArray("Combat", {"fight"});
        themes.Section("ROVIRE").String("Briefing", "brief");
        themes.Section("quiet").StringArray("CalmOpen", {"calm"});
        int16_t tag = 1;
        for (const char* track : {"calm", "fight", "named", "menu", "brief"})
            WriteFileBytes(dir / "stream" / (std::string(track) + ".mp3"),
                           CFakeStreamCodec::MakeTaggedFile(tag++, 20000));
        markers.Section("calm.mp3").IntArray("Markers1", {4000, 12000});
        music.SetCombatStateSource([this] { return combatState; });
    }
    // The player thread uses the device owned by the sound manager, so it must be joined before
    // Destroy. Joining is skipped when no player was started.
    void TearDown() override {
        StopPlayer();
        sound.Destroy();
        GetPathSet().resourcesPath = savedResources;
    }
    void Init() {
        themes.WriteTo(dir / "music.reg");
        markers.WriteTo(dir / "streamsn.reg");
        ASSERT_EQ(sound.Init(nullptr, 1, -1, 44100, 16), 1);
        sound.SetStreamSource((dir / "stream").string(), (dir / "streamsn.reg").string());
        ASSERT_EQ(music.Create(), 1);
    }
    // Hand-run: one worker pass and one buffer of output.
    void Play(int buffers) {
        // The pass comes first so that a free half is filled before the output moves on. The
        // buffer size is asked for in each round because it depends on the format of the current
        // stream.
        auto& device = dynamic_cast<platform::CNullSoundDevice&>(*sound.GetDevice());
        for (int i = 0; i < buffers; ++i) {
            sound.RunStreamPass();
            device.Advance(static_cast<size_t>(sound.GetStreamFramesPerBuffer()));
        }
    }
    // With the worker: a thread that keeps the null device playing, so that halves free up.
    void StartPlayer() {
        // Call this after Init, since the thread fetches the device as it starts. It advances in
        // steps of 441 frames, 10 ms at 44100 Hz, as fast as it is scheduled and without regard to
        // the manual clock.
        player = std::thread([this] {
            auto& device = dynamic_cast<platform::CNullSoundDevice&>(*sound.GetDevice());
            while (!stopPlayer) {
                device.Advance(441);
                std::this_thread::yield();
            }
        });
    }
    void StopPlayer() {
        stopPlayer = true;
        if (player.joinable()) player.join();
    }
    // A newly entered zone is held: Segment starts no music until ClearHold. Most tests want both
    // steps at once; the named track test calls them apart to see the hold itself.
    void EnterZone(const char* ostrel, bool dungeon) {
        music.SetZoneMode(ostrel, dungeon);
        music.ClearHold();
    }

    // Members are destroyed in reverse order, so the scoped clock goes before the clock it refers
    // to, and the sound and music objects go before both.
    platform::CManualClock clock{5000};
    platform::CScopedClock scoped{clock};
    CTempDir dir;
    std::string savedResources;
    CRegWriter themes;
    CRegWriter markers;
    CSoundManager sound;
    CMusicSystem music;
    int32_t combatState = 0;
    std::thread player;
    std::atomic<bool> stopPlayer{false};
};

} // namespace

TEST_F(MusicSystemTest, SectionsDifferingInCaseAreTwoThemesEachWithAnUndergroundTwin) {
    Init();
    const auto& list = music.GetThemes();
    // Three sections, "Rovire", "ROVIRE" and "quiet", give two themes each.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(music.GetMainMenuTrack(), "menu");
    EXPECT_EQ(music.GetCreditsTrack(), "credits");
    struct SExpected {
        const char* name;
        bool dungeon;
        std::vector<std::string> calm;
        std::vector<std::string> combat;
    };
    // The twin shares the combat tracks but not those of "CalmOpen", so with no other calm list in
    // the file its calm tracks are empty.
    const SExpected expected[] = {
        {"Rovire", false, {"calm"}, {"fight"}},
        {"Rovire", true, {}, {"fight"}},
        {"quiet", false, {"calm"}, {}},
        {"quiet", true, {}, {}},
    };
    EXPECT_EQ(std::ranges::count(list, std::string("ROVIRE"), &MusicTheme::name), 2);
    // Themes come in the file's section order, each open theme followed by its twin.
    for (size_t i = 0; i < list.size(); i += 2) EXPECT_EQ(list[i].name, list[i + 1].name);
    for (const SExpected& e : expected) {
        SCOPED_TRACE(std::string(e.name) + (e.dungeon ? " underground" : ""));
        auto found = std::ranges::find_if(
            list, [&](const MusicTheme& t) { return t.name == e.name && t.dungeon == e.dungeon; });
        ASSERT_NE(found, list.end());
        EXPECT_EQ(found->calmTracks, e.calm);
        EXPECT_EQ(found->combatTracks, e.combat);
    }
    // A third spelling finds the first of the two sections in file order.
    const size_t firstRovire = list[0].name == "quiet" ? 2 : 0;
    EnterZone("rOvIrE", false);
    EXPECT_EQ(music.GetTheme(), static_cast<int>(firstRovire));
    EnterZone("rovire", true);
    EXPECT_EQ(music.GetTheme(), static_cast<int>(firstRovire + 1));
    EXPECT_EQ(music.GetMode(), CMusicSystem::MusicZone);
    // Time 1 is long past on a clock at 5000, so calm music is due as soon as the hold is cleared.
    EXPECT_EQ(music.GetNextCalmTime(), 1u);
    music.Destroy();
    EXPECT_TRUE(music.GetThemes().empty());
    EXPECT_EQ(music.GetMainMenuTrack(), "none");
}

// Init is not used here because it would write "music.reg". The exit happens in a child process,
// and the text is matched there as a regular expression against its error output, hence the
// escaped parentheses.
TEST_F(MusicSystemTest, AMissingFileIsFatalWithItsText) {
    ASSERT_EQ(sound.Init(nullptr, 1, -1, 44100, 16), 1);
    EXPECT_EXIT(music.Create(), testing::ExitedWithCode(255),
                "CMusicSystem::Create\\(\\)\nUnable to open file \"music.reg\"");
}

// A zone whose ostrel has no theme is entered without music, with a warning naming it;
// the next zone with a theme has its music again.
TEST_F(MusicSystemTest, AnOstrelWithoutAThemeEntersTheZoneWithoutMusic) {
    Init();
    std::string warnings;
    platform::SetDebugSink([&warnings](std::string_view text) { warnings += text; });
    EnterZone("rovire", false);
    ASSERT_EQ(music.GetMode(), CMusicSystem::MusicZone);
    sound.PlayStream("calm.mp3", CSoundManager::kStreamSwitchNow);
    Play(2);
    ASSERT_EQ(sound.GetCurrentStreamName(), "calm.mp3");
    EnterZone("nowhere", true);
    platform::SetDebugSink(nullptr);
    EXPECT_NE(warnings.find("\"nowhere\""), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("music.reg"), std::string::npos) << warnings;
    EXPECT_EQ(music.GetMode(), CMusicSystem::MusicOff);
    // Combat is switched on to try that path without a theme too. Two buffers per tick give a stop
    // or a switch time to be carried out before the stream is checked.
    combatState = 2;
    for (int tick = 0; tick < 3; ++tick) {
        music.Segment();
        Play(2);
    }
    EXPECT_EQ(sound.GetCurrentStreamName(), "") << "neither calm nor combat music";
    EXPECT_NE(music.GetCurrentTrack(), "fight.mp3");
    combatState = 0;
    EnterZone("Rovire", false);
    EXPECT_EQ(music.GetMode(), CMusicSystem::MusicZone);
}

TEST_F(MusicSystemTest, CombatAsksForACombatTrackAtTheNextMarkerAndItsEndFadesOut) {
    Init();
    EnterZone("rovire", false);
    // Started directly on the sound manager, the calm track loops with no end switch waiting, so
    // the pending mode seen below comes from combat alone.
    sound.PlayStream("calm.mp3", CSoundManager::kStreamSwitchNow);
    Play(2);
    ASSERT_EQ(sound.GetCurrentStreamName(), "calm.mp3");
    combatState = 2;
    music.Segment();
    EXPECT_EQ(music.GetCurrentTrack(), "fight.mp3");
    EXPECT_EQ(sound.GetPendingStreamMode(), CSoundManager::kStreamSwitchAtMarker);
    // Two passes have prepared 17640 frames, so the earliest switch is one buffer of 8820 further,
    // at 26460. In a file of 20000 frames that is frame 6460 of the next round: marker 4000 is
    // already behind it and 12000 is the first one left.
    EXPECT_EQ(sound.GetStreamSwitchFrame(), 12000);
    Play(3);
    EXPECT_EQ(sound.GetCurrentStreamName(), "fight.mp3");
    music.Segment(); // still in combat: nothing new
    EXPECT_EQ(sound.GetStreamState(), CSoundManager::kStreamPlaying);

    combatState = 0;
    // Setting the clock first gives the pause a known start: the next calm track must fall due 2
    // to 3 minutes later, between 220000 and 280000.
    clock.Set(100000);
    music.Segment();
    EXPECT_EQ(sound.GetPendingStreamMode(), CSoundManager::kStreamSwitchAfterFade);
    EXPECT_EQ(sound.GetStreamFade().direction, 2);
    EXPECT_GE(music.GetNextCalmTime(), 100000u + 120000u);
    EXPECT_LE(music.GetNextCalmTime(), 100000u + 180000u);
}

// Calm music is due here as well, but combat goes first and does not fall back to it, so the
// stream stays idle.
TEST_F(MusicSystemTest, AThemeWithoutCombatTracksRequestsNothingInCombat) {
    Init();
    EnterZone("quiet", false);
    combatState = 2;
    music.Segment();
    EXPECT_EQ(sound.GetStreamState(), CSoundManager::kStreamIdle);
}

TEST_F(MusicSystemTest, ScreensRequestTheirTracksAtOnce) {
    Init();
    struct SCase {
        void (*enter)(CMusicSystem&);
        int mode;
        const char* file; // empty: no request
    };
    const SCase cases[] = {
        {[](CMusicSystem& m) { m.PlayMainMenu(); }, CMusicSystem::MusicMainMenu, "menu.mp3"},
        {[](CMusicSystem& m) { m.PlayBriefing("ROVIRE"); }, CMusicSystem::MusicBriefing, "brief.mp3"},
        {[](CMusicSystem& m) { m.PlayBriefing("elsewhere"); }, CMusicSystem::MusicBriefing, ""},
        {[](CMusicSystem& m) { m.PlayConstructor("rovire"); }, CMusicSystem::MusicConstructor,
         ""}, // no such file
        {[](CMusicSystem& m) { m.Stop(); }, CMusicSystem::MusicOff, ""},
    };
    // The cases run on one stream, each starting from what the last one left. The unknown briefing
    // therefore also shows that "brief.mp3" is stopped, not just that nothing new starts. Two
    // buffers suffice, as an immediate switch lands one buffer after the one about to be prepared.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.mode);
        c.enter(music);
        Play(2);
        EXPECT_EQ(music.GetMode(), c.mode);
        EXPECT_EQ(sound.GetCurrentStreamName(), c.file);
    }
}

// The worker runs for real here: the named and calm tracks are requested, waited for
// and then left to end on their own.
TEST_F(MusicSystemTest, ANamedTrackInCombatPlaysToItsEndAndTheFirstCalmTrackStartsWithTheHold) {
    sound.SetStreamWorkerEnabled(true);
    Init();
    StartPlayer();
    music.SetZoneMode("rovire", false);
    music.Segment();
    EXPECT_EQ(sound.GetStreamState(), CSoundManager::kStreamIdle) << "held";
    music.ClearHold();
    music.Segment();
    // The name is already current when Segment returns, so Segment waited for the start. It then
    // left a switch at the end pending, which makes the track play once instead of looping.
    EXPECT_EQ(sound.GetCurrentStreamName(), "calm.mp3");
    EXPECT_EQ(sound.GetPendingStreamMode(), CSoundManager::kStreamSwitchAtEnd);

    combatState = 2;
    music.PlayNamedTrack("named");
    EXPECT_TRUE(music.IsNamedPlaying());
    EXPECT_EQ(sound.GetCurrentStreamName(), "named.mp3");
    music.Segment();
    EXPECT_EQ(sound.GetCurrentStreamName(), "named.mp3") << "combat is ignored while it plays";
    EXPECT_EQ(sound.GetPendingStreamMode(), CSoundManager::kStreamSwitchAtEnd);
    // Its end leaves the stream idle; the next Segment sees combat and asks for a combat track.
    while (sound.GetStreamState() != CSoundManager::kStreamIdle) sound.WaitForStreamSwitch(100);
    music.Segment();
    EXPECT_FALSE(music.IsNamedPlaying());
    EXPECT_EQ(music.GetCurrentTrack(), "fight.mp3");
    // Unlike the calm and named tracks, a combat track is only requested by Segment, so the test
    // must wait for the worker before it reads the name.
    EXPECT_EQ(sound.WaitForStreamSwitch(), CSoundManager::kStreamPlaying);
    EXPECT_EQ(sound.GetCurrentStreamName(), "fight.mp3");
}
