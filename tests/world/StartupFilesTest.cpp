#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "WorldFixture.h"
#include "ai/GameRules.h"
#include "support/ModelWriter.h"
#include "support/RegWriter.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

// The files start-up reads before anything is shown: each refusal names its file,
// and none of them waits on a named pipe left in a file's place.
namespace {

// Runs a read that must come back at once. Should it wait on the pipe instead, the
// test opens the pipe's other end itself to free it, and fails.
template <class T> T WithoutWaiting(const std::filesystem::path& fifo, const std::function<T()>& read) {
    std::future<T> result = std::async(std::launch::async, read);
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the read waited on " << fifo;
        const int other = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        result.wait();
        if (other >= 0) ::close(other);
    }
    return result.get();
}

CRegWriter RuleFile() {
    CRegWriter rules;
    rules.Section("LMP").Float("Lost Money", 0.25f).Float("Lost XP", 0.5f);
    return rules;
}

TEST(GameRulesFileTest, DamagedRuleFileIsToldAndKeepsTheDefaults) {
    CTempDir dir;
    const std::filesystem::path path = dir / "ai.reg";
    const std::string good = RuleFile().Bytes();
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason; // also told, besides the refusal; null for none
    } cases[] = {
        {"cut short", [&] { WriteFileBytes(path, good.substr(0, good.size() - 3)); },
         "Damaged registry file"},
        {"wrong magic", [&] { WriteFileBytes(path, "\x01\x02\x03\x04" + good.substr(4)); },
         "That is not registry file.\nFile \""},
        {"empty", [&] { WriteFileBytes(path, ""); }, "That is not registry file.\nFile \""},
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "a named pipe"},
        {"folder", [&] { std::filesystem::create_directory(path); }, "a folder"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(path);
        c.make();
        CDebugCapture capture;
        CGameRules rules;
        EXPECT_FALSE(WithoutWaiting<bool>(path, [&] { return rules.Load(path.string()); })) << c.what;
        EXPECT_FALSE(rules.IsLoaded()) << c.what;
        EXPECT_EQ(rules.GetLostMoney(), 0.1f) << c.what;
        EXPECT_TRUE(capture.Saw("Rule file \"" + path.string() +
                                "\" refused; the rule constants keep their defaults.\n"))
            << c.what << ": " << capture.Text();
        EXPECT_TRUE(capture.Saw(c.reason)) << c.what << ": " << capture.Text();
        EXPECT_TRUE(capture.Saw(path.string())) << c.what;
    }
}

TEST(GameRulesFileTest, MissingRuleFileIsNoFaultAndAGoodOneIsRead) {
    CTempDir dir;
    CGameRules rules;
    {
        CDebugCapture capture;
        EXPECT_FALSE(rules.Load((dir / "config" / "ai.reg").string()));
        EXPECT_EQ(rules.GetLostMoney(), 0.1f);
        // At most a debug line: nothing refused, nothing failed to open.
        EXPECT_FALSE(capture.Saw("refused")) << capture.Text();
        EXPECT_FALSE(capture.Saw("Unable")) << capture.Text();
    }
    RuleFile().WriteTo(dir / "Config" / "AI.reg");
    CDebugCapture capture;
    EXPECT_TRUE(rules.Load(dir.Path().string() + "\\config\\ai.reg"));
    EXPECT_EQ(rules.GetLostMoney(), 0.25f);
    EXPECT_EQ(rules.GetLostExperience(), 0.5f);
    EXPECT_EQ(capture.Text(), "");
}

class MessageBaseTest : public CWorldFixture {};

TEST_F(MessageBaseTest, RefusedMessageBaseIsFatalNamingIt) {
    const std::filesystem::path folder = m_dir / "res";
    std::filesystem::create_directory(folder);
    WriteSampleMenus(folder);
    GetSettings().resourcesPath = folder.string() + "/";
    const std::string path = folder.string() + "/" + CWorldServer::kMessageBaseName;
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"missing", [] {}},
        {"damaged", [&] { WriteFileBytes(path, RuleFile().Bytes().substr(0, 9)); }},
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(path);
        c.make();
        EXPECT_EXIT(
            {
                CWorldServer server;
                server.Create();
            },
            testing::ExitedWithCode(255),
            "CWorldServer::Create\\.\n Can't opent message base resource\\.\n File \"" + path + "\"")
            << c.what;
    }
}

TEST(StartupMessagesFileTest, NamedPipeGivesTheBuiltInTextsAtOnce) {
    CTempDir dir;
    const std::filesystem::path fifo = dir / "sysmsg.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CDebugCapture capture;
    const CStartupMessages messages =
        WithoutWaiting<CStartupMessages>(fifo, [&] { return ReadStartupMessages(fifo.string()); });
    EXPECT_EQ(messages, BuiltInStartupMessages());
    EXPECT_TRUE(capture.Saw("Refused \"" + fifo.string() + "\": a named pipe")) << capture.Text();
}

} // namespace
