#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "units/DamageModel.h"

class CItem;
class CPackedUnitStats;
class CStream;
class CUnit;
struct CPerkRecord;
struct CUnitModelRecord;
struct CUnitPrototype;
struct CHeroTemplate;
class CUnitDatabase;

// The level of an experience: round(ln(experience / "Consider Modifier") /
// ln("Consider Log Base")); no experience (0 or less) is level 0.
int32_t ComputeLevel(float experience);
// The attribute (0 Strength, 1 Dexterity, 2 Intelligence) that governs weapon skill
// i by its skill record's first attribute name; -1 for none.
int32_t GoverningAttribute(size_t skill);
// The perks table entry of a group at a level 1..3; null for level 0 or past the table.
const CPerkRecord* PerkAtLevel(size_t group, uint8_t level);
// Whether the key is a name-derived id: such units are named (heroes and script characters).
bool IsNamedUnit(const CUnit* unit);

// A unit's role-playing record. Its raw image of 1796 bytes is a save format
// (older saves hold 1784, 1788 or 1792 bytes) and is read and written field by field.
class CUnitStats {
public:
    static constexpr size_t kSize = 1796;
    static constexpr size_t kAttributes = 3;
    static constexpr size_t kSenses = 6;
    static constexpr size_t kUtilitySkills = 3;
    static constexpr size_t kSkills = 8;
    static constexpr size_t kPerkGroups = 36;
    // Perk table entries past three levels of the 36 groups name no group.
    static constexpr int32_t kPerkEntries = 108;
    // Event flags since the last publication.
    static constexpr uint8_t kEventPower = 1, kEventHead = 2, kEventElectrical = 4, kEventAlive = 8;
    enum EAttribute : size_t { kStrength, kDexterity, kIntelligence };
    enum ESense : size_t { kSight, kNightVision, kLifeSense, kHearing, kSmell, kFootprints };
    enum EConspicuousness : size_t { kVisibility, kPresence = 2, kNoise, kOdour };
    enum EUtilitySkill : size_t { kScience, kStealing, kTaming };

    // --- raw image ---
    // The bytes a save of that stream version holds: 1784 up to 68, 1788 up to 79,
    // 1792 up to 98, else 1796.
    static size_t RawLength(int32_t version);
    std::array<uint8_t, kSize> ToBytes() const;
    // Takes the first bytes.size() bytes of an image (at most 1796); fields beyond keep their values.
    void FromBytes(std::span<const uint8_t> bytes);
    // Zeroes the pending experience, then reads as many bytes as the version holds.
    void ReadRaw(CStream& stream);
    void WriteRaw(CStream& stream) const;

    // --- set-up ---
    // Resets the rule fields (see the record's documentation of what stays).
    void Clear();
    // Fills a cleared record from a prototype, its model and an optional hero template;
    // speedsToo sets the current speed and actions beside their bases (new heroes).
    void FillFromPrototype(const CUnitDatabase& units, const CUnitPrototype& prototype,
                           const CUnitModelRecord* model, const CHeroTemplate* hero, bool speedsToo);

    // --- experience ---
    void AddExperience(float amount);
    void AddRawExperience(float amount);
    void RemovePendingExperience(float amount) { pendingExperience -= amount; }
    // Server units only: the gain, new maxima and the life that remains.
    void GainExperience(CUnit* unit, float amount);
    float ComputeMaxHitPoints() const;
    float ComputeMaxManaPoints() const;
    float GetIntelligenceFactor() const;
    int32_t GetLevel() const { return ComputeLevel(experience); }
    float GetAvailableExperience() const { return pendingExperience + experience - spentExperience; }

    // --- recalculation ---
    void UpdateMaxHitPoints(CObjectParams& params, CUnit* unit);
    void RecalculateDerived(CObjectParams& params, CUnit* unit);
    // Without a unit: the camp's and the new hero's recalculation.
    void RecalculateFromBase(float newLoad);
    float GetLegFactor() const;
    float GetArmFactor() const;
    int32_t GetMovementLimit(bool checkLoad) const;
    float GetCarryCapacity() const { return carryCapacity; }
    float GetActions() const { return actions; }

    // --- skills ---
    float GetSkill(size_t index) const;
    float GetWeaponSkill(int32_t weaponType, const CUnit* unit) const;
    float GetSchoolSkill(int32_t school) const;
    float GetUtilitySkill(size_t index, const CUnit* unit) const;
    float GetBackstabPower() const;

    // --- perks and prices ---
    const CPerkRecord* GetOwnedPerk(size_t group) const;
    uint32_t GetOwnedPerkValue(size_t group) const;
    bool CanAcquirePerk(const CPerkRecord& perk) const;
    // Table index of the perk; indices past the 36 groups are ignored.
    void AcquirePerk(int32_t perkIndex);
    int32_t GetPerkCost(int32_t perkIndex) const;
    static int32_t GetSkillRaiseCost(int32_t fromLevel, int32_t toLevel);
    // A raw price rounded to a shop figure (3.2 -> 4, 47 -> 50, 1234 -> 1200); 0 when not above 0.
    static int32_t RoundPerkPrice(double value);
    // Script raises: false without change unless the unit's map-object part is the server part.
    bool RaiseSkill(size_t index, int32_t levels, CUnit* unit);
    bool RaiseUtilitySkill(size_t index, int32_t levels, CUnit* unit);
    bool RaiseStrength(float amount, CUnit* unit);
    bool RaiseDexterity(float amount, CUnit* unit);
    bool RaiseIntelligence(float amount, CUnit* unit);
    // Two body morph weights of a new hero.
    std::array<float, 2> GetHeroMorphWeights() const;

