#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "GameFlowFixture.h"
#include "core/Stream.h"
#include "game/SaveChunkFile.h"
#include "net/Player.h"
#include "objects/Unit.h"
#include "platform/Dialog.h"
#include "platform/Files.h"
#include "support/MobWriter.h"
#include "units/UnitServer.h"

namespace fs = std::filesystem;

namespace {

// The game flow in a world where files fail: message boxes are collected instead of shown.
class GameFlowSavesTest : public CGameFlowFixture {
protected:
    void SetUp() override {
        CGameFlowFixture::SetUp();
        platform::SetMessageBoxBackend([this](std::string_view text, std::string_view, unsigned) {
            m_boxes.emplace_back(text);
            return platform::IDOK;
        });
    }
    void TearDown() override {
        platform::SetMessageBoxBackend(nullptr);
        CGameFlowFixture::TearDown();
    }
    // The party walks to the zone, arriving by that entrance, the way the player's
    // client asks the server.
    void WalkTo(std::string_view zone, uint32_t entrance = 0) {
        flow.GoToZone(zone, entrance);
        Tick();
        ASSERT_EQ(flow.GetPendingAction(), CGameFlow::kActionZoneChange);
        flow.RunPendingAction();
        Tick();
    }

    std::vector<std::string> m_boxes;
};

bool Holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A zone save that cannot be written (its place taken by a folder, refused as a full
// disk would refuse it) stops the travel: the party stays where it stood in the zone
// (logged in again, its heroes where they were, not at the entrance),
// the player is told which file failed and why, and the travel works once it can.
TEST_F(GameFlowSavesTest, AZoneSaveThatCannotBeWrittenKeepsThePartyInItsZone) {
    StartNewGame();
    CPlayer* player = server.FindPlayer(0);
    ASSERT_NE(player, nullptr);
    ASSERT_GT(player->GetParty().GetHeroCount(), 0u);
    const int32_t hero = player->GetParty().GetHero(0).key;
    ASSERT_NE(server.GetUnit(hero), nullptr);
    player->GetParty().money = 4321;
    const uint32_t arrival = player->GetParty().entrance;
    fs::create_directories(Current() / "gz1g.sav" / "in the way");
    // The hero has walked away from the entrance before he sets out.
    const CVector entry = server.GetUnit(hero)->GetPosition();
    const CVector stood{entry.x + 6, entry.y + 4, entry.z};
    ASSERT_TRUE(server.GetAIMap().GetObjectGrid().Move(server.GetUnit(hero), stood));

    WalkTo("gz2g", arrival + 1);
    EXPECT_EQ(server.GetZoneName(), "gz1g") << "the travel did not happen";
    EXPECT_NE(server.IsZoneLoaded(), 0);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(Holds(m_boxes[0], "\"" + (Current() / "gz1g.sav").string() + "\"")) << m_boxes[0];
    EXPECT_TRUE(Holds(m_boxes[0], std::strerror(EISDIR))) << m_boxes[0];
    EXPECT_FALSE(Holds(m_boxes[0], "free some disk space")) << "room would not help: " << m_boxes[0];
    const CParty party = CampaignParty();
    EXPECT_EQ(party.zoneName, "gz1g");
    // The entrance it had come in by, not the one it was to arrive by over there, for
    // the next load or login to place the heroes by.
    EXPECT_EQ(party.entrance, arrival);
    EXPECT_EQ(party.money, 4321u);
    EXPECT_EQ(party.variables.Get("zs.gz1g"), 0.0f) << "no zone save was made";
    player = server.FindPlayer(0);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetParty().zoneName, "gz1g");
    EXPECT_EQ(player->GetParty().entrance, arrival);
    ASSERT_NE(server.GetUnit(hero), nullptr) << "the heroes are back in the zone";
    EXPECT_NEAR(server.GetUnit(hero)->GetPosition().x, stood.x, 0.5f)
        << "where he stood, not at the entrance";
    EXPECT_NEAR(server.GetUnit(hero)->GetPosition().y, stood.y, 0.5f);
    EXPECT_TRUE(client.IsLoggedIn());

    // Room is made: the same travel goes through and the zone is kept.
    fs::remove_all(Current() / "gz1g.sav");
    WalkTo("gz2g");
    EXPECT_EQ(server.GetZoneName(), "gz2g");
    EXPECT_EQ(m_boxes.size(), 1u);
    CMemoryStream payload;
    EXPECT_TRUE(
        ReadSaveChunkFileFromPath((Current() / "gz1g.sav").string(), SaveChunk::kZoneSaveSignature, payload));
    EXPECT_EQ(CampaignParty().variables.Get("zs.gz1g"), 1.0f);
    EXPECT_EQ(CampaignParty().money, 4321u);
}

// A zone state the world refuses to write (its path-search graph no longer of its
// map's size) is a failed save, told as a failed write is: leaving the zone keeps the
// party there and writes no zone save, and a saved game is refused with the reason,
// the slot keeping its earlier game, rather than written with an empty "mission.sav".
TEST_F(GameFlowSavesTest, AZoneStateTheWorldRefusesIsAFailedSave) {
    StartNewGame();
    ASSERT_TRUE(flow.SaveGame("a"));
    const std::string earlier = ReadFileBytes(Saves() / "a" / "mission.sav");
    WriteFileBytes(m_dir / "maps" / "gz1g.grp", MakeGraphBytes(2, 2));

    WalkTo("gz2g");
    EXPECT_EQ(server.GetZoneName(), "gz1g") << "the travel did not happen";
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(Holds(m_boxes[0], "\"" + (Current() / "gz1g.sav").string() + "\"")) << m_boxes[0];
    EXPECT_TRUE(Holds(m_boxes[0], "path-search graph")) << m_boxes[0];
    EXPECT_TRUE(Holds(m_boxes[0], "The party stays in this zone")) << m_boxes[0];
    EXPECT_FALSE(fs::exists(Current() / "gz1g.sav"));
    EXPECT_EQ(CampaignParty().variables.Get("zs.gz1g"), 0.0f);

    std::string failure;
    EXPECT_FALSE(flow.SaveGame("a", {}, &failure));
    EXPECT_TRUE(Holds(failure, "path-search graph")) << failure;
    EXPECT_EQ(ReadFileBytes(Saves() / "a" / "mission.sav"), earlier) << "the slot keeps its earlier game";
}

// A zone marked as saved whose save is gone cannot be restored: rather than an empty
// world without a word, the player is told which file is missing and the game goes
// back to the main menu.
TEST_F(GameFlowSavesTest, AMissingZoneSaveIsToldAndTheGameGoesToTheMainMenu) {
    StartNewGame();
    TravelTo("gz2g");
    ASSERT_EQ(CampaignParty().variables.Get("zs.gz1g"), 1.0f);
    fs::remove(Current() / "gz1g.sav");

    TravelTo("gz1g");
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(Holds(m_boxes[0], "\"" + (Current() / "gz1g.sav").string() + "\"")) << m_boxes[0];
    EXPECT_TRUE(Holds(m_boxes[0], std::strerror(ENOENT))) << m_boxes[0];
    EXPECT_TRUE(Holds(m_boxes[0], "main menu")) << m_boxes[0];
    EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeMainMenu);
    // The main menu is built once: nothing is left to build it again.
    EXPECT_EQ(flow.GetPendingAction(), CGameFlow::kActionNone);
    EXPECT_EQ(m_boxes.size(), 1u);
}

