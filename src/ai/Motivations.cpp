/*
 * Lets each drive of a unit bid for the tick and turns the winning bid into goals, attacks or
 * flight. The bid is more than a number: GetPower also picks the attack target, notes the
 * suspicion point or finds the flight point that Enter and Execute then use, so it has to run
 * before them. Positional drives start a new goal only when the unit's task has ended, while the
 * reactive ones may replace a running task. The drives influence each other through the unit's
 * perception: fear, corpses and attackers raise suspicion there, and the suspicion drive bids with
 * it. Load reads fields in the order Save writes them, under the same version checks.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "ai/AIMap.h"
#include "ai/GameRules.h"
#include "ai/Motivation.h"
#include "ai/UnitLogic.h"
#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "objects/Unit.h"
#include "platform/DebugOutput.h"
#include "ui/ConsoleChannels.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

// Stream versions that added fields.
constexpr int32_t kGuardSearchesVersion = 102;
constexpr int32_t kFearWaryVersion = 83;
constexpr int32_t kFearRunAwayVersion = 112;
constexpr float kNoLimit = 1000000.0f;

// Draws come from one global generator, so adding, dropping or reordering a draw changes the
// numbers that every later caller gets.
uint32_t Isaac() {
    return CIsaacRandom::Global().Next();
}

// Scales a 32-bit draw by 2^-32, so 0x80000000 gives 0.5. The product is a double rounded to
// float, so the highest draws come out as exactly 1.0: both ends of 0 to 1 can occur.
float Uniform() {
    return static_cast<float>(Isaac() * 2.3283064365386963e-10);
}

// Silent for a unit without an owner. Levels used here: 1 while at home, 2 while attacking, 3 and
// 5 on leaving and entering suspicion, 4 and 6 on leaving and entering aggression.
void Cry(CUnitLogic& logic, int32_t level) {
    if (CUnitServer* owner = logic.GetOwner()) owner->GetAlarm().Raise(level);
}

// A path to the point whose cost stays within 10000 per unit of distance.
bool HasPathTo(CUnit& unit, const CVector& point, CMovePlan& plan) {
    const float d = (point - unit.GetPosition()).Length();
    // For a point 5 units away the search gets 25 as its bound and the cost may reach 50000. The
    // cost is read only after a successful search; at distance 0 a path passes only with a cost of
    // 0 or less.
    return GetWorldServer().GetAIMap().FindPath(unit, point, plan, 3 * d + 10, 3.0f) &&
           plan.smootherResult <= 10000.0f * d;
}

// Takes the unit out of the object grid and files it again, as a path request does.
void RefileInGrid(CUnit& unit) {
    CObjectGrid& grid = GetWorldServer().GetAIMap().GetObjectGrid();
    // A unit that could not be removed is not inserted, so this never files a unit that was not in
    // the grid.
    if (grid.Remove(&unit)) grid.Insert(&unit);
}

// The pending order counts too: a move that was just given but has not started must keep the next
// tick from giving another.
bool MovingOrWillMove(const CUnitServer& owner) {
    return owner.GetCurrentOrder().kind == CUnitOrder::kMove ||
           owner.GetPendingOrder().kind == CUnitOrder::kMove;
}

} // namespace

// Returns a bare pointer that belongs to nobody yet; a CMotivationRef takes its share of the count
// and releases it.
CMotivation* CMotivation::Create(int32_t type) {
    switch (type) {
    case kGuard:
        // The negative values make the constructor take radius and stay time from the game rules.
        // Reset leaves both at 0 instead.
        return new CGuardMotivation({}, -1, -1);
    case kPatrol:
        return new CPatrolMotivation;
    case kSentry:
        return new CSentryMotivation;
    case kSuspection:
        return new CSuspectionMotivation;
    case kAggression:
        return new CAggressionMotivation;
    case kCorpseWatcher:
        return new CCorpseWatcherMotivation;
    case kPlayer:
        return new CPlayerMotivation;
    case kFear:
        return new CFearMotivation;
    case kTamed:
        return new CTamedMotivation;
    case kFollow:
        return new CFollowMotivation;
    // kNone and unlisted numbers end here, so a caller with a type read from elsewhere has to test
    // for null.
    default:
        return nullptr;
    }
}

// --- positional motivations ---

void CPositionalMotivation::Enter(CUnitLogic& logic) {
    // The positional Execute methods plan only while no task runs, so a task left over from
    // another motivation would hold them up.
    logic.ClearTask();
    // A factor from 0.8 to 1.2, drawn anew on each entry; a draw of 0.5 gives 1.0.
    logic.SetMoodFactor(0.8f + 0.4f * Uniform());
    if (CUnitServer* owner = logic.GetOwner()) owner->SetAlerted(false);
}

void CPositionalMotivation::CommonStep(CUnitLogic& logic) {
    // One step in 1001 on average. The draw is made even when the unit has no owner to cry.
    if (Isaac() % 1001 == 1) Cry(logic, 1);
    logic.GetAttackOptions().Act(logic, false);
}

void CPositionalMotivation::SetHome(CUnitLogic& logic, const CVector& home, float extra) {
    // Both ranges grow by the same amount: a guard radius of 10 gives 45 and 90, while patrols and
    // sentries pass 0 and get 35 and 80.
    logic.SetRanges(extra + 35.0f, extra + 80.0f);
    logic.SetHome(home);
}

CGuardMotivation::CGuardMotivation(const CVector& point, float radius, float stayTime)
    : m_point(point), m_radius(radius), m_stayTime(stayTime) {
    const CGameRules& rules = GetGameRules();
    // Only negative values are replaced. A radius of 0 stays as given, and Execute has a case for
    // it.
    if (m_radius < 0) m_radius = rules.guardRadius;
    if (m_stayTime < 0) m_stayTime = rules.guardStayTime;
}

void CGuardMotivation::Execute(CUnitLogic& logic) {
    CommonStep(logic);
    CUnit* unit = logic.GetUnit();
    // The common step above runs on every tick; the planning below waits until the last goal is
    // finished.
    if (!unit || logic.GetTaskState() != CUnitLogic::kTaskNone) return;
    SetHome(logic, m_point, m_radius);
    CVector point;
    if (!logic.FindRandomPointNear(m_point, m_radius, point)) {
        // The first 100 failures in a row just wait for the next tick. From the 101st on, the area
        // around the unit is tried as well, in the same tick, until either search succeeds and the
        // count returns to 0. This keeps a unit from standing idle when its guard point has no
        // usable surroundings.
        if (++m_failedSearches <= kSearchesBeforeSelf) return;
        if (!logic.FindRandomPointNear(unit->GetPosition(), m_radius, point)) return;
    }
    m_failedSearches = 0;
    CVector offset = point - m_point;
    // Makes the offset's length L * L / (2 * radius), so looks planned near the edge get a
    // stronger outward direction than those near the centre. With radius 10, a point 10 away gives
    // length 5 and a point 4 away gives 0.8. Radius 0 is left out because it would divide by zero.
    if (m_radius != 0) offset = offset * (offset.Length() / (2 * m_radius));
    CGoalPoint goal{point, {}};
    logic.PlanLooks(goal, offset, m_stayTime, Isaac() % 11 == 0);
    logic.GoToGoal(goal);
}

bool CGuardMotivation::Load(CStream& stream, CBaseManager* /*objects*/) {
    m_radius = stream.ReadFloat();
    m_stayTime = stream.ReadFloat();
    m_point = ReadVector(stream);
    // Older records have no count, so the unit begins with a full allowance of failed searches.
    m_failedSearches = stream.GetVersion() >= kGuardSearchesVersion ? stream.ReadInt32() : 0;
    return stream.IsOk();
}

