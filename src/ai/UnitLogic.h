#pragma once

#include <cstdint>
#include <vector>

#include "core/Math.h"
#include "core/RefCounting.h"

// The orders a player gives one unit, kept until the unit's tick turns them into
// unit orders. Until the unit rules run them, the orders are only recorded.
class CPlayerMotivation {
public:
    enum EOrder : int32_t {
        kMove = 0,
        kMoveAlternate = 1,
        kAttack = 2,
        kCastAtPoint = 3,
        kCastOnObject = 4,
        kAction = 5,
        kFollow = 6
    };

    struct SOrder {
        int32_t kind = kMove;
        CVector point;
        CVector offset;
        int32_t target = -1;
        uint32_t value = 0;
        uint32_t parameter = 0;
        uint32_t flag = 0;
        bool severalUnits = false;
        bool run = false;
    };

    void MoveTo(const CVector& point, bool severalUnits, bool run, const CVector& offset, bool alternate) {
        Record(
            {alternate ? kMoveAlternate : kMove, point, offset, -1, 0, 0, run ? 1u : 0u, severalUnits, run});
    }
    void Attack(int32_t target, uint32_t hitLocation, uint32_t flag) {
        Record({kAttack, {}, {}, target, hitLocation, 0, flag, false, false});
    }
    void CastAtPoint(uint32_t spell, const CVector& point, uint32_t flag) {
        Record({kCastAtPoint, point, {}, -1, spell, 0, flag, false, false});
    }
    void CastOnObject(uint32_t spell, int32_t target, uint32_t flag) {
        Record({kCastOnObject, {}, {}, target, spell, 0, flag, false, false});
    }
    void Act(int32_t target, uint32_t actionKind, uint32_t parameter, uint32_t flag) {
        Record({kAction, {}, {}, target, actionKind, parameter, flag, false, false});
    }
    // A leader key of -1 stops following.
    void SetFollowTarget(int32_t leader) { Record({kFollow, {}, {}, leader, 0, 0, 0, false, false}); }

    // The leader of the last follow order; -1 none.
    int32_t GetFollowTarget() const {
        for (auto it = m_orders.rbegin(); it != m_orders.rend(); ++it)
            if (it->kind == kFollow) return it->target;
        return -1;
    }

    const std::vector<SOrder>& GetOrders() const { return m_orders; }
    void ClearOrders() { m_orders.clear(); }

private:
    void Record(const SOrder& order) { m_orders.push_back(order); }

    std::vector<SOrder> m_orders;
};

// The AI controller of a server unit: what scripts read of it.
class CUnitLogic {
public:
    enum ETaskState : int32_t {
        kTaskNone = 0,
        kTaskMove = 1,
        kTaskAttack = 3,
        kTaskCastRefused = 4,
        kTaskFollow = 6
    };

    int32_t GetTaskState() const { return m_taskState; }

    // Unit server hooks
    // Back to a fresh controller (the unit server part's reset).
    void Reset() {
        m_taskState = kTaskNone;
        m_perceived.RemoveAll();
        m_motivation.ClearOrders();
        m_planBusy = false;
        m_eventPending = false;
        m_targetKey = -1;
        m_followTarget = -1;
    }
    // The controller's step in the unit's tick.
    void Tick() {}
    // The key of the unit this one follows, else the one its player motivation
    // follows; -1 none.
    int32_t GetFollowTarget() const {
        if (m_followTarget != -1) return m_followTarget;
        return m_hasMotivation ? m_motivation.GetFollowTarget() : -1;
    }
    void SetFollowTarget(int32_t key) { m_followTarget = key; }
    void ForgetObject(int32_t key) {
        if (m_targetKey == key) m_targetKey = -1;
        if (m_followTarget == key) m_followTarget = -1;
    }

    void SetTaskState(int32_t state) { m_taskState = state; }
    // The objects the unit currently perceives.
    CObjectRefList& GetPerceivedObjects() { return m_perceived; }
    const CObjectRefList& GetPerceivedObjects() const { return m_perceived; }

    // The motivation that takes a player's orders; null for units no player commands.
    CPlayerMotivation* FindPlayerMotivation() { return m_hasMotivation ? &m_motivation : nullptr; }
    void EnablePlayerMotivation(bool enabled) { m_hasMotivation = enabled; }

    // Heroes and loot hooks
    // The motivations and the task stay at their least: one player motivation that a
    // unit either has or not, and the task state alone.
    void ClearMotivations() {
        m_motivation.ClearOrders();
        m_hasMotivation = false;
    }
    void AddMotivation(const CPlayerMotivation& motivation) {
        m_motivation = motivation;
        m_hasMotivation = true;
    }
    void ClearTask() { m_taskState = kTaskNone; }
    // Remembers the attacker as the unit's target and raises an event.
    void OnAttacked(int32_t attackerKey) {
        m_targetKey = attackerKey;
        m_eventPending = true;
    }
    // Remembers the highest global alarm level heard; answers whether the unit is busy.
    bool OnGlobalAlarm(int32_t level) {
        if (level > m_alarmLevel) m_alarmLevel = level;
        m_eventPending = true;
        return m_planBusy || m_eventPending;
    }
    int32_t GetAlarmLevel() const { return m_alarmLevel; }

    // The two busy flags that keep an idle unit simulated: a plan in progress and
    // an event waiting to be handled.
    bool m_planBusy = false;
    bool m_eventPending = false;
    // The object the unit's AI aims at (-1 none).
    int32_t m_targetKey = -1;

private:
    int32_t m_taskState = kTaskNone;
    int32_t m_followTarget = -1;
    CObjectRefList m_perceived;
    CPlayerMotivation m_motivation;
    bool m_hasMotivation = true;
    int32_t m_alarmLevel = -1;
};
