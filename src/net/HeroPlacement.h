#pragma once

#include <cstdint>

#include "core/Math.h"

// Where a hero stood when its party left the world, and how: the hero's key, place,
// turn, stance and weapon slot.
struct CHeroPlacement {
    int32_t key = -1;
    CVector position;
    CQuaternion rotation;
    int32_t stance = 0;
    int32_t weaponSlot = 0;
};
