// The zone state of the largest zone (a 128 × 128-sector graph) with 2000 map objects:
// WriteSave and LoadSave, each against the 2-tick budget (110 ms) of a zone change,
// and against copying the saved bytes once (the floor of any save) in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "FastestRuns.h"
#include "core/CrtRandom.h"
#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "objects/MapObject.h"
#include "objects/MobFile.h"
#include "platform/DebugOutput.h"
#include "support/AIInfoWriter.h"
#include "support/MobWriter.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"
#include "world/WorldServer.h"

namespace {

constexpr double kBudgetMs = 110.0;
constexpr int kObjects = 2000;

// A 16 × 16-sector zone with its 128 × 128-sector graph and 2000 dynamic objects.
class CBenchZone {
public:
    CBenchZone() {
        platform::SetDebugSink([](std::string_view) {});
        PrepareServerFolder(m_dir.Path());
        CTerrainMapWriter map;
        map.columns = map.rows = 16;
        MakeTerrainZone("large", map, [](int, int) {
            return CTerrainSectorWriter();
        }).WriteTo(m_dir / "maps" / "large.mpr");
        WriteFileBytes(m_dir / "maps" / "large.grp", MakeGraphBytes(128, 128));
        CMobFileWriter{}.WriteTo(m_dir / "maps" / "large.mob");
        SampleAIInfo().Archive().WriteTo(m_dir / "aiinfo.res");
        if (!world.Create() || !world.NewZone("large.mpr", "large.mob", "large")) std::abort();
        for (int i = 0; i < kObjects; ++i) {
            const CVector at{static_cast<float>(i % 500) + 0.5f, static_cast<float>(i / 4) + 0.5f, 0};
            if (i % 2) {
                CMobUnitRecord unit;
                unit.creationKey = CMapObjectManager::kMonster;
                unit.position = at;
                (void)world.CreateMapObject(unit); // the keys the zone gave are not needed here
            } else {
                CMobLeverRecord lever;
                lever.creationKey = CMapObjectManager::kLever;
                lever.position = at;
                lever.scriptName = "lever";
                (void)world.CreateMapObject(lever); // as the units
            }
        }
        if (!world.WriteSave(saved)) std::abort();
    }
    ~CBenchZone() { world.Destroy(); }

    CTempDir m_dir;
    CWorldServer world;
    CMemoryStream saved;
};

CBenchZone& Zone() {
    static CBenchZone zone;
    return zone;
}

void BM_WriteSave(benchmark::State& state) {
    CBenchZone& zone = Zone();
    for (auto _ : state) {
        CMemoryStream stream;
        if (!zone.world.WriteSave(stream)) state.SkipWithError("the zone refuses to be saved");
        benchmark::DoNotOptimize(stream.GetSize());
    }
}

void BM_LoadSave(benchmark::State& state) {
    CBenchZone& zone = Zone();
    for (auto _ : state) {
        CMemoryStream stream(zone.saved.Bytes());
        if (zone.world.LoadSave(stream, nullptr) != 1) state.SkipWithError("the save was refused");
    }
}

void BM_CopySavedBytes(benchmark::State& state) {
    CBenchZone& zone = Zone();
    std::vector<uint8_t> copy(zone.saved.GetSize());
    for (auto _ : state) {
        std::memcpy(copy.data(), zone.saved.Bytes().data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
}

// A digest of the zone state written after a load: a faster load that restores the
// same zone keeps it.
uint64_t ReloadedDigest() {
    CBenchZone& zone = Zone();
    CMemoryStream stream(zone.saved.Bytes());
    if (zone.world.LoadSave(stream, nullptr) != 1) return 0;
    CMemoryStream written;
    if (!zone.world.WriteSave(written)) return 0;
    uint64_t hash = 14695981039346656037u;
    for (const uint8_t byte : written.Bytes()) hash = (hash ^ byte) * 1099511628211u;
    return hash;
}

} // namespace

FASTEST_OF_SEVEN(BM_WriteSave);
FASTEST_OF_SEVEN(BM_LoadSave);
FASTEST_OF_SEVEN(BM_CopySavedBytes);

int main(int argc, char** argv) {
    // Fixed seeds, so that the zone and its digest are the same in every run.
    std::array<uint32_t, CIsaacRandom::kSize> material{};
    for (size_t i = 0; i < material.size(); ++i) material[i] = uint32_t(i * 2654435761u + 1);
    CIsaacRandom::Global().SeedWithResults(material);
    CrtSrand(1);
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    std::printf("Zone state of %d objects: %zu bytes, written again after a load: digest %016llx\n", kObjects,
                Zone().saved.GetSize(), static_cast<unsigned long long>(ReloadedDigest()));
    for (const char* name : {"BM_WriteSave", "BM_LoadSave"}) {
        const double ms = reporter.Time(name);
        std::printf(
            "%s: %.2f ms = %.2f of the 2-tick budget of %.0f ms (goal <= 1), %.0f x copying the bytes\n",
            name, ms, ms / kBudgetMs, kBudgetMs, reporter.Ratio(name, "BM_CopySavedBytes"));
    }
    return 0;
}
