// Feeds arbitrary bytes to the .res readers: as an image in memory, as a mapped file,
// through the file handle reader (read-only and writable) and through the streamed
// reader, then looks up, lists and reads every entry, and checks that the streamed
// reader hands out the same bytes as the others.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "QuietOutput.h"
#include "ScratchFile.h"
#include "core/ResourceArchive.h"

namespace {

// Entries of one input that are read through every reader.
constexpr size_t kMaxEntries = 16;

void Check(bool condition) {
    if (!condition) std::abort();
}

const std::string& ScratchPath() {
    static const std::string path = ScratchFile("res_archive.res");
    return path;
}

void Exercise(CMappedResource& archive, std::span<const uint8_t> data) {
    std::vector<std::string> names;
    archive.ListFiles(names, nullptr);
    if (names.size() > kMaxEntries) names.resize(kMaxEntries);
    for (const std::string& name : names) {
        uint32_t size = 0;
        const uint8_t* block = archive.GetResource(name, &size);
        if (block && size) {
            volatile uint8_t sink = block[0] ^ block[size - 1];
            (void)sink;
        }
        // A second hand-out of the same entry is counted, not read again.
        uint32_t sizeAgain = 0;
        const uint8_t* again = archive.GetResource(name, &sizeAgain);
        Check(again == block && (!block || sizeAgain == size));
        archive.CloseFile(again);
        archive.CloseFile(block);
    }
    archive.CloseFile(nullptr);
    archive.CloseFile(data.data());
    for (const char* pattern : {"*.mp", "a*", "c:\\*\\?.*", "?:*", "*\\*.???", "*.*"})
        archive.ListFiles(names, pattern);
    // Names taken from the input itself reach chains the listing does not.
    for (size_t at = 0; at + 4 <= data.size() && at < 64; at += 4) {
        const std::string name(reinterpret_cast<const char*>(data.data()) + at, 4);
        archive.CloseFile(archive.GetResource(name));
    }
    archive.FreeAll();
}

// Reads the open entry to its end in reads of varying size.
std::vector<uint8_t> ReadEntry(CMMIOResource& streamed, uint32_t size) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[97];
    for (size_t step = 1; bytes.size() <= size; step = step * 3 % 97 + 1) {
        const int32_t got = streamed.Read(std::span<uint8_t>(chunk, step));
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

void Stream(CMappedFileResource& mapped, bool mappedOpen) {
    CMMIOResource streamed;
    std::vector<std::string> names;
    mapped.ListFiles(names, nullptr);
    if (names.size() > kMaxEntries) names.resize(kMaxEntries);
    // Ids by name, one without a name and one past the listed entries.
    std::vector<CResourceBase::SAccelRecord> records;
    for (size_t i = 0; i < names.size(); ++i) records.push_back({names[i].c_str(), static_cast<int32_t>(i)});
    records.push_back({nullptr, static_cast<int32_t>(names.size())});
    if (!streamed.OpenResource(ScratchPath().c_str(), records)) {
        Check(!mappedOpen);
        return;
    }
    Check(mappedOpen);
    uint8_t byte = 0;
    Check(streamed.Read(std::span<uint8_t>(&byte, 1)) == -1 && streamed.Seek(0) == -1);
    for (int32_t id = -1; id <= static_cast<int32_t>(records.size()); ++id) {
        uint32_t size = 0;
        if (!streamed.OpenEntryById(id, &size)) {
            Check(!streamed.IsEntryOpen());
            continue;
        }
        Check(id >= 0 && static_cast<size_t>(id) < names.size() && !streamed.IsLooseFileOpen());
        // The table looked the name up as a C string.
        uint32_t mappedSize = 0;
        const uint8_t* block = mapped.GetResource(names[static_cast<size_t>(id)].c_str(), &mappedSize);
        Check(block && mappedSize == size);
        Check(ReadEntry(streamed, size) == std::vector<uint8_t>(block, block + size));
        Check(streamed.Seek(0, platform::ESeekOrigin::End) == static_cast<int32_t>(size));
        Check(streamed.Seek(-static_cast<int32_t>(size / 2), platform::ESeekOrigin::Current) ==
              static_cast<int32_t>(size - size / 2));
        Check(ReadEntry(streamed, size) == std::vector<uint8_t>(block + size - size / 2, block + size));
        Check(streamed.Seek(-1, platform::ESeekOrigin::Begin) == -1);
        streamed.Seek(7, platform::ESeekOrigin::End);
        Check(streamed.Read(std::span<uint8_t>(&byte, 1)) == 0);
    }
    // By name: a loose file of the name wins over the archive entry.
    // Names that could lead out of the current folder (to devices, say) are left out.
    for (const std::string& name : names) {
        const char* cName = name.c_str();
        if (name.find_first_of("/\\") != std::string::npos || name.starts_with('.')) continue;
        uint32_t size = 0;
        if (!streamed.OpenEntry(cName, &size)) continue;
        const std::vector<uint8_t> bytes = ReadEntry(streamed, size);
        if (streamed.IsLooseFileOpen()) continue;
        uint32_t mappedSize = 0;
        const uint8_t* block = mapped.GetResource(cName, &mappedSize);
        Check(block && mappedSize == size && bytes == std::vector<uint8_t>(block, block + size));
    }
    uint32_t size = 0;
    (void)streamed.OpenEntry("/nonexistent/entry",
                             &size); // the fuzzer looks for faults only: any answer will do
    // The archive file itself as a loose file.
    if (streamed.OpenEntry(ScratchPath().c_str(), &size)) {
        Check(streamed.IsLooseFileOpen());
        Check(ReadEntry(streamed, size).size() == size);
        Check(streamed.Seek(0, platform::ESeekOrigin::Begin) == 0);
        streamed.Seek(-1, platform::ESeekOrigin::Current);
        streamed.Seek(0, platform::ESeekOrigin::End);
    }
    streamed.CloseEntry();
    streamed.CloseResource();
    Check(!streamed.OpenEntryById(0, &size));
    // An id above the entry count makes no table.
    const CResourceBase::SAccelRecord beyond[] = {{"a", static_cast<int32_t>(mapped.GetEntryCount()) + 1}};
    Check(!streamed.OpenResource(ScratchPath().c_str(), beyond));
    const CResourceBase::SAccelRecord negative[] = {{"a", -1}};
    Check(!streamed.OpenResource(ScratchPath().c_str(), negative));
    Check(streamed.OpenResource(ScratchPath().c_str(), {}));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    const std::span<const uint8_t> bytes(data, size);
    CMappedResource image;
    if (image.OpenFromMemory(bytes)) Exercise(image, bytes);

    FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    CMappedResource cached;
    const bool cachedOpen = cached.OpenResource(ScratchPath().c_str(), false);
    if (cachedOpen) Exercise(cached, bytes);
    CMappedFileResource mapped;
    const bool mappedOpen = mapped.OpenResource(ScratchPath().c_str(), false);
    Check(mappedOpen == cachedOpen);
    if (mappedOpen) {
        Exercise(mapped, bytes);
        (void)mapped.OpenFromMemory(bytes); // the fuzzer looks for faults only: any answer will do
        mapped.Flush();
    }
    Stream(mapped, mappedOpen);
    mapped.CloseResource();
    cached.CloseResource();
    // Blocks of a writable archive go back to the file when their last holder lets go.
    CMappedResource writable;
    if (writable.OpenResource(ScratchPath().c_str(), true)) Exercise(writable, bytes);
    writable.CloseResource();
    ::unlink(ScratchPath().c_str());
    return 0;
}
