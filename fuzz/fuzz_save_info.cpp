// Arbitrary bytes as a saved game's description file "info.sav". A file that reads
// must write at the newest version and read back to the same fields, and its game
// time must format as the slot list shows it.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "QuietOutput.h"
#include "ui/SaveLoadScreen.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    CSaveSlotRecord record;
    if (!record.ReadInfo({data, size})) {
        Check(record.zoneKey.empty() && record.ostrelKey.empty() && record.description.empty());
        Check(record.savedAt == 0 && record.gameTime == 0);
        return 0;
    }
    const std::string image = record.WriteInfo();
    CSaveSlotRecord again;
    Check(again.ReadInfo({reinterpret_cast<const uint8_t*>(image.data()), image.size()}));
    Check(again.gameTime == record.gameTime && again.savedAt == record.savedAt);
    Check(again.ostrelKey == record.ostrelKey && again.zoneKey == record.zoneKey);
    Check(again.description == record.description);
    Check(again.WriteInfo() == image);
    Check(!FormatSlotGameTime("Day", record.gameTime).empty());
    return 0;
}
