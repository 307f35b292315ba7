/*
 * Moves bytes through a buffer that is either the whole data, in owned or borrowed memory, or a
 * window sliding over a file. Cursor and ends are offsets from m_begin, and m_base is the window's
 * place in the file, so m_dataEnd can lie beyond the window. What the window cannot serve goes to
 * ReadMore or WriteMore. CByteCursor works on raw pointers into that window, so its End has to run
 * before the stream is used again: it hands the position back and picks up a window that moved.
 */
#include "core/ByteStream.h"
#include "platform/Files.h"

#include <sys/types.h>

// Delivers what is left and zeros the rest. With 3 bytes left and 8 wanted, it returns 3 and the
// last 5 are zero. A remainder reaching beyond the buffer goes to ReadMore, now cut to what
// exists.
size_t CByteStream::ReadPastEnd(void* destination, size_t n) {
    m_flags |= kFlagFailed;
    if (n) std::memset(destination, 0, n);
    if (m_cursor >= m_dataEnd) {
        m_cursor = m_dataEnd;
        return 0;
    }
    size_t remaining = m_dataEnd - m_cursor;
    if (m_cursor + remaining > m_bufferEnd) return ReadMore(destination, remaining);
    std::memcpy(destination, m_begin + m_cursor, remaining);
    m_cursor += remaining;
    return remaining;
}

// The lowest bit of the prefix tells its width. A length of 5 is the single byte 10; a length of
// 200 is the 32-bit value 401, which ReadString halves back to 200.
void CByteStream::WriteString(std::string_view text) {
    size_t n = text.size();
    if (n < 128) {
        WriteValue<uint8_t>(static_cast<uint8_t>(n * 2));
    } else {
        WriteValue<uint32_t>(static_cast<uint32_t>(n * 2 + 1));
    }
    Write(text.data(), n);
}

bool CByteStream::ReadString(std::string& text, size_t maximum) {
    text.clear();
    uint8_t first = 0;
    if (Read(&first, 1) != 1) return false;
    uint32_t value = first;
    if (value & 1) {
        uint8_t rest[3] = {};
        if (Read(rest, 3) != 3) return false;
        value |= uint32_t(rest[0]) << 8 | uint32_t(rest[1]) << 16 | uint32_t(rest[2]) << 24;
    }
    size_t n = value >> 1;
    // Checked before the resize, so a damaged length fails instead of allocating for bytes that
    // are not there. A maximum of 0 means no limit.
    if ((maximum > 0 && n > maximum) || n > GetRemaining()) {
        m_flags |= kFlagFailed;
        return false;
    }
    if (m_cursor + n > m_bufferEnd) ReserveRead(n);
    text.resize(n);
    Read(text.data(), n);
    Sync();
    return !HasFailed();
}

void CByteStream::SetCursorOffset(size_t offset, bool wrote) {
    m_cursor = std::min(offset, m_bufferEnd);
    if (wrote) {
        m_flags |= kFlagDirty;
        UpdateEnd();
    }
}

// ---- CMemoryByteStream ----

CMemoryByteStream::CMemoryByteStream() {
    Reallocate(32);
    m_flags = 6;
}

CMemoryByteStream::CMemoryByteStream(const CMemoryByteStream& other) : CByteStream() {
    Assign(other);
}

void CMemoryByteStream::Assign(const CMemoryByteStream& other) {
    // Replacing m_storage below frees the old bytes, which for a self-assignment would be the ones
    // to copy.
    if (this == &other) return;
    m_storage = std::make_unique<uint8_t[]>(other.m_bufferEnd);
    if (other.m_bufferEnd) std::memcpy(m_storage.get(), other.m_begin, other.m_bufferEnd);
    m_begin = m_storage.get();
    m_bufferEnd = m_writeEnd = other.m_bufferEnd;
    m_cursor = other.m_cursor;
    m_dataEnd = other.m_dataEnd;
    m_base = 0;
    m_flags = other.m_flags;
}

