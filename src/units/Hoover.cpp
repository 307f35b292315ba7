#include "units/Hoover.h"

#include "items/Item.h"
#include "objects/Unit.h"

bool CHoover::Loot(CManagerOwner& /*owner*/, CBaseObject* object, std::vector<CObjectRef>& items,
                   int32_t& money) {
    money = 0;
    auto* unit = dynamic_cast<CUnit*>(object);
    if (!unit) return false;
    const size_t before = items.size();
    while (unit->GetCarriedItemCount()) {
        items.emplace_back(unit->GetCarriedItem(0));
        unit->RemoveCarriedItem(0);
    }
    return items.size() > before;
}
