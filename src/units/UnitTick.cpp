#include <algorithm>

#include "ai/SenseSystem.h"
#include "core/IsaacRandom.h"
#include "net/Player.h"
#include "net/PlayerConnection.h"
#include "objects/Unit.h"
#include "units/UnitServer.h"
#include "units/UnitServerHelpers.h"
#include "world/WorldServer.h"

// The unit server part's step of one server tick, and the times it moves on when the
// unit is held or waits.

void CUnitServer::ActivityStep() {
    CUnit* unit = Unit();
    switch (m_activity) {
    case kFollowing:
        if (unit && unit->GetSelectedWeapon() >= 0 &&
            unit->GetSelectedWeapon() != unit->GetCurrentWeaponSlot())
            SelectWeapon(unit->GetSelectedWeapon());
        UpdateRunning();
        if (m_replan) {
            if (StartPath(m_movePlan.requestedTarget, m_pathLimit)) FollowPath();
            return;
        }
        FollowPath();
        return;
    case kTurning:
        FollowPath();
        return;
    case kActing:
        UpdateAction();
        return;
    case kIdle:
    case kPlayingOnce:
    case kPlayingLoop:
    case kStopped:
        if (m_reactionRequest != -1) PlayReaction();
        if (m_activity == kPlayingOnce && m_sequence.Empty()) {
            if (m_sequenceEnd && unit) {
                const CSequenceEndCallback callback = m_sequenceEnd;
                m_sequenceEnd = nullptr;
                callback(unit);
            }
            SetActivity(kStopped);
        }
        return;
    default:
        return;
    }
}

void CUnitServer::HandleDeath(CUnit& unit) {
    m_deathHandled = 1;
    World().TellUnitGone(&unit);
    // The player is read before the unit leaves it: a fallen leader ends the party's
    // game (or, in a network game, brings its hero back under the death rule).
    CPlayer* player = unit.GetOwnerPlayer();
    const bool leader = player && player->IsLeader(&unit);
    if (player) unit.SetParty(nullptr);
    if (leader) {
        if (CPlayerConnection* half = player->GetHalf()) half->OnLeaderLost();
    } else {
        m_logic.Reset();
        m_logic.SetOwner(this);
        m_alarm.Reset();
    }
    m_currentOrder.Empty();
    m_pendingOrder.Empty();
}

int CUnitServer::Segment() {
    CUnit* unit = Unit();
    if (!unit) return 1;
    m_freezeTick = m_waitTick = 0;
    if (unit->IsDead()) {
        if (unit->GetHeightOffset() > 0) {
            m_fallSpeed += 0.01f;
            unit->SetHeightOffset(std::max(0.0f, unit->GetHeightOffset() - m_fallSpeed));
            unit->MarkChanged(CMapObject::kPositionBlock);
        }
        if (!m_deathHandled && m_sequence.Empty()) HandleDeath(*unit);
    } else {
        // The RPG record's tick: regeneration, mana only while standing.
        if (CMapObjectServer* part = unit->GetMapObjectPart();
            part && part->objectParams.Regenerate(m_stats, unit, m_currentOrder.kind != CUnitOrder::kStand))
            RecalculateParameters(0);
        if (unit->GetOwnerPlayer()) {
            unit->MarkChanged(12);
            if (++m_chatterCounter > 500 && CIsaacRandom::Global().Next() % 1001 == 0) {
                const CPlayerServer* half = unit_server::HalfOf(unit);
                if (!half || !half->AreRemarksOff()) {
                    Acknowledge(kNoticeRemark);
                    m_chatterCounter = 400;
                } else {
                    m_chatterCounter = 0;
                }
            }
        }
        UpdateItemSpells();
        m_alarm.Update(*this);
        m_logic.Update();
        ShareEnemies();
        UpdateObjectLists();
        const bool held = (unit->GetFlags() & 0x1000000u) != 0;
        if (held || m_interrupted || m_activity == kPlayingOnce || m_activity == kPlayingLoop ||
            m_activity == kActing) {
            if (m_activity == kActing && m_currentOrder.kind == CUnitOrder::kMove) EndAction(true);
        } else {
            ProcessOrders();
        }
        ActivityStep();
        if (m_interrupted) {
            if (m_sequence.Empty()) {
                m_interrupted = 0;
                m_sequence = m_savedSequence;
                m_savedSequence.Clear();
                ApplySequenceStep();
            } else {
                m_waitTick = 1;
                m_reactionRequest = -1;
            }
        }
        UpdateSenseFactors();
        // Unit AI hooks: the unit's steps are heard, and the detection margins of a
        // player's unit tell how near the enemies around are to perceiving it. Only the
        // owning player reads them (its alert and state block 12); other units keep theirs.
        CSenseSystem& senses = Map()->GetSenseSystem();
        if ((Now() & m_footprintMask) == 0) senses.EmitFootstep(unit->GetPosition(), *this);
        if (unit->GetOwnerPlayer())
            m_logic.GetPerception().ComputeDetectionRatios(*this, unit->GetDetectionMargins().data());
    }
    // The world's activity scheme reads the combat flag right after this step.
    m_state.m_inCombat = m_currentOrder.kind == CUnitOrder::kAttack;
    EndOfTick();
    return 1;
}

void CUnitServer::ShiftTimes(bool whole) {
    CUnit* unit = Unit();
    unit->GetMoveCommand().ShiftTime(1);
    m_movePlan.command.ShiftTime(1);
    // A playing or saved sequence has its start resolved: any value is a tick.
    if (whole && !m_sequence.Empty()) ++m_sequence.start;
    if (!m_savedSequence.Empty()) ++m_savedSequence.start;
    ++m_action.startTick;
    ++m_action.momentTick;
    if (whole)
        unit->SetAction(unit->GetAction(), unit->GetActionVariant(), unit->GetActionStartTick() + 1,
                        unit->GetActionFlag());
}

void CUnitServer::EndOfTick() {
    CUnit* unit = Unit();
    if (m_freezeTick) {
        unit->SetMovementHoldMode(1);
        unit->SetAnimationClockMode(1);
        ShiftTimes(true);
    } else {
        unit->SetMovementHoldMode(m_waitTick);
        if (m_waitTick) ShiftTimes(false);
    }
    if (AdvanceSequence()) ApplySequenceStep();
    if (m_sequence.Empty()) {
        if (!m_freezeTick) unit->SetAnimationClockMode(0);
        return;
    }
    CActionStep& first = m_sequence.steps.front();
    if (!m_freezeTick) unit->SetAnimationClockMode(first.mode);
    if (first.mode == 1) {
        ++m_sequence.start;
        if (first.duration > 0) --first.duration;
    }
}
