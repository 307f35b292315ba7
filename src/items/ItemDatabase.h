#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The items database: materials and the prototypes of the item kinds, read from "items.idb".
// It is loaded once at start-up from the game database archive; a missing archive
// or entry ends the program. The tables are read from the entry's image.
class CItemDatabase {
public:
    static constexpr std::string_view kEntryName = "items.idb";
    // Reads the entry from folder + archive name (start-up passes "database.res").
    int Load(std::string_view folder, std::string_view archiveName);
    bool IsLoaded() const { return !m_image.empty(); }
    const std::vector<uint8_t>& GetImage() const { return m_image; }
    void Clear() { m_image.clear(); }

private:
    std::vector<uint8_t> m_image;
};
CItemDatabase& GetItemDatabase();

// The spells database: prototypes, runes and recipes, read from "spells.sdb".
// It is loaded once at start-up from the game database archive; a missing archive
// or entry ends the program. The tables are read from the entry's image.
class CSpellDatabase {
public:
    static constexpr std::string_view kEntryName = "spells.sdb";
    // Reads the entry from folder + archive name (start-up passes "database.res").
    int Load(std::string_view folder, std::string_view archiveName);
    bool IsLoaded() const { return !m_image.empty(); }
    const std::vector<uint8_t>& GetImage() const { return m_image; }
    void Clear() { m_image.clear(); }

private:
    std::vector<uint8_t> m_image;
};
CSpellDatabase& GetSpellDatabase();
