/*
 * Collects the distinct appearances of units and moves them through a stream. AddUnit turns a unit
 * into a candidate record and AddLook files it twice: in m_gear by prototype, and in m_looks by
 * prototype and packed morph. Equal gear merges into one record whose owner key becomes -1. Write
 * puts out the looks and then the gear, each behind its count, and Read takes them back in the
 * same order, so the two must change together.
 */
#include "units/UnitLookRegistry.h"

#include <algorithm>
#include <cmath>

#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "net/GameMessage.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectParts.h"
#include "objects/Unit.h"

namespace {

constexpr int kArmourTypes = 7;
constexpr int kWeaponSlots = 4;
// Prototype, two list counts, slot and owner key.
constexpr size_t kMinGearBytes = 2 + 4 + 4 + 1 + 4;
// Plus the morph and the name count.
constexpr size_t kMinLookBytes = kMinGearBytes + 12 + 4;

void WriteIds(CStream& stream, const std::vector<int32_t>& ids) {
    stream.WriteInt32(static_cast<int32_t>(ids.size()));
    for (int32_t id : ids) stream.WriteInt32(id);
}

// The field order is shared with ReadGear. With both lists empty this is 15 bytes, which is
// kMinGearBytes; a human's 7 armour and 4 weapon ids add 44 and make it 59.
void WriteGear(CStream& stream, const CUnitGearRecord& record) {
    stream.WriteUInt16(record.prototype);
    WriteIds(stream, record.armourIds);
    WriteIds(stream, record.weaponIds);
    stream.WriteUInt8(record.weaponSlot);
    stream.WriteInt32(record.ownerKey);
}

bool ReadIds(CStream& stream, std::vector<int32_t>& ids) {
    size_t count = 0;
    // The count is checked against the bytes left at 4 per id before the resize, so a damaged
    // count cannot ask for a huge list.
    if (!stream.ReadCount(4, count)) return false;
    ids.resize(count);
    for (int32_t& id : ids) id = stream.ReadInt32();
    return stream.IsOk();
}

bool ReadGear(CStream& stream, CUnitGearRecord& record) {
    record.prototype = stream.ReadUInt16();
    if (!ReadIds(stream, record.armourIds) || !ReadIds(stream, record.weaponIds)) return false;
    record.weaponSlot = stream.ReadUInt8();
    record.ownerKey = stream.ReadInt32();
    return stream.IsOk();
}

} // namespace

uint32_t CUnitLookRegistry::PackMorph(const float morph[3]) {
    uint32_t packed = 0;
    for (int i = 0; i < 3; ++i) {
        // Values no 32-bit integer holds (and NaN) from a damaged message pack as 0.
        const float scaled = morph[i] * 127.0f;
        // The comparison is false for NaN as well, so the cast to int32_t, undefined for values
        // out of range, is not reached.
        const bool held = std::fabs(scaled) < 2147483520.0f;
        // Negative values keep their low ten bits: 1.0 gives 127 and -1.0 gives -127 & 1023 = 897.
        // The morph {1, 0, -1} thus packs to (127 << 20) | 897 = 133170049.
        const auto part = held ? static_cast<uint32_t>(static_cast<int32_t>(scaled)) & 1023u : 0u;
        packed |= part << (10 * (2 - i));
    }
    return packed;
}

int32_t CUnitLookRegistry::ItemIdOf(const CBaseObject* object, bool armour) {
    const auto* item = dynamic_cast<const CItem*>(object);
    if (!item) return -1;
    const CItemDatabase& items = GetItemDatabase();
    const size_t prototypes = armour ? items.Armor().Size() : items.Weapons().Size();
    if (item->GetPrototypeIndex() >= prototypes || item->GetMaterialNumber() >= items.Materials().Size())
        return -1;
    return static_cast<int32_t>(item->GetId());
}

