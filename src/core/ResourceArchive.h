#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/BoundedReader.h"
#include "platform/Files.h"

// A whole file mapped into memory; shared by archives and registry files.
class CMappedFile {
public:
    // Largest file that may be mapped.
    static constexpr uint64_t kMaxSize = 0x80000000u;

    CMappedFile() = default;
    ~CMappedFile() { Close(); }
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // 1 when mapped; a missing file gives 0. An empty file maps as an empty view.
    [[nodiscard]] int Open(const char* path, bool writable);
    void Close();
    void Flush();

    bool IsOpen() const { return m_view.IsOpen(); }
    std::span<const uint8_t> GetView() const { return m_view.Bytes(); }
    uint32_t GetSize() const { return static_cast<uint32_t>(m_view.Bytes().size()); }

private:
    platform::CFileView m_view;
};

// Header, directory and names block of one .res archive, with name lookup,
// wildcard listing and an optional table from small ids to entries.
class CResourceBase {
public:
    static constexpr uint32_t kMagic = 0x019CE23Cu;
    static constexpr uint32_t kHeaderSize = 16;
    static constexpr uint32_t kEntrySize = 22;

    struct SHeader {
        uint32_t magic = 0;
        uint32_t entryCount = 0;
        uint32_t directoryOffset = 0;
        uint32_t namesSize = 0;
    };
    struct SEntry {
        int32_t next = -1;
        uint32_t size = 0;
        uint32_t position = 0;
        uint32_t reserved = 0;
        uint16_t nameLength = 0;
        uint32_t namePosition = 0;
    };
    struct SAccelRecord {
        const char* name = nullptr;
        int32_t id = 0;
    };

    CResourceBase() = default;
    virtual ~CResourceBase() = default;
    CResourceBase(const CResourceBase&) = delete;
    CResourceBase& operator=(const CResourceBase&) = delete;

    // Index of the directory entry of that name, or -1.
    [[nodiscard]] int32_t FindEntry(std::string_view name) const;
    // Empties names, then appends every entry name matching the pattern (all when null), in directory order.
    void ListFiles(std::vector<std::string>& names, const char* pattern) const;
    [[nodiscard]] int CreateAccelTable(std::span<const SAccelRecord> records);
    int32_t GetAccelIndex(int32_t id) const;
    void FreeAccelTable() { m_accel.clear(); }

    // Sum of the bytes (unsigned, 'A'..'Z' folded to lower case) modulo count.
    static uint32_t HashName(std::string_view name, uint32_t count);
    // One component against a pattern: '*' ends the match, '?' any one character.
    static bool MatchWildcard(std::string_view component, std::string_view pattern);

    bool HasDirectory() const { return m_hasTables; }
    const SHeader& GetHeader() const { return m_header; }
    uint32_t GetEntryCount() const { return m_header.entryCount; }
    // The entry at an index below the entry count.
    SEntry GetEntry(uint32_t index) const;
    std::string_view GetEntryName(uint32_t index) const;

protected:
    // Takes header, directory and names after checking them against an archive
    // of archiveSize bytes; on failure writes why and leaves the tables unset.
    bool SetTables(const SHeader& header, std::span<const uint8_t> directory, std::span<const uint8_t> names,
                   uint64_t archiveSize, std::string& why);
    // Reads and checks header, directory and names of an open archive file into storage.
    // Returns 1, 0 for a wrong magic, -1 for any other fault (why tells which).
    [[nodiscard]] int LoadTables(platform::CFile& file, std::vector<uint8_t>& storage, std::string& why);
    void ClearTables();

    SHeader m_header;
    std::span<const uint8_t> m_directory;
    std::span<const uint8_t> m_names;
    bool m_hasTables = false;
    std::vector<int32_t> m_accel;
};

// Reads an archive through a file handle. Each entry asked for is read into a block
// cached by name and counted; the last CloseFile frees it (writing it back first
// when the archive is writable). Also reads an archive image lying in memory.
class CMappedResource : public CResourceBase {
public:
    CMappedResource();
    ~CMappedResource() override;

