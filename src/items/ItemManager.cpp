/*
 * Builds items from a written name, from table positions or around an existing spell. Each route
 * finds a prototype record in the item database, then drives the item constructor borrowed from
 * the manager's owner: set the manager, begin, set prototype and material, end, and clear the
 * manager again. That constructor is shared state, so the steps must stay in this order and the
 * manager must be cleared on failure as well. Spell containers are the special case: the spell is
 * made first and attached to the finished item.
 */
#include "items/ItemManager.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "core/RefCounting.h"
#include "items/ItemDatabase.h"
#include "items/ManagerOwner.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"

namespace {

// The list is resized to the table, so old contents are replaced, and names[i] belongs to record
// i. A position picked from the list is therefore also the record's position in the table.
template <class Table> int FillNames(const Table& table, CStringArray& names) {
    const auto& records = table.Records();
    names.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) names[i] = records[i].name;
    return static_cast<int>(records.size());
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The C library's reading of a decimal count: blanks, a sign, digits up to the first
// other character; no digits give 0. Too many digits saturate instead of overflowing.
int32_t ReadCount(std::string_view text) {
    // For example, " -12abc" gives -12, and "abc" gives 0.
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    // The cap is applied after each digit, so value never exceeds 2^31 and the next multiplication
    // by ten stays far inside 64 bits. The cap is 2^31 and not INT32_MAX so that -2147483648 can
    // still be reached; the clamp below brings the positive case down to 2147483647.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 31);
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The parts of an item name: the lower-cased names between the dots, and the
// extra text in square brackets with its case.
struct CItemNameParts {
    std::vector<std::string> parts;
    std::string extra;
};

// "Axe.Iron [[ Fire ]]" gives the parts "axe" and "iron" and the extra text "Fire". The list
// always holds at least one part, as even an empty text adds one empty string, so callers may read
// parts[0] without a check.
CItemNameParts SplitItemName(std::string_view text) {
    CItemNameParts result;
    std::string_view name = text;
    const size_t bracket = text.find('[');
    // The bracket is cut off before the name is split, so dots inside the extra text do not
    // produce further parts.
    if (bracket != std::string_view::npos) {
        std::string_view extra = text.substr(bracket + 1);
        while (!extra.empty() && extra.front() == '[') extra.remove_prefix(1);
        while (!extra.empty() && extra.back() == ']') extra.remove_suffix(1);
        result.extra = std::string(TrimWhiteSpace(extra));
        name = text.substr(0, bracket);
        while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    }
    size_t start = 0;
    // The part is stored before the test for a last dot, which keeps the piece after the final dot
    // and an empty piece between two dots.
    for (;;) {
        const size_t dot = name.find('.', start);
        const std::string_view part =
            name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
        result.parts.push_back(LowerAZ(TrimWhiteSpace(part)));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return result;
}

// The position of what an instruction teaches in its table: -1 for a name the table
// does not hold, 0 for a subtype without a table.
int32_t TaughtIndex(int32_t subtype, const std::string& name) {
    const CItemDatabase& items = GetItemDatabase();
    const CSpellDatabase& spells = GetSpellDatabase();
    switch (subtype) {
    case 0:
        return items.Weapons().IndexOf(items.FindWeaponPrototype(name));
    case 1:
        return items.Armor().IndexOf(items.FindArmorPrototype(name));
    case 2:
        return items.QuickItems().IndexOf(items.FindQuickItemPrototype(name));
    case 3:
        return spells.IndexOf(spells.FindPrototype(name));
    case 4: {
        const CSpellRune* rune = spells.FindRune(name);
        // The position comes from pointer distance, which holds only while FindRune returns an
        // element of the same contiguous array that GetRunes exposes.
        return rune ? static_cast<int32_t>(rune - spells.GetRunes().data()) : -1;
    }
    default:
        return 0;
    }
}

// The container's record sits in the quick item table although the item made from it is of kind
// kSpell. Callers must test for a negative result before narrowing it to 16 bits.
int32_t SpellContainerIndex() {
    const CItemDatabase& database = GetItemDatabase();
    return database.QuickItems().IndexOf(database.FindQuickItemPrototype("spell container"));
}

} // namespace

// The creation key is the item kind. The object comes back bare, without prototype or material; a
// new item kind needs a case here to be created at all.
CBaseObject* CItemManager::CreateInstant(int32_t creationKey) {
    switch (creationKey) {
    case CItem::kWeapon:
        return new CItemWeapon;
    case CItem::kArmor:
        return new CItemArmor;
    case CItem::kQuick:
        return new CItemQuick;
    case CItem::kLoot:
        return new CItemLoot;
    case CItem::kSpell:
        return new CItemSpell;
    case CItem::kQuest:
        return new CItemQuest;
    default:
        return nullptr;
    }
}

CItem* CItemManager::CreateItemByName(std::string_view text) {
    CManagerOwner* owner = GetManagerOwner(this);
    CItemConstructor* constructor = owner ? owner->GetItemConstructor() : nullptr;
    if (!constructor) return nullptr;
    const CItemNameParts name = SplitItemName(text);
    const std::string& prototypeName = name.parts[0];

    // Spell containers leave the general route here, because their extra text is required: without
    // a spell there is no item.
    if (prototypeName == "spell container") {
        CSpellManager* spells = owner->GetSpellManager();
        CSpell* spell = spells ? spells->CreateSpellFromText(name.extra) : nullptr;
        if (!spell) return nullptr;
        const int32_t index = SpellContainerIndex();
        // Tested before the cast below: -1 as uint16_t is 0xFFFF, which CreateItemByIndex reads as
        // position 0, so the spell would end up in an unrelated quick item.
        if (index < 0) {
            WarningPrint("Can't find prototype for item \"%s\".\n", prototypeName.c_str());
            // The spell nobody took goes back to its manager.
            spell->AddRef();
            spell->Release();
            return nullptr;
        }
        CItem* item = CreateItemByIndex(CItem::kSpell, static_cast<uint16_t>(index), 0, -1);
        if (item) item->SetSpell(spell);
        return item;
    }

    const CItemDatabase& database = GetItemDatabase();
    // The tables are searched in a fixed order and the first match wins, so a name present in two
    // tables gives a weapon before armour, then quick, quest and loot items.
    const CItemPrototype* prototype = database.FindWeaponPrototype(prototypeName);
    if (!prototype) prototype = database.FindArmorPrototype(prototypeName);
    if (!prototype) prototype = database.FindQuickItemPrototype(prototypeName);
    if (!prototype) prototype = database.FindQuestItemPrototype(prototypeName);
    if (!prototype) prototype = database.FindLootPrototype(prototypeName);
    if (!prototype) {
        WarningPrint("Can't find prototype for item \"%s\".\n", prototypeName.c_str());
        return nullptr;
    }

    constructor->SetManager(this);
    constructor->BeginCreateItem(prototype->GetItemKind(), -1);
    // The material stays null when the name has no second part or an unknown one. That is not
    // rejected here; EndCreateItem decides whether the item can do without.
    const CItemMaterial* material = name.parts.size() >= 2 ? database.FindMaterial(name.parts[1]) : nullptr;
    constructor->SetPrototype(prototype);
    constructor->SetMaterial(material);
    if (!name.extra.empty()) {
        // The prototype decides how the extra text is read: "material.iron [25]" sets a count of
        // 25, while for other prototypes the brackets hold a spell text. A text that yields no
        // spell is skipped and the item is still built.
        if (prototype->name != "material") {
            CSpellManager* spells = owner->GetSpellManager();
            if (CSpell* spell = spells ? spells->CreateSpellFromText(name.extra) : nullptr)
                constructor->SetSpell(spell);
        } else {
            constructor->count = ReadCount(name.extra);
        }
    }
    CItem* item = constructor->EndCreateItem();
    if (!item) {
        // The text is a view that need not end in a zero, so its length is passed along with the
        // pointer.
        WarningPrint("Can't create item \"%.*s\".\nCheck shape and material names\n",
                     static_cast<int>(text.size()), text.data());
        // A spell set for this item is not carried over to the next one.
        constructor->CancelCreateItem();
    }
    constructor->SetManager(nullptr);
    if (!item) return nullptr;

    auto* loot = dynamic_cast<CItemLoot*>(item);
    // For an instruction the second part of the name is the thing taught, not a material. It can
    // be resolved only now, since the table to search depends on the finished item's subtype. An
    // unknown name stores -1, which the loot's name methods have to cope with.
    if (loot && loot->category == CLootPrototype::kInstruction && name.parts.size() >= 2)
        loot->taughtIndex = TaughtIndex(loot->subtype, name.parts[1]);
    return item;
}

CItem* CItemManager::CreateItemByIndex(int32_t kind, uint16_t prototype, uint16_t material, int32_t key) {
    // 0xFFFF, the 16-bit form of -1, is taken as no particular prototype and falls back to the
    // first record.
    if (prototype == 0xFFFF) prototype = 0;
    const CItemDatabase& database = GetItemDatabase();
    const CItemPrototype* record = nullptr;
    switch (kind) {
    case CItem::kWeapon:
        record = database.GetWeapon(prototype);
        break;
    case CItem::kArmor:
        record = database.GetArmor(prototype);
        break;
    // Spell containers share the quick item table, matching the position SpellContainerIndex
    // returns.
    case CItem::kQuick:
    case CItem::kSpell:
        record = database.GetQuickItem(prototype);
        break;
    case CItem::kLoot:
        record = database.GetLoot(prototype);
        break;
    case CItem::kQuest:
        record = database.GetQuestItem(prototype);
        break;
    default:
        break;
    }
    // Indices come from the wire and from saves: no record gives no item.
    if (!record) return nullptr;
    CManagerOwner* owner = GetManagerOwner(this);
    CItemConstructor* constructor = owner ? owner->GetItemConstructor() : nullptr;
    if (!constructor) return nullptr;
    constructor->SetManager(this);
    constructor->BeginCreateItem(kind, key);
    constructor->SetPrototype(record);
    // For the other kinds the material argument is ignored, which is why the spell container calls
    // can pass 0.
    if (kind == CItem::kWeapon || kind == CItem::kArmor)
        constructor->SetMaterial(database.GetMaterial(material));
    CItem* item = constructor->EndCreateItem();
    constructor->SetManager(nullptr);
    return item;
}

CItem* CItemManager::CreateSpellContainer(std::string_view spellText, CSpellManager* spellManager) {
    // A missing manager and an unreadable text both become a null spell, which the other overload
    // answers with null.
    return CreateSpellContainer(spellManager ? spellManager->CreateSpellFromText(spellText) : nullptr);
}

// Takes charge of the spell in either outcome: it goes into the new item, or it is given back when
// no item could be made. The caller must not use the spell after a null result.
CItem* CItemManager::CreateSpellContainer(CSpell* spell) {
    if (!spell) return nullptr;
    const int32_t index = SpellContainerIndex();
    CItem* item = index < 0 ? nullptr : CreateItemByIndex(CItem::kSpell, static_cast<uint16_t>(index), 0, -1);
    if (item) {
        item->SetSpell(spell);
    } else {
        if (index < 0) WarningPrint("Can't find prototype for item \"spell container\".\n");
        // A spell that no item took holds no reference yet, so it is raised to one first; the
        // Release then drops the last reference and lets the spell go.
        spell->AddRef();
        spell->Release();
    }
    return item;
}

int CItemManager::GetMaterialNames(CStringArray& names) const {
    return FillNames(GetItemDatabase().Materials(), names);
}

int CItemManager::GetWeaponNames(CStringArray& names) const {
    return FillNames(GetItemDatabase().Weapons(), names);
}

int CItemManager::GetArmorNames(CStringArray& names) const {
    return FillNames(GetItemDatabase().Armor(), names);
}

int CItemManager::GetQuickItemNames(CStringArray& names) const {
    return FillNames(GetItemDatabase().QuickItems(), names);
}
