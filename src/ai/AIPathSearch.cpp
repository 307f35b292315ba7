/*
 * Plans long routes over a coarse grid of square sectors, with one set of tables per movement
 * class. A rebuild picks a representative cell for each sector, prices the steps between
 * neighbouring representatives by local search and labels the sectors that connect; the tables can
 * also be loaded and saved. A route search prices the representatives around its start and goal
 * with small box searches, seeds a frontier on each side and expands the two in turn until they
 * meet. Box searches are kept until the epoch changes, so a writer of terrain has to raise it. The
 * frontiers keep their sectors between searches and must be cleaned after each one.
 */
#include "ai/AIPathSearch.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ai/AIMap.h"
#include "core/ByteStream.h"
#include "core/RefCounting.h"

namespace {

constexpr int32_t kUnreached = CSectorNode::kUnreached;

// A representative cell: x offset in the low nibble, y offset in the high one.
int32_t RepX(uint8_t representative) {
    // A representative of 0x53 is the cell 3 across and 5 down in its sector.
    return representative & 0xF;
}
int32_t RepY(uint8_t representative) {
    return representative >> 4;
}

// The steps from a sector that make its neighbours cheaper: bit d for direction code d.
// edges are the sector's eight edges, near its record (with a cost) in a bordered grid of
// the given stride, cost its own cost (≥ 0). A step improves when its edge is ≥ 0 and
// below the neighbour's cost less this one's; that difference never overflows, as costs
// lie in −1 .. 2147483647.
template <class Sector>
uint32_t ImprovingSteps(const int16_t* edges, const Sector* near, int32_t stride, int32_t cost) {
#if defined(__SSE2__)
    // Both branches must give the same bits; a change to the rule in one belongs in the other too.
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edges));
    // Doubling each 16-bit edge and shifting right by 16 with the sign widens it to 32 bits, so −1
    // stays −1.
    const __m128i first = _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);  // codes 1..4
    const __m128i second = _mm_srai_epi32(_mm_unpackhi_epi16(words, words), 16); // codes 5..8
    const __m128i own = _mm_set1_epi32(cost);
    // The neighbours are listed in the order of the direction codes, up first and then by way of
    // left, down and right. The order has to agree with kDirectionDx and kDirectionDy.
    const __m128i firstRoom = _mm_sub_epi32(
        _mm_setr_epi32(near[-stride].cost, near[-stride - 1].cost, near[-1].cost, near[stride - 1].cost),
        own);
    const __m128i secondRoom = _mm_sub_epi32(
        _mm_setr_epi32(near[stride].cost, near[stride + 1].cost, near[1].cost, near[1 - stride].cost), own);
    const __m128i zero = _mm_setzero_si128();
    const auto improves = [zero](__m128i edge, __m128i room) {
        // Keeps the lanes where the edge is not negative and lies below the room. A room below 0
        // can never pass, since the edge would have to be lower still.
        const __m128i lanes = _mm_andnot_si128(_mm_cmpgt_epi32(zero, edge), _mm_cmpgt_epi32(room, edge));
        return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(lanes)));
    };
    // The final shift puts code d at bit d. Improvements for codes 1 and 6 give 0x21 before it and
    // 0x42 after it.
    return (improves(first, firstRoom) | improves(second, secondRoom) << 4) << 1;
#else
    uint32_t improved = 0;
    for (int32_t direction = 1; direction <= 8; ++direction) {
        const int32_t edge = edges[direction - 1];
        const int32_t next =
            near[kDirectionDy[size_t(direction)] * stride + kDirectionDx[size_t(direction)]].cost;
        improved |= uint32_t((edge >= 0) & (edge < next - cost)) << direction;
    }
    return improved;
#endif
}

} // namespace

// Prepares a cheapest-cost search over a square of kSide cells whose first cell is (x0, y0). On
// false nothing was set up, and the costs of an earlier search are still in place.
bool CBoxCosts::Begin(const CAIMap& map, int32_t movementClass, uint8_t mode, int32_t x0, int32_t y0,
                      int32_t startX, int32_t startY) {
    if (movementClass < 0 || movementClass >= CAIMap::kClasses || startX < x0 || startY < y0 ||
        startX >= x0 + kSide || startY >= y0 + kSide || !map.Contains(startX, startY))
        return false;
    CMoveProfile profile;
    map.FillMoveProfile(movementClass, profile);
    m_x0 = x0, m_y0 = y0, m_mode = mode;
    m_slope = profile.slope;
    // Everything starts fenced, including a ring one cell wide around the box, so Relax can look
    // at eight neighbours without range tests. It checks a neighbour's cost first and so does not
    // read the terrain or height of a fenced cell.
    m_costs.fill(kFenced);
    m_settled.fill(0);
    // The box columns on the map; the others stay fenced.
    const int32_t first = std::max(1, 1 - x0), last = std::min(kSide, map.GetWidth() - x0);
    const int32_t shift = profile.classShift;
    const int32_t* terrain = profile.terrain;
    for (int32_t by = 1; by <= kSide; ++by) {
        const int32_t y = y0 + by - 1;
        if (y < 0 || y >= map.GetHeight()) continue;
        const CAICell* row = map.CellRow(y);
        const size_t at = size_t(by * kStride);
        // With x0 = −3 the first column is 4, which is map column −3 + 4 − 1 = 0.
        for (int32_t bx = first; bx <= last; ++bx) {
            const CAICell& cell = row[x0 + bx - 1];
            m_costs[at + size_t(bx)] = kUnreached;
            // A class code is four bits wide and indexes the profile's terrain prices; a negative
            // price bars the cell.
            m_terrain[at + size_t(bx)] = terrain[cell.classCodes >> shift & 0xF];
            m_heights[at + size_t(bx)] = cell.height;
        }
    }
    // The queue is emptied by resetting its heads; old entries are simply overwritten as
    // m_entryCount starts again from 0.
    m_heads.fill(kNoEntry);
    m_least.fill(~0u);
    m_filled = 0;
    m_entryCount = 0;
    m_last = 0;
    const int32_t start = (startY - y0 + 1) * kStride + (startX - x0 + 1);
    m_costs[size_t(start)] = 0;
    Push(0, start);
    return true;
}

