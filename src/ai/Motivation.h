#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/AttackOptions.h"
#include "core/Math.h"
#include "core/RefCounting.h"

class CBaseManager;
class CStream;
class CUnit;
class CUnitLogic;

// A direction the unit faces for a while at its goal; 13 bytes in saves.
struct CGoalLook {
    // Saved looks carry their hold byte from this stream version on.
    static constexpr int32_t kHoldVersion = 68;

    float angle = 0;
    float turnRate = 0;
    float duration = 0;
    uint8_t hold = 0;
};

// The point a unit walks to with the looks it takes there.
struct CGoalPoint {
    CVector position;
    std::vector<CGoalLook> looks;
};

// One drive of a unit. Every controller keeps a list of them and, each tick, lets the
// one with the highest power act. Shared with a 16-bit count; the last holder deletes it.
class CMotivation : public CRefObject {
public:
    enum EType : int32_t {
        kGuard = 0,
        kPatrol = 1,
        kSentry = 2,
        kSuspection = 3,
        kAggression = 4,
        kCorpseWatcher = 5,
        kPlayer = 6,
        kFear = 7,
        kTamed = 8,
        // Reported by a controller without a current motivation; never a class.
        kNone = 9,
        kFollow = 10
    };

    // The name the controller's trace gives a type; empty for other numbers.
    static std::string_view GetTypeName(int32_t type);
    // A motivation of the type in its default construction; null for types whose
    // class this program does not build (yet).
    [[nodiscard]] static CMotivation* Create(int32_t type);

    // Back to the class's default construction.
    virtual void Reset() = 0;
    // A new copy with the same fields; counted references are shared.
    virtual CMotivation* Clone() const = 0;
    // How strongly the motivation wants to act this tick; may change its state.
    virtual int32_t GetPower(CUnitLogic& logic) = 0;
    virtual void Execute(CUnitLogic& logic) = 0;
    virtual void Enter(CUnitLogic& logic) = 0;
    virtual void Leave(CUnitLogic& logic) = 0;
    virtual int32_t GetType() const = 0;
    // At most one exclusive motivation is listed.
    virtual bool IsExclusive() const = 0;
    virtual void ForgetObject(const CBaseObject* /*object*/) {}
    // Reads the class's own record; references are found among the objects. False on
    // a damaged record.
    [[nodiscard]] virtual bool Load(CStream& /*stream*/, CBaseManager* /*objects*/) { return true; }
    virtual void Save(CStream& /*stream*/) const {}
    // What another unit's perception reads of a hunting motivation.
    virtual CBaseObject* GetTarget() const { return nullptr; }
    virtual bool IsRevengeOnly() const { return false; }

protected:
    CMotivation() = default;
    // Copies (clones, resets) take the fields only: the reference count stays the holder's.
    CMotivation(const CMotivation& /*other*/) : CRefObject() {}
    CMotivation& operator=(const CMotivation& /*other*/) { return *this; }
};

// An owning shared reference to a motivation.
class CMotivationRef {
public:
    CMotivationRef() = default;
    explicit CMotivationRef(CMotivation* motivation) { Assign(motivation); }
    CMotivationRef(const CMotivationRef& other) { Assign(other.m_motivation); }
    CMotivationRef& operator=(const CMotivationRef& other) {
        Assign(other.m_motivation);
        return *this;
    }
    ~CMotivationRef() { Assign(nullptr); }

    void Assign(CMotivation* motivation) {
        if (motivation) motivation->AddRef();
        if (m_motivation) m_motivation->Release();
        m_motivation = motivation;
    }
    CMotivation* Get() const { return m_motivation; }
    CMotivation* operator->() const { return m_motivation; }
    explicit operator bool() const { return m_motivation != nullptr; }

private:
    CMotivation* m_motivation = nullptr;
};

// Where the unit belongs when nothing happens: exclusive, power 50.
class CPositionalMotivation : public CMotivation {
public:
    static constexpr int32_t kPower = 50;

