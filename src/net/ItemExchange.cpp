/*
 * Carries a trade of items between two players over replicated link packets. Each client writes
 * its own side into an offer with one byte packet per item, and rebuilds the partner's side from
 * the offer it receives. The host pairs two offers that name each other, and marks their exchange
 * done once each acceptance names the other offer's current version. Each client then finds the
 * snapshot it stored under those two versions and passes it to the interface. Offer versions are
 * therefore the shared key: a changed offer needs a new one, or an old acceptance would still
 * count.
 */
#include "net/ItemExchange.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/Stream.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "items/Spell.h"
#include "items/SpellManager.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "ui/Interface3D.h"

namespace {

// Written in place of a spell key. Real keys are written only from 0 up, so the two cannot be
// confused.
constexpr int32_t kNoSpell = -1;
// A stack larger than any the game makes; with it the merged stacks of one offer
// stay far from overflowing.
constexpr int32_t kMaxStackCount = 1 << 20;

// Limits what received data can make the item manager create to the keys from kWeapon to kQuest,
// both included.
bool IsItemCreationKey(int32_t key) {
    return key >= CItem::kWeapon && key <= CItem::kQuest;
}

// Registers a member handler of the link for the packets of class T.
template <class T, class Link> void OnPacket(Link& link, int event, void (Link::*handler)(T*)) {
    // The lambda keeps a reference to the link, so the link must outlive the registration. The
    // handler pointer is copied.
    link.template RegisterClassHandler<T>(event, [&link, handler](CNetLink&, CGameLinkPacket* object) {
        if (auto* packet = dynamic_cast<T*>(object)) (link.*handler)(packet);
    });
}

} // namespace

// ---- Item data ----

void WriteExchangeItem(CStream& stream, CItem& item) {
    // The spell goes ahead of the item because ReadExchangeItem makes it before it loads the item.
    // A spell with a negative key is written as none.
    CSpell* spell = item.GetSpell();
    if (spell && spell->GetKey() >= 0) {
        stream.WriteInt32(spell->GetKey());
        stream.WriteInt32(spell->GetCreationKey());
        stream.WriteInt32(spell->GetSavedWord());
        spell->Save(stream);
    } else {
        stream.WriteInt32(kNoSpell);
    }
    stream.WriteInt32(item.GetCreationKey());
    stream.WriteInt32(item.GetSavedWord());
    item.Save(stream);
}

// The item reference is emptied first and filled only near the end, so a false result always
// leaves it empty.
bool ReadExchangeItem(CStream& stream, CParty& side, CTypedRef<CItem>& item) {
    item.Reset();
    CItemManager* items = side.GetItemManager();
    CSpellManager* spells = side.GetSpellManager();
    if (!items || !spells) return false;

    // Held until the item took its own count on it (or it goes back to the pool).
    CTypedRef<CSpell> spell;
    const int32_t spellKey = stream.ReadInt32();
    if (!stream.IsOk()) return false;
    // Other negative keys, such as -2, enter this branch too and are refused by the check on the
    // sign.
    if (spellKey != kNoSpell) {
        const int32_t creationKey = stream.ReadInt32();
        const int32_t savedWord = stream.ReadInt32();
        // A key already in use would push another item's spell out of the manager.
        if (!stream.IsOk() || spellKey < 0 || creationKey != CSpellManager::kSpell ||
            spells->FindInstant(spellKey))
            return false;
        // The spell is made under the sender's key, while the item below gets its key from the
        // manager.
        auto* made = dynamic_cast<CSpell*>(spells->NewInstant(creationKey, spellKey));
        if (!made) return false;
        spell.Assign(made);
        made->SetSavedWord(savedWord);
        made->Load(stream);
        if (!stream.IsOk()) return false;
    }

    const int32_t creationKey = stream.ReadInt32();
    const int32_t savedWord = stream.ReadInt32();
    if (!stream.IsOk() || !IsItemCreationKey(creationKey)) return false;
    auto* made = dynamic_cast<CItem*>(items->NewInstant(creationKey));
    if (!made) return false;
    item.Assign(made);
    made->SetSavedWord(savedWord);
    made->Load(stream);
    // Leftover bytes mean the data does not match the item just read. With counts capped at
    // 1,048,576, even 2,047 full stacks add up to 2,146,435,072, which still fits a signed 32-bit
    // number.
    if (!stream.IsOk() || stream.GetPosition() != stream.GetSize() || made->count < 1 ||
        made->count > kMaxStackCount) {
        item.Reset();
        return false;
    }
    return true;
}

