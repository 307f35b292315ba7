/*
 * Answers typed lookups by section and key straight from a binary registry image, which is either
 * a mapped file or bytes the caller owns. Open and Attach both pass through Take, which checks the
 * format mark and every offset once; a refused image leaves the registry closed. A lookup hashes
 * the section name to a slot, follows the chain to its record, and does the same with the key
 * inside that record. The getters then decode the value found, convert it where types allow, and
 * fall back to a default or an empty list. Nothing is cached, so each call searches the image
 * again.
 */
#include "core/FileRegistry.h"

#include <algorithm>
#include <cmath>

#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"

namespace {

// Can't collide with a real link: counts are 16-bit, so the highest slot index is 65534.
constexpr uint16_t kEndOfChain = 0xFFFF;
// A slot is a 16-bit link to the next slot of its chain followed by a 32-bit position. Section and
// key slots share this layout.
constexpr size_t kSlotSize = 6;
// The section slots follow the 4-byte format mark and the 2-byte section count.
constexpr size_t kSectionSlotsAt = 6;

// Float to integer by truncation toward zero. Values no integer holds become the
// processor's "integer indefinite", so no input is undefined behaviour.
int64_t TruncateFloat(double value) {
    // Written as a negated range test so that NaN, which fails every comparison, takes this branch
    // too. Values inside the range lose their fraction: 2.9 gives 2 and -2.9 gives -2.
    if (!(value > -9.2233720368547758e18 && value < 9.2233720368547758e18)) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// Compares a stored name with the name asked for, whose length counts modulo 65536.
bool NameMatches(std::string_view stored, std::string_view asked) {
    if (stored.size() != static_cast<uint16_t>(asked.size())) return false;
    return EqualsNoCaseAZ(stored, asked.substr(0, stored.size()));
}

// Reads the value of a string entry.
std::string_view ReadText(CBoundedReader& reader) {
    // The 16-bit length is read first and leaves the reader at the characters. The result is a
    // view without a terminating zero, so a caller that keeps it must copy it.
    return reader.Text(reader.U16());
}

// Tells a missing entry from an empty one: both leave the list empty, but only the missing one
// returns 0. Whatever the list held before is replaced either way.
template <class Vector, class Source> int Fill(Vector& values, const std::optional<Source>& source) {
    if (!source) {
        values.clear();
        return 0;
    }
    values.resize(source->size());
    for (size_t i = 0; i < source->size(); ++i)
        values[i] = static_cast<typename Vector::value_type>((*source)[i]);
    return 1;
}

// The same contract as Fill, for the array type that is sized with SetSize.
template <class T, class Source>
int FillAligned(CAlignedArray<T>& values, const std::optional<Source>& source) {
    if (!source) {
        values.SetSize(0);
        return 0;
    }
    values.SetSize(source->size());
    for (size_t i = 0; i < source->size(); ++i) values[i] = static_cast<T>((*source)[i]);
    return 1;
}

// Integer elements keep their low bits in the narrower destinations.
std::optional<std::vector<uint64_t>> AsBits(const std::optional<std::vector<int64_t>>& values) {
    // A missing entry stays missing, so Fill still clears the list and returns 0. Otherwise the
    // values go through an unsigned type, whose narrowing drops the high bits: 300 stored into a
    // byte gives 44, and -1 gives 255.
    if (!values) return std::nullopt;
    std::vector<uint64_t> bits(values->begin(), values->end());
    return bits;
}

} // namespace

// Adds up the lower-cased characters and takes the remainder. "Ab" among 7 slots gives 97 + 98 =
// 195, and 195 % 7 is slot 6; "ba" lands there too, which is what the chains are for. The slots in
// existing files were placed by this sum, so changing it makes their names unfindable. Case has to
// be folded here just as in NameMatches, or equal names would start in different chains.
uint32_t CFileRegistry::HashName(std::string_view name, uint32_t count) {
    uint32_t sum = 0;
    for (char c : name) {
        // The cast to int8_t makes characters from 0x80 up count as negative on every platform,
        // whether or not its plain char is signed.
        sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(ToLowerAZ(c))));
    }
    // A zero count gives slot 0 instead of a division by zero; the lookups turn away empty tables
    // before they use the result.
    return count == 0 ? 0 : sum % count;
}

