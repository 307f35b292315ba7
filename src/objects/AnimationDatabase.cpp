/*
 * Parses the bytes of an animation database into a size range and a table of entries, then answers
 * queries on that table. Read either returns a complete database or null, so the lookups never see
 * a half-filled table. The condition searches share Matches, and the random choices draw their
 * position through DrawIndex. Returned pointers aim into the entry vector and last as long as the
 * database does.
 */
#include "objects/AnimationDatabase.h"

#include <string>

#include "core/BoundedReader.h"
#include "core/CrtRandom.h"
#include "core/RefCounting.h"
#include "core/Strings.h"

namespace {

// Candidate c of n drawn from one value of the C runtime generator.
size_t DrawIndex(size_t count) {
    // The count must not be zero, as it is the divisor of the remainder. A draw equal to kRandMax
    // gives the count itself, which the remainder folds back to 0: with 4 candidates, 4 % 4 is 0.
    const auto r = static_cast<size_t>(CrtRand());
    return count * r / CCrtRandom::kRandMax % count;
}

} // namespace

std::unique_ptr<CAnimationDatabase> CAnimationDatabase::Read(std::span<const uint8_t> image,
                                                             std::string_view fileName) {
    const std::string file(fileName);
    CBoundedReader header(image);
    header.Skip(4);
    const int32_t count = header.I32();
    header.Skip(24);
    auto database = std::make_unique<CAnimationDatabase>();
    database->m_sizes->minimum = header.F32();
    database->m_sizes->base = header.F32();
    database->m_sizes->maximum = header.F32();
    // Ok is tested first, because the subtraction would wrap for an image shorter than the header.
    // Spare bytes are tolerated: 220 bytes hold (220 - 44) / 88 = 2 entries, while 219 bytes hold
    // 1.
    if (!header.Ok() || count < 0 ||
        static_cast<uint64_t>(count) > (image.size() - kHeaderSize) / kEntrySize) {
        WarningPrint("The animation database \"%s\" is refused: its %zu bytes cannot hold %d entries.\n",
                     file.c_str(), image.size(), header.Ok() ? count : 0);
        return nullptr;
    }
    // Sized once before filling, so the entries' addresses stay fixed from here on.
    database->m_entries.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < database->m_entries.size(); ++i) {
        CBoundedReader cursor(image, kHeaderSize + kEntrySize * i);
        SAnimationEntry& entry = database->m_entries[i];
        const std::string_view name = cursor.Text(16);
        // A name that fills its 16 bytes has no zero; find then gives npos and substr keeps the
        // whole field.
        entry.name.assign(name.substr(0, name.find('\0')));
        const int32_t ownIndex = cursor.I32();
        if (ownIndex != static_cast<int32_t>(i)) {
            WarningPrint("The animation database \"%s\" is refused: entry %zu names itself %d.\n",
                         file.c_str(), i, ownIndex);
            return nullptr;
        }
        entry.index = static_cast<uint32_t>(i);
        entry.stateMask = cursor.U32();
        entry.flags = cursor.U32();
        entry.percent = cursor.U32();
        entry.length = cursor.U32();
        entry.travel = cursor.F32();
        entry.nockFrame = cursor.U32();
        entry.releaseFrame = cursor.U32();
        for (int32_t& mark : entry.stepMarks) mark = cursor.I32();
        entry.moment = cursor.U32();
        entry.soundFrame = cursor.U32();
        for (uint32_t& sound : entry.sounds) sound = cursor.U32();
        entry.database = database->m_sizes.get();
    }
    return database;
}

bool CAnimationDatabase::Matches(uint32_t entryMask, uint32_t query) {
    // A query of 0x8003 matches an entry of 0x8007, which has both conditions and one more, but
    // not 0x8001. A query of 0x8000 has no conditions and so rejects 0x8001.
    const uint32_t conditions = query & kConditionBits;
    const bool conditionRule =
        conditions == 0 ? (entryMask & kConditionBits) == 0 : (entryMask & conditions) == conditions;
    return conditionRule && (entryMask & kHighBits) == (query & kHighBits);
}

const SAnimationEntry* CAnimationDatabase::GetEntry(size_t index) const {
    return index < m_entries.size() ? &m_entries[index] : nullptr;
}

const SAnimationEntry* CAnimationDatabase::FindFirstMatch(uint32_t query) const {
    for (const SAnimationEntry& entry : m_entries)
        if (Matches(entry.stateMask, query)) return &entry;
    return nullptr;
}

const SAnimationEntry* CAnimationDatabase::FindByName(std::string_view name) const {
    for (const SAnimationEntry& entry : m_entries)
        if (EqualsNoCaseAZ(entry.name, name)) return &entry;
    return nullptr;
}

const SAnimationEntry* CAnimationDatabase::FindNumbered(uint32_t number) const {
    for (const SAnimationEntry& entry : m_entries)
        if (entry.GetKind() == 1 && entry.GetNumber() == number) return &entry;
    return nullptr;
}

const SAnimationEntry* CAnimationDatabase::ChooseMatch(uint32_t query, const CAcceptTest& accept) const {
    std::vector<const SAnimationEntry*> candidates;
    for (const SAnimationEntry& entry : m_entries)
        if (Matches(entry.stateMask, query) && accept(entry)) candidates.push_back(&entry);
    if (candidates.empty()) return nullptr;
    // A sole candidate is returned whatever its percent, and without advancing the generator.
    if (candidates.size() == 1) return candidates.front();
    const auto threshold =
        static_cast<uint32_t>(static_cast<uint32_t>(CrtRand()) * 100u / CCrtRandom::kRandMax % 100u);
    // Drawn from the full list before the filter, so there is an answer even when no entry reaches
    // the threshold. With percents 100 and 30 and a threshold of 50, the first alone survives.
    const SAnimationEntry* fallback = candidates[DrawIndex(candidates.size())];
    std::erase_if(candidates,
                  [threshold](const SAnimationEntry* entry) { return entry->percent < threshold; });
    return candidates.empty() ? fallback : candidates[DrawIndex(candidates.size())];
}

const SAnimationEntry* CAnimationDatabase::ChooseByHighBits(uint32_t query, const CAcceptTest& accept) const {
    std::vector<const SAnimationEntry*> candidates;
    for (const SAnimationEntry& entry : m_entries)
        if ((entry.stateMask & kHighBits) == (query & kHighBits) && accept(entry))
            candidates.push_back(&entry);
    // Unlike ChooseMatch, this ignores the percent and the condition bits, and draws even for a
    // single candidate.
    return candidates.empty() ? nullptr : candidates[DrawIndex(candidates.size())];
}
