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

// Start-up's load of a database: its entry (Database::kEntryName) read from folder +
// archive name as above and handed to the database's own image reader, LoadImage, which
// tells a damaged image itself and keeps what could be read. Always 1.
template <class Database>
int LoadDatabaseEntry(Database& database, std::string_view folder, std::string_view archiveName,
                      const char* missingText) {
    // A damaged image is told by LoadImage, which keeps what it could read.
    (void)database.LoadImage(ReadDatabaseEntry(folder, archiveName, Database::kEntryName, missingText));
    return 1;
}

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
