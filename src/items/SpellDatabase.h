#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CChunkArchive;

// One spell kind: its base values and the runes it accepts. Its position in the
// database is the spell kind number.
struct CSpellPrototype {
    // Rune permission bytes, in this order of rune kinds.
    static constexpr std::string_view kPermissionKinds = "rtaed";
    // The most targets a database may give one spell.
    static constexpr uint32_t kMaxTargets = 1024;

    std::string listName;                 // 0
    std::string keyName;                  // 1: the name in spell texts
    std::string thirdText;                // 2
    float price = 0;                      // 3
    int32_t school = 0;                   // 4
    int32_t skillSchool = 0;              // 19
    float mana = 0;                       // 5
    int32_t counter = 0;                  // 6
    float speed = 0;                      // 7
    float range = 0;                      // 8
    float area = 0;                       // 9
    float power = 0;                      // 10
    int32_t targetMode = 0;               // 11: 'u' or 't'
    uint32_t targets = 0;                 // 12
    uint32_t duration = 0;                // 13
    int32_t value14 = 0;                  // 14
    int32_t lineOfSight = 0;              // 15
    int32_t skill = 0;                    // 21
    std::vector<uint32_t> listA;          // 16
    std::vector<uint32_t> listB;          // 17
    int32_t textNumber = 0;               // 18
    std::array<float, 3> lightColour{};   // 23, 24, 25
    float lightRange = 0;                 // 26
    float lightDivisor = 0;               // 27
    std::array<uint8_t, 5> permissions{}; // 20
    uint32_t availability = 0;            // 22

    // The permission byte of a rune kind; kinds without one are always allowed.
    bool AllowsRuneKind(char kind) const;
    void Serialize(CChunkArchive& archive);
};

// One rune: a modifier of a prototype. Its number in spells is its position plus one.
struct CSpellRune {
    std::string name;              // 0
    std::array<uint8_t, 4> code{}; // 1: up to three characters, zero-terminated
    float price = 0;               // 2
    int32_t group = 0;             // 3
    float mana = 0;                // 4
    float strength = 0;            // 5
    int32_t skill = 0;             // 6
    std::string secondText;        // 7
    uint32_t availability = 0;     // 8

    // The code up to its zero, never past the 4-byte field.
    std::string_view GetCode() const;
    void SetCode(std::string_view text);
    char GetKind() const { return static_cast<char>(code[0]); }
    void Serialize(CChunkArchive& archive);
};

// A ready-made spell a trader may stock.
struct CSpellRecipe {
    std::string prototype;                  // 1
    std::vector<std::string> fixedRunes;    // 2
    std::vector<std::string> optionalRunes; // 3
    std::string repeatedRune;               // 4
    uint32_t traderMask = 0;                // 5

    void Serialize(CChunkArchive& archive);
};

// The spells database: prototypes, runes and three recipe lists from "spells.sdb".
class CSpellDatabase {
public:
    static constexpr std::string_view kEntryName = "spells.sdb";
    static constexpr size_t kRecipeLists = 3;

    // Reads the entry from folder + archive name; a missing archive or entry ends the
    // program through the fatal report. 1 on success.
    [[nodiscard]] int Load(std::string_view folder, std::string_view archiveName);
    // Reads the tables from an image of the entry, replacing what was held. Damaged
    // bytes are told through a warning; what could be read is kept. 1 when the image
    // read without fault.
    [[nodiscard]] int LoadImage(std::span<const uint8_t> image);
    // The entry's image of the tables held (the same field routines, writing).
    std::vector<uint8_t> WriteImage();
    void Clear();

    [[nodiscard]] const CSpellPrototype* FindPrototype(std::string_view keyName) const;
    [[nodiscard]] const CSpellRune* FindRune(std::string_view code) const;
    // By kind number, or null past the table.
    const CSpellPrototype* GetPrototype(size_t kind) const;
    // By rune number (position plus one), or null for 0 or past the table.
    const CSpellRune* GetRune(size_t number) const;
    // Position of a record of this database, or -1.
    int32_t IndexOf(const CSpellPrototype* prototype) const;
    int32_t NumberOf(const CSpellRune* rune) const;

    const std::vector<CSpellPrototype>& GetPrototypes() const { return m_prototypes; }
    const std::vector<CSpellRune>& GetRunes() const { return m_runes; }
    const std::vector<CSpellRecipe>& GetRecipes(size_t list) const { return m_recipes.at(list); }
    // For writers of sample and test data; call RebuildMaps after changing.
    std::vector<CSpellPrototype>& EditPrototypes() { return m_prototypes; }
    std::vector<CSpellRune>& EditRunes() { return m_runes; }
    std::vector<CSpellRecipe>& EditRecipes(size_t list) { return m_recipes.at(list); }
    void RebuildMaps();

private:
    void Serialize(CChunkArchive& archive, int pass);

    std::vector<CSpellPrototype> m_prototypes;
    std::unordered_map<std::string, const CSpellPrototype*> m_keyMap;
    std::vector<CSpellRune> m_runes;
    std::unordered_map<std::string, const CSpellRune*> m_codeMap;
    std::array<std::vector<CSpellRecipe>, kRecipeLists> m_recipes;
};
CSpellDatabase& GetSpellDatabase();
