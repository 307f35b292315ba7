/*
 * Follows console messages from their writers to the console stream's stored lines and on to the
 * console window, with one bit of a shared mask for each channel deciding what passes. The first
 * test stays with the stream; the fixture's tests build an interface manager, write through the
 * output streams, console commands, a script and a running zone, and then read the window. The
 * mask, the stored lines and the lock belong to the process, so the fixture resets them before and
 * after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "game/GameFlow.h"
#include "support/InterfaceHarness.h"
#include "support/MobWriter.h"
#include "support/SampleDatabases.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"
#include "ui/ConsoleChannels.h"
#include "ui/ConsoleCommands.h"
#include "ui/ConsoleStream.h"
#include "ui/ConsoleWindow.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

TEST(ConsoleChannelsTest, LinesReachTheConsoleOnlyWhileTheirChannelIsOn) {
    // Holds only if no earlier test in the process leaves a channel on, which is why the tests
    // here end by setting the mask to 0.
    EXPECT_EQ(GetConsoleChannelMask(), 0u) << "every channel is off by default";
    CConsoleStream& console = GetConsoleStream();
    console.Clear();
    ConsoleChannelLine(ConsoleChannel::kAI, "dropped");
    EXPECT_TRUE(console.GetLines().empty());

    SetConsoleChannelMask(ConsoleChannel::kAI);
    EXPECT_TRUE(IsConsoleChannelOn(ConsoleChannel::kAI));
    EXPECT_FALSE(IsConsoleChannelOn(ConsoleChannel::kUnitCries));
    ConsoleChannelLine(ConsoleChannel::kAI, "Unit 5 sees unit 6 from 2m distance");
    ConsoleChannelLine(ConsoleChannel::kUnitCries, "Unit 5 acknowledges with to Alarm!");
    // Stops the test on a wrong count, since the next line reads element 0.
    ASSERT_EQ(console.GetLines().size(), 1u);
    EXPECT_EQ(console.GetLines()[0], "Unit 5 sees unit 6 from 2m distance");

    SetConsoleChannelMask(0);
    console.Clear();
}

namespace {

using Lines = std::vector<std::string>;

// The channels as the game runs them: the process's interface manager with its console
// window receives what the streams deliver.
class ConsoleChannelDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The harness member is built before SetUp runs, so lines stored during its construction
        // are cleared here too.
        LockConsole();
        SetConsoleChannelMask(0);
        GetConsoleStream().Clear();
    }
    void TearDown() override {
        LockConsole();
        SetConsoleChannelMask(0);
        GetConsoleStream().Clear();
    }
    // The console window's lines that are not empty.
    Lines WindowLines() const {
        Lines lines;
        for (const std::string& line : ui.GetConsole()->GetLines())
            if (!line.empty()) lines.push_back(line);
        return lines;
    }
    // Compares whole lines, so a message joined to leftover text does not count; a repeated line
    // still does.
    bool WindowShows(const std::string& text) const { return std::ranges::count(WindowLines(), text) > 0; }

    // Must stay above ui: members are initialized in the order of declaration, and ui refers to
    // the manager this harness holds.
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
};

TEST_F(ConsoleChannelDeliveryTest, EachStreamShowsWhileItsChannelIsOn) {
    struct SCase {
        const char* name;
        std::ostream* stream;
        // The mask set for the case. ConsoleAny passes on any nonzero mask tried here, even 128
        // alone, while ConsoleAI needs its own bit: 0xFE sets bits 1 to 7 and leaves out bit 0, so
        // its message is dropped.
        uint32_t filter;
        bool shows;
    } cases[] = {
        {"out, filter 0", &ConsoleOut, 0, true},
        {"net, filter 0", &ConsoleNet, 0, false},
        {"net, net on", &ConsoleNet, ConsoleChannel::kNet, true},
        {"net, ai on", &ConsoleNet, ConsoleChannel::kAI, false},
        {"any, filter 0", &ConsoleAny, 0, false},
        {"any, rpg on", &ConsoleAny, ConsoleChannel::kRPG, true},
        {"any, bit 7 on", &ConsoleAny, 128, true},
        {"ai, ai on", &ConsoleAI, ConsoleChannel::kAI, true},
        {"ai, all but ai", &ConsoleAI, 0xFE, false},
        {"event, event on", &ConsoleEvent, ConsoleChannel::kEvent, true},
        {"graphics, graphics on", &ConsoleGraphics, ConsoleChannel::kGraphics, true},
        {"rpg, unitacks on", &ConsoleRPG, ConsoleChannel::kUnitCries, false},
        {"unitacks, unitacks on", &ConsoleUnitAcks, ConsoleChannel::kUnitCries, true},
    };
    ASSERT_NE(ui.GetConsole(), nullptr);
    for (const SCase& c : cases) {
        SetConsoleChannelMask(c.filter);
        GetConsoleStream().Clear();
        // The case name makes each text different, so a line left in the window by an earlier case
        // cannot satisfy this one.
        const std::string text = std::string("message of ") + c.name;
        *c.stream << "message of " << c.name << std::endl;
        // A dropped message must not put the stream into a failed state, because an ostream
        // ignores writes after that.
        EXPECT_TRUE(c.stream->good()) << c.name;
        EXPECT_EQ(GetConsoleStream().GetLines(), c.shows ? Lines{text} : Lines{}) << c.name;
        EXPECT_EQ(WindowShows(text), c.shows) << c.name;
    }
}

TEST_F(ConsoleChannelDeliveryTest, AFilteredMessageNeverShowsLater) {
    ConsoleNet << "dropped while off" << std::endl;
    // Has no line end, so the text could still be waiting when the channel opens; it must not
    // appear in front of "shown".
    ConsoleNet << "dropped too";
    SetConsoleChannelMask(ConsoleChannel::kNet);
    ConsoleNet << "shown" << std::endl;
    EXPECT_EQ(GetConsoleStream().GetLines(), Lines{"shown"});
    EXPECT_FALSE(WindowShows("dropped while off"));

    // A message longer than the stream's buffer arrives whole.
    const std::string longLine(3000, 'x');
    ConsoleNet << longLine << std::endl;
    EXPECT_EQ(GetConsoleStream().GetLines().back(), longLine);
}

TEST_F(ConsoleChannelDeliveryTest, TheFilterCommandOpensAChannel) {
    ConsoleNet << "before" << std::endl;
    // The filter command is refused while the console is locked, so the unlock word has to come
    // first.
    ExecuteConsoleCommand("lanternkey");
    ExecuteConsoleCommand("filter net on");
    ConsoleNet << "after" << std::endl;
    EXPECT_FALSE(WindowShows("before"));
    EXPECT_TRUE(WindowShows("after"));
    EXPECT_EQ(GetConsoleChannelMask(), ConsoleChannel::kNet);
}

TEST_F(ConsoleChannelDeliveryTest, ScriptOutputAndAGuardsSenseTraceReachTheWindow) {
    ASSERT_TRUE(GetGameFlow().RunScriptText("WorldScript( ConsoleString( \"zone says\" ) ConsoleFloat( 2.5 ) )", 1));
    EXPECT_TRUE(WindowShows("zone says"));
    EXPECT_TRUE(WindowShows("2.5"));

    // The sample zone's two guards of enemy sides, ten metres apart, look around every
    // tick; their traces come only once the "ai" channel is on.
    WriteSampleZoneContent(harness.WorkFolder());
    FillSampleDatabasesOnce();
    FillSampleUnits(GetUnitDatabase());
    ASSERT_EQ(GetWorldServer().NewZone("sample.mpr", "sample.mob", "sample"), 1);
    GetWorldServer().SetWorldMode(1);
    ASSERT_NE(GetWorldServer().GetUnit(107), nullptr);
    ASSERT_NE(GetWorldServer().GetUnit(108), nullptr);
    const auto segment = [] {
        // Activation is repeated before each segment, for the objects within 30 of this point.
        GetWorldServer().ActivateObjectsInRadius({45, 25, 0}, 30);
        GetWorldServer().Segment();
    };
    const auto traced = [this] {
        return std::ranges::count_if(WindowLines(), [](const std::string& l) { return l.starts_with("Unit "); });
    };
    ExecuteConsoleCommand("lanternkey");
    ExecuteConsoleCommand("filter ai on");
    // Ends at the first sighting, or after 50 segments so that a zone without one fails instead of
    // hanging.
    for (int i = 0; i < 50 && std::ranges::none_of(WindowLines(), [](const std::string& l) {
                                  return l.find(" sees unit ") != std::string::npos;
                              });
         ++i)
        segment();
    // Either guard may notice the other first, so both directions count.
    EXPECT_TRUE(std::ranges::any_of(WindowLines(), [](const std::string& l) {
        return l.starts_with("Unit 107 sees unit 108") || l.starts_with("Unit 108 sees unit 107");
    })) << ::testing::PrintToString(GetConsoleStream().GetLines());

    // Off again: the fight goes on, its traces do not.
    ExecuteConsoleCommand("filter ai off");
    // Earlier traces stay in the window, so the check compares counts instead of expecting none.
    const auto before = traced();
    for (int i = 0; i < 20; ++i) segment();
    EXPECT_EQ(traced(), before);
}

} // namespace
