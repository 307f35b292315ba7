#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// What the running system tells about itself, its entropy source and its threads.
namespace platform {

// How the kernel names itself.
struct SKernelIdentity {
    std::string name;    // "Linux"
    std::string release; // kernel release
    std::string build;   // kernel build description
};

// Memory figures in bytes; zero where the system gives none.
struct SMemoryStatus {
    uint64_t totalPhysical = 0;
    uint64_t availablePhysical = 0;
    uint64_t totalVirtual = 0; // memory plus swap
    uint64_t availableVirtual = 0;
};

struct SCpuFeatures {
    bool known = false; // a feature list was found
    bool mmx = false;
    bool sse = false;
};

std::optional<SKernelIdentity> QueryKernelIdentity();
// The host name, empty when the system gives none.
std::string QueryComputerName();
// The effective user's login name, else $USER or $LOGNAME, else empty.
std::string QueryUserName();
// Physical memory counts what the kernel estimates as available, not only free pages.
SMemoryStatus QueryMemoryStatus();
SCpuFeatures QueryCpuFeatures();

// Reads the processor features from the text of /proc/cpuinfo (the first "flags"
// or "Features" line).
SCpuFeatures ParseCpuFeatures(std::string_view cpuinfo);
// The "MemAvailable" figure of /proc/meminfo in bytes, or 0 when missing.
uint64_t ParseAvailableMemory(std::string_view meminfo);

// Fills the buffer from the system's entropy source; false when it cannot.
[[nodiscard]] bool ReadEntropy(std::span<uint8_t> out);

// Runs body on a new detached thread; a stack size of 0 takes the system's default,
// others are raised to the system's least. False when no thread started (body is
// then not run).
bool StartDetachedThread(std::function<void()> body, size_t stackSize);

} // namespace platform
