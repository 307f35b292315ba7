#include "game/QuestDatabase.h"

#include <utility>

int CQuestDatabase::Load(std::string_view folder) {
    return LoadEntry(folder, "database.res", kEntryName, "Can't open quests database\n");
}

CQuestDatabase& GetQuestDatabase() {
    static CQuestDatabase database;
    return database;
}

const CQuestRecord* CQuestDatabase::FindQuest(std::string_view name) const {
    auto found = m_quests.find(name);
    return found == m_quests.end() ? nullptr : &found->second;
}

void CQuestDatabase::AddQuest(CQuestRecord record) {
    std::string name = record.name;
    m_quests.insert_or_assign(std::move(name), std::move(record));
}
