/*
 * Holds the quest and briefing tables, each a vector with a name index beside it. Records arrive
 * either from a binary image, read in two passes with one table each, or from a quest file's
 * registry, and WriteImage stores the tables again through the same serializing functions. The
 * index maps names to positions in the vector, so it must follow each change of a table. Of two
 * records with one name, the later is found after loading an image, whereas adding refuses a name
 * already present.
 */
#include "game/QuestDatabase.h"

#include <cstdlib>

#include "core/ChunkArchive.h"
#include "core/ChunkFields.h"
#include "core/FileRegistry.h"

namespace cf = chunk_fields;

namespace {

constexpr std::string_view kQuestSection = "quest";
constexpr std::string_view kOutcomeSections[] = {"briefing receive", "briefing reject", "briefing complete"};

template <class Record>
void RebuildIndex(std::unordered_map<std::string, size_t>& index, const std::vector<Record>& table) {
    // With the names a, b, a the index gives a the position 2 and b the position 1; the first a
    // stays in the table but is no longer found.
    index.clear();
    index.reserve(100);
    // In table order, so that a later record of one name replaces the earlier one.
    for (size_t i = 0; i < table.size(); ++i) index[table[i].name] = i;
}

template <class Record>
const Record* FindIn(const std::unordered_map<std::string, size_t>& index, const std::vector<Record>& table,
                     std::string_view name) {
    // The map is keyed by std::string, hence the copy for the lookup.
    auto found = index.find(std::string(name));
    // The range check keeps a position left from a longer table from reaching past the end. The
    // pointer given back goes into the vector, so adding or loading records can make it invalid.
    return found == index.end() || found->second >= table.size() ? nullptr : &table[found->second];
}

template <class Record>
bool AddRecord(std::unordered_map<std::string, size_t>& index, std::vector<Record>& table,
               const Record& record) {
    if (FindIn(index, table, record.name)) return false;
    table.push_back(record);
    RebuildIndex(index, table);
    return true;
}

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    // " 12 " has its first and last kept characters at 1 and 2, and 2 - 1 + 1 takes both. The view
    // still points into the caller's text.
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The C library's conversion of the text's leading decimal prefix; 0 without one.
float LeadingNumber(std::string_view text) {
    // strtod needs a terminated text, which a view into a longer one does not have.
    const std::string copy(text);
    return static_cast<float>(std::strtod(copy.c_str(), nullptr));
}

// One "{x;y}" text: exactly two parts give a point, anything else is skipped.
void AddPlace(std::string_view text, std::vector<float>& places) {
    while (!text.empty() && text.front() == '{') text.remove_prefix(1);
    while (!text.empty() && text.back() == '}') text.remove_suffix(1);
    std::vector<std::string_view> parts;
    // Ends only after the part behind the last separator: "{10; 20}" gives 10 and 20, whereas
    // "1;2;" gives three parts, the last one empty.
    for (size_t start = 0;;) {
        const size_t end = text.find(';', start);
        parts.push_back(
            Trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Checked before anything is stored, so places stays a flat run of x, y pairs.
    if (parts.size() != 2) return;
    places.push_back(LeadingNumber(parts[0]));
    places.push_back(LeadingNumber(parts[1]));
}

CBriefingRecord ReadOutcome(const CFileRegistry& registry, std::string_view section) {
    CBriefingRecord outcome;
    outcome.name = registry.GetString(section, "name", "");
    outcome.exp = registry.GetFloat(section, "exp", 0.0f);
    outcome.money = registry.GetFloat(section, "money", 0.0f);
    ReadRegistryStringList(registry, section, "give items", outcome.giveItems);
    ReadRegistryStringList(registry, section, "remove items", outcome.removeItems);
    ReadRegistryStringList(registry, section, "give quests", outcome.giveQuests);
    ReadRegistryStringList(registry, section, "complete quests", outcome.completeQuests);
    ReadRegistryStringList(registry, section, "available zones", outcome.availableZones);
    ReadRegistryStringList(registry, section, "complete zones", outcome.completeZones);
    return outcome;
}

} // namespace

// One function serves both directions. The numbers tag the fields in the stored image, so
// renumbering breaks existing ones. extraWord and extraText are not filled from quest files and
// pass only through the image.
void CQuestRecord::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 0, name);
    cf::F32(archive, 1, exp);
    cf::U32(archive, 2, extraWord);
    cf::I32(archive, 3, zoneIndex);
    cf::Text(archive, 4, extraText);
    cf::F32(archive, 5, money);
    cf::I32(archive, 6, order);
    cf::List(archive, 7, places, cf::F32);
}

