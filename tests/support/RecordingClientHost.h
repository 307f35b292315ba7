#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefCounting.h"
#include "effects/EffectManager.h"
#include "objects/ObjectParts.h"
#include "render/Light.h"

// Stands in for the client world's managers behind the client parts: makes real
// particles and lights in managers of its own and records every sound, particle and
// light call, so a test can see what was shown, played and registered.
class CRecordingClientHost : public CClientPartHost {
    // First, so they outlive the references held below.
    CParticleManager m_particles;
    CLightManager m_lights;

public:
    struct SSound {
        int32_t id;
        std::string name;
        float nearDistance;
        float farDistance;
    };

    CParticle* CreateFlame(int32_t kind) override {
        CParticle* particle = m_particles.CreateParticle(kind);
        if (!particle) return nullptr;
        particles.emplace_back(particle);
        particle->AddRef(); // the caller's
        return particle;
    }
    void SetFlameEmission(CParticle*, bool) override {}
    void StopParticle(CParticle* particle) override { stopped.push_back(particle->GetKind()); }
    CLight* CreateLight() override {
        CLight* light = m_lights.CreateLight(CLight::kTypePoint);
        if (light) light->AddRef();
        return light;
    }
    void AddLight(CLight* light) override { registered.push_back(light); }
    void RemoveLight(CLight* light) override { std::erase(registered, light); }
    void MoveLight(CLight*, const CVector& offset) override { moves.push_back(offset); }
    int32_t PlayLoop(std::string_view name, const CVector&, float nearDistance, float farDistance) override {
        return Play(name, nearDistance, farDistance);
    }
    void StopSound(int32_t id) override { std::erase(active, id); }
    int32_t PlaySoundAt(std::string_view name, int, const CVector&, float nearDistance,
                        float farDistance) override {
        return Play(name, nearDistance, farDistance);
    }
    int32_t PlaySound(std::string_view name, int, int) override { return Play(name, 0, 0); }
    bool IsSoundActive(int32_t id) override { return std::ranges::find(active, id) != active.end(); }
    int32_t StartSoundSequence(const std::vector<std::string>& names, const CVector&, float nearDistance,
                               float farDistance) override {
        if (refuseSequences) return -1;
        return Play(names.front(), nearDistance, farDistance);
    }
    void StopSoundSequence(int32_t handle) override { StopSound(handle); }
    void MoveSoundSequence(int32_t, const CVector&) override {}
    void AddQuestLight(CLight* light) override { questLights.push_back(light); }
    void RemoveQuestLight(CLight* light) override { std::erase(questLights, light); }
    void AddFlyingNumber(int32_t key, int32_t value, int32_t) override {
        flyingNumbers.push_back({key, value});
    }

    // Names of the sounds played, in order.
    std::vector<std::string> Played() const {
        std::vector<std::string> names;
        for (const SSound& sound : sounds) names.push_back(sound.name);
        return names;
    }
    // Sounds stop playing only when a test says so.
    void EndSound(int32_t id) { std::erase(active, id); }

    std::vector<CObjectRef> particles;
    std::vector<int32_t> stopped;
    std::vector<CLight*> registered;
    std::vector<CLight*> questLights;
    std::vector<CVector> moves;
    std::vector<SSound> sounds;
    std::vector<int32_t> active;
    std::vector<std::pair<int32_t, int32_t>> flyingNumbers;
    // A sound device with no free sequence: every start answers -1.
    bool refuseSequences = false;

private:
    int32_t Play(std::string_view name, float nearDistance, float farDistance) {
        sounds.push_back({m_nextSound, std::string(name), nearDistance, farDistance});
        active.push_back(m_nextSound);
        return m_nextSound++;
    }

    int32_t m_nextSound = 0;
};
