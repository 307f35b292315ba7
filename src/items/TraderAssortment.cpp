/*
 * Keeps what a trader can offer as lists of positions in the item and spell databases, and turns
 * those lists into items through the owner's shared item constructor. The Add methods or Load fill
 * the lists; the Make methods pick from them and append to the caller's list. Spells need
 * PrepareRecipes first, which filters recipes and runes for one recipe list, and then MakeSpells,
 * which composes them within skill budgets. Material stock is shared by all equipment made and
 * shrinks until it is refilled. Counts and picks use the CRT generator, spell choices the ISAAC
 * one, so the order of draws affects the results.
 */
#include "items/TraderAssortment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/CrtRandom.h"
#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "core/Strings.h"
#include "items/ItemConstructor.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"

namespace {

// Unknown records (negative position) and repeats are dropped without notice, so a list holds each
// position once, in the order of first adding.
template <class Record>
void AddPosition(std::vector<int32_t>& list, const CItemTable<Record>& table, const Record* record) {
    const int32_t position = table.IndexOf(record);
    if (position >= 0 && std::find(list.begin(), list.end(), position) == list.end())
        list.push_back(position);
}

// Same rule for callers that have already worked out the position, with -1 for no record.
void AddPosition(std::vector<int32_t>& list, int32_t position) {
    if (position >= 0 && std::find(list.begin(), list.end(), position) == list.end())
        list.push_back(position);
}

// Works by pointer distance, so the rune has to be an element of the database's own vector; a copy
// of a rune gives -1.
int32_t RunePosition(const CSpellRune* rune) {
    const auto& runes = GetSpellDatabase().GetRunes();
    if (!rune || runes.empty() || rune < runes.data() || rune >= runes.data() + runes.size()) return -1;
    return static_cast<int32_t>(rune - runes.data());
}

const CSpellRune* RuneAt(int32_t position) {
    const auto& runes = GetSpellDatabase().GetRunes();
    return position >= 0 && static_cast<size_t>(position) < runes.size()
               ? &runes[static_cast<size_t>(position)]
               : nullptr;
}

const CSpellPrototype* SpellPrototypeAt(int32_t position) {
    // Negative positions are ruled out before the cast, which would turn them into huge indexes.
    return position < 0 ? nullptr : GetSpellDatabase().GetPrototype(static_cast<size_t>(position));
}

bool IsNone(const std::string& materialClass) {
    return EqualsNoCaseAZ(materialClass, "none");
}

// The budget of a school: clamped to 32 bits, then rounded half to even.
int64_t Budget(float skill) {
    // Clamping is done in double because float can't hold 2147483647 exactly. In the default
    // rounding mode 2.5 gives 2 and 3.5 gives 4.
    const double clamped = std::clamp(static_cast<double>(skill), -2147483648.0, 2147483647.0);
    return static_cast<int64_t>(std::nearbyint(clamped));
}

// For equipment the taught index is the list position itself.
int32_t SameIndex(int32_t position) {
    return position;
}

// Goes through the key name, so that of several prototypes sharing one key the index taught is
// that of the prototype a lookup by key finds.
int32_t SpellPrototypeTaught(int32_t position) {
    const CSpellDatabase& database = GetSpellDatabase();
    const CSpellPrototype* prototype = SpellPrototypeAt(position);
    return prototype ? database.IndexOf(database.FindPrototype(prototype->keyName)) : -1;
}

// Resolved through the rune code in the same way.
int32_t RuneTaught(int32_t position) {
    const CSpellRune* rune = RuneAt(position);
    return rune ? RunePosition(GetSpellDatabase().FindRune(rune->GetCode())) : -1;
}

} // namespace

CTraderAssortment::CTraderAssortment(CManagerOwner* owner, CCrtRandom* rand, CIsaacRandom* isaac)
    : m_owner(owner) {
    SetRandom(rand, isaac);
}

