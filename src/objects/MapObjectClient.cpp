/*
 * Keeps the looks and sounds of a map object on the client in step with its timed effects, and
 * runs the light shown above it. StateReceived compares the owner's effect list with the kept
 * visual and sound entries, starting what is new and ending what is gone. Segment counts the
 * durations down and keeps looping sounds and the light at the owner's position. Particles, sounds
 * and lights are reached through Host(), which may be built from the owner, so Destroy has to use
 * it before the owner is cleared. Two light flags, disabled and quest-managed, decide whether
 * EnableLight and DisableLight act.
 */
#include <algorithm>
#include <cstdio>

#include "app/Settings.h"
#include "core/IsaacRandom.h"
#include "core/VariableTable.h"
#include "effects/EffectManager.h"
#include "items/Spell.h"
#include "objects/MapObject.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "objects/ObjectParts.h"
#include "objects/Unit.h"
#include "render/Light.h"

namespace {

constexpr int32_t kOneShotPlain = 8216;  // code 17
constexpr int32_t kOneShotChange = 8219; // codes 29 and 30
// An effect already running when its object appears gets its particle advanced this many steps at
// once, so it is seen in full swing instead of just starting.
constexpr int32_t kParticleSteps = 30;
constexpr uint32_t kMarkLight = 0x40;

// Codes of which only the strongest effect is shown.
bool IsSingleVisualCode(int32_t code) {
    return (code >= 9 && code <= 14) || code == 16 || code == 19 || code == 25 || code == 26 ||
           (code >= 29 && code <= 34);
}

// The kept particle of a code: 0 none, -1 a one-shot on updates only.
int32_t VisualParticle(int32_t code) {
    switch (code) {
    case 9:
        return 8215;
    case 10:
        return 8214;
    case 11:
        return 8213;
    case 12:
        return 8260;
    case 13:
        return 8261;
    case 14:
        return 8262;
    case 16:
        return 8268;
    case 19:
        return 8211;
    case 26:
        return 8218;
    case 31:
        return 8264;
    case 32:
        return 8265;
    case 33:
        return 8267;
    case 34:
        return 8266;
    case 15:
    case 25:
    case 28:
    case 37:
    case 38:
        return 0;
    case 17:
    case 29:
    case 30:
        return -1;
    // A code without a case of its own gets the same particle as code 19.
    default:
        return 8211;
    }
}

int32_t OneShotParticle(int32_t code) {
    return code == 17 ? kOneShotPlain : kOneShotChange;
}

// Null means no folder sound: PlayEffectSound then stays silent, after having handled codes 19 and
// 32 by itself.
const char* SoundFolder(int32_t code) {
    switch (code) {
    case 9:
        return "magic\\Fireshield";
    case 10:
        return "magic\\Lightsheild";
    case 11:
        return "magic\\PoisonShield";
    case 12:
        return "magic\\Eaglesight";
    case 13:
        return "magic\\Infravision";
    case 14:
        return "magic\\Detectlife";
    case 15:
        return "magic\\Invisibility";
    case 16:
        return "magic\\Silence";
    case 17:
        return "magic\\Lichdom";
    case 25:
        return "magic\\Stun";
    case 26:
        return "magic\\Antimagic";
    case 29:
        return "magic\\Strengthen";
    case 30:
        return "magic\\Weaken";
    case 31:
        return "magic\\Regeneration";
    case 33:
        return "magic\\Speed";
    case 34:
        return "magic\\Slow";
    case 37:
        return "magic\\Enlarge";
    case 38:
        return "magic\\Shrink";
    default:
        return nullptr;
    }
}

CObject3DClientSpecific* ClientPart(CMapObject* owner) {
    return owner ? dynamic_cast<CObject3DClientSpecific*>(owner->GetSpecificPart()) : nullptr;
}

} // namespace

CMapObjectClientSpecific::~CMapObjectClientSpecific() {
    m_visuals.clear();
    m_light.Reset();
    m_host = nullptr;
}

