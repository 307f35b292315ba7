// A guest of a network game in a process of its own, driven in lockstep by the test
// that starts it: each line read on standard input is one command, answered with one
// status line on standard output. Link time is simulated, so nothing here waits on a
// clock; the reads of standard input are the only waits.
//   lobby_guest <server port> <name>
// Commands: "step" (one link poll), "chat <text>", "quit".
// Status: "<players on the list> <own player number> <last log line>".
#include <cstdio>
#include <iostream>
#include <string>

#include "GuestLink.h"
#include "net/GameClientLink.h"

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
    CGameClientLink* link = StartGuestLink(argv[1], argv[2]);
    if (!link) return 3;
    RunGuestCommands(
        *link,
        [link](const std::string& command) {
            if (command.starts_with("chat ")) link->SendChat(command.substr(5));
        },
        PrintStatus);
    // Dropping the link says goodbye to the host.
    SetGameClientLink(nullptr);
    return 0;
}
