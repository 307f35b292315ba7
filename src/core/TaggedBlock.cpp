/*
 * Writes and reads a file of nested blocks, each an id, a size that counts its own 8-byte header,
 * and a payload. A writer opens a block with BeginBlock, adds fields or child blocks through
 * further cursors, and calls EndBlock to patch the size once it is known. A reader takes a header
 * with ReadHeader, ReadNextHeader or ReadBlocks and then pulls typed values from the payload.
 * Cursors are chained by parent: the file and the error text are found through the chain, and
 * consumed bytes are added to every ancestor, which is how a parent learns its size or its end.
 */
#include "core/TaggedBlock.h"

#include <sys/types.h>

#include <cstring>

#include "core/BoundedReader.h"
#include "core/CrtRandom.h"
#include "core/RefCounting.h"
#include "platform/Files.h"

namespace {

// Also the smallest legal value of a size field: a block with an empty payload is stored with size
// 8.
constexpr uint32_t kHeaderSize = 8;

// Copies the bit pattern rather than converting the value, so 1.0f gives 0x3F800000, and BitsFloat
// restores the same float.
uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

float BitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// The key byte for each character: bits 16 to 23 of the generator's next state.
void Scramble(std::span<uint8_t> bytes, uint32_t seed) {
    // XOR with the same key stream undoes itself, so the writer and the reader both call this with
    // the seed stored in the field.
    CCrtRandom generator(seed);
    for (uint8_t& b : bytes) b ^= static_cast<uint8_t>(generator.Next() & 0xFF);
}

} // namespace

CTaggedBlock::CTaggedBlock(CTaggedBlock* parent) : m_parent(parent) {}

// Climbs the parents until a class that overrides this supplies the stream. A chain whose root has
// no override yields null, which the raw reads and writes report as a failure.
std::FILE* CTaggedBlock::GetFile() {
    return m_parent ? m_parent->GetFile() : nullptr;
}

CTaggedBlock* CTaggedBlock::Root() {
    CTaggedBlock* block = this;
    while (block->m_parent) block = block->m_parent;
    return block;
}

const CTaggedBlock* CTaggedBlock::Root() const {
    const CTaggedBlock* block = this;
    while (block->m_parent) block = block->m_parent;
    return block;
}

const std::string& CTaggedBlock::GetError() const {
    return Root()->m_error;
}

// Keeps the first message only, since later failures are usually consequences of it. It is stored
// in the root, so HasFailed becomes true for every cursor of the chain and stays so until
// ClearError.
void CTaggedBlock::Fail(const std::string& text) {
    CTaggedBlock* root = Root();
    if (root->m_error.empty()) {
        root->m_error = text;
        DebugPrint("%s\n", text.c_str());
    }
}

// Starts with this cursor and goes on to the root. A 4-byte value read in a field therefore also
// counts in the block around the field and in that block's parents.
void CTaggedBlock::AddConsumed(uint32_t n) {
    for (CTaggedBlock* block = this; block; block = block->m_parent) block->m_consumed += n;
}

bool CTaggedBlock::ReadRaw(void* destination, size_t n) {
    std::FILE* file = GetFile();
    if (n == 0) return true;
    if (!file || std::fread(destination, 1, n, file) != n) {
        // Zeroes the whole destination even after a partial read, so callers with uninitialised
        // buffers see zeros and not a mix of file bytes and garbage.
        std::memset(destination, 0, n);
        Fail("CTaggedBlock::Read. The file ends inside a block.");
        return false;
    }
    return true;
}

// Does not touch the consumed counts; each caller adds what it wrote, because the patching of a
// size in EndBlock must not be counted as new payload.
void CTaggedBlock::WriteRaw(const void* source, size_t n) {
    std::FILE* file = GetFile();
    if (n == 0) return;
    if (!file || std::fwrite(source, 1, n, file) != n) Fail("CTaggedBlock::Write. Writing the file failed.");
}

