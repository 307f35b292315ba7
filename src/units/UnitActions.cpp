/*
 * Carries an order of a server unit from its check to its effect. PlanAction finds the animation,
 * the start tick and the tick at which the action takes effect; ConfirmOrder asks it in order to
 * answer the player, StartAction in order to act. StartAction then either leaves the unit to
 * Pursue, which walks or waits, or stores the plan in m_action and calls BeginAction. UpdateAction
 * plays the sequence at the start tick and calls PerformActionMoment at the moment tick. These
 * steps share m_currentOrder, m_action and m_hit, so all three must stay intact until that moment.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ai/AIMap.h"
#include "ai/GameRules.h"
#include "core/CrtRandom.h"
#include "core/IsaacRandom.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "net/Player.h"
#include "objects/Unit.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"
#include "units/UnitServerHelpers.h"
#include "world/WorldServer.h"
#include "world/WorldServerPlayers.h"

using unit_server::ServerOf;

namespace {

constexpr int32_t kSpellFighter = 16;
constexpr int32_t kLooting = 101013, kScience = 0;
constexpr uint32_t kFlagOwnLine = 0x8000000;
constexpr uint32_t kFlagParalysed = 0x10000000;
constexpr uint32_t kFlagFlyingSpell = 0x20000000;
// Compared with squared distances, so it has to exceed them and still fit a float, whose largest
// value is about 3.4e38.
constexpr float kUnlimited = 1.0e38f;
// The least turn rate planning assumes: a unit that cannot turn would plan forever.
constexpr float kLeastTurnRate = 0.001f;

// Whether a unit turning rho a tick still turns toward an aim at the angle whose cosine
// is given after h ticks: the angle (acos of the cosine) above 0.01 and the angle / rho
// at least h. A tracked aim asks this every tick of the plan, so a polynomial that stays
// within 1e-4 of the arc cosine decides every case away from those two thresholds; only
// near them is acos taken, which keeps each decision the one acos gives.
bool StillTurning(float cosine, float rho, int32_t h) {
    // The polynomial covers 0..1; a negative cosine is mirrored below by acos(-x) = pi - acos(x).
    // The cosine must already be clamped to -1..1, or the square root gets a negative number.
    const float x = std::fabs(cosine);
    const float folded =
        std::sqrt(1.0f - x) * (1.5707288f + x * (-0.2121144f + x * (0.0742610f + x * -0.0187293f)));
    const float estimate = cosine < 0 ? std::numbers::pi_v<float> - folded : folded;
    // Ten times the error of the polynomial, so the true angle surely lies between low and high.
    constexpr float kMargin = 1.0e-3f;
    const float low = estimate - kMargin, high = estimate + kMargin;
    const float ticks = static_cast<float>(h);
    if (high <= 0.01f || high / rho < ticks) return false;
    if (low > 0.01f && low / rho >= ticks) return true;
    const float angle = std::acos(cosine);
    // The same count as the jump over trials in PlanAction: with an angle of 1.0 and rho 0.25 the
    // quotient is 4, so ticks 0 to 4 still turn and tick 5 is free. The two must stay in step, or
    // tracked and standing aims would be decided differently.
    return angle > 0.01f && static_cast<int32_t>(angle / rho) + 1 > h;
}

// How far a unit without a player acts on a target: a little beyond its senses.
float SenseReach(const CUnitStats& stats, const CUnitServerState& state) {
    // The sight range shrinks by the sight factor before the two are compared: life sense 8 and
    // sight 20 at factor 0.5 give 1.05 * 10 = 10.5.
    return 1.05f * std::max(stats.perception[CUnitStats::kLifeSense][1],
                            state.m_sightFactor * stats.perception[CUnitStats::kSight][1]);
}

float AttackDelayOf(const CItemWeapon& weapon) {
    // The upper 16 bits of an item id select its prototype. A weapon without one has no delay.
    const CWeaponPrototype* prototype = GetItemDatabase().GetWeapon(weapon.GetId() >> 16);
    return prototype ? static_cast<float>(prototype->attackTime) : 0.0f;
}

bool IsRangedType(int32_t type) {
    return type == kBowType || type == kCrossbowType;
}

// Flags a unit target for the scope so that it does not block its own line of fire.
class COwnLineFlag {
public:
    explicit COwnLineFlag(CUnit* target) : m_target(target) {
        if (m_target)
            m_had = (m_target->GetFlags() & kFlagOwnLine) != 0,
            m_target->SetFlags(m_target->GetFlags() | kFlagOwnLine);
    }
    ~COwnLineFlag() {
        // A flag that was already set on entry is left alone, so an inner scope on the same target
        // does not end the outer one early.
        if (m_target && !m_had) m_target->SetFlags(m_target->GetFlags() & ~kFlagOwnLine);
    }
    COwnLineFlag(const COwnLineFlag&) = delete;
    COwnLineFlag& operator=(const COwnLineFlag&) = delete;

private:
    CUnit* m_target;
    bool m_had = false;
};

// For the scope of a path search toward a target: the target unit is out of the object
// grid (it does not block the way to itself) and the sector graph is not rebuilt.
class CTargetLift {
public:
    CTargetLift(CAIMap* map, CUnit* target) : m_map(map), m_target(target) {
        m_graph = m_map->GetSectorGraphFlag();
        m_map->SetSectorGraphFlag(false);
        // Remembers whether the unit really was in the grid, so that the destructor does not
        // insert one that never was.
        m_lifted = m_target && m_map->GetObjectGrid().Remove(m_target);
    }
    ~CTargetLift() {
        // Undone in reverse order: the unit goes back into the grid while the sector graph flag is
        // still off, and the flag is restored last.
        if (m_lifted) m_map->GetObjectGrid().Insert(m_target);
        m_map->SetSectorGraphFlag(m_graph);
    }
    CTargetLift(const CTargetLift&) = delete;
    CTargetLift& operator=(const CTargetLift&) = delete;

private:
    CAIMap* m_map;
    CUnit* m_target;
    bool m_graph = false;
    bool m_lifted = false;
};

} // namespace

// --- order records the tactics test with ---

void CUnitOrder::SetAttack(CBaseObject* object) {
    Empty();
    kind = kAttack;
    // Values 0 to 5 name a hit location for a called shot; 6 means none is chosen.
    value = 6;
    target.Assign(object);
}

void CUnitOrder::SetSpell(int32_t reference, CBaseObject* object) {
    Empty();
    kind = kCastOnObject;
    value = reference;
    target.Assign(object);
}

// --- what the unit fights with ---

CItemWeapon* CUnitServer::GetWeaponInHand() const {
    return unit_server::WeaponInHand(GetUnit());
}

float CUnitServer::GetWeaponRange() const {
    const CItemWeapon* weapon = GetWeaponInHand();
    // A negative range on the weapon means it has none of its own, and the natural range serves,
    // as it does for an empty hand.
    return weapon && weapon->range >= 0 ? weapon->range : m_stats.naturalCombat[0];
}

bool CUnitServer::HasRangedWeapon() const {
    const CItemWeapon* weapon = GetWeaponInHand();
    return weapon && IsRangedType(weapon->GetWeaponType());
}

bool CUnitServer::HasRangedAttack() const {
    if (GetWeaponInHand()) return HasRangedWeapon();
    // With an empty hand the natural range decides: anything above 1 counts as ranged, except for
    // the spell fighter type.
    return m_stats.naturalWeaponType != kSpellFighter && m_stats.naturalCombat[0] > 1.0f;
}

// The most the unit can deal, split by damage kind: minimum plus the whole spread, times the
// effect factor, times each kind's fraction. Minimum 4 and spread 8 at factor 1 make 12, and a
// fraction of 0.25 shows as 3. A weapon in hand replaces both the natural fractions and the
// natural total.
std::array<int16_t, kDamageKinds> CUnitServer::GetDamageByKind() const {
    std::array<int16_t, kDamageKinds> out{};
    const CUnit* unit = GetUnit();
    const CItemWeapon* weapon = GetWeaponInHand();
    std::array<float, kDamageKinds> fractions = m_stats.naturalDamage;
    float total = m_stats.naturalMinDamage + m_stats.naturalDamageSpread;
    if (weapon) {
        weapon->GetDamage(fractions);
        total = weapon->damageMin + weapon->damageSpread;
    }
    total *= GetAttackEffectFactor(unit);
    for (size_t k = 0; k < kDamageKinds; ++k) out[k] = static_cast<int16_t>(std::lrint(total * fractions[k]));
    return out;
}

// A reference of zero or more is a spell slot. A negative one has its top bit set, and the other
// 31 bits are the index of a quick item: 0x80000002 means the spell of quick item 2. Null comes
// back for a slot out of range, an empty one or an item without a spell.
CSpell* CUnitServer::GetSpellOfRef(int32_t reference) const {
    const CUnit* unit = GetUnit();
    if (!unit) return nullptr;
    if (reference >= 0)
        return reference < int32_t(CUnit::kSpellSlots) ? unit->GetSpell(static_cast<uint32_t>(reference))
                                                       : nullptr;
    const CItem* item = unit->GetQuickItem(static_cast<uint32_t>(reference & 0x7FFFFFFF));
    return item ? item->GetSpell() : nullptr;
}

bool CUnitServer::CanPaySpell(const CUnitOrder& order) const {
    const CUnit* unit = GetUnit();
    const CSpell* spell = GetSpellOfRef(order.value);
    if (!unit || !spell) return false;
    if (order.value < 0) {
        const CItem* item = unit->GetQuickItem(static_cast<uint32_t>(order.value & 0x7FFFFFFF));
        if (!item) return false;
        // An item of prototype type 8 passes whatever its energy is; others must hold the full
        // mana of the spell, without the intelligence factor.
        return item->GetPrototypeType() == 8 || item->magicEnergy >= spell->mana;
    }
    // Units without a party pay nothing for the spells in their slots, and ReleaseSpell takes
    // nothing from them.
    if (!unit->HasParty()) return true;
    const CMapObjectServer* part = unit->GetMapObjectPart();
    // This product has to match the one ReleaseSpell subtracts, or a spell could be accepted here
    // and then cost more than the unit has.
    return part && spell->mana * m_stats.GetIntelligenceFactor() <= part->objectParams.mana;
}

bool CUnitServer::IsAttacking() const {
    if (m_currentOrder.kind == CUnitOrder::kAttack) return true;
    if (m_currentOrder.kind != CUnitOrder::kCastAtPoint && m_currentOrder.kind != CUnitOrder::kCastOnObject)
        return false;
    // A cast counts as an attack by the kind of its spell, so a reference that leads to no spell
    // is no attack.
    const CSpell* spell = GetSpellOfRef(m_currentOrder.value);
    return spell && (spell->GetKind() < 9 || spell->GetKind() == 26);
}

// --- reach, planning and the line of fire ---

float CUnitServer::GetOrderReach(const CUnitOrder& order) const {
    const CUnit* unit = GetUnit();
    if (!unit) return 0;
    // An order tied to a fixed point has to be carried out from that point, whatever the range of
    // the weapon or spell; 0.2 is the tolerance for standing on it.
    if (order.fixedPoint) return 0.2f;
    const auto* target = dynamic_cast<const CMapObject*>(order.target.Get());
    const auto* targetUnit = AsUnit(target);
    if (order.kind == CUnitOrder::kCastAtPoint || order.kind == CUnitOrder::kCastOnObject) {
        // A spell fighter without a party keeps its natural range for every cast, whatever spell
        // is referenced.
        if (m_stats.naturalWeaponType == kSpellFighter && !unit->HasParty()) return m_stats.naturalCombat[0];
        const CSpell* spell = GetSpellOfRef(order.value);
        return spell ? spell->range : 10.0f;
    }
    if (order.kind == CUnitOrder::kSkill) {
        if (!target) return 0;
        if (order.value == kLooting) return unit->GetRadius() + 0.3f * target->GetRadius();
        if (targetUnit) return unit->GetBodyRadius() + targetUnit->GetBodyRadius() + 0.6f;
        return unit->GetRadius() + target->GetRadius() - 0.1f;
    }
    if (targetUnit) {
        // The floor keeps very short weapons usable between two bodies. With body radii 0.4 and
        // 0.5 and range 0.3 the reach is 0.9 + 0.6 = 1.5; between two units with parties the floor
        // is lower, the range counts, and it is 1.2.
        const float floor = unit->HasParty() && targetUnit->HasParty() ? 0.20000002f : 0.6f;
        return unit->GetBodyRadius() + targetUnit->GetBodyRadius() + std::max(GetWeaponRange(), floor);
    }
    return target ? unit->GetRadius() + target->GetRadius() + GetWeaponRange() : GetWeaponRange();
}

// Judges an action from where the unit stands now against the aim, the place the target will have
// at the given tick. The tests run in order: the senses of a unit without a party, bodies in the
// way of a melee blow or skill, the paralysis flag for spells, and last the line of sight.
bool CUnitServer::IsLineClear(const CUnitOrder& order, const CVector& aim, int32_t tick) const {
    const CUnit* unit = GetUnit();
    const auto* target = dynamic_cast<const CMapObject*>(order.target.Get());
    if (!unit || target == unit || order.fixedPoint) return true;
    const CVector here = unit->GetPosition();
    if (!unit->HasParty() && target) {
        const float reach = SenseReach(m_stats, m_state);
        if (DistanceSquaredXY(aim, here) > reach * reach) return false;
    }
    const bool spell = order.kind == CUnitOrder::kCastAtPoint || order.kind == CUnitOrder::kCastOnObject;
    // A weapon that is not a bow or crossbow but reaches 3 or more is not blocked by bodies.
    const bool melee = order.kind == CUnitOrder::kAttack && !HasRangedWeapon() && GetWeaponRange() < 3.0f;
    if (melee || order.kind == CUnitOrder::kSkill) {
        const CVector d = aim - here;
        const float length2 = d.x * d.x + d.y * d.y;
        for (const CObjectRef& ref : const_cast<CUnitServer*>(this)->m_logic.GetPerception().GetSeen()) {
            const auto* other = AsUnit(ref.Get());
            if (!other || other == unit || other == target || other->IsDead() || length2 <= 0) continue;
            if (other->GetFlags() & kFlagOwnLine) continue;
            const CVector p = other->GetAimPoint(static_cast<float>(tick)) - here;
            // t is how far along the line the other body stands, from 0 at the unit to 1 at the
            // aim, and u its distance to the side. With the aim at (2, 0) and a body at (1, 0.2),
            // t is 0.5 and u is 0.2, so the way is blocked. The ends of the line are left out,
            // since bodies close to the fighter or the target do not stand between them.
            const float t = (p.x * d.x + p.y * d.y) / length2;
            const float u = (p.y * d.x - p.x * d.y) / std::sqrt(length2);
            if (t > 0.1f && t < 0.9f && std::fabs(u) < 0.3f) return false;
        }
    }
    if (spell && (unit->GetFlags() & kFlagParalysed)) return false;
    const CSpell* spellObject = spell ? GetSpellOfRef(order.value) : nullptr;
    const CSpellPrototype* prototype = spellObject ? spellObject->GetPrototype() : nullptr;
    const bool needsSight = order.kind == CUnitOrder::kAttack || (prototype && prototype->lineOfSight);
    if (!needsSight) return true;
    CVector to = aim;
    // A squared distance: a weapon attack on an aim nearer than about 3.16 needs no look at the
    // terrain.
    float minimum = 10.0f;
    if (spell) {
        const auto* targetUnit = AsUnit(target);
        // A spell skips the look only when the two bodies nearly touch. Without a target unit the
        // minimum is 0, so the line is always examined.
        minimum = targetUnit ? unit->GetBodyRadius() + targetUnit->GetBodyRadius() + 0.3f : 0.0f;
        minimum *= minimum;
        if (!target) to.z = unit->GetGroundHeight(aim.x, aim.y) + 1.0f;
    }
    if (DistanceSquaredXY(to, here) < minimum) return true;
    // A unit is seen at its eye above the ground where it will stand.
    if (const auto* targetUnit = AsUnit(target))
        to.z = targetUnit->GetGroundHeight(aim.x, aim.y) + targetUnit->GetEyeHeight();
    const CVector eye{here.x, here.y, unit->GetGroundHeight(here.x, here.y) + unit->GetEyeHeight()};
    // Part of the view is enough: the line counts as blocked only below a factor of 0.1.
    // CanSpellReach and GetTimeToReach use the same limit, so their answers agree with this one.
    return Map()->GetLineOfSightFactor(eye, to) >= 0.1f;
}

// Looks for the first tick from now at which the unit has turned to its aim and the aim is near
// enough, then fixes the start there and the moment r ticks later. A false result can leave the
// action partly filled, so it may be used only after true. The target should carry the own-line
// flag during the call, as both callers here arrange.
bool CUnitServer::PlanAction(const CUnitOrder& order, CUnitAction& action) {
    CUnit* unit = GetUnit();
    if (!unit) return false;
    const float reach = GetOrderReach(order);
    if (order.fixedPoint && DistanceSquaredXY(order.point, unit->GetPosition()) > reach * reach) return false;
    action.Clear();
    const bool isSpell = order.kind == CUnitOrder::kCastAtPoint || order.kind == CUnitOrder::kCastOnObject;
    // The distance to the fixed point was tested above, so the distance to the target no longer
    // limits anything. The square, 1e20, still fits a float.
    const float limit = order.fixedPoint ? 1.0e10f : reach;
    auto* target = dynamic_cast<CMapObject*>(order.target.Get());
    auto* targetUnit = AsUnit(target);
    CVector d = (target ? target->GetAnimationPoint() : order.point) - unit->GetPosition();
    float D2 = d.x * d.x + d.y * d.y;
    const float L2 = limit * limit;
    const bool moving = targetUnit && targetUnit->GetMoveSpeed() > 0;
    // An aim that stays where it is gives every trial the same distance and angle:
    // tracking it decides as the single look below does.
    const bool fixed = targetUnit && targetUnit->IsAimPointFixed();
    // A blow or skill at an aim out of reach that does not move is refused before its
    // animation is looked up (a cast's animation draws its variant: it is always built).
    if (!isSpell && D2 > L2 && !(moving && !fixed)) return false;
    int32_t moment = 0;
    const CSpell* spell = nullptr;
    if (order.kind == CUnitOrder::kAttack) {
        action.hitLocation = ChooseAttackAnimation(order, target, action.sequence, moment);
    } else if (isSpell) {
        spell = GetSpellOfRef(order.value);
        // No spell record holds a casting time (the prototype's duration is how long its
        // effect lasts): a cast takes as long as the cast animation itself.
        BuildCastAnimation(action.sequence, moment, 0);
    } else {
        BuildActionAnimation(action.sequence, moment, CUnitOrder::kSkill, static_cast<uint32_t>(order.value));
    }
    if (action.sequence.Empty()) {
        // A model without the animation still acts: an upright pose held for the action.
        action.sequence.steps.push_back({CActionStep::kNone, CActionStep::kUprightPose, 0, 0, 8, 0});
        moment = 4;
    }
    // Keeps the moment at least one tick after the start, so that UpdateAction has a tick on which
    // to begin the sequence before the effect.
    const int32_t r = std::max(1, moment);
    float moveRate = 0, turnRate = 0;
    unit->GetMoveRates(moveRate, turnRate);
    const float rho = std::max(std::fabs(turnRate), kLeastTurnRate);
    // Enough ticks for half a turn, the most a unit ever has to make, and a few more: at 0.1 a
    // tick, pi / 0.1 rounds to 31, which gives 34 trials.
    const int32_t trials = static_cast<int32_t>(std::lrint(std::numbers::pi_v<float> / rho)) + 3;
    const CVector heading = unit->GetFacing();
    float A2 = L2;
    bool tracking = false;
    int32_t flight = 0;
    if (targetUnit) {
        const float D = std::sqrt(D2);
        // True when the target is out of reach or at least 60 degrees off the facing, since half
        // the distance is the cosine of 60 degrees times the distance. Its path is then followed
        // tick by tick and half a unit of slack is enough.
        if (D2 > L2 || D * 0.5f >= d.x * heading.x + d.y * heading.y) {
            A2 = (limit + 0.5f) * (limit + 0.5f);
            tracking = moving && !fixed;
        } else {
            // A target in reach and in front is aimed at where it is, so the slack must cover the
            // way it may go meanwhile. Speed 0.1, moment 10, 34 trials and limit 2 give 0.1 * 27 *
            // 0.5 + 2.5 = 3.85.
            const float a = targetUnit->GetMoveSpeed() * (float(r) + float(trials) / 2) * 0.5f + limit + 0.5f;
            A2 = a * a;
        }
        if (isSpell && spell && moving && (spell->flags & kFlagFlyingSpell) && spell->speed > 0) {
            // The ticks the spell spends in the air are added to the tick aimed at: distance 10 at
            // speed 10 gives 15 - 3 = 12. At very short distances the result can be slightly
            // negative.
            flight = static_cast<int32_t>(D * 15.0f / spell->speed - 3.0f);
            tracking = !fixed;
        }
    }
    const int32_t now = Now();
    float previous = 1.0e30f;
    // An aim out of reach that does not move never comes nearer: every trial would pass.
    if (!tracking && D2 > L2 && !(D2 > previous)) return false;
    // Without tracking the aim stays put, and so do its distance and angle: the trials
    // the turn does not allow yet are skipped at once.
    float angle = -1;
    for (int32_t h = 0; h < trials; ++h) {
        if (tracking) {
            d = targetUnit->GetAimPoint(static_cast<float>(now + h + flight + r)) - unit->GetPosition();
            D2 = d.x * d.x + d.y * d.y;
        }
        // An aim out of reach is waited for while it comes nearer. Once it moves away again, the
        // unit acts if it is still inside the slack and gives up otherwise. With L2 = 4 and A2 =
        // 6.25, squared distances of 5.0, 4.5 and 4.8 lead to an action on the third trial. The
        // first trial never counts as growing, because previous starts at 1e30.
        if (D2 > L2) {
            const bool growing = D2 > previous;
            previous = D2;
            if (!growing) continue;
            if (D2 >= A2) return false;
        } else {
            previous = D2;
        }
        // An action on the unit itself, or on the very spot it stands on, needs no turn; skipping
        // it also avoids dividing by a zero distance.
        if (target != unit && (d.x != 0 || d.y != 0)) {
            const auto cosine = [&] {
                return std::clamp((d.x * heading.x + d.y * heading.y) / std::sqrt(D2), -1.0f, 1.0f);
            };
            if (tracking) {
                if (StillTurning(cosine(), rho, h)) continue;
            } else {
                if (angle < 0) angle = std::acos(cosine());
                if (angle > 0.01f) {
                    const int32_t turned = static_cast<int32_t>(angle / rho) + 1;
                    if (h < turned) {
                        // One less than the tick wanted, because the loop adds one before the next
                        // trial.
                        h = turned - 1;
                        continue;
                    }
                }
            }
        }
        const CVector aim = unit->GetPosition() + d;
        // The line is examined for the tick of the effect, not of the start. If it is blocked the
        // plan fails at once, without trying later ticks.
        if (!IsLineClear(order, aim, now + h + r)) return false;
        action.startTick = now + h;
        action.momentTick = action.startTick + r;
        action.targetKey = target ? target->GetKey() : -1;
        action.rangeSquared = order.fixedPoint ? kUnlimited : A2;
        // For a cast the value is a spell reference and no hit location, so the spell branch below
        // clears this again.
        action.calledShot = order.value != 6 ? 1 : 0;
        action.direction = d;
        if (isSpell) {
            action.spellFlag = 1;
            action.calledShot = 0;
            // Without a key BeginAction turns the unit to the stored direction, which includes the
            // lead for the flight, instead of to the target's present place.
            if (spell && (spell->flags & kFlagFlyingSpell)) action.targetKey = -1;
            const uint32_t kind = spell ? spell->GetKind() : 0;
            const CSpellPrototype* prototype = spell ? spell->GetPrototype() : nullptr;
            // Two kinds have a fixed code and the others take their school; 8 lies outside the
            // schools, so AttachCastingGlow picks the plain glow for it.
            action.effectCode = kind == 40 ? 1 : kind == 41 ? 0 : prototype ? prototype->school : 8;
        }
        return true;
    }
    return false;
}

bool CUnitServer::CanPerformOrder(const CUnitOrder& order) {
    CUnit* unit = GetUnit();
    auto* targetUnit = AsUnit(order.target.Get());
    if (!unit || !IsTargetAttackable(order)) return false;
    // Has to outlive the call to PlanAction, whose line test reads the flag.
    COwnLineFlag flag(targetUnit);
    CUnitAction scratch;
    return PlanAction(order, scratch);
}

bool CUnitServer::IsTargetAttackable(const CUnitOrder& order) const {
    const auto* targetUnit = AsUnit(order.target.Get());
    if (order.kind != CUnitOrder::kAttack && order.kind != CUnitOrder::kSkill) return true;
    if (!targetUnit || targetUnit->IsDead() || targetUnit->GetGridClass() != 0) return true;
    if (order.kind == CUnitOrder::kAttack && HasRangedWeapon()) return true;
    // The limit holds for melee blows and skills on a living unit of grid class 0. A target with
    // offset 1.0 at height 0.6 is too high; a bow or crossbow has already passed above.
    return targetUnit->GetHeightOffset() + targetUnit->GetPosition().z < 1.5f;
}

bool CUnitServer::CanSpellReach(CBaseObject* spell, CBaseObject* caster, const CVector& casterPosition,
                                CBaseObject* target, const CVector& targetPoint) const {
    const auto* object = dynamic_cast<const CSpell*>(spell);
    const CSpellPrototype* prototype = object ? object->GetPrototype() : nullptr;
    const CUnit* unit = GetUnit();
    if (!prototype || !prototype->lineOfSight || !unit) return true;
    // The caster's eye: a unit's own, else this unit's height over the caster's point.
    const CUnit* casterUnit = AsUnit(caster);
    const CUnit* eyeOf = casterUnit ? casterUnit : unit;
    const CVector eye{casterPosition.x, casterPosition.y,
                      eyeOf->GetGroundHeight(casterPosition.x, casterPosition.y) + eyeOf->GetEyeHeight()};
    const CUnit* targetUnit = AsUnit(target);
    CVector seen = targetPoint;
    seen.z = targetUnit ? targetUnit->GetGroundHeight(seen.x, seen.y) + targetUnit->GetEyeHeight()
                        : unit->GetGroundHeight(seen.x, seen.y) + 1.0f;
    return Map()->GetLineOfSightFactor(seen, eye) >= 0.1f;
}

bool CUnitServer::CanPerformOrderFrom(const CUnitOrder& order, const CVector& position) {
    CUnit* unit = GetUnit();
    if (!unit) return false;
    const CVector home = unit->GetPosition();
    // PlanAction and the line test read the unit's own position, so it is moved for the question
    // and put back before returning. The facing stays as it is, so the turn is judged from the
    // present heading.
    unit->SetPosition(position);
    const bool can = CanPerformOrder(order);
    unit->SetPosition(home);
    return can;
}

// A quick way to rule out an area: true means that no point within slack of the position can serve
// the order. With reach 1.5 and slack 2 that holds from a distance of 3.51 on. False promises
// nothing, and the full check is still needed.
bool CUnitServer::IsTargetBeyondReachAround(const CUnitOrder& order, const CVector& position,
                                            float slack) const {
    const CUnit* unit = GetUnit();
    const CUnit* target = AsUnit(order.target.Get());
    if (!unit || !target || target == unit || order.kind != CUnitOrder::kAttack || order.fixedPoint)
        return false;
    // PlanAction acts only where the target lies within the order's reach, and the line
    // test of a unit without a player only within its senses. CanPerformOrder aims at
    // where the target stands, moving or not: its path is not tracked.
    float reach = GetOrderReach(order);
    if (!unit->HasParty()) reach = std::min(reach, SenseReach(m_stats, m_state));
    // A small margin keeps rounding from ever refusing a point that could serve.
    const float bound = reach + slack + 0.01f;
    return DistanceSquaredXY(target->GetAnimationPoint(), position) > bound * bound;
}

// --- confirming an order to its player ---

bool CUnitServer::ConfirmOrder(CUnitOrder& order, int32_t code) {
    // Tells whether the order can be carried out now or after a walk, and shows the player the
    // way. An order that works from here is answered without a path; otherwise a path is planned
    // and the order is tried again from its end. The unit itself is not sent off here.
    CUnit* unit = GetUnit();
    if (!unit) return false;
    const bool skill = order.kind == CUnitOrder::kSkill;
    CMovePlan plan;
    // For a skill this may already fill the plan with the way to the chosen spot; other orders
    // pass without a search.
    const bool spot = !skill || ChooseSkillSpot(order, plan);
    // A unit without an owner player has nobody to answer, so only the choice of the spot counts.
    if (!unit->GetOwnerPlayer()) return spot;
    CPlayerServer* half = unit_server::HalfOf(unit);
    auto* target = dynamic_cast<CMapObject*>(order.target.Get());
    const CVector goal = target && !order.fixedPoint ? target->GetPosition() : order.point;
    CMoveCommand shown;
    if (!spot) {
        if (half) half->SendUnitMovement(unit, shown, goal.x, goal.y, 3, 1, kDefaultLimit);
        return false;
    }
    const bool attackable = IsTargetAttackable(order);
    if (attackable && CanPerformOrder(order)) {
        if (half) half->SendUnitMovement(unit, shown, goal.x, goal.y, 3, 0, 0);
        Acknowledge(code);
        return true;
    }
    // A fixed-point order whose plan already holds a path keeps it; everything else is searched
    // anew.
    if (!order.fixedPoint || plan.command.kind != CMoveCommand::kPath) {
        CAIMap* map = Map();
        CTargetLift lift(map, AsUnit(target));
        const int32_t water = unit->GetInWater();
        // Pursue sets the same value before its own search, so the way shown here is found under
        // the same condition. The unit's own value comes back right after.
        unit->SetInWater(1);
        plan.Reset();
        plan.retryAllowed = 0;
        // A failed search becomes a plan to stand here, so the test below is simply made from the
        // present position.
        if (!map->FindPath(*unit, {goal.x, goal.y, 0}, plan, kDefaultLimit, 0)) plan.SetStandHere(*unit);
        unit->SetInWater(water);
    }
    plan.CopyTo(shown);
    const CVector end = shown.kind == CMoveCommand::kPath ? shown.GetTargetPoint() : unit->GetPosition();
    const bool can = attackable && CanPerformOrderFrom(order, {end.x, end.y, unit->GetPosition().z});
    const float time = can ? GetTimeToReach(order, plan) : kDefaultLimit;
    const bool attack = order.kind == CUnitOrder::kAttack;
    if (half) half->SendUnitMovement(unit, shown, goal.x, goal.y, attack ? 2 : 1, can ? 0 : 1, time);
    if (can) {
        Acknowledge(code);
        return true;
    }
    Acknowledge(attack ? kNoticeNoWayToTarget : kNoticeNoPath);
    return false;
}

// Walks a mover along the plan in steps of five ticks and returns the first sampled time at which
// the target is in reach and, where the order needs it, in sight. The target is taken to stand
// still. Anything but a path takes no time.
float CUnitServer::GetTimeToReach(const CUnitOrder& order, const CMovePlan& plan) {
    CUnit* unit = GetUnit();
    if (!unit || plan.command.kind != CMoveCommand::kPath) return 0;
    CMoveCommand command;
    plan.CopyTo(command);
    // Rounded before the mover begins, so that the time belongs to the rounded path and not to the
    // finer plan.
    command.RoundToWire();
    CUnitMover mover;
    unit->GetMoveRates(mover.speed, mover.turnRate);
    mover.Begin(command);
    const auto* target = dynamic_cast<const CMapObject*>(order.target.Get());
    const auto* targetUnit = AsUnit(target);
    const CVector aim = target && !order.fixedPoint ? target->GetAnimationPoint() : order.point;
    const float reach = GetOrderReach(order);
    bool needsSight = order.kind == CUnitOrder::kAttack;
    if (order.kind == CUnitOrder::kCastAtPoint || order.kind == CUnitOrder::kCastOnObject) {
        const CSpell* spell = GetSpellOfRef(order.value);
        needsSight = spell && spell->GetPrototype() && spell->GetPrototype()->lineOfSight;
    }
    CVector sighted = aim;
    sighted.z = targetUnit ? targetUnit->GetGroundHeight(aim.x, aim.y) + targetUnit->GetEyeHeight()
                           : unit->GetGroundHeight(aim.x, aim.y) + 1.0f;
    // A path ends at the latest when the unit stops; the bound keeps a looping path finite.
    constexpr int32_t kStep = 5, kLongest = 100000;
    CVector last;
    for (int32_t t = 0; t <= kLongest; t += kStep) {
        CMoverState state;
        mover.Evaluate(&World(), command, static_cast<float>(command.startTick + t), state);
        // Mover coordinates count half units: 21 stands for 10.5 on the map.
        const CVector at{state.x * 0.5f, state.y * 0.5f, 0};
        if (DistanceSquaredXY(at, aim) <= reach * reach) {
            const CVector eye{at.x, at.y, unit->GetGroundHeight(at.x, at.y) + unit->GetEyeHeight()};
            if (!needsSight || Map()->GetLineOfSightFactor(eye, sighted) >= 0.1f)
                return static_cast<float>(t);
        }
        // The same place twice in a row means the unit has stopped, and waiting longer would
        // change nothing. The first sample has no predecessor to compare with.
        if (t > 0 && at.x == last.x && at.y == last.y) return static_cast<float>(t);
        last = at;
    }
    return static_cast<float>(kLongest);
}

// --- the paralysis flag and the hand ---

void CUnitServer::UpdateParalysis() {
    CUnit* unit = GetUnit();
    if (!unit) return;
    // Spell fighters are exempt. The flag bars casts only: the line test, UpdateActionOrder and
    // IsActionValid each look at it for spells, and plain attacks go on.
    const bool paralysed = unit->HasTimedEffect(32) && m_stats.naturalWeaponType != kSpellFighter;
    unit->SetFlags(paralysed ? unit->GetFlags() | kFlagParalysed : unit->GetFlags() & ~kFlagParalysed);
}

bool CUnitServer::SelectHand(int32_t slot) {
    CUnit* unit = GetUnit();
    if (!unit) return false;
    const CItem* weapon = slot >= 0 && slot < int32_t(CUnit::kWeaponSlots)
                              ? unit->GetWeapon(static_cast<uint32_t>(slot))
                              : nullptr;
    // An empty slot, one out of range and a worn-out weapon all end as -1, the empty hand.
    // Durability is rounded first, so 0.6 still counts as 1 and 0.4 as broken.
    if (!weapon || std::lrint(weapon->durability) < 1) slot = -1;
    unit->MarkChanged(CUnit::kGaitBlock);
    unit->SetCurrentWeaponSlot(slot);
    unit->SetSelectedWeapon(slot);
    if (unit->HasParty()) m_logic.GetAttackOptions().Build(*unit);
    RefreshItemSpells();
    return slot >= 0;
}

// --- the action cycle ---

void CUnitServer::EndActionOrder(int32_t notice) {
    // A negative notice ends the order without a word to the player, as StartAction does when the
    // needed mode cannot be reached.
    if (notice >= 0) Acknowledge(notice);
    m_orderFailed = 1;
    m_currentOrder.Empty();
    // An order already waiting is kept and follows next; standing is filled in only when there is
    // none.
    if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.kind = CUnitOrder::kStand;
    EndAction(true);
}

// Checks that the current order still makes sense before StartAction tries it again. A failed
// path, noted earlier by Pursue in m_pathFailed, ends the order here with its notice.
void CUnitServer::UpdateActionOrder() {
    CUnit* unit = GetUnit();
    if (!unit) return;
    auto* target = dynamic_cast<CMapObject*>(m_currentOrder.target.Get());
    auto* targetUnit = AsUnit(target);
    const bool spell =
        m_currentOrder.kind == CUnitOrder::kCastAtPoint || m_currentOrder.kind == CUnitOrder::kCastOnObject;
    if (unit->HasParty() && targetUnit && !targetUnit->IsDead() &&
        !m_logic.GetPerception().IsVisible(*unit, *targetUnit)) {
        // One unit of the same player that sees the target is enough to keep the order going; it
        // is dropped only when none does. This relies on a unit with a party having an owner
        // player.
        bool seen = false;
        for (const CObjectRef& ref : unit->GetOwnerPlayer()->GetUnits().Snapshot()) {
            const auto* mate = AsUnit(ref.Get());
            if (mate && mate != unit && mate->GetServer() &&
                const_cast<CUnitServer*>(mate->GetServer())
                    ->GetLogic()
                    .GetPerception()
                    .IsVisible(*mate, *targetUnit))
                seen = true;
        }
        if (!seen) return EndActionOrder(kNoticeTargetUnseen);
    }
    const bool skillOnDead = m_currentOrder.kind == CUnitOrder::kSkill &&
                             (m_currentOrder.value == kLooting || m_currentOrder.value == kScience);
    const CSpell* spellObject = spell ? GetSpellOfRef(m_currentOrder.value) : nullptr;
    const bool flyingWithout = spell && !target && spellObject && (spellObject->flags & kFlagFlyingSpell);
    bool valid = !(spell && (unit->GetFlags() & kFlagParalysed));
    // The target must be there and alive, with three exceptions: looting and science may work on
    // the dead, a flying spell may go without a target, and a cast at a point needs none.
    valid = valid && ((target && (!target->IsDead() || skillOnDead)) || skillOnDead || flyingWithout ||
                      m_currentOrder.kind == CUnitOrder::kCastAtPoint);
    if (valid && !m_pathFailed) return StartAction();
    if (m_pathFailed)
        return EndActionOrder(m_currentOrder.kind == CUnitOrder::kAttack ? kNoticeNoWayToTarget
                                                                         : kNoticeNoPath);
    // An order that has merely lost its sense ends quietly: unlike EndActionOrder, this neither
    // sends a notice nor sets m_orderFailed.
    m_currentOrder.Empty();
    if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.kind = CUnitOrder::kStand;
    EndAction(true);
}

// Decides between acting and pursuing. Until a plan succeeds the unit is left to Pursue, and only
// then are the mode, the height of the target and the price of a spell looked at, each able to end
// or delay the order. Nothing is stored in m_action before all of that has passed.
void CUnitServer::StartAction() {
    CUnit* unit = GetUnit();
    if (!unit) return;
    m_bodyChangeWait = 0;
    const bool attack = m_currentOrder.kind == CUnitOrder::kAttack;
    const bool spell =
        m_currentOrder.kind == CUnitOrder::kCastAtPoint || m_currentOrder.kind == CUnitOrder::kCastOnObject;
    if (attack && Now() < m_nextAttackTick) return Pursue();
    // Changed before planning, because reach, animation and line test all depend on the weapon in
    // hand.
    if (unit->GetSelectedWeapon() >= 0 && unit->GetSelectedWeapon() != unit->GetCurrentWeaponSlot())
        SelectWeapon(unit->GetSelectedWeapon());
    auto* targetUnit = AsUnit(m_currentOrder.target.Get());
    CUnitAction planned;
    bool plannable = false;
    {
        // The inner block ends the flag before any of the returns below can lead into Pursue.
        COwnLineFlag flag(targetUnit);
        plannable = PlanAction(m_currentOrder, planned);
    }
    // A body another unit is already looting is waited for, as a target out of reach is.
    const bool looting = m_currentOrder.kind == CUnitOrder::kSkill && m_currentOrder.value == kLooting;
    if (!plannable || (looting && IsLootTakenByOther())) return Pursue();
    if (m_currentOrder.kind != CUnitOrder::kSkill) {
        // Attacks need mode 2. A human casting keeps the present mode and is raised only from 0 to
        // 1; other casters need mode 2 as well.
        const int32_t needed = spell && IsHuman() ? std::max(1, m_currentMode.mode) : 2;
        if (m_currentMode.mode != needed && !(spell && IsHuman() && m_currentMode.mode != 0)) {
            unit->SetGaits(unit->GetGait(), needed);
            ReadModes();
            if (ApplyRequestedMode()) {
                // The change of mode takes time, so the order waits. The mark also lets
                // IsLootingInAction count a looter that is still changing.
                m_bodyChangeWait = 1;
                return;
            }
            if (m_currentMode.mode != needed) return EndActionOrder(-1);
        }
    }
    if (!IsTargetAttackable(m_currentOrder)) return EndActionOrder(kNoticeOutOfReach);
    if (attack && planned.startTick < m_nextAttackTick) return Pursue();
    if (attack) {
        const CItemWeapon* weapon = GetWeaponInHand();
        const float delay = weapon ? AttackDelayOf(*weapon) : m_stats.naturalAttackDelay;
        const float actions = m_stats.GetActions();
        // Delay 6 with 3 actions gives 6 * 15 / 3 = 30 ticks. A unit with no actions waits for
        // nothing, which also avoids the division by zero.
        const int32_t wait = actions > 0 ? static_cast<int32_t>(std::lrint(delay * 15.0f / actions)) : 0;
        // Counted from now and not from the planned start; the maximum keeps a later tick that is
        // already set.
        m_nextAttackTick = std::max(m_nextAttackTick, Now() + wait);
    }
    // Only checked here. The price is taken when the spell is released, so an action broken off
    // before its moment costs nothing.
    if (spell && !CanPaySpell(m_currentOrder))
        return EndActionOrder(m_currentOrder.value < 0 ? kNoticeItemCannotPay : kNoticeNoMana);
    const CUnitServer* targetServer = ServerOf(targetUnit);
    // False when the target's own order is aimed at this unit; BeginAction then passes 0 instead
    // of the moment tick for the turn.
    const bool turn = !(targetServer && targetServer->GetCurrentOrder().target.Get() == unit);
    m_action = planned;
    bool miss = false;
    if (attack && targetUnit && targetServer) {
        // Takes a unit with a party, no bow or crossbow, a place behind the target and a target
        // that has not asked for a combat mode.
        const bool backstab = unit->HasParty() && !HasRangedWeapon() && unit->IsBehind(*targetUnit) &&
                              !targetServer->GetRequestedMode().combat;
        FillHitInfo(backstab, planned.hitLocation, planned.calledShot != 0);
        // A blow at a unit is decided at the start, so that the animation already knows a miss.
        // DeliverBlow hands out the same m_hit at the moment, so nothing may overwrite it in
        // between.
        miss = !const_cast<CUnitServer*>(targetServer)->ResolveHit(m_hit, unit);
    }
    BeginAction(turn, miss);
}

bool CUnitServer::IsLootingInAction(const CBaseObject* target) const {
    // A unit still changing its mode for the looting already holds its claim, so a second looter
    // does not start in that gap.
    return m_currentOrder.kind == CUnitOrder::kSkill && m_currentOrder.value == kLooting &&
           m_currentOrder.target.Get() == target && (m_activity == kActing || m_bodyChangeWait != 0);
}

bool CUnitServer::IsLootTakenByOther() {
    const CUnit* unit = GetUnit();
    const CBaseObject* target = m_currentOrder.target.Get();
    if (!unit || !target) return false;
    const auto looting = [&](const CBaseObject* object) {
        const CUnit* other = AsUnit(object);
        return other && other != unit && ServerOf(other) && ServerOf(other)->IsLootingInAction(target);
    };
    for (const CObjectRef& ref : m_logic.GetPerception().GetSeen())
        if (looting(ref.Get())) return true;
    // In a network game another player's looter need not be in sight.
    if (!World().IsNetworkGame()) return false;
    for (const CObjectRef& player : PlayersByKey(World().GetPlayerManager()))
        for (const CObjectRef& ref : static_cast<CPlayer*>(player.Get())->GetUnits().Snapshot())
            if (looting(ref.Get())) return true;
    return false;
}

// Tries the units from the nearest outward and returns the first that can do the skill from where
// it stands or from the end of a path. If none can, the nearest is returned, so the result is null
// only for an empty group.
CUnit* CUnitServer::ChooseGroupActor(std::span<CUnit* const> units, CBaseObject* target, int32_t value) {
    CUnitOrder order;
    order.kind = CUnitOrder::kSkill;
    order.value = value;
    order.target.Assign(target);
    const auto* placed = dynamic_cast<const CMapObject*>(target);
    const CVector point = placed ? placed->GetAnimationPoint() : order.point;
    std::vector<CUnit*> left(units.begin(), units.end());
    CUnit* first = nullptr;
    while (!left.empty()) {
        auto nearest = left.begin();
        float best = ((*nearest)->GetPosition() - point).LengthSquared();
        for (auto it = left.begin(); it != left.end(); ++it) {
            const float d = ((*it)->GetPosition() - point).LengthSquared();
            if (d < best) best = d, nearest = it;
        }
        CUnit* unit = *nearest;
        if (!first) first = unit;
        if (CUnitServer* server = unit->GetServer()) {
            if (server->CanPerformOrder(order)) return unit;
            CMovePlan plan;
            CVector from = unit->GetPosition();
            // If no path is found, from stays at the unit's own position and the second question
            // is asked there.
            if (server->Map()->FindPath(*unit, point, plan, kDefaultLimit, 0))
                from = {plan.goalX * 0.5f, plan.goalY * 0.5f, 0};
            if (server->CanPerformOrderFrom(order, from)) return unit;
        }
        left.erase(nearest);
    }
    return first;
}

// Brings the unit into reach, or lets it wait when the target is in reach or comes by itself. It
// notes a hopeless path in m_pathFailed, which UpdateActionOrder turns into the end of the order.
// Orders without a target, or tied to a point, take the short way at the bottom.
void CUnitServer::Pursue() {
    CUnit* unit = GetUnit();
    if (!unit) return;
    unit->SetInWater(1);
    auto* target = dynamic_cast<CMapObject*>(m_currentOrder.target.Get());
    auto* targetUnit = AsUnit(target);
    const float reach = GetOrderReach(m_currentOrder);
    const int32_t now = Now();
    if (target && !m_currentOrder.fixedPoint) {
        const float d = std::sqrt(DistanceSquaredXY(target->GetPosition(), unit->GetPosition()));
        // A standing target has a move rate too: the target moves while it follows a path
        // that takes it somewhere by the end of the recovery. One on a path it cannot walk
        // (its move rate is 0) stands where it is, and is walked up to: waiting for it to
        // come, neither would ever strike.
        const int32_t recovery = std::max(0, m_nextAttackTick - now) + 16;
        CVector later = target->GetPosition();
        if (targetUnit && ServerOf(targetUnit) && ServerOf(targetUnit)->GetActivity() == kFollowing)
            later = targetUnit->GetAimPoint(static_cast<float>(now + recovery));
        const bool moving = DistanceSquaredXY(later, target->GetPosition()) > 0.0f;
        if (!moving && d <= reach && IsLineClear(m_currentOrder, target->GetAnimationPoint(), now)) {
            return WaitInIdlePose();
        }
        if (moving) {
            // What the unit can cover during the recovery is taken off the later distance. Speed
            // 0.4 over 26 ticks is 0.5 * 0.4 * 26 = 5.2, so a target that will be 6 away leaves
            // 0.8, and with a reach of 1 the unit waits.
            const float closing = 0.5f * unit->GetMoveSpeed() * float(recovery);
            if (std::sqrt(DistanceSquaredXY(later, unit->GetPosition())) - closing <= reach)
                return WaitInIdlePose();
        }
        // A unit waiting behind an ally on the same target steers toward the ally, until
        // the ally strikes (its place then frees up soon).
        const CUnit* ahead = m_waiting ? GetUnitWaitedFor() : nullptr;
        if (ahead && ServerOf(ahead) && ServerOf(ahead)->GetActivity() == kActing) {
            m_waiting = 0;
            m_waitedFor.Release();
            ahead = nullptr;
        }
        if (m_activity == kFollowing && now < m_nextPursuitTick) return;
        float closing = unit->GetMoveSpeed();
        if (targetUnit) {
            const CVector toUnit = unit->GetPosition() - target->GetPosition();
            const CVector facing = targetUnit->GetFacing();
            const float length = std::sqrt(toUnit.x * toUnit.x + toUnit.y * toUnit.y);
            if (length > 0)
                closing += targetUnit->GetMoveSpeed() * (facing.x * toUnit.x + facing.y * toUnit.y) / length;
        }
        // A fleeing target can make the sum zero or negative; the floor keeps the division below
        // meaningful.
        closing = std::max(closing, 0.1f);
        // The estimated ticks until they meet, used both for the place aimed at and for the next
        // search. Distance 9, reach 1 and closing 0.5 give 16; the limits keep the unit from
        // searching every tick or trusting a guess for too long.
        const int32_t c = std::clamp(static_cast<int32_t>(std::lrint((d - reach) / closing)), 2, 64);
        const CVector goal = ahead        ? ahead->GetPosition()
                             : targetUnit ? targetUnit->GetAimPoint(static_cast<float>(now + c))
                                          : target->GetPosition();
        m_nextPursuitTick = now + c;
        const CVector pathGoal{m_movePlan.requestedTarget.x, m_movePlan.requestedTarget.y, 0};
        // A path that still leads there is kept; it is searched again within the new limit.
        if (m_activity == kFollowing && std::sqrt(DistanceSquaredXY(pathGoal, goal)) < 0.1f * (d + 1)) {
            m_pathLimit = unit->GetRangeLimit(d) + 5;
            return;
        }
        if (DistanceSquaredXY(goal, unit->GetPosition()) <= 0.1f) return WaitInIdlePose();
        const CVector toward = unit->GetPosition() + (goal - unit->GetPosition()) * 0.999f;
        bool found = false;
        {
            CTargetLift lift(Map(), targetUnit);
            found = StartPath(toward, unit->GetRangeLimit(d) + 5);
        }
        // Steering toward an ally is no way to the target: its failure fails nothing.
        if (!found) {
            m_pathFailed = ahead ? 0 : 1;
            return;
        }
        const CVector end{m_movePlan.goalX * 0.5f, m_movePlan.goalY * 0.5f, 0};
        // A path that ends too far from the goal counts as no path, so the unit stops instead of
        // walking somewhere useless. On the way to an ally this is not asked.
        if (!ahead && std::sqrt(DistanceSquaredXY(end, goal)) > reach + 0.5f) {
            StopInPlace();
            SetActivity(kStopped);
            m_pathFailed = 1;
        }
        return;
    }
    const CVector goal{m_currentOrder.point.x, m_currentOrder.point.y, 0};
    // A path already leading within 0.3 of the point is kept, 0.09 being the square of that.
    if (m_activity == kFollowing && DistanceSquaredXY(m_movePlan.requestedTarget, goal) < 0.09f) return;
    if (StartPath(goal, kDefaultLimit)) return;
    EndActionOrder(m_currentOrder.kind == CUnitOrder::kAttack ? kNoticeNoWayToTarget : kNoticeNoPath);
}

void CUnitServer::WaitInIdlePose() {
    // Pursue can come here again and again while it waits, so a unit already idle does not start
    // its pose anew.
    if (m_activity == kIdle) return;
    GoIdle();
}

void CUnitServer::BeginAction(bool turn, bool miss) {
    CUnit* unit = GetUnit();
    if (!unit) return;
    for (CActionStep& step : m_action.sequence.steps) step.hit = miss ? 1 : 0;
    if (m_activity != kIdle && m_activity != kFollowing && m_activity != kTurning)
        SetSequence(GetIdleSequence());
    StopInPlace();
    SetActivity(kActing);
    // UpdateAction refreshes the radius on exactly this tick if the action is still running.
    m_radiusRefreshTick = Now() + 10;
    const int32_t now = Now();
    // Without an object to face, the unit turns to the planned direction and holds it. Otherwise
    // it follows the target by its key, even if the target moves.
    if (m_action.targetKey < 0 || !m_currentOrder.target) {
        m_movePlan.SetTurnAndHold(now, *unit, m_action.direction, m_action.momentTick, m_action.startTick);
    } else {
        m_movePlan.SetFaceObject(now, *unit, m_action.targetKey, turn ? m_action.momentTick : 0,
                                 m_action.startTick);
    }
    RestartMovement();
    SetSecondState(false);
}

// Asked on each UpdateAction until the moment, so a target that dies or slips away breaks the
// action off. A cast at a point has nothing to lose but the paralysis test, and a flying spell
// goes on without its target.
bool CUnitServer::IsActionValid() const {
    const CUnit* unit = GetUnit();
    if (!unit) return false;
    const bool spell = m_action.spellFlag != 0;
    if (spell && (unit->GetFlags() & kFlagParalysed)) return false;
    if (m_currentOrder.kind == CUnitOrder::kCastAtPoint) return true;
    const auto* target = dynamic_cast<const CMapObject*>(m_currentOrder.target.Get());
    if (!target) {
        const CSpell* object = spell ? GetSpellOfRef(m_currentOrder.value) : nullptr;
        return object && (object->flags & kFlagFlyingSpell);
    }
    const bool skillOnDead = m_currentOrder.kind == CUnitOrder::kSkill &&
                             (m_currentOrder.value == kLooting || m_currentOrder.value == kScience);
    if (target->IsDead() && !skillOnDead) return false;
    // Uses the place expected at the moment tick and the slack PlanAction stored, so a target that
    // moved a little since the start is still struck.
    const CVector aim = target->GetAimPoint(static_cast<float>(m_action.momentTick));
    return DistanceSquaredXY(aim, unit->GetPosition()) <= m_action.rangeSquared;
}

void CUnitServer::UpdateAction() {
    CUnit* unit = GetUnit();
    if (!unit) return;
    const int32_t now = Now();
    if (!IsActionValid()) return EndAction(false);
    if (now == m_radiusRefreshTick) unit->UpdateRadius();
    // Tested for equality, so the sequence starts once; it depends on an update arriving on that
    // very tick.
    if (now == m_action.startTick) {
        SetSequence(m_action.sequence);
        if (m_action.spellFlag) AttachCastingGlow();
    }
    if (now < m_action.momentTick) {
        // Until the moment the unit only carries on with the turn that BeginAction planned.
        FollowPath();
        return;
    }
    PerformActionMoment(m_action.hitLocation, m_action.calledShot != 0);
    m_action.Clear();
    // The effect may itself have changed the activity, and that change must stand. Otherwise the
    // rest of the animation plays out without the glow.
    if (m_activity == kActing) {
        m_activity = kPlayingOnce;
        RemoveAttachedEffect();
    }
    StopInPlace();
}

void CUnitServer::AttachCastingGlow() {
    CUnit* unit = GetUnit();
    const CUnitModelRecord* model = unit ? unit->GetModelRecord() : nullptr;
    CEffectManager* effects = World().GetEffectManager();
    if (!model || !model->spellVisual || !effects) return;
    // The particle kind of each school's glow; others glow plainly.
    static constexpr int32_t kSchoolGlows[8] = {8231, 8232, 8233, 8235, 8234, 8237, 8238, 8236};
    const int32_t code = m_action.effectCode;
    auto* glow = dynamic_cast<CEffectParticle*>(effects->NewInstant(CEffectParticle::kClassId));
    if (!glow) return;
    glow->m_kind = code >= 0 && code < 8 ? kSchoolGlows[code] : 8203;
    glow->SetPosition(unit->GetPosition());
    glow->SetScale(1.0f);
    glow->SetCarrierId(unit->GetKey());
    // The earlier glow goes first, so that m_attachedEffect never loses track of one still shown.
    RemoveAttachedEffect();
    World().AddEffect(glow);
    m_attachedEffect.Assign(glow);
}

void CUnitServer::EndAction(bool force) {
    // Nothing is running and nothing is planned, so the activity must not be disturbed.
    if (m_activity != kActing && m_action.targetKey < 0 && m_action.sequence.Empty()) return;
    // A forced end, or one before the animation began, stops at once. Later the sequence may
    // finish, unless its length is negative.
    if (force || Now() < m_action.startTick) {
        SetActivity(kStopped);
    } else if (m_sequence.GetLength() < 0) {
        SetActivity(kStopped);
    } else {
        m_activity = kPlayingOnce;
    }
    m_action.Clear();
    StopInPlace();
}

// Carries out the effect for the kind of order. An attack order stays, so the unit strikes again
// once its wait is over; casts and skills are done after one moment and make room for the pending
// order or for standing.
void CUnitServer::PerformActionMoment(int32_t hitLocation, bool calledShot) {
    (void)calledShot;
    auto* target = m_currentOrder.target.Get();
    switch (m_currentOrder.kind) {
    case CUnitOrder::kAttack: {
        DeliverBlow(target);
        auto* targetUnit = AsUnit(target);
        const CUnitServer* server = ServerOf(targetUnit);
        // Once the chosen location is no longer healthy the called shot has served its purpose,
        // and later blows go on without one.
        if (server && hitLocation >= 0 && hitLocation <= 5 && m_currentOrder.value == hitLocation &&
            server->GetStats().locations[size_t(hitLocation)].state != CHitLocation::kHealthy)
            m_currentOrder.value = 6;
        break;
    }
    case CUnitOrder::kCastAtPoint:
    case CUnitOrder::kCastOnObject:
        ReleaseSpell();
        m_currentOrder.Empty();
        if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.kind = CUnitOrder::kStand;
        break;
    case CUnitOrder::kSkill:
        ApplySkill(target);
        m_currentOrder.Empty();
        if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.kind = CUnitOrder::kStand;
        break;
    default:
        m_currentOrder.Empty();
        if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.kind = CUnitOrder::kStand;
        break;
    }
}

// Fills m_hit for one blow. A named unit with a weapon uses the weapon's fractions and damage
// roll; every other case uses the natural values, even when an unnamed unit holds a weapon. The
// difficulty factor scales the skill of unnamed units only.
void CUnitServer::FillHitInfo(bool backstab, int32_t hitLocation, bool calledShot) {
    CUnit* unit = GetUnit();
    m_hit = CHitInfo{};
    m_hit.fractions.fill(0);
    m_hit.skill = m_hit.totalDamage = 0;
    m_hit.armourFactor = 1.0f;
    const bool named = IsNamedUnit(unit);
    const CItemWeapon* weapon = GetWeaponInHand();
    if (named && weapon) {
        weapon->GetDamage(m_hit.fractions);
        // One of -4, -2, 0, 2 and 4. The modulo catches the top draw: 32767 gives 5, which becomes
        // 0 and so -4.
        m_hit.skill = static_cast<float>((CrtRand() * 5 / 32767 % 5) * 2 - 4);
        m_hit.totalDamage = weapon->RollDamage();
    } else {
        m_hit.fractions = m_stats.naturalDamage;
        const float factor = named ? 1.0f : GetGameRules().GetAttack(CGameRules::DifficultyInEffect());
        m_hit.skill = m_stats.naturalCombat[1] * factor;
        m_hit.totalDamage = m_stats.naturalMinDamage;
        if (m_stats.naturalDamageSpread != 0) {
            const uint32_t steps =
                static_cast<uint32_t>(std::lrint(100.0f * m_stats.naturalDamageSpread)) + 1;
            m_hit.totalDamage += static_cast<float>(CIsaacRandom::Global().Next() % steps) / 100.0f;
        }
    }
    m_hit.totalDamage = ApplyAttackEffectFactor(unit, m_hit.totalDamage);
    m_hit.location = hitLocation;
    m_hit.calledShot = calledShot ? 1 : 0;
    m_hit.reaction = 0;
    m_hit.power = backstab ? m_stats.GetBackstabPower() : 1.0f;
    // Comes last so that it wipes everything filled in above.
    if (unit && unit->GetOwnerPlayer() && unit->GetOwnerPlayer()->GetInvulnerability() > 1) m_hit.Reset();
}

void CUnitServer::DeliverBlow(CBaseObject* target) {
    CUnit* unit = GetUnit();
    auto* victim = dynamic_cast<CMapObject*>(target);
    if (!unit || !victim) return;
    if (!HasRangedWeapon()) {
        // A melee blow lands now. A bow or crossbow hands the prepared hit to an arrow, which
        // starts from the unit's eye.
        victim->OnHit(&m_hit, unit, unit);
    } else if (CEffectManager* effects = World().GetEffectManager()) {
        if (auto* arrow =
                dynamic_cast<CEffectArrowFigure*>(effects->NewInstant(CEffectArrowFigure::kClassId))) {
            arrow->SetPosition(unit->GetEyePoint());
            arrow->Launch(victim->GetKey(), unit->GetKey(), m_hit);
            World().AddEffect(arrow);
        }
    }
    CastWeaponSpell(target);
    // Without a backstab FillHitInfo stores exactly 1.0, so the comparison is exact and a stronger
    // backstab makes no noise here.
    if (m_hit.power == 1.0f)
        Map()->GetSenseSystem().EmitSound(*this, 2.0f * m_stats.conspicuousness[CUnitStats::kNoise][1], 26);
}

// Pays for the spell and casts it at the moment of the action. The payment comes first, and an
// item that can no longer pay ends the matter without a cast or a sound.
void CUnitServer::ReleaseSpell() {
    CUnit* unit = GetUnit();
    CSpell* spell = GetSpellOfRef(m_currentOrder.value);
    if (!unit || !spell) return;
    auto* target = dynamic_cast<CMapObject*>(m_currentOrder.target.Get());
    const CVector point = target ? target->GetAnimationPoint() : m_currentOrder.point;
    if (m_currentOrder.value < 0) {
        CItem* item = unit->GetQuickItem(static_cast<uint32_t>(m_currentOrder.value & 0x7FFFFFFF));
        if (!item || spell->mana > item->magicEnergy) return;
        SpendItemCharge(item, spell->mana);
    } else if (unit->HasParty()) {
        if (CMapObjectServer* part = unit->GetMapObjectPart()) {
            CObjectParams& params = part->objectParams;
            // The clamp keeps the mana from falling below 0 if it dropped after the check in
            // StartAction.
            params.mana =
                std::clamp(params.mana - spell->mana * m_stats.GetIntelligenceFactor(), 0.0f, params.maxMana);
            unit->MarkChanged(CMapObject::kParamsBlock);
        }
    }
    World().CastSpell(spell, unit, unit->GetPosition(), target, point, 0);
    // No spell record marks a spell silent: every release is heard.
    Map()->GetSenseSystem().EmitSound(*this, 2.0f * m_stats.conspicuousness[CUnitStats::kNoise][1], 26);
    m_currentOrder.value = -1;
}
