/*
 * Asks the running Linux system about itself through libc calls and the text files under /proc,
 * and starts detached threads. The queries that need /proc load the text with ReadSmallFile and
 * pass it to a Parse function, which walks its lines with ForEachField and makes no system call of
 * its own. A query that fails shows it in its result, as an empty value or zero figures. No state
 * is kept between calls.
 */
#include "platform/SystemQuery.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/DebugOutput.h"

namespace platform {
namespace {

// A whole small text file, at most a megabyte of it.
std::string ReadSmallFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string text;
    char buffer[4096];
    // The last block usually comes up short and puts the stream in its fail state, but gcount
    // still tells how many bytes arrived, so the tail is kept. The read after it yields 0 and ends
    // the loop.
    while (text.size() < (1u << 20) && file.read(buffer, sizeof buffer).gcount() > 0) {
        text.append(buffer, static_cast<size_t>(file.gcount()));
    }
    return text;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Calls the visitor with the key and value of each "key : value" line.
template <typename Visitor> void ForEachField(std::string_view text, Visitor visit) {
    // Each turn cuts one line off the front. A last line without '\n' makes end npos, which takes
    // the whole rest and leaves the text empty. The visitor answers true to go on and false to
    // stop.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Only the first colon splits the line, so a value may hold more of them.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!visit(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)))) return;
    }
}

// Compares whole words between blanks: "sse" is not found in "sse2 ssse3".
bool HasWord(std::string_view words, std::string_view word) {
    while (!words.empty()) {
        const size_t start = words.find_first_not_of(" \t");
        if (start == std::string_view::npos) return false;
        words.remove_prefix(start);
        const size_t end = words.find_first_of(" \t");
        if (words.substr(0, end) == word) return true;
        if (end == std::string_view::npos) return false;
        words.remove_prefix(end);
    }
    return false;
}

// Owns the body that StartDetachedThread put on the heap and frees it when the thread ends.
void* DetachedThreadMain(void* argument) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

} // namespace

std::optional<SKernelIdentity> QueryKernelIdentity() {
    utsname names{};
    if (uname(&names) != 0) return std::nullopt;
    return SKernelIdentity{names.sysname, names.release, names.version};
}

std::string QueryComputerName() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

std::string QueryUserName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also answers 0 when the user has no entry and then leaves found null. The name
    // points into buffer, so it is copied into the result before buffer goes.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        return found->pw_name;
    }
    for (const char* variable : {"USER", "LOGNAME"}) {
        if (const char* value = std::getenv(variable); value && *value) return value;
    }
    return {};
}

SMemoryStatus QueryMemoryStatus() {
    SMemoryStatus status;
    struct sysinfo memory {};
    if (sysinfo(&memory) == 0) {
        // sysinfo counts in units of mem_unit bytes: 1000 units of 4096 make 4,096,000 bytes.
        const uint64_t unit = memory.mem_unit ? memory.mem_unit : 1;
        status.totalPhysical = memory.totalram * unit;
        status.availablePhysical = memory.freeram * unit;
        status.totalVirtual = (memory.totalram + memory.totalswap) * unit;
        status.availableVirtual = (memory.freeram + memory.freeswap) * unit;
    }
    // Replaces the free-page figure, which leaves out cache the kernel can reclaim. A 0 means no
    // usable line, and the sysinfo figure stays.
    if (uint64_t available = ParseAvailableMemory(ReadSmallFile("/proc/meminfo"))) {
        status.availablePhysical = available;
    }
    return status;
}

SCpuFeatures QueryCpuFeatures() {
    return ParseCpuFeatures(ReadSmallFile("/proc/cpuinfo"));
}

SCpuFeatures ParseCpuFeatures(std::string_view cpuinfo) {
    SCpuFeatures features;
    ForEachField(cpuinfo, [&](std::string_view key, std::string_view value) {
        // x86 kernels call the line "flags", ARM ones "Features". The list is repeated for each
        // processor, so the first one ends the walk.
        if (key != "flags" && key != "Features") return true;
        features.known = true;
        features.mmx = HasWord(value, "mmx");
        features.sse = HasWord(value, "sse");
        return false;
    });
    return features;
}

uint64_t ParseAvailableMemory(std::string_view meminfo) {
    uint64_t bytes = 0;
    ForEachField(meminfo, [&](std::string_view key, std::string_view value) {
        if (key != "MemAvailable") return true;
        uint64_t kilobytes = 0;
        // In "16384 kB" the number ends before the blank and the rest trims to "kB", giving
        // 16,777,216 bytes. Another unit, or a product beyond 64 bits, leaves 0.
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), kilobytes);
        if (error == std::errc() && Trim(std::string_view(end, value.data() + value.size() - end)) == "kB" &&
            kilobytes <= UINT64_MAX / 1024) {
            bytes = kilobytes * 1024;
        }
        return false;
    });
    return bytes;
}

bool ReadEntropy(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        // May deliver fewer bytes than asked, so the loop goes on from done; a signal arriving
        // first (EINTR) only repeats the call.
        ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(got);
    }
    if (done == out.size()) return true;
    // Kernels without getrandom still have the device.
    std::FILE* file = std::fopen("/dev/urandom", "rb");
    if (!file) return false;
    // Fills the buffer from its start again, over anything getrandom had delivered.
    bool ok = std::fread(out.data(), 1, out.size(), file) == out.size();
    std::fclose(file);
    return ok;
}

bool StartDetachedThread(std::function<void()> body, size_t stackSize) {
    auto start = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize) pthread_attr_setstacksize(&attributes, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int failed = pthread_create(&thread, &attributes, DetachedThreadMain, start.get());
    pthread_attr_destroy(&attributes);
    if (failed) {
        // pthread_create returns its error number and does not set errno.
        WriteWarningText(std::string("StartDetachedThread.\nNo thread could be started: ") +
                         std::strerror(failed) + ".\n");
        return false;
    }
    // The new thread owns the body now and may even have freed it already, so this only forgets
    // the pointer. After a failure start still owns it.
    start.release();
    return true;
}

} // namespace platform
