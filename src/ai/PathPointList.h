#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    auto begin() { return m_points.begin(); }
    auto end() { return m_points.end(); }
    SPathPoint& operator[](size_t index) { return m_points[index]; }
    void PushFront(const SPathPoint& point) { m_points.push_front(point); }
    void PopFront() { m_points.pop_front(); }
    void AppendList(const CPathPointList& other) {
        m_points.insert(m_points.end(), other.begin(), other.end());
    }
    // Appends the other list's entries last to first.
    void AppendReversed(const CPathPointList& other) {
        m_points.insert(m_points.end(), other.m_points.rbegin(), other.m_points.rend());
    }
    // Removes every entry whose cell equals the one before it.
    void DropRepeats() {
        auto same = [](const SPathPoint& a, const SPathPoint& b) { return a.x == b.x && a.y == b.y; };
        m_points.erase(std::unique(m_points.begin(), m_points.end(), same), m_points.end());
    }
    // Consecutive entries are neighbours (or the same cell).
    bool IsConnected() const {
        for (size_t i = 1; i < m_points.size(); ++i)
            if (std::abs(m_points[i].x - m_points[i - 1].x) > 1 ||
                std::abs(m_points[i].y - m_points[i - 1].y) > 1)
                return false;
        return true;
    }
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