// The new buffer starts zeroed, and the old bytes are copied before their storage goes. A smaller
// capacity cuts the cursor and data end back to fit.
void CMemoryByteStream::Reallocate(size_t capacity) {
    auto storage = std::make_unique<uint8_t[]>(capacity);
    size_t keep = std::min(capacity, m_bufferEnd);
    if (keep) std::memcpy(storage.get(), m_begin, keep);
    m_storage = std::move(storage);
    m_begin = m_storage.get();
    m_bufferEnd = m_writeEnd = capacity;
    m_cursor = std::min(m_cursor, capacity);
    m_dataEnd = std::min(m_dataEnd, capacity);
}

void CMemoryByteStream::Reserve(size_t n) {
    Reallocate(2 * n + 64);
}

// Growing to double the need keeps a run of small requests from copying each time. At cursor 30
// with 32 bytes held, 10 more give a capacity of 144.
void CMemoryByteStream::ReserveRead(size_t n) {
    if (m_cursor + n > m_bufferEnd) Reallocate((m_cursor + n) * 2 + 64);
}

void CMemoryByteStream::ReserveWrite(size_t n) {
    if (m_cursor + n > m_bufferEnd) Reallocate((m_cursor + n) * 2 + 64);
}

size_t CMemoryByteStream::ReadMore(void*, size_t) {
    return 0;
}

size_t CMemoryByteStream::WriteMore(const void* source, size_t n) {
    ReserveWrite(n);
    return Write(source, n);
}

void CMemoryByteStream::SetPosition(uint64_t position) {
    // Done while the cursor still stands where the last access left it, because that place is lost
    // after the move.
    UpdateEnd();
    if (position > m_bufferEnd) Reallocate(static_cast<size_t>(position) * 2 + 64);
    m_cursor = static_cast<size_t>(position);
}

// The old buffer is dropped first so that Reallocate has nothing to carry over. The result is n
// zero bytes of data, with the cursor at the start.
void CMemoryByteStream::Allocate(size_t n) {
    m_storage.reset();
    m_begin = nullptr;
    m_bufferEnd = m_writeEnd = m_cursor = m_dataEnd = 0;
    Reallocate(n + 64);
    m_dataEnd = n;
}

void CMemoryByteStream::Clear() {
    m_cursor = 0;
    m_dataEnd = 0;
    m_flags &= ~uint32_t(kFlagFailed | kFlagDirty);
}

// ---- CNullByteStream ----

CNullByteStream::CNullByteStream(std::span<const uint8_t> data, uint32_t flags) {
    // Read-only: the write end stays 0, so every write goes to WriteMore and fails.
    m_begin = const_cast<uint8_t*>(data.data());
    m_bufferEnd = m_dataEnd = data.size();
    m_flags = flags;
}

// The buffer is borrowed, so it has to outlive the stream. It cannot grow either: a write that
// does not fit ends in WriteMore and fails.
CNullByteStream::CNullByteStream(std::span<uint8_t> buffer, size_t length, uint32_t flags) {
    m_begin = buffer.data();
    m_bufferEnd = m_writeEnd = buffer.size();
    m_dataEnd = std::min(length, buffer.size());
    m_flags = flags;
}

size_t CNullByteStream::WriteMore(const void*, size_t) {
    m_flags |= kFlagFailed;
    return 0;
}

void CNullByteStream::SetPosition(uint64_t position) {
    if (position > m_bufferEnd) {
        m_flags |= kFlagFailed;
        position = m_bufferEnd;
    }
    m_cursor = static_cast<size_t>(position);
}

// ---- CFileByteStream ----

CFileByteStream::~CFileByteStream() {
    // The result is lost here. A caller that must know whether its bytes were written calls Close
    // itself.
    Close();
}