// Any earlier image is dropped first, so a failed open leaves the registry closed and not on the
// old file. A file that can't be opened returns 0 without a warning here; only its contents are
// reported, by Take.
int CFileRegistry::Open(const char* path) {
    Close();
    if (!m_mappedFile.Open(path, false)) return 0;
    return Take(m_mappedFile.GetView(), path, false);
}

// The bytes are not copied: the caller must keep them alive and unchanged until Close or the next
// Open or Attach. The name serves only for messages and may be empty.
int CFileRegistry::Attach(std::span<const uint8_t> image, std::string_view name) {
    Close();
    return Take(image, name, true);
}

// The members are set before the checks because IsValid and CheckImage read them. Both ways of
// failing end in Close, so a return of 0 means that no lookup will find anything.
int CFileRegistry::Take(std::span<const uint8_t> image, std::string_view name, bool borrowed) {
    m_image = image;
    m_borrowed = borrowed;
    m_open = true;
    m_name = name;
    // IsValid has already reported the fault and closed the registry when it returns 0.
    if (!IsValid()) return 0;
    std::string why;
    if (!CheckImage(why)) {
        platform::WriteWarningText("CFileRegistry::Open().\nDamaged registry file \"" +
                                   platform::ToNativePath(name) + "\": " + why + ".\n");
        // An image without a name gets the warning only, since the fatal report lists damaged
        // files by path.
        if (!name.empty()) NoteDamagedFile(name, why);
        Close();
        return 0;
    }
    return 1;
}

// More than a query: on failure it warns, notes the file and closes the registry. The test of the
// reader's state covers an image shorter than the 4-byte mark.
int CFileRegistry::IsValid() {
    CBoundedReader reader(m_image);
    if (m_open && reader.U32() == kMagic && reader.Ok()) return 1;
    std::string text = "CFileRegistry::IsValid().\nThat is not registry file.\n";
    if (!m_name.empty()) text += "File \"" + platform::ToNativePath(m_name) + "\".\n";
    platform::WriteWarningText(text);
    if (!m_name.empty()) NoteDamagedFile(m_name, "not a registry file (wrong format)");
    // Comes last because Close clears the name that the messages above use.
    Close();
    return 0;
}

// Can be called repeatedly. A borrowed image is only forgotten, while a mapped one is unmapped, so
// pointers from FindData must not be used after this.
void CFileRegistry::Close() {
    if (!m_borrowed) m_mappedFile.Close();
    m_borrowed = false;
    m_image = {};
    m_open = false;
    m_name.clear();
}

