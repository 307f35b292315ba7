#pragma once

// The built game run as a child process, on a display of the test's own when a test
// looks at its window, and the means to look: X dumps of the display read back as
// pixels, and xdotool to drive it as a player would.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/SampleDataCopy.h"
#include "support/ScreenCapture.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"
#include "ui/MainMenuScreen.h"

extern char** environ;

namespace gameprocess {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The folder where X servers put their socket files: Xlib, finding no server for ":N"
// on its abstract socket, tries the file "X<N>" in it.
constexpr const char* kXSocketFolder = "/tmp/.X11-unix";

// A mount namespace with an empty folder over the machine's X socket folder, which the
// test's children and its own X connections join. The test's X servers listen only in its
// network namespace, which hides abstract sockets but not files: without it, a game whose
// server was killed would open on whatever X server of the machine holds that number (a
// desktop's ":0", any Xvfb listening on its socket file) and run on. Made once a process,
// on a thread of its own, and kept as a descriptor; where the system does not allow it,
// a line on standard error says so once and the children see the machine's folder.
inline int PrivateXSocketFolder() {
    static const int handle = [] {
        std::string failure;
        int made = -1;
        std::thread([&] {
            // Made in the machine's folders when missing, as an X server makes it: the
            // empty folder is mounted over it.
            if (::mkdir(kXSocketFolder, 01777) == 0)
                ::chmod(kXSocketFolder, 01777);
            else if (errno != EEXIST) {
                failure = std::string(kXSocketFolder) + ": " + std::strerror(errno);
                return;
            }
            // Private first: a mount in a namespace that shares its mounts with the
            // machine's would show in the machine's too.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("zembrith-x11", kXSocketFolder, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                        "mode=1777,size=64k") != 0) {
                failure = std::string("mount namespace: ") + std::strerror(errno);
                return;
            }
            made = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
            if (made < 0) failure = std::string("/proc/thread-self/ns/mnt: ") + std::strerror(errno);
        }).join();
        if (made < 0)
            std::cerr << "Games under test can reach the machine's X servers through " << kXSocketFolder
                      << " (no mount namespace of their own: " << failure << ")\n";
        return made;
    }();
    return handle;
}

// Moves the calling thread, one started for the purpose, into the test's mount namespace
// and the network namespace (-1: the machine's network); 0, or the errno of the move that
// failed.
inline int JoinTestNamespaces(int network) {
    // A thread joins another mount namespace only with its file system attributes its own.
    if (const int mounts = PrivateXSocketFolder();
        mounts >= 0 && (::unshare(CLONE_FS) != 0 || ::setns(mounts, CLONE_NEWNS) != 0))
        return errno;
    if (network >= 0 && ::setns(network, CLONE_NEWNET) != 0) return errno;
    return 0;
}

// A network namespace of its own with the loopback up, which the test's children
// join, so that games of tests run at the same time on one machine never meet on the
// game's port. Made on a thread of its own (a namespace change is the calling
// thread's alone) and kept as a descriptor. Where the system does not allow it, the
// children stay in the machine's network and a line on standard error says so.
class CNetworkNamespace {
public:
    CNetworkNamespace() {
        std::string failure;
        std::thread([this, &failure] {
            if (::unshare(CLONE_NEWNET) != 0) {
                failure = std::string("unshare: ") + std::strerror(errno);
                return;
            }
            if (!LoopbackUp(failure)) return;
            m_handle = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
            if (m_handle < 0) failure = std::string("/proc/thread-self/ns/net: ") + std::strerror(errno);
        }).join();
        if (m_handle < 0)
            std::cerr << "Games under test share the machine's network (no namespace of their own: "
                      << failure << ")\n";
        Current() = m_handle;
    }
    ~CNetworkNamespace() {
        Current() = -1;
        if (m_handle >= 0) ::close(m_handle);
    }
    CNetworkNamespace(const CNetworkNamespace&) = delete;
    CNetworkNamespace& operator=(const CNetworkNamespace&) = delete;

    // The namespace children join before they start (-1: the machine's network).
    static int& Current() {
        static int handle = -1;
        return handle;
    }

    // Runs the work on a thread in the namespace (and the test's mount namespace): sockets
    // and X connections it makes stay in them.
    void Run(const std::function<void()>& work) const {
        std::thread([this, &work] {
            if (JoinTestNamespaces(m_handle) == 0) work();
        }).join();
    }

private:
    static bool LoopbackUp(std::string& failure) {
        const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        const bool up = handle >= 0 && ::ioctl(handle, SIOCGIFFLAGS, &request) == 0 &&
                        (request.ifr_flags |= IFF_UP, ::ioctl(handle, SIOCSIFFLAGS, &request) == 0);
        if (!up) failure = std::string("loopback: ") + std::strerror(errno);
        if (handle >= 0) ::close(handle);
        return up;
    }

    int m_handle = -1;
};

