// Arbitrary bytes as the battle screen's share of a saved game: the first byte picks
// the stream's version (60..123), the rest is read as the state of that version. The
// reader never passes the end; a state that reads whole is written again and must
// read back the same.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/Stream.h"
#include "ui/BattleScreen.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    const int32_t version = 60 + bytes[0] % 64;
    CMemoryStream state(std::span<const uint8_t>(bytes + 1, size - 1));
    state.SetVersion(version);
    SBattleScreenState read;
    const bool whole = CBattleScreen::ReadScreenState(state, read);
    Check(state.GetPosition() <= state.GetSize());
    Check(read.selectedKeys.size() <= (size - 1) / 4);
    if (!whole) return 0;

    CMemoryStream written;
    CBattleScreen::WriteScreenState(written, read);
    written.Seek(0);
    SBattleScreenState again;
    Check(CBattleScreen::ReadScreenState(written, again));
    Check(written.GetPosition() == written.GetSize());
    Check(again.selectedKeys == read.selectedKeys && again.paused == read.paused);
    Check(again.money == read.money && again.noticeText == read.noticeText);
    Check(again.exitPending == read.exitPending && again.exitIndex == read.exitIndex);
    return 0;
}
