// Party orders of a network game applied to the party of this machine's player 0:
// they wait for the network mode, the player in the world and the zone, then apply
// in arrival order.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "GameFlowFixture.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "support/LinkNetwork.h"
#include "support/SampleDatabases.h"

namespace {

// Joins a running game flow to a client link on a simulated network. Tests queue orders with
// Arrive, let the link's Poll apply them, and then look at player 0.
class PartyOrdersTest : public CGameFlowFixture {
protected:
    void SetUp() override {
        CGameFlowFixture::SetUp();
        // The item database is global, so it is filled before a test makes items and cleared again
        // in TearDown; otherwise the samples would leak into later tests.
        FillSampleItems(GetItemDatabase());
        link.Assign(new CGameClientLink(network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 0, 2, 6000))));
    }
    void TearDown() override {
        // The link goes first, while the game flow and the network it was made on still exist.
        link.Release();
        flow.SetNetworkMode(0);
        CGameFlowFixture::TearDown();
        GetItemDatabase().Clear();
    }

    // The order arrives from the host, as the link's poll hands it over.
    void Arrive(int32_t code, float value, const std::string& text = {}) {
        CCountedPtr<CPartyOrderPacket> order(new CPartyOrderPacket);
        order->code = code;
        // Codes up to 1 carry a float as its raw bits, so 1.0f travels as 0x3F800000 and not as 1.
        // For other codes the number is dropped.
        order->value = code <= 1 ? std::bit_cast<uint32_t>(value) : 0;
        order->item = text;
        // The local reference ends when Arrive returns, although the order may wait through
        // several polls, so the link has to keep what it queues.
        link->CallHandlers(kLinkObjectCreated, static_cast<uint8_t>(link->GetKinds().KindOf(*order.Get())),
                           order.Get());
    }
    CPlayer* Player() { return server.FindPlayer(0); }
    // The player's items by the name of the kind each equals.
    std::vector<std::string> ItemNames() {
        std::vector<std::string> names;
        for (const CObjectRef& held : Player()->GetItems()) {
            const auto* item = dynamic_cast<const CItem*>(held.Get());
            // An item equal to none of the three kinds stays "?", so an unexpected item shows up
            // in the comparison instead of being passed over.
            std::string name = "?";
            for (const char* kind : {"amulet", "scroll", "gold ring"}) {
                CObjectRef probe(server.CreateItemByName(kind));
                if (item && probe.Get() && item->IsEqual(static_cast<const CItem&>(*probe.Get())))
                    name = kind;
            }
            names.push_back(name);
        }
        return names;
    }

    // Declared before the link so that it is destroyed after it, since members are destroyed in
    // reverse order.
    CLinkNetwork network;
    CCountedPtr<CGameClientLink> link;
};

} // namespace

TEST_F(PartyOrdersTest, OrdersWaitForTheNetworkModeAndApplyInArrivalOrder) {
    StartNewGame();
    ASSERT_NE(Player(), nullptr);
    // The starting values are remembered because the sample party brings its own money and
    // experience; later checks compare against them.
    const int32_t money = Player()->GetMoney();
    ASSERT_EQ(Player()->GetParty().GetHeroCount(), 1u);
    const float experience = Player()->GetParty().GetHero(0).stats.GetAvailableExperience();
    // The sample party's own supplies go first: only the orders' items are in the bag.
    Player()->RemoveAllItems();
    ASSERT_TRUE(ItemNames().empty());
    Arrive(CGameServerLink::kOrderMoney, 30.9f);
    Arrive(CGameServerLink::kOrderGiveItem, 0, "amulet");
    Arrive(CGameServerLink::kOrderRemoveItem, 0, "amulet");
    Arrive(CGameServerLink::kOrderGiveItem, 0, "scroll");
    // No gold ring is in the bag at this point, so this order has nothing to remove and must not
    // disturb the scroll.
    Arrive(CGameServerLink::kOrderRemoveItem, 0, "gold ring");
    Arrive(CGameServerLink::kOrderGiveItem, 0, "no such thing");
    Arrive(CGameServerLink::kOrderExperience, 40);

    link->Poll(0.02f);
    EXPECT_EQ(link->GetPartyOrders().size(), 7u) << "outside a network game the orders wait";
    // The conditions are met one at a time, with a poll after each step, so a missing check on the
    // mode or on the zone would empty the queue too early.
    flow.SetNetworkMode(CGameFlow::kNetworkModePlaying);
    server.SetZoneLoaded(0);
    link->Poll(0.02f);
    EXPECT_EQ(link->GetPartyOrders().size(), 7u) << "and while the zone is not loaded";
    server.SetZoneLoaded(1);
    link->Poll(0.02f);
    EXPECT_TRUE(link->GetPartyOrders().empty());
    // 30.9 is cut to 30, not rounded to 31.
    EXPECT_EQ(Player()->GetMoney(), money + 30) << "money is truncated";
    EXPECT_GT(Player()->GetParty().GetHero(0).stats.GetAvailableExperience(), experience)
        << "the hero shares the experience";
    EXPECT_EQ(ItemNames(), (std::vector<std::string>{"scroll"}))
        << "the amulet came and went in order; a text naming no item gives nothing";

    Arrive(CGameServerLink::kOrderGiveItem, 0, "amulet");
    Arrive(CGameServerLink::kOrderGiveItem, 0, "amulet");
    Arrive(CGameServerLink::kOrderRemoveQuestItems, 0);
    // Given after the quest items are removed, so the ring's survival shows that the removal acts
    // at its place in the order and not at the end of the poll.
    Arrive(CGameServerLink::kOrderGiveItem, 0, "gold ring");
    // NaN must leave the sum alone. 3e9 alone exceeds the 32-bit maximum of 2147483647, so adding
    // it has to stop there instead of wrapping to a negative amount.
    for (float odd : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3e9f})
        Arrive(CGameServerLink::kOrderMoney, odd);
    link->Poll(0.02f);
    EXPECT_EQ(ItemNames(), (std::vector<std::string>{"scroll", "gold ring"})) << "the quest items went";
    EXPECT_EQ(Player()->GetMoney(), std::numeric_limits<int32_t>::max())
        << "no number changes nothing; a sum stops at the top";
}