void CGuardMotivation::Save(CStream& stream) const {
    stream.WriteFloat(m_radius);
    stream.WriteFloat(m_stayTime);
    WriteVector(stream, m_point);
    if (stream.GetVersion() >= kGuardSearchesVersion) stream.WriteInt32(m_failedSearches);
}

// An empty route loses this tick but is repaired by it: the unit's own position becomes the single
// point, and the next call returns kPower.
int32_t CPatrolMotivation::GetPower(CUnitLogic& logic) {
    if (!m_route.empty()) return kPower;
    CUnit* unit = logic.GetUnit();
    if (!unit) return kNoPoints;
    // The game goes on: the unit guards its own place from the next tick.
    ConsoleChannelLine(ConsoleChannel::kAI, "Unit " + std::to_string(unit->GetKey()) +
                                                " has no patrol points, switching to guard");
    AddPoint(unit->GetPosition());
    return kNoPoints;
}

void CPatrolMotivation::Execute(CUnitLogic& logic) {
    CommonStep(logic);
    if (m_route.empty() || logic.GetTaskState() != CUnitLogic::kTaskNone) return;
    // The index moves on before it is used, so it names the point last headed for. A new route of
    // three points is walked 1, 2, 0, 1; a single point gives 0 each time. The comparison also
    // wraps an index that lies past the end of a route.
    m_index = m_index + 1 >= static_cast<int32_t>(m_route.size()) ? 0 : m_index + 1;
    // A copy, so that looks planned for this visit do not become part of the route. A point with
    // looks of its own keeps them.
    CGoalPoint goal = m_route[static_cast<size_t>(m_index)];
    if (goal.looks.empty()) logic.PlanLooks(goal, {}, -1, false);
    logic.GoToGoal(goal);
    SetHome(logic, m_route[static_cast<size_t>(m_index)].position, 0);
}