// The bucket is the place of the highest bit in which cost and last differ, plus one, or 0 when
// they are equal. With last 8 and cost 13 they differ by 5, whose highest bit is bit 2, so the
// bucket is 3.
size_t CBoxCosts::Bucket(uint32_t cost, uint32_t last) {
    return cost == last ? 0 : size_t(32 - std::countl_zero(cost ^ last));
}

// Entries are handed out in order and not reused within a search, so m_entries needs room for
// every push. The buckets rely on no cost lying below m_last; Relax keeps to that by adding a
// step's price to the cost just settled.
void CBoxCosts::Push(uint32_t cost, int32_t cell) {
    const size_t bucket = Bucket(cost, m_last);
    m_entries[size_t(m_entryCount)] = {cost, uint16_t(cell), m_heads[bucket]};
    m_heads[bucket] = uint16_t(m_entryCount++);
    // The least cost is kept per bucket so that SettleNext need not walk the bucket to find it.
    m_least[bucket] = std::min(m_least[bucket], cost);
    m_filled |= uint64_t{1} << bucket;
}

// Hands out the cheapest queued cell and marks its cost final, or returns false once the queue is
// empty. Bucket 0 holds the entries whose cost equals m_last, so any of them will do.
bool CBoxCosts::SettleNext(int32_t& cell) {
    for (;;) {
        if (!(m_filled & 1)) {
            if (m_filled == 0) return false;
            // Every cost in the first bucket that holds any shares the bits above its
            // own with the last; the least of them becomes the last and the rest spread
            // into lower buckets, relinked in place in one walk.
            const size_t first = size_t(std::countr_zero(m_filled));
            const uint32_t last = m_least[first];
            uint16_t at = m_heads[first];
            // If last was 8 and bucket 3 holds 13 and 14, last becomes 13. The 13 goes to bucket
            // 0, and the 14, differing by 3, goes to bucket 2.
            m_last = last;
            m_heads[first] = kNoEntry;
            m_least[first] = ~0u;
            uint64_t filled = m_filled & ~(uint64_t{1} << first);
            while (at != kNoEntry) {
                SEntry& entry = m_entries[at];
                // Read before the entry is linked into its new bucket, which overwrites next.
                const uint16_t next = entry.next;
                const size_t bucket = Bucket(entry.cost, last);
                entry.next = m_heads[bucket];
                m_heads[bucket] = at;
                m_least[bucket] = std::min(m_least[bucket], entry.cost);
                filled |= uint64_t{1} << bucket;
                at = next;
            }
            m_filled = filled;
        }
        const SEntry& entry = m_entries[m_heads[0]];
        m_heads[0] = entry.next;
        // The entry just taken was the last one in bucket 0, so the next call has to refill it
        // from a higher bucket.
        if (entry.next == kNoEntry) m_filled &= ~uint64_t{1};
        cell = entry.cell;
        // A key whose cost fell since is stale. A cell is queued again only at a lower
        // cost, so once settled no key of its cost is left.
        if (entry.cost != uint32_t(m_costs[size_t(cell)])) continue;
        m_settled[size_t(cell)] = 1;
        return true;
    }
}

// Mode 0 prices steps away from the cell. Mode 1 prices them towards it, so a search from a goal
// yields the cost of reaching that goal from each cell.
template <int Mode> void CBoxCosts::Relax(int32_t cell) {
    // The local search's steps: each neighbour in its order, with its base cost.
    static constexpr struct {
        // The base costs stand in the ratio of a diagonal to a straight step: 1024 · 1.4142 is
        // about 1448.
        int32_t offset, base;
    } kSteps[8] = {{kStride - 1, 1448}, {kStride, 1024},      {kStride + 1, 1448}, {1, 1024},
                   {-1, 1024},          {-kStride - 1, 1448}, {-kStride, 1024},    {-kStride + 1, 1448}};
    const int32_t cost = m_costs[size_t(cell)];
    const int32_t height = m_heights[size_t(cell)];
    const int32_t own = m_terrain[size_t(cell)];
    // In mode 1 every step enters this cell, so a barred cell ends the work for all eight
    // neighbours at once.
    if (Mode != 0 && own < 0) return;
    const int32_t* slope = m_slope;
#pragma GCC unroll 8
    for (const auto& step : kSteps) {
        const int32_t next = cell + step.offset;
        const int32_t nextCost = m_costs[size_t(next)];
        // The cheapest test comes first. It drops fenced cells and those already reached for no
        // more than this cell's own cost.
        if (cost >= nextCost) continue;
        const int32_t terrain = Mode == 0 ? m_terrain[size_t(next)] : own;
        if (Mode == 0 && terrain < 0) continue;
        const int32_t rise = m_heights[size_t(next)] - height;
        // The climb is always taken in walking direction. From 100 up to 108 the rise is 8 in mode
        // 0; in mode 1 the search goes from the 108 to the 100 and turns −8 back into 8.
        const int32_t factor = SlopeFactor(slope, Mode == 0 ? rise : -rise);
        // A negative factor means the slope cannot be walked in this direction, though the way
        // back may be open.
        if (factor < 0) continue;
        const int32_t price = StepPrice(terrain, factor, step.base);
        // Summed in 64 bits, as cost and price together may pass the 32-bit range. What is stored
        // lies below nextCost and therefore fits.
        const int64_t total = int64_t{cost} + price;
        if (total >= nextCost) continue;
        m_costs[size_t(next)] = static_cast<int32_t>(total);
        Push(static_cast<uint32_t>(total), next);
    }
}

// Settles cells until the targets are used up, or until the queue is empty when there are none to
// wait for. A target that cannot be reached also lets the search run to its end.
template <int Mode> void CBoxCosts::RunIn(int32_t* targets, size_t count) {
    int32_t cell = 0;
    while (SettleNext(cell)) {
        Relax<Mode>(cell);
        if (targets == nullptr) continue;
        for (size_t i = 0; i < count; ++i) {
            if (targets[i] != cell) continue;
            // The last target takes the place of the one found. One settled cell strikes off one
            // target, so the same cell must not be listed twice if the search is to stop early.
            targets[i] = targets[--count];
            break;
        }
        if (count == 0) return;
    }
}

