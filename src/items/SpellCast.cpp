#include "items/SpellCast.h"

#include "core/Stream.h"
#include "world/BaseWorld.h"

namespace {

int32_t KeyOf(const CBaseObject* object) {
    return object ? object->GetKey() : -1;
}

} // namespace

CSpellCast* CSpellCast::New() {
    auto* cast = new CSpellCast;
    cast->Orphan();
    return cast;
}

void CSpellCast::Initialise(CBaseWorld* world, CBaseObject* spell, CBaseObject* caster, const CVector& start,
                            CBaseObject* target, const CVector& aim, int32_t extra) {
    m_world = world;
    m_spellKey = KeyOf(spell);
    m_caster.Assign(caster);
    m_target.Assign(target);
    m_start = start;
    m_aim = aim;
    m_extra = extra;
    m_ticksLeft = kFlightTicks;
}

bool CSpellCast::Step() {
    return --m_ticksLeft > 0;
}

bool CSpellCast::RefersTo(const CBaseObject* object) const {
    return object && (m_caster.Get() == object || m_target.Get() == object);
}

void CSpellCast::Save(CStream& stream) {
    stream.WriteInt32(m_spellKey);
    stream.WriteInt32(KeyOf(m_caster.Get()));
    stream.WriteInt32(KeyOf(m_target.Get()));
    WriteVector(stream, m_start);
    WriteVector(stream, m_aim);
    stream.WriteInt32(m_extra);
    stream.WriteInt32(m_ticksLeft);
}

bool CSpellCast::LoadCast(CStream& stream, CBaseWorld* world) {
    m_world = world;
    m_spellKey = stream.ReadInt32();
    const int32_t casterKey = stream.ReadInt32();
    const int32_t targetKey = stream.ReadInt32();
    m_start = ReadVector(stream);
    m_aim = ReadVector(stream);
    m_extra = stream.ReadInt32();
    m_ticksLeft = stream.ReadInt32();
    if (!stream.IsOk()) return false;
    m_caster.Assign(world && casterKey != -1 ? world->GetObject(casterKey) : nullptr);
    m_target.Assign(world && targetKey != -1 ? world->GetObject(targetKey) : nullptr);
    return true;
}
