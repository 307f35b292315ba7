// Combat in a server tick: 1000 AI units of two hostile sides guarding, patrolling and
// fighting on a 512 x 512-cell map, timed tick by tick in processor time (mean and 99th
// percentile) against the 55 ms tick, beside the same units standing without
// motivations; the same field with only the units near a player awake, before a global
// alarm and a raid and after them; and the action planning of a melee and a ranged blow.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <vector>

#include "FastestRuns.h"
#include "ProcessorTime.h"
#include "ai/AIMap.h"
#include "ai/Motivation.h"
#include "ai/UnitLogic.h"
#include "core/CrtRandom.h"
#include "core/IsaacRandom.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "support/MobWriter.h"
#include "support/TempDir.h"
#include "units/PackedUnitStats.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr int32_t kCells = 512;

class CBoundsAccess : public CUnit {
public:
    using CObject3D::TakeBounds;
};

// The process's server world on a flat 512 x 512-cell map with units of two hostile
// sides spread over it, alternating; armed, they guard where they stand, every fourth
// patrols 20 units back and forth, and each fights the enemies it meets. Only their packed
// rates are written: their RPG records keep a base speed of 0, so the first wound, which
// packs the record again, leaves a unit rooted where it stands.
class CBattlefield {
public:
    // No debug sink is set, as in the game: debug text is not formatted at all.
    CBattlefield(int count, bool armed) : m_world(GetWorldServer()) {
        // A folder of its own, so that runs side by side do not rewrite each other's files.
        PrepareServerFolder(m_folder.Path());
        m_world.Create();
        m_world.GetAIMap().SetCells(kCells, kCells, std::vector<uint16_t>(size_t(kCells) * kCells, 100),
                                    10.0f);
        m_world.GetAIMap().GetPathSearch().Build();
        const float side = kCells * 0.5f;
        std::uniform_real_distribution<float> place(2, side - 2);
        for (int i = 0; i < count; ++i) {
            auto* unit = static_cast<CUnit*>(
                m_world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, 100 + i));
            unit->SetPosition({place(m_random), place(m_random), 0});
            (unit->*&CBoundsAccess::TakeBounds)({-0.4f, -0.4f, 0}, {0.4f, 0.4f, 1.8f}, false);
            CPackedUnitStats& packed = unit->GetPackedStats();
            packed.SetByte(CPackedUnitStats::kSpeed, 255);
            for (size_t g = 0; g < 4; ++g) packed.SetByte(CPackedUnitStats::kGaitSpeeds + g, 3);
            CObjectParams& params = unit->CreateMapObjectPart().objectParams;
            params.life = params.maxLife = 1000;
            unit->UpdateRadius();
            const int32_t team = 1 + (i % 2);
            unit->SetSide(team);
            unit->SetEnemySides(1u << (3 - team));
            auto stats = unit->GetServer()->EditStats();
            for (CHitLocation& location : stats->locations) {
                location.state = CHitLocation::kHealthy;
                location.life = location.maximum = 1000;
                location.maxFactor = 1;
                location.weight = 1.0f / 6;
            }
            stats->fixedMaxHitPoints = 1000;
            stats->perception[CUnitStats::kSight] = {10, 10};
            stats->perception[CUnitStats::kLifeSense] = {2, 2};
            stats->conspicuousness[CUnitStats::kVisibility] = {1, 1};
            stats->conspicuousness[CUnitStats::kPresence] = {1, 1};
            // Units hear footsteps and blows about as far as they see: sounds send them
            // to look where they came from.
            stats->perception[CUnitStats::kHearing] = {10, 10};
            stats->conspicuousness[CUnitStats::kNoise] = {1, 1};
            stats->viewConeCos = 0.7071f;
            // Every tenth unit shoots: it keeps its distance and looses arrows.
            stats->naturalCombat = {i % 10 == 9 ? 12.0f : 1.0f, 50.0f, 0.0f, 20.0f, 1.0f};
            stats->naturalMinDamage = 1;
            stats->naturalDamage = {0, 1, 0, 0, 0, 0, 0};
            m_world.RegisterObject(unit);
            m_world.GetAIMap().GetObjectGrid().Insert(unit);
            unit->PackFullState();
            if (armed) Arm(unit, i);
            m_units.push_back(unit);
        }
    }
    ~CBattlefield() { m_world.Destroy(); }
    CBattlefield(const CBattlefield&) = delete;
    CBattlefield& operator=(const CBattlefield&) = delete;

    void Step() { m_world.StepWorld(false); }
    // Milliseconds of each of the ticks, in processor time and in wall time.
    void TimeTicks(int ticks, std::vector<double>& cpu, std::vector<double>& wall) {
        cpu.reserve(size_t(ticks));
        wall.reserve(size_t(ticks));
        for (int i = 0; i < ticks; ++i) {
            const double cpuStart = ProcessCpuMs();
            const auto start = std::chrono::steady_clock::now();
            Step();
            wall.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            cpu.push_back(ProcessCpuMs() - cpuStart);
        }
    }
    std::vector<CUnit*>& Units() { return m_units; }
    CWorldServer& World() { return m_world; }
    int Fighting() const {
        int n = 0;
        for (CUnit* unit : m_units) n += unit->GetServer()->GetCurrentOrder().kind == CUnitOrder::kAttack;
        return n;
    }
    // A digest of where the units stand and what life they have left: optimisations that
    // keep the battle the same keep it (with address randomisation off, see main).
    uint64_t Digest() const {
        uint64_t hash = 14695981039346656037u;
        const auto mix = [&hash](uint32_t word) { hash = (hash ^ word) * 1099511628211u; };
        for (const CUnit* unit : m_units) {
            for (float v : {unit->GetPosition().x, unit->GetPosition().y, unit->GetPosition().z})
                mix(std::bit_cast<uint32_t>(v));
            for (const CHitLocation& location : unit->GetServer()->GetStats().locations)
                mix(std::bit_cast<uint32_t>(location.life));
        }
        return hash;
    }
    int Dead() const {
        int n = 0;
        for (CUnit* unit : m_units) n += unit->IsDead();
        return n;
    }

