// Feeds arbitrary bytes to the .res readers: as an image in memory, as a mapped
// file and through the file handle reader, then looks up and lists every entry.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/ResourceArchive.h"

namespace {

const std::string& ScratchPath() {
    static const std::string path = "/tmp/fuzz_res_archive_" + std::to_string(::getpid()) + ".res";
    return path;
}

void Exercise(CMappedResource& archive, std::span<const uint8_t> data) {
    std::vector<std::string> names;
    archive.ListFiles(names, nullptr);
    for (const std::string& name : names) {
        uint32_t size = 0;
        const uint8_t* block = archive.GetResource(name, &size);
        if (block && size) {
            volatile uint8_t sink = block[0] ^ block[size - 1];
            (void)sink;
        }
        archive.CloseFile(block);
    }
    for (const char* pattern : {"*.mp", "a*", "c:\\*\\?.*"}) archive.ListFiles(names, pattern);
    // Names taken from the input itself reach chains the listing does not.
    for (size_t at = 0; at + 4 <= data.size() && at < 64; at += 4) {
        const std::string name(reinterpret_cast<const char*>(data.data()) + at, 4);
        archive.CloseFile(archive.GetResource(name));
    }
    archive.FreeAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    CMappedResource image;
    if (image.OpenFromMemory(bytes)) Exercise(image, bytes);

    FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    CMappedResource cached;
    if (cached.OpenResource(ScratchPath().c_str(), false)) Exercise(cached, bytes);
    CMappedFileResource mapped;
    if (mapped.OpenResource(ScratchPath().c_str(), false)) Exercise(mapped, bytes);
    CMMIOResource streamed;
    const CResourceBase::SAccelRecord records[] = {{"a", 0}, {"b", 1}};
    if (streamed.OpenResource(ScratchPath().c_str(), records)) {
        uint32_t entrySize = 0;
        std::vector<uint8_t> buffer(256);
        for (int32_t id = 0; id < 2; ++id)
            if (streamed.OpenEntryById(id, &entrySize)) {
                streamed.Read(buffer);
                streamed.Seek(static_cast<int32_t>(entrySize / 2));
                streamed.Read(buffer);
            }
    }
    streamed.CloseResource();
    cached.CloseResource();
    mapped.CloseResource();
    ::unlink(ScratchPath().c_str());
    return 0;
}
