// A newcomer's walk through the sample, on a display of its own and driven with xdotool as
// a player plays it: from the main menu into a new game, where a click on the fisher walks
// the hero to him and his line about the way shows among the messages; a click on the start
// zone's bandit sends the hero at him and he falls; a click on his body takes his loot, and
// after a walk back a click on the satchel on the ground what it holds; the game is saved
// under a typed name and loaded back; the party walks to its base, hears a briefing from
// the guard captain and opens his camp, where it buys an item, sells one, makes one at the
// smithy and learns a skill level with the experience the bandit's defeat gave; it walks
// the road out to the global map, back to the main menu and its credits, and quits. What
// the screen cannot tell (a unit's death, the purse, where the hero stands) the walk asks
// the game through its console, whose variable list the game writes to a file; its waits
// for the hero end on what the game answers, not on a count of looks. One screenshot of
// each screen is kept in a folder under the test's working directory, which the test
// prints, as it prints the seconds of each step.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ScreenCapture.h"
#include "ui/MainMenuScreen.h"

#include "GameProcessFixture.h"

using namespace gameprocess;

namespace {

// The start zone's bandit (key 300 of the sample's start zone) and the party's hero.
constexpr const char* kWalkBandit = "GetObject(300)";
constexpr const char* kWalkHero = "GetObjectByName(\"Hero\")";
// Where the fisher stands in the start zone's first view, give or take.
constexpr int32_t kWalkFisherX = 112, kWalkFisherY = 350;

constexpr SArea kWalkScreen{0, 0, 800, 600};

size_t WalkArea(const SArea& a) {
    return static_cast<size_t>((a.right - a.left) * (a.bottom - a.top));
}

bool WalkNear(uint32_t rgb, int32_t r, int32_t g, int32_t b, int32_t tolerance) {
    return std::abs(Channel(rgb, 16) - r) <= tolerance && std::abs(Channel(rgb, 8) - g) <= tolerance &&
           std::abs(Channel(rgb, 0) - b) <= tolerance;
}

// The interface's pale text, RGB (228, 215, 167), give or take the font's edges.
bool WalkIsPaleText(uint32_t rgb) {
    return WalkNear(rgb, 228, 215, 167, 30);
}

bool WalkIsWorld(uint32_t rgb) {
    return IsGround(rgb) || IsWater(rgb);
}

// A pixel of the sample's people: the red of a tunic or the blue-grey of trousers, which
// neither the grass, the dark earth, the water nor the pale motes over them show.
bool WalkIsFigure(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > g + 24 || (b > g + 4 && b > r + 8 && b < r + 40);
}

// The middles of the groups of square cells of the screen that hold at least `least`
// pixels of the kind, cells that touch joined, the topmost first.
std::vector<std::pair<int32_t, int32_t>> WalkClusters(const GameProcessTest::SScreenPicture& p, int32_t cell,
                                                      bool (*kind)(uint32_t), size_t least) {
    constexpr int32_t kLeft = 10, kTop = 60, kRight = 790, kBottom = 520;
    const int32_t columns = (kRight - kLeft) / cell, rows = (kBottom - kTop) / cell;
    std::vector<int> cells(static_cast<size_t>(columns * rows), 0);
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t column = 0; column < columns; ++column) {
            const int32_t x = kLeft + column * cell, y = kTop + row * cell;
            cells[static_cast<size_t>(row * columns + column)] =
                CountPixels(p, {x, y, x + cell, y + cell}, kind) >= least ? -1 : 0;
        }
    std::vector<std::pair<int32_t, int32_t>> middles;
    for (size_t start = 0; start < cells.size(); ++start) {
        if (cells[start] != -1) continue;
        int32_t left = columns, right = 0, top = rows, bottom = 0;
        std::vector<size_t> open{start};
        cells[start] = 1;
        while (!open.empty()) {
            const size_t at = open.back();
            open.pop_back();
            const int32_t row = static_cast<int32_t>(at) / columns,
                          column = static_cast<int32_t>(at) % columns;
            left = std::min(left, column), right = std::max(right, column);
            top = std::min(top, row), bottom = std::max(bottom, row);
            for (const auto& [dr, dc] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
                const int32_t r = row + dr, c = column + dc;
                const size_t next = static_cast<size_t>(r * columns + c);
                if (r < 0 || r >= rows || c < 0 || c >= columns || cells[next] != -1) continue;
                cells[next] = 1;
                open.push_back(next);
            }
        }
        middles.emplace_back(kLeft + (left + right + 1) * cell / 2, kTop + (top + bottom + 1) * cell / 2);
    }
    return middles;
}

// The middles of the figures on the screen, the topmost first: 10-pixel cells holding
// figure pixels.
std::vector<std::pair<int32_t, int32_t>> WalkFigures(const GameProcessTest::SScreenPicture& p) {
    return WalkClusters(p, 10, WalkIsFigure, 8);
}

// A mote of a zone exit's shimmer: pale gold, brighter than the ground under it and
// yellower than a face.
bool WalkIsMote(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > 120 && g * 100 > r * 84 && b * 100 > r * 50 && b * 100 < r * 75;
}

// The minimap in the top right corner: its party marks and frame are as yellow as motes.
constexpr SArea kWalkMinimap{615, 0, 800, 170};

// The middle of the easternmost shimmer of an exit, when it lies more than `apart` pixels
// east of the party (20-pixel cells holding motes, none on the minimap); none when no such
// exit shows.
std::optional<std::pair<int32_t, int32_t>> WalkExitEastOfParty(const GameProcessTest::SScreenPicture& p,
                                                               int32_t partyX, int32_t apart) {
    std::optional<std::pair<int32_t, int32_t>> east;
    for (const auto& shimmer : WalkClusters(p, 20, WalkIsMote, 2)) {
        const bool onMinimap = shimmer.first >= kWalkMinimap.left && shimmer.second < kWalkMinimap.bottom;
        if (!onMinimap && shimmer.first > partyX + apart && (!east || shimmer.first > east->first))
            east = shimmer;
    }
    return east;
}

