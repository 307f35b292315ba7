/*
 * Stores graphs of reference-counted objects as tagged chunks that can nest, inside three
 * top-level chunks: caller data (1), object table (0) and object records (2). Between Open and
 * Close, field calls read or append at the innermost entry of m_levels, whose offsets point into
 * the shared buffer m_chunks. Writing a reference only assigns an id and queues the object; Close
 * then serializes the queue. Reading runs the other way: Open creates and fills the objects first,
 * then leaves the caller data in m_chunks. Errors do not throw; the first message stays in
 * m_error.
 */
#include "core/ChunkArchive.h"

#include <algorithm>
#include <cstring>
#include <typeindex>
#include <typeinfo>

#include "core/BoundedReader.h"

namespace {

struct SClassRegistry {
    std::unordered_map<int32_t, CChunkArchive::Factory> factories;
    std::unordered_map<std::type_index, int32_t> ids;
};

// The function-local static is built on first use, so classes can register during static
// initialisation in whatever order that runs.
SClassRegistry& Registry() {
    static SClassRegistry registry;
    return registry;
}

} // namespace

// Creates one throwaway object to learn its runtime type, which Close later looks up to find the
// class id. When the factory returns null, the id can be looked up on reading but has no type
// entry for writing.
void CChunkArchive::RegisterClass(int32_t classId, Factory factory) {
    if (!factory) return;
    SClassRegistry& registry = Registry();
    registry.factories[classId] = factory;
    CRefObject* sample = factory();
    if (!sample) return;
    registry.ids[std::type_index(typeid(*sample))] = classId;
    delete sample;
}

CChunkArchive::CChunkArchive() {
    ResetRoot();
}

CChunkArchive::~CChunkArchive() {
    Clear();
}

// Keeps only the first message, since later ones are often consequences of it; each one is still
// printed. Nothing stops here, so callers must return or carry on with usable values.
void CChunkArchive::Fail(const std::string& text) {
    if (m_error.empty()) m_error = text;
    DebugPrint("%s\n", text.c_str());
}

// The root's length when reading is the size of m_chunks, so this must run again each time that
// buffer is replaced. When writing, it starts empty.
void CChunkArchive::ResetRoot() {
    m_levels.assign(1, SLevel{});
    InitLevel(m_levels[0]);
    m_levels[0].length = m_reading ? m_chunks.size() : 0;
}

// Gives back the one reference Open took on each object. Entries are null where the class was
// unknown.
void CChunkArchive::ReleaseObjects() {
    for (auto& [id, object] : m_objects)
        if (object) object->Release();
    m_objects.clear();
}

// Leaves m_error and m_version alone, so both can still be read after Close. One level must remain
// because the field methods use m_levels.back() unchecked.
void CChunkArchive::Clear() {
    ReleaseObjects();
    m_ids.clear();
    m_pending.clear();
    m_table.clear();
    m_chunks.clear();
    m_levels.assign(1, SLevel{});
}

// ---- Chunk walking ----

bool CChunkArchive::ReadChunkHeader(const SLevel& level, size_t& p, SChild& child) {
    // p counts from the start of the level's payload and moves only on success, while the child's
    // offset is absolute in m_chunks.
    const size_t length = level.length;
    const uint8_t* payload = m_chunks.data() + level.offset;
    // The smallest header is a tag and one length byte. Ending exactly at length is the normal end
    // of a walk; one leftover byte is an error.
    if (p + 2 > length) {
        if (p != length)
            Fail("CChunkArchive::ReadChunkHeader. Chunk header cut off by the end of its parent.");
        return false;
    }
    uint8_t tag = payload[p];
    uint32_t v = payload[p + 1];
    size_t header = 2;
    // The low bit of the first length byte picks the form: 0x06 means 3 bytes after a 2-byte
    // header. For 200 bytes the value is 401, stored as 91 01 00 00, and the header takes 5 bytes.
    if (v & 1) {
        if (p + 5 > length) {
            Fail("CChunkArchive::ReadChunkHeader. Chunk header cut off by the end of its parent.");
            return false;
        }
        v = LoadU32(payload + p + 1);
        header = 5;
    }
    size_t size = v >> 1;
    // Both header forms were checked to fit, so the subtraction cannot wrap below zero.
    if (size > length - p - header) {
        Fail("CChunkArchive::ReadChunkHeader. Chunk runs past the end of its parent.");
        return false;
    }
    child = {tag, level.offset + p + header, size};
    p += header + size;
    return true;
}

