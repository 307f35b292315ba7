/*
 * Builds unit movement orders, codes them for network and storage, and keeps the plan that feeds
 * them. A command is an anchor (x, y, heading, startTick), a kind and three 32-bit parameters read
 * as float or integer by kind. The setters for turning, facing and paths fill only kind and
 * parameters, so CMovePlan first anchors the command with StandAt. Write and Read code path
 * entries as steps from the previous entry, while Save and Load store whole fields. Each pair must
 * keep one field order, and RoundToWire must follow any change to the limits in Write.
 */
#include "ai/MoveCommand.h"

#include <algorithm>
#include <cmath>

#include "ai/LocalSearch.h"
#include "core/Stream.h"
#include "net/DeltaCoder.h"
#include "objects/MapObject.h"

namespace {

// Bytes WritePoint puts out for one entry: four 16-bit fields. ReadPoints checks the count against
// it, so it has to change with the entry format.
constexpr size_t kEntryBytes = 8;

float HeadingOf(const CVector& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Written as a negation so that a NaN length is caught along with zero; both give heading 0
    // instead of a division by zero.
    if (!(length > 0)) return 0;
    return std::atan2(v.y / length, v.x / length);
}

void WritePoint(CStream& stream, const SPathPoint& point) {
    stream.WriteInt16(point.x);
    stream.WriteInt16(point.y);
    stream.WriteUInt16(point.speed);
    stream.WriteUInt16(point.flags);
}

SPathPoint ReadPoint(CStream& stream) {
    SPathPoint point;
    point.x = stream.ReadInt16();
    point.y = stream.ReadInt16();
    point.speed = stream.ReadUInt16();
    point.flags = stream.ReadUInt16();
    return point;
}

bool ReadPoints(CStream& stream, CPathPointList& points) {
    points.Clear();
    size_t count = 0;
    // The count is tested against the bytes left before any entry is read, so a corrupt count
    // cannot start a huge loop.
    if (!stream.ReadCount(kEntryBytes, count)) return false;
    for (size_t i = 0; i < count; ++i) points.Append(ReadPoint(stream));
    return stream.IsOk();
}

// x, y codes of a coded path entry: 0 one less, 1 the same, 2 one more, 3 explicit.
uint16_t StepCode(int32_t value, int32_t previous) {
    // With previous 10, value 9 gives 0, 10 gives 1, 11 gives 2 and 15 gives 3. The difference is
    // taken in 32 bits, so two far apart 16-bit cells cannot overflow it.
    const int32_t d = value - previous;
    return d >= -1 && d <= 1 ? static_cast<uint16_t>(d + 1) : 3;
}

} // namespace

void OffsetByDirection(int32_t& x, int32_t& y, int32_t direction) {
    if (direction < 1 || direction > 8) return;
    x += kDirectionDx[size_t(direction)];
    y += kDirectionDy[size_t(direction)];
}

// The identity orientation gives (0, -1, 0), which HeadingOf turns into minus a quarter turn.
CVector UnitHeading(const CQuaternion& q) {
    return {-2 * (q.x * q.y - q.w * q.z), -(q.w * q.w - q.x * q.x + q.y * q.y - q.z * q.z),
            -2 * (q.y * q.z + q.w * q.x)};
}

// --- CMoveCommand ---

void CMoveCommand::Reset() {
    kind = kStand;
    x = y = heading = 0;
    startTick = 0;
    p1 = p2 = p3 = 0;
    points.Clear();
}

bool CMoveCommand::SetStand(const CVector& position, const CVector& facing, int32_t tick) {
    const float newHeading = HeadingOf(facing);
    // Cells are half a world unit wide, hence the doubling: position 3.5 is cell coordinate 7.
    // GetTargetPoint halves again on the way out.
    const float newX = position.x * 2, newY = position.y * 2;
    // Compared before the fields are overwritten. The tick is left out, so repeating the same
    // stand later counts as no change.
    const bool changed = !(kind == kStand && heading == newHeading && x == newX && y == newY);
    kind = kStand;
    x = newX;
    y = newY;
    heading = newHeading;
    startTick = tick;
    points.Clear();
    return changed;
}

// Position, heading, tick and points stay from the previous command; they are the state the turn
// starts from. The angle goes into parameter 1 and the rate into parameter 2, both as float bits.
void CMoveCommand::SetTurn(const CVector& direction, float rate) {
    kind = kTurn;
    SetFloat(1, std::atan2(direction.y, direction.x));
    SetFloat(2, rate);
}

