// The camp's construction modes: spells from a prototype and runes (mode 3), items
// from an instruction and material (mode 5), and taking them apart again.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Strings.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemConstructor.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"
#include "ui/CampParts.h"
#include "ui/CampScreen.h"
#include "ui/ConstructionPanels.h"
#include "ui/InfoPanel.h"
#include "ui/Interface3D.h"
#include "ui/SlotPanel.h"
#include "units/UnitStats.h"

namespace {

// Price kinds of the construction modes, spell mode first: a part, a part bought from
// the trader's stock, a finished spell or item taken apart.
constexpr int32_t kConstructionPartPrice[2] = {2, 6};
constexpr int32_t kConstructionPurchasePrice[2] = {0, 4};
constexpr int32_t kConstructionApartPrice[2] = {3, 7};
constexpr size_t kConstructionMaxRunes = 8;
// Material units one take-apart gives at most, whatever the database asks.
constexpr uint32_t kConstructionMaxDismantled = 64;

// Infinities and NaN become 0. The limit 2147483520 is the largest float below 2^31, so the cast
// cannot overflow.
int32_t ConstructionToInt(float value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int32_t>(std::clamp(value, -2147483520.0f, 2147483520.0f));
}

// A made part into the list, teaching the index when it is an instruction; the made
// one goes back to its pool.
void ConstructionAddPart(CParty& list, CItem* made, int32_t taught = -1) {
    if (!made) return;
    // Holds a reference to the made part until the function returns, so it stays valid while the
    // list takes it.
    CObjectRef temporary(made);
    if (auto* loot = dynamic_cast<CItemLoot*>(made); loot && taught >= 0) loot->taughtIndex = taught;
    list.AddItem(made, true, false);
}

} // namespace

// Every mode other than the spell mode gets the item list, so callers must be in one of the two
// construction modes.
CParty& CCampScreen::ConstructionList() const {
    return *m_workLists[m_mode == kSpellConstructionMode ? kSpellConstructionList : kItemConstructionList];
}

bool CCampScreen::ConstructionHolds(const CParty& list, bool (*filter)(const CItem&)) {
    for (size_t i = 0; i < list.GetItemCount(); ++i)
        if (const CItem* item = list.GetItem(i); item && filter(*item)) return true;
    return false;
}

// Skill and mana are maximised separately and may come from different heroes: with 40 skill and 10
// mana on one, 20 and 30 on another, the result is 40 and 30. Without a party or heroes both are
// 0.
void CCampScreen::GetBestCaster(int32_t school, int32_t& bestSkill, int32_t& bestMana) {
    bestSkill = bestMana = 0;
    if (!m_party) return;
    for (size_t i = 0; i < m_party->GetHeroCount(); ++i) {
        const CUnitStats& stats = m_party->GetHero(i).stats;
        const float skill = std::nearbyint(stats.GetSchoolSkill(school));
        const float factor = stats.GetIntelligenceFactor();
        // Mana is divided by the intelligence factor and cut to a whole number: 45 / 2 = 22.5
        // counts as 22. A zero factor gives 0 instead of a division by zero.
        const float mana = factor != 0 ? std::trunc(stats.ComputeMaxManaPoints() / factor) : 0.0f;
        const int32_t wholeSkill = ConstructionToInt(skill), wholeMana = ConstructionToInt(mana);
        // The first hero's value is taken as it is, so a negative one is not hidden by the
        // starting 0.
        if (i == 0 || wholeSkill > bestSkill) bestSkill = wholeSkill;
        if (i == 0 || wholeMana > bestMana) bestMana = wholeMana;
    }
}

// --- acceptance ---