    int32_t GetPower(CUnitLogic& /*logic*/) override { return kPower; }
    void Enter(CUnitLogic& logic) override;
    void Leave(CUnitLogic& /*logic*/) override {}
    bool IsExclusive() const override { return true; }

protected:
    // The start of every positional step: a rare cry 1, and help for allies.
    static void CommonStep(CUnitLogic& logic);
    // Ranges of the home and the home itself.
    static void SetHome(CUnitLogic& logic, const CVector& home, float extra);
};

class CGuardMotivation : public CPositionalMotivation {
public:
    // Failed searches for a point around the guard point before searching around the unit.
    static constexpr int32_t kSearchesBeforeSelf = 100;

    CGuardMotivation() = default;
    // A negative radius or stay time takes the rule constant's.
    CGuardMotivation(const CVector& point, float radius, float stayTime);
    void Reset() override { *this = CGuardMotivation(); }
    CMotivation* Clone() const override { return new CGuardMotivation(*this); }
    void Execute(CUnitLogic& logic) override;
    int32_t GetType() const override { return kGuard; }
    [[nodiscard]] bool Load(CStream& stream, CBaseManager* objects) override;
    void Save(CStream& stream) const override;

    const CVector& GetPoint() const { return m_point; }
    float GetRadius() const { return m_radius; }
    float GetStayTime() const { return m_stayTime; }
    int32_t GetFailedSearches() const { return m_failedSearches; }

private:
    CVector m_point;
    float m_radius = 0;
    float m_stayTime = 0;
    int32_t m_failedSearches = 0;
};

class CPatrolMotivation : public CPositionalMotivation {
public:
    static constexpr int32_t kNoPoints = -1000;
    // Bounds of a read route.
    static constexpr int32_t kMaxPoints = 4096, kMaxLooks = 256;

    void Reset() override { *this = CPatrolMotivation(); }
    CMotivation* Clone() const override { return new CPatrolMotivation(*this); }
    int32_t GetPower(CUnitLogic& logic) override;
    void Execute(CUnitLogic& logic) override;
    int32_t GetType() const override { return kPatrol; }
    [[nodiscard]] bool Load(CStream& stream, CBaseManager* objects) override;
    void Save(CStream& stream) const override;

    // Appends a point snapped to the half-unit grid, at height 0, without looks.
    void AddPoint(const CVector& position);
    // Forgets the whole route; the walk starts again at the first point added next.
    void ClearPoints() {
        m_route.clear();
        m_index = 0;
    }
    // The last point (to which looks can be added), or null.
    CGoalPoint* GetLastPoint() { return m_route.empty() ? nullptr : &m_route.back(); }
    // Appends a point as it stands (already snapped, with its looks).
    void AppendPoint(const CGoalPoint& point) { m_route.push_back(point); }
    const std::vector<CGoalPoint>& GetRoute() const { return m_route; }
    int32_t GetRouteIndex() const { return m_index; }

private:
    std::vector<CGoalPoint> m_route;
    int32_t m_index = 0;
};

class CSentryMotivation : public CPositionalMotivation {
public:
    CSentryMotivation() = default;
    explicit CSentryMotivation(const CVector& point) : m_point(point) {}
    void Reset() override { *this = CSentryMotivation(); }
    CMotivation* Clone() const override { return new CSentryMotivation(*this); }
    void Execute(CUnitLogic& logic) override;
    int32_t GetType() const override { return kSentry; }
    [[nodiscard]] bool Load(CStream& stream, CBaseManager* objects) override;
    void Save(CStream& stream) const override;

private:
    CVector m_point;
};

class CFollowMotivation : public CPositionalMotivation {
public:
    CFollowMotivation() = default;
    explicit CFollowMotivation(CUnit* unit);
    void Reset() override { m_followed.Reset(); }
    CMotivation* Clone() const override;
    void Execute(CUnitLogic& logic) override;
    int32_t GetType() const override { return kFollow; }
    void ForgetObject(const CBaseObject* object) override;
    [[nodiscard]] bool Load(CStream& stream, CBaseManager* objects) override;
    void Save(CStream& stream) const override;

private:
    CObjectRef m_followed;
};

