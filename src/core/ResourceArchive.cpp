/*
 * Opens .res archives and hands out their entries by name: as counted copies, as pointers into a
 * mapping or image, or as a stream. An archive opens only once SetTables has checked its directory
 * and names against the archive size. FindEntry then walks the hash chains stored in the
 * directory, and the reader classes turn the entry it finds into bytes. The tables are views into
 * a storage vector or an image, so that memory must outlive them.
 */
#include "core/ResourceArchive.h"

#include <algorithm>

#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"

namespace {

// Why an archive whose first bytes are not the archive magic is refused.
constexpr const char* kNotAnArchive = "not a resource archive (wrong format)";

// Drive, folder, file name and extension of an entry name or a pattern.
struct SNameParts {
    std::string_view drive, folder, name, extension;
};

// Peels the text from the left: drive, folder up to the last slash of either kind, then the
// extension from the last dot. Separators stay with their part, so "c:/snd/hit.wav" gives "c:",
// "/snd/", "hit" and ".wav". The folder goes before the dot is sought, so a dot in a folder name
// starts no extension.
SNameParts SplitName(std::string_view text) {
    SNameParts parts;
    if (text.size() >= 2 && text[1] == ':') {
        parts.drive = text.substr(0, 2);
        text.remove_prefix(2);
    }
    const size_t slash = text.find_last_of("\\/");
    if (slash != std::string_view::npos) {
        parts.folder = text.substr(0, slash + 1);
        text.remove_prefix(slash + 1);
    }
    const size_t dot = text.rfind('.');
    if (dot != std::string_view::npos) {
        parts.extension = text.substr(dot);
        text = text.substr(0, dot);
    }
    parts.name = text;
    return parts;
}

} // namespace

int CMappedFile::Open(const char* path, bool writable) {
    Close();
    if (writable) DebugPrint("CMappedFile::Open().\nMapping file \"%s\" with writting access.\n", path);
    switch (m_view.Open(path, writable, kMaxSize)) {
    case platform::CFileView::EStatus::Ok:
        return 1;
    case platform::CFileView::EStatus::OpenFailed:
        platform::WriteWarningText(std::string("CMappedFile::Open().\nUnable to open file \"") + path +
                                   "\".\n");
        return 0;
    case platform::CFileView::EStatus::SizeUnknown:
        ReportFatalError("CMappedFile::Open().\nUnable to determine file size.\nFile \"%s\".\n", path);
    case platform::CFileView::EStatus::TooLarge:
        ReportFatalError(
            "CMappedFile::Open().\nToo large file to map.\nFile \"%s\" holds more than %llu bytes.\n", path,
            static_cast<unsigned long long>(kMaxSize));
    case platform::CFileView::EStatus::MapFailed:
        ReportFatalError("CMappedFile::Open( \"%s\" ).\nUnable to create view of file (error=0x%X).\n", path,
                         static_cast<unsigned>(m_view.LastError()));
    }
    return 0;
}

void CMappedFile::Close() {
    m_view.Close();
}

void CMappedFile::Flush() {
    if (m_view.IsOpen()) m_view.Flush();
}

// The unsigned cast keeps bytes above 127 from being added as negative numbers where char is
// signed. For "Ab" and 10 entries the sum is 97 + 98 = 195, giving slot 5; a count of zero gives 0
// instead of a division by zero.
uint32_t CResourceBase::HashName(std::string_view name, uint32_t count) {
    uint32_t sum = 0;
    for (char c : name) sum += static_cast<uint8_t>(ToLowerAZ(c));
    return count == 0 ? 0 : sum % count;
}

// Decodes the 22-byte record field by field because it has no padding: the 16-bit name length at
// offset 16 is followed directly by the name position at offset 18. Entry 3 starts at byte 66. The
// index is not compared with the entry count here.
CResourceBase::SEntry CResourceBase::GetEntry(uint32_t index) const {
    CBoundedReader reader(m_directory, static_cast<size_t>(index) * kEntrySize);
    SEntry entry;
    entry.next = reader.I32();
    entry.size = reader.U32();
    entry.position = reader.U32();
    entry.reserved = reader.U32();
    entry.nameLength = reader.U16();
    entry.namePosition = reader.U32();
    return entry;
}

