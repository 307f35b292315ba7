/*
 * Carries out the orders given to a player's unit and, when no order stands, lets it follow a
 * leader or pick its own fights. An order records its mode, point or target here and starts a task
 * in the unit's logic; Execute later compares that record with the task state to tell whether the
 * order goes on, waits or has ended. An order must therefore set its task state as it starts, or
 * Execute would take it for finished. Units of one party affect each other through follow targets
 * and attack tasks, which are read from the other units' logic.
 */
#include "ai/Motivation.h"

#include <algorithm>
#include <cmath>

#include "ai/AIMap.h"
#include "ai/GameRules.h"
#include "ai/UnitLogic.h"
#include "core/Stream.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/Unit.h"
#include "script/ScriptValues.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

// An object flag that keeps a player's unit's reach tests short while it picks a target.
constexpr uint32_t kFlagShortReach = 0x4000000;

// Null when the unit has no server half, and whatever FindPlayerMotivation answers otherwise, so
// callers test the result. The cast is there because the logic is reached through a non-const
// server object.
CPlayerMotivation* PlayerMotivationOf(const CUnit& unit) {
    const CUnitServer* server = unit.GetServer();
    return server ? const_cast<CUnitServer*>(server)->GetLogic().FindPlayerMotivation() : nullptr;
}

// The living units of the unit's party (its player's units), in key order.
std::vector<CUnit*> PartyMembers(const CUnit& unit) {
    std::vector<CUnit*> members;
    const CPlayer* player = unit.GetOwnerPlayer();
    if (!player) return members;
    for (const CObjectRef& ref : player->GetUnits().Snapshot())
        if (auto* member = AsUnit(ref.Get())) members.push_back(member);
    return members;
}

bool Contains(const std::vector<CUnit*>& units, const CUnit* unit) {
    return std::ranges::find(units, unit) != units.end();
}

} // namespace

// The table is indexed by the type number, so its order must match the numbering. Type 10 gives
// "Follow"; type 9 has an empty name, the same answer as a number outside the table.
std::string_view CMotivation::GetTypeName(int32_t type) {
    static constexpr std::string_view kNames[] = {
        "Guard",  "Patrol", "Sentry", "Suspection", "Aggression", "CorpseWatcher",
        "Player", "Fear",   "Tamed",  "",           "Follow"};
    return type >= 0 && type < int32_t(std::size(kNames)) ? kNames[type] : std::string_view();
}

// Asks the danger state kept by the owning player's server half, not the units themselves, so the
// answer is the same for all units of one player. A unit without a player, or a player whose half
// is of another kind, counts as not in combat.
bool IsPartyInCombat(const CUnit& unit) {
    const CPlayer* player = unit.GetOwnerPlayer();
    const auto* half = player ? dynamic_cast<const CPlayerServer*>(player->GetHalf()) : nullptr;
    return half && half->GetDangerState() == 2;
}

void CReactiveMotivation::Enter(CUnitLogic& logic) {
    logic.ClearTask();
}

// --- the Player motivation ---

void CPlayerMotivation::Reset() {
    m_attackTarget.Reset();
    m_followTarget.Reset();
    m_point = {};
    m_orderMode = kNoOrder;
    m_run = 0;
}

// Both Clone methods copy through here, so a field added to the motivation has to be added here
// too or clones lose it.
void CPlayerMotivation::CopyTo(CPlayerMotivation& copy) const {
    copy.m_attackTarget = m_attackTarget;
    copy.m_followTarget = m_followTarget;
    copy.m_point = m_point;
    copy.m_orderMode = m_orderMode;
    copy.m_run = m_run;
}

CMotivation* CPlayerMotivation::Clone() const {
    auto* copy = new CPlayerMotivation;
    CopyTo(*copy);
    return copy;
}

// Needs its own override although the fields are the same: the inherited one would turn a tamed
// motivation into a plain player one.
CMotivation* CTamedMotivation::Clone() const {
    auto* copy = new CTamedMotivation;
    CopyTo(*copy);
    return copy;
}

CUnit* CPlayerMotivation::GetFollowTarget() const {
    return AsUnit(m_followTarget.Get());
}

void CPlayerMotivation::ForgetObject(const CBaseObject* object) {
    if (m_attackTarget == object) m_attackTarget.Reset();
    if (m_followTarget == object) m_followTarget.Reset();
}

// Both ends of the version range count. Save and Load ask the same question, which keeps the
// record's layout equal on both sides.
bool CPlayerMotivation::HoldsObjectGroup(const CStream& stream) {
    return stream.GetVersion() >= kFirstGroupVersion && stream.GetVersion() <= kLastGroupVersion;
}