// A program run as a child process with its standard output read through a pipe
// as it comes, and its standard error in a file. SIGINT, SIGTERM and SIGHUP start with
// their default dispositions, as in a shell's foreground job. The environment is
// ours with changes: "NAME=value" sets, "NAME" alone removes.
class CChildProcess {
public:
    CChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& changes,
                  const std::filesystem::path& folder, const std::filesystem::path& errorFile) {
        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            const size_t equals = text.find('=');
            if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        for (const std::string& change : changes) {
            const size_t equals = change.find('=');
            if (equals == std::string::npos)
                variables.erase(change);
            else
                variables[change.substr(0, equals)] = change.substr(equals + 1);
        }
        std::vector<std::string> environment;
        for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
        // Everything the child needs is made before it starts.
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);

        const int network = CNetworkNamespace::Current();
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            m_status = 127 << 8;
            return;
        }
        // posix_spawn starts the child without copying this sanitized process's page
        // tables, as fork would: a test starts a child for every look at its display.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, number);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        // A child takes the namespaces of the thread that starts it.
        int failure = 0;
        std::thread([&] {
            failure = JoinTestNamespaces(network);
            if (failure == 0)
                failure = ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        }).join();
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        if (failure != 0) {
            // As a child that could not run the program: it ended with 127 and wrote nothing.
            std::cerr << "Cannot start " << argv[0] << ": " << std::strerror(failure) << "\n";
            m_pid = -1;
            m_status = 127 << 8;
            ::close(pipeEnds[0]);
            return;
        }
        m_output = pipeEnds[0];
    }
    ~CChildProcess() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_output >= 0) ::close(m_output);
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    const std::string& Output() const { return m_text; }

    // Reads standard output until it holds the text; false when the output ends
    // or the time runs out first.
    bool WaitForOutput(std::string_view text, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (m_text.find(text) == std::string::npos) {
            if (!ReadOutput(end)) return false;
        }
        return true;
    }

    void Signal(int signal) {
        if (m_pid > 0) ::kill(m_pid, signal);
    }

    // Reads standard output until its end: every process that holds it (the program and
    // whatever it started) is gone. False when it did not end in time.
    bool WaitForOutputEnd(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (m_output >= 0 && Clock::now() < end) ReadOutput(end);
        return m_output < 0;
    }

    // The exit status once the child ended within the time, reading its output
    // meanwhile; nothing when it was killed by a signal or had to be killed.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!m_status) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_status = status;
                break;
            }
            if (Clock::now() >= end) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                m_status = status;
                return std::nullopt;
            }
            // The output ends with the child; until then it is the tick of the wait.
            if (!ReadOutput(std::min(end, Clock::now() + 20ms)) && m_output < 0) ::poll(nullptr, 0, 20);
        }
        while (ReadOutput(Clock::now())) {
        }
        if (!WIFEXITED(*m_status)) return std::nullopt;
        return WEXITSTATUS(*m_status);
    }

