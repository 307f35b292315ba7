/*
 * Runs one unit's AI: on each tick the motivations bid with a power, the winner executes and gives
 * orders to the unit server, and a watch step then checks whether those orders still stand. The
 * order methods, the watch step and the motivations share one task record: a state, an object, a
 * goal and a timer that also carries the spell of a cast. Behaviour records, one per global alarm
 * level, refill the motivation list when the level changes. An owner must be bound before a tick
 * or most orders can do anything. Saving and loading walk the same fields in the same order, with
 * the stream's version deciding which late additions are present.
 */
#include "ai/UnitLogic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "ai/AIMap.h"
#include "ai/GameRules.h"
#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "items/Item.h"
#include "objects/Unit.h"
#include "ui/ConsoleChannels.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

// Stream versions at which fields of the controller's record were added.
constexpr int32_t kAttackOptionsVersion = 75;
// Below this version the reaction set has no word of its own in the stream, and LoadBehaviour
// works it out from the flags word.
constexpr int32_t kReactionSetVersion = 83;
constexpr int32_t kBehaviourIndexVersion = 113;

// A spell reference that names a quick item holding a spell (a wand): casting it
// does not occupy the unit.
bool IsSpellItemRef(const CUnit* unit, int32_t spell) {
    // Only negative references name items. The low 31 bits are the quick item's index, so
    // 0x80000002 asks for index 2; a reference of zero or more is a plain spell and is turned away
    // here.
    if (!unit || spell >= 0) return false;
    const CItem* item = unit->GetQuickItem(static_cast<uint32_t>(spell & 0x7FFFFFFF));
    return item && item->GetPrototypeType() == 8;
}

// The factor is 2^-32, so a 32-bit draw of 0x80000000 gives 0.5. The largest draws round up to
// exactly 1.0 when narrowed to float, so callers must accept both ends of the range.
float IsaacUnit() {
    return static_cast<float>(CIsaacRandom::Global().Next() * 2.3283064365386963e-10);
}

// Null is written as -1, the key FindKey turns back into null.
void WriteKey(CStream& stream, const CBaseObject* object) {
    stream.WriteInt32(object ? object->GetKey() : -1);
}

// The counterpart of WriteKey. The key -1 is not looked up, and without an object manager each
// reference comes back as null, which leaves the loaded field empty.
CBaseObject* FindKey(CBaseManager* objects, int32_t key) {
    return objects && key != -1 ? objects->FindInstant(key) : nullptr;
}

// LoadBehaviour reads these fields in exactly this order and width, so a change here needs the
// same change there. The byte fields of the record are widened to 32-bit words, while those of a
// look stay narrow.
void SaveBehaviour(CStream& stream, const CUnitBehaviour& record) {
    stream.WriteInt32(record.kind);
    stream.WriteInt32(static_cast<int32_t>(record.route.size()));
    for (const CRoutePoint& point : record.route) {
        for (float v : {point.position.x, point.position.y, point.position.z}) stream.WriteFloat(v);
        stream.WriteInt32(static_cast<int32_t>(point.looks.size()));
        for (const CRouteLook& look : point.looks) {
            stream.WriteFloat(look.target.x);
            stream.WriteFloat(look.target.y);
            stream.WriteFloat(look.target.z);
            stream.WriteFloat(look.turnTime);
            stream.WriteInt16(look.duration);
            stream.WriteUInt8(look.flags);
            // Fills the look up to 20 bytes, the size LoadBehaviour uses to judge whether a look
            // count can be true.
            stream.WriteUInt8(0);
        }
    }
    for (float v : {record.point.x, record.point.y, record.point.z}) stream.WriteFloat(v);
    stream.WriteInt32(record.loop);
    stream.WriteInt32(static_cast<int32_t>(record.flags));
    stream.WriteFloat(record.guardRadius);
    stream.WriteInt32(record.alarmLevel);
    stream.WriteInt32(record.defined);
    stream.WriteFloat(record.helpRadius);
    stream.WriteInt32(record.alarmMode);
    stream.WriteInt32(record.alarmDelay);
    // Written last and only for streams that know it. An older stream still carries the flags word
    // above, from which the loader derives a set.
    if (stream.GetVersion() >= kReactionSetVersion) stream.WriteInt32(record.reactionSet);
}

// A saved word kept in a byte that is read as true or false: non-zero stays non-zero.
uint8_t TruthByte(int32_t value) {
    // A plain cast would turn 0x100 into 0 and so into false; here it becomes 1. A value with low
    // bits set keeps them: 0x102 gives 2.
    return value == 0 ? 0 : (value & 0xFF) != 0 ? static_cast<uint8_t>(value) : 1;
}

// Older records keep the reaction set in the flags word.
uint8_t ReactionSetFromFlags(uint32_t flags) {
    // The lowest bit that is set wins, so flags of 3 give set 0. Bit 8 is passed over because it
    // is kStayActive, and flags without a reaction bit give set 2.
    if (flags & 1) return 0;
    if (flags & 2) return 1;
    if (flags & 4) return 2;
    if (flags & 16) return 3;
    return 2;
}

// Starts from a default record, so nothing of the former contents survives. On false the record
// may be half filled, and the caller has to discard it.
bool LoadBehaviour(CStream& stream, CUnitBehaviour& record) {
    record = CUnitBehaviour{};
    record.kind = stream.ReadInt32();
    const int32_t points = stream.ReadInt32();
    // A point takes at least 16 bytes, three floats and its look count, so 160 bytes left allow at
    // most 10 points. Testing this before the loop stops a damaged count from growing the route
    // without end; the sign is tested first because the cast would make a negative count huge.
    if (!stream.IsOk() || points < 0 || size_t(points) > BytesLeft(stream) / 16) return false;
    for (int32_t i = 0; i < points; ++i) {
        CRoutePoint point;
        for (float* v : {&point.position.x, &point.position.y, &point.position.z}) *v = stream.ReadFloat();
        const int32_t looks = stream.ReadInt32();
        // The same bound for looks, which take 20 bytes each: four floats, a 16-bit duration, the
        // flags and one filler byte.
        if (!stream.IsOk() || looks < 0 || size_t(looks) > BytesLeft(stream) / 20) return false;
        for (int32_t j = 0; j < looks; ++j) {
            CRouteLook look;
            look.target.x = stream.ReadFloat();
            look.target.y = stream.ReadFloat();
            look.target.z = stream.ReadFloat();
            look.turnTime = stream.ReadFloat();
            look.duration = stream.ReadInt16();
            look.flags = stream.ReadUInt8();
            // Steps over the filler byte that SaveBehaviour writes; without this read every later
            // field would be off by one.
            stream.ReadUInt8();
            point.looks.push_back(look);
        }
        record.route.push_back(std::move(point));
    }
    for (float* v : {&record.point.x, &record.point.y, &record.point.z}) *v = stream.ReadFloat();
    // Loop and defined are only tested for zero or not, hence TruthByte. The alarm level, alarm
    // mode and reaction set are compared as values and are cut to their low byte instead.
    record.loop = TruthByte(stream.ReadInt32());
    record.flags = stream.ReadUInt32();
    record.guardRadius = stream.ReadFloat();
    record.alarmLevel = static_cast<uint8_t>(stream.ReadInt32());
    record.defined = TruthByte(stream.ReadInt32());
    record.helpRadius = stream.ReadFloat();
    record.alarmMode = static_cast<uint8_t>(stream.ReadInt32());
    record.alarmDelay = stream.ReadInt32();
    // The word may be read only when the version says it is there; otherwise the first word of
    // whatever follows the record would be swallowed. The fallback needs the flags read above.
    if (stream.GetVersion() >= kReactionSetVersion)
        record.reactionSet = static_cast<uint8_t>(stream.ReadInt32());
    else
        record.reactionSet = ReactionSetFromFlags(record.flags);
    return stream.IsOk();
}

} // namespace

