/*
 * Runs script commands against two units of a combat world and checks what each command leaves in
 * the unit, its server half, its AI logic or the world. Exec wraps the commands in a WorldScript,
 * compiles it into the zone's engine and runs that once, so effects can be read straight
 * afterwards. Most tests are tables of commands with their expected results. Hit records are
 * caught by recording parts put in place of the normal ones and compared word by word. Many cases
 * use GetObject(99), a key nobody registered, to show what a command does without its object.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ai/Motivation.h"
#include "items/Item.h"
#include "items/SpellDatabase.h"
#include "objects/MapObjectKinds.h"
#include "script/Script.h"
#include "support/CombatWorld.h"
#include "support/SampleDatabases.h"
#include "units/DamageModel.h"
#include "units/RelationTable.h"
#include "units/UnitStats.h"

namespace {

using Words = std::array<uint32_t, 15>;

// Copies the first 60 bytes of a hit record, so the record must be at least that long. As plain
// words, floats and integers can be compared bit by bit in one go.
Words WordsOf(const void* record) {
    Words words{};
    std::memcpy(words.data(), record, sizeof words);
    return words;
}

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// A server map-object part that keeps the raw hit records it receives.
class CHitRecordingPart : public CMapObjectServer {
public:
    // Only records: the object itself takes no damage, and the attacker is ignored.
    int OnHit(const void* hit, CMapObject* /*attacker*/) override {
        hits.push_back(WordsOf(hit));
        return 1;
    }
    std::vector<Words> hits;
};

// A unit's server half that keeps the raw hit records before taking them.
class CHitRecordingUnitServer : public CUnitServer {
public:
    using CUnitServer::OnHit;
    // Overriding one OnHit would hide the base class's other overloads; the using line above keeps
    // them callable.
    int OnHit(const void* hit, CMapObject* attacker, CMapObject* responsible) override {
        hits.push_back(WordsOf(hit));
        // The hit still goes to the real server half, so the unit reacts to it as usual.
        return CUnitServer::OnHit(hit, attacker, responsible);
    }
    std::vector<Words> hits;
};

// Units 10 (side 1, at 10,10) and 11 (side 2, at 14,12) of the combat world, with
// the sample spells and items; each test runs commands as a WorldScript of the zone
// engine and looks at the units' AI, server halves and records.
class ScriptUnitCommandTest : public CCombatWorldTest {
protected:
    void SetUp() override {
        CCombatWorldTest::SetUp();
        FillSampleDatabasesOnce();
        unit = AddUnit(10, 10, 10, 1);
        other = AddUnit(11, 14, 12, 2);
    }

    CScript& Engine() { return world.GetZoneScript(); }
    // Compiles the commands as a WorldScript and runs the engine once.
    void Exec(const std::string& commands) {
        // A failed ASSERT leaves only this helper, not the calling test, so the test's own checks
        // still run after a compile error. The trace shows the command text.
        ASSERT_EQ(Engine().CompileText("WorldScript(" + commands + ")", 1), 1)
            << Engine().GetLastError().Text << " in " << commands;
        Engine().Run();
    }
    static CUnitLogic& Logic(CUnit* u) { return Server(u).GetLogic(); }
    // Lists the motivation types in the order the logic holds them; the tests compare that order
    // as well as the contents.
    static std::vector<int32_t> Types(CUnit* u) {
        std::vector<int32_t> types;
        for (const CMotivationRef& motivation : Logic(u).GetMotivations())
            types.push_back(motivation->GetType());
        return types;
    }
    // The cast is unchecked, so T must be the class that belongs to the type number. A missing
    // motivation gives null.
    template <class T> static T* Find(CUnit* u, int32_t type) {
        return static_cast<T*>(Logic(u).FindMotivation(type));
    }
    // The lever must be registered with the world, or GetObject in a script would not find it by
    // its key.
    CLeverObject* AddLever(int32_t key) {
        auto* lever = static_cast<CLeverObject*>(
            world.GetMapObjectManager()->NewInstant(CMapObjectManager::kLever, key));
        world.RegisterObject(lever);
        return lever;
    }

    CUnit* unit = nullptr;
    CUnit* other = nullptr;
};