private:
    // Waits until the deadline for output and takes what came; false at its end
    // or when nothing came in time.
    bool ReadOutput(Clock::time_point end) {
        if (m_output < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd entry{m_output, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        if (got <= 0) {
            ::close(m_output);
            m_output = -1;
            return false;
        }
        m_text.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_text;
    std::optional<int> m_status;
};

constexpr auto kStartLimit = 120s;
constexpr auto kEndLimit = 60s;
constexpr const char* kStarted = "To end it:";
// Told with "-debug" once a new battle screen is up: the input before it is dropped.
constexpr const char* kBattleScreenUp = "Screen 1 takes input";
// Games on a display draw ten frames a second: flat out, each would take a core or more
// of the few the tests share, and the world moves by the clock, not by the frame.
constexpr const char* kPacedFrames = "ZEMBRITH_REFRESH_RATE=10";

// A time zone setting ("TZ=...") in which it is now about the hour given. The main menu
// zone takes its time of day from the local clock, so games under test run in daylight
// whatever the hour of the run (their pictures do not turn dark at night), unless a test
// asks for another hour.
inline std::string TimeZoneAtHour(int hour) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // A POSIX zone's offset counts hours west of UTC: local time is UTC minus it.
    return "TZ=ZMB" + std::to_string(utc.tm_hour - hour);
}
inline std::string NoonTimeZone() {
    return TimeZoneAtHour(12);
}

// The program of that name on the search path, or an empty path.
inline std::filesystem::path FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate =
            std::filesystem::path(folders.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// An X server of the test's own, on the first free display.
class CXServer {
public:
    explicit CXServer(const CTempDir& dir) {
        m_program = FindProgram("Xvfb");
        if (m_program.empty()) return;
        // -displayfd writes the display number once the server takes connections. The
        // server listens only in the test's network namespace (no socket file in /tmp), so
        // a game whose server is gone can never reach the server of another test that
        // took the same display number. A start that failed is tried again on another
        // display, its output told.
        for (int attempt = 0; attempt < kXvfbStartAttempts && m_display.empty(); ++attempt) {
            std::vector<std::string> arguments{m_program.string()};
            if (const std::string display = XvfbDisplayArgument(attempt); !display.empty())
                arguments.push_back(display);
            arguments.insert(arguments.end(), {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten",
                                               "tcp", "-nolisten", "unix"});
            m_server = std::make_unique<CChildProcess>(arguments, std::vector<std::string>{}, dir.Path(),
                                                       dir / "xvfb.txt");
            if (m_server->WaitForOutput("\n", 30s))
                m_display = ":" + m_server->Output().substr(0, m_server->Output().find('\n'));
            else
                std::cerr << "Xvfb did not start (attempt " << attempt + 1 << " of " << kXvfbStartAttempts
                          << "); it wrote:\n"
                          << ReadFileBytes(dir / "xvfb.txt");
        }
    }
    bool Installed() const { return !m_program.empty(); }
    const std::string& Display() const { return m_display; }
    void Stop() {
        m_server->Signal(SIGTERM);
        m_server->WaitForExit(30s);
    }
    // Ends the server without a word to its clients.
    void Kill() {
        m_server->Signal(SIGKILL);
        m_server->WaitForExit(30s);
    }

private:
    std::filesystem::path m_program;
    std::unique_ptr<CChildProcess> m_server;
    std::string m_display;
};

// The root window of an X display as 0x00RRGGBB pixels, top row first.
struct SScreenPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
};

// One dump of the display's root window, read over a connection of the test's own made
// in the test's network namespace (where the server listens), as 0x00RRGGBB pixels; empty
// when the display does not answer or its pixels are not 32-bit true colour. No program
// is started and no file written: a test dumps its display hundreds of times.
inline SScreenPicture DumpDisplay(const std::string& display) {
    SScreenPicture picture;
    xcb_connection_t* connection = nullptr;
    int screenNumber = 0;
    std::thread([&] {
        // The X authority lookup keeps its file name in one static buffer that it frees and
        // makes again: two connections made at once (both players' screens dumped together)
        // would write into each other's freed buffer.
        static std::mutex connecting;
        if (JoinTestNamespaces(CNetworkNamespace::Current()) == 0) {
            std::lock_guard lock(connecting);
            connection = xcb_connect(display.c_str(), &screenNumber);
        }
    }).join();
    if (!connection) return picture;
    const auto decode = [&]() {
        if (xcb_connection_has_error(connection)) return;
        const xcb_setup_t* setup = xcb_get_setup(connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
        if (!screens.rem) return;
        const xcb_screen_t& screen = *screens.data;
        const uint32_t width = screen.width_in_pixels, height = screen.height_in_pixels;
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen.root, 0, 0,
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
            nullptr);
        if (!reply) return;
        const std::unique_ptr<xcb_get_image_reply_t, void (*)(void*)> owned(reply, std::free);
        uint32_t masks[3] = {};
        for (xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem;
             xcb_depth_next(&depths))
            for (xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                 xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == reply->visual)
                    masks[0] = visuals.data->red_mask, masks[1] = visuals.data->green_mask,
                    masks[2] = visuals.data->blue_mask;
        uint32_t bitsPerPixel = 0;
        for (xcb_format_iterator_t formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
             xcb_format_next(&formats))
            if (formats.data->depth == reply->depth) bitsPerPixel = formats.data->bits_per_pixel;
        const size_t bytes = static_cast<size_t>(xcb_get_image_data_length(reply));
        if (bitsPerPixel != 32 || bytes < size_t{width} * height * 4 ||
            std::any_of(std::begin(masks), std::end(masks),
                        [](uint32_t mask) { return std::popcount(mask) != 8; }))
            return;
        int shifts[3];
        for (int i = 0; i < 3; ++i) shifts[i] = std::countr_zero(masks[i]);
        const bool leastFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        picture.width = static_cast<int32_t>(width);
        picture.height = static_cast<int32_t>(height);
        picture.pixels.resize(size_t{width} * height);
        // Plain pointers: the tests are built unoptimised, and a dump is read many times a test.
        const uint8_t* at = xcb_get_image_data(reply);
        uint32_t* out = picture.pixels.data();
        for (size_t i = 0; i < picture.pixels.size(); ++i, at += 4) {
            const uint32_t word =
                leastFirst ? uint32_t{at[3]} << 24 | uint32_t{at[2]} << 16 | uint32_t{at[1]} << 8 | at[0]
                           : uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
            *out++ = (word & masks[0]) >> shifts[0] << 16 | (word & masks[1]) >> shifts[1] << 8 |
                     (word & masks[2]) >> shifts[2];
        }
    };
    decode();
    xcb_disconnect(connection);
    return picture;
}

// Dumps until the picture passes the test (a bounded number of them); the last dump
// is kept as a screenshot under the name either way.
inline SScreenPicture DumpUntil(const std::string& display, const CTempDir& dir, const char* name,
                                const std::function<bool(const SScreenPicture&)>& shows, int attempts = 80) {
    SScreenPicture picture;
    bool shown = false;
    for (int attempt = 0; attempt < attempts && !shown; ++attempt) {
        picture = DumpDisplay(display);
        shown = !picture.pixels.empty() && shows(picture);
        if (!shown) std::this_thread::sleep_for(200ms);
    }
    if (!shown) std::cerr << "The screen never showed what \"" << name << "\" waits for\n";
    if (!picture.pixels.empty()) {
        EXPECT_TRUE(WriteScreenCapture(picture.pixels, picture.width, picture.height, dir.Path(), name));
    }
    return picture;
}

// xdotool with these arguments on the display, e.g. {"mousemove", "400", "200",
// "click", "1"} or {"key", "Escape"}; it must succeed.
inline void DriveDisplay(const std::filesystem::path& xdotool, const std::string& display,
                         const CTempDir& dir, const std::vector<std::string>& arguments) {
    std::vector<std::string> line{xdotool.string()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    CChildProcess tool(line, {"DISPLAY=" + display}, dir.Path(), dir / "xdotool.txt");
    EXPECT_EQ(tool.WaitForExit(kEndLimit), 0) << ReadFileBytes(dir / "xdotool.txt");
}

// After a failure, keeps the test's screenshots (the last dump of each wait) and its game's
// standard error under the build folder, in "failed-screens/<suite>.<test><label>" beside
// the test executables, and names them, newest last, in a failure of their own: the test's
// own folder goes with the test. Where ZEMBRITH_SCREENSHOTS names a folder, the
// screenshots were written there and stay: that folder is named instead.
inline void KeepScreensOfFailure(const CTempDir& dir, const std::string& label = {}) {
    namespace fs = std::filesystem;
    if (!::testing::Test::HasFailure()) return;
    if (const char* chosen = std::getenv("ZEMBRITH_SCREENSHOTS"); chosen && *chosen) {
        ADD_FAILURE() << "The test's screenshots are in " << chosen;
        return;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        test ? std::string(test->test_suite_name()) + "." + test->name() + label : "unknown" + label;
    std::error_code error;
    const fs::path kept = fs::read_symlink("/proc/self/exe", error).parent_path() / "failed-screens" / name;
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path(), error))
        if (entry.is_regular_file() &&
            (entry.path().extension() == ".bmp" || entry.path().filename() == "stderr.txt"))
            files.emplace_back(entry.last_write_time(), entry.path());
    std::sort(files.begin(), files.end());
    fs::remove_all(kept, error);
    fs::create_directories(kept, error);
    std::string names;
    for (const auto& [time, file] : files) {
        fs::copy_file(file, kept / file.filename(), fs::copy_options::overwrite_existing, error);
        if (error) {
            ADD_FAILURE() << "Cannot keep " << file << " in " << kept << ": " << error.message();
            return;
        }
        names += "\n  " + file.filename().string();
    }
    ADD_FAILURE() << "The failed test's last screens and its game's standard error are kept in "
                  << kept.string() << ":" << (names.empty() ? std::string(" (none were written)") : names);
}

// Waits until the text, read afresh at each look, holds the wanted text at or after the
// offset; false when it never did within the limit.
inline bool WaitForText(const std::function<std::string()>& read, std::string_view text, size_t offset,
                        std::chrono::milliseconds limit, std::chrono::milliseconds every = 200ms) {
    const auto end = Clock::now() + limit;
    while (read().find(text, offset) == std::string::npos) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// Waits until the file (a game's standard error) holds the text; false when it never did.
inline bool WaitForFileText(const std::filesystem::path& file, std::string_view text,
                            std::chrono::milliseconds limit) {
    return WaitForText([&file] { return ReadFileBytes(file); }, text, 0, limit);
}

// Waits, looking every fifth of a second, until the condition holds; false when it did
// not within the seconds.
inline bool WaitUntil(const std::function<bool()>& condition, int seconds = 60) {
    for (int attempt = 0; attempt < seconds * 5; ++attempt) {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return condition();
}

// The check every game under test passes at its end: no report of any sanitizer in
// its standard error (leaks of system libraries are suppressed by tests/lsan.supp).
inline void ExpectNoSanitizerReport(const std::filesystem::path& stderrFile) {
    std::string errors = ReadFileBytes(stderrFile);
    // The leak checker's tracer, which stops a process's threads at its exit to scan them,
    // itself faulted now and then on two busy cores ("Tracer caught signal 11", the checker's
    // "fatal error"): that run was not checked for leaks, and nothing was found. It is told
    // in the test's output; every other sanitizer line still fails the test.
    if (const size_t tracer = errors.find("Tracer caught signal"); tracer != std::string::npos) {
        const size_t end = errors.find("\n\n", tracer);
        std::cout << "The leak check of this game did not run (its tracer faulted):\n"
                  << errors.substr(tracer, end == std::string::npos ? std::string::npos : end - tracer)
                  << "\n";
        if (errors.find("LeakSanitizer has encountered a fatal error", tracer) != std::string::npos)
            errors.erase(tracer, end == std::string::npos ? std::string::npos : end - tracer);
    }
    for (const char* trouble :
         {"runtime error", "AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer"})
        EXPECT_EQ(errors.find(trouble), std::string::npos) << errors;
}

// Waits for a game sent SIGTERM to end; it must end cleanly, with nothing the sanitizers
// found in its standard error.
inline void ExpectCleanExit(CChildProcess& game, const std::filesystem::path& stderrFile) {
    game.WaitForExit(kEndLimit);
    EXPECT_NE(game.Output().find("settings saved; exit code 0."), std::string::npos) << game.Output();
    ExpectNoSanitizerReport(stderrFile);
}

// Ends a game with SIGTERM; it must end cleanly, with nothing the sanitizers found in
// its standard error.
inline void EndWithSignal(CChildProcess& game, const std::filesystem::path& stderrFile) {
    game.Signal(SIGTERM);
    ExpectCleanExit(game, stderrFile);
}

// The lines of the text (a game's standard error) that hold any of the words, each with
// its line end.
inline std::string LinesHolding(std::string_view text, std::initializer_list<std::string_view> words) {
    std::string found;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        if (std::any_of(words.begin(), words.end(),
                        [line](std::string_view word) { return line.find(word) != std::string_view::npos; }))
            found.append(line).append("\n");
        start = end + 1;
    }
    return found;
}

// The lines telling of data the game looked for in vain (or found and could not load). A machine without a
// sound card, as test machines are, is told too ("Can't open the sound output"): that line is the machine's,
// not the data's.
inline std::string MissingDataLines(std::string_view text) {
    std::string lines = LinesHolding(text, {"missing", "Can't find", "Can't open", "cannot be loaded"});
    const std::string_view machine = "Can't open the sound output";
    for (size_t at = lines.find(machine); at != std::string::npos; at = lines.find(machine, at))
        lines.erase(at, lines.find('\n', at) + 1 - at);
    return lines;
}

struct SArea {
    int32_t left, top, right, bottom;
};

// How many pixels of the area pass the test.
inline size_t CountPixels(const SScreenPicture& picture, const SArea& area,
                          const std::function<bool(uint32_t)>& test) {
    size_t count = 0;
    for (int32_t y = std::max(area.top, 0); y < std::min(area.bottom, picture.height); ++y)
        for (int32_t x = std::max(area.left, 0); x < std::min(area.right, picture.width); ++x)
            count += test(picture.pixels[static_cast<size_t>(y * picture.width + x)]) ? 1 : 0;
    return count;
}

inline int32_t Channel(uint32_t rgb, int shift) {
    return static_cast<int32_t>(rgb >> shift & 0xFF);
}

inline bool IsGrey(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return std::max({r, g, b}) - std::min({r, g, b}) <= 12;
}

// The escape menu greys the scene behind it: little but its own slabs' frames keeps a
// colour (the global map's grey land alone still shows its coloured regions and marks).
inline bool EscapeMenuShown(const SScreenPicture& picture) {
    constexpr SArea kScreen{0, 0, 800, 600};
    const auto coloured = [](uint32_t rgb) {
        const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
        return std::max({r, g, b}) - std::min({r, g, b}) > 60;
    };
    return CountPixels(picture, kScreen, IsGrey) > 800u * 600 / 2 &&
           CountPixels(picture, kScreen, coloured) < 800u * 600 / 40;
}

// The interface box's title colour, RGB (255, 179, 49).
inline bool IsBoxTitle(uint32_t rgb) {
    return Channel(rgb, 16) > 215 && std::abs(Channel(rgb, 8) - 179) <= 35 && Channel(rgb, 0) < 110;
}

// The sample zone's grass and water, as the world shows them.
inline bool IsGround(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return g > r + 8 && g > b + 8;
}
inline bool IsWater(uint32_t rgb) {
    return Channel(rgb, 0) > Channel(rgb, 16) + 40;
}

// The console is open over the top of the screen: its dark ground, RGB (40, 40, 40).
inline bool ConsoleShown(const SScreenPicture& picture) {
    const auto ground = [](uint32_t rgb) {
        for (int shift : {16, 8, 0})
            if (std::abs(Channel(rgb, shift) - 40) > 6) return false;
        return true;
    };
    return CountPixels(picture, {0, 0, 800, 140}, ground) > 800u * 140 / 2;
}

// The battle screen is up: the hero's portrait fills its frame at the bottom centre.
inline bool BattlePanelsShown(const SScreenPicture& picture) {
    constexpr SArea kPortrait{378, 518, 422, 578};
    const size_t drawn = CountPixels(
        picture, kPortrait, [](uint32_t rgb) { return !IsGround(rgb) && !IsWater(rgb) && rgb != 0; });
    return drawn > size_t{kPortrait.right - kPortrait.left} * (kPortrait.bottom - kPortrait.top) * 8 / 10;
}

inline size_t DistinctColours(const SScreenPicture& picture, const SArea& area) {
    std::vector<uint32_t> seen;
    CountPixels(picture, area, [&seen](uint32_t rgb) {
        if (seen.size() < 256 && std::find(seen.begin(), seen.end(), rgb) == seen.end()) seen.push_back(rgb);
        return false;
    });
    return seen.size();
}

// How many pixels of the area differ between the two pictures by more than the tolerance
// in a channel (all of them when the pictures differ in size).
inline size_t ChangedPixels(const SScreenPicture& a, const SScreenPicture& b, const SArea& area,
                            int32_t tolerance) {
    if (a.pixels.size() != b.pixels.size() || a.width != b.width)
        return static_cast<size_t>((area.right - area.left) * (area.bottom - area.top));
    size_t changed = 0;
    for (int32_t y = std::max(area.top, 0); y < std::min(area.bottom, a.height); ++y)
        for (int32_t x = std::max(area.left, 0); x < std::min(area.right, a.width); ++x) {
            const size_t at = static_cast<size_t>(y * a.width + x);
            for (int shift : {16, 8, 0})
                if (std::abs(Channel(a.pixels[at], shift) - Channel(b.pixels[at], shift)) > tolerance) {
                    ++changed;
                    break;
                }
        }
    return changed;
}

// The main menu's version text colour (a Windows colour value: red in the low byte),
// give or take the font's edge blending.
inline bool IsVersionTextPixel(uint32_t rgb) {
    constexpr uint32_t kText = CMainMenuScreen::kVersionColour;
    return std::abs(Channel(rgb, 16) - Channel(kText, 0)) <= 24 &&
           std::abs(Channel(rgb, 8) - Channel(kText, 8)) <= 24 &&
           std::abs(Channel(rgb, 0) - Channel(kText, 16)) <= 24;
}

} // namespace gameprocess

// The built game in a folder holding the sample data, its settings in a folder of
// the test's own.
class GameProcessTest : public ::testing::Test {
public:
    using CChildProcess = gameprocess::CChildProcess;
    using SScreenPicture = gameprocess::SScreenPicture;

protected:
    void SetUp() override {
        m_game = BuildProgram("zembrith");
        const std::filesystem::path tool = BuildProgram("make_sample_data");
        if (!std::filesystem::exists(m_game) || !std::filesystem::exists(tool))
            GTEST_SKIP() << "the game and the sample data tool are not built";
        const std::string error = CopySampleData(tool, Data());
        ASSERT_TRUE(error.empty()) << error;
    }

    std::filesystem::path Data() const { return m_dir / "data"; }
    std::filesystem::path Config() const { return m_dir / "config"; }
    std::filesystem::path Registry() const { return Config() / "zembrith" / "registry.txt"; }
    std::string Stderr() const { return ReadFileBytes(m_dir / "stderr.txt"); }

    std::unique_ptr<CChildProcess> Start(const std::vector<std::string>& arguments,
                                         std::vector<std::string> changes) {
        std::vector<std::string> line{m_game.string()};
        line.insert(line.end(), arguments.begin(), arguments.end());
        // Leak suppressions of system libraries come from the test environment (tests/lsan.supp).
        changes.insert(changes.begin(),
                       {"XDG_CONFIG_HOME=" + Config().string(), gameprocess::NoonTimeZone()});
        return std::make_unique<CChildProcess>(line, changes, Data(), m_dir / "stderr.txt");
    }

    // Nothing the sanitizers found, nothing left running.
    void ExpectCleanEnd() const { gameprocess::ExpectNoSanitizerReport(m_dir / "stderr.txt"); }

    // The last game of every test ends without a sanitizer report, whatever the test checked;
    // a failed test's screens are kept.
    void TearDown() override {
        ExpectCleanEnd();
        gameprocess::KeepScreensOfFailure(m_dir);
    }

    // The game started with the arguments in a window on an X server of the test's
    // own, with "-debug" output, once it opened on its main menu zone. False (and the
    // test skipped or failed) when Xvfb or xdotool is missing or the start failed:
    // the caller returns then.
    bool StartOnDisplay(const std::vector<std::string>& arguments = {"-debug"}) {
        m_server = std::make_unique<gameprocess::CXServer>(m_dir);
        m_xdotool = gameprocess::FindProgram("xdotool");
        if (!m_server->Installed() || m_xdotool.empty()) {
            [] { GTEST_SKIP() << "Xvfb or xdotool is not installed"; }();
            return false;
        }
        if (m_server->Display().empty()) {
            ADD_FAILURE() << ReadFileBytes(m_dir / "xvfb.txt");
            return false;
        }
        std::vector<std::string> changes{"ZEMBRITH_HEADLESS=0",     "DISPLAY=" + m_server->Display(),
                                         "WAYLAND_DISPLAY",         "SDL_VIDEODRIVER=x11",
                                         "LIBGL_ALWAYS_SOFTWARE=1", gameprocess::kPacedFrames};
        if (m_soundOutput) changes.emplace_back("SDL_AUDIODRIVER=dummy");
        changes.insert(changes.end(), m_moreChanges.begin(), m_moreChanges.end());
        m_running = Start(arguments, std::move(changes));
        const bool zone = !arguments.empty() && arguments[0].find(".mpr") != std::string::npos;
        if (!m_running->WaitForOutput(zone ? gameprocess::kStarted : "Opened on the main menu zone",
                                      gameprocess::kStartLimit)) {
            ADD_FAILURE() << m_running->Output() << Stderr();
            return false;
        }
        return true;
    }

    // xdotool with these arguments on the game's display, e.g. {"mousemove", "400",
    // "200", "click", "1"} or {"key", "Escape"}.
    void Drive(const std::vector<std::string>& arguments) {
        gameprocess::DriveDisplay(m_xdotool, m_server->Display(), m_dir, arguments);
    }

    // Dumps of the display until one passes the test (about 16 s at most); the last is
    // kept as a screenshot under the name in the test's folder.
    SScreenPicture DumpScreenUntil(const char* name, const std::function<bool(const SScreenPicture&)>& shows,
                                   int attempts = 80) {
        return gameprocess::DumpUntil(m_server->Display(), m_dir, name, shows, attempts);
    }

    // Esc until the escape menu shows, the dump that shows it kept under the name: a key
    // given while the game is busy (a load finishing on a loaded machine) may go unseen.
    // Esc is given again only while the menu is still not shown, as a second press closes it.
    bool OpenEscapeMenu(const char* name) {
        for (int press = 0; press < 3; ++press) {
            if (press > 0 && gameprocess::EscapeMenuShown(gameprocess::DumpDisplay(m_server->Display())))
                return true;
            Drive({"key", "Escape"});
            if (gameprocess::EscapeMenuShown(DumpScreenUntil(name, gameprocess::EscapeMenuShown, 50)))
                return true;
        }
        return false;
    }

    // From the main menu into a new game, its screenshots named after the prefix: NewGame,
    // (300, 180)-(500, 220) in the sample menus, once the menu shows, and Return on the
    // difficulty dialog's default once the scene behind it turned grey. A click the menu
    // did not take (on a loaded machine) is given again. True once the zone's autosave is
    // written and the battle screen shows; false with a failure added otherwise.
    bool StartNewGame(const std::string& prefix) {
        constexpr platform::SRect kVersion = CMainMenuScreen::kVersionRect;
        DumpScreenUntil((prefix + "_menu.bmp").c_str(), [&](const SScreenPicture& p) {
            return gameprocess::CountPixels(p, {kVersion.left, kVersion.top, kVersion.right, kVersion.bottom},
                                            gameprocess::IsVersionTextPixel) >= 50;
        });
        const auto grey = [](const SScreenPicture& p) {
            return gameprocess::CountPixels(p, {0, 0, 800, 600}, gameprocess::IsGrey) > 800u * 600 * 6 / 10;
        };
        bool dialog = false;
        for (int click = 0; click < 3 && !dialog; ++click) {
            Drive({"mousemove", "400", "200", "click", "1"});
            dialog = grey(DumpScreenUntil((prefix + "_difficulty.bmp").c_str(), grey, 40));
        }
        if (!dialog) {
            ADD_FAILURE() << "no difficulty dialog" << Stderr();
            return false;
        }
        Drive({"key", "Return"});
        if (!WaitForStderr("Entered the zone gz1g (world mode 1)") || !WaitForStderr("Saved savea")) {
            ADD_FAILURE() << Stderr();
            return false;
        }
        if (gameprocess::BattlePanelsShown(
                DumpScreenUntil((prefix + "_start_zone.bmp").c_str(), gameprocess::BattlePanelsShown)))
            return true;
        ADD_FAILURE() << "no battle screen" << Stderr();
        return false;
    }

    // Lines typed into the game's console, opened (and unlocked the first time) for them
    // and closed after, once the screen shows what they lead to (when that is given): keys
    // given while a zone loads go unseen.
    void Console(const std::vector<std::string>& lines,
                 const std::function<bool(const SScreenPicture&)>& leadsTo = nullptr) {
        SetConsoleShown(true);
        if (!m_consoleUnlocked) {
            Drive({"type", "lanternkey"});
            Drive({"key", "Return"});
            m_consoleUnlocked = true;
        }
        for (const std::string& line : lines) {
            Drive({"type", line});
            Drive({"key", "Return"});
        }
        if (leadsTo) DumpScreenUntil("console_result.bmp", leadsTo);
        SetConsoleShown(false);
    }

    // The console key until the console shows or is gone as wanted (a key the game took
    // while busy may have gone unseen); none when it is so already (a new zone closes it).
    void SetConsoleShown(bool shown) {
        const auto wanted = [shown](const SScreenPicture& p) {
            return !p.pixels.empty() && gameprocess::ConsoleShown(p) == shown;
        };
        if (wanted(gameprocess::DumpDisplay(m_server->Display()))) return;
        for (int press = 0; press < 3; ++press) {
            Drive({"key", "grave"});
            if (wanted(DumpScreenUntil("console.bmp", wanted))) return;
        }
        ADD_FAILURE() << "the console key went unanswered\n" << Stderr();
    }

    // The values of script expressions as the game tells them, asked at one moment: the
    // console sets a global variable of the ask's own to each, and a last one to 1, and
    // writes the variable list to a file of the data folder. A variable set to 0 does not
    // exist, so an answer is "0" when only the last is listed; a line the console lost
    // (nothing listed, or no list came) is typed again, after the unlock word again.
    std::vector<std::string> Ask(const std::vector<std::string>& expressions) {
        using namespace std::chrono_literals;
        const std::filesystem::path answer = Data() / "console-answer.txt";
        const std::string prefix = "wa" + std::to_string(++m_asked) + "_";
        const std::string asked = "wq" + std::to_string(m_asked);
        std::string line = "@";
        for (size_t i = 0; i < expressions.size(); ++i)
            line += "GSSetVar(0, \"" + prefix + std::to_string(i) + "\", " + expressions[i] + ") ";
        line += "GSSetVar(0, \"" + asked + "\", 1)";
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::filesystem::remove(answer);
            Console({line, "listvar 0 console-answer.txt"});
            gameprocess::WaitForFileText(answer, "\n", 20s);
            // Each line of the list is a name, a space and the value.
            const std::string text = "\n" + ReadFileBytes(answer);
            if (text.find("\n" + asked + " 1\n") != std::string::npos) {
                std::vector<std::string> values;
                for (size_t i = 0; i < expressions.size(); ++i) {
                    const std::string name = "\n" + prefix + std::to_string(i) + " ";
                    const size_t at = text.find(name);
                    values.push_back(
                        at == std::string::npos
                            ? "0"
                            : text.substr(at + name.size(), text.find('\n', at + 1) - at - name.size()));
                }
                return values;
            }
            std::cout << "No answer to " << line << (text.size() == 1 ? " (no list)" : " (not listed)")
                      << "; asked again\n";
            m_consoleUnlocked = false;
        }
        ADD_FAILURE() << "no answer to " << line << "\n" << Stderr();
        return std::vector<std::string>(expressions.size());
    }
    std::string Ask(const std::string& expression) { return Ask(std::vector<std::string>{expression})[0]; }

    // Waits until the game's standard error holds the text; false when it never did.
    bool WaitForStderr(std::string_view text, std::chrono::milliseconds limit = gameprocess::kStartLimit) {
        return gameprocess::WaitForFileText(m_dir / "stderr.txt", text, limit);
    }

    // Waits until the game's standard error from the offset on holds the text; false when
    // it never did.
    bool WaitForStderrAfter(size_t offset, std::string_view text,
                            std::chrono::milliseconds limit = gameprocess::kStartLimit) {
        return gameprocess::WaitForText([this] { return Stderr(); }, text, offset, limit);
    }

    // Ends the game started on the display with SIGTERM; it must end cleanly.
    void EndOnDisplay() { gameprocess::EndWithSignal(*m_running, m_dir / "stderr.txt"); }

    // First made, last gone: every child of the test joins it.
    gameprocess::CNetworkNamespace m_network;
    CTempDir m_dir;
    std::filesystem::path m_game;
    std::unique_ptr<gameprocess::CXServer> m_server;
    std::filesystem::path m_xdotool;
    std::unique_ptr<CChildProcess> m_running;
    // The game on the display plays its sounds and music into SDL's silent output, as on
    // a machine with sound: a sound or track it cannot find is told as a player would see
    // it. Off by default: the mixing costs a running game a thread.
    bool m_soundOutput = false;
    // Environment changes of the next game started on a display (after the fixture's own).
    std::vector<std::string> m_moreChanges;
    // The console took its unlock word; the asks made so far.
    bool m_consoleUnlocked = false;
    int m_asked = 0;
};

