// One tick of the script engine (CScript::Run) with 500 running script instances of
// two conditions each, 20 of them testing Any over a 100-member group (goal: at most
// 5% of the 55 ms server tick, 2.75 ms). The baseline, measured in the same run, is
// the same tests written as a plain loop over the objects; the summary gives the
// tick's share of the server tick and its ratio to the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FastestRuns.h"
#include "objects/MapObject.h"
#include "script/Script.h"
#include "world/WorldServer.h"

namespace {

constexpr int kUnits = 2000;
constexpr int kInstances = 500;
constexpr int kAnyInstances = 20;
constexpr int kGroupSize = 100;
constexpr double kServerTickSeconds = 0.055;

// A world of units (owned here, found through the world's key map) and an engine whose
// instances run every tick without their then-parts ever starting.
struct CScene {
    CWorldServer world;
    std::vector<std::unique_ptr<CUnit>> units;

    CScene() {
        for (int i = 0; i < kUnits; ++i) {
            auto unit = std::make_unique<CUnit>();
            unit->SetKey(100 + i);
            unit->SetPosition({static_cast<float>(i % 50), static_cast<float>(i / 50), 0});
            unit->CreateMapObjectPart().objectParams.life = 10;
            world.GetAllObjects().Insert(unit->GetKey(), unit.get());
            units.push_back(std::move(unit));
        }
        std::string text = "GlobalVars(it:object";
        for (int g = 0; g < kAnyInstances; ++g) text += ", h" + std::to_string(g) + ":group";
        text +=
            ")\n"
            "Script Watch(u:object, n:float)( if(IsGreater(HP(u), 0) IsLess(GetX(u), n)) then( Sleep(9) ) )\n"
            "Script Crowd(c:group)( if(Any(it, c, IsLess(HP(it), 0)) IsEqual(1, 1)) then( Sleep(9) ) )\n"
            "WorldScript(\n";
        for (int i = 0; i < kInstances - kAnyInstances; ++i)
            text += "Watch(GetObject(" + std::to_string(100 + i) + "), -1)\n";
        for (int g = 0; g < kAnyInstances; ++g) text += "Crowd(h" + std::to_string(g) + ")\n";
        text += ")";
        CScript& engine = world.GetZoneScript();
        if (!engine.CompileText(text, 1)) std::fprintf(stderr, "%s\n", engine.GetLastError().Text.c_str());
        for (int g = 0; g < kAnyInstances; ++g)
            for (int m = 0; m < kGroupSize; ++m)
                engine.Globals.GroupValues[g].Add(units[g * kGroupSize + m].get());
        // The WorldScript starts the instances, and its finished list goes the Run after.
        engine.Run();
        engine.Run();
    }
    // The key map holds no references: it lets go of the units before they go.
    ~CScene() {
        world.GetZoneScript().Clear();
        world.GetAllObjects().Clear();
    }
};

CScene& Scene() {
    static CScene scene;
    return scene;
}

void ScriptRun(benchmark::State& state) {
    CScript& engine = Scene().world.GetZoneScript();
    if (engine.Instances.size() != kInstances || !engine.RunningCommands.empty()) {
        state.SkipWithError("the instances did not start as planned");
        return;
    }
    for (auto _ : state) engine.Run();
    if (!engine.RunningCommands.empty()) state.SkipWithError("a then-part started");
}

// The same tests as direct reads of the objects.
void PlainLoop(benchmark::State& state) {
    CScene& scene = Scene();
    for (auto _ : state) {
        int started = 0;
        for (int i = 0; i < kInstances - kAnyInstances; ++i) {
            auto* object = dynamic_cast<CMapObject*>(scene.world.FindObject(100 + i));
            const CMapObjectServer* part = object ? object->GetMapObjectPart() : nullptr;
            if (part && part->objectParams.life > 0 && object->GetPosition().x < -1) ++started;
        }
        for (int g = 0; g < kAnyInstances; ++g) {
            bool any = false;
            for (int m = 0; m < kGroupSize && !any; ++m) {
                auto* object = dynamic_cast<CMapObject*>(scene.units[g * kGroupSize + m].get());
                any = object->GetMapObjectPart()->objectParams.life < 0;
            }
            started += any;
        }
        benchmark::DoNotOptimize(started);
    }
}

FASTEST_OF_SEVEN_US(ScriptRun);
FASTEST_OF_SEVEN_US(PlainLoop);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CFastestRunsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double run = reporter.Time("ScriptRun");
    if (run > 0)
        std::printf("script tick: %.3f ms, %.2f%% of the 55 ms server tick (goal: at most 5%%); %.1fx the "
                    "plain loop\n",
                    run / 1e3, run / 1e6 / kServerTickSeconds * 100,
                    reporter.Ratio("ScriptRun", "PlainLoop"));
    benchmark::Shutdown();
    return 0;
}