CUnitLogic::CUnitLogic() {
    Reset();
}

CUnitLogic::~CUnitLogic() = default;

// The result is null for a unit without a server part, so callers have to test it.
CUnitLogic* CUnitLogic::Of(const CUnit& unit) {
    CUnitServer* server = unit.GetServer();
    return server ? &server->GetLogic() : nullptr;
}

// Null while no owner is bound. Update, OnAttacked and CallForHelp use that null as their sign to
// stop.
CUnit* CUnitLogic::GetUnit() const {
    return m_owner ? m_owner->GetUnit() : nullptr;
}

// Goes back to the state of a new controller, owner included, which is why Load puts the owner
// aside first. The running motivation is dropped without a call to its Leave.
void CUnitLogic::Reset() {
    ClearOnDeath();
    m_owner = nullptr;
    m_alarmArmed = 0;
    m_alarmLevel = 0;
    m_alarmDelay = 1;
    m_behaviourIndex = 0;
    m_stayActive = 0;
    m_goalTimer = kGoalNoLook;
    m_seesEnemy = 0;
    m_behaviours = {};
    m_behaviourCount = 0;
    m_callForHelpRadius = 10.0f;
    m_alarmMode = 0;
    m_home = m_previousHome = {};
    m_randomPointWait = 0;
    m_followCounter = 0;
    m_attackOptions.Reset();
    m_targetKey = -1;
}

// Drops what the unit was doing and what it knew, but keeps the owner, the homes, the alarm fields
// and the behaviour records, so ReapplyBehaviour can fill the motivation list again from them.
void CUnitLogic::ClearOnDeath() {
    m_motivations.clear();
    m_current.Assign(nullptr);
    m_rangeA = m_rangeB = kFarRange;
    m_moodFactor = 1.0f;
    m_taskState = kTaskNone;
    m_perception.Reset();
    m_goal = CGoalPoint{};
    m_taskObject.Reset();
    m_attacker.Reset();
}

// Binding the same owner again returns early, since going on would wipe the homes. A new owner
// starts with kUnsetHome in x, the mark SetHome looks for.
void CUnitLogic::SetOwner(CUnitServer* owner) {
    if (owner == m_owner) return;
    m_owner = owner;
    m_home = m_previousHome = {kUnsetHome, 0, 0};
}

void CUnitLogic::SetHome(const CVector& home) {
    m_previousHome = m_home;
    m_home = home;
    // On the first home after a change of owner the previous one is only the unset mark. Making
    // both equal keeps IsNearHome from measuring along a line that runs to that mark.
    if (m_previousHome.x == kUnsetHome) m_previousHome = m_home;
}

// The current motivation is told on its own because it need not be in the list. When it is listed
// it is told twice, so a motivation's ForgetObject must bear being repeated.
void CUnitLogic::ForgetObject(CBaseObject* object) {
    for (const CMotivationRef& motivation : m_motivations) motivation->ForgetObject(object);
    if (m_current) m_current->ForgetObject(object);
    if (m_taskObject == object) m_taskObject.Reset();
    if (m_attacker == object) m_attacker.Reset();
    m_perception.ForgetObject(object);
}

// Looks for the key only in the task object and the attacker, then lets the pointer overload clear
// every place. The first match ends the search: if both references hold the object, that one call
// has cleared both.
void CUnitLogic::ForgetObject(int32_t key) {
    for (CBaseObject* object : {m_taskObject.Get(), m_attacker.Get()})
        if (object && object->GetKey() == key) return ForgetObject(object);
}

// --- the tick ---

void CUnitLogic::Update() {
    // The order of steps matters. Perception comes first so that the powers judge this tick's
    // sightings, and the task is watched last so that orders just given are counted.
    CUnit* unit = GetUnit();
    if (!unit) return;
    // The delay counts down only while armed and stops at zero, so the alarm sounds once: a delay
    // of 75 sounds on the 75th update after arming. With alarm level 0 the countdown runs out
    // silently. ApplyBehaviour sets the delay again and disarms.
    if (m_alarmArmed && m_alarmDelay > 0 && --m_alarmDelay == 0 && m_alarmLevel != 0) {
        GetWorldServer().SetGlobalAlarm(m_alarmLevel, unit->GetPosition(), false);
        m_owner->GetAlarm().Raise(8);
    }
    // Each tick closes 1/31 of the gap to 1, so a factor of 2 becomes 61/31, about 1.97, and a
    // disturbed mood fades slowly instead of jumping back.
    m_moodFactor = (m_moodFactor * 30 + 1) / 31;
    m_perception.Update(*m_owner);
    UpdateSeesEnemy();
    // During an action no task is chosen or watched. The attacker and the allied corpses are left
    // in place on this path, so the motivations can still answer them on the first tick after the
    // action.
    if (m_owner->GetActivity() == CUnitServer::kActing) return RefreshTargetKey();
    // Modes 0 and 2 arm at the sight of a living enemy. Mode 1 waits for an attack, in OnAttacked,
    // and mode 2 also arms in ChooseMotivation when an alerting motivation wins.
    if (m_seesEnemy && !m_alarmArmed && (m_alarmMode == 0 || m_alarmMode == 2)) ArmAlarm();
    // A unit given no motivation at all (no behaviour, no player) is driven by direct
    // orders alone: its controller neither picks nor watches a task.
    if (m_motivations.empty() && !m_current) {
        // Perception has already run for this unit, so its news must be dropped here as well;
        // otherwise it would pile up and be answered late, once a motivation is given.
        m_attacker.Reset();
        m_perception.GetAlliedCorpses().RemoveAll();
        return RefreshTargetKey();
    }
    ChooseMotivation();
    if (m_current) {
        // The extra reference keeps the motivation alive while it runs. Execute may change the
        // list, and AddMotivation or ClearMotivations can then release m_current in the middle of
        // the call.
        const CMotivationRef running = m_current;
        running->Execute(*this);
    } else {
        // With no winner the task ends here, and WatchTask below makes the unit stand still in the
        // same tick.
        m_taskObject.Reset();
        m_taskState = kTaskNone;
    }
    // These two are news of a single tick. Every motivation has had its chance to weigh them by
    // now, and keeping them would make the same blow or corpse count again on the next tick.
    m_attacker.Reset();
    m_perception.GetAlliedCorpses().RemoveAll();
    WatchTask();
    RefreshTargetKey();
}

// Gives the key only while an attack or cast has an object; a followed leader or a plain walk
// yields -1. Every way out of Update that has a unit passes through here, so the key fits the
// state the tick ended in.
void CUnitLogic::RefreshTargetKey() {
    const bool aiming = m_taskState == kTaskAttack || m_taskState == kTaskCast;
    m_targetKey = aiming && m_taskObject ? m_taskObject->GetKey() : -1;
}

// Seen objects also include dead units and things that are not units, so each entry is tested; the
// first living enemy settles the answer.
void CUnitLogic::UpdateSeesEnemy() {
    m_seesEnemy = 0;
    const CUnit* unit = GetUnit();
    if (!unit) return;
    for (const CObjectRef& ref : m_perception.GetSeen()) {
        const auto* other = AsUnit(ref.Get());
        if (other && unit->IsEnemyOf(*other) && !other->IsDead()) {
            m_seesEnemy = 1;
            return;
        }
    }
}

// Returns whether the alarm was armed before. The delay is left alone, so arming twice does not
// restart the countdown.
bool CUnitLogic::ArmAlarm() {
    const bool was = m_alarmArmed != 0;
    m_alarmArmed = 1;
    return was;
}