    // 1 when open. A file that cannot be opened is fatal; a damaged archive is refused (0).
    [[nodiscard]] virtual int OpenResource(const char* path, bool writable);
    // Reads an image owned by the caller; name only labels messages. 1, or 0 when refused.
    [[nodiscard]] virtual int OpenFromMemory(std::span<const uint8_t> image, std::string_view name = {});
    virtual void CloseResource();
    virtual void Flush() {}
    // The entry's bytes (valid until the matching CloseFile), or null.
    virtual const uint8_t* GetResource(std::string_view name, uint32_t* outSize = nullptr);
    // True when this archive gave out the block.
    virtual bool CloseFile(const void* block);
    virtual void FreeAll();

    const std::string& GetPath() const { return m_path; }
    // Number of blocks currently cached.
    size_t GetCachedCount() const { return m_byName.size(); }

protected:
    struct SBlockRecord {
        std::string name;
        std::vector<uint8_t> block;
        uint32_t size = 0;
        int32_t refCount = 0;
        uint32_t position = 0;
    };

    // Checks the image and points the tables into it.
    int AttachImage(std::span<const uint8_t> image, std::string_view name);
    void Refuse(const char* method, const std::string& why);

    platform::CFile m_file;
    std::span<const uint8_t> m_image;
    bool m_inMemory = false;
    bool m_writable = false;
    std::string m_path;
    std::vector<uint8_t> m_tableStorage;
    std::unordered_map<const void*, SBlockRecord*> m_byBlock;
    std::unordered_map<std::string, std::unique_ptr<SBlockRecord>> m_byName;
};

// Maps the whole archive file and hands out pointers into the mapping; no copies, no counting.
class CMappedFileResource : public CMappedResource {
public:
    ~CMappedFileResource() override;

    [[nodiscard]] int OpenResource(const char* path, bool writable) override;
    [[nodiscard]] int OpenFromMemory(std::span<const uint8_t> image, std::string_view name = {}) override;
    void CloseResource() override;
    void Flush() override { m_mappedFile.Flush(); }
    const uint8_t* GetResource(std::string_view name, uint32_t* outSize = nullptr) override;
    bool CloseFile(const void*) override { return true; }
    void FreeAll() override {}

private:
    CMappedFile m_mappedFile;
};

// Streams one entry at a time. A loose file of the entry's name on disk (relative to
// the current folder) is opened instead of the archive entry.
class CMMIOResource : public CResourceBase {
public:
    CMMIOResource() = default;
    ~CMMIOResource() override { CloseResource(); }

    // Opens an archive for streaming and builds the id table from the records.
    [[nodiscard]] int OpenResource(const char* path, std::span<const SAccelRecord> records);
    // 1 and the entry's size when the loose file or the archive entry could be opened.
    [[nodiscard]] int OpenEntry(const char* name, uint32_t* outSize);
    [[nodiscard]] int OpenEntryById(int32_t id, uint32_t* outSize);
    // Bytes read (never past the end of an archive entry), or -1 when no entry is open.
    [[nodiscard]] int32_t Read(std::span<uint8_t> buffer);
    // New position from the entry's start, or -1.
    int32_t Seek(int32_t offset, platform::ESeekOrigin origin = platform::ESeekOrigin::Begin);
    void CloseEntry();
    void CloseResource();

    bool IsEntryOpen() const { return m_entryKind != EEntryKind::None; }
    bool IsLooseFileOpen() const { return m_entryKind == EEntryKind::Loose; }

private:
    enum class EEntryKind { None, Loose, Archive };

    // Positions the archive at the entry of that index (none when negative).
    [[nodiscard]] int OpenArchiveEntry(int32_t index, uint32_t* outSize);

    platform::CFile m_archive;
    std::string m_path;
    std::vector<uint8_t> m_tableStorage;
    EEntryKind m_entryKind = EEntryKind::None;
    uint32_t m_entryPosition = 0;
    uint32_t m_entrySize = 0;
    uint32_t m_entryOffset = 0; // read position within the archive entry
    platform::CFile m_loose;
};
