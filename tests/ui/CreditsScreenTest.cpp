/*
 * Checks the credits from script text to closing: a table test feeds text straight into the script
 * parser, and the fixture tests run the real screen in the interface harness on files written to a
 * temporary folder. A test writes its archive and movies first and then opens the credits, because
 * the pages are read on opening. It then moves time on with Tick and looks at the screen. Two
 * recorders gather what comes out: setMovies holds the names handed to the set player, and results
 * holds the values a parent screen was closed with. Credits opened from the menu report to that
 * parent, while those at the end of the game leave a pending action in the game flow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "game/GameFlow.h"
#include "platform/ScreenSaver.h"
#include "platform/WindowMessages.h"
#include "render/Visualizator.h"
#include "support/InterfaceHarness.h"
#include "support/MediaWriter.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "ui/CreditsScreen.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/RichEditWindow.h"
#include "world/FramePresentation.h"
#include "world/WorldClient.h"

namespace {

// ---- the "credits.scr" reader ----

struct SScriptCase {
    const char* what;
    // A std::string and not a char pointer, so that a case can hold a zero byte in the middle of
    // its text.
    std::string text;
    std::vector<SCreditsPage> pages;
};

TEST(CreditsScriptTest, ReadsPagesLineByLine) {
    // The script puts the entry before the title, but the expected pages list scroll, number,
    // title, entry. Words are cut at every single blank: "still  20 x" gives "still", "", "20",
    // "x", so the number reads 0, the entry is "20" and the title "x". Lines are cut at line feeds
    // and the rest after the last one is a page too, so two line feeds give three pages; wholly
    // empty text is the exception and gives none.
    const std::vector<SScriptCase> cases = {
        {"empty text", "", {}},
        {"still page", "still 20 page1 Team", {{false, 20, "Team", "page1"}}},
        {"scroll in capitals", "#SCROLL 150 page2 Cast", {{true, 150, "Cast", "page2"}}},
        {"scroll in mixed case", "#Scroll 1.5 p t", {{true, 1.5f, "t", "p"}}},
        {"kind that only starts like scroll", "#scrolling 5 p t", {{false, 5, "t", "p"}}},
        {"missing words are empty", "still", {{false, 0, "", ""}}},
        {"two blanks give an empty word", "still  20 x", {{false, 0, "x", "20"}}},
        {"words past the fourth are ignored", "a 3 e t more words", {{false, 3, "t", "e"}}},
        {"carriage returns vanish, also inside words",
         "s 4 pa\rge T\r\n",
         {{false, 4, "T", "page"}, {false, 0, "", ""}}},
        {"a final line feed gives an empty still page",
         "s 7 e t\n",
         {{false, 7, "t", "e"}, {false, 0, "", ""}}},
        {"line feeds alone", "\n\n", {{}, {}, {}}},
        {"number prefix counts", "s 12abc e", {{false, 12, "", "e"}}},
        {"negative and signed numbers", "s -5\ns +7", {{false, -5, "", ""}, {false, 7, "", ""}}},
        {"no number reads 0", "s abc\ns nan\ns inf\ns 1e50", {{}, {}, {}, {}}},
        {"tab is no word break", "s\t9 7 e", {{false, 7, "", "e"}}},
        {"bytes after a zero byte still count",
         std::string("s 4 a\0b t", 9),
         {{false, 4, "t", std::string("a\0b", 3)}}},
    };
    for (const SScriptCase& c : cases) {
        const std::vector<SCreditsPage> pages = CCreditsScreen::ParseCreditsScript(c.text);
        // Stops the test on a wrong count, since the loop below indexes both vectors with the same
        // i.
        ASSERT_EQ(pages.size(), c.pages.size()) << c.what;
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pages[i].scroll, c.pages[i].scroll) << c.what << " page " << i;
            EXPECT_FLOAT_EQ(pages[i].number, c.pages[i].number) << c.what << " page " << i;
            EXPECT_EQ(pages[i].entry, c.pages[i].entry) << c.what << " page " << i;
            EXPECT_EQ(pages[i].title, c.pages[i].title) << c.what << " page " << i;
        }
    }
}

// ---- the screen ----

constexpr const char* kStillText =
    "{\\rtf1{\\fonttbl{\\f0 Times New Roman;}}\\f0\\fs28\\cf0 Made by the team\\par}";
// Three paragraphs against the one of the still text, so there are several lines to scroll. RTF
// gives font sizes in half points: fs24 is 12 points.
constexpr const char* kScrollText =
    "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs24 First line\\par Second line\\par Third line\\par}";
// Movie frames of 50 ms: a movie of n frames ends after n × 50 ms.
constexpr int kMovieRate = 20;

// Adds 1 to each of the three colour bytes per frame: frame 0 is 0x203040, frame 3 is 0x233343.
// The low byte starts at 0x40 and would carry into the next one from frame 192 on; the longest
// movie here has 40 frames.
uint32_t MovieColour(int frame) {
    return 0x203040u + static_cast<uint32_t>(frame) * 0x010101u;
}

// A parent under the credits that keeps the results its children close with.
class CParentScreen : public CInterfaceScreen {
public:
    CParentScreen(CInterface3D* owner, std::vector<int32_t>& results)
        : CInterfaceScreen(owner), m_results(results) {}
    void CreateScreen() override {}
    void DestroyScreen() override {}
    // Appends instead of overwriting, so a second close would show up as an extra element when a
    // test compares the whole vector.
    void OnChildClosed(int32_t result) override { m_results.push_back(result); }

private:
    // Refers to the fixture's vector, because the screen itself is handed over to the manager and
    // the results must stay readable after it is gone.
    std::vector<int32_t>& m_results;
};

// The credits in the harness: "outro.res" in the resources folder, the movie sets of
// both openings in "config\movie.ini" (the set player only notes what it is given),
// and the background movies of both under the CD-ROM path.
class CreditsScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One temporary folder serves as CD-ROM, work and resources path, so the archive, the
        // config folder and the movies are all found below it.
        const std::string work = ui.WorkFolder().string() + "/";
        GetPathSet().cdRomPath = work;
        GetPathSet().workPath = work;
        GetSettings().resourcesPath = work;
        GetSettings().video = 1;
        std::filesystem::create_directories(ui.WorkFolder() / "config");
        // The section names are the credits' movie name plus "fin" for the opening set or "fout"
        // for the closing one. The four file names differ, so setMovies shows which set of which
        // opening was played.
        WriteFileBytes(ui.WorkFolder() / "config" / "movie.ini",
                       "[Titlesfin]\r\nmovies=tin.bik\r\n[Titlesfout]\r\nmovies=tout.bik\r\n"
                       "[Crdtfin]\r\nmovies=cin.bik\r\n[Crdtfout]\r\nmovies=cout.bik\r\n");
        GetFramePresentation().SetMoviePlayer(
            [this](std::string_view path, uint32_t, int, int, int, int, int) {
                // Keeps what follows the last backslash. Without a backslash find_last_of gives
                // npos, and npos + 1 wraps to 0, which keeps the whole path.
                const size_t slash = path.find_last_of('\\');
                setMovies.emplace_back(path.substr(slash + 1));
                return true;
            });
        platform::SetScreenSaverActive(true);
        // A known starting tick makes the switch times predictable: the first Tick of a test runs
        // at 1001.
        ui.Client().SetTickCounter(1000);
    }
    void TearDown() override {
        // The player set in SetUp captures this fixture, so it has to be taken out before the
        // fixture is destroyed.
        GetFramePresentation().SetMoviePlayer(nullptr);
        platform::SetScreenSaverActive(true);
    }

    void WriteOutro(const std::string& script) {
        CResWriter outro;
        outro.Add("credits.scr", script);
        outro.Add("page1", kStillText);
        outro.Add("page2", kScrollText);
        // Its text would parse as a valid page. A reader that ran on past the end of "credits.scr"
        // into the following data could therefore be noticed by a page too many.
        outro.Add("zz after", "#scroll 9 page2 Never");
        outro.WriteTo(ui.WorkFolder() / "outro.res");
    }
    void WriteBackgroundMovie(const char* name, int frames) {
        std::filesystem::create_directories(ui.WorkFolder() / "Movies");
        WriteMovieFile((ui.WorkFolder() / "Movies" / (std::string(name) + ".bik")).string(), 32, 24, frames,
                       kMovieRate, MovieColour);
    }

    // The credits from the main menu, over a parent screen that keeps the results.
    CCreditsScreen* OpenFromMenu() {
        // The parent has to be in place before the credits are pushed, as it is the screen that
        // receives their closing result.
        ui.Manager().ActivateScreen(std::make_unique<CParentScreen>(&ui.Manager(), results));
        ui.Manager().PushScreen(std::make_unique<CCreditsScreen>(&ui.Manager(), true, "Titles"), false, true);
        // The manager keeps ownership. The pointer is null if the top screen is not the credits,
        // and must not be used once they have closed.
        return dynamic_cast<CCreditsScreen*>(ui.Manager().GetTopScreen());
    }
    CCreditsScreen* OpenAtEndOfGame() {
        // The credits opened this way have no CParentScreen below them, so results stays empty;
        // they use the movie "Crdt".
        ui.Manager().SetScreen(8);
        return dynamic_cast<CCreditsScreen*>(ui.Manager().GetTopScreen());
    }
    // One frame at the next client tick.
    void Tick() {
        // The counter moves before the frame is run, so that the frame already sees the new tick
        // when it compares it with the next switch time.
        ui.Client().SetTickCounter(ui.Client().GetTickCounter() + 1);
        ui.Frame();
    }
    bool CreditsOpen() { return dynamic_cast<CCreditsScreen*>(ui.Manager().GetTopScreen()) != nullptr; }
    // Pixels of the text window that are not its white colour key.
    int TextPixels(CCreditsScreen& credits) {
        CRichEditWindow* window = credits.GetTextWindow();
        int count = 0;
        // Looks at every second pixel in both directions, a quarter of the window. The count is
        // good for a comparison with 0, not as an exact area.
        for (int32_t y = 0; y < window->GetHeight(); y += 2)
            for (int32_t x = 0; x < window->GetWidth(); x += 2)
                if (window->GetPixel(x, y) != CRichEditWindow::kBackground) ++count;
        return count;
    }

    CInterfaceHarness ui;
    std::vector<std::string> setMovies;
    std::vector<int32_t> results;
};

TEST_F(CreditsScreenTest, StillPageLastsItsTicksThenScrollPageScrollsUnderItsTitle) {
    WriteOutro("still 20 page1\n#SCROLL 400 page2 Cast");
    // Four frames last 200 ms, far less than the 20 ticks of the first page, so from then on the
    // pages alone keep the credits open.
    WriteBackgroundMovie("Titles", 4);
    CCreditsScreen* credits = OpenFromMenu();
    ASSERT_NE(credits, nullptr);
    ASSERT_EQ(credits->GetPages().size(), 2u) << "the reader stops at the entry's end";
    EXPECT_EQ(setMovies, std::vector<std::string>{"tin.bik"});

    // The page starts with the coming Tick, so its time counts from there: with the counter at
    // 1000, start is 1001 and the switch is due at 1021.
    const int32_t start = ui.Client().GetTickCounter() + 1;
    Tick();
    // The position counts the pages begun: 1 while the first is shown, 2 from the second on, and
    // it stays 2 after the last one has ended.
    EXPECT_EQ(credits->GetPagePosition(), 1u);
    EXPECT_FLOAT_EQ(credits->GetNextSwitchTime(), static_cast<float>(start + 20));
    EXPECT_TRUE(credits->GetTextWindow()->IsVisible());
    EXPECT_FALSE(credits->GetTitleSurface()->IsVisible());
    EXPECT_FALSE(credits->GetTextWindow()->IsScrolling());
    EXPECT_GT(TextPixels(*credits), 0) << "the still page's text is drawn";
    // The movie's first frame in the middle of the screen, under the text window.
    const uint32_t middle = ui.Pixel(400, 300);
    // Compares the three colour bytes one by one with a tolerance of 8, so the low byte 0x40 (64)
    // may come back as 56 to 72. Neighbouring frames differ by 1, so this tells the movie from an
    // empty background but not one frame from the next.
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(static_cast<int>(middle >> shift & 0xFF),
                    static_cast<int>(MovieColour(0) >> shift & 0xFF), 8)
            << std::hex << middle;
    // Ticks start + 1 .. start + 19 keep it.
    for (int i = 1; i < 20; ++i) {
        Tick();
        ASSERT_EQ(credits->GetPagePosition(), 1u) << "tick " << i;
    }
    // The twentieth tick after the start: the page changes on the tick that equals the switch
    // time, not on the one after it.
    Tick();
    ASSERT_EQ(credits->GetPagePosition(), 2u) << "the next page at 20 ticks";
    CRichEditWindow* window = credits->GetTextWindow();
    EXPECT_TRUE(window->IsScrolling());
    EXPECT_FLOAT_EQ(window->GetSpeed(), 400.0f);
    EXPECT_TRUE(credits->GetTitleSurface()->IsVisible());

    int32_t previous = window->GetVerticalOffset();
    EXPECT_LT(previous, 0) << "the scroll starts below the window";
    int ticks = 0;
    // The cap of 1000 keeps a scroll that never ends from hanging the test; the check for
    // IsScrolling after the loop then fails.
    while (window->IsScrolling() && ticks < 1000) {
        Tick();
        ++ticks;
        // The step is checked while the scroll is still running. The tick that ends it is left
        // out, because its offset need not be a full 400 further.
        if (window->IsScrolling()) {
            EXPECT_EQ(window->GetVerticalOffset() - previous, 400) << "tick " << ticks;
            previous = window->GetVerticalOffset();
        }
    }
    EXPECT_FALSE(window->IsScrolling());
    EXPECT_GT(ticks, 10);
    EXPECT_EQ(credits->GetPagePosition(), 2u);
    // The tick that finishes the scroll does not yet finish the credits; that takes one more.
    EXPECT_FALSE(credits->IsDone());

    // The movie ended long ago: the end of the pages ends the credits, after the closing set.
    Tick();
    EXPECT_TRUE(credits->IsDone());
    EXPECT_EQ(setMovies, (std::vector<std::string>{"tin.bik", "tout.bik"}));
    // A done screen is still on the stack, so credits could be read above. This frame removes it,
    // and the pointer is dead from here on.
    ui.Frame();
    EXPECT_FALSE(CreditsOpen());
    EXPECT_EQ(results, std::vector<int32_t>{CCreditsScreen::kClosedResult});
    EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionNone);
}

// Without pages the movie alone sets the length; pages that outlast it keep the screen.
TEST_F(CreditsScreenTest, WithoutPagesTheCreditsLastAsLongAsTheMovie) {
    struct SCase {
        const char* what;
        bool archive;
        std::string script;
    };
    const SCase cases[] = {
        {"no outro.res", false, ""},
        {"empty credits.scr", true, ""},
    };
    constexpr int kFrames = 10;
    // 10 × 1000 / 20 = 500 ms.
    constexpr uint32_t kMovieLength = kFrames * 1000 / kMovieRate;
    for (const SCase& c : cases) {
        // Clears the archive of an earlier round; removing a file that does not exist is no error.
        std::filesystem::remove(ui.WorkFolder() / "outro.res");
        if (c.archive) WriteOutro(c.script);
        WriteBackgroundMovie("Titles", kFrames);
        results.clear();
        CCreditsScreen* credits = OpenFromMenu();
        ASSERT_NE(credits, nullptr) << c.what;
        EXPECT_TRUE(credits->GetPages().empty()) << c.what;
        const uint32_t opened = ui.Clock().Milliseconds();
        while (CreditsOpen() && ui.Clock().Milliseconds() - opened < 5000) Tick();
        const uint32_t lasted = ui.Clock().Milliseconds() - opened;
        // The length is only as exact as the frames: one movie frame less (450 ms) up to two ticks
        // of 55 ms more (610 ms) is accepted.
        EXPECT_GE(lasted, kMovieLength - 50) << c.what;
        EXPECT_LE(lasted, kMovieLength + 2 * 55) << c.what;
        EXPECT_EQ(results, std::vector<int32_t>{CCreditsScreen::kClosedResult}) << c.what;
    }

    // A still page of 40 ticks (2.2 s) outlasts the half-second movie.
    WriteOutro("still 40 page1");
    results.clear();
    OpenFromMenu();
    const uint32_t opened = ui.Clock().Milliseconds();
    while (CreditsOpen() && ui.Clock().Milliseconds() - opened < 5000) Tick();
    // 40 × 55 = 2200 ms, with the 500 ms movie of the last round still in place.
    EXPECT_GE(ui.Clock().Milliseconds() - opened, 40u * 55);
}

// What the file author can mend is told on standard error, naming the file or entry:
// a missing archive, an archive without its script, a page naming a missing entry.
// An empty line names no entry and is no fault.
TEST_F(CreditsScreenTest, MissingArchiveScriptOrPageIsToldOnStandardError) {
    struct SCase {
        const char* what;
        bool archive;
        bool script;
        std::string text;
        // Parts that must all occur in the output; an empty list means that nothing at all may be
        // written.
        std::vector<std::string> told;
    };
    const SCase cases[] = {
        {"no outro.res", false, false, "", {"outro.res", "missing"}},
        {"no credits.scr", true, false, "", {"outro.res", "credits.scr"}},
        {"a page of no entry", true, true, "still 1 nopage", {"outro.res", "\"nopage\""}},
        {"whole pages and an empty line", true, true, "still 1 page1\n", {}},
    };
    WriteBackgroundMovie("Titles", 4);
    for (const SCase& c : cases) {
        std::filesystem::remove(ui.WorkFolder() / "outro.res");
        if (c.archive && c.script) WriteOutro(c.text);
        if (c.archive && !c.script) {
            CResWriter outro;
            outro.Add("page1", kStillText);
            outro.WriteTo(ui.WorkFolder() / "outro.res");
        }
        // Capturing starts before the opening, where the archive and script are read, and goes on
        // for up to three ticks, as a page's entry is needed only when its turn comes.
        testing::internal::CaptureStderr();
        CCreditsScreen* credits = OpenFromMenu();
        for (int i = 0; i < 3 && CreditsOpen(); ++i) Tick();
        // Fetched before the ASSERT below, which leaves the test when it fails and would otherwise
        // leave standard error captured.
        const std::string told = testing::internal::GetCapturedStderr();
        ASSERT_NE(credits, nullptr) << c.what;
        if (c.told.empty()) EXPECT_EQ(told, "") << c.what;
        for (const std::string& part : c.told)
            EXPECT_NE(told.find(part), std::string::npos) << c.what << ": " << told;
        const uint32_t opened = ui.Clock().Milliseconds();
        while (CreditsOpen() && ui.Clock().Milliseconds() - opened < 5000) Tick();
        // None of these faults may keep the credits open: they still have to end by themselves
        // within the 5 seconds.
        EXPECT_FALSE(CreditsOpen()) << c.what;
    }
}

// A click or Enter, Esc or Space ends the credits at once, without the closing set:
// back to the menu with 0xCCCCCCCC, or at the end of the game through the game flow.
TEST_F(CreditsScreenTest, ClickOrKeyClosesAtOnce) {
    WriteOutro("still 100 page1");
    WriteBackgroundMovie("Titles", 40);
    // 40 frames last 2 s and the page 100 ticks, so neither can end the credits during the few
    // ticks of a round; a close must come from the input.
    WriteBackgroundMovie("Crdt", 40);
    struct SCase {
        const char* what;
        bool fromMenu;
        int32_t key; // 0: a click
    };
    const SCase cases[] = {
        {"click from the menu", true, 0},
        {"Enter from the menu", true, 13},
        {"Esc from the menu", true, 27},
        {"Space from the menu", true, 32},
        {"click at the end of the game", false, 0},
        {"Esc at the end of the game", false, 27},
    };
    for (const SCase& c : cases) {
        results.clear();
        setMovies.clear();
        // A round at the end of the game leaves kActionMainMenu pending. It is carried out here,
        // or the check for kActionNone in the next round would fail.
        ui.Flow().RunPendingAction();
        CCreditsScreen* credits = c.fromMenu ? OpenFromMenu() : OpenAtEndOfGame();
        ASSERT_NE(credits, nullptr) << c.what;
        EXPECT_EQ(credits->IsFromMenu(), c.fromMenu) << c.what;
        EXPECT_EQ(credits->GetMovieName(), c.fromMenu ? "Titles" : "Crdt") << c.what;
        Tick();
        Tick();
        // Another key does nothing.
        ui.Manager().OnKeyDown('A', 1, 0x1E);
        Tick();
        ASSERT_TRUE(CreditsOpen()) << c.what;
        EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionNone) << c.what;
        if (c.key == 0) {
            ui.Manager().OnLButtonDown(0, 400, 400);
        } else {
            ui.Manager().OnKeyDown(c.key, 1, 0);
        }
        ui.Frame();
        // A single name proves that the closing set was skipped; a natural end would have added
        // "tout.bik" or "cout.bik".
        EXPECT_EQ(setMovies, std::vector<std::string>{c.fromMenu ? "tin.bik" : "cin.bik"}) << c.what;
        if (c.fromMenu) {
            EXPECT_FALSE(CreditsOpen()) << c.what;
            EXPECT_EQ(results, std::vector<int32_t>{CCreditsScreen::kClosedResult}) << c.what;
            EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionNone) << c.what;
        } else {
            EXPECT_TRUE(results.empty()) << c.what;
            EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionMainMenu) << c.what;
        }
    }
}

// The natural end at the end of the game: the closing set, then the main menu through
// the game flow.
TEST_F(CreditsScreenTest, EndOfGameCreditsEndInTheMainMenu) {
    WriteOutro("still 3 page1");
    WriteBackgroundMovie("Crdt", 2);
    CCreditsScreen* credits = OpenAtEndOfGame();
    ASSERT_NE(credits, nullptr);
    // Stops at the first pending action; ten ticks are ample for a page of 3 ticks and a movie of
    // 100 ms.
    for (int i = 0; i < 10 && ui.Flow().GetPendingAction() == CGameFlow::kActionNone; ++i) Tick();
    EXPECT_EQ(ui.Flow().GetPendingAction(), CGameFlow::kActionMainMenu);
    EXPECT_EQ(setMovies, (std::vector<std::string>{"cin.bik", "cout.bik"}));
    EXPECT_FALSE(IsScreenReady()) << "nothing is drawn until the menu is up";
}

// The screen saver is off and the renderer's background black while the credits run;
// both come back however they were, also when the credits are left early.
TEST_F(CreditsScreenTest, ScreenSaverAndBackgroundComeBackOnLeave) {
    WriteOutro("still 5 page1");
    CVisualizator* renderer = GetVisualizator();
    ASSERT_NE(renderer, nullptr);
    // With the saver off beforehand, leaving must not simply switch it on; with it on, it must not
    // stay off. The colour 0x123456 shows a real restore, while 0 is the same black the credits
    // use.
    for (const bool saver : {true, false}) {
        for (const uint32_t background : {0x123456u, 0u}) {
            platform::SetScreenSaverActive(saver);
            renderer->SetBackgroundColour(background);
            results.clear();
            // The saver and the colour are set before this, since the state found on opening is
            // what has to come back.
            ASSERT_NE(OpenFromMenu(), nullptr);
            EXPECT_FALSE(platform::IsScreenSaverActive());
            EXPECT_EQ(renderer->GetBackgroundColour(), 0u);
            Tick();
            ui.Manager().OnKeyDown(27, 1, 0);
            ui.Frame();
            ASSERT_FALSE(CreditsOpen());
            EXPECT_EQ(platform::IsScreenSaverActive(), saver) << background;
            EXPECT_EQ(renderer->GetBackgroundColour(), background) << saver;
            EXPECT_TRUE(IsScreenReady());
        }
    }
    // The same when the whole stack goes.
    platform::SetScreenSaverActive(true);
    // Both values differ from those used while the credits run, so the checks below cannot pass
    // without a restore.
    renderer->SetBackgroundColour(0x445566);
    ASSERT_NE(OpenAtEndOfGame(), nullptr);
    // No frame is run afterwards: the restore has to be finished when this call returns.
    ui.Manager().CloseAllScreens();
    EXPECT_TRUE(platform::IsScreenSaverActive());
    EXPECT_EQ(renderer->GetBackgroundColour(), 0x445566u);
}

} // namespace
