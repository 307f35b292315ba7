#pragma once

#include <cstdint>
#include <vector>

#include "core/Math.h"

// One look of a route point: where the unit turns to, how fast, and how long it stays.
struct CRouteLook {
    static constexpr uint8_t kHold = 1;

    // x and y are the look target; z is kept and not used.
    CVector target;
    float turnTime = 0;
    int16_t duration = 0;
    uint8_t flags = 0;
};

struct CRoutePoint {
    CVector position;
    std::vector<CRouteLook> looks;
};

// What a map gives a unit's AI for one global alarm level: its kind of behaviour,
// its route or guard point and how it reacts.
struct CUnitBehaviour {
    enum EKind : int32_t { kNone = 0, kGuard = 1, kPatrol = 2, kSentry = 3, kPlayer = 4, kAlarmGuard = 5 };
    // Bit 3 of the flags word: the unit stays active.
    static constexpr uint32_t kStayActive = 0x8;
    static constexpr int32_t kLevels = 5;

    int32_t kind = kSentry;
    std::vector<CRoutePoint> route;
    CVector point;
    // 0 walks the route back and forth.
    uint8_t loop = 1;
    uint32_t flags = 0;
    float guardRadius = 10.0f;
    // Kept with the record; the AI does not read it.
    float keptValue = -1.0f;
    uint8_t alarmLevel = 0;
    uint8_t defined = 0;
    float helpRadius = 10.0f;
    uint8_t alarmMode = 0;
    uint8_t reactionSet = 0;
    int32_t alarmDelay = 75;
};