// Walks every section and key slot and stops at the first fault, leaving its place in why, without
// a full stop because the messages add one. It checks that links and records stay inside the image
// but does not look for chains that loop; FindSection and Find limit their steps for that reason.
bool CFileRegistry::CheckImage(std::string& why) const {
    CBoundedReader reader(m_image, 4);
    const uint16_t sectionCount = reader.U16();
    // Proves once that the whole slot table is inside the image, so the slot reads in the loop
    // need no check of their own.
    if (!reader.Ok() || !reader.Skip(kSlotSize * sectionCount)) {
        why = "section slots lie outside the file";
        return false;
    }
    for (uint32_t s = 0; s < sectionCount; ++s) {
        CBoundedReader slot(m_image, kSectionSlotsAt + kSlotSize * s);
        const uint16_t next = slot.U16();
        const uint32_t position = slot.U32();
        const std::string where = "section slot " + std::to_string(s);
        // With 3 sections the links 0, 1 and 2 and the end mark are accepted, and 3 is refused.
        if (next != kEndOfChain && next >= sectionCount) {
            why = where + ": chain link beyond the slots";
            return false;
        }
        // A section record is its key count, its name with a length in front, and then its key
        // slots.
        CBoundedReader record(m_image);
        record.Seek(position);
        const uint16_t keyCount = record.U16();
        record.Text(record.U16());
        const size_t keySlotsAt = record.Position();
        if (!record.Ok() || !record.Skip(kSlotSize * keyCount)) {
            why = where + ": section record lies outside the file";
            return false;
        }
        for (uint32_t k = 0; k < keyCount; ++k) {
            CBoundedReader keySlot(m_image, keySlotsAt + kSlotSize * k);
            const uint16_t keyNext = keySlot.U16();
            // Key positions count from the start of their section record, not from the start of
            // the file. The sum is made in 64 bits because two 32-bit values can exceed 32 bits:
            // 0xFFFFFFF0 + 0x20 must stay out of range and not wrap round to 0x10.
            const uint64_t entryAt = uint64_t{position} + keySlot.U32();
            if (keyNext != kEndOfChain && keyNext >= keyCount) {
                why = where + ", key slot " + std::to_string(k) + ": chain link beyond the slots";
                return false;
            }
            // An entry is a type byte, the key's name and then the value, whose size depends on
            // the type.
            CBoundedReader entry(m_image);
            entry.Seek(entryAt);
            const uint8_t type = entry.U8();
            entry.Text(entry.U16());
            switch (type) {
            case kInt:
            case kFloat:
                entry.Skip(4);
                break;
            case kString:
                ReadText(entry);
                break;
            case kIntArray:
            case kFloatArray:
                entry.Skip(4 * uint64_t{entry.U16()});
                break;
            case kStringArray:
                // Strings have their own lengths, so they have to be walked one by one. The loop
                // ends at the first failed read instead of running through the rest of a wrong
                // count.
                for (uint16_t n = entry.U16(); n > 0 && entry.Ok(); --n) ReadText(entry);
                break;
            default:
                break; // unknown types are never read
            }
            // One test covers type, name and value, since the reader remembers an earlier failure.
            if (!entry.Ok()) {
                why = where + ", key slot " + std::to_string(k) + ": entry lies outside the file";
                return false;
            }
        }
    }
    return true;
}

// Returns where the section's record starts, which is also the base for its key positions. Empty
// when the registry is closed, has no sections or lacks the name.
std::optional<size_t> CFileRegistry::FindSection(std::string_view section) const {
    if (!m_open) return std::nullopt;
    CBoundedReader header(m_image, 4);
    const uint16_t sectionCount = header.U16();
    if (!header.Ok() || sectionCount == 0) return std::nullopt;
    uint32_t index = HashName(section, sectionCount);
    // At most one step per slot, so a chain that loops ends as not found instead of running
    // forever.
    for (uint32_t step = 0; step < sectionCount; ++step) {
        CBoundedReader slot(m_image, kSectionSlotsAt + kSlotSize * index);
        const uint16_t next = slot.U16();
        const uint32_t position = slot.U32();
        CBoundedReader record(m_image);
        record.Seek(position);
        // Steps over the key count to reach the name.
        record.U16();
        const std::string_view name = ReadText(record);
        if (!slot.Ok() || !record.Ok()) return std::nullopt;
        if (NameMatches(name, section)) return position;
        if (next == kEndOfChain || next >= sectionCount) return std::nullopt;
        index = next;
    }
    return std::nullopt;
}

// Works like FindSection, one level down, and returns the offset of the first byte after the
// entry's name, where the value starts. The first entry with the right name decides: if its type
// doesn't fit, the search ends there.
std::optional<CFileRegistry::SFound> CFileRegistry::Find(std::string_view section, std::string_view key,
                                                         uint8_t type) const {
    const std::optional<size_t> recordAt = FindSection(section);
    if (!recordAt) return std::nullopt;
    CBoundedReader record(m_image, *recordAt);
    const uint16_t keyCount = record.U16();
    ReadText(record);
    const size_t keySlotsAt = record.Position();
    if (!record.Ok() || keyCount == 0) return std::nullopt;
    uint32_t index = HashName(key, keyCount);
    for (uint32_t step = 0; step < keyCount; ++step) {
        CBoundedReader slot(m_image, keySlotsAt + kSlotSize * index);
        const uint16_t next = slot.U16();
        CBoundedReader entry(m_image);
        entry.Seek(uint64_t{*recordAt} + slot.U32());
        const uint8_t entryType = entry.U8();
        const std::string_view name = ReadText(entry);
        if (!slot.Ok() || !entry.Ok()) return std::nullopt;
        if (NameMatches(name, key)) {
            SFound found{entry.Position(), type < 0x80};
            if (entryType != type) {
                // An array type is the type of its elements with 0x80 set, and a lone value passes
                // for an array of one. Asked for 0x82 and finding 0x02, the masked type matches
                // and single is set, which tells the reader that no element count precedes the
                // value. The reverse fails: an array is not accepted where a lone value is asked
                // for.
                if (entryType != (type & 0x7F)) {
                    DebugPrint("CFileRegistry::FindData().\nWrong type of entry.\n");
                    return std::nullopt;
                }
                found.single = true;
            }
            return found;
        }
        if (next == kEndOfChain || next >= keyCount) return std::nullopt;
        index = next;
    }
    return std::nullopt;
}

