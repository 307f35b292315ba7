// Arbitrary bytes as a zone's ".grp" graph file, found by the server world's graph
// look-up beside the map and handed on whole, and as the zone-content file whose graph
// block the look-up prefers (the path search's own reading of the image is fuzzed by
// fuzz_ai_graph).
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
    std::filesystem::path objects;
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
        made->objects = folder / "maps" / "fuzz.mob";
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

    // As a zone-content file: its graph block when it has one, else the ".grp" file.
    WriteFileBytes(zone.objects, std::string(reinterpret_cast<const char*>(data), size));
    CMemoryStream fromObjects;
    if (!zone.world.LoadAIGraph("fuzz.mpr", "fuzz.mob", fromObjects)) std::abort();
    if (fromObjects.GetPosition() != 0 || fromObjects.GetSize() > size) std::abort();
    return 0;
}
