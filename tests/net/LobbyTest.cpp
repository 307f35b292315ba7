// The lobby over the in-memory network under simulated time: the host process's
// server link and own client link, and guests as further client links.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "game/GameFlow.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "support/LinkTestObjects.h"
#include "support/NetGameFixture.h"

namespace {

// Plays lobby scenarios on one server link: joining, slots, chat, kicks, bans, passwords, host
// takeover, the log and hero keys. SetUp starts the server before it adds the host's own client,
// so "Andy" is in the lobby ahead of the guests a test adds. A test then acts through one link and
// uses RunUntil to wait for the result in the server's list or in a client's copy, which can
// change at different times. Where the right outcome is that nothing changes, there is no
// condition to wait for, so Settle runs before the check.
class LobbyTest : public ::testing::Test, protected CNetGameFixture {
protected:
    void SetUp() override {
        StartServer(1, EServerPlace::kFixture);
        AddHostClient();
    }
    void TearDown() override { Stop(); }

    bool HasPlayer(const std::string& name) const {
        for (const auto& info : server->GetPlayers())
            if (info->name == name) return true;
        return false;
    }
    // Returns a pointer into the server's own list, or null if the name is absent. It is borrowed:
    // look the player up again after a step instead of keeping it, and copy out values needed
    // after the player leaves.
    const CPlayerInfoPacket* ServerPlayer(const std::string& name) const {
        for (const auto& info : server->GetPlayers())
            if (info->name == name) return info.Get();
        return nullptr;
    }

    CDiagnosticLines diagnostics;
};

} // namespace

TEST_F(LobbyTest, PlayersJoinAndOnlyTheOwnClientIsHost) {
    // The last argument is Bob's request to be host, which the hostFlag check below expects to be
    // refused.
    CGameClientLink* bob = AddGuest("Bob", 2, "", 1);
    CGameClientLink* cleo = AddGuest("Cleo", 3);
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 3; }));
    // The wait above sees only the server's list. The checks below read the clients' copies, which
    // need further polls to catch up.
    Settle();
    EXPECT_EQ(Host()->GetJoinPacket()->state, CJoinPacket::kJoinConnected) << "the accepted step ran";
    for (CGameClientLink* link : {Host(), bob, cleo}) {
        EXPECT_EQ(link->GetPlayers().size(), 3u);
        ASSERT_NE(link->GetOwnPlayerInfo(), nullptr);
        EXPECT_EQ(link->GetOwnPlayerInfo()->slot, -1) << "slots stay on the host";
    }
    EXPECT_EQ(Host()->GetOwnPlayerInfo()->name, "Andy");
    EXPECT_EQ(bob->GetOwnPlayerInfo()->name, "Bob");
    EXPECT_EQ(ServerPlayer("Andy")->hostFlag, 1);
    EXPECT_EQ(ServerPlayer("Bob")->hostFlag, 0) << "a guest's host request is ignored";
    EXPECT_EQ(ServerPlayer("Cleo")->slot, 3);
    EXPECT_TRUE(HasLine(bob, "lmp_player_connected Cleo"));
    EXPECT_FALSE(HasLine(cleo, "lmp_player_connected Cleo")) << "a joiner sees no older line";
}

TEST_F(LobbyTest, SlotsAreReusedAndPlayerNumbersNever) {
    AddGuest("Bob", 2);
    AddGuest("Cleo", 3);
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 3; }));
    // Both numbers are copied now, because Bob's record is gone by the time they are compared.
    const int32_t bobNumber = ServerPlayer("Bob")->playerNumber;
    const int32_t cleoNumber = ServerPlayer("Cleo")->playerNumber;
    guests.erase(guests.begin()); // Bob's link says goodbye
    ASSERT_TRUE(RunUntil([&] { return !HasPlayer("Bob"); }));
    AddGuest("Dina", 4);
    ASSERT_TRUE(RunUntil([&] { return HasPlayer("Dina"); }));
    // Dina is added with 4 but gets slot 2, the one Bob gave up, while Cleo still holds 3. The
    // slot is thus the server's choice and not AddGuest's number.
    EXPECT_EQ(ServerPlayer("Dina")->slot, 2);
    // Being above Cleo's number, the highest given so far, proves more than differing from Bob's:
    // numbers keep rising when a slot is reused.
    EXPECT_GT(ServerPlayer("Dina")->playerNumber, cleoNumber);
    EXPECT_NE(ServerPlayer("Dina")->playerNumber, bobNumber);
}

