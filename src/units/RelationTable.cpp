#include "units/RelationTable.h"

void CRelationTable::Reset() {
    for (int side = 0; side < kSides; ++side) {
        m_allied[static_cast<size_t>(side)] = 1u << side;
        m_hostile[static_cast<size_t>(side)] = 0;
    }
}

uint32_t CRelationTable::GetAlliedMask(int side) const {
    return side >= 0 && side < kSides ? m_allied[static_cast<size_t>(side)] : 0;
}

uint32_t CRelationTable::GetHostileMask(int side) const {
    return side >= 0 && side < kSides ? m_hostile[static_cast<size_t>(side)] : 0xFFFFFFFFu;
}

void CRelationTable::SetRelation(int a, int b, int relation, bool /*refresh*/) {
    if (a < 0 || a >= kSides || b < 0 || b >= kSides) return;
    const uint32_t bit = 1u << b;
    uint32_t& allied = m_allied[static_cast<size_t>(a)];
    uint32_t& hostile = m_hostile[static_cast<size_t>(a)];
    allied = relation == 0 ? allied | bit : allied & ~bit;
    hostile = relation == 2 ? hostile | bit : hostile & ~bit;
}

int CRelationTable::GetRelation(int a, int b) const {
    if (a < 0 || a >= kSides || b < 0 || b >= kSides) return 1;
    const uint32_t bit = 1u << b;
    if (m_allied[static_cast<size_t>(a)] & bit) return 0;
    if (m_hostile[static_cast<size_t>(a)] & bit) return 2;
    return 1;
}
