/*
 * Turns item ids, table positions and prototype records into the strings that name skins, models,
 * figure parts and texts. An id carries the prototype's table position in its high 16 bits and the
 * material number in its low 16. The free functions split it or take positions directly, find the
 * records in the item database and pass them to the small formatters in the unnamed namespace,
 * which the item classes' own name methods share. Nothing is cached, so a result follows what the
 * databases hold at the time of the call. A missing record gives an empty text or a name built on
 * -1, depending on the item kind.
 */
#include "items/ItemLooks.h"

#include "core/Fatal.h"
#include "core/Strings.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/SpellDatabase.h"

namespace {

// Indexed by weapon type; the bound 7 in GetWeaponTypeCode has to match the number of entries
// here, and the same holds for the armour codes.
constexpr const char* kWeaponCodes[] = {"sw", "ax", "dg", "sp", "hm", "bw", "cb"};
constexpr const char* kArmorCodes[] = {"hl", "pl", "lg", "sh", "pt", "bt", "gl"};
constexpr const char* kBaseWords[] = {"basesword", "baseaxe", "basedagger", "basepike", "baseclub"};
constexpr const char* kRightHandWords[] = {"rh3.sword", "rh3.axe", "rh3.dagger", "rh3.pike", "rh3.club"};
// Types below kBow index the two five-word tables above. Bow and crossbow have no entry there, so
// a type must be compared with kBow before it is used as an index.
constexpr int32_t kBow = 5, kCrossbow = 6;

// A prototype's number as the names write it: at least two digits.
std::string TwoDigits(int32_t number) {
    return FormatLimitedF("%.2d", number);
}

// With code "sw", number 3, short code "xx" and variant 1 this gives "sw_03.xx.1". The number is
// padded to two digits, the variant is not.
std::string SkinName(const char* code, const CItemPrototype& prototype, const CItemMaterial& material) {
    return FormatLimitedF("%s_%.2d.%s.%d", code, prototype.number, material.shortCode.c_str(),
                          prototype.variant);
}

// The record at a table position; negative positions are outside every table.
template <class Record> const Record* At(const CItemTable<Record>& table, int32_t index) {
    // The sign is tested before the cast, because -1 as size_t would turn into the largest
    // possible position. The upper end is left to the table's Get.
    return index < 0 ? nullptr : table.Get(static_cast<size_t>(index));
}

std::string QuickModelName(const CQuickItemPrototype* prototype, uint32_t id) {
    // The width of four counts the sign, so a missing prototype reads "qitem-001".
    if (!prototype) return FormatLimitedF("qitem%04d", -1);
    // A material class of "none", in any letter case, marks an item whose model does not vary by
    // material, so no suffix is added and the id's material is not looked up.
    if (EqualsNoCaseAZ(prototype->materialClass, "none"))
        return FormatLimitedF("qitem%04d", prototype->number);
    const CItemMaterial* material = GetItemDatabase().GetItemMaterial(id);
    // "uq" stands in for the short code when the id leads to no material record, so the name keeps
    // its two-part form.
    return FormatLimitedF("qitem%04d.%s", prototype->number, material ? material->shortCode.c_str() : "uq");
}

// Shared by weapon items and by the loot that teaches a weapon, so both lead to the same text. The
// number is not padded here: type 0 with number 3 gives "initwesw3weapon", while the skin name
// writes 03.
std::string WeaponTextKey(const CWeaponPrototype* prototype) {
    if (!prototype) return {};
    return FormatLimitedF("initwe%s%dweapon", GetWeaponTypeCode(prototype->type), prototype->number);
}

std::string ArmorTextKey(const CArmorPrototype* prototype) {
    if (!prototype) return {};
    return FormatLimitedF("initar%s%darmor", GetArmorTypeCode(prototype->type), prototype->number);
}

} // namespace

const char* GetWeaponTypeCode(int32_t type) {
    return type >= 0 && type < 7 ? kWeaponCodes[type] : "";
}

const char* GetArmorTypeCode(int32_t type) {
    return type >= 0 && type < 7 ? kArmorCodes[type] : "";
}

std::string FormatWeaponSkinName(const CWeaponPrototype* prototype, const CItemMaterial* material) {
    if (!prototype || !material) return {};
    return SkinName(GetWeaponTypeCode(prototype->type), *prototype, *material);
}

std::string GetWeaponSkinName(int32_t prototypeIndex, int32_t materialIndex) {
    const CItemDatabase& database = GetItemDatabase();
    return FormatWeaponSkinName(At(database.Weapons(), prototypeIndex),
                                At(database.Materials(), materialIndex));
}

