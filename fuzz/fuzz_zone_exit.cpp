// Reads arbitrary bytes as a zone exit record, at versions 103 and 104. A record that
// loads whole must save and load back to the same bytes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/Stream.h"
#include "render/ZoneExit.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    for (int32_t version : {103, 104}) {
        CMemoryStream stream(bytes);
        stream.SetVersion(version);
        CZoneExit exit;
        exit.Load(stream);
        Check(exit.target.size() <= CZoneExit::kMaxTargetLength);
        if (!stream.IsOk()) continue;
        exit.Contains(exit.x1, exit.y1);
        std::array<CZoneExit::SPoint, 4> corners;
        exit.GetCorners(corners);

        CMemoryStream saved;
        exit.Save(saved);
        saved.Seek(0);
        CZoneExit back;
        back.Load(saved);
        Check(saved.IsOk() && saved.GetPosition() == saved.GetSize());
        CMemoryStream again;
        back.Save(again);
        Check(again.ToVector() == saved.ToVector());
    }
    return 0;
}
