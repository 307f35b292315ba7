/*
 * Queues a unit's orders and carries them from the pending slot to the current one. Methods such
 * as MoveTo, Attack and QueueSpell fill m_pendingOrder, replacing what waited there, and the unit
 * acts on it once DispatchOrder takes it over. ProcessOrders drives this: it tries the pending
 * order first and, if that returns false, looks after the current order until it ends. An order
 * that ends or fails leads to a stand order, which puts the unit into its idle pose. Methods that
 * bring the unit to rest leave a waiting named animation in its slot.
 */
#include <bit>
#include <cmath>
#include <vector>

#include "ai/AIMap.h"
#include "core/IsaacRandom.h"
#include "core/Math.h"
#include "figures/Animation.h"
#include "items/Item.h"
#include "items/SpellDatabase.h"
#include "net/PlayerServer.h"
#include "objects/Unit.h"
#include "units/UnitServer.h"
#include "units/UnitServerHelpers.h"
#include "world/WorldServer.h"

// The unit server part's two order slots: the orders it is given, the path shown to the
// owning player, and the dispatch that turns the pending order into the current one.

using unit_server::HalfOf;
using unit_server::ServerOf;

// --- orders ---

void CUnitServer::ForgetObject(CBaseObject* object) {
    if (!object) return;
    // Dropping the current order is not enough to bring the unit to rest, because DispatchOrder
    // does nothing with an empty slot. A stand is queued for that, unless another order already
    // waits.
    if (m_currentOrder.target.Get() == object) {
        m_currentOrder.Empty();
        if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.kind = CUnitOrder::kStand;
    }
    if (m_pendingOrder.target.Get() == object && m_currentOrder.kind != CUnitOrder::kEmpty &&
        !m_pendingOrder.IsNamedAnimation()) {
        m_pendingOrder.Empty();
        m_pendingOrder.kind = CUnitOrder::kStand;
    }
    if (m_action.targetKey == object->GetKey()) m_action.Clear();
    m_logic.ForgetObject(object);
    if (m_waitedFor.Get() == object) {
        m_waiting = 0;
        m_waitedFor.Release();
    }
}

// The limit travels in the z of the order's point, so the dispatch uses only x and y as the place
// to go. The z of the argument has another use: kNoPathDisplay there means that no path is shown
// to the player.
void CUnitServer::MoveTo(const CVector& point, bool run, bool group, float limit) {
    m_pendingOrder.Empty();
    m_pendingOrder.kind = CUnitOrder::kMove;
    m_pendingOrder.point = point;
    m_pendingOrder.value = group ? 1 : 0;
    m_pendingOrder.run = run ? 1 : 0;
    m_pendingOrder.point.z = limit;
    CUnit* unit = Unit();
    if (!unit || !unit->GetOwnerPlayer() || point.z == kNoPathDisplay) return;
    // In a paused world the path is searched and shown at once. Otherwise extra = 1 asks the
    // dispatch to show the path it finds when it starts the move, which saves a second search.
    if (World().IsPaused())
        FindPathTo(point, group, run, limit);
    else
        m_pendingOrder.extra = 1;
}

// Searches a path for display only: the plan is local, and the unit's own m_movePlan, gait and
// place stay as they were.
void CUnitServer::FindPathTo(const CVector& point, bool group, bool run, float limit) {
    CUnit* unit = Unit();
    CAIMap* map = Map();
    if (!unit || !map) return;
    std::vector<CUnit*> lifted;
    LiftUnitsForPath(lifted, point, group);
    const int32_t gait = unit->GetGait();
    bool triedUpright = false;
    // A running order will stand the unit up, so the search is made with gait 2 and its radius. If
    // the unit cannot stand where it is, the old gait is put back first and the search uses that
    // one.
    if (run && gait != 2 && gait != 3) {
        unit->SetGaits(2, unit->GetSecondGait());
        unit->UpdateRadius();
        triedUpright = map->CanStand(*unit);
        if (!triedUpright) {
            unit->SetGaits(gait, unit->GetSecondGait());
            unit->UpdateRadius();
        }
    }
    CMovePlan plan;
    const bool found = map->FindPath(*unit, {point.x, point.y, 0}, plan, limit, 0);
    // triedUpright is still true only if the gait was left changed above. The radius is updated
    // after the gait, as at each change here.
    if (triedUpright) {
        unit->SetGaits(gait, unit->GetSecondGait());
        unit->UpdateRadius();
    }
    // The lifted units go back into the object grid whether or not a path was found; a return
    // added before this point would leave them out.
    for (CUnit* other : lifted) map->GetObjectGrid().Insert(other);
    ShowPath(plan, found);
}