// Works in two passes, reading and then adding. The side is cleared before the money is checked,
// so a negative sum also leaves it empty.
bool RebuildExchangeSide(int32_t money, std::span<CStreamPacket* const> items, CParty& side) {
    side.Clear(true);
    if (money < 0) return false;
    std::vector<CTypedRef<CItem>> read(items.size());
    bool ok = true;
    // Every item is read before any is added: the copies the party makes take new
    // keys, which must not meet the spell keys of items still to be read.
    for (size_t i = 0; i < items.size() && ok; ++i) {
        // A null packet gets an empty stream here and fails on the next line without being read.
        CMemoryStream stream(items[i] ? items[i]->data.Bytes() : std::span<const uint8_t>{});
        ok = items[i] && ReadExchangeItem(stream, side, read[i]);
    }
    for (size_t i = 0; i < read.size() && ok; ++i) ok = side.AddItem(read[i].Get(), true, true) != nullptr;
    read.clear();
    if (!ok) {
        side.Clear(true);
        return false;
    }
    // Negative money was refused at the start, so the cast keeps the value.
    side.money = static_cast<uint32_t>(money);
    return true;
}

// Mind the argument order: the versions come partner first, the parties own side first. The
// parties are copied, so clearing or rebuilding the live sides later does not change what was
// accepted.
SExchangeSnapshot::SExchangeSnapshot(int32_t partner, int32_t own, const CParty& ownParty,
                                     const CParty& partnerParty, const CParty& caller)
    : partnerVersion(partner), ownVersion(own), ownSide(std::make_unique<CParty>(ownParty)),
      partnerSide(std::make_unique<CParty>(partnerParty)), callerParty(std::make_unique<CParty>(caller)) {}

// Defined here because the header only declares CParty, and unique_ptr needs the full type to
// delete it.
SExchangeSnapshot::~SExchangeSnapshot() = default;

// Both sides exist for as long as the state does. They are cleared between exchanges and not
// replaced, which lets the getters dereference them unchecked.
SClientExchangeState::SClientExchangeState()
    : ownSide(std::make_unique<CParty>()), partnerSide(std::make_unique<CParty>()) {
    ownSide->Create();
    partnerSide->Create();
}

SClientExchangeState::~SClientExchangeState() = default;

// ---- Client ----

CParty& CGameClientLink::GetOwnSide() const {
    return *m_exchangeState->ownSide;
}

CParty& CGameClientLink::GetPartnerSide() const {
    return *m_exchangeState->partnerSide;
}

// Null until OpenExchange makes an offer, and again once the exchange is closed, ended or cleared.
CExchangeOfferPacket* CGameClientLink::GetOwnOffer() const {
    return m_exchangeState->ownOffer.Get();
}

CExchangePacket* CGameClientLink::GetCurrentExchange() const {
    return m_exchangeState->exchange.Get();
}

const std::list<CCountedPtr<CExchangeOfferPacket>>& CGameClientLink::GetReceivedOffers() const {
    return m_exchangeState->offers;
}

const std::list<std::unique_ptr<SExchangeSnapshot>>& CGameClientLink::GetSnapshots() const {
    return m_exchangeState->snapshots;
}