// The satchel's canvas as the light shows it: a warm grey, red a little above green and
// green above blue, never as yellow as the interface's pale text.
bool WalkIsCanvas(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > 100 && r - g >= 5 && r - g <= 30 && r - b >= 15 && r - b <= 45 && g > b;
}

// The middle of the largest group of the kind's pixels in the world below the top panels
// (10-pixel cells holding a few of them, counted within 20 pixels of the middle), kept in
// `at`; false when none shows. The largest, not the first: a face or a hand in the light
// can show a few pixels of the kind as well.
bool WalkFind(const GameProcessTest::SScreenPicture& p, bool (*kind)(uint32_t),
              std::optional<std::pair<int32_t, int32_t>>& at) {
    at.reset();
    size_t most = 0;
    for (const auto& found : WalkClusters(p, 10, kind, 6)) {
        if (found.second <= 220) continue;
        const auto [x, y] = found;
        const size_t count = CountPixels(p, {x - 20, y - 20, x + 20, y + 20}, kind);
        if (count > most) most = count, at = found;
    }
    return at.has_value();
}

// How many pixels of the area differ between the two pictures by more than a little.
size_t WalkChangedPixels(const GameProcessTest::SScreenPicture& a, const GameProcessTest::SScreenPicture& b,
                         const SArea& area) {
    return ChangedPixels(a, b, area, 24);
}

// Whether a cell of the camp strip at the top shows the good the other picture shows in
// its strip's first cell: the good's picture, between the stack count above it and the
// price below, the same pixel for pixel but for a few.
bool WalkStripShows(const GameProcessTest::SScreenPicture& p, int32_t stripTop,
                    const GameProcessTest::SScreenPicture& reference, int32_t referenceTop) {
    if (p.pixels.size() != reference.pixels.size()) return false;
    for (int32_t cell = 0; cell < 7; ++cell) {
        const SArea area{70 + 100 * cell, stripTop + 20, 120 + 100 * cell, stripTop + 62};
        size_t alike = 0;
        for (int32_t y = area.top; y < area.bottom; ++y)
            for (int32_t x = area.left; x < area.right; ++x) {
                const uint32_t a = p.pixels[static_cast<size_t>(y * p.width + x)];
                const uint32_t b = reference.pixels[static_cast<size_t>(
                    (y - stripTop + referenceTop) * reference.width + x - 100 * cell)];
                alike += std::abs(Channel(a, 16) - Channel(b, 16)) <= 24 &&
                         std::abs(Channel(a, 8) - Channel(b, 8)) <= 24 &&
                         std::abs(Channel(a, 0) - Channel(b, 0)) <= 24;
            }
        if (alike * 10 >= WalkArea(area) * 9) return true;
    }
    return false;
}

// Screen places of the sample: the party where the camera centres on it, the start zone's exit to the base
// north-east of the party, the base's road out east of the party, the guard captain on the base's shore, the
// lines of his topics and the briefing's text; the save and load screens' slot list and OK button; the camp's
// accept button, money line, the trader's and the party's strips, the smithy's item cell; the global map's
// name of the lakeside; the main menu's version text.
constexpr int32_t kWalkPartyX = 400, kWalkPartyY = 320;
constexpr int32_t kWalkCaptainX = 400, kWalkCaptainY = 222;
constexpr SArea kWalkCaptain{kWalkCaptainX - 12, kWalkCaptainY - 25, kWalkCaptainX + 12, kWalkCaptainY + 20};
SArea WalkTopicLine(int32_t k) {
    return {212, 440 + 24 * k, 570, 464 + 24 * k};
}
// How many topic lines the list shows, farewell the last of them.
int32_t WalkTopicLines(const GameProcessTest::SScreenPicture& p) {
    int32_t lines = 0;
    while (lines < 5 && CountPixels(p, WalkTopicLine(lines), WalkIsPaleText) >= 30) ++lines;
    return lines;
}
constexpr SArea kWalkBriefingText{165, 426, 635, 500};
// The world between the battle screen's panels: below the notice panel, between the
// unit-information panel on the left and the minimap on the right.
constexpr SArea kWalkWorld{190, 100, 610, 500};
// The battle screen's notice panel, where picked-up goods are told.
constexpr SArea kWalkNoticeLines{190, 20, 595, 90};
constexpr SArea kWalkSlotList{100, 100, 390, 500};
constexpr const char* kWalkSlotOkX = "200";
constexpr const char* kWalkSlotOkY = "550";
constexpr const char* kWalkCampAcceptX = "32";
constexpr const char* kWalkCampAcceptY = "470";
constexpr const char* kWalkCampRestX = "700";
constexpr const char* kWalkCampRestY = "415";
constexpr SArea kWalkCampMoney{0, 405, 200, 432};
constexpr SArea kWalkCampCost{0, 432, 200, 470};
constexpr SArea kWalkTraderStrip{50, 0, 750, 100};
constexpr SArea kWalkSmithyItemCell{215, 265, 285, 335};
constexpr int32_t kWalkTraderStripTop = 0, kWalkPartyStripTop = 500;
constexpr SArea kWalkWorkshop{200, 100, 600, 500};
constexpr const char* kWalkCampSkillsX = "640";
constexpr const char* kWalkCampSkillsY = "475";
constexpr SArea kWalkMeleeLine{215, 135, 385, 150};
constexpr SArea kWalkMapLakesideName{150, 200, 295, 226};
constexpr SArea kWalkVersionArea{CMainMenuScreen::kVersionRect.left, CMainMenuScreen::kVersionRect.top,
                                 CMainMenuScreen::kVersionRect.right, CMainMenuScreen::kVersionRect.bottom};

class GameProcessWalkTest : public GameProcessTest {
protected:
    GameProcessWalkTest() {
        const char* chosen = std::getenv("ZEMBRITH_SCREENSHOTS");
        m_shots = chosen && *chosen ? std::filesystem::path(chosen)
                                    : std::filesystem::current_path() / "walk-screens";
        std::filesystem::create_directories(m_shots);
        m_soundOutput = true;
    }

