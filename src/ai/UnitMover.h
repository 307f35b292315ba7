#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CStream;

// A point that shapes a path: where it lies (cells) and how many path entries it covers.
struct CControlPoint {
    float x = 0, y = 0;
    int32_t entries = 0;
};

// A steering point of a path: place and direction (cells), speed, the cell it heads for.
struct CSegmentPoint {
    static constexpr size_t kStreamSize = 28;
    float x = 0, y = 0;
    float directionX = 0, directionY = 0;
    float speed = 0;
    int32_t cellX = -1, cellY = -1;
};

// One coordinate of a path segment as a cubic in the arc parameter.
struct CHermiteCurve {
    float value = 0, slope = 0, second = 0, third = 0;
};

// Executes a unit's movement command over time. Here it holds its fields and its
// saved form; planning and evaluation come with the movement controller.
class CUnitMover {
public:
    // The rates a fresh unit starts with.
    static constexpr float kStartRate = 0.1f;

    // No current segment, all three arrays empty.
    void Reset();
    // Prepares a new command: no current segment, arrays emptied.
    void Begin();

    // Counts, points, control points, entry speeds, then the five rates and angles.
    void Save(CStream& stream) const;
    // The saved form; counts beyond the bytes left fail the stream and leave the
    // arrays empty. The current segment index becomes -1.
    bool Load(CStream& stream);

    std::vector<CSegmentPoint> segmentPoints;
    std::vector<CControlPoint> controlPoints;
    std::vector<float> entrySpeeds;
    float speed = kStartRate;
    float turnRate = kStartRate;
    float activeTurnRate = 0;
    float startHeading = 0;
    float turnDelta = 0;
    float currentSegment[10] = {};
    CHermiteCurve curves[2];
    float segmentStart = 0, segmentEnd = 0;
    int32_t currentIndex = -1;
};
