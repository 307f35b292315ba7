#pragma once

#include <cstddef>
#include <string_view>

#include "core/RefCounting.h"

// A set of objects as an array of pointers. A set last sent to a player is sorted by
// address, holds each object once, holds one reference on each, and no null pointers.
using CObjectSet = CAlignedArray<CBaseObject*>;

// Sorts the set by full address (radix sort, linear in the count) and removes
// duplicates. Sets of fewer than 2 elements are left as they are.
void SortObjectSet(CObjectSet& set);

// Compares the set sent last time with the set collected now. The collected set is
// sorted first; added, removed and kept receive the differences in address order.
// Added objects gain the reference the last-sent set now holds; removed objects lose
// it before this returns (the caller may still read their keys within the same tick).
// On return lastSent holds the collected set.
void CompareObjectSets(CObjectSet& lastSent, CObjectSet& collected, CObjectSet& added, CObjectSet& removed,
                       CObjectSet& kept);

// Releases every element, then frees the array.
void ReleaseObjectArray(CObjectSet& array);

// Releases every object of a map from key to object, then empties the map.
template <class Map> void ReleaseObjectMap(Map& map) {
    for (auto& [key, object] : map) {
        if (object) object->Release();
    }
    map.clear();
}

// Whether every character before the terminator, within the maximum length, is
// printable (0x20..0x7E), and a terminator met within the maximum length stands at
// index minLength or later; the end of a view shorter than the maximum length counts as
// its terminator. Text without a terminator within the maximum length is accepted when
// all of it is printable.
bool IsPrintableText(std::string_view text, size_t maxLength, size_t minLength);
