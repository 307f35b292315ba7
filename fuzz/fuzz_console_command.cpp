// Arbitrary text as console lines on a small server world (players 0 and 1 with a hero
// each, money and variables), with the work folder in a temporary folder of its own.
// The input is cut at its first zero byte: before it the console lines, one per line
// feed; after it the text of the file "a.cfg" of the work folder, which the lines may
// run with "exec". The first byte chooses whether the console starts unlocked (odd) or
// locked. The lines must end, every file the console writes must stay inside the work
// folder, and the connection rates must stay within 500..100000.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "QuietOutput.h"
#include "ScratchFile.h"
#include "app/PathSet.h"
#include "core/Fatal.h"
#include "game/GameFlow.h"
#include "net/Player.h"
#include "platform/Socket.h"
#include "support/MobWriter.h"
#include "ui/ConsoleChannels.h"
#include "ui/ConsoleCommands.h"
#include "ui/ConsoleStream.h"
#include "ui/Interface3D.h"
#include "world/BaseWorld.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void AbortOnFatal(const char* /*text*/) {
    std::abort();
}

// <scratch folder>/console/work/: the console may write only below "work".
const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = ScratchFile("console");
    return folder;
}

void Prepare() {
    QuietEngineOutput();
    static const bool ready = [] {
        SetFatalErrorHook(AbortOnFatal);
        const std::filesystem::path work = Folder() / "work";
        PrepareServerFolder(work);
        GetPathSet().workPath = work.string() + "/";
        CWorldServer& world = GetWorldServer();
        if (!world.Create()) std::abort();
        for (int32_t id = 0; id < 2; ++id) {
            CPlayer* player = world.GetPlayerManager()->CreatePlayer();
            player->SetId(id);
            player->GetParty().AddHero("", "", "")->key = 10 + id;
        }
        return true;
    }();
    (void)ready;
}

// Puts the players and the console back as every input finds them.
void Reset(bool unlocked) {
    LockConsole();
    SetConsoleChannelMask(0);
    NetInternetRate = 2500;
    NetLocalRate = 12500;
    for (int32_t id = 0; id < 2; ++id) {
        CPlayer* player = GetWorldServer().FindPlayer(id);
        Check(player != nullptr);
        player->SetMoney(250);
        player->GetVariables().RemoveAll();
        player->GetVariables().Set("seen", 2);
    }
    GetConsoleStream().Clear();
    if (unlocked) ExecuteConsoleCommand("lanternkey");
    Check(IsConsoleUnlocked() == unlocked);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prepare();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Reset(!input.empty() && (static_cast<uint8_t>(input[0]) & 1) != 0);

    const size_t zero = input.find('\0');
    const std::string_view lines = input.substr(0, zero);
    const std::filesystem::path work = Folder() / "work";
    {
        std::ofstream file(work / "a.cfg", std::ios::binary | std::ios::trunc);
        if (zero != std::string_view::npos) file << input.substr(zero + 1);
    }

    size_t start = 0;
    while (start <= lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string_view::npos) end = lines.size();
        ExecuteConsoleCommand(lines.substr(start, end - start));
        Check(NetInternetRate == 2500 || (NetInternetRate >= 500 && NetInternetRate <= 100000));
        Check(NetLocalRate == 12500 || (NetLocalRate >= 500 && NetLocalRate <= 100000));
        start = end + 1;
    }
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
        Check(entry.path().filename() == "work");
    // The game flow's requests ("join", "server") are never run here.
    GetConsoleStream().Clear();
    return 0;
}