TEST_F(ScriptUnitCommandTest, GaitCommandsPassTheirGait) {
    struct SCase {
        const char* command;
        int32_t before;
        int32_t after;
    };
    // Stand on a running unit gives the same value as Walk.
    for (const SCase& c : {SCase{"Lie", 2, 0}, SCase{"Crawl", 2, 1}, SCase{"Stand", 3, 2},
                           SCase{"Walk", 3, 2}, SCase{"Run", 2, 3}}) {
        SCOPED_TRACE(c.command);
        // The starting gait differs from the expected one in each row, so a command that does
        // nothing fails.
        unit->SetGaits(unit->GetGait(), c.before);
        Exec(std::string(c.command) + "(GetObject(10))");
        EXPECT_EQ(unit->GetSecondGait(), c.after);
    }
}

TEST_F(ScriptUnitCommandTest, OrdersReachTheControllerAndTheServerHalf) {
    struct SCase {
        const char* commands;
        int32_t taskState;
        int32_t pendingKind;
        CVector point;
        CBaseObject* taskObject;
    };
    const CUnitOrder::EKind none = CUnitOrder::kEmpty;
    // MoveToObject takes the position of unit 11, (14, 12), as its point. RotateTo stores a
    // difference: (13, 6) minus the unit's (10, 10) is (3, -4). With a missing target,
    // MoveToObject and Attack give no task, while Follow still sets its task with a null object.
    const SCase cases[] = {
        {"MoveToPoint(GetObject(10), 5, 6)",
         CUnitLogic::kTaskMove,
         CUnitOrder::kMove,
         {5, 6, 1000000},
         nullptr},
        {"MoveToObject(GetObject(10), GetObject(11))",
         CUnitLogic::kTaskMove,
         CUnitOrder::kMove,
         {14, 12, 1000000},
         nullptr},
        {"MoveToObject(GetObject(10), GetObject(99))", CUnitLogic::kTaskNone, none, {}, nullptr},
        // The direction from the unit to the point.
        {"RotateTo(GetObject(10), 13, 6)", CUnitLogic::kTaskMove, CUnitOrder::kTurn, {3, -4, 0}, nullptr},
        {"Attack(GetObject(10), GetObject(11))", CUnitLogic::kTaskAttack, CUnitOrder::kAttack, {}, other},
        {"Attack(GetObject(10), GetObject(99))", CUnitLogic::kTaskNone, none, {}, nullptr},
        {"Follow(GetObject(10), GetObject(11))", CUnitLogic::kTaskFollow, none, {}, other},
        {"Follow(GetObject(10), GetObject(99))", CUnitLogic::kTaskFollow, none, {}, nullptr},
        {"Rest(GetObject(10))", CUnitLogic::kTaskNone, CUnitOrder::kHold, {}, nullptr},
        // Missing or unsuitable units: nothing.
        {"MoveToPoint(GetObject(99), 5, 6)", CUnitLogic::kTaskNone, none, {}, nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.commands);
        // Task and pending order are both emptied, because the rows expecting nothing would
        // otherwise see what the row before left.
        Logic(unit).ClearTask();
        Server(unit).Reset();
        Exec(c.commands);
        EXPECT_EQ(Logic(unit).GetTaskState(), c.taskState);
        EXPECT_EQ(Logic(unit).GetTaskObject(), c.taskObject);
        const CUnitOrder& order = Server(unit).GetPendingOrder();
        EXPECT_EQ(order.kind, c.pendingKind);
        // Only moves and turns carry a point in the table; the other rows leave it empty, so it is
        // not compared.
        if (c.pendingKind == CUnitOrder::kMove || c.pendingKind == CUnitOrder::kTurn) {
            EXPECT_FLOAT_EQ(order.point.x, c.point.x);
            EXPECT_FLOAT_EQ(order.point.y, c.point.y);
            EXPECT_FLOAT_EQ(order.point.z, c.point.z);
        }
    }
}

TEST_F(ScriptUnitCommandTest, CastAimsSlotZeroAtTheGroundAndResetTargetDropsTheTaskObject) {
    Exec("Cast(GetObject(10), 4, 5)");
    EXPECT_EQ(Logic(unit).GetTaskState(), CUnitLogic::kTaskCast);
    EXPECT_EQ(Logic(unit).GetGoalTimer(), 0);
    const CUnitOrder& order = Server(unit).GetPendingOrder();
    ASSERT_EQ(order.kind, CUnitOrder::kCastAtPoint);
    EXPECT_FLOAT_EQ(order.point.x, 4.0f);
    EXPECT_FLOAT_EQ(order.point.z, world.GetGroundHeight(4, 5));
    // With a ground height of 0 the check above would also pass for an order whose height was
    // never filled in.
    EXPECT_NE(world.GetGroundHeight(4, 5), 0.0f);

    Exec("Attack(GetObject(10), GetObject(11))");
    ASSERT_EQ(Logic(unit).GetTaskObject(), other);
    Exec("ResetTarget(GetObject(10))");
    EXPECT_EQ(Logic(unit).GetTaskObject(), nullptr);
}