// The gate for all payload reads. The request is checked against the current block before the file
// is touched, and the bytes are counted only once they have been read. On failure the destination
// is zeroed, which is what makes the number readers return 0.
bool CTaggedBlock::ReadPayload(void* destination, size_t n, const char* what) {
    if (n > GetRemaining()) {
        std::memset(destination, 0, n);
        Fail(std::string("CTaggedBlock::") + what + ". Field shorter than its value.");
        return false;
    }
    if (!ReadRaw(destination, n)) return false;
    AddConsumed(static_cast<uint32_t>(n));
    return true;
}

// ---- Writing ----

void CTaggedBlock::BeginBlock(uint32_t id) {
    m_id = id;
    uint8_t header[8] = {};
    StoreU32(header, id);
    std::FILE* file = GetFile();
    WriteRaw(header, 4);
    // The size is still unknown, so its position is remembered and zeros are written as a
    // placeholder for EndBlock to overwrite.
    m_sizePosition = file ? static_cast<int64_t>(ftello(file)) : 0;
    WriteRaw(header + 4, 4);
    // The block's own count starts at 8 because the size includes the header. The parent is
    // charged for the same 8 bytes here; payload bytes reach it later through AddConsumed.
    m_consumed = kHeaderSize;
    m_size = 0;
    if (m_parent) m_parent->AddConsumed(kHeaderSize);
}

// Stores the consumed count as the size: a block holding one int field gets 8 + 8 + 4 = 20. All
// children must be written before this call, or their bytes are missing from the size. The stream
// must be seekable.
void CTaggedBlock::EndBlock() {
    std::FILE* file = GetFile();
    if (!file) return;
    off_t here = ftello(file);
    uint8_t size[4];
    StoreU32(size, m_consumed);
    if (fseeko(file, static_cast<off_t>(m_sizePosition), SEEK_SET) != 0) {
        Fail("CTaggedBlock::EndBlock. Cannot seek to the size field.");
        return;
    }
    WriteRaw(size, 4);
    // Returns to the end of the block, otherwise the next write would land on top of the payload
    // just behind the size field.
    fseeko(file, here, SEEK_SET);
    m_size = m_consumed;
}

// Counts the header but not the payload; the caller must write exactly payloadSize bytes and add
// them itself, as WriteBytesField does.
void CTaggedBlock::WriteFieldHeader(uint32_t id, uint32_t payloadSize) {
    uint8_t header[8];
    StoreU32(header, id);
    StoreU32(header + 4, payloadSize + kHeaderSize);
    WriteRaw(header, 8);
    AddConsumed(kHeaderSize);
}

void CTaggedBlock::WriteBytesField(uint32_t id, std::span<const uint8_t> bytes) {
    WriteFieldHeader(id, static_cast<uint32_t>(bytes.size()));
    WriteRaw(bytes.data(), bytes.size());
    AddConsumed(static_cast<uint32_t>(bytes.size()));
}

void CTaggedBlock::WriteByteField(uint32_t id, uint8_t value) {
    WriteBytesField(id, {&value, 1});
}

// Low byte first: 0x1234 is stored as 34 12, the order ReadShort puts together again.
void CTaggedBlock::WriteShortField(uint32_t id, uint16_t value) {
    uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    WriteBytesField(id, bytes);
}

void CTaggedBlock::WriteIntField(uint32_t id, int32_t value) {
    uint8_t bytes[4];
    StoreU32(bytes, static_cast<uint32_t>(value));
    WriteBytesField(id, bytes);
}

void CTaggedBlock::WriteFloatField(uint32_t id, float value) {
    uint8_t bytes[4];
    StoreU32(bytes, FloatBits(value));
    WriteBytesField(id, bytes);
}

void CTaggedBlock::WriteVectorField(uint32_t id, const CVector& value) {
    uint8_t bytes[12];
    StoreU32(bytes, FloatBits(value.x));
    StoreU32(bytes + 4, FloatBits(value.y));
    StoreU32(bytes + 8, FloatBits(value.z));
    WriteBytesField(id, bytes);
}

void CTaggedBlock::WriteQuaternionField(uint32_t id, const CQuaternion& value) {
    uint8_t bytes[16];
    StoreU32(bytes, FloatBits(value.w));
    StoreU32(bytes + 4, FloatBits(value.x));
    StoreU32(bytes + 8, FloatBits(value.y));
    StoreU32(bytes + 12, FloatBits(value.z));
    WriteBytesField(id, bytes);
}

