/*
 * Moves a server unit and keeps its body, its presence in the AI map's object grid and its
 * client-visible commands in agreement. Modes are read from the gaits by ReadModes, tried and
 * taken over by TestMode and ApplyRequestedMode, while UpdateRunning switches the run bit.
 * StartPath plans into m_movePlan, FollowPath then advances the unit along it, and Replan searches
 * again for the same target when the way is blocked or changed. Changes to a body's shape are made
 * with the unit lifted out of the grid, so that its own presence neither blocks it nor stays
 * behind.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ai/AIMap.h"
#include "ai/SenseSystem.h"
#include "ai/UnitMover.h"
#include "core/Math.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/Unit.h"
#include "units/UnitServer.h"
#include "units/UnitServerHelpers.h"
#include "world/WorldServer.h"

// A server unit's movement: its size classes and sense factors, its body modes, and
// planning and following its path through the AI map.

using unit_server::HalfOf;
using unit_server::ServerOf;

namespace {

// The grid class of a height x for a unit of width w.
int16_t ClassForHeight(float w, float x) {
    // Width decides first and height only below that, with strict bounds: a width of exactly 0.85
    // still counts as narrow. A unit 0.7 wide and 1.8 high gets class 3, one 1.0 wide and 1.8 high
    // gets class 6.
    if (w > 1.5f) return 7;
    if (w > 0.85f) return x > 1.7f ? 6 : 5;
    if (x < 0.6f) return 1;
    if (x < 1.2f) return 2;
    if (x < 1.9f) return 3;
    return 4;
}

// Takes a unit out of the object grid for the scope and puts it back.
class CGridLift {
public:
    CGridLift(CAIMap* map, CUnit* unit) : m_map(map), m_unit(unit) {
        // Remembers whether the unit was really taken out. A unit that was not filed is not
        // inserted at the end, so a lift inside another lift does nothing and leaves the return to
        // the outer one.
        m_filed = m_map && m_unit && m_map->GetObjectGrid().Remove(m_unit);
    }
    ~CGridLift() {
        if (m_filed) m_map->GetObjectGrid().Insert(m_unit);
    }
    CGridLift(const CGridLift&) = delete;
    CGridLift& operator=(const CGridLift&) = delete;

private:
    CAIMap* m_map;
    CUnit* m_unit;
    bool m_filed = false;
};

// Whether the unit could step onto the cell once out of the object grid. Crowded units
// ask this every tick: one filed where it stands with its presence unchanged is answered
// from the presence layers, and only moved to the back of its grid cell's list, where
// taking it out and back would put it. Debug builds take it out as well and compare.
bool CanStepLifted(CAIMap& map, CUnit& unit, int32_t column, int32_t row) {
    CObjectGrid& grid = map.GetObjectGrid();
    // The short way holds only for a filed unit whose stamps still match its body and position;
    // otherwise it is really lifted for the question.
    if (!grid.Contains(&unit) || !map.IsPresenceUnchanged(unit, unit.GetPosition())) {
        CGridLift lift(&map, &unit);
        return map.CanUnitStepOnCell(&unit, column, row);
    }
    const bool can = map.CanLiftedUnitStepOnCell(unit, column, row);
#ifdef NDEBUG
    // The order within a grid cell's list has to match what a real lift would leave, or the two
    // ways would diverge for later lookups.
    grid.MoveToBack(&unit);
#else
    // The layers must also come back as they were around the unit.
    const int32_t x0 = CAIMap::CellIndex(unit.GetPosition().x) - 8,
                  y0 = CAIMap::CellIndex(unit.GetPosition().y) - 8;
    const auto layers = [&] {
        std::vector<uint8_t> values;
        for (int32_t y = y0; y < y0 + 20; ++y)
            for (int32_t x = x0; x < x0 + 20; ++x)
                if (map.Contains(x, y))
                    values.insert(values.end(), {map.Cell(x, y).presence, map.GetPresence2(x, y)});
        return values;
    };
    const std::vector<uint8_t> before = layers();
    bool lifted = false;
    {
        CGridLift lift(&map, &unit);
        lifted = map.CanUnitStepOnCell(&unit, column, row);
    }
    if (lifted != can || layers() != before) {
        std::fprintf(stderr,
                     "Unit %d: the presence without its own stamps differs from the layers "
                     "without the unit\n",
                     unit.GetKey());
        std::abort();
    }
#endif
    return can;
}

} // namespace

// --- size classes and senses ---

void CUnitServer::UpdateSpeedClasses() {
    CUnit* unit = Unit();
    if (IsFlyer() || !unit) {
        m_stats.speedClass1 = m_stats.speedClass2 = m_stats.speedClass3 = 0;
    } else {
        const CBoundingRecord& bounds = unit->GetBounds();
        const float w = 2.0f * std::max(bounds.boxMaximum.x, bounds.boxMaximum.y);
        float h = unit->GetHeight();
        // The cap lies just under the 1.9 bound, so a narrow human never reaches class 4 however
        // tall the model is.
        if (IsHuman()) h = std::min(h, 1.89f);
        m_stats.speedClass1 = ClassForHeight(w, h);
        m_stats.speedClass2 = ClassForHeight(w, 0.2f * h);
        m_stats.speedClass3 = ClassForHeight(w, 0.6f * h);
    }
    // The order here is lowest first: 20%, 60% and full height. A human 0.6 wide and 2.0 high is
    // capped to 1.89, giving heights of 0.378, 1.134 and 1.89 and so the classes 1, 2 and 3.
    m_sizeClasses[0] = m_stats.speedClass2;
    m_sizeClasses[1] = m_stats.speedClass3;
    m_sizeClasses[2] = m_stats.speedClass1;
}

void CUnitServer::OnModelChanged() {
    CUnit* unit = Unit();
    if (!unit || unit->IsDead()) return;
    CAIMap* map = Map();
    {
        // The old shape leaves the grid before the bounds change, and the unit is filed again with
        // the new ones when the scope ends.
        CGridLift lift(map, unit);
        unit->LoadPartBounds(unit->GetModelName());
        unit->UpdateSizeClass();
        unit->UpdateRadius();
    }
    // Asked back in the grid: the map's reach test knows a filed unit's own presence.
    if (map->CanStand(*unit)) return;
    CVector goal = unit->GetPosition();
    if (map->FindNearestReachablePoint(*unit, unit->GetPosition(), goal)) {
        // Where the grid does not carry out the move, the position is set directly.
        if (!map->GetObjectGrid().Move(unit, goal)) unit->SetPosition(goal);
        return;
    }
    // Nowhere to stand in the new shape: the unit takes the hit that kills.
    const CHitInfo fatal;
    unit->OnHit(&fatal, nullptr, nullptr);
}

void CUnitServer::UpdateSenseFactors() {
    CWorldServer& world = World();
    const float darkness = world.GetNightFactorValue();
    const float scale = world.GetWeatherLightFactor();
    const float nightVision = m_stats.perception[CUnitStats::kNightVision][1];
    // Night vision is a percentage that replaces the light lost to darkness. With darkness 0.8,
    // night vision 50 and scale 1 the factor is 0.8 * 0.5 + 0.2 = 0.6; at 100 darkness costs
    // nothing.
    m_state.m_sightFactor = (darkness * nightVision * 0.01f + (1.0f - darkness)) * scale;
    const int32_t mode = m_currentMode.mode;
    m_visibilityFactor = mode == 0 ? 0.5f : mode == 1 ? 0.75f : 1.0f;
    m_noiseFactor = 0;
    m_secondNoiseFactor = 1.0f;
    if (m_activity == kFollowing) {
        // Noise is 0 unless the unit follows a path. The run bit doubles it, so mode 2 gives 1.0
        // walking and 2.0 running.
        m_noiseFactor = mode == 0 ? 0.4f : mode == 1 ? 0.2f : 1.0f;
        if (m_currentMode.run & 1) {
            m_noiseFactor *= 2.0f;
            m_secondNoiseFactor = 0.5f;
        }
    }
    // No spell record marks a spell silent: every cast shows its caster.
    if (m_activity == kActing &&
        (m_currentOrder.kind == CUnitOrder::kCastAtPoint || m_currentOrder.kind == CUnitOrder::kCastOnObject))
        m_visibilityFactor *= 1.5f;
    m_footprintMask = 15;
    if (m_activity == kFollowing) {
        const CUnit* unit = Unit();
        const float s = unit ? unit->GetMoveSpeed() : 0.0f;
        // The faster the unit, the fewer bits stay set: a speed of 0.5 gives 3, and one above 1.2
        // gives 0. Units that follow no path keep 15.
        m_footprintMask = s > 1.2f ? 0 : s > 0.6f ? 1 : s > 0.3f ? 3 : s > 0.15f ? 7 : 15;
    }
    // Comes last, when all the factors above have their new values.
    CSenseSystem::NoteSenses(*this);
}

// --- body modes ---

void CUnitServer::ReadModes() {
    CUnit* unit = Unit();
    if (!unit) return;
    // An attack order asks for the combat stance. Without one a player's unit drops it, while a
    // unit without an owner keeps what was requested before.
    if (m_currentOrder.kind == CUnitOrder::kAttack)
        m_requestedMode.combat = 1;
    else if (unit->GetOwnerPlayer())
        m_requestedMode.combat = 0;
    const int32_t gait = unit->GetGait(), requested = unit->GetSecondGait();
    // Gait 3 is split into mode 2 with run bit 0 set, and ToGait is used to go back to a gait. The
    // other run bits of the current mode are preserved.
    m_currentMode.mode = gait == 3 ? 2 : gait;
    m_currentMode.run = (m_currentMode.run & ~1) | (gait == 3 ? 1 : 0);
    m_requestedMode.mode = requested == 3 ? 2 : requested;
    m_requestedMode.run = requested == 3 ? 1 : 0;
    if (m_currentOrder.run && m_currentMode.mode == 2) m_requestedMode.run |= 2;
    // An ownerless unit that wants to fight also asks to run.
    if (!unit->GetOwnerPlayer() && m_requestedMode.combat) m_requestedMode.run |= 1;
}

bool CUnitServer::TestMode(int32_t mode) {
    CUnit* unit = Unit();
    if (!unit) return false;
    // Running counts as mode 2, so asking a unit already in mode 2 whether it can run succeeds
    // without a test.
    const int32_t tested = mode == 3 ? 2 : mode;
    if (tested == m_currentMode.mode) return true;
    CGridLift lift(Map(), unit);
    const int32_t gait = unit->GetGait();
    unit->SetGaits(tested, unit->GetSecondGait());
    unit->UpdateRadius();
    const bool fits = Map()->CanStand(*unit);
    // The old gait and radius return before the lift ends, so the unit is filed again with the
    // body it had.
    unit->SetGaits(gait, unit->GetSecondGait());
    unit->UpdateRadius();
    return fits;
}

bool CUnitServer::ApplyRequestedMode() {
    CUnit* unit = Unit();
    if (!unit) return false;
    // Running comes and goes with the running check while the unit moves; a change of
    // the run bits alone would undo that check's refusals here. The combat stance is
    // taken over all the same: it needs no change of body.
    if (m_currentMode.mode == m_requestedMode.mode) {
        m_currentMode.combat = m_requestedMode.combat;
        return false;
    }
    CAIMap* map = Map();
    const CModeRecord old = m_currentMode;
    bool accepted = true;
    {
        CGridLift lift(map, unit);
        // Measured with the old body. A unit that already did not fit where it stands is held to
        // the weaker test below, a way out of its cell; otherwise it could not change mode there
        // at all.
        const bool fitted = map->CanStand(*unit);
        m_currentMode.mode = m_requestedMode.mode;
        m_currentMode.combat = m_requestedMode.combat;
        // The run bit belongs to mode 2 alone.
        if (m_currentMode.mode != 2) m_currentMode.run &= ~1;
        unit->SetGaits(m_currentMode.ToGait(), unit->GetSecondGait());
        unit->UpdateRadius();
        accepted = fitted ? map->CanStand(*unit) : map->HasExitFromCell(*unit);
    }
    if (!accepted) {
        // The request is put back along with the mode. Left standing, it would be tried and
        // refused again on the next call.
        m_currentMode = old;
        m_requestedMode = old;
        if (m_requestedMode.mode != 2) m_requestedMode.run &= ~1;
        unit->SetGaits(old.ToGait(), m_requestedMode.ToGait());
        unit->UpdateRadius();
        Acknowledge(kNoticeModeRefused);
        return false;
    }
    unit->MarkChanged(CUnit::kGaitBlock);
    // The running path was planned for the old body, so a moving unit stops here.
    if (m_activity == kFollowing) {
        StopInPlace();
        SetActivity(kStopped);
    }
    // An attack order skips the animation between the two modes.
    if (m_currentOrder.kind != CUnitOrder::kAttack) {
        CActionSequence cross;
        if (BuildCrossAnimation(cross, old, m_currentMode)) {
            StopInPlace();
            PlaySequence(cross);
            SetActivity(kPlayingOnce);
        }
    }
    unit->UpdateRadius();
    // The stop above dropped the path, so the current order is entered as pending; an order
    // already waiting there is left alone.
    if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.CopyFrom(m_currentOrder);
    return true;
}

void CUnitServer::UpdateRunning() {
    CUnit* unit = Unit();
    if (!unit) return;
    const int32_t limit = m_stats.GetMovementLimit(true);
    const bool requested = (m_requestedMode.run & 3) != 0;
    // Any movement limit cancels the wish to run in the order, the requested mode and the second
    // gait, so the notice is not repeated until running is asked for again.
    if (limit != 0 && requested) {
        Acknowledge(limit == 1 ? kNoticeLegs : kNoticeOverloaded);
        m_currentOrder.run = 0;
        m_requestedMode.run = 0;
        unit->SetGaits(unit->GetGait(), m_requestedMode.ToGait());
    }
    // Nobody runs through water.
    const bool allowed = !Map()->IsWater(unit->GetPosition());
    bool change = false;
    // A withdrawn request ends running at once. Water is tolerated for five checks in a row and
    // ends it on the sixth, so a narrow ford does not interrupt the run; a check on dry ground
    // starts the count again.
    if (m_currentMode.run & 1) {
        if ((m_requestedMode.run & 3) && allowed && limit == 0) {
            m_runCheckCounter = 0;
        } else if (++m_runCheckCounter > 5 || !(m_requestedMode.run & 3)) {
            m_currentMode.run &= ~1;
            change = true;
        }
    } else if (m_currentMode.mode == 2 && (m_requestedMode.run & 3) && limit == 0 && allowed) {
        m_currentMode.run |= 1;
        change = true;
    }
    if (!change) return;
    m_runCheckCounter = 0;
    unit->SetGaits(m_currentMode.ToGait(), unit->GetSecondGait());
    unit->UpdateRadius();
    // The speed has changed, so the path has to be planned again. StartPath calls this method
    // first and then clears the flag, because it plans with the new gait anyway.
    m_replan = 1;
}

// --- paths ---

void CUnitServer::StopInPlace() {
    CUnit* unit = Unit();
    if (!unit) return;
    m_movePlan.Reset();
    const bool changed =
        m_movePlan.command.SetStand(unit->GetPosition(), UnitHeading(unit->m_worldOrientation), Now());
    // The movement restarts only if the stand command differs or the unit was not standing, so
    // repeated stops do not start it anew.
    if (changed || unit->GetMoveCommand().kind != CMoveCommand::kStand) RestartMovement();
    SetSecondState(false);
}

void CUnitServer::SetSecondState(bool on) {
    CUnit* unit = Unit();
    if (!unit || (unit->GetSecondStateFlag() != 0) == on) return;
    // The unit's presence goes into the layer of its new state.
    CGridLift lift(Map(), unit);
    unit->SetSecondStateFlag(on);
    unit->MarkChanged(CUnit::kModeBlock);
}

void CUnitServer::LiftUnitsForPath(std::vector<CUnit*>& lifted, const CVector& point, bool group) {
    CUnit* unit = Unit();
    CPlayer* player = unit ? unit->GetOwnerPlayer() : nullptr;
    if (!player || World().GetWorldMode() != 1) return;
    CObjectGrid& grid = Map()->GetObjectGrid();
    auto lift = [&](CUnit* other) {
        // The search of the list and the result of Remove keep a unit from being entered twice or
        // without having been filed. Nothing here puts the units back: the list tells the caller
        // which ones are out of the grid.
        if (other && other != unit && std::ranges::find(lifted, other) == lifted.end() && grid.Remove(other))
            lifted.push_back(other);
    };
    // The squared distance of 16 means 4 units. Only for a goal farther off are units around it
    // lifted, and only those the player does not know, so the search does not give them away;
    // without a player half all of them are.
    if ((unit->GetPosition() - point).LengthSquared() > 16.0f) {
        std::vector<CMapObject*> near;
        grid.GetObjectsInRadius(point, 4.0f, near);
        CPlayerServer* half = HalfOf(unit);
        for (CMapObject* object : near)
            if (object->GetClassId() == CUnit::kClassId && (!half || !half->IsObjectKnown(object)))
                lift(static_cast<CUnit*>(object));
    }
    for (const CObjectRef& ref : player->GetUnits().Snapshot()) {
        auto* other = AsUnit(ref.Get());
        CUnitServer* server = ServerOf(other);
        if (!server || other == unit) continue;
        const bool moving = server->m_currentOrder.kind == CUnitOrder::kMove ||
                            server->m_pendingOrder.kind == CUnitOrder::kMove;
        // The player's own units are lifted if they move along in the group or follow this unit,
        // as they will not stay where they stand now.
        if ((group && moving) || server->m_logic.GetFollowTarget() == unit->GetKey()) lift(other);
    }
}

bool CUnitServer::StartPath(const CVector& point, float limit) {
    CUnit* unit = Unit();
    if (!unit) return false;
    // Settles the gait first, since the search and the movement depend on it.
    UpdateRunning();
    m_replan = m_pathFailed = 0;
    m_movePlan.Reset();
    m_movePlan.retryAllowed = unit->GetOwnerPlayer() ? 0 : 1;
    // Saved around the search, so that planning leaves the unit's water state as it was.
    const int32_t water = unit->GetInWater();
    const bool found = Map()->FindPath(*unit, {point.x, point.y, 0}, m_movePlan, limit, 0);
    // FollowPath compares against this count to notice passability changes made after the
    // planning.
    m_pathChangeCount = Map()->GetChangeCount();
    unit->SetInWater(water);
    if (!found) {
        m_walkAnimation = 0;
        StopInPlace();
        SetActivity(kStopped);
        if (m_movePlan.failed == 1) m_pathFailed = 1;
        return false;
    }
    m_pathLimit = limit;
    m_runCheckCounter = 0;
    RestartMovement();
    if (m_activity != kFollowing && m_activity != kTurning && m_activity != kIdle)
        SetSequence(GetIdleSequence());
    SetActivity(kFollowing);
    if (m_walkAnimation) {
        // The walk is set only if its first step differs from the one playing, so a unit sent on
        // while walking does not start its stride over.
        const CActionSequence& walk = GetWalkSequence();
        if (!walk.Empty() && (m_sequence.Empty() || walk.steps.front() != m_sequence.steps.front()))
            SetSequence(walk);
    }
    return true;
}

void CUnitServer::SetWalkAnimation() {
    SetSequence(GetWalkSequence());
    m_walkAnimation = 1;
}

bool CUnitServer::Replan(const CVector* blockedCell) {
    CUnit* unit = Unit();
    CAIMap* map = Map();
    // Copied out first, because the plan that holds it is reset before the search.
    const CVector target = m_movePlan.requestedTarget;
    // The moving units at the blocked cell are copied into the layer the search
    // reads, without this unit's own presence.
    if (blockedCell) {
        CGridLift lift(map, unit);
        map->MirrorLayer2(*blockedCell, true);
    }
    m_movePlan.Reset();
    const bool found = map->FindPath(*unit, {target.x, target.y, 0}, m_movePlan, m_pathLimit, 0);
    m_pathChangeCount = map->GetChangeCount();
    // The copied presence is taken back right after the search, before either way out, or it would
    // remain as a false obstacle.
    if (blockedCell) map->MirrorLayer2(*blockedCell, false);
    if (found) {
        RestartMovement();
        SetWalkAnimation();
        return true;
    }
    StopInPlace();
    SetActivity(kStopped);
    m_pathFailed = m_movePlan.failed == 1 ? 1 : 0;
    return false;
}

// Evaluates the mover for this tick, tries to claim the next cell, and then waits, replans or
// moves. The flag replanned marks the second pass after a new path and limits the recursion to one
// level.
void CUnitServer::FollowPath(bool replanned) {
    CUnit* unit = Unit();
    CAIMap* map = Map();
    if (!unit) return;
    CMoverState state;
    const bool going =
        unit->GetMover().Evaluate(&World(), unit->GetMoveCommand(), static_cast<float>(Now()), state);
    // The mover counts in cells of half a unit, hence the factor 0.5. The centre of cell (10, 4)
    // lies at (5.25, 2.25).
    const CVector position{state.x * 0.5f, state.y * 0.5f, unit->GetPosition().z};
    const bool moves = DistanceSquaredXY(position, unit->GetPosition()) > 0.0f;
    if (moves && !m_walkAnimation && m_activity == kFollowing) SetWalkAnimation();
    if (m_reactionRequest != -1) PlayReaction();

    enum { kFree, kWait, kReplan } result = kFree;
    bool markBlocked = false;
    CVector blockedCell;
    if (state.nextX >= 0 && m_activity == kFollowing) {
        // Taking the unit's own presence away only lowers the layers: a cell free with
        // it in place is free without it, and the unit need not leave the grid.
        bool claimed = map->CanUnitStandOnCell(unit, state.nextX, state.nextY);
        if (!claimed) claimed = CanStepLifted(*map, *unit, state.nextX, state.nextY);
        if (!claimed) {
            const CVector cell{(state.nextX + 0.5f) * 0.5f, (state.nextY + 0.5f) * 0.5f, 0};
            blockedCell = cell;
            CUnit* blocker = map->FindBlockingUnit(*unit, cell);
            CUnitServer* other = ServerOf(blocker);
            // The cell refuses the unit but no blocking unit is found for it, so the unit goes on.
            if (!blocker) {
                result = kFree;
            } else if ((blocker->GetOwnerPlayer() && blocker->GetOwnerPlayer() == unit->GetOwnerPlayer() &&
                        other && other->m_logic.GetFollowTarget() == unit->GetKey() &&
                        Now() - m_dispatchTick < 2) ||
                       blocker == m_waitedFor.Get()) {
                // Reached for a follower of this unit with the same owner, within the first two
                // ticks after m_dispatchTick, and for the blocker already being waited for.
                result = kWait;
            } else if (other && blocker->GetSide() == unit->GetSide() && m_currentOrder.IsAction() &&
                       other->m_currentOrder.IsAction() &&
                       other->m_currentOrder.target.Get() == m_currentOrder.target.Get() &&
                       blocker->GetGridClass() == unit->GetGridClass() && other->m_activity != kActing &&
                       m_currentOrder.target &&
                       (static_cast<CMapObject*>(m_currentOrder.target.Get())->GetPosition() -
                        unit->GetPosition())
                               .LengthSquared() > 60.0f) {
                // Follow the chain of waiting units: one that leads back here is a cycle.
                bool cycle = false;
                CUnitServer* link = other;
                // The limit of 64 ends the walk when the chain runs into a ring that does not
                // contain this unit.
                for (int guard = 0; link && link->m_waiting && guard < 64; ++guard) {
                    CUnit* next = link->GetUnitWaitedFor();
                    if (next == unit) {
                        cycle = true;
                        break;
                    }
                    link = ServerOf(next);
                }
                if (cycle) {
                    // Both units give up waiting, which breaks the ring, and this one goes around
                    // with the contested cell marked as blocked.
                    other->m_waiting = 0;
                    other->m_waitedFor.Release();
                    m_waiting = 0;
                    m_waitedFor.Release();
                    result = kReplan;
                    markBlocked = true;
                } else {
                    m_waiting = 1;
                    m_waitedFor.Assign(blocker);
                    result = kWait;
                }
            } else {
                // A unit pursuing a target does not wait for a blocker that stands (it would not
                // clear the way): only one that walks as fast is waited for, others are passed.
                const bool clears = !m_currentOrder.IsAction() || (other && other->m_activity == kFollowing);
                // Equal speed is enough to wait. Behind a slower blocker the unit replans to pass
                // it.
                result = clears && blocker->GetMoveSpeed() >= unit->GetMoveSpeed() ? kWait : kReplan;
            }
        }
    }
    // Only a unit with a free way and no combat request checks the rest of its path for changes
    // since it was planned.
    if (result == kFree && m_activity == kFollowing && !m_requestedMode.combat &&
        map->PassabilityChangedAlong(m_movePlan, m_pathChangeCount))
        result = kReplan;
    if (result == kWait) {
        // While waiting, the position evaluated above is discarded and the unit stays where it is;
        // flyers use a different tick flag for this.
        if (IsFlyer())
            m_waitTick = 1;
        else
            m_freezeTick = 1;
        SetSecondState(false);
        return;
    }
    // The position evaluated above belongs to the old path, so this pass ends here in either case.
    if (result == kReplan) {
        // The new path starts this tick, as the clients evaluate it.
        if (Replan(markBlocked ? &blockedCell : nullptr) && !replanned) FollowPath(true);
        return;
    }
    if (m_waiting) {
        m_waiting = 0;
        m_waitedFor.Release();
    }
    // Within its cell the unit's presence stays as it is stamped.
    const CVector& from = unit->GetPosition();
    const bool sameCell = CAIMap::CellIndex(from.x) == CAIMap::CellIndex(position.x) &&
                          CAIMap::CellIndex(from.y) == CAIMap::CellIndex(position.y);
    // The grid moves first and the position follows. If a filed unit cannot be moved in the grid,
    // it keeps its old position and the two stay in agreement; a unit outside the grid is simply
    // placed.
    if (!sameCell && !map->GetObjectGrid().Move(unit, position) && map->GetObjectGrid().Contains(unit))
        return;
    unit->SetPosition(position);
    SetSecondState(m_activity == kFollowing);
    // Direction (0, -1) gives angle 0 and (1, 0) gives a quarter turn. A zero direction has no
    // angle, so the orientation is kept.
    if (state.directionX != 0 || state.directionY != 0)
        unit->SetOrientation(
            CQuaternion::AxisAngle({0, 0, 1}, std::atan2(state.directionX, -state.directionY)));
    // Everything below runs only once the current command has been played to its end.
    if (going) return;
    if (m_activity == kTurning) {
        StopInPlace();
        SetActivity(kStopped);
        return;
    }
    if (m_movePlan.finalSegment && m_movePlan.failed) {
        StopInPlace();
        SetActivity(kStopped);
        m_pathFailed = m_movePlan.failed == 1 ? 1 : 0;
        return;
    }
    // A plan may cover just part of the way. Before the final segment it is extended, and the
    // movement restarts with the new part.
    if (!m_movePlan.finalSegment && map->ContinuePath(*unit, m_movePlan)) {
        RestartMovement();
        return;
    }
    // ContinuePath added nothing, but pending parts remain in the plan, so the movement restarts
    // on those.
    if (!m_movePlan.finalSegment && !m_movePlan.pending.Empty()) {
        RestartMovement();
        return;
    }
    // No segment is left: the unit stands, and clearing m_walkAnimation makes the next movement
    // set the walk again.
    StopInPlace();
    SetActivity(kStopped);
    m_walkAnimation = 0;
    m_pathFailed = 0;
}
