#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The priority queue of the path searches: a few short doubly linked lists, each sorted
// by ascending cost, a node's list chosen by the caller (a column mod the list count).
// A requeued node goes in front of the nodes of equal cost, so the newest of equal costs
// comes first; its place is sought from the tail, where new costs mostly belong.
// Nodes carry cost, next, previous (node indices, −1 none) and a queued flag.
template <class Node, size_t Lists> class CSortedLists {
public:
    CSortedLists() { Clear(); }
    void Clear() {
        m_heads.fill(-1);
        m_tails.fill(-1);
    }

    void Unlink(std::span<Node> nodes, int32_t index, size_t list) {
        Node& node = nodes[size_t(index)];
        if (!node.queued) return;
        if (node.previous >= 0) {
            nodes[size_t(node.previous)].next = node.next;
        } else {
            m_heads[list] = node.next;
        }
        if (node.next >= 0) {
            nodes[size_t(node.next)].previous = node.previous;
        } else {
            m_tails[list] = node.previous;
        }
        node.next = node.previous = -1;
        node.queued = 0;
    }

    // A node that heads its list stays there.
    void Requeue(std::span<Node> nodes, int32_t index, size_t list) {
        if (m_heads[list] == index) return;
        Unlink(nodes, index, list);
        Node& node = nodes[size_t(index)];
        int32_t before = m_tails[list], after = -1;
        while (before >= 0 && nodes[size_t(before)].cost >= node.cost) {
            after = before;
            before = nodes[size_t(before)].previous;
        }
        node.previous = static_cast<Link>(before);
        node.next = static_cast<Link>(after);
        if (before >= 0) {
            nodes[size_t(before)].next = static_cast<Link>(index);
        } else {
            m_heads[list] = index;
        }
        if (after >= 0) {
            nodes[size_t(after)].previous = static_cast<Link>(index);
        } else {
            m_tails[list] = index;
        }
        node.queued = 1;
    }

    // The head of least cost below unreached, the lower list on ties; −1 when none.
    int32_t FindMinimum(std::span<const Node> nodes, int32_t unreached) const {
        int32_t found = -1, best = unreached;
        for (int32_t head : m_heads) {
            if (head >= 0 && nodes[size_t(head)].cost < best) {
                best = nodes[size_t(head)].cost;
                found = head;
            }
        }
        return found;
    }

    // Hands every queued node to reset (which clears its links) and empties the lists.
    template <class Reset> void Drain(std::span<Node> nodes, Reset reset) {
        for (int32_t head : m_heads) {
            for (int32_t at = head; at >= 0;) {
                Node& node = nodes[size_t(at)];
                at = node.next;
                reset(node);
            }
        }
        Clear();
    }

private:
    using Link = decltype(Node::next);
    std::array<int32_t, Lists> m_heads;
    std::array<int32_t, Lists> m_tails;
};
