#include "game/QuestDatabase.h"

#include "core/DatabaseEntry.h"

int CQuestDatabase::Load(std::string_view folder) {
    m_image = ReadDatabaseEntry(folder, "database.res", kEntryName, "Can't open quests database\n");
    return 1;
}

CQuestDatabase& GetQuestDatabase() {
    static CQuestDatabase database;
    return database;
}