TEST_F(ScriptUnitCommandTest, ResetTargetTakesUpTheMapBehaviourAgainWithAFreshPerception) {
    // A map guard that a script turned on the other unit.
    CUnitBehaviour guard;
    guard.kind = CUnitBehaviour::kGuard;
    guard.point = {10, 10, 0};
    guard.reactionSet = 0;
    // The guard duty is stored in the logic as the unit's map behaviour, which ResetTarget goes
    // back to below.
    Logic(unit).SetBehaviours(&guard, 1);
    Exec("UMClear(GetObject(10)) Attack(GetObject(10), GetObject(11))");
    Logic(unit).GetPerception().Suspect({14, 12, 0}, CUnitPerception::kLostLevel, -2);
    // UMClear has removed the motivations, so those found after ResetTarget must have been built
    // anew from the map behaviour.
    ASSERT_TRUE(Types(unit).empty());

    Exec("ResetTarget(GetObject(10))");
    // Aggression comes before suspicion here, while the Guard command in the next test puts
    // suspicion first.
    EXPECT_EQ(Types(unit),
              (std::vector<int32_t>{CMotivation::kGuard, CMotivation::kAggression, CMotivation::kSuspection,
                                    CMotivation::kCorpseWatcher, CMotivation::kFear}));
    EXPECT_EQ(Logic(unit).GetTaskState(), CUnitLogic::kTaskNone);
    EXPECT_EQ(Logic(unit).GetTaskObject(), nullptr);
    EXPECT_EQ(Logic(unit).GetPerception().GetSuspicionLevel(), 0) << "the perception starts afresh";
}

TEST_F(ScriptUnitCommandTest, GuardAndSentryReplaceEverythingWithTheirDutyInOrder) {
    const std::vector<int32_t> reactive = {CMotivation::kSuspection, CMotivation::kAggression,
                                           CMotivation::kCorpseWatcher, CMotivation::kFear};
    // The unit first gets a Player motivation and a move task, so that Guard has something to
    // replace.
    Exec("UMPlayer(GetObject(10)) MoveToPoint(GetObject(10), 5, 6) Guard(GetObject(10), 3, 4, -1)");
    std::vector<int32_t> expected = {CMotivation::kGuard};
    expected.insert(expected.end(), reactive.begin(), reactive.end());
    EXPECT_EQ(Types(unit), expected);
    EXPECT_EQ(Logic(unit).GetTaskState(), CUnitLogic::kTaskNone);
    // The command passed -1 as radius, and a negative value stands for the default of 10.
    EXPECT_FLOAT_EQ(Find<CGuardMotivation>(unit, CMotivation::kGuard)->GetRadius(), 10.0f);
    EXPECT_FLOAT_EQ(Find<CGuardMotivation>(unit, CMotivation::kGuard)->GetPoint().x, 3.0f);
    EXPECT_FALSE(Find<CFearMotivation>(unit, CMotivation::kFear)->IsWary());

    Exec("MoveToPoint(GetObject(10), 5, 6) Sentry(GetObject(10), 3, 4)");
    // Sentry brings the same reactive motivations as Guard, so only the first entry of the
    // expected list changes.
    expected.front() = CMotivation::kSentry;
    EXPECT_EQ(Types(unit), expected);
    EXPECT_EQ(Logic(unit).GetTaskState(), CUnitLogic::kTaskNone);

    Exec("Idle(GetObject(10))");
    EXPECT_TRUE(Types(unit).empty());
}

TEST_F(ScriptUnitCommandTest, GuardRadiusAndStayTakeTheRuleOnlyWhenNegative) {
    struct SCase {
        const char* commands;
        float radius;
        float stay;
    };
    // Only a negative value selects the default 10; 0 is a real radius or stay time. UMGuard has
    // no stay argument and gets 10, while UMGuardEx passes its own, so 0 stays 0 and -1 becomes
    // 10.
    for (const SCase& c : {SCase{"UMGuard(GetObject(10), 1, 2, -1)", 10.0f, 10.0f},
                           SCase{"UMGuard(GetObject(10), 1, 2, 0)", 0.0f, 10.0f},
                           SCase{"UMGuard(GetObject(10), 1, 2, 4)", 4.0f, 10.0f},
                           SCase{"UMGuardEx(GetObject(10), 1, 2, 4, 0)", 4.0f, 0.0f},
                           SCase{"UMGuardEx(GetObject(10), 1, 2, -2, -1)", 10.0f, 10.0f}}) {
        SCOPED_TRACE(c.commands);
        // The guard of the previous row is cleared first, so the values read below come from this
        // row's command.
        Exec(std::string("UMClear(GetObject(10)) ") + c.commands);
        ASSERT_EQ(Types(unit), std::vector<int32_t>{CMotivation::kGuard});
        const auto* guard = Find<CGuardMotivation>(unit, CMotivation::kGuard);
        EXPECT_FLOAT_EQ(guard->GetRadius(), c.radius);
        EXPECT_FLOAT_EQ(guard->GetStayTime(), c.stay);
        EXPECT_FLOAT_EQ(guard->GetPoint().y, 2.0f);
    }
}

