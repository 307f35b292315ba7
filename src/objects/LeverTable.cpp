#include "objects/LeverTable.h"

int CLeverTable::Load(std::string_view folder) {
    return LoadEntry(folder, "database.res", kEntryName, "Can't open Levers database\n");
}

CLeverTable& GetLeverTable() {
    static CLeverTable database;
    return database;
}