// Item packets use one handler for all three events, since each event can change whether the
// partner's offer is complete.
void CGameClientLink::RegisterExchangeHandlers() {
    OnPacket(*this, kLinkObjectCreated, &CGameClientLink::OnOfferReceived);
    OnPacket(*this, kLinkObjectUpdated, &CGameClientLink::OnOfferChanged);
    OnPacket(*this, kLinkObjectRemoved, &CGameClientLink::OnOfferDropped);
    OnPacket(*this, kLinkObjectCreated, &CGameClientLink::OnItemStreamChanged);
    OnPacket(*this, kLinkObjectUpdated, &CGameClientLink::OnItemStreamChanged);
    OnPacket(*this, kLinkObjectRemoved, &CGameClientLink::OnItemStreamChanged);
    OnPacket(*this, kLinkObjectCreated, &CGameClientLink::OnExchangeOpened);
    OnPacket(*this, kLinkObjectUpdated, &CGameClientLink::OnExchangeCompleted);
    OnPacket(*this, kLinkObjectRemoved, &CGameClientLink::OnExchangeClosed);
}

// Without an own offer nothing is listed, so releasing the offer also takes its item packets off
// the list.
void CGameClientLink::CollectExchangeObjects(std::vector<SLinkObjectRef>& list) {
    CExchangeOfferPacket* offer = GetOwnOffer();
    if (!offer) return;
    list.push_back({offer, 1});
    for (const CCountedPtr<CStreamPacket>& item : offer->items) list.push_back({item.Get(), 1});
}

// Goes further than EndExchange: the received offers are forgotten and both sides emptied as well.
void CGameClientLink::ClearExchangeState() {
    SClientExchangeState& state = *m_exchangeState;
    state.ownOffer.Release();
    state.offers.clear();
    state.snapshots.clear();
    state.exchange.Release();
    state.ownSide->Clear(true);
    state.partnerSide->Clear(true);
}

// The new offer names only the two players; UpdateOffer fills in money and items.
void CGameClientLink::OpenExchange(CPlayerInfoPacket* partner) {
    CPlayerInfoPacket* own = GetOwnPlayerInfo();
    if (!own || !IsLive(partner)) return;
    auto* offer = new CExchangeOfferPacket;
    offer->owner.Assign(own);
    offer->partner.Assign(partner);
    m_exchangeState->ownOffer.Take(offer);
}

// Rewrites the offer from the own side. Packets whose bytes are unchanged are used again, so those
// items remain the same link objects with the same versions.
void CGameClientLink::UpdateOffer() {
    CExchangeOfferPacket* offer = GetOwnOffer();
    if (!offer) return;
    std::vector<CCountedPtr<CStreamPacket>> aside = std::move(offer->items);
    offer->items.clear();
    const CParty& side = GetOwnSide();
    // Caps the unsigned sum at the signed limit: 3,000,000,000 is sent as 2,147,483,647 instead of
    // turning negative, which RebuildExchangeSide would refuse.
    offer->money = static_cast<int32_t>(std::min<uint32_t>(side.money, std::numeric_limits<int32_t>::max()));
    for (size_t i = 0; i < side.GetItemCount(); ++i) {
        CItem* item = side.GetItem(i);
        if (!item) continue;
        CMemoryStream bytes;
        WriteExchangeItem(bytes, *item);
        if (bytes.GetSize() > CStreamPacket::kMaxData) continue;
        auto same = std::find_if(aside.begin(), aside.end(), [&](const CCountedPtr<CStreamPacket>& packet) {
            return std::ranges::equal(packet->data.Bytes(), bytes.Bytes());
        });
        // A reused packet leaves the old list, so two identical items never share one packet.
        if (same != aside.end()) {
            offer->items.push_back(std::move(*same));
            aside.erase(same);
            continue;
        }
        auto* packet = new CStreamPacket;
        packet->data.Adopt(bytes.ToVector());
        offer->items.emplace_back(packet);
    }
    aside.clear();
    // Two counters move here. offerVersion is what acceptances refer to: if the partner accepted
    // version 3 and this makes it 4, the host no longer sees a match. RaiseVersion marks the
    // packet itself as changed for the link.
    ++offer->offerVersion;
    offer->accepted = 0;
    offer->RaiseVersion();
}