// Objects are stored by key, with −1 for none. The order of the fields must stay the one Load
// reads.
void CPlayerMotivation::Save(CStream& stream) const {
    stream.WriteInt32(m_attackTarget ? m_attackTarget->GetKey() : -1);
    stream.WriteInt32(m_followTarget ? m_followTarget->GetKey() : -1);
    for (float v : {m_point.x, m_point.y, m_point.z}) stream.WriteFloat(v);
    stream.WriteInt32(m_orderMode);
    // Streams of these versions expect a group at this place, so an empty one is written.
    if (HoldsObjectGroup(stream)) CObjectGroup().Save(stream);
}

bool CPlayerMotivation::Load(CStream& stream, CBaseManager* objects) {
    Reset();
    // Without a manager the targets stay empty, but their keys are still read, so the fields after
    // them are found at the right place.
    auto find = [objects](int32_t key) { return objects && key != -1 ? objects->FindInstant(key) : nullptr; };
    m_attackTarget.Assign(find(stream.ReadInt32()));
    m_followTarget.Assign(find(stream.ReadInt32()));
    for (float* v : {&m_point.x, &m_point.y, &m_point.z}) *v = stream.ReadFloat();
    m_orderMode = stream.ReadInt32();
    // The object group of older records is no longer used: read past it.
    if (stream.IsOk() && HoldsObjectGroup(stream) && !CObjectGroup().Load(stream, nullptr))
        stream.SetOk(false);
    // A failed read leaves a motivation without orders or targets instead of a half-filled one.
    if (!stream.IsOk()) Reset();
    return stream.IsOk();
}

// Common start of both move orders: records the order but moves nothing. The offset point replaces
// the ordered one only when CanKeepOffset finds a path between the two.
void CPlayerMotivation::StartMove(CUnitLogic& logic, int32_t mode, const CVector& point, bool group, bool run,
                                  const CVector& offset) {
    CUnit* unit = logic.GetUnit();
    m_orderMode = mode;
    m_point = point;
    const CVector offsetPoint = point + offset;
    if (CanKeepOffset(logic, point, offsetPoint)) m_point = offsetPoint;
    m_run = run ? 1 : 0;
    // Outside combat a move order also ends following; otherwise Execute would send the unit back
    // to its leader once the move is over. In combat the leader is kept.
    if (!(unit && IsPartyInCombat(*unit))) m_followTarget.Reset();
    m_attackTarget.Reset();
    (void)group;
}

void CPlayerMotivation::OrderMove(CUnitLogic& logic, const CVector& point, bool group, bool run,
                                  const CVector& offset) {
    if (!logic.GetOwner()) return;
    StartMove(logic, kMove, point, group, run, offset);
    logic.SetTaskState(CUnitLogic::kTaskMove);
    logic.GetOwner()->MoveTo(m_point, m_run != 0, group, CUnitServer::kDefaultLimit);
}

// A move that waits for the unit's followers. While this mode lasts, m_point.z is no height but a
// mark: 1 while the unit is under way, 0 while it waits. Execute reads it to choose between
// resuming and pausing.
void CPlayerMotivation::OrderGroupMove(CUnitLogic& logic, const CVector& point, bool group, bool run,
                                       const CVector& offset) {
    CUnit* unit = logic.GetUnit();
    if (!unit) return;
    StartMove(logic, kGroupMove, point, group, run, offset);
    if (IsPartyInCombat(*unit) || PartyKeepsUp(logic, true)) {
        m_point.z = 1.0f;
        logic.SetTaskState(CUnitLogic::kTaskMove);
        logic.GetOwner()->MoveTo(m_point, m_run != 0, group, CUnitServer::kDefaultLimit);
    } else {
        m_point.z = 0;
        // Followers are too far off: the path is requested but no move task is set, and Execute
        // starts the walk when they have caught up.
        logic.GetOwner()->FindPathTo(m_point, group, false, CUnitServer::kDefaultLimit);
    }
}

void CPlayerMotivation::OrderAttack(CUnitLogic& logic, CBaseObject* target, int32_t hitLocation, bool run) {
    CUnit* unit = logic.GetUnit();
    if (!unit || !target || target == unit) return;
    m_orderMode = kNoOrder;
    m_attackTarget.Assign(target);
    const auto* targetUnit = AsUnit(target);
    // A unit without a party does not start on a unit it cannot see. The target stays remembered,
    // though, and AutoAttack tries it first once it can be attacked.
    if (!unit->HasParty() && targetUnit && !logic.GetPerception().IsVisible(*unit, *targetUnit)) return;
    logic.SetTaskState(CUnitLogic::kTaskAttack);
    logic.SetTaskObject(target);
    logic.GetOwner()->Attack(target, hitLocation, run, 2);
}

