/*
 * Turns a movement command into a heading change or a chain of steering points, then answers where
 * the unit is at a requested tick. For a path, the command's cells give control points, these give
 * steering points with speeds, and neighbouring points are joined by cubic curves. Begin has to
 * run before Evaluate for turns and paths, since Evaluate reads the angles, rates and points it
 * leaves in the members. The current segment is kept between calls, so rising times continue from
 * it.
 */
#include "ai/UnitMover.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ai/LocalSearch.h"
#include "ai/MoveCommand.h"
#include "core/Stream.h"
#include "objects/MapObject.h"
#include "world/BaseWorld.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

float Wrap(float angle) {
    // Infinity and NaN would come out as NaN and spread into the heading, so they give 0. Other
    // angles end between -π and π: 3.5π loses 2π twice and becomes -0.5π.
    if (!std::isfinite(angle)) return 0;
    // Steps of 2π no longer change a float this large: take the remainder instead.
    if (std::abs(angle) > 8 * kPi) angle = std::remainder(angle, 2 * kPi);
    while (angle > kPi) angle -= 2 * kPi;
    while (angle < -kPi) angle += 2 * kPi;
    return angle;
}

float Sign(float v) {
    return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f;
}

// Steps of 45° between two direction codes.
int32_t TurnSteps(int32_t a, int32_t b) {
    // The codes lie on a ring of eight, so the shorter way round counts: codes 1 and 8 differ by
    // 7, and min(7, 1) gives one step.
    const int32_t d = std::abs(a - b);
    return std::min(d, 8 - d);
}

} // namespace

// Chooses the coefficients so that the curve meets p and q with the slopes m and n. With p = 0, q
// = 1, m = n = 1 and length 1 the two higher terms are 0 and the curve is a straight line. The
// length is a divisor and must not be 0.
void CHermiteCurve::Build(float p, float q, float m, float n, float length) {
    const float l = length;
    value = p;
    slope = m;
    second = (3 * (q - p) / l - 2 * m - n) / l;
    third = (n + m) / (l * l) - 2 * (q - p) / (l * l * l);
}

// The index of -1 is what invalidates the cached curves and segment times: they keep their old
// contents but are not read until EvaluatePath fills them again.
void CUnitMover::Reset() {
    currentIndex = -1;
    segmentPoints.clear();
    controlPoints.clear();
    entrySpeeds.clear();
}

void CUnitMover::Begin(const CMoveCommand& command) {
    Reset();
    startHeading = command.heading;
    turnDelta = 0;
    switch (command.kind) {
    case CMoveCommand::kTurn:
        activeTurnRate = command.GetFloat(2) != 0 ? command.GetFloat(2) : turnRate;
        // Sine and cosine bring the target angle into a single turn, and Wrap then picks the
        // shorter way: from heading 3 to -3 the difference of -6 becomes about 0.28.
        turnDelta =
            Wrap(std::atan2(std::sin(command.GetFloat(1)), std::cos(command.GetFloat(1))) - startHeading);
        break;
    case CMoveCommand::kTurnAndHold:
        activeTurnRate = turnRate;
        turnDelta =
            Wrap(std::atan2(std::sin(command.GetFloat(1)), std::cos(command.GetFloat(1))) - startHeading);
        break;
    case CMoveCommand::kPath: {
        BuildControlPoints(command);
        BuildSegmentPoints();
        LimitTurnSpeeds();
        if (!segmentPoints.empty()) {
            CSegmentPoint& first = segmentPoints.front();
            const float angle = std::atan2(first.directionY, first.directionX);
            // Within about 26° of the heading (cosine above 0.9) no turn on the spot is needed:
            // the curve starts along the heading and bends into the path. Otherwise EvaluatePath
            // spends turnDelta before the unit travels.
            if (std::cos(angle - startHeading) > 0.9f) {
                first.directionX = std::cos(startHeading);
                first.directionY = std::sin(startHeading);
            } else if (first.directionX != 0 || first.directionY != 0) {
                activeTurnRate = turnRate;
                turnDelta = Wrap(angle - startHeading);
            }
        }
        AssignCells(command);
        break;
    }
    default:
        break;
    }
}

