// Exchanges of items between players over the in-memory network under simulated
// time: the host process's server link and own client, and two guests who trade.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Stream.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "net/ItemExchange.h"
#include "support/LinkNetwork.h"
#include "support/NetGameFixture.h"
#include "support/RecordingScreen.h"
#include "support/SampleDatabases.h"
#include "ui/Interface3D.h"

namespace {

// Puts an item made from the name into the party (merged into an equal stack).
void Give(CParty& party, const std::string& name, int32_t count = 1) {
    // A party that already exists is kept, so repeated calls add to the same one. A failed
    // assertion here leaves only this helper, and the calling test goes on.
    if (!party.IsCreated()) party.Create();
    CItem* item = party.GetItemManager()->CreateItemByName(name);
    ASSERT_NE(item, nullptr) << name;
    // AddItem may merge the item into an equal stack instead of keeping it, so this reference
    // holds the item until the function returns.
    CObjectRef hold(item);
    item->count = count;
    party.AddItem(item, true, true);
}

// Kind, id, count and spell of every item, and the money: what a trade must carry.
std::string Contents(const CParty& party) {
    // Money 40 and one item of kind 2, id 7, count 3 with spell 5 give "40 2:7x3+spell5". The
    // items follow in party order, so two parties with the same items in another order compare as
    // different.
    std::string text = std::to_string(party.money);
    for (size_t i = 0; i < party.GetItemCount(); ++i) {
        const CItem* item = party.GetItem(i);
        text += " " + std::to_string(item->GetKind()) + ":" + std::to_string(item->GetId()) + "x" +
                std::to_string(item->count);
        if (item->GetSpell()) text += "+spell" + std::to_string(item->GetSpell()->GetId());
    }
    return text;
}

// The recording screen's line of a result (money and items of each party, no spells).
std::string ResultLine(const CParty& partner, const CParty& own, const CParty& caller) {
    // The text has to match the screen's line character for character, because the tests look for
    // it as a whole string.
    auto plain = [](const CParty& party) {
        std::string text = std::to_string(party.money);
        for (size_t i = 0; i < party.GetItemCount(); ++i) {
            const CItem* item = party.GetItem(i);
            text += " " + std::to_string(item->GetKind()) + ":" + std::to_string(item->GetId()) + "x" +
                    std::to_string(item->count);
        }
        return text;
    };
    return "OnExchangeResult " + plain(partner) + " | " + plain(own) + " | " + plain(caller);
}

// Gives each test a running game of three players: the host's own client, Bob and Cleo. The link
// pointers bob and cleo are plain ones, while the guests list holds the counted references, so a
// link must not be used once Leave has dropped it from that list.
class ItemExchangeTest : public ::testing::Test, protected CNetGameFixture {
protected:
    // Trades on a lossy network take longer to settle: conditions get more steps.
    ItemExchangeTest() : CNetGameFixture(1500) {}
    // The databases are filled before the server starts, so the sample items and spells are there
    // for any party made later. SetUp ends only when the server counts three players, each guest
    // sees the other, and both have their own player info, because OpenExchange is given such an
    // info.
    void SetUp() override {
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        screen.emplace();
        StartServer(1, EServerPlace::kFixture);
        AddHostClient();
        bob = AddGuest("Bob", 2);
        cleo = AddGuest("Cleo", 3);
        ASSERT_TRUE(RunUntil([&] {
            return server->GetPlayers().size() == 3 && Info(bob, "Cleo") && Info(cleo, "Bob") &&
                   bob->GetOwnPlayerInfo() && cleo->GetOwnPlayerInfo();
        }));
    }
    // Runs in the reverse order of SetUp: the screen goes first, then the network and its links,
    // and the databases are emptied last, when the links with their parties have been stopped.
    void TearDown() override {
        screen.reset();
        Stop();
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
    }

