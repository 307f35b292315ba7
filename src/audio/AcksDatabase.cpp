#include "audio/AcksDatabase.h"

int CAcksDatabase::Load(std::string_view folder) {
    return LoadEntry(folder, "database.res", kEntryName, "Can't open acks database\n");
}

CAcksDatabase& GetAcksDatabase() {
    static CAcksDatabase database;
    return database;
}
