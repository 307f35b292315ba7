#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ai/AttackOptions.h"
#include "ai/Motivation.h"
#include "ai/UnitLogic.h"
#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "support/CombatWorld.h"
#include "units/RelationTable.h"
#include "units/UnitDatabase.h"

namespace {

class CombatAITest : public CCombatWorldTest {
protected:
    static CUnitLogic& Logic(CUnit* unit) { return Server(unit).GetLogic(); }
    static void Enemies(CUnit* a, CUnit* b) {
        a->SetEnemySides(a->GetEnemySides() | (1u << b->GetSide()));
        b->SetEnemySides(b->GetEnemySides() | (1u << a->GetSide()));
    }
    // A weapon option of the damage in one kind.
    static CAttackOption Weapon(int16_t damage) {
        CAttackOption option;
        option.damage[2] = damage;
        return option;
    }
};

// --- motivations ---

TEST_F(CombatAITest, ANewPatrolWalksFromItsSecondPoint) {
    CUnit* unit = AddUnit(10, 10, 10);
    CPatrolMotivation patrol;
    for (float x : {20.0f, 30.0f, 40.0f}) patrol.AddPoint({x, 10, 0});
    std::vector<float> walked;
    for (int i = 0; i < 4; ++i) {
        Logic(unit).ClearTask();
        patrol.Execute(Logic(unit));
        walked.push_back(Logic(unit).GetGoal().position.x);
    }
    EXPECT_EQ(walked, (std::vector<float>{30.25f, 40.25f, 20.25f, 30.25f}));
}

TEST_F(CombatAITest, APatrolWithoutPointsGuardsTheUnitsPlaceFromTheNextTick) {
    CUnit* unit = AddUnit(10, 12.1f, 14.9f);
    CPatrolMotivation patrol;
    EXPECT_EQ(patrol.GetPower(Logic(unit)), CPatrolMotivation::kNoPoints);
    ASSERT_EQ(patrol.GetRoute().size(), 1u);
    EXPECT_EQ(patrol.GetRoute()[0].position.x, 12.25f);
    EXPECT_EQ(patrol.GetRoute()[0].position.y, 15.25f);
    EXPECT_EQ(patrol.GetPower(Logic(unit)), CPositionalMotivation::kPower);
}

TEST_F(CombatAITest, AGuardSearchesAroundItselfAfter101Misses) {
    CUnit* unit = AddUnit(10, 20, 20);
    // A guard point far off the map: no point is ever found around it.
    CGuardMotivation guard({500, 500, 0}, 3, 5);
    for (int i = 0; i < 100; ++i) {
        guard.Execute(Logic(unit));
        ASSERT_EQ(Logic(unit).GetTaskState(), CUnitLogic::kTaskNone) << i;
    }
    EXPECT_EQ(guard.GetFailedSearches(), 100);
    // Searches around the unit itself may wait a few ticks before one succeeds.
    for (int i = 0; i < 40 && Logic(unit).GetTaskState() == CUnitLogic::kTaskNone; ++i)
        guard.Execute(Logic(unit));
    ASSERT_EQ(Logic(unit).GetTaskState(), CUnitLogic::kTaskGoal);
    EXPECT_EQ(guard.GetFailedSearches(), 0);
    EXPECT_LT((Logic(unit).GetGoal().position - unit->GetPosition()).Length(), 3.01f);
}

TEST_F(CombatAITest, RevengeOnlyAggressionWithoutAnAttackerStaysIdleBesideEnemies) {
    CUnit* unit = AddUnit(10, 10, 10, 1);
    CUnit* enemy = AddUnit(11, 13, 10, 2);
    Enemies(unit, enemy);
    See(unit);
    Logic(unit).UpdateSeesEnemy();
    ASSERT_TRUE(Logic(unit).GetSeesEnemy());
    CAggressionMotivation revenge(1);
    EXPECT_EQ(revenge.GetPower(Logic(unit)), CAggressionMotivation::kIdle);
    CAggressionMotivation hunt(0);
    Logic(unit).GetAttackOptions().Build(*unit);
    EXPECT_EQ(hunt.GetPower(Logic(unit)), CAggressionMotivation::kPower);
    EXPECT_EQ(hunt.GetTarget(), enemy);
}

TEST_F(CombatAITest, FearKeepsARangedUnitAwayFromAMeleeEnemy) {
    for (bool ranged : {true, false}) {
        SCOPED_TRACE(ranged ? "ranged" : "melee");
        CUnit* archer = AddUnit(ranged ? 10 : 12, 30, 30, 1);
        CUnit* enemy = AddUnit(ranged ? 11 : 13, 33, 30, 2);
        Enemies(archer, enemy);
        auto stats = Server(archer).EditStats();
        stats->naturalCombat[0] = ranged ? 15.0f : 1.0f;
        stats->legFactor = 1.0f;
        // It sees far enough to shoot from where it runs to.
        stats->perception[CUnitStats::kSight] = {20, 20};
        See(archer);
        Logic(archer).UpdateSeesEnemy();
        CFearMotivation fear;
        const int32_t power = fear.GetPower(Logic(archer));
        EXPECT_EQ(power, ranged ? CFearMotivation::kKeepDistance : CFearMotivation::kSeesEnemy);
        EXPECT_EQ(fear.HasRunAwayPoint(), ranged);
        if (ranged) {
            EXPECT_GT((fear.GetRunAwayPoint() - enemy->GetPosition()).Length(), 3.0f);
        }
        world.DestroyMapObject(archer->GetKey());
        world.DestroyMapObject(enemy->GetKey());
    }
}

// Fear asks whether the enemy could still be shot from near a run-away point before it
// searches a path there: the quick answer may only refuse points that trying refuses too.
// The shot is tried at where the enemy stands, walking a path or not.
TEST_F(CombatAITest, ARunAwayPointBeyondShotIsRefusedOnlyWhereNoShotIsPossible) {
    struct SCase {
        const char* name;
        int16_t fromColumn, toColumn; // the path's cells along row 60; equal: it stands
        bool refusedAtTheArcher;
    };
    // The archer stands at column 60; its blow reaches about 15.7 and it sees farther.
    const SCase cases[] = {
        {"standing 18 away", 96, 96, true},
        {"walking away from 18", 96, 126, true},
        {"walking up from 18", 96, 64, true},
        {"walking away from 15", 90, 126, false},
    };
    int32_t key = 10;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cell (column, 60) is the point (column / 2 + 0.25, 30.25).
        CUnit* archer = AddUnit(++key, 30.25f, 30.25f, 1);
        CUnit* enemy = AddUnit(++key, c.fromColumn * 0.5f + 0.25f, 30.25f, 2);
        Enemies(archer, enemy);
        SetRate(archer, 1.0f);
        SetRate(enemy, 1.0f);
        auto stats = Server(archer).EditStats();
        stats->naturalCombat[0] = 15.0f;
        stats->perception[CUnitStats::kSight] = {20, 20};
        // Facing the way it walks, it sets off at once.
        const int16_t step = c.toColumn < c.fromColumn ? -1 : 1;
        CMoveCommand& command = enemy->GetMoveCommand();
        command.SetStand(enemy->GetPosition(), {float(step), 0, 0}, world.GetTickCounter());
        if (c.fromColumn != c.toColumn) {
            for (int16_t column = int16_t(c.fromColumn + step); column != c.toColumn + step;
                 column = int16_t(column + step))
                command.points.Append({column, 60, 512, 0});
            command.SetPath(c.toColumn + 0.5f, 60.5f);
            enemy->GetMover().speed = 4.0f; // cells per tick
            enemy->GetMover().turnRate = 0.5f;
            enemy->GetMover().Begin(command);
        }
        ASSERT_EQ(enemy->IsAimPointFixed(), c.fromColumn == c.toColumn);
        CUnitOrder attack;
        attack.SetAttack(enemy);
        int refused = 0;
        for (float x = 10; x <= 50; x += 0.25f) {
            const CVector point{x, 30.5f, 0};
            if (!Server(archer).IsTargetBeyondReachAround(attack, point, 1.0f)) continue;
            ++refused;
            for (float dx : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f})
                for (float dy : {-1.0f, 0.0f, 1.0f})
                    if (dx * dx + dy * dy <= 1.0f) {
                        EXPECT_FALSE(Server(archer).CanPerformOrderFrom(attack, point + CVector{dx, dy, 0}))
                            << x;
                    }
        }
        EXPECT_GT(refused, 0);
        EXPECT_EQ(Server(archer).IsTargetBeyondReachAround(attack, archer->GetPosition(), 1.0f),
                  c.refusedAtTheArcher);
        // In reach where it stands, the enemy is shot at from where the archer stands.
        EXPECT_EQ(Server(archer).CanPerformOrderFrom(attack, archer->GetPosition()), !c.refusedAtTheArcher);
        world.DestroyMapObject(archer->GetKey());
        world.DestroyMapObject(enemy->GetKey());
    }
    CUnit* archer = AddUnit(++key, 30, 30, 1);
    CUnit* enemy = AddUnit(++key, 33, 30, 2);
    // Without a player the unit shoots only within its senses (10.5 here).
    Server(archer).EditStats()->naturalCombat[0] = 15.0f;
    CUnitOrder attack;
    attack.SetAttack(enemy);
    EXPECT_FALSE(Server(archer).IsTargetBeyondReachAround(attack, {40, 30, 0}, 1.0f)) << "7 away: in reach";
    EXPECT_TRUE(Server(archer).IsTargetBeyondReachAround(attack, {46, 30, 0}, 1.0f)) << "13 away: beyond";
}