void CUnitServer::TurnTo(const CVector& direction, float rate) {
    m_pendingOrder.Empty();
    m_pendingOrder.kind = CUnitOrder::kTurn;
    m_pendingOrder.point = direction;
    // The float is stored bit for bit in the integer field and read back the same way by the
    // dispatch. A numeric cast would turn a rate of 1.5 into 1.
    m_pendingOrder.extra = std::bit_cast<uint32_t>(rate);
}

void CUnitServer::Attack(CBaseObject* target, int32_t hitLocation, bool run, int32_t code) {
    CUnit* unit = Unit();
    // A missing target or the unit itself leaves the pending order alone, while a refusal further
    // down has already dropped it.
    if (!target || target == unit) return;
    m_pendingOrder.Empty();
    // An aimed location below 6 is kept only if the victim's stats pick that same one. With 2
    // asked for and 4 picked, the order stores 6, not 4.
    if (auto* victim = AsUnit(target); victim && hitLocation < 6) {
        if (const CUnitServer* server = ServerOf(victim);
            server && server->GetStats().PickHealthyHitLocation(hitLocation) != hitLocation)
            hitLocation = 6;
    }
    m_pendingOrder.kind = CUnitOrder::kAttack;
    m_pendingOrder.value = hitLocation;
    m_pendingOrder.target.Assign(target);
    m_pendingOrder.run = run ? 1 : 0;
    if (!IsTargetAttackable(m_pendingOrder)) {
        Acknowledge(kNoticeOutOfReach);
        m_pendingOrder.Empty();
        return;
    }
    if (!ConfirmOrder(m_pendingOrder, code)) {
        m_pendingOrder.Empty();
        return;
    }
    // The victim hears of its attacker only after both checks have passed, so a refused order
    // leaves it unaware.
    if (CUnitServer* victim = ServerOf(target)) victim->NoteAttacker(unit);
}

void CUnitServer::CastSpell(int32_t spell, CBaseObject* target, uint8_t flag) {
    QueueSpell(spell, target, {}, flag);
}

void CUnitServer::CastSpellAt(int32_t spell, const CVector& point, uint8_t flag) {
    QueueSpell(spell, nullptr, point, flag);
}

void CUnitServer::QueueSpell(int32_t spell, CBaseObject* target, const CVector& point, uint8_t flag) {
    CUnit* unit = Unit();
    if (!unit) return;
    // A cast replaces what was pending, whether it is queued, refused or done by a wand.
    m_pendingOrder.Empty();
    // A negative reference names a quick item: clearing the sign bit leaves its index, so
    // 0x80000003 means item 3. Items of a type other than 8 go on below and are queued like a
    // spell.
    if (spell < 0) {
        // A wand casts at once through the world; the player's claim on it ends there.
        CItem* item = unit->GetQuickItem(static_cast<uint32_t>(spell & 0x7FFFFFFF));
        if (item && item->GetPrototypeType() == 8) {
            auto* aim = dynamic_cast<CMapObject*>(target);
            if (item->GetSpell() && item->count != 0)
                World().CastSpell(item->GetSpell(), unit, unit->GetPosition(), target,
                                  aim ? aim->GetPosition() : point, 0);
            // The claim is released even when the item has no spell or its count is 0 and nothing
            // was cast.
            World().ReleaseUnitClaim(unit, item);
            return;
        }
    }
    const CSpell* object = GetSpellOfRef(spell);
    bool refused = (unit->GetFlags() & 0x10000000u) != 0;
    // The skill is checked only for a player's unit casting by a non-negative reference; items and
    // units without an owner skip it. lrint rounds to the nearest by default, so a skill of 24.6
    // meets a required 25 and 24.4 does not.
    if (object && spell >= 0 && unit->GetOwnerPlayer()) {
        const CSpellPrototype* prototype = object->GetPrototype();
        const float skill = m_stats.GetSchoolSkill(prototype ? prototype->skillSchool : 0);
        refused = refused || std::lrint(skill) < object->requiredSkill;
    }
    if (refused) {
        Acknowledge(kNoticeSpellRefused);
        return;
    }
    m_pendingOrder.kind = target ? CUnitOrder::kCastOnObject : CUnitOrder::kCastAtPoint;
    m_pendingOrder.value = spell;
    m_pendingOrder.target.Assign(target);
    if (!target) m_pendingOrder.point = point;
    m_pendingOrder.run = flag;
    // A spell that cannot be paid is not refused here; it only changes the code passed to -1, and
    // ConfirmOrder decides whether the order stays.
    if (!ConfirmOrder(m_pendingOrder, CanPaySpell(m_pendingOrder) ? kNoticeSpellConfirmed : -1))
        m_pendingOrder.Empty();
}