bool CCampScreen::CanAddRune(const CItem& rune) {
    const CParty& list = *m_workLists[kSpellConstructionList];
    const SSpellParts parts = CollectSpellParts(&list);
    const CSpellRune* record = ConstructionRune(rune);
    // Runes need a prototype to attach to, and a finished spell in the list is there to be taken
    // apart, not extended.
    if (!record || !parts.prototype || parts.container) return false;
    size_t runes = 0;
    for (size_t i = 0; i < list.GetItemCount(); ++i)
        if (const CItem* item = list.GetItem(i); item && IsRuneItem(*item)) ++runes;
    if (runes >= kConstructionMaxRunes) return false;
    // Only a table entry of 0 forbids the rune's group; a group outside the table is not refused
    // here.
    if (record->group >= 0 && static_cast<size_t>(record->group) < parts.prototype->permissions.size() &&
        parts.prototype->permissions[static_cast<size_t>(record->group)] == 0)
        return false;
    int32_t skill = 0, mana = 0;
    GetBestCaster(parts.prototype->skillSchool, skill, mana);
    // The rune's needs are added to those of the parts already there, in 64 bits so that the sum
    // cannot overflow. Mana is cut after adding: 12.4 + 3.5 = 15.9 asks for 15.
    return int64_t{skill} >= int64_t{parts.skill} + record->skill &&
           static_cast<float>(mana) >= std::trunc(parts.mana + record->mana);
}

// The first material is checked by its class against the instruction; later ones must be the same
// material as the one present, and fit only while units are still wanted. With an amount of 3, a
// list holding 2 units takes another and a list holding 3 does not.
bool CCampScreen::CanAddMaterial(const CItem& material) const {
    const CParty& list = *m_workLists[kItemConstructionList];
    const CItemMaterial* record = ConstructionMaterial(material);
    if (!record || ConstructionHolds(list, IsConstructibleItem)) return false;
    const CItemPrototype* prototype = nullptr;
    const CItem* present = nullptr;
    int64_t units = 0;
    for (size_t i = 0; i < list.GetItemCount(); ++i) {
        const CItem* item = list.GetItem(i);
        if (!item) continue;
        if (IsInstructionItem(*item)) prototype = ConstructionItemPrototype(*item);
        if (IsMaterialItem(*item)) {
            present = item;
            // Stacks count by their units, not as one item each.
            units += item->count;
        }
    }
    if (!prototype) return false;
    if (!present) return EqualsNoCaseAZ(record->materialClass, prototype->materialClass);
    return present->GetMaterialNumber() == material.GetMaterialNumber() && units < prototype->materialAmount;
}

bool CCampScreen::CanAddSpellToItem(const CItem& container) const {
    const CSpell* spell = container.GetSpell();
    // m_builtItem exists only once BuildItem has succeeded, so a spell can be added only after the
    // instruction and its full material are in the list, and only one spell at a time.
    if (!m_builtItem || !spell ||
        ConstructionHolds(*m_workLists[kItemConstructionList], IsSpellContainerItem))
        return false;
    // Quick items skip the rune test; the capacity and energy limits below hold for every kind.
    if (m_builtItem->GetKind() != CItem::kQuick && !spell->HasIcOrItRune()) return false;
    return m_builtItem->spellCapacity >= spell->requiredSkill && m_builtItem->maxMagicEnergy >= spell->mana;
}

bool CCampScreen::CanDropOnConstruction(CItem* item, int32_t panelKind) {
    const bool spells = m_mode == kSpellConstructionMode;
    // A part dragged from the construction panel itself is always accepted, because
    // DropOnConstruction treats that as taking it back.
    if (panelKind == (spells ? CSlotPanel::kSpellConstruction : CSlotPanel::kItemConstruction)) return true;
    if (panelKind != CSlotPanel::kPartyStrip &&
        panelKind != (spells ? CSlotPanel::kSpellStockStrip : CSlotPanel::kItemStockStrip))
        return false;
    const bool empty = ConstructionList().GetItemCount() == 0;
    if (spells) {
        // A finished spell must lie alone in the list, as it is there to be taken apart.
        if (IsSpellContainerItem(*item)) return empty;
        if (IsSpellPrototypeItem(*item)) {
            const CSpellPrototype* prototype = ConstructionSpellPrototype(*item);
            if (!empty || !prototype) return false;
            int32_t skill = 0, mana = 0;
            GetBestCaster(prototype->skillSchool, skill, mana);
            // The prototype's own needs must already be within the party's reach, before any rune
            // adds to them.
            return static_cast<float>(mana) >= std::trunc(prototype->mana) && skill >= prototype->skill;
        }
        return IsRuneItem(*item) && CanAddRune(*item);
    }
    // An instruction starts a build and a finished item starts a dismantling, and both need an
    // empty list.
    if (IsInstructionItem(*item) || IsConstructibleItem(*item)) return empty;
    if (IsMaterialItem(*item)) return CanAddMaterial(*item);
    if (IsSpellContainerItem(*item)) return CanAddSpellToItem(*item);
    return false;
}

