#include "units/PackedUnitStats.h"

void CPackedUnitStats::Reset() {
    bytes.fill(0);
    for (size_t location = 0; location < kLocationCount; ++location)
        SetInt32(kLocations + kLocationSize * location, 4);
    bytes[kLastHit] = 7;
}

int32_t CPackedUnitStats::GetInt32(size_t offset) const {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
                                static_cast<uint32_t>(bytes[offset + 2]) << 16 |
                                static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

void CPackedUnitStats::SetInt32(size_t offset, int32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

uint16_t CPackedUnitStats::GetUInt16(size_t offset) const {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

float CPackedUnitStats::GetIntelligenceFactor() const {
    const uint8_t intelligence = bytes[kIntelligence];
    return 25.0f / static_cast<float>(intelligence ? intelligence : 1);
}