// A zone played in one region is left for another, where the game is saved: the slot
// keeps no save of the zone, so the party the slot holds, the running one in
// "mission.sav" as well as the campaign's, marks none. Loaded, the party goes back and
// the zone is built new, as the slot was made in that other region; the running game
// that made the slot keeps the zone as it was left.
TEST_F(GameFlowSavesTest, AZoneOfAnotherRegionIsEnteredNewAfterALoad) {
    std::vector<CZoneInfo> zones = GetMapList().GetZones();
    GetMapList().Clear();
    for (CZoneInfo& zone : zones) {
        if (zone.name == "gz2g") zone.ostrelName = "faraway";
        GetMapList().AddZone(zone);
    }
    StartNewGame();
    server.GetLootRecords().emplace_back().money = 55; // the zone as played
    WalkTo("gz2g");
    ASSERT_EQ(server.GetZoneName(), "gz2g");
    ASSERT_TRUE(flow.SaveGame("r"));
    EXPECT_FALSE(fs::exists(Saves() / "r" / "gz1g.sav"));
    CPlayer* player = server.FindPlayer(0);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetParty().variables.Get("zs.gz1g"), 1.0f) << "the running game keeps its mark";

    struct SCase {
        const char* what;
        bool loaded;
        size_t loot;
    } cases[] = {{"the running game", false, 1}, {"the loaded slot", true, 0}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.loaded) {
            flow.RequestLoadGame("r", 0);
            flow.RunPendingAction();
            Tick();
            ASSERT_EQ(server.GetZoneName(), "gz2g");
            player = server.FindPlayer(0);
            ASSERT_NE(player, nullptr);
            EXPECT_EQ(player->GetParty().variables.Get("zs.gz1g"), 0.0f);
        }
        WalkTo("gz1g");
        EXPECT_TRUE(m_boxes.empty()) << m_boxes.front();
        EXPECT_EQ(server.GetZoneName(), "gz1g");
        EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeGameZone);
        EXPECT_EQ(server.GetLootRecords().size(), c.loot);
        if (!c.loaded) WalkTo("gz2g");
    }
}