TEST_F(CombatAITest, AReachedSuspicionDecaysBelowThePositionalBar) {
    CUnit* unit = AddUnit(10, 10, 10);
    CUnitPerception& perception = Logic(unit).GetPerception();
    perception.Suspect({12, 10, 0}, 100, 0);
    CSuspectionMotivation suspicion;
    EXPECT_EQ(suspicion.GetPower(Logic(unit)), 100);
    suspicion.Enter(Logic(unit));
    ASSERT_EQ(Logic(unit).GetTaskState(), CUnitLogic::kTaskGoal);
    int32_t power = 100;
    for (int i = 0; i < 40; ++i) {
        suspicion.Execute(Logic(unit));
        power = suspicion.GetPower(Logic(unit));
    }
    EXPECT_LT(power + 100, CPositionalMotivation::kPower);
}

TEST_F(CombatAITest, MotivationRecordsRoundTripAndShortRoutesFail) {
    CPatrolMotivation patrol;
    patrol.AddPoint({1, 2, 0});
    patrol.GetLastPoint()->looks.push_back({0.5f, 0.1f, 20, 1});
    CFearMotivation fear(true);
    CGuardMotivation guard({4, 5, 0}, 6, 7);
    for (CMotivation* motivation : std::initializer_list<CMotivation*>{&patrol, &fear, &guard}) {
        CMemoryStream stream;
        motivation->Save(stream);
        stream.Seek(0);
        CMotivationRef copy(CMotivation::Create(motivation->GetType()));
        ASSERT_TRUE(copy->Load(stream, nullptr));
        CMemoryStream again;
        copy->Save(again);
        EXPECT_EQ(again.GetSize(), stream.GetSize());
    }
    CMemoryStream damaged;
    damaged.WriteInt32(1000000);
    damaged.WriteInt32(0);
    damaged.Seek(0);
    EXPECT_FALSE(patrol.Load(damaged, nullptr));
    EXPECT_TRUE(patrol.GetRoute().empty());
}