// --- moves ---

void CCampScreen::DropOnConstruction(CItem* item, int32_t panelKind) {
    const bool spells = m_mode == kSpellConstructionMode;
    CParty& list = ConstructionList();
    CParty* stock = spells ? m_spellStock : m_itemStock;
    const int32_t stockKind = spells ? CSlotPanel::kSpellStockStrip : CSlotPanel::kItemStockStrip;
    const int32_t listKind = spells ? CSlotPanel::kSpellConstruction : CSlotPanel::kItemConstruction;
    if (panelKind == listKind) {
        TakeBackPart(item);
        m_owner->PlaySound(kCampPutOffSound, false);
        return;
    }
    const bool fromStock = panelKind == stockKind;
    // Only the party and an existing stock can be a source.
    if (panelKind != CSlotPanel::kPartyStrip && !(fromStock && stock)) return;
    CParty& source = fromStock ? *stock : *m_party;
    // With Shift a material goes unit by unit for as long as the list takes it.
    const bool unitByUnit = !spells && m_owner->IsShiftDown() && IsMaterialItem(*item);
    bool moved = false;
    for (;;) {
        // Read before the transfer, because the item may not outlive the move of its last unit;
        // when this is set the loop ends without touching the item again.
        const bool last = item->count <= 1;
        if (!TransferItem(item, list, source, 0, false, fromStock)) break;
        moved = true;
        // The check is repeated after each unit. If 5 units are wanted and 3 are there, a stack of
        // 10 gives 2 and the loop stops.
        if (last || !unitByUnit || !CanDropOnConstruction(item, panelKind)) break;
    }
    if (CInventoryPanel* panel = fromStock ? (spells ? m_spellStockPanel : m_itemStockPanel) : m_partyPanel)
        panel->RebuildList();
    if (moved) m_owner->PlaySound(kCampPutOnSound, false);
}

// Taking back a part also takes back whatever depends on it, so the list never keeps runes without
// a prototype or materials without an instruction.
void CCampScreen::TakeBackPart(CItem* item) {
    const bool spells = m_mode == kSpellConstructionMode;
    CParty& list = ConstructionList();
    const auto returnAll = [&](bool (*filter)(const CItem&)) {
        // The matches are collected first, since returning an item changes the list being walked.
        std::vector<CItem*> found;
        for (size_t i = 0; i < list.GetItemCount(); ++i)
            if (CItem* held = list.GetItem(i); held && filter(*held)) found.push_back(held);
        for (CItem* held : found) ReturnToOwner(list, held, spells);
    };
    if (spells) {
        // A rune can leave alone; a prototype or a finished spell empties the list.
        if (IsRuneItem(*item))
            ReturnToOwner(list, item, true);
        else
            ReturnAllToOwners(list, true);
        return;
    }
    if (IsInstructionItem(*item) || IsConstructibleItem(*item)) {
        ReturnAllToOwners(list, false);
    } else if (IsMaterialItem(*item)) {
        // A spell needs the item the materials make: it goes with them.
        if (m_owner->IsShiftDown())
            returnAll(IsMaterialItem);
        else
            ReturnToOwner(list, item, false);
        returnAll(IsSpellContainerItem);
    } else {
        ReturnToOwner(list, item, false);
    }
}

