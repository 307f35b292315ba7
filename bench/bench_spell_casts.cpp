// One server tick of 100 spells being cast (fireballs, fire walls and poison
// clouds in equal shares) among 1000 units, against the 55 ms tick: the goal is at
// most 2 % of it. The world's own step of the same units is the baseline measured
// alongside.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "FastestRuns.h"
#include "items/Spell.h"
#include "items/SpellCast.h"
#include "items/SpellDatabase.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "platform/DebugOutput.h"
#include "support/MobWriter.h"
#include "support/SampleDatabases.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr int kUnits = 1000;
constexpr int kCasts = 100;

class CCastWorld {
public:
    CCastWorld() : m_world(GetWorldServer()) {
        platform::SetDebugSink([](std::string_view) {});
        PrepareServerFolder(std::filesystem::temp_directory_path() / "zembrith_bench_casts");
        FillSampleSpells(GetSpellDatabase());
        m_world.Create();
        // Outside play mode the world steps every unit each tick, not only the active ones.
        m_world.SetWorldMode(0);
        m_world.SetZoneLoaded(1);
        // One unit per 100 square units.
        m_side = std::sqrt(static_cast<float>(kUnits) * 100.0f);
        const int32_t cells = static_cast<int32_t>(m_side * 2) + 2;
        m_world.GetAIMap().SetCells(cells, cells, std::vector<uint16_t>(size_t(cells) * size_t(cells), 0),
                                    1.0f);
        std::uniform_real_distribution<float> place(0, m_side);
        for (int i = 0; i < kUnits; ++i) {
            auto* unit = static_cast<CUnit*>(
                m_world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, 100 + i));
            unit->SetPosition({place(m_random), place(m_random), 0});
            unit->CreateMapObjectPart().objectParams.life = 10;
            m_world.RegisterObject(unit);
            m_units.push_back(unit);
        }
        for (int i = 0; i < kCasts; ++i) m_casts.emplace_back(NewCast(i));
    }
    ~CCastWorld() {
        m_casts.clear();
        m_world.Destroy();
        platform::SetDebugSink(nullptr);
    }

    // One tick of every cast; a cast that ends is replaced (outside the timing).
    void StepCasts(benchmark::State& state) {
        for (size_t i = 0; i < m_casts.size(); ++i) {
            if (m_casts[i].Get()->Segment() != 0) continue;
            state.PauseTiming();
            m_casts[i] = CObjectRef(NewCast(static_cast<int>(i)));
            state.ResumeTiming();
        }
    }
    void StepWorld() { m_world.StepWorld(false); }

private:
    // Kinds 3, 6 and 8 in turn from one unit aimed at another; walls and clouds last
    // long, fireballs fly and explode and are cast again.
    CSpellCast* NewCast(int index) {
        static constexpr uint32_t kKinds[] = {3, 6, 8};
        CSpell spell;
        spell.SetId(kKinds[index % 3] << 16);
        spell.effect.power = 20;
        spell.effect.radius = 4;
        spell.effect.duration = 1000;
        spell.speed = 15;
        std::uniform_int_distribution<size_t> pick(0, m_units.size() - 1);
        CUnit* from = m_units[pick(m_random)];
        CUnit* to = m_units[pick(m_random)];
        auto* cast = CSpellCast::New();
        cast->Start(&m_world, &spell, from, from->GetPosition(), nullptr, to->GetPosition(), 0);
        cast->Segment();
        return cast;
    }

    CWorldServer& m_world;
    std::vector<CUnit*> m_units;
    std::vector<CObjectRef> m_casts;
    std::mt19937 m_random{5};
    float m_side = 0;
};

void BM_HundredCastsTick(benchmark::State& state) {
    CCastWorld world;
    for (auto _ : state) world.StepCasts(state);
}

void BM_WorldStepBaseline(benchmark::State& state) {
    CCastWorld world;
    for (auto _ : state) world.StepWorld();
}

} // namespace

FASTEST_OF_SEVEN_US(BM_HundredCastsTick);
FASTEST_OF_SEVEN_US(BM_WorldStepBaseline);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double casts = reporter.Time("BM_HundredCastsTick") / 1000,
                 base = reporter.Time("BM_WorldStepBaseline") / 1000;
    if (casts > 0)
        std::printf("100 casts among %d units: %.3f ms a tick = %.2f%% of the %.0f ms tick (goal <= 2%%); "
                    "%.2f x the world's own step of %.3f ms\n",
                    kUnits, casts, casts / kTickMs * 100, kTickMs, base > 0 ? casts / base : 0.0, base);
    return 0;
}