bool CFileByteStream::Open(const std::string& path, const char* mode, uint32_t flags) {
    // Closing comes before the new flags are stored, since the old file's dirty flag decides
    // whether its window is still written out.
    Close();
    m_flags = flags;
    m_file = platform::OpenFileStream(path, mode);
    if (!m_file) {
        m_flags |= kFlagFailed;
        return false;
    }
    uint64_t length = 0;
    if (fseeko(m_file, 0, SEEK_END) == 0) {
        off_t end = ftello(m_file);
        if (end > 0) length = static_cast<uint64_t>(end);
    }
    m_window.assign(kWindowSize, 0);
    m_begin = m_window.data();
    m_bufferEnd = m_writeEnd = kWindowSize;
    m_base = 0;
    m_cursor = 0;
    // This is the length of the whole file, not of the window, and may exceed m_bufferEnd.
    m_dataEnd = static_cast<size_t>(length);
    size_t first = static_cast<size_t>(std::min<uint64_t>(kWindowSize, length));
    if (ReadAt(0, m_begin, first) < first) m_flags |= kFlagFailed;
    return true;
}

bool CFileByteStream::Close() {
    bool written = true;
    if (m_file) {
        // A failure noted earlier, such as a read past the end, says nothing about the writing, so
        // only a flag newly set by Flush counts. Stream errors are still caught below.
        const bool failedBefore = (m_flags & kFlagFailed) != 0;
        Flush();
        const bool flushFailed = !failedBefore && (m_flags & kFlagFailed);
        // Bytes stdio still buffers may only fail to reach the disk here.
        bool closed = !std::ferror(m_file);
        closed = std::fclose(m_file) == 0 && closed;
        written = !flushFailed && closed;
        m_file = nullptr;
    }
    m_window.clear();
    m_window.shrink_to_fit();
    m_begin = nullptr;
    m_cursor = m_bufferEnd = m_writeEnd = m_dataEnd = 0;
    m_base = 0;
    return written;
}

void CFileByteStream::Flush() {
    if (!(m_flags & kFlagDirty)) return;
    m_flags &= ~uint32_t(kFlagDirty);
    UpdateEnd();
    // The whole valid part of the window goes back: bytes written behind a cursor
    // that was later moved back are kept too.
    size_t n = std::min(m_dataEnd, m_bufferEnd);
    if (n && WriteAt(m_base, m_begin, n) < n) m_flags |= kFlagFailed;
}

void CFileByteStream::MoveWindow(uint64_t newBase, uint64_t cursorPosition) {
    Flush();
    uint64_t fileLength = m_base + m_dataEnd;
    // The base stays at or before both the file's end and the cursor. For a 100-byte file and
    // position 130, the base becomes 100, the cursor 30 and the data end 0.
    newBase = std::min({newBase, fileLength, cursorPosition});
    size_t want = static_cast<size_t>(std::min<uint64_t>(m_window.size(), fileLength - newBase));
    size_t got = want ? ReadAt(newBase, m_begin, want) : 0;
    if (got < want) m_flags |= kFlagFailed;
    // Clears what the previous position left behind, so that old bytes cannot be written out as
    // part of a gap.
    std::fill(m_window.begin() + static_cast<ptrdiff_t>(got), m_window.end(), uint8_t(0));
    m_base = newBase;
    m_cursor = static_cast<size_t>(cursorPosition - newBase);
    m_dataEnd = static_cast<size_t>(fileLength - newBase);
}

// Flushes before the size changes and renews m_begin, because resizing may move the storage. The
// added bytes are zeros, not file content, so ReserveRead loads the window again afterwards.
void CFileByteStream::GrowWindow(size_t size) {
    Flush();
    m_window.resize(size, 0);
    m_begin = m_window.data();
    m_bufferEnd = m_writeEnd = size;
}

void CFileByteStream::ReserveRead(size_t n) {
    if (!m_file) return;
    if (n > m_window.size()) GrowWindow(n + kWindowSize);
    MoveWindow(GetPosition(), GetPosition());
}

void CFileByteStream::ReserveWrite(size_t n) {
    ReserveRead(n);
}

void CFileByteStream::Sync() {
    if (m_file) MoveWindow(GetPosition(), GetPosition());
}

