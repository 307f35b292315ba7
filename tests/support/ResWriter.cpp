/*
 * Builds an archive as one byte string: header, entry data, directory slots, names. Each name's
 * hash gives its home slot, LayOutChains settles the collisions, and Bytes writes the slots with
 * the resulting links. The layout is computed afresh from the entries on each call, so a slot or
 * offset asked for holds only until the next Add.
 */
#include "support/ResWriter.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "core/Math.h"
#include "support/TempDir.h"

// Every home must be below n. Homes {1, 1, 1} give slotOf {1, 2, 0} and the chain 1 -> 2 -> 0,
// that is next {-1, 2, 0}.
SChainLayout LayOutChains(const std::vector<uint32_t>& homes) {
    const size_t n = homes.size();
    SChainLayout layout;
    layout.slotOf.assign(n, 0);
    layout.next.assign(n, -1);
    std::vector<bool> used(n, false), placed(n, false);
    // Homes are handed out before any overflow name is placed. In a single pass an overflow name
    // could take the home of a later name, and two chains would run together.
    for (size_t i = 0; i < n; ++i) {
        if (!used[homes[i]]) {
            used[homes[i]] = true;
            layout.slotOf[i] = homes[i];
            placed[i] = true;
        }
    }
    // One past the next candidate slot. It cannot run below the first slot, since there are as
    // many unused slots as unplaced names.
    size_t free = n;
    for (size_t i = 0; i < n; ++i) {
        if (placed[i]) continue;
        while (used[free - 1]) --free;
        const uint32_t slot = static_cast<uint32_t>(--free);
        used[slot] = true;
        layout.slotOf[i] = slot;
        int64_t tail = homes[i];
        while (layout.next[static_cast<size_t>(tail)] >= 0) tail = layout.next[static_cast<size_t>(tail)];
        layout.next[static_cast<size_t>(tail)] = slot;
    }
    return layout;
}

// Overwrites bytes in place, low byte first: 0x1234 becomes 34 12. The string must already reach
// that far, as at() throws past its end.
void PatchU16(std::string& bytes, size_t offset, uint16_t value) {
    for (size_t i = 0; i < 2; ++i) bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PatchU32(std::string& bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void AppendU16(std::string& bytes, uint16_t value) {
    bytes.append(2, '\0');
    PatchU16(bytes, bytes.size() - 2, value);
}

void AppendU32(std::string& bytes, uint32_t value) {
    bytes.append(4, '\0');
    PatchU32(bytes, bytes.size() - 4, value);
}

// Stores the bit pattern, not a converted number: 1.0f becomes 00 00 80 3F.
void AppendF32(std::string& bytes, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    AppendU32(bytes, bits);
}

void AppendVector(std::string& bytes, const CVector& v) {
    AppendF32(bytes, v.x);
    AppendF32(bytes, v.y);
    AppendF32(bytes, v.z);
}

CResWriter& CResWriter::Add(std::string name, std::string bytes) {
    m_entries.push_back({std::move(name), std::move(bytes)});
    return *this;
}

// The sum ignores the order of the letters. "Ab" in an archive of 10 gives (97 + 98) % 10 = 5; a
// count of 0 gives 0 instead of dividing by it.
uint32_t CResWriter::Hash(std::string_view name, uint32_t count) {
    uint32_t sum = 0;
    for (char c : name) sum += static_cast<uint8_t>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return count ? sum % count : 0;
}

// The pairs az, by, ... mn move one letter up and the other down, so each sums to 219.
std::vector<std::string> CResWriter::CollidingNames(std::string_view prefix, std::string_view suffix,
                                                    size_t n) {
    if (n > 13) throw std::invalid_argument("at most 13 colliding names");
    std::vector<std::string> names;
    for (size_t k = 0; k < n; ++k)
        names.push_back(std::string(prefix) + static_cast<char>('a' + k) + static_cast<char>('z' - k) +
                        std::string(suffix));
    return names;
}

uint32_t CResWriter::DirectoryOffset() const {
    size_t offset = kHeaderSize;
    for (const SEntry& entry : m_entries) offset += entry.bytes.size();
    return static_cast<uint32_t>(offset);
}

SChainLayout CResWriter::Layout() const {
    std::vector<uint32_t> homes;
    for (const SEntry& entry : m_entries)
        homes.push_back(Hash(entry.name, static_cast<uint32_t>(m_entries.size())));
    return LayOutChains(homes);
}

// Compares names exactly, case included, although the hash folds case; of equal names the first
// added is found.
int64_t CResWriter::SlotOf(std::string_view name) const {
    const SChainLayout layout = Layout();
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name == name) return layout.slotOf[i];
    return -1;
}

std::string CResWriter::Bytes() const {
    const uint32_t count = static_cast<uint32_t>(m_entries.size());
    const SChainLayout layout = Layout();
    // Inverts slotOf, which gives each entry a slot of its own, so no element stays unset.
    std::vector<size_t> bySlot(count);
    for (size_t i = 0; i < count; ++i) bySlot[layout.slotOf[i]] = i;

    std::string names;
    std::vector<uint32_t> namePosition(count);
    for (uint32_t slot = 0; slot < count; ++slot) {
        namePosition[bySlot[slot]] = static_cast<uint32_t>(names.size());
        names += m_entries[bySlot[slot]].name;
    }

    std::string out;
    AppendU32(out, m_magic);
    AppendU32(out, count);
    AppendU32(out, DirectoryOffset());
    AppendU32(out, static_cast<uint32_t>(names.size()));
    std::vector<uint32_t> position(count);
    // The header is already in the string, so positions count from the start of the archive.
    for (size_t i = 0; i < count; ++i) {
        position[i] = static_cast<uint32_t>(out.size());
        out += m_entries[i].bytes;
    }
    for (uint32_t slot = 0; slot < count; ++slot) {
        const size_t i = bySlot[slot];
        // The end of a chain, -1, is written as 0xFFFFFFFF.
        AppendU32(out, static_cast<uint32_t>(layout.next[slot]));
        AppendU32(out, static_cast<uint32_t>(m_entries[i].bytes.size()));
        AppendU32(out, position[i]);
        AppendU32(out, 0);
        AppendU16(out, static_cast<uint16_t>(m_entries[i].name.size()));
        // Counted from the start of the names block, unlike the data position above.
        AppendU32(out, namePosition[i]);
    }
    return out + names;
}

void CResWriter::WriteTo(const std::filesystem::path& path) const {
    WriteFileBytes(path, Bytes());
}