// A null pointer asks for the full search. Targets outside the box can never settle and are left
// out; if none remains, the search does not run at all.
void CBoxCosts::RunUntilSettled(const std::pair<int32_t, int32_t>* targets, size_t count) {
    // The target cells left to settle, as box indices.
    std::array<int32_t, 9> left{};
    size_t remaining = 0;
    for (size_t i = 0; i < count && remaining < left.size(); ++i) {
        const int32_t bx = targets[i].first - m_x0 + 1, by = targets[i].second - m_y0 + 1;
        if (bx >= 1 && by >= 1 && bx <= kSide && by <= kSide) left[remaining++] = by * kStride + bx;
    }
    int32_t* until = targets != nullptr ? left.data() : nullptr;
    if (until && remaining == 0) return;
    m_mode == 0 ? RunIn<0>(until, remaining) : RunIn<1>(until, remaining);
}

// A cell that was priced but not settled reads as unreached, because its cost might still have
// fallen when the search stopped.
int32_t CBoxCosts::CostAt(int32_t x, int32_t y) const {
    const int32_t bx = x - m_x0 + 1, by = y - m_y0 + 1;
    if (bx < 1 || by < 1 || bx > kSide || by > kSide) return kUnreached;
    const int32_t cell = by * kStride + bx;
    return m_settled[size_t(cell)] ? m_costs[size_t(cell)] : kUnreached;
}

// Lays the sectors out with a border one sector wide. The stride is width + 2, so all eight
// neighbours of a real sector can be read without range tests.
void CSectorFrontier::Reset(int32_t width, int32_t height) {
    m_width = width;
    m_height = height;
    m_stride = width + 2;
    const size_t sectors = static_cast<size_t>(m_stride) * static_cast<size_t>(height + 2);
    // The border reads as excluded: no step ever lowers it.
    m_sectors.assign(sectors, SSector{-1});
    for (int32_t row = 0; row < height; ++row)
        std::fill_n(m_sectors.begin() + Index(0, row), width, SSector{});
    // One slot per sector is enough as long as a sector is noted only when it first leaves the
    // unreached state, as Exclude does.
    m_touched.assign(sectors, 0);
    m_touchedCount = 0;
    m_queue.Clear();
    m_hasCurrent = false;
    m_active = 0;
}

// Only borrows the edges, so the table must stay in place until the search is over. The sectors
// are not cleared here: that is the work of Clean after the search before, or of Reset.
void CSectorFrontier::Begin(const int16_t* edges) {
    m_edges = edges;
    m_queue.Clear();
    m_hasCurrent = false;
    m_active = 1;
}

CSectorNode CSectorFrontier::Node(int32_t column, int32_t row) const {
    const size_t index = size_t(Index(column, row));
    const SSector& sector = m_sectors[index];
    return {sector.cost, static_cast<int16_t>(column), static_cast<int16_t>(row),
            static_cast<uint8_t>(sector.back), static_cast<uint8_t>(sector.closed)};
}

// A cost of −1 lies below every real cost, so neither a seed nor a step can enter the sector. It
// must come before Seed, as a sector with a cost already is left alone.
void CSectorFrontier::Exclude(int32_t column, int32_t row) {
    const int32_t index = Index(column, row);
    if (m_sectors[size_t(index)].cost != kUnreached) return;
    m_sectors[size_t(index)].cost = -1;
    // Noted so that Clean opens the sector again. The test above keeps a sector excluded twice
    // from being noted twice.
    m_touched[m_touchedCount++] = index;
}

void CSectorFrontier::Seed(int32_t column, int32_t row, int32_t cost) {
    const int32_t index = Index(column, row);
    // Seed costs are local costs / 128, never below 0; seeds come before any expansion,
    // so a closed sector is left as it is.
    const SSector& sector = m_sectors[size_t(index)];
    if (cost < 0 || cost > sector.cost || sector.closed) return;
    Requeue(index, column, row, cost);
}

// Looks up the cheapest queued sector but leaves it in the queue, so that JoinFrontiers can
// inspect it first; ExpandMinimum removes it.
void CSectorFrontier::FindMinimum() {
    SPlace place{};
    int32_t cost = 0;
    m_hasCurrent = m_queue.FindMinimum(place, cost) && cost < kUnreached;
    if (!m_hasCurrent) return;
    const int32_t index = Index(place.column, place.row);
    // The back step and closed mark are left at 0 here; Node reads them from the sector itself.
    m_currentNode = {cost, place.column, place.row, 0, 0};
    // The search expands the other side before this node: start loading what its
    // expansion reads meanwhile.
    if (m_edges)
        __builtin_prefetch(m_edges + (size_t(place.row) * size_t(m_width) + size_t(place.column)) * 8);
    // The first and last neighbour in each of the three rows are fetched, which covers the ends of
    // the stretch ImprovingSteps will read.
    for (const int32_t first : {index - m_stride - 1, index - 1, index + m_stride - 1}) {
        __builtin_prefetch(&m_sectors[size_t(first)]);
        __builtin_prefetch(&m_sectors[size_t(first + 2)]);
    }
}

// Closes the current sector, offers its cost to the neighbours and finds the next minimum. Without
// a current sector it does nothing, so JoinFrontiers can call it before it has looked at either
// side.
void CSectorFrontier::ExpandMinimum() {
    if (!m_hasCurrent) return;
    const int32_t column = m_currentNode.column, row = m_currentNode.row, cost = m_currentNode.cost;
    const int32_t index = Index(column, row), stride = m_stride;
    m_sectors[size_t(index)].closed = 1;
    // Removes the entry found by the last FindMinimum, so it has to run before Requeue changes the
    // queue.
    m_queue.PopFound();
    const int16_t* edges = m_edges + (size_t(row) * size_t(m_width) + size_t(column)) * 8;
    // First which neighbours a step from here makes cheaper, without branches (whether
    // a step improves is hard to predict); then only those are requeued, in direction
    // order. A requeue changes no other neighbour's cost, so the order is kept. Steps
    // off the grid reach the border, whose cost no step beats.
    for (uint32_t improved = ImprovingSteps(edges, &m_sectors[size_t(index)], stride, cost); improved != 0;
         improved &= improved - 1) {
        const int32_t direction = std::countr_zero(improved);
        const int32_t dx = kDirectionDx[size_t(direction)], dy = kDirectionDy[size_t(direction)];
        const int32_t next = index + dy * stride + dx;
        // The neighbour remembers the way back: a step up, code 1, leaves code 5, down.
        m_sectors[size_t(next)].back = static_cast<uint16_t>(OppositeDirection(direction));
        Requeue(next, column + dx, row + dy, cost + edges[direction - 1]);
    }
    FindMinimum();
}

