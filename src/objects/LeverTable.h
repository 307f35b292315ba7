#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/DatabaseEntry.h"

class CChunkArchive;

// One lever model's data: its use points, how long a state change takes and the
// sound a client plays when the lever moves.
struct CLeverRecord {
    static constexpr int32_t kPairs = 2;

    // Chunks 0 to 7 in field order; the same routine reads and writes.
    void Serialize(CChunkArchive& archive);
    // The pairs that count: the stored count kept within 0..2, so no lever reads
    // past the two pairs.
    int32_t GetUsePointCount() const { return count < 0 ? 0 : count > kPairs ? kPairs : count; }

    std::string name;
    // dx0, dy0, dx1, dy1.
    std::array<float, 4> offsets{};
    int32_t count = 0;
    float scale = 0;
    // World ticks.
    uint32_t duration = 0;
    std::string firstText;
    std::string sound;
    std::string secondText;
};

// The levers table, read from "Levers.ldb": the records in file order and an index
// by exact name in which a later record of the same name wins.
class CLeverTable : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "Levers.ldb";
    // Reads the entry from folder + "database.res" (a missing one ends the program)
    // and parses it.
    [[nodiscard]] int Load(std::string_view folder);
    // Parses an entry image; a damaged one is told and keeps what was read.
    [[nodiscard]] int LoadImage(std::span<const uint8_t> image);
    std::vector<uint8_t> WriteImage();

    // Exact, case-sensitive name; null when there is none.
    [[nodiscard]] const CLeverRecord* Find(std::string_view name) const;
    std::vector<CLeverRecord>& GetRecords() { return m_records; }
    void Clear();

private:
    void ReadRecords(CChunkArchive& archive);
    void RebuildIndex();

    std::vector<CLeverRecord> m_records;
    std::unordered_map<std::string, size_t> m_index;
};
CLeverTable& GetLeverTable();
