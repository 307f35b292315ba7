/*
 * Starts a program with two pipes as its standard input and output and talks to it one line at a
 * time, blocking until an answer line ends. A process id of -1 marks a failed start or a child
 * already waited for. Quit resets each field as it goes, so the destructor's call after an
 * explicit Quit does nothing more.
 */
#include "support/LockstepProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

CLockstepProcess::CLockstepProcess(const std::string& program, const std::vector<std::string>& arguments) {
    // A child that died must not take the test with it on the next write.
    signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    // The dup2 copies lose O_CLOEXEC, while the original descriptors close at the exec. Otherwise
    // the child would hold the write end of its own input and not see that input end.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With this side's copy of the child's output end still open, the read in Command would not
    // notice the child's exit.
    close(toChild[0]);
    close(fromChild[1]);
    m_input = toChild[1];
    m_output = fromChild[0];
}

CLockstepProcess::~CLockstepProcess() {
    Quit();
}

bool CLockstepProcess::Command(const std::string& command, std::string& answer) {
    if (m_pid <= 0 || !Write(command + "\n")) return false;
    answer.clear();
    char c = 0;
    while (read(m_output, &c, 1) == 1 && c != '\n') answer += c;
    // If the stream ends first, the partial text stays in answer.
    return c == '\n';
}

int CLockstepProcess::Quit() {
    if (m_input >= 0) {
        Write("quit\n");
        close(m_input);
        m_input = -1;
    }
    if (m_output >= 0) {
        close(m_output);
        m_output = -1;
    }
    if (m_pid <= 0) return -1;
    int status = 0;
    const pid_t pid = m_pid;
    m_pid = -1;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool CLockstepProcess::Write(const std::string& text) {
    return write(m_input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}
