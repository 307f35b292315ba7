/*
 * Tests a zone's weather, clocks and saved state on the sample zone. The weather tests step the
 * tick counter by hand and seed the global random generator, so their draws repeat from run to
 * run. The save tests fill a world, write it to a memory stream, and read that stream into a
 * second world, which is then compared with the first. Most of them load the sample zone into the
 * second world before the restore, since static objects come from the zone's files and not from
 * the save.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "ZoneFixture.h"
#include "ai/Motivation.h"
#include "ai/MoveCommand.h"
#include "ai/UnitLogic.h"
#include "core/IsaacRandom.h"
#include "effects/Effect.h"
#include "items/SpellCast.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObjectKinds.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"

namespace {

void SeedIsaac(uint32_t seed) {
    // The product wraps modulo 2^32, which is well defined for unsigned values, and the words then
    // count up from it. Equal seeds therefore give equal material and the same sequence of draws.
    // The generator is global, so a test seeds it just before the steps that depend on it.
    std::array<uint32_t, CIsaacRandom::kSize> material{};
    for (size_t i = 0; i < material.size(); ++i) material[i] = seed * 2654435761u + static_cast<uint32_t>(i);
    CIsaacRandom::Global().SeedWithResults(material);
}

class ZoneWeatherTest : public CZoneFixture {
protected:
    CPlayer* AddPlayer() {
        CPlayer* player = world.GetPlayerManager()->CreatePlayer();
        // Clears whatever creating the player flagged, so that bits seen later come from the calls
        // under test.
        player->SetPendingUpdates(0);
        return player;
    }
    // The weather steps at which the weather kind changed.
    std::vector<int> RunWeatherSteps(int steps) {
        std::vector<int> changes;
        // The starting kind is read before the first step, so a change in step 0 is recorded too.
        int32_t kind = world.GetWeatherKind();
        for (int step = 0; step < steps; ++step) {
            // One step is 64 ticks. UpdateWeather is called directly instead of running the whole
            // server tick, so nothing but the weather and what it drives moves on.
            world.SetTickCounter(world.GetTickCounter() + 64);
            world.UpdateWeather();
            if (world.GetWeatherKind() != kind) changes.push_back(step);
            kind = world.GetWeatherKind();
        }
        return changes;
    }
};

TEST_F(ZoneWeatherTest, WeatherChangesAtMostOncePerTenSteps) {
    ASSERT_EQ(LoadSample(), 1);
    world.SetWorldMode(1);
    for (int32_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        SeedIsaac(static_cast<uint32_t>(mode));
        world.SetZoneWeather(mode);
        const std::vector<int> changes = RunWeatherSteps(3000);
        // At least four changes are required first; with fewer than two the loop over the gaps
        // would check nothing and still pass.
        ASSERT_GE(changes.size(), 4u);
        for (size_t i = 1; i < changes.size(); ++i) EXPECT_GE(changes[i] - changes[i - 1], 10);
        EXPECT_TRUE(world.GetWeatherKind() == 0 || world.GetWeatherKind() == mode);
        // The intensity is checked whatever the kind is at the end: it keeps the zone's value, 20
        // for mode 1 and 40 for mode 2, even when the last step left the weather at kind 0.
        EXPECT_EQ(world.GetWeatherIntensity(), mode == 1 ? 20.0f : 40.0f);
    }
}

TEST_F(ZoneWeatherTest, TornadoZonesStartTornadoesOnOpenGroundOnly) {
    struct SCase {
        const char* what;
        uint32_t tileKind;
        bool water;
        bool tornadoes;
    };
    const SCase cases[] = {
        {"open ground", 1, false, true},
        {"other open ground", 3, false, true},
        {"other ground", 2, false, false},
        {"water", 1, true, false},
    };
    ASSERT_EQ(LoadSample(), 1);
    world.SetWorldMode(1);
    world.SetZoneWeather(3);
    // 100 × 100 units of the 512 × 512 the draws cover.
    constexpr int32_t kCells = 200;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CAIMap& map = world.GetAIMap();
        // The cells are half a unit wide, so 200 of them make the 100 units a side that the start
        // positions are checked against below.
        map.SetCells(kCells, kCells, std::vector<uint16_t>(kCells * kCells, 0), 1.0f);
        for (int32_t y = 0; y < kCells; ++y)
            for (int32_t x = 0; x < kCells; ++x) map.SetObstacleWord(x, y, c.tileKind);
        map.SetWaterCells(std::vector<uint8_t>(kCells * kCells, c.water ? 1 : 0));
        // The keys are collected first because removing an effect while walking the container
        // would disturb the iteration. Clearing the effects keeps one case's tornadoes out of the
        // next case's count.
        std::vector<int32_t> keys;
        for (const auto& [key, effect] : world.GetEffects()) keys.push_back(key);
        for (int32_t key : keys) world.RemoveEffect(key);
        // Each case starts from the same seed, so the difference between the cases lies in the
        // ground and not in the luck of the draws.
        SeedIsaac(11);
        // The map covers 10,000 of 262,144 square units, about 4 percent of the area drawn from.
        // Many steps are needed before a start on it can be expected.
        RunWeatherSteps(1000);
        // Mode 3 shows itself through effects alone; the weather kind stays 0.
        EXPECT_EQ(world.GetWeatherKind(), 0);
        int tornadoes = 0;
        for (const auto& [key, effect] : world.GetEffects()) {
            auto* tornado = dynamic_cast<CEffectTornado*>(effect);
            // Older effects were removed above, so anything found here was started by these steps
            // and has to be a tornado.
            ASSERT_NE(tornado, nullptr);
            ++tornadoes;
            const CVector from = tornado->GetPosition();
            EXPECT_TRUE(from.x >= 0 && from.x < 100 && from.y >= 0 && from.y < 100)
                << from.x << ", " << from.y;
            // Its way is longer than 30 units at 0.096 to 0.144 units a tick.
            EXPECT_GT(tornado->GetTicksLeft(), 30 / 0.144f);
            EXPECT_EQ(tornado->GetCreationTick(), tornado->GetStartTick());
        }
        // Only whether there are tornadoes matters, not how many; the count is printed to help
        // when the check fails.
        EXPECT_EQ(tornadoes > 0, c.tornadoes) << tornadoes;
    }
}

TEST_F(ZoneWeatherTest, BriefingZonesHaveNoWeatherButTheirClocksRun) {
    ASSERT_EQ(LoadSample(), 1);
    world.SetDayLength(60);
    world.SetWorldMode(3);
    world.SetZoneWeather(1);
    CPlayer* player = AddPlayer();
    // Sets the player's clock to start now, so that gtime counts just the ticks of the steps
    // below.
    player->SetLastClockTick(world.GetTickCounter());
    SeedIsaac(7);
    EXPECT_TRUE(RunWeatherSteps(2000).empty());
    EXPECT_EQ(world.GetWeatherKind(), 0);
    EXPECT_EQ(world.GetLastLightningTick(), 0);
    // A day length of 60 gives 900 ticks to a game hour. The 2000 steps of 64 ticks are 128,000
    // ticks, so gtime ends near 142.2 hours; the tolerance leaves room for the rounding added up
    // over 2000 small additions.
    EXPECT_NEAR(player->GetVariables().Get("gtime"), 2000 * 64 / 900.0, 1e-2);
}

TEST_F(ZoneWeatherTest, ZoneWeatherStopsSnowWithTheRainIntensity) {
    ASSERT_EQ(LoadSample(), 1);
    CPlayer* player = AddPlayer();
    world.SetWeather(2, 40.0f);
    // SetWeather has flagged the player itself, so the bits are cleared before the call under
    // test.
    player->SetPendingUpdates(0);
    world.SetZoneWeather(3);
    EXPECT_EQ(world.GetWeatherKind(), 0);
    // The snow had intensity 40; switching the zone to mode 3 stops it and leaves 20 behind,
    // although the kind is now 0.
    EXPECT_EQ(world.GetWeatherIntensity(), 20.0f);
    EXPECT_EQ(world.GetZoneWeatherMode(), 3);
    EXPECT_EQ(player->GetPendingUpdates(), CPlayer::kUpdateWeather);
    // Without weather nothing is flagged.
    player->SetPendingUpdates(0);
    world.SetZoneWeather(1);
    EXPECT_EQ(player->GetPendingUpdates(), 0u);
}

TEST_F(ZoneWeatherTest, WindForceIsClampedAndFlagged) {
    CPlayer* player = AddPlayer();
    // Besides values on both sides of the range 0 to 1, the list holds the special ones.
    // Not-a-number fails every ordered comparison, so a plain clamp could let it through; it has
    // to be stored as 0, while infinity becomes 1.
    const std::pair<float, float> cases[] = {{1.7f, 1.0f},
                                             {-0.5f, 0.0f},
                                             {0.25f, 0.25f},
                                             {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                                             {std::numeric_limits<float>::infinity(), 1.0f}};
    for (const auto& [given, stored] : cases) {
        player->SetPendingUpdates(0);
        world.SetWind({0, 1, 0}, given);
        EXPECT_EQ(world.GetWindForce(), stored) << given;
        // The flag is expected for each value, including those that had to be clamped, and no
        // other bit may be set with it.
        EXPECT_EQ(player->GetPendingUpdates(), CPlayer::kUpdateWind);
    }
}

TEST_F(ZoneWeatherTest, StoppingTheClockKeepsTheHour) {
    CPlayer* player = AddPlayer();
    world.SetDayLength(60);
    world.SetTimeOfDay(14.5f);
    // At 900 ticks to the hour, 450 ticks are half an hour: 14.5 becomes 15.0.
    world.SetTickCounter(world.GetTickCounter() + 450);
    const double hour = world.GetHour();
    EXPECT_NEAR(hour, 15.0, 1e-3);
    player->SetPendingUpdates(0);
    // A day length of 0 stops the clock. The hour reached so far has to be kept as the new base,
    // or the time would fall back to the 14.5 set above.
    world.SetDayLength(0);
    EXPECT_NEAR(world.GetHour(), hour, 1e-4);
    // These ticks would be a full hour on a running clock.
    world.SetTickCounter(world.GetTickCounter() + 900);
    EXPECT_NEAR(world.GetHour(), hour, 1e-4);
    // Masked, because other update bits may be set as well.
    EXPECT_EQ(player->GetPendingUpdates() & CPlayer::kUpdateTimeOfDay, CPlayer::kUpdateTimeOfDay);
}

TEST_F(ZoneWeatherTest, GameTimeFollowsTheTicksSinceThePlayersLastUpdate) {
    world.SetDayLength(60);
    CPlayer* player = AddPlayer();
    player->SetLastClockTick(world.GetTickCounter());
    world.SetTickCounter(world.GetTickCounter() + 100);
    // The argument is a number of hours added on top of the elapsed ticks. With 0, just the 100
    // ticks count: 100 / 900, about 0.111 hours.
    world.AdvancePlayerClocks(0);
    EXPECT_NEAR(player->GetVariables().Get("gtime"), 100.0 / 900.0, 1e-6);
    // No tick has passed since the call before, so exactly 2 hours are added. If that call had not
    // moved the player's last clock tick on, the 100 ticks would be counted a second time.
    world.AdvancePlayerClocks(2);
    EXPECT_NEAR(player->GetVariables().Get("gtime"), 2 + 100.0 / 900.0, 1e-5);
    // A clock tick ahead of the world adds nothing.
    player->SetLastClockTick(world.GetTickCounter() + 50);
    world.AdvancePlayerClocks(0);
    EXPECT_NEAR(player->GetVariables().Get("gtime"), 2 + 100.0 / 900.0, 1e-5);
}

class ZoneSaveTest : public CZoneFixture {
protected:
    // A zone with a static tree, a monster, a hero, a lever, a light, a cast in
    // flight, a raised alarm, relations, a fade, loot and the game paused.
    void FillZone() {
        ASSERT_EQ(LoadSample(), 1);
        CMobObjectRecord tree = ObjectRecord(1, CMapObjectManager::kTree, 10);
        ASSERT_NE(Create(tree), nullptr);
        // Called after the tree is made and before the other objects. The round trip expects key
        // 10 to be missing after a restore, while the objects made from here on come back.
        world.BuildStaticObjectsMessage();
        CMobUnitRecord monster = UnitRecord(20, {30, 40, 0});
        monster.side = 3;
        ASSERT_NE(Create(monster), nullptr);
        CMobUnitRecord hero = UnitRecord(1500000000, {50, 60, 0});
        hero.creationKey = CMapObjectManager::kHuman;
        ASSERT_NE(Create(hero), nullptr);
        CMobLeverRecord lever;
        lever.creationKey = CMapObjectManager::kLever;
        lever.key = 30;
        lever.scriptName = "gate";
        ASSERT_NE(Create(lever), nullptr);
        CMobLightRecord light;
        light.key = 40;
        ASSERT_EQ(world.CreateMapObject(light), 40);
        CSpellCast* cast = CSpellCast::New();
        // The cast refers to the monster and the hero, so both must exist before it is started.
        cast->Start(&world, nullptr, world.FindObject(20), {1, 2, 3}, world.FindObject(1500000000), {4, 5, 6},
                    9);
        world.AddSpellInFlight(cast);
        world.SetGlobalAlarm(2, {7, 8, 0}, true);
        // Sets one pair away from the value 1 that the round trip reads for the untouched pair 3
        // and 5.
        world.GetRelations().SetRelation(3, 4, 2, false);
        world.AddValueFade(5, 1.0f, 40);
        world.SetDayLength(60);
        world.SetTimeOfDay(9.5f);
        world.SetWeather(1, 20.0f);
        world.SetZoneWeather(2);
        // The snow is set again after SetZoneWeather, because changing the zone's mode can stop
        // the weather and replace its intensity. Set in this order, kind 2, intensity 40 and mode
        // 2 all stand when the zone is saved.
        world.SetWeather(2, 40.0f);
        world.SetCaveFlag(1);
        world.SetWind({0, 1, 0}, 0.6f);
        // A briefing zone: no random weather while the restore sets the clock.
        world.SetWorldMode(3);
        // Moves the counter to a recognisable value that the tests look for later. The clock moves
        // with it, so the hour is no longer the 9.5 set above and tests compare it with GetHour
        // instead.
        world.SetTickCounter(777);
        // An extra file without ambient block and with the relations left alone.
        CMobFileWriter extra;
        extra.withAmbient = false;
        extra.content.relationFlag = false;
        extra.WriteTo(Maps() / "extra.mob");
        ASSERT_EQ(world.LoadMapObjectsFile("extra.mob"), 1);
        CLootRecord& loot = world.GetLootRecords().emplace_back();
        loot.objectKey = 20;
        loot.money = 55;
        // The pause is part of the saved state, so a restored world is paused too. A test that
        // wants to run ticks after a restore must lift it before saving.
        world.SetPaused(true);
    }
    // The sample's gate across the ground at (30, 30), closed: its wall stands over the
    // cells from y 27 to 33.
    CLeverObject* AddClosedGate() {
        CMobLeverRecord record;
        record.key = 960;
        record.creationKey = CMapObjectManager::kLever;
        record.position = {30, 30, 0};
        record.modelName = "gate";
        record.stateCount = 2;
        record.sectorGraph = 1;
        // The second morph value 0 creates the gate open; the SetState call below is what closes
        // it. ClosedGateRecord starts closed instead, so the two cover different ways for a wall
        // to appear.
        record.morph = {0.5f, 0.0f, 0.5f};
        auto* gate = dynamic_cast<CLeverObject*>(Create(record));
        // EXPECT is used because ASSERT returns without a value, which a function with a result
        // does not allow. The null is passed on for the caller to assert.
        EXPECT_NE(gate, nullptr);
        if (gate) gate->SetState(1, 0);
        return gate;
    }
    static constexpr CVector kOnWall{30, 31, 0};
    std::vector<uint8_t> Save(CWorldServer& from) {
        CMemoryStream stream;
        // A failed write is reported here, yet the bytes written so far are still returned.
        EXPECT_TRUE(from.WriteSave(stream));
        return stream.ToVector();
    }
    // A new world on the sample zone, restored from the saved state.
    static void Restore(CWorldServer& fresh, const std::vector<uint8_t>& saved) {
        // A failing ASSERT leaves just this helper, not the test. Callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE so that they do not go on with a half-restored world.
        ASSERT_EQ(fresh.Create(), 1);
        ASSERT_EQ(fresh.NewZone("sample.mpr", "sample.mob", "sample"), 1);
        CMemoryStream stream(saved);
        ASSERT_EQ(fresh.LoadSave(stream, nullptr), 1);
    }
};

TEST_F(ZoneSaveTest, RoundTripRestoresTheZone) {
    FillZone();
    const std::vector<uint8_t> saved = Save(world);
    const std::vector<uint8_t> again = Save(world);
    // Two writes in a row must give the same bytes: saving may not change the world, and the order
    // of the rows may not vary.
    EXPECT_EQ(saved, again);

    CCastRecordingWorld fresh;
    ASSERT_EQ(fresh.Create(), 1);
    ASSERT_EQ(fresh.NewZone("sample.mpr", "sample.mob", "sample"), 1);
    CMemoryStream stream(saved);
    ASSERT_EQ(fresh.LoadSave(stream, nullptr), 1);
    // The reader must end exactly at the end of the stream; bytes left over would mean that a row
    // was read with a different layout from the one written.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());

    auto* monster = AsUnit(fresh.FindObject(20));
    ASSERT_NE(monster, nullptr);
    EXPECT_NEAR(monster->GetPosition().x, 30, 0.01f); // made standing where its clients see it
    EXPECT_NE(fresh.FindObject(1500000000), nullptr);
    EXPECT_NE(fresh.GetScriptedObjects().Find(30), nullptr);
    EXPECT_EQ(fresh.FindObject(10), nullptr) << "static objects come from the object file, not the save";
    EXPECT_NE(fresh.GetEffects().Find(40), nullptr);
    EXPECT_EQ(fresh.GetSpellsInFlightCount(), 1u);
    EXPECT_EQ(fresh.GetTickCounter(), 777);
    EXPECT_NEAR(fresh.GetHour(), world.GetHour(), 1e-4);
    EXPECT_EQ(fresh.GetHoursPerTick(), world.GetHoursPerTick());
    EXPECT_EQ(fresh.GetWeatherKind(), 2);
    EXPECT_EQ(fresh.GetWeatherIntensity(), 40.0f);
    EXPECT_EQ(fresh.GetZoneWeatherMode(), 2);
    EXPECT_EQ(fresh.GetCaveFlag(), 1);
    EXPECT_EQ(fresh.GetWindForce(), 0.6f);
    EXPECT_EQ(fresh.GetWorldMode(), 3);
    ASSERT_NE(fresh.GetAlarm(2), nullptr);
    EXPECT_EQ(fresh.GetAlarm(2)->active, 1);
    EXPECT_EQ(fresh.GetAlarm(2)->x, 7);
    EXPECT_EQ(fresh.GetRelations().GetRelation(3, 4), 2);
    // A pair that was never set keeps its default, which shows that the restore did not spread the
    // changed relation to others.
    EXPECT_EQ(fresh.GetRelations().GetRelation(3, 5), 1);
    EXPECT_NE(fresh.GetValueFader().Find(5), nullptr);
    EXPECT_EQ(fresh.GetLoadedObjectFiles(), std::vector<std::string>{"extra.mob"});
    ASSERT_EQ(fresh.GetLootRecords().size(), 1u);
    EXPECT_EQ(fresh.GetLootRecords()[0].money, 55);
    EXPECT_TRUE(fresh.IsPaused());
    // The restored objects stand marked changed until the next pack; the rest is alike.
    EXPECT_EQ(Save(fresh).size(), saved.size());
    fresh.Destroy();
}

TEST_F(ZoneSaveTest, OlderLayoutsReadTheirOwnRows) {
    FillZone();
    // Rain in a play zone brings a lightning strike at once; the zone's own random
    // weather is off so that no draw stops the rain first.
    world.SetWorldMode(1);
    world.SetZoneWeather(0);
    world.SetWeather(1, 20.0f);
    world.UpdateWeather();
    ASSERT_EQ(world.GetLastLightningTick(), 777);
    world.SetWorldMode(3);
    // The fraction tells the layouts apart: the oldest one tried gives back 60, the others 60.4.
    world.SetDayLength(60.4f);
    struct SCase {
        int32_t version;
        float dayLength;
        int32_t lightningTick;
        size_t lootRecords;
    };
    // The expected values show what each layout holds. Version 116 still has the lightning tick
    // and the loot, while version 100 lacks both and leaves 0 and an empty list. Version 75 has to
    // come last, because its case empties the source world for good.
    for (const SCase c : {SCase{CStream::kNewestVersion, 60.4f, 777, 1}, SCase{116, 60.4f, 777, 1},
                          SCase{100, 60.4f, 0, 0}, SCase{75, 60, 0, 0}}) {
        SCOPED_TRACE(c.version);
        // Map objects of streams before 79 carry no default morph, which their
        // writer always adds: the oldest layout is tried on a zone without them.
        if (c.version < CMapObject::kDefaultMorphVersion) world.RemoveAllMapObjects();
        CMemoryStream stream;
        // The version is set before the write, since it chooses the layout. The same stream object
        // is rewound and read, so the reader sees the same version.
        stream.SetVersion(c.version);
        ASSERT_TRUE(world.WriteSave(stream));
        CCastRecordingWorld fresh;
        ASSERT_EQ(fresh.Create(), 1);
        ASSERT_EQ(fresh.NewZone("sample.mpr", "sample.mob", "sample"), 1);
        stream.Seek(0);
        ASSERT_EQ(fresh.LoadSave(stream, nullptr), 1);
        EXPECT_EQ(stream.GetPosition(), stream.GetSize());
        float hour = 0, dayLength = 0;
        fresh.GetClock(hour, dayLength);
        EXPECT_NEAR(dayLength, c.dayLength, 1e-3);
        EXPECT_EQ(fresh.GetLastLightningTick(), c.lightningTick);
        EXPECT_EQ(fresh.GetLootRecords().size(), c.lootRecords);
        // For version 75 the monster was removed before the save, so here its absence is the
        // correct result.
        EXPECT_EQ(fresh.FindObject(20) != nullptr, c.version >= CMapObject::kDefaultMorphVersion);
        fresh.Destroy();
    }
}

// Streams of versions 70 to 93 carry an object group in every Player record: a hero
// saved then comes back with its orders, and the rows after it stay in place.
TEST_F(ZoneSaveTest, AHeroSavedInAStreamWithPlayerGroupsComesBack) {
    FillZone();
    auto* hero = AsUnit(world.FindObject(1500000000));
    ASSERT_NE(hero, nullptr);
    CUnitLogic& logic = hero->GetLogic();
    logic.AddMotivation(new CPlayerMotivation);
    // The followed unit is the monster, so the saved order has to name an object of the same zone.
    logic.FindPlayerMotivation()->SetFollowTarget(logic, AsUnit(world.FindObject(20)));
    // 93 is the last version with the groups. The lower one is 80 and not 70 because map objects
    // in streams before 79 lack the default morph.
    for (int32_t version : {80, 93}) {
        SCOPED_TRACE(version);
        CMemoryStream stream;
        stream.SetVersion(version);
        ASSERT_TRUE(world.WriteSave(stream));
        CCastRecordingWorld fresh;
        ASSERT_EQ(fresh.Create(), 1);
        ASSERT_EQ(fresh.NewZone("sample.mpr", "sample.mob", "sample"), 1);
        stream.Seek(0);
        ASSERT_EQ(fresh.LoadSave(stream, nullptr), 1);
        EXPECT_EQ(stream.GetPosition(), stream.GetSize());
        auto* restored = AsUnit(fresh.FindObject(1500000000));
        ASSERT_NE(restored, nullptr);
        const CPlayerMotivation* motivation = restored->GetLogic().FindPlayerMotivation();
        ASSERT_NE(motivation, nullptr);
        // Compared with the new world's own object: the order must be tied to the restored
        // monster, not to the one in the saved world.
        EXPECT_EQ(motivation->GetFollowTarget(), fresh.FindObject(20));
        EXPECT_TRUE(fresh.IsPaused()) << "a row after the players";
        fresh.Destroy();
    }
}

// A fallen unit stays as a body that can be looted: a save and its restore bring it
// back where it fell, still down, with the items it carried; its first update tells the
// players all of that, its movement a stand where it lies.
TEST_F(ZoneSaveTest, AFallenUnitComesBackAsABodyWithItsItems) {
    FillZone();
    FillSampleItems(GetItemDatabase());
    // Clears the item database when the test is left, also through a failing ASSERT, which returns
    // early. It is declared before the restored world, so that world is destroyed first and the
    // database afterwards.
    struct SItemsCleared {
        ~SItemsCleared() { GetItemDatabase().Clear(); }
    } cleared;
    CMobUnitRecord record = UnitRecord(21, {34, 44, 0});
    record.creationKey = CMapObjectManager::kHuman;
    record.side = 3;
    auto* bandit = AsUnit(Create(record));
    ASSERT_NE(bandit, nullptr);
    CItem* ring = world.GetItemManager()->CreateItemByName("gold ring");
    ASSERT_NE(ring, nullptr);
    bandit->AddCarriedItem(ring);
    // Setting the life to 0 does not by itself carry out the death; the CheckDeath call that
    // follows does, and IsDead confirms it before anything is saved.
    bandit->GetMapObjectPart()->objectParams.life = 0;
    bandit->GetServer()->CheckDeath(nullptr, 0);
    ASSERT_TRUE(bandit->IsDead());
    // FillZone paused the zone, and the pause would be saved with it. The ticks run below are
    // meant to pass in a running world.
    world.SetPaused(false);
    const CVector fell = bandit->GetPosition();
    const int32_t ringKey = ring->GetKey();
    const uint32_t ringId = ring->GetId();

    CCastRecordingWorld fresh;
    ASSERT_NO_FATAL_FAILURE(Restore(fresh, Save(world)));
    auto* body = AsUnit(fresh.FindObject(21));
    ASSERT_NE(body, nullptr) << "the body is gone";
    // A set bit marks a block that still has to be sent. These three tell the players where the
    // body lies, that it is down, and that it does not move.
    for (int32_t block : {CMapObject::kPositionBlock, CUnit::kModeBlock, CUnit::kMovementBlock})
        EXPECT_NE(body->GetReplication().GetDirtyMask() & (1u << block), 0u) << "block " << block;
    const CMoveCommand& lies = body->GetMoveCommand();
    EXPECT_EQ(lies.kind, CMoveCommand::kStand);
    // Move commands count in half units: a place at x 34 is held as 68, and 68 × 0.5 gives 34
    // again.
    EXPECT_NEAR(lies.x * 0.5f, fell.x, 0.01f);
    EXPECT_NEAR(lies.y * 0.5f, fell.y, 0.01f);
    // A restored body could look right at first and then be removed, moved or revived by the first
    // updates. The 40 ticks give those a chance to act, and the same object must still be found.
    for (int tick = 0; tick < 40; ++tick) fresh.Segment();
    ASSERT_EQ(fresh.FindObject(21), body) << "the body is gone";
    EXPECT_TRUE(body->IsDead());
    EXPECT_NEAR(body->GetPosition().x, fell.x, 0.01f);
    EXPECT_NEAR(body->GetPosition().y, fell.y, 0.01f);
    ASSERT_EQ(body->GetCarriedItemCount(), 1u);
    ASSERT_NE(body->GetCarriedItem(0), nullptr);
    EXPECT_EQ(body->GetCarriedItem(0)->GetKey(), ringKey);
    EXPECT_EQ(body->GetCarriedItem(0)->GetId(), ringId);
    fresh.Destroy();
}

// A unit's map-object state row names its unit type, which need not be its model's name:
// the row of a bandit on the guard's model holds "Bandit" after his key, and he comes back
// a bandit, with a bandit's life, not a guard's nor a unit without a type.
TEST_F(ZoneSaveTest, AUnitComesBackOfItsTypeOnAModelOfAnotherName) {
    FillZone();
    FillSampleUnits(GetUnitDatabase());
    AddSampleBandit(GetUnitDatabase());
    // Empties the unit database on every way out of the test, so that later tests do not find
    // these types.
    struct SUnitsCleared {
        ~SUnitsCleared() { GetUnitDatabase().Clear(); }
    } cleared;
    const CUnitPrototype* type = GetUnitDatabase().FindPrototype("Bandit");
    ASSERT_NE(type, nullptr);
    // The two types must differ in hit points, or the check on the restored life could not tell a
    // bandit from a guard.
    ASSERT_NE(GetUnitDatabase().FindPrototype("Guard")->hitPoints, type->hitPoints);
    CMobUnitRecord record = UnitRecord(22, {36, 46, 0});
    record.creationKey = CMapObjectManager::kHuman;
    record.modelName = "guard";
    record.unitTypeName = record.prototypeName = "Bandit";
    record.side = 3;
    const auto* bandit = AsUnit(Create(record));
    ASSERT_NE(bandit, nullptr);
    ASSERT_EQ(bandit->GetModelName(), "guard");
    ASSERT_NE(bandit->GetPrototype(), nullptr);
    ASSERT_EQ(bandit->GetPrototype()->name, "Bandit");

    const std::vector<uint8_t> saved = Save(world);
    const auto row = [&saved](std::string_view name) {
        // The pattern is the key 22 as four bytes, lowest first, then the name and a closing zero.
        // For "Bandit" that is 4 + 6 + 1 = 11 bytes. The key in front keeps the name from matching
        // where it stands in some other row.
        std::vector<uint8_t> bytes{22, 0, 0, 0};
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.push_back(0);
        return std::search(saved.begin(), saved.end(), bytes.begin(), bytes.end()) != saved.end();
    };
    EXPECT_TRUE(row("Bandit")) << "no state row names the unit's type";
    EXPECT_FALSE(row("guard")) << "the state row names the model";

    CCastRecordingWorld fresh;
    ASSERT_NO_FATAL_FAILURE(Restore(fresh, saved));
    const auto* restored = AsUnit(fresh.FindObject(22));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetModelName(), "guard");
    ASSERT_NE(restored->GetPrototype(), nullptr) << "the unit came back without a type";
    EXPECT_EQ(restored->GetPrototype()->name, "Bandit");
    EXPECT_EQ(restored->GetParams().maxLife, type->hitPoints) << "the bandit's life";
    // The speeds of its actions are its model's again.
    const CUnitModelRecord* model = GetUnitDatabase().GetUnitModelRecord(type->modelIndex);
    ASSERT_NE(model, nullptr);
    // Both units are checked against the model's record, so a failure shows whether the speeds
    // were wrong from the start or lost in the restore.
    for (size_t kind = 0; kind < CUnit::kAnimationSpeeds; ++kind) {
        EXPECT_EQ(bandit->GetAnimationSpeedFactor(kind), model->animationSpeeds[kind]) << kind;
        EXPECT_EQ(restored->GetAnimationSpeedFactor(kind), model->animationSpeeds[kind]) << kind;
    }
    fresh.Destroy();
}

TEST_F(ZoneSaveTest, GraphOfAnotherSizeFailsTheWriteAndWritesNothing) {
    FillZone();
    // The zone is already loaded with the 32 × 32 graph, so replacing the file now makes the
    // mismatch appear at the save.
    WriteGraph(16, 16);
    CMemoryStream stream;
    EXPECT_FALSE(world.WriteSave(stream));
    // The sizes have to be compared before the first byte goes out; a failed save leaves the
    // stream empty, not cut short.
    EXPECT_EQ(stream.GetSize(), 0u);
}

TEST_F(ZoneSaveTest, RestoredUnitsOutsideTheMapMoveOrGo) {
    FillZone();
    world.FindObject(20)->SetFlags(world.FindObject(20)->GetFlags());
    // The map starts at x 0, so −5 lies outside it, while y 40 is a valid row. Both units get the
    // same place, so that the different outcomes, the monster gone and the hero moved in, do not
    // come from the position.
    static_cast<CUnit*>(world.FindObject(20))->SetPosition({-5, 40, 0});
    static_cast<CUnit*>(world.FindObject(1500000000))->SetPosition({-5, 40, 0});
    CCastRecordingWorld fresh;
    ASSERT_NO_FATAL_FAILURE(Restore(fresh, Save(world)));
    EXPECT_EQ(fresh.FindObject(20), nullptr);
    auto* hero = AsUnit(fresh.FindObject(1500000000));
    ASSERT_NE(hero, nullptr);
    // Brought in at the row it stood on, to the nearest place the map allows there.
    EXPECT_GE(hero->GetPosition().x, 0);
    EXPECT_NEAR(hero->GetPosition().y, 40, 0.5f);
    EXPECT_TRUE(fresh.GetAIMap().CanStand(*hero));
    fresh.Destroy();
}

// A gate closed when the zone was saved shuts its cells as soon as the zone is restored,
// before anything switches it: a unit's path goes round it.
TEST_F(ZoneSaveTest, ARestoredClosedGateBlocksItsCellsAtOnce) {
    ASSERT_EQ(LoadSample(), 1);
    ASSERT_NE(AddClosedGate(), nullptr);
    // Confirms that the wall is in the map before the save; otherwise the checks on the restored
    // map would prove nothing about the gate.
    ASSERT_FALSE(world.GetAIMap().IsPassable(0, kOnWall));
    CMobUnitRecord walker = UnitRecord(962, {26, 30, 0});
    ASSERT_NE(Create(walker), nullptr);

    CCastRecordingWorld fresh;
    ASSERT_NO_FATAL_FAILURE(Restore(fresh, Save(world)));
    CAIMap& map = fresh.GetAIMap();
    // The restore must not leave a map update open, since the checks that follow read the cells
    // directly.
    EXPECT_FALSE(map.IsUpdateOpen());
    EXPECT_FALSE(map.IsPassable(0, kOnWall));
    // Checks an end of the wall as well as its middle; the next line checks a point two units to
    // the west, which must stay open, so a restore that blocked the whole area would fail too.
    EXPECT_FALSE(map.IsPassable(0, {30, 27, 0}));
    EXPECT_TRUE(map.IsPassable(0, {28, 31, 0}));
    auto* traveller = AsUnit(fresh.FindObject(962));
    ASSERT_NE(traveller, nullptr);
    CMovePlan plan;
    // The straight way from (26, 30) to (34, 30) crosses the wall at (30, 30), so a path that
    // ignored the gate would run through blocked cells.
    ASSERT_TRUE(map.FindPath(*traveller, {34, 30, 0}, plan, 1000000.0f, 0));
    // A plan splits its path: the first points are in the command and the rest wait in the pending
    // list. Both are joined, or the later part of the way would go unchecked.
    CPathPointList all = plan.command.points;
    all.AppendList(plan.pending);
    // Points are cell numbers, and adding half a cell before halving gives the cell's centre in
    // units: cell 60 becomes 60.5 × 0.5 = 30.25.
    for (const SPathPoint& point : all)
        EXPECT_TRUE(
            map.IsPassable(traveller->GetGridClass(), {(point.x + 0.5f) * 0.5f, (point.y + 0.5f) * 0.5f, 0}))
            << point.x << "," << point.y;
    fresh.Destroy();
}

namespace {

// The path a unit finds to a goal, every point in map cells.
std::vector<SPathPoint> PathOf(CWorldServer& server, int32_t unitKey, const CVector& goal) {
    CUnit* unit = AsUnit(server.FindObject(unitKey));
    EXPECT_NE(unit, nullptr);
    CMovePlan plan;
    // An empty list stands for a missing unit as well as for no path. Callers must check for it
    // before comparing, as two empty paths would be equal.
    if (!unit || !server.GetAIMap().FindPath(*unit, goal, plan, 1000000.0f, 0)) return {};
    CPathPointList all = plan.command.points;
    all.AppendList(plan.pending);
    return {all.begin(), all.end()};
}

} // namespace

// A building of the object file stands in the AI map of a zone entered fresh: the path from one side
// of its wall to the other goes round it, and the same zone saved and restored gives the same path.
TEST_F(ZoneSaveTest, AFreshZonesBuildingShapesThePathAsAfterARestore) {
    struct SCase {
        const char* what;
        const char* scriptName; // a scripted object is dynamic: the save brings it back
    };
    const SCase cases[] = {{"a static building", ""}, {"a scripted building", "wall"}};
    constexpr int32_t kWallKey = 70, kWalkerKey = 71;
    constexpr CVector kGoal{34, 30, 0};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The gate's model standing (second morph value 1): a wall across y 26 to 34 at x 30.
        CMobFileWriter mob;
        mob.script = SampleMobScript();
        // The reference leads to the record held by the writer, so the changes below reach the
        // file although they are made after Add.
        CMobObjectRecord& wall =
            mob.Add(ObjectRecord(1, CMapObjectManager::kBuilding, kWallKey, {30, 30, 0}));
        wall.modelName = "gate";
        wall.morph = {0.5f, 1.0f, 0.5f};
        wall.scriptName = c.scriptName;
        mob.Add(UnitRecord(kWalkerKey, {26, 30, 0}));
        // Replaces the sample's object file before either world loads it. The restored world reads
        // it too, and that is where the building without a script name comes from again.
        mob.WriteTo(Maps() / "sample.mob");

        CCastRecordingWorld placed;
        ASSERT_EQ(placed.Create(), 1);
        ASSERT_EQ(placed.NewZone("sample.mpr", "sample.mob", "sample"), 1);
        ASSERT_FALSE(placed.GetAIMap().IsPassable(0, kOnWall));
        const std::vector<SPathPoint> path = PathOf(placed, kWalkerKey, kGoal);
        ASSERT_FALSE(path.empty());
        const CUnit& walker = *AsUnit(placed.FindObject(kWalkerKey));
        float farthest = 0;
        for (const SPathPoint& point : path) {
            const CVector at{(point.x + 0.5f) * 0.5f, (point.y + 0.5f) * 0.5f, 0};
            EXPECT_TRUE(placed.GetAIMap().IsPassable(walker.GetGridClass(), at)) << at.x << "," << at.y;
            // Keeps the largest distance from the line y 30 on which both the start and the goal
            // lie.
            farthest = std::max(farthest, std::fabs(at.y - 30));
        }
        // The wall reaches from y 26 to 34, four units to each side of 30, so a way round an end
        // must go farther out than 4.
        EXPECT_GT(farthest, 4.0f) << "the path does not go round the wall's ends";

        CCastRecordingWorld restored;
        ASSERT_NO_FATAL_FAILURE(Restore(restored, Save(placed)));
        // The points must agree exactly, which needs the same blocked cells and the same search
        // graph in both worlds.
        EXPECT_EQ(PathOf(restored, kWalkerKey, kGoal), path);
        restored.Destroy();
        placed.Destroy();
    }
}

// A zone restored in a world that loaded none before keeps its graph current afterwards.
TEST_F(ZoneSaveTest, ARestoredZoneRebuildsItsSectorGraphWhenAWallIsRaised) {
    ASSERT_EQ(LoadSample(), 1);
    const std::vector<uint8_t> saved = Save(world);
    CCastRecordingWorld fresh;
    ASSERT_EQ(fresh.Create(), 1);
    CMemoryStream stream(saved);
    // NewZone is deliberately not called on this world, unlike in Restore, so the save alone has
    // to set up what later graph updates need.
    ASSERT_EQ(fresh.LoadSave(stream, nullptr), 1);
    CAIPathSearch& search = fresh.GetAIMap().GetPathSearch();
    // Builds the graph in full, so that the values taken next describe the ground without the
    // gate.
    search.Build();
    const std::vector<int32_t> before = SectorGraphAround(search, 5, 10);
    CMobLeverRecord gate = ClosedGateRecord(970);
    ASSERT_NE(fresh.FindObject(fresh.CreateMapObject(gate)), nullptr);
    ASSERT_FALSE(fresh.GetAIMap().IsPassable(0, kOnWall));
    // Build is not called again here; the graph has to follow from the gate's creation by itself.
    EXPECT_NE(SectorGraphAround(search, 5, 10), before);
    fresh.Destroy();
}

// Units saved standing in the closed gate's wall: the hero comes back at the nearest
// place the map allows, stopped there and filed in the grid; the monster beside him is gone.
TEST_F(ZoneSaveTest, RestoredUnitsInAWallMoveOutOrGo) {
    ASSERT_EQ(LoadSample(), 1);
    ASSERT_NE(AddClosedGate(), nullptr);
    // Both units stand at x 30.05, inside the wall, with y 30.5 and 31.5 well within its reach
    // from 27 to 33.
    CMobUnitRecord heroRecord = UnitRecord(1500000000, {30.05f, 30.5f, 0});
    heroRecord.creationKey = CMapObjectManager::kHuman;
    auto* hero = AsUnit(Create(heroRecord));
    CMobUnitRecord monsterRecord = UnitRecord(20, {30.05f, 31.5f, 0});
    auto* monster = AsUnit(Create(monsterRecord));
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(monster, nullptr);
    // Creating a unit does not move it out of a wall. If it did, the save would hold a valid place
    // and the restore would have nothing to correct.
    ASSERT_FALSE(world.GetAIMap().CanStand(*hero));
    ASSERT_FALSE(world.GetAIMap().CanStand(*monster));

    CCastRecordingWorld fresh;
    ASSERT_NO_FATAL_FAILURE(Restore(fresh, Save(world)));
    EXPECT_EQ(fresh.FindObject(20), nullptr);
    auto* restored = AsUnit(fresh.FindObject(1500000000));
    ASSERT_NE(restored, nullptr);
    const CVector at = restored->GetPosition();
    EXPECT_TRUE(fresh.GetAIMap().CanStand(*restored)) << at.x << "," << at.y;
    EXPECT_LT(std::hypot(at.x - 30.05f, at.y - 30.5f), 3.0f) << "the nearest place, beside the wall";
    // The move must also be filed in the object grid, or the unit would have a position that
    // searches through the grid do not know.
    EXPECT_TRUE(fresh.GetAIMap().GetObjectGrid().Contains(restored));
    const CMoveCommand& stands = restored->GetMoveCommand();
    EXPECT_EQ(stands.kind, CMoveCommand::kStand);
    // The stand command must name the new place, in half units; with the old one the unit would be
    // told to stand in the wall again.
    EXPECT_NEAR(stands.x * 0.5f, at.x, 0.01f);
    EXPECT_NEAR(stands.y * 0.5f, at.y, 0.01f);
    fresh.Destroy();
}

TEST_F(ZoneSaveTest, ShortOrDamagedStreamsAnswerZero) {
    FillZone();
    const std::vector<uint8_t> saved = Save(world);
    // The lengths cover an empty stream, cuts close to the start, one in the middle, and one that
    // lacks just the last byte. In the last case nearly everything reads well, and the load must
    // still report failure.
    for (size_t cut : {size_t{0}, size_t{5}, size_t{40}, saved.size() / 2, saved.size() - 1}) {
        SCOPED_TRACE(cut);
        CCastRecordingWorld fresh;
        ASSERT_EQ(fresh.Create(), 1);
        ASSERT_EQ(fresh.NewZone("sample.mpr", "sample.mob", "sample"), 1);
        CMemoryStream stream(std::span<const uint8_t>(saved.data(), cut));
        EXPECT_EQ(fresh.LoadSave(stream, nullptr), 0);
        // A world whose load stopped partway must still be able to be destroyed.
        fresh.Destroy();
    }
}

} // namespace