// --- the pending action ---

CItem* CCampScreen::KeepBuilt(CItem* made) {
    // Null passes straight through, so a failed creation can be handed in without a test.
    if (!made) return nullptr;
    CObjectRef temporary(made);
    // The result is the entry held by m_builtParts, which is the pointer that m_builtSpell and
    // m_builtItem must refer to.
    return m_builtParts->AddItem(made, true, false);
}

void CCampScreen::ReleaseBuilt() {
    m_builtParts->ClearItems();
    // Both pointers refer to entries of m_builtParts and would dangle after the clearing above.
    m_builtSpell = m_builtItem = nullptr;
}

void CCampScreen::ShowConstructionItem(CItem* item) {
    if (!m_leftInfo) return;
    m_leftInfo->ShowItem(item);
    // With -1 no help text counts as shown, so the next request for help draws it again.
    m_constructionHelp = -1;
}

void CCampScreen::ShowConstructionHelp(int32_t help) {
    if (!m_leftInfo) return;
    // The action box is drawn anew after every mode change, and the new mode may have
    // found the panel showing another mode's text.
    if (help == m_constructionHelp && !m_drawnAction.empty()) return;
    m_leftInfo->ShowCampHelp(help);
    m_constructionHelp = help;
}

// Derives the preview, price, action text and button states anew from the list's contents. Prices
// are added to m_cost, which is not reset on entry, so the caller must have cleared it and the
// button states beforehand.
void CCampScreen::UpdateConstructionAction() {
    const bool spells = m_mode == kSpellConstructionMode;
    const size_t prices = spells ? 0 : 1;
    // The old preview goes first, so it cannot outlast the parts it was made from.
    ReleaseBuilt();
    m_takeApart = false;
    CParty& list = ConstructionList();
    const int32_t help = kModeHelp[static_cast<size_t>(m_mode)];
    if (list.GetItemCount() == 0) {
        ShowConstructionHelp(help);
        return;
    }
    m_cancelEnabled = true;
    bool shown = false;
    for (size_t i = 0; i < list.GetItemCount(); ++i) {
        CItem* item = list.GetItem(i);
        if (!item) continue;
        // A part marked as new also costs its purchase price, on top of the price for using it.
        const int32_t purchase =
            CampIsMarkedNew(*item) ? GetPrice(item, kConstructionPurchasePrice[prices]) : 0;
        m_cost += GetPrice(item, kConstructionPartPrice[prices]) + purchase;
        if (spells ? IsSpellContainerItem(*item) : IsConstructibleItem(*item)) {
            m_acceptEnabled = true;
            // Assigned, not added: a finished piece costs its dismantling price plus any purchase,
            // whatever was summed before it. The loop ends here because nothing else matters then.
            m_cost = GetPrice(item, kConstructionApartPrice[prices]) + purchase;
            m_takeApart = true;
            ShowConstructionItem(item);
            shown = true;
            m_actionKey = spells ? "camp_spell_deconstr" : "camp_item_deconstr";
            break;
        }
        if (spells ? IsSpellPrototypeItem(*item) : IsInstructionItem(*item)) {
            // The build looks through the whole list itself, so the order of the parts does not
            // matter. A spell beyond the party's abilities returns false yet leaves m_builtSpell
            // set, so it is shown but cannot be accepted.
            m_acceptEnabled = spells ? BuildSpell() : BuildItem();
            if (CItem* built = spells ? m_builtSpell : m_builtItem) {
                ShowConstructionItem(built);
                shown = true;
            }
            if (m_acceptEnabled) m_actionKey = spells ? "camp_spell_constr" : "camp_item_constr";
        }
    }
    // A build that cannot be accepted shows no price, even though its parts were summed above.
    if (!m_acceptEnabled) m_cost = 0;
    if (!shown) ShowConstructionHelp(help);
}

// --- building and taking apart ---

