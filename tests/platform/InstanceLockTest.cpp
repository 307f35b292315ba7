#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/InstanceLock.h"
#include "support/TempDir.h"

using namespace platform;

namespace {
// Exits with 0 when a fresh lock on the path can be taken, 1 when not.
[[noreturn]] void TryInChild(const std::filesystem::path& path) {
    CInstanceLock lock;
    std::_Exit(lock.Acquire(path) == CInstanceLock::EResult::Acquired ? 0 : 1);
}

// As TryInChild, as another user when the tests run as root (whose rights would
// open everything) and otherwise as ourselves; the reason of a failure goes to
// stderr, the result is the exit code (0 acquired, 1 held elsewhere, 2 failed).
[[noreturn]] void TryAsAnotherUser(const std::filesystem::path& path) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        std::_Exit(9);
    CInstanceLock lock;
    std::string reason;
    const CInstanceLock::EResult result = lock.Acquire(path, &reason);
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::_Exit(static_cast<int>(result));
}
} // namespace

TEST(InstanceLock, OnlyOneHolderAtATime) {
    CTempDir dir;
    const auto path = dir / "sub" / "ZBGAME.lock";
    CInstanceLock first;
    ASSERT_EQ(first.Acquire(path), CInstanceLock::EResult::Acquired);
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(ReadFileBytes(path), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(CInstanceLock::HolderProcessId(path), ::getpid());

    CInstanceLock second;
    EXPECT_EQ(second.Acquire(path), CInstanceLock::EResult::HeldElsewhere);
    EXPECT_FALSE(second.IsHeld());

    first.Release();
    EXPECT_EQ(second.Acquire(path), CInstanceLock::EResult::Acquired);
}

TEST(InstanceLock, ASecondProcessSeesTheRunningInstance) {
    CTempDir dir;
    const auto path = dir / "ZBGAME.lock";
    {
        CInstanceLock running;
        ASSERT_EQ(running.Acquire(path), CInstanceLock::EResult::Acquired);
        EXPECT_EXIT(TryInChild(path), testing::ExitedWithCode(1), "");
    }
    EXPECT_EXIT(TryInChild(path), testing::ExitedWithCode(0), "");
}

TEST(InstanceLock, APipeInPlaceOfTheLockIsNoLock) {
    CTempDir dir;
    const std::filesystem::path path = dir / "pipe.lock";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    CInstanceLock lock;
    std::string reason;
    EXPECT_EQ(lock.Acquire(path, &reason), CInstanceLock::EResult::Failed);
    EXPECT_EQ(reason, "it is not a regular file");
    EXPECT_EQ(CInstanceLock::HolderProcessId(path), 0);
}

TEST(InstanceLock, AnUnwritablePlaceIsNoLock) {
    CInstanceLock lock;
    std::string reason;
    EXPECT_EQ(lock.Acquire("/proc/zembrith-no-such-place/x.lock", &reason), CInstanceLock::EResult::Failed);
    EXPECT_NE(reason.find("cannot make the folder /proc/zembrith-no-such-place"), std::string::npos)
        << reason;
    EXPECT_FALSE(lock.IsHeld());
}

// Each way the lock can fail to be made is a failure with its reason, told apart
// from a lock that another instance holds.
TEST(InstanceLockDeathTest, FailuresSayWhyAndDifferFromARunningInstance) {
    CTempDir dir;
    std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755));
    WriteFileBytes(dir / "config", "a file where the settings folder should be");
    std::filesystem::create_directories(dir / "folder.lock");
    std::filesystem::create_directories(dir / "readonly");
    WriteFileBytes(dir / "private.lock", "");
    WriteFileBytes(dir / "readable.lock", "");
    WriteFileBytes(dir / "held.lock", "");
    const bool root = ::geteuid() == 0;
    // Another user's files as the tests can make them: ours, read by another user
    // when we are root, else with rights that keep us out.
    std::filesystem::permissions(dir / "readonly", std::filesystem::perms(0555));
    std::filesystem::permissions(dir / "private.lock", std::filesystem::perms(root ? 0600 : 0));
    std::filesystem::permissions(dir / "readable.lock", std::filesystem::perms(0444));
    std::filesystem::permissions(dir / "held.lock", std::filesystem::perms(0444));
    CInstanceLock running;
    ASSERT_EQ(running.Acquire(dir / "held.lock"), CInstanceLock::EResult::Acquired);

    using enum CInstanceLock::EResult;
    struct SCase {
        std::filesystem::path path;
        CInstanceLock::EResult result;
        const char* reason; // a regular expression
    };
    const SCase cases[] = {
        {dir / "config" / "zembrith" / "ZBGAME.lock", Failed,
         "cannot make the folder .*config.*Not a directory"},
        {dir / "folder.lock", Failed, "Is a directory"},
        {dir / "readonly" / "ZBGAME.lock", Failed, "Permission denied"},
        {dir / "private.lock", Failed, "Permission denied"},
        {dir / "readable.lock", Acquired, ""}, // locking needs no writing
        {dir / "held.lock", HeldElsewhere, ""},
    };
    for (const SCase& c : cases) {
        EXPECT_EXIT(TryAsAnotherUser(c.path), testing::ExitedWithCode(static_cast<int>(c.result)), c.reason)
            << c.path;
    }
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
