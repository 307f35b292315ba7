// Arbitrary bytes as a saved zone state, restored by the server world over the
// sample zone (its map, graph and object file). Streams naming other zone files
// are left out: loading another zone is not what is fuzzed here.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "core/Stream.h"
#include "platform/DebugOutput.h"
#include "support/MobWriter.h"
#include "world/WorldServer.h"

namespace {

CWorldServer& Zone() {
    static CWorldServer* world = [] {
        platform::SetDebugSink([](std::string_view) {});
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / "zembrith_fuzz_zone_state";
        PrepareServerFolder(folder);
        WriteSampleServerZone(folder);
        auto* made = new CWorldServer;
        if (!made->Create() || !made->NewZone("sample.mpr", "sample.mob", "sample")) std::abort();
        return made;
    }();
    return *world;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CWorldServer& world = Zone();
    CMemoryStream stream(std::span<const uint8_t>(data, size));
    if (stream.ReadCString() != "sample.mob") return 0;
    stream.Seek(0);
    (void)world.LoadSave(stream, "sample.mpr"); // the fuzzer looks for faults only: any answer will do
    return 0;
}
