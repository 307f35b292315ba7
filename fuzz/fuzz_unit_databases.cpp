// Reads arbitrary bytes as a units database image and as a perks database image;
// what was read is written and read back, and the same records must come out.
// The lookups of a read units database stay inside its tables.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/DebugOutput.h"
#include "units/UnitDatabase.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

template <class Database> void ReadImage(std::span<const uint8_t> data, Database& database) {
    (void)database.LoadImage(data); // the fuzzer looks for faults only: any answer will do
    const std::vector<uint8_t> written = database.WriteImage();
    Database again;
    Check(again.LoadImage(written) == 1);
    Check(again.WriteImage() == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool quiet = [] {
        // Damaged images are the normal case here: keep their warnings out of the log.
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::span<const uint8_t> data(bytes, size);
    CUnitDatabase units;
    ReadImage(data, units);
    for (size_t i = 0; i < units.GetPrototypeCount(); ++i) {
        const CUnitPrototype* prototype = units.GetPrototype(static_cast<int32_t>(i));
        Check(prototype->modelIndex == -1 || units.GetUnitModelRecord(prototype->modelIndex));
        const int32_t kind = units.GetPrototypeUnitKind(prototype->name);
        (void)kind;
    }
    for (size_t i = 0; i < units.GetModelCount(); ++i) {
        for (const CUnitLocationEntry& location :
             units.GetUnitModelRecord(static_cast<int32_t>(i))->locations)
            Check(location.kindIndex == -1 || units.GetHitLocationKind(location.kindIndex));
    }
    CPerkDatabase perks;
    ReadImage(data, perks);
    for (size_t i = 0; i < perks.GetPerkCount(); ++i)
        Check(perks.FindPerkIndex(perks.GetPerk(static_cast<int32_t>(i))->name) <= static_cast<int32_t>(i));
    return 0;
}
