#include "units/UnitDatabase.h"

#include "core/DatabaseEntry.h"

int CUnitDatabase::Load(std::string_view folder, std::string_view archiveName) {
    m_image = ReadDatabaseEntry(folder, archiveName, kEntryName, "Can't open units database\n");
    return 1;
}

CUnitDatabase& GetUnitDatabase() {
    static CUnitDatabase database;
    return database;
}

int CPerkDatabase::Load(std::string_view folder, std::string_view archiveName) {
    m_image = ReadDatabaseEntry(folder, archiveName, kEntryName, "Can't open perks database\n");
    return 1;
}

CPerkDatabase& GetPerkDatabase() {
    static CPerkDatabase database;
    return database;
}
