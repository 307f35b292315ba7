#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ai/LocalSearch.h"
#include "ai/PathPointList.h"

class CAIMap;

// A small move near a path cell: from (startX, startY) to (endX, endY), relative to it.
struct CTemplateMove {
    int32_t startX = 0, startY = 0, endX = 0, endY = 0;
    int32_t index = 0;
};

// From a move of one list to a move of the next, with what the second move costs.
struct CMoveTransition {
    int32_t from = 0, to = 0;
    int32_t startX = 0, startY = 0; // start of the second move
    int32_t deltaX = 0, deltaY = 0; // its step
    int32_t extraTurns = 0;         // 45° steps of turn beyond the first
    int32_t stepCost = 0;
    int32_t back = 0; // direction code back along the second move
};

// The moves from incoming heading i to outgoing heading j (index i × 9 + j).
struct CMoveTemplate {
    std::vector<std::array<int32_t, 2>> shared; // (from index, to index) of equal moves
    std::vector<CMoveTransition> incoming;
    std::vector<CMoveTransition> inner;
};

// A cell of the moves and of a path being smoothed.
struct SSmoothPoint {
    int32_t x = 0, y = 0;
    SSmoothPoint operator+(SSmoothPoint other) const { return {x + other.x, y + other.y}; }
    SSmoothPoint operator-(SSmoothPoint other) const { return {x - other.x, y - other.y}; }
    SSmoothPoint operator-() const { return {-x, -y}; }
    bool operator==(const SSmoothPoint&) const = default;
};

// The 81 templates, built once on first use.
const std::array<CMoveTemplate, 81>& BuildMoveTemplates();

// Straightens an 8-connected cell path by a dynamic programme over small moves near
// it, charging terrain, slope, a step cost by turn and 600 per extra 45° of turn, and
// repeats while the path gets cheaper.
class CPathSmoother {
public:
    static constexpr int32_t kUnreached = 2147483647;

    explicit CPathSmoother(const CAIMap& map) : m_map(&map) {}

    // Rewrites the path for a movement class (or a given profile) and returns the cost
    // of the last pass. Paths of fewer than 3 cells are left alone (0); a path whose
    // consecutive cells are not neighbours is refused and left alone (2147483647).
    int32_t Smooth(int32_t movementClass, CPathPointList& path, int32_t heading, float endFraction);
    int32_t Smooth(const CMoveProfile& profile, int32_t movementClass, uint8_t presenceThreshold,
                   CPathPointList& path, int32_t heading, float endFraction);

private:
    struct STrace {
        int32_t direction = 0;
        int32_t link = -1;
    };
    struct SState {
        int32_t cost = kUnreached;
        int32_t trace = -1;
    };
    using CStates = std::array<SState, 9>;
    // Terrain × slope of each move of a step's outgoing heading, by move index.
    struct SMoveBases {
        static constexpr int64_t kNotReckoned = -2;
        std::array<int64_t, 9> values{kNotReckoned, kNotReckoned, kNotReckoned, kNotReckoned, kNotReckoned,
                                      kNotReckoned, kNotReckoned, kNotReckoned, kNotReckoned};
    };

    int32_t NewTrace(int32_t direction, int32_t link);
    bool Passable(int32_t bx, int32_t by, int32_t ex, int32_t ey, int32_t& terrain, int32_t& slope) const;
    // Terrain × slope of a transition's move from the current cell, −1 when it cannot be made.
    int64_t MoveBase(const CMoveTransition& move) const;
    void RelaxMove(const CMoveTransition& transition, const SState& from, SState& into, SMoveBases& bases);
    void Step(const CStates& from, CStates& to, const CMoveTemplate& moveTemplate);
    int32_t TurnPenalty(int32_t extraTurns) const;

    uint8_t m_presenceThreshold = 0;
    int32_t m_class = 0;
    const CAIMap* m_map;
    int32_t m_x = 0, m_y = 0;
    CMoveProfile m_profile;
    std::array<int32_t, 4> m_turnPenalties{}; // by extra turn steps
    std::vector<STrace> m_pool;
    int32_t m_traces = 0; // nodes of the pool in use
    std::vector<SSmoothPoint> m_cells, m_rebuilt;
    std::vector<int32_t> m_codes;
};