private:
    static void Arm(CUnit* unit, int i) {
        CUnitLogic& logic = unit->GetServer()->GetLogic();
        if (i % 4 == 3) {
            logic.ClearMotivations();
            auto* patrol = new CPatrolMotivation;
            patrol->AddPoint(unit->GetPosition());
            const float back = unit->GetPosition().x > kCells * 0.25f ? -20.0f : 20.0f;
            patrol->AddPoint(unit->GetPosition() + CVector{back, 0, 0});
            logic.AddMotivation(patrol);
            for (int32_t type : {CMotivation::kSuspection, CMotivation::kAggression, CMotivation::kFear})
                logic.AddMotivation(CMotivation::Create(type));
        } else {
            logic.SetGuard(unit->GetPosition(), 6);
        }
        logic.GetAttackOptions().Build(*unit);
    }

    CWorldServer& m_world;
    CTempDir m_folder;
    std::vector<CUnit*> m_units;
    std::mt19937 m_random{5};
};

struct STickTimes {
    // Processor time, which the goals are set in: on a busy machine the wall time also
    // holds the time the process waits for a processor.
    double mean = 0;
    double p99 = 0;
    double wallMean = 0;
    double wallP99 = 0;
    int fighting = 0;
    int dead = 0;
    uint64_t digest = 0;
};

// Warms up, then times every tick of a run; "ZEMBRITH_COMBAT_TICKS" shortens the run for
// profilers.
STickTimes TimeBattle(bool armed) {
    constexpr int kWarmUp = 30;
    const char* asked = std::getenv("ZEMBRITH_COMBAT_TICKS");
    const int ticks = asked ? std::clamp(std::atoi(asked), 1, 100000) : 500;
    CBattlefield field(1000, armed);
    for (int i = 0; i < kWarmUp; ++i) field.Step();
    std::vector<double> cpu, wall;
    field.TimeTicks(ticks, cpu, wall);
    const auto meanAndP99 = [](std::vector<double>& times, double& mean, double& p99) {
        mean = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
        std::sort(times.begin(), times.end());
        p99 = times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
    };
    STickTimes result;
    meanAndP99(cpu, result.mean, result.p99);
    meanAndP99(wall, result.wallMean, result.wallP99);
    result.fighting = field.Fighting();
    result.dead = field.Dead();
    result.digest = field.Digest();
    return result;
}

// The activity scheme over the whole field (world mode 1). The units within 40 of a
// player's place are woken every tick, as the server tick does around a player's units
// (twice their sight of 10, plus 20); the others sleep. Far from the player a global
// alarm goes off and a raid among the guards there is fought out. Once the fight is over
// and the idle period has passed, the tick should cost what it cost before the alarm.
struct SAlarmTicks {
    double before = 0; // best mean of a window of ticks before the alarm, ms
    double during = 0; // mean over the idle period that follows the alarm, ms
    double after = 0;  // best mean of a window once the fight and the idle period are over
    double allAwake = 0;
    int awakeBefore = 0;
    int awakeAfter = 0;
    int raiders = 0;
    int raidersDead = 0;
    int fightTicks = 0;
    int stillFighting = 0; // units attacking when the fight was given up waiting for
};