// Reduces the path to the places where it bends, each control point counting the entries up to the
// next one. The start and the target are added even for an empty path, so there are at least two
// points, which BuildSegmentPoints relies on when it subtracts one from the size.
void CUnitMover::BuildControlPoints(const CMoveCommand& command) {
    controlPoints.push_back({command.x, command.y, 0});
    const auto& points = command.points;
    const size_t n = points.Size();
    const auto code = [&](size_t from) {
        return DirectionCode(points[from + 1].x - points[from].x, points[from + 1].y - points[from].y);
    };
    for (size_t i = 0; i < n; ++i) {
        ++controlPoints.back().entries;
        entrySpeeds.push_back(static_cast<float>(points[i].speed));
        if (i + 1 >= n) continue;
        const int32_t d = code(i);
        const float x = points[i].x, y = points[i].y;
        // Even codes place the point on a corner of the cell: for cell (4, 7), code 6 gives (5,
        // 8).
        switch (d) {
        case 2:
            controlPoints.push_back({x, y, 0});
            break;
        case 4:
            controlPoints.push_back({x, y + 1, 0});
            break;
        case 6:
            controlPoints.push_back({x + 1, y + 1, 0});
            break;
        case 8:
            controlPoints.push_back({x + 1, y, 0});
            break;
        default:
            break;
        }
        if (d == 0 || d % 2 == 0) continue;
        const int32_t before = i > 0 ? code(i - 1) : 0, after = i + 2 < n ? code(i + 1) : 0;
        // An odd step gets a point, in the middle of a cell edge, only where a neighbouring step
        // differs by 90° or more: code 1 before 3 is sharp, 2 before 3 is not.
        const bool sharp =
            (before != 0 && TurnSteps(before, d) > 1) || (after != 0 && TurnSteps(d, after) > 1);
        if (!sharp) continue;
        switch (d) {
        case 1:
            controlPoints.push_back({x + 0.5f, y, 0});
            break;
        case 3:
            controlPoints.push_back({x, y + 0.5f, 0});
            break;
        case 5:
            controlPoints.push_back({x + 0.5f, y + 1, 0});
            break;
        case 7:
            controlPoints.push_back({x + 1, y + 0.5f, 0});
            break;
        default:
            break;
        }
    }
    controlPoints.push_back({command.GetFloat(1), command.GetFloat(2), 0});
}

void CUnitMover::BuildSegmentPoints() {
    size_t nextSpeed = 0;
    const auto add = [&](float x, float y, float ux, float uy) {
        // Speeds are used in order and the last one repeats when they run out, as for the second
        // point of a one-entry path. An entry of 512 keeps the unit's speed, 256 halves it.
        const float entry =
            entrySpeeds.empty() ? 512.0f : entrySpeeds[std::min(nextSpeed++, entrySpeeds.size() - 1)];
        segmentPoints.push_back({x, y, ux, uy, entry * speed / 512.0f, -1, -1});
    };
    const size_t pairs = controlPoints.size() - 1;
    for (size_t k = 0; k < pairs; ++k) {
        const CControlPoint& a = controlPoints[k];
        const CControlPoint& b = controlPoints[k + 1];
        // The half-step offsets put the path's first point exactly on the start and its last on
        // the target. With three entries a first stretch gives t = 0, 0.4, 0.8, a middle one 1/6,
        // 1/2, 5/6, and a path of one stretch 0, 0.5, 1.
        const float low = k == 0 ? -0.5f : 0.0f, high = k + 1 == pairs ? 0.5f : 0.0f;
        const float dx = b.x - a.x, dy = b.y - a.y;
        float length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0)) length = 0.00001f;
        const float ux = dx / length, uy = dy / length;
        // One entry on a single stretch would make the divisor below -0.5 + 1 - 0.5 = 0, so both
        // ends are added directly.
        if (low != 0 && high != 0 && a.entries == 1) {
            add(a.x, a.y, ux, uy);
            add(b.x, b.y, ux, uy);
            continue;
        }
        for (int32_t i = 0; i < a.entries; ++i) {
            const float t = (low + float(i) + 0.5f) / (low + float(a.entries) - high);
            add(a.x + t * dx, a.y + t * dy, ux, uy);
        }
    }
}

// Slows a point whose distance to the next is covered faster than the unit can turn between their
// directions. At turn rate 0.1 a bend of 1.57 takes 15.7 ticks, so over a distance of 1 a speed of
// 0.2, or 5 ticks, drops to about 0.064.
void CUnitMover::LimitTurnSpeeds() {
    if (!(turnRate > 0)) return;
    for (size_t i = 0; i + 1 < segmentPoints.size(); ++i) {
        CSegmentPoint& p = segmentPoints[i];
        const CSegmentPoint& q = segmentPoints[i + 1];
        float phi = std::abs(std::atan2(p.directionY, p.directionX) - std::atan2(q.directionY, q.directionX));
        while (phi > 2 * kPi) phi -= 2 * kPi;
        if (phi > kPi) phi = 2 * kPi - phi;
        const float distance = std::hypot(q.x - p.x, q.y - p.y);
        const float turnTime = phi / turnRate;
        if (p.speed > 0 && distance / p.speed < turnTime) p.speed = distance / turnTime;
    }
}

