#pragma once

#include <array>
#include <cstdint>

#include "core/RefCounting.h"
#include "game/Party.h"
#include "items/TraderAssortment.h"

class CChunkArchive;

// A trader of the camp: its price factors, what it trades, and two stocks (parties
// used for their inventory) drawn from two assortments filled by its id.
class CCampTrader : public CRefObject {
public:
    static constexpr int32_t kClassId = 1;
    static constexpr size_t kPriceFactors = 10;
    using CStatBlock = CTraderAssortment::CSkillBlock;

    CCampTrader();
    [[nodiscard]] static CRefObject* Create();

    // Chunks 1 id, 2 and 3 the flags, 4 the price factors, 5 a blob of both stocks
    // (without variables) and both assortments, 6 the restock flag.
    void Serialize(CChunkArchive& archive) override;

    // Both assortments take the heroes' lowest and highest values.
    void SetHeroStatRanges(const CStatBlock& minima, const CStatBlock& maxima);
    // A new spell stock when the trader builds spells.
    void RestockSpells();
    // A new item stock when the trader trades items.
    void RestockItems();
    // Fills both assortments with what the databases make available to this id.
    void FillAssortments();
    // The availability bit of a database record for this trader: (id - 1) mod 32.
    uint32_t GetAvailabilityBit() const;

    int32_t id = -1;
    uint8_t itemTrade = 0;
    uint8_t spellConstruction = 0;
    // Index 8 is the repair factor; index 9 is kept through saves and read by nobody.
    std::array<float, kPriceFactors> priceFactors{};
    uint8_t restock = 1;
    CParty itemStock;
    CParty spellStock;
    CTraderAssortment itemAssortment;
    CTraderAssortment spellAssortment;

private:
    static void FillStock(CParty& stock, const CTraderAssortment::CItemList& items);
};
