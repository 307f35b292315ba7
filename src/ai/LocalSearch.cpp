#include "ai/LocalSearch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ai/AIMap.h"
#include "core/Prefetch.h"

namespace {

struct SNeighbour {
    int32_t dx, dy, base, back;
    int32_t offset; // in window cells
};
// The order in which an expansion relaxes the neighbours; back = code toward the cell.
constexpr SNeighbour Step(int32_t dx, int32_t dy, int32_t base, int32_t back) {
    return {dx, dy, base, back, dy * CLocalSearch::kSide + dx};
}
constexpr SNeighbour kNeighbours[8] = {Step(-1, 1, 1448, 8), Step(0, 1, 1024, 1),  Step(1, 1, 1448, 2),
                                       Step(1, 0, 1024, 3),  Step(-1, 0, 1024, 7), Step(-1, -1, 1448, 6),
                                       Step(0, -1, 1024, 5), Step(1, -1, 1448, 4)};

constexpr bool Interior(int32_t index) {
    return index >= 1 && index <= CLocalSearch::kSide - 2;
}

constexpr bool InteriorCell(int32_t index) {
    return Interior(index % CLocalSearch::kSide) && Interior(index / CLocalSearch::kSide);
}

// Every cell unreached, not closed, no back direction; only the frame is outside.
constexpr auto kFreshNodes = [] {
    std::array<CLocalNode, CLocalSearch::kSide * CLocalSearch::kSide> nodes{};
    for (int32_t index = 0; index < CLocalSearch::kSide * CLocalSearch::kSide; ++index)
        nodes[size_t(index)].inside = InteriorCell(index) ? 1 : 0;
    return nodes;
}();

// The costs of a fresh window: the frame holds the fence cost, which no step lowers.
constexpr auto kFreshCosts = [] {
    std::array<int32_t, CLocalSearch::kSide * CLocalSearch::kSide> costs{};
    for (int32_t index = 0; index < CLocalSearch::kSide * CLocalSearch::kSide; ++index)
        costs[size_t(index)] = InteriorCell(index) ? CLocalSearch::kUnreached : CLocalSearch::kFenced;
    return costs;
}();

} // namespace

static_assert(kSlopeTableRange == CAIMap::kSlopeRange);

int32_t DirectionCode(int32_t dx, int32_t dy) {
    for (int32_t code = 1; code <= 8; ++code) {
        if (kDirectionDx[size_t(code)] == dx && kDirectionDy[size_t(code)] == dy) return code;
    }
    return 0;
}

CLocalSearch::CLocalSearch() {
    Init(nullptr, 0);
}

void CLocalSearch::Init(CAIMap* map, uint8_t mode) {
    m_map = map;
    m_mode = mode;
    for (int32_t index = 0; index < kCells; ++index) ResetNode(index);
    m_queue.Clear();
    m_rows.fill(nullptr);
    m_touched.assign(size_t(2 * kCells), 0);
    m_touchedCount = 0;
    m_current = -1;
    m_active = 0;
    m_presenceSaved = 0;
    m_class = -1;
    m_presenceThreshold = 0;
}

void CLocalSearch::ResetNode(int32_t index) {
    m_costs[size_t(index)] = kFreshCosts[size_t(index)];
    m_nodes[size_t(index)] = kFreshNodes[size_t(index)];
}

bool CLocalSearch::InMap(int32_t x, int32_t y) const {
    return m_map && m_map->Contains(x, y);
}

void CLocalSearch::SetProfile(const CMoveProfile& profile, int32_t movementClass, uint8_t presenceThreshold) {
    m_profile = profile;
    m_class = movementClass;
    m_presenceThreshold = presenceThreshold;
}

namespace {

bool WindowOrigin(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t& originX, int32_t& originY) {
    if (std::abs(x1 - x2) >= 32 || std::abs(y1 - y2) >= 32) return false;
    originX = std::min((x1 + x2) / 2 - 16, std::min(x1, x2) - 1);
    originY = std::min((y1 + y2) / 2 - 16, std::min(y1, y2) - 1);
    return true;
}

} // namespace

