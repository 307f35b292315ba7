// One world played over the network: the game links on real UDP sockets on ephemeral
// loopback ports, the server world's link host wrapping the joined peer in a driver and
// the client world logging in through its own driver. Link time is simulated (each poll
// passes a fixed step) and loopback datagrams are readable at once, so nothing waits.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/Settings.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "net/NetDriver.h"
#include "net/NetHost.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/MapObject.h"
#include "support/ClientZone.h"
#include "support/LinkTestObjects.h"
#include "support/TempDir.h"

namespace {

constexpr float kPlayStep = 0.02f;

class NetworkPlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto serverSocket = LoopbackSocket();
        serverAddress = serverSocket->GetLocalAddress();
        ASSERT_NE(serverAddress.Port(), 0) << "a loopback socket opens";
        SetGameServerLink(new CGameServerLink(0, std::move(serverSocket)));
        GetGameServerLink()->SetZone("sample", "Sample zone");
        auto* guest = new CGameClientLink(LoopbackSocket());
        SetGameClientLink(guest);
        guest->GetJoinPacket()->name = "Guest";
        guest->GetJoinPacket()->state = CJoinPacket::kJoinConnected;
        guest->Connect(serverAddress, std::vector<uint8_t>(CGameServerLink::kPasswordSize, 0));
    }
    void TearDown() override {
        SetGameClientLink(nullptr);
        SetGameServerLink(nullptr);
        GetSettings() = m_savedSettings;
    }

    void PollLinks() {
        GetGameServerLink()->Poll(kPlayStep);
        GetGameClientLink()->Poll(kPlayStep);
    }
    // One frame of the host and the guest: link polls, then each world's tick.
    void Frame() {
        PollLinks();
        zone.Server().Segment();
        zone.Client().Segment();
        while (zone.Client().HasServerData())
            if (!zone.Client().Segment()) break;
    }
    template <class Step, class Condition> bool RunUntil(Step step, Condition condition, int steps = 500) {
        for (int i = 0; i < steps && !condition(); ++i) step();
        return condition();
    }
    CPlayerInfoPacket* GuestOnHost() const {
        const auto& players = GetGameServerLink()->GetPlayers();
        return players.empty() ? nullptr : players.front().Get();
    }

    CSettings m_savedSettings = GetSettings();
    CDiagnosticLines diagnostics;
    CTempDir folder;
    CClientZone zone{folder.Path()};
    CNetAddress serverAddress;
};

} // namespace

TEST_F(NetworkPlayTest, GuestClientWorldPlaysTheHostsZoneOverItsDriver) {
    CGameServerLink* host = GetGameServerLink();
    CGameClientLink* guest = GetGameClientLink();
    ASSERT_TRUE(RunUntil([&] { PollLinks(); }, [&] { return guest->GetOwnPlayerInfo() != nullptr; }));
    ASSERT_NE(GuestOnHost(), nullptr);
    ASSERT_FALSE(host->GetPeers().empty());
    CNetPeer* guestPeer = host->GetPeers().front().Get();
    EXPECT_FALSE(host->IsPeerReady(guestPeer));

    zone.Server().CreateLinkHost();
    ASSERT_TRUE(zone.Client().AttachNetwork());
    if (CPlayerClient* half = zone.Client().GetPlayerClient()) half->SetUploadParty(false);
    // Until the guest asks for the zone's connection its bytes wait on the link.
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_TRUE(zone.Server().GetLinkHost()->GetDrivers().empty());
    EXPECT_FALSE(zone.Client().IsLoggedIn());

    guest->GetJoinPacket()->state = CJoinPacket::kJoinInZone;
    guest->GetJoinPacket()->RaiseVersion();
    ASSERT_TRUE(RunUntil([&] { Frame(); }, [&] { return host->IsPeerReady(guestPeer); }));
    ASSERT_TRUE(
        RunUntil([&] { Frame(); }, [&] { return zone.Client().IsLoggedIn() && zone.Client().HasTerrain(); }));
    ASSERT_EQ(zone.Server().GetLinkHost()->GetDrivers().size(), 1u);
    const auto* driver =
        dynamic_cast<const CLinkNetDriver*>(zone.Server().GetLinkHost()->GetDrivers().front().Get());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetPeer(), guestPeer);
    const auto* own = dynamic_cast<const CLinkNetDriver*>(zone.Client().GetLocalPlayer()->GetConnection());
    ASSERT_NE(own, nullptr) << "the client world reads the server through its driver";
    EXPECT_EQ(own->GetPeer(), guest->GetPeers().front().Get());

    // The zone's objects arrive as the server's updates.
    ASSERT_TRUE(RunUntil([&] { Frame(); },
                         [&] {
                             return zone.Client().FindRegistered(CClientZone::kTreeKey) &&
                                    zone.Client().FindRegistered(CClientZone::kUnitKey) &&
                                    zone.Client().FindRegistered(CClientZone::kLeverKey);
                         }));
    // The unit was made standing where the wire puts it.
    EXPECT_NEAR(zone.Client().FindRegistered(CClientZone::kUnitKey)->GetPosition().x, 30, 0.01f);
}
