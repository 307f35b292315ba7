#pragma once

#include <cstdint>
#include <vector>

class CAIMap;
class CByteStream;

// The sector graph of a zone's path search: W × H sectors, for each of the eight
// movement classes three tables per sector row (16, 1 and 2 bytes per sector).
class CAIPathSearch {
public:
    static constexpr int32_t kMovementClasses = 8;
    static constexpr int32_t kMaxSectors = 256;
    // AI-map cells per graph sector side.
    static constexpr int32_t kCellsPerSector = 8;
    // Bytes per sector of one row of one movement class, over the three tables.
    static constexpr int32_t kBytesPerSector = 19;

    // Reads W, H and the tables; false (and the graph empty) for a size outside
    // 1..256 or a stream that ends early.
    bool Load(CByteStream& stream);
    bool Save(CByteStream& stream) const;
    void Reset();
    // A graph of the map's size with every table cleared.
    void Build(const CAIMap& map);
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::vector<uint8_t> m_tables;
};