    // The end of a step of the walk: its seconds, told as the walk goes.
    void Lap(const char* step) {
        const auto now = Clock::now();
        std::cout << "Walk step " << step << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lap).count() / 1000.0
                  << " s\n"
                  << std::flush;
        m_lap = now;
    }

    // A screen of the walk: dumps until it shows, kept in the walk's folder either way
    // (and in `kept`); false when it never showed.
    bool Screen(const std::string& name, const std::function<bool(const SScreenPicture&)>& shows,
                SScreenPicture* kept = nullptr) {
        const SScreenPicture picture = DumpScreenUntil(name.c_str(), shows);
        if (!picture.pixels.empty())
            WriteScreenCapture(picture.pixels, picture.width, picture.height, m_shots, name);
        if (kept) *kept = picture;
        return !picture.pixels.empty() && shows(picture);
    }

    // Clicks at the place, then rests the pointer where it covers nothing.
    void Click(const std::string& x, const std::string& y, const char* restX = "790",
               const char* restY = "300") {
        Drive({"mousemove", x, y, "click", "1"});
        Drive({"mousemove", restX, restY});
    }

    // Asks until the condition on the answers to the expressions holds, or nothing changed
    // in five answers in a row, neither the answers nor where the hero stands (what he was
    // sent to do is done, or never began); the last answers. The wait follows the game,
    // however slowly it runs.
    std::vector<std::string> AskUntil(const std::vector<std::string>& expressions,
                                      const std::function<bool(const std::vector<std::string>&)>& holds) {
        std::vector<std::string> asked = expressions;
        asked.push_back(std::string("GetX(") + kWalkHero + ")");
        asked.push_back(std::string("GetY(") + kWalkHero + ")");
        std::vector<std::string> answers, before;
        for (int ask = 0, still = 0; ask < 200 && still < 4; ++ask) {
            answers = Ask(asked);
            if (holds(std::vector<std::string>(answers.begin(), answers.begin() + expressions.size()))) break;
            still = answers == before ? still + 1 : 0;
            before = answers;
        }
        answers.resize(expressions.size());
        return answers;
    }

    // Waits until the hero stands still.
    void WaitUntilHeroStands() {
        AskUntil({}, [](const std::vector<std::string>&) { return false; });
    }

    // The guard captain's topics: the pointer on a figure the screen shows, the one farthest
    // from the party first (the camera centres on it), until his name tag shows beside it,
    // then a click (aimed and given again when no topics follow). The figures are found again on every dump
    // and the pointer follows the one aimed at: the camera may still be settling after a briefing on a loaded
    // machine, and a pointer left where a figure was shows no tag. A figure without a tag for a few dumps
    // gives way to the next.
    bool Talk(const std::string& name, SScreenPicture* kept = nullptr) {
        constexpr int kDumps = 150, kDumpsPerFigure = 12;
        const auto away = [](const std::pair<int32_t, int32_t>& f) {
            return (f.first - kWalkPartyX) * (f.first - kWalkPartyX) +
                   (f.second - kWalkPartyY) * (f.second - kWalkPartyY);
        };
        const auto tagged = [](const SScreenPicture& p, int32_t x, int32_t y) {
            return CountPixels(p, {x - 70, y - 45, x - 25, y + 5}, WalkIsPaleText) >= 15 &&
                   CountPixels(p, {x + 25, y - 45, x + 70, y + 5}, WalkIsPaleText) >= 15;
        };
        std::pair<int32_t, int32_t> aimed{-1000, -1000};
        SScreenPicture scene;
        for (int dump = 0; dump < kDumps; ++dump) {
            scene = gameprocess::DumpDisplay(m_server->Display());
            auto figures = WalkFigures(scene);
            if (!figures.empty()) {
                if (tagged(scene, aimed.first, aimed.second)) {
                    Drive({"click", "1"});
                    const auto topicsShown = [](const SScreenPicture& p) { return WalkTopicLines(p) >= 3; };
                    if (topicsShown(DumpScreenUntil(name.c_str(), topicsShown, 40)))
                        return Screen(name, topicsShown, kept);
                    // The click was not taken (the game busy on a loaded machine): aim again.
                    aimed = {-1000, -1000};
                    continue;
                }
                std::ranges::sort(figures, [&](const auto& a, const auto& b) { return away(a) > away(b); });
                const auto target = figures[static_cast<size_t>(dump / kDumpsPerFigure) % figures.size()];
                if (std::abs(target.first - aimed.first) + std::abs(target.second - aimed.second) > 4) {
                    aimed = target;
                    Drive({"mousemove", std::to_string(aimed.first), std::to_string(aimed.second)});
                }
            }
            std::this_thread::sleep_for(200ms);
        }
        if (!scene.pixels.empty())
            WriteScreenCapture(scene.pixels, scene.width, scene.height, m_shots, "walk_no_name_tag.bmp");
        std::cout << "Walk: no name tag beside the figures at";
        for (const auto& [x, y] : WalkFigures(scene)) std::cout << " (" << x << ", " << y << ")";
        std::cout << "; the pointer at (" << aimed.first << ", " << aimed.second << ")\n";
        return false;
    }

    std::filesystem::path m_shots;
    Clock::time_point m_lap = Clock::now();
};

} // namespace

