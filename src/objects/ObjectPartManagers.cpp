/*
 * Turns a creation key into a newly allocated part, with one factory for the client world and one
 * for the server world. The two share the keys of the object levels, so key 70 yields
 * CObject3DClientSpecific from the first and CObject3DServer from the second.
 */
#include "objects/ObjectPartManagers.h"
#include "units/UnitServer.h"

#include "figures/Figure.h"
#include "net/PlayerClient.h"
#include "net/PlayerServer.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectParts.h"
#include "objects/UnitClient.h"

CBaseObject* CClientSpecificManager::CreateInstant(int32_t creationKey) {
    switch (creationKey) {
    case CFigureClientSpecific::kCreationKey:
        return new CFigureClientSpecific;
    case CObject3DSpecific::kCreationKey:
        return new CObject3DClientSpecific;
    case CMapObjectSpecific::kCreationKey:
        return new CMapObjectClientSpecific;
    case CUnitSpecific::kCreationKey:
        return new CUnitClientSpecific;
    case CPlayerClient::kCreationKey:
        return new CPlayerClient;
    // Inherited from CTorchObjectSpecific, so this is the same key 75 that the server's switch
    // handles.
    case CTorchObjectClientSpecific::kCreationKey:
        return new CTorchObjectClientSpecific;
    // An unknown key gives null, so callers must check the result.
    default:
        return nullptr;
    }
}

CBaseObject* CServerSpecificManager::CreateInstant(int32_t creationKey) {
    switch (creationKey) {
    case CObject3DSpecific::kCreationKey:
        return new CObject3DServer;
    case CMapObjectSpecific::kCreationKey:
        return new CMapObjectServer;
    case CUnitSpecific::kCreationKey:
        return new CUnitServer;
    case CPlayerServer::kCreationKey:
        return new CPlayerServer;
    // The base class itself serves as the server half: it keeps the settings, and its Show and
    // Hide do nothing.
    case CTorchObjectSpecific::kCreationKey:
        return new CTorchObjectSpecific;
    default:
        return nullptr;
    }
}
