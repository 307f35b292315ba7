/*
 * Carries one cast through its phases and does the work those phases share. Start copies the spell
 * and sets the first phase; each call of Segment then runs the current phase, and once the cast is
 * over it takes the obstacle and the held effects out of the world and returns 0. The cast holds
 * up to three effects, main, sound and light, while other effects are just registered with the
 * world. Hits go through one hit record built from the spell and pass the spell's target filter on
 * the way to a unit. The saved form stores objects and effects as keys, which loading looks up
 * again in the world.
 */
#include "items/SpellCast.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "items/SpellDatabase.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "world/WorldServer.h"

namespace {

// -1 stands for no object; FromBytes tests for the same value and leaves the reference empty.
int32_t KeyOf(const CBaseObject* object) {
    return object ? object->GetKey() : -1;
}

bool IsFinite(const CVector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// x clamped to 1..8 (a value that is no number counts as 1), then x^0.33 - 0.2 in
// double with the single-precision constants.
float FlattenedScale(double x) {
    // At the ends, x = 1 gives 0.8 and x = 8 about 1.79, so an eightfold value little more than
    // doubles the size. The order matters: fmax returns the 1 when x is not a number, which fmin
    // alone would turn into 8.
    x = std::fmin(std::fmax(x, 1.0), 8.0);
    return static_cast<float>(std::pow(x, static_cast<double>(0.33f)) - static_cast<double>(0.2f));
}

} // namespace

CSpellCast* CSpellCast::New() {
    auto* cast = new CSpellCast;
    cast->Orphan();
    return cast;
}

// Both calls reach into the world, so a cast that still has an obstacle or effects there must be
// destroyed before its world is.
CSpellCast::~CSpellCast() {
    SetAreaObstacle(false);
    DropMainSoundLight();
}

void CSpellCast::Start(CWorldServer* world, const CSpell* spell, CBaseObject* caster, const CVector& start,
                       CBaseObject* target, const CVector& targetPoint, int32_t extra) {
    m_world = world;
    // The cast works on its own copy, so the caller's spell may change or go away afterwards.
    if (spell) spell->CopyTo(m_spell);
    m_caster.Assign(caster);
    m_target.Assign(target);
    m_start = start;
    m_targetPoint = targetPoint;
    m_extra = extra;
    m_flags = 0;
    m_countdown = 0;
    // Nothing to cast: the cast ends on its first tick.
    m_phase = spell ? kPhaseStart : kPhaseOver;
}

int CSpellCast::Segment() {
    if (!m_world) return 0;
    if (m_phase >= kPhaseStart && m_phase < kPhaseOver) {
        // A kind without a prototype ends the cast before any phase runs. The helpers that
        // dereference Prototype() unchecked depend on this test.
        if (!Prototype()) {
            m_phase = kPhaseOver;
        } else if (m_phase == kPhaseStart) {
            RunStartPhase();
        } else if (m_phase == kPhaseFlight) {
            RunFlightPhase();
        } else {
            RunEffectPhase();
        }
        // The call that ends a cast still returns 1; the clean-up and the 0 come with the next
        // call.
        return 1;
    }
    SetAreaObstacle(false);
    DropMainSoundLight();
    return 0;
}

int CSpellCast::ForgetObject(const CBaseObject* object) {
    if (!object) return 1;
    // Losing the target is answered with 0, while a lost caster is merely let go and the cast
    // continues, with Origin falling back to the stored start. The target is tested first, so an
    // object that is both gives 0.
    if (m_target.Get() == object) return 0;
    if (m_caster.Get() == object) m_caster.Release();
    return 1;
}

CEffect* CSpellCast::GetMainEffect() const {
    return static_cast<CEffect*>(m_main.Get());
}

CEffect* CSpellCast::GetSoundEffect() const {
    return static_cast<CEffect*>(m_sound.Get());
}

CEffect* CSpellCast::GetLightEffect() const {
    return static_cast<CEffect*>(m_light.Get());
}

// --- saved form ---

std::array<uint8_t, CSpellCast::kSavedSize> CSpellCast::ToBytes() const {
    CMemoryStream out;
    WriteVector(out, m_start);
    out.WriteInt32(KeyOf(m_caster.Get()));
    out.WriteInt32(KeyOf(m_target.Get()));
    WriteVector(out, m_targetPoint);
    out.WriteInt32(m_phase);
    // Save is not const on spells; the copy writes the same 64 bytes.
    CSpell spell;
    m_spell.CopyTo(spell);
    // CopyTo leaves out the base object's flags, and Save writes them, so they are carried over by
    // hand.
    spell.SetFlags(m_spell.GetFlags());
    spell.Save(out);
    // The spell's own 64 bytes lack its id. FromBytes must set it right after loading the spell,
    // since prototype and obstacle shape are chosen by it.
    out.WriteUInt32(m_spell.GetId());
    out.WriteInt32(KeyOf(m_main.Get()));
    out.WriteInt32(KeyOf(m_sound.Get()));
    out.WriteInt32(KeyOf(m_light.Get()));
    out.WriteInt32(m_countdown);
    out.WriteUInt32(m_flags);
    // The start point is written twice, and FromBytes reads both; the second one is the value that
    // stays.
    WriteVector(out, m_start);
    std::array<uint8_t, kSavedSize> bytes{};
    const std::span<const uint8_t> written = out.Bytes();
    std::copy_n(written.begin(), std::min(written.size(), bytes.size()), bytes.begin());
    return bytes;
}

void CSpellCast::Save(CStream& stream) {
    const std::array<uint8_t, kSavedSize> bytes = ToBytes();
    stream.WriteBytes(bytes);
}

void CSpellCast::Load(CStream& stream) {
    // Load has no result of its own, so a failure is passed on through the stream's state.
    if (!LoadCast(stream, m_world)) stream.SetOk(false); // the caller refuses a stream that failed
}

bool CSpellCast::LoadCast(CStream& stream, CWorldServer* world) {
    std::array<uint8_t, kSavedSize> bytes{};
    // All bytes are read before anything changes, so a short stream leaves the cast as it was.
    if (stream.Read(bytes.data(), bytes.size()) != bytes.size() || !stream.IsOk()) return false;
    return FromBytes(bytes, world);
}

// Objects and effects must already be in the world, because their keys are looked up here. After a
// false result fields may already be overwritten, so the cast should not be used further.
bool CSpellCast::FromBytes(std::span<const uint8_t, kSavedSize> bytes, CWorldServer* world) {
    // Obstacle and effects must leave the old world before m_world is replaced, or they would be
    // looked for in the new one.
    SetAreaObstacle(false);
    DropMainSoundLight();
    m_world = world;
    CMemoryStream in(bytes);
    m_start = ReadVector(in);
    const int32_t casterKey = in.ReadInt32();
    const int32_t targetKey = in.ReadInt32();
    m_targetPoint = ReadVector(in);
    m_phase = in.ReadInt32();
    m_spell.Load(in);
    m_spell.SetId(in.ReadUInt32());
    int32_t effectKeys[3];
    for (int32_t& key : effectKeys) key = in.ReadInt32();
    m_countdown = in.ReadInt32();
    m_flags = in.ReadUInt32();
    m_start = ReadVector(in);
    if (!in.IsOk() || in.GetPosition() != kSavedSize) return false;

    // Keys that name no object of the world (or no effect) give none.
    auto mapObject = [world](int32_t key) -> CBaseObject* {
        return world && key != -1 ? dynamic_cast<CMapObject*>(world->FindObject(key)) : nullptr;
    };
    m_caster.Assign(mapObject(casterKey));
    m_target.Assign(mapObject(targetKey));
    CEffectManager* effects = world ? world->GetEffectManager() : nullptr;
    CObjectRef* slots[3] = {&m_main, &m_sound, &m_light};
    for (size_t i = 0; i < 3; ++i)
        slots[i]->Assign(effects && effectKeys[i] != -1
                             ? dynamic_cast<CEffect*>(effects->FindInstant(effectKeys[i]))
                             : nullptr);
    // A phase past the last, or points that are no numbers, end the cast on its next tick.
    if (m_phase < kPhaseStart || m_phase > kPhaseOver || !IsFinite(m_start) || !IsFinite(m_targetPoint))
        m_phase = kPhaseOver;
    // The obstacle is not part of the saved form. It is built again from the spell, the start
    // point and the main effect, so this must come after all three are restored.
    SetAreaObstacle(true);
    return true;
}

// --- scales and the hit record ---

float CSpellCast::PowerScale(const CSpell& spell) {
    const CSpellPrototype* prototype = spell.GetPrototype();
    // Guards the division. Note that this 1.0 is not the result for an unchanged spell: a ratio of
    // 1 gives 0.8, and a ratio of 2 about 1.06.
    if (!prototype || prototype->power == 0) return 1.0f;
    return FlattenedScale(static_cast<double>(spell.effect.power) / static_cast<double>(prototype->power));
}

float CSpellCast::AreaScale(const CSpell& spell) {
    const CSpellPrototype* prototype = spell.GetPrototype();
    if (!prototype) return 1.0f;
    // Turns the radius back into an area, the reverse of the last step in CSpellContainer::Build,
    // so that the ratio compares areas: doubling the radius makes it four times as large.
    const double radius = spell.effect.radius;
    return FlattenedScale(std::numbers::pi * radius * radius / static_cast<double>(prototype->area));
}

CHitInfo CSpellCast::MakeHit(const CSpell& spell) {
    CHitInfo hit;
    hit.fractions.fill(0);
    hit.reserved = 0;
    hit.location = kAllLocations;
    hit.power = 1.0f;
    hit.skill = std::numeric_limits<float>::max();
    hit.armourFactor = 1.0f;
    hit.calledShot = 0;
    hit.totalDamage = 0;
    const uint32_t kind = spell.GetKind();
    int damageKind = -1;
    switch (kind) {
    case 0:
    case 3:
    case 6:
    case 39:
    case 40:
        damageKind = 3;
        break;
    case 2:
    case 5:
    case 8:
        damageKind = 4;
        break;
    case 1:
    case 4:
    case 7:
    case 41:
        damageKind = 5;
        break;
    default:
        break;
    }
    // All damage goes to one kind. For spell kinds not listed above, the fractions and the total
    // stay zero, so the record carries no damage.
    if (damageKind >= 0) {
        hit.fractions[static_cast<size_t>(damageKind)] = 1.0f;
        hit.totalDamage = spell.effect.power;
    }
    // Damage over time.
    hit.reaction = ((kind >= 5 && kind <= 8) || kind == 39) ? 1 : 0;
    // A lasting spell spreads its power over many hits. With duration 40 the share is 0.1, so a
    // power of 20 gives 2 per hit. Durations of 1 or less, which include instant spells, keep the
    // full amount and are not divided by zero.
    if (spell.effect.duration > 1) {
        const float share = 4.0f / static_cast<float>(spell.effect.duration);
        hit.power = share;
        hit.totalDamage *= share;
    }
    return hit;
}

// --- shared operations ---

CVector CSpellCast::Origin() const {
    // While the caster is held, the origin follows its eye point; afterwards it is the point given
    // to Start.
    if (const auto* caster = dynamic_cast<const CMapObject*>(m_caster.Get())) return caster->GetEyePoint();
    return m_start;
}

float CSpellCast::Ground(const CVector& at) const {
    return m_world->GetGroundHeight(at.x, at.y);
}

float CSpellCast::Surface(const CVector& at) const {
    return m_world->GetSurfaceHeight(at.x, at.y);
}

int32_t CSpellCast::Tick() const {
    return m_world->GetServerTickCount();
}

CEffect* CSpellCast::NewEffect(int classId, const CVector& position) {
    CEffectManager* manager = m_world->GetEffectManager();
    // Null when the world has no effect manager or the new object is not an effect, so the makers
    // below test the result and quietly do without the effect.
    auto* effect = manager ? dynamic_cast<CEffect*>(manager->NewInstant(classId, -1)) : nullptr;
    if (effect) effect->SetPosition(position);
    return effect;
}

void CSpellCast::Hold(CObjectRef& slot, CEffect* effect) {
    // The old effect leaves the world first, so a slot never holds more than one. This happens
    // even when the new effect is null, which makes Hold with null the same as Drop.
    Drop(slot);
    if (!effect) return;
    slot.Assign(effect);
    m_world->RegisterObject(effect);
}

void CSpellCast::Drop(CObjectRef& slot) {
    CBaseObject* effect = slot.Get();
    if (!effect) return;
    // Only the effect itself leaves the world: its key may name a map object too.
    if (m_world && m_world->GetEffects().Find(effect->GetKey()) == effect)
        m_world->RemoveEffect(effect->GetKey());
    // The reference is released even if the world no longer lists the effect, or there is no
    // world.
    slot.Release();
}

void CSpellCast::DropMainSoundLight() {
    Drop(m_main);
    Drop(m_sound);
    Drop(m_light);
}

void CSpellCast::MakeArrow(const CVector& origin, float particleScale, int32_t particleKind,
                           std::string_view flightSound) {
    auto* arrow = NewEffect<CEffectArrow>(origin);
    if (!arrow) return;
    const CSpellPrototype& p = *Prototype();
    arrow->SetTargetId(KeyOf(m_target.Get()));
    arrow->m_trailKind = particleKind;
    arrow->m_trailScale = particleScale;
    arrow->m_soundName = flightSound;
    std::copy(p.lightColour.begin(), p.lightColour.end(), arrow->m_lightColour);
    arrow->m_lightRadius = p.lightRange;
    // The launcher is filled in only while there is a caster; otherwise the arrow keeps its own
    // defaults.
    if (m_caster) {
        arrow->m_launcherKey = m_caster->GetKey();
        arrow->m_fromLauncher = 1;
    }
    SetMainEffect(arrow);
}

CEffect* CSpellCast::MakeParticle(bool keep, int32_t kind, const CVector& position, float scale,
                                  const CVector& velocity, float paramA, CBaseObject* carrier) {
    // Two kinds stand along a line: they are walls.
    CEffectParticle* particle = (kind == 8208 || kind == 8212) ? NewEffect<CEffectWall>(position)
                                                               : NewEffect<CEffectParticle>(position);
    if (!particle) return nullptr;
    particle->m_kind = kind;
    particle->SetScale(scale);
    particle->m_paramA = paramA;
    particle->SetVelocity(velocity);
    if (carrier) particle->SetCarrierId(carrier->GetKey());
    // A kept particle becomes the main effect, which the cast removes when it ends. The others are
    // handed to the world, and the cast keeps no reference to them.
    if (keep)
        SetMainEffect(particle);
    else
        m_world->RegisterObject(particle);
    return particle;
}

void CSpellCast::MakeBolt(const CVector& from, const CVector& to, float thickness) {
    auto* bolt = NewEffect<CEffectLightning>(from);
    if (!bolt) return;
    bolt->SetEndpoints(from, to, thickness);
    SetMainEffect(bolt);
}

void CSpellCast::MakeLightning(const CVector& origin, float scale, int32_t style) {
    auto* target = dynamic_cast<CMapObject*>(m_target.Get());
    if (!target) return;
    auto* bolt = NewEffect<CEffectLightning>(origin);
    if (!bolt) return;
    CVector end = target->GetPosition();
    const auto* unit = AsUnit(target);
    // The end point is measured from the ground, not from the target's own height: a unit of
    // height 2 on ground 10 is struck at 12.4, and an object that is no unit at ground level.
    end.z = Ground(end) + 1.2f * (unit ? unit->GetHeight() : 0.0f);
    bolt->SetEndpoints(origin, end, 5.0f * scale);
    bolt->SetObjects(KeyOf(m_caster.Get()), target->GetKey());
    bolt->SetDemon(style != 0);
    SetMainEffect(bolt);
}

void CSpellCast::PlaySound(std::string_view name, const CVector& position, const CVector& velocity,
                           float nearDistance, float farDistance) {
    auto* sound = NewEffect<CEffectSound>(position);
    if (!sound) return;
    sound->SetSampleName(name);
    sound->m_nearDistance = nearDistance;
    sound->m_farDistance = farDistance;
    sound->m_loop = 0;
    sound->m_important = 1;
    sound->SetVelocity(velocity);
    // The cast keeps no hold on this sound, so it is not cut off when the cast ends, unlike the
    // sequence below.
    m_world->RegisterObject(sound);
}

void CSpellCast::PlaySoundSequence(const CVector& position, const CVector& velocity, std::string_view first,
                                   std::string_view second, int32_t count) {
    auto* sequence = NewEffect<CEffectSoundSeq>(position);
    if (!sequence) return;
    sequence->m_openingName = first;
    if (count < 1) {
        sequence->m_sampleNames.emplace_back(second);
    } else {
        // The second name holds one "%i" that takes the numbers 1 to count.
        const size_t at = second.find("%i");
        for (int32_t i = 1; i <= count; ++i) {
            std::string name(second);
            // With count 3, "hit%i" gives hit1, hit2 and hit3. A name without the mark is added
            // unchanged count times.
            if (at != std::string_view::npos) name.replace(at, 2, std::to_string(i));
            sequence->m_sampleNames.push_back(std::move(name));
        }
    }
    sequence->m_nearDistance = 10;
    sequence->m_farDistance = 50;
    sequence->m_important = 1;
    sequence->SetVelocity(velocity);
    // The sequence takes the sound slot, so a new one replaces the one before it.
    Hold(m_sound, sequence);
}

void CSpellCast::MakeLight(const CVector& position, float range, const CVector& velocity) {
    auto* light = NewEffect<CEffectPointLight>(position);
    if (!light) return;
    const CSpellPrototype& p = *Prototype();
    std::copy(p.lightColour.begin(), p.lightColour.end(), light->m_colour);
    light->m_radius = range;
    light->m_lightFlags = 0x840;
    light->SetVelocity(velocity);
    Hold(m_light, light);
}

CVector CSpellCast::RisingVelocity(float range) const {
    // A divisor below 1 counts as 1, which rules out division by zero and keeps the speed from
    // exceeding the range. Range 12 with divisor 4 rises at 3.
    return {0, 0, range / std::max(Prototype()->lightDivisor, 1.0f)};
}

void CSpellCast::RaiseLight() {
    if (CEffect* light = GetLightEffect()) light->SetVelocity(RisingVelocity(Prototype()->lightRange));
}

void CSpellCast::HitUnit(CMapObject* object, const CHitInfo& hit) {
    if (!object) return;
    auto* caster = dynamic_cast<CMapObject*>(m_caster.Get());
    if (caster && !m_spell.IsValidTarget(AsUnit(caster), object)) return;
    // A periodic hit names no attacker but still passes the caster as the last argument, so OnHit
    // can tell the two cases apart.
    CMapObject* attacker = (m_flags & kFlagPeriodicHit) ? nullptr : caster;
    object->OnHit(&hit, attacker, caster);
}

void CSpellCast::HitTarget() {
    if (auto* unit = AsUnit(m_target.Get())) HitUnit(unit, MakeHit(m_spell));
}

void CSpellCast::UnitsInRadius(float radius, std::vector<CMapObject*>& out) const {
    out.clear();
    // Written as a negation so that a radius that is not a number is refused too. The list has
    // been cleared by then, so callers see it empty and not with old entries.
    if (!(radius > 0) || !std::isfinite(radius) || !IsFinite(m_start)) return;
    m_world->GetAIMap().GetObjectGrid().GetObjectsInRadius(m_start, radius, out);
}

void CSpellCast::HitInRadius() {
    // One record serves all units, as it depends on the spell alone. The units are gathered before
    // the first hit, so the loop walks a fixed list and not the live grid.
    const CHitInfo hit = MakeHit(m_spell);
    std::vector<CMapObject*> units;
    UnitsInRadius(m_spell.effect.radius, units);
    for (CMapObject* object : units) {
        auto* unit = AsUnit(object);
        if (unit && unit->IsSpellSusceptible()) HitUnit(unit, hit);
    }
}

void CSpellCast::HitAlongLine(const CVector& direction) {
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y);
    // A direction with no horizontal part has no normal, and dividing by its length would fail, so
    // nothing is hit.
    if (!(length > 0) || !std::isfinite(length)) return;
    // The horizontal normal of the line at length 2: a projection within -1..1 is at
    // most half a unit from the line.
    const float nx = -direction.y / length * 2.0f, ny = direction.x / length * 2.0f;
    const CHitInfo hit = MakeHit(m_spell);
    std::vector<CMapObject*> units;
    UnitsInRadius(m_spell.effect.radius, units);
    for (CMapObject* object : units) {
        auto* unit = AsUnit(object);
        if (!unit || !unit->IsSpellSusceptible()) continue;
        const CVector& p = unit->GetPosition();
        // For direction (3, 4) the normal is (-1.6, 1.2). A unit at offset (1, 0) projects to
        // -1.6, which is 0.8 from the line, and is missed; one at (0.5, 0) gives -0.8 and is hit.
        // The line runs through the start both ways, as far as the radius reaches.
        const float across = (p.x - m_start.x) * nx + (p.y - m_start.y) * ny;
        if (across >= -1.0f && across <= 1.0f) HitUnit(unit, hit);
    }
}

