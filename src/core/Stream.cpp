/*
 * Turns raw byte reads and writes into typed fields, strings, sized blocks, keyed records and byte
 * differences, and supplies a growable memory buffer that can carry them. The base stream's
 * helpers all end in the virtual Read and Write, so a derived stream decides where bytes go and
 * the helpers fix only their layout. Bytes copied from one stream to another in bulk pass through
 * a small piece buffer. The memory stream keeps a position, a size and a separate flag byte for
 * packed bits; seeking ends the packing, so flags must be read in the same order as they were
 * written.
 */
#include "core/Stream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {
// Largest piece moved at once when a length comes from the data itself.
constexpr size_t kMovePiece = 64 * 1024;
} // namespace

void CStream::CopyFrom(CStream& other) {
    other.Seek(0);
    other.SetMode(1);
    SetMode(0);
    // Reading stops only at a count of 0, so the size of the source need not be known beforehand.
    std::array<uint8_t, 1024> piece;
    for (;;) {
        size_t got = other.Read(piece.data(), piece.size());
        if (got == 0) break;
        Write(piece.data(), got);
    }
}

void CStream::WriteUInt16(uint16_t value) {
    // Shifting instead of copying memory fixes the byte order on every host: 0x1234 is stored as
    // 34 12.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    Write(bytes, 2);
}

void CStream::WriteUInt32(uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    Write(bytes, 4);
}

void CStream::WriteFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    WriteUInt32(bits);
}

uint8_t CStream::ReadUInt8() {
    uint8_t value = 0;
    Read(&value, 1);
    return value;
}

