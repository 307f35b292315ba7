#include "effects/Effect.h"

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
