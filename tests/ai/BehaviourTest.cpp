/*
 * Checks how a unit's controller turns behaviour records into an ordered list of motivations, and
 * how its saved form loads again. The tests fill CUnitBehaviour records and pass them to
 * SetBehaviours, which applies record 0 at once; global alarms then switch to other records, with
 * the alarm level as the index. Results are read back from the controller's motivations, behaviour
 * index and alarm request. The two loading tests work on the bytes of a saved controller instead,
 * cutting or patching them at known offsets, so they depend on the exact layout of the record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/GameRules.h"
#include "ai/Motivation.h"
#include "ai/UnitLogic.h"
#include "core/Stream.h"
#include "platform/DebugOutput.h"
#include "support/CombatWorld.h"

namespace {

// The place a route point is expected at: the centre of a half-unit cell, with the height dropped.
// For 10.1, 2 * v is 20.2, rounds to 20 and gives 20.5 * 0.5 = 10.25; 14.9 gives 30 and so 15.25.
CVector Snapped(float x, float y) {
    auto snap = [](float v) { return (static_cast<float>(std::lrint(2 * v)) + 0.5f) * 0.5f; };
    return {snap(x), snap(y), 0};
}

// Keeps the list's order, so comparing the result also checks the order in which motivations were
// added.
std::vector<int32_t> Types(const CUnitLogic& logic) {
    std::vector<int32_t> types;
    for (const CMotivationRef& motivation : logic.GetMotivations()) types.push_back(motivation->GetType());
    return types;
}

class BehaviourTest : public CCombatWorldTest {
protected:
    // A sink set by a test may hold a reference to a local string of that test. Clearing it here
    // drops it even when a failed ASSERT leaves the test early, and before the base class tears
    // the world down.
    void TearDown() override {
        platform::SetDebugSink(nullptr);
        CCombatWorldTest::TearDown();
    }
    static CUnitLogic& Logic(CUnit* unit) { return Server(unit).GetLogic(); }
    // The controller's saved record at a stream version, as the unit saves it.
    static std::vector<uint8_t> Saved(const CUnitLogic& logic) {
        // No version is set, so the bytes have the stream's default version; the loading test
        // treats that as the newest one.
        CMemoryStream stream;
        logic.Save(stream);
        return stream.ToVector();
    }
    // True only if the load succeeds and uses up every byte. A reader that skips a field of its
    // version, or expects one too many, therefore fails here even if the values it did read look
    // right.
    bool LoadAt(CUnitLogic& logic, const std::vector<uint8_t>& bytes, int32_t version) {
        CMemoryStream stream(bytes);
        stream.SetVersion(version);
        return logic.Load(stream, world.GetMapObjectManager()) && stream.GetPosition() == bytes.size();
    }
};

} // namespace

TEST_F(BehaviourTest, APatrolRecordBuildsItsRouteBackAndForthOrAsACycle) {
    const CVector a{10.1f, 10.2f, 3}, b{14.9f, 10, 0}, c{14.9f, 15.3f, 0};
    struct SCase {
        uint8_t loop;
        std::vector<CVector> route;
    };
    // With loop 0 the route goes out and back with both ends doubled, so three points become six.
    // Another value gives the three points once, and 7 shows that it need not be exactly 1.
    const SCase cases[] = {
        {0, {a, b, c, c, b, a}},
        {1, {a, b, c}},
        {7, {a, b, c}},
    };
    CUnit* unit = AddUnit(10, 20, 20, 1);
    for (const SCase& c0 : cases) {
        SCOPED_TRACE(int(c0.loop));
        CUnitBehaviour record;
        record.kind = CUnitBehaviour::kPatrol;
        record.loop = c0.loop;
        for (CVector point : {a, b, c}) record.route.push_back({point, {}});
        Logic(unit).SetBehaviours(&record, 1);
        // The cast comes before the null check; a null pointer stays null through static_cast, so
        // the ASSERT below still catches a missing patrol.
        const auto* patrol = static_cast<const CPatrolMotivation*>(Logic(unit).FindPatrolMotivation());
        ASSERT_NE(patrol, nullptr);
        std::vector<CVector> route;
        for (const CGoalPoint& point : patrol->GetRoute()) route.push_back(point.position);
        std::vector<CVector> expected;
        for (const CVector& point : c0.route) expected.push_back(Snapped(point.x, point.y));
        EXPECT_EQ(route, expected);
    }
}

TEST_F(BehaviourTest, RouteLooksTurnIntoAnglesFromTheirPointWithTheirRateDurationAndHold) {
    CUnit* unit = AddUnit(10, 20, 20, 1);
    CUnitBehaviour record;
    record.kind = CUnitBehaviour::kPatrol;
    CRoutePoint point{{10, 10, 0}, {}};
    // Seen from (10, 10), the first look lies at (0, 4), a quarter turn, and the second at (-4,
    // 0), a half turn. The third has no direction at all and must give 0.
    point.looks.push_back({{10, 14, 0}, 0.25f, 30, CRouteLook::kHold});
    point.looks.push_back({{6, 10, 0}, 0.5f, -2, 0x6});
    point.looks.push_back({{10, 10, 0}, 1.0f, 5, 0});
    record.route = {point};
    Logic(unit).SetBehaviours(&record, 1);
    const auto* patrol = static_cast<const CPatrolMotivation*>(Logic(unit).FindPatrolMotivation());
    ASSERT_NE(patrol, nullptr);
    ASSERT_EQ(patrol->GetRoute().size(), 1u);
    const std::vector<CGoalLook>& looks = patrol->GetRoute()[0].looks;
    ASSERT_EQ(looks.size(), 3u);
    const float pi = std::acos(-1.0f);
    // The angle is measured from the point as recorded, not from its snapped place: from (10.25,
    // 10.25) the direction to (10, 14) would not be exactly a quarter turn.
    EXPECT_FLOAT_EQ(looks[0].angle, pi / 2);
    EXPECT_EQ(looks[0].turnRate, 0.25f);
    EXPECT_EQ(looks[0].duration, 30.0f);
    EXPECT_EQ(looks[0].hold, 1);
    EXPECT_FLOAT_EQ(looks[1].angle, pi);
    // A negative duration is passed on unchanged, neither clamped nor made positive.
    EXPECT_EQ(looks[1].duration, -2.0f);
    EXPECT_EQ(looks[1].hold, 0) << "only bit 0 holds";
    EXPECT_EQ(looks[2].angle, 0.0f) << "a look at the point itself";
}

TEST_F(BehaviourTest, EachKindGivesItsPositionalMotivationAndTheReactionSetItsCompanions) {
    using M = CMotivation;
    struct SCase {
        int32_t kind;
        uint8_t reactionSet;
        std::vector<int32_t> types;
        bool revengeOnly;
    };
    // Sets 0 and 1 give a guard the same list and differ only in whether aggression is for
    // revenge. Sets 2 and 3 leave out aggression and suspicion, and set 4 leaves the positional
    // motivation alone. Kinds none and player get no companions even with set 0.
    const SCase cases[] = {
        {CUnitBehaviour::kNone, 0, {}, false},
        {CUnitBehaviour::kGuard,
         0,
         {M::kGuard, M::kAggression, M::kSuspection, M::kCorpseWatcher, M::kFear},
         false},
        {CUnitBehaviour::kGuard,
         1,
         {M::kGuard, M::kAggression, M::kSuspection, M::kCorpseWatcher, M::kFear},
         true},
        {CUnitBehaviour::kSentry, 2, {M::kSentry, M::kCorpseWatcher, M::kFear}, false},
        {CUnitBehaviour::kPatrol, 3, {M::kPatrol, M::kCorpseWatcher, M::kFear}, false},
        {CUnitBehaviour::kSentry, 4, {M::kSentry}, false},
        {CUnitBehaviour::kPlayer, 0, {M::kPlayer}, false},
        {CUnitBehaviour::kAlarmGuard, 2, {M::kGuard, M::kCorpseWatcher, M::kFear}, false},
    };
    CUnit* unit = AddUnit(10, 20, 20, 1);
    // One unit serves all cases, so SetBehaviours must replace the motivations of the case before;
    // if it added to them, the lists would grow and no longer match.
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.reactionSet));
        CUnitBehaviour record;
        record.kind = c.kind;
        record.reactionSet = c.reactionSet;
        record.route = {{{20, 20, 0}, {}}};
        Logic(unit).SetBehaviours(&record, 1);
        EXPECT_EQ(Types(Logic(unit)), c.types);
        // Only the two guard rows with set 0 or 1 have an aggression; in the other rows
        // revengeOnly is not compared.
        if (const CMotivation* aggression = Logic(unit).FindMotivation(M::kAggression)) {
            EXPECT_EQ(aggression->IsRevengeOnly(), c.revengeOnly);
        }
    }
}

TEST_F(BehaviourTest, GuardsTakeTheirPointAndRadiusAndTheAlarmGuardTheAlarmsPoint) {
    CUnit* unit = AddUnit(10, 20, 20, 1);
    // The alarm's place must be known before OnGlobalAlarm(3) below, since the alarm guard takes
    // its point from the world and not from its record.
    world.SetGlobalAlarm(3, {30, 40, 0}, true);
    CUnitBehaviour records[4];
    records[0].kind = CUnitBehaviour::kGuard;
    records[0].point = {12, 13, 0};
    records[0].guardRadius = 4;
    records[1].kind = CUnitBehaviour::kGuard;
    records[1].guardRadius = -1;
    records[3].kind = CUnitBehaviour::kAlarmGuard;
    records[3].point = {1, 1, 0};
    records[3].guardRadius = 6;
    records[3].defined = 1;
    Logic(unit).SetBehaviours(records, 4);
    // Looks the guard up anew on each call, because applying a record can replace the motivation
    // and leave an earlier pointer dangling.
    auto guard = [&] {
        return static_cast<const CGuardMotivation*>(Logic(unit).FindMotivation(CMotivation::kGuard));
    };
    ASSERT_NE(guard(), nullptr);
    EXPECT_EQ(guard()->GetPoint(), (CVector{12, 13, 0}));
    EXPECT_EQ(guard()->GetRadius(), 4.0f);
    Logic(unit).ApplyBehaviour(records[1], 1);
    EXPECT_EQ(guard()->GetRadius(), GetGameRules().guardRadius) << "a negative radius takes the rule's";
    // Level 3 picks record 3. Its own point (1, 1) is passed over for the alarm's (30, 40), while
    // its radius of 6 is kept.
    Logic(unit).OnGlobalAlarm(3);
    EXPECT_EQ(guard()->GetPoint(), (CVector{30, 40, 0}));
    EXPECT_EQ(guard()->GetRadius(), 6.0f);
}

TEST_F(BehaviourTest, AGlobalAlarmAppliesADefinedRecordOrRecordZeroAndOnlyCriesForAnUndefinedOne) {
    struct SCase {
        const char* what;
        int32_t level;
        bool staysActive;
        int32_t index;
        int32_t positional;
        int32_t cry;
    };
    // Record 0 (undefined) guards, record 1 (defined) is a sentry that stays active,
    // record 2 (undefined) patrols.
    const SCase cases[] = {
        {"defined record 1", 1, true, 1, CMotivation::kSentry, 7},
        {"undefined record 2: the cry only", 2, true, 1, CMotivation::kSentry, 7},
        {"level 0 applies record 0, undefined", 0, false, 0, CMotivation::kGuard, 7},
        {"level 3 beyond the records: nothing", 3, true, 1, CMotivation::kSentry, 0},
        {"negative level", -1, true, 1, CMotivation::kSentry, 0},
    };
    int32_t key = 10;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new unit under a new key for each case, so no index, flag or cry carries over from the
        // case before.
        CUnit* unit = AddUnit(key++, 20, 20, 1);
        CUnitBehaviour records[3];
        records[0].kind = CUnitBehaviour::kGuard;
        records[1].kind = CUnitBehaviour::kSentry;
        records[1].defined = 1;
        records[1].flags = CUnitBehaviour::kStayActive;
        records[2].kind = CUnitBehaviour::kPatrol;
        Logic(unit).SetBehaviours(records, 3);
        // Puts the unit on record 1 first, so that index 1 and the stay-active flag in the
        // expected values mean "left as it was" for the levels that apply nothing.
        Logic(unit).OnGlobalAlarm(1);
        // The alarm above has already requested a cry. Without the reset, that request would hide
        // whether the level under test cries, and the rows expecting 0 would fail.
        Server(unit).GetAlarm().Reset();
        Logic(unit).OnGlobalAlarm(c.level);
        EXPECT_EQ(Logic(unit).GetStayActive(), c.staysActive);
        EXPECT_EQ(Logic(unit).GetBehaviourIndex(), c.index);
        EXPECT_NE(Logic(unit).FindMotivation(c.positional), nullptr);
        EXPECT_EQ(Server(unit).GetAlarm().GetRequestedLevel(), c.cry);
    }
}

TEST_F(BehaviourTest, ReapplyingResetsThePerceptionAndAppliesTheCurrentRecordAgain) {
    CUnit* unit = AddUnit(10, 20, 20, 1);
    CUnit* other = AddUnit(11, 22, 20, 2);
    CUnitBehaviour records[2];
    records[0].kind = CUnitBehaviour::kGuard;
    records[1].kind = CUnitBehaviour::kSentry;
    records[1].defined = 1;
    Logic(unit).SetBehaviours(records, 2);
    Logic(unit).OnGlobalAlarm(1);
    // With the list emptied, a sentry found afterwards can only come from reapplying. Record 0
    // would give a guard, so it also proves that the current record was used.
    Logic(unit).ClearMotivations();
    Logic(unit).GetPerception().GetSeen().AddHead(other);
    Logic(unit).ReapplyBehaviour();
    EXPECT_NE(Logic(unit).FindMotivation(CMotivation::kSentry), nullptr);
    EXPECT_FALSE(Logic(unit).GetPerception().GetSeen().Contains(other));
}

TEST_F(BehaviourTest, AControllerRecordOfEveryVersionLoadsWhatItHolds) {
    CUnit* unit = AddUnit(10, 20, 20, 1);
    CUnitLogic& logic = Logic(unit);
    CAttackOption option;
    option.spellRef = 3;
    // The reaction set as older records keep it in the flags word.
    struct SFlags {
        uint32_t flags;
        uint8_t reactionSet;
    };
    // Bit 0 decides before bit 1, so 0x3 gives set 0 like 0x1. Flags with none of the known bits,
    // such as 0x8 or 0, fall back to set 2.
    for (const SFlags& f : {SFlags{0x1, 0}, SFlags{0x3, 0}, SFlags{0x2, 1}, SFlags{0x4, 2}, SFlags{0x10, 3},
                            SFlags{0x8, 2}, SFlags{0, 2}}) {
        SCOPED_TRACE(f.flags);
        // Kind none: the controller lists no motivation, whose records have versions of their own.
        CUnitBehaviour record;
        record.kind = CUnitBehaviour::kNone;
        // Set 3 is stored whatever the flags are, so a load that yields 3 has read the stored
        // word, while older versions must work the set out from the flags.
        record.reactionSet = 3;
        record.flags = f.flags;
        record.route = {{{3, 4, 0}, {{{5, 6, 7}, 0.5f, 9, 1}}}};
        logic.SetBehaviours(&record, 1);
        logic.GetAttackOptions().EditEnemyOptions() = {option};
        const std::vector<uint8_t> newest = Saved(logic);
        // Saved on its own only to learn how many bytes the options take at the end of the record,
        // so that they can be cut off below.
        CMemoryStream optionBytes;
        logic.GetAttackOptions().Save(optionBytes);

        // Older records: no behaviour index before 113, no attack options before 75,
        // the reaction set (the record's last word, before the alarm delay and the
        // stay-active byte) only from 83.
        const std::vector<uint8_t> v112(newest.begin(), newest.end() - 1);
        const ptrdiff_t options = ptrdiff_t(optionBytes.GetSize());
        std::vector<uint8_t> v74(v112.begin(), v112.end() - options);
        // With the options gone, the last nine bytes are the reaction set (4), the alarm delay (4)
        // and the stay-active byte (1). Erasing from 9 to 5 before the end removes just the set.
        // The offsets count from the end, so the options must be cut first.
        v74.erase(v74.end() - 9, v74.end() - 5);
        // From 75 to 89 the options are the short form: an empty list is its count alone.
        std::vector<uint8_t> v82 = v74;
        v82.insert(v82.end(), 4, 0);
        struct SCase {
            const std::vector<uint8_t>* bytes;
            int32_t version;
            size_t options;
            uint8_t reactionSet;
        };
        for (const SCase& c :
             {SCase{&newest, CStream::kNewestVersion, 1, 3}, SCase{&v112, 112, 1, 3}, SCase{&v112, 90, 1, 3},
              SCase{&v82, 82, 0, f.reactionSet}, SCase{&v74, 74, 0, f.reactionSet}}) {
            SCOPED_TRACE(c.version);
            CUnitLogic copy;
            ASSERT_TRUE(LoadAt(copy, *c.bytes, c.version));
            EXPECT_EQ(copy.GetAttackOptions().GetEnemyOptions().size(), c.options);
            ASSERT_TRUE(copy.HasBehaviours());
            EXPECT_EQ(copy.GetBehaviours()[0].reactionSet, c.reactionSet);
            // The look sits deep inside the route, so its duration of 9 shows that the fields
            // before it were read at their right places in every version.
            EXPECT_EQ(copy.GetBehaviours()[0].route.at(0).looks.at(0).duration, 9);
        }
    }
}

TEST_F(BehaviourTest, AControllerWithAMotivationTypeNoSaveHoldsIsRefusedWithAMessage) {
    CUnit* unit = AddUnit(10, 20, 20, 1);
    Logic(unit).AddMotivation(new CSentryMotivation({1, 2, 0}));
    std::vector<uint8_t> bytes = Saved(Logic(unit));
    // Task state, goal (12), look count, timer, two keys, help radius, ranges and
    // mood (12), two homes (24), alarm mode, count, current index: the first type.
    const size_t typeAt = 4 + 12 + 4 + 4 + 4 + 4 + 4 + 12 + 24 + 4 + 4 + 4;
    std::string warnings;
    platform::SetDebugSink([&warnings](std::string_view text) { warnings += text; });
    for (int32_t type : {0, 2, 8, 10}) {
        // One byte is enough here: these types are small, and the upper three bytes of the
        // little-endian word are already zero from the sentry's own type.
        bytes[typeAt] = static_cast<uint8_t>(type);
        CMemoryStream stream(bytes);
        CUnitLogic copy;
        // Types with other record sizes read past their place; the type itself is accepted.
        (void)copy.Load(stream, nullptr); // the record after it is checked
    }
    EXPECT_EQ(warnings, "");
    // 9 and 11 lie on either side of the accepted 10. -1 and 255 share their lowest byte and
    // differ only in the other three, so all four are written, and the message must show the full
    // signed value.
    for (int32_t type : {9, 11, -1, 255}) {
        SCOPED_TRACE(type);
        warnings.clear();
        for (size_t i = 0; i < 4; ++i) bytes[typeAt + i] = static_cast<uint8_t>(uint32_t(type) >> (8 * i));
        CMemoryStream stream(bytes);
        CUnitLogic copy;
        EXPECT_FALSE(copy.Load(stream, nullptr));
        EXPECT_FALSE(stream.IsOk());
        // A refused load must also leave no partly read motivation in the list.
        EXPECT_TRUE(copy.GetMotivations().empty());
        EXPECT_NE(warnings.find("motivation type " + std::to_string(type)), std::string::npos) << warnings;
        EXPECT_NE(warnings.find("refused"), std::string::npos);
    }
}
