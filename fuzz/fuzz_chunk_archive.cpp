// Reads arbitrary bytes as a chunk archive and walks every chunk it can reach. The
// same bytes also drive a writer: each op byte writes a field, opens or closes a
// level or stores an object reference; the archive written must read back to the
// same values, with no fault reported.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/ChunkArchive.h"
#include "core/Stream.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

class CFuzzRecord : public CRefObject {
public:
    // Each field has its own tag, 1 to 4, so the fields are told apart by tag within the record's
    // level.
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
    // The input decides how deep chunks nest, so the limit keeps the recursion from using up the
    // stack.
    if (depth > 32) return;
    for (int tag = 0; tag < 8; ++tag) {
        const uint8_t t = static_cast<uint8_t>(tag);
        const int count = archive.CountChunks(t);
        // Chunk indexes start at 1. At most 16 chunks of a tag are visited, which bounds the work
        // at each level.
        for (int i = 1; i <= count && i <= 16; ++i) {
            archive.SetIndex(i);
            uint8_t bytes[16];
            // The same chunk is read as raw bytes, a string, an object reference and a nested
            // level, whatever it was written as, so reads of the wrong kind are covered too.
            archive.SerializeBytes(t, bytes, sizeof bytes);
            std::string text;
            archive.SerializeCString(t, text);
            (void)archive.ReadObjectRef(t); // the fuzzer looks for faults only: any answer will do
            if (archive.EnterChunk(t)) {
                Walk(archive, depth + 1);
                archive.LeaveChunk();
            }
            archive.SetIndex(i);
        }
        // Leaves the index at 1 for the next tag and for the read of tag 9 below, which lies
        // outside the walked range 0 to 7.
        archive.SetIndex(1);
    }
    CMemoryStream stream;
    archive.SerializeMemoryStream(9, stream);
}

// Runs the op bytes against a writing archive, or against a reading one checking
// each value against the written one. Each read picks its chunk by counting the
// chunks of that tag the level received before it.
class CScript {
public:
    CScript(std::span<const uint8_t> ops, CRefObject* first, CRefObject* second)
        : m_ops(ops), m_objects{nullptr, first, second} {}

