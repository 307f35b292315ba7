// The running game's saves on a display of its own, driven with xdotool: a quick save
// stopped between the renames of its folders is put back when the slots are listed and
// when F9 loads it; a quick save on a full disk is told in the game's own box, which
// stays with the real reason; a refused load is told in that box too, while the frame
// loop goes on and still answers a stop signal, and a slot whose "mission.sav" is cut
// short is refused so, the game playing on; a travel refused on a read-only disk leaves
// the party where it stood and in the player's hands; a game loaded with F9 or from the
// main menu's load screen has its party where it was saved.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "GameProcessFixture.h"
#include "ui/MainMenuScreen.h"

namespace {

namespace fs = std::filesystem;
using gameprocess::Channel;
using gameprocess::CountPixels;
using gameprocess::IsBoxTitle;
using gameprocess::SArea;

// The interface box's text colour, RGB (228, 215, 167), give or take the font's edges.
bool IsBoxText(uint32_t rgb) {
    return std::abs(Channel(rgb, 16) - 228) <= 30 && std::abs(Channel(rgb, 8) - 215) <= 30 &&
           std::abs(Channel(rgb, 0) - 167) <= 30;
}

// The middle of the screen, where the interface box stands, clear of the battle screen's panels.
constexpr SArea kBoxArea{200, 150, 600, 450};

// The sample start zone's bandit.
constexpr const char* kBandit = "GetObject(300)";
// Where the camera centres on the party.
constexpr int32_t kPartyX = 400, kPartyY = 320;

struct SPlace {
    double x = 0, y = 0;
};

double Apart(const SPlace& a, const SPlace& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

class GameProcessSavesTest : public GameProcessTest {
protected:
    fs::path Saves() const { return Data() / "saves"; }

    // Where the party's leader stands, as the game tells it.
    SPlace Leader() {
        const std::vector<std::string> answers =
            Ask(std::vector<std::string>{"GetX(GetLeader())", "GetY(GetLeader())"});
        return {std::atof(answers[0].c_str()), std::atof(answers[1].c_str())};
    }
    // The leader's place once two asks in a row find it there.
    SPlace LeaderAtRest() {
        SPlace before = Leader();
        for (int ask = 0; ask < 20; ++ask) {
            const SPlace now = Leader();
            if (Apart(now, before) < 0.01) return now;
            before = now;
        }
        ADD_FAILURE() << "the party never stood still\n" << Stderr();
        return before;
    }
    // A click on the ground at the screen offset from the party; the party walks there.
    SPlace WalkBy(int32_t dx, int32_t dy) {
        const SPlace from = LeaderAtRest();
        SPlace to = from;
        for (int click = 0; click < 3 && Apart(to, from) < 1.0; ++click) {
            Drive({"mousemove", std::to_string(kPartyX + dx), std::to_string(kPartyY + dy), "click", "1"});
            Drive({"mousemove", "790", "300"});
            to = LeaderAtRest();
        }
        EXPECT_GT(Apart(to, from), 1.0) << "the party did not walk\n" << Stderr();
        return to;
    }

    // What a stop between the two renames of a quick save leaves: the old game in
    // "saveq..old", the new one whole in "saveq..new", and no "saveq".
    void InterruptQuickSave() {
        fs::copy(Saves() / "saveq", Saves() / "saveq..old", fs::copy_options::recursive);
        fs::rename(Saves() / "saveq", Saves() / "saveq..new");
    }

    // The interface box shows within a few frames; then dumps of the display over the
    // seconds must each show it still.
    void ExpectBoxStays(const char* name, const std::function<bool(uint32_t)>& pixel,
                        std::chrono::seconds span) {
        DumpScreenUntil(name, [&](const SScreenPicture& p) { return CountPixels(p, kBoxArea, pixel) > 40u; });
        const auto end = gameprocess::Clock::now() + span;
        int dumps = 0;
        while (gameprocess::Clock::now() < end) {
            const SScreenPicture picture = gameprocess::DumpDisplay(m_server->Display());
            ASSERT_FALSE(picture.pixels.empty());
            ASSERT_GT(CountPixels(picture, kBoxArea, pixel), 40u) << name << ", dump " << dumps;
            ++dumps;
            // A dump every twentieth of a second sees each of the game's frames.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        DumpScreenUntil(name, [](const SScreenPicture&) { return true; });
    }

    // Return until the interface box is gone, the dump that shows it gone kept under the
    // name: a key the busy game did not take is given again.
    void CloseBox(const char* name) {
        const auto boxShown = [](const SScreenPicture& p) {
            return CountPixels(p, kBoxArea, IsBoxText) > 40u;
        };
        for (int attempt = 0; attempt < 3 && boxShown(gameprocess::DumpDisplay(m_server->Display()));
             ++attempt) {
            Drive({"key", "Return"});
            DumpScreenUntil(
                name, [&](const SScreenPicture& p) { return !boxShown(p); }, 40);
        }
    }
};

constexpr const char* kRepaired =
    "The saved game \"saveq\" was being replaced when the game stopped; it is repaired.";

// The save and load screens: the gold OK and red Cancel buttons below the slot list.
bool SlotScreenShown(const GameProcessTest::SScreenPicture& p) {
    const auto near = [](uint32_t rgb, int32_t r, int32_t g, int32_t b) {
        return std::abs(Channel(rgb, 16) - r) <= 16 && std::abs(Channel(rgb, 8) - g) <= 16 &&
               std::abs(Channel(rgb, 0) - b) <= 16;
    };
    return CountPixels(p, {168, 530, 232, 570}, [&](uint32_t rgb) { return near(rgb, 187, 136, 68); }) >
               1500 &&
           CountPixels(p, {568, 530, 632, 570}, [&](uint32_t rgb) { return near(rgb, 136, 51, 34); }) > 1500;
}

// Games saved and loaded with the party away from where the zone places it.
class GameProcessLoadTest : public GameProcessSavesTest {
protected:
    // Once the slot loaded (told after the offset in standard error) and its battle screen
    // is up, the party stands where it was saved.
    void ExpectLoadedAt(size_t offset, const std::string& slot, const SPlace& saved) {
        ASSERT_TRUE(WaitForStderrAfter(offset, "Loaded " + slot)) << Stderr();
        ASSERT_TRUE(WaitForStderrAfter(offset, gameprocess::kBattleScreenUp)) << Stderr();
        const SPlace loaded = LeaderAtRest();
        EXPECT_LT(Apart(loaded, saved), 0.3) << "saved at (" << saved.x << ", " << saved.y << "), loaded at ("
                                             << loaded.x << ", " << loaded.y << ")";
    }
    // A new game whose bandit has fallen, so that nothing moves the party but the player
    // (he waits for the party, which the walks below may bring near him).
    bool StartQuietGame(const std::string& prefix) {
        if (!StartNewGame(prefix)) return false;
        Console({"@KillUnit(" + std::string(kBandit) + ")"});
        for (int probe = 0; probe < 30; ++probe)
            if (Ask("IsDead(" + std::string(kBandit) + ")") == "1") return true;
        ADD_FAILURE() << "the bandit still stands\n" << Stderr();
        return false;
    }
};

// F5 after a walk, a walk on, F9: the party stands where it was saved, not where the zone
// begins.
TEST_F(GameProcessLoadTest, AQuickLoadPutsThePartyWhereItWasSaved) {
    if (!StartOnDisplay()) return;
    if (!StartQuietGame("quick_load")) return;
    const SPlace saved = WalkBy(-140, 80);
    size_t offset = Stderr().size();
    Drive({"key", "F5"});
    ASSERT_TRUE(WaitForStderrAfter(offset, "Saved saveq")) << Stderr();
    const SPlace walkedOn = WalkBy(-140, -60);
    ASSERT_GT(Apart(walkedOn, saved), 1.0);

    offset = Stderr().size();
    Drive({"key", "F9"});
    ExpectLoadedAt(offset, "saveq", saved);
    EndOnDisplay();
}

// A game saved under a typed name, the game ended and started again, the save loaded from
// the main menu's load screen: the party stands where it was saved.
TEST_F(GameProcessLoadTest, ANamedSaveLoadedFromTheMainMenuPutsThePartyWhereItWasSaved) {
    if (!StartOnDisplay()) return;
    if (!StartQuietGame("menu_load")) return;
    const SPlace saved = WalkBy(-140, 80);
    // The escape menu's Save Game, (320, 200)-(480, 240) in the sample menus: a new slot
    // named as typed.
    ASSERT_TRUE(OpenEscapeMenu("menu_load_escape_menu.bmp")) << Stderr();
    Drive({"mousemove", "400", "220", "click", "1"});
    ASSERT_TRUE(SlotScreenShown(DumpScreenUntil("menu_load_save_screen.bmp", SlotScreenShown))) << Stderr();
    Drive({"key", "--repeat", "30", "--delay", "20", "BackSpace"});
    Drive({"type", "--delay", "40", "Far from the start"});
    size_t offset = Stderr().size();
    Drive({"mousemove", "200", "550", "click", "1"});
    ASSERT_TRUE(WaitForStderrAfter(offset, "Saved save")) << Stderr();
    const size_t savedAt = Stderr().find("Saved save", offset) + 6;
    const std::string slot = Stderr().substr(savedAt, Stderr().find('\n', savedAt) - savedAt);
    ASSERT_NE(slot, "savea");
    EndOnDisplay();

    // Started again: the main menu's Load Game, (300, 230)-(500, 270), lists the slots after
    // the autosave; the typed one is the second row.
    m_consoleUnlocked = false;
    if (!StartOnDisplay()) return;
    constexpr platform::SRect kVersion = CMainMenuScreen::kVersionRect;
    DumpScreenUntil("menu_load_menu.bmp", [&](const SScreenPicture& p) {
        return CountPixels(p, {kVersion.left, kVersion.top, kVersion.right, kVersion.bottom},
                           gameprocess::IsVersionTextPixel) >= 50;
    });
    bool listed = false;
    for (int click = 0; click < 3 && !listed; ++click) {
        Drive({"mousemove", "400", "250", "click", "1"});
        listed = SlotScreenShown(DumpScreenUntil("menu_load_load_screen.bmp", SlotScreenShown, 40));
    }
    ASSERT_TRUE(listed) << Stderr();
    Drive({"mousemove", "200", "144", "click", "1"});
    offset = Stderr().size();
    Drive({"mousemove", "200", "550", "click", "1"});
    ExpectLoadedAt(offset, slot, saved);
    EndOnDisplay();
}

// A quick save stopped between its renames is made whole again before F9 looks for the
// slot, and loads; stopped again, the load list puts it back when it reads the slots.
TEST_F(GameProcessSavesTest, AnInterruptedQuickSaveIsListedAndLoadsWithF9) {
    if (!StartOnDisplay()) return;
    if (!StartNewGame("new_game")) return;
    size_t offset = Stderr().size();
    Drive({"key", "F5"});
    ASSERT_TRUE(WaitForStderrAfter(offset, "Saved saveq")) << Stderr();

    InterruptQuickSave();
    offset = Stderr().size();
    Drive({"key", "F9"});
    ASSERT_TRUE(WaitForStderrAfter(offset, "Loaded saveq")) << Stderr();
    // The loaded zone's battle screen replaces the old one a few frames on, dropping the
    // keys that came before it: the escape key below waits for it.
    ASSERT_TRUE(WaitForStderrAfter(offset, gameprocess::kBattleScreenUp)) << Stderr();
    EXPECT_NE(Stderr().find(kRepaired, offset), std::string::npos) << Stderr();
    EXPECT_TRUE(fs::exists(Saves() / "saveq" / "info.sav"));
    EXPECT_FALSE(fs::exists(Saves() / "saveq..old"));
    EXPECT_FALSE(fs::exists(Saves() / "saveq..new"));

    // Back in the zone: the party on grass in the middle of the battle screen.
    DumpScreenUntil("interrupted_quick_save_loaded.bmp", [](const SScreenPicture& p) {
        return CountPixels(p, {300, 220, 500, 420}, gameprocess::IsGround) > 200u * 200 / 2;
    });
    // The escape menu's "LoadGame", (320, 250)-(480, 290) in the sample menus, lists the slots.
    InterruptQuickSave();
    offset = Stderr().size();
    ASSERT_TRUE(OpenEscapeMenu("interrupted_quick_save_escape_menu.bmp")) << Stderr();
    Drive({"mousemove", "400", "270", "click", "1"});
    ASSERT_TRUE(WaitForStderrAfter(offset, kRepaired)) << Stderr();
    // The repair is told before the old game's folder is removed.
    EXPECT_TRUE(gameprocess::WaitUntil([&] { return !fs::exists(Saves() / "saveq..old"); }));
    EXPECT_TRUE(fs::exists(Saves() / "saveq" / "scenario.sav"));
    EXPECT_FALSE(fs::exists(Saves() / "saveq..new"));
    DumpScreenUntil("interrupted_quick_save_listed.bmp", [](const SScreenPicture& p) {
        return CountPixels(p, {100, 100, 390, 500}, IsBoxText) > 100;
    });
    EndOnDisplay();
}

// The game with its saves folder on a small disk of its own (a tmpfs in a mount
// namespace of the game's own); the test fills that disk through the game's root.
class GameProcessFullDiskTest : public GameProcessSavesTest {
protected:
    bool StartOnSmallDisk() {
        if (::geteuid() != 0 || gameprocess::FindProgram("unshare").empty()) {
            [] { GTEST_SKIP() << "a mount namespace needs root and unshare"; }();
            return false;
        }
        m_server = std::make_unique<gameprocess::CXServer>(m_dir);
        m_xdotool = gameprocess::FindProgram("xdotool");
        if (!m_server->Installed() || m_xdotool.empty()) {
            [] { GTEST_SKIP() << "Xvfb or xdotool is not installed"; }();
            return false;
        }
        fs::create_directories(Saves());
        // unshare and sh hand their process on with exec: the child's id is the game's.
        const std::vector<std::string> line{
            gameprocess::FindProgram("unshare").string(),
            "-m",
            "sh",
            "-c",
            "mount -t tmpfs -o size=8m zembrith-saves \"$1\" && shift && exec \"$@\"",
            "sh",
            Saves().string(),
            m_game.string(),
            "-debug"};
        m_running = std::make_unique<CChildProcess>(
            line,
            std::vector<std::string>{"XDG_CONFIG_HOME=" + Config().string(), gameprocess::NoonTimeZone(),
                                     "ZEMBRITH_HEADLESS=0", "DISPLAY=" + m_server->Display(),
                                     "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11", "LIBGL_ALWAYS_SOFTWARE=1",
                                     gameprocess::kPacedFrames},
            Data(), m_dir / "stderr.txt");
        if (!m_running->WaitForOutput("Opened on the main menu zone", gameprocess::kStartLimit)) {
            ADD_FAILURE() << m_running->Output() << Stderr();
            return false;
        }
        return true;
    }
    // The saves folder as the game sees it.
    fs::path GameSaves() const {
        return fs::path("/proc") / std::to_string(m_running->Pid()) / "root" / Saves().relative_path();
    }
    // Fills the game's disk to the last byte.
    void FillDisk() {
        std::ofstream filler(GameSaves() / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        for (int i = 0; i < 1024 && filler.write(block.data(), block.size()); ++i) {
        }
        filler.close();
        const std::string small(1, 'x');
        std::ofstream(GameSaves() / "filler2", std::ios::binary).write(small.data(), 1);
        ASSERT_GT(fs::file_size(GameSaves() / "filler"), 0u);
    }
};

// F5 on a full disk: the save fails, says the disk is full (not an input/output error),
// and the game's own box tells it for as long as the player leaves it there, while the
// slot keeps no half-written game.
TEST_F(GameProcessFullDiskTest, AQuickSaveOnAFullDiskIsToldInABoxThatStays) {
    if (!StartOnSmallDisk()) return;
    if (!StartNewGame("new_game")) return;
    ASSERT_TRUE(fs::exists(GameSaves() / "savea" / "info.sav")) << "the saves are on the game's own disk";
    EXPECT_FALSE(fs::exists(Saves() / "savea")) << "and not on the test's";
    FillDisk();
    const size_t offset = Stderr().size();
    Drive({"key", "F5"});
    ASSERT_TRUE(WaitForStderrAfter(offset, "The game could not be saved as \"saveq\" (the disk is full)"))
        << Stderr();
    EXPECT_EQ(Stderr().find("Input/output error", offset), std::string::npos) << Stderr();
    ExpectBoxStays("quick_save_disk_full.bmp", IsBoxTitle, std::chrono::seconds(4));
    EXPECT_FALSE(fs::exists(GameSaves() / "saveq"));
    EXPECT_FALSE(fs::exists(GameSaves() / "saveq..new"));
    EndOnDisplay();
}

// Leaving the start zone with the saves folder turned read-only: the zone cannot be
// saved, so the party stays, and the box that says so stays on screen over the battle
// screen the stay rebuilds; no autosave is tried over the stay, whose failure would
// have replaced it. The box closed, the party stands where it set out from, not at the
// zone's entrance, and is the player's: its portrait selects the hero and a click on the
// ground walks him.
TEST_F(GameProcessFullDiskTest, ATravelThatCannotSaveTheZoneKeepsItsBoxAndMakesNoAutosave) {
    if (!StartOnSmallDisk()) return;
    if (!StartNewGame("new_game")) return;
    const SPlace entrance = LeaderAtRest();
    const std::string saves = Saves().string();
    const std::string pid = std::to_string(m_running->Pid());
    ASSERT_EQ(std::system(("nsenter -t " + pid + " -m mount -o remount,ro \"" + saves + "\"").c_str()), 0);

    // The exit to the base, north-east of the party, asks to leave; Return says yes. A
    // click the game did not take is given again.
    const auto leaveBox = [](const SScreenPicture& p) {
        return CountPixels(p, {0, 0, 800, 600}, gameprocess::IsGrey) > 800u * 600 * 6 / 10;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        Drive({"mousemove", "690", "205", "click", "1"});
        Drive({"mousemove", "790", "300"});
        if (leaveBox(DumpScreenUntil("read_only_leave_zone.bmp", leaveBox, 40))) break;
    }
    const size_t offset = Stderr().size();
    Drive({"key", "Return"});
    ASSERT_TRUE(WaitForStderrAfter(offset, "The party stays in this zone")) << Stderr();
    EXPECT_NE(Stderr().find("read-only", offset), std::string::npos) << Stderr();
    // The party logs in again and its battle screen is built anew, dropping the keys
    // that came before it.
    ASSERT_TRUE(WaitForStderrAfter(offset, gameprocess::kBattleScreenUp)) << Stderr();
    ExpectBoxStays("read_only_party_stays.bmp", IsBoxText, std::chrono::seconds(4));
    // The box read and closed, a quick save is tried: an autosave of the rebuilt screen
    // would have come before it.
    CloseBox("read_only_box_closed.bmp");
    ASSERT_TRUE(gameprocess::BattlePanelsShown(
        DumpScreenUntil("read_only_party_back.bmp", gameprocess::BattlePanelsShown)))
        << "the hero's portrait\n"
        << Stderr();
    const SPlace stayed = LeaderAtRest();
    EXPECT_GT(Apart(stayed, entrance), 3.0) << "the party was put back at the zone's entrance (" << entrance.x
                                            << ", " << entrance.y << "), not by the exit";
    Drive({"mousemove", "400", "548", "click", "1"});
    WalkBy(-140, 80);
    bool told = false;
    for (int attempt = 0; attempt < 3 && !told; ++attempt) {
        Drive({"key", "F5"});
        told = WaitForStderrAfter(offset, "The game could not be saved as", std::chrono::seconds(20));
    }
    ASSERT_TRUE(told) << Stderr();
    EXPECT_EQ(Stderr().find("savea", offset), std::string::npos) << Stderr();
    EXPECT_TRUE(WaitForStderrAfter(offset, "The game could not be saved as \"saveq\"")) << Stderr();
    EXPECT_EQ(Stderr().find("Entered the zone", offset), std::string::npos) << Stderr();
    EndOnDisplay();
}

// A refused load (a damaged zone save in the slot) is told in the game's own box, not
// the system's: the frame loop goes on under it, so a stop signal ends the game at once
// and cleanly while the box is up.
TEST_F(GameProcessSavesTest, ARefusedLoadShowsTheGamesOwnBoxAndTheLoopGoesOn) {
    if (!StartOnDisplay()) return;
    if (!StartNewGame("new_game")) return;
    size_t offset = Stderr().size();
    Drive({"key", "F5"});
    ASSERT_TRUE(WaitForStderrAfter(offset, "Saved saveq")) << Stderr();
    std::ofstream(Saves() / "saveq" / "gz2g.sav", std::ios::binary) << "not a zone save";
    offset = Stderr().size();
    Drive({"key", "F9"});
    ASSERT_TRUE(WaitForStderrAfter(offset, "cannot be loaded: its save file")) << Stderr();
    EXPECT_NE(Stderr().find("saves/saveq/gz2g.sav", offset), std::string::npos) << Stderr();
    ExpectBoxStays("refused_load_box.bmp", IsBoxText, std::chrono::seconds(2));
    EndOnDisplay();
}

// Esc, Load Game, the autosave's row and OK, with the autosave's "mission.sav" cut short:
// the load is refused before the running game is closed, the game's own box names the
// file and why, and once it is closed the party plays on in its zone.
TEST_F(GameProcessSavesTest, ALoadOfASlotWithACutMissionIsToldAndTheGameGoesOn) {
    if (!StartOnDisplay()) return;
    if (!StartNewGame("cut_mission")) return;
    const fs::path mission = Saves() / "savea" / "mission.sav";
    const std::string whole = ReadFileBytes(mission);
    ASSERT_GT(whole.size(), 100u);
    WriteFileBytes(mission, whole.substr(0, whole.size() / 2));
    const SPlace before = LeaderAtRest();

    // The escape menu's "LoadGame", (320, 250)-(480, 290) in the sample menus; the
    // autosave is the list's first row; OK below the list.
    ASSERT_TRUE(OpenEscapeMenu("cut_mission_escape_menu.bmp")) << Stderr();
    Drive({"mousemove", "400", "270", "click", "1"});
    ASSERT_TRUE(SlotScreenShown(DumpScreenUntil("cut_mission_load_screen.bmp", SlotScreenShown))) << Stderr();
    Drive({"mousemove", "200", "120", "click", "1"});
    const size_t offset = Stderr().size();
    Drive({"mousemove", "200", "550", "click", "1"});
    ASSERT_TRUE(WaitForStderrAfter(offset, "The saved game \"savea\" cannot be loaded: its save file"))
        << Stderr();
    EXPECT_NE(Stderr().find("saves/savea/mission.sav\" is damaged", offset), std::string::npos) << Stderr();
    ExpectBoxStays("cut_mission_box.bmp", IsBoxText, std::chrono::seconds(2));

    CloseBox("cut_mission_box_closed.bmp");
    EXPECT_TRUE(gameprocess::BattlePanelsShown(
        DumpScreenUntil("cut_mission_plays_on.bmp", gameprocess::BattlePanelsShown)))
        << Stderr();
    const SPlace after = LeaderAtRest();
    EXPECT_LT(Apart(after, before), 0.3) << "the party stands where it stood";
    const std::string told = Stderr().substr(offset);
    for (const char* line : {"Entered the zone", "Loaded savea"})
        EXPECT_EQ(told.find(line), std::string::npos) << line << "\n" << told;
    EndOnDisplay();
}

} // namespace