TEST_F(ScriptUnitCommandTest, AggressionModesLeaveExactlyTheirReactiveSet) {
    using M = CMotivation;
    struct SCase {
        int mode;
        std::vector<int32_t> added;
        bool wary;
        bool revenge;
    };
    // Each row lists what follows the positional motivation, in order. Modes 0 and 1 differ only
    // in the wary fear, modes 2 and 3 only in whether aggression is for revenge, and mode 4 leaves
    // nothing reactive.
    const SCase cases[] = {
        {0, {M::kFear, M::kSuspection, M::kCorpseWatcher}, true, false},
        {1, {M::kFear, M::kSuspection, M::kCorpseWatcher}, false, false},
        {2, {M::kAggression, M::kFear, M::kSuspection, M::kCorpseWatcher}, false, true},
        {3, {M::kAggression, M::kFear, M::kSuspection, M::kCorpseWatcher}, false, false},
        {4, {}, false, false},
    };
    // Four positional motivations times five modes give twenty combinations.
    for (const char* positional :
         {"UMGuard(GetObject(10), 1, 1, 2)", "UMPatrol(GetObject(10))", "UMSentry(GetObject(10), 1, 1)",
          "UMFollow(GetObject(10), GetObject(11))"}) {
        for (const SCase& c : cases) {
            SCOPED_TRACE(std::string(positional) + " mode " + std::to_string(c.mode));
            // The unit starts with the standard set and a wary fear, so a mode has to remove or
            // change motivations as well as add them.
            Exec(std::string("UMClear(GetObject(10)) UMStandard(GetObject(10)) UMFear(GetObject(10), 1) ") +
                 positional + " UMAg(GetObject(10), " + std::to_string(c.mode) + ")");
            // The front entry must be the positional motivation that survived; the rest of the
            // list has to match the row exactly.
            const int32_t kept = Logic(unit).GetMotivations().front()->GetType();
            std::vector<int32_t> expected = {kept};
            expected.insert(expected.end(), c.added.begin(), c.added.end());
            EXPECT_EQ(Types(unit), expected);
            // Mode 4 has neither fear nor aggression, so the flags are read only where the
            // motivation exists.
            if (const auto* fear = Find<CFearMotivation>(unit, M::kFear)) {
                EXPECT_EQ(fear->IsWary(), c.wary);
            }
            if (const auto* aggression = Find<CAggressionMotivation>(unit, M::kAggression)) {
                EXPECT_EQ(aggression->IsRevengeOnly(), c.revenge);
            }
        }
    }
    // The Player motivation stays too; modes round to the nearest integer.
    Exec("UMPlayer(GetObject(10)) UMStandard(GetObject(10)) UMAg(GetObject(10), 2.6)");
    EXPECT_EQ(Types(unit), (std::vector<int32_t>{M::kPlayer, M::kAggression, M::kFear, M::kSuspection,
                                                 M::kCorpseWatcher}));
    // 2.6 becomes mode 3. Truncated to 2 it would give the same types in the same order, so only
    // this flag tells the two apart.
    EXPECT_FALSE(Find<CAggressionMotivation>(unit, M::kAggression)->IsRevengeOnly());
}

