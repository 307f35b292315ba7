#pragma once

#include "core/BaseObject.h"
#include "core/Math.h"

class CBaseWorld;

// Manager of the replicated effect objects; an effect's creation key is its class id.
class CEffectManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CEffectManager"; }
    int GetClassId() const override { return 50; }
    CBaseObject* CreateInstant(int32_t creationKey) override;
};

// Client-only particles.
class CParticleManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CParticleManager"; }
    int GetClassId() const override { return 44; }
    CBaseObject* CreateInstant(int32_t creationKey) override;
};

class CLightningManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CLightningManager"; }
    int GetClassId() const override { return 53; }
    CBaseObject* CreateInstant(int32_t creationKey) override;
};

class CVisFogManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CVisFogManager"; }
    int GetClassId() const override { return 96; }
    CBaseObject* CreateInstant(int32_t creationKey) override;
};

// Rain and snow of the client world.
class CWeather : public CBaseObject {
public:
    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CWeather"; }
    int GetClassId() const override { return 29; }

    void Reset();
    void SetWorld(CBaseWorld* world) { m_world = world; }
    CBaseWorld* GetWeatherWorld() const { return m_world; }
    void SetWind(const CVector& direction, float force) {
        m_windDirection = direction;
        m_windForce = force;
    }
    const CVector& GetWindDirection() const { return m_windDirection; }
    float GetWindForce() const { return m_windForce; }
    bool IsCreated() const { return m_created; }

private:
    CBaseWorld* m_world = nullptr;
    CVector m_windDirection{1, 0, 0};
    float m_windForce = 0;
    bool m_created = false;
};

// The flock of birds.
class CEffectMoshka : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CEffectMoshka"; }
    int GetClassId() const override { return 100; }
    void Reset() { ++m_resets; }
    int GetResetCount() const { return m_resets; }

private:
    int m_resets = 0;
};