// A null generator falls back to the global one, so Rand and Isaac need no null test.
void CTraderAssortment::SetRandom(CCrtRandom* rand, CIsaacRandom* isaac) {
    m_rand = rand ? rand : &GlobalCrtRandom();
    m_isaac = isaac ? isaac : &CIsaacRandom::Global();
}

int CTraderAssortment::Rand() {
    return m_rand->Next();
}

uint32_t CTraderAssortment::Isaac() {
    return m_isaac->Next();
}

int32_t CTraderAssortment::DrawInRange(int32_t min, int32_t max) {
    // A fixed or reversed range gives max and uses up no random number.
    if (min >= max) return max;
    const int64_t span = static_cast<int64_t>(max) - min + 1;
    // The final modulo handles a draw equal to kRandMax: for 2 to 5 the span is 4, the quotient is
    // 4, and 4 % 4 brings the result back to 2 instead of 6. The 64-bit span keeps wide ranges
    // from overflowing.
    return static_cast<int32_t>(min + (span * Rand() / CCrtRandom::kRandMax) % span);
}

// Picks n entries at random. When the list has no more than n, it comes back whole, in its own
// order and without draws. Otherwise the caller's list itself is shuffled and stays so, which
// means that indexes into it held from before no longer fit.
template <class T> std::vector<T> CTraderAssortment::Select(int32_t n, std::vector<T>& list) {
    if (n < 0) n = 0;
    if (list.size() <= static_cast<size_t>(n)) return list;
    // A shuffle that swaps each entry with one at or before it, so the first n are then a random
    // choice.
    for (size_t i = 1; i < list.size(); ++i) {
        const size_t j = static_cast<size_t>(Rand()) % (i + 1);
        std::swap(list[i], list[j]);
    }
    return {list.begin(), list.begin() + n};
}

void CTraderAssortment::AddArmorPrototype(const CArmorPrototype* prototype) {
    AddPosition(m_armor, GetItemDatabase().Armor(), prototype);
}

void CTraderAssortment::AddWeaponPrototype(const CWeaponPrototype* prototype) {
    AddPosition(m_weapons, GetItemDatabase().Weapons(), prototype);
}

void CTraderAssortment::AddQuickItemPrototype(const CQuickItemPrototype* prototype) {
    AddPosition(m_quickItems, GetItemDatabase().QuickItems(), prototype);
}

void CTraderAssortment::AddSpellPrototype(const CSpellPrototype* prototype) {
    AddPosition(m_spellPrototypes, prototype ? GetSpellDatabase().IndexOf(prototype) : -1);
}

void CTraderAssortment::AddRune(const CSpellRune* rune) {
    AddPosition(m_runes, RunePosition(rune));
}

// Adding a known material again replaces its range and resets its stock in place. The stock starts
// at max, so a range of 5 to 20 begins with 20 until RefillMaterialStock draws a new amount.
void CTraderAssortment::AddMaterial(const CItemMaterial* material, int32_t min, int32_t max) {
    const int32_t position = GetItemDatabase().Materials().IndexOf(material);
    if (position < 0) return;
    for (CMaterialEntry& entry : m_materials) {
        if (entry.material == position) {
            entry = {position, min, max, max};
            return;
        }
    }
    m_materials.push_back({position, min, max, max});
}

void CTraderAssortment::RefillMaterialStock() {
    for (CMaterialEntry& entry : m_materials) entry.current = DrawInRange(entry.min, entry.max);
}

// The highest block is the budget per school for MakeSpellContainers.
void CTraderAssortment::SetSkillBlocks(const CSkillBlock& lowest, const CSkillBlock& highest) {
    m_lowest = lowest;
    m_highest = highest;
}

// The recipe and rune tables are not copied; PrepareRecipes derives them again from these two
// lists.
void CTraderAssortment::CopySpellLists(const CTraderAssortment& other) {
    m_spellPrototypes = other.m_spellPrototypes;
    m_runes = other.m_runes;
}

