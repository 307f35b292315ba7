#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// A fast byte stream: a buffer window with a cursor that callers read and write
// directly; only a window miss calls a virtual operation. Offsets are kept
// relative to the window's start so that no pointer ever leaves the buffer.
class CByteStream {
public:
    enum : uint32_t {
        kFlagDirty = 1,  // the window holds written bytes not yet flushed
        kFlagFailed = 8, // a read ran past the data end or a transfer came up short
    };

    CByteStream() = default;
    CByteStream(const CByteStream&) = delete;
    CByteStream& operator=(const CByteStream&) = delete;

    // Make n bytes after the cursor readable (writable) inside the window.
    virtual void ReserveRead(size_t n) = 0;
    virtual void ReserveWrite(size_t n) = 0;
    virtual void Sync() = 0;
    virtual size_t ReadMore(void* destination, size_t n) = 0;
    virtual size_t WriteMore(const void* source, size_t n) = 0;
    virtual ~CByteStream() = default;
    virtual void SetPosition(uint64_t position) = 0;

    // Reads n bytes; a read past the data end gives zeros, sets kFlagFailed and
    // returns the count of real bytes.
    size_t Read(void* destination, size_t n) {
        if (n > m_dataEnd - std::min(m_cursor, m_dataEnd)) return ReadPastEnd(destination, n);
        if (m_cursor + n > m_bufferEnd) return ReadMore(destination, n);
        if (n) std::memcpy(destination, m_begin + m_cursor, n);
        m_cursor += n;
        return n;
    }
    // For callers that checked the room themselves; still falls back to Read when
    // the bytes are not in the window.
    void ReadUnchecked(void* destination, size_t n) {
        if (m_cursor + n <= m_bufferEnd && m_cursor + n <= m_dataEnd) {
            if (n) std::memcpy(destination, m_begin + m_cursor, n);
            m_cursor += n;
        } else {
            Read(destination, n);
        }
    }
    size_t Write(const void* source, size_t n) {
        if (m_cursor + n > m_writeEnd) return WriteMore(source, n);
        m_flags |= kFlagDirty;
        if (n) std::memcpy(m_begin + m_cursor, source, n);
        m_cursor += n;
        if (m_cursor > m_dataEnd) m_dataEnd = m_cursor;
        return n;
    }

    template <typename T> T ReadValue() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        Read(&value, sizeof(T));
        return value;
    }
    template <typename T> void WriteValue(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        Write(&value, sizeof(T));
    }

    size_t ReadPastEnd(void* destination, size_t n);
    void UpdateEnd() {
        if (m_cursor > m_dataEnd) m_dataEnd = m_cursor;
    }

    // Length-prefixed string: one byte n * 2 when n < 128, else four bytes n * 2 + 1.
    void WriteString(std::string_view text);
    // False (and kFlagFailed) when the length exceeds a maximum above 0 (the
    // characters stay unread) or exceeds the bytes the stream holds.
    [[nodiscard]] bool ReadString(std::string& text, size_t maximum = 0);

    uint64_t GetPosition() const { return m_base + m_cursor; }
    uint64_t GetLength() const { return m_base + std::max(m_dataEnd, m_cursor); }
    // Bytes between the cursor and the data end.
    uint64_t GetRemaining() const { return m_dataEnd > m_cursor ? m_dataEnd - m_cursor : 0; }
    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    bool HasFailed() const { return (m_flags & kFlagFailed) != 0; }
    void ClearFailed() { m_flags &= ~uint32_t(kFlagFailed); }

    // Window access for cursors that work on the buffer directly.
    uint8_t* WindowData() { return m_begin; }
    size_t CursorOffset() const { return m_cursor; }
    size_t BufferEndOffset() const { return m_bufferEnd; }
    size_t WriteEndOffset() const { return m_writeEnd; }
    size_t DataEndOffset() const { return m_dataEnd; }
    // Moves the cursor to an offset inside the window (kept within the buffer);
    // raises the data end when written bytes reach past it.
    void SetCursorOffset(size_t offset, bool wrote);

protected:
    uint8_t* m_begin = nullptr;
    size_t m_cursor = 0;
    size_t m_bufferEnd = 0;
    size_t m_writeEnd = 0; // the buffer end for writable streams, 0 for read-only views
    size_t m_dataEnd = 0;
    uint64_t m_base = 0;
    uint32_t m_flags = 0;
};

// A growable memory byte stream.
class CMemoryByteStream : public CByteStream {
public:
    CMemoryByteStream();
    CMemoryByteStream(const CMemoryByteStream& other);
    CMemoryByteStream& operator=(const CMemoryByteStream& other) {
        Assign(other);
        return *this;
    }
    ~CMemoryByteStream() override = default;

