// The senses against the 55 ms server tick: the perception of 1000 units in one tick
// (rescans staggered by their random restarts, about 20 candidates each), and one sound
// heard by 100 listeners.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "FastestRuns.h"
#include "ai/AIMap.h"
#include "ai/SenseSystem.h"
#include "app/Settings.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "platform/DebugOutput.h"
#include "support/MobWriter.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

// Times two jobs of the senses and prints each as a share of the server tick. Both benchmarks fill
// the one global world server through CSenseWorld, which creates that world and destroys it again,
// so two of them must not be alive at once. Each benchmark also leaves a count in a global, which
// main prints to show how much work the time stands for. The goals are printed beside the results
// and do not change the exit status.
constexpr double kTickMs = 55.0;
double g_candidates = 0;
int g_listeners = 0;

// A flat zone whose units of two hostile sides stand at a density that gives each
// about 20 candidates.
class CSenseWorld {
public:
    explicit CSenseWorld(int units, float area) : m_world(GetWorldServer()) {
        platform::SetDebugSink([](std::string_view) {});
        PrepareServerFolder(std::filesystem::temp_directory_path() / "zembrith_bench_senses");
        m_world.Create();
        // 1000 units at an area of 235 each give a side of about 484.8; two cells per unit of
        // length and a margin of two make the grid 971 cells wide. With no units it is only 2 by
        // 2.
        const float side = std::sqrt(static_cast<float>(units) * area);
        const int32_t cells = static_cast<int32_t>(side * 2) + 2;
        m_world.GetAIMap().SetCells(cells, cells, std::vector<uint16_t>(size_t(cells) * size_t(cells), 100),
                                    10.0f);
        // The fixed seed puts the units in the same places on every run.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> place(0, side);
        for (int i = 0; i < units; ++i)
            m_units.push_back(AddUnit(100 + i, {place(random), place(random), 0}, i % 2));
    }
    ~CSenseWorld() {
        m_world.Destroy();
        platform::SetDebugSink(nullptr);
    }
    CUnit* AddUnit(int32_t key, const CVector& at, int32_t side) {
        auto* unit =
            static_cast<CUnit*>(m_world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        unit->SetPosition(at);
        unit->SetSide(side);
        // Side must be 0 or 1: side 0 gets mask 2 and side 1 mask 1, so each is the other's enemy.
        unit->SetEnemySides(1u << (1 - side));
        unit->CreateMapObjectPart().objectParams.life = 10;
        auto stats = unit->GetServer()->EditStats();
        stats->perception[CUnitStats::kSight][1] = 10;
        stats->perception[CUnitStats::kLifeSense][1] = 2;
        stats->perception[CUnitStats::kHearing][1] = 100;
        stats->conspicuousness[CUnitStats::kVisibility][1] = 1;
        stats->conspicuousness[CUnitStats::kPresence][1] = 1;
        stats->viewConeCos = 0.5f;
        m_world.RegisterObject(unit);
        m_world.GetAIMap().GetObjectGrid().Insert(unit);
        return unit;
    }
    CWorldServer& World() { return m_world; }
    // Holds the units the constructor placed; those added later through AddUnit are not in it.
    const std::vector<CUnit*>& Units() const { return m_units; }

private:
    CWorldServer& m_world;
    std::vector<CUnit*> m_units;
};

void BM_Perception1000Units(benchmark::State& state) {
    CSenseWorld world(1000, 235.0f);
    size_t candidates = 0, updates = 0;
    for (auto _ : state) {
        for (CUnit* unit : world.Units())
            unit->GetServer()->GetLogic().GetPerception().Update(*unit->GetServer());
        state.PauseTiming();
        for (CUnit* unit : world.Units())
            candidates += unit->GetServer()->GetLogic().GetPerception().GetCandidates().GetCount();
        updates += world.Units().size();
        state.ResumeTiming();
    }
    // The mean per unit and update: 40,000 candidates over 2,000 updates give 20.
    g_candidates = updates ? static_cast<double>(candidates) / static_cast<double>(updates) : 0;
}

void BM_EmitSoundTo100Listeners(benchmark::State& state) {
    CSenseWorld world(0, 1.0f);
    world.World().GetAIMap().SetCells(256, 256, std::vector<uint16_t>(256 * 256, 100), 10.0f);
    CUnit* source = world.AddUnit(50, {64, 64, 0}, 0);
    for (int i = 0; i < 100; ++i) {
        // 100 steps of 0.0628 make one full turn round the source, at radii from 5 to 44.
        const float angle = static_cast<float>(i) * 0.0628f, radius = 5.0f + static_cast<float>(i % 40);
        world.AddUnit(100 + i, {64 + radius * std::cos(angle), 64 + radius * std::sin(angle), 0}, 1);
    }
    CSenseSystem& senses = world.World().GetAIMap().GetSenseSystem();
    for (auto _ : state) senses.EmitSound(*source->GetServer(), 1.0f, 26);
    // The library may call this function several times, so the count starts afresh and the last
    // call's stands.
    g_listeners = 0;
    // A listener counts once, however many sounds wait in its delayed list.
    for (int i = 0; i < 100; ++i)
        if (auto* unit = world.World().GetUnit(100 + i);
            unit && !unit->GetServer()->GetLogic().GetPerception().GetDelayed().empty())
            ++g_listeners;
}

} // namespace

FASTEST_OF_SEVEN(BM_Perception1000Units);
FASTEST_OF_SEVEN_IN(BM_EmitSoundTo100Listeners, benchmark::kMicrosecond);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    if (const double ms = reporter.Time("BM_Perception1000Units"); ms > 0)
        std::printf("Perception of 1000 units (%.1f candidates each): %.3f ms = %.2f%% of the %.0f ms tick "
                    "(goal <= 3%%)\n",
                    g_candidates, ms, ms / kTickMs * 100, kTickMs);
    // This time is in microseconds, so the tick counts as 55,000 and the goal of 0.1% is 55 us.
    if (const double us = reporter.Time("BM_EmitSoundTo100Listeners"); us > 0)
        std::printf(
            "A sound to 100 listeners (%d heard it): %.2f us = %.3f%% of the %.0f ms tick (goal <= 0.1%%)\n",
            g_listeners, us, us / (kTickMs * 1000) * 100, kTickMs);
    return 0;
}
