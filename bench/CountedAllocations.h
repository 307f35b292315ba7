#pragma once

// Replaces the global allocation functions of the bench program that includes this
// header (once) with ones that count every allocation in g_allocations.
#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<size_t> g_allocations{0};

// Kept out of line so that no caller sees malloc and free paired with new and delete.
[[gnu::noinline]] void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, size_t) noexcept {
    std::free(block);
}
