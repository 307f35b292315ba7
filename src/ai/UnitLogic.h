#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ai/AttackOptions.h"
#include "ai/Motivation.h"
#include "ai/SenseSystem.h"
#include "ai/UnitBehaviour.h"
#include "core/Math.h"
#include "core/RefCounting.h"

class CBaseManager;
class CStream;
class CUnit;
class CUnitServer;

// The AI controller of a server unit: it keeps the unit's perception, picks the
// strongest of its motivations every tick, watches the orders it gives the unit's
// server half through a small task state, and runs the unit's alarm countdown.
class CUnitLogic {
public:
    enum ETaskState : int32_t {
        kTaskNone = 0,
        kTaskMove = 1,
        kTaskGoal = 2,
        kTaskAttack = 3,
        kTaskCast = 4,
        kTaskSkill = 5,
        kTaskFollow = 6
    };
    // Kept for script callers: a refused cast leaves the cast state.
    static constexpr int32_t kTaskCastRefused = kTaskCast;
    static constexpr int32_t kGoalNoLook = -10000;
    static constexpr int32_t kGoalTurning = -9999;
    static constexpr float kUnsetHome = -1313.0f;
    static constexpr float kFarRange = 100000.0f;
    // Bounds of a read controller record.
    static constexpr int32_t kMaxMotivations = 64;

    CUnitLogic();
    CUnitLogic(const CUnitLogic&) = delete;
    CUnitLogic& operator=(const CUnitLogic&) = delete;
    ~CUnitLogic();

    // The controller of a unit's server half; null for a unit without one.
    static CUnitLogic* Of(const CUnit& unit);

    // --- tick and life cycle ---
    void Update();
    void Reset();
    void ClearOnDeath();
    void SetOwner(CUnitServer* owner);
    CUnitServer* GetOwner() const { return m_owner; }
    void ForgetObject(CBaseObject* object);
    void Save(CStream& stream) const;
    // Reads the controller's record (motivations of the types this program builds);
    // counts and texts are bounded by the bytes left, and a damaged record fails and
    // leaves the controller reset.
    [[nodiscard]] bool Load(CStream& stream, CBaseManager* objects);

    // --- motivations ---
    // Takes the motivation (one already held elsewhere is copied); the listed one of
    // the same type, or the listed exclusive one for an exclusive newcomer, goes.
    void AddMotivation(CMotivation* motivation);
    // Removes every listed motivation of the type and ends a current one of that type.
    void RemoveMotivationsOfType(int32_t type);
    void ClearMotivations();
    [[nodiscard]] CMotivation* FindMotivation(int32_t type) const;
    // The motivation that takes the player's orders: the Tamed one of a tamed unit, else
    // the Player one; null for a unit no player commands.
    [[nodiscard]] CPlayerMotivation* FindPlayerMotivation() const;
    [[nodiscard]] CMotivation* FindPatrolMotivation() const { return FindMotivation(CMotivation::kPatrol); }
    int32_t GetCurrentType() const { return m_current ? m_current->GetType() : CMotivation::kNone; }
    CMotivation* GetCurrentMotivation() const { return m_current.Get(); }
    const std::vector<CMotivationRef>& GetMotivations() const { return m_motivations; }
    // Asks the cache for what an update reads first, in two stages a unit apart (the
    // logic itself already cached): the lists and the current motivation, then the
    // listed motivations.
    void PrefetchLists() const {
        m_perception.PrefetchLists();
        __builtin_prefetch(m_motivations.data());
        __builtin_prefetch(m_current.Get());
    }
    void PrefetchMotivations() const {
        for (const CMotivationRef& motivation : m_motivations) __builtin_prefetch(motivation.Get());
    }
    // Script duties: every motivation and the task dropped, then the positional one at
    // the point with the reactive set (Suspection, Aggression, CorpseWatcher, Fear).
    void SetGuard(const CVector& point, float radius);
    void SetSentry(const CVector& point);
    // Drops the object of the current task (scripts' target reset).
    // The scripts' target reset: the unit forgets what it perceived and takes up the
    // behaviour of its records again; a unit without records drops its task object.
    void ResetTarget();
    CUnit* GetFollowTargetUnit() const;
    CBaseObject* GetAggressionTarget() const;

    // --- orders ---
    void OrderMoveTo(const CVector& point, bool run, bool group);
    void OrderPathTo(const CVector& point, bool group);
    void OrderTurnTo(const CVector& direction, float rate);
    void OrderAttack(CBaseObject* target);
    // The acknowledgement of an AI attack order on the target: none (255) for a party
    // unit that can attack it from where it stands, else 28 (the player hears that the
    // unit has to go there first).
    int32_t GetAttackAcknowledgement(CBaseObject* target) const;
    int OrderAttackLocation(CBaseObject* target, int32_t hitLocation, bool run);
    void OrderCastAt(int32_t spell, const CVector& point, uint8_t flag);
    void OrderCast(int32_t spell, CBaseObject* target, uint8_t flag);
    int OrderSkill(CBaseObject* target, int32_t skill, int32_t item, int32_t value);
    void OrderFollow(CUnit* unit);
    void ClearTask();
    void GoToGoal(const CGoalPoint& goal);

    // --- events ---
    void OnAttacked(CBaseObject* attacker);
    void CallForHelp(const CVector& point);
    // Applies the record of the level (when defined, or for level 0) and raises cry 7.
    // The world wakes the unit when the applied record keeps it active.
    void OnGlobalAlarm(int32_t level);
    // Keeps copies of the map's behaviour records (at most one per alarm level) and
    // applies record 0.
    void SetBehaviours(const CUnitBehaviour* records, int32_t count);
    void ReapplyBehaviour();
    void ApplyBehaviour(const CUnitBehaviour& record, int32_t index);
    const std::array<CUnitBehaviour, CUnitBehaviour::kLevels>& GetBehaviours() const { return m_behaviours; }
    bool HasBehaviours() const { return m_behaviourCount > 0; }