void CUnitLookRegistry::AddUnit(const CBaseObject& object) {
    const auto* unit = AsUnit(&object);
    if (!unit || unit->GetClassId() != CUnit::kClassId) return;
    CUnitLookRecord candidate;
    candidate.prototype = static_cast<uint16_t>(unit->GetPrototypeIndex());
    std::copy(std::begin(unit->m_morph), std::end(unit->m_morph), candidate.morph);
    // Humans get an entry for each slot, -1 included, so a position in the list names its slot and
    // SameGear compares slot by slot.
    if (unit->GetCreationKey() == CMapObjectManager::kHuman) {
        for (int type = 0; type < kArmourTypes; ++type)
            candidate.armourIds.push_back(ItemIdOf(unit->GetEquippedItem(type), true));
        for (int slot = 0; slot < kWeaponSlots; ++slot)
            candidate.weaponIds.push_back(ItemIdOf(unit->GetWeapon(slot), false));
        // A current slot of -1 becomes 255, the record's default.
        candidate.weaponSlot = static_cast<uint8_t>(unit->GetCurrentWeaponSlot());
    } else if (const CMapObjectServer* part = unit->GetMapObjectPart()) {
        candidate.names = part->textList;
    }
    AddLook(std::move(candidate), unit->GetKey());
}

// SameGear looks at the id lists only, so weapon slot, names and exact morph stay those of the
// first record entered. Records with empty lists, as AddUnit builds for non-humans, merge whenever
// their map keys agree.
void CUnitLookRegistry::AddLook(CUnitLookRecord candidate, int32_t key) {
    candidate.ownerKey = key;
    const auto sameGear = [&](const CUnitGearRecord& record) { return record.SameGear(candidate); };

    std::vector<CUnitGearRecord>& gear = m_gear[candidate.prototype];
    // Units 5 and 9 with equal gear but different packed morphs share one gear record with owner
    // -1, yet keep two looks owned by 5 and 9.
    if (auto found = std::ranges::find_if(gear, sameGear); found != gear.end())
        found->ownerKey = -1;
    else
        gear.push_back(static_cast<const CUnitGearRecord&>(candidate));

    // This step comes second because it moves the candidate away, which the gear step still has to
    // read.
    std::vector<CUnitLookRecord>& looks = m_looks[candidate.prototype][PackMorph(candidate.morph)];
    if (auto found = std::ranges::find_if(looks, sameGear); found != looks.end())
        found->ownerKey = -1;
    else
        looks.push_back(std::move(candidate));
}

size_t CUnitLookRegistry::GetLookCount() const {
    size_t count = 0;
    for (const auto& [prototype, byMorph] : m_looks)
        for (const auto& [morph, records] : byMorph) count += records.size();
    return count;
}

size_t CUnitLookRegistry::GetGearCount() const {
    size_t count = 0;
    for (const auto& [prototype, records] : m_gear) count += records.size();
    return count;
}

void CUnitLookRegistry::Write(CStream& stream) const {
    // The count is the sum over the nested maps, since the reader sees one flat list and needs the
    // total first.
    stream.WriteInt32(static_cast<int32_t>(GetLookCount()));
    for (const auto& [prototype, byMorph] : m_looks)
        for (const auto& [morph, records] : byMorph)
            for (const CUnitLookRecord& record : records) {
                WriteGear(stream, record);
                for (float value : record.morph) stream.WriteFloat(value);
                stream.WriteInt32(static_cast<int32_t>(record.names.size()));
                for (const std::string& name : record.names) stream.WriteCString(name);
            }
    stream.WriteInt32(static_cast<int32_t>(GetGearCount()));
    for (const auto& [prototype, records] : m_gear)
        for (const CUnitGearRecord& record : records) WriteGear(stream, record);
}

bool CUnitLookRegistry::Read(CStream& stream, std::vector<CUnitLookRecord>& looks,
                             std::vector<CUnitGearRecord>& gear) {
    looks.clear();
    gear.clear();
    size_t count = 0;
    if (!stream.ReadCount(kMinLookBytes, count)) return false;
    looks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        CUnitLookRecord record;
        if (!ReadGear(stream, record)) return false;
        for (float& value : record.morph) value = stream.ReadFloat();
        size_t names = 0;
        // Each name is at least its terminating zero.
        if (!stream.ReadCount(1, names)) return false;
        record.names.resize(names);
        for (std::string& name : record.names) name = stream.ReadCString();
        if (!stream.IsOk()) return false;
        // A look is added only once it is complete, so a failure leaves just whole records in the
        // list.
        looks.push_back(std::move(record));
    }
    if (!stream.ReadCount(kMinGearBytes, count)) return false;
    // Unlike the looks, the gear list gets its full size at once: after a failure the records not
    // reached are still there with their default values.
    gear.resize(count);
    for (CUnitGearRecord& record : gear)
        if (!ReadGear(stream, record)) return false;
    return true;
}