// Raw access into the image, valid until the registry is closed. A null key gives the start of the
// section record. The flag is optional and is written only when a key was found; when it comes
// back false the value is an array and begins with its 16-bit count.
const uint8_t* CFileRegistry::FindData(std::string_view section, const char* key, uint8_t type,
                                       bool* single) const {
    if (!key) {
        const std::optional<size_t> recordAt = FindSection(section);
        return recordAt ? m_image.data() + *recordAt : nullptr;
    }
    const std::optional<SFound> found = Find(section, key, type);
    if (!found) return nullptr;
    if (single) *single = found->single;
    return m_image.data() + found->offset;
}

// Lists the names in slot order, not chain order. An open registry without sections returns 1 with
// an empty list; 0 means closed.
int CFileRegistry::GetSections(std::vector<std::string>& names) const {
    names.clear();
    if (!m_open) return 0;
    CBoundedReader header(m_image, 4);
    const uint16_t sectionCount = header.U16();
    for (uint32_t s = 0; s < sectionCount && header.Ok(); ++s) {
        CBoundedReader slot(m_image, kSectionSlotsAt + kSlotSize * s);
        slot.U16();
        CBoundedReader record(m_image);
        record.Seek(slot.U32());
        record.U16();
        names.emplace_back(ReadText(record));
    }
    return 1;
}

int CFileRegistry::GetEntries(std::string_view section, std::vector<std::string>& names) const {
    const std::optional<size_t> recordAt = FindSection(section);
    if (!recordAt) {
        DebugPrint("CFileRegistry::GetEntries().\nUnable to find section.\n");
        return 0;
    }
    // Cleared only once the section is found, so after a return of 0 the caller's list still has
    // its old contents.
    names.clear();
    CBoundedReader record(m_image, *recordAt);
    const uint16_t keyCount = record.U16();
    ReadText(record);
    const size_t keySlotsAt = record.Position();
    // Goes through the slots directly and ignores the chains, so every key is listed once,
    // whatever its type.
    for (uint32_t k = 0; k < keyCount && record.Ok(); ++k) {
        CBoundedReader slot(m_image, keySlotsAt + kSlotSize * k);
        slot.U16();
        CBoundedReader entry(m_image);
        entry.Seek(uint64_t{*recordAt} + slot.U32());
        entry.U8();
        names.emplace_back(ReadText(entry));
    }
    return 1;
}

// Tries the integer type first, then a float cut toward zero. For a float entry the first Find
// prints its wrong-type line before the second succeeds, so that debug line alone doesn't mean the
// value was missed. The 64-bit result has room for floats beyond 32 bits, such as 3000000000.
std::optional<int64_t> CFileRegistry::ReadInteger(std::string_view section, std::string_view key) const {
    if (std::optional<SFound> found = Find(section, key, kInt)) {
        CBoundedReader value(m_image, found->offset);
        return value.I32();
    }
    if (std::optional<SFound> found = Find(section, key, kFloat)) {
        CBoundedReader value(m_image, found->offset);
        return TruncateFloat(value.F32());
    }
    return std::nullopt;
}

// The mirror of ReadInteger, with the float type tried first. A double holds every 32-bit integer
// exactly, so nothing is lost at this point.
std::optional<double> CFileRegistry::ReadFloat(std::string_view section, std::string_view key) const {
    if (std::optional<SFound> found = Find(section, key, kFloat)) {
        CBoundedReader value(m_image, found->offset);
        return value.F32();
    }
    if (std::optional<SFound> found = Find(section, key, kInt)) {
        CBoundedReader value(m_image, found->offset);
        return value.I32();
    }
    return std::nullopt;
}