size_t CFileByteStream::ReadMore(void* destination, size_t n) {
    if (!m_file) return ReadPastEnd(destination, n);
    uint64_t position = GetPosition();
    if (n > m_window.size()) {
        // A read larger than the window goes straight from the file, which must first receive the
        // bytes still waiting in the window.
        Flush();
        size_t available = static_cast<size_t>(std::min<uint64_t>(n, GetRemaining()));
        size_t got = ReadAt(position, destination, available);
        if (got < n) {
            m_flags |= kFlagFailed;
            std::memset(static_cast<uint8_t*>(destination) + got, 0, n - got);
        }
        MoveWindow(position + got, position + got);
        return got;
    }
    MoveWindow(position, position);
    if (m_cursor + n > m_dataEnd) return ReadPastEnd(destination, n);
    std::memcpy(destination, m_begin + m_cursor, n);
    m_cursor += n;
    return n;
}

size_t CFileByteStream::WriteMore(const void* source, size_t n) {
    if (!m_file) {
        m_flags |= kFlagFailed;
        return 0;
    }
    uint64_t position = GetPosition();
    if (n <= m_window.size()) {
        MoveWindow(position, position);
        if (m_cursor + n <= m_writeEnd) {
            m_flags |= kFlagDirty;
            std::memcpy(m_begin + m_cursor, source, n);
            m_cursor += n;
            UpdateEnd();
            return n;
        }
    }
    // Larger than the window (or far past the file's end): straight to the file.
    Flush();
    // The window is already flushed; written out later, it could put older bytes over these.
    size_t put = WriteAt(position, source, n);
    if (put < n) m_flags |= kFlagFailed;
    uint64_t end = position + put;
    // MoveWindow derives the file length from these two fields, so the end has to grow first. With
    // base 1000, a write ending at 9000 sets m_dataEnd to 8000.
    if (end > m_base + m_dataEnd) m_dataEnd = static_cast<size_t>(end - m_base);
    MoveWindow(end, end);
    return put;
}

void CFileByteStream::SetPosition(uint64_t position) {
    if (position >= m_base && position <= m_base + m_bufferEnd) {
        m_cursor = static_cast<size_t>(position - m_base);
        return;
    }
    if (m_file) MoveWindow(position, position);
}

size_t CFileByteStream::ReadAt(uint64_t filePosition, void* destination, size_t n) {
    // Seeks each time because reads and writes share one file position, and C stdio requires
    // repositioning when switching from reading to writing.
    if (!m_file || fseeko(m_file, static_cast<off_t>(filePosition), SEEK_SET) != 0) return 0;
    return std::fread(destination, 1, n, m_file);
}

size_t CFileByteStream::WriteAt(uint64_t filePosition, const void* source, size_t n) {
    if (!m_file || fseeko(m_file, static_cast<off_t>(filePosition), SEEK_SET) != 0) return 0;
    return std::fwrite(source, 1, n, m_file);
}

// ---- CByteCursor ----

void CByteCursor::AttachRead(CByteStream& stream, size_t n) {
    if (stream.CursorOffset() + n > stream.BufferEndOffset()) stream.ReserveRead(n);
    m_stream = &stream;
    m_writing = false;
    m_failed = false;
    m_bits = 0;
    m_bitCount = 0;
    m_control = nullptr;
    uint8_t* data = stream.WindowData();
    size_t cursor = stream.CursorOffset();
    // With cursor 10, n 20 and data ending at 25, 15 bytes are readable. If the data ends before
    // the cursor, the range is empty rather than negative.
    size_t limit = std::min({cursor + n, stream.DataEndOffset(), stream.BufferEndOffset()});
    m_start = m_pointer = data + cursor;
    m_end = data + std::max(limit, cursor);
}

void CByteCursor::BeginWrite(CByteStream& stream, size_t n) {
    stream.SetFlags(stream.GetFlags() | CByteStream::kFlagDirty);
    if (stream.CursorOffset() + n > stream.WriteEndOffset()) stream.ReserveWrite(n);
    m_stream = &stream;
    m_writing = true;
    m_failed = false;
    m_bits = 0;
    m_bitCount = 0;
    m_control = nullptr;
    uint8_t* data = stream.WindowData();
    // A stream with a write end of 0 gives an empty range here, so each write of one byte or more
    // fails for lack of room.
    size_t cursor = std::min(stream.CursorOffset(), stream.WriteEndOffset());
    m_start = m_pointer = data + cursor;
    m_end = data + stream.WriteEndOffset();
}

