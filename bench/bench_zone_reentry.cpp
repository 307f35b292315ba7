// Coming back to the sample zone after 20 hours away: the zone save is read, the
// zone restored and 1000 world steps replayed around the arrival exit before the
// player sees it. Goal: within 18 ticks of 55 ms (990 ms); stated as a share of that
// budget and against restoring the same save without the replay.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "FastestRuns.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "objects/MapObject.h"
#include "objects/MobFile.h"
#include "platform/DebugOutput.h"
#include "support/MobWriter.h"
#include "support/TempDir.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldServer.h"

namespace {

constexpr double kBudgetMs = 18 * 55.0;
constexpr int kUnits = 40;

// The sample zone with a band of units around its one exit, saved once into the
// working saves as the party left it at hour 6.
class CReentryZone {
public:
    CReentryZone() {
        platform::SetDebugSink([](std::string_view) {});
        PrepareServerFolder(m_dir.Path());
        WriteSampleServerZone(m_dir.Path());
        CZoneInfo zone;
        zone.name = "sample";
        zone.ostrelName = "rovire";
        zone.resFirst = "sample";
        zone.resSecond = "sample";
        CZoneExitInfo& exit = zone.exits.emplace_back();
        exit.targetZone = "none";
        exit.deployArea = {20, 20, 28, 28};
        GetMapList().AddZone(zone);

        CWorldServer& server = GetWorldServer();
        if (!server.Create() || !server.NewZone("sample.mpr", "sample.mob", "sample")) std::abort();
        server.SetWorldMode(CGameFlow::kModeGameZone);
        for (int i = 0; i < kUnits; ++i) {
            CMobUnitRecord unit;
            unit.creationKey = CMapObjectManager::kMonster;
            unit.position = {10.5f + static_cast<float>(i % 8) * 4, 10.5f + static_cast<float>(i / 8) * 5, 0};
            (void)server.CreateMapObject(unit); // the keys the zone gave are not needed here
        }
        m_party.Create();
        m_party.zoneName = "sample";
        m_party.entrance = 0;
        m_party.variables.Set("gtime", 6.0f);
        if (!GetGameFlow().SaveCurrentZone(m_party)) std::abort();
        // Back twenty hours later.
        m_party.variables.Set("gtime", 26.0f);
    }
    ~CReentryZone() { GetWorldServer().Destroy(); }

    CTempDir m_dir;
    CParty m_party;
};

CReentryZone& Zone() {
    static CReentryZone zone;
    return zone;
}

void BM_ReenterAfterTwentyHours(benchmark::State& state) {
    CReentryZone& zone = Zone();
    for (auto _ : state) {
        CParty party(zone.m_party);
        if (!GetGameFlow().OpenZone(party)) state.SkipWithError("the zone did not open");
    }
}

// The same zone restored without time away: reading the save and the zone alone.
void BM_ReenterAtOnce(benchmark::State& state) {
    CReentryZone& zone = Zone();
    for (auto _ : state) {
        CParty party(zone.m_party);
        party.variables.Set("gtime", 6.0f);
        if (!GetGameFlow().OpenZone(party)) state.SkipWithError("the zone did not open");
    }
}

} // namespace

FASTEST_OF_SEVEN(BM_ReenterAfterTwentyHours);
FASTEST_OF_SEVEN(BM_ReenterAtOnce);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    const double ms = reporter.Time("BM_ReenterAfterTwentyHours");
    std::printf(
        "Re-entering after 20 h (1000 replayed steps): %.1f ms = %.3f of the budget of 18 ticks of 55 ms "
        "(goal <= 1); %.1f x re-entering at once\n",
        ms, ms / kBudgetMs, reporter.Ratio("BM_ReenterAfterTwentyHours", "BM_ReenterAtOnce"));
    return 0;
}
