#include "audio/AcksDatabase.h"

#include "core/DatabaseEntry.h"

int CAcksDatabase::Load(std::string_view folder) {
    m_image = ReadDatabaseEntry(folder, "database.res", kEntryName, "Can't open acks database\n");
    return 1;
}

CAcksDatabase& GetAcksDatabase() {
    static CAcksDatabase database;
    return database;
}
