#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/InstanceLock.h"
#include "support/SampleCursors.h"
#include "support/ScreenCapture.h"
#include "support/TempDir.h"
#include "ui/MainMenuScreen.h"
#include "world/EntryPoint.h"

extern char** environ;

#include "GameProcessFixture.h"

using namespace gameprocess;

namespace {

// Without a display the run says how it runs, where its files are and how to end
// it; SIGINT, SIGTERM and SIGHUP then end it as a closed window does, and so does the end
// of its frames.
TEST_F(GameProcessTest, HeadlessRunTellsItsFilesAndEndsCleanlyOnSignals) {
    struct SCase {
        int signal; // 0: the frame limit ends the run
        std::vector<std::string> arguments;
        const char* how;
    };
    const SCase cases[] = {
        {SIGINT, {}, "(stopped by SIGINT)"},
        {SIGTERM, {}, "(stopped by SIGTERM)"},
        // The terminal of the run closed.
        {SIGHUP, {}, "(stopped by SIGHUP)"},
        {0, {"-benchmark_20"}, "(reached its frame limit) after 20 frames"},
        // The sample zone named on the command line: server and client in this process.
        {0, {"sample.mpr", "sample.mob", "-benchmark_30"}, "(reached its frame limit) after 30 frames"},
    };
    for (const SCase& c : cases) {
        std::filesystem::remove_all(Config());
        auto game = Start(c.arguments, {"ZEMBRITH_HEADLESS=1"});
        ASSERT_TRUE(game->Started());
        ASSERT_TRUE(game->WaitForOutput(kStarted, kStartLimit)) << game->Output() << Stderr();
        const std::string& out = game->Output();
        for (const std::string& part :
             {std::string("Zembrith runs headless"), "Data (work folder): " + Data().string() + "/\n",
              "Settings: " + Registry().string() + "\n", std::string("Ctrl+C"),
              "SIGTERM (kill " + std::to_string(game->Pid()) + ")"})
            EXPECT_NE(out.find(part), std::string::npos) << part << " in\n" << out;
        if (c.signal) game->Signal(c.signal);
        EXPECT_EQ(game->WaitForExit(kEndLimit), 0) << c.how << "\n" << game->Output() << Stderr();
        EXPECT_NE(out.find(std::string("Zembrith ended ") + c.how), std::string::npos) << out;
        EXPECT_NE(out.find("settings saved; exit code 0.\n"), std::string::npos) << out;
        // Without a zone on the command line the game opens on its main menu.
        const bool zoneGiven = !c.arguments.empty() && c.arguments[0] == "sample.mpr";
        EXPECT_EQ(out.find("Opened on the main menu zone (ZoneMainMenuNew.mpr).\n") != std::string::npos,
                  !zoneGiven)
            << out;
        EXPECT_TRUE(std::filesystem::exists(Registry())) << c.how;
        ExpectCleanEnd();
    }
}

// A copy that finds the lock held says it is already running; one that cannot make
// the lock says where and why. Both are failed starts (exit 255).
TEST_F(GameProcessTest, LockFailuresAreToldApartFromARunningCopy) {
    WriteFileBytes(m_dir / "file", "not a folder");
    platform::CInstanceLock running;
    ASSERT_EQ(running.Acquire(Config() / "zembrith" / "ZBGAME.lock"),
              platform::CInstanceLock::EResult::Acquired);
    struct SCase {
        std::vector<std::string> environment;
        std::string message;
    };
    const SCase cases[] = {
        {{}, "Zembrith is already running (process " + std::to_string(::getpid()) + " holds the lock "},
        {{"XDG_CONFIG_HOME=" + (m_dir / "file").string()},
         "Cannot create the lock at " + (m_dir / "file" / "zembrith" / "ZBGAME.lock").string() + ": "},
        {{"XDG_CONFIG_HOME", "HOME=/proc/zembrith-nowhere"},
         "Cannot create the lock at /proc/zembrith-nowhere/.config/zembrith/ZBGAME.lock: "},
    };
    for (const SCase& c : cases) {
        std::vector<std::string> environment{"ZEMBRITH_HEADLESS=1"};
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        auto game = Start({}, environment);
        EXPECT_EQ(game->WaitForExit(kEndLimit), 255) << c.message;
        EXPECT_NE(Stderr().find(c.message), std::string::npos) << Stderr();
        EXPECT_EQ(game->Output().find(kStarted), std::string::npos) << game->Output();
        ExpectCleanEnd();
    }
}

// In a window on a display the same signals end the game the same way, and a display
// that goes away ends it with a message instead of hanging.
TEST_F(GameProcessTest, WindowedGameEndsOnSignalsAndWhenTheDisplayGoes) {
    CXServer server(m_dir);
    if (!server.Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(server.Display().empty()) << ReadFileBytes(m_dir / "xvfb.txt");
    const std::vector<std::string> onDisplay{"ZEMBRITH_HEADLESS=0",     "DISPLAY=" + server.Display(),
                                             "WAYLAND_DISPLAY",         "SDL_VIDEODRIVER=x11",
                                             "LIBGL_ALWAYS_SOFTWARE=1", kPacedFrames};

    auto game = Start({}, onDisplay);
    ASSERT_TRUE(game->WaitForOutput(kStarted, kStartLimit)) << game->Output() << Stderr();
    EXPECT_NE(game->Output().find("in a window on display " + server.Display()), std::string::npos)
        << game->Output();
    game->Signal(SIGTERM);
    EXPECT_EQ(game->WaitForExit(kEndLimit), 0) << game->Output() << Stderr();
    EXPECT_NE(game->Output().find("(stopped by SIGTERM)"), std::string::npos) << game->Output();
    EXPECT_TRUE(std::filesystem::exists(Registry()));
    ExpectCleanEnd();

    std::filesystem::remove_all(Config());
    game = Start({}, onDisplay);
    ASSERT_TRUE(game->WaitForOutput(kStarted, kStartLimit)) << game->Output() << Stderr();
    server.Stop();
    EXPECT_EQ(game->WaitForExit(kEndLimit), 1) << game->Output() << Stderr();
    EXPECT_NE(Stderr().find("Lost the display " + server.Display()), std::string::npos) << Stderr();
    EXPECT_NE(game->Output().find("(lost the display)"), std::string::npos) << game->Output();
    EXPECT_NE(game->Output().find("settings saved; exit code 1."), std::string::npos) << game->Output();
    EXPECT_TRUE(std::filesystem::exists(Registry()));
    ExpectCleanEnd();
}

// A display killed at any moment of start-up, before, while and after the window and
// its OpenGL context are made, ends the run cleanly: once the game has reached the
// display, with exit code 1 and the end line with the settings saved; before it
// connected, with the video's or the window's failure told on standard error and a
// failure's exit code. Never a crash, a hang, or Xlib's own exit.
TEST_F(GameProcessTest, ADisplayKilledDuringStartUpEndsTheRunCleanly) {
    const auto onDisplay = [](const std::string& display) {
        return std::vector<std::string>{"ZEMBRITH_HEADLESS=0", "DISPLAY=" + display, "WAYLAND_DISPLAY",
                                        "SDL_VIDEODRIVER=x11", "LIBGL_ALWAYS_SOFTWARE=1"};
    };
    // The kills fall at parts of the time the window takes to come up undisturbed.
    double windowMilliseconds = 0;
    {
        CXServer server(m_dir);
        if (!server.Installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_FALSE(server.Display().empty()) << ReadFileBytes(m_dir / "xvfb.txt");
        const auto start = Clock::now();
        auto game = Start({}, onDisplay(server.Display()));
        ASSERT_TRUE(game->WaitForOutput(kStarted, kStartLimit)) << game->Output() << Stderr();
        windowMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        game->Signal(SIGTERM);
        ASSERT_EQ(game->WaitForExit(kEndLimit), 0) << game->Output() << Stderr();
    }
    const double kMoments[] = {0.0, 0.2, 0.4, 0.55, 0.7, 0.8, 0.9, 1.0, 1.3};
    int endLines = 0;
    for (const double moment : kMoments) {
        std::filesystem::remove_all(Config());
        CXServer server(m_dir);
        ASSERT_FALSE(server.Display().empty()) << ReadFileBytes(m_dir / "xvfb.txt");
        auto game = Start({}, onDisplay(server.Display()));
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(windowMilliseconds * moment));
        server.Kill();
        const std::optional<int> status = game->WaitForExit(kEndLimit);
        const std::string& out = game->Output();
        const std::string err = Stderr();
        SCOPED_TRACE("killed at " + std::to_string(moment) + " of " + std::to_string(windowMilliseconds) +
                     " ms\n" + out + err);
        ASSERT_TRUE(status) << "ended by a signal or hung";
        EXPECT_EQ(err.find("XIO:"), std::string::npos) << "Xlib's default handler ended the run";
        if (out.find("Zembrith ended") != std::string::npos) {
            ++endLines;
            EXPECT_EQ(*status, 1);
            EXPECT_NE(out.find("Zembrith ended (lost the display) after "), std::string::npos);
            EXPECT_NE(err.find("Lost the display " + server.Display()), std::string::npos);
            // Lost while the video was probed, before the settings were read: they are
            // left as they were rather than written over with defaults.
            if (out.find("; the settings were not saved; exit code 1.\n") != std::string::npos) {
                EXPECT_EQ(err.find("Settings: "), std::string::npos) << "a save that failed";
                EXPECT_FALSE(std::filesystem::exists(Registry()));
            } else {
                EXPECT_NE(out.find("; settings saved; exit code 1.\n"), std::string::npos);
                EXPECT_TRUE(std::filesystem::exists(Registry()));
            }
        } else {
            // Gone before the game connected: the video check or the window fails, says so
            // with its own reason alone, and the run ends with a failure's exit code.
            const bool refused = *status == 173 && err.find("Couldn't start video: ") != std::string::npos;
            const bool noWindow =
                *status == 1 && err.find("Can't create the game window: ") != std::string::npos;
            EXPECT_TRUE(refused || noWindow) << "exit code " << *status;
            EXPECT_EQ(err.find(BuiltInStartupMessages()[0]), std::string::npos) << "the old graphics text";
            EXPECT_EQ(out.find(kStarted), std::string::npos);
        }
        ExpectCleanEnd();
    }
    EXPECT_GT(endLines, 0) << "no kill came after the game reached the display";
}

// An X server of the machine that listens on its socket file (a stand-in listening on
// "X<N>" in the machine's X socket folder) is out of reach of the test: neither a child of
// the test given ":N" nor the test's own dump of ":N" finds it, so a game whose own server
// was killed cannot open on another server that holds the same number.
TEST_F(GameProcessTest, TheMachinesXSocketFilesAreOutOfTheTestsReach) {
    const std::filesystem::path xdotool = FindProgram("xdotool");
    if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed";
    if (PrivateXSocketFolder() < 0) GTEST_SKIP() << "the machine allows no mount namespace";
    // A display number no server of the machine holds.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    const std::unique_ptr<const int, void (*)(const int*)> closed(
        &listener, [](const int* handle) { ::close(*handle); });
    std::string number, file;
    for (int n = 900; n < 1000 && number.empty(); ++n) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        file = std::string(kXSocketFolder) + "/X" + std::to_string(n);
        std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
        if (!std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
            ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            number = std::to_string(n);
    }
    ASSERT_FALSE(number.empty()) << "no free display number in " << kXSocketFolder;
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removed(
        &file, [](const std::string* path) { ::unlink(path->c_str()); });
    ASSERT_EQ(::listen(listener, 4), 0) << std::strerror(errno);

    const std::function<void()> reachers[] = {
        [&] {
            CChildProcess tool({xdotool.string(), "getmouselocation"}, {"DISPLAY=:" + number}, m_dir.Path(),
                               m_dir / "xdotool.txt");
            EXPECT_NE(tool.WaitForExit(kEndLimit), 0) << ReadFileBytes(m_dir / "xdotool.txt");
        },
        [&] { EXPECT_TRUE(DumpDisplay(":" + number).pixels.empty()); },
    };
    for (size_t i = 0; i < std::size(reachers); ++i) {
        // A connection that came is taken and closed at once, so that the client fails
        // rather than waiting for a server's greeting.
        std::atomic<bool> done{false};
        bool reached = false;
        std::thread watcher([&] {
            for (pollfd entry{listener, POLLIN, 0}; !done; entry.revents = 0)
                if (::poll(&entry, 1, 50) > 0) {
                    reached = true;
                    if (const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                        connection >= 0)
                        ::close(connection);
                }
        });
        reachers[i]();
        done = true;
        watcher.join();
        EXPECT_FALSE(reached) << (i == 0 ? "a child of the test" : "the test's dump") << " reached " << file;
    }
}

// What `make run` shows: the game started without a zone opens on its main menu
// zone, whose terrain fills the window. The picture is kept as a screenshot.
TEST_F(GameProcessTest, TheRunOpensOnTheMainMenuZone) {
    CXServer server(m_dir);
    if (!server.Installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(server.Display().empty()) << ReadFileBytes(m_dir / "xvfb.txt");
    auto game = Start({}, {"ZEMBRITH_HEADLESS=0", "DISPLAY=" + server.Display(), "WAYLAND_DISPLAY",
                           "SDL_VIDEODRIVER=x11", "LIBGL_ALWAYS_SOFTWARE=1", kPacedFrames});
    ASSERT_TRUE(game->WaitForOutput("Opened on the main menu zone", kStartLimit))
        << game->Output() << Stderr();

    // Dumps of the display until the zone is drawn (a bounded number of them).
    SScreenPicture picture;
    size_t lit = 0;
    for (int attempt = 0; attempt < 200 && lit < 1000; ++attempt) {
        picture = DumpDisplay(server.Display());
        ASSERT_FALSE(picture.pixels.empty()) << "no 32-bit dump of " << server.Display();
        lit = static_cast<size_t>(
            std::count_if(picture.pixels.begin(), picture.pixels.end(), [](uint32_t p) { return p != 0; }));
        if (lit < 1000) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(
        WriteScreenCapture(picture.pixels, picture.width, picture.height, m_dir.Path(), "main_menu.bmp"));
    EXPECT_GE(lit, 1000u) << "the main menu zone is drawn";
    game->Signal(SIGTERM);
    game->WaitForExit(kEndLimit);
    EXPECT_NE(game->Output().find("(stopped by SIGTERM)"), std::string::npos) << game->Output();
    EXPECT_NE(game->Output().find("settings saved; exit code 0."), std::string::npos) << game->Output();
    // Mesa's software rasteriser keeps two small blocks to the end; the sanitized game
    // keeps the driver loaded, so its suppression names them and nothing else is excused.
    ExpectCleanEnd();
}

// Every place where the cursor's picture shows in the dump: all its pixels that are not
// black (transparent) equal there, to the precision of a 16-bit display (5-6-5).
std::vector<std::pair<int32_t, int32_t>> FindCursor(const SScreenPicture& screen,
                                                    const SSampleCursor& cursor) {
    const auto to565 = [](uint32_t rgb) {
        return (rgb >> 8 & 0xF800u) | (rgb >> 5 & 0x07E0u) | (rgb >> 3 & 0x1Fu);
    };
    std::vector<std::pair<int32_t, int32_t>> found;
    const auto width = static_cast<int32_t>(cursor.width), height = static_cast<int32_t>(cursor.height);
    for (int32_t top = 0; top + height <= screen.height; ++top)
        for (int32_t left = 0; left + width <= screen.width; ++left) {
            bool same = true;
            for (int32_t y = 0; y < height && same; ++y)
                for (int32_t x = 0; x < width && same; ++x) {
                    const uint32_t colour = cursor.argb[static_cast<size_t>(y * width + x)] & 0xFFFFFFu;
                    same = colour == 0 ||
                           to565(screen.pixels[static_cast<size_t>((top + y) * screen.width + left + x)]) ==
                               to565(colour);
                }
            if (same) found.emplace_back(left, top);
        }
    return found;
}

// In per-frame mode the software cursor is drawn into the frames and follows the system
// pointer: moved to (400, 300), the default cursor of the set the settings choose (the
// small one) shows there, over the zone, and nowhere else.
TEST_F(GameProcessTest, TheCursorIsDrawnWhereThePointerIs) {
    WriteFileBytes(Registry(),
                   "[HKEY_CURRENT_USER\\Software\\Kestrane Interactive\\Zembrith\\General Settings]\n"
                   "\"FPSIndependentCursor\"=dword:00000000\n");
    CXServer server(m_dir);
    if (!server.Installed()) GTEST_SKIP() << "Xvfb is not installed";
    const std::filesystem::path xdotool = FindProgram("xdotool");
    if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_FALSE(server.Display().empty()) << ReadFileBytes(m_dir / "xvfb.txt");
    auto game = Start({}, {"ZEMBRITH_HEADLESS=0", "DISPLAY=" + server.Display(), "WAYLAND_DISPLAY",
                           "SDL_VIDEODRIVER=x11", "LIBGL_ALWAYS_SOFTWARE=1", kPacedFrames});
    ASSERT_TRUE(game->WaitForOutput("Opened on the main menu zone", kStartLimit))
        << game->Output() << Stderr();
    CChildProcess move({xdotool.string(), "mousemove", "400", "300"}, {"DISPLAY=" + server.Display()},
                       m_dir.Path(), m_dir / "xdotool.txt");
    ASSERT_EQ(move.WaitForExit(kEndLimit), 0) << ReadFileBytes(m_dir / "xdotool.txt");

    const SSampleCursor cursor = MakeSampleCursor(0, true);
    const std::vector<std::pair<int32_t, int32_t>> wanted{{400, 300}};
    std::vector<std::pair<int32_t, int32_t>> found;
    // Dumps until a frame drawn after the move shows (a bounded number of them).
    for (int attempt = 0; attempt < 200 && found != wanted; ++attempt) {
        const SScreenPicture picture = DumpDisplay(server.Display());
        ASSERT_FALSE(picture.pixels.empty()) << "no 32-bit dump of " << server.Display();
        found = FindCursor(picture, cursor);
        if (found == wanted) {
            EXPECT_TRUE(WriteScreenCapture(picture.pixels, picture.width, picture.height, m_dir.Path(),
                                           "cursor.bmp"));
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_EQ(found, wanted);
    game->Signal(SIGTERM);
    game->WaitForExit(kEndLimit);
    EXPECT_NE(game->Output().find("settings saved; exit code 0."), std::string::npos) << game->Output();
    for (const char* trouble : {"runtime error", "ERROR: AddressSanitizer"})
        EXPECT_EQ(Stderr().find(trouble), std::string::npos) << Stderr();
}

} // namespace

namespace {} // namespace

// The running game driven with the mouse as a player would: the main menu shows its
// version text over the zone; a click on NewGame brings the difficulty dialog over the
// scene turned grey; Return starts the new game, whose start zone the debug output names
// and whose battle screen shows its panels around the party standing on grass.
TEST_F(GameProcessTest, TheMouseStartsANewGameFromTheMainMenu) {
    if (!StartOnDisplay()) return;
    const auto area = [](const SArea& a) {
        return static_cast<size_t>((a.right - a.left) * (a.bottom - a.top));
    };

    // The version text, bottom right, over the zone's scene.
    constexpr platform::SRect kVersionRect = CMainMenuScreen::kVersionRect;
    constexpr SArea kVersionArea{kVersionRect.left, kVersionRect.top, kVersionRect.right,
                                 kVersionRect.bottom};
    const SScreenPicture menu = DumpScreenUntil("new_game_1_main_menu.bmp", [&](const SScreenPicture& p) {
        return CountPixels(p, kVersionArea, IsVersionTextPixel) >= 50;
    });
    ASSERT_FALSE(menu.pixels.empty()) << "not a 32-bit dump";
    EXPECT_GE(CountPixels(menu, kVersionArea, IsVersionTextPixel), 50u) << "the version text's pixels";
    EXPECT_GE(DistinctColours(menu, {0, 0, 800, 480}), 32u) << "the scene above the version text";

    // NewGame, (300, 180)-(500, 220) in the sample menus: the difficulty dialog over the
    // scene turned grey.
    Drive({"mousemove", "400", "200", "click", "1"});
    constexpr SArea kScreen{0, 0, 800, 600};
    const SScreenPicture dialog = DumpScreenUntil("new_game_2_difficulty.bmp", [&](const SScreenPicture& p) {
        return CountPixels(p, kScreen, IsGrey) > 800 * 600 * 6 / 10;
    });
    ASSERT_FALSE(dialog.pixels.empty());
    EXPECT_GT(CountPixels(dialog, kScreen, IsGrey), 800u * 600 * 6 / 10)
        << "the scene is grey behind the dialog";
    // Above the dialog the scene shows on in shades of grey, not black.
    constexpr SArea kAbove{0, 0, 800, 180};
    EXPECT_GE(DistinctColours(dialog, kAbove), 2u) << "the grey scene shows above the dialog";
    EXPECT_LT(CountPixels(dialog, kAbove, [](uint32_t rgb) { return rgb == 0; }), area(kAbove) / 2)
        << "the scene behind the dialog is black";
    EXPECT_LT(CountPixels(dialog, kScreen, [](uint32_t rgb) { return IsGrey(rgb) && Channel(rgb, 8) > 160; }),
              800u * 600 / 4)
        << "dark grey, not light";

    // Return takes the dialog's default: the new game enters the start zone.
    Drive({"key", "Return"});
    WaitForStderr("Entered the zone gz1g");
    EXPECT_NE(Stderr().find("Entered the zone gz1g (world mode 1)"), std::string::npos) << Stderr();

    // The party on grass in the middle; the top strip, the clock and the gait selector
    // (bottom corners) drawn over the world.
    constexpr SArea kParty{300, 220, 500, 420};
    constexpr SArea kSelector{0, 540, 40, 600}, kClock{760, 565, 800, 600};
    // The top strip is a frame around a translucent dark box: the world shows through
    // it, darker than just below the strip.
    constexpr SArea kStripFrame{190, 90, 610, 93}, kStripInside{190, 25, 610, 85},
        kBelowStrip{190, 97, 610, 130};
    const auto drawn = [](const SScreenPicture& p, const SArea& area) {
        return CountPixels(p, area, [](uint32_t rgb) { return !IsGround(rgb) && !IsWater(rgb) && rgb != 0; });
    };
    const SScreenPicture battle =
        DumpScreenUntil("new_game_3_battle_screen.bmp", [&](const SScreenPicture& p) {
            return CountPixels(p, kParty, IsGround) > area(kParty) / 2 &&
                   drawn(p, kStripFrame) > area(kStripFrame) * 8 / 10;
        });
    ASSERT_FALSE(battle.pixels.empty());
    EXPECT_GT(CountPixels(battle, kParty, IsGround), area(kParty) / 2) << "grass around the party";
    for (const auto& [name, panel] :
         {std::pair{"top strip's frame", kStripFrame}, {"gait selector", kSelector}, {"clock", kClock}})
        EXPECT_GT(drawn(battle, panel), area(panel) / 2) << name;
    const auto brightness = [&area](const SScreenPicture& p, const SArea& a) {
        uint64_t sum = 0;
        CountPixels(p, a, [&sum](uint32_t rgb) {
            sum += static_cast<uint64_t>(Channel(rgb, 16) + Channel(rgb, 8) + Channel(rgb, 0));
            return true;
        });
        return static_cast<double>(sum) / static_cast<double>(std::max<size_t>(1, area(a)));
    };
    EXPECT_LT(brightness(battle, kStripInside), brightness(battle, kBelowStrip) * 0.85)
        << "the top strip's box darkens the world behind it";

    // The autosave of the entered zone pictures the zone as the party sees it: the battle
    // screen's frame scaled to 256 x 192 (RGB565), its panels over the grass around the
    // party, not the menu's view over the lake.
    WaitForStderr("Saved savea");
    const std::string shot = ReadFileBytes(Data() / "saves" / "savea" / "shot.sav");
    ASSERT_EQ(shot.size(), 256u * 192 * 2) << Stderr();
    SScreenPicture picture;
    picture.width = 256;
    picture.height = 192;
    for (size_t i = 0; i + 1 < shot.size(); i += 2) {
        const uint32_t p =
            static_cast<uint8_t>(shot[i]) | static_cast<uint32_t>(static_cast<uint8_t>(shot[i + 1])) << 8;
        picture.pixels.push_back((p >> 11 & 0x1F) << 19 | (p >> 5 & 0x3F) << 10 | (p & 0x1F) << 3);
    }
    const auto scaled = [](const SArea& a) {
        return SArea{a.left * 256 / 800, a.top * 192 / 600, a.right * 256 / 800, a.bottom * 192 / 600};
    };
    EXPECT_GT(CountPixels(picture, scaled(kParty), IsGround), area(scaled(kParty)) / 2)
        << "grass around the party in the autosave's picture";
    EXPECT_LT(brightness(picture, scaled(kStripInside)), brightness(picture, scaled(kBelowStrip)) * 0.85)
        << "the top strip in the picture";

    // Every texture, figure and file the new game asks for is in the sample data or made
    // from it, the humans' composed skins among them: none is looked for in vain.
    EXPECT_EQ(MissingDataLines(Stderr()), "") << "lines telling of missing data";

    EndOnDisplay();
}
