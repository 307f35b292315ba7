#pragma once

#include <array>

#include "net/PlayerClient.h"

// Enters the handler of every server sub-packet the client takes into the table.
void FillClientHandlers(std::array<CClientPacketHandler, CPlayerClient::kHandlerCount>& table);
