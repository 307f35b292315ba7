/*
 * Keeps the state of single items and answers questions about them from the item, spell and
 * material databases. An item takes its starting values from a prototype record and then carries
 * its own copies, while look-ups such as skill bonuses go back to the record through the item's
 * kind and index. The weapon, armor, quick, quest and loot classes extend the base operations by
 * calling the base version first and then handling their own fields. A field added to one of them
 * therefore has to be considered in saving, loading, initialising, comparing and copying, with the
 * same order in Save and Load. The functions at the end work from a bare id, without an item.
 */
#include "items/Item.h"

#include <bit>
#include <typeinfo>

#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"

namespace {

// The upper half of an id is the index into the weapon table: 0x00050003 looks up weapon 5.
// Callers must handle a null result.
const CWeaponPrototype* WeaponOf(uint32_t id) {
    return GetItemDatabase().GetWeapon(id >> 16);
}

// Two missing spells are equal, one missing spell is not. Price and key do not count, so a clone
// can match its original.
bool SameSpell(const CSpell* a, const CSpell* b) {
    if (!a || !b) return a == b;
    return a->GetId() == b->GetId() && a->runes == b->runes;
}

void SaveFloats(CStream& stream, std::span<const float> values) {
    for (float value : values) stream.WriteFloat(value);
}

void LoadFloats(CStream& stream, std::span<float> values) {
    for (float& value : values) value = stream.ReadFloat();
}

// Expects b to be at least as long as a. Unlike ==, it treats a NaN as equal to another of the
// same bits.
bool SameBits(std::span<const float> a, std::span<const float> b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
    return true;
}

} // namespace

CItem::~CItem() {
    // The attachment is a raw counted pointer, so its reference has to be given back by hand.
    AssignRef(nullptr);
}

// Resets only the count and the spell; the other fields wait for InitFromPrototype, Load or
// CopyTo.
int CItem::Create() {
    count = 1;
    m_spell.Release();
    return 1;
}

// Drops what the item refers to but leaves its numbers alone. CopyTo uses it to empty a target
// first.
void CItem::Destroy() {
    m_spell.Release();
    AssignRef(nullptr);
}

void CItem::AssignRef(CRefObject* attachment) {
    if (attachment == m_attachment) return;
    // The new reference is taken before the old one is dropped, since that release may destroy an
    // object which was keeping the new one alive.
    if (attachment) attachment->AddRef();
    if (m_attachment) m_attachment->Release();
    m_attachment = attachment;
}

// One regeneration step; returns 0 when the energy was already full, otherwise 1.
int CItem::Segment() {
    if (magicEnergy == maxMagicEnergy) return 0;
    // Without a positive rate the energy is refilled in a single step.
    if (regenerationRate <= 0) {
        magicEnergy = maxMagicEnergy;
        return 1;
    }
    // The rate is a fraction of the maximum: with a maximum of 40 and a rate of 0.25 a step adds
    // 10, so 35 becomes 45 and is cut to 40.
    magicEnergy += maxMagicEnergy * regenerationRate;
    if (magicEnergy >= maxMagicEnergy) magicEnergy = maxMagicEnergy;
    return 1;
}

void CItem::Save(CStream& stream) {
    stream.WriteUInt32(GetId());
    SaveFloats(stream, std::array{durability, maxDurability, magicEnergy, maxMagicEnergy, regenerationRate,
                                  weight, price, value9});
    // Only the key is stored, with -1 for no spell; the spell itself has to be saved with its
    // manager.
    stream.WriteInt32(GetSpell() ? GetSpell()->GetKey() : -1);
    stream.WriteInt32(count);
    stream.WriteInt32(spellCapacity);
}

void CItem::Load(CStream& stream) {
    SetId(stream.ReadUInt32());
    std::array<float, 8> values{};
    LoadFloats(stream, values);
    durability = values[0];
    maxDurability = values[1];
    magicEnergy = values[2];
    maxMagicEnergy = values[3];
    regenerationRate = values[4];
    weight = values[5];
    price = values[6];
    value9 = values[7];
    // The spell is one of the owner's spell manager, loaded before the items.
    const int32_t key = stream.ReadInt32();
    CSpell* spell = nullptr;
    if (key != -1) {
        // If the owner, its spell manager or the spell is not found, the item loads without a
        // spell and no error is raised. The key has been read by then, so the stream stays
        // aligned.
        CManagerOwner* owner = GetManagerOwner(GetManager());
        CSpellManager* spells = owner ? owner->GetSpellManager() : nullptr;
        if (spells) spell = dynamic_cast<CSpell*>(spells->FindInstant(key));
    }
    // Assigned directly and not through SetSpell, which would add the spell's price to a saved
    // price that already contains it.
    m_spell.Assign(spell);
    count = stream.ReadInt32();
    spellCapacity = stream.ReadInt32();
}

