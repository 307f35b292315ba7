#include "ai/UnitMover.h"

#include "core/Stream.h"

void CUnitMover::Reset() {
    currentIndex = -1;
    segmentPoints.clear();
    controlPoints.clear();
    entrySpeeds.clear();
}

void CUnitMover::Begin() {
    Reset();
}

void CUnitMover::Save(CStream& stream) const {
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

namespace {

// A stored count, refused (stream failed) when its records cannot fit in the bytes left.
bool ReadCount(CStream& stream, size_t recordSize, size_t& count) {
    const int32_t stored = stream.ReadInt32();
    const size_t left = stream.GetSize() > stream.GetPosition() ? stream.GetSize() - stream.GetPosition() : 0;
    if (!stream.IsOk() || stored < 0 || static_cast<size_t>(stored) > left / recordSize) {
        stream.SetOk(false);
        return false;
    }
    count = static_cast<size_t>(stored);
    return true;
}

} // namespace

bool CUnitMover::Load(CStream& stream) {
    Reset();
    size_t count = 0;
    if (!ReadCount(stream, CSegmentPoint::kStreamSize, count)) return false;
    segmentPoints.resize(count);
    for (CSegmentPoint& point : segmentPoints) {
        for (float* value : {&point.x, &point.y, &point.directionX, &point.directionY, &point.speed})
            *value = stream.ReadFloat();
        point.cellX = stream.ReadInt32();
        point.cellY = stream.ReadInt32();
    }
    if (!ReadCount(stream, 12, count)) {
        Reset();
        return false;
    }
    controlPoints.resize(count);
    for (CControlPoint& point : controlPoints) {
        point.x = stream.ReadFloat();
        point.y = stream.ReadFloat();
        point.entries = stream.ReadInt32();
    }
    if (!ReadCount(stream, 4, count)) {
        Reset();
        return false;
    }
    entrySpeeds.resize(count);
    for (float& value : entrySpeeds) value = stream.ReadFloat();
    for (float* value : {&speed, &turnRate, &activeTurnRate, &startHeading, &turnDelta}) *value = stream.ReadFloat();
    currentIndex = -1;
    if (!stream.IsOk()) Reset();
    return stream.IsOk();
}
