#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CBaseWorld;
class CMoveCommand;
class CStream;

// What a command gives at one time: position and direction in cells, speed in cells
// per tick, the path cell headed for ((−1, −1) for none).
struct CMoverState {
    bool turning = false;
    float x = 0, y = 0;
    float directionX = 0, directionY = 0, directionZ = 0;
    float speed = 0.1f;
    int32_t nextX = -1, nextY = -1;
};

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

    // Value p and slope m at 0, value q and slope n at the length.
    void Build(float p, float q, float m, float n, float length);
    float Value(float s) const { return value + slope * s + second * s * s + third * s * s * s; }
    float Slope(float s) const { return slope + 2 * second * s + 3 * third * s * s; }
};

// Executes a unit's movement command over time: Begin turns the command into a turn
// or a chain of steering points joined by cubic curves, Evaluate answers where the
// unit is at any tick. Server and clients evaluate the same command alike.
class CUnitMover {
public:
    // The rates a fresh unit starts with.
    static constexpr float kStartRate = 0.1f;

    // No current segment, all three arrays empty.
    void Reset();
    // Prepares a command; speed and turn rate are set first.
    void Begin(const CMoveCommand& command);
    // The state at the time (ticks); false once a turn of kind 1 is complete or a
    // path's end has been passed. The world finds the object a kind-3 command faces.
    bool Evaluate(CBaseWorld* world, const CMoveCommand& command, float time, CMoverState& out);

    // Counts, points, control points, entry speeds, then the five rates and angles.
    void Save(CStream& stream) const;
    // The saved form; counts beyond the bytes left fail the stream and leave the
    // arrays empty. The current segment index becomes -1.
    [[nodiscard]] bool Load(CStream& stream);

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

private:
    void BuildControlPoints(const CMoveCommand& command);
    void BuildSegmentPoints();
    void LimitTurnSpeeds();
    void AssignCells(const CMoveCommand& command);
    void SetDirection(CMoverState& out, float angle) const;
    bool EvaluatePath(float elapsed, CMoverState& out);
};
