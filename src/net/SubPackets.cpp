/*
 * Turns single payload fields into stream bytes and back, with one WriteField and one ReadField
 * overload per field type. A payload's Visit hands each field to SWriter or SReader, and overload
 * resolution on the field's type picks the coder here. The stream carries no type tags, so both
 * halves of a pair must agree on width and order. Writers report nothing, while readers return
 * false on failure, after which SReader skips the payload's remaining fields.
 */
#include "net/SubPackets.h"

#include "game/Party.h"

namespace SubPackets {

namespace {

// The same 32 bits as the key -1, so a run cannot carry -1 as a key: the reader would stop there
// and take the following bytes for the next field.
constexpr uint32_t kEndOfRun = 0xFFFFFFFFu;

// Reads n raw bytes; a short read clears the ok flag.
bool ReadRaw(CStream& s, void* out, size_t n) {
    return s.Read(out, n) == n && s.IsOk();
}

// A count or length that runs past the message's end is a short read, like any other.
bool RunsPastEnd(CStream& s) {
    // No read has failed yet when a count is refused, so the flag is cleared by hand to give
    // callers the same state as a real short read.
    s.SetOk(false);
    return false;
}

} // namespace

void WriteField(CStream& s, uint8_t value) {
    s.WriteUInt8(value);
}
void WriteField(CStream& s, uint16_t value) {
    s.WriteUInt16(value);
}
void WriteField(CStream& s, uint32_t value) {
    s.WriteUInt32(value);
}
void WriteField(CStream& s, int32_t value) {
    s.WriteInt32(value);
}
void WriteField(CStream& s, float value) {
    s.WriteFloat(value);
}
void WriteField(CStream& s, const CVector& value) {
    s.WriteFloat(value.x);
    s.WriteFloat(value.y);
    s.WriteFloat(value.z);
}
void WriteField(CStream& s, const std::string& value) {
    s.WriteCString(value);
}
void WriteField(CStream& s, const SKeyList& value) {
    s.WriteUInt32(static_cast<uint32_t>(value.keys.size()));
    for (int32_t key : value.keys) s.WriteInt32(key);
}
void WriteField(CStream& s, const SKeyRun& value) {
    for (int32_t key : value.keys) s.WriteInt32(key);
    s.WriteUInt32(kEndOfRun);
}
void WriteField(CStream& s, const SKeyValueRun& value) {
    for (const auto& [key, v] : value.pairs) {
        s.WriteInt32(key);
        s.WriteFloat(v);
    }
    s.WriteUInt32(kEndOfRun);
}
void WriteField(CStream& s, const SSizedBlock& value) {
    s.WriteSize(static_cast<uint32_t>(value.bytes.size()));
    s.Write(value.bytes.data(), value.bytes.size());
}
void WriteField(CStream& s, const SShortBlock& value) {
    CMemoryStream block(value.bytes);
    WriteMessageBlock(s, block);
}
void WriteField(CStream& s, const SNameList& value) {
    // The count travels in 16 bits, so a list has to stay within 65535 names for the reader to
    // find them all.
    s.WriteUInt16(static_cast<uint16_t>(value.names.size()));
    for (const std::string& name : value.names) s.WriteCString(name);
}
void WriteField(CStream& s, const SFadeRecords& value) {
    s.WriteUInt32(static_cast<uint32_t>(value.records.size()));
    for (const auto& record : value.records) s.Write(record.data(), record.size());
}
void WriteField(CStream& s, const SDeltaData& value) {
    if (value.bytes.empty())
        s.WriteUInt16(0);
    else
        s.Write(value.bytes.data(), value.bytes.size());
}
void WriteField(CStream& s, const SPartyRecord& value) {
    if (value.party) value.party->Write(s, true);
}
void WriteField(CStream& s, const SLoginRecord& value) {
    value.Write(s);
}

bool ReadField(CStream& s, uint8_t& value) {
    // The field is assigned before the check, so after a false result its value means nothing.
    value = s.ReadUInt8();
    return s.IsOk();
}
bool ReadField(CStream& s, uint16_t& value) {
    value = s.ReadUInt16();
    return s.IsOk();
}
bool ReadField(CStream& s, uint32_t& value) {
    value = s.ReadUInt32();
    return s.IsOk();
}
bool ReadField(CStream& s, int32_t& value) {
    value = s.ReadInt32();
    return s.IsOk();
}
bool ReadField(CStream& s, float& value) {
    value = s.ReadFloat();
    return s.IsOk();
}
bool ReadField(CStream& s, CVector& value) {
    value.x = s.ReadFloat();
    value.y = s.ReadFloat();
    value.z = s.ReadFloat();
    return s.IsOk();
}
bool ReadField(CStream& s, std::string& value) {
    value.clear();
    char c = 0;
    for (;;) {
        // Taking one byte at a time stops exactly behind the zero byte, which leaves the stream at
        // the start of the next field.
        if (s.Read(&c, 1) != 1) {
            s.SetOk(false);
            return false;
        }
        if (c == '\0') return true;
        value.push_back(c);
    }
}
bool ReadField(CStream& s, SKeyList& value) {
    value.keys.clear();
    uint32_t count = s.ReadUInt32();
    if (!s.IsOk()) return false;
    // Dividing the bytes left, rather than multiplying the count, cannot overflow: with 10 bytes
    // left at most 2 keys pass, while 0x40000001 * 4 would wrap to 4 in 32 bits.
    if (count > BytesLeft(s) / 4) return RunsPastEnd(s);
    value.keys.resize(count);
    for (int32_t& key : value.keys) key = s.ReadInt32();
    return s.IsOk();
}
bool ReadField(CStream& s, SKeyRun& value) {
    value.keys.clear();
    for (;;) {
        // A run has no count to check up front; the list grows one key per four bytes read, and a
        // missing end marker ends in a failed read.
        uint32_t key = s.ReadUInt32();
        if (!s.IsOk()) return false;
        if (key == kEndOfRun) return true;
        value.keys.push_back(static_cast<int32_t>(key));
    }
}
bool ReadField(CStream& s, SKeyValueRun& value) {
    value.pairs.clear();
    for (;;) {
        uint32_t key = s.ReadUInt32();
        if (!s.IsOk()) return false;
        if (key == kEndOfRun) return true;
        float v = s.ReadFloat();
        // Checked before the pair is stored, so a key whose value was cut off is never added.
        if (!s.IsOk()) return false;
        value.pairs.emplace_back(static_cast<int32_t>(key), v);
    }
}
bool ReadField(CStream& s, SSizedBlock& value) {
    value.bytes.clear();
    uint32_t n = s.ReadSize();
    if (!s.IsOk()) return false;
    if (n > BytesLeft(s)) return RunsPastEnd(s);
    value.bytes.resize(n);
    return ReadRaw(s, value.bytes.data(), n);
}
bool ReadField(CStream& s, SShortBlock& value) {
    CMemoryStream block;
    // Reads into a temporary block, so on failure the bytes already in value stay as they were,
    // unlike the readers that clear first.
    if (!ReadMessageBlock(s, block)) return false;
    value.bytes = block.ToVector();
    return true;
}
bool ReadField(CStream& s, SNameList& value) {
    value.names.clear();
    uint16_t count = s.ReadUInt16();
    if (!s.IsOk()) return false;
    // Every name takes at least its zero byte.
    if (count > BytesLeft(s)) return RunsPastEnd(s);
    value.names.resize(count);
    for (std::string& name : value.names)
        if (!ReadField(s, name)) return false;
    return true;
}
bool ReadField(CStream& s, SFadeRecords& value) {
    value.records.clear();
    uint32_t count = s.ReadUInt32();
    if (!s.IsOk()) return false;
    // Each record takes 16 bytes, so 40 bytes left admit at most 2 records.
    if (count > BytesLeft(s) / 16) return RunsPastEnd(s);
    value.records.resize(count);
    for (auto& record : value.records)
        if (!ReadRaw(s, record.data(), record.size())) return false;
    return true;
}
bool ReadField(CStream& s, SPartyRecord& value) {
    // Without a party this succeeds and consumes nothing, so the payload read still counts as
    // good.
    return !value.party || value.party->Read(s, true);
}
bool ReadField(CStream& s, SLoginRecord& value) {
    return value.Read(s);
}

} // namespace SubPackets