    void Leave(CGameClientLink* link) {
        // Drops the fixture's reference to the link without closing its offer first, so the host
        // has to notice the departure by itself.
        std::erase_if(guests,
                      [link](const CCountedPtr<CGameClientLink>& guest) { return guest.Get() == link; });
    }
    // The player info of that name as the link received it.
    static CPlayerInfoPacket* Info(const CGameClientLink* link, const std::string& name) {
        // Dead infos are passed over even if the name matches, so null means that this link knows
        // no living player of that name.
        for (const auto& info : link->GetPlayers())
            if (info->name == name && !info->IsDead()) return info.Get();
        return nullptr;
    }
    // Bob and Cleo open offers to each other until both see the exchange.
    void Pair() {
        // One offer alone only asks: Cleo gets a log line and there is no exchange yet. Her own
        // offer to Bob answers it and makes the pair. Waiting for the line fixes the order, so
        // that Bob is always the one who asks.
        bob->OpenExchange(Info(bob, "Cleo"));
        ASSERT_TRUE(RunUntil([&] { return HasLine(cleo, "lmp_trade_requested Bob"); }));
        cleo->OpenExchange(Info(cleo, "Bob"));
        ASSERT_TRUE(RunUntil([&] { return bob->GetCurrentExchange() && cleo->GetCurrentExchange(); }));
    }
    // Compares kinds, ids, counts, spells and money, and not the item objects, since each link
    // builds the partner's side from received data.
    static bool Shows(const CGameClientLink* link, const CParty& expected) {
        return Contents(link->GetPartnerSide()) == Contents(expected);
    }
    // The partner shows what the link's own side offers.
    bool OfferSettled(CGameClientLink* link) {
        // Works for bob and cleo only, as any other link would be given Bob as its partner. Two
        // empty sides with equal money also match, so this tells something only after the own side
        // has been changed.
        CGameClientLink* partner = link == bob ? cleo : bob;
        return link->GetOwnOffer() && Shows(partner, link->GetOwnSide());
    }

    // The exchange results the top screen received.
    std::vector<std::string> ResultNotices() const { return screen->Starting("OnExchangeResult "); }

    CGameClientLink* bob = nullptr;
    CGameClientLink* cleo = nullptr;
    // Optional, so that SetUp can choose when the recording starts and TearDown can end it before
    // the links stop.
    std::optional<CScopedRecordingScreen> screen;
};

// The whole trade, on a clean network and on one that loses datagrams.
class ItemExchangeTradeTest : public ItemExchangeTest, public ::testing::WithParamInterface<double> {};

} // namespace