float CFileRegistry::GetFloat(std::string_view section, std::string_view key, float defaultValue) const {
    const std::optional<double> value = ReadFloat(section, key);
    // Narrowing can round an integer entry: 16777217 comes back as 16777216. The double overload
    // below keeps it exact.
    return value ? static_cast<float>(*value) : defaultValue;
}

double CFileRegistry::GetFloat(std::string_view section, std::string_view key, double defaultValue) const {
    return ReadFloat(section, key).value_or(defaultValue);
}

// The default stands in only for a missing key or a wrong type; a stored empty string is returned
// as empty. The result is a copy and outlives the registry.
std::string CFileRegistry::GetString(std::string_view section, std::string_view key,
                                     std::string_view defaultValue) const {
    const std::optional<SFound> found = Find(section, key, kString);
    if (!found) return std::string(defaultValue);
    CBoundedReader value(m_image, found->offset);
    return std::string(ReadText(value));
}

// The capacity goes in as the buffer size and comes out as the length written, without the
// terminating zero. "sword" with a capacity of 4 leaves "swo" and 3. A caller that reuses the
// variable must set it to the buffer size again before the next call. The default text is cut the
// same way.
void CFileRegistry::GetString(std::string_view section, std::string_view key, char* buffer,
                              uint32_t& capacity, std::string_view defaultValue) const {
    std::string_view text = defaultValue;
    CBoundedReader value;
    if (const std::optional<SFound> found = Find(section, key, kString)) {
        value = CBoundedReader(m_image, found->offset);
        text = ReadText(value);
    }
    // Nothing can be written here, not even the zero. Returning early also keeps the capacity - 1
    // below from wrapping round.
    if (capacity == 0 || !buffer) {
        capacity = 0;
        return;
    }
    const size_t count = std::min<size_t>(text.size(), capacity - 1);
    std::copy_n(text.data(), count, buffer);
    buffer[count] = '\0';
    capacity = static_cast<uint32_t>(count);
}

// Accepts only an array with exactly the wanted number of elements; the method name is there for
// the debug text.
std::optional<std::vector<int32_t>> CFileRegistry::ReadFixedInts(const char* method, std::string_view section,
                                                                 std::string_view key, size_t count) const {
    const std::optional<SFound> found = Find(section, key, kIntArray);
    if (!found) return std::nullopt;
    CBoundedReader value(m_image, found->offset);
    // The lone-value test comes first because such a value has no count, and its own bytes would
    // be read as one.
    if (found->single || value.U16() != count) {
        DebugPrint("CFileRegistry::%s().\nWrong type of entry.\n", method);
        return std::nullopt;
    }
    std::vector<int32_t> values(count);
    for (int32_t& element : values) element = value.I32();
    if (!value.Ok()) return std::nullopt;
    return values;
}

// The defaults are used as a pair: an entry with one or three numbers gives x and y, never a mix
// of stored and default values.
CPoint CFileRegistry::GetCPoint(std::string_view section, std::string_view key, int32_t x, int32_t y) const {
    const auto values = ReadFixedInts("GetCPoint", section, key, 2);
    return values ? CPoint{(*values)[0], (*values)[1]} : CPoint{x, y};
}

CSize CFileRegistry::GetCSize(std::string_view section, std::string_view key, int32_t cx, int32_t cy) const {
    const auto values = ReadFixedInts("GetCSize", section, key, 2);
    return values ? CSize{(*values)[0], (*values)[1]} : CSize{cx, cy};
}

// The stored order is left, top, right, bottom, and the numbers are taken as they are, without
// sorting the edges.
CRect CFileRegistry::GetCRect(std::string_view section, std::string_view key, int32_t left, int32_t top,
                              int32_t right, int32_t bottom) const {
    const auto values = ReadFixedInts("GetCRect", section, key, 4);
    return values ? CRect{(*values)[0], (*values)[1], (*values)[2], (*values)[3]}
                  : CRect{left, top, right, bottom};
}