TEST_F(ScriptUnitCommandTest, SingleMotivationCommandsAddTheirKindOnce) {
    using M = CMotivation;
    Exec("UMClear(GetObject(10)) UMStandard(GetObject(10))");
    EXPECT_EQ(Types(unit), (std::vector<int32_t>{M::kAggression, M::kSuspection, M::kCorpseWatcher}));
    // A second one of a type replaces the first and goes to the end.
    Exec("UMRevenge(GetObject(10))");
    // The standard aggression was in front; the revenge one replaces it and goes to the end,
    // behind the two that stayed.
    EXPECT_EQ(Types(unit), (std::vector<int32_t>{M::kSuspection, M::kCorpseWatcher, M::kAggression}));
    EXPECT_TRUE(Find<CAggressionMotivation>(unit, M::kAggression)->IsRevengeOnly());
    Exec("UMAggression(GetObject(10)) UMSuspection(GetObject(10)) UMCorpseWatcher(GetObject(10))");
    // Each of the three commands moves its type to the end in turn, so the final order is that of
    // the commands.
    EXPECT_EQ(Types(unit), (std::vector<int32_t>{M::kAggression, M::kSuspection, M::kCorpseWatcher}));
    EXPECT_FALSE(Find<CAggressionMotivation>(unit, M::kAggression)->IsRevengeOnly());

    Exec("UMFear(GetObject(10), 0.5)");
    // The value acts as a switch here: 0.5 already makes the fear wary, and 0 makes it not wary.
    EXPECT_TRUE(Find<CFearMotivation>(unit, M::kFear)->IsWary());
    Exec("UMFear(GetObject(10), 0)");
    EXPECT_FALSE(Find<CFearMotivation>(unit, M::kFear)->IsWary());

    Exec("MoveToPoint(GetObject(10), 5, 6) UMPlayer(GetObject(10))");
    // UMPlayer drops the other motivations and the move task given just before it.
    EXPECT_EQ(Types(unit), std::vector<int32_t>{M::kPlayer});
    EXPECT_EQ(Logic(unit).GetTaskState(), CUnitLogic::kTaskNone);

    // Positional motivations are exclusive: the last one stays.
    Exec("UMSentry(GetObject(10), 1, 2) UMFollow(GetObject(10), GetObject(11))");
    // The sentry is gone because follow is positional too; Player is not, so it stays in front.
    EXPECT_EQ(Types(unit), (std::vector<int32_t>{M::kPlayer, M::kFollow}));
}

TEST_F(ScriptUnitCommandTest, PatrolPointsSnapAndLooksNeedAPoint) {
    Exec("UMClear(GetObject(10)) UMPatrol(GetObject(10)) UMPatrolAddPointLook(GetObject(10), 1, 2, 3)");
    auto* patrol = Find<CPatrolMotivation>(unit, CMotivation::kPatrol);
    ASSERT_NE(patrol, nullptr);
    // A look belongs to a point of the route. With no point yet there is nothing to attach it to,
    // and it is dropped.
    EXPECT_TRUE(patrol->GetRoute().empty());

    Exec("UMPatrolAddPoint(GetObject(10), 3.1, 4.9) UMPatrolAddPoint(GetObject(10), 7, 8) "
         "UMPatrolAddPointLook(GetObject(10), 1.5, 20, 0.25) UMPatrolAddPointLook(GetObject(10), -1, 5, 2)");
    patrol = Find<CPatrolMotivation>(unit, CMotivation::kPatrol);
    ASSERT_EQ(patrol->GetRoute().size(), 2u);
    // The coordinates move to the nearest half plus a quarter: 3.1 goes to 3.0 and then 3.25, and
    // 4.9 goes to 5.0 and then 5.25.
    EXPECT_FLOAT_EQ(patrol->GetRoute()[0].position.x, 3.25f);
    EXPECT_FLOAT_EQ(patrol->GetRoute()[0].position.y, 5.25f);
    EXPECT_TRUE(patrol->GetRoute()[0].looks.empty());
    // Both looks were given after the second point, so they belong to that one and the first point
    // has none.
    const std::vector<CGoalLook>& looks = patrol->GetRoute()[1].looks;
    ASSERT_EQ(looks.size(), 2u);
    // The first, third and second values in that order, then a zero byte.
    EXPECT_FLOAT_EQ(looks[0].angle, 1.5f);
    EXPECT_FLOAT_EQ(looks[0].turnRate, 0.25f);
    EXPECT_FLOAT_EQ(looks[0].duration, 20.0f);
    EXPECT_EQ(looks[0].hold, 0);
    EXPECT_FLOAT_EQ(looks[1].angle, -1.0f);

    Exec("UMPatrolClear(GetObject(10))");
    // Clearing empties the route but keeps the patrol motivation, which is why it can still be
    // found here.
    EXPECT_TRUE(Find<CPatrolMotivation>(unit, CMotivation::kPatrol)->GetRoute().empty());
    // Without a patrol the patrol commands do nothing.
    Exec("UMClear(GetObject(10)) UMPatrolAddPoint(GetObject(10), 1, 1) UMPatrolClear(GetObject(10))");
    EXPECT_TRUE(Types(unit).empty());
}