// Gives null without an owner, constructor, manager or prototype. The material may be null, as it
// is for instructions.
CItem* CTraderAssortment::BuildLoot(const CLootPrototype* prototype, const CItemMaterial* material,
                                    int32_t count) {
    CItemConstructor* constructor = m_owner ? m_owner->GetItemConstructor() : nullptr;
    CItemManager* items = m_owner ? m_owner->GetItemManager() : nullptr;
    if (!constructor || !items || !prototype) return nullptr;
    constructor->SetManager(items);
    constructor->BeginCreateItem(CItem::kLoot, -1);
    constructor->SetPrototype(prototype);
    constructor->SetMaterial(material);
    constructor->count = count;
    CItem* item = constructor->EndCreateItem();
    // The constructor is shared with the other builders here, so it is detached after each item.
    constructor->SetManager(nullptr);
    return item;
}

// Makes one stack per listed position. The function passed as taught turns that position into the
// index stored in the item, and min and max bound the size of each stack, not the number of
// stacks.
void CTraderAssortment::MakeInstructions(const char* lootName, const std::vector<int32_t>& list, int32_t min,
                                         int32_t max, CItemList& out, int32_t (*taught)(int32_t position)) {
    const CLootPrototype* prototype = GetItemDatabase().FindLootPrototype(lootName);
    if (!prototype) {
        WarningPrint("Can't find prototype for item \"%s\".\n", lootName);
        return;
    }
    // Compares addresses, not contents: the scroll filter works just when the member list itself
    // is passed, not a copy.
    const bool quickItems = &list == &m_quickItems;
    for (int32_t position : list) {
        if (quickItems) {
            const CQuickItemPrototype* quick = GetItemDatabase().GetQuickItem(static_cast<size_t>(position));
            if (!quick || quick->typeName == "scroll") continue;
        }
        CItem* item = BuildLoot(prototype, nullptr, 1);
        if (!item) continue;
        if (auto* loot = dynamic_cast<CItemLoot*>(item)) loot->taughtIndex = taught(position);
        // Replaces the count of 1 given above. Drawing after the item exists means that a skipped
        // or failed entry uses no random number.
        item->count = DrawInRange(min, max);
        out.emplace_back(item);
    }
}

void CTraderAssortment::MakeWeaponInstructions(int32_t min, int32_t max, CItemList& out) {
    MakeInstructions("instruction weapon", m_weapons, min, max, out, SameIndex);
}

void CTraderAssortment::MakeArmorInstructions(int32_t min, int32_t max, CItemList& out) {
    MakeInstructions("instruction armor", m_armor, min, max, out, SameIndex);
}

void CTraderAssortment::MakeQuickItemInstructions(int32_t min, int32_t max, CItemList& out) {
    MakeInstructions("instruction quick item", m_quickItems, min, max, out, SameIndex);
}

void CTraderAssortment::MakeSpellPrototypeInstructions(int32_t min, int32_t max, CItemList& out) {
    MakeInstructions("prototype", m_spellPrototypes, min, max, out, SpellPrototypeTaught);
}

void CTraderAssortment::MakeRuneInstructions(int32_t min, int32_t max, CItemList& out) {
    MakeInstructions("rune", m_runes, min, max, out, RuneTaught);
}

