// A guest of a network game in a process of its own, driven in lockstep by the test
// that starts it: each line read on standard input is one command, answered with one
// status line on standard output. Link time is simulated, so nothing here waits on a
// clock; the reads of standard input are the only waits.
//   lobby_guest <server port> <name>
// Commands: "step" (one link poll), "chat <text>", "quit".
// Status: "<players on the list> <own player number> <last log line>".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "platform/Socket.h"

namespace {

void PrintStatus(const CGameClientLink& link) {
    const CPlayerInfoPacket* own = link.GetOwnPlayerInfo();
    const std::string last = link.GetLogLines().empty() ? "" : link.GetLogLines().back()->line;
    std::cout << link.GetPlayers().size() << ' ' << (own ? own->playerNumber : -1) << ' ' << last
              << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <server port> <name>\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    auto socket = std::make_unique<CNetSocket>();
    if (port <= 0 || port > 65535 || !socket->OpenAt(CNetAddress::FromOctets(127, 0, 0, 1, 0))) return 3;
    SetGameClientLink(new CGameClientLink(std::move(socket)));
    CGameClientLink* link = GetGameClientLink();
    link->GetJoinPacket()->name = argv[2];
    link->GetJoinPacket()->state = CJoinPacket::kJoinConnected;
    link->Connect(CNetAddress::FromOctets(127, 0, 0, 1, static_cast<uint16_t>(port)),
                  std::vector<uint8_t>(CGameServerLink::kPasswordSize, 0));
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "quit") break;
        if (command.starts_with("chat ")) link->SendChat(command.substr(5));
        link->Poll(0.02f);
        PrintStatus(*link);
    }
    // Dropping the link says goodbye to the host.
    SetGameClientLink(nullptr);
    return 0;
}
