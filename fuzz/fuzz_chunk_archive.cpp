// Reads arbitrary bytes as a chunk archive and walks every chunk it can reach.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ChunkArchive.h"
#include "core/Stream.h"

namespace {

class CFuzzRecord : public CRefObject {
public:
    void Serialize(CChunkArchive& archive) override {
        archive.Serialize(1, m_value);
        archive.SerializeStdString(2, m_name);
        m_other = archive.ReadObjectRef(3);
        CMemoryStream stream;
        archive.SerializeMemoryStream(4, stream);
    }
    int32_t m_value = 0;
    std::string m_name;
    CRefObject* m_other = nullptr;
};

void Walk(CChunkArchive& archive, int depth) {
    if (depth > 32) return;
    for (int tag = 0; tag < 8; ++tag) {
        const uint8_t t = static_cast<uint8_t>(tag);
        const int count = archive.CountChunks(t);
        for (int i = 1; i <= count && i <= 16; ++i) {
            archive.SetIndex(i);
            uint8_t bytes[16];
            archive.SerializeBytes(t, bytes, sizeof bytes);
            std::string text;
            archive.SerializeCString(t, text);
            archive.ReadObjectRef(t);
            if (archive.EnterChunk(t)) {
                Walk(archive, depth + 1);
                archive.LeaveChunk();
            }
            archive.SetIndex(i);
        }
        archive.SetIndex(1);
    }
    CMemoryStream stream;
    archive.SerializeMemoryStream(9, stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        CChunkArchive::RegisterClass(1, []() -> CRefObject* { return new CFuzzRecord; });
        CChunkArchive::RegisterClass(2, []() -> CRefObject* { return new CFuzzRecord; });
        return true;
    }();
    (void)registered;
    CMemoryStream stream(std::span<const uint8_t>(data, size));
    CChunkArchive archive;
    archive.Open(stream, true, 1);
    Walk(archive, 0);
    archive.Close(stream);
    return 0;
}
