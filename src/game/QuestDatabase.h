#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/DatabaseEntry.h"

// The quests database, read from "quests.qdb".
class CQuestDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "quests.qdb";
    // Reads the entry from folder + "database.res".
    int Load(std::string_view folder);
};
CQuestDatabase& GetQuestDatabase();
