// Arbitrary bytes as the saved form of a lever, a trap or a magic trap (the first
// byte picks the kind); a lever also takes the bytes as an update of its state
// blocks. Counts are bounded by the bytes left; a lever keeps its state in range.
// A first byte of 0xF0 or more picks a torch with its settings part instead: its
// saved form (even) or an update of its state blocks (odd).
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/Stream.h"
#include "objects/MapObject.h"
#include "platform/DebugOutput.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

template <class T> void Saved(std::span<const uint8_t> data, void (*check)(T&)) {
    CMemoryStream source(data);
    source.SetVersion(CMapObject::kDefaultMorphVersion);
    T object;
    object.Create();
    object.Load(source);
    check(object);
    CMemoryStream again;
    again.SetVersion(CMapObject::kDefaultMorphVersion);
    object.Save(again);
    object.Destroy();
}

void CheckLever(CLeverObject& lever) {
    Check(lever.GetStateCount() >= 1);
    Check(lever.GetState() >= 0 && lever.GetState() < lever.GetStateCount());
    lever.SetState(-1, 0);
    Check(lever.GetState() >= 0 && lever.GetState() < lever.GetStateCount());
}

void CheckTrap(CTrapObject&) {}

void CheckMagicTrap(CMagicTrapObject& trap) {
    Check(trap.GetZones().size() <= 1u << 24);
}

void Update(std::span<const uint8_t> data) {
    CLeverObject copy;
    copy.Create();
    copy.PackFullState();
    CMessageStream update(data);
    copy.UnpackState(1, update);
    copy.Segment();
    copy.Destroy();
}

void Torch(std::span<const uint8_t> data, bool update) {
    CTorchObjectSpecific part;
    CTorchObject torch;
    torch.Create();
    torch.SetSpecificPart(&part);
    if (update) {
        torch.PackFullState();
        for (int round = 0; round < 2; ++round) {
            CMessageStream stream(data);
            torch.UnpackState(round, stream);
        }
    } else {
        CMemoryStream source(data);
        source.SetVersion(CMapObject::kDefaultMorphVersion);
        torch.Load(source);
        CMemoryStream again;
        again.SetVersion(CMapObject::kDefaultMorphVersion);
        torch.Save(again);
    }
    torch.Destroy();
    part.Destroy();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        platform::SetDebugSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] >= 0xF0) {
        Torch(rest, (data[0] & 1) != 0);
        return 0;
    }
    switch (data[0] % 4) {
    case 0:
        Saved<CLeverObject>(rest, CheckLever);
        break;
    case 1:
        Saved<CTrapObject>(rest, CheckTrap);
        break;
    case 2:
        Saved<CMagicTrapObject>(rest, CheckMagicTrap);
        break;
    default:
        Update(rest);
        break;
    }
    return 0;
}
