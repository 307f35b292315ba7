/*
 * Feeds CSysInfo hand-made facts and compares the report text, flag bits and name lengths with
 * fixed values, so the outcome doesn't depend on the machine. SampleFacts gives the common
 * starting point, some tests change single fields of it, and Collect turns the facts into what the
 * getters return. The last test calls Create on the real machine and therefore checks relations
 * instead of exact sizes.
 */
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
    // The sizes are 8, 4, 10 and 6 GiB. None of them fits in 32 bits, so a narrowed value would
    // show in the report: 4294967296 would come out as 0.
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
        // Collect has to clear the system bit set here and keep bit 0x1, so the object starts with
        // both.
        info.SetFlags(CSysInfo::kFlagWinNt | 0x1);
        info.Collect(facts);
        EXPECT_EQ(info.GetFlags(), c.flags | 0x1); // other flags kept, system flags cleared
    }
}

// An unknown system replaces name and version even though the facts still carry both. Long names
// are cut, not refused: 40 characters become 15 and 300 become 256.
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

TEST(SysInfo, CreateReadsThisMachine) {
    CSysInfo info;
    EXPECT_EQ(info.Create(), 1);
    EXPECT_NE(info.GetFlags() & CSysInfo::kFlagMmx, 0u);
    EXPECT_FALSE(info.GetSystemName().empty());
    EXPECT_GT(info.GetFacts().totalPhysical, 0u);
    EXPECT_LE(info.GetFacts().availablePhysical, info.GetFacts().totalPhysical);
    EXPECT_LT(info.GetComputerName().size(), CSysInfo::kComputerNameBuffer);
    // A backward search from position 0 can match only at the start, so the result 0 means the
    // report begins with this text.
    EXPECT_EQ(info.GetReport().rfind("OS\t\t\t", 0), 0u);
}