// Looks for the mirror image of the own offer, with owner and partner swapped. Without an own
// offer there is no match, even if offers have been received.
CExchangeOfferPacket* CGameClientLink::FindPartnerOffer() const {
    const CExchangeOfferPacket* own = GetOwnOffer();
    if (!own || !own->owner || !own->partner) return nullptr;
    for (const CCountedPtr<CExchangeOfferPacket>& offer : m_exchangeState->offers)
        if (IsLive(offer.Get()) && offer->partner.Get() == own->owner.Get() &&
            offer->owner.Get() == own->partner.Get())
            return offer.Get();
    return nullptr;
}

// Ties the acceptance to the partner version held now and stores the matching snapshot. Accepting
// the same two versions again returns the first snapshot, with the party passed at that time. The
// list owns the result, so the pointer lasts only until that snapshot is removed.
const SExchangeSnapshot* CGameClientLink::AcceptOffer(const CParty& party) {
    CExchangeOfferPacket* partner = FindPartnerOffer();
    CExchangeOfferPacket* own = GetOwnOffer();
    if (!partner || !own) return nullptr;
    own->accepted = 1;
    own->acceptedPartnerVersion = partner->offerVersion;
    own->RaiseVersion();
    auto& snapshots = m_exchangeState->snapshots;
    for (const std::unique_ptr<SExchangeSnapshot>& snapshot : snapshots)
        if (snapshot->partnerVersion == own->acceptedPartnerVersion &&
            snapshot->ownVersion == own->offerVersion)
            return snapshot.get();
    snapshots.push_back(std::make_unique<SExchangeSnapshot>(own->acceptedPartnerVersion, own->offerVersion,
                                                            GetOwnSide(), GetPartnerSide(), party));
    return snapshots.back().get();
}

// Raises the version only if there was an acceptance to take back. The snapshot stays, and
// accepting the same versions again finds it.
void CGameClientLink::WithdrawAcceptance() {
    CExchangeOfferPacket* own = GetOwnOffer();
    if (!own || !own->accepted) return;
    own->accepted = 0;
    own->RaiseVersion();
}

// The exchange and its snapshots stay until the handlers of the exchange packet end it.
void CGameClientLink::CloseExchange() {
    m_exchangeState->ownOffer.Release();
}

// Safe to call on every arrival, since it changes nothing until all the item packets are there.
void CGameClientLink::RebuildPartnerParty() {
    const CExchangeOfferPacket* partner = FindPartnerOffer();
    if (!partner) return;
    std::vector<CStreamPacket*> items;
    for (const CCountedPtr<CStreamPacket>& packet : partner->items) {
        // Incomplete data: the partner side stays as it is until the rest arrives.
        if (!IsLive(packet.Get()) || packet->data.GetSize() == 0) return;
        items.push_back(packet.Get());
    }
    RebuildExchangeSide(partner->money, items, GetPartnerSide());
    // Snapshots of older partner versions are dropped: when version 4 is in, those for 3 and below
    // go and those for 4 stay.
    const int32_t version = partner->offerVersion;
    m_exchangeState->snapshots.remove_if([version](const std::unique_ptr<SExchangeSnapshot>& snapshot) {
        return snapshot->partnerVersion < version;
    });
}

// Offers from players other than the current partner are kept too, so that one can be matched when
// an own offer to its owner is opened later.
void CGameClientLink::OnOfferReceived(CExchangeOfferPacket* offer) {
    auto& offers = m_exchangeState->offers;
    if (std::none_of(offers.begin(), offers.end(), [offer](const auto& held) { return held.Get() == offer; }))
        offers.emplace_back(offer);
    OnOfferChanged(offer);
}