void CPatrolMotivation::AddPoint(const CVector& position) {
    // Rounds to a half unit and adds a quarter: 3.2 becomes 6.4, then 6, then 3.25. Snapping twice
    // can move a point: with the default rounding 3.75 becomes 7.5, then 8, then 4.25. Points that
    // are already snapped therefore go through AppendPoint.
    auto snap = [](float v) { return (static_cast<float>(std::lrint(2 * v)) + 0.5f) * 0.5f; };
    m_route.push_back({{snap(position.x), snap(position.y), 0}, {}});
}

bool CPatrolMotivation::Load(CStream& stream, CBaseManager* /*objects*/) {
    Reset();
    const bool hold = stream.GetVersion() >= CGoalLook::kHoldVersion;
    const int32_t points = stream.ReadInt32();
    // A point takes at least 16 bytes, its position and its look count, so 500 points need 8000
    // bytes left. The check stops a damaged count before anything is stored for it. The sign is
    // tested first because a negative count would turn into a huge size_t.
    if (!stream.IsOk() || points < 0 || points > kMaxPoints || size_t(points) > BytesLeft(stream) / 16)
        return false;
    for (int32_t i = 0; i < points; ++i) {
        CGoalPoint point;
        point.position = ReadVector(stream);
        const int32_t looks = stream.ReadInt32();
        // The 12 bytes are the three floats of a look. The hold byte of newer records is not
        // counted, so for those the bound is slightly loose and the final IsOk catches the rest.
        if (!stream.IsOk() || looks < 0 || looks > kMaxLooks || size_t(looks) > BytesLeft(stream) / 12) {
            Reset();
            return false;
        }
        for (int32_t j = 0; j < looks; ++j) {
            CGoalLook look;
            look.angle = stream.ReadFloat();
            look.turnRate = stream.ReadFloat();
            look.duration = stream.ReadFloat();
            look.hold = hold ? stream.ReadUInt8() : 0;
            point.looks.push_back(look);
        }
        m_route.push_back(std::move(point));
    }
    m_index = stream.ReadInt32();
    // A record that ends early leaves an empty route instead of a partial one.
    if (!stream.IsOk()) Reset();
    return stream.IsOk();
}

void CPatrolMotivation::Save(CStream& stream) const {
    stream.WriteInt32(static_cast<int32_t>(m_route.size()));
    for (const CGoalPoint& point : m_route) {
        WriteVector(stream, point.position);
        stream.WriteInt32(static_cast<int32_t>(point.looks.size()));
        for (const CGoalLook& look : point.looks) {
            stream.WriteFloat(look.angle);
            stream.WriteFloat(look.turnRate);
            stream.WriteFloat(look.duration);
            if (stream.GetVersion() >= CGoalLook::kHoldVersion) stream.WriteUInt8(look.hold);
        }
    }
    stream.WriteInt32(m_index);
}

void CSentryMotivation::Execute(CUnitLogic& logic) {
    CommonStep(logic);
    if (logic.GetTaskState() != CUnitLogic::kTaskNone) return;
    const CGameRules& rules = GetGameRules();
    CGoalPoint goal{m_point, {}};
    // About one stay in eleven uses the guard's stay time with the last argument set; the others
    // use the sentry's own. The goal is the sentry's point either way, so a unit that was drawn
    // away walks back.
    if (Isaac() % 11 == 0)
        logic.PlanLooks(goal, {}, rules.guardStayTime, true);
    else
        logic.PlanLooks(goal, {}, rules.sentryStayTime, false);
    logic.GoToGoal(goal);
    SetHome(logic, m_point, 0);
}

