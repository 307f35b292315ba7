/*
 * Feeds fixed text to the parsers of the processor and memory descriptions, then calls the live
 * queries for kernel, memory, entropy and threads on the machine running the tests. The parser
 * cases need no particular hardware, since their text is passed in. The live ones mostly check
 * relations that hold on any machine, such as available memory not exceeding the total.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <thread>

#include "platform/SystemQuery.h"

using namespace platform;

// known tells whether a feature line was found, apart from what it lists: "flags" without a colon
// gives false, while "flags:" with an empty list gives true and neither feature.
TEST(SystemQuery, CpuFeaturesFromTheProcessorDescription) {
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

// The figure is scaled by 1024, so 5 kB gives 5120. 18014398509481984 is 2^54, and times 2^10 that
// makes 2^64, one more than a uint64_t holds. Input that yields no usable number gives 0.
TEST(SystemQuery, AvailableMemoryFromTheMemoryDescription) {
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

TEST(SystemQuery, ThisMachineAnswers) {
    const auto kernel = QueryKernelIdentity();
    ASSERT_TRUE(kernel.has_value());
    EXPECT_EQ(kernel->name, "Linux");
    EXPECT_FALSE(kernel->release.empty());
    const SMemoryStatus memory = QueryMemoryStatus();
    EXPECT_GT(memory.totalPhysical, 0u);
    EXPECT_LE(memory.availablePhysical, memory.totalPhysical);
    EXPECT_GE(memory.totalVirtual, memory.totalPhysical);
    EXPECT_LE(memory.availableVirtual, memory.totalVirtual);
}

TEST(SystemQuery, EntropyFillsTheWholeBuffer) {
    // Two reads of 64 bytes agreeing, or one being all zero, would mean the buffer
    // was not (or not wholly) written.
    std::array<uint8_t, 64> first{}, second{};
    ASSERT_TRUE(ReadEntropy(first));
    ASSERT_TRUE(ReadEntropy(second));
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](uint8_t b) { return b != 0; }));
    // An empty buffer is a success, as there is nothing to fill.
    EXPECT_TRUE(ReadEntropy({}));
}

TEST(SystemQuery, DetachedThreadRunsItsBodyOnAnotherThread) {
    // 0 takes the default stack; a tiny size is raised to the least the system allows.
    for (size_t stackSize : {size_t{0}, size_t{1}, size_t{256 * 1024}}) {
        // The thread shares the promise, so nothing it touches goes before it ends.
        auto ran = std::make_shared<std::promise<std::thread::id>>();
        auto result = ran->get_future();
        // get() below blocks until the body has set the promise, so it both waits for the detached
        // thread, which cannot be joined, and proves that the body ran.
        ASSERT_TRUE(StartDetachedThread([ran] { ran->set_value(std::this_thread::get_id()); }, stackSize))
            << stackSize;
        EXPECT_NE(result.get(), std::this_thread::get_id()) << stackSize;
    }
}