TEST_F(GameProcessWalkTest, ANewcomerWalksTheSampleFromTheMenuToTheCreditsAndQuits) {
    const auto started = Clock::now();
    std::cout << "Walk screenshots: " << m_shots.string() << "\n";
    if (!StartOnDisplay()) return;
    Lap("start");
    if (!StartNewGame("walk_01")) return;
    Lap("new game");

    // The fisher stands by the path west of the party; a click on him walks the hero to him,
    // and his line about the way on shows among the notice panel's messages (pale words where
    // there were none).
    const auto fromParty = [](const std::pair<int32_t, int32_t>& f) {
        return (f.first - kWalkPartyX) * (f.first - kWalkPartyX) +
               (f.second - kWalkPartyY) * (f.second - kWalkPartyY);
    };
    const auto told = [](const SScreenPicture& p) {
        return CountPixels(p, kWalkNoticeLines, WalkIsPaleText) >= 100;
    };
    std::optional<std::pair<int32_t, int32_t>> fisher;
    SScreenPicture start;
    ASSERT_TRUE(Screen(
        "walk_01_fisher_stands.bmp",
        [&](const SScreenPicture& p) {
            fisher.reset();
            for (const auto& f : WalkFigures(p))
                if (std::abs(f.first - kWalkFisherX) < 60 && std::abs(f.second - kWalkFisherY) < 60)
                    fisher = f;
            return fisher.has_value() && !told(p);
        },
        &start))
        << "no fisher by the path\n"
        << Stderr();
    Click(std::to_string(fisher->first), std::to_string(fisher->second));
    AskUntil({"GSGetVar(0, \"gz1g_fisher\")"}, [](const auto& a) { return a[0] == "1"; });
    ASSERT_TRUE(Screen("walk_01_fisher_told.bmp", told)) << "the fisher said nothing\n" << Stderr();
    Lap("fisher");

    // The bandit waits on the shore, north of the fisher: the figure the world between the
    // side panels shows farthest north. A click on him sends the hero at him, and he falls.
    // The purse is asked with him: it is the purse before his loot. A click the busy game did
    // not take is given again.
    std::string dead, purse;
    for (int click = 0; click < 3 && dead != "1"; ++click) {
        WaitUntilHeroStands();
        std::optional<std::pair<int32_t, int32_t>> bandit;
        ASSERT_TRUE(Screen("walk_02_bandit_waits.bmp",
                           [&](const SScreenPicture& p) {
                               bandit.reset();
                               for (const auto& f : WalkFigures(p))
                                   if (f.first > kWalkWorld.left && f.first < kWalkWorld.right &&
                                       f.second > kWalkWorld.top && fromParty(f) > 80 * 80 &&
                                       (!bandit || f.second < bandit->second))
                                       bandit = f;
                               return bandit.has_value();
                           }))
            << "no bandit in sight\n"
            << Stderr();
        Click(std::to_string(bandit->first), std::to_string(bandit->second));
        const std::vector<std::string> answers =
            AskUntil({std::string("IsDead(") + kWalkBandit + ")", "GetMoney(0)",
                      std::string("HP(") + kWalkBandit + ")"},
                     [](const auto& a) { return a[0] == "1"; });
        dead = answers[0];
        purse = answers[1];
    }
    ASSERT_EQ(dead, "1") << "the bandit still stands\n" << Stderr();
    ASSERT_TRUE(Screen("walk_02_bandit_fallen.bmp", [](const SScreenPicture& p) {
        return CountPixels(p, {300, 220, 500, 420}, IsGround) > 200u * 200 / 2;
    })) << Stderr();
    Lap("bandit");

    // His body lies where he fell. The party steps back from it; a click on the body sends
    // the hero to search it: his gold goes to the purse, and the notice panel tells of it and
    // of his ring, which goes to the party's goods.
    WaitUntilHeroStands();
    Click(std::to_string(kWalkPartyX), std::to_string(kWalkPartyY + 90));
    WaitUntilHeroStands();
    // Stepped back once the body lies apart from the hero, within a few steps of him, the
    // hero stands where the camera that follows him shows him, and the figures stay put: a
    // busy game may show the party over the body for a while, and two pictures of a slow
    // game can show one frame while the camera still catches up with the hero.
    std::vector<std::pair<int32_t, int32_t>> lying;
    SScreenPicture steppedBack;
    ASSERT_TRUE(Screen(
        "walk_02_bandit_body.bmp",
        [&](const SScreenPicture& p) {
            const auto before = std::exchange(lying, WalkFigures(p));
            const auto within = [&](int32_t least, int32_t most) {
                return std::ranges::any_of(lying, [&](const auto& f) {
                    return fromParty(f) >= least * least && fromParty(f) < most * most;
                });
            };
            return lying.size() >= 2 && lying == before && within(0, 30) && within(30, 120);
        },
        &steppedBack))
        << Stderr();
    std::erase_if(lying, [&](const auto& f) { return fromParty(f) < 30 * 30; });
    std::ranges::sort(lying, [&](const auto& a, const auto& b) { return fromParty(a) < fromParty(b); });
    std::string money = purse;
    for (size_t body = 0; body < std::min<size_t>(lying.size(), 3) && money == purse; ++body) {
        Click(std::to_string(lying[body].first), std::to_string(lying[body].second));
        money = AskUntil({"GetMoney(0)"}, [&](const auto& a) { return a[0] != purse; })[0];
    }
    EXPECT_NE(money, purse) << "the bandit's gold";
    EXPECT_TRUE(Screen("walk_02_looted.bmp", [&](const SScreenPicture& p) {
        return WalkChangedPixels(steppedBack, p, kWalkNoticeLines) > 150;
    })) << "the notice panel tells of the loot";
    Lap("loot");

    // The satchel lies on the ground south-east of the party's first place: the hero walks
    // back that way, and a click on it sends him to search it; the notice panel tells of the
    // helmet it held. It is clicked once the hero stands, the satchel at one place in two
    // pictures and the hero in the middle: while the camera still follows the hero, a click
    // would land on the ground beside it.
    WaitUntilHeroStands();
    Click(std::to_string(kWalkPartyX + 240), std::to_string(kWalkPartyY + 140));
    WaitUntilHeroStands();
    // A person passing by (the fisher going home) may stand over the satchel as it is
    // clicked, and take the click: the satchel is found and clicked again then.
    SScreenPicture lyingSatchel;
    const auto searched = [&lyingSatchel](const SScreenPicture& p) {
        return WalkChangedPixels(lyingSatchel, p, kWalkNoticeLines) > 150;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<std::pair<int32_t, int32_t>> satchel;
        ASSERT_TRUE(Screen(
            "walk_02_satchel.bmp",
            [&](const SScreenPicture& p) {
                const auto before = satchel;
                return WalkFind(p, WalkIsCanvas, satchel) && satchel == before &&
                       std::ranges::any_of(WalkFigures(p),
                                           [&](const auto& f) { return fromParty(f) < 30 * 30; });
            },
            &lyingSatchel))
            << "no satchel on the ground\n"
            << Stderr();
        Click(std::to_string(satchel->first), std::to_string(satchel->second));
        if (searched(DumpScreenUntil("walk_02_satchel_searched.bmp", searched))) break;
    }
    EXPECT_TRUE(Screen("walk_02_satchel_searched.bmp", searched))
        << "the notice panel tells of no find in the satchel";
    Lap("satchel");

    // The escape menu's Save Game: a new slot named as the player types it.
    ASSERT_TRUE(OpenEscapeMenu("walk_escape_menu.bmp")) << Stderr();
    ASSERT_TRUE(Screen("walk_03_escape_menu.bmp", EscapeMenuShown)) << Stderr();
    Click("400", "220");
    // The save and load screens: the slot list over the darkened game, the gold OK and the
    // red Cancel buttons below.
    const auto slotScreen = [](const SScreenPicture& p) {
        return CountPixels(p, {168, 530, 232, 570},
                           [](uint32_t rgb) { return WalkNear(rgb, 187, 136, 68, 16); }) > 1500 &&
               CountPixels(p, {568, 530, 632, 570},
                           [](uint32_t rgb) { return WalkNear(rgb, 136, 51, 34, 16); }) > 1500 &&
               CountPixels(p, kWalkSlotList, WalkIsPaleText) > 40;
    };
    ASSERT_TRUE(Screen("walk_04_save_screen.bmp", slotScreen)) << Stderr();
    Drive({"key", "--repeat", "30", "--delay", "20", "BackSpace"});
    Drive({"type", "--delay", "40", "Walk save"});
    size_t offset = Stderr().size();
    Click(kWalkSlotOkX, kWalkSlotOkY);
    ASSERT_TRUE(WaitForStderrAfter(offset, "Saved save")) << Stderr();
    const size_t savedAt = Stderr().find("Saved save", offset) + 6;
    const std::string slot = Stderr().substr(savedAt, Stderr().find('\n', savedAt) - savedAt);
    EXPECT_NE(slot, "savea") << "the typed save took the autosave's slot";
    Lap("save");

    // The escape menu's Load Game lists it after the autosave; OK loads it. The save screen
    // is gone first (its grey could pass for the escape menu's); a click the busy game did not
    // take is given again, from the escape menu opened again.
    DumpScreenUntil("walk_04_saved.bmp", [&](const SScreenPicture& p) { return !slotScreen(p); });
    bool loadScreen = false;
    for (int attempt = 0; attempt < 3 && !loadScreen; ++attempt) {
        ASSERT_TRUE(OpenEscapeMenu("walk_escape_menu.bmp")) << Stderr();
        Click("400", "270");
        loadScreen = slotScreen(DumpScreenUntil("walk_05_load_screen.bmp", slotScreen, 40));
    }
    ASSERT_TRUE(Screen("walk_05_load_screen.bmp", slotScreen)) << Stderr();
    Click("200", "144");
    offset = Stderr().size();
    Click(kWalkSlotOkX, kWalkSlotOkY);
    ASSERT_TRUE(WaitForStderrAfter(offset, "Loaded " + slot)) << Stderr();
    ASSERT_TRUE(WaitForStderrAfter(offset, gameprocess::kBattleScreenUp)) << Stderr();
    ASSERT_TRUE(Screen("walk_06_loaded.bmp", [](const SScreenPicture& p) {
        return CountPixels(p, {300, 220, 500, 420}, IsGround) > 200u * 200 / 2;
    })) << Stderr();
    Lap("load");

    // To the base: the exit's shimmer north-east of the party, which stands where it was saved,
    // the leave-zone box, Return. A click the game did not take, busy as the load finished, is
    // given again; so is one that put the party beside the exit (a click on the shimmer's edge,
    // or on a mote above the ground, picks ground past it): the shimmer is then clicked again
    // where it lies, west of the party too.
    const auto leaveBox = [](const SScreenPicture& p) {
        return CountPixels(p, kWalkScreen, IsGrey) > 800u * 600 * 6 / 10;
    };
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::optional<std::pair<int32_t, int32_t>> exit;
        Screen("walk_07_base_exit.bmp", [&](const SScreenPicture& p) {
            return (exit = WalkExitEastOfParty(p, kWalkPartyX, attempt == 0 ? 100 : -200)).has_value();
        });
        ASSERT_TRUE(exit) << "no way to the base\n" << Stderr();
        Click(std::to_string(exit->first), std::to_string(exit->second));
        if (leaveBox(DumpScreenUntil("walk_07_leave_zone.bmp", leaveBox, 40))) break;
    }
    ASSERT_TRUE(Screen("walk_07_leave_zone.bmp", leaveBox)) << Stderr();
    Lap("walk to the exit");
    Drive({"key", "Return"});
    ASSERT_TRUE(WaitForStderr("Entered the zone bz1g (world mode 3)")) << Stderr();
    // The captain stands on the shore where the base's first view shows him.
    const auto captainShown = [](const SScreenPicture& p) {
        return CountPixels(p, kWalkCaptain, [](uint32_t rgb) { return !WalkIsWorld(rgb); }) > 40;
    };
    ASSERT_TRUE(Screen("walk_08_base.bmp", captainShown)) << Stderr();
    Lap("base");

    // The captain's first topic plays its briefing, which Esc skips and closes; the camera
    // flies back over the party.
    ASSERT_TRUE(Talk("walk_09_topics.bmp")) << "no topics\n" << Stderr();
    Click("300", "452");
    // The topic list's pale lines lie where the phrase is written: a dump taken before the
    // busy game took the click still shows the list, which is not the briefing.
    const auto phrase = [](const SScreenPicture& p) {
        return CountPixels(p, kWalkBriefingText, WalkIsPaleText) >= 60 && WalkTopicLines(p) < 3;
    };
    SScreenPicture briefing;
    ASSERT_TRUE(Screen("walk_10_briefing.bmp", phrase, &briefing)) << "no briefing\n" << Stderr();
    for (int skip = 0; skip < 3; ++skip) {
        Drive({"key", "Escape"});
        if (!phrase(DumpScreenUntil("walk_briefing_closed.bmp",
                                    [&](const SScreenPicture& p) { return !phrase(p); })))
            break;
    }
    // The camera has come to rest once two dumps in a row show the people in one place.
    std::vector<std::pair<int32_t, int32_t>> figures;
    ASSERT_TRUE(Screen("walk_11_briefing_over.bmp", [&](const SScreenPicture& p) {
        const auto before = std::exchange(figures, WalkFigures(p));
        return !phrase(p) && !figures.empty() && figures == before;
    })) << Stderr();
    Lap("briefing");

    // The captain's topic before farewell opens his camp on the trader's goods.
    SScreenPicture topics;
    ASSERT_TRUE(Talk("walk_12_topics_again.bmp", &topics)) << "no topics\n" << Stderr();
    const SArea camp = WalkTopicLine(WalkTopicLines(topics) - 2);
    Click("300", std::to_string((camp.top + camp.bottom) / 2), kWalkCampRestX, kWalkCampRestY);
    const auto campShown = [](const SScreenPicture& p) {
        return CountPixels(p, kWalkScreen, WalkIsWorld) < WalkArea(kWalkScreen) / 20 &&
               DistinctColours(p, kWalkTraderStrip) >= 5 &&
               CountPixels(p, kWalkCampMoney, [](uint32_t rgb) { return rgb == 0xFFFFFFu; }) > 20;
    };
    SScreenPicture trade;
    ASSERT_TRUE(Screen("walk_13_camp_trade.bmp", campShown, &trade)) << "no camp\n" << Stderr();
    Lap("camp");

    // Buy the trader's first good, then sell the party's first: each accepted changes the
    // money.
    const auto moneyChangedFrom = [](const SScreenPicture& before) {
        return
            [before](const SScreenPicture& p) { return WalkChangedPixels(before, p, kWalkCampMoney) > 20; };
    };
    Click("100", "50", kWalkCampRestX, kWalkCampRestY);
    Click(kWalkCampAcceptX, kWalkCampAcceptY, kWalkCampRestX, kWalkCampRestY);
    SScreenPicture bought;
    ASSERT_TRUE(Screen("walk_14_bought.bmp", moneyChangedFrom(trade), &bought)) << "nothing bought\n"
                                                                                << Stderr();
    // The good bought shows in the party's strip at once.
    EXPECT_FALSE(WalkStripShows(trade, kWalkPartyStripTop, trade, kWalkTraderStripTop))
        << "the party had the trader's first good before buying it";
    EXPECT_TRUE(WalkStripShows(bought, kWalkPartyStripTop, trade, kWalkTraderStripTop))
        << "the good bought is not in the party's strip";
    Click("100", "550", kWalkCampRestX, kWalkCampRestY);
    Click(kWalkCampAcceptX, kWalkCampAcceptY, kWalkCampRestX, kWalkCampRestY);
    SScreenPicture sold;
    ASSERT_TRUE(Screen("walk_15_sold.bmp", moneyChangedFrom(bought), &sold)) << "nothing sold\n" << Stderr();
    Lap("buy and sell");

    // The smithy: the sword's plan and three iron make an iron sword.
    Click("720", "445", kWalkCampRestX, kWalkCampRestY);
    SScreenPicture smithy;
    ASSERT_TRUE(Screen(
        "walk_16_smithy.bmp",
        [&](const SScreenPicture& p) {
            return WalkChangedPixels(sold, p, kWalkWorkshop) > WalkArea(kWalkWorkshop) / 3;
        },
        &smithy))
        << "no smithy\n"
        << Stderr();
    Click("300", "550", kWalkCampRestX, kWalkCampRestY);
    for (int iron = 0; iron < 3; ++iron) Click("200", "550", kWalkCampRestX, kWalkCampRestY);
    Click(kWalkCampAcceptX, kWalkCampAcceptY, kWalkCampRestX, kWalkCampRestY);
    SScreenPicture built;
    ASSERT_TRUE(Screen(
        "walk_17_built.bmp",
        [&](const SScreenPicture& p) { return WalkChangedPixels(smithy, p, kWalkSmithyItemCell) > 400; },
        &built))
        << "nothing built\n"
        << Stderr();
    Lap("build");

    // The skills: the experience the bandit's defeat gave is free to spend; a click on the
    // first skill, melee, raises it a level, which the skill's line and the cost under the
    // experience line show, and accepting pays the experience.
    Click(kWalkCampSkillsX, kWalkCampSkillsY, kWalkCampRestX, kWalkCampRestY);
    SScreenPicture skills;
    ASSERT_TRUE(Screen(
        "walk_17a_skills.bmp",
        [&](const SScreenPicture& p) {
            return WalkChangedPixels(built, p, kWalkWorkshop) > WalkArea(kWalkWorkshop) / 20 &&
                   WalkChangedPixels(built, p, kWalkCampMoney) > 20;
        },
        &skills))
        << "no skills\n"
        << Stderr();
    Click("300", "142", kWalkCampRestX, kWalkCampRestY);
    SScreenPicture learning;
    ASSERT_TRUE(Screen(
        "walk_17b_skill_learning.bmp",
        [&](const SScreenPicture& p) {
            return WalkChangedPixels(skills, p, kWalkMeleeLine) > 10 &&
                   WalkChangedPixels(skills, p, kWalkCampCost) > 20;
        },
        &learning))
        << "no skill level to learn\n"
        << Stderr();
    Click(kWalkCampAcceptX, kWalkCampAcceptY, kWalkCampRestX, kWalkCampRestY);
    ASSERT_TRUE(
        Screen("walk_17c_skill_learned.bmp",
               [&](const SScreenPicture& p) { return WalkChangedPixels(learning, p, kWalkCampMoney) > 20; }))
        << "the skill level was not paid for\n"
        << Stderr();
    Lap("skills");

    // Leaving the camp puts the party back where it came into the base.
    const auto baseAgain = [](const SScreenPicture& p) {
        return CountPixels(p, kWalkScreen, WalkIsWorld) > WalkArea(kWalkScreen) / 2;
    };
    Click("760", "475", kWalkCampRestX, kWalkCampRestY);
    ASSERT_TRUE(Screen("walk_18_base_again.bmp", baseAgain)) << "not back in the base\n" << Stderr();
    Lap("leave the camp");

    // Out along the road, the shimmering exit east of the party, to the edge of the land
    // and its global map (its lakeside named on the map).
    const auto globalMap = [](const SScreenPicture& p) {
        return CountPixels(p, kWalkMapLakesideName, [](uint32_t rgb) {
                   return Channel(rgb, 16) < 70 && Channel(rgb, 8) < 70 && Channel(rgb, 0) < 70;
               }) >= 40;
    };
    // A mote that drifted away from the shimmer can be the group furthest east: a player
    // whose party stops short of the exit clicks on it again, the easternmost shimmer that
    // is not the way the party came, far west by then (a party at the exit's edge can stand
    // east of its middle).
    bool left = false;
    for (int attempt = 0; attempt < 4 && !left; ++attempt) {
        std::optional<std::pair<int32_t, int32_t>> road;
        Screen("walk_road.bmp", [&](const SScreenPicture& p) {
            return (road = WalkExitEastOfParty(p, kWalkPartyX, attempt == 0 ? 150 : -200)).has_value();
        });
        ASSERT_TRUE(road) << "no road out of the base\n" << Stderr();
        Click(std::to_string(road->first), std::to_string(road->second));
        left = WaitForStderr("Entered the zone ez1g", kStartLimit / 4);
    }
    ASSERT_TRUE(left) << Stderr();
    ASSERT_TRUE(Screen("walk_19_global_map.bmp", globalMap)) << Stderr();
    // Keys given before the map's screen takes input go unseen.
    ASSERT_TRUE(WaitForStderr("Screen 4 takes input")) << Stderr();
    Lap("global map");

    // Back to the main menu through the escape menu's Quit, then the credits, which Esc
    // closes on the main menu again; its Quit ends the game.
    offset = Stderr().size();
    ASSERT_TRUE(OpenEscapeMenu("walk_escape_menu.bmp")) << Stderr();
    ASSERT_TRUE(Screen("walk_20_escape_menu.bmp", EscapeMenuShown)) << Stderr();
    // Quit asks to confirm, and Return confirms. A busy game can miss the click or take the
    // key before its box shows: the player then gives them again.
    bool quit = false;
    for (int attempt = 0; attempt < 4 && !quit; ++attempt) {
        if (attempt == 0 || EscapeMenuShown(DumpScreenUntil("walk_quit.bmp", EscapeMenuShown, 1)))
            Click("400", "370");
        Drive({"key", "Return"});
        quit = WaitForStderrAfter(offset, "(world mode 2)", gameprocess::kStartLimit / 4);
    }
    ASSERT_TRUE(quit) << Stderr();
    const auto menu = [](const SScreenPicture& p) {
        return CountPixels(p, kWalkVersionArea, IsVersionTextPixel) >= 50;
    };
    ASSERT_TRUE(Screen("walk_21_main_menu.bmp", menu)) << Stderr();
    Lap("main menu");
    Click("400", "400");
    ASSERT_TRUE(Screen("walk_22_credits.bmp", [&](const SScreenPicture& p) {
        return !menu(p) && DistinctColours(p, kWalkScreen) > 2;
    })) << Stderr();
    Drive({"key", "Escape"});
    ASSERT_TRUE(Screen("walk_23_main_menu_again.bmp", menu)) << Stderr();
    Lap("credits");
    Click("400", "300");
    Drive({"key", "Return"});
    const std::optional<int> exit = m_running->WaitForExit(kEndLimit);
    EXPECT_EQ(exit, 0) << m_running->Output() << Stderr();
    Lap("quit");

    EXPECT_EQ(MissingDataLines(Stderr()) + LinesHolding(Stderr(), {"Script error", "is damaged"}), "")
        << "lines telling of faults in the sample";
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    std::cout << "The walk took " << seconds << " s\n";
}

