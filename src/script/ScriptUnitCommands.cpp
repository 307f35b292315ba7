/*
 * Runs the script calls that steer units, change sides and cast spells, turning the float, string
 * and object arguments of a call into operations on the world and the units. RunUnitCommand is the
 * entry: it offers the call to RunSideAndSpellCommand, then to RunQuestCommand, and handles what
 * remains itself on the unit named by object 0. The result tells whether the id was recognised,
 * not whether anything happened, so a call with a missing unit or world still counts as handled.
 * Most unit commands end in the unit's logic object, as direct orders or as motivations added to
 * it, while the others go to the server half, its stats or the unit itself.
 */
#include <cstdint>
#include <string_view>

#include "ai/Motivation.h"
#include "ai/UnitLogic.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "items/Item.h"
#include "items/Spell.h"
#include "items/SpellManager.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"
#include "script/Script.h"
#include "script/ScriptCommands.h"
#include "units/DamageModel.h"
#include "units/RelationTable.h"
#include "units/UnitServer.h"
#include "units/UnitStats.h"
#include "world/WorldServer.h"

namespace {

// Keyword ids of the unit commands.
enum EUnitCommandId : int32_t {
    // These values are matched against the Id of a call, so they must agree with the ids in the
    // script data. A new command that needs a unit has to be entered in both switches of
    // RunUnitCommand.
    kMoveToPoint = 2,
    kRotateTo = 3,
    kMoveToObject = 4,
    kPlayAnimation = 27,
    kUMClear = 36,
    kUMSentry = 37,
    kUMGuard = 38,
    kUMGuardEx = 39,
    kUMPatrol = 40,
    kUMPatrolClear = 41,
    kUMPatrolAddPoint = 42,
    kUMPatrolAddPointLook = 43,
    kUMStandard = 44,
    kUMAggression = 45,
    kUMRevenge = 46,
    kUMSuspection = 47,
    kUMCorpseWatcher = 48,
    kUMPlayer = 49,
    kBlockUnit = 50,
    kGuard = 51,
    kIdle = 52,
    kKillUnit = 53,
    kSetPlayer = 54,
    kSetDiplomacy = 55,
    kSetEnemy = 56,
    kFollow = 59,
    kAttack = 60,
    kCast = 61,
    kCrawl = 62,
    kStand = 63,
    kWalk = 64,
    kRun = 65,
    kInvokeAlarm = 67,
    kInflictDamage = 68,
    kSentry = 148,
    kCastSpellPoint = 168,
    kCastSpellUnit = 169,
    kRemoveQuestItem = 174,
    kGiveUnitQuestItem = 175,
    kRest = 176,
    kGiveUnitSpell = 179,
    kUMFear = 199,
    kUMAg = 200,
    kLie = 201,
    kUMFollow = 202,
    kGiveSkill = 205,
    kGiveStrength = 206,
    kGiveDexterity = 207,
    kGiveIntelligence = 208,
    kResetTarget = 232,
};

// Gaits of CUnitServer::SetGait.
constexpr int32_t kGaitLie = 0, kGaitCrawl = 1, kGaitUpright = 2, kGaitRun = 3;
// InflictDamage's blow: one damage kind, a sure skill, one location.
constexpr size_t kInflictedKind = 5;
constexpr float kInflictedSkill = 100.0f;
constexpr int32_t kInflictedLocation = 1;

// A server unit addressed by a command: a unit (class 80) with its server half.
struct SUnitTarget {
    // UnitOf sets both pointers or leaves both null, which is why testing the server alone is
    // enough.
    CUnit* unit = nullptr;
    CUnitServer* server = nullptr;
    explicit operator bool() const { return server != nullptr; }
    // Dereferences the server pointer, so the target must have been tested first.
    CUnitLogic& Logic() const { return server->GetLogic(); }
};

// The class id is compared before AsUnit is called. A null object, an object of another class and
// a unit without a server half all give the same empty target, so callers need one test.
SUnitTarget UnitOf(CBaseObject* object) {
    auto* unit = object && object->GetClassId() == CUnit::kClassId ? AsUnit(object) : nullptr;
    CUnitServer* server = unit ? unit->GetServer() : nullptr;
    return server ? SUnitTarget{unit, server} : SUnitTarget{};
}

// Script points carry x and y, and z stays 0. Cast is the command that looks up the ground height
// instead.
CVector GroundPoint(float x, float y) {
    return {x, y, 0};
}

// Accepts 0 up to kSides - 1. Callers check this before a side number reaches the relation table.
bool IsSide(int32_t side) {
    return side >= 0 && side < CRelationTable::kSides;
}

// The blow that kills whatever takes it: the default hit (every kind at full fraction,
// an unset skill and damage no defence reaches, spread over the whole body).
CHitInfo FatalHit() {
    return CHitInfo{};
}

// The default hit has every damage kind at full fraction, so the fractions are zeroed first and
// one is then set to 1. Without the fill the amount would count for the other kinds too.
CHitInfo DamageHit(float amount) {
    CHitInfo hit;
    hit.fractions.fill(0.0f);
    hit.fractions[kInflictedKind] = 1.0f;
    hit.skill = kInflictedSkill;
    hit.totalDamage = amount;
    hit.location = kInflictedLocation;
    return hit;
}

// Script spell texts name a prototype (with an optional rune list); a text naming
// none makes no spell and the command does nothing.
CSpell* SpellFromText(CWorldServer& world, std::string_view text) {
    // Asking for the prototype first keeps unknown text away from CreateSpellByName; callers see a
    // null spell and stop.
    if (!CSpellManager::FindTextPrototype(text)) return nullptr;
    return world.CreateSpellByName(text);
}

// The target may be null for a cast at a bare point. A cast at an object passes both the object
// and its position.
void CastFromScript(CWorldServer* world, std::string_view text, const CVector& source, CBaseObject* target,
                    const CVector& targetPoint) {
    if (!world) return;
    CSpell* spell = SpellFromText(*world, text);
    if (!spell) return;
    // Held for the cast and let go afterwards.
    CObjectRef hold(spell);
    world->CastSpell(spell, nullptr, source, target, targetPoint, 0);
}

// For motivations that need no constructor arguments; those with a setting are built directly with
// new.
void AddReactive(CUnitLogic& logic, int32_t type) {
    logic.AddMotivation(CMotivation::Create(type));
}

// UMAg: the reactive set goes, then the mode's set comes.
void SetAggressionMode(CUnitLogic& logic, int32_t mode) {
    // Removing the four types first keeps repeated calls from stacking motivations. It happens
    // before the mode is looked at, so an unknown mode such as 7 leaves the unit without them and
    // adds nothing.
    for (int32_t type : {CMotivation::kSuspection, CMotivation::kAggression, CMotivation::kCorpseWatcher,
                         CMotivation::kFear})
        logic.RemoveMotivationsOfType(type);
    // Modes 0 and 1 add fear without aggression, 2 and 3 add both. Mode 2, for example, ends with
    // aggression built with 1, fear built with false, then suspection and corpse watcher from the
    // shared lines below the switch.
    switch (mode) {
    case 0:
        logic.AddMotivation(new CFearMotivation(true));
        break;
    case 1:
        logic.AddMotivation(new CFearMotivation(false));
        break;
    case 2:
        logic.AddMotivation(new CAggressionMotivation(1));
        logic.AddMotivation(new CFearMotivation(false));
        break;
    case 3:
        logic.AddMotivation(new CAggressionMotivation(0));
        logic.AddMotivation(new CFearMotivation(false));
        break;
    default:
        return;
    }
    AddReactive(logic, CMotivation::kSuspection);
    AddReactive(logic, CMotivation::kCorpseWatcher);
}

// The cast relies on the lookup giving a patrol motivation or null. Callers test for null, so
// patrol edits on a unit without a patrol do nothing.
CPatrolMotivation* FirstPatrol(CUnitLogic& logic) {
    return static_cast<CPatrolMotivation*>(logic.FindPatrolMotivation());
}

// GiveSkill: "science" raises the utility skill, the eight others the combat skills in
// this order; the amount wraps to one byte.
void GiveSkill(const SUnitTarget& target, std::string_view name, float amount) {
    static constexpr std::string_view kSkills[CUnitStats::kSkills] = {
        "melee", "archery", "backstab", "elemental", "sense", "astral", "stealth", "awareness"};
    // The cast to a byte keeps the value modulo 256: 300 becomes 44 and -1 becomes 255.
    const int32_t levels = static_cast<uint8_t>(TruncateToInt(amount));
    auto stats = target.server->EditStats();
    if (EqualsNoCaseAZ(name, "science")) {
        stats->RaiseUtilitySkill(CUnitStats::kScience, levels, target.unit);
        return;
    }
    // The position in kSkills is the index handed to RaiseSkill, so "stealth" raises skill 6.
    // Reordering the names would raise the wrong skills, and an unknown name raises none.
    for (size_t i = 0; i < CUnitStats::kSkills; ++i)
        if (EqualsNoCaseAZ(name, kSkills[i])) {
            stats->RaiseSkill(i, levels, target.unit);
            return;
        }
}

// Takes away the first quest item whose kindValue matches, and one call removes at most one.
// Returning right after the removal also avoids walking on with an index that no longer fits the
// changed list.
void RemoveQuestItem(CUnit& unit, int32_t number) {
    for (size_t i = 0; i < unit.GetCarriedItemCount(); ++i) {
        const auto* quest = dynamic_cast<const CItemQuest*>(unit.GetCarriedItem(i));
        if (quest && quest->kindValue == number) {
            unit.RemoveCarriedItem(i);
            return;
        }
    }
}

// The commands that need no unit; false when the call is none of them.
bool RunSideAndSpellCommand(CScript& engine, SSCCmd& call) {
    // Each known id returns true even if its arguments made it do nothing; false is kept for
    // foreign ids, so that RunUnitCommand goes on looking.
    const std::vector<float>& f = call.FloatArgs;
    CWorldServer* world = engine.GetWorld();
    switch (call.Id) {
    case kSetDiplomacy: {
        const int32_t a = TruncateToInt(f[0]);
        const int32_t b = TruncateToInt(f[1]);
        // Both sides are checked as full integers before the narrowing below, since 256 would
        // otherwise become side 0.
        if (!world || !IsSide(a) || !IsSide(b)) return true;
        // The sign of the third value picks the relation: 1 makes allies, 0 neutrals and -1
        // enemies.
        const int relation = f[2] > 0    ? CRelationTable::kAlly
                             : f[2] == 0 ? CRelationTable::kNeutral
                                         : CRelationTable::kEnemy;
        world->GetRelations().SetRelation(a, static_cast<uint8_t>(b), relation, true);
        return true;
    }
    case kInvokeAlarm:
        if (world) world->SetGlobalAlarm(RoundToInt(f[0]), GroundPoint(f[1], f[2]), true);
        return true;
    case kCastSpellPoint:
        // The first two values are where the spell starts, the last two where it is aimed.
        CastFromScript(world, call.StringArgs[0], GroundPoint(f[0], f[1]), nullptr, GroundPoint(f[2], f[3]));
        return true;
    case kCastSpellUnit: {
        // Anything that is not a map object has no position to aim at, so the cast is dropped.
        auto* target = dynamic_cast<CMapObject*>(call.ObjectAt(0));
        if (target)
            CastFromScript(world, call.StringArgs[0], GroundPoint(f[0], f[1]), target, target->GetPosition());
        return true;
    }
    // Handled here and not among the unit commands because its object need not be a unit.
    case kKillUnit: {
        // Any map object takes the blow through its own hit operation; other objects have none.
        auto* object = dynamic_cast<CMapObject*>(call.ObjectAt(0));
        if (object) {
            const CHitInfo hit = FatalHit();
            object->OnHit(&hit, nullptr, nullptr);
        }
        return true;
    }
    default:
        return false;
    }
}

} // namespace

