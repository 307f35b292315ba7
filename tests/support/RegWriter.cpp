/*
 * Collects named sections of typed entries and turns them into one binary image. The typed adders
 * encode their value to bytes and pass it to Raw, and nothing is laid out until Bytes is called.
 * Sections in the image and entries in a section use the same scheme: a table of 6-byte slots,
 * found by a hash of the name and chained on collision, followed by the records in the order they
 * were added.
 */
#include "support/RegWriter.h"

#include <cstring>

#include "support/ResWriter.h"
#include "support/TempDir.h"

namespace {

// The length goes in 16 bits with no terminating zero after the text, so a name may have at most
// 65535 bytes.
void AppendName(std::string& out, std::string_view name) {
    AppendU16(out, static_cast<uint16_t>(name.size()));
    out += name;
}

std::string FloatBytes(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::string out;
    AppendU32(out, bits);
    return out;
}

// The hash is taken modulo the number of names, so one more name can move all the others; homes
// are therefore worked out only when the set is complete.
std::vector<uint32_t> Homes(const std::vector<std::string_view>& names) {
    std::vector<uint32_t> homes;
    for (std::string_view name : names)
        homes.push_back(CRegWriter::Hash(name, static_cast<uint32_t>(names.size())));
    return homes;
}

} // namespace

// The value is stored as given, with no check against the type, and a repeated key becomes a
// second entry rather than replacing the first.
CRegWriter::CSection& CRegWriter::CSection::Raw(std::string key, uint8_t type, std::string value) {
    m_entries.push_back({std::move(key), type, std::move(value)});
    return *this;
}

CRegWriter::CSection& CRegWriter::CSection::Int(std::string key, int32_t value) {
    std::string bytes;
    AppendU32(bytes, static_cast<uint32_t>(value));
    return Raw(std::move(key), kInt, bytes);
}

CRegWriter::CSection& CRegWriter::CSection::Float(std::string key, float value) {
    return Raw(std::move(key), kFloat, FloatBytes(value));
}

CRegWriter::CSection& CRegWriter::CSection::String(std::string key, std::string_view value) {
    std::string bytes;
    AppendName(bytes, value);
    return Raw(std::move(key), kString, bytes);
}

// The prefix counts elements, not bytes: three values give 2 + 3 * 4 = 14 bytes.
CRegWriter::CSection& CRegWriter::CSection::IntArray(std::string key, const std::vector<int32_t>& values) {
    std::string bytes;
    AppendU16(bytes, static_cast<uint16_t>(values.size()));
    for (int32_t value : values) AppendU32(bytes, static_cast<uint32_t>(value));
    return Raw(std::move(key), kIntArray, bytes);
}

CRegWriter::CSection& CRegWriter::CSection::FloatArray(std::string key, const std::vector<float>& values) {
    std::string bytes;
    AppendU16(bytes, static_cast<uint16_t>(values.size()));
    for (float value : values) bytes += FloatBytes(value);
    return Raw(std::move(key), kFloatArray, bytes);
}

// Each string carries its own length after the shared count, so "a" and "bc" take 2 + 3 + 4 = 9
// bytes.
CRegWriter::CSection& CRegWriter::CSection::StringArray(std::string key,
                                                        const std::vector<std::string>& values) {
    std::string bytes;
    AppendU16(bytes, static_cast<uint16_t>(values.size()));
    for (const std::string& value : values) AppendName(bytes, value);
    return Raw(std::move(key), kStringArray, bytes);
}

CRegWriter::CSection& CRegWriter::Section(std::string name) {
    m_sections.emplace_back();
    m_sections.back().m_name = std::move(name);
    return m_sections.back();
}

// Only A to Z are folded, so names differing in ASCII case share a home. Bytes from 0x80 up count
// as negative and the sum wraps in 32 bits. For "Ab" and a count of 4 the sum is 97 + 98 = 195,
// which gives 3.
uint32_t CRegWriter::Hash(std::string_view name, uint32_t count) {
    uint32_t sum = 0;
    for (char c : name) {
        const char folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(folded)));
    }
    return count ? sum % count : 0;
}

std::string CRegWriter::SectionRecord(const CSection& section) const {
    const size_t count = section.m_entries.size();
    std::vector<std::string_view> keys;
    for (const auto& entry : section.m_entries) keys.push_back(entry.key);
    const SChainLayout layout = LayOutChains(Homes(keys));

    std::string record;
    AppendU16(record, static_cast<uint16_t>(count));
    AppendName(record, section.m_name);
    const size_t slotsAt = record.size();
    // The slots are reserved first because an entry's offset is known only once the entries before
    // it are written. With a one-letter section name and two entries, the slots start at 5 and the
    // first entry at 5 + 12 = 17.
    record.append(6 * count, '\0');
    for (size_t i = 0; i < count; ++i) {
        const auto& entry = section.m_entries[i];
        const size_t slot = layout.slotOf[i];
        const int64_t next = layout.next[slot];
        // A slot is the 16-bit index of the next slot in its chain, 0xFFFF ending it, then a
        // 32-bit offset of the entry counted from the start of this section's record.
        PatchU16(record, slotsAt + 6 * slot, next < 0 ? 0xFFFF : static_cast<uint16_t>(next));
        PatchU32(record, slotsAt + 6 * slot + 2, static_cast<uint32_t>(record.size()));
        record += static_cast<char>(entry.type);
        AppendName(record, entry.key);
        record += entry.value;
    }
    return record;
}

// The first 6 bytes are the magic and the section count. With two sections the first record starts
// at 6 + 12 = 18, and each later one follows the full size of those before it.
size_t CRegWriter::SectionRecordOffset(size_t section) const {
    size_t offset = 6 + 6 * m_sections.size();
    for (size_t i = 0; i < section; ++i) offset += SectionRecord(m_sections[i]).size();
    return offset;
}

std::string CRegWriter::Bytes() const {
    const size_t count = m_sections.size();
    std::vector<std::string_view> names;
    for (const CSection& section : m_sections) names.push_back(section.m_name);
    const SChainLayout layout = LayOutChains(Homes(names));

    std::string out;
    AppendU32(out, m_magic);
    AppendU16(out, static_cast<uint16_t>(count));
    out.append(6 * count, '\0');
    for (size_t i = 0; i < count; ++i) {
        const size_t slot = layout.slotOf[i];
        const int64_t next = layout.next[slot];
        PatchU16(out, SectionSlotOffset(slot), next < 0 ? 0xFFFF : static_cast<uint16_t>(next));
        // Unlike the entry offsets inside a section, this one counts from the start of the image,
        // and it must be taken before the record is appended.
        PatchU32(out, SectionSlotOffset(slot) + 2, static_cast<uint32_t>(out.size()));
        out += SectionRecord(m_sections[i]);
    }
    return out;
}

void CRegWriter::WriteTo(const std::filesystem::path& path) const {
    WriteFileBytes(path, Bytes());
}
