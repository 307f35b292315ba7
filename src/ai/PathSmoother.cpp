/*
 * Re-routes a cell path through its close surroundings by dynamic programming. Each path step
 * looks up a template by its incoming and outgoing direction codes; the states are the small moves
 * allowed around the current cell, and Step carries their costs from one cell to the next. States
 * refer to trace nodes in m_pool that point back towards the first cell. Once the last cell is
 * reached, Smooth follows the cheapest trace to rebuild the cells and starts over on them. Pool,
 * cell lists and current cell are members, so one smoother can run just one Smooth at a time.
 */
#include "ai/PathSmoother.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ai/AIMap.h"

namespace {

using SPoint = SSmoothPoint;

SPoint Offset(int32_t code) {
    return {kDirectionDx[size_t(code)], kDirectionDy[size_t(code)]};
}

// Codes go round in 45° steps, so odd ones are the axis directions and even ones the diagonals: 1
// is (0, −1), 2 is (−1, −1). Code 0, no step, counts as not orthogonal.
bool IsOrthogonal(int32_t code) {
    return code % 2 == 1;
}

// Steps of 45° between two codes, the short way round: codes 1 and 8 differ by 7 but lie min(7, 1)
// = 1 step apart. For codes 1..8 the result is 0..4.
int32_t Turn(int32_t d1, int32_t d2) {
    const int32_t difference = std::abs(d1 - d2);
    return std::min(difference, 8 - difference);
}

CTemplateMove Move(SPoint start, SPoint end, int32_t index) {
    return {start.x, start.y, end.x, end.y, index};
}

int32_t MoveCode(const CTemplateMove& move) {
    return DirectionCode(move.endX - move.startX, move.endY - move.startY);
}

// The moves of a heading; heading 0 has a forward form (leaving the cell) and a
// reversed one (arriving at it).
std::vector<CTemplateMove> MoveList(int32_t heading, bool reversed) {
    std::vector<CTemplateMove> moves;
    if (heading == 0) {
        // Index k − 1 ties a move to its direction code; Smooth seeds its first states and reads
        // its last ones by this numbering.
        for (int32_t k = 1; k <= 8; ++k)
            moves.push_back(reversed ? Move(-Offset(k), {}, k - 1) : Move({}, Offset(k), k - 1));
        return moves;
    }
    const SPoint u = Offset(heading);
    if (IsOrthogonal(heading)) {
        // For an axis heading p is the unit vector at right angles to u: heading 1, (0, −1), has p
        // = (1, 0). The moves start on the cell or beside it and end one step further along u, so
        // none starts where another ends.
        static constexpr SPoint kSide[9] = {{}, {1, 0}, {}, {0, -1}, {}, {-1, 0}, {}, {0, 1}, {}};
        const SPoint p = kSide[heading];
        const SPoint list[7][2] = {{{}, u},     {-p, u - p}, {p, u + p}, {-p, u},
                                   {{}, u + p}, {p, u},      {{}, u - p}};
        for (int32_t i = 0; i < 7; ++i) moves.push_back(Move(list[i][0], list[i][1], i));
    } else {
        // c is one axis part of the diagonal and u − c the other: heading 6, (1, 1), gives c = (0,
        // 1) and u − c = (1, 0). Moves 5 to 8 take the corner in two axis steps, so here moves can
        // follow one another within a single path step.
        static constexpr SPoint kComponent[9] = {{}, {}, {0, -1}, {}, {-1, 0}, {}, {0, 1}, {}, {1, 0}};
        const SPoint c = kComponent[heading];
        const SPoint list[9][2] = {{{}, u}, {c, u + c},  {c - u, c}, {u - c, u + u - c}, {-c, u - c},
                                   {{}, c}, {{}, u - c}, {c, u},     {u - c, u}};
        for (int32_t i = 0; i < 9; ++i) moves.push_back(Move(list[i][0], list[i][1], i));
    }
    return moves;
}

// Prices m2 as the successor of m1. The step factor is in 1/1024ths: 1024 leaves the base cost as
// it is, 1448 is about √2 times it for going straight on along a diagonal. Codes 1 then 4 make a
// turn of 3, so factor 512 and 2 extra turns.
CMoveTransition MakeMoveTransition(const CTemplateMove& m1, const CTemplateMove& m2) {
    const int32_t d1 = MoveCode(m1), d2 = MoveCode(m2);
    const int32_t turn = Turn(d1, d2);
    static constexpr int32_t kStepByTurn[5] = {1024, 1145, 1134, 512, 0};
    int32_t stepCost = kStepByTurn[turn];
    if (!IsOrthogonal(d1) && turn == 0) stepCost = 1448;
    if (!IsOrthogonal(d1) && turn == 2) stepCost = 1608;
    CMoveTransition transition;
    transition.from = m1.index;
    transition.to = m2.index;
    transition.startX = m2.startX;
    transition.startY = m2.startY;
    transition.deltaX = m2.endX - m2.startX;
    transition.deltaY = m2.endY - m2.startY;
    transition.extraTurns = std::max(turn - 1, 0);
    transition.stepCost = stepCost;
    transition.back = OppositeDirection(d2);
    return transition;
}

CMoveTemplate MakeTemplate(int32_t incoming, int32_t outgoing) {
    std::vector<CTemplateMove> p = MoveList(incoming, false);
    // The incoming moves are written relative to the previous cell; shifting them back by their
    // heading puts them in the frame of the current cell, where they can be compared with q. For
    // heading 7, (1, 0), the move (0, 0) to (1, 0) becomes (−1, 0) to (0, 0).
    if (incoming != 0) {
        const SPoint u = Offset(incoming);
        for (CTemplateMove& move : p) {
            move.startX -= u.x, move.startY -= u.y;
            move.endX -= u.x, move.endY -= u.y;
        }
    }
    const std::vector<CTemplateMove> q = MoveList(outgoing, outgoing == 0);
    CMoveTemplate result;
    // A move found in both lists was already paid for in the previous step, so its state is
    // carried over rather than charged again.
    for (const CTemplateMove& m1 : p) {
        for (const CTemplateMove& m2 : q) {
            if (m1.startX == m2.startX && m1.startY == m2.startY && m1.endX == m2.endX && m1.endY == m2.endY)
                result.shared.push_back({m1.index, m2.index});
        }
    }
    for (const CTemplateMove& m1 : p) {
        for (const CTemplateMove& m2 : q) {
            if (m2.startX == m1.endX && m2.startY == m1.endY)
                result.incoming.push_back(MakeMoveTransition(m1, m2));
        }
    }
    // Yields transitions only for diagonal headings, where moves 2, 4, 5 and 6 end where 1, 3, 7
    // and 8 start. No chain is longer than one transition, so the order within this list does not
    // matter.
    for (const CTemplateMove& m1 : q) {
        for (const CTemplateMove& m2 : q) {
            if (m2.startX == m1.endX && m2.startY == m1.endY)
                result.inner.push_back(MakeMoveTransition(m1, m2));
        }
    }
    return result;
}

// The direction code of a step (dx, dy) with both in −1..1; 0 for no step.
int32_t NeighbourCode(int32_t dx, int32_t dy) {
    static constexpr int32_t kCodes[3][3] = {{2, 3, 4}, {1, 0, 5}, {8, 7, 6}};
    return kCodes[size_t(dx + 1)][size_t(dy + 1)];
}

} // namespace