// The window indices lo .. hi − 1 (within first .. kSide − first − 1) whose cells lie in
// 0 .. size − 1 of the map for a window origin.
void CLocalSearch::MapSpan(int32_t first, int32_t size, int32_t origin, int32_t& lo, int32_t& hi) {
    lo = std::max(first, -origin);
    hi = std::max(lo, std::min(kSide - first, size - origin));
}

bool CLocalSearch::PlaceWindow(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!InMap(x1, y1) || !InMap(x2, y2) || !WindowOrigin(x1, y1, x2, y2, m_originX, m_originY)) return false;
    RefreshRows();
    return true;
}

void CLocalSearch::RefreshRows() {
    m_windowOnMap = m_originX >= 0 && m_originY >= 0 && m_originX + kSide <= m_map->GetWidth() &&
                    m_originY + kSide <= m_map->GetHeight();
    // The window's cells are asked for at once: its rows lie a map row apart, too far
    // for the hardware to guess, and a search soon reads most of them.
    const int32_t x0 = std::max(m_originX, 0), x1 = std::min(m_originX + kSide, m_map->GetWidth());
    for (int32_t wy = 0; wy < kSide; ++wy) {
        const int32_t y = m_originY + wy;
        CAICell* row = y >= 0 && y < m_map->GetHeight() ? m_map->CellRow(y) : nullptr;
        m_rows[size_t(wy)] = row;
        if (row && x0 < x1) PrefetchRange(row + x0, row + x1);
    }
}

void CLocalSearch::Start(int32_t x, int32_t y) {
    const int32_t index = Index(x - m_originX, y - m_originY);
    CLocalNode& node = m_nodes[size_t(index)];
    m_costs[size_t(index)] = 0;
    node.back = 0;
    node.closed = 1;
    m_queue.Clear();
    m_current = index;
    m_active = 1;
}

bool CLocalSearch::SetUpPair(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!PlaceWindow(x1, y1, x2, y2)) return false;
    Start(x1, y1);
    return true;
}

bool CLocalSearch::SetUpPair(int32_t movementClass, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    CMoveProfile profile;
    m_map->FillMoveProfile(movementClass, profile);
    SetProfile(profile, movementClass, CAIMap::GetClassPresenceLimit(movementClass));
    return SetUpPair(x1, y1, x2, y2);
}

bool CLocalSearch::SetUpBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t startX, int32_t startY) {
    const int32_t width = std::abs(x1 - x0), height = std::abs(y1 - y0);
    if (width + 4 > 32 || height + 4 > 32) return false;
    if (startX < std::min(x0, x1) || startX > std::max(x0, x1) || startY < std::min(y0, y1) ||
        startY > std::max(y0, y1) || !InMap(startX, startY))
        return false;
    m_originX = std::min(x0, x1) - 1;
    m_originY = std::min(y0, y1) - 1;
    RefreshRows();
    const auto fence = [this](int32_t x, int32_t y) {
        CLocalNode& node = m_nodes[size_t(Index(x, y))];
        if (!node.inside) return;
        node.inside = 0;
        m_costs[size_t(Index(x, y))] = kFenced;
        Touch(Index(x, y));
    };
    for (int32_t i = 0; i < kSide; ++i) {
        fence(i, height + 2);
        fence(width + 2, i);
    }
    Start(startX, startY);
    return true;
}

bool CLocalSearch::SetUpBox(int32_t movementClass, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                            int32_t startX, int32_t startY) {
    CMoveProfile profile;
    m_map->FillMoveProfile(movementClass, profile);
    SetProfile(profile, movementClass, CAIMap::GetClassPresenceLimit(movementClass));
    return SetUpBox(x0, y0, x1, y1, startX, startY);
}

CLocalSearch::SStepRules CLocalSearch::StepRules() const {
    return {m_profile.terrain, m_profile.slope, m_profile.classShift, m_originX, m_map->GetWidth(),
            m_presenceThreshold};
}

