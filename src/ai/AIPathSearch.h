#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "ai/LocalSearch.h"
#include "ai/PathPointList.h"
#include "ai/SearchQueue.h"

class CAIMap;
class CByteStream;
template <class T> class CAIGrid;

// What a frontier knows of one sector.
struct CSectorNode {
    static constexpr int32_t kUnreached = 2147483647;
    int32_t cost = kUnreached; // −1 = excluded
    int16_t column = 0;
    int16_t row = 0;
    uint8_t back = 0; // direction code toward the seed, 0 for a seed
    uint8_t closed = 0;
};

class CAIPathSearch;

// The least costs from one cell to the cells of a square box of the map, by the local
// search's step rules with every unit's presence passed (mode 0 prices a step by the cell
// entered, mode 1 by the cell left, as the local search's modes do). Only the costs are
// kept, not the way back, so the order among cells of equal cost does not matter: cells
// are settled through a radix queue, with no change of a queued cell's place.
class CBoxCosts {
public:
    static constexpr int32_t kSide = 25; // cells of the box each way
    static constexpr int32_t kUnreached = 2147483647;

    // Sets up a search of the box from (x0, y0) over kSide cells each way; false when the
    // start lies outside the box or the map, or the class is none of the map's.
    bool Begin(const CAIMap& map, int32_t movementClass, uint8_t mode, int32_t x0, int32_t y0, int32_t startX,
               int32_t startY);
    // Settles cells in order of cost until every target cell (x, y) is settled or no
    // cell is left to settle.
    void RunUntilSettled(const std::pair<int32_t, int32_t>* targets, size_t count);
    void Run() { RunUntilSettled(nullptr, 0); }
    // The cost of a settled cell, else kUnreached.
    int32_t CostAt(int32_t x, int32_t y) const;
    // Whether a cell of the box (bx, by from 0) was settled, without a bounds test.
    bool SettledInBox(int32_t bx, int32_t by) const {
        return m_settled[size_t((by + 1) * kStride + bx + 1)] != 0;
    }

private:
    // The box with a frame of one cell, which no step enters.
    static constexpr int32_t kStride = kSide + 2;
    static constexpr int32_t kCells = kStride * kStride;
    // The cost of frame and off-map cells: no cost reached is below it.
    static constexpr int32_t kFenced = -2147483647 - 1;
    // Each cell settled queues at most eight, so the entries of one search stay below this.
    static constexpr int32_t kEntries = 8 * kCells + 1;
    static constexpr uint16_t kNoEntry = 0xFFFF;
    static_assert(kEntries < kNoEntry);
    static constexpr size_t kBuckets = 33;

    // A queued (cost, cell), linked into its bucket's list.
    struct SEntry {
        uint32_t cost;
        uint16_t cell;
        uint16_t next;
    };

    // Settles cells until the count target cells (box indices, crossed off in place) are
    // settled; with no targets, until none is left.
    template <int Mode> void RunIn(int32_t* targets, size_t count);
    template <int Mode> [[gnu::always_inline]] inline void Relax(int32_t cell);
    [[gnu::always_inline]] inline bool SettleNext(int32_t& cell);
    [[gnu::always_inline]] inline void Push(uint32_t cost, int32_t cell);
    static size_t Bucket(uint32_t cost, uint32_t last);

    int32_t m_x0 = 0;
    int32_t m_y0 = 0;
    uint8_t m_mode = 0;
    const int32_t* m_slope = nullptr;
    std::array<int32_t, kCells> m_costs{};
    // The terrain cost of each cell (negative: impassable) and its height.
    std::array<int32_t, kCells> m_terrain{};
    std::array<int32_t, kCells> m_heights{};
    std::array<uint8_t, kCells> m_settled{};
    // Queued keys by the highest bit in which their cost differs from the last cost
    // settled, each bucket a list through the entries; older keys of a cell whose cost
    // fell are passed over. Bit b of m_filled: bucket b holds any; m_least: the least
    // cost each bucket holds.
    std::array<uint16_t, kBuckets> m_heads{};
    std::array<uint32_t, kBuckets> m_least{};
    uint64_t m_filled = 0;
    std::array<SEntry, kEntries> m_entries{};
    int32_t m_entryCount = 0;
    uint32_t m_last = 0;
};

// One side of the bidirectional sector search. The queue orders equal costs as eight
// short sorted lists chosen by column mod 8 would, without ever walking a list. The
// sectors lie in a grid with a border of excluded sectors around it, so an expansion
// reads its eight neighbours without a bounds test and tells the ones it makes cheaper
// with a few vector compares.
class CSectorFrontier {
public:
    void Reset(int32_t width, int32_t height);
    void Begin(const int16_t* edges);
    void Exclude(int32_t column, int32_t row);
    void Seed(int32_t column, int32_t row, int32_t cost);
    void FindMinimum();
    void ExpandMinimum();
    // The sectors from the seed to (column, row).
    void ExtractPath(int32_t column, int32_t row, CPathPointList& out) const;
    // Makes every touched and queued node unreached again.
    void Clean();

