// Reads arbitrary bytes as an ".adb" file; a database that is accepted answers
// every lookup within its entries.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/CrtRandom.h"
#include "objects/AnimationDatabase.h"
#include "platform/DebugOutput.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Null passes, since a lookup may find nothing. Any other result is compared by address, so a
// pointer to a copy or one past the last entry fails.
bool Inside(const CAnimationDatabase& database, const SAnimationEntry* entry) {
    const auto& entries = database.GetEntries();
    return !entry || (entry >= entries.data() && entry < entries.data() + entries.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const auto database = CAnimationDatabase::Read(std::span<const uint8_t>(bytes, size), "fuzz.adb");
    if (!database) return 0;
    // Ties the entry count to the input length: two entries need at least 44 + 2 * 88 = 220 bytes.
    // Spare bytes at the end are allowed.
    Check(44 + 88 * database->GetEntries().size() <= size);
    // Seeding from the input size gives a replayed input the same random sequence.
    CrtSrand(static_cast<uint32_t>(size));
    // Turns down entries whose percent divides by 3, so the choosers also meet refused candidates.
    auto any = [](const SAnimationEntry& entry) { return entry.percent % 3 != 0; };
    for (const SAnimationEntry& entry : database->GetEntries()) {
        Check(database->GetEntry(entry.index) == &entry);
        Check(Inside(*database, database->ChooseMatch(entry.stateMask, any)));
        Check(Inside(*database, database->ChooseByHighBits(entry.stateMask, any)));
        // Clears the low 15 bits: 0x12345 becomes 0x10000.
        Check(Inside(*database, database->FindFirstMatch(entry.stateMask & ~0x7FFFu)));
        Check(Inside(*database, database->FindByName(entry.name)));
        Check(Inside(*database, database->FindNumbered(entry.GetNumber())));
    }
    return 0;
}
