/*
 * Gathers facts about the system, memory and processor from the platform layer and turns them into
 * flags, display texts and a printable report. Reading and evaluating are separate steps joined by
 * a plain structure, so Collect can also work on facts from another source.
 */
#include "core/SystemInfo.h"

#include "platform/SystemQuery.h"

namespace {

// Keeps room for a closing zero: with a buffer of 16, a name of 20 characters is cut to 15. buffer
// must be at least 1.
std::string Truncated(std::string text, size_t buffer) {
    if (text.size() >= buffer) text.resize(buffer - 1);
    return text;
}

} // namespace

SSystemFacts ReadSystemFacts() {
    SSystemFacts facts;
    // Without an answer the system fields keep their defaults, and Collect then uses its fallback
    // texts.
    if (const auto kernel = platform::QueryKernelIdentity()) {
        facts.systemKnown = true;
        facts.systemName = kernel->name;
        facts.release = kernel->release;
        facts.buildText = kernel->build;
    }
    facts.computerName = platform::QueryComputerName();
    facts.userName = platform::QueryUserName();

    const platform::SMemoryStatus memory = platform::QueryMemoryStatus();
    facts.totalPhysical = memory.totalPhysical;
    facts.availablePhysical = memory.availablePhysical;
    facts.totalVirtual = memory.totalVirtual;
    facts.availableVirtual = memory.availableVirtual;

    const platform::SCpuFeatures cpu = platform::QueryCpuFeatures();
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
    // Clearing these flags first keeps a repeated call from leaving old results behind; other
    // flags survive.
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

    // Built from the members set above, so the fallback texts appear here too. Memory figures are
    // printed as delivered, without conversion.
    m_report = "OS\t\t\t" + m_systemName + " build " + m_versionText + "\n";
    m_report += "Total physical memory\t" + std::to_string(facts.totalPhysical) + "\n";
    m_report += "Available physical memory\t" + std::to_string(facts.availablePhysical) + "\n";
    m_report += "Total virtual memory\t\t" + std::to_string(facts.totalVirtual) + "\n";
    m_report += "Available virtual memory\t" + std::to_string(facts.availableVirtual) + "\n";
}
