#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/BaseObject.h"
#include "core/Math.h"
#include "core/ValueFade.h"
#include "items/ManagerOwner.h"
#include "net/NetHost.h"

class CStream;
class CEffectManager;
class CFigureManager;
class CItemConstructor;
class CItemManager;
class CItemRecord;
class CItem;
class CLightManager;
class CMapObjectManager;
class CMaterialManager;
class CParticleManager;
class CPlayerManager;
class CSpellConstructor;
class CSpellManager;
class CTextureManager;
class CUnit;

// The world both the server world and the client world derive from: it owns the
// shared managers, the pipe hosts, the tick counters, the clock and the wind, and
// is the owner through which objects reach their managers.
class CBaseWorld : public CBaseObject, public CManagerOwner, public IWorldView {
public:
    static constexpr int kUnitClassId = 80;

    CBaseWorld();
    ~CBaseWorld() override;

    int Create() override;
    void Destroy() override;
    int Segment() override { return 1; }

    // Owner interface.
    CBaseWorld* GetWorld() override { return this; }
    IWorldView* GetWorldView() override { return this; }
    virtual CEffectManager* GetEffectManager() { return m_effectManager.get(); }
    virtual CFigureManager* GetFigureManager() { return m_figureManager.get(); }
    CItemConstructor* GetItemConstructor() override { return m_itemConstructor.get(); }
    CSpellConstructor* GetSpellConstructor() override { return m_spellConstructor.get(); }
    CItemManager* GetItemManager() override { return m_itemManager.get(); }
    virtual CMapObjectManager* GetMapObjectManager() { return m_mapObjectManager.get(); }
    virtual CPlayerManager* GetPlayerManager() { return m_playerManager.get(); }
    CBaseManager* GetSpecificManager() override { return m_specificManager.get(); }
    CSpellManager* GetSpellManager() override { return m_spellManager.get(); }
    virtual CBaseObject* GetModelLoader() { return m_modelLoader; }
    using CManagerOwner::CreateItemForRecord;
    // A new item of the same kind, prototype and material with the item's state.
    CItem* CloneItem(const CItem& item) { return CreateItemForRecord(item); }
    virtual const char* GetTexturesPath() { return nullptr; }
    virtual int IsServer() { return 0; }

    virtual float GetGroundHeight(float x, float y) = 0;
    virtual float GetSurfaceHeight(float x, float y) = 0;
    virtual float GetGroundHeightWithBridges(float x, float y) = 0;
    virtual float GetSurfaceHeightWithBridges(float x, float y) = 0;
    virtual void SetTimeOfDay(float hour);
    virtual void SetDayLength(float value);
    virtual CMaterialManager* GetMaterialManager() { return nullptr; }
    virtual CTextureManager* GetTextureManager() { return nullptr; }
    virtual CLightManager* GetLightManager() { return nullptr; }
    virtual CParticleManager* GetParticleManager() { return nullptr; }
    virtual void* GetSpare1() { return nullptr; }
    virtual void* GetSpare2() { return nullptr; }
    virtual void* GetSpare3() { return nullptr; }
    virtual CBaseObject* GetObject(int32_t key);
    virtual void MoveInGrid(CBaseObject* /*object*/, const CVector& /*position*/) {}

    CUnit* GetUnit(int32_t key);
    // The current hour and the day length (0 while the clock stands).
    void GetClock(float& hour, float& dayLength) const;
    int IsNight() const;
    float GetNightFactor() const;
    // The current hour in [0, 24), or in (-24, 0) after a negative offset.
    double GetHour() const override;
    uint32_t GetWorldFlags() const override { return GetFlags(); }
    float GetFrameNumber() const override { return static_cast<float>(m_tickCounter); }
    virtual void SetWind(const CVector& direction, float force);
    const CVector& GetWindDirection() const { return m_windDirection; }
    float GetWindForce() const { return m_windForce; }
    std::string GetMapsFolder() const;
    void ReleaseLinkHost();
    void CreateLinkHost();
    CLocalNetHost* GetLocalHost() const { return m_localHost.Get(); }
    CLinkNetHost* GetLinkHost() const { return m_linkHost.Get(); }

    int32_t GetTickCounter() const { return m_tickCounter; }
    void SetTickCounter(int32_t ticks) { m_tickCounter = ticks; }
    int32_t GetServerTickCount() const { return m_serverTickCount; }
    void SetServerTickCount(int32_t ticks) { m_serverTickCount = ticks; }
    bool IsPaused() const { return m_paused; }
    float GetHoursPerTick() const { return m_hoursPerTick; }
    // The zone's keyed value fades (terrain layer values on the client).
    CValueFader& GetValueFader() { return m_valueFader; }

    // The managers and constructors this world made, in the order it made them
    // (for the statistics panel's manager counters).
    const std::vector<CBaseObject*>& GetOwnedManagers() const { return m_ownedManagers; }

protected:
    // Makes a manager, takes a reference on it and attaches it to this world.
    template <class T> void AttachManager(std::unique_ptr<T>& slot);
    // Drops the reference taken by AttachManager and deletes the manager.
    template <class T> void DeleteManager(std::unique_ptr<T>& slot);
    void InstallSpecificManager(std::unique_ptr<CBaseManager> manager);
    void SetModelLoader(CBaseObject* loader);
    void ResetModelLoader();

    bool m_paused = false;

private:
    CValueFader m_valueFader;
    float m_hourOffset = 0;
    float m_hoursPerTick = 0;
    CVector m_windDirection{1, 0, 0};
    float m_windForce = 0;
    CBaseObject* m_modelLoader = nullptr;
    std::unique_ptr<CPlayerManager> m_playerManager;
    std::unique_ptr<CFigureManager> m_figureManager;
    std::unique_ptr<CMapObjectManager> m_mapObjectManager;
    std::unique_ptr<CBaseManager> m_specificManager;
    std::unique_ptr<CEffectManager> m_effectManager;
    std::unique_ptr<CSpellManager> m_spellManager;
    std::unique_ptr<CSpellConstructor> m_spellConstructor;
    std::unique_ptr<CItemManager> m_itemManager;
    std::unique_ptr<CItemConstructor> m_itemConstructor;
    COwningPtr<CLocalNetHost> m_localHost;
    COwningPtr<CLinkNetHost> m_linkHost;
    int32_t m_tickCounter = 0;
    int32_t m_serverTickCount = 0;
    std::vector<CBaseObject*> m_ownedManagers;
};

// Writes each object as the byte 1, its key, creation key and saved word, then its
// own state; the byte 0 ends the list.
void WriteObjectList(const std::vector<CBaseObject*>& objects, CStream& stream);

// Whether a key is an id derived from a name (1000000000..1999999999).
inline bool IsNameObjectKey(int32_t key) {
    return key >= 1000000000 && key <= 1999999999;
}

template <class T> void CBaseWorld::AttachManager(std::unique_ptr<T>& slot) {
    DeleteManager(slot);
    slot = std::make_unique<T>();
    slot->AddRef();
    slot->CreateForWorld(this);
    m_ownedManagers.push_back(slot.get());
}

template <class T> void CBaseWorld::DeleteManager(std::unique_ptr<T>& slot) {
    if (!slot) return;
    std::erase(m_ownedManagers, slot.get());
    slot->Release();
    slot.reset();
}
