// Arbitrary bytes through the unit rules' readers. The first byte picks the reader
// and the stream version: even bytes read a raw RPG record image, recalculate it,
// hit it with a hit record taken from the following bytes and pack it; odd bytes
// load a map-object server part, which must save and load again to the same bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/Stream.h"
#include "objects/MapObject.h"
#include "platform/DebugOutput.h"
#include "support/UnitDatabases.h"
#include "units/PackedUnitStats.h"
#include "units/UnitDatabase.h"
#include "units/UnitStats.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

constexpr int32_t kVersions[] = {68, 79, 98, CStream::kNewestVersion};

void FuzzStats(int32_t version, const std::vector<uint8_t>& rest) {
    CMemoryStream stream(rest);
    stream.SetVersion(version);
    CUnitStats stats;
    stats.ReadRaw(stream);
    const size_t used = CUnitStats::RawLength(version);
    CObjectParams params;
    stats.RecalculateFromBase(stats.load);
    stats.RecalculateDerived(params, nullptr);
    std::array<uint8_t, CHitInfo::kSize> hitBytes{};
    if (rest.size() > used)
        std::copy_n(rest.begin() + static_cast<std::ptrdiff_t>(used),
                    std::min(hitBytes.size(), rest.size() - used), hitBytes.begin());
    const CHitInfo hit = CHitInfo::FromBytes(hitBytes);
    stats.ApplyHit(nullptr, params, hit, nullptr);
    params.Regenerate(stats, nullptr, false);
    stats.PickHealthyHitLocation(hit.location % 6);
    stats.GetPerkCost(hit.location);
    stats.CanAcquirePerk(*GetPerkDatabase().GetPerk(0));
    CPackedUnitStats packed;
    stats.Pack(packed);
    CPackedObjectParams packedParams;
    params.Pack(packedParams);
    float protection[7];
    packed.GetAverageProtection(packedParams, protection, true);
    CUnitStats copy;
    copy.FromBytes(stats.ToBytes());
    Check(copy.ToBytes() == stats.ToBytes());
}

void FuzzServerPart(int32_t version, const std::vector<uint8_t>& rest) {
    CMemoryStream stream(rest);
    stream.SetVersion(version);
    CMapObjectServer part;
    part.Create();
    part.Load(stream);
    part.IsDead();
    part.IsDestroyed();
    if (!stream.IsOk()) return;
    CMemoryStream saved;
    part.Save(saved);
    CMapObjectServer again;
    again.Create();
    CMemoryStream reread(saved.ToVector());
    again.Load(reread);
    Check(reread.IsOk());
    CMemoryStream resaved;
    again.Save(resaved);
    Check(resaved.ToVector() == saved.ToVector());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const bool ready = [] {
        platform::SetDebugSink([](std::string_view) {});
        FillSamplePerks(GetPerkDatabase());
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const int32_t version = kVersions[(bytes[0] >> 1) % std::size(kVersions)];
    const std::vector<uint8_t> rest(bytes + 1, bytes + size);
    if (bytes[0] & 1)
        FuzzServerPart(version, rest);
    else
        FuzzStats(version, rest);
    return 0;
}
