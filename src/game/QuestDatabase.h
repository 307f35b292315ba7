#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/DatabaseEntry.h"

class CChunkArchive;
class CFileRegistry;

// One quest: its rewards, its place in the objectives list and its map points.
struct CQuestRecord {
    std::string name;
    float exp = 0;
    uint32_t extraWord = 0; // carried from the file, read by nothing
    float money = 0;
    int32_t zoneIndex = 0;
    int32_t order = 0;
    std::vector<float> places; // x, y pairs on the objectives map
    std::string extraText;     // carried from the file, read by nothing

    void Serialize(CChunkArchive& archive);
};

// What the player gains or loses when a briefing ends one way.
struct CBriefingRecord {
    std::string name;
    float exp = 0;
    float money = 0;
    std::vector<std::string> giveItems;
    std::vector<std::string> removeItems;
    std::vector<std::string> giveQuests;     // variables raised to 1
    std::vector<std::string> completeQuests; // variables set to 2
    std::vector<std::string> availableZones; // variables raised to 1
    std::vector<std::string> completeZones;  // variables set to 2
    std::string extraText;
    uint32_t extraWord = 0;

    void Serialize(CChunkArchive& archive);
};

// Table routines of "quests.qdb": main-tree chunk 1 (quests) and 2 (briefing outcomes).
void SerializeQuestTable(CChunkArchive& archive, std::vector<CQuestRecord>& table);
void SerializeBriefingTable(CChunkArchive& archive, std::vector<CBriefingRecord>& table);

// Replaces the list with the non-empty texts of the key's string list (a single
// string counts as a list of one).
void ReadRegistryStringList(const CFileRegistry& registry, std::string_view section, std::string_view key,
                            std::vector<std::string>& list);

// The quests and briefing outcomes, read from "quests.qdb" at start-up and grown by
// the quest files of quest sets. Names are exact. Loading lets the later of two
// records of one name win the look-up; adding keeps the first definition.
class CQuestDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "quests.qdb";
    // Reads the entry from folder + "database.res"; a missing archive or entry ends the program.
    [[nodiscard]] int Load(std::string_view folder);
    // Fills both tables from a "quests.qdb" image; a damaged image is told once and
    // reads as far as it is whole.
    [[nodiscard]] int LoadImage(std::span<const uint8_t> image);
    // Both tables as a "quests.qdb" image.
    std::vector<uint8_t> WriteImage();
    void Clear();

    // Adds the quest and the three outcomes of a "quest.reg" image; false (and no
    // change) when the bytes are not a whole registry image, which is told on standard
    // error under the given name.
    [[nodiscard]] bool ReadQuestFile(std::span<const uint8_t> image, std::string_view name = "quest.reg");
    // Appends a copy unless the name is indexed already; true when appended.
    bool AddQuest(const CQuestRecord& record);
    bool AddBriefing(const CBriefingRecord* record);
    bool AddBriefing(const CBriefingRecord& record) { return AddBriefing(&record); }

    // The indexed record of that name, or null. Valid until the next record is
    // appended to the same table.
    [[nodiscard]] const CQuestRecord* FindQuest(std::string_view name) const;
    [[nodiscard]] const CBriefingRecord* FindBriefing(std::string_view name) const;
    const std::vector<CQuestRecord>& GetQuests() const { return m_quests; }
    const std::vector<CBriefingRecord>& GetBriefings() const { return m_briefings; }

private:
    using Index = std::unordered_map<std::string, size_t>;

    std::vector<CQuestRecord> m_quests;
    Index m_questIndex;
    std::vector<CBriefingRecord> m_briefings;
    Index m_briefingIndex;
};
CQuestDatabase& GetQuestDatabase();
