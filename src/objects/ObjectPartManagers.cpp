#include "objects/ObjectPartManagers.h"

#include "figures/Figure.h"
#include "net/PlayerClient.h"
#include "net/PlayerServer.h"

CBaseObject* CClientSpecificManager::CreateInstant(int32_t creationKey) {
    if (creationKey == CPlayerClient::kCreationKey) return new CPlayerClient;
    if (creationKey == CFigureClientSpecific::kCreationKey) return new CFigureClientSpecific;
    return nullptr;
}

CBaseObject* CServerSpecificManager::CreateInstant(int32_t creationKey) {
    if (creationKey == CPlayerServer::kCreationKey) return new CPlayerServer;
    return nullptr;
}
