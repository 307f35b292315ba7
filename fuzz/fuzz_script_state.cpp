// Loads arbitrary bytes as a saved script engine into a cleared engine on an empty
// server world, then runs three ticks: a refusal must leave the engine cleared with
// the stream's ok flag down, an accepted state must run without reaching any fatal
// report, and saving it again must give bytes that load again. The same bytes are
// also read as a stream from before areas were saved.
#include <cstdint>
#include <cstdlib>

#include "QuietOutput.h"
#include "core/Fatal.h"
#include "core/Stream.h"
#include "script/Script.h"
#include "ui/ConsoleStream.h"
#include "world/WorldServer.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void AbortOnFatal(const char* /*text*/) {
    std::abort();
}

void LoadAndRun(CWorldServer& world, std::span<const uint8_t> bytes, int32_t version) {
    CScript& engine = world.GetZoneScript();
    CMemoryStream stream(bytes);
    stream.SetVersion(version);
    if (!engine.Load(stream)) {
        Check(!stream.IsOk() && engine.Active == 0 && engine.Scripts.empty() &&
              engine.RunningCommands.empty());
        return;
    }
    CMemoryStream saved;
    engine.Save(saved);
    for (int tick = 0; tick < 3; ++tick) engine.Run();
    GetConsoleStream().Clear();
    CScript again;
    again.SetWorld(&world);
    saved.Seek(0);
    Check(again.Load(saved));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    static const int hooked = SetFatalErrorHook(AbortOnFatal);
    (void)hooked;
    CWorldServer world;
    LoadAndRun(world, {data, size}, CStream::kNewestVersion);
    LoadAndRun(world, {data, size}, CScript::kAreasVersion - 1);
    return 0;
}