void CUnitMover::AssignCells(const CMoveCommand& command) {
    const size_t n = std::min(segmentPoints.size(), command.points.Size());
    for (size_t i = 0; i < n; ++i) {
        segmentPoints[i].cellX = command.points[i].x;
        segmentPoints[i].cellY = command.points[i].y;
    }
    // A one-entry path has two steering points, and the loop above reaches only the first.
    if (command.points.Size() == 1 && !segmentPoints.empty()) {
        segmentPoints.back().cellX = command.points[0].x;
        segmentPoints.back().cellY = command.points[0].y;
    }
}

void CUnitMover::SetDirection(CMoverState& out, float angle) const {
    out.directionX = std::cos(angle);
    out.directionY = std::sin(angle);
}

bool CUnitMover::Evaluate(CBaseWorld* world, const CMoveCommand& command, float time, CMoverState& out) {
    out = CMoverState{};
    out.x = command.x;
    out.y = command.y;
    const float start = static_cast<float>(command.startTick);
    if (!(time >= start)) time = start;
    const float elapsed = time - start;
    int32_t kind = command.kind;
    const CMapObject* faced = nullptr;
    if (kind == CMoveCommand::kFaceObject) {
        faced = world ? dynamic_cast<const CMapObject*>(world->GetObject(command.GetInt(1))) : nullptr;
        if (!faced) kind = CMoveCommand::kStand;
    }
    switch (kind) {
    case CMoveCommand::kStand:
        SetDirection(out, command.heading);
        return true;
    case CMoveCommand::kTurn:
    case CMoveCommand::kTurnAndHold: {
        // The turn lasts 15 ticks for a delta of 1.5 at rate 0.1. Afterwards both kinds hold the
        // exact end heading, but kTurn keeps the turning flag and returns false, while
        // kTurnAndHold clears the flag and returns true.
        const bool turning = std::abs(turnDelta / activeTurnRate) >= elapsed;
        out.turning = kind == CMoveCommand::kTurn || turning;
        if (turning) {
            SetDirection(out, startHeading + activeTurnRate * elapsed * Sign(turnDelta));
            return true;
        }
        SetDirection(out, startHeading + turnDelta);
        return kind == CMoveCommand::kTurnAndHold;
    }
    case CMoveCommand::kFaceObject: {
        const int32_t t1 = command.GetInt(2), t2 = command.GetInt(3);
        // Ahead of t1 the unit faces where it would aim at the faced object then; after it,
        // the object's animation point.
        const CVector point = float(t1) >= time ? faced->GetAimPoint(float(t1)) : faced->GetAnimationPoint();
        const float qx = point.x * 2 - command.x, qy = point.y * 2 - command.y;
        // Until t2 the heading is blended over time: halfway from the start tick, half of the
        // shorter turn is done. A t2 equal to the start tick skips this, which keeps the divisor
        // from being 0.
        if (float(t2) > time && t2 != command.startTick) {
            const float lambda = Wrap(std::atan2(qy, qx) - command.heading);
            SetDirection(out, command.heading + lambda * (elapsed / float(t2 - command.startTick)));
        } else if (const float length = std::hypot(qx, qy); length > 0) {
            out.directionX = qx / length;
            out.directionY = qy / length;
        }
        return true;
    }
    case CMoveCommand::kPath:
        return EvaluatePath(elapsed, out);
    default:
        return true;
    }
}

