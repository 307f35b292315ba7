/*
 * Drives the loading of zone files and the objects they hold: a test builds records in memory,
 * writes them as a .mob file or hands them straight to the world, then looks the objects up by key
 * and checks their state. Behaviour over time is tested by calling Segment by hand, one tick a
 * call, so nothing advances unless a test steps it. The sample zone has to be loaded before
 * objects are placed, and a key must be freed before it is used again. Settings and the lever
 * table are global, so some tests put them back at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ZoneFixture.h"
#include "ai/MoveCommand.h"
#include "app/Settings.h"
#include "audio/MoviePlayer.h"
#include "audio/SoundManager.h"
#include "effects/Effect.h"
#include "objects/LeverTable.h"
#include "support/ClientZone.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/TempDir.h"
#include "support/WaveWriter.h"
#include "units/UnitDatabase.h"

namespace {

// Fills the four fields that the placed record types share and leaves the rest at the record's own
// defaults, so a test sets only what it is about. T must have these fields under these names.
template <class T> T Placed(int32_t key, int32_t creationKey, CVector at, const char* model = "") {
    T record;
    record.key = key;
    record.creationKey = creationKey;
    record.position = at;
    record.modelName = model;
    return record;
}

CMobUnitRecord Unit(int32_t key, uint8_t side, CVector at) {
    auto unit = Placed<CMobUnitRecord>(key, CMapObjectManager::kMonster, at);
    unit.side = side;
    return unit;
}

// Writes the raw bytes of value at a byte offset, whatever its alignment. The size comes from T,
// so callers name the type: Put<int32_t> writes four bytes, and a plain literal of another type
// could write a different count. Offset plus that size must stay within kValueBytes.
template <class T> void Put(std::array<uint8_t, CMobUnitState::kValueBytes>& block, size_t offset, T value) {
    std::memcpy(block.data() + offset, &value, sizeof value);
}

// The sample zone with the sample items and spells; files placed with LoadMapObjects.
class ZoneContentTest : public CZoneFixture {
protected:
    // The base set-up runs first. A fixture that derives from this one and overrides SetUp must
    // call this one, as MagicTrapTest does, or it runs without the sample items and spells.
    void SetUp() override {
        CZoneFixture::SetUp();
        FillSampleDatabasesOnce();
    }
    // Writes the file under Maps() and loads it by its bare name as a new placement, not a
    // restoring one. The result is that of LoadMapObjects, 1 on success. A second call with the
    // default name replaces the earlier file.
    int Place(CMobFileWriter& mob, const char* name = "content.mob") {
        mob.WriteTo(Maps() / name);
        return world.LoadMapObjects(name, false);
    }
    // Gives null both when no object has the key and when the object is of another type, so a
    // non-null result also proves the type.
    template <class T> T* Find(int32_t key) { return dynamic_cast<T*>(world.FindObject(key)); }
};

} // namespace

TEST_F(ZoneContentTest, PlayerTableGivesMagicTrapMasksAndRelationsOnlyWithTheFlag) {
    ASSERT_EQ(LoadSample(), 1);
    struct SCase {
        const char* what;
        bool players;
        bool relations;
        uint8_t side;
        uint32_t mask;
        int relation;
    };
    // The table is indexed by side * 32 + other side, so 3 * 32 + 5 = 101 says that side 3 regards
    // side 5 with 2, and a trap of side 3 gets bit 5 in its mask. Side 35 keeps 35 & 31 = 3 and
    // must give the same mask. With the relation flag off the mask is still built, but the world's
    // own relation stays at 1.
    const SCase cases[] = {
        {"table applied", true, true, 3, 1u << 5, 2},
        {"relations kept by 0xD000", true, false, 3, 1u << 5, 1},
        {"side byte keeps its low five bits", true, false, 35, 1u << 5, 1},
        {"no player block", false, true, 3, 0, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // One world serves all the cases. Without the reset, the relation 2 left by the first case
        // would still be there in the second, which expects 1.
        world.GetRelations().Reset();
        CMobFileWriter mob;
        mob.withAmbient = false;
        mob.content.hasPlayers = c.players;
        mob.content.players.relations[3 * 32 + 5] = 2;
        mob.content.relationFlag = c.relations;
        auto trap = Placed<CMobMagicTrapRecord>(50, CMapObjectManager::kMagicTrap, {20, 20, 0});
        trap.side = c.side;
        trap.spellText = "fireball";
        mob.Add(trap);
        ASSERT_EQ(Place(mob), 1);
        auto* placed = Find<CMagicTrapObject>(50);
        ASSERT_NE(placed, nullptr);
        EXPECT_EQ(placed->GetTargetMask(), c.mask);
        EXPECT_EQ(placed->GetPosition().x, 20);
        EXPECT_NE(placed->GetSpell(), nullptr);
        EXPECT_EQ(world.GetRelations().GetRelation(3, 5), c.relation);
        // Frees key 50 for the trap of the next case.
        world.DestroyMapObject(50);
    }
}

TEST_F(ZoneContentTest, RootOnlyPlacesNothingAndAmbientSetsWindAndHour) {
    ASSERT_EQ(LoadSample(), 1);
    world.SetWind({1, 0, 0}, 0.2f);
    const double hour = world.GetHour();
    const size_t objects = world.GetAllObjects().GetCount();
    // The length is passed because the data begins with a zero byte: built from the literal alone,
    // the string would end there and the file would be empty.
    WriteFileBytes(Maps() / "root.mob", std::string("\x00\xA0\x00\x00\x08\x00\x00\x00", 8));
    ASSERT_EQ(world.LoadMapObjects("root.mob", false), 1);
    EXPECT_EQ(world.GetAllObjects().GetCount(), objects);
    EXPECT_FLOAT_EQ(world.GetWindForce(), 0.2f);
    EXPECT_DOUBLE_EQ(world.GetHour(), hour);

    // The file's force is capped by the "DefaultWindForce" setting.
    GetSettings().defaultWindForce = 0.25f;
    CMobFileWriter mob;
    mob.content.windForce = 0.9f;
    mob.content.hour = 6.0f;
    // The force of 0.9 in the file comes out as 0.25. The hour is taken as written, which shows
    // that the ambient part was read this time, unlike with the root-only file above.
    ASSERT_EQ(Place(mob), 1);
    EXPECT_FLOAT_EQ(world.GetWindForce(), 0.25f);
    EXPECT_NEAR(world.GetHour(), 6.0, 1e-3);
}

TEST_F(ZoneContentTest, QuantizationLeavesAtMostFourMorphsPerModel) {
    ASSERT_EQ(LoadSample(), 1);
    GetSettings().automaticQuantization = 1;
    CMobFileWriter mob;
    // Ten trees of one model with first morph values 0.0, 0.1 and so on to 0.9, while the second
    // value is 0.5 for all of them. Only the first value therefore has to be grouped.
    for (int i = 0; i < 10; ++i) {
        auto tree = Placed<CMobObjectRecord>(200 + i, CMapObjectManager::kTree,
                                             {10.0f + 2.0f * static_cast<float>(i), 40, 0}, "crate");
        tree.morph = {0.1f * static_cast<float>(i), 0.5f, 0.5f};
        mob.Add(tree);
    }
    auto alone = Placed<CMobObjectRecord>(210, CMapObjectManager::kTree, {40, 10, 0}, "st.tr.130");
    alone.morph = {0.3f, 0.9f, 0.0f};
    mob.Add(alone);
    // Units are not quantized.
    auto unit = Unit(211, 1, {40, 20, 0});
    unit.morph = {0.33f, 0.5f, 0.5f};
    mob.Add(unit);
    ASSERT_EQ(Place(mob), 1);

    // The set counts the distinct values left after loading. Each tree may move less than 0.16
    // from its own value, so the groups must follow the values: two to four of them, never one
    // common shape for all ten.
    std::set<float> firsts;
    for (int i = 0; i < 10; ++i) {
        auto* tree = Find<CTree>(200 + i);
        ASSERT_NE(tree, nullptr);
        firsts.insert(tree->m_defaultMorph[0]);
        EXPECT_LT(std::abs(tree->m_defaultMorph[0] - 0.1f * static_cast<float>(i)), 0.16f);
        // Values land on steps of 1/127, rounded down: 0.5 * 127 = 63.5 gives 63. The lone tree
        // below goes the same way, with 0.3 * 127 = 38.1 giving 38 and 0.9 * 127 = 114.3 giving
        // 114, so a model with a single tree is still put on the steps.
        EXPECT_FLOAT_EQ(tree->m_defaultMorph[1], 63 / 127.0f);
    }
    EXPECT_LE(firsts.size(), 4u);
    EXPECT_GE(firsts.size(), 2u);
    auto* single = Find<CTree>(210);
    ASSERT_NE(single, nullptr);
    EXPECT_FLOAT_EQ(single->m_defaultMorph[0], 38 / 127.0f);
    EXPECT_FLOAT_EQ(single->m_defaultMorph[1], 114 / 127.0f);
    ASSERT_NE(Find<CUnit>(211), nullptr);
    // On the steps, 0.33 would have become 41/127, about 0.323. The exact value shows that the
    // unit was left out.
    EXPECT_FLOAT_EQ(Find<CUnit>(211)->m_defaultMorph[0], 0.33f);
}

TEST_F(ZoneContentTest, BehavioursGoToTheUnitsAiButNotToTheOneThatKeepsItsOwn) {
    ASSERT_EQ(LoadSample(), 1);
    CMobFileWriter mob;
    // The two records differ only in key and in x, 22 and 23, so the different outcome below
    // cannot come from the model or the behaviours themselves.
    for (int32_t key : {2, 3}) {
        auto unit = Unit(key, 1, {20.0f + static_cast<float>(key), 20, 0});
        unit.modelName = "unmoco2";
        unit.behaviours[0].kind = CUnitBehaviour::kPatrol;
        unit.behaviours[0].route = {{{30, 30, 0}, {}}, {{34, 30, 0}, {}}};
        unit.behaviours[4].kind = CUnitBehaviour::kGuard;
        mob.Add(unit);
    }
    ASSERT_EQ(Place(mob), 1);
    auto* own = Find<CUnit>(2);
    auto* guided = Find<CUnit>(3);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(guided, nullptr);
    EXPECT_FALSE(own->GetLogic().HasBehaviours());
    ASSERT_TRUE(guided->GetLogic().HasBehaviours());
    const auto& behaviours = guided->GetLogic().GetBehaviours();
    EXPECT_EQ(behaviours[0].kind, CUnitBehaviour::kPatrol);
    EXPECT_EQ(behaviours[0].route.size(), 2u);
    // The test never sets this field on the record. It has to be 1 by the time the behaviour
    // reaches the unit's logic.
    EXPECT_EQ(behaviours[0].defined, 1);
    EXPECT_EQ(behaviours[4].kind, CUnitBehaviour::kGuard);
}

TEST_F(ZoneContentTest, RestoringReadsTheScriptButDoesNotCompileIt) {
    ASSERT_EQ(LoadSample(), 1);
    CMobFileWriter mob;
    mob.script = "GlobalVars(loadedTwice:float)\n";
    mob.WriteTo(Maps() / "script.mob");
    for (bool restoring : {true, false}) {
        // The counter runs on for as long as the script engine lives, so each pass compares it
        // with its own starting value.
        const int32_t before = world.GetZoneScript().CompileCount;
        ASSERT_EQ(world.LoadMapObjects("script.mob", restoring), 1);
        EXPECT_EQ(world.GetZoneScript().CompileCount - before, restoring ? 0 : 1);
    }
}

TEST_F(ZoneContentTest, AZoneScriptThatDoesNotCompileIsToldWithItsFileAndLine) {
    ASSERT_EQ(LoadSample(), 1);
    CMobFileWriter mob;
    mob.script = "GlobalVars(fine:float)\nGlobalVars(broken float)\n";
    mob.WriteTo(Maps() / "broken.mob");
    for (bool restoring : {true, false}) {
        SCOPED_TRACE(restoring);
        // GoogleTest allows one capture of stderr at a time, so each one is ended by
        // GetCapturedStderr before the next pass starts its own.
        testing::internal::CaptureStderr();
        ASSERT_EQ(world.LoadMapObjects("broken.mob", restoring), 1) << "the zone's objects still load";
        const std::string told = testing::internal::GetCapturedStderr();
        if (restoring) {
            EXPECT_EQ(told.find("broken.mob"), std::string::npos) << "a restored zone compiles nothing";
            continue;
        }
        EXPECT_NE(told.find("The script of \"broken.mob\" is not started: Wrong lexeme float, line 2"),
                  std::string::npos)
            << told;
    }
}

TEST_F(ZoneContentTest, AReloadedZoneCompilesTheCorrectedScriptOfItsFile) {
    // A script definition, then a word that does not compile; the author mends the file and
    // the zone is loaded again.
    const std::string defined = "Script ReloadedZone()(if() then())\n";
    // The order matters. The first text defines ReloadedZone and then fails on the next word, so
    // the definition may already be in the engine when the second text defines it again. The
    // reload must clear it, or the corrected file would be refused as a duplicate.
    for (const std::string& script : {defined + "broken\n", defined}) {
        SCOPED_TRACE(script);
        CMobFileWriter mob;
        mob.script = script;
        mob.WriteTo(Maps() / "zone.mob");
        testing::internal::CaptureStderr();
        ASSERT_EQ(world.NewZone("sample.mpr", "zone.mob", "sample"), 1);
        const std::string told = testing::internal::GetCapturedStderr();
        const bool broken = script != defined;
        EXPECT_EQ(told.find("The script of \"zone.mob\" is not started") != std::string::npos, broken)
            << told;
        EXPECT_EQ(told.find("Duplicate script"), std::string::npos) << told;
        // The last error must go too: after the good reload the code is kNone again, not the one
        // left by the broken text.
        EXPECT_EQ(world.GetZoneScript().GetLastError().Code != ScriptError::kNone, broken);
    }
}

TEST_F(ZoneContentTest, AZoneScriptFileThatCannotBeReadIsToldWithItsFile) {
    ASSERT_EQ(LoadSample(), 1);
    CMobFileWriter mob;
    mob.script = "Script FromBriefing()(if() then())\n";
    mob.WriteTo(Maps() / "cut.mob");
    // Takes the last five bytes off a valid file, so it can still be opened but not read through.
    // The absent file below fails earlier, at opening, and has its own message.
    std::filesystem::resize_file(Maps() / "cut.mob", std::filesystem::file_size(Maps() / "cut.mob") - 5);
    const struct {
        const char* file;
        const char* told;
    } cases[] = {
        {"cut.mob", "The script of \"cut.mob\" is not started: "},
        {"absent.mob", "The script of \"absent.mob\" is not started: the file cannot be opened"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        // Runs the script part of a file without placing its objects. Both failures are told on
        // stderr, and the call gives no result to check.
        world.RunMobScript(c.file);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
    }
}

TEST_F(ZoneContentTest, NewZoneOnTheSampleZonePlacesEverything) {
    WriteSampleZoneContent(m_dir.Path());
    ASSERT_EQ(LoadSample(), 1);
    const CMobContent sample = SampleMobContent();
    for (const auto& [key, record] : sample.records) {
        SCOPED_TRACE(key);
        auto* object = Find<CMapObject>(key);
        ASSERT_NE(object, nullptr);
        // The cast is unchecked: it relies on every record of the sample content being a placed
        // object. An effect record added to the sample would break this loop.
        EXPECT_EQ(object->GetCreationKey(), static_cast<const CMobObjectRecord&>(*record).creationKey);
    }
    std::vector<CUnit*> guards;
    for (const auto& [key, record] : sample.records)
        if (auto* unit = Find<CUnit>(key)) guards.push_back(unit);
    ASSERT_EQ(guards.size(), 2u);
    // They are enemies through the relation table that came with the file, where side 1 regards
    // side 2 with 2, as checked below.
    EXPECT_TRUE(guards[0]->IsEnemyOf(*guards[1]));
    EXPECT_EQ(guards[0]->GetLogic().GetBehaviours()[0].kind, CUnitBehaviour::kPatrol);
    EXPECT_EQ(world.GetRelations().GetRelation(1, 2), 2);
    // Records are sorted by the type of the object they made, not by key, so the test does not
    // depend on the sample's key numbers. Where several objects share a type, the last one met
    // decides the flag.
    bool trapHitsSideTwo = false, gate = false, torch = false;
    for (const auto& [key, record] : sample.records) {
        if (auto* trap = Find<CMagicTrapObject>(key)) trapHitsSideTwo = trap->GetTargetMask() == 1u << 2;
        if (auto* lever = Find<CLeverObject>(key))
            gate = lever->GetStateCount() == 2 && lever->GetModelName() == "gate";
        if (auto* placed = Find<CTorchObject>(key))
            torch = placed->GetTorchPart() &&
                    placed->GetTorchPart()->m_kind == CTorchObjectSpecific::kMapTorchFlame;
    }
    EXPECT_TRUE(trapHitsSideTwo);
    EXPECT_TRUE(gate);
    EXPECT_TRUE(torch);
}

TEST_F(ZoneContentTest, UnitRecordsApplyTheirValuesOnlyWhenValid) {
    ASSERT_EQ(LoadSample(), 1);
    struct SCase {
        const char* what;
        uint8_t valid;
        int32_t maxLife;
        uint32_t resistance;
        bool applied;
    };
    // The block counts only when its flag is set and its maximum life is not 0. The last case
    // gives a resistance of 256, whose low byte is 0, so the unit must end with resistance 0
    // although the block is applied.
    const SCase cases[] = {
        {"flag 0 keeps the prototype", 0, 40, 2, false},
        {"maximum life 0 is no block", 1, 0, 2, false},
        {"valid block", 1, 40, 2, true},
        {"only the low byte of the resistance", 1, 40, 256, true},
    };
    int32_t key = 600;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new key for each case, 601 to 604, since the units of earlier cases are not removed.
        CMobUnitRecord record = Unit(++key, 1, {20, 30, 0});
        record.state.valid = c.valid;
        if (c.maxLife != 0) {
            // The block is read by byte offset: life at 0, maximum life at 4, speed at 16, the
            // resistances at 112, perception[0][1] at 116 and the first utility skill at 164. If
            // the layout changes, these numbers must change with it.
            Put<int32_t>(record.state.values, 0, 30);
            Put<int32_t>(record.state.values, 4, c.maxLife);
            Put<float>(record.state.values, 16, 2.5f);
            Put<float>(record.state.values, 20, 3.0f);
        }
        Put<uint32_t>(record.state.values, 112, c.resistance);
        Put<float>(record.state.values, 116, 7.0f);
        record.state.values[164] = 9;
        record.state.quickItems = {"scroll", "no such item"};
        record.state.backpack = {"gold ring", "no such item"};
        record.state.weapons = {"sword.steel"};
        CUnit* unit = AsUnit(Create(record));
        ASSERT_NE(unit, nullptr);
        auto* server = dynamic_cast<CUnitServer*>(unit->GetUnitPart());
        ASSERT_NE(server, nullptr);
        const CObjectParams& params = unit->GetMapObjectPart()->objectParams;
        // Each quick item once; a text that makes nothing is skipped.
        EXPECT_NE(unit->GetQuickItem(0), nullptr);
        EXPECT_EQ(unit->GetQuickItem(1), nullptr);
        EXPECT_EQ(unit->GetCarriedItemCount(), 1u);
        // Weapons follow the flag while the quick items and the backpack above do not: a unit with
        // a refused block still gets its scroll and its ring, but no sword.
        EXPECT_EQ(unit->GetWeapon(0) != nullptr, c.applied);
        // Comparing with c.applied checks both ways: a refused block must leave a value other than
        // the one written, so the numbers here must differ from the prototype's.
        EXPECT_EQ(params.maxLife == 40.0f, c.applied);
        EXPECT_EQ(server->GetStats().speed == 2.5f, c.applied);
        EXPECT_EQ(server->GetStats().perception[0][1] == 7.0f, c.applied);
        EXPECT_EQ(server->GetStats().utilitySkills[0] == 9, c.applied);
        if (c.applied) {
            EXPECT_EQ(params.life, 30.0f);
            EXPECT_EQ(server->GetStats().fixedMaxHitPoints, 40.0f);
            const CUnitModelRecord* model = unit->GetModelRecord();
            // Each resistance is scaled by a weight of the unit's model. Without a model record
            // the expected weight is 0, and so is the resistance.
            const float weight = model ? model->resistanceWeights[0] : 0.0f;
            EXPECT_EQ(params.resistances[0][0], static_cast<float>(c.resistance & 0xFF) * weight);
        }
    }
}

// --- traps ---

TEST_F(ZoneContentTest, ArmedTrapFiresOnceAtTheFirstUnitWithinReach) {
    ASSERT_EQ(LoadSample(), 1);
    // The trap takes the next free key after the marker's; the visitors keep clear of it.
    auto marker = Placed<CMobObjectRecord>(700, CMapObjectManager::kStone, {30, 30, 0});
    CMapObject* under = Create(marker);
    ASSERT_NE(under, nullptr);
    // CreateTrapAt gives back the key of the new trap, not the object.
    auto* trap = Find<CTrapObject>(world.CreateTrapAt(0, under));
    ASSERT_NE(trap, nullptr);
    EXPECT_TRUE(trap->IsArmed());
    // The trap's text goes to the zone's engine, which is saved with the zone; the
    // console engine is left alone.
    CScript& script = world.GetZoneScript();
    const int32_t compiled = script.CompileCount;
    const int32_t consoleCompiled = world.GetWorldScript().CompileCount;
    // A tick with nobody in reach clears the fresh flag and leaves the trap armed. The compile
    // counter below must therefore rise by one through the first visitor alone.
    trap->Segment();
    EXPECT_TRUE(trap->IsArmed());
    EXPECT_EQ(trap->GetFlags() & CTrapObject::kFlagFresh, 0u);
    CMobUnitRecord first = Unit(7001, 1, {30.5f, 30.2f, 0});
    ASSERT_NE(Create(first), nullptr);
    trap->Segment();
    EXPECT_FALSE(trap->IsArmed());
    EXPECT_EQ(script.CompileCount - compiled, 1);
    EXPECT_EQ(world.GetWorldScript().CompileCount, consoleCompiled);
    CMobUnitRecord second = Unit(7002, 1, {29.7f, 30, 0});
    ASSERT_NE(Create(second), nullptr);
    // The second visitor is just as close, but the trap is spent, so the counter stays where the
    // first one left it.
    trap->Segment();
    EXPECT_EQ(script.CompileCount - compiled, 1);
    // Disarming by science succeeds only on an armed trap.
    EXPECT_EQ(trap->ApplyScience({}, nullptr), 0);
    trap->Arm();
    EXPECT_EQ(trap->ApplyScience({}, nullptr), 1);
}

// Adds a loaded sample zone and helpers for one trap at (30, 30) that targets side 2. Its casts
// are read from world.casts, the record kept by the test world.
class MagicTrapTest : public ZoneContentTest {
protected:
    void SetUp() override {
        ZoneContentTest::SetUp();
        ASSERT_EQ(LoadSample(), 1);
    }
    // The key is fixed at 800, so a test that needs another trap must destroy the first. An
    // interval of 0 selects the entry mode, and a positive one is the number of ticks between
    // casts.
    CMagicTrapObject* MakeTrap(int32_t interval, std::vector<std::array<float, 3>> zones, bool single = false,
                               const char* spell = "fireball") {
        auto record = Placed<CMobMagicTrapRecord>(800, CMapObjectManager::kMagicTrap, {30, 30, 0.5f});
        record.positionCopy = record.position;
        record.targetMask = 1u << 2;
        record.spellText = spell;
        record.zones = std::move(zones);
        record.interval = interval;
        record.singleTarget = single ? 1 : 0;
        return dynamic_cast<CMagicTrapObject*>(Create(record));
    }
    CUnit* AddUnit(int32_t key, uint8_t side, CVector at) {
        CMobUnitRecord record = Unit(key, side, at);
        return AsUnit(Create(record));
    }
    // Goes through the object grid, so the unit's place in the grid changes together with its
    // position.
    void MoveUnit(CUnit* unit, CVector to) { world.GetAIMap().GetObjectGrid().Move(unit, to); }
    // The ticks (counting from 1) on which the trap cast, over n ticks.
    std::vector<int> Run(CMagicTrapObject* trap, int n, const std::function<void(int)>& each = {}) {
        std::vector<int> ticks;
        for (int tick = 1; tick <= n; ++tick) {
            // The callback runs before the trap's step, so a unit moved in tick 4 is already gone
            // when the trap looks in tick 4.
            if (each) each(tick);
            const size_t before = world.casts.size();
            trap->Segment();
            // One entry per cast, not per tick: two casts in tick 1 would give {1, 1}, so the
            // expected lists also check that there was just one. Earlier casts stay in
            // world.casts, hence the start at before.
            for (size_t i = before; i < world.casts.size(); ++i) ticks.push_back(tick);
        }
        return ticks;
    }
};

TEST_F(MagicTrapTest, IntervalModeCastsAtOnceThenEveryInterval) {
    CMagicTrapObject* trap = MakeTrap(15, {{30, 30, 3}});
    ASSERT_NE(trap, nullptr);
    CUnit* enemy = AddUnit(801, 2, {31, 30, 0});
    // The first cast comes at once, the others 15 ticks apart: 1, 1 + 15 = 16, 16 + 15 = 31.
    EXPECT_EQ(Run(trap, 31), (std::vector<int>{1, 16, 31}));
    ASSERT_FALSE(world.casts.empty());
    EXPECT_EQ(world.casts[0].target, enemy);
    EXPECT_EQ(world.casts[0].caster, nullptr);
    // The spell starts at the trap's own height over the ground, here the 0.5 given as z in
    // MakeTrap.
    EXPECT_FLOAT_EQ(world.casts[0].point.z, world.GetGroundHeight(30, 30) + 0.5f);
}

TEST_F(MagicTrapTest, EntryModeCastsOncePerEntry) {
    CMagicTrapObject* trap = MakeTrap(0, {{30, 30, 3}});
    ASSERT_NE(trap, nullptr);
    CUnit* enemy = AddUnit(801, 2, {31, 30, 0});
    // The unit is inside from tick 1 and leaves in tick 4. Its return in tick 6 counts as a new
    // entry, while ticks 2, 3 and 7 to 9 stay quiet because it has not left in between.
    const auto ticks = Run(trap, 9, [&](int tick) {
        if (tick == 4) MoveUnit(enemy, {40, 30, 0});
        if (tick == 6) MoveUnit(enemy, {30, 31, 0});
    });
    EXPECT_EQ(ticks, (std::vector<int>{1, 6}));
}

TEST_F(MagicTrapTest, OnlyTargetSidesAreHitAndSingleTargetTakesTheNearestOnce) {
    CMagicTrapObject* trap = MakeTrap(15, {{30, 30, 4}, {31, 30, 4}}, true);
    ASSERT_NE(trap, nullptr);
    // The two closest units, 0.2 and 0.1 away, are of sides 3 and 1 and must be passed over. Of
    // side 2, unit 804 is about 0.71 from the centre of either zone, nearer than 803 and 805. It
    // stands in both zones and must still be hit once.
    AddUnit(801, 3, {30.2f, 30, 0});
    AddUnit(802, 1, {30.1f, 30, 0});
    AddUnit(803, 2, {33, 30, 0});
    CUnit* nearest = AddUnit(804, 2, {30.5f, 30.5f, 0});
    AddUnit(805, 2, {28, 31, 0});
    EXPECT_EQ(Run(trap, 1), (std::vector<int>{1}));
    ASSERT_EQ(world.casts.size(), 1u);
    EXPECT_EQ(world.casts[0].target, nearest);
}

TEST_F(MagicTrapTest, WithoutASpellNothingHappens) {
    for (int32_t interval : {15, 0}) {
        CMagicTrapObject* trap = MakeTrap(interval, {{30, 30, 3}}, false, "");
        ASSERT_NE(trap, nullptr);
        AddUnit(801, 2, {31, 30, 0});
        EXPECT_TRUE(Run(trap, 3).empty());
        // Even in entry mode the unit within reach is not noted as being inside.
        EXPECT_EQ(trap->GetInsideCount(), 0u);
        // Both keys are used again in the second pass.
        world.DestroyMapObject(800);
        world.DestroyMapObject(801);
    }
}

// Objects removed together that hold one another (a trap the units inside it, units
// attacking each other) are all let go: none stays alive through another's hold.
TEST_F(MagicTrapTest, ObjectsRemovedTogetherAreAllReleased) {
    // The units' keys lie on either side of the trap's 800, so there are holds towards both a
    // lower and a higher key, and removal in key order cannot undo them by luck.
    CUnit* first = AddUnit(799, 2, {30.5f, 30, 0});
    CMagicTrapObject* trap = MakeTrap(0, {{30, 30, 3}});
    CUnit* second = AddUnit(801, 2, {31, 30, 0});
    ASSERT_TRUE(first && trap && second);
    // One tick is enough for the trap to note both units as inside. The attacks below then tie the
    // units to each other, which closes the ring of holds.
    Run(trap, 1);
    ASSERT_EQ(trap->GetInsideCount(), 2u);
    first->GetServer()->Attack(second, 6, false, 0);
    second->GetServer()->Attack(first, 6, false, 0);

    world.RemoveAllMapObjects();
    CMapObjectManager* objects = world.GetMapObjectManager();
    for (const int32_t key : {799, 800, 801}) {
        // Both lookups are needed: an object can be gone from the world's search while the object
        // manager still has it because something holds it.
        EXPECT_EQ(world.FindObject(key), nullptr) << key;
        EXPECT_EQ(objects->FindInstant(key), nullptr) << key << " is still held";
    }
}

// --- levers in the world ---

TEST_F(ZoneContentTest, LeverStateChangesTakeTheTableDurationOrTenTicks) {
    ASSERT_EQ(LoadSample(), 1);
    CLeverRecord slow;
    slow.name = "crate";
    slow.duration = 25;
    // The table now holds "crate" alone. The other model finds no entry and falls back to ten
    // ticks, which gives the rate 1/10 against 1/25.
    ASSERT_EQ(GetLeverTable().LoadImage(BuildLeversImage({slow})), 1);
    struct SCase {
        const char* model;
        float rate;
    };
    int32_t key = 900;
    for (const SCase& c : {SCase{"crate", 1 / 25.0f}, SCase{"unmoco2", 1 / 10.0f}}) {
        SCOPED_TRACE(c.model);
        auto record = Placed<CMobLeverRecord>(++key, CMapObjectManager::kLever, {20, 40, 0}, c.model);
        record.stateCount = 3;
        // The record's morph is the lever's first shape.
        record.morph = {0.5f, 0.0f, 0.5f};
        auto* lever = dynamic_cast<CLeverObject*>(Create(record));
        ASSERT_NE(lever, nullptr);
        // State 2 is the last of three, so the second morph value goes to 1. With -1 the change
        // takes the lever's own duration: the animation holds start, target and, at index 3, the
        // share covered per tick. The lever's own morph is at its target already.
        lever->SetState(2, -1);
        EXPECT_EQ(lever->GetState(), 2);
        EXPECT_FLOAT_EQ(lever->m_morph[1], 1.0f);
        EXPECT_FLOAT_EQ(lever->GetAnimation()[3], c.rate);
        EXPECT_FLOAT_EQ(lever->GetAnimation()[0], 0.0f);
        EXPECT_FLOAT_EQ(lever->GetAnimation()[1], 1.0f);
        // A duration of 0 changes the state at once: the rate is 0, and start and target are
        // equal.
        lever->SetState(0, 0);
        EXPECT_EQ(lever->GetAnimation()[3], 0.0f);
        EXPECT_EQ(lever->GetAnimation()[0], lever->GetAnimation()[1]);
        world.DestroyMapObject(key);
    }
    // The table is shared by the whole process, and entries left in it would change lever
    // durations in later tests.
    GetLeverTable().Clear();
}

// A gate across the sample zone's ground: closing it blocks its cells, moves a unit
// standing in it to the nearest reachable point and makes paths go around; opened
// again, the cells are free.
TEST_F(ZoneContentTest, ClosingGateBlocksItsCellsAndMovesAUnitOut) {
    ASSERT_EQ(LoadSample(), 1);
    CAIMap& map = world.GetAIMap();
    auto record = Placed<CMobLeverRecord>(960, CMapObjectManager::kLever, {30, 30, 0}, "gate");
    record.stateCount = 2;
    record.sectorGraph = 1;
    record.morph = {0.5f, 0.0f, 0.5f};
    auto* gate = dynamic_cast<CLeverObject*>(Create(record));
    ASSERT_NE(gate, nullptr);
    CMobUnitRecord inside = Unit(961, 1, {30.05f, 30.5f, 0});
    auto* trapped = AsUnit(Create(inside));
    CMobUnitRecord walker = Unit(962, 1, {26, 30, 0});
    auto* traveller = AsUnit(Create(walker));
    ASSERT_NE(trapped, nullptr);
    ASSERT_NE(traveller, nullptr);
    const CVector onWall{30, 31, 0};
    const int32_t movementClass = 0;
    // The gate starts open, so this cell must be free now. Otherwise the check after closing would
    // prove nothing.
    ASSERT_TRUE(map.IsPassable(movementClass, onWall));

    gate->SetState(1, 0);
    EXPECT_FALSE(map.IsPassable(movementClass, onWall));
    // The wall runs along x = 30 and shuts the cells at y = 27 and y = 31 alike, but not those two
    // units to the side.
    EXPECT_FALSE(map.IsPassable(movementClass, {30, 27, 0}));
    EXPECT_TRUE(map.IsPassable(movementClass, {28, 31, 0}));
    // The unit inside stands on a reachable cell now, still filed in the grid.
    EXPECT_NE(trapped->GetPosition().x, 30.05f);
    EXPECT_TRUE(map.HasExitFromCell(*trapped));
    EXPECT_TRUE(map.GetObjectGrid().Contains(trapped));
    // A path to the other side never crosses the wall's cells.
    CMovePlan plan;
    // The traveller at (26, 30) and the goal at (34, 30) lie on opposite sides of the wall, so the
    // straight way is barred.
    ASSERT_TRUE(map.FindPath(*traveller, {34, 30, 0}, plan, 1000000.0f, 0));
    // The plan comes in two parts, the points already in the command and those still pending. Both
    // are joined so that the whole path is checked. Points are cell numbers of half a unit: cell
    // 60 has its centre at (60 + 0.5) * 0.5 = 30.25.
    CPathPointList all = plan.command.points;
    all.AppendList(plan.pending);
    // Judged in the traveller's own class, which its shape gave it when it was made.
    for (const SPathPoint& point : all)
        EXPECT_TRUE(
            map.IsPassable(traveller->GetGridClass(), {(point.x + 0.5f) * 0.5f, (point.y + 0.5f) * 0.5f, 0}))
            << point.x << "," << point.y;

    gate->SetState(0, 0);
    EXPECT_TRUE(map.IsPassable(movementClass, onWall));
    EXPECT_TRUE(map.IsPassable(movementClass, {30, 27, 0}));
}

TEST_F(ZoneContentTest, AWallPlacedAfterTheZoneLoadedRebuildsTheSectorGraphAroundIt) {
    ASSERT_EQ(LoadSample(), 1);
    CAIMap& map = world.GetAIMap();
    CAIPathSearch& search = map.GetPathSearch();
    // The sample's graph image is a stand-in: start from the graph of the terrain itself.
    search.Build();
    // The range 5 to 10 takes in sector 7 with its neighbours, since a wall can change the links
    // of the sectors around it as well.
    const std::vector<int32_t> before = SectorGraphAround(search, 5, 10);

    // A gate made closed at (30, 30) once the zone stands: map cells 60, 60 lie in sector 7, 7.
    CMobLeverRecord record = ClosedGateRecord(970);
    ASSERT_NE(Create(record), nullptr);
    // The wall must really be in the map, or an unchanged graph would be correct.
    ASSERT_FALSE(map.IsPassable(0, {30, 31, 0}));
    // Read before the explicit RebuildArea below, so it shows what placing the gate did by itself.
    const std::vector<int32_t> walled = SectorGraphAround(search, 5, 10);
    EXPECT_NE(walled, before) << "the graph still describes the ground without the wall";
    // It is the graph the terrain and the wall give.
    search.RebuildArea(5, 10, 5, 10);
    EXPECT_EQ(SectorGraphAround(search, 5, 10), walled);
}

namespace {

// Everything passability reads of a map, cell by cell: codes, ground, flags and spans.
std::vector<int64_t> MapImage(const CAIMap& map) {
    // Row by row, each cell adds three numbers and then four for each of its spans. Two images are
    // equal only if the maps agree in every cell, including the number and order of spans.
    std::vector<int64_t> image;
    for (int32_t y = 0; y < map.GetHeight(); ++y)
        for (int32_t x = 0; x < map.GetWidth(); ++x) {
            const CAICell& cell = map.Cell(x, y);
            image.insert(image.end(), {cell.classCodes, cell.height, cell.flags});
            map.ForEachSpan(x, y, [&image](int32_t bottom, int32_t top, int32_t kind, int32_t grade) {
                image.insert(image.end(), {bottom, top, kind, grade});
            });
        }
    return image;
}

} // namespace

// A fresh zone's objects are placed inside one passability update: a closed gate placed first
// has not shut its cells while the others load, only when the zone stands; the map then holds
// what placing the objects one by one, each rebuilt at once, gives.
TEST_F(ZoneContentTest, AFreshZonesObjectsAreBuiltIntoTheMapOnceWhenItStands) {
    constexpr CVector kOnWall{30, 31, 0};
    CMobFileWriter mob;
    mob.content = SampleMobContent();
    mob.script = SampleMobScript();
    mob.Add(ClosedGateRecord(50));
    // Must come before LoadSample, which loads the zone's objects from this name.
    mob.WriteTo(Maps() / "sample.mob");
    struct SPoll {
        bool updateOpen, wallOpen;
    };
    std::vector<SPoll> polls;
    // The loading steps poll the network between the objects, and before and after the rebuild.
    SMovieHost host;
    // The callback takes the world and polls by reference, so the host is reset right after
    // loading, before an assertion can end the test and leave it pointing at dead locals.
    host.pollNetworkLinks = [&] {
        const CAIMap& map = world.GetAIMap();
        polls.push_back({map.IsUpdateOpen(), map.IsPassable(0, kOnWall)});
    };
    SetMovieHost(host);
    const int loaded = LoadSample();
    SetMovieHost({});
    ASSERT_EQ(loaded, 1);
    // Frame 0 comes before the map loads, the last after the rebuild.
    ASSERT_GE(polls.size(), 4u);
    // Leaves out the first and last polls. At least four are required above, so two or more are
    // checked here.
    for (size_t i = 1; i + 1 < polls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(polls[i].updateOpen);
        EXPECT_TRUE(polls[i].wallOpen) << "the gate's cells were rebuilt before the zone stood";
    }
    EXPECT_FALSE(polls.back().updateOpen);
    EXPECT_FALSE(polls.back().wallOpen);
    EXPECT_FALSE(world.GetAIMap().IsPassable(0, kOnWall));

    CCastRecordingWorld oneByOne;
    ASSERT_EQ(oneByOne.Create(), 1);
    // Writes sample.mob anew before the second world loads it, as the file held the gate and the
    // sample records until now. Here they are created one at a time instead, and each changes the
    // map outside a common update.
    WriteSampleMob(m_dir.Path());
    ASSERT_EQ(oneByOne.NewZone("sample.mpr", "sample.mob", "sample"), 1);
    CMobContent placed = SampleMobContent();
    placed.AddRecord(std::make_unique<CMobLeverRecord>(ClosedGateRecord(50)));
    for (auto& [key, record] : placed.records) {
        SCOPED_TRACE(key);
        // Creation gives the new key, or -1 on failure. A failed record would otherwise show up
        // only as a difference between the maps.
        ASSERT_NE(oneByOne.CreateMapObject(*record), -1);
    }
    EXPECT_EQ(MapImage(world.GetAIMap()), MapImage(oneByOne.GetAIMap()));
    oneByOne.Destroy();
}

TEST_F(ZoneContentTest, EffectRecordsOfAFileBecomeEffectsAndASoundWithoutWavesHasNoName) {
    ASSERT_EQ(LoadSample(), 1);
    CMobFileWriter mob;
    CMobLightRecord light;
    light.key = 300;
    light.values = {0.5f, 0.25f, 1, 12};
    mob.Add(light);
    CMobSoundRecord silent;
    silent.key = 301;
    mob.Add(silent);
    CMobParticleSourceRecord particles;
    particles.key = 302;
    particles.particleKind = 8248;
    mob.Add(particles);
    ASSERT_EQ(Place(mob), 1);
    // Effects are kept apart from the map objects, in the world's effect list, but are found under
    // the key of their record.
    auto* lamp = dynamic_cast<CEffectPointLight*>(world.GetEffects().Find(300));
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->m_radius, 12);
    auto* sound = dynamic_cast<CEffectSound*>(world.GetEffects().Find(301));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->GetSampleName(), "");
    EXPECT_EQ(sound->m_nearDistance, 10.0f);
    auto* source = dynamic_cast<CEffectParticle*>(world.GetEffects().Find(302));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->m_kind, 8248);
}

// A server and a client world of one process: a lever's block 5 makes the client copy
// animate and play the lever's sound; a torch placed on the server burns on the
// client with its flame, light and looping sound.
TEST(ClientZoneContentTest, LeverAndTorchReachTheClient) {
    CTempDir dir;
    // The settings are one object for the process. A copy is kept here and put back at the end,
    // after the inner block has destroyed both worlds.
    CSettings saved = GetSettings();
    {
        CLeverRecord plain;
        plain.duration = 10;
        plain.sound = "gate.wav";
        // The table is filled before the worlds exist, so their levers can find this entry. Its
        // duration of 10 gives the rate 0.1 expected on the client.
        ASSERT_EQ(GetLeverTable().LoadImage(BuildLeversImage({plain})), 1);
        CClientZone zone(dir / "zone");
        CSoundManager* sounds = zone.Client().GetSoundManager();
        ASSERT_NE(sounds, nullptr);
        ASSERT_EQ(sounds->Init(nullptr, 0, 0, 22050, 16), 1);
        // A hundred zero samples make a valid wave that is silent. The test looks at the voices
        // that were started, not at what is heard.
        const std::string wave = MakePcmWave(22050, 1, 8, std::vector<int16_t>(100, 0));
        CResWriter().Add("gate.wav", wave).Add("nature\\fire\\small.wav", wave).WriteTo(dir / "sfx.res");
        ASSERT_EQ(sounds->AddSampleArchive((dir / "sfx.res").string()), 1);
        ASSERT_TRUE(zone.EnsureRunning());
        CMobTorchRecord torch;
        torch.key = 703;
        torch.creationKey = CMapObjectManager::kTorch;
        torch.position = {32, 30, 0};
        torch.flameOffset = {0, 0, 1.5f};
        ASSERT_GE(zone.Server().CreateMapObject(torch), 0);
        // The torch exists only on the server so far. These steps give it time to reach the
        // client, where it is looked up under the same key, 703.
        zone.Run(3);

        auto* lever = dynamic_cast<CLeverObject*>(zone.Server().FindObject(CClientZone::kLeverKey));
        auto* copy = dynamic_cast<CLeverObject*>(zone.Client().FindRegistered(CClientZone::kLeverKey));
        ASSERT_NE(lever, nullptr);
        ASSERT_NE(copy, nullptr);
        CLeverSetup setup;
        setup.stateCount = 2;
        lever->Setup(setup);
        // Packs the set-up first, so that the move to state 1 is a change of its own for the
        // second pack.
        lever->PackChangedState();
        lever->SetState(1, -1);
        lever->PackChangedState();
        // The packed bytes are handed to the client copy directly, so this part does not depend on
        // when the network delivers them.
        CMessageStream update(lever->GetReplication().GetOutput2().Bytes());
        // A listener low over the lever and the effects volume the zone load turned off
        // back on: a silent one-shot would not start.
        sounds->SetListener({copy->GetPosition().x, copy->GetPosition().y, 0}, {0, 1, 0});
        sounds->SetSfxVolume(100);
        ASSERT_EQ(copy->UnpackState(1, update), 1);
        EXPECT_FLOAT_EQ(copy->GetAnimation()[1], 1.0f);
        EXPECT_FLOAT_EQ(copy->GetAnimation()[3], 0.1f);
        // One tick covers a tenth of the way, so the copy's morph must still be below its target
        // of 1: the client plays the change instead of jumping to its end.
        EXPECT_EQ(copy->Segment(), 1);
        EXPECT_LT(copy->m_morph[1], 1.0f);
        // Searches all voice slots and returns the first busy one with this name, or null. Slots
        // that are not busy are passed over whatever name they hold. The pointer leads into the
        // sound manager and is read before anything else runs.
        auto voiceNamed = [sounds](std::string_view name) -> const CSoundManager::SSoundVoice* {
            for (int i = 0; i < CSoundManager::kVoiceCount; ++i)
                if (sounds->GetVoice(i).busy && sounds->GetVoice(i).name == name) return &sounds->GetVoice(i);
            return nullptr;
        };
        const CSoundManager::SSoundVoice* gate = voiceNamed("gate.wav");
        ASSERT_NE(gate, nullptr);
        EXPECT_EQ(gate->nearDistance, CLeverObject::kSoundNear);
        EXPECT_EQ(gate->farDistance, CLeverObject::kSoundFar);
        const CSoundManager::SSoundVoice* fire = voiceNamed("nature\\fire\\small.wav");
        ASSERT_NE(fire, nullptr);
        EXPECT_TRUE(fire->looped);

        auto* burning = dynamic_cast<CTorchObject*>(zone.Client().FindRegistered(703));
        ASSERT_NE(burning, nullptr);
        // The client's torch carries a part of its own type with the flame and the light. The cast
        // gives null if the object was made with another kind of part.
        auto* part = dynamic_cast<CTorchObjectClientSpecific*>(burning->GetTorchPart());
        ASSERT_NE(part, nullptr);
        EXPECT_FLOAT_EQ(part->m_radius, 7.0f);
        ASSERT_NE(part->GetFlame(), nullptr);
        EXPECT_EQ(part->GetFlame()->GetKind(), CParticle::kTorchFlame);
        EXPECT_NE(part->GetLight(), nullptr);
    }
    // Runs after the inner block has ended, so both worlds are gone before the lever table is
    // emptied.
    GetLeverTable().Clear();
    GetSettings() = saved;
}
