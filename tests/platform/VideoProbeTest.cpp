/*
 * Checks both outcomes of the video probe: the required version with an empty reason, or version 0
 * with a text ending in a line break. The driver is chosen through SDL's environment variable,
 * which a scope object sets before the probe and removes after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/DebugOutput.h"
#include "platform/VideoProbe.h"

using namespace platform;

namespace {
// Sets SDL's video driver for the scope of one probe.
class CVideoDriver {
public:
    explicit CVideoDriver(const char* name) { setenv("SDL_VIDEODRIVER", name, 1); }
    ~CVideoDriver() { unsetenv("SDL_VIDEODRIVER"); }
};
} // namespace

TEST(VideoProbe, HeadlessAlwaysPasses) {
    const SVideoProbe probe = ProbeVideo(true);
    EXPECT_EQ(probe.version, kRequiredGraphicsVersion);
    EXPECT_TRUE(probe.failure.empty());
}

TEST(VideoProbe, AWorkingDriverPasses) {
    CVideoDriver driver("dummy");
    const SVideoProbe probe = ProbeVideo(false);
    EXPECT_EQ(probe.version, kRequiredGraphicsVersion) << probe.failure;
    EXPECT_TRUE(probe.failure.empty());
}

TEST(VideoProbe, AMissingDriverFailsWithAReason) {
    CVideoDriver driver("zembrith-no-such-driver");
    const SVideoProbe probe = ProbeVideo(false);
    EXPECT_EQ(probe.version, 0u);
    ASSERT_GE(probe.failure.size(), 2u);
    EXPECT_EQ(probe.failure.rfind("Couldn't start video: ", 0), 0u);
    EXPECT_EQ(probe.failure.substr(probe.failure.size() - 2), "\r\n");
}

TEST(VideoProbe, TheStartUpCheckReportsToTheDebugOutput) {
    const char* saved = std::getenv("ZEMBRITH_HEADLESS");
    // Copied at once, because the pointer from getenv may no longer hold once setenv changes the
    // variable.
    const std::string previous = saved ? saved : "";
    setenv("ZEMBRITH_HEADLESS", "1", 1);
    std::string written;
    SetDebugSink([&](std::string_view text) { written += text; });
    EXPECT_GE(GetDirectXVersion(), 0x700u);
    // The sink refers to the local string, so it is taken out before that string goes away.
    SetDebugSink(nullptr);
    EXPECT_TRUE(written.empty());
    if (saved) {
        setenv("ZEMBRITH_HEADLESS", previous.c_str(), 1);
    } else {
        unsetenv("ZEMBRITH_HEADLESS");
    }
}
