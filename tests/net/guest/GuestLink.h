#pragma once

// What the guest programs share: joining the host on loopback as the process's game
// client link, and the lockstep loop in which each line read on standard input is one
// command, answered with one status line on standard output.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "platform/Socket.h"

// The process's game client link, connecting as `name` to the host on 127.0.0.1 at
// the port given as text; null when the port is no port or no socket opens.
inline CGameClientLink* StartGuestLink(const char* portText, const char* name) {
    const int port = std::atoi(portText);
    auto socket = std::make_unique<CNetSocket>();
    if (port <= 0 || port > 65535 || !socket->OpenAt(CNetAddress::FromOctets(127, 0, 0, 1, 0)))
        return nullptr;
    SetGameClientLink(new CGameClientLink(std::move(socket)));
    CGameClientLink* link = GetGameClientLink();
    link->GetJoinPacket()->name = name;
    link->GetJoinPacket()->state = CJoinPacket::kJoinConnected;
    link->Connect(CNetAddress::FromOctets(127, 0, 0, 1, static_cast<uint16_t>(port)),
                  std::vector<uint8_t>(CGameServerLink::kPasswordSize, 0));
    return link;
}

// Runs commands until "quit" or the end of input: each command other than "quit" goes
// to `command` (which may ignore it), then the link polls once and `status` prints.
inline void RunGuestCommands(CGameClientLink& link, const std::function<void(const std::string&)>& command,
                             const std::function<void(const CGameClientLink&)>& status) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        command(line);
        link.Poll(0.02f);
        status(link);
    }
}