void CItem::InitFromPrototype(const CItemPrototype& record) {
    // Current and maximum values both start at the record's figure, so a new item is undamaged and
    // fully charged.
    durability = maxDurability = record.durability;
    magicEnergy = maxMagicEnergy = record.magicEnergy;
    regenerationRate = kRegenerationRate;
    weight = record.weight;
    price = record.price;
    value9 = record.value9;
    spellCapacity = record.spellCapacity;
}

// Compares the kind value and the actual class. The derived IsEqual and CopyTo rely on this test,
// made in the base version, for their static casts.
bool CItem::SameKind(const CItem& other) const {
    return GetKind() == other.GetKind() && typeid(*this) == typeid(other);
}

bool CItem::IsEqual(const CItem& other) const {
    if (&other == this) return true;
    // Count, regeneration rate and attachment are not compared.
    return SameKind(other) && GetId() == other.GetId() && durability == other.durability &&
           maxDurability == other.maxDurability && magicEnergy == other.magicEnergy &&
           maxMagicEnergy == other.maxMagicEnergy && weight == other.weight && price == other.price &&
           value9 == other.value9 && spellCapacity == other.spellCapacity &&
           SameSpell(GetSpell(), other.GetSpell());
}

int CItem::CopyTo(CItem& target, CSpellManager* spellManager) const {
    // A target of another kind is refused before anything in it changes.
    if (!SameKind(target)) return 0;
    // Must come before Destroy, which would throw away the item's own spell.
    if (&target == this) return 1;
    target.Destroy();
    target.SetId(GetId());
    target.durability = durability;
    target.maxDurability = maxDurability;
    target.magicEnergy = magicEnergy;
    target.maxMagicEnergy = maxMagicEnergy;
    target.regenerationRate = regenerationRate;
    target.weight = weight;
    target.price = price;
    target.value9 = value9;
    target.spellCapacity = spellCapacity;
    // The copy gets its own clone of the spell, made with the given manager, so the two items do
    // not share one. The price copied above already includes it.
    target.m_spell.Assign(GetSpell() ? GetSpell()->Clone(spellManager) : nullptr);
    // A copy is a single item, whatever the size of the stack it came from. The attachment is not
    // carried over.
    target.count = 1;
    return 1;
}

void CItem::SetSpell(CSpell* spell) {
    double total = price;
    // The old spell's price is read before Assign, which may free that spell. A price of 100 with
    // a spell of 30 replaced by one of 50 becomes 120; removing the spell gives 70.
    if (GetSpell()) total -= GetSpell()->price;
    m_spell.Assign(spell);
    if (spell) total += spell->price;
    price = static_cast<float>(total);
}

// Returns null without a manager, or when the manager yields no item of this kind. The copy comes
// from this item's manager, its spell from the one passed in.
CItem* CItem::Clone(CSpellManager* spellManager) const {
    CBaseManager* manager = GetManager();
    CItem* copy = manager ? dynamic_cast<CItem*>(manager->NewInstant(GetKind())) : nullptr;
    if (!copy) return nullptr;
    if (!CopyTo(*copy, spellManager)) {
        // Handed back to the manager's pool.
        copy->AddRef();
        copy->Release();
        return nullptr;
    }
    return copy;
}

const CItemPrototype* CItem::GetPrototypeRecord() const {
    const CItemDatabase& database = GetItemDatabase();
    const size_t index = GetPrototypeIndex();
    // Each kind has its own table, so the same index means different records. An unknown kind
    // gives null, which callers must expect.
    switch (GetKind()) {
    case kWeapon:
        return database.GetWeapon(index);
    case kArmor:
        return database.GetArmor(index);
    case kQuick:
        return database.GetQuickItem(index);
    case kLoot:
        return database.GetLoot(index);
    case kQuest:
        return database.GetQuestItem(index);
    default:
        return nullptr;
    }
}

int32_t CItem::GetPrototypeType() const {
    const CItemPrototype* record = GetPrototypeRecord();
    return record ? record->GetOwnType() : kNoPrototypeType;
}

