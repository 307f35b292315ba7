#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/RefCounting.h"
#include "render/Texture.h"

class CUnit;
class CVisualizator;

// Numbers that rise above units when they are hit: each drifts up and to the right for
// three seconds while it fades, with a word under it for special hits.
class CFlyingHitPoints {
public:
    // Kind bits that put a label under the number; the last also delays and tints it.
    static constexpr int32_t kKindLabelA = 0x1;
    static constexpr int32_t kKindLabelB = 0x2;
    static constexpr int32_t kKindDelayed = 0x8;
    static constexpr uint32_t kLifetime = 3000;
    static constexpr uint32_t kDelay = 500;

    struct CEntry {
        int32_t key = 0;
        int32_t value = 0;
        // Negative: a one-frame marker instead of the number.
        int32_t kind = 0;
        // Timer milliseconds from which the entry shows.
        uint32_t start = 0;
    };
    using FUnitLookup = std::function<CUnit*(int32_t key)>;

    // Ignored for key 0 or a negative value; otherwise shows from now (from 500 ms on
    // with the delayed kind bit).
    void Add(int32_t key, int32_t value, int32_t kind);
    void Clear() { m_entries.clear(); }
    const std::vector<CEntry>& GetEntries() const { return m_entries; }
    // The digits' texture, held while the numbers exist.
    void SetTexture(CTexture* texture) { m_texture.Assign(texture); }
    CTexture* GetTexture() const { return m_texture.Get(); }

    // Drops expired entries and, unless the "DrawFlyingHP" setting is 0, draws each live
    // entry over its unit as one indexed draw on the renderer's device. False without a
    // texture; a texture the renderer refuses is fatal. Markers last one frame.
    bool Draw(CVisualizator* renderer, const FUnitLookup& findUnit);

private:
    std::vector<CEntry> m_entries;
    CTypedRef<CTexture> m_texture;
};
