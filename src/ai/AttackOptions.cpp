/*
 * Build turns a unit's weapon and spells into options, split into those aimed at enemies and those
 * aimed at allies. ChooseTarget scores option and target pairs against the current attack, then
 * tries the better ones from the highest score down until one passes IsUsable and CanAttackNow.
 * Act runs the same choice for allies alone and starts the result if it differs from the current
 * attack. The lists and the threat figure are a snapshot, so Build must run again after the unit's
 * spells or stats change.
 */
#include "ai/AttackOptions.h"

#include <algorithm>
#include <cmath>

#include "ai/AIMap.h"
#include "ai/UnitLogic.h"
#include "core/Stream.h"
#include "items/Item.h"
#include "items/Spell.h"
#include "items/SpellDatabase.h"
#include "objects/Unit.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

// kRefused lies below kNoBar on purpose: a refused pair fails the "above the bar" test even when
// there is no current attack, and a bar under kNoBar shows that the current attack itself was
// refused.
constexpr float kRefused = -1e30f;
constexpr float kNoBar = -1e20f;
constexpr uint32_t kFlagFlying = 0x20000000;
constexpr int32_t kSpellFighter = 16;

// The spell category of a spell kind code; 0 for none.
int32_t CategoryOf(uint32_t kind) {
    // Build and Score compare categories with <= and >=, so the numeric order of the constants
    // matters: damaging ones first, then harm, then the helping ones. A kind that yields 0 makes
    // Build skip the slot.
    switch (kind) {
    case 0:
    case 1:
    case 2:
    case 40:
    case 41:
        return CAttackOption::kDamage;
    case 3:
    case 4:
    case 5:
        return CAttackOption::kArea;
    case 6:
    case 7:
    case 8:
        return CAttackOption::kAreaOverTime;
    case 25:
    case 30:
    case 32:
        return CAttackOption::kHarm;
    case 9:
    case 10:
    case 11:
    case 26:
    case 29:
        return CAttackOption::kHelp;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 31:
    case 33:
        return CAttackOption::kBoost;
    case 24:
        return CAttackOption::kHeal;
    default:
        return 0;
    }
}

// Negative references stand for the weapon, so they give null here, as do references past the last
// slot.
CSpell* SpellOf(const CUnit& unit, int32_t ref) {
    return ref >= 0 && ref < int32_t(CUnit::kSpellSlots) ? unit.GetSpell(static_cast<uint32_t>(ref))
                                                         : nullptr;
}

CUnitServer* ServerOf(const CUnit* unit) {
    return unit ? unit->GetServer() : nullptr;
}

bool CarriesEffect(const CUnit& unit, int32_t code) {
    for (const CTimedEffect& effect : unit.GetTimedEffects())
        if (effect.duration > 0 && effect.code == code) return true;
    return false;
}

// Reads the figure the other unit's own Build stored, so it is 0 for a unit without a server or
// whose options were not built.
float ThreatOf(const CUnit& unit) {
    const CUnitServer* server = ServerOf(&unit);
    return server ? const_cast<CUnitServer*>(server)->GetLogic().GetAttackOptions().GetThreat() : 0.0f;
}

struct SResult {
    CChosenAttack pick;
    float score;
};

} // namespace

// --- one option ---

float CAttackOption::GetThreat() const {
    switch (kind) {
    case kWeapon:
    case kDamage:
    case kArea:
    case kAreaOverTime: {
        // Entry 0 is skipped because Build puts a fixed 32767 there for spells, which would swamp
        // the real damage. A largest entry of 20 gives 20 for a weapon and 26 for a damaging
        // spell.
        const int16_t largest = *std::max_element(damage.begin() + 1, damage.end());
        return kind == kWeapon ? float(largest) : float(largest) * 1.3f;
    }
    case kHeal:
        return 10.0f;
    default:
        return 1.0f;
    }
}

