// Arbitrary bytes as the levers table's entry ("Levers.ldb"): the chunk reader of its
// record list, the name index and the use-point counts the levers read.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "objects/LeverTable.h"
#include "platform/DebugOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    CLeverTable table;
    (void)table.LoadImage(
        std::span<const uint8_t>(data, size)); // the fuzzer looks for faults only: any answer will do
    for (const CLeverRecord& record : table.GetRecords()) {
        const CLeverRecord* found = table.Find(record.name);
        if (!found) std::abort();
        const int32_t count = found->GetUsePointCount();
        if (count < 0 || count > CLeverRecord::kPairs) std::abort();
    }
    return 0;
}
