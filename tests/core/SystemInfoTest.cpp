#include <gtest/gtest.h>

#include <string>

#include "core/SystemInfo.h"

namespace {
SSystemFacts SampleFacts() {
    SSystemFacts facts;
    facts.systemKnown = true;
    facts.systemName = "Linux";
    facts.release = "6.1.0-18-amd64";
    facts.buildText = "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)";
    facts.computerName = "workstation";
    facts.userName = "player";
    facts.totalPhysical = 8589934592ull;
    facts.availablePhysical = 4294967296ull;
    facts.totalVirtual = 10737418240ull;
    facts.availableVirtual = 6442450944ull;
    facts.cpuFeaturesKnown = true;
    facts.mmx = true;
    facts.sse = true;
    return facts;
}
} // namespace

TEST(SysInfo, ReportHasTheFiveLines) {
    CSysInfo info;
    info.Collect(SampleFacts());
    EXPECT_EQ(info.GetReport(), "OS\t\t\tLinux build 6.1.0-18-amd64\n"
                                "Total physical memory\t8589934592\n"
                                "Available physical memory\t4294967296\n"
                                "Total virtual memory\t\t10737418240\n"
                                "Available virtual memory\t6442450944\n");
    EXPECT_EQ(info.GetSystemName(), "Linux");
    EXPECT_EQ(info.GetVersionText(), "6.1.0-18-amd64");
    EXPECT_EQ(info.GetServicePackText(), SampleFacts().buildText);
    EXPECT_STREQ(info.GetClassName(), "CSysInfo");
    EXPECT_EQ(info.GetClassId(), 13);
}

TEST(SysInfo, FlagsFromTheProcessor) {
    struct Case {
        bool known, mmx, sse;
        uint32_t flags;
    } cases[] = {
        {true, true, true, CSysInfo::kFlagMmx | CSysInfo::kFlagSse},
        {true, false, true, CSysInfo::kFlagMmx | CSysInfo::kFlagSse}, // MMX is set in any case
        {true, true, false, CSysInfo::kFlagMmx},
        {false, true, true, CSysInfo::kFlagMmx}, // no feature list: nothing but MMX
    };
    for (const Case& c : cases) {
        SSystemFacts facts = SampleFacts();
        facts.cpuFeaturesKnown = c.known;
        facts.mmx = c.mmx;
        facts.sse = c.sse;
        CSysInfo info;
        info.SetFlags(CSysInfo::kFlagWinNt | 0x1);
        info.Collect(facts);
        EXPECT_EQ(info.GetFlags(), c.flags | 0x1); // other flags kept, system flags cleared
    }
}

TEST(SysInfo, UnknownSystemAndLongNames) {
    SSystemFacts facts = SampleFacts();
    facts.systemKnown = false;
    facts.computerName = std::string(40, 'c');
    facts.userName = std::string(300, 'u');
    CSysInfo info;
    info.Collect(facts);
    EXPECT_EQ(info.GetSystemName(), "UNKNOWN OS");
    EXPECT_EQ(info.GetVersionText(), "UNKNOWN VERSION");
    EXPECT_EQ(info.GetReport().substr(0, info.GetReport().find('\n')),
              "OS\t\t\tUNKNOWN OS build UNKNOWN VERSION");
    EXPECT_EQ(info.GetComputerName(), std::string(15, 'c'));
    EXPECT_EQ(info.GetUserName(), std::string(256, 'u'));
}

TEST(SysInfo, CpuFeaturesFromTheProcessorDescription) {
    struct Case {
        const char* text;
        bool known, mmx, sse;
    } cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nflags\t\t: fpu vme mmx fxsr sse sse2\n", true, true,
         true},
        {"flags\t: fpu sse2 ssse3\n", true, false, false}, // only "sse" itself counts
        {"flags: mmxext sse4_1\n", true, false, false},
        {"Features\t: fp asimd evtstrm aes\n", true, false, false},
        {"flags\t: sse mmx\nflags\t: \n", true, true, true}, // the first line counts
        {"", false, false, false},
        {"flags", false, false, false},
        {"\n\n::::\nflags:\n", true, false, false},
    };
    for (const Case& c : cases) {
        SCpuFeatures features = ParseCpuFeatures(c.text);
        EXPECT_EQ(features.known, c.known) << c.text;
        EXPECT_EQ(features.mmx, c.mmx) << c.text;
        EXPECT_EQ(features.sse, c.sse) << c.text;
    }
}

TEST(SysInfo, AvailableMemoryFromTheMemoryDescription) {
    struct Case {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {"MemTotal:       16314300 kB\nMemFree:  100 kB\nMemAvailable:   12000000 kB\n", 12000000ull * 1024},
        {"MemAvailable: 5 kB", 5120},
        {"MemAvailable: x kB\n", 0},
        {"MemAvailable: 99999999999999999999 kB\n", 0},
        {"MemAvailable: 18014398509481984 kB\n", 0}, // would overflow
        {"MemFree: 100 kB\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseAvailableMemory(c.text), c.bytes) << c.text;
}

TEST(SysInfo, CreateReadsThisMachine) {
    CSysInfo info;
    EXPECT_EQ(info.Create(), 1);
    EXPECT_NE(info.GetFlags() & CSysInfo::kFlagMmx, 0u);
    EXPECT_FALSE(info.GetSystemName().empty());
    EXPECT_GT(info.GetFacts().totalPhysical, 0u);
    EXPECT_LE(info.GetFacts().availablePhysical, info.GetFacts().totalPhysical);
    EXPECT_LT(info.GetComputerName().size(), CSysInfo::kComputerNameBuffer);
    EXPECT_EQ(info.GetReport().rfind("OS\t\t\t", 0), 0u);
}