// Field order and widths must match Read, and the total must equal kSize, which Load uses to judge
// whether a record count can fit.
void CAttackOption::Write(CStream& stream) const {
    stream.WriteInt32(kind);
    stream.WriteInt32(spellRef);
    stream.WriteFloat(value);
    stream.WriteInt32(extraTargets);
    stream.WriteFloat(radius);
    stream.WriteInt32(effect);
    for (int16_t v : damage) stream.WriteInt16(v);
}

void CAttackOption::Read(CStream& stream) {
    kind = stream.ReadInt32();
    spellRef = stream.ReadInt32();
    value = stream.ReadFloat();
    extraTargets = stream.ReadInt32();
    radius = stream.ReadFloat();
    effect = stream.ReadInt32();
    for (int16_t& v : damage) v = stream.ReadInt16();
}

// Area attacks make exceptions for these units in IsUsable, and CanAttackNow bars flagged spells
// from them. A missing prototype counts as not tall.
bool IsTallFlyer(const CUnit& unit) {
    if (unit.GetGridClass() != 0) return false;
    const CUnitPrototype* prototype = unit.GetPrototype();
    return prototype && prototype->height >= 0.5f;
}

uint16_t DamageThrough(const CAttackOption& option, const CUnit& unit) {
    const CUnitServer* server = ServerOf(&unit);
    uint16_t sum = 0;
    for (size_t k = 0; k < kDamageKinds; ++k) {
        const int32_t protection = server ? server->GetProtection()[k + 1] : 0;
        // Each kind is floored at zero before summing, so spare protection against one kind cannot
        // offset another: damage 30 and 10 against protection 12 and 25 gives 18, not 3. The sum
        // is 16 bits wide and wraps past 65535.
        sum = static_cast<uint16_t>(sum + std::max(0, option.damage[k + 1] - protection));
    }
    return sum;
}

// --- the option lists ---

void CAttackOptions::Reset() {
    m_enemy.clear();
    m_ally.clear();
    m_threat = 0;
}

void CAttackOptions::Build(CUnit& unit) {
    Reset();
    CUnitServer* server = ServerOf(&unit);
    if (!server) return;
    const CUnitStats& stats = server->GetStats();
    // Kind and spellRef keep their defaults for the weapon; only range and damage are filled in,
    // with damage shifted by one to leave entry 0 free.
    CAttackOption weapon;
    weapon.value = server->GetWeaponRange();
    const std::array<int16_t, kDamageKinds> damage = server->GetDamageByKind();
    std::copy(damage.begin(), damage.end(), weapon.damage.begin() + 1);
    // A named unit gets its weapon and nothing else. Other units get spells as well, and a spell
    // fighter has spells alone.
    if (IsNamedUnit(&unit) || stats.naturalWeaponType != kSpellFighter) m_enemy.push_back(weapon);
    if (!IsNamedUnit(&unit)) {
        for (int32_t slot = 0; slot < int32_t(CUnit::kSpellSlots); ++slot) {
            const CSpell* spell = SpellOf(unit, slot);
            const int32_t category = spell ? CategoryOf(spell->GetKind()) : 0;
            if (category == 0) continue;
            const CSpellPrototype* prototype = spell->GetPrototype();
            CAttackOption option;
            option.kind = category;
            option.spellRef = slot;
            option.value = stats.naturalWeaponType == kSpellFighter ? stats.naturalCombat[0] : spell->range;
            // Counts targets beyond the first, so a spell with 4 targets stores 3, and 0 or 1 both
            // store 0.
            option.extraTargets = std::max(spell->targets, 1) - 1;
            if (category == CAttackOption::kArea || category == CAttackOption::kAreaOverTime)
                option.radius = spell->effect.radius;
            if (category == CAttackOption::kHeal && prototype) option.radius = prototype->range;
            // The effect field has two meanings by category: here a speed that Score divides by 8,
            // and for harm, help and boost the spell kind that CarriesEffect looks for on the
            // target.
            if (category == CAttackOption::kAreaOverTime && prototype)
                option.effect = static_cast<int32_t>(prototype->speed);
            if (category >= CAttackOption::kHarm && category <= CAttackOption::kBoost)
                option.effect = static_cast<int32_t>(spell->GetKind());
            if (category <= CAttackOption::kAreaOverTime) {
                option.damage[0] = 32767;
                const int kind = spell->GetDamageKind();
                // A damage kind outside the known range leaves the entries at zero, so the option
                // stays in the list but adds no damage to its score.
                if (kind >= 0 && kind < int(kDamageKinds))
                    option.damage[size_t(kind) + 1] = static_cast<int16_t>(std::lrint(spell->effect.power));
            } else if (category == CAttackOption::kHarm) {
                option.damage[0] = 32767;
            }
            (category <= CAttackOption::kHarm ? m_enemy : m_ally).push_back(option);
        }
    }
    // Ally options are left out, so a unit with nothing but helping spells has threat 0.
    for (const CAttackOption& option : m_enemy) m_threat = std::max(m_threat, option.GetThreat());
}