// --- tactics ---

TEST_F(CombatAITest, TheCurrentTargetGetsTenMoreAndHealingAFullAllyIsRefused) {
    CUnit* unit = AddUnit(10, 10, 10, 1);
    CUnit* a = AddUnit(11, 11, 10, 2);
    CUnit* b = AddUnit(12, 9, 10, 2);
    CAttackOptions& options = Logic(unit).GetAttackOptions();
    const std::vector<CUnit*> candidates{a, b};
    const CVector here = unit->GetPosition();
    const CAttackOption sword = Weapon(40);
    const float onA = options.Score(here, *unit, candidates, a, *a, -1e20f, sword);
    const float onB = options.Score(here, *unit, candidates, a, *b, -1e20f, sword);
    EXPECT_FLOAT_EQ(onA - onB, 10.0f) << "equal damage and distance";

    CAttackOption heal;
    heal.kind = CAttackOption::kHeal;
    heal.spellRef = 0;
    EXPECT_EQ(options.Score(here, *unit, {unit}, nullptr, *unit, -1e20f, heal), -1e30f);
}

TEST_F(CombatAITest, AnAreaSpellIsRefusedNearAnAllyAndFromInsideItsRadius) {
    world.GetRelations().SetRelation(1, 1, CRelationTable::kAlly, false);
    CUnit* caster = AddUnit(10, 10, 10, 1);
    CUnit* target = AddUnit(11, 20, 10, 2);
    CAttackOptions& options = Logic(caster).GetAttackOptions();
    CAttackOption area;
    area.kind = CAttackOption::kArea;
    area.spellRef = 0;
    area.radius = 3;
    options.EditEnemyOptions() = {area};
    const CChosenAttack pick{0, target};
    EXPECT_TRUE(options.IsUsable(Logic(caster), pick));
    CUnit* ally = AddUnit(12, 20, 16, 1);
    See(caster);
    ASSERT_TRUE(Logic(caster).GetPerception().GetCandidates().Contains(ally));
    EXPECT_FALSE(options.IsUsable(Logic(caster), pick));
    world.DestroyMapObject(12);
    See(caster);
    options.EditEnemyOptions()[0].radius = 12;
    EXPECT_FALSE(options.IsUsable(Logic(caster), pick)) << "inside its own radius";
}

