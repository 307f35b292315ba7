#include "ai/MoveCommand.h"

#include <algorithm>

#include "net/DeltaCoder.h"

void CMoveCommand::Write(CDeltaSlot& slot) const {
    slot.WritePosition(target);
    const uint16_t count = static_cast<uint16_t>(std::min<size_t>(waypoints.size(), kMaxWaypoints));
    slot.WriteRawBytes(&count, sizeof count);
    for (size_t i = 0; i < count; ++i) slot.WritePoint2D(waypoints[i].x, waypoints[i].y);
}

bool CMoveCommand::Read(CDeltaSlot& slot) {
    target = slot.ReadPosition();
    uint16_t count = 0;
    slot.ReadRawBytes(&count, sizeof count);
    waypoints.clear();
    if (count > kMaxWaypoints) return false;
    for (uint16_t i = 0; i < count; ++i) {
        CVector point;
        slot.ReadPoint2D(point.x, point.y);
        waypoints.push_back(point);
    }
    return true;
}