bool CCampScreen::BuildSpell() {
    // Drops the earlier preview, so a failure below leaves no stale spell behind.
    if (m_builtSpell) m_builtParts->RemoveItem(m_builtSpell, true);
    m_builtSpell = nullptr;
    CParty& list = *m_workLists[kSpellConstructionList];
    const CSpellPrototype* prototype = nullptr;
    std::vector<const CSpellRune*> runes;
    for (size_t i = 0; i < list.GetItemCount(); ++i) {
        const CItem* item = list.GetItem(i);
        if (!item) continue;
        if (IsSpellPrototypeItem(*item)) prototype = ConstructionSpellPrototype(*item);
        if (IsRuneItem(*item)) {
            const CSpellRune* rune = ConstructionRune(*item);
            // A rune without a database record fails the whole build rather than being left out.
            if (!rune) return false;
            runes.push_back(rune);
        }
    }
    CSpellConstructor* constructor = list.GetSpellConstructor();
    CSpellManager* spells = list.GetSpellManager();
    CItemManager* items = list.GetItemManager();
    if (!prototype || !constructor || !spells || !items) return false;

    // The constructor works with this list's spell manager only during the build; it is detached
    // again below on success and failure alike.
    constructor->SetManager(spells);
    bool built = constructor->BeginConstructSpell(prototype) != 0;
    // After the first refusal the short circuit keeps further runes, and the final step, from
    // being tried.
    for (const CSpellRune* rune : runes) built = built && constructor->AddRune(rune) != 0;
    built = built && constructor->EndConstructSpell() != 0;
    CSpell* clone = built && constructor->GetContainer()
                        ? constructor->GetContainer()->GetSpell().Clone(spells)
                        : nullptr;
    constructor->SetManager(nullptr);
    if (!clone) return false;
    m_builtSpell = KeepBuilt(items->CreateSpellContainer(clone));
    const CSpell* spell = m_builtSpell ? m_builtSpell->GetSpell() : nullptr;
    if (!spell) return false;
    int32_t skill = 0, mana = 0;
    GetBestCaster(prototype->skillSchool, skill, mana);
    // The finished spell's totals are tested, not the prototype's, since the runes raise what the
    // caster needs.
    return skill >= spell->requiredSkill && static_cast<float>(mana) >= std::trunc(spell->mana);
}

bool CCampScreen::BuildItem() {
    if (m_builtItem) m_builtParts->RemoveItem(m_builtItem, true);
    m_builtItem = nullptr;
    CParty& list = *m_workLists[kItemConstructionList];
    CTypedRef<CSpell> spell;
    const CItemPrototype* prototype = nullptr;
    const CItemMaterial* material = nullptr;
    bool mixed = false;
    int64_t units = 0;
    for (size_t i = 0; i < list.GetItemCount(); ++i) {
        const CItem* item = list.GetItem(i);
        if (!item) continue;
        // The preview gets its own copy of the spell, so the container in the list stays whole if
        // the build is cancelled.
        if (IsSpellContainerItem(*item) && item->GetSpell())
            spell.Assign(item->GetSpell()->Clone(list.GetSpellManager()));
        if (IsInstructionItem(*item)) prototype = ConstructionItemPrototype(*item);
        if (IsMaterialItem(*item)) {
            const CItemMaterial* record = ConstructionMaterial(*item);
            // Once set, mixed stays set: one unknown material, or two different ones, rules the
            // build out.
            if (!record || (material && record != material)) mixed = true;
            material = record;
            units += item->count;
        }
    }
    // The amount must match exactly: for 5 units, both 4 and 6 fail.
    if (!material || !prototype || mixed || units != prototype->materialAmount ||
        !EqualsNoCaseAZ(material->materialClass, prototype->materialClass))
        return false;
    CItemConstructor* constructor = list.GetItemConstructor();
    CItemManager* items = list.GetItemManager();
    if (!constructor || !items) return false;

    constructor->SetManager(items);
    CItem* made = nullptr;
    if (constructor->BeginCreateItem(prototype->GetItemKind(), -1) && constructor->SetPrototype(prototype) &&
        constructor->SetMaterial(material) && constructor->SetSpell(spell.Get()))
        made = constructor->EndCreateItem();
    // Any refused step ends up here, so the constructor is not left with a half-made item for its
    // next use.
    if (!made) constructor->CancelCreateItem();
    constructor->SetManager(nullptr);
    m_builtItem = KeepBuilt(made);
    return m_builtItem != nullptr;
}