std::string GetArmorSkinName(int32_t prototypeIndex, int32_t materialIndex) {
    const CItemDatabase& database = GetItemDatabase();
    const CArmorPrototype* prototype = At(database.Armor(), prototypeIndex);
    const CItemMaterial* material = At(database.Materials(), materialIndex);
    if (!prototype || !material) return {};
    return SkinName(GetArmorTypeCode(prototype->type), *prototype, *material);
}

// An id of 0x00030002 splits into armour position 3 and material position 2. Each half is at most
// 65535, so neither cast can turn negative.
std::string GetArmorSkinName(uint32_t id) {
    return GetArmorSkinName(static_cast<int32_t>(id >> 16), static_cast<int32_t>(id & 0xFFFF));
}

bool GetWeaponBaseModelName(int32_t prototypeIndex, std::string& name) {
    // Cleared before the lookup so that a failed call cannot leave the caller's earlier text in
    // place.
    name.clear();
    const CWeaponPrototype* prototype = At(GetItemDatabase().Weapons(), prototypeIndex);
    if (!prototype) return false;
    const int32_t type = prototype->type;
    // Only types 0 to 4 carry the prototype's number, as in "basesword03". Bow and crossbow get
    // fixed names, and a type outside 0 to 6 still succeeds with the fallback name.
    if (type >= 0 && type < kBow)
        name = kBaseWords[type] + TwoDigits(prototype->number);
    else if (type == kBow)
        name = "basearrow00";
    else if (type == kCrossbow)
        name = "basearrow01";
    else
        name = "baser_hand3";
    return true;
}

std::string GetWeaponLaunchNodeName(uint32_t id) {
    std::string name;
    // The result flag can be ignored, since a failed lookup leaves the name empty and that is what
    // the caller receives.
    GetWeaponBaseModelName(static_cast<int32_t>(id >> 16), name);
    return name;
}

void GetWeaponModelParts(int32_t prototypeIndex, CStringArray& parts) {
    parts.clear();
    // A negative position must stop here: shifted into an id it would come out as a large position
    // instead of an invalid one. The list has been emptied by then, so the caller sees no parts.
    if (prototypeIndex >= 0) GetWeaponModelPartsById(static_cast<uint32_t>(prototypeIndex) << 16, parts);
}

void GetWeaponModelPartsById(uint32_t id, CStringArray& parts) {
    const CWeaponPrototype* prototype = GetItemDatabase().GetWeapon(id >> 16);
    // The list is left as it was when there is no prototype, and likewise for a type outside 0 to
    // 6, which matches none of the branches below.
    if (!prototype) return;
    const int32_t type = prototype->type;
    const std::string nn = TwoDigits(prototype->number);
    if (type >= 0 && type < kBow) {
        parts.push_back(kRightHandWords[type] + nn);
    } else if (type == kBow) {
        // A bow adds seven parts: four carry the prototype's number, such as "lh3.bwpartb03" for
        // number 3, while quiver, arrows and the arrow in hand are the same for each bow.
        parts.insert(parts.end(), {"lh3.bwpartb" + nn, "bwparta" + nn, "bwtetivaa" + nn, "bwtetivab" + nn,
                                   "quiver", "arrows", "rh3.arrow00"});
    } else if (type == kCrossbow) {
        parts.insert(parts.end(),
                     {"rh3.crbow" + nn + "main", "crbow" + nn + "part01", "crbow" + nn + "part02",
                      "crbow" + nn + "tetiva01", "crbow" + nn + "tetiva02", "quiver", "arrows"});
    }
}

std::string CItemWeapon::GetSkinName() const {
    return FormatWeaponSkinName(GetItemDatabase().GetWeapon(GetPrototypeIndex()),
                                GetItemDatabase().GetItemMaterial(GetId()));
}

std::string CItemWeapon::GetModelName() const {
    // The prefix is added even to an empty skin name, so a weapon without a prototype or material
    // yields just the prefix, not an empty text.
    return "unhuma" + GetSkinName();
}

std::string CItemWeapon::GetTextKey() const {
    return WeaponTextKey(GetItemDatabase().GetWeapon(GetPrototypeIndex()));
}

std::string CItemArmor::GetSkinName() const {
    return GetArmorSkinName(GetId());
}

std::string CItemArmor::GetModelName() const {
    return "unhuma" + GetSkinName();
}

std::string CItemArmor::GetTextKey() const {
    return ArmorTextKey(GetItemDatabase().GetArmor(GetPrototypeIndex()));
}