void CMoveCommand::SetFaceObject(int32_t key, int32_t t1, int32_t t2) {
    kind = kFaceObject;
    SetInt(1, key);
    SetInt(2, t1);
    SetInt(3, t2);
}

void CMoveCommand::SetTurnAndHold(const CVector& direction, int32_t value1, int32_t value2) {
    kind = kTurnAndHold;
    SetFloat(1, std::atan2(direction.y, direction.x));
    SetInt(2, value1);
    SetInt(3, value2);
}

void CMoveCommand::SetPath(float targetX, float targetY) {
    kind = kPath;
    SetFloat(1, targetX);
    SetFloat(2, targetY);
}

void CMoveCommand::ForgetObject(int32_t key) {
    // The command keeps its kind and ticks; only the key becomes -1, so it no longer refers to the
    // object.
    if (kind == kFaceObject && GetInt(1) == key) SetInt(1, -1);
}

void CMoveCommand::ShiftTime(int32_t delta) {
    startTick += delta;
    // For a face-object command parameters 2 and 3 move with startTick, which keeps their distance
    // from the start. In the other kinds the parameters may hold float bits, where adding a tick
    // count would give nonsense.
    if (kind != kFaceObject) return;
    SetInt(2, GetInt(2) + delta);
    SetInt(3, GetInt(3) + delta);
}

void CMoveCommand::SetPathSpeed(uint16_t value) {
    for (SPathPoint& point : points) point.speed = value;
}

CVector CMoveCommand::GetTargetPoint() const {
    if (kind == kPath) return {GetFloat(1) * 0.5f, GetFloat(2) * 0.5f, 0};
    return {x * 0.5f, y * 0.5f, 0};
}

// The header goes out as kind, count, point, heading, tick and parameters, then the entries. The
// count is sent high byte first, but the 32-bit values and entry words low byte first; Read relies
// on both orders.
void CMoveCommand::Write(CDeltaSlot& slot) const {
    const uint8_t kindByte = static_cast<uint8_t>(kind);
    // The count has 16 bits on the wire, so a longer path is cut at its end rather than having its
    // count wrap.
    const size_t count = std::min(points.Size(), kMaxEntries);
    const uint8_t high = static_cast<uint8_t>(count >> 8), low = static_cast<uint8_t>(count & 0xFF);
    slot.WriteBytes(&kindByte, 1);
    slot.WriteBytes(&high, 1);
    slot.WriteBytes(&low, 1);
    slot.WritePoint2D(x, y);
    slot.WriteRangedValue(heading, -kTwoPi, kTwoPi);
    for (uint32_t value : {static_cast<uint32_t>(startTick), p1, p2, p3}) {
        const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                  uint8_t(value >> 24)};
        slot.WriteBytes(bytes, 4);
    }
    // Steps start from cell (0, 0), not from the command's x and y. Read starts from the same
    // origin, or every entry up to the first explicit one would be displaced.
    int32_t previousX = 0, previousY = 0;
    for (size_t i = 0; i < count; ++i) {
        const SPathPoint& point = points[i];
        const uint16_t xCode = StepCode(point.x, previousX), yCode = StepCode(point.y, previousY);
        // Bits 0-1 hold the x code, 2-3 the y code, 4-5 the flags and 6-15 the speed. Codes 2 and
        // 1 with no flags and speed 512 make 2 + 4 + 32768 = 0x8006. Speed is capped at 1023,
        // because a larger value would lose its top bits.
        const uint16_t word = static_cast<uint16_t>(xCode | yCode << 2 | (point.flags & 3) << 4 |
                                                    std::min<uint16_t>(point.speed, 1023) << 6);
        const uint8_t wordBytes[2] = {uint8_t(word), uint8_t(word >> 8)};
        slot.WriteRawBytes(wordBytes, 2);
        // Explicit coordinates follow their word, x before y, and only for an axis with code 3. An
        // entry thus takes 2, 4 or 6 bytes.
        for (auto [code, value] : {std::pair{xCode, point.x}, std::pair{yCode, point.y}}) {
            if (code != 3) continue;
            const uint8_t bytes[2] = {uint8_t(value), uint8_t(uint16_t(value) >> 8)};
            slot.WriteRawBytes(bytes, 2);
        }
        previousX = point.x;
        previousY = point.y;
    }
}

