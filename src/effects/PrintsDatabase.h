#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/DatabaseEntry.h"

class CChunkArchive;

// How a print of one kind looks on one surface: its opacity, life and fade in ticks
// (the alpha falls to 0 over the last `fade` ticks of the life).
struct PrintTiming {
    float alpha = 0;
    int32_t life = 0;
    int32_t fade = 0;

    void Serialize(CChunkArchive& archive, uint8_t tag);
};

// One surface's record of the blood and fire tables.
struct PrintRecord {
    std::string name;
    PrintTiming timing;
    PrintTiming altTiming;

    void Serialize(CChunkArchive& archive);
};

// One surface's record of the foot table.
struct FootPrintRecord {
    std::string name;
    PrintTiming timing;
    PrintTiming altTiming;
    PrintTiming thirdTiming;

    void Serialize(CChunkArchive& archive);
};

// The terrain prints database "prints.db": per terrain surface (a record's index is
// the surface index) how blood, foot and fire prints look there.
class CPrintsDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "prints.db";

    // Reads the entry from folder + "database.res"; a missing archive or entry ends the program.
    [[nodiscard]] int Load(std::string_view folder);
    // Reads the three tables from a "prints.db" image; a damaged chunk reads as
    // missing and is told on standard error. Answers whether it read cleanly.
    [[nodiscard]] bool LoadImage(std::span<const uint8_t> image);
    std::vector<uint8_t> WriteImage();
    void Clear();

    // The record of a surface, or null beyond the table.
    const PrintRecord* GetBloodRecord(int32_t surface) const;
    const FootPrintRecord* GetFootRecord(int32_t surface) const;
    const PrintRecord* GetFireRecord(int32_t surface) const;

    std::vector<PrintRecord> bloodRecords;
    std::vector<FootPrintRecord> footRecords;
    std::vector<PrintRecord> fireRecords;
};
CPrintsDatabase& GetPrintsDatabase();