TEST_F(CombatAITest, ACurrentAttackScoring40KeepsOutPairsOf40ButNot40AndAHalf) {
    // Weapon damage 65 on unprotected targets: a pair scores 65 (+10 on the current
    // target), less 25 per unit of distance, less 2 per blow the target's life still needs.
    struct SCase {
        const char* name;
        CVector at;
        float life;
        bool replaces;
    };
    const SCase cases[] = {
        {"40: 65 - 25", {9, 10, 0}, 60, false},
        {"40.5: 65 - 12.5 - 2 * 6", {10, 10.5f, 0}, 400, true},
    };
    int32_t key = 20;
    for (const SCase& c : cases) {
        CUnit* unit = AddUnit(++key, 10, 10, 1);
        CUnit* current = AddUnit(++key, 11, 10, 2); // 10 + 65 - 25 - 2 * 5 = 40
        CUnit* other = AddUnit(++key, c.at.x, c.at.y, 2);
        current->GetMapObjectPart()->objectParams.life = 330;
        other->GetMapObjectPart()->objectParams.life = c.life;
        CUnitLogic& logic = Logic(unit);
        CAttackOptions& options = logic.GetAttackOptions();
        options.EditEnemyOptions() = {Weapon(65)};
        logic.SetTaskState(CUnitLogic::kTaskAttack);
        logic.SetTaskObject(current);
        const CVector here = unit->GetPosition();
        ASSERT_FLOAT_EQ(options.Score(here, *unit, {current, other}, current, *current, -1e20f, Weapon(65)),
                        40)
            << c.name;
        CChosenAttack chosen;
        options.ChooseTarget(logic, chosen, {current, other}, here, false, true);
        EXPECT_EQ(chosen.target, c.replaces ? other : current) << c.name;
        for (CUnit* u : {unit, current, other}) world.DestroyMapObject(u->GetKey());
    }
}

