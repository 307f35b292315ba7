#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/ScreenCapture.h"
#include "support/TempDir.h"
#include "ui/MainMenuScreen.h"

#include "GameProcessFixture.h"

using namespace gameprocess;

namespace {

// The text colour of topic lines, phrases and the name tag, RGB(228, 215, 167), give or
// take the font's edge blending.
bool IsConvTextPixel(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > 170 && g > 160 && b > 110 && r >= b + 20;
}
// The orange of a phrase's speaker line.
bool IsConvSpeakerPixel(uint32_t rgb) {
    const int32_t r = Channel(rgb, 16), g = Channel(rgb, 8), b = Channel(rgb, 0);
    return r > 220 && g > 130 && g < 210 && b < 100;
}
// Ground seen darkened through a translucent black box: green above blue, not bright.
bool IsConvDarkGround(uint32_t rgb) {
    return Channel(rgb, 8) > Channel(rgb, 0) + 6 && Channel(rgb, 8) < 140;
}

size_t ConvArea(const SArea& a) {
    return static_cast<size_t>((a.right - a.left) * (a.bottom - a.top));
}

// How many pixels of the area differ between the two pictures by more than a little.
size_t ConvChangedPixels(const GameProcessTest::SScreenPicture& a, const GameProcessTest::SScreenPicture& b,
                         const SArea& area) {
    size_t count = 0;
    for (int32_t y = area.top; y < area.bottom && y < a.height && y < b.height; ++y)
        for (int32_t x = area.left; x < area.right && x < a.width && x < b.width; ++x) {
            const uint32_t p = a.pixels[static_cast<size_t>(y * a.width + x)];
            const uint32_t q = b.pixels[static_cast<size_t>(y * b.width + x)];
            int32_t difference = 0;
            for (int shift : {0, 8, 16}) difference += std::abs(Channel(p, shift) - Channel(q, shift));
            count += difference > 40 ? 1 : 0;
        }
    return count;
}

// Screen places in the sample's first views (800 x 600, the camera looking north over
// the party): the start zone's exit to the base lies north-east of the party, and in the base
// the guard captain stands on the shore north of it.
constexpr int32_t kConvBaseExitX = 690, kConvBaseExitY = 205;
constexpr int32_t kConvCaptainX = 400, kConvCaptainY = 222;
// The topic list's box and its five line bands; the briefing's text box.
constexpr SArea kConvTopicBox{200, 430, 600, 570};
constexpr SArea kConvTopicBoxFloor{210, 540, 590, 565};
constexpr SArea kConvBriefingText{165, 426, 635, 500};
// The pixels of the captain's name tag, either side of him under the pointer.
size_t ConvCaptainTagPixels(const GameProcessTest::SScreenPicture& p) {
    size_t count = 0;
    for (const SArea& side :
         {SArea{kConvCaptainX - 65, kConvCaptainY - 22, kConvCaptainX - 10, kConvCaptainY},
          SArea{kConvCaptainX + 10, kConvCaptainY - 22, kConvCaptainX + 65, kConvCaptainY}})
        count += CountPixels(p, side, IsConvTextPixel);
    return count;
}
// The world above the conversation's boxes.
constexpr SArea kConvWorld{0, 0, 800, 400};
SArea ConvTopicLine(int32_t k) {
    return {212, 440 + 24 * k, 570, 464 + 24 * k};
}

} // namespace

// A new game's party on its way to the base and in its talks there.
class GameProcessTalkTest : public GameProcessTest {
protected:
    // A new game whose party walks into the start zone's exit to the base, north-east of
    // it: the leave-zone box greys the scene, and Return sets out. True once the base is
    // entered; false with a failure added otherwise.
    bool SetOutForTheBase(const std::string& prefix) {
        if (!StartOnDisplay() || !StartNewGame(prefix + "_1")) return false;
        constexpr SArea kScreen{0, 0, 800, 600};
        Drive({"mousemove", std::to_string(kConvBaseExitX), std::to_string(kConvBaseExitY), "click", "1"});
        const SScreenPicture leave =
            DumpScreenUntil((prefix + "_4_leave_zone.bmp").c_str(), [&](const SScreenPicture& p) {
                return CountPixels(p, kScreen, IsGrey) > 800 * 600 * 6 / 10;
            });
        if (CountPixels(leave, kScreen, IsGrey) <= 800u * 600 * 6 / 10) {
            ADD_FAILURE() << "the leave-zone box" << Stderr();
            return false;
        }
        Drive({"key", "Return"});
        if (WaitForStderr("Entered the zone bz1g (world mode 3)")) return true;
        ADD_FAILURE() << Stderr();
        return false;
    }

