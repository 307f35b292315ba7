// Loads an AI map whose ".mp" entry, ".SEC" entry or "tileDesc.reg" is replaced by the
// input (the first byte chooses which; the rest is the entry; an empty rest leaves the
// ".mp" entry, the AI archive or "tileDesc.reg" out). What loads must have
// blocked borders and codes for every class, and must carry a local search, a smoothing
// and a sector search without leaving the map.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QuietOutput.h"
#include "ai/AIMap.h"
#include "support/AIInfoWriter.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    if (size < 1) return 0;
    const std::string entry(reinterpret_cast<const char*>(data + 1), size - 1);
    const int part = data[0] % 3;
    CTerrainSectorWriter sector(1);
    sector.Heights(0,
                   [](int i, int j) { return static_cast<uint16_t>(12000 + 300 * ((i * 7 + j * 3) % 11)); });
    sector.Heights(1, 13000);
    for (int tile = 0; tile < 256; tile += 3) sector.UpperTile(tile, 3, tile % 2);
    const bool leaveOut = entry.empty();
    CResWriter zone;
    if (!(part == 0 && leaveOut)) zone.Add("fuzz.mp", part == 0 ? entry : AITestMap(1, 1).Bytes());
    zone.Add("fuzz000000.SEC", part == 1 ? entry : sector.Bytes());
    CResWriter info = SampleAIInfo().Archive();
    if (part == 2) {
        info = CResWriter().Add("normal.dat", CAIInfoWriter::NormalTable());
        if (!leaveOut) info.Add("tileDesc.reg", entry);
    }
    const std::string infoImage = info.Bytes();

    CAIMap map;
    std::string failure;
    if (!LoadAIMapFromImages(map, zone.Bytes(), part == 1 && leaveOut ? nullptr : &infoImage, failure)) {
        Check(!failure.empty() && !map.IsReady());
        return 0;
    }
    const int32_t width = map.GetWidth(), height = map.GetHeight();
    Check(map.IsReady() && width > 0 && height > 0 && width % 64 == 0 && width <= 1024 && height <= 1024);
    for (int32_t x = 0; x < width; ++x)
        Check(map.Cell(x, 0).classCodes == 0 && map.Cell(x, height - 1).classCodes == 0);
    for (int32_t y = 0; y < height; y += 7)
        for (int32_t x = 0; x < width; x += 5) Check(map.GetTileKind(x, y) <= 15);

    CLocalSearch& search = map.GetForwardSearch();
    if (search.SetUpPair(3, 10, 10, 30, 25)) {
        search.Run();
        CPathPointList path;
        search.ExtractPath(30, 25, path);
        if (search.CostAt(30, 25) != CLocalSearch::kUnreached) {
            Check(path.Size() >= 2 && path.Front().x == 10 && path.Back().x == 30);
            map.GetSmoother().Smooth(3, path, 7, 0.5f);
            Check(path.Front().x == 10 && path.Front().y == 10 && path.Back().x == 30 && path.Back().y == 25);
        }
    }
    search.Release();
    CPathPointList sectors;
    map.GetPathSearch().Search(0, 12, 12, 50, 50, sectors, {});
    return 0;
}
