#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The compact RPG record of a unit, replicated as state block 4: a 264-byte image
// read at fixed offsets. The record's packing from the full stats fills it.
class CPackedUnitStats {
public:
    static constexpr size_t kSize = 264;
    static constexpr size_t kIntelligence = 14;
    static constexpr size_t kMovementClass = 15;
    static constexpr size_t kGaitSpeeds = 16; // four bytes
    static constexpr size_t kSpeed = 20;
    static constexpr size_t kLastHit = 32;
    static constexpr size_t kLocations = 48; // six records of kLocationSize bytes
    static constexpr size_t kLocationSize = 28;
    static constexpr size_t kLocationCount = 6;

    CPackedUnitStats() { Reset(); }
    // Every location type 4, the last-hit code 7, everything else 0.
    void Reset();

    uint8_t GetByte(size_t offset) const { return bytes[offset]; }
    void SetByte(size_t offset, uint8_t value) { bytes[offset] = value; }
    int32_t GetInt32(size_t offset) const;
    void SetInt32(size_t offset, int32_t value);
    uint16_t GetUInt16(size_t offset) const;

    uint8_t GetMovementClass() const { return bytes[kMovementClass]; }
    // Gait speed byte 0..3.
    uint8_t GetGaitSpeed(size_t index) const { return bytes[kGaitSpeeds + index]; }
    uint8_t GetSpeedByte() const { return bytes[kSpeed]; }
    int32_t GetLocationType(size_t location) const { return GetInt32(kLocations + kLocationSize * location); }
    // 25 divided by the intelligence byte (a zero byte counts as 1).
    float GetIntelligenceFactor() const;

    std::array<uint8_t, kSize> bytes{};
};