    // Esc skips to the end of a playing briefing and closes a finished one; the phrase's
    // time may have run out already, so a second Esc is given only while the text stays.
    // The camera then flies back to where it was, which takes a moment after the box
    // closed, and longer on a busy machine, whose frames come slowly. The last dump.
    SScreenPicture CloseTheBriefing(const SScreenPicture& briefing, const std::string& prefix) {
        const std::string name = prefix + "_9_closed.bmp";
        const auto closed = [](const SScreenPicture& p) {
            return CountPixels(p, kConvBriefingText, IsConvSpeakerPixel) == 0;
        };
        Drive({"key", "Escape"});
        SScreenPicture after = DumpScreenUntil(name.c_str(), closed);
        if (!after.pixels.empty() && !closed(after)) {
            Drive({"key", "Escape"});
            after = DumpScreenUntil(name.c_str(), closed);
        }
        EXPECT_TRUE(closed(after)) << "the briefing's text box stays";
        const auto cameraBack = [&](const SScreenPicture& p) {
            return ConvChangedPixels(briefing, p, kConvWorld) > ConvArea(kConvWorld) / 3;
        };
        for (int wait = 0; wait < 3 && !cameraBack(after); ++wait)
            after = DumpScreenUntil(name.c_str(), cameraBack);
        EXPECT_TRUE(cameraBack(after)) << "the camera comes back";
        return after;
    }
};

// A new game reaches the party's base as a player reaches it: a move order into the
// start zone's exit to the base asks to leave, Return sets out, and the base opens the
// conversation screen over the zone. The guard captain shows his name under the pointer;
// a click opens his topics over a translucent box (the lake, the lever briefing, the camp,
// farewell); the first topic plays its briefing with the camera cut to the speakers and
// the phrase in the text box; Esc skips to its end and closes it. The screenshots are kept
// where ZEMBRITH_SCREENSHOTS names.
TEST_F(GameProcessTalkTest, ANewGameWalksToTheBaseAndTalksToTheGuardCaptain) {
    if (!SetOutForTheBase("base")) return;
    constexpr SArea kStrip{190, 25, 610, 89};

    // The base shows the zone alone: no battle panels, the captain on the shore.
    constexpr SArea kCaptain{kConvCaptainX - 12, kConvCaptainY - 25, kConvCaptainX + 12, kConvCaptainY + 20};
    const SScreenPicture base = DumpScreenUntil("base_5_conversation.bmp", [&](const SScreenPicture& p) {
        return !BattlePanelsShown(p) &&
               CountPixels(p, kStrip, [](uint32_t rgb) { return IsGround(rgb) || IsWater(rgb); }) >
                   ConvArea(kStrip) * 9 / 10 &&
               CountPixels(p, kCaptain, [](uint32_t rgb) { return !IsGround(rgb) && !IsWater(rgb); }) > 40;
    });
    ASSERT_FALSE(base.pixels.empty());
    EXPECT_FALSE(BattlePanelsShown(base)) << "the battle screen's portrait is gone";
    EXPECT_GT(CountPixels(base, kStrip, [](uint32_t rgb) { return IsGround(rgb) || IsWater(rgb); }),
              ConvArea(kStrip) * 9 / 10)
        << "the battle screen's top strip is gone";
    EXPECT_GT(CountPixels(base, kCaptain, [](uint32_t rgb) { return !IsGround(rgb) && !IsWater(rgb); }), 40u)
        << "the captain stands on the shore";

    // His name over the pointer, either side of him.
    const auto tag = ConvCaptainTagPixels;
    EXPECT_LT(tag(base), 10u) << "no name before the pointer is on him";
    Drive({"mousemove", std::to_string(kConvCaptainX), std::to_string(kConvCaptainY)});
    const SScreenPicture named =
        DumpScreenUntil("base_6_name_tag.bmp", [&](const SScreenPicture& p) { return tag(p) >= 40; });
    EXPECT_GE(tag(named), 40u) << "the name tag";

    // His topics: four lines (three topics and farewell) over the darkened ground.
    Drive({"click", "1"});
    const auto lineShows = [](const SScreenPicture& p, int32_t k) {
        return CountPixels(p, ConvTopicLine(k), IsConvTextPixel) >= 30;
    };
    const SScreenPicture topics = DumpScreenUntil(
        "base_7_topics.bmp", [&](const SScreenPicture& p) { return lineShows(p, 0) && lineShows(p, 3); });
    ASSERT_FALSE(topics.pixels.empty());
    for (int32_t k = 0; k < 4; ++k) EXPECT_TRUE(lineShows(topics, k)) << "topic line " << k;
    EXPECT_EQ(CountPixels(topics, ConvTopicLine(4), IsConvTextPixel), 0u) << "a fifth line";
    EXPECT_GT(CountPixels(topics, kConvTopicBoxFloor, IsConvDarkGround), ConvArea(kConvTopicBoxFloor) / 2)
        << "the ground shows darkened through the list's box";
    EXPECT_GE(DistinctColours(topics, kConvTopicBoxFloor), 4u) << "the box is not one flat colour";
    EXPECT_LT(CountPixels(topics, kConvTopicBox, [](uint32_t rgb) { return Channel(rgb, 8) > 150; }),
              ConvArea(kConvTopicBox) / 10)
        << "the box darkens what lies behind it";

    // The first topic, the lake: the camera cuts to the speakers, the phrase shows.
    Drive({"mousemove", "300", "452", "click", "1"});
    const auto phrase = [](const SScreenPicture& p) {
        return CountPixels(p, kConvBriefingText, IsConvSpeakerPixel) >= 30 &&
               CountPixels(p, kConvBriefingText, IsConvTextPixel) >= 60;
    };
    const SScreenPicture briefing = DumpScreenUntil("base_8_briefing.bmp", phrase);
    ASSERT_FALSE(briefing.pixels.empty());
    EXPECT_GE(CountPixels(briefing, kConvBriefingText, IsConvSpeakerPixel), 30u) << "the speaker's name";
    EXPECT_GE(CountPixels(briefing, kConvBriefingText, IsConvTextPixel), 60u) << "the phrase";
    EXPECT_GT(ConvChangedPixels(topics, briefing, kConvWorld), ConvArea(kConvWorld) / 3) << "the camera cut";

    ASSERT_FALSE(CloseTheBriefing(briefing, "base").pixels.empty());

    EndOnDisplay();
}