void CLocalSearch::ExpandMinimum() {
    if (m_current < 0) return;
    const SStepRules rules = StepRules();
    if (m_windowOnMap) {
        m_mode == 0 ? Expand<0, true>(rules) : Expand<1, true>(rules);
    } else {
        m_mode == 0 ? Expand<0, false>(rules) : Expand<1, false>(rules);
    }
}

template <int Mode, bool OnMap> void CLocalSearch::Expand(const SStepRules& rules) {
    const int32_t index = m_current;
    m_nodes[size_t(index)].closed = 1;
    m_queue.Take(index);
    Touch(index);
    Relax<Mode, OnMap>(index, m_costs[size_t(index)], rules);
    FindMinimum();
}

// Runs to the end with the mode, the window's place and the step rules read once: the
// compiler cannot keep members in registers across the stores into the node array.
template <int Mode, bool OnMap> void CLocalSearch::ExpandAll() {
    const SStepRules rules = StepRules();
    while (m_current >= 0) Expand<Mode, OnMap>(rules);
}

// Mode 0 prices a step by the terrain of the cell entered and the rise into it; mode 1
// by the terrain of the current cell and the rise from the neighbour into it. A window
// wholly on the map needs no test of its rows and columns.
template <int Mode, bool OnMap>
void CLocalSearch::Relax(int32_t index, int32_t currentCost, const SStepRules& rules) {
    const int32_t x = index % kSide, y = index / kSide;
    const int32_t mapX = rules.originX + x, width = rules.mapWidth;
    const int32_t shift = rules.classShift;
    const int32_t* terrainCosts = rules.terrain;
    const int32_t* slope = rules.slope;
    const uint8_t threshold = rules.presenceThreshold;
    // The current cell is an interior window cell, so the rows above and below are
    // window rows; it lies in the map: only such cells are started from or entered.
    const std::array<const CAICell*, 3> rows{m_rows[size_t(y - 1)], m_rows[size_t(y)], m_rows[size_t(y + 1)]};
    const CAICell& cell = rows[1][mapX];
    const uint8_t ownPresence = cell.presence;
    const int32_t ownHeight = cell.height;
    const int32_t ownTerrain = terrainCosts[cell.classCodes >> shift & 0xF];
    // A neighbour is kept out by a unit's presence above the threshold unless the current
    // cell holds as much: one compare against the greater of the two limits.
    const int32_t presenceLimit = std::max(int32_t{threshold}, int32_t{ownPresence} - 1);
    // Unrolled, each step has its own branches for the predictor to learn.
#pragma GCC unroll 8
    for (const SNeighbour& step : kNeighbours) {
        const int32_t next = index + step.offset;
        // Closed, outside and fenced cells cost no more than the current one.
        const int32_t nextCost = m_costs[size_t(next)];
        if (currentCost >= nextCost) continue;
        const CAICell* row = rows[size_t(1 + step.dy)];
        const int32_t nextX = mapX + step.dx;
        if (!OnMap && (!row || static_cast<uint32_t>(nextX) >= static_cast<uint32_t>(width))) continue;
        const CAICell& neighbour = row[nextX];
        if (int32_t{neighbour.presence} > presenceLimit) continue;
        const int32_t rise = int32_t{neighbour.height} - ownHeight;
        const int32_t terrain = Mode == 0 ? terrainCosts[neighbour.classCodes >> shift & 0xF] : ownTerrain;
        if (terrain < 0) {
            // In mode 0 no step enters a cell of impassable terrain: it is fenced, so the
            // next neighbour asking for it stops at its cost.
            if (Mode == 0 && nextCost == kUnreached) {
                m_costs[size_t(next)] = kFenced;
                Touch(next);
            }
            continue;
        }
        const int32_t factor = SlopeFactor(slope, Mode == 0 ? rise : -rise);
        if (factor < 0) continue;
        const int32_t price = StepPrice(terrain, factor, step.base);
        const int64_t total = int64_t{currentCost} + price;
        if (total >= nextCost) continue;
        m_costs[size_t(next)] = static_cast<int32_t>(total);
        m_nodes[size_t(next)].back = static_cast<uint8_t>(step.back);
        m_queue.Requeue(next, static_cast<int32_t>(total), uint32_t(x + step.dx) % 4);
    }
}

