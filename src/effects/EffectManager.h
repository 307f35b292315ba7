#pragma once

#include "core/BaseObject.h"
#include "core/Math.h"
#include "effects/Lightning.h"
#include "effects/Particle.h"

#include <vector>

class CBaseWorld;

// Manager of the replicated effect objects; an effect's creation key is its class id.
class CEffectManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CEffectManager"; }
    int GetClassId() const override { return 50; }
    CBaseObject* CreateInstant(int32_t creationKey) override;
};

// The fog of war of the client world: what the player's units have seen.
class CVisFogManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CVisFogManager"; }
    int GetClassId() const override { return 96; }
    CBaseObject* CreateInstant(int32_t creationKey) override;
    int Segment() override {
        ++m_steps;
        return 1;
    }
    // Clears the fog in a circle; kept until the fog is drawn.
    void Reveal(const CVector& centre, float radius) { m_reveals.push_back({centre, radius}); }
    int32_t GetStepCount() const { return m_steps; }
    struct SReveal {
        CVector centre;
        float radius;
    };
    const std::vector<SReveal>& GetReveals() const { return m_reveals; }

private:
    int32_t m_steps = 0;
    std::vector<SReveal> m_reveals;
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

// The flock of birds.
class CEffectMoshka : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CEffectMoshka"; }
    int GetClassId() const override { return 100; }
    int Segment() override {
        if (m_started) ++m_steps;
        return 1;
    }
    void Reset() {
        ++m_resets;
        m_started = false;
    }
    // The birds rise at the point.
    void Start(const CVector& point) {
        m_started = true;
        m_origin = point;
    }
    int GetResetCount() const { return m_resets; }
    bool IsStarted() const { return m_started; }
    const CVector& GetOrigin() const { return m_origin; }
    int32_t GetStepCount() const { return m_steps; }

private:
    int m_resets = 0;
    bool m_started = false;
    CVector m_origin;
    int32_t m_steps = 0;
};
