/*
 * Shared replication core of the effects, plus the save records of particle sources and walls.
 * Create makes the reset state the delta baseline, so it must run before the first Encode or
 * Decode. Setters flag a change through MarkChanged; Encode writes the state through the virtual
 * WriteUpdate and clears the flag. On the receiving side Decode runs ReadUpdate, which can end in
 * FinishRead to place and start the effect.
 */
#include "effects/Effect.h"

#include "core/Stream.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

// Stream versions from which the records carry their later fields.
constexpr int32_t kAreaValuesVersion = 88;

} // namespace

int CEffect::Create() {
    Reset();
    m_deltaSlot.BeginUpdate(false);
    WriteUpdate(m_deltaSlot);
    m_deltaSlot.EndUpdate();
    return 1;
}

void CEffect::Reset() {
    SetPosition({});
    m_velocity = {};
    m_moving = 0;
    m_creationTick = 0;
    m_changeStamp = -1;
    m_deltaSlot.Clear();
}

CVector CEffect::GetSendPosition(const CObjectGroup& /*visible*/) {
    return m_worldPosition;
}

void CEffect::MarkChanged() {
    SetFlags(GetFlags() | kFlagChanged);
    // Without a manager, or in a world that is not a server world, the cast yields null and the
    // tick count comes from GetWorldServer().
    auto* world = dynamic_cast<CWorldServer*>(GetManager() ? QueryWorld() : nullptr);
    m_changeStamp = (world ? *world : GetWorldServer()).GetServerTickCount();
}

void CEffect::Encode() {
    m_deltaSlot.BeginUpdate(true);
    WriteUpdate(m_deltaSlot);
    m_deltaSlot.EndUpdate();
    SetFlags(GetFlags() & ~kFlagChanged);
}

int CEffect::Decode(int mode, CMessageStream& stream) {
    m_deltaSlot.BeginRead(mode != 0, stream);
    const int result = ReadUpdate(mode, stream);
    // A failed read may have stopped before its end; the reader is closed all the same.
    if (CDeltaSlot::IsReading()) m_deltaSlot.EndUpdate();
    return result;
}

bool CEffect::ReadExactly() {
    // Fails both ways: a short update clears the reader's ok state, and an overlong one leaves the
    // position before the size, say 36 of 40.
    return CDeltaSlot::IsReaderOk() && CDeltaSlot::GetReaderPosition() == CDeltaSlot::GetReaderSize();
}

int CEffect::FinishRead(int mode, const CVector& position) {
    if (!ReadExactly()) return 0;
    SetPosition(position);
    Start(mode);
    return 1;
}

void CEffectParticle::Save(CStream& stream) {
    WriteVector(stream, GetPosition());
    stream.WriteInt32(m_kind);
    stream.WriteFloat(m_scale);
    stream.WriteInt32(m_carrierKey);
    WriteVector(stream, GetVelocity());
    stream.WriteInt32(GetCreationTick());
    WriteVector(stream, m_target);
    // Load must test the same versions in the same order: a version 70 record holds the launcher
    // but no area values.
    if (stream.GetVersion() >= kLauncherVersion) stream.WriteInt32(m_launcherKey);
    if (stream.GetVersion() >= kAreaValuesVersion) {
        stream.WriteFloat(m_paramA);
        stream.WriteFloat(m_paramB);
    }
}

void CEffectParticle::Load(CStream& stream) {
    SetPosition(ReadVector(stream));
    m_kind = stream.ReadInt32();
    m_scale = stream.ReadFloat();
    m_carrierKey = stream.ReadInt32();
    const CVector velocity = ReadVector(stream);
    SetCreationTick(stream.ReadInt32());
    m_target = ReadVector(stream);
    if (stream.GetVersion() >= kLauncherVersion) m_launcherKey = stream.ReadInt32();
    if (stream.GetVersion() >= kAreaValuesVersion) {
        m_paramA = stream.ReadFloat();
        m_paramB = stream.ReadFloat();
    }
    // Restored rather than set, so loading does not mark the source changed.
    RestoreVelocity(velocity);
}

void CEffectWall::Save(CStream& stream) {
    CEffectParticle::Save(stream);
    WriteVector(stream, m_wallVector);
}

void CEffectWall::Load(CStream& stream) {
    CEffectParticle::Load(stream);
    m_wallVector = ReadVector(stream);
}
