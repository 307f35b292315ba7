#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/UnitLogic.h"
#include "core/BaseObject.h"
#include "core/Math.h"
#include "core/RefCounting.h"
#include "net/DeltaCoder.h"
#include "units/UnitServer.h"

class CFigure;
class CItem;
class CMessageStream;

// Bounds of one body part of a 3D object; box corners are relative to the centre.
struct CPartBox {
    static constexpr uint32_t kWalkableDeck = 0x400;

    uint32_t flags = 0;
    CVector offset;
    float radius = 0;
    CVector boxMin;
    CVector boxMax;
    CVector centre;
};
// The part box of the figure manager's bounds-only reading; the world code still
// forward-declares the older name, so the struct keeps it until that code moves over.

// A positioned object drawn from figure parts.
class CObject3D : public CPositionedObject {
public:
    int Create() override { return 1; }
    ~CObject3D() override;
    void Destroy() override;

    // The object's place in its world; both transforms follow it at the top level.
    const CVector& GetPosition() const { return m_worldPosition; }
    void SetPosition(const CVector& position) {
        m_localPosition = position;
        m_worldPosition = position;
    }
    void SetOrientation(const CQuaternion& orientation) {
        m_localOrientation = orientation;
        m_worldOrientation = orientation;
    }

    std::vector<CPartBox>& GetPartBounds() { return m_partBounds; }
    const std::vector<CPartBox>& GetPartBounds() const { return m_partBounds; }

    const std::string& GetModelName() const { return m_modelName; }
    void SetModelName(std::string name) { m_modelName = std::move(name); }
    // 1 here; units scale by their animation database's sizes.
    virtual float GetSizeFactor(float /*t*/) const { return 1.0f; }
    // Holds a reference to the figure.
    void AddFigure(CFigure* figure);
    const std::vector<CFigure*>& GetFigures() const { return m_figures; }
    // The first body-part figure whose name begins with the prefix, or null.
    CFigure* FindPartByPrefix(std::string_view prefix) const;

    float m_morph[3] = {0, 0, 0};
    CVector m_rootOffset;
    // The bounding box: its centre's offset from the position and its half extents,
    // in world units (the camera keeps its eye above it).
    CVector m_boxCentre;
    CVector m_boxHalfExtents;

private:
    std::vector<CPartBox> m_partBounds;
    std::string m_modelName;
    std::vector<CFigure*> m_figures;
};

// The server's map-object part: hit points and mana.
class CMapObjectServer {
public:
    static constexpr int kClassId = 57;

    // Dead when the hit points, rounded to a 16-bit signed number, are below 1.
    bool IsDead() const;

    float m_hitPoints = 0;
    float m_maxHitPoints = 0;
    float m_mana = 0;
    float m_maxMana = 0;
};

// Base of everything placed on a map.
class CMapObject : public CObject3D {
public:
    static constexpr uint32_t kFlagRemoved = 0x1;
    static constexpr uint32_t kFlagChanged = 0x2;
    static constexpr uint32_t kFlagHidden = 0x8;
    static constexpr uint32_t kFlagSelected = 0x10;
    static constexpr uint32_t kFlagDrawn = 0x20;
    static constexpr uint32_t kFlagDynamic = 0x20000;
    static constexpr uint32_t kFlagLooted = 0x100000;
    static constexpr uint32_t kFlagBlocked = 0x800000;

    // Replicated state blocks of a plain map object.
    static constexpr int32_t kStateBlocks = 4;
    static constexpr int32_t kPositionBlock = 2;

    int Create() override;
    const char* GetClassName() const override { return "CMapObject"; }
    int GetClassId() const override { return 0; }
    int Segment() override { return 1; }

    // Codes every block with the baseline renewed: the creation state.
    void PackFullState();
    // Codes the blocks marked changed since the last pack.
    void PackChangedState();
    // Decodes an update against the creation state (useB false) or the last
    // update; false when the stream ran short.
    bool ReadUpdate(CMessageStream& stream, bool useB);
    // Marks a state block changed for the next pack; stamps the change tick.
    void MarkChanged(int32_t block);
    CReplicationState& GetReplication() { return m_replication; }
    int32_t GetChangeTick() const { return m_changeTick; }

    virtual bool IsDynamic() const { return (GetFlags() & kFlagDynamic) != 0; }
    // Whether the client world ticks the object every client tick.
    virtual bool NeedsSegment() const { return (GetFlags() & kFlagDynamic) != 0; }
    virtual int32_t GetPickGroup() const { return 0; }
    // Where the object stands at a tick; moving and dead units override it.
    virtual CVector GetPositionAtTick(int32_t /*tick*/) const { return GetPosition(); }