bool CUnitMover::EvaluatePath(float elapsed, CMoverState& out) {
    const auto pointCount = static_cast<int32_t>(segmentPoints.size());
    if (!(currentIndex >= 0 && elapsed >= segmentStart && elapsed <= segmentEnd)) {
        int32_t index = 0;
        float t = 0;
        // A first call, or a time before the cached segment, starts over with the turn on the
        // spot; a later time continues from the cached segment and its stored start.
        if (currentIndex < 0 || elapsed < segmentStart) {
            out.turning = true;
            activeTurnRate = turnRate;
            const float turnTime = turnDelta == 0 ? 0.0f : std::abs(turnDelta / turnRate);
            if (elapsed <= turnTime || !std::isfinite(turnTime)) {
                SetDirection(out, startHeading + turnRate * elapsed * Sign(turnDelta));
                return true;
            }
            t = turnTime;
        } else {
            index = currentIndex;
            t = segmentStart;
        }
        out.turning = false;
        bool found = false;
        for (; index < pointCount - 1; ++index) {
            const CSegmentPoint& p = segmentPoints[size_t(index)];
            const CSegmentPoint& q = segmentPoints[size_t(index) + 1];
            const float length = std::hypot(q.x - p.x, q.y - p.y);
            // Coincident points make no segment (their curve would divide by 0).
            if (!(length > 0)) continue;
            // Times add up from the end of the turn: a length of 1 at speed 0.1 ends 10 ticks
            // after t.
            const float end = t + length / p.speed;
            if (elapsed <= end) {
                curves[0].Build(p.x, q.x, p.directionX, q.directionX, length);
                curves[1].Build(p.y, q.y, p.directionY, q.directionY, length);
                const float segment[10] = {p.x, p.y,          p.directionX, p.directionY, q.x,
                                           q.y, q.directionX, q.directionY, length,       p.speed};
                std::copy(std::begin(segment), std::end(segment), currentSegment);
                currentIndex = index;
                segmentStart = t;
                segmentEnd = end;
                found = true;
                break;
            }
            t = end;
        }
        if (!found) {
            if (segmentPoints.empty()) return false;
            const CSegmentPoint& last = segmentPoints.back();
            out.x = last.x;
            out.y = last.y;
            out.directionX = last.directionX;
            out.directionY = last.directionY;
            out.speed = 0;
            out.nextX = last.cellX;
            out.nextY = last.cellY;
            return false;
        }
    }
    // s is the distance travelled in the segment, from 0 to its length. The slopes taken as
    // direction equal the points' directions at both ends and are not normalised in between.
    const float s = (elapsed - segmentStart) * currentSegment[9];
    out.x = curves[0].Value(s);
    out.y = curves[1].Value(s);
    out.directionX = curves[0].Slope(s);
    out.directionY = curves[1].Slope(s);
    out.speed = currentSegment[9];
    const CSegmentPoint& next = segmentPoints[size_t(currentIndex) + 1];
    out.nextX = next.cellX;
    out.nextY = next.cellY;
    return true;
}

void CUnitMover::Save(CStream& stream) const {
    // Load reads in exactly this order. The cached segment is left out because it follows from the
    // points and the time.
    stream.WriteInt32(static_cast<int32_t>(segmentPoints.size()));
    for (const CSegmentPoint& point : segmentPoints) {
        for (float value : {point.x, point.y, point.directionX, point.directionY, point.speed})
            stream.WriteFloat(value);
        stream.WriteInt32(point.cellX);
        stream.WriteInt32(point.cellY);
    }
    stream.WriteInt32(static_cast<int32_t>(controlPoints.size()));
    for (const CControlPoint& point : controlPoints) {
        stream.WriteFloat(point.x);
        stream.WriteFloat(point.y);
        stream.WriteInt32(point.entries);
    }
    stream.WriteInt32(static_cast<int32_t>(entrySpeeds.size()));
    for (float value : entrySpeeds) stream.WriteFloat(value);
    for (float value : {speed, turnRate, activeTurnRate, startHeading, turnDelta}) stream.WriteFloat(value);
}

bool CUnitMover::Load(CStream& stream) {
    Reset();
    size_t count = 0;
    // The 28 bytes are five floats and two 32-bit integers; the sizes 12 and 4 below are counted
    // likewise, so they must follow any change in Save.
    if (!stream.ReadCount(CSegmentPoint::kStreamSize, count)) return false;
    segmentPoints.resize(count);
    for (CSegmentPoint& point : segmentPoints) {
        for (float* value : {&point.x, &point.y, &point.directionX, &point.directionY, &point.speed})
            *value = stream.ReadFloat();
        point.cellX = stream.ReadInt32();
        point.cellY = stream.ReadInt32();
    }
    if (!stream.ReadCount(12, count)) {
        Reset();
        return false;
    }
    controlPoints.resize(count);
    for (CControlPoint& point : controlPoints) {
        point.x = stream.ReadFloat();
        point.y = stream.ReadFloat();
        point.entries = stream.ReadInt32();
    }
    if (!stream.ReadCount(4, count)) {
        Reset();
        return false;
    }
    entrySpeeds.resize(count);
    for (float& value : entrySpeeds) value = stream.ReadFloat();
    for (float* value : {&speed, &turnRate, &activeTurnRate, &startHeading, &turnDelta})
        *value = stream.ReadFloat();
    currentIndex = -1;
    if (!stream.IsOk()) Reset();
    return stream.IsOk();
}
