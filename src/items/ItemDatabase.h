#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/DatabaseEntry.h"

// The items database: materials and the prototypes of the item kinds, read from "items.idb".
class CItemDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "items.idb";
    // Reads the entry from folder + archive name (start-up passes "database.res").
    int Load(std::string_view folder, std::string_view archiveName);
};
CItemDatabase& GetItemDatabase();

// The spells database: prototypes, runes and recipes, read from "spells.sdb".
class CSpellDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "spells.sdb";
    // Reads the entry from folder + archive name (start-up passes "database.res").
    int Load(std::string_view folder, std::string_view archiveName);
};
CSpellDatabase& GetSpellDatabase();