// Here min and max bound how many kinds of material are offered; the amount of each comes from the
// entry's own range. The crafting stock in current is neither read nor lowered.
void CTraderAssortment::MakeMaterials(int32_t min, int32_t max, CItemList& out) {
    const std::vector<CMaterialEntry> selected = Select(DrawInRange(min, max), m_materials);
    const CLootPrototype* prototype = GetItemDatabase().FindLootPrototype("material");
    if (!prototype) {
        WarningPrint("Can't find prototype for item \"material\".\n");
        return;
    }
    for (const CMaterialEntry& entry : selected) {
        // Always a draw, also for an empty range.
        const int64_t span = static_cast<int64_t>(entry.max) - entry.min + 1;
        // Unlike DrawInRange, this takes a number even when min equals max. With a range of 5 to 4
        // the span is 0, the draw is thrown away and the count is 4.
        const int r = Rand();
        const int32_t count =
            span > 0 ? static_cast<int32_t>(entry.min + (span * r / CCrtRandom::kRandMax) % span) : entry.max;
        const CItemMaterial* material = GetItemDatabase().GetMaterial(static_cast<size_t>(entry.material));
        if (!material) continue;
        if (CItem* item = BuildLoot(prototype, material, count)) out.emplace_back(item);
    }
}

// Picks prototypes at random and crafts each with a material in stock and, for weapons and armor,
// perhaps a spell. Skipped entries are not replaced, so fewer items than the drawn number can
// result.
void CTraderAssortment::MakeEquipment(EEquipment which, int32_t min, int32_t max, CItemList& out) {
    const CItemDatabase& database = GetItemDatabase();
    std::vector<int32_t>* list = &m_quickItems;
    if (which == EEquipment::kWeapons) {
        // Weapons use recipe list 2 and armor list 1. Quick items get no spell here and so leave
        // the prepared tables alone.
        PrepareRecipes(2);
        list = &m_weapons;
    } else if (which == EEquipment::kArmor) {
        PrepareRecipes(1);
        list = &m_armor;
    }
    const std::vector<int32_t> selected = Select(DrawInRange(min, max), *list);
    CItemConstructor* constructor = m_owner ? m_owner->GetItemConstructor() : nullptr;
    CItemManager* items = m_owner ? m_owner->GetItemManager() : nullptr;
    if (!constructor || !items) return;

    for (int32_t position : selected) {
        const size_t index = static_cast<size_t>(position);
        const CItemPrototype* prototype = nullptr;
        if (which == EEquipment::kWeapons)
            prototype = database.GetWeapon(index);
        else if (which == EEquipment::kArmor)
            prototype = database.GetArmor(index);
        else
            prototype = database.GetQuickItem(index);
        if (!prototype || prototype->typeName == "wand") continue;
        constructor->SetManager(items);
        constructor->BeginCreateItem(prototype->GetItemKind(), -1);
        constructor->SetPrototype(prototype);

        // Holds indexes into m_materials, not database positions. They stay valid because nothing
        // in this loop reorders that list.
        std::vector<size_t> candidates;
        const bool none = IsNone(prototype->materialClass);
        if (!none) {
            for (size_t i = 0; i < m_materials.size(); ++i) {
                const CItemMaterial* material =
                    database.GetMaterial(static_cast<size_t>(m_materials[i].material));
                // A material qualifies if its class matches exactly and its remaining stock covers
                // the whole amount needed.
                if (material && material->materialClass == prototype->materialClass &&
                    m_materials[i].current >= static_cast<int32_t>(prototype->materialAmount))
                    candidates.push_back(i);
            }
        }
        // Materials near a seventh of the prototype's price are preferred.
        const float ideal = prototype->price * 0.142857149f;
        const float high = prototype->price * 0.2f;
        // Mirrors the upper bound around the ideal. For a price of 70 the ideal is about 10, the
        // upper bound 14 and the lower bound 6.
        const float low = 2 * ideal - high;
        const size_t kNone = SIZE_MAX;
        size_t taken = kNone;
        // Candidates are tried in list order and the first to pass its roll is taken, so among
        // equal weights the earlier ones have the better chance.
        for (size_t candidate : candidates) {
            const float unitPrice =
                database.GetMaterial(static_cast<size_t>(m_materials[candidate].material))->unitPrice;
            int32_t weight = 10;
            if (low <= unitPrice && unitPrice <= high) {
                // The weight falls from 110 at the ideal to 10 at either bound. With price 70, a
                // unit price of 10 gives 110, 12 gives about 60 and 14 about 10. The equality test
                // avoids dividing by zero for a prototype priced at 0.
                weight = ideal == high
                             ? 110
                             : 110 - static_cast<int32_t>(std::min(
                                         std::fabs((unitPrice - ideal) / (ideal - high) * 100.0f), 1000.0f));
            }
            // The roll lies between 1 and 100, so a weight of 110 is certain to pass, while a
            // weight of 10 passes on 1 to 9.
            const int32_t x = (Rand() * 100 / CCrtRandom::kRandMax) % 100 + 1;
            if (x < weight) {
                taken = candidate;
                break;
            }
        }
        // Reached when no roll passed. Without candidates the started item has to be cancelled and
        // the constructor detached before the next prototype; otherwise one candidate is picked
        // with equal chances. Prototypes of class "none" go on without a material.
        if (taken == kNone && !none) {
            if (candidates.empty()) {
                constructor->CancelCreateItem();
                constructor->SetManager(nullptr);
                continue;
            }
            taken = Select(1, candidates).front();
        }
        if (taken != kNone) {
            CMaterialEntry& entry = m_materials[taken];
            // Later items of this and following calls see the reduced stock. With 12 in stock and
            // 5 needed, two items can be made and the remaining 2 no longer qualify.
            entry.current -= static_cast<int32_t>(prototype->materialAmount);
            constructor->SetMaterial(database.GetMaterial(static_cast<size_t>(entry.material)));
        }

        // Passes for 50 of the 101 possible values, a little under half. For quick items the first
        // test fails, so no ISAAC number is drawn.
        if (which != EEquipment::kQuickItems && Isaac() % 101 < 50) {
            float capacity = 0, energy = 0;
            // Asked after the prototype and material have been set, so the constructor can take
            // both into account.
            if (constructor->PeekSpellLimits(capacity, energy)) {
                CSkillBlock budgets;
                // The item's capacity limits the spell in the same way whatever its school.
                budgets.fill(capacity);
                CSpellList spells;
                // A threshold of 0 skips no recipe, since no draw is below it; each recipe still
                // uses up one number.
                MakeSpells(spells, budgets, 0);
                if (!spells.empty()) {
                    const size_t chosen = spells.size() >= 2 ? Isaac() % spells.size() : 0;
                    CSpell* spell = spells[chosen].Get();
                    // If the chosen spell needs more mana than the item's energy, the item stays
                    // without a spell; no other one is tried.
                    if (spell->mana <= energy) constructor->SetSpell(spell);
                }
            }
        }

        CItem* item = constructor->EndCreateItem();
        constructor->SetManager(nullptr);
        if (!item) continue;
        const auto* quick = dynamic_cast<const CQuickItemPrototype*>(prototype);
        if (quick && quick->quickType == CQuickItemPrototype::kWand)
            item->count = 20 + (Rand() * 30 / CCrtRandom::kRandMax) % 30;
        out.emplace_back(item);
    }
}