std::string_view CResourceBase::GetEntryName(uint32_t index) const {
    const SEntry entry = GetEntry(index);
    CBoundedReader reader(m_names, entry.namePosition);
    return reader.Text(entry.nameLength);
}

// The directory doubles as the hash table: the name's hash is the index of the first entry to try,
// and next links to another candidate until a negative link ends the chain. Hash and comparison
// both ignore the case of 'A'..'Z', so a differently cased name reaches the same chain.
int32_t CResourceBase::FindEntry(std::string_view name) const {
    const uint32_t count = m_header.entryCount;
    if (!m_hasTables || count == 0) return -1;
    uint32_t index = HashName(name, count);
    // Links were checked to stay below the count; the step limit stops a cycle.
    for (uint32_t step = 0; step < count; ++step) {
        const SEntry entry = GetEntry(index);
        if (entry.nameLength == name.size() && EqualsNoCaseAZ(GetEntryName(index), name))
            return static_cast<int32_t>(index);
        if (entry.next < 0) return -1;
        index = static_cast<uint32_t>(entry.next);
    }
    return -1;
}

bool CResourceBase::MatchWildcard(std::string_view component, std::string_view pattern) {
    size_t i = 0;
    for (; i < component.size() && i < pattern.size(); ++i) {
        if (pattern[i] == '*') return true;
        if (pattern[i] != '?' && ToLowerAZ(pattern[i]) != ToLowerAZ(component[i])) return false;
    }
    if (i < component.size()) return false;
    return std::all_of(pattern.begin() + static_cast<std::ptrdiff_t>(i), pattern.end(),
                       [](char c) { return c == '?' || c == '*'; });
}

// A drive, folder or extension missing from the pattern accepts any value, but the name is
// compared whenever a pattern is given. So "*.wav" finds that extension in every folder, while an
// empty pattern, unlike a null one, keeps only entries whose name part is empty.
void CResourceBase::ListFiles(std::vector<std::string>& names, const char* pattern) const {
    names.clear();
    if (!m_hasTables) return;
    const SNameParts wanted = SplitName(pattern ? pattern : "");
    for (uint32_t index = 0; index < m_header.entryCount; ++index) {
        const std::string_view name = GetEntryName(index);
        if (pattern) {
            const SNameParts parts = SplitName(name);
            if (!wanted.drive.empty() && !MatchWildcard(parts.drive, wanted.drive)) continue;
            if (!wanted.folder.empty() && !MatchWildcard(parts.folder, wanted.folder)) continue;
            if (!MatchWildcard(parts.name, wanted.name)) continue;
            if (!wanted.extension.empty() && !MatchWildcard(parts.extension, wanted.extension)) continue;
        }
        names.emplace_back(name);
    }
}

// Checks all ids before filling anything, so a bad record leaves the table empty, not half built.
// The largest id sets the size: ids 0 and 5 give six slots, with 1 to 4 left at -1. A null or
// unknown name also stores -1, and for a repeated id the last record wins. The archive tables must
// be set first, since they bound the ids and resolve the names.
int CResourceBase::CreateAccelTable(std::span<const SAccelRecord> records) {
    FreeAccelTable();
    if (records.empty()) return 1;
    int32_t largest = 0;
    for (const SAccelRecord& record : records) {
        // A negative id has no slot; it is out of range like an id above the entry count.
        if (record.id < 0 || static_cast<uint32_t>(record.id) > m_header.entryCount) {
            DebugPrint("CResourceBase::CreateAccelTable().\nIndex out of range.\n");
            return 0;
        }
        largest = std::max(largest, record.id);
    }
    m_accel.assign(static_cast<size_t>(largest) + 1, -1);
    for (const SAccelRecord& record : records)
        m_accel[static_cast<size_t>(record.id)] = record.name ? FindEntry(record.name) : -1;
    return 1;
}

int32_t CResourceBase::GetAccelIndex(int32_t id) const {
    if (id < 0 || static_cast<size_t>(id) >= m_accel.size()) return -1;
    return m_accel[static_cast<size_t>(id)];
}