// Numbered separately from a quest record: money is field 2 here and 5 there.
void CBriefingRecord::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 0, name);
    cf::F32(archive, 1, exp);
    cf::F32(archive, 2, money);
    cf::TextList(archive, 3, giveItems);
    cf::Text(archive, 4, extraText);
    cf::TextList(archive, 5, removeItems);
    cf::TextList(archive, 6, giveQuests);
    cf::TextList(archive, 7, completeQuests);
    cf::TextList(archive, 8, availableZones);
    cf::TextList(archive, 9, completeZones);
    cf::U32(archive, 10, extraWord);
}

void SerializeQuestTable(CChunkArchive& archive, std::vector<CQuestRecord>& table) {
    cf::Table(archive, 1, table);
}

void SerializeBriefingTable(CChunkArchive& archive, std::vector<CBriefingRecord>& table) {
    cf::Table(archive, 2, table);
}

void ReadRegistryStringList(const CFileRegistry& registry, std::string_view section, std::string_view key,
                            std::vector<std::string>& list) {
    std::vector<std::string> texts;
    registry.GetStringArray(section, key, texts);
    // Old contents are replaced, and empty texts dropped: a, empty, b becomes a, b.
    list.clear();
    for (std::string& text : texts)
        if (!text.empty()) list.push_back(std::move(text));
}

int CQuestDatabase::Load(std::string_view folder) {
    LoadEntry(folder, "database.res", kEntryName, "Can't open quests database\n");
    return LoadImage(GetImage());
}

int CQuestDatabase::LoadImage(std::span<const uint8_t> image) {
    m_quests.clear();
    m_briefings.clear();
    // A damaged image is told by ReadPasses; what could be read is kept.
    const bool clean =
        cf::ReadPasses(image, 1, 2, "Quests database", kEntryName, [this](CChunkArchive& archive, int pass) {
            if (pass == 1) SerializeQuestTable(archive, m_quests);
            if (pass == 2) SerializeBriefingTable(archive, m_briefings);
        });
    // Done for a damaged image too, so that the records kept from it can be found.
    RebuildIndex(m_questIndex, m_quests);
    RebuildIndex(m_briefingIndex, m_briefings);
    return clean ? 1 : 0;
}

std::vector<uint8_t> CQuestDatabase::WriteImage() {
    // The pass numbers must match those in LoadImage, as each one stands for a table.
    return cf::WritePasses(1, 2, [this](CChunkArchive& archive, int pass) {
        if (pass == 1) SerializeQuestTable(archive, m_quests);
        if (pass == 2) SerializeBriefingTable(archive, m_briefings);
    });
}

void CQuestDatabase::Clear() {
    m_quests.clear();
    m_briefings.clear();
    m_questIndex.clear();
    m_briefingIndex.clear();
    CDatabaseImage::Clear();
}

bool CQuestDatabase::ReadQuestFile(std::span<const uint8_t> image, std::string_view name) {
    CFileRegistry registry;
    if (registry.Attach(image, name) != 1) return false;

    CQuestRecord quest;
    quest.name = registry.GetString(kQuestSection, "name", "");
    quest.exp = registry.GetFloat(kQuestSection, "exp", 0.0f);
    quest.money = registry.GetFloat(kQuestSection, "money", 0.0f);
    quest.zoneIndex = registry.GetInt<int32_t>(kQuestSection, "zone index", 0);
    quest.order = registry.GetInt<int32_t>(kQuestSection, "order", 0);
    std::vector<std::string> places;
    registry.GetStringArray(kQuestSection, "questplaces", places);
    for (const std::string& place : places) AddPlace(place, quest.places);
    // A name already in the table keeps its stored quest; the function still returns true.
    AddQuest(quest);

    for (std::string_view section : kOutcomeSections) AddBriefing(ReadOutcome(registry, section));
    return true;
}

bool CQuestDatabase::AddQuest(const CQuestRecord& record) {
    return AddRecord(m_questIndex, m_quests, record);
}

bool CQuestDatabase::AddBriefing(const CBriefingRecord* record) {
    return record && AddRecord(m_briefingIndex, m_briefings, *record);
}

const CQuestRecord* CQuestDatabase::FindQuest(std::string_view name) const {
    return FindIn(m_questIndex, m_quests, name);
}

const CBriefingRecord* CQuestDatabase::FindBriefing(std::string_view name) const {
    return FindIn(m_briefingIndex, m_briefings, name);
}

CQuestDatabase& GetQuestDatabase() {
    // Built on the first call; the language makes that step thread-safe, but not later changes to
    // the tables.
    static CQuestDatabase database;
    return database;
}