TEST_F(ScriptUnitCommandTest, DiplomacyFollowsTheSignOfTheValueForSidesOfTheTable) {
    struct SCase {
        const char* arguments;
        int a;
        int b;
        int relation;
    };
    const CRelationTable& relations = world.GetRelations();
    // Only the sign of the value counts, so -0.1 and -7 both make enemies. Sides are truncated:
    // 0.9 is side 0.
    for (const SCase& c :
         {SCase{"3, 4, 0.5", 3, 4, CRelationTable::kAlly}, SCase{"3, 4, 0", 3, 4, CRelationTable::kNeutral},
          SCase{"3, 4, -0.1", 3, 4, CRelationTable::kEnemy},
          SCase{"31, 0.9, -7", 31, 0, CRelationTable::kEnemy}}) {
        SCOPED_TRACE(c.arguments);
        Exec(std::string("SetDiplomacy(") + c.arguments + ")");
        EXPECT_EQ(relations.GetRelation(c.a, c.b), c.relation);
    }
    // Sides outside 0..31 change nothing (no wrap onto side 0 or 4).
    world.GetRelations().Reset();
    // These numbers would land on real sides if reduced to five bits: 32 on 0, 36 and -28 on 4,
    // and -1 on 31.
    Exec("SetDiplomacy(32, 4, -1) SetDiplomacy(3, 36, -1) SetDiplomacy(-1, 4, -1) SetDiplomacy(3, -28, -1)");
    for (int a = 0; a < CRelationTable::kSides; ++a) EXPECT_EQ(relations.GetHostileMask(a), 0u) << a;

    // The refresh reaches the units of side a: unit 10 (side 1) learns side 2.
    Exec("SetDiplomacy(1, 2, -1)");
    // Enemy sides are a bit mask, and 0b100 is the bit of side 2.
    EXPECT_NE(unit->GetEnemySides() & 0b100u, 0u);
}

TEST_F(ScriptUnitCommandTest, SidesEnemiesAndBlockingChangeTheUnit) {
    // Side 5 gets an enemy beforehand, so that the unit has a mask to take over when it changes
    // sides.
    world.GetRelations().SetRelation(5, 7, CRelationTable::kEnemy, false);
    Exec("SetPlayer(GetObject(10), 5.9)");
    // 5.9 is truncated to 5, and the unit takes that side's enemy mask, which holds side 7 alone.
    EXPECT_EQ(unit->GetSide(), 5);
    EXPECT_EQ(unit->GetEnemySides(), 1u << 7);
    // Outside the table nothing changes (not the all-hostile mask of a missing side).
    Exec("SetPlayer(GetObject(10), 37) SetPlayer(GetObject(10), -1)");
    EXPECT_EQ(unit->GetSide(), 5);
    EXPECT_EQ(unit->GetEnemySides(), 1u << 7);

    Exec("SetEnemy(GetObject(10), 33) SetEnemy(GetObject(10), -1)");
    // Unlike SetPlayer, SetEnemy keeps only the low five bits of the number: 33 sets bit 1 and -1
    // sets bit 31. The bits are added to the mask already there.
    EXPECT_EQ(unit->GetEnemySides(), (1u << 7) | (1u << 1) | (1u << 31));

    Exec("BlockUnit(GetObject(10), 1)");
    EXPECT_NE(unit->GetFlags() & CMapObject::kFlagSpeaking, 0u);
    Exec("BlockUnit(GetObject(10), 0)");
    EXPECT_EQ(unit->GetFlags() & CMapObject::kFlagSpeaking, 0u);
}

