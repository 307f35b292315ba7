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

// The bytes of one database entry, loaded once at start-up from the game database
// archive (a missing archive or entry ends the program) and kept until the
// database's own reader parses its tables.
class CDatabaseImage {
public:
    bool IsLoaded() const { return !m_image.empty(); }
    const std::vector<uint8_t>& GetImage() const { return m_image; }
    void Clear() { m_image.clear(); }

protected:
    int LoadEntry(std::string_view folder, std::string_view archiveName, std::string_view entryName,
                  const char* missingText) {
        m_image = ReadDatabaseEntry(folder, archiveName, entryName, missingText);
        return 1;
    }

private:
    std::vector<uint8_t> m_image;
};
