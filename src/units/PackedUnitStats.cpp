/*
 * Keeps a unit's stats as one byte array and works out sight, skills and protection straight from
 * it. Fields are found by offset, and wider ones are put together byte by byte, lowest first, so
 * neither alignment nor the machine's byte order matters. The skill methods add attribute and perk
 * terms to the stored skill byte.
 */
#include "units/PackedUnitStats.h"

#include "ai/GameRules.h"
#include "items/ItemDatabase.h"
#include "objects/MapObject.h"
#include "units/UnitDatabase.h"
#include "units/UnitStats.h"

void CPackedUnitStats::Reset() {
    // Has to come first, as it would wipe the values set below.
    bytes.fill(0);
    for (size_t location = 0; location < kLocationCount; ++location)
        SetInt32(kLocations + kLocationSize * location, 4);
    bytes[kLastHit] = 7;
}

int32_t CPackedUnitStats::GetInt32(size_t offset) const {
    return static_cast<int32_t>(
        static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
        static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

void CPackedUnitStats::SetInt32(size_t offset, int32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

uint16_t CPackedUnitStats::GetUInt16(size_t offset) const {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void CPackedUnitStats::SetInt16(size_t offset, int16_t value) {
    const auto u = static_cast<uint16_t>(value);
    bytes[offset] = static_cast<uint8_t>(u);
    bytes[offset + 1] = static_cast<uint8_t>(u >> 8);
}

float CPackedUnitStats::GetIntelligenceFactor() const {
    const uint8_t intelligence = bytes[kIntelligence];
    // An intelligence of 0 counts as 1 to avoid dividing by 0; 50 gives 0.5.
    return 25.0f / static_cast<float>(intelligence ? intelligence : 1);
}

float CPackedUnitStats::GetViewRange(float darkness) const {
    const float sight = bytes[kPerception];
    const float nightVision = bytes[kPerception + 1];
    // Darkness blends full sight into the night vision percentage: sight 20 with night vision 50
    // gives 20 at darkness 0, 15 at 0.5 and 10 at 1.
    return sight * ((1.0f - darkness) + darkness * nightVision / 100.0f);
}

float CPackedUnitStats::AttributeTerm(size_t skill) const {
    const int32_t attribute = GoverningAttribute(skill);
    // Attributes count from 25, so 30 adds 5 and 20 takes 5 away.
    return attribute < 0 ? 0.0f : bytes[kStrength + static_cast<size_t>(attribute)] - 25.0f;
}

float CPackedUnitStats::PerkValue(size_t group) const {
    // The stored byte is the perk's level in its group; a level without a record is worth 0.
    const CPerkRecord* perk = PerkAtLevel(group, bytes[kPerks + group]);
    return perk ? static_cast<float>(perk->value) : 0.0f;
}

float CPackedUnitStats::GetSkill(size_t index) const {
    return index < 8 ? bytes[kSkills + index] + AttributeTerm(index) : 0.0f;
}

float CPackedUnitStats::GetWeaponSkill(int32_t weaponType, const CWeaponPrototype* weapon) const {
    auto bonus = [weapon](size_t skill) {
        return weapon ? static_cast<float>(weapon->GetSkillBonus(skill)) : 0.0f;
    };
    // Types 0 to 4 build on skill 0, types 5 and 6 on skill 1, each with the perk group of its own
    // number. Type 8 uses skill 0 without a perk, and the rest give 0.
    if (weaponType >= 0 && weaponType <= 4)
        return PerkValue(static_cast<size_t>(weaponType)) + bonus(0) + bytes[kSkills] + AttributeTerm(0);
    if (weaponType == 5 || weaponType == 6)
        return PerkValue(static_cast<size_t>(weaponType)) + bonus(1) + bytes[kSkills + 1] + AttributeTerm(1);
    if (weaponType == 8) return bytes[kSkills] + AttributeTerm(0) + bonus(0);
    return 0.0f;
}

void CPackedUnitStats::GetAverageProtection(const CPackedObjectParams& params, float out[7],
                                            bool ownUnit) const {
    static constexpr float kTypeWeights[7] = {10, 30, 15, 15, 15, 35, 0};
    const float absorption = ownUnit ? 1.0f : GetGameRules().GetAbsorption(CGameRules::DifficultyInEffect());
    float sums[7] = {};
    float weights = 0;
    if (ownUnit)
        for (size_t location = 0; location < kLocationCount; ++location) {
            const int32_t type = GetLocationType(location);
            // Skips absent and crippled locations, and types that have no weight in the table.
            if (GetLocationState(location) <= 1 || type < 0 || type > 6) continue;
            const float weight = kTypeWeights[type];
            weights += weight;
            for (size_t kind = 0; kind < 7; ++kind)
                sums[kind] += weight * GetLocationProtection(location, kind);
        }
    for (size_t kind = 0; kind < 7; ++kind) {
        // Protection 10 at weight 30 and 20 at weight 10 average 12.5. For other units the weights
        // stay 0, so only the resistances count.
        const float average = weights != 0.0f ? sums[kind] / weights : 0.0f;
        out[kind] = (average + params.resistances[kind]) * absorption;
    }
}