// The zone save of "gz1g" with its map name replaced, the rest of the payload kept.
std::string WithMapName(const fs::path& save, const std::string& mapName) {
    CMemoryStream payload;
    EXPECT_TRUE(ReadSaveChunkFileFromPath(save.string(), SaveChunk::kZoneSaveSignature, payload));
    const std::string objects = payload.ReadCString();
    payload.ReadCString();
    const std::string zone = payload.ReadCString();
    CMemoryStream changed;
    changed.SetVersion(SaveChunk::kNewestVersion);
    changed.WriteCString(objects);
    changed.WriteCString(mapName);
    changed.WriteCString(zone);
    const auto rest = payload.Bytes().subspan(payload.GetPosition());
    changed.Write(rest.data(), rest.size());
    const fs::path out = save.parent_path() / "changed.tmp";
    EXPECT_TRUE(WriteSaveChunkFileToPath(out.string(), SaveChunk::kZoneSaveSignature, changed));
    std::string bytes = ReadFileBytes(out);
    fs::remove(out);
    return bytes;
}

// A slot whose file is missing or damaged (a zone save, its "mission.sav" or its
// "scenario.sav") is refused when it is loaded, naming the slot, the file and why, and
// the running game stays as it was: zone, party and working saves.
TEST_F(GameFlowSavesTest, ASlotWithADamagedFileIsRefusedNamingTheFile) {
    StartNewGame();
    TravelTo("gz2g");
    ASSERT_TRUE(flow.SaveGame("a"));
    const fs::path save = Saves() / "a" / "gz1g.sav";
    const fs::path mission = Saves() / "a" / "mission.sav";
    const fs::path scenario = Saves() / "a" / "scenario.sav";
    const std::string whole = ReadFileBytes(save);
    const std::string wholeMission = ReadFileBytes(mission);
    const std::string wholeScenario = ReadFileBytes(scenario);
    const std::string working = ReadFileBytes(Current() / "gz1g.sav");
    EditCampaignParty([](CParty& party) { party.money = 77; });

    struct SCase {
        const char* what;
        fs::path file;
        std::optional<std::string> bytes; // none: the file is gone
        std::string reason;
    };
    const SCase cases[] = {
        {"cut in half", save, whole.substr(0, whole.size() / 2), "damaged"},
        {"cut after its header", save, whole.substr(0, 13), "damaged"},
        {"a map name of control bytes", save, WithMapName(save, "zone\x01\x1b[2J.mpr"),
         "the map it names is damaged"},
        {"a map name that leaves the folder", save, WithMapName(save, "../../etc/passwd"),
         "the map it names is damaged"},
        {"no map name", save, WithMapName(save, ""), "the map it names is damaged"},
        {"a mission cut short", mission, wholeMission.substr(0, wholeMission.size() - 40), "damaged"},
        {"no mission", mission, std::nullopt, std::strerror(ENOENT)},
        {"a scenario cut short", scenario, wholeScenario.substr(0, wholeScenario.size() / 2), "damaged"},
        {"no scenario", scenario, std::nullopt, std::strerror(ENOENT)},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_boxes.clear();
        if (c.bytes)
            WriteFileBytes(c.file, *c.bytes);
        else
            fs::remove(c.file);
        flow.RequestLoadGame("a", 0);
        flow.RunPendingAction();
        Tick();
        EXPECT_EQ(server.GetZoneName(), "gz2g");
        EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeGameZone);
        EXPECT_EQ(CampaignParty().money, 77u);
        EXPECT_EQ(ReadFileBytes(Current() / "gz1g.sav"), working) << "the working saves are kept";
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_TRUE(Holds(m_boxes[0], "\"a\"")) << m_boxes[0];
        EXPECT_TRUE(Holds(m_boxes[0], "\"" + c.file.string() + "\"")) << m_boxes[0];
        EXPECT_TRUE(Holds(m_boxes[0], c.reason)) << m_boxes[0];
        EXPECT_FALSE(Holds(m_boxes[0], "\x01")) << "no raw bytes of the file are shown";

        m_boxes.clear();
        EXPECT_FALSE(flow.LoadGame("a")) << "the direct load refuses it as well";
        EXPECT_EQ(server.GetZoneName(), "gz2g");
        EXPECT_EQ(m_boxes.size(), 1u);
        WriteFileBytes(save, whole);
        WriteFileBytes(mission, wholeMission);
        WriteFileBytes(scenario, wholeScenario);
    }

    // The whole files back: the slot loads.
    m_boxes.clear();
    flow.RequestLoadGame("a", 0);
    flow.RunPendingAction();
    Tick();
    EXPECT_TRUE(m_boxes.empty()) << "a whole slot passes the check";
}