void CPlayerMotivation::OrderSkill(CUnitLogic& logic, CBaseObject* target, int32_t skill, int32_t item,
                                   int32_t value) {
    m_orderMode = kNoOrder;
    logic.OrderSkill(target, skill, item, value);
}

// The cast takes over the run setting left by the last move order, as does OrderCastAt.
void CPlayerMotivation::OrderCast(CUnitLogic& logic, int32_t spell, CBaseObject* target) {
    if (!logic.GetOwner()) return;
    m_orderMode = kNoOrder;
    logic.OrderCast(spell, target, m_run);
}

void CPlayerMotivation::OrderCastAt(CUnitLogic& logic, int32_t spell, const CVector& point) {
    if (!logic.GetOwner()) return;
    m_orderMode = kNoOrder;
    logic.OrderCastAt(spell, point, m_run);
}

void CPlayerMotivation::SetFollowTarget(CUnitLogic& logic, CUnit* unit) {
    CUnit* self = logic.GetUnit();
    if (!unit || unit == self) {
        m_followTarget.Reset();
        return;
    }
    // Walk the chain from the new leader; one that comes back here is cut at this unit.
    std::vector<CUnit*> visited;
    // The visited list ends the walk when the leaders ahead follow each other in a ring that does
    // not contain this unit; without it the loop would not finish.
    for (CUnit* link = unit; link && !Contains(visited, link);) {
        if (link == self) {
            m_followTarget.Reset();
            break;
        }
        visited.push_back(link);
        const CPlayerMotivation* next = PlayerMotivationOf(*link);
        link = next ? next->GetFollowTarget() : nullptr;
    }
    // A move under way is dropped, since Execute handles a move order before it looks at the
    // follow target.
    if (logic.GetTaskState() == CUnitLogic::kTaskMove) {
        m_orderMode = kNoOrder;
        logic.ClearTask();
    }
    m_followTarget.Assign(unit);
}

void CPlayerMotivation::EndOrder(CUnitLogic& logic) {
    m_orderMode = kNoOrder;
    logic.ClearTask();
}

// Settles the standing order first, then following, then fighting. A plain move returns early
// while its task runs, so the unit does not look for targets on the way; a group move calls
// AutoAttack even while walking or waiting.
void CPlayerMotivation::Execute(CUnitLogic& logic) {
    CUnit* unit = logic.GetUnit();
    CUnitServer* owner = logic.GetOwner();
    if (!unit || !owner) return;
    if (logic.GetAttacker() && unit->GetAIMode() != 1) owner->Acknowledge(32);
    const bool combat = IsPartyInCombat(*unit);
    if (m_orderMode == kMove) {
        if (logic.GetTaskState() != CUnitLogic::kTaskNone) return;
        EndOrder(logic);
    } else if (m_orderMode == kGroupMove) {
        if (m_point.z != 1.0f) {
            // Resuming asks for the tight distance, pausing below for the loose one. The gap
            // between them keeps the unit from stopping and starting at each small change in a
            // follower's distance.
            if (combat || PartyKeepsUp(logic, false)) {
                m_point.z = 1.0f;
                logic.SetTaskState(CUnitLogic::kTaskMove);
                owner->MoveTo({m_point.x, m_point.y, CUnitServer::kNoPathDisplay}, false, false,
                              CUnitServer::kDefaultLimit);
            }
        } else if (logic.GetTaskState() == CUnitLogic::kTaskNone) {
            EndOrder(logic);
        } else if (!combat && !PartyKeepsUp(logic, true)) {
            owner->Acknowledge(33);
            m_point.z = 0;
            logic.ClearTask();
        }
        AutoAttack(logic);
        return;
    } else if (m_orderMode != kNoOrder) {
        EndOrder(logic);
    }

    CUnit* follow = GetFollowTarget();
    if (!follow && logic.GetTaskState() == CUnitLogic::kTaskFollow) logic.ClearTask();
    // An attack task without m_attackTarget is one the unit chose itself, so the choice is made
    // anew and may change. An ordered attack still holds its target and is left alone by the state
    // test below.
    if (logic.GetTaskState() == CUnitLogic::kTaskAttack && !m_attackTarget) return AutoAttack(logic);
    const int32_t state = logic.GetTaskState();
    if ((state != CUnitLogic::kTaskNone && state != CUnitLogic::kTaskFollow) ||
        (state == CUnitLogic::kTaskFollow && !follow))
        return;
    if (follow) {
        if (!combat) logic.OrderFollow(follow);
        const CPlayerMotivation* leader = PlayerMotivationOf(*follow);
        // While the leader carries out a plain move, the follower keeps up with it and starts no
        // fight.
        if (leader && leader->GetOrderMode() == kMove) return;
    }
    AutoAttack(logic);
}

