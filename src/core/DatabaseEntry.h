#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Reads one entry of a game database archive (folder + archive name, a .res file)
// into memory. A missing or damaged archive ends the program through the fatal
// report with "Can't open database file "<path>"", a missing or empty entry with
// missingText.
std::vector<uint8_t> ReadDatabaseEntry(std::string_view folder, std::string_view archiveName,
                                       std::string_view entryName, const char* missingText);