bool RunUnitCommand(CScript& engine, SSCCmd& call) {
    // These two come before the unit lookup because their calls may have no unit as object 0 and
    // would otherwise be swallowed by the empty-target return.
    if (RunSideAndSpellCommand(engine, call)) return true;
    if (RunQuestCommand(engine, call)) return true;
    // Foreign ids must be turned away before the target is looked up: an empty target returns
    // true, which would claim a call that belongs to another handler.
    switch (call.Id) {
    case kMoveToPoint:
    case kRotateTo:
    case kMoveToObject:
    case kPlayAnimation:
    case kUMClear:
    case kUMSentry:
    case kUMGuard:
    case kUMGuardEx:
    case kUMPatrol:
    case kUMPatrolClear:
    case kUMPatrolAddPoint:
    case kUMPatrolAddPointLook:
    case kUMStandard:
    case kUMAggression:
    case kUMRevenge:
    case kUMSuspection:
    case kUMCorpseWatcher:
    case kUMPlayer:
    case kBlockUnit:
    case kGuard:
    case kIdle:
    case kSetPlayer:
    case kSetEnemy:
    case kFollow:
    case kAttack:
    case kCast:
    case kCrawl:
    case kStand:
    case kWalk:
    case kRun:
    case kInflictDamage:
    case kSentry:
    case kRemoveQuestItem:
    case kGiveUnitQuestItem:
    case kRest:
    case kGiveUnitSpell:
    case kUMFear:
    case kUMAg:
    case kLie:
    case kUMFollow:
    case kGiveSkill:
    case kGiveStrength:
    case kGiveDexterity:
    case kGiveIntelligence:
    case kResetTarget:
        break;
    default:
        return false;
    }

    const SUnitTarget target = UnitOf(call.ObjectAt(0));
    if (!target) return true;
    CUnit& unit = *target.unit;
    CUnitServer& server = *target.server;
    CUnitLogic& logic = target.Logic();
    CWorldServer* world = engine.GetWorld();
    const std::vector<float>& f = call.FloatArgs;
    switch (call.Id) {
    // --- orders ---
    case kMoveToPoint:
        logic.OrderMoveTo(GroundPoint(f[0], f[1]), false, false);
        break;
    case kMoveToObject:
        // An object without a world position gives no order. The destination is where the object
        // stands now, so later movement of that object is not followed.
        if (const auto* other = dynamic_cast<const CPositionedObject*>(call.ObjectAt(1)))
            logic.OrderMoveTo(GroundPoint(other->m_worldPosition.x, other->m_worldPosition.y), false, false);
        break;
    case kRotateTo: {
        const CVector& from = unit.GetPosition();
        // The turn takes a direction, not a point: a unit at (10, 10) told to face (13, 6) gets
        // (3, -4, 0).
        logic.OrderTurnTo({f[0] - from.x, f[1] - from.y, 0}, 1.0f);
        break;
    }
    case kFollow:
        logic.OrderFollow(AsUnit(call.ObjectAt(1)));
        break;
    case kAttack:
        if (CBaseObject* victim = call.ObjectAt(1)) logic.OrderAttack(victim);
        break;
    case kCast: {
        // Without a world there is no ground to ask, and the aim point falls back to height 0.
        const float z = world ? world->GetGroundHeight(f[0], f[1]) : 0.0f;
        logic.OrderCastAt(0, {f[0], f[1], z}, 0);
        break;
    }
    case kResetTarget:
        logic.ResetTarget();
        break;
    case kIdle:
        // Both are cleared here, whereas UMClear removes the motivations and leaves the current
        // task.
        logic.ClearMotivations();
        logic.ClearTask();
        break;
    case kRest:
        server.Hold();
        break;
    case kGuard:
        logic.SetGuard(GroundPoint(f[0], f[1]), f[2]);
        break;
    case kSentry:
        logic.SetSentry(GroundPoint(f[0], f[1]));
        break;
    case kPlayAnimation:
        server.PlayAnimation(call.StringArgs[0]);
        break;

    // --- gait and posture ---
    case kLie:
        server.SetGait(kGaitLie);
        break;
    case kCrawl:
        server.SetGait(kGaitCrawl);
        break;
    case kStand:
    case kWalk:
        server.SetGait(kGaitUpright);
        break;
    case kRun:
        server.SetGait(kGaitRun);
        break;

    // --- harm, flags and sides ---
    case kInflictDamage: {
        CHitInfo hit = DamageHit(f[0]);
        server.OnHit(static_cast<const void*>(&hit), nullptr, nullptr);
        break;
    }
    case kBlockUnit: {
        // The flags are read and written back whole so that the other bits survive.
        const uint32_t flags = unit.GetFlags();
        unit.SetFlags(f[0] != 0 ? flags | CMapObject::kFlagSpeaking : flags & ~CMapObject::kFlagSpeaking);
        break;
    }
    case kSetPlayer: {
        // The relation table has 32 sides: any other side would take an all-hostile mask.
        const int32_t side = TruncateToInt(f[0]);
        if (!world || !IsSide(side)) break;
        // The mask is looked up for the new side, so the unit takes over that side's enemies
        // together with its number.
        unit.SetEnemySides(world->GetRelations().GetHostileMask(side));
        unit.SetSide(side);
        break;
    }
    case kSetEnemy: {
        // The modulo keeps the shift inside the 32-bit mask. Side 35 sets bit 3, and -1, taken as
        // unsigned, sets bit 31.
        const uint32_t bit = 1u << (static_cast<uint32_t>(TruncateToInt(f[0])) % CRelationTable::kSides);
        unit.AddEnemySides(unit.GetEnemySides() | bit);
        break;
    }

    // --- motivations ---
    case kUMClear:
        logic.ClearMotivations();
        break;
    case kUMGuard:
        // Same motivation as UMGuardEx, with -1 in place of the fourth script value.
        logic.AddMotivation(new CGuardMotivation(GroundPoint(f[0], f[1]), f[2], -1));
        break;
    case kUMGuardEx:
        logic.AddMotivation(new CGuardMotivation(GroundPoint(f[0], f[1]), f[2], f[3]));
        break;
    case kUMSentry:
        logic.AddMotivation(new CSentryMotivation(GroundPoint(f[0], f[1])));
        break;
    case kUMPatrol:
        logic.AddMotivation(new CPatrolMotivation);
        break;
    case kUMPatrolClear:
        if (CPatrolMotivation* patrol = FirstPatrol(logic)) patrol->ClearPoints();
        break;
    case kUMPatrolAddPoint:
        if (CPatrolMotivation* patrol = FirstPatrol(logic)) patrol->AddPoint(GroundPoint(f[0], f[1]));
        break;
    case kUMPatrolAddPointLook: {
        CPatrolMotivation* patrol = FirstPatrol(logic);
        // A look belongs to the last patrol point, so scripts must call UMPatrol, then
        // UMPatrolAddPoint, then this. Without a patrol or a point the look is dropped.
        CGoalPoint* point = patrol ? patrol->GetLastPoint() : nullptr;
        // The look holds the first, third and second value in that order.
        if (point) point->looks.push_back({f[0], f[2], f[1], 0});
        break;
    }
    case kUMStandard:
        AddReactive(logic, CMotivation::kAggression);
        AddReactive(logic, CMotivation::kSuspection);
        AddReactive(logic, CMotivation::kCorpseWatcher);
        break;
    case kUMAggression:
        logic.AddMotivation(new CAggressionMotivation(0));
        break;
    case kUMRevenge:
        logic.AddMotivation(new CAggressionMotivation(1));
        break;
    case kUMSuspection:
        AddReactive(logic, CMotivation::kSuspection);
        break;
    case kUMCorpseWatcher:
        AddReactive(logic, CMotivation::kCorpseWatcher);
        break;
    case kUMPlayer:
        // Clearing has to come before the add, or the new player motivation would be removed as
        // well.
        logic.ClearMotivations();
        logic.AddMotivation(new CPlayerMotivation);
        logic.ClearTask();
        break;
    case kUMFear:
        logic.AddMotivation(new CFearMotivation(f[0] != 0));
        break;
    case kUMFollow:
        logic.AddMotivation(new CFollowMotivation(AsUnit(call.ObjectAt(1))));
        break;
    case kUMAg:
        SetAggressionMode(logic, RoundToInt(f[0]));
        break;

    // --- attributes, skills, spells and carried items ---
    case kGiveSkill:
        GiveSkill(target, call.StringArgs[0], f[0]);
        break;
    case kGiveStrength:
        // The attribute commands drop the fraction, so 2.9 raises by 2. Unlike skill amounts, the
        // value is not cut to a byte.
        server.EditStats()->RaiseStrength(static_cast<float>(TruncateToInt(f[0])), &unit);
        break;
    case kGiveDexterity:
        server.EditStats()->RaiseDexterity(static_cast<float>(TruncateToInt(f[0])), &unit);
        break;
    case kGiveIntelligence:
        server.EditStats()->RaiseIntelligence(static_cast<float>(TruncateToInt(f[0])), &unit);
        break;
    case kGiveUnitSpell: {
        CSpell* spell = world ? SpellFromText(*world, call.StringArgs[0]) : nullptr;
        if (!spell) break;
        // Keeps the new spell referenced while the unit takes it; the server is told of the change
        // after the spell is in place.
        CObjectRef hold(spell);
        unit.AddSpell(spell);
        server.OnEquipmentChanged();
        break;
    }
    case kGiveUnitQuestItem: {
        // The reference owns the created item for this block. If it turns out not to be a quest
        // item it is not handed to the unit, and the reference is let go at the end.
        CObjectRef item(world ? world->CreateItemByName(call.StringArgs[0]) : nullptr);
        if (item.Get() && item->GetClassId() == CItemQuest::kClassId)
            unit.AddCarriedItem(static_cast<CItem*>(item.Get()));
        break;
    }
    case kRemoveQuestItem:
        RemoveQuestItem(unit, TruncateToInt(f[0]));
        break;
    default:
        break;
    }
    return true;
}