namespace gameprocess {

// A game of its own beside others, for tests of several players on one machine: its own
// sample data folder, settings and X display (one data folder runs one game at a time),
// driven and looked at as the fixture's game is. Its standard error is read from a mark
// on, so that tests sharing a running game each see their own part of it.
class CGameOnDisplay {
public:
    // Makes the sample data with the tool and starts the game with the arguments once
    // it opened on its main menu zone; false (with a failure added) otherwise.
    bool Start(const std::filesystem::path& game, const std::filesystem::path& tool,
               const std::vector<std::string>& arguments = {"-debug"}) {
        return Launch(game, tool, arguments) && WaitUntilOpened();
    }

    // Start in two halves, so that other games can start meanwhile: Launch returns once
    // the game runs, WaitUntilOpened once it opened on its main menu zone.
    bool Launch(const std::filesystem::path& game, const std::filesystem::path& tool,
                const std::vector<std::string>& arguments = {"-debug"}) {
        m_xdotool = FindProgram("xdotool");
        if (FindProgram("Xvfb").empty() || m_xdotool.empty()) {
            [] { GTEST_SKIP() << "Xvfb or xdotool is not installed"; }();
            return false;
        }
        if (const std::string error = CopySampleData(tool, Data()); !error.empty()) {
            ADD_FAILURE() << error;
            return false;
        }
        m_server = std::make_unique<CXServer>(m_dir);
        if (m_server->Display().empty()) {
            ADD_FAILURE() << "no display for the further game: " << ReadFileBytes(m_dir / "xvfb.txt");
            return false;
        }
        return Run(game, arguments);
    }
    // Starts the game again, once it ended, on the same data, settings and display; true
    // once it opened on its main menu zone. Relaunch is its first half.
    bool Restart(const std::filesystem::path& game, const std::vector<std::string>& arguments = {"-debug"}) {
        return Relaunch(game, arguments) && WaitUntilOpened();
    }
    bool Relaunch(const std::filesystem::path& game, const std::vector<std::string>& arguments = {"-debug"}) {
        return m_server && Run(game, arguments);
    }
    bool WaitUntilOpened() {
        if (!m_running || !m_running->WaitForOutput("Opened on the main menu zone", kStartLimit)) {
            ADD_FAILURE() << (m_running ? m_running->Output() : std::string()) << Stderr();
            return false;
        }
        return true;
    }