// Follows the back steps from the given sector to its seed, whose back step is 0. Each sector goes
// in at the head, so the list runs from the seed to the given sector.
void CSectorFrontier::ExtractPath(int32_t column, int32_t row, CPathPointList& out) const {
    out.Clear();
    if (column < 0 || row < 0 || column >= m_width || row >= m_height) return;
    // No path is longer than the number of sectors, so the guard ends the walk even if the back
    // steps formed a ring.
    for (size_t guard = 0; guard <= m_sectors.size(); ++guard) {
        out.InsertHead(column, row);
        const int32_t back = m_sectors[size_t(Index(column, row))].back;
        if (back == 0) return;
        column += kDirectionDx[size_t(back)];
        row += kDirectionDy[size_t(back)];
        if (column < 0 || row < 0 || column >= m_width || row >= m_height) return;
    }
}

// Resets only the sectors noted as touched, so the effort follows the size of the search and not
// of the map. Left out, old costs and closed marks would spoil the next search.
void CSectorFrontier::Clean() {
    for (size_t i = 0; i < m_touchedCount; ++i) m_sectors[size_t(m_touched[i])] = SSector{};
    m_queue.Clear();
    m_touchedCount = 0;
    m_hasCurrent = false;
    m_active = 0;
}

// The side doubles as the mode of the box search in SeedFrontier: 0 prices ways out of the start,
// 1 ways into the goal.
CAIPathSearch::CAIPathSearch(CAIMap& map) : m_map(&map) {
    m_forward.m_side = 0;
    m_backward.m_side = 1;
    Reset();
}

void CAIPathSearch::SizeTables(int32_t width, int32_t height) {
    const size_t sectors = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Tables of the right size keep their contents, which lets Resize run without losing a
    // finished graph. New tables have every edge at −1, which means no way through.
    if (width != m_width || height != m_height || m_tables[0].representatives.size() != sectors) {
        for (STables& tables : m_tables) {
            tables.edges.assign(sectors * 8, -1);
            tables.representatives.assign(sectors, 0);
            tables.regions.assign(sectors, 0);
        }
    }
    m_width = width;
    m_height = height;
    ResetFrontiers();
    NoteTerrainChange();
}

void CAIPathSearch::Reset() {
    m_search.Init(m_map, 0);
    // Set to 0 first, so that SizeTables sees a change and clears the tables even if they were 1 ×
    // 1 before.
    m_width = m_height = 0;
    SizeTables(1, 1);
}

void CAIPathSearch::ResetFrontiers() {
    m_forward.Reset(m_width, m_height);
    m_backward.Reset(m_width, m_height);
}

void CAIPathSearch::Resize() {
    m_search.Init(m_map, 0);
    // Cells beyond the last whole sector belong to none; ClampSector gives them to the sector next
    // to them.
    SizeTables(m_map->GetWidth() / kSectorSize, m_map->GetHeight() / kSectorSize);
}

void CAIPathSearch::Build() {
    Resize();
    RebuildArea(0, m_width, 0, m_height);
}

// Eight edges lie together for each sector, and directions run from 1 to 8, hence the − 1.
// Direction 0 means no step and has no edge.
int16_t CAIPathSearch::GetEdge(int32_t movementClass, int32_t column, int32_t row, int32_t direction) const {
    return m_tables[size_t(movementClass)].edges[SectorIndex(column, row) * 8 + size_t(direction - 1)];
}

uint8_t CAIPathSearch::GetRepresentative(int32_t movementClass, int32_t column, int32_t row) const {
    return m_tables[size_t(movementClass)].representatives[SectorIndex(column, row)];
}

int16_t CAIPathSearch::GetRegion(int32_t movementClass, int32_t column, int32_t row) const {
    return m_tables[size_t(movementClass)].regions[SectorIndex(column, row)];
}

void CAIPathSearch::SetEdge(int32_t movementClass, int32_t column, int32_t row, int32_t direction,
                            int16_t cost) {
    m_tables[size_t(movementClass)].edges[SectorIndex(column, row) * 8 + size_t(direction - 1)] = cost;
}

// Cells off the grid go to the nearest border sector. With sectors of 8 cells and 8 columns, x =
// 70 gives 8 and is brought back to 7.
void CAIPathSearch::ClampSector(int32_t x, int32_t y, int32_t& column, int32_t& row) const {
    column = std::clamp(x / kSectorSize, 0, std::max(m_width - 1, 0));
    row = std::clamp(y / kSectorSize, 0, std::max(m_height - 1, 0));
    if (x < 0) column = 0;
    if (y < 0) row = 0;
}

std::pair<int32_t, int32_t> CAIPathSearch::RepresentativeCell(int32_t movementClass, int32_t column,
                                                              int32_t row) const {
    const uint8_t representative = GetRepresentative(movementClass, column, row);
    return {column * kSectorSize + RepX(representative), row * kSectorSize + RepY(representative)};
}

// Reads the costs left in m_search, so it is valid only after a run and before Release.
bool CAIPathSearch::RepresentativeReached(int32_t movementClass, int32_t column, int32_t row,
                                          int32_t& cost) const {
    const auto [x, y] = RepresentativeCell(movementClass, column, row);
    cost = m_search.CostAt(x, y);
    return cost != kUnreached;
}

// Compares what a search produced and not its key. Entries of reached beyond count are left over
// from earlier use and must not be looked at.
bool CAIPathSearch::SBoxSearch::SameResult(const SBoxSearch& other) const {
    if (searched != other.searched || count != other.count || cells != other.cells) return false;
    for (size_t i = 0; i < count; ++i) {
        const SReached &a = reached[i], &b = other.reached[i];
        if (a.column != b.column || a.row != b.row || a.cost != b.cost) return false;
    }
    return true;
}

