// Arbitrary bytes as a "prints.db" entry (first byte 0) or as the save record of a
// blood, foot or fire print (first byte 1, 2 or 3), which then ticks to its end.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "core/Stream.h"
#include "effects/Prints.h"
#include "effects/PrintsDatabase.h"
#include "platform/DebugOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const std::span<const uint8_t> body(data + 1, size - 1);
    if (data[0] % 4 == 0) {
        CPrintsDatabase prints;
        (void)prints.LoadImage(body); // the fuzzer looks for faults only: any answer will do
        for (size_t i = 0; i < prints.footRecords.size(); ++i)
            if (!prints.GetFootRecord(static_cast<int32_t>(i))) std::abort();
        if (prints.GetBloodRecord(static_cast<int32_t>(prints.bloodRecords.size()))) std::abort();
        return 0;
    }
    std::unique_ptr<CTerrainPrint> print;
    switch (data[0] % 4) {
    case 1:
        print = std::make_unique<CBloodPrint>();
        break;
    case 2:
        print = std::make_unique<CFootPrint>();
        break;
    default:
        print = std::make_unique<CFirePrint>();
        break;
    }
    CMemoryStream stream(body);
    if (!print->Load(stream)) return 0;
    if (print->GetTextureName().size() >= CTerrainPrint::kNameLimit) std::abort();
    // Life is 16-bit: a loaded print ends within 65536 ticks.
    for (int tick = 0; tick < 70000 && print->Update() > 0; ++tick) {
    }
    CMemoryStream saved;
    print->Save(saved);
    return 0;
}
