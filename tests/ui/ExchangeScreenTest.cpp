// The trade between two players as the exchange screen shows it. Two client links
// stand for the two players: Ann's is the process's link, under the screen; Bob's is
// driven by the test. The host's part is played by hand: each side's offer is handed
// to the other link's handlers, and the exchange record is created, completed or
// removed as the host would.
#include "ui/ExchangeScreen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/RefCounting.h"
#include "figures/I3DFigure.h"
#include "game/GameFlow.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/SpellDatabase.h"
#include "net/GameClientLink.h"
#include "net/GamePackets.h"
#include "net/Player.h"
#include "support/InterfaceHarness.h"
#include "support/SampleDatabases.h"
#include "ui/Interface3D.h"
#include "ui/TextEdit.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kXchBackspaceKey = 8, kXchEscapeKey = 27, kXchEscapeScan = 0x01;
// Centres of the screen's buttons and cells in the 800 x 600 space.
constexpr int32_t kXchAcceptX = 30, kXchAcceptY = 470, kXchWithdrawX = 168, kXchWithdrawY = 470;
constexpr int32_t kXchLeaveX = 760, kXchLeaveY = 475;
// Cell i of the party strip is centred at (100 + 100 i, 550); the offer panel shows
// the other offer in its upper rows and the own offer from (250, 350) on.
constexpr int32_t kXchStripY = 550, kXchOwnOfferX = 250, kXchOwnOfferY = 350, kXchOtherOfferX = 250,
                  kXchOtherOfferY = 150;

int32_t XchStripX(int32_t cell) {
    return 100 + 100 * cell;
}

// An item made from the name, put into the party (merged into an equal stack).
void XchGive(CParty& party, const std::string& name, int32_t count = 1) {
    // The reference in hold keeps the item alive to the end of the function even if AddItem merges
    // it into another stack. The count is set before adding, so a merge gains the full number. On
    // an unknown name the assertion leaves this helper only; the calling test goes on.
    CItem* item = party.GetItemManager()->CreateItemByName(name);
    ASSERT_NE(item, nullptr) << name;
    CObjectRef hold(item);
    item->count = count;
    party.AddItem(item, true, true);
}

// How many pieces equal to a fresh item of the name the party holds.
int32_t XchCountOf(CParty& party, const std::string& name) {
    // Adds up the counts of the stacks equal to a probe item, so pieces spread over several stacks
    // are all found. An unknown name gives -1, which keeps a misspelt name from passing as "none
    // held".
    CItem* probe = party.GetItemManager()->CreateItemByName(name);
    if (!probe) return -1;
    CObjectRef hold(probe);
    int32_t count = 0;
    for (size_t i = 0; i < party.GetItemCount(); ++i)
        if (const CItem* item = party.GetItem(i); item && item->IsEqual(*probe)) count += item->count;
    return count;
}

class ExchangeScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sample tables are filled first because the game start and the items created by name
        // below come after them.
        FillSampleItems(GetItemDatabase());
        FillSampleSpells(GetSpellDatabase());
        harness.StartNewGame();
        ASSERT_NE(harness.Client().GetLocalPlayer(), nullptr);
        // Every test counts from this state: one sword, three scrolls and 500 money, with the
        // sword in strip cell 0 and the scrolls in cell 1.
        Party().ClearItems();
        Party().money = 500;
        XchGive(Party(), "sword.steel");
        XchGive(Party(), "scroll", 3);

        // Ann's link is handed to SetGameClientLink and kept here as a plain pointer, while Bob's
        // is held by the fixture's own counted pointer.
        ann = new CGameClientLink();
        SetGameClientLink(ann);
        bob = CCountedPtr<CGameClientLink>(new CGameClientLink());
        // Both links get both player records, and the same objects at that. From here on
        // records[0] is Ann and records[1] is Bob.
        for (const char* name : {"Ann", "Bob"}) {
            CCountedPtr<CPlayerInfoPacket> record(new CPlayerInfoPacket);
            record->name = name;
            records.push_back(record);
            Deliver(ann, record.Get());
            Deliver(bob.Get(), record.Get());
        }
        // Tells each link which of the two known players it speaks for. This follows the player
        // records, since the own-player packet refers to one of them.
        for (CGameClientLink* link : {ann, bob.Get()}) {
            CCountedPtr<COwnPlayerPacket> own(new COwnPlayerPacket);
            own->player = records[link == ann ? 0 : 1];
            Deliver(link, own.Get());
            owns.push_back(own);
        }
        ASSERT_NE(ann->GetOwnPlayerInfo(), nullptr);
        ASSERT_NE(bob->GetOwnPlayerInfo(), nullptr);

        // Both open offers to each other; the host pairs them.
        ann->OpenExchange(records[1].Get());
        bob->OpenExchange(records[0].Get());
        // Opening an exchange has to create the own offer at once, because the exchange record
        // below is built from both offers.
        ASSERT_NE(ann->GetOwnOffer(), nullptr);
        ASSERT_NE(bob->GetOwnOffer(), nullptr);
        // Ann's offer goes first and Bob's second. HostCompletes fills in the two versions in the
        // same order, so the two places must change together.
        exchange = CCountedPtr<CExchangePacket>(new CExchangePacket);
        exchange->firstOffer = CCountedPtr<CExchangeOfferPacket>(ann->GetOwnOffer());
        exchange->secondOffer = CCountedPtr<CExchangeOfferPacket>(bob->GetOwnOffer());
        exchange->firstPlayer = records[0];
        exchange->secondPlayer = records[1];
        Deliver(ann, exchange.Get());
        Deliver(bob.Get(), exchange.Get());
        Deliver(ann, bob->GetOwnOffer());
        Deliver(bob.Get(), ann->GetOwnOffer());
        // Packets are passed by pointer, so Ann's link must find the very object that Bob's link
        // owns, not an equal one.
        ASSERT_EQ(ann->FindPartnerOffer(), bob->GetOwnOffer());

        // The screen is opened last, when Ann's link already knows the exchange and both offers
        // that the screen shows.
        ui.SetScreen(9);
        screen = dynamic_cast<CExchangeScreen*>(ui.GetTopScreen());
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(screen->IsBuilt());
        harness.Frame();
    }
    // The screens close while Ann's link is still installed, because closing an unfinished trade
    // hands the offered items back from the link's side to the party. The item and spell tables
    // are cleared last.
    void TearDown() override {
        ui.ResetInputState();
        ui.CloseAllScreens();
        SetGameClientLink(nullptr);
        bob.Release();
        GetItemDatabase().Clear();
        GetSpellDatabase().Clear();
    }

    CParty& Party() { return harness.Client().GetLocalPlayer()->GetParty(); }
    // Calls the link's handlers directly, as if the packet had just arrived. The kind number is
    // looked up in the receiving link's own table, and the event defaults to "created"; changes to
    // a known packet must name the updated or removed event.
    static void Deliver(CGameClientLink* link, CGameLinkPacket* packet, int event = kLinkObjectCreated) {
        const int kind = link->GetKinds().KindOf(*packet);
        link->CallHandlers(event, static_cast<uint8_t>(kind), packet);
    }
    void Click(int32_t x, int32_t y) {
        ui.OnMouseMove(0, x, y);
        ui.OnLButtonDown(1, x, y);
        ui.OnLButtonUp(0, x, y);
    }
    // A '\b' goes in as a key press and the rest as characters, so one string can delete and then
    // type: "\b\b\b45" removes three digits and enters 45.
    void Type(const std::string& keys) {
        for (const char c : keys) {
            if (c == '\b') {
                ui.OnKeyDown(kXchBackspaceKey, 1, 0x0E);
                continue;
            }
            ui.OnChar(static_cast<uint8_t>(c), 1, 0);
        }
    }
    // Bob's side changes: his link rebuilds the offer and the host forwards it to Ann.
    void BobOffers(const std::string& item, uint32_t money) {
        // An item is added to what Bob already offers, while the money replaces his earlier sum.
        // An empty name changes the money alone. UpdateOffer comes after both changes, so that the
        // offer forwarded to Ann contains them.
        CParty& side = bob->GetOwnSide();
        if (!item.empty()) XchGive(side, item);
        side.money = money;
        bob->UpdateOffer();
        Deliver(ann, bob->GetOwnOffer(), kLinkObjectUpdated);
    }
    void BobAccepts() {
        // AcceptOffer takes the accepting player's party. The harness has a party for Ann only, so
        // Bob gets a fresh, empty one; what he offers lies in his link's own side and not in this
        // party.
        CParty bobParty;
        bobParty.Create();
        ASSERT_NE(bob->AcceptOffer(bobParty), nullptr);
        Deliver(ann, bob->GetOwnOffer(), kLinkObjectUpdated);
    }
    // What the host does when both accepted each other's current offer.
    void HostCompletes() {
        const CExchangeOfferPacket* first = ann->GetOwnOffer();
        const CExchangeOfferPacket* second = bob->GetOwnOffer();
        // The trade may complete when each side has accepted exactly the version the other side
        // offers now. An offer changed after the acceptance has a higher version and fails here.
        ASSERT_TRUE(first->accepted && second->accepted);
        ASSERT_EQ(first->acceptedPartnerVersion, second->offerVersion);
        ASSERT_EQ(second->acceptedPartnerVersion, first->offerVersion);
        exchange->done = 1;
        exchange->firstOfferVersion = first->offerVersion;
        exchange->secondOfferVersion = second->offerVersion;
        // The completed record goes to Ann's link alone, since the screen and the party under test
        // are hers.
        Deliver(ann, exchange.Get(), kLinkObjectUpdated);
    }
    const CExchangeOfferPacket& AnnsOffer() const { return *ann->GetOwnOffer(); }
    // The first colour component is enough to tell the screen's grey from its white.
    float Shade(size_t quad) const { return screen->GetQuad(quad)->m_colour[0]; }

    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    CGameClientLink* ann = nullptr;
    CCountedPtr<CGameClientLink> bob;
    std::vector<CCountedPtr<CPlayerInfoPacket>> records;
    std::vector<CCountedPtr<COwnPlayerPacket>> owns;
    CCountedPtr<CExchangePacket> exchange;
    // Owned by the interface: the pointer is stale once the screen has closed and has to be
    // fetched again after the next SetScreen.
    CExchangeScreen* screen = nullptr;
};

