// Reads arbitrary bytes as the sector graph image of a 128 × 64-cell map. An image the
// search takes must save back to the same bytes (its border edges cut) and carry
// searches, region queries and a partial rebuild.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "QuietOutput.h"
#include "ai/AIMap.h"
#include "core/ByteStream.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

CAIMap& Map() {
    static CAIMap* map = [] {
        auto* made = new CAIMap;
        std::vector<uint16_t> heights(128 * 64, 100);
        for (int32_t y = 0; y < 64; ++y) heights[size_t(y * 128 + 60)] = y == 30 ? 100 : 160;
        made->SetCells(128, 64, heights, 10.0f);
        return made;
    }();
    return *map;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    CAIMap& map = Map();
    CAIPathSearch& search = map.GetPathSearch();
    CNullByteStream stream(std::span<const uint8_t>(data, size));
    if (!search.Load(stream)) return 0;
    Check(search.GetWidth() == 16 && search.GetHeight() == 8);
    CMemoryByteStream saved;
    Check(search.Save(saved));
    Check(saved.GetData().size() <= size);
    for (int32_t c = 0; c < 8; ++c) {
        CPathPointList path;
        if (search.Search(c, 10 + c, 20, 110, 40 + c, path, {{7, 3}, {7, 4}, {99, 99}})) {
            Check(!path.Empty());
            for (const SPathPoint& point : path)
                Check(point.x >= 0 && point.x < 16 && point.y >= 0 && point.y < 8);
        }
        (void)search.FindDominantRegion(c, 70, 33); // the fuzzer looks for faults only: any answer will do
        map.GetDirectionGrid().Fill(0);
        search.MarkRegionReach(c, 5, 60, search.GetRegion(c, 0, 7), map.GetDirectionGrid());
    }
    search.RebuildArea(6, 9, 2, 5);
    return 0;
}
