#include "app/PathSet.h"

#include <filesystem>
#include <system_error>

#include "platform/DebugOutput.h"

CPathSet& GetPathSet() {
    static CPathSet paths;
    return paths;
}

void GetCurrentFolder() {
    // The folder is kept whole whatever its length; the file layer keeps a system
    // folder that holds backslashes as it is when game paths are joined to it.
    std::error_code error;
    std::string folder = std::filesystem::current_path(error).string();
    if (error || folder.empty()) {
        platform::WriteWarningText("GetCurrentFolder().\nThe current folder is unknown (" + error.message() +
                                   "); paths are taken from \".\".\n");
        folder.assign(1, '.');
    }
    GetPathSet().currentFolder = folder + "\\";
}