// After a talk the player's view is the player's again: the captain's first briefing
// ends, and a drag with the right button turns the view, which stays turned once the
// button is let go.
TEST_F(GameProcessTalkTest, TheViewTurnsAgainAfterATalk) {
    if (!SetOutForTheBase("turn")) return;
    // The pointer on the captain until his name shows (the base may still be opening).
    SScreenPicture named;
    for (int move = 0; move < 3 && ConvCaptainTagPixels(named) < 40; ++move) {
        Drive({"mousemove", std::to_string(kConvCaptainX + move), std::to_string(kConvCaptainY)});
        named = DumpScreenUntil("turn_6_name_tag.bmp",
                                [](const SScreenPicture& p) { return ConvCaptainTagPixels(p) >= 40; });
    }
    ASSERT_GE(ConvCaptainTagPixels(named), 40u) << "the captain's name under the pointer" << Stderr();
    SScreenPicture topics;
    for (int click = 0; click < 3 && CountPixels(topics, ConvTopicLine(0), IsConvTextPixel) < 30; ++click) {
        Drive({"click", "1"});
        topics = DumpScreenUntil("turn_7_topics.bmp", [](const SScreenPicture& p) {
            return CountPixels(p, ConvTopicLine(0), IsConvTextPixel) >= 30;
        });
    }
    ASSERT_GE(CountPixels(topics, ConvTopicLine(0), IsConvTextPixel), 30u)
        << "the captain's topics" << Stderr();
    Drive({"mousemove", "300", "452", "click", "1"});
    const SScreenPicture briefing = DumpScreenUntil("turn_8_briefing.bmp", [](const SScreenPicture& p) {
        return CountPixels(p, kConvBriefingText, IsConvSpeakerPixel) >= 30;
    });
    ASSERT_GE(CountPixels(briefing, kConvBriefingText, IsConvSpeakerPixel), 30u)
        << "the briefing" << Stderr();
    const SScreenPicture back = CloseTheBriefing(briefing, "turn");
    ASSERT_FALSE(back.pixels.empty());
    // The view stands still while nothing drives it.
    const SScreenPicture still =
        DumpScreenUntil("turn_10_still.bmp", [](const SScreenPicture&) { return true; });
    ASSERT_LT(ConvChangedPixels(back, still, kConvWorld), ConvArea(kConvWorld) / 10) << "the view stands";

    // A sideways drag with the right button held, in small steps, then let go.
    std::vector<std::string> drag{"mousemove", "400", "300", "mousedown", "3"};
    for (int step = 0; step < 10; ++step)
        drag.insert(drag.end(), {"mousemove_relative", "--", "30", "0", "sleep", "0.1"});
    drag.insert(drag.end(), {"mouseup", "3"});
    Drive(drag);
    const auto turned = [&](const SScreenPicture& p) {
        return ConvChangedPixels(still, p, kConvWorld) > ConvArea(kConvWorld) / 3;
    };
    const SScreenPicture after = DumpScreenUntil("turn_11_turned.bmp", turned);
    EXPECT_TRUE(turned(after)) << "the drag turns the view";
    EndOnDisplay();
}
