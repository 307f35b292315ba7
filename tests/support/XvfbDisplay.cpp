/*
 * Starts a private X server for tests that need a window and points this process's environment at
 * it. The constructor calls Start up to kXvfbStartAttempts times; each call spawns Xvfb with the
 * write end of a pipe and learns the display number from what comes back. The environment is
 * changed after a successful start alone, and each old value goes into m_saved first. The
 * destructor replays m_saved backwards and then ends and reaps the child.
 */
#include "support/XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlfcn.h>
#include <glob.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {
// Xvfb reports its display number on a pipe once it accepts clients.
constexpr int kStartMilliseconds = 20000;
} // namespace

namespace {
// Mesa unloads its software driver when the display closes; kept loaded, the leak
// report can still name it (the suppressions file excuses that library only).
void KeepSoftwareDriverLoaded() {
    glob_t found{};
    // The handles are dropped on purpose: RTLD_NODELETE keeps the library mapped even after a
    // later dlclose.
    if (glob("/usr/lib/*/dri/swrast_dri.so", 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i) dlopen(found.gl_pathv[i], RTLD_NOW | RTLD_NODELETE);
    globfree(&found);
}
} // namespace

std::string XvfbDisplayArgument(int attempt) {
    if (attempt == 0) return {};
    // Numbers far above those Xvfb picks, eight for each process: each retry of the
    // process takes the next one.
    static std::atomic<int> retries{0};
    // Process 12345 gives 1000 + 2345 * 8 = 19760, so its retries ask for ":19760", ":19761" and
    // so on; the ninth comes back to ":19760". The counter is shared by the whole process, so a
    // second CXvfbDisplay goes on where the first stopped.
    return ":" + std::to_string(1000 + (getpid() % 5000) * 8 + retries++ % 8);
}

CXvfbDisplay::CXvfbDisplay() {
    KeepSoftwareDriverLoaded();
    for (int attempt = 0; attempt < kXvfbStartAttempts && !Start(attempt); ++attempt) {
        // A failed spawn means there is no program to run, so further attempts are pointless;
        // m_error keeps the reason.
        if (m_missing) return;
        std::fprintf(stderr, "%s (attempt %d of %d)\n", m_error.c_str(), attempt + 1, kXvfbStartAttempts);
    }
    if (!Ok()) return;
    m_error.clear();
    SaveAndSet("DISPLAY", m_display.c_str());
    SaveAndSet("LIBGL_ALWAYS_SOFTWARE", "1");
    SaveAndSet("ZEMBRITH_HEADLESS", nullptr);
    SaveAndSet("WAYLAND_DISPLAY", nullptr);
}

bool CXvfbDisplay::Start(int attempt) {
    int fds[2];
    if (pipe(fds) != 0) {
        m_error = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(fds[1]);
    const std::string display = XvfbDisplayArgument(attempt);
    std::vector<const char*> argv{"Xvfb"};
    if (!display.empty()) argv.push_back(display.c_str());
    for (const char* argument : {"-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                 "-nolisten", "unix", "-noreset"})
        argv.push_back(argument);
    argv.push_back(nullptr);
    const int spawned =
        posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end. Otherwise read would not see end of file
    // when Xvfb dies early, and the loop below would sit out its whole timeout.
    close(fds[1]);
    if (spawned != 0) {
        m_pid = -1;
        close(fds[0]);
        m_missing = true;
        m_error = std::string("Xvfb cannot start (install the xvfb package): ") + std::strerror(spawned);
        return false;
    }
    std::string number;
    pollfd waiting{fds[0], POLLIN, 0};
    // The number may arrive in pieces, so reading goes on until the newline. The timeout applies
    // to each poll, not to the sum of them.
    while (number.empty() || number.back() != '\n') {
        if (poll(&waiting, 1, kStartMilliseconds) <= 0) break;
        char buffer[16];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        m_error = "Xvfb " + display + " did not report a display";
        Kill();
        return false;
    }
    number.pop_back();
    m_display = ":" + number;
    return true;
}

CXvfbDisplay::~CXvfbDisplay() {
    // Backwards, so that a name saved twice would end with its oldest value.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->value)
            setenv(it->name.c_str(), it->value->c_str(), 1);
        else
            unsetenv(it->name.c_str());
    }
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

void CXvfbDisplay::Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

void CXvfbDisplay::SaveAndSet(const char* name, const char* value) {
    const char* old = std::getenv(name);
    m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}
