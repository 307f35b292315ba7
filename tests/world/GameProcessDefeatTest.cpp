// The running game on a display of its own: the whole party falls in the start zone (the
// console's script line strikes every hero down), and once the bodies lie still the
// game-over box comes up; its OK opens the load screen.
#include <string>

#include "GameProcessFixture.h"

namespace {

using gameprocess::Channel;
using gameprocess::CountPixels;
using gameprocess::IsBoxTitle;
using gameprocess::SArea;

// The middle of the screen, where the interface box stands, clear of the battle screen's panels.
constexpr SArea kDefeatBoxArea{200, 150, 600, 450};
// The load screen's slot list.
constexpr SArea kDefeatSlotList{100, 100, 390, 500};

// The interface's pale text, RGB (228, 215, 167), give or take the font's edges.
bool IsDefeatPaleText(uint32_t rgb) {
    return std::abs(Channel(rgb, 16) - 228) <= 30 && std::abs(Channel(rgb, 8) - 215) <= 30 &&
           std::abs(Channel(rgb, 0) - 167) <= 30;
}

bool DefeatBoxShown(const GameProcessTest::SScreenPicture& p) {
    return CountPixels(p, kDefeatBoxArea, IsBoxTitle) > 40u;
}

} // namespace

TEST_F(GameProcessTest, APartyKilledInTheFirstZoneGetsTheGameOverBox) {
    if (!StartOnDisplay()) return;
    if (!StartNewGame("defeat_0")) return;
    const SScreenPicture alive =
        DumpScreenUntil("defeat_1_alive.bmp", [](const SScreenPicture&) { return true; });
    ASSERT_FALSE(DefeatBoxShown(alive)) << "no box before the party falls";

    Drive({"key", "grave"});
    Drive({"type", "--delay", "40", "lanternkey"});
    Drive({"key", "Return"});
    std::string strike = "@";
    for (int hero = 0; hero < 4; ++hero)
        strike += "KillUnit(GetUnitOfPlayer(0, " + std::to_string(hero) + ")) ";
    Drive({"type", "--delay", "20", strike});
    Drive({"key", "Return"});
    Drive({"key", "grave"});

    // The heroes' death sequences run a few seconds before the box comes.
    ASSERT_TRUE(DefeatBoxShown(DumpScreenUntil("defeat_2_game_over.bmp", DefeatBoxShown, 200)))
        << "no game-over box\n"
        << Stderr();
    Drive({"key", "Return"});
    const SScreenPicture load = DumpScreenUntil("defeat_3_load_screen.bmp", [](const SScreenPicture& p) {
        return CountPixels(p, kDefeatSlotList, IsDefeatPaleText) > 100u && !DefeatBoxShown(p);
    });
    EXPECT_GT(CountPixels(load, kDefeatSlotList, IsDefeatPaleText), 100u) << "the load screen's saved games";
    EndOnDisplay();
}
