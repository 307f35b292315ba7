#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/DatabaseEntry.h"

class CChunkArchive;

// One recording a unit may answer with.
struct CAckEntry {
    int32_t chance = 0; // a candidate when chance >= the roll (0..99)
    std::string sound;
    std::string phraseText;
    std::string phraseKey; // the subtitle is the text "say " + key

    void Serialize(CChunkArchive& archive);
};

// An entry that also needs every bit of the unit's situation.
struct CMaskedAckEntry : CAckEntry {
    uint32_t situationMask = 0;

    void Serialize(CChunkArchive& archive);
};

using CAckList = std::vector<CAckEntry>;

// A unit prototype's answers by event code: 0..21, 28..36, 39, 40, the masked list
// of code 41 and the named phrases of code 42.
struct CUnitAckSet {
    static constexpr uint32_t kMaskedCode = 41;
    static constexpr uint32_t kNamedCode = 42;

    std::string name;
    std::array<CAckList, 43> lists;
    std::vector<CMaskedAckEntry> masked;

    // The list of a code, or null for a code the set does not cover (41 included).
    const CAckList* GetList(uint32_t code) const;
    void Serialize(CChunkArchive& archive);
};

// Alert answers (codes 46..50) of a prototype or of a unit model.
struct CAlertAckSet {
    std::string name;
    std::array<CAckList, 5> lists;

    const CAckList* GetList(uint32_t code) const;
    void Serialize(CChunkArchive& archive);
};

// Event answers (codes 44 and 45).
struct CEventAckSet {
    std::string name;
    std::array<CAckList, 2> lists;

    const CAckList* GetList(uint32_t code) const;
    void Serialize(CChunkArchive& archive);
};

// The acknowledgement sound tables, read from "acks.db": unit, alert and event sets,
// each found by its exact name (a later set of the same name wins).
class CAcksDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "acks.db";
    // Reads the entry from folder + "database.res"; a missing archive or entry ends the program.
    [[nodiscard]] int Load(std::string_view folder);
    // Reads the tables from an "acks.db" image; a malformed chunk reads as missing.
    [[nodiscard]] int LoadImage(std::span<const uint8_t> image);
    // The three tables as an "acks.db" image.
    std::vector<uint8_t> WriteImage();
    void Clear();

    [[nodiscard]] const CUnitAckSet* FindUnitSet(std::string_view name) const;
    [[nodiscard]] const CAlertAckSet* FindAlertSet(std::string_view name) const;
    [[nodiscard]] const CEventAckSet* FindEventSet(std::string_view name) const;
    const std::vector<CUnitAckSet>& GetUnitSets() const { return m_unitSets; }
    const std::vector<CAlertAckSet>& GetAlertSets() const { return m_alertSets; }
    const std::vector<CEventAckSet>& GetEventSets() const { return m_eventSets; }

    std::vector<CUnitAckSet> m_unitSets;
    std::vector<CAlertAckSet> m_alertSets;
    std::vector<CEventAckSet> m_eventSets;

private:
    void RebuildIndexes();

    std::unordered_map<std::string, size_t> m_unitIndex;
    std::unordered_map<std::string, size_t> m_alertIndex;
    std::unordered_map<std::string, size_t> m_eventIndex;
};
CAcksDatabase& GetAcksDatabase();

// The code a unit with a name-derived key answers with while it walks slowly (gait
// below 2): 0..5 and 7..10 become 39, 11..19 and 29 become 40.
uint32_t RemapNamedUnitAck(uint32_t code);
// A random candidate among the entries whose chance reaches the roll, or null.
const CAckEntry* PickAck(const CAckList& list, int32_t roll);
const CMaskedAckEntry* PickMaskedAck(const std::vector<CMaskedAckEntry>& list, uint32_t situationMask,
                                     int32_t roll);
// What the zone around a unit adds to its situation.
struct SZoneSituation {
    std::string ostrel;        // the zone's ostrel name
    bool night = false;        // the world's hour is a night hour
    bool cave = false;         // an underground zone
    int32_t precipitation = 0; // the weather's precipitation kind
};
// The situation masked answers are chosen by: a bit of the requested gait (0 → 8,
// 1 → 4, 2 → 2, 3 → 1); the region of the ostrels "ridov", "zozed" and "redevozov"
// (0x10, 0x20, 0x40; others none); 0x100 at night, else 0x80; 0x400 underground,
// else 0x200; 0x800, 0x1000 or 0x2000 for precipitation kind 1, 2 or any other.
uint32_t ComposeSituationMask(int32_t gait, const SZoneSituation& zone);
