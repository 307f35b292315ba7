// What each spell kind does in the start, flight and effect phases of a cast.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ai/SenseSystem.h"
#include "ai/UnitLogic.h"
#include "effects/Effect.h"
#include "items/SpellCast.h"
#include "items/SpellDatabase.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "units/UnitServer.h"
#include "world/WorldServer.h"
#include "world/WorldServerPlayers.h"

namespace {

// The highest kind number the start phase accepts. Kinds 21, 22, 27, 35 and 36 lie below it but
// have no behaviour here, so they end in the start phase as well.
constexpr uint32_t kLastKind = 41;

// The horizontal vector scaled to the length (zero stays zero).
CVector ScaledTo(CVector v, float length) {
    // Height is cleared before measuring, so it neither counts towards the length nor survives:
    // (3, 4, 7) scaled to 10 gives (6, 8, 0).
    v.z = 0;
    const float size = std::sqrt(v.x * v.x + v.y * v.y);
    return size > 0 ? v * (length / size) : CVector{};
}

// Truncation toward zero, kept inside the 32-bit range.
int32_t TruncatedLevel(float value) {
    // The negated comparisons also catch NaN, which fails the first test and yields the minimum.
    // The upper bound is 2^31 because the largest 32-bit integer has no exact float form.
    if (!(value > -2147483648.0f)) return std::numeric_limits<int32_t>::min();
    if (!(value < 2147483648.0f)) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

bool IsTimedEffectKind(uint32_t kind) {
    return (kind >= 9 && kind <= 17) || kind == 19 || kind == 25 || kind == 26 ||
           (kind >= 29 && kind <= 34) || kind == 37 || kind == 38;
}

} // namespace

// Picks the starter for the kind. The starter makes the effects, sets the countdown and chooses
// the next phase: flight for missiles, effect for kinds that act on the spot, or over when there
// is nothing left to do.
void CSpellCast::RunStartPhase() {
    // Cleared so that the first hit of a periodic spell can still name its attacker.
    m_flags &= ~kFlagPeriodicHit;
    const uint32_t kind = m_spell.GetKind();
    if (kind > kLastKind) {
        m_phase = kPhaseOver;
        return;
    }
    switch (kind) {
    case 0:
        StartArrow(8209, 1.0f, "magic\\Firearrow\\circle.wav", "magic\\Firearrow\\start.wav");
        break;
    case 40:
        StartArrow(8270, 1.0f, "magic\\Firearrow\\circle.wav", "magic\\Firearrow\\start.wav");
        break;
    case 2:
        StartArrow(8210, 0.4f, "magic\\Acidray\\circle.wav", "magic\\Acidray\\start.wav");
        break;
    case 1:
    case 41:
        StartLightning();
        break;
    case 3:
        StartFireball();
        break;
    case 4:
        StartInvokeLight();
        break;
    case 5:
        StartAcidColumn();
        break;
    case 6:
        StartWall(true);
        break;
    case 7:
        StartWall(false);
        break;
    case 8:
        StartPoison();
        break;
    case 18:
        StartFirework();
        break;
    case 20:
        StartClairvoyance();
        break;
    case 23:
        StartVisionFog();
        break;
    case 24:
        StartHealing();
        break;
    case 28:
        StartTeleport();
        break;
    case 39:
        StartKind39();
        break;
    default:
        if (IsTimedEffectKind(kind))
            StartTimedEffect();
        else
            m_phase = kPhaseOver;
        break;
    }
    // Comes after the starter, so the start point, countdown and main effect are already set. It
    // is reached for every accepted kind, even when the starter has just ended the cast.
    SetAreaObstacle(true);
}

// Only the arrows and the fireball fly. Any other kind found in this phase, as a loaded cast could
// be, is ended.
void CSpellCast::RunFlightPhase() {
    switch (m_spell.GetKind()) {
    case 0:
    case 40:
        FlyArrow(8257, "magic\\Firearrow\\end.wav");
        break;
    case 2:
        FlyArrow(8258, "magic\\Acidray\\end.wav");
        break;
    case 3:
        FlyFireball();
        break;
    default:
        m_phase = kPhaseOver;
        break;
    }
}

// The kinds grouped first have already done their work and only wait for the countdown to run out.
// The others get a step function that acts at chosen countdown values.
void CSpellCast::RunEffectPhase() {
    switch (m_spell.GetKind()) {
    case 0:
    case 2:
    case 3:
    case 24:
    case 40:
        CountDownToEnd();
        break;
    case 1:
    case 41:
        StepLightning();
        break;
    case 4:
        StepInvokeLight();
        break;
    case 5:
        StepAcidColumn();
        break;
    case 6:
        StepWall(true);
        break;
    case 7:
        StepWall(false);
        break;
    case 8:
        StepPoison();
        break;
    case 18:
        StepFirework();
        break;
    case 20:
        StepClairvoyance();
        break;
    case 23:
        StepVisionFog();
        break;
    case 28:
        StepTeleport();
        break;
    case 39:
        StepKind39();
        break;
    default:
        m_phase = kPhaseOver;
        break;
    }
}

// Callers use the answer, the value before this tick, to time events, while m_countdown is already
// one lower. Lowering the smallest integer would overflow, hence the guard.
int32_t CSpellCast::TakeTick() {
    const int32_t m = m_countdown;
    // A loaded countdown may sit at the bottom of the range: it stays there.
    if (m > std::numeric_limits<int32_t>::min()) m_countdown = m - 1;
    return m;
}

void CSpellCast::CountDownToEnd() {
    // The test precedes the decrement, so the values 0 and -1 take a tick each: a countdown of 7
    // sets the last phase on the ninth call.
    if (m_countdown < 0) m_phase = kPhaseOver;
    TakeTick();
}

void CSpellCast::CountDownAfterglow() {
    // Entered at -1, this lets 80 calls pass, for -1 down to -80, and ends the cast on the call
    // that finds -81.
    if (m_countdown < -80) m_phase = kPhaseOver;
    TakeTick();
}

// The light is deliberately not dropped: it remains held through the afterglow. Callers run this
// at countdown -1, a value seen only once, so the area is taken down a single time.
void CSpellCast::EndArea() {
    RaiseLight();
    SetAreaObstacle(false);
    Drop(m_sound);
    Drop(m_main);
}

// --- missiles: Firearrow (0, 40) and Acidray (2) ---

void CSpellCast::StartArrow(int32_t particleKind, float arrowScale, std::string_view flightSound,
                            std::string_view startSound) {
    // An arrow needs a unit to fly at. Without one the cast ends before any effect or sound is
    // made.
    if (!AsUnit(m_target.Get())) {
        m_phase = kPhaseOver;
        return;
    }
    // Limits the flight: an arrow that has not arrived by then ends the cast on its 152nd flight
    // tick without a hit.
    m_countdown = 150;
    MakeArrow(Origin(), arrowScale * PowerScale(m_spell), particleKind, flightSound);
    PlaySound(startSound, m_start);
    m_phase = kPhaseFlight;
}

// Follows the arrow until the effect itself reports arrival, then deals the hit and swaps the
// flight effects for the impact ones. If the main effect is gone, only the countdown still runs.
void CSpellCast::FlyArrow(int32_t impactKind, std::string_view impactSound) {
    if (const auto* arrow = GetMainEffect()) {
        m_start = arrow->GetPosition();
        const auto* missile = dynamic_cast<const CEffectArrow*>(arrow);
        if (missile && missile->HasArrived()) {
            HitTarget();
            DropMainSoundLight();
            auto* target = dynamic_cast<CMapObject*>(m_target.Get());
            // The impact point is taken from where the target stands now, not from the original
            // aim. If there is no such object, the earlier aim is used.
            if (target) m_targetPoint = target->GetPosition();
            CVector impact = m_targetPoint;
            const auto* unit = AsUnit(target);
            impact.z = Ground(impact) + (unit ? unit->GetEyeHeight() : 0.0f);
            const float scale = PowerScale(m_spell);
            MakeParticle(false, impactKind, {}, 0.7f * scale, {}, 1.0f, target);
            PlaySound(impactSound, impact);
            const float range = 1.5f * Prototype()->lightRange;
            MakeLight(impact, range, RisingVelocity(range));
            // Replaces the rest of the flight limit with the time the impact stays. The
            // CountDownToEnd below already takes one off in this same tick, so the effect phase
            // begins at 34.
            m_countdown = 35;
            m_phase = kPhaseEffect;
        }
    }
    CountDownToEnd();
}

// --- lightning (1, 41) ---

void CSpellCast::StartLightning() {
    // Any map object will do here, not just a unit. There is no flight: the hit is dealt in the
    // start phase, and what follows is only display.
    auto* target = dynamic_cast<CMapObject*>(m_target.Get());
    if (!target) {
        m_phase = kPhaseOver;
        return;
    }
    MakeLightning(Origin(), PowerScale(m_spell), m_spell.GetKind() == 41 ? 1 : 0);
    PlaySound("magic\\lightning\\start.wav", m_start);
    MakeLight(target->GetEyePoint(), Prototype()->lightRange, {});
    HitTarget();
    m_countdown = 7;
    m_phase = kPhaseEffect;
}

void CSpellCast::StepLightning() {
    // From 7, this is the eighth effect tick. The bolt and sound go and the light starts to rise;
    // the exact comparison keeps this from repeating during the afterglow.
    if (m_countdown == 0) {
        Drop(m_main);
        Drop(m_sound);
        RaiseLight();
    }
    CountDownAfterglow();
}

// --- Fireball (3) ---

void CSpellCast::StartFireball() {
    // The fallback keeps the division below from dividing by zero when the spell has no positive
    // speed.
    const float speed = m_spell.speed > 0 ? m_spell.speed : 5.0f;
    CVector d = m_targetPoint - m_start;
    d.z = 0;
    // Height is left out of the flight distance. The distance also picks the sound: below 1.25
    // times the speed, which is under 18.75 ticks of flight, only the start sound plays; longer
    // flights add the circling one.
    const float distance = std::sqrt(d.x * d.x + d.y * d.y);
    // Flight ticks: the speed is the distance covered in 15 ticks.
    const double ticks = std::clamp(static_cast<double>(distance) / speed * 15.0, 0.0, 1.0e6);
    // The two ticks taken off match FlyFireball, which explodes when it finds -1. Distance 20 at
    // speed 10 gives 30 ticks, stored as 28, and the explosion falls on the 30th flight tick. The
    // clamp above keeps the value well inside the integer range.
    m_countdown = static_cast<int32_t>(std::lrint(ticks)) - 2;
    // One fifteenth of the speed per tick, in step with the tick count: at speed 10, 30 steps of
    // about 0.667 cover the distance of 20.
    const CVector step = ScaledTo(d, speed * 0.06666667f);
    const float scale = PowerScale(m_spell);
    const CVector origin = Origin();
    auto* missile =
        static_cast<CEffectParticle*>(MakeParticle(true, 8192, origin, 0.3f * scale, step, 1.0f, nullptr));
    if (missile && m_caster) missile->m_launcherKey = m_caster->GetKey();
    // The height is set only now, just above the surface, and must be in place before the missile
    // is given its target.
    m_targetPoint.z = Surface(m_targetPoint) + 1.0f;
    if (missile) missile->SetTarget(m_targetPoint);
    // Sound names are kept as the data writes them; the file layer folds case.
    if (speed * 1.25f > distance)
        PlaySound("magic\\FireBall\\start.wav", m_start, step);
    else
        PlaySoundSequence(m_start, step, "magic\\Fireball\\start.wav", "magic\\Fireball\\circle.wav", -1);
    MakeLight(origin, Prototype()->lightRange, step);
    m_phase = kPhaseFlight;
}

void CSpellCast::FlyFireball() {
    const int32_t m = TakeTick();
    if (m < 0) {
        // The radius search measures from the start point, so that point has to move to the
        // explosion before HitInRadius.
        m_start = m_targetPoint;
        HitInRadius();
        DropMainSoundLight();
        const float scale = PowerScale(m_spell);
        auto* burst = static_cast<CEffectParticle*>(
            MakeParticle(false, 8194, m_targetPoint, std::max(AreaScale(m_spell), scale), {}, 1.0f, nullptr));
        if (burst) burst->SetParams(scale, m_spell.effect.radius);
        PlaySound("magic\\fireball\\end.wav", m_targetPoint);
        const float range = 1.5f * Prototype()->lightRange;
        MakeLight(m_targetPoint, range, RisingVelocity(range));
        // The noise reaches the AI only through a caster that is still present, is a unit and has
        // a server half. It is placed at the explosion, not at the caster.
        if (auto* caster = AsUnit(m_caster.Get()))
            if (CUnitServer* server = caster->GetServer())
                m_world->GetAIMap().GetSenseSystem().EmitSound(*server, 5.0f, 4, &m_targetPoint);
        // Also makes the countdown positive again, so the check at the end, meant for the tick
        // before the explosion, does not fire now.
        m_countdown = 35;
        m_phase = kPhaseEffect;
    }
    // The flying particle vanishes one tick before the explosion.
    if (m_countdown < 0) Drop(m_main);
}

// --- InvokeLight (4) ---

void CSpellCast::StartInvokeLight() {
    const float scale = PowerScale(m_spell);
    m_targetPoint.z = Surface(m_targetPoint) - 3.0f;
    // Taken before the aim is raised again: the bolts end 3 below the surface, while the light,
    // after the 5 added further down, sits 2 above it. It also centres HitInRadius on the aim.
    m_start = m_targetPoint;
    MakeBolt(m_targetPoint + CVector{0, 0, 30}, m_start, -7.0f * scale);
    MakeParticle(false, 8240, m_targetPoint, m_spell.effect.radius, {}, scale, nullptr);
    PlaySound("magic\\InvokeLight\\start.wav", m_start, {}, 1000, 1000);
    m_targetPoint.z += 5.0f;
    MakeLight(m_targetPoint, Prototype()->lightRange, RisingVelocity(Prototype()->lightRange));
    HitInRadius();
    m_countdown = 7;
    m_phase = kPhaseEffect;
}

void CSpellCast::StepInvokeLight() {
    // Removes the bolt of the previous tick, so each flash is brief. The second bolt comes at
    // countdown 5, the third effect tick, and is dropped on the next.
    Drop(m_main);
    if (m_countdown == 5) MakeBolt(m_start + CVector{0, 0, 30}, m_start, -7.0f);
    CountDownToEnd();
}

// --- Acidcolumn (5) ---

void CSpellCast::StartAcidColumn() {
    m_start = m_targetPoint;
    MakeParticle(false, 8204, m_targetPoint, 1.0f, {}, 1.0f, nullptr);
    PlaySound("magic\\Acidcolumn\\start.wav", m_targetPoint);
    MakeLight(m_targetPoint, Prototype()->lightRange, RisingVelocity(Prototype()->lightRange));
    m_countdown = 30;
    m_phase = kPhaseEffect;
}

void CSpellCast::StepAcidColumn() {
    const int32_t m = TakeTick();
    if (m < 0) m_phase = kPhaseOver;
    // From 30, the answer is 16 on the 15th effect tick. The column hits once, about halfway
    // through its life.
    if (m == 16) HitInRadius();
}

// --- Firewall (6) and Lightwall (7) ---

void CSpellCast::StartWall(bool fire) {
    CVector centre = m_targetPoint;
    const float scale = PowerScale(m_spell);
    CEffectWall* wall = nullptr;
    if (fire) wall = dynamic_cast<CEffectWall*>(MakeParticle(true, 8208, centre, scale, {}, scale, nullptr));
    // The wall stands across the line from the caster's origin to the aim. For a line of (10, 0)
    // and radius 3 the extent is (0, 3), so the wall reaches 3 to either side of the centre.
    CVector v = centre - Origin();
    // An aim straight above or below the origin has no horizontal direction, and the extent would
    // shrink to zero. The x axis stands in for it.
    if (v.x == 0 && v.y == 0) v.x = 1;
    const CVector extent = ScaledTo({-v.y, v.x, 0}, m_spell.effect.radius);
    if (wall) wall->SetWallVector(extent);
    if (!fire) {
        // The light wall is a single bolt between the two ends, each lifted to its own surface
        // height so that it follows sloping ground.
        CVector from = centre - extent, to = centre + extent;
        from.z = Surface(from) + 1.0f;
        to.z = Surface(to) + 1.0f;
        MakeBolt(from, to, 0.0f);
    }
    // Copied before the centre is raised for the light and sound, so the start point keeps the
    // height of the aim. The poison cloud copies it after raising.
    m_start = centre;
    m_countdown = m_spell.effect.duration;
    m_phase = kPhaseEffect;
    centre.z = Ground(centre) + 1.0f;
    MakeLight(centre, m_spell.effect.radius + Prototype()->lightRange, {});
    if (fire)
        PlaySoundSequence(centre, {}, "magic\\Firewall\\start.wav", "magic\\Firewall\\circle.wav", -1);
    else
        PlaySoundSequence(centre, {}, "", "magic\\Lightwall\\circle.wav", -1);
}

void CSpellCast::StepWall(bool fire) {
    const int32_t m = m_countdown;
    if (m >= 0) {
        CEffect* main = GetMainEffect();
        // Hits fall on every fourth countdown value, zero included: a duration of 10 hits at 8, 4
        // and 0. Without the main effect there is no line to hit along, so the hit is skipped.
        if (m % 4 == 0 && main) {
            // The fire wall supplies its half extent, while the bolt runs from end to end and so
            // is twice as long. The two agree in horizontal direction, not in length.
            CVector line;
            if (const auto* wall = dynamic_cast<const CEffectWall*>(main)) line = wall->GetWallVector();
            if (const auto* bolt = dynamic_cast<const CEffectLightning*>(main))
                line = bolt->GetEnd() - bolt->GetStart();
            HitAlongLine(line);
            // Set after the hit, so the first one still names the attacker and the later ones do
            // not.
            m_flags |= kFlagPeriodicHit;
        }
        TakeTick();
        return;
    }
    if (m == -1) {
        if (fire) {
            const CEffect* sound = GetSoundEffect();
            // The sound's position has to be read before the sound is dropped, because the closing
            // sound is played there.
            const CVector at = sound ? sound->GetPosition() : m_start;
            SetAreaObstacle(false);
            Drop(m_sound);
            Drop(m_main);
            PlaySound("magic\\Firewall\\end.wav", at);
            RaiseLight();
        } else {
            EndArea();
        }
    }
    CountDownAfterglow();
}

// --- poison (8) ---

void CSpellCast::StartPoison() {
    CVector centre = m_targetPoint;
    centre.z = Ground(centre) + 1.0f;
    MakeParticle(true, 8199, centre, m_spell.effect.radius, {}, PowerScale(m_spell), nullptr);
    PlaySoundSequence(centre, {}, "magic\\poison\\start.wav", "magic\\poison\\circle.wav", -1);
    MakeLight(centre, m_spell.effect.radius + Prototype()->lightRange, {});
    m_start = centre;
    m_countdown = m_spell.effect.duration;
    m_phase = kPhaseEffect;
}

// Works like StepWall but hits everything in the radius and needs no main effect. A duration of 8
// gives three hits, at 8, 4 and 0, before the closing tick at -1 and the afterglow.
void CSpellCast::StepPoison() {
    const int32_t m = m_countdown;
    if (m >= 0) {
        if (m % 4 == 0) {
            HitInRadius();
            m_flags |= kFlagPeriodicHit;
        }
        TakeTick();
        return;
    }
    if (m == -1) {
        PlaySound("magic\\poison\\end.wav", m_targetPoint);
        EndArea();
    }
    CountDownAfterglow();
}

// --- timed effects ---

void CSpellCast::StartTimedEffect() {
    if (auto* target = dynamic_cast<CMapObject*>(m_target.Get())) {
        // A copy is changed, so the effect in the cast's own spell stays as it was.
        CTimedEffect effect = m_spell.effect;
        // The scale is stored in sixteenths: 1.5 becomes 24. One byte has room for scales below
        // 16.
        effect.scale = static_cast<uint8_t>(16.0f * PowerScale(m_spell));
        effect.origin = static_cast<uint8_t>(m_extra);
        target->AddTimedEffect(effect);
    }
    // The effect now belongs to the target, so the cast has nothing to wait for.
    m_phase = kPhaseOver;
}

// --- Firework (18) ---

void CSpellCast::StartFirework() {
    CVector centre = m_targetPoint;
    centre.z = Ground(centre) + 1.0f;
    MakeParticle(true, 8201, centre, PowerScale(m_spell), {}, 1.0f, nullptr);
    MakeLight(centre, Prototype()->lightRange, {});
    PlaySoundSequence(centre, {}, "", "magic\\Firework\\%i.wav", 5);
    m_start = centre;
    m_countdown = m_spell.effect.duration;
    m_phase = kPhaseEffect;
}

void CSpellCast::StepFirework() {
    const int32_t m = TakeTick();
    // Tests the lowered countdown, so the show closes on the tick that found 0. Returning here
    // also protects the division below: with a duration of 0 the first step already leaves -1.
    if (m_countdown < 0) {
        if (m == 0) {
            PlaySound("magic\\Firework\\end.wav", m_start);
            Drop(m_main);
            Drop(m_sound);
            RaiseLight();
        }
        if (m_countdown < -80) m_phase = kPhaseOver;
        return;
    }
    const float radius = m_spell.effect.radius;
    m_world->MarkChangedInRadius(m_start, radius + 5.0f);
    // The longer the show has left, the higher the alert.
    const float share = static_cast<float>(m_countdown) / static_cast<float>(m_spell.effect.duration);
    // With a duration of 100 the first tick has 99 left and gives 297; the last has 0 left and
    // gives 50.
    const int32_t level = TruncatedLevel(share * 250.0f + 50.0f);
    std::vector<CMapObject*> units;
    UnitsInRadius(radius, units);
    for (CMapObject* object : units) {
        auto* unit = AsUnit(object);
        if (CUnitServer* server = unit ? unit->GetServer() : nullptr)
            server->GetLogic().GetPerception().Suspect(m_start, level, -1);
    }
}

// --- Clairvoyence (20) ---

void CSpellCast::StartClairvoyance() {
    CVector centre = m_targetPoint;
    centre.z = Ground(centre) + 1.0f;
    m_start = centre;
    const float radius = m_spell.effect.radius;
    MakeParticle(false, 8216, m_targetPoint, radius, {}, 1.0f, nullptr);
    MakeLight(centre, radius, {});
    PlaySound("magic\\Clairvoyence\\start.wav", m_start);
    m_countdown = m_spell.effect.duration;
    m_phase = kPhaseEffect;
}

void CSpellCast::StepClairvoyance() {
    const float radius = m_spell.effect.radius;
    // On each tick the units in the radius are added to the assigned group of the caster's player.
    // A caster that is no unit, or has no player with a server half, reveals nothing.
    if (auto* caster = AsUnit(m_caster.Get())) {
        CPlayer* player = caster->GetOwnerPlayer();
        if (CPlayerServer* half = player ? ServerHalf(*player) : nullptr) {
            std::vector<CMapObject*> units;
            UnitsInRadius(radius, units);
            CObjectRefList seen;
            for (CMapObject* unit : units) seen.AddTail(unit);
            half->GetAssignedGroup().AddList(seen);
        }
        m_world->MarkChangedInRadius(m_start, radius + 5.0f);
    }
    const int32_t m = TakeTick();
    // Uses the lowered countdown, so the end comes on the tick that found 0, one earlier than with
    // CountDownToEnd. Losing the caster ends it too.
    if (m_countdown < 0 || !m_caster) m_phase = kPhaseOver;
    // The closing effect, the opening one with its radius negated, starts eleven ticks before the
    // end. A duration below 11 never reaches this value and closes without it.
    if (m == 11) {
        MakeParticle(false, 8216, m_targetPoint, -radius, {}, 1.0f, nullptr);
        PlaySound("magic\\Clairvoyence\\end.wav", m_start);
    }
}

// --- VisionFog (23) ---

void CSpellCast::StartVisionFog() {
    auto* target = dynamic_cast<CMapObject*>(m_target.Get());
    if (!m_caster || !target) {
        m_phase = kPhaseOver;
        return;
    }
    if (auto* fog = NewEffect<CEffectShowVisibility>({})) {
        // The effect refers to both objects by key, which is why the cast is refused above when
        // either is absent.
        fog->SetUnits(m_caster->GetKey(), target->GetKey());
        SetMainEffect(fog);
    }
    PlaySound("magic\\VisionFog\\start.wav", target->GetEyePoint());
    m_countdown = m_spell.effect.duration;
    m_phase = kPhaseEffect;
}

void CSpellCast::StepVisionFog() {
    const int32_t m = TakeTick();
    const auto* target = dynamic_cast<const CMapObject*>(m_target.Get());
    // The fog ends early when its target is gone or dead. The caster is not tested in this step.
    if (m < 0 || !target || target->IsDead()) m_phase = kPhaseOver;
}

// --- Healing (24) ---

void CSpellCast::StartHealing() {
    auto* target = AsUnit(m_target.Get());
    if (!target) {
        m_phase = kPhaseOver;
        return;
    }
    if (CUnitSpecific* part = target->GetUnitPart()) part->OnHeal(m_spell.effect.power);
    MakeParticle(false, 8198, {}, PowerScale(m_spell), {}, 1.0f, target);
    const CMapObjectServer* server = target->GetMapObjectPart();
    // Read after OnHeal, so it reflects any life the heal has just added. The server half's values
    // are preferred when there is one.
    const bool fullHealth = server ? server->objectParams.life == server->objectParams.maxLife
                                   : target->GetParams().life == target->GetParams().maxLife;
    // An item's automatic heal of a unit at full health stays quiet and dark.
    if (m_extra == 0 || !fullHealth) {
        PlaySound("magic\\Healing\\start.wav", target->GetPosition());
        MakeLight(m_targetPoint, -Prototype()->lightRange, RisingVelocity(Prototype()->lightRange));
    }
    m_countdown = 30;
    m_phase = kPhaseEffect;
}

// --- Teleport (28) ---

void CSpellCast::StartTeleport() {
    const auto* caster = dynamic_cast<const CMapObject*>(m_caster.Get());
    CVector at = caster ? caster->GetPosition() : m_start;
    at.z += Ground(at);
    MakeParticle(true, 8217, at, 1.0f, {}, 1.0f, nullptr);
    at = m_targetPoint;
    at.z = Ground(at) - 0.2f;
    MakeParticle(false, 8217, at, -1.0f, {}, 1.0f, nullptr);
    PlaySound("magic\\Teleport\\start.wav", at);
    MakeLight(at, Prototype()->lightRange, {});
    const int32_t duration = m_spell.effect.duration;
    // Thirty ticks of lead plus the duration, which counts as at least 1. The sum is made in 64
    // bits and capped, so a huge duration cannot overflow.
    m_countdown = duration < 1 ? 31
                               : static_cast<int32_t>(std::min<int64_t>(int64_t{duration} + 30,
                                                                        std::numeric_limits<int32_t>::max()));
    m_phase = kPhaseEffect;
}

void CSpellCast::StepTeleport() {
    const int32_t m = TakeTick();
    auto* caster = dynamic_cast<CMapObject*>(m_caster.Get());
    // Checked on every tick, so a caster that dies or vanishes during the lead is not moved.
    if (m < 0 || !caster || caster->IsDead()) {
        m_phase = kPhaseOver;
        return;
    }
    // The move comes 30 ticks after the start.
    if (m_countdown != std::max(m_spell.effect.duration, 1)) return;
    m_targetPoint.z = caster->GetPosition().z;
    auto* unit = AsUnit(caster);
    CUnitServer* server = unit ? unit->GetServer() : nullptr;
    CAIMap& map = m_world->GetAIMap();
    // A blocked destination is reported to the unit's server half and not tried again. The cast
    // then simply counts down, with its departure effect still held.
    if (!map.CanUnitStandAt(caster, m_targetPoint)) {
        if (server) server->Acknowledge(16);
        return;
    }
    map.GetObjectGrid().Move(caster, m_targetPoint);
    Drop(m_main);
    Drop(m_sound);
    // Other map objects are moved as well, but only units receive the spell's timed effect, the
    // stop and the rising light.
    if (unit) {
        unit->AddTimedEffect(m_spell.effect);
        if (server) server->Stop();
        RaiseLight();
    }
}

// --- kind 39 ---

void CSpellCast::StartKind39() {
    // This kind makes no effects of its own. It sets only the centre that HitInRadius measures
    // from, and the time.
    CVector centre = m_targetPoint;
    centre.z = Ground(centre) + 1.0f;
    m_start = centre;
    m_countdown = m_spell.effect.duration;
    m_phase = kPhaseEffect;
}

void CSpellCast::StepKind39() {
    // Counted down so that it ends (it would otherwise hit for ever).
    const int32_t m = TakeTick();
    if (m < 0) {
        m_phase = kPhaseOver;
        return;
    }
    // Negative values have returned above; otherwise -4 would also pass this test. A duration of 9
    // hits at 8, 4 and 0. Unlike the wall and the poison, this does not set the periodic flag.
    if (m % 4 == 0) HitInRadius();
}
