// Arbitrary bytes as a map-object file: the zone script look-up (root block, plain
// and scrambled script blocks), the graph look-up (top-level blocks after the root)
// and the reader's walk of the root.
#include <cstdint>
#include <span>
#include <string>

#include "core/Stream.h"
#include "core/TaggedBlock.h"
#include "objects/MobFile.h"
#include "platform/DebugOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::span<const uint8_t> bytes(data, size);
    CTaggedBlockFile file;
    std::string script;
    if (file.OpenBytes(bytes)) ReadMobScript(file, script);
    if (script.size() > size) __builtin_trap();
    CMemoryStream graph;
    if (file.OpenBytes(bytes) && ReadMobGraph(file, graph) && graph.GetSize() > size) __builtin_trap();
    return 0;
}
