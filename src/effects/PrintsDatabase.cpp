#include "effects/PrintsDatabase.h"

#include "core/DatabaseEntry.h"

int CPrintsDatabase::Load(std::string_view folder) {
    m_image = ReadDatabaseEntry(folder, "database.res", kEntryName, "Can't open terrain prints database\n");
    return 1;
}

CPrintsDatabase& GetPrintsDatabase() {
    static CPrintsDatabase database;
    return database;
}