const std::array<CMoveTemplate, 81>& BuildMoveTemplates() {
    static const std::array<CMoveTemplate, 81> templates = [] {
        std::array<CMoveTemplate, 81> all;
        for (int32_t i = 0; i < 9; ++i)
            for (int32_t j = 0; j < 9; ++j) all[size_t(i * 9 + j)] = MakeTemplate(i, j);
        return all;
    }();
    return templates;
}

// Takes the next node without growing the pool; Smooth must have sized it for the whole pass
// beforehand.
int32_t CPathSmoother::NewTrace(int32_t direction, int32_t link) {
    m_pool[size_t(m_traces)] = {direction, link};
    return m_traces++;
}

int32_t CPathSmoother::TurnPenalty(int32_t extraTurns) const {
    return static_cast<int32_t>(std::nearbyint(extraTurns * static_cast<double>(m_profile.rates[1]) * 60.0));
}

// A crowded end cell blocks the move only if its presence is at least that of the begin cell, so a
// unit inside a crowd can still move out: with a threshold of 10, going from 40 to 30 passes, from
// 30 to 40 does not. A negative terrain or slope factor also forbids the step.
inline bool CPathSmoother::Passable(int32_t bx, int32_t by, int32_t ex, int32_t ey, int32_t& terrain,
                                    int32_t& slope) const {
    if (!m_map->Contains(bx, by) || !m_map->Contains(ex, ey)) return false;
    const CAICell& b = m_map->Cell(bx, by);
    const CAICell& e = m_map->Cell(ex, ey);
    if (e.presence > m_presenceThreshold && e.presence >= b.presence) return false;
    terrain = m_profile.terrain[e.classCodes >> m_profile.classShift & 0xF];
    slope = SlopeFactor(m_profile.slope, int32_t{e.height} - int32_t{b.height});
    return terrain >= 0 && slope >= 0;
}