// The slot screen's files go into the slot with the game, inside the same swap of
// folders, so that the slot never stands without them; files not given are carried
// over from the game replaced, a given file without bytes is left out, and a failed
// save tells why and leaves the slot as it was.
TEST_F(GameFlowSavesTest, SlotFilesAreWrittenWithTheGameOrCarriedOver) {
    StartNewGame();
    using Files = std::vector<CGameFlow::CSlotFile>;
    struct SCase {
        const char* what;
        Files files;
        const char* info;
        const char* shot; // null: no file
    };
    const SCase cases[] = {
        {"both given", Files{{"info.sav", "one"}, {"shot.sav", "picture"}}, "one", "picture"},
        {"none given: carried over", Files{}, "one", "picture"},
        {"a picture without bytes", Files{{"info.sav", "two"}, {"shot.sav", ""}}, "two", nullptr},
    };
    const fs::path slot = Saves() / "a";
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string failure = "unchanged";
        ASSERT_TRUE(flow.SaveGame("a", c.files, &failure));
        EXPECT_EQ(failure, "unchanged");
        EXPECT_EQ(ReadFileBytes(slot / "info.sav"), c.info);
        EXPECT_EQ(fs::exists(slot / "shot.sav"), c.shot != nullptr);
        if (c.shot) {
            EXPECT_EQ(ReadFileBytes(slot / "shot.sav"), c.shot);
        }
        EXPECT_TRUE(fs::exists(slot / "scenario.sav"));
        EXPECT_FALSE(fs::exists(Saves() / "a..new"));
        EXPECT_FALSE(fs::exists(Saves() / "a..old"));
    }

    WriteFileBytes(Saves() / "a..new", "in the way");
    std::string failure;
    EXPECT_FALSE(flow.SaveGame("a", Files{{"info.sav", "three"}}, &failure));
    EXPECT_EQ(failure, std::strerror(EEXIST));
    EXPECT_EQ(ReadFileBytes(slot / "info.sav"), "two") << "the slot keeps its earlier game";
}

// Write failures are told so that the player can act on them: a full disk and a
// read-only one by name, anything else by the system's text; only a full disk asks for room.
TEST(SaveFailureTextTest, FullAndReadOnlyDisksAreNamed) {
    struct SCase {
        int error;
        std::string text;
        bool full;
    };
    const SCase cases[] = {
        {ENOSPC, "the disk is full", true},      {EDQUOT, "the disk is full", true},
        {EROFS, "the disk is read-only", false}, {EACCES, std::strerror(EACCES), false},
        {EIO, std::strerror(EIO), false},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(platform::DescribeWriteError(c.error), c.text) << c.error;
        EXPECT_EQ(platform::IsDiskFullError(c.error), c.full) << c.error;
    }
}