    // Called once to write and once to read. Both passes must consume the same op bytes, so every
    // argument is taken before the code branches on the direction; otherwise the reader would fall
    // out of step with what was written.
    void Run(CChunkArchive& archive) {
        const bool reading = archive.IsReading();
        m_at = 0;
        m_counts.assign(1, {});
        m_readObjects.clear();
        for (int op = 0; op < 64 && m_at < m_ops.size(); ++op) {
            const uint8_t code = Next();
            // The low three bits choose the operation and the next three the tag: 0x2B is
            // operation 3 on tag 5. The top two bits are ignored.
            const uint8_t tag = static_cast<uint8_t>(code >> 3 & 7);
            // Closing a level uses no tag, so it is handled before a chunk is counted. At the root
            // there is nothing to close and the op is skipped.
            if ((code & 7) == 4) {
                if (m_counts.size() > 1) {
                    archive.LeaveChunk();
                    m_counts.pop_back();
                }
                continue;
            }
            // Counts this chunk within its level and tag, then selects it: the third chunk of tag
            // 5 in a level is read back with index 3.
            archive.SetIndex(++m_counts.back()[tag]);
            switch (code & 7) {
            case 0: {
                // Take must run before Word, which reads the bytes Take has set aside. With fewer
                // than four bytes left, they are consumed and 0x1234 is used.
                int32_t value = static_cast<int32_t>(Take(4).size() == 4 ? Word() : 0x1234);
                const int32_t written = value;
                archive.Serialize(tag, value);
                Check(value == written);
                break;
            }
            case 1: {
                std::string text = Text(Next() % 32);
                const std::string written = text;
                archive.SerializeCString(tag, text);
                // A string reads back up to its first zero byte.
                Check(!reading || text == written.substr(0, written.find('\0')));
                break;
            }
            case 2: {
                // Long enough, at times, for the four-byte length form.
                std::vector<uint8_t> bytes(Next() * 2u);
                for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + tag);
                std::vector<uint8_t> written = bytes;
                archive.SerializeBytes(tag, bytes.data(), bytes.size());
                Check(bytes == written);
                break;
            }
            case 3:
                // The root counts as one level, so at most seven chunks are open at once.
                if (m_counts.size() < 8) {
                    Check(archive.EnterChunk(tag));
                    m_counts.emplace_back();
                } else {
                    // No chunk is written here, so the count is taken back; otherwise later reads
                    // of this tag would ask for an index one too high.
                    --m_counts.back()[tag];
                }
                break;
            case 5: {
                const std::string text = Text(Next() % 40);
                CMemoryStream stream(
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
                archive.SerializeMemoryStream(tag, stream);
                Check(stream.ToVector() == std::vector<uint8_t>(text.begin(), text.end()));
                break;
            }
            // Codes 6 and 7 both land here. The next byte picks null, the first or the second
            // object.
            default: {
                const size_t which = Next() % 3;
                if (!reading) {
                    archive.WriteObjectRef(tag, m_objects[which]);
                    break;
                }
                // The same object written twice reads back as the same object.
                CRefObject* object = archive.ReadObjectRef(tag);
                Check((object == nullptr) == (which == 0));
                if (which && m_readObjects[which] && m_readObjects[which] != object) std::abort();
                m_readObjects[which] = object;
                // The first record holds 1 and the second 2, so the value shows which object came
                // back.
                if (object) Check(dynamic_cast<CFuzzRecord*>(object)->m_value == static_cast<int32_t>(which));
                break;
            }
            }
        }
        // Closes the levels the ops left open, so that both passes end at the root before the
        // archive is closed.
        while (m_counts.size() > 1) {
            archive.LeaveChunk();
            m_counts.pop_back();
        }
        if (m_readObjects[1] && m_readObjects[2]) Check(m_readObjects[1] != m_readObjects[2]);
    }

private:
    // Past the end it yields 0, the same in both passes.
    uint8_t Next() { return m_at < m_ops.size() ? m_ops[m_at++] : 0; }
    // Returns fewer than n bytes near the end of the input, so callers must look at the size.
    std::span<const uint8_t> Take(size_t n) {
        const size_t start = m_at;
        m_at = std::min(m_ops.size(), m_at + n);
        m_taken = m_ops.subspan(start, m_at - start);
        return m_taken;
    }
    // Needs four bytes in m_taken, lowest first: 34 12 00 00 gives 0x1234.
    uint32_t Word() const {
        return m_taken[0] | m_taken[1] << 8 | m_taken[2] << 16 | static_cast<uint32_t>(m_taken[3]) << 24;
    }
    std::string Text(size_t n) {
        const std::span<const uint8_t> bytes = Take(n);
        return std::string(bytes.begin(), bytes.end());
    }

    std::span<const uint8_t> m_ops;
    std::span<const uint8_t> m_taken;
    size_t m_at = 0;
    CRefObject* m_objects[3];
    std::map<size_t, CRefObject*> m_readObjects;
    // One map per open level with the current one last; each counts the chunks met so far by tag.
    std::vector<std::map<uint8_t, int>> m_counts;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The class table is shared by all archives, so registration runs once per process and must
    // come before the first read.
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

    CFuzzRecord first, second;
    // The records live on the stack. The extra reference keeps balanced add and release calls from
    // bringing their count to zero.
    first.AddRef();
    second.AddRef();
    first.m_value = 1;
    first.m_name = "first";
    second.m_value = 2;
    CScript script(std::span<const uint8_t>(data, size), &first, &second);
    CChunkArchive writer;
    CMemoryStream written;
    writer.Open(written, false, 7);
    script.Run(writer);
    writer.Close(written);
    written.Seek(0);
    CChunkArchive reader;
    // Opened with version 1 on purpose: the check below expects 7, the version the writer stored,
    // to replace it.
    reader.Open(written, true, 1);
    Check(reader.GetVersion() == 7);
    script.Run(reader);
    Check(reader.GetLastError().empty());
    reader.Close(written);
    return 0;
}
