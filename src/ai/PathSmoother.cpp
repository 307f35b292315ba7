#include "ai/PathSmoother.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ai/AIMap.h"

namespace {

struct SPoint {
    int32_t x = 0, y = 0;
    SPoint operator+(SPoint other) const { return {x + other.x, y + other.y}; }
    SPoint operator-(SPoint other) const { return {x - other.x, y - other.y}; }
    SPoint operator-() const { return {-x, -y}; }
    bool operator==(const SPoint&) const = default;
};

SPoint Offset(int32_t code) {
    return {kDirectionDx[size_t(code)], kDirectionDy[size_t(code)]};
}

bool IsOrthogonal(int32_t code) {
    return code % 2 == 1;
}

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
        for (int32_t k = 1; k <= 8; ++k)
            moves.push_back(reversed ? Move(-Offset(k), {}, k - 1) : Move({}, Offset(k), k - 1));
        return moves;
    }
    const SPoint u = Offset(heading);
    if (IsOrthogonal(heading)) {
        static constexpr SPoint kSide[9] = {{}, {1, 0}, {}, {0, -1}, {}, {-1, 0}, {}, {0, 1}, {}};
        const SPoint p = kSide[heading];
        const SPoint list[7][2] = {{{}, u},     {-p, u - p}, {p, u + p}, {-p, u},
                                   {{}, u + p}, {p, u},      {{}, u - p}};
        for (int32_t i = 0; i < 7; ++i) moves.push_back(Move(list[i][0], list[i][1], i));
    } else {
        static constexpr SPoint kComponent[9] = {{}, {}, {0, -1}, {}, {-1, 0}, {}, {0, 1}, {}, {1, 0}};
        const SPoint c = kComponent[heading];
        const SPoint list[9][2] = {{{}, u}, {c, u + c},  {c - u, c}, {u - c, u + u - c}, {-c, u - c},
                                   {{}, c}, {{}, u - c}, {c, u},     {u - c, u}};
        for (int32_t i = 0; i < 9; ++i) moves.push_back(Move(list[i][0], list[i][1], i));
    }
    return moves;
}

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
    if (incoming != 0) {
        const SPoint u = Offset(incoming);
        for (CTemplateMove& move : p) {
            move.startX -= u.x, move.startY -= u.y;
            move.endX -= u.x, move.endY -= u.y;
        }
    }
    const std::vector<CTemplateMove> q = MoveList(outgoing, outgoing == 0);
    CMoveTemplate result;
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
    for (const CTemplateMove& m1 : q) {
        for (const CTemplateMove& m2 : q) {
            if (m2.startX == m1.endX && m2.startY == m1.endY)
                result.inner.push_back(MakeMoveTransition(m1, m2));
        }
    }
    return result;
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

int32_t CPathSmoother::NewTrace(int32_t direction, int32_t link) {
    m_pool.push_back({direction, link});
    return static_cast<int32_t>(m_pool.size() - 1);
}

int32_t CPathSmoother::TurnPenalty(int32_t extraTurns) const {
    return static_cast<int32_t>(std::nearbyint(extraTurns * static_cast<double>(m_profile.rates[1]) * 60.0));
}

bool CPathSmoother::Passable(int32_t bx, int32_t by, int32_t ex, int32_t ey, int32_t& terrain,
                             int32_t& slope) const {
    if (!m_map->Contains(bx, by) || !m_map->Contains(ex, ey)) return false;
    const CAICell& b = m_map->Cell(bx, by);
    const CAICell& e = m_map->Cell(ex, ey);
    if (e.presence > m_presenceThreshold && e.presence >= b.presence) return false;
    terrain = m_profile.terrain[e.classCodes >> m_profile.classShift & 0xF];
    slope = SlopeFactor(m_profile.slope, int32_t{e.height} - int32_t{b.height});
    return terrain >= 0 && slope >= 0;
}

void CPathSmoother::RelaxMove(const CMoveTransition& transition, const SState& from, SState& into) {
    if (from.cost == kUnreached) return;
    const int32_t bx = m_x + transition.startX, by = m_y + transition.startY;
    int32_t terrain = 0, slope = 0;
    if (!Passable(bx, by, bx + transition.deltaX, by + transition.deltaY, terrain, slope)) return;
    const int64_t cost = ((((int64_t{terrain} * slope) >> 10) * transition.stepCost) >> 10) +
                         TurnPenalty(transition.extraTurns) + from.cost;
    if (cost >= into.cost) return;
    into.cost = static_cast<int32_t>(cost);
    m_pool[size_t(into.trace)] = {transition.back, from.trace};
}

void CPathSmoother::Step(const CStates& from, CStates& to, const CMoveTemplate& moveTemplate) {
    for (SState& state : to) state = {kUnreached, NewTrace(0, -1)};
    for (const auto& [p, q] : moveTemplate.shared) to[size_t(q)] = from[size_t(p)];
    for (const CMoveTransition& transition : moveTemplate.incoming)
        RelaxMove(transition, from[size_t(transition.from)], to[size_t(transition.to)]);
    for (const CMoveTransition& transition : moveTemplate.inner)
        RelaxMove(transition, to[size_t(transition.from)], to[size_t(transition.to)]);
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
    for (size_t i = 1; i < path.Size(); ++i) {
        if (DirectionCode(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y) == 0) return kUnreached;
    }
    m_profile = profile;
    m_class = movementClass;
    m_presenceThreshold = presenceThreshold;
    const std::array<CMoveTemplate, 81>& templates = BuildMoveTemplates();
    const SPoint head{path.Front().x, path.Front().y}, tail{path.Back().x, path.Back().y};
    const int32_t arrivalBonus = static_cast<int32_t>(std::nearbyint((1.0 - endFraction) * 2048.0));
    int32_t best = kUnreached;
    for (;;) {
        m_pool.clear();
        m_pool.reserve(path.Size() * 10 + 50);
        CStates states, next;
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
        for (size_t i = 0; i + 1 < path.Size(); ++i) {
            const int32_t l = DirectionCode(path[i + 1].x - path[i].x, path[i + 1].y - path[i].y);
            m_x = path[i].x, m_y = path[i].y;
            Step(states, next, templates[size_t(previous * 9 + l)]);
            states = next;
            previous = l;
        }
        m_x = tail.x, m_y = tail.y;
        Step(states, next, templates[size_t(previous * 9)]);

        int32_t result = kUnreached, winner = -1;
        for (int32_t k = 0; k < 8; ++k) {
            if (next[size_t(k)].cost == kUnreached) continue;
            const int64_t cost = int64_t{next[size_t(k)].cost} + (IsOrthogonal(k + 1) ? 0 : arrivalBonus);
            if (cost < result) {
                result = static_cast<int32_t>(std::min<int64_t>(cost, kUnreached - 1));
                winner = k;
            }
        }
        if (result >= best) return result;
        best = result;

        CPathPointList rebuilt;
        rebuilt.InsertHead(tail.x, tail.y);
        SPoint at = tail;
        int32_t trace = next[size_t(winner)].trace;
        for (size_t guard = 0; trace >= 0 && guard < m_pool.size(); ++guard) {
            at = at + Offset(m_pool[size_t(trace)].direction);
            rebuilt.InsertHead(at.x, at.y);
            trace = m_pool[size_t(trace)].link;
        }
        // A trace that does not lead back to the first cell leaves the path as it was.
        if (trace >= 0 || !(at == head)) return result;
        path = rebuilt;
    }
}
