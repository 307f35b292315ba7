#pragma once

#include <cstdint>
#include <vector>

#include "core/BaseObject.h"
#include "core/RefCounting.h"

class CItem;
class CManagerOwner;
struct CMoneyRoll;

// Strips dead units: the loot items of their prototype are made, money is rolled, and
// their quick and carried items (for named units also armour and weapons) are taken.
class CHoover : public CBaseObject {
public:
    static constexpr int kClassId = 31;

    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CHoover"; }
    int GetClassId() const override { return kClassId; }

    // Strips the unit: everything taken goes to the loot list (one reference each), the
    // items made from the prototype's loot texts also to the created list (no references
    // of their own), the money found to money. 1 when stripped, 0 for an object that is
    // no unit or a unit looted before (nothing changes then). The owner's item manager
    // makes the loot items.
    int Loot(CManagerOwner& owner, CBaseObject* object, std::vector<CObjectRef>& loot,
             std::vector<CItem*>& created, int32_t& money);

    // One money roll: the amount (minimum when the maximum is not above it, else a
    // fraction of the span by the game's generator) is paid when the runtime
    // generator's percentage 1..100 is not above the chance.
    static int32_t RollMoney(const CMoneyRoll& roll);
};