// The pointer leads into the lists and dies with the next Build, Reset or Load. Enemy options are
// searched first.
const CAttackOption* CAttackOptions::Find(int32_t spellRef) const {
    for (const auto* list : {&m_enemy, &m_ally})
        for (const CAttackOption& option : *list)
            if (option.spellRef == spellRef) return &option;
    return nullptr;
}

// --- scoring ---

float CAttackOptions::Score(const CVector& point, CUnit& unit, const std::vector<CUnit*>& candidates,
                            const CUnit* current, CUnit& target, float bar, const CAttackOption& o) const {
    // The bonus goes to the current target whatever the option, so small differences in score do
    // not make the unit switch targets.
    const float base = &target == current ? 10.0f : 0.0f;
    const int32_t n = static_cast<int32_t>(candidates.size());
    float s = 0;
    uint16_t d = 0;
    // Sums over the group passed in, so the target's own share counts only if it belongs to that
    // group. The total wraps at 16 bits like DamageThrough.
    auto areaSum = [&]() {
        uint16_t sum = 0;
        for (const CUnit* c : candidates)
            if (DistanceXY(c->GetPosition(), target.GetPosition()) <= o.radius)
                sum = static_cast<uint16_t>(sum + DamageThrough(o, *c));
        return sum;
    };
    switch (o.kind) {
    case CAttackOption::kWeapon:
        d = DamageThrough(o, target);
        s = base + d;
        break;
    case CAttackOption::kDamage:
        d = DamageThrough(o, target);
        // The target is one of the n, hence n - 1. With d 20, three candidates, one extra target
        // and no bonus: 26 + 3 + 20 = 49.
        s = base + 1.3f * d + 3 + float(d) * float(std::min(n - 1, o.extraTargets));
        break;
    case CAttackOption::kArea:
    case CAttackOption::kAreaOverTime: {
        if (o.kind == CAttackOption::kAreaOverTime) {
            const CUnitServer* server = ServerOf(&target);
            if (server && server->GetActivity() == CUnitServer::kFollowing) return kRefused;
            // The division is whole-number, so an effect of 20 doubles the area sum and one below
            // 8 makes it zero.
            d = static_cast<uint16_t>((o.effect / 8) * areaSum());
        } else {
            d = areaSum();
        }
        s = base + 1.3f * d + 3 + float(d) * float(std::min(n, o.extraTargets));
        break;
    }
    case CAttackOption::kHarm:
    case CAttackOption::kHelp:
    case CAttackOption::kBoost:
        // An effect still running on the target rules the pair out, which stops the unit from
        // renewing it early.
        if (CarriesEffect(target, o.effect)) return kRefused;
        s = base + 1 + float(std::min(n - 1, o.extraTargets));
        break;
    case CAttackOption::kHeal: {
        const CUnitServer* server = ServerOf(&target);
        const CMapObjectServer* part = target.GetMapObjectPart();
        if (!server || !part) return kRefused;
        const float life = part->objectParams.life;
        const float t = std::rint(server->GetStats().GetHitPointsLessCrippled(part->objectParams.maxLife));
        // Healing needs at least 2 points missing. With t at 90, life 89 is refused, 88 to 30
        // scores as ordinary healing, and 29 or less counts as urgent.
        if (life > t - 2) return kRefused;
        if (3 * life < t) {
            // Urgent healing ranks by how dangerous the patient is: threat 20 gives 60, or 80 when
            // the healer is at full life. The current-target bonus plays no part here.
            s = 3 * ThreatOf(target);
            const CMapObjectServer* own = unit.GetMapObjectPart();
            if (own && own->objectParams.life >= own->objectParams.maxLife) s += ThreatOf(target);
        } else {
            s = base + 3 + 2 + 2.0f * float(std::min(n - 1, o.extraTargets));
        }
        break;
    }
    default:
        return kRefused;
    }
    // Such a score fails the caller's test anyway, so the distance and life terms are skipped.
    if (s < bar) return s;
    const bool helping = o.kind >= CAttackOption::kHelp;
    const float b = helping ? o.value : 0.0f, w = helping ? 10.0f : 1.0f;
    // Enemy options pay 25 for each unit of distance from the point. Helping ones are free up to
    // their range, then pay 250: range 10 and distance 12 costs 500.
    s -= 25.0f * w * std::max(0.0f, DistanceXY(point, target.GetPosition()) - b);
    if (s >= bar && o.kind <= CAttackOption::kAreaOverTime) {
        const CMapObjectServer* part = target.GetMapObjectPart();
        const int32_t life = part ? static_cast<int32_t>(part->objectParams.life) : 0;
        // Costs 2 for each whole hit the target's life would absorb, favouring quick kills: life
        // 90 against damage 20 costs 8. Zero damage counts as 20 hits, costing 40.
        s -= 2.0f * float(d == 0 ? 20 : life / d);
    }
    return s;
}

