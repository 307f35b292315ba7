#include "platform/X11Connection.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "platform/DebugOutput.h"
#include "platform/Process.h"

namespace platform {
namespace {

// Xlib is reached the way SDL reaches it, through the loaded library, so the
// program does not link it itself.
using IoErrorHandler = int (*)(Display*);
using IoErrorExitHandler = void (*)(Display*, void*);
using ProtocolErrorHandler = int (*)(Display*, XErrorEvent*);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
using SetIoErrorExitHandler = void (*)(Display*, IoErrorExitHandler, void*);
using SetProtocolErrorHandler = ProtocolErrorHandler (*)(ProtocolErrorHandler);

// Exit code of a process that lost a connection it could not survive.
constexpr int kLostConnectionExitCode = 1;

std::atomic<Display*> g_watched{nullptr};
std::atomic<bool> g_lost{false};
std::atomic<int> g_endOnBreak{0};
int g_faultGuards = 0; // main thread only
std::atomic<X11DisplayLostEnding> g_ending{nullptr};

// Xlib, loaded for the rest of the process (the handlers live in it); null without it.
void* Xlib() {
    static void* const library = ::dlopen("libX11.so.6", RTLD_LAZY);
    return library;
}

template <typename Function> Function XlibFunction(const char* name) {
    void* library = Xlib();
    return library ? reinterpret_cast<Function>(::dlsym(library, name)) : nullptr;
}

int OnIoError(Display* display) {
    const bool watched = display != nullptr && display == g_watched.load();
    if (watched) g_lost = true;
    // Xlib then calls the display's exit handler, which returns.
    if (watched && g_endOnBreak.load() == 0) return 0;
    // Any other connection goes on to Xlib's exit handler, which calls exit and hangs
    // in the static destructors; and while the window is made nothing may go on.
    EndForLostX11Display(DescribeLostX11Display(X11DisplayName()));
}

// Xlib takes the display's user lock before it reports a break and keeps it when the
// exit handler returns: any other thread's later call on the display (the main thread
// taking the window down after the cursor thread met the break) would wait for it
// forever. It is given back here, so those calls find the display broken and return.
void OnIoErrorExit(Display* display, void* /*data*/) {
    using UnlockDisplay = void (*)(Display*);
    if (const auto unlock = XlibFunction<UnlockDisplay>("XUnlockDisplay")) unlock(display);
}

// Xlib's default prints the error and calls exit. A refused request is told and
// the program goes on: SDL checks the results it depends on.
int OnProtocolError(Display* /*display*/, XErrorEvent* event) {
    if (g_lost.load() || !event) return 0;
    WriteWarningText("The X server refused a request (error " + std::to_string(event->error_code) +
                     ", request " + std::to_string(event->request_code) + "." +
                     std::to_string(event->minor_code) + "); going on.\n");
    return 0;
}

// A socket whose peer is an X server: a local one (its socket's name, in the file
// system or the abstract namespace, holds "/.X11-unix/X") or one on a TCP port from
// 6000 on. Only system calls, so a signal handler may ask.
bool IsX11ServerSocket(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    if (address.ss_family == AF_UNIX) {
        const auto& local = reinterpret_cast<const sockaddr_un&>(address);
        const size_t pathOffset = offsetof(sockaddr_un, sun_path);
        if (length <= pathOffset) return false;
        const size_t size = std::min<size_t>(length - pathOffset, sizeof(local.sun_path));
        static constexpr char kSocketFolder[] = "/.X11-unix/X";
        const size_t needle = sizeof(kSocketFolder) - 1;
        for (size_t at = 0; at + needle <= size; ++at)
            if (std::memcmp(local.sun_path + at, kSocketFolder, needle) == 0) return true;
        return false;
    }
    uint16_t port = 0;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    else
        return false;
    return port >= 6000 && port < 6064;
}

// The highest descriptor number looked at for connections to an X server.
std::atomic<int> g_descriptorLimit{1024};

// True when a connection to an X server is known broken: Xlib saw it, or the server
// hung up on a socket that Xlib and XCB did not read since. Only system calls, so a
// signal handler may ask: the GL library may fault on a reply it never got before
// Xlib notices.
bool AnyX11ConnectionBroken() {
    if (g_lost.load()) return true;
    const int limit = g_descriptorLimit.load();
    for (int fd = 0; fd < limit; ++fd) {
        if (!IsX11ServerSocket(fd)) continue;
        pollfd entry{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR | POLLRDHUP))) return true;
    }
    return false;
}

// While a CX11EndOnFault lives, a SIGSEGV or SIGBUS with a broken X connection ends
// the run as a lost display; any other goes on to the handler that was there before
// (the sanitizer's, or the default crash). The handler runs on a stack of its own,
// large enough for the ending (which saves the settings).
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS};
constexpr size_t kFaultStackBytes = 512 * 1024;
struct sigaction g_previousFault[std::size(kFaultSignals)];
stack_t g_previousStack{};
bool g_faultHandlerInstalled = false;
bool g_faultStackInstalled = false;

void RestoreFaultHandlers() {
    for (size_t i = 0; i < std::size(kFaultSignals); ++i)
        ::sigaction(kFaultSignals[i], &g_previousFault[i], nullptr);
}

