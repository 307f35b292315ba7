#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The units database: unit models, prototypes and hero templates, read from "units.udb".
// It is loaded once at start-up from the game database archive; a missing archive
// or entry ends the program. The tables are read from the entry's image.
class CUnitDatabase {
public:
    static constexpr std::string_view kEntryName = "units.udb";
    // Reads the entry from folder + archive name (start-up passes "database.res").
    int Load(std::string_view folder, std::string_view archiveName);
    bool IsLoaded() const { return !m_image.empty(); }
    const std::vector<uint8_t>& GetImage() const { return m_image; }
    void Clear() { m_image.clear(); }

private:
    std::vector<uint8_t> m_image;
};
CUnitDatabase& GetUnitDatabase();

// The skills and perks database, read from "perks.pdb".
// It is loaded once at start-up from the game database archive; a missing archive
// or entry ends the program. The tables are read from the entry's image.
class CPerkDatabase {
public:
    static constexpr std::string_view kEntryName = "perks.pdb";
    // Reads the entry from folder + archive name (start-up passes "database.res").
    int Load(std::string_view folder, std::string_view archiveName);
    bool IsLoaded() const { return !m_image.empty(); }
    const std::vector<uint8_t>& GetImage() const { return m_image; }
    void Clear() { m_image.clear(); }

private:
    std::vector<uint8_t> m_image;
};
CPerkDatabase& GetPerkDatabase();
