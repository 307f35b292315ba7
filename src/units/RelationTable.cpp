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