// An auction: the highest power wins if it is above 1, and the running motivation bids with 100
// extra so that two close rivals do not take turns each tick. At a power of 300 it sets the bar at
// 400, and a rival needs at least 401.
void CUnitLogic::ChooseMotivation() {
    CMotivation* candidate = nullptr;
    int64_t bar = 1;
    if (m_current) {
        // Widened to 64 bits because adding 100 to a power near the 32-bit limit would overflow.
        // The bonus also carries weak bids: a current power of 0 still holds a bar of 100, and
        // only at -99 or below does the current motivation drop out.
        const int64_t power = int64_t(m_current->GetPower(*this)) + 100;
        if (power > 1) candidate = m_current.Get(), bar = power;
    }
    // Every power is computed every tick: powers have side effects and may change the
    // list, so a copy is walked (kept on the stack for the usual handful).
    std::array<CMotivationRef, 8> held;
    std::vector<CMotivationRef> spilled;
    std::span<const CMotivationRef> listed;
    // Up to eight references fit in the stack array, which spares an allocation per unit and tick.
    // Either way the copies hold the motivations, so one removed by another's GetPower lives until
    // the walk ends.
    if (m_motivations.size() <= held.size()) {
        std::copy(m_motivations.begin(), m_motivations.end(), held.begin());
        listed = {held.data(), m_motivations.size()};
    } else {
        spilled = m_motivations;
        listed = spilled;
    }
    for (const CMotivationRef& motivation : listed) {
        // The current motivation has already bid above; asking it again would repeat the side
        // effects of its GetPower.
        if (motivation.Get() == m_current.Get()) continue;
        const int64_t power = motivation->GetPower(*this);
        // The comparison is strict: at equal power the current motivation stays, and among the
        // others the one listed earlier wins.
        if (power > bar) candidate = motivation.Get(), bar = power;
    }
    // Covers the case of no motivation before and none now, and keeps a winner that is already
    // running from being left and entered again.
    if (candidate == m_current.Get()) return;
    if (candidate) {
        if (IsConsoleChannelOn(ConsoleChannel::kAI))
            ConsoleChannelLine(ConsoleChannel::kAI,
                               "Unit " + std::to_string(GetUnit()->GetKey()) + " new motivation " +
                                   std::string(CMotivation::GetTypeName(candidate->GetType())) +
                                   " with power of " + std::to_string(static_cast<int32_t>(bar)));
        // Mode 2 also arms on alarm without an enemy in view, for example when a corpse lets the
        // corpse watcher win.
        const int32_t type = candidate->GetType();
        const bool alerting = type == CMotivation::kSuspection || type == CMotivation::kAggression ||
                              type == CMotivation::kCorpseWatcher || type == CMotivation::kFear;
        if (alerting && m_alarmMode == 2 && !m_alarmArmed) ArmAlarm();
    }
    SetCurrent(candidate);
}

// Both motivations are held during the exchange, since Leave or Enter may change the list.
// m_current is replaced last, so code called from either still finds the old motivation as the
// current one. Null ends the old one without a successor.
void CUnitLogic::SetCurrent(CMotivation* motivation) {
    const CMotivationRef old = m_current;
    const CMotivationRef next(motivation);
    if (old) old->Leave(*this);
    if (next) next->Enter(*this);
    m_current = next;
}

// An order counts in either slot, so a task does not end while its order is still waiting to
// begin. The owner must be bound.
bool CUnitLogic::HasOrderKind(int32_t kind) const {
    return m_owner->GetCurrentOrder().kind == kind || m_owner->GetPendingOrder().kind == kind;
}

// Compares the task with the orders the server holds and falls back to kTaskNone once nothing
// carries the task any more. States that need no object drop the reference, so the object is not
// held longer than needed.
void CUnitLogic::WatchTask() {
    switch (m_taskState) {
    case kTaskNone:
        m_taskObject.Reset();
        m_owner->StandStill();
        break;
    case kTaskMove:
        m_taskObject.Reset();
        if (!HasOrderKind(CUnitOrder::kMove) && !HasOrderKind(CUnitOrder::kTurn)) m_taskState = kTaskNone;
        break;
    case kTaskGoal:
        m_taskObject.Reset();
        GoalWalk();
        break;
    case kTaskAttack:
        AttackWatch();
        break;
    case kTaskCast:
        // The task lasts as long as a cast order is current or pending. If the order failed, its
        // target goes on the ignored list for 15 ticks before the reference is let go.
        if (HasOrderKind(CUnitOrder::kCastAtPoint) || HasOrderKind(CUnitOrder::kCastOnObject)) break;
        if (m_taskObject && m_owner->GetOrderFailed()) m_perception.Ignore(m_taskObject.Get(), 15);
        m_taskObject.Reset();
        m_taskState = kTaskNone;
        break;
    case kTaskSkill:
        m_taskObject.Reset();
        if (!HasOrderKind(CUnitOrder::kSkill)) m_taskState = kTaskNone;
        break;
    case kTaskFollow:
        FollowStep();
        break;
    default:
        break;
    }
}

// Works in steps, one per call, and only while no walk or turn is under way. m_goalTimer holds the
// step: kGoalNoLook starts the next turn, kGoalTurning means the turn has just ended, and another
// value is the world tick until which the unit stays.
void CUnitLogic::GoalWalk() {
    if (HasOrderKind(CUnitOrder::kMove) || HasOrderKind(CUnitOrder::kTurn)) return;
    CUnit* unit = GetUnit();
    // A failed walk ends the task only when the unit is more than 1 away from the goal; nearer
    // than that it counts as arrived and still does its looks.
    if (m_owner->GetOrderFailed() && DistanceXY(unit->GetPosition(), m_goal.position) > 1.0f) {
        m_taskObject.Reset();
        m_taskState = kTaskNone;
        return;
    }
    if (m_goalTimer == kGoalNoLook) {
        // Looks are taken off the front as they are used, so an empty list means that the goal is
        // finished, or never had a look.
        if (m_goal.looks.empty()) {
            m_taskObject.Reset();
            m_taskState = kTaskNone;
            return;
        }
        m_goalTimer = kGoalTurning;
        const CGoalLook& look = m_goal.looks.front();
        m_owner->TurnTo({std::cos(look.angle), std::sin(look.angle), 0}, look.turnRate);
    } else if (m_goalTimer == kGoalTurning) {
        const CGoalLook look = m_goal.looks.front();
        if (look.hold) m_owner->Hold();
        // The sum is made in double because a float cannot hold every tick number beyond 2^24. At
        // tick 1000 a duration of 37.6 gives 1038, and as the later test is strict the stay ends
        // at tick 1039.
        m_goalTimer = static_cast<int32_t>(
            std::lrint(static_cast<double>(GetWorldServer().GetTickCounter()) + look.duration));
        // The look is removed when its stay begins, so the next one is already in front when the
        // timer returns to kGoalNoLook.
        m_goal.looks.erase(m_goal.looks.begin());
    } else if (m_goalTimer < GetWorldServer().GetTickCounter()) {
        m_goalTimer = kGoalNoLook;
    }
}

void CUnitLogic::AttackWatch() {
    CBaseObject* target = m_taskObject.Get();
    if (!target) {
        m_taskState = kTaskNone;
        return;
    }
    CUnit* unit = GetUnit();
    auto* targetUnit = AsUnit(target);
    const auto* placed = dynamic_cast<CMapObject*>(target);
    const bool dead = placed && placed->IsDead();
    // A unit without a party must see the unit it attacks. A living target out of sight leaves a
    // suspicion at its position with level 1000 and rate -2, so the unit can go and search. Here
    // targetUnit cannot be null, because a target that is not dead got this far only by being an
    // unseen unit. Units with a party go on until the target is dead.
    if (!unit->HasParty()) {
        const bool unseen = targetUnit && !m_perception.IsVisible(*unit, *targetUnit);
        if (dead || unseen) {
            if (!dead) m_perception.Suspect(targetUnit->GetPosition(), CUnitPerception::kLostLevel, -2);
            m_taskState = kTaskNone;
            return;
        }
    } else if (dead) {
        m_taskState = kTaskNone;
        return;
    }
    const CUnitOrder& current = m_owner->GetCurrentOrder();
    const CUnitOrder& pending = m_owner->GetPendingOrder();
    // An attack order must name this very target, but a cast of either kind keeps the task alive
    // whatever it aims at. Ending the task leaves the object set; the kTaskNone branch of
    // WatchTask clears it on a later tick.
    const bool attacking = (current.kind == CUnitOrder::kAttack && current.target == target) ||
                           (pending.kind == CUnitOrder::kAttack && pending.target == target) ||
                           HasOrderKind(CUnitOrder::kCastAtPoint) || HasOrderKind(CUnitOrder::kCastOnObject);
    if (!attacking) m_taskState = kTaskNone;
}