// The acceptance is withdrawn before the rebuild because it was given for the offer as it stood.
// An update that only changes the partner's acceptance counts as well.
void CGameClientLink::OnOfferChanged(CExchangeOfferPacket* offer) {
    if (FindPartnerOffer() != offer) return;
    WithdrawAcceptance();
    RebuildPartnerParty();
}

void CGameClientLink::OnOfferDropped(CExchangeOfferPacket* offer) {
    m_exchangeState->offers.remove_if([offer](const auto& held) { return held.Get() == offer; });
}

// Does not check which offer the packet belongs to. With three items on their way, the first two
// arrivals leave the partner side alone and the third fills it.
void CGameClientLink::OnItemStreamChanged(CStreamPacket* /*packet*/) {
    WithdrawAcceptance();
    RebuildPartnerParty();
}

void CGameClientLink::OnExchangeOpened(CExchangePacket* exchange) {
    SClientExchangeState& state = *m_exchangeState;
    state.exchange.Assign(exchange);
    // Met first when it is already done (its start was lost): it completes at once,
    // with the snapshots still there.
    if (exchange->done) {
        OnExchangeCompleted(exchange);
        return;
    }
    // Snapshots are matched by version numbers alone, so one left from an earlier exchange could
    // be taken for one of this exchange.
    state.snapshots.clear();
    state.ownSide->Clear(true);
    state.partnerSide->Clear(true);
    // The partner's offer may have arrived first; the side shows it as it stands, so
    // that an acceptance never records an empty side for an offer with items.
    RebuildPartnerParty();
}

// Reacts only to the current exchange, and only once the host has marked it done.
void CGameClientLink::OnExchangeCompleted(CExchangePacket* exchange) {
    SClientExchangeState& state = *m_exchangeState;
    if (!exchange->done || state.exchange.Get() != exchange) return;
    const CExchangeOfferPacket* own = GetOwnOffer();
    const bool ownIsFirst = own && exchange->firstOffer.Get() == own;
    // Either player's offer can be the first. With first version 3 and second version 5, the
    // second player takes 5 as its own and 3 as the partner's, and looks for the snapshot with
    // that pair.
    const int32_t ownVersion = ownIsFirst ? exchange->firstOfferVersion : exchange->secondOfferVersion;
    const int32_t partnerVersion = ownIsFirst ? exchange->secondOfferVersion : exchange->firstOfferVersion;
    for (const std::unique_ptr<SExchangeSnapshot>& snapshot : state.snapshots) {
        if (snapshot->partnerVersion == partnerVersion && snapshot->ownVersion == ownVersion) {
            // The partner side is passed first. These references point into the snapshot, which
            // EndExchange destroys right after the loop.
            GetInterface3D().NotifyExchangeResult(*snapshot->partnerSide, *snapshot->ownSide,
                                                  *snapshot->callerParty);
            break;
        }
    }
    // The exchange ends here even if no snapshot matched.
    EndExchange();
}

void CGameClientLink::OnExchangeClosed(CExchangePacket* exchange) {
    if (m_exchangeState->exchange.Get() == exchange) EndExchange();
}

// Releasing the own offer takes it off the list this client sends. Since the exchange is forgotten
// too, later updates or the removal of the same packet are ignored. The sides keep their contents
// until they are next cleared or rebuilt.
void CGameClientLink::EndExchange() {
    SClientExchangeState& state = *m_exchangeState;
    state.exchange.Release();
    state.ownOffer.Release();
    state.snapshots.clear();
}

// ---- Host ----

void CGameServerLink::RegisterExchangeHandlers() {
    // Exchange packets need no handler here, because the host makes them itself.
    OnPacket(*this, kLinkObjectCreated, &CGameServerLink::OnOfferCreated);
    OnPacket(*this, kLinkObjectUpdated, &CGameServerLink::OnOfferUpdated);
    OnPacket(*this, kLinkObjectRemoved, &CGameServerLink::OnOfferRemoved);
    OnPacket(*this, kLinkObjectCreated, &CGameServerLink::OnStreamChanged);
    OnPacket(*this, kLinkObjectUpdated, &CGameServerLink::OnStreamChanged);
}