void OnFault(int signal, siginfo_t* info, void* /*context*/) {
    const int savedErrno = errno;
    // From here a fault is the previous handler's, inside the ending too.
    RestoreFaultHandlers();
    if (AnyX11ConnectionBroken()) EndForLostX11Display(DescribeLostX11Display(X11DisplayName()));
    errno = savedErrno;
    // A fault repeats when the handler returns, now to the previous handler; a signal
    // that was sent is sent again.
    if (!info || info->si_code <= 0) ::raise(signal);
}

void InstallFaultHandlers() {
    static const std::unique_ptr<char[]> stack(new char[kFaultStackBytes]);
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        g_descriptorLimit = static_cast<int>(std::min<rlim_t>(descriptors.rlim_cur, 65536));
    stack_t own{};
    own.ss_sp = stack.get();
    own.ss_size = kFaultStackBytes;
    g_faultStackInstalled = ::sigaltstack(&own, &g_previousStack) == 0;
    struct sigaction action {};
    action.sa_sigaction = &OnFault;
    sigemptyset(&action.sa_mask);
    // No deferral: a fault inside the ending reaches the restored handler at once.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    g_faultHandlerInstalled = true;
    for (size_t i = 0; i < std::size(kFaultSignals); ++i)
        if (::sigaction(kFaultSignals[i], &action, &g_previousFault[i]) != 0) {
            for (size_t j = 0; j < i; ++j) ::sigaction(kFaultSignals[j], &g_previousFault[j], nullptr);
            g_faultHandlerInstalled = false;
            break;
        }
}

void RemoveFaultHandlers() {
    if (g_faultHandlerInstalled) RestoreFaultHandlers();
    g_faultHandlerInstalled = false;
    if (g_faultStackInstalled) ::sigaltstack(&g_previousStack, nullptr);
    g_faultStackInstalled = false;
}

} // namespace

void SetX11DisplayLostEnding(X11DisplayLostEnding ending) {
    g_ending = ending;
}

bool InstallX11ErrorHandlers() {
    const auto setIoHandler = XlibFunction<SetIoErrorHandler>("XSetIOErrorHandler");
    const auto setProtocolHandler = XlibFunction<SetProtocolErrorHandler>("XSetErrorHandler");
    if (!setIoHandler || !setProtocolHandler) return false;
    setIoHandler(&OnIoError);
    // SDL chains its own protocol handler to the one it finds; it is not replaced here.
    static const bool protocolHandlerSet = (setProtocolHandler(&OnProtocolError), true);
    (void)protocolHandlerSet;
    return true;
}

void EndForLostX11Display(const std::string& message) {
    // A helper (a message box of its own) only goes: the program's ending is the caller's.
    if (IsHelperProcess()) ::_exit(kLostConnectionExitCode);
    static std::atomic<bool> ending{false};
    // A second break found while ending (another connection) ends at once.
    if (ending.exchange(true)) ExitProcess(kLostConnectionExitCode);
    WriteWarningText(message);
    if (const X11DisplayLostEnding end = g_ending.load()) end();
    WriteWarningText("Ending at once; the settings are not saved.\n");
    ExitProcess(kLostConnectionExitCode);
}

std::string X11DisplayName() {
    const char* name = std::getenv("DISPLAY");
    return name && *name ? name : "of the X server";
}

std::string DescribeLostX11Display(const std::string& displayName) {
    return "Lost the display " + displayName + " (the connection to the X server broke); closing the game.\n";
}

CX11ConnectionGuard::CX11ConnectionGuard(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    if (!display || !InstallX11ErrorHandlers()) return;
    // Xlib 1.7 and later: the exit handler may return, and the program carries on.
    // With an older Xlib every break ends the process through the lost-display ending.
    if (const auto setExitHandler = XlibFunction<SetIoErrorExitHandler>("XSetIOErrorExitHandler")) {
        setExitHandler(display, &OnIoErrorExit, nullptr);
        g_watched = display;
    }
    g_lost = false;
    m_display = display;
    m_installed = true;
    m_displayName = X11DisplayName();
}

CX11ConnectionGuard::~CX11ConnectionGuard() {
    // The handlers stay for the rest of the process. A lost display stays watched:
    // Xlib may still report the break on it.
    if (m_installed && !IsLost() && g_watched.load() == m_display) g_watched = nullptr;
}

void CX11ConnectionGuard::Probe() {
    if (!m_installed || IsLost() || !m_display) return;
    using Sync = int (*)(Display*, int);
    if (const auto sync = XlibFunction<Sync>("XSync")) sync(m_display, 0);
}

bool CX11ConnectionGuard::IsLost() const {
    return m_installed && g_lost.load();
}

CX11EndOnFault::CX11EndOnFault() {
    if (g_faultGuards++ == 0) InstallFaultHandlers();
}

CX11EndOnFault::~CX11EndOnFault() {
    if (--g_faultGuards == 0) RemoveFaultHandlers();
}

CX11EndOnBreak::CX11EndOnBreak() {
    ++g_endOnBreak;
}

CX11EndOnBreak::~CX11EndOnBreak() {
    --g_endOnBreak;
}

} // namespace platform