TEST_P(ItemExchangeTradeTest, BothAcceptAndEachGetsTheSnapshotOfItsOwnAcceptance) {
    CLinkNetwork::SConditions conditions;
    // SetUp has already run by now, so the players join on a clean network and only the trade
    // meets the loss.
    conditions.loss = GetParam();
    network.SetConditions(conditions);
    Pair();
    ASSERT_EQ(server->GetExchanges().size(), 1u);
    EXPECT_TRUE(GetGameClientLink()->GetReceivedOffers().empty()) << "offers go only to their partner";
    EXPECT_FALSE(HasLine(GetGameClientLink(), "lmp_trade_requested Bob"));

    Give(bob->GetOwnSide(), "sword.steel");
    bob->GetOwnSide().money = 100;
    bob->UpdateOffer();
    // Case and spaces in the name do not matter: this is the same steel sword that Bob offers,
    // with a spell added in brackets.
    Give(cleo->GetOwnSide(), "Sword . STEEL [fireball{a}]");
    Give(cleo->GetOwnSide(), "scroll", 3);
    cleo->GetOwnSide().money = 50;
    cleo->UpdateOffer();
    ASSERT_TRUE(RunUntil([&] { return OfferSettled(bob) && OfferSettled(cleo); }))
        << Contents(bob->GetPartnerSide()) << " / " << Contents(cleo->GetPartnerSide());
    // Cleo's sword was given before the scrolls, so it is the first item of her side.
    const CItem* fromCleo = bob->GetPartnerSide().GetItem(0);
    ASSERT_NE(fromCleo->GetSpell(), nullptr) << "the spell travels with its item";
    // The received spell must belong to the spell manager of the side that shows it, not to
    // Cleo's.
    EXPECT_EQ(fromCleo->GetSpell()->GetManager(), bob->GetPartnerSide().GetSpellManager());

    CParty bobParty, cleoParty;
    bobParty.Create();
    // Each caller's party gets a sum of its own, 7 and 9, so a result that was handed the wrong
    // party would show.
    bobParty.money = 7;
    cleoParty.Create();
    cleoParty.money = 9;
    // The expected lines are taken before anyone accepts, while both sides still show the trade.
    // The partner comes first, so Bob's line holds the sums 50, 100 and 7, and Cleo's holds 100,
    // 50 and 9.
    const std::string bobResult = ResultLine(bob->GetPartnerSide(), bob->GetOwnSide(), bobParty);
    const std::string cleoResult = ResultLine(cleo->GetPartnerSide(), cleo->GetOwnSide(), cleoParty);
    ASSERT_NE(bob->AcceptOffer(bobParty), nullptr);
    // Gives Bob's acceptance time to reach the host; without the wait, the check for an open
    // exchange would pass before the host had heard of it.
    Settle(30);
    EXPECT_EQ(server->GetExchanges().front()->done, 0) << "one acceptance does not complete";
    const SExchangeSnapshot* snapshot = cleo->AcceptOffer(cleoParty);
    ASSERT_NE(snapshot, nullptr);
    // The snapshot carries the number of the offer it was taken from, which ties the acceptance to
    // that state of the offer.
    EXPECT_EQ(snapshot->ownVersion, cleo->GetOwnOffer()->offerVersion);

    ASSERT_TRUE(RunUntil([&] { return !bob->GetCurrentExchange() && !cleo->GetCurrentExchange(); }));
    const std::vector<std::string> results = ResultNotices();
    ASSERT_EQ(results.size(), 2u) << "each side hears of the result exactly once";
    // The two results may arrive in either order, so each line is searched for in the whole list.
    EXPECT_NE(std::find(results.begin(), results.end(), bobResult), results.end()) << bobResult;
    EXPECT_NE(std::find(results.begin(), results.end(), cleoResult), results.end()) << cleoResult;
    EXPECT_EQ(bob->GetOwnOffer(), nullptr);
    EXPECT_EQ(cleo->GetOwnOffer(), nullptr);
    EXPECT_TRUE(bob->GetSnapshots().empty());

    // The host lets go of the offers some time after the clients have finished, hence a second
    // wait.
    ASSERT_TRUE(RunUntil([&] { return server->GetOffers().empty(); }));
    EXPECT_TRUE(server->GetExchanges().empty());
    ASSERT_EQ(server->GetFinishedExchanges().size(), 1u);
    EXPECT_EQ(server->GetFinishedExchanges().front().exchange->done, 1);
    EXPECT_FALSE(HasLine(cleo, "lmp_trade_canceled Bob")) << "a paired offer ends without a cancel";
    // Settle counts steps, so the seconds are divided by the length of one step; 61 is just past
    // the 60 seconds. The result count checked afterwards shows that no notice was repeated in
    // that time.
    Settle(static_cast<int>(61 / kStep));
    EXPECT_TRUE(server->GetFinishedExchanges().empty()) << "finished exchanges are kept 60 s";
    EXPECT_EQ(ResultNotices().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Loss, ItemExchangeTradeTest, ::testing::Values(0.0, 0.3));

TEST_F(ItemExchangeTest, AChangeOfThePartnersOfferWithdrawsTheAcceptance) {
    Pair();
    Give(bob->GetOwnSide(), "helmet.steel");
    bob->GetOwnSide().money = 10;
    bob->UpdateOffer();
    ASSERT_TRUE(RunUntil([&] { return OfferSettled(bob); }));
    CParty cleoParty;
    cleoParty.Create();
    ASSERT_NE(cleo->AcceptOffer(cleoParty), nullptr);
    // Waits until the acceptance has travelled to Bob. Otherwise his change could overtake it, and
    // the test would not cover an acceptance that is already known.
    ASSERT_TRUE(RunUntil([&] {
        const CExchangeOfferPacket* offer = cleo->FindPartnerOffer() ? bob->FindPartnerOffer() : nullptr;
        return offer && offer->accepted;
    }));

    // Only the money changes, from 10 to 11, while the helmet stays, so a change of the sum alone
    // must be enough.
    bob->GetOwnSide().money = 11;
    bob->UpdateOffer();
    ASSERT_TRUE(RunUntil([&] { return cleo->GetOwnOffer()->accepted == 0; }))
        << "the money change withdraws it";
    EXPECT_TRUE(cleo->GetSnapshots().empty()) << "the snapshot of the older offer is dropped";
    // Cleo's withdrawal reaches Bob first: it too is a change of Bob's partner's offer.
    Settle();
    // If the host still counted Cleo's first acceptance, Bob's would complete the exchange here.
    // The party passed in only has to exist, so Cleo's serves for both.
    ASSERT_NE(bob->AcceptOffer(cleoParty), nullptr);
    Settle();
    EXPECT_EQ(server->GetExchanges().front()->done, 0) << "the old acceptance never completes";
    EXPECT_TRUE(ResultNotices().empty());

    ASSERT_NE(cleo->AcceptOffer(cleoParty), nullptr);
    ASSERT_TRUE(RunUntil([&] { return !cleo->GetCurrentExchange() && !bob->GetCurrentExchange(); }));
    ASSERT_EQ(ResultNotices().size(), 2u);
    // A line starts with the partner's money. Cleo offered none, so Bob's line starts with 0 and
    // only Cleo's can start with 11. Either position is allowed because the order of the two is
    // not fixed.
    EXPECT_TRUE(ResultNotices()[0].starts_with("OnExchangeResult 11 ") ||
                ResultNotices()[1].starts_with("OnExchangeResult 11 "))
        << "Cleo receives the changed sum";
}

TEST_F(ItemExchangeTest, UnchangedItemsKeepTheirPackets) {
    Pair();
    Give(bob->GetOwnSide(), "sword.steel");
    Give(bob->GetOwnSide(), "bow.oak");
    bob->UpdateOffer();
    ASSERT_TRUE(RunUntil([&] { return OfferSettled(bob); }));
    // The copied list keeps counted references to the packets. They stay alive, so an equal
    // address later means the same packet and not a new one in reused memory.
    const std::vector<CCountedPtr<CStreamPacket>> before = bob->GetOwnOffer()->items;
    // Returns the items the host holds for Bob, or an empty list when it has no offer of his.
    auto hostItems = [&] {
        for (const SHostOffer& entry : server->GetOffers())
            if (entry.ownerName == "Bob") return entry.offer->items;
        return std::vector<CCountedPtr<CStreamPacket>>{};
    };
    const std::vector<CCountedPtr<CStreamPacket>> hostBefore = hostItems();
    ASSERT_EQ(hostBefore.size(), 2u);

    // Changes the money and adds a third item, while the sword and the bow stay as they were.
    // Their packets must survive the update on both ends.
    bob->GetOwnSide().money = 5;
    Give(bob->GetOwnSide(), "scroll", 2);
    bob->UpdateOffer();
    // The client's own packets are compared right after UpdateOffer, before any network step; the
    // host's are compared once the update has arrived.
    const auto& after = bob->GetOwnOffer()->items;
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].Get(), before[0].Get());
    EXPECT_EQ(after[1].Get(), before[1].Get());
    ASSERT_TRUE(RunUntil([&] { return OfferSettled(bob); }));
    const std::vector<CCountedPtr<CStreamPacket>> hostAfter = hostItems();
    ASSERT_EQ(hostAfter.size(), 3u);
    EXPECT_EQ(hostAfter[0].Get(), hostBefore[0].Get()) << "the host's copy did not travel again";
    EXPECT_EQ(hostAfter[1].Get(), hostBefore[1].Get());
}