bool CResourceBase::SetTables(const SHeader& header, std::span<const uint8_t> directory,
                              std::span<const uint8_t> names, uint64_t archiveSize, std::string& why) {
    ClearTables();
    const uint64_t count = header.entryCount;
    // 64-bit sums cannot wrap here, whereas 200,000,000 entries of 22 bytes already make
    // 4,400,000,000 bytes, too many for 32 bits.
    const uint64_t directoryEnd = uint64_t{header.directoryOffset} + count * kEntrySize;
    if (directoryEnd + header.namesSize > archiveSize || directory.size() != count * kEntrySize ||
        names.size() != header.namesSize) {
        why = "directory and names lie outside the archive";
        return false;
    }
    // GetEntry reads through these members, so they are set before the entries are checked.
    // m_hasTables stays false until every entry has passed.
    m_header = header;
    m_directory = directory;
    m_names = names;
    for (uint32_t index = 0; index < header.entryCount; ++index) {
        const SEntry entry = GetEntry(index);
        const char* fault = nullptr;
        // A link of -1 ends a chain; any other must be a valid index, because FindEntry follows it
        // without a further check. A range may end exactly at the limit: position 90 with size 10
        // fits a 100-byte archive, position 91 does not. GetResource relies on this when it adds
        // the position to an image pointer.
        if (entry.next < -1 || (entry.next >= 0 && static_cast<uint64_t>(entry.next) >= count))
            fault = "chain link beyond the directory";
        else if (uint64_t{entry.position} + entry.size > archiveSize)
            fault = "data lies outside the archive";
        else if (uint64_t{entry.namePosition} + entry.nameLength > header.namesSize)
            fault = "name lies outside the names block";
        if (fault) {
            why = "entry " + std::to_string(index) + ": " + fault;
            ClearTables();
            return false;
        }
    }
    m_hasTables = true;
    return true;
}

// Directory and names lie back to back in the archive, so one read fetches both. The tables then
// point into storage, which the caller must neither resize nor free while they are in use.
int CResourceBase::LoadTables(platform::CFile& file, std::vector<uint8_t>& storage, std::string& why) {
    const std::optional<uint64_t> fileSize = file.Size();
    uint8_t headerBytes[kHeaderSize];
    if (!fileSize || file.Seek(0, platform::ESeekOrigin::Begin) != 0 ||
        file.Read(headerBytes) != static_cast<int64_t>(kHeaderSize)) {
        why = "header cannot be read";
        return -1;
    }
    CBoundedReader reader(headerBytes);
    SHeader header;
    header.magic = reader.U32();
    header.entryCount = reader.U32();
    header.directoryOffset = reader.U32();
    header.namesSize = reader.U32();
    if (header.magic != kMagic) return 0;
    const uint64_t directorySize = uint64_t{header.entryCount} * kEntrySize;
    // Done before the allocation, so a damaged count cannot request more memory than the file has
    // bytes.
    if (uint64_t{header.directoryOffset} + directorySize + header.namesSize > *fileSize) {
        why = "directory and names lie outside the archive";
        return -1;
    }
    storage.assign(static_cast<size_t>(directorySize + header.namesSize), 0);
    if (file.Seek(header.directoryOffset, platform::ESeekOrigin::Begin) < 0 ||
        file.Read(storage) != static_cast<int64_t>(storage.size())) {
        why = "directory and names cannot be read";
        return -1;
    }
    const std::span<const uint8_t> tables(storage);
    return SetTables(header, tables.first(static_cast<size_t>(directorySize)),
                     tables.subspan(static_cast<size_t>(directorySize)), *fileSize, why)
               ? 1
               : -1;
}

void CResourceBase::ClearTables() {
    m_header = SHeader{};
    m_directory = {};
    m_names = {};
    m_hasTables = false;
}

CMappedResource::CMappedResource() {
    m_byBlock.reserve(100);
    m_byName.reserve(100);
}

CMappedResource::~CMappedResource() {
    CMappedResource::CloseResource();
}

// Takes the file name from m_path, so it has to run before CloseResource clears it. An image
// without a name is reported but not noted as damaged.
void CMappedResource::Refuse(const char* method, const std::string& why) {
    const std::string shown = platform::ToNativePath(m_path);
    WarningPrint("%s\nUnable to read file \"%s\"\n%s.\n", method,
                 m_path.empty() ? "(archive image)" : shown.c_str(), why.c_str());
    if (!m_path.empty()) NoteDamagedFile(m_path, why);
}