// Raising the epoch makes all kept box searches stale without visiting them. It has to follow each
// change to heights, class codes or representatives.
void CAIPathSearch::NoteTerrainChange() {
    if (++m_epoch != 0) return;
    // The counter has wrapped to 0, the value for an entry that holds nothing. All entries are set
    // to it and counting restarts at 1, so an old result cannot match by chance.
    for (SBoxSearch& entry : m_boxSearches) entry.epoch = 0;
    m_epoch = 1;
}

void CAIPathSearch::RunBoxSearch(SBoxSearch& out) {
    // If Begin refuses the start, the result stays marked as not searched, with no sectors and no
    // cells.
    out.searched = out.count = 0;
    out.cells.fill(0);
    int32_t column = 0, row = 0;
    ClampSector(out.x, out.y, column, row);
    const int32_t x0 = BoxStart(column), y0 = BoxStart(row);
    // The box holds the sector and the eight around it, and one cell more on the far sides.
    static_assert(CBoxCosts::kSide == kBoxSide + 1);
    CBoxCosts& search = m_boxCosts;
    if (!search.Begin(*m_map, out.movementClass, out.mode, x0, y0, out.x, out.y)) return;
    out.searched = 1;
    // The representatives of the sectors of the box in the grid, row by row.
    std::array<std::pair<int32_t, int32_t>, 9> targets{};
    std::array<std::pair<int16_t, int16_t>, 9> sectors{};
    size_t count = 0;
    // Sectors outside the grid are left out, so a corner sector has 4 targets instead of 9.
    for (int32_t r = row - 1; r <= row + 1; ++r) {
        for (int32_t c = column - 1; c <= column + 1; ++c) {
            if (!InGrid(c, r)) continue;
            sectors[count] = {int16_t(c), int16_t(r)};
            targets[count++] = RepresentativeCell(out.movementClass, c, r);
        }
    }
    // Of a search in mode 0 only the representatives are read: it stops once the last of
    // them is settled (their costs are final then).
    if (out.mode == 0) {
        search.RunUntilSettled(targets.data(), count);
    } else {
        // In mode 1 MarkRegionReach also reads which cells were settled, so the search has to run
        // to its end.
        search.Run();
    }
    for (size_t i = 0; i < count; ++i) {
        const int32_t cost = search.CostAt(targets[i].first, targets[i].second);
        // Results keep the row by row order of the sectors. FindDominantRegion depends on it when
        // labels tie.
        if (cost != kUnreached) out.reached[out.count++] = {sectors[i].first, sectors[i].second, cost};
    }
    if (out.mode == 0) return;
    // One bit per cell, row by row: bit 70 is bit 6 of the second word. The extra column and row
    // on the far sides of the search are not recorded.
    for (int32_t by = 0, bit = 0; by < kBoxSide; ++by) {
        for (int32_t bx = 0; bx < kBoxSide; ++bx, ++bit)
            out.cells[size_t(bit / 64)] |= uint64_t{search.SettledInBox(bx, by)} << (bit % 64);
    }
}

// Returns the kept result for this class, mode and cell, or searches and keeps it. The reference
// points into the table, and a later call may overwrite that slot, so a caller must finish reading
// before it asks again.
const CAIPathSearch::SBoxSearch& CAIPathSearch::SearchBox(int32_t movementClass, uint8_t mode, int32_t x,
                                                          int32_t y) {
    // The mode stays set as a search would leave it: the sector rebuild's searches use it.
    m_search.SetMode(mode);
    // The mode takes the lowest bit beside the class, so both modes of a cell hash differently.
    // Colliding keys replace each other, which costs a new search but no correctness.
    const uint32_t hash = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u ^
                          uint32_t(movementClass << 1 | mode) * 0xC2B2AE3Du;
    SBoxSearch& entry = m_boxSearches[(hash ^ hash >> 15) % kBoxSearches];
    // The whole key is compared, since different keys can share a slot, and the epoch shows
    // whether the terrain is still the same.
    if (entry.epoch == m_epoch && entry.x == x && entry.y == y && entry.movementClass == movementClass &&
        entry.mode == mode) {
#ifndef NDEBUG
        // Debug builds search again: a kept result that differs means a writer of the
        // terrain did not call NoteTerrainChange.
        SBoxSearch fresh = entry;
        RunBoxSearch(fresh);
        if (!fresh.SameResult(entry)) {
            std::fprintf(stderr,
                         "The kept box search from cell %d, %d is stale: a terrain writer missed "
                         "CAIPathSearch::NoteTerrainChange\n",
                         x, y);
            std::abort();
        }
#endif
        return entry;
    }
    entry.x = x, entry.y = y;
    entry.movementClass = uint8_t(movementClass), entry.mode = mode;
    RunBoxSearch(entry);
    // Stamped last, once key and result belong together.
    entry.epoch = m_epoch;
    return entry;
}

void CAIPathSearch::CollectSectorCosts(int32_t movementClass, uint8_t mode, int32_t x, int32_t y,
                                       std::vector<std::array<int32_t, 3>>& out) {
    out.clear();
    const SBoxSearch& box = SearchBox(movementClass, mode, x, y);
    for (size_t i = 0; i < box.count; ++i)
        out.push_back({box.reached[i].column, box.reached[i].row, box.reached[i].cost});
}

// Gives the frontier its first sectors: the representatives that the box search around the cell
// reached. False means none was, so no route can start or end there.
bool CAIPathSearch::SeedFrontier(int32_t movementClass, CSectorFrontier& frontier, int32_t x, int32_t y) {
    CollectSectorCosts(movementClass, frontier.m_side, x, y, m_seedCosts);
    // The same division as in ComputeEdges, so seeds and edges add up in one unit: a local cost of
    // 3000 becomes 23.
    for (const auto& [column, row, cost] : m_seedCosts) frontier.Seed(column, row, cost / 128);
    // ExpandMinimum works on the minimum found before, so one has to be ready when JoinFrontiers
    // begins.
    frontier.FindMinimum();
    return !m_seedCosts.empty();
}