TEST_F(ItemExchangeTest, AnOfferReleasedBeforePairingIsCanceledWithTheOwnersName) {
    struct SCase {
        const char* name;
        bool leave; // the player leaves the game instead of closing the offer
    };
    // The case in which Bob leaves has to come last, because his link is gone afterwards and could
    // not open another offer.
    for (const SCase& test : {SCase{"closed", false}, SCase{"left", true}}) {
        SCOPED_TRACE(test.name);
        // Log lines pile up over both cases, so each case counts from what is already there: the
        // first goes from 0 to 1, the second from 1 to 2.
        const size_t requests = Lines(cleo, "lmp_trade_requested Bob");
        const size_t cancels = Lines(cleo, "lmp_trade_canceled Bob");
        bob->OpenExchange(Info(bob, "Cleo"));
        ASSERT_TRUE(RunUntil([&] { return Lines(cleo, "lmp_trade_requested Bob") == requests + 1; }));
        // The log line and the offer itself are awaited separately, so the offer is known to have
        // arrived before it is taken back.
        ASSERT_TRUE(RunUntil([&] { return cleo->GetReceivedOffers().size() == 1; }));
        if (test.leave)
            Leave(bob);
        else
            bob->CloseExchange();
        ASSERT_TRUE(RunUntil([&] { return Lines(cleo, "lmp_trade_canceled Bob") == cancels + 1; }));
        EXPECT_TRUE(RunUntil([&] { return cleo->GetReceivedOffers().empty(); }));
        EXPECT_TRUE(server->GetOffers().empty());
        EXPECT_TRUE(server->GetExchanges().empty());
        EXPECT_EQ(Lines(GetGameClientLink(), "lmp_trade_canceled Bob"), 0u) << "only the partner is told";
    }
}

