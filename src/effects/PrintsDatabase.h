#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The terrain prints database: per ground surface the print sizes and textures, read from "prints.db".
// It is loaded once at start-up from the game database archive; a missing archive
// or entry ends the program. The tables are read from the entry's image.
class CPrintsDatabase {
public:
    static constexpr std::string_view kEntryName = "prints.db";
    // Reads the entry from folder + "database.res".
    int Load(std::string_view folder);
    bool IsLoaded() const { return !m_image.empty(); }
    const std::vector<uint8_t>& GetImage() const { return m_image; }
    void Clear() { m_image.clear(); }

private:
    std::vector<uint8_t> m_image;
};
CPrintsDatabase& GetPrintsDatabase();