void CUnitLogic::FollowStep() {
    auto* target = AsUnit(m_taskObject.Get());
    if (!target || target->IsDead()) {
        m_taskObject.Reset();
        m_taskState = kTaskNone;
        return;
    }
    // Limits how often the leader's path is examined. A counter set to 0 skips eight calls, one
    // set to 6 skips two and acts on the third. If no move is ordered the counter stays above the
    // limit and each call acts.
    if (m_followCounter++ < 8) return;
    CUnit* unit = GetUnit();
    const CGameRules& rules = GetGameRules();
    const float rmax = rules.followMaxDist, rmin = rules.followMinDist;
    const CVector& here = unit->GetPosition();
    // Predictions are asked for world ticks.
    const int32_t now = GetWorldServer().GetTickCounter();
    const float d = (here - target->GetPosition()).Length();
    const CUnitServer* targetServer = target->GetServer();
    const bool targetMoving = targetServer && (targetServer->GetCurrentOrder().kind == CUnitOrder::kMove ||
                                               targetServer->GetPendingOrder().kind == CUnitOrder::kMove);
    // Takes the current order if it is a move, else the pending one, so that a move given a moment
    // ago is noticed before it starts.
    const CUnitOrder& ownMove = m_owner->GetCurrentOrder().kind == CUnitOrder::kMove
                                    ? m_owner->GetCurrentOrder()
                                    : m_owner->GetPendingOrder();
    // The place the unit is already heading for, or where it stands. The distances below are
    // measured from here, so a new move is ordered only when the present one would end in the
    // wrong place.
    const CVector own = ownMove.kind == CUnitOrder::kMove ? ownMove.point : here;
    if (targetMoving) {
        const CVector p5 = target->GetAimPoint(static_cast<float>(now + 5));
        const float g = DistanceSquaredXY(here, p5);
        // Plain following applies when the leader, five ticks ahead, will be no nearer than now or
        // at least the minimum distance away. Both sides are squared, which saves a root.
        if (g >= d * d || g >= rmin * rmin) {
            if (DistanceSquaredXY(p5, own) > rmax * rmax) {
                // The last argument grows with the distance: at 20 away it is 3 * 20 + 10 = 70.
                m_owner->MoveTo(p5, false, false, 3 * d + 10);
                m_followCounter = 6;
            }
            return;
        }
        // The leader comes closer: step aside where it will pass.
        float previous = 1e30f;
        // Looks along the leader's predicted path up to 99 ticks ahead and stops once the distance
        // grows again, as the closest approach is then past. The 1.3 is compared with a squared
        // distance, so it means about 1.14 units.
        for (int k = 6; k <= 99; ++k) {
            const CVector pk = target->GetAimPoint(static_cast<float>(now + k));
            const float m = DistanceSquaredXY(here, pk);
            if (m > previous) break;
            previous = m;
            if (m >= 1.3f) continue;
            const CVector p40 = target->GetAimPoint(static_cast<float>(now + 40));
            const CVector& at = target->GetPosition();
            // The leader's direction turned by a quarter circle and scaled to 1.365. A leader
            // moving by (4, 0) gives (0, 1.365). The sign is then flipped if needed so that the
            // point lies on the unit's own side and it need not cross the leader's path.
            CVector side{-(p40.y - at.y), p40.x - at.x, 0};
            const float length = std::sqrt(side.x * side.x + side.y * side.y);
            if (length > 0) side = side * (1.365f / length);
            if (side.x * (here.x - p40.x) + side.y * (here.y - p40.y) < 0) side = -side;
            const CVector k2 = p40 + side;
            CMovePlan plan;
            const bool found = GetWorldServer().GetAIMap().FindPath(*unit, k2, plan, 10.0f, 0);
            // The plan gives its goal in steps of half a world unit, hence the factor. A search
            // can succeed and still end elsewhere, so the side point is used only if the end lies
            // within about 0.32 of it.
            const CVector end{plan.goalX * 0.5f, plan.goalY * 0.5f, 0};
            if (found && DistanceSquaredXY(end, k2) <= 0.1f) {
                m_owner->MoveTo(k2, false, false, 10.0f);
                m_followCounter = 6;
            } else if (DistanceSquaredXY(own, p40) > 0.5f) {
                m_owner->MoveTo(p40, false, false, 20.0f);
                m_followCounter = 6;
            }
            break;
        }
        return;
    }
    // The leader stands. The unit closes up only if its present destination is beyond the maximum
    // distance, and stops once it is nearer than the minimum; the gap between the two keeps it
    // from starting and stopping all the time.
    if (d * d >= rmin * rmin) {
        if (DistanceSquaredXY(own, target->GetPosition()) > rmax * rmax) {
            m_owner->MoveTo(target->GetPosition(), false, false, 3 * d + 10);
            m_followCounter = 0;
        }
    } else {
        m_owner->StandStill();
    }
}

// --- motivations ---

void CUnitLogic::AddMotivation(CMotivation* motivation) {
    if (!motivation) return;
    // An object somebody already holds is cloned, so two units never share one motivation's state;
    // a new one with no references is taken over as it is. Callers can therefore pass the result
    // of new directly and must not delete it.
    CMotivationRef taken(motivation->GetRefCount() > 0 ? motivation->Clone() : motivation);
    // A newcomer takes the place of one of its own type, and an exclusive one also pushes out
    // another exclusive one, so that guard, sentry or the like do not compete.
    const auto replaced = std::ranges::find_if(m_motivations, [&](const CMotivationRef& listed) {
        return listed->GetType() == taken->GetType() || (taken->IsExclusive() && listed->IsExclusive());
    });
    if (replaced != m_motivations.end()) {
        // The replaced motivation is no longer current, and its Leave is not called. The newcomer
        // has to win the next auction like any other.
        if (replaced->Get() == m_current.Get()) m_current.Assign(nullptr);
        m_motivations.erase(replaced);
    }
    m_motivations.push_back(taken);
}

void CUnitLogic::RemoveMotivationsOfType(int32_t type) {
    // m_current keeps its own reference, so a running motivation outlives its removal from the
    // list and its Leave can still be called below.
    std::erase_if(m_motivations, [type](const CMotivationRef& listed) { return listed->GetType() == type; });
    // A current motivation of the type ends too: an untamed unit would otherwise obey
    // its Tamed motivation, which nothing outbids, for ever.
    if (m_current && m_current->GetType() == type) SetCurrent(nullptr);
}

// Leaves the task untouched and calls no Leave; callers that want the unit to stop its task clear
// that themselves.
void CUnitLogic::ClearMotivations() {
    m_motivations.clear();
    m_current.Assign(nullptr);
    m_rangeA = m_rangeB = kFarRange;
    m_moodFactor = 1.0f;
}