void CMoveCommand::RoundToWire() {
    // What Read makes of what Write sends, field by field: the kind travels as a byte
    // and must come back as a known kind, the point and heading are quantised, the
    // ticks and parameters pass whole, and each entry keeps its cell, two flag bits
    // and at most a ten-bit speed. A path longer than the wire carries keeps its own
    // points, and a command that would not read back stays as it is.
    const int32_t wiredKind = kind & 0xFF;
    // Tested before any field is changed. Kind 258 is 2 after the mask and goes on, while 7 stays
    // 7 and returns here.
    if (wiredKind < kStand || wiredKind > kTurnAndHold || points.Size() > kMaxEntries) return;
    kind = wiredKind;
    x = ExpandPoint2D(QuantisePoint2D(x));
    y = ExpandPoint2D(QuantisePoint2D(y));
    heading = ExpandRanged(QuantiseRanged(heading, -kTwoPi, kTwoPi), -kTwoPi, kTwoPi);
    for (SPathPoint& point : points) {
        point.flags &= 3;
        point.speed = std::min<uint16_t>(point.speed, 1023);
    }
}

// Fields are overwritten as they arrive and nothing is rolled back, so after a false result the
// command holds partial data and must not be used.
bool CMoveCommand::Read(CDeltaSlot& slot) {
    uint8_t kindByte = 0, high = 0, low = 0;
    slot.ReadBytes(&kindByte, 1);
    slot.ReadBytes(&high, 1);
    slot.ReadBytes(&low, 1);
    kind = kindByte;
    slot.ReadPoint2D(x, y);
    heading = slot.ReadRangedValue(-kTwoPi, kTwoPi);
    uint32_t values[4] = {};
    for (uint32_t& value : values) {
        uint8_t bytes[4] = {};
        slot.ReadBytes(bytes, 4);
        value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                uint32_t(bytes[3]) << 24;
    }
    startTick = static_cast<int32_t>(values[0]);
    p1 = values[1], p2 = values[2], p3 = values[3];
    points.Clear();
    const size_t count = size_t(high) << 8 | low;
    int32_t previousX = 0, previousY = 0;
    // Every entry takes at least two bytes: a count beyond the message ends at its end.
    for (size_t i = 0; i < count && CDeltaSlot::IsReaderOk(); ++i) {
        uint8_t wordBytes[2] = {};
        slot.ReadRawBytes(wordBytes, 2);
        const uint16_t word = static_cast<uint16_t>(wordBytes[0] | wordBytes[1] << 8);
        int32_t value[2] = {previousX, previousY};
        for (int axis = 0; axis < 2; ++axis) {
            // The shift is done before the mask. For word 0x8006 axis 0 gives code 2 and axis 1
            // code 1, so an entry after (10, 10) decodes to (11, 10).
            const int32_t code = word >> (2 * axis) & 3;
            if (code != 3) {
                value[axis] += code - 1;
                continue;
            }
            uint8_t bytes[2] = {};
            slot.ReadRawBytes(bytes, 2);
            // The cast to 16 bits brings the sign back: bytes FE FF become -2, not 65534.
            value[axis] = static_cast<int16_t>(bytes[0] | bytes[1] << 8);
        }
        SPathPoint point;
        point.x = static_cast<int16_t>(value[0]);
        point.y = static_cast<int16_t>(value[1]);
        point.flags = static_cast<uint16_t>(word >> 4 & 3);
        point.speed = static_cast<uint16_t>(word >> 6);
        points.Append(point);
        // The next step counts from the narrowed cell, as in Write, which takes its differences
        // from stored 16-bit values.
        previousX = point.x;
        previousY = point.y;
    }
    return CDeltaSlot::IsReaderOk() && kind >= kStand && kind <= kTurnAndHold;
}

void CMoveCommand::Save(CStream& stream) const {
    stream.WriteInt32(kind);
    stream.WriteFloat(x);
    stream.WriteFloat(y);
    stream.WriteFloat(heading);
    stream.WriteInt32(startTick);
    stream.WriteUInt32(p1);
    stream.WriteUInt32(p2);
    stream.WriteUInt32(p3);
    // The full 32-bit count is stored here; the 65535 limit applies to the network coding only.
    stream.WriteUInt32(static_cast<uint32_t>(points.Size()));
    for (const SPathPoint& point : points) WritePoint(stream, point);
}

bool CMoveCommand::Load(CStream& stream) {
    kind = stream.ReadInt32();
    x = stream.ReadFloat();
    y = stream.ReadFloat();
    heading = stream.ReadFloat();
    startTick = stream.ReadInt32();
    p1 = stream.ReadUInt32();
    p2 = stream.ReadUInt32();
    p3 = stream.ReadUInt32();
    // The kind is judged only after all fields are read. Failing the stream also tells an
    // enclosing loader, such as CMovePlan::Load, that what follows cannot be relied on.
    if (!ReadPoints(stream, points) || kind < kStand || kind > kTurnAndHold) {
        stream.SetOk(false);
        Reset();
        return false;
    }
    return true;
}