void CByteCursor::BeginRead(std::span<const uint8_t> bytes) {
    m_stream = nullptr;
    m_writing = false;
    m_failed = false;
    m_bits = 0;
    m_bitCount = 0;
    m_control = nullptr;
    m_start = m_pointer = const_cast<uint8_t*>(bytes.data());
    m_end = m_start + bytes.size();
}

bool CByteCursor::Read(void* destination, size_t n) {
    if (n > Remaining()) {
        // All or nothing, unlike ReadPastEnd: a short read zeros the destination and leaves the
        // pointer where it was.
        std::memset(destination, 0, n);
        m_failed = true;
        return false;
    }
    if (n) std::memcpy(destination, m_pointer, n);
    m_pointer += n;
    return true;
}

bool CByteCursor::Write(const void* source, size_t n) {
    if (!m_writing || n > Remaining()) {
        m_failed = true;
        return false;
    }
    if (n) std::memcpy(m_pointer, source, n);
    m_pointer += n;
    return true;
}

int CByteCursor::GetBit() {
    if (m_bitCount == 0) {
        if (m_pointer == m_end) {
            m_failed = true;
            return 0;
        }
        // The control byte is taken only when a bit is needed, so it may follow plain bytes that
        // Read took in between. Its lowest bit comes first: 5 yields 1, 0, 1, then zeros.
        m_bits = *m_pointer++;
        m_bitCount = 8;
    }
    int bit = static_cast<int>(m_bits & 1);
    m_bits >>= 1;
    --m_bitCount;
    return bit;
}

uint32_t CByteCursor::GetBits(int k) {
    uint32_t value = 0;
    for (int i = 0; i < k; ++i) value |= uint32_t(GetBit()) << i;
    return value;
}

// Bits of value above k must be zero, since they would be merged into later ones. After 5 in 3
// bits, 127 in 7 bits makes 1021: the byte 253 is stored and 3 stays pending in 2 bits.
void CByteCursor::PutBits(uint32_t value, int k) {
    if (!m_writing) {
        m_failed = true;
        return;
    }
    if (m_bitCount == 0) {
        if (m_pointer == m_end) {
            m_failed = true;
            return;
        }
        m_control = m_pointer++;
        m_bits = value;
        m_bitCount = static_cast<uint8_t>(k);
    } else {
        m_bits |= uint64_t(value) << m_bitCount;
        m_bitCount = static_cast<uint8_t>(m_bitCount + k);
    }
    // Exactly 8 bits stay pending, and the next control byte is reserved only with the ninth bit.
    // GetBit fetches it at that same point, so plain bytes written in between keep their place.
    while (m_bitCount > 8) {
        *m_control = static_cast<uint8_t>(m_bits);
        m_bits >>= 8;
        m_bitCount = static_cast<uint8_t>(m_bitCount - 8);
        if (m_pointer == m_end) {
            m_failed = true;
            m_bitCount = 0;
            return;
        }
        m_control = m_pointer++;
    }
}

void CByteCursor::End() {
    if (!m_stream) return;
    // Fills in the control byte reserved earlier. The next bits start a new one, so a reader has
    // to call End at the same points as the writer.
    if (m_writing && m_bitCount > 0 && m_control) *m_control = static_cast<uint8_t>(m_bits);
    m_bitCount = 0;
    // The offset belongs to the present window, so it is handed over before Sync can move it.
    m_stream->SetCursorOffset(static_cast<size_t>(m_pointer - m_stream->WindowData()), m_writing);
    m_stream->Sync();
    // The stream may have moved its window; restart at its cursor.
    uint8_t* data = m_stream->WindowData();
    m_start = m_pointer = data + m_stream->CursorOffset();
    m_end = data + (m_writing ? m_stream->WriteEndOffset()
                              : std::max(m_stream->CursorOffset(),
                                         std::min(m_stream->DataEndOffset(), m_stream->BufferEndOffset())));
}

void CByteCursor::EndWrite() {
    End();
    // Letting go of the stream keeps this cursor from writing into a window that has since moved
    // or been freed.
    m_stream = nullptr;
    m_pointer = m_start = m_end = m_control = nullptr;
}
