#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Math.h"
#include "core/RefCounting.h"

class CBaseManager;
class CStream;
class CUnit;
class CUnitLogic;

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
    static CMotivation* Create(int32_t type);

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
    virtual bool Load(CStream& /*stream*/, CBaseManager* /*objects*/) { return true; }
    virtual void Save(CStream& /*stream*/) const {}
    // What another unit's perception reads of a hunting motivation.
    virtual CBaseObject* GetTarget() const { return nullptr; }
    virtual bool IsRevengeOnly() const { return false; }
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

// A motivation that outbids the positional ones when something happens.
class CReactiveMotivation : public CMotivation {
public:
    void Enter(CUnitLogic& logic) override;
    void Leave(CUnitLogic& /*logic*/) override {}
    bool IsExclusive() const override { return false; }
};

// The motivation of every unit a player commands: the player's orders reach the unit
// through it, and between orders it keeps the unit with its leader.
class CPlayerMotivation : public CReactiveMotivation {
public:
    enum EOrderMode : int32_t { kNoOrder = 0, kMove = 1, kGroupMove = 2 };
    static constexpr int32_t kPower = 10;

    void Reset() override;
    CMotivation* Clone() const override;
    int32_t GetPower(CUnitLogic& /*logic*/) override { return kPower; }
    void Execute(CUnitLogic& logic) override;
    int32_t GetType() const override { return kPlayer; }
    void ForgetObject(const CBaseObject* object) override;
    bool Load(CStream& stream, CBaseManager* objects) override;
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
