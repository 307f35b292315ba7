/*
 * Settles blows between units on the server, from the attack and defence figures of both sides
 * through the roll to wounds, death and its consequences. OnHit drives the path: it has ResolveHit
 * roll an undecided hit, lets the unit's statistics take the damage, and hands the outcome to
 * CheckDeath, which either plays the fall and alerts witnesses or makes the survivor react. The
 * verdict travels inside the hit record, so a hit resolved earlier is not rolled again. Hostility
 * spreads through side relations and bit masks of known enemy sides, which allied units within
 * call exchange. The remaining code heals, lists attackers and seen objects, and publishes
 * protection values.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ai/AIMap.h"
#include "ai/GameRules.h"
#include "ai/SenseSystem.h"
#include "core/IsaacRandom.h"
#include "items/Item.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "ui/ConsoleChannels.h"
#include "units/RelationTable.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"
#include "units/UnitServerHelpers.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

using unit_server::HalfOf;
using unit_server::ServerOf;
using unit_server::WeaponInHand;

namespace {

// Marks a settled verdict in CHitInfo::skill: plus this value is a hit, minus this value a miss.
// Any smaller magnitude means the hit has still to be rolled.
constexpr float kDecided = std::numeric_limits<float>::max();
// Raised on a unit that survives a wound and consumed by ShareEnemies, which does nothing without
// it.
constexpr uint32_t kFlagRelationsChanged = 0x80000;
constexpr uint32_t kFlagWitness = 0x2000000;
constexpr uint32_t kFlagPlayerCorpse = 0x20000000;
constexpr uint8_t kEventHit = 0x10;

// Returns 0 for an all-zero array too, so a caller cannot tell that case from a value in the first
// slot.
int32_t FirstNonZero(const std::array<float, kDamageKinds>& values) {
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] != 0.0f) return static_cast<int32_t>(i);
    return 0;
}

} // namespace

// --- the attack summary ---

CAttackInfo CUnitServer::GetAttackSummary() const {
    CAttackInfo info;
    const CUnit* unit = GetUnit();
    const CItemWeapon* weapon = WeaponInHand(unit);
    const bool named = IsNamedUnit(unit);
    float attack = 0, defence = 0;
    // Only a named unit holding a weapon fights with the weapon's own damage, and its skill counts
    // towards both attack and defence. Every other unit uses its natural figures; a weapon in its
    // hand then changes just the weapon type and the damage kind.
    if (named && weapon) {
        info.minDamage = weapon->damageMin;
        info.maxDamage = weapon->damageMin + weapon->damageSpread;
        info.weaponType = weapon->GetWeaponType();
        info.damageKind = GetWeaponDamageKindById(weapon->GetId());
        info.comparison = static_cast<float>(weapon->hitValue);
        const float skill = m_stats.GetWeaponSkill(info.weaponType, unit);
        attack = skill + GetWeaponAttackById(weapon->GetId());
        defence = skill + GetWeaponDefenseById(weapon->GetId());
    } else {
        info.minDamage = m_stats.naturalMinDamage;
        info.maxDamage = m_stats.naturalMinDamage + m_stats.naturalDamageSpread;
        attack = m_stats.naturalCombat[1];
        defence = m_stats.naturalCombat[3];
        info.comparison = m_stats.naturalCombat[4];
        if (weapon) {
            info.weaponType = weapon->GetWeaponType();
            info.damageKind = GetWeaponDamageKindById(weapon->GetId());
        } else {
            info.weaponType = m_stats.naturalWeaponType;
            info.damageKind = FirstNonZero(m_stats.naturalDamage);
        }
    }
    // Holding a bow or crossbow leaves no defence at all. Since a roll is never below zero and a
    // tie goes to the attacker, each rolled blow against such a unit lands.
    if (info.weaponType == kBowType || info.weaponType == kCrossbowType) defence = 0;
    info.minDamage = ApplyAttackEffectFactor(unit, info.minDamage);
    info.maxDamage = ApplyAttackEffectFactor(unit, info.maxDamage);
    // The spread is the natural one in both cases, even when the other figures came from a weapon.
    info.spread = m_stats.naturalCombat[2];
    // Difficulty scales unnamed units only, and it does so before rounding: an attack of 37 with a
    // factor of 1.5 is 55.5 and is stored as 56.
    if (!named) {
        const CGameRules& rules = GetGameRules();
        const int32_t difficulty = CGameRules::DifficultyInEffect();
        attack *= rules.GetAttack(difficulty);
        defence *= rules.GetDefence(difficulty);
    }
    info.attack = static_cast<int32_t>(std::lrint(attack));
    info.defence = static_cast<int32_t>(std::lrint(defence));
    return info;
}

// The record is untyped, so the caller must pass a CAttackInfo. A null record is skipped and still
// reports 1.
int CUnitServer::GetAttackInfo(void* record) {
    if (record) *static_cast<CAttackInfo*>(record) = GetAttackSummary();
    return 1;
}

// --- resolving a blow ---

float CUnitServer::RollAttack(const CUnitServer& attacker, bool backstab) {
    // This object is the defender; the attacker comes in as the argument.
    const CAttackInfo a = attacker.GetAttackSummary();
    const CAttackInfo d = GetAttackSummary();
    const CUnit* self = GetUnit();
    const CUnit* other = attacker.GetUnit();
    float spreadTerm = 0;
    // The remainder runs from 0 to the rounded spread and is then doubled and shifted. A spread of
    // 10 gives a range of 11, remainders 0 to 10 and a term from -11 to 9 in steps of 2.
    if (a.spread > 0) {
        const uint32_t range = static_cast<uint32_t>(std::lrint(a.spread)) + 1;
        spreadTerm = 2.0f * static_cast<float>(CIsaacRandom::Global().Next() % range) - (a.spread + 1.0f);
    }
    float roll = static_cast<float>(a.attack) + spreadTerm;
    if (self && other) {
        // Distance costs one point per ten radii of the defender: at 20 units from a defender of
        // radius 1 the roll drops by 2. A zero radius skips the term, as it would divide by zero.
        const float radius = self->GetRadius();
        const float distance = (self->GetPosition() - other->GetPosition()).Length();
        if (radius > 0) roll -= distance / (10.0f * radius);
    }
    // A defender without a comparison value gives no comparison term (it would divide by zero).
    if (!backstab && d.comparison != 0.0f) roll += a.comparison / (20.0f * d.comparison);
    // The floor at zero matters because the caller compares strictly: a roll of 0 still beats a
    // defence of 0.
    return std::max(0.0f, roll);
}

// Turns an undecided hit into plus or minus kDecided and returns whether it lands. The chance
// value starts at the maximum, so elemental damage, or an attacker without a server part, gets
// past any defence without a roll.
bool CUnitServer::ResolveHit(CHitInfo& hit, CMapObject* attacker) {
    float p = kDecided;
    if (!hit.HasElementalDamage()) {
        // A defender that has requested combat mode cannot be backstabbed. The power must be reset
        // before the roll and the defence below, since both read it.
        if (m_requestedMode.combat) hit.power = 1.0f;
        if (const CUnitServer* part = ServerOf(attacker)) p = RollAttack(*part, hit.power > 1.0f);
        // A called shot is harder: 25 points off for location 0, 10 off for locations 2 to 5,
        // nothing for the body. A roll of 30 becomes 5 at the head, which misses a defence of 6,
        // and 20 at an arm, which hits it.
        if (hit.calledShot) {
            if (hit.location == 0)
                p = std::max(0.0f, p - 25.0f);
            else if (hit.location >= 2 && hit.location <= 5)
                p = std::max(0.0f, p - 10.0f);
        }
    }
    const float defence = hit.power > 1.0f ? 0.0f : static_cast<float>(GetAttackSummary().defence);
    hit.skill = defence > p ? -kDecided : kDecided;
    return hit.skill > 0;
}

// --- taking a hit ---

int CUnitServer::OnHit(const void* hit, CMapObject* attacker, CMapObject* responsible) {
    if (!hit) return 0;
    // The other overload writes the verdict and possibly the power into the record, so a const hit
    // is worked on as a copy and its owner sees no change.
    CHitInfo copy = *static_cast<const CHitInfo*>(hit);
    return OnHit(copy, attacker, responsible);
}

// Returns 1 when the damage was applied, even to a unit already down, and 0 when the hit was
// missed, refused or without effect.
int CUnitServer::OnHit(CHitInfo& hit, CMapObject* attacker, CMapObject* responsible) {
    CUnit* unit = GetUnit();
    CMapObjectServer* part = unit ? unit->GetMapObjectPart() : nullptr;
    if (!part) return 0;
    // Both are read before any damage, because the death and experience tests further down need
    // the state from before the blow.
    const bool wasDown = unit->IsDead();
    const bool hadPlayer = unit->HasParty();
    if (std::fabs(hit.skill) < kDecided) ResolveHit(hit, attacker);
    if (!wasDown) {
        World().MarkChanged(unit);
        // A hit wakes the unit: it stays simulated for the idle period even far from
        // every player.
        World().ActivateObject(unit);
        if (IsConsoleChannelOn(ConsoleChannel::kAI)) {
            std::string line = "Unit " + std::to_string(unit->GetKey()) + " was attacked by " +
                               (attacker ? std::to_string(attacker->GetKey()) : std::string("xz"));
            line += " skill=" + TraceFloat(hit.skill) + " damage=" + TraceFloat(hit.totalDamage);
            if (hit.power > 1.0f) line += " backstab with power=" + TraceFloat(hit.power);
            if (hit.calledShot) line += " called shot";
            line += " destHL=";
            static constexpr const char* kNames[] = {"Head!", "Body", "LHand", "RHand",
                                                     "LLeg",  "RLeg", "all"};
            // Locations outside 0 to 6 have no name in the table and must not index it.
            line += hit.location >= 0 && hit.location <= 6 ? kNames[hit.location] : "xz";
            TraceAI(line);
        }
    }
    const CPlayer* player = unit->GetOwnerPlayer();
    // Invulnerability and the player-against-player test leave before any damage or provocation,
    // so a refused hit turns nobody hostile.
    if (player && player->GetInvulnerability() > 0) return 0;
    const auto* responsibleUnit = AsUnit(responsible);
    if (player && responsibleUnit && responsibleUnit->GetOwnerPlayer() &&
        responsibleUnit->GetOwnerPlayer() != player)
        return 0;

    auto* attackerUnit = AsUnit(attacker);
    const float defence = hit.power > 1.0f ? 0.0f : static_cast<float>(GetAttackSummary().defence);
    // With the verdict at either extreme this comparison just reads it back: no defence exceeds
    // plus kDecided, and even zero exceeds minus kDecided.
    if (!(defence > hit.skill)) {
        m_stats.eventFlags |= kEventHit;
        unit->MarkChanged(CUnit::kStatsBlock);
        CastDefenceSpells(true);
        // When nothing was applied, control falls through to the provocation at the end, exactly
        // as for a miss.
        if (m_stats.ApplyHit(unit, part->objectParams, hit, WeaponInHand(attackerUnit))) {
            // The code tells what struck last. It stays 7 for elemental damage or when no unit
            // attacked; a human attacker gives its weapon type, armed or natural, and another
            // creature its prototype index plus 16, so index 5 is stored as 21.
            int32_t code = 7;
            if (attackerUnit && !hit.HasElementalDamage()) {
                if (attackerUnit->GetCreationKey() == CMapObjectManager::kHuman) {
                    const CItemWeapon* weapon = WeaponInHand(attackerUnit);
                    const CUnitServer* other = ServerOf(attackerUnit);
                    code = weapon ? weapon->GetWeaponType() : other ? other->GetStats().naturalWeaponType : 7;
                } else {
                    code = attackerUnit->GetPrototypeIndex() + 16;
                }
            }
            unit->GetPackedStats().SetByte(CPackedUnitStats::kLastHit, static_cast<uint8_t>(code));
            RecalculateParameters(0);
            // A unit already down takes the damage but does not die again, so further blows on it
            // bring no second fall and no more experience.
            if (wasDown) return 1;
            CheckDeath(attacker, hit.reaction);
            // Experience is due only when this blow killed, a player's unit was responsible and
            // the victim had no party.
            if (unit->IsDead() && responsibleUnit && responsibleUnit->GetOwnerPlayer() && !hadPlayer) {
                CWorldServer& world = World();
                // The prototype's value, not the victim's own experience (which its intelligence
                // scaled and which may have grown).
                world.ShareExperience(world.IsNetworkGame() ? nullptr : responsibleUnit->GetOwnerPlayer(),
                                      GetUnitDatabase().GetPrototypeExperience(unit->GetPrototypeIndex()));
            }
            return 1;
        }
    }
    // An attack that did no damage still makes an enemy. For a wounded survivor CheckDeath does
    // the same.
    if (attackerUnit) World().GetRelations().ProvokeSide(attackerUnit, unit);
    m_logic.OnAttacked(attacker);
    return 0;
}

int CUnitServer::OnHeal(float amount) {
    CUnit* unit = GetUnit();
    CMapObjectServer* part = unit ? unit->GetMapObjectPart() : nullptr;
    if (!part) return 0;
    const float before = part->objectParams.life;
    // A copy, not a reference: it is compared with the healed locations to find out whether
    // anything changed. Without a change the recalculation and the change marks are skipped and 0
    // is returned.
    const auto locations = m_stats.locations;
    m_stats.HealAndUpdate(part->objectParams, amount);
    bool changed = part->objectParams.life != before;
    for (size_t i = 0; i < kHitLocations && !changed; ++i)
        changed = locations[i].life != m_stats.locations[i].life ||
                  locations[i].state != m_stats.locations[i].state;
    if (!changed) return 0;
    m_stats.RecalculateDerived(part->objectParams, unit);
    CSenseSystem::NoteSenses(*this);
    unit->MarkChanged(CMapObject::kParamsBlock);
    unit->MarkChanged(CUnit::kStatsBlock);
    if (IsConsoleChannelOn(ConsoleChannel::kAI))
        TraceAI("Unit " + std::to_string(unit->GetKey()) + " was healed");
    return 1;
}

// --- death ---

void CUnitServer::SetDown(bool down) {
    CUnit* unit = GetUnit();
    if (!unit || unit->IsDead() == down) return;
    CAIMap* map = Map();
    // The unit is out of the grid while the flag flips, and goes back only if it was filed there
    // before.
    const bool filed = map && map->GetObjectGrid().Remove(unit);
    unit->SetDownFlag(down);
    if (filed) map->GetObjectGrid().Insert(unit);
    if (down) RemoveAttachedEffect();
    unit->MarkChanged(CUnit::kModeBlock);
}

// Picks the side of the blow from the attacker's position in the unit's own axes; the larger
// component wins and a tie goes to the X axis. An attacker 3 behind along X and 1 along positive Y
// gives f = 3 and a = -1, hence 0xC00000. A missing attacker or a nonzero reaction gives 0, no
// direction.
int32_t CUnitServer::GetHitDirection(const CMapObject* attacker, int32_t reaction) const {
    const CUnit* unit = GetUnit();
    if (!attacker || !unit || reaction != 0) return 0;
    const CVector d = attacker->GetPosition() - unit->GetPosition();
    const float a = -d.Dot(unit->m_worldOrientation.GetAxisY());
    const float f = -d.Dot(unit->m_worldOrientation.GetAxisX());
    if (std::fabs(f) >= std::fabs(a)) return f > 0 ? 0xC00000 : 0x1000000;
    return a > 0 ? 0x800000 : 0x400000;
}

void CUnitServer::CheckDeath(CMapObject* attacker, int32_t reaction) {
    CUnit* unit = GetUnit();
    if (!unit) return;
    const int32_t kind = unit->GetCreationKey();
    // Creation keys outside the five starting at kHuman only get flag bit 0; they neither fall nor
    // react here.
    if (kind < CMapObjectManager::kHuman || kind > CMapObjectManager::kHuman + 4) {
        unit->SetFlags(unit->GetFlags() | 1u);
        return;
    }
    CMapObjectServer* part = unit->GetMapObjectPart();
    auto* killer = AsUnit(attacker);
    if (part && part->IsDead()) {
        // The alarm and the witnesses are dealt with before SetDown below. An ally found in both
        // candidate lists is visited twice, but the killer enters its seen list only once.
        if (CUnitServer* other = ServerOf(killer)) {
            CAlarmState::OnKill(*other, *unit);
            // Allies near the victim and near the killer that see the murder turn on the killer.
            WitnessMurder(m_logic.GetPerception().GetCandidates(), unit, killer);
            WitnessMurder(other->GetLogic().GetPerception().GetCandidates(), unit, killer);
        }
        unit->ClearTimedEffects();
        SetDown(true);
        if (IsConsoleChannelOn(ConsoleChannel::kAI))
            TraceAI("Unit " + std::to_string(unit->GetKey()) + " damaged to death");
        // A unit struck down on its way falls as a walker does.
        CActionSequence death;
        BuildReactionAnimation(death, static_cast<uint32_t>(GetHitDirection(attacker, reaction)), true,
                               m_activity == kFollowing);
        PlaySequence(death);
        m_freezeTick = m_waitTick = 0;
        Map()->GetSenseSystem().RemoveUnitFootprints(*unit);
        // The owner's other units learn of the corpse directly, whether or not they saw the death.
        if (CPlayer* player = unit->GetOwnerPlayer()) {
            for (const CObjectRef& ref : player->GetUnits().Snapshot()) {
                auto* mate = AsUnit(ref.Get());
                if (mate && mate != unit && mate->GetServer())
                    mate->GetServer()->GetLogic().GetPerception().SeeCorpse(*mate, *unit);
            }
            if (World().IsNetworkGame()) unit->SetFlags(unit->GetFlags() | kFlagPlayerCorpse);
        }
        return;
    }
    CastDefenceSpells(false);
    if (killer) World().GetRelations().ProvokeSide(killer, unit);
    m_logic.OnAttacked(attacker);
    // The flag has to be set before the call, or ShareEnemies returns at once.
    unit->SetFlags(unit->GetFlags() | kFlagRelationsChanged);
    ShareEnemies();
    if (!m_interrupted) RequestReaction(GetHitDirection(attacker, reaction));
}

// --- witnesses and known enemies ---

void CUnitServer::WitnessMurder(const CRefArray<CUnit>& nearby, CUnit* victim, CUnit* killer) {
    if (!victim || !killer) return;
    CRelationTable& relations = World().GetRelations();
    CSenseSystem& senses = Map()->GetSenseSystem();
    const int32_t side = victim->GetSide();
    // The loop walks its own copy, so updating sight inside it cannot disturb the list being
    // walked.
    const std::vector<CObjectRef> listed(nearby.begin(), nearby.end());
    for (const CObjectRef& ref : listed) {
        auto* witness = AsUnit(ref.Get());
        CUnitServer* part = ServerOf(witness);
        if (!part || witness == victim || witness == killer ||
            !GetWorldServer().GetRelations().IsAllied(witness->GetSide(), side))
            continue;
        // Set before the sight test, so an ally that turns out to have seen nothing carries the
        // flag as well.
        witness->SetFlags(witness->GetFlags() | kFlagWitness);
        CUnitPerception& perception = part->GetLogic().GetPerception();
        senses.UpdateSight(*part, perception);
        // Only a witness that sees the victim after the refresh is turned on the killer; one that
        // sees just the killer is passed over.
        if (!perception.GetSeen().Contains(victim)) continue;
        if (!perception.GetSeen().Contains(killer)) {
            perception.GetSeen().AddHead(killer);
            if (IsConsoleChannelOn(ConsoleChannel::kAI))
                TraceAI("Unit " + std::to_string(witness->GetKey()) +
                        " has seen murder and is forced to see unit " + std::to_string(killer->GetKey()));
        }
        relations.ProvokeSide(killer, witness);
    }
}

void CUnitServer::LearnEnemies(const CUnit* informant, uint32_t sides) {
    // Bit n stands for side n, so a mask of 5 names sides 0 and 2. Recording the sides here keeps
    // ShareEnemies from reporting them to this unit again.
    m_knownEnemySides |= sides;
    std::string text;
    for (int32_t side = 0; side < 32; ++side) {
        if (!(sides & (1u << side))) continue;
        char line[96];
        std::snprintf(line, sizeof line, "Unit %i claims that player %i are enemies! ",
                      informant ? informant->GetKey() : -1, side);
        text += line;
    }
    m_logic.GetPerception().HearEnemyClaim(static_cast<int32_t>(sides), 30, std::move(text));
}

void CUnitServer::ShareEnemies() {
    CUnit* unit = GetUnit();
    if (!unit || !(unit->GetFlags() & kFlagRelationsChanged)) return;
    unit->SetFlags(unit->GetFlags() & ~kFlagRelationsChanged);
    // The unit's own enemies count as known, so allies do not report them back to it.
    m_knownEnemySides |= unit->GetEnemySides();
    const float radius = m_logic.GetCallForHelpRadius();
    // Telling enemies queues notices and leaves the candidates as they are.
    const CRefArray<CUnit>& candidates = m_logic.GetPerception().GetCandidates();
    for (size_t i = 0; i < candidates.GetCount(); ++i) {
        // The server part, elsewhere in memory, is looked up last.
        CUnit* other = candidates[i].Get();
        if (!other || other == unit ||
            !GetWorldServer().GetRelations().IsAllied(unit->GetSide(), other->GetSide()))
            continue;
        const float dx = other->GetPosition().x - unit->GetPosition().x;
        const float dy = other->GetPosition().y - unit->GetPosition().y;
        // Height is ignored and the limit is inclusive: with a radius of 10, an ally at offset 6
        // and 8 is still told.
        if (dx * dx + dy * dy > radius * radius) continue;
        CUnitServer* part = ServerOf(other);
        if (!part) continue;
        // Only sides the listener does not know are passed on: enemies 0110 against known 0010
        // leave 0100. The exchange runs both ways, and what this unit learns from one ally is no
        // longer news from the next.
        if (const uint32_t news = unit->GetEnemySides() & ~part->m_knownEnemySides)
            part->LearnEnemies(unit, news);
        if (const uint32_t news = other->GetEnemySides() & ~m_knownEnemySides) LearnEnemies(other, news);
    }
}

void CUnitServer::NoteAttacker(const CBaseObject* attacker) {
    CUnit* unit = Unit();
    const CUnit* other = AsUnit(attacker);
    if (!unit || !other || other == unit) return;
    std::vector<int32_t>& keys = unit->GetServerPart().m_attackers;
    // Attackers that are gone or aim at another target now leave the list, so it holds
    // no more than the units that attack this one.
    std::erase_if(keys, [&](int32_t key) {
        // Attackers are kept as keys and looked up each time, so one that has gone resolves to
        // null and is dropped. The current attacker is exempt from the target test and stays
        // whatever it aims at.
        const CUnit* listed = AsUnit(World().FindObject(key));
        return !listed || (listed != other && listed->GetLogic().m_targetKey != unit->GetKey());
    });
    if (std::ranges::find(keys, other->GetKey()) == keys.end()) keys.push_back(other->GetKey());
}

void CUnitServer::UpdateObjectLists() {
    CUnit* unit = Unit();
    if (!unit || !unit->GetOwnerPlayer()) return;
    const CUnitPerception& perception = m_logic.GetPerception();
    CUnitServerState& lists = unit->GetServerPart();
    // The first list is rebuilt from what is seen now, whereas the second only gains corpses, each
    // once, and keeps those no longer perceived.
    lists.m_firstObjects.clear();
    for (const CObjectRef& seen : perception.GetSeen())
        if (const CBaseObject* object = seen.Get()) lists.m_firstObjects.push_back(object->GetKey());
    for (const CObjectRef& corpse : perception.GetCorpses()) {
        const CBaseObject* object = corpse.Get();
        if (object &&
            std::ranges::find(lists.m_secondObjects, object->GetKey()) == lists.m_secondObjects.end())
            lists.m_secondObjects.push_back(object->GetKey());
    }
}

// --- the published protection ---

void CUnitServer::RefreshProtection() {
    CUnit* unit = GetUnit();
    CMapObjectServer* part = unit ? unit->GetMapObjectPart() : nullptr;
    if (!part) return;
    CProtectionSet set;
    m_stats.GetBodyProtection(unit, part->objectParams, set);
    float rating = 0;
    // A party unit with a weapon shows its bare weapon skill. Otherwise the natural defence is
    // shown, scaled by difficulty only for units without a party.
    if (const CItemWeapon* weapon = WeaponInHand(unit); weapon && unit->HasParty()) {
        rating = m_stats.GetWeaponSkill(weapon->GetWeaponType(), unit);
    } else {
        const float factor =
            unit->HasParty() ? 1.0f : GetGameRules().GetDefence(CGameRules::DifficultyInEffect());
        rating = m_stats.naturalCombat[3] * factor;
    }
    m_protection[0] = static_cast<int16_t>(std::lrint(rating));
    // Slot 0 holds the rating, so damage kind k is found in slot k + 1.
    for (size_t i = 0; i < kDamageKinds; ++i) m_protection[i + 1] = set.protections[i];
}