    void ReserveRead(size_t n) override;
    void ReserveWrite(size_t n) override;
    void Sync() override {}
    size_t ReadMore(void* destination, size_t n) override;
    size_t WriteMore(const void* source, size_t n) override;
    void SetPosition(uint64_t position) override;

    void Assign(const CMemoryByteStream& other);
    // Discards the contents: an empty window of n + 64 bytes with the data end at n.
    void Allocate(size_t n);
    // Reallocates the window to 2 * n + 64 bytes, keeping contents and offsets.
    void Reserve(size_t n);
    // Empties the stream and puts the cursor at 0; keeps the window.
    void Clear();
    // The valid contents, [0, data end).
    std::span<const uint8_t> GetData() const { return {m_begin, std::max(m_dataEnd, m_cursor)}; }

private:
    void Reallocate(size_t capacity);
    std::unique_ptr<uint8_t[]> m_storage;
};

// A view over a buffer that another object owns. A view made over constant bytes
// is read-only: writes fail with kFlagFailed.
class CNullByteStream : public CByteStream {
public:
    CNullByteStream(std::span<const uint8_t> data, uint32_t flags = 2);
    CNullByteStream(std::span<uint8_t> buffer, size_t length, uint32_t flags = 2);

    void ReserveRead(size_t) override {}
    void ReserveWrite(size_t) override {}
    void Sync() override {}
    size_t ReadMore(void*, size_t) override { return 0; }
    size_t WriteMore(const void*, size_t) override;
    void SetPosition(uint64_t position) override;
};

// A window onto a file, read and written through stdio.
class CFileByteStream : public CByteStream {
public:
    static constexpr size_t kWindowSize = 1024;

    CFileByteStream() = default;
    ~CFileByteStream() override;

    // Mode is a stdio mode string ("rb", "r+b", "w+b"). A file that cannot be
    // opened leaves kFlagFailed set and an empty window; returns false then.
    [[nodiscard]] bool Open(const std::string& path, const char* mode, uint32_t flags = 0);
    // False when anything written could not be stored (a failed flush or close).
    bool Close();
    void Flush();
    bool IsOpen() const { return m_file != nullptr; }

    void ReserveRead(size_t n) override;
    void ReserveWrite(size_t n) override;
    void Sync() override;
    size_t ReadMore(void* destination, size_t n) override;
    size_t WriteMore(const void* source, size_t n) override;
    void SetPosition(uint64_t position) override;
    virtual size_t ReadAt(uint64_t filePosition, void* destination, size_t n);
    virtual size_t WriteAt(uint64_t filePosition, const void* source, size_t n);

private:
    // Flushes, then lays the window at newBase (never past the file's end) and
    // puts the cursor at the stream position cursorPosition.
    void MoveWindow(uint64_t newBase, uint64_t cursorPosition);
    void GrowWindow(size_t size);

    std::FILE* m_file = nullptr;
    std::vector<uint8_t> m_window;
};

// A cursor into a byte stream's window, bounded by the bytes the stream holds.
// It also carries the control-bit state of the LZ format: bits are packed least
// significant bit first into control bytes that sit between the data bytes,
// exactly where a fresh control byte was needed.
class CByteCursor {
public:
    // Reading: makes n bytes after the stream's cursor readable and starts there.
    void AttachRead(CByteStream& stream, size_t n);
    // Writing: makes room for n bytes and starts at the stream's cursor.
    void BeginWrite(CByteStream& stream, size_t n);
    // Restarts on raw bytes with no bits pending.
    void BeginRead(std::span<const uint8_t> bytes);

    // Bounded copies; a short read zero-fills and marks the cursor failed. The result
    // repeats HasFailed, which the readers of a whole record check once.
    bool Read(void* destination, size_t n);
    bool Write(const void* source, size_t n);

    int GetBit();
    uint32_t GetBits(int k);
    // Writes the k (at most 32) low bits of value as control bits.
    void PutBits(uint32_t value, int k);

    // Stores a pending control byte, moves the stream's cursor to the pointer and
    // syncs the stream; EndWrite also detaches.
    void End();
    void EndWrite();

    bool HasFailed() const { return m_failed; }
    size_t Consumed() const { return static_cast<size_t>(m_pointer - m_start); }
    size_t Remaining() const { return static_cast<size_t>(m_end - m_pointer); }

private:
    uint8_t* m_pointer = nullptr;
    uint8_t* m_control = nullptr;
    uint64_t m_bits = 0;
    uint8_t m_bitCount = 0;
    CByteStream* m_stream = nullptr;
    uint8_t* m_start = nullptr;
    uint8_t* m_end = nullptr;
    bool m_writing = false;
    bool m_failed = false;
};