// Reads the current path cell from m_x and m_y, which must be set before Step runs. A slope factor
// of 1024 leaves the terrain cost unchanged.
inline int64_t CPathSmoother::MoveBase(const CMoveTransition& move) const {
    const int32_t bx = m_x + move.startX, by = m_y + move.startY;
    int32_t terrain = 0, slope = 0;
    if (!Passable(bx, by, bx + move.deltaX, by + move.deltaY, terrain, slope)) return -1;
    return (int64_t{terrain} * slope) >> 10;
}

inline void CPathSmoother::RelaxMove(const CMoveTransition& transition, const SState& from, SState& into,
                                     SMoveBases& bases) {
    if (from.cost == kUnreached) return;
    int64_t& base = bases.values[size_t(transition.to)];
    // The value is kept per target move, and −1 for an impossible move is kept too, so the map is
    // not asked again for it in this step.
    if (base == SMoveBases::kNotReckoned) base = MoveBase(transition);
    if (base < 0) return;
    // A base of 2048 with factor 1145 gives 2290, to which the turn penalty and the cost so far
    // are added.
    const int64_t cost = ((base * transition.stepCost) >> 10) + m_turnPenalties[size_t(transition.extraTurns)] +
                         from.cost;
    // into.cost is at most kUnreached, so whatever passes this test fits the 32-bit cast below. On
    // a tie the earlier route stays.
    if (cost >= into.cost) return;
    into.cost = static_cast<int32_t>(cost);
    // The node is rewritten in place. A state carried over through shared still uses its node from
    // the previous step, so traces linked through that node follow the cheaper route too.
    m_pool[size_t(into.trace)] = {transition.back, from.trace};
}

void CPathSmoother::Step(const CStates& from, CStates& to, const CMoveTemplate& moveTemplate) {
    // What a move costs before its step cost and turn depends only on its cells (every
    // transition into the same move starts and steps alike): reckoned once per step.
    SMoveBases bases;
    for (SState& state : to) state = {kUnreached, NewTrace(0, -1)};
    // The order matters: carried states come first as starting values, incoming transitions may
    // then undercut them, and inner ones come last because they read costs in to that must be
    // settled by then.
    for (const auto& [p, q] : moveTemplate.shared) to[size_t(q)] = from[size_t(p)];
    for (const CMoveTransition& transition : moveTemplate.incoming)
        RelaxMove(transition, from[size_t(transition.from)], to[size_t(transition.to)], bases);
    for (const CMoveTransition& transition : moveTemplate.inner)
        RelaxMove(transition, to[size_t(transition.from)], to[size_t(transition.to)], bases);
}

int32_t CPathSmoother::Smooth(int32_t movementClass, CPathPointList& path, int32_t heading,
                              float endFraction) {
    CMoveProfile profile;
    m_map->FillMoveProfile(movementClass, profile);
    return Smooth(profile, movementClass, CAIMap::GetClassPresenceLimit(movementClass), path, heading,
                  endFraction);
}

