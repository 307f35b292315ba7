// A guest of a network game with a game flow of its own, in a process of its own and
// driven in lockstep by the test that starts it: each line read on standard input is
// one command, answered with one status line on standard output. Its work folder is
// its own, so quest-set files the host shares land in its own maps folder. Link time
// is simulated; the reads of standard input are the only waits.
//   quest_guest <server port> <name> <work folder>
// Commands: "step" (one link poll), "quit".
// Status: "<current quest or -> <variables as name=value,...> <bytes of maps\<quest>.mq
// or -1> <quests of the database> <1 when the quest's zone is listed, else 0>".
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "GuestLink.h"
#include "game/GameFlow.h"
#include "game/QuestDatabase.h"
#include "net/GameClientLink.h"
#include "platform/Files.h"
#include "support/MobWriter.h"
#include "world/BaseWorld.h"
#include "world/EntryPoint.h"
#include "world/MapList.h"
#include "world/WorldClient.h"

namespace {

void PrintStatus(const CGameClientLink& link) {
    const CQuestPacket* quest = link.GetCurrentQuest();
    const std::string name = quest && !quest->IsDead() ? quest->quest : "";
    std::vector<std::string> variables;
    for (const auto& record : link.GetVariables()) {
        std::ostringstream text;
        text << record->name << '=' << record->value;
        variables.push_back(text.str());
    }
    std::sort(variables.begin(), variables.end());
    std::string joined;
    for (const std::string& variable : variables) joined += (joined.empty() ? "" : ",") + variable;
    const auto size =
        name.empty() ? std::nullopt : platform::GetFileSize(GetGameFlow().GetMapsFolder() + name + ".mq");
    std::cout << (name.empty() ? "-" : name) << ' ' << (joined.empty() ? "-" : joined) << ' '
              << (size ? static_cast<int64_t>(*size) : -1) << ' ' << GetQuestDatabase().GetQuests().size()
              << ' ' << (!name.empty() && GetMapList().FindByName(name) ? 1 : 0) << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <server port> <name> <work folder>\n", argv[0]);
        return 2;
    }
    // The client world, made on the folder's few resources, holds the text store the
    // quest sets open into.
    PrepareServerFolder(argv[3]);
    GetWorldClient().Create();
    CGameClientLink* link = StartGuestLink(argv[1], argv[2]);
    if (!link) return 3;
    RunGuestCommands(
        *link, [](const std::string&) {}, PrintStatus);
    SetGameClientLink(nullptr);
    GetWorldClient().Destroy();
    return 0;
}