// Stores the components as x, z, w, y, unlike the w, x, y, z of WriteQuaternionField. The two
// layouts have the same length, so a reader cannot tell them apart by size and must call the
// matching method.
void CTaggedBlock::WriteReorderedQuaternionField(uint32_t id, const CQuaternion& value) {
    uint8_t bytes[16];
    StoreU32(bytes, FloatBits(value.x));
    StoreU32(bytes + 4, FloatBits(value.z));
    StoreU32(bytes + 8, FloatBits(value.w));
    StoreU32(bytes + 12, FloatBits(value.y));
    WriteBytesField(id, bytes);
}

// No terminator is stored; the length follows from the field size, so "abc" makes a field of 11
// bytes.
void CTaggedBlock::WriteStringField(uint32_t id, std::string_view text) {
    WriteBytesField(id, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void CTaggedBlock::WriteStringArrayField(uint32_t id, const std::vector<std::string>& texts) {
    // The header goes out before the strings, so the payload is summed first: 4 for the count plus
    // 8 and the length of each text. For "ab" and "c" that is 4 + 10 + 9 = 23, and the field size
    // is 31.
    uint32_t payload = 4;
    for (const std::string& text : texts) payload += kHeaderSize + static_cast<uint32_t>(text.size());
    WriteFieldHeader(id, payload);
    uint8_t count[4];
    StoreU32(count, static_cast<uint32_t>(texts.size()));
    WriteRaw(count, 4);
    for (const std::string& text : texts) {
        uint8_t header[8];
        // Each string is a small field of its own that repeats the id of the array;
        // ReadStringArray does not look at that id.
        StoreU32(header, id);
        StoreU32(header + 4, static_cast<uint32_t>(text.size()) + kHeaderSize);
        WriteRaw(header, 8);
        WriteRaw(text.data(), text.size());
    }
    // Counted once for the count and all strings, since WriteRaw adds nothing.
    AddConsumed(payload);
}

void CTaggedBlock::WriteScrambledStringField(uint32_t id, std::string_view text) {
    const uint32_t seed = static_cast<uint32_t>(CrtRand());
    std::vector<uint8_t> payload(4);
    StoreU32(payload.data(), seed);
    payload.insert(payload.end(), text.begin(), text.end());
    // The first 4 bytes hold the seed and stay as they are, because the reader needs them to
    // rebuild the key stream.
    Scramble(std::span<uint8_t>(payload).subspan(4), seed);
    WriteBytesField(id, payload);
}

// ---- Reading ----

void CTaggedBlock::SkipUnread() {
    // Whatever the handler left of the block is skipped, so that a partly read
    // block does not leave the walk in the middle of its payload.
    if (m_consumed >= m_size) return;
    // After this the counts of the block and its ancestors agree with the file position. While a
    // block is being written its size is 0, so this point is not reached.
    uint32_t rest = m_size - m_consumed;
    std::FILE* file = GetFile();
    if (!file || fseeko(file, static_cast<off_t>(rest), SEEK_CUR) != 0)
        Fail("CTaggedBlock::SkipUnread. Cannot skip the rest of a block.");
    AddConsumed(rest);
}

// Below a parent the room is what the parent has left, already bounded when the parent's own
// header was read. The room includes the header about to be read.
bool CTaggedBlock::MeasureRoom(uint64_t& room) {
    std::FILE* file = GetFile();
    if (!file) {
        Fail("CTaggedBlock::ReadHeader. No file.");
        return false;
    }
    if (m_parent) {
        room = m_parent->GetRemaining();
        return true;
    }
    // The root block may not claim more than the file holds.
    off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0) {
        Fail("CTaggedBlock::ReadHeader. Cannot measure the file.");
        return false;
    }
    off_t end = ftello(file);
    // Measuring moved the stream to its end; the next header is read from the old position.
    fseeko(file, here, SEEK_SET);
    room = end > here ? static_cast<uint64_t>(end - here) : 0;
    return true;
}

// The previous block must be skipped before measuring, or its unread bytes would count as room. No
// room at all ends the walk quietly, but 1 to 7 stray bytes go on to ReadHeader and become an
// error.
bool CTaggedBlock::ReadNextHeader() {
    SkipUnread();
    uint64_t room = 0;
    if (HasFailed() || !MeasureRoom(room)) return false;
    if (room == 0) {
        m_id = 0;
        m_size = m_consumed = 0;
        return false;
    }
    return ReadHeader();
}

// Moves the cursor to the next sibling, so one cursor can serve a whole row of blocks. The fields
// are reset before any check, which leaves nothing to read from the cursor if a check fails.
bool CTaggedBlock::ReadHeader() {
    SkipUnread();
    m_id = 0;
    m_size = m_consumed = 0;
    if (HasFailed()) return false;
    uint64_t room = 0;
    if (!MeasureRoom(room)) return false;
    if (room < kHeaderSize) {
        Fail("CTaggedBlock::ReadHeader. Block header cut off by the end of its parent.");
        return false;
    }
    uint8_t header[8];
    if (!ReadRaw(header, 8)) return false;
    m_id = LoadU32(header);
    const uint32_t size = LoadU32(header + 4);
    m_consumed = kHeaderSize;
    if (m_parent) m_parent->AddConsumed(kHeaderSize);
    // A size equal to the room is valid and means the block fills its parent exactly. With 20
    // bytes of room, sizes 8 to 20 pass.
    if (size < kHeaderSize || size > room) {
        m_size = m_consumed; // nothing of it is read
        Fail(size < kHeaderSize ? "CTaggedBlock::ReadHeader. Block size smaller than its header."
                                : "CTaggedBlock::ReadHeader. Block runs past the end of its parent.");
        return false;
    }
    m_size = size;
    return true;
}

// Called on a child cursor, which is reused for each block in the parent. OnBlock may read values
// or walk deeper with this cursor as parent, and need not finish the payload. Every header takes 8
// bytes from the parent, so the loop ends.
bool CTaggedBlock::ReadBlocks() {
    SkipUnread();
    if (!m_parent) {
        Fail("CTaggedBlock::ReadBlocks. The root block has no parent to walk.");
        return false;
    }
    while (!HasFailed() && m_parent->GetRemaining() > 0) {
        if (!ReadHeader()) break;
        OnBlock();
        SkipUnread();
    }
    return !HasFailed();
}

uint8_t CTaggedBlock::ReadByte() {
    uint8_t value = 0;
    (void)ReadPayload(&value, 1, "ReadByte"); // a short field fails the block and reads as 0
    return value;
}

uint16_t CTaggedBlock::ReadShort() {
    uint8_t bytes[2];
    (void)ReadPayload(bytes, 2, "ReadShort"); // a short field fails the block and reads as 0
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

int32_t CTaggedBlock::ReadInt() {
    uint8_t bytes[4];
    (void)ReadPayload(bytes, 4, "ReadInt"); // a short field fails the block and reads as 0
    return static_cast<int32_t>(LoadU32(bytes));
}

float CTaggedBlock::ReadFloat() {
    uint8_t bytes[4];
    (void)ReadPayload(bytes, 4, "ReadFloat"); // a short field fails the block and reads as 0
    return BitsFloat(LoadU32(bytes));
}

CVector CTaggedBlock::ReadVector() {
    uint8_t bytes[12];
    (void)ReadPayload(bytes, 12, "ReadVector"); // a short field fails the block and reads as 0
    return {BitsFloat(LoadU32(bytes)), BitsFloat(LoadU32(bytes + 4)), BitsFloat(LoadU32(bytes + 8))};
}

CQuaternion CTaggedBlock::ReadQuaternion() {
    uint8_t bytes[16];
    // Returns a default quaternion on failure rather than one built from the zeroed bytes.
    if (!ReadPayload(bytes, 16, "ReadQuaternion")) return CQuaternion{};
    return {BitsFloat(LoadU32(bytes)), BitsFloat(LoadU32(bytes + 4)), BitsFloat(LoadU32(bytes + 8)),
            BitsFloat(LoadU32(bytes + 12))};
}

CQuaternion CTaggedBlock::ReadReorderedQuaternion() {
    uint8_t bytes[16];
    if (!ReadPayload(bytes, 16, "ReadReorderedQuaternion")) return CQuaternion{};
    CQuaternion q;
    q.x = BitsFloat(LoadU32(bytes));
    q.z = BitsFloat(LoadU32(bytes + 4));
    q.w = BitsFloat(LoadU32(bytes + 8));
    q.y = BitsFloat(LoadU32(bytes + 12));
    return q;
}

// Takes everything left in the field as the text. An empty field gives an empty string without an
// error, so only HasFailed tells it from a failed read.
std::string CTaggedBlock::ReadString() {
    std::string text(GetRemaining(), '\0');
    if (!ReadPayload(text.data(), text.size(), "ReadString")) text.clear();
    return text;
}

std::string CTaggedBlock::ReadScrambledString() {
    uint8_t seed[4];
    if (!ReadPayload(seed, 4, "ReadScrambledString")) return {};
    std::vector<uint8_t> bytes(GetRemaining());
    if (!ReadPayload(bytes.data(), bytes.size(), "ReadScrambledString")) return {};
    Scramble(bytes, LoadU32(seed));
    return {bytes.begin(), bytes.end()};
}

void CTaggedBlock::ReadStringArray(std::vector<std::string>& texts) {
    uint8_t count[4];
    if (!ReadPayload(count, 4, "ReadStringArray")) return;
    const uint32_t n = LoadU32(count);
    // Every string needs at least its 8-byte header, so 20 bytes left can hold no more than 2.
    // This bounds the count before the loop trusts it.
    if (n > GetRemaining() / kHeaderSize) {
        Fail("CTaggedBlock::ReadStringArray. More strings than the field can hold.");
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t header[8];
        if (!ReadPayload(header, 8, "ReadStringArray")) return;
        const uint32_t size = LoadU32(header + 4);
        // The lower bound comes first because size - kHeaderSize would wrap around for sizes below
        // 8. The upper one keeps a bad size from causing a huge allocation.
        if (size < kHeaderSize || size - kHeaderSize > GetRemaining()) {
            Fail("CTaggedBlock::ReadStringArray. String runs past the end of its field.");
            return;
        }
        std::string text(size - kHeaderSize, '\0');
        if (!ReadPayload(text.data(), text.size(), "ReadStringArray")) return;
        // Strings are appended to what the caller passed in, and those read before a failure stay
        // there.
        texts.push_back(std::move(text));
    }
}

bool CTaggedBlock::ReadBytes(void* destination, size_t n) {
    return ReadPayload(destination, n, "ReadBytes");
}

// ---- CTaggedBlockFile ----

CTaggedBlockFile::~CTaggedBlockFile() {
    // The result is dropped here; a writer that must know whether its bytes were written calls
    // Close itself.
    Close();
}

bool CTaggedBlockFile::Open(const std::string& path, const char* mode) {
    Close();
    // The object can be reused, so an error from the previous file must not make the new one look
    // failed.
    ClearError();
    m_file = platform::OpenFileStream(path, mode);
    if (!m_file) Fail("CTaggedBlockFile::Open. Cannot open \"" + path + "\".");
    return m_file != nullptr;
}

bool CTaggedBlockFile::OpenBytes(std::span<const uint8_t> bytes) {
    Close();
    ClearError();
    m_bytes.assign(bytes.begin(), bytes.end());
    // fmemopen may refuse a size of zero, so an empty temporary file stands for empty input.
    if (m_bytes.empty()) {
        m_file = std::tmpfile();
    } else {
        // The stream reads straight from m_bytes, which must therefore stay unchanged until the
        // stream is closed.
        m_file = fmemopen(m_bytes.data(), m_bytes.size(), "rb");
    }
    if (!m_file) Fail("CTaggedBlockFile::OpenBytes. Cannot open the bytes as a file.");
    return m_file != nullptr;
}

bool CTaggedBlockFile::Close() {
    // Buffered bytes may only fail to reach the disk here.
    bool closed = true;
    if (m_file) {
        // The error flag goes away with the stream, so it is read before fclose. Either an earlier
        // error or a failed final flush makes the result false.
        closed = !std::ferror(m_file);
        closed = std::fclose(m_file) == 0 && closed;
    }
    m_file = nullptr;
    // Released after fclose, since a stream from OpenBytes still refers to this memory.
    m_bytes.clear();
    return closed;
}