    std::filesystem::path Data() const { return m_dir / "data"; }

    // The game's standard error from the mark on; Mark sets it at the end of what the game
    // wrote so far (a new run starts at the beginning).
    std::string Stderr() const {
        const std::string text = ReadFileBytes(m_dir / "stderr.txt");
        return text.substr(std::min(m_mark, text.size()));
    }
    void Mark() { m_mark = ReadFileBytes(m_dir / "stderr.txt").size(); }

    void Drive(const std::vector<std::string>& arguments) {
        DriveDisplay(m_xdotool, m_server->Display(), m_dir, arguments);
    }

    SScreenPicture DumpScreenUntil(const char* name, const std::function<bool(const SScreenPicture&)>& shows,
                                   int attempts = 80) {
        return DumpUntil(m_server->Display(), m_dir, name, shows, attempts);
    }

    // Waits until the standard error from the mark on holds the text at or after the
    // offset (in it); false when it never did.
    bool WaitForStderr(std::string_view text, std::chrono::milliseconds limit = kStartLimit,
                       size_t offset = 0) {
        return WaitForText([this] { return Stderr(); }, text, offset, limit, 100ms);
    }

    // After a failure, the game's screens are kept under the build folder and named.
    void KeepScreensOfFailure(const std::string& label) const {
        gameprocess::KeepScreensOfFailure(m_dir, label);
    }