// Makes one item per composed spell. The count bounds are ignored: the number follows from the
// recipes that succeed.
void CTraderAssortment::MakeSpellContainers(int32_t /*min*/, int32_t /*max*/, CItemList& out) {
    PrepareRecipes(0);
    CSpellList spells;
    // Since recipes are skipped at random, up to ten full attempts are made, stopping at the first
    // with at least as many spells as listed prototypes. Each attempt discards the one before, so
    // after ten the last one counts, even if an earlier one gave more.
    for (int attempt = 0; attempt < 10; ++attempt) {
        spells.clear();
        MakeSpells(spells, m_highest, 50);
        if (spells.size() >= m_spellPrototypes.size()) break;
    }
    const CQuickItemPrototype* prototype = GetItemDatabase().FindQuickItemPrototype("spell container");
    CItemConstructor* constructor = m_owner ? m_owner->GetItemConstructor() : nullptr;
    CItemManager* items = m_owner ? m_owner->GetItemManager() : nullptr;
    if (!prototype || !constructor || !items) {
        // A missing prototype is reported just when there were spells to put into containers.
        if (!prototype && !spells.empty())
            WarningPrint("Can't find prototype for item \"spell container\".\n");
        return;
    }
    for (const CTypedRef<CSpell>& spell : spells) {
        constructor->SetManager(items);
        constructor->BeginCreateItem(CItem::kSpell, -1);
        constructor->SetPrototype(prototype);
        constructor->SetMaterial(nullptr);
        constructor->SetSpell(spell.Get());
        CItem* item = constructor->EndCreateItem();
        constructor->SetManager(nullptr);
        if (item) out.emplace_back(item);
    }
}