// Replaces all motivations by the guard and four reactions. Unlike ApplyBehaviour it keeps the
// behaviour index, the alarm settings and the call radius, so ReapplyBehaviour later returns the
// unit to its map behaviour.
void CUnitLogic::SetGuard(const CVector& point, float radius) {
    ClearMotivations();
    AddMotivation(new CGuardMotivation(point, radius, -1));
    for (int32_t type : {CMotivation::kSuspection, CMotivation::kAggression, CMotivation::kCorpseWatcher,
                         CMotivation::kFear})
        AddMotivation(CMotivation::Create(type));
    ClearTask();
}

void CUnitLogic::SetSentry(const CVector& point) {
    ClearMotivations();
    AddMotivation(new CSentryMotivation(point));
    for (int32_t type : {CMotivation::kSuspection, CMotivation::kAggression, CMotivation::kCorpseWatcher,
                         CMotivation::kFear})
        AddMotivation(CMotivation::Create(type));
    ClearTask();
}

// The pointer is borrowed from the list and may dangle once the motivation is replaced or removed.
CMotivation* CUnitLogic::FindMotivation(int32_t type) const {
    for (const CMotivationRef& listed : m_motivations)
        if (listed->GetType() == type) return listed.Get();
    return nullptr;
}

CPlayerMotivation* CUnitLogic::FindPlayerMotivation() const {
    // A tamed creature obeys its player through its Tamed motivation, a Player motivation
    // of its own; it outbids any other, so it takes the orders when a unit has both.
    if (CMotivation* tamed = FindMotivation(CMotivation::kTamed))
        return static_cast<CPlayerMotivation*>(tamed);
    return static_cast<CPlayerMotivation*>(FindMotivation(CMotivation::kPlayer));
}

CUnit* CUnitLogic::GetFollowTargetUnit() const {
    // A leader set through the player motivation goes before the object of a follow task, which is
    // consulted only when the player motivation names none.
    if (const CPlayerMotivation* player = FindPlayerMotivation(); player && player->GetFollowTarget())
        return player->GetFollowTarget();
    return m_taskState == kTaskFollow ? AsUnit(m_taskObject.Get()) : nullptr;
}

int32_t CUnitLogic::GetFollowTarget() const {
    const CUnit* target = GetFollowTargetUnit();
    return target ? target->GetKey() : -1;
}

void CUnitLogic::SetFollowTarget(int32_t key) {
    CPlayerMotivation* player = FindPlayerMotivation();
    if (!player) return;
    auto* unit = key == -1 ? nullptr : AsUnit(GetWorldServer().FindObject(key));
    // A key of -1, or one that names no unit, hands over the unit itself instead of null.
    player->SetFollowTarget(*this, unit ? unit : GetUnit());
}

CBaseObject* CUnitLogic::GetAggressionTarget() const {
    return m_current && m_current->GetType() == CMotivation::kAggression ? m_current->GetTarget() : nullptr;
}

// --- orders ---

void CUnitLogic::OrderMoveTo(const CVector& point, bool run, bool group) {
    m_taskState = kTaskMove;
    m_owner->MoveTo(point, run, group, CUnitServer::kDefaultLimit);
}

// Sets no task state, unlike OrderMoveTo, so WatchTask goes on judging by the task that was
// already there.
void CUnitLogic::OrderPathTo(const CVector& point, bool group) {
    m_owner->FindPathTo(point, group, false, CUnitServer::kDefaultLimit);
}

// Turning shares the move task, which is why WatchTask accepts either order kind for that state.
void CUnitLogic::OrderTurnTo(const CVector& direction, float rate) {
    m_taskState = kTaskMove;
    m_owner->TurnTo(direction, rate);
}

void CUnitLogic::OrderAttack(CBaseObject* target) {
    m_taskState = kTaskAttack;
    // Must be set along with the state: AttackWatch compares the server's order with this object
    // and ends the task when they differ.
    m_taskObject.Assign(target);
    m_owner->Attack(m_taskObject.Get(), 6, false, GetAttackAcknowledgement(m_taskObject.Get()));
}

// A trial order is built and tested but not given. A unit with a party that could carry it out at
// once gets 255; one that could not, a unit without a party, or a missing target gets 28.
int32_t CUnitLogic::GetAttackAcknowledgement(CBaseObject* target) const {
    constexpr int32_t kMustApproach = 28, kNone = 255;
    const CUnit* unit = GetUnit();
    if (!unit || !unit->HasParty() || !target) return kMustApproach;
    CUnitOrder order;
    order.SetAttack(target);
    return m_owner->CanPerformOrder(order) ? kNone : kMustApproach;
}

// Returns 0 and leaves the task as it was when a unit without a party does not see the unit it
// should attack. Targets that are not units skip this test.
int CUnitLogic::OrderAttackLocation(CBaseObject* target, int32_t hitLocation, bool run) {
    CUnit* unit = GetUnit();
    if (const auto* targetUnit = AsUnit(target);
        unit && !unit->HasParty() && targetUnit && !m_perception.IsVisible(*unit, *targetUnit))
        return 0;
    m_taskState = kTaskAttack;
    m_taskObject.Assign(target);
    m_owner->Attack(target, hitLocation, run, 2);
    return 1;
}

void CUnitLogic::OrderCastAt(int32_t spell, const CVector& point, uint8_t flag) {
    if (!IsSpellItemRef(GetUnit(), spell)) m_taskState = kTaskCast;
    // During a cast task the timer field carries the spell reference, and GetCurrentAttack reads
    // it back from there. GoToGoal sets the field anew before a goal walk uses it for timing.
    m_goalTimer = spell;
    m_owner->CastSpellAt(spell, point, flag);
}

void CUnitLogic::OrderCast(int32_t spell, CBaseObject* target, uint8_t flag) {
    if (!IsSpellItemRef(GetUnit(), spell)) m_taskState = kTaskCast;
    m_goalTimer = spell;
    // Kept so that WatchTask can ignore this target if the cast fails and RefreshTargetKey can
    // give its key.
    m_taskObject.Assign(target);
    m_owner->CastSpell(spell, target, flag);
}

// Only a missing target returns 0. A result of 1 does not promise an order: stealing, taming and
// looting need a unit as target, and for another object WatchTask finds no skill order and ends
// the task.
int CUnitLogic::OrderSkill(CBaseObject* target, int32_t skill, int32_t item, int32_t value) {
    if (!target) return 0;
    m_taskState = kTaskSkill;
    m_taskObject.Reset();
    if (!m_owner) return 1;
    const uint8_t run = value != 0 ? 1 : 0;
    const bool unit = target->GetClassId() == CUnit::kClassId;
    switch (skill) {
    case CUnitServer::kSkillScience:
        m_owner->OrderScience(target, item, run);
        break;
    case CUnitServer::kSkillStealing:
        if (unit) m_owner->OrderStealing(target, run);
        break;
    case CUnitServer::kSkillTaming:
        if (unit) m_owner->OrderTaming(target, run);
        break;
    case CUnitServer::kSkillLooting:
        if (unit) m_owner->OrderLooting(target, run);
        break;
    default:
        break;
    }
    return 1;
}

// Puts the running attack in the form StartAttack is given, so the two can be compared: -1 as
// spell for a weapon attack, the stored reference for a cast, and an empty choice for anything
// else or a target that is not a unit.
CChosenAttack CUnitLogic::GetCurrentAttack() const {
    auto* target = AsUnit(m_taskObject.Get());
    if (!target) return {};
    if (m_taskState == kTaskAttack) return {-1, target};
    if (m_taskState == kTaskCast) return {m_goalTimer, target};
    return {};
}

void CUnitLogic::StartAttack(const CChosenAttack& option) {
    // A choice equal to the attack in progress is dropped, so it can be offered every tick without
    // starting the attack over.
    if (!option.target || option == GetCurrentAttack()) return;
    if (option.spellRef < 0) return OrderAttack(option.target);
    if (!IsSpellItemRef(GetUnit(), option.spellRef)) m_taskState = kTaskCast;
    m_taskObject.Assign(option.target);
    m_goalTimer = option.spellRef;
    m_owner->CastSpell(option.spellRef, option.target, 0);
}