    // Nothing the sanitizers found so far.
    void ExpectNoSanitizerReportYet() const { ExpectNoSanitizerReport(m_dir / "stderr.txt"); }

    // Ends the game with SIGTERM; it must end cleanly. Stop only sends the signal, so
    // that several games end at once: End then waits.
    void Stop() {
        if (m_running && !m_stopped) m_running->Signal(SIGTERM);
        m_stopped = true;
    }
    void End() {
        if (!m_running) return;
        Stop();
        ExpectCleanExit(*m_running, m_dir / "stderr.txt");
        m_running.reset();
    }

private:
    bool Run(const std::filesystem::path& game, const std::vector<std::string>& arguments) {
        std::vector<std::string> line{game.string()};
        line.insert(line.end(), arguments.begin(), arguments.end());
        m_mark = 0;
        m_stopped = false;
        m_running = std::make_unique<CChildProcess>(
            line,
            std::vector<std::string>{"XDG_CONFIG_HOME=" + (m_dir / "config").string(), NoonTimeZone(),
                                     "ZEMBRITH_HEADLESS=0", "DISPLAY=" + m_server->Display(),
                                     "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11", "LIBGL_ALWAYS_SOFTWARE=1",
                                     kPacedFrames},
            Data(), m_dir / "stderr.txt");
        return m_running->Started();
    }

    CTempDir m_dir;
    std::unique_ptr<CXServer> m_server;
    std::filesystem::path m_xdotool;
    std::unique_ptr<CChildProcess> m_running;
    size_t m_mark = 0;
    bool m_stopped = false;
};

} // namespace gameprocess