TEST_F(CombatAITest, AnAlliedTallFlyerDoesNotBlockAnAreaSpell) {
    CUnitPrototype small;
    small.name = "Small";
    small.height = 0.4f;
    GetUnitDatabase().AddPrototype(small);
    CUnitPrototype bird;
    bird.name = "TallBird";
    bird.height = 1.0f;
    GetUnitDatabase().AddPrototype(bird);
    world.GetRelations().SetRelation(1, 1, CRelationTable::kAlly, false);
    struct SCase {
        const char* name;
        bool flyer;
        bool tall;
        bool usable;
    };
    const SCase cases[] = {
        {"walking ally", false, false, false},
        {"tall flyer", true, true, true},
        {"flyer of no height", true, false, false},
    };
    int32_t key = 20;
    for (const SCase& c : cases) {
        CUnit* caster = AddUnit(++key, 10, 10, 1);
        CUnit* target = AddUnit(++key, 20, 10, 2);
        CUnit* ally = AddUnit(++key, 20, 16, 1);
        if (c.flyer) {
            for (int16_t& sizeClass : Server(ally).m_sizeClasses) sizeClass = 0;
            ally->UpdateRadius();
        }
        ally->SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex(c.tall ? "TallBird" : "Small"));
        CAttackOptions& options = Logic(caster).GetAttackOptions();
        CAttackOption area;
        area.kind = CAttackOption::kArea;
        area.spellRef = 0;
        area.radius = 3;
        options.EditEnemyOptions() = {area};
        See(caster);
        ASSERT_TRUE(Logic(caster).GetPerception().GetCandidates().Contains(ally)) << c.name;
        EXPECT_EQ(options.IsUsable(Logic(caster), {0, target}), c.usable) << c.name;
        for (CUnit* u : {caster, target, ally}) world.DestroyMapObject(u->GetKey());
    }
    GetUnitDatabase().Clear();
}

TEST_F(CombatAITest, ATargetRefusedByEveryCheckIsIgnoredFor20Ticks) {
    CUnit* unit = AddUnit(10, 10, 10, 1);
    CUnit* far = AddUnit(11, 60, 60, 2);
    Enemies(unit, far);
    CAttackOptions& options = Logic(unit).GetAttackOptions();
    options.EditEnemyOptions() = {Weapon(40)};
    // A unit that cannot see as far cannot plan a blow at it: every check refuses.
    CChosenAttack chosen;
    options.ChooseTarget(Logic(unit), chosen, {far}, unit->GetPosition(), false, true);
    EXPECT_EQ(chosen.target, nullptr);
    EXPECT_TRUE(Logic(unit).GetPerception().IsIgnored(far));
}

TEST_F(CombatAITest, AttackOptionRecordsAreFortyBytesAndBoundedOnLoad) {
    CAttackOptions options;
    CAttackOption option = Weapon(12);
    option.kind = CAttackOption::kDamage;
    option.spellRef = 2;
    option.value = 7.5f;
    options.EditEnemyOptions() = {option};
    CMemoryStream stream;
    options.Save(stream);
    EXPECT_EQ(stream.GetSize(), 4 + CAttackOption::kSize + 4 + 4);
    stream.Seek(0);
    CAttackOptions copy;
    ASSERT_TRUE(copy.Load(stream));
    ASSERT_EQ(copy.GetEnemyOptions().size(), 1u);
    EXPECT_EQ(copy.GetEnemyOptions()[0], option);

    // Streams before version 90 hold the short form: enemy options of reference, four
    // unused bytes and the damage block; no ally options, no threat.
    options.EditAllyOptions() = {option};
    CMemoryStream shortForm;
    shortForm.SetVersion(89);
    options.Save(shortForm);
    EXPECT_EQ(shortForm.GetSize(), 4u + 24u);
    shortForm.Seek(0);
    ASSERT_TRUE(copy.Load(shortForm));
    EXPECT_EQ(shortForm.GetPosition(), shortForm.GetSize());
    ASSERT_EQ(copy.GetEnemyOptions().size(), 1u);
    EXPECT_EQ(copy.GetEnemyOptions()[0].spellRef, 2);
    EXPECT_EQ(copy.GetEnemyOptions()[0].damage, option.damage);
    EXPECT_TRUE(copy.GetAllyOptions().empty());

    CMemoryStream damaged;
    damaged.WriteInt32(3);
    damaged.WriteInt32(1);
    damaged.Seek(0);
    EXPECT_FALSE(copy.Load(damaged));
    EXPECT_TRUE(copy.GetEnemyOptions().empty());
}

