#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ChunkArchive.h"
#include "core/RefCounting.h"
#include "core/Stream.h"

// Two-way field routines of the game databases: on an archive opened for reading they
// fill the field from the chunk of its tag (zero or empty when the chunk is missing or
// short), on one opened for writing they emit that chunk. Numbers are little-endian.
namespace chunk_fields {

inline void U32(CChunkArchive& archive, uint8_t tag, uint32_t& value) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    archive.SerializeBytes(tag, bytes, sizeof bytes);
    if (archive.IsReading())
        value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// A count or time: what is read is held to 0..most, so that the arithmetic done with
// it cannot overflow.
inline void BoundedU32(CChunkArchive& archive, uint8_t tag, uint32_t& value, uint32_t most) {
    U32(archive, tag, value);
    if (archive.IsReading() && value > most) value = most;
}

inline void I32(CChunkArchive& archive, uint8_t tag, int32_t& value) {
    uint32_t bits = static_cast<uint32_t>(value);
    U32(archive, tag, bits);
    value = static_cast<int32_t>(bits);
}

inline void F32(CChunkArchive& archive, uint8_t tag, float& value) {
    uint32_t bits = std::bit_cast<uint32_t>(value);
    U32(archive, tag, bits);
    value = std::bit_cast<float>(bits);
}

// Several floats in one chunk, in order.
template <size_t N> void Floats(CChunkArchive& archive, uint8_t tag, std::array<float, N>& values) {
    std::array<uint8_t, 4 * N> bytes{};
    for (size_t k = 0; k < N; ++k) {
        const uint32_t bits = std::bit_cast<uint32_t>(values[k]);
        for (size_t i = 0; i < 4; ++i) bytes[4 * k + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
    archive.SerializeBytes(tag, bytes.data(), bytes.size());
    if (!archive.IsReading()) return;
    for (size_t k = 0; k < N; ++k) {
        uint32_t bits = 0;
        for (size_t i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(bytes[4 * k + i]) << (8 * i);
        values[k] = std::bit_cast<float>(bits);
    }
}

template <size_t N> void Bytes(CChunkArchive& archive, uint8_t tag, std::array<uint8_t, N>& bytes) {
    archive.SerializeBytes(tag, bytes.data(), N);
}

inline void U8(CChunkArchive& archive, uint8_t tag, uint8_t& value) {
    archive.SerializeBytes(tag, &value, 1);
}

inline void Text(CChunkArchive& archive, uint8_t tag, std::string& text) {
    archive.SerializeCString(tag, text);
}

// A list chunk: one tag-1 chunk per element. A missing list chunk leaves the list empty.
template <class T, class Field>
void List(CChunkArchive& archive, uint8_t tag, std::vector<T>& list, Field field) {
    if (!archive.EnterChunk(tag)) {
        if (archive.IsReading()) list.clear();
        return;
    }
    if (archive.IsReading()) list.assign(static_cast<size_t>(archive.CountChunks(1)), T{});
    for (size_t i = 0; i < list.size(); ++i) {
        archive.SetIndex(static_cast<int>(i + 1));
        field(archive, 1, list[i]);
    }
    archive.LeaveChunk();
}

inline void TextList(CChunkArchive& archive, uint8_t tag, std::vector<std::string>& list) {
    List(archive, tag, list, Text);
}

inline void U32List(CChunkArchive& archive, uint8_t tag, std::vector<uint32_t>& list) {
    List(archive, tag, list, U32);
}

// One section of records (each record a tag-1 chunk with its fields inside). Reading
// an absent section leaves the table as it is; the records' Serialize is two-way.
template <class Record> void Table(CChunkArchive& archive, uint8_t section, std::vector<Record>& table) {
    if (!archive.EnterChunk(section)) return;
    if (archive.IsReading()) {
        table.clear();
        table.resize(static_cast<size_t>(archive.CountChunks(1)));
    }
    for (size_t i = 0; i < table.size(); ++i) {
        archive.SetIndex(static_cast<int>(i + 1));
        if (!archive.EnterChunk(1)) break;
        table[i].Serialize(archive);
        archive.LeaveChunk();
    }
    archive.LeaveChunk();
}

// The section of a database whose tables are given in tag order 1, 2, ...: section n is
// the table of tag n; any other section is the last table.
template <class... Records>
void TableOfSection(CChunkArchive& archive, int section, std::vector<Records>&... tables) {
    constexpr int count = static_cast<int>(sizeof...(Records));
    const int chosen = section >= 1 && section < count ? section : count;
    int tag = 0;
    ((++tag == chosen ? Table(archive, static_cast<uint8_t>(tag), tables) : void()), ...);
}

// Reads a database image in passes first..last, each over the whole image with an
// archive of its own; a damaged image is told once, naming the database and its entry.
// Answers whether every pass read cleanly.
template <class Pass>
[[nodiscard]] bool ReadPasses(std::span<const uint8_t> image, int first, int last, const char* database,
                              std::string_view entry, Pass pass) {
    CMemoryStream stream(image);
    stream.SetVersion(CStream::kNewestVersion);
    bool clean = true;
    for (int index = first; index <= last; ++index) {
        stream.Seek(0);
        CChunkArchive archive;
        archive.Open(stream, true, CStream::kNewestVersion);
        pass(archive, index);
        if (!archive.GetLastError().empty()) {
            if (clean)
                WarningPrint("%s \"%.*s\" is damaged: %s\n", database, static_cast<int>(entry.size()),
                             entry.data(), archive.GetLastError().c_str());
            clean = false;
        }
        archive.Close(stream);
    }
    return clean;
}

// Writes passes first..last into one image.
template <class Pass> std::vector<uint8_t> WritePasses(int first, int last, Pass pass) {
    CMemoryStream stream;
    CChunkArchive archive;
    archive.Open(stream, false, CStream::kNewestVersion);
    for (int index = first; index <= last; ++index) pass(archive, index);
    archive.Close(stream);
    return stream.ToVector();
}

// A database's own two-way routine for one section of its image.
template <class Database> using SectionRoutine = void (Database::*)(CChunkArchive&, int);

// Reads a database image of sections first..last, a section a pass through the database's
// routine; damage is told naming the database and its entry, Database::kEntryName.
// Answers whether every section read cleanly.
template <class Database>
[[nodiscard]] bool ReadSections(std::span<const uint8_t> image, Database& database,
                                SectionRoutine<Database> serialize, int first, int last, const char* name) {
    return ReadPasses(image, first, last, name, Database::kEntryName,
                      [&](CChunkArchive& archive, int section) { (database.*serialize)(archive, section); });
}

// Writes sections first..last of a database, one after another, into one image.
template <class Database>
std::vector<uint8_t> WriteSections(Database& database, SectionRoutine<Database> serialize, int first,
                                   int last) {
    return WritePasses(first, last,
                       [&](CChunkArchive& archive, int section) { (database.*serialize)(archive, section); });
}

} // namespace chunk_fields
