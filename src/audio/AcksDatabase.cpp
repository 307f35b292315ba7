/*
 * Keeps tables of acknowledgement sounds and picks one at random for a unit's event. An image is
 * read in three passes into the unit, alert and event vectors, then name indexes are built over
 * them, so lookups by name depend on that last step. From a found set, GetList turns an event code
 * into a list, and the pick functions filter that list by roll and, for masked entries, by a mask
 * such as ComposeSituationMask builds. Reading and writing share the same Serialize methods, so
 * one set of chunk tags defines both directions.
 */
#include "audio/AcksDatabase.h"

#include <algorithm>
#include <cctype>

#include "core/ChunkFields.h"
#include "core/CrtRandom.h"
#include "core/Strings.h"
#include "core/VariableTable.h"

namespace cf = chunk_fields;

namespace {

// List chunk tags of a unit set by event code; 0 for codes without a list.
constexpr std::array<uint8_t, 43> kUnitListTags = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 36, 20, 33, 21, 22,
                                                   23, 24, 25, 26, 27, 34, 35, 0,  0,  0,  0,  0,  0,  28, 29,
                                                   30, 31, 39, 40, 42, 37, 38, 0,  0,  43, 44, 0,  41};
// Code 41 has tag 0 in the table above because its entries carry a mask and are stored under this
// tag instead.
constexpr uint8_t kMaskedListTag = 32;
constexpr uint32_t kFirstAlertCode = 46;
constexpr uint32_t kFirstEventCode = 44;
constexpr uint8_t kFirstSetListTag = 10;

// The lambda calls Serialize on the static Entry type, so masked entries get their own version
// although the method is not virtual. LeaveChunk must run only after a successful EnterChunk.
template <class Entry> void EntryList(CChunkArchive& archive, uint8_t tag, std::vector<Entry>& list) {
    cf::List(archive, tag, list, [](CChunkArchive& a, uint8_t entryTag, Entry& entry) {
        if (!a.EnterChunk(entryTag)) return;
        entry.Serialize(a);
        a.LeaveChunk();
    });
}

// The tag follows from the position: five alert lists take tags 10 to 14, two event lists 10 and
// 11. Reordering the lists would change the stored format.
template <size_t N> void SetLists(CChunkArchive& archive, std::array<CAckList, N>& lists) {
    for (size_t i = 0; i < N; ++i) EntryList(archive, static_cast<uint8_t>(kFirstSetListTag + i), lists[i]);
}

template <class Set>
const Set* FindIn(const std::unordered_map<std::string, size_t>& index, const std::vector<Set>& sets,
                  std::string_view name) {
    // The index holds positions, not pointers, so it must be rebuilt whenever the vector's order
    // or size changes. The returned pointer lasts only until the vector is modified.
    auto found = index.find(std::string(name));
    return found == index.end() ? nullptr : &sets[found->second];
}

template <class Set>
void IndexSets(std::unordered_map<std::string, size_t>& index, const std::vector<Set>& sets) {
    index.clear();
    index.reserve(100);
    for (size_t i = 0; i < sets.size(); ++i) index[sets[i].name] = i;
}

// Chance is a threshold, not a weight: with a roll of 40, entries of chance 40 and 75 both qualify
// and are drawn alike, while one of 30 is dropped. With no candidates the function returns before
// drawing a random number.
template <class Entry, class Accept>
const Entry* Pick(const std::vector<Entry>& list, int32_t roll, Accept accept) {
    std::vector<const Entry*> candidates;
    for (const Entry& entry : list)
        if (entry.chance >= roll && accept(entry)) candidates.push_back(&entry);
    if (candidates.empty()) return nullptr;
    const int n = static_cast<int>(candidates.size());
    // The final % n matters when CrtRand returns kRandMax: the quotient is then n, one past the
    // end, and wraps to the first candidate.
    return candidates[static_cast<size_t>(CrtRand() * n / CCrtRandom::kRandMax % n)];
}

} // namespace

void CAckEntry::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 1, sound);
    cf::I32(archive, 2, chance);
    cf::Text(archive, 3, phraseText);
    cf::Text(archive, 4, phraseKey);
}

void CMaskedAckEntry::Serialize(CChunkArchive& archive) {
    CAckEntry::Serialize(archive);
    cf::U32(archive, 10, situationMask);
}

const CAckList* CUnitAckSet::GetList(uint32_t code) const {
    // The size test must come first, as it guards the table access.
    return code < kUnitListTags.size() && kUnitListTags[code] != 0 ? &lists[code] : nullptr;
}

void CUnitAckSet::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 1, name);
    for (size_t code = 0; code < kUnitListTags.size(); ++code)
        if (kUnitListTags[code] != 0) EntryList(archive, kUnitListTags[code], lists[code]);
    EntryList(archive, kMaskedListTag, masked);
}

const CAckList* CAlertAckSet::GetList(uint32_t code) const {
    // Codes are shifted to start at zero, so 48 gives lists[2]; 51 is past the end and gives null.
    return code >= kFirstAlertCode && code - kFirstAlertCode < lists.size() ? &lists[code - kFirstAlertCode]
                                                                            : nullptr;
}

