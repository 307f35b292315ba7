#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct CPackedObjectParams;
struct CWeaponPrototype;

// The compact RPG record of a unit, replicated as state block 4: a 264-byte
// little-endian image read at fixed offsets. The full record's packing fills it.
class CPackedUnitStats {
public:
    static constexpr size_t kSize = 264;
    static constexpr size_t kExperience = 4;
    static constexpr size_t kAvailableExperience = 8;
    static constexpr size_t kStrength = 12, kDexterity = 13, kIntelligence = 14;
    static constexpr size_t kMovementClass = 15;
    static constexpr size_t kGaitSpeeds = 16; // four bytes
    static constexpr size_t kSpeed = 20;
    static constexpr size_t kActions = 21;
    static constexpr size_t kCarryCapacity = 22;
    static constexpr size_t kNaturalCombat = 24; // five bytes
    static constexpr size_t kNaturalDamage = 29; // minimum and spread
    static constexpr size_t kNaturalWeaponType = 31;
    static constexpr size_t kLastHit = 32;
    static constexpr size_t kPerception = 34;      // six bytes
    static constexpr size_t kConspicuousness = 40; // six bytes
    static constexpr size_t kLocations = 48;       // six records of kLocationSize bytes
    static constexpr size_t kLocationSize = 28;
    static constexpr size_t kLocationCount = 6;
    static constexpr size_t kUtilitySkills = 216;
    static constexpr size_t kSkills = 219;
    static constexpr size_t kPerks = 227;
    static constexpr size_t kEventFlags = 263;

    CPackedUnitStats() { Reset(); }
    // Every location type 4, the last-hit code 7, everything else 0.
    void Reset();

    uint8_t GetByte(size_t offset) const { return bytes[offset]; }
    void SetByte(size_t offset, uint8_t value) { bytes[offset] = value; }
    int32_t GetInt32(size_t offset) const;
    void SetInt32(size_t offset, int32_t value);
    uint16_t GetUInt16(size_t offset) const;
    int16_t GetInt16(size_t offset) const { return static_cast<int16_t>(GetUInt16(offset)); }
    void SetInt16(size_t offset, int16_t value);

    uint8_t GetMovementClass() const { return bytes[kMovementClass]; }
    // Gait speed byte 0..3.
    uint8_t GetGaitSpeed(size_t index) const { return bytes[kGaitSpeeds + index]; }
    uint8_t GetSpeedByte() const { return bytes[kSpeed]; }
    int32_t GetExperience() const { return GetInt32(kExperience); }
    int32_t GetLocationType(size_t location) const { return GetInt32(kLocations + kLocationSize * location); }
    int32_t GetLocationState(size_t location) const {
        return GetInt32(kLocations + kLocationSize * location + 20);
    }
    int16_t GetLocationProtection(size_t location, size_t kind) const {
        return GetInt16(kLocations + kLocationSize * location + 6 + 2 * kind);
    }
    // 25 divided by the intelligence byte (a zero byte counts as 1).
    float GetIntelligenceFactor() const;
    // Sight range, reduced at night unless night vision makes up for it.
    float GetViewRange(float darkness) const;
    // Skill byte plus the attribute term of its skill record.
    float GetSkill(size_t index) const;
    // The weapon skill rule on the packed bytes, always with the attribute term.
    float GetWeaponSkill(int32_t weaponType, const CWeaponPrototype* weapon) const;
    // The protection shown for each damage kind: with ownUnit, the location armour
    // averaged by location type weights plus the resistance; the resistance alone otherwise.
    void GetAverageProtection(const CPackedObjectParams& params, float out[7], bool ownUnit) const;

    std::array<uint8_t, kSize> bytes{};

private:
    float AttributeTerm(size_t skill) const;
    float PerkValue(size_t group) const;
};