namespace {

// The lever's yellow paint as the light shows it: red above green, green not far below,
// hardly any blue; neither grass, earth, water, people nor the exits' pale motes.
bool WalkIsLeverPaint(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r >= 75 && r > g && 4 * g >= 3 * r && 5 * b < r;
}

// The lever's paint in the world below the top panels: how many pixels, how far they spread
// across, and the middles of their top and bottom quarters (the handle's end and the post).
struct SWalkPaint {
    size_t count = 0;
    int32_t left = 800, right = 0, top = 0, bottom = 0;
    float topX = 0, bottomX = 0;
};

// The start zone's lever.
constexpr const char* kWalkLeverState = "GetLeverState(GetObject(202))";

SWalkPaint WalkLeverPaint(const GameProcessTest::SScreenPicture& p) {
    constexpr int32_t kTop = 100, kBottom = 520;
    SWalkPaint paint;
    int32_t& top = paint.top;
    int32_t& bottom = paint.bottom;
    top = kBottom, bottom = kTop;
    for (int32_t y = kTop; y < kBottom; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            if (WalkIsLeverPaint(p.pixels[static_cast<size_t>(y * p.width + x)])) {
                ++paint.count;
                paint.left = std::min(paint.left, x), paint.right = std::max(paint.right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    if (paint.count == 0) return paint;
    const int32_t quarter = std::max((bottom - top) / 4, 1);
    float sums[2] = {0, 0}, counts[2] = {0, 0};
    for (int32_t y = top; y <= bottom; ++y)
        for (int32_t x = paint.left; x <= paint.right; ++x) {
            const int band = y < top + quarter ? 0 : y > bottom - quarter ? 1 : -1;
            if (band >= 0 && WalkIsLeverPaint(p.pixels[static_cast<size_t>(y * p.width + x)]))
                sums[band] += static_cast<float>(x), ++counts[band];
        }
    paint.topX = counts[0] > 0 ? sums[0] / counts[0] : 0;
    paint.bottomX = counts[1] > 0 ? sums[1] / counts[1] : 0;
    return paint;
}

// A pixel of a shown path: the bright green of its dots and of its goal's ring, greener
// than any grass of the sample.
bool WalkIsPathDot(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return g > 215 && r < 150 && b < 150;
}

} // namespace

// A click on open ground sends the hero there and shows the way for a moment: green dots
// along his path and a green ring where it ends. A click whose path was missed (dots last
// about a second) is given again elsewhere.
TEST_F(GameProcessWalkTest, AClickOnTheGroundShowsTheWayTheHeroWillWalk) {
    if (!StartOnDisplay()) return;
    if (!StartNewGame("path_01")) return;
    constexpr SArea kWorld{10, 60, 790, 520};
    SScreenPicture before;
    ASSERT_TRUE(Screen("path_02_standing.bmp", BattlePanelsShown, &before)) << Stderr();
    const size_t green = CountPixels(before, kWorld, WalkIsPathDot);
    bool shown = false;
    for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
        WaitUntilHeroStands();
        const int32_t side = attempt % 2 == 0 ? 1 : -1;
        Click(std::to_string(kWalkPartyX + side * 180), std::to_string(kWalkPartyY + 40));
        shown = Screen(
            "path_03_shown.bmp",
            [&](const SScreenPicture& p) { return CountPixels(p, kWorld, WalkIsPathDot) > green + 30; },
            nullptr);
    }
    EXPECT_TRUE(shown) << "no path shown after a click on the ground\n" << Stderr();
    EndOnDisplay();
}

// The start zone's lever, about ten steps east of the party's first place: after the game
// stood paused a while (as a conversation pauses it), a click on its paint sends the hero to
// pull it, and the pulled lever shows where it stood, its handle leaning east where it
// leaned west, with no paint spread across the screen.
TEST_F(GameProcessWalkTest, TheLeverClickedFromAfarIsPulledAndShowsItsHandleLeaningTheOtherWay) {
    if (!StartOnDisplay()) return;
    if (!StartNewGame("lever_01")) return;
    SScreenPicture before;
    const auto leverShown = [](const SScreenPicture& p) { return WalkLeverPaint(p).count >= 100; };
    ASSERT_TRUE(Screen("lever_02_standing.bmp", leverShown, &before)) << Stderr();
    const SWalkPaint standing = WalkLeverPaint(before);
    EXPECT_LT(standing.topX, standing.bottomX) << "the handle does not lean west";
    EXPECT_LT(standing.right - standing.left, 60)
        << "the lever spreads over " << standing.left << ".." << standing.right;

    // The pause key, two round trips of the console while paused, the pause key again.
    Drive({"key", "space"});
    EXPECT_EQ(Ask(kWalkLeverState), "0");
    EXPECT_EQ(Ask(kWalkLeverState), "0");
    Drive({"key", "space"});
    // A click on the post's lower part.
    Click(std::to_string(static_cast<int32_t>(standing.bottomX)),
          std::to_string(standing.bottom - (standing.bottom - standing.top) / 8));
    std::string state;
    for (int probe = 0; probe < 30 && state != "1"; ++probe) state = Ask(kWalkLeverState);
    ASSERT_EQ(state, "1") << "the click did not have the hero pull the lever\n" << Stderr();
    // Every picture from the pull until the handle shows leaning east keeps the paint together.
    int32_t widest = 0;
    const auto pulled = [&widest](const SScreenPicture& p) {
        const SWalkPaint paint = WalkLeverPaint(p);
        if (paint.count > 0) widest = std::max(widest, paint.right - paint.left);
        return paint.count >= 100 && paint.topX > paint.bottomX;
    };
    EXPECT_TRUE(Screen("lever_03_pulled.bmp", pulled)) << "the pulled handle does not lean east";
    EXPECT_LT(widest, 60) << "the lever's paint spread over " << widest << " pixels";
    EndOnDisplay();
}

// The smoking brazier west of the party's first place (the start zone's first torch, a box two
// units wide): the hero ordered onto it stops beside it, and ordered through it from its east
// side to its west side walks round it, never inside its box, and arrives.
TEST_F(GameProcessWalkTest, TheHeroOrderedThroughTheBrazierWalksRoundIt) {
    if (!StartOnDisplay()) return;
    if (!StartNewGame("brazier_01")) return;
    constexpr const char* kBrazier = "GetObject(200)";
    const std::vector<std::string> place =
        Ask({std::string("GetX(") + kBrazier + ")", std::string("GetY(") + kBrazier + ")"});
    const float brazierX = std::stof(place[0]), brazierY = std::stof(place[1]);
    ASSERT_GT(brazierX, 0.0f) << "no brazier in the start zone";
    const auto inside = [&](float x, float y) {
        return std::fabs(x - brazierX) < 1.0f && std::fabs(y - brazierY) < 1.0f;
    };
    // Orders the hero to the point; his place, asked until he stands still, and whether any ask
    // found him inside the box.
    const auto walk = [&](float x, float y, bool& wasInside) {
        Console({"@MoveToPoint(" + std::string(kWalkHero) + ", " + std::to_string(x) + ", " +
                 std::to_string(y) + ")"});
        std::vector<std::string> before;
        std::pair<float, float> at{0, 0};
        for (int ask = 0, still = 0; ask < 120 && still < 4; ++ask) {
            const std::vector<std::string> answers =
                Ask({std::string("GetX(") + kWalkHero + ")", std::string("GetY(") + kWalkHero + ")"});
            at = {std::stof(answers[0]), std::stof(answers[1])};
            wasInside = wasInside || inside(at.first, at.second);
            still = answers == before ? still + 1 : 0;
            before = answers;
        }
        return at;
    };

    // The bandit on the shore north of the way falls first: a fight would take the hero off it.
    Console({std::string("@KillUnit(") + kWalkBandit + ")"});
    bool wasInside = false;
    const auto [ontoX, ontoY] = walk(brazierX, brazierY, wasInside);
    EXPECT_FALSE(inside(ontoX, ontoY))
        << "ordered onto the brazier, the hero stands in its box at " << ontoX << ", " << ontoY;
    EXPECT_LT(std::hypot(ontoX - brazierX, ontoY - brazierY), 3.0f)
        << "the hero stopped far from the brazier";

    walk(brazierX + 4, brazierY, wasInside);
    wasInside = false;
    const auto [farX, farY] = walk(brazierX - 4, brazierY, wasInside);
    EXPECT_FALSE(wasInside) << "the hero walked through the brazier";
    EXPECT_LT(std::hypot(farX - (brazierX - 4), farY - brazierY), 1.5f)
        << "the hero did not arrive beyond the brazier: " << farX << ", " << farY;
    EXPECT_TRUE(Screen("brazier_02_beyond.bmp", BattlePanelsShown)) << Stderr();
    EndOnDisplay();
}