void CAlertAckSet::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 1, name);
    SetLists(archive, lists);
}

const CAckList* CEventAckSet::GetList(uint32_t code) const {
    return code >= kFirstEventCode && code - kFirstEventCode < lists.size() ? &lists[code - kFirstEventCode]
                                                                            : nullptr;
}

void CEventAckSet::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 1, name);
    SetLists(archive, lists);
}

int CAcksDatabase::Load(std::string_view folder) {
    LoadEntry(folder, "database.res", kEntryName, "Can't open acks database\n");
    return LoadImage(GetImage());
}

int CAcksDatabase::LoadImage(std::span<const uint8_t> image) {
    m_unitSets.clear();
    m_alertSets.clear();
    m_eventSets.clear();
    // A damaged image is told by ReadPasses; what could be read is kept, and the load answers 1.
    (void)cf::ReadPasses(image, 1, 3, "Acks database", kEntryName, [this](CChunkArchive& archive, int pass) {
        if (pass == 1) cf::Table(archive, 1, m_unitSets);
        if (pass == 2) cf::Table(archive, 2, m_alertSets);
        if (pass == 3) cf::Table(archive, 3, m_eventSets);
    });
    // Positions left from the previous image could point past the end of the new vectors, so this
    // must follow the passes.
    RebuildIndexes();
    return 1;
}

std::vector<uint8_t> CAcksDatabase::WriteImage() {
    return cf::WritePasses(1, 3, [this](CChunkArchive& archive, int pass) {
        if (pass == 1) cf::Table(archive, 1, m_unitSets);
        if (pass == 2) cf::Table(archive, 2, m_alertSets);
        if (pass == 3) cf::Table(archive, 3, m_eventSets);
    });
}

void CAcksDatabase::RebuildIndexes() {
    IndexSets(m_unitIndex, m_unitSets);
    IndexSets(m_alertIndex, m_alertSets);
    IndexSets(m_eventIndex, m_eventSets);
}

void CAcksDatabase::Clear() {
    m_unitSets.clear();
    m_alertSets.clear();
    m_eventSets.clear();
    // Rebuilding over the empty vectors empties the indexes too, so later lookups return null.
    RebuildIndexes();
    CDatabaseImage::Clear();
}

const CUnitAckSet* CAcksDatabase::FindUnitSet(std::string_view name) const {
    return FindIn(m_unitIndex, m_unitSets, name);
}

const CAlertAckSet* CAcksDatabase::FindAlertSet(std::string_view name) const {
    return FindIn(m_alertIndex, m_alertSets, name);
}

const CEventAckSet* CAcksDatabase::FindEventSet(std::string_view name) const {
    return FindIn(m_eventIndex, m_eventSets, name);
}

CAcksDatabase& GetAcksDatabase() {
    static CAcksDatabase database;
    return database;
}

uint32_t RemapNamedUnitAck(uint32_t code) {
    // Code 6 is left out of the range and comes back unchanged.
    if (code <= 5 || (code >= 7 && code <= 10)) return 39;
    if ((code >= 11 && code <= 19) || code == 29) return 40;
    return code;
}

const CAckEntry* PickAck(const CAckList& list, int32_t roll) {
    return Pick(list, roll, [](const CAckEntry&) { return true; });
}

const CMaskedAckEntry* PickMaskedAck(const std::vector<CMaskedAckEntry>& list, uint32_t situationMask,
                                     int32_t roll) {
    return Pick(list, roll, [situationMask](const CMaskedAckEntry& entry) {
        // The entry may have extra bits but must cover every requested one: for 0x2288, an entry
        // of 0x3288 passes and one of 0x2280 fails. A requested mask of 0 accepts every entry.
        return (entry.situationMask & situationMask) == situationMask;
    });
}

// Gait 1 in "zozed" at night, above ground, with precipitation 1 gives 4 + 0x20 + 0x100 + 0x200 +
// 0x800 = 0xB24. An out-of-range gait or another region adds no bit, which leaves that aspect
// unrestricted when entries are matched.
uint32_t ComposeSituationMask(int32_t gait, const SZoneSituation& zone) {
    constexpr std::array<uint32_t, 4> kGaitBits = {8, 4, 2, 1};
    constexpr std::array<std::string_view, 3> kRegions = {"ridov", "zozed", "redevozov"};
    uint32_t mask = gait >= 0 && gait < 4 ? kGaitBits[static_cast<size_t>(gait)] : 0;
    for (size_t i = 0; i < kRegions.size(); ++i)
        if (StringEqualsIgnoreCase(zone.ostrel, kRegions[i])) mask |= 0x10u << i;
    mask |= zone.night ? 0x100 : 0x80;
    mask |= zone.cave ? 0x400 : 0x200;
    mask |= zone.precipitation == 1 ? 0x800 : zone.precipitation == 2 ? 0x1000 : 0x2000;
    return mask;
}
