// Arbitrary bytes as the "acks.db" entry: the three tables of sets with their lists,
// the name indexes and each set's event index.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "audio/AcksDatabase.h"
#include "platform/DebugOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    CAcksDatabase acks;
    (void)acks.LoadImage(
        std::span<const uint8_t>(data, size)); // the fuzzer looks for faults only: any answer will do
    for (const CUnitAckSet& set : acks.GetUnitSets()) {
        if (!acks.FindUnitSet(set.name)) std::abort();
        for (uint32_t code = 0; code < 256; ++code)
            if (const CAckList* list = set.GetList(code)) PickAck(*list, static_cast<int32_t>(code % 100));
        PickMaskedAck(set.masked, 0x2282, 0);
    }
    for (const CAlertAckSet& set : acks.GetAlertSets())
        if (!acks.FindAlertSet(set.name) || set.GetList(45) || !set.GetList(50)) std::abort();
    for (const CEventAckSet& set : acks.GetEventSets())
        if (!acks.FindEventSet(set.name) || set.GetList(43) || !set.GetList(44)) std::abort();
    return 0;
}
