// Reads arbitrary bytes as the unit looks that end a zone message. A list that
// reads must enter into a registry whose own bytes read back to the same records.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/Stream.h"
#include "units/UnitLookRegistry.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::vector<uint8_t> Rewritten(const std::vector<CUnitLookRecord>& looks) {
    CUnitLookRegistry registry;
    for (const CUnitLookRecord& look : looks) registry.AddLook(look, look.ownerKey);
    CMemoryStream stream;
    registry.Write(stream);
    return stream.ToVector();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    CMemoryStream stream(std::vector<uint8_t>(bytes, bytes + size));
    std::vector<CUnitLookRecord> looks;
    std::vector<CUnitGearRecord> gear;
    if (!CUnitLookRegistry::Read(stream, looks, gear)) return 0;

    const std::vector<uint8_t> first = Rewritten(looks);
    CMemoryStream again(first);
    std::vector<CUnitLookRecord> relooks;
    Check(CUnitLookRegistry::Read(again, relooks, gear));
    Check(Rewritten(relooks) == first);
    return 0;
}
