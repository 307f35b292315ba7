// The game flow's services for screens, console and scripts, and the lightning strike.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "GameFlowFixture.h"
#include "core/IsaacRandom.h"
#include "core/RefCounting.h"
#include "core/VariableTable.h"
#include "game/HeroRecord.h"
#include "net/Player.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "support/TempDir.h"

namespace {

class GameFlowServicesTest : public CGameFlowFixture {};

// The tick counter is moved 100 ticks ahead of the player's clock, and the test then watches which
// calls add that gap to gtime.
TEST_F(GameFlowServicesTest, GameTimeNeverRunsBackAndZeroBringsTheClocksUpToDate) {
    StartNewGame();
    CPlayer* player = server.FindPlayer(0);
    ASSERT_NE(player, nullptr);
    ASSERT_GT(server.GetHoursPerTick(), 0.0f);
    // Zero hours settles the clock first, so that start holds no ticks still waiting to be
    // counted.
    flow.AdvanceGameTime(0);
    const float start = player->GetVariables().Get("gtime");
    server.SetTickCounter(server.GetTickCounter() + 100);

    // A negative or NaN amount is refused as a whole: even the 100 waiting ticks stay uncounted,
    // and gtime keeps its exact value.
    for (float hours : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        flow.AdvanceGameTime(hours);
        EXPECT_EQ(player->GetVariables().Get("gtime"), start) << hours;
    }
    flow.AdvanceGameTime(0);
    EXPECT_NEAR(player->GetVariables().Get("gtime"), start + 100 * server.GetHoursPerTick(), 1e-3);
    EXPECT_EQ(player->GetLastClockTick(), server.GetTickCounter());
    // The ticks were counted by the call before, which moved the last clock tick up to the
    // counter. This call therefore adds its 2 hours and nothing more.
    flow.AdvanceGameTime(2);
    EXPECT_NEAR(player->GetVariables().Get("gtime"), start + 100 * server.GetHoursPerTick() + 2, 1e-3);
}

TEST_F(GameFlowServicesTest, VariableQueriesAreEmptyBeforeAnyZoneAndReadPlayerZeroInOne) {
    CVariableTable out;
    // The stale entry shows that a query empties the table it is given, even when there is no zone
    // to read from.
    out.Set("left over", 1.0f);
    flow.QueryVariables("", out);
    EXPECT_EQ(out.GetCount(), 0u);
    EXPECT_EQ(flow.GetGameVariable("gtime"), 0.0f);

    StartNewGame();
    // The text is matched as the beginning of a name, so "gt" finds gtime and nothing else.
    flow.QueryVariables("gt", out);
    EXPECT_EQ(out.GetCount(), 1u);
    EXPECT_GT(out.Get("gtime"), 0.0f);
    flow.SetConstructionStep(4);
    EXPECT_EQ(flow.GetGameVariable("constr.current"), 4.0f);
    flow.QueryVariables("nothing.", out);
    EXPECT_EQ(out.GetCount(), 0u);
}

TEST_F(GameFlowServicesTest, AStreamWithoutANameIsTheDefaultSetting) {
    GetSettings().defaultStreamingSound = "calm";
    EXPECT_EQ(CGameFlow::GetStreamingSoundName(nullptr), "calm");
    EXPECT_EQ(CGameFlow::GetStreamingSoundName("battle"), "battle");
    // The setting's default names no track: no file "none" is looked for.
    GetSettings().defaultStreamingSound = "none";
    EXPECT_EQ(CGameFlow::GetStreamingSoundName(nullptr), "");
    // The word is compared without regard to case, and a name given by the caller is treated like
    // the setting's own.
    EXPECT_EQ(CGameFlow::GetStreamingSoundName("None"), "");
}

TEST_F(GameFlowServicesTest, SettingAUnitsCurrentHeightDoesNothing) {
    StartNewGame();
    CPlayer* player = server.FindPlayer(0);
    ASSERT_NE(player, nullptr);
    ASSERT_GT(player->GetParty().GetHeroCount(), 0u);
    const int32_t key = player->GetParty().GetHero(0).key;
    CUnit* unit = server.GetUnit(key);
    ASSERT_NE(unit, nullptr);
    const CVector at = unit->GetPosition();
    // The mark is cleared by hand, so that finding it set later can only come from a height call.
    unit->SetFlags(unit->GetFlags() & ~CMapObject::kFlagChanged);

    flow.SetUnitHeight(key, at.z);
    EXPECT_EQ(unit->GetFlags() & CMapObject::kFlagChanged, 0u);
    // A real change moves z alone, here by 2, and marks the unit as changed; x must stay where it
    // was.
    flow.SetUnitHeight(key, at.z + 2);
    EXPECT_EQ(unit->GetPosition().x, at.x);
    EXPECT_EQ(unit->GetPosition().z, at.z + 2);
    EXPECT_NE(unit->GetFlags() & CMapObject::kFlagChanged, 0u);
    flow.SetUnitHeight(-5, 1); // no such unit
}

TEST_F(GameFlowServicesTest, ACameraPathPlaysFromTheClientClockAndStops) {
    CCamera camera;
    client.SetCamera(&camera);
    EXPECT_EQ(flow.PlayCameraPath({}), 0) << "a path without keys";
    EXPECT_FALSE(flow.IsCameraPlaying());

    // A path is its records laid end to end with no header, so two keys take exactly twice the
    // record size.
    std::array<uint8_t, 2 * CCameraPathRecord::kSize> bytes{};
    CCameraPathRecord first;
    first.time = 3;
    first.position = {1, 2, 3};
    CCameraPathRecord second = first;
    second.time = 9;
    WriteCameraPathRecord(first, std::span(bytes).first<CCameraPathRecord::kSize>());
    WriteCameraPathRecord(second, std::span(bytes).last<CCameraPathRecord::kSize>());
    // A client clock away from zero makes the offset below depend on both the clock and the first
    // key's time.
    client.SetTickCounter(40);
    EXPECT_EQ(flow.PlayCameraPath(bytes), 1);
    EXPECT_TRUE(flow.IsCameraPlaying());
    // Playback is shifted so that the first key falls on the present moment: its time of 3 is
    // taken from the client time, and the path does not wait 3 units to begin.
    EXPECT_FLOAT_EQ(camera.GetPlaybackOffset(), flow.GetClientTime() - 3);
    flow.StopCameraPath();
    EXPECT_FALSE(flow.IsCameraPlaying());

    EXPECT_TRUE(flow.LoadCameraPath(bytes));
    // Loading already puts the eye on the first key's position, before playback is asked for.
    EXPECT_EQ(camera.GetEye(), (CVector{1, 2, 3}));
    EXPECT_FALSE(flow.IsCameraPlaying()) << "loading alone does not play";
    // The camera is a local of this test, so the client has to let go of it before it is
    // destroyed.
    client.SetCamera(nullptr);
}

// Recording a camera path marks the client world while it runs; stopping clears the mark.
TEST_F(GameFlowServicesTest, StoppingACameraRecordingClearsTheWorldsRecordingMark) {
    CTempDir folder;
    std::filesystem::create_directory(folder.Path() / "camera");
    const std::filesystem::path previous = std::filesystem::current_path();
    // The recording is given a bare file name, so the working directory is moved to a temporary
    // folder that has a "camera" sub-folder. The directory belongs to the whole process and is put
    // back at the end.
    std::filesystem::current_path(folder.Path());
    CCamera camera;
    client.SetCamera(&camera);
    EXPECT_TRUE(flow.StartCameraRecording("tour.cam"));
    EXPECT_NE(client.GetFlags() & CWorldClient::kFlagRecordingPath, 0u);
    flow.StopCameraRecording();
    EXPECT_FALSE(camera.IsRecordingPath());
    EXPECT_EQ(client.GetFlags() & CWorldClient::kFlagRecordingPath, 0u);
    client.SetCamera(nullptr);
    std::filesystem::current_path(previous);
}

// Gives a square exit with sides of twice half, centred on the point; z plays no part. Around (10,
// 10) with half 1 it spans 9 to 11 on both axes.
CZoneExit ExitAround(const CVector& at, float half, const char* target) {
    CZoneExit exit;
    exit.x1 = at.x - half, exit.y1 = at.y - half, exit.x2 = at.x + half, exit.y2 = at.y + half;
    exit.target = target;
    return exit;
}

TEST_F(GameFlowServicesTest, HeroesAtAnExitNeedOneStandingAndEveryStandingOneInside) {
    // A new game's start with a party of two.
    EditCampaignParty([](CParty& party) { party.AddHero("Second", "Human Hero", ""); });
    flow.EnterZone(CampaignParty().zoneName, CGameFlow::kEntryByRecord);
    Tick();
    CParty* party = flow.GetPlayerParty();
    ASSERT_NE(party, nullptr);
    ASSERT_EQ(party->GetHeroCount(), 2u);
    const std::vector<const CHeroRecord*> heroes{&party->GetHero(0), &party->GetHero(1)};
    const std::vector<int32_t> keys{heroes[0]->key, heroes[1]->key};
    CUnit* first = client.GetUnit(keys[0]);
    CUnit* second = client.GetUnit(keys[1]);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const CVector at = first->GetPosition();
    const CVector apart = second->GetPosition();
    // The heroes must stand more than 0.1 apart on one axis. The small exit used later reaches
    // 0.05 from the first hero, so it cannot hold the second as well.
    ASSERT_GT(std::max(std::abs(apart.x - at.x), std::abs(apart.y - at.y)), 0.1f);
    const CHeroRecord stranger; // key -1: no unit, not counted

    // Exit 0 holds both heroes, exit 1 covers the same ground but leads nowhere, exit 2
    // lies far away.
    client.SetExits({ExitAround(at, 1000, "elsewhere"), ExitAround(at, 1000, "none"),
                     ExitAround({at.x + 5000, at.y, 0}, 1, "far")});
    // The 99 must be gone after the call: the list is replaced, not added to.
    std::vector<int32_t> inside{99};
    EXPECT_TRUE(flow.FindHeroesAtExits(heroes, 0, &inside));
    EXPECT_EQ(inside, keys);
    EXPECT_FALSE(flow.FindHeroesAtExits(heroes, 1)) << "the first exit that leads somewhere holds them";
    EXPECT_FALSE(flow.FindHeroesAtExits(heroes, 2, &inside));
    // The list is emptied on a failed search too, so no keys of an earlier exit remain in it.
    EXPECT_TRUE(inside.empty());
    EXPECT_FALSE(flow.FindHeroesAtExits({}, 0, &inside)) << "nobody standing";
    // A hero without a unit and a null entry are both skipped, which leaves nobody standing and so
    // no match.
    const std::vector<const CHeroRecord*> onlyStranger{&stranger, nullptr};
    EXPECT_FALSE(flow.FindHeroesAtExits(onlyStranger, 0));

    // An exit around the first hero alone.
    client.SetExits({ExitAround(at, 0.05f, "near")});
    EXPECT_FALSE(flow.FindHeroesAtExits(heroes, 0, &inside)) << "the second hero stands outside";
    // The list tells who is inside even when the answer is false, so a caller must not take a
    // filled list for success.
    EXPECT_EQ(inside, std::vector<int32_t>{keys[0]});
    second->SetDownFlag(true);
    EXPECT_TRUE(flow.FindHeroesAtExits(heroes, 0, &inside)) << "a hero who is down does not count";
    EXPECT_EQ(inside, std::vector<int32_t>{keys[0]});
    first->SetDownFlag(true);
    EXPECT_FALSE(flow.FindHeroesAtExits(heroes, 0, &inside)) << "nobody standing";
    first->SetDownFlag(false);
    second->SetDownFlag(false);
    client.SetExits({});
}

TEST_F(GameFlowServicesTest, TheServerMapIsLoadedOnlyWhenItsFilesDiffer) {
    EXPECT_TRUE(flow.EnsureServerMap("sample.mpr", "sample.mob"));
    EXPECT_EQ(server.GetMapFileName(), "sample.mpr");
    EXPECT_EQ(server.GetObjectFileName(), "sample.mob");
    // With no zone running, the files are loaded for the sake of the map and its static objects,
    // and the zone is unloaded again while the file names stay set.
    EXPECT_EQ(server.IsZoneLoaded(), 0) << "the zone's objects are let go of again";
    EXPECT_EQ(&flow.GetServerZoneTable(), &server.GetStaticObjectsMessage());

    StartNewGame();
    ASSERT_NE(server.IsZoneLoaded(), 0);
    const std::string map = server.GetMapFileName(), objects = server.GetObjectFileName();
    // The names match those of the running zone, so the call must return before loading. A reload
    // would end with the zone unloaded, as in the first half.
    EXPECT_TRUE(flow.EnsureServerMap(map, objects));
    EXPECT_NE(server.IsZoneLoaded(), 0) << "the running zone already has these files";
}

TEST(ReleaseIteratorRefTest, LowersTheCountWithoutHandingTheObjectBack) {
    CUnit unit;
    // The unit lives on the stack and holds one count of its own; the reference below adds the
    // second.
    unit.AddRef();
    {
        CObjectRef reference(&unit);
        ASSERT_EQ(unit.GetRefCount(), 2);
        ReleaseIteratorRef(reference);
        EXPECT_FALSE(reference);
        EXPECT_EQ(unit.GetRefCount(), 1);
        ReleaseIteratorRef(reference); // empty: nothing happens
        EXPECT_EQ(unit.GetRefCount(), 1);
        reference.Assign(&unit);
        // The count is forced down to 1 so that a single release takes it to 0, the point at which
        // an ordinary release could hand the object on.
        unit.SetRefCount(1);
        ReleaseIteratorRef(reference);
        EXPECT_EQ(unit.GetRefCount(), 0) << "a count reaching 0 is not released to a manager";
    }
    // The reference is empty when its scope ends, so its destructor must not lower the count a
    // second time.
    EXPECT_EQ(unit.GetRefCount(), 0);
}

std::string Expected(const char* text) {
    return text;
}

TEST(LightningStrikeTest, TheScriptTextsAreExactAndTheDrawsChooseThunderOrTheSound) {
    // The light belongs halfway between the two ends: x is (10 + 30) / 2 = 20, y is (20.5 + 40.25)
    // / 2 = 30.375 and z is 50.
    const CVector start{10, 20.5f, 100};
    const CVector end{30, 40.25f, 0};
    EXPECT_EQ(
        MakeLightningStrikeScript(start, end, 1, 5),
        Expected("WorldScript(CreatePointLight(1,20.000000,30.375000,50.000000,80,255,255,255 ) CreateFX( "
                 "10.000000,20.500000,100.000000,60,150,\"nature\\lightning\\3.wav\" ) "
                 "CreateLightning(1,10.000000,20.500000,100.000000,30.000000,40.250000,0.000000,-7)Sleep(1) "
                 "DeleteLightning(1) Sleep(1)CreateLightning(2,10.000000,20.500000,100.000000,30.000000,"
                 "40.250000,0.000000,-7)Sleep(1) DeleteLightning(2) DeletePointLight(1) )"));
    // A first draw divisible by 4 gives thunder alone, with neither light nor bolt. The second
    // draw then picks from four sounds: 5 % 4 + 1 = 2.
    for (uint32_t first : {4u, 8u}) {
        EXPECT_EQ(MakeLightningStrikeScript(start, end, first, 5),
                  Expected("WorldScript(CreateFX( 10.000000,20.500000,100.000000,60,150,"
                           "\"nature\\thunder\\2.wav\" ) )"))
            << first;
    }
    struct SCase {
        uint32_t first, second;
        const char* sound;
    };
    // Lightning has three sounds, so a second draw of 4 gives 4 % 3 + 1 = 2. The draws must stay
    // unsigned: 0xFFFFFFFF leaves 0 by 3 and 3 by 4, giving sounds 1 and 4, where a signed -1
    // would give a negative remainder.
    for (const SCase& c :
         {SCase{3, 0, "lightning\\1.wav"}, SCase{2, 4, "lightning\\2.wav"}, SCase{0, 3, "thunder\\4.wav"},
          SCase{12, 0xFFFFFFFFu, "thunder\\4.wav"}, SCase{0x80000001u, 0xFFFFFFFFu, "lightning\\1.wav"}})
        EXPECT_NE(MakeLightningStrikeScript(start, end, c.first, c.second).find(c.sound), std::string::npos)
            << c.first << " " << c.second;

    // The widest numbers still make a whole text.
    const float huge = -std::numeric_limits<float>::max();
    // The largest negative float prints as 47 characters with its six decimals, and fifteen such
    // coordinates go into the text. The ending is intact only if no buffer cut it short.
    const std::string wide = MakeLightningStrikeScript({huge, huge, huge}, {huge, huge, huge}, 1, 1);
    EXPECT_TRUE(wide.ends_with("DeletePointLight(1) )"));
}

TEST_F(GameFlowServicesTest, AStrikeDrawsTwoValuesAndRunsItsScriptInTheServer) {
    StartNewGame();
    // A copy of the global generator, moved on by two draws, predicts the value that must come
    // next after the strike.
    CIsaacRandom mirror = CIsaacRandom::Global();
    mirror.Next();
    mirror.Next();
    CreateLightningStrike({10, 10, 50}, {12, 12, 0});
    EXPECT_EQ(CIsaacRandom::Global().Next(), mirror.Next()) << "exactly two draws";
    EXPECT_EQ(server.GetWorldScript().GetLastError().Code, 0) << server.GetWorldScript().GetLastError().Text;
    // The lightning form of the script sleeps between its steps, so further ticks are needed to
    // carry it on.
    Tick(3);
}

} // namespace
