// Reads arbitrary bytes as a saved visibility mask (origin, width, height, cells). A mask
// that loads must save to the bytes it read, and its marks must all lie inside it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ai/SenseSystem.h"
#include "core/Stream.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::vector<uint8_t> input(bytes, bytes + size);
    CMemoryStream stream(input);
    CVisibilityMask mask;
    if (!mask.Load(stream)) {
        Check(mask.GetSize() == 1 && mask.GetOriginX() == CVisibilityMask::kEmpty);
        return 0;
    }
    Check(mask.GetCells().size() == size_t(mask.GetSize()) * size_t(mask.GetSize()));
    CMemoryStream saved;
    mask.Save(saved);
    const std::vector<uint8_t> out = saved.ToVector();
    Check(out.size() <= input.size() && std::equal(out.begin(), out.end(), input.begin()));
    if (mask.GetOriginX() != CVisibilityMask::kEmpty)
        mask.IncludeSquare(mask.GetOriginX(), mask.GetOriginY(), 1);
    return 0;
}