// Finds the n-th direct child with this tag, counting from 1. The level remembers its last hit, so
// asking for 1, 2, 3 in turn continues the walk instead of restarting; the same or a smaller n
// scans from the start.
bool CChunkArchive::FindChunk(const SLevel& level, uint8_t tag, int n, SChild& child) {
    if (n < 1) return false;
    size_t p = 0;
    int seen = 0;
    if (level.foundCount > 0 && level.foundTag == tag && level.foundCount < n) {
        p = level.foundNext;
        seen = level.foundCount;
    }
    SChild next;
    while (ReadChunkHeader(level, p, next)) {
        if (next.tag == tag && ++seen == n) {
            child = next;
            level.foundTag = tag;
            level.foundCount = n;
            level.foundNext = p;
            return true;
        }
    }
    return false;
}

// A damaged header ends the count early, giving the matching chunks before it.
int CChunkArchive::CountChunksIn(const SLevel& level, uint8_t tag) {
    size_t p = 0;
    int count = 0;
    SChild next;
    while (ReadChunkHeader(level, p, next))
        if (next.tag == tag) ++count;
    return count;
}

// The result is the number of length bytes: 127 becomes the single byte 254, while 128 becomes 257
// in four bytes. The caller must leave room for four.
size_t CChunkArchive::WriteLength(uint8_t* out, size_t n) {
    if (n * 2 < 256) {
        out[0] = static_cast<uint8_t>(n * 2);
        return 1;
    }
    StoreU32(out, static_cast<uint32_t>(n * 2 + 1));
    return 4;
}

// Cuts the buffer back to the end of the current level before appending, so leftover bytes never
// end up inside the payload. The source must not lie in m_chunks, which may reallocate here.
void CChunkArchive::AppendBytes(const void* bytes, size_t n) {
    SLevel& level = m_levels.back();
    m_chunks.resize(level.offset + level.length);
    if (n)
        m_chunks.insert(m_chunks.end(), static_cast<const uint8_t*>(bytes),
                        static_cast<const uint8_t*>(bytes) + n);
    level.length += n;
}

void CChunkArchive::AppendChunk(uint8_t tag, const void* bytes, size_t n) {
    uint8_t header[5] = {tag};
    size_t size = 1 + WriteLength(header + 1, n);
    AppendBytes(header, size);
    AppendBytes(bytes, n);
}

void CChunkArchive::TrimBuffer() {
    const SLevel& level = m_levels.back();
    m_chunks.resize(level.offset + level.length);
}

// ---- Levels ----

bool CChunkArchive::EnterChunk(uint8_t tag) {
    // Reading enters the child selected by the current level's index, and the new level starts at
    // index 1. The index does not advance by itself; callers use SetIndex.
    if (m_reading) {
        SChild child;
        if (!FindChunk(m_levels.back(), tag, m_levels.back().index, child)) return false;
        m_levels.push_back({tag, child.offset, child.length, 1});
        return true;
    }
    const SLevel& parent = m_levels.back();
    SLevel level;
    level.tag = tag;
    // The payload size is unknown until LeaveChunk, so the header's place is reserved and the
    // parent's length stays unchanged until then.
    level.offset = parent.offset + parent.length + 5; // room for the largest header
    m_chunks.resize(level.offset);
    // The push may reallocate m_levels, so parent must not be used after it.
    m_levels.push_back(level);
    return true;
}

void CChunkArchive::LeaveChunk() {
    // The root is never popped, and while an object serializes itself, m_floor keeps it from
    // closing levels that Open or Close entered.
    if (m_levels.size() <= std::max<size_t>(m_floor, 1)) return;
    SLevel child = m_levels.back();
    m_levels.pop_back();
    if (m_reading) return;
    SLevel& parent = m_levels.back();
    size_t at = parent.offset + parent.length;
    uint8_t header[5] = {child.tag};
    size_t size = 1 + WriteLength(header + 1, child.length);
    std::memcpy(m_chunks.data() + at, header, size);
    // Closes the gap when the short header was enough. With a root parent of length 10, a 20-byte
    // child was built at 15; its header goes to 10 and 11, the payload moves to 12, and the
    // parent's length becomes 32. The ranges can overlap, hence memmove.
    if (size != 5) std::memmove(m_chunks.data() + at + size, m_chunks.data() + child.offset, child.length);
    parent.length += size + child.length;
    TrimBuffer();
}

