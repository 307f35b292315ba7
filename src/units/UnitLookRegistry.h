#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/BaseObject.h"
#include "core/Stream.h"

// An appearance without its morph: what decides a unit's figures and skins.
struct CUnitGearRecord {
    uint16_t prototype = 0;
    // Item ids (prototype x 65536 + material), -1 for an empty or unknown slot.
    std::vector<int32_t> armourIds;
    std::vector<int32_t> weaponIds;
    uint8_t weaponSlot = 255;
    // The only unit of this appearance, -1 when several share it.
    int32_t ownerKey = -1;

    bool SameGear(const CUnitGearRecord& other) const {
        return armourIds == other.armourIds && weaponIds == other.weaponIds;
    }
    bool operator==(const CUnitGearRecord&) const = default;
};

// An appearance with the unit's morph and, for non-humans, its part names.
struct CUnitLookRecord : CUnitGearRecord {
    float morph[3] = {0, 0, 0};
    std::vector<std::string> names;

    bool operator==(const CUnitLookRecord&) const = default;
};

// The distinct appearances of a zone's units, which the server sends with the zone
// description so the client can prepare figures and skins before the units arrive.
// Built afresh for each message. Records are written by prototype, then packed
// morph, then in the order they were entered, so equal zones give equal bytes.
class CUnitLookRegistry {
public:
    // trunc(m x 127) & 1023 for each value, in bits 20..29, 10..19 and 0..9.
    static uint32_t PackMorph(const float morph[3]);
    // The item id a slot shows: -1 unless the prototype lies inside its table
    // (armour or weapons) and the material inside the materials table.
    static int32_t ItemIdOf(const CBaseObject* item, bool armour);

    // Enters one unit (class id 80); other objects are ignored.
    void AddUnit(const CBaseObject& unit);
    // Enters a built appearance for the unit of that key.
    void AddLook(CUnitLookRecord candidate, int32_t key);

    void Write(CStream& stream) const;
    // Reads what Write wrote. Counts are bounded by the bytes left; false (and the
    // stream's ok flag cleared) for malformed bytes, with what was read so far kept.
    [[nodiscard]] static bool Read(CStream& stream, std::vector<CUnitLookRecord>& looks,
                                   std::vector<CUnitGearRecord>& gear);

    size_t GetLookCount() const;
    size_t GetGearCount() const;

private:
    std::map<uint16_t, std::map<uint32_t, std::vector<CUnitLookRecord>>> m_looks;
    std::map<uint16_t, std::vector<CUnitGearRecord>> m_gear;
};