uint8_t CItem::GetSkillBonus(size_t skill) const {
    const CItemPrototype* record = GetPrototypeRecord();
    // A dynamic_cast of null gives null, so a missing record falls through to 0, as loot and quest
    // items do.
    if (const auto* weapon = dynamic_cast<const CWeaponPrototype*>(record))
        return weapon->GetSkillBonus(skill);
    if (const auto* armor = dynamic_cast<const CArmorPrototype*>(record)) return armor->GetSkillBonus(skill);
    if (const auto* quick = dynamic_cast<const CQuickItemPrototype*>(record))
        return quick->GetSkillBonus(skill);
    return 0;
}

uint8_t CItem::GetUtilityBonus(size_t skill) const {
    const auto* quick = dynamic_cast<const CQuickItemPrototype*>(GetPrototypeRecord());
    return quick ? quick->GetUtilityBonus(skill) : 0;
}

void CItemWeapon::Save(CStream& stream) {
    CItem::Save(stream);
    stream.WriteInt32(hitValue);
    SaveFloats(stream, std::array{damageMin, damageSpread, range});
}

void CItemWeapon::Load(CStream& stream) {
    CItem::Load(stream);
    hitValue = stream.ReadInt32();
    damageMin = stream.ReadFloat();
    damageSpread = stream.ReadFloat();
    range = stream.ReadFloat();
}

void CItemWeapon::InitFromPrototype(const CItemPrototype& record) {
    CItem::InitFromPrototype(record);
    // With a record of another type the base values are still taken, while the weapon's own fields
    // stay as they were. hitValue does not come from the record.
    if (const auto* weapon = dynamic_cast<const CWeaponPrototype*>(&record)) {
        damageMin = weapon->damageMin;
        damageSpread = weapon->damageSpread;
        range = weapon->range;
    }
}

bool CItemWeapon::IsEqual(const CItem& other) const {
    if (!CItem::IsEqual(other)) return false;
    const auto& weapon = static_cast<const CItemWeapon&>(other);
    return hitValue == weapon.hitValue && damageMin == weapon.damageMin &&
           damageSpread == weapon.damageSpread && range == weapon.range;
}

int CItemWeapon::CopyTo(CItem& target, CSpellManager* spellManager) const {
    // The base copy has to succeed first; it proves the target's class and clears it.
    if (!CItem::CopyTo(target, spellManager)) return 0;
    auto& weapon = static_cast<CItemWeapon&>(target);
    weapon.hitValue = hitValue;
    weapon.damageMin = damageMin;
    weapon.damageSpread = damageSpread;
    weapon.range = range;
    return 1;
}

// Reads the prototype's figures, not this item's. The whole array is overwritten, with zeros when
// there is no weapon record.
void CItemWeapon::GetDamage(std::array<float, 7>& damage) const {
    const auto* record = dynamic_cast<const CWeaponPrototype*>(GetPrototypeRecord());
    if (record)
        damage = record->damage;
    else
        damage.fill(0);
}

int32_t CItemWeapon::GetWeaponType() const {
    return GetWeaponTypeById(GetId());
}

float CItemWeapon::RollDamage() const {
    return RollDamage(CIsaacRandom::Global());
}

float CItemWeapon::RollDamage(CIsaacRandom& pool) const {
    // Returns without drawing a number, so a fixed-damage weapon does not advance the random
    // sequence.
    if (damageSpread == 0) return damageMin;
    const double v = pool.Next();
    const float top = damageMin + damageSpread;
    // Scales the draw over the range with both ends included: for a minimum of 10 and a spread of
    // 4, a draw of 0 gives 10 and 4294967295 gives 14. Doubles are used because a float cannot
    // hold every 32-bit draw exactly.
    return static_cast<float>(damageMin + v / 4294967295.0 * (static_cast<double>(top) - damageMin));
}

void CItemArmor::Save(CStream& stream) {
    CItem::Save(stream);
    SaveFloats(stream, primary);
    SaveFloats(stream, secondary);
}

void CItemArmor::Load(CStream& stream) {
    CItem::Load(stream);
    LoadFloats(stream, primary);
    LoadFloats(stream, secondary);
}

void CItemArmor::InitFromPrototype(const CItemPrototype& record) {
    CItem::InitFromPrototype(record);
    // As with weapons, a record that is not armor leaves both value arrays unchanged.
    if (const auto* armor = dynamic_cast<const CArmorPrototype*>(&record)) {
        primary = armor->primary.values;
        secondary = armor->secondary.values;
    }
}