int CChunkArchive::CountChunks(uint8_t tag) {
    return CountChunksIn(m_levels.back(), tag);
}

// Selects which occurrence later reads on this level take, for every tag, until it is set again.
// Counting starts at 1; lower values find nothing. Writing ignores it.
void CChunkArchive::SetIndex(int n) {
    m_levels.back().index = n;
}

// ---- Fields ----

void CChunkArchive::SerializeBytes(uint8_t tag, void* buffer, size_t n) {
    if (!m_reading) {
        AppendChunk(tag, buffer, n);
        return;
    }
    SChild child;
    if (!FindChunk(m_levels.back(), tag, m_levels.back().index, child)) {
        // A missing field reads as zeros, so the caller never keeps stale contents.
        if (n) std::memset(buffer, 0, n);
        return;
    }
    // A shorter chunk gives its bytes and zeros after them.
    size_t take = std::min(n, child.length);
    if (take) std::memcpy(buffer, m_chunks.data() + child.offset, take);
    if (n > take) std::memset(static_cast<uint8_t*>(buffer) + take, 0, n - take);
}

// Writes the terminator too. Reading stops at the first zero byte, so text with an embedded zero
// comes back shortened; a chunk without a terminator is taken whole.
void CChunkArchive::SerializeCString(uint8_t tag, std::string& text) {
    if (!m_reading) {
        AppendChunk(tag, text.c_str(), text.size() + 1);
        return;
    }
    SChild child;
    if (!FindChunk(m_levels.back(), tag, m_levels.back().index, child)) {
        text.clear();
        return;
    }
    const char* begin = reinterpret_cast<const char*>(m_chunks.data() + child.offset);
    const void* zero = std::memchr(begin, 0, child.length);
    size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - begin) : child.length;
    text.assign(begin, length);
}

// Nests the size (1) and the bytes (2) in one chunk. In both directions the stream is left rewound
// to 0.
void CChunkArchive::SerializeMemoryStream(uint8_t tag, CMemoryStream& stream) {
    if (!m_reading) {
        std::span<const uint8_t> bytes = stream.Bytes();
        EnterChunk(tag);
        uint8_t size[4];
        StoreU32(size, static_cast<uint32_t>(bytes.size()));
        AppendChunk(1, size, 4);
        AppendChunk(2, bytes.data(), bytes.size());
        LeaveChunk();
        stream.Seek(0);
        return;
    }
    stream.Reset();
    if (EnterChunk(tag)) {
        uint32_t size = 0;
        Serialize(1, size);
        SChild data{2, 0, 0};
        const bool found = FindChunk(m_levels.back(), 2, m_levels.back().index, data);
        // Neither the stored size nor the chunk length is exceeded: size 10 with 6 bytes present
        // gives those 6 and 4 zeros, size 4 with 6 present gives 4. This also keeps size - stored
        // from wrapping below.
        const uint32_t stored = found ? static_cast<uint32_t>(std::min<size_t>(data.length, size)) : 0;
        if (size > kMaxTopChunk) {
            // No archive holds a stream that long: keep what is there.
            Fail("CChunkArchive::SerializeMemoryStream. Stream size exceeds the bytes stored.");
            size = stored;
        }
        // A short or missing data chunk reads as zeros up to the stored size.
        stream.Write(m_chunks.data() + data.offset, stored);
        const std::vector<uint8_t> zeros(size - stored, 0);
        stream.Write(zeros.data(), zeros.size());
        LeaveChunk();
    }
    stream.Seek(0);
}

// Ids start at 1 in order of first appearance, and 0 stands for null. The id is recorded before
// the object is serialized, so cycles end. No reference is taken: a queued object must stay alive
// until Close.
void CChunkArchive::WriteObjectRef(uint8_t tag, CRefObject* object) {
    if (m_reading) return;
    uint32_t id = 0;
    if (object) {
        auto found = m_ids.find(object);
        if (found == m_ids.end()) {
            id = static_cast<uint32_t>(m_ids.size() + 1);
            m_ids.emplace(object, id);
            m_pending.push_back(object);
        } else {
            id = found->second;
        }
    }
    uint8_t bytes[4];
    StoreU32(bytes, id);
    AppendChunk(tag, bytes, 4);
}

