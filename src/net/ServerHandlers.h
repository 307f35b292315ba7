#pragma once

#include <array>

#include "net/PlayerServer.h"

// Enters the handler of every client sub-packet the server takes.
void FillServerHandlers(std::array<CServerPacketHandler, CPlayerServer::kHandlerCount>& table);