void CUnitServer::Hold() {
    if (m_currentOrder.kind == CUnitOrder::kHold) return;
    m_pendingOrder.Empty();
    m_pendingOrder.kind = CUnitOrder::kHold;
}

void CUnitServer::PlayAnimation(std::string_view name) {
    CUnit* unit = Unit();
    const SAnimationEntry* entry = unit ? unit->FindAnimationByName(name) : nullptr;
    if (!entry) return;
    m_pendingOrder.Empty();
    // The length read as a signed number picks the kind: a negative one loops, 0 or more plays
    // once.
    m_pendingOrder.kind =
        static_cast<int32_t>(entry->length) < 0 ? CUnitOrder::kAnimationLoop : CUnitOrder::kAnimationOnce;
    m_pendingOrder.extra = entry->index;
}

void CUnitServer::SetGait(int32_t mode) {
    CUnit* unit = Unit();
    if (!unit || mode < 0 || mode > 4) return;
    m_chatterCounter = 0;
    unit->SetGaits(unit->GetGait(), mode);
    if (TestMode(mode)) {
        // With a movement limit, mode 3 stays requested but its notice is not sent.
        if (mode == 3 && m_stats.GetMovementLimit(true) != 0) return;
        Acknowledge(kNoticeGait);
    }
    // The run flag has to go with the other modes, or RunFlagCheck on this order could ask for
    // gait 2 again.
    if (mode != 2 && mode != 3) m_currentOrder.run = 0;
}

void CUnitServer::SetWeaponSlot(int32_t slot) {
    m_chatterCounter = 0;
    if (CUnit* unit = Unit()) unit->SetSelectedWeapon(slot);
}

void CUnitServer::StandStill() {
    if (m_currentOrder.kind != CUnitOrder::kStand && !m_pendingOrder.IsNamedAnimation()) {
        m_pendingOrder.Empty();
        m_pendingOrder.kind = CUnitOrder::kStand;
    }
}

void CUnitServer::Stop() {
    CUnit* unit = Unit();
    m_currentOrder.Empty();
    if (!m_pendingOrder.IsNamedAnimation()) {
        m_pendingOrder.Empty();
        m_pendingOrder.kind = CUnitOrder::kStand;
    }
    ReadModes();
    StopInPlace();
    m_activity = kStopped;
    if (!unit) return;
    unit->UpdateRadius();
    unit->SetSelectedWeapon(0);
    if (unit->GetCurrentWeaponSlot() != 0) SelectWeapon(0);
    if (m_activity != kIdle) {
        const CActionSequence idle = GetIdleSequence();
        // An idle sequence with the same steps is left playing, so a stop does not make it jump
        // back to its start.
        if (!(idle.steps == m_sequence.steps)) StartIdle(idle);
        SetActivity(kIdle);
    }
}

// Unlike Stop, this also clears the action and starts no idle pose itself; the stand order left
// pending does that at the next dispatch.
void CUnitServer::ResetToIdle() {
    SetActivity(kStopped);
    m_action.Clear();
    StopInPlace();
    const bool named = m_pendingOrder.IsNamedAnimation();
    m_currentOrder.Empty();
    if (!named) {
        m_pendingOrder.Empty();
        m_pendingOrder.kind = CUnitOrder::kStand;
    }
}

