/*
 * Gives the parts of client objects access to the world's particles, lights, terrain and sounds
 * through one host interface. MakeWorldClientPartHost finds the owner's client world and wraps it.
 * The host keeps a bare pointer to that world and asks it for the needed manager at the time of a
 * call. Without a world or manager, creation gives null, starting a sound gives -1, and the
 * remaining world requests do nothing. The world must outlive the host, which does not own it.
 */
#include <algorithm>

#include "audio/SoundManager.h"
#include "effects/EffectManager.h"
#include "objects/MapObject.h"
#include "objects/ObjectParts.h"
#include "render/Light.h"
#include "render/Terrain.h"
#include "world/WorldClient.h"

namespace {

// Sequence choosers: the one name looped; an opening name once, then the second looped.
int32_t FirstNameLooped(int32_t /*previous*/, int32_t /*calls*/) {
    // A chooser returns the position of the next name, with the loop bit added when that name is
    // to repeat. Here the position is 0, so the loop bit stands alone.
    return CSoundManager::kLoopBit;
}
int32_t OpeningThenLooped(int32_t /*previous*/, int32_t calls) {
    // The bit-or binds tighter than the conditional: the first call gives plain 0, and later calls
    // give position 1 with the loop bit. The list must therefore have a second name.
    return calls == 0 ? 0 : 1 | CSoundManager::kLoopBit;
}

// The client world's particle, light and sound managers behind the client parts.
class CWorldClientPartHost : public CClientPartHost {
public:
    // The world may be null; the host then stays usable and answers as if there were nothing to
    // play or show.
    explicit CWorldClientPartHost(CWorldClient* world) : m_world(world) {}

    // The effect comes with a reference of the caller's besides the manager's.
    CParticle* CreateFlame(int32_t kind) override {
        CParticleManager* particles = m_world ? m_world->GetParticleManager() : nullptr;
        CParticle* particle = particles ? particles->CreateParticle(kind) : nullptr;
        // This reference belongs to the caller, who has to release it when done with the effect.
        if (particle) particle->AddRef();
        return particle;
    }
    // The flame must not be null: unlike the managers, it is used without a test.
    void SetFlameEmission(CParticle* flame, bool emitting) override {
        if (emitting)
            flame->Resume();
        else
            flame->Suspend();
    }
    void StopParticle(CParticle* particle) override { particle->Stop(); }
    CLight* CreateLight() override {
        CLightManager* lights = Lights();
        CLight* light = lights ? lights->CreateLight(CLight::kTypePoint) : nullptr;
        // As with CreateFlame, the caller receives a reference of its own. The light is not in the
        // terrain yet; AddLight puts it there.
        if (light) light->AddRef();
        return light;
    }
    void AddLight(CLight* light) override {
        if (CTerrain* terrain = m_world ? m_world->GetTerrain() : nullptr) terrain->AddLight(light);
    }
    void RemoveLight(CLight* light) override {
        if (CTerrain* terrain = m_world ? m_world->GetTerrain() : nullptr) terrain->RemoveLight(light);
    }
    void MoveLight(CLight* light, const CVector& offset) override {
        if (CTerrain* terrain = m_world ? m_world->GetTerrain() : nullptr) terrain->MoveLight(light, offset);
    }
    int32_t PlayLoop(std::string_view name, const CVector& position, float nearDistance,
                     float farDistance) override {
        CSoundManager* sounds = Sounds();
        // The first flag after the distances is what separates this from PlaySoundAt, which passes
        // false there.
        return sounds ? sounds->PlaySoundAt(name, 0, position, nearDistance, farDistance, true, false) : -1;
    }
    void StopSound(int32_t id) override {
        if (CSoundManager* sounds = Sounds()) sounds->StopSound(id);
    }
    int32_t PlaySoundAt(std::string_view name, int priority, const CVector& position, float nearDistance,
                        float farDistance) override {
        CSoundManager* sounds = Sounds();
        return sounds ? sounds->PlaySoundAt(name, priority, position, nearDistance, farDistance, false, false)
                      : -1;
    }
    int32_t PlaySound(std::string_view name, int priority, int volume) override {
        CSoundManager* sounds = Sounds();
        return sounds ? sounds->PlaySound(name, priority, volume, 0, false, false, true, false) : -1;
    }
    bool IsSoundActive(int32_t id) override {
        CSoundManager* sounds = Sounds();
        // The -1 that a failed start returns is turned away before any look-up. A sound still
        // waiting in the queue counts as active, so a caller does not start it a second time.
        return sounds && id != -1 && (sounds->GetPlayingVoice(id) != -1 || sounds->FindQueuedSound(id));
    }
    // The first name plays once as the opening, then the last one loops.
    int32_t StartSoundSequence(const std::vector<std::string>& names, const CVector& position,
                               float nearDistance, float farDistance) override {
        CSoundManager* sounds = Sounds();
        if (!sounds || names.empty()) return -1;
        // One name needs its own chooser, since OpeningThenLooped would go on to ask for position
        // 1, which a list of one does not have.
        if (names.size() == 1)
            return sounds->StartSoundSequence(names, 0, position, nearDistance, farDistance, false, -1,
                                              &FirstNameLooped);
        // Names between the first and the last are left out: of three names, the first and third
        // are passed, and the third becomes position 1 for the chooser.
        return sounds->StartSoundSequence({names.front(), names.back()}, 0, position, nearDistance,
                                          farDistance, false, -1, &OpeningThenLooped);
    }
    void StopSoundSequence(int32_t handle) override {
        if (CSoundManager* sounds = Sounds()) sounds->StopSoundSequence(handle);
    }
    void MoveSoundSequence(int32_t handle, const CVector& position) override {
        if (CSoundManager* sounds = Sounds()) sounds->MoveSoundSequence(handle, position);
    }
    void AddQuestLight(CLight* light) override {
        if (CLightManager* lights = Lights()) lights->QuestLights().emplace_back(light);
    }
    void RemoveQuestLight(CLight* light) override {
        // Removes every entry that refers to this light, so a light added twice is gone after one
        // call.
        if (CLightManager* lights = Lights())
            lights->QuestLights().remove_if([light](const CObjectRef& ref) { return ref.Get() == light; });
    }
    void AddFlyingNumber(int32_t key, int32_t value, int32_t kind) override {
        if (m_world) m_world->AddFlyingNumber(key, value, kind);
    }

private:
    CLightManager* Lights() const { return m_world ? m_world->GetLightManager() : nullptr; }
    CSoundManager* Sounds() const { return m_world ? m_world->GetSoundManager() : nullptr; }

    CWorldClient* m_world;
};

} // namespace

std::unique_ptr<CClientPartHost> MakeWorldClientPartHost(CObject3D* owner) {
    // The manager is tested before QueryWorld is called. The cast gives null for a world that is
    // not a client world, and a host is still returned, so callers need no null test.
    auto* world = owner && owner->GetManager() ? dynamic_cast<CWorldClient*>(owner->QueryWorld()) : nullptr;
    return std::make_unique<CWorldClientPartHost>(world);
}
