/*
 * Keeps a lightning bolt stretched between two points, either of which can be tied to an object by
 * key, with -1 for a fixed point. ReadUpdate takes over the sent ends and calls Start, which makes
 * the bolt in a client world. Segment then looks the tied ends up again and moves the bolt.
 * RefreshEnds is the shared step that turns keys into points.
 */
#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/Lightning.h"
#include "objects/Unit.h"
#include "world/WorldClient.h"

namespace {

// The stream version from which the record carries the demon flag.
constexpr int32_t kDemonVersion = 100;

} // namespace

CLightning* CEffectLightning::GetBolt() const {
    return m_bolt.Get();
}

void CEffectLightning::Reset() {
    m_start = m_end = CVector{};
    m_thickness = 1.0f;
    m_startUnitKey = m_endObjectKey = -1;
    m_demon = 0;
    m_bolt.Reset();
    CEffect::Reset();
}

void CEffectLightning::SetEndpoints(const CVector& start, const CVector& end, float thickness) {
    m_start = start;
    m_end = end;
    m_thickness = thickness;
    // The effect itself stands halfway along the bolt: ends at (0, 0, 0) and (10, 0, 4) put it at
    // (5, 0, 2).
    SetPosition({(start.x + end.x) * 0.5f, (start.y + end.y) * 0.5f, (start.z + end.z) * 0.5f});
    MarkChanged();
}

// An end whose object is not found keeps its last value, so the bolt stays where it was. A tied
// end lies 1 above its object's position.
void CEffectLightning::RefreshEnds() {
    CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
    if (!world) return;
    if (m_endObjectKey != -1)
        if (auto* object = dynamic_cast<CPositionedObject*>(world->GetObject(m_endObjectKey)))
            m_end = object->m_worldPosition + CVector{0, 0, 1};
    // The server keeps the given start: its units have no hands to start from.
    if (m_startUnitKey != -1 && !world->IsServer())
        if (CUnit* unit = world->GetUnit(m_startUnitKey)) m_start = unit->GetLaunchPoint();
}

int CEffectLightning::Segment() {
    CLightning* bolt = m_bolt.Get();
    if (!bolt || (m_startUnitKey == -1 && m_endObjectKey == -1)) return 1;
    RefreshEnds();
    bolt->Move(m_start, m_end);
    return 1;
}

void CEffectLightning::Start(int mode) {
    // A bolt between fixed points keeps the shape and place it was made with.
    if (mode != 0) return;
    auto* world = dynamic_cast<CWorldClient*>(GetManager() ? QueryWorld() : nullptr);
    CLightningManager* bolts = world ? world->GetLightningManager() : nullptr;
    auto* bolt = bolts ? dynamic_cast<CLightning*>(bolts->NewInstant(0, -1)) : nullptr;
    m_bolt.Assign(bolt);
    if (!bolt) return;
    // The tied ends are looked up before Init, so the bolt is made at their present places.
    RefreshEnds();
    bolt->Init(m_start, m_end, m_thickness, m_demon != 0);
}

void CEffectLightning::WriteUpdate(CDeltaSlot& slot) {
    slot.WritePosition(GetPosition());
    slot.WritePosition(m_start);
    slot.WritePosition(m_end);
    slot.WriteHalfFloat(m_thickness);
    slot.WriteBytes(&m_demon, 1);
    slot.WriteBytes(&m_endObjectKey, 4);
    slot.WriteBytes(&m_startUnitKey, 4);
}

// The reads must follow the order and widths of WriteUpdate. A failed read returns before the
// effect is moved or a bolt made.
int CEffectLightning::ReadUpdate(int mode, CMessageStream& /*stream*/) {
    CDeltaSlot& slot = GetDeltaSlot();
    const CVector position = slot.ReadPosition();
    m_start = slot.ReadPosition();
    m_end = slot.ReadPosition();
    m_thickness = slot.ReadHalfFloat();
    slot.ReadBytes(&m_demon, 1);
    slot.ReadBytes(&m_endObjectKey, 4);
    slot.ReadBytes(&m_startUnitKey, 4);
    if (!ReadExactly()) return 0;
    RefreshEnds();
    SetPosition(position);
    Start(mode);
    return 1;
}

void CEffectLightning::Save(CStream& stream) {
    WriteVector(stream, GetPosition());
    WriteVector(stream, m_start);
    WriteVector(stream, m_end);
    stream.WriteFloat(m_thickness);
    stream.WriteInt32(m_endObjectKey);
    stream.WriteInt32(m_startUnitKey);
    if (stream.GetVersion() >= kDemonVersion) stream.WriteUInt8(m_demon);
}

void CEffectLightning::Load(CStream& stream) {
    SetPosition(ReadVector(stream));
    m_start = ReadVector(stream);
    m_end = ReadVector(stream);
    m_thickness = stream.ReadFloat();
    m_endObjectKey = stream.ReadInt32();
    m_startUnitKey = stream.ReadInt32();
    // An older stream has no such byte, and the flag keeps the value it had before the load.
    if (stream.GetVersion() >= kDemonVersion) m_demon = stream.ReadUInt8();
}