// Has to run again whenever the spell lists, the camp index or the wanted recipe list changes,
// because MakeSpells reads the tables built here.
void CTraderAssortment::PrepareRecipes(size_t list) {
    m_recipes.clear();
    m_runeTable.clear();
    const CSpellDatabase& database = GetSpellDatabase();
    // Remembered because the stored recipe indexes have meaning just within this list.
    m_recipeList = std::min(list, CSpellDatabase::kRecipeLists - 1);
    const auto& recipes = database.GetRecipes(m_recipeList);
    // Shifting a 32-bit value by a negative count or by 32 and more is undefined. A camp index
    // outside the range therefore leaves no recipes at all.
    const bool bitInRange = campIndex >= 0 && campIndex < 32;
    for (size_t i = 0; i < recipes.size(); ++i) {
        const CSpellRecipe& recipe = recipes[i];
        // Each bit of the mask stands for one camp: with index 3, a mask of 8 shifts down to 1 and
        // the recipe is kept.
        if (!bitInRange || !(recipe.traderMask >> campIndex & 1u)) continue;
        const int32_t position = database.IndexOf(database.FindPrototype(recipe.prototype));
        // The trader also has to hold the recipe's prototype.
        if (position < 0 || std::find(m_spellPrototypes.begin(), m_spellPrototypes.end(), position) ==
                                m_spellPrototypes.end())
            continue;
        m_recipes[recipe.prototype].push_back(i);
    }
    for (int32_t position : m_runes) {
        const CSpellRune* rune = RuneAt(position);
        if (!rune) continue;
        const std::string_view code = rune->GetCode();
        switch (rune->GetKind()) {
        case 'a':
        case 'd':
        case 'e':
        case 'm':
        case 'r':
        case 't': {
            // The strongest rune of a kind serves every recipe; the first among equals.
            auto [slot, added] = m_runeTable.try_emplace(std::string(code.substr(0, 1)), position);
            // With strength 2 in the slot a rune of strength 5 replaces it, and a second one of
            // strength 5 does not. The slot needs no null test, as its position passed RuneAt when
            // it was stored.
            if (!added && RuneAt(slot->second)->strength < rune->strength) slot->second = position;
            break;
        }
        case 'f':
        case 'i':
            // These kinds are told apart by the first two characters of the code, and a later rune
            // with the same two replaces the earlier one whatever its strength.
            m_runeTable[std::string(code.substr(0, 2))] = position;
            break;
        default:
            break;
        }
    }
}

// Null means that the trader holds no rune for this code; MakeSpells then leaves that rune out.
const CSpellRune* CTraderAssortment::FindTableRune(const std::string& code) const {
    auto found = m_runeTable.find(code);
    return found == m_runeTable.end() ? nullptr : RuneAt(found->second);
}

