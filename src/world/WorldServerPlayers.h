#pragma once

#include <algorithm>
#include <vector>

#include "core/RefCounting.h"
#include "net/Player.h"
#include "net/PlayerServer.h"

// The server world's walks over its players, shared by its source files.
inline CPlayerServer* ServerHalf(CPlayer& player) {
    return dynamic_cast<CPlayerServer*>(player.GetHalf());
}

// The players in ascending key order, each held while the caller works on it.
inline std::vector<CObjectRef> PlayersByKey(CPlayerManager* manager) {
    std::vector<CObjectRef> players;
    if (!manager) return players;
    CInstantIterator it;
    for (CBaseObject* object = it.First(manager); object; object = it.Next()) players.emplace_back(object);
    std::ranges::sort(players, {}, [](const CObjectRef& ref) { return ref.Get()->GetKey(); });
    return players;
}
