#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct CVector;

// Places n names into n slots by coalesced hashing: each name whose home slot
// (its hash) is free takes it; the others take free slots from the top down and
// are linked to the end of the chain that starts at their home slot.
struct SChainLayout {
    std::vector<uint32_t> slotOf; // slot of name i
    std::vector<int64_t> next;    // next slot of slot s, or -1
};
SChainLayout LayOutChains(const std::vector<uint32_t>& homes);

// Little-endian patches for building damaged files from good ones.
void PatchU16(std::string& bytes, size_t offset, uint16_t value);
void PatchU32(std::string& bytes, size_t offset, uint32_t value);
void AppendU16(std::string& bytes, uint16_t value);
void AppendU32(std::string& bytes, uint32_t value);
void AppendF32(std::string& bytes, float value);
void AppendVector(std::string& bytes, const CVector& v);

// Writes .res archives: header, entry data in the order added, the directory
// with its hash chains and the names block.
//   CResWriter w; w.Add("Database\\units.udb", bytes); w.WriteTo(path);
class CResWriter {
public:
    static constexpr uint32_t kMagic = 0x019CE23Cu;
    static constexpr size_t kHeaderSize = 16;
    static constexpr size_t kEntrySize = 22;
    // Field offsets inside a directory entry.
    static constexpr size_t kNextField = 0, kSizeField = 4, kPositionField = 8, kNameLengthField = 16,
                            kNamePositionField = 18;

    CResWriter& Add(std::string name, std::string bytes);
    CResWriter& SetMagic(uint32_t magic) {
        m_magic = magic;
        return *this;
    }

    std::string Bytes() const;
    void WriteTo(const std::filesystem::path& path) const;

    size_t Count() const { return m_entries.size(); }
    uint32_t DirectoryOffset() const;
    // Directory slot the named entry lands in, or -1.
    int64_t SlotOf(std::string_view name) const;
    size_t EntryOffset(uint32_t slot) const { return DirectoryOffset() + kEntrySize * slot; }

    // The archive's name hash: unsigned bytes, 'A'..'Z' folded, modulo count.
    static uint32_t Hash(std::string_view name, uint32_t count);
    // n distinct names of equal byte sum (so equal hash in any archive): prefix + pair + suffix.
    static std::vector<std::string> CollidingNames(std::string_view prefix, std::string_view suffix,
                                                   size_t n);

private:
    struct SEntry {
        std::string name;
        std::string bytes;
    };
    SChainLayout Layout() const;

    std::vector<SEntry> m_entries;
    uint32_t m_magic = kMagic;
};