// Expands both sides in turn until the cheapest open sector of one is already closed by the other,
// and joins the two paths there.
bool CAIPathSearch::JoinFrontiers(CPathPointList& out) {
    int32_t meetColumn = -1, meetRow = -1;
    for (;;) {
        m_forward.ExpandMinimum();
        m_backward.ExpandMinimum();
        const CSectorNode* m = m_forward.Minimum();
        // A side with nothing left to expand has covered all it can reach without meeting the
        // other, so there is no route.
        if (!m || m->cost == kUnreached) return false;
        if (m_backward.IsClosed(m->column, m->row)) {
            meetColumn = m->column, meetRow = m->row;
            break;
        }
        const CSectorNode* n = m_backward.Minimum();
        if (!n || n->cost == kUnreached) return false;
        if (m_forward.IsClosed(n->column, n->row)) {
            meetColumn = n->column, meetRow = n->row;
            break;
        }
    }
    CPathPointList& back = m_backPath;
    m_forward.ExtractPath(meetColumn, meetRow, out);
    m_backward.ExtractPath(meetColumn, meetRow, back);
    // The backward path runs from the goal to the meeting place and is walked from its end. With
    // A, B, C in front and E, D, C behind, the second C is skipped and the result is A, B, C, D,
    // E.
    for (size_t i = back.Size(); i-- > 0;) {
        if (!out.Empty() && out.Back().x == back[i].x && out.Back().y == back[i].y) continue;
        out.Append(back[i].x, back[i].y);
    }
    return true;
}

// Needs tables for the class and frontiers of the grid's size. The points written to out are
// sectors, not cells.
bool CAIPathSearch::Search(int32_t movementClass, int32_t startX, int32_t startY, int32_t goalX,
                           int32_t goalY, CPathPointList& out,
                           const std::vector<std::pair<int32_t, int32_t>>& excluded) {
    if (movementClass < 0 || movementClass >= kClasses || m_width <= 0 || m_height <= 0 ||
        !m_forward.Covers(m_width, m_height))
        return false;
    const int16_t* edges = m_tables[size_t(movementClass)].edges.data();
    m_forward.Begin(edges);
    // Both sides read the same table, since FinishEdges gives a step and its reverse one cost.
    m_backward.Begin(edges);
    for (const auto& [column, row] : excluded) {
        if (!InGrid(column, row)) continue;
        // Exclusions must come before the seeds, because Exclude passes over a sector that already
        // has a cost.
        m_forward.Exclude(column, row);
        m_backward.Exclude(column, row);
    }
    const bool found = SeedFrontier(movementClass, m_forward, startX, startY) &&
                       SeedFrontier(movementClass, m_backward, goalX, goalY) && JoinFrontiers(out);
    // Runs whether or not a route was found, since even a failed search leaves costs and
    // exclusions behind.
    m_forward.Clean();
    m_backward.Clean();
    return found;
}

// Returns the region label that most of the reached representatives around the cell carry, or 0 if
// none was reached.
int32_t CAIPathSearch::FindDominantRegion(int32_t movementClass, int32_t x, int32_t y) {
    if (movementClass < 0 || movementClass >= kClasses || m_width <= 0 || m_height <= 0) return 0;
    const SBoxSearch& box = SearchBox(movementClass, 0, x, y);
    // Labels with their counts in order of first appearance: a box reaches at most nine.
    std::array<std::pair<int32_t, int32_t>, 9> counts{};
    size_t labels = 0;
    int32_t best = 0, bestCount = 0;
    for (size_t i = 0; i < box.count; ++i) {
        const int32_t label = GetRegion(movementClass, box.reached[i].column, box.reached[i].row);
        size_t at = 0;
        while (at < labels && counts[at].first != label) ++at;
        if (at == labels) counts[labels++] = {label, 0};
        // Only a higher count takes the lead, so in a tie the label that got there first stays.
        // Labels 2, 5, 5, 2 give 5.
        if (++counts[at].second > bestCount) {
            bestCount = counts[at].second;
            best = label;
        }
    }
    return best;
}

// Marks the cells around (x, y) from which that cell can be reached: 1 if one of the label's
// representatives is among them, else 2. Cells the search did not reach keep their value.
bool CAIPathSearch::MarkRegionReach(int32_t movementClass, int32_t x, int32_t y, int32_t label,
                                    CAIGrid<uint8_t>& grid) {
    if (movementClass < 0 || movementClass >= kClasses || m_width <= 0 || m_height <= 0) return false;
    int32_t column = 0, row = 0;
    ClampSector(x, y, column, row);
    // The sectors of the label around the cell's: at most nine.
    std::array<std::pair<int32_t, int32_t>, 9> listedCells{};
    size_t listedCount = 0;
    for (int32_t r = row - 1; r <= row + 1; ++r) {
        for (int32_t c = column - 1; c <= column + 1; ++c) {
            if (InGrid(c, r) && GetRegion(movementClass, c, r) == label) listedCells[listedCount++] = {c, r};
        }
    }
    const auto listed = std::span(listedCells.data(), listedCount);
    const auto mark = [&grid](int32_t cx, int32_t cy, uint8_t value) {
        // The box may overhang the map, so cells outside the grid are passed over.
        if (grid.Contains(cx, cy)) grid.At(cx, cy) = value;
    };
    // With no sector of the label nearby the answer is known without a search, and the cell's
    // whole sector is marked 2.
    if (listed.empty()) {
        for (int32_t cy = row * kSectorSize; cy < row * kSectorSize + kSectorSize; ++cy)
            for (int32_t cx = column * kSectorSize; cx < column * kSectorSize + kSectorSize; ++cx)
                mark(cx, cy, 2);
        return false;
    }
    const SBoxSearch& box = SearchBox(movementClass, 1, x, y);
    bool reached = false;
    for (size_t i = 0; i < box.count; ++i) {
        const auto place = std::make_pair(int32_t{box.reached[i].column}, int32_t{box.reached[i].row});
        // Settled for the whole box before any cell is marked, so all reached cells get the same
        // value.
        reached = reached || std::find(listed.begin(), listed.end(), place) != listed.end();
    }
    if (box.searched) {
        const int32_t x0 = BoxStart(column), y0 = BoxStart(row);
        for (int32_t bit = 0; bit < kBoxSide * kBoxSide; ++bit) {
            if (box.CellReached(bit)) mark(x0 + bit % kBoxSide, y0 + bit / kBoxSide, reached ? 1 : 2);
        }
    }
    return reached;
}

