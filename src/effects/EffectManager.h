#pragma once

#include "core/BaseObject.h"
#include "core/Math.h"
#include "effects/Lightning.h"
#include "effects/Particle.h"
#include "effects/Weather.h"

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
