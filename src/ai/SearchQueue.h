#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The priority queue of the path searches: a few short doubly linked lists, each sorted
// by ascending cost, a node's list chosen by the caller (a column mod the list count).
// A requeued node goes in front of the nodes of equal cost, so the newest of equal costs
// comes first; its place is sought from the tail, where new costs mostly belong.
// The links live here, apart from the searches' cost arrays, so a walk along a list
// reads two compact arrays.
template <size_t Lists> class CSearchQueue {
public:
    // Nodes are 0 .. count − 1; empties the queue.
    void Resize(size_t count) {
        m_next.assign(count, kNone);
        m_previous.assign(count, kNone);
        m_queued.assign(count, 0);
        m_heads.fill(kNone);
        m_tails.fill(kNone);
    }

    void Clear() {
        ForEach([this](int32_t node) { Forget(node); });
        m_heads.fill(kNone);
        m_tails.fill(kNone);
    }

    void Remove(int32_t node, size_t list) {
        if (!m_queued[size_t(node)]) return;
        const int32_t before = m_previous[size_t(node)], after = m_next[size_t(node)];
        (before >= 0 ? m_next[size_t(before)] : m_heads[list]) = after;
        (after >= 0 ? m_previous[size_t(after)] : m_tails[list]) = before;
        Forget(node);
    }

    // Queues a node at its cost or moves it there; a node that heads its list stays there.
    void Requeue(std::span<const int32_t> costs, int32_t node, size_t list) {
        if (m_heads[list] == node) return;
        Remove(node, list);
        const int32_t cost = costs[size_t(node)];
        int32_t before = m_tails[list], after = kNone;
        while (before >= 0 && costs[size_t(before)] >= cost) {
            after = before;
            before = m_previous[size_t(before)];
        }
        m_previous[size_t(node)] = before;
        m_next[size_t(node)] = after;
        (before >= 0 ? m_next[size_t(before)] : m_heads[list]) = node;
        (after >= 0 ? m_previous[size_t(after)] : m_tails[list]) = node;
        m_queued[size_t(node)] = 1;
    }

    // The head of least cost below unreached, the lower list on ties; −1 when none.
    int32_t FindMinimum(std::span<const int32_t> costs, int32_t unreached) const {
        int32_t found = kNone, best = unreached;
        for (int32_t head : m_heads) {
            if (head >= 0 && costs[size_t(head)] < best) {
                best = costs[size_t(head)];
                found = head;
            }
        }
        return found;
    }

    // Every queued node, in no particular order; visit may forget the node's links.
    template <class Visit> void ForEach(Visit visit) const {
        for (int32_t head : m_heads) {
            for (int32_t at = head; at >= 0;) {
                const int32_t next = m_next[size_t(at)];
                visit(at);
                at = next;
            }
        }
    }

private:
    static constexpr int32_t kNone = -1;
    void Forget(int32_t node) {
        m_next[size_t(node)] = m_previous[size_t(node)] = kNone;
        m_queued[size_t(node)] = 0;
    }

    std::array<int32_t, Lists> m_heads;
    std::array<int32_t, Lists> m_tails;
    std::vector<int32_t> m_next;
    std::vector<int32_t> m_previous;
    std::vector<uint8_t> m_queued;
};
