// The client tick: one server message applying 200 changed units (sub-packet 65)
// and 20 created ones (64), with 20 removed (66), against the 55 ms tick it runs in.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "FastestRuns.h"
#include "objects/MapObject.h"
#include "objects/MobFile.h"
#include "platform/DebugOutput.h"
#include "support/ClientZone.h"
#include "world/EntryPoint.h"

namespace {

constexpr double kTickMs = 55.0;
constexpr int kChanged = 200;
constexpr int kCreated = 20;

// Places a unit at a random spot from 2 to 60 on both axes and returns the key the server gives
// back, by which the benchmark later finds or destroys it.
int32_t AddUnit(CWorldServer& server, int32_t key, std::mt19937& random) {
    std::uniform_real_distribution<float> at(2, 60);
    CMobUnitRecord unit;
    unit.creationKey = CMapObjectManager::kMonster;
    unit.key = key;
    unit.position = {at(random), at(random), 0};
    return server.CreateMapObject(unit);
}

void BM_ClientTick200Changed20Created(benchmark::State& state) {
    platform::SetDebugSink([](std::string_view) {});
    CClientZone zone(std::filesystem::temp_directory_path() / "zembrith_bench_client");
    CWorldServer& server = zone.Server();
    std::mt19937 random(5);
    std::vector<int32_t> units;
    // Counts on through the whole run, so a new unit never asks for the key of a destroyed one.
    int32_t nextKey = 1000;
    for (int i = 0; i < kChanged; ++i) units.push_back(AddUnit(server, nextKey++, random));
    // This does not leave the function: the lines below still run, but the timed loop makes no
    // passes.
    if (!zone.EnsureRunning()) state.SkipWithError("the client does not log in");
    zone.Run(4);
    std::uniform_real_distribution<float> step(-0.5f, 0.5f);
    for (auto _ : state) {
        // Preparing the server's side is kept off the clock; only the client's Segment is timed.
        state.PauseTiming();
        // Objects stamp their changes with the process's server world's tick count.
        GetWorldServer().SetServerTickCount(server.GetServerTickCount());
        for (size_t i = 0; i < kChanged; ++i) {
            auto* unit = dynamic_cast<CMapObject*>(server.FindObject(units[i]));
            CVector p = unit->GetPosition();
            unit->SetPosition({p.x + step(random), p.y + step(random), p.z});
            server.MarkChanged(unit);
        }
        // Units leave at the back and new ones enter at the front, so the list stays at 200 for
        // the indexing above, and after ten passes the whole first set has been replaced.
        for (int i = 0; i < kCreated; ++i) {
            server.DestroyMapObject(units.back());
            units.pop_back();
            units.insert(units.begin(), AddUnit(server, nextKey++, random));
        }
        // The server has to run after the changes and before the client, so that they are there
        // for the timed call to apply.
        server.Segment();
        state.ResumeTiming();
        zone.Client().Segment();
        state.PauseTiming();
        zone.Run(0);
        // The clock must be running when a pass ends, since the next PauseTiming and the end of
        // the loop both expect to stop it.
        state.ResumeTiming();
    }
    platform::SetDebugSink(nullptr);
}

} // namespace

FASTEST_OF_SEVEN(BM_ClientTick200Changed20Created);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    // One iteration is one tick, so the time needs no dividing: 1.1 ms would be 2% of the tick.
    if (const double ms = reporter.Time("BM_ClientTick200Changed20Created"); ms > 0)
        std::printf("Client tick, 200 changed and 20 created units: %.3f ms = %.2f%% of the %.0f ms tick "
                    "(goal <= 5%%)\n",
                    ms, ms / kTickMs * 100, kTickMs);
    return 0;
}