TEST_F(ItemExchangeTest, AnExchangeAbandonedBeforeCompletionEndsForBoth) {
    Pair();
    Give(cleo->GetOwnSide(), "bow.oak");
    cleo->UpdateOffer();
    ASSERT_TRUE(RunUntil([&] { return OfferSettled(cleo); }));
    CParty party;
    party.Create();
    ASSERT_NE(bob->AcceptOffer(party), nullptr);
    // Bob closes right after accepting, so his acceptance must not outlive the offer it was given
    // for.
    bob->CloseExchange();
    ASSERT_TRUE(RunUntil([&] { return !cleo->GetCurrentExchange() && !bob->GetCurrentExchange(); }));
    EXPECT_EQ(cleo->GetOwnOffer(), nullptr) << "the partner gives its offer up too";
    EXPECT_TRUE(RunUntil([&] { return server->GetOffers().empty(); }));
    EXPECT_TRUE(server->GetExchanges().empty());
    // An abandoned exchange is not kept among the finished ones, and neither side gets a result.
    EXPECT_TRUE(server->GetFinishedExchanges().empty());
    EXPECT_TRUE(ResultNotices().empty());
    EXPECT_FALSE(HasLine(cleo, "lmp_trade_canceled Bob"));
}

TEST_F(ItemExchangeTest, OffersInAnotherPlayersNameAreIgnored) {
    bob->OpenExchange(Info(bob, "Andy"));
    ASSERT_NE(bob->GetOwnOffer(), nullptr);
    // No network step runs between opening the offer and this change, so the host never sees the
    // offer under Bob's own name. It must drop the offer because the named owner is not the player
    // who sent it.
    bob->GetOwnOffer()->owner.Assign(Info(bob, "Cleo"));
    Settle();
    EXPECT_TRUE(server->GetOffers().empty());
    EXPECT_FALSE(HasLine(GetGameClientLink(), "lmp_trade_requested Cleo"));
    EXPECT_TRUE(GetGameClientLink()->GetReceivedOffers().empty());
}

TEST_F(ItemExchangeTest, DamagedItemDataOfThePartnerLeavesItsSideEmpty) {
    Pair();
    Give(bob->GetOwnSide(), "sword.steel");
    bob->UpdateOffer();
    ASSERT_TRUE(RunUntil([&] { return OfferSettled(bob); }));
    // Cleo must show the sword first, or the empty side awaited below would prove nothing.
    ASSERT_EQ(cleo->GetPartnerSide().GetItemCount(), 1u);
    // The packet's bytes cut short, as a faulty or hostile client could send them.
    CStreamPacket* packet = bob->GetOwnOffer()->items.front().Get();
    std::vector<uint8_t> bytes = packet->data.ToVector();
    bytes.resize(bytes.size() / 2);
    packet->data.Adopt(std::move(bytes));
    // The bytes were changed without UpdateOffer, so everything it would mark is marked by hand:
    // the item packet, the number of the offer and the offer packet.
    packet->RaiseVersion();
    bob->GetOwnOffer()->offerVersion++;
    bob->GetOwnOffer()->RaiseVersion();
    ASSERT_TRUE(RunUntil([&] { return cleo->GetPartnerSide().GetItemCount() == 0; }));
    EXPECT_EQ(cleo->GetPartnerSide().money, 0u);
}

