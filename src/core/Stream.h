#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CMemoryStream;

// Abstract binary stream through which objects save and load themselves and
// messages are assembled. A read that cannot be satisfied clears the ok flag;
// only Reset sets it again. All multi-byte values are little-endian.
class CStream {
public:
    static constexpr int32_t kNewestVersion = 2000000000;

    CStream() = default;
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;
    virtual ~CStream() = default;

    virtual size_t Read(void* destination, size_t n) = 0;
    virtual void Write(const void* source, size_t n) = 0;
    virtual void Seek(size_t position) = 0;
    virtual size_t GetSize() const = 0;
    virtual size_t GetPosition() const = 0;
    virtual void Reset() = 0;
    // Moves the other stream's whole contents into this one, in pieces of 1024 bytes.
    virtual void CopyFrom(CStream& other);

    bool IsOk() const { return m_ok != 0; }
    void SetOk(bool ok) { m_ok = ok ? 1 : 0; }
    int32_t GetVersion() const { return m_version; }
    void SetVersion(int32_t version) { m_version = version; }
    uint8_t GetMode() const { return m_mode; }
    void SetMode(uint8_t mode) { m_mode = mode; }

    // Typed little-endian fields. A short read gives 0 and clears the ok flag.
    void WriteUInt8(uint8_t value) { Write(&value, 1); }
    void WriteInt8(int8_t value) { WriteUInt8(static_cast<uint8_t>(value)); }
    void WriteUInt16(uint16_t value);
    void WriteInt16(int16_t value) { WriteUInt16(static_cast<uint16_t>(value)); }
    void WriteUInt32(uint32_t value);
    void WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }
    void WriteFloat(float value);
    uint8_t ReadUInt8();
    int8_t ReadInt8() { return static_cast<int8_t>(ReadUInt8()); }
    uint16_t ReadUInt16();
    int16_t ReadInt16() { return static_cast<int16_t>(ReadUInt16()); }
    uint32_t ReadUInt32();
    int32_t ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }
    float ReadFloat();
    void WriteBytes(std::span<const uint8_t> bytes) { Write(bytes.data(), bytes.size()); }

    // Zero-terminated strings: reads until a zero byte or the end of the stream.
    std::string ReadCString();
    void ReadCStringTo(std::string& out) { out = ReadCString(); }
    void WriteCString(std::string_view text);
    // Reads into a buffer of n bytes (n >= 1); at most n - 1 characters are kept.
    void ReadString(char* buffer, size_t n);

    void WriteHeader(uint32_t magic, int32_t version);
    [[nodiscard]] bool ReadHeader(uint32_t magic, int32_t highest, int32_t lowest);

    // Size-prefixed sub-streams: 2 bytes (n * 2) up to 30000 bytes, else 4 bytes (n * 2 + 1).
    void WriteSizedStream(CStream& source);
    void ReadSizedStream(CStream& target);
    void WriteSize(uint32_t n);
    uint32_t ReadSize();
    // A stored 32-bit count of records of recordSize bytes each; refused (false, ok flag
    // cleared) when it is negative or the records cannot all be in the bytes left.
    [[nodiscard]] bool ReadCount(size_t recordSize, size_t& count);

    // Keyed records: key, length (payload + 8), payload.
    [[nodiscard]] bool ReadRecord(int32_t& key, CMemoryStream& record);
    void WriteRecord(int32_t key, CStream& source);
    [[nodiscard]] bool FindRecord(int32_t key, CMemoryStream& record);
    void ReplaceRecord(int32_t key, CStream& source, CStream& output);

    // Run-length difference of two streams of equal size, and its application.
    void WriteDifference(CStream& base, CStream& changed);
    void ApplyDifference(CStream& base, CStream& difference);

protected:
    // Reads n bytes from this stream into the target, in bounded pieces, so that a
    // length read from damaged data never makes a huge allocation. Returns the count moved.
    size_t MoveInto(CStream& target, size_t n);

    uint8_t m_mode = 0;
    uint8_t m_ok = 1;
    int32_t m_version = kNewestVersion;
};

// Bytes the stream holds after its position.
inline size_t BytesLeft(const CStream& stream) {
    const size_t size = stream.GetSize(), position = stream.GetPosition();
    return position < size ? size - position : 0;
}

// Growable in-memory stream with bit packing: flag bits are gathered into bytes that
// stand in the stream where their first flag was written.
class CMemoryStream : public CStream {
public:
    CMemoryStream() { Init(); }
    CMemoryStream(std::span<const uint8_t> bytes);

    size_t Read(void* destination, size_t n) override;
    void Write(const void* source, size_t n) override;
    void Seek(size_t position) override;
    size_t GetSize() const override { return m_size; }
    size_t GetPosition() const override { return m_position; }
    void Reset() override;
    void CopyFrom(CStream& other) override;

    void Init();
    // Takes the bytes as the whole contents without copying them; position 0.
    void Adopt(std::vector<uint8_t>&& bytes);
    void SetSize(size_t n);
    void Allocate(size_t n);
    size_t GetCapacity() const { return m_buffer.size(); }
    // Room for n bytes in all, so that writes up to that size do not grow the buffer
    // piece by piece; the contents stay.
    void ReserveCapacity(size_t n) {
        if (n > m_buffer.size()) Reserve(n);
    }

    void BeginBits();
    void EndBits();
    void WriteBit(bool bit);
    bool ReadBit();

    // The valid contents.
    std::span<const uint8_t> Bytes() const { return {m_buffer.data(), m_size}; }
    std::span<uint8_t> MutableBytes() { return {m_buffer.data(), m_size}; }
    std::vector<uint8_t> ToVector() const { return {m_buffer.begin(), m_buffer.begin() + m_size}; }

private:
    void Reserve(size_t capacity);

    uint8_t m_bitByte = 0;
    int32_t m_bitMask = 128;
    int64_t m_bitBytePosition = -1;
    std::vector<uint8_t> m_buffer; // its size is the capacity
    size_t m_position = 0;
    size_t m_size = 0;
};

// The memory stream under its own class, for network messages and state blocks.
class CMessageStream : public CMemoryStream {
public:
    using CMemoryStream::CMemoryStream;
};
