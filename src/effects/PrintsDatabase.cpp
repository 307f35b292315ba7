#include "effects/PrintsDatabase.h"

int CPrintsDatabase::Load(std::string_view folder) {
    return LoadEntry(folder, "database.res", kEntryName, "Can't open terrain prints database\n");
}

CPrintsDatabase& GetPrintsDatabase() {
    static CPrintsDatabase database;
    return database;
}