TEST_F(ScriptUnitCommandTest, KillUnitAndInflictDamagePassTheirHitRecordsWordByWord) {
    const float huge = CHitInfo::kUnset;
    // Pins the exact bits of the constant, since the expected records below are compared as raw
    // words.
    ASSERT_EQ(Bits(huge), 0x7C23D70Au);
    // The record mixes types: Bits(1) is the float 1.0, while the plain 6 is an integer word.
    const Words fatal = {Bits(1),    Bits(1),    Bits(1), Bits(1), Bits(1), Bits(1), Bits(1), 0,
                         Bits(huge), Bits(huge), Bits(1), 6,       0,       0,       0};

    // A lever, a tree and a unit: each through its own hit operation.
    CLeverObject* lever = AddLever(40);
    auto* tree =
        static_cast<CMapObject*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kTree, 41));
    world.RegisterObject(tree);
    // The first cast gives both entries one common pointer type, which the braced list needs.
    for (CMapObject* object : {static_cast<CMapObject*>(lever), tree}) {
        auto* part = new CHitRecordingPart;
        part->Create();
        part->Orphan();
        object->SetSpecificPart(part);
        Exec("KillUnit(GetObject(" + std::to_string(object->GetKey()) + "))");
        ASSERT_EQ(part->hits.size(), 1u) << object->GetClassName();
        EXPECT_EQ(part->hits[0], fatal) << object->GetClassName();
    }

    auto* recorder = new CHitRecordingUnitServer;
    recorder->Create();
    recorder->Orphan();
    other->SetSpecificPart(recorder);
    // Both commands run in one script, in this order, so the damage is record 0 and the kill
    // record 1.
    Exec("InflictDamage(GetObject(11), 12.5) KillUnit(GetObject(11))");
    ASSERT_EQ(recorder->hits.size(), 2u);
    // The script's amount, 12.5, stands in word 9, where the fatal record has its huge value.
    const Words damage = {0, 0, 0, 0, 0, Bits(1), 0, 0, Bits(100), Bits(12.5f), Bits(1), 1, 0, 0, 0};
    EXPECT_EQ(recorder->hits[0], damage);
    EXPECT_EQ(recorder->hits[1], fatal);

    // The real server half dies of it; objects without a hit operation are ignored.
    Exec("KillUnit(GetObject(10))");
    EXPECT_TRUE(unit->IsDead());
    Exec("KillUnit(GetObject(99)) InflictDamage(GetObject(40), 5)");
    // The count must still be 2: neither command above may reach unit 11.
    EXPECT_EQ(recorder->hits.size(), 2u);
}

TEST_F(ScriptUnitCommandTest, GiveSkillMatchesNamesWithoutCaseAndWrapsTheAmount) {
    struct SCase {
        const char* arguments;
        int skill; // -1 science, -2 none
        int raised;
    };
    // The amount is cut to a whole number and then to one byte: 2.9 gives 2, 300 gives 300 - 256 =
    // 44, and 256 gives 0. Names match in any case, and an unknown name raises nothing.
    for (const SCase& c :
         {SCase{"\"MELEE\", 300", 0, 44}, SCase{"\"archery\", 2.9", 1, 2}, SCase{"\"Awareness\", 3", 7, 3},
          SCase{"\"sCience\", 5", -1, 5}, SCase{"\"juggling\", 5", -2, 0}, SCase{"\"melee\", 256", 0, 0}}) {
        SCOPED_TRACE(c.arguments);
        // Taken by value, because a reference would change along with the unit and the difference
        // would always be 0.
        const CUnitStats before = Server(unit).GetStats();
        Exec(std::string("GiveSkill(GetObject(10), ") + c.arguments + ")");
        const CUnitStats& after = Server(unit).GetStats();
        // All skills are compared, so a raise in the wrong place fails too. The markers -1 and -2
        // equal no index, so those rows expect no change here.
        for (size_t i = 0; i < CUnitStats::kSkills; ++i)
            EXPECT_EQ(after.skills[i] - before.skills[i], static_cast<int>(i) == c.skill ? c.raised : 0) << i;
        EXPECT_EQ(after.utilitySkills[CUnitStats::kScience] - before.utilitySkills[CUnitStats::kScience],
                  c.skill == -1 ? c.raised : 0);
    }
}

TEST_F(ScriptUnitCommandTest, AttributeRaisesAddTheTruncatedAmount) {
    struct SCase {
        const char* command;
        size_t attribute;
    };
    for (const SCase& c :
         {SCase{"GiveStrength", CUnitStats::kStrength}, SCase{"GiveDexterity", CUnitStats::kDexterity},
          SCase{"GiveIntelligence", CUnitStats::kIntelligence}}) {
        SCOPED_TRACE(c.command);
        const float before = Server(unit).GetStats().attributes[c.attribute][0];
        Exec(std::string(c.command) + "(GetObject(10), 3.8)");
        // 3.8 is truncated, so the attribute grows by 3.
        EXPECT_FLOAT_EQ(Server(unit).GetStats().attributes[c.attribute][0] - before, 3.0f);
    }
}

// Every raise sends the unit's record to the clients again (its state block 4).
TEST_F(ScriptUnitCommandTest, RaisesMarkTheUnitsRecordForItsClients) {
    for (const char* command :
         {"GiveSkill(GetObject(10), \"science\", 2)", "GiveSkill(GetObject(10), \"melee\", 2)",
          "GiveIntelligence(GetObject(10), 2)", "GiveStrength(GetObject(10), 2)"}) {
        SCOPED_TRACE(command);
        // Packing clears the marks left by earlier changes. The check after it confirms this, so a
        // mark found later comes from the command.
        unit->PackChangedState();
        ASSERT_EQ(unit->GetReplication().GetDirtyMask() & (1u << CUnit::kStatsBlock), 0u);
        Exec(command);
        EXPECT_NE(unit->GetReplication().GetDirtyMask() & (1u << CUnit::kStatsBlock), 0u);
    }
}

