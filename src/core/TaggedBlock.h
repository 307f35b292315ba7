#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Math.h"

// Cursor over one tagged block of a block file: a 4-byte id, a 4-byte size that
// includes the 8-byte header, and a payload of fields or child blocks. The cursor
// counts the bytes consumed in itself and in every ancestor, so readers can tell
// when a parent is used up and skip blocks they do not understand. Fields are
// small blocks of their own (id, size, value).
//
// Reading checks every size against what remains of the enclosing block and of
// the file; a malformed block stops the walk and leaves a message in GetError.
class CTaggedBlock {
public:
    explicit CTaggedBlock(CTaggedBlock* parent);
    virtual ~CTaggedBlock() = default;
    CTaggedBlock(const CTaggedBlock&) = delete;
    CTaggedBlock& operator=(const CTaggedBlock&) = delete;

    // Called for each child while reading, with the file at the child's payload.
    virtual void OnBlock() {}
    virtual std::FILE* GetFile();

    uint32_t GetId() const { return m_id; }
    uint32_t GetSize() const { return m_size; }
    uint32_t GetConsumed() const { return m_consumed; }
    uint32_t GetRemaining() const { return m_size > m_consumed ? m_size - m_consumed : 0; }
    CTaggedBlock* GetParent() const { return m_parent; }
    void AddConsumed(uint32_t n);

    // Writing.
    void BeginBlock(uint32_t id);
    void EndBlock();
    void WriteFieldHeader(uint32_t id, uint32_t payloadSize);
    void WriteByteField(uint32_t id, uint8_t value);
    void WriteShortField(uint32_t id, uint16_t value);
    void WriteIntField(uint32_t id, int32_t value);
    void WriteFloatField(uint32_t id, float value);
    void WriteVectorField(uint32_t id, const CVector& value);
    void WriteQuaternionField(uint32_t id, const CQuaternion& value);
    void WriteReorderedQuaternionField(uint32_t id, const CQuaternion& value);
    void WriteStringField(uint32_t id, std::string_view text);
    void WriteStringArrayField(uint32_t id, const std::vector<std::string>& texts);
    void WriteBytesField(uint32_t id, std::span<const uint8_t> bytes);
    // The seed is drawn from the runtime's rand; each character is XORed with
    // bits 16 to 23 of the next state of that generator started from the seed.
    void WriteScrambledStringField(uint32_t id, std::string_view text);

    // Reading.
    [[nodiscard]] bool ReadHeader();
    // ReadHeader where the end of the parent (or of the file, for the root) is a plain
    // end of the walk: false, with no error.
    [[nodiscard]] bool ReadNextHeader();
    uint8_t ReadByte();
    uint16_t ReadShort();
    int32_t ReadInt();
    float ReadFloat();
    CVector ReadVector();
    CQuaternion ReadQuaternion();
    CQuaternion ReadReorderedQuaternion();
    std::string ReadString();
    std::string ReadScrambledString();
    void ReadStringArray(std::vector<std::string>& texts);
    [[nodiscard]] bool ReadBytes(void* destination, size_t n);
    // Walks the children of the parent block, calling OnBlock for each; false
    // when the walk met a malformed block.
    [[nodiscard]] bool ReadBlocks();
    // Skips what the current block's handler left unread.
    void SkipUnread();

    bool HasFailed() const { return !GetError().empty(); }
    const std::string& GetError() const;

protected:
    void Fail(const std::string& text);
    // What is left to read where the next header would start; false (with the error
    // set) when it cannot be told.
    bool MeasureRoom(uint64_t& room);
    void ClearError() { Root()->m_error.clear(); }
    CTaggedBlock* Root();
    const CTaggedBlock* Root() const;

private:
    [[nodiscard]] bool ReadRaw(void* destination, size_t n);
    void WriteRaw(const void* source, size_t n);
    // Takes n payload bytes of the current block (false, and nothing read, when
    // fewer remain).
    [[nodiscard]] bool ReadPayload(void* destination, size_t n, const char* what);

    uint32_t m_id = 0;
    uint32_t m_consumed = 0;
    uint32_t m_size = 0;
    int64_t m_sizePosition = 0;
    CTaggedBlock* m_parent = nullptr;
    std::string m_error; // kept by the root
};

// The root block over a file opened by path.
class CTaggedBlockFile : public CTaggedBlock {
public:
    CTaggedBlockFile() : CTaggedBlock(nullptr) {}
    ~CTaggedBlockFile() override;

    // Mode is a stdio mode string ("rb", "wb").
    [[nodiscard]] bool Open(const std::string& path, const char* mode);
    // Reads from a copy of the given bytes.
    [[nodiscard]] bool OpenBytes(std::span<const uint8_t> bytes);
    // False when the file could not be closed cleanly (written bytes may be lost).
    bool Close();
    std::FILE* GetFile() override { return m_file; }

private:
    std::FILE* m_file = nullptr;
    std::vector<uint8_t> m_bytes;
};