namespace {

// Item data built with the writer, then changed by each case; read into a side.
class ExchangeItemDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        // The source holds the sword with its spell at index 0 and the three scrolls at index 1;
        // ItemBytes and the offsets in the tests rely on this order.
        Give(source, "Sword . STEEL [fireball{a}]");
        Give(source, "scroll", 3);
        side.Create();
        // The side starts with other contents, a helmet and 99 in money, so a rebuild has to
        // replace them and not add to them.
        Give(side, "helmet.steel");
        side.money = 99;
    }
    void TearDown() override {
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
    }
    std::vector<uint8_t> ItemBytes(size_t index) {
        CMemoryStream stream;
        WriteExchangeItem(stream, *source.GetItem(index));
        return stream.ToVector();
    }
    // The held list owns the packets until the rebuild returns, because the list passed on has
    // only plain pointers. The bytes are copied into each packet, so a case can use the same data
    // twice.
    bool Rebuild(const std::vector<std::vector<uint8_t>>& items, int32_t money = 40) {
        std::vector<CCountedPtr<CStreamPacket>> held;
        std::vector<CStreamPacket*> packets;
        for (const std::vector<uint8_t>& bytes : items) {
            auto* packet = new CStreamPacket;
            held.emplace_back(packet);
            packet->data.Adopt(std::vector<uint8_t>(bytes));
            packets.push_back(packet);
        }
        return RebuildExchangeSide(money, packets, side);
    }
    // Overwrites four bytes, low byte first, and never lengthens the data, so at + 4 must not
    // exceed the size. For example, -5 becomes FB FF FF FF; the cast to unsigned gives the shift
    // this bit pattern.
    static void PutInt(std::vector<uint8_t>& bytes, size_t at, int32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    }

    CParty source;
    CParty side;
};

} // namespace

TEST_F(ExchangeItemDataTest, WrittenItemsReadBackIntoTheSidesOwnManagers) {
    ASSERT_TRUE(Rebuild({ItemBytes(0), ItemBytes(1)}));
    CParty expected;
    expected.Create();
    expected.money = 40;
    // The expected party is filled from the source's own items, so the comparison does not pass
    // through the written bytes.
    for (size_t i = 0; i < source.GetItemCount(); ++i) expected.AddItem(source.GetItem(i), true, true);
    EXPECT_EQ(Contents(side), Contents(expected));
    EXPECT_EQ(side.GetItem(0)->GetSpell()->GetManager(), side.GetSpellManager());
    EXPECT_TRUE(side.GetItem(0)->IsEqual(*source.GetItem(0)));
}

