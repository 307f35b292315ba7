#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/DatabaseEntry.h"

// The units database: unit models, prototypes and hero templates, read from "units.udb".
class CUnitDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "units.udb";
    // Reads the entry from folder + archive name (start-up passes "database.res").
    int Load(std::string_view folder, std::string_view archiveName);
};
CUnitDatabase& GetUnitDatabase();

// The skills and perks database, read from "perks.pdb".
class CPerkDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "perks.pdb";
    // Reads the entry from folder + archive name (start-up passes "database.res").
    int Load(std::string_view folder, std::string_view archiveName);
};
CPerkDatabase& GetPerkDatabase();