void CLocalSearch::Run() {
    if (!m_active) return;
    if (m_windowOnMap) {
        m_mode == 0 ? ExpandAll<0, true>() : ExpandAll<1, true>();
    } else {
        m_mode == 0 ? ExpandAll<0, false>() : ExpandAll<1, false>();
    }
}

template <int Mode, bool OnMap> bool CLocalSearch::ExpandUntil(int32_t target) {
    const SStepRules rules = StepRules();
    while (m_current >= 0) {
        if (m_current == target) return true;
        Expand<Mode, OnMap>(rules);
    }
    return false;
}

bool CLocalSearch::RunUntilReached(int32_t x, int32_t y) {
    const int32_t wx = x - m_originX, wy = y - m_originY;
    if (!m_active || wx < 0 || wy < 0 || wx >= kSide || wy >= kSide) return false;
    const int32_t target = Index(wx, wy);
    if (m_windowOnMap) return m_mode == 0 ? ExpandUntil<0, true>(target) : ExpandUntil<1, true>(target);
    return m_mode == 0 ? ExpandUntil<0, false>(target) : ExpandUntil<1, false>(target);
}

template <int ForwardMode, int BackwardMode, bool OnMap>
int32_t CLocalSearch::MeetIn(CLocalSearch& forward, CLocalSearch& backward) {
    const SStepRules forwardRules = forward.StepRules(), backwardRules = backward.StepRules();
    for (;;) {
        if (forward.m_current >= 0) forward.Expand<ForwardMode, OnMap>(forwardRules);
        if (backward.m_current >= 0) backward.Expand<BackwardMode, OnMap>(backwardRules);
        const int32_t forwardNext = forward.m_current, backwardNext = backward.m_current;
        if (forwardNext >= 0 && backward.Settled(forwardNext)) return forwardNext;
        if (backwardNext >= 0 && forward.Settled(backwardNext)) return backwardNext;
        if (forwardNext < 0 || backwardNext < 0) return -1;
    }
}

bool CLocalSearch::Meet(CLocalSearch& forward, CLocalSearch& backward, int32_t& x, int32_t& y) {
    // The usual pair: a forward search in mode 0 and a backward one in mode 1 over one
    // window, where a cell has the same index in both.
    if (forward.m_originX == backward.m_originX && forward.m_originY == backward.m_originY &&
        forward.m_windowOnMap == backward.m_windowOnMap && forward.m_mode == 0 && backward.m_mode == 1) {
        const int32_t met = forward.m_windowOnMap ? MeetIn<0, 1, true>(forward, backward)
                                                  : MeetIn<0, 1, false>(forward, backward);
        if (met < 0) return false;
        x = forward.m_originX + met % kSide;
        y = forward.m_originY + met / kSide;
        return true;
    }
    for (;;) {
        forward.Step();
        backward.Step();
        if (forward.CheapestOpen(x, y) && backward.CostAt(x, y) != kUnreached) return true;
        if (backward.CheapestOpen(x, y) && forward.CostAt(x, y) != kUnreached) return true;
        int32_t ox, oy;
        if (!forward.CheapestOpen(ox, oy) || !backward.CheapestOpen(ox, oy)) return false;
    }
}

bool CLocalSearch::RunUntilNear(int32_t x, int32_t y, int32_t distance) {
    if (!m_active) return false;
    while (m_current >= 0) {
        const int32_t dx = std::abs(m_originX + m_current % kSide - x);
        const int32_t dy = std::abs(m_originY + m_current / kSide - y);
        const int32_t shorter = std::min(dx, dy);
        ExpandMinimum();
        if (std::max(dx, dy) - shorter + shorter * 1448 / 1024 < distance) return true;
    }
    return false;
}

