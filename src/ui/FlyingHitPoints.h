#pragma once

#include <cstdint>
#include <vector>

#include "core/RefCounting.h"
#include "render/Texture.h"

// Numbers that rise above units when they are hit.
class CFlyingHitPoints {
public:
    struct CEntry {
        int32_t key = 0;
        int32_t value = 0;
        int32_t kind = 0;
    };

    void Add(int32_t key, int32_t value, int32_t kind) { m_entries.push_back({key, value, kind}); }
    void Clear() { m_entries.clear(); }
    const std::vector<CEntry>& GetEntries() const { return m_entries; }
    // The digits' texture, held while the numbers exist.
    void SetTexture(CTexture* texture) { m_texture.Assign(texture); }
    CTexture* GetTexture() const { return m_texture.Get(); }

private:
    std::vector<CEntry> m_entries;
    CTypedRef<CTexture> m_texture;
};