// The returned pointer is borrowed; the archive drops its reference in Clear, so a caller that
// keeps the object longer needs its own. When writing, this stores a null reference.
CRefObject* CChunkArchive::ReadObjectRef(uint8_t tag) {
    if (!m_reading) {
        uint8_t zero[4] = {};
        AppendChunk(tag, zero, 4);
        return nullptr;
    }
    SChild child;
    if (!FindChunk(m_levels.back(), tag, m_levels.back().index, child) || child.length < 4) return nullptr;
    auto found = m_objects.find(LoadU32(m_chunks.data() + child.offset));
    return found == m_objects.end() ? nullptr : found->second;
}

// ---- Top-level chunks ----

bool CChunkArchive::ReadTopChunk(CStream& stream, uint8_t& tag, std::vector<uint8_t>* payload) {
    // Returns false without an error only when no byte is left; the other early exits record one.
    // A null payload means the chunk is skipped.
    uint8_t first[2];
    if (stream.Read(first, 1) != 1) return false; // the end of the file
    if (stream.Read(first + 1, 1) != 1) {
        Fail("CChunkArchive::ReadTopChunk. Top-level chunk header cut off.");
        return false;
    }
    tag = first[0];
    uint32_t v = first[1];
    if (v & 1) {
        uint8_t rest[3];
        if (stream.Read(rest, 3) != 3) {
            Fail("CChunkArchive::ReadTopChunk. Top-level chunk header cut off.");
            return false;
        }
        v |= uint32_t(rest[0]) << 8 | uint32_t(rest[1]) << 16 | uint32_t(rest[2]) << 24;
    }
    size_t length = v >> 1;
    // Checked before the resize, so a damaged length cannot ask for a huge buffer.
    if (length > kMaxTopChunk) {
        Fail("CChunkArchive::ReadTopChunk. Top-level chunk larger than 10000000 bytes.");
        return false;
    }
    size_t position = stream.GetPosition();
    size_t size = stream.GetSize();
    // Testing position > size first keeps size - position from wrapping.
    if (!stream.IsOk() || position > size || length > size - position) {
        Fail("CChunkArchive::ReadTopChunk. Top-level chunk runs past the end of the file.");
        return false;
    }
    if (payload) {
        payload->resize(length);
        if (length && stream.Read(payload->data(), length) != length) {
            Fail("CChunkArchive::ReadTopChunk. Top-level chunk cut off.");
            return false;
        }
    } else {
        stream.Seek(position + length);
    }
    return stream.IsOk();
}

// Rewinds on each call, so the order of chunks in the stream does not matter. On failure the
// payload is left empty.
bool CChunkArchive::FindTopChunk(CStream& stream, uint8_t tag, std::vector<uint8_t>& payload) {
    stream.Seek(0);
    payload.clear();
    uint8_t seen = 0;
    // Only the wanted chunk's payload is read; the others are skipped.
    for (;;) {
        size_t start = stream.GetPosition();
        if (!ReadTopChunk(stream, seen, nullptr)) break;
        if (seen != tag) continue;
        // The header was already consumed by the skipping pass, so the chunk is read again from
        // its start.
        stream.Seek(start);
        if (ReadTopChunk(stream, seen, &payload)) return true;
        break;
    }
    payload.clear();
    return false;
}

void CChunkArchive::WriteTopChunk(CStream& stream, uint8_t tag, const std::vector<uint8_t>& payload) {
    uint8_t header[5] = {tag};
    size_t size = 1 + WriteLength(header + 1, payload.size());
    stream.Write(header, size);
    if (!payload.empty()) stream.Write(payload.data(), payload.size());
}

// ---- Open and Close ----

