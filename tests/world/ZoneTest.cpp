/*
 * Checks a server world built by the fixture: first how records become objects, effects and
 * registry entries and how one is destroyed again, then how zone files are read, refused, replaced
 * and unloaded. Most tests load the small sample zone, feed records to the world and look the
 * results up by key in its separate maps. Loading has two strengths here: PreloadZone answers
 * false on bad input, while NewZone ends the process, so those cases run as death tests. Many load
 * tests write, damage or delete files in the maps folder first, so file changes must come before
 * the call that reads them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ZoneFixture.h"
#include "ai/AIMap.h"
#include "audio/MoviePlayer.h"
#include "core/Fatal.h"
#include "effects/Effect.h"
#include "items/SpellCast.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "script/Script.h"
#include "support/TestText.h"
#include "world/MapList.h"

namespace {

// The test framework builds a new fixture for each test, so keys such as 500 can be used again in
// another test without clashing.
class ZoneObjectsTest : public CZoneFixture {};

// Runs one record per row through CreateMapObject and checks in which of the world's maps the
// object lands. The rows show the rule: an unscripted tree needs createStatic, whereas a scripted
// tree, a unit, a torch, a trap or a lever needs createDynamic.
TEST_F(ZoneObjectsTest, RecordsAreFiledByKindAndCreateFlags) {
    struct SCase {
        const char* what;
        int32_t kind;
        int32_t creationKey;
        std::string script;
        bool createDynamic, createStatic;
        // The defaults serve the refused rows, which stop after created because the loop skips the
        // remaining checks for them.
        bool created, nonUnit = false, scripted = false, active = false, inGrid = false;
    };
    const SCase cases[] = {
        {"tree while restoring", 1, CMapObjectManager::kTree, "", false, true, true, true, false, false,
         false},
        {"tree without static", 1, CMapObjectManager::kTree, "", true, false, false},
        {"scripted tree while restoring", 1, CMapObjectManager::kTree, "gate", false, true, false},
        {"scripted tree", 1, CMapObjectManager::kTree, "gate", true, false, true, true, true, false, false},
        {"unit while restoring", 5, CMapObjectManager::kMonster, "", false, true, false},
        {"unit", 5, CMapObjectManager::kMonster, "", true, false, true, false, false, false, true},
        {"torch", 6, CMapObjectManager::kTorch, "", true, false, true, true, false, true, false},
        {"magic trap", 7, CMapObjectManager::kMagicTrap, "", true, false, true, true, false, true, false},
        {"lever", 8, CMapObjectManager::kLever, "", true, false, true, true, false, true, false},
        {"trap", 9, CMapObjectManager::kTrap, "", true, false, true, true, false, true, false},
        {"lever while restoring", 8, CMapObjectManager::kLever, "", false, true, false},
    };
    ASSERT_EQ(LoadSample(), 1);
    int32_t key = 100;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        world.SetCreateFlags(c.createDynamic, c.createStatic);
        // Kinds 5 and 6 have record classes of their own; the other rows share the general record,
        // which is told its kind.
        std::unique_ptr<CMobObjectRecord> record;
        if (c.kind == 5)
            record = std::make_unique<CMobUnitRecord>();
        else if (c.kind == 6)
            record = std::make_unique<CMobTorchRecord>();
        else
            record = std::make_unique<CMobObjectRecord>(c.kind);
        record->creationKey = c.creationKey;
        // Refused rows use up a key too, so the first row gets 101 and no row can find an object
        // left by an earlier one.
        record->key = ++key;
        record->position = {10, 10, 0};
        record->scriptName = c.script;
        const int32_t result = world.CreateMapObject(*record);
        // A refusal answers -1 and must also leave nothing behind under the key.
        if (!c.created) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(world.FindObject(key), nullptr);
            continue;
        }
        ASSERT_EQ(result, key);
        CBaseObject* object = world.FindObject(key);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(record->createdObject, object);
        EXPECT_EQ(world.GetMapObjects().Find(key), object);
        EXPECT_EQ(world.GetNonUnitObjects().Find(key) != nullptr, c.nonUnit);
        EXPECT_EQ(world.GetScriptedObjects().Find(key) != nullptr, c.scripted);
        EXPECT_EQ(world.IsObjectActive(key), c.active);
        int32_t column = 0, row = 0;
        // Has to succeed before the list is fetched, since column and row are its outputs.
        ASSERT_TRUE(world.GetAIMap().GetObjectGrid().CellOf(record->position, column, row));
        const auto* cell = world.GetAIMap().GetObjectGrid().GetUnitList(column, row);
        // A cell without a list counts as not in the grid. The count must be exactly 1, so a unit
        // filed twice in its cell fails as well.
        EXPECT_EQ(cell && std::ranges::count(*cell, object) == 1, c.inGrid);
    }
}

TEST_F(ZoneObjectsTest, KindsOutsideTheTableAnswerTheirKeyAndEffectsNeedCreateDynamic) {
    ASSERT_EQ(LoadSample(), 1);
    // These kinds lie on both sides of the 1 to 9 used by the other test. The answer is the
    // record's own key although no object exists, so a returned key alone does not prove that
    // something was created.
    for (int32_t kind : {0, 10, -3}) {
        CMobObjectRecord record = ObjectRecord(kind, CMapObjectManager::kTree, 77);
        EXPECT_EQ(world.CreateMapObject(record), 77);
        EXPECT_EQ(world.FindObject(77), nullptr);
    }
    CMobLightRecord light;
    light.key = 300;
    light.values = {0.5f, 0.25f, 1, 12};
    // With createStatic alone the light is refused. The flags set after this stay in force for the
    // two sounds further down.
    world.SetCreateFlags(false, true);
    EXPECT_EQ(world.CreateMapObject(light), -1);
    world.SetCreateFlags(true, true);
    ASSERT_EQ(world.CreateMapObject(light), 300);
    auto* effect = dynamic_cast<CEffectPointLight*>(world.GetEffects().Find(300));
    ASSERT_NE(effect, nullptr);
    // The radius is the last of the record's four values.
    EXPECT_EQ(effect->m_radius, 12);

    CMobSoundRecord sound;
    sound.key = 301;
    // A plain sound plays one sample, the first name of the list; the second name shows that the
    // rest is ignored.
    sound.waveNames = {"nature\\wind.wav", "other.wav"};
    ASSERT_EQ(world.CreateMapObject(sound), 301);
    auto* sample = dynamic_cast<CEffectSound*>(world.GetEffects().Find(301));
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->GetSampleName(), "nature\\wind.wav");
    EXPECT_EQ(sample->m_farDistance, 15.0f);
    // An ambient sound takes the whole list, both distances and the pause between plays:
    // without its far distance no player would ever be within its reach.
    sound.key = 302;
    sound.ambient = 1;
    sound.distances = {8, 30};
    sound.intervals = {2000, 5000};
    ASSERT_EQ(world.CreateMapObject(sound), 302);
    auto* ambient = dynamic_cast<CEffectAmbientSound*>(world.GetEffects().Find(302));
    ASSERT_NE(ambient, nullptr);
    EXPECT_EQ(ambient->m_sampleNames, sound.waveNames);
    EXPECT_EQ(ambient->m_nearDistance, 8.0f);
    EXPECT_EQ(ambient->m_farDistance, 30.0f);
    EXPECT_EQ(ambient->GetRange(), 30.0f);
    EXPECT_EQ(ambient->m_minInterval, 2000);
    EXPECT_EQ(ambient->m_maxInterval, 5000);
}

// Creates one object per model name and reads the debug output: "none" in either case of letters
// gives an empty model name and one warning, a real name gives no warning.
TEST_F(ZoneObjectsTest, ModelNoneMakesAnObjectWithoutAModelAndOneWarning) {
    ASSERT_EQ(LoadSample(), 1);
    struct SCase {
        const char* model;
        const char* made;
    };
    int32_t key = 500;
    for (const SCase& c : {SCase{"none", ""}, SCase{"NONE", ""}, SCase{"crate", "crate"}}) {
        SCOPED_TRACE(c.model);
        CMobObjectRecord record = ObjectRecord(1, CMapObjectManager::kTree, ++key);
        record.number = 9000 + key;
        record.modelName = c.model;
        // Made anew for each case and before the object, so the text searched below holds the
        // output of this creation and not of the previous one.
        CDebugCapture capture;
        CMapObject* object = Create(record);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetModelName(), c.made);
        // The warning is recognised by key and number together: key 501 has number 9501, so the
        // text sought is 501 ("9501".
        const std::string named = std::to_string(key) + " (\"" + std::to_string(9000 + key) + "\"";
        const size_t first = capture.Text().find(named);
        EXPECT_EQ(first != std::string::npos, std::string(c.made).empty()) << capture.Text();
        if (first != std::string::npos) {
            // Searching again from one character past the first hit proves that the warning was
            // not repeated.
            EXPECT_EQ(capture.Text().find(named, first + 1), std::string::npos);
        }
    }
}

TEST_F(ZoneObjectsTest, TorchCastsTheCampfireOnlyWithItsFlameNearTheGround) {
    ASSERT_EQ(LoadSample(), 1);
    struct SCase {
        float flameHeight;
        size_t casts;
    };
    int32_t key = 400;
    // The heights lie close to a limit on either side: 0.5 and -0.69 cast the campfire, 0.7 does
    // not. The negative one shows that a flame below the object's origin counts too.
    for (const SCase c : {SCase{0.5f, 1}, SCase{0.7f, 0}, SCase{-0.69f, 1}}) {
        SCOPED_TRACE(c.flameHeight);
        // The world collects casts across the loop, so the list is emptied for the size check to
        // count this torch alone.
        world.casts.clear();
        CMobTorchRecord torch;
        torch.creationKey = CMapObjectManager::kTorch;
        torch.key = ++key;
        torch.position = {20, 30, 0};
        torch.flameOffset = {1, 0, c.flameHeight};
        ASSERT_EQ(world.CreateMapObject(torch), key);
        ASSERT_EQ(world.casts.size(), c.casts);
        if (c.casts) {
            EXPECT_EQ(world.casts[0].caster, nullptr);
            EXPECT_EQ(world.casts[0].target, nullptr);
            // The cast is aimed at the flame, not at the torch's foot: x is 20 from the position
            // plus 1 from the offset, and z is 0 plus the flame height.
            EXPECT_EQ(world.casts[0].point.x, 21);
            EXPECT_EQ(world.casts[0].point.z, c.flameHeight);
        }
    }
}

// Ties one unit to as many holders as possible (maps, grid cell, player, spell in flight),
// destroys it and checks that every one of these has let go.
TEST_F(ZoneObjectsTest, DestroyedObjectLeavesNoTrace) {
    ASSERT_EQ(LoadSample(), 1);
    CMobUnitRecord record = UnitRecord(500);
    record.scriptName = "guard";
    CMapObject* unit = Create(record);
    ASSERT_NE(unit, nullptr);
    world.ActivateObject(unit);

    CPlayer* player = world.GetPlayerManager()->CreatePlayer();
    auto* half = dynamic_cast<CPlayerServer*>(player->GetHalf());
    ASSERT_NE(half, nullptr);
    // The player both knows the object and owns it as a unit; these are two separate links, and
    // each is checked after the destroy.
    player->GetKnownObjects().SetAt(500, unit);
    player->RegisterUnit(unit);

    // Two spells are in flight, one aimed at the unit and one at the point {1, 2, 3}. The destroy
    // must drop the first and keep the second, hence the count of 1 below.
    CSpellCast* cast = CSpellCast::New();
    cast->Start(&world, nullptr, nullptr, {}, unit, {}, 0);
    world.AddSpellInFlight(cast);
    CSpellCast* other = CSpellCast::New();
    other->Start(&world, nullptr, nullptr, {}, nullptr, {1, 2, 3}, 0);
    world.AddSpellInFlight(other);
    ASSERT_EQ(world.GetZoneScript().CompileText("GlobalVars(g:group)\n", 1), 1);

    // Emptied just before the destroy, so the removal message found later cannot stem from the
    // set-up.
    half->GetOutgoing().Reset();
    world.DestroyMapObject(500);
    EXPECT_EQ(world.FindObject(500), nullptr);
    for (CServerKeyMap* map :
         {&world.GetMapObjects(), &world.GetNonUnitObjects(), &world.GetScriptedObjects(),
          &world.GetActiveObjects(), &world.GetStaticObjects()})
        EXPECT_EQ(map->Find(500), nullptr);
    int32_t column = 0, row = 0;
    ASSERT_TRUE(world.GetAIMap().GetObjectGrid().CellOf(record.position, column, row));
    // Relies on the cell keeping its list after the last unit has left; the list becomes empty,
    // not null.
    EXPECT_TRUE(world.GetAIMap().GetObjectGrid().GetUnitList(column, row)->empty());
    EXPECT_EQ(world.GetSpellsInFlightCount(), 1u);
    EXPECT_FALSE(player->HasUnit(500));
    EXPECT_EQ(player->GetKnownObjects().Lookup(500), nullptr);
    const auto bytes = half->GetOutgoing().Bytes();
    // Message 66 followed by the key as four bytes, lowest first: 500 is 0x01F4, so F4 01 00 00.
    // It is searched for within the buffer because other data may surround it.
    const std::vector<uint8_t> removed{66, 0xF4, 0x01, 0, 0};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), removed.begin(), removed.end()), bytes.end());
    // A second destroy of the same key does nothing.
    world.DestroyMapObject(500);
    world.GetPlayerManager()->ReleaseInstance(player);
}

TEST_F(ZoneObjectsTest, TrapIsSetOnTheGroundUnderTheObject) {
    ASSERT_EQ(LoadSample(), 1);
    // The unit is placed at height 7, so a trap that merely copied its position would fail the
    // check for z 0.
    CMobUnitRecord record = UnitRecord(600, {30, 40, 7});
    CMapObject* unit = Create(record);
    const int32_t key = world.CreateTrapAt(0, unit);
    auto* trap = dynamic_cast<CTrapObject*>(world.FindObject(key));
    ASSERT_NE(trap, nullptr);
    EXPECT_EQ(trap->GetPosition().z, 0);
    EXPECT_EQ(trap->GetPosition().x, unit->GetPosition().x);
    // The trap must match the unit's own x exactly, but the record's 30 only within a tolerance.
    EXPECT_NEAR(trap->GetPosition().x, 30, 0.01f);
    EXPECT_EQ(trap->GetModelName(), "st.tr.130");
    // Comparing the masked value with the whole mask demands both bits; a plain non-zero test
    // would pass with one.
    EXPECT_EQ(trap->GetFlags() & 0x180000u, 0x180000u);
    EXPECT_TRUE(world.IsObjectActive(key));
}

class ZoneLoadTest : public CZoneFixture {};

// The fatal-error hook is a plain function that receives only the text, so the world it reports on
// has to reach it through this global.
CWorldServer* g_dyingWorld = nullptr;
// Writes to standard error because that is the stream a death test matches its pattern against.
void ReportKeptObjects(const char* text) {
    std::fprintf(stderr, "%s kept %zu objects\n", text, g_dyingWorld->GetAllObjects().GetCount());
}

// The order of steps in NewZone is what counts: the graph is checked while the old zone's objects
// still exist, so the hook can count the one tree at the moment of failure.
TEST_F(ZoneLoadTest, MissingGraphFailsWithTheAIGraphMessageBeforeAnythingIsCleared) {
    ASSERT_EQ(LoadSample(), 1);
    CMobObjectRecord tree = ObjectRecord(1, CMapObjectManager::kTree, 10);
    ASSERT_NE(Create(tree), nullptr);
    std::filesystem::remove(Maps() / "sample.grp");
    CMobFileWriter other;
    other.WriteTo(Maps() / "other.mob");
    g_dyingWorld = &world;
    // The statement runs in a child process, so the exit and the installed hook do not touch this
    // process, and the same world can load the zone afterwards.
    EXPECT_EXIT(
        {
            SetFatalErrorHook(ReportKeptObjects);
            world.NewZone("sample.mpr", "other.mob", "sample");
        },
        ::testing::ExitedWithCode(255), "Can't load AIGraph.*kept 1 objects");
    // A graph block in the object file stands in for the missing file.
    other.graph = MakeGraphBytes(32, 32);
    other.WriteTo(Maps() / "other.mob");
    EXPECT_EQ(world.NewZone("sample.mpr", "other.mob", "sample"), 1);
    EXPECT_EQ(world.GetPathSearch().GetWidth(), 32);
}

// An empty graph file is named when it is read, whatever the load then makes of it.
TEST_F(ZoneLoadTest, AnEmptyGraphFileIsNamed) {
    WriteFileBytes(Maps() / "sample.grp", "");
    CMobFileWriter other;
    other.WriteTo(Maps() / "other.mob");
    CDebugCapture capture;
    world.PreloadZone("sample.mpr", "other.mob", true);
    EXPECT_TRUE(capture.Saw("The path-search graph \"" + (Maps() / "sample.grp").string() + "\" is empty.\n"))
        << capture.Text();
}

// Tries widths just past both ends of the range 1 to 256, then a legal width that does not fit the
// map.
TEST_F(ZoneLoadTest, GraphOutsideItsSizesFailsTheMapLoad) {
    for (int32_t width : {257, 0, -1}) {
        SCOPED_TRACE(width);
        WriteGraph(width, 32);
        EXPECT_FALSE(world.PreloadZone("sample.mpr", "sample.mob", true));
        EXPECT_EQ(world.IsZoneLoaded(), 0);
    }
    WriteGraph(257, 32);
    // The same bad graph that PreloadZone refuses with false ends the process when it is met
    // through the full load.
    EXPECT_EXIT(LoadSample(), ::testing::ExitedWithCode(255), "Can't load map");
    // Within 1..256 but not the map's size in sectors.
    WriteGraph(256, 32);
    EXPECT_FALSE(world.PreloadZone("sample.mpr", "sample.mob", true));
    WriteGraph(32, 32);
    // The refusals before this must leave nothing in the world that blocks a good load.
    EXPECT_TRUE(world.PreloadZone("sample.mpr", "sample.mob", true));
}

// Tries each bad name once as the map and once as the object file, so neither parameter can skip
// the check. Both kinds of slash, a drive prefix and the empty name are refused on whatever
// platform the test runs.
TEST_F(ZoneLoadTest, NetworkNamesMustBeBareFileNames) {
    for (const char* name :
         {"../sample.mpr", "sub\\sample.mpr", "sub/sample.mpr", "/tmp/sample.mpr", "C:sample.mpr", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(world.PreloadZone(name, "sample.mob", true));
        EXPECT_FALSE(world.PreloadZone("sample.mpr", name, true));
    }
    // A refused name must not be stored, not even when the other name of the pair was good.
    EXPECT_TRUE(world.GetMapFileName().empty());
    EXPECT_TRUE(world.PreloadZone("sample.mpr", "sample.mob", true));
    EXPECT_EQ(world.GetMapFileName(), "sample.mpr");
    // Preloading records the map's name but does not count as a loaded zone.
    EXPECT_EQ(world.IsZoneLoaded(), 0);
}

TEST_F(ZoneLoadTest, MapPathsAreUnderTheMapsFolderUnlessAbsolute) {
    EXPECT_EQ(world.MakeMapPath("C:\\zones\\a.mpr"), "C:\\zones\\a.mpr");
    EXPECT_EQ(world.MakeMapPath("/zones/a.mpr"), "/zones/a.mpr");
    // Folder and name are joined with nothing between them, so the folder's text has to bring its
    // own separator.
    EXPECT_EQ(world.MakeMapPath("a.mpr"), world.GetMapsFolder() + "a.mpr");
}

TEST_F(ZoneLoadTest, AnExtraObjectFileLoadsOnce) {
    ASSERT_EQ(LoadSample(), 1);
    CMobFileWriter{}.WriteTo(Maps() / "extra.mob");
    EXPECT_EQ(world.LoadMapObjectsFile("extra.mob"), 1);
    // With the file gone, the second call can succeed only by remembering the name and not reading
    // again.
    std::filesystem::remove(Maps() / "extra.mob");
    EXPECT_EQ(world.LoadMapObjectsFile("extra.mob"), 1);
    // The list holds the extra file once, and the zone's own object file is not in it.
    EXPECT_EQ(world.GetLoadedObjectFiles(), std::vector<std::string>{"extra.mob"});
    EXPECT_EQ(world.IsZoneLoaded(), 1);
}

TEST_F(ZoneLoadTest, ReenteringWithTheSameObjectFileKeepsStaticObjects) {
    ASSERT_EQ(LoadSample(), 1);
    CMobObjectRecord tree = ObjectRecord(1, CMapObjectManager::kTree, 10);
    CMobUnitRecord unit = UnitRecord(11);
    ASSERT_NE(Create(tree), nullptr);
    ASSERT_NE(Create(unit), nullptr);
    // Building the message also moves the tree from the map objects to the static objects, which
    // is what lets it outlive the next load.
    world.BuildStaticObjectsMessage();
    const std::vector<uint8_t> message = world.GetStaticObjectsMessage().ToVector();
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message[0], 64);
    EXPECT_NE(world.GetStaticObjects().Find(10), nullptr);
    EXPECT_EQ(world.GetMapObjects().Find(10), nullptr);

    // Entering again with the same object file drops the unit but keeps the tree and the message,
    // byte for byte.
    ASSERT_EQ(LoadSample(), 1);
    EXPECT_NE(world.FindObject(10), nullptr);
    EXPECT_EQ(world.FindObject(11), nullptr);
    EXPECT_EQ(world.GetStaticObjectsMessage().ToVector(), message);

    // Another object file starts the world afresh.
    CMobFileWriter{}.WriteTo(Maps() / "other.mob");
    ASSERT_EQ(world.NewZone("sample.mpr", "other.mob", "sample"), 1);
    EXPECT_EQ(world.FindObject(10), nullptr);
}

// A client that loads the zone after a second build creates every static object from
// the message: it holds the first build's records, then the new one's, in key order.
TEST_F(ZoneLoadTest, ASecondStaticObjectsMessageHoldsEveryStaticObject) {
    ASSERT_EQ(LoadSample(), 1);
    CMobObjectRecord earlier = ObjectRecord(1, CMapObjectManager::kTree, 5000);
    CMobObjectRecord later = ObjectRecord(1, CMapObjectManager::kTree, 5001);
    ASSERT_NE(Create(earlier), nullptr);
    world.BuildStaticObjectsMessage();
    const std::vector<uint8_t> first = world.GetStaticObjectsMessage().ToVector();
    ASSERT_FALSE(first.empty());
    ASSERT_NE(Create(later), nullptr);
    world.BuildStaticObjectsMessage();
    const std::vector<uint8_t> second = world.GetStaticObjectsMessage().ToVector();
    ASSERT_GT(second.size(), first.size());
    // The second message must begin with the first one unchanged; the new records are appended
    // behind it.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin()));
    const std::vector<uint8_t> added(second.begin() + static_cast<std::ptrdiff_t>(first.size()),
                                     second.begin() + static_cast<std::ptrdiff_t>(first.size()) + 5);
    EXPECT_EQ(added, (std::vector<uint8_t>{64, 0x89, 0x13, 0, 0})) << "sub-packet 64 of key 5001";
    for (int32_t key : {5000, 5001}) {
        EXPECT_NE(world.GetStaticObjects().Find(key), nullptr) << key;
        EXPECT_EQ(world.GetMapObjects().Find(key), nullptr) << key;
    }
}

TEST_F(ZoneLoadTest, UnloadDropsPlayersGameKindAndWorldMode) {
    ASSERT_EQ(LoadSample(), 1);
    world.SetGameKind(1);
    world.SetWorldMode(1);
    // One player's returned reference is released at once and the next one's is not; the unload
    // has to bring the instance count to zero regardless.
    world.GetPlayerManager()->CreatePlayer()->Release();
    (void)world.GetPlayerManager()->CreatePlayer(); // the manager keeps the player
    CMobUnitRecord unit = UnitRecord(11);
    ASSERT_NE(Create(unit), nullptr);
    world.UnloadZone();
    EXPECT_EQ(world.GetPlayerManager()->GetInstanceCount(), 0u);
    EXPECT_EQ(world.GetGameKind(), 0);
    EXPECT_EQ(world.GetWorldMode(), 0);
    EXPECT_EQ(world.IsZoneLoaded(), 0);
    EXPECT_EQ(world.FindObject(11), nullptr);
    // The map's file name survives the unload, so it cannot serve as a sign that a zone is loaded.
    EXPECT_EQ(world.GetMapFileName(), "sample.mpr");
}

TEST_F(ZoneLoadTest, ProgressMovieFollowsTheRegionAndTwoZones) {
    CMapList& maps = GetMapList();
    // The map list is shared by the whole process. It is copied here and put back at the end,
    // otherwise the zones added below would leak into later tests.
    const CMapList saved = maps;
    for (const char* region : {"ridov", "zozed", "redevozov", "rovire"}) {
        CZoneInfo zone;
        zone.name = std::string("zone-") + region;
        zone.ostrelName = region;
        maps.AddZone(zone);
    }
    // Its region alone would give progres2.bik. The row "BZ7G" expects progres1.bik, so the zone's
    // name goes before its region and is compared without regard to case.
    CZoneInfo named;
    named.name = "bz7g";
    named.ostrelName = "ridov";
    maps.AddZone(named);
    const std::pair<const char*, const char*> cases[] = {
        {"zone-ridov", "progres2.bik"}, {"zone-zozed", "progres3.bik"}, {"zone-redevozov", "progres4.bik"},
        {"zone-rovire", "progres.bik"}, {"unknown", "progres.bik"},     {"BZ7G", "progres1.bik"},
        {"gz1g", "progres1.bik"},
    };
    for (const auto& [zone, movie] : cases) {
        world.ChooseProgressMovie(zone);
        EXPECT_EQ(GetLoadingProgressName(), movie) << zone;
    }
    // A null zone name is allowed and gives the same default movie as an unknown zone.
    world.ChooseProgressMovie(nullptr);
    EXPECT_EQ(GetLoadingProgressName(), "progres.bik");
    maps = saved;
}

TEST_F(ZoneLoadTest, MapsOfMoreThanSixteenSectorsAreRefused) {
    CTerrainMapWriter map;
    // One column over the limit with the rows at 16, so a single side too long is enough for
    // refusal.
    map.columns = 17;
    map.rows = 16;
    MakeTerrainZone("big", map, [](int, int) { return CTerrainSectorWriter(); }).WriteTo(Maps() / "big.mpr");
    CAIMap aiMap;
    EXPECT_FALSE(aiMap.Load((Maps() / "big.mpr").c_str(), true));
    map.columns = 16;
    MakeTerrainZone("big", map, [](int, int) { return CTerrainSectorWriter(); }).WriteTo(Maps() / "big.mpr");
    ASSERT_TRUE(aiMap.Load((Maps() / "big.mpr").c_str()));
    EXPECT_EQ(aiMap.GetWidth(), 16 * 64); // 64 cells of 0.5 units per terrain sector
}

TEST_F(ZoneLoadTest, MobScriptIsTheLaterScriptBlock) {
    struct SCase {
        const char* what;
        std::string first, script;
        bool scrambled;
        // The number of float globals tells which script ran, as each row declares a different
        // number.
        size_t globals;
    };
    const SCase cases[] = {
        {"plain", "", "GlobalVars(a:float)\n", false, 1},
        {"scrambled", "", "GlobalVars(a:float, b:float)\n", true, 2},
        {"later wins", "GlobalVars(a:float)\n", "GlobalVars(a:float, b:float, c:float)\n", true, 3},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CMobFileWriter mob;
        mob.firstScript = c.first;
        mob.script = c.script;
        mob.scrambled = c.scrambled;
        mob.WriteTo(Maps() / "script.mob");
        // Each run replaces the globals of the one before: the counts go 1, 2, 3 and do not add up
        // to 1, 3, 6.
        world.RunMobScript("script.mob");
        EXPECT_EQ(world.GetZoneScript().Globals.FloatValues.size(), c.globals);
    }
    world.RunMobScript("sample.mob");
    EXPECT_EQ(world.GetZoneScript().Globals.FloatValues.size(), 1u);
    // A missing file leaves an empty script behind, not the globals of the previous run.
    world.RunMobScript("missing.mob");
    EXPECT_TRUE(world.GetZoneScript().Globals.FloatValues.empty());
}

} // namespace