TEST_F(ExchangeScreenTest, OfferedItemsAndTheTypedSumReachTheOwnRecord) {
    const int32_t startVersion = AnnsOffer().offerVersion;
    Click(XchStripX(1), kXchStripY); // one of the three scrolls
    // A click moves one piece and not the whole stack: 3 scrolls become 2 in the party and 1 in
    // the offer.
    EXPECT_EQ(XchCountOf(Party(), "scroll"), 2);
    EXPECT_EQ(XchCountOf(ann->GetOwnSide(), "scroll"), 1);
    ASSERT_EQ(AnnsOffer().items.size(), 1u) << "the move is sent at once";
    EXPECT_GT(AnnsOffer().offerVersion, startVersion);

    // The other offer's panel is clicked once while empty and once with the helmet in it; neither
    // click may move anything.
    Click(kXchOtherOfferX, kXchOtherOfferY);
    BobOffers("helmet.steel", 0);
    Click(kXchOtherOfferX, kXchOtherOfferY);
    EXPECT_EQ(XchCountOf(Party(), "helmet.steel"), 0) << "the other offer's items cannot be taken";
    EXPECT_EQ(XchCountOf(bob->GetOwnSide(), "helmet.steel"), 1);

    Click(kXchOwnOfferX, kXchOwnOfferY);
    EXPECT_EQ(XchCountOf(Party(), "scroll"), 3) << "an own offered item goes back";
    EXPECT_EQ(AnnsOffer().items.size(), 0u);

    struct SCase {
        const char* keys;
        int32_t money;
    };
    // The cases type into the same field one after another, so each starts from what the last one
    // left. The fourth deletes 123 and then types ten digits, of which the tenth is refused. The
    // fifth needs nine backspaces to empty the field again.
    const SCase cases[] = {
        {"250", 250},
        {"\b\b\b", 0},                   // typed, then deleted: an offer of 0
        {"12a3", 123},                   // digits only
        {"\b\b\b4567890123", 456789012}, // at most nine digits
        {"\b\b\b\b\b\b\b\b\b", 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.keys);
        // Each case has to raise the offer version once its sum is taken over, and a second frame
        // without typing must leave the version alone.
        const int32_t before = AnnsOffer().offerVersion;
        Type(c.keys);
        harness.Frame();
        EXPECT_EQ(ann->GetOwnSide().money, static_cast<uint32_t>(c.money));
        EXPECT_EQ(AnnsOffer().money, c.money);
        EXPECT_GT(AnnsOffer().offerVersion, before) << "the sum is sent";
        const int32_t sent = AnnsOffer().offerVersion;
        harness.Frame();
        EXPECT_EQ(AnnsOffer().offerVersion, sent) << "an unchanged field sends nothing";
    }
    EXPECT_EQ(Party().money, 500u) << "the party keeps its money until the trade completes";
}