// --- actions ---

TEST_F(CombatAITest, NoMeleeBlowPassesThroughAUnitInTheMiddleOfTheLine) {
    struct SCase {
        const char* name;
        CVector at;
        bool clear;
    };
    const SCase cases[] = {
        {"half way on the line", {12, 10, 0}, false},
        {"half way, 0.4 aside", {12, 10.4f, 0}, true},
        {"right beside the attacker", {10.1f, 10, 0}, true},
    };
    int32_t key = 20;
    for (const SCase& c : cases) {
        CUnit* attacker = AddUnit(++key, 10, 10, 1);
        CUnit* target = AddUnit(++key, 14, 10, 2);
        CUnit* between = AddUnit(++key, c.at.x, c.at.y, 3);
        Enemies(attacker, between);
        See(attacker);
        ASSERT_TRUE(Sees(attacker, between)) << c.name;
        CUnitOrder order;
        order.SetAttack(target);
        EXPECT_EQ(Server(attacker).IsLineClear(order, target->GetAnimationPoint(), world.GetTickCounter()),
                  c.clear)
            << c.name;
        for (CUnit* unit : {attacker, target, between}) world.DestroyMapObject(unit->GetKey());
    }
}

TEST_F(CombatAITest, PlanningWithATurnRateOfZeroEnds) {
    CUnit* attacker = AddUnit(10, 10, 10, 1);
    CUnit* target = AddUnit(11, 10, 11, 2); // beside: a turn is needed
    attacker->GetPackedStats().SetByte(CPackedUnitStats::kSpeed, 0);
    CUnitOrder order;
    order.SetAttack(target);
    CUnitAction action;
    // Planning tries a bounded number of ticks (the rate counts as at least 0.001); the
    // blow starts once the quarter turn is done.
    EXPECT_TRUE(Server(attacker).PlanAction(order, action));
    EXPECT_EQ(action.startTick, world.GetTickCounter() + static_cast<int32_t>(std::acos(0.0f) / 0.001f) + 1);
}

// A blow starts once the turn toward the target is done: the angle over the turn rate,
// in whole ticks, or at once within 0.01 of facing it. The same whether the target
// moves (its aim point asked again every tick) or stands, at angles on either side of
// the thresholds.
TEST_F(CombatAITest, ABlowWaitsForTheTurnTowardAMovingOrStandingTarget) {
    int32_t key = 20;
    for (const float angle : {0.005f, 0.0101f, 0.5f, 1.2f, 1.5707964f, 2.0f, 2.3561945f, 3.1f}) {
        for (const bool moving : {false, true}) {
            CUnit* attacker = AddUnit(++key, 10, 10, 1);
            CUnit* target = AddUnit(++key, 10 + 0.8f * std::cos(angle), 10 + 0.8f * std::sin(angle), 2);
            attacker->GetPackedStats().SetByte(CPackedUnitStats::kSpeed, 0);
            if (moving) SetRate(target, 1.0f);
            ASSERT_EQ(target->GetMoveSpeed() > 0, moving);
            const CVector d = target->GetAnimationPoint() - attacker->GetPosition();
            const CVector heading = attacker->GetFacing();
            const float cosine = std::clamp(
                (d.x * heading.x + d.y * heading.y) / std::sqrt(d.x * d.x + d.y * d.y), -1.0f, 1.0f);
            const float turn = std::acos(cosine);
            const int32_t ticks = turn > 0.01f ? static_cast<int32_t>(turn / 0.001f) + 1 : 0;
            CUnitOrder order;
            order.SetAttack(target);
            CUnitAction action;
            EXPECT_TRUE(Server(attacker).PlanAction(order, action)) << angle << (moving ? " moving" : "");
            EXPECT_EQ(action.startTick, world.GetTickCounter() + ticks) << angle << (moving ? " moving" : "");
            for (CUnit* unit : {attacker, target}) world.DestroyMapObject(unit->GetKey());
        }
    }
}

