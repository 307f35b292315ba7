/*
 * Empties the "textures\" folder under the work path of its composed .mmp files. The form without
 * arguments takes the path from the path set and drops the count.
 */
#include "render/TextureFiles.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "app/PathSet.h"
#include "core/RefCounting.h"
#include "platform/Files.h"

void DeleteComposedTextures() {
    DeleteComposedTextures(GetPathSet().workPath);
}

int DeleteComposedTextures(std::string_view workPath) {
    const std::string folder = std::string(workPath) + "textures\\";
    int deleted = 0;
    for (const platform::SDirectoryEntry& entry : platform::ListDirectory(folder)) {
        // Subfolders stay, even one whose name matches the pattern.
        if (entry.isDirectory || !platform::MatchFileName("*.mmp", entry.name)) continue;
        const std::string path = folder + entry.name;
        if (platform::DeleteFile(path)) {
            ++deleted;
            continue;
        }
        // Compositions are meant to go with their zone; one that stays is told.
        const int error = errno;
        // errno was saved first because the path conversion and the print could change it.
        WarningPrint("Can't delete file \"%s\" due to %d (%s).\n", platform::ToNativePath(path).c_str(),
                     error, std::strerror(error));
    }
    return deleted;
}