// Tells whether someone standing at (dx, dy) can get to two opposite sides of the sector without
// leaving its box.
bool CAIPathSearch::CrossesSector(int32_t movementClass, int32_t column, int32_t row, int32_t dx,
                                  int32_t dy) {
    const int32_t x0 = column * kSectorSize, y0 = row * kSectorSize;
    bool crosses = false;
    // The box runs from 0 to 8 inclusive and so takes in the first row and column of the next
    // sectors. Reaching the far side means actually stepping out of this one.
    if (m_search.SetUpBox(movementClass, x0, y0, x0 + 8, y0 + 8, x0 + dx, y0 + dy)) {
        m_search.Run();
        bool left = false, right = false, top = false, bottom = false;
        for (int32_t i = 0; i <= 8; ++i) {
            left |= m_search.CostAt(x0, y0 + i) != kUnreached;
            right |= m_search.CostAt(x0 + 8, y0 + i) != kUnreached;
            top |= m_search.CostAt(x0 + i, y0) != kUnreached;
            bottom |= m_search.CostAt(x0 + i, y0 + 8) != kUnreached;
        }
        crosses = (left && right) || (top && bottom);
    }
    // Released on both ways out, including when the box could not be set up.
    m_search.Release();
    return crosses;
}

// Picks for each class the cell that stands for the sector. A cell that crosses the sector is
// preferred; one that only leads into a pocket serves if there is no other.
void CAIPathSearch::ChooseRepresentative(int32_t column, int32_t row) {
    for (int32_t c = 0; c < kClasses; ++c) {
        // The cell (3, 3) stays in place if the class can stand nowhere in the sector.
        uint8_t representative = 3 | 3 << 4;
        int32_t best = 0;
        bool crossing = false;
        // The squares grow from the middle: 3 covers offsets 3..4 and 0 covers 0..7. Central cells
        // are therefore seen first, and an outer one needs a higher code to replace a crossing
        // cell.
        for (int32_t square = 3; square >= 0; --square) {
            for (int32_t dy = square; dy <= 7 - square; ++dy) {
                for (int32_t dx = square; dx <= 7 - square; ++dx) {
                    const int32_t x = column * kSectorSize + dx, y = row * kSectorSize + dy;
                    if (!m_map->Contains(x, y)) continue;
                    const int32_t code = m_map->GetClassCode(x, y, c);
                    // Cells with code 0 are barred. Once a crossing cell is found, one with no
                    // higher code cannot win, which saves its search.
                    if (code == 0 || (code <= best && crossing)) continue;
                    const bool crosses = CrossesSector(c, column, row, dx, dy);
                    // Until a crossing cell is found each passable cell replaces the one before;
                    // after that only a crossing cell can.
                    if (crosses || !crossing) {
                        representative = static_cast<uint8_t>(dx | dy << 4);
                        best = code;
                        crossing = crosses;
                    }
                }
            }
        }
        m_tables[size_t(c)].representatives[SectorIndex(column, row)] = representative;
    }
}

// Prices the steps from the sector's representative to those of its eight neighbours with one
// search over the 3 × 3 sectors around it. The neighbours' representatives must be chosen already.
void CAIPathSearch::ComputeEdges(int32_t column, int32_t row) {
    for (int32_t c = 0; c < kClasses; ++c) {
        const auto [startX, startY] = RepresentativeCell(c, column, row);
        int16_t* edges = &m_tables[size_t(c)].edges[SectorIndex(column, row) * 8];
        const bool started =
            m_search.SetUpBox(c, column * kSectorSize - 8, row * kSectorSize - 8, column * kSectorSize + 16,
                              row * kSectorSize + 16, startX, startY);
        if (started) m_search.Run();
        for (int32_t direction = 1; direction <= 8; ++direction) {
            const int32_t nc = column + kDirectionDx[size_t(direction)],
                          nr = row + kDirectionDy[size_t(direction)];
            int32_t cost = 0;
            // Unreached neighbours and those off the grid get −1. Costs are capped to fit 16 bits:
            // 5000000 / 128 = 39062 is stored as 32767.
            edges[direction - 1] = started && InGrid(nc, nr) && RepresentativeReached(c, nc, nr, cost)
                                       ? static_cast<int16_t>(std::min(cost / 128, 32767))
                                       : int16_t{-1};
        }
        m_search.Release();
    }
}

// Cuts the edges that lead off the grid. It works on the tables it is given but takes their size
// from m_width and m_height, which must be set before.
void CAIPathSearch::ForceBorderEdges(std::array<STables, kClasses>& tables) const {
    const auto cut = [&](int32_t column, int32_t row, std::initializer_list<int32_t> directions) {
        for (STables& table : tables) {
            for (int32_t direction : directions)
                table.edges[SectorIndex(column, row) * 8 + size_t(direction - 1)] = -1;
        }
    };
    for (int32_t row = 0; row < m_height; ++row) {
        cut(0, row, {2, 3, 4});
        cut(m_width - 1, row, {6, 7, 8});
    }
    for (int32_t column = 0; column < m_width; ++column) {
        cut(column, 0, {8, 1, 2});
        cut(column, m_height - 1, {4, 5, 6});
    }
}

// Gives each step and its reverse the same cost, the smaller of the two. As −1 is below any cost,
// a way that is closed in one direction closes in both: 40 and 55 become 40, 40 and −1 become −1.
void CAIPathSearch::FinishEdges() {
    ForceBorderEdges(m_tables);
    for (int32_t row = 0; row < m_height; ++row) {
        for (int32_t column = 0; column < m_width; ++column) {
            for (int32_t direction = 1; direction <= 8; ++direction) {
                const int32_t nc = column + kDirectionDx[size_t(direction)],
                              nr = row + kDirectionDy[size_t(direction)];
                if (!InGrid(nc, nr)) continue;
                const size_t here = SectorIndex(column, row) * 8 + size_t(direction - 1);
                const size_t there = SectorIndex(nc, nr) * 8 + size_t(OppositeDirection(direction) - 1);
                for (STables& table : m_tables) {
                    const int16_t least = std::min(table.edges[here], table.edges[there]);
                    table.edges[here] = table.edges[there] = least;
                }
            }
        }
    }
}

