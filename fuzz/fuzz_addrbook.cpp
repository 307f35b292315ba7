// Arbitrary bytes as the connect screen's "config\addrbook.ini". A book that reads
// must write and read back to the same entries and id, and no stored information may
// exceed what the reader takes from a file.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "QuietOutput.h"
#include "ui/ConnectScreen.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    CNetAddressBook book;
    if (!addressbook::ReadBytes({data, size}, book)) {
        Check(book.entries.empty() && book.masterTag == 0);
        return 0;
    }
    for (const CNetAddressBook::SEntry& entry : book.entries) {
        Check(entry.info.size() <= CNetAddressBook::kMaxStoredInfo);
        Check(entry.address.bytes[0] == 2 && entry.address.bytes[1] == 0);
    }
    const std::vector<uint8_t> image = addressbook::WriteBytes(book);
    CNetAddressBook again;
    Check(addressbook::ReadBytes(image, again));
    Check(again.masterTag == book.masterTag && again.entries.size() == book.entries.size());
    for (size_t i = 0; i < book.entries.size(); ++i) {
        Check(again.entries[i].address == book.entries[i].address);
        Check(again.entries[i].info == book.entries[i].info);
    }
    Check(addressbook::WriteBytes(again) == image);
    return 0;
}