int32_t CPathSmoother::Smooth(const CMoveProfile& profile, int32_t movementClass, uint8_t presenceThreshold,
                              CPathPointList& path, int32_t heading, float endFraction) {
    if (path.Size() < 3) return 0;
    // The passes work on the cells and their step codes; the list is rewritten once at the end.
    std::vector<SPoint>& cells = m_cells;
    std::vector<int32_t>& codes = m_codes;
    cells.clear();
    codes.clear();
    for (const SPathPoint& point : path) cells.push_back({point.x, point.y});
    for (size_t i = 1; i < cells.size(); ++i) {
        const SPoint step = cells[i] - cells[i - 1];
        // A repeated cell is refused like a jump, since code 0 is reserved for the two ends of the
        // path in the template lookup.
        if (std::abs(step.x) > 1 || std::abs(step.y) > 1 || (step.x == 0 && step.y == 0)) return kUnreached;
        codes.push_back(NeighbourCode(step.x, step.y));
    }
    m_profile = profile;
    m_class = movementClass;
    m_presenceThreshold = presenceThreshold;
    for (size_t turns = 0; turns < m_turnPenalties.size(); ++turns)
        m_turnPenalties[turns] = TurnPenalty(static_cast<int32_t>(turns));
    const std::array<CMoveTemplate, 81>& templates = BuildMoveTemplates();
    const SPoint head = cells.front(), tail = cells.back();
    // Added to the cost of a diagonal last move: 1024 for an endFraction of 0.5, nothing for 1.
    const int32_t arrivalBonus = static_cast<int32_t>(std::nearbyint((1.0 - endFraction) * 2048.0));
    int32_t best = kUnreached;
    bool rewritten = false;
    int32_t result = kUnreached;
    for (;;) {
        // Nine nodes for the first states and nine for every step.
        m_traces = 0;
        m_pool.resize(std::max(m_pool.size(), 9 * (cells.size() + 1)));
        CStates states, next;
        // Seeds one state for each direction out of the first cell; link −1 marks the end of a
        // trace. Turning away from the given heading is charged from the second 45° on: heading 1
        // and d = 4 are 3 steps apart and pay for 2.
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t d = k + 1;
            const SPoint n = head + Offset(d);
            SState& state = states[size_t(k)];
            state = {kUnreached, NewTrace(OppositeDirection(d), -1)};
            int32_t terrain = 0, slope = 0;
            if (!Passable(head.x, head.y, n.x, n.y, terrain, slope) || slope == 0) continue;
            int64_t cost = (int64_t{terrain} * slope) >> 10;
            if (!IsOrthogonal(d)) cost = (cost * 1448) >> 10;
            state.cost = static_cast<int32_t>(cost + TurnPenalty(std::max(Turn(d, heading) - 1, 0)));
        }
        states[8] = {kUnreached, NewTrace(0, -1)};

        int32_t previous = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            const int32_t l = codes[i];
            m_x = cells[i].x, m_y = cells[i].y;
            Step(states, next, templates[size_t(previous * 9 + l)]);
            states = next;
            previous = l;
        }
        // Outgoing code 0 selects the moves that arrive at the last cell, so the final states are
        // its eight directions of arrival.
        m_x = tail.x, m_y = tail.y;
        Step(states, next, templates[size_t(previous * 9)]);

        int32_t winner = -1;
        result = kUnreached;
        for (int32_t k = 0; k < 8; ++k) {
            if (next[size_t(k)].cost == kUnreached) continue;
            const int64_t cost = int64_t{next[size_t(k)].cost} + (IsOrthogonal(k + 1) ? 0 : arrivalBonus);
            if (cost < result) {
                result = static_cast<int32_t>(std::min<int64_t>(cost, kUnreached - 1));
                winner = k;
            }
        }
        // best starts at kUnreached, so a pass in which nothing arrives stops here too, before
        // winner is used as an index. After a later pass, cells still hold the path rebuilt by the
        // pass before.
        if (result >= best) break;
        best = result;

        // The winning trace runs back from the last cell to the first.
        std::vector<SPoint>& rebuilt = m_rebuilt;
        rebuilt.assign(1, tail);
        SPoint at = tail;
        int32_t trace = next[size_t(winner)].trace;
        // guard ends the walk after as many steps as there are nodes, should the links ever form a
        // ring.
        for (int32_t guard = 0; trace >= 0 && guard < m_traces; ++guard) {
            at = at + Offset(m_pool[size_t(trace)].direction);
            rebuilt.push_back(at);
            trace = m_pool[size_t(trace)].link;
        }
        // A trace that does not lead back to the first cell leaves the path as it was.
        if (trace >= 0 || !(at == head)) break;
        // A pass that gives back the cells it was given would be repeated to the same
        // cost by the next, which then stops: this one is the last.
        if (std::equal(rebuilt.rbegin(), rebuilt.rend(), cells.begin(), cells.end())) {
            rewritten = true;
            break;
        }
        cells.assign(rebuilt.rbegin(), rebuilt.rend());
        codes.clear();
        for (size_t i = 1; i < cells.size(); ++i)
            codes.push_back(NeighbourCode(cells[i].x - cells[i - 1].x, cells[i].y - cells[i - 1].y));
        rewritten = true;
    }
    // Append stores zero speed and flags, so rewriting clears both along the whole path even when
    // the cells came back unchanged. If no pass succeeded, the caller's entries stay untouched.
    if (rewritten) {
        path.Clear();
        for (const SPoint& cell : cells) path.Append(cell.x, cell.y);
    }
    return result;
}
