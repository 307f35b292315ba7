#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/DatabaseEntry.h"

// The levers table: per lever model its timing, sound and use points, read from "Levers.ldb".
class CLeverTable : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "Levers.ldb";
    // Reads the entry from folder + "database.res".
    int Load(std::string_view folder);
};
CLeverTable& GetLeverTable();
