/*
 * Runs the lights, particle sources, lightnings and sounds that scripts create and address by id.
 * The engine keeps an entry for each, with a reference to the world object and the state of its
 * movement or timing. Creation goes through NewEffect, which only places the object; the caller
 * then fills it in and registers it with the world. StepEffects is the per-tick driver for
 * movements, lifetimes and random sounds. An object is taken out through RemoveEffect before its
 * entry is erased or reused, as the world would otherwise keep an effect that no entry refers to.
 */
#include <algorithm>
#include <cstring>

#include "core/IsaacRandom.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "script/Script.h"
#include "world/WorldServer.h"

namespace {

// A Lifetime is copied into the source at creation and counted down by StepEffects, while -1 is
// never counted and lasts until the source is deleted. With 200 the source lives through 200 steps
// and goes in the next one.
constexpr SParticleName kParticleNames[] = {
    {"AcidRay", 8210, -1},
    {"Modifier6", 8224, 200},
    {"FireArrow", 8209, -1},
    {"Modifier7", 8225, 200},
    {"FireBall", 8192, -1},
    {"Modifier8", 8226, 200},
    {"CampFire", 8193, -1},
    {"Modifier9", 8227, 200},
    {"FireBlast", 8194, 200},
    {"Modifier10", 8228, 200},
    {"LightningBlast", 8240, 200},
    {"Modifier11", 8229, 200},
    {"Fire", 8195, -1},
    {"Modifier12", 8230, 200},
    {"Smoke", 8196, -1},
    {"Antimagic", 8218, -1},
    {"VulcanSmoke", 8197, -1},
    {"CastingFire", 8231, -1},
    {"Healing", 8198, 200},
    {"CastingElectricity", 8232, -1},
    {"PoisonFog", 8199, -1},
    {"CastingAcid", 8233, -1},
    {"Geyser", 8201, -1},
    {"CastingDivination", 8234, -1},
    {"Tornado", 8202, -1},
    {"CastingIllusion", 8235, -1},
    {"Casting", 8203, 200},
    {"CastingDomination", 8236, -1},
    {"Nuke", 8204, 200},
    {"CastingEnchantment", 8237, -1},
    {"Mushroom", 8206, 200},
    {"CastingHealing", 8238, -1},
    {"Link", 8212, -1},
    {"ZoneExit", 8248, -1},
    {"BlueGas", 8211, -1},
    {"Portal", 8254, -1},
    {"SphereAcid", 8213, -1},
    {"PortalStar", 8253, -1},
    {"SphereElectricity", 8214, -1},
    {"Cylinder1", 8255, 200},
    {"SphereFire", 8215, -1},
    {"Cylinder2", 8256, 200},
    {"ClayRing", 8216, 200},
    {"FireStar", 8257, 20},
    {"Teleport", 8217, 200},
    {"AcidStar", 8258, 20},
    {"Modifier1", 8219, 200},
    {"Sparks", 8259, 60},
    {"Modifier2", 8220, 200},
    {"VisionStar1", 8260, -1},
    {"Modifier3", 8221, 200},
    {"VisionStar2", 8261, -1},
    {"Modifier4", 8222, 200},
    {"VisionStar3", 8262, -1},
    {"Modifier5", 8223, 200},
    {"Regeneration", 8263, -1},
    {"Silence", 8264, -1},
    {"FeebleMind", 8265, -1},
    {"FeetCloud1", 8266, -1},
    {"FeetCloud2", 8267, -1},
    {"CurseStars", 8271, -1},
    {"CurseHolder", 8272, -1},
    {"StartTrans", 8273, 200},
    {"Transform", 8274, 200},
};
static_assert(std::size(kParticleNames) == 64);

// Scripts give colours as 0..255.
constexpr float kColourScale = 0.003921569f;

// Folds the letters a to z by hand, so the result does not depend on the locale. Comparing lengths
// first keeps the loop inside both strings.
bool EqualIgnoringCase(std::string_view a, const char* b) {
    const size_t length = std::strlen(b);
    if (a.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Gives the share of the way covered in one tick: from x 0 to x 10 in 4 steps it is 2.5. A
// negative count yields a step that StepMove never applies.
CVector StepTowards(const CVector& from, const CVector& to, int32_t steps) {
    // No steps: the movement ends at its first tick without moving.
    if (steps == 0) return {};
    const float scale = 1.0f / static_cast<float>(steps);
    return {(to.x - from.x) * scale, (to.y - from.y) * scale, (to.z - from.z) * scale};
}

template <class T>
void StartMove(SMovingEffect<T>& entry, const CVector& target, int32_t steps, int32_t removeWhenDone) {
    // A movement already under way is simply replaced, and the new one starts from the place
    // reached so far.
    entry.Moving = 1;
    entry.RemoveWhenDone = removeWhenDone;
    entry.StepsLeft = steps;
    // An entry whose effect was not restored has no place to start from.
    entry.Step = entry.Object ? StepTowards(entry.Object->m_localPosition, target, steps) : CVector{};
}

// One tick of a movement; true when it ended now and asks for the removal. An entry
// without an object skips its steps.
template <class T> bool StepMove(SMovingEffect<T>& entry) {
    // The count before the decrement decides. With 4 steps, four ticks move the effect and the
    // fifth finds 0 and ends the movement, so the effect rests at its target for one tick before
    // it can be removed.
    const int32_t steps = PostDecrement(entry.StepsLeft);
    if (steps > 0) {
        if (T* effect = entry.Object.Get()) {
            CVector position = effect->m_localPosition;
            position.Add(entry.Step);
            effect->SetPosition(position);
            effect->MarkChanged();
        }
        return false;
    }
    entry.Moving = 0;
    return entry.RemoveWhenDone != 0;
}

} // namespace

// The row belongs to a constant table, so the pointer stays good for the whole run. Null means
// that the name is unknown.
const SParticleName* FindParticleName(std::string_view name) {
    for (const SParticleName& row : kParticleNames)
        if (EqualIgnoringCase(name, row.Name)) return &row;
    return nullptr;
}

int32_t CScript::GetTick() const {
    return m_world ? m_world->GetServerTickCount() : 0;
}

// The object is placed but not yet registered. Null comes back without a world or a manager, or
// when the key does not produce a CEffect. Callers cast the result to the class whose id they
// passed, so id and cast must match. A result also proves that m_world is set, which is why they
// use it unchecked.
CBaseObject* CScript::NewEffect(int32_t creationKey, const CVector& position) {
    CEffectManager* manager = m_world ? m_world->GetEffectManager() : nullptr;
    CBaseObject* object = manager ? manager->NewInstant(creationKey, -1) : nullptr;
    auto* effect = dynamic_cast<CEffect*>(object);
    if (!effect) return nullptr;
    effect->SetPosition(position);
    return effect;
}

void CScript::RemoveEffect(CObjectRef& object) {
    if (!object) return;
    const int32_t key = object->GetKey();
    // The world is asked to remove the key only if it still leads to this very object; otherwise
    // the key could take away a different one. The reference is dropped in either case.
    if (m_world && m_world->GetEffects().Find(key) == object.Get()) m_world->RemoveObject(key);
    object.Reset();
}

void CScript::RemoveAllEffects() {
    // Light slots are reset in place and stay available, while the other lists are emptied.
    for (SLightSlot& slot : LightSlots) {
        RemoveEffect(slot.Object);
        slot = SLightSlot();
    }
    for (SSoundSource& source : SoundSources) RemoveEffect(source.Object);
    for (SParticleSource& source : ParticleSources) RemoveEffect(source.Object);
    for (SLightningEntry& entry : Lightnings) RemoveEffect(entry.Object);
    SoundSources.clear();
    ParticleSources.clear();
    Lightnings.clear();
}

void CScript::CreatePointLight(int32_t id, const CVector& point, float range, float red, float green,
                               float blue) {
    // Takes the first slot that is empty or already has this id. When all slots hold other lights,
    // nothing is created and no light is displaced.
    auto slot = std::find_if(LightSlots.begin(), LightSlots.end(),
                             [id](const SLightSlot& s) { return !s.Object || s.Id == id; });
    if (slot == LightSlots.end()) {
        DebugPrint("CreatePointLight %d: all %zu light slots hold other lights\n", id, LightSlots.size());
        return;
    }
    RemoveEffect(slot->Object);
    slot->Moving = 0;
    slot->Id = id;
    slot->RemoveWhenDone = 0;
    if (auto* light = static_cast<CEffectPointLight*>(NewEffect(CEffectPointLight::kClassId, point))) {
        // If no object could be made, the slot keeps the id but still counts as empty, because the
        // tests look at Object.
        slot->Object.Assign(light);
        // A red of 255 becomes about 1 and 128 about 0.5. The fields are set before registration,
        // so the world receives a finished light.
        light->m_colour[0] = red * kColourScale;
        light->m_colour[1] = green * kColourScale;
        light->m_colour[2] = blue * kColourScale;
        light->m_radius = range;
        m_world->RegisterObject(light);
    }
    // Clears what an earlier light in this slot left of its movement.
    slot->Step = {};
    slot->StepsLeft = 0;
}

void CScript::MovePointLight(int32_t id, const CVector& target, int32_t steps, int32_t removeWhenDone) {
    for (SLightSlot& slot : LightSlots) {
        // Empty slots can still carry an old id, so the object is tested as well.
        if (!slot.Object || slot.Id != id) continue;
        StartMove(slot, target, steps, removeWhenDone);
        return;
    }
}

void CScript::DeletePointLight(int32_t id) {
    for (SLightSlot& slot : LightSlots)
        if (slot.Object && slot.Id == id) {
            // Dropping the object is enough to free the slot; CreatePointLight resets the
            // remaining fields when it is used again.
            RemoveEffect(slot.Object);
            return;
        }
}

// The pointer leads into the vector and is lost once a source is added or erased.
SParticleSource* CScript::FindParticleSource(int32_t id) {
    for (SParticleSource& source : ParticleSources)
        if (source.Id == id) return &source;
    return nullptr;
}

void CScript::CreateParticleSource(int32_t id, const CVector& point, float size, std::string_view name) {
    // Checked before anything else, so an unknown name neither uses up a generated id nor disturbs
    // an existing source.
    const SParticleName* row = FindParticleName(name);
    if (!row) return;
    // A negative id asks for a generated one. The counter runs downwards and is shared with the
    // lightnings.
    if (id < 0) id = PostDecrement(NextEffectId);
    // A source with this id is reused in place: its old object goes and all its fields are set
    // anew below. If no new object can be made, the entry still stays, without one.
    SParticleSource* source = FindParticleSource(id);
    if (source)
        RemoveEffect(source->Object);
    else
        source = &ParticleSources.emplace_back();
    if (auto* particle = static_cast<CEffectParticle*>(NewEffect(CEffectParticle::kClassId, point))) {
        particle->m_kind = row->Kind;
        source->Object.Assign(particle);
        particle->SetScale(size);
        m_world->RegisterObject(particle);
    }
    source->Id = id;
    source->RemoveWhenDone = 0;
    source->Moving = 0;
    source->StepsLeft = 0;
    source->Step = {};
    source->Lifetime = row->Lifetime;
}

void CScript::MoveParticleSource(int32_t id, const CVector& target, int32_t steps, int32_t removeWhenDone) {
    if (SParticleSource* source = FindParticleSource(id)) StartMove(*source, target, steps, removeWhenDone);
}

void CScript::DeleteParticleSource(int32_t id) {
    for (auto it = ParticleSources.begin(); it != ParticleSources.end(); ++it)
        if (it->Id == id) {
            RemoveEffect(it->Object);
            ParticleSources.erase(it);
            return;
        }
}

void CScript::AttachParticleSource(int32_t id, int32_t key) {
    SParticleSource* source = FindParticleSource(id);
    if (source && source->Object) source->Object->SetCarrierId(key);
}

void CScript::SetParticleSourceSize(int32_t id, float size) {
    SParticleSource* source = FindParticleSource(id);
    if (source && source->Object) source->Object->SetScale(size);
}

void CScript::CreateLightning(float id, const CVector& start, const CVector& end, float value) {
    // Unlike the other kinds, a lightning always gets a new entry, so several can share an id;
    // DeleteLightning therefore goes through the whole list and removes all matches.
    SLightningEntry& entry = Lightnings.emplace_back();
    // The sign is tested before truncation: -0.5 asks for a generated id, although it would
    // truncate to 0, while 2.7 becomes id 2.
    entry.Id = id < 0.0f ? PostDecrement(NextEffectId) : TruncateToInt(id);
    if (auto* lightning = static_cast<CEffectLightning*>(NewEffect(CEffectLightning::kClassId, start))) {
        entry.Object.Assign(lightning);
        lightning->SetEndpoints(start, end, value);
        m_world->RegisterObject(lightning);
    }
}

void CScript::DeleteLightning(int32_t id) {
    for (auto it = Lightnings.begin(); it != Lightnings.end();) {
        if (it->Id == id) {
            RemoveEffect(it->Object);
            it = Lightnings.erase(it);
        } else {
            ++it;
        }
    }
}

// Reuses the entry with this id or adds one. A plain source gets its sound object at once. A
// randomized one keeps only its settings, and SpawnRandomSound makes the objects later.
void CScript::CreateSoundSource(bool randomized, int32_t id, const CVector& point, float inner, float outer,
                                int32_t minPeriod, int32_t maxPeriod, float spread, std::string_view name) {
    if (id < 0) id = PostDecrement(NextSoundId);
    auto it = std::find_if(SoundSources.begin(), SoundSources.end(),
                           [id](const SSoundSource& s) { return s.Id == id; });
    SSoundSource& source = it != SoundSources.end() ? *it : SoundSources.emplace_back();
    RemoveEffect(source.Object);
    source.Id = id;
    source.Point = point;
    source.InnerRadius = inner;
    source.OuterRadius = outer;
    source.SoundName = std::string(name.substr(0, CEffectSound::kMaxSampleName));
    source.Randomized = randomized ? 1 : 0;
    source.MinPeriod = randomized ? minPeriod : 0;
    source.MaxPeriod = randomized ? maxPeriod : 0;
    source.Spread = randomized ? spread : 0.0f;
    // The first StepEffects takes this to -1, so a randomized source sounds on the next tick and
    // does not wait for a period first.
    source.Countdown = 0;
    if (randomized) return;
    if (auto* sound = static_cast<CEffectSound*>(NewEffect(CEffectSound::kClassId, point))) {
        sound->m_nearDistance = inner;
        sound->m_farDistance = outer;
        sound->SetSampleName(source.SoundName);
        m_world->RegisterObject(sound);
        source.Object.Assign(sound);
    }
}

// No entry is kept, so neither DeleteFXSource nor RemoveAllEffects reaches this sound. It is also
// the one kind created here with m_loop set to 0.
void CScript::CreateFX(const CVector& point, float inner, float outer, std::string_view name) {
    if (auto* sound = static_cast<CEffectSound*>(NewEffect(CEffectSound::kClassId, point))) {
        sound->m_nearDistance = inner;
        sound->m_farDistance = outer;
        sound->m_loop = 0;
        sound->SetSampleName(name);
        m_world->RegisterObject(sound);
    }
}

void CScript::DeleteFXSource(int32_t id) {
    for (auto it = SoundSources.begin(); it != SoundSources.end(); ++it)
        if (it->Id == id) {
            RemoveEffect(it->Object);
            SoundSources.erase(it);
            return;
        }
}

void CScript::SpawnRandomSound(SSoundSource& source) {
    CIsaacRandom& random = CIsaacRandom::Global();
    // A maximum below the minimum would make the range empty: the minimum stands.
    const int64_t span = std::max<int64_t>(int64_t{source.MaxPeriod} - source.MinPeriod, 0) + 1;
    source.Countdown =
        static_cast<int32_t>(static_cast<uint32_t>(source.MinPeriod) +
                             static_cast<uint32_t>(random.Next() % static_cast<uint64_t>(span)));
    // The previous sound goes before the next is made, so a source has at most one at a time.
    RemoveEffect(source.Object);
    const double spread = source.Spread;
    // Scales a draw to the range from -spread to +spread: with 10, a draw of 0 gives -10 and one
    // of 4294967295 gives +10. The wait is drawn first, then y, then x; another order would give
    // other results from the same random sequence. The height stays that of the source.
    const double y = -spread + random.Next() * (2.0 * spread) / 4294967295.0;
    const double x = -spread + random.Next() * (2.0 * spread) / 4294967295.0;
    const CVector point{source.Point.x + static_cast<float>(x), source.Point.y + static_cast<float>(y),
                        source.Point.z};
    if (auto* sound = static_cast<CEffectSound*>(NewEffect(CEffectSound::kClassId, point))) {
        sound->m_nearDistance = source.InnerRadius;
        sound->m_farDistance = source.OuterRadius;
        source.Object.Assign(sound);
        sound->SetSampleName(source.SoundName);
        m_world->RegisterObject(sound);
    }
}

void CScript::StepEffects() {
    for (SSoundSource& source : SoundSources) {
        if (source.Randomized != 1) continue;
        source.Countdown = WrapAdd(source.Countdown, -1);
        // A wait of 1 drops to 0 and is due at once. If both periods are 0, the source gets a new
        // sound on each tick.
        if (source.Countdown > 0) continue;
        SpawnRandomSound(source);
    }
    for (SLightSlot& slot : LightSlots) {
        // The order of the tests matters, because StepMove itself advances the movement and must
        // not run for an empty or resting slot.
        if (slot.Object && slot.Moving && StepMove(slot)) RemoveEffect(slot.Object);
    }
    for (auto it = ParticleSources.begin(); it != ParticleSources.end();) {
        SParticleSource& source = *it;
        // Zero is tested before the countdown, so a source whose lifetime reaches 0 in this tick
        // stays until the next.
        bool remove = source.Lifetime == 0;
        if (source.Lifetime > 0) --source.Lifetime;
        // A source without an object still uses up its steps here, so one marked for removal at
        // the end of its movement does not stay in the list.
        if (source.Moving && StepMove(source)) remove = true;
        if (remove) {
            RemoveEffect(source.Object);
            // The erase ends the reference taken above and yields the following entry, so the
            // iterator is not advanced again.
            it = ParticleSources.erase(it);
        } else {
            ++it;
        }
    }
}
