#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/InstanceLock.h"
#include "support/TempDir.h"

using namespace platform;

namespace {
// Exits with 0 when a fresh lock on the path can be taken, 1 when not.
[[noreturn]] void TryInChild(const std::filesystem::path& path) {
    CInstanceLock lock;
    std::_Exit(lock.Acquire(path) ? 0 : 1);
}
} // namespace

TEST(InstanceLock, OnlyOneHolderAtATime) {
    CTempDir dir;
    const auto path = dir / "sub" / "ZBGAME.lock";
    CInstanceLock first;
    ASSERT_TRUE(first.Acquire(path));
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(ReadFileBytes(path), std::to_string(::getpid()) + "\n");

    CInstanceLock second;
    EXPECT_FALSE(second.Acquire(path));
    EXPECT_FALSE(second.IsHeld());

    first.Release();
    EXPECT_TRUE(second.Acquire(path));
}

TEST(InstanceLock, ASecondProcessSeesTheRunningInstance) {
    CTempDir dir;
    const auto path = dir / "ZBGAME.lock";
    {
        CInstanceLock running;
        ASSERT_TRUE(running.Acquire(path));
        EXPECT_EXIT(TryInChild(path), testing::ExitedWithCode(1), "");
    }
    EXPECT_EXIT(TryInChild(path), testing::ExitedWithCode(0), "");
}

TEST(InstanceLock, AnUnwritablePlaceIsNoLock) {
    CInstanceLock lock;
    EXPECT_FALSE(lock.Acquire("/proc/zembrith-no-such-place/x.lock"));
}

TEST(InstanceLock, DefaultPathLiesInTheSettingsFolder) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string previous = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/tmp/zb-config", 1);
    EXPECT_EQ(CInstanceLock::DefaultPath("ZBGAME"),
              std::filesystem::path("/tmp/zb-config/zembrith/ZBGAME.lock"));
    EXPECT_EQ(CInstanceLock::DefaultPath("../a b"),
              std::filesystem::path("/tmp/zb-config/zembrith/___a_b.lock"));
    EXPECT_EQ(CInstanceLock::DefaultPath(""), std::filesystem::path("/tmp/zb-config/zembrith/instance.lock"));
    if (saved) {
        setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}
