// Combat in a server tick: 1000 AI units of two hostile sides guarding and patrolling
// (and fighting where they meet), against the same units without motivations; and the
// action planning of a melee and a ranged blow, against the 55 ms tick.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "FastestRuns.h"
#include "WalkingUnits.h"
#include "ai/Motivation.h"
#include "ai/UnitLogic.h"

namespace {

constexpr double kTickMs = 55.0;

// Gives every unit a side (alternating), eyes, hostility to the other side and a guard
// or patrol duty where it stands.
void Arm(CWalkingUnits& units) {
    int i = 0;
    for (CUnit* unit : units.Units()) {
        const int32_t side = 1 + (i % 2);
        unit->SetSide(side);
        unit->SetEnemySides(1u << (3 - side));
        CUnitStats& stats = unit->GetServer()->EditStats();
        stats.perception[CUnitStats::kSight] = {10, 10};
        stats.perception[CUnitStats::kLifeSense] = {2, 2};
        stats.conspicuousness[CUnitStats::kVisibility] = {1, 1};
        stats.conspicuousness[CUnitStats::kPresence] = {1, 1};
        stats.viewConeCos = 0.7071f;
        stats.naturalCombat = {1.0f, 50.0f, 0.0f, 20.0f, 1.0f};
        stats.naturalMinDamage = 1;
        stats.naturalDamage = {0, 1, 0, 0, 0, 0, 0};
        CUnitLogic& logic = unit->GetServer()->GetLogic();
        if (i % 4 == 3) {
            logic.ClearMotivations();
            auto* patrol = new CPatrolMotivation;
            patrol->AddPoint(unit->GetPosition());
            patrol->AddPoint(unit->GetPosition() + CVector{8, 0, 0});
            logic.AddMotivation(patrol);
            for (int32_t type : {CMotivation::kSuspection, CMotivation::kAggression, CMotivation::kFear})
                logic.AddMotivation(CMotivation::Create(type));
        } else {
            logic.SetGuard(unit->GetPosition(), 6);
        }
        logic.GetAttackOptions().Build(*unit);
        ++i;
    }
}

void BM_Tick1000Fighting(benchmark::State& state) {
    CWalkingUnits units(1000);
    Arm(units);
    for (auto _ : state) units.Step();
}

void BM_Tick1000Standing(benchmark::State& state) {
    CWalkingUnits units(1000);
    for (auto _ : state) units.Step();
}

void PlanBlow(benchmark::State& state, float range) {
    CWalkingUnits units(2);
    Arm(units);
    CUnit* attacker = units.Units()[0];
    CUnit* target = units.Units()[1];
    attacker->SetPosition(target->GetPosition() + CVector{range * 0.5f, 0.5f, 0});
    attacker->GetServer()->EditStats().naturalCombat[0] = range;
    CUnitOrder order;
    order.SetAttack(target);
    CUnitAction action;
    for (auto _ : state) benchmark::DoNotOptimize(attacker->GetServer()->PlanAction(order, action));
}

void BM_PlanMelee(benchmark::State& state) {
    PlanBlow(state, 1.0f);
}

void BM_PlanRanged(benchmark::State& state) {
    PlanBlow(state, 15.0f);
}

} // namespace

FASTEST_OF_SEVEN(BM_Tick1000Fighting);
FASTEST_OF_SEVEN(BM_Tick1000Standing);
FASTEST_OF_SEVEN(BM_PlanMelee);
FASTEST_OF_SEVEN(BM_PlanRanged);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double fighting = reporter.Time("BM_Tick1000Fighting");
    std::printf(
        "Server tick, 1000 AI units guarding, patrolling and fighting: %.3f ms = %.2f%% of the %.0f ms "
        "tick (goal <= 10%%)\n",
        fighting, fighting / kTickMs * 100, kTickMs);
    std::printf("Fighting against standing without motivations: %.2f x\n",
                reporter.Ratio("BM_Tick1000Fighting", "BM_Tick1000Standing"));
    for (const char* name : {"BM_PlanMelee", "BM_PlanRanged"})
        std::printf("%s: %.5f ms = %.4f%% of the tick (goal <= 0.1%%)\n", name, reporter.Time(name),
                    reporter.Time(name) / kTickMs * 100);
    return 0;
}
