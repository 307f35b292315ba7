#include "objects/MobFile.h"

#include <vector>

#include "core/Stream.h"
#include "core/TaggedBlock.h"

namespace {

// Walks the children of the root block, keeping the later script block's text.
class CMobRootReader : public CTaggedBlock {
public:
    explicit CMobRootReader(CTaggedBlockFile& file) : CTaggedBlock(&file) {}

    void OnBlock() override {
        if (GetId() == MobBlock::kScriptPlain) {
            script = ReadString();
            // The plain text ends at its first zero byte.
            script.resize(script.find('\0') == std::string::npos ? script.size() : script.find('\0'));
            hasScript = true;
        } else if (GetId() == MobBlock::kScriptScrambled) {
            script = ReadScrambledString();
            hasScript = true;
        }
    }

    std::string script;
    bool hasScript = false;
};

// Reads the root block's header and walks its children; false when the file's
// blocks are malformed.
bool WalkRoot(CTaggedBlockFile& file, CMobRootReader& reader) {
    if (!file.ReadHeader()) return false;
    return reader.ReadBlocks();
}

} // namespace

bool PlaceMapObjects(CTaggedBlockFile& file, CWorldServer& /*world*/, bool /*restoring*/) {
    CMobRootReader reader(file);
    return WalkRoot(file, reader);
}

bool ReadMobScript(CTaggedBlockFile& file, std::string& text) {
    CMobRootReader reader(file);
    WalkRoot(file, reader);
    text = reader.hasScript ? reader.script : std::string();
    return reader.hasScript;
}

bool ReadMobGraph(CTaggedBlockFile& file, CStream& graph) {
    // The root comes first, whatever its id; the graph is one of the top-level
    // blocks after it.
    if (!file.ReadHeader()) return false;
    while (file.ReadHeader()) {
        if (file.GetId() != MobBlock::kGraph) continue;
        std::vector<uint8_t> payload(file.GetRemaining());
        if (!file.ReadBytes(payload.data(), payload.size())) return false;
        graph.Write(payload.data(), payload.size());
        return true;
    }
    return false;
}
