#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// One path entry: a cell (or a sector of the sector search), the speed factor
// (512 = the unit's own speed) and two flag bits.
struct SPathPoint {
    int16_t x = 0;
    int16_t y = 0;
    uint16_t speed = 0;
    uint16_t flags = 0;
    bool operator==(const SPathPoint&) const = default;
};
static_assert(sizeof(SPathPoint) == 8);

// A path of cells or sectors; the searches build it from either end.
class CPathPointList {
public:
    void Clear() { m_points.clear(); }
    void InsertHead(int32_t x, int32_t y) { m_points.push_front(Point(x, y)); }
    void Append(int32_t x, int32_t y) { m_points.push_back(Point(x, y)); }
    void Append(const SPathPoint& point) { m_points.push_back(point); }
    size_t Size() const { return m_points.size(); }
    bool Empty() const { return m_points.empty(); }
    const SPathPoint& operator[](size_t index) const { return m_points[index]; }
    const SPathPoint& Front() const { return m_points.front(); }
    const SPathPoint& Back() const { return m_points.back(); }
    auto begin() const { return m_points.begin(); }
    auto end() const { return m_points.end(); }
    bool operator==(const CPathPointList&) const = default;

private:
    static SPathPoint Point(int32_t x, int32_t y) {
        SPathPoint point;
        point.x = static_cast<int16_t>(x);
        point.y = static_cast<int16_t>(y);
        return point;
    }
    std::deque<SPathPoint> m_points;
};