// Spreads the label from one sector, wave by wave, along all edges that are not −1. The label must
// not be 0, which marks sectors not yet visited and would let the flood run on.
void CAIPathSearch::FloodRegion(int32_t movementClass, int32_t column, int32_t row, int16_t label) {
    STables& table = m_tables[size_t(movementClass)];
    std::vector<std::pair<int32_t, int32_t>> current{{column, row}}, next;
    table.regions[SectorIndex(column, row)] = label;
    while (!current.empty()) {
        next.clear();
        for (const auto& [c, r] : current) {
            for (int32_t direction = 1; direction <= 8; ++direction) {
                const int32_t nc = c + kDirectionDx[size_t(direction)],
                              nr = r + kDirectionDy[size_t(direction)];
                if (!InGrid(nc, nr) || table.edges[SectorIndex(c, r) * 8 + size_t(direction - 1)] < 0)
                    continue;
                int16_t& region = table.regions[SectorIndex(nc, nr)];
                if (region != 0) continue;
                // Labelled when queued and not when expanded, so a sector enters the next wave
                // once even if several neighbours lead to it.
                region = label;
                next.emplace_back(nc, nr);
            }
        }
        current.swap(next);
    }
}

// Starts a new label at each sector that no earlier flood reached, so two sectors share one
// exactly when a chain of open edges joins them. A cut off sector gets a label of its own.
void CAIPathSearch::LabelRegions() {
    for (int32_t c = 0; c < kClasses; ++c) {
        std::fill(m_tables[size_t(c)].regions.begin(), m_tables[size_t(c)].regions.end(), int16_t{0});
        int32_t label = 1;
        for (int32_t row = 0; row < m_height; ++row) {
            for (int32_t column = 0; column < m_width; ++column) {
                if (m_tables[size_t(c)].regions[SectorIndex(column, row)] != 0) continue;
                // Labels are 16-bit; a map of at most 128 × 128 sectors never runs out.
                FloodRegion(c, column, row, static_cast<int16_t>(std::min(label, 32767)));
                ++label;
            }
        }
    }
}

// The end column and row are exclusive, and the range is clipped to the grid.
void CAIPathSearch::RebuildArea(int32_t firstColumn, int32_t endColumn, int32_t firstRow, int32_t endRow) {
    firstColumn = std::max(firstColumn, 0), firstRow = std::max(firstRow, 0);
    endColumn = std::min(endColumn, m_width), endRow = std::min(endRow, m_height);
    // All representatives are chosen before any edge is priced, because ComputeEdges reads those
    // of the neighbours as well.
    for (int32_t row = firstRow; row < endRow; ++row)
        for (int32_t column = firstColumn; column < endColumn; ++column) ChooseRepresentative(column, row);
    for (int32_t row = firstRow; row < endRow; ++row)
        for (int32_t column = firstColumn; column < endColumn; ++column) ComputeEdges(column, row);
    // The last steps cover the whole grid: one changed edge can join or split regions far from the
    // area.
    FinishEdges();
    LabelRegions();
    ResetFrontiers();
    // Kept box searches hold the costs of the old representatives.
    NoteTerrainChange();
}

// Reads the graph into tables of its own and adopts them only once everything is in. On false the
// present graph is untouched.
bool CAIPathSearch::Load(CByteStream& stream) {
    int32_t width = 0, height = 0;
    stream.Read(&width, sizeof width);
    stream.Read(&height, sizeof height);
    // The size is checked before it is multiplied and used to allocate, so a damaged header cannot
    // ask for huge tables.
    if (stream.HasFailed() || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        WarningPrint("The sector graph image is refused: its size %d x %d is not within 1..256.\n", width,
                     height);
        return false;
    }
    const int32_t mapWidth = m_map->GetWidth() / kSectorSize, mapHeight = m_map->GetHeight() / kSectorSize;
    if (width != mapWidth || height != mapHeight) {
        WarningPrint("The sector graph image is refused: it has %d x %d sectors, the map %d x %d.\n", width,
                     height, mapWidth, mapHeight);
        return false;
    }
    const size_t sectors = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::array<STables, kClasses> tables;
    for (STables& table : tables) {
        table.edges.resize(sectors * 8);
        table.representatives.resize(sectors);
        table.regions.resize(sectors);
        // Each row holds its edges, then its representatives, then its regions, class after class.
        // Save writes the same order, and the two must change together.
        for (int32_t row = 0; row < height; ++row) {
            const size_t first = static_cast<size_t>(row) * static_cast<size_t>(width);
            stream.Read(&table.edges[first * 8], size_t(width) * 8 * sizeof(int16_t));
            stream.Read(&table.representatives[first], size_t(width));
            stream.Read(&table.regions[first], size_t(width) * sizeof(int16_t));
        }
    }
    // One test after all the reads is enough, as the tables are still local and can be dropped.
    if (stream.HasFailed()) {
        WarningPrint("The sector graph image is refused: it is shorter than its %d x %d sectors.\n", width,
                     height);
        return false;
    }
    m_width = width;
    m_height = height;
    // Comes after the size is set, since it walks the grid by m_width and m_height.
    ForceBorderEdges(tables);
    m_tables = std::move(tables);
    ResetFrontiers();
    NoteTerrainChange();
    return true;
}

// The 16-bit values go out as they lie in memory, so the image has the byte order of the machine
// that wrote it.
bool CAIPathSearch::Save(CByteStream& stream) const {
    stream.WriteValue<int32_t>(m_width);
    stream.WriteValue<int32_t>(m_height);
    for (const STables& table : m_tables) {
        for (int32_t row = 0; row < m_height; ++row) {
            const size_t first = static_cast<size_t>(row) * static_cast<size_t>(m_width);
            stream.Write(&table.edges[first * 8], size_t(m_width) * 8 * sizeof(int16_t));
            stream.Write(&table.representatives[first], size_t(m_width));
            stream.Write(&table.regions[first], size_t(m_width) * sizeof(int16_t));
        }
    }
    return !stream.HasFailed();
}