// --- checks ---

bool CAttackOptions::IsUsable(CUnitLogic& logic, const CChosenAttack& pick) const {
    if (!pick.target) return true;
    const CAttackOption* option = Find(pick.spellRef);
    // The spell may have left the lists since the attack was picked, so an unknown reference makes
    // the pick unusable.
    if (!option) return false;
    if (option->kind != CAttackOption::kArea && option->kind != CAttackOption::kAreaOverTime) return true;
    CUnit* unit = logic.GetUnit();
    if (!unit || IsTallFlyer(*unit)) return true;
    // An ally within 7 of the target blocks the area attack, whatever the option's radius. The
    // target itself and tall flyers do not count.
    for (const CObjectRef& ref : logic.GetPerception().GetCandidates()) {
        const auto* other = AsUnit(ref.Get());
        if (!other || other == pick.target) continue;
        if (DistanceXY(other->GetPosition(), pick.target->GetPosition()) < 7.0f &&
            GetWorldServer().GetRelations().IsAllied(unit->GetSide(), other->GetSide()) &&
            !IsTallFlyer(*other))
            return false;
    }
    // The caster must also stand outside its own blast.
    return DistanceXY(unit->GetPosition(), pick.target->GetPosition()) >= option->radius;
}

bool CAttackOptions::CanAttackNow(CUnitLogic& logic, const CChosenAttack& pick, bool fromHere) const {
    CUnit* unit = logic.GetUnit();
    CUnitServer* server = logic.GetOwner();
    CUnit* target = pick.target;
    if (!unit || !server || !target) return false;
    if (pick.spellRef >= 0) {
        const CSpell* spell = SpellOf(*unit, pick.spellRef);
        if (spell && (spell->flags & kFlagFlying) && IsTallFlyer(*target)) return false;
    }
    CVector from = unit->GetPosition();
    if (target != unit && !fromHere) {
        CAIMap& map = GetWorldServer().GetAIMap();
        // The target occupies the grid where the path should end, so it is lifted out for the
        // search. It goes back only if it was really removed, and this must happen before any
        // return.
        const bool lifted = map.GetObjectGrid().Remove(target);
        CMovePlan plan;
        const float distance = (target->GetPosition() - unit->GetPosition()).Length();
        const bool found = map.FindPath(*unit, target->GetPosition(), plan, unit->GetRangeLimit(distance),
                                        unit->GetRadius() + target->GetRadius());
        if (lifted) map.GetObjectGrid().Insert(target);
        // Plan goals are in half units, so a goal of 25 means 12.5. If no path is found, the order
        // is tested from where the unit stands.
        if (found) from = {plan.goalX * 0.5f, plan.goalY * 0.5f, 0};
    }
    CUnitOrder order;
    if (pick.spellRef < 0)
        order.SetAttack(target);
    else
        order.SetSpell(pick.spellRef, target);
    return server->CanPerformOrderFrom(order, from);
}