// Both generators seeded from one number: the raid then plays out the same whatever ran
// before it in the process.
void SeedGenerators(uint32_t seed) {
    std::array<uint32_t, CIsaacRandom::kSize> material{};
    for (size_t i = 0; i < material.size(); ++i) material[i] = uint32_t(i * 2654435761u + seed);
    CIsaacRandom::Global().SeedWithResults(material);
    CrtSrand(seed);
}

SAlarmTicks TimeAlarmAndFight(uint32_t seed) {
    constexpr CVector kPlayer{40, 40, 0}, kRaid{200, 200, 0};
    constexpr float kPlayerRadius = 40, kRaidRadius = 20;
    constexpr int kIdlePeriod = 144, kFightLimit = 20000;
    SeedGenerators(seed);
    CBattlefield field(1000, true);
    CWorldServer& world = field.World();
    // By day, so that the raiders and the guards see each other.
    world.SetTimeOfDay(12);
    world.SetWorldMode(1);
    SAlarmTicks result;
    // One side everywhere, but every second unit near the raid point raids, weak and with
    // blows only (an archer kept at its distance could draw the fight out for ever).
    int nearRaid = 0;
    for (CUnit* unit : field.Units()) {
        const float dx = unit->GetPosition().x - kRaid.x, dy = unit->GetPosition().y - kRaid.y;
        const bool raider = dx * dx + dy * dy < kRaidRadius * kRaidRadius && nearRaid++ % 2 == 0;
        unit->SetSide(raider ? 2 : 1);
        unit->SetEnemySides(raider ? 1u << 1 : 1u << 2);
        if (!raider) continue;
        ++result.raiders;
        CObjectParams& params = unit->GetMapObjectPart()->objectParams;
        params.life = params.maxLife = 30;
        auto stats = unit->GetServer()->EditStats();
        for (CHitLocation& location : stats->locations) location.life = location.maximum = 30;
        stats->fixedMaxHitPoints = 30;
        stats->naturalCombat[0] = 1.0f;
    }
    const auto awake = [&] {
        return int(std::ranges::count_if(
            field.Units(), [&](const CUnit* unit) { return world.IsObjectActive(unit->GetKey()); }));
    };
    const auto tick = [&](bool everyone) {
        if (everyone)
            for (CUnit* unit : field.Units()) world.ActivateObject(unit);
        else
            world.ActivateObjectsInRadius(kPlayer, kPlayerRadius);
        world.StepWorld(false);
    };
    // Processor time: the ratio compares two small costs, which the time the process
    // waits for a processor on a busy machine would blur.
    const auto mean = [&](int ticks, bool everyone) {
        const double start = ProcessCpuMs();
        for (int i = 0; i < ticks; ++i) tick(everyone);
        return (ProcessCpuMs() - start) / ticks;
    };
    // The least mean of windows long enough to hold the guards' occasional path searches:
    // a busy machine only ever slows a window down.
    const auto best = [&](bool everyone) {
        double least = 1e30;
        for (int i = 0; i < 10; ++i) least = std::min(least, mean(everyone ? 30 : 300, everyone));
        return least;
    };

    for (int i = 0; i < 200; ++i) tick(false);
    result.before = best(false);
    result.awakeBefore = awake();

    world.SetGlobalAlarm(1, kRaid, false);
    world.ActivateObjectsInRadius(kRaid, kRaidRadius);
    result.during = mean(kIdlePeriod, false);
    result.fightTicks = kIdlePeriod;
    // Over once no unit has attacked for a while (raiders that fled fall asleep too).
    for (int quiet = 0; quiet < 30 && result.fightTicks < kFightLimit; ++result.fightTicks) {
        tick(false);
        quiet = field.Fighting() == 0 ? quiet + 1 : 0;
    }
    // A fight that outlasts the limit leaves its units awake, and the ratio then measures that.
    result.stillFighting = field.Fighting();
    for (int i = 0; i < kIdlePeriod; ++i) tick(false);
    result.after = best(false);
    result.awakeAfter = awake();
    for (CUnit* unit : field.Units()) result.raidersDead += unit->GetSide() == 2 && unit->IsDead();
    result.allAwake = best(true);
    return result;
}

void PlanBlow(benchmark::State& state, float range) {
    CBattlefield field(2, true);
    CUnit* attacker = field.Units()[0];
    CUnit* target = field.Units()[1];
    attacker->SetPosition(target->GetPosition() + CVector{range * 0.5f, 0.5f, 0});
    attacker->GetServer()->EditStats()->naturalCombat[0] = range;
    CUnitOrder order;
    order.SetAttack(target);
    CUnitAction action;
    for (auto _ : state) benchmark::DoNotOptimize(attacker->GetServer()->PlanAction(order, action));
}

