#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/DatabaseEntry.h"

// The terrain prints database: per ground surface the print sizes and textures, read from "prints.db".
class CPrintsDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "prints.db";
    // Reads the entry from folder + "database.res".
    int Load(std::string_view folder);
};
CPrintsDatabase& GetPrintsDatabase();
