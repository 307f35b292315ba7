// The lobby with the guest in a second process (lobby_guest) over loopback UDP on an
// ephemeral port. This process is the host: its server link and its own client link.
// The two run in lockstep through the guest's standard input and output, with link
// time simulated, so the test never waits on a clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "support/LinkTestObjects.h"

extern char** environ;

namespace {

constexpr float kLobbyStep = 0.02f;

// The guest process and the pipes to its standard input and output.
class CGuestProcess {
public:
    struct SStatus {
        size_t players = 0;
        int playerNumber = -1;
        std::string lastLine;
    };

    CGuestProcess(uint16_t serverPort, const std::string& name) {
        int toGuest[2], fromGuest[2];
        if (pipe2(toGuest, O_CLOEXEC) != 0) return;
        if (pipe2(fromGuest, O_CLOEXEC) != 0) {
            close(toGuest[0]);
            close(toGuest[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toGuest[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromGuest[1], STDOUT_FILENO);
        std::string program = ZEMBRITH_LOBBY_GUEST;
        std::string port = std::to_string(serverPort);
        std::string nameArgument = name;
        char* argv[] = {program.data(), port.data(), nameArgument.data(), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toGuest[0]);
        close(fromGuest[1]);
        m_input = toGuest[1];
        m_output = fromGuest[0];
    }
    ~CGuestProcess() { Quit(); }

    bool IsRunning() const { return m_pid > 0; }
    // Sends one command and reads the status it answers; false when the guest is gone.
    bool Command(const std::string& command, SStatus& status) {
        if (!Write(command + "\n")) return false;
        std::string line;
        char c = 0;
        while (read(m_output, &c, 1) == 1 && c != '\n') line += c;
        if (c != '\n') return false;
        const size_t first = line.find(' ');
        const size_t second = line.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos) return false;
        status.players = std::stoul(line.substr(0, first));
        status.playerNumber = std::stoi(line.substr(first + 1, second - first - 1));
        status.lastLine = line.substr(second + 1);
        return true;
    }
    // Ends the guest (its link says goodbye) and returns its exit code, -1 if unknown.
    int Quit() {
        if (m_pid <= 0) return -1;
        Write("quit\n");
        close(m_input);
        close(m_output);
        int status = 0;
        const pid_t pid = m_pid;
        m_pid = -1;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

private:
    bool Write(const std::string& text) {
        return write(m_input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};

class LobbyProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto socket = LoopbackSocket();
        const CNetAddress address = socket->GetLocalAddress();
        ASSERT_NE(address.Port(), 0) << "a loopback socket opens";
        server.Assign(new CGameServerLink(1, std::move(socket)));
        auto* own = new CGameClientLink(LoopbackSocket());
        SetGameClientLink(own);
        own->GetJoinPacket()->name = "Andy";
        own->GetJoinPacket()->hostRequest = 1;
        own->Connect(address, std::vector<uint8_t>(CGameServerLink::kPasswordSize, 0));
        guest = std::make_unique<CGuestProcess>(address.Port(), "Bob");
        ASSERT_TRUE(guest->IsRunning());
    }
    void TearDown() override {
        guest.reset();
        SetGameClientLink(nullptr);
        server.Release();
    }

    // One poll of the host's links, then one of the guest's.
    bool Step(const std::string& command = "step") {
        server->Poll(kLobbyStep);
        if (CGameClientLink* own = GetGameClientLink()) own->Poll(kLobbyStep);
        return guest->Command(command, status);
    }
    template <class Condition> bool RunUntil(Condition condition, int steps = 500) {
        for (int i = 0; i < steps && !condition(); ++i)
            if (!Step()) return false;
        return condition();
    }
    const CPlayerInfoPacket* ServerPlayer(const std::string& name) const {
        for (const auto& info : server->GetPlayers())
            if (info->name == name) return info.Get();
        return nullptr;
    }
    static bool HasLine(const CGameClientLink* link, const std::string& text) {
        return std::ranges::any_of(link->GetLogLines(), [&](const auto& line) { return line->line == text; });
    }

    CDiagnosticLines diagnostics;
    CCountedPtr<CGameServerLink> server;
    std::unique_ptr<CGuestProcess> guest;
    CGuestProcess::SStatus status;
};

} // namespace

TEST_F(LobbyProcessTest, GuestJoinsChatsAndTakesOverWhenTheHostsClientLeaves) {
    ASSERT_TRUE(
        RunUntil([&] { return status.players == 2 && GetGameClientLink()->GetPlayers().size() == 2; }));
    ASSERT_NE(ServerPlayer("Andy"), nullptr);
    ASSERT_NE(ServerPlayer("Bob"), nullptr);
    EXPECT_EQ(ServerPlayer("Andy")->hostFlag, 1);
    EXPECT_EQ(ServerPlayer("Bob")->hostFlag, 0);
    EXPECT_EQ(status.playerNumber, ServerPlayer("Bob")->playerNumber);

    ASSERT_TRUE(Step("chat hello"));
    ASSERT_TRUE(RunUntil([&] { return HasLine(GetGameClientLink(), "^2Bob^7: hello"); }));
    EXPECT_TRUE(RunUntil([&] { return status.lastLine == "^2Bob^7: hello"; }));

    // The host's own client leaves: the guest, the earliest remaining player, is host.
    SetGameClientLink(nullptr);
    ASSERT_TRUE(RunUntil([&] { return ServerPlayer("Andy") == nullptr; }));
    ASSERT_NE(ServerPlayer("Bob"), nullptr);
    EXPECT_EQ(ServerPlayer("Bob")->hostFlag, 1);
    EXPECT_TRUE(RunUntil([&] { return status.players == 1; }));

    EXPECT_EQ(guest->Quit(), 0);
    for (int i = 0; i < 500 && ServerPlayer("Bob"); ++i) server->Poll(kLobbyStep);
    EXPECT_EQ(ServerPlayer("Bob"), nullptr) << "the guest's goodbye reached the host";
}