bool CSentryMotivation::Load(CStream& stream, CBaseManager* /*objects*/) {
    m_point = ReadVector(stream);
    return stream.IsOk();
}

void CSentryMotivation::Save(CStream& stream) const {
    WriteVector(stream, m_point);
}

CFollowMotivation::CFollowMotivation(CUnit* unit) {
    m_followed.Assign(unit);
}

CMotivation* CFollowMotivation::Clone() const {
    auto* copy = new CFollowMotivation;
    copy->m_followed = m_followed;
    return copy;
}

// Unlike the other positional drives, this one skips the common step and sets no home. The follow
// order is given again only after the running task has ended, and without a followed unit nothing
// happens.
void CFollowMotivation::Execute(CUnitLogic& logic) {
    auto* unit = AsUnit(m_followed.Get());
    if (logic.GetTaskState() == CUnitLogic::kTaskNone && unit) logic.OrderFollow(unit);
}

void CFollowMotivation::ForgetObject(const CBaseObject* object) {
    if (m_followed == object) m_followed.Reset();
}

bool CFollowMotivation::Load(CStream& stream, CBaseManager* objects) {
    const int32_t key = stream.ReadInt32();
    // Save writes -1 for no unit. A key that finds nothing does not make the load fail; the result
    // depends on the stream alone.
    m_followed.Assign(objects && key != -1 ? objects->FindInstant(key) : nullptr);
    return stream.IsOk();
}

void CFollowMotivation::Save(CStream& stream) const {
    stream.WriteInt32(m_followed ? m_followed->GetKey() : -1);
}

// --- Suspection ---

int32_t CSuspectionMotivation::GetPower(CUnitLogic& logic) {
    CUnitPerception& perception = logic.GetPerception();
    CUnit* unit = logic.GetUnit();
    // Being attacked makes the attacker's position suspicious, except when the attacker is a unit
    // of an allied side. An attacker that is not a unit has no side to compare and counts as
    // hostile.
    if (const auto* attacker = dynamic_cast<const CMapObject*>(logic.GetAttacker())) {
        const auto* attackerUnit = AsUnit(attacker);
        if (!attackerUnit || !unit ||
            !GetWorldServer().GetRelations().IsAllied(unit->GetSide(), attackerUnit->GetSide()))
            perception.Suspect(attacker->GetPosition(), CUnitPerception::kLostLevel, -2);
    }
    const CVector& point = perception.GetSuspicionPoint();
    // A new point starts with the full suspicion level. For the same point the interest can only
    // fall, which preserves what Execute has subtracted: interest 40 stays 40 even if the level is
    // 90. Height is ignored, as m_point is stored at height 0.
    if (point.x != m_point.x || point.y != m_point.y) {
        m_point = {point.x, point.y, 0};
        m_interest = perception.GetSuspicionLevel();
    } else {
        m_interest = std::min(m_interest, perception.GetSuspicionLevel());
    }
    return m_interest;
}

void CSuspectionMotivation::Enter(CUnitLogic& logic) {
    CReactiveMotivation::Enter(logic);
    if (CUnitServer* owner = logic.GetOwner()) owner->SetAlerted(true);
    // GetPower has already stored the point, so the walk can begin on entry and the first Execute
    // finds a goal that matches.
    CGoalPoint goal{m_point, {}};
    logic.PlanLooks(goal, {}, -1, false);
    logic.GoToGoal(goal);
    Cry(logic, 5);
}

