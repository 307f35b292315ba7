#include "objects/MapObject.h"

#include <cmath>

#include "figures/Figure.h"
#include "world/BaseWorld.h"

CObject3D::~CObject3D() {
    CObject3D::Destroy();
}

void CObject3D::Destroy() {
    m_partBounds.clear();
    for (CFigure* figure : m_figures) figure->Release();
    m_figures.clear();
    m_modelInstance.Release();
}

void CObject3D::AddFigure(CFigure* figure) {
    figure->AddRef();
    m_figures.push_back(figure);
}

CFigure* CObject3D::FindPartByPrefix(std::string_view prefix) const {
    for (CFigure* figure : m_figures)
        if (figure->GetPartName().starts_with(prefix)) return figure;
    return nullptr;
}

int CUnit::Create() {
    m_party = nullptr;
    m_side = 0;
    m_enemySides = 0;
    m_enemyFilter = 0xFFFFFFFFu;
    SetModelName({});
    m_fadeLevel = 1;
    m_aiClass = 0;
    m_deathFlag = 0;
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

bool CMapObjectServer::IsDead() const {
    // The hit points as the 16-bit signed number the rules keep them in.
    const long rounded = std::isfinite(m_hitPoints) ? std::lrint(m_hitPoints) : 0;
    return static_cast<int16_t>(static_cast<uint16_t>(rounded)) < 1;
}

float CUnit::GetGroundHeight(float x, float y) const {
    CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
    return world ? world->GetGroundHeight(x, y) : 0.0f;
}