void CSpellCast::SetAreaObstacle(bool on) {
    if (!m_world) return;
    if (!on) {
        // The map is given the same list that was added, so it must be removed before the list is
        // cleared.
        if (m_obstacleOn) m_world->GetAIMap().RemoveSpanList(m_obstacle);
        m_obstacleOn = false;
        m_obstacle.Clear();
        return;
    }
    CEffect* main = GetMainEffect();
    // Turning on twice adds nothing the second time. The shape is taken from the main effect, so
    // that must be set before this call.
    if (m_obstacleOn || !main) return;
    const CAIMap& map = m_world->GetAIMap();
    const float radius = m_spell.effect.radius;
    switch (m_spell.GetKind()) {
    case 6:
        if (const auto* wall = dynamic_cast<const CEffectWall*>(main))
            if (IsFinite(wall->GetWallVector()))
                m_obstacle.AddCutDisc(map, m_start, 0.5f, wall->GetWallVector());
        break;
    case 7:
        if (const auto* bolt = dynamic_cast<const CEffectLightning*>(main)) {
            // The bolt gives its two ends, and the cut disc gets half the way between them: ends 8
            // apart give a vector of length 4.
            const CVector half = (bolt->GetEnd() - bolt->GetStart()) * 0.5f;
            if (IsFinite(half)) m_obstacle.AddCutDisc(map, m_start, 0.5f, half);
        }
        break;
    case 8:
    case 39:
        // These kinds block the whole disc of the spell's radius and need the main effect only to
        // exist, whatever its type.
        if (std::isfinite(radius)) m_obstacle.AddDisc(map, m_start, radius);
        break;
    default:
        break;
    }
    // A shape that is no number covers no cell and makes no obstacle.
    if (m_obstacle.Empty()) return;
    // A list the map could not take is not taken out again later.
    m_obstacleOn = m_world->GetAIMap().AddSpanList(m_world->GetTickCounter(), m_obstacle);
}