bool CItemArmor::IsEqual(const CItem& other) const {
    if (!CItem::IsEqual(other)) return false;
    const auto& armor = static_cast<const CItemArmor&>(other);
    // Bit patterns: -0.0 and 0.0 differ.
    return SameBits(primary, armor.primary) && SameBits(secondary, armor.secondary) &&
           primaryFlags == armor.primaryFlags && secondaryFlags == armor.secondaryFlags;
}

int CItemArmor::CopyTo(CItem& target, CSpellManager* spellManager) const {
    if (!CItem::CopyTo(target, spellManager)) return 0;
    auto& armor = static_cast<CItemArmor&>(target);
    armor.primary = primary;
    armor.secondary = secondary;
    armor.primaryFlags = primaryFlags;
    armor.secondaryFlags = secondaryFlags;
    return 1;
}

// Works from an id alone, with the index in its upper half; -1 means no such armor.
int32_t CItemArmor::GetArmorType(uint32_t id) {
    const CArmorPrototype* record = GetItemDatabase().GetArmor(id >> 16);
    return record ? record->type : -1;
}

int32_t CItemArmor::GetArmorLayer() const {
    const int32_t type = GetArmorType();
    if (type < 0) return 0;
    // Types 0 to 2 go on layer 2 and higher types on layer 1; layer 0 is left for unknown armor.
    return type <= 2 ? 2 : 1;
}

void CItemQuick::Save(CStream& stream) {
    CItem::Save(stream);
    stream.WriteInt32(kindValue);
}

void CItemQuick::Load(CStream& stream) {
    CItem::Load(stream);
    kindValue = stream.ReadInt32();
}

void CItemQuick::InitFromPrototype(const CItemPrototype& record) {
    CItem::InitFromPrototype(record);
    if (const auto* quick = dynamic_cast<const CQuickItemPrototype*>(&record)) kindValue = quick->quickValue;
}

bool CItemQuick::IsEqual(const CItem& other) const {
    // The base comparison runs first and short-circuits, so the cast is reached only for an item
    // of the same class.
    return CItem::IsEqual(other) && kindValue == static_cast<const CItemQuick&>(other).kindValue;
}

int CItemQuick::CopyTo(CItem& target, CSpellManager* spellManager) const {
    if (!CItem::CopyTo(target, spellManager)) return 0;
    static_cast<CItemQuick&>(target).kindValue = kindValue;
    return 1;
}

void CItemQuest::Save(CStream& stream) {
    CItem::Save(stream);
    stream.WriteInt32(kindValue);
}

void CItemQuest::Load(CStream& stream) {
    CItem::Load(stream);
    kindValue = stream.ReadInt32();
}

void CItemQuest::InitFromPrototype(const CItemPrototype& record) {
    CItem::InitFromPrototype(record);
    // The quest number is copied into the item, so later comparisons and saves do not need the
    // record.
    if (const auto* quest = dynamic_cast<const CQuestItemPrototype*>(&record)) kindValue = quest->questNumber;
}

bool CItemQuest::IsEqual(const CItem& other) const {
    return CItem::IsEqual(other) && kindValue == static_cast<const CItemQuest&>(other).kindValue;
}

int CItemQuest::CopyTo(CItem& target, CSpellManager* spellManager) const {
    if (!CItem::CopyTo(target, spellManager)) return 0;
    static_cast<CItemQuest&>(target).kindValue = kindValue;
    return 1;
}

void CItemLoot::Save(CStream& stream) {
    CItem::Save(stream);
    stream.WriteInt32(category);
    stream.WriteInt32(subtype);
    stream.WriteInt32(taughtIndex);
}

void CItemLoot::Load(CStream& stream) {
    CItem::Load(stream);
    category = stream.ReadInt32();
    subtype = stream.ReadInt32();
    taughtIndex = stream.ReadInt32();
}

void CItemLoot::InitFromPrototype(const CItemPrototype& record) {
    CItem::InitFromPrototype(record);
    // What taughtIndex refers to depends on category and subtype, so the three have to be set
    // together; GetPrice shows how they are read.
    if (const auto* loot = dynamic_cast<const CLootPrototype*>(&record)) {
        category = loot->category;
        subtype = loot->subtype;
        taughtIndex = loot->taughtIndex;
    }
}

bool CItemLoot::IsEqual(const CItem& other) const {
    if (!CItem::IsEqual(other)) return false;
    const auto& loot = static_cast<const CItemLoot&>(other);
    return category == loot.category && subtype == loot.subtype && taughtIndex == loot.taughtIndex;
}

int CItemLoot::CopyTo(CItem& target, CSpellManager* spellManager) const {
    if (!CItem::CopyTo(target, spellManager)) return 0;
    auto& loot = static_cast<CItemLoot&>(target);
    loot.category = category;
    loot.subtype = subtype;
    loot.taughtIndex = taughtIndex;
    return 1;
}