    // --- queries ---
    CUnit* GetUnit() const;
    bool IsAttackerAllied() const;
    bool IsNearHome(const CVector& point, float range) const;
    [[nodiscard]] bool FindRandomPointNear(const CVector& centre, float radius, CVector& out);
    void PlanLooks(CGoalPoint& goal, const CVector& offset, float stayTime, bool longLook);
    void UpdateSeesEnemy();
    bool ArmAlarm();

    // --- fields others read and set ---
    int32_t GetTaskState() const { return m_taskState; }
    void SetTaskState(int32_t state) { m_taskState = state; }
    CBaseObject* GetTaskObject() const { return m_taskObject.Get(); }
    void SetTaskObject(CBaseObject* object) { m_taskObject.Assign(object); }
    void ReleaseTaskObject() { m_taskObject.Reset(); }
    CBaseObject* GetAttacker() const { return m_attacker.Get(); }
    int32_t GetGoalTimer() const { return m_goalTimer; }
    void SetGoalTimer(int32_t timer) { m_goalTimer = timer; }
    const CGoalPoint& GetGoal() const { return m_goal; }
    bool GetSeesEnemy() const { return m_seesEnemy != 0; }
    bool IsAlarmArmed() const { return m_alarmArmed != 0; }
    int32_t GetAlarmLevel() const { return m_alarmLevel; }
    void SetAlarmLevel(int32_t level) { m_alarmLevel = static_cast<int8_t>(level); }
    int32_t GetAlarmDelay() const { return m_alarmDelay; }
    void SetAlarmDelay(int32_t delay) { m_alarmDelay = delay < 1 ? 1 : delay; }
    int32_t GetAlarmMode() const { return m_alarmMode; }
    void SetAlarmMode(int32_t mode) { m_alarmMode = mode; }
    float GetCallForHelpRadius() const { return m_callForHelpRadius; }
    void SetCallForHelpRadius(float radius) { m_callForHelpRadius = radius; }
    float GetMoodFactor() const { return m_moodFactor; }
    void SetMoodFactor(float factor) { m_moodFactor = factor; }
    void SetRanges(float a, float b) { m_rangeA = a, m_rangeB = b; }
    const CVector& GetHome() const { return m_home; }
    void SetHome(const CVector& home);
    int32_t GetBehaviourIndex() const { return m_behaviourIndex; }
    bool GetStayActive() const { return m_stayActive != 0; }
    CUnitPerception& GetPerception() { return m_perception; }
    const CUnitPerception& GetPerception() const { return m_perception; }
    CAttackOptions& GetAttackOptions() { return m_attackOptions; }
    // The attack the task carries out: task state 3 (the weapon) or 4 (the spell of the
    // goal timer) at a unit task object; else none.
    CChosenAttack GetCurrentAttack() const;
    // Starts a chosen option unless it already is the current attack.
    void StartAttack(const CChosenAttack& option);

    // Unit server hooks
    // The controller's step in the unit's tick.
    void Tick() { Update(); }
    // The key of the unit this one follows; -1 none.
    int32_t GetFollowTarget() const;
    // Follows the unit of the key (-1 stops) through the Player motivation.
    void SetFollowTarget(int32_t key);
    void ForgetObject(int32_t key);
    // The units the unit currently sees.
    CRefArray<CBaseObject>& GetPerceivedObjects() { return m_perception.GetSeen(); }
    const CRefArray<CBaseObject>& GetPerceivedObjects() const { return m_perception.GetSeen(); }
    // The key of the object the unit attacks or casts at (-1 none), refreshed each tick.
    int32_t m_targetKey = -1;

private:
    // A patrol over the record's route, looks turned into angles; a route walked back
    // and forth comes back in reverse.
    static CPatrolMotivation* BuildPatrol(const CUnitBehaviour& record);
    void ChooseMotivation();
    void WatchTask();
    void GoalWalk();
    void AttackWatch();
    void FollowStep();
    bool HasOrderKind(int32_t kind) const;
    void SetCurrent(CMotivation* motivation);
    void RefreshTargetKey();

    CUnitServer* m_owner = nullptr;
    int32_t m_taskState = kTaskNone;
    CGoalPoint m_goal;
    int32_t m_goalTimer = kGoalNoLook;
    CObjectRef m_taskObject;
    CObjectRef m_attacker;
    uint8_t m_alarmArmed = 0;
    int8_t m_alarmLevel = 0;
    uint8_t m_behaviourIndex = 0;
    uint8_t m_stayActive = 0;
    float m_callForHelpRadius = 10.0f;
    int32_t m_alarmMode = 0;
    int32_t m_alarmDelay = 1;
    float m_rangeA = kFarRange, m_rangeB = kFarRange;
    float m_moodFactor = 1.0f;
    CVector m_previousHome;
    CVector m_home;
    int32_t m_randomPointWait = 0;
    int32_t m_followCounter = 0;
    std::vector<CMotivationRef> m_motivations;
    CMotivationRef m_current;
    std::array<CUnitBehaviour, CUnitBehaviour::kLevels> m_behaviours{};
    int32_t m_behaviourCount = 0;
    CAttackOptions m_attackOptions;
    CUnitPerception m_perception;
    uint8_t m_seesEnemy = 0;
};