    // The node an expansion takes next, null when the queue has none.
    const CSectorNode* Current() const {
        if (!m_hasCurrent) return nullptr;
        m_currentNode.back =
            static_cast<uint8_t>(m_sectors[size_t(Index(m_currentNode.column, m_currentNode.row))].back);
        return &m_currentNode;
    }
    CSectorNode Node(int32_t column, int32_t row) const;
    // Closed with a cost: where the other side can meet this one.
    bool IsClosed(int32_t column, int32_t row) const {
        const int32_t index = Index(column, row);
        return m_sectors[size_t(index)].closed != 0 &&
               m_sectors[size_t(index)].cost != CSectorNode::kUnreached;
    }
    bool Covers(int32_t width, int32_t height) const { return m_width == width && m_height == height; }
    bool IsActive() const { return m_active != 0; }

private:
    static constexpr size_t kLists = 8;
    struct SPlace {
        int16_t column;
        int16_t row;
    };
    // All a side knows of a sector, in 12 bytes, so that an expansion finds its
    // neighbours' in few cache lines (16-bit fields: stores to bytes would make the
    // compiler reload every member after them).
    struct SSector {
        int32_t cost = CSectorNode::kUnreached;                  // −1 = excluded
        int32_t entry = CCostRingQueue<kLists, SPlace>::kNobody; // its queue entry, while queued
        uint16_t back = 0; // direction code toward the seed, 0 for a seed
        uint16_t closed = 0;
    };
    static_assert(sizeof(SSector) == 12);

    // Current without its back direction, which the search does not need.
    const CSectorNode* Minimum() const { return m_hasCurrent ? &m_currentNode : nullptr; }
    // Index into the bordered grid.
    int32_t Index(int32_t column, int32_t row) const { return (row + 1) * m_stride + column + 1; }
    // Sets the cost of an open sector and queues it there; its older entry, if it has
    // one, is dropped.
    void Requeue(int32_t index, int32_t column, int32_t row, int32_t cost) {
        // Without branches: which way they go is hard to predict. An unreached sector's
        // entry is the queue's stand-in for none.
        SSector& sector = m_sectors[size_t(index)];
        m_queue.Drop(sector.entry);
        m_touched[m_touchedCount] = index;
        m_touchedCount += sector.cost == CSectorNode::kUnreached;
        sector.cost = cost;
        sector.entry = m_queue.Push({static_cast<int16_t>(column), static_cast<int16_t>(row)}, cost,
                                    size_t(column) % kLists);
    }

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_stride = 2; // width + 2
    const int16_t* m_edges = nullptr;
    // The bordered grid (the border's costs −1).
    std::vector<SSector> m_sectors;
    // Sectors whose cost was set during the running search, for the clean-up (each once).
    std::vector<int32_t> m_touched;
    size_t m_touchedCount = 0;
    CCostRingQueue<kLists, SPlace> m_queue;
    bool m_hasCurrent = false;
    // Its back direction is filled in when asked for.
    mutable CSectorNode m_currentNode;
    uint8_t m_side = 0;
    uint8_t m_active = 0;

    friend class CAIPathSearch;
};

// The coarse level of path finding: sectors of 8 × 8 cells with one representative
// cell each and, per movement class, the cost to each of the eight neighbours and a
// region label per connected component.
class CAIPathSearch {
public:
    static constexpr int32_t kSectorSize = 8;
    static constexpr int32_t kMaxSide = 256;
    static constexpr int32_t kClasses = 8;
    // Image bytes of one sector in one class table: eight edges, the representative, the region.
    static constexpr int32_t kBytesPerSector = 8 * 2 + 1 + 2;

    explicit CAIPathSearch(CAIMap& map);
    CAIPathSearch(const CAIPathSearch&) = delete;
    CAIPathSearch& operator=(const CAIPathSearch&) = delete;

    bool Search(int32_t movementClass, int32_t startX, int32_t startY, int32_t goalX, int32_t goalY,
                CPathPointList& out, const std::vector<std::pair<int32_t, int32_t>>& excluded);
    [[nodiscard]] int32_t FindDominantRegion(int32_t movementClass, int32_t x, int32_t y);
    bool MarkRegionReach(int32_t movementClass, int32_t x, int32_t y, int32_t label, CAIGrid<uint8_t>& grid);

    // Sizes the tables for the map (edges −1, representatives 0, regions 0 where the
    // size changes).
    void Resize();
    // Resize, then rebuild every sector.
    void Build();
    void RebuildArea(int32_t firstColumn, int32_t endColumn, int32_t firstRow, int32_t endRow);
    // Reads a sector graph image; false (nothing changed) for a size outside 1..256, a
    // size that is not the map's in sectors, or a short image.
    [[nodiscard]] bool Load(CByteStream& stream);
    [[nodiscard]] bool Save(CByteStream& stream) const;
    // Empty tables (1 × 1).
    void Reset();
    void ResetFrontiers();
    // The map tells when cell heights or passability change: the kept box searches
    // (below) are then done again.
    void NoteTerrainChange();

