#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

// The one reader of bytes that come from outside (files, archives, packets): every
// parser reads through it so that no length or offset taken from the data can
// reach past the bytes it holds.
// Bounds-checked little-endian cursor. A read past the end
// yields zero and marks the cursor failed; callers check Ok() after a record.
class CBoundedReader {
public:
    CBoundedReader() = default;
    explicit CBoundedReader(std::span<const uint8_t> bytes, size_t position = 0)
        : m_bytes(bytes), m_position(position), m_failed(position > bytes.size()) {}

    bool Ok() const { return !m_failed; }
    size_t Position() const { return m_position; }
    size_t Remaining() const { return m_failed ? 0 : m_bytes.size() - m_position; }
    bool Seek(uint64_t position) {
        if (position > m_bytes.size()) return Fail();
        m_position = static_cast<size_t>(position);
        return true;
    }
    bool Skip(uint64_t count) { return count <= Remaining() ? Seek(m_position + count) : Fail(); }

    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32() {
        const uint32_t bits = U32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // The next count bytes, or an empty span (and failure) when fewer remain.
    std::span<const uint8_t> Bytes(uint64_t count) {
        if (count > Remaining()) {
            Fail();
            return {};
        }
        std::span<const uint8_t> result = m_bytes.subspan(m_position, static_cast<size_t>(count));
        m_position += static_cast<size_t>(count);
        return result;
    }
    std::string_view Text(uint64_t count) {
        std::span<const uint8_t> bytes = Bytes(count);
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }

private:
    bool Fail() {
        m_failed = true;
        return false;
    }
    uint64_t Take(size_t width) {
        if (width > Remaining()) {
            Fail();
            return 0;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(m_bytes[m_position + i]) << (8 * i);
        m_position += width;
        return value;
    }

    std::span<const uint8_t> m_bytes;
    size_t m_position = 0;
    bool m_failed = false;
};

// Little-endian 32-bit values at a place whose bounds the caller has checked.
inline uint32_t LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