void CSuspectionMotivation::Execute(CUnitLogic& logic) {
    CUnit* unit = logic.GetUnit();
    CUnitServer* owner = logic.GetOwner();
    if (!unit || !owner) return;
    // A task whose goal lies within about 0.45 of the point is left to run. If the suspicion has
    // moved farther than that, the code below redirects the unit at once without waiting for the
    // task to end.
    if (logic.GetTaskState() != CUnitLogic::kTaskNone &&
        DistanceXY(logic.GetGoal().position, m_point) <= std::sqrt(0.2f)) {
        // Interest wears off only once the unit is within 5 units of the point, so a long walk
        // there costs nothing.
        if ((unit->GetPosition() - m_point).Length() <= 5.0f) m_interest -= 5;
        return;
    }
    CVector target = m_point;
    if (logic.GetTaskState() == CUnitLogic::kTaskNone) {
        if (owner->GetOrderFailed()) m_interest -= 50;
        // A tick that finds no spot near the point costs 5, so an unreachable suspicion loses its
        // hold: interest 100 is used up after 20 such ticks.
        if (!logic.FindRandomPointNear(m_point, 5.0f, target)) {
            m_interest -= 5;
            return;
        }
    }
    CGoalPoint goal{target, {}};
    logic.PlanLooks(goal, {}, -1, false);
    logic.GoToGoal(goal);
    m_interest = logic.GetPerception().GetSuspicionLevel();
}

void CSuspectionMotivation::Leave(CUnitLogic& logic) {
    if (CUnitServer* owner = logic.GetOwner()) owner->SetAlerted(false);
    Cry(logic, 3);
}

bool CSuspectionMotivation::Load(CStream& stream, CBaseManager* /*objects*/) {
    m_point = ReadVector(stream);
    m_interest = stream.ReadInt32();
    return stream.IsOk();
}

void CSuspectionMotivation::Save(CStream& stream) const {
    WriteVector(stream, m_point);
    stream.WriteInt32(m_interest);
}

// --- Aggression ---

int32_t CAggressionMotivation::GetPower(CUnitLogic& logic) {
    CUnit* unit = logic.GetUnit();
    if (!unit) return kIdle;
    CUnitPerception& perception = logic.GetPerception();
    if (m_mode == 0) {
        m_chosen = {};
        // Returns before m_target is assigned, so the last target is kept and Leave can still tell
        // whether it died.
        if (!logic.GetSeesEnemy()) return kIdle;
        // Units choose every tick while they see an enemy: the list keeps its storage.
        thread_local std::vector<CUnit*> candidates;
        // The storage is shared by every unit on this thread and still holds the previous unit's
        // enemies.
        candidates.clear();
        perception.CollectVisibleEnemies(*unit, candidates);
        std::erase_if(candidates, [&](const CUnit* c) { return perception.IsIgnored(c); });
        logic.GetAttackOptions().ChooseTarget(logic, m_chosen, candidates, unit->GetPosition(), false, false);
        m_target.Assign(m_chosen.target);
        return m_chosen.target ? kPower : kIdle;
    }
    // Revenge keeps one target until it dies, whoever else is in sight.
    auto* target = AsUnit(m_target.Get());
    if (target && target->IsDead()) {
        m_target.Reset();
        m_chosen = {};
        return kIdle;
    }
    if (!m_target) {
        auto* attacker = AsUnit(logic.GetAttacker());
        // The unit itself, allies and ignored units never become targets of revenge.
        if (attacker && attacker != unit &&
            !GetWorldServer().GetRelations().IsAllied(unit->GetSide(), attacker->GetSide()) &&
            !perception.IsIgnored(attacker))
            m_target.Assign(attacker);
    }
    if (!m_target) return kIdle;
    target = AsUnit(m_target.Get());
    if (target && !target->IsDead()) {
        if (perception.IsVisible(*unit, *target)) {
            m_chosen = {-1, target};
            return kPower;
        }
        // The target is out of sight but not forgotten: the bid returns to kPower as soon as it is
        // visible again.
        return kIdle;
    }
    // Reached when the target is not a unit, or when the attacker just taken was already dead.
    m_target.Reset();
    m_chosen = {};
    return kIdle;
}

void CAggressionMotivation::Enter(CUnitLogic& logic) {
    if (CUnitServer* owner = logic.GetOwner()) owner->SetAlerted(true);
    logic.ClearTask();
    Cry(logic, 6);
}

void CAggressionMotivation::Execute(CUnitLogic& logic) {
    if (Isaac() % 1001 == 1) Cry(logic, 2);
    if (!m_chosen.target) return;
    logic.CallForHelp(m_chosen.target->GetPosition());
    // Only a changed choice is started; the same one goes on undisturbed. The call for help above
    // is repeated on every tick nevertheless.
    if (logic.GetCurrentAttack() == m_chosen) return;
    logic.StartAttack(m_chosen);
}