// Gives no move itself; FollowStep orders the walking on later passes of WatchTask.
void CUnitLogic::OrderFollow(CUnit* unit) {
    m_taskState = kTaskFollow;
    m_taskObject.Assign(unit);
}

// Clears only the controller's own record. The server keeps its order until WatchTask meets
// kTaskNone and makes the unit stand still.
void CUnitLogic::ClearTask() {
    m_taskObject.Reset();
    m_taskState = kTaskNone;
}

void CUnitLogic::GoToGoal(const CGoalPoint& goal) {
    m_taskObject.Reset();
    m_taskState = kTaskGoal;
    m_goalTimer = kGoalNoLook;
    // A copy, because GoalWalk uses up the looks as it goes and the caller's goal must stay whole,
    // as a patrol visits its points again.
    m_goal = goal;
    m_owner->MoveTo(goal.position, false, false, CUnitServer::kDefaultLimit);
}

// --- events ---

void CUnitLogic::OnAttacked(CBaseObject* attacker) {
    // Stored before anything else because IsAttackerAllied below reads it. It stays until an
    // Update that gets past the acting check clears it.
    m_attacker.Assign(attacker);
    CUnit* unit = GetUnit();
    if (!unit) return;
    m_owner->NoteAttacker(attacker);
    // An attack wakes the unit for the idle period, so that it can answer it.
    GetWorldServer().ActivateObject(unit);
    const auto* attackerUnit = AsUnit(attacker);
    const auto* placed = dynamic_cast<CMapObject*>(attacker);
    // With no known attacker the allies are called to the unit itself, otherwise to the attacker's
    // position. A blow from an allied unit calls nobody.
    if (!attacker)
        CallForHelp(unit->GetPosition());
    else if (!IsAttackerAllied())
        CallForHelp(placed ? placed->GetPosition() : unit->GetPosition());
    if (!m_alarmArmed && m_alarmMode == 1) ArmAlarm();
    // The cast only takes back the const that the local pointer added; the attacker was passed in
    // as changeable.
    if (attackerUnit) m_perception.ForceSee(*m_owner, *const_cast<CUnit*>(attackerUnit));
}

void CUnitLogic::CallForHelp(const CVector& point) {
    CUnit* unit = GetUnit();
    if (!unit) return;
    // Fighting units call every tick: the list keeps its storage between calls.
    thread_local std::vector<CMapObject*> near;
    // The circle lies around the caller, while the point handed on to the allies may be the
    // attacker's position, outside the circle.
    GetWorldServer().GetAIMap().GetObjectGrid().GetObjectsInRadius(unit->GetPosition(), m_callForHelpRadius,
                                                                   near);
    // The allies are listed first and their notice lists asked for in two rounds, so that
    // the sounds are queued without a wait for memory at each ally.
    thread_local std::vector<CUnit*> allies;
    // The list outlives the call, so the allies of the previous caller on this thread are still in
    // it.
    allies.clear();
    for (CMapObject* object : near) {
        auto* other = AsUnit(object);
        if (!other || other == unit || !other->GetServer() ||
            !GetWorldServer().GetRelations().IsAllied(unit->GetSide(), other->GetSide()))
            continue;
        other->GetServer()->GetLogic().GetPerception().PrefetchNotices();
        allies.push_back(other);
    }
    for (CUnit* other : allies) other->GetServer()->GetLogic().GetPerception().PrefetchLastNotice();
    const bool tracing = IsConsoleChannelOn(ConsoleChannel::kAI);
    for (CUnit* other : allies) {
        std::string text;
        if (tracing) {
            char distance[64];
            std::snprintf(distance, sizeof distance, "%f",
                          static_cast<double>((other->GetPosition() - unit->GetPosition()).Length()));
            text = "Unit " + std::to_string(unit->GetKey()) + " call for help unit " +
                   std::to_string(other->GetKey()) + " from " + distance + "m distance";
        }
        // The 26 is the delay after which the notice takes effect, so the allies do not react at
        // the moment of the blow.
        other->GetServer()->GetLogic().GetPerception().HearCall(point, 26, std::move(text));
    }
}

// A level without a record is ignored altogether. One whose record is not defined leaves the
// present behaviour running, except level 0, which is applied regardless so that a unit can return
// to its basic behaviour.
void CUnitLogic::OnGlobalAlarm(int32_t level) {
    if (level < 0 || level >= m_behaviourCount) return;
    const CUnitBehaviour& record = m_behaviours[size_t(level)];
    if (record.defined || level == 0) ApplyBehaviour(record, level);
    if (m_owner) m_owner->GetAlarm().Raise(7);
}

// Copies at most five records, so a count of 7 keeps the first five, and starts with record 0. The
// own array is cleared first, so the records must not point into it. Without records the
// motivations stay as they are.
void CUnitLogic::SetBehaviours(const CUnitBehaviour* records, int32_t count) {
    m_behaviours = {};
    m_behaviourCount = 0;
    for (int32_t i = 0; records && i < count && i < CUnitBehaviour::kLevels; ++i)
        m_behaviours[size_t(i)] = records[i], m_behaviourCount = i + 1;
    if (m_behaviourCount > 0) ApplyBehaviour(m_behaviours[0], 0);
}

// The perception is forgotten even when no record matches the index; only the motivations need a
// record to be rebuilt.
void CUnitLogic::ReapplyBehaviour() {
    m_perception.Reset();
    if (m_behaviourIndex < m_behaviourCount) ApplyBehaviour(m_behaviours[m_behaviourIndex], m_behaviourIndex);
}

void CUnitLogic::ResetTarget() {
    ReapplyBehaviour();
    // ApplyBehaviour has already done this if it ran, but a unit without behaviour records does
    // not get there and would keep its target.
    m_taskObject.Reset();
}

void CUnitLogic::ApplyBehaviour(const CUnitBehaviour& record, int32_t index) {
    ClearMotivations();
    const CGameRules& rules = GetGameRules();
    // A radius equal to the rules' default stands for one the map left unset and is replaced by
    // the rules' own radius. The exact comparison of floats works for a value that was copied, not
    // computed.
    m_callForHelpRadius =
        record.helpRadius == rules.callForHelpRadiusDefault ? rules.callForHelpRadius : record.helpRadius;
    m_alarmMode = record.alarmMode;
    switch (record.kind) {
    case CUnitBehaviour::kGuard:
        AddMotivation(new CGuardMotivation(record.point, record.guardRadius, -1));
        break;
    case CUnitBehaviour::kPatrol:
        AddMotivation(BuildPatrol(record));
        break;
    case CUnitBehaviour::kSentry:
        AddMotivation(new CSentryMotivation(record.point));
        break;
    case CUnitBehaviour::kPlayer:
        AddMotivation(new CPlayerMotivation);
        break;
    case CUnitBehaviour::kAlarmGuard: {
        // The alarm's place is read once, here; the guard does not follow a later change of the
        // record.
        const CAlarmRecord* alarm = GetWorldServer().GetAlarm(index);
        const CVector point = alarm ? CVector{alarm->x, alarm->y, 0} : CVector{};
        AddMotivation(new CGuardMotivation(point, record.guardRadius, -1));
        break;
    }
    default:
        break;
    }
    // Sets 0 and 1 give the full range of reactions and differ in the argument to aggression. Sets
    // 2 and 3 leave out aggression and suspicion and differ in the argument to fear. Units without
    // a behaviour and player units get none of these.
    if (record.kind != CUnitBehaviour::kNone && record.kind != CUnitBehaviour::kPlayer) {
        switch (record.reactionSet) {
        case 0:
        case 1:
            AddMotivation(new CAggressionMotivation(record.reactionSet));
            AddMotivation(new CSuspectionMotivation);
            AddMotivation(new CCorpseWatcherMotivation);
            AddMotivation(new CFearMotivation(false));
            break;
        case 2:
        case 3:
            AddMotivation(new CCorpseWatcherMotivation);
            AddMotivation(new CFearMotivation(record.reactionSet == 3));
            break;
        default:
            break;
        }
    }
    m_behaviourIndex = static_cast<uint8_t>(index);
    m_stayActive = (record.flags & CUnitBehaviour::kStayActive) ? 1 : 0;
    m_alarmLevel = static_cast<int8_t>(record.alarmLevel);
    m_alarmArmed = 0;
    // At least 1, since Update counts only from a positive delay: 0 would never sound. A recorded
    // 0 becomes 1 and sounds on the first update after arming.
    m_alarmDelay = std::max(1, record.alarmDelay);
    m_taskObject.Reset();
    m_taskState = kTaskNone;
    if (CUnit* unit = GetUnit())
        m_attackOptions.Build(*unit);
    else
        m_attackOptions.Reset();
    if (CUnit* unit = GetUnit(); unit && m_stayActive) GetWorldServer().MarkChanged(unit);
}