void CPlayerMotivation::AttackTarget(CUnitLogic& logic, CUnit* target) {
    logic.SetTaskState(CUnitLogic::kTaskAttack);
    logic.SetTaskObject(target);
    logic.GetOwner()->Attack(target, 6, false, logic.GetAttackAcknowledgement(target));
}

// Acts only in AI mode 1. A remembered target that can be attacked now wins without a search;
// otherwise enemies nearby and the targets of party members are put to ChooseTarget.
void CPlayerMotivation::AutoAttack(CUnitLogic& logic) {
    CUnit* unit = logic.GetUnit();
    if (!unit || unit->GetAIMode() != 1) return;
    auto* target = AsUnit(m_attackTarget.Get());
    if (target && !target->IsDead() && logic.GetAttackOptions().CanAttackNow(logic, {-1, target}, true))
        return AttackTarget(logic, target);

    std::vector<CUnit*> candidates;
    const CGameRules& rules = GetGameRules();
    if (m_orderMode == kGroupMove) {
        logic.GetPerception().CollectEnemiesNear(*unit, candidates, m_point, rules.swarmRadius);
    } else {
        m_point = {};
        logic.GetPerception().CollectEnemiesNear(*unit, candidates, m_point, 0);
    }
    // Drops enemies that are too far off to notice this unit, judged by the candidate's own
    // senses: sight 20 at factor 0.5 gives 10, and with life sense 5 the reach is 1.1 × 10 = 11.
    // Candidates without a server half stay. Party targets are added after this filter, so
    // distance does not rule them out here.
    std::erase_if(candidates, [unit](const CUnit* candidate) {
        const CUnitServer* server = candidate->GetServer();
        if (!server) return false;
        const CUnitStats& stats = server->GetStats();
        const float sight = stats.perception[CUnitStats::kSight][1] *
                            const_cast<CUnitServer*>(server)->GetState().m_sightFactor;
        const float reach = 1.1f * std::max(sight, stats.perception[CUnitStats::kLifeSense][1]);
        const float dx = candidate->GetPosition().x - unit->GetPosition().x;
        const float dy = candidate->GetPosition().y - unit->GetPosition().y;
        return std::sqrt(dx * dx + dy * dy) > reach;
    });
    std::vector<CUnit*> partyTargets;
    CollectPartyTargets(logic, partyTargets);
    for (CUnit* extra : partyTargets)
        if (!Contains(candidates, extra)) candidates.push_back(extra);

    unit->SetFlags(unit->GetFlags() | kFlagShortReach);
    CChosenAttack choice;
    logic.GetAttackOptions().ChooseTarget(logic, choice, candidates, unit->GetPosition(), false, false);
    // The flag must be cleared before the early return below, or it would outlast the choice.
    unit->SetFlags(unit->GetFlags() & ~kFlagShortReach);
    CUnit* chosen = choice.target;
    if (!chosen) return;
    // The first attack of a party at peace frees its follow group: members not yet attacking or
    // casting lose their order and task, so that their own Execute can reach AutoAttack and pick
    // up this fight through CollectPartyTargets.
    if (!IsPartyInCombat(*unit)) {
        std::vector<CUnit*> group;
        CollectFollowGroup(logic, group);
        for (CUnit* member : group) {
            CUnitLogic* other = member == unit ? nullptr : CUnitLogic::Of(*member);
            CPlayerMotivation* player = other ? other->FindPlayerMotivation() : nullptr;
            if (!player || other->GetTaskState() == CUnitLogic::kTaskAttack ||
                other->GetTaskState() == CUnitLogic::kTaskCast)
                continue;
            player->m_orderMode = kNoOrder;
            other->ClearTask();
        }
    }
    // An attack already running on the chosen target is not started again.
    if (!(logic.GetTaskState() == CUnitLogic::kTaskAttack && logic.GetTaskObject() == chosen))
        AttackTarget(logic, chosen);
    // The target now lives only as the task's object, which is how Execute recognises a
    // self-chosen attack.
    m_attackTarget.Reset();
}