// A host set in m_host wins. Otherwise one is built on first use and kept until Destroy, so it
// stays bound to the owner of that first call.
CClientPartHost* CMapObjectClientSpecific::Host() {
    if (m_host) return m_host;
    if (!m_worldHost) m_worldHost = MakeWorldClientPartHost(m_owner);
    return m_worldHost.get();
}

CVector CMapObjectClientSpecific::OwnerPosition() const {
    return m_owner ? m_owner->GetPosition() : CVector{};
}

CLight* CMapObjectClientSpecific::GetLight() const {
    return static_cast<CLight*>(m_light.Get());
}

// Entries are dropped without stopping their particles or sound sequences, so a part in use has to
// go through Destroy first.
int CMapObjectClientSpecific::Create() {
    m_values[0] = m_values[1] = 0;
    m_visuals.clear();
    m_sounds.clear();
    m_warningSound = -1;
    m_owner = nullptr;
    return 1;
}

// Everything is stopped through Host() first; the owner and the world host go last because Host()
// may still have to be built from the owner during this call.
void CMapObjectClientSpecific::Destroy() {
    m_values[0] = m_values[1] = 0;
    for (SVisual& visual : m_visuals)
        if (auto* particle = static_cast<CParticle*>(visual.particle.Get())) Host()->StopParticle(particle);
    m_visuals.clear();
    for (SSound& sound : m_sounds)
        if (sound.sequence != -1) Host()->StopSoundSequence(sound.sequence);
    m_sounds.clear();
    m_warningSound = -1;
    if (CLight* light = GetLight()) {
        // DisableLight returns at once while the quest flag is set, so without this line the light
        // would stay in the world and the owner would keep its highlight.
        light->SetFlags(light->GetFlags() & ~kLightQuestManaged);
        DisableLight();
        Host()->RemoveQuestLight(light);
        m_light.Reset();
    }
    m_owner = nullptr;
    m_worldHost.reset();
}

bool CMapObjectClientSpecific::IsDead() const {
    const CMapObject* owner = GetMapObject();
    return owner && owner->GetParams().life < 1;
}

// Takes damage well beyond death: with maxLife 20 a life of -100 is not enough, -101 is.
bool CMapObjectClientSpecific::IsDestroyed() const {
    const CMapObject* owner = GetMapObject();
    return owner && owner->GetParams().life < -5 * owner->GetParams().maxLife;
}

void CMapObjectClientSpecific::ShowFlyingNumber(int32_t value, int32_t kind) {
    const CMapObject* owner = GetMapObject();
    if (!owner || IsDead() || !(owner->GetFlags() & ObjectFlag::kVisibleToPlayer)) return;
    Host()->AddFlyingNumber(owner->GetKey(), value, kind);
}

void CMapObjectClientSpecific::StateReceived(bool creation) {
    SyncEffectVisuals(creation);
    SyncEffectSounds(creation);
}

// The caller gets a reference to release, or null when the host makes no particle. The scale is
// the strength in sixteenths over the particle's base size: strength 8 with base size 2 gives
// 0.25.
CParticle* CMapObjectClientSpecific::MakeParticle(int32_t kind, int32_t strength, bool negative) {
    CParticle* particle = Host()->CreateParticle(kind);
    if (!particle) return nullptr;
    if (m_owner) particle->SetCarrier(m_owner);
    const float size = static_cast<float>(strength) / 16.0f / particle->GetBaseSize();
    particle->SetScale(negative ? -size : size);
    return particle;
}