CPatrolMotivation* CUnitLogic::BuildPatrol(const CUnitBehaviour& record) {
    auto* patrol = new CPatrolMotivation;
    for (const CRoutePoint& point : record.route) {
        patrol->AddPoint(point.position);
        CGoalPoint* added = patrol->GetLastPoint();
        for (const CRouteLook& look : point.looks) {
            // A look is stored as a target point but carried out as an angle. From a route point
            // at (2, 2) a target at (2, 5) gives dx 0 and dy 3, a quarter turn; a target on the
            // point itself gives angle 0.
            const float dx = look.target.x - point.position.x, dy = look.target.y - point.position.y;
            const float angle = dx == 0 && dy == 0 ? 0.0f : std::atan2(dy, dx);
            added->looks.push_back({angle, look.turnTime, static_cast<float>(look.duration),
                                    static_cast<uint8_t>(look.flags & CRouteLook::kHold)});
        }
    }
    // Back and forth: the route once more in reverse, its last point walked twice.
    if (record.loop == 0) {
        // Copied first because appending lengthens the very route being walked. The points A, B, C
        // become A, B, C, C, B, A.
        const std::vector<CGoalPoint> forward = patrol->GetRoute();
        for (auto it = forward.rbegin(); it != forward.rend(); ++it) patrol->AppendPoint(*it);
    }
    return patrol;
}

// --- queries ---

bool CUnitLogic::IsAttackerAllied() const {
    // An attacker that is gone or is not a unit counts as not allied, so OnAttacked still calls
    // for help.
    const CUnit* unit = GetUnit();
    const auto* attacker = AsUnit(m_attacker.Get());
    return unit && attacker && GetWorldServer().GetRelations().IsAllied(unit->GetSide(), attacker->GetSide());
}

// Near means within range of the home or of any point on the line back to the previous home, so a
// unit on its way between the two is not taken for strayed.
bool CUnitLogic::IsNearHome(const CVector& point, float range) const {
    if (DistanceXY(point, m_home) < range) return true;
    // With equal homes the line has no length, and the division below would be by zero.
    if (m_previousHome.x == m_home.x && m_previousHome.y == m_home.y) return false;
    const float sx = m_previousHome.x - m_home.x, sy = m_previousHome.y - m_home.y;
    // How far along the line the nearest point lies, from 0 at the home to 1 at the previous one.
    // For homes (0, 0) and (10, 0) and the point (4, 3), t is 40 / 100 = 0.4 and the distance is
    // 3, within a range of 5.
    float t = ((point.x - m_home.x) * sx + (point.y - m_home.y) * sy) / (sx * sx + sy * sy);
    t = std::clamp(t, 0.0f, 1.0f);
    return DistanceXY(point, {m_home.x + t * sx, m_home.y + t * sy, 0}) < range;
}

bool CUnitLogic::FindRandomPointNear(const CVector& centre, float radius, CVector& out) {
    // The wait is counted in calls, not ticks, and is set only after a failed path search, the
    // costly part of this method.
    if (m_randomPointWait > 0) {
        --m_randomPointWait;
        return false;
    }
    CUnit* unit = GetUnit();
    if (!unit) return false;
    float dx = 0, dy = 0;
    // Draws from the square until the offset falls inside the circle, which spreads the points
    // evenly over its area. After eleven misses the last draw is used as it is.
    for (int i = 0; i <= 10; ++i) {
        dx = (IsaacUnit() * 2 - 1) * radius;
        dy = (IsaacUnit() * 2 - 1) * radius;
        if (dx * dx + dy * dy <= radius * radius) break;
    }
    // Written before the tests, so the caller may use it only when the result is true.
    out = {centre.x + dx, centre.y + dy, 0};
    CAIMap& map = GetWorldServer().GetAIMap();
    if (map.GetLocalStep(out) > 0.3f) return false;
    std::vector<CMapObject*> near;
    map.GetObjectGrid().GetObjectsInRadius(out, 2.5f * unit->GetRadius(), near);
    for (CMapObject* object : near)
        if (auto* other = AsUnit(object);
            other && GetWorldServer().GetRelations().IsAllied(unit->GetSide(), other->GetSide()))
            return false;
    const float d = (out - unit->GetPosition()).Length();
    CMovePlan plan;
    if (map.FindPath(*unit, out, plan, 3 * d + 10, 0) && plan.smootherResult <= 10000.0f * d) return true;
    // A third of the distance, at most 10 calls: 12 away waits 4 calls, 60 away waits 10. Far
    // searches cost more and so are retried less often.
    m_randomPointWait = std::min(static_cast<int32_t>(std::lrint(d / 3)), 10);
    return false;
}

// Replaces the goal's looks by one to four random ones that face open ground where possible, or by
// a single long one that is held.
void CUnitLogic::PlanLooks(CGoalPoint& goal, const CVector& offset, float stayTime, bool longLook) {
    goal.looks.clear();
    CIsaacRandom& random = CIsaacRandom::Global();
    int32_t n = static_cast<int32_t>(random.Next() & 3) + 1;
    CAIMap& map = GetWorldServer().GetAIMap();
    CVector eye = goal.position;
    eye.z = map.GetWaterSurfaceHeight(eye) + 1.4f;
    // A negative stay time stands for 40; otherwise each unit of it counts 15, so 4 gives 60.
    float duration = stayTime < 0 ? 40.0f : stayTime * 15.0f;
    uint8_t hold = 0;
    const CUnit* unit = GetUnit();
    const std::string_view model = unit ? std::string_view(unit->GetModelName()) : std::string_view();
    // The looks are merged into one that lasts as long as all of them: three of 60 become one of
    // 180. Alerted units keep looking around instead, as do models whose name starts with the
    // given prefix.
    if (longLook && !(unit && unit->GetServer() && unit->GetServer()->IsAlerted()) &&
        !model.starts_with("unhu")) {
        duration *= static_cast<float>(n);
        n = 1;
        hold = 1;
    }
    for (int32_t i = 0; i < n; ++i) {
        CVector look;
        float stay = 0;
        for (int test = 0; test < 7; ++test) {
            // The factor spreads a 32-bit draw over 0 to 6.3 radians, slightly more than a full
            // turn, so every direction can come up.
            const float angle = static_cast<float>(random.Next() * 1.4668330997698233e-9);
            // Between a quarter of the duration and all of it: 60 gives a stay of 15 to 60.
            stay = duration / 4 + IsaacUnit() * (duration - duration / 4);
            look = {std::cos(angle) + offset.x, std::sin(angle) + offset.y, offset.z};
            // Up to seven directions are tried for a clear view two steps out. The seventh is
            // taken unseen, so a unit walled in on all sides still gets its look and the loop
            // ends.
            if (test == 6 || map.GetLineOfSightFactor(eye, eye + look * 2) >= 1.0f) break;
        }
        goal.looks.push_back({std::atan2(look.y, look.x), 0, stay, hold});
    }
}

