#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "figures/Animation.h"

// A model's animation database, read from its ".adb" file: the size range of the
// model and its entries. Entries never move once read, so objects and animation
// players keep pointers to them.
class CAnimationDatabase {
public:
    static constexpr size_t kHeaderSize = 44;
    static constexpr size_t kEntrySize = 88;
    // Bits 15-31 of a state mask: variant, kind, number and the further bits.
    static constexpr uint32_t kHighBits = 0xFFFF8000u;
    static constexpr uint32_t kConditionBits = 0x7FFFu;

    // Reads a file image. A count that the size cannot hold or an entry whose own
    // index is not its place refuses the file: null, with a warning naming it.
    [[nodiscard]] static std::unique_ptr<CAnimationDatabase> Read(std::span<const uint8_t> image,
                                                                  std::string_view fileName);

    // The query's conditions are all in the entry (an empty set only matches an
    // empty set) and bits 15-31 are equal.
    static bool Matches(uint32_t entryMask, uint32_t query);

    const SAnimationSizes& GetSizes() const { return *m_sizes; }
    const std::vector<SAnimationEntry>& GetEntries() const { return m_entries; }
    // Null when the index is not below the entry count.
    const SAnimationEntry* GetEntry(size_t index) const;
    // The first entry that matches the query; no acceptance test.
    [[nodiscard]] const SAnimationEntry* FindFirstMatch(uint32_t query) const;
    // The first entry of that name, without regard to letter case.
    [[nodiscard]] const SAnimationEntry* FindByName(std::string_view name) const;
    // The first numbered entry (kind 1) of that number.
    [[nodiscard]] const SAnimationEntry* FindNumbered(uint32_t number) const;

    using CAcceptTest = std::function<bool(const SAnimationEntry&)>;
    // The weighted random choice among the entries that match and are accepted,
    // drawing from the C runtime generator.
    const SAnimationEntry* ChooseMatch(uint32_t query, const CAcceptTest& accept) const;
    // One of the accepted entries whose bits 15-31 equal the query's, chosen uniformly.
    const SAnimationEntry* ChooseByHighBits(uint32_t query, const CAcceptTest& accept) const;

private:
    std::unique_ptr<SAnimationSizes> m_sizes = std::make_unique<SAnimationSizes>();
    std::vector<SAnimationEntry> m_entries;
};
