#include "game/QuestDatabase.h"

int CQuestDatabase::Load(std::string_view folder) {
    return LoadEntry(folder, "database.res", kEntryName, "Can't open quests database\n");
}

CQuestDatabase& GetQuestDatabase() {
    static CQuestDatabase database;
    return database;
}