void CAggressionMotivation::Leave(CUnitLogic& logic) {
    const auto* target = dynamic_cast<const CMapObject*>(m_target.Get());
    // Has to come before the reset below, which loses the target. A dead or missing target leaves
    // nothing to look for, so the suspicion goes too; if the target lives, the suspicion stays and
    // the unit may go and search for it.
    if (!target || target->IsDead()) logic.GetPerception().ClearSuspicion();
    m_target.Reset();
    m_chosen = {};
    if (CUnitServer* owner = logic.GetOwner()) owner->SetAlerted(false);
    Cry(logic, 4);
}

void CAggressionMotivation::ForgetObject(const CBaseObject* object) {
    if (m_target == object) m_target.Reset();
    // m_chosen names the target a second time, and Execute reads a position through it, so
    // clearing m_target alone is not enough.
    if (m_chosen.target == object) m_chosen = {};
}

bool CAggressionMotivation::Load(CStream& stream, CBaseManager* objects) {
    const int32_t key = stream.ReadInt32();
    m_target.Assign(objects && key != -1 ? objects->FindInstant(key) : nullptr);
    m_mode = stream.ReadUInt8();
    // The chosen attack is not saved; the next GetPower makes the choice again before Execute
    // needs it.
    m_chosen = {};
    return stream.IsOk();
}

void CAggressionMotivation::Save(CStream& stream) const {
    stream.WriteInt32(m_target ? m_target->GetKey() : -1);
    stream.WriteUInt8(m_mode);
}

// --- CorpseWatcher ---

int32_t CCorpseWatcherMotivation::GetPower(CUnitLogic& logic) {
    CUnitPerception& perception = logic.GetPerception();
    const CRefArray<CBaseObject>& corpses = perception.GetAlliedCorpses();
    if (!corpses.IsEmpty())
        if (const auto* corpse = dynamic_cast<const CMapObject*>(corpses.begin()->Get()))
            perception.Suspect(corpse->GetPosition(), CUnitPerception::kCorpseLevel, -3);
    return -1000;
}

// --- Fear ---

bool CFearMotivation::KeepsDistance(CUnitLogic& logic) {
    CUnit* unit = logic.GetUnit();
    CUnitServer* owner = logic.GetOwner();
    if (!unit || !owner || !owner->HasRangedAttack() || unit->GetGridClass() >= 6 || unit->GetSpell(0))
        return false;
    const CUnitStats& stats = owner->GetStats();
    if (stats.GetMovementLimit(false) != 0 || !(stats.GetLegFactor() > 0.6f)) return false;
    CUnit* enemy = logic.GetPerception().GetNearestVisibleEnemy(*unit);
    if (!enemy) return false;
    const CGameRules& rules = GetGameRules();
    const float keep =
        logic.GetCurrentType() == CMotivation::kAggression ? rules.rangedRunDist : rules.rangedAttackDist;
    if (DistanceXY(enemy->GetPosition(), unit->GetPosition()) >= keep) return false;
    // A unit already on its way keeps the high bid until it stops, without a new point being
    // searched.
    if (MovingOrWillMove(*owner)) return true;
    CVector away = unit->GetPosition() - enemy->GetPosition();
    away.z = 0;
    const float length = away.Length();
    if (length > 0) away = away * (5.0f / length);
    // The point lies 5 units straight away from the enemy, plus up to 3 either way on each axis.
    // With the enemy at 0, 0 and the unit at 3, 4 it is 6, 8 before the random part. On the same
    // spot there is no direction and only the random part remains. Braces evaluate left to right,
    // so x gets the first draw.
    const CVector point{unit->GetPosition().x + away.x + (Uniform() * 6 - 3),
                        unit->GetPosition().y + away.y + (Uniform() * 6 - 3), 0};
    CUnitOrder attack;
    attack.SetAttack(enemy);
    // The path must end within 1.0 of the point, where the unit can still shoot.
    if (owner->IsTargetBeyondReachAround(attack, point, 1.0f)) {
        // A path search files the unit anew in the object grid: last in its cell's list,
        // its presence stamped where it stands. A point refused near an enemy in motion
        // keeps that effect of the search it spares (a standing enemy's never had it):
        // later queries meet a cell's units in the order they were filed.
        if (enemy->GetMoveSpeed() > 0) RefileInGrid(*unit);
        return false;
    }
    CMovePlan plan;
    if (!HasPathTo(*unit, point, plan)) return false;
    // The plan counts in half units, so goalX 41 means 20.5. The path may stop short of the point,
    // which is why the distance and the attack are checked from its real end.
    const CVector end{plan.goalX * 0.5f, plan.goalY * 0.5f, 0};
    if (DistanceXY(end, point) > 1.0f || !owner->CanPerformOrderFrom(attack, end)) return false;
    m_runAwayX = point.x;
    m_runAwayY = point.y;
    m_runAway = 1.0f;
    return true;
}

