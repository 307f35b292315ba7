/*
 * Moves a tornado in a straight line for a counted number of ticks, with a funnel particle and a
 * looping sound on the client and blows to party units on the server. Launch or LaunchAt turns a
 * path into a velocity and a tick count, and each Segment uses up one tick. The client gets
 * position, ticks and velocity from an update, and Start then creates the funnel and the sound.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ai/AIMap.h"
#include "ai/ObjectGrid.h"
#include "audio/SoundManager.h"
#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/Particle.h"
#include "objects/Unit.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

constexpr int32_t kFunnelKind = 8202;
constexpr const char* kLoopSound = "nature\\tornado\\circle.wav";
constexpr float kSoundNear = 10.0f;
constexpr float kSoundFar = 40.0f;
// The funnel of a tornado received late is run ahead by at most this many steps.
constexpr int32_t kCatchUp = 30;
// Party units this close are hit while more than the last ticks remain, every 8th tick.
constexpr float kHitReach = 5.0f;
constexpr int32_t kQuietEnd = 20;
constexpr int32_t kHitInterval = 8;

// The tornado's blow: a light hit of the seventh damage kind at skill 100.
CHitInfo TornadoHit() {
    // Bytes that are not put stay zero. The helper copies exactly four bytes, so each value must
    // be a float or a 32-bit integer; a plain 1.0 would be a double and lose half of itself.
    std::array<uint8_t, CHitInfo::kSize> record{};
    const auto put = [&record](size_t offset, auto value) { std::memcpy(&record[offset], &value, 4); };
    put(24, 1.0f);
    put(28, 0.0f);
    put(32, 100.0f);
    put(36, 5.0f);
    put(40, 1.0f);
    put(44, int32_t{1});
    return CHitInfo::FromBytes(record);
}

} // namespace

CParticle* CEffectTornado::GetFunnel() const {
    return m_funnel.Get();
}

void CEffectTornado::Reset() {
    if (CParticle* funnel = m_funnel.Get()) funnel->StopAndClear();
    if (m_soundId != -1)
        if (CSoundManager* sounds = GetSoundManager()) sounds->StopSound(m_soundId);
    m_soundId = -1;
    m_funnel.Reset();
    m_ticksLeft = 0;
    m_startTick = 0;
    CEffect::Reset();
}

void CEffectTornado::Launch(const CVector& from, const CVector& to) {
    const double u = CIsaacRandom::Global().Next();
    // The speed falls between 0.096 and 0.144 a tick: a draw in the middle of the range adds 0.12
    // * 0.2 = 0.024 and gives 0.12.
    LaunchAt(from, to, static_cast<float>(0.096 + 0.12 * (u * 0.4 * 2.3283064365386963e-10)));
}

// The speed must be above zero, as it divides the length. A path of 12 at speed 0.12 takes 100
// ticks. Equal end points give no ticks and no velocity, which avoids dividing by a zero length.
void CEffectTornado::LaunchAt(const CVector& from, const CVector& to, float speed) {
    const CVector way = to - from;
    const float length = way.Length();
    if (length > 0) {
        m_ticksLeft = std::max<int32_t>(0, static_cast<int32_t>(std::lrint(length / speed)));
        RestoreVelocity(way * (speed / length));
    } else {
        m_ticksLeft = 0;
        RestoreVelocity(way);
    }
    MarkChanged();
    SetPosition(from);
    CBaseWorld* world = QueryWorld();
    m_startTick = world ? world->GetTickCounter() : 0;
}

void CEffectTornado::HitUnitsNear() {
    auto* world = dynamic_cast<CWorldServer*>(QueryWorld());
    if (!world) return;
    std::vector<CMapObject*> near;
    world->GetAIMap().GetObjectGrid().GetObjectsInRadius(GetPosition(), kHitReach, near);
    const CHitInfo hit = TornadoHit();
    for (CMapObject* object : near) {
        auto* unit = AsUnit(object);
        // Only units with a party are hit; other objects in reach are passed over.
        if (unit && unit->HasParty()) unit->OnHit(&hit, nullptr, nullptr);
    }
}

int CEffectTornado::Segment() {
    CParticle* funnel = m_funnel.Get();
    if (IsMoving()) {
        StepMove();
        if (funnel) funnel->m_localPosition = GetPosition();
        if (m_soundId != -1)
            if (CSoundManager* sounds = GetSoundManager())
                sounds->SetSoundPosition(m_soundId, GetPosition(), kSoundNear, kSoundFar);
    }
    if (m_ticksLeft <= kFunnelStop && funnel) funnel->Stop();
    CBaseWorld* world = QueryWorld();
    // The count is tested before it goes down. Starting from 100, the blows fall at 96, 88 and so
    // on down to 24, ten in all.
    if (world && world->IsServer() && m_ticksLeft > kQuietEnd && m_ticksLeft % kHitInterval == 0)
        HitUnitsNear();
    --m_ticksLeft;
    // A count of 0 still gets its step, so a tornado launched with 100 ticks returns 1 a hundred
    // times and 0 on the next call.
    return m_ticksLeft >= 0 ? 1 : 0;
}

void CEffectTornado::Start(int mode) {
    if (mode == 0 && m_funnel) {
        m_funnel->Stop();
        m_funnel.Reset();
    }
    // A funnel still held means a later update, and Segment will carry it to the new position.
    if (m_funnel) return;
    auto* world = dynamic_cast<CWorldClient*>(QueryWorld());
    if (!world) return;
    CSoundManager* sounds = GetSoundManager();
    // The sound is started only if none is playing, so a restart in mode 0 replaces the funnel but
    // keeps the loop running.
    if (m_soundId == -1 && sounds)
        m_soundId = sounds->PlaySoundAt(kLoopSound, 0, GetPosition(), kSoundNear, kSoundFar, true, false);
    CParticleManager* particles = world->GetParticleManager();
    CParticle* funnel = particles ? particles->CreateParticle(kFunnelKind) : nullptr;
    if (!funnel) return;
    m_funnel.Assign(funnel);
    funnel->m_localPosition = GetPosition();
    if (funnel->m_scale != 0) funnel->Scale(1.0f / funnel->m_scale);
    // A tornado received late looks as if it had been turning for a while.
    const int64_t elapsed = static_cast<int64_t>(world->GetTickCounter()) - m_startTick;
    // One step fewer than the ticks elapsed: 10 give 9, 100 give 29, and 0 gives -1, for which the
    // loop does not run.
    const int64_t steps = std::min<int64_t>(elapsed, kCatchUp) - 1;
    for (int64_t i = 0; i < steps; ++i) funnel->Segment();
}

void CEffectTornado::WriteUpdate(CDeltaSlot& slot) {
    const CVector& p = GetPosition();
    const CVector& v = GetVelocity();
    const float position[3] = {p.x, p.y, p.z}, velocity[3] = {v.x, v.y, v.z};
    slot.WriteBytes(position, sizeof position);
    slot.WriteBytes(&m_ticksLeft, 4);
    slot.WriteBytes(velocity, sizeof velocity);
}

int CEffectTornado::ReadUpdate(int mode, CMessageStream& /*stream*/) {
    CDeltaSlot& slot = GetDeltaSlot();
    float position[3] = {}, velocity[3] = {};
    slot.ReadBytes(position, sizeof position);
    slot.ReadBytes(&m_ticksLeft, 4);
    slot.ReadBytes(velocity, sizeof velocity);
    RestoreVelocity({velocity[0], velocity[1], velocity[2]});
    return FinishRead(mode, {position[0], position[1], position[2]});
}

// The funnel and the sound are not stored, only what is needed to go on moving. Load must read in
// this same order.
void CEffectTornado::Save(CStream& stream) {
    WriteVector(stream, GetPosition());
    WriteVector(stream, GetVelocity());
    stream.WriteInt32(m_ticksLeft);
    stream.WriteInt32(m_startTick);
}

void CEffectTornado::Load(CStream& stream) {
    SetPosition(ReadVector(stream));
    RestoreVelocity(ReadVector(stream));
    m_ticksLeft = stream.ReadInt32();
    m_startTick = stream.ReadInt32();
}
