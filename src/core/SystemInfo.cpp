#include "core/SystemInfo.h"

#include <pwd.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// A whole small text file, at most a megabyte of it.
std::string ReadSmallFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string text;
    char buffer[4096];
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
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!visit(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)))) return;
    }
}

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

std::string UserName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        return found->pw_name;
    }
    for (const char* variable : {"USER", "LOGNAME"}) {
        if (const char* value = std::getenv(variable); value && *value) return value;
    }
    return {};
}

std::string Truncated(std::string text, size_t buffer) {
    if (text.size() >= buffer) text.resize(buffer - 1);
    return text;
}

} // namespace

SCpuFeatures ParseCpuFeatures(std::string_view cpuinfo) {
    SCpuFeatures features;
    ForEachField(cpuinfo, [&](std::string_view key, std::string_view value) {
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
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), kilobytes);
        if (error == std::errc() && Trim(std::string_view(end, value.data() + value.size() - end)) == "kB" &&
            kilobytes <= UINT64_MAX / 1024) {
            bytes = kilobytes * 1024;
        }
        return false;
    });
    return bytes;
}

SSystemFacts ReadSystemFacts() {
    SSystemFacts facts;
    utsname names{};
    if (uname(&names) == 0) {
        facts.systemKnown = true;
        facts.systemName = names.sysname;
        facts.release = names.release;
        facts.buildText = names.version;
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) facts.computerName = host;
    facts.userName = UserName();

    struct sysinfo memory {};
    if (sysinfo(&memory) == 0) {
        const uint64_t unit = memory.mem_unit ? memory.mem_unit : 1;
        facts.totalPhysical = memory.totalram * unit;
        facts.availablePhysical = memory.freeram * unit;
        facts.totalVirtual = (memory.totalram + memory.totalswap) * unit;
        facts.availableVirtual = (memory.freeram + memory.freeswap) * unit;
    }
    if (uint64_t available = ParseAvailableMemory(ReadSmallFile("/proc/meminfo"))) {
        facts.availablePhysical = available;
    }

    const SCpuFeatures cpu = ParseCpuFeatures(ReadSmallFile("/proc/cpuinfo"));
    facts.cpuFeaturesKnown = cpu.known;
    facts.mmx = cpu.mmx;
    facts.sse = cpu.sse;
    return facts;
}

int CSysInfo::Create() {
    Collect(ReadSystemFacts());
    return 1;
}

void CSysInfo::Collect(const SSystemFacts& facts) {
    m_facts = facts;
    uint32_t flags = GetFlags() & ~(kFlagMmx | kFlagSse | kFlagWin32s | kFlagWin95 | kFlagWin98 | kFlagWinNt);
    if (facts.cpuFeaturesKnown) {
        if (facts.mmx) flags |= kFlagMmx;
        if (facts.sse) flags |= kFlagSse;
    }
    // Every processor the game runs on is taken to have MMX.
    flags |= kFlagMmx;
    SetFlags(flags);

    if (facts.systemKnown && !facts.systemName.empty()) {
        m_systemName = facts.systemName;
        m_versionText = facts.release;
    } else {
        m_systemName = "UNKNOWN OS";
        m_versionText = "UNKNOWN VERSION";
    }
    m_servicePackText = facts.buildText;
    m_computerName = Truncated(facts.computerName, kComputerNameBuffer);
    m_userName = Truncated(facts.userName, kUserNameBuffer);

    m_report = "OS\t\t\t" + m_systemName + " build " + m_versionText + "\n";
    m_report += "Total physical memory\t" + std::to_string(facts.totalPhysical) + "\n";
    m_report += "Available physical memory\t" + std::to_string(facts.availablePhysical) + "\n";
    m_report += "Total virtual memory\t\t" + std::to_string(facts.totalVirtual) + "\n";
    m_report += "Available virtual memory\t" + std::to_string(facts.availableVirtual) + "\n";
}
