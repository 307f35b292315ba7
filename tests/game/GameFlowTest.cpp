/*
 * Drives the game flow from a request to the zone, campaign and files it leaves behind. A request
 * waits in a single slot until the pending action is run; travelling then writes the zone left
 * into the working folder and notes it in the party's variables, with zs. marking a save and zt.
 * its time. Saving a game gathers the campaign, the running zone and the working saves into a slot
 * folder, and loading goes the other way. Most tests therefore need a new game started before they
 * travel or save. The map list, settings and interface are shared through global accessors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "GameFlowFixture.h"
#include "game/SaveChunkFile.h"
#include "net/GameMessage.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/SubPackets.h"
#include "render/Camera.h"
#include "script/Script.h"
#include "script/ScriptKeyword.h"
#include "support/RegWriter.h"
#include "ui/Interface3D.h"
#include "ui/MessageBox.h"

namespace fs = std::filesystem;

namespace {

class GameFlowTest : public CGameFlowFixture {};

TEST_F(GameFlowTest, TheLaterOfTwoRequestsRunsAndTheSlotIsEmptyAfterwards) {
    // There is one slot, not a queue: the second request replaces the first, so the main menu
    // opens and no new game is started before it.
    flow.RequestNewGame();
    flow.CloseNetworkGame();
    flow.RunPendingAction();
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionNone);
    EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeMainMenu);
    EXPECT_EQ(server.GetGameKind(), 4);
    EXPECT_EQ(server.GetMapFileName(), "ZoneMainMenuNew.mpr");

    // The same the other way round. Had the zone change run as well, or instead, the zone would be
    // gz2g.
    flow.RequestZoneChange("gz2g", 3);
    flow.RequestNewGame();
    flow.RunPendingAction();
    EXPECT_EQ(server.GetZoneName(), "gz1g") << "the new game starts in the campaign's start zone";
    EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeGameZone);
}

TEST_F(GameFlowTest, NewGameEmptiesTheWorkingSavesBeforeTheStartZone) {
    // A file left in the working folder would pass for a zone save of the new campaign, so files
    // there must go before the start zone is entered.
    WriteFileBytes(Current() / "old.sav", "left from another game");
    fs::create_directories(Current() / "keep");
    EditCampaignParty([](CParty& party) { party.variables.Set("marker", 1.0f); });
    StartNewGame();
    EXPECT_FALSE(fs::exists(Current() / "old.sav"));
    EXPECT_TRUE(fs::is_directory(Current() / "keep")) << "sub-folders stay";
    EXPECT_EQ(CampaignParty().variables.Get("marker"), 0.0f) << "a new campaign";
    EXPECT_TRUE(client.IsLoggedIn());
}

TEST_F(GameFlowTest, ZoneChangeWritesTheGameZoneLeftButNothingFromAnEdgeZone) {
    StartNewGame();
    // The campaign time at the moment of leaving is what zt.gz1g must hold afterwards. It is the
    // starting point for the replay when the party returns.
    EditCampaignParty([](CParty& party) { party.variables.Set("gtime", 7.5f); });
    TravelTo("gz2g");
    ASSERT_TRUE(fs::exists(Current() / "gz1g.sav"));
    CMemoryStream payload;
    EXPECT_TRUE(
        ReadSaveChunkFileFromPath((Current() / "gz1g.sav").string(), SaveChunk::kZoneSaveSignature, payload));
    CParty party = CampaignParty();
    EXPECT_EQ(party.variables.Get("zs.gz1g"), 1.0f);
    EXPECT_EQ(party.variables.Get("zt.gz1g"), 7.5f);
    EXPECT_EQ(server.GetZoneName(), "gz2g");

    TravelTo("ez1g");
    EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeEdgeZone);
    EXPECT_TRUE(fs::exists(Current() / "gz2g.sav"));
    // Leaving the edge zone must neither write a file nor set its zs. mark, since a mark without a
    // file would promise a save that is not there.
    TravelTo("gz2g", 1);
    EXPECT_FALSE(fs::exists(Current() / "ez1g.sav")) << "edge zones are never written";
    EXPECT_EQ(CampaignParty().variables.Get("zs.ez1g"), 0.0f);
}

TEST_F(GameFlowTest, ReplayRunsAHundredStepsAnHourAtMostAThousand) {
    struct SCase {
        float left, back;
        int32_t steps;
    };
    // The hours away times 100 are cut down to a whole number, not rounded: 0.005 hours gives 0
    // and 9.992 hours gives 999. Twenty hours would be 2000 steps and stops at 1000, and a return
    // before the leaving time gives 0.
    for (const SCase& c : {SCase{10.0f, 10.25f, 25}, SCase{10.0f, 10.005f, 0}, SCase{10.0f, 30.0f, 1000},
                           SCase{10.0f, 19.992f, 999}, SCase{10.0f, 20.0f, 1000}, SCase{10.0f, 9.0f, 0}})
        EXPECT_EQ(CountReplaySteps(c.back, c.left), c.steps) << c.left << " -> " << c.back;
}

TEST_F(GameFlowTest, ReenteringASavedZoneReplaysAroundTheArrivalExitOnly) {
    StartNewGame();
    EditCampaignParty([](CParty& party) { party.variables.Set("gtime", 10.0f); });
    // The zone's save carries its tick counter, so on return the counter stands at this value plus
    // the replayed steps.
    const int32_t savedTick = server.GetTickCounter();
    TravelTo("gz2g");

    struct SCase {
        float gameTime;
        uint32_t entrance;
        int32_t steps;
    };
    // gz1g has one exit: entrance 0 is valid, 5 is not.
    for (const SCase& c : {SCase{10.25f, 0, 25}, SCase{10.25f, 5, 0}, SCase{30.0f, 0, 1000}}) {
        // Time and marks are set afresh for each case, so that the hours away are exactly gtime
        // less 10: 0.25 hours is 25 steps, and 20 hours is held to 1000. With entrance 5 the same
        // 0.25 hours must replay nothing.
        EditCampaignParty([&](CParty& party) {
            party.variables.Set("gtime", c.gameTime);
            party.variables.Set("zs.gz1g", 1.0f);
            party.variables.Set("zt.gz1g", 10.0f);
        });
        TravelTo("gz1g", c.entrance);
        EXPECT_EQ(server.GetZoneName(), "gz1g");
        EXPECT_EQ(server.GetTickCounter() - savedTick, c.steps) << c.gameTime << " by " << c.entrance;
        // Back to gz2g without writing gz1g again: it stays as first saved.
        EditCampaignParty([](CParty& party) { party.zoneName = "gz2g"; });
        flow.EnterZone("gz2g", CGameFlow::kEntryByRecord);
    }
}

// The time away replayed on re-entering a zone runs the zone's script with every step,
// as the zone would have run with the party there: a script that counts its runs has
// counted the replayed steps before the party arrives.
TEST_F(GameFlowTest, TheReplayOfMissedTimeRunsTheZoneScriptEveryStep) {
    // Each run of the world script adds 1 to n, which makes n a count of script runs that can be
    // read from outside.
    CMobFileWriter mob;
    mob.script = "GlobalVars(Heroes:group, i:object, n:float)\n"
                 "Script Count()(if(IsEqual(1, 1)) then(n = Add(n, 1)))\n"
                 "WorldScript(Count())\n";
    mob.WriteTo(m_dir / "maps" / "counted.mob");
    CZoneInfo zone;
    zone.name = "cz1g";
    zone.ostrelName = "rovire";
    // The zone borrows the map and exits of gz1g and differs in its objects file, which holds the
    // script. The exits matter, because time is replayed only for an arrival by a valid one.
    zone.resFirst = "gz1g";
    zone.resSecond = "counted";
    zone.exits = GetMapList().FindByName("gz1g")->exits;
    GetMapList().AddZone(zone);
    // The variable is looked up anew on each call, because entering a zone loads its script again.
    // A missing n gives -1, which the check for a positive count also catches.
    const auto counted = [&] {
        CScriptFrame& globals = server.GetZoneScript().Globals;
        const int32_t index = globals.FindOfKind(ScriptKind::kFloat, "n");
        return index < 0 ? -1.0f : globals.FloatValues[static_cast<size_t>(index)];
    };

    StartNewGame();
    EditCampaignParty([](CParty& party) { party.variables.Set("gtime", 10.0f); });
    TravelTo("cz1g");
    Tick();
    const float before = counted();
    ASSERT_GT(before, 0.0f) << "the script counts while the party is there";
    // The zone is left at hour 10 and the clock is moved only afterwards, so the save is stamped
    // 10 and the return finds a quarter of an hour to make up.
    TravelTo("gz1g");
    EditCampaignParty([](CParty& party) { party.variables.Set("gtime", 10.25f); });
    TravelTo("cz1g");
    // The difference comes to 25 only if n was restored from the save before the replay. A count
    // started again from zero would fall short by the earlier runs.
    EXPECT_EQ(counted() - before, 25.0f) << "a quarter of an hour is 25 steps, each with its script run";
}

TEST_F(GameFlowTest, FrozenZoneSixTakesItsSecondMap) {
    // Both maps are copies of the same sample, so the file name the server reports is the one
    // thing that tells them apart.
    const std::string map = ReadFileBytes(m_dir / "maps" / "sample.mpr");
    const std::string graph = ReadFileBytes(m_dir / "maps" / "sample.grp");
    for (const char* name : {"zone6", "zone6_2"}) {
        WriteFileBytes(m_dir / "maps" / (std::string(name) + ".mpr"), map);
        WriteFileBytes(m_dir / "maps" / (std::string(name) + ".grp"), graph);
    }
    CMobFileWriter().WriteTo(m_dir / "maps" / "gz6g.mob");
    CZoneInfo zone;
    zone.name = "gz6g";
    zone.ostrelName = "rovire";
    zone.resFirst = "zone6";
    zone.resSecond = "gz6g";
    GetMapList().AddZone(zone);

    // The choice hangs on a campaign variable: 0 keeps the first map, while 1 swaps in the one
    // with "_2" added to its name. The objects file is the same for both.
    for (const float frozen : {0.0f, 1.0f}) {
        CParty party = CampaignParty();
        party.zoneName = "gz6g";
        party.variables.Set("z.gz6g.frozen", frozen);
        ASSERT_TRUE(flow.OpenZone(party));
        EXPECT_EQ(server.GetMapFileName(), frozen != 0 ? "zone6_2.mpr" : "zone6.mpr");
    }
}

TEST_F(GameFlowTest, TheCityMovieWaitsForItsZone) {
    CZoneInfo city;
    city.name = "bz3g";
    GetMapList().AddZone(city);
    struct SCase {
        const char* zone;
        float movie;
        bool plays;
        float left;
    };
    // A waiting movie of 1 is kept while another zone opens, and is looked for and cleared to 0 in
    // bz3g. A value of 2 is cleared there without the movie being looked for.
    for (const SCase& c : {SCase{"gz1g", 1.0f, false, 1.0f}, SCase{"bz3g", 1.0f, true, 0.0f},
                           SCase{"bz3g", 2.0f, false, 0.0f}}) {
        GetSettings().video = 1; // movies are looked for only with video on
        CParty party = CampaignParty();
        party.zoneName = c.zone;
        party.variables.Set("movie", c.movie);
        // No movie file is set up, so the attempt shows itself as a message on the error stream
        // that names the file.
        testing::internal::CaptureStderr();
        (void)flow.OpenZone(party); // what is told is checked below
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(told.find("dcity.bik") != std::string::npos, c.plays) << c.zone << ": " << told;
        EXPECT_EQ(party.variables.Get("movie"), c.left) << c.zone;
    }
}

TEST_F(GameFlowTest, EndOfGameUnloadsTheZoneAndEntersNothing) {
    StartNewGame();
    // This name is a destination of its own and needs no entry in the map list. The running zone
    // is unloaded and no other takes its place.
    flow.EnterZone("EndOfGame", CGameFlow::kEntryByRecord);
    EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeEndOfGame);
    EXPECT_EQ(server.IsZoneLoaded(), 0);
    EXPECT_EQ(server.GetGameKind(), 1);
}

TEST_F(GameFlowTest, SaveAndLoadThroughTheWorldsRestoreCampaignZoneAndZoneSaves) {
    StartNewGame();
    EditCampaignParty([](CParty& party) {
        party.variables.Set("gtime", 8.0f);
        party.money = 321;
    });
    TravelTo("gz2g");
    Tick();
    // The slot splits the game in three: scenario.sav for the campaign, mission.sav for the zone
    // being played, and one file for each zone visited earlier.
    ASSERT_TRUE(flow.SaveGame("a"));
    for (const char* file : {"scenario.sav", "mission.sav", "gz1g.sav"})
        EXPECT_TRUE(fs::exists(Saves() / "a" / file)) << file;

    // The game goes on elsewhere, then the slot is loaded.
    EditCampaignParty([](CParty& party) {
        party.money = 5;
        party.variables.Set("later", 1.0f);
    });
    // Leaving gz2g writes gz2g.sav into the working folder. The slot has no such file, as that
    // zone was still running when the game was saved, so loading must also take this one away.
    TravelTo("ez1g");
    flow.RequestLoadGame("a", 0);
    flow.RunPendingAction();
    Tick();
    const CParty party = CampaignParty();
    EXPECT_EQ(party.money, 321u);
    EXPECT_EQ(party.variables.Get("later"), 0.0f);
    EXPECT_EQ(party.variables.Get("zs.gz1g"), 1.0f);
    EXPECT_EQ(party.zoneName, "gz2g");
    EXPECT_EQ(server.GetZoneName(), "gz2g");
    EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeGameZone);
    EXPECT_TRUE(fs::exists(Current() / "gz1g.sav"));
    EXPECT_FALSE(fs::exists(Current() / "gz2g.sav")) << "the working folder was emptied first";
    EXPECT_TRUE(client.IsLoggedIn());
}

TEST_F(GameFlowTest, AutoplayLoadsTheGameAndPlaysTheRecordingOnlyWhenItReads) {
    StartNewGame();
    TravelTo("gz2g");
    Tick();
    ASSERT_TRUE(flow.SaveGame("a"));
    // The recording is looked for in the folder the game runs in.
    struct SRunIn {
        // This member is initialised before the constructor's body changes the directory, so it
        // holds the old one. The destructor puts it back even when a failed ASSERT leaves the test
        // early.
        fs::path before = fs::current_path();
        explicit SRunIn(const fs::path& folder) { fs::current_path(folder); }
        ~SRunIn() { fs::current_path(before); }
    } runIn(m_dir.Path());
    // A record is its sized length (two bytes holding twice the length) and its bytes.
    struct SCase {
        const char* what;
        bool exists;
        std::vector<char> bytes;
        bool plays;
    };
    // The length 8 stands for 4 bytes, of which two are there, so that record is cut short. The
    // length 4 stands for 2 bytes and is complete. An empty file holds no first record and is
    // refused like a missing one.
    const SCase cases[] = {
        {"missing", false, {}, false},
        {"empty", true, {}, false},
        {"first record cut short", true, {8, 0, 'a', 'b'}, false},
        {"one whole record", true, {4, 0, 'a', 'b'}, true},
    };
    for (const SCase& c : cases) {
        fs::remove(m_dir / "autoplay.apl");
        if (c.exists) WriteFileBytes(m_dir / "autoplay.apl", std::string(c.bytes.begin(), c.bytes.end()));
        // The playback marks on both sides are cleared, so that no case can pass on what an
        // earlier one left set.
        server.SetPlayback(false);
        if (CPlayerClient* half = client.GetPlayerClient()) half->SetPlayback(false);
        testing::internal::CaptureStderr();
        flow.RequestLoadGame("a", 1);
        flow.RunPendingAction();
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(server.GetZoneName(), "gz2g") << c.what << ": the game loads either way";
        // The error stream names the recording exactly when it cannot be played; the load itself
        // goes through in every case.
        EXPECT_EQ(told.find("\"autoplay.apl\"") != std::string::npos, !c.plays) << c.what << ": " << told;
        EXPECT_EQ(server.IsPlayback(), c.plays) << c.what;
        CPlayerClient* half = client.GetPlayerClient();
        ASSERT_NE(half, nullptr) << c.what;
        EXPECT_EQ(half->IsPlayback(), c.plays) << c.what;
        CPlayer* player = client.GetLocalPlayer();
        ASSERT_NE(player, nullptr) << c.what;
        // Playback works by giving the local player a pipe that feeds from the recording. Without
        // a readable recording the ordinary connection must remain, or the game would get no
        // input.
        EXPECT_EQ(dynamic_cast<CPlaybackPipe*>(player->GetConnection()) != nullptr, c.plays) << c.what;
        if (!c.plays) {
            Tick();
            EXPECT_TRUE(client.IsLoggedIn()) << c.what << ": the local game goes on";
        }
    }
}

TEST_F(GameFlowTest, AServerRefusingTheClientsVersionEndsTheConnectionWithItsText) {
    CRegWriter messages;
    // The text is a format whose two numbers the server fills in, so the finished sentence shows
    // that the message came from this file and passed through the server.
    messages.Section("SrvErrMsg").String("WrongClientVersion", "Version %d.%d wanted");
    messages.WriteTo(m_dir / "SMessBase.reg");
    server.GetMessageBase().Close();
    ASSERT_TRUE(server.GetMessageBase().Open((m_dir / "SMessBase.reg").string().c_str()));
    server.SetGameKind(1);
    client.AttachConnection(server.GetLocalHost());
    CPlayerClient* half = client.GetPlayerClient();
    ASSERT_NE(half, nullptr);
    // A login of another protocol version, as an older client would send it.
    SubPackets::ToServer::SLogin login;
    login.record.version = SLoginRecord::kProtocolVersion - 1;
    login.record.name = "Tango";
    login.record.password = "kite";
    SubPackets::WritePacket(half->GetOutgoing(), login);
    // The login was written straight into the outgoing stream, so the state that goes with waiting
    // for an answer has to be set by hand.
    half->SetState(CPlayerClient::kWaiting);
    ASSERT_TRUE(half->Flush());
    Tick(3);
    EXPECT_TRUE(client.IsConnectionLost());
    EXPECT_FALSE(client.IsLoggedIn());
    // The cast gives null both for no screen at all and for a screen of another kind, so the one
    // check below covers both.
    const auto* box = dynamic_cast<const CMessageBoxScreen*>(GetInterface3D().GetTopScreen());
    ASSERT_NE(box, nullptr) << "the player is told why";
    EXPECT_EQ(box->GetText(), "Version 1.0 wanted");
    // The interface outlives this test, so the box must be closed or it would still lie on top in
    // the next one.
    GetInterface3D().CloseAllScreens();
    EXPECT_EQ(server.FindPlayer(0), nullptr) << "the server let the player go";
}

TEST_F(GameFlowTest, AnEdgeZoneSlotHasNoMissionAndIsEnteredAnew) {
    StartNewGame();
    TravelTo("gz2g");
    TravelTo("ez1g");
    // With an edge zone running there is no zone state to store, so the slot gets the campaign and
    // the earlier zone saves but no mission.sav.
    ASSERT_TRUE(flow.SaveGame("edge"));
    EXPECT_TRUE(fs::exists(Saves() / "edge" / "scenario.sav"));
    EXPECT_FALSE(fs::exists(Saves() / "edge" / "mission.sav"));
    EXPECT_TRUE(fs::exists(Saves() / "edge" / "gz1g.sav"));

    // The zone is unloaded first, so finding ez1g afterwards proves that loading built it anew
    // from the campaign's record alone.
    server.UnloadZone();
    server.SetGameKind(1);
    ASSERT_TRUE(flow.LoadGame("edge"));
    EXPECT_EQ(server.GetZoneName(), "ez1g");
    EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeEdgeZone);
}

TEST_F(GameFlowTest, SlotsKeepTheRegionsZoneSavesAndBz7gOnly) {
    // Both zones lie in the same foreign region and differ in name alone, so bz7g can be kept only
    // because of its name.
    for (const char* name : {"far1", "bz7g"}) {
        CZoneInfo zone;
        zone.name = name;
        zone.ostrelName = "faraway";
        GetMapList().AddZone(zone);
    }
    StartNewGame();
    TravelTo("gz2g");
    for (const char* name : {"far1", "bz7g"}) WriteFileBytes(Current() / (std::string(name) + ".sav"), name);
    EditCampaignParty([](CParty& party) {
        party.variables.Set("zs.far1", 1.0f);
        party.variables.Set("zs.bz7g", 1.0f);
        party.variables.Set("zs.gz2g", 1.0f); // marked, but its save is missing
    });
    // One zone save that cannot be copied does not make the whole save fail; the zone merely loses
    // its mark.
    ASSERT_TRUE(flow.SaveGame("r"));
    EXPECT_TRUE(fs::exists(Saves() / "r" / "gz1g.sav"));
    EXPECT_TRUE(fs::exists(Saves() / "r" / "bz7g.sav"));
    EXPECT_FALSE(fs::exists(Saves() / "r" / "far1.sav"));
    // The campaign is read back from the running game, not from the slot: the marks of zones left
    // out are cleared in the game being played as well.
    const CParty party = CampaignParty();
    EXPECT_EQ(party.variables.Get("zs.far1"), 0.0f);
    EXPECT_EQ(party.variables.Get("zs.bz7g"), 1.0f);
    EXPECT_EQ(party.variables.Get("zs.gz2g"), 0.0f) << "a copy that failed marks the zone for a new build";
}

TEST_F(GameFlowTest, TheSpaceToSaveIsTheWorkingSavesAndAMillionBytes) {
    fs::create_directories(Current());
    EXPECT_EQ(flow.GetCurrentSavesSize(), 1000000u);
    // The sizes of the files are added to the fixed million: 1000000 + 1234 + 66 = 1001300. An
    // empty folder gives the million alone.
    WriteFileBytes(Current() / "x.sav", std::string(1234, 'x'));
    WriteFileBytes(Current() / "y.sav", std::string(66, 'y'));
    EXPECT_EQ(flow.GetCurrentSavesSize(), 1001300u);
}

// Slot names that must not reach the file system, and the slot they must leave alone.
TEST_F(GameFlowTest, RefusedNamesFailedWritesAndInterruptedSwapsKeepTheOldSlot) {
    StartNewGame();
    TravelTo("gz2g");
    ASSERT_TRUE(flow.SaveGame("a"));
    // Saving does not write this file itself, so it has to be carried over from the old slot
    // folder whenever the slot is replaced.
    WriteFileBytes(Saves() / "a" / "info.sav", "slot screen info");
    const std::string scenario = ReadFileBytes(Saves() / "a" / "scenario.sav");

    // The list covers names that climb out of the folder, separators and a drive, control
    // characters, and the working folder's own name in either case. The nul entry is built with
    // its length, since a plain literal would end before the zero byte.
    const std::vector<std::string> refused = {
        "", "..", "current", "Current", "a/b", "a\\b", "..\\a", "c:", "x\ny", std::string("nul\0", 4), "."};
    for (const std::string& name : refused) {
        EXPECT_FALSE(CGameFlow::IsValidSlotName(name)) << name;
        EXPECT_FALSE(flow.SaveGame(name)) << name;
    }
    EXPECT_TRUE(CGameFlow::IsValidSlotName("Slot 1 (autosave)"));

    // A write that cannot happen: the new folder's place is taken by a file.
    EditCampaignParty([](CParty& party) { party.money = 999; });
    // The new slot is built beside the old one as "a..new", so a file of that name stops the save
    // before the old folder has been touched.
    WriteFileBytes(Saves() / "a..new", "in the way");
    EXPECT_FALSE(flow.SaveGame("a"));
    EXPECT_EQ(server.GetZoneName(), "gz2g") << "the running game goes on";
    EXPECT_EQ(ReadFileBytes(Saves() / "a" / "scenario.sav"), scenario);
    fs::remove(Saves() / "a..new");

    // A successful save replaces the game and keeps the slot screen's files.
    ASSERT_TRUE(flow.SaveGame("a"));
    EXPECT_NE(ReadFileBytes(Saves() / "a" / "scenario.sav"), scenario);
    EXPECT_EQ(ReadFileBytes(Saves() / "a" / "info.sav"), "slot screen info");
    EXPECT_FALSE(fs::exists(Saves() / "a..new"));
    EXPECT_FALSE(fs::exists(Saves() / "a..old"));

    // Stopped after the old folder moved aside: the complete new one wins.
    fs::copy(Saves() / "a", Saves() / "a..new");
    WriteFileBytes(Saves() / "a..new" / "info.sav", "newer");
    fs::rename(Saves() / "a", Saves() / "a..old");
    ASSERT_TRUE(flow.LoadGame("a"));
    EXPECT_EQ(ReadFileBytes(Saves() / "a" / "info.sav"), "newer");
    EXPECT_FALSE(fs::exists(Saves() / "a..old"));
    EXPECT_FALSE(fs::exists(Saves() / "a..new"));
    EXPECT_EQ(CampaignParty().money, 999u);

    // Stopped while the new folder was written: the slot stays as it was.
    fs::create_directories(Saves() / "a..new");
    WriteFileBytes(Saves() / "a..new" / "scenario.sav", "half");
    ASSERT_TRUE(flow.LoadGame("a"));
    EXPECT_FALSE(fs::exists(Saves() / "a..new"));
    EXPECT_EQ(ReadFileBytes(Saves() / "a" / "info.sav"), "newer");
}

// A slot that cannot be loaded is refused before anything of the running game changes:
// its zone, its working saves.
TEST_F(GameFlowTest, ABadSlotIsRefusedAndKeepsTheRunningGameAndTheWorkingSaves) {
    StartNewGame();
    TravelTo("gz2g");
    ASSERT_TRUE(flow.SaveGame("a"));
    // Slot b fails on its campaign file. Slot c has a good campaign that stands in a game zone but
    // no mission.sav, which only an edge zone may lack. Slot a gets a mission file that cannot be
    // read.
    WriteFileBytes(Saves() / "b" / "scenario.sav", "not a save");
    WriteFileBytes(Saves() / "c" / "scenario.sav", ReadFileBytes(Saves() / "a" / "scenario.sav"));
    WriteFileBytes(Saves() / "a" / "mission.sav", "damaged");

    for (const char* slot : {"b", "a", "c", "missing"}) {
        EXPECT_FALSE(flow.LoadGame(slot)) << slot;
        EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeGameZone) << slot;
        EXPECT_EQ(server.GetZoneName(), "gz2g") << slot;
        // The working folder is emptied as part of a load, so the slot has to be checked in full
        // before that step. Otherwise a refused slot would cost the running game its zone saves.
        EXPECT_TRUE(fs::exists(Current() / "gz1g.sav")) << slot << ": the working saves are kept";
    }
}

TEST_F(GameFlowTest, SavingAndLoadingNeedTheirGameKinds) {
    flow.CloseNetworkGame();
    flow.RunPendingAction();
    EXPECT_FALSE(flow.SaveGame("menu")) << "the main menu is game kind 4";
    EXPECT_FALSE(fs::exists(Saves() / "menu"));
    server.UnloadZone();
    server.SetGameKind(2);
    EXPECT_FALSE(flow.LoadGame("menu"));
}

// Cameras are compared by the bytes they save, which covers everything a save would keep.
std::vector<uint8_t> CameraBytes(CCamera& camera) {
    CMemoryStream bytes;
    camera.Save(bytes);
    return bytes.ToVector();
}

// A camera as saved before version 111: all eight shortcuts, the first four zero.
void WriteOldCamera(CCamera& camera, CStream& stream) {
    const std::vector<uint8_t> bytes = CameraBytes(camera);
    // The head is the saved floats at four bytes each and 8 bytes more; the rest of the record is
    // the four shortcuts saved today.
    const size_t head = CCamera::kSavedFloatCount * 4 + 8;
    stream.WriteBytes(std::span(bytes).first(head));
    // As many zero bytes as the four shortcuts take stand for the first four of the old eight, and
    // the real ones follow as the last four.
    stream.WriteBytes(std::vector<uint8_t>(bytes.size() - head, 0));
    stream.WriteBytes(std::span(bytes).subspan(head));
}

// The version gates of the scenario payload: no interface record before 71, no
// camera before 82. The interface's record is written as the game writes it, in the
// form of each version (the third panel value from 71, the tutorial from 86).
TEST_F(GameFlowTest, ScenarioPayloadsOfOlderVersionsReadWhatTheyHold) {
    CCamera camera;
    camera.m_localPosition = {11, 22, 33};
    camera.SetCarrierKey(77);
    CCamera fresh;
    CInterface3D& ui = GetInterface3D();
    // One version is taken from each side of the gates: 70 holds the campaign alone, 81 adds the
    // interface but no camera, and 116 has all three.
    for (const int32_t version : {70, 81, 116}) {
        CMemoryStream payload;
        payload.SetVersion(version);
        GetCampaignState().Save(payload);
        if (version >= 71) {
            CInterface3D written;
            written.panelOpen = {true, false, true};
            written.panelValue = {5, 6, 7};
            written.currentTutorial = "Camp";
            written.lastQuestName = "bridge";
            CMemoryStream record;
            written.SaveState(record);
            // Version 81 ends the record after the third panel value.
            const size_t kept = version >= 95 ? record.GetSize() : 3 + 3 * 4;
            // At version 81 this writes the first 15 bytes: three one-byte flags and three
            // four-byte values. The tutorial and quest name that follow them are left off.
            payload.WriteBytes(record.Bytes().first(kept));
            CMemoryStream state;
            state.WriteUInt32(0xABCD);
            payload.WriteSizedStream(state);
        }
        if (version >= 82) camera.Save(payload);
        payload.Seek(0);

        CCamera read;
        // The interface is shared by all rounds, so it is emptied here. A value found after
        // reading must then come from this payload and not from the version before.
        ui.ResetPanelStates();
        ui.currentTutorial.clear();
        ui.lastQuestName.clear();
        ui.GetStateStream().Reset();
        ASSERT_TRUE(ReadScenarioPayload(payload, GetCampaignState(), ui, read)) << version;
        // The reader has to stop exactly at the end: bytes left over would mean that a gate
        // skipped a part the payload holds.
        EXPECT_EQ(payload.GetPosition(), payload.GetSize()) << version;
        EXPECT_EQ(ui.GetStateStream().GetSize(), version >= 71 ? 4u : 0u) << version;
        if (version >= 71) {
            EXPECT_EQ(ui.GetStateStream().GetVersion(), version);
        }
        EXPECT_EQ(ui.panelValue[2], version >= 71 ? 7 : 0) << version;
        EXPECT_EQ(ui.lastQuestName, version >= 95 ? "bridge" : "") << version;
        // Without a camera in the payload, the one passed in must come out as it was made.
        EXPECT_EQ(CameraBytes(read), CameraBytes(version >= 82 ? camera : fresh)) << version;
    }

    CMemoryStream shortPayload;
    shortPayload.SetVersion(116);
    GetCampaignState().Save(shortPayload);
    // A single byte follows the campaign where version 116 expects the interface's record, so the
    // reader runs out of data and has to report failure.
    shortPayload.WriteUInt8(0x40);
    shortPayload.Seek(0);
    CCamera untouched;
    EXPECT_FALSE(ReadScenarioPayload(shortPayload, GetCampaignState(), GetInterface3D(), untouched));
}

// Old mission saves begin with the camera, and before 71 the interface's record.
TEST_F(GameFlowTest, OnlyAnOldMissionSaveBeginsWithTheCamera) {
    StartNewGame();
    TravelTo("gz2g");
    CCamera camera;
    camera.SetCarrierKey(55);
    CInterface3D& ui = GetInterface3D();
    for (const int32_t version : {70, 81, 116}) {
        CMemoryStream zone;
        zone.SetVersion(version);
        if (version < 82) WriteOldCamera(camera, zone);
        // Before 71 the interface's record and its screen state come next.
        if (version < 71) {
            // Version 70 stores three flags but two panel values, as the third came with 71.
            // Writing three here would shift everything after them.
            for (uint8_t open : {0, 1, 0}) zone.WriteUInt8(open);
            zone.WriteInt32(8);
            zone.WriteInt32(9);
            CMemoryStream state;
            state.WriteUInt32(0x5EED);
            zone.WriteSizedStream(state);
        }
        ui.ResetPanelStates();
        ui.GetStateStream().Reset();
        // The zone itself is appended behind the old front part. A reader that skipped the camera
        // or the record would start the zone at the wrong byte.
        ASSERT_TRUE(server.WriteSave(zone));
        // Files before version 101 hold the payload raw, straight after the header.
        CMemoryStream file;
        // Versions 70 and 81 take the raw form, and 116 goes through the chunk writer.
        if (version <= SaveChunk::kLastRawVersion) {
            file.WriteHeader(SaveChunk::kZoneSaveSignature, version);
            file.WriteBytes(zone.Bytes());
        } else {
            ASSERT_TRUE(WriteSaveChunkFile(file, SaveChunk::kZoneSaveSignature, version, zone));
        }
        file.Seek(0);
        // The key is set to -1 before loading, so 55 can come only from the file and an untouched
        // camera is recognised at version 116.
        GetCamera().SetCarrierKey(-1);
        const int loaded = flow.LoadMissionSave(file);
        EXPECT_EQ(GetCamera().GetCarrierKey(), version < 82 ? 55 : -1) << version;
        EXPECT_EQ(ui.panelValue[1], version < 71 ? 9 : 0) << version;
        EXPECT_EQ(ui.panelOpen[1], version < 71) << version;
        EXPECT_EQ(ui.GetStateStream().GetSize(), version < 71 ? 4u : 0u) << version;
        if (version >= 82) {
            EXPECT_NE(loaded, 0);
        }
    }
}

} // namespace

namespace {

// A briefing zone's script is the zone's own: entering the base reloads it into the zone's
// engine, and the console's engine holds none of it, so that it runs once a tick, not twice.
TEST_F(GameFlowTest, ABriefingZonesScriptRunsInTheZonesEngineOnly) {
    StartNewGame();
    TravelTo("bz1g", 1);
    Tick();
    ASSERT_EQ(server.GetWorldMode(), CGameFlow::kModeBriefing);
    // The zone's engine must hold scripts for the next check to mean anything: an empty console
    // engine proves nothing if no script was loaded at all.
    EXPECT_FALSE(server.GetZoneScript().Scripts.empty());
    EXPECT_TRUE(server.GetWorldScript().Scripts.empty());
    // Travel on to a game zone leaves the console's engine empty as well.
    TravelTo("gz1g", 0);
    Tick();
    EXPECT_FALSE(server.GetZoneScript().Scripts.empty());
    EXPECT_TRUE(server.GetWorldScript().Scripts.empty());
}

} // namespace
