#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/Math.h"

class CStream;
class CUnit;
class CUnitLogic;

// One way a unit can hurt or help: its weapon or one of its spell slots. 40 bytes in
// saves, written field by field in little-endian order.
struct CAttackOption {
    static constexpr size_t kSize = 40;
    enum EKind : int32_t {
        kWeapon = 0,
        kDamage = 1,
        kArea = 2,
        kAreaOverTime = 3,
        kHarm = 4,
        kHelp = 5,
        kBoost = 6,
        kHeal = 7
    };

    int32_t kind = kWeapon;
    // Spell slot 0..7; -1 for the weapon.
    int32_t spellRef = -1;
    // The weapon's reach or the spell's range.
    float value = 0;
    int32_t extraTargets = 0;
    float radius = 0;
    int32_t effect = 0;
    // First value 32767 for spells, 0 for the weapon; then one damage per damage kind.
    std::array<int16_t, 8> damage{};

    // How dangerous the option makes its unit.
    float GetThreat() const;
    void Write(CStream& stream) const;
    void Read(CStream& stream);
    bool operator==(const CAttackOption&) const = default;
};

// An option chosen against a target (the spell reference, -1 for the weapon).
struct CChosenAttack {
    int32_t spellRef = -1;
    CUnit* target = nullptr;

    bool operator==(const CChosenAttack&) const = default;
};

// A unit's weapon and spell options, sorted into options against enemies and for
// allies, and the choice of the best pair of option and target.
class CAttackOptions {
public:
    // Records of streams before this version hold the short option form.
    static constexpr int32_t kFullRecordVersion = 90;
    // Bound of a read option list.
    static constexpr int32_t kMaxOptions = 64;

    void Reset();
    void Build(CUnit& unit);
    // Writes the best (spell reference, target) among the candidates into out, or no target.
    void ChooseTarget(CUnitLogic& logic, CChosenAttack& out, const std::vector<CUnit*>& candidates,
                      const CVector& point, bool alliesOnly, bool fromHere);
    bool CanAttackNow(CUnitLogic& logic, const CChosenAttack& option, bool fromHere) const;
    bool IsUsable(CUnitLogic& logic, const CChosenAttack& option) const;
    float Score(const CVector& point, CUnit& unit, const std::vector<CUnit*>& candidates,
                const CUnit* current, CUnit& target, float bar, const CAttackOption& option) const;
    // Picks a helping option among the unit and its allies and starts it.
    void Act(CUnitLogic& logic, bool fromHere);

    [[nodiscard]] const CAttackOption* Find(int32_t spellRef) const;
    const std::vector<CAttackOption>& GetEnemyOptions() const { return m_enemy; }
    const std::vector<CAttackOption>& GetAllyOptions() const { return m_ally; }
    std::vector<CAttackOption>& EditEnemyOptions() { return m_enemy; }
    std::vector<CAttackOption>& EditAllyOptions() { return m_ally; }
    float GetThreat() const { return m_threat; }

    void Save(CStream& stream) const;
    // Counts are bounded by the bytes left; a damaged record fails and leaves the
    // options empty.
    [[nodiscard]] bool Load(CStream& stream);

private:
    std::vector<CAttackOption> m_enemy;
    std::vector<CAttackOption> m_ally;
    float m_threat = 0;
};

// Whether a unit is a flyer (grid class 0) whose prototype is at least 0.5 high.
bool IsTallFlyer(const CUnit& unit);
// The damage of the option that gets through the unit's protection, as a 16-bit value.
uint16_t DamageThrough(const CAttackOption& option, const CUnit& unit);
