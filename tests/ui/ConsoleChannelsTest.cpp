#include <gtest/gtest.h>

#include "ui/ConsoleChannels.h"
#include "ui/ConsoleStream.h"

TEST(ConsoleChannelsTest, LinesReachTheConsoleOnlyWhileTheirChannelIsOn) {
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
    ASSERT_EQ(console.GetLines().size(), 1u);
    EXPECT_EQ(console.GetLines()[0], "Unit 5 sees unit 6 from 2m distance");

    SetConsoleChannelMask(0);
    console.Clear();
}