TEST_F(ExchangeScreenTest, AcceptingThenChangingTheOfferWithdrawsTheAcceptance) {
    BobOffers("helmet.steel", 40);
    struct SCase {
        const char* change;
        std::function<void()> act;
    };
    // The order matters, as the cases share one trade: the item put in is the one taken back, and
    // the 7 typed is the one deleted. Bob's case raises his sum from 40 to 41 and leaves his
    // helmet in place.
    const SCase cases[] = {
        {"an item put in", [&] { Click(XchStripX(0), kXchStripY); }},
        {"an item taken back", [&] { Click(kXchOwnOfferX, kXchOwnOfferY); }},
        {"a digit typed", [&] { Type("7"); }},
        {"the sum deleted", [&] { Type("\b"); }},
        {"the other side's offer changed", [&] { BobOffers("", 41); }},
        {"the withdraw button", [&] { Click(kXchWithdrawX, kXchWithdrawY); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.change);
        Click(kXchAcceptX, kXchAcceptY);
        harness.Frame();
        ASSERT_TRUE(AnnsOffer().accepted);
        // The acceptance names the version of Bob's offer it was given for, which is how a later
        // change on his side can be told apart.
        EXPECT_EQ(AnnsOffer().acceptedPartnerVersion, bob->GetOwnOffer()->offerVersion);
        EXPECT_EQ(Shade(CExchangeScreen::kAcceptQuad), CExchangeScreen::kGrey);
        EXPECT_EQ(Shade(CExchangeScreen::kWithdrawQuad), CExchangeScreen::kWhite);

        c.act();
        harness.Frame();
        EXPECT_FALSE(AnnsOffer().accepted);
        EXPECT_EQ(Shade(CExchangeScreen::kAcceptQuad), CExchangeScreen::kWhite) << "accept is offered again";
        EXPECT_EQ(Shade(CExchangeScreen::kWithdrawQuad), CExchangeScreen::kGrey);
    }

    // More money offered than the party has: accepting does nothing.
    Type("501");
    // The cases above leave the money field empty, so it now reads 501, one more than the party's
    // 500.
    harness.Frame();
    Click(kXchAcceptX, kXchAcceptY);
    EXPECT_FALSE(AnnsOffer().accepted);
    // Removing the last digit turns 501 into 50.
    Type("\b");
    harness.Frame();
    Click(kXchAcceptX, kXchAcceptY);
    EXPECT_TRUE(AnnsOffer().accepted) << "50 of 500 can be offered";
}

TEST_F(ExchangeScreenTest, TheOtherSidesStateShowsWhileItsOfferIsThere) {
    BobOffers("helmet.steel", 40);
    harness.Frame();
    EXPECT_EQ(screen->GetOtherBoxesText(), "xch_money_remote\n40\nxch_remote_header\nxch_remote_cancel");
    EXPECT_EQ(screen->GetMoneyBoxText(), "xch_current_money 500\nxch_accept");
    BobAccepts();
    harness.Frame();
    // Bob's acceptance changes just the last line of the box, from the cancel text to the ok text.
    EXPECT_EQ(screen->GetOtherBoxesText(), "xch_money_remote\n40\nxch_remote_header\nxch_remote_ok");
    EXPECT_EQ(Shade(CExchangeScreen::kPartnerQuad), CExchangeScreen::kGrey);
}

TEST_F(ExchangeScreenTest, CompletionAddsTheOtherSidesItemsAndMoneyAndRemovesTheOwn) {
    Click(XchStripX(0), kXchStripY); // the sword
    // The strip closes up after the sword is gone, so the same cell now holds the scrolls.
    Click(XchStripX(0), kXchStripY); // a scroll, now first in the strip
    Type("100");
    harness.Frame();
    // The two calls add up to a helmet and a scroll but to 40 money, not 80, because the sum is
    // replaced each time.
    BobOffers("helmet.steel", 40);
    BobOffers("scroll", 40);
    // Bob accepts after Ann's last change; an earlier acceptance would name an old version of her
    // offer and stop HostCompletes.
    BobAccepts();
    Click(kXchAcceptX, kXchAcceptY);
    ASSERT_TRUE(AnnsOffer().accepted);
    ASSERT_FALSE(ui.IsCloseAllRequested());

    HostCompletes();
    EXPECT_EQ(ann->GetCurrentExchange(), nullptr) << "the link ended the exchange";
    // The screen is asked before ui.Update(), which closes it and leaves the pointer stale.
    EXPECT_TRUE(screen->HasLeft());
    EXPECT_TRUE(ui.IsCloseAllRequested()) << "the party was not redeployed";
    EXPECT_EQ(Party().money, 500u - 100u + 40u);
    EXPECT_EQ(XchCountOf(Party(), "sword.steel"), 0);
    EXPECT_EQ(XchCountOf(Party(), "scroll"), 2 + 1);
    EXPECT_EQ(XchCountOf(Party(), "helmet.steel"), 1);
    EXPECT_EQ(ann->GetOwnSide().GetItemCount(), 0u) << "what was given away does not come back";

    // Closing a screen normally returns the offered items, so the sword and the money are checked
    // again once the screen is gone.
    ui.Update();
    EXPECT_EQ(ui.GetScreenCount(), 0u);
    EXPECT_EQ(XchCountOf(Party(), "sword.steel"), 0);
    EXPECT_EQ(Party().money, 440u);
}

TEST_F(ExchangeScreenTest, AnEndedTradeReturnsTheOfferedItemsAndClosesTheScreen) {
    struct SCase {
        const char* how;
        std::function<void()> end;
    };
    const SCase cases[] = {
        {"the other player left", [&] { Deliver(ann, exchange.Get(), kLinkObjectRemoved); }},
        {"the leave button", [&] { Click(kXchLeaveX, kXchLeaveY); }},
        {"Esc", [&] { ui.OnKeyDown(kXchEscapeKey, 1, kXchEscapeScan); }},
        {"the screens closed under it", [&] { ui.SetWaitingForServer(true); }},
    };
    bool first = true;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.how);
        if (!first) {
            // The next trade with Bob: a new offer, a new exchange record.
            ann->OpenExchange(records[1].Get());
            // Ann gave up her offer with the previous trade, so the new record pairs her new offer
            // with the one Bob still has from SetUp.
            exchange = CCountedPtr<CExchangePacket>(new CExchangePacket);
            exchange->firstOffer = CCountedPtr<CExchangeOfferPacket>(ann->GetOwnOffer());
            exchange->secondOffer = CCountedPtr<CExchangeOfferPacket>(bob->GetOwnOffer());
            Deliver(ann, exchange.Get());
            ui.SetScreen(9);
            screen = dynamic_cast<CExchangeScreen*>(ui.GetTopScreen());
            ASSERT_NE(screen, nullptr);
            harness.Frame();
        }
        first = false;
        // The strip shows the sword, then the three scrolls.
        Party().ClearItems();
        XchGive(Party(), "sword.steel");
        XchGive(Party(), "scroll", 3);
        // Three clicks on one cell take the sword and then two scrolls, one piece at a time, which
        // leaves one scroll in the party.
        Click(XchStripX(0), kXchStripY);
        Click(XchStripX(0), kXchStripY);
        Click(XchStripX(0), kXchStripY);
        Type("30");
        harness.Frame();
        ASSERT_EQ(XchCountOf(Party(), "sword.steel"), 0);
        ASSERT_EQ(XchCountOf(Party(), "scroll"), 1);
        ASSERT_EQ(ui.GetScreenCount(), 1u);

        c.end();
        harness.Frame();
        EXPECT_EQ(ui.GetScreenCount(), 0u) << "the screen did not close";
        EXPECT_EQ(XchCountOf(Party(), "sword.steel"), 1);
        EXPECT_EQ(XchCountOf(Party(), "scroll"), 3);
        // The typed 30 was never taken from the party, so the full 500 must be there without any
        // refund.
        EXPECT_EQ(Party().money, 500u);
        EXPECT_EQ(ann->GetOwnSide().GetItemCount(), 0u);
        EXPECT_EQ(ann->GetOwnOffer(), nullptr) << "the own offer is given up";
        // The last case leaves the waiting state on; it is switched off before TearDown runs.
        ui.SetWaitingForServer(false);
    }
}

} // namespace
