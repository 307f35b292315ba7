#include "units/UnitDatabase.h"

int CUnitDatabase::Load(std::string_view folder, std::string_view archiveName) {
    return LoadEntry(folder, archiveName, kEntryName, "Can't open units database\n");
}

CUnitDatabase& GetUnitDatabase() {
    static CUnitDatabase database;
    return database;
}

int CPerkDatabase::Load(std::string_view folder, std::string_view archiveName) {
    return LoadEntry(folder, archiveName, kEntryName, "Can't open perks database\n");
}

CPerkDatabase& GetPerkDatabase() {
    static CPerkDatabase database;
    return database;
}