int CMappedResource::OpenResource(const char* path, bool writable) {
    CloseResource();
    if (!m_file.Open(path, writable ? platform::EFileMode::ReadWrite : platform::EFileMode::Read))
        ReportFatalError("CMappedResource::OpenResource()\nUnable to open file \"%s\"",
                         platform::ToNativePath(path).c_str());
    m_path = path;
    m_writable = writable;
    std::string why;
    const int loaded = LoadTables(m_file, m_tableStorage, why);
    if (loaded == 1) return 1;
    if (loaded == 0) {
        WarningPrint("Wrong format resource file \"%s\"\n", platform::ToNativePath(path).c_str());
        NoteDamagedFile(path, kNotAnArchive);
    } else
        Refuse("CMappedResource::OpenResource()", why);
    CloseResource();
    return 0;
}

int CMappedResource::OpenFromMemory(std::span<const uint8_t> image, std::string_view name) {
    CloseResource();
    return AttachImage(image, name);
}

// Copies nothing: the tables become views into image, which must stay alive until the resource is
// closed. m_image and m_inMemory are set only after SetTables accepts the image. An earlier
// archive is not closed here.
int CMappedResource::AttachImage(std::span<const uint8_t> image, std::string_view name) {
    m_path = std::string(name);
    CBoundedReader reader(image);
    SHeader header;
    header.magic = reader.U32();
    header.entryCount = reader.U32();
    header.directoryOffset = reader.U32();
    header.namesSize = reader.U32();
    std::string why;
    // Ok() comes first so that an image shorter than the 16-byte header is reported as unreadable,
    // not as a wrong format.
    if (reader.Ok() && header.magic != kMagic) {
        const std::string shown = platform::ToNativePath(m_path);
        WarningPrint("Wrong format resource\n%s", m_path.empty() ? "" : ("\"" + shown + "\"\n").c_str());
        if (!m_path.empty()) NoteDamagedFile(m_path, kNotAnArchive);
        return 0;
    }
    if (reader.Ok()) {
        const uint64_t directorySize = uint64_t{header.entryCount} * kEntrySize;
        const uint64_t directoryEnd = uint64_t{header.directoryOffset} + directorySize;
        if (directoryEnd + header.namesSize <= image.size()) {
            if (SetTables(header, image.subspan(header.directoryOffset, static_cast<size_t>(directorySize)),
                          image.subspan(static_cast<size_t>(directoryEnd), header.namesSize), image.size(),
                          why)) {
                m_image = image;
                m_inMemory = true;
                return 1;
            }
        } else {
            why = "directory and names lie outside the archive";
        }
    } else {
        why = "header cannot be read";
    }
    Refuse("CMappedResource::OpenFromMemory()", why);
    return 0;
}

// FreeAll runs first, while m_inMemory still tells whether blocks are cached. Blocks still held
// are dropped without being written back, since only CloseFile writes, and their pointers become
// invalid.
void CMappedResource::CloseResource() {
    FreeAll();
    m_file.Close();
    ClearTables();
    m_tableStorage.clear();
    m_tableStorage.shrink_to_fit();
    m_image = {};
    m_inMemory = false;
    m_writable = false;
    m_path.clear();
}

// Asking twice for a cached name returns the same pointer with a count of 2, which takes two
// CloseFile calls to release. An in-memory image gives a direct, uncounted pointer. outSize is
// written only on success.
const uint8_t* CMappedResource::GetResource(std::string_view name, uint32_t* outSize) {
    if (!m_hasTables) return nullptr;
    if (auto found = m_byName.find(std::string(name)); found != m_byName.end()) {
        SBlockRecord& record = *found->second;
        ++record.refCount;
        if (outSize) *outSize = record.size;
        return record.block.data();
    }
    const int32_t index = FindEntry(name);
    if (index < 0) return nullptr;
    const SEntry entry = GetEntry(static_cast<uint32_t>(index));
    if (m_inMemory) {
        if (outSize) *outSize = entry.size;
        return m_image.data() + entry.position;
    }
    auto record = std::make_unique<SBlockRecord>();
    record->name = std::string(name);
    record->refCount = 1;
    record->size = entry.size;
    record->position = entry.position;
    // At least one byte, so that an empty entry still has a block of its own to hand out.
    record->block.assign(std::max<size_t>(entry.size, 1), 0);
    if (m_file.Seek(entry.position, platform::ESeekOrigin::Begin) < 0 ||
        m_file.Read(std::span<uint8_t>(record->block).first(entry.size)) != static_cast<int64_t>(entry.size))
        return nullptr;
    if (outSize) *outSize = entry.size;
    const uint8_t* block = record->block.data();
    // m_byName owns the record and m_byBlock merely points to it. The record is a separate heap
    // object, so growing the maps moves neither it nor the block handed out. Both are filled only
    // after a full read, so a failed one leaves nothing cached.
    m_byBlock.emplace(block, record.get());
    m_byName.emplace(record->name, std::move(record));
    return block;
}

