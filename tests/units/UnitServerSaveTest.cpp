/*
 * Checks that the server part of a unit survives being saved and loaded, for the newest stream
 * version and for older ones. SRecord writes the expected bytes field by field, FullRecord fills
 * it with values and with links to live objects, and Load and Save run the real part against those
 * bytes. Links are stored as keys, so the objects they name must exist before a record is loaded.
 * The last test saves two whole units in the middle of a fight and expects them to go on in a new
 * world exactly as in the old one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/AlarmState.h"
#include "ai/MoveCommand.h"
#include "core/CrtRandom.h"
#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "platform/DebugOutput.h"
#include "support/CombatWorld.h"

namespace {

// The values of a unit server part's saved record, written field by field in the
// record's table order for a stream version (fields a version does not hold are left out).
struct SRecord {
    uint8_t freeze = 1, wait = 1;
    std::vector<CActionStep> steps{{1, 2, 0, 3, 10, 0}, {255, 254, 1, 0, -1, 2}};
    int32_t sequenceStart = 100;
    // The plan, the stats, the controller and the alarm are kept as ready-made bytes. They start
    // empty, and FullRecord has to fill them before Write can give a complete record.
    std::vector<uint8_t> plan;
    std::vector<CActionStep> actionSteps{{4, 255, 0, 0, 6, 1}};
    int32_t actionSequenceStart = 7, actionStart = 8, moment = 9, targetKey = 1234, hitLocation = 3;
    float range = 25;
    uint8_t spellFlag = 1, calledShot = 1;
    int32_t effectCode = 2;
    CVector direction{0.5f, 0.25f, -1};
    uint8_t flags[4] = {1, 0, 1, 1};
    std::vector<CActionStep> savedSteps{{7, 8, 1, 9, 3, 2}};
    int32_t savedStart = 11, reaction = 2, activity = 3;
    CModeRecord current{1, 1, 3}, requested{0, 0, 2};
    int32_t ticks[3] = {12, 13, 14};
    struct SOrder {
        int32_t kind, value, target;
        CVector point;
        int32_t extra;
        uint8_t run, fixed;
    };
    // The first order is the current one and the second the pending one. A target of -1 names no
    // unit.
    SOrder orders[2] = {{3, 5, -1, {1, 2, 3}, -7, 1, 1}, {1, 0, -1, {4, 5, 6}, 0, 0, 1}};
    std::vector<uint8_t> stats;
    float factors[4] = {0.5f, 0.75f, 1.5f, 2};
    int32_t tame[4] = {2, 3, 4, 7};
    uint32_t knownSides = 0x30;
    std::vector<uint8_t> controller;
    std::vector<uint8_t> alarm;
    uint8_t orderFailed = 1, deathHandled = 0;
    float fall = 1.25f;
    int32_t effectKey = -1;
    std::vector<std::pair<int32_t, int32_t>> itemSpells;
    int32_t itemSpellCount = -1; // written instead of the list's size when not -1
    uint8_t waiting = 1;
    int32_t waitedFor = -1;
    int32_t radiusRefresh = 99;
    uint8_t bodyChangeWait = 1;
    int16_t protection[8] = {1, -2, 3, -4, 5, -6, 7, -8};
    int32_t chatter = 321;
    std::array<uint8_t, CHitInfo::kSize> hit{};
    int32_t dispatch = 555;

    // The version checks only leave fields out and never move one. A reader that takes or skips a
    // wrong field is off by its width from there on, which shows up as a failed stream, wrong
    // values or bytes left over.
    std::vector<uint8_t> Write(int32_t version) const {
        CMemoryStream s;
        auto steps = [&s](const std::vector<CActionStep>& list) {
            s.WriteInt32(static_cast<int32_t>(list.size()));
            for (const CActionStep& step : list) {
                // A step takes twelve bytes, four single ones and two 32-bit numbers, so a list of
                // two steps takes 4 + 24 = 28 with its count.
                for (uint8_t b : {step.entry, step.second, step.hit, step.lengthTop}) s.WriteUInt8(b);
                s.WriteInt32(step.duration);
                s.WriteInt32(step.mode);
            }
        };
        auto vector = [&s](const CVector& v) {
            for (float f : {v.x, v.y, v.z}) s.WriteFloat(f);
        };
        auto mode = [&s](const CModeRecord& m) {
            s.WriteInt32(m.mode);
            s.WriteUInt8(m.combat);
            s.WriteUInt8(m.run);
            // Two zero bytes bring the mode record to eight.
            s.WriteUInt16(0);
        };
        auto bytes = [&s](const std::vector<uint8_t>& b) { s.Write(b.data(), b.size()); };
        s.WriteUInt8(freeze);
        s.WriteUInt8(wait);
        steps(this->steps);
        s.WriteInt32(sequenceStart);
        bytes(plan);
        steps(actionSteps);
        for (int32_t v : {actionSequenceStart, actionStart, moment, targetKey, hitLocation}) s.WriteInt32(v);
        s.WriteFloat(range);
        s.WriteUInt8(spellFlag);
        s.WriteUInt8(calledShot);
        s.WriteInt32(effectCode);
        if (version >= 72) vector(direction);
        for (uint8_t f : flags) s.WriteUInt8(f);
        steps(savedSteps);
        for (int32_t v : {savedStart, reaction, activity}) s.WriteInt32(v);
        mode(current);
        mode(requested);
        for (int32_t v : ticks) s.WriteInt32(v);
        for (const SOrder& o : orders) {
            for (int32_t v : {o.kind, o.value, o.target}) s.WriteInt32(v);
            vector(o.point);
            s.WriteInt32(o.extra);
            s.WriteUInt8(o.run);
            if (version >= 72) s.WriteUInt8(o.fixed);
        }
        // Takes as many bytes from the start of the stats image as the version holds, so the image
        // has to be at least that long.
        s.Write(stats.data(), CUnitStats::RawLength(version));
        for (float f : factors) s.WriteFloat(f);
        for (int32_t v : tame) s.WriteInt32(v);
        s.WriteUInt32(knownSides);
        bytes(controller);
        bytes(alarm);
        s.WriteUInt8(orderFailed);
        s.WriteUInt8(deathHandled);
        s.WriteFloat(fall);
        s.WriteInt32(effectKey);
        // The count can be set apart from the list, which lets a test announce more pairs than
        // follow, or a negative number of them.
        s.WriteInt32(itemSpellCount != -1 ? itemSpellCount : static_cast<int32_t>(itemSpells.size()));
        for (auto [key, countdown] : itemSpells) {
            s.WriteInt32(key);
            s.WriteInt32(countdown);
        }
        s.WriteUInt8(waiting);
        s.WriteInt32(waitedFor);
        if (version >= 68) s.WriteInt32(radiusRefresh);
        // This number is fixed and has no field. The round trip compares whole records, so Save
        // has to write the same 2.
        if (version >= 72) s.WriteInt32(2);
        if (version >= 74) s.WriteUInt8(bodyChangeWait);
        if (version >= 76)
            for (int16_t v : protection) s.WriteInt16(v);
        // The tail grows with the version. A record of version 104, for example, holds the
        // protection and this counter but ends before the hit description, which starts at 105.
        if (version >= 84) s.WriteInt32(chatter);
        if (version >= 105) s.Write(hit.data(), hit.size());
        if (version >= 115) s.WriteInt32(dispatch);
        return s.ToVector();
    }
};

class UnitServerSaveTest : public CCombatWorldTest {
protected:
    void TearDown() override {
        // The test of damaged records installs a sink that refers to a local string. It has to be
        // removed, or later output would be written to a string that no longer exists.
        platform::SetDebugSink(nullptr);
        CCombatWorldTest::TearDown();
    }

    // A record with a value in every field, its links naming live objects: the
    // other unit, an effect and two items of the world.
    SRecord FullRecord(CUnit* other, int32_t version) {
        SRecord r;
        CMovePlan plan;
        plan.Reset();
        plan.command.kind = 1;
        plan.command.x = 3;
        plan.goalX = 17;
        CMemoryStream planBytes;
        plan.Save(planBytes);
        r.plan = planBytes.ToVector();
        CUnitStats stats;
        stats.Clear();
        stats.experience = 40;
        // Set to 77 so that it can be told from the maximum life in the unit's parameters, which a
        // record older than 80 falls back on.
        stats.fixedMaxHitPoints = 77;
        stats.pendingExperience = 0.5f;
        stats.utilitySkills = {1, 2, 3};
        const auto image = stats.ToBytes();
        r.stats.assign(image.begin(), image.end());
        CAlarmState alarm;
        alarm.Raise(5);
        alarm.Hear(3);
        CMemoryStream alarmBytes;
        alarm.Save(alarmBytes);
        r.alarm = alarmBytes.ToVector();
        r.controller = ControllerRecord(other, version);
        r.orders[0].target = other->GetKey();
        r.waitedFor = other->GetKey();
        auto* effect = static_cast<CEffect*>(world.GetEffectManager()->NewInstant(CEffectSound::kClassId));
        // Holding the effect keeps it alive until the record is loaded, when its key is looked up.
        m_held.emplace_back(effect);
        r.effectKey = effect->GetKey();
        // Two live items get the countdowns 5 and 6, so the entry at index 1 has to come back with
        // 6.
        for (int32_t countdown : {5, 6})
            r.itemSpells.emplace_back(NewItem(CItem::kWeapon, nullptr, 1)->GetKey(), countdown);
        CHitInfo hit = Blow(12, 4, true);
        hit.armourFactor = 0.5f;
        r.hit = hit.ToBytes();
        return r;
    }
    // A controller that attacks the other unit and has no behaviours or options, in
    // the layout of the version.
    static std::vector<uint8_t> ControllerRecord(CUnit* other, int32_t version) {
        // A logic that belongs to no unit is enough here, since only its saved bytes are wanted.
        CUnitLogic logic;
        logic.SetTaskState(CUnitLogic::kTaskAttack);
        logic.SetTaskObject(other);
        logic.SetAlarmDelay(40);
        CMemoryStream stream;
        logic.Save(stream);
        std::vector<uint8_t> bytes = stream.ToVector();
        // Empty attack options (two counts and the threat) from 75, the behaviour index from 113.
        if (version < 113) bytes.pop_back();
        // Both cuts are made at the end, so the single byte of the behaviour index has to go
        // before these twelve, which are three 32-bit values. A record of version 71 loses 13
        // bytes in total and one of 104 loses only the last.
        if (version < 75) bytes.resize(bytes.size() - 12);
        return bytes;
    }
    static bool Load(CUnit* unit, const std::vector<uint8_t>& bytes, int32_t version) {
        CMemoryStream stream(bytes);
        // The version must be set before loading, because it decides which fields are read.
        stream.SetVersion(version);
        Server(unit).Load(stream);
        // A good stream is not enough: the position must also be at the end, or a reader that
        // skipped a field at the tail would pass.
        return stream.IsOk() && stream.GetPosition() == bytes.size();
    }
    static std::vector<uint8_t> Save(CUnit* unit) {
        CMemoryStream stream;
        Server(unit).Save(stream);
        return stream.ToVector();
    }
};

} // namespace

TEST_F(UnitServerSaveTest, EveryFieldRoundTripsAtTheNewestVersionWithItsLinks) {
    CUnit* unit = AddUnit(10, 20, 20, 1);
    CUnit* other = AddUnit(11, 22, 20, 2);
    const SRecord record = FullRecord(other, CStream::kNewestVersion);
    const std::vector<uint8_t> bytes = record.Write(CStream::kNewestVersion);
    ASSERT_TRUE(Load(unit, bytes, CStream::kNewestVersion));
    // Comparing whole records also covers the fields that have no getter to check below.
    EXPECT_EQ(Save(unit), bytes);

    CUnitServer& part = Server(unit);
    EXPECT_EQ(part.GetCurrentOrder().target.Get(), other);
    // The pending order was written with target -1, so it has to come back without a unit.
    EXPECT_EQ(part.GetPendingOrder().target.Get(), nullptr);
    EXPECT_EQ(part.GetUnitWaitedFor(), other);
    EXPECT_EQ(part.GetLogic().GetTaskObject(), other);
    EXPECT_EQ(part.GetPlannedAction().targetKey, 1234) << "kept as a plain number";
    ASSERT_EQ(part.GetItemSpellCount(), 2u);
    EXPECT_EQ(part.GetItemSpellCountdown(1), 6);
    EXPECT_EQ(part.GetStats().experience, 40.0f);
    EXPECT_EQ(part.GetStats().pendingExperience, 0.5f);
    EXPECT_EQ(part.GetAlarm().GetRequestedLevel(), 5);
    EXPECT_EQ(part.GetDispatchTick(), 555);

    // Save, then load into a fresh part of another unit: the same record again.
    CUnit* copy = AddUnit(12, 30, 30, 1);
    ASSERT_TRUE(Load(copy, Save(unit), CStream::kNewestVersion));
    // The copy has another key and stands elsewhere, yet gives the same bytes, so nothing in this
    // record depends on the unit that owns it.
    EXPECT_EQ(Save(copy), bytes);
}

TEST_F(UnitServerSaveTest, LinksToObjectsThatAreGoneStayEmpty) {
    CUnit* unit = AddUnit(10, 20, 20, 1);
    CUnit* other = AddUnit(11, 22, 20, 2);
    SRecord record = FullRecord(other, CStream::kNewestVersion);
    record.orders[0].target = 999;
    record.waitedFor = 998;
    // The key belongs to a live object, but of another kind, so the lookup must fail by kind and
    // not only for missing keys.
    record.effectKey = other->GetKey(); // a unit is no effect of the effect manager
    record.itemSpells.emplace_back(997, 4);
    ASSERT_TRUE(Load(unit, record.Write(CStream::kNewestVersion), CStream::kNewestVersion));
    EXPECT_EQ(Server(unit).GetCurrentOrder().target.Get(), nullptr);
    EXPECT_EQ(Server(unit).GetUnitWaitedFor(), nullptr);
    // Three entries were written and the one with key 997 is dropped. A missing object costs only
    // its own link; the load itself still succeeds.
    EXPECT_EQ(Server(unit).GetItemSpellCount(), 2u) << "an item that is gone casts nothing";
}

TEST_F(UnitServerSaveTest, OlderVersionsReadOnlyTheFieldsTheyHold) {
    CUnit* other = AddUnit(11, 22, 20, 2);
    const SRecord newest = FullRecord(other, CStream::kNewestVersion);
    // The expected hit description of a part that has not read one: empty apart from an armour
    // factor of 1.
    CHitInfo reset;
    reset.armourFactor = 1.0f;
    struct SCase {
        int32_t version;
        bool newDirection, newFixed, newChatter, newHit;
    };
    int32_t key = 20;
    // The versions stand on both sides of two borders: 72 brings the direction and the fixed
    // point, 105 the hit description. The chatter counter comes at 84, so of these four only 104
    // and 105 hold it.
    for (const SCase& c : {SCase{71, false, false, false, false}, SCase{72, true, true, false, false},
                           SCase{104, true, true, true, false}, SCase{105, true, true, true, true}}) {
        SCOPED_TRACE(c.version);
        // A part that loaded the newest record first, then the older one with other values.
        CUnit* unit = AddUnit(key++, 20, 20, 1);
        CUnit* fresh = AddUnit(key++, 20, 20, 1);
        // Loading the newest record first leaves known values in the part. A field the older
        // record does not hold must then still show them, while one that it holds must change.
        ASSERT_TRUE(Load(unit, newest.Write(CStream::kNewestVersion), CStream::kNewestVersion));
        SRecord older = FullRecord(other, c.version);
        older.direction = {9, 9, 9};
        older.orders[0].fixed = older.orders[1].fixed = 0;
        older.chatter = 7;
        older.hit = Blow(3).ToBytes();
        const std::vector<uint8_t> bytes = older.Write(c.version);
        ASSERT_TRUE(Load(unit, bytes, c.version)) << "the record is read to its end and no further";
        CUnitServer& part = Server(unit);
        EXPECT_EQ(part.GetPlannedAction().direction, c.newDirection ? older.direction : newest.direction);
        // At version 71 the flag is not in the record and has to be 1; from 72 on the 0 of the
        // older record is read.
        EXPECT_EQ(part.GetCurrentOrder().fixedPoint, c.newFixed ? 0 : 1);
        EXPECT_EQ(part.GetPendingOrder().fixedPoint, c.newFixed ? 0 : 1);
        // At 71 and 72 the 321 of the first load stays, and at 104 and 105 the new 7 replaces it.
        EXPECT_EQ(part.GetChatterCounter(), c.newChatter ? 7 : 321);
        EXPECT_EQ(part.GetHitInfo().ToBytes(), c.newHit ? older.hit : newest.hit);
        // The tick is held from version 115 on, above each version tried here, so the value of the
        // first load remains.
        EXPECT_EQ(part.GetDispatchTick(), 555) << "no older record holds it";
        EXPECT_EQ(part.GetLogic().GetTaskObject(), other);

        // Into a fresh part, the hit description keeps what Reset gave it.
        ASSERT_TRUE(Load(fresh, bytes, c.version));
        if (!c.newHit) {
            EXPECT_EQ(Server(fresh).GetHitInfo().ToBytes(), reset.ToBytes());
        }
        // Before 80 the fixed maximum life is the parameters' maximum.
        EXPECT_EQ(Server(fresh).GetStats().fixedMaxHitPoints, c.version < 80 ? Life(fresh) : 77.0f);
    }
}

TEST_F(UnitServerSaveTest, DamagedRecordsFailTheStream) {
    CUnit* other = AddUnit(11, 22, 20, 2);
    struct SCase {
        const char* what;
        void (*damage)(SRecord&);
        const char* warning;
    };
    const SCase cases[] = {
        {"a sequence longer than the bytes left", [](SRecord& r) { r.steps.resize(3), r.plan.clear(); }, ""},
        {"an item spell count past the bytes left", [](SRecord& r) { r.itemSpellCount = 1000000; }, ""},
        {"a negative item spell count", [](SRecord& r) { r.itemSpellCount = -5; }, ""},
        {"a motivation no save holds",
         [](SRecord& r) {
             // One listed motivation of type 9 in place of the empty list.
             const size_t countAt = 4 + 12 + 4 + 4 + 4 + 4 + 4 + 12 + 24 + 4;
             // The offset comes to 76, where the low byte of the motivation count lies. Raising it
             // to 1 announces one entry, and the type goes in eight bytes further on, behind the
             // count and the four bytes after it.
             std::vector<uint8_t>& c = r.controller;
             c[countAt] = 1;
             const std::vector<uint8_t> type{9, 0, 0, 0};
             c.insert(c.begin() + ptrdiff_t(countAt + 8), type.begin(), type.end());
         },
         "motivation type 9"},
    };
    int32_t key = 20;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string warnings;
        // The sink has to be in place before Load, which is when the warning about an unknown
        // motivation is given.
        platform::SetDebugSink([&warnings](std::string_view text) { warnings += text; });
        SRecord record = FullRecord(other, CStream::kNewestVersion);
        c.damage(record);
        std::vector<uint8_t> bytes = record.Write(CStream::kNewestVersion);
        // Two flags, the count and three steps of twelve bytes need 2 + 4 + 36 = 42 bytes. Cutting
        // the record to 40 therefore ends it inside the third step.
        if (std::string(c.what).starts_with("a sequence")) bytes.resize(40);
        CUnit* unit = AddUnit(key++, 20, 20, 1);
        CMemoryStream stream(bytes);
        Server(unit).Load(stream);
        EXPECT_FALSE(stream.IsOk());
        EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
    }
}

TEST_F(UnitServerSaveTest, AFightSavedMidwayRunsOnIdenticallyInAFreshWorld) {
    auto makeFighter = [this](int32_t key, float x, int32_t side) {
        CUnit* unit = AddUnit(key, x, 20, side);
        // A walking pace of 0.2 cells a tick in every gait, published at once.
        auto stats = Server(unit).EditStats();
        // Speed 10 times a gait factor of 0.02 gives the 0.2 cells a tick.
        stats->baseSpeed = stats->speed = 10;
        stats->legFactor = stats->armFactor = 1;
        stats->gaitFactors = {0.02f, 0.02f, 0.02f, 0.02f};
        stats->Pack(unit->GetPackedStats());
        // Each unit guards the spot it stands on, with a radius of 3. No attack is ordered in this
        // test: the fight starts because the two are enemies and stand only 1.6 apart.
        CUnitBehaviour guard;
        guard.kind = CUnitBehaviour::kGuard;
        guard.point = unit->GetPosition();
        guard.guardRadius = 3;
        Server(unit).GetLogic().SetBehaviours(&guard, 1);
        return unit;
    };
    // The relation is set in both directions. It belongs to the world and not to the units, so the
    // same steps run again after the world is rebuilt.
    auto setUpSides = [this] {
        world.GetRelations().SetRelation(1, 2, CRelationTable::kEnemy, false);
        world.GetRelations().SetRelation(2, 1, CRelationTable::kEnemy, false);
    };
    setUpSides();
    CUnit* a = makeFighter(10, 20, 1);
    CUnit* b = makeFighter(11, 21.6f, 2);
    // The enemy of side 1 is side 2 and the other way round: 3 - 1 = 2 gives the mask 4, and 3 - 2
    // = 1 gives the mask 2.
    for (CUnit* unit : {a, b}) unit->SetEnemySides(1u << (3 - unit->GetSide()));
    // Both generators start from fixed values, so the fight takes the same course in each run of
    // the test.
    CIsaacRandom::Global().Clear();
    CIsaacRandom::Global().SeedWithResults(std::array<uint32_t, CIsaacRandom::kSize>{7, 8, 9});
    GlobalCrtRandom().Seed(5);

    int ticks = 0;
    // The loop goes on while either unit still has its full life of 100, so at the end both have
    // been wounded. The checks below make sure that neither is dead, which leaves a fight to be
    // continued.
    for (; ticks < 400 && (Life(a) == 100 || Life(b) == 100); ++ticks) world.StepWorld(false);
    ASSERT_LT(ticks, 400) << "the two fight";
    ASSERT_GT(Life(a), 0);
    ASSERT_GT(Life(b), 0);

    // The saved state: the units, the generators and the tick.
    std::vector<std::vector<uint8_t>> saved;
    for (CUnit* unit : {a, b}) {
        CMemoryStream stream;
        unit->Save(stream);
        saved.push_back(stream.ToVector());
    }
    // The generators and the tick are copied before the first trace, which moves them on. Taken
    // later, they would not belong to the saved units.
    const CIsaacRandom isaac = CIsaacRandom::Global();
    const uint32_t crt = GlobalCrtRandom().State();
    const int32_t tick = world.GetTickCounter();

    // Records seven values for each of the two units over 50 ticks, which makes 700, and one
    // random draw at the end. They are compared exactly, so even a tiny drift in a position fails
    // the test.
    auto trace = [this](CUnit* x, CUnit* y) {
        std::vector<float> values;
        for (int i = 0; i < 50; ++i) {
            world.StepWorld(false);
            for (CUnit* unit : {x, y}) {
                const CUnitServer& part = Server(unit);
                values.insert(values.end(), {unit->GetPosition().x, unit->GetPosition().y, Life(unit),
                                             float(part.GetCurrentOrder().kind), float(part.GetActivity()),
                                             float(const_cast<CUnitServer&>(part).GetLogic().GetTaskState()),
                                             float(part.GetNextAttackTick())});
            }
        }
        // The draw shows whether both runs used up equally many random numbers, even where that
        // changed nothing in the values above. Sixteen bits fit a float without loss.
        values.push_back(float(CIsaacRandom::Global().Next() & 0xFFFF));
        return values;
    };
    const std::vector<float> first = trace(a, b);

    // A fresh world with the same flat map and the units loaded from their records.
    m_held.clear();
    // From here on the first two units are gone with their world, so a and b must not be used
    // again.
    world.Destroy();
    ASSERT_EQ(world.Create(), 1);
    world.GetAIMap().SetCells(128, 128, std::vector<uint16_t>(128 * 128, 100), 10.0f);
    world.GetAIMap().GetPathSearch().Build();
    world.GetRelations().Reset();
    setUpSides();
    std::vector<CUnit*> loaded;
    // The keys have to be the same as before, because the saved units refer to each other by key.
    for (int32_t key : {10, 11}) {
        auto* unit =
            static_cast<CUnit*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        (unit->*&CBoundsAccess::TakeBounds)({-0.4f, -0.4f, 0}, {0.4f, 0.4f, 1.8f}, false);
        // The part has to exist before Load, which fills it from the record.
        unit->CreateMapObjectPart();
        loaded.push_back(unit);
    }
    // Loading waits until both units have been created. In a single loop the first would look for
    // key 11 before that unit existed, and its link would stay empty.
    for (size_t i = 0; i < loaded.size(); ++i) {
        CMemoryStream stream(saved[i]);
        loaded[i]->Load(stream);
        ASSERT_TRUE(stream.IsOk());
        world.RegisterObject(loaded[i]);
        // The grid files a unit by its position, which is known only after the load.
        world.GetAIMap().GetObjectGrid().Insert(loaded[i]);
    }
    // The generators and the tick are put back last, so that nothing done while building the world
    // or loading the units can shift them.
    CIsaacRandom::Global() = isaac;
    GlobalCrtRandom().Seed(crt);
    world.SetTickCounter(tick);
    // The units go in with the same order as in the first trace, since the values are compared
    // place by place.
    EXPECT_EQ(trace(loaded[0], loaded[1]), first);
}
