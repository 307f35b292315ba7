#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Math.h"

class CStream;

// An area of a zone's ground, a rectangle rotated about its centre, through which a
// party leaves for another zone. Both worlds keep these and save them with their state.
class CZoneExit {
public:
    struct SPoint {
        float x = 0.0f;
        float y = 0.0f;
    };

    // Streams of this version or later carry flag, word 6 and angle.
    static constexpr int32_t kAngleVersion = 104;
    // Longest target name kept; the rest of a longer name is skipped.
    static constexpr size_t kMaxTargetLength = 255;

    // A stream that ends before the record does has its ok flag cleared.
    void Load(CStream& stream);
    // Always writes the version-104 layout.
    void Save(CStream& stream) const;
    // Border points are inside.
    bool Contains(float px, float py) const;
    void GetCorners(std::array<SPoint, 4>& out) const;
    // The centre of the deploy area (words 1..4: x1, y1, x2, y2) at height 0.
    CVector GetDeployCentre() const;
    float GetViewAngle() const { return std::bit_cast<float>(word5); }
    // Meaningful when the flag is set.
    float GetDeployAngle() const { return std::bit_cast<float>(word6); }

    std::array<uint32_t, 5> words{}; // carried unchanged from the zone data
    float x1 = 0.0f;
    float y1 = 0.0f;
    float x2 = 0.0f;
    float y2 = 0.0f;
    float angle = 0.0f; // radians about the centre; 0 is axis-aligned
    std::string target; // "none" leads nowhere
    int32_t entrance = 0;
    uint32_t word5 = 0;
    uint8_t flag = 0;
    uint32_t word6 = 0;
};