// Gives end() for an offer that was not accepted into the list, which is how the update and
// removal handlers ignore it.
std::list<SHostOffer>::iterator CGameServerLink::FindListedOffer(const CExchangeOfferPacket* offer) {
    return std::find_if(m_offers.begin(), m_offers.end(),
                        [offer](const SHostOffer& entry) { return entry.offer.Get() == offer; });
}

CExchangeOfferPacket* CGameServerLink::FindMatchingOffer(const CExchangeOfferPacket* offer) const {
    if (!offer || !offer->owner || !offer->partner) return nullptr;
    for (const SHostOffer& entry : m_offers) {
        CExchangeOfferPacket* other = entry.offer.Get();
        if (other != offer && IsLive(other) && other->owner.Get() == offer->partner.Get() &&
            other->partner.Get() == offer->owner.Get())
            return other;
    }
    return nullptr;
}

// The order of the two offers does not matter. Null is allowed, so the result of FindMatchingOffer
// can be passed straight in.
CExchangePacket* CGameServerLink::FindExchange(const CExchangeOfferPacket* a,
                                               const CExchangeOfferPacket* b) const {
    if (!a || !b) return nullptr;
    for (const CCountedPtr<CExchangePacket>& exchange : m_exchanges) {
        const CExchangeOfferPacket* first = exchange->firstOffer.Get();
        const CExchangeOfferPacket* second = exchange->secondOffer.Get();
        if ((first == a && second == b) || (first == b && second == a)) return exchange.Get();
    }
    return nullptr;
}

void CGameServerLink::OnOfferCreated(CExchangeOfferPacket* offer) {
    // A player offers only in its own name, and to another player of the game.
    CPlayerInfoPacket* sender = FindPlayerOfPeer(GetCurrentPeer());
    if (!sender || offer->owner.Get() != sender || !IsLive(offer->partner.Get()) ||
        offer->partner.Get() == sender)
        return;
    if (FindListedOffer(offer) != m_offers.end()) return;
    m_offers.push_back({CCountedPtr<CExchangeOfferPacket>(offer), sender->name});
    // If A offers to B first, B gets the request message. When B then offers to A, the match is
    // found and an exchange is made with B's offer as the first and A's as the second.
    CExchangeOfferPacket* match = FindMatchingOffer(offer);
    if (!match) {
        PostSystemMessage(kMessageTradeRequested, sender->name, offer->partner.Get());
        return;
    }
    auto* exchange = new CExchangePacket;
    exchange->firstOffer.Assign(offer);
    exchange->secondOffer.Assign(match);
    exchange->firstPlayer.Assign(offer->owner.Get());
    exchange->secondPlayer.Assign(offer->partner.Get());
    m_exchanges.emplace_back(exchange);
    // Marks both offers so that OnOfferRemoved posts no cancel message for them.
    offer->paired = 1;
    match->paired = 1;
}

void CGameServerLink::OnOfferUpdated(CExchangeOfferPacket* offer) {
    if (FindListedOffer(offer) == m_offers.end()) return;
    if (offer->owner.Get() != FindPlayerOfPeer(GetCurrentPeer())) {
        // Rewritten in another player's name: no longer an offer of this game.
        OnOfferRemoved(offer);
        return;
    }
    // Raised on the host's copy so that the change is passed on to the partner.
    offer->RaiseVersion();
    CExchangePacket* exchange = FindExchange(offer, FindMatchingOffer(offer));
    if (!IsLive(exchange)) return;
    const CExchangeOfferPacket* first = exchange->firstOffer.Get();
    const CExchangeOfferPacket* second = exchange->secondOffer.Get();
    // The versions are compared crosswise. With the first offer at 3 and the second at 5, the
    // first must have accepted 5 and the second 3; if the second moves on to 6, the exchange stays
    // open.
    if (!IsLive(first) || !IsLive(second) || !first->accepted || !second->accepted ||
        first->acceptedPartnerVersion != second->offerVersion ||
        second->acceptedPartnerVersion != first->offerVersion)
        return;
    exchange->done = 1;
    // Recorded in the exchange because the offers may still change, and the clients need these
    // exact numbers to find their snapshots.
    exchange->firstOfferVersion = first->offerVersion;
    exchange->secondOfferVersion = second->offerVersion;
    exchange->RaiseVersion();
}