std::string CItemQuick::GetModelName() const {
    return QuickModelName(GetItemDatabase().GetQuickItem(GetPrototypeIndex()), GetId());
}

std::string CItemQuick::GetTextKey() const {
    const CQuickItemPrototype* prototype = GetItemDatabase().GetQuickItem(GetPrototypeIndex());
    return FormatLimitedF("initqi%ditem", prototype ? prototype->number : -1);
}

std::string CItemSpell::GetModelName() const {
    // Both steps can fail: the item may hold no spell, and the spell may have no prototype. Either
    // way the name is empty.
    const CSpellPrototype* prototype = GetSpell() ? GetSpell()->GetPrototype() : nullptr;
    return prototype ? FormatLimitedF("spell%04d", prototype->textNumber) : std::string();
}

std::string CItemSpell::GetTextKey() const {
    return "initqi1item";
}

std::string CItemQuest::GetModelName() const {
    const CQuestItemPrototype* prototype = GetItemDatabase().GetQuestItem(GetPrototypeIndex());
    return FormatLimitedF("quitem%04d", prototype ? prototype->number : -1);
}

std::string CItemQuest::GetTextKey() const {
    const CQuestItemPrototype* prototype = GetItemDatabase().GetQuestItem(GetPrototypeIndex());
    return FormatLimitedF("initqu%ditem", prototype ? prototype->number : -1);
}

std::string CItemLoot::GetModelName() const {
    const CItemDatabase& database = GetItemDatabase();
    // For materials taughtIndex is printed directly, without a table lookup, so 12 gives
    // "material0012". This has to come before the instruction branch, where the same field is a
    // position in the table picked by subtype.
    if (category == CLootPrototype::kMaterial) return FormatLimitedF("material%04d", taughtIndex);
    if (category != CLootPrototype::kInstruction) {
        const CLootPrototype* prototype = database.GetLoot(GetPrototypeIndex());
        return FormatLimitedF("litem%04d", prototype ? prototype->number : -1);
    }
    // An instruction is named after what it teaches. The subtype numbers are the ones TaughtIndex
    // in the item manager uses to fill taughtIndex, so the switches must change together.
    switch (subtype) {
    case 0:
        // The name resembles a skin name without the material's short code, for example "sw_03.1",
        // because an instruction teaches a prototype and not a finished weapon.
        if (const CWeaponPrototype* weapon = At(database.Weapons(), taughtIndex))
            return FormatLimitedF("%s_%.2d.%d", GetWeaponTypeCode(weapon->type), weapon->number,
                                  weapon->variant);
        return {};
    case 1:
        if (const CArmorPrototype* armor = At(database.Armor(), taughtIndex))
            return FormatLimitedF("%s_%.2d.%d", GetArmorTypeCode(armor->type), armor->number, armor->variant);
        return {};
    case 2:
        if (const CQuickItemPrototype* quick = At(database.QuickItems(), taughtIndex))
            return FormatLimitedF("qitem%04d", quick->number);
        return {};
    case 3: {
        // The spell database is not read through At, so the negative test is repeated here before
        // the cast to size_t.
        const CSpellPrototype* spell =
            taughtIndex < 0 ? nullptr : GetSpellDatabase().GetPrototype(static_cast<size_t>(taughtIndex));
        return spell ? FormatLimitedF("prototype%04d", spell->textNumber) : std::string();
    }
    case 4:
        return FormatLimitedF("modifier%04d", taughtIndex);
    default:
        return {};
    }
}

std::string CItemLoot::GetTextKey() const {
    const CItemDatabase& database = GetItemDatabase();
    if (category == CLootPrototype::kMaterial) return FormatLimitedF("initlimt%ditem", taughtIndex);
    if (category != CLootPrototype::kInstruction) {
        const CLootPrototype* prototype = database.GetLoot(GetPrototypeIndex());
        return FormatLimitedF("initlitr%ditem", prototype ? prototype->number : -1);
    }
    switch (subtype) {
    case 0:
        // A position outside the table becomes a null prototype in At, which WeaponTextKey turns
        // into an empty key.
        return WeaponTextKey(At(database.Weapons(), taughtIndex));
    case 1:
        return ArmorTextKey(At(database.Armor(), taughtIndex));
    case 2: {
        const CQuickItemPrototype* quick = At(database.QuickItems(), taughtIndex);
        return quick ? FormatLimitedF("initqi%ditem", quick->number) : std::string();
    }
    // Taught spells and runes have no key of their own; they share the fixed one that CItemSpell
    // returns.
    case 3:
    case 4:
        return "initqi1item";
    default:
        return {};
    }
}
