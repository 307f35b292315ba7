#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/DatabaseEntry.h"

// What a completed quest or briefing gives and takes.
struct CQuestRecord {
    std::string name;
    float experience = 0;
    float money = 0;
    std::vector<std::string> givenItems;
    std::vector<std::string> takenItems;
    std::vector<std::string> givenQuests;
    // Variables raised to 1 (lists 0 and 2) and set to 2 (lists 1 and 3).
    std::array<std::vector<std::string>, 4> variables;
};

// The quests database, read from "quests.qdb".
class CQuestDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "quests.qdb";
    // Reads the entry from folder + "database.res".
    int Load(std::string_view folder);

    // The look-up by quest or briefing name; null when none. The records are at
    // their least until the quests are read from the entry: only added ones exist.
    const CQuestRecord* FindQuest(std::string_view name) const;
    void AddQuest(CQuestRecord record);
    void ClearQuests() { m_quests.clear(); }

private:
    std::map<std::string, CQuestRecord, std::less<>> m_quests;
};
CQuestDatabase& GetQuestDatabase();
