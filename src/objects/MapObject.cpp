#include "objects/MapObject.h"

#include <cmath>

#include "figures/Figure.h"
#include "items/Item.h"
#include "world/BaseWorld.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

CObject3D::~CObject3D() {
    CObject3D::Destroy();
}

void CObject3D::Destroy() {
    m_partBounds.clear();
    for (CFigure* figure : m_figures) figure->Release();
    m_figures.clear();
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
    m_selectedWeapon = 0;
    m_requestedGait = 0;
    m_aiMode = 0;
    m_quickItems.clear();
    m_serverPart = {};
    int result = CMapObject::Create();
    m_replication.SetSlotCount(kUnitStateBlocks);
    return result;
}

CItem* CUnit::GetQuickItem(uint32_t slot) const {
    if (slot >= m_quickItems.size()) return nullptr;
    return static_cast<CItem*>(m_quickItems[slot].Get());
}

void CUnit::SetQuickItem(uint32_t slot, CItem* item) {
    if (slot >= m_quickItems.size()) m_quickItems.resize(slot + 1);
    m_quickItems[slot].Assign(item);
}

int CMapObject::Create() {
    m_replication.SetSlotCount(kStateBlocks);
    m_changeTick = 0;
    return CObject3D::Create();
}

void CMapObject::PackFullState() {
    m_replication.BeginPack(false);
    EncodeState();
    m_replication.BuildUpdate();
    SetFlags(GetFlags() & ~kFlagChanged);
}

void CMapObject::PackChangedState() {
    m_replication.BeginPack(true);
    EncodeState();
    m_replication.BuildUpdate();
    SetFlags(GetFlags() & ~kFlagChanged);
}

bool CMapObject::ReadUpdate(CMessageStream& stream, bool useB) {
    m_replication.BeginRead(useB, stream);
    DecodeState();
    m_replication.BuildUpdate();
    return stream.IsOk();
}

void CMapObject::MarkChanged(int32_t block) {
    m_replication.MarkChanged(block);
    SetFlags(GetFlags() | kFlagChanged);
    m_changeTick = GetWorldServer().GetServerTickCount();
}

// Only the position travels until the object blocks are filled in.
void CMapObject::EncodeState() {
    if (CDeltaSlot* slot = m_replication.SelectSlot(kPositionBlock)) {
        slot->WritePosition(GetPosition());
        slot->EndUpdate();
    }
}

void CMapObject::DecodeState() {
    if (CDeltaSlot* slot = m_replication.SelectSlot(kPositionBlock)) {
        CVector position = slot->ReadPosition();
        slot->EndUpdate();
        SetPosition(position);
    }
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
