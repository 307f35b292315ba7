#pragma once

#include "items/Item.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/Unit.h"

// Small look-ups shared by the unit server part's source files.
namespace unit_server {

// The protocol half of the unit's owning player, or null.
inline CPlayerServer* HalfOf(const CUnit* unit) {
    CPlayer* player = unit ? unit->GetOwnerPlayer() : nullptr;
    return player ? dynamic_cast<CPlayerServer*>(player->GetHalf()) : nullptr;
}

inline CUnitServer* ServerOf(const CUnit* unit) {
    return unit ? unit->GetServer() : nullptr;
}

inline CUnitServer* ServerOf(const CBaseObject* object) {
    return ServerOf(AsUnit(object));
}

// The weapon the unit holds, or null.
inline CItemWeapon* WeaponInHand(const CUnit* unit) {
    if (!unit || unit->GetCurrentWeaponSlot() < 0) return nullptr;
    return dynamic_cast<CItemWeapon*>(unit->GetWeapon(static_cast<uint32_t>(unit->GetCurrentWeaponSlot())));
}

} // namespace unit_server