TEST_F(ExchangeItemDataTest, DamagedDataFailsAndLeavesTheSideEmpty) {
    const std::vector<uint8_t> withSpell = ItemBytes(0);
    const std::vector<uint8_t> plain = ItemBytes(1);
    // Spell key, creation key and saved word, then the spell's saved form.
    CMemoryStream spell;
    // The saved form of a spell has no fixed length here, so it is measured by saving the spell
    // once more.
    source.GetItem(0)->GetSpell()->Save(spell);
    // The three leading words take 4 bytes each, which gives the 12; the spell's form follows, and
    // then the item begins.
    const size_t itemAt = 12 + spell.GetSize(); // the item's creation key in withSpell
    // In the plain item: creation key at 4, saved word at 8, then the item's saved
    // form from 12 (its id first); the count stands 12 bytes from the end.
    const size_t countAt = plain.size() - 12;
    // Takes the bytes by value, so withSpell and plain stay whole for the other cases.
    auto changed = [](std::vector<uint8_t> bytes, const std::function<void(std::vector<uint8_t>&)>& change) {
        change(bytes);
        return bytes;
    };
    struct SCase {
        const char* name;
        std::vector<std::vector<uint8_t>> items;
        int32_t money = 40;
    };
    // Each case damages one thing in otherwise good data. In the last three the item bytes are
    // good by themselves: two items share a spell key, an empty entry follows a good one, or the
    // money is -1. There the items already read must be given up too.
    const std::vector<SCase> cases = {
        {"a trailing byte", {changed(withSpell, [](auto& b) { b.push_back(0); })}},
        {"a spell key below -1", {changed(withSpell, [](auto& b) { PutInt(b, 0, -5); })}},
        {"a spell creation key of another manager",
         {changed(withSpell, [](auto& b) { PutInt(b, 4, CItem::kWeapon); })}},
        {"a spell container as the spell",
         {changed(withSpell, [](auto& b) { PutInt(b, 4, CSpellManager::kSpellContainer); })}},
        {"an item creation key of the spell manager",
         {changed(withSpell, [&](auto& b) { PutInt(b, itemAt, CSpellManager::kSpell); })}},
        {"an unknown item creation key", {changed(plain, [](auto& b) { PutInt(b, 4, 99999); })}},
        {"a prototype outside the table",
         {changed(plain,
                  [](auto& b) {
                      // The saved word and the id get the same number, so the failure does not
                      // rest on the two disagreeing.
                      PutInt(b, 8, 0x7FFF0000);
                      PutInt(b, 12, 0x7FFF0000);
                  })}},
        {"a count of zero", {changed(plain, [&](auto& b) { PutInt(b, countAt, 0); })}},
        {"a negative count", {changed(plain, [&](auto& b) { PutInt(b, countAt, -3); })}},
        {"two items with one spell key", {withSpell, withSpell}},
        {"a good item then an empty one", {plain, {}}},
        {"negative money", {plain}, -1},
    };
    for (const SCase& test : cases) {
        SCOPED_TRACE(test.name);
        // The side is refilled for each case because the one before left it empty; otherwise the
        // checks below would pass without anything being cleared.
        Give(side, "helmet.steel");
        side.money = 99;
        EXPECT_FALSE(Rebuild(test.items, test.money));
        EXPECT_EQ(side.GetItemCount(), 0u);
        EXPECT_EQ(side.money, 0u);
        EXPECT_EQ(side.GetItemManager()->GetInstanceCount(), 0u) << "nothing read stays behind";
    }
    // Every cut of the data fails, wherever it falls.
    for (size_t size = 0; size < withSpell.size(); ++size) {
        SCOPED_TRACE(size);
        // The sizes run from 0 to one byte short of the whole, so the empty input is covered and
        // the complete, valid data is left out.
        EXPECT_FALSE(Rebuild({std::vector<uint8_t>(withSpell.begin(), withSpell.begin() + size)}));
        EXPECT_EQ(side.GetItemCount(), 0u);
    }
    EXPECT_TRUE(Rebuild({withSpell, plain})) << "the side reads good data again afterwards";
}

TEST_F(ItemExchangeTest, AnOfferFilledBeforePairingShowsWhenTheExchangeOpens) {
    bob->OpenExchange(Info(bob, "Cleo"));
    Give(bob->GetOwnSide(), "sword.steel");
    bob->GetOwnSide().money = 3;
    bob->UpdateOffer();
    ASSERT_TRUE(RunUntil([&] { return cleo->GetReceivedOffers().size() == 1; }));
    // Lets Bob's items and money arrive as well, so that everything is there before Cleo answers.
    Settle();
    cleo->OpenExchange(Info(cleo, "Bob"));
    // The contents are checked as soon as the exchange appears, with no further wait, so the side
    // must be filled by the time the exchange can be seen.
    ASSERT_TRUE(RunUntil([&] { return cleo->GetCurrentExchange() != nullptr; }));
    // What Cleo would accept is what Bob's offer holds, not an emptied side.
    EXPECT_EQ(cleo->GetPartnerSide().GetItemCount(), 1u);
    EXPECT_EQ(cleo->GetPartnerSide().money, 3u);
}