// A motivation that outbids the positional ones when something happens.
class CReactiveMotivation : public CMotivation {
public:
    void Enter(CUnitLogic& logic) override;
    void Leave(CUnitLogic& /*logic*/) override {}
    bool IsExclusive() const override { return false; }
};

// Investigates the perception's suspicion point; its power is the suspicion that is left.
class CSuspectionMotivation : public CReactiveMotivation {
public:
    void Reset() override { *this = CSuspectionMotivation(); }
    CMotivation* Clone() const override { return new CSuspectionMotivation(*this); }
    int32_t GetPower(CUnitLogic& logic) override;
    void Execute(CUnitLogic& logic) override;
    void Enter(CUnitLogic& logic) override;
    void Leave(CUnitLogic& logic) override;
    int32_t GetType() const override { return kSuspection; }
    [[nodiscard]] bool Load(CStream& stream, CBaseManager* objects) override;
    void Save(CStream& stream) const override;

    int32_t GetInterest() const { return m_interest; }
    const CVector& GetPoint() const { return m_point; }

private:
    CVector m_point;
    int32_t m_interest = 0;
};

// Attacks what it sees (mode 0) or only who attacked it (mode 1).
class CAggressionMotivation : public CReactiveMotivation {
public:
    static constexpr int32_t kPower = 10000, kIdle = -1000;

    explicit CAggressionMotivation(uint8_t mode = 0) : m_mode(mode) {}
    void Reset() override { *this = CAggressionMotivation(); }
    CMotivation* Clone() const override { return new CAggressionMotivation(*this); }
    int32_t GetPower(CUnitLogic& logic) override;
    void Execute(CUnitLogic& logic) override;
    void Enter(CUnitLogic& logic) override;
    void Leave(CUnitLogic& logic) override;
    int32_t GetType() const override { return kAggression; }
    void ForgetObject(const CBaseObject* object) override;
    [[nodiscard]] bool Load(CStream& stream, CBaseManager* objects) override;
    void Save(CStream& stream) const override;
    CBaseObject* GetTarget() const override { return m_target.Get(); }
    bool IsRevengeOnly() const override { return m_mode == 1; }
    const CChosenAttack& GetChosen() const { return m_chosen; }

private:
    CObjectRef m_target;
    uint8_t m_mode = 0;
    CChosenAttack m_chosen;
};

// Raises suspicion at allied corpses seen this tick; never acts itself.
class CCorpseWatcherMotivation : public CReactiveMotivation {
public:
    void Reset() override {}
    CMotivation* Clone() const override { return new CCorpseWatcherMotivation; }
    int32_t GetPower(CUnitLogic& logic) override;
    void Execute(CUnitLogic& /*logic*/) override {}
    int32_t GetType() const override { return kCorpseWatcher; }
};

// Keeps distance from enemies, danger and suspicion.
class CFearMotivation : public CReactiveMotivation {
public:
    static constexpr int32_t kKeepDistance = 15000, kSeesEnemy = 3000, kDanger = 350;
    static constexpr float kUnset = -1313.0f;

    explicit CFearMotivation(bool wary = false) : m_wary(wary ? 1 : 0) {}
    void Reset() override { *this = CFearMotivation(); }
    CMotivation* Clone() const override { return new CFearMotivation(*this); }
    int32_t GetPower(CUnitLogic& logic) override;
    void Execute(CUnitLogic& logic) override;
    void Enter(CUnitLogic& logic) override;
    void Leave(CUnitLogic& logic) override;
    int32_t GetType() const override { return kFear; }
    [[nodiscard]] bool Load(CStream& stream, CBaseManager* objects) override;
    void Save(CStream& stream) const override;

    float GetAlarmDistance() const { return m_alarmDistance; }
    bool IsWary() const { return m_wary != 0; }
    bool HasRunAwayPoint() const { return m_runAway != 0; }
    CVector GetRunAwayPoint() const { return {m_runAwayX, m_runAwayY, 0}; }

private:
    bool KeepsDistance(CUnitLogic& logic);

