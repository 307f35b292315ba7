#include "items/ItemDatabase.h"

int CItemDatabase::Load(std::string_view folder, std::string_view archiveName) {
    return LoadEntry(folder, archiveName, kEntryName, "Can't open items database\n");
}

CItemDatabase& GetItemDatabase() {
    static CItemDatabase database;
    return database;
}

int CSpellDatabase::Load(std::string_view folder, std::string_view archiveName) {
    return LoadEntry(folder, archiveName, kEntryName, "Can't open spells database\n");
}

CSpellDatabase& GetSpellDatabase() {
    static CSpellDatabase database;
    return database;
}