// Finds the record by address, so it needs the exact pointer GetResource returned, not one into
// the middle of the block. For an in-memory image there is nothing to release and any pointer
// gives true.
bool CMappedResource::CloseFile(const void* block) {
    if (m_inMemory) return true;
    if (!block) return false;
    const auto found = m_byBlock.find(block);
    if (found == m_byBlock.end()) {
        DebugPrint("CMappedResource::CloseFile()\nFile already closed\n");
        return false;
    }
    SBlockRecord& record = *found->second;
    if (--record.refCount > 0) return true;
    if (m_writable) {
        // Uses record.size, not the buffer's length, because an empty entry has a one-byte buffer
        // that must not reach the archive.
        const std::span<const uint8_t> bytes = std::span<const uint8_t>(record.block).first(record.size);
        if (m_file.Seek(record.position, platform::ESeekOrigin::Begin) < 0 ||
            m_file.Write(bytes) != static_cast<int64_t>(record.size))
            ReportFatalError("CMappedResource::CloseFile()\nUnable to write file \"%s\"",
                             record.name.c_str());
    }
    // The name is looked up before anything is erased, and the m_byName entry goes last, because
    // erasing it destroys the record and its block.
    const auto named = m_byName.find(record.name);
    m_byBlock.erase(found);
    if (named != m_byName.end()) m_byName.erase(named);
    return true;
}

void CMappedResource::FreeAll() {
    if (m_inMemory) return;
    m_byBlock.clear();
    m_byName.clear();
}

CMappedFileResource::~CMappedFileResource() {
    CMappedFileResource::CloseResource();
}

int CMappedFileResource::OpenResource(const char* path, bool writable) {
    CloseResource();
    if (!m_mappedFile.Open(path, writable)) return 0;
    if (!OpenFromMemory(m_mappedFile.GetView(), path)) {
        CloseResource();
        return 0;
    }
    return 1;
}

// Does not call CloseResource as the base version does: OpenResource passes the view of
// m_mappedFile, and closing would unmap the bytes about to be read.
int CMappedFileResource::OpenFromMemory(std::span<const uint8_t> image, std::string_view name) {
    return AttachImage(image, name);
}

void CMappedFileResource::CloseResource() {
    m_mappedFile.Close();
    ClearTables();
    m_image = {};
    m_inMemory = false;
    m_path.clear();
}

const uint8_t* CMappedFileResource::GetResource(std::string_view name, uint32_t* outSize) {
    if (!m_hasTables) return nullptr;
    const int32_t index = FindEntry(name);
    if (index < 0) return nullptr;
    const SEntry entry = GetEntry(static_cast<uint32_t>(index));
    if (outSize) *outSize = entry.size;
    return m_image.data() + entry.position;
}

int CMMIOResource::OpenResource(const char* path, std::span<const SAccelRecord> records) {
    CloseResource();
    if (!m_archive.Open(path, platform::EFileMode::Read))
        ReportFatalError("CMMIOResource::OpenResource().\nUnable to open resource file.\n");
    m_path = path;
    std::string why;
    const int loaded = LoadTables(m_archive, m_tableStorage, why);
    if (loaded != 1) {
        const std::string shown = platform::ToNativePath(path);
        if (loaded == 0)
            WarningPrint("CMappedResource::OpenResource().\nWrong format resource file.\n\"%s\"\n",
                         shown.c_str());
        else
            WarningPrint("CMappedResource::OpenResource().\nUnable to read resource file.\n\"%s\": %s.\n",
                         shown.c_str(), why.c_str());
        NoteDamagedFile(path, loaded == 0 ? kNotAnArchive : why);
        CloseResource();
        return 0;
    }
    return CreateAccelTable(records);
}

