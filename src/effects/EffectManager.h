#pragma once

#include "core/BaseObject.h"
#include "core/Math.h"
#include "effects/Lightning.h"
#include "effects/Particle.h"
#include "effects/VisibilityFog.h"

#include <vector>

class CBaseWorld;

// Manager of the replicated effect objects; an effect's creation key is its class id.
class CEffectManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CEffectManager"; }
    int GetClassId() const override { return 50; }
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
    // Rain (1) or snow (2) starts, or stops (0), changing over the given ticks.
    void SetPrecipitation(int32_t kind, float changeTicks) {
        m_precipitationKind = kind;
        m_changeTicks = changeTicks;
    }
    int32_t GetPrecipitationKind() const { return m_precipitationKind; }
    float GetChangeTicks() const { return m_changeTicks; }

private:
    int32_t m_precipitationKind = 0;
    float m_changeTicks = 0;
    CBaseWorld* m_world = nullptr;
    CVector m_windDirection{1, 0, 0};
    float m_windForce = 0;
    bool m_created = false;
};