    // --- damage (the damage model) ---
    int ApplyHit(CUnit* unit, CObjectParams& params, const CHitInfo& hit, CItem* weapon);
    int DamageHitLocation(CUnit* unit, CObjectParams& params, const CHitInfo& hit, CItem* weapon);
    void Heal(float maxHitPoints, float amount);
    void HealAndUpdate(CObjectParams& params, float amount);
    void HealHitLocation(size_t location);
    void HealAllHitLocations();
    void RefillHitLocations();
    float GetRemainingHitPoints(float maxHitPoints) const;
    float GetHitPointsLessCrippled(float hitPoints) const;
    void SetMaxHitPoints(float maxHitPoints);
    void ScaleMaxHitPoints(float maxHitPoints);
    int32_t PickHealthyHitLocation(int32_t location) const;
    void AddArmorProtection(const CItem& piece);
    void ClearArmorProtection();
    void RebuildArmour(const CUnit* unit);
    void GetBodyProtection(const CUnit* unit, const CObjectParams& params, CProtectionSet& set) const;
    void WearArmour(CUnit* unit, int32_t location, int32_t layer, float amount) const;

    void Pack(CPackedUnitStats& out) const;

    uint32_t reserved0 = 0;
    float experience = 0;
    float spentExperience = 0;
    // (base, current) of Strength, Dexterity, Intelligence.
    std::array<std::array<float, 2>, kAttributes> attributes{};
    float baseSpeed = 0;
    float speed = 0;
    float actionBase = 0;
    float actions = 0;
    // For gait 3, 2, 1, 0 in that order.
    std::array<float, 4> gaitFactors{};
    float viewConeCos = 0;
    float peripheralDistance = 0;
    float value76 = 0;
    float load = 0;
    float carryCapacity = 0;
    float legFactor = 0;
    float armFactor = 0;
    int32_t movementClass = 0;
    std::array<uint8_t, 4> modelValue{};
    int16_t speedClass1 = 0;
    int16_t reserved106 = 0;
    int16_t speedClass2 = 0;
    int16_t speedClass3 = 0;
    // Range, attack, attack spread, defence, comparison value.
    std::array<float, 5> naturalCombat{};
    float naturalMinDamage = 0;
    float naturalDamageSpread = 0;
    float naturalAttackDelay = 0;
    std::array<float, kDamageKinds> naturalDamage{};
    int32_t naturalWeaponType = 0;
    // Perception and conspicuousness each fill one cache line: nearby units' senses
    // read them every tick.
    alignas(64) std::array<std::array<float, 2>, kSenses> perception{};
    alignas(64) std::array<std::array<float, 2>, kSenses> conspicuousness{};
    std::array<CHitLocation, kHitLocations> locations{};
    std::array<uint8_t, kUtilitySkills> utilitySkills{};
    std::array<uint8_t, kSkills> skills{};
    std::array<uint8_t, kPerkGroups> perks{};
    uint8_t reserved1783 = 0;
    uint8_t eventFlags = 0;
    std::array<uint8_t, 3> reserved1785{};
    float fixedMaxHitPoints = 0;
    float pendingExperience = 0;

    float GetStrength() const { return attributes[kStrength][1]; }
    float GetDexterity() const { return attributes[kDexterity][1]; }
    float GetIntelligence() const { return attributes[kIntelligence][1]; }

private:
    // Current attributes, perception and conspicuousness from their bases and the perks.
    void ApplyBaseAndPerks();
    float PerkValue(size_t group) const { return static_cast<float>(GetOwnedPerkValue(group)); }
    // The attribute term (attribute - 25) of weapon skill i by its skill record.
    float AttributeTerm(size_t skill) const;
    // Smallest life / maximum of the damaged present locations of that type, from 1.
    float SmallestRatio(int32_t type) const;
    float DamageFactor(int32_t type) const;
    // The maximum life by the rules for the unit, through its life effect factor.
    float MaxLifeFor(const CUnit* unit, bool named) const;
    // Raises share their ending: new maxima, locations rescaled, life stored, recalculated.
    bool FinishRaise(CUnit* unit, bool morphChanged);
    void SetMaximaInProportion(float maxHitPoints, bool scaleLife);
};

// The life and attack effect factors of a unit's timed effects 29 and 30; 1 without a unit.
float GetLifeEffectFactor(const CUnit* unit);
float ApplyLifeEffectFactor(const CUnit* unit, float value);
float GetAttackEffectFactor(const CUnit* unit);
float ApplyAttackEffectFactor(const CUnit* unit, float value);

// Wears an item by an amount (per item of a stack) and tells the unit's server
// part when it broke or became worn.
void WearItem(CItem* item, CUnit* unit, float amount, int32_t brokenCode, int32_t wornCode);