    // In graph sectors.
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    int16_t GetEdge(int32_t movementClass, int32_t column, int32_t row, int32_t direction) const;
    // Offset of the representative cell: x in the low nibble, y in the high one.
    uint8_t GetRepresentative(int32_t movementClass, int32_t column, int32_t row) const;
    int16_t GetRegion(int32_t movementClass, int32_t column, int32_t row) const;
    const CSectorFrontier& GetFrontier(int32_t side) const { return side == 0 ? m_forward : m_backward; }
    // Tests and tools change single edges to shape a graph.
    void SetEdge(int32_t movementClass, int32_t column, int32_t row, int32_t direction, int16_t cost);
    void FinishEdges();
    void LabelRegions();

private:
    struct STables {
        std::vector<int16_t> edges; // 8 per sector
        std::vector<uint8_t> representatives;
        std::vector<int16_t> regions;
    };
    // Side of the box a search from a cell covers: its sector and the eight around it.
    static constexpr int32_t kBoxSide = 3 * kSectorSize;
    // The first cell, in x or y, of the box around a sector.
    static int32_t BoxStart(int32_t sector) { return (sector - 1) * kSectorSize; }
    // What a search from a cell over its box found. It ignores the units' presence, so the
    // result depends only on the terrain and the representatives: the latest ones are
    // kept, by start cell, until either changes.
    struct SBoxSearch {
        struct SReached {
            int16_t column, row;
            int32_t cost;
        };
        uint32_t epoch = 0; // 0: holds nothing
        int32_t x = 0, y = 0;
        uint8_t movementClass = 0, mode = 0;
        uint8_t searched = 0; // the box could be set up
        uint8_t count = 0;
        // The representatives reached, the box's sectors row by row.
        std::array<SReached, 9> reached{};
        // Reached cells, kBoxSide rows of kBoxSide bits from the box's corner (mode 1
        // searches only: a mode 0 search stops at its last representative and leaves
        // them clear).
        std::array<uint64_t, (kBoxSide * kBoxSide + 63) / 64> cells{};

        bool CellReached(int32_t bit) const { return (cells[size_t(bit / 64)] >> (bit % 64) & 1) != 0; }
        bool SameResult(const SBoxSearch& other) const;
    };
    static constexpr size_t kBoxSearches = 1024;

    size_t SectorIndex(int32_t column, int32_t row) const {
        return static_cast<size_t>(row) * static_cast<size_t>(m_width) + static_cast<size_t>(column);
    }
    bool InGrid(int32_t column, int32_t row) const {
        return column >= 0 && row >= 0 && column < m_width && row < m_height;
    }
    void SizeTables(int32_t width, int32_t height);
    void ClampSector(int32_t x, int32_t y, int32_t& column, int32_t& row) const;
    // The map cell of a sector's representative.
    std::pair<int32_t, int32_t> RepresentativeCell(int32_t movementClass, int32_t column, int32_t row) const;
    bool RepresentativeReached(int32_t movementClass, int32_t column, int32_t row, int32_t& cost) const;
    // The search over the box around (x, y), kept or done now; mode as the local search's.
    const SBoxSearch& SearchBox(int32_t movementClass, uint8_t mode, int32_t x, int32_t y);
    void RunBoxSearch(SBoxSearch& out);
    void CollectSectorCosts(int32_t movementClass, uint8_t mode, int32_t x, int32_t y,
                            std::vector<std::array<int32_t, 3>>& out);
    bool SeedFrontier(int32_t movementClass, CSectorFrontier& frontier, int32_t x, int32_t y);
    bool JoinFrontiers(CPathPointList& out);
    void ChooseRepresentative(int32_t column, int32_t row);
    bool CrossesSector(int32_t movementClass, int32_t column, int32_t row, int32_t dx, int32_t dy);
    void ComputeEdges(int32_t column, int32_t row);
    void FloodRegion(int32_t movementClass, int32_t column, int32_t row, int16_t label);
    void ForceBorderEdges(std::array<STables, kClasses>& tables) const;

    CSectorFrontier m_forward;
    CSectorFrontier m_backward;
    CLocalSearch m_search;
    CBoxCosts m_boxCosts;
    CAIMap* m_map;
    int32_t m_width = 1;
    int32_t m_height = 1;
    std::array<STables, kClasses> m_tables;
    // Scratch storage kept between searches: a side's seed costs, the backward half of a path.
    std::vector<std::array<int32_t, 3>> m_seedCosts;
    CPathPointList m_backPath;
    // Kept box searches, one place per hash of the start; epoch marks the ones still valid.
    std::vector<SBoxSearch> m_boxSearches = std::vector<SBoxSearch>(kBoxSearches);
    uint32_t m_epoch = 1;
};