TEST_F(ScriptUnitCommandTest, SpellsComeOnlyFromKnownPrototypes) {
    Exec("GiveUnitSpell(GetObject(10), \"nosuchspell\") GiveUnitSpell(GetObject(10), \"\")");
    EXPECT_EQ(unit->GetSpell(0), nullptr);
    Exec("GiveUnitSpell(GetObject(10), \"frost {d}\")");
    ASSERT_NE(unit->GetSpell(0), nullptr);
    // The part in braces does not belong to the prototype's name; the spell is found under "frost"
    // alone.
    EXPECT_EQ(unit->GetSpell(0)->GetPrototype()->keyName, "frost");

    const size_t before = world.GetSpellsInFlightCount();
    Exec(
        "CastSpellPoint(\"nosuchspell\", 1, 1, 5, 5) CastSpellUnit(\"nosuchspell {a}\", 1, 1, GetObject(11)) "
        "CastSpellUnit(\"fireball\", 1, 1, GetObject(99))");
    // Two casts name unknown spells and the third has a known spell but no target, so nothing may
    // take off.
    EXPECT_EQ(world.GetSpellsInFlightCount(), before);
    Exec("CastSpellPoint(\"fireball {a}\", 1, 1, 5, 5)");
    EXPECT_GT(world.GetSpellsInFlightCount(), before);
    const size_t afterPoint = world.GetSpellsInFlightCount();
    Exec("CastSpellUnit(\"fireball\", 1, 1, GetObject(11))");
    EXPECT_GT(world.GetSpellsInFlightCount(), afterPoint);
}

TEST_F(ScriptUnitCommandTest, QuestItemsAreCarriedAndRemovedByNumber) {
    Exec("GiveUnitQuestItem(GetObject(10), \"amulet\") GiveUnitQuestItem(GetObject(10), \"nosuchitem\")");
    ASSERT_EQ(unit->GetCarriedItemCount(), 1u);
    const auto* amulet = dynamic_cast<const CItemQuest*>(unit->GetCarriedItem(0));
    ASSERT_NE(amulet, nullptr);
    // The amulet's number is 12, which is what RemoveQuestItem goes by below.
    EXPECT_EQ(amulet->kindValue, 12);

    // The neighbours 11 and 13 must not remove it, while 12.7 is truncated to 12 and does.
    Exec("RemoveQuestItem(GetObject(10), 11) RemoveQuestItem(GetObject(10), 13)");
    EXPECT_EQ(unit->GetCarriedItemCount(), 1u);
    Exec("RemoveQuestItem(GetObject(10), 12.7)");
    EXPECT_EQ(unit->GetCarriedItemCount(), 0u);
}

TEST_F(ScriptUnitCommandTest, AlarmReachesTheWorldAtTheRoundedLevel) {
    Exec("InvokeAlarm(1.6, 7, 8)");
    // Alarm levels are rounded, not truncated: 1.6 gives level 2.
    const CAlarmRecord* alarm = world.GetAlarm(2);
    ASSERT_NE(alarm, nullptr);
    EXPECT_NE(alarm->active, 0);
    EXPECT_FLOAT_EQ(alarm->x, 7.0f);
    EXPECT_FLOAT_EQ(alarm->y, 8.0f);
    // Nothing is checked after this high level except that the command compiles and the run
    // returns.
    Exec("InvokeAlarm(9, 1, 1)");
}

TEST_F(ScriptUnitCommandTest, UnitCommandsIgnoreObjectsThatAreNoServerUnits) {
    // The lever is a registered object, so GetObject does find it; the commands have to notice
    // that it is not a unit.
    AddLever(40);
    const std::string commands[] = {
        "MoveToPoint(GetObject(40), 1, 1)",       "Guard(GetObject(40), 1, 1, 1)", "UMPlayer(GetObject(40))",
        "GiveSkill(GetObject(40), \"melee\", 3)", "SetPlayer(GetObject(40), 3)",   "Run(GetObject(40))",
        "GiveUnitSpell(GetObject(40), \"frost\")"};
    // There is no check on the lever itself: a case passes when its command compiles and the run
    // comes back.
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        Exec(command);
    }
}

} // namespace