// Merges the owner's effects, pairs each with an unmatched entry or makes a new one, then removes
// the entries left unmatched. Removal comes last so that an effect that merely changed strength
// keeps its owner flag.
void CMapObjectClientSpecific::SyncEffectVisuals(bool creation) {
    CMapObject* owner = GetMapObject();
    if (!owner) return;
    struct SGathered {
        int32_t code, strength;
    };
    std::vector<SGathered> gathered;
    for (const CTimedEffect& effect : owner->GetTimedEffects()) {
        const SGathered entry{effect.code, effect.scale};
        if (IsSingleVisualCode(entry.code)) {
            auto same = std::ranges::find(gathered, entry.code, &SGathered::code);
            if (same != gathered.end()) {
                same->strength = std::max(same->strength, entry.strength);
                continue;
            }
        }
        gathered.push_back(entry);
    }

    for (SVisual& visual : m_visuals) visual.matched = false;
    for (const SGathered& effect : gathered) {
        // An entry serves one effect per pass. Without the matched test two equal effects of code
        // 17 would share an entry, and the end of one would go unnoticed.
        auto exact = std::ranges::find_if(m_visuals, [&](const SVisual& v) {
            return !v.matched && v.code == effect.code && v.strength == effect.strength;
        });
        if (exact != m_visuals.end()) {
            exact->matched = true;
            continue;
        }
        // A changed strength rescales a particle that is still held. An entry without one, as for
        // codes 15, 25 or 29, is replaced: a new entry is made here and the old one is removed
        // below.
        auto rescaled = std::ranges::find_if(m_visuals, [&](const SVisual& v) {
            return !v.matched && v.code == effect.code && v.particle.Get();
        });
        if (rescaled != m_visuals.end()) {
            auto* particle = static_cast<CParticle*>(rescaled->particle.Get());
            rescaled->strength = effect.strength;
            particle->SetScale(static_cast<float>(effect.strength) / 16.0f / particle->GetBaseSize());
            rescaled->matched = true;
            continue;
        }
        SVisual& visual = m_visuals.emplace_back();
        visual.code = effect.code;
        visual.strength = effect.strength;
        visual.matched = true;
        const int32_t kind = VisualParticle(effect.code);
        if (effect.code == 15) owner->SetFlags(owner->GetFlags() | ObjectFlag::kTransparent);
        if (effect.code == 25) owner->SetFlags(owner->GetFlags() | ObjectFlag::kGlowing);
        if (kind > 0) {
            if (CParticle* particle = MakeParticle(kind, effect.strength, false)) {
                if (creation)
                    for (int step = 0; step < kParticleSteps; ++step) particle->Segment();
                // The entry takes its own reference before the one from MakeParticle is released;
                // the other order could free the particle first.
                visual.particle.Assign(particle);
                particle->Release();
            }
        } else if (kind < 0 && !creation) {
            // A one-shot is released at once because no entry has to stop it later. On creation it
            // is skipped, since the effect began earlier.
            if (CParticle* particle =
                    MakeParticle(OneShotParticle(effect.code), effect.strength, effect.code == 30))
                particle->Release();
        }
    }

    // The count includes the entry about to be removed, so more than one means another remains. If
    // an effect of code 25 goes from strength 16 to 20, both entries exist here and the owner
    // keeps glowing.
    const auto others = [this](int32_t code) {
        return std::ranges::count_if(m_visuals, [code](const SVisual& v) { return v.code == code; }) > 1;
    };
    for (size_t i = 0; i < m_visuals.size();) {
        SVisual& visual = m_visuals[i];
        if (visual.matched) {
            ++i;
            continue;
        }
        CObject3DClientSpecific* part = ClientPart(owner);
        if (visual.code == 15 && !others(15)) {
            owner->SetFlags(owner->GetFlags() & ~ObjectFlag::kTransparent);
            if (part) part->ResetOpacity();
        }
        if ((visual.code == 17 || visual.code == 29 || visual.code == 30) && !IsDead()) {
            // The closing one-shot has the opposite size sign of the opening one.
            if (CParticle* particle =
                    MakeParticle(OneShotParticle(visual.code), visual.strength, visual.code != 30))
                particle->Release();
        }
        if (visual.code == 25 && !others(25)) {
            owner->SetFlags(owner->GetFlags() & ~ObjectFlag::kGlowing);
            if (part) part->ResetGlow();
        }
        if (auto* particle = static_cast<CParticle*>(visual.particle.Get())) Host()->StopParticle(particle);
        m_visuals.erase(m_visuals.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Codes 19 and 32 have handling of their own and ignore play, which silences only the sounds from
// SoundFolder. So the looping sequence of code 32 also starts for an object that is just being
// created.
void CMapObjectClientSpecific::PlayEffectSound(SSound& entry, std::string_view suffix, bool play) {
    constexpr float kNear = 10.0f, kFar = 50.0f;
    const bool start = suffix == "\\start.wav";
    if (entry.code == 19) {
        // Segment lowers this to -1 on its next call, so the first sound of code 19 comes at once.
        entry.countdown = 0;
        return;
    }
    if (entry.code == 32) {
        if (start) {
            if (entry.sequence == -1)
                entry.sequence = Host()->StartSoundSequence(
                    {"magic\\FeebleMind\\start.wav", "magic\\FeebleMind\\circle.wav"}, OwnerPosition(), kNear,
                    kFar);
            return;
        }
        // The end never starts the looping sequence: its entry goes away with nobody left to stop it.
        if (entry.sequence != -1) Host()->StopSoundSequence(entry.sequence);
        entry.sequence = -1;
        Host()->PlaySoundAt("magic\\FeebleMind\\end.wav", 0, OwnerPosition(), kNear, kFar);
        return;
    }
    const char* folder = SoundFolder(entry.code);
    if (folder && play)
        Host()->PlaySoundAt(std::string(folder) + std::string(suffix), 0, OwnerPosition(), kNear, kFar);
}

// Sounds are kept per code, not per effect: the start is heard with the first effect of a code and
// the end once the last is gone. Starts are muted on creation and ends for a dead owner, save for
// code 32.
void CMapObjectClientSpecific::SyncEffectSounds(bool creation) {
    CMapObject* owner = GetMapObject();
    if (!owner) return;
    std::vector<int32_t> codes;
    for (const CTimedEffect& effect : owner->GetTimedEffects())
        if (std::ranges::find(codes, effect.code) == codes.end()) codes.push_back(effect.code);

    for (SSound& sound : m_sounds) sound.matched = false;
    for (int32_t code : codes) {
        auto found =
            std::ranges::find_if(m_sounds, [code](const SSound& s) { return !s.matched && s.code == code; });
        if (found != m_sounds.end()) {
            found->matched = true;
            continue;
        }
        SSound& entry = m_sounds.emplace_back();
        entry.code = code;
        entry.matched = true;
        PlayEffectSound(entry, "\\start.wav", !creation);
    }
    const bool dead = IsDead();
    for (size_t i = 0; i < m_sounds.size();) {
        if (m_sounds[i].matched) {
            ++i;
            continue;
        }
        PlayEffectSound(m_sounds[i], "\\end.wav", !dead);
        m_sounds.erase(m_sounds.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

int CMapObjectClientSpecific::Segment() {
    CMapObject* owner = GetMapObject();
    if (!owner) return 1;
    const CVector position = OwnerPosition();
    for (CTimedEffect& effect : owner->EditTimedEffects()) {
        if (effect.duration <= 0) continue;
        const int32_t before = effect.duration--;
        // The value before the decrement is tested, so a duration of 31 is silent and the warning
        // can sound from 30 down to 1. One sound id serves all effects, so warnings do not
        // overlap.
        if (before >= 1 && before <= 30 && effect.origin == 0 && IsNameObjectId(owner->GetKey()) &&
            (m_warningSound == -1 || !Host()->IsSoundActive(m_warningSound)))
            m_warningSound = Host()->PlaySoundAt("magic\\end1.wav", 0, position, 8.0f, 20.0f);
    }
    for (SSound& sound : m_sounds) {
        // A countdown of 16 passes through 15 to 0 and plays at -1, so the sound comes on every
        // 17th call, picked from files 1 to 3.
        if (sound.code == 19 && --sound.countdown < 0) {
            char name[32];
            std::snprintf(name, sizeof name, "magic\\Stench\\%u.wav", CIsaacRandom::Global().Next() % 3 + 1);
            Host()->PlaySoundAt(name, 0, position, 10.0f, 50.0f);
            sound.countdown = 16;
        } else if (sound.code == 32 && sound.sequence != -1) {
            Host()->MoveSoundSequence(sound.sequence, position);
        }
    }
    CLight* light = GetLight();
    if (light && !(light->GetFlags() & CLight::kFlagDisabled)) {
        // The light hangs 2 units above the owner. The host is given the difference to the last
        // recorded position, so that record has to be updated with each move, or the same offset
        // would be applied again.
        const CVector target = position + CVector{0, 0, 2.0f};
        const CVector offset = target - light->Description().position;
        if (offset.x != 0 || offset.y != 0 || offset.z != 0) {
            Host()->MoveLight(light, offset);
            light->Description().position = target;
            light->m_localPosition = target;
        }
    }
    return 1;
}

// State 1 shows the mark and state 2 removes it; other values change nothing. The quest flag is
// lifted around EnableLight and DisableLight, which both ignore a light that carries it.
void CMapObjectClientSpecific::SetQuestMarkState(int32_t state) {
    const CSettings& settings = GetSettings();
    if (state == 1) {
        if (CLight* light = GetLight()) {
            light->SetFlags(light->GetFlags() & ~kLightQuestManaged);
            EnableLight();
        } else {
            CreateLight({settings.questLightRed, settings.questLightGreen, settings.questLightBlue, 1.0f},
                        settings.questLightRadius, true);
        }
        if (CLight* light = GetLight()) {
            light->SetFlags(light->GetFlags() | kLightQuestManaged);
            Host()->AddQuestLight(light);
        }
    } else if (state == 2) {
        if (CLight* light = GetLight()) {
            light->SetFlags(light->GetFlags() & ~kLightQuestManaged);
            DisableLight();
            light->SetFlags(light->GetFlags() | kLightQuestManaged);
            Host()->RemoveQuestLight(light);
            m_light.Reset();
        }
    }
}

void CMapObjectClientSpecific::DropLight() {
    CLight* light = GetLight();
    if (!light) return;
    if (!(light->GetFlags() & (CLight::kFlagDisabled | kLightQuestManaged))) DisableLight();
    m_light.Reset();
}

void CMapObjectClientSpecific::CreateLight(const std::array<float, 4>& colour, float radius, bool mark) {
    DropLight();
    CLight* light = Host()->CreateLight();
    if (!light) return;
    m_light.Assign(light);
    light->Release();
    light->SetPointLight({colour[0], colour[1], colour[2], colour[3]}, OwnerPosition() + CVector{0, 0, 2.0f});
    light->SetRange(radius);
    // The light starts out disabled so that EnableLight below accepts it and adds it to the world
    // once.
    uint32_t flags = light->GetFlags() | CLight::kFlagDisabled | kLightMade;
    if (mark) flags |= kMarkLight;
    light->SetFlags(flags);
    EnableLight();
}

// The disabled flag and the host's AddLight change together, so repeated calls do not add a light
// twice. Only a unit gets the highlight; DisableLight clears it for an owner of any class.
void CMapObjectClientSpecific::EnableLight() {
    CLight* light = GetLight();
    if (!light || !(light->GetFlags() & CLight::kFlagDisabled) || (light->GetFlags() & kLightQuestManaged))
        return;
    light->SetFlags(light->GetFlags() & ~CLight::kFlagDisabled);
    Host()->AddLight(light);
    CMapObject* owner = GetMapObject();
    if (owner && owner->GetClassId() == CUnit::kClassId)
        if (CObject3DSpecific* part = owner->GetSpecificPart()) part->SetHighlight(true);
}

void CMapObjectClientSpecific::DisableLight() {
    CLight* light = GetLight();
    if (!light || (light->GetFlags() & CLight::kFlagDisabled) || (light->GetFlags() & kLightQuestManaged))
        return;
    light->SetFlags(light->GetFlags() | CLight::kFlagDisabled);
    Host()->RemoveLight(light);
    if (CMapObject* owner = GetMapObject())
        if (CObject3DSpecific* part = owner->GetSpecificPart()) part->SetHighlight(false);
}