void CUnitServer::ShowPath(const CMovePlan& plan, bool found) {
    CUnit* unit = Unit();
    CPlayerServer* half = HalfOf(unit);
    if (!half || m_logic.GetTaskState() == CUnitLogic::kTaskFollow) return;
    const CVector target = plan.requestedTarget;
    // A unit with a follow target still gets its path sent, but without the notice.
    const bool notify = m_logic.GetFollowTarget() == -1;
    CMoveCommand command;
    plan.CopyTo(command);
    if (!found) {
        half->SendUnitMovement(unit, command, target.x, target.y, 3, 1, kDefaultLimit);
        if (notify) Acknowledge(kNoticeNoPath);
        return;
    }
    // The path counts as reaching the point if it ends within a tenth of the straight distance,
    // since 0.01 is 0.1 squared. From 20 away, an end 1.5 off passes (2.25 <= 4), and one 3 off
    // (9) is reported as no path.
    const CVector end = command.GetTargetPoint();
    const bool reaches =
        DistanceSquaredXY(end, target) <= 0.01f * DistanceSquaredXY(unit->GetPosition(), target);
    half->SendUnitMovement(unit, command, target.x, target.y, 0, reaches ? 0 : 1, kDefaultLimit);
    if (notify) Acknowledge(reaches ? kNoticeArrived : kNoticeNoPath);
}

// --- dispatch ---

void CUnitServer::RunFlagCheck() {
    CUnit* unit = Unit();
    // A running order stands the unit up to run, unless it is an action that can be
    // carried out from where the unit is.
    if (unit && m_currentOrder.run && m_currentMode.mode != 2 &&
        !(m_currentOrder.IsAction() && CanPerformOrder(m_currentOrder)))
        unit->SetGaits(unit->GetGait(), 2);
    ReadModes();
}

// The copy comes first because RunFlagCheck reads the current order. After this call the pending
// slot is empty, so dispatch code must read m_currentOrder.
void CUnitServer::TakeOver() {
    m_currentOrder.CopyFrom(m_pendingOrder);
    m_pendingOrder.Empty();
    RunFlagCheck();
    m_dispatchTick = Now();
}

void CUnitServer::StartIdle(const CActionSequence& idle) {
    if (!(m_sequence.Empty() && idle.start == -1 && !idle.Empty())) {
        SetSequence(idle);
        return;
    }
    // The back-dated start is set on the playing sequence itself: passed through
    // SetSequence, a start of exactly -1 would read as "start now".
    m_sequence = idle;
    // The start lies 0 to 50 ticks back, so units that begin to idle on the same tick do not move
    // in step. At tick 1000 a random 120 gives 120 % 51 = 18 and a start of 982.
    m_sequence.start = Now() - static_cast<int32_t>(CIsaacRandom::Global().Next() % 51);
    AdvanceSequence();
    ApplySequenceStep();
}

void CUnitServer::GoIdle() {
    if (m_activity != kIdle) {
        const CActionSequence idle = GetIdleSequence();
        // Two empty sequences compare equal, so the Empty test is needed to get an idle started
        // when nothing is playing.
        if (!(idle.steps == m_sequence.steps) || m_sequence.Empty()) StartIdle(idle);
    }
    StopInPlace();
    SetActivity(kIdle);
}

void CUnitServer::EndOrder() {
    if (!m_pendingOrder.IsNamedAnimation()) {
        m_pendingOrder.Empty();
        m_pendingOrder.kind = CUnitOrder::kStand;
    }
    DispatchOrder();
}

