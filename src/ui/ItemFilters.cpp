/*
 * Sorts items into the groups the slot screens work with and moves items between two parties. The
 * tests go by the item's kind and, for loot, by category and subtype, with one helper doing the
 * shared instruction check. The transfers add to the destination first and then remove from the
 * source, passing both the same whole-stack choice.
 */
#include <string_view>

#include "core/Strings.h"
#include "game/Party.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "ui/Interface3D.h"
#include "ui/SlotScreen.h"
#include "ui/SlotView.h"

namespace {

constexpr int32_t kFilterMaterialCategory = 1;
constexpr int32_t kFilterInstructionCategory = 2;
constexpr int32_t kFilterSpellPrototypeSubtype = 3;
constexpr int32_t kFilterRuneSubtype = 4;

const CItemLoot* FilterAsInstruction(const CItem& item) {
    if (item.GetKind() != CItem::kLoot) return nullptr;
    const auto* loot = dynamic_cast<const CItemLoot*>(&item);
    return loot && loot->category == kFilterInstructionCategory ? loot : nullptr;
}

// Ignores case for ASCII letters only and needs the full length to match: "None" passes, "none1"
// does not.
bool FilterIsNone(std::string_view text) {
    constexpr std::string_view kNone = "none";
    if (text.size() != kNone.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kNone[i]) return false;
    }
    return true;
}

} // namespace

bool CSlotScreen::IsSpellPrototypeItem(const CItem& item) {
    const CItemLoot* loot = FilterAsInstruction(item);
    return loot && loot->subtype == kFilterSpellPrototypeSubtype;
}

bool CSlotScreen::IsRuneItem(const CItem& item) {
    const CItemLoot* loot = FilterAsInstruction(item);
    return loot && loot->subtype == kFilterRuneSubtype;
}

bool CSlotScreen::IsSpellContainerItem(const CItem& item) {
    return item.GetKind() == CItem::kSpell;
}

// Subtypes 0 to 2 only; 3 and 4 belong to the same category but are answered by
// IsSpellPrototypeItem and IsRuneItem, so no item passes two of these tests.
bool CSlotScreen::IsInstructionItem(const CItem& item) {
    const CItemLoot* loot = FilterAsInstruction(item);
    return loot && loot->subtype >= 0 && loot->subtype <= 2;
}

bool CSlotScreen::IsMaterialItem(const CItem& item) {
    if (item.GetKind() != CItem::kLoot) return false;
    const auto* loot = dynamic_cast<const CItemLoot*>(&item);
    return loot && loot->category == kFilterMaterialCategory;
}

bool CSlotScreen::IsFlatItem(const CItem& item) {
    return IsSpellContainerItem(item) || IsSpellPrototypeItem(item) || IsRuneItem(item);
}

bool CSlotScreen::IsConstructibleItem(const CItem& item) {
    const CItemPrototype* record = item.GetPrototypeRecord();
    // A record can veto any kind, but a missing one rules out only quick items; weapons and armour
    // pass without it.
    if (record && record->buildable == 0) return false;
    switch (item.GetKind()) {
    case CItem::kWeapon:
    case CItem::kArmor:
        return true;
    case CItem::kQuick:
        return record && !FilterIsNone(record->materialClass);
    default:
        return false;
    }
}

// A capacity below 1 means no limit. Otherwise a full destination accepts the item only if one of
// its first capacity entries equals it: with capacity 4 and 4 entries held, an unmatched item
// returns null and both parties stay unchanged. The new mark is set only on the path where the
// destination has room.
CItem* CSlotScreen::TransferItem(CItem* item, CParty& destination, CParty& source, int32_t capacity,
                                 bool stackable, bool markNew) {
    if (!item) return nullptr;
    // Shift asks for the whole stack, but only when the caller allows stacking and the screen has
    // an owner to query.
    const bool wholeStack = stackable && m_owner && m_owner->IsShiftDown();
    if (capacity >= 1 && destination.GetItemCount() >= static_cast<size_t>(capacity)) {
        bool equal = false;
        // The destination holds at least capacity entries here, so each index is in range.
        for (size_t i = 0; i < static_cast<size_t>(capacity) && !equal; ++i) {
            const CItem* held = destination.GetItem(i);
            equal = held && item->IsEqual(*held);
        }
        if (!equal) return nullptr;
        CItem* added = destination.AddItem(item, wholeStack, stackable);
        source.RemoveItem(item, wholeStack);
        return added;
    }
    CItem* added = destination.AddItem(item, wholeStack, stackable);
    source.RemoveItem(item, wholeStack);
    if (added && markNew) CItemViewState::Ensure(*added)->newMark = 1;
    return added;
}

// Takes entry 0 each time because removal shortens the list, and moves whole stacks regardless of
// Shift. Returns what the last AddItem gave, or null for an empty source.
CItem* CSlotScreen::TransferAllItems(CParty& destination, CParty& source) {
    CItem* last = nullptr;
    while (source.GetItemCount() > 0) {
        const size_t before = source.GetItemCount();
        CItem* item = source.GetItem(0);
        last = destination.AddItem(item, true, true);
        source.RemoveItem(item, true);
        // A source that cannot give up its first item would never empty.
        if (source.GetItemCount() >= before) break;
    }
    return last;
}
