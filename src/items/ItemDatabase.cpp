#include "items/ItemDatabase.h"

#include "core/DatabaseEntry.h"

int CItemDatabase::Load(std::string_view folder, std::string_view archiveName) {
    m_image = ReadDatabaseEntry(folder, archiveName, kEntryName, "Can't open items database\n");
    return 1;
}

CItemDatabase& GetItemDatabase() {
    static CItemDatabase database;
    return database;
}

int CSpellDatabase::Load(std::string_view folder, std::string_view archiveName) {
    m_image = ReadDatabaseEntry(folder, archiveName, kEntryName, "Can't open spells database\n");
    return 1;
}

CSpellDatabase& GetSpellDatabase() {
    static CSpellDatabase database;
    return database;
}
