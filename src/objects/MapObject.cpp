#include "objects/MapObject.h"

int CUnit::Create() {
    m_party = nullptr;
    m_side = 0;
    m_enemySides = 0;
    m_enemyFilter = 0xFFFFFFFFu;
    m_modelName.clear();
    m_fadeLevel = 1;
    return CMapObject::Create();
}

CBaseObject* CMapObjectManager::CreateInstant(int32_t creationKey) {
    switch (creationKey) {
    case kHuman:
    case kMonster:
    case kAnimal:
        return new CUnit;
    case kTree:
        return new CTree;
    case kBuilding:
        return new CBuilding;
    case kLever:
        return new CLeverObject;
    default:
        return nullptr;
    }
}
