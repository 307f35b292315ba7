/*
 * Moves what a unit holds into the caller's loot list, together with new items and money from its
 * prototype. The looted flag lets this happen once per unit. Each item enters the list before it
 * leaves the unit, so the list's reference already holds it when the unit lets go.
 */
#include "units/Hoover.h"

#include <cmath>

#include "core/CrtRandom.h"
#include "core/IsaacRandom.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "objects/Unit.h"
#include "units/UnitDatabase.h"
#include "units/UnitStats.h"

int32_t CHoover::RollMoney(const CMoneyRoll& roll) {
    int32_t amount = 0;
    if (roll.maximum <= roll.minimum) {
        amount = static_cast<int32_t>(std::lrint(roll.minimum));
    } else {
        const double r = CIsaacRandom::Global().Next();
        const double span = static_cast<double>(roll.maximum) - static_cast<double>(roll.minimum);
        // Dividing by the largest 32-bit value lets the top draw reach the maximum: from 10 to 20,
        // a draw halfway up gives 15 before truncation.
        amount = static_cast<int32_t>(std::trunc(roll.minimum + r * span / 4294967295.0));
    }
    // A draw equal to kRandMax gives 100, which % 100 folds to 0, so the percentage stays within 1
    // to 100.
    const int32_t percent = CrtRand() * 100 / CCrtRandom::kRandMax % 100 + 1;
    return static_cast<float>(percent) <= roll.chance ? amount : 0;
}

int CHoover::Loot(CManagerOwner& owner, CBaseObject* object, std::vector<CObjectRef>& loot,
                  std::vector<CItem*>& created, int32_t& money) {
    // Cleared before the checks, so it is 0 even when nothing is stripped.
    money = 0;
    auto* unit = AsUnit(object);
    if (!unit || (unit->GetFlags() & ObjectFlag::kLooted)) return 0;
    const bool named = IsNamedUnit(unit);

    if (const CUnitPrototype* prototype = unit->GetPrototype()) {
        if (CItemManager* items = owner.GetItemManager()) {
            for (const std::string& text : prototype->loot) {
                CItem* item = items->CreateItemByName(text);
                if (!item) continue;
                loot.emplace_back(item);
                created.push_back(item);
            }
        }
        // The first roll draws first: the two operands of a sum are evaluated in no set order.
        money = RollMoney(prototype->firstMoney);
        money += RollMoney(prototype->secondMoney);
        if (money < 0) money = 0;
    }

    for (uint32_t slot = 0; slot < CUnit::kQuickSlots; ++slot) {
        if (CItem* item = unit->GetQuickItem(slot)) {
            loot.emplace_back(item);
            unit->RemoveQuickItem(slot);
        }
    }
    // Lists everything first and removes afterwards, because removing inside this loop would shift
    // the indexes.
    for (size_t i = 0; i < unit->GetCarriedItemCount(); ++i) loot.emplace_back(unit->GetCarriedItem(i));
    while (unit->GetCarriedItemCount()) unit->RemoveCarriedItem(0);

    if (named) {
        for (uint32_t slot = 0; slot < CUnit::kArmourSlots; ++slot) {
            CItem* piece = unit->GetEquippedItem(slot);
            if (!piece) continue;
            loot.emplace_back(piece);
            // A piece sits in the slot of its armour type (the equip rule).
            if (CItem* taken = unit->UnequipItem(slot)) taken->Release();
        }
        for (uint32_t slot = 0; slot < CUnit::kWeaponSlots; ++slot) {
            if (CItem* weapon = unit->GetWeapon(slot)) {
                loot.emplace_back(weapon);
                unit->RemoveWeapon(slot);
            }
        }
    }

    // Set last; a later call sees it and returns 0.
    unit->SetFlags(unit->GetFlags() | ObjectFlag::kLooted);
    return 1;
}