// A target walking a path is tracked while the attacker turns toward it: walking out of
// reach during the long turn, it is not struck; walking into reach, it is, once the turn
// is done. Aimed at where it stands (as a blow's own planning marks its target), only
// where it stands counts.
TEST_F(CombatAITest, ABlowTracksATargetOnAPathUnlessItIsAimedAtWhereItStands) {
    struct SCase {
        const char* name;
        int16_t fromRow, toRow; // the path's cells in the attacker's column; equal: it stands
        bool aimedAtPosition;
        bool struck;
    };
    const SCase cases[] = {
        {"walking away", 22, 80, false, false},
        {"walking away, aimed at where it stands", 22, 80, true, true},
        {"standing", 22, 22, false, true},
        {"walking up from out of reach", 28, 22, false, true},
        {"walking up from out of reach, aimed at where it stands", 28, 22, true, false},
    };
    int32_t key = 20;
    for (const SCase& c : cases) {
        // Cell (20, row) is the point (10.25, row / 2 + 0.25): the target stands a quarter
        // turn to the attacker's left.
        CUnit* attacker = AddUnit(++key, 10.25f, 10.25f, 1);
        CUnit* target = AddUnit(++key, 10.25f, c.fromRow * 0.5f + 0.25f, 2);
        attacker->GetPackedStats().SetByte(CPackedUnitStats::kSpeed, 0);
        SetRate(target, 1.0f);
        CUnitOrder order;
        order.SetAttack(target);
        ASSERT_LT(1.0f, Server(attacker).GetOrderReach(order));
        ASSERT_GT(4.0f, Server(attacker).GetOrderReach(order));
        CMoveCommand& command = target->GetMoveCommand();
        command.SetStand(target->GetPosition(), {1, 0, 0}, world.GetTickCounter());
        const bool onPath = c.fromRow != c.toRow;
        if (onPath) {
            const int16_t step = c.toRow > c.fromRow ? 1 : -1;
            for (int16_t row = int16_t(c.fromRow + step); row != c.toRow + step; row = int16_t(row + step))
                command.points.Append({20, row, 512, 0});
            command.SetPath(20.5f, c.toRow + 0.5f);
            target->GetMover().speed = 0.5f; // cells per tick
            target->GetMover().turnRate = 0.5f;
            target->GetMover().Begin(command);
        }
        if (c.aimedAtPosition) target->SetFlags(target->GetFlags() | ObjectFlag::kAimAtPosition);
        EXPECT_EQ(target->IsAimPointFixed(), !onPath || c.aimedAtPosition) << c.name;
        CUnitAction action;
        EXPECT_EQ(Server(attacker).PlanAction(order, action), c.struck) << c.name;
        if (c.struck)
            EXPECT_EQ(action.startTick,
                      world.GetTickCounter() + static_cast<int32_t>(std::acos(0.0f) / 0.001f) + 1)
                << c.name;
        for (CUnit* unit : {attacker, target}) world.DestroyMapObject(unit->GetKey());
    }
}

