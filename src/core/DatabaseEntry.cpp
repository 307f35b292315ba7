#include "core/DatabaseEntry.h"

#include <string>

#include "core/Fatal.h"
#include "core/ResourceArchive.h"
#include "platform/Files.h"

std::vector<uint8_t> ReadDatabaseEntry(std::string_view folder, std::string_view archiveName,
                                       std::string_view entryName, const char* missingText) {
    const std::string path = std::string(folder) + std::string(archiveName);
    const std::string shown = platform::ToNativePath(path);
    // The archive reports an unopenable file itself; check first so the database text is shown.
    if (!platform::FileExists(path)) ReportFatalError("Can't open database file \"%s\"\n", shown.c_str());
    CMappedResource archive;
    if (!archive.OpenResource(path.c_str(), false))
        ReportFatalError("Can't open database file \"%s\"\n", shown.c_str());
    uint32_t size = 0;
    const uint8_t* bytes = archive.GetResource(entryName, &size);
    if (!bytes) {
        archive.CloseResource();
        // The database's own text first, then the archive and the entry it lacks.
        std::string_view text(missingText);
        while (text.ends_with('\n')) text.remove_suffix(1);
        ReportFatalError("%.*s\nThe database file \"%s\" has no entry \"%.*s\".\n",
                         static_cast<int>(text.size()), text.data(), shown.c_str(),
                         static_cast<int>(entryName.size()), entryName.data());
    }
    std::vector<uint8_t> image(bytes, bytes + size);
    archive.CloseFile(bytes);
    archive.CloseResource();
    return image;
}
