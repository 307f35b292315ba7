#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/Math.h"

class CAIMap;
template <class T> class CAIGrid;

// What a unit of some radius stamps around its cell: 16 × 16 values, row-major,
// the unit's cell at (8, 8).
struct CPresenceStamp {
    static constexpr int32_t kSide = 16;
    std::array<uint8_t, kSide * kSide> values{};
    float radius = -1.0f;
    // The columns and rows holding a value above 0 lie within these (first > last: none).
    int32_t firstColumn = 0, lastColumn = kSide - 1, firstRow = 0, lastRow = kSide - 1;

    CPresenceStamp() = default;
    // value = round(16·(r + 2 − d)) where positive, d the world distance from (8, 8).
    explicit CPresenceStamp(float stampRadius);
    uint8_t At(int32_t column, int32_t row) const { return values[size_t(row * kSide + column)]; }
};

// What a unit stamped into the presence layers: the stamp (null for none), the layer
// (1 or 2) and the generation of the layers it went into.
struct CPresenceRecord {
    const CPresenceStamp* stamp = nullptr;
    uint32_t generation = 0;
    int32_t layer = 0;
    bool operator==(const CPresenceRecord&) const = default;
};

// The shared stamp of a body radius, built once per radius tenth; null at or below 0.2.
const CPresenceStamp* GetPresenceStamp(float bodyRadius);

// One presence layer: the stamps of its owners kept per block of 4 × 4 cells, so
// that removing one owner recomputes only the blocks it covered.
class CPresenceLayer {
public:
    CPresenceLayer(int32_t width, int32_t height) { Clear(width, height); }
    virtual ~CPresenceLayer() = default;

    // Stamps the values with their top-left at cell (column, row); cells outside the
    // map are left out.
    void AddStamp(uintptr_t owner, const CPresenceStamp& stamp, int32_t column, int32_t row);
    // Takes out what the owner stamped with top-left (column, row).
    void RemoveStamps(uintptr_t owner, int32_t column, int32_t row);
    // The same for an owner whose only stamp there is this one: only the blocks that
    // stamp reaches are looked at.
    void RemoveStamp(uintptr_t owner, const CPresenceStamp& stamp, int32_t column, int32_t row);
    // What a cell inside the map would hold once the owner's stamps were taken out,
    // read without taking them out; current is the cell's value now.
    uint8_t ValueWithout(uintptr_t owner, int32_t column, int32_t row, uint8_t current) const;
    // Forgets every block (the cells are not touched).
    void Clear(int32_t width, int32_t height);
    size_t GetBlockCount() const { return m_blocks.size() - m_freeCount; }

protected:
    // Write, or raise to the maximum, the 16 values of a block into its cells inside the map.
    virtual void SetBlock(int32_t blockX, int32_t blockY, const uint8_t* values) = 0;
    virtual void RaiseBlock(int32_t blockX, int32_t blockY, const uint8_t* values) = 0;
    int32_t m_width;
    int32_t m_height;

private:
    struct SBlock {
        int32_t next = -1;
        std::array<uint8_t, 16> values{};
        uintptr_t owner = 0;
    };
    // Takes the owner's stamps out of the blocks (bx0..bx1, by0..by1).
    void RemoveFromBlocks(uintptr_t owner, int32_t bx0, int32_t bx1, int32_t by0, int32_t by1);
    bool BlockInside(int32_t blockX, int32_t blockY) const {
        return blockX >= 0 && blockY >= 0 && 4 * blockX < m_width && 4 * blockY < m_height;
    }
    // The head of the chain of stamps over a block inside the map.
    int32_t& Head(int32_t blockX, int32_t blockY) {
        return m_heads[size_t(blockY) * size_t(m_blockColumns) + size_t(blockX)];
    }
    int32_t Head(int32_t blockX, int32_t blockY) const {
        return m_heads[size_t(blockY) * size_t(m_blockColumns) + size_t(blockX)];
    }

    std::vector<SBlock> m_blocks;
    // One chain per block of the map, so a removal walks only the stamps over its blocks.
    std::vector<int32_t> m_heads;
    int32_t m_blockColumns = 0;
    int32_t m_free = -1;
    size_t m_freeCount = 0;
};

// Cells of a span being built (or of a spell's area): per cell a bottom, a top, a
// kind and a see-through grade, found again through 16 buckets while merging.
class CSpanBuildList {
public:
    struct SEntry {
        int32_t column = 0;
        int32_t row = 0;
        int32_t bottom = 0;
        int32_t top = 0;
        uint8_t kind = 0;
        uint8_t grade = 0;
        uint8_t mark = 0;
        int32_t next = -1;
    };

    CSpanBuildList() { m_buckets.fill(-1); }
    void Clear();
    void Append(const SEntry& entry) { m_entries.push_back(entry); }
    // Merges a face sample: a top raises the top and lowers kind and grade, a bottom
    // lowers the bottom.
    void MergeTop(int32_t column, int32_t row, int32_t top, uint8_t kind, uint8_t grade);
    void MergeBottom(int32_t column, int32_t row, int32_t bottom, uint8_t kind, uint8_t grade);
    // The cells of a disc (centre and radius in world units) as dangerous spans.
    void AddDisc(const CAIMap& map, const CVector& centre, float radius);
    // As AddDisc with the radius |v|, cutting off the cells farther than 2W + 1 cells
    // from the line through the centre along v, on one side.
    void AddCutDisc(const CAIMap& map, const CVector& centre, float halfWidth, const CVector& vector);
    // Bounding box of the entries; false when empty.
    bool Bounds(int32_t& x0, int32_t& x1, int32_t& y0, int32_t& y1) const;

    std::vector<SEntry>& Entries() { return m_entries; }
    const std::vector<SEntry>& Entries() const { return m_entries; }
    bool Empty() const { return m_entries.empty(); }

private:
    [[nodiscard]] SEntry* Find(int32_t column, int32_t row);
    SEntry& Add(const SEntry& entry);
    void AddDiscCells(const CAIMap& map, const CVector& centre, float reach, const CVector* cut,
                      float halfWidth);

    std::vector<SEntry> m_entries;
    std::array<int32_t, 16> m_buckets{};
    bool m_bucketsUsed = false;
};
