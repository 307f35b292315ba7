#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/DatabaseEntry.h"

// One print kind on one ground surface: its size, lifetime and texture counts.
struct CPrintRecord {
    float size = 0;
    int32_t lifetime = 0; // client ticks
    int32_t textureCount = 0;
    int32_t secondTextureCount = 0;

    bool IsUsable() const { return size > 0 && textureCount > 0 && secondTextureCount > 0; }
};

// The terrain prints database: per ground surface the print sizes and textures, read from "prints.db".
class CPrintsDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "prints.db";
    enum ETable : int32_t { kBloodprints = 0, kFootprints = 1, kBloodyFootprints = 2, kFireprints = 3 };

    // Reads the entry from folder + "database.res".
    int Load(std::string_view folder);
    // The record of a table for a ground surface; the second variant is used while
    // it rains or snows. Until the database's records are read, every surface has
    // the same usable record per table.
    CPrintRecord GetRecord(ETable table, int32_t surface, bool wet) const;
};
CPrintsDatabase& GetPrintsDatabase();
