// Reads arbitrary bytes as a tagged-block file, walking nested blocks and reading
// fields of every form.
#include <cstdint>
#include <string>
#include <vector>

#include "core/TaggedBlock.h"

namespace {

class CFuzzWalker : public CTaggedBlock {
public:
    CFuzzWalker(CTaggedBlock* parent, int depth) : CTaggedBlock(parent), m_depth(depth) {}

    void OnBlock() override {
        switch (GetId() % 14) {
        case 0:
            ReadByte();
            break;
        case 1:
            ReadShort();
            break;
        case 2:
            ReadInt();
            break;
        case 3:
            ReadFloat();
            break;
        case 4:
            ReadVector();
            break;
        case 5:
            ReadQuaternion();
            break;
        case 6:
            ReadReorderedQuaternion();
            break;
        case 7:
            ReadString();
            break;
        case 8:
            ReadScrambledString();
            break;
        case 9: {
            std::vector<std::string> texts;
            ReadStringArray(texts);
            break;
        }
        case 10: {
            std::vector<uint8_t> bytes(GetRemaining() % 64);
            ReadBytes(bytes.data(), bytes.size());
            break;
        }
        case 11:
            break; // skipped whole
        default:
            if (m_depth < 24) {
                CFuzzWalker child(this, m_depth + 1);
                child.ReadBlocks();
            }
            break;
        }
    }

private:
    int m_depth;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CTaggedBlockFile file;
    if (!file.OpenBytes(std::span<const uint8_t>(data, size))) return 0;
    if (!file.ReadHeader()) return 0;
    CFuzzWalker walker(&file, 0);
    walker.ReadBlocks();
    return 0;
}