// Goods use the item's own price, while materials and instructions are priced by the record they
// point to. The result is -1 when nothing matches, which keeps an unknown price apart from a price
// of 0.
float CItemLoot::GetPrice() const {
    const CItemDatabase& items = GetItemDatabase();
    const CSpellDatabase& spells = GetSpellDatabase();
    // A negative index becomes a huge one and finds nothing.
    const auto index = static_cast<size_t>(static_cast<uint32_t>(taughtIndex));
    // Generic because the tables return different record types; materials are handled apart since
    // their field is unitPrice.
    const auto priceOf = [](const auto* record) { return record ? record->price : -1.0f; };
    if (category == CLootPrototype::kGoods) return price;
    if (category == CLootPrototype::kMaterial) {
        const CItemMaterial* material = items.GetMaterial(index);
        return material ? material->unitPrice : -1.0f;
    }
    if (category != CLootPrototype::kInstruction) return -1.0f;
    switch (subtype) {
    case 0:
        return priceOf(items.GetWeapon(index));
    case 1:
        return priceOf(items.GetArmor(index));
    case 2:
        return priceOf(items.GetQuickItem(index));
    case 3:
        return priceOf(spells.GetPrototype(index));
    case 4:
        // The rune look-up is given one more than the stored index, so a taughtIndex of 0 asks for
        // rune 1.
        return priceOf(spells.GetRune(index + 1));
    default:
        return -1.0f;
    }
}

// Appends to both lists without clearing them and takes no references. Items without a spell add
// nothing to the second list, so positions in the two do not correspond.
void CollectItemWithSpell(std::vector<CItem*>& items, std::vector<CSpell*>& spells, CItem* item) {
    if (!item) return;
    items.push_back(item);
    if (CSpell* spell = item->GetSpell()) spells.push_back(spell);
}

int32_t GetWeaponTypeById(uint32_t id) {
    const CWeaponPrototype* weapon = WeaponOf(id);
    return weapon ? weapon->type : -1;
}

int32_t GetWeaponDamageKindById(uint32_t id) {
    const CWeaponPrototype* weapon = WeaponOf(id);
    if (!weapon) return 6;
    // The first non-zero entry decides: damages of 0, 0, 5, 0, 3 give kind 2. The fallback 6 is
    // also the last index, so 6 does not prove that a weapon was found.
    for (size_t kind = 0; kind < weapon->damage.size(); ++kind)
        if (weapon->damage[kind] != 0) return static_cast<int32_t>(kind);
    return 6;
}

float GetWeaponAttackById(uint32_t id) {
    const CWeaponPrototype* weapon = WeaponOf(id);
    return weapon ? weapon->attackBonus : 0.0f;
}

float GetWeaponDefenseById(uint32_t id) {
    const CWeaponPrototype* weapon = WeaponOf(id);
    return weapon ? weapon->defenseBonus : 0.0f;
}

float GetWeaponDamageMinById(uint32_t id) {
    const CWeaponPrototype* weapon = WeaponOf(id);
    const CItemMaterial* material = GetItemDatabase().GetItemMaterial(id);
    // Needs both the weapon and the material of the id, else the result is 0. A minimum of 10 with
    // a factor of 1.5 gives 15.
    return weapon && material ? weapon->damageMin * material->damageFactor : 0.0f;
}

float GetWeaponDamageMaxById(uint32_t id) {
    const CWeaponPrototype* weapon = WeaponOf(id);
    const CItemMaterial* material = GetItemDatabase().GetItemMaterial(id);
    // The factor applies to the sum, so the spread grows with the material too: (10 + 4) * 1.5 =
    // 21.
    return weapon && material ? (weapon->damageMin + weapon->damageSpread) * material->damageFactor : 0.0f;
}

float GetWeaponWeightById(uint32_t id) {
    const CWeaponPrototype* weapon = WeaponOf(id);
    const CItemMaterial* material = GetItemDatabase().GetItemMaterial(id);
    return weapon && material ? weapon->weight * material->weightFactor : 0.0f;
}

int32_t GetArmorLayerOrder(int32_t prototypeIndex) {
    // Takes a table index and not an item id, hence no shift. A negative index turns into a very
    // large one.
    const CArmorPrototype* armor = GetItemDatabase().GetArmor(static_cast<uint32_t>(prototypeIndex));
    return armor ? armor->layerOrder : 0;
}
