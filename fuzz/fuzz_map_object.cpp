// Arbitrary bytes as a map object's replicated state and as its saved form; the
// first byte picks the reader, the second its mode.
//   0: an update to a fresh client copy (mode bit 0: a later update rather than
//      the creation image); whatever it answers, a second update still decodes.
//   1: a saved map object (mode bit 0: a version that carries the default morph);
//      a record that reads writes and reads back to the same bytes.
//   2: an update to a fresh client copy of a unit (blocks 0 to 13), as for 0; the
//      3-bit fields of block 7 arrive as -4..3.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "QuietOutput.h"
#include "core/Stream.h"
#include "net/DeltaCoder.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "objects/UnitClient.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void Update(std::span<const uint8_t> data, bool later) {
    CTree copy;
    copy.Create();
    copy.PackFullState();
    CMessageStream update(data);
    copy.UnpackState(later ? 1 : 0, update);
    Check(copy.GetTimedEffects().size() <= CMapObject::kMaxSentEffects);
    CMessageStream again(data);
    copy.UnpackState(1, again);
    copy.Destroy();
}

void UnitUpdate(std::span<const uint8_t> data, bool later) {
    auto* part = new CUnitClientSpecific;
    // Without a manager the part goes at its last release.
    part->Orphan();
    part->AddRef();
    CUnit copy;
    copy.Create();
    copy.SetSpecificPart(part);
    copy.PackFullState();
    for (int round = 0; round < 2; ++round) {
        CMessageStream update(data);
        copy.UnpackState(round == 0 && !later ? 0 : 1, update);
        Check(copy.GetAnimationClockMode() >= -4 && copy.GetAnimationClockMode() <= 3);
        Check(copy.GetMovementHoldMode() >= -4 && copy.GetMovementHoldMode() <= 3);
    }
    copy.Destroy();
    part->Release();
}

void Saved(std::span<const uint8_t> data, bool withDefaultMorph) {
    const int32_t version = withDefaultMorph ? CMapObject::kDefaultMorphVersion : 78;
    CMemoryStream source(data);
    source.SetVersion(version);
    CTree object;
    object.Create();
    object.Load(source);
    if (source.IsOk()) {
        CMemoryStream first, second;
        first.SetVersion(version);
        object.Save(first);
        first.Seek(0);
        CTree back;
        back.Create();
        back.Load(first);
        Check(first.IsOk());
        second.SetVersion(version);
        back.Save(second);
        Check(first.GetSize() == second.GetSize());
        auto a = first.Bytes(), b = second.Bytes();
        for (size_t i = 0; i < a.size(); ++i) Check(a[i] == b[i]);
        back.Destroy();
    }
    object.Destroy();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    if (size < 2) return 0;
    const std::span<const uint8_t> rest(data + 2, size - 2);
    const bool mode = (data[1] & 1) != 0;
    switch (data[0] % 3) {
    case 0:
        Update(rest, mode);
        break;
    case 1:
        Saved(rest, mode);
        break;
    default:
        UnitUpdate(rest, mode);
        break;
    }
    return 0;
}
