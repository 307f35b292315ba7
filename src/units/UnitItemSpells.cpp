/*
 * Casts the spells carried by a unit's items and pays for them from the item's own magic energy.
 * RefreshItemSpells brings m_itemSpells in step with the equipment, and UpdateItemSpells counts
 * its entries down and casts the ones that are due. Spells flagged for hits bypass that list:
 * CastWeaponSpell and CastDefenceSpells read the equipment directly. All three casting paths take
 * the charge through SpendItemCharge before the cast, since a cast may change the equipment.
 */
#include "items/Item.h"
#include "items/Spell.h"
#include "objects/Unit.h"
#include "units/UnitServer.h"
#include "world/WorldServer.h"

namespace {

constexpr uint32_t kFlagOnHit = 0x10000;
constexpr uint32_t kFlagAutomatic = 0x20000;
// Spells of this kind act only on a wounded wearer (and, struck, only on survival).
constexpr uint32_t kKindWounded = 24;
// The extra value of an item's automatic cast.
constexpr int32_t kAutomaticCast = 1;

bool Covers(const CItem& item, const CSpell& spell) {
    return spell.mana <= item.magicEnergy;
}

} // namespace

void CUnitServer::RefreshItemSpells() {
    CUnit* unit = GetUnit();
    if (!unit) return;
    std::vector<CItem*> items;
    std::vector<CSpell*> spells;
    unit->CollectItems(items, spells);
    const CItem* inHand = unit->GetCurrentWeaponSlot() >= 0
                              ? unit->GetWeapon(static_cast<uint32_t>(unit->GetCurrentWeaponSlot()))
                              : nullptr;
    // Of the weapons only the one in hand counts; with no current slot inHand is null and all
    // weapons drop out.
    std::erase_if(items,
                  [&](const CItem* item) { return item->GetKind() == CItem::kWeapon && item != inHand; });
    for (SItemSpell& entry : m_itemSpells) entry.visited = 0;
    for (CItem* item : items) {
        const CSpell* spell = item->GetSpell();
        if (!spell || !(spell->flags & kFlagAutomatic)) continue;
        // Only unvisited entries match, so an item collected twice gets two entries. Entries that
        // are found again keep their countdown; new ones start with the default.
        auto entry = std::ranges::find_if(m_itemSpells, [item](const SItemSpell& listed) {
            return !listed.visited && listed.item == item;
        });
        if (entry == m_itemSpells.end()) {
            m_itemSpells.push_back({});
            m_itemSpells.back().item.Assign(item);
            entry = std::prev(m_itemSpells.end());
        }
        entry->visited = 1;
    }
    // What was not marked above is no longer worn or no longer automatic.
    std::erase_if(m_itemSpells, [](const SItemSpell& entry) { return !entry.visited; });
}

void CUnitServer::UpdateItemSpells() {
    CUnit* unit = GetUnit();
    CMapObjectServer* part = unit ? unit->GetMapObjectPart() : nullptr;
    if (!part) return;
    bool woundedFired = false;
    // A cast may change the equipment and so the list: walked by index, the item held.
    for (size_t i = 0; i < m_itemSpells.size(); ++i) {
        SItemSpell& entry = m_itemSpells[i];
        if (entry.countdown >= 1) {
            --entry.countdown;
            continue;
        }
        auto* item = static_cast<CItem*>(entry.item.Get());
        CSpell* spell = item ? item->GetSpell() : nullptr;
        // An item holding exactly the cost is passed over here, while Covers accepts it for hit
        // spells. The countdown stays at 0, so the item is tried again on the next call.
        if (!spell || spell->mana >= item->magicEnergy) continue;
        if (spell->GetKind() == kKindWounded) {
            if (woundedFired || !(part->objectParams.life < part->objectParams.maxLife)) continue;
            woundedFired = true;
        }
        // The period is the spell's repeat value: its counter, which the spell screens show
        // as its frequency.
        const int32_t period = spell->counter;
        // A period of 10 sets 7: seven calls count down and the eighth may cast. Periods below 4
        // set 8. This is written before the cast, after which the entry reference may no longer
        // hold.
        entry.countdown = period < 4 ? 8 : period - 3;
        const CObjectRef keep(item);
        SpendItemCharge(item, spell->mana);
        // Cast as an automatic item cast: what it lays on the wearer ends quietly.
        World().CastSpell(spell, unit, unit->GetPosition(), unit, unit->GetPosition(), kAutomaticCast);
    }
}

void CUnitServer::CastWeaponSpell(CBaseObject* target) {
    CUnit* unit = GetUnit();
    CItem* weapon = unit && unit->GetCurrentWeaponSlot() >= 0
                        ? unit->GetWeapon(static_cast<uint32_t>(unit->GetCurrentWeaponSlot()))
                        : nullptr;
    CSpell* spell = weapon ? weapon->GetSpell() : nullptr;
    if (!spell || !(spell->flags & kFlagOnHit) || !Covers(*weapon, *spell)) return;
    SpendItemCharge(weapon, spell->mana);
    // A target that is no map object, or none at all, puts the target point at the wearer's own
    // position.
    const auto* placed = dynamic_cast<const CMapObject*>(target);
    World().CastSpell(spell, unit, unit->GetPosition(), target,
                      placed ? placed->GetAnimationPoint() : unit->GetPosition(), 0);
}

void CUnitServer::CastDefenceSpells(bool hit) {
    CUnit* unit = GetUnit();
    if (!unit) return;
    for (uint32_t slot = 0; slot < CUnit::kArmourSlots; ++slot) {
        CItem* item = unit->GetEquippedItem(slot);
        CSpell* spell = item ? item->GetSpell() : nullptr;
        if (!spell || !(spell->flags & kFlagOnHit) || !Covers(*item, *spell)) continue;
        const bool wounded = spell->GetKind() == kKindWounded;
        // With hit true the kinds other than kKindWounded are cast; with hit false only
        // kKindWounded is.
        if (wounded == hit) continue;
        SpendItemCharge(item, spell->mana);
        World().CastSpell(spell, unit, unit->GetPosition(), unit, unit->GetPosition(), 0);
    }
}

void CUnitServer::SpendItemCharge(CItem* item, float cost) {
    if (!item) return;
    item->magicEnergy -= cost;
    CUnit* unit = GetUnit();
    // The change is reported only for a unit that a player owns; the energy is taken either way.
    if (CPlayer* player = unit ? unit->GetOwnerPlayer() : nullptr) World().NoteItemChanged(*player, item);
}

int CUnitServer::OnEquipmentChanged() {
    CUnit* unit = GetUnit();
    if (!unit) return 0;
    RefreshItemSpells();
    m_logic.GetAttackOptions().Build(*unit);
    return 1;
}