    float m_alarmDistance = 10.0f;
    float m_spread = 3.0f;
    CVector m_danger{kUnset, 0, 0};
    float m_runAwayX = 0, m_runAwayY = 0;
    float m_runAway = 0;
    uint8_t m_wary = 0;
};

// The motivation of every unit a player commands: the player's orders reach the unit
// through it, and between orders it keeps the unit with its leader.
class CPlayerMotivation : public CReactiveMotivation {
public:
    enum EOrderMode : int32_t { kNoOrder = 0, kMove = 1, kGroupMove = 2 };
    static constexpr int32_t kPower = 10;
    // Records of these stream versions carry an object group after the order mode.
    static constexpr int32_t kFirstGroupVersion = 70;
    static constexpr int32_t kLastGroupVersion = 93;

    void Reset() override;
    CMotivation* Clone() const override;
    int32_t GetPower(CUnitLogic& /*logic*/) override { return kPower; }
    void Execute(CUnitLogic& logic) override;
    int32_t GetType() const override { return kPlayer; }
    void ForgetObject(const CBaseObject* object) override;
    [[nodiscard]] bool Load(CStream& stream, CBaseManager* objects) override;
    void Save(CStream& stream) const override;

    // --- the orders of the player protocol ---
    void OrderMove(CUnitLogic& logic, const CVector& point, bool group, bool run, const CVector& offset);
    void OrderGroupMove(CUnitLogic& logic, const CVector& point, bool group, bool run, const CVector& offset);
    void OrderAttack(CUnitLogic& logic, CBaseObject* target, int32_t hitLocation, bool run);
    void OrderSkill(CUnitLogic& logic, CBaseObject* target, int32_t skill, int32_t item, int32_t value);
    void OrderCast(CUnitLogic& logic, int32_t spell, CBaseObject* target);
    void OrderCastAt(CUnitLogic& logic, int32_t spell, const CVector& point);
    // Follows the unit; the unit itself (or null) stops following. A chain of
    // followers that would come back to this unit is cut here first.
    void SetFollowTarget(CUnitLogic& logic, CUnit* unit);

    void AutoAttack(CUnitLogic& logic);
    void CollectPartyTargets(CUnitLogic& logic, std::vector<CUnit*>& out) const;
    // The unit, the units it follows up the chain, then every party member that
    // follows one of those; a chain stops at a unit already listed.
    void CollectFollowGroup(CUnitLogic& logic, std::vector<CUnit*>& out) const;
    bool PartyKeepsUp(CUnitLogic& logic, bool loose) const;
    bool CanKeepOffset(CUnitLogic& logic, const CVector& point, const CVector& offsetPoint) const;

    CUnit* GetFollowTarget() const;
    CBaseObject* GetAttackTarget() const { return m_attackTarget.Get(); }
    const CVector& GetPoint() const { return m_point; }
    int32_t GetOrderMode() const { return m_orderMode; }
    bool GetRun() const { return m_run != 0; }

protected:
    void CopyTo(CPlayerMotivation& copy) const;

private:
    static bool HoldsObjectGroup(const CStream& stream);
    void StartMove(CUnitLogic& logic, int32_t mode, const CVector& point, bool group, bool run,
                   const CVector& offset);
    void EndOrder(CUnitLogic& logic);
    void AttackTarget(CUnitLogic& logic, CUnit* target);

    CObjectRef m_attackTarget;
    CObjectRef m_followTarget;
    CVector m_point;
    int32_t m_orderMode = kNoOrder;
    uint8_t m_run = 0;
};

// A tamed creature's motivation: the Player motivation with a power nothing outbids.
class CTamedMotivation : public CPlayerMotivation {
public:
    static constexpr int32_t kPower = 100000000;

    CMotivation* Clone() const override;
    int32_t GetPower(CUnitLogic& /*logic*/) override { return kPower; }
    int32_t GetType() const override { return kTamed; }
};

// Whether the unit's party is in combat (its player's danger state 2).
bool IsPartyInCombat(const CUnit& unit);
