#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/RefCounting.h"
#include "effects/EffectManager.h"
#include "objects/ObjectParts.h"
#include "render/Light.h"

// Stands in for the client world's particle, light and sound managers behind a torch:
// makes real flames and lights in managers of its own and records every call, so a
// test can count what is alive, registered and playing.
class CRecordingTorchHost : public CTorchHost {
public:
    struct SSound {
        int32_t id;
        std::string name;
        float nearDistance;
        float farDistance;
    };

    CParticle* CreateFlame(int32_t kind) override {
        ++flamesMade;
        CParticle* flame = m_particles.CreateParticle(kind);
        if (flame) flame->AddRef(); // the caller's
        return flame;
    }
    void SetFlameEmission(CParticle* /*flame*/, bool emitting) override { emissionCalls.push_back(emitting); }
    CLight* CreateLight() override {
        ++lightsMade;
        CLight* light = m_lights.CreateLight(CLight::kTypePoint);
        if (light) light->AddRef();
        return light;
    }
    void AddLight(CLight* light) override { registered.push_back(light); }
    void RemoveLight(CLight* light) override { std::erase(registered, light); }
    int32_t PlayLoop(std::string_view name, const CVector& /*position*/, float nearDistance,
                     float farDistance) override {
        playing.push_back({m_nextSound, std::string(name), nearDistance, farDistance});
        allSounds.push_back(playing.back());
        return m_nextSound++;
    }
    void StopSound(int32_t id) override {
        std::erase_if(playing, [id](const SSound& sound) { return sound.id == id; });
    }

    // Flames and lights that somebody still holds.
    // Flames still burning; stopped ones linger until their particles are gone.
    size_t LiveFlames() {
        size_t burning = 0;
        CInstantIterator flames;
        for (CBaseObject* flame = flames.First(&m_particles); flame; flame = flames.Next())
            if (flame->GetFlags() & CParticle::kFlagEmitting) ++burning;
        return burning;
    }
    size_t LiveLights() const { return m_lights.GetInstanceCount(); }

    int flamesMade = 0;
    int lightsMade = 0;
    std::vector<bool> emissionCalls;
    std::vector<CLight*> registered;
    std::vector<SSound> playing;
    std::vector<SSound> allSounds;

private:
    CParticleManager m_particles;
    CLightManager m_lights;
    int32_t m_nextSound = 0;
};