// --- CMovePlan ---

void CMovePlan::Reset() {
    pending.Clear();
    command.Reset();
    goalX = goalY = 0;
    finalSegment = 1;
    failed = 0;
    retryAllowed = 0;
    retryOnce = 1;
    excludedSectors.clear();
    smootherResult = 0;
}

void CMovePlan::StandAt(int32_t time, const CMapObject& unit) {
    // Reset comes first because it clears both goal and command. The goal is then the unit's own
    // cell, so a plan without a path has nowhere further to go.
    Reset();
    goalX = unit.GetPosition().x * 2;
    goalY = unit.GetPosition().y * 2;
    command.SetStand(unit.GetPosition(), UnitHeading(unit.m_worldOrientation), time);
}

void CMovePlan::SetTurn(int32_t time, const CMapObject& unit, const CVector& direction, float rate) {
    // The stand supplies the anchor that SetTurn leaves alone. In the reverse order the stand
    // would replace the turn.
    StandAt(time, unit);
    command.SetTurn(direction, rate);
}

void CMovePlan::SetFaceObject(int32_t time, const CMapObject& unit, int32_t key, int32_t t1, int32_t t2) {
    StandAt(time, unit);
    command.SetFaceObject(key, t1, t2);
}

void CMovePlan::SetTurnAndHold(int32_t time, const CMapObject& unit, const CVector& direction, int32_t value1,
                               int32_t value2) {
    StandAt(time, unit);
    command.SetTurnAndHold(direction, value1, value2);
}

void CMovePlan::SetStandHere(const CMapObject& unit) {
    Reset();
    command.SetStand(unit.GetPosition(), UnitHeading(unit.m_worldOrientation), command.startTick);
}

void CMovePlan::CopyTo(CMoveCommand& out) const {
    out = command;
    if (command.kind != CMoveCommand::kPath) return;
    // Only the copy is extended; the plan keeps its split between issued and pending points.
    // Repeats are dropped after joining, so one at the seam goes too.
    out.points.AppendList(pending);
    out.points.DropRepeats();
    out.SetPathSpeed(512);
    out.SetPath(goalX, goalY);
}

void CMovePlan::Save(CStream& stream) const {
    stream.WriteUInt32(static_cast<uint32_t>(pending.Size()));
    for (const SPathPoint& point : pending) WritePoint(stream, point);
    command.Save(stream);
    stream.WriteFloat(goalX);
    stream.WriteFloat(goalY);
    stream.WriteFloat(requestedTarget.x);
    stream.WriteFloat(requestedTarget.y);
    stream.WriteFloat(requestedTarget.z);
    for (uint8_t flag : {finalSegment, failed, retryAllowed, retryOnce}) stream.WriteUInt8(flag);
    stream.WriteInt32(static_cast<int32_t>(excludedSectors.size()));
    for (const auto& [column, row] : excludedSectors) {
        stream.WriteInt32(column);
        stream.WriteInt32(row);
    }
    stream.WriteInt32(smootherResult);
}

bool CMovePlan::Load(CStream& stream) {
    Reset();
    size_t count = 0;
    // Fields come back in the order of Save, pending points before the command. The short circuit
    // stops at the first failure, so no later field is taken from a wrong offset.
    bool ok = ReadPoints(stream, pending) && command.Load(stream);
    if (ok) {
        goalX = stream.ReadFloat();
        goalY = stream.ReadFloat();
        requestedTarget.x = stream.ReadFloat();
        requestedTarget.y = stream.ReadFloat();
        requestedTarget.z = stream.ReadFloat();
        for (uint8_t* flag : {&finalSegment, &failed, &retryAllowed, &retryOnce}) *flag = stream.ReadUInt8();
        // Each excluded sector takes 8 bytes, two 32-bit integers. Checking this first bounds the
        // resize below by what the stream can hold.
        ok = stream.ReadCount(8, count);
    }
    if (ok) {
        excludedSectors.resize(count);
        for (auto& [column, row] : excludedSectors) {
            column = stream.ReadInt32();
            row = stream.ReadInt32();
        }
        smootherResult = stream.ReadInt32();
        ok = stream.IsOk();
    }
    if (!ok) {
        // A late failure also discards the points and command that loaded well, so a half-restored
        // plan does not stay in use.
        stream.SetOk(false);
        Reset();
    }
    return ok;
}
