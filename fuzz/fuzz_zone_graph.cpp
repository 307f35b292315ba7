// Arbitrary bytes as a zone's ".grp" graph file, found by the server world's graph
// look-up beside the map and handed on whole (the path search's own reading of the
// image is fuzzed by fuzz_ai_graph).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/Stream.h"
#include "platform/DebugOutput.h"
#include "support/MobWriter.h"
#include "support/TempDir.h"
#include "world/WorldServer.h"

namespace {

struct SZone {
    std::filesystem::path graph;
    CWorldServer world;
};

SZone& Zone() {
    static SZone* zone = [] {
        platform::SetDebugSink([](std::string_view) {});
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / "zembrith_fuzz_zone_graph";
        PrepareServerFolder(folder);
        std::filesystem::create_directories(folder / "maps");
        auto* made = new SZone;
        made->graph = folder / "maps" / "fuzz.grp";
        if (!made->world.Create()) std::abort();
        return made;
    }();
    return *zone;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SZone& zone = Zone();
    WriteFileBytes(zone.graph, std::string(reinterpret_cast<const char*>(data), size));
    CMemoryStream graph;
    if (!zone.world.LoadAIGraph("fuzz.mpr", nullptr, graph)) std::abort();
    if (graph.GetSize() != size || (size > 0 && std::memcmp(graph.Bytes().data(), data, size) != 0)) std::abort();
    return 0;
}
