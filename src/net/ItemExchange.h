#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>

#include "core/RefCounting.h"
#include "net/GamePackets.h"

class CItem;
class CParty;
class CStream;

// Item data of an exchange offer, one item per CStreamPacket: the spell it carries
// (key, or -1 for none; then creation key, saved word and saved form) followed by
// the item's creation key, saved word and saved form.
void WriteExchangeItem(CStream& stream, CItem& item);

// Reads one item's data into the side's own managers, and nothing but an item and
// spell those managers make. The whole stream must be consumed. The item comes
// back held by `item`; false on any fault, with what was made left unheld.
[[nodiscard]] bool ReadExchangeItem(CStream& stream, CParty& side, CTypedRef<CItem>& item);

// Rebuilds a side from an offer's money and item data: false (the side then left
// empty) when an item packet cannot be read or the money is negative. Missing,
// dead or empty packets are the caller's to check first (the data is incomplete).
bool RebuildExchangeSide(int32_t money, std::span<CStreamPacket* const> items, CParty& side);

// The state of one exchange as this player accepted it: the two offers' versions
// and copies of the own side, the partner side and the party the caller passed.
struct SExchangeSnapshot {
    SExchangeSnapshot(int32_t partner, int32_t own, const CParty& ownParty, const CParty& partnerParty,
                      const CParty& callerParty);
    ~SExchangeSnapshot();

    int32_t partnerVersion = 0;
    int32_t ownVersion = 0;
    std::unique_ptr<CParty> ownSide;
    std::unique_ptr<CParty> partnerSide;
    std::unique_ptr<CParty> callerParty;
};

// What a client link keeps of an exchange of items with another player.
struct SClientExchangeState {
    SClientExchangeState();
    ~SClientExchangeState();

    COwningPtr<CExchangeOfferPacket> ownOffer;
    std::list<CCountedPtr<CExchangeOfferPacket>> offers;
    std::list<std::unique_ptr<SExchangeSnapshot>> snapshots;
    CCountedPtr<CExchangePacket> exchange;
    std::unique_ptr<CParty> ownSide;
    std::unique_ptr<CParty> partnerSide;
};

// An offer the host received, with its owner's name as it was then: a leaving
// player's info is emptied before its offers are removed, and the cancel message
// still names the player.
struct SHostOffer {
    CCountedPtr<CExchangeOfferPacket> offer;
    std::string ownerName;
};

// An exchange the host keeps listed for a while after both offers went, so that
// both players see it done.
struct SFinishedExchange {
    static constexpr float kKeptSeconds = 60;
    float secondsLeft = kKeptSeconds;
    CCountedPtr<CExchangePacket> exchange;
};
