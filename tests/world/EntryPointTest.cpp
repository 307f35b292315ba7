/*
 * Checks how the game starts up and ends, from two sides: functions called directly over tables of
 * inputs, and the built program run as a child process on a copy of the sample data. The direct
 * tests swap in a recorder for the message boxes or capture the debug text and stderr, so a
 * refusal is judged both by its result and by what the user is told. The startup checks that
 * return a number give 0 to go on and 57005 to refuse. A process status keeps only the low byte of
 * that, 173, so the process tests compare with the masked value.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Settings.h"
#include "platform/Dialog.h"
#include "platform/InstanceLock.h"
#include "platform/VideoProbe.h"
#include "support/SampleDataCopy.h"
#include "support/TempDir.h"
#include "support/TestText.h"
#include "world/EntryPoint.h"

namespace {

// Records every message box and answers with a fixed button.
class CBoxRecorder {
public:
    // The installed callback captures this object's address and fills its vectors, so the recorder
    // must outlive every box shown through it. The answer is captured by value, and the texts are
    // copied because the views need not stay valid after the call.
    explicit CBoxRecorder(int answer) {
        platform::SetMessageBoxBackend(
            [this, answer](std::string_view text, std::string_view caption, unsigned) {
                texts.emplace_back(text);
                captions.emplace_back(caption);
                return answer;
            });
    }
    // Takes the callback out again, so that no later box reaches a destroyed recorder. In a loop
    // the old recorder is gone before the next case installs its own.
    ~CBoxRecorder() { platform::SetMessageBoxBackend(nullptr); }
    std::vector<std::string> texts;
    std::vector<std::string> captions;
};

TEST(StartupMessagesTest, FileWithAtLeastThreeLinesElseBuiltIns) {
    CTempDir dir;
    const CStartupMessages builtIn = BuiltInStartupMessages();
    struct SCase {
        std::string content;
        CStartupMessages expected;
    };
    // Lines are counted by line feeds, and the piece after the last feed counts even when empty:
    // "one\ntwo\n" gives three, "one\ntwo" gives two and falls back. A fourth line is ignored. The
    // explicit length 11 keeps the zero byte inside the last content; reading stops there with
    // only "a" and "b", so the built-ins are expected although more lines follow.
    const SCase cases[] = {
        {"one\ntwo\nthree\nfour\n", {"one", "two", "three"}},
        {"one\ntwo", builtIn},              // two lines without a final line feed
        {"one\ntwo\n", {"one", "two", ""}}, // the final line feed makes an empty third
        {"", builtIn},
        {std::string("a\nb\0c\nd\ne\n", 11), builtIn}, // text ends at the zero byte
    };
    for (const SCase& c : cases) {
        WriteFileBytes(dir / "sysmsg.txt", c.content);
        EXPECT_EQ(ReadStartupMessages((dir / "sysmsg.txt").string()), c.expected) << c.content;
    }
    // A file that does not exist gives the same built-ins as one that is too short.
    EXPECT_EQ(ReadStartupMessages((dir / "missing.txt").string()), builtIn);
}

TEST(CommandLineTest, EachPartTakesTheFirstMatchingTest) {
    struct SCase {
        const char* line;
        const char* camera;
        const char* script;
        const char* objects;
        const char* map;
        const char* capture;
    };
    // Empty columns and the two default paths show what a line leaves untouched. "path.cam.scr"
    // fills only the camera, so the camera test comes before the script test and one part never
    // sets two fields. Two spaces between parts do no harm. The capture folder gets a closing
    // backslash when it lacks one: "out" becomes "out\", while "out\" gets no second.
    const SCase cases[] = {
        {"", ".\\camera.cam", "", "", "", ".\\capture\\"},
        {"-NoCam zone.mpr zone.mob", ".\\camera.cam", "", "zone.mob", "zone.mpr", ".\\capture\\"},
        {"path.cam.scr", "path.cam.scr", "", "", "", ".\\capture\\"},
        {"a.scr  b.mob", ".\\camera.cam", "a.scr", "b.mob", "", ".\\capture\\"},
        {"-moviepath_out", ".\\camera.cam", "", "", "", "out\\"},
        {"-moviepath_out\\ x.MOB", ".\\camera.cam", "", "", "", "out\\"}, // endings match with their case
    };
    for (const SCase& c : cases) {
        // Fresh objects for each case, so a value set by an earlier line cannot pass for a default
        // of this one.
        CCommandLineState state;
        CSettings settings;
        ParseCommandLine(c.line, state, settings);
        EXPECT_EQ(state.cameraFileName, c.camera) << c.line;
        EXPECT_EQ(state.scriptFileName, c.script) << c.line;
        EXPECT_EQ(state.mapObjectFileName, c.objects) << c.line;
        EXPECT_EQ(state.mapName, c.map) << c.line;
        EXPECT_EQ(state.captureFolder, c.capture) << c.line;
    }
}

TEST(CommandLineTest, NumberSwitchesWriteTheirSettings) {
    struct SCase {
        const char* line;
        int32_t frames;
        int32_t outputInfo;
        int32_t target;
    };
    // The defaults are -1 frames, 0 and 0, as the last row shows. A benchmark switch turns the
    // output info on even without digits, and then sets the frames to 0 rather than leaving -1. A
    // number may be negative and ends at the first character that does not belong to it, so "-3x"
    // gives -3.
    const SCase cases[] = {
        {"-benchmark_250", 250, 1, 0},
        {"-benchmark_", 0, 1, 0},
        {"-benchmark_ -devicetarget_2", 0, 1, 2},
        {"-devicetarget_-3x", -1, 0, -3},
        {"-BENCHMARK_5", -1, 0, 0}, // prefixes match with their case
    };
    for (const SCase& c : cases) {
        CCommandLineState state;
        CSettings settings;
        ParseCommandLine(c.line, state, settings);
        EXPECT_EQ(settings.numberOfFrames, c.frames) << c.line;
        EXPECT_EQ(settings.createOutputInfo, c.outputInfo) << c.line;
        EXPECT_EQ(settings.drawingTarget, c.target) << c.line;
    }
}

TEST(StartupChecksTest, OldGraphicsShowsCriticalErrorAndRefuses) {
    CBoxRecorder boxes(platform::IDOK);
    const CStartupMessages messages = BuiltInStartupMessages();
    EXPECT_EQ(CheckGraphicsVersion(0x601, messages), 57005);
    // Asserted, not expected, because the next lines index the first box and must not run on an
    // empty vector.
    ASSERT_EQ(boxes.captions.size(), 1u);
    EXPECT_EQ(boxes.captions[0], "CRITICAL ERROR");
    EXPECT_EQ(boxes.texts[0], messages[0]);
    // The required version itself passes, so the limit is inclusive. Neither this call nor the one
    // for a newer version may add a box, which the count of one at the end confirms.
    EXPECT_EQ(CheckGraphicsVersion(platform::kRequiredGraphicsVersion, messages), 0);
    EXPECT_EQ(CheckGraphicsVersion(0x800, messages), 0);
    EXPECT_EQ(boxes.captions.size(), 1u);
}

// A video backend that cannot start is refused with its own reason alone: no box
// blames an old graphics version. A working one passes to the version check.
TEST(StartupChecksTest, AVideoStartFailureTellsOnlyItsReason) {
    CBoxRecorder boxes(platform::IDOK);
    const CStartupMessages messages = BuiltInStartupMessages();
    // Capturing has to begin before the check, since the reason goes to stderr and not into a box.
    testing::internal::CaptureStderr();
    // Version 0 is also below the required one, so this call shows that the reason is looked at
    // before the version: the result is 57005, yet no box appears.
    EXPECT_EQ(CheckVideoStart({0, "Couldn't start video: x11 not available\r\n"}, messages), 57005);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("Couldn't start video: x11 not available"), std::string::npos) << told;
    EXPECT_EQ(told.find(messages[0]), std::string::npos) << told;
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(CheckVideoStart({platform::kRequiredGraphicsVersion, ""}, messages), 0);
    // With an empty reason an old version does reach the version check, which shows its box as
    // usual.
    EXPECT_EQ(CheckVideoStart({0x601, ""}, messages), 57005);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], messages[0]);
}

TEST(StartupChecksTest, LowDiskSpaceWarnsAndCancelRefuses) {
    struct SCase {
        double freeBytes;
        int answer;
        int result;
        size_t boxes;
    };
    // The limit is 300 * 1024 * 1024 = 314572800 bytes: exactly that much passes, one byte less
    // warns. The rows that expect no box answer with cancel, so a warning shown by mistake would
    // also turn their result into 57005.
    const SCase cases[] = {
        {1000.0, platform::IDCANCEL, 57005, 1},  {1000.0, platform::IDOK, 0, 1},
        {0.0, platform::IDCANCEL, 0, 0}, // a failed query warns of nothing
        {314572800.0, platform::IDCANCEL, 0, 0}, {314572799.0, platform::IDCANCEL, 57005, 1},
    };
    for (const SCase& c : cases) {
        CBoxRecorder boxes(c.answer);
        EXPECT_EQ(CheckFreeDiskSpace(c.freeBytes, BuiltInStartupMessages()), c.result) << c.freeBytes;
        EXPECT_EQ(boxes.texts.size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes.captions[0], "Warning");
        }
    }
}

TEST(StartupChecksTest, DiscWaitSkippedWhenTheCdPathIsTheWorkPath) {
    // Cancel is the answer to any box, so a result of 0 below means that no box was shown at all.
    CBoxRecorder boxes(platform::IDCANCEL);
    CTempDir dir;
    CSettings settings;
    EXPECT_EQ(WaitForDisc(settings, BuiltInStartupMessages()), 0);
    settings.cdromPath = dir.Path().string() + "/";
    EXPECT_EQ(WaitForDisc(settings, BuiltInStartupMessages()), 0); // the folder exists
    settings.cdromPath = (dir / "nodisc").string() + "/";
    // The folder was never created, so the wait asks for the disc with the third startup message,
    // and the cancel ends it as a refusal.
    EXPECT_EQ(WaitForDisc(settings, BuiltInStartupMessages()), 57005);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], BuiltInStartupMessages()[2]);
}

TEST(StartupChecksTest, SecondInstanceIsRefused) {
    CTempDir dir;
    // The lock file is made under this folder, which keeps the test away from a lock that a real
    // game of the same user may hold.
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    platform::CInstanceLock first;
    ASSERT_TRUE(AcquireSingleInstance(first, "ZBGAME"));
    // Both locks live in this one process, so the refusal has to work between two lock objects and
    // not only between processes. That is also why the message names the test's own process id as
    // the holder.
    platform::CInstanceLock second;
    {
        CDebugCapture capture;
        EXPECT_FALSE(AcquireSingleInstance(second, "ZBGAME"));
        EXPECT_TRUE(capture.Saw("Zembrith is already running (process " + std::to_string(::getpid()) +
                                " holds the lock " + (dir / "zembrith" / "ZBGAME.lock").string() + ")"))
            << capture.Text();
    }
    // Releasing frees the name while the first object still exists; the second object, refused
    // before, can then be used again for a new try.
    first.Release();
    EXPECT_TRUE(AcquireSingleInstance(second, "ZBGAME"));
}

// A lock that cannot be made is a failed start with its reason, never mistaken
// for a running copy.
TEST(StartupChecksTest, ALockThatCannotBeMadeSaysWhere) {
    CTempDir dir;
    // A plain file stands where the first case needs a folder.
    WriteFileBytes(dir / "file", "not a folder");
    struct SCase {
        std::string config; // XDG_CONFIG_HOME, unset when empty
        std::string home;
        std::string lockPath;
        const char* reason;
    };
    // In the first case the path leads through a plain file, so the system answers "Not a
    // directory". In the second XDG_CONFIG_HOME is unset, so the path is built from HOME plus
    // ".config", and under /proc no folder can be made, not even by root.
    const SCase cases[] = {
        {(dir / "file").string(), "", (dir / "file" / "zembrith" / "ZBGAME.lock").string(),
         "Not a directory"},
        {"", "/proc/zembrith-nowhere", "/proc/zembrith-nowhere/.config/zembrith/ZBGAME.lock",
         "cannot make the folder"},
    };
    // Copies the value, because the pointer from getenv may go stale once the variable is set
    // again. An unset variable is kept apart from an empty one.
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    };
    const std::optional<std::string> home = saved("HOME");
    const std::optional<std::string> config = saved("XDG_CONFIG_HOME");
    for (const SCase& c : cases) {
        restore("XDG_CONFIG_HOME", c.config.empty() ? std::nullopt : std::optional<std::string>(c.config));
        // An empty home in the table means that HOME stays as it is, since the first case does not
        // depend on it.
        if (!c.home.empty()) setenv("HOME", c.home.c_str(), 1);
        CDebugCapture capture;
        platform::CInstanceLock lock;
        EXPECT_FALSE(AcquireSingleInstance(lock, "ZBGAME"));
        // The place and the reason are looked for separately, so the text between them is left
        // free.
        EXPECT_TRUE(capture.Saw("Cannot create the lock at " + c.lockPath + ": ")) << capture.Text();
        EXPECT_TRUE(capture.Saw(c.reason)) << capture.Text();
        EXPECT_FALSE(capture.Saw("already running")) << capture.Text();
        // HOME goes back after each case, as the next may not set it. XDG_CONFIG_HOME is set or
        // unset by each case anyway, so putting it back once after the loop is enough.
        restore("HOME", home);
    }
    restore("XDG_CONFIG_HOME", config);
}

TEST(RunReportTest, StartSaysHowItRunsWhereItsFilesAreAndHowToEndIt) {
    SRunFacts facts;
    facts.workFolder = "/games/zb/";
    facts.settingsFile = "/home/u/.config/zembrith/registry.txt";
    facts.processId = 4321;
    // Neither the headless flag nor a frame count has been set yet, so this text also pins the
    // defaults: headless, and with no limit after which the run would end by itself.
    const std::string headless = DescribeRunStart(facts);
    for (const char* part :
         {"runs headless", "Data (work folder): /games/zb/\n",
          "Settings: /home/u/.config/zembrith/registry.txt\n", "Ctrl+C", "SIGTERM (kill 4321)"})
        EXPECT_NE(headless.find(part), std::string::npos) << part << " in\n" << headless;
    EXPECT_EQ(headless.find("close the window"), std::string::npos) << headless;
    EXPECT_EQ(headless.find("by itself"), std::string::npos) << headless;

    // The same facts are changed in place; the window brings in its display and the hint to close
    // it, and the 250 frames bring in the sentence about ending by itself.
    facts.headless = false;
    facts.displayName = ":1";
    facts.benchmarkFrames = 250;
    const std::string windowed = DescribeRunStart(facts);
    for (const char* part :
         {"in a window on display :1", "close the window", "Ctrl+C", "by itself after 250 frames"})
        EXPECT_NE(windowed.find(part), std::string::npos) << part << " in\n" << windowed;
}

TEST(RunReportTest, EndSaysWhyFramesSettingsAndExitCode) {
    using Cause = platform::CWindow::ECloseCause;
    struct SCase {
        Cause cause;
        int signal;
        uint64_t frames;
        bool saved;
        int exitCode;
        const char* text;
    };
    // The signal is named only for a stop by signal. The exit code is followed by a status when
    // the low byte differs from it: -1 becomes 255, and 57005 = 222 * 256 + 173 becomes 173, while
    // 0 and 1 stand alone.
    const SCase cases[] = {
        {Cause::StopSignal, SIGINT, 812, true, 0,
         "Zembrith ended (stopped by SIGINT) after 812 frames; settings saved; exit code 0.\n"},
        {Cause::StopSignal, SIGTERM, 3, true, 0,
         "Zembrith ended (stopped by SIGTERM) after 3 frames; settings saved; exit code 0.\n"},
        {Cause::FrameLimit, 0, 30, true, 0,
         "Zembrith ended (reached its frame limit) after 30 frames; settings saved; exit code 0.\n"},
        {Cause::DisplayLost, 0, 7, false, 1,
         "Zembrith ended (lost the display) after 7 frames; the settings were not saved; exit code 1.\n"},
        {Cause::None, 0, 0, true, -1,
         "Zembrith ended (the game was closed) after 0 frames; settings saved; exit code -1 (status 255).\n"},
        {Cause::None, 0, 9, true, 57005,
         "Zembrith ended (the game was closed) after 9 frames; settings saved; exit code 57005 (status "
         "173).\n"},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(DescribeRunEnd(c.cause, c.signal, c.frames, c.saved, c.exitCode), c.text);
}

// Runs the built game in a folder holding the sample data; answers the exit status
// and what it wrote to stderr.
class GameRunTest : public ::testing::Test {
protected:
    // Skipping or failing here keeps the test body from running, so the tests can rely on both the
    // program and its data being there.
    void SetUp() override {
        m_game = BuildProgram("zembrith");
        m_tool = BuildProgram("make_sample_data");
        if (!std::filesystem::exists(m_game) || !std::filesystem::exists(m_tool))
            GTEST_SKIP() << "the game and the sample data tool are not built";
        const std::string error = CopySampleData(m_tool, m_dir / "data");
        ASSERT_TRUE(error.empty()) << error;
    }
    // Runs the command through the shell in the data folder, with its settings kept in the test's
    // own config folder. The caller's variables come after that one in the env call and are added
    // to the inherited environment. Stderr is written over by each run, so read it before the
    // next. The answer is the exit status, or -1 when the shell itself did not end normally.
    int Run(const std::string& command, const std::string& environment) {
        const std::string line = "cd " + (m_dir / "data").string() +
                                 " 2>/dev/null; env XDG_CONFIG_HOME=" + (m_dir / "config").string() + " " +
                                 environment + " " + command + " 2>" + (m_dir / "stderr.txt").string();
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Stderr() { return ReadFileBytes(m_dir / "stderr.txt"); }

    // The fixture is made anew for each test, so settings and saves carry over between runs within
    // one test but not between tests.
    CTempDir m_dir;
    std::filesystem::path m_game;
    std::filesystem::path m_tool;
};

TEST_F(GameRunTest, HeadlessRunEndsAfterItsFramesAndSavesTheSettings) {
    // The timeout command ends a hanging game after 120 seconds with a status other than 0, so the
    // test fails instead of blocking.
    EXPECT_EQ(Run("timeout 120 " + m_game.string() + " -benchmark_30", "ZEMBRITH_HEADLESS=1"), 0) << Stderr();
    const std::string registry = ReadFileBytes(m_dir / "config" / "zembrith" / "registry.txt");
    // The switch's 30 frames must come back from the saved settings as hexadecimal 1e.
    EXPECT_NE(registry.find("\"NumberOfFrames\"=dword:0000001e"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "data" / "saves"));
    // No switch this time: the limit comes from the environment, and the run starts on the
    // settings and folders the first one left.
    EXPECT_EQ(Run("timeout 120 " + m_game.string(), "ZEMBRITH_HEADLESS=1 ZEMBRITH_CLOSE_AFTER_FRAMES=10"), 0)
        << Stderr();
}

TEST_F(GameRunTest, CommandLineZoneStartsOrSaysWhichMapFailed) {
    EXPECT_EQ(Run("timeout 120 " + m_game.string() + " sample.mpr sample.mob",
                  "ZEMBRITH_HEADLESS=1 ZEMBRITH_CLOSE_AFTER_FRAMES=10"),
              0)
        << Stderr();
    EXPECT_EQ(Stderr().find("Can't load map"), std::string::npos) << Stderr();

    // A map that cannot be loaded must end the run with a failure status, not just leave a
    // message.
    EXPECT_NE(Run("timeout 120 " + m_game.string() + " missing.mpr sample.mob",
                  "ZEMBRITH_HEADLESS=1 ZEMBRITH_CLOSE_AFTER_FRAMES=10"),
              0);
    EXPECT_NE(Stderr().find("Can't load map \"missing.mpr\"."), std::string::npos) << Stderr();

    // The objects file is the one named when it is the one that cannot be read.
    ASSERT_EQ(::mkfifo((m_dir / "data" / "pipe.mob").c_str(), 0600), 0);
    struct SCase {
        const char* files;
        std::string said;
    };
    // Nothing ever writes to the pipe, so a plain blocking open for reading would hang until the
    // timeout. The expected text shows that the file's kind is checked and reported instead. For
    // the missing file only the start of the message is fixed.
    const SCase cases[] = {
        // Named as given on the command line, found in the work folder.
        {"sample.mpr pipe.mob", "Can't load map objects \"pipe.mob\". \"pipe.mob\" is not a regular file."},
        {"sample.mpr nothing.mob", "Can't load map objects \"nothing.mob\"."},
    };
    for (const SCase& c : cases) {
        EXPECT_NE(Run("timeout 120 " + m_game.string() + " " + c.files,
                      "ZEMBRITH_HEADLESS=1 ZEMBRITH_CLOSE_AFTER_FRAMES=10"),
                  0)
            << c.files;
        EXPECT_NE(Stderr().find(c.said), std::string::npos) << Stderr();
        // The map itself is good in both cases, so it must not be blamed for the objects file.
        EXPECT_EQ(Stderr().find("Can't load map \"sample.mpr\""), std::string::npos) << Stderr();
    }
}

TEST_F(GameRunTest, RefusedStartupTakesTheWorldsDownCleanly) {
    // A disc folder that never appears: headless, the wait is declined at once and the
    // run ends with 57005 after the worlds were made, leaving nothing behind.
    WriteFileBytes(m_dir / "config" / "zembrith" / "registry.txt",
                   "[HKEY_CURRENT_USER\\Software\\Kestrane Interactive\\Zembrith\\Path Settings]\n"
                   "\"CD-ROM Path\"=\"nodisc\\\\\"\n");
    EXPECT_EQ(Run("timeout 120 " + m_game.string(), "ZEMBRITH_HEADLESS=1"), 57005 & 0xFF) << Stderr();
    // These are the phrases that sanitizer builds write to stderr; finding one means that taking
    // the worlds down after the refusal went wrong, even if the exit status is the expected one.
    EXPECT_EQ(Stderr().find("runtime error"), std::string::npos) << Stderr();
    EXPECT_EQ(Stderr().find("AddressSanitizer"), std::string::npos) << Stderr();
}

TEST_F(GameRunTest, FailedGraphicsProbeEndsWith57005) {
    // A display that does not exist: the video probe fails. (The system's bus library
    // leaks a little when the video start fails, so leaks are not reported here.)
    EXPECT_EQ(Run("timeout 120 " + m_game.string(),
                  "ZEMBRITH_HEADLESS=0 DISPLAY=:bogus WAYLAND_DISPLAY= SDL_VIDEODRIVER=bogus "
                  "ASAN_OPTIONS=detect_leaks=0"),
              57005 & 0xFF);
    // The status alone could come from another refusal, so the text ties it to the video start.
    EXPECT_NE(Stderr().find("Couldn't start video: "), std::string::npos) << Stderr();
}

} // namespace
