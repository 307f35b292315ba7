#pragma once

#include <cstdint>
#include <string>

#include "core/BaseObject.h"

// What the machine reports about itself.
struct SSystemFacts {
    bool systemKnown = false; // the kernel named itself
    std::string systemName;   // "Linux"
    std::string release;      // kernel release
    std::string buildText;    // kernel build description
    std::string computerName;
    std::string userName;
    uint64_t totalPhysical = 0;
    uint64_t availablePhysical = 0;
    uint64_t totalVirtual = 0; // memory plus swap
    uint64_t availableVirtual = 0;
    bool cpuFeaturesKnown = false;
    bool mmx = false;
    bool sse = false;
};

// Gathers the facts the system reports (platform/SystemQuery).
SSystemFacts ReadSystemFacts();

// A description of the machine, gathered on Create: system name and version, the
// computer and user names, memory figures and two processor features, and a short
// text report made from them. Nothing depends on it; it is kept for diagnostics.
class CSysInfo : public CBaseObject {
public:
    static constexpr uint32_t kFlagMmx = 0x8;
    static constexpr uint32_t kFlagSse = 0x10;
    // Flags of the systems the report knows by family; Linux is none of them.
    static constexpr uint32_t kFlagWin32s = 0x20;
    static constexpr uint32_t kFlagWin95 = 0x40;
    static constexpr uint32_t kFlagWin98 = 0x80;
    static constexpr uint32_t kFlagWinNt = 0x100;
    static constexpr size_t kComputerNameBuffer = 16;
    static constexpr size_t kUserNameBuffer = 257;

    int Create() override;
    void Destroy() override {}
    const char* GetClassName() const override { return "CSysInfo"; }
    int GetClassId() const override { return 13; }

    // Fills the object from the given facts (Create uses the machine's).
    void Collect(const SSystemFacts& facts);

    const std::string& GetComputerName() const { return m_computerName; }
    const std::string& GetUserName() const { return m_userName; }
    const std::string& GetSystemName() const { return m_systemName; }
    const std::string& GetVersionText() const { return m_versionText; }
    const std::string& GetServicePackText() const { return m_servicePackText; }
    const SSystemFacts& GetFacts() const { return m_facts; }
    const std::string& GetReport() const { return m_report; }

private:
    std::string m_computerName;
    std::string m_userName;
    std::string m_systemName;
    std::string m_versionText;
    std::string m_servicePackText;
    SSystemFacts m_facts;
    std::string m_report;
};