// --- the choice ---

void CAttackOptions::ChooseTarget(CUnitLogic& logic, CChosenAttack& out,
                                  const std::vector<CUnit*>& candidates, const CVector& point,
                                  bool alliesOnly, bool fromHere) {
    out = {};
    CUnit* unit = logic.GetUnit();
    if (!unit) return;
    // With no ally options, a choice needs both candidates and enemy options; otherwise the result
    // stays empty.
    if (m_ally.empty() && (candidates.empty() || m_enemy.empty())) return;
    CChosenAttack current = logic.GetCurrentAttack();
    // Dropping an unusable attack here also removes its target bonus and keeps it from being the
    // fallback at the end.
    if (current.target && !IsUsable(logic, current)) current = {};
    float bar = kNoBar;
    if (current.target) {
        // With one candidate and no ally options, the current attack is kept without scoring.
        if (candidates.size() == 1 && m_ally.empty()) {
            out = current;
            return;
        }
        const CAttackOption* option = Find(current.spellRef);
        // The current attack's score becomes the bar for the others. If it is refused, for
        // instance because its effect already runs on the target, it is dropped and everything
        // competes afresh.
        bar = option ? Score(point, *unit, candidates, current.target, *current.target, kNoBar, *option)
                     : kNoBar;
        if (!option || bar < kNoBar) {
            current = {};
            bar = kNoBar;
        }
    }
    std::vector<SResult> results;
    auto consider = [&](CUnit& target, const CAttackOption& option, const std::vector<CUnit*>& group) {
        const float s = Score(point, *unit, group, current.target, target, bar, option);
        // The comparison is strict, so a tie leaves the current attack in place.
        if (s > bar) results.push_back({{option.spellRef, &target}, s});
    };
    if (!alliesOnly)
        for (CUnit* candidate : candidates)
            for (const CAttackOption& option : m_enemy) consider(*candidate, option, candidates);
    if (!m_ally.empty()) {
        // The unit heads its own list, so it can heal or boost itself. The dead and those the
        // perception is ignoring are left out.
        std::vector<CUnit*> allies{unit};
        for (const CObjectRef& ref : logic.GetPerception().GetCandidates()) {
            auto* other = AsUnit(ref.Get());
            if (other && other != unit && !other->IsDead() && !logic.GetPerception().IsIgnored(other) &&
                GetWorldServer().GetRelations().IsAllied(unit->GetSide(), other->GetSide()))
                allies.push_back(other);
        }
        for (CUnit* ally : allies)
            for (const CAttackOption& option : m_ally)
                if (!(alliesOnly && option.kind == CAttackOption::kBoost)) consider(*ally, option, allies);
    }
    // Each pass returns or removes one entry, so the loop ends.
    while (!results.empty()) {
        auto best = std::ranges::max_element(
            results, [](const SResult& a, const SResult& b) { return a.score < b.score; });
        // max_element keeps the last of equals; the first of equal scores wins.
        best = std::ranges::find_if(results, [&](const SResult& r) { return r.score == best->score; });
        if (best->pick == current) {
            out = current;
            return;
        }
        CUnitServer* server = logic.GetOwner();
        bool accepted = IsUsable(logic, best->pick);
        if (accepted && alliesOnly) {
            CUnitOrder order;
            if (best->pick.spellRef < 0)
                order.SetAttack(best->pick.target);
            else
                order.SetSpell(best->pick.spellRef, best->pick.target);
            // When choosing for allies alone, a target far from home is accepted only if the order
            // can be carried out from the present position, so helping does not draw the unit
            // away.
            accepted = logic.IsNearHome(best->pick.target->GetPosition(), 30.0f) ||
                       server->CanPerformOrderFrom(order, unit->GetPosition());
        }
        // CanAttackNow comes last because it may search for a path, and it is skipped once a
        // cheaper check has failed.
        accepted = accepted && CanAttackNow(logic, best->pick, fromHere);
        if (accepted) {
            out = best->pick;
            return;
        }
        // The target is copied first because erase invalidates best.
        CUnit* refused = best->pick.target;
        results.erase(best);
        const bool named =
            std::ranges::any_of(results, [&](const SResult& r) { return r.pick.target == refused; });
        // A target is ignored only when its last remaining entry has been refused; with two
        // entries, the first refusal leaves it in play. The current target is exempt, as the unit
        // may fall back on it.
        if (!named && refused != current.target) logic.GetPerception().Ignore(refused, 20);
    }
    out = current;
}