void CChunkArchive::Open(CStream& stream, bool reading, int32_t version) {
    Clear();
    m_error.clear();
    m_reading = reading ? 1 : 0;
    // ResetRoot depends on m_reading, so the direction is set first.
    ResetRoot();
    if (!reading) {
        m_version = version;
        return;
    }
    stream.SetOk(true);
    stream.SetMode(1);

    // The writer always stores all three top chunks: one missing from a stream that holds
    // anything means a cut file. An empty stream reads as an empty archive.
    const bool holdsBytes = stream.GetSize() != 0;
    if (!FindTopChunk(stream, 0, m_table) && holdsBytes) Fail("CChunkArchive::Open. Object table missing.");
    if (!FindTopChunk(stream, 2, m_chunks) && holdsBytes)
        Fail("CChunkArchive::Open. Object records missing.");
    ResetRoot();

    const SClassRegistry& registry = Registry();
    if (m_table.size() % 8 != 0) Fail("CChunkArchive::Open. Object table cut off.");
    // Each entry is a class id and an object id, 4 bytes each. Creating the objects before any
    // record is read lets references resolve forwards and in cycles.
    for (size_t p = 0; p + 8 <= m_table.size(); p += 8) {
        int32_t classId = static_cast<int32_t>(LoadU32(m_table.data() + p));
        uint32_t id = LoadU32(m_table.data() + p + 4);
        if (m_objects.count(id)) {
            Fail("CChunkArchive::Open. Object id listed twice.");
            continue;
        }
        auto factory = registry.factories.find(classId);
        CRefObject* object = factory == registry.factories.end() ? nullptr : factory->second();
        if (object) object->AddRef();
        // An unknown class still takes its id, with a null object; references to it read as null
        // and its record is skipped.
        m_objects.emplace(id, object);
    }

    // A version argument of 1 means take the one stored beside the records; other values override
    // it. This comes before the records so that objects can see m_version while they load.
    if (version == 1) {
        int32_t stored = 0;
        Serialize(2, stored);
        m_version = stored;
    } else {
        m_version = version;
    }

    const int records = CountChunks(1);
    for (int i = 1; i <= records; ++i) {
        SetIndex(i);
        if (!EnterChunk(1)) break;
        uint32_t id = 0;
        Serialize(0, id);
        auto found = m_objects.find(id);
        // A record holds the object id under tag 0 and the object's own fields under tag 1.
        if (found != m_objects.end() && found->second && EnterChunk(1)) {
            const size_t depth = m_levels.size();
            m_floor = depth;
            found->second->Serialize(*this);
            // The floor must drop before LeaveChunk, which would otherwise refuse to close the
            // record's level.
            m_floor = 1;
            m_levels.resize(depth); // a record that left levels open
            LeaveChunk();
        }
        LeaveChunk();
    }

    // The records are used up, so their buffer now takes the caller data that reads after Open
    // work on.
    if (!FindTopChunk(stream, 1, m_chunks) && holdsBytes) Fail("CChunkArchive::Open. Data chunk missing.");
    ResetRoot();
}

void CChunkArchive::Close(CStream& stream) {
    if (m_reading) {
        Clear();
        return;
    }
    // Levels still open are dropped with what they hold.
    m_levels.resize(1);
    TrimBuffer();
    // The caller data goes out first, which frees m_chunks for building the object records.
    WriteTopChunk(stream, 1, m_chunks);
    m_chunks.clear();
    ResetRoot();

    const SClassRegistry& registry = Registry();
    // Serializing an object may queue further ones: if A refers to B, B joins m_pending during A's
    // turn. The loop therefore uses an index and checks the size again each time, as iterators
    // could become invalid.
    for (size_t i = 0; i < m_pending.size(); ++i) {
        CRefObject* object = m_pending[i];
        auto known = registry.ids.find(std::type_index(typeid(*object)));
        // An unregistered class is stored as -1, so its object reads back as null unless a factory
        // is registered under that id.
        int32_t classId = known == registry.ids.end() ? -1 : known->second;
        uint8_t entry[8];
        StoreU32(entry, static_cast<uint32_t>(classId));
        StoreU32(entry + 4, m_ids[object]);
        m_table.insert(m_table.end(), entry, entry + 8);

        EnterChunk(1);
        AppendChunk(0, entry + 4, 4);
        EnterChunk(1);
        const size_t depth = m_levels.size();
        m_floor = depth;
        object->Serialize(*this);
        // Lowering the floor lets the levels close again. Those the object left open are closed
        // with their contents kept.
        m_floor = 1;
        while (m_levels.size() > depth) LeaveChunk();
        LeaveChunk();
        LeaveChunk();
    }
    uint8_t version[4];
    StoreU32(version, static_cast<uint32_t>(m_version));
    AppendChunk(2, version, 4);

    // The table is complete only after the loop, since objects found along the way add entries to
    // it.
    WriteTopChunk(stream, 0, m_table);
    WriteTopChunk(stream, 2, m_chunks);
    Clear();
}
