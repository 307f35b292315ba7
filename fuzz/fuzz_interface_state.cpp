// Arbitrary bytes as the interface's record in a saved game: the first byte picks the
// stream's version (66..116), the rest is read as the record of that version. A record
// that reads whole is written again in the newest form and must read back the same.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/Stream.h"
#include "game/SaveChunkFile.h"
#include "ui/Interface3D.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    const int32_t version =
        SaveChunk::kOldestVersion + bytes[0] % (SaveChunk::kNewestVersion - SaveChunk::kOldestVersion + 1);
    CMemoryStream record(std::span<const uint8_t>(bytes + 1, size - 1));
    record.SetVersion(version);
    CInterface3D read;
    if (!read.LoadState(record)) return 0;

    CMemoryStream written;
    read.SaveState(written);
    written.Seek(0);
    CInterface3D again;
    Check(again.LoadState(written));
    Check(written.GetPosition() == written.GetSize());
    Check(again.panelOpen == read.panelOpen && again.panelValue == read.panelValue);
    Check(again.currentTutorial == read.currentTutorial && again.tutorialPage == read.tutorialPage);
    Check(again.lastQuestName == read.lastQuestName);
    return 0;
}