void CCampScreen::DeconstructSpell() {
    CParty& list = *m_workLists[kSpellConstructionList];
    if (list.GetItemCount() == 0 || !list.GetItem(0)) return;
    // The reference keeps the spell's item alive after it leaves the list, as its spell is still
    // read below.
    CTypedRef<CItem> held(list.GetItem(0));
    list.RemoveItem(held.Get(), true);
    CItemManager* items = list.GetItemManager();
    const CSpell* spell = held->GetSpell();
    if (!items || !spell) return;
    ConstructionAddPart(list, items->CreateItemByName("Prototype"), static_cast<int32_t>(spell->GetKind()));
    // Rune letters count from 1 and a 0 ends them, so letter 3 makes a rune teaching index 2.
    for (const uint8_t letter : spell->runes) {
        if (letter == 0) break;
        ConstructionAddPart(list, items->CreateItemByName("Rune"), letter - 1);
    }
}

// Replaces the item with an instruction for its prototype, single units of its material and, if it
// held a spell, a container with a copy of that spell.
void CCampScreen::DeconstructItem() {
    CParty& list = *m_workLists[kItemConstructionList];
    if (list.GetItemCount() == 0 || !list.GetItem(0)) return;
    CTypedRef<CItem> held(list.GetItem(0));
    const char* instruction = nullptr;
    switch (held->GetKind()) {
    case CItem::kWeapon:
        instruction = "Instruction Weapon";
        break;
    case CItem::kArmor:
        instruction = "Instruction Armor";
        break;
    case CItem::kQuick:
        instruction = "Instruction Quick Item";
        break;
    default:
        // Other kinds have no instruction, and returning before the removal leaves them in the
        // list.
        return;
    }
    list.RemoveItem(held.Get(), true);
    CItemManager* items = list.GetItemManager();
    if (!items) return;
    ConstructionAddPart(list, items->CreateItemByName(instruction), held->GetPrototypeIndex());
    const CItemPrototype* prototype = held->GetPrototypeRecord();
    const CItemMaterial* material = GetItemDatabase().GetItemMaterial(held->GetId());
    // Without a known prototype or material no units are given, but the instruction and the spell
    // still are.
    if (prototype && material) {
        const uint32_t units = std::min(prototype->materialAmount, kConstructionMaxDismantled);
        for (uint32_t i = 0; i < units; ++i)
            ConstructionAddPart(list, items->CreateItemByName("material." + material->name));
    }
    if (const CSpell* spell = held->GetSpell())
        ConstructionAddPart(list, items->CreateSpellContainer(spell->Clone(list.GetSpellManager())));
}

// --- accept and cancel ---

void CCampScreen::AcceptConstruction() {
    const bool spells = m_mode == kSpellConstructionMode;
    if (m_takeApart) {
        if (spells)
            DeconstructSpell();
        else
            DeconstructItem();
    } else if (CItem* built = spells ? m_builtSpell : m_builtItem) {
        CParty& list = ConstructionList();
        // The parts are used up here. The built piece lives in m_builtParts, so clearing the list
        // does not touch it, and ReleaseBuilt may run only after it has been added.
        list.ClearItems();
        list.AddItem(built, true, false);
    }
    ReleaseBuilt();
    m_takeApart = false;
}

// Gives every part back to where it came from; the preview is left for the next update to drop.
void CCampScreen::CancelConstruction() {
    ReturnAllToOwners(ConstructionList(), m_mode == kSpellConstructionMode);
}
