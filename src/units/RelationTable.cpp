/*
 * Keeps two 32-bit masks for each side, one of allies and one of enemies, and answers from them
 * how one side views another. SetRelation edits the first side's row alone, so a relation can be
 * one-sided, and may pass the change on to units already on the map. ProvokeSide leaves the table
 * as it is and marks units only.
 */
#include "units/RelationTable.h"

#include "core/BaseObject.h"
#include "core/Stream.h"
#include "net/Player.h"
#include "objects/MapObject.h"

void CRelationTable::Reset() {
    for (int side = 0; side < kSides; ++side) {
        m_allied[static_cast<size_t>(side)] = 1u << side;
        m_hostile[static_cast<size_t>(side)] = 0;
    }
}

uint32_t CRelationTable::GetAlliedMask(int side) const {
    return IsSide(side) ? m_allied[static_cast<size_t>(side)] : 0;
}

uint32_t CRelationTable::GetHostileMask(int side) const {
    return IsSide(side) ? m_hostile[static_cast<size_t>(side)] : 0xFFFFFFFFu;
}

void CRelationTable::SetRelation(int a, int b, int relation, bool refresh) {
    // A first side outside the table would index past it.
    if (!IsSide(a)) return;
    // The cast to unsigned keeps the shift in range for a negative side too: -1 becomes
    // 4294967295, which modulo 32 is 31.
    const uint32_t bit = 1u << (static_cast<unsigned>(b) % kSides);
    uint32_t& allied = m_allied[static_cast<size_t>(a)];
    uint32_t& hostile = m_hostile[static_cast<size_t>(a)];
    switch (relation) {
    case kAlly:
        hostile &= ~bit;
        allied |= bit;
        break;
    case kNeutral:
        hostile &= ~bit;
        allied &= ~bit;
        break;
    case kEnemy:
        hostile |= bit;
        allied &= ~bit;
        break;
    default:
        break;
    }
    if (!refresh || !m_units) return;
    CInstantIterator it;
    for (CBaseObject* object = it.First(m_units); object; object = it.Next()) {
        auto* unit = AsUnit(object);
        if (!unit || unit->GetSide() != a) continue;
        const uint32_t mask = unit->GetEnemySides();
        // Ally and neutral both clear the bit, because a unit's mask records nothing but enemies.
        unit->SetEnemySides(relation == kEnemy ? mask | bit : mask & ~bit);
    }
}

int CRelationTable::GetRelation(int a, int b) const {
    if (!IsSide(a)) return kNeutral;
    const uint32_t bit = 1u << (static_cast<unsigned>(b) % kSides);
    // The allied mask is asked first, so it wins if loaded masks hold both bits; SetRelation
    // itself never leaves both set.
    if (m_allied[static_cast<size_t>(a)] & bit) return kAlly;
    if (m_hostile[static_cast<size_t>(a)] & bit) return kEnemy;
    return kNeutral;
}

void CRelationTable::ProvokeSide(const CUnit* attacker, CUnit* victim) const {
    if (!attacker || !victim) return;
    const uint32_t bit = 1u << (attacker->GetSide() & 31);
    if (GetAlliedMask(victim->GetSide()) & bit) return;
    victim->AddEnemySides(bit);
    if (CPlayer* owner = victim->GetOwnerPlayer()) {
        for (const CObjectRef& member : owner->GetUnits().Snapshot()) {
            // The exact class id is what makes the static_cast below valid.
            if (member.Get() && member.Get()->GetClassId() == CUnit::kClassId)
                static_cast<CUnit*>(member.Get())->AddEnemySides(bit);
        }
    }
}

void CRelationTable::Save(CStream& stream) const {
    for (uint32_t mask : m_allied) stream.WriteUInt32(mask);
    for (uint32_t mask : m_hostile) stream.WriteUInt32(mask);
}

bool CRelationTable::Load(CStream& stream) {
    std::array<uint32_t, kSides> allied{}, hostile{};
    for (uint32_t& mask : allied) mask = stream.ReadUInt32();
    for (uint32_t& mask : hostile) mask = stream.ReadUInt32();
    if (!stream.IsOk()) return false;
    m_allied = allied;
    m_hostile = hostile;
    return true;
}
