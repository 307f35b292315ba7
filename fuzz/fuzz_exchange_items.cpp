// Arbitrary bytes as the item data of a partner's exchange offer, over the sample
// databases: the first four bytes are the money, then item packets, each a u16
// length and that many bytes (the last one cut where the input ends). The side is either rebuilt whole or
// left empty, and everything it holds belongs to its own managers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/RefCounting.h"
#include "game/Party.h"
#include "items/Item.h"
#include "net/ItemExchange.h"
#include "support/SampleDatabases.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FillSampleDatabasesOnce();
    if (size < 4) return 0;
    int32_t money = 0;
    std::memcpy(&money, data, sizeof money);
    std::vector<CCountedPtr<CStreamPacket>> held;
    std::vector<CStreamPacket*> packets;
    for (size_t at = 4; at + 2 <= size;) {
        const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
        at += 2;
        auto* packet = new CStreamPacket;
        held.emplace_back(packet);
        packet->data.Adopt(std::vector<uint8_t>(data + at, data + at + length));
        packets.push_back(packet);
        at += length;
    }

    CParty side;
    side.Create();
    const bool ok = RebuildExchangeSide(money, packets, side);
    if (!ok) {
        Check(side.GetItemCount() == 0 && side.money == 0);
        return 0;
    }
    Check(side.money == static_cast<uint32_t>(money));
    for (size_t i = 0; i < side.GetItemCount(); ++i) {
        const CItem* item = side.GetItem(i);
        Check(item && item->GetManager() == side.GetItemManager() && item->count > 0);
        if (item->GetSpell()) Check(item->GetSpell()->GetManager() == side.GetSpellManager());
    }
    // The side copies like any party.
    CParty copy(side);
    Check(copy.GetItemCount() == side.GetItemCount());
    return 0;
}
