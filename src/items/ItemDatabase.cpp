/*
 * Moves the item tables between memory and their chunked binary image. Each record's Serialize
 * lists its fields by tag, and the same list serves LoadImage and WriteImage, so a tag or type
 * changed there changes both directions. Derived records run the shared part first, with tags 0 to
 * 15, and number their own fields from 21. Loading clears the tables, reads sections 1 to 6 and
 * then rebuilds the name maps.
 */
#include "items/ItemDatabase.h"

#include <bit>

#include "core/ChunkArchive.h"
#include "core/ChunkFields.h"
#include "core/DatabaseEntry.h"
#include "core/RefCounting.h"
#include "core/Stream.h"

namespace cf = chunk_fields;

namespace {

// 36 bytes: multiplier, seven values, flags word.
void Protection(CChunkArchive& archive, uint8_t tag, CProtectionBlock& block) {
    // The block is packed before the call for writing and unpacked after it for reading. The flags
    // travel as raw bits: flags 1 is stored as 0x00000001, not as 1.0f, so a numeric conversion
    // here would change the format.
    std::array<float, 9> words{};
    words[0] = block.multiplier;
    for (size_t i = 0; i < 7; ++i) words[1 + i] = block.values[i];
    words[8] = std::bit_cast<float>(block.flags);
    cf::Floats(archive, tag, words);
    block.multiplier = words[0];
    for (size_t i = 0; i < 7; ++i) block.values[i] = words[1 + i];
    block.flags = std::bit_cast<uint32_t>(words[8]);
}

} // namespace

void CItemMaterial::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 0, name);
    cf::Text(archive, 1, materialClass);
    cf::Text(archive, 2, shortCode);
    // Must equal the record's table position: CItemConstructor puts this number into an item id,
    // while GetItemMaterial uses those bits as an index.
    cf::I32(archive, 3, number);
    cf::F32(archive, 4, unitPrice);
    cf::F32(archive, 5, weightFactor);
    cf::F32(archive, 6, magicEnergyBonus);
    cf::I32(archive, 7, spellCapacityBonus);
    cf::F32(archive, 8, durabilityFactor);
    cf::Bytes(archive, 9, value9);
    cf::F32(archive, 10, damageFactor);
    cf::Floats(archive, 11, protectionFactors);
    cf::U32(archive, 12, flagsMask);
    cf::U32(archive, 13, availability);
}

void CItemPrototype::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 0, name);
    cf::Text(archive, 1, typeName);
    cf::I32(archive, 2, type);
    cf::Text(archive, 3, materialClass);
    cf::I32(archive, 4, value4);
    cf::I32(archive, 5, number);
    cf::I32(archive, 6, variant);
    cf::F32(archive, 7, price);
    cf::F32(archive, 8, weight);
    cf::F32(archive, 9, value9);
    cf::F32(archive, 10, magicEnergy);
    cf::I32(archive, 11, spellCapacity);
    cf::F32(archive, 12, durability);
    cf::BoundedU32(archive, 13, materialAmount, kMaxMaterialAmount);
    cf::U32(archive, 14, availability);
    cf::U8(archive, 15, buildable);
}

// The tags set the layout, not the order of the members in the struct, so members may be moved but
// tags may not.
void CWeaponPrototype::Serialize(CChunkArchive& archive) {
    CItemPrototype::Serialize(archive);
    cf::I32(archive, 21, attackTime);
    cf::Bytes(archive, 22, value22);
    cf::F32(archive, 23, range);
    cf::F32(archive, 24, damageMin);
    cf::F32(archive, 25, damageSpread);
    cf::Floats(archive, 26, damage);
    cf::Bytes(archive, 27, value27);
    cf::Bytes(archive, 28, skillBonuses);
    cf::F32(archive, 29, attackBonus);
    cf::F32(archive, 30, defenseBonus);
}

int32_t CArmorPrototype::GetOwnType() const {
    // Tag 21 of armour begins with a float, so the result is its bit pattern and not a rounded
    // number: a multiplier of 1.0 gives 1065353216 (0x3F800000).
    return std::bit_cast<int32_t>(primary.multiplier);
}

void CArmorPrototype::Serialize(CChunkArchive& archive) {
    CItemPrototype::Serialize(archive);
    Protection(archive, 21, primary);
    Protection(archive, 22, secondary);
    cf::U8(archive, 23, woundsVisible);
    cf::I32(archive, 24, layerOrder);
    cf::Bytes(archive, 25, value25);
    cf::Bytes(archive, 26, skillBonuses);
}

void CQuickItemPrototype::Serialize(CChunkArchive& archive) {
    CItemPrototype::Serialize(archive);
    cf::I32(archive, 21, quickType);
    cf::I32(archive, 22, quickValue);
    cf::I32(archive, 23, value23);
    cf::I32(archive, 24, value24);
    // For wands CItemConstructor creates the item's spell from this text.
    cf::Text(archive, 25, spellText);
    cf::Bytes(archive, 26, value26);
    cf::Bytes(archive, 27, skillBonuses);
}

void CQuestItemPrototype::Serialize(CChunkArchive& archive) {
    CItemPrototype::Serialize(archive);
    cf::I32(archive, 21, questNumber);
    cf::TextList(archive, 22, zones);
}

void CLootPrototype::Serialize(CChunkArchive& archive) {
    CItemPrototype::Serialize(archive);
    cf::I32(archive, 21, category);
    cf::I32(archive, 22, subtype);
    // For loot of the material category CItemConstructor replaces this value with the material's
    // number when a material is set.
    cf::I32(archive, 23, taughtIndex);
}

int CItemDatabase::Load(std::string_view folder, std::string_view archiveName) {
    return LoadDatabaseEntry(*this, folder, archiveName, "Can't open items database\n");
}

// Edit hands out the bare vectors, so the name maps are not kept up to date while a section is
// read.
void CItemDatabase::Serialize(CChunkArchive& archive, int section) {
    cf::TableOfSection(archive, section, m_materials.Edit(), m_weapons.Edit(), m_armor.Edit(),
                       m_quickItems.Edit(), m_questItems.Edit(), m_loot.Edit());
}

int CItemDatabase::LoadImage(std::span<const uint8_t> image) {
    // Ends the life of the old records; prototype and material pointers taken before a load must
    // not be used after it.
    Clear();
    const bool clean = cf::ReadSections(image, *this, &CItemDatabase::Serialize, 1, 6, "Items database");
    // Runs even after damaged input, so the records that were kept can be found by name. It has to
    // wait for the last section because the maps point into the vectors, and growth can move their
    // elements.
    RebuildMaps();
    return clean ? 1 : 0;
}

std::vector<uint8_t> CItemDatabase::WriteImage() {
    return cf::WriteSections(*this, &CItemDatabase::Serialize, 1, 6);
}

void CItemDatabase::Clear() {
    m_materials.Clear();
    m_weapons.Clear();
    m_armor.Clear();
    m_quickItems.Clear();
    m_questItems.Clear();
    m_loot.Clear();
}

// Needed after records are added, removed or renamed through Edit, since the maps hold both the
// old names and the old addresses.
void CItemDatabase::RebuildMaps() {
    m_materials.RebuildMap();
    m_weapons.RebuildMap();
    m_armor.RebuildMap();
    m_quickItems.RebuildMap();
    m_questItems.RebuildMap();
    m_loot.RebuildMap();
}

CItemDatabase& GetItemDatabase() {
    // Constructed at the first call and shared by all callers; CItemConstructor finds prototypes
    // by their address in these tables, so they must come from this instance.
    static CItemDatabase database;
    return database;
}
