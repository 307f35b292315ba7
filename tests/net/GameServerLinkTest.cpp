/*
 * Checks the numeric variables of a server link that has no clients, by setting, raising and
 * deleting them and reading them back by name.
 */
#include <gtest/gtest.h>

#include "net/GameServerLink.h"
#include "support/LinkNetwork.h"

TEST(GameServerLinkTest, VariablesSetRaiseAndGo) {
    CLinkNetwork network;
    CGameServerLink link(0, network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 0, 1, 8888)));
    EXPECT_EQ(link.GetHostHeroKey(), -1);
    link.SetVariable("a", 3);
    const uint32_t sequence = link.GetSequence();
    EXPECT_EQ(link.GetVariable("a"), 3.0f);
    // A raise keeps the larger value: 2 leaves the 3 in place, while the later 5 replaces it.
    link.RaiseVariable("a", 2);
    EXPECT_EQ(link.GetVariable("a"), 3.0f);
    EXPECT_EQ(link.FindVariable("a")->serial, sequence)
        << "a raise takes a new serial even when the value stays";
    link.RaiseVariable("a", 5);
    EXPECT_EQ(link.GetVariable("a"), 5.0f);
    EXPECT_GT(link.FindVariable("a")->serial, sequence);
    link.SetVariable("a", 0);
    EXPECT_EQ(link.GetVariable("a"), 0.0f);
    link.SetVariable("b", 1);
    // A deleted name reads as 0, the same as a variable set to 0.
    link.DeleteVariable("b");
    EXPECT_EQ(link.GetVariable("b"), 0.0f);
}
