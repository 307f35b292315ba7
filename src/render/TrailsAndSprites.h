#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The texture rectangle of a sprite: its corners take (left, top), (right, top),
// (right, bottom) and (left, bottom).
struct SSpriteTextureRect {
    float left = 0, top = 0, right = 1, bottom = 1;
};

// How one sprite looks: its colour and its texture rectangle (none: the whole texture).
struct SSpriteLook {
    uint32_t colour = 0xFFFFFFFFu;
    const SSpriteTextureRect* rect = nullptr;
};

// Sprites of a batch by depth: the first corner's depth read as a signed integer, and
// the sprite's place in the batch.
struct SSpriteSortRecord {
    int32_t key = 0;
    uint32_t group = 0;
};

// Sprites per batch of DrawSprites.
inline constexpr size_t kSpriteBatch = 511;
// Batches larger than this are sorted by the radix sort.
inline constexpr size_t kSpriteMergeSortLimit = 128;

// Descending by key (farthest first). Both sorts take non-negative keys and use
// scratch of the same size; each answers the span that holds the result (records or
// scratch).
std::span<SSpriteSortRecord> MergeSortSprites(std::span<SSpriteSortRecord> records,
                                              std::span<SSpriteSortRecord> scratch);
std::span<SSpriteSortRecord> RadixSortSprites(std::span<SSpriteSortRecord> records,
                                              std::span<SSpriteSortRecord> scratch);
