#include "effects/Effect.h"

#include "core/Stream.h"

namespace {

// Stream versions from which the records carry their later fields.
constexpr int32_t kLauncherVersion = 67;
constexpr int32_t kAreaValuesVersion = 88;
constexpr int32_t kStyleVersion = 100;

} // namespace

void CEffectLightning::SetEndpoints(const CVector& start, const CVector& end, float thickness, int32_t tick) {
    m_start = start;
    m_end = end;
    m_thickness = thickness;
    SetPosition({(start.x + end.x) * 0.5f, (start.y + end.y) * 0.5f, (start.z + end.z) * 0.5f});
    MarkChanged(tick);
}

void CEffect::PackState() {
    m_replication.MarkChanged(0);
    m_replication.BeginPack(true);
    EncodeState();
    m_replication.BuildUpdate();
    SetFlags(GetFlags() & ~kFlagChanged);
}

bool CEffect::UnpackState(bool useB, CMessageStream& stream) {
    m_replication.BeginRead(useB, stream);
    DecodeState();
    m_replication.BuildUpdate();
    return stream.IsOk();
}

void CEffect::DecodeState() {
    if (CDeltaSlot* slot = m_replication.SelectSlot(0)) {
        SetPosition(slot->ReadPosition());
        slot->EndUpdate();
    }
}

void CEffect::EncodeState() {
    if (CDeltaSlot* slot = m_replication.SelectSlot(0)) {
        slot->WritePosition(m_worldPosition);
        slot->EndUpdate();
    }
}

void CEffectParticle::Save(CStream& stream) {
    WriteVector(stream, GetPosition());
    stream.WriteInt32(m_kind);
    stream.WriteFloat(m_scale);
    stream.WriteInt32(m_carrierKey);
    WriteVector(stream, GetVelocity());
    stream.WriteInt32(GetCreationTick());
    WriteVector(stream, m_destination);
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
    m_destination = ReadVector(stream);
    if (stream.GetVersion() >= kLauncherVersion) m_launcherKey = stream.ReadInt32();
    if (stream.GetVersion() >= kAreaValuesVersion) {
        m_paramA = stream.ReadFloat();
        m_paramB = stream.ReadFloat();
    }
    RestoreVelocity(velocity);
}

void CEffectWall::Save(CStream& stream) {
    CEffectParticle::Save(stream);
    WriteVector(stream, m_extent);
}

void CEffectWall::Load(CStream& stream) {
    CEffectParticle::Load(stream);
    m_extent = ReadVector(stream);
}

void CEffectLightning::Save(CStream& stream) {
    WriteVector(stream, GetPosition());
    WriteVector(stream, m_start);
    WriteVector(stream, m_end);
    stream.WriteFloat(m_thickness);
    stream.WriteInt32(m_endObjectKey);
    stream.WriteInt32(m_startUnitKey);
    if (stream.GetVersion() >= kStyleVersion) stream.WriteUInt8(static_cast<uint8_t>(m_style));
}

void CEffectLightning::Load(CStream& stream) {
    SetPosition(ReadVector(stream));
    m_start = ReadVector(stream);
    m_end = ReadVector(stream);
    m_thickness = stream.ReadFloat();
    m_endObjectKey = stream.ReadInt32();
    m_startUnitKey = stream.ReadInt32();
    if (stream.GetVersion() >= kStyleVersion) m_style = stream.ReadUInt8();
}