// Tests the reasons for fear from strongest to weakest and returns the first that holds. Keeping
// distance outbids aggression at 10000; merely seeing an enemy, at 3000, does not.
int32_t CFearMotivation::GetPower(CUnitLogic& logic) {
    CUnit* unit = logic.GetUnit();
    if (!unit) return -1000;
    CUnitPerception& perception = logic.GetPerception();
    // Pulls the spread back towards 3, a third of the way per tick: 6 becomes 5, then 4.33. This
    // works against the doubling in Execute.
    m_spread = (2 * m_spread + 3) / 3;
    if (const auto* attacker = dynamic_cast<const CMapObject*>(logic.GetAttacker())) {
        perception.Suspect(attacker->GetPosition(), CUnitPerception::kLostLevel, -2);
        // A hit from 20 units away raises the alarm distance to at least 30, so the attacker's
        // position lies well inside it.
        m_alarmDistance =
            std::max(m_alarmDistance, 1.5f * (attacker->GetPosition() - unit->GetPosition()).Length());
    }
    if (KeepsDistance(logic)) return kKeepDistance;
    if (logic.GetSeesEnemy()) return kSeesEnemy;
    CAIMap& map = GetWorldServer().GetAIMap();
    if (map.IsDangerousAt(unit->GetPosition()) && !IsTallFlyer(*unit)) {
        // Remembering the place keeps the fear up after the unit has stepped off it, for as long
        // as the place stays dangerous.
        m_danger = unit->GetPosition();
        return kDanger;
    }
    if (m_danger.x != kUnset && map.IsDangerousAt(m_danger)) return kDanger;
    if (m_wary) {
        const CUnit* nearest = nullptr;
        float best = 0;
        for (const CObjectRef& ref : perception.GetSeen()) {
            const auto* other = AsUnit(ref.Get());
            if (!other || !other->HasParty()) continue;
            const float d = (other->GetPosition() - unit->GetPosition()).Length();
            if (!nearest || d < best) nearest = other, best = d;
        }
        if (nearest && best < m_alarmDistance)
            perception.Suspect(nearest->GetPosition(), CUnitPerception::kLostLevel, -2);
    }
    m_danger = {kUnset, 0, 0};
    const int32_t level = perception.GetSuspicionLevel();
    const CVector& suspect = perception.GetSuspicionPoint();
    const bool current = logic.GetCurrentMotivation() == this;
    // Once fear is acting it goes on until the level drops to 50, even beyond the alarm distance;
    // otherwise the suspicion must be near. A level of 600 bids 100 and beats the positional 50,
    // but the suspicion drive bids the undivided level.
    if ((level > 50 && current) ||
        (CVector{suspect.x, suspect.y, 0} - unit->GetPosition()).Length() < m_alarmDistance)
        return level / 6;
    // Calm ticks bring the alarm distance slowly back to 10: 41 becomes 40.
    m_alarmDistance = (m_alarmDistance * 30 + 10) / 31;
    return -1000;
}

void CFearMotivation::Enter(CUnitLogic& logic) {
    if (CUnitServer* owner = logic.GetOwner()) owner->SetAlerted(true);
    logic.ClearTask();
}

void CFearMotivation::Leave(CUnitLogic& logic) {
    if (CUnitServer* owner = logic.GetOwner()) owner->SetAlerted(false);
}

