// Reads arbitrary bytes as the unit looks that end a zone message. A list that
// reads must enter into a registry whose own bytes read back; from the second
// writing on (the gear list then follows the written order) the bytes stay the same.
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

    std::vector<uint8_t> written = Rewritten(looks);
    std::vector<uint8_t> previous;
    for (int round = 0; round < 2; ++round) {
        CMemoryStream again(written);
        Check(CUnitLookRegistry::Read(again, looks, gear));
        previous = std::move(written);
        written = Rewritten(looks);
    }
    Check(written == previous);
    return 0;
}
