#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A helper program run as a child process and driven in lockstep: each command is
// one line on its standard input, answered by one line on its standard output.
class CLockstepProcess {
public:
    CLockstepProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~CLockstepProcess();
    CLockstepProcess(const CLockstepProcess&) = delete;
    CLockstepProcess& operator=(const CLockstepProcess&) = delete;

    bool IsRunning() const { return m_pid > 0; }
    // Sends the command and reads the answer line; false when the process is gone.
    bool Command(const std::string& command, std::string& answer);
    // Sends "quit", closes the pipes and returns the exit code, -1 when unknown.
    int Quit();

private:
    bool Write(const std::string& text);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};
