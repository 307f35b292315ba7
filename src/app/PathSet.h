#pragma once

#include <string>

// The process-wide set of folders the program works with.
struct CPathSet {
    std::string registryKey;
    std::string currentFolder;
    std::string cdRomPath;
    std::string resourcesPath;
    std::string workPath;
};
CPathSet& GetPathSet();
// Stores the current directory, whole and with a trailing backslash, in the path set.
void GetCurrentFolder();
