// Reads arbitrary bytes as a tagged-block file, walking nested blocks and reading
// fields of every form, and writes what it read into a second file through the
// writer. Reading that file back must succeed and write the same bytes again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "ScratchFile.h"
#include "core/CrtRandom.h"
#include "core/TaggedBlock.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

class CFuzzWalker : public CTaggedBlock {
public:
    // The fields of each block read go into the writer's block.
    CFuzzWalker(CTaggedBlock* parent, CTaggedBlock& writer, int depth)
        : CTaggedBlock(parent), m_writer(writer), m_depth(depth) {}

    void OnBlock() override {
        const uint32_t id = GetId();
        switch (id % 14) {
        case 0:
            m_writer.WriteByteField(id, ReadByte());
            break;
        case 1:
            m_writer.WriteShortField(id, ReadShort());
            break;
        case 2:
            m_writer.WriteIntField(id, ReadInt());
            break;
        case 3:
            m_writer.WriteFloatField(id, ReadFloat());
            break;
        case 4:
            m_writer.WriteVectorField(id, ReadVector());
            break;
        case 5:
            m_writer.WriteQuaternionField(id, ReadQuaternion());
            break;
        case 6:
            m_writer.WriteReorderedQuaternionField(id, ReadReorderedQuaternion());
            break;
        case 7:
            m_writer.WriteStringField(id, ReadString());
            break;
        case 8:
            m_writer.WriteScrambledStringField(id, ReadScrambledString());
            break;
        case 9: {
            std::vector<std::string> texts;
            ReadStringArray(texts);
            m_writer.WriteStringArrayField(id, texts);
            break;
        }
        case 10: {
            std::vector<uint8_t> bytes(GetRemaining() % 64);
            (void)ReadBytes(bytes.data(),
                            bytes.size()); // the fuzzer looks for faults only: any answer will do
            m_writer.WriteBytesField(id, bytes);
            break;
        }
        case 11:
            break; // skipped whole
        default:
            if (m_depth < 24) {
                CTaggedBlock copy(&m_writer);
                copy.BeginBlock(id);
                CFuzzWalker child(this, copy, m_depth + 1);
                (void)child.ReadBlocks(); // the fuzzer looks for faults only: any answer will do
                copy.EndBlock();
            }
            break;
        }
    }

private:
    CTaggedBlock& m_writer;
    int m_depth;
};

std::string ScratchPath() {
    return ScratchFile("blocks.mob");
}

// Walks the file and writes what was read; answers the written bytes, or nothing
// when the root header cannot be read.
bool Copy(std::span<const uint8_t> bytes, std::vector<uint8_t>& written, bool& failed) {
    CTaggedBlockFile file;
    if (!file.OpenBytes(bytes) || !file.ReadHeader()) return false;
    const std::string path = ScratchPath();
    {
        // Scrambled strings draw their seeds from the runtime generator; the same
        // start gives both copies the same seeds.
        CrtSrand(1);
        CTaggedBlockFile out;
        Check(out.Open(path, "w+b"));
        out.BeginBlock(file.GetId());
        CFuzzWalker walker(&file, out, 0);
        failed = !walker.ReadBlocks();
        out.EndBlock();
        Check(!out.HasFailed() && out.Close());
    }
    std::ifstream in(path, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), {});
    std::remove(path.c_str());
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> first, second;
    bool failed = false;
    if (!Copy(std::span<const uint8_t>(data, size), first, failed)) return 0;
    Check(Copy(first, second, failed));
    Check(!failed);
    Check(second == first);
    return 0;
}