// The zone saves a load reads for its check are the ones it puts into the working
// saves, byte for byte, whether the load follows the check of the pending action or
// checks the slot itself after another slot was checked.
TEST_F(GameFlowSavesTest, ALoadPutsTheZoneSavesOfItsOwnSlotIntoTheWorkingSaves) {
    StartNewGame();
    TravelTo("gz2g");
    ASSERT_TRUE(flow.SaveGame("a"));
    ASSERT_TRUE(flow.SaveGame("b"));
    const std::string first = ReadFileBytes(Saves() / "a" / "gz1g.sav");
    const std::string second = WithMapName(Saves() / "b" / "gz1g.sav", "other.map");
    ASSERT_NE(first, second);
    WriteFileBytes(Saves() / "b" / "gz1g.sav", second);

    flow.RequestLoadGame("b", 0);
    flow.RunPendingAction();
    Tick();
    EXPECT_TRUE(ReadFileBytes(Current() / "gz1g.sav") == second) << "slot b's zone save";

    ASSERT_TRUE(flow.CheckSlot("b"));
    server.UnloadZone();
    server.SetGameKind(1);
    ASSERT_TRUE(flow.LoadGame("a"));
    EXPECT_TRUE(ReadFileBytes(Current() / "gz1g.sav") == first) << "slot a's zone save";
    EXPECT_EQ(server.GetZoneName(), "gz2g");
    EXPECT_TRUE(m_boxes.empty());
}

// A fallen unit stays a body that can be looted: after a quick save made where it lies
// and the load of that save, the party's client knows the body again, down where it fell.
TEST_F(GameFlowSavesTest, AFallenUnitsBodyComesBackWithTheLoadOfAQuickSave) {
    StartNewGame();
    // The start zone's bandit is its unit of side 1, hostile to the party's side 0.
    CUnit* bandit = nullptr;
    CUnit* hero = nullptr;
    for (int32_t key : server.GetMapObjects().SortedKeys()) {
        CUnit* unit = AsUnit(server.GetMapObjects().Find(key));
        if (unit && unit->GetSide() == 1) bandit = unit;
        if (unit && unit->GetOwnerPlayer()) hero = unit;
    }
    ASSERT_NE(bandit, nullptr);
    ASSERT_NE(hero, nullptr);
    const int32_t key = bandit->GetKey();
    bandit->GetMapObjectPart()->objectParams.life = 0;
    bandit->GetServer()->CheckDeath(hero, 0);
    ASSERT_TRUE(bandit->IsDead());
    Tick(40);
    const CMapObject* body = client.FindRegistered(key);
    ASSERT_NE(body, nullptr) << "the client never saw the body";
    ASSERT_TRUE(body->IsDead());
    const CVector fell = body->GetPosition();

    ASSERT_TRUE(flow.SaveGame("saveq"));
    flow.RequestLoadGame("saveq", 0);
    flow.RunPendingAction();
    Tick(40);
    const CMapObject* restored = client.FindRegistered(key);
    ASSERT_NE(restored, nullptr) << "the body is gone after the load";
    EXPECT_TRUE(restored->IsDead());
    EXPECT_NEAR(restored->GetPosition().x, fell.x, 0.1f);
    EXPECT_NEAR(restored->GetPosition().y, fell.y, 0.1f);
    EXPECT_TRUE(m_boxes.empty());
}

// Flushing to the disk works on the files and folders the saves are made of and
// fails, with the reason, on what is not there.
TEST(SaveFlushTest, FlushesReachFilesAndFoldersAndTellWhatIsMissing) {
    CTempDir dir;
    WriteFileBytes(dir / "file.sav", "bytes");
    struct SCase {
        fs::path path;
        bool file, folder;
    };
    const SCase cases[] = {
        {dir / "file.sav", true, false},
        {dir.Path(), false, true},
        {dir / "missing", false, false},
    };
    for (const SCase& c : cases) {
        errno = 0;
        EXPECT_EQ(platform::FlushFile(c.path.string()), c.file) << c.path;
        if (!c.file) {
            EXPECT_NE(errno, 0) << c.path;
        }
        EXPECT_EQ(platform::FlushDirectory(c.path.string()), c.folder) << c.path;
    }
}

} // namespace