void BM_PlanMelee(benchmark::State& state) {
    PlanBlow(state, 1.0f);
}

void BM_PlanRanged(benchmark::State& state) {
    PlanBlow(state, 12.0f);
}

} // namespace

FASTEST_OF_SEVEN_US(BM_PlanMelee);
FASTEST_OF_SEVEN_US(BM_PlanRanged);

int main(int argc, char** argv) {
    // Fixed seeds, so that the battles differ between runs only by where their objects lie.
    SeedGenerators(1);
    // "ZEMBRITH_ALARM_SEEDS" (first[-last]) plays only the raid, once per seed, for a
    // look at how each raid ends.
    if (const char* seeds = std::getenv("ZEMBRITH_ALARM_SEEDS")) {
        char* end = nullptr;
        const unsigned long first = std::strtoul(seeds, &end, 10);
        const unsigned long last = *end == '-' ? std::strtoul(end + 1, nullptr, 10) : first;
        for (unsigned long seed = first; seed <= last; ++seed) {
            const SAlarmTicks alarm = TimeAlarmAndFight(uint32_t(seed));
            std::printf(
                "seed %lu: %d of %d raiders dead, quiet after %d ticks (%d still attacking), awake %d "
                "before and %d after, after against before %.3f x\n",
                seed, alarm.raidersDead, alarm.raiders, alarm.fightTicks, alarm.stillFighting,
                alarm.awakeBefore, alarm.awakeAfter, alarm.before > 0 ? alarm.after / alarm.before : 0.0);
        }
        return 0;
    }
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const STickTimes fighting = TimeBattle(true);
    const STickTimes standing = TimeBattle(false);
    std::printf("Server tick, 1000 AI units guarding, patrolling and fighting on %d x %d cells "
                "(%d attacking, %d dead at the end, digest %016llx):\n",
                kCells, kCells, fighting.fighting, fighting.dead,
                static_cast<unsigned long long>(fighting.digest));
    std::printf("  mean %.3f ms = %.2f%% of the %.0f ms tick (goal <= 8%%)\n", fighting.mean,
                fighting.mean / kTickMs * 100, kTickMs);
    std::printf("  99th percentile %.3f ms = %.2f%% of the tick (goal <= 30%%)\n", fighting.p99,
                fighting.p99 / kTickMs * 100);
    std::printf("  (processor time; wall time: mean %.3f ms, 99th percentile %.3f ms)\n", fighting.wallMean,
                fighting.wallP99);
    std::printf("The same units standing without motivations: mean %.3f ms, 99th percentile %.3f ms; "
                "fighting against standing %.2f x\n",
                standing.mean, standing.p99, standing.mean > 0 ? fighting.mean / standing.mean : 0.0);
    const SAlarmTicks alarm = TimeAlarmAndFight(1);
    std::printf("Server tick in world mode 1, the same field with a player's place awake (%d units):\n",
                alarm.awakeBefore);
    std::printf("  before a global alarm %.3f ms = %.2f%% of the tick\n", alarm.before,
                alarm.before / kTickMs * 100);
    std::printf("  the idle period after the alarm and the start of a raid of %d units: %.3f ms\n",
                alarm.raiders, alarm.during);
    if (alarm.stillFighting > 0)
        std::printf("  THE RAID DID NOT END: %d units still attacking after %d ticks\n", alarm.stillFighting,
                    alarm.fightTicks);
    std::printf("  after the raid (%d dead, quiet after %d ticks) and the idle period, %d units awake: "
                "%.3f ms = %.2f%% of the tick\n",
                alarm.raidersDead, alarm.fightTicks, alarm.awakeAfter, alarm.after,
                alarm.after / kTickMs * 100);
    std::printf("  after against before %.3f x (goal <= 1.10); every unit awake %.3f ms = %.2f x before\n",
                alarm.before > 0 ? alarm.after / alarm.before : 0.0, alarm.allAwake,
                alarm.before > 0 ? alarm.allAwake / alarm.before : 0.0);
    for (const char* name : {"BM_PlanMelee", "BM_PlanRanged"}) {
        const double ms = reporter.Time(name) / 1000.0;
        if (ms <= 0) {
            std::printf("%s: not run\n", name);
            continue;
        }
        std::printf("%s: %.5f ms = %.4f%% of the tick (goal <= 0.1%%)\n", name, ms, ms / kTickMs * 100);
    }
    return 0;
}