// The loose file is tried before the tables are consulted, so this works even with no archive
// open. The previous entry is closed first and stays closed when the new one is not found.
int CMMIOResource::OpenEntry(const char* name, uint32_t* outSize) {
    CloseEntry();
    if (m_loose.Open(name, platform::EFileMode::Read)) {
        const uint64_t size = m_loose.Size().value_or(0);
        if (outSize) *outSize = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
        m_entryKind = EEntryKind::Loose;
        return 1;
    }
    if (!m_hasTables) return 0;
    return OpenArchiveEntry(FindEntry(name), outSize);
}

int CMMIOResource::OpenEntryById(int32_t id, uint32_t* outSize) {
    CloseEntry();
    if (!m_hasTables) return 0;
    return OpenArchiveEntry(GetAccelIndex(id), outSize);
}

// Leaves the archive handle at the entry's first byte, where Read continues. The entry state is
// set only after the seek succeeds.
int CMMIOResource::OpenArchiveEntry(int32_t index, uint32_t* outSize) {
    if (index < 0) return 0;
    const SEntry entry = GetEntry(static_cast<uint32_t>(index));
    if (m_archive.Seek(entry.position, platform::ESeekOrigin::Begin) < 0) return 0;
    m_entryKind = EEntryKind::Archive;
    m_entryPosition = entry.position;
    m_entrySize = entry.size;
    m_entryOffset = 0;
    if (outSize) *outSize = entry.size;
    return 1;
}

int32_t CMMIOResource::Read(std::span<uint8_t> buffer) {
    buffer = buffer.first(std::min<size_t>(buffer.size(), INT32_MAX));
    switch (m_entryKind) {
    case EEntryKind::None:
        return -1;
    case EEntryKind::Loose:
        return static_cast<int32_t>(m_loose.Read(buffer));
    case EEntryKind::Archive: {
        // A streamed entry ends where its data ends, not at the next entry's bytes.
        const uint32_t left = m_entryOffset < m_entrySize ? m_entrySize - m_entryOffset : 0;
        const int64_t got = m_archive.Read(buffer.first(std::min<size_t>(buffer.size(), left)));
        if (got < 0) return -1;
        m_entryOffset += static_cast<uint32_t>(got);
        return static_cast<int32_t>(got);
    }
    }
    return -1;
}

int32_t CMMIOResource::Seek(int32_t offset, platform::ESeekOrigin origin) {
    switch (m_entryKind) {
    case EEntryKind::None:
        return -1;
    case EEntryKind::Loose: {
        const int64_t position = m_loose.Seek(offset, origin);
        return position < 0 || position > INT32_MAX ? -1 : static_cast<int32_t>(position);
    }
    case EEntryKind::Archive: {
        // 64 bits keep base plus offset from overflowing. In a 100-byte entry, End with -10 gives
        // 90. A target past the entry's end is accepted, and Read then finds nothing left.
        int64_t target = offset;
        if (origin == platform::ESeekOrigin::Current) target += m_entryOffset;
        if (origin == platform::ESeekOrigin::End) target += m_entrySize;
        if (target < 0 || target > INT32_MAX) return -1;
        if (m_archive.Seek(int64_t{m_entryPosition} + target, platform::ESeekOrigin::Begin) < 0) return -1;
        m_entryOffset = static_cast<uint32_t>(target);
        return static_cast<int32_t>(target);
    }
    }
    return -1;
}

// With the kind back at None, Read and Seek return -1 until another entry is opened. The archive
// itself stays open.
void CMMIOResource::CloseEntry() {
    m_entryKind = EEntryKind::None;
    m_entryPosition = 0;
    m_entrySize = 0;
    m_entryOffset = 0;
    m_loose.Close();
}

void CMMIOResource::CloseResource() {
    CloseEntry();
    m_archive.Close();
    ClearTables();
    m_tableStorage.clear();
    FreeAccelTable();
    m_path.clear();
}