// --- saving ---

void CUnitLogic::Save(CStream& stream) const {
    // Load reads in exactly this order. What Update works out anew each tick, such as m_seesEnemy
    // and the target key, is not written.
    stream.WriteInt32(m_taskState);
    for (float v : {m_goal.position.x, m_goal.position.y, m_goal.position.z}) stream.WriteFloat(v);
    stream.WriteInt32(static_cast<int32_t>(m_goal.looks.size()));
    for (const CGoalLook& look : m_goal.looks) {
        stream.WriteFloat(look.angle);
        stream.WriteFloat(look.turnRate);
        stream.WriteFloat(look.duration);
        if (stream.GetVersion() >= CGoalLook::kHoldVersion) stream.WriteUInt8(look.hold);
    }
    stream.WriteInt32(m_goalTimer);
    WriteKey(stream, m_taskObject.Get());
    WriteKey(stream, m_attacker.Get());
    stream.WriteFloat(m_callForHelpRadius);
    for (float v : {m_rangeA, m_rangeB, m_moodFactor}) stream.WriteFloat(v);
    for (const CVector* point : {&m_previousHome, &m_home})
        for (float v : {point->x, point->y, point->z}) stream.WriteFloat(v);
    stream.WriteInt32(m_alarmMode);
    stream.WriteInt32(static_cast<int32_t>(m_motivations.size()));
    int32_t currentIndex = -1;
    // The current motivation is saved as its place in the list. One that is not listed is saved as
    // -1, so no motivation is current after loading.
    for (size_t i = 0; i < m_motivations.size(); ++i)
        if (m_motivations[i].Get() == m_current.Get()) currentIndex = static_cast<int32_t>(i);
    stream.WriteInt32(currentIndex);
    for (const CMotivationRef& motivation : m_motivations) {
        // The type goes first because Load needs it to create the object that reads the rest of
        // the record.
        stream.WriteInt32(motivation->GetType());
        motivation->Save(stream);
    }
    m_perception.Save(stream);
    stream.WriteUInt8(m_alarmArmed);
    stream.WriteInt8(m_alarmLevel);
    stream.WriteInt32(m_behaviourCount);
    for (int32_t i = 0; i < m_behaviourCount; ++i) SaveBehaviour(stream, m_behaviours[size_t(i)]);
    stream.WriteInt32(m_alarmDelay);
    stream.WriteUInt8(m_stayActive);
    // The tail follows the stream's version, as Load reads it.
    if (stream.GetVersion() >= kAttackOptionsVersion) m_attackOptions.Save(stream);
    if (stream.GetVersion() >= kBehaviourIndexVersion) stream.WriteUInt8(m_behaviourIndex);
}

bool CUnitLogic::Load(CStream& stream, CBaseManager* objects) {
    // Reset drops the owner, which the stream does not hold, so it is put aside and bound again
    // before reading.
    CUnitServer* owner = m_owner;
    const CVector home = m_home, previousHome = m_previousHome;
    Reset();
    m_owner = owner;
    m_home = home;
    m_previousHome = previousHome;
    // Used for every refusal: it leaves an empty controller still bound to its owner and marks the
    // stream as failed, since the reading position can no longer be relied on.
    auto fail = [&] {
        Reset();
        m_owner = owner;
        stream.SetOk(false);
        return false;
    };
    m_taskState = stream.ReadInt32();
    for (float* v : {&m_goal.position.x, &m_goal.position.y, &m_goal.position.z}) *v = stream.ReadFloat();
    const bool hold = stream.GetVersion() >= CGoalLook::kHoldVersion;
    const int32_t looks = stream.ReadInt32();
    // A look takes 13 bytes with its hold byte and 12 in older streams, so 130 bytes left allow 10
    // of the newer kind.
    if (!stream.IsOk() || looks < 0 || size_t(looks) > BytesLeft(stream) / (hold ? 13 : 12)) return fail();
    for (int32_t i = 0; i < looks; ++i) {
        CGoalLook look;
        look.angle = stream.ReadFloat();
        look.turnRate = stream.ReadFloat();
        look.duration = stream.ReadFloat();
        look.hold = hold ? stream.ReadUInt8() : 0;
        m_goal.looks.push_back(look);
    }
    m_goalTimer = stream.ReadInt32();
    m_taskObject.Assign(FindKey(objects, stream.ReadInt32()));
    m_attacker.Assign(FindKey(objects, stream.ReadInt32()));
    m_callForHelpRadius = stream.ReadFloat();
    for (float* v : {&m_rangeA, &m_rangeB, &m_moodFactor}) *v = stream.ReadFloat();
    for (CVector* point : {&m_previousHome, &m_home})
        for (float* v : {&point->x, &point->y, &point->z}) *v = stream.ReadFloat();
    m_alarmMode = stream.ReadInt32();
    const int32_t count = stream.ReadInt32();
    const int32_t currentIndex = stream.ReadInt32();
    // Each motivation begins with a four-byte type, which bounds the count by the bytes left, on
    // top of the fixed limit.
    if (!stream.IsOk() || count < 0 || count > kMaxMotivations || size_t(count) > BytesLeft(stream) / 4)
        return fail();
    for (int32_t i = 0; i < count; ++i) {
        // Saves hold the types 0 to 8 and 10 only. Another type has a record of unknown
        // size: nothing after it can be placed, so the whole saved game is refused.
        const int32_t type = stream.ReadInt32();
        if (!stream.IsOk()) return fail();
        const bool saved =
            (type >= CMotivation::kGuard && type <= CMotivation::kTamed) || type == CMotivation::kFollow;
        const CMotivationRef motivation(saved ? CMotivation::Create(type) : nullptr);
        if (!motivation) {
            WarningPrint("CUnitLogic::Load. A saved unit controller holds motivation type %d, which no save "
                         "holds; the saved game is refused.\n",
                         type);
            return fail();
        }
        if (!motivation->Load(stream, objects)) return fail();
        m_motivations.push_back(motivation);
        // Set directly, without Enter, because the motivation was already running when saved and
        // its record brought its state back. An index outside the list leaves none current.
        if (i == currentIndex) m_current = motivation;
    }
    if (!m_perception.Load(stream, objects)) return fail();
    m_alarmArmed = stream.ReadUInt8();
    m_alarmLevel = stream.ReadInt8();
    const int32_t behaviours = stream.ReadInt32();
    // The records go into an array of fixed size, so a larger count must be refused before the
    // loop writes past its end.
    if (!stream.IsOk() || behaviours < 0 || behaviours > CUnitBehaviour::kLevels) return fail();
    for (int32_t i = 0; i < behaviours; ++i)
        if (!LoadBehaviour(stream, m_behaviours[size_t(i)])) return fail();
    m_behaviourCount = behaviours;
    m_alarmDelay = stream.ReadInt32();
    m_stayActive = stream.ReadUInt8();
    // Older records carry no attack options: the unit has none until they are rebuilt.
    if (stream.GetVersion() >= kAttackOptionsVersion && !m_attackOptions.Load(stream)) return fail();
    // Without the stored index it stays 0 from Reset, and ReapplyBehaviour then goes back to the
    // first record.
    if (stream.GetVersion() >= kBehaviourIndexVersion) m_behaviourIndex = stream.ReadUInt8();
    const CGameRules& rules = GetGameRules();
    // The same replacement as in ApplyBehaviour, so a save holding the default radius follows the
    // rules in force now.
    if (m_callForHelpRadius == rules.callForHelpRadiusDefault) m_callForHelpRadius = rules.callForHelpRadius;
    if (!stream.IsOk()) return fail();
    return true;
}