void CGameServerLink::OnOfferRemoved(CExchangeOfferPacket* offer) {
    auto listed = FindListedOffer(offer);
    if (listed == m_offers.end()) return;
    // Copied because erasing the entry destroys its name.
    const std::string ownerName = listed->ownerName;
    // Keeps the offer alive after the erase, as the list may have held the last count on it.
    CCountedPtr<CExchangeOfferPacket> held(offer);
    m_offers.erase(listed);
    if (!offer->paired) PostSystemMessage(kMessageTradeCanceled, ownerName, offer->partner.Get());
    // The exchange it belongs to, whether or not the other offer is still listed.
    auto joined = std::find_if(m_exchanges.begin(), m_exchanges.end(), [offer](const auto& exchange) {
        return exchange->firstOffer.Get() == offer || exchange->secondOffer.Get() == offer;
    });
    // The removal of the first of the two offers takes the exchange off the list, so the removal
    // of the second ends here.
    if (joined == m_exchanges.end()) return;
    // A finished exchange is kept so that both players can still receive the result. One that was
    // not done is simply dropped, and the clients see it closed.
    if (IsLive(joined->Get()) && (*joined)->done)
        m_finishedExchanges.push_back({SFinishedExchange::kKeptSeconds, *joined});
    m_exchanges.erase(joined);
}

// Passes new or changed item data on to the partner.
void CGameServerLink::OnStreamChanged(CStreamPacket* packet) {
    packet->RaiseVersion();
}

// A player is sent the offers made to it, not its own, and each exchange it takes part in.
void CGameServerLink::CollectExchangeObjects(CPlayerInfoPacket* player,
                                             std::vector<SLinkObjectRef>& list) const {
    for (const SHostOffer& entry : m_offers) {
        CExchangeOfferPacket* offer = entry.offer.Get();
        if (!IsLive(offer) || offer->partner.Get() != player) continue;
        // An offer is held back until all its item packets are live, so the partner does not get a
        // partial list.
        if (!std::all_of(offer->items.begin(), offer->items.end(),
                         [](const CCountedPtr<CStreamPacket>& item) { return IsLive(item.Get()); }))
            continue;
        list.push_back({offer, 2});
        for (const CCountedPtr<CStreamPacket>& item : offer->items) list.push_back({item.Get(), 2});
    }
    auto concerns = [player](const CExchangePacket* exchange) {
        return exchange->firstPlayer.Get() == player || exchange->secondPlayer.Get() == player;
    };
    for (const CCountedPtr<CExchangePacket>& exchange : m_exchanges)
        if (concerns(exchange.Get())) list.push_back({exchange.Get(), 2});
    for (const SFinishedExchange& finished : m_finishedExchanges)
        if (concerns(finished.exchange.Get())) list.push_back({finished.exchange.Get(), 2});
}

void CGameServerLink::AgeFinishedExchanges(float seconds) {
    for (SFinishedExchange& finished : m_finishedExchanges) finished.secondsLeft -= seconds;
    // An entry goes once its time is below zero: with steps of 0.5 seconds, 60 seconds reach
    // exactly 0 after 120 steps and the 121st removes it.
    m_finishedExchanges.remove_if([](const SFinishedExchange& finished) { return finished.secondsLeft < 0; });
}

// Drops everything without cancel messages and keeps no finished exchanges.
void CGameServerLink::ClearExchanges() {
    m_offers.clear();
    m_exchanges.clear();
    m_finishedExchanges.clear();
}