    // The map-object part, null until the server gives the object one.
    CMapObjectServer* GetMapObjectPart() const { return m_part.get(); }
    CMapObjectServer& CreateMapObjectPart() {
        m_part = std::make_unique<CMapObjectServer>();
        return *m_part;
    }

private:
protected:
    // Writes and reads the state blocks through the replication state's slots.
    virtual void EncodeState();
    virtual void DecodeState();

    CReplicationState m_replication;

private:
    std::unique_ptr<CMapObjectServer> m_part;
    int32_t m_changeTick = 0;
};

class CTree : public CMapObject {
public:
    const char* GetClassName() const override { return "CTree"; }
    int GetClassId() const override { return 82; }
};

class CBuilding : public CMapObject {
public:
    const char* GetClassName() const override { return "CBuilding"; }
    int GetClassId() const override { return 84; }
};

class CLeverObject : public CMapObject {
public:
    const char* GetClassName() const override { return "CLeverObject"; }
    int GetClassId() const override { return 93; }
    bool IsDynamic() const override { return true; }

    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }

private:
    int32_t m_state = 0;
};

class CUnit : public CMapObject {
public:
    static constexpr int kClassId = 80;

    int Create() override;
    const char* GetClassName() const override { return "CUnit"; }
    int GetClassId() const override { return kClassId; }
    bool IsDynamic() const override { return true; }
    bool NeedsSegment() const override { return true; }

    bool HasParty() const { return m_party != nullptr; }
    void* GetParty() const { return m_party; }
    void SetParty(void* party) { m_party = party; }
    uint8_t GetSide() const { return m_side; }
    void SetSide(uint8_t side) { m_side = side; }
    // A side is an enemy when both masks hold its bit.
    uint32_t GetEnemySides() const { return m_enemySides; }
    void SetEnemySides(uint32_t mask) { m_enemySides = mask; }
    uint32_t GetEnemyFilter() const { return m_enemyFilter; }
    void SetEnemyFilter(uint32_t mask) { m_enemyFilter = mask; }
    // Starts the fade-in again: the level rises from 0 by 1/15 a client tick.
    void RestartFadeIn() { m_fadeLevel = 0; }
    float GetFadeLevel() const { return m_fadeLevel; }
    int32_t GetAIClass() const { return m_aiClass; }
    void SetAIClass(int32_t aiClass) { m_aiClass = aiClass; }
    bool IsDeathFlagSet() const { return m_deathFlag != 0; }
    void SetDeathFlag(bool dead) { m_deathFlag = dead ? 1 : 0; }
    // The unit's AI controller on the server.
    CUnitLogic& GetLogic() { return m_logic; }
    const CUnitLogic& GetLogic() const { return m_logic; }
    // The unit's server part: sight, busy state, perceived lists.
    CUnitServer& GetServerPart() { return m_serverPart; }
    const CUnitServer& GetServerPart() const { return m_serverPart; }
    float GetGroundHeight(float x, float y) const;

    static constexpr int32_t kUnitStateBlocks = 14;
    uint8_t GetSelectedWeapon() const { return m_selectedWeapon; }
    void SetSelectedWeapon(uint8_t index) { m_selectedWeapon = index; }
    uint8_t GetRequestedGait() const { return m_requestedGait; }
    void SetRequestedGait(uint8_t gait) { m_requestedGait = gait; }
    uint8_t GetAIMode() const { return m_aiMode; }
    void SetAIMode(uint8_t mode) { m_aiMode = mode; }
    // The item in a quick slot, or null.
    CItem* GetQuickItem(uint32_t slot) const;
    void SetQuickItem(uint32_t slot, CItem* item);

private:
    uint8_t m_selectedWeapon = 0;
    uint8_t m_requestedGait = 0;
    uint8_t m_aiMode = 0;
    std::vector<CObjectRef> m_quickItems;
    int32_t m_aiClass = 0;
    uint8_t m_deathFlag = 0;
    CUnitLogic m_logic;
    CUnitServer m_serverPart;
    void* m_party = nullptr;
    uint8_t m_side = 0;
    uint32_t m_enemySides = 0;
    uint32_t m_enemyFilter = 0xFFFFFFFFu;
    float m_fadeLevel = 1;
};

// Creates the map-object kinds by their map-file creation keys.
class CMapObjectManager : public CBaseManager {
public:
    static constexpr int32_t kHuman = 50;
    static constexpr int32_t kMonster = 51;
    static constexpr int32_t kAnimal = 52;
    static constexpr int32_t kTree = 53;
    static constexpr int32_t kBuilding = 54;
    static constexpr int32_t kLever = 60;

    const char* GetClassName() const override { return "CMapObjectManager"; }
    int GetClassId() const override { return 0; }
    CBaseObject* CreateInstant(int32_t creationKey) override;
};
