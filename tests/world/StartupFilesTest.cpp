/*
 * Puts missing, damaged and wrongly typed files where start-up looks for its rules, message base,
 * archives and message texts, then checks how the readers answer. Readers that fall back to
 * defaults run in the test process under a CDebugCapture, so their results and their debug text
 * can both be compared. Readers that end the program run inside EXPECT_EXIT, where a child process
 * dies and the parent matches its exit code and error output. The case tables pair a description
 * with a lambda that prepares the file, and the loops run that lambda just before the read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "WorldFixture.h"
#include "ai/AIMap.h"
#include "ai/GameRules.h"
#include "core/Fatal.h"
#include "figures/FigureManager.h"
#include "items/ItemDatabase.h"
#include "support/AIInfoWriter.h"
#include "support/ModelWriter.h"
#include "support/RegWriter.h"
#include "support/ResWriter.h"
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
    // The async policy forces a second thread. A deferred task would not start until get(), and
    // wait_for would report it as deferred instead of ready.
    std::future<T> result = std::async(std::launch::async, read);
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the read waited on " << fifo;
        // On Linux O_RDWR makes this descriptor both reader and writer, so an open blocked on
        // either end is released, and O_NONBLOCK keeps this open from waiting itself.
        const int other = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        result.wait();
        if (other >= 0) ::close(other);
    }
    // ADD_FAILURE does not leave the function, so a late read still hands back its value here; an
    // exception thrown by the read comes out here too.
    return result.get();
}

// The 0.25 for lost money differs from the default of 0.1 the tests expect, which shows whether
// the file was taken. Both values are exact in binary, so they can be compared with ==.
CRegWriter RuleFile() {
    CRegWriter rules;
    rules.Section("LMP").Float("Lost Money", 0.25f).Float("Lost XP", 0.5f);
    return rules;
}

TEST(GameRulesFileTest, DamagedRuleFileIsToldAndKeepsTheDefaults) {
    CTempDir dir;
    const std::filesystem::path path = dir / "ai.reg";
    const std::string good = RuleFile().Bytes();
    // Cutting three bytes off the end leaves the start intact, so the file is told as damaged;
    // with its first four bytes replaced, or with no bytes, it is told as no registry file.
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
        // The previous case may have left a pipe or a folder under this name. Opening a leftover
        // pipe for writing could block, and a folder could not be written as a file.
        std::filesystem::remove_all(path);
        c.make();
        // Capture and rules are made anew for this case, so neither text nor values from an
        // earlier one can satisfy the checks.
        CDebugCapture capture;
        CGameRules rules;
        // The lambda holds references to locals. That is sound because WithoutWaiting does not
        // return before the read has finished.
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
        // The inner scope ends this capture before the next one begins, while rules lives on: a
        // failed load must not hinder a later good one.
        CDebugCapture capture;
        EXPECT_FALSE(rules.Load((dir / "config" / "ai.reg").string()));
        EXPECT_EQ(rules.GetLostMoney(), 0.1f);
        // At most a debug line: nothing refused, nothing failed to open.
        EXPECT_FALSE(capture.Saw("refused")) << capture.Text();
        EXPECT_FALSE(capture.Saw("Unable")) << capture.Text();
    }
    // Written as "Config/AI.reg" but asked for below as "\config\ai.reg", so the load has to cope
    // with backslashes and with different letter case.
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
    // The trailing slash is part of the setting, and path is put together the same way so that it
    // equals the name printed in the fatal text.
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
        // Create runs in a child process, so its exit leaves the loop alive. The last argument is
        // a regular expression, hence the escaped full stops in the fixed text.
        EXPECT_EXIT(
            {
                CWorldServer server;
                server.Create();
            },
            testing::ExitedWithCode(255),
            "CWorldServer::Create\\.\n Can't open message base resource\\.\n File \"" + path + "\"")
            << c.what;
    }
}

class FatalTextTest : public CWorldFixture {};

// A fatal error about an entry of an archive names the archive with the entry; a damaged
// file's reason that ends in a full stop is not given a second one.
TEST_F(FatalTextTest, FatalTextsNameTheArchiveAndTheEntry) {
    const std::filesystem::path folder = m_dir / "res";
    std::filesystem::create_directory(folder);
    const std::string root = folder.string() + "/";
    GetSettings().resourcesPath = root;
    const std::string zone = root + "zone.mpr";
    // The archive does hold its map entry, a 1 by 1 map, so the load can get as far as the tile
    // descriptions the last cases spoil.
    CResWriter().Add("zone.mp", AITestMap(1, 1).Bytes()).WriteTo(zone);
    const auto makeFigures = [] {
        CFigureManager manager;
        manager.Create();
    };
    const auto loadAIMap = [&] {
        CAIMap map;
        (void)map.Load(zone.c_str()); // the load ends the program
    };
    struct SCase {
        const char* what;
        std::function<void()> make;
        std::function<void()> run;
        std::string text;
    };
    // Order matters, because files stay in the folder from case to case. The figures.res written
    // for the damaged menu archive has no menus.reg, and the next case relies on that: the lookup
    // then reaches the new menus.res. Likewise aiinfo.res is first written without tileDesc.reg
    // and then again with a bad one.
    const SCase cases[] = {
        {"items database without its entry",
         [&] { CResWriter().Add("spells.sdb", "x").WriteTo(folder / "database.res"); },
         [&] { (void)CItemDatabase().Load(root, "database.res"); },
         "Can't open items database\nThe database file \"" + root +
             "database\\.res\" has no entry \"items\\.idb\"\\.\n"},
        {"menu archive damaged",
         [&] {
             CResWriter().Add("other.fig", "x").WriteTo(folder / "figures.res");
             WriteFileBytes(folder / "menus.res", "This file is no archive of resources.");
         },
         makeFigures,
         "Can't open file \"menus\\.reg\" with the main/esc menu rects\nNo entry \"menus\\.reg\" in \"" +
             root + "figures\\.res\" or \"" + root + "menus\\.res\"\\.\n"},
        {"menu rectangles no registry",
         [&] { CResWriter().Add("menus.reg", "not a registry").WriteTo(folder / "menus.res"); }, makeFigures,
         "Can't open \"menus\\.reg\" as \\.reg with the main/esc menu rects\nThe entry \"menus\\.reg\" of "
         "\"" +
             root + "menus\\.res\" is no registry image\\.\n"},
        {"tile descriptions missing",
         [&] { CResWriter().Add("normal.dat", CAIInfoWriter::NormalTable()).WriteTo(folder / "aiinfo.res"); },
         loadAIMap, "Can't open file \"tileDesc\\.reg\" in \"" + root + "aiinfo\\.res\""},
        {"tile descriptions no registry",
         [&] { CResWriter().Add("tileDesc.reg", "not a registry").WriteTo(folder / "aiinfo.res"); },
         loadAIMap, "Can't open aiReg \"tileDesc\\.reg\" of \"" + root + "aiinfo\\.res\""},
        {"reason ending in a full stop", [] {},
         [] {
             // The pattern wants one full stop directly before the line break, so "cut short.."
             // would not match.
             NoteDamagedFile("res/cut.res", "the file was cut short.");
             ReportFatalError("Stopped");
         },
         "Damaged file \"res/cut\\.res\": the file was cut short\\.\n"},
    };
    // make runs in the parent and run in the child, so the prepared files outlast the child's
    // exit.
    for (const SCase& c : cases) {
        c.make();
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(255), c.text) << c.what;
    }
}

TEST(StartupMessagesFileTest, NamedPipeGivesTheBuiltInTextsAtOnce) {
    CTempDir dir;
    const std::filesystem::path fifo = dir / "sysmsg.txt";
    // Without the pipe the read would meet a missing file instead, so the test stops here if it
    // cannot be made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CDebugCapture capture;
    const CStartupMessages messages =
        WithoutWaiting<CStartupMessages>(fifo, [&] { return ReadStartupMessages(fifo.string()); });
    EXPECT_EQ(messages, BuiltInStartupMessages());
    EXPECT_TRUE(capture.Saw("Refused \"" + fifo.string() + "\": a named pipe")) << capture.Text();
}

} // namespace
