#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/TempDir.h"

extern char** environ;

#include "GameProcessFixture.h"

using namespace gameprocess;

// A fatal error in a window: its text reaches standard error before its box shows, a
// stop signal ends the game at the box as it does elsewhere, and the box's process
// does nothing but show the box.
namespace {

// The system message box's back (RGB 56, 54, 53, give or take a little) covers this
// much of the screen.
bool FatalBoxShown(const SScreenPicture& picture) {
    const auto near = [](uint32_t rgb, uint32_t shift, int value) {
        const int channel = static_cast<int>((rgb >> shift) & 0xFF);
        return channel >= value - 3 && channel <= value + 3;
    };
    return CountPixels(picture, {0, 0, picture.width, picture.height}, [&](uint32_t rgb) {
               return near(rgb, 16, 55) && near(rgb, 8, 55) && near(rgb, 0, 55);
           }) > 12000;
}

bool FatalBoxGone(const SScreenPicture& picture) {
    return !picture.pixels.empty() && !FatalBoxShown(picture);
}

constexpr std::string_view kFatalText = "Can't open file \"menus.reg\" with the main/esc menu rects\n";
constexpr std::string_view kDamagedMenus = "Damaged file \"./res/menus.res\": not a resource archive";

class GameProcessFatalTest : public GameProcessTest {
protected:
    // The game started on a display of the test's own with its menu archive damaged, so
    // that start-up ends in the fatal box; true once standard error holds the fatal text
    // and the box shows.
    bool StartIntoFatalBox(const char* screenshot) {
        std::filesystem::remove_all(Config());
        WriteFileBytes(Data() / "res" / "menus.res", "This file is no archive of resources.");
        m_server = std::make_unique<CXServer>(m_dir);
        if (!m_server->Installed()) {
            [] { GTEST_SKIP() << "Xvfb is not installed"; }();
            return false;
        }
        if (m_server->Display().empty()) {
            ADD_FAILURE() << ReadFileBytes(m_dir / "xvfb.txt");
            return false;
        }
        m_running = Start({}, {"ZEMBRITH_HEADLESS=0", "DISPLAY=" + m_server->Display(), "WAYLAND_DISPLAY",
                               "SDL_VIDEODRIVER=x11", "LIBGL_ALWAYS_SOFTWARE=1", kPacedFrames});
        if (!WaitForStderr(kFatalText) || !WaitForStderr(kDamagedMenus)) {
            ADD_FAILURE() << "no fatal text on standard error while the box is up\n" << Stderr();
            return false;
        }
        if (!FatalBoxShown(DumpScreenUntil(screenshot, FatalBoxShown))) {
            ADD_FAILURE() << "no fatal box on the screen\n" << Stderr();
            return false;
        }
        return true;
    }

    // The settings file as it lies now (start-up writes it): its inode and time of last
    // change, so that a write, even of the same bytes, is seen.
    std::string SettingsFileState() const {
        struct stat status {};
        if (::stat(Registry().c_str(), &status) != 0) return "none";
        return std::to_string(status.st_ino) + "@" + std::to_string(status.st_mtim.tv_sec) + "." +
               std::to_string(status.st_mtim.tv_nsec);
    }

    size_t EndLines() const {
        size_t count = 0;
        for (size_t at = 0; (at = m_running->Output().find("Zembrith ended", at)) != std::string::npos; ++at)
            ++count;
        return count;
    }
};

TEST_F(GameProcessFatalTest, StopSignalsEndTheGameAtItsFatalBox) {
    struct SCase {
        int signal;
        const char* endLine;
    };
    const SCase cases[] = {
        {SIGTERM, "Zembrith ended (a fatal error; stopped by SIGTERM at its box) after "},
        {SIGINT, "Zembrith ended (a fatal error; stopped by SIGINT at its box) after "},
        {SIGHUP, "Zembrith ended (a fatal error; stopped by SIGHUP at its box) after "},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.endLine);
        if (!StartIntoFatalBox("fatal_box.bmp")) return;
        const std::string settings = SettingsFileState();
        m_running->Signal(c.signal);
        EXPECT_EQ(m_running->WaitForExit(kEndLimit), 255) << m_running->Output() << Stderr();
        // The box's own process went with the game: nothing holds the output any more.
        EXPECT_TRUE(m_running->WaitForOutputEnd(kEndLimit));
        EXPECT_TRUE(FatalBoxGone(DumpScreenUntil("fatal_box_gone.bmp", FatalBoxGone)));
        EXPECT_NE(m_running->Output().find(c.endLine), std::string::npos) << m_running->Output();
        EXPECT_NE(m_running->Output().find("; the settings were not saved; exit code -1 (status 255).\n"),
                  std::string::npos)
            << m_running->Output();
        EXPECT_EQ(EndLines(), 1u) << m_running->Output();
        EXPECT_EQ(SettingsFileState(), settings) << "the settings were written";
        ExpectCleanEnd();
    }
}

