#pragma once

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "ai/PathPointList.h"
#include "core/Math.h"

class CDeltaSlot;
class CMapObject;
class CStream;

// The cell one direction code (1..8) away; any other code leaves the cell.
void OffsetByDirection(int32_t& x, int32_t& y, int32_t direction);

// One movement of a unit, anchored at a start position (cells), heading (radians) and
// tick: stand (0), turn (1), follow a path (2), face an object (3), turn and hold (4).
// Server and clients evaluate the same command, so a moving unit needs no further
// position updates until its command changes.
class CMoveCommand {
public:
    enum EKind : int32_t { kStand = 0, kTurn = 1, kPath = 2, kFaceObject = 3, kTurnAndHold = 4 };
    static constexpr size_t kMaxEntries = 65535;

    void Reset();
    // A stand at a world position facing the vector; true unless it already was a stand
    // with the same heading, x and y (the tick is stored either way).
    bool SetStand(const CVector& position, const CVector& facing, int32_t tick);
    void SetTurn(const CVector& direction, float rate);
    void SetFaceObject(int32_t key, int32_t t1, int32_t t2);
    void SetTurnAndHold(const CVector& direction, int32_t value1, int32_t value2);
    void SetPath(float targetX, float targetY);
    void ForgetObject(int32_t key);
    void ShiftTime(int32_t delta);
    void SetPathSpeed(uint16_t value);
    // In world units.
    CVector GetTargetPoint() const;

    // Rounds the fields to what Write and Read carry, so that the server moves a unit
    // exactly as its clients will.
    void RoundToWire();
    // The network coding through a delta slot of the state-block transport.
    void Write(CDeltaSlot& slot) const;
    // The inverse; a short message leaves the slot's reader failed. Read returns false
    // then, or for a kind other than 0..4.
    [[nodiscard]] bool Read(CDeltaSlot& slot);
    void Save(CStream& stream) const;
    // Fails the stream (command reset) when the entry count cannot fit in the bytes left.
    [[nodiscard]] bool Load(CStream& stream);

    float GetFloat(int32_t index) const { return std::bit_cast<float>(Param(index)); }
    int32_t GetInt(int32_t index) const { return static_cast<int32_t>(Param(index)); }
    void SetFloat(int32_t index, float value) { Param(index) = std::bit_cast<uint32_t>(value); }
    void SetInt(int32_t index, int32_t value) { Param(index) = static_cast<uint32_t>(value); }
    bool operator==(const CMoveCommand&) const = default;

    int32_t kind = kStand;
    float x = 0, y = 0;
    float heading = 0;
    int32_t startTick = 0;
    uint32_t p1 = 0, p2 = 0, p3 = 0; // meaning by kind
    CPathPointList points;

private:
    uint32_t Param(int32_t index) const { return index == 1 ? p1 : index == 2 ? p2 : p3; }
    uint32_t& Param(int32_t index) { return index == 1 ? p1 : index == 2 ? p2 : p3; }
};

// A unit's movement plan: the command given to the unit (at most 32 path entries)
// and the rest of the planned path, with what the path request needs to go on.
class CMovePlan {
public:
    void Reset();
    void SetTurn(int32_t time, const CMapObject& unit, const CVector& direction, float rate);
    void SetFaceObject(int32_t time, const CMapObject& unit, int32_t key, int32_t t1, int32_t t2);
    void SetTurnAndHold(int32_t time, const CMapObject& unit, const CVector& direction, int32_t value1,
                        int32_t value2);
    void SetStandHere(const CMapObject& unit);
    // The command as the owner's client is shown it: a path command carries the
    // pending points too, without repeats, all at speed factor 512.
    void CopyTo(CMoveCommand& command) const;
    void Save(CStream& stream) const;
    // Fails the stream (plan reset) on counts that cannot fit in the bytes left.
    [[nodiscard]] bool Load(CStream& stream);

    CMoveCommand command;
    CPathPointList pending;
    float goalX = 0, goalY = 0; // cells
    CVector requestedTarget;    // world units
    uint8_t finalSegment = 1;
    uint8_t failed = 0;
    uint8_t retryAllowed = 0;
    uint8_t retryOnce = 1;
    std::vector<std::pair<int32_t, int32_t>> excludedSectors;
    int32_t smootherResult = 0;

private:
    // Reset with the goal at the unit, then a stand facing its heading from the time.
    void StandAt(int32_t time, const CMapObject& unit);
};

// The heading a unit faces: the negated y axis of its orientation.
CVector UnitHeading(const CQuaternion& q);
