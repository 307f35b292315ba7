// Arbitrary bytes as a map-object file: the whole reader (root, ambient, object list
// with every record kind, nested behaviours, routes and looks, scripts, player table),
// the zone script look-up and the graph look-up. Whatever the reader takes, the
// writer writes back and the reader reads again to the same records.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "core/Stream.h"
#include "core/TaggedBlock.h"
#include "objects/MobFile.h"
#include "platform/DebugOutput.h"
#include "support/TempDir.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Writes the content to a scratch file and reads it back.
void RoundTrip(const CMobContent& content) {
    static CTempDir dir;
    const std::string path = (dir / "round.mob").string();
    CTaggedBlockFile out;
    Check(out.Open(path, "wb"));
    Check(WriteMapObjectFile(out, content));
    Check(out.Close());
    CTaggedBlockFile in;
    Check(in.Open(path, "rb"));
    CMobContent again;
    Check(ReadMapObjectFile(in, again));
    Check(again.records.size() == content.records.size());
    Check(again.script == content.script);
    // Records come back in the same order: by map id, those without one in file order.
    auto next = again.records.begin();
    for (const auto& [key, record] : content.records) {
        Check(next != again.records.end());
        const auto it = next++;
        Check(it->first == key && it->second->kind == record->kind);
        const auto* unit = dynamic_cast<const CMobUnitRecord*>(record.get());
        if (!unit) continue;
        const auto& back = static_cast<const CMobUnitRecord&>(*it->second);
        for (size_t i = 0; i < unit->behaviours.size(); ++i)
            Check(back.behaviours[i].route.size() == unit->behaviours[i].route.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::span<const uint8_t> bytes(data, size);
    CTaggedBlockFile file;
    CMobContent content;
    if (file.OpenBytes(bytes) && ReadMapObjectFile(file, content)) {
        Check(content.script.size() <= size);
        for (const auto& [key, record] : content.records) {
            const auto* unit = dynamic_cast<const CMobUnitRecord*>(record.get());
            Check(!unit || unit->behavioursRead <= CUnitBehaviour::kLevels);
        }
        RoundTrip(content);
    }
    std::string script;
    if (file.OpenBytes(bytes))
        (void)ReadMobScript(file, script); // the fuzzer looks for faults only: any answer will do
    Check(script.size() <= size);
    CMemoryStream graph;
    if (file.OpenBytes(bytes) && ReadMobGraph(file, graph)) Check(graph.GetSize() <= size);
    return 0;
}
