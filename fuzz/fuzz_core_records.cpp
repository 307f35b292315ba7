// Loads arbitrary bytes as a variable list, a waypoint record (old and new versions)
// and a value fade list, and checks that whatever loads saves and loads back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/Stream.h"
#include "core/ValueFade.h"
#include "core/VariableTable.h"
#include "core/Waypoint.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    CMemoryStream input(std::span<const uint8_t>(data + 1, size - 1));

    switch (mode % 3) {
    case 0: {
        CVariableTable table;
        table.Load(input);
        CMemoryStream saved;
        table.Save(saved);
        saved.Seek(0);
        CVariableTable again;
        Check(again.Load(saved) && again.GetCount() == table.GetCount());
        break;
    }
    case 1: {
        input.SetVersion(mode & 4 ? 82 : CStream::kNewestVersion);
        CWaypointRecord record;
        if (!record.Load(input)) break;
        CMemoryStream saved;
        record.Save(saved);
        saved.Seek(0);
        CWaypointRecord again;
        Check(again.Load(saved));
        CMemoryStream resaved;
        again.Save(resaved);
        Check(resaved.ToVector() == saved.ToVector());
        break;
    }
    default: {
        CValueFader fader;
        if (!fader.Load(input)) break;
        for (int i = 0; i < 4; ++i) fader.Tick();
        CMemoryStream saved;
        fader.Save(saved);
        saved.Seek(0);
        CValueFader again;
        Check(again.Load(saved));
        CMemoryStream resaved;
        again.Save(resaved);
        Check(resaved.ToVector() == saved.ToVector());
        break;
    }
    }
    return 0;
}
