// Arbitrary bytes as a map object's replicated state and as its saved form; the
// first byte picks the reader, the second its mode.
//   0: an update to a fresh client copy (mode bit 0: a later update rather than
//      the creation image); whatever it answers, a second update still decodes.
//   1: a saved map object (mode bit 0: a version that carries the default morph);
//      a record that reads writes and reads back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/Stream.h"
#include "net/DeltaCoder.h"
#include "objects/MapObject.h"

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
    if (size < 2) return 0;
    const std::span<const uint8_t> rest(data + 2, size - 2);
    const bool mode = (data[1] & 1) != 0;
    if (data[0] % 2 == 0)
        Update(rest, mode);
    else
        Saved(rest, mode);
    return 0;
}