// A lone integer comes back as a list of one. The list is at most 65535 long, since its count is
// 16-bit.
std::optional<std::vector<int64_t>> CFileRegistry::ReadInts(std::string_view section,
                                                            std::string_view key) const {
    const std::optional<SFound> found = Find(section, key, kIntArray);
    if (!found) return std::nullopt;
    CBoundedReader value(m_image, found->offset);
    const uint16_t count = found->single ? 1 : value.U16();
    std::vector<int64_t> values(count);
    for (int64_t& element : values) element = value.I32();
    // Checked once after the loop; a value that runs past the image is refused whole, not returned
    // in part.
    if (!value.Ok()) return std::nullopt;
    return values;
}

// Unlike ReadFloat this does not convert: an integer array under the key counts as a wrong type.
std::optional<std::vector<double>> CFileRegistry::ReadFloats(std::string_view section,
                                                             std::string_view key) const {
    const std::optional<SFound> found = Find(section, key, kFloatArray);
    if (!found) return std::nullopt;
    CBoundedReader value(m_image, found->offset);
    const uint16_t count = found->single ? 1 : value.U16();
    std::vector<double> values(count);
    for (double& element : values) element = value.F32();
    if (!value.Ok()) return std::nullopt;
    return values;
}

// Only the low 8 bits of each element are kept. As in the overloads below, 0 means that the entry
// was missing or of another type and that the list is now empty.
int CFileRegistry::GetIntArray(std::string_view section, std::string_view key,
                               std::vector<uint8_t>& values) const {
    return Fill(values, AsBits(ReadInts(section, key)));
}

int CFileRegistry::GetIntArray(std::string_view section, std::string_view key,
                               std::vector<uint16_t>& values) const {
    return Fill(values, AsBits(ReadInts(section, key)));
}

// The trip through unsigned bits gives the stored value back unchanged, negative ones included.
int CFileRegistry::GetIntArray(std::string_view section, std::string_view key,
                               std::vector<int32_t>& values) const {
    return Fill(values, AsBits(ReadInts(section, key)));
}

// Negative elements wrap: -1 is delivered as 4294967295.
int CFileRegistry::GetIntArray(std::string_view section, std::string_view key,
                               std::vector<uint32_t>& values) const {
    return Fill(values, AsBits(ReadInts(section, key)));
}

int CFileRegistry::GetIntAlignedArray(std::string_view section, std::string_view key,
                                      CAlignedArray<uint8_t>& values) const {
    return FillAligned(values, AsBits(ReadInts(section, key)));
}

int CFileRegistry::GetIntAlignedArray(std::string_view section, std::string_view key,
                                      CAlignedArray<uint16_t>& values) const {
    return FillAligned(values, AsBits(ReadInts(section, key)));
}

int CFileRegistry::GetIntAlignedArray(std::string_view section, std::string_view key,
                                      CAlignedArray<int32_t>& values) const {
    return FillAligned(values, AsBits(ReadInts(section, key)));
}

int CFileRegistry::GetIntAlignedArray(std::string_view section, std::string_view key,
                                      CAlignedArray<uint32_t>& values) const {
    return FillAligned(values, AsBits(ReadInts(section, key)));
}

// The elements were stored as 32-bit floats and only widened by ReadFloats, so going back to float
// loses nothing.
int CFileRegistry::GetFloatAlignedArray(std::string_view section, std::string_view key,
                                        CAlignedArray<float>& values) const {
    return FillAligned(values, ReadFloats(section, key));
}

int CFileRegistry::GetFloatAlignedArray(std::string_view section, std::string_view key,
                                        CAlignedArray<double>& values) const {
    return FillAligned(values, ReadFloats(section, key));
}

// The list is emptied even when the key is missing, and a lone string counts as an array of one.
int CFileRegistry::GetStringArray(std::string_view section, std::string_view key,
                                  std::vector<std::string>& values) const {
    const std::optional<SFound> found = Find(section, key, kStringArray);
    values.clear();
    if (!found) return 0;
    CBoundedReader value(m_image, found->offset);
    const uint16_t count = found->single ? 1 : value.U16();
    for (uint16_t i = 0; i < count; ++i) values.emplace_back(ReadText(value));
    // A failed read leaves unusable strings in the list, so the whole list is dropped rather than
    // handed over in part.
    if (!value.Ok()) {
        values.clear();
        return 0;
    }
    return 1;
}
