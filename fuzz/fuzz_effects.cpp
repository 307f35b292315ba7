// Arbitrary bytes as a replicated effect's state and as its save record; the first
// byte picks the class (sound, ambient sound, particle source, point light, wall,
// sound sequence, lightning, arrow, arrow figure, sight reveal, tornado, bird flock),
// the second the reader.
//   bit 0 clear: an update to a fresh client copy, then the same bytes as a later
//                update; an accepted state holds only names and kinds a client can use.
//   bit 0 set:   a save record at the version of bits 1..3; a record that reads writes
//                and reads back to the same bytes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "ai/SenseSystem.h"
#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "effects/Particle.h"

namespace {

constexpr std::array<int, 12> kClasses = {
    CEffectSound::kClassId,          CEffectAmbientSound::kClassId, CEffectParticle::kClassId,
    CEffectPointLight::kClassId,     CEffectWall::kClassId,         CEffectSoundSeq::kClassId,
    CEffectLightning::kClassId,      CEffectArrow::kClassId,        CEffectArrowFigure::kClassId,
    CEffectShowVisibility::kClassId, CEffectTornado::kClassId,      CEffectMoshka::kClassId};
// Each side of every version gate of these records.
constexpr std::array<int32_t, 10> kVersions = {66, 67, 87, 88, 92, 103, 109, CStream::kNewestVersion,
                                               99, 100};

void Check(bool condition) {
    if (!condition) std::abort();
}

std::unique_ptr<CEffect> Make(int classId) {
    CEffectManager maker;
    auto effect = std::unique_ptr<CEffect>(static_cast<CEffect*>(maker.CreateInstant(classId)));
    effect->Create();
    return effect;
}

void CheckAccepted(const CEffect& effect) {
    if (const auto* sound = dynamic_cast<const CEffectSound*>(&effect))
        Check(sound->GetSampleName().size() <= CEffectSound::kLongestReceivedName);
    if (const auto* source = dynamic_cast<const CEffectParticle*>(&effect))
        Check(source->m_kind >= CParticle::kFirstKind && source->m_kind <= CParticle::kLastKind);
    if (const auto* arrow = dynamic_cast<const CEffectArrow*>(&effect))
        Check(arrow->m_trailKind == 0 ||
              (arrow->m_trailKind >= CParticle::kFirstKind && arrow->m_trailKind <= CParticle::kLastKind));
    if (const auto* reveal = dynamic_cast<const CEffectShowVisibility*>(&effect)) {
        const CVisibilityMask& cells = reveal->GetCells();
        Check(cells.GetSize() >= 1 && cells.GetSize() <= CVisibilityMask::kMaxSide);
        Check(cells.GetCells().size() == size_t(cells.GetSize()) * size_t(cells.GetSize()));
    }
}

void Update(int classId, std::span<const uint8_t> data) {
    std::unique_ptr<CEffect> copy = Make(classId);
    CMessageStream created(data);
    if (copy->Decode(0, created)) CheckAccepted(*copy);
    CMessageStream later(data);
    if (copy->Decode(1, later)) CheckAccepted(*copy);
}

std::vector<uint8_t> Saved(CEffect& effect, int32_t version) {
    CMemoryStream out;
    out.SetVersion(version);
    effect.Save(out);
    return out.ToVector();
}

void Record(int classId, int32_t version, std::span<const uint8_t> data) {
    std::unique_ptr<CEffect> effect = Make(classId);
    CMemoryStream source(data);
    source.SetVersion(version);
    effect->Load(source);
    if (!source.IsOk()) return;
    const std::vector<uint8_t> first = Saved(*effect, version);
    CMemoryStream back(first);
    back.SetVersion(version);
    std::unique_ptr<CEffect> again = Make(classId);
    again->Load(back);
    Check(back.IsOk());
    Check(Saved(*again, version) == first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::span<const uint8_t> rest(data + 2, size - 2);
    const int classId = kClasses[data[0] % kClasses.size()];
    if (data[1] & 1)
        Record(classId, kVersions[(data[1] >> 1) % kVersions.size()], rest);
    else
        Update(classId, rest);
    return 0;
}