void CFearMotivation::Execute(CUnitLogic& logic) {
    CUnit* unit = logic.GetUnit();
    CUnitServer* owner = logic.GetOwner();
    if (!unit || !owner) return;
    CUnitPerception& perception = logic.GetPerception();
    CAIMap& map = GetWorldServer().GetAIMap();
    CVector threat;
    const CUnit* enemy = logic.GetSeesEnemy() ? perception.GetNearestVisibleEnemy(*unit) : nullptr;
    const bool onDanger = map.IsDangerousAt(unit->GetPosition());
    const bool stillDanger = m_danger.x != kUnset && map.IsDangerousAt(m_danger);
    // Follows the order of GetPower, so the unit flees from what made it afraid. Standing in
    // danger makes its own position the threat: the distance is 0, no direction exists and the
    // spread alone picks the way out.
    if (enemy) {
        threat = enemy->GetPosition();
        logic.CallForHelp(threat);
    } else if (onDanger) {
        threat = unit->GetPosition();
    } else if (stillDanger) {
        threat = m_danger;
    } else {
        threat = {perception.GetSuspicionPoint().x, perception.GetSuspicionPoint().y, 0};
        // The point was copied first, so clearing it does not affect this flight. A wary unit
        // keeps a suspicion above 500 and goes on fleeing from it.
        if (!m_wary || perception.GetSuspicionLevel() <= 500) perception.ClearSuspicion();
    }
    if ((threat - unit->GetPosition()).Length() < m_alarmDistance && !MovingOrWillMove(*owner)) {
        CVector destination;
        if (m_runAway != 0) {
            destination = {m_runAwayX, m_runAwayY, 0};
            // The stored point serves one flight; the next needs a new one from KeepsDistance.
            m_runAway = 0;
        } else {
            m_spread = std::min(m_spread, 2.5f * m_alarmDistance);
            CVector away = unit->GetPosition() - threat;
            away.z = 0;
            const float length = away.Length();
            if (length > 0) away = away * (5.0f / length);
            destination = {unit->GetPosition().x + away.x + (Uniform() * 2 - 1) * m_spread,
                           unit->GetPosition().y + away.y + (Uniform() * 2 - 1) * m_spread, 0};
        }
        CMovePlan plan;
        const float d = (destination - unit->GetPosition()).Length();
        if (map.FindPath(*unit, destination, plan, 3 * d + 10, 3.0f)) {
            logic.SetTaskState(CUnitLogic::kTaskMove);
            owner->MoveTo(destination, false, false, kNoLimit);
        }
        // Doubled whether or not a path was found, so a cornered unit tries ever wider: 3 becomes
        // 6, the next GetPower makes it 5, and the next try 10. The cap above is 25 at an alarm
        // distance of 10.
        m_spread *= 2;
    }
    // No flight is under way, so the unit tries to attack from where it stands. If that gives it
    // no task either, the step below has it stay in place and look towards the threat.
    if (logic.GetTaskState() == CUnitLogic::kTaskNone) {
        CChosenAttack chosen;
        logic.GetAttackOptions().ChooseTarget(logic, chosen, {}, unit->GetPosition(), true, true);
        logic.StartAttack(chosen);
    }
    if (logic.GetTaskState() == CUnitLogic::kTaskNone) {
        CVector toward = threat - unit->GetPosition();
        toward.z = 0;
        const float length = toward.Length();
        if (length > 0) toward = toward * (0.5f / length);
        CGoalPoint goal{unit->GetPosition(), {}};
        logic.PlanLooks(goal, toward, -1, false);
        logic.GoToGoal(goal);
    }
}

bool CFearMotivation::Load(CStream& stream, CBaseManager* /*objects*/) {
    m_alarmDistance = stream.ReadFloat();
    m_spread = stream.ReadFloat();
    m_danger = ReadVector(stream);
    m_wary = stream.GetVersion() >= kFearWaryVersion ? stream.ReadUInt8() : 0;
    // Records from before this version leave the flight fields alone; in a newly created
    // motivation they are 0, which means no stored point.
    if (stream.GetVersion() >= kFearRunAwayVersion) {
        m_runAwayX = stream.ReadFloat();
        m_runAwayY = stream.ReadFloat();
        m_runAway = stream.ReadFloat();
    }
    return stream.IsOk();
}

void CFearMotivation::Save(CStream& stream) const {
    stream.WriteFloat(m_alarmDistance);
    stream.WriteFloat(m_spread);
    WriteVector(stream, m_danger);
    // Written as the stream's version reads it.
    if (stream.GetVersion() >= kFearWaryVersion) stream.WriteUInt8(m_wary);
    if (stream.GetVersion() < kFearRunAwayVersion) return;
    stream.WriteFloat(m_runAwayX);
    stream.WriteFloat(m_runAwayY);
    stream.WriteFloat(m_runAway);
}
