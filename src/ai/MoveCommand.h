#pragma once

#include <cstdint>
#include <vector>

#include "core/Math.h"

class CDeltaSlot;

// A unit's planned movement as the client is told it: where it goes and the
// waypoints of its path there.
class CMoveCommand {
public:
    static constexpr uint16_t kMaxWaypoints = 4096;

    void Write(CDeltaSlot& slot) const;
    // False (and no waypoints) on a count above the limit or a short stream.
    bool Read(CDeltaSlot& slot);

    CVector target;
    std::vector<CVector> waypoints;
};