// The server tick refreshes the detection margins of a player's unit; a unit without a
// player keeps the ones it has.
TEST_F(CombatAITest, TheTickRefreshesOnlyAPlayersDetectionMargins) {
    CUnit* hero = AddUnit(10, 20, 20, 1);
    CUnit* wild = AddUnit(11, 60, 60, 1);
    CUnit* heroWatcher = AddUnit(12, 24, 20, 2);
    CUnit* wildWatcher = AddUnit(13, 64, 60, 2);
    Enemies(hero, heroWatcher);
    Enemies(wild, wildWatcher);
    hero->SetParty(NewPlayer());
    for (CUnit* unit : {hero, wild}) unit->GetDetectionMargins().fill(10.0f);
    world.StepWorld(false);
    // The watcher 4 units away with sight 10 sees the hero at 0.4 of its range.
    EXPECT_FLOAT_EQ(hero->GetDetectionMargins()[0], 0.4f);
    EXPECT_EQ(hero->GetDetectionMargins()[3], 3.0f);
    for (float margin : wild->GetDetectionMargins()) EXPECT_EQ(margin, 10.0f);
}

TEST_F(CombatAITest, AnArrowCarriesTheBlowResolvedWhenTheShotBegan) {
    CUnit* archer = AddUnit(10, 10, 10, 1);
    CUnit* target = AddUnit(11, 16, 10, 2);
    SetDefence(target, 1000);
    auto* arrow =
        static_cast<CEffectArrowFigure*>(world.GetEffectManager()->NewInstant(CEffectArrowFigure::kClassId));
    CHitInfo blow = Blow(50);
    ASSERT_FALSE(Server(target).ResolveHit(blow, archer));
    arrow->SetPosition(archer->GetEyePoint());
    arrow->Launch(target->GetKey(), archer->GetKey(), blow);
    world.AddEffect(arrow);
    // The defence drops while the arrow flies; the miss stays a miss.
    SetDefence(target, 0);
    for (int i = 0; i < 10; ++i) world.StepWorld(false);
    EXPECT_EQ(Life(target), 100);
    EXPECT_EQ(world.GetEffects().Find(arrow->GetKey()), nullptr);
}

// Away from the players (world mode 1) a unit stays awake while it fights or sees an
// enemy. A raider rooted where it stands pursues a guard it cannot reach along a path it
// cannot walk; the guard walks up to it and kills it, and then both fall quiet.
TEST_F(CombatAITest, AFightWithARootedRaiderEndsAndTheGuardSleeps) {
    world.SetTimeOfDay(12);
    world.SetWorldMode(1);
    CUnit* guard = AddUnit(10, 20.25f, 20.25f, 1);
    CUnit* raider = AddUnit(11, 23.25f, 20.25f, 2);
    Enemies(guard, raider);
    SetRate(guard, 0.2f);
    SetRate(raider, 0.0f);
    CObjectParams& params = raider->GetMapObjectPart()->objectParams;
    params.life = params.maxLife = 10;
    {
        auto stats = Server(raider).EditStats();
        for (CHitLocation& location : stats->locations) location.life = location.maximum = 10;
        stats->fixedMaxHitPoints = 10;
    }
    for (CUnit* unit : {guard, raider}) {
        Logic(unit).SetGuard(unit->GetPosition(), 6);
        Logic(unit).GetAttackOptions().Build(*unit);
        world.ActivateObject(unit);
    }
    int32_t ticks = 0;
    for (; ticks < 1000 && !raider->IsDead(); ++ticks) world.Segment();
    ASSERT_TRUE(raider->IsDead()) << "the raider still fights: guard order "
                                  << Server(guard).GetCurrentOrder().kind << ", activity "
                                  << Server(guard).GetActivity();
    EXPECT_GT((guard->GetPosition() - CVector{20.25f, 20.25f, 0}).Length(), 0.5f)
        << "the guard walked up to it";
    EXPECT_EQ(Life(guard), 100) << "the raider never reached it";
    int32_t awake = 0;
    while (world.IsObjectActive(guard->GetKey()) && awake < 1000) world.Segment(), ++awake;
    EXPECT_LE(awake, 144 + 30)
        << "the fight is over: an idle period, and a little for the guard to turn back";
    EXPECT_NE(Server(guard).GetCurrentOrder().kind, CUnitOrder::kAttack);
}

} // namespace
