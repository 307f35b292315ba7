#pragma once

// Asks the cache for every line of the bytes from first up to last, ahead of a walk
// whose reads are too scattered for the hardware to guess.
inline void PrefetchRange(const void* first, const void* last) {
    for (const char* at = static_cast<const char*>(first); at < static_cast<const char*>(last); at += 64)
        __builtin_prefetch(at);
}