void CAttackOptions::Act(CUnitLogic& logic, bool fromHere) {
    CUnit* unit = logic.GetUnit();
    if (!unit || m_ally.empty()) return;
    CChosenAttack chosen;
    // The empty candidate list and alliesOnly keep enemy options out, and boosts are skipped too.
    // Getting the current attack back means there is nothing to start.
    ChooseTarget(logic, chosen, {}, unit->GetPosition(), true, fromHere);
    if (!chosen.target || chosen == logic.GetCurrentAttack()) return;
    logic.StartAttack(chosen);
}

// --- persistence ---

void CAttackOptions::Save(CStream& stream) const {
    // Older layouts, as Load reads them: enemy options of 24 bytes, nothing after.
    if (stream.GetVersion() < kFullRecordVersion) {
        stream.WriteInt32(static_cast<int32_t>(m_enemy.size()));
        for (const CAttackOption& option : m_enemy) {
            stream.WriteInt32(option.spellRef);
            // Fills the four bytes that Load reads and discards, keeping the record at its 24
            // bytes.
            stream.WriteInt32(0);
            for (int16_t v : option.damage) stream.WriteInt16(v);
        }
        return;
    }
    for (const auto* list : {&m_enemy, &m_ally}) {
        stream.WriteInt32(static_cast<int32_t>(list->size()));
        for (const CAttackOption& option : *list) option.Write(stream);
    }
    stream.WriteFloat(m_threat);
}

bool CAttackOptions::Load(CStream& stream) {
    Reset();
    const bool full = stream.GetVersion() >= kFullRecordVersion;
    const size_t recordSize = full ? CAttackOption::kSize : 24;
    for (auto* list : {&m_enemy, &m_ally}) {
        if (!full && list == &m_ally) break;
        const int32_t count = stream.ReadInt32();
        // The min stops the subtraction from wrapping if the position lies past the end. The count
        // is then checked before any record is read: 100 bytes left hold at most four records of
        // 24.
        const size_t left = stream.GetSize() - std::min(stream.GetSize(), stream.GetPosition());
        if (!stream.IsOk() || count < 0 || count > kMaxOptions || size_t(count) > left / recordSize) {
            Reset();
            return false;
        }
        for (int32_t i = 0; i < count; ++i) {
            CAttackOption option;
            if (full) {
                option.Read(stream);
            } else {
                option.spellRef = stream.ReadInt32();
                stream.ReadInt32();
                for (int16_t& v : option.damage) v = stream.ReadInt16();
                // Short records carry no kind, so it is derived from the reference. Their threat
                // is not stored either and stays 0 until Build runs.
                option.kind = option.spellRef >= 0 ? CAttackOption::kDamage : CAttackOption::kWeapon;
                option.value = 1.0f;
            }
            list->push_back(option);
        }
    }
    if (full) m_threat = stream.ReadFloat();
    // Catches a stream that ran out inside the records or at the threat, so a failed load leaves
    // empty lists, not partial ones.
    if (!stream.IsOk()) {
        Reset();
        return false;
    }
    return true;
}
