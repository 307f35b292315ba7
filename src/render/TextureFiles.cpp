#include "render/TextureFiles.h"

#include <string>

#include "app/PathSet.h"
#include "platform/Files.h"

void DeleteComposedTextures() {
    DeleteComposedTextures(GetPathSet().workPath);
}

int DeleteComposedTextures(std::string_view workPath) {
    const std::string folder = std::string(workPath) + "textures\\";
    int deleted = 0;
    for (const platform::SDirectoryEntry& entry : platform::ListDirectory(folder)) {
        if (entry.isDirectory || !platform::MatchFileName("*.mmp", entry.name)) continue;
        if (platform::DeleteFile(folder + entry.name)) ++deleted;
    }
    return deleted;
}