TEST_F(LobbyTest, ChatLinesCarryTheSlotColourAndName) {
    CGameClientLink* bob = AddGuest("Bob", 2);
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 2; }));
    bob->SendChat("hello");
    // Bob is in slot 2, so the line starts with "^2"; "^7" ends the colour before the colon.
    ASSERT_TRUE(RunUntil([&] { return HasLine(Host(), "^2Bob^7: hello"); }));
    EXPECT_TRUE(RunUntil([&] { return HasLine(bob, "^2Bob^7: hello"); }));
}

TEST_F(LobbyTest, KickByNameTakesEveryMatchingGuestButNeverTheHost) {
    CGameClientLink* anna = AddGuest("Anna", 2);
    AddGuest("anton", 3);
    AddGuest("Bob", 4);
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 4; }));
    anna->SendPlayerCommand(CGameServerLink::kCommandKickName, "Bob");
    Settle();
    EXPECT_EQ(server->GetPlayers().size(), 4u) << "no command from a guest";

    // "An" fits Anna, anton and the host Andy, as case is ignored. Four players less the two
    // guests leaves two, with Andy spared.
    Host()->SendPlayerCommand(CGameServerLink::kCommandKickName, "An");
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 2; }));
    EXPECT_TRUE(HasPlayer("Andy"));
    EXPECT_TRUE(HasPlayer("Bob"));
    EXPECT_TRUE(RunUntil([&] { return anna->GetState() == CNetClientLink::kIdle; }));
    EXPECT_TRUE(RunUntil([&] { return HasLine(Host(), "lmp_player_kicked anton"); }));
}

TEST_F(LobbyTest, HostCommandsZoneNumberKickAndBan) {
    CGameClientLink* bob = AddGuest("Bob", 2);
    AddGuest("Cleo", 3);
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 3; }));
    // The game flow is reached through a global accessor, so the test compares with the count
    // before the command instead of assuming zero.
    const uint32_t starts = GetGameFlow().GetMultiplayerZoneStarts();
    Host()->SendPlayerCommand(CGameServerLink::kCommandZone, "Valley");
    ASSERT_TRUE(RunUntil([&] { return GetGameFlow().GetMultiplayerZoneStarts() == starts + 1; }));
    EXPECT_EQ(GetGameFlow().GetMultiplayerZone(), "Valley");
    // No effect of this command is checked; the kick that follows shows that later commands still
    // get through.
    Host()->SendPlayerCommand(CGameServerLink::kCommandQuest, "nothing_1");

    Host()->SendPlayerCommand(CGameServerLink::kCommandKickNumber,
                              std::to_string(ServerPlayer("Cleo")->playerNumber));
    ASSERT_TRUE(RunUntil([&] { return !HasPlayer("Cleo"); }));
    Host()->SendPlayerCommand(CGameServerLink::kCommandBanName, "bo");
    ASSERT_TRUE(RunUntil([&] { return !HasPlayer("Bob"); }));
    ASSERT_EQ(server->GetBanList().size(), 1u);
    // The ban has to bring Bob's link back to idle before it connects again. The next wait for
    // idle is then the refusal, read as reason 2.
    ASSERT_TRUE(RunUntil([&] { return bob->GetState() == CNetClientLink::kIdle; }));
    bob->Connect(kServerAddress, Password(""));
    ASSERT_TRUE(RunUntil([&] { return bob->GetState() == CNetClientLink::kIdle; }));
    EXPECT_EQ(bob->GetRejectReason(), 2);
    Host()->SendPlayerCommand(CGameServerLink::kCommandBanNumber,
                              std::to_string(ServerPlayer("Andy")->playerNumber));
    Host()->SendPlayerCommand(99, "");
    Settle();
    EXPECT_TRUE(HasPlayer("Andy")) << "the host never bans itself";
}

