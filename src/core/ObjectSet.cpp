/*
 * Works out which counted objects entered, left or stayed in a set since it was last sent.
 * SortObjectSet puts a set in address order without duplicates, so CompareObjectSets can merge two
 * sets in one pass, moving references as it goes. The last-sent set must arrive in that order, and
 * each comparison leaves it so for the next.
 */
#include "core/ObjectSet.h"

#include <algorithm>
#include <cstdint>

namespace {

uintptr_t AddressOf(const CBaseObject* object) {
    return reinterpret_cast<uintptr_t>(object);
}

} // namespace

void SortObjectSet(CObjectSet& set) {
    const size_t n = set.GetSize();
    if (n < 2) return;
    // The addresses are sorted as integers; this scratch array lives across calls, so
    // a steady tick allocates nothing.
    thread_local CAlignedArray<uintptr_t> addresses;
    addresses.SetSize(n);
    for (size_t i = 0; i < n; ++i) addresses[i] = AddressOf(set[i]);
    RadixSort(addresses.GetData(), n);
    size_t unique = 0;
    for (size_t i = 0; i < n; ++i) {
        // Equal addresses are neighbours after the sort, so checking the last one kept is enough:
        // 16, 16, 32 becomes 16, 32.
        if (unique == 0 || addresses[i] != addresses[unique - 1]) addresses[unique++] = addresses[i];
    }
    for (size_t i = 0; i < unique; ++i) set[i] = reinterpret_cast<CBaseObject*>(addresses[i]);
    // A dropped duplicate is not released, so the set must not own a reference per entry.
    set.SetSize(unique);
}

void CompareObjectSets(CObjectSet& lastSent, CObjectSet& collected, CObjectSet& added, CObjectSet& removed,
                       CObjectSet& kept) {
    SortObjectSet(collected);
    CObjectSet& a = lastSent;
    CObjectSet& b = collected;
    const size_t countA = a.GetSize();
    const size_t countB = b.GetSize();
    if (countA == 0 && countB == 0) {
        added.FreeStorage();
        removed.FreeStorage();
        kept.FreeStorage();
        return;
    }
    const size_t most = std::max(countA, countB);
    added.SetSize(most);
    removed.SetSize(most);
    kept.SetSize(most);
    size_t nAdded = 0, nRemoved = 0, nKept = 0;
    size_t i = 0, j = 0;
    // With 16, 32 last sent and 32, 48 collected, this removes 16 and keeps 32; the last loop then
    // adds 48.
    while (i < countA && j < countB) {
        if (a[i] == b[j]) {
            kept[nKept++] = a[i];
            ++i;
            ++j;
        } else if (AddressOf(a[i]) < AddressOf(b[j])) {
            removed[nRemoved++] = a[i];
            a[i++]->Release();
        } else {
            added[nAdded++] = b[j];
            b[j++]->AddRef();
        }
    }
    for (; i < countA; ++i) {
        removed[nRemoved++] = a[i];
        a[i]->Release();
    }
    for (; j < countB; ++j) {
        added[nAdded++] = b[j];
        b[j]->AddRef();
    }
    // Copies pointers only, as the merge has already moved the references.
    if (nAdded != 0 || nRemoved != 0) a.Copy(b);
    added.SetSize(nAdded);
    removed.SetSize(nRemoved);
    kept.SetSize(nKept);
}

void ReleaseObjectArray(CObjectSet& array) {
    for (CBaseObject* object : array) {
        if (object) object->Release();
    }
    array.FreeStorage();
}

bool IsPrintableText(std::string_view text, size_t maxLength, size_t minLength) {
    const size_t limit = std::min(maxLength, text.size());
    for (size_t i = 0; i < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Here i is the text's length: with minLength 3, a terminator at index 2 gives false.
        if (c == 0) return i >= minLength;
        if (c < 0x20 || c > 0x7E) return false;
    }
    // A view that ends before the maximum length ends where its terminator would stand.
    if (text.size() < maxLength) return text.size() >= minLength;
    return true;
}
