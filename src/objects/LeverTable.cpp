#include "objects/LeverTable.h"

#include "core/DatabaseEntry.h"

int CLeverTable::Load(std::string_view folder) {
    m_image = ReadDatabaseEntry(folder, "database.res", kEntryName, "Can't open Levers database\n");
    return 1;
}

CLeverTable& GetLeverTable() {
    static CLeverTable database;
    return database;
}