// Composes at most one spell per prepared recipe: fixed runes first, then optional ones by chance,
// then one rune repeated while budget and room last. The budgets are indexed by the prototype's
// school.
void CTraderAssortment::MakeSpells(CSpellList& out, const CSkillBlock& budgets, int32_t chanceThreshold) {
    const CSpellDatabase& database = GetSpellDatabase();
    CSpellManager* spells = m_owner ? m_owner->GetSpellManager() : nullptr;
    const auto& recipes = database.GetRecipes(m_recipeList);
    for (const auto& [keyName, group] : m_recipes) {
        for (size_t index : group) {
            // With a threshold of 50 the draws 0 to 49 skip the recipe, which leaves 51 of 101
            // values that go on.
            if (static_cast<int64_t>(Isaac() % 101) < chanceThreshold) continue;
            if (index >= recipes.size()) continue;
            const CSpellRecipe& recipe = recipes[index];
            const CSpellPrototype* prototype = database.FindPrototype(recipe.prototype);
            if (!prototype || prototype->skillSchool < 0 ||
                prototype->skillSchool >= static_cast<int32_t>(kSchools))
                continue;
            const int64_t budget = Budget(budgets[static_cast<size_t>(prototype->skillSchool)]);
            int64_t skill = prototype->skill;
            float mana = prototype->mana;
            std::vector<const CSpellRune*> runes;
            // A fixed rune the trader lacks is passed over and does not rule the recipe out.
            for (const std::string& code : recipe.fixedRunes) {
                if (const CSpellRune* rune = FindTableRune(code)) {
                    runes.push_back(rune);
                    skill += rune->skill;
                    mana += rune->mana;
                }
            }
            // Fixed runes are not trimmed to fit: if together with the prototype they exceed the
            // budget, or there are more than eight, the whole recipe is dropped.
            if (skill > budget || runes.size() > CSpellManager::kMaxRecipeRunes) continue;
            for (const std::string& code : recipe.optionalRunes) {
                if (runes.size() >= CSpellManager::kMaxRecipeRunes) break;
                // Drawn before the rune is checked, so the use of random numbers does not depend
                // on whether the trader has it or can afford it.
                const bool chosen = Isaac() % 101 >= 50;
                const CSpellRune* rune = FindTableRune(code);
                // A rune too costly is passed over, not the end of the search. With budget 50 and
                // skill 45, a rune of 10 is refused but a later one of 5 still fits.
                if (chosen && rune && skill + rune->skill <= budget) {
                    runes.push_back(rune);
                    skill += rune->skill;
                    mana += rune->mana;
                }
            }
            if (const CSpellRune* rune = FindTableRune(recipe.repeatedRune)) {
                // The rune limit also ends the loop for a rune whose skill cost is zero.
                while (skill + rune->skill <= budget && runes.size() < CSpellManager::kMaxRecipeRunes) {
                    runes.push_back(rune);
                    skill += rune->skill;
                    if (rune->GetKind() == 'm') {
                        // This kind changes mana in proportion to the prototype's base, and
                        // repeating stops once the total is back at the base or below. With base
                        // 20, strength -1 and rune mana 15 each rune takes off 5, so 30 goes to
                        // 25, then 20, and the loop ends. The total just steers this loop and is
                        // not passed on.
                        mana = mana + rune->strength * prototype->mana + rune->mana;
                        if (mana <= prototype->mana) break;
                    } else {
                        mana += rune->mana;
                    }
                }
            }
            // The steps above keep the list within eight runes, so the manager's own limit cuts
            // none off.
            CSpell* spell = spells ? spells->CreateSpellFromPrototype(prototype, runes) : nullptr;
            // The manager returns the spell without a reference for the caller; the entry in the
            // list holds one.
            if (spell) out.emplace_back(spell);
        }
    }
}