// The display going away under the box ends the box alone: the game's own ending for
// a lost display (the settings written, its end line) is not run there; the game ends
// as a fatal error does. The game killed outright takes its box along.
TEST_F(GameProcessFatalTest, TheBoxProcessOnlyShowsTheBox) {
    if (!StartIntoFatalBox("fatal_box_display.bmp")) return;
    std::string settings = SettingsFileState();
    m_server->Kill();
    EXPECT_EQ(m_running->WaitForExit(kEndLimit), 255) << m_running->Output() << Stderr();
    EXPECT_TRUE(m_running->WaitForOutputEnd(kEndLimit));
    EXPECT_NE(m_running->Output().find("Zembrith ended (a fatal error) after "), std::string::npos)
        << m_running->Output();
    EXPECT_EQ(EndLines(), 1u) << m_running->Output();
    EXPECT_EQ(m_running->Output().find("lost the display"), std::string::npos) << m_running->Output();
    EXPECT_EQ(Stderr().find("Lost the display"), std::string::npos) << Stderr();
    EXPECT_EQ(SettingsFileState(), settings) << "the settings were written";
    ExpectCleanEnd();

    if (!StartIntoFatalBox("fatal_box_killed.bmp")) return;
    settings = SettingsFileState();
    m_running->Signal(SIGKILL);
    EXPECT_FALSE(m_running->WaitForExit(kEndLimit).has_value());
    EXPECT_TRUE(m_running->WaitForOutputEnd(kEndLimit)) << "the box outlived the game";
    EXPECT_TRUE(FatalBoxGone(DumpScreenUntil("fatal_box_killed_gone.bmp", FatalBoxGone)));
    m_server->Kill();
    EXPECT_EQ(m_running->Output().find("Zembrith ended"), std::string::npos) << m_running->Output();
    EXPECT_EQ(SettingsFileState(), settings) << "the settings were written";
}

// A damaged file that a fatal error comes from is named, with why, beside the error's
// own text, on standard error (and in the box), and every path there is written with '/'.
TEST_F(GameProcessFatalTest, AFatalErrorNamesTheDamagedFileBehindIt) {
    enum class EDamage { Cut, Scribbled };
    struct SCase {
        const char* file;
        EDamage damage;
        std::vector<std::string> arguments;
        const char* fatalText;
        const char* damaged;
    };
    const std::vector<std::string> zone{"gz1g.mpr", "gz1g.mob", "-benchmark_30"};
    const SCase cases[] = {
        {"res/menus.res",
         EDamage::Scribbled,
         {"-benchmark_30"},
         "Can't open file \"menus.reg\" with the main/esc menu rects",
         "Damaged file \"./res/menus.res\": not a resource archive (wrong format)."},
        // The terrain names its map, which is sound: the textures it needs are not there. The
        // main menu zone's terrain is made some frames into the run.
        {"res/textures.res",
         EDamage::Cut,
         {"-benchmark_1000"},
         "Can't load terrain or map file \"./maps/ZoneMainMenuNew.mpr\".",
         "Damaged file \"./res/textures.res\": directory and names lie outside the archive."},
        {"res/database.res",
         EDamage::Cut,
         {"-benchmark_30"},
         "Can't open database file \"./res/database.res\"",
         "Damaged file \"./res/database.res\": directory and names lie outside the archive."},
        {"res/figures.res", EDamage::Cut, zone, "Can't load skeleton file for \"crate\"",
         "Damaged file \"./res/figures.res\": directory and names lie outside the archive."},
        {"maps/gz1g.mpr", EDamage::Scribbled, zone, "CWorldServer::NewZone()\n Can't load map.",
         "Damaged file \"./maps/gz1g.mpr\": not a resource archive (wrong format)."},
        {"maps/gz1g.grp", EDamage::Cut, zone, "CWorldServer::NewZone()\n Can't load map.",
         "Damaged file \"./maps/gz1g.grp\": the path-search graph it holds is refused."},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::remove_all(Data());
        const std::string error = CopySampleData(BuildProgram("make_sample_data"), Data());
        ASSERT_TRUE(error.empty()) << error;
        const std::filesystem::path path = Data() / c.file;
        const std::string bytes = ReadFileBytes(path);
        ASSERT_GT(bytes.size(), 64u);
        WriteFileBytes(path, c.damage == EDamage::Cut ? bytes.substr(0, bytes.size() / 2)
                                                      : "Scribbled over" + bytes.substr(14));
        auto game = Start(c.arguments, {"ZEMBRITH_HEADLESS=1"});
        EXPECT_EQ(game->WaitForExit(kEndLimit), 255) << game->Output() << Stderr();
        const std::string err = Stderr();
        EXPECT_NE(err.find(std::string("Zembrith\n") + c.fatalText), std::string::npos) << err;
        EXPECT_NE(err.find(c.damaged), std::string::npos) << err;
        for (const char* backslashed : {".\\res\\", ".\\maps\\"})
            EXPECT_EQ(err.find(backslashed), std::string::npos) << err;
        EXPECT_NE(game->Output().find("Zembrith ended (a fatal error) after "), std::string::npos)
            << game->Output();
        ExpectCleanEnd();
    }
}

} // namespace
