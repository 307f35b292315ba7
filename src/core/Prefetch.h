#pragma once

#include <cstdint>

// Asks the cache for every line holding the bytes from first up to last, ahead of a
// walk whose reads are too scattered for the hardware to guess.
inline void PrefetchRange(const void* first, const void* last) {
    constexpr uintptr_t kLine = 64;
    const uintptr_t end = reinterpret_cast<uintptr_t>(last);
    for (uintptr_t at = reinterpret_cast<uintptr_t>(first) & ~(kLine - 1); at < end; at += kLine)
        __builtin_prefetch(reinterpret_cast<const void*>(at));
}
