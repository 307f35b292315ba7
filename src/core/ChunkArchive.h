#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/RefCounting.h"
#include "core/Stream.h"

// Hierarchical tagged-chunk format: every chunk is a one-byte tag, a length (one
// byte n * 2 when n < 128, else four bytes n * 2 + 1) and a payload of raw bytes
// or child chunks. The same serialize routine writes and reads; the archive's
// direction decides. Shared objects are stored once in an object store and
// recreated from a class registry when read.
//
// A file holds three top-level chunks: 1 the main tree, 0 the object table
// (class id, object id per object), 2 the object store and the version.
//
// Reading checks every length against the bytes held: a missing or damaged chunk
// reads as zeros or an empty string, and GetLastError tells what was wrong.
class CChunkArchive {
public:
    using Factory = CRefObject* (*)();

    // Once per storable class; makes one sample object to learn its type.
    static void RegisterClass(int32_t classId, Factory factory);

    CChunkArchive();
    ~CChunkArchive();
    CChunkArchive(const CChunkArchive&) = delete;
    CChunkArchive& operator=(const CChunkArchive&) = delete;

    // Starts reading the whole stream, or writing. Reading creates the stored
    // objects (the archive holds one count on each until Close) and reads their
    // states; with version 1 the stored version is taken, else the argument.
    void Open(CStream& stream, bool reading, int32_t version);
    // Writing: writes the file to the stream. Reading: releases the objects.
    void Close(CStream& stream);

    bool IsReading() const { return m_reading != 0; }
    int32_t GetVersion() const { return m_version; }
    // Empty while nothing was wrong with the bytes read.
    const std::string& GetLastError() const { return m_error; }

    // Reading: descend into the child with that tag at the current index (false
    // and no change when there is none). Writing: open a new child (always true).
    bool EnterChunk(uint8_t tag);
    void LeaveChunk();
    int CountChunks(uint8_t tag);
    void SetIndex(int n);

    void SerializeBytes(uint8_t tag, void* buffer, size_t n);
    template <typename T> void Serialize(uint8_t tag, T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        SerializeBytes(tag, &value, sizeof(T));
    }
    void SerializeCString(uint8_t tag, std::string& text);
    void SerializeStdString(uint8_t tag, std::string& text) { SerializeCString(tag, text); }
    void SerializeMemoryStream(uint8_t tag, CMemoryStream& stream);

    void WriteObjectRef(uint8_t tag, CRefObject* object);
    [[nodiscard]] CRefObject* ReadObjectRef(uint8_t tag);

    static constexpr uint32_t kMaxTopChunk = 10000000;

private:
    struct SLevel {
        uint8_t tag = 255;
        size_t offset = 0;
        size_t length = 0;
        int index = 1;
        // Reading: where the last search of this level stopped, so that walking the
        // n-th, then the (n+1)-th chunk of a tag costs one pass, not n passes.
        mutable uint8_t foundTag = 0;
        mutable int foundCount = 0;
        mutable size_t foundNext = 0;
    };
    struct SChild {
        uint8_t tag;
        size_t offset; // payload offset in the chunk buffer
        size_t length;
    };

    void InitLevel(SLevel& level) { level = SLevel{}; }
    // Next child of a level at running offset p (relative to the payload).
    [[nodiscard]] bool ReadChunkHeader(const SLevel& level, size_t& p, SChild& child);
    [[nodiscard]] bool FindChunk(const SLevel& level, uint8_t tag, int n, SChild& child);
    int CountChunksIn(const SLevel& level, uint8_t tag);
    void AppendChunk(uint8_t tag, const void* bytes, size_t n);
    void AppendBytes(const void* bytes, size_t n);
    void TrimBuffer();
    void ResetRoot();
    // Finds the first top-level chunk with the tag; false when the walk fails first.
    [[nodiscard]] bool FindTopChunk(CStream& stream, uint8_t tag, std::vector<uint8_t>& payload);
    [[nodiscard]] bool ReadTopChunk(CStream& stream, uint8_t& tag, std::vector<uint8_t>* payload);
    static void WriteTopChunk(CStream& stream, uint8_t tag, const std::vector<uint8_t>& payload);
    static size_t WriteLength(uint8_t* out, size_t n);
    void Fail(const std::string& text);
    void ReleaseObjects();
    void Clear();

    std::vector<uint8_t> m_table;  // object table being built or read
    std::vector<uint8_t> m_chunks; // chunk tree being built or read
    std::vector<SLevel> m_levels;
    // Levels a stored object's Serialize may not leave.
    size_t m_floor = 1;
    int32_t m_version = 1;
    uint8_t m_reading = 0;
    // Reading: id -> object created from the table.
    std::unordered_map<uint32_t, CRefObject*> m_objects;
    // Writing: object -> the id it is stored under, and the objects still to store.
    std::unordered_map<const CRefObject*, uint32_t> m_ids;
    std::vector<CRefObject*> m_pending;
    std::string m_error;
};