int32_t CLocalSearch::CostAt(int32_t x, int32_t y) const {
    const int32_t wx = x - m_originX, wy = y - m_originY;
    if (wx < 0 || wy < 0 || wx >= kSide || wy >= kSide) return kUnreached;
    const int32_t index = Index(wx, wy);
    return m_nodes[size_t(index)].closed ? m_costs[size_t(index)] : kUnreached;
}

void CLocalSearch::ExtractPath(int32_t x, int32_t y, CPathPointList& out) const {
    out.Clear();
    int32_t wx = x - m_originX, wy = y - m_originY;
    if (wx < 0 || wy < 0 || wx >= kSide || wy >= kSide) return;
    // Back directions lead to the start in fewer steps than the window has cells.
    for (int32_t guard = 0; guard < kSide * kSide; ++guard) {
        out.InsertHead(m_originX + wx, m_originY + wy);
        const int32_t back = m_nodes[size_t(Index(wx, wy))].back;
        if (back == 0) return;
        wx += kDirectionDx[size_t(back)];
        wy += kDirectionDy[size_t(back)];
        if (wx < 0 || wy < 0 || wx >= kSide || wy >= kSide) return;
    }
}

void CLocalSearch::WriteDirections() const {
    CAIGrid<uint8_t>& grid = m_map->GetDirectionGrid();
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    MapSpan(1, std::min(grid.GetWidth(), m_map->GetWidth()), m_originX, x0, x1);
    MapSpan(1, std::min(grid.GetHeight(), m_map->GetHeight()), m_originY, y0, y1);
    // Written without branches: whether a cell was reached follows no pattern.
    for (int32_t wy = y0; wy < y1; ++wy) {
        uint8_t* row = grid.Row(m_originY + wy) + (m_originX + x0);
        const int32_t* costs = &m_costs[size_t(Index(x0, wy))];
        const CLocalNode* nodes = &m_nodes[size_t(Index(x0, wy))];
        // A cell already holding a direction keeps it; an empty one reached takes its own.
        for (int32_t i = 0; i < x1 - x0; ++i) {
            const uint8_t held = row[i];
            const uint8_t write = uint8_t(0u - uint32_t((costs[i] != kUnreached) & (held == 0)));
            row[i] = uint8_t(held | (nodes[i].back & write));
        }
    }
}

void CLocalSearch::SavePresence(bool clear) {
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    MapSpan(0, m_map->GetWidth(), m_originX, x0, x1);
    MapSpan(0, m_map->GetHeight(), m_originY, y0, y1);
    for (int32_t wy = y0; wy < y1; ++wy) {
        CAICell* row = m_map->CellRow(m_originY + wy);
        for (int32_t wx = x0; wx < x1; ++wx) {
            CAICell& cell = row[m_originX + wx];
            m_savedPresence[size_t(Index(wx, wy))] = cell.presence;
            if (clear) cell.presence = 0;
        }
    }
    m_presenceSaved = 1;
}

void CLocalSearch::RestorePresence() {
    if (!m_presenceSaved) return;
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    MapSpan(0, m_map->GetWidth(), m_originX, x0, x1);
    MapSpan(0, m_map->GetHeight(), m_originY, y0, y1);
    for (int32_t wy = y0; wy < y1; ++wy) {
        CAICell* row = m_map->CellRow(m_originY + wy);
        for (int32_t wx = x0; wx < x1; ++wx)
            row[m_originX + wx].presence = m_savedPresence[size_t(Index(wx, wy))];
    }
    m_presenceSaved = 0;
}

void CLocalSearch::Release() {
    // A search that touched much of the window is cleaned whole, in two block copies.
    if (m_touchedCount > size_t(kCells / 4)) {
        m_nodes = kFreshNodes;
        m_costs = kFreshCosts;
    } else {
        for (size_t i = 0; i < m_touchedCount; ++i) ResetNode(m_touched[i]);
        m_queue.ForEach([this](int32_t index) { ResetNode(index); });
    }
    m_queue.Clear();
    // A start that was never expanded is not queued; it is cleaned as well so the next
    // set-up does not find it closed.
    if (m_current >= 0) ResetNode(m_current);
    m_touchedCount = 0;
    m_current = -1;
    m_active = 0;
    m_class = -1;
    m_presenceThreshold = 0;
}