TEST_F(LobbyTest, PasswordIsCheckedBeforeTheLimit) {
    // The host's own client logs in before the password is set.
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 1; }));
    // Only the first 20 characters count: Bob gets in with those 20 although the password set has
    // 23, while Cleo's 19 are refused.
    server->SetPassword("01234567890123456789xyz");
    server->SetPlayerLimit(2);
    CGameClientLink* bob = AddGuest("Bob", 2, "01234567890123456789");
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 2; }));
    // The lobby is already full with Andy and Bob, so Cleo fails both checks. Reason 3 instead of
    // Dina's 1 shows that the password is looked at first.
    CGameClientLink* wrong = AddGuest("Cleo", 3, "0123456789012345678");
    CGameClientLink* full = AddGuest("Dina", 4, "01234567890123456789");
    ASSERT_TRUE(RunUntil([&] { return wrong->GetState() == 0 && full->GetState() == 0; }));
    EXPECT_EQ(wrong->GetRejectReason(), 3);
    EXPECT_EQ(full->GetRejectReason(), 1);
    EXPECT_EQ(bob->GetState(), CNetClientLink::kActive);
    auto info = CCountedPtr<CGameLinkPacket>(server->GetInfo());
    EXPECT_EQ(static_cast<CServerInfo*>(info.Get())->passwordFlag, 1);
    EXPECT_EQ(static_cast<CServerInfo*>(info.Get())->playerCount, 2);
    // The ten digits start every password used here, so a shortened one in the diagnostics would
    // be found too.
    for (const std::string& line : diagnostics.lines) EXPECT_EQ(line.find("0123456789"), std::string::npos);
}

TEST_F(LobbyTest, WhenTheHostLeavesTheEarliestGuestTakesOver) {
    CGameClientLink* bob = AddGuest("Bob", 2);
    CGameClientLink* cleo = AddGuest("Cleo", 3);
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 3; }));
    SetGameClientLink(nullptr);
    ASSERT_TRUE(RunUntil([&] { return !HasPlayer("Andy"); }));
    EXPECT_EQ(ServerPlayer("Bob")->hostFlag, 1);
    // Cleo's command goes first on purpose: if a guest's command were obeyed, Bob would be kicked
    // before his own could remove her.
    cleo->SendPlayerCommand(CGameServerLink::kCommandKickName, "Bob");
    bob->SendPlayerCommand(CGameServerLink::kCommandKickName, "Cleo");
    ASSERT_TRUE(RunUntil([&] { return !HasPlayer("Cleo"); }));
    EXPECT_TRUE(HasPlayer("Bob"));
}

TEST_F(LobbyTest, TheLogKeepsFiftyLinesAndLateJoinersSeeNoneOfThem) {
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 1; }));
    const int32_t first = server->GetLogLines().front()->number;
    for (int i = 0; i < 50; ++i) server->PostLogLine("line " + std::to_string(i), nullptr);
    ASSERT_EQ(server->GetLogLines().size(), CGameServerLink::kMaxLogLines);
    // One line was there before the loop, so 1 + 50 = 51 and exactly one is dropped.
    EXPECT_EQ(server->GetLogLines().front()->number, first + 1) << "the 51st line drops the first";
    CGameClientLink* late = AddGuest("Late", 2);
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 2; }));
    server->PostLogLine("after", nullptr);
    ASSERT_TRUE(RunUntil([&] { return HasLine(late, "after"); }));
    // The single line is "after"; not even the notice of the player's own joining is there.
    EXPECT_EQ(late->GetLogLines().size(), 1u);
}

TEST_F(LobbyTest, AHeroKeyAnotherPlayerHoldsIsIgnored) {
    CGameClientLink* bob = AddGuest("Bob", 2);
    ASSERT_TRUE(RunUntil([&] { return server->GetPlayers().size() == 2; }));
    Host()->GetJoinPacket()->heroKey = 77;
    Host()->GetJoinPacket()->RaiseVersion();
    ASSERT_TRUE(RunUntil([&] { return server->GetHostHeroKey() == 77; }));
    bob->GetJoinPacket()->heroKey = 77;
    // The state changes in the same update as the refused key. Waiting for the state proves that
    // the update arrived, so a heroKey of -1 means refused and not merely late.
    bob->GetJoinPacket()->state = CJoinPacket::kJoinInZone;
    bob->GetJoinPacket()->RaiseVersion();
    ASSERT_TRUE(RunUntil([&] { return ServerPlayer("Bob")->state == CJoinPacket::kJoinInZone; }));
    EXPECT_EQ(ServerPlayer("Bob")->heroKey, -1);
    EXPECT_EQ(server->FindPlayerByHeroKey(77), ServerPlayer("Andy"));
}