uint16_t CStream::ReadUInt16() {
    uint8_t bytes[2] = {};
    Read(bytes, 2);
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t CStream::ReadUInt32() {
    uint8_t bytes[4] = {};
    Read(bytes, 4);
    // The top byte is widened to unsigned before the shift, because 128 or more shifted by 24
    // would not fit a signed int.
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

float CStream::ReadFloat() {
    uint32_t bits = ReadUInt32();
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

std::string CStream::ReadCString() {
    std::string text;
    char c;
    while (Read(&c, 1) == 1 && c != '\0') text.push_back(c);
    return text;
}

void CStream::WriteCString(std::string_view text) {
    Write(text.data(), text.size());
    WriteUInt8(0);
}

// The last byte of the buffer is always overwritten with zero, although a character may have been
// read into it. With n = 4 and the stream "abcdef", four characters are consumed but the buffer
// holds "abc".
void CStream::ReadString(char* buffer, size_t n) {
    if (n == 0) return;
    size_t i = 0;
    while (i < n) {
        char c = 0;
        if (Read(&c, 1) != 1) {
            buffer[i] = 0;
            break;
        }
        buffer[i++] = c;
        if (c == '\0') break;
    }
    buffer[n - 1] = 0;
}

void CStream::WriteHeader(uint32_t magic, int32_t version) {
    WriteUInt32(magic);
    WriteInt32(version);
    m_version = version;
}

// The version is taken over only after both checks pass; a refused header leaves the old version
// but has already moved the position.
bool CStream::ReadHeader(uint32_t magic, int32_t highest, int32_t lowest) {
    if (ReadUInt32() != magic) return false;
    int32_t version = ReadInt32();
    if (version > highest || version < lowest) return false;
    m_version = version;
    return true;
}

// The lowest bit tells the reader which width was used, so the doubled value must stay even in the
// short form. The limit keeps it within 16 bits: 30000 gives 60000.
void CStream::WriteSize(uint32_t n) {
    if (n <= 30000)
        WriteUInt16(static_cast<uint16_t>(n * 2));
    else
        WriteUInt32(n * 2 + 1);
}

uint32_t CStream::ReadSize() {
    uint32_t value = ReadUInt16();
    // An odd first half announces two more bytes. For 40000 the stored value is 80001, or 0x13881:
    // the halves 0x3881 and 0x0001 join again and the shift gives 40000.
    if (value & 1) value |= static_cast<uint32_t>(ReadUInt16()) << 16;
    return value >> 1;
}

bool CStream::ReadCount(size_t recordSize, size_t& count) {
    const int32_t stored = ReadInt32();
    // Dividing the bytes left avoids an overflowing product; with 10 bytes left and records of 4,
    // at most 2 are accepted. recordSize must not be 0, and count is left alone on refusal.
    if (!IsOk() || stored < 0 || static_cast<size_t>(stored) > BytesLeft(*this) / recordSize) {
        SetOk(false);
        return false;
    }
    count = static_cast<size_t>(stored);
    return true;
}

void CStream::WriteSizedStream(CStream& source) {
    WriteSize(static_cast<uint32_t>(source.GetSize()));
    source.Seek(0);
    source.MoveInto(*this, source.GetSize());
}

void CStream::ReadSizedStream(CStream& target) {
    target.Reset();
    uint32_t n = ReadSize();
    // A short payload still leaves the bytes that did arrive in the target; only the flag of this
    // stream tells that it is incomplete.
    if (MoveInto(target, n) < n) SetOk(false);
}

// The piece buffer never exceeds kMovePiece: 150000 bytes move as 65536, 65536 and 18928. A short
// read ends the loop after its bytes are written, so callers must compare the result with n.
size_t CStream::MoveInto(CStream& target, size_t n) {
    std::vector<uint8_t> piece(std::min(n, kMovePiece));
    size_t moved = 0;
    while (moved < n) {
        size_t want = std::min(n - moved, piece.size());
        size_t got = Read(piece.data(), want);
        target.Write(piece.data(), got);
        moved += got;
        if (got < want) break;
    }
    return moved;
}

// Returns false at the end of the stream as well as on damage, which is what ends the loops of
// FindRecord and ReplaceRecord. A length of exactly 8 is a valid record with an empty payload.
bool CStream::ReadRecord(int32_t& key, CMemoryStream& record) {
    uint8_t header[8];
    if (Read(header, 4) != 4) return false;
    if (Read(header + 4, 4) != 4) return false;
    key = static_cast<int32_t>(header[0] | header[1] << 8 | header[2] << 16 |
                               static_cast<uint32_t>(header[3]) << 24);
    uint32_t length = header[4] | header[5] << 8 | header[6] << 16 | static_cast<uint32_t>(header[7]) << 24;
    record.Reset();
    // A length below the header's own 8 bytes is damage, not a huge payload.
    if (length < 8) return false;
    size_t payload = length - 8;
    if (MoveInto(record, payload) < payload) {
        record.Reset();
        return false;
    }
    // Filling the record left its position at the end; callers expect to read it from the start.
    record.Seek(0);
    return true;
}

void CStream::WriteRecord(int32_t key, CStream& source) {
    WriteInt32(key);
    WriteUInt32(static_cast<uint32_t>(source.GetSize() + 8));
    source.Seek(0);
    source.MoveInto(*this, source.GetSize());
}

// Searches from the start whatever the current position, and the first of several records with the
// same key wins.
bool CStream::FindRecord(int32_t key, CMemoryStream& record) {
    Seek(0);
    SetMode(1);
    int32_t found = 0;
    while (ReadRecord(found, record)) {
        if (found == key) return true;
    }
    record.Reset();
    return false;
}

// The output must be a different stream, since it is written while this one is still being read.
// Each record with the key is replaced in its place; when none has it, the new record goes last.
void CStream::ReplaceRecord(int32_t key, CStream& source, CStream& output) {
    Seek(0);
    SetMode(1);
    CMemoryStream record;
    int32_t found = 0;
    bool replaced = false;
    while (ReadRecord(found, record)) {
        if (found == key) {
            output.WriteRecord(key, source);
            replaced = true;
        } else {
            output.WriteRecord(found, record);
        }
    }
    if (!replaced) output.WriteRecord(key, source);
}

// Writes alternating runs, equal first, each led by a length byte; only changed runs carry bytes.
// Base 01 02 03 and changed 01 09 03 give 01 01 09 01 00. Streams of different size produce no
// output.
void CStream::WriteDifference(CStream& base, CStream& changed) {
    const size_t n = base.GetSize();
    if (n != changed.GetSize()) return;
    base.Seek(0);
    changed.Seek(0);

    // The length byte of the open run is written as a placeholder and patched when
    // the run ends; runs are therefore buffered here and written at the end.
    std::vector<uint8_t> out;
    out.reserve(n / 64 + 16);
    size_t lengthAt = out.size();
    out.push_back(0);
    bool equalRun = true;
    unsigned runLength = 0;

    auto closeRun = [&](unsigned length) { out[lengthAt] = static_cast<uint8_t>(length); };
    auto openRun = [&](bool equal) {
        equalRun = equal;
        runLength = 0;
        lengthAt = out.size();
        out.push_back(0);
    };

    for (size_t i = 0; i < n; ++i) {
        uint8_t a = base.ReadUInt8();
        uint8_t b = changed.ReadUInt8();
        bool equal = a == b;
        // If the very first byte differs, the opening equal run is closed with length 0, which
        // keeps the alternation intact.
        if (equal != equalRun) {
            closeRun(runLength);
            openRun(equal);
        } else if (runLength == 255) {
            closeRun(255);
            out.push_back(0); // empty run of the other kind
            openRun(equal);
        }
        if (!equal) out.push_back(b);
        ++runLength;
    }
    closeRun(runLength);
    // ApplyDifference reads a changed length after every equal run, so a difference ending in an
    // equal run needs this final 0.
    out.push_back(0);
    Write(out.data(), out.size());
}

void CStream::ApplyDifference(CStream& base, CStream& difference) {
    Seek(0);
    const size_t n = base.GetSize();
    base.Seek(0);
    size_t total = 0;
    std::array<uint8_t, 255> run;
    while (total < n) {
        uint8_t equalLength = 0;
        if (difference.Read(&equalLength, 1) != 1) break;
        size_t got = base.Read(run.data(), equalLength);
        Write(run.data(), got);
        uint8_t changedLength = 0;
        if (difference.Read(&changedLength, 1) != 1) break;
        // This read only moves the base past the replaced bytes; the next one overwrites the
        // buffer with the new values.
        base.Read(run.data(), changedLength);
        got = difference.Read(run.data(), changedLength);
        Write(run.data(), got);
        total += equalLength + changedLength;
    }
}

CMemoryStream::CMemoryStream(std::span<const uint8_t> bytes) {
    Init();
    Write(bytes.data(), bytes.size());
    Seek(0);
}

// A mask of 128 means no flag byte is open: the next shift passes 128 and makes the bit methods
// start a new one.
void CMemoryStream::Init() {
    m_ok = 1;
    m_buffer.clear();
    m_position = 0;
    m_size = 0;
    m_bitMask = 128;
    m_bitBytePosition = -1;
}

size_t CMemoryStream::Read(void* destination, size_t n) {
    size_t available = m_position < m_size ? m_size - m_position : 0;
    size_t count = n;
    if (n > available) {
        m_ok = 0;
        // Clearing the whole destination first leaves zeros behind a partial result: asking for 4
        // bytes with 2 left delivers those 2, then two zeros, and returns 2.
        std::memset(destination, 0, n);
        count = available;
    }
    if (count) std::memcpy(destination, m_buffer.data() + m_position, count);
    m_position += count;
    return count;
}

void CMemoryStream::Adopt(std::vector<uint8_t>&& bytes) {
    Init();
    m_buffer = std::move(bytes);
    m_size = m_buffer.size();
}

void CMemoryStream::Reserve(size_t capacity) {
    m_buffer.resize(capacity);
}

void CMemoryStream::Write(const void* source, size_t n) {
    // A seek past the end may leave the position beyond the doubled capacity.
    if (m_position + n > m_buffer.size()) Reserve(std::max(m_position + n, 2 * (m_buffer.size() + n)));
    // Bytes skipped by such a seek read as zeros, not as stale contents.
    if (m_position > m_size) std::memset(m_buffer.data() + m_size, 0, m_position - m_size);
    if (n) std::memcpy(m_buffer.data() + m_position, source, n);
    m_position += n;
    if (m_position > m_size) m_size = m_position;
}

// The open flag byte belongs to the old place, so packing must end here. A position beyond the
// size is accepted.
void CMemoryStream::Seek(size_t position) {
    EndBits();
    m_position = position;
}

void CMemoryStream::Reset() {
    // Swapping with an empty vector releases the memory, which clear() in Init need not do.
    std::vector<uint8_t>().swap(m_buffer);
    m_position = 0;
    m_size = 0;
    m_ok = 1;
    m_bitMask = 128;
    m_bitBytePosition = -1;
}

void CMemoryStream::CopyFrom(CStream& other) {
    other.Seek(0);
    size_t n = other.GetSize();
    SetSize(n);
    // Reads straight into the buffer, which SetSize has made large enough; a short read then
    // lowers the size to what arrived.
    size_t got = other.Read(m_buffer.data(), n);
    if (got < n) SetSize(got);
    Seek(0);
}

void CMemoryStream::SetSize(size_t n) {
    if (n > m_buffer.size()) {
        // Grows by half as much again to spare later growth, so 100 bytes reserve 166. Existing
        // contents survive, unlike in Allocate.
        Reserve(n + n / 2 + 16);
        EndBits();
    }
    m_size = n;
    m_position = 0;
}

void CMemoryStream::Allocate(size_t n) {
    if (n > m_buffer.size()) {
        // Growing replaces the contents with zeros; when the buffer is already large enough, the
        // old bytes stay in it.
        m_buffer.assign(n, 0);
        m_bitMask = 128;
        m_bitBytePosition = -1;
    }
    m_size = n;
    m_position = 0;
}

// The flag byte is kept up to date in the buffer as each bit is written, so closing
// it only ends bit packing.
void CMemoryStream::BeginBits() {
    // The position is noted before the placeholder is written, because that write advances it.
    m_bitBytePosition = static_cast<int64_t>(m_position);
    m_bitByte = 0;
    WriteUInt8(0);
    m_bitMask = 1;
}

void CMemoryStream::EndBits() {
    m_bitBytePosition = -1;
    m_bitMask = 128;
}

// Ordinary fields may stand between flags: a set bit, a 32-bit value and another set bit give one
// flag byte of 3 followed by the four value bytes. The ninth bit opens a new byte.
void CMemoryStream::WriteBit(bool bit) {
    m_bitMask <<= 1;
    // A flag byte opened by reading has no place in the buffer: start a new one.
    if (m_bitMask > 128 || m_bitBytePosition < 0) BeginBits();
    if (bit) {
        m_bitByte |= static_cast<uint8_t>(m_bitMask);
        m_buffer[static_cast<size_t>(m_bitBytePosition)] = m_bitByte;
    }
}

bool CMemoryStream::ReadBit() {
    m_bitMask <<= 1;
    if (m_bitMask > 128) {
        m_bitMask = 1;
        // Past the end this yields 0, so the flags read as false.
        m_bitByte = ReadUInt8();
    }
    return (m_bitByte & m_bitMask) != 0;
}