bool CLocalSearch::SlideWindow(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool keepBelowBorder) {
    int32_t originX = 0, originY = 0;
    if (!InMap(x1, y1) || !InMap(x2, y2) || !WindowOrigin(x1, y1, x2, y2, originX, originY)) return false;
    const int32_t shiftX = originX - m_originX, shiftY = originY - m_originY;
    if (std::abs(shiftX) >= 31 || std::abs(shiftY) >= 31) return false;
    m_originX = originX;
    m_originY = originY;
    RefreshRows();
    // The interior cells both windows hold: new window indices left..right, top..bottom.
    const int32_t left = std::max(1, 1 - shiftX), right = std::min(kSide - 2, kSide - 2 - shiftX);
    const int32_t top = std::max(1, 1 - shiftY), bottom = std::min(kSide - 2, kSide - 2 - shiftY);
    const int32_t count = right - left + 1;
    int32_t border = kUnreached;
    // The least cost the old window reached on its border; fenced cells reached nothing.
    const auto lower = [&border](int32_t cost) {
        if (cost != kFenced) border = std::min(border, cost);
    };
    const auto fresh = [this](int32_t from, int32_t cells) {
        std::copy_n(&kFreshNodes[size_t(from)], cells, &m_nodes[size_t(from)]);
        std::copy_n(&kFreshCosts[size_t(from)], cells, &m_costs[size_t(from)]);
    };
    // The shared cells move within the arrays, row by row in the order that reads each
    // row before it is written; a row's other cells are fresh once it moved.
    for (int32_t i = 0; i <= bottom - top; ++i) {
        const int32_t y = shiftY > 0 ? top + i : bottom - i;
        const int32_t from = Index(left + shiftX, y + shiftY), to = Index(left, y);
        std::memmove(&m_nodes[size_t(to)], &m_nodes[size_t(from)], sizeof(CLocalNode) * size_t(count));
        std::memmove(&m_costs[size_t(to)], &m_costs[size_t(from)], sizeof(int32_t) * size_t(count));
        fresh(Index(0, y), left);
        fresh(to + count, kSide - left - count);
        const int32_t oy = y + shiftY;
        if (oy == 1 || oy == kSide - 2) {
            for (int32_t c = 0; c < count; ++c) lower(m_costs[size_t(to + c)]);
        } else {
            // The old window's first and last interior columns, where they were carried.
            if (left + shiftX == 1) lower(m_costs[size_t(to)]);
            if (right + shiftX == kSide - 2) lower(m_costs[size_t(to + count - 1)]);
        }
    }
    fresh(0, Index(0, top));
    fresh(Index(0, bottom + 1), kCells - Index(0, bottom + 1));
    m_queue.Clear();
    m_touchedCount = 0;
    // Cells outside the shared part are fresh: nothing to close, queue or re-open there.
    for (int32_t y = top; y <= bottom; ++y) {
        for (int32_t x = left; x <= right; ++x) {
            const int32_t index = Index(x, y);
            CLocalNode& node = m_nodes[size_t(index)];
            if (!node.inside) {
                Touch(index);
                continue;
            }
            // A cell fenced for its terrain was never reached.
            if (m_costs[size_t(index)] == kFenced) m_costs[size_t(index)] = kUnreached;
            if (m_costs[size_t(index)] == kUnreached) continue;
            if (keepBelowBorder) {
                if (m_costs[size_t(index)] < border) {
                    node.closed = 1;
                    Touch(index);
                } else {
                    node.closed = 0;
                    Requeue(index);
                }
            } else if (node.closed) {
                Touch(index);
            } else {
                Requeue(index);
            }
        }
    }
    FindMinimum();
    return true;
}