// Returns true when the pending order was taken over or waits for a change of mode. It returns
// false for an empty slot, a refused hold and a move without a path.
bool CUnitServer::DispatchOrder() {
    CUnit* unit = Unit();
    if (!unit || m_pendingOrder.kind == CUnitOrder::kEmpty) return false;
    // Mode 4 has to be left before anything but a hold. While that change runs, the order stays
    // pending and is tried again at the next dispatch.
    if (m_pendingOrder.kind != CUnitOrder::kHold && m_currentMode.mode == 4) {
        unit->SetGaits(unit->GetGait(), 2);
        ReadModes();
        if (ApplyRequestedMode()) return true;
    }
    switch (m_pendingOrder.kind) {
    case CUnitOrder::kStand:
        TakeOver();
        GoIdle();
        return true;
    case CUnitOrder::kMove: {
        m_orderFailed = 0;
        TakeOver();
        if (ApplyRequestedMode()) return true;
        const CVector point{m_currentOrder.point.x, m_currentOrder.point.y, 0};
        // Already there: the order ends as arrived, without a search.
        if (DistanceSquaredXY(unit->GetPosition(), point) < 0.02f) {
            m_currentOrder.Empty();
            if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.kind = CUnitOrder::kStand;
            return DispatchOrder();
        }
        std::vector<CUnit*> lifted;
        LiftUnitsForPath(lifted, point, m_currentOrder.value != 0);
        CAIMap* map = Map();
        unit->SetInWater(map->IsWater(unit->GetPosition()) ? 1 : 0);
        const bool found = StartPath(point, m_currentOrder.point.z);
        for (CUnit* other : lifted) map->GetObjectGrid().Insert(other);
        if (m_currentOrder.extra) {
            m_currentOrder.extra = 0;
            if (found || DistanceSquaredXY(unit->GetPosition(), point) >= 0.001f) {
                // The ordered point is set on a copy, so ShowPath measures against it while the
                // plan the unit moves by stays untouched.
                CMovePlan shown = m_movePlan;
                shown.requestedTarget = point;
                ShowPath(shown, found);
            }
        }
        if (found) return true;
        // The stand is dispatched at once, yet false is returned, so ProcessOrders does not count
        // the failed move as a started order. The failed flag stays set until the next move or
        // action is taken over.
        m_orderFailed = 1;
        m_currentOrder.Empty();
        if (m_pendingOrder.kind == CUnitOrder::kEmpty) m_pendingOrder.kind = CUnitOrder::kStand;
        DispatchOrder();
        return false;
    }
    case CUnitOrder::kTurn:
        TakeOver();
        m_movePlan.SetTurn(Now(), *unit, m_currentOrder.point, std::bit_cast<float>(m_currentOrder.extra));
        RestartMovement();
        RefreshPoseAnimation();
        SetActivity(kTurning);
        return true;
    case CUnitOrder::kAttack:
    case CUnitOrder::kCastAtPoint:
    case CUnitOrder::kCastOnObject:
    case CUnitOrder::kSkill:
        m_orderFailed = 0;
        TakeOver();
        m_pathFailed = 0;
        StartAction();
        return true;
    case CUnitOrder::kAnimationOnce: {
        TakeOver();
        const SAnimationEntry* entry = unit->GetAnimationEntry(static_cast<int32_t>(m_currentOrder.extra));
        CActionSequence sequence;
        sequence.steps.push_back({static_cast<uint8_t>(m_currentOrder.extra), CActionStep::kNone, 0, 0,
                                  EntryTicks(entry, entry ? entry->length : 0), 0});
        PlaySequence(sequence);
        return true;
    }
    case CUnitOrder::kAnimationLoop: {
        TakeOver();
        CActionSequence sequence;
        // The loop puts the index in the second field and -1 for the ticks, where the play-once
        // step uses the first field and a real length.
        sequence.steps.push_back(
            {CActionStep::kNone, static_cast<uint8_t>(m_currentOrder.extra), 0, 0, -1, 0});
        PlayLoop(sequence);
        return true;
    }
    case CUnitOrder::kHold:
        if (m_currentMode.mode == 4) {
            TakeOver();
            GoIdle();
            return true;
        }
        // A hold takes two passes: this one asks for gait 4 and leaves the order pending, and a
        // later one finds mode 4 and takes it over above.
        unit->SetGaits(unit->GetGait(), 4);
        ReadModes();
        if (!ApplyRequestedMode()) {
            Acknowledge(kNoticeHoldRefused);
            m_pendingOrder.Empty();
            m_pendingOrder.kind = CUnitOrder::kStand;
            return false;
        }
        // The hold waits in the pending slot while the unit sits down; taken over in the
        // stance, it puts the unit into the stance's idle pose.
        return true;
    default:
        return false;
    }
}

void CUnitServer::ProcessOrders() {
    if (DispatchOrder()) {
        m_chatterCounter = 0;
        return;
    }
    ReadModes();
    if (ApplyRequestedMode()) return;
    switch (m_currentOrder.kind) {
    case CUnitOrder::kMove:
    case CUnitOrder::kTurn:
        // A move or turn is over once the activity is kStopped. If that came from a failed path,
        // the failure is recorded before EndOrder replaces the order.
        if (m_activity != kStopped) return;
        if (m_pathFailed) {
            m_orderFailed = 1;
            if (m_logic.GetFollowTarget() == -1) Acknowledge(kNoticeNoPath);
        }
        EndOrder();
        return;
    case CUnitOrder::kAnimationOnce:
        if (m_activity == kPlayingOnce) return;
        EndOrder();
        return;
    case CUnitOrder::kAttack:
    case CUnitOrder::kCastAtPoint:
    case CUnitOrder::kCastOnObject:
    case CUnitOrder::kSkill:
        UpdateActionOrder();
        return;
    // Standing, holding and looped animations have no end of their own; they last until another
    // order is pending.
    default:
        return;
    }
}
