#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/DatabaseEntry.h"

// The acknowledgement sound tables, read from "acks.db".
class CAcksDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "acks.db";
    // Reads the entry from folder + "database.res".
    int Load(std::string_view folder);
};
CAcksDatabase& GetAcksDatabase();