// Writes names, key names and codes instead of positions, so a save still fits after the databases
// have been reordered. Load reads the blocks in this same order.
void CTraderAssortment::Save(CStream& stream) const {
    const CItemDatabase& items = GetItemDatabase();
    auto names = [&stream](const std::vector<int32_t>& list, auto nameOf) {
        // Names are gathered first so that the count written matches the entries that follow, with
        // positions that no longer resolve left out.
        std::vector<std::string> held;
        for (int32_t position : list)
            if (const std::string* name = nameOf(position)) held.push_back(*name);
        stream.WriteInt32(static_cast<int32_t>(held.size()));
        for (const std::string& name : held) stream.WriteCString(name);
    };
    auto record = [](const auto* found) { return found ? &found->name : nullptr; };
    names(m_armor, [&](int32_t p) { return record(items.GetArmor(static_cast<size_t>(p))); });
    names(m_weapons, [&](int32_t p) { return record(items.GetWeapon(static_cast<size_t>(p))); });
    names(m_quickItems, [&](int32_t p) { return record(items.GetQuickItem(static_cast<size_t>(p))); });
    std::vector<std::pair<const CItemMaterial*, CMaterialEntry>> materials;
    for (const CMaterialEntry& entry : m_materials)
        if (const CItemMaterial* material = items.GetMaterial(static_cast<size_t>(entry.material)))
            materials.emplace_back(material, entry);
    stream.WriteInt32(static_cast<int32_t>(materials.size()));
    for (const auto& [material, entry] : materials) {
        stream.WriteCString(material->name);
        stream.WriteInt32(entry.min);
        stream.WriteInt32(entry.max);
        stream.WriteInt32(entry.current);
    }
    names(m_spellPrototypes, [&](int32_t p) {
        const CSpellPrototype* prototype = SpellPrototypeAt(p);
        return prototype ? &prototype->keyName : nullptr;
    });
    // Counts with the same test that the loop below uses for writing; the two have to agree or
    // Load would lose its place.
    stream.WriteInt32(static_cast<int32_t>(
        std::count_if(m_runes.begin(), m_runes.end(), [](int32_t p) { return RuneAt(p) != nullptr; })));
    for (int32_t position : m_runes)
        if (const CSpellRune* rune = RuneAt(position)) stream.WriteCString(rune->GetCode());
}

// Adds to the lists without clearing them. Apart from materials, entries already present are not
// repeated.
void CTraderAssortment::Load(CStream& stream) {
    CItemDatabase& items = GetItemDatabase();
    const CSpellDatabase& spells = GetSpellDatabase();
    // Counts come from saves: reading stops where the stream ends.
    auto each = [&stream](auto read) {
        const int32_t count = stream.ReadInt32();
        // A negative count reads nothing.
        for (int32_t i = 0; i < count && stream.IsOk(); ++i) read();
    };
    each([&] {
        AddPosition(m_armor, items.Armor(), items.FindArmorPrototype(LowerAZ(stream.ReadCString())));
    });
    each([&] {
        AddPosition(m_weapons, items.Weapons(), items.FindWeaponPrototype(LowerAZ(stream.ReadCString())));
    });
    each([&] {
        AddPosition(m_quickItems, items.QuickItems(),
                    items.FindQuickItemPrototype(LowerAZ(stream.ReadCString())));
    });
    each([&] {
        const int32_t position = items.Materials().IndexOf(items.FindMaterial(LowerAZ(stream.ReadCString())));
        CMaterialEntry entry{position, 0, 0, 0};
        // The three numbers are read even for an unknown material, so that the next entry starts
        // at the right place in the stream.
        entry.min = stream.ReadInt32();
        entry.max = stream.ReadInt32();
        entry.current = stream.ReadInt32();
        // Material entries are appended as stored, a repeated material too, so that the
        // block saves again as it was read.
        if (!stream.IsOk() || position < 0) return;
        m_materials.push_back(entry);
    });
    // Key names and rune codes are looked up as read, without the lowering applied to item and
    // material names.
    each([&] { AddPosition(m_spellPrototypes, spells.IndexOf(spells.FindPrototype(stream.ReadCString()))); });
    each([&] { AddPosition(m_runes, RunePosition(spells.FindRune(stream.ReadCString()))); });
}