// Adds what units of the same player within the call-for-help radius are attacking. Targets
// belonging to that player are left out, and one attacked by several members is added once.
void CPlayerMotivation::CollectPartyTargets(CUnitLogic& logic, std::vector<CUnit*>& out) const {
    CUnit* unit = logic.GetUnit();
    if (!unit || !unit->GetOwnerPlayer()) return;
    std::vector<CMapObject*> near;
    GetWorldServer().GetAIMap().GetObjectGrid().GetObjectsInRadius(unit->GetPosition(),
                                                                   GetGameRules().playerCallForHelp, near);
    for (CMapObject* object : near) {
        auto* member = AsUnit(object);
        const CUnitLogic* other = member ? CUnitLogic::Of(*member) : nullptr;
        if (!other || member->GetOwnerPlayer() != unit->GetOwnerPlayer() ||
            other->GetTaskState() != CUnitLogic::kTaskAttack)
            continue;
        auto* target = AsUnit(other->GetTaskObject());
        if (target && target->GetOwnerPlayer() != unit->GetOwnerPlayer() && !Contains(out, target))
            out.push_back(target);
    }
}

// Gathers the unit, its leaders up the chain and the party members who follow someone already
// listed, directly or through others.
void CPlayerMotivation::CollectFollowGroup(CUnitLogic& logic, std::vector<CUnit*>& out) const {
    CUnit* unit = logic.GetUnit();
    if (!unit) return;
    out.push_back(unit);
    // Up the chain; a unit already listed ends it (a cycle of followers).
    for (CUnit* link = unit;;) {
        const CUnitLogic* linkLogic = CUnitLogic::Of(*link);
        CUnit* next = linkLogic ? linkLogic->GetFollowTargetUnit() : nullptr;
        if (!next || Contains(out, next)) break;
        out.push_back(next);
        link = next;
    }
    const std::vector<CUnit*> members = PartyMembers(*unit);
    // Repeats until a pass adds nobody, because key order need not match follow order: if D
    // follows C and C follows the unit, but D comes first, D is added in the second pass. Members
    // are added once, so the loop ends.
    for (bool added = true; added;) {
        added = false;
        for (CUnit* member : members) {
            const CUnitLogic* memberLogic = CUnitLogic::Of(*member);
            CUnit* followed = memberLogic ? memberLogic->GetFollowTargetUnit() : nullptr;
            if (followed && Contains(out, followed) && !Contains(out, member)) {
                out.push_back(member);
                added = true;
            }
        }
    }
}

// Looks at direct followers only; with none the answer is true. For a followMaxDist of 10 the
// bound is 21 when loose and 15 when tight.
bool CPlayerMotivation::PartyKeepsUp(CUnitLogic& logic, bool loose) const {
    CUnit* unit = logic.GetUnit();
    if (!unit) return true;
    const float bound = GetGameRules().followMaxDist * (loose ? 2.0f : 1.4f) + 1;
    for (CUnit* member : PartyMembers(*unit)) {
        const CPlayerMotivation* player = member == unit ? nullptr : PlayerMotivationOf(*member);
        if (!player || player->GetFollowTarget() != unit) continue;
        if ((member->GetPosition() - unit->GetPosition()).Length() > bound) return false;
    }
    return true;
}

bool CPlayerMotivation::CanKeepOffset(CUnitLogic& logic, const CVector& point,
                                      const CVector& offsetPoint) const {
    CUnit* unit = logic.GetUnit();
    const float length = std::sqrt((offsetPoint.x - point.x) * (offsetPoint.x - point.x) +
                                   (offsetPoint.y - point.y) * (offsetPoint.y - point.y));
    if (!unit || length < 0.1f) return false;
    CAIMap& map = GetWorldServer().GetAIMap();
    CObjectGrid& grid = map.GetObjectGrid();
    const CVector home = unit->GetPosition();
    // The test plans from the ordered point, with the unit standing there.
    const bool moved = grid.Move(unit, point);
    if (!moved) unit->SetPosition(point);
    CMovePlan plan;
    const bool found = map.FindPath(*unit, offsetPoint, plan, 2 * length, 0);
    // The unit must be back home whatever the search found. If the grid refused the first move, or
    // refuses the way back, the position is set directly.
    if (!moved || !grid.Move(unit, home)) unit->SetPosition(home);
    return found;
}
